#pragma once
// Fetch hints for the walks over a frame's long child list (a window's content of many
// widgets): each child is visited once a walk, from memory the last walk left long ago,
// so what the walk reaches a few places ahead is asked for meanwhile. A hint decides
// nothing: it reads only the links of frames the walk visits anyway, writes nothing, and a
// fetch never faults.

#include "MUI/UIFrame.h"
#include "MUI/UIText.h"

#include <cstddef>
#include <vector>

namespace yq::ui {

// How many siblings ahead a walk fetches the frames it visits next; half as far, what
// those frames point to (their widget's head, their text, their first child and its
// text), read from lines fetched by then.
inline constexpr std::size_t kPrefetchAhead = 4;

inline void PrefetchFrame(const UIFrame* f) {
    if (f == nullptr)
        return;
    const char* p = reinterpret_cast<const char*>(f);
    for (std::size_t at = 0; at < sizeof(UIFrame); at += 64)
        __builtin_prefetch(p + at);
}

inline void PrefetchBelow(const UIFrame* f) {
    if (f == nullptr)
        return;
    if (f->Owner != nullptr)
        __builtin_prefetch(f->Owner);
    if (const UIText* t = f->GetTextObject())
        __builtin_prefetch(t);
    if (!f->Children.empty()) {
        const UIFrame* c = f->Children.front();
        PrefetchFrame(c);
        if (c != nullptr)
            if (const UIText* t = c->GetTextObject())
                __builtin_prefetch(t);
    }
}

// For the layout's walks, which read a frame's own lines in order (the hardware follows
// them) and its own widget only for the shown flag: the first child of the sibling two
// ahead, the frame no other walk step leads to (a button's label).
inline void PrefetchFirstChildAhead(const std::vector<UIFrame*>& kids, std::size_t k) {
    if (k + kPrefetchAhead / 2 < kids.size()) {
        const std::vector<UIFrame*>& below = kids[k + kPrefetchAhead / 2]->Children;
        if (!below.empty())
            PrefetchFrame(below.front());
    }
}

// Both hints for the child at `k` of `kids` as a walk reaches it.
inline void PrefetchAhead(const std::vector<UIFrame*>& kids, std::size_t k) {
    if (k + kPrefetchAhead < kids.size())
        PrefetchFrame(kids[k + kPrefetchAhead]);
    if (k + kPrefetchAhead / 2 < kids.size())
        PrefetchBelow(kids[k + kPrefetchAhead / 2]);
}

} // namespace yq::ui
