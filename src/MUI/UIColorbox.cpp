/*
 * Shows a colour in a swatch that fills a button-like frame, and asks the UI to start a pick when
 * pressed. The outer frame's texture colour carries the hover and press feedback, while the
 * swatch's background carries the value. SetColor updates value and swatch together; loading
 * writes the value alone, and ApplyLook or ApplyStyle then brings the swatch in line. SetColor
 * raises no event itself.
 */
#include "MUI/UIColorbox.h"

#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaState.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "MUI/UIValueLua.h"

#include <lua.hpp>

namespace yq::ui {

Colorbox::Colorbox(UI* ui, Widget* parent) : Widget(ui, parent) {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetSizeValue({150, 30});
    frame.SetTextureNameMode("solid", UITextureScaleMode::FrameStretch);
    frame.SetTextureColor(style.ButtonBgNormal);
    // No padding, so the swatch at 100 by 100 percent covers the whole frame.
    frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
    swatchFrame_ = frame.AddChildFrame();
    swatchFrame_->BGColor = Colori{255, 255, 255, 255};
    swatchFrame_->SetSize({100, 100}, UISizeType::Percent, UISizeType::Percent);
    swatchFrame_->SetText("");
    swatchFrame_->EnsureText().SetAlign({0.5f, 0.5f});
    swatchFrame_->BGColor = value.ToColori();
}

void Colorbox::SetColor(const Colorf& c) {
    // There is no early return for an equal colour: the swatch may have been made transparent by
    // the no-value look, and storing the same colour must bring it back.
    value = c;
    swatchFrame_->BGColor = c.ToColori();
    MarkDirty();
}

bool Colorbox::StartColorPick() {
    UI* ui = frame.GetUI();
    if (ui == nullptr)
        return false;
    ui->StartColorPick(GetSelf());
    // The result tells whether the picker window can be found after the request, not whether a
    // colour was chosen.
    return ui->FindWindow(kPickerWindow) != nullptr;
}

// ---- input and look ----------------------------------------------------------------------------

void Colorbox::OnHover() {
    hovered_ = true;
    frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgHover);
}

void Colorbox::OnHoverEnd() {
    hovered_ = false;
    frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgNormal);
}

void Colorbox::OnPressStart(UIFrame*, TVector2<float>, std::uint8_t) {
    frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgPress);
}

void Colorbox::OnPressCancel() { swatchFrame_->BGColor = value.ToColori(); }

void Colorbox::OnPress(UIFrame*, TVector2<float>) {
    // Holds a reference to the box for the rest of the method, because its frame is still used
    // after StartColorPick returns, even if the call drops other references.
    const std::shared_ptr<Widget> keep = GetSelf();
    StartColorPick();
    const UIStyle& style = GetUIStyle(frame.GetUI());
    // Runs whether or not a picker was found, so the press colour does not stay behind.
    frame.SetTextureColor(hovered_ ? style.ButtonBgHover : style.ButtonBgNormal);
}

void Colorbox::ApplyShowNoValue(bool show) {
    // Only entering the state is handled here. On leaving it, SetValueFromLuaObj goes on to
    // SetColor, which repaints the swatch.
    if (show)
        swatchFrame_->BGColor = Colori{0, 0, 0, 0};
}

void Colorbox::ApplyLook() {
    Widget::ApplyLook();
    swatchFrame_->BGColor = value.ToColori();
}

void Colorbox::ApplyStyle() {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    swatchFrame_->BGColor = value.ToColori();
    frame.SetTextureColor(hovered_ ? style.ButtonBgHover : style.ButtonBgNormal);
}

std::size_t Colorbox::MemoryUsage() const { return sizeof(Colorbox) - sizeof(Widget); }

// ---- value -------------------------------------------------------------------------------------

lua::LuaRef Colorbox::GetValueIntoLuaObj(lua_State* L) {
    lua::EnsureStack(L, 2);
    lua::Push(L, value);
    return lua::LuaRef::Pop(L);
}

void Colorbox::SetValueFromLuaObj(lua::LuaRef ref) {
    const LuaRefView v(ref);
    const bool noValue = IsNoValueObject(v);
    // The marker changes the no-value state and leaves the stored colour as it was.
    SetShowNoValue(noValue);
    if (noValue)
        return;
    // Only a Color: the colour-like rule of the binding layer would take vectors too.
    const Colorf* c = v.Type() == LUA_TUSERDATA ? lua::UsertypeTraits<Colorf>::TryGet(v.L(), v.Index()) : nullptr;
    // Covers both a value that is not userdata and userdata of another type; the stored colour is
    // unchanged when this throws.
    if (c == nullptr)
        throw lua::LuaErrorText{"Colorbox::SetValue: value is not Color"};
    SetColor(*c);
}

// ---- records -----------------------------------------------------------------------------------

void Colorbox::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    // Four components in the order x, y, z, w, then the base record; Load depends on the same
    // order.
    out.Save(value.x);
    out.Save(value.y);
    out.Save(value.z);
    out.Save(value.w);
    Widget::Save(out);
}

void Colorbox::Load(XFile& in) {
    in.LoadTypeVer(kTypeId, kVersion);
    in.Load(value.x);
    in.Load(value.y);
    in.Load(value.z);
    in.Load(value.w);
    Widget::Load(in);
}

void Colorbox::Serialize(XNode& node) {
    Widget::Serialize(node);
    float* parts[4] = {&value.x, &value.y, &value.z, &value.w};
    static constexpr const char* kKeys[4] = {"r", "g", "b", "a"};
    if (node.readMode) {
        XNode* at = node.FindChild("Value");
        // White is left out when writing, so a missing node has to read back as white rather than
        // keep the current colour.
        if (at == nullptr) {
            value = Colorf(1.0f, 1.0f, 1.0f, 1.0f);
            return;
        }
        // The components that are there; the others stay.
        for (int i = 0; i < 4; ++i)
            if (XNode* c = at->FindChild(kKeys[i]))
                *parts[i] = static_cast<float>(c->AsDouble());
        return;
    }
    bool differs = false;
    for (float* p : parts)
        differs = differs || !(*p == 1.0f);
    if (!differs)
        return;
    XNode* at = node.AddChild("Value");
    // One differing component writes all four: (1, 0.5, 1, 1) stores r, g, b and a, and reading it
    // does not depend on the colour held before.
    for (int i = 0; i < 4; ++i)
        at->AddChild(kKeys[i])->SetDouble(*parts[i]);
}

void Colorbox::LuaReg(lua_State* L) {
    LuaClass<Colorbox> cls(L, "Colorbox", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "value : Color", "The current color value of the Colorbox.",
        [](Colorbox& c) {
            RequireLive(c);
            return ValueOut(c);
        },
        [](Colorbox& c, const lua::LuaRef& v) {
            RequireLive(c);
            // Goes through the same path as other Lua values, so a script can also assign the
            // no-value marker.
            c.SetValueFromLuaObj(v);
        });
    cls.Register();
}

} // namespace yq::ui
