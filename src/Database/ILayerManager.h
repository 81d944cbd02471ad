#pragma once
// ILayerManager: the abstract layer set through which the plotter, voxel data, the world
// scene, the project core, streaming and the server hold a voxel database's layers.
// LayerManager is its one implementation.

#include "Database/Layer.h"

#include <cstdint>

namespace yq::database {

// Memory figures of a layer set (the load limiter's counters).
struct LayerSetMemoryStats {
    std::uint64_t currentLoad, peakLoad, totalLoad;
    std::uint64_t loadedPages, peakLoadedPages, totalPages;
    std::uint64_t currentBtBytes, peakBtBytes, totalBtBytes;
    std::uint64_t currentElmBytes, peakElmBytes, totalElmBytes;
    std::uint64_t blockStoreBytes;
};

// Paging figures; ratios and averages are not-a-number before any access.
struct LayerSetPagingStats {
    std::uint64_t accesses, hits, loads;
    double hitRatio, loadRatio;
    std::uint64_t evictions, timedReads;
    double minRead, maxRead, avgRead, totalRead; // milliseconds
    std::uint64_t timedSaves;
    double minSave, maxSave, avgSave, totalSave;
    std::uint64_t currentAccessors, peakAccessors;
};

class ILayerManager {
public:
    virtual ~ILayerManager() = default;
    // Replaces the shared block store by one whose constants are the most frequent
    // blocks of all layers.
    virtual void RebuildConstantBlocks() = 0;
    virtual ILayer* GetLayerUnchecked(std::int32_t id) const = 0;
    // Null for a negative id, an id past the end or a removed layer.
    virtual ILayer* GetLayer(std::int32_t id) const = 0;
    // Id of the first layer (id order, removed ones skipped) whose name matches by the
    // match kind; 0xFFFFFFFF when none.
    virtual std::uint32_t FindLayerIndex(const char* pattern, std::int32_t kind) const = 0;
    virtual ILayer* FindLayer(const char* pattern, std::int32_t kind) const = 0;
    virtual std::uint64_t GetLayerCount() const = 0;
    // Entries, removed ones included.
    virtual std::uint64_t GetLayerSlotCount() const = 0;
    // Id of a new, empty layer.
    virtual std::uint32_t AddLayer() = 0;
    // The id must name a layer.
    virtual void RemoveLayer(std::int32_t id) = 0;
    // A bad id only logs a warning.
    virtual void RemoveLayerSafe(std::int32_t id) = 0;
    virtual void RemoveAllLayers() = 0;
    // That layer's level, without checks.
    virtual LayerLod* GetLayerLod(std::uint32_t lod, std::int32_t id) const = 0;
    virtual void GetMemoryStats(LayerSetMemoryStats& out) const = 0;
    virtual void GetPagingStats(LayerSetPagingStats& out) const = 0;
    virtual std::uint64_t GetPreferredLoad() const = 0;
    virtual void SetPreferredLoad(std::uint64_t bytes) = 0;
    // Saves up to count unreferenced pages.
    virtual void SavePages(std::uint64_t count) = 0;
};

} // namespace yq::database
