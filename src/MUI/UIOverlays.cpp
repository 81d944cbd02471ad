// The UI's overlay windows: the tooltip, popups at the pointer, the colour picker's
// start, the drag preview and thumbnail, the long-press drag, and the pointer capture.
//
// Overlays are ordinary top-level windows made on first use under reserved names. They
// carry no script, take no input, have no header and are placed against the whole
// application window; they are shown and hidden, never deleted here.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/CoreTypes.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/UI/Input.h"
#include "MUI/UIDragPreview.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace yq::ui {

namespace {

constexpr std::uint16_t kTextureAssetType = 901;
constexpr std::uint16_t kImageAssetType = 130;

// A held window pointer outlives the window's destruction, so being non-null is not enough: the
// window must also be undestroyed and still belong to this UI. Code that gets false here either
// builds the window again or leaves it alone.
bool Owned(const std::shared_ptr<Window>& w, const UI* ui) { return w && !w->IsDestroyed() && w->ui == ui; }

// Sets the traits the overlays share. Size, padding, colours and the first hidden state are left
// to the caller, since they differ from window to window.
void SetupOverlayWindow(Window& w) {
    w.SetRelativeTo(static_cast<std::uint8_t>(UIRelativeTo::Window));
    w.SetHeader(false);
    w.noInput = true;
    w.resizable = false;
}

// The radius goes to the widget and to its frame together, so the two agree, and the mode marks it
// as the widget's own value.
void SetRounding(Widget& w, float r) {
    w.rounding = r;
    w.roundingMode = UIPropertyMode::Override;
    w.frame.Rounding = r;
}

void NoSpacing(Widget& w) {
    w.frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
    w.frame.SetMarginAndMode({0, 0}, UIPropertyMode::Override);
}

// The text is replaced even when the label is being hidden, so a reused label does not carry words
// from an earlier use.
void ShowLabel(Label& label, const std::string& text, bool show) {
    label.Text().SetText(text);
    label.SetVisible(show);
}

// The thumbnail a dragged value shows: its asset's generated thumbnail, else, for one
// texture or image asset, the texture itself. Null when it has none.
std::shared_ptr<Asset> DragThumbnail(const YQAny& payload, std::size_t count) {
    std::shared_ptr<Asset> asset;
    Guid id;
    // Reading the payload can throw when its content does not match its type id; the whole lookup
    // sits in the try so a drag goes on without a picture.
    try {
        if (payload.GetTypeId() == YQNativeType<Asset>::id) {
            asset = payload.AsRef<Asset>();
        } else if (payload.GetTypeId() == YQNativeType<AssetLink>::id) {
            // The link is a local copy, so refreshing it does not alter the payload. Its id is
            // kept separately because a thumbnail can be looked up by id even when the link yields
            // no asset.
            AssetLink link = payload.As<AssetLink>();
            link.Refresh();
            asset = link.GetAssetShared();
            id = link.id;
        }
    } catch (const std::runtime_error&) {
        return nullptr; // a value that does not hold what its type says shows no picture
    }
    if (asset)
        id = asset->id;
    // The generated thumbnail comes first. The full texture is a fallback for a single item: three
    // textures dragged together without a thumbnail give null, and ShowDragPreview then shows the
    // text window.
    std::shared_ptr<Asset> image;
    if (!id.IsNil())
        image = Assets::FindThumbnailTexture(id);
    if (!image && asset && count < 2) {
        if (asset->type == kTextureAssetType)
            image = asset;
        else if (asset->type == kImageAssetType)
            image = Assets::MakeTextureForImage(asset);
    }
    return image;
}

// The pointer is hidden while the input system reports relative motion (a scrub, or a
// game's mouse look): no tooltip shows or moves then, and a shown one stays put.
bool PointerHidden(bool scrubbing) { return scrubbing || Input::Get().GetRelativeMouseMode(); }

} // namespace

// ---- tooltip ------------------------------------------------------------------------------

void UI::SetTooltipOwner(const std::shared_ptr<Widget>& w, double now) {
    // Clearing the owner stops later StepTooltip calls from showing a tip for it, but does not
    // hide one already up; CloseTooltip does both.
    if (!w || w->IsDestroyed()) {
        tooltipOwner_.reset();
        return;
    }
    tooltipOwner_ = w;
    tooltipHoverStart_ = now;
}

