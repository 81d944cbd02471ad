/*
 * Runs a boolean widget with two looks built from the same three frames, a box with a check mark
 * or a sliding switch. Input handlers change the value or the drag state and mark the widget
 * dirty; the switch's knob is then moved by AnimateKnob, which OnFrameLaidOut calls once the
 * frame's pixel size is known. The fields knobPos and pressAmount, both from 0 to 1, carry the
 * motion between frames, and lastAnimTime tells whether a first step has run. Releases go through
 * ReleaseWith, which reports a change, whereas SetChecked stays silent.
 */
#include "MUI/UICheckbox.h"

#include "Core/Globals/UIVocabulary.h"
#include "Core/Script/LuaClass.h"
#include "Core/Thread/AppTime.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UIValueLua.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>

namespace yq::ui {

using namespace fields;

namespace {

constexpr Colori kWhite{255, 255, 255, 255};
constexpr Colori kClear{0, 0, 0, 0};
// The switch is 1/0.56 times as wide as high; its knob sits 11 % of the height inside.
constexpr float kSwitchWidthRatio = 1.7857143f;
constexpr float kKnobInset = 0.11f;

Colori Brighten(Colori c) {
    // The cap at 255 keeps bright channels from wrapping in the byte: 200 becomes 230, while 230
    // would give 265 and stays at 255. Alpha is left as it was.
    auto up = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(255L, std::lround(v * 1.15))); };
    return {up(c.r), up(c.g), up(c.b), c.a};
}

// Eases `at` towards `target` by the part 1 - e^(-rate dt), landing on it when close.
void Ease(float& at, float target, float rate, double dt) {
    // The exponential makes the motion nearly independent of the frame rate. With rate 19 and dt
    // 0.05 the step covers about 61 % of the remaining way.
    at += static_cast<float>(1.0 - std::exp(-rate * dt)) * (target - at);
    // Landing exactly on the target lets AnimateKnob compare with != and stop asking for frames.
    if (std::fabs(target - at) < 0.005f)
        at = target;
}

// The end of a press: the value it leaves, stored and reported when it changed.
void ReleaseWith(Checkbox& c, bool value) {
    c.dragging = false;
    // Marked dirty even when the value stays, because a knob dragged part of the way still has to
    // ease back.
    c.MarkDirty();
    if (value == c.checked)
        return;
    // Stored and shown before the notification, so a handler reads the new value.
    c.checked = value;
    c.RefreshValueLook();
    c.NotifyValueChange();
}

} // namespace

Checkbox::Checkbox(UI* ui, Widget* parent) : Widget(ui, parent) {
    frame.LaidOutHook = true;
    bgFrame = false;
    frame.SetSize({200, 30}, UISizeType::ByContent, UISizeType::Units);
    frame.BGColor = GetUIStyle(frame.GetUI()).CheckboxBg;
    frame.SetPadding({0, 0});
    boxFrame_ = frame.AddChildFrame();
    markFrame_ = boxFrame_->AddChildFrame();
    labelFrame_ = frame.AddChildFrame();
    for (UIFrame* f : {boxFrame_, markFrame_}) {
        f->SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        f->SetMarginAndMode({0, 0}, UIPropertyMode::Override);
    }
    // Needs all three frames, as it sizes and attaches them according to the type.
    RebuildLook();
    labelFrame_->SetSize({100, 100}, UISizeType::ByContent, UISizeType::Percent);
    labelFrame_->SetMarginAndMode({0, 0}, UIPropertyMode::Override);
    labelFrame_->SetPaddingAndMode({6, 0}, UIPropertyMode::Override);
    labelFrame_->SetText("");
}

bool Checkbox::IsPressedHere() const {
    UI* ui = frame.GetUI();
    return ui != nullptr && ui->GetPressedWidget().get() == this;
}

