#include "game_volume/kqVolumeCollectionTable.h"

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
        _KqVPlotterHead::Cleanup(head.get());
        head.reset();
        if (i == count - 1)
            --count;
    }
    count = 0;
}

CollectionTable& GetCollectionTable() {
    static CollectionTable table;
    return table;
}

} // namespace yq::volume
