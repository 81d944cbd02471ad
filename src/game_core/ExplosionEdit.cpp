#include "game_core/ExplosionEdit.h"

#include "Core/Thread/ThreadPool.h"
#include "game_core/EditRegion.h"
#include "game_core/InstaEditFlush.h"
#include "game_core/ScorchEffect.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The caches of every explosion, created on the first one and kept to process exit.
std::vector<std::unique_ptr<EffectCache<64>>>& Caches() {
    static std::vector<std::unique_ptr<EffectCache<64>>> caches = [] {
        std::vector<std::unique_ptr<EffectCache<64>>> c;
        for (int i = 0; i < EffectCacheLayout::kMaxTiles; ++i) c.push_back(std::make_unique<EffectCache<64>>());
        return c;
    }();
    return caches;
}

EffectParams& Params() {
    static EffectParams params;
    return params;
}

std::mutex gExplosionMutex; // one explosion at a time: the caches are shared

} // namespace

int DemoExecuteProjectileExplosionEvent(VoxelVolumeObject& volume, std::uint32_t lod,
                                        const ProjectileExplosionEvent& event, yq::ThreadPool* pool) {
    if (lod >= volume.lodCount || lod >= VoxelVolumeObject::kMaxLods) return -1;
    const std::uint32_t level = volume.lods[lod].lodLevel;
    TLogStream& log = LegacyLog();
    EffectCacheLayout layout;
    float radius = 0.0f;
    bool fits = false;
    for (int i = 0; i <= 20 && !fits; ++i) {
        const float a = std::pow(0.05f * float(i), 0.6f);
        radius = (1.0f - a) * event.maxRadius + a * event.minRadius;
        const Box3 box = EditBoxOfSphere({event.centre.x, event.centre.y, event.centre.z, radius});
        layout = ComputeEffectCacheLayout(std::int32_t(level), box, {0, 0, 0}, false);
        fits = layout.IsUsable();
    }
    if (!fits) {
        auto line = log.LockLine();
        log.PutText("Warning: DemoExecuteProjectileExplosionEvent: Failed to set up effect-cache layout for the current "
                    "edit (caches=")
            .PutInt(layout.n[0]).PutText(",").PutInt(layout.n[1]).PutText(",").PutInt(layout.n[2]).PutText(").");
        return -1;
    }
    if (level > 24 || radius < float(1u << level)) return 0;
    std::lock_guard lock(gExplosionMutex);
    static const NoiseCubeMap noise(64, 8.0f, -2);
    const EffectSphere outer{event.centre.x, event.centre.y, event.centre.z, radius};
    const EffectSphere inner{event.centre.x, event.centre.y, event.centre.z, radius / 2.0f};
    EffectParams& params = Params();
    ++params.rotationIndex;
    params.tint = event.tint;
    params.outerSphere = &outer;
    params.noiseMap = &noise;
    auto& caches = Caches();
    const int tiles = int(layout.TileCount());
    // The caches outlive this call (they are kept to process exit) but the volume's
    // layers may not: their windows are written back and let go of the layers before
    // returning, on every path.
    struct DetachWindows {
        std::vector<std::unique_ptr<EffectCache<64>>>& caches;
        int count;
        ~DetachWindows() {
            for (int i = 0; i < count; ++i) {
                caches[std::size_t(i)]->maskWindow->WriteBack();
                caches[std::size_t(i)]->coarseWindow->WriteBack();
            }
        }
    } detach{caches, tiles};
    std::vector<EffectResult> results(static_cast<std::size_t>(tiles));
    // Each tile touches only its own cache and reads the volume's layers through its own
    // handles, so tiles can be computed on any thread; the flushes below write the
    // layers and stay on this one.
    std::vector<char> failed(static_cast<std::size_t>(tiles), 0);
    auto computeTile = [&](int i) {
        EffectCache<64>& c = *caches[std::size_t(i)];
        c.timingTotals = TimingTotals{};
        if (c.Init(&volume, lod, layout.GetCacheSpec(layout.CacheCoords(i))) < 0) {
            failed[std::size_t(i)] = 1;
            return;
        }
        LoadMaskOptions options;
        options.useCoarseOccupancy = 1;
        options.cullSphere = &outer;
        c.LoadMask(true, true, options);
        ComputeScorchEffect(c, results[std::size_t(i)], outer, inner, params);
    };
    const std::uint64_t threads = pool ? pool->GetThreadCount() : 1;
    if (threads > 1 && tiles > 1) {
        pool->ParallelFor(0, tiles - 1, std::min<std::uint64_t>(threads, std::uint64_t(tiles)), true, computeTile);
    } else {
        for (int i = 0; i < tiles && !failed[std::size_t(i)]; ++i) computeTile(i);
    }
    for (int i = 0; i < tiles; ++i) {
        if (!failed[std::size_t(i)]) continue;
        auto line = log.LockLine();
        log.PutText("Warning: DemoExecuteProjectileExplosionEvent: Failed to initialize effect-cache #").PutInt(i);
        return -1;
    }
    EffectResult merged;
    for (int i = 0; i < tiles; ++i) {
        FlushChangesToDB(*caches[std::size_t(i)], results[std::size_t(i)], false, false);
        EffectResult::Merge(merged, results[std::size_t(i)]);
    }
    SubmitEditRegion(*caches[0], merged);
    if (tiles > 0) {
        int lo = 0, hi = 0;
        TimingTotals average;
        for (int i = 0; i < tiles; ++i) {
            const auto& t = caches[std::size_t(i)]->timingTotals;
            if (TimingTotals::Sum(t) < TimingTotals::Sum(caches[std::size_t(lo)]->timingTotals)) lo = i;
            if (TimingTotals::Sum(t) > TimingTotals::Sum(caches[std::size_t(hi)]->timingTotals)) hi = i;
            TimingTotals::Add(average, t);
        }
        TimingTotals::Divide(average, std::uint64_t(tiles));
        auto line = log.LockLine();
        log.PutText("DemoExecuteProjectileExplosionEvent caches' compute cost: \n");
        log.PutText("Min:\n");
        PrintEffectTimings(caches[std::size_t(lo)]->timingTotals);
        log.PutText("Max:\n");
        PrintEffectTimings(caches[std::size_t(hi)]->timingTotals);
        log.PutText("Average:\n");
        PrintEffectTimings(average);
    }
    return 0;
}
