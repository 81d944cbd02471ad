// The UI's layout: each frame, closed popups go, the work area is refreshed, every
// visible window is placed and the windows marked for layout are laid out in three
// stages of three passes (sizes, percent distribution, row flow), then placed in
// absolute pixels. Window placement (relativeTo, PlaceAtPercent, the clamps, the resize
// edges and the frame under a pointer) lives here too.
//
// Every walk is bounded: widget trees nest at most kYQMaxNesting levels (refused past
// it where they are built), so their frame trees stay within kMaxFrameDepth.

#include "MUI/UITypes.h"

#include "Core/YQAny.h"
#include "MUI/UIHitIndex.h"
#include "MUI/UIPrefetch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace yq::ui {

namespace {

constexpr int kMaxLayoutDepth = kMaxFrameDepth;

float& Ax(TVector2<float>& v, int a) { return a == 0 ? v.x : v.y; }
float Ax(const TVector2<float>& v, int a) { return a == 0 ? v.x : v.y; }
UISizeType SizeType(const UIFrame& f, int a) { return a == 0 ? f.SizeTypeX : f.SizeTypeY; }

// The scroll area whose content frame `f` is (windows and panels scroll their content).
// A content frame is always a sub-frame, never its widget's own frame, which spares the
// question for nearly every frame.
const UIScrollArea* ScrollAreaOf(const UIFrame& f) {
    if (f.Owner == nullptr || &f == &f.Owner->frame)
        return nullptr;
    const UIScrollArea* area = f.Owner->GetScrollArea();
    return area != nullptr && area->Content == &f ? area : nullptr;
}

// UIFrame::IsShown, here where the widget is known (the passes ask it of every frame).
inline bool Shown(const UIFrame& f) { return f.Visible && (f.Owner == nullptr || f.Owner->IsVisible()); }

inline bool IsInlineShown(const UIFrame* c) { return c->PosType == UIPosType::Inline && Shown(*c); }

inline float RoundIf(bool on, float v) { return on ? RoundPx(v) : v; }

// The place of a child positioned in its parent `P` (a Fixed or Percent position type),
// from the parent's size as it stands: measured from the parent's far edge for a negative
// Fixed value (unless literal), from its width's percent for a Percent one.
inline TVector2<float> PositionedPlace(const UIFrame& F, const UIFrame& P, float scale) {
    const bool snap = F.PixelSnap;
    if (F.PosType == UIPosType::Fixed) {
        float x = RoundIf(snap, F.Pos.x * scale), y = RoundIf(snap, F.Pos.y * scale);
        if (!F.PosAbsolute) {
            if (F.Pos.x < 0.0f)
                x += P.SizePx.x - F.SizePx.x;
            if (F.Pos.y < 0.0f)
                y += P.SizePx.y - F.SizePx.y;
        }
        return {x, y};
    }
    const float x = P.SizePx.x * F.Pos.x * 0.01f - F.SizePx.x / 2.0f;
    float y = RoundIf(snap, F.Pos.y * scale);
    if (F.Pos.y < 0.0f)
        y += P.SizePx.y - F.SizePx.y;
    return {RoundIf(snap, x), RoundIf(snap, y)};
}

// UI::IsExtentFixed with its first step inline: nearly every parent answers at once.
inline bool ExtentFixed(const UIFrame& P, int a) {
    const UISizeType t = SizeType(P, a);
    if (t == UISizeType::Units)
        return true;
    if (t == UISizeType::ByContent)
        return false;
    return UI::IsExtentFixed(&P, a);
}

// A frame's laid-out size and place, bit for bit (a -0 differs from a 0, a NaN equals
// itself): what one layout stage hands the next.
using FrameBits = std::array<std::uint32_t, 4>;
FrameBits BitsOf(const UIFrame& f) {
    return {std::bit_cast<std::uint32_t>(f.SizePx.x), std::bit_cast<std::uint32_t>(f.SizePx.y),
            std::bit_cast<std::uint32_t>(f.PosPx.x), std::bit_cast<std::uint32_t>(f.PosPx.y)};
}

// Whether a frame's size and place (or its size alone) are still `bits` (word by word:
// the array compare called the library's memcmp for every frame).
inline bool SameBits(const FrameBits& bits, const UIFrame& f, bool sizeOnly = false) {
    const FrameBits now = BitsOf(f);
    const std::uint32_t place = sizeOnly ? 0u : (bits[2] ^ now[2]) | (bits[3] ^ now[3]);
    return ((bits[0] ^ now[0]) | (bits[1] ^ now[1]) | place) == 0;
}

// One layout at a time per thread: the record of the stage before is kept here so no
// layout allocates it again.
thread_local std::vector<FrameBits> tStageRecord;

} // namespace

// ---- per-frame layout ----------------------------------------------------------------------------

void UI::LayoutWindows() {
    // 1. Closed popups go (windows from definitions stay to be opened again).
    std::vector<std::shared_ptr<Window>> closed;
    for (const auto& w : windows_)
        if (w->IsPopup() && !w->IsVisible() && !w->createdFromDefinition)
            closed.push_back(w);
    for (const auto& w : closed)
        DestroyWindow(w);

    // 2. The work area.
    UIRect area{0.0f, 0.0f, screen_[0], screen_[1]};
    if (std::shared_ptr<Window> dock = FindWindow("UI Dock Space"); dock && dock->IsVisibleInTree()) {
        const UIRect& r = dock->frame.Rect;
        auto whole = [](float v) { return std::isfinite(v) && std::fabs(v) < 2.0e9f ? std::trunc(v) : 0.0f; };
        const float x0 = whole(r.x0), y0 = whole(r.y0);
        const float x1 = x0 + whole(r.x1 - r.x0), y1 = y0 + whole(r.y1 - r.y0);
        if (x1 > x0 && y1 > y0)
            area = {x0, y0, x1, y1};
    }
    if (!(area == workArea_)) {
        workArea_ = area;
        for (const auto& w : windows_)
            if (w->IsRelativeToViewport())
                w->dirty = true;
    }

    // 3. Placement and layout of the visible windows.
    for (const auto& w : std::vector<std::shared_ptr<Window>>(windows_)) {
        if (!w->IsVisible() || w->IsDestroyed())
            continue;
        PlaceWindow(*w);
        if (w->dirty || alwaysRedraw)
            LayoutWindow(*w);
    }
}

