// The Lua class "Mesh": argument rules and overloads of the mesh component's members.
// Enumeration values are taken as any Lua number (an integer as it is, a whole float
// converts, any other float reads 0) and passed on by their low 32 bits; indices must be
// Lua integers and arrive by their low 32 bits (-1 becomes 4294967295, which the upload
// refuses).

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Script.h"
#include "Scene/ComponentLua.h"
#include "Scene/Mesh.h"
#include "Scene/ShapeLua.h"

#include <cstdint>

namespace yq::scene {

namespace {

// Two Lua values for one component are equal; a destroyed component is equal only to
// itself (its empty self reference says nothing about identity).
bool SameMesh(const Mesh& a, const Mesh& b) { return &a == &b; }

} // namespace

void Mesh::LuaReg(lua_State* L) {
    using Vec3 = TVector3<float>;
    using Vec2 = TVector2<float>;
    LuaClass<Mesh> cls(L, "Mesh", LuaSides::Both);
    ComponentClassRows(cls);
    cls.Prop(
        "resourceUsageMode : ResourceUsage", "Gets or sets the resource usage mode of the mesh data.",
        [](Mesh& m) { return m.GetResourceUsage(); },
        [](Mesh& m, lua::NumberEnum<Usage> v) { m.SetResourceUsage(v.value); });
    cls.Prop(
        "topology : PrimitiveTopology", "Gets or sets the primitive topology of the mesh data.",
        [](Mesh& m) { return m.GetTopology(); }, [](Mesh& m, lua::NumberEnum<Topology> v) { m.SetTopology(v.value); });
    cls.Readonly("vertexCount : int", "Read-only. Number of vertices in the mesh.",
                 [](Mesh& m) {
                     CheckComponentAlive(m);
                     return m.GetVertexCount();
                 });
    cls.Readonly("indexCount : int", "Read-only. Number of indices in the mesh (0 if unindexed).",
                 [](Mesh& m) {
                     CheckComponentAlive(m);
                     return m.GetIndexCount();
                 });
    cls.Prop(
        "material : Material",
        "The material used to render this mesh (formerly on the MeshRenderer component). Setting nil clears it; "
        "anything else must be a Material Asset or AssetLink (a Lua error otherwise).",
        [](Mesh& m) { return m.GetMaterialAsset(); }, [](Mesh& m, const lua::LuaRef& v) { m.SetMaterialFromLua(v); });
    cls.Readonly("assetMissing : boolean : readonly",
                 "True when a material is referenced but can't be resolved (broken reference).",
                 [](Mesh& m) {
                     CheckComponentAlive(m);
                     return m.IsAssetMissing();
                 });
    cls.Fn(
        "ClearShape",
        {{"topology : PrimitiveTopology?"}, {}, "Clears shape data and optionally sets primitive topology."},
        [](Mesh& m) { m.ClearShape(); },
        [](Mesh& m, lua::NumberEnum<Topology> topology) { m.ClearShape(topology.value); });
    cls.FnForms(
        "AddVertex",
        {{{"pos : Vec3", "uv : Vec2?", "color : Color?"},
          {"int"},
          "Adds a vertex with optional UV and color. Returns its index."},
         {{"pos : Vec3", "color : Color"}, {"int"}, "Adds a vertex with color but no UV. Returns its index."}},
        [](Mesh& m, const Vec3& pos) { return m.AddVertex(pos); },
        [](Mesh& m, const Vec3& pos, const Vec2& uv) { return m.AddVertex(pos, uv); },
        [](Mesh& m, const Vec3& pos, const Vec2& uv, const Colorf& c) { return m.AddVertex(pos, uv, c); },
        [](Mesh& m, const Vec3& pos, const Colorf& c) { return m.AddVertex(pos, c); });
    cls.Fn(
        "AddIndex", {{"a : int", "b : int?", "c : int?"}, {}, "Adds one, two, or three indices to the mesh."},
        [](Mesh& m, std::uint32_t a) { m.AddIndex(a); },
        [](Mesh& m, std::uint32_t a, std::uint32_t b) { m.AddIndex(a, b); },
        [](Mesh& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) { m.AddIndex(a, b, c); });
    cls.Fn(
        "AddShape", {{"shape : Shape", "color : Color"}, {}, "Adds a shape to the mesh with the specified color."},
        [](Mesh& m, const lua::LuaRef& shape, const Colorf& color) {
            CheckComponentAlive(m); // before the shape is read: a destroyed mesh says so first
            m.AddShape(ShapeFromLuaObject(shape), color);
        });
    cls.Op("__eq", {{{"a: Mesh", "b: Mesh"}, {"bool"}, "True if both reference the same instance."}},
           [](const Mesh& a, const Mesh& b) { return SameMesh(a, b); });
    cls.Register();
}

} // namespace yq::scene
