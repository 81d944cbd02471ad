#pragma once
// The Lua binding layer: thin templates over LuaBindCore.
//
// Index:
//   TypeOf<T>             process-wide TypeDesc of a native class
//   Traits<T>             check / get / push of one native type (specialise for custom rules)
//   Push, Is, GetAt       values in and out of the stack
//   PushFunction          a C closure calling native callables (overloads tried in order)
//   Usertype<T>           builder of a Lua class for T (constructors, members, properties,
//                         metamethods, bases, fallbacks)
//
// Resolution rules (the ones scripts rely on):
//   - a single callable is called after its arguments pass their checks; a failed check
//     raises "stack index %d, expected %s, received %s: <reason> (bad argument into '<sig>')";
//   - an overload set needs an exact argument count; candidates are tried in registration
//     order, arguments left to right, first match wins; otherwise kErrNoMatch;
//   - member functions check 'self' first (kErrSelfMethod), and so do single functions
//     bound as methods whose first Lua parameter is a reference to the class (unless
//     wrapped with AsArgumentReceiver: then the object is checked as any argument);
//   - numbers: float parameters take any Lua number, integer parameters only Lua integers;
//   - exceptions thrown by callables become Lua errors carrying their text.
// Everything runs inside Guard(); Lua errors are raised only after C++ frames are gone.
// Lua itself is the C++ build (errors unwind as exceptions), so an error that Lua raises
// inside bound code (out of memory on a push, say) also runs the destructors it passes.
//
// What scripts can reach: the class table and instances. getmetatable answers a public
// table of marks ("__name", "yqtype", "yqtypestr"); members, properties, boxes and the
// real metatables stay private (registry and upvalues). A userdata is taken for a class
// only when it carries the metatable made for it; finalizers act only on such userdata.
// Inheritance (Base<B>) is resolved at each lookup, so the order in which derived and
// base classes are bound does not matter and members a base gets later serve derived
// instances; the base's metamethods are copied to derived classes that lack their own.
// The no-matching-call error carries the calling Lua code's position, like luaL_error.
// An exception thrown by a bound callable also writes
// "[sol2] An exception occurred: <text>" to standard error.

#include "Core/Script/LuaBindCore.h"
#include "Core/Script/LuaRef.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace yq::lua {

template <class T>
const TypeDesc* TypeOf() {
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    // One description per class: `const C` and `C&` share C's (a pushed const pointer
    // must find the class bound for C).
    if constexpr (!std::is_same_v<T, U>) {
        return TypeOf<U>();
    } else {
        static TypeDesc* const d = [] {
            static TypeDesc desc;
            desc.cppName = Demangle(typeid(U));
            // Trivially destructible values need no finalizer (cheaper for the collector).
            if constexpr (std::is_destructible_v<U> && !std::is_trivially_destructible_v<U>)
                desc.destroy = [](void* p) { static_cast<U*>(p)->~U(); };
            desc.valueOffset = (sizeof(UdHeader) + alignof(U) - 1) / alignof(U) * alignof(U);
            return &desc;
        }();
        return d;
    }
}

// Arguments that consume the rest of the stack (for functions taking any values).
struct VarArgs {
    lua_State* L = nullptr;
    int first = 0;
    int count = 0;
};

// A callable returning this has left `count` values on top of the stack itself.
struct StackReturn {
    int count = 0;
};

// ---- Traits -------------------------------------------------------------------------

// Default for class types: a userdata of T or of a class derived from T.
template <class T>
struct UsertypeTraits {
    static constexpr int kSlots = 1;
    static bool Check(lua_State* L, int i, ArgError* e) {
        if (lua_type(L, i) != LUA_TUSERDATA) {
            if (e)
                *e = {i, LUA_TUSERDATA, kMsgNotUserdata};
            return false;
        }
        if (ToObject(L, i, TypeOf<T>()) == nullptr) {
            if (e)
                *e = {i, LUA_TUSERDATA, kMsgWrongUserdata};
            return false;
        }
        return true;
    }
    static T& Get(lua_State* L, int i) {
        auto* h = static_cast<UdHeader*>(lua_touserdata(L, i));
        return *static_cast<T*>(HeaderObject(h, TypeOf<T>()));
    }
    // The object, or null when the value is not one (one check instead of Check + Get).
    static T* TryGet(lua_State* L, int i) { return static_cast<T*>(ToObject(L, i, TypeOf<T>())); }
    template <class V>
    static int Push(lua_State* L, V&& v) {
        UdHeader* h = NewUserdata(L, TypeOf<T>(), sizeof(T), Storage::Value);
        void* slot = ValueSlot(h);
        new (slot) T(std::forward<V>(v));
        h->obj = slot;
        h->storage = Storage::Value;
        return 1;
    }
};

template <class T, class Enable = void>
struct Traits : UsertypeTraits<T> {};

