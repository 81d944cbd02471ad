#pragma once
// A grid over the laid-out rectangles of one frame's children, so a pointer hit in a frame
// of many children tests the few near the point instead of every one. It answers only
// while the frame's hit generation is the one it was built at (every change to the child
// list, a child's rectangle, paint transform or hit rule moves that count), so it never
// answers from an old layout. It is built on the second hit at one generation: a frame
// whose children move between every two hits is tested child by child, as without it.

#include "Core/Script/Math/TVector2.h"
#include "MUI/UIFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yq::ui {

class UIHitIndex {
public:
    // Frames with fewer children are tested child by child.
    static constexpr std::size_t kMinChildren = 32;

    // Fills `out` with the indexes (into the frame's children, ascending) of the children a
    // hit at `q` (in the frame's layout space) may land on: every child whose rectangle
    // holds q, and every child the grid does not place (one with a paint transform, one
    // that takes hits across its margin, one whose rectangle is not finite or spans many
    // cells). False when there is no index for the frame's present children; the caller
    // tests every child then. A child the grid places and whose rectangle holds q comes
    // with `kHolds` set: it has no paint transform and no margin rule, and its rectangle
    // is the one tested (none of them has changed while the generation stands), so only
    // its visibility is left to test (visibility is not indexed). The caller tests every
    // other one it gets as the walk does.
    bool Candidates(const UIFrame& frame, TVector2<float> q, std::vector<std::uint32_t>& out);
    static constexpr std::uint32_t kHolds = 0x80000000u;

    // For a child `Candidates` gave with `kHolds` (so only while the index answers), from
    // the index's own record, without reading the child: whether it is shown (its attached
    // flag and owner as recorded, the owner's visibility read now).
    bool Shown(std::uint32_t child) const {
        const Entry& e = entries_[child];
        return e.attached && (e.owner == nullptr || OwnerVisible(e.owner));
    }
    // What the descent into such a child (shown, holding q) finds one level down, when the
    // record knows: its children are at most `kMaxRecordedKids` leaves with no paint
    // transform and no margin rule. -1: not recorded, descend into the child. 0: none of
    // its children takes q, the child is the hit. 1: `hit` is the last child that takes q
    // (a leaf, so the hit).
    int Below(std::uint32_t child, TVector2<float> q, UIFrame*& hit) const;
    static constexpr std::size_t kMaxRecordedKids = 4;

    // Whether the index answers for the frame's present children.
    bool IsCurrent(const UIFrame& frame) const;

private:
    void Build(const UIFrame& frame);
    std::uint32_t CellX(float x) const;
    std::uint32_t CellY(float y) const;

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
    // processor what the test loads next (the child, its owner's shown flag, its children
    // list and its first and last child: all first touches when the pointer moves to
    // another widget), so the loads overlap instead of waiting one on another. They are
    // hints and never decide: the test reads the frame itself, and a hint gone stale (a
    // grandchild moved, an owner changed) costs one wasted fetch.
    struct Hints {
        const void* frame;
        const void* ownerShown;
        const void* kids;
        const void* firstKid;
        const void* lastKid;
    };
    void Prefetch(const Hints& h) const;
    std::vector<Hints> hints_;

    // Each listed child's attached flag and owner, and its children when they are few
    // leaves (`kids` of them from `first` in `grand_`; `kNotRecorded` otherwise), as they
    // were at the build: exact while the generation stands, since every writer of these
    // (attached flags, owners, rectangles, transforms, hit rules and child lists of the
    // children and grandchildren) moves this frame's generation.
    static constexpr std::uint8_t kNotRecorded = 0xff;
    struct Entry {
        const Widget* owner;
        std::uint32_t first;
        std::uint8_t kids;
        bool attached;
    };
    struct Grand {
        UIRect rect;
        UIFrame* frame;
        const Widget* owner;
        bool attached;
    };
    static bool OwnerVisible(const Widget* w);
    std::vector<Entry> entries_;
    std::vector<Grand> grand_;
};

} // namespace yq::ui