void Checkbox::RebuildLook() {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    if (IsSwitch()) {
        boxFrame_->SetSize({100, 100}, UISizeType::Percent, UISizeType::Percent);
        boxFrame_->SetPosAndType({0, 0}, UIPosType::Fixed);
        boxFrame_->SetTexture("solid", UITextureScaleMode::FrameStretch, style.ButtonBgNormal);
        boxFrame_->Rounding = 1000.0f;
        markFrame_->SetTexture("solid", UITextureScaleMode::FrameStretch, kWhite);
        markFrame_->Rounding = 1000.0f;
        // A rebuild puts the knob straight at its end instead of easing it there.
        knobPos = checked ? 1.0f : 0.0f;
        // Only a width still set by content gets the default pill. A size given earlier, for
        // instance through SetSwitchHeight, survives the change of type.
        if (frame.SizeTypeX == UISizeType::ByContent)
            frame.SetSize({57, 32}, UISizeType::Units, UISizeType::Units);
        ApplySwitchColors(hovered_);
        // The widget is the pill: a label would lie over the track (its text is kept).
        labelFrame_->SetAttached(false);
    } else {
        boxFrame_->SetSize({30, 30}, UISizeType::Units, UISizeType::Units);
        boxFrame_->SetTexture("solid", UITextureScaleMode::FrameStretch, style.Checkbox);
        boxFrame_->Rounding = -1.0f;
        boxFrame_->SetPosAndType({0, 0}, UIPosType::Inline);
        markFrame_->SetSize({30, 30}, UISizeType::Units, UISizeType::Units);
        // The mark stays in place when unchecked and is hidden by a fully transparent colour, so
        // later value changes only need to recolour it.
        markFrame_->SetTexture("check", UITextureScaleMode::Stretch, checked ? style.CheckChecked : kClear);
        markFrame_->Rounding = -1.0f;
        markFrame_->SetPosAndType({0, 0}, UIPosType::Inline);
        labelFrame_->SetAttached(true);
    }
    boxFrame_->NotifyOwner();
}

void Checkbox::ApplySwitchColors(bool hovered) {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    const Colori c = checked ? style.ButtonBgSuggest : style.ButtonBgNormal;
    boxFrame_->SetTextureColor(hovered ? Brighten(c) : c);
    markFrame_->SetTextureColor(kWhite);
}

void Checkbox::RefreshValueLook() {
    if (IsSwitch()) {
        // AnimateKnob sets lastAnimTime, so zero means that no step has run. After the first step
        // knobPos is left alone here and eases to the new value.
        if (lastAnimTime == 0.0) {
            // Never laid out yet: the knob and the track colour jump to the value.
            knobPos = checked ? 1.0f : 0.0f;
            boxFrame_->ColorFade = false;
            ApplySwitchColors(hovered_);
            boxFrame_->ColorFade = true;
        } else {
            ApplySwitchColors(hovered_);
        }
        // The repaint leads to a layout, and the layout is what advances the knob.
        MarkDirty();
        return;
    }
    markFrame_->SetTextureColor(checked ? GetUIStyle(frame.GetUI()).CheckChecked : kClear);
}

void Checkbox::SetChecked(bool on) {
    if (checked == on)
        return;
    checked = on;
    RefreshValueLook();
}

void Checkbox::SetCheckboxType(std::uint8_t type) {
    if (type == checkboxType)
        return;
    MarkDirty();
    checkboxType = type;
    RebuildLook();
}

void Checkbox::SetCheckboxTypeFromLua(const lua::LuaRef& value) {
    const LuaRefView v(value);
    const auto word = [](const std::string& w) { return UICheckboxTypeWords().Value(w); };
    if (std::optional<std::uint8_t> type = EnumFromLua(v, word, "Checkbox::SetCheckboxType - invalid type: "))
        SetCheckboxType(*type);
}

void Checkbox::SetSwitchHeight(float h) {
    // Written as a negated comparison so that NaN is refused along with zero and negative heights.
    if (!(h > 0.0f))
        return;
    // Both sides are rounded to whole units: a height of 32 gives 57.14 and so a width of 57, a
    // height of 20 gives 35.71 and so 36.
    frame.SetSize({std::round(h * kSwitchWidthRatio), std::round(h)}, UISizeType::Units, UISizeType::Units);
}

