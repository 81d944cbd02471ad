#pragma once
// LayerManager: owns the layers of one voxel database (one layer set). Layer ids are
// slot indices; a removed layer leaves an empty slot and trailing empty slots are
// dropped.

#include "Database/Layer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace yq::database {

class LayerManager {
public:
    LayerManager() = default;
    LayerManager(const LayerManager&) = delete;
    LayerManager& operator=(const LayerManager&) = delete;

    // Layer-name match kinds of FindLayerIndex and FindLayer.
    enum MatchKind : std::int32_t { Equal = 0, StartsWith = 1, Contains = 2, EndsWith = 3, WholeWord = 4 };

    // The layer in a slot, null for a negative id, an id past the end or an empty slot.
    Layer* GetLayer(std::int32_t id) const;
    Layer* GetLayerUnchecked(std::int32_t id) const { return layers[std::size_t(id)].get(); }
    // Id of the first layer (slot order, empty slots skipped) whose name matches,
    // 0xFFFFFFFF when none.
    std::uint32_t FindLayerIndex(const char* pattern, std::int32_t kind) const;
    Layer* FindLayer(const char* pattern, std::int32_t kind) const;
    std::uint64_t GetLayerCount() const { return layerCount; }
    std::uint64_t GetLayerSlotCount() const { return layers.size(); }
    // Id of a new, empty layer.
    std::uint32_t AddLayer();
    // Removes the layer of an id that names one.
    void RemoveLayer(std::int32_t id);

    // Whether a layer name matches a pattern by a match kind.
    static bool NameMatches(const char* name, const char* pattern, std::int32_t kind);

    std::vector<std::unique_ptr<Layer>> layers;
    std::uint64_t layerCount = 0;
};

} // namespace yq::database
