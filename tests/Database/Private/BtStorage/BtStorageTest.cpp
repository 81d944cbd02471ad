// Both BT storages through the one cursor contract, the paged storage through its
// record file, and the Elm pool's thread caches.

#include "Database/BtRef.h"
#include "Database/Private/BtStorage/MemoryBtStorage.h"
#include "Database/Private/BtStorage/PagedBtStorage.h"
#include "Database/Private/DiffRecordStore.h"
#include "Database/Private/PagedRecordFile.h"
#include "../DbTestSupport.h"
#include "../../../Core/File/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace yq::database;

std::vector<BlockBytes> ZeroAndOnes() {
    BlockBytes z{}, o;
    o.fill(0xFF);
    return {z, o};
}

TEST(BtKeys, KeysHashesAndGroupings) {
    EXPECT_EQ(CoordHash(PositionKey({0, 0, 0})), 0u);
    EXPECT_EQ(CoordHash(PositionKey({1, 0, 0})), 3037850854u);
    EXPECT_EQ(PositionKey({-1, 0, 0}) & 0x1FFFFF, 0x1FFFFFu);
    for (Vec3i p : {Vec3i{-1, 2, -3}, Vec3i{1048575, -1048576, 0}, Vec3i{-33, 31, -32}}) {
        const Vec3i q = KeyToPosition(PositionKey(p));
        EXPECT_TRUE(SameVec(p, q));
    }
    EXPECT_EQ(PositionKey({1, 1, 1}) >> 63, 0u);
    EXPECT_TRUE(SameVec(PairOf({-1, -1, -1}), {-2, -2, -2}));
    EXPECT_EQ(ChildIndexOf({-1, 0, 0}), 1);
    EXPECT_TRUE(SameVec(ShiftRight({-1, -1, -1}, 1), {-1, -1, -1}));
    EXPECT_TRUE(SameVec(ShiftRight({-32, -33, 31}, 5), {-1, -2, 0}));
    EXPECT_EQ(NodeChildIndex({3, 0, 2}), 1 | 8 | 32);
}

// One fixture for both storages; the paged one sits on a temporary record file.
class StorageTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        shared = std::make_unique<BlockStore>(ZeroAndOnes());
        if (GetParam()) {
            auto f = PagedRecordFile::Create(DbFileSystem::Get().TempFileName({}), true, DbFileSystem::Get());
            ASSERT_TRUE(f) << f.error();
            file = std::move(*f);
            storage = std::make_unique<PagedBtStorage>(shared.get(), file.get(), &limiter);
        } else {
            storage = MemoryBtStorage::Create(shared.get(), &limiter, 13);
        }
    }
    void TearDown() override {
        storage.reset();
        file.reset();
    }
    void WriteBytes(int level, Vec3i p, std::uint8_t v) {
        auto c = storage->CreateCursor(level, p);
        bool created = false;
        std::memset(c->GetWriteData(created), v, 64);
    }

    LoadLimiter limiter{std::uint64_t(1) << 40};
    std::unique_ptr<BlockStore> shared;
    std::unique_ptr<PagedRecordFile> file;
    std::unique_ptr<IBtStorage> storage;
};

TEST_P(StorageTest, WriteOnAbsentCreatesAPrivateZeroBlock) {
    EXPECT_FALSE(storage->GetBounds().IsValid());
    auto c = storage->CreateCursor(0, {5, -7, 100});
    EXPECT_FALSE(c->Exists());
    EXPECT_EQ(c->GetReadData(), nullptr);
    bool created = false;
    std::uint8_t* d = c->GetWriteData(created);
    EXPECT_TRUE(created);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(d[i], 0);
    EXPECT_TRUE(c->Exists());
    EXPECT_FALSE(c->InSharedStore());
    EXPECT_GE(c->GetBlockIndex(), kPrivateBase);
    EXPECT_EQ(storage->GetBtCount(0), 1u);
    EXPECT_EQ(storage->GetSharedBtCount(0), 0u);
    std::memset(d, 3, 64);
    c->GetWriteData(created);
    EXPECT_FALSE(created);
    EXPECT_EQ(c->GetReadData()[10], 3);
    c->SetValue(9);
    EXPECT_EQ(c->GetValue(), 9);
}

TEST_P(StorageTest, OccupancyReachesTheTopAndClearsAgain) {
    const Vec3i p{100, -50, 7};
    WriteBytes(0, p, 1);
    Vec3i q = p;
    for (int l = 1; l < kLevelCount; ++l) {
        const Vec3i child = q;
        q = ShiftRight(q, 1);
        auto c = storage->CreateReadCursor(l, q);
        EXPECT_TRUE(c->HasBlockOrChildren(true)) << l;
        EXPECT_FALSE(c->Exists()) << l;
        (void)child;
    }
    // The top-level pair above the BT, as a box of top-level positions.
    const Vec3i top = PairOf(q);
    const Box3i b = storage->GetBounds();
    EXPECT_TRUE(SameVec(b.min, top));
    EXPECT_TRUE(SameVec(b.max, {top.x + 2, top.y + 2, top.z + 2}));
    {
        auto c = storage->CreateCursor(0, p);
        c->Remove();
        EXPECT_FALSE(c->Exists());
        c->Remove(); // absent: nothing
    }
    EXPECT_EQ(storage->GetBtCount(0), 0u);
    q = p;
    for (int l = 1; l < kLevelCount; ++l) {
        q = ShiftRight(q, 1);
        EXPECT_FALSE(storage->CreateReadCursor(l, q)->HasBlockOrChildren(false)) << l;
    }
    EXPECT_TRUE(storage->GetBounds() == b); // bounds never shrink
}

TEST_P(StorageTest, SharedBlocksCopyOnWriteAndDeduplicateOnLeave) {
    auto c = storage->CreateCursor(0, {0, 0, 0});
    bool attached = false;
    c->SetBlockIndex(0, false, attached);
    EXPECT_TRUE(attached);
    EXPECT_TRUE(c->IsBlockZero());
    EXPECT_EQ(shared->GetRefCount(0), 1u);
    EXPECT_EQ(storage->GetSharedBtCount(0), 1u);
    c->SetBlockIndex(1, false, attached);
    EXPECT_FALSE(attached);
    EXPECT_TRUE(c->IsBlockZero()); // not replaced
    bool created = true;
    std::uint8_t* d = c->GetWriteData(created);
    EXPECT_FALSE(created);
    EXPECT_FALSE(c->IsBlockZero());
    EXPECT_EQ(storage->GetSharedBtCount(0), 0u);
    EXPECT_EQ(shared->GetRefCount(0), 0u);
    std::memset(d, 0xFF, 64); // equal to constant 1
    c->MoveTo(0, {64, 64, 64}); // leaves the pair and the node: commit
    c->MoveTo(0, {0, 0, 0});
    EXPECT_TRUE(c->IsBlockOne());
    EXPECT_EQ(storage->GetSharedBtCount(0), 1u);
    EXPECT_EQ(shared->GetRefCount(1), 1u);
    c->SetBlockIndex(0, true, attached); // replace: one reference moves
    EXPECT_EQ(shared->GetRefCount(1), 0u);
    EXPECT_EQ(shared->GetRefCount(0), 1u);
    c->Remove();
    EXPECT_EQ(shared->GetRefCount(0), 0u); // attach and remove leave the count where it was
    EXPECT_EQ(storage->GetSharedBtCount(0), 0u);
}

TEST_P(StorageTest, StorageModeZeroKeepsPrivateBlocks) {
    storage->storageMode = 0;
    WriteBytes(0, {1, 1, 1}, 0);
    auto c = storage->CreateReadCursor(0, {1, 1, 1});
    EXPECT_GE(c->GetBlockIndex(), kPrivateBase);
    EXPECT_EQ(storage->GetSharedBtCount(0), 0u);
}