template <class T>
struct Traits<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
    static constexpr int kSlots = 1;
    static bool Check(lua_State* L, int i, ArgError* e) {
        if (lua_isinteger(L, i))
            return true;
        if (e)
            *e = {i, LUA_TNUMBER, kMsgNotInteger};
        return false;
    }
    // The integer cut to the target width (300 read as uint8 gives 44).
    static T Get(lua_State* L, int i) { return static_cast<T>(lua_tointeger(L, i)); }
    static int Push(lua_State* L, T v) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(lua_Integer)) {
            if (v > static_cast<T>(std::numeric_limits<lua_Integer>::max()))
                throw LuaErrorText{"integer value will be misrepresented in lua"};
        }
        lua_pushinteger(L, static_cast<lua_Integer>(v));
        return 1;
    }
};

// An enumeration argument taken from any Lua number, as scripts pass enumeration values
// that went through arithmetic: an integer stays as it is (2^53 + 1 keeps its low bit), a
// float with a whole value inside the integer range converts, any other float reads 0
// (Lua's exact integer conversion). The enumeration gets the low 32 bits, unchecked.
template <class E>
struct NumberEnum {
    static_assert(std::is_enum_v<E>);
    E value{};
};

template <class T>
struct Traits<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static constexpr int kSlots = 1;
    static bool Check(lua_State* L, int i, ArgError* e) {
        if (lua_type(L, i) == LUA_TNUMBER)
            return true;
        if (e)
            *e = {i, LUA_TNUMBER, kMsgNotNumber};
        return false;
    }
    static T Get(lua_State* L, int i) { return static_cast<T>(lua_tonumber(L, i)); }
    static int Push(lua_State* L, T v) {
        lua_pushnumber(L, static_cast<lua_Number>(v));
        return 1;
    }
};

// Accepts what a float argument accepts; only the conversion differs.
template <class E>
struct Traits<NumberEnum<E>> {
    static constexpr int kSlots = 1;
    static bool Check(lua_State* L, int i, ArgError* e) { return Traits<double>::Check(L, i, e); }
    static NumberEnum<E> Get(lua_State* L, int i) {
        const lua_Integer n = lua_tointegerx(L, i, nullptr); // 0 when not exact
        return {static_cast<E>(static_cast<std::uint32_t>(static_cast<lua_Unsigned>(n)))};
    }
};

template <>
struct Traits<bool> {
    static constexpr int kSlots = 1;
    static bool Check(lua_State* L, int i, ArgError* e) {
        if (lua_type(L, i) == LUA_TBOOLEAN)
            return true;
        if (e)
            *e = {i, LUA_TBOOLEAN, ""};
        return false;
    }
    static bool Get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
    static int Push(lua_State* L, bool v) {
        lua_pushboolean(L, v ? 1 : 0);
        return 1;
    }
};

struct StringCheck {
    static constexpr int kSlots = 1;
    static bool Check(lua_State* L, int i, ArgError* e) {
        if (lua_type(L, i) == LUA_TSTRING)
            return true;
        if (e)
            *e = {i, LUA_TSTRING, ""};
        return false;
    }
};

template <>
struct Traits<std::string> : StringCheck {
    static std::string Get(lua_State* L, int i) {
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return std::string(s, n);
    }
    static int Push(lua_State* L, const std::string& v) {
        lua_pushlstring(L, v.data(), v.size());
        return 1;
    }
};

template <>
struct Traits<std::string_view> : StringCheck {
    static std::string_view Get(lua_State* L, int i) {
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return std::string_view(s, n);
    }
    static int Push(lua_State* L, std::string_view v) {
        lua_pushlstring(L, v.data(), v.size());
        return 1;
    }
};

template <>
struct Traits<const char*> : StringCheck {
    static const char* Get(lua_State* L, int i) { return lua_tostring(L, i); }
    static int Push(lua_State* L, const char* v) {
        if (v == nullptr)
            lua_pushnil(L);
        else
            lua_pushstring(L, v);
        return 1;
    }
};

template <>
struct Traits<LuaRef> {
    static constexpr int kSlots = 1;
    static bool Check(lua_State*, int, ArgError*) { return true; }
    static LuaRef Get(lua_State* L, int i) { return LuaRef(L, i); }
    static int Push(lua_State* L, const LuaRef& v) {
        v.Push(L);
        return 1;
    }
};

template <>
struct Traits<StackReturn> {
    static int Push(lua_State*, StackReturn r) { return r.count; }
};

// The calling state itself; takes no stack slot.
template <>
struct Traits<lua_State*> {
    static constexpr int kSlots = 0;
    static bool Check(lua_State*, int, ArgError*) { return true; }
    static lua_State* Get(lua_State* L, int) { return L; }
};

template <>
struct Traits<VarArgs> {
    static constexpr int kSlots = -1;
    static bool Check(lua_State*, int, ArgError*) { return true; }
    static VarArgs Get(lua_State* L, int i) {
        int top = lua_gettop(L);
        return VarArgs{L, i, top >= i ? top - i + 1 : 0};
    }
};

