#include "game_core/EditRegion.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex gProcessorMutex;
EditProcessor gProcessor;
} // namespace

void SetEditProcessor(EditProcessor processor) {
    std::lock_guard lock(gProcessorMutex);
    gProcessor = std::move(processor);
}

void SubmitEditRegionToProject(const EditRegionRecord& record, VoxelVolumeObject* volume, std::int32_t lod) {
    EditProcessor p;
    {
        std::lock_guard lock(gProcessorMutex);
        p = gProcessor;
    }
    if (p) p(record, volume, lod);
}

void SubmitEditRegion(EffectCache<64>& cache, const EffectResult& merged) {
    cache.flushWatch.Update();
    const std::int64_t before = cache.flushWatch.elapsedUs;
    EditRegionRecord r;
    r.volumeId = cache.volume ? cache.volume->id : -1;
    r.flags[1] = 1;
    EffectResult attributes;
    EffectResult part;
    part.boxes[0] = merged.boxes[2];
    EffectResult::Merge(attributes, part);
    part.boxes[0] = merged.boxes[3];
    EffectResult::Merge(attributes, part);
    r.boxes[0] = attributes.boxes[0];
    r.boxes[1] = merged.boxes[0];
    r.boxes[2] = merged.boxes[1];
    SubmitEditRegionToProject(r, cache.volume, -1);
    cache.flushWatch.Update();
    cache.timingTotals.t[TimingTotals::FlushDb] += std::uint64_t(cache.flushWatch.elapsedUs - before);
}
