#pragma once
// The process-wide table of voxel collection plotter heads: entry i is the plotter head
// of collection i (0 "common", 1 "impex", 2 "async-impex", 3 "atlas"). The layer managers
// the heads point at belong to the legacy scene world; the table owns only the heads.
// Used on the frame thread; no lock.

#include "game_volume/kqVolumeHead.h"

#include <array>
#include <cstdint>
#include <memory>

namespace yq::volume {

struct CollectionTable {
    static constexpr int kCapacity = 16;
    static constexpr int kDefaultCollections = 4;

    std::int32_t count = 0;
    std::array<std::unique_ptr<_KqVPlotterHead>, kCapacity> heads;

    // Null for a negative id or one not below the count.
    _KqVPlotterHead* Get(std::int32_t id) const noexcept {
        return id >= 0 && id < count ? heads[static_cast<std::size_t>(id)].get() : nullptr;
    }
    // Gives the table its four collection heads when it has none (at start-up, and again
    // after a teardown emptied it).
    void EnsureDefaultHeads();
    // Cleans up and frees every head from the last to the first; the count ends at 0.
    void Destroy();
};

CollectionTable& GetCollectionTable();

} // namespace yq::volume