template <class T>
struct Traits<std::optional<T>> {
    static constexpr int kSlots = 1;
    static bool Check(lua_State* L, int i, ArgError* e) {
        return lua_isnoneornil(L, i) || Traits<T>::Check(L, i, e);
    }
    static std::optional<T> Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i))
            return std::nullopt;
        return std::optional<T>(Traits<T>::Get(L, i));
    }
    static int Push(lua_State* L, const std::optional<T>& v) {
        if (!v) {
            lua_pushnil(L);
            return 1;
        }
        return Traits<T>::Push(L, *v);
    }
};

// A pointer parameter takes nil (null) or a userdata of the class; a returned pointer
// becomes a userdata referring to the object (nil when null).
template <class T>
struct Traits<T*, std::enable_if_t<std::is_class_v<T>>> {
    static constexpr int kSlots = 1;
    static bool Check(lua_State* L, int i, ArgError* e) {
        return lua_isnoneornil(L, i) || UsertypeTraits<std::remove_cv_t<T>>::Check(L, i, e);
    }
    static T* Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i))
            return nullptr;
        return &UsertypeTraits<std::remove_cv_t<T>>::Get(L, i);
    }
    static int Push(lua_State* L, T* v) {
        PushPointer(L, TypeOf<T>(), const_cast<std::remove_cv_t<T>*>(v));
        return 1;
    }
};

template <class T>
struct Traits<std::shared_ptr<T>> {
    static constexpr int kSlots = 1;
    static bool Check(lua_State* L, int i, ArgError* e) {
        if (!UsertypeTraits<std::remove_cv_t<T>>::Check(L, i, e))
            return false;
        if (static_cast<UdHeader*>(lua_touserdata(L, i))->storage == Storage::Shared)
            return true;
        if (e)
            *e = {i, LUA_TUSERDATA, kMsgWrongUserdata};
        return false;
    }
    static std::shared_ptr<T> Get(lua_State* L, int i) {
        auto* h = static_cast<UdHeader*>(lua_touserdata(L, i));
        T* obj = static_cast<T*>(HeaderObject(h, TypeOf<T>()));
        return std::shared_ptr<T>(*SharedSlot(h), obj); // shares the held owner
    }
    static int Push(lua_State* L, const std::shared_ptr<T>& v) {
        PushShared(L, TypeOf<T>(), const_cast<std::remove_cv_t<T>*>(v.get()), v);
        return 1;
    }
};

// ---- Values in and out ------------------------------------------------------------

template <class T>
struct IsTuple : std::false_type {};
template <class... A>
struct IsTuple<std::tuple<A...>> : std::true_type {};

template <class T>
inline constexpr bool kIsClassRef = std::is_lvalue_reference_v<T> &&
                                    std::is_class_v<std::remove_cv_t<std::remove_reference_t<T>>>;
// Classes handled as usertypes (custom hooks derive their Traits from UsertypeTraits).
template <class D>
inline constexpr bool kIsPlainClass = std::is_class_v<D> && std::is_base_of_v<UsertypeTraits<D>, Traits<D>>;

// Pushes a native value; returns how many Lua values it became.
template <class V>
int Push(lua_State* L, V&& v) {
    using D = std::remove_cv_t<std::remove_reference_t<V>>;
    if constexpr (IsTuple<D>::value) {
        EnsureStack(L, static_cast<int>(std::tuple_size_v<D>) + 1);
        return std::apply([L](auto&&... e) { return (0 + ... + Push(L, std::forward<decltype(e)>(e))); },
                          std::forward<V>(v));
    } else if constexpr (std::is_array_v<D>) {
        EnsureStack(L, 1);
        return Traits<const char*>::Push(L, v);
    } else {
        EnsureStack(L, 1);
        return Traits<D>::Push(L, std::forward<V>(v));
    }
}

// Pushes what a callable returned: class references become userdata referring to the
// object (so a property bound to a field of class type refers to the owner's field);
// such a reference keeps the userdata at ownerIdx (the object it came from) alive.
template <class R, class V>
int PushResult(lua_State* L, V&& v, int ownerIdx = 0) {
    using D = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (kIsClassRef<R> && kIsPlainClass<D>) {
        PushPointer(L, TypeOf<D>(), const_cast<D*>(&v), ownerIdx);
        return 1;
    } else {
        return Push(L, std::forward<V>(v));
    }
}

template <class T>
bool Is(lua_State* L, int i) {
    return Traits<std::remove_cv_t<std::remove_reference_t<T>>>::Check(L, i, nullptr);
}
template <class T>
decltype(auto) GetAt(lua_State* L, int i) {
    return Traits<std::remove_cv_t<std::remove_reference_t<T>>>::Get(L, i);
}

// ---- Callables ---------------------------------------------------------------------

template <class... A>
struct TypeList {};

