// The Lua class "Mesh": argument rules and overloads of the mesh component's members.
// Enumeration values are taken as any Lua number (a whole float converts, any other
// fraction reads 0) and passed on by their low 32 bits; indices must be Lua integers
// and arrive by their low 32 bits (-1 becomes 4294967295, which the upload refuses).

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Script.h"
#include "Scene/ComponentLua.h"
#include "Scene/Mesh.h"
#include "Scene/ShapeLua.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace yq::scene {

namespace {

template <class E>
E EnumFromNumber(double v) {
    std::int64_t i = 0;
    // Lua's exact conversion: whole values inside the integer range, anything else 0.
    if (std::floor(v) == v && v >= -9223372036854775808.0 && v < 9223372036854775808.0)
        i = static_cast<std::int64_t>(v);
    return static_cast<E>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(i)));
}

// Two Lua values for one component are equal; a destroyed component is equal only to
// itself (its empty self reference says nothing about identity).
bool SameMesh(const Mesh& a, const Mesh& b) { return &a == &b; }

} // namespace

void Mesh::LuaReg(lua_State* L) {
    using Vec3 = TVector3<float>;
    using Vec2 = TVector2<float>;
    lua::Usertype<Mesh> ut = LuaBindComponent<Mesh>(L, "Mesh");
    ut.Property(
          "resourceUsageMode", [](Mesh& m) { return m.GetResourceUsage(); },
          [](Mesh& m, double v) { m.SetResourceUsage(EnumFromNumber<Usage>(v)); })
        .Property(
            "topology", [](Mesh& m) { return m.GetTopology(); },
            [](Mesh& m, double v) { m.SetTopology(EnumFromNumber<Topology>(v)); })
        .Readonly("vertexCount", [](Mesh& m) { return m.GetVertexCount(); })
        .Readonly("indexCount", [](Mesh& m) { return m.GetIndexCount(); })
        .Property(
            "material", [](Mesh& m) { return m.GetMaterialAsset(); },
            [](Mesh& m, const lua::LuaRef& v) { m.SetMaterialFromLua(v); })
        .Readonly("assetMissing", [](Mesh& m) { return m.IsAssetMissing(); })
        .Method(
            "ClearShape", [](Mesh& m) { m.ClearShape(); },
            [](Mesh& m, double topology) { m.ClearShape(EnumFromNumber<Topology>(topology)); })
        .Method(
            "AddVertex", [](Mesh& m, const Vec3& pos) { return m.AddVertex(pos); },
            [](Mesh& m, const Vec3& pos, const Vec2& uv) { return m.AddVertex(pos, uv); },
            [](Mesh& m, const Vec3& pos, const Vec2& uv, const Colorf& c) { return m.AddVertex(pos, uv, c); },
            [](Mesh& m, const Vec3& pos, const Colorf& c) { return m.AddVertex(pos, c); })
        .Method(
            "AddIndex", [](Mesh& m, std::uint32_t a) { m.AddIndex(a); },
            [](Mesh& m, std::uint32_t a, std::uint32_t b) { m.AddIndex(a, b); },
            [](Mesh& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) { m.AddIndex(a, b, c); })
        .Method("AddShape",
                [](Mesh& m, const lua::LuaRef& shape, const Colorf& color) {
                    m.AddShape(ShapeFromLuaObject(shape), color);
                })
        .Meta("__eq", [](const Mesh& a, const Mesh& b) { return SameMesh(a, b); });

    LuaDocClass doc = AddLuaDocs("Mesh");
    doc.Properties({
           {"resourceUsageMode : ResourceUsage", "Gets or sets the resource usage mode of the mesh data."},
           {"topology : PrimitiveTopology", "Gets or sets the primitive topology of the mesh data."},
           {"vertexCount : int", "Read-only. Number of vertices in the mesh."},
           {"indexCount : int", "Read-only. Number of indices in the mesh (0 if unindexed)."},
           {"material : Material",
            "The material used to render this mesh (formerly on the MeshRenderer component). Setting nil clears it; "
            "anything else must be a Material Asset or AssetLink (a Lua error otherwise)."},
           {"assetMissing : boolean : readonly",
            "True when a material is referenced but can't be resolved (broken reference)."},
       })
        .Functions({
            {"ClearShape", {"topology : PrimitiveTopology?"}, {}, "Clears shape data and optionally sets primitive topology."},
            {"AddVertex", {"pos : Vec3", "uv : Vec2?", "color : Color?"}, {"int"},
             "Adds a vertex with optional UV and color. Returns its index."},
            {"AddVertex", {"pos : Vec3", "color : Color"}, {"int"}, "Adds a vertex with color but no UV. Returns its index."},
            {"AddIndex", {"a : int", "b : int?", "c : int?"}, {}, "Adds one, two, or three indices to the mesh."},
            {"AddShape", {"shape : Shape", "color : Color"}, {}, "Adds a shape to the mesh with the specified color."},
        })
        .Operators({{"__eq", {"a: Mesh", "b: Mesh"}, {"bool"}, "True if both reference the same instance."}});
    doc.Register(L);
}

} // namespace yq::scene