// Shows the tip for the current owner once its start time has come, and keeps a visible one next
// to the mouse. The owner is a weak reference, so a widget that has gone away simply shows
// nothing.
void UI::StepTooltip() {
    if (PointerHidden(scrubbing_))
        return;
    const std::shared_ptr<Widget> owner = tooltipOwner_.lock();
    if (owner && !owner->IsDestroyed() && !drag_.active) {
        // The start time may lie ahead of the clock, which delays the tip: with a start of 10.5
        // and a clock at 10.0, dt is -0.5 and nothing shows until the clock reaches 10.5.
        const double dt = Now() - tooltipHoverStart_;
        bool show = dt >= 0.0;
        // A touch shows the tip only while the finger still holds the owner.
        if (show && touchMode_)
            show = pressedWidget_ == owner && (buttons_ & 1u) != 0 && !dragScroll_.started && dt >= kTouchTooltipSeconds;
        // This runs again on later steps while the condition holds, so a tooltip text or title
        // changed during the hover is picked up.
        if (show)
            ShowTooltip(owner->tooltip, owner->tooltipTitle);
    }
    // A shown tip stays by the mouse pointer (a finger's is placed after the layout).
    if (!touchMode_ && Owned(overlays_.tooltip, this) && overlays_.tooltip->IsVisible())
        overlays_.tooltip->frame.SetPos({mouse_.x + 16.0f, mouse_.y + 16.0f});
}

namespace {

// Puts a top-level overlay window at `pos` (whole pixels) and places its frame tree from
// there, after the layout sized it.
void MoveOverlayTo(UI& ui, Window& w, TVector2<float> pos) {
    // The requested and the laid-out position are both set, so the placement below and a later
    // layout start from the same point.
    w.frame.SetPos(pos);
    w.frame.PosPx = pos;
    ui.PlaceFrame(w.frame, {0.0f, 0.0f});
}

// A laid-out extent or a pointer coordinate that is no number counts as 0.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

} // namespace

// Centres the tip above the finger. It needs the size from a finished layout, and it does not test
// touchMode_, so the caller has to decide that the tip belongs to a touch.
void UI::PlaceTouchTooltip() {
    const std::shared_ptr<Window>& w = overlays_.tooltip;
    if (PointerHidden(scrubbing_) || !Owned(w, this) || !w->IsVisible())
        return;
    const float width = Finite(w->frame.SizePx.x), height = Finite(w->frame.SizePx.y);
    // On a 1000 pixel wide screen a 200 pixel tip for a finger at 50 would start at -50 and is
    // held at 0; for a finger at 980 it is held at 800. The inner max keeps the upper bound from
    // dropping below the lower one, which std::clamp does not allow, so a tip wider than the
    // screen starts at 0.
    const float x = std::clamp(Finite(touchPos_.x) - width * 0.5f, 0.0f, std::max(screen_[0] - width, 0.0f));
    // The tip's bottom edge sits 24 units above the finger. Near the top of the screen the result
    // is held at 0, so the tip may then cover the finger.
    const float y = std::max(Finite(touchPos_.y) - height - ToPixels(24.0f), 0.0f);
    MoveOverlayTo(*this, *w, {std::round(x), std::round(y)});
    w->MarkDirty();
}

// ---- scrub cursor and slider bubble ------------------------------------------------------------

