#include "listsort.h"

#include <algorithm>

namespace {

// Only the count says which nodes belong to a tape: the link of its last node
// is left as it was until the very end. Counts are 64-bit because a 32-bit
// count would overflow on a list of more than 2^31 - 1 nodes, which node
// handles that are not addresses make possible.
struct Tape {
    int64_t count;
    void* first;
    void* last;
};

struct Callbacks {
    void* context;
    ListCompare compare;
    ListGetNext getNext;
    ListSetNext setNext;
};

// Each tape gets every other node, pushed onto its front, so it holds its
// nodes in the reverse of list order.
void Deal(void* first, Tape* tapes, const Callbacks& with) {
    int32_t tape = 0;
    for (void* node = first; node != nullptr; tape = 1 - tape) {
        void* const next = with.getNext(node);
        with.setNext(node, tapes[tape].first);
        tapes[tape].first = node;
        ++tapes[tape].count;
        node = next;
    }
}

void MoveFront(Tape& from, Tape& to, const Callbacks& with) {
    void* const node = from.first;
    from.first = with.getNext(node);
    --from.count;
    if (to.count == 0) {
        to.first = node;
    } else {
        with.setNext(to.last, node);
    }
    ++to.count;
    to.last = node;
}

// On a tie the first tape's node goes first; with the reversal of the deal
// this is what decides the order of equal nodes.
void MergeRuns(Tape& first, Tape& second, Tape& to, int64_t run, const Callbacks& with) {
    int64_t leftFirst = std::min(run, first.count);
    int64_t leftSecond = std::min(run, second.count);
    while (leftFirst > 0 && leftSecond > 0) {
        if (with.compare(with.context, first.first, second.first) > 0) {
            MoveFront(second, to, with);
            --leftSecond;
        } else {
            MoveFront(first, to, with);
            --leftFirst;
        }
    }
    for (; leftFirst > 0; --leftFirst) MoveFront(first, to, with);
    for (; leftSecond > 0; --leftSecond) MoveFront(second, to, with);
}

// The first input tape never holds fewer nodes than the second, so once it is
// empty the second is too.
void Pass(Tape* in, Tape* out, int64_t run, const Callbacks& with) {
    out[0].count = 0;
    out[1].count = 0;
    for (int32_t current = 0; in[0].count > 0; current = 1 - current) {
        MergeRuns(in[0], in[1], out[current], run, with);
    }
}

}  // namespace

void* ListMergeSort(void* first, void* context, ListCompare compare, ListGetNext getNext, ListSetNext setNext) {
    if (first == nullptr) return nullptr;
    const Callbacks with{context, compare, getNext, setNext};
    Tape tapes[4] = {};
    Deal(first, tapes, with);
    Tape* in = &tapes[0];
    Tape* out = &tapes[2];
    int64_t run = 1;
    while (in[1].count > 0) {
        Pass(in, out, run, with);
        std::swap(in, out);
        // Another pass means the list holds more than two runs of this
        // length, so the doubled run length is below the count of nodes.
        if (in[1].count > 0) run *= 2;
    }
    if (in[0].count > 1) setNext(in[0].last, nullptr);
    return in[0].first;
}
