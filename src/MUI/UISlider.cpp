/*
 * Draws a value as a thumb on a track, or as a thumb moving in two directions when there are two
 * scalars, and turns pointer positions and Lua values back into that value. The value is held in
 * range units; UpdateLayout derives the positions and sizes of the child frames from it, from the
 * range and from the frame's laid-out size. Pointer input and Lua input both store a value and
 * then call UpdateLayout, but the pointer path also reports the change. Colours take a separate
 * route through ApplyColors, which the hover state, the colour setters and the style share. Saving
 * and loading handle the settings, and ApplyLook carries them over to the frames.
 */
#include "MUI/UISlider.h"

#include "Core/Globals/UIVocabulary.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Math/TVector2.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UIValueLua.h"

#include <fmt/format.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace yq::ui {

using namespace fields;

namespace {

constexpr Colori kWhite{255, 255, 255, 255};
constexpr std::uint8_t kTransparent = 2;

// 18 % of the way to white, alpha too.
Colori Brighten(Colori c) {
    // Adds 18 % of the distance left to 255: 0 becomes 46, 100 becomes 128 and 255 stays. The
    // result cannot pass 255, so the narrowing cast loses nothing.
    auto up = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround((255 - v) * 0.18 + v)); };
    return {up(c.r), up(c.g), up(c.b), up(c.a)};
}

// Where `p` stands between `from` and `to`, clamped to [0, 1]; a span that is empty,
// reversed or not finite (the frame exactly one thumb long) gives the start.
float Unit(float p, float from, float to) {
    const float span = to - from;
    if (!(span > 0.0f) || !std::isfinite(span))
        return 0.0f;
    const float n = (p - from) / span;
    // The negated test also catches a NaN position, which would fail a plain "n <= 0" and travel
    // on into the value.
    if (!(n > 0.0f))
        return 0.0f;
    return n >= 1.0f ? 1.0f : n;
}

// The four channels are written even when the colour is unset, so the entry has the same length
// either way and LoadColor can read it without a branch.
void SaveColor(XFile& out, const OptionalColor& c) {
    out.Save(static_cast<std::uint8_t>(c.set));
    out.Save(c.color.r);
    out.Save(c.color.g);
    out.Save(c.color.b);
    out.Save(c.color.a);
}

void LoadColor(XFile& in, OptionalColor& c) {
    c.set = in.Load<std::uint8_t>() != 0;
    in.Load(c.color.r);
    in.Load(c.color.g);
    in.Load(c.color.b);
    in.Load(c.color.a);
}

// In the keyed form the presence of the key is the "set" flag: an unset colour writes nothing, and
// a missing key on reading clears both the flag and the earlier colour.
void SerOptionalColor(XNode& node, const char* key, OptionalColor& c) {
    if (node.readMode) {
        XNode* at = node.FindChild(key);
        c.set = at != nullptr;
        c.color = Colori{0, 0, 0, 0};
        if (at != nullptr)
            XSer(*at, c.color);
        return;
    }
    if (c.set)
        XSer(*node.AddChild(key), c.color);
}

} // namespace