void UI::LayoutWindow(Window& w) {
    ++layouts_;
    UIFrame& f = w.frame;
    // Each stage's percent pass shares the walk of its flow (see FlowPass). A stage is a
    // function of the inputs and of the sizes and places the stage before left in the
    // shown frames (the size pass reads no other earlier result; the flow reads only what
    // its own size pass wrote), the first stage only adding values of its own. So each
    // stage remembers what it starts from and its flow tells whether any shown frame
    // moved: a stage that moved nothing would be repeated bit for bit by the next one.
    // Stage 1 starts from the last layout's results: when it moved nothing and used
    // nothing of its own, the second stage is not run (nor the third, unless a scroll
    // area or a widget's hook changes something after it).
    const bool firstOwn = SizesRecording(f, true);
    // The window's size is final for the stage once its sizes are (the flow sizes only
    // children), and so is the place its placement after the layout will give it. When
    // the first stage may be the whole layout, its flow places the tree there as it goes,
    // which is the tree's placement if nothing runs after it and nothing moves the window
    // before it is placed; anything that runs after it writes every rectangle again, and
    // nothing in between reads them.
    TVector2<float> placeAt{0.0f, 0.0f};
    const bool placing = !firstOwn && !w.placePending && Shown(f);
    if (placing)
        placeAt = PlacedWindowPos(w);
    bool moved = DistributeAndFlowComparing(f, true, placing ? &placeAt : nullptr);
    const bool secondStage = moved || firstOwn;
    if (secondStage) {
        SizesRecording(f, false);
        moved = DistributeAndFlowComparing(f, false, nullptr);
    } else {
        ++secondStagesSkipped_;
    }
    bool scrolls = w.UpdateScrollArea(f);
    for (UIFrame* c : std::vector<UIFrame*>(f.Children))
        scrolls = AfterLayoutAny(*c) || scrolls;
    if (moved || scrolls)
        LayoutSizes(f, false);
    if (scrolls) {
        // The bars were set from the second stage's sizes; a bar shown or hidden by them
        // changes the view the third stage gives the content, and a relayout's second stage
        // starts from other values than a fresh one's. So after the third stage the bars are
        // set again from its sizes, and while that changes them the tree is laid out once
        // more (a few times at most: a bar's room may wrap the content anew). The tree is
        // placed after the last of these, the window's place from its final size.
        // A tree that still moves after those (a layout that creeps by its own rules) keeps
        // the bars set from its last stage, the thumbs' pixels from the stage before.
        for (int extra = 0;; ++extra) {
            DistributeAndFlow(f);
            if (!RefreshScrollBars(f) || extra == kScrollBarStages)
                break;
            LayoutSizes(f, false);
        }
    }
    // The window's own place is final once its size is (the percent pass sizes only
    // children, never the window's own frame): the last flow places the tree in
    // absolute pixels as it goes, or, after the bars' stages, a walk of its own.
    w.ApplyPlaceAtPercent();
    PlaceWindow(w);
    if (scrolls) {
        PlaceFrame(f, {0.0f, 0.0f});
    } else if (moved) {
        DistributeAndFlowPlacing(f);
    } else {
        ++layoutStagesSkipped_;
        // Placed by the first stage's flow unless a second stage ran or the placement
        // moved the window elsewhere after all (bit for bit).
        if (secondStage || !placing || std::bit_cast<std::uint32_t>(placeAt.x) != std::bit_cast<std::uint32_t>(f.PosPx.x) ||
            std::bit_cast<std::uint32_t>(placeAt.y) != std::bit_cast<std::uint32_t>(f.PosPx.y))
            PlaceFrame(f, {0.0f, 0.0f});
    }
    // Laid out: what is left is the draw list's part of the mark. Places may have moved
    // below a transformed frame whose own rectangle stayed, so its list is recorded again
    // too (a full rebuild, not a transform's).
    w.dirty = false;
    w.paintDirty = true;
    w.transformDirty = true;
}

// ---- size pass ------------------------------------------------------------------------------------

namespace {

struct SizePass {
    UI& ui;
    bool first;
    float scale;
    // When set: each shown frame's size and place as the last stage left them, in the
    // order of the walk.
    std::vector<FrameBits>* record = nullptr;
    // Whether the first stage used a value of its own: a percent size whose parent's is
    // not known yet, or a widget's hook before the layout.
    bool usedFirstOwn = false;

    float Px(float units) const { return RoundPx(units * scale); }

    // `parentGaps`: the parent's gaps in pixels.
    void Run(UIFrame& F, int depth, TVector2<float> parentGaps = {0.0f, 0.0f}) { Measure<false>(F, depth, parentGaps); }

    // One frame and (unless `kLeaf`: a frame without children) its subtree. Children
    // without children of their own are measured in the walk of their parent, without a
    // call: most frames are such leaves.
    template <bool kLeaf>
    [[gnu::always_inline]] inline void Measure(UIFrame& F, int depth, TVector2<float> parentGaps) {
        if (!Shown(F))
            return;
        if (record != nullptr)
            record->push_back(BitsOf(F));
        // The hook runs in every stage: what it fits from the widget's size (a button's
        // icon from a percent height) follows the size the stage before gave.
        if (F.Owner != nullptr && F.Owner->HasLayoutHook() && F.Owner->OnLayout(F, first) && first)
            usedFirstOwn = true;
        F.ContentSize = {0.0f, 0.0f};
        F.LineOpen = false;
        F.Cursor = F.LineY = F.NextLineY = 0.0f;
        const UIStyle& m = ui.GetScaledStyle();
        UIFrame* P = F.Parent;
        // 2, 3. Margin and padding in pixels.
        switch (F.MarginType) {
        case UIPropertyMode::Override: F.MarginPx = {Px(F.Margin.x), Px(F.Margin.y)}; break;
        case UIPropertyMode::Inherit: F.MarginPx = P ? P->MarginPx : m.Margin; break;
        default:
            F.MarginPx = F.Owner != nullptr && F.Owner->HasOwnLayoutDefaults() ? F.Owner->GetDefaultMargin(m) : m.Margin;
            break;
        }
        switch (F.PaddingType) {
        case UIPropertyMode::Override: F.PaddingPx = {Px(F.Padding.x), Px(F.Padding.y)}; break;
        case UIPropertyMode::Inherit: F.PaddingPx = P ? P->PaddingPx : m.Padding; break;
        default:
            F.PaddingPx = !P ? m.PaddingWindow
                             : (F.Owner != nullptr && F.Owner->HasOwnLayoutDefaults() ? F.Owner->GetDefaultPadding(m)
                                                                                       : m.Padding);
            break;
        }
        // 4. A percent size needs a parent whose size is known on that axis.
        UISizeType eff[2] = {F.SizeTypeX, F.SizeTypeY};
        #pragma GCC unroll 2
        for (int a = 0; a < 2; ++a)
            if (eff[a] == UISizeType::Percent && P != nullptr && !ExtentFixed(*P, a))
                eff[a] = UISizeType::ByContent;
        // 5. Sizes that do not wait for the content.
        // Only a window's own frame resolves against the reference rectangle.
        const UIRect R = P ? UIRect{} : ui.GetReferenceRect(&F);
        // A size by content is kept for the text and the children to read until its own
        // step sets it; a leaf without a text has neither.
        const bool noReaders = kLeaf && F.GetTextObject() == nullptr;
        #pragma GCC unroll 2
        for (int a = 0; a < 2; ++a) {
            if (noReaders && eff[a] == UISizeType::ByContent)
                continue;
            float s = Ax(F.SizePx, a);
            if (eff[a] == UISizeType::Units) {
                s = Px(Ax(F.Size, a));
            } else if (eff[a] == UISizeType::Percent) {
                if (!P)
                    s = (a == 0 ? R.x1 - R.x0 : R.y1 - R.y0) * std::clamp(Ax(F.Size, a) * 0.01f, 0.0f, 1.0f);
                else if (first) {
                    s = Px(10.0f);
                    if (!usedFirstOwn && PlaceholderRead(F, a, eff))
                        usedFirstOwn = true;
                }
            }
            SetSize(F, a, s);
        }
        // 6. Text.
        if (UIText* text = F.GetTextObject();
            text != nullptr && (eff[0] != UISizeType::Percent || eff[1] == UISizeType::ByContent)) {
            text->CompileText();
            const TVector2<float> ts = text->GetSize();
            #pragma GCC unroll 2
            for (int a = 0; a < 2; ++a)
                if (eff[a] == UISizeType::ByContent) {
                    SetSize(F, a, 2.0f * Ax(F.PaddingPx, a) + (std::isfinite(Ax(ts, a)) ? Ax(ts, a) : 0.0f));
                    Ax(F.ContentSize, a) = Ax(F.SizeInPx, a);
                }
        }
        // 7. Children (the gaps they flow with, in pixels, once for all of them).
        if (!kLeaf && depth < kMaxLayoutDepth && !F.Children.empty()) {
            const TVector2<float> gaps{Px(F.Gap.x), Px(F.Gap.y)};
            const std::vector<UIFrame*>& kids = F.Children;
            for (std::size_t k = 0; k < kids.size(); ++k) {
                UIFrame* c = kids[k];
                if (c->Children.empty()) {
                    Measure<true>(*c, depth + 1, gaps);
                } else {
                    // Among parents (buttons over their labels) the next ones' children
                    // are fetched ahead; a list of leaves has none to fetch.
                    PrefetchFirstChildAhead(kids, k);
                    Run(*c, depth + 1, gaps);
                }
            }
        }
        // 8. By content.
        #pragma GCC unroll 2
        for (int a = 0; a < 2; ++a)
            if (eff[a] == UISizeType::ByContent)
                SetSize(F, a, 2.0f * Ax(F.PaddingPx, a) + Ax(F.ContentSize, a));
        // 9. Ratio, on the frame's own modes.
        const bool rx = F.SizeTypeX == UISizeType::Ratio, ry = F.SizeTypeY == UISizeType::Ratio;
        if (rx && ry) {
            SetSize(F, 0, Px(F.Size.x));
            SetSize(F, 1, Px(F.Size.y));
        } else if (rx) {
            SetSize(F, 0, F.SizePx.y * F.Size.x * 0.01f);
        } else if (ry) {
            SetSize(F, 1, F.SizePx.x * F.Size.y * 0.01f);
        }
        // 10. A window never outgrows the screen.
        const TVector2<float> screen = ui.GetScreenSize();
        if (!P) {
            if (F.SizePx.x > screen.x)
                SetSize(F, 0, screen.x);
            if (F.SizePx.y > screen.y)
                SetSize(F, 1, screen.y);
        }
        // 11. Position.
        Position(F, R, parentGaps);
        // 12. A percent frame inside a by-content parent makes room for itself, from the
        // place just given: the place the last layout left would keep a parent as wide as
        // it once was (a child placed at the far end of a row holds the row open), so a
        // row by content that lost content would never shrink back.
        if (P) {
            #pragma GCC unroll 2
            for (int a = 0; a < 2; ++a)
                if (SizeType(F, a) == UISizeType::Percent && SizeType(*P, a) == UISizeType::ByContent)
                    Ax(P->ContentSize, a) =
                        std::max(Ax(P->ContentSize, a), Ax(F.PosPx, a) + Ax(F.ContentSize, a) + Ax(F.MarginPx, a) +
                                                            2.0f * Ax(F.PaddingPx, a));
        }
        // 13. The rectangle, relative for now.
        F.SetRect({F.PosPx.x, F.PosPx.y, F.PosPx.x + F.SizePx.x, F.PosPx.y + F.SizePx.y});
    }