void UI::UpdateScrubCursor() {
    OverlayWindows& o = overlays_;
    if (!scrubbing_) {
        if (Owned(o.scrubCursor, this) && o.scrubCursor->IsVisible())
            o.scrubCursor->SetVisible(false);
        return;
    }
    if (!Owned(o.scrubCursor, this)) {
        std::shared_ptr<Window> w = CreateWindow(OverlayWindows::kScrubCursorName);
        // Without a window the scrub goes on with no cursor, and the next call tries again because
        // the slot is still empty.
        if (!w)
            return;
        SetupOverlayWindow(*w);
        w->frame.SetPadding({0.0f, 0.0f});
        w->SetEnableShadow(false);
        // Colours set each frame apply at once (no fade towards them).
        w->frame.GlyphColorSet = false;
        w->frame.ColorFade = false;
        w->frame.SetTexture("cursor_ew", UITextureScaleMode::Stretch, Colori{255, 255, 255, 255});
        w->frame.SetSizeTypes(UISizeType::Units, UISizeType::Units);
        w->SetVisible(false);
        o.scrubCursor = std::move(w);
    }
    Window& w = *o.scrubCursor;
    // Units that come to about 24 x 10 pixels whatever the scale.
    w.frame.SetSizeValue({FromPixels(24.0f), FromPixels(10.0f)});
    w.SetStayOnTop(true);
    // Raising happens on the change from hidden to visible, not on every call during the scrub.
    if (!w.IsVisible()) {
        w.SetVisible(true);
        w.popupOwner.reset();
        BringToFront(o.scrubCursor);
    }
}

// The scrub position may run past the screen edges, so it is wrapped to come back in on the
// opposite side. GetScrubCursorPlace changes no state; PlaceScrubCursor centres the window on its
// result.
TVector2<float> UI::GetScrubCursorPlace() const {
    auto wrap = [](float v, float extent) {
        v = Finite(v);
        // fmod keeps the sign of its first argument, hence the added extent and second fmod. With
        // an extent of 1000, 1010 becomes 10, and -30 stays -30, then becomes 970. A zero extent
        // would make fmod return NaN, so the value is passed through.
        return extent > 0.0f ? std::fmod(std::fmod(v, extent) + extent, extent) : v;
    };
    return {wrap(scrubPos_.x, screen_[0]), wrap(scrubPos_.y, screen_[1])};
}

void UI::PlaceScrubCursor() {
    const std::shared_ptr<Window>& w = overlays_.scrubCursor;
    if (!Owned(w, this) || !w->IsVisible())
        return;
    const TVector2<float> place = GetScrubCursorPlace();
    const float x = place.x - Finite(w->frame.SizePx.x) * 0.5f;
    const float y = place.y - Finite(w->frame.SizePx.y) * 0.5f;
    MoveOverlayTo(*this, *w, {std::round(x), std::round(y)});
    w->MarkDirty();
}

namespace {

// The bubble's colour at an eased fade: the style's border colour with the fade as alpha.
Colori BubbleColor(const UIStyle& style, float eased) {
    Colori c = style.InputBorder;
    // The clamp comes before the conversion because a float outside the byte's range must not be
    // cast to it.
    c.a = static_cast<std::uint8_t>(std::clamp(eased, 0.0f, 1.0f) * 255.0f);
    return c;
}

// Quadratic ease for a fade from 0 to 1: fast at first, slow at the end. A fade of 0.5 gives 0.75,
// while 0 and 1 map to themselves.
float EaseOut(float fade) { return 1.0f - (1.0f - fade) * (1.0f - fade); }

} // namespace

