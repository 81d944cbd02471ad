#pragma once
// What the value widgets' Lua members share: the destroyed check, the "no value"
// marker, a number's integer as Lua converts it, an enum word or number from a script,
// and the widget's value as a property result (pushed by the widget into the calling
// state).

#include "Core/Script/LuaBind.h"
#include "MUI/UITypes.h"
#include "MUI/UIWidgetLua.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace yq::ui {

// The value a Lua reference holds, pushed on its own state for a look; nil for an
// empty reference. The guard pops it again.
class LuaRefView {
public:
    explicit LuaRefView(const lua::LuaRef& ref);
    ~LuaRefView();
    LuaRefView(const LuaRefView&) = delete;
    LuaRefView& operator=(const LuaRefView&) = delete;
    lua_State* L() const { return L_; }
    // The stack index of the value (0 when the reference is empty).
    int Index() const { return index_; }
    int Type() const;

private:
    lua_State* L_ = nullptr;
    int index_ = 0;
};

// Whether the value is the UI's "no value" marker (a UINoValue userdata).
bool IsNoValueObject(const LuaRefView& v);
// A Lua number as Lua turns it into an integer: integers as they are, floats with an
// exact integer value to it, every other float (fractions, NaN, infinities, out of
// range) to 0.
std::int64_t LuaNumberToInteger(lua_State* L, int index);
// The low byte of a number's integer, or the number of a word of `words` (an unknown
// word throws `error` followed by the word); nothing for any other value.
std::optional<std::uint8_t> EnumFromLua(const LuaRefView& v, std::optional<std::uint8_t> (*word)(const std::string&),
                                        const std::string& error);

// A number as a 64-bit integer, truncated toward zero: NaN gives 0, a number beyond
// the range the nearest limit.
std::int64_t SaturatingInteger(double v);

// A property result that pushes itself into the calling state.
struct LuaPusher {
    std::function<void(lua_State*)> push;
};
// The widget's value (GetValueIntoLuaObj) as a property result.
inline LuaPusher ValueOut(Widget& w) {
    return {[&w](lua_State* L) { w.GetValueIntoLuaObj(L).Push(L); }};
}

} // namespace yq::ui

namespace yq::lua {
template <>
struct Traits<ui::LuaPusher> {
    static int Push(lua_State* L, const ui::LuaPusher& v) {
        v.push(L);
        return 1;
    }
};
} // namespace yq::lua
