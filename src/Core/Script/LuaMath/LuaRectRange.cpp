// Lua classes Rect/Recti and Range/Rangei over the landed value types.
//
// Rect.p1 and p2 are field references: the Vec2 a script reads refers into the
// rectangle and keeps the rectangle's userdata alive, so a write through it never
// reaches freed memory. Recti prints "Rect(" and Rangei "Range(", as scripts expect.

#include "Core/Script/LuaMath/Support.h"
#include "Core/Script/LuaMathReg.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Math/Range.h"
#include "Core/Script/Math/Rect.h"
#include "Core/Script/Script.h"

#include <cstdint>

namespace yq {

namespace {

// One stack slot of any kind: a candidate made of these matches by argument count only.
struct AnySlot {
    // Stack position of the argument this slot stands for. Only the position is kept, never the
    // value, so it is meaningful only while the constructor call's stack is intact.
    int index = 0;
};

} // namespace

namespace lua {
// The specialization sits in namespace lua beside the primary template and before RegRangef,
// because C++ needs it declared before the first use that would instantiate Traits<AnySlot>.
template <>
struct Traits<AnySlot> {
    // One stack slot per parameter, so a callable with two AnySlot parameters stands for exactly
    // two arguments.
    static constexpr int kSlots = 1;
    // Accepts nil, strings and userdata alike and leaves the ArgError untouched. The real type
    // test therefore has to happen later, in the callable that receives the slot.
    static bool Check(lua_State*, int, ArgError*) { return true; }
    // Reads nothing from the Lua stack; it only records where the argument lies so that RegRangef
    // can convert it afterwards.
    static AnySlot Get(lua_State*, int i) { return AnySlot{i}; }
};
} // namespace lua

namespace {

using V2 = TVector2<float>;
using V2i = TVector2<int32_t>;

// Binds the float rectangle. The three constructors differ in argument count (none, two corners,
// four coordinates), so the count alone tells them apart. Rect(0, 0, 4, 3) has the corners (0,0)
// and (4,3) and the size (4,3).
void RegRect(lua_State* L) {
    LuaClass<Rectf> cls(L, "Rect", LuaSides::Both);
    cls.Ctor(
        {{{}, {"Rect"}, ""},
         {{"p1 : Vec2", "p2 : Vec2"}, {"Rect"}, ""},
         {{"x1 : float", "y1 : float", "x2 : float", "y2 : float"}, {"Rect"}, ""}},
        [] { return Rectf(); }, [](const V2& a, const V2& b) { return Rectf(a, b); },
        [](float x1, float y1, float x2, float y2) { return Rectf(x1, y1, x2, y2); });
    cls.Prop("p1 : Vec2", "Bottom-left point of the rectangle", &Rectf::p1, &Rectf::p1);
    cls.Prop("p2 : Vec2", "Top-right point of the rectangle", &Rectf::p2, &Rectf::p2);
    // The four scalar accessors reach one coordinate directly, without making a Vec2 for the
    // script. The setter takes the rectangle by reference, so the write lands in the script's own
    // object. It does not compare the corners: a script may move p1.x past p2.x, and isValid is
    // the way to find out.
    cls.Prop(
        "p1x : float", "X coordinate of the bottom-left point", [](const Rectf& r) { return r.p1.x; },
        [](Rectf& r, float v) { r.p1.x = v; });
    cls.Prop(
        "p1y : float", "Y coordinate of the bottom-left point", [](const Rectf& r) { return r.p1.y; },
        [](Rectf& r, float v) { r.p1.y = v; });
    cls.Prop(
        "p2x : float", "X coordinate of the top-right point", [](const Rectf& r) { return r.p2.x; },
        [](Rectf& r, float v) { r.p2.x = v; });
    cls.Prop(
        "p2y : float", "Y coordinate of the top-right point", [](const Rectf& r) { return r.p2.y; },
        [](Rectf& r, float v) { r.p2.y = v; });
    cls.Readonly("size : Vec2 : readonly", "Size of the rectangle, equals to p2-p1", &Rectf::Size);
    cls.Readonly("sizeX : float : readonly", "Width of the rectangle", &Rectf::SizeX);
    cls.Readonly("sizeY : float : readonly", "Height of the rectangle", &Rectf::SizeY);
    cls.Readonly("isValid : bool : readonly", "Returns true if p2.x > p1.x and p2.y > p1.y", &Rectf::IsValid);
    cls.Fn("Overlaps", {{"other : Rect"}, {"bool"}, ""}, &Rectf::Overlaps);
    cls.Fn("Inside", {{"other : Rect"}, {"bool"}, ""}, &Rectf::Inside);
    cls.Fn("MoveX", {{"x : float"}, {}, ""}, &Rectf::MoveX);
    cls.Fn("MoveY", {{"y : float"}, {}, ""}, &Rectf::MoveY);
    cls.Fn("Move", {{"v : Vec2"}, {}, ""}, &Rectf::Move);
    cls.Fn("MoveTo", {{"center : Vec2"}, {}, ""}, &Rectf::MoveTo);
    cls.Fn("ClampPoint", {{"p : Vec2"}, {}, ""}, &Rectf::ClampPoint);
    // Builds a separate Rectf from the receiver. Unlike the Vec2 read from p1 or p2, the result
    // shares nothing with the source, so later writes to either rectangle leave the other as it
    // was.
    cls.Fn("Copy", {{}, {"Rect"}, "Return a copy of this Rect"},
           [](lua_State* S) { return Rectf(luamath::SelfAt<Rectf>(S)); });
    cls.Op("__tostring", {}, [](const Rectf& r) { return ToString(r); });
    cls.Register();
}

// Binds the integer rectangle with a smaller surface than Rect: there is no constructor from two
// corners, and the overlap, move and clamp methods are not offered.
void RegRecti(lua_State* L) {
    LuaClass<Recti> cls(L, "Recti", LuaSides::Both);
    cls.Ctor(
        {{{}, {"Recti"}, ""}, {{"x1 : int", "y1 : int", "x2 : int", "y2 : int"}, {"Recti"}, ""}},
        [] { return Recti(); }, [](int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return Recti(x1, y1, x2, y2); });
    cls.Prop("p1 : Vec2i", "Bottom-left point of the rectangle", &Recti::p1, &Recti::p1);
    cls.Prop("p2 : Vec2i", "Top-right point of the rectangle", &Recti::p2, &Recti::p2);
    cls.Readonly("size : Vec2i : readonly", "Size of the rectangle, equals to p2-p1", &Recti::Size);
    cls.Readonly("sizeX : int : readonly", "Width of the rectangle", &Recti::SizeX);
    cls.Readonly("sizeY : int : readonly", "Height of the rectangle", &Recti::SizeY);
    cls.Readonly("isValid : bool : readonly", "Returns true if p2.x > p1.x and p2.y > p1.y", &Recti::IsValid);
    cls.Fn("Copy", {{}, {"Recti"}, "Return a copy of this Recti"},
           [](lua_State* S) { return Recti(luamath::SelfAt<Recti>(S)); });
    cls.Op("__tostring", {}, [](const Recti& r) { return ToString(r); });
    cls.Register();
}

// Binds the integer range. The constructor takes its bounds as int64_t and names them as typed
// parameters, so the argument types take part in choosing the overload, in contrast to the AnySlot
// form in RegRangef.
void RegRangei(lua_State* L) {
    LuaClass<Rangei> cls(L, "Rangei", LuaSides::Both);
    cls.Ctor(
        {{{}, {"Rangei"}, ""}, {{"a : int", "b : int"}, {"Rangei"}, ""}}, [] { return Rangei(); },
        [](int64_t a, int64_t b) { return Rangei(a, b); });
    cls.Prop("a : int", "Lower bound of the range", &Rangei::a, &Rangei::a);
    cls.Prop("b : int", "Upper bound of the range", &Rangei::b, &Rangei::b);
    // A property, not a method: scripts write r.toRange without parentheses. The getter returns a
    // new Range by value, so changing the result does not change the Rangei.
    cls.Readonly("toRange : Range : readonly", "Converts the range to Range type",
                 [](const Rangei& r) { return ToRange(r); });
    cls.Fn("Copy", {{}, {"Rangei"}, "Return a copy of this Rangei"},
           [](lua_State* S) { return Rangei(luamath::SelfAt<Rangei>(S)); });
    cls.Op("__tostring", {}, [](const Rangei& r) { return ToString(r); });
    cls.Register();
}

// Binds the float range. Its two-argument constructor works in two stages: AnySlot lets any pair
// of arguments win the overload, then CallChecked converts them to floats and reports the one that
// does not fit.
void RegRangef(lua_State* L) {
    LuaClass<Rangef> cls(L, "Range", LuaSides::Both);
    cls.Ctor(
        {{{}, {"Range"}, ""}, {{"a : float", "b : float"}, {"Range"}, ""}}, [] { return Rangef(); },
        // Range has one two-argument form, so two arguments are that form's call: a bound
        // that is no number gets the argument error of a single callable, not the no-match
        // error that Rangei keeps for its integer-only bounds.
        [](lua_State* S, AnySlot a, AnySlot) {
            // This lambda carries the real signature. InvokerFor takes the parameter types float
            // and float from it, so changing them here changes what the constructor accepts.
            constexpr auto make = [](float lo, float hi) { return Rangef(lo, hi); };
            // make is constexpr and therefore const; f is a mutable copy to hand to the invoker.
            auto f = make;
            // Reading starts at the slot of the first bound, and the second float comes from the
            // slot after it, which is why the second AnySlot needs no name. Range(1, {}) is
            // accepted by the AnySlot overload and then fails here on its second bound.
            return lua::StackReturn{lua::InvokerFor<decltype(make)>::CallChecked(S, f, a.index)};
        });
    cls.Prop("a : float", "Lower bound of the range", &Rangef::a, &Rangef::a);
    cls.Prop("b : float", "Upper bound of the range", &Rangef::b, &Rangef::b);
    // The landed conversion pins NaN and out-of-range bounds instead of casting.
    cls.Readonly("toRangei : Rangei : readonly", "Converts the range to Rangei type",
                 [](const Rangef& r) { return ToRangei(r); });
    cls.Fn("Copy", {{}, {"Range"}, "Return a copy of this Range"},
           [](lua_State* S) { return Rangef(luamath::SelfAt<Rangef>(S)); });
    cls.Op("__tostring", {}, [](const Rangef& r) { return ToString(r); });
    cls.Register();
}

} // namespace

void LuaReg_Rect(lua_State* L) {
    RegRect(L);
    RegRecti(L);
}

void LuaReg_Range(lua_State* L) {
    RegRangei(L);
    RegRangef(L);
}

} // namespace yq
