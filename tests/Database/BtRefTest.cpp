// BT handles and iterators over both storages: full and box walks, the
// finer-content flag, removal during a walk, empty handles and iterators.

#include "Database/BtRef.h"
#include "Database/Private/BtStorage/MemoryBtStorage.h"
#include "Database/Private/BtStorage/PagedBtStorage.h"
#include "Database/Private/PagedRecordFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

namespace {

using namespace yq::database;
using Pos = std::tuple<int, int, int>;

// Runs every test against two storages, the bool parameter deciding whether SetUp builds the paged
// one over a temporary file or the in-memory one. Tests put BTs in through write handles, then
// read them back through handles or iterators and compare the positions found with those written.
// Walk gathers positions in a set, so only the order test looks at their sequence. Handles and
// iterators are locals of a test, gone before TearDown drops the storage they came from.
class BtRefTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        BlockBytes z{}, o;
        o.fill(0xFF);
        shared = std::make_unique<BlockStore>(std::vector<BlockBytes>{z, o});
        if (GetParam()) {
            auto f = PagedRecordFile::Create(DbFileSystem::Get().TempFileName({}), true, DbFileSystem::Get());
            // A fatal failure here makes gtest skip the test body, so no test runs with a null
            // storage.
            ASSERT_TRUE(f);
            file = std::move(*f);
            storage = std::make_unique<PagedBtStorage>(shared.get(), file.get(), &limiter);
        } else {
            storage = MemoryBtStorage::Create(shared.get(), &limiter, 13);
        }
    }
    void TearDown() override {
        // The paged storage was given a raw pointer to the file, so it has to go first. In the
        // memory case file is already null and its reset does nothing.
        storage.reset();
        file.reset();
    }
    // Each position may be written only once per test: a repeat finds an existing BT, created
    // stays false and the expectation fails.
    void Write(int level, Vec3i p) {
        BtRef h(storage->CreateCursor(level, p));
        bool created = false;
        h.GetWriteData(&created)[0] = 1;
        EXPECT_TRUE(created);
    }
    std::set<Pos> Walk(std::unique_ptr<BtIteratorImplementation> impl) {
        std::set<Pos> seen;
        for (ReadBtIterator it(std::move(impl)); it.IsValid(); it.Next()) {
            const Vec3i p = it.GetBtPos();
            // The set would silently swallow a repeated position, so the insert result is what
            // exposes it.
            EXPECT_TRUE(seen.insert({p.x, p.y, p.z}).second) << "visited twice";
        }
        return seen;
    }

    // Members are destroyed in reverse order, so limiter and shared, whose addresses storage
    // receives, outlive it even without TearDown.
    LoadLimiter limiter{std::uint64_t(1) << 40};
    std::unique_ptr<BlockStore> shared;
    std::unique_ptr<PagedRecordFile> file;
    std::unique_ptr<IBtStorage> storage;
};

TEST_P(BtRefTest, EmptyHandlesAndIterators) {
    ReadBtRef empty;
    EXPECT_TRUE(empty.IsNull());
    EXPECT_FALSE(empty.Exists());
    ReadBtIterator none;
    EXPECT_FALSE(none.IsValid());
    // No content: the bounds are invalid and the walk yields nothing.
    EXPECT_TRUE(Walk(BtIteratorImplementation::MakeFull(storage.get(), 0, false)).empty());
    BtRef h(storage->CreateCursor(0, {1, 2, 3}));
    EXPECT_FALSE(h.Exists());
    // Asking for write data is what brings the BT into being; making the cursor alone left Exists
    // false.
    h.GetWriteData()[5] = 7;
    h.SetValue(4);
    // h is still open here, so its changes must be visible through a second cursor before it is
    // released.
    ReadBtRef r(storage->CreateReadCursor(0, {1, 2, 3}));
    EXPECT_TRUE(r.Exists());
    EXPECT_EQ(r.GetReadData()[5], 7);
    EXPECT_EQ(r.GetValue(), 4);
    ReadBtRef moved(std::move(r));
    EXPECT_TRUE(r.IsNull());
    EXPECT_TRUE(moved.Exists());
    moved.MoveTo({9, 9, 9});
    EXPECT_FALSE(moved.Exists());
}

