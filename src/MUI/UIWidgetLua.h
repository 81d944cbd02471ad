#pragma once
// Pieces the widget classes share in their Lua members and looks: the destroyed check,
// the "no value" marker, button types and scale modes by name, and glyph names that
// name nothing in the atlas.

#include "MUI/UIEnums.h"
#include "MUI/UIStyle.h"

#include <cstdint>
#include <optional>
#include <string>

struct lua_State;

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
// when the type leaves the colour as it is (a byte without a name).
bool ButtonFaceColor(const UIStyle& style, std::uint8_t type, bool value, bool hover, Colori& out);

std::optional<UITextureScaleMode> ScaleModeByName(const std::string& name);
std::string ScaleModeName(UITextureScaleMode mode, const char* fallback);

// Sets a glyph on a frame; a name the atlas lacks draws nothing and is logged once per
// name ("<who>: no glyph named '<name>'").
void SetGlyphChecked(UIFrame& frame, const std::string& name, const char* who);
void SetGlyphModeChecked(UIFrame& frame, const std::string& name, UITextureScaleMode mode, const char* who);

} // namespace yq::ui
