// List merge sort (module listsort): sorts a singly linked list of nodes of any
// type in place. The sort never touches a node itself: it follows and rewrites
// links only through the get next and set next callbacks and orders nodes only
// through the compare callback, which receives the caller's context unchanged.
// It allocates nothing and keeps no shared state, so it cannot fail and any
// number of sorts may run at once on different lists.
//
// A balanced merge on four tapes: the list is dealt onto two tapes, then runs
// of doubling length are merged back and forth between the two pairs of tapes
// until one tape holds every node. For n nodes that is one walk to deal and
// ceil(log2 n) passes, each taking every node once.
//
// Nodes that compare equal do not keep their list order (four equal nodes
// w, x, y, z come out as y, z, w, x); a caller that needs a definite order
// among equal keys breaks ties in compare.
#pragma once

#include <cstdint>

// Greater than 0 puts b before a; 0 or less puts a before b.
using ListCompare = int32_t (*)(void* context, void* a, void* b);
// The node after node, or null.
using ListGetNext = void* (*)(void* node);
// Makes next follow node; the result is not used.
using ListSetNext = int32_t (*)(void* node, void* next);

// Returns the first node of the sorted list, or null for an empty list (first
// null, with no callback called). On return every link has been rewritten and
// the last node's link is null. The callbacks are not checked and must be
// given for a list that is not empty.
void* ListMergeSort(void* first, void* context, ListCompare compare, ListGetNext getNext, ListSetNext setNext);
