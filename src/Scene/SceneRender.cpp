// Scene rendering and static batching: frustum culling through the spatial index,
// static meshes folded into world-space batches after 30 unchanged qualifying calls,
// draws recorded in key, key, material order.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/VertexBuffer.h"
#include "Render/PreRender/Views.h"
#include "Scene/Mesh.h"
#include "Scene/MeshOctree.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/StaticBatch.h"
#include "Scene/Transform.h"
#include "kq_t/CameraKey.h"
#include "kq_t/Geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace yq::scene {

// Culls the scene's meshes, gathers long-static ones into shared vertex buffers and issues the
// sorted draws. RenderScene drives the rest: it drops members that no longer match their batch,
// offers visible loose meshes to TryAddToStaticBatch, and has RebuildStaticBatch refill a changed
// batch when one of its members is visible. A mesh and its batch refer to each other, through
// batchIndex and the members list, and both sides must change together.
StaticBatch::StaticBatch() = default;
StaticBatch::~StaticBatch() = default;

namespace {

// The vertex limit is tested for the mesh alone, so a mesh that passes fits at least into a new,
// empty batch.
bool QualifiesForBatch(Mesh& mesh, const std::shared_ptr<render::Material>& material) {
    return mesh.isStatic && mesh.GetIndexCount() > 0 && mesh.GetTopology() == render::PrimitiveTopology::Triangles &&
           mesh.GetResourceUsage() == render::ResourceUsage::Static &&
           mesh.GetVertexCount() <= StaticBatch::kMaxVertices && material != nullptr;
}

} // namespace

// Called by RenderScene for visible meshes without a batch, so calls in which the mesh is culled
// neither advance nor reset its streak. True means that batchIndex is set and the batch will draw
// the mesh.
bool Scene::TryAddToStaticBatch(Mesh& mesh) {
    const std::shared_ptr<render::Material> material = mesh.GetMaterial();
    if (!QualifiesForBatch(mesh, material)) {
        mesh.batchStreak = 0;
        return false;
    }
    // With a kJoinStreak of 30, the first 29 qualifying calls return here and the 30th goes on to
    // join.
    if (++mesh.batchStreak < StaticBatch::kJoinStreak)
        return false;
    // Indices beyond the mesh's own vertices would name other members' vertices, or none,
    // in the batch's buffer. Such a mesh fails its own upload and is skipped each call; it
    // must not reach the screen, or spoil a batch, by joining one. Checked only at the
    // join, so the scan costs once per streak.
    if (!mesh.GetGeometry().IndicesInRange()) {
        mesh.batchStreak = 0;
        return false;
    }
    const std::uint32_t vertices = mesh.GetVertexCount();
    // The size of the list stands for "no batch found". It is also the index that a newly appended
    // batch will get.
    std::size_t index = mStaticBatches.size();
    for (std::size_t i = 0; i < mStaticBatches.size(); ++i) {
        const StaticBatch& b = *mStaticBatches[i];
        // The first batch with equal material, keys and topology and enough room is taken. The
        // vertex sum is made in 64 bits so that it cannot wrap and pass the limit by mistake.
        if (b.material == material && b.key1 == mesh.renderKeyA && b.key2 == mesh.renderKeyB &&
            b.topology == mesh.GetTopology() && b.members.size() < StaticBatch::kMaxMembers &&
            std::uint64_t(b.vertexCount) + vertices <= StaticBatch::kMaxVertices) {
            index = i;
            break;
        }
    }
    if (index == mStaticBatches.size()) {
        auto batch = std::make_unique<StaticBatch>();
        batch->material = material;
        batch->key1 = mesh.renderKeyA;
        batch->key2 = mesh.renderKeyB;
        batch->topology = mesh.GetTopology();
        mStaticBatches.push_back(std::move(batch));
    }
    StaticBatch& batch = *mStaticBatches[index];
    // The batch shares ownership, so a destroyed mesh stays valid memory until RenderScene removes
    // it from the members.
    batch.members.push_back(std::static_pointer_cast<Mesh>(mesh.GetSelf()));
    batch.vertexCount += vertices;
    batch.dirty = true;
    // This is a position in mStaticBatches, so batches must not be erased or reordered while
    // meshes hold indices. An emptied batch therefore keeps its slot.
    mesh.batchIndex = static_cast<std::int32_t>(index);
    return true;
}

