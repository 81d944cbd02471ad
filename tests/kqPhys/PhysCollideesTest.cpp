// The surface collidee containers: generation hints, box lists and the coverage table.

#include "kqPhys/KqPhysCollidees.h"
#include "kqPhys/KqPhysWorld.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using KqPhysics::CollideeUpdater::CoverageHT;

// Exercises the container that holds generation hints, box lists, level records and collision
// records, both on its own and as the `collidees` member of a world, together with the hash table
// kept in the level records. The hint and table tests drive one object through a long run of
// calls, so later expectations rest on the state earlier lines left. The ownership tests build
// nested records, then call Release or let a scope end, and look at the emptied containers or at a
// counter that cursors raise in their destructor.
TEST(PhysCollidees, HintsAreCappedAndTheirMaterialIsCut) {
    KqPhysSurfaceCollidees c;
    // AddGenHint returns the position of the new hint, 0 up to 63. The ASSERT matters because the
    // code below indexes genHints[3].
    for (int i = 0; i < KqPhysSurfaceCollidees::kMaxGenHints; ++i) ASSERT_EQ(c.AddGenHint(), i);
    EXPECT_EQ(c.AddGenHint(), -1) << "the 65th hint";
    EXPECT_EQ(c.genHints.size(), 64u);

    // The reference points into genHints, so it must not be used after the Release below empties
    // the list.
    KqPhysCollideeGenHint& h = c.genHints[3];
    EXPECT_EQ(h.ids[3], 0);
    EXPECT_EQ(h.material[0], '\0') << "a new hint is all zero";
    // The argument order is not the storage order: the first id goes to ids[3] and the other three
    // fill ids[0] to ids[2], so 7, 0, -1, 5 is stored as 0, -1, 5, 7.
    c.SetGenHintIds(h, 7, 0, -1, 5);
    EXPECT_EQ(h.ids[0], 0);
    EXPECT_EQ(h.ids[1], -1);
    EXPECT_EQ(h.ids[2], 5);
    EXPECT_EQ(h.ids[3], 7);

    struct MaterialCase {
        std::string text;
        std::string stored;
    };
    // Index 31 has to hold the terminator, so 31 characters is the longest text kept whole: 31 y's
    // survive, 32 z's lose one and 40 x's lose nine.
    const MaterialCase cases[] = {
        {"rock/default/normal", "rock/default/normal"},
        {std::string(40, 'x'), std::string(31, 'x')},
        {std::string(31, 'y'), std::string(31, 'y')},
        {std::string(32, 'z'), std::string(31, 'z')},
        {"", ""},
    };
    // The same hint is written each time, so a store has to end its own text and cannot lean on
    // the zeros of a new hint.
    for (const MaterialCase& m : cases) {
        c.SetGenHintMaterial(h, m.text.c_str(), 9);
        EXPECT_EQ(std::string(h.material), m.stored);
        EXPECT_EQ(h.number, 9);
        EXPECT_EQ(h.material[31], '\0');
    }
    c.SetGenHintMaterial(h, nullptr, 2);
    EXPECT_EQ(h.material[0], '\0');
    c.Release();
    EXPECT_TRUE(c.genHints.empty());
}

TEST(PhysCollidees, BoxListsClearAndKeepTheirStorage) {
    KqPhysSurfaceCollidees c;
    const KqPhysCollideeBox fresh;
    // Min above max marks emptiness, which keeps it apart from a box around a single point, where
    // the two are equal.
    EXPECT_GT(fresh.a.min[0], fresh.a.max[0]) << "a new box is empty";
    EXPECT_EQ(fresh.aIndex, -1);
    EXPECT_EQ(fresh.aIds[1], -1);
    for (auto& list : c.boxLists) list.resize(10);
    // Taken while the list still holds its ten boxes; a clear that gave the memory back would show
    // as a smaller capacity below.
    const std::size_t kept = c.boxLists[2].capacity();
    c.ClearBoxLists();
    for (auto& list : c.boxLists) EXPECT_TRUE(list.empty());
    EXPECT_EQ(c.boxLists[2].capacity(), kept);
}

