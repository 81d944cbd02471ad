/*
 * Lets C++ look at Lua values by stack index: a guard object keeps a reference's value on the
 * stack while the other functions check its type and convert it, and pops it when it goes out of
 * scope.
 */
#include "MUI/UIValueLua.h"

#include <lua.hpp>

#include <cmath>
#include <limits>

namespace yq::ui {

LuaRefView::LuaRefView(const lua::LuaRef& ref) : L_(ref.State()) {
    if (L_ == nullptr)
        return;
    lua::EnsureStack(L_, 2);
    ref.Push(L_);
    index_ = lua_gettop(L_);
}

LuaRefView::~LuaRefView() {
    // This also drops anything pushed above the value, so guards on one state must end in reverse
    // order.
    if (L_ != nullptr)
        lua_settop(L_, index_ - 1);
}

int LuaRefView::Type() const { return L_ != nullptr ? lua_type(L_, index_) : LUA_TNIL; }

bool IsNoValueObject(const LuaRefView& v) {
    return v.Type() == LUA_TUSERDATA && lua::UsertypeTraits<UINoValue>::TryGet(v.L(), v.Index()) != nullptr;
}

std::int64_t LuaNumberToInteger(lua_State* L, int index) {
    int exact = 0;
    const lua_Integer i = lua_tointegerx(L, index, &exact);
    return exact != 0 ? static_cast<std::int64_t>(i) : 0;
}

std::int64_t SaturatingInteger(double v) {
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (std::isnan(v))
        return 0;
    // 2^63 itself does not fit the result, so it saturates here; -2^63 does fit and reaches the
    // cast.
    if (v >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (v < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::optional<std::uint8_t> EnumFromLua(const LuaRefView& v, std::optional<std::uint8_t> (*word)(const std::string&),
                                        const std::string& error) {
    // 257 gives 1, -1 gives 255, and 1.5 gives 0.
    if (v.Type() == LUA_TNUMBER)
        return static_cast<std::uint8_t>(static_cast<std::uint64_t>(LuaNumberToInteger(v.L(), v.Index())) & 0xFF);
    if (v.Type() == LUA_TSTRING) {
        const std::string text = lua_tostring(v.L(), v.Index());
        if (std::optional<std::uint8_t> value = word(text))
            return value;
        throw lua::LuaErrorText{error + text};
    }
    return std::nullopt;
}

} // namespace yq::ui