    // Whether the first stage's stand-in size on axis `a` of a frame waiting for its
    // parent's percent pass may leave a trace that the comparison of sizes and places
    // does not see, so that a later stage, reading the last stage's size there instead,
    // could differ. What the stand-in feeds into within the size pass is a size or a
    // place of a shown frame (compared: a ratio on the frame's other axis, its own place
    // when positioned, the places of positioned children, a parent's size by content) or
    // what the flow computes again (the inline places, the rows a wrap makes, the content
    // extents), except a text measured with the frame's stand-in size. A ratio and
    // positioned frames are also taken as traces, to be safe at little cost.
    static bool PlaceholderRead(const UIFrame& F, int a, const UISizeType* eff) {
        if (F.GetTextObject() != nullptr && (eff[0] != UISizeType::Percent || eff[1] == UISizeType::ByContent))
            return true;
        if (SizeType(F, 1 - a) == UISizeType::Ratio || F.PosType != UIPosType::Inline)
            return true;
        for (const UIFrame* c : F.Children)
            if (c->PosType != UIPosType::Inline)
                return true;
        return false;
    }

    static void SetSize(UIFrame& F, int a, float s) {
        if (!std::isfinite(s) || s < 0.0f)
            s = 0.0f;
        if (a == 0)
            F.SetResolvedWidth(s);
        else
            F.SetResolvedHeight(s);
    }

    [[gnu::always_inline]] inline void Position(UIFrame& F, const UIRect& R, TVector2<float> parentGaps) {
        UIFrame* P = F.Parent;
        const bool snap = F.PixelSnap;
        switch (F.PosType) {
        case UIPosType::Fixed:
            if (P) {
                F.PosPx = PositionedPlace(F, *P, scale);
            } else {
                float x = F.Pos.x, y = F.Pos.y;
                if (!F.PosAbsolute) {
                    if (x < 0.0f)
                        x += (R.x1 - R.x0) - F.SizePx.x;
                    if (y < 0.0f)
                        y += (R.y1 - R.y0) - F.SizePx.y;
                }
                F.PosPx = {RoundIf(snap, x + R.x0), RoundIf(snap, y + R.y0)};
            }
            break;
        case UIPosType::Percent:
            if (P) {
                F.PosPx = PositionedPlace(F, *P, scale);
            } else {
                const float x = R.x0 + (R.x1 - R.x0) * F.Pos.x * 0.01f - F.SizePx.x / 2.0f;
                const float y = R.y0 + (R.y1 - R.y0) * F.Pos.y * 0.01f - F.SizePx.y / 2.0f;
                F.PosPx = {RoundIf(snap, x), RoundIf(snap, y)};
            }
            break;
        default:
            if (P) {
                const float gx = parentGaps.x, gy = parentGaps.y;
                auto newRow = [&] {
                    P->Cursor = 0.0f;
                    P->LineY = gy + P->NextLineY;
                    P->LineOpen = false;
                };
                if (P->Overflow == UIOverflow::Wrap && P->LineOpen && gx + P->Cursor + F.SizeOutPx.x > P->SizeInPx.x)
                    newRow();
                if (P->LineOpen)
                    P->Cursor += gx;
                P->LineOpen = true;
                F.PosPx = {F.MarginPx.x + P->Cursor, P->LineY + F.MarginPx.y};
                P->ContentSize.x = std::max(P->ContentSize.x, P->Cursor + F.SizeOutPx.x);
                P->ContentSize.y = std::max(P->ContentSize.y, P->LineY + F.SizeOutPx.y);
                P->NextLineY = P->ContentSize.y;
                P->Cursor += F.SizeOutPx.x;
                if (F.EndLine)
                    newRow();
            }
            break;
        }
    }
};

} // namespace

namespace {

// The gaps a frame flows with in its parent, in pixels (none without a parent).
TVector2<float> ParentGaps(const UIFrame& f, float scale) {
    if (f.Parent == nullptr)
        return {0.0f, 0.0f};
    return {RoundPx(f.Parent->Gap.x * scale), RoundPx(f.Parent->Gap.y * scale)};
}

} // namespace

void UI::LayoutSizes(UIFrame& frame, bool firstStage) {
    SizePass{*this, firstStage, scale_}.Run(frame, 0, ParentGaps(frame, scale_));
}

// ---- distribution pass ----------------------------------------------------------------------------

namespace {

struct Row {
    std::size_t first = 0, last = 0; // children [first, last]
    float fixedHeight = 0.0f;
    float percentHeight = 0.0f;
    float share = 0.0f;
    bool flexible = false;
    bool hasItems = false;
};

// A frame's rows are done with before the pass goes into its children, so one list
// serves the whole walk and no frame allocates.
struct DistributePass {
    float scale;
    std::vector<Row> rows;

