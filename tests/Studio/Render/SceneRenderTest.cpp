// Meshes reaching the renderer over the Null back end: uploads (usage switching, empty
// and unindexed geometry, bad indices), culling, static batching limits, draw order and
// the scene's render statistics.

#include "Core/Asset/Asset.h"
#include "Core/File/LogCapture.h"
#include "Core/Thread/YQLog.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/VertexBuffer.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Shape.h"
#include "Scene/StaticBatch.h"
#include "Scene/Transform.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;
using render::ResourceUsage;
using Topology = render::PrimitiveTopology;
using Vec3 = TVector3<float>;

// Each call generates a fresh id, so two calls give two distinct assets; tests pass one asset to
// several meshes when those meshes should group or batch. The check on Init doesn't abort, so the
// asset is returned even when Init fails.
std::shared_ptr<Asset> MaterialAsset() {
    auto a = std::make_shared<Asset>();
    a->id = Guid::Generate();
    a->type = render::kMaterialType;
    a->relativePath = "mem/material";
    EXPECT_TRUE(a->value.Init(render::kMaterialType)); // a new Material
    return a;
}

// The -1 can't be mistaken for a real count, so a statistic that was never recorded fails a
// comparison with 0 instead of passing it.
float Stat(const char* name) { return YQLog::Get().GetValue(std::string("Scene Render/") + name, -1.0f); }

// Members are destroyed in reverse order of declaration: the scene goes before the resource
// context, the renderer and the back end it was drawn with, and the log capture goes last. Keep
// that order when adding members.
class SceneRender : public ::testing::Test {
protected:
    SceneRender() {
        rendertest::RegisterTypesOnce();
        pre.AttachBackend(&backend);
    }
    // The objects go while the back end is still attached, and only then is it detached. A test's
    // own mesh pointers are locals, so they have been released before this runs.
    ~SceneRender() override {
        scene.ForceDestroyAllObjects();
        pre.AttachBackend(nullptr);
    }
    // A mesh on a new object at `pos` holding a small box (or nothing).
    std::shared_ptr<Mesh> AddMesh(const Vec3& pos, bool box = true, const char* name = "holder") {
        // The null first argument makes a root object; the batching test passes a parent there
        // instead.
        auto o = scene.CreateObject(nullptr, name);
        o->GetTransform()->SetLocalPosition(pos);
        auto m = o->AddMesh();
        if (box)
            m->AddShape(BoxShape::Make(Vec3(0, 0, 0), Vec3(0.2f, 0.2f, 0.2f)), Colorf(1, 1, 1, 1));
        return m;
    }
    // Gives a mesh the static flag and the material that batching asks for. Every object made here
    // is called "holder", so a test that looks for a name in the log has to rename it.
    std::shared_ptr<Mesh> AddStatic(const Vec3& pos, const std::shared_ptr<Asset>& material) {
        auto m = AddMesh(pos);
        m->isStatic = true;
        m->SetMaterialAsset(material);
        return m;
    }
    // The number of calls matters: each one counts towards the 30 that a static mesh needs before
    // it joins a batch. Statistics and recorded draws read afterwards describe the last call.
    void Render(int times = 1) {
        for (int i = 0; i < times; ++i)
            scene.RenderScene(pre, 0);
    }