// Moving to a new shared store moves BTs both ways: private blocks equal to a new
// constant become shared, shared blocks the new store lacks become private. The shared
// count of each level must stay the number of its BTs whose block is in the shared
// store, counted here position by position.
TEST_P(StorageTest, NewSharedStoreKeepsEachLevelsSharedCount) {
    struct Bt {
        int level;
        Vec3i p;
        std::uint8_t fill; // every byte of the block
    };
    std::vector<Bt> bts;
    // Spread over several pages of level 0 (32 positions a page side).
    for (int i = 0; i < 40; ++i) bts.push_back({0, {3 * i, 0, 0}, 0x5A});
    for (int i = 0; i < 10; ++i) bts.push_back({0, {3 * i, 5, 0}, 0xFF});
    for (int i = 0; i < 5; ++i) bts.push_back({0, {3 * i, 9, 0}, std::uint8_t(0x10 + i)});
    for (int i = 0; i < 7; ++i) bts.push_back({2, {40 * i, 0, 0}, 0x5A});
    for (const Bt& b : bts) WriteBytes(b.level, b.p, b.fill); // the 0xFF ones dedupe onto 1
    for (int i = 0; i < 3; ++i) {
        bts.push_back({2, {40 * i, 3, 0}, 0});
        auto c = storage->CreateCursor(2, {40 * i, 3, 0});
        bool attached = false;
        c->SetBlockIndex(0, false, attached);
        shared->AddRef(0);
        ASSERT_TRUE(attached);
    }
    auto check = [&](const char* step, std::uint64_t level0, std::uint64_t level2) {
        std::uint64_t scanned[3] = {0, 0, 0};
        for (const Bt& b : bts) {
            auto c = storage->CreateReadCursor(b.level, b.p);
            ASSERT_TRUE(c->Exists()) << step;
            const std::uint8_t* d = c->GetReadData();
            for (int k = 0; k < 64; ++k) ASSERT_EQ(d[k], b.fill) << step;
            if (c->InSharedStore()) ++scanned[b.level];
        }
        EXPECT_EQ(scanned[0], level0) << step;
        EXPECT_EQ(scanned[2], level2) << step;
        EXPECT_EQ(storage->GetSharedBtCount(0), level0) << step;
        EXPECT_EQ(storage->GetSharedBtCount(1), 0u) << step;
        EXPECT_EQ(storage->GetSharedBtCount(2), level2) << step;
        EXPECT_EQ(storage->GetBtCount(0), 55u) << step;
        EXPECT_EQ(storage->GetBtCount(2), 10u) << step;
    };
    check("before", 10, 3);
    BlockBytes pattern;
    pattern.fill(0x5A);
    std::vector<BlockBytes> withPattern = ZeroAndOnes();
    withPattern.push_back(pattern);
    BlockStore onto(withPattern), back(ZeroAndOnes());
    storage->SetBlockStore(&onto);
    check("onto the pattern", 50, 10);
    EXPECT_EQ(onto.GetRefCount(2), 47u);
    storage->SetBlockStore(&back);
    check("back without it", 10, 3);
    EXPECT_EQ(back.GetRefCount(0), 3u);
    EXPECT_EQ(back.GetRefCount(1), 10u);
    for (const Bt& b : bts) storage->CreateCursor(b.level, b.p)->Remove();
    for (int l : {0, 2}) {
        EXPECT_EQ(storage->GetBtCount(std::uint32_t(l)), 0u) << l;
        EXPECT_EQ(storage->GetSharedBtCount(std::uint32_t(l)), 0u) << l;
    }
    storage.reset(); // before the stores it points at
}

TEST_P(StorageTest, ThreadsWriteTheirOwnBts) {
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            auto c = storage->CreateCursor(0, {0, 0, 0});
            for (int i = 0; i < kEach; ++i) {
                c->MoveTo(0, {i * 3, t * 40 - 70, (i * 7) % 50});
                bool created;
                std::memset(c->GetWriteData(created), t + 2, 64);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(storage->GetBtCount(0), std::uint64_t(kThreads) * kEach);
    for (int t = 0; t < kThreads; ++t) {
        auto c = storage->CreateReadCursor(0, {0, t * 40 - 70, 0});
        EXPECT_EQ(c->GetReadData()[0], t + 2);
    }
}

TEST_P(StorageTest, BulkWritersOfTheirOwnShardsCountWhenTheyGo) {
    // Threads writing the BTs of their own write shards with bulk cursors (the load's
    // parallel writes): every BT is there with its bytes, counts and the private
    // store's block count agree once the cursors are gone, removals included.
    constexpr int kThreads = 4;
    std::vector<std::vector<Vec3i>> mine(kThreads);
    for (int x = -130; x < 130; x += 2)
        for (int y = -40; y < 40; y += 3)
            for (int z = 0; z < 5; ++z) {
                const Vec3i p{x, y, z};
                mine[storage->WriteShardOf(0, p) % kThreads].push_back(p);
            }
    for (const auto& m : mine) ASSERT_GE(m.size(), 2u); // every thread has shards
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            auto c = storage->CreateCursor(0, {0, 0, 0});
            c->BeginBulkWrites();
            for (const Vec3i& p : mine[std::size_t(t)]) {
                c->MoveTo(0, p);
                bool created = false;
                std::uint8_t* d = c->GetWriteData(created);
                EXPECT_TRUE(created);
                EXPECT_EQ(d[5], 0); // a fresh block is zeroed
                std::memset(d, std::uint8_t(p.x * 7 + p.y * 3 + p.z), 64);
            }
            c->MoveTo(0, mine[std::size_t(t)].front());
            c->Remove();
        });
    for (auto& t : ts) t.join();
    std::uint64_t total = 0;
    for (const auto& m : mine) total += m.size() - 1;
    EXPECT_EQ(storage->GetBtCount(0), total);
    for (int t = 0; t < kThreads; ++t)
        for (std::size_t i = 0; i < mine[std::size_t(t)].size(); ++i) {
            const Vec3i p = mine[std::size_t(t)][i];
            auto c = storage->CreateReadCursor(0, p);
            ASSERT_EQ(c->Exists(), i != 0);
            if (i) {
                ASSERT_EQ(c->GetReadData()[63], std::uint8_t(p.x * 7 + p.y * 3 + p.z));
            }
        }
    if (!GetParam()) {
        auto* memory = static_cast<MemoryBtStorage*>(storage.get());
        // Unused runs went back; blocks equal to a constant became shared on leaving.
        EXPECT_EQ(memory->GetPrivateStore()->GetBlockCount(), total - storage->GetSharedBtCount(0));
        EXPECT_GT(storage->GetSharedBtCount(0), 0u);
    }
}

TEST_P(StorageTest, NodeWritesLeaveWhatWritingEachBtLeaves) {
    // Whole nodes written at once (the load's packed groups), by a bulk cursor and by
    // a plain one, against a twin storage written BT by BT: over absent, private and
    // shared BTs, with values, bytes equal to a constant, negative nodes and enough
    // BTs that a bulk cursor's block runs end inside a node.
    std::unique_ptr<PagedRecordFile> twinFile;
    std::unique_ptr<IBtStorage> twin;
    if (GetParam()) {
        auto f = PagedRecordFile::Create(DbFileSystem::Get().TempFileName({}), true, DbFileSystem::Get());
        ASSERT_TRUE(f) << f.error();
        twinFile = std::move(*f);
        twin = std::make_unique<PagedBtStorage>(shared.get(), twinFile.get(), &limiter);
    } else {
        twin = MemoryBtStorage::Create(shared.get(), &limiter, 13);
    }
    auto bytesOf = [](const Vec3i& p, int pass, int k) {
        return (p.x + p.y + p.z + pass) % 5 == 0 ? std::uint8_t(0xFF) : std::uint8_t(p.x * 7 + p.y * 3 + p.z + pass + k);
    };
    std::mt19937_64 rng(11);
    const Vec3i lo{-3, -2, -1}, hi{3, 1, 2}; // node positions, maximum exclusive
    for (IBtStorage* s : {storage.get(), twin.get()}) {
        std::mt19937_64 same(3);
        auto c = s->CreateCursor(0, {0, 0, 0});
        for (int i = 0; i < 600; ++i) {
            const Vec3i p{int(same() % 24) - 12, int(same() % 12) - 8, int(same() % 12) - 4};
            c->MoveTo(0, p);
            bool created = false;
            if (i % 3 == 0) c->SetBlockIndex(std::uint32_t(i % 2), true, created); // a shared constant
            else std::memset(c->GetWriteData(created), std::uint8_t(i), 64);
        }
    }
    for (int pass = 0; pass < 3; ++pass) {
        auto nodes = storage->CreateCursor(0, {0, 0, 0});
        if (pass != 1) nodes->BeginBulkWrites();
        auto each = twin->CreateCursor(0, {0, 0, 0});
        for (int z = lo.z; z < hi.z; ++z)
            for (int y = lo.y; y < hi.y; ++y)
                for (int x = lo.x; x < hi.x; ++x) {
                    const Vec3i np{x, y, z};
                    const std::uint64_t r = rng();
                    const std::uint64_t children = r % 4 == 0 ? ~std::uint64_t(0) : rng() & rng() & (r % 4 == 1 ? rng() : ~0ull);
                    const std::uint64_t valueMask = children & rng();
                    std::uint8_t values[64];
                    for (auto& v : values) v = std::uint8_t(rng());
                    struct Seen {
                        Vec3i np;
                        int pass;
                        std::uint64_t handed = 0, created = 0;
                        decltype(bytesOf)* bytes;
                    } seen{np, pass, 0, 0, &bytesOf};
                    auto write = [](void* context, std::uint8_t child, std::uint8_t* d, bool created) {
                        auto& sn = *static_cast<Seen*>(context);
                        EXPECT_FALSE(sn.handed >> child & 1);
                        sn.handed |= std::uint64_t(1) << child;
                        if (created) sn.created |= std::uint64_t(1) << child;
                        const Vec3i o = NodeChildOffset(child);
                        const Vec3i p{4 * sn.np.x + o.x, 4 * sn.np.y + o.y, 4 * sn.np.z + o.z};
                        for (int k = 0; k < 64; ++k) d[k] = (*sn.bytes)(p, sn.pass, k % 2);
                    };
                    ASSERT_TRUE(nodes->WriteNodeBts(np, children, write, &seen, valueMask, values));
                    EXPECT_EQ(seen.handed, children);
                    std::uint64_t created = 0;
                    for (int ch = 0; ch < 64; ++ch) {
                        if (!(children >> ch & 1)) continue;
                        const Vec3i o = NodeChildOffset(ch);
                        const Vec3i p{4 * x + o.x, 4 * y + o.y, 4 * z + o.z};
                        each->MoveTo(0, p);
                        bool made = false;
                        std::uint8_t* d = each->GetWriteData(made);
                        if (made) created |= std::uint64_t(1) << ch;
                        for (int k = 0; k < 64; ++k) d[k] = bytesOf(p, pass, k % 2);
                        if (valueMask >> ch & 1) each->SetValue(values[ch]);
                    }
                    EXPECT_EQ(seen.created, created) << x << "," << y << "," << z;
                }
    }
    EXPECT_EQ(storage->GetBtCount(0), twin->GetBtCount(0));
    EXPECT_EQ(storage->GetSharedBtCount(0), twin->GetSharedBtCount(0));
    EXPECT_GT(storage->GetSharedBtCount(0), 0u);
    EXPECT_TRUE(storage->GetBounds() == twin->GetBounds());
    for (int level = 0; level < 3; ++level)
        for (int z = 4 * lo.z - 4; z < 4 * hi.z + 4; ++z)
            for (int y = 4 * lo.y - 8; y < 4 * hi.y + 4; ++y)
                for (int x = 4 * lo.x - 12; x < 4 * hi.x + 4; ++x) {
                    const Vec3i p = ShiftRight({x, y, z}, level);
                    auto a = storage->CreateReadCursor(level, p);
                    auto b = twin->CreateReadCursor(level, p);
                    ASSERT_EQ(a->Exists(), b->Exists()) << level << ": " << x << "," << y << "," << z;
                    ASSERT_EQ(a->HasBlockOrChildren(true), b->HasBlockOrChildren(true)) << level;
                    if (!b->Exists()) continue;
                    ASSERT_EQ(std::memcmp(a->GetReadData(), b->GetReadData(), 64), 0) << x << "," << y << "," << z;
                    ASSERT_EQ(a->GetValue(), b->GetValue());
                    ASSERT_EQ(a->InSharedStore(), b->InSharedStore());
                    if (b->InSharedStore()) {
                        ASSERT_EQ(a->GetBlockIndex(), b->GetBlockIndex());
                    }
                }
    if (!GetParam()) {
        // Blocks a run left unused went back; none was lost or shared twice.
        EXPECT_EQ(static_cast<MemoryBtStorage*>(storage.get())->GetPrivateStore()->GetBlockCount(),
                  static_cast<MemoryBtStorage*>(twin.get())->GetPrivateStore()->GetBlockCount());
    }
}

