#pragma once
// A grid over the laid-out rectangles of one frame's children, so a pointer hit in a frame
// of many children tests the few near the point instead of every one. It answers only
// while the frame's hit generation is the one it was built at (every change to the child
// list, a child's rectangle, paint transform or hit rule moves that count), so it never
// answers from an old layout. It is built on the second hit at one generation: a frame
// whose children move between every two hits is tested child by child, as without it.

#include "Core/Script/Math/TVector2.h"
#include "MUI/UIFrame.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yq::ui {

class UIHitIndex {
public:
    // Frames with fewer children are tested child by child.
    static constexpr std::size_t kMinChildren = 32;

    // Whether the index answers at `q` for the frame's present children (the first hit at
    // a generation answers no, the second builds). No: the caller tests every child.
    bool Ready(const UIFrame& frame, TVector2<float> q) {
        // Built at this generation (a list too long for the index is never built).
        if (built_ && builtAt_ == frame.GetHitGeneration() && std::isfinite(q.x) && std::isfinite(q.y))
            return true;
        return ReadyOrBuild(frame, q);
    }

    // After `Ready`: hands `take(child, holds)` the children (indexes into the frame's
    // children) a hit at `q` (in the frame's layout space) may land on, from the last to
    // the first, until `take` answers true: every child whose rectangle holds q, and every
    // child the grid does not place (one with a paint transform, one that takes hits across
    // its margin, one whose rectangle is not finite or spans many cells). A child the grid
    // places comes with `holds` true: it has no paint transform and no margin rule, and its
    // rectangle is the one tested (none of them has changed while the generation stands),
    // so only its visibility is left to test (`Shown`). The caller tests every other one it
    // gets as the walk does.
    template <class Take>
    void Backward(TVector2<float> q, Take&& take) const {
        const std::size_t cell = static_cast<std::size_t>(CellOf(q.y, y0_, perY_, ny_)) * nx_ + CellOf(q.x, x0_, perX_, nx_);
        const std::uint32_t* const aBegin = items_.data() + start_[cell];
        const std::uint32_t* a = items_.data() + start_[cell + 1];
        const std::uint32_t* const bBegin = always_.data();
        const std::uint32_t* b = bBegin + always_.size();
        // A listed child's rectangle is the one it had at the build (the generation says so):
        // one that does not hold the point is passed over without reading the child.
        auto listed = [&](std::uint32_t i) {
            const UIRect& r = rects_[i];
            if (q.x < r.x0 || q.x > r.x1 || q.y < r.y0 || q.y > r.y1)
                return false;
            Prefetch(hints_[i]);
            return take(i, true);
        };
        if (b == bBegin) {
            while (a != aBegin)
                if (listed(*--a))
                    return;
            return;
        }
        while (a != aBegin || b != bBegin) {
            if (b == bBegin || (a != aBegin && a[-1] > b[-1])) {
                if (listed(*--a))
                    return;
            } else if (take(*--b, false)) {
                return;
            }
        }
    }

    // For a child `Backward` gave with `holds` (so only while the index answers), from
    // the index's own record, without reading the child: whether it is shown (its attached
    // flag and owner as recorded, the owner's visibility read now).
    bool Shown(std::uint32_t child) const {
        const Entry& e = entries_[child];
        return e.attached && (e.ownerVisible == nullptr || *e.ownerVisible);
    }
    // What the descent into such a child (shown, holding q) finds one level down, when the
    // record knows: its children are at most `kMaxRecordedKids` leaves with no paint
    // transform and no margin rule. -1: not recorded, descend into the child. 0: none of
    // its children takes q, the child is the hit. 1: `hit` is the last child that takes q
    // (a leaf, so the hit).
    int Below(std::uint32_t child, TVector2<float> q, UIFrame*& hit) const {
        const Entry& e = entries_[child];
        if (e.kids == kNotRecorded)
            return -1;
        // The last in drawing order that takes q, as the walk's test of each child: shown
        // and holding q in its own rectangle (no transform moves q, no margin rule widens it).
        for (std::uint32_t k = e.first + e.kids; k-- > e.first;) {
            const Grand& g = grand_[k];
            const UIRect& r = g.rect;
            if (!(q.x < r.x0 || q.x > r.x1 || q.y < r.y0 || q.y > r.y1) && g.attached &&
                (g.ownerVisible == nullptr || *g.ownerVisible)) {
                hit = g.frame;
                return 1;
            }
        }
        return 0;
    }
    static constexpr std::size_t kMaxRecordedKids = 4;

