// The UI's layout: each frame, closed popups go, the work area is refreshed, every
// visible window is placed and the windows marked for layout are laid out in three
// stages of three passes (sizes, percent distribution, row flow), then placed in
// absolute pixels. Window placement (relativeTo, PlaceAtPercent, the clamps, the resize
// edges and the frame under a pointer) lives here too.
//
// Every walk is bounded: frame trees deeper than kMaxLayoutDepth are cut there (a
// script can nest widgets without end; the layout must not overflow the stack).

#include "MUI/UITypes.h"

#include "Core/YQAny.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace yq::ui {

namespace {

constexpr int kMaxLayoutDepth = kYQMaxNesting;

float& Ax(TVector2<float>& v, int a) { return a == 0 ? v.x : v.y; }
float Ax(const TVector2<float>& v, int a) { return a == 0 ? v.x : v.y; }
UISizeType SizeType(const UIFrame& f, int a) { return a == 0 ? f.SizeTypeX : f.SizeTypeY; }

// The scroll area whose content frame `f` is (windows and panels scroll their content).
const UIScrollArea* ScrollAreaOf(const UIFrame& f) {
    if (f.Owner == nullptr)
        return nullptr;
    const UIScrollArea* area = f.Owner->GetScrollArea();
    return area != nullptr && area->Content == &f ? area : nullptr;
}

bool IsInlineShown(const UIFrame* c) { return c->PosType == UIPosType::Inline && c->IsShown(); }

float RoundIf(bool on, float v) { return on ? std::round(v) : v; }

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
    LayoutSizes(f, true);
    DistributePercent(f);
    FlowRows(f);
    LayoutSizes(f, false);
    DistributePercent(f);
    FlowRows(f);
    w.UpdateScrollArea(f);
    for (UIFrame* c : std::vector<UIFrame*>(f.Children))
        AfterLayout(*c);
    LayoutSizes(f, false);
    DistributePercent(f);
    FlowRows(f);
    w.ApplyPlaceAtPercent();
    PlaceWindow(w);
    PlaceFrame(f, {0.0f, 0.0f});
    // Laid out: what is left is the draw list's part of the mark.
    w.dirty = false;
    w.transformDirty = true;
}

// ---- size pass ------------------------------------------------------------------------------------

namespace {

struct SizePass {
    UI& ui;
    bool first;
    float scale;

    float Px(float units) const { return std::round(units * scale); }