INSTANTIATE_TEST_SUITE_P(Both, StorageTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Paged" : "Memory"; });

TEST(BtStorage, BothStoragesReportTheSameBounds) {
    LoadLimiter limiter(std::uint64_t(1) << 40);
    BlockStore shared(ZeroAndOnes());
    auto f = PagedRecordFile::Create(DbFileSystem::Get().TempFileName({}), true, DbFileSystem::Get());
    ASSERT_TRUE(f);
    PagedBtStorage paged(&shared, f->get(), &limiter);
    auto memory = MemoryBtStorage::Create(&shared, &limiter, 13);
    for (Vec3i p : {Vec3i{0, 0, 0}, Vec3i{-1 << 20, 5, 9}, Vec3i{(1 << 20) - 1, -3, 0}})
        for (IBtStorage* s : {static_cast<IBtStorage*>(&paged), static_cast<IBtStorage*>(memory.get())}) {
            auto c = s->CreateCursor(0, p);
            bool created;
            c->GetWriteData(created);
        }
    EXPECT_TRUE(paged.GetBounds() == memory->GetBounds());
    EXPECT_EQ(MemoryBtStorage::Create(&shared, &limiter, 12), nullptr);
    EXPECT_EQ(MemoryBtStorage::Create(&shared, &limiter, 14), nullptr);
}

TEST(MemoryBtStorage, ReadsCreateNoNodesAndTwoCursorsShareOne) {
    LoadLimiter limiter(std::uint64_t(1) << 40);
    BlockStore shared(ZeroAndOnes());
    auto s = MemoryBtStorage::Create(&shared, &limiter, 13);
    {
        auto c = s->CreateReadCursor(0, {9, 9, 9});
        EXPECT_FALSE(c->Exists());
        EXPECT_EQ(s->GetNodeCount(0), 0u);
    }
    auto a = s->CreateCursor(0, {0, 0, 0});
    auto b = s->CreateCursor(0, {1, 0, 0});
    bool created;
    std::memset(a->GetWriteData(created), 0, 64);
    std::memset(b->GetWriteData(created), 0, 64);
    a.reset(); // b still holds the node: nothing committed yet
    EXPECT_EQ(s->GetSharedBtCount(0), 0u);
    b.reset();
    EXPECT_EQ(s->GetSharedBtCount(0), 2u);
    EXPECT_EQ(limiter.currentAccessors.load(), 0u);
    EXPECT_EQ(limiter.peakAccessors.load(), 2u);
}

// A whole level copied node by node against the walk it replaces: every BT of the
// source level read through an iterator and written through one cursor of the
// destination at its moved position, as the copy agent's BT-by-BT path does.
struct LevelCopyCase {
    const char* name;
    int level, toLevel;
    Vec3i offset;
    bool oneSharedStore; // source and destination in one layer set
    bool manyFreeSlots;  // the source's store much larger than the level: the sorted order
    bool dedupe;         // the destination's storage mode
    // How the source level is filled: random BTs across a box (some nodes holding a
    // few), about half of the BTs of a box of whole nodes, all of them, or BTs scattered
    // thousands of positions apart (the destination nodes then found through a map).
    enum Fill { kSparse, kHalf, kDense, kScattered } fill = kSparse;
    bool sourceKeepsConstants = false; // the source in storage mode 0 while it is written
    bool twinStores = false;           // stores apart holding the same constants
};

class LevelCopy {
public:
    explicit LevelCopy(const LevelCopyCase& c) : kase(c) {
        BlockBytes z{}, o, seven, three;
        o.fill(0xFF);
        seven.fill(0x77);
        three.fill(0x33);
        // The source's constants: zero, ones, 0x77; the destination's (when apart): zero,
        // ones and 0x33, which some source private blocks equal.
        srcShared = std::make_unique<BlockStore>(std::vector<BlockBytes>{z, o, seven});
        dstShared = c.oneSharedStore ? nullptr
                                     : std::make_unique<BlockStore>(std::vector<BlockBytes>{z, o, c.twinStores ? seven : three});
        src = MemoryBtStorage::Create(srcShared.get(), &limiter, 13);
        for (auto& d : dst) {
            d = MemoryBtStorage::Create(DstShared(), &limiter, 13);
            d->storageMode = c.dedupe ? 1 : 0;
        }
    }
    BlockStore* DstShared() { return dstShared ? dstShared.get() : srcShared.get(); }

    // Random BTs in a box across the origin: partial nodes, private bytes (some equal to
    // a constant of either store), attached shared blocks, values.
    void Fill(IBtStorage& s, int level, std::uint32_t seed, int count) {
        std::uint32_t r = seed;
        auto next = [&] { return r = r * 1664525u + 1013904223u, r >> 8; };
        auto c = s.CreateCursor(level, {0, 0, 0});
        for (int i = 0; i < count; ++i) {
            const Vec3i p{int(next() % 23) - 11, int(next() % 17) - 8, int(next() % 9) - 4};
            c->MoveTo(level, p);
            const std::uint32_t kind = next() % 8;
            bool flag = false;
            if (kind == 0) c->SetBlockIndex(next() % 3, next() % 2 == 0, flag);
            else {
                std::uint8_t* d = c->GetWriteData(flag);
                if (kind == 1) std::memset(d, 0x33, 64);
                else if (kind == 2) std::memset(d, 0xFF, 64);
                else if (kind == 3) std::memset(d, 0x77, 64);
                else
                    for (int b = 0; b < 64; ++b) d[b] = std::uint8_t(next());
            }
            if (next() % 4 == 0) c->SetValue(std::uint8_t(next()));
        }
    }
    // The BTs of a box of 6 x 3 x 2 nodes across the origin, each with chance 1 in
    // `oneIn`, written in scan order (x fastest, as a generated layer is); bytes as Fill's.
    void FillBox(IBtStorage& s, int level, std::uint32_t seed, std::uint32_t oneIn) {
        std::uint32_t r = seed;
        auto next = [&] { return r = r * 1664525u + 1013904223u, r >> 8; };
        auto c = s.CreateCursor(level, {0, 0, 0});
        for (int z = -4; z < 4; ++z)
            for (int y = -4; y < 8; ++y)
                for (int x = -8; x < 16; ++x) {
                    if (next() % oneIn != 0) continue;
                    c->MoveTo(level, {x, y, z});
                    const std::uint32_t kind = next() % 16;
                    bool flag = false;
                    if (kind == 0) c->SetBlockIndex(next() % 3, false, flag);
                    else {
                        std::uint8_t* d = c->GetWriteData(flag);
                        if (kind == 1) std::memset(d, 0x33, 64);
                        else if (kind == 2) std::memset(d, 0x77, 64);
                        else
                            for (int b = 0; b < 64; ++b) d[b] = std::uint8_t(next());
                    }
                    if (next() % 8 == 0) c->SetValue(std::uint8_t(next()));
                }
    }
    // 300 BTs at random positions up to 3,000 from the origin, some next to another.
    void FillScattered(IBtStorage& s, int level, std::uint32_t seed) {
        std::uint32_t r = seed;
        auto next = [&] { return r = r * 1664525u + 1013904223u, r >> 8; };
        auto c = s.CreateCursor(level, {0, 0, 0});
        Vec3i p{0, 0, 0};
        for (int i = 0; i < 300; ++i) {
            if (next() % 3 != 0) p = {int(next() % 6001) - 3000, int(next() % 6001) - 3000, int(next() % 6001) - 3000};
            else p.x += 1;
            c->MoveTo(level, p);
            bool flag = false;
            std::uint8_t* d = c->GetWriteData(flag);
            if (next() % 5 == 0) std::memset(d, 0x77, 64);
            else
                for (int b = 0; b < 64; ++b) d[b] = std::uint8_t(next());
        }
    }
    void Build(std::uint32_t seed) {
        if (kase.manyFreeSlots) {
            // Blocks of another level taken and given back: free slots in the store.
            auto c = src->CreateCursor(kase.level + 3, {0, 0, 0});
            bool created;
            for (int i = 0; i < 12000; ++i) {
                c->MoveTo(kase.level + 3, {i % 40, i / 40, 7});
                std::memset(c->GetWriteData(created), 1, 64);
            }
            for (int i = 0; i < 12000; ++i) {
                c->MoveTo(kase.level + 3, {i % 40, i / 40, 7});
                c->Remove();
            }
        }
        if (kase.sourceKeepsConstants) src->storageMode = 0;
        if (kase.fill == LevelCopyCase::kSparse) Fill(*src, kase.level, seed, 700);
        else if (kase.fill == LevelCopyCase::kScattered) FillScattered(*src, kase.level, seed);
        else FillBox(*src, kase.level, seed, kase.fill == LevelCopyCase::kDense ? 1 : 2);
        Fill(*src, kase.level + 1, seed + 1, 50); // another level, untouched by the copy
        src->storageMode = 1;
        for (auto& d : dst) {
            Fill(*d, kase.toLevel, seed + 2, 400); // BTs the copy writes over, and others
            Fill(*d, kase.toLevel + 1, seed + 3, 30);
        }
    }
    // The walk, BT by BT; the number of BTs written.
    std::int64_t Reference() { return Walk(*src, kase.level, *dst[1], kase.toLevel, kase.offset); }
    static std::int64_t Walk(MemoryBtStorage& from, int level, MemoryBtStorage& to, int toLevel, const Vec3i& offset) {
        std::int64_t n = 0;
        auto it = BtIteratorImplementation::MakeFull(&from, level, false);
        auto w = to.CreateCursor(toLevel, {0, 0, 0});
        for (; it->IsAtBt(); it->Next()) {
            std::uint8_t data[64];
            std::memcpy(data, it->Current().GetReadData(), 64);
            const Vec3i p = it->GetPosition();
            w->MoveTo(toLevel, {p.x + offset.x, p.y + offset.y, p.z + offset.z});
            bool created;
            std::memcpy(w->GetWriteData(created), data, 64);
            ++n;
        }
        return n;
    }

    // Every BT of every level: existence, bytes, where the block lives, the shared block,
    // the value; counts and bounds.
    static void ExpectSame(MemoryBtStorage& a, MemoryBtStorage& b, const char* name) {
        EXPECT_TRUE(a.GetBounds() == b.GetBounds()) << name;
        for (int level = 0; level < kLevelCount; ++level) {
            EXPECT_EQ(a.GetBtCount(level), b.GetBtCount(level)) << name << " level " << level;
            EXPECT_EQ(a.GetSharedBtCount(level), b.GetSharedBtCount(level)) << name << " level " << level;
            std::vector<Vec3i> seen[2];
            int i = 0;
            for (MemoryBtStorage* s : {&a, &b}) {
                for (auto it = BtIteratorImplementation::MakeFull(s, level, true); it->IsAtBt(); it->Next())
                    seen[i].push_back(it->GetPosition());
                ++i;
            }
            ASSERT_EQ(seen[0].size(), seen[1].size()) << name << " level " << level;
            auto ca = a.CreateReadCursor(level, {0, 0, 0});
            auto cb = b.CreateReadCursor(level, {0, 0, 0});
            for (std::size_t k = 0; k < seen[0].size(); ++k) {
                const Vec3i p = seen[0][k];
                ASSERT_TRUE(SameVec(p, seen[1][k])) << name << " level " << level;
                ca->MoveTo(level, p);
                cb->MoveTo(level, p);
                ASSERT_EQ(ca->Exists(), cb->Exists()) << name << " at " << p.x << "," << p.y << "," << p.z;
                EXPECT_EQ(ca->HasBlockOrChildren(true), cb->HasBlockOrChildren(true)) << name;
                if (!ca->Exists()) continue;
                EXPECT_EQ(std::memcmp(ca->GetReadData(), cb->GetReadData(), 64), 0) << name << " at " << p.x << ","
                                                                                    << p.y << "," << p.z;
                EXPECT_EQ(ca->InSharedStore(), cb->InSharedStore()) << name;
                if (ca->InSharedStore()) {
                    EXPECT_EQ(ca->GetBlockIndex(), cb->GetBlockIndex()) << name;
                }
                EXPECT_EQ(ca->GetValue(), cb->GetValue()) << name;
            }
        }
        EXPECT_EQ(a.GetPrivateStore()->GetBlockCount(), b.GetPrivateStore()->GetBlockCount()) << name;
    }

    // Every constant holds one reference for each BT of any storage on its store.
    void ExpectReferencesCounted() {
        for (BlockStore* store : {srcShared.get(), DstShared()}) {
            std::vector<std::uint32_t> refs(store->GetConstantCount(), 0);
            for (MemoryBtStorage* s : {src.get(), dst[0].get(), dst[1].get()}) {
                if (s->GetSharedStore() != store) continue;
                for (int level = 0; level < kLevelCount; ++level)
                    for (auto it = BtIteratorImplementation::MakeFull(s, level, false); it->IsAtBt(); it->Next())
                        if (it->Current().InSharedStore()) ++refs[it->Current().GetBlockIndex()];
            }
            for (std::uint32_t k = 0; k < refs.size(); ++k) EXPECT_EQ(store->GetRefCount(k), refs[k]) << kase.name;
        }
    }

    // Two storages made by the same steps: the same BTs with the same block indices
    // (private ones too, so where each block was placed), bytes and values.
    static void ExpectSameBlocks(MemoryBtStorage& a, MemoryBtStorage& b, const char* name) {
        for (int level = 0; level < kLevelCount; ++level) {
            EXPECT_EQ(a.GetBtCount(level), b.GetBtCount(level)) << name << " level " << level;
            std::vector<Vec3i> seen;
            for (auto it = BtIteratorImplementation::MakeFull(&a, level, false); it->IsAtBt(); it->Next())
                seen.push_back(it->GetPosition());
            auto ca = a.CreateReadCursor(level, {0, 0, 0});
            auto cb = b.CreateReadCursor(level, {0, 0, 0});
            for (const Vec3i& p : seen) {
                ca->MoveTo(level, p);
                cb->MoveTo(level, p);
                ASSERT_TRUE(cb->Exists()) << name << " at " << p.x << "," << p.y << "," << p.z;
                EXPECT_EQ(ca->GetBlockIndex(), cb->GetBlockIndex()) << name << " at " << p.x << "," << p.y << "," << p.z;
                EXPECT_EQ(std::memcmp(ca->GetReadData(), cb->GetReadData(), 64), 0) << name;
                EXPECT_EQ(ca->GetValue(), cb->GetValue()) << name;
            }
        }
        EXPECT_EQ(a.GetPrivateStore()->GetBlockCount(), b.GetPrivateStore()->GetBlockCount()) << name;
    }

    // The source's BTs of the copied level by node (4 x 4 x 4 positions, floored).
    std::map<std::array<int, 3>, std::vector<Vec3i>> NodesOfLevel() {
        std::map<std::array<int, 3>, std::vector<Vec3i>> nodes;
        for (auto it = BtIteratorImplementation::MakeFull(src.get(), kase.level, false); it->IsAtBt(); it->Next()) {
            const Vec3i p = it->GetPosition();
            nodes[{p.x >> 2, p.y >> 2, p.z >> 2}].push_back(p);
        }
        return nodes;
    }
    // A change of the source between two copies: 0 bytes rewritten (the same nodes and
    // bits), 1 a BT added to a node, 2 a BT removed from a node of several, 3 every
    // block of a node replaced (its bits the same, its blocks others), 4 a node emptied,
    // 5 a BT in a new node past the others. Returns false when the layer had no place
    // for it.
    bool Change(int step) {
        const int level = kase.level;
        auto nodes = NodesOfLevel();
        if (nodes.empty()) return false;
        auto c = src->CreateCursor(level, {0, 0, 0});
        bool created = false;
        auto write = [&](const Vec3i& p, std::uint8_t b) {
            c->MoveTo(level, p);
            std::memset(c->GetWriteData(created), b, 64);
        };
        auto remove = [&](const Vec3i& p) {
            c->MoveTo(level, p);
            c->Remove();
        };
        // From the node's far corner: the node's first block stays where it was.
        auto absentIn = [&](const std::array<int, 3>& k, Vec3i& found) {
            for (int z = 3; z >= 0; --z)
                for (int y = 3; y >= 0; --y)
                    for (int x = 3; x >= 0; --x) {
                        found = {4 * k[0] + x, 4 * k[1] + y, 4 * k[2] + z};
                        c->MoveTo(level, found);
                        if (!c->Exists()) return true;
                    }
            return false;
        };
        switch (step) {
        case 0: {
            int i = 0;
            for (auto& [k, ps] : nodes)
                if (i++ % 3 == 0) write(ps.back(), std::uint8_t(0x40 | (i & 0x1F)));
            return true;
        }
        case 1:
            for (auto& [k, ps] : nodes) {
                Vec3i p;
                if (absentIn(k, p)) {
                    write(p, 0x52);
                    return true;
                }
            }
            return false;
        case 2:
            for (auto& [k, ps] : nodes)
                if (ps.size() > 1) {
                    remove(ps[ps.size() / 2]);
                    return true;
                }
            return false;
        case 3: {
            // The node of most BTs; its blocks freed are taken by BTs elsewhere before its
            // own are written again, so each of them gets another block.
            const std::vector<Vec3i>* most = &nodes.begin()->second;
            for (auto& [k, ps] : nodes)
                if (ps.size() > most->size()) most = &ps;
            // Held by a reader meanwhile, so the node stays in its map's place when empty.
            auto keep = src->CreateReadCursor(level, most->front());
            EXPECT_TRUE(keep->Exists());
            std::vector<std::uint32_t> before;
            for (const Vec3i& p : *most) {
                c->MoveTo(level, p);
                before.push_back(c->GetBlockIndex());
            }
            for (const Vec3i& p : *most) remove(p);
            for (const Vec3i& p : *most) write({p.x + 512, p.y, p.z}, 0x61);
            for (const Vec3i& p : *most) write(p, 0x63);
            for (const Vec3i& p : *most) remove({p.x + 512, p.y, p.z});
            for (std::size_t i = 0; i < most->size(); ++i) {
                c->MoveTo(level, (*most)[i]);
                EXPECT_NE(c->GetBlockIndex(), before[i]) << kase.name; // else the change is not made
            }
            return true;
        }
        case 4:
            for (const Vec3i& p : nodes.rbegin()->second) remove(p);
            return true;
        case 5: {
            const Vec3i last = nodes.rbegin()->second.back();
            write({last.x + 9, last.y, last.z}, 0x5B);
            return true;
        }
        default:
            return false;
        }
    }

    LevelCopyCase kase;
    LoadLimiter limiter{std::uint64_t(1) << 40};
    std::unique_ptr<BlockStore> srcShared, dstShared;
    std::unique_ptr<MemoryBtStorage> src;
    std::unique_ptr<MemoryBtStorage> dst[2]; // copied node by node, written BT by BT
};

// A copy takes the plan the last copy of its source kept only while it still fits the
// source. After each change of the source, a copy into a fresh storage (taking the plan
// the copy before the change kept) must leave, block index for block index, what a copy
// into another fresh storage leaves when no plan is kept; then a copy over the last
// copies' destination (taking the plan just made) must leave what the walk leaves. Last,
// a copy at another offset and back.
void CopiesAfterTheLayerChanges(const LevelCopyCase& c, std::uint32_t seed) {
    LevelCopy t(c);
    t.Build(seed);
    EXPECT_GE(t.src->CopyLevelBytes(c.level, *t.dst[0], c.toLevel, c.offset), 0);
    EXPECT_GE(LevelCopy::Walk(*t.src, c.level, *t.dst[1], c.toLevel, c.offset), 0);
    const Vec3i other{c.offset.x + 1, c.offset.y, c.offset.z - 2};
    struct Step {
        int change; // LevelCopy::Change, or -1 for none
        Vec3i offset;
    };
    const Step steps[] = {{0, c.offset}, {1, c.offset},  {2, c.offset}, {3, c.offset},
                          {4, c.offset}, {5, c.offset}, {-1, other},   {-1, c.offset}};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed << ", change " << step.change);
        if (step.change >= 0) {
            // A dense layer has no place to add in a node; a scattered one may have no node of two.
            const bool made = t.Change(step.change);
            EXPECT_TRUE(made || step.change == 1 || step.change == 2);
        }
        std::unique_ptr<MemoryBtStorage> fresh[2];
        for (auto& f : fresh) {
            f = MemoryBtStorage::Create(t.DstShared(), &t.limiter, 13);
            f->storageMode = t.dst[0]->storageMode;
        }
        const std::int64_t n = t.src->CopyLevelBytes(c.level, *fresh[0], c.toLevel, step.offset);
        EXPECT_EQ(std::uint64_t(n), t.src->GetBtCount(std::uint32_t(c.level)));
        t.src->ForgetCopyPlan();
        EXPECT_EQ(t.src->CopyLevelBytes(c.level, *fresh[1], c.toLevel, step.offset), n);
        LevelCopy::ExpectSameBlocks(*fresh[0], *fresh[1], c.name);
        EXPECT_EQ(t.src->CopyLevelBytes(c.level, *t.dst[0], c.toLevel, step.offset), n);
        EXPECT_EQ(LevelCopy::Walk(*t.src, c.level, *t.dst[1], c.toLevel, step.offset), n);
        LevelCopy::ExpectSame(*t.dst[0], *t.dst[1], c.name);
    }
}

