// The shapes' Lua classes. Constructors resolve by argument count, then by the argument
// checks in declared order; getters hand out copies (box.pos.x = 1 changes the copy);
// table arguments are read in protected mode, so a raising __index becomes the
// script's error. Counts that would size a list are refused above kMaxShapeElements
// before anything is allocated.

#include "Scene/ShapeLua.h"

#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaTable.h"
#include "Core/Script/LuaTableArg.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"
#include "Scene/PolyhedronBuilder.h"

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::scene {

namespace {

using V3 = ShapeVec3;
using V4 = TVector4<float>;
using Q = ShapeQuat;

// What a `points` or `sides` read hands to the binding layer: pushed as a fresh table.
struct PointsTable {
    // Borrowed, not owned: this points straight at the shape's own list, so the push has to happen
    // while the shape is alive and the list is unchanged.
    const std::vector<V3>* points;
};
struct SidesTable {
    // Owned, because the shape stores its sides as ShapePlane and the Vec4 form exists only in
    // this temporary list.
    std::vector<V4> sides;
};

} // namespace

} // namespace yq::scene

namespace yq::lua {

// The pushed table has no tie back to the shape. After polygon.points[1] = v only the script's
// table has changed; the script has to assign the whole table to points again for the shape to see
// it.
template <>
struct Traits<scene::PointsTable> {
    static int Push(lua_State* L, const scene::PointsTable& t) {
        Lua::PushVectorTable(L, *t.points);
        return 1;
    }
};
template <>
struct Traits<scene::SidesTable> {
    static int Push(lua_State* L, const scene::SidesTable& t) {
        Lua::PushVectorTable(L, t.sides);
        return 1;
    }
};

} // namespace yq::lua