    void Run(UIFrame& F, int depth) {
        if (!F.IsShown())
            return;
        if (first && F.Owner != nullptr)
            F.Owner->OnBeforeLayout(F);
        F.ContentSize = {0.0f, 0.0f};
        F.LineOpen = false;
        F.Cursor = F.LineY = F.NextLineY = 0.0f;
        const UIStyle& m = ui.GetScaledStyle();
        UIFrame* P = F.Parent;
        // 2, 3. Margin and padding in pixels.
        switch (F.MarginType) {
        case UIPropertyMode::Override: F.MarginPx = {Px(F.Margin.x), Px(F.Margin.y)}; break;
        case UIPropertyMode::Inherit: F.MarginPx = P ? P->MarginPx : m.Margin; break;
        default: F.MarginPx = F.Owner ? F.Owner->GetDefaultMargin(m) : m.Margin; break;
        }
        switch (F.PaddingType) {
        case UIPropertyMode::Override: F.PaddingPx = {Px(F.Padding.x), Px(F.Padding.y)}; break;
        case UIPropertyMode::Inherit: F.PaddingPx = P ? P->PaddingPx : m.Padding; break;
        default:
            F.PaddingPx = !P ? m.PaddingWindow : (F.Owner ? F.Owner->GetDefaultPadding(m) : m.Padding);
            break;
        }
        // 4. A percent size needs a parent whose size is known on that axis.
        UISizeType eff[2] = {F.SizeTypeX, F.SizeTypeY};
        for (int a = 0; a < 2; ++a)
            if (eff[a] == UISizeType::Percent && P != nullptr && !UI::IsExtentFixed(P, a))
                eff[a] = UISizeType::ByContent;
        // 5. Sizes that do not wait for the content.
        // Only a window's own frame resolves against the reference rectangle.
        const UIRect R = P ? UIRect{} : ui.GetReferenceRect(&F);
        for (int a = 0; a < 2; ++a) {
            float s = Ax(F.SizePx, a);
            if (eff[a] == UISizeType::Units) {
                s = Px(Ax(F.Size, a));
            } else if (eff[a] == UISizeType::Percent) {
                if (!P)
                    s = (a == 0 ? R.x1 - R.x0 : R.y1 - R.y0) * std::clamp(Ax(F.Size, a) * 0.01f, 0.0f, 1.0f);
                else if (first)
                    s = Px(10.0f);
            }
            SetSize(F, a, s);
        }
        // 6. Text.
        if (UIText* text = F.GetTextObject();
            text != nullptr && (eff[0] != UISizeType::Percent || eff[1] == UISizeType::ByContent)) {
            text->CompileText();
            const TVector2<float> ts = text->GetSize();
            for (int a = 0; a < 2; ++a)
                if (eff[a] == UISizeType::ByContent) {
                    SetSize(F, a, 2.0f * Ax(F.PaddingPx, a) + (std::isfinite(Ax(ts, a)) ? Ax(ts, a) : 0.0f));
                    Ax(F.ContentSize, a) = Ax(F.SizeInPx, a);
                }
        }
        // 7. Children.
        if (depth < kMaxLayoutDepth)
            for (UIFrame* c : F.Children)
                Run(*c, depth + 1);
        // 8. By content.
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
        // 11. A percent frame inside a by-content parent makes room for itself.
        if (P) {
            for (int a = 0; a < 2; ++a)
                if (SizeType(F, a) == UISizeType::Percent && SizeType(*P, a) == UISizeType::ByContent)
                    Ax(P->ContentSize, a) =
                        std::max(Ax(P->ContentSize, a), Ax(F.PosPx, a) + Ax(F.ContentSize, a) + Ax(F.MarginPx, a) +
                                                            2.0f * Ax(F.PaddingPx, a));
        }
        // 12. Position.
        Position(F, R);
        // 13. The rectangle, relative for now.
        F.Rect = {F.PosPx.x, F.PosPx.y, F.PosPx.x + F.SizePx.x, F.PosPx.y + F.SizePx.y};
    }

    static void SetSize(UIFrame& F, int a, float s) {
        if (!std::isfinite(s) || s < 0.0f)
            s = 0.0f;
        if (a == 0)
            F.SetResolvedWidth(s);
        else
            F.SetResolvedHeight(s);
    }