Slider::Slider(UI* ui, Widget* parent) : Widget(ui, parent) {
    frame.LaidOutHook = true;
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetSize({200, 20}, UISizeType::Units, UISizeType::Units);
    frame.SetTexture("solid", UITextureScaleMode::FrameStretch, Colori{0, 0, 0, 0});
    frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
    // UpdateLayout works out the positions of the parts itself, so they sit at fixed positions
    // with margin and padding overridden to zero; spacing from elsewhere would shift the thumb
    // away from the place the pointer calculation assumes.
    auto plain = [](UIFrame* f, TVector2<float> size, UISizeType x, UISizeType y) {
        f->SetSize(size, x, y);
        f->SetPosAndType({0, 0}, UIPosType::Fixed);
        f->SetMarginAndMode({0, 0}, UIPropertyMode::Override);
        f->SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
    };
    trackFrame_ = frame.AddChildFrame();
    trackFrame_->SetTexture("solid", UITextureScaleMode::FrameStretch, style.ButtonBgNormal);
    plain(trackFrame_, {100, trackHeight}, UISizeType::Percent, UISizeType::Units);
    // The fill is a child of the track, not of the slider: it takes its height from the track as a
    // percentage, and detaching the track takes the fill away too.
    fillFrame_ = trackFrame_->AddChildFrame();
    fillFrame_->SetTexture("solid", UITextureScaleMode::FrameStretch, style.ButtonBgSuggest);
    plain(fillFrame_, {0, 100}, UISizeType::Units, UISizeType::Percent);
    // With one scalar the holder is a column as high as the slider and the thumb is centred inside
    // it. The bubble and the pointer test read the holder's rectangle, not the thumb's.
    thumbHolderFrame_ = frame.AddChildFrame();
    plain(thumbHolderFrame_, {thumbSize, 100}, UISizeType::Units, UISizeType::Percent);
    thumbFrame_ = thumbHolderFrame_->AddChildFrame();
    thumbFrame_->SetTexture("solid", UITextureScaleMode::FrameStretch, style.WindowBg);
    thumbFrame_->Rounding = 1000.0f;
    plain(thumbFrame_, {thumbSize, thumbSize}, UISizeType::Units, UISizeType::Units);
    thumbFrame_->SetBorderColor(kWhite);
    // 13 % of the thumb size, so a thumb of 20 gets a ring of 2.6. UpdateLayout replaces it with
    // RingWidth() once the slider has a size.
    SetRing(thumbSize * 0.13f);
}

bool Slider::IsPressedHere() const {
    UI* ui = frame.GetUI();
    return ui != nullptr && ui->GetPressedWidget().get() == this;
}

// UpdateLayout calls this on every layout pass, so the equality test keeps an unchanged ring from
// notifying the owner each time.
void Slider::SetRing(float width) {
    if (thumbFrame_->BorderWidth == width)
        return;
    thumbFrame_->BorderWidth = width;
    thumbFrame_->NotifyOwner();
}

// ---- value model ------------------------------------------------------------------------

float Slider::TravelOffset(float v, float length) const {
    const float span = range.b - range.a;
    // An empty range has no travel: the thumb stays at the start.
    if (span == 0.0f || !std::isfinite(span))
        return 0.0f;
    const float d = (v - range.a) / span * length;
    // Covers a NaN or infinite `v` or `length`, so no such number reaches a frame position.
    return std::isfinite(d) ? d : 0.0f;
}

// The ends are put in order first, so a reversed range clamps the same way: in 10 to 0, 12 gives
// 10. NaN gives the lower end. The input is a double so that a large Lua number is compared before
// it is narrowed to float.
float Slider::ClampToRange(double v) const {
    const double lo = std::min(range.a, range.b);
    const double hi = std::max(range.a, range.b);
    if (std::isnan(v) || v < lo)
        return static_cast<float>(lo);
    return static_cast<float>(v > hi ? hi : v);
}

