/*
 * Does saturating box arithmetic for edits and hands the edited region to an installed callback.
 * SubmitEditRegion has EffectEditRegion turn a merged result into a record, which
 * SubmitEditRegionToProject passes to the processor last given to SetEditProcessor. That processor
 * is shared by the whole process, and the mutex guards its replacement and copying, not its run.
 */
#include "game_core/EditRegion.h"

#include <algorithm>
#include <climits>
#include <mutex>

namespace {
// Callers compute in 64 bits and clamp last, so a high of 2147483640 grown by 16 ends at
// 2147483647 instead of overflowing.
std::int32_t Sat(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }
std::mutex gProcessorMutex;
EditProcessor gProcessor;
} // namespace

Box3 Grown(const Box3& b, std::int32_t m) {
    Box3 r;
    r.min = {Sat(std::int64_t{b.min.x} - m), Sat(std::int64_t{b.min.y} - m), Sat(std::int64_t{b.min.z} - m)};
    r.max = {Sat(std::int64_t{b.max.x} + m), Sat(std::int64_t{b.max.y} + m), Sat(std::int64_t{b.max.z} + m)};
    return r;
}

void AlignToGrain(Box3& b, std::int32_t grain) {
    if (grain <= 1 || (grain & (grain - 1)) != 0) return;
    // Needs the power of two checked above. Grain 8 clears the low three bits, also for negatives:
    // a low of -5 becomes -8, a high of 5 becomes 8.
    const std::int64_t mask = ~(std::int64_t{grain} - 1);
    std::int32_t* lo[3] = {&b.min.x, &b.min.y, &b.min.z};
    std::int32_t* hi[3] = {&b.max.x, &b.max.y, &b.max.z};
    for (int a = 0; a < 3; ++a) {
        *lo[a] = Sat(std::int64_t{*lo[a]} & mask);
        const std::int64_t up = (std::int64_t{*hi[a]} + grain - 1) & mask;
        // The highest multiple the range holds stands for anything above it.
        *hi[a] = up > INT32_MAX ? Sat(std::int64_t{INT32_MAX} & mask) : Sat(up);
    }
}

void Union(Box3& b, const Box3& o, bool skipEmpty) {
    // Only x is tested, so a box inverted on y or z alone still takes part.
    if (skipEmpty && !ValidOnX(o)) return;
    b.min = {std::min(b.min.x, o.min.x), std::min(b.min.y, o.min.y), std::min(b.min.z, o.min.z)};
    b.max = {std::max(b.max.x, o.max.x), std::max(b.max.y, o.max.y), std::max(b.max.z, o.max.z)};
}

void SetEditProcessor(EditProcessor processor) {
    std::lock_guard lock(gProcessorMutex);
    gProcessor = std::move(processor);
}

void SubmitEditRegionToProject(const EditRegionRecord& record, VoxelVolumeObject* volume, std::int32_t lod) {
    EditProcessor p;
    {
        std::lock_guard lock(gProcessorMutex);
        // Copied so that the call runs unlocked: a processor may itself call SetEditProcessor
        // without deadlock.
        p = gProcessor;
    }
    if (p) p(record, volume, lod);
}

EditRegionRecord EffectEditRegion(std::int32_t volumeId, const EffectResult& merged) {
    EditRegionRecord r;
    r.volumeId = volumeId;
    r.flags[1] = 1;
    EffectResult attributes;
    EffectResult part;
    // The scratch result carries one attribute box at a time in slot 0, so that both merges meet
    // in slot 0 of attributes.
    part.boxes[0] = merged.boxes[2];
    EffectResult::Merge(attributes, part);
    part.boxes[0] = merged.boxes[3];
    EffectResult::Merge(attributes, part);
    r.boxes[0] = attributes.boxes[0];
    r.boxes[1] = merged.boxes[0];
    r.boxes[2] = merged.boxes[1];
    return r;
}

void SubmitEditRegion(EffectCache<64>& cache, const EffectResult& merged) {
    cache.flushWatch.Update();
    const std::int64_t before = cache.flushWatch.elapsedUs;
    // Without a volume the record gets id -1 and the processor a null pointer.
    SubmitEditRegionToProject(EffectEditRegion(cache.volume ? cache.volume->id : -1, merged), cache.volume, -1);
    cache.flushWatch.Update();
    cache.timingTotals.t[TimingTotals::FlushDb] += std::uint64_t(cache.flushWatch.elapsedUs - before);
}