template <class F>
struct FnInfo : FnInfo<decltype(&std::remove_cvref_t<F>::operator())> {
    static constexpr bool kMember = false;
};
template <class R, class... A>
struct FnInfo<R (*)(A...)> {
    static constexpr bool kMember = false;
    using Ret = R;
    using Args = TypeList<A...>;
    using Self = void;
};
template <class R, class... A>
struct FnInfo<R(A...)> : FnInfo<R (*)(A...)> {};
template <class R, class... A>
struct FnInfo<R (*)(A...) noexcept> : FnInfo<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnInfo<R (C::*)(A...)> {
    static constexpr bool kMember = true;
    using Ret = R;
    using Args = TypeList<A...>;
    using Self = C;
};
template <class R, class C, class... A>
struct FnInfo<R (C::*)(A...) const> {
    static constexpr bool kMember = true;
    using Ret = R;
    using Args = TypeList<A...>;
    using Self = const C;
};
template <class R, class C, class... A>
struct FnInfo<R (C::*)(A...) noexcept> : FnInfo<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnInfo<R (C::*)(A...) const noexcept> : FnInfo<R (C::*)(A...) const> {};

// Lambdas and function objects: their call operator without the closure's own class.
template <class F>
struct CallOp;
template <class R, class C, class... A>
struct CallOp<R (C::*)(A...)> {
    using Ret = R;
    using Args = TypeList<A...>;
};
template <class R, class C, class... A>
struct CallOp<R (C::*)(A...) const> : CallOp<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct CallOp<R (C::*)(A...) noexcept> : CallOp<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct CallOp<R (C::*)(A...) const noexcept> : CallOp<R (C::*)(A...)> {};

template <class F, class = void>
struct Callable {
    // function pointers and member function pointers
    using Info = FnInfo<F>;
    static constexpr bool kMember = Info::kMember;
    using Ret = typename Info::Ret;
    using Args = typename Info::Args;
    using Self = typename Info::Self;
};
template <class F>
struct Callable<F, std::void_t<decltype(&F::operator())>> {
    static constexpr bool kMember = false;
    using Ret = typename CallOp<decltype(&F::operator())>::Ret;
    using Args = typename CallOp<decltype(&F::operator())>::Args;
    using Self = void;
};

// One declared parameter: non-const references to classes take the exact usertype (an
// in-place edit needs the object itself); everything else goes through Traits.
template <class A>
struct Param {
    using D = std::remove_cv_t<std::remove_reference_t<A>>;
    static constexpr bool kStrict = std::is_lvalue_reference_v<A> &&
                                    !std::is_const_v<std::remove_reference_t<A>> && kIsPlainClass<D>;
    using Tr = std::conditional_t<kStrict, UsertypeTraits<D>, Traits<D>>;
    static constexpr int kSlots = Tr::kSlots;
};

std::string SignatureText(const std::string& ret, std::initializer_list<std::string> args);

template <class T>
struct IsNumberEnum : std::false_type {};
template <class E>
struct IsNumberEnum<NumberEnum<E>> : std::true_type {
    using Enum = E;
};

template <class T>
std::string TypeText() {
    using D = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_void_v<D>)
        return "void";
    else if constexpr (std::is_same_v<D, std::string>)
        return "std::string";
    else if constexpr (std::is_same_v<D, std::string_view>)
        return "std::string_view";
    else if constexpr (std::is_same_v<D, const char*>)
        return "const char*";
    else if constexpr (kIsPlainClass<D>)
        return TypeOf<D>()->Name();
    else if constexpr (IsNumberEnum<D>::value)
        return Demangle(typeid(typename IsNumberEnum<D>::Enum));
    else
        return Demangle(typeid(D));
}

template <class C, class R, class... A>
struct Invoker {
    static constexpr int kCount = sizeof...(A);
    static constexpr std::array<int, kCount + 1> Offsets() {
        std::array<int, kCount + 1> o{};
        constexpr int slots[] = {Param<A>::kSlots..., 0};
        for (int i = 0; i < kCount; ++i)
            o[i + 1] = o[i] + (slots[i] > 0 ? slots[i] : 0);
        return o;
    }
    static constexpr std::array<int, kCount + 1> kOff = Offsets();
    static constexpr bool kVariadic = ((Param<A>::kSlots < 0) || ... || false);
    static constexpr bool kMember = !std::is_void_v<C>;
    // Lua values a call takes (self included).
    static constexpr int kArity = kOff[kCount] + (kMember ? 1 : 0);

    static std::string Signature() { return SignatureText(TypeText<R>(), {TypeText<A>()...}); }

    template <std::size_t... I>
    static bool CheckArgs([[maybe_unused]] lua_State* L, [[maybe_unused]] int base, [[maybe_unused]] ArgError* e,
                          std::index_sequence<I...>) {
        return (Param<A>::Tr::Check(L, base + kOff[I], e) && ...);
    }
    static bool Matches(lua_State* L, int base, int n) {
        if (kVariadic ? n < kArity : n != kArity)
            return false;
        if constexpr (kMember) {
            if (!UsertypeTraits<std::remove_const_t<C>>::Check(L, base, nullptr))
                return false;
            ++base;
        }
        return CheckArgs(L, base, nullptr, std::index_sequence_for<A...>{});
    }

