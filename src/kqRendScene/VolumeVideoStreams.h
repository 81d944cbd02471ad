#pragma once
// Volume-video stream managers as far as the render-atom timelines go: the index map
// from (render-atom position, level) to a timeline, the timelines themselves, and the
// process-wide table of managers by stream index.

#include "kq_t/SlotArray.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

struct RAtomIndexMap {
    using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::uint32_t>;
    std::map<Key, std::int32_t> timelines;

    // The timeline index stored for the position at the level, -1 when absent.
    std::int32_t Find(const std::int32_t pos[3], std::uint32_t level) const;
};

struct _PrecompiledRAtomManag {
    struct TimelineEntry {
        std::int32_t timestamp;
        const void* data;
    };

    struct _RAtomTimelineMan {
        _PrecompiledRAtomManag* owner = nullptr;
        std::vector<std::vector<TimelineEntry>> timelines;

        // Finds the timeline of the position at the level, creating it when absent;
        // with n > 0 also makes room for n more entries. -1 on failure, with the
        // error line on the legacy log stream and a timeline made by this call removed.
        std::int32_t GetOrAlloc(const std::int32_t pos[3], std::uint32_t level, std::int32_t n);

        // Testing seam: makes the next allocation of room fail.
        bool failNextReserve = false;
    };

    RAtomIndexMap indexMap;
    _RAtomTimelineMan timelineMan;

    _PrecompiledRAtomManag() { timelineMan.owner = this; }
    _PrecompiledRAtomManag(const _PrecompiledRAtomManag&) = delete;
    _PrecompiledRAtomManag& operator=(const _PrecompiledRAtomManag&) = delete;
};

// The process-wide table of stream managers. Lookups hold the table's mutex.
_PrecompiledRAtomManag* GetVolumeVideoStreamManager(std::int32_t streamIndex);
// Registers a manager (owned by the caller); its stream index, or -1.
std::int32_t AddVolumeVideoStreamManager(_PrecompiledRAtomManag* manager);
void RemoveVolumeVideoStreamManager(std::int32_t streamIndex);
