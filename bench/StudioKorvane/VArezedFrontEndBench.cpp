// Atom batching on the GL front end: 10,000 atoms of one chunk draw each recorded into
// a frame through the front-end sink with the shipped voxel materials, with and without
// batching. The counters give the draws the frame holds (goal: batching records at most
// 1/50 of them); the time is the recording's (CPU), the replay is not timed. Needs a
// display (run under xvfb-run).

#include "Studio/Korvane/VArezedObject.h"
#include "Studio/Korvane/VArezedObjectFrontEnd.h"
#include "Studio/Korvane/VArezedObjectVRAMLoader.h"

#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/YQLog.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"
#include "../TypesOnce.h"

#include "../Render/GLBenchRenderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace yq::studio {
namespace {

constexpr int kAtoms = 10000;
constexpr std::int32_t kChunk = 16;
constexpr std::uint64_t kGeometryBytes = 64 * 8 * 1024 * 8;

// The types and the shipped materials' source come before the renderer.
struct Registered {
    Registered() {
        static std::once_flag once;
        std::call_once(once, [] {
            yq::bench::RegisterStudioTypesOnce();
            Assets::AddSource(YQ_BENCH_DATA_DIR, "App Data", true, false, true, false);
        });
    }
};

struct GLWorld : Registered, render::bench::GLBenchRenderer {
    GLWorld() {
        if (!gl)
            return;
        // The material draws' pipeline state and constant provider.
        ctx.SetDeviceState(std::make_unique<render::PreRenderDeviceState>());
        if (!MakeTarget(256))
            return;

        object = std::make_unique<VArezedObject>(cl, false);
        auto device = std::make_unique<FrontEndVoxelPoolDevice>(ctx);
        if (!device->CreatePoolTexture("yq_puzzle", PixelFormat::RGBA8888, 512, 512) ||
            !device->CreateGeometryBuffer("yq_varezed", kGeometryBytes))
            return;
        FrontEndVoxelPoolDevice& d = *device;
        object->textures.push_back({"yq_puzzle", PixelFormat::RGBA8888, 512, 512});
        object->gelmBuffer = std::make_unique<VArezedObject::GeometryElementBuffer>();
        object->gelmBuffer->bytes = kGeometryBytes;
        object->SetDevice(std::move(device));
        auto s = std::make_unique<FrontEndVoxelDrawSink>(ctx, d);
        sink = s.get();
        object->SetDrawSink(std::move(s));
        object->LoadMaterials();
        ready = object->baseMaterial != nullptr;
    }
    // One frame of 10,000 atoms; returns the seconds spent recording them and sets
    // `draws` to the draws the frame holds.
    double Frame(std::uint64_t& draws) {
        draws = 0;
        if (!BeginFrame())
            return 0;
        ctx.SetRenderTarget(&target);
        const std::uint64_t before = ctx.frameRecorder.GetActive().Builder().frame.counters.draws;
        const auto t0 = std::chrono::steady_clock::now();
        {
            VArezedObject::VRAMDataLoader loader(*object);
            loader.BeginRAGroup(0, 0);
            for (int a = 0; a < kAtoms; ++a) {
                const std::int32_t corner[3] = {(a % 32) * 64, 0, (a / 32) * 64};
                loader.DrawAtom(corner, 6, nullptr, nullptr, nullptr, false);
                loader.PushGChunkDraw(std::int32_t((std::uint64_t(a) * kChunk) % (kGeometryBytes / 8 - kChunk)),
                                      kChunk);
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        draws = ctx.frameRecorder.GetActive().Builder().frame.counters.draws - before;
        EndFrame();
        return std::chrono::duration<double>(t1 - t0).count();
    }

    CommandLine cl;
    std::unique_ptr<VArezedObject> object;
    FrontEndVoxelDrawSink* sink = nullptr;
    bool ready = false;
};

// One GL world per way (argument 1: batching on), each loading the shipped materials
// from the same asset source. The time is the recording's per frame; the counter
// gives the draws the frame holds.
void BM_AtomsGL(benchmark::State& state) {
    const float batching = state.range(0) != 0 ? 1.0f : 0.0f;
    GLWorld w;
    if (!w.ready) {
        state.SkipWithError("no GL context or voxel materials (run under xvfb-run)");
        return;
    }
    YQLog::Get().SetValue("DevRend/AtomBatching", batching);
    std::uint64_t draws = 0;
    for (int i = 0; i < 10; ++i) // resources and pipelines are made while frames replay
        w.Frame(draws);
    for (auto _ : state)
        state.SetIterationTime(w.Frame(draws));
    YQLog::Get().SetValue("DevRend/AtomBatching", 1.0f);
    state.counters["draws"] = double(draws);
}
BENCHMARK(BM_AtomsGL)->ArgName("batching")->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace yq::studio
