/*
 * Exercises small record types: texture slot lookup, timeline references, mesh arrays, the world
 * registry, and the tags, lists and line reader of the ASE import. Most tests build a record, call
 * one operation and check both what changed and what had to stay. The timeline tests share
 * process-wide state, namely the coder manager, the warning limiter and the log colour, so their
 * fixture creates a coder and resets the limiter before each test and removes the coder
 * afterwards.
 */
#include "kqRendScene/RAtomTimelineRef.h"

#include "kqImport3D/AseTags.h"
#include "kqImport3D/AseList.h"
#include "kq_t/LegacyMaterial.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kq_t/TCont.h"

#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using legacy_test::LegacyLogCapture;

// Fills the slots from 0 upwards in list order; the list must not be longer than the slot array.
LegacyMaterial MaterialWith(std::initializer_list<std::pair<int, int>> slots) {
    LegacyMaterial m;
    int i = 0;
    for (auto [kind, tex] : slots) m.textureSlots[i++] = {kind, tex};
    return m;
}

TEST(LegacyMaterial, GetSlotTexture) {
    LegacyMaterial m = MaterialWith({{2, 7}, {1, 9}, {0, 55}});
    EXPECT_EQ(m.GetSlotTexture(0), 7);
    EXPECT_EQ(m.GetSlotTexture(1), 9);
    EXPECT_EQ(m.GetSlotTexture(2), -1); // kind 0 even with a texture set
    EXPECT_EQ(m.GetSlotTexture(-1), -1);
    EXPECT_EQ(m.GetSlotTexture(16), -1);
    m.textureSlots[15] = {3, 99};
    EXPECT_EQ(m.GetSlotTexture(15), 99);
}

// n counts matches of the kind from 0, and the search ends at the first slot of kind 0. Slot 3 is
// such a slot, so kind 3 in slot 4 and the third kind 2 in slot 5 give -1. The match is tested
// before the stop, which is why (0, 0) still returns slot 3's texture, 0.
TEST(LegacyMaterial, FindTexture) {
    LegacyMaterial m = MaterialWith({{2, 7}, {1, 9}, {2, 11}, {0, 0}, {3, 5}, {2, 13}});
    struct Case {
        int kind, n, expected;
    } cases[] = {{2, 0, 7}, {2, 1, 11}, {2, 2, -1}, {1, 0, 9}, {3, 0, -1}, {0, 0, 0}, {0, 1, -1}};
    for (const Case& c : cases) EXPECT_EQ(m.FindTexture(c.kind, c.n), c.expected) << c.kind << "," << c.n;

    LegacyMaterial full;
    for (int i = 0; i < 16; ++i) full.textureSlots[i] = {4, 100 + i};
    EXPECT_EQ(full.FindTexture(4, 15), 115);
    EXPECT_EQ(full.FindTexture(4, 16), -1);
}

class TimelineRefTest : public ::testing::Test {
protected:
    void SetUp() override {
        index = CoderMan::Get().CreateCoder();
        ASSERT_GE(index, 0);
        coder = CoderMan::Get().GetCoder(index);
        // The warning count outlives a test, so without the reset the first warning of a later
        // test could be swallowed.
        RAtomTimelineRef::ResetWarningLimiter();
    }
    void TearDown() override { CoderMan::Get().RemoveCoder(index); }
    _PrecompiledRAtomManag* coder = nullptr;
    std::int32_t index = -1;
};

TEST_F(TimelineRefTest, BindsTheManagerOfTheIndex) {
    LegacyLogCapture cap;
    int payload = 0;
    RAtomTimelineRef ref(index, &payload, 1234);
    EXPECT_EQ(ref.manager, coder);
    EXPECT_EQ(ref.data, &payload);
    EXPECT_EQ(ref.timestamp, 1234);
    // An index without a coder leaves manager null; GetTimeline then returns -1 without logging,
    // even when asked to create.
    RAtomTimelineRef none(index + 1000, nullptr, 5);
    EXPECT_EQ(none.manager, nullptr);
    const std::int32_t pos[3] = {1, 2, 3};
    EXPECT_EQ(none.GetTimeline(pos, 0, true), -1);
    EXPECT_EQ(cap.Text(), "");
}

