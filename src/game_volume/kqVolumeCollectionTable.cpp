/*
 * Creates and tears down the plotter heads of the project core's table; both paths keep count in
 * step with them, because Get bounds its ids by it.
 */
#include "game_volume/kqVolumeCollectionTable.h"

#include "game_volume/kqProjCore.h"

namespace yq::volume {

void CollectionTable::EnsureDefaultHeads() {
    if (count > 0)
        return;
    for (int i = 0; i < kDefaultCollections; ++i)
        heads[static_cast<std::size_t>(i)] = std::make_unique<_KqVPlotterHead>(i);
    count = kDefaultCollections;
}

void CollectionTable::Destroy() {
    for (int i = kCapacity - 1; i >= 0; --i) {
        std::unique_ptr<_KqVPlotterHead>& head = heads[static_cast<std::size_t>(i)];
        if (!head)
            continue;
        // Cleanup takes the raw pointer, so it must run before reset frees the head.
        _KqVPlotterHead::Cleanup(head.get());
        head.reset();
        if (i == count - 1)
            --count;
    }
    count = 0;
}

// The table is the project core's.
CollectionTable& GetCollectionTable() { return GetProjCore().collections; }

} // namespace yq::volume
