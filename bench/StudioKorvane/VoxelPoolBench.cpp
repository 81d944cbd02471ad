// The first voxel frame against the window's first cleared frame on the GL front end:
// the voxel pools of the default sizes (texture segments and geometry chunks) are set
// up, one geometry chunk and one texture segment written and the frame replayed and
// finished, against a frame that only clears the target. The counter "vs_clear" is
// the ratio of the two (goal: the pools cost the world's own work, not their maxima).
// Argument "whole" 1 makes every pool texture and the whole geometry storage in that
// frame, as a set-up that allocates the maxima at once would.
// Needs a display (run under xvfb-run).

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObjectFrontEnd.h"

#include "Core/Image/Image.h"

#include "../Render/GLBenchRenderer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace yq::studio {
namespace {

using Clock = std::chrono::steady_clock;

struct PoolWorld : render::bench::GLBenchRenderer {
    PoolWorld() { ready = MakeTarget(256); }

    double ClearFrame() {
        const auto t0 = Clock::now();
        if (!BeginFrame())
            return -1;
        ctx.ClearRenderTarget(&target, render::RTAttachmentColor0, nullptr);
        EndFrame();
        gl->Finish(0);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }

    // The pools as the world scene sizes them by default, one chunk and one segment
    // written, the frame replayed; the pools are gone again afterwards.
    double PoolFrame(bool whole, std::uint64_t& poolBytes) {
        const bool dxt1 = ctx.IsPixelFormatSupported(PixelFormat::DXT1_with_ALPHA);
        const VoxelPoolSizing sizing = ComputeVoxelPoolSizing(false, false, dxt1, false, 0);
        const PixelFormat format = dxt1 ? PixelFormat::DXT1_with_ALPHA : PixelFormat::RGBA8888;
        const std::int32_t textures = PoolTextureCount(sizing.kind, sizing.textureBudgetMiB);
        poolBytes = std::uint64_t(textures) * PoolTextureBytes(sizing.kind) + sizing.geometryBudgetBytes;
        const auto t0 = Clock::now();
        if (!BeginFrame())
            return -1;
        double seconds = -1;
        {
            FrontEndVoxelPoolDevice device(ctx);
            bool ok = true;
            for (std::int32_t i = 0; i < textures && ok; ++i)
                ok = device.CreatePoolTexture("yq_puzzle", format, 8192, 8192);
            ok = ok && device.CreateGeometryBuffer("yq_varezed", sizing.geometryBudgetBytes);
            ctx.ClearRenderTarget(&target, render::RTAttachmentColor0, nullptr);
            ok = ok && device.UpdateGeometry(sizing.geometryBudgetBytes - chunk_.size(), chunk_.data(), chunk_.size());
            ok = ok && device.UpdatePoolTexture(0, *Segment(format), 0, 0);
            std::array<std::uint8_t, 32> binding{};
            for (std::int32_t i = 1; whole && i < textures && ok; ++i)
                ok = device.PoolTextureBinding(i, binding);
            ok = ok && (!whole || device.CoverGeometry(0));
            EndFrame();
            gl->Finish(0);
            if (ok)
                seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        }
        // The pools' resources go with the next frame.
        BeginFrame();
        EndFrame();
        gl->Finish(0);
        return seconds;
    }

    const Image* Segment(PixelFormat format) {
        if (!segment_ || segment_->format != format) {
            segment_ = std::make_unique<Image>(ImageSize{64, 64}, format);
            if (!segment_->mips.empty() && segment_->mips[0].data)
                std::memset(segment_->mips[0].data, 0x5A, segment_->mips[0].size);
        }
        return segment_.get();
    }

    bool ready = false;
    std::vector<std::uint8_t> chunk_ = std::vector<std::uint8_t>(8192, 0x5A);
    std::unique_ptr<Image> segment_;
};

void BM_FirstVoxelFrameVsClearGL(benchmark::State& state) {
    PoolWorld w;
    if (!w.ready) {
        state.SkipWithError("no GL context (run under xvfb-run)");
        return;
    }
    for (int i = 0; i < 3; ++i) // pipelines and the target are made while frames replay
        w.ClearFrame();
    double pools = 0, clears = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const double clear = w.ClearFrame();
        const double pool = w.PoolFrame(state.range(0) != 0, bytes);
        if (clear < 0 || pool < 0) {
            state.SkipWithError("a frame was refused or a pool could not be made");
            return;
        }
        clears += clear;
        pools += pool;
        state.SetIterationTime(pool);
    }
    state.counters["vs_clear"] = clears > 0 ? pools / clears : 0;
    state.counters["pool_MiB"] = double(bytes >> 20);
}
BENCHMARK(BM_FirstVoxelFrameVsClearGL)->ArgName("whole")->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace yq::studio