    float Px(float u) const { return RoundPx(u * scale); }

    void Run(UIFrame& F, int depth) {
        if (!Rows(F, F.SizeInPx.y))
            return;
        if (depth < kMaxLayoutDepth)
            for (UIFrame* c : F.Children)
                Run(*c, depth + 1);
    }

    // One frame's children, with `innerY` as the frame's inner height (the flow that
    // shares the walk passes the height the frame had before its parent's flow stretched
    // it, which the pass on its own reads); false for a frame it does not go into.
    bool Rows(UIFrame& F, float innerY) {
        if (!Shown(F) || F.Children.empty())
            return false;
        const float gx = Px(F.Gap.x), gy = Px(F.Gap.y);
        const std::vector<UIFrame*>& kids = F.Children;
        if (kids.size() == 1 && IsInlineShown(kids[0])) {
            OnlyChild(F, *kids[0], innerY, gx, gy);
            return true;
        }

        // 2, 3. Rows, and the widths of their percent children.
        rows.clear();
        Row row;
        row.first = 0;
        // The row's inline shown children so far, summed in their order.
        float rowFixed = 0.0f, rowPercent = 0.0f;
        int rowCount = 0, rowPercents = 0;
        auto closeRow = [&](std::size_t last) {
            row.last = last;
            if (rowPercents > 0) {
                const float free = std::max(F.SizeInPx.x - rowFixed - std::max(rowCount - 1, 0) * gx, 0.0f);
                const float factor = rowPercent > 1.0f ? 1.0f / rowPercent : 1.0f;
                float total = 0.0f, given = 0.0f;
                for (std::size_t i = row.first; i <= last; ++i) {
                    UIFrame* c = kids[i];
                    if (c->SizeTypeX != UISizeType::Percent || !IsInlineShown(c))
                        continue;
                    total += c->Size.x * 0.01f * factor * free;
                    const float w = RoundPx(total) - given;
                    given += w;
                    c->SetResolvedWidth(std::isfinite(w) && w > 0.0f ? w : 0.0f);
                }
            }
            rows.push_back(row);
            row = Row{};
            row.first = last + 1;
            rowFixed = rowPercent = 0.0f;
            rowCount = rowPercents = 0;
        };
        bool positioned = false;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            UIFrame* c = kids[i];
            if (c->PosType == UIPosType::Inline) {
                if (Shown(*c)) {
                    ++rowCount;
                    if (c->SizeTypeX == UISizeType::Percent) {
                        ++rowPercents;
                        rowFixed += 2.0f * c->MarginPx.x;
                        rowPercent += c->Size.x * 0.01f;
                    } else {
                        rowFixed += c->SizeOutPx.x;
                    }
                    row.hasItems = true;
                    if (c->SizeTypeY == UISizeType::Percent)
                        row.percentHeight = std::max(row.percentHeight, c->Size.y * 0.01f);
                    else
                        row.fixedHeight = std::max(row.fixedHeight, c->SizeOutPx.y);
                    if (c->EndLine) {
                        closeRow(i);
                        continue;
                    }
                }
            } else {
                positioned = true;
            }
            if (i + 1 == kids.size())
                closeRow(i);
        }

        // 4. Positioned children sized in percent.
        if (positioned)
            for (UIFrame* c : kids) {
                if (c->PosType == UIPosType::Inline || !Shown(*c))
                    continue;
                if (c->SizeTypeX == UISizeType::Percent)
                    c->SetResolvedWidth(std::max(RoundPx(c->Size.x * 0.01f * F.SizeInPx.x), 0.0f));
                if (c->SizeTypeY == UISizeType::Percent)
                    c->SetResolvedHeight(std::max(RoundPx(c->Size.y * 0.01f * innerY), 0.0f));
            }

        // 5, 6. Heights among the rows.
        int n = 0;
        float fixedTotal = 0.0f, percentSum = 0.0f;
        for (const Row& r : rows)
            if (r.hasItems) {
                ++n;
                fixedTotal += r.fixedHeight;
                percentSum += r.percentHeight;
            }
        if (percentSum > 0.0f) {
            const float room = innerY - std::max(n - 1, 0) * gy;
            float available = std::max(room, fixedTotal);
            for (const Row& r : rows)
                if (r.hasItems && r.percentHeight <= 0.0f)
                    available -= r.fixedHeight;
            const float percentTotal = std::max(1.0f, percentSum);
            float flexRoom = available, flexSum = 0.0f;
            for (Row& r : rows) {
                if (!r.hasItems || r.percentHeight <= 0.0f)
                    continue;
                r.share = r.percentHeight / percentTotal;
                r.flexible = r.fixedHeight < r.share * available;
                if (r.flexible)
                    flexSum += r.percentHeight;
                else
                    flexRoom -= r.fixedHeight;
            }
            const float flexTotal = std::max(1.0f, flexSum);
            float running = 0.0f, given = 0.0f;
            for (Row& r : rows) {
                if (!r.hasItems || r.percentHeight <= 0.0f)
                    continue;
                float rowHeight = 0.0f;
                if (r.flexible) {
                    running += r.percentHeight;
                    rowHeight = RoundPx(running / flexTotal * flexRoom) - given;
                    given += rowHeight;
                }
                for (std::size_t i = r.first; i <= r.last && i < kids.size(); ++i) {
                    UIFrame* c = kids[i];
                    if (c->SizeTypeY != UISizeType::Percent || !IsInlineShown(c))
                        continue;
                    const float p = c->Size.y * 0.01f;
                    float h;
                    if (r.flexible)
                        h = p == r.percentHeight ? rowHeight : RoundPx(p / flexTotal * flexRoom);
                    else
                        h = RoundPx(p / percentTotal * available);
                    h -= 2.0f * c->MarginPx.y;
                    c->SetResolvedHeight(std::isfinite(h) && h > 0.0f ? h : 0.0f);
                }
            }
        }

        return true;
    }

    // Rows() for a frame whose one child flows inline and is shown (a button's label,
    // say): one row, the same steps in the same order without the row list and loops.
    // The gaps still enter the sums (times the none there are between the one child), as
    // a gap that is not finite spoils the room in a longer row. Only 0 times each gap
    // enters, so `gx` and `gy` may be the gaps in pixels before their rounding: rounding
    // keeps a value finite or not, a NaN as it is and the sign, so the products are the
    // same bits.
    static void OnlyChild(UIFrame& F, UIFrame& c, float innerY, float gx, float gy) {
        float rowFixed = 0.0f, rowPercent = 0.0f, fixedHeight = 0.0f, percentHeight = 0.0f;
        const bool percentX = c.SizeTypeX == UISizeType::Percent;
        if (percentX) {
            rowFixed += 2.0f * c.MarginPx.x;
            rowPercent += c.Size.x * 0.01f;
        } else {
            rowFixed += c.SizeOutPx.x;
        }
        if (c.SizeTypeY == UISizeType::Percent)
            percentHeight = std::max(percentHeight, c.Size.y * 0.01f);
        else
            fixedHeight = std::max(fixedHeight, c.SizeOutPx.y);
        if (percentX) {
            const float free = std::max(F.SizeInPx.x - rowFixed - 0.0f * gx, 0.0f);
            const float factor = rowPercent > 1.0f ? 1.0f / rowPercent : 1.0f;
            float total = 0.0f;
            total += c.Size.x * 0.01f * factor * free;
            const float w = RoundPx(total) - 0.0f;
            c.SetResolvedWidth(std::isfinite(w) && w > 0.0f ? w : 0.0f);
        }
        const float fixedTotal = 0.0f + fixedHeight, percentSum = 0.0f + percentHeight;
        if (!(percentSum > 0.0f))
            return;
        const float room = innerY - 0.0f * gy;
        const float available = std::max(room, fixedTotal);
        const float percentTotal = std::max(1.0f, percentSum);
        float flexRoom = available, flexSum = 0.0f;
        const float share = percentHeight / percentTotal;
        const bool flexible = fixedHeight < share * available;
        if (flexible)
            flexSum += percentHeight;
        else
            flexRoom -= fixedHeight;
        const float flexTotal = std::max(1.0f, flexSum);
        float rowHeight = 0.0f;
        if (flexible) {
            float running = 0.0f;
            running += percentHeight;
            rowHeight = RoundPx(running / flexTotal * flexRoom) - 0.0f;
        }
        const float p = c.Size.y * 0.01f;
        float h;
        if (flexible)
            h = p == percentHeight ? rowHeight : RoundPx(p / flexTotal * flexRoom);
        else
            h = RoundPx(p / percentTotal * available);
        h -= 2.0f * c.MarginPx.y;
        c.SetResolvedHeight(std::isfinite(h) && h > 0.0f ? h : 0.0f);
    }
};

