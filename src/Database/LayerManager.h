#pragma once
// LayerManager: owns the layers of one voxel database (one layer set). Layer ids are
// slot indices; a removed layer leaves an empty slot and trailing empty slots are
// dropped.

#include "Database/Layer.h"
#include "Database/Private/BlockStore.h"
#include "Database/Private/LoadLimiter.h"
#include "Database/Private/RecordStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

class LayerManager {
public:
    // Layers without storage (names and levels only).
    LayerManager() = default;
    // A layer set: its shared block store starts with the all-zero and all-ones
    // blocks; records null keeps layers in memory (memory storage version).
    LayerManager(std::unique_ptr<RecordStore> records, std::uint64_t preferredLoad, std::int32_t memoryVersion);
    ~LayerManager();
    // An in-memory layer set of a memory storage version (13); null for another.
    static std::unique_ptr<LayerManager> CreateInMemory(std::int32_t memoryVersion);
    // File-backed layers in a record store (owned); makes the header record (a store
    // that cannot throws RecordCreateError).
    static std::unique_ptr<LayerManager> Create(std::unique_ptr<RecordStore> records, std::uint64_t preferredLoad,
                                                bool persistent);
    // File-backed in a new temporary ".yqdb" file (gone when closed); null on failure.
    static std::unique_ptr<LayerManager> CreateTemporary(std::uint64_t preferredLoad, const std::string& folder);
    // A database file, read-only, with every change in a temporary diff file; null on
    // failure.
    static std::unique_ptr<LayerManager> LoadFromFile(const std::string& path, std::uint64_t preferredLoad);

    // The header record (record 0) and the layers; false when the header cannot be
    // read whole or holds counts its record cannot.
    bool Load();
    bool Save();
    // Removes a layer (and its records); a bad id only logs a warning.
    void RemoveLayerSafe(std::int32_t id);
    void RemoveAllLayers();
    LayerLod* GetLayerLod(std::uint32_t lod, std::int32_t id) const { return layers[std::size_t(id)]->GetLodUnchecked(lod); }
    std::uint64_t GetPreferredLoad() const { return limiter ? limiter->GetPreferredLoad() : 0; }
    void SetPreferredLoad(std::uint64_t bytes) {
        if (limiter) limiter->SetPreferredLoad(bytes);
    }
    void SavePages(std::uint64_t count) {
        if (limiter) limiter->SavePages(count);
    }
    void GetMemoryStats(LayerSetMemoryStats& out) const;
    void GetPagingStats(LayerSetPagingStats& out) const;
    // Replaces the shared block store by one whose constants are the most frequent
    // blocks of all layers.
    void RebuildConstantBlocks();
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
    // Id of a new, empty layer (with storage when the layer set has one).
    std::uint32_t AddLayer();
    // Makes a list of blocks the shared block store's constants (0 to n - 1) and moves
    // every layer's blocks into the new store.
    void SetConstantBlocks(const std::vector<BlockBytes>& blocks);
    BlockStore* GetBlockStore() const { return blockStore.get(); }
    LoadLimiter* GetLimiter() const { return limiter.get(); }
    // Removes the layer of an id that names one.
    void RemoveLayer(std::int32_t id);

    // Whether a layer name matches a pattern by a match kind.
    static bool NameMatches(const char* name, const char* pattern, std::int32_t kind);

    std::unique_ptr<BlockStore> blockStore;
    std::unique_ptr<RecordStore> records;
    std::unique_ptr<LoadLimiter> limiter;
    std::vector<std::unique_ptr<Layer>> layers;
    std::uint64_t layerCount = 0;
    std::int32_t memoryVersion = -1;
    bool persistent = false;
};

} // namespace yq::database
