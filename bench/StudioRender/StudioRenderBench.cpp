// Studio rendering: 10,000 billboards sorted farthest first and uploaded; 2,000
// debug boxes drawn (one instanced draw per kind and style) with their instance
// data re-uploaded; the post chain of one view (tonemapping, FXAA, screen colour)
// recorded through the effects against recording the same passes directly
// through the front end (goal: within 1.2x). Recording runs over the Null back
// end's resources in an open frame of the front end's recorder, so the figures
// are the CPU cost of the effects' layer, not of the GPU.

#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/YQLog.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/Renderer.h"
#include "../Render/GLBenchRenderer.h"
#include "../TypesOnce.h"
#include "Studio/Render/BillboardObjects.h"
#include "Studio/Render/DebugObject.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/SceneRendering.h"
#include "Studio/Render/ScreenEffects.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

namespace yq::studio {
namespace {

void RegisterOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        yq::bench::RegisterStudioTypesOnce();
        Assets::AddSource(YQ_BENCH_DATA_DIR, "App Data", true, false, true, false);
    });
}

struct NullContext {
    NullContext() {
        RegisterOnce();
        pre.AttachBackend(&backend);
        pre.CurrentViews().assign(1, render::ViewRecord{});
        auto& v = pre.CurrentViews()[0].viewport;
        v[2] = 1280, v[3] = 720;
    }
    ~NullContext() { pre.AttachBackend(nullptr); }
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender pre;
};

void BM_Billboards10000SortAndUpload(benchmark::State& state) {
    NullContext c;
    BillboardObject b(&c.pre);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-500.0f, 500.0f);
    std::vector<Vec3f> positions(10000);
    for (Vec3f& p : positions)
        p = {pos(rng), pos(rng), pos(rng)};
    for (auto _ : state) {
        for (std::size_t i = 0; i < positions.size(); ++i)
            b.AddBillboard(std::uint32_t(i % 64), positions[i], 1.0f, {1, 1, 1, 1}, 0.3f);
        b.PrepareView(0);
        benchmark::DoNotOptimize(b.entries.data());
        b.entries.clear();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Billboards10000SortAndUpload)->Unit(benchmark::kMillisecond);

void BM_DebugBoxes2000(benchmark::State& state) {
    NullContext c;
    DebugObject d(&c.pre);
    d.material = nullptr; // the draw list without a material's pipeline
    for (int i = 0; i < 2000; ++i)
        d.AddBox({float(i), 0, 0}, {1, 1, 1}, Mat4f::Identity(), 1 << 30, i % 2 == 0);
    for (auto _ : state) {
        d.boxesDirty = true; // the instance data goes up every time
        d.Render();
        benchmark::DoNotOptimize(d.LastDraws().size());
    }
    state.counters["draws"] = double(d.LastDraws().size());
}
BENCHMARK(BM_DebugBoxes2000)->Unit(benchmark::kMicrosecond);

// ---- the post chain on GL ------------------------------------------------------------------------

// The types are registered before the renderer is made.
struct Registered {
    Registered() { RegisterOnce(); }
};

// What one side recorded into its frame: the baseline must issue exactly the GL work
// the chain issues.
struct RecordedWork {
    std::vector<render::FullscreenPassDesc> passes;
    std::size_t operations = 0;
    bool operator==(const RecordedWork& o) const {
        return operations == o.operations && passes.size() == o.passes.size() &&
               (passes.empty() || std::memcmp(passes.data(), o.passes.data(), passes.size() * sizeof passes[0]) == 0);
    }
};

struct GLContext : Registered, render::bench::GLBenchRenderer {
    // One frame; returns the seconds spent in `record`. With `passes`, what the
    // frame recorded is copied there (debug regions and markers, fullscreen passes).
    double Frame(const std::function<void()>& record, RecordedWork* work = nullptr) {
        if (!BeginFrame())
            return 0;
        ctx.SetRenderTarget(&target);
        const auto t0 = std::chrono::steady_clock::now();
        record();
        const auto t1 = std::chrono::steady_clock::now();
        if (work) {
            const render::RecordedFrame& f = ctx.frameRecorder.GetActive().Builder().frame;
            work->passes = f.fullscreenPasses;
            work->operations = f.operations.size();
        }
        EndFrame();
        return std::chrono::duration<double>(t1 - t0).count();
    }
    const bool ready = gl != nullptr && MakeTarget(256);
};

constexpr float kBrightness = 0.2f, kContrast = 0.8f;

// Tonemapping, FXAA and a kept screen colour on: the chain's other effects decline.
void SetUpChain(SceneRendering& scene) {
    YQLog::Get().SetValue("Dev/EnableToneMapping", 1);
    YQLog::Get().SetValue("Dev/ToneMapping/Brightness", kBrightness);
    YQLog::Get().SetValue("Dev/ToneMapping/Contrast", kContrast);
    YQLog::Get().SetValue("Effect/FXAA", 1);
    YQLog::Get().SetValue("Dev/EnableScreenColor", 1);
    if (scene.screenColorEffect)
        scene.screenColorEffect->RequestColor({1, 0, 0, 0.5f}, true);
}

