#include "MUI/UIButtonPanel.h"

#include "Core/Script/LuaClass.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UIWidgetLua.h"

#include <lua.hpp>

namespace yq::ui {

using namespace fields;

ButtonPanel::ButtonPanel(UI* ui, Widget* parent) : Widget(ui, parent) {
    frame.SetSizeValue({150.0f, 30.0f});
    frame.SetTextureNameMode("solid", UITextureScaleMode::FrameStretch);
    ApplyNormalLook();
}

void ButtonPanel::ApplyNormalLook() {
    Colori c;
    if (ButtonFaceColor(GetUIStyle(frame.GetUI()), buttonType, value, false, c))
        frame.SetTextureColor(c);
}

void ButtonPanel::ApplyHoverLook() {
    Colori c;
    if (ButtonFaceColor(GetUIStyle(frame.GetUI()), buttonType, value, true, c))
        frame.SetTextureColor(c);
}

void ButtonPanel::OnHover() {
    hovered = true;
    if (IsEnabledInTree())
        ApplyHoverLook();
}

void ButtonPanel::OnHoverEnd() {
    hovered = false;
    ApplyNormalLook();
}

void ButtonPanel::OnPressStart(UIFrame*, TVector2<float>, std::uint8_t) {
    if (buttonType != static_cast<std::uint8_t>(UIButtonType::Silent))
        frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgPress);
}

void ButtonPanel::OnPressCancel() { ApplyNormalLook(); }

void ButtonPanel::OnPress(UIFrame*, TVector2<float>) {
    if (buttonType == static_cast<std::uint8_t>(UIButtonType::Toggle)) {
        MarkDirty();
        value = !value;
        ApplyPointerLook();
        NotifyValueChange();
    }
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
    if (on == value)
        return;
    MarkDirty();
    value = on;
    ApplyPointerLook();
}

lua::LuaRef ButtonPanel::GetValueIntoLuaObj(lua_State* L) {
    lua::EnsureStack(L, 1);
    lua_pushboolean(L, value ? 1 : 0);
    lua::LuaRef ref(L, -1);
    lua_pop(L, 1);
    return ref;
}

void ButtonPanel::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    out.Save(buttonType);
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
    for (auto [key, field] : {std::pair<const char*, bool*>{"Value", &value}, {"Hovered", &hovered}}) {
        if (node.readMode) {
            XNode* c = node.FindChild(key);
            *field = c != nullptr && c->AsBool();
        } else if (*field) {
            node.AddChild(key)->SetBool(true);
        }
    }
}

void ButtonPanel::RegisterLua(lua_State* L) {
    LuaClass<ButtonPanel> cls(L, "ButtonPanel", LuaSides::Client);
    cls.Base<Widget>();
    cls.Prop(
        "buttonType : string", "Button style: 'Normal' (default), 'Gray', 'Suggest', 'Transparent', 'Silent', 'Toggle'.",
        [](const ButtonPanel& p) {
            RequireLive(p);
            return static_cast<int>(p.buttonType);
        },
        [](ButtonPanel& p, lua::VarArgs a) {
            RequireLive(p);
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
            const bool noValue = IsNoValueArg(a.L, a.first);
            p.SetShowNoValue(noValue);
            if (noValue)
                return;
            if (lua_type(a.L, a.first) != LUA_TBOOLEAN)
                throw lua::LuaErrorText{"ButtonPanel::SetValue: value is not bool"};
            p.ChangeValue(lua_toboolean(a.L, a.first) != 0);
        });
    cls.Register();
}

} // namespace yq::ui