void Place(UIFrame& F, TVector2<float> O, int depth);

// A frame's rectangle in absolute pixels once its top-left is `p`.
inline UIRect PlacedRect(const UIFrame& F, TVector2<float> p) {
    if (F.PixelSnap)
        return {p.x, p.y, RoundPx(p.x + F.SizePx.x), RoundPx(p.y + F.SizePx.y)};
    return {p.x, p.y, p.x + F.SizePx.x, p.y + F.SizePx.y};
}

// The flow pass. It may also compare each shown frame with the record of the stage
// before (a frame's size and place are final for the stage when its own flow starts:
// its parent's flow has run), and may place the tree in absolute pixels as it goes,
// which the last stage does instead of a walk of its own.
struct FlowPass {
    float scale;
    const std::vector<FrameBits>* compare = nullptr;
    std::size_t next = 0;
    bool moved = false;
    // Set when the record is the last layout's: the window's own place is then the one
    // its placement gave it, which no stage reads (a stage gives it again from the
    // window's position and size, or keeps it).
    bool rootSizeOnly = false;
    bool place = false;
    // When set, the percent pass shares the walk: each frame's children are distributed
    // just before its flow. A frame's own flow only sizes its children by stretching
    // them, and the distribution of a stretched child reads its height from before the
    // stretch (the separate passes distribute the whole tree before any flow), so that
    // height is kept for it: `innerY` holds, per frame being walked, its children's.
    DistributePass* distribute = nullptr;
    std::vector<float> innerY{};
    // When set, the place the window's own frame is given instead of its laid-out one
    // (the walk then places the tree as the placing walk would once the window is placed).
    const TVector2<float>* rootPlace = nullptr;

    // Run for a shown frame whose one child flows inline, is shown and has no children (a
    // button over its label); false, having done nothing, for any other frame. The child's
    // distribution, row and visit are taken straight, as the general steps give them (the
    // distribution of a shown frame with one such child, no positioned child to place).
    // A function of its own (the walk's loop calls it for each such child instead of Run):
    // what it runs is the short path alone, with none of Run's general steps around it.
    [[gnu::noinline]] bool LoneLeafParent(UIFrame& F, int depth, TVector2<float> origin, float ownInnerY) {
        const std::vector<UIFrame*>& kids = F.Children;
        if (kids.size() != 1 || !kids[0]->Children.empty() || !Shown(F) || !IsInlineShown(kids[0]))
            return false;
        UIFrame& lone = *kids[0];
        if (distribute != nullptr)
            DistributePass::OnlyChild(F, lone, ownInnerY, F.Gap.x * distribute->scale, F.Gap.y * distribute->scale);
        if (compare != nullptr && !moved)
            moved = next >= compare->size() || !SameBits((*compare)[next++], F, depth == 0 && rootSizeOnly);
        std::size_t kept = static_cast<std::size_t>(-1);
        TVector2<float> childOrigin{0.0f, 0.0f};
        if (place) {
            const TVector2<float> at = depth == 0 && rootPlace != nullptr ? *rootPlace : F.PosPx;
            const TVector2<float> p{origin.x + at.x, origin.y + at.y};
            F.SetRect(PlacedRect(F, p));
            childOrigin = F.PixelSnap ? TVector2<float>{RoundPx(p.x + F.PaddingPx.x), RoundPx(p.y + F.PaddingPx.y)}
                                      : TVector2<float>{p.x + F.PaddingPx.x, p.y + F.PaddingPx.y};
        }
        F.ContentSize = {0.0f, 0.0f};
        F.LineOpen = false;
        F.Cursor = F.LineY = F.NextLineY = 0.0f;
        if (F.SizeTypeX == UISizeType::Percent)
            if (UIText* text = F.GetTextObject())
                text->CompileText();
        TVector2<float> scroll{0.0f, 0.0f};
        if (const UIScrollArea* area = ScrollAreaOf(F))
            scroll = area->ScrollPos;
        OnlyChild(F, lone, scroll, kept);
        F.NextLineY = F.ContentSize.y;
        if (depth < kMaxLayoutDepth)
            Leaf(lone, childOrigin);
        if (kept != static_cast<std::size_t>(-1))
            innerY.resize(kept);
        return true;
    }

    void Run(UIFrame& F, int depth, TVector2<float> origin, float ownInnerY) {
    if (LoneLeafParent(F, depth, origin, ownInnerY))
        return;
    if (!Shown(F)) {
        if (place)
            Place(F, origin, depth);
        return;
    }
    const std::vector<UIFrame*>& kids = F.Children;
    if (distribute != nullptr && !kids.empty())
        distribute->Rows(F, ownInnerY);
    if (compare != nullptr && !moved)
        moved = next >= compare->size() || !SameBits((*compare)[next++], F, depth == 0 && rootSizeOnly);
    // Where this frame's children's heights before its stretches start in `innerY`;
    // npos while nothing was stretched.
    std::size_t kept = static_cast<std::size_t>(-1);
    TVector2<float> childOrigin{0.0f, 0.0f};
    if (place) {
        const TVector2<float> at = depth == 0 && rootPlace != nullptr ? *rootPlace : F.PosPx;
        const TVector2<float> p{origin.x + at.x, origin.y + at.y};
        F.SetRect(PlacedRect(F, p));
        if (!kids.empty())
            childOrigin = F.PixelSnap ? TVector2<float>{RoundPx(p.x + F.PaddingPx.x), RoundPx(p.y + F.PaddingPx.y)}
                                      : TVector2<float>{p.x + F.PaddingPx.x, p.y + F.PaddingPx.y};
    }
    F.ContentSize = {0.0f, 0.0f};
    F.LineOpen = false;
    F.Cursor = F.LineY = F.NextLineY = 0.0f;
    if (F.SizeTypeX == UISizeType::Percent)
        if (UIText* text = F.GetTextObject())
            text->CompileText();
    if (!kids.empty()) {
        TVector2<float> scroll{0.0f, 0.0f};
        if (const UIScrollArea* area = ScrollAreaOf(F))
            scroll = area->ScrollPos;
        if (kids.size() == 1 && IsInlineShown(kids[0]))
            OnlyChild(F, *kids[0], scroll, kept);
        else
            PlaceRows(F, scroll, kept);
    }
    F.NextLineY = F.ContentSize.y;
    // Positioned children again, now that this frame's size is final for the stage: the
    // size pass placed them from its size before its own step set it (a size by content
    // is set after its children, a percent one by the distribution after the size pass),
    // so a child measured from the far edge or placed at a percent of the width sat where
    // the last stage's size put it, and moved only when laid out again.
    for (UIFrame* c : kids)
        if (c->PosType != UIPosType::Inline && Shown(*c)) {
            c->PosPx = PositionedPlace(*c, F, scale);
            if (!place)
                c->SetRect({c->PosPx.x, c->PosPx.y, c->PosPx.x + c->SizePx.x, c->PosPx.y + c->SizePx.y});
        }
    if (depth < kMaxLayoutDepth) {
        if (kept == static_cast<std::size_t>(-1)) {
            for (std::size_t k = 0; k < kids.size(); ++k) {
                UIFrame* c = kids[k];
                if (c->Children.empty()) {
                    Leaf(*c, childOrigin);
                } else {
                    PrefetchFirstChildAhead(kids, k);
                    if (!LoneLeafParent(*c, depth + 1, childOrigin, c->SizeInPx.y))
                        Run(*c, depth + 1, childOrigin, c->SizeInPx.y);
                }
            }
        } else {
            // By index: the walks below grow the list.
            for (std::size_t k = 0; k < kids.size(); ++k) {
                if (kids[k]->Children.empty())
                    Leaf(*kids[k], childOrigin);
                else
                    Run(*kids[k], depth + 1, childOrigin, innerY[kept + k]);
            }
        }
    }
    if (kept != static_cast<std::size_t>(-1))
        innerY.resize(kept);
    }