// The same three passes recorded directly through the front end: the least the chain
// must record.
struct DirectChain {
    using Shaders = std::pair<std::shared_ptr<render::Material>, render::ShaderPair>;
    explicit DirectChain(GLContext& context) : c(context) {
        tone = Pair(effect_ids::kTonemapping);
        fxaa = Pair(effect_ids::kFxaa);
        screen = Pair(effect_ids::kScreenComposite);
        const float k[4] = {1, 0, 0, 0.5f};
        std::copy(k, k + 4, color.color);
    }
    Shaders Pair(const char* id) {
        std::shared_ptr<render::Material> m = LoadBuiltinMaterial(id);
        std::string_view v, f;
        render::Effect* e = m ? m->GetEffect() : nullptr;
        if (e)
            e->GetCompiledShaders(c.ctx, v, f);
        return {m, render::ShaderPair{v, f}};
    }
    void Record() {
        // The offset as the effect works it out from brightness 0.2 and contrast 0.8
        // (0.099999994, not the literal 0.1), so both sides upload the same constants.
        recorded += c.ctx.RunTonemappingPass(c.target, tone.second, kContrast * 0.5f + (kBrightness - 0.5f), kContrast) ==
                    render::PassResult::Recorded;
        c.ctx.SetRenderTarget(&c.target);
        recorded += c.ctx.RunFxaaPass(c.target, fxaa.second, 0.75f, 0.166f, 0.0833f) == render::PassResult::Recorded;
        c.ctx.SetRenderTarget(&c.target);
        recorded += c.ctx.RunScreenPass(c.target, 1, screen.second, color) == render::PassResult::Recorded;
        c.ctx.SetRenderTarget(&c.target);
    }
    double Frame(RecordedWork* work = nullptr) {
        return c.Frame([&] { Record(); }, work);
    }
    GLContext& c;
    Shaders tone, fxaa, screen;
    render::ScreenPassColor color;
    int recorded = 0;
};

// state.range(0): 0 the whole default list, 1 only the three effects that draw. Each
// iteration records one frame through the effects and one of the same passes
// directly (DirectChain) on the same context: "vs_direct" is the first's recording
// time over the second's (goal: 1.2).
void BM_PostChainThroughEffects(benchmark::State& state) {
    GLContext c;
    if (!c.ready) {
        state.SkipWithError("no GL context (run under xvfb-run)");
        return;
    }
    SceneRendering scene;
    scene.Init(&c.ctx, nullptr,
               CommandLine(state.range(0) == 0
                               ? "--disable-billboard-object"
                               : "--disable-billboard-object --disable-billboard-sphere-object "
                                 "--disable-point-sprite-sphere-object --disable-ssao --disable-god-rays --disable-ssr "
                                 "--disable-dof --disable-outline-effect --disable-screen-transition-effect",
                           ""));
    SetUpChain(scene);
    DirectChain direct(c);
    RecordedWork chainWork, directWork;
    for (int i = 0; i < 30; ++i) { // pipelines are made while frames replay
        c.Frame([&] { scene.RenderEffectsAndAuxiliaryObjects(0); }, &chainWork);
        direct.Frame(&directWork);
    }
    if (!(chainWork == directWork) || chainWork.passes.size() != 3) {
        state.SkipWithError("the direct recording does not record what the chain records");
        scene.Deinit();
        return;
    }
    double effects = 0, directSeconds = 0;
    for (auto _ : state) {
        const double seconds = c.Frame([&] { scene.RenderEffectsAndAuxiliaryObjects(0); });
        state.SetIterationTime(seconds);
        effects += seconds;
        directSeconds += direct.Frame();
    }
    state.counters["tonemapping"] = scene.tonemappingEffect && scene.tonemappingEffect->lastAttempted ? 1 : 0;
    if (directSeconds > 0)
        state.counters["vs_direct"] = effects / directSeconds;
    scene.Deinit();
}
BENCHMARK(BM_PostChainThroughEffects)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
// bench-goal: BM_PostChainThroughEffects vs_direct <= 1.2

void BM_PostChainDirect(benchmark::State& state) {
    GLContext c;
    if (!c.ready) {
        state.SkipWithError("no GL context (run under xvfb-run)");
        return;
    }
    DirectChain direct(c);
    for (int i = 0; i < 30; ++i)
        direct.Frame();
    direct.recorded = 0;
    for (auto _ : state)
        state.SetIterationTime(direct.Frame());
    state.counters["passes/frame"] =
        double(direct.recorded) / double(std::max<std::int64_t>(state.iterations(), 1));
}
// A fixed count: a GL frame costs far more than the recording measured.
BENCHMARK(BM_PostChainDirect)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace yq::studio