// Also ends the streak, so the mesh must qualify for a full streak again before it can rejoin. The
// batch's vertexCount is not lowered here; the next rebuild sets it.
void Scene::RemoveFromStaticBatch(Mesh& mesh) {
    const std::int32_t index = mesh.batchIndex;
    // The mesh is written to before the erase below, which may release the last reference to it.
    // It must not be touched after that.
    mesh.batchStreak = 0;
    mesh.batchIndex = -1;
    if (index < 0 || static_cast<std::size_t>(index) >= mStaticBatches.size())
        return;
    StaticBatch& batch = *mStaticBatches[static_cast<std::size_t>(index)];
    const auto it = std::find_if(batch.members.begin(), batch.members.end(),
                                 [&mesh](const std::shared_ptr<Mesh>& m) { return m.get() == &mesh; });
    if (it != batch.members.end())
        batch.members.erase(it);
    batch.dirty = true;
}

// Copies the members' geometry into one buffer in world space, which is why RenderScene draws
// batches with an identity matrix.
void Scene::RebuildStaticBatch(render::PreRender& context, StaticBatch& batch) {
    std::size_t vertexTotal = 0, indexTotal = 0;
    for (const auto& m : batch.members) {
        vertexTotal += m->GetGeometry().GetVertexCount();
        indexTotal += m->GetGeometry().GetIndexCount();
    }
    // Scratch kept from call to call: a rebuild should cost little more than the copy.
    static thread_local std::vector<MeshVertex> vertices;
    static thread_local std::vector<std::uint32_t> indices;
    vertices.resize(vertexTotal);
    indices.resize(indexTotal);
    std::size_t vAt = 0, iAt = 0;
    for (const auto& m : batch.members) {
        Object* o = m->GetObject();
        const Mat4f world = (o && o->GetTransform()) ? o->GetTransform()->GetWorldMatrix() : Mat4f::Identity();
        // Shifts the member's indices past the vertices already copied: after a first member with
        // 100 vertices, index 0 of the second becomes 100.
        const auto base = static_cast<std::uint32_t>(vAt);
        for (const MeshVertex& src : m->GetGeometry().GetVertices()) {
            MeshVertex& v = vertices[vAt++];
            v = src;
            v.position = world.TransformPoint(src.position);
            const TVector3<float> n = world.TransformDirection(src.normal);
            // A scaled matrix changes the length of a normal, so it is normalised again. A zero
            // normal is divided by 1 and stays zero instead of becoming NaN.
            const float len = n.Length();
            v.normal = n * (1.0f / (len > 0.0f ? len : 1.0f));
        }
        for (std::uint32_t i : m->GetGeometry().GetIndices())
            indices[iAt++] = i + base;
    }
    // The buffer and its streams are created once, without data. Later rebuilds only replace the
    // contents.
    if (!batch.vertexBuffer) {
        batch.vertexBuffer = std::make_unique<render::VertexBuffer>(context, "VB static batch");
        const std::span<const render::VertexElement> layout = MeshVertexLayout();
        batch.vertexBuffer->AddDataStream(0, sizeof(MeshVertex), render::ResourceUsage::Static, false, false,
                                          std::vector<render::VertexElement>(layout.begin(), layout.end()), nullptr);
        batch.vertexBuffer->AddIndexStream(0, 4, render::GfxVertexComponentFormat::UInt32,
                                           render::ResourceUsage::Static, nullptr);
    }
    batch.vertexBuffer->topology = batch.topology;
    // Stays zero unless both the vertex and the index upload succeed. RenderScene skips a batch
    // with no indices, so half-updated buffers are not drawn.
    batch.indexCount = 0;
    if (!vertices.empty() &&
        batch.vertexBuffer->UpdateStreamRaw(0, 0, vertices.data(), vertices.size() * sizeof(MeshVertex), true)) {
        render::VertexStream* stream = batch.vertexBuffer->GetIndexStream();
        if (stream && stream->UpdateRaw(0, indices.data(), indices.size() * 4, true))
            batch.indexCount = static_cast<std::uint32_t>(indices.size());
    }
    batch.vertexCount = static_cast<std::uint32_t>(vertices.size());
    batch.dirty = false;
}

