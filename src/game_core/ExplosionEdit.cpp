#include "game_core/ExplosionEdit.h"

#include "Core/Thread/ThreadPool.h"
#include "game_core/EditRegion.h"
#include "game_core/InstaEditFlush.h"
#include "game_core/ScorchEffect.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"
#include "kqRendScene/kqRendYQVV/LightOccluders.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <cmath>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using CacheSet = std::vector<std::unique_ptr<EffectCache<64>>>;

// The caches of every explosion, made as the explosions need them and kept to process
// exit (a whole layout needs up to 512, about 115 MB of grids before any data).
CacheSet& Caches() {
    static CacheSet caches;
    return caches;
}
void EnsureCaches(CacheSet& caches, int count) {
    while (int(caches.size()) < count) caches.push_back(std::make_unique<EffectCache<64>>());
}

EffectParams& Params() {
    static EffectParams params;
    return params;
}

std::mutex gExplosionMutex; // one explosion at a time: the caches are shared
// The stepped edit that holds Caches() between its steps (under gExplosionMutex).
const void* gCachesHeld = nullptr;

const NoiseCubeMap& Noise() {
    static const NoiseCubeMap noise(64, 8.0f, -2);
    return noise;
}

std::atomic<bool> gMultiThreaded{true};

// Runs and summed effect time (microseconds) of each kind of run: [0] single-, [1]
// multi-threaded.
struct BenchmarkTotals {
    std::uint64_t runs[2] = {0, 0};
    std::uint64_t effectUs[2] = {0, 0};
};
BenchmarkTotals gBenchmark;

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Metres(double units) { return fmt::format("{:.2f}", units / 8192.0); }