    // The rows of a frame's inline shown children: built, justified and placed. `kept`
    // as in Run.
    void PlaceRows(UIFrame& F, TVector2<float> scroll, std::size_t& kept) {
        const std::vector<UIFrame*>& kids = F.Children;
        const float gx = RoundPx(F.Gap.x * scale), gy = RoundPx(F.Gap.y * scale);
        const float W = F.SizeInPx.x;
        float rowTop = 0.0f;
        std::size_t i = 0;
        while (i < kids.size()) {
            // 3. Build a row: the inline shown children of [i, j).
            float rowWidth = 0.0f, rowHeight = 0.0f;
            std::size_t count = 0;
            std::size_t j = i;
            for (; j < kids.size(); ++j) {
                UIFrame* c = kids[j];
                if (!IsInlineShown(c))
                    continue;
                if (count > 0) {
                    if (F.Overflow == UIOverflow::Wrap && rowWidth + gx + c->SizeOutPx.x > W)
                        break;
                    rowWidth += gx;
                }
                rowWidth += c->SizeOutPx.x;
                rowHeight = std::max(rowHeight, c->SizeOutPx.y);
                ++count;
                if (c->EndLine) {
                    ++j;
                    break;
                }
            }
            // 4. Justification.
            const float free = std::max(W - rowWidth, 0.0f);
            float start = 0.0f, extra = 0.0f;
            switch (F.JustifyContent) {
            case UIJustify::Center: start = free / 2.0f; break;
            case UIJustify::End: start = free; break;
            case UIJustify::SpaceBetween: extra = count >= 2 ? free / static_cast<float>(count - 1) : 0.0f; break;
            case UIJustify::SpaceAround:
                if (count > 0) {
                    extra = free / static_cast<float>(count);
                    start = extra / 2.0f;
                }
                break;
            default: break;
            }
            // 5. Place.
            float x = start;
            std::size_t k = 0;
            for (std::size_t at = i; at < j; ++at) {
                UIFrame* c = kids[at];
                if (!IsInlineShown(c))
                    continue;
                if (k++ > 0)
                    x += extra + gx;
                const UIAlign align = c->AlignSelf == UIAlign::Auto ? F.AlignItems : c->AlignSelf;
                float dy = 0.0f;
                if (align == UIAlign::Center)
                    dy = (rowHeight - c->SizeOutPx.y) / 2.0f;
                else if (align == UIAlign::End)
                    dy = rowHeight - c->SizeOutPx.y;
                else if (align == UIAlign::Stretch) {
                    if (distribute != nullptr && kept == static_cast<std::size_t>(-1)) {
                        kept = innerY.size();
                        for (const UIFrame* k : kids)
                            innerY.push_back(k->SizeInPx.y);
                    }
                    c->SetResolvedHeight(std::max(rowHeight - 2.0f * c->MarginPx.y, 0.0f));
                }
                c->PosPx = {RoundIf(c->PixelSnap, x + c->MarginPx.x - scroll.x),
                            RoundIf(c->PixelSnap, rowTop + dy + c->MarginPx.y - scroll.y)};
                if (!place)
                    c->SetRect({c->PosPx.x, c->PosPx.y, c->PosPx.x + c->SizePx.x, c->PosPx.y + c->SizePx.y});
                x += c->SizeOutPx.x;
                F.ContentSize.x = std::max(F.ContentSize.x, x);
                F.ContentSize.y = std::max(F.ContentSize.y, rowTop + rowHeight);
            }
            // 6. The next row.
            i = j > i ? j : i + 1;
            if (count > 0)
                rowTop += rowHeight + gy;
        }
    }

    // The row of a frame whose one child flows inline and is shown (a button's label,
    // say), as PlaceRows places it: one row that never wraps and has no gap, the
    // same sums in the same order.
    void OnlyChild(UIFrame& F, UIFrame& c, TVector2<float> scroll, std::size_t& kept) {
        float rowWidth = 0.0f, rowHeight = 0.0f;
        rowWidth += c.SizeOutPx.x;
        rowHeight = std::max(rowHeight, c.SizeOutPx.y);
        const float free = std::max(F.SizeInPx.x - rowWidth, 0.0f);
        float start = 0.0f;
        switch (F.JustifyContent) {
        case UIJustify::Center: start = free / 2.0f; break;
        case UIJustify::End: start = free; break;
        case UIJustify::SpaceAround: start = free / 1.0f / 2.0f; break;
        default: break;
        }
        float x = start;
        const UIAlign align = c.AlignSelf == UIAlign::Auto ? F.AlignItems : c.AlignSelf;
        float dy = 0.0f;
        if (align == UIAlign::Center)
            dy = (rowHeight - c.SizeOutPx.y) / 2.0f;
        else if (align == UIAlign::End)
            dy = rowHeight - c.SizeOutPx.y;
        else if (align == UIAlign::Stretch) {
            if (distribute != nullptr && kept == static_cast<std::size_t>(-1)) {
                kept = innerY.size();
                innerY.push_back(c.SizeInPx.y);
            }
            c.SetResolvedHeight(std::max(rowHeight - 2.0f * c.MarginPx.y, 0.0f));
        }
        c.PosPx = {RoundIf(c.PixelSnap, x + c.MarginPx.x - scroll.x),
                   RoundIf(c.PixelSnap, 0.0f + dy + c.MarginPx.y - scroll.y)};
        if (!place)
            c.SetRect({c.PosPx.x, c.PosPx.y, c.PosPx.x + c.SizePx.x, c.PosPx.y + c.SizePx.y});
        x += c.SizeOutPx.x;
        F.ContentSize.x = std::max(F.ContentSize.x, x);
        F.ContentSize.y = std::max(F.ContentSize.y, 0.0f + rowHeight);
    }

