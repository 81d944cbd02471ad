#pragma once
// RegisterYQType: an engine type as a Lua usertype whose class table is marked with the
// type's identity, so the engine recognises any Lua object of that type:
//
//   "__name"     the class name
//   "yqtype"     the type id (instances answer it through their metatable)
//   "yqtypestr"  the class name
//
// The constructor set goes under the key "new" (called with '.' or ':'): the given
// factories, resolved by argument count and types, or none, in which case "new" raises
// "sol: cannot call this constructor (tagged as non-constructible)". The caller binds
// the members and registers the class's doc record on the returned usertype.
//
// Throws std::runtime_error before anything changes in the Lua state: "YQType out of
// range" (no record: an id of 1300 or more), "YQType is Invalid. Forgot to register
// this type?" / "YQType not registered! Forgot to register this type?" (a record
// never filled), "LuaBindClass: class already registered: <name>" (the global is set).

#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>

namespace yq {

namespace regtype_detail {

// The factories of "new": an exact argument count is required, and a call with ':'
// (the class table as first argument, upvalue 2) skips that table.
template <class... F>
struct NewSet {
    std::tuple<F...> fns;

    template <std::size_t I = 0>
    int TryEach(lua_State* L, int base, int n) {
        if constexpr (I == sizeof...(F)) {
            throw lua::LuaErrorText{lua::kErrNoMatch, true};
        } else {
            using Inv = lua::InvokerFor<std::tuple_element_t<I, std::tuple<F...>>>;
            if (Inv::Matches(L, base, n))
                return Inv::CallUnchecked(L, std::get<I>(fns), base);
            return TryEach<I + 1>(L, base, n);
        }
    }
    static int Entry(lua_State* L) {
        auto* self = static_cast<NewSet*>(lua::BoxObject(L, lua_upvalueindex(1)));
        const int base = lua::FirstArg<true>(L);
        const int n = lua::Guard(L, [&] { return self->TryEach(L, base, lua_gettop(L) - base + 1); });
        if (n < 0)
            lua::RaiseFromGuard(L, n);
        return n;
    }
};

} // namespace regtype_detail

template <class T, class... F>
lua::Usertype<T> RegisterYQType(lua_State* L, std::uint16_t typeId, const std::string& name, F&&... factories) {
    if (YQTypeGetInfo(typeId) == nullptr)
        throw std::runtime_error("YQType out of range");
    YQTypeCheckRegistered(typeId);
    LuaBindClass(L, name);

    lua::Usertype<T> ut(L, name);
    if constexpr (sizeof...(F) == 0) {
        ut.NoNew();
    } else {
        using Set = regtype_detail::NewSet<std::decay_t<F>...>;
        lua::NewBoxed<Set>(L, std::tuple<std::decay_t<F>...>(std::forward<F>(factories)...));
        ut.Core().PushClass();
        lua_pushcclosure(L, &Set::Entry, 2);
        ut.Core().SetMemberFromTop("new");
    }
    lua_pushlstring(L, name.data(), name.size());
    ut.Core().AssignThroughClass("__name", -1);
    lua_pushinteger(L, typeId);
    ut.Core().AssignThroughClass("yqtype", -1);
    ut.Core().AssignThroughClass("yqtypestr", -2);
    lua_pop(L, 2);
    return ut;
}

} // namespace yq