// A copy over the destination of the last copy of its plan takes the nodes that copy
// held in each destination shard whose map no insert or erase changed since. Between
// copies of one shape (the source unchanged), the destinations change alike: a BT of a
// reached node written by a cursor, a reached node freed, one freed with its memory
// taken by a new node of its shard before it is made again, and one freed by the
// emptying of its occupancy (a finer BT removed after its own). After each, the copy must
// leave what the walk leaves, and every constant's references stay counted.
void CopiesAfterTheDestinationChanges(const LevelCopyCase& c, std::uint32_t seed) {
    LevelCopy t(c);
    t.Build(seed);
    const std::int64_t n = t.src->CopyLevelBytes(c.level, *t.dst[0], c.toLevel, c.offset);
    EXPECT_EQ(LevelCopy::Walk(*t.src, c.level, *t.dst[1], c.toLevel, c.offset), n);
    // The destination node of the source's first BT, and its positions.
    Vec3i d0;
    {
        auto first = BtIteratorImplementation::MakeFull(t.src.get(), c.level, false);
        ASSERT_TRUE(first->IsAtBt());
        d0 = first->GetPosition();
    }
    const Vec3i node{(d0.x + c.offset.x) >> 2, (d0.y + c.offset.y) >> 2, (d0.z + c.offset.z) >> 2};
    auto inNode = [&](const Vec3i& np, int i) {
        return Vec3i{4 * np.x + (i & 3), 4 * np.y + ((i >> 2) & 3), 4 * np.z + (i >> 4)};
    };
    // 1024 nodes on along x: the same shard, past every BT the layers have.
    const Vec3i taker{node.x + 1024, node.y, node.z};
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed << ", destination change " << step);
        for (auto& d : t.dst) {
            const std::size_t nodes = d->GetNodeCount(c.toLevel);
            auto w = d->CreateCursor(c.toLevel, {0, 0, 0});
            bool created = false;
            auto emptyNode = [&] {
                for (int i = 0; i < 64; ++i) {
                    w->MoveTo(c.toLevel, inNode(node, i));
                    if (w->Exists()) w->Remove();
                }
                w->MoveTo(c.toLevel, inNode(taker, 63)); // lets the node go
            };
            switch (step) {
            case 0: break; // none: the nodes held last time
            case 1:
                w->MoveTo(c.toLevel, inNode(node, 5));
                std::memset(w->GetWriteData(created), 0x3C, 64);
                break;
            case 2:
                emptyNode();
                w.reset();
                EXPECT_EQ(d->GetNodeCount(c.toLevel), nodes - 1); // else the node was not freed
                break;
            case 3:
                // The last copy made the node again; freed, its memory goes to the taker,
                // then the node is made once more elsewhere.
                emptyNode();
                w->MoveTo(c.toLevel, inNode(taker, 0));
                std::memset(w->GetWriteData(created), 0x29, 64);
                w->MoveTo(c.toLevel, inNode(node, 7));
                std::memset(w->GetWriteData(created), 0x47, 64);
                w.reset();
                EXPECT_EQ(d->GetNodeCount(c.toLevel), nodes + 1);
                break;
            case 4: {
                // Kept by a BT of the finer level beneath it while its own BTs go, the node
                // goes with that BT (its occupancy emptied).
                if (c.toLevel == 0) break;
                const Vec3i p = inNode(node, 0), finer{2 * p.x, 2 * p.y, 2 * p.z};
                w->MoveTo(c.toLevel - 1, finer);
                std::memset(w->GetWriteData(created), 0x15, 64);
                emptyNode();
                EXPECT_EQ(d->GetNodeCount(c.toLevel), nodes); // held by its occupancy
                w->MoveTo(c.toLevel - 1, finer);
                w->Remove();
                w->MoveTo(c.toLevel, inNode(taker, 63));
                w.reset();
                EXPECT_EQ(d->GetNodeCount(c.toLevel), nodes - 1);
                break;
            }
            }
        }
        EXPECT_EQ(t.src->CopyLevelBytes(c.level, *t.dst[0], c.toLevel, c.offset), n);
        EXPECT_EQ(LevelCopy::Walk(*t.src, c.level, *t.dst[1], c.toLevel, c.offset), n);
        LevelCopy::ExpectSame(*t.dst[0], *t.dst[1], c.name);
        t.ExpectReferencesCounted();
    }
    EXPECT_EQ(t.limiter.currentAccessors.load(), 0u) << c.name;
}