    // Whether the index answers for the frame's present children.
    bool IsCurrent(const UIFrame& frame) const;

private:
    bool ReadyOrBuild(const UIFrame& frame, TVector2<float> q);
    void Build(const UIFrame& frame);
    std::uint32_t CellX(float x) const { return CellOf(x, x0_, perX_, nx_); }
    std::uint32_t CellY(float y) const { return CellOf(y, y0_, perY_, ny_); }
    // The cell of a coordinate: nondecreasing in v, so a rectangle's end cells bound the
    // cell of every point it holds.
    static std::uint32_t CellOf(float v, float origin, float per, std::uint32_t n) {
        const float t = (v - origin) * per;
        if (!(t > 0.0f))
            return 0;
        if (t >= static_cast<float>(n))
            return n - 1;
        const auto c = static_cast<std::uint32_t>(t);
        return c < n - 1 ? c : n - 1;
    }

    bool built_ = false;
    std::uint64_t builtAt_ = 0;
    bool asked_ = false;
    std::uint64_t askedAt_ = 0;
    float x0_ = 0.0f, y0_ = 0.0f;
    float perX_ = 0.0f, perY_ = 0.0f;
    std::uint32_t nx_ = 1, ny_ = 1;
    // Cell c holds items_[start_[c] .. start_[c + 1]), ascending.
    std::vector<std::uint32_t> start_;
    std::vector<std::uint32_t> items_;
    // The children every hit looks at, ascending.
    std::vector<std::uint32_t> always_;
    // Each listed child's rectangle at the build, by child index (exact while the
    // generation stands), dense so the test of a cell's few stays in the nearest cache.
    std::vector<UIRect> rects_;
    // Beside it, where each listed child's memory lies. These addresses only tell the
    // processor what the hover loads next (the child, its owner's shown flag and head, the
    // owner's shared count just before it where the widget was made with it, and its first
    // and last child: all first touches when the pointer moves to another widget), so the
    // loads overlap instead of waiting one on another. They are hints and never decide: a
    // hint gone stale (a grandchild moved, an owner changed) costs one wasted fetch.
    struct Hints {
        const void* frame;
        const void* ownerShown;
        const void* owner;
        const void* firstKid;
        const void* lastKid;
    };
    void Prefetch(const Hints& r) const {
        // The frame's hit fields span its first two cache lines.
        __builtin_prefetch(r.frame);
        __builtin_prefetch(static_cast<const char*>(r.frame) + 64);
        if (r.owner != nullptr) {
            __builtin_prefetch(r.ownerShown);
            // The owner's tree links and self link, and its shared count.
            __builtin_prefetch(static_cast<const char*>(r.owner) - 16);
            __builtin_prefetch(static_cast<const char*>(r.owner) + 48);
            PrefetchOwnerLook(r.owner, r.frame);
        }
        if (r.firstKid != nullptr) {
            __builtin_prefetch(r.firstKid);
            __builtin_prefetch(r.lastKid);
        }
    }
    // The lines the hover of the owner reads next: its event bindings, its two tooltip
    // texts and its frame's face colour (hints too).
    static void PrefetchOwnerLook(const void* owner, const void* frame);
    std::vector<Hints> hints_;

    // Each listed child's attached flag and owner, and its children when they are few
    // leaves (`kids` of them from `first` in `grand_`; `kNotRecorded` otherwise), as they
    // were at the build: exact while the generation stands, since every writer of these
    // (attached flags, owners, rectangles, transforms, hit rules and child lists of the
    // children and grandchildren) moves this frame's generation.
    static constexpr std::uint8_t kNotRecorded = 0xff;
    // An owner's visibility is read through its flag's address (null: no owner).
    struct Entry {
        const bool* ownerVisible;
        std::uint32_t first;
        std::uint8_t kids;
        bool attached;
    };
    struct Grand {
        UIRect rect;
        UIFrame* frame;
        const bool* ownerVisible;
        bool attached;
    };
    std::vector<Entry> entries_;
    std::vector<Grand> grand_;
};

} // namespace yq::ui