// Indices follow the order of creation, and the key is position plus level. Asking again with
// creation allowed returns the existing index, as the last lookup of a shows.
TEST_F(TimelineRefTest, TimelinesAreFoundOrCreated) {
    RAtomTimelineRef ref(index, nullptr, 0);
    const std::int32_t a[3] = {1, 2, 3}, b[3] = {-4, 5, 6};
    EXPECT_EQ(ref.GetTimeline(a, 2, false), -1);
    EXPECT_EQ(ref.GetTimeline(a, 2, true), 0);
    EXPECT_EQ(ref.GetTimeline(a, 2, false), 0);
    EXPECT_EQ(ref.GetTimeline(a, 3, true), 1); // another level: another timeline
    EXPECT_EQ(ref.GetTimeline(b, 2, true), 2);
    EXPECT_EQ(ref.GetTimeline(a, 2, true), 0);
    EXPECT_GE(coder->GetTimeline(0)->stateCapacity, 1u);
}

TEST_F(TimelineRefTest, FailedTimelineCreationIsUndone) {
    LegacyLogCapture cap;
    const std::int32_t a[3] = {7, 7, 7};
    const _PrecompiledRAtomManag::_RAtomPos p(7, 7, 7, 1);
    // failAfter counts down to one failing allocation and then lets later ones through, as the
    // next successful GetOrAlloc shows. The half-made timeline must leave both the index map and
    // the used count, or a lookup would find one without room for states.
    coder->timelineMan.failAfter = 2; // the timeline is made, its room for states fails
    EXPECT_EQ(coder->timelineMan.GetOrAlloc(p, 1, 4), -1);
    EXPECT_EQ(coder->timelineMan.indexMap.Find(a, 1), -1);
    EXPECT_EQ(coder->timelineMan.usedCount, 0);
    EXPECT_EQ(cap.TextInColour(12),
              "_PrecompiledRAtomManag::_RAtomTimelineMan::GetOrAlloc: Failed to create RAtom timeline.\n");
    EXPECT_EQ(LegacyLog().GetColor(), 7);
    // An existing timeline stays when only the room for more entries fails.
    EXPECT_EQ(coder->timelineMan.GetOrAlloc(p, 1, 0), 0);
    // The timeline exists now, so the first allocation is already the one for room.
    coder->timelineMan.failAfter = 1;
    EXPECT_EQ(coder->timelineMan.GetOrAlloc(p, 1, 4), -1);
    EXPECT_EQ(coder->timelineMan.indexMap.Find(a, 1), 0);
}

TEST_F(TimelineRefTest, OversizedTimestampsWarnFirstThenEveryHundredth) {
    LegacyLogCapture cap;
    RAtomTimelineRef first(index, nullptr, std::int64_t(1) << 32);
    EXPECT_EQ(first.timestamp, 0);
    EXPECT_EQ(cap.TextInColour(14), "Warning: Timestamp seems to be too large to be used with current YQVV stream "
                                    "version (4,294,967,296 converts to 0).\n");
    EXPECT_EQ(LegacyLog().GetColor(), 7);
    cap.Clear();
    // The first warning was number 1 and these 99 are numbers 2 to 100, all silent; the next one,
    // number 101, is printed.
    for (int i = 2; i <= 100; ++i) RAtomTimelineRef quiet(index, nullptr, (std::int64_t(1) << 33) + i);
    EXPECT_EQ(cap.Text(), "");
    RAtomTimelineRef again(index, nullptr, (std::int64_t(1) << 32) + 5);
    EXPECT_EQ(again.timestamp, 5);
    EXPECT_NE(cap.Text().find("(4,294,967,301 converts to 5)"), std::string::npos);
}

TEST_F(TimelineRefTest, TimestampsThatFitNeverWarn) {
    LegacyLogCapture cap;
    for (std::int64_t t : {std::int64_t(0), std::int64_t(-1), std::int64_t(INT32_MIN), std::int64_t(INT32_MAX)}) {
        RAtomTimelineRef ref(index, nullptr, t);
        EXPECT_EQ(ref.timestamp, t);
    }
    EXPECT_EQ(cap.Text(), "");
    // One below the range keeps its low 32 bits, 0x7FFFFFFF, and so wraps to the largest positive
    // value.
    RAtomTimelineRef negative(index, nullptr, std::int64_t(INT32_MIN) - 1);
    EXPECT_EQ(negative.timestamp, INT32_MAX);
    EXPECT_NE(cap.Text().find("(-2,147,483,649 converts to 2,147,483,647)"), std::string::npos);
}

