#pragma once
// The explosion edit: tiles the explosion's box into instant-edit caches, scorches them,
// flushes them into the volume's layers and submits the edited region.

#include "game_core/EditRegion.h"
#include "game_core/InstaEditCache.h"

#include <memory>

struct ProjectileExplosionEvent {
    yq::TVector3<float> centre{0.0f, 0.0f, 0.0f};
    float maxRadius = 0.0f, minRadius = 0.0f;
    yq::TVector3<float> tint{0.0f, 0.0f, 0.0f};
};

namespace yq {
class ThreadPool;
}
namespace YQRendVolume {
class DebugDraw;
}

// 0 when the edit ran or had nothing to do; -1 when no radius gives a usable layout or a
// cache could not be set up (both logged on the legacy log stream). The caches are set
// up, loaded and scorched on the pool when one is given (else on the calling thread);
// the flushes into the volume always run on the calling thread, in cache order.
// A single-threaded run draws each cache's box (blue, 10 s) through `debug` when given:
// the drawer is not shared between threads, so a pooled run draws none.
// The process-wide switch between the pool (one job per cache) and the single-threaded run
// (on at start; benchmarks compare the two).
void SetExplosionMultiThreaded(bool on);
bool ExplosionMultiThreaded();

// The effect's process-wide rotation index, which each edit moves on by one at its start
// (tests run two edits from one index).
std::int32_t ExplosionRotationIndex();
void SetExplosionRotationIndex(std::int32_t index);

int DemoExecuteProjectileExplosionEvent(VoxelVolumeObject& volume, std::uint32_t lod,
                                        const ProjectileExplosionEvent& event, yq::ThreadPool* pool = nullptr,
                                        YQRendVolume::DebugDraw* debug = nullptr);

// The same edit in steps, for a caller that must keep each call short (a server's turn of
// a client's tool events). `Begin` sets it up as the whole run does and takes the
// effect's rotation index then, once; each `Run` computes caches (on the pool when given,
// in batches of its threads and one) until its time is spent, at least one batch, and once
// every cache is computed flushes them in cache order the same way. Every compute reads
// only what was there before the edit (no flush runs before the last compute), so the
// layers end as after the whole run whatever the steps' sizes. The process's caches are
// held from the first compute to the last flush: another stepped edit waits meanwhile
// (`kWaiting`), and a whole run takes caches of its own. The region is not submitted: the
// caller refreshes `Region()` (what the whole run submits) itself, in its own parts.
// Stepped runs draw no debug boxes (the drawer may not outlive a step).
class ExplosionSteps {
public:
    enum class Step { kRunning, kWaiting, kDone, kFailed };
    ExplosionSteps();
    ~ExplosionSteps();  // gives the caches back when held (an edit left unfinished writes nothing more)
    ExplosionSteps(const ExplosionSteps&) = delete;
    ExplosionSteps& operator=(const ExplosionSteps&) = delete;

    // 1: there is work, `Run` it; 0: nothing to do, as the whole run; -1: no usable layout
    // (logged as the whole run logs it). The volume is copied: the caches refer to the copy.
    int Begin(const VoxelVolumeObject& volume, std::uint32_t lod, const ProjectileExplosionEvent& event,
              yq::ThreadPool* pool = nullptr);
    // About `micros` of work. kFailed: a cache could not be set up (logged as the whole run
    // logs it; nothing was flushed).
    Step Run(std::int64_t micros);
    // After kDone: the record the whole run submits.
    EditRegionRecord Region() const;
    // Caches computed and flushed so far, of all.
    int Computed() const;
    int Flushed() const;
    int Tiles() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
