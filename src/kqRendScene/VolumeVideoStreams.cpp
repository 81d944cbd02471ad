#include "kqRendScene/VolumeVideoStreams.h"

#include "kq_t/TLogStream.h"

#include <new>

namespace {

struct ManagerTable {
    std::mutex mutex;
    SlotArray<_PrecompiledRAtomManag*> slots{32};
};

ManagerTable& Managers() {
    static ManagerTable table;
    return table;
}

} // namespace

std::int32_t RAtomIndexMap::Find(const std::int32_t pos[3], std::uint32_t level) const {
    auto it = timelines.find(Key{pos[0], pos[1], pos[2], level});
    return it == timelines.end() ? -1 : it->second;
}

std::int32_t _PrecompiledRAtomManag::_RAtomTimelineMan::GetOrAlloc(const std::int32_t pos[3], std::uint32_t level,
                                                                   std::int32_t n) {
    RAtomIndexMap& map = owner->indexMap;
    std::int32_t index = map.Find(pos, level);
    bool created = false;
    try {
        if (index < 0) {
            index = std::int32_t(timelines.size());
            timelines.emplace_back();
            map.timelines[RAtomIndexMap::Key{pos[0], pos[1], pos[2], level}] = index;
            created = true;
        }
        if (n > 0) {
            if (failNextReserve) {
                failNextReserve = false;
                throw std::bad_alloc();
            }
            auto& t = timelines[std::size_t(index)];
            t.reserve(t.size() + std::size_t(n));
        }
        return index;
    } catch (const std::bad_alloc&) {
        if (created) {
            map.timelines.erase(RAtomIndexMap::Key{pos[0], pos[1], pos[2], level});
            if (std::size_t(index) < timelines.size()) timelines.erase(timelines.begin() + index);
        }
        auto line = LegacyLog().LockLine();
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("_PrecompiledRAtomManag::_RAtomTimelineMan::GetOrAlloc: Failed to create RAtom timeline.\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
}

_PrecompiledRAtomManag* GetVolumeVideoStreamManager(std::int32_t streamIndex) {
    ManagerTable& t = Managers();
    std::lock_guard<std::mutex> g(t.mutex);
    return t.slots.Find(streamIndex);
}

std::int32_t AddVolumeVideoStreamManager(_PrecompiledRAtomManag* manager) {
    ManagerTable& t = Managers();
    std::lock_guard<std::mutex> g(t.mutex);
    const std::int32_t i = t.slots.Add();
    if (i >= 0) t.slots[i] = manager;
    return i;
}

void RemoveVolumeVideoStreamManager(std::int32_t streamIndex) {
    ManagerTable& t = Managers();
    std::lock_guard<std::mutex> g(t.mutex);
    t.slots.Remove(streamIndex);
}
