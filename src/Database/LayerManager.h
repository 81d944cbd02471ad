#pragma once
// LayerManager: owns the layers of one voxel database (one layer set). Layer ids are
// slot indices; a removed layer leaves an empty slot and trailing empty slots are
// dropped.

#include "Database/ILayerManager.h"
#include "Database/Layer.h"
#include "Database/Private/BlockStore.h"
#include "Database/Private/LoadLimiter.h"
#include "Database/Private/RecordStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::database {

struct ImportSettings;
struct ImportResult;
struct ExportSettings;

class LayerManager final : public ILayerManager {
public:
    // Layers without storage (names and levels only).
    LayerManager() = default;
    // A layer set: its shared block store starts with the all-zero and all-ones
    // blocks; records null keeps layers in memory (memory storage version).
    LayerManager(std::unique_ptr<RecordStore> records, std::uint64_t preferredLoad, std::int32_t memoryVersion);
    ~LayerManager() override;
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
    void RemoveLayerSafe(std::int32_t id) override;
    void RemoveAllLayers() override;
    LayerLod* GetLayerLod(std::uint32_t lod, std::int32_t id) const override {
        return layers[std::size_t(id)]->GetLodUnchecked(lod);
    }
    std::uint64_t GetPreferredLoad() const override { return limiter ? limiter->GetPreferredLoad() : 0; }
    void SetPreferredLoad(std::uint64_t bytes) override {
        if (limiter) limiter->SetPreferredLoad(bytes);
    }
    void SavePages(std::uint64_t count) override {
        if (limiter) limiter->SavePages(count);
    }
    void GetMemoryStats(LayerSetMemoryStats& out) const override;
    void GetPagingStats(LayerSetPagingStats& out) const override;
    // Replaces the shared block store by one whose constants are the most frequent
    // blocks of all layers.
    void RebuildConstantBlocks() override;
    LayerManager(const LayerManager&) = delete;
    LayerManager& operator=(const LayerManager&) = delete;

    // Imports a voxel scene file (".kq") into this layer set, decoding blocks on the
    // long-task pool, and reports the time and the reader's statistics on the legacy
    // log stream. Without settings the file is opened with "rbS" and nothing is
    // filtered. False when the import failed (the layers keep what was read).
    bool LoadVoxelSceneFile(const std::string& path, const ImportSettings* settings = nullptr,
                            ImportResult* result = nullptr);
    // Writes the layer set to the path (through "<path>~", moved over the target when
    // complete); the elapsed seconds when asked. False when the file was not written.
    bool SaveVoxelSceneFile(const std::string& path, const ExportSettings* settings = nullptr,
                            float* seconds = nullptr);

    // Layer-name match kinds of FindLayerIndex and FindLayer.
    enum MatchKind : std::int32_t { Equal = 0, StartsWith = 1, Contains = 2, EndsWith = 3, WholeWord = 4 };

    // The layer in a slot, null for a negative id, an id past the end or an empty slot.
    Layer* GetLayer(std::int32_t id) const override;
    Layer* GetLayerUnchecked(std::int32_t id) const override { return layers[std::size_t(id)].get(); }
    // Id of the first layer (slot order, empty slots skipped) whose name matches,
    // 0xFFFFFFFF when none.
    std::uint32_t FindLayerIndex(const char* pattern, std::int32_t kind) const override;
    Layer* FindLayer(const char* pattern, std::int32_t kind) const override;
    std::uint64_t GetLayerCount() const override { return layerCount; }
    std::uint64_t GetLayerSlotCount() const override { return layers.size(); }
    // Id of a new, empty layer (with storage when the layer set has one).
    std::uint32_t AddLayer() override;
    // Makes a list of blocks the shared block store's constants (0 to n - 1) and moves
    // every layer's blocks into the new store.
    void SetConstantBlocks(const std::vector<BlockBytes>& blocks);
    BlockStore* GetBlockStore() const { return blockStore.get(); }
    LoadLimiter* GetLimiter() const { return limiter.get(); }
    // Removes the layer of an id that names one.
    void RemoveLayer(std::int32_t id) override;

    // Whether a layer name matches a pattern by a match kind.
    static bool NameMatches(const char* name, const char* pattern, std::int32_t kind);

    std::unique_ptr<BlockStore> blockStore;
    std::unique_ptr<RecordStore> records;
    std::unique_ptr<LoadLimiter> limiter;
    std::vector<std::unique_ptr<Layer>> layers;
    std::uint64_t layerCount = 0;
    std::int32_t memoryVersion = -1;
    bool persistent = false;
    // The name a collection gives its layer set (working collections force one).
    std::string name;
};

} // namespace yq::database
