/*
 * Turns a frame into a scrolling view by reparenting its children under a content frame beside two
 * tracks with thumbs. Each layout hands its sizes to UpdateMetrics, which derives ScrollSpace and
 * the thumb geometry, and the input handlers then work against that ScrollSpace. ScrollPos is
 * where the content stands and TargetPos where it is heading: immediate moves set both, smooth
 * moves set the target and leave Animate to close the gap. Drag state lives in the UI, so
 * OnPressStart, OnMouseMove and EndDrag must come in that order and do nothing to it for a host
 * outside a UI.
 */
#include "MUI/UIScrollArea.h"

#include "MUI/UITypes.h"

#include <algorithm>
#include <cmath>

namespace yq::ui {

namespace {

const UIStyle& StyleOf(const UIFrame* f) { return GetUIStyle(f != nullptr ? f->GetUI() : nullptr); }

// The UI whose drag state the areas share; null for a frame outside every UI.
UI* UiOf(const UIFrame* f) { return f != nullptr ? f->GetUI() : nullptr; }

// Axis 0 is x and any other value is y, which lets the loops below treat both directions alike.
float Axis(const TVector2<float>& v, int axis) { return axis == 0 ? v.x : v.y; }
float& Axis(TVector2<float>& v, int axis) { return axis == 0 ? v.x : v.y; }

// A part of a ratio that is not finite (an extent of 0) counts as the whole.
float Ratio(float view, float extent) {
    // Written as a negation so that a NaN extent takes this branch too.
    if (!(extent > 0.0f))
        return 1.0f;
    // A view of 300 over an extent of 1200 gives 0.25; a view larger than its content is held at
    // 1.
    const float r = view / extent;
    return std::isfinite(r) ? std::min(1.0f, std::max(0.0f, r)) : 1.0f;
}

// Only the height is tested, with both edges included, so a thin thumb counts as hit across the
// whole width of its track.
bool WithinY(const UIFrame* f, float y) { return f != nullptr && y >= f->Rect.y0 && y <= f->Rect.y1; }

} // namespace

UIScrollArea::UIScrollArea(UIFrame& host) : Host(&host) {
    host.HostsScrollArea = true;
    const UIStyle& style = StyleOf(&host);
    // The children are taken before Content is added, or Content would be among them and be
    // adopted into itself.
    std::vector<UIFrame*> taken = host.ReleaseChildren();
    Content = host.AddChildFrame();
    Content->AdoptChildren(std::move(taken));
    Content->SetSize({100.0f, 100.0f}, UISizeType::Percent, UISizeType::Percent);
    // Content takes over the host's spacing before the host's own is cleared below; the spacing
    // thus applies once, and the tracks sit outside it.
    Content->SetMarginAndMode(host.Margin, host.MarginType);
    Content->SetPaddingAndMode(host.Padding, host.PaddingType);
    host.SetMargin({0.0f, 0.0f});
    host.SetPaddingAndMode({0.0f, 0.0f}, UIPropertyMode::Override);

    TrackY = host.AddChildFrame();
    TrackY->SetSize({style.ScrollBarWidth, 100.0f}, UISizeType::Units, UISizeType::Percent);
    TrackY->SetEndLine(true);
    TrackY->SetTexture("solid", UITextureScaleMode::FrameStretch, style.WindowBg);
    TrackY->SetMargin({0.0f, 0.0f});
    TrackY->SetPaddingAndMode({0.0f, 0.0f}, UIPropertyMode::Override);

    ThumbY = TrackY->AddChildFrame();
    // The 70 percent is only a starting length, which UpdateMetrics replaces.
    ThumbY->SetSize({100.0f, 70.0f}, UISizeType::Percent, UISizeType::Percent);
    ThumbY->SetTexture("solid", UITextureScaleMode::FrameStretch, style.ButtonBgNormal);
    ThumbY->SetMargin({0.0f, 0.0f});
    ThumbY->Rounding = style.RoundingScrollbar;

    TrackX = host.AddChildFrame();
    TrackX->SetSize({100.0f, style.ScrollBarWidth}, UISizeType::Percent, UISizeType::Units);
    TrackX->SetMargin({0.0f, 0.0f});
    TrackX->SetPaddingAndMode({0.0f, 0.0f}, UIPropertyMode::Override);
    TrackX->SetTexture("solid", UITextureScaleMode::FrameStretch, style.WindowBg);

    ThumbX = TrackX->AddChildFrame();
    ThumbX->SetSize({70.0f, 100.0f}, UISizeType::Percent, UISizeType::Percent);
    ThumbX->SetTexture("solid", UITextureScaleMode::FrameStretch, style.ButtonBgNormal);
    ThumbX->SetMargin({0.0f, 0.0f});
    ThumbX->Rounding = style.RoundingScrollbar;
}

UIScrollArea::~UIScrollArea() {
    if (Host != nullptr)
        Host->HostsScrollArea = false;
    // A host whose owner is already destroyed gets nothing back, since its frames are being torn
    // down as well.
    if (Content == nullptr || (Host != nullptr && Host->Owner != nullptr && Host->Owner->IsDestroyed()))
        return;
    UIFrame* h = Content->Parent;
    if (h == nullptr)
        return;
    // Undoes the constructor: the spacing moves back from Content to its parent, then the children
    // follow.
    h->SetMarginAndMode(Content->Margin, Content->MarginType);
    h->SetPaddingAndMode(Content->Padding, Content->PaddingType);
    h->AdoptChildren(Content->ReleaseChildren());
    h->NotifyOwner();
}

// Pixels per UI unit. A zero, negative or non-finite scale becomes 1, so Units can divide by it.
float UIScrollArea::Scale() const {
    const float s = Host != nullptr ? Host->GetUIScale() : 1.0f;
    return std::isfinite(s) && s > 0.0f ? s : 1.0f;
}

// Whole units only: 300 px at a scale of 1.5 is 200 units.
float UIScrollArea::Units(float px) const { return std::round(px / Scale()); }

void UIScrollArea::SetAxes(bool x, bool y) {
    ScrollX = x;
    ScrollY = y;
    TrackX->SetAttached(x);
    TrackY->SetAttached(y);
    // Without a vertical track beside it, the content ends its own line.
    Content->SetEndLine(!y);
}

// The thin mode concerns the vertical bar alone. Its track keeps the full width and only turns
// transparent; the thumb takes its new width at the next UpdateMetrics.
void UIScrollArea::SetBarMode(std::uint8_t mode) {
    const UIStyle& style = StyleOf(Host);
    BarMode = mode;
    TrackY->SetSize({style.ScrollBarWidth, 100.0f}, UISizeType::Units, UISizeType::Percent);
    TrackY->SetTextureColor(mode == 1 ? Colori{0, 0, 0, 0} : style.WindowBg);
}

bool UIScrollArea::UpdateMetrics() {
    const UIStyle& style = StyleOf(Host);
    const TVector2<float> inner = Content->SizeInPx;
    const TVector2<float> extent = Content->ContentSize;
    for (int a = 0; a < 2; ++a) {
        // An extent of 1200 in a view of 300 leaves 900 to scroll. Content that fits, or a size
        // that is not finite, leaves 0, so ScrollSpace is never negative.
        const float space = Axis(extent, a) - Axis(inner, a);
        Axis(ScrollSpace, a) = std::isfinite(space) && space > 0.0f ? space : 0.0f;
    }
    TrackX->SetAttached(ScrollX && ScrollSpace.x > 0.0f);
    TrackY->SetAttached(ScrollY && ScrollSpace.y > 0.0f);
    // Content that shrank pulls both positions back to the new end. Clamping the target too keeps
    // Animate from heading past it.
    for (int a = 0; a < 2; ++a) {
        Axis(ScrollPos, a) = std::min(Axis(ScrollPos, a), Axis(ScrollSpace, a));
        Axis(TargetPos, a) = std::min(Axis(TargetPos, a), Axis(ScrollSpace, a));
    }
    // Horizontal thumb.
    {
        const float r = Ratio(inner.x, extent.x);
        ThumbX->SetSize({r * 100.0f, 100.0f}, UISizeType::Percent, UISizeType::Percent);
        float o = 0.0f;
        // The thumb travels over the part of the track it does not cover. With a 400 unit track, a
        // ratio of 0.25 and a position of 450 out of 900, the offset is 0.5 * 400 * 0.75 = 150.
        if (ScrollSpace.x > 0.0f)
            o = ScrollPos.x / ScrollSpace.x * Units(TrackX->SizeInPx.x) * (1.0f - r);
        ThumbX->SetPosAndType({ThumbX->Margin.x + o, ThumbX->Margin.y}, UIPosType::Fixed);
    }
    // Vertical thumb.
    {
        float r = Ratio(inner.y, extent.y);
        const float h = Units(TrackY->SizeInPx.y);
        // Keeps the thin thumb long enough to grab: a minimum of 30 on a 200 unit track raises the
        // ratio to at least 0.15. The offset below uses the raised ratio, so the thumb still stops
        // exactly at the track's end.
        if (BarMode == 1 && style.ScrollThumbMin > 0.0f && h > 0.0f)
            r = std::min(1.0f, std::max(style.ScrollThumbMin / h, r));
        float o = 0.0f;
        if (ScrollSpace.y > 0.0f)
            o = ScrollPos.y / ScrollSpace.y * h * (1.0f - r);
        if (BarMode == 1) {
            ThumbY->SetSize({style.ScrollBarWidthThin, r * 100.0f}, UISizeType::Units, UISizeType::Percent);
            // The x offset puts the thin thumb against the right edge of the wider track.
            ThumbY->SetPosAndType({style.ScrollBarWidth - style.ScrollBarWidthThin, o}, UIPosType::Fixed);
        } else {
            ThumbY->SetSize({100.0f, r * 100.0f}, UISizeType::Percent, UISizeType::Percent);
            ThumbY->SetPosAndType({ThumbY->Margin.x, ThumbY->Margin.y + o}, UIPosType::Fixed);
        }
    }
    return true;
}

bool UIScrollArea::RefreshMetrics() {
    struct Bars {
        bool x, y;
        TVector2<float> sizeX, posX, sizeY, posY;
        bool operator==(const Bars&) const = default;
    };
    auto now = [this] {
        return Bars{TrackX->IsAttached(), TrackY->IsAttached(), ThumbX->Size, ThumbX->Pos, ThumbY->Size, ThumbY->Pos};
    };
    // The snapshot has to precede UpdateMetrics, which overwrites everything compared here.
    const Bars before = now();
    UpdateMetrics();
    // A bar shown by the stage before stays for this layout: content that fits only
    // without the bar would otherwise show and hide it on every stage and never settle.
    // It then shows a whole thumb (no scroll space).
    if (before.x && ScrollX)
        TrackX->SetAttached(true);
    if (before.y && ScrollY)
        TrackY->SetAttached(true);
    // Compared after the bars are put back, so a bar that was merely kept does not ask for another
    // layout.
    return !(now() == before);
}

void UIScrollArea::SetAxis(int axis, float px, bool immediate) {
    // A position that is no number stays where it is.
    if (std::isnan(px))
        return;
    // ScrollSpace is the one from the last UpdateMetrics; before the first one it is 0 and every
    // position clamps to 0. An infinite position goes to the matching end.
    const float v = std::clamp(px, 0.0f, Axis(ScrollSpace, axis));
    if (immediate) {
        // The target moves along even when the position is unchanged, which stops a smooth
        // movement still under way.
        Axis(TargetPos, axis) = v;
        if (v != Axis(ScrollPos, axis)) {
            Host->NotifyOwner();
            Axis(ScrollPos, axis) = v;
        }
        return;
    }
    if (v != Axis(TargetPos, axis)) {
        Host->NotifyOwner();
        Axis(TargetPos, axis) = v;
    }
}

void UIScrollArea::SetScrollX(float px) { SetAxis(0, px, true); }
void UIScrollArea::SetScrollY(float px) { SetAxis(1, px, true); }
void UIScrollArea::ScrollToX(float px) { SetAxis(0, px, false); }
void UIScrollArea::ScrollToY(float px) { SetAxis(1, px, false); }

bool UIScrollArea::Animate(float dt) {
    if (ScrollPos == TargetPos)
        return false;
    // No time passed, so nothing moves, but the movement is still pending.
    if (!(dt > 0.0f))
        return true;
    // Each step covers a share of the remaining distance, but at least a constant speed. At scale
    // 1 and dt 0.02 the share is 0.3 and the least step 2.8 px: a distance of 100 moves 30, a
    // distance of 5 moves 2.8.
    const float f = std::min(dt * 15.0f, 1.0f);
    const float m = std::round(140.0f * Scale()) * dt;
    for (int a = 0; a < 2; ++a) {
        float& cur = Axis(ScrollPos, a);
        const float d = Axis(TargetPos, a) - cur;
        // The step is capped at the distance left, so it cannot overshoot. Within half a pixel the
        // target is copied exactly, which lets the equality test at the top end the movement.
        if (std::fabs(d) > 0.5f)
            cur += std::copysign(std::min(std::fabs(d), std::max(m, f * std::fabs(d))), d);
        else
            cur = Axis(TargetPos, a);
    }
    Host->NotifyOwner();
    return true;
}

void UIScrollArea::ApplyStyle() {
    const UIStyle& style = StyleOf(Host);
    ThumbY->SetTextureColor(style.ButtonBgNormal);
    ThumbX->SetTextureColor(style.ButtonBgNormal);
    TrackY->SetTextureColor(style.WindowBg);
    TrackX->SetTextureColor(style.WindowBg);
}

void UIScrollArea::OnFrameHover(UIFrame* frame) {
    if (frame == ThumbY || frame == ThumbX)
        frame->SetTextureColor(StyleOf(Host).ButtonBgHover);
}

void UIScrollArea::OnFrameHoverEnd(UIFrame* frame) {
    const UIStyle& style = StyleOf(Host);
    // TrackY counts as well, because in thin mode OnMouseMove highlights the thumb while the
    // pointer is over the track.
    if (frame == ThumbY || frame == TrackY)
        ThumbY->SetTextureColor(style.ButtonBgNormal);
    else if (frame == ThumbX)
        ThumbX->SetTextureColor(style.ButtonBgNormal);
}

void UIScrollArea::OnPressStart(UIFrame* frame, TVector2<float> p) {
    UI* ui = UiOf(Host);
    if (ui == nullptr)
        return;
    const UIStyle& style = StyleOf(Host);
    // A drag is measured from this fixed origin rather than from the previous move, so rounding
    // does not build up.
    ui->scrollDrag.startPointer = p;
    ui->scrollDrag.startPos = ScrollPos;
    const TVector2<float> inner = Content->SizeInPx;
    // In thin mode a press on the track at the thumb's height grabs the thumb, which is narrower
    // than the track.
    if (frame == ThumbY || (frame == TrackY && BarMode == 1 && WithinY(ThumbY, p.y))) {
        ui->scrollDrag.y = true;
        ThumbY->SetTextureColor(style.ButtonBgPress);
    } else if (frame == ThumbX) {
        ui->scrollDrag.x = true;
        ThumbX->SetTextureColor(style.ButtonBgPress);
    } else if (frame == TrackX) {
        // A press beside the thumb pages by one view. It counts from TargetPos, so quick presses
        // add up while the movement is still running.
        ScrollToX(p.x < ThumbX->Rect.x0 ? TargetPos.x - inner.x : TargetPos.x + inner.x);
    } else if (frame == TrackY) {
        ScrollToY(p.y < ThumbY->Rect.y0 ? TargetPos.y - inner.y : TargetPos.y + inner.y);
    }
}

void UIScrollArea::OnMouseMove(UIFrame* frame, TVector2<float> p) {
    UI* ui = UiOf(Host);
    if (ui == nullptr)
        return;
    const TVector2<float> inner = Content->SizeInPx;
    const TVector2<float> extent = Content->ContentSize;
    auto drag = [&](int a) {
        // A view of 0 moves nothing: the ratio has no meaning there.
        if (!(Axis(inner, a) > 0.0f))
            return;
        // Pointer travel is scaled by content over view: with 1200 over 300, dragging 10 px
        // scrolls 40 px.
        float v = Axis(extent, a) / Axis(inner, a) *
                      (Axis(p, a) - Axis(ui->scrollDrag.startPointer, a)) +
                  Axis(ui->scrollDrag.startPos, a);
        if (!std::isfinite(v))
            return;
        v = std::clamp(v, 0.0f, Axis(ScrollSpace, a));
        // Position and target move together, so no smooth movement follows the drag.
        Axis(TargetPos, a) = v;
        if (v != Axis(ScrollPos, a)) {
            Host->NotifyOwner();
            Axis(ScrollPos, a) = v;
        }
    };
    if (ui->scrollDrag.y)
        drag(1);
    if (ui->scrollDrag.x)
        drag(0);
    // Skipped during a vertical drag so that the thumb keeps its pressed colour.
    if (!ui->scrollDrag.y && BarMode == 1 && frame == TrackY) {
        const UIStyle& style = StyleOf(Host);
        ThumbY->SetTextureColor(WithinY(ThumbY, p.y) ? style.ButtonBgHover : style.ButtonBgNormal);
    }
}

void UIScrollArea::EndDrag() {
    UI* ui = UiOf(Host);
    if (ui != nullptr) {
        ui->scrollDrag.x = ui->scrollDrag.y = false;
    }
    const UIStyle& style = StyleOf(Host);
    ThumbY->SetTextureColor(ui != nullptr && ui->hoveredFrame == ThumbY ? style.ButtonBgHover : style.ButtonBgNormal);
}

bool UIScrollArea::OnMouseWheel(TVector2<float> delta, bool precise) {
    const float s = Scale();
    if (precise) {
        // Fractions of a pixel carry to the next delta; y first, then x.
        bool handled = false;
        for (int a = 1; a >= 0; --a) {
            const float d = Axis(delta, a);
            if (!(a == 0 ? ScrollX : ScrollY) || d == 0.0f || !std::isfinite(d))
                continue;
            // A positive delta scrolls towards the start. At position 100 and scale 1, two deltas
            // of 0.4 give 99.6, rounded to 100 with -0.4 carried, then 99.2, rounded to 99 with
            // 0.2 carried.
            const float v = Axis(ScrollPos, a) - d * s + Axis(WheelRemainder, a);
            const float r = std::round(v);
            Axis(WheelRemainder, a) = v - r;
            SetAxis(a, r, true);
            // A precise delta counts as used even at the end of the range, unlike a wheel step.
            handled = true;
        }
        return handled;
    }
    // A wheel step drops any fraction carried from precise deltas.
    WheelRemainder = {0.0f, 0.0f};
    const TVector2<float> before = TargetPos;
    if (ScrollY && delta.y != 0.0f && std::isfinite(delta.y))
        ScrollToY(TargetPos.y - std::round(delta.y * s));
    if (ScrollX && delta.x != 0.0f && std::isfinite(delta.x))
        ScrollToX(TargetPos.x - std::round(delta.x * s));
    // At the end of the range the target stays put, and the step is reported as unused.
    return !(TargetPos == before);
}

} // namespace yq::ui