TEST(MemoryBtStorage, LevelCopyLeavesWhatAWalkWritingEachBtLeaves) {
    const LevelCopyCase cases[] = {
        {"in place", 0, 0, {0, 0, 0}, true, false, true},
        {"one BT along x", 0, 0, {1, 0, 0}, false, false, true},
        {"across every axis", 1, 1, {-3, 5, 2}, false, false, true},
        {"whole nodes", 0, 0, {4, -8, 12}, true, false, true},
        {"to another level", 2, 1, {-1, -1, -1}, false, false, true},
        {"no deduplication", 0, 0, {2, 3, -5}, false, false, false},
        {"many free slots", 0, 0, {-6, 1, 3}, true, true, true},
        {"many free slots, stores apart", 1, 0, {7, -2, 1}, false, true, true},
        {"half-full nodes, one BT along x", 0, 0, {1, 0, 0}, true, false, true, LevelCopyCase::kHalf},
        {"half-full nodes, stores apart", 1, 1, {-2, 3, 1}, false, false, true, LevelCopyCase::kHalf},
        {"dense, one BT along x", 0, 0, {1, 0, 0}, true, false, true, LevelCopyCase::kDense},
        {"dense, whole nodes", 0, 0, {-4, 4, 8}, true, false, true, LevelCopyCase::kDense},
        {"dense, stores apart", 0, 1, {3, -1, -2}, false, false, true, LevelCopyCase::kDense},
        {"dense, no deduplication", 0, 0, {1, 1, 1}, true, false, false, LevelCopyCase::kDense},
        // Private blocks equal to a constant the source kept (its mode 0): the copy
        // shares them in the destination as the walk does.
        {"source kept constants", 0, 0, {1, 0, 0}, true, false, true, LevelCopyCase::kDense, true},
        {"source kept constants, sparse", 0, 0, {-5, 2, 0}, true, false, true, LevelCopyCase::kSparse, true},
        {"dense, twin stores", 0, 0, {1, 0, 0}, false, false, true, LevelCopyCase::kDense, false, true},
        {"scattered", 0, 0, {1, -2, 3}, true, false, true, LevelCopyCase::kScattered},
        {"scattered, stores apart", 1, 0, {-5, 0, 0}, false, false, true, LevelCopyCase::kScattered},
        {"source kept constants, twin stores", 1, 1, {2, 0, -1}, false, false, true, LevelCopyCase::kDense, true, true},
    };
    // Every block move the processor runs: the widest, then each narrower one down to the
    // portable 16-byte moves (those with one seed and the layers of whole nodes only); a
    // width the processor lacks is skipped (it would run a narrower one again).
    bool widest = true;
    for (const unsigned width : {64u, 32u, 16u}) {
        MemoryBtStorage::LimitBlockCopyWidth(width);
        if (MemoryBtStorage::BlockCopyWidth() != width) continue;
        SCOPED_TRACE(testing::Message() << width << "-byte block moves");
        const bool wide = widest;
        widest = false;
        for (const LevelCopyCase& c : cases) {
            for (std::uint32_t seed : {1u, 99u}) {
                if (!wide && (seed != 1u || c.fill == LevelCopyCase::kSparse || c.fill == LevelCopyCase::kScattered))
                    continue;
                LevelCopy t(c);
                t.Build(seed);
                const std::uint64_t srcBts = t.src->GetBtCount(std::uint32_t(c.level));
                if (c.manyFreeSlots) {
                    EXPECT_GT(t.src->GetPrivateStore()->GetSlotCount(), 4 * srcBts + 4096) << c.name;
                }
                const std::int64_t copied = t.src->CopyLevelBytes(c.level, *t.dst[0], c.toLevel, c.offset);
                EXPECT_EQ(copied, t.Reference()) << c.name;
                EXPECT_EQ(copied, std::int64_t(srcBts)) << c.name;
                LevelCopy::ExpectSame(*t.dst[0], *t.dst[1], c.name);
                t.ExpectReferencesCounted();
                // A second copy over the first changes nothing but what the walk changes too.
                EXPECT_EQ(t.src->CopyLevelBytes(c.level, *t.dst[0], c.toLevel, c.offset), copied) << c.name;
                EXPECT_EQ(t.Reference(), copied) << c.name;
                LevelCopy::ExpectSame(*t.dst[0], *t.dst[1], c.name);
                t.ExpectReferencesCounted();
                // The copy copied on, twice, into a fresh storage: blocks a copy placed as
                // the source, and the second time over a destination whose parts' blocks lie
                // in the order the first pass wrote them.
                auto again = MemoryBtStorage::Create(t.DstShared(), &t.limiter, 13);
                auto walked = MemoryBtStorage::Create(t.DstShared(), &t.limiter, 13);
                again->storageMode = walked->storageMode = t.dst[0]->storageMode;
                for (int pass = 0; pass < 2; ++pass) {
                    const std::int64_t n = t.dst[0]->CopyLevelBytes(c.toLevel, *again, c.toLevel, c.offset);
                    EXPECT_EQ(n, LevelCopy::Walk(*t.dst[1], c.toLevel, *walked, c.toLevel, c.offset)) << c.name;
                    LevelCopy::ExpectSame(*again, *walked, c.name);
                }
                EXPECT_EQ(t.limiter.currentAccessors.load(), 0u) << c.name;
                if (wide && seed == 1u) {
                    CopiesAfterTheLayerChanges(c, seed);
                    CopiesAfterTheDestinationChanges(c, seed);
                }
            }
        }
    }
    MemoryBtStorage::LimitBlockCopyWidth(64);
}

