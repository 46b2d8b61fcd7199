// List merge sort: order, links, the order of equal nodes and the number of
// callback calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "quarnel/listsort.h"

namespace {

struct Node {
    int32_t key;
    int32_t serial;  // place in the list before the sort, from 0
    Node* next;
};

struct Calls {
    int64_t getNext = 0;
    int64_t setNext = 0;
    int64_t compare = 0;
};

// The sort of the running test. Get next and set next receive no context, so
// the callbacks find the list and the counters here.
class ListSort;
ListSort* g_running = nullptr;

class ListSort : public testing::Test {
  protected:
    void SetUp() override { g_running = this; }
    void TearDown() override { g_running = nullptr; }

    // Links nodes with these keys in list order; returns the first or null.
    Node* Build(const std::vector<int32_t>& keys) {
        nodes_.assign(keys.size(), Node{});
        for (size_t i = 0; i < keys.size(); ++i) {
            nodes_[i] = {keys[i], static_cast<int32_t>(i), i + 1 < keys.size() ? &nodes_[i + 1] : nullptr};
        }
        begin_ = reinterpret_cast<uintptr_t>(nodes_.data());
        end_ = begin_ + nodes_.size() * sizeof(Node);
        return nodes_.empty() ? nullptr : nodes_.data();
    }

    // Sorts the built list and returns the serial numbers in the order its
    // links give, after checking that they reach every node once and then
    // end in null.
    std::vector<int32_t> Sort(ListCompare compare) {
        calls_ = {};
        Node* node = static_cast<Node*>(
            ListMergeSort(nodes_.empty() ? nullptr : nodes_.data(), &context_, compare, GetNext, SetNext));
        std::vector<int32_t> order;
        std::vector<bool> seen(nodes_.size());
        for (; node != nullptr; node = node->next) {
            if (!IsNode(node) || seen[node->serial]) {
                ADD_FAILURE() << "the links leave the list or meet a node twice";
                break;
            }
            seen[node->serial] = true;
            order.push_back(node->serial);
        }
        EXPECT_EQ(order.size(), nodes_.size()) << "every node is linked into the result";
        return order;
    }

    bool IsNode(const void* p) const {
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        const bool inside = at >= begin_ && at < end_ && (at - begin_) % sizeof(Node) == 0;
        if (!inside) ADD_FAILURE() << "a callback got " << p << ", which is no node of the list";
        return inside;
    }

    static void* GetNext(void* node) {
        ++g_running->calls_.getNext;
        return g_running->IsNode(node) ? static_cast<Node*>(node)->next : nullptr;
    }

    static int32_t SetNext(void* node, void* next) {
        ++g_running->calls_.setNext;
        if (g_running->IsNode(node) && (next == nullptr || g_running->IsNode(next))) {
            static_cast<Node*>(node)->next = static_cast<Node*>(next);
        }
        return 0;
    }

    // Results of any size: only the sign may matter.
    static int32_t ByKey(void* context, void* a, void* b) {
        ++g_running->calls_.compare;
        if (context != &g_running->context_) ADD_FAILURE() << "compare got another context";
        if (!g_running->IsNode(a) || !g_running->IsNode(b)) return 0;
        return static_cast<Node*>(a)->key - static_cast<Node*>(b)->key;
    }

    static int32_t ByKeyThenSerial(void* context, void* a, void* b) {
        const int32_t byKey = ByKey(context, a, b);
        return byKey != 0 ? byKey : static_cast<Node*>(a)->serial - static_cast<Node*>(b)->serial;
    }

    std::vector<Node> nodes_;
    uintptr_t begin_ = 0;  // the bytes of nodes_, for IsNode
    uintptr_t end_ = 0;
    Calls calls_;
    int context_ = 0;
};

TEST_F(ListSort, EmptyListCallsNothing) {
    EXPECT_TRUE(Sort(ByKey).empty());
    EXPECT_EQ(calls_.getNext + calls_.setNext + calls_.compare, 0);
}

TEST_F(ListSort, OneNodeIsReturnedWithANullLink) {
    Build({7});
    EXPECT_EQ(Sort(ByKey), std::vector<int32_t>{0});
    EXPECT_EQ(calls_.compare, 0);
}

TEST_F(ListSort, OrderOfFewNodes) {
    struct Case {
        int line;
        std::vector<int32_t> keys;
        std::vector<int32_t> order;  // serial numbers
    };
    const Case cases[] = {
        {__LINE__, {0, 1}, {0, 1}},
        {__LINE__, {1, 0}, {1, 0}},
        {__LINE__, {1, 1}, {0, 1}},                    // a tie keeps a before b
        {__LINE__, {1, 1, 2, 3, 0}, {4, 1, 0, 2, 3}},  // v, w, x, y, z give z, w, v, x, y
        {__LINE__, {5, 5, 5, 5}, {2, 3, 0, 1}},        // equal w, x, y, z give y, z, w, x
        {__LINE__, {5, 5, 5, 5, 5}, {4, 3, 2, 1, 0}},  // five equal nodes come out reversed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        Build(c.keys);
        EXPECT_EQ(Sort(ByKey), c.order);
    }
}

// Every length up to 300, and lengths around powers of two, whose bit
// patterns reach every way a run can end: both runs full, the second one
// short or missing, the last output tape left empty.
std::vector<int32_t> Lengths() {
    std::vector<int32_t> lengths(301);
    std::iota(lengths.begin(), lengths.end(), 0);
    for (const int32_t power : {511, 1023, 4095}) {
        lengths.insert(lengths.end(), {power, power + 1, power + 2});
    }
    return lengths;
}

// Few distinct keys, so that many nodes tie on the key alone.
std::vector<int32_t> RandomKeys(int32_t length, std::mt19937& random) {
    std::vector<int32_t> keys(length);
    for (int32_t& key : keys) key = static_cast<int32_t>(random() % static_cast<uint32_t>(length / 4 + 1));
    return keys;
}

TEST_F(ListSort, AnyLengthFollowsATotalOrder) {
    std::mt19937 random(2024);
    for (const int32_t length : Lengths()) {
        SCOPED_TRACE(testing::Message() << length << " nodes");
        const std::vector<int32_t> keys = RandomKeys(length, random);
        Build(keys);
        std::vector<int32_t> expected(length);
        std::iota(expected.begin(), expected.end(), 0);
        std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) { return keys[a] < keys[b]; });
        if (Sort(ByKeyThenSerial) != expected) FAIL() << "wrong order";
    }
}

TEST_F(ListSort, CallbacksAreCalledAsOftenAsTheMergeNeeds) {
    std::mt19937 random(7);
    for (const int32_t length : Lengths()) {
        if (length < 2) continue;
        SCOPED_TRACE(testing::Message() << length << " nodes");
        Build(RandomKeys(length, random));
        Sort(ByKey);
        int64_t passes = 0;
        while ((int64_t{1} << passes) < length) ++passes;
        // One dealing walk, then ceil(log2 n) passes that each take every node
        // once. Every pass but the last fills both output tapes, and the first
        // node put on an empty tape needs no link from a last one.
        EXPECT_EQ(calls_.getNext, length + passes * length);
        EXPECT_EQ(calls_.setNext, length + (passes * length - (2 * passes - 1)) + 1);
        EXPECT_LE(calls_.compare, passes * length);
    }
}

}  // namespace
