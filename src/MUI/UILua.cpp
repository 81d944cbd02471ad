// The UI's Lua registration: the global UI table, UINoValue and the UI enum tables.

#include "MUI/UITypes.h"

#include "Core/Script/LuaBareClass.h"

#include <cstdint>

namespace yq::ui {

namespace {
// UIRelativeTo, UISizeType, UIPropertyMode, UITextAlign, UIInputType, UIButtonType,
// UISliderType, UILabelType and WidgetEvent, in export order. The alignment,
// justification, overflow and texture-scale enums (411, 412, 413, 408) have no name in
// the type registry's name table, so they have no global to go under.
constexpr std::uint16_t kUIEnums[] = {410, 401, 402, 403, 405, 406, 407, 409, 404};
} // namespace

void UI::LuaReg(lua_State* L, bool client) {
    if (!client)
        return;
    LuaRegBareClass<UI>(L, "UI", 314, false, true);
    LuaRegBareClass<UINoValue>(L, "UINoValue", 323, false, true);
    for (std::uint16_t id : kUIEnums)
        LuaRegEnumType(L, id);
}

} // namespace yq::ui