// Readers of the destination while a copy runs: a BT the copy makes is absent or holds
// all of its new bytes (never its block before its bytes); a BT that was there holds,
// byte by byte, its old or its new bytes; no BT goes. After the copy every BT holds its
// new bytes.
TEST(MemoryBtStorage, ReadersDuringALevelCopySeeEachBtBeforeOrAfterIt) {
    LoadLimiter limiter(std::uint64_t(1) << 40);
    BlockStore shared(ZeroAndOnes());
    const Vec3i offset{1, 0, 0}, size{16, 8, 8};
    // Neither byte is 0 or 0xFF (no constant), and an old byte is never a new one.
    auto newByte = [](const Vec3i& p) { return std::uint8_t(1 + ((p.x * 7 + p.y * 13 + p.z * 29) & 0x7F)); };
    auto oldByte = [](const Vec3i& p) { return std::uint8_t(0x80 | ((p.x * 5 + p.y * 3 + p.z) & 0x7E)); };
    auto wasThere = [](const Vec3i& q) { return ((q.x + q.y + q.z) & 1) == 0; };
    auto src = MemoryBtStorage::Create(&shared, &limiter, 13);
    {
        auto c = src->CreateCursor(0, {0, 0, 0});
        bool created;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x) {
                    c->MoveTo(0, {x, y, z});
                    std::memset(c->GetWriteData(created), newByte({x, y, z}), 64);
                }
    }
    for (int round = 0; round < 12; ++round) {
        auto dst = MemoryBtStorage::Create(&shared, &limiter, 13);
        {
            auto c = dst->CreateCursor(0, {0, 0, 0});
            bool created;
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    for (int x = 0; x < size.x; ++x) {
                        const Vec3i q{x + offset.x, y + offset.y, z + offset.z};
                        if (!wasThere(q)) continue;
                        c->MoveTo(0, q);
                        std::memset(c->GetWriteData(created), oldByte(q), 64);
                    }
        }
        std::atomic<int> ready{0};
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> faults{0}, madeSeen{0};
        auto read = [&] {
            auto c = dst->CreateReadCursor(0, {0, 0, 0});
            ready.fetch_add(1);
            for (bool last = false; !last;) {
                last = done.load();
                for (int z = 0; z < size.z; ++z)
                    for (int y = 0; y < size.y; ++y)
                        for (int x = 0; x < size.x; ++x) {
                            const Vec3i q{x + offset.x, y + offset.y, z + offset.z};
                            c->MoveTo(0, q);
                            const std::uint8_t* d = c->Exists() ? c->GetReadData() : nullptr;
                            if (!d) {
                                if (wasThere(q) || last) faults.fetch_add(1);
                                continue;
                            }
                            const std::uint8_t now = newByte({x, y, z}), before = oldByte(q);
                            for (int b = 0; b < 64; ++b) {
                                // Each byte read once: the copy may be writing it.
                                const std::uint8_t v = std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(d[b]))
                                                           .load(std::memory_order_relaxed);
                                if (v != now && !(wasThere(q) && !last && v == before)) faults.fetch_add(1);
                            }
                            if (!wasThere(q)) madeSeen.fetch_add(1);
                        }
            }
        };
        std::thread r1(read), r2(read);
        while (ready.load() < 2) std::this_thread::yield();
        EXPECT_EQ(src->CopyLevelBytes(0, *dst, 0, offset), std::int64_t(size.x * size.y * size.z));
        done.store(true);
        r1.join();
        r2.join();
        EXPECT_EQ(faults.load(), 0u) << "round " << round;
        EXPECT_GT(madeSeen.load(), 0u); // the last passes at least
        EXPECT_EQ(dst->GetBtCount(0), std::uint64_t(size.x * size.y * size.z));
    }
    EXPECT_EQ(limiter.currentAccessors.load(), 0u);
}

// Copies of one source on two threads at once, each at offsets of its own in turn (so
// each copy may find the other's plan, its own, or none), each into destinations of its
// own: every destination ends as the walk leaves it.
TEST(MemoryBtStorage, CopiesOfOneSourceOnTwoThreadsAtOnce) {
    const LevelCopyCase c{"two threads", 0, 0, {1, 0, 0}, true, false, true, LevelCopyCase::kHalf};
    LevelCopy t(c);
    t.Build(7);
    const Vec3i offsets[2][2] = {{{1, 0, 0}, {-3, 2, 1}}, {{1, 0, 0}, {4, -4, 8}}};
    std::unique_ptr<MemoryBtStorage> into[2][2];
    for (auto& side : into)
        for (auto& d : side) d = MemoryBtStorage::Create(t.DstShared(), &t.limiter, 13);
    std::atomic<int> ready{0};
    std::atomic<std::uint64_t> wrong{0};
    auto copy = [&](int side) {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        const auto expected = std::int64_t(t.src->GetBtCount(0));
        for (int round = 0; round < 150; ++round)
            for (int k = 0; k < 2; ++k)
                if (t.src->CopyLevelBytes(0, *into[side][k], 0, offsets[side][k]) != expected) wrong.fetch_add(1);
    };
    std::thread a(copy, 0), b(copy, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0u);
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 2; ++k) {
            auto walked = MemoryBtStorage::Create(t.DstShared(), &t.limiter, 13);
            LevelCopy::Walk(*t.src, 0, *walked, 0, offsets[side][k]);
            LevelCopy::ExpectSame(*into[side][k], *walked, "two threads");
        }
    EXPECT_EQ(t.limiter.currentAccessors.load(), 0u);
}