// Sets the geometry of the parts from the current value and leaves the value itself alone, so it
// can be repeated freely. Sizes come from the layout in pixels and are converted to UI units
// first, the unit of thumbSize and trackHeight.
void Slider::UpdateLayout() {
    const float w = FromPixels(frame.SizeInPx.x);
    const float h = FromPixels(frame.SizeInPx.y);
    if (scalars == 1) {
        // Before the first layout the frame has no usable height; the parts then keep their sizes
        // until OnFrameLaidOut calls again. The negated comparison also stops on NaN.
        if (!(h >= 1.0f))
            return;
        const float t = std::min(thumbSize, h);
        // The diameter actually drawn, which SetValueFromPointer needs later to find the thumb's
        // centre.
        thumbDiameter = t;
        thumbHolderFrame_->SetSize({t, 100}, UISizeType::Units, UISizeType::Percent);
        // The thumb's own width is taken off the travel, so that it stays inside the frame at both
        // ends. In a slider 200 wide with a thumb of 20 and range 0 to 1, the value 0.5 gives 0.5
        // * 180 = 90.
        const float d = TravelOffset(value.x, w - t);
        thumbHolderFrame_->SetPosAndType({std::round(d), 0}, UIPosType::Fixed);
        thumbFrame_->SetSize({t, t}, UISizeType::Units, UISizeType::Units);
        SetRing(RingWidth());
        thumbFrame_->SetPosAndType({0, std::round((h - t) * 0.5f)}, UIPosType::Fixed);
        const float th = std::min(trackHeight, h);
        trackFrame_->SetSize({100, th}, UISizeType::Percent, UISizeType::Units);
        trackFrame_->SetPosAndType({0, std::round((h - th) * 0.5f)}, UIPosType::Fixed);
        // The fill ends under the thumb's centre: half a thumb plus the offset, so 10 + 90 = 100
        // in the example above. It uses the unrounded offset, while the holder's position is
        // rounded to whole units.
        fillFrame_->SetSize({t * 0.5f + d, 100}, UISizeType::Units, UISizeType::Percent);
        return;
    }
    trackFrame_->SetAttached(false);
    const float t = thumbSize;
    thumbDiameter = t;
    thumbFrame_->SetSize({t, t}, UISizeType::Units, UISizeType::Units);
    SetRing(RingWidth());
    thumbHolderFrame_->SetSize({t, t}, UISizeType::Units, UISizeType::Units);
    thumbFrame_->SetPosAndType({0, 0}, UIPosType::Fixed);
    // Both axes share the one range. The vertical offset is counted from the top, so range.a is
    // the upper edge and range.b the lower one.
    thumbHolderFrame_->SetPosAndType({std::round(TravelOffset(value.x, w - t)), std::round(TravelOffset(value.y, h - t))},
                                     UIPosType::Fixed);
}

bool Slider::OnFrameLaidOut(UIFrame& f) {
    // The work depends on the slider's own size alone, so the layout of other frames, such as its
    // parts, is ignored.
    if (&f != &frame)
        return false;
    // A value set before the first layout (or a size that changed) is shown from the size
    // the layout just gave.
    struct Parts {
        TVector2<float> pos[4], size[4];
        bool operator==(const Parts&) const = default;
    };
    const auto parts = [this] {
        Parts p;
        const UIFrame* frames[4] = {trackFrame_, fillFrame_, thumbHolderFrame_, thumbFrame_};
        for (int i = 0; i < 4; ++i) {
            p.pos[i] = frames[i]->Pos;
            p.size[i] = frames[i]->Size;
        }
        return p;
    };
    const Parts before = parts();
    UpdateLayout();
    // True when UpdateLayout moved or resized one of the four parts. A second call with the same
    // slider size and value computes the same numbers and gives false, so repeated passes settle.
    return !(parts() == before);
}

// The inverse of UpdateLayout. The pointer marks the thumb's centre, so the usable span is inset
// by half a thumb at both ends. For a rectangle from 0 to 200, a thumb of 20 pixels and range 0 to
// 100, a pointer at 55 gives (55 - 10) / 180 = 0.25 and the value 25; at one pixel per unit
// UpdateLayout then puts the thumb at 45, with its centre back at 55.
void Slider::SetValueFromPointer(TVector2<float> p) {
    // The pointer and Rect are compared in pixels while the diameter is in UI units, hence the
    // conversion.
    const TVector2<float> half = ToPixels(TVector2<float>{thumbDiameter * 0.5f, thumbDiameter * 0.5f});
    const UIRect& r = frame.Rect;
    const float nx = Unit(p.x, r.x0 + half.x, r.x1 - half.x);
    const float ny = Unit(p.y, r.y0 + half.y, r.y1 - half.y);
    const float span = range.b - range.a;
    // The signed span makes a reversed range work: 10 to 0 at a quarter of the way gives 7.5. Unit
    // has already limited the fraction to 0 to 1, so no further clamp follows.
    value.x = span * nx + range.a;
    value.y = span * ny + range.a;
    UpdateLayout();
    // Called last, so that a listener finds the new value and the parts already in agreement.
    NotifyValueChange();
}

// ---- look ------------------------------------------------------------------------------------

