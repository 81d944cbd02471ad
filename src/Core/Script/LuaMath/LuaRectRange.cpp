// Lua classes Rect/Recti and Range/Rangei over the landed value types.
//
// Rect.p1 and p2 are field references: the Vec2 a script reads refers into the
// rectangle and keeps the rectangle's userdata alive, so a write through it never
// reaches freed memory. Recti prints "Rect(" and Rangei "Range(", as scripts expect.

#include "Core/Script/LuaMath/Support.h"
#include "Core/Script/LuaMathReg.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Math/Range.h"
#include "Core/Script/Math/Rect.h"
#include "Core/Script/Script.h"

#include <cstdint>

namespace yq {

namespace {

using V2 = TVector2<float>;
using V2i = TVector2<int32_t>;

void RegRect(lua_State* L) {
    CreateYQUsertype<Rectf>(L, "Rect")
        .Ctor([] { return Rectf(); }, [](const V2& a, const V2& b) { return Rectf(a, b); },
              [](float x1, float y1, float x2, float y2) { return Rectf(x1, y1, x2, y2); })
        .Property("p1", &Rectf::p1, &Rectf::p1)
        .Property("p2", &Rectf::p2, &Rectf::p2)
        .Property("p1x", [](const Rectf& r) { return r.p1.x; }, [](Rectf& r, float v) { r.p1.x = v; })
        .Property("p1y", [](const Rectf& r) { return r.p1.y; }, [](Rectf& r, float v) { r.p1.y = v; })
        .Property("p2x", [](const Rectf& r) { return r.p2.x; }, [](Rectf& r, float v) { r.p2.x = v; })
        .Property("p2y", [](const Rectf& r) { return r.p2.y; }, [](Rectf& r, float v) { r.p2.y = v; })
        .Readonly("size", &Rectf::Size)
        .Readonly("sizeX", &Rectf::SizeX)
        .Readonly("sizeY", &Rectf::SizeY)
        .Readonly("isValid", &Rectf::IsValid)
        .Method("Copy", [](lua_State* S) { return Rectf(luamath::SelfAt<Rectf>(S)); })
        .Method("Overlaps", &Rectf::Overlaps)
        .Method("Inside", &Rectf::Inside)
        .Method("MoveX", &Rectf::MoveX)
        .Method("MoveY", &Rectf::MoveY)
        .Method("Move", &Rectf::Move)
        .Method("MoveTo", &Rectf::MoveTo)
        .Method("ClampPoint", &Rectf::ClampPoint)
        .Meta("__tostring", [](const Rectf& r) { return ToString(r); });

    LuaDocClass doc("Rect", true, true, false);
    doc.Constructors({
        {"Rect", {}, {"Rect"}, "", false},
        {"Rect", {"p1 : Vec2", "p2 : Vec2"}, {"Rect"}, "", false},
        {"Rect", {"x1 : float", "y1 : float", "x2 : float", "y2 : float"}, {"Rect"}, "", false},
    });
    doc.Properties({
        {"p1 : Vec2", "Bottom-left point of the rectangle"},
        {"p2 : Vec2", "Top-right point of the rectangle"},
        {"p1x : float", "X coordinate of the bottom-left point"},
        {"p1y : float", "Y coordinate of the bottom-left point"},
        {"p2x : float", "X coordinate of the top-right point"},
        {"p2y : float", "Y coordinate of the top-right point"},
        {"size : Vec2 : readonly", "Size of the rectangle, equals to p2-p1"},
        {"sizeX : float : readonly", "Width of the rectangle"},
        {"sizeY : float : readonly", "Height of the rectangle"},
        {"isValid : bool : readonly", "Returns true if p2.x > p1.x and p2.y > p1.y"},
    });
    doc.Functions({
        {"Overlaps", {"other : Rect"}, {"bool"}, "", false},
        {"Inside", {"other : Rect"}, {"bool"}, "", false},
        {"MoveX", {"x : float"}, {}, "", false},
        {"MoveY", {"y : float"}, {}, "", false},
        {"Move", {"v : Vec2"}, {}, "", false},
        {"MoveTo", {"center : Vec2"}, {}, "", false},
        {"ClampPoint", {"p : Vec2"}, {}, "", false},
        {"Copy", {}, {"Rect"}, "Return a copy of this Rect", false},
    });
    doc.Register(L);
}

void RegRecti(lua_State* L) {
    CreateYQUsertype<Recti>(L, "Recti")
        .Ctor([] { return Recti(); },
              [](int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return Recti(x1, y1, x2, y2); })
        .Property("p1", &Recti::p1, &Recti::p1)
        .Property("p2", &Recti::p2, &Recti::p2)
        .Readonly("size", &Recti::Size)
        .Readonly("sizeX", &Recti::SizeX)
        .Readonly("sizeY", &Recti::SizeY)
        .Readonly("isValid", &Recti::IsValid)
        .Method("Copy", [](lua_State* S) { return Recti(luamath::SelfAt<Recti>(S)); })
        .Meta("__tostring", [](const Recti& r) { return ToString(r); });

    LuaDocClass doc("Recti", true, true, false);
    doc.Constructors({
        {"Recti", {}, {"Recti"}, "", false},
        {"Recti", {"x1 : int", "y1 : int", "x2 : int", "y2 : int"}, {"Recti"}, "", false},
    });
    doc.Properties({
        {"p1 : Vec2i", "Bottom-left point of the rectangle"},
        {"p2 : Vec2i", "Top-right point of the rectangle"},
        {"size : Vec2i : readonly", "Size of the rectangle, equals to p2-p1"},
        {"sizeX : int : readonly", "Width of the rectangle"},
        {"sizeY : int : readonly", "Height of the rectangle"},
        {"isValid : bool : readonly", "Returns true if p2.x > p1.x and p2.y > p1.y"},
    });
    doc.Functions({{"Copy", {}, {"Recti"}, "Return a copy of this Recti", false}});
    doc.Register(L);
}

void RegRangei(lua_State* L) {
    CreateYQUsertype<Rangei>(L, "Rangei")
        .Ctor([] { return Rangei(); }, [](int64_t a, int64_t b) { return Rangei(a, b); })
        .Property("a", &Rangei::a, &Rangei::a)
        .Property("b", &Rangei::b, &Rangei::b)
        .Method("Copy", [](lua_State* S) { return Rangei(luamath::SelfAt<Rangei>(S)); })
        .Readonly("toRange", [](const Rangei& r) { return ToRange(r); })
        .Meta("__tostring", [](const Rangei& r) { return ToString(r); });

    LuaDocClass doc("Rangei", true, true, false);
    doc.Constructors({
        {"Rangei", {}, {"Rangei"}, "", false},
        {"Rangei", {"a : int", "b : int"}, {"Rangei"}, "", false},
    });
    doc.Properties({
        {"a : int", "Lower bound of the range"},
        {"b : int", "Upper bound of the range"},
        {"toRange : Range : readonly", "Converts the range to Range type"},
    });
    doc.Functions({{"Copy", {}, {"Rangei"}, "Return a copy of this Rangei", false}});
    doc.Register(L);
}

void RegRangef(lua_State* L) {
    CreateYQUsertype<Rangef>(L, "Range")
        .Ctor([] { return Rangef(); }, [](float a, float b) { return Rangef(a, b); })
        .Property("a", &Rangef::a, &Rangef::a)
        .Property("b", &Rangef::b, &Rangef::b)
        .Method("Copy", [](lua_State* S) { return Rangef(luamath::SelfAt<Rangef>(S)); })
        // The landed conversion pins NaN and out-of-range bounds instead of casting.
        .Readonly("toRangei", [](const Rangef& r) { return ToRangei(r); })
        .Meta("__tostring", [](const Rangef& r) { return ToString(r); });

    LuaDocClass doc("Range", true, true, false);
    doc.Constructors({
        {"Range", {}, {"Range"}, "", false},
        {"Range", {"a : float", "b : float"}, {"Range"}, "", false},
    });
    doc.Properties({
        {"a : float", "Lower bound of the range"},
        {"b : float", "Upper bound of the range"},
        {"toRangei : Rangei : readonly", "Converts the range to Rangei type"},
    });
    doc.Functions({{"Copy", {}, {"Range"}, "Return a copy of this Range", false}});
    doc.Register(L);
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
