#pragma once
// Layer: one voxel attribute layer of a layer set: an attribute kind, a width (bits
// code), a name, its levels of detail and the BT storage of all its levels: a paged
// storage in the layer set's record store (one record per layer: its header, then
// the storage index), or a memory storage.

#include "Database/LayerLod.h"
#include "Database/Private/BtStorage/BtStorage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::database {

class ILayer {
public:
    virtual ~ILayer() = default;
    virtual std::uint32_t GetKind() const = 0;
    virtual void SetKind(std::uint32_t kind, bool updateWidth) = 0;
    virtual bool IsValidLod(std::uint32_t index) const = 0;
    virtual std::uint32_t GetLodCount() const = 0;
    virtual LayerLod* GetLodUnchecked(std::uint32_t index) const = 0;
    virtual LayerLod* GetLod(std::uint32_t index) const = 0;
    LayerLod* LodAt(std::uint32_t index) const { return GetLodUnchecked(index); }
    virtual std::int32_t AddLod(std::uint32_t btLevel, std::uint32_t voxelShift) = 0;
    virtual std::int32_t AddNextLod() = 0;
    virtual bool IsEmpty() const = 0;
    virtual ReadBtRef GetReadBt(std::uint32_t lod, const Vec3i& btPosition) = 0;
    virtual BtRef GetBt(std::uint32_t lod, const Vec3i& btPosition) = 0;
    virtual yq::database::BtIterator BtIterator(std::uint32_t lod, bool finerContent) = 0;
    virtual yq::database::ReadBtIterator ReadBtIterator(std::uint32_t lod, bool finerContent) = 0;
    virtual yq::database::BtIterator BtIteratorAabb(std::uint32_t lod, const Box3i& voxelBox, bool finerContent) = 0;
    virtual yq::database::ReadBtIterator ReadBtIteratorAabb(std::uint32_t lod, const Box3i& voxelBox,
                                                            bool finerContent) = 0;
    virtual std::uint64_t GetBtCount(std::uint32_t lod) const = 0;
    virtual std::uint64_t GetSharedBtCount(std::uint32_t lod) const = 0;
    virtual void ClearAll(bool doIt) = 0;
    virtual void ClearLod(std::uint32_t lod) = 0;
    virtual void SetBlockIndex(WriteBt& bt, std::uint32_t index, bool replace, bool* created) = 0;
    virtual bool InSharedStore(ReadBt& bt) = 0;
    virtual std::uint32_t GetBlockIndex(ReadBt& bt) = 0;
    virtual void SetStorageMode(std::uint8_t mode) = 0;
};

class Layer final : public ILayer {
public:
    // A layer without storage (a name and levels only); BT operations need one.
    Layer() = default;
    // File-backed: a paged storage in the record store. recordId kNoRecord makes a new
    // record (a record store that cannot throws RecordCreateError); another id loads
    // the layer from its record.
    Layer(BlockStore* shared, RecordStore* records, LoadLimiter* limiter, std::uint64_t recordId);
    // In memory: a memory storage of the given version (13).
    Layer(BlockStore* shared, LoadLimiter* limiter, std::uint32_t memoryVersion);
    ~Layer() override;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    std::uint32_t GetKind() const override { return kind; }
    // Stores the kind; with updateWidth, sets the bits code from the kind.
    void SetKind(std::uint32_t kind, bool updateWidth) override;
    bool IsValidLod(std::uint32_t index) const override { return index < lodCount; }
    std::uint32_t GetLodCount() const override { return lodCount; }
    LayerLod* GetLodUnchecked(std::uint32_t index) const override { return levels[index].get(); }
    // The level, or null when the index is not a level of this layer.
    LayerLod* GetLod(std::uint32_t index) const override { return IsValidLod(index) ? levels[index].get() : nullptr; }
    // Appends a level (BT level, voxel shift); always 0.
    std::int32_t AddLod(std::uint32_t btLevel, std::uint32_t voxelShift) override;
    // Appends the next coarser level (BT level 3, one more voxel shift); -1 (logged,
    // nothing added) for a layer without a level.
    std::int32_t AddNextLod() override;
    bool IsEmpty() const override;

    ReadBtRef GetReadBt(std::uint32_t lod, const Vec3i& p) override;
    BtRef GetBt(std::uint32_t lod, const Vec3i& p) override;
    yq::database::BtIterator BtIterator(std::uint32_t lod, bool finerContent) override;
    yq::database::ReadBtIterator ReadBtIterator(std::uint32_t lod, bool finerContent) override;
    // The box is in voxel coordinates; one not aligned to BTs is aligned down (warning).
    yq::database::BtIterator BtIteratorAabb(std::uint32_t lod, const Box3i& voxelBox, bool finerContent) override;
    yq::database::ReadBtIterator ReadBtIteratorAabb(std::uint32_t lod, const Box3i& voxelBox,
                                                    bool finerContent) override;
    std::uint64_t GetBtCount(std::uint32_t lod) const override;
    std::uint64_t GetSharedBtCount(std::uint32_t lod) const override;
    void ClearAll(bool doIt) override;
    void ClearLod(std::uint32_t lod) override;
    void SetBlockIndex(WriteBt& bt, std::uint32_t index, bool replace, bool* created) override {
        bt.SetBlockIndex(index, replace, created);
    }
    bool InSharedStore(ReadBt& bt) override { return bt.InSharedStore(); }
    std::uint32_t GetBlockIndex(ReadBt& bt) override { return bt.GetBlockIndex(); }
    void SetStorageMode(std::uint8_t mode) override {
        if (storage) storage->storageMode = mode;
    }

    // Header and storage index from / into the layer's record; false on failure.
    bool Load();
    bool Save();
    // Drops the record and every page record (the caller then destroys the layer).
    void Remove();
    void SetBlockStore(BlockStore* store) {
        if (storage) storage->SetBlockStore(store);
    }
    IBtStorage* GetStorage() const { return storage.get(); }
    std::uint64_t GetRecordId() const { return recordId; }

    std::uint32_t paramA = 0;
    std::uint32_t paramB = 0;
    std::uint32_t bitsCode = 0;
    std::string name = " ";
    std::vector<std::unique_ptr<LayerLod>> levels;
    std::unique_ptr<IBtStorage> storage;
    RecordStore* records = nullptr;
    std::uint64_t recordId = kNoRecord;
    std::uint32_t lodCount = 0;
    std::uint32_t kind = 0;
};

// A record store that cannot make a layer's record: the error text travels here.
struct RecordCreateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace yq::database