Colori Slider::TrackColor() const { return trackColor.Or(GetUIStyle(frame.GetUI()).ButtonBgNormal); }
Colori Slider::FillColor() const { return fillColor.Or(GetUIStyle(frame.GetUI()).ButtonBgSuggest); }
Colori Slider::ThumbColor() const { return thumbColor.Or(GetUIStyle(frame.GetUI()).WindowBg); }
Colori Slider::ThumbBorderColor() const { return thumbBorderColor.Or(kWhite); }
Colori Slider::HoverColor() const { return hoverColor.Or(GetUIStyle(frame.GetUI()).ButtonBgHover); }

void Slider::ApplyColors(bool hovered) {
    // Decided anew at each call, because both the scalar count and the slider type may have
    // changed since the last one. With two scalars, or with the transparent type, neither track
    // nor fill is drawn.
    trackFrame_->SetAttached(scalars == 1 && sliderType != kTransparent);
    Colori ring = ThumbBorderColor();
    Colori fill = FillColor();
    if (hovered) {
        const Colori styleHover = GetUIStyle(frame.GetUI()).ButtonBgHover;
        // The first match wins: an explicit hover colour, then the slider's own colour brightened,
        // then the theme's. A custom fill of (100, 0, 0, 255) without a hover colour turns into
        // (128, 46, 46, 255). Ring and fill choose separately, so one can brighten while the other
        // takes the theme's.
        ring = hoverColor.set ? hoverColor.color : thumbBorderColor.set ? Brighten(thumbBorderColor.color) : styleHover;
        fill = hoverColor.set ? hoverColor.color : fillColor.set ? Brighten(fillColor.color) : styleHover;
    }
    trackFrame_->SetTextureColor(TrackColor());
    fillFrame_->SetTextureColor(fill);
    thumbFrame_->SetTextureColor(ThumbColor());
    thumbFrame_->SetBorderColor(ring);
}

// `which` must be one of this slider's own colour fields, since ApplyColors reads those. The
// colour counts as set from here on even when it equals the theme's, so a later change of theme no
// longer alters it.
void Slider::SetColor(OptionalColor& which, Colori c) {
    which.color = c;
    which.set = true;
    ApplyColors(hovered_);
}

void Slider::SetSliderType(std::uint8_t type) {
    if (type == sliderType)
        return;
    MarkDirty();
    sliderType = type;
    // Comes after the new type is stored, because ApplyColors attaches or detaches the track by
    // it.
    ApplyColors(hovered_);
    UpdateLayout();
}

void Slider::SetSliderTypeFromLua(const lua::LuaRef& v) {
    const LuaRefView view(v);
    const auto word = [](const std::string& w) { return UISliderTypeWords().Value(w); };
    // When EnumFromLua yields no type, the slider keeps the one it has.
    if (std::optional<std::uint8_t> type = EnumFromLua(view, word, "Slider::SetSliderType - invalid type: "))
        SetSliderType(*type);
}

void Slider::SetThumbBorderWidth(float w) {
    if (w == thumbBorderWidth)
        return;
    thumbBorderWidth = w;
    // Passes RingWidth() and not `w`, because a negative width stands for 13 % of the thumb's
    // diameter and is no thickness to draw.
    SetRing(RingWidth());
    MarkDirty();
}

void Slider::SetTrackRounding(float r) {
    if (r == trackRounding)
        return;
    trackRounding = r;
    // Track and fill get the same radius, so the fill's corners follow those of the track it lies
    // in.
    trackFrame_->Rounding = r;
    fillFrame_->Rounding = r;
    MarkDirty();
}

void Slider::SetThumbSize(float s) {
    if (s == thumbSize)
        return;
    // Keeps the wanted size, while UpdateLayout limits the drawn one. With one scalar, 30 in a
    // slider 20 high draws a thumb of 20, and the thumb grows to 30 once the slider is high
    // enough.
    thumbSize = s;
    UpdateLayout();
    MarkDirty();
}

void Slider::SetTrackHeight(float h) {
    if (h == trackHeight)
        return;
    trackHeight = h;
    UpdateLayout();
    MarkDirty();
}

void Slider::OnHover() {
    // Remembered so that a colour, type or style change while the pointer is over the slider
    // repaints with the hover tint instead of dropping it.
    hovered_ = true;
    ApplyColors(true);
}