TEST(PhysCollidees, CoverageTableRehashesClearsAndFrees) {
    CoverageHT t;
    const std::int32_t x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    // Insert does not create buckets itself, so a Rehash has to come first. The refused element
    // leaves no trace: the count is 3 after the three inserts below.
    EXPECT_EQ(t.Insert(x, 1), -1) << "no buckets yet";
    ASSERT_EQ(t.Rehash(4, false), 0);
    ASSERT_EQ(t.Insert(x, 1), 0);
    ASSERT_EQ(t.Insert(y, 2), 0);
    ASSERT_EQ(t.Insert(z, 3), 0);
    // Elements must be placed again when the size changes, because the bucket depends on it: x
    // hashes to 99277, which is bucket 1 of 4 but bucket 5 of 8.
    ASSERT_EQ(t.Rehash(8, false), 0);
    EXPECT_EQ(t.size, 8);
    EXPECT_EQ(t.allocated, 8);
    EXPECT_EQ(t.BucketOf(x), 5) << "99277 mod 8";
    EXPECT_EQ(t.BucketOf(y), 1) << "101209 mod 8";
    // 104729 mod 8 is 1, the bucket y is in as well, so the Contains checks below also cover two
    // keys sharing a bucket.
    EXPECT_EQ(t.BucketOf(z), int(104729u % 8u));
    // The limits follow the bucket count: with 8 buckets, twice the size is 16 and a quarter of it
    // is 2.
    EXPECT_EQ(t.growAt, 16);
    EXPECT_EQ(t.shrinkAt, 2);

    // Rehash to the same size does nothing and keeps every element.
    EXPECT_EQ(t.Rehash(8, true), 0);
    EXPECT_EQ(t.count, 3);
    EXPECT_TRUE(t.Contains(x) && t.Contains(y) && t.Contains(z));

    struct SizeCase {
        std::int32_t size;
        std::int32_t result;
    };
    // 3 and 12 are not powers of two and -8 is negative. A refusal has to come before the table is
    // touched.
    const SizeCase refused[] = {{3, -1}, {-8, -1}, {12, -1}};
    for (const SizeCase& s : refused) {
        EXPECT_EQ(t.Rehash(s.size, false), s.result) << s.size;
        EXPECT_EQ(t.size, 8) << "the table is unchanged";
    }
    ASSERT_EQ(t.Rehash(64, false), 0);
    EXPECT_EQ(t.allocated, 64);
    EXPECT_TRUE(t.Contains(y));

    // Clearing an empty table does not shrink it; clearing a full one shrinks when told.
    CoverageHT empty;
    empty.shrinkOnClear = true;
    ASSERT_EQ(empty.Rehash(16, false), 0);
    empty.Clear();
    EXPECT_EQ(empty.size, 16);

    t.shrinkOnClear = true;
    // Three elements sit in 64 buckets here. One Clear halves the size a single time, to 32, and
    // does not go on down to a size that fits the count.
    t.Clear();
    EXPECT_EQ(t.count, 0);
    EXPECT_FALSE(t.Contains(x));
    EXPECT_EQ(t.size, 32) << "half the size";
    // An element is put back first because, as the `empty` table showed, clearing a table without
    // elements keeps its size.
    ASSERT_EQ(t.Insert(x, 1), 0);
    t.shrinkToZero = true;
    t.Clear();
    EXPECT_EQ(t.size, 0) << "shrunk to nothing";
    EXPECT_EQ(t.allocated, 0);

    ASSERT_EQ(t.Rehash(8, false), 0);
    ASSERT_EQ(t.Insert(z, 1), 0);
    t.Free();
    EXPECT_EQ(t.size, 0);
    // Free puts the limits back to 1 and 0 rather than leaving the 16 and 2 that went with 8
    // buckets.
    EXPECT_EQ(t.growAt, 1);
    EXPECT_EQ(t.shrinkAt, 0);
    EXPECT_EQ(t.count, 0);
}