    template <class F, std::size_t... I>
    static int CallImpl(lua_State* L, F& f, int base, std::index_sequence<I...>) {
        if constexpr (kMember) {
            C& self = UsertypeTraits<std::remove_const_t<C>>::Get(L, base);
            const int selfIdx = base++;
            if constexpr (std::is_void_v<R>) {
                (self.*f)(Param<A>::Tr::Get(L, base + kOff[I])...);
                return 0;
            } else {
                return PushResult<R>(L, (self.*f)(Param<A>::Tr::Get(L, base + kOff[I])...), selfIdx);
            }
        } else {
            if constexpr (std::is_void_v<R>) {
                f(Param<A>::Tr::Get(L, base + kOff[I])...);
                return 0;
            } else {
                return PushResult<R>(L, f(Param<A>::Tr::Get(L, base + kOff[I])...));
            }
        }
    }
    // Checked call of a single (not overloaded) callable.
    // The receiver is the first parameter that takes a Lua value when it is a reference
    // to the class being bound (`Self`): a function written for the class is its method,
    // and a call without the object is the same misuse as for a member function.
    template <class Self>
    static constexpr int ReceiverParam() {
        if constexpr (std::is_void_v<Self> || kMember) {
            return -1;
        } else {
            constexpr bool refs[] = {(std::is_reference_v<A> &&
                                      std::is_same_v<std::remove_cvref_t<A>, Self>)..., false};
            constexpr int slots[] = {Param<A>::kSlots..., 0};
            for (int i = 0; i < kCount; ++i) {
                if (slots[i] != 0)
                    return refs[i] ? i : -1;
            }
            return -1;
        }
    }
    template <std::size_t... I>
    static bool CheckReceiver(lua_State* L, int at, int index, std::index_sequence<I...>) {
        return ((static_cast<int>(I) != index || Param<A>::Tr::Check(L, at, nullptr)) && ...);
    }
    template <class Self = void, class F>
    static int CallChecked(lua_State* L, F& f, int base) {
        int argBase = base;
        if constexpr (kMember) {
            if (!UsertypeTraits<std::remove_const_t<C>>::Check(L, base, nullptr))
                throw LuaErrorText{kErrSelfMethod};
            ++argBase;
        }
        if constexpr (constexpr int r = ReceiverParam<Self>(); r >= 0) {
            if (!CheckReceiver(L, base + kOff[r], r, std::index_sequence_for<A...>{}))
                throw LuaErrorText{kErrSelfMethod};
        }
        ArgError e;
        if (!CheckArgs(L, argBase, &e, std::index_sequence_for<A...>{}))
            throw LuaErrorText{ArgErrorText(L, e, Signature().c_str())};
        return CallImpl(L, f, base, std::index_sequence_for<A...>{});
    }
    template <class F>
    static int CallUnchecked(lua_State* L, F& f, int base) {
        return CallImpl(L, f, base, std::index_sequence_for<A...>{});
    }
};

template <class F, class C = typename Callable<F>::Self, class R = typename Callable<F>::Ret,
          class Args = typename Callable<F>::Args>
struct InvokerOf;
template <class F, class C, class R, class... A>
struct InvokerOf<F, C, R, TypeList<A...>> {
    using type = Invoker<C, R, A...>;
};
template <class F>
using InvokerFor = typename InvokerOf<std::decay_t<F>>::type;

// Runs `body`, turning C++ exceptions into a message on the stack: returns -1, or -2 when
// the message wants the caller's position (RaiseFromGuard raises it either way). A Lua
// error raised inside `body` (out of memory, a failing metamethod) passes through as
// Lua's own unwinding, so the destructors of every frame it leaves run.
template <class Body>
int Guard(lua_State* L, Body&& body) {
    try {
        return body();
    } catch (const LuaErrorText& e) {
        if (lua_checkstack(L, 2))
            lua_pushlstring(L, e.text.data(), e.text.size());
        return e.where ? -2 : -1;
    } catch (const std::exception& e) {
        ReportException(e.what());
        if (lua_checkstack(L, 2))
            lua_pushstring(L, e.what());
    } catch (...) {
        if (IsLuaUnwind())
            throw;
        ReportException(kErrUnknownException);
        if (lua_checkstack(L, 2))
            lua_pushstring(L, kErrUnknownException);
    }
    return -1;
}

// Raises what Guard left (call from the C function frame only, no C++ objects alive).
[[noreturn]] inline void RaiseFromGuard(lua_State* L, int code) {
    if (code == -2)
        RaiseWithPosition(L);
    RaiseTop(L);
}

// Stack index of the first argument: a static function called with ':' on its class
// table (upvalue 2) skips that table.
template <bool kStatic>
inline int FirstArg(lua_State* L) {
    if constexpr (kStatic) {
        if (lua_rawequal(L, 1, lua_upvalueindex(2)))
            return 2;
    }
    return 1;
}

// Callables without state (captureless lambdas) are made where they are called, which
// spares reading the box from the closure's upvalue on every call.
template <class... F>
inline constexpr bool kStateless = ((std::is_empty_v<F> && std::is_default_constructible_v<F>) && ...);