void Slider::OnHoverEnd() {
    hovered_ = false;
    ApplyColors(false);
}

// A press anywhere on the slider moves the thumb there at once; it need not start on the thumb.
void Slider::OnPressStart(UIFrame*, TVector2<float> pos, std::uint8_t) { SetValueFromPointer(pos); }

void Slider::OnPressCancel() { ApplyColors(false); }

void Slider::OnMouseMove(UIFrame*, TVector2<float> pos) {
    // Moves also arrive without a press, and those must not change the value. While the press
    // lasts, each move stores and reports a value.
    if (IsPressedHere())
        SetValueFromPointer(pos);
}

void Slider::ApplyShowNoValue(bool show) {
    // Taken before the SetAttached calls, to tell a real return of the thumb from a repeated call
    // that changes nothing and needs no layout.
    const bool attaching = !show && !thumbHolderFrame_->Visible;
    thumbHolderFrame_->SetAttached(!show);
    fillFrame_->SetAttached(!show);
    // Attaching tells nobody: the thumb and the fill coming back need a layout.
    if (attaching)
        MarkDirty();
}

void Slider::ApplyLook() {
    Widget::ApplyLook();
    // Load and Serialize store the radii, sizes and colours in fields without touching the part
    // frames themselves, so this method has to bring the frames into line. The ring width follows
    // through UpdateLayout.
    trackFrame_->Rounding = trackRounding;
    fillFrame_->Rounding = trackRounding;
    UpdateLayout();
    ApplyColors(hovered_);
}

// Unset colours are looked up in the style at each call and not kept in the fields, so running
// ApplyColors again is enough to pick up a new theme.
void Slider::ApplyStyle() { ApplyColors(hovered_); }

// Counts just what Slider adds to Widget, without the child frames.
std::size_t Slider::MemoryUsage() const { return sizeof(Slider) - sizeof(Widget); }

// ---- bubble ---------------------------------------------------------------------------------------

