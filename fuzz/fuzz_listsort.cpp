// The list merge sort on any list: the result is ordered by the compare, holds
// every node exactly once, and its last link is null.
#include <cstdint>
#include <vector>

#include "fuzz.h"
#include "quarnel/listsort.h"

namespace {

struct Node {
    uint8_t key;
    Node* next;
};

void* NextOf(void* node) { return static_cast<Node*>(node)->next; }
int32_t SetNextOf(void* node, void* next) {
    static_cast<Node*>(node)->next = static_cast<Node*>(next);
    return 1;
}
int32_t Greater(void*, void* a, void* b) { return static_cast<Node*>(a)->key > static_cast<Node*>(b)->key; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<Node> nodes(size);
    for (std::size_t i = 0; i < size; ++i) nodes[i] = {data[i], i + 1 < size ? &nodes[i + 1] : nullptr};
    Node* node = static_cast<Node*>(ListMergeSort(size > 0 ? &nodes[0] : nullptr, nullptr, Greater, NextOf, SetNextOf));
    std::vector<bool> seen(size, false);
    std::size_t count = 0;
    for (const Node* previous = nullptr; node != nullptr; previous = node, node = node->next, ++count) {
        const auto index = static_cast<std::size_t>(node - nodes.data());
        if (count >= size || index >= size || seen[index]) std::abort();
        seen[index] = true;
        if (previous != nullptr && previous->key > node->key) std::abort();
    }
    if (count != size) std::abort();
    return 0;
}
