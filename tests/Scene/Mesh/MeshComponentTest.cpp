// The mesh component without a renderer: edits and the scene's queue, stored records
// (current, older and legacy forms), world bounds, destroyed-state errors.

#include "../SceneTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/Mesh.h"
#include "Scene/Shape.h"
#include "Scene/Transform.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;
using Topology = render::PrimitiveTopology;
using Usage = render::ResourceUsage;

// Turns a throw into its message so a test can compare it as a string. An empty result means that
// nothing was thrown, which is how the tables below spell a case that must succeed. An exception
// that is not a std::runtime_error passes through and fails the test.
template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

Scene MakeScene() { return Scene{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr}; }

TEST(MeshComponent, NewMeshDefaults) {
    Mesh m;
    EXPECT_EQ(m.GetTopology(), Topology::Triangles);
    EXPECT_EQ(m.GetResourceUsage(), Usage::Static);
    // All three flag bits set. Enabled is bit 0, and the shadow flags CastShadow and ReceiveShadow
    // together make up the other 6, as the record tests below show.
    EXPECT_EQ(m.flags, 7u);
    EXPECT_EQ(m.renderKeyA, 16384);
    EXPECT_EQ(m.renderKeyB, 16384);
    EXPECT_EQ(m.batchIndex, -1);
    EXPECT_FALSE(m.IsDirty());
    EXPECT_EQ(m.GetVertexBuffer(), nullptr);
    EXPECT_FALSE(m.IsAssetMissing());
    EXPECT_EQ(m.GetMaterial(), nullptr);
}

TEST(MeshComponent, EditsMarkDirtyAndQueueTheObjectsMeshes) {
    Scene scene = MakeScene();
    const auto o = scene.CreateObject(nullptr, "m");
    const auto first = scene.AddMesh(o.get());
    const auto second = scene.AddMesh(o.get());
    // Empties the queue first, so the entries counted below come from the vertex edit alone.
    scene.FlushInvalidatedMeshes();
    second->AddVertex(TVector3<float>(1, 2, 3));
    EXPECT_TRUE(second->IsDirty());
    // The object's meshes are queued for new bounds, the edited one among them.
    ASSERT_EQ(scene.GetInvalidatedMeshes().size(), 2u);
    EXPECT_EQ(scene.GetInvalidatedMeshes()[0], first);
    EXPECT_EQ(scene.GetInvalidatedMeshes()[1], second);

    // Topology alone is stored without dirtying; a usage write dirties without queueing.
    scene.FlushInvalidatedMeshes();
    first->SetTopology(Topology::Lines);
    EXPECT_FALSE(first->IsDirty());
    EXPECT_EQ(first->GetTopology(), Topology::Lines);
    first->SetResourceUsage(Usage::Stream);
    EXPECT_TRUE(first->IsDirty());
    EXPECT_EQ(first->GetResourceUsage(), Usage::Stream);
    EXPECT_TRUE(scene.GetInvalidatedMeshes().empty());

    // The mesh is still in Lines topology here: 6 faces x 4 corners give 24 vertices, and 6 x 4
    // edges x 2 ends give 48 indices.
    first->AddShape(BoxShape::Make(), Colorf(1, 1, 1, 1));
    EXPECT_EQ(first->GetVertexCount(), 24u);
    EXPECT_EQ(first->GetIndexCount(), 48u) << "lines: four edges per face";
    // One call drops the geometry and switches the topology. With no vertex left the bounds become
    // invalid rather than a box at the origin.
    first->ClearShape(Topology::Points);
    EXPECT_EQ(first->GetVertexCount(), 0u);
    EXPECT_EQ(first->GetTopology(), Topology::Points);
    EXPECT_FALSE(first->GetGeometry().GetBounds().IsValid());

    // The null check belongs to the component: MeshGeometry::AddShape takes a null shape without
    // an error and adds nothing.
    EXPECT_EQ(ErrorOf([&] { first->AddShape(nullptr, Colorf(1, 1, 1, 1)); }), "Shape is null");
    EXPECT_EQ(ErrorOf([&] { first->AddShape(CylinderShape::Make(TVector3<float>(0, 0, 0), TVector3<float>(0, 0, 0)),
                                            Colorf(1, 1, 1, 1)); }),
              "AddCylinder : direction error, pos equals pos2");
    scene.ForceDestroyAllObjects();
}