bool Slider::GetBubbleText(std::string& text, TVector2<float>& anchor) const {
    if (scalars != 1 || !showValue)
        return false;
    // A narrow range needs finer steps to show movement: 0 to 1 prints "0.25", 0 to 10 prints
    // "2.5". The absolute value lets a reversed range choose the same way.
    const int precision = std::fabs(range.b - range.a) <= 2.0f ? 2 : 1;
    text = integer ? fmt::format("{:.0f}", value.x) : fmt::format("{:.{}f}", value.x, precision);
    // A very large float prints as up to 39 digits without an exponent, so the text is cut to 31
    // characters.
    if (text.size() > 31)
        text.resize(31);
    // The thumb's top centre where it is drawn: a paint transform on the way up (an
    // animated panel) moves the bubble with it.
    const UIRect& r = thumbHolderFrame_->Rect;
    // The holder may be higher than the thumb, so the thumb's top is found from the centre less
    // half the shorter side. A holder from 40 to 60 across and 0 to 30 down gives x = 50 and y =
    // 15 - 10 = 5.
    anchor = thumbHolderFrame_->LocalToScreen(
        {(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f - std::min(r.x1 - r.x0, r.y1 - r.y0) * 0.5f});
    return true;
}

bool Slider::IsPointerOverThumb(TVector2<float> q) const {
    if (scalars != 1)
        return false;
    // The pointer is in window pixels; the holder's rectangle is in its layout space.
    const TVector2<float> p = thumbHolderFrame_->ScreenToLayout(q);
    const UIRect& r = thumbHolderFrame_->Rect;
    // The area tested is the whole holder, edges included, so points above and below the disc
    // count as over the thumb too.
    return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1;
}

// ---- value from and to Lua ---------------------------------------------------------------------------

lua::LuaRef Slider::GetValueIntoLuaObj(lua_State* L) {
    lua::EnsureStack(L, 2);
    if (scalars == 2) {
        lua::Push(L, value);
    } else if (integer) {
        // Truncated toward zero; a value no integer holds gives 0 or the nearer limit.
        lua_pushinteger(L, SaturatingInteger(value.x));
    } else {
        lua_pushnumber(L, value.x);
    }
    // Whichever branch ran, one value has been pushed; Pop takes it off again, so the stack is
    // left as it was found.
    return lua::LuaRef::Pop(L);
}

// Accepts the "no value" marker, a Vec2 with two scalars, or a number with one. Other input falls
// through to the throws at the end with the stored value unchanged.
void Slider::SetValueFromLuaObj(lua::LuaRef ref) {
    const LuaRefView v(ref);
    const bool noValue = IsNoValueObject(v);
    // Runs for real values too, since that is what brings back a thumb hidden by an earlier
    // marker. The marker itself leaves the stored value alone.
    SetShowNoValue(noValue);
    if (noValue)
        return;
    if (scalars == 2) {
        if (v.Type() == LUA_TUSERDATA && lua::Is<TVector2<float>>(v.L(), v.Index())) {
            const TVector2<float> p = lua::GetAt<TVector2<float>>(v.L(), v.Index());
            value = {ClampToRange(p.x), ClampToRange(p.y)};
            UpdateLayout();
            return;
        }
    } else if (v.Type() == LUA_TNUMBER) {
        // A Lua integer and a Lua float are limited differently: in range 0 to 9.5 the integer 12
        // gives 9, while 12.0 gives 9.5.
        if (lua_isinteger(v.L(), v.Index())) {
            // Whole-number ends: the range's ends truncated toward zero.
            const double lo = std::trunc(std::min(range.a, range.b));
            const double hi = std::trunc(std::max(range.a, range.b));
            const double i = static_cast<double>(lua_tointeger(v.L(), v.Index()));
            // std::clamp requires lo <= hi; taking min and max before truncating guarantees it for
            // a reversed range.
            value.x = static_cast<float>(std::clamp(i, lo, hi));
        } else {
            const float x = ClampToRange(lua_tonumber(v.L(), v.Index()));
            if (x != value.x)
                MarkDirty();
            value.x = x;
        }
        UpdateLayout();
        return;
    }
    if (v.Type() == LUA_TNIL)
        throw lua::LuaErrorText{"Slider::SetValue: nil value"};
    throw lua::LuaErrorText{"Slider::SetValue: invalid type"};
}

// ---- records --------------------------------------------------------------------------------------------

void Slider::Save(XFile& out) const {
    // The order of the fields is the format: Load reads them back in the same sequence, the
    // slider's own first and the base record last. A new field needs a higher version and a
    // matching test in Load. The value is not among the fields written here.
    out.SaveTypeVer(kTypeId, kVersion);
    out.Save(sliderType);
    out.Save(scalars);
    out.Save(static_cast<std::uint8_t>(integer));
    out.Save(range.a);
    out.Save(range.b);
    out.Save(thumbSize);
    out.Save(trackHeight);
    out.Save(trackRounding);
    out.Save(thumbBorderWidth);
    out.Save(static_cast<std::uint8_t>(showValue));
    for (const OptionalColor* c : {&trackColor, &fillColor, &thumbColor, &thumbBorderColor, &hoverColor})
        SaveColor(out, *c);
    Widget::Save(out);
}

void Slider::Load(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    in.Load(sliderType);
    in.Load(scalars);
    integer = in.Load<std::uint8_t>() != 0;
    in.Load(range.a);
    in.Load(range.b);
    // A version 1 record ends its slider part after the range. The sizes, the bubble flag and the
    // colours then keep what the slider had before, and reading goes straight on to the base
    // record.
    if (version >= 2) {
        in.Load(thumbSize);
        in.Load(trackHeight);
        in.Load(trackRounding);
        in.Load(thumbBorderWidth);
        showValue = in.Load<std::uint8_t>() != 0;
        for (OptionalColor* c : {&trackColor, &fillColor, &thumbColor, &thumbBorderColor, &hoverColor})
            LoadColor(in, *c);
    }
    Widget::Load(in);
}

// One function for both directions, chosen by the node's read mode. The slider type and the scalar
// count are left out when they hold their default of 1, and reading mirrors this by taking a
// missing key as 1.
void Slider::Serialize(XNode& node) {
    Widget::Serialize(node);
    const bool reading = node.readMode != 0;
    if (reading) {
        // A missing key is the default; a name the type does not know keeps what it was.
        if (XNode* c = node.FindChild("SliderType")) {
            const std::string text = c->AsString();
            if (!text.empty())
                XNode::StringToEnum(407, text.c_str(), sliderType);
        } else {
            sliderType = 1;
        }
        XNode* s = node.FindChild("Scalars");
        // Keeps the low byte of the stored number, so 258 reads as 2.
        scalars = s != nullptr ? static_cast<std::uint8_t>(static_cast<std::uint64_t>(s->AsInt()) & 0xFF) : 1;
    } else {
        if (sliderType != 1)
            node.AddChild("SliderType")->SetString(EnumToStringYQType(407, sliderType));
        if (scalars != 1)
            node.AddChild("Scalars")->SetInt(scalars);
    }
    SerBool(node, "Integer", integer, false);
    if (reading) {
        // Unlike the two keys above, a missing range keeps the current one; writing therefore
        // stores it even when it is the default.
        if (XNode* c = node.FindChild("Range"))
            XSer(*c, range);
    } else {
        XSer(*node.AddChild("Range"), range);
    }
    SerFloat(node, "ThumbSize", thumbSize, 20.0f);
    SerFloat(node, "TrackHeight", trackHeight, 12.0f);
    SerFloat(node, "TrackRounding", trackRounding, -1.0f);
    SerFloat(node, "ThumbBorderWidth", thumbBorderWidth, -1.0f);
    SerBool(node, "ShowValue", showValue, true);
    SerOptionalColor(node, "TrackColor", trackColor);
    SerOptionalColor(node, "FillColor", fillColor);
    SerOptionalColor(node, "ThumbColor", thumbColor);
    SerOptionalColor(node, "ThumbBorderColor", thumbBorderColor);
    SerOptionalColor(node, "HoverColor", hoverColor);
}

// ---- Lua -------------------------------------------------------------------------------------------------

namespace {

// Adds a property whose getter and setter both run RequireLive first, so the rows below need not
// repeat it. `V` is the type the setter receives. The accessors are captured by value because the
// property outlives this call.
template <class V, class G, class S>
void AliveProp(LuaClass<Slider>& cls, const char* def, const char* doc, G get, S set) {
    cls.Prop(
        def, doc,
        [get](Slider& s) {
            RequireLive(s);
            return get(s);
        },
        [set](Slider& s, const V& v) {
            RequireLive(s);
            set(s, v);
        });
}

Colorf ToFloat(Colori c) { return c.ToColorf(); }

} // namespace

void Slider::LuaReg(lua_State* L) {
    LuaClass<Slider> cls(L, "Slider", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    AliveProp<lua::LuaRef>(cls, "value : float|int|Vec2",
              "The current value in range units: Vec2 when scalars == 2, int when integer == true, else float.",
              [](Slider& s) { return ValueOut(s); },
              [](Slider& s, const lua::LuaRef& v) { s.SetValueFromLuaObj(v); });
    AliveProp<lua_Integer>(cls, "scalars : int", "The number of scalar components (1 or 2).",
              [](Slider& s) { return static_cast<lua_Integer>(s.scalars); },
              [](Slider& s, const lua_Integer& n) {
                  // Other numbers are ignored without an error, which keeps out counts the rest of
                  // the code has no branch for.
                  if (n == 1 || n == 2)
                      s.scalars = static_cast<std::uint8_t>(n);
              });
    AliveProp<lua::LuaRef>(cls, "sliderType : UISliderType", "The type of the slider (Normal or Transparent).",
              [](Slider& s) { return static_cast<lua_Integer>(s.sliderType); },
              [](Slider& s, const lua::LuaRef& v) { s.SetSliderTypeFromLua(v); });
    // The first component may be larger than the second; the value calculations accept a reversed
    // range.
    AliveProp<TVector2<float>>(cls, "range : Vec2",
              "Value range (min, max). With a real range the slider's value and thumb bubble show real values "
              "instead of 0..1. Default (0, 1).",
              [](Slider& s) { return TVector2<float>{s.range.a, s.range.b}; },
              [](Slider& s, const TVector2<float>& v) { s.range = {v.x, v.y}; });
    AliveProp<bool>(cls, "integer : bool", "Integer slider: the thumb bubble shows whole numbers (no decimals).",
              [](Slider& s) { return s.integer; }, [](Slider& s, const bool& v) { s.integer = v; });
    // Like the other colour rows, this reads the colour in effect, which is the theme's while
    // unset. Writing that same colour back still marks it as set.
    AliveProp<Colorf>(cls, "trackColor : Color",
              "Track background colour. Unset = the theme's. Note bgColor still fills the whole widget rect BEHIND "
              "the track, like a range input's own background in CSS.",
              [](Slider& s) { return ToFloat(s.TrackColor()); },
              [](Slider& s, const Colorf& c) { s.SetColor(s.trackColor, c.ToColori()); });
    AliveProp<double>(cls, "trackHeight : float",
              "Track thickness in UI units (default 12). Clamped down to the widget height.",
              [](Slider& s) { return static_cast<double>(s.trackHeight); },
              [](Slider& s, const double& v) { s.SetTrackHeight(static_cast<float>(v)); });
    AliveProp<double>(cls, "trackRounding : float",
              "Track corner radius in UI units; <0 (default) follows the widget's resolved rounding.",
              [](Slider& s) { return static_cast<double>(s.trackRounding); },
              [](Slider& s, const double& v) { s.SetTrackRounding(static_cast<float>(v)); });
    AliveProp<Colorf>(cls, "fillColor : Color", "Colour of the filled portion, track start to thumb centre. Unset = the theme's.",
              [](Slider& s) { return ToFloat(s.FillColor()); },
              [](Slider& s, const Colorf& c) { s.SetColor(s.fillColor, c.ToColori()); });
    AliveProp<Colorf>(cls, "thumbColor : Color",
              "Thumb disc colour - the fill inside the ring. Unset = the theme's window background. Set it equal to "
              "thumbBorderColor for a solid thumb.",
              [](Slider& s) { return ToFloat(s.ThumbColor()); },
              [](Slider& s, const Colorf& c) { s.SetColor(s.thumbColor, c.ToColori()); });
    AliveProp<Colorf>(cls, "thumbBorderColor : Color", "Thumb ring colour. Unset = white.",
              [](Slider& s) { return ToFloat(s.ThumbBorderColor()); },
              [](Slider& s, const Colorf& c) { s.SetColor(s.thumbBorderColor, c.ToColori()); });
    // Reads the resolved thickness: after a script assigns -1 it gets back the width in use and
    // not -1.
    AliveProp<double>(cls, "thumbBorderWidth : float",
              "Thumb ring thickness in UI units; <0 (default) keeps it at 13% of the thumb diameter, so the stock look "
              "survives any thumbSize.",
              [](Slider& s) { return static_cast<double>(s.RingWidth()); },
              [](Slider& s, const double& v) { s.SetThumbBorderWidth(static_cast<float>(v)); });
    // Reads the wanted size, which can be larger than the thumb drawn in a low slider.
    AliveProp<double>(cls, "thumbSize : float",
              "Thumb diameter in UI units (default 20). Clamped down to the widget height; also the 2D (scalars == 2) "
              "thumb size.",
              [](Slider& s) { return static_cast<double>(s.thumbSize); },
              [](Slider& s, const double& v) { s.SetThumbSize(static_cast<float>(v)); });
    AliveProp<Colorf>(cls, "hoverColor : Color",
              "Explicit hover tint for the fill and thumb ring. Unset: a custom fill/ring brightens itself, an "
              "unstyled one uses the theme's hover colour.",
              [](Slider& s) { return ToFloat(s.HoverColor()); },
              [](Slider& s, const Colorf& c) { s.SetColor(s.hoverColor, c.ToColori()); });
    AliveProp<bool>(cls, "showValue : bool",
              "Show the floating value bubble while the thumb is hovered or dragged (default true).",
              [](Slider& s) { return s.showValue; }, [](Slider& s, const bool& v) { s.showValue = v; });
    cls.Register();
}

} // namespace yq::ui