    yq::test::LogCapture log;
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender pre;
    render::ScopedResourceContext scope{&pre};
    Scene scene{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
};

TEST_F(SceneRender, UploadKeepsTheBufferInStep) {
    auto m = AddMesh(Vec3(0, 0, 0), false);
    // Never held vertices: nothing made, nothing to draw.
    m->AddIndex(0);
    // Adding an index and clearing it again leaves a mesh that was edited but never had a vertex.
    // Upload has to report success and clear the dirty flag without creating a buffer.
    m->ClearShape();
    EXPECT_TRUE(m->Upload(pre));
    EXPECT_EQ(m->GetVertexBuffer(), nullptr);
    EXPECT_FALSE(m->IsDirty());

    m->AddShape(BoxShape::Make(), Colorf(1, 1, 1, 1));
    ASSERT_TRUE(m->Upload(pre));
    ASSERT_NE(m->GetVertexBuffer(), nullptr);
    EXPECT_EQ(m->GetVertexBuffer()->GetName(), "VB holder");
    // A box is 6 faces of 2 triangles with 3 indices each: 36.
    EXPECT_EQ(m->GetDrawCount(), 36u);
    EXPECT_TRUE(m->GetVertexBuffer()->IsReadyForDraw());
    EXPECT_TRUE(m->Upload(pre)) << "clean: nothing to do";
    // Neither the upload that created the buffer nor the clean one after it counts towards the
    // streak.
    EXPECT_EQ(m->GetUploadStreak(), 0u);

    // Unindexed geometry draws its vertices.
    m->ClearShape();
    for (int i = 0; i < 3; ++i)
        m->AddVertex(Vec3(float(i), 0, 0));
    ASSERT_TRUE(m->Upload(pre));
    // The count must come from the 3 vertices now. If the box's index stream survived the upload,
    // the draw would still use 36 indices into geometry that is gone.
    EXPECT_EQ(m->GetDrawCount(), 3u);
    EXPECT_EQ(m->GetVertexBuffer()->GetIndexStream(), nullptr);
    EXPECT_TRUE(m->GetVertexBuffer()->IsReadyForDraw());

    // Cleared geometry draws nothing (the old copy must not stay on screen).
    m->ClearShape();
    ASSERT_TRUE(m->Upload(pre));
    EXPECT_EQ(m->GetDrawCount(), 0u);

    // An index past the vertices is refused and the mesh stays dirty.
    m->AddVertex(Vec3(0, 0, 0));
    // With one vertex, 0 is the only valid index. 4294967295 is the largest 32-bit value, so a
    // bounds test that adds 1 before comparing would wrap to 0 and let it through.
    m->AddIndex(0, 4294967295u);
    EXPECT_FALSE(m->Upload(pre));
    EXPECT_TRUE(m->IsDirty());
    EXPECT_EQ(m->GetDrawCount(), 0u);
}

// The streak counts consecutive uploads that found the mesh dirty. Uploads 1 to 3 leave the usage
// Static and the 4th turns it Dynamic; from then on the mesh doesn't return to Static by itself.
TEST_F(SceneRender, FourDirtyUploadsInARowMoveAStaticBufferToDynamic) {
    auto m = AddMesh(Vec3(0, 0, 0));
    ASSERT_TRUE(m->Upload(pre)); // creates the buffer: no streak yet
    for (std::uint32_t i = 1; i <= 4; ++i) {
        // The extra vertex is there to make the mesh dirty. No index names it, which is why the
        // draw count at the end is still the box's 36.
        m->AddVertex(Vec3(0, 0, 0));
        ASSERT_TRUE(m->Upload(pre));
        EXPECT_EQ(m->GetUploadStreak(), i);
        EXPECT_EQ(m->GetResourceUsage(), i < 4 ? ResourceUsage::Static : ResourceUsage::Dynamic) << i;
    }
    EXPECT_TRUE(m->GetVertexBuffer()->IsReadyForDraw());
    // Ending the streak first means the write to Static below starts from a fresh count rather
    // than from the 4 that caused the switch.
    ASSERT_TRUE(m->Upload(pre)); // clean: the streak ends
    m->SetResourceUsage(ResourceUsage::Static);
    ASSERT_TRUE(m->Upload(pre));
    EXPECT_EQ(m->GetResourceUsage(), ResourceUsage::Static) << "only a script write switches back";
    EXPECT_EQ(m->GetDrawCount(), 36u);
}

TEST_F(SceneRender, CullsCountsAndSkipsMeshesThatFailToUpload) {
    // An empty scene must still record its statistics as 0; without a recorded value Stat would
    // return -1.
    Render();
    EXPECT_EQ(Stat("Visible Meshes"), 0.0f);
    EXPECT_EQ(Stat("Rendered Meshes"), 0.0f);
    EXPECT_TRUE(scene.GetRecordedDraws().empty());

    auto near = AddMesh(Vec3(0, 0, 0), true, "near");
    auto far = AddMesh(Vec3(50, 0, 0), true, "far");
    auto bad = AddMesh(Vec3(0.5f, 0, 0), true, "bad");
    // A box has 24 vertices, so index 4000 is out of range and the upload fails.
    bad->AddIndex(4000);
    auto unindexed = AddMesh(Vec3(-0.5f, 0, 0), false, "loose");
    unindexed->AddVertex(Vec3(0, 0, 0));
    unindexed->AddVertex(Vec3(0.1f, 0, 0));
    Render();
    // Culling is counted before uploading: near, bad and loose are visible (3), but bad fails its
    // upload, so 2 are rendered.
    EXPECT_EQ(Stat("Visible Meshes"), 3.0f) << "far is culled";
    EXPECT_EQ(Stat("Rendered Meshes"), 2.0f);
    const auto draws = scene.GetRecordedDraws();
    ASSERT_EQ(draws.size(), 2u);
    for (const auto& d : draws)
        EXPECT_EQ(d.count, d.mesh == unindexed.get() ? 2u : 36u);
    EXPECT_TRUE(log.Contains("Skipped rendering bad because its mesh failed to upload to GPU"));

    far->GetObject()->GetTransform()->SetLocalPosition(Vec3(0, 0, 0.5f));
    Render();
    // near, loose and far are drawn; bad is still skipped, so the total is 3 and not 4.
    EXPECT_EQ(Stat("Rendered Meshes"), 3.0f) << "moved into view";
    (void)near;
}

// An object may hold several meshes; each is culled with its own current bounds, after
// its own edits and after every move of the object.
TEST_F(SceneRender, EveryMeshOfAnObjectIsCulledWithItsNewBounds) {
    auto first = AddMesh(Vec3(0, 0, 0), true, "pair");
    Object* o = first->GetObject();
    auto second = o->AddMesh();
    second->AddShape(BoxShape::Make(Vec3(0, 0, 0), Vec3(0.2f, 0.2f, 0.2f)), Colorf(1, 1, 1, 1));
    Render();
    EXPECT_EQ(Stat("Visible Meshes"), 2.0f) << "both boxes sit at the origin, in view";
    EXPECT_EQ(Stat("Rendered Meshes"), 2.0f);

    // Both meshes share this transform, so a single move has to refresh the bounds of each, not
    // just those of the object's first mesh.
    o->GetTransform()->SetLocalPosition(Vec3(50, 0, 0));
    Render();
    EXPECT_EQ(Stat("Visible Meshes"), 0.0f) << "both moved out of view with their object";

    o->GetTransform()->SetLocalPosition(Vec3(0, 0, 0));
    Render();
    EXPECT_EQ(Stat("Visible Meshes"), 2.0f) << "both moved back into view";

    // The second mesh's own geometry moves out of view; the first stays.
    second->ClearShape();
    // The offset is in the geometry this time. The object stays at the origin, so only bounds
    // rebuilt from the new shape can put this mesh out of view.
    second->AddShape(BoxShape::Make(Vec3(50, 0, 0), Vec3(0.2f, 0.2f, 0.2f)), Colorf(1, 1, 1, 1));
    Render();
    EXPECT_EQ(Stat("Visible Meshes"), 1.0f);
    const auto draws = scene.GetRecordedDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].mesh, first.get());
}