    // A frame without children below the window's own, as Run walks it: most frames are
    // such leaves, and this spares them the walk's call and its row work.
    void Leaf(UIFrame& F, TVector2<float> origin) {
        const bool shown = Shown(F);
        if (shown && compare != nullptr && !moved)
            moved = next >= compare->size() || !SameBits((*compare)[next++], F);
        if (place)
            F.SetRect(PlacedRect(F, {origin.x + F.PosPx.x, origin.y + F.PosPx.y}));
        if (!shown)
            return;
        F.ContentSize = {0.0f, 0.0f};
        F.LineOpen = false;
        F.Cursor = F.LineY = F.NextLineY = 0.0f;
        if (F.SizeTypeX == UISizeType::Percent)
            if (UIText* text = F.GetTextObject())
                text->CompileText();
    }
};


void Place(UIFrame& F, TVector2<float> O, int depth) {
    const TVector2<float> p{O.x + F.PosPx.x, O.y + F.PosPx.y};
    F.SetRect(PlacedRect(F, p));
    const TVector2<float> origin = F.PixelSnap ? TVector2<float>{RoundPx(p.x + F.PaddingPx.x), RoundPx(p.y + F.PaddingPx.y)}
                                               : TVector2<float>{p.x + F.PaddingPx.x, p.y + F.PaddingPx.y};
    if (depth < kMaxLayoutDepth)
        for (UIFrame* c : F.Children)
            Place(*c, origin, depth + 1);
}

} // namespace

void UI::DistributePercent(UIFrame& frame) { DistributePass{scale_, {}}.Run(frame, 0); }

void UI::FlowRows(UIFrame& frame) { FlowPass{scale_}.Run(frame, 0, {0.0f, 0.0f}, frame.SizeInPx.y); }

bool UI::SizesRecording(UIFrame& frame, bool firstStage) {
    tStageRecord.clear();
    SizePass pass{*this, firstStage, scale_};
    pass.record = &tStageRecord;
    pass.Run(frame, 0, ParentGaps(frame, scale_));
    return pass.usedFirstOwn;
}

bool UI::DistributeAndFlowComparing(UIFrame& frame, bool sinceLastLayout, const TVector2<float>* placeAt) {
    DistributePass rows{scale_, {}};
    FlowPass pass{scale_};
    pass.distribute = &rows;
    pass.compare = &tStageRecord;
    pass.rootSizeOnly = sinceLastLayout;
    pass.place = placeAt != nullptr;
    pass.rootPlace = placeAt;
    pass.Run(frame, 0, {0.0f, 0.0f}, frame.SizeInPx.y);
    return pass.moved || pass.next != tStageRecord.size();
}

void UI::DistributeAndFlowPlacing(UIFrame& frame) {
    DistributePass rows{scale_, {}};
    FlowPass pass{scale_};
    pass.distribute = &rows;
    pass.place = true;
    pass.Run(frame, 0, {0.0f, 0.0f}, frame.SizeInPx.y);
}

void UI::DistributeAndFlow(UIFrame& frame) {
    DistributePass rows{scale_, {}};
    FlowPass pass{scale_};
    pass.distribute = &rows;
    pass.Run(frame, 0, {0.0f, 0.0f}, frame.SizeInPx.y);
}

void UI::PlaceFrame(UIFrame& frame, TVector2<float> origin) { Place(frame, origin, 0); }

namespace {

// Whether the walk after the layout has nothing to do in `c`'s subtree without going into
// it: `c` has no mark and its children, none or one (a button's label), have none either
// and no children of their own.
inline bool UnmarkedBelow(const UIFrame& c) {
    if (c.HostsScrollArea || c.LaidOutHook || c.Children.size() > 1)
        return false;
    if (c.Children.empty())
        return true;
    const UIFrame& only = *c.Children[0];
    return only.Children.empty() && !only.HostsScrollArea && !only.LaidOutHook;
}

// The frames of `f`'s subtree in the order of a walk that takes the last child first (the
// order the plain stages ask them in); a frame is entered only when something below it or
// one of its marks may need the walk.
bool AfterLayoutWalk(UIFrame& f, int depth) {
    bool any = false;
    if (f.Owner != nullptr) {
        if (f.HostsScrollArea) {
            if (UIScrollArea* area = f.Owner->GetScrollArea(); area != nullptr && area->Host == &f) {
                area->UpdateMetrics();
                any = true;
            }
        }
        if (f.LaidOutHook && f.Owner->OnFrameLaidOut(f))
            any = true;
    }
    if (depth >= kMaxLayoutDepth)
        return any;
    // By index, read again each step: a hook changes only its own parts' values, and a
    // list that changed anyway is not walked past its end.
    for (std::size_t k = f.Children.size(); k-- > 0;) {
        if (k >= f.Children.size())
            continue;
        UIFrame& c = *f.Children[k];
        if (!UnmarkedBelow(c))
            any = AfterLayoutWalk(c, depth + 1) || any;
    }
    return any;
}

// The scroll areas of `f`'s subtree set from the sizes as they stand; true when a bar or a
// thumb changed.
bool RefreshScrollBarsWalk(UIFrame& f, int depth) {
    bool changed = false;
    if (f.HostsScrollArea && f.Owner != nullptr)
        if (UIScrollArea* area = f.Owner->GetScrollArea(); area != nullptr && area->Host == &f)
            changed = area->RefreshMetrics();
    if (depth >= kMaxLayoutDepth)
        return changed;
    for (std::size_t k = f.Children.size(); k-- > 0;) {
        if (k >= f.Children.size())
            continue;
        UIFrame& c = *f.Children[k];
        if (!c.Children.empty() || c.HostsScrollArea)
            changed = RefreshScrollBarsWalk(c, depth + 1) || changed;
    }
    return changed;
}

} // namespace

bool UI::AfterLayoutAny(UIFrame& frame) { return AfterLayoutWalk(frame, 0); }

bool UI::RefreshScrollBars(UIFrame& frame) { return RefreshScrollBarsWalk(frame, 0); }

void UI::PlaceWindow(Window& w) { w.frame.PosPx = PlacedWindowPos(w); }

TVector2<float> UI::PlacedWindowPos(const Window& w) const {
    if (w.IsPopup()) {
        if (!w.fitPopupToAnchor)
            return w.frame.PosPx;
        const TVector2<float> screen = GetScreenSize();
        TVector2<float> pos;
        for (int a = 0; a < 2; ++a) {
            const float anchor = Ax(w.frame.Pos, a);
            const SpanPlacement s =
                PlacePopupSpan(anchor, anchor, Ax(w.frame.SizeOutPx, a), Ax(screen, a), 0.0f, 0.0f, 0.0f);
            Ax(pos, a) = std::isfinite(s.position) ? std::round(s.position) : 0.0f;
        }
        return pos;
    }
    return w.allowOffscreen ? w.frame.PosPx : w.ClampedToAppRect();
}

// ---- window placement --------------------------------------------------------------------------

void Window::SetRelativeTo(std::uint8_t value) {
    const auto v = static_cast<UIRelativeTo>(value);
    if (v == relativeTo)
        return;
    relativeTo = v;
    MarkDirty();
}

void Window::PlaceAtPercent(TVector2<float> percent) {
    placePercent = percent;
    placePending = true;
    MarkDirty();
}

void Window::ApplyPlaceAtPercent() {
    if (!placePending)
        return;
    placePending = false;
    if (frame.PosType == UIPosType::Percent) {
        frame.SetPos(placePercent);
        return;
    }
    const UIRect R = ui ? ui->GetReferenceRect(&frame) : UIRect{};
    float x = (R.x1 - R.x0) * placePercent.x * 0.01f - frame.SizePx.x * 0.5f + R.x0;
    float y = (R.y1 - R.y0) * placePercent.y * 0.01f - frame.SizePx.y * 0.5f + R.y0;
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    if (frame.PixelSnap) {
        x = std::round(x);
        y = std::round(y);
    }
    frame.PosPx = {x, y};
    StorePlacedPos({x - R.x0, y - R.y0});
}