TEST(MemoryBtStorage, LevelCopyRefusesWhatItCannotCopyExactlyAndTouchesNothing) {
    LoadLimiter limiter(std::uint64_t(1) << 40);
    BlockStore shared(ZeroAndOnes());
    auto src = MemoryBtStorage::Create(&shared, &limiter, 13);
    auto dst = MemoryBtStorage::Create(&shared, &limiter, 13);
    // An empty level: the walk warns about it; the copy leaves it to the walk.
    EXPECT_EQ(src->CopyLevelBytes(0, *dst, 0, {0, 0, 0}), -1);
    {
        auto c = src->CreateCursor(0, {1, 2, 3});
        bool created;
        std::memset(c->GetWriteData(created), 9, 64);
    }
    EXPECT_EQ(src->CopyLevelBytes(0, *src, 0, {1, 0, 0}), -1);          // onto itself
    EXPECT_EQ(src->CopyLevelBytes(0, *dst, kLevelCount, {0, 0, 0}), -1); // no such level
    EXPECT_EQ(src->CopyLevelBytes(0, *dst, 0, {INT_MAX - 2, 0, 0}), -1); // moved past 32 bits
    EXPECT_EQ(dst->GetBtCount(0), 0u);
    EXPECT_EQ(dst->GetNodeCount(0), 0u);
    // A BT beyond 2^22 positions shares its node key with one near the origin.
    {
        auto c = src->CreateCursor(0, {1 << 23, 0, 0});
        bool created;
        std::memset(c->GetWriteData(created), 5, 64);
    }
    EXPECT_EQ(src->CopyLevelBytes(0, *dst, 0, {0, 0, 0}), -1);
    EXPECT_EQ(dst->GetBtCount(0), 0u);
    {
        // Removed again, it was still there once: its key may be held by a near node.
        auto c = src->CreateCursor(0, {1 << 23, 0, 0});
        c->Remove();
    }
    EXPECT_EQ(src->GetBtCount(0), 1u);
    EXPECT_EQ(src->CopyLevelBytes(0, *dst, 0, {0, 0, 0}), -1);
    // A destination written past 2^22 by a copy is refused as a source in turn.
    {
        auto other = MemoryBtStorage::Create(&shared, &limiter, 13);
        auto c = other->CreateCursor(3, {0, 0, 0});
        bool created;
        std::memset(c->GetWriteData(created), 3, 64);
        c.reset();
        auto far = MemoryBtStorage::Create(&shared, &limiter, 13);
        EXPECT_EQ(other->CopyLevelBytes(3, *far, 3, {1 << 24, 0, 0}), 1);
        EXPECT_EQ(far->CopyLevelBytes(3, *dst, 3, {0, 0, 0}), -1);
    }
    // Only the level that ever met such a position is refused.
    {
        auto c = src->CreateCursor(25, {-3, 2, 1});
        bool created;
        std::memset(c->GetWriteData(created), 4, 64);
    }
    EXPECT_EQ(src->CopyLevelBytes(25, *dst, 25, {1, 1, 1}), 1);
    auto r = dst->CreateReadCursor(25, {-2, 3, 2});
    ASSERT_TRUE(r->Exists());
    EXPECT_EQ(r->GetReadData()[0], 4);
    // The paged storage has no such copy.
    auto f = PagedRecordFile::Create(DbFileSystem::Get().TempFileName({}), true, DbFileSystem::Get());
    ASSERT_TRUE(f) << f.error();
    PagedBtStorage paged(&shared, f->get(), &limiter);
    EXPECT_EQ(src->CopyLevelBytes(25, paged, 25, {0, 0, 0}), -1);
    EXPECT_EQ(paged.CopyLevelBytes(25, *dst, 25, {0, 0, 0}), -1);
    r.reset();
    EXPECT_EQ(limiter.currentAccessors.load(), 0u);
}

// ---- paged storage -----------------------------------------------------------------

class PagedTest : public ::testing::Test {
protected:
    std::unique_ptr<PagedRecordFile> NewFile(const std::string& path) {
        auto f = PagedRecordFile::Create(path, false, DbFileSystem::Get());
        EXPECT_TRUE(f) << (f ? "" : f.error());
        return f ? std::move(*f) : nullptr;
    }
    yq::test::DbTempDir dir;
    BlockStore shared{ZeroAndOnes()};
    LoadLimiter limiter{std::uint64_t(1) << 40};
};

TEST_F(PagedTest, PagesOfNegativePositionsAndEmptyReads) {
    auto f = NewFile(dir / "n.yqdb");
    PagedBtStorage s(&shared, f.get(), &limiter);
    {
        auto c = s.CreateReadCursor(0, {-1, -32, -33});
        EXPECT_FALSE(c->Exists());
    }
    EXPECT_EQ(s.GetPageCount(0), 1u); // the page stays, its Elm went
    bool listed = false;
    s.ForEachPage([&](DbPage* p) {
        listed = true;
        EXPECT_EQ(p->data ? p->data->elmCount.load() : 0u, 0u);
    });
    EXPECT_TRUE(listed);
    auto idx = *f->CreateRecord();
    {
        auto w = f->OpenWriter(idx);
        ASSERT_TRUE(s.Save(*w));
    }
    EXPECT_EQ(f->ListRecords().size(), 1u); // no page record was needed
    auto r = f->OpenReader(idx);
    std::vector<std::uint8_t> index(24 + 4 + 30 * 28);
    ASSERT_TRUE(r->Read(index.data(), index.size()));
    for (int l = 0; l < 30; ++l) EXPECT_EQ(yq::test::GetU64(index, 28 + l * 28 + 20), 0u) << l; // no pages listed
}

TEST_F(PagedTest, PersistsThroughTheRecordFileAndAnUntouchedDiffBase) {
    const std::string path = dir / "p.yqdb";
    std::uint64_t indexId;
    Box3i bounds;
    {
        auto f = NewFile(path);
        PagedBtStorage s(&shared, f.get(), &limiter);
        for (int i = 0; i < 100; ++i) {
            auto c = s.CreateCursor(0, {i * 17 - 800, i % 9, -i});
            bool created;
            std::memset(c->GetWriteData(created), i + 1, 64);
            c->SetValue(std::uint8_t(i));
        }
        {
            auto c = s.CreateCursor(2, {5, 5, 5});
            bool attached;
            c->SetBlockIndex(1, false, attached);
        }
        indexId = *f->CreateRecord();
        auto w = f->OpenWriter(indexId);
        ASSERT_TRUE(s.Save(*w));
        ASSERT_TRUE(w->Close());
        bounds = s.GetBounds();
    }
    const auto before = yq::test::ReadAll(path);
    auto check = [&](RecordStore& store) {
        PagedBtStorage s(&shared, &store, &limiter);
        auto r = store.OpenReader(indexId);
        ASSERT_TRUE(s.Load(*r));
        EXPECT_TRUE(s.GetBounds() == bounds);
        EXPECT_EQ(s.GetBtCount(0), 100u);
        EXPECT_EQ(s.GetBtCount(2), 1u);
        EXPECT_EQ(s.GetSharedBtCount(2), 1u);
        for (int i = 0; i < 100; ++i) {
            auto c = s.CreateReadCursor(0, {i * 17 - 800, i % 9, -i});
            ASSERT_TRUE(c->Exists()) << i;
            EXPECT_EQ(c->GetReadData()[63], i + 1);
            EXPECT_EQ(c->GetValue(), i);
        }
        EXPECT_TRUE(s.CreateReadCursor(2, {5, 5, 5})->IsBlockOne());
        EXPECT_TRUE(s.CreateReadCursor(1, {-400, 0, 0})->HasBlockOrChildren(true));
        // Changes through a diff store stay out of the base file.
        auto c = s.CreateCursor(0, {-800, 0, 0});
        c->Remove();
        c.reset();
        auto w = store.OpenWriter(indexId);
        EXPECT_TRUE(s.Save(*w));
    };
    {
        auto diff = DiffRecordStore::Open(path, DbFileSystem::Get());
        ASSERT_TRUE(diff) << diff.error();
        check(**diff);
    }
    EXPECT_EQ(yq::test::ReadAll(path), before);
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
    ASSERT_TRUE(f);
    check(**f);
}

TEST_F(PagedTest, OneBtMakesOnePageRecordPerLevel) {
    auto f = NewFile(dir / "l.yqdb");
    PagedBtStorage s(&shared, f.get(), &limiter);
    {
        auto c = s.CreateCursor(0, {3, 3, 3});
        bool created;
        c->GetWriteData(created)[0] = 1;
    }
    for (int l = 0; l < 30; ++l) EXPECT_EQ(s.GetPageCount(l), 1u) << l;
    auto idx = *f->CreateRecord();
    {
        auto w = f->OpenWriter(idx);
        ASSERT_TRUE(s.Save(*w));
    }
    EXPECT_EQ(f->ListRecords().size(), 31u);
    // Removing the last BT and saving drops the page records; pages stay listed.
    {
        auto c = s.CreateCursor(0, {3, 3, 3});
        c->Remove();
    }
    auto w = f->OpenWriter(idx);
    ASSERT_TRUE(s.Save(*w));
    w.reset();
    EXPECT_EQ(f->ListRecords().size(), 1u);
}