// Picks the slider that deserves a bubble, moves the fade towards shown or hidden by the time
// passed, then applies the fade to the window. PlaceSliderBubble positions it afterwards from the
// anchor stored here.
void UI::UpdateSliderBubble() {
    OverlayWindows& o = overlays_;
    // The pressed slider, else the hovered one; a disabled one counts as none.
    std::shared_ptr<Widget> candidate;
    bool pressed = false;
    if (pressedWidget_ && !pressedWidget_->IsDestroyed() && pressedWidget_->Is<Slider>()) {
        candidate = pressedWidget_;
        pressed = true;
    } else if (std::shared_ptr<Widget> h = GetHoveredWidget(); h && !h->IsDestroyed() && h->Is<Slider>()) {
        candidate = std::move(h);
    }
    // This test follows the choice, so a disabled slider that is pressed does not hand the bubble
    // to a hovered one.
    if (candidate && !candidate->IsEnabledInTree()) {
        candidate.reset();
        pressed = false;
    }
    std::string text;
    TVector2<float> anchor{0.0f, 0.0f};
    const auto* slider = candidate ? static_cast<const Slider*>(candidate.get()) : nullptr;
    // GetBubbleText fills text and anchor as well as answering, so both hold usable values when
    // wanted is true. A pressed slider keeps its bubble even when the pointer has left the thumb.
    const bool wanted = slider != nullptr && slider->GetBubbleText(text, anchor) &&
                        (pressed || slider->IsPointerOverThumb(mouse_));
    bool restarted = false;
    std::shared_ptr<Widget> current = o.bubbleSlider.lock();
    if (current && current->IsDestroyed()) {
        current.reset();
        o.bubbleSlider.reset();
    }
    // Going straight from one slider to another starts the fade at 0, and restarted holds back
    // this call's step. The old slider is remembered until the fade has run out, so returning to
    // it halfway carries on from the current fade instead of starting over.
    if (wanted && candidate != current) {
        if (current) {
            o.bubbleFade = 0.0f;
            restarted = true;
        }
        o.bubbleSlider = candidate;
    } else if (!wanted && o.bubbleFade <= 0.0f) {
        o.bubbleSlider.reset();
    }
    const double t = Now();
    // The first call has no earlier time and so moves nothing. Later the fade changes by 13 per
    // second: a 0.02 second frame adds 0.26, so about four frames complete it. The time is capped
    // at 0.05 seconds, so one long stall moves it by at most 0.65.
    const double dt = o.bubbleLastTime > 0.0 ? t - o.bubbleLastTime : 0.0;
    o.bubbleLastTime = t;
    // A clock that went back (or is no number) moves nothing.
    const float step = dt > 0.0 ? static_cast<float>(std::min(dt, 0.05)) * 13.0f : 0.0f;
    if (wanted) {
        if (!Owned(o.sliderBubble, this)) {
            std::shared_ptr<Window> w = CreateWindow(OverlayWindows::kSliderBubbleName);
            if (!w)
                return;
            SetupOverlayWindow(*w);
            w->frame.SetSize({100.0f, 100.0f}, UISizeType::ByContent, UISizeType::ByContent);
            w->frame.SetPadding({7.0f, 3.0f});
            w->SetEnableShadow(false);
            w->frame.GlyphColorSet = false;
            w->frame.ColorFade = false;
            std::shared_ptr<Label> label = w->AddChild<Label>();
            label->frame.SetSize({100.0f, 100.0f}, UISizeType::ByContent, UISizeType::ByContent);
            label->frame.SetEndLine(true);
            w->SetVisible(false);
            // The window is stored last, after its label, because owning the window is what later
            // code takes as proof that the label exists.
            o.sliderBubbleLabel = std::move(label);
            o.sliderBubble = std::move(w);
        }
        // Text and anchor are refreshed only while the bubble is wanted, so a bubble fading out
        // keeps its last value and place.
        o.sliderBubbleLabel->SetText(text);
        o.bubbleAnchor = anchor;
        if (!restarted)
            o.bubbleFade += step;
        o.bubbleFade = std::min(o.bubbleFade, 1.0f);
    } else {
        o.bubbleFade = std::max(o.bubbleFade - step, 0.0f);
    }
    // Nothing to fade out if no slider has yet needed a bubble.
    if (!Owned(o.sliderBubble, this))
        return;
    Window& w = *o.sliderBubble;
    if (o.bubbleFade > 0.001f) {
        const float e = EaseOut(o.bubbleFade);
        // The text grows with the fade, from 0.495 at an eased value of 0 to 0.9 at 1.
        o.sliderBubbleLabel->SetFontSize((e * 0.45f + 0.55f) * 0.9f);
        w.frame.SetTextureColor(BubbleColor(style_, e));
        o.sliderBubbleLabel->SetTextColor(Colori{255, 255, 255, static_cast<std::uint8_t>(e * 255.0f)});
        w.SetStayOnTop(true);
        if (!w.IsVisible()) {
            w.SetVisible(true);
            w.popupOwner.reset();
            BringToFront(o.sliderBubble);
        }
        w.MarkDirty();
    } else if (w.IsVisible()) {
        w.SetVisible(false);
    }
}