// ---- input -----------------------------------------------------------------------------------

void Checkbox::OnHover() {
    hovered_ = true;
    if (IsSwitch())
        ApplySwitchColors(true);
    else
        boxFrame_->SetTextureColor(GetUIStyle(frame.GetUI()).CheckboxHover);
}

void Checkbox::OnHoverEnd() {
    hovered_ = false;
    const UIStyle& style = GetUIStyle(frame.GetUI());
    if (IsSwitch()) {
        boxFrame_->SetTextureColor(checked ? style.ButtonBgSuggest : style.ButtonBgNormal);
        markFrame_->SetTextureColor(kWhite);
    } else {
        boxFrame_->SetTextureColor(style.Checkbox);
    }
}

void Checkbox::OnPressStart(UIFrame*, TVector2<float> pos, std::uint8_t) {
    if (IsSwitch()) {
        // Kept in pixels as the origin of a possible drag; OnMouseMove measures the dead zone from
        // here. Until that zone is left the press counts as a click.
        pressX = pos.x;
        dragging = false;
        MarkDirty();
    } else {
        markFrame_->SetTextureColor(GetUIStyle(frame.GetUI()).CheckHighlight);
    }
}

void Checkbox::OnMouseMove(UIFrame*, TVector2<float> pos) {
    if (!IsSwitch() || !IsPressedHere())
        return;
    // The zone is tested only until the drag begins, so moving back near the start does not turn
    // the drag into a click again.
    if (!dragging && std::fabs(pos.x - pressX) <= ToPixels(kDragDeadZone))
        return;
    dragging = true;
    const float h = FromPixels(frame.SizeInPx.y);
    const float w = FromPixels(frame.SizeInPx.x);
    const float inset = kKnobInset * h;
    const float knob = h - 2.0f * inset;
    const float travel = w - knob - 2.0f * inset;
    // A switch no wider than high has no travel: it toggles by clicks only.
    if (!(travel > 0.0f))
        return;
    // Maps the pointer to the knob's centre. At 57 by 32 units the inset is 3.52, the knob 24.96
    // and the travel 25, so a pointer 28.5 units from the left edge gives (28.5 - 3.52 - 12.48) /
    // 25 = 0.5.
    const float at = (FromPixels(pos.x - frame.Rect.x0) - inset - knob / 2.0f) / travel;
    // Pointers beyond the ends are clamped, and a result that is not finite counts as 0, so
    // knobPos stays within 0 to 1.
    knobPos = std::clamp(std::isfinite(at) ? at : 0.0f, 0.0f, 1.0f);
    MarkDirty();
}

void Checkbox::OnPress(UIFrame*, TVector2<float>) {
    // A dragged switch takes the side the knob is on, with exactly 0.5 counting as off. A click,
    // or any press on the box look, inverts the value.
    ReleaseWith(*this, IsSwitch() && dragging ? knobPos > 0.5f : !checked);
}

void Checkbox::OnPressCancel() {
    if (!IsSwitch()) {
        // Takes back the highlight from OnPressStart; the value is untouched and nothing is
        // reported.
        markFrame_->SetTextureColor(checked ? GetUIStyle(frame.GetUI()).CheckChecked : kClear);
        return;
    }
    // A knob dragged past the middle switches even when released away from the widget.
    ReleaseWith(*this, dragging ? knobPos > 0.5f : checked);
}

// ---- animation ---------------------------------------------------------------------------------

