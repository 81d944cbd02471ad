#pragma once
// PagedBtStorage: the BT storage of a file-backed layer. The positions of each level
// are grouped into pages of 32 x 32 x 32; a page is a load-limiter handle whose
// content (its Elms and private blocks) loads from and saves to one record of the
// layer set's record store. The storage index (bounds, counters, the pages and
// their record ids) goes into the layer's own record.

#include "Database/Private/BtStorage/ShardedMap.h"

#include <mutex>

namespace yq::database {

class PagedBtStorage;

struct DbPageData {
    explicit DbPageData(BlockStore* shared, std::uint64_t privateHint)
        : shared(shared), priv(std::make_unique<BlockStore>(privateHint)) {}
    ~DbPageData();
    DbPageData(const DbPageData&) = delete;
    DbPageData& operator=(const DbPageData&) = delete;

    BlockStore* shared;
    std::unique_ptr<BlockStore> priv;
    std::atomic<std::uint64_t> bytes{0};
    ShardedMap<Elm, 4> elms{MemoryCounter{nullptr, &bytes}};
    // Kept beside the map so that memory figures never need the submap locks.
    std::atomic<std::uint64_t> elmCount{0};
    std::atomic<std::uint8_t> dirty{0};
};

class DbPage final : public LoadLimiter::Handle {
public:
    DbPage(PagedBtStorage* owner, std::uint64_t recordId) : recordId(recordId), owner(owner) {}
    ~DbPage() override;

    bool DoLoad(std::uint64_t& micros) override;
    bool DoUnload(std::uint64_t& micros) override;
    bool DoSave(std::uint64_t& micros) override;
    bool DoRemove(std::uint64_t& micros) override;
    bool IsDirty() override;
    void GetMemoryUsage(std::uint64_t& load, std::uint64_t& btBytes, std::uint64_t& elmBytes) override;

    std::uint64_t recordId;
    PagedBtStorage* owner;
    std::unique_ptr<DbPageData> data;

private:
    void Encode(RecordWriter& w);
    bool Decode(RecordReader& r);
};

class PagedBtStorage final : public IBtStorage {
public:
    PagedBtStorage(BlockStore* shared, RecordStore* records, LoadLimiter* limiter);
    ~PagedBtStorage() override;

    std::unique_ptr<IBtCursor> CreateReadCursor(std::int32_t level, const Vec3i& position) override;
    std::unique_ptr<IBtCursor> CreateCursor(std::int32_t level, const Vec3i& position) override;
    std::uint64_t GetBtCount(std::uint32_t level) const override { return btCounts[level].value.load(); }
    std::uint64_t GetSharedBtCount(std::uint32_t level) const override { return sharedCounts[level].value.load(); }
    Box3i GetBounds() const override;
    void SetBlockStore(BlockStore* store) override;
    bool Load(RecordReader& reader) override;
    bool Save(RecordWriter& writer) override;
    void RemoveAll() override;

    // Used by the cursor.
    DbPage* GetPage(std::int32_t level, const Vec3i& pagePosition);
    Elm* GetElm(DbPageData* data, const Vec3i& pairPosition);
    std::uint64_t ReleaseElm(DbPageData* data, const Vec3i& pairPosition, std::uint8_t mode);
    // Sets or clears a block-mask bit of an Elm and keeps the occupancy of the coarser
    // levels in step.
    void MarkOccupied(DbPageData* data, std::int32_t level, const Vec3i& pairPosition, std::uint8_t child);
    void MarkEmpty(DbPageData* data, std::int32_t level, const Vec3i& pairPosition, std::uint8_t child);

    BlockStore* GetSharedStore() const { return shared; }
    RecordStore* GetRecordStore() const { return records; }
    LoadLimiter* GetLimiter() const { return limiter; }
    std::atomic<std::uint64_t>& BtCount(std::int32_t level) { return btCounts[level].value; }
    std::atomic<std::uint64_t>& SharedCount(std::int32_t level) { return sharedCounts[level].value; }
    // Pages of a level (tests, statistics).
    std::size_t GetPageCount(std::int32_t level) { return levels[level]->SizeLocked(); }
    template <class F>
    void ForEachPage(F&& f) {
        for (auto& level : levels) level->ForEach([&](std::uint64_t, DbPage* p) { f(p); });
    }

private:
    // The child-mask bit of position q at a level (and above, when its Elm was empty).
    void PropagateOccupied(std::int32_t level, const Vec3i& q);
    void PropagateEmpty(std::int32_t level, const Vec3i& q);
    // Moves a page onto a new shared store; answers the change of its shared BT count.
    std::int64_t MigratePage(DbPageData* data, BlockStore* store);

    BlockStore* shared;
    RecordStore* records;
    LoadLimiter* limiter;
    mutable std::mutex boundsMutex;
    Box3i bounds;
    std::vector<std::unique_ptr<ShardedMap<DbPage, 64>>> levels;
    LevelCounter btCounts[kLevelCount];
    LevelCounter sharedCounts[kLevelCount];
    std::uint64_t pageObjects = 0; // page handles counted in the limiter's load
    std::mutex pageObjectsMutex;
};

} // namespace yq::database