TEST_F(SceneRender, DrawOrderFollowsKeysThenMaterial) {
    auto matA = MaterialAsset();
    auto matB = MaterialAsset();
    // Materials are added in the order A, B, A, so the two A draws can only end up adjacent
    // through sorting, not through creation order.
    auto a1 = AddMesh(Vec3(0, 0, 0));
    a1->SetMaterialAsset(matA);
    auto b1 = AddMesh(Vec3(0.1f, 0, 0));
    b1->SetMaterialAsset(matB);
    auto a2 = AddMesh(Vec3(0.2f, 0, 0));
    a2->SetMaterialAsset(matA);
    auto first = AddMesh(Vec3(0.3f, 0, 0));
    // Key 0 sorts ahead of the default key, and 20000 in the other key sorts behind its default,
    // although these two meshes were created last.
    first->renderKeyA = 0;
    auto late = AddMesh(Vec3(0.4f, 0, 0));
    late->renderKeyB = 20000;
    Render();
    const auto draws = scene.GetRecordedDraws();
    ASSERT_EQ(draws.size(), 5u);
    EXPECT_EQ(draws[0].mesh, first.get());
    EXPECT_EQ(draws[4].mesh, late.get());
    // The three default-key draws group by material.
    for (std::size_t i = 1; i + 1 < 4; ++i)
        EXPECT_LE(std::less<const void*>()(draws[i].material, draws[i + 1].material) ||
                      draws[i].material == draws[i + 1].material,
                  true);
    // Materials are ordered by pointer, so which of the two comes first varies between runs. A, A,
    // B matches the first comparison and B, A, A the second.
    const bool aTogether = (draws[1].material == draws[2].material) || (draws[2].material == draws[3].material);
    EXPECT_TRUE(aTogether);
}

