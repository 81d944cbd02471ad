#pragma once
// CreateYQUsertype: the one creator of a Lua class for a registered engine type.
//
//   1. the type id must be registered (YQTypeCheckRegistered: "YQType out of range",
//      "YQType is Invalid. Forgot to register this type?", "YQType not registered!
//      Forgot to register this type?");
//   2. the class name must be free in the state (LuaBindClass: "LuaBindClass: class
//      already registered: <name>");
//   3. the class is created; "new" refuses construction ("sol: cannot call this
//      constructor (tagged as non-constructible)") unless factories are given, which
//      then answer "new" (called with '.' or ':'), chosen by exact argument count and
//      types;
//   4. the marks "__name" (the name), "yqtype" (the type id, an integer) and "yqtypestr"
//      (the name) are set, in this order; every value's metatable answers them.
//
// The errors of steps 1 and 2 are std::runtime_error, thrown before anything changes in
// the Lua state. Classes are written with LuaClass (Core/Script/LuaClass.h), which makes
// them here with the type id the registry holds for the native type (YQLuaTypeId).

#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

namespace yq {

template <class T>
struct YQNativeType; // Core/YQAny.h

// The registry's id of a native type: its compiled-in id where it has one
// (YQNativeType), else the id its registration entered (YQTypeOf).
template <class T>
std::uint16_t YQLuaTypeId() {
    if constexpr (requires { YQNativeType<T>::id; })
        return YQNativeType<T>::id;
    else
        return YQTypeOf<T>();
}

namespace usertype_detail {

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

} // namespace usertype_detail

// Makes "new" of the class call the factories (an exact argument count is required).
template <class T, class... F>
void SetYQNew(lua::Usertype<T>& ut, F&&... factories) {
    lua_State* L = ut.State();
    using Set = usertype_detail::NewSet<std::decay_t<F>...>;
    lua::NewBoxed<Set>(L, std::tuple<std::decay_t<F>...>(std::forward<F>(factories)...));
    ut.Core().PushClass();
    lua_pushcclosure(L, &Set::Entry, 2);
    ut.Core().SetMemberFromTop("new");
}

template <class T, class... F>
lua::Usertype<T> CreateYQUsertype(lua_State* L, const std::string& name, std::uint16_t typeId, F&&... factories) {
    YQTypeCheckRegistered(typeId);
    LuaBindClass(L, name);
    lua::Usertype<T> ut(L, name);
    if constexpr (sizeof...(F) == 0)
        ut.NoNew();
    else
        SetYQNew(ut, std::forward<F>(factories)...);
    lua_pushlstring(L, name.data(), name.size());
    ut.Core().AssignThroughClass("__name", -1);
    lua_pushinteger(L, typeId);
    ut.Core().AssignThroughClass("yqtype", -1);
    ut.Core().AssignThroughClass("yqtypestr", -2);
    lua_pop(L, 2);
    return ut;
}

// The type id comes from the type registry by the native type.
template <class T>
lua::Usertype<T> CreateYQUsertype(lua_State* L, const std::string& name) {
    return CreateYQUsertype<T>(L, name, YQLuaTypeId<T>());
}

} // namespace yq
