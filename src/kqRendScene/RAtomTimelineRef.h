#pragma once
// A reference to a render-atom timeline of a volume-video coder.

#include <cstdint>

struct _PrecompiledRAtomManag;

// A reference to a render-atom timeline of a volume-video coder (by its CoderMan
// index), as the voxel streaming stores received geometry.
struct RAtomTimelineRef {
    _PrecompiledRAtomManag* manager = nullptr; // null when the index names none
    const void* data = nullptr;
    std::int32_t timestamp = 0; // the low 32 bits of the given timestamp

    // Binds the manager of that stream index. A timestamp that does not fit in 32
    // bits is warned about on the legacy log stream: the first time, then every 100th.
    RAtomTimelineRef(std::int32_t streamIndex, const void* data, std::int64_t timestamp);

    // Timeline index of the position at the level; with `create` it is made when
    // absent (with room for one more entry). -1 when absent, not created, or when the
    // reference has no manager.
    std::int32_t GetTimeline(const std::int32_t pos[3], std::uint32_t level, bool create) const;

    // Restarts the warning rate limiter (the next oversized timestamp warns).
    static void ResetWarningLimiter();
};