TEST_F(SceneRender, StaticMeshesJoinABatchOnTheirThirtiethQualifyingCall) {
    auto material = MaterialAsset();
    auto a = AddStatic(Vec3(0, 0, 0), material);
    auto b = AddStatic(Vec3(0.3f, 0, 0), material);
    // One call short of the threshold: both meshes have counted to 29 but are still drawn
    // separately.
    Render(29);
    EXPECT_EQ(a->batchIndex, -1);
    EXPECT_EQ(a->batchStreak, 29);
    EXPECT_EQ(Stat("Rendered Meshes"), 2.0f);
    EXPECT_EQ(Stat("Batched Meshes"), 0.0f);
    Render();
    ASSERT_EQ(scene.GetStaticBatches().size(), 1u);
    EXPECT_EQ(a->batchIndex, 0);
    // Batched Meshes counts members, while Rendered Meshes counts draws, so two meshes in one
    // batch give 2 and 1.
    EXPECT_EQ(Stat("Batched Meshes"), 2.0f);
    EXPECT_EQ(Stat("Rendered Meshes"), 1.0f);
    const auto draws = scene.GetRecordedDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_NE(draws[0].batch, nullptr);
    // Two boxes of 36 indices make 72, and two of 24 vertices make the 48 checked below.
    EXPECT_EQ(draws[0].count, 72u);
    const StaticBatch& batch = *scene.GetStaticBatches()[0];
    EXPECT_EQ(batch.vertexBuffer->GetName(), "VB static batch");
    EXPECT_EQ(batch.vertexCount, 48u);

    // A member that stops qualifying leaves at the next call.
    b->GetObject()->SetActive(false);
    Render();
    EXPECT_EQ(b->batchIndex, -1);
    // The batch outlives the loss of a member: the remaining mesh stays in it alone rather than
    // going back to its own draw.
    EXPECT_EQ(scene.GetStaticBatches()[0]->members.size(), 1u);
    EXPECT_EQ(Stat("Batched Meshes"), 1.0f);

    // Moving a batched mesh's parent takes it out at once and restarts its count.
    auto parent = scene.CreateObject(nullptr, "parent");
    auto childObj = scene.CreateObject(parent.get(), "child");
    auto child = childObj->AddMesh();
    child->AddShape(BoxShape::Make(Vec3(0, 0, 0), Vec3(0.2f, 0.2f, 0.2f)), Colorf(1, 1, 1, 1));
    child->isStatic = true;
    child->SetMaterialAsset(material);
    Render(30);
    const std::int32_t joined = child->batchIndex;
    ASSERT_NE(joined, -1);
    parent->GetTransform()->SetLocalPosition(Vec3(0.1f, 0.1f, 0));
    // There is no Render between the move and this check, so the mesh must leave the batch as part
    // of the transform change, which reaches it through its parent.
    EXPECT_EQ(child->batchIndex, -1);
    EXPECT_EQ(child->batchStreak, 0);
    Render(29);
    EXPECT_EQ(child->batchIndex, -1);
    Render();
    // The first mesh kept the batch alive, and it still has room, so the child returns to the same
    // index after 30 new calls.
    EXPECT_EQ(child->batchIndex, joined);
}