TEST(LegacyMesh, ArrayReleases) {
    _ZdMesh_ mesh;
    // The two arrays order their fields differently: extra comes third in first but leads in
    // second. Releasing either keeps extra.
    mesh.first = {3, 8, 77, std::malloc(64)};
    mesh.second = {55, 2, 4, std::malloc(32)};
    mesh.parts = {1, 2, 3};
    mesh.ReleaseFirstArray();
    EXPECT_EQ(mesh.first.data, nullptr);
    EXPECT_EQ(mesh.first.count, 0);
    EXPECT_EQ(mesh.first.capacity, 0);
    EXPECT_EQ(mesh.first.extra, 77u);
    EXPECT_EQ(mesh.second.count, 2); // untouched by the first release
    _ZdMesh_::ReleaseSecondArray(mesh.second);
    EXPECT_EQ(mesh.second.data, nullptr);
    EXPECT_EQ(mesh.second.count, 0);
    EXPECT_EQ(mesh.second.extra, 55u);
    // count is still 0 here, so Release has to go by the data pointer, not by the count.
    mesh.first.data = std::malloc(8);
    mesh.Release();
    EXPECT_EQ(mesh.first.data, nullptr);
    EXPECT_TRUE(mesh.parts.empty());
}

// Construct resets the slots either way, but clears the entries only when passed true, and then
// just the 32 bytes of head. The 0xAB fill makes untouched bytes visible.
TEST(LegacyWorldRegistry, ConstructEmptiesAndClears) {
    LegacyWorldRegistry r(false);
    for (auto& e : r.entries) std::memset(&e, 0xAB, sizeof e);
    ASSERT_GE(r.slots.Add(), 0);
    r.Construct(false);
    EXPECT_EQ(r.slots.Capacity(), 0u);
    EXPECT_EQ(r.slots.FreeHead(), 0);
    EXPECT_EQ(r.entries[5].head[0], 0xAB);
    r.Construct(true);
    for (const auto& e : r.entries) {
        for (auto b : e.head) EXPECT_EQ(b, 0);
        EXPECT_EQ(e.values[0], std::int32_t(0xABABABAB)); // only the first 32 bytes
    }
    EXPECT_EQ(GetLegacySceneWorld()->registry.entries[31].head[31], 0);
    EXPECT_NE(GetLegacySceneWorld(), nullptr);
}

TEST(AseSupport, TagsReturnToTheirPoolAndTheListEmpties) {
    _KqImportAseTag* a = TCont::Alloc<_KqImportAseTag>();
    _KqImportAseTag* b = TCont::Alloc<_KqImportAseTag>();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->reader = nullptr;
    a->nested = nullptr;
    b->reader = nullptr;
    b->nested = nullptr;
    a->text.Set("*MESH_NUMCVERTEX");
    b->text.Set("*MATERIAL");
    TCont* pool = GetTypeRecord<_KqImportAseTag>();
    // Taken after both allocations, so the release must raise it by exactly 2; the null entry in
    // the list is skipped.
    const std::uint32_t freeBefore = pool->GetFreeCount();

    AseBlockTable list;
    ASSERT_TRUE(list.Add(a));
    ASSERT_TRUE(list.Add(nullptr));
    ASSERT_TRUE(list.Add(b));
    list.Release();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(pool->GetFreeCount(), freeBefore + 2);
    list.Release();               // an empty list: nothing to do
}

// Capacity counts records, not bytes, and grows with the first append. A new record starts out
// zeroed, and Clear gives the capacity back as well.
TEST(AseSupport, ListRecordsGrowByTheKindsStep) {
    AseList v;
    v.kind = 9; // three integers, 8,192 records per growth
    ASSERT_TRUE(v.AppendRecord());
    EXPECT_EQ(v.capacity, 8192u);
    EXPECT_EQ(v.count, 1u);
    v.Record(0)[2] = 7;
    ASSERT_TRUE(v.AppendRecord());
    EXPECT_EQ(v.Int(0, 2), 7);
    EXPECT_EQ(v.Int(1, 2), 0);
    v.Clear();
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.capacity, 0u);
    v.kind = 13; // no records
    EXPECT_FALSE(v.AppendRecord());
}

// The reader consumes the rest of the line including its newline, so the next read starts at
// *NEXT. At the end of the file it still returns a record, not null.
TEST(AseSupport, SkipLineReader) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("*MESH_NUMCVERTEX 12\n*NEXT 1\n", f);
    std::rewind(f);
    auto v = ReadAseSkipLine(f);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, 13);
    EXPECT_EQ(v->status, 2);
    EXPECT_EQ(v->count, 0u);
    char rest[64] = {};
    ASSERT_NE(std::fgets(rest, sizeof rest, f), nullptr);
    EXPECT_STREQ(rest, "*NEXT 1\n");

    ASSERT_EQ(std::fgetc(f), EOF); // at the end
    auto atEnd = ReadAseSkipLine(f);
    ASSERT_NE(atEnd, nullptr);
    EXPECT_EQ(atEnd->kind, 13);
    EXPECT_EQ(atEnd->status, 2);
    std::fclose(f);
}

} // namespace