void Checkbox::AnimateKnob(double now) {
    if (!IsSwitch())
        return;
    // The first step has no earlier time to measure from, so it uses dt 0 and only places the
    // knob.
    double dt = lastAnimTime > 0.0 ? now - lastAnimTime : 0.0;
    lastAnimTime = now;
    // Long gaps count as 0.05 s, so a widget laid out again after two seconds still slides instead
    // of jumping. A clock that runs backwards gives 0.
    dt = std::isfinite(dt) ? std::clamp(dt, 0.0, 0.05) : 0.0;
    const bool pressed = IsPressedHere();
    const float target = checked ? 1.0f : 0.0f;
    const float pressTarget = pressed ? 1.0f : 0.0f;
    // During a drag the pointer owns knobPos; easing here would pull the knob back towards the
    // stored value.
    if (!(pressed && dragging))
        Ease(knobPos, target, 19.0f, dt);
    Ease(pressAmount, pressTarget, 30.0f, dt);
    // Both easings land exactly on their targets, so these requests end once the motion is done. A
    // held press settles too, because its target is 1 until release.
    if (knobPos != target || pressAmount != pressTarget) {
        MarkDirty();
        // Laid out again next frame, whose step moves the knob on.
        for (Widget* w = this; w != nullptr; w = w->GetParent())
            if (w->Is<Window>())
                static_cast<Window*>(w)->nextFrameWanted = true;
    }
    const float w = FromPixels(frame.SizeInPx.x);
    const float h = FromPixels(frame.SizeInPx.y);
    const float inset = kKnobInset * h;
    // A press grows the knob by up to one inset, and half of that is taken off its offset below so
    // that it grows around its centre. At height 32 the size goes from 24.96 to 28.48 and the
    // margin from 3.52 to 1.76.
    const float s = (h - 2.0f * inset) + inset * pressAmount;
    markFrame_->SetSize({s, s}, UISizeType::Units, UISizeType::Units);
    markFrame_->SetPosAndType({(w - h) * knobPos + inset - inset * pressAmount / 2.0f, inset - inset * pressAmount / 2.0f},
                              UIPosType::Fixed);
}

bool Checkbox::OnFrameLaidOut(UIFrame& f) {
    if (&f != &frame || !IsSwitch())
        return false;
    // Copied before the step, because AnimateKnob overwrites both; the return value tells whether
    // the mark's position or size changed.
    const TVector2<float> pos = markFrame_->Pos, size = markFrame_->Size;
    UI* ui = frame.GetUI();
    // Without a UI the application clock stands in for the UI's own.
    AnimateKnob(ui != nullptr ? ui->Now() : GetAppTime());
    return !(markFrame_->Pos == pos) || !(markFrame_->Size == size);
}

// ---- look ---------------------------------------------------------------------------------------

void Checkbox::ApplyShowNoValue(bool show) {
    // Both no-value colours have alpha 64, about a quarter opaque. Leaving the state must restore
    // the look here, since SetChecked returns early when the value is equal.
    if (show)
        markFrame_->SetTextureColor(IsSwitch() ? Colori{255, 255, 255, 64} : Colori{0, 0, 0, 64});
    else
        RefreshValueLook();
}

void Checkbox::SetFontSize(float size) {
    Widget::SetFontSize(size);
    // The widget's font size is a factor and the label's text takes 20 times it, so 1.0 becomes
    // 20.
    labelFrame_->EnsureText().SetFontSize(size * 20.0f);
}

void Checkbox::SetFontBold(bool on) {
    Widget::SetFontBold(on);
    labelFrame_->EnsureText().SetBold(on);
}

void Checkbox::SetFontName(const std::string& name) {
    Widget::SetFontName(name);
    labelFrame_->EnsureText().SetFontName(name);
}

void Checkbox::ApplyLook() {
    Widget::ApplyLook();
    // Again, now that the font name is in place.
    SetFontSize(fontSize);
    // Rebuilds from the stored fields, which brings the frames in line with a value or type that
    // Load wrote directly.
    RebuildLook();
    RefreshValueLook();
}

void Checkbox::ApplyStyle() {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.BGColor = style.CheckboxBg;
    if (IsSwitch()) {
        ApplySwitchColors(hovered_);
        return;
    }
    boxFrame_->SetTextureColor(style.Checkbox);
    markFrame_->SetTextureColor(checked ? style.CheckChecked : kClear);
}

std::size_t Checkbox::MemoryUsage() const {
    return sizeof(Checkbox) - sizeof(Widget);
}

