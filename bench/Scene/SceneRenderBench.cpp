// Scene rendering benchmarks over the Null back end, each beside the plain work it is
// measured against:
//   - Scene::RenderScene over 10,000 static meshes (10% visible, batched after their 30
//     qualifying calls) vs uploading and recording every visible mesh one by one
//     without the spatial index or batches ("draws" counters: 96-member batches should
//     cut the draws about tenfold);
//   - rebuilding a batch of 96 meshes of 600 vertices vs copying the same bytes;
//   - Mesh::Upload of 1,000 dirty meshes.
// Materials have no effect here, so the draw calls are refused at once: the figures are
// the scene's own CPU time.

#include "Core/Asset/Asset.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Material.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Shape.h"
#include "Scene/StaticBatch.h"
#include "Scene/Transform.h"
#include "../TypesOnce.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;
using Vec3 = TVector3<float>;

void RegisterOnce() {
    yq::bench::RegisterStudioTypesOnce();
}

struct RenderWorld {
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender pre;
    Scene scene{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    std::shared_ptr<Asset> material = std::make_shared<Asset>();
    std::vector<std::shared_ptr<Mesh>> meshes;

    // `count` static meshes spread over x in -10..10 (the view sees -1..1) and the given
    // box per mesh.
    RenderWorld(int count, const ShapePtr& shape, int repeat = 1) {
        RegisterOnce();
        pre.AttachBackend(&backend);
        material->id = Guid::Generate();
        material->type = render::kMaterialType;
        material->value.Init(render::kMaterialType);
        for (int i = 0; i < count; ++i) {
            auto o = scene.CreateObject(nullptr, "m");
            o->GetTransform()->SetLocalPosition(Vec3(-10.0f + 20.0f * float(i) / float(count), 0.0f, 0.0f));
            auto m = o->AddMesh();
            for (int r = 0; r < repeat; ++r)
                m->AddShape(shape, Colorf(1, 1, 1, 1));
            m->isStatic = true;
            m->SetMaterialAsset(material);
            meshes.push_back(m);
        }
    }
    ~RenderWorld() {
        scene.ForceDestroyAllObjects();
        pre.AttachBackend(nullptr);
    }
};

void BM_RenderScene(benchmark::State& state) {
    RenderWorld w(10000, BoxShape::Make(Vec3(0, 0, 0), Vec3(0.001f, 0.001f, 0.001f)));
    render::ScopedResourceContext scope{&w.pre};
    for (int i = 0; i < 31; ++i)
        w.scene.RenderScene(w.pre, 0);
    for (auto _ : state)
        w.scene.RenderScene(w.pre, 0);
    state.counters["draws"] = static_cast<double>(w.scene.GetRecordedDraws().size());
}
BENCHMARK(BM_RenderScene)->Unit(benchmark::kMicrosecond);

void BM_RecordEveryVisibleMeshUnbatched(benchmark::State& state) {
    RenderWorld w(10000, BoxShape::Make(Vec3(0, 0, 0), Vec3(0.001f, 0.001f, 0.001f)));
    render::ScopedResourceContext scope{&w.pre};
    w.scene.FlushInvalidatedMeshes(); // world bounds of the filled meshes
    std::size_t draws = 0;
    for (auto _ : state) {
        draws = 0;
        for (const auto& m : w.meshes) {
            const Aabb& b = m->worldBounds;
            if (b.max[0] < -1.0f || b.min[0] > 1.0f)
                continue;
            if (!m->Upload(w.pre) || m->GetVertexBuffer() == nullptr)
                continue;
            render::DrawRange range;
            range.count = m->GetDrawCount();
            w.pre.Draw(*m->GetVertexBuffer(), m->GetMaterial().get(), range,
                       m->GetObject()->GetTransform()->GetWorldMatrix());
            ++draws;
        }
    }
    state.counters["draws"] = static_cast<double>(draws);
}
BENCHMARK(BM_RecordEveryVisibleMeshUnbatched)->Unit(benchmark::kMicrosecond);

void BM_RebuildStaticBatch(benchmark::State& state) {
    RenderWorld w(960, BoxShape::Make(Vec3(0, 0, 0), Vec3(0.001f, 0.001f, 0.001f)), 25); // 600 vertices each
    render::ScopedResourceContext scope{&w.pre};
    for (int i = 0; i < 31; ++i)
        w.scene.RenderScene(w.pre, 0);
    StaticBatch* batch = nullptr;
    for (const auto& b : w.scene.GetStaticBatches())
        if (b->members.size() == StaticBatch::kMaxMembers)
            batch = b.get();
    if (batch == nullptr) {
        state.SkipWithError("no full batch");
        return;
    }
    for (auto _ : state)
        w.scene.RebuildStaticBatch(w.pre, *batch);
    state.counters["vertices"] = batch->vertexCount;
}
BENCHMARK(BM_RebuildStaticBatch)->Unit(benchmark::kMicrosecond);

void BM_CopySameBytes(benchmark::State& state) {
    const std::size_t vertexBytes = 96 * 600 * sizeof(MeshVertex);
    const std::size_t indexBytes = 96 * 25 * 36 * 4;
    std::vector<char> from(vertexBytes + indexBytes, 1), to(vertexBytes + indexBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMicrosecond);

void BM_UploadDirtyMeshes(benchmark::State& state) {
    RenderWorld w(1000, BoxShape::Make());
    render::ScopedResourceContext scope{&w.pre};
    const ShapePtr box = BoxShape::Make();
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& m : w.meshes) { // dirty again, same size
            m->ClearShape();
            m->AddShape(box, Colorf(1, 1, 1, 1));
        }
        state.ResumeTiming();
        for (const auto& m : w.meshes)
            benchmark::DoNotOptimize(m->Upload(w.pre));
    }
}
BENCHMARK(BM_UploadDirtyMeshes)->Unit(benchmark::kMicrosecond);

} // namespace
