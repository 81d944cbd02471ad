// The legacy texture-record table: construction, records in slots, release of
// everything they hold, and the transform entries.
#include "kqRendScene/ChOGLTextureTable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kq_t/CollisionQuery.h" // _TSimpleChain_
#include "kq_t/TCont.h"

namespace {

using Node = OGLTextureTable::BucketNode;

// Use counts belong to the type's pool, not to one table, so records held elsewhere in the process
// count too. The tests therefore take a count at the start and compare differences from it instead
// of expecting zero.
std::uint32_t RecordsInUse() { return GetTypeRecord<ChOGLTextureRec>()->GetUsedCount(); }
std::uint32_t NodesInUse() { return GetTypeRecord<Node>()->GetUsedCount(); }

// Gives a record something of every kind it owns.
void Fill(ChOGLTextureRec& r, const char* name) {
    // A failing ASSERT in this helper returns from Fill alone; the calling test goes on with a
    // partly filled record. The id is a plain value and not something owned, which the Release
    // test relies on.
    r.textureId = 77;
    r.glTexture = 5;
    r.width = r.height = 4;
    ASSERT_EQ(r.name.Set(name), 0);
    ASSERT_EQ(r.name2.Set("second"), 0);
    ASSERT_EQ(r.bitmap.Init(4, 4, true, nullptr), 0);
    r.data = std::make_unique<std::uint8_t[]>(64);
    r.dataSize = 64;
}

TEST(ChOGLTextureTable, ConstructionState) {
    const ChOGLTextureTable t;
    EXPECT_EQ(t.headerWord, -1);
    EXPECT_EQ(t.hashedCount, 0);
    for (const Node* b : t.buckets) EXPECT_EQ(b, nullptr);
    EXPECT_EQ(t.GetUsedCount(), 0);
    EXPECT_EQ(t.GetFreeHead(), -1);
    for (std::uint64_t w : t.state64) EXPECT_EQ(w, 0u);
    EXPECT_EQ(t.state32, 0u);

    ASSERT_EQ(t.entryCount, 256);
    ASSERT_NE(t.entries, nullptr);
    for (int i = 0; i < 256; ++i) {
        const auto& e = t.entries[std::size_t(i)];
        EXPECT_EQ(e.first.value, 0);
        EXPECT_EQ(e.first.extra, 0);
        EXPECT_EQ(e.second.value, 0);
        EXPECT_EQ(e.second.extra, 0);
        EXPECT_EQ(e.matrix, yq::Mat4f::Identity()) << "entry " << i;
        // Entry 1 starts with the flags SetMatrix leaves on an entry that had none, although its
        // matrix is the identity like that of its neighbours.
        EXPECT_EQ(e.flags, i == 1 ? 0xBu : 0u) << "entry " << i;
    }
}

TEST(ChOGLTextureTable, SetMatrixCopiesAndSetsFlags) {
    struct Case {
        std::uint32_t before, after;
    };
    const yq::Mat4f m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // SetMatrix sets bits 0, 1 and 3, clears bit 2 and keeps the rest. For 0xF4, clearing bit 2
    // gives 0xF0 and setting 0xB gives 0xFB.
    for (const Case c : {Case{0, 0xB}, Case{0x4, 0xB}, Case{0xF4, 0xFB}, Case{0xFFFFFFFF, 0xFFFFFFFB}}) {
        ChOGLTextureTable::Entry e;
        e.flags = c.before;
        e.SetMatrix(m);
        EXPECT_EQ(e.flags, c.after) << std::hex << c.before;
        EXPECT_EQ(std::memcmp(&e.matrix, &m, sizeof m), 0);
    }
}

TEST(ChOGLTextureTable, CreateHandsOutResetRecordsInSlotOrder) {
    const std::uint32_t before = RecordsInUse();
    ChOGLTextureTable t;
    for (int i = 0; i < 3; ++i) {
        // With an empty free list, new slots are taken at the end, so the returned index counts up
        // from 0.
        ASSERT_EQ(t.Create(), i);
        ChOGLTextureRec* r = t.Find(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->textureId, 0);
        EXPECT_EQ(r->glTexture, 0u);
        EXPECT_EQ(r->name.GetStr(), nullptr);
        EXPECT_EQ(r->bitmap.pixels, nullptr);
        EXPECT_EQ(r->data, nullptr);
    }
    EXPECT_EQ(t.GetUsedCount(), 3);
    EXPECT_EQ(RecordsInUse(), before + 3);
}

TEST(ChOGLTextureTable, FindIsBoundedByTheEndOfTheSlots) {
    ChOGLTextureTable t;
    ASSERT_EQ(t.Create(), 0);
    ASSERT_EQ(t.Create(), 1);
    EXPECT_NE(t.Find(1), nullptr);
    EXPECT_EQ(t.Find(2), nullptr);   // inside the mask, beyond the end
    EXPECT_EQ(t.Find(511), nullptr); // last slot of the grown array
    EXPECT_EQ(t.Find(100000), nullptr);
    EXPECT_EQ(t.Find(-1), nullptr);
}

TEST(ChOGLTextureTable, ReleaseAllReturnsRecordsAndPushesSlotsOnTheFreeList) {
    const std::uint32_t before = RecordsInUse();
    ChOGLTextureTable t;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(t.Create(), i);
    Fill(*t.Find(0), "zero");
    Fill(*t.Find(2), "two");
    EXPECT_EQ(RecordsInUse(), before + 4);

    t.ReleaseAll();
    EXPECT_EQ(t.GetUsedCount(), 0);
    EXPECT_EQ(RecordsInUse(), before);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.Find(i), nullptr);
    // Released lowest first, so the highest slot is at the head of the free list.
    EXPECT_EQ(t.GetFreeHead(), 3);
    // The slots were pushed as 0, 1, 2, 3 and come back last in, first out. Slot 2 is taken again
    // on purpose: its earlier record was filled, so a name left over would show here.
    EXPECT_EQ(t.Create(), 3);
    EXPECT_EQ(t.Create(), 2);
    ASSERT_NE(t.Find(2), nullptr);
    EXPECT_EQ(t.Find(2)->name.GetStr(), nullptr); // a reused record comes back reset

