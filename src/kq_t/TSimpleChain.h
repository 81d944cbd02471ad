#pragma once
// _TSimpleChain_: the node of the older voxel modules' singly linked chains.
//
// A node holds the value first, then the link to the next node (null ends the chain).
// A chain is held as a pointer to its first node; pushing puts a new node in front, and
// draining a chain returns its nodes one by one to the pool of their node type (TCont).

#include "kq_t/TCont.h"

template <class T>
struct _TSimpleChain_ {
    T value;
    _TSimpleChain_* next;
};

// Chains are built by their owners' own code, but a broken link must not hang a
// teardown: a drain stops after this many nodes.
inline constexpr int kMaxSimpleChain = 1 << 24;

// Puts a node holding `value` in front of the chain; false (chain unchanged) when the
// node pool has no element to give.
template <class C, class V>
bool PushChain(C*& head, V&& value) {
    C* node;
    if constexpr (TContThreadCached<C>::value)
        node = TCont::AllocCached<C>();
    else
        node = TCont::Alloc<C>();
    if (!node) return false;
    node->value = static_cast<V&&>(value);
    node->next = head;
    head = node;
    return true;
}

// Takes the nodes off the chain from the front, hands each value to `each` and returns
// the node to its pool; the head ends null.
template <class C, class F>
void DrainChain(C*& head, F&& each) {
    int n = 0;
    while (head && n++ < kMaxSimpleChain) {
        C* node = head;
        head = node->next;
        each(node->value);
        if constexpr (TContThreadCached<C>::value)
            TCont::FreeCached(node);
        else
            TCont::Free(node);
    }
    head = nullptr;
}

template <class C>
void DrainChain(C*& head) {
    DrainChain(head, [](const auto&) {});
}