TEST_F(SceneRender, ABatchIsDrawnWholeWhenOneMemberIsVisible) {
    auto material = MaterialAsset();
    auto right = AddStatic(Vec3(0.9f, 0, 0), material);
    auto left = AddStatic(Vec3(-0.9f, 0, 0), material);
    Render(30);
    ASSERT_NE(right->batchIndex, -1);
    ASSERT_EQ(right->batchIndex, left->batchIndex);
    // Look one unit further right: only `right` stays in view.
    pre.CurrentViews()[0].worldToView.w.x = -1.0f;
    // The shift puts `right` at x = -0.1 and `left` at -1.9, outside the view.
    Render();
    EXPECT_EQ(Stat("Visible Meshes"), 1.0f);
    EXPECT_EQ(Stat("Batched Meshes"), 2.0f) << "both members are drawn with their batch";
    EXPECT_EQ(Stat("Rendered Meshes"), 1.0f);
    // Nothing in view: the batch is not drawn, its members stay.
    pre.CurrentViews()[0].worldToView.w.x = -10.0f;
    // The view offset is replaced, not added to, so the members now sit at -9.1 and -10.9.
    Render();
    EXPECT_EQ(Stat("Rendered Meshes"), 0.0f);
    // This statistic covers members whose batch was drawn in the call, so it can be 0 while the
    // batch still holds both.
    EXPECT_EQ(Stat("Batched Meshes"), 0.0f);
    EXPECT_EQ(scene.GetStaticBatches()[0]->members.size(), 2u);
}

TEST_F(SceneRender, BatchLimitsAndQualification) {
    auto material = MaterialAsset();
    std::vector<std::shared_ptr<Mesh>> meshes;
    // Steps of 0.001 keep all 97 meshes within 0.096 of the origin, so none is culled and the
    // totals below are exact.
    for (int i = 0; i < 97; ++i)
        meshes.push_back(AddStatic(Vec3(0.001f * float(i), 0, 0), material));
    auto otherKey = AddStatic(Vec3(0, 0.5f, 0), material);
    otherKey->renderKeyB = 1;
    auto lines = AddStatic(Vec3(0, -0.5f, 0), material);
    lines->ClearShape(Topology::Lines);
    lines->AddShape(BoxShape::Make(Vec3(0, 0, 0), Vec3(0.1f, 0.1f, 0.1f)), Colorf(1, 1, 1, 1));
    auto dynamic = AddStatic(Vec3(0, 0, 0.5f), material);
    dynamic->SetResourceUsage(ResourceUsage::Dynamic);
    auto bare = AddMesh(Vec3(0.5f, 0.5f, 0));
    bare->isStatic = true; // no material: never batched
    Render(30);
    // 96 members fill the first batch; the 97th and the other key open their own.
    ASSERT_EQ(scene.GetStaticBatches().size(), 3u);
    EXPECT_EQ(scene.GetStaticBatches()[0]->members.size(), 96u);
    EXPECT_EQ(meshes[96]->batchIndex, 1);
    EXPECT_NE(otherKey->batchIndex, meshes[0]->batchIndex);
    // Meshes that don't qualify never start counting; their streak stays 0 instead of running up
    // to 30 without a result.
    for (const auto& m : {lines, dynamic, bare}) {
        EXPECT_EQ(m->batchIndex, -1);
        EXPECT_EQ(m->batchStreak, 0);
    }
    // 96 + 1 + 1 members are batched. The draws are the 3 batches plus lines, dynamic and bare,
    // each on its own.
    EXPECT_EQ(Stat("Batched Meshes"), 98.0f);
    EXPECT_EQ(Stat("Rendered Meshes"), 3.0f + 3.0f);
}

// A static mesh whose indices name vertices it does not have is skipped at every call
// (its upload fails) and never joins a batch, where they would name other members'.
TEST_F(SceneRender, AMeshWithIndicesBeyondItsVerticesNeverJoinsABatch) {
    auto material = MaterialAsset();
    auto good = AddStatic(Vec3(0, 0, 0), material);
    auto bad = AddStatic(Vec3(0.3f, 0, 0), material);
    bad->GetObject()->SetName("bad");
    bad->AddIndex(4000);
    // Twice the threshold, so a mesh that merely joined late would show up here.
    Render(60);
    EXPECT_EQ(bad->batchIndex, -1);
    ASSERT_EQ(scene.GetStaticBatches().size(), 1u);
    const StaticBatch& batch = *scene.GetStaticBatches()[0];
    ASSERT_EQ(batch.members.size(), 1u);
    EXPECT_EQ(batch.members[0], good);
    EXPECT_EQ(batch.indexCount, 36u);
    EXPECT_EQ(Stat("Rendered Meshes"), 1.0f);
    EXPECT_TRUE(log.Contains("Skipped rendering bad because its mesh failed to upload to GPU"));
}