TEST(MeshComponent, DestroyedMeshRefusesEveryMember) {
    Scene scene = MakeScene();
    const auto o = scene.CreateObject(nullptr, "m");
    // The handle outlives the scene's objects, so the calls below reach a mesh that exists but is
    // marked destroyed.
    const auto m = scene.AddMesh(o.get());
    scene.ForceDestroyAllObjects();
    ASSERT_TRUE(m->IsDestroyed());
    const char* kDestroyed = "Component is destroyed";
    EXPECT_EQ(ErrorOf([&] { m->AddVertex(TVector3<float>(0, 0, 0)); }), kDestroyed);
    EXPECT_EQ(ErrorOf([&] { m->AddIndex(0); }), kDestroyed);
    EXPECT_EQ(ErrorOf([&] { m->ClearShape(); }), kDestroyed);
    EXPECT_EQ(ErrorOf([&] { m->GetTopology(); }), kDestroyed);
    EXPECT_EQ(ErrorOf([&] { m->SetResourceUsage(Usage::Dynamic); }), kDestroyed);
    EXPECT_EQ(ErrorOf([&] { m->AddShape(BoxShape::Make(), Colorf(1, 1, 1, 1)); }), kDestroyed);
    // Both faults apply in this call, and the destroyed state is reported first.
    EXPECT_EQ(ErrorOf([&] { m->AddShape(nullptr, Colorf(1, 1, 1, 1)); }), kDestroyed) << "before the shape";
    // The count can still be read after destruction. It is 0, so none of the refused edits left a
    // vertex behind.
    EXPECT_EQ(m->GetVertexCount(), 0u);
}

TEST(MeshComponent, WorldBounds) {
    // A mesh with no object has no transform to apply and gets a small box of 0.1 around the
    // origin.
    Mesh loose;
    loose.UpdateWorldBounds();
    EXPECT_FLOAT_EQ(loose.worldBounds.min[0], -0.1f);
    EXPECT_FLOAT_EQ(loose.worldBounds.max[2], 0.1f);

    Scene scene = MakeScene();
    const auto o = scene.CreateObject(nullptr, "m");
    o->GetTransform()->SetLocalPosition(TVector3<float>(10, 0, 0));
    // With scale 2 the unit box of half size 0.5 becomes half size 1, so around x = 10 it spans 9
    // to 11.
    o->GetTransform()->SetLocalScale(2.0f);
    const auto m = o->AddMesh(); // attached: the spatial index holds it
    m->UpdateWorldBounds();
    EXPECT_FLOAT_EQ(m->worldBounds.min[0], 9.0f) << "empty geometry: the transformed unit box";
    EXPECT_FLOAT_EQ(m->worldBounds.max[0], 11.0f);
    // Half sizes (2, 1, 1) scaled by 2 give (4, 2, 2), so x runs from 6 to 14 and y up to 2. The
    // flush after it brings worldBounds up to date, with no direct call to UpdateWorldBounds.
    m->AddShape(BoxShape::Make(TVector3<float>(0, 0, 0), TVector3<float>(4, 2, 2)), Colorf(1, 1, 1, 1));
    scene.FlushInvalidatedMeshes();
    EXPECT_FLOAT_EQ(m->worldBounds.min[0], 6.0f);
    EXPECT_FLOAT_EQ(m->worldBounds.max[1], 2.0f);
    EXPECT_FLOAT_EQ(m->GetSpatialBounds().max[0], 14.0f) << "the index holds the new bounds";

    // A flat square (y = 0) keeps its corners and gains the transformed unit box:
    // (10, 0, 0)..(12, 0, 2) extended by (9, -1, -1) and (11, 1, 1).
    auto square = PolygonShape::Make();
    for (TVector3<float> p : {TVector3<float>(0, 0, 0), TVector3<float>(1, 0, 0), TVector3<float>(1, 0, 1),
                              TVector3<float>(0, 0, 1)})
        square->AddPoint(p);
    // Without this clear the wide box would stay in the geometry and stretch x to 6..14.
    m->ClearShape();
    m->AddShape(square, Colorf(1, 1, 1, 1));
    scene.FlushInvalidatedMeshes();
    // First row the minimum, second the maximum. The minimum comes wholly from the unit box; of
    // the maximum, x = 12 and z = 2 come from the square and y = 1 from the box.
    const float want[2][3] = {{9.0f, -1.0f, -1.0f}, {12.0f, 1.0f, 2.0f}};
    for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(m->worldBounds.min[a], want[0][a]) << a;
        EXPECT_FLOAT_EQ(m->worldBounds.max[a], want[1][a]) << a;
    }
    scene.ForceDestroyAllObjects();
}

