#pragma once
// Taking many entries out of a list in one pass: the bulk removals of the widget tree
// (a widget's children, a frame's child frames).

#include <algorithm>
#include <cstddef>
#include <vector>

namespace yq::ui {

// Erases from `list` every entry whose key (`keyOf(entry)`, a pointer) is in `gone`, and
// returns how many went. A few are looked up in the list. Many are matched in one pass in
// the list's order, which is the order a bulk removal gives them in; any left (given in
// another order, or no longer listed) are sorted and the list is filtered once more. Only
// the keys are compared: nothing they point at is read (a teardown of many would fetch
// each one's memory again).
template <class T, class K, class KeyOf>
std::size_t EraseListed(std::vector<T>& list, const std::vector<K*>& gone, KeyOf keyOf) {
    std::size_t removed = 0;
    if (gone.size() <= 8) {
        for (const K* g : gone)
            removed += std::erase_if(list, [&](const T& e) { return keyOf(e) == g; });
        return removed;
    }
    std::size_t next = 0;
    removed = std::erase_if(list, [&](const T& e) {
        if (next == gone.size() || keyOf(e) != gone[next])
            return false;
        ++next;
        return true;
    });
    if (next < gone.size()) {
        std::vector<const K*> sorted(gone.begin() + static_cast<std::ptrdiff_t>(next), gone.end());
        std::sort(sorted.begin(), sorted.end());
        removed += std::erase_if(
            list, [&](const T& e) { return std::binary_search(sorted.begin(), sorted.end(), keyOf(e)); });
    }
    return removed;
}

} // namespace yq::ui