// A callable bound as a method whose object is an ordinary first argument: a missing or
// wrong object gets the argument error of its stack index, not the receiver error.
template <class F>
struct ReceiverAsArgument : F {
    using F::operator();
};
template <class F>
ReceiverAsArgument<std::decay_t<F>> AsArgumentReceiver(F&& f) {
    return {std::forward<F>(f)};
}
template <class F>
struct IsReceiverAsArgument : std::false_type {};
template <class F>
struct IsReceiverAsArgument<ReceiverAsArgument<F>> : std::true_type {};

// `Self`: the class whose methods the set is (void for free functions); see ReceiverParam.
template <bool kStatic, class Self, class... F>
struct FunctionSet {
    std::tuple<F...> fns;

    template <std::size_t I = 0>
    int TryEach(lua_State* L, int base, int n) {
        if constexpr (I == sizeof...(F)) {
            throw LuaErrorText{kErrNoMatch, true};
        } else {
            using Inv = InvokerFor<std::tuple_element_t<I, std::tuple<F...>>>;
            if (Inv::Matches(L, base, n))
                return Inv::CallUnchecked(L, std::get<I>(fns), base);
            return TryEach<I + 1>(L, base, n);
        }
    }

    int Run(lua_State* L, int base) {
        if constexpr (sizeof...(F) == 1) {
            using Fn = std::tuple_element_t<0, std::tuple<F...>>;
            using Inv = InvokerFor<Fn>;
            using Receiver = std::conditional_t<IsReceiverAsArgument<Fn>::value, void, Self>;
            return Inv::template CallChecked<Receiver>(L, std::get<0>(fns), base);
        } else {
            return TryEach(L, base, lua_gettop(L) - base + 1);
        }
    }

    static int Entry(lua_State* L) {
        int n;
        if constexpr (kStateless<F...>) {
            n = Guard(L, [&] { return FunctionSet{}.Run(L, FirstArg<kStatic>(L)); });
        } else {
            auto* self = static_cast<FunctionSet*>(BoxObject(L, lua_upvalueindex(1)));
            n = Guard(L, [&] { return self->Run(L, FirstArg<kStatic>(L)); });
        }
        if (n < 0)
            RaiseFromGuard(L, n);
        return n;
    }
};

// Overload sets that always resolve by count and types (constructors, metamethods).
template <int kBase, class... F>
struct OverloadSet {
    std::tuple<F...> fns;

    template <std::size_t I = 0>
    int TryEach(lua_State* L, int base, int n) {
        if constexpr (I == sizeof...(F)) {
            throw LuaErrorText{kErrNoMatch, true};
        } else {
            using Inv = InvokerFor<std::tuple_element_t<I, std::tuple<F...>>>;
            if (Inv::Matches(L, base, n))
                return Inv::CallUnchecked(L, std::get<I>(fns), base);
            return TryEach<I + 1>(L, base, n);
        }
    }
    static int Entry(lua_State* L) {
        int n;
        if constexpr (kStateless<F...>) {
            n = Guard(L, [&] { return OverloadSet{}.TryEach(L, kBase, lua_gettop(L) - kBase + 1); });
        } else {
            auto* self = static_cast<OverloadSet*>(BoxObject(L, lua_upvalueindex(1)));
            n = Guard(L, [&] { return self->TryEach(L, kBase, lua_gettop(L) - kBase + 1); });
        }
        if (n < 0)
            RaiseFromGuard(L, n);
        return n;
    }
};

template <class Box, class... Args>
Box* NewBoxed(lua_State* L, Args&&... args) {
    EnsureStack(L, 3);
    void* mem = NewBox(L, sizeof(Box));
    auto* b = new (mem) Box{std::forward<Args>(args)...};
    ArmBox(mem, [](void* p) { static_cast<Box*>(p)->~Box(); });
    return b;
}

namespace detail {
template <bool kStatic, class Self = void, class... F>
void PushSet(lua_State* L, int classIdx, F&&... f) {
    using Set = FunctionSet<kStatic, Self, std::decay_t<F>...>;
    if constexpr (kStatic)
        classIdx = lua_absindex(L, classIdx);
    NewBoxed<Set>(L, std::tuple<std::decay_t<F>...>(std::forward<F>(f)...));
    if constexpr (kStatic) {
        lua_pushvalue(L, classIdx);
        lua_pushcclosure(L, &Set::Entry, 2);
    } else {
        lua_pushcclosure(L, &Set::Entry, 1);
    }
}
} // namespace detail

// Pushes a function calling f (one callable) or the first matching of an overload set.
template <class... F>
void PushFunction(lua_State* L, F&&... f) {
    detail::PushSet<false>(L, 0, std::forward<F>(f)...);
}

// Pushes an overload set resolved by argument count and types even with one candidate.
template <int kBase = 1, class... F>
void PushOverloads(lua_State* L, F&&... f) {
    using Set = OverloadSet<kBase, std::decay_t<F>...>;
    NewBoxed<Set>(L, std::tuple<std::decay_t<F>...>(std::forward<F>(f)...));
    lua_pushcclosure(L, &Set::Entry, 1);
}