    void Position(UIFrame& F, const UIRect& R) {
        UIFrame* P = F.Parent;
        const bool snap = F.PixelSnap;
        switch (F.PosType) {
        case UIPosType::Fixed:
            if (P) {
                float x = RoundIf(snap, F.Pos.x * scale), y = RoundIf(snap, F.Pos.y * scale);
                if (!F.PosAbsolute) {
                    if (F.Pos.x < 0.0f)
                        x += P->SizePx.x - F.SizePx.x;
                    if (F.Pos.y < 0.0f)
                        y += P->SizePx.y - F.SizePx.y;
                }
                F.PosPx = {x, y};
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
                float x = P->SizePx.x * F.Pos.x * 0.01f - F.SizePx.x / 2.0f;
                float y = RoundIf(snap, F.Pos.y * scale);
                if (F.Pos.y < 0.0f)
                    y += P->SizePx.y - F.SizePx.y;
                F.PosPx = {RoundIf(snap, x), RoundIf(snap, y)};
            } else {
                const float x = R.x0 + (R.x1 - R.x0) * F.Pos.x * 0.01f - F.SizePx.x / 2.0f;
                const float y = R.y0 + (R.y1 - R.y0) * F.Pos.y * 0.01f - F.SizePx.y / 2.0f;
                F.PosPx = {RoundIf(snap, x), RoundIf(snap, y)};
            }
            break;
        default:
            if (P && F.IsShown()) {
                const float gx = Px(P->Gap.x), gy = Px(P->Gap.y);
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

void UI::LayoutSizes(UIFrame& frame, bool firstStage) { SizePass{*this, firstStage, scale_}.Run(frame, 0); }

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

void Distribute(UIFrame& F, float scale, int depth) {
    if (!F.IsShown() || F.Children.empty())
        return;
    auto px = [scale](float u) { return std::round(u * scale); };
    const float gx = px(F.Gap.x), gy = px(F.Gap.y);
    const std::vector<UIFrame*>& kids = F.Children;

    // 2, 3. Rows, and the widths of their percent children.
    std::vector<Row> rows;
    Row row;
    row.first = 0;
    auto closeRow = [&](std::size_t last) {
        row.last = last;
        float fixedSum = 0.0f, percentSum = 0.0f;
        int count = 0;
        for (std::size_t i = row.first; i <= last; ++i) {
            UIFrame* c = kids[i];
            if (!IsInlineShown(c))
                continue;
            ++count;
            if (c->SizeTypeX == UISizeType::Percent) {
                fixedSum += 2.0f * c->MarginPx.x;
                percentSum += c->Size.x * 0.01f;
            } else {
                fixedSum += c->SizeOutPx.x;
            }
        }
        const float free = std::max(F.SizeInPx.x - fixedSum - std::max(count - 1, 0) * gx, 0.0f);
        const float factor = percentSum > 1.0f ? 1.0f / percentSum : 1.0f;
        float total = 0.0f, given = 0.0f;
        for (std::size_t i = row.first; i <= last; ++i) {
            UIFrame* c = kids[i];
            if (!IsInlineShown(c) || c->SizeTypeX != UISizeType::Percent)
                continue;
            total += c->Size.x * 0.01f * factor * free;
            const float w = std::round(total) - given;
            given += w;
            c->SetResolvedWidth(std::isfinite(w) && w > 0.0f ? w : 0.0f);
        }
        rows.push_back(row);
        row = Row{};
        row.first = last + 1;
    };
    for (std::size_t i = 0; i < kids.size(); ++i) {
        UIFrame* c = kids[i];
        if (IsInlineShown(c)) {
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
        if (i + 1 == kids.size())
            closeRow(i);
    }

    // 4. Positioned children sized in percent.
    for (UIFrame* c : kids) {
        if (c->PosType == UIPosType::Inline || !c->IsShown())
            continue;
        if (c->SizeTypeX == UISizeType::Percent)
            c->SetResolvedWidth(std::max(std::round(c->Size.x * 0.01f * F.SizeInPx.x), 0.0f));
        if (c->SizeTypeY == UISizeType::Percent)
            c->SetResolvedHeight(std::max(std::round(c->Size.y * 0.01f * F.SizeInPx.y), 0.0f));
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
    const float room = F.SizeInPx.y - std::max(n - 1, 0) * gy;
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
            rowHeight = std::round(running / flexTotal * flexRoom) - given;
            given += rowHeight;
        }
        for (std::size_t i = r.first; i <= r.last && i < kids.size(); ++i) {
            UIFrame* c = kids[i];
            if (!IsInlineShown(c) || c->SizeTypeY != UISizeType::Percent)
                continue;
            const float p = c->Size.y * 0.01f;
            float h;
            if (r.flexible)
                h = p == r.percentHeight ? rowHeight : std::round(p / flexTotal * flexRoom);
            else
                h = std::round(p / percentTotal * available);
            h -= 2.0f * c->MarginPx.y;
            c->SetResolvedHeight(std::isfinite(h) && h > 0.0f ? h : 0.0f);
        }
    }

    // 7. Children.
    if (depth < kMaxLayoutDepth)
        for (UIFrame* c : kids)
            Distribute(*c, scale, depth + 1);
}

void Flow(UIFrame& F, float scale, int depth) {
    if (!F.IsShown())
        return;
    F.ContentSize = {0.0f, 0.0f};
    F.LineOpen = false;
    F.Cursor = F.LineY = F.NextLineY = 0.0f;
    TVector2<float> scroll{0.0f, 0.0f};
    if (const UIScrollArea* area = ScrollAreaOf(F))
        scroll = area->ScrollPos;
    if (UIText* text = F.GetTextObject(); text != nullptr && F.SizeTypeX == UISizeType::Percent)
        text->CompileText();
    auto px = [scale](float u) { return std::round(u * scale); };
    const float gx = px(F.Gap.x), gy = px(F.Gap.y);
    const float W = F.SizeInPx.x;
    float rowTop = 0.0f;
    const std::vector<UIFrame*>& kids = F.Children;
    std::size_t i = 0;
    while (i < kids.size()) {
        // 3. Build a row.
        std::vector<UIFrame*> taken;
        float rowWidth = 0.0f, rowHeight = 0.0f;
        std::size_t j = i;
        for (; j < kids.size(); ++j) {
            UIFrame* c = kids[j];
            if (!IsInlineShown(c))
                continue;
            if (!taken.empty()) {
                if (F.Overflow == UIOverflow::Wrap && rowWidth + gx + c->SizeOutPx.x > W)
                    break;
                rowWidth += gx;
            }
            rowWidth += c->SizeOutPx.x;
            rowHeight = std::max(rowHeight, c->SizeOutPx.y);
            taken.push_back(c);
            if (c->EndLine) {
                ++j;
                break;
            }
        }
        // 4. Justification.
        const float free = std::max(W - rowWidth, 0.0f);
        const std::size_t count = taken.size();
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
        for (std::size_t k = 0; k < count; ++k) {
            UIFrame* c = taken[k];
            if (k > 0)
                x += extra + gx;
            const UIAlign align = c->AlignSelf == UIAlign::Auto ? F.AlignItems : c->AlignSelf;
            float dy = 0.0f;
            if (align == UIAlign::Center)
                dy = (rowHeight - c->SizeOutPx.y) / 2.0f;
            else if (align == UIAlign::End)
                dy = rowHeight - c->SizeOutPx.y;
            else if (align == UIAlign::Stretch)
                c->SetResolvedHeight(std::max(rowHeight - 2.0f * c->MarginPx.y, 0.0f));
            c->PosPx = {RoundIf(c->PixelSnap, x + c->MarginPx.x - scroll.x),
                        RoundIf(c->PixelSnap, rowTop + dy + c->MarginPx.y - scroll.y)};
            c->Rect = {c->PosPx.x, c->PosPx.y, c->PosPx.x + c->SizePx.x, c->PosPx.y + c->SizePx.y};
            x += c->SizeOutPx.x;
            F.ContentSize.x = std::max(F.ContentSize.x, x);
            F.ContentSize.y = std::max(F.ContentSize.y, rowTop + rowHeight);
        }
        // 6. The next row.
        i = j > i ? j : i + 1;
        if (count > 0)
            rowTop += rowHeight + gy;
    }
    F.NextLineY = F.ContentSize.y;
    if (depth < kMaxLayoutDepth)
        for (UIFrame* c : kids)
            Flow(*c, scale, depth + 1);
}

void Place(UIFrame& F, TVector2<float> O, int depth) {
    const TVector2<float> p{O.x + F.PosPx.x, O.y + F.PosPx.y};
    TVector2<float> origin;
    if (F.PixelSnap) {
        F.Rect = {p.x, p.y, std::round(p.x + F.SizePx.x), std::round(p.y + F.SizePx.y)};
        origin = {std::round(p.x + F.PaddingPx.x), std::round(p.y + F.PaddingPx.y)};
    } else {
        F.Rect = {p.x, p.y, p.x + F.SizePx.x, p.y + F.SizePx.y};
        origin = {p.x + F.PaddingPx.x, p.y + F.PaddingPx.y};
    }
    if (depth < kMaxLayoutDepth)
        for (UIFrame* c : F.Children)
            Place(*c, origin, depth + 1);
}

} // namespace

void UI::DistributePercent(UIFrame& frame) { Distribute(frame, scale_, 0); }

void UI::FlowRows(UIFrame& frame) { Flow(frame, scale_, 0); }

void UI::PlaceFrame(UIFrame& frame, TVector2<float> origin) { Place(frame, origin, 0); }

void UI::AfterLayout(UIFrame& frame) {
    std::vector<std::pair<UIFrame*, int>> todo{{&frame, 0}};
    while (!todo.empty()) {
        auto [f, depth] = todo.back();
        todo.pop_back();
        if (f->Owner != nullptr)
            if (UIScrollArea* area = f->Owner->GetScrollArea(); area != nullptr && area->Host == f)
                area->UpdateMetrics();
        if (depth < kMaxLayoutDepth)
            for (UIFrame* c : f->Children)
                todo.emplace_back(c, depth + 1);
    }
}

void UI::PlaceWindow(Window& w) {
    if (w.IsPopup()) {
        if (!w.fitPopupToAnchor)
            return;
        const TVector2<float> screen = GetScreenSize();
        TVector2<float> pos;
        for (int a = 0; a < 2; ++a) {
            const float anchor = Ax(w.frame.Pos, a);
            const SpanPlacement s =
                PlacePopupSpan(anchor, anchor, Ax(w.frame.SizeOutPx, a), Ax(screen, a), 0.0f, 0.0f, 0.0f);
            Ax(pos, a) = std::isfinite(s.position) ? std::round(s.position) : 0.0f;
        }
        w.frame.PosPx = pos;
        return;
    }
    if (!w.allowOffscreen)
        w.ClampToAppRect();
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
    frame.SetPos({x - R.x0, y - R.y0});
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

void Window::ClampToAppRect() {
    if (!ui)
        return;
    frame.PosPx = ClampInto(frame.PosPx, frame.SizeOutPx, ui->GetAppRect());
}

void Window::ClampPositionToAppRect() {
    if (!ui)
        return;
    const UIRect R = ui->GetReferenceRect(&frame);
    const TVector2<float> p = ClampInto({R.x0 + frame.Pos.x, R.y0 + frame.Pos.y}, frame.SizeOutPx, ui->GetAppRect());
    frame.PosPx = p;
    frame.SetPos({p.x - R.x0, p.y - R.y0});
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

UIFrame* Window::FindFrameAt(TVector2<float> p) {
    const UIRect& W = frame.Rect;
    if (!(std::trunc(W.x1) > std::trunc(W.x0) && std::trunc(W.y1) > std::trunc(W.y0)))
        return nullptr;
    // Depth first with the pointer mapped into each frame's space; the last hit in
    // drawing order wins, and a child is only found inside all its ancestors.
    UIFrame* result = nullptr;
    struct Item {
        UIFrame* f;
        TVector2<float> p;
        int depth;
    };
    std::vector<Item> todo{{&frame, p, 0}};
    while (!todo.empty()) {
        Item it = todo.back();
        todo.pop_back();
        UIFrame* f = it.f;
        if (!f->IsShown())
            continue;
        TVector2<float> q = it.p;
        if (f->HasPaintTransform() && f->Scale.x != 0.0f && f->Scale.y != 0.0f) {
            const TVector2<float> t = f->GetTranslatePx();
            const TVector2<float> pivot{f->Rect.x0 + (f->Rect.x1 - f->Rect.x0) * f->ScaleOrigin.x,
                                        f->Rect.y0 + (f->Rect.y1 - f->Rect.y0) * f->ScaleOrigin.y};
            q = {(q.x - t.x - pivot.x) / f->Scale.x + pivot.x, (q.y - t.y - pivot.y) / f->Scale.y + pivot.y};
        }
        UIRect hit = f->Rect;
        if (f->HitIncludesMargin) {
            hit.x0 -= f->MarginPx.x;
            hit.x1 += f->MarginPx.x;
            if (f->Parent != nullptr) {
                hit.y0 = f->Parent->Rect.y0;
                hit.y1 = f->Parent->Rect.y1;
            } else {
                hit.y0 -= f->MarginPx.y;
                hit.y1 += f->MarginPx.y;
            }
        }
        if (q.x < hit.x0 || q.x > hit.x1 || q.y < hit.y0 || q.y > hit.y1)
            continue;
        result = f;
        if (it.depth < kMaxLayoutDepth)
            for (auto c = f->Children.rbegin(); c != f->Children.rend(); ++c)
                todo.push_back({*c, q, it.depth + 1});
    }
    return result;
}

} // namespace yq::ui