// A record store that refuses new records: every page save fails.
class NoNewRecords final : public RecordStore {
public:
    explicit NoNewRecords(RecordStore& inner) : inner(inner) {}
    RecordResult<std::uint64_t> CreateRecord() override { return Unexpected("Can't write into file"); }
    RecordResult<void> CreateRecordWithId(std::uint64_t) override { return Unexpected("Can't write into file"); }
    RecordResult<void> RemoveRecord(std::uint64_t id) override { return inner.RemoveRecord(id); }
    std::vector<std::uint64_t> ListRecords() override { return inner.ListRecords(); }
    std::unique_ptr<RecordReader> OpenReader(std::uint64_t id) override { return inner.OpenReader(id); }
    std::unique_ptr<RecordWriter> OpenWriter(std::uint64_t id) override { return inner.OpenWriter(id); }
    RecordStore& inner;
};

TEST_F(PagedTest, FailedPageSavesKeepEditsAndFailTheIndex) {
    yq::test::LogCapture log;
    auto f = NewFile(dir / "f.yqdb");
    NoNewRecords store(*f);
    LoadLimiter tight(0);
    PagedBtStorage s(&shared, &store, &tight);
    for (int i = 0; i < 4; ++i) {
        auto c = s.CreateCursor(0, {i * 64, 0, 0}); // four pages at level 0
        bool created;
        std::memset(c->GetWriteData(created), i + 1, 64);
    }
    // Every unreferenced page was due for eviction; none could be saved, so none left.
    for (int i = 0; i < 4; ++i) {
        auto c = s.CreateReadCursor(0, {i * 64, 0, 0});
        ASSERT_TRUE(c->Exists()) << i;
        EXPECT_EQ(c->GetReadData()[0], i + 1);
    }
    EXPECT_GT(tight.failedUnloadCount, 0u);
    auto idx = *f->CreateRecord();
    auto w = f->OpenWriter(idx);
    EXPECT_FALSE(s.Save(*w));
    EXPECT_TRUE(log.Contains("Saving the paged BT storage failed"));
}

TEST_F(PagedTest, EvictedPagesReloadFromTheirRecords) {
    auto f = NewFile(dir / "e.yqdb");
    LoadLimiter tight(0);
    PagedBtStorage s(&shared, f.get(), &tight);
    for (int i = 0; i < 20; ++i) {
        auto c = s.CreateCursor(0, {i * 32, 0, 0});
        bool created;
        std::memset(c->GetWriteData(created), i + 7, 64);
    }
    EXPECT_GT(tight.evictionCount, 0u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(s.CreateReadCursor(0, {i * 32, 0, 0})->GetReadData()[1], i + 7);
    EXPECT_GT(tight.readCount, 0u);
}

TEST_F(PagedTest, CraftedIndexesAndPageRecordsAreRefused) {
    yq::test::LogCapture log;
    auto f = NewFile(dir / "x.yqdb");
    auto put = [&](std::vector<std::uint8_t> bytes) {
        auto id = *f->CreateRecord();
        auto w = f->OpenWriter(id);
        EXPECT_TRUE(w->Write(bytes.data(), bytes.size()));
        EXPECT_TRUE(w->Close());
        return id;
    };
    auto u32 = [](std::vector<std::uint8_t>& b, std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i))); };
    auto u64 = [](std::vector<std::uint8_t>& b, std::uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i))); };
    auto header = [&](std::uint32_t levels) {
        std::vector<std::uint8_t> b;
        for (int i = 0; i < 6; ++i) u32(b, 0);
        u32(b, levels);
        return b;
    };
    {
        auto b = header(1);
        u32(b, 30); // a level no storage has
        u64(b, 0); u64(b, 0); u64(b, 0);
        PagedBtStorage s(&shared, f.get(), &limiter);
        EXPECT_FALSE(s.Load(*f->OpenReader(put(b))));
    }
    {
        auto b = header(1);
        u32(b, 0);
        u64(b, 0); u64(b, 0); u64(b, ~std::uint64_t(0) / 2); // pages the record cannot hold
        PagedBtStorage s(&shared, f.get(), &limiter);
        EXPECT_FALSE(s.Load(*f->OpenReader(put(b))));
        EXPECT_EQ(s.GetPageCount(0), 0u);
    }
    {
        auto b = header(0);
        b[0] = 5; // bounds kept, nothing else
        PagedBtStorage s(&shared, f.get(), &limiter);
        EXPECT_TRUE(s.Load(*f->OpenReader(put(b))));
        EXPECT_EQ(s.GetBounds().min.x, 5);
    }
    // A page record naming a shared block that does not exist, one with a huge Elm
    // count, and one pointing at a missing record.
    std::vector<std::uint8_t> page;
    u32(page, 0xFFFFFFFF); // private block count: a lie
    u32(page, 1);
    u32(page, 0); u32(page, 0); u32(page, 0);
    page.push_back(0);
    for (int i = 0; i < 8; ++i) page.push_back(0);
    page.push_back(0); // no inline blocks
    u32(page, 0x3FFFFFFF);
    for (int i = 1; i < 8; ++i) u32(page, i == 1 ? 1 : 0xFFFFFFFF);
    const auto pageId = put(page);
    std::vector<std::uint8_t> huge;
    u32(huge, 0);
    u32(huge, 0xFFFFFFFF);
    const auto hugeId = put(huge);
    for (std::uint64_t rid : {pageId, hugeId, std::uint64_t(999)}) {
        auto b = header(1);
        u32(b, 0);
        u64(b, 1); u64(b, 1); u64(b, 1);
        u64(b, PositionKey({0, 0, 0}));
        u64(b, rid);
        PagedBtStorage s(&shared, f.get(), &limiter);
        ASSERT_TRUE(s.Load(*f->OpenReader(put(b))));
        auto c = s.CreateReadCursor(0, {0, 0, 0});
        EXPECT_FALSE(c->Exists()); // the bad index was dropped
        c->MoveTo(0, {1, 0, 0});
        EXPECT_EQ(c->IsBlockOne(), rid == pageId);
    }
    EXPECT_TRUE(log.Contains("corrupted"));
}

// ---- Elm pool ----------------------------------------------------------------------

TEST(ElmPool, ThreadCachesReturnAtThreadEnd) {
    TCont* pool = GetTypeRecord<Elm>();
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(pool->IsThreadCached());
    const std::uint32_t usedBefore = pool->GetUsedCount();
    std::thread t([] {
        std::vector<Elm*> v;
        for (int i = 0; i < 100; ++i) {
            Elm* e = Elm::Make();
            EXPECT_EQ(e->blocks[3], kAbsent);
            EXPECT_EQ(e->refCount, 0);
            e->blocks[3] = 7;
            v.push_back(e);
        }
        for (Elm* e : v) Elm::Free(e);
    });
    t.join();
    EXPECT_EQ(pool->GetUsedCount(), usedBefore);
    Elm* e = Elm::Make(); // handed out as fresh whatever it held before
    EXPECT_EQ(e->blocks[3], kAbsent);
    Elm::Free(e);
}

} // namespace

namespace {

// A real full disk (a file size limit in a child, SIGXFSZ ignored) under a limiter
// that evicts on every new page: the failed saves stay a few per back-off interval,
// the edits stay readable in memory, and a save on request reports the failure.
TEST(PagedBtStorage, AFullDiskBacksOffAndKeepsTheEdits) {
    yq::test::DbTempDir dir;
    yq::test::KilledChild child(0, [&] {
        auto file = PagedRecordFile::Create(DbFileSystem::Get().TempFileName(dir.Path()), true, DbFileSystem::Get());
        if (!file) return 50;
        const auto indexId = (*file)->CreateRecord();
        if (!indexId) return 56;
        ::signal(SIGXFSZ, SIG_IGN);
        const rlim_t room = 24 + 4096 * 8; // a few pages past what the file holds now
        const rlimit l{room, room};
        if (::setrlimit(RLIMIT_FSIZE, &l) != 0) return 51;
        BlockStore shared(ZeroAndOnes());
        LoadLimiter limiter(0);
        PagedBtStorage storage(&shared, file->get(), &limiter);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 300; ++i) {
            auto c = storage.CreateCursor(0, {i * 32, 0, 0}); // one database page each
            bool created;
            c->GetWriteData(created)[0] = std::uint8_t(i + 1);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (limiter.failedSaveCount == 0) return 52; // the disk never filled: nothing tested
        if (limiter.failedSaveCount > std::uint64_t(seconds / LoadLimiter::kSaveBackoffSeconds) + 1) return 53;
        for (int i = 0; i < 300; ++i) {
            auto c = storage.CreateReadCursor(0, {i * 32, 0, 0});
            const std::uint8_t* d = c->GetReadData();
            if (!d || d[0] != std::uint8_t(i + 1)) return 54;
        }
        auto index = (*file)->OpenWriter(*indexId);
        return storage.Save(*index) ? 55 : 0;
    });
    ASSERT_FALSE(child.Run());
    EXPECT_EQ(child.ExitCode(), 0);
}

} // namespace
