#include "MUI/UISeparator.h"

#include "Core/Script/LuaClass.h"
#include "Core/XFile.h"

namespace yq::ui {

Separator::Separator(UI* ui, Widget* parent) : Widget(ui, parent) {
    ownLayoutDefaults_ = true;
    bgFrame = false;
    frame.SetSize({100.0f, 1.0f}, UISizeType::Percent, UISizeType::Units);
    frame.SetEndLine(true);
    ShowLine();
}

void Separator::ShowLine() {
    frame.SetTexture("solid", UITextureScaleMode::Stretch, GetUIStyle(frame.GetUI()).InputBorder);
}

// The line is the separator's whole look: re-applying the stored look (a clone, a loaded
// record) keeps it, whatever the stored background flag says.
void Separator::ApplyLook() {
    Widget::ApplyLook();
    ShowLine();
}

void Separator::ApplyStyle() {
    frame.SetTextureColor(GetUIStyle(frame.GetUI()).InputBorder);
    Widget::ApplyStyle();
}

void Separator::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    Widget::Save(out);
}

void Separator::Load(XFile& in) {
    in.LoadTypeVer(kTypeId, kVersion);
    Widget::Load(in);
}

void Separator::RegisterLua(lua_State* L) {
    LuaClass<Separator> cls(L, "Separator", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Register();
}

} // namespace yq::ui