// Runs after the layout, since the bubble is sized by its text and font size. It is centred on the
// anchor with its bottom edge 20 units above it.
void UI::PlaceSliderBubble() {
    OverlayWindows& o = overlays_;
    if (!Owned(o.sliderBubble, this) || !o.sliderBubble->IsVisible())
        return;
    Window& w = *o.sliderBubble;
    const float width = Finite(w.frame.SizePx.x), height = Finite(w.frame.SizePx.y);
    // The arrow follows the laid-out height: a bubble 24 pixels high gets a 6 pixel arrow. It
    // takes the same eased colour as the bubble's background, so both fade together.
    w.draw.arrowHeight = height * 0.25f;
    w.draw.arrowColor = BubbleColor(style_, EaseOut(o.bubbleFade));
    const float x = Finite(o.bubbleAnchor.x) - width * 0.5f;
    const float y = Finite(o.bubbleAnchor.y) - height - ToPixels(20.0f);
    MoveOverlayTo(*this, w, {std::round(x), std::round(y)});
}

// Fills and raises the tip window, building it on first use. It does not touch the owner or the
// hover time, so StepTooltip can call it repeatedly.
void UI::ShowTooltip(const std::string& text, const std::string& title) {
    OverlayWindows& o = overlays_;
    if (!Owned(o.tooltip, this)) {
        std::shared_ptr<Window> w = CreateWindow(OverlayWindows::kTooltipName);
        if (!w)
            return;
        SetupOverlayWindow(*w);
        const UIStyle& style = GetStyle();
        w->frame.SetSize({100, 100}, UISizeType::ByContent, UISizeType::ByContent);
        w->frame.SetPaddingAndMode({8, 5}, UIPropertyMode::Override);
        w->frame.SetTextureColor(style.WindowBg);
        // The title label is added first so that it comes before the text; each label ends its
        // line, which stacks the two.
        for (std::shared_ptr<Label>* slot : {&o.tooltipTitle, &o.tooltipText}) {
            std::shared_ptr<Label> label = w->AddChild<Label>();
            label->Text().SetWrap(true);
            label->Text().SetWrapWidth(style.TooltipMaxWidth);
            label->frame.SetEndLine(true);
            *slot = std::move(label);
        }
        o.tooltipTitle->SetFontBold(true);
        o.tooltipTitle->SetFontSize(1.2f);
        w->SetVisible(false);
        o.tooltip = std::move(w);
    }
    // An empty title or text hides its label. The text is white when it stands alone and grey
    // under a title.
    ShowLabel(*o.tooltipTitle, title, !title.empty());
    ShowLabel(*o.tooltipText, text, !text.empty());
    o.tooltipText->SetTextColor(title.empty() ? Colori{255, 255, 255, 255} : Colori{170, 170, 170, 255});
    o.tooltip->SetStayOnTop(true);
    // A touch tip is left where it is, because its place depends on a size known after the layout;
    // PlaceTouchTooltip then sets it.
    if (!touchMode_)
        o.tooltip->frame.SetPos({mouse_.x + 16.0f, mouse_.y + 16.0f});
    o.tooltip->SetVisible(true);
    o.tooltip->popupOwner.reset();
    BringToFront(o.tooltip);
}

// Forgetting the owner matters as much as hiding the window: with the owner still set, the next
// StepTooltip could show the tip again.
void UI::CloseTooltip() {
    if (Owned(overlays_.tooltip, this))
        overlays_.tooltip->SetVisible(false);
    tooltipOwner_.reset();
    tooltipHoverStart_ = 0.0;
}

// ---- popups and the colour picker ------------------------------------------------------------

void UI::PopupWindowAtMouse(const std::shared_ptr<Window>& window, const std::shared_ptr<Widget>& from) {
    // Only a `from` that is itself a window becomes the owner. For another kind of widget, or
    // null, the popup is opened with a null owner.
    std::shared_ptr<Window> owner;
    if (from && from->Is<Window>())
        owner = std::static_pointer_cast<Window>(from);
    PopupWindow(window, owner, mouse_);
}