void Window::StorePlacedPos(TVector2<float> pos) {
    frame.SetPos(pos);
    // A window placed (or dragged) left of or above its reference rectangle's origin keeps
    // that place: read as measured from the far edge, the next layout would move it there.
    if ((pos.x < 0.0f || pos.y < 0.0f) && !frame.PosAbsolute) {
        frame.PosAbsolute = true;
        placedLiteral = true;
    }
}

void Window::SetScriptPos(TVector2<float> pos) {
    if (placedLiteral) {
        frame.PosAbsolute = false;
        placedLiteral = false;
    }
    frame.SetPos(pos);
}

namespace {

// The four comparisons of both clamps; a window larger than A keeps its top-left in A.
TVector2<float> ClampInto(TVector2<float> p, TVector2<float> size, const UIRect& A) {
    if (p.x + size.x > A.x1)
        p.x = A.x1 - size.x;
    if (p.x < A.x0)
        p.x = A.x0;
    if (p.y + size.y > A.y1)
        p.y = A.y1 - size.y;
    if (p.y < A.y0)
        p.y = A.y0;
    return p;
}

} // namespace

void Window::ClampToAppRect() { frame.PosPx = ClampedToAppRect(); }

TVector2<float> Window::ClampedToAppRect() const {
    return ui ? ClampInto(frame.PosPx, frame.SizeOutPx, ui->GetAppRect()) : frame.PosPx;
}

void Window::ClampPositionToAppRect() {
    if (!ui)
        return;
    const UIRect R = ui->GetReferenceRect(&frame);
    const TVector2<float> p = ClampInto({R.x0 + frame.Pos.x, R.y0 + frame.Pos.y}, frame.SizeOutPx, ui->GetAppRect());
    frame.PosPx = p;
    StorePlacedPos({p.x - R.x0, p.y - R.y0});
}

std::uint8_t Window::HitTestResizeEdge(TVector2<float> p) const {
    if (!resizable || noInput || !ui)
        return 0;
    const float c = ui->ToPixels(30.0f), b = ui->ToPixels(5.0f);
    const UIRect& R = frame.Rect;
    if (p.x < R.x0 - b || p.x > R.x1 + b || p.y < R.y0 - b || p.y > R.y1 + b)
        return 0;
    if (p.x >= R.x0 + b - 1 && p.x <= R.x1 - b + 1 && p.y >= R.y0 + b - 1 && p.y <= R.y1 - b + 1)
        return 0;
    if (p.x <= R.x0 + b)
        return p.y < R.y0 - b + c ? 5 : (p.y > R.y1 + b - c ? 7 : 1);
    if (p.x >= R.x1 - b)
        return p.y < R.y0 - b + c ? 6 : (p.y > R.y1 + b - c ? 8 : 2);
    if (p.y <= R.y0 + b)
        return p.x < R.x0 - b + c ? 5 : (p.x <= R.x1 + b - c ? 3 : 6);
    if (p.y >= R.y1 - b)
        return p.x < R.x0 - b + c ? 7 : (p.x <= R.x1 + b - c ? 4 : 8);
    return 0;
}

namespace {

// The rectangle a frame takes pointer hits in: its own, or with its margin (across) and
// its parent's height when it asks for that.
UIRect HitRect(const UIFrame& f) {
    UIRect hit = f.GetRect();
    if (f.TakesMarginHits()) {
        hit.x0 -= f.MarginPx.x;
        hit.x1 += f.MarginPx.x;
        if (f.Parent != nullptr) {
            hit.y0 = f.Parent->GetRect().y0;
            hit.y1 = f.Parent->GetRect().y1;
        } else {
            hit.y0 -= f.MarginPx.y;
            hit.y1 += f.MarginPx.y;
        }
    }
    return hit;
}

inline bool Holds(const UIRect& r, TVector2<float> q) { return !(q.x < r.x0 || q.x > r.x1 || q.y < r.y0 || q.y > r.y1); }

inline bool HasTransform(const UIFrame& f) { return f.HasPaintTransform(); }

// Whether a frame takes a hit at q (in its parent's space), and q in its own space.
inline bool TakesHit(const UIFrame& f, TVector2<float>& q) {
    if (!Shown(f))
        return false;
    if (HasTransform(f) && f.Scale.x != 0.0f && f.Scale.y != 0.0f) {
        const TVector2<float> t = f.GetTranslatePx();
        const UIRect& r = f.Rect;
        const TVector2<float> pivot{r.x0 + (r.x1 - r.x0) * f.ScaleOrigin.x, r.y0 + (r.y1 - r.y0) * f.ScaleOrigin.y};
        q = {(q.x - t.x - pivot.x) / f.Scale.x + pivot.x, (q.y - t.y - pivot.y) / f.Scale.y + pivot.y};
    }
    return Holds(HitRect(f), q);
}

} // namespace

UIFrame* Window::FindFrameAt(TVector2<float> p) {
    const UIRect& W = frame.GetRect();
    if (!(std::trunc(W.x1) > std::trunc(W.x0) && std::trunc(W.y1) > std::trunc(W.y0)))
        return nullptr;
    // The last frame in drawing order (depth first) that takes the point inside all its
    // ancestors, the pointer mapped into each frame's space. Everything drawn after a
    // frame's last child that takes the point lies in that child's subtree, so the hit is
    // found by going down into the last such child at each level: no other subtree is
    // looked at.
    TVector2<float> q = p;
    UIFrame* f = &frame;
    if (!TakesHit(*f, q))
        return nullptr;
    for (int depth = 0; depth < kMaxLayoutDepth; ++depth) {
        const std::vector<UIFrame*>& kids = f->Children;
        UIFrame* next = nullptr;
        TVector2<float> nextQ;
        auto takes = [&](UIFrame* c) {
            TVector2<float> cq = q;
            if (!TakesHit(*c, cq))
                return false;
            next = c;
            nextQ = cq;
            return true;
        };
        // A frame of many children asks its index for the few that may hold the point
        // (the same test then decides, in the same order).
        UIHitIndex* indexed = kids.size() >= UIHitIndex::kMinChildren ? &f->EnsureHitIndex() : nullptr;
        if (indexed != nullptr && indexed->Ready(*f, q)) {
            const UIHitIndex& index = *indexed;
            UIFrame* answer = nullptr;
            index.Backward(q, [&](std::uint32_t idx, bool holds) {
                UIFrame* kid = kids[idx];
                if (!holds)
                    return takes(kid);
                if (!index.Shown(idx))
                    return false;
                // Its rectangle holds q and no transform moves q (the index says so), and
                // the index's record may know what the descent into it finds.
                UIFrame* below = nullptr;
                const int found = index.Below(idx, q, below);
                if (found == 0 || (found == 1 && depth + 1 >= kMaxLayoutDepth))
                    answer = kid;
                else if (found == 1)
                    answer = below;
                next = kid;
                nextQ = q;
                return true;
            });
            if (answer != nullptr)
                return answer;
        } else {
            for (auto c = kids.rbegin(); c != kids.rend(); ++c)
                if (takes(*c))
                    break;
        }
        if (next == nullptr)
            break;
        f = next;
        q = nextQ;
    }
    return f;
}

} // namespace yq::ui