// Returns the draws of the latest RenderScene call in drawing order: an order of 2, 0, 1 yields
// items 2, 0 and 1. The records hold plain pointers to meshes, batches and materials and do not
// keep them alive.
std::vector<SceneDrawRecord> Scene::GetRecordedDraws() const {
    std::vector<SceneDrawRecord> out;
    out.reserve(mDrawOrder.size());
    for (std::uint32_t i : mDrawOrder)
        out.push_back(mDrawItems[i]);
    return out;
}

void Scene::RenderScene(render::PreRender& context, std::uint32_t viewIndex) {
    YQLog& log = YQLog::Get();
    const std::vector<render::ViewRecord>& views = context.CurrentViews();
    std::vector<Mesh*> visible;
    // With an index outside the current views nothing is visible, but the steps below still run:
    // the old draw lists are cleared, batches are checked and the sky may be drawn.
    if (viewIndex < views.size()) {
        const render::ViewRecord view = views[viewIndex];
        Planef planes[6];
        ExtractFrustumPlanes(planes, view.worldToView, view.projection);
        std::vector<Plane> frustum;
        for (const Planef& p : planes)
            frustum.push_back(Plane{p.n.x, p.n.y, p.n.z, p.d});
        // Meshes may have moved since the last flush, and the query would otherwise cull them by
        // their old bounds.
        FlushInvalidatedMeshes();
        if (mSpatialIndex)
            mSpatialIndex->QueryFrustum(frustum, visible);
    }
    std::vector<SceneDrawRecord>& items = mDrawItems;
    std::vector<std::uint32_t>& order = mDrawOrder;
    items.clear();
    order.clear();
    items.reserve(visible.size());
    order.reserve(visible.size());
    log.SetValue("Scene Render/Visible Meshes", static_cast<float>(visible.size()));

    // Members that stopped qualifying leave their batch before anything is drawn.
    for (auto& batch : mStaticBatches) {
        // The index advances only when a member stays. Removing B from A, B, C at position 1 moves
        // C to position 1, which is looked at next. This relies on each member's batchIndex naming
        // this very batch, or the list would not shrink.
        for (std::size_t i = 0; i < batch->members.size();) {
            Mesh& m = *batch->members[i];
            const bool stays = !m.IsDestroyed() && m.GetObject() != nullptr && m.IsActiveInHierarchy() &&
                               m.isStatic && m.GetMaterial() == batch->material && m.renderKeyA == batch->key1 &&
                               m.renderKeyB == batch->key2 && m.GetIndexCount() != 0;
            if (stays)
                ++i;
            else
                RemoveFromStaticBatch(m);
        }
        // Set again below when a visible member is met. One such member is enough to draw the
        // whole batch.
        batch->usedThisFrame = false;
    }

    for (Mesh* mesh : visible) {
        Object* o = mesh->GetObject();
        if (mesh->IsDestroyed() || o == nullptr || !mesh->IsActiveInHierarchy())
            continue;
        // A mesh that joins in this call falls through to the branch below, which marks its batch
        // as used, so it is drawn without a gap. A mesh already in a batch does not reach the join
        // attempt.
        if (mesh->batchIndex < 0 && !TryAddToStaticBatch(*mesh)) {
            if (!mesh->Upload(context)) {
                YQ_LOG_WARN("Skipped rendering {} because its mesh failed to upload to GPU", o->GetName());
                continue;
            }
            render::VertexBuffer* vb = mesh->GetVertexBuffer();
            if (vb == nullptr || mesh->GetDrawCount() == 0 || !vb->IsReadyForDraw())
                continue;
            if (o->GetTransform())
                o->GetTransform()->GetWorldMatrix();
            // The order holds positions in items, so sorting moves small integers and leaves the
            // records in place.
            order.push_back(static_cast<std::uint32_t>(items.size()));
            items.push_back(SceneDrawRecord{mesh->GetMaterial().get(), mesh->renderKeyA, mesh->renderKeyB, mesh,
                                            nullptr, mesh->GetDrawCount()});
        } else if (mesh->batchIndex >= 0 && static_cast<std::size_t>(mesh->batchIndex) < mStaticBatches.size()) {
            mStaticBatches[static_cast<std::size_t>(mesh->batchIndex)]->usedThisFrame = true;
        }
    }

    std::size_t batched = 0;
    for (auto& batch : mStaticBatches) {
        if (!batch->usedThisFrame || batch->members.empty())
            continue;
        // Only batches in use get this far, so a changed batch that is out of view stays dirty and
        // is rebuilt when it is next seen.
        if (batch->dirty)
            RebuildStaticBatch(context, *batch);
        if (batch->vertexBuffer && batch->indexCount != 0 && batch->vertexBuffer->IsReadyForDraw()) {
            order.push_back(static_cast<std::uint32_t>(items.size()));
            items.push_back(
                SceneDrawRecord{batch->material.get(), batch->key1, batch->key2, nullptr, batch.get(), batch->indexCount});
            // Counts all members of the batch, including those outside the frustum.
            batched += batch->members.size();
        }
    }
    log.SetValue("Scene Render/Batched Meshes", static_cast<float>(batched));

    // The material comparison is by address: it puts equal materials next to each other, but their
    // order can differ from run to run. Draws equal in both keys and material have no fixed order.
    std::sort(order.begin(), order.end(), [&items](std::uint32_t a, std::uint32_t b) {
        const SceneDrawRecord& x = items[a];
        const SceneDrawRecord& y = items[b];
        if (x.key1 != y.key1)
            return x.key1 < y.key1;
        if (x.key2 != y.key2)
            return x.key2 < y.key2;
        return std::less<const render::Material*>()(x.material, y.material);
    });
    // A batch counts as one draw here: three loose meshes and one batch of fifty give 4.
    log.SetValue("Scene Render/Rendered Meshes", static_cast<float>(order.size()));

    // The sky goes first: it is drawn at the far plane without a depth test, so drawn
    // after the meshes it would cover them. A client scene that was given no sky shows
    // the default one once its asset is known. The pass's bake switches targets and
    // viewports; the meshes get the viewport that was set before it (when one was).
    if (!mIsServerScene && mSkyPending && !mSkyPass) {
        std::shared_ptr<Asset> sky = Assets::FindAsset(Guid::FromString(kDefaultSkyAssetId));
        // Until the asset is found with the right type no pass is made, and the lookup is repeated
        // on the next call.
        if (sky && sky->type == kSkyAssetTypeId) {
            mSkyPass = std::make_unique<SkyRenderPass>(context);
            mSkyPass->SetSource(std::move(sky));
        }
    }
    if (mSkyPass) {
        const render::ViewportState viewport = context.frameRecorder.Viewport();
        mSkyPass->SetContext(&context);
        // Passed on each call, so a changed override takes effect with the next render.
        mSkyPass->SetLookOverride(mSkyOverride, mSkyOverrideA, mSkyOverrideB);
        mSkyPass->Render();
        if (viewport.width > 0 && viewport.height > 0)
            context.SetViewport(viewport);
    }

    for (std::uint32_t i : order) {
        const SceneDrawRecord& item = items[i];
        render::DrawRange range;
        range.count = item.count;
        // A record names either a mesh or a batch, and a null mesh means that the batch is set.
        // The mesh's object was checked when the record was made, so it is used here without
        // another test.
        if (item.mesh != nullptr) {
            Object* o = item.mesh->GetObject();
            const Mat4f world = o->GetTransform() ? o->GetTransform()->GetWorldMatrix() : Mat4f::Identity();
            context.Draw(*item.mesh->GetVertexBuffer(), item.material, range, world);
        } else {
            context.Draw(*item.batch->vertexBuffer, item.material, range, Mat4f::Identity());
        }
    }

}

} // namespace yq::scene