void UI::StartColorPick(const std::shared_ptr<Widget>& w) {
    if (!w || w->IsDestroyed())
        return;
    // The target is recorded before the picker is looked up, so it is set even when no picker
    // window exists.
    SetColorPickTarget(w);
    const std::shared_ptr<Window> picker = FindWindow(Colorbox::kPickerWindow);
    if (!picker)
        return;
    const Window* home = w->FindWindow();
    // The picker takes the stay-on-top state of the window holding the widget, so picking from a
    // window kept on top does not open the picker in a lower layer. A widget outside a window
    // counts as not on top.
    picker->SetStayOnTop(home != nullptr && home->stayOnTop);
    ShowWindow(picker, true, true);
    // The picker is already on screen at this point; without its Lua object or a Lua state just
    // the script call is skipped.
    if (picker->obj.IsNil() || luaState_ == nullptr || luaState_->L() == nullptr)
        return;
    lua_State* L = luaState_->L();
    // Each value is pushed and then popped into a reference, so the Lua stack ends at the height
    // it had before.
    lua::EnsureStack(L, 2);
    Widget::GetSelfIntoLuaObj(w, L);
    lua::LuaRef widgetRef = lua::LuaRef::Pop(L);
    lua_pushstring(L, "value");
    lua::LuaRef field = lua::LuaRef::Pop(L);
    // The picker's errors are its own: the safe call logs and swallows them.
    picker->CallLuaFunction(Colorbox::kStartPick, {widgetRef, field});
}

// ---- drag preview ---------------------------------------------------------------------------

std::shared_ptr<Label> UI::AddDragTextLabel(Widget& container) {
    std::shared_ptr<Label> label = container.AddChild<Label>();
    if (!label)
        return nullptr;
    label->frame.SetEndLine(true);
    label->SetFontSize(1.0f);
    NoSpacing(*label);
    return label;
}

// Builds whichever of the two drag windows is absent. They are checked one by one, so losing one
// does not rebuild the other.
void UI::EnsureDragWindows() {
    OverlayWindows& o = overlays_;
    const UIStyle& style = GetStyle();
    if (!Owned(o.dragTooltip, this)) {
        std::shared_ptr<Window> w = CreateWindow(OverlayWindows::kDragTooltipName);
        if (!w)
            return;
        SetupOverlayWindow(*w);
        w->frame.SetSize({100, 100}, UISizeType::ByContent, UISizeType::ByContent);
        w->frame.SetPaddingAndMode({9.3f, 9.3f}, UIPropertyMode::Override);
        SetRounding(*w, 18.6f);
        w->frame.SetTextureColor(style.WindowBg);
        w->frame.PosAbsolute = true;

        // Children are added in the order they are laid out: icon, gap, text column, gap.
        o.dragIconPanel = w->AddChild<Panel>();
        Panel& icon = *o.dragIconPanel;
        icon.frame.SetSize({68, 68}, UISizeType::Units, UISizeType::Units);
        icon.SetBgFrame(true);
        icon.frame.SetTextureColor(style.PanelBg);
        SetRounding(icon, 9.3f);
        NoSpacing(icon);
        icon.frame.AlignItems = UIAlign::Center;
        icon.frame.AlignSelf = UIAlign::Center;
        o.dragIconButton = icon.AddChild<Button>();
        Button& b = *o.dragIconButton;
        b.frame.SetSize({68, 68}, UISizeType::Units, UISizeType::Units);
        b.SetIcon("file");
        b.SetButtonType(static_cast<std::uint8_t>(UIButtonType::Silent));
        b.SetIconSize(37);
        NoSpacing(b);
        b.SetTextColor(style.TextLabel);

        // Gaps are made of empty fixed-width panels, because the neighbouring panels have their
        // own padding and margin set to zero.
        auto spacer = [&](float width) {
            std::shared_ptr<Panel> p = w->AddChild<Panel>();
            p->frame.SetSize({width, 1}, UISizeType::Units, UISizeType::Units);
            p->SetBgFrame(false);
            NoSpacing(*p);
        };
        spacer(18.6f);
        o.dragTextColumn = w->AddChild<Panel>();
        Panel& column = *o.dragTextColumn;
        column.frame.SetSize({100, 100}, UISizeType::ByContent, UISizeType::ByContent);
        column.SetBgFrame(false);
        NoSpacing(column);
        column.frame.AlignSelf = UIAlign::Center;
        o.dragName = AddDragTextLabel(column);
        o.dragName->SetFontBold(true);
        o.dragKind = AddDragTextLabel(column);
        o.dragKind->SetFontSize(0.85f);
        o.dragKind->SetTextColor(style.TextLabel);
        // All the detail rows are made up front; ShowDragPreview later fills and shows as many as
        // it needs.
        for (std::shared_ptr<Label>& line : o.dragLines)
            line = AddDragTextLabel(column);
        spacer(15.5f);
        w->SetVisible(false);
        // Stored last, once the parts are in place, since ShowDragPreview reaches for them as soon
        // as this window counts as owned.
        o.dragTooltip = std::move(w);
    }
    if (!Owned(o.dragThumb, this)) {
        std::shared_ptr<Window> w = CreateWindow(OverlayWindows::kDragThumbName);
        if (!w)
            return;
        SetupOverlayWindow(*w);
        w->frame.SetSize({180, 180}, UISizeType::Units, UISizeType::Units);
        w->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        // The background and border are fully transparent so that just the image child is seen.
        w->frame.SetTextureColor(Colori{0, 0, 0, 0});
        w->frame.SetBorderColor(Colori{0, 0, 0, 0});
        w->enableShadow = false;
        w->frame.PosAbsolute = true;
        o.dragThumbImage = w->AddChild<Panel>();
        Panel& image = *o.dragThumbImage;
        image.SetBgFrame(false);
        image.frame.SetSize({100, 100}, UISizeType::Percent, UISizeType::Percent);
        image.SetTextureColor(Colorf{1.0f, 1.0f, 1.0f, 0.9f});
        SetRounding(image, 26.0f);
        w->SetVisible(false);
        o.dragThumb = std::move(w);
    }
}