// ---- value -----------------------------------------------------------------------------------------

lua::LuaRef Checkbox::GetValueIntoLuaObj(lua_State* L) {
    lua::EnsureStack(L, 1);
    lua_pushboolean(L, checked ? 1 : 0);
    return lua::LuaRef::Pop(L);
}

void Checkbox::SetValueFromLuaObj(lua::LuaRef value) {
    const LuaRefView v(value);
    const bool noValue = IsNoValueObject(v);
    // Settled before the value is examined, so an incoming boolean first ends the no-value state
    // and is then stored.
    SetShowNoValue(noValue);
    if (noValue)
        return;
    if (v.Type() != LUA_TBOOLEAN)
        throw lua::LuaErrorText{"Checkbox::SetValue: value is not bool"};
    SetChecked(lua_toboolean(v.L(), v.Index()) != 0);
}

// ---- records ------------------------------------------------------------------------------------------

void Checkbox::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    out.Save(static_cast<std::uint8_t>(checked));
    out.SaveString(GetText());
    out.Save(checkboxType);
    Widget::Save(out);
}

void Checkbox::Load(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    checked = in.Load<std::uint8_t>() != 0;
    std::string text;
    in.LoadString(text);
    SetText(text);
    // Version 1 records carry no type byte; for them the type keeps its current value. The byte
    // has to be consumed before the base record, which follows it.
    if (version >= 2)
        checkboxType = in.Load<std::uint8_t>();
    Widget::Load(in);
}

void Checkbox::Serialize(XNode& node) {
    Widget::Serialize(node);
    SerBool(node, "Checked", checked, false);
    std::string text = GetText();
    SerText(node, "Text", text);
    if (node.readMode) {
        SetText(text);
        XNode* c = node.FindChild("CheckboxType");
        // A missing node means type 0, matching the writing branch, which leaves that type out.
        // Only the low byte counts, so 257 reads as 1.
        const auto type = static_cast<std::uint8_t>(c != nullptr ? static_cast<std::uint64_t>(c->AsInt()) & 0xFF : 0);
        if (type != checkboxType) {
            checkboxType = type;
            RebuildLook();
        }
    } else if (checkboxType != 0) {
        node.AddChild("CheckboxType")->SetInt(checkboxType);
    }
}

// ---- Lua ------------------------------------------------------------------------------------------------

void Checkbox::LuaReg(lua_State* L) {
    LuaClass<Checkbox> cls(L, "Checkbox", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "text : string", "The text label of the checkbox.",
        [](const Checkbox& c) {
            RequireLive(c);
            return c.GetText();
        },
        [](Checkbox& c, const std::string& v) {
            RequireLive(c);
            c.SetText(v);
        });
    cls.Prop(
        "value : bool", "The value of the checkbox, true for checked, false for not checked.",
        [](Checkbox& c) {
            RequireLive(c);
            return ValueOut(c);
        },
        [](Checkbox& c, const lua::LuaRef& v) {
            RequireLive(c);
            c.SetValueFromLuaObj(v);
        });
    cls.Prop(
        "checkboxType : string",
        "The visual style: 'Normal' (box + check mark) or 'Switch' (iOS-style sliding toggle).",
        [](const Checkbox& c) {
            RequireLive(c);
            return static_cast<lua_Integer>(c.checkboxType);
        },
        [](Checkbox& c, const lua::LuaRef& v) {
            RequireLive(c);
            c.SetCheckboxTypeFromLua(v);
        });
    cls.Prop(
        "switchHeight : float",
        "Switch type: pill height in units; width and knob follow at fixed ratios. Default 32.",
        [](const Checkbox& c) {
            RequireLive(c);
            // Reads the frame's height whatever the type is, so it also returns a value for the
            // box look.
            return static_cast<double>(c.frame.Size.y);
        },
        [](Checkbox& c, double h) {
            RequireLive(c);
            c.SetSwitchHeight(static_cast<float>(h));
        });
    cls.Register();
}

} // namespace yq::ui