namespace yq::scene {

namespace {

[[noreturn]] void ThrowTooMany(const char* what, std::uint64_t n) {
    throw lua::LuaErrorText{fmt::format("{}: {} is more than the {} allowed", what, n, kMaxShapeElements), true};
}

// One plane per entry in the same order, with w staying the fourth component, so entry i of the
// table becomes side i of the shape.
std::vector<ShapePlane> Widen(const std::vector<V4>& in) {
    std::vector<ShapePlane> out;
    out.reserve(in.size());
    for (const V4& v : in)
        out.emplace_back(v.x, v.y, v.z, v.w);
    return out;
}

// ---- Polyhedron(numbers) ------------------------------------------------------------------

struct NumbersRead {
    // NumbersRead carries the C++ side of the read through the protected call as one untyped
    // pointer. Both pointers refer to objects of PolyhedronFromNumbers, which outlive the call.
    const lua::LuaRef* table;
    std::vector<ShapePlane>* out;
    std::string error; // set when the read is refused
};

// Runs protected: the length and the indexed reads may call metamethods.
int ReadNumbersBody(lua_State* L) {
    // Refusals are not raised as Lua errors here: the body stores a text in r->error and returns
    // normally, and the caller throws it afterwards. The early returns may leave values on the
    // stack, since Lua discards what a C function leaves behind when it returns 0.
    auto* r = static_cast<NumbersRead*>(lua_touserdata(L, 1));
    luaL_checkstack(L, 6, "not enough Lua stack space to push this reference value");
    r->table->Push(L);
    const int t = lua_gettop(L);
    lua_len(L, t);
    // This tests the number's subtype, not its value: a __len that returns 3.0 or "3" is refused
    // in the same way as one that returns a table.
    if (!lua_isinteger(L, -1)) {
        r->error = lua::kMsgNotInteger;
        return 0;
    }
    const lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    // Four numbers make one plane and the division drops an incomplete last group: a length of 10
    // gives 2 planes, and numbers 9 and 10 are never read. A length of zero or below gives no
    // planes and is not an error.
    const lua_Integer groups = n > 0 ? n / 4 : 0;
    if (groups > static_cast<lua_Integer>(kMaxShapeElements)) {
        r->error = fmt::format("Polyhedron: {} planes is more than the {} allowed", groups, kMaxShapeElements);
        return 0;
    }
    r->out->reserve(static_cast<std::size_t>(groups));
    for (lua_Integer k = 0; k < groups; ++k) {
        double v[4];
        for (int c = 0; c < 4; ++c) {
            // Lua indices start at 1, so k = 1 and c = 2 read index 7, the third number of the
            // second plane. The check is on the type, so a numeric string is refused here,
            // although LuaAddPlane converts one.
            if (lua_geti(L, t, 4 * k + c + 1) != LUA_TNUMBER) {
                // The rejected value is still on top of the stack, which is why lua_gettop serves
                // as its position in the error.
                r->error = lua::ArgErrorText(L, lua::ArgError{lua_gettop(L), LUA_TNUMBER, lua::kMsgNotNumber},
                                             "Polyhedron(numbers)");
                return 0;
            }
            v[c] = lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        r->out->emplace_back(v[0], v[1], v[2], v[3]);
    }
    return 0;
}

// Builds a polyhedron from a flat list of numbers, four to a plane, unlike the sides property,
// which takes a table of Vec4. The planes go directly into the new shape; if the read fails, the
// shape is dropped with its partly filled list and no script sees it.
std::shared_ptr<PolyhedronShape> PolyhedronFromNumbers(lua_State* L, const LuaTableArg& numbers) {
    auto p = PolyhedronShape::Make();
    NumbersRead read{&numbers.ref, &p->sides, {}};
    std::string error;
    // There are two ways to fail. A false result means that Lua raised an error during the read,
    // for instance from a metamethod; an empty text is then replaced by the stack message.
    if (!lua::ProtectedRun(L, &ReadNumbersBody, &read, &error))
        throw lua::LuaErrorText{error.empty() ? "not enough Lua stack space to push this reference value" : error};
    // The second way: the protected run succeeded, but the body refused the table's contents.
    if (!read.error.empty())
        throw lua::LuaErrorText{read.error};
    return p;
}

// ---- registration helpers -------------------------------------------------------------------

template <class K>
std::string Text(const K& s) {
    std::ostringstream os;
    os << s;
    return os.str();
}

// The first rows of every kind: "new" and the class call take the same factories;
// "Shape" is its base, so a value of any kind passes where a Shape is expected.
template <class K, class... F>
void KindRows(LuaClass<K>& cls, std::vector<LuaDocForm> ctorForms, F... factories) {
    // The forms only document the constructor, while the factories are what runs, so a new
    // argument list needs an entry in both.
    cls.Construct(std::move(ctorForms), factories...);
    cls.template Base<Shape>();
    // Not in the record: the shape's text form.
    cls.Op("__tostring", {}, [](const K& s) { return Text(s); });
}

// Capsules and cylinders: a segment with a radius at each end.
template <class K>
void SegmentRows(LuaClass<K>& cls, const char* type, const char* kind) {
    // The second documented form covers three factories, because both radii are optional: two,
    // three or four arguments. A single argument has no factory.
    KindRows(
        cls,
        {{{}, {type}, fmt::format("Creates an empty {} shape.", kind)},
         {{"pos1 : Vec3", "pos2 : Vec3", "radius1 : float?", "radius2 : float?"},
          {type},
          fmt::format("Creates a {} shape with end positions and optional radii.", kind)}},
        [] { return K::Make(); }, [](const V3& a, const V3& b) { return K::Make(a, b); },
        [](const V3& a, const V3& b, float r) { return K::Make(a, b, r); },
        [](const V3& a, const V3& b, float r1, float r2) { return K::Make(a, b, r1, r2); });
    // The script name pos stands for the pos1 field, as radius below stands for radius1.
    cls.Prop(
        "pos : Vec3", fmt::format("Position of the first end of the {}.", kind), [](const K& s) { return s.pos1; },
        [](K& s, const V3& v) { s.pos1 = v; });
    cls.Prop(
        "pos2 : Vec3", fmt::format("Position of the second end of the {}.", kind), [](const K& s) { return s.pos2; },
        [](K& s, const V3& v) { s.pos2 = v; });
    cls.Prop(
        "radius : float", fmt::format("Radius of the first end of the {}.", kind), [](const K& s) { return s.radius1; },
        [](K& s, float v) { s.radius1 = v; });
    // A diameter is not stored; it is a view of the radius. Setting 3 stores a radius1 of 1.5, and
    // reading it back doubles that to 3.
    cls.Prop(
        "diameter : float", fmt::format("Diameter of the first end of the {}.", kind),
        [](const K& s) { return 2.0f * s.radius1; }, [](K& s, float v) { s.radius1 = v * 0.5f; });
    // The second radius is optional in the shape, so the getter asks for the effective value
    // instead of the field, and the setter goes through SetRadius2. diameter2 follows the same
    // path with the factor of two.
    cls.Prop(
        "radius2 : float", fmt::format("Radius of the second end of the {}.", kind),
        [](const K& s) { return s.EffectiveRadius2(); }, [](K& s, float v) { s.SetRadius2(v); });
    cls.Prop(
        "diameter2 : float", fmt::format("Diameter of the second end of the {}.", kind),
        [](const K& s) { return 2.0f * s.EffectiveRadius2(); }, [](K& s, float v) { s.SetRadius2(v * 0.5f); });
}

void RegBox(lua_State* L) {
    LuaClass<BoxShape> cls(L, "Box", LuaSides::Both);
    // The meaning of the second argument depends on the count: with two arguments it is the size,
    // with three it is the rotation and the size moves to third place.
    KindRows(
        cls,
        {{{"pos : Vec3?"}, {"Box"}, "Creates a box shape, optionally at the given position."},
         {{"pos : Vec3", "size : Vec3"}, {"Box"}, "Creates a box shape at the given position with the given size."},
         {{"pos : Vec3", "rot : Quat", "size : Vec3"},
          {"Box"},
          "Creates a box shape at the given position with the given rotation and size."}},
        [] { return BoxShape::Make(); }, [](const V3& p) { return BoxShape::Make(p); },
        [](const V3& p, const V3& s) { return BoxShape::Make(p, s); },
        [](const V3& p, const Q& r, const V3& s) { return BoxShape::Make(p, r, s); });
    cls.Prop(
        "pos : Vec3", "Position of the box.", [](const BoxShape& s) { return s.pos; },
        [](BoxShape& s, const V3& v) { s.pos = v; });
    cls.Prop(
        "rot : Quat", "Rotation of the box.", [](const BoxShape& s) { return s.rot; },
        [](BoxShape& s, const Q& v) { s.rot = v; });
    cls.Prop(
        "size : Vec3", "Size of the box.", [](const BoxShape& s) { return s.size; },
        [](BoxShape& s, const V3& v) { s.size = v; });
    cls.Register();
}

void RegSphere(lua_State* L) {
    LuaClass<SphereShape> cls(L, "Sphere", LuaSides::Both);
    KindRows(
        cls,
        {{{"pos : Vec3?", "radius : float?"},
          {"Sphere"},
          "Creates a sphere shape, optionally at the given position with the given radius."}},
        [] { return SphereShape::Make(); }, [](const V3& p) { return SphereShape::Make(p); },
        [](const V3& p, float r) { return SphereShape::Make(p, r); });
    cls.Prop(
        "pos : Vec3", "Position of the sphere.", [](const SphereShape& s) { return s.pos; },
        [](SphereShape& s, const V3& v) { s.pos = v; });
    cls.Prop(
        "radius : float", "Radius of the sphere.", [](const SphereShape& s) { return s.radius; },
        [](SphereShape& s, float v) { s.radius = v; });
    cls.Prop(
        "diameter : float", "Diameter of the sphere.", [](const SphereShape& s) { return 2.0f * s.radius; },
        [](SphereShape& s, float v) { s.radius = v * 0.5f; });
    cls.Register();
}

void RegCapsule(lua_State* L) {
    LuaClass<CapsuleShape> cls(L, "Capsule", LuaSides::Both);
    SegmentRows(cls, "Capsule", "capsule");
    cls.Prop(
        "useShellPositions : bool", "Whether to use shell positions.",
        [](const CapsuleShape& s) { return s.useShellPositions; },
        [](CapsuleShape& s, bool v) { s.useShellPositions = v; });
    cls.Register();
}

void RegCylinder(lua_State* L) {
    LuaClass<CylinderShape> cls(L, "Cylinder", LuaSides::Both);
    SegmentRows(cls, "Cylinder", "cylinder");
    cls.Register();
}

void RegPolygon(lua_State* L) {
    LuaClass<PolygonShape> cls(L, "Polygon", LuaSides::Both);
    // The factory takes VarArgs, so arguments passed to the constructor are accepted and ignored;
    // the points have to be set afterwards.
    KindRows(cls, {{{}, {"Polygon"}, "Creates a polygon shape."}}, [](lua::VarArgs) { return PolygonShape::Make(); });
    // Assigning points and calling SetPoints end in the same method, so a change to how points are
    // read belongs there.
    cls.Prop(
        "points : Vec3[]", "Points of the polygon.", [](const PolygonShape& s) { return PointsTable{&s.points}; },
        [](PolygonShape& s, const LuaTableArg& t) { s.SetPoints(t); });
    cls.Fn("SetPoints", {{"points : Vec3[]"}, {}, "Sets the points of the polygon shape."}, &PolygonShape::SetPoints);
    cls.Fn("AddPoint", {{"p : Vec3"}, {}, "Appends a point to the polygon."}, &PolygonShape::AddPoint);
    cls.Register();
}

void RegPolyhedron(lua_State* L) {
    LuaClass<PolyhedronShape> cls(L, "Polyhedron", LuaSides::Both);
    KindRows(
        cls,
        {{{}, {"Polyhedron"}, "Creates a polyhedron shape."},
         {{"sides : Vec4[]"}, {"Polyhedron"}, "Creates a polyhedron shape."}},
        [] { return PolyhedronShape::Make(); },
        [](lua_State* S, const LuaTableArg& numbers) { return PolyhedronFromNumbers(S, numbers); });
    cls.Prop(
        "pos : Vec3", "Position of the polyhedron.", [](const PolyhedronShape& s) { return s.pos; },
        [](PolyhedronShape& s, const V3& v) { s.pos = v; });
    // Reading goes through GetSide for each stored plane and builds a new list every time, so a
    // script that loops over the sides does better to keep the table than to read the property on
    // each pass.
    cls.Prop(
        "sides : Vec4[]", "Sides of the polyhedron.",
        [](const PolyhedronShape& s) {
            SidesTable t;
            t.sides.reserve(s.sides.size());
            for (std::uint32_t i = 0; i < s.sides.size(); ++i)
                t.sides.push_back(s.GetSide(i));
            return t;
        },
        [](PolyhedronShape& s, const LuaTableArg& t) {
            // The table is read into a local list first, so a read that throws leaves the shape's
            // sides as they were.
            std::vector<V4> read;
            Lua::TableToVector(t.ref, read);
            s.sides = Widen(read);
        });
    cls.Prop(
        "sidesCount : int", "Number of sides of the polyhedron.",
        [](const PolyhedronShape& s) { return static_cast<lua_Integer>(s.sides.size()); },
        [](PolyhedronShape& s, std::uint32_t n) {
            if (n > kMaxShapeElements)
                ThrowTooMany("Polyhedron.sidesCount", n);
            // Growing appends all-zero planes and shrinking drops planes from the end: setting 2
            // on a shape with 5 sides keeps the first two.
            s.sides.resize(n, ShapePlane(0.0, 0.0, 0.0, 0.0));
        });
    // The C++ method is bound directly, and the sides getter above calls it with 0 to size - 1, so
    // the first side has index 0 here, not Lua's usual 1.
    cls.Fn("GetSide", {{"index : int"}, {"side : Vec4"}, "Returns the side at the given index."},
           &PolyhedronShape::GetSide);
    cls.Fn("SetSide", {{"index : int", "side : Vec4"}, {}, "Sets the side at the given index."},
           &PolyhedronShape::SetSide);
    cls.Fn("AddPlane",
           {{"px : float", "py : float", "pz : float", "nx : float", "ny : float", "nz : float"},
            {},
            "Adds a plane to the polyhedron defined by a position and normal."},
           &PolyhedronShape::LuaAddPlane);
    // The returned tuple reaches the script as two results, the flag and the text.
    cls.Fn("IsValid",
           {{},
            {"valid : bool", "error : string"},
            "Checks if the shape is valid and returns a boolean and an error message if not."},
           &PolyhedronShape::LuaIsValid);
    cls.Fn("Transform",
           {{"pos : Vec3", "rot : Quat", "scale : number"},
            {"Polyhedron"},
            "Returns a new polyhedron transformed by position, rotation, and uniform scale."},
           &PolyhedronShape::Transform);
    cls.Register();
}

template <class K>
lua::LuaRef PushKind(const ShapePtr& shape, lua_State* L) {
    // The cast is unchecked. It holds only because ShapeToLuaObject picks K from the shape's own
    // GetType.
    std::shared_ptr<K> kind = std::static_pointer_cast<K>(shape);
    // The raw pointer is taken before kind is moved into the push, since kind is empty after the
    // move. The pushed value then shares ownership with the caller's pointer.
    K* obj = kind.get();
    lua::PushShared(L, lua::TypeOf<K>(), obj, std::shared_ptr<void>(std::move(kind)));
    return lua::LuaRef::Pop(L);
}

} // namespace

// ---- members defined with the bindings -------------------------------------------------------

void PolygonShape::SetPoints(const LuaTableArg& table) {
    // Reading into a local list and moving it over at the end keeps the old points when the table
    // cannot be read.
    std::vector<ShapeVec3> read;
    Lua::TableToVector(table.ref, read);
    points = std::move(read);
}

void PolyhedronShape::LuaAddPlane(lua_State* L) {
    // Self is argument 1; the six numbers follow. Lua's conversion: a numeric string
    // converts, anything else (a missing argument too) counts as 0.
    double v[6];
    // Argument i + 2 skips self, so the numbers come from arguments 2 to 7. Each one is rounded to
    // float before it is widened again: 0.1 arrives in AddPlane as about 0.10000000149.
    for (int i = 0; i < 6; ++i)
        v[i] = static_cast<float>(lua_tonumberx(L, i + 2, nullptr));
    AddPlane(v[0], v[1], v[2], v[3], v[4], v[5]);
}

std::tuple<bool, std::string> PolyhedronShape::LuaIsValid() const {
    std::string error;
    // The text is returned only for an invalid shape; for a valid one the second result is an
    // empty string, whatever IsValid may have written.
    const bool valid = IsValid(&error);
    return {valid, valid ? std::string() : error};
}

// ---- conversions ------------------------------------------------------------------------------

ShapePtr ShapeFromLuaObject(const lua::LuaRef& value) {
    lua_State* L = value.State();
    // This test comes before the nil test, so a reference without a state is an error and not an
    // empty shape.
    if (L == nullptr)
        throw std::runtime_error("Shape: cannot convert sol::object to Shape");
    if (value.IsNil())
        return nullptr;
    lua::EnsureStack(L, 1);
    value.Push(L);
    ShapePtr out;
    // Only a value in shared storage has a shared pointer to take part in. Objects stored in
    // another way leave out empty and end in the throw below.
    if (lua::UdHeader* h = lua::ToHeader(L, -1); h != nullptr && h->storage == lua::Storage::Shared) {
        // The result shares the slot's reference count but points at the Shape that ToObject
        // returned, so the shape stays alive even after Lua collects the value.
        if (auto* shape = static_cast<Shape*>(lua::ToObject(L, -1, lua::TypeOf<Shape>())))
            out = ShapePtr(*lua::SharedSlot(h), shape);
    }
    // The pop comes before the failure check, so the stack is back at its old height on the
    // throwing path too.
    lua_pop(L, 1);
    if (!out)
        throw std::runtime_error("Shape: cannot convert sol::object to Shape");
    return out;
}

lua::LuaRef ShapeToLuaObject(const ShapePtr& shape, lua_State* L) {
    lua::EnsureStack(L, 2);
    if (!shape) {
        lua_pushnil(L);
        return lua::LuaRef::Pop(L);
    }
    // The value must be pushed under its concrete class, or the script would miss the members of
    // that kind. A new kind needs a case here as well as its own registration.
    switch (shape->GetType()) {
    case BoxShape::kTypeId: return PushKind<BoxShape>(shape, L);
    case SphereShape::kTypeId: return PushKind<SphereShape>(shape, L);
    case CapsuleShape::kTypeId: return PushKind<CapsuleShape>(shape, L);
    case CylinderShape::kTypeId: return PushKind<CylinderShape>(shape, L);
    case PolygonShape::kTypeId: return PushKind<PolygonShape>(shape, L);
    case PolyhedronShape::kTypeId: return PushKind<PolyhedronShape>(shape, L);
    default: throw std::runtime_error("Shape: cannot convert Shape to sol object");
    }
}

// Shape is registered first because KindRows names it as the base of each kind that follows.
void LuaReg_Shapes(lua_State* L) {
    // The base of every kind: scripts hold shapes and hand them on.
    LuaClass<Shape>(L, "Shape", LuaSides::Both).Register();
    RegBox(L);
    RegSphere(L);
    RegCapsule(L);
    RegCylinder(L);
    RegPolygon(L);
    RegPolyhedron(L);
}

} // namespace yq::scene