template <class... F>
void SetGlobalFunction(lua_State* L, const char* name, F&&... f) {
    PushFunction(L, std::forward<F>(f)...);
    lua_setglobal(L, name);
}

template <class... F>
void SetFieldFunction(lua_State* L, int tableIdx, const char* name, F&&... f) {
    tableIdx = lua_absindex(L, tableIdx);
    PushFunction(L, std::forward<F>(f)...);
    lua_setfield(L, tableIdx, name);
}

// The construction of T from the given argument types, for use in constructor sets.
template <class T, class... A>
auto Construct() {
    return [](A... a) { return T(std::forward<A>(a)...); };
}

// A C function that always fails with the non-constructible text ("new" of value types).
int NonConstructible(lua_State* L);

// ---- Properties --------------------------------------------------------------------

template <class Lst>
struct PFirst;
template <class A, class... R>
struct PFirst<TypeList<A, R...>> {
    using type = A;
};
template <class Lst>
struct PSecond;
template <class A, class B, class... R>
struct PSecond<TypeList<A, B, R...>> {
    using type = B;
};
template <class Lst>
struct PCount;
template <class... A>
struct PCount<TypeList<A...>> : std::integral_constant<int, sizeof...(A)> {};

template <class C, class G, class S>
struct PropImpl : PropEntry {
    G g;
    S s;

    static C* Self(lua_State* L, const char* err) {
        C* c = UsertypeTraits<C>::TryGet(L, 1);
        if (c == nullptr)
            throw LuaErrorText{err};
        return c;
    }

    static int DoGet(lua_State* L, PropEntry* e) {
        auto* p = static_cast<PropImpl*>(e);
        return Guard(L, [&]() -> int {
            if constexpr (std::is_member_object_pointer_v<G>) {
                C* c = Self(L, kErrSelfRead);
                return PushResult<decltype((c->*(p->g)))>(L, c->*(p->g), 1);
            } else if constexpr (std::is_member_function_pointer_v<G>) {
                C* c = Self(L, kErrSelfRead);
                using R = typename FnInfo<G>::Ret;
                return PushResult<R>(L, (c->*(p->g))(), 1);
            } else if constexpr (std::is_invocable_v<G&, C&>) {
                C* c = Self(L, kErrSelfRead);
                using R = std::invoke_result_t<G&, C&>;
                return PushResult<R>(L, p->g(*c), 1);
            } else {
                using R = std::invoke_result_t<G&>;
                return PushResult<R>(L, p->g());
            }
        });
    }

    // DoGet on an object the caller has checked (index 1 is that object's userdata).
    static int DoGetOn(lua_State* L, PropEntry* e, void* obj) {
        auto* p = static_cast<PropImpl*>(e);
        C* c = static_cast<C*>(obj);
        return Guard(L, [&]() -> int {
            if constexpr (std::is_member_object_pointer_v<G>) {
                return PushResult<decltype((c->*(p->g)))>(L, c->*(p->g), 1);
            } else if constexpr (std::is_member_function_pointer_v<G>) {
                using R = typename FnInfo<G>::Ret;
                return PushResult<R>(L, (c->*(p->g))(), 1);
            } else {
                using R = std::invoke_result_t<G&, C&>;
                return PushResult<R>(L, p->g(*c), 1);
            }
        });
    }
    static constexpr bool kGetsOnObject =
        std::is_member_object_pointer_v<G> || std::is_member_function_pointer_v<G> || std::is_invocable_v<G&, C&>;

    template <class V>
    static decltype(auto) Value(lua_State* L, const std::string& sig) {
        ArgError e;
        if (!Param<V>::Tr::Check(L, 3, &e))
            throw LuaErrorText{ArgErrorText(L, e, sig.c_str())};
        return Param<V>::Tr::Get(L, 3);
    }

    static int DoSet(lua_State* L, PropEntry* e) {
        auto* p = static_cast<PropImpl*>(e);
        return Guard(L, [&]() -> int {
            if constexpr (std::is_member_object_pointer_v<S>) {
                C* c = Self(L, kErrSelfWrite);
                using M = std::remove_reference_t<decltype(c->*(p->s))>;
                c->*(p->s) = Value<M>(L, SignatureText("void", {TypeText<M>()}));
            } else if constexpr (std::is_member_function_pointer_v<S>) {
                C* c = Self(L, kErrSelfWrite);
                using V = typename PFirst<typename FnInfo<S>::Args>::type;
                (c->*(p->s))(Value<V>(L, SignatureText("void", {TypeText<V>()})));
            } else if constexpr (PCount<typename Callable<S>::Args>::value == 2) {
                C* c = Self(L, kErrSelfWrite);
                using V = typename PSecond<typename Callable<S>::Args>::type;
                p->s(*c, Value<V>(L, SignatureText("void", {TypeText<V>()})));
            } else {
                using V = typename PFirst<typename Callable<S>::Args>::type;
                p->s(Value<V>(L, SignatureText("void", {TypeText<V>()})));
            }
            return 0;
        });
    }

};

