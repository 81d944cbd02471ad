/*
 * Paints the panel's frame as a button face chosen from its type, its toggle value and the
 * pointer's position. Pointer events and property changes update those fields first and repaint
 * afterwards. The hover flag outlives the event that set it, because ApplyPointerLook reads it to
 * pick the face after a press or a scripted change. A press on a toggle panel reports its new
 * value through NotifyValueChange, while ChangeValue stores silently.
 */
#include "MUI/UIButtonPanel.h"

#include "Core/Script/LuaClass.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UIWidgetLua.h"

#include <lua.hpp>

namespace yq::ui {

using namespace fields;

ButtonPanel::ButtonPanel(UI* ui, Widget* parent) : Widget(ui, parent) {
    isButtonPanel_ = true;
    frame.SetSizeValue({150.0f, 30.0f});
    frame.SetTextureNameMode("solid", UITextureScaleMode::FrameStretch);
    ApplyNormalLook();
}

void ButtonPanel::ApplyNormalLook() { ApplyButtonFace(frame, buttonType, value, false); }

void ButtonPanel::ApplyHoverLook() { ApplyButtonFace(frame, buttonType, value, true); }

void ButtonPanel::OnHover() {
    hovered = true;
    // The flag is stored even when the panel is disabled; only the repaint is held back.
    if (IsEnabledInTree())
        ApplyHoverLook();
}

void ButtonPanel::OnHoverEnd() {
    hovered = false;
    ApplyNormalLook();
}

void ButtonPanel::OnPressStart(UIFrame*, TVector2<float>, std::uint8_t) { ApplyButtonPressFace(frame, buttonType); }

void ButtonPanel::OnPressCancel() { ApplyNormalLook(); }

void ButtonPanel::OnPress(UIFrame*, TVector2<float>) {
    if (buttonType == static_cast<std::uint8_t>(UIButtonType::Toggle)) {
        // The value is flipped and painted before the notification, so a handler already finds the
        // new state.
        MarkDirty();
        value = !value;
        ApplyPointerLook();
        NotifyValueChange();
    }
    // Reached for every type: it replaces the pressed face from OnPressStart, and after a toggle
    // it also covers what the handler may have changed.
    ApplyPointerLook();
}

void ButtonPanel::ApplyLook() {
    Widget::ApplyLook();
    ApplyNormalLook();
}

void ButtonPanel::ApplyStyle() {
    ApplyNormalLook();
    Widget::ApplyStyle();
}

void ButtonPanel::ChangeButtonType(std::uint8_t type) {
    if (type == buttonType)
        return;
    MarkDirty();
    buttonType = type;
    ApplyPointerLook();
}

void ButtonPanel::ChangeValue(bool on) {
    // An equal value neither marks the panel dirty nor repaints it. A real change sends no
    // notification, unlike the flip in OnPress.
    if (on == value)
        return;
    MarkDirty();
    value = on;
    ApplyPointerLook();
}

lua::LuaRef ButtonPanel::GetValueIntoLuaObj(lua_State* L) { return BoolRef(L, value); }

void ButtonPanel::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    out.Save(buttonType);
    // Load reads these bytes in the same order, with the base record last; changing one side alone
    // would shift everything after it.
    out.Save(static_cast<std::uint8_t>(value));
    out.Save(static_cast<std::uint8_t>(hovered));
    Widget::Save(out);
}

void ButtonPanel::Load(XFile& in) {
    in.LoadTypeVer(kTypeId, kVersion);
    in.Load(buttonType);
    value = in.Load<std::uint8_t>() != 0;
    hovered = in.Load<std::uint8_t>() != 0;
    Widget::Load(in);
}

void ButtonPanel::Serialize(XNode& node) {
    Widget::Serialize(node);
    SerEnum(node, "ButtonType", buttonType, static_cast<std::uint8_t>(UIButtonType::Normal), 406);
    SerBool(node, "Value", value, false);
    SerBool(node, "Hovered", hovered, false);
}

void ButtonPanel::RegisterLua(lua_State* L) {
    LuaClass<ButtonPanel> cls(L, "ButtonPanel", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "buttonType : string", "Button style: 'Normal' (default), 'Gray', 'Suggest', 'Transparent', 'Silent', 'Toggle'.",
        [](const ButtonPanel& p) {
            RequireLive(p);
            return static_cast<int>(p.buttonType);
        },
        [](ButtonPanel& p, lua::VarArgs a) {
            RequireLive(p);
            // An empty result leaves the type alone. Going through ChangeButtonType matters, since
            // writing the field directly would skip the dirty mark and the repaint.
            if (auto t = ButtonTypeArg(a.L, a.first, "ButtonPanel::SetButtonType - invalid type: "))
                p.ChangeButtonType(*t);
        });
    cls.Prop(
        "value : bool", "The value of the button panel, true for pressed, false for not pressed.",
        [](const ButtonPanel& p) {
            RequireLive(p);
            return p.value;
        },
        [](ButtonPanel& p, lua::VarArgs a) {
            RequireLive(p);
            if (auto v = BoolValueArg(p, a.L, a.first, "ButtonPanel::SetValue: value is not bool"))
                p.ChangeValue(*v);
        });
    cls.Register();
}

} // namespace yq::ui