TEST(PhysCollidees, TheWorldReleasesItsCollidees) {
    _KqPhysWorld w;
    ASSERT_EQ(w.collidees.AddGenHint(), 0);
    // Level 0 stays without records, so the release also passes over an empty level on its way to
    // the filled one.
    w.collidees.levels.resize(2);
    w.collidees.levels[1].push_back(std::make_unique<KqPhysSurfaceCollidees::LevelRecord>());
    ASSERT_EQ(w.collidees.levels[1][0]->tables[5].Rehash(4, false), 0);
    const std::int32_t cell[3] = {4, 5, 6};
    ASSERT_EQ(w.collidees.levels[1][0]->tables[5].Insert(cell, 0), 0);
    w.Release();
    EXPECT_TRUE(w.collidees.genHints.empty());
    EXPECT_TRUE(w.collidees.levels.empty());
}

// A storage cursor that counts its own end, so a test sees when a read reference that
// holds it lets go.
struct CountedCursor final : yq::database::IBtCursor {
    explicit CountedCursor(int& ended) : ended(ended) {}
    ~CountedCursor() override { ++ended; }
    // The overrides are there to satisfy the interface. They report no block and hand out null
    // data, since these tests look at nothing but the destructor.
    bool MoveTo(std::int32_t, const yq::database::Vec3i&) override { return false; }
    bool MoveTo(const yq::database::Vec3i&) override { return false; }
    bool IsBlockOne() override { return false; }
    bool IsBlockZero() override { return true; }
    bool Exists() override { return false; }
    bool HasBlockOrChildren(bool) override { return false; }
    const std::uint8_t* GetReadData() override { return nullptr; }
    std::uint8_t GetValue() override { return 0; }
    std::uint32_t GetBlockIndex() override { return 0; }
    bool InSharedStore() override { return false; }
    std::uint8_t* GetWriteData(bool&) override { return nullptr; }
    void Remove() override {}
    void SetValue(std::uint8_t) override {}
    void SetBlockIndex(std::uint32_t, bool, bool&) override {}
    // Refers to the test's own counter, which therefore has to outlive every cursor.
    int& ended;
};

// A level record holding one block of six read references and a second block of three.
std::unique_ptr<KqPhysSurfaceCollidees::LevelRecord> LevelWithReferences(int& ended) {
    auto level = std::make_unique<KqPhysSurfaceCollidees::LevelRecord>();
    level->blocks.resize(2);
    // The reference takes over the cursor through the unique_ptr. Moving it into its slot must not
    // end the cursor, which is why the tests expect a count of 0 before the release.
    for (auto& ref : level->blocks[0].refs) ref = yq::database::ReadBtRef(std::make_unique<CountedCursor>(ended));
    for (int i = 0; i < 3; ++i)
        level->blocks[1].refs[i] = yq::database::ReadBtRef(std::make_unique<CountedCursor>(ended));
    return level;
}

TEST(PhysCollidees, ALevelsBlocksReleaseTheirReadReferences) {
    int ended = 0;
    {
        // With the world: its release lets every reference go, the empty slots too.
        _KqPhysWorld w;
        w.collidees.levels.resize(1);
        w.collidees.levels[0].push_back(LevelWithReferences(ended));
        EXPECT_EQ(ended, 0);
        w.Release();
        // Six cursors from the first block and three from the second; the unfilled slots of the
        // second block add nothing.
        EXPECT_EQ(ended, 9);
    }
    ended = 0;
    {
        // With the record's own destruction.
        KqPhysSurfaceCollidees c;
        c.levels.resize(3);
        c.levels[2].push_back(LevelWithReferences(ended));
        EXPECT_EQ(ended, 0);
    }
    // Read after the scope has closed, because the container's destructor runs at its closing
    // brace and no Release was called.
    EXPECT_EQ(ended, 9);
}

TEST(PhysCollidees, TheCollideesCollisionRecordsAreTheirOwnAndFreedWithThem) {
    _KqPhysWorld w;
    KqPhysCollisionRecord r{};
    r.kind = 1;
    w.collidees.collisionRecords.push_back(r);
    w.collidees.collisionRecords.push_back(r);
    EXPECT_TRUE(w.collisionRecords.empty()) << "the world's step records are another array";
    w.collidees.Release();
    EXPECT_TRUE(w.collidees.collisionRecords.empty());
    EXPECT_EQ(w.collidees.collisionRecords.capacity(), 0u) << "freed, not only emptied";
}

} // namespace