// Runs fn(0) .. fn(count - 1) on the pool's workers and the calling thread, one index at a
// time to whichever is free, and returns when every index has run; rethrows the first
// failure. The caches cost very unevenly (the few on the sphere's shell hold nearly all
// the work), so runs of neighbouring caches left one thread with most of it; and the
// caller takes part, so a worker that a busy machine wakes late costs nothing but its
// share. Whatever the pool does with the jobs (a stopped queue drops them), the caller's
// own loop leaves no index undone, and it waits for every job that runs, since the jobs
// see this frame.
template <class Fn>
void ShareOut(yq::ThreadPool& pool, int count, Fn& fn) {
    std::atomic<int> next{0};
    const auto drain = [&] {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) fn(i);
    };
    const int helpers = int(std::min<std::uint64_t>(pool.GetThreadCount(), std::uint64_t(std::max(count - 1, 0))));
    std::vector<std::future<void>> done;
    done.reserve(std::size_t(helpers));
    for (int h = 0; h < helpers; ++h) {
        auto promise = std::make_shared<std::promise<void>>();
        done.push_back(promise->get_future());
        pool.Post([promise, &drain] {
            try {
                drain();
                promise->set_value();
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    }
    std::exception_ptr failure;
    try {
        drain();
    } catch (...) {
        failure = std::current_exception();
        next.store(count);  // the workers take nothing more
    }
    for (auto& f : done) {
        try {
            f.get();
        } catch (const std::future_error&) {
            // A job the pool dropped unrun: its indices were taken here.
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace

void SetExplosionMultiThreaded(bool on) { gMultiThreaded.store(on); }

std::int32_t ExplosionRotationIndex() {
    std::lock_guard lock(gExplosionMutex);
    return Params().rotationIndex;
}
void SetExplosionRotationIndex(std::int32_t index) {
    std::lock_guard lock(gExplosionMutex);
    Params().rotationIndex = index;
}
bool ExplosionMultiThreaded() { return gMultiThreaded.load(); }

namespace {

// The blast radius the caches get (whole units, so the texts report the one used) and its
// layout: the first of 21 radii from the largest to the smallest whose layout is usable.
// 1: run it; 0: nothing to do; -1: no radius gives a usable layout (logged).
int SetUpExplosion(const VoxelVolumeObject& volume, std::uint32_t lod, const ProjectileExplosionEvent& event,
                   EffectCacheLayout& layout, float& radius) {
    if (!volume.HasLod(lod)) return -1;
    const std::uint32_t level = volume.lods[lod].lodLevel;
    bool fits = false;
    for (int i = 0; i <= 20 && !fits; ++i) {
        const float a = std::pow(0.05f * float(i), 0.6f);
        radius = std::trunc((1.0f - a) * event.maxRadius + a * event.minRadius);
        const Box3 box = EditBoxOfSphere({event.centre.x, event.centre.y, event.centre.z, radius});
        layout = ComputeEffectCacheLayout(std::int32_t(level), box, {0, 0, 0}, false);
        fits = layout.IsUsable();
    }
    if (!fits) {
        TLogStream& log = LegacyLog();
        auto line = log.LockLine();
        log.PutColor(TLogColor::LightMagenta)
            .PutText("Warning: DemoExecuteProjectileExplosionEvent: Failed to set up effect-cache layout for the current "
                     "edit (caches=")
            .PutInt(layout.n[0]).PutText(",").PutInt(layout.n[1]).PutText(",").PutInt(layout.n[2]).PutText(").\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    if (level > 24 || radius < float(1u << level)) return 0;
    return 1;
}

// Sets cache `i` up for its tile, loads it and computes the effect into `result`; false
// when the cache could not be set up.
bool ComputeTile(EffectCache<64>& c, VoxelVolumeObject& volume, std::uint32_t lod, const EffectCacheLayout& layout,
                 int i, const EffectSphere& outer, const EffectSphere& inner, const EffectParams& params,
                 EffectResult& result) {
    c.timingTotals = TimingTotals{};
    if (c.Init(&volume, lod, layout.GetCacheSpec(layout.CacheCoords(i))) < 0) return false;
    LoadMaskOptions options;
    options.useCoarseOccupancy = 1;
    options.cullSphere = &outer;
    c.LoadMask(true, true, options);
    ComputeScorchEffect(c, result, outer, inner, params);
    return true;
}

void LogFailedTile(const EffectCacheLayout& layout, int i) {
    TLogStream& log = LegacyLog();
    const auto at = layout.CacheCoords(i);
    auto line = log.LockLine();
    log.PutColor(TLogColor::LightMagenta)
        .PutText("Warning: DemoExecuteProjectileExplosionEvent: Failed to initialize effect-cache #")
        .PutInt(i)
        .PutText(fmt::format(" (#{},{},{}) for the current edit.\n", at.x, at.y, at.z).c_str())
        .PutColor(TLogColor::Grey);
}

// The caches outlive an edit (they are kept to process exit) but the volume's layers may
// not: their windows are written back and let go of the layers (the computes only read
// through them).
void DetachWindows(CacheSet& caches, int from, int to) {
    for (int i = from; i < to && i < int(caches.size()); ++i) {
        caches[std::size_t(i)]->maskWindow->WriteBack();
        caches[std::size_t(i)]->coarseWindow->WriteBack();
    }
}

// The edit's report on the legacy log: the caches' compute costs and the phases' times.
void ReportExplosion(const CacheSet& caches, int tiles, bool multi, float radius, const ProjectileExplosionEvent& event,
                     const EffectCacheLayout& layout, const EffectResult& merged, std::int64_t effectUs,
                     std::int64_t flushUs, std::int64_t reconUs) {
    TLogStream& log = LegacyLog();
    const double total = double(std::max<std::int64_t>(1, effectUs + flushUs + reconUs));
    const int kind = multi ? 1 : 0;
    ++gBenchmark.runs[kind];
    gBenchmark.effectUs[kind] += std::uint64_t(effectUs);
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
        log.PutColor(TLogColor::White);
        log.PutText("DemoExecuteProjectileExplosionEvent caches' compute cost: \n");
        log.PutText("Min:\n");
        PrintEffectTimings(caches[std::size_t(lo)]->timingTotals);
        log.PutText("Max:\n");
        PrintEffectTimings(caches[std::size_t(hi)]->timingTotals);
        log.PutText("Average:\n");
        PrintEffectTimings(average);
        log.PutColor(TLogColor::Grey);
    }
    auto line = log.LockLine();
    log.PutColor(multi ? TLogColor::LightGreen : TLogColor::LightYellow)
        .PutText(multi ? "Effect total cost benchmark (multi-threaded):" : "Effect total cost benchmark (single-threaded):")
        .PutColor(TLogColor::Grey);
    {
        TLogIndentScope scope(&log, 2);
        const double ms = 1.0 / 1000.0;
        const auto share = [total](std::int64_t us) { return double(us) * 100.0 / total; };
        log.PutText(fmt::format("\nRadius: {}m ({:.1f}% of max from range {}m .. {}m)", Metres(radius),
                                event.maxRadius > 0 ? double(radius) * 100.0 / double(event.maxRadius) : 0.0,
                                Metres(event.maxRadius), Metres(event.minRadius))
                        .c_str());
        log.PutText(fmt::format("\nCaches: {} ({},{},{})", tiles, layout.n[0], layout.n[1], layout.n[2]).c_str());
        log.PutText(fmt::format("\nEffect={:.2f}ms ({:.1f}%)", double(effectUs) * ms, share(effectUs)).c_str());
        log.PutText(fmt::format("\nFlushToDb={:.2f}ms ({:.1f}%)", double(flushUs) * ms, share(flushUs)).c_str());
        log.PutText(fmt::format("\nReconDb={:.2f}ms ({:.1f}%)", double(reconUs) * ms, share(reconUs)).c_str());
        log.PutColor(TLogColor::LightMagenta)
            .PutText("\nRemoved ")
            .PutText(TFmt::UInt64(merged.removedVoxels, 0, '0', ','))
            .PutText(" voxels\n")
            .PutColor(TLogColor::Grey)
            .PutText("\n");
    }
    const double st = double(gBenchmark.effectUs[0]) / double(std::max<std::uint64_t>(gBenchmark.runs[0], 1));
    const double mt = double(gBenchmark.effectUs[1]) / double(std::max<std::uint64_t>(gBenchmark.runs[1], 1));
    log.PutColor(TLogColor::White)
        .PutText(fmt::format("Average ST cost:{:.2f}ms\n", st / 1000.0).c_str())
        .PutText(fmt::format("Average MT cost:{:.2f}ms\n", mt / 1000.0).c_str())
        .PutText(fmt::format("MT speedup={:.2f}\n", st / std::max(double(std::uint64_t(mt)), 1.0)).c_str())
        .PutColor(TLogColor::Grey);
}

} // namespace

int DemoExecuteProjectileExplosionEvent(VoxelVolumeObject& volume, std::uint32_t lod,
                                        const ProjectileExplosionEvent& event, yq::ThreadPool* pool,
                                        YQRendVolume::DebugDraw* debug) {
    EffectCacheLayout layout;
    float radius = 0.0f;
    if (const int setUp = SetUpExplosion(volume, lod, event, layout, radius); setUp <= 0) return setUp;
    std::lock_guard lock(gExplosionMutex);
    const int tiles = int(layout.TileCount());
    // While a stepped edit holds the process's caches between its steps, this run takes
    // caches of its own.
    CacheSet own;
    CacheSet& caches = gCachesHeld ? own : Caches();
    EnsureCaches(caches, tiles);  // made before the run's timing
    const NoiseCubeMap& noise = Noise();
    const std::int64_t start = NowUs();
    const EffectSphere outer{event.centre.x, event.centre.y, event.centre.z, radius};
    const EffectSphere inner{event.centre.x, event.centre.y, event.centre.z, radius / 2.0f};
    EffectParams& params = Params();
    ++params.rotationIndex;
    params.tint = event.tint;
    params.outerSphere = &outer;
    params.noiseMap = &noise;
    // Written back on every path.
    struct Detach {
        CacheSet& caches;
        int count;
        ~Detach() { DetachWindows(caches, 0, count); }
    } detach{caches, tiles};
    std::vector<EffectResult> results(static_cast<std::size_t>(tiles));
    // Each tile touches only its own cache and reads the volume's layers through its own
    // handles, so tiles can be computed on any thread; the flushes below write the
    // layers and stay on this one.
    std::vector<char> failed(static_cast<std::size_t>(tiles), 0);
    auto computeTile = [&](int i) {
        if (!ComputeTile(*caches[std::size_t(i)], volume, lod, layout, i, outer, inner, params,
                         results[std::size_t(i)]))
            failed[std::size_t(i)] = 1;
    };
    // Spread over the pool and this thread, or every cache on this thread (stopping at the
    // first that cannot be set up).
    const bool multi = pool != nullptr && gMultiThreaded.load();
    if (multi && tiles > 0) {
        ShareOut(*pool, tiles, computeTile);
    } else {
        // Blue, width 1, shown 10 s (the drawer's lifetime travels in the flags).
        YQRendVolume::DebugLineStyle blue;
        blue.colour[0] = blue.colour[1] = 0.0f;
        blue.flags = 10000;
        for (int i = 0; i < tiles && !failed[std::size_t(i)]; ++i) {
            computeTile(i);
            if (debug && !failed[std::size_t(i)]) {
                const Box3 b = layout.GetCacheSpec(layout.CacheCoords(i)).cacheBox;
                YQRendVolume::DrawIntBox(debug, AABBi::Make(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z), blue);
            }
        }
    }
    const std::int64_t effectEnd = NowUs();
    for (int i = 0; i < tiles; ++i) {
        if (!failed[std::size_t(i)]) continue;
        LogFailedTile(layout, i);
        return -1;
    }
    EffectResult merged;
    for (int i = 0; i < tiles; ++i) {
        FlushChangesToDB(*caches[std::size_t(i)], results[std::size_t(i)], false, false);
        EffectResult::Merge(merged, results[std::size_t(i)]);
    }
    const std::int64_t flushEnd = NowUs();
    SubmitEditRegion(*caches[0], merged);
    const std::int64_t end = NowUs();
    ReportExplosion(caches, tiles, multi, radius, event, layout, merged, effectEnd - start, flushEnd - effectEnd,
                    end - flushEnd);
    return 0;
}

struct ExplosionSteps::Impl {
    VoxelVolumeObject volume;
    std::uint32_t lod = 0;
    ProjectileExplosionEvent event;
    EffectCacheLayout layout;
    float radius = 0;
    EffectSphere outer, inner;
    EffectParams params;
    yq::ThreadPool* pool = nullptr;
    bool multi = false;
    int tiles = 0;
    int computed = 0, flushed = 0;
    bool holding = false, done = false, failed = false;
    std::vector<EffectResult> results;
    EffectResult merged;
    std::int64_t effectUs = 0, flushUs = 0;

    // Under gExplosionMutex. The computed caches' windows were let go after their batch,
    // so the caches need not be touched here (which may run at process exit, when they
    // may be gone already).
    void Release() {
        if (!holding) return;
        gCachesHeld = nullptr;
        holding = false;
    }
};

ExplosionSteps::ExplosionSteps() : impl_(std::make_unique<Impl>()) {}

ExplosionSteps::~ExplosionSteps() {
    std::lock_guard lock(gExplosionMutex);
    impl_->Release();
}

int ExplosionSteps::Begin(const VoxelVolumeObject& volume, std::uint32_t lod, const ProjectileExplosionEvent& event,
                          yq::ThreadPool* pool) {
    Impl& m = *impl_;
    {
        std::lock_guard lock(gExplosionMutex);
        m.Release();
    }
    m = Impl{};
    m.volume = volume;
    m.lod = lod;
    m.event = event;
    const int setUp = SetUpExplosion(m.volume, lod, event, m.layout, m.radius);
    if (setUp <= 0) {
        m.done = setUp == 0;
        m.failed = setUp < 0;
        return setUp;
    }
    m.tiles = int(m.layout.TileCount());
    m.outer = {event.centre.x, event.centre.y, event.centre.z, m.radius};
    m.inner = {event.centre.x, event.centre.y, event.centre.z, m.radius / 2.0f};
    m.pool = pool;
    m.multi = pool != nullptr && gMultiThreaded.load();
    m.results.assign(std::size_t(m.tiles), EffectResult{});
    std::lock_guard lock(gExplosionMutex);
    // The rotation index is the edit's from its start, as the whole run takes it.
    EffectParams& params = Params();
    ++params.rotationIndex;
    m.params = params;
    m.params.tint = event.tint;
    m.params.outerSphere = &m.outer;
    m.params.noiseMap = &Noise();
    return 1;
}

ExplosionSteps::Step ExplosionSteps::Run(std::int64_t micros) {
    Impl& m = *impl_;
    if (m.failed) return Step::kFailed;
    if (m.done) return Step::kDone;
    std::lock_guard lock(gExplosionMutex);
    if (!m.holding) {
        if (gCachesHeld) return Step::kWaiting;
        gCachesHeld = this;
        m.holding = true;
    }
    CacheSet& caches = Caches();
    const std::int64_t start = NowUs();
    const std::int64_t deadline = start + std::max<std::int64_t>(micros, 0);
    // Computes: batches of the pool's threads and this one.
    if (m.computed < m.tiles) {
        const int batch = m.multi ? int(std::min<std::uint64_t>(m.pool->GetThreadCount() + 1, 64)) : 1;
        do {
            const int from = m.computed, to = std::min(m.tiles, from + batch);
            EnsureCaches(caches, to);
            std::vector<char> failed(std::size_t(to - from), 0);
            auto computeTile = [&](int k) {
                const int i = from + k;
                if (!ComputeTile(*caches[std::size_t(i)], m.volume, m.lod, m.layout, i, m.outer, m.inner, m.params,
                                 m.results[std::size_t(i)]))
                    failed[std::size_t(k)] = 1;
            };
            if (m.multi && to - from > 1)
                ShareOut(*m.pool, to - from, computeTile);
            else
                for (int k = 0; k < to - from; ++k) computeTile(k);
            DetachWindows(caches, from, to);
            m.computed = to;
            for (int k = 0; k < to - from; ++k)
                if (failed[std::size_t(k)]) {
                    LogFailedTile(m.layout, from + k);
                    m.failed = true;
                    m.Release();
                    return Step::kFailed;
                }
        } while (m.computed < m.tiles && NowUs() < deadline);
        const std::int64_t end = NowUs();
        m.effectUs += end - start;
        if (end >= deadline) return Step::kRunning;
    }
    // Flushes, in cache order, after the last compute.
    const std::int64_t flushStart = NowUs();
    // At least one a turn; none when the blast lays out no cache at all.
    while (m.flushed < m.tiles) {
        const int i = m.flushed;
        FlushChangesToDB(*caches[std::size_t(i)], m.results[std::size_t(i)], false, false);
        EffectResult::Merge(m.merged, m.results[std::size_t(i)]);
        ++m.flushed;
        if (NowUs() >= deadline) break;
    }
    m.flushUs += NowUs() - flushStart;
    if (m.flushed < m.tiles) return Step::kRunning;
    ReportExplosion(caches, m.tiles, m.multi, m.radius, m.event, m.layout, m.merged, m.effectUs, m.flushUs, 0);
    m.done = true;
    m.Release();
    return Step::kDone;
}

EditRegionRecord ExplosionSteps::Region() const { return EffectEditRegion(impl_->volume.id, impl_->merged); }
int ExplosionSteps::Computed() const { return impl_->computed; }
int ExplosionSteps::Flushed() const { return impl_->flushed; }
int ExplosionSteps::Tiles() const { return impl_->tiles; }