struct NoAccess {};

// ---- Usertype builder ----------------------------------------------------------------

template <class T>
class Usertype {
public:
    // Creates the class tables and the global `name` (the caller checks that it is free).
    Usertype(lua_State* L, const std::string& name) : core_(L, TypeOf<T>(), name) {}

    ClassCore& Core() { return core_; }
    lua_State* State() const { return core_.State(); }

    // Construction by calling the class table: the overload set of factories returning T.
    template <class... F>
    Usertype& Ctor(F&&... f) {
        PushOverloads<2>(State(), std::forward<F>(f)...);
        core_.SetCallFromTop();
        return *this;
    }
    // "new" raises the non-constructible error.
    Usertype& NoNew() {
        lua_pushcfunction(State(), &NonConstructible);
        core_.SetMemberFromTop("new");
        return *this;
    }
    template <class... F>
    Usertype& Method(const char* name, F&&... f) {
        detail::PushSet<false, T>(State(), 0, std::forward<F>(f)...);
        core_.SetMemberFromTop(name);
        return *this;
    }
    // Static functions may be called with '.' or ':' (the class table is then skipped).
    template <class... F>
    Usertype& Static(const char* name, F&&... f) {
        core_.PushClass();
        detail::PushSet<true>(State(), -1, std::forward<F>(f)...);
        lua_remove(State(), -2);
        core_.SetMemberFromTop(name);
        return *this;
    }
    template <class... F>
    Usertype& Meta(const char* name, F&&... f) {
        if constexpr (sizeof...(F) == 1)
            detail::PushSet<false>(State(), 0, std::forward<F>(f)...);
        else
            PushOverloads<1>(State(), std::forward<F>(f)...);
        core_.SetMetaFromTop(name);
        return *this;
    }
    template <class G, class S>
    Usertype& Property(const char* name, G g, S s) {
        return AddProp<G, S>(name, std::move(g), std::move(s), true, true, false);
    }
    template <class G>
    Usertype& Readonly(const char* name, G g) {
        return AddProp<G, NoAccess>(name, std::move(g), NoAccess{}, true, false, false);
    }
    template <class S>
    Usertype& Writeonly(const char* name, S s) {
        return AddProp<NoAccess, S>(name, NoAccess{}, std::move(s), false, true, false);
    }
    // A property of the class itself (getter takes no object).
    template <class G>
    Usertype& StaticReadonly(const char* name, G g) {
        return AddProp<G, NoAccess>(name, std::move(g), NoAccess{}, true, false, true);
    }
    // Sets a plain value member (constants, tables).
    template <class V>
    Usertype& Value(const char* name, V&& v) {
        Push(State(), std::forward<V>(v));
        core_.SetMemberFromTop(name);
        return *this;
    }
    template <class B>
    Usertype& Base() {
        auto* d = const_cast<TypeDesc*>(TypeOf<T>());
        bool known = false;
        for (const BaseLink& l : d->bases)
            known = known || l.base == TypeOf<B>();
        if (!known)
            d->bases.push_back({TypeOf<B>(), [](void* p) -> void* { return static_cast<B*>(static_cast<T*>(p)); }});
        core_.LinkBase(TypeOf<B>());
        return *this;
    }
    // Called as f(self, key) for keys that are no member.
    template <class F>
    Usertype& IndexFallback(F&& f) {
        PushFunction(State(), std::forward<F>(f));
        core_.SetIndexFallbackFromTop();
        return *this;
    }
    // Called as f(self, key, value) for keys that are no property.
    template <class F>
    Usertype& NewIndexFallback(F&& f) {
        PushFunction(State(), std::forward<F>(f));
        core_.SetNewIndexFallbackFromTop();
        return *this;
    }

private:
    template <class G, class S>
    Usertype& AddProp(const char* name, G g, S s, bool canGet, bool canSet, bool isStatic) {
        using Impl = PropImpl<T, G, S>;
        PropEntry e;
        if constexpr (!std::is_same_v<G, NoAccess>)
            e.get = canGet ? &Impl::DoGet : nullptr;
        if constexpr (!std::is_same_v<G, NoAccess>) {
            if constexpr (Impl::kGetsOnObject)
                e.getOn = canGet ? &Impl::DoGetOn : nullptr;
        }
        if constexpr (!std::is_same_v<S, NoAccess>)
            e.set = canSet ? &Impl::DoSet : nullptr;
        e.isStatic = isStatic;
        Impl* p = NewBoxed<Impl>(State(), e, std::move(g), std::move(s));
        core_.SetPropertyFromTop(name, p);
        return *this;
    }

    ClassCore core_;
};

} // namespace yq::lua

// The vector and colour argument hooks specialise Traits for TVector3<float> and
// Colorf; every unit that binds functions must see them, or it would silently bind
// those parameters with the plain check. Included here so none can forget.
#include "Core/Script/LuaVectorArgs.h"
