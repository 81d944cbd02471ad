#pragma once
// The explosion edit: tiles the explosion's box into instant-edit caches, scorches them,
// flushes them into the volume's layers and submits the edited region.

#include "game_core/InstaEditCache.h"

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

int DemoExecuteProjectileExplosionEvent(VoxelVolumeObject& volume, std::uint32_t lod,
                                        const ProjectileExplosionEvent& event, yq::ThreadPool* pool = nullptr,
                                        YQRendVolume::DebugDraw* debug = nullptr);
