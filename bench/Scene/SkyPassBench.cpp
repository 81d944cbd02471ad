// The sky pass's CPU time per frame while it bakes, over the Null back end: the sun
// climbs a degree a frame (past the half-degree tolerance, short of the two-degree
// restart), so middle and full bakes follow it without end and every frame plans
// slices, sets bake properties and records bake draws. Draws are
// counted by a stand-in (the Null back end has no pipelines), so the figure is the
// pass's own work: target bookkeeping, planning, material properties.

#include "Core/Asset/Asset.h"
#include "Core/CoreTypes.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQAny.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Scene/SkyAsset.h"
#include "Scene/SkyRenderPass.h"
#include "../TypesOnce.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace yq;
using namespace yq::scene;
using Vec4 = TVector4<float>;

class CountingPass : public SkyRenderPass {
public:
    using SkyRenderPass::SkyRenderPass;
    std::int64_t now = 1'000'000'000;
    std::int64_t draws = 0;

protected:
    std::int64_t NowNanoseconds() const override { return now; }
    bool DrawCube(render::Material&) override {
        ++draws;
        return true;
    }
};

std::shared_ptr<Asset> MakeAsset(std::uint16_t type) {
    auto a = std::make_shared<Asset>();
    a->id = Guid::Generate();
    a->type = type;
    a->relativePath = "bench";
    a->value.Init(type);
    return a;
}

template <class T>
std::shared_ptr<T> ValueOf(const std::shared_ptr<Asset>& a) {
    return std::static_pointer_cast<T>(*static_cast<const std::shared_ptr<void>*>(a->value.GetHeapPtr()));
}

void SkyPassFrameWhileBaking(benchmark::State& state) {
    yq::bench::RegisterStudioTypesOnce();
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender pre;
    pre.AttachBackend(&backend);
    render::ScopedResourceContext scope{&pre};
    auto skyMaterial = MakeAsset(render::kMaterialType);
    auto bakeMaterial = MakeAsset(render::kMaterialType);
    auto skyAsset = MakeAsset(render::kSkyAssetType);
    YQAny v;
    v.Set(Vec4(0, 1, 0, 0));
    ValueOf<render::Material>(skyMaterial)->SetUniform("uVsSun", v);
    ValueOf<render::Material>(skyMaterial)->SetUniform("uVsBlend", v);
    ValueOf<render::Material>(bakeMaterial)->SetUniform("uVsBake", v);
    ValueOf<render::Material>(bakeMaterial)->SetUniform("uVsLookA", v);
    ValueOf<render::Material>(bakeMaterial)->SetUniform("uVsLookB", v);
    auto sky = ValueOf<render::SkyAsset>(skyAsset);
    sky->material = AssetLink(skyMaterial);
    sky->proceduralMaterial = AssetLink(bakeMaterial);
    sky->bakeResolution = 512;
    sky->followSceneSun = true;
    YQLog::Get().SetValue("Dev/Sky/BakeBudgetMs", 2.5f);
    YQLog::Get().SetValue("Dev/SunAltitude", 30.0f);
    CountingPass pass(pre);
    pass.SetSource(skyAsset);
    for (int i = 0; i < 3; ++i) { // targets made and ready
        backend.Update();
        pass.now += 16'000'000;
        pass.Render();
    }
    float altitude = 30.0f;
    for (auto _ : state) {
        altitude = altitude > 60.0f ? 30.0f : altitude + 1.0f;
        YQLog::Get().SetValue("Dev/SunAltitude", altitude);
        pass.now += 16'000'000;
        benchmark::DoNotOptimize(pass.Render());
    }
    state.counters["draws/frame"] = benchmark::Counter(double(pass.draws) / double(state.iterations() + 3));
    pass.Release();
    pre.AttachBackend(nullptr);
}
BENCHMARK(SkyPassFrameWhileBaking);

} // namespace