TEST_P(BtRefTest, FullAndBoxWalks) {
    const std::vector<Vec3i> bts = {{0, 0, 0}, {1, 0, 0}, {-1, -1, -1}, {100, -50, 3}, {-1000, 7, 2000}, {5, 5, 5}};
    for (const Vec3i& p : bts) Write(0, p);
    std::set<Pos> expect;
    for (const Vec3i& p : bts) expect.insert({p.x, p.y, p.z});
    EXPECT_EQ(Walk(BtIteratorImplementation::MakeFull(storage.get(), 0, false)), expect);

    Box3i box;
    box.min = {0, 0, 0};
    box.max = {6, 6, 6};
    EXPECT_EQ(Walk(BtIteratorImplementation::MakeBox(storage.get(), 0, box, false)),
              (std::set<Pos>{{0, 0, 0}, {1, 0, 0}, {5, 5, 5}}));
    // The lower corner is inclusive: the BT at (5, 5, 5) lies exactly on min and is still found.
    box.min = {5, 5, 5};
    box.max = {6, 6, 6};
    EXPECT_EQ(Walk(BtIteratorImplementation::MakeBox(storage.get(), 0, box, false)), (std::set<Pos>{{5, 5, 5}}));
    box.min = {200, 200, 200};
    box.max = {300, 300, 300};
    EXPECT_TRUE(Walk(BtIteratorImplementation::MakeBox(storage.get(), 0, box, false)).empty());

    // Level 2 holds nothing; with the finer-content flag the positions above the BTs.
    EXPECT_TRUE(Walk(BtIteratorImplementation::MakeFull(storage.get(), 2, false)).empty());
    std::set<Pos> above;
    // The right shift rounds down, so -1 gives -1 and -50 gives -13. (0, 0, 0) and (1, 0, 0) both
    // land on (0, 0, 0), leaving five positions for six BTs, and Walk checks that the shared one
    // comes up once.
    for (const Vec3i& p : bts) above.insert({p.x >> 2, p.y >> 2, p.z >> 2});
    EXPECT_EQ(Walk(BtIteratorImplementation::MakeFull(storage.get(), 2, true)), above);
}

TEST_P(BtRefTest, RemovingDuringAWriteWalkEmptiesTheLevel) {
    for (int i = 0; i < 50; ++i) Write(0, {i * 3 - 70, i % 5, -i});
    int removed = 0;
    for (BtIterator it(BtIteratorImplementation::MakeFull(storage.get(), 0, false)); it.IsValid(); it.Next()) {
        // Next must still find the following BT after the current one is gone; a skipped BT would
        // leave removed below 50.
        it.Remove();
        ++removed;
    }
    EXPECT_EQ(removed, 50);
    EXPECT_EQ(storage->GetBtCount(0), 0u);
    EXPECT_TRUE(Walk(BtIteratorImplementation::MakeFull(storage.get(), 0, false)).empty());
}

// The walk's order: top-level positions with x fastest, then y, then z; under each,
// depth first with the children in Morton order (x bit first), which for level-0 BTs
// is ascending order of their interleaved coordinate bits below the top level.
TEST_P(BtRefTest, WalkOrderIsTopLevelRasterThenMorton) {
    std::vector<Vec3i> written;
    std::set<Pos> seen;
    unsigned seed = 12345;
    // The comma operator advances the seed, with unsigned wraparound, before the value is taken.
    // The result lies in -40 to 40, so negative coordinates are covered too.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, int((seed >> 8) % 81) - 40; };
    while (written.size() < 120) {
        const Vec3i p{next(), next(), next()};
        // Duplicates are dropped before Write, which expects a new BT each time.
        if (!seen.insert({p.x, p.y, p.z}).second) continue;
        Write(0, p);
        written.push_back(p);
    }
    auto key = [](const Vec3i& p) {
        const int top = kLevelCount - 1;
        // The child taken at each level from the top down, most significant first.
        std::vector<int> morton;
        // One entry per level: for (5, 1, 0), bits 2, 1 and 0 give 1, 0 and 3.
        for (int b = top - 1; b >= 0; --b)
            morton.push_back(((p.x >> b) & 1) | ((p.y >> b) & 1) << 1 | ((p.z >> b) & 1) << 2);
        // Tuples compare left to right, so z leads and x varies fastest among the top-level
        // positions.
        return std::make_tuple(p.z >> top, p.y >> top, p.x >> top, morton);
    };
    std::sort(written.begin(), written.end(), [&](const Vec3i& a, const Vec3i& b) { return key(a) < key(b); });
    std::vector<Pos> expect, got;
    for (const Vec3i& p : written) expect.push_back({p.x, p.y, p.z});
    // Walk is no use here, since its set would sort the positions and hide the order under test.
    for (ReadBtIterator it(BtIteratorImplementation::MakeFull(storage.get(), 0, false)); it.IsValid(); it.Next()) {
        const Vec3i p = it.GetBtPos();
        got.push_back({p.x, p.y, p.z});
    }
    EXPECT_EQ(got, expect);
}

INSTANTIATE_TEST_SUITE_P(Both, BtRefTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Paged" : "Memory"; });

} // namespace