    t.ReleaseAll();
    // Slots 3 and 2 were in use again before the first of these calls. Giving their records back
    // twice would push the pool's count below the starting value.
    t.ReleaseAll(); // nothing left: no change
    EXPECT_EQ(t.GetUsedCount(), 0);
    EXPECT_EQ(RecordsInUse(), before);
}

TEST(ChOGLTextureTable, ReleaseAllAlsoEmptiesTheHashChains) {
    const std::uint32_t nodesBefore = NodesInUse();
    ChOGLTextureTable t;
    ASSERT_EQ(t.Create(), 0);
    // Two records hashed into one bucket, as the id lookup chains them.
    for (int i = 0; i < 2; ++i) {
        // The nodes must come from the pool that NodesInUse reads, because ReleaseAll hands them
        // back there. Both point at record 0, which its slot holds as well, and hashedCount is
        // raised by hand since the test links the chain itself.
        Node* n = TCont::Alloc<Node>();
        ASSERT_NE(n, nullptr);
        n->value = t.Find(0);
        n->next = t.buckets[5];
        t.buckets[5] = n;
        ++t.hashedCount;
    }
    EXPECT_EQ(NodesInUse(), nodesBefore + 2);
    t.ReleaseAll();
    EXPECT_EQ(t.buckets[5], nullptr);
    EXPECT_EQ(t.hashedCount, 0);
    EXPECT_EQ(NodesInUse(), nodesBefore);
}

TEST(ChOGLTextureTable, GrowsByWholeSteps) {
    const std::uint32_t before = RecordsInUse();
    ChOGLTextureTable t;
    // One more than the first step of 512 slots: creating record 512 forces a second step, to
    // 1024. The mask then has 32 words, one for every 32 slots.
    for (int i = 0; i < 513; ++i) ASSERT_EQ(t.Create(), i);
    EXPECT_EQ(t.slots.Capacity(), 1024u);
    EXPECT_EQ(t.slots.MaskWordCount(), 32u);
    EXPECT_NE(t.Find(512), nullptr);
    t.ReleaseAll();
    EXPECT_EQ(RecordsInUse(), before);
}

TEST(ChOGLTextureTable, DestructionAndResetReleaseRecordsInUse) {
    const std::uint32_t before = RecordsInUse();
    {
        // The inner scope makes the destructor run before the count is read again.
        ChOGLTextureTable t;
        ASSERT_EQ(t.Create(), 0);
        Fill(*t.Find(0), "kept until the end");
        ASSERT_EQ(t.Create(), 1);
        EXPECT_EQ(RecordsInUse(), before + 2);
    }
    EXPECT_EQ(RecordsInUse(), before);

    ChOGLTextureTable t;
    ASSERT_EQ(t.Create(), 0);
    // ResetSlots has to leave a table that can be used at once: the record is back in the pool,
    // and the next one goes into slot 0.
    t.ResetSlots();
    EXPECT_EQ(RecordsInUse(), before);
    EXPECT_EQ(t.GetUsedCount(), 0);
    EXPECT_EQ(t.headerWord, -1);
    EXPECT_EQ(t.Create(), 0);
}

TEST(ChOGLTextureRec, ReleaseGivesBackEverythingItHolds) {
    // This record stands on its own, outside the pool and any table, so Release is tested for the
    // contents alone.
    ChOGLTextureRec r;
    Fill(r, "texture");
    ASSERT_STREQ(r.name.GetStr(), "texture");
    r.Release();
    EXPECT_EQ(r.glTexture, 0u);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.dataSize, 0u);
    EXPECT_EQ(r.bitmap.pixels, nullptr);
    EXPECT_FALSE(r.bitmap.OwnsPixels());
    EXPECT_EQ(r.name.GetStr(), nullptr);
    // An index below 1 means that the name refers to no string; the test accepts zero as well as a
    // negative value.
    EXPECT_LT(r.name.index, 1);
    EXPECT_EQ(r.name2.GetStr(), nullptr);
    // The identity of the record stays; only what it owned is gone.
    EXPECT_EQ(r.textureId, 77);
}

TEST(ChOGLTextureTable, TheGlobalTableIsOneObject) {
    ChOGLTextureTable* t = GetLegacyTextureTable();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, GetLegacyTextureTable());
    EXPECT_EQ(t->entries[1].flags, 0xBu);
    EXPECT_EQ(t->entryCount, 256);
}

} // namespace
