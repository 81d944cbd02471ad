#pragma once
// Pieces the widget classes share in their Lua members and looks: the destroyed check,
// the "no value" marker, button types and scale modes by name, and glyph names that
// name nothing in the atlas.

#include "MUI/UIEnums.h"
#include "MUI/UIStyle.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace yq {
namespace lua {
class LuaRef;
}
} // namespace yq

namespace yq::ui {

class UI;
class UIFrame;
class Widget;

// Raises "Object is destroyed" for a widget that was torn down.
void RequireLive(const Widget& w);
// Whether the value at `index` is the UI's "no value" marker (a UINoValue).
bool IsNoValueArg(lua_State* L, int index);

// The six button types by their exact names.
std::optional<UIButtonType> ButtonTypeByName(const std::string& name);
// A button type written by a script: a number keeps its low eight bits (a number that is
// no integer counts as 0), a name must be one of the six (else `what` followed by the
// name is raised); any other value gives nothing.
std::optional<std::uint8_t> ButtonTypeArg(lua_State* L, int index, const char* what);
// The face colour of a button type: at rest (`hover` false) or under the pointer. False
// when the type leaves the colour as it is (a byte without a name). Inline: each hover
// sets two faces.
inline bool ButtonFaceColor(const UIStyle& style, std::uint8_t type, bool value, bool hover, Colori& out) {
    // Each hover and hover end of a button asks it: a range test and, under the pointer,
    // one choice (every type but Silent shows the hover colour), where a switch over the
    // types cost a jump through a table or a chain of taken jumps.
    using T = UIButtonType;
    const auto t = static_cast<T>(type);
    if (type < static_cast<std::uint8_t>(T::Gray) || type > static_cast<std::uint8_t>(T::Toggle))
        return false;
    const Colori none{0, 0, 0, 0};
    if (hover) {
        out = t == T::Silent ? none : style.ButtonBgHover;
        return true;
    }
    Colori rest = none;
    if (t == T::Gray)
        rest = style.ButtonBgGray;
    if (t == T::Normal || (t == T::Toggle && value))
        rest = style.ButtonBgNormal;
    if (t == T::Suggest)
        rest = style.ButtonBgSuggest;
    out = rest;
    return true;
}

// Sets a button face on `frame`: at rest or under the pointer, or the press colour
// (which every type but "Silent" shows).
void ApplyButtonFace(UIFrame& frame, std::uint8_t type, bool value, bool hover);
void ApplyButtonPressFace(UIFrame& frame, std::uint8_t type);
// A boolean value written by a script: the "no value" marker sets the widget's no-value
// state and gives nothing; any other value clears that state and must be a boolean,
// else `what` is raised.
std::optional<bool> BoolValueArg(Widget& w, lua_State* L, int index, const char* what);
// A boolean as a value reference (the value that value-change events carry).
lua::LuaRef BoolRef(lua_State* L, bool on);

std::optional<UITextureScaleMode> ScaleModeByName(const std::string& name);
std::string ScaleModeName(UITextureScaleMode mode, const char* fallback);

// True the first time a key is asked about: what draws nothing is logged once. Bounded
// (1,024 keys), so names that scripts make up cannot grow it for ever.
bool FirstReport(const std::string& key);

// Sets a glyph on a frame; a name the atlas lacks draws nothing and is logged once per
// name ("<who>: no glyph named '<name>'").
void SetGlyphChecked(UIFrame& frame, const std::string& name, const char* who);
void SetGlyphModeChecked(UIFrame& frame, const std::string& name, UITextureScaleMode mode, const char* who);

// Corner shapes: one token ("round", "squircle", "bevel", "scoop", "square", "notch",
// "superellipse(k)" or a number) to its parameter k; false for anything else.
bool CornerShapeFromString(std::string_view token, float& k);
// The canonical text of one k, and of four corners (one text when all are equal).
std::string CornerShapeToString(float k);
std::string CornerShapesToString(const std::array<float, 4>& corners);
// One to four space-separated tokens spread over the corners (top-left, top-right,
// bottom-right, bottom-left) like CSS corner lists; false with the error text otherwise.
bool ParseCornerShapes(std::string_view text, std::array<float, 4>& corners, std::string& error);

} // namespace yq::ui