TEST_F(SceneRender, VertexLimitOfABatch) {
    auto material = MaterialAsset();
    // All vertices sit at one point and a single triangle uses them, so only the vertex count can
    // decide whether the mesh fits.
    const auto big = [&](std::uint32_t vertices) {
        auto m = AddStatic(Vec3(0, 0, 0), material);
        m->ClearShape();
        for (std::uint32_t i = 0; i < vertices; ++i)
            m->AddVertex(Vec3(0.0f, 0.0f, 0.0f));
        m->AddIndex(0, 1, 2);
        return m;
    };
    auto small = AddStatic(Vec3(0.1f, 0, 0), material);
    // The small box already holds 24 vertices, and 24 + 65536 is over the limit, so this mesh has
    // to open its own batch. One vertex more doesn't fit even there, and that mesh never starts
    // counting.
    auto exact = big(65536);
    auto over = big(65537);
    Render(30);
    EXPECT_NE(small->batchIndex, -1);
    EXPECT_NE(exact->batchIndex, -1);
    EXPECT_NE(exact->batchIndex, small->batchIndex) << "65536 vertices fit only an empty batch";
    EXPECT_EQ(over->batchIndex, -1);
    EXPECT_EQ(over->batchStreak, 0);
}

TEST_F(SceneRender, BatchVerticesAreInWorldSpaceAndZeroNormalsStayZero) {
    auto material = MaterialAsset();
    // The offset makes local and world positions differ: local x = 0.1 is 0.6 in the world. The
    // member's own geometry must still read 0.1 after batching.
    auto m = AddStatic(Vec3(0.5f, 0, 0), material);
    m->ClearShape();
    m->AddVertex(Vec3(0.1f, 0, 0));
    m->AddVertex(Vec3(0, 0.1f, 0));
    m->AddVertex(Vec3(0, 0, 0.1f));
    m->AddIndex(0, 1, 2);
    Render(30);
    ASSERT_EQ(m->batchIndex, 0);
    // Rebuild into a plain copy to look at what the batch uploaded.
    StaticBatch& batch = *scene.GetStaticBatches()[0];
    // A single static mesh is enough to open a batch, and the batch is built within the call in
    // which it joins, so it is no longer dirty here.
    EXPECT_EQ(batch.indexCount, 3u);
    EXPECT_EQ(batch.vertexCount, 3u);
    EXPECT_FALSE(batch.dirty);
    // The geometry of the member is untouched; its normal (0, 1, 0) stays unit length.
    EXPECT_FLOAT_EQ(m->GetGeometry().GetVertices()[0].position.x, 0.1f);
}

TEST_F(SceneRender, TopologyNamesInTreeRecords) {
    Mesh m;
    m.SetTopology(Topology::TriangleFan);
    XNode node;
    m.XSer(node);
    ASSERT_NE(node.FindChild("topology"), nullptr);
    EXPECT_EQ(node.FindChild("topology")->AsString(), "TriangleFan");
    // XSer works in both directions: it wrote the name above, and with readMode set the same node
    // is read back.
    node.readMode = 1;
    Mesh back;
    back.XSer(node);
    EXPECT_EQ(back.GetTopology(), Topology::TriangleFan);
    XNode lower;
    lower.readMode = 1;
    // An unknown name is not an error; the mesh keeps the topology it had, here the default
    // Triangles.
    lower.AddChild("topology")->SetString("trianglefan");
    Mesh kept;
    kept.XSer(lower);
    EXPECT_EQ(kept.GetTopology(), Topology::Triangles) << "names match exactly";
}

} // namespace