// Fills the preview from the current drag and shows one of two windows: the picture when the
// payload has one, else the icon with text. The other is hidden, so a preview left from an earlier
// drag does not stay up.
void UI::ShowDragPreview() {
    EnsureDragWindows();
    OverlayWindows& o = overlays_;
    if (!Owned(o.dragTooltip, this) || !Owned(o.dragThumb, this))
        return;
    o.dragTooltip->SetStayOnTop(true);
    o.dragThumb->SetStayOnTop(true);
    const DragPreviewText text = BuildDragPreview(drag_);
    o.dragIconPanel->SetVisible(text.showIcon);
    ShowLabel(*o.dragKind, text.kind, true);
    ShowLabel(*o.dragName, text.name, !text.name.empty());
    // Rows past the text are emptied and hidden: with three lines, rows 0 to 2 show and the rest
    // go. Lines beyond the number of rows are dropped.
    for (std::size_t i = 0; i < o.dragLines.size(); ++i) {
        const bool shown = i < text.lines.size();
        ShowLabel(*o.dragLines[i], shown ? text.lines[i] : std::string(), shown);
    }
    auto show = [this](const std::shared_ptr<Window>& w) {
        w->SetVisible(true);
        w->popupOwner.reset();
        BringToFront(w);
    };
    if (std::shared_ptr<Asset> image = DragThumbnail(drag_.payload, drag_.items.size())) {
        o.dragThumbImage->SetTextureAsset(image, UITextureScaleMode::Fit);
        show(o.dragThumb);
        o.dragTooltip->SetVisible(false);
    } else {
        show(o.dragTooltip);
        o.dragThumb->SetVisible(false);
    }
    // Placing comes after the visibility changes, because PlaceDragWindows skips hidden windows.
    PlaceDragWindows(mouse_);
}

// Hides without building: windows that were not made yet are left unmade.
void UI::HideDragPreview() {
    if (Owned(overlays_.dragTooltip, this))
        overlays_.dragTooltip->SetVisible(false);
    if (Owned(overlays_.dragThumb, this))
        overlays_.dragThumb->SetVisible(false);
}

// Centres the visible drag window on the given point, using the size from its latest layout. A
// window sized by its content needs another call once a new layout has changed that size.
void UI::PlaceDragWindows(TVector2<float> p) {
    for (const std::shared_ptr<Window>* w : {&overlays_.dragThumb, &overlays_.dragTooltip}) {
        if (!Owned(*w, this) || !(*w)->IsVisible())
            continue;
        const TVector2<float> size = (*w)->frame.SizePx;
        (*w)->frame.SetPos({p.x - size.x * 0.5f, p.y - size.y * 0.5f});
    }
}

} // namespace yq::ui