TEST(MeshComponent, BinaryRecords) {
    Mesh m;
    m.SetTopology(Topology::Lines);
    m.flags = 5;
    XFile out;
    m.XFileWrite(out);
    // Four bytes of type and version, 21 of the base part, then two four-byte values, of which the
    // last holds the flags.
    ASSERT_EQ(out.Size(), 4u + 21u + 4u + 4u);
    Mesh back;
    XFile in(out.Data());
    back.XFileRead(in);
    EXPECT_EQ(back.GetTopology(), Topology::Lines);
    EXPECT_EQ(back.flags, 5u);
    EXPECT_EQ(back.GetId(), m.GetId());

    struct Case {
        const char* name;
        std::string data;
        const char* error; // empty: loads
        std::uint32_t flags;
    };
    // A version 1 record ends before the flags, so the last four bytes are cut and the version
    // byte at offset 2 is patched to match.
    std::string v1 = out.Data().substr(0, out.Size() - 4);
    v1[2] = 1;
    std::string v3 = out.Data();
    v3[2] = 3;
    std::string other = out.Data();
    other[0] = 0x05; // 0x0205 is no mesh record
    // The stored flags are 5, so a 7 in every row shows that the default was never overwritten:
    // version 1 has no flags to read, and the other three records fail to load. The short one
    // loses two of its four flag bytes.
    const Case cases[] = {
        {"version 1 keeps the flags", v1, "", 7},
        {"version 3", v3, "XFile: LoadTypeVer: Serializable version mismatch.", 7},
        {"another tag", other, "XFile: LoadTypeVer: Serializable type mismatch.", 7},
        {"short", out.Data().substr(0, out.Size() - 2), "XFile: File data load failed.", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh fresh;
        XFile data(c.data);
        EXPECT_EQ(ErrorOf([&] { fresh.XFileRead(data); }), c.error);
        EXPECT_EQ(fresh.flags, c.flags);
    }
}

TEST(MeshComponent, TreeRecordFlagsKeepMissingChildren) {
    // (Topology names need the program's enum registration: tested with the renderer.)
    Mesh m;
    // Only Enabled is set. Reading 1 back into a mesh that starts at 7 proves that the false
    // values were stored and read too.
    m.flags = 1;
    XNode node;
    m.XSer(node);
    // XSer works in both directions: it filled the node above, and with readMode at 1 the same
    // call reads from it.
    node.readMode = 1;
    Mesh back;
    back.XSer(node);
    EXPECT_EQ(back.flags, 1u);

    XNode partial;
    partial.readMode = 1;
    // Clearing bit 0 of the default 7 leaves 6; the flags without a child keep their current
    // value.
    partial.AddChild("Enabled")->SetBool(false);
    Mesh kept;
    kept.XSer(partial);
    EXPECT_EQ(kept.GetTopology(), Topology::Triangles);
    EXPECT_EQ(kept.flags, 6u) << "only Enabled was given";
}

TEST(MeshComponent, LegacyMeshRendererRecords) {
    XFile legacy;
    // Builds the old record by hand in the order the reader expects: type and version, the
    // component base, then the flags as one 32-bit value.
    legacy.SaveTypeVer(kLegacyMeshRendererTypeId, 3);
    Mesh base;
    base.XFileWriteBase(legacy);
    legacy.Save(std::int32_t(6));
    XFile in(legacy.Data());
    EXPECT_EQ(Mesh::ReadLegacyMeshRendererRecord(in), 6u);
    // One byte less leaves three of the four flag bytes.
    XFile cut(legacy.Data().substr(0, legacy.Size() - 1));
    EXPECT_EQ(ErrorOf([&] { Mesh::ReadLegacyMeshRendererRecord(cut); }), "XFile: File data load failed.");
    std::string badBase = legacy.Data();
    // Offset 4 is the first byte after the outer type and version, so the outer check passes and
    // the base part's own check fails.
    badBase[4] = 0x01; // base tag 0x02BD becomes 0x02C1
    XFile bad(badBase);
    EXPECT_EQ(ErrorOf([&] { Mesh::ReadLegacyMeshRendererRecord(bad); }),
              "XFile: LoadTypeVer: Serializable type mismatch.");

    XNode node;
    // The legacy node reader starts from nothing, unlike XSer, which keeps the mesh's current flag
    // for a missing child. The two shadow flags alone therefore give 6, not 7.
    node.AddChild("CastShadow")->SetBool(true);
    node.AddChild("ReceiveShadow")->SetBool(true);
    EXPECT_EQ(Mesh::ReadLegacyMeshRendererNode(node), 6u) << "a missing Enabled reads false";
}

} // namespace
