#include "kq_t/KqUserIoResponse.h"
#include "kq_t/TCont.h"
#include "kq_t/TStr2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

using EntityChain = _KqUserIoResponse::EntityChain;

// Texts of 2, 20 and 40 characters take buffers of 8, 24 and 48 bytes (a request of
// n + 1 bytes rounds up to the next 2^k or 3 x 2^(k-2), at least 8): one from each of
// three string pools.
const std::string kTexts[3] = {"go", std::string(20, 'b'), std::string(40, 'c')};

struct PoolCounts {
    std::uint32_t records, nodes, buf8, buf24, buf48;
};

PoolCounts UsedNow() {
    return {GetTypeRecord<_KqUserIoResponse>()->GetUsedCount(), GetTypeRecord<EntityChain>()->GetUsedCount(),
            GetTypeRecord<_TStr2Elm::_Buf<8>>()->GetUsedCount(), GetTypeRecord<_TStr2Elm::_Buf<24>>()->GetUsedCount(),
            GetTypeRecord<_TStr2Elm::_Buf<48>>()->GetUsedCount()};
}

// A registered response with the three texts and chains of the given lengths.
_KqUserIoResponse* AddFilled(int first, int second) {
    _KqUserIoResponse* r = KqAddUserIoResponse();
    if (!r) return nullptr;
    for (int i = 0; i < 3; ++i)
        if (r->texts[i].Set(kTexts[i].c_str()) != 0) return nullptr;
    for (int n = 0; n < first; ++n)
        if (!KqUserIoResponsePushEntity(*r, 0, 100 + n)) return nullptr;
    for (int n = 0; n < second; ++n)
        if (!KqUserIoResponsePushEntity(*r, 1, 200 + n)) return nullptr;
    return r;
}

void MakePools() {
    (void)GetTypeRecord<_KqUserIoResponse>();
    (void)GetTypeRecord<EntityChain>();
    (void)GetTypeRecord<_TStr2Elm::_Buf<8>>();
    (void)GetTypeRecord<_TStr2Elm::_Buf<24>>();
    (void)GetTypeRecord<_TStr2Elm::_Buf<48>>();
}

TEST(KqUserIoResponse, ChainsTakeNodesInFrontFromTheirPool) {
    MakePools();
    const PoolCounts before = UsedNow();
    _KqUserIoResponse* r = KqAddUserIoResponse();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(KqUserIoResponseRegistry().Find(r->id), r);
    EXPECT_EQ(r->entityLists[0], nullptr);
    EXPECT_EQ(r->entityLists[1], nullptr);
    for (const TStr2& t : r->texts) EXPECT_EQ(t.GetStr(), nullptr);
    ASSERT_TRUE(KqUserIoResponsePushEntity(*r, 0, 7));
    ASSERT_TRUE(KqUserIoResponsePushEntity(*r, 0, 8));
    EXPECT_FALSE(KqUserIoResponsePushEntity(*r, 2, 9)); // there are two lists
    EXPECT_FALSE(KqUserIoResponsePushEntity(*r, -1, 9));
    ASSERT_NE(r->entityLists[0], nullptr);
    EXPECT_EQ(r->entityLists[0]->value.entityId, 8); // pushed last, first in the chain
    ASSERT_NE(r->entityLists[0]->next, nullptr);
    EXPECT_EQ(r->entityLists[0]->next->value.entityId, 7);
    EXPECT_EQ(r->entityLists[0]->next->next, nullptr);
    EXPECT_EQ(UsedNow().nodes, before.nodes + 2);
    KqRemoveUserIoResponse(r->id);
    EXPECT_EQ(UsedNow().nodes, before.nodes);
    EXPECT_EQ(UsedNow().records, before.records);
}

TEST(KqUserIoResponse, ReleaseAllFreesTheThreeTextsAndBothChainsOfEachResponse) {
    MakePools();
    PooledSlotTable<_KqUserIoResponse>& reg = KqUserIoResponseRegistry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex); // recursive: Add locks again
    reg.ReleaseAll();
    const PoolCounts before = UsedNow();

    _KqUserIoResponse* a = AddFilled(3, 2);
    _KqUserIoResponse* b = AddFilled(1, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    const PoolCounts filled = UsedNow();
    EXPECT_EQ(filled.records, before.records + 2);
    EXPECT_EQ(filled.nodes, before.nodes + 6);
    EXPECT_EQ(filled.buf8, before.buf8 + 2);
    EXPECT_EQ(filled.buf24, before.buf24 + 2);
    EXPECT_EQ(filled.buf48, before.buf48 + 2);

    reg.ReleaseAll();
    const PoolCounts after = UsedNow();
    EXPECT_EQ(after.records, before.records);
    EXPECT_EQ(after.nodes, before.nodes);
    EXPECT_EQ(after.buf8, before.buf8);
    EXPECT_EQ(after.buf24, before.buf24);
    EXPECT_EQ(after.buf48, before.buf48);
    EXPECT_EQ(reg.Capacity(), 0u);
    EXPECT_EQ(reg.UsedCount(), 0);
    EXPECT_EQ(reg.Find(0), nullptr);
    EXPECT_EQ(reg.Find(1), nullptr);
    // The records are back in their pool (its blocks stay): past the pool's link in
    // their first bytes they show what the release left: texts without entry, heads null.
    for (_KqUserIoResponse* r : {a, b}) {
        for (const TStr2& t : r->texts) {
            EXPECT_LT(t.index, 1);
            EXPECT_EQ(t.GetStr(), nullptr);
        }
        EXPECT_EQ(r->entityLists[0], nullptr);
        EXPECT_EQ(r->entityLists[1], nullptr);
    }
}

TEST(KqUserIoResponse, RemoveReleasesOnlyThatResponse) {
    MakePools();
    PooledSlotTable<_KqUserIoResponse>& reg = KqUserIoResponseRegistry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    reg.ReleaseAll();
    const PoolCounts before = UsedNow();
    _KqUserIoResponse* a = AddFilled(2, 2);
    _KqUserIoResponse* b = AddFilled(1, 3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::int32_t ida = a->id;
    KqRemoveUserIoResponse(ida);
    EXPECT_EQ(reg.Find(ida), nullptr);
    EXPECT_EQ(reg.Find(b->id), b);
    const PoolCounts mid = UsedNow();
    EXPECT_EQ(mid.records, before.records + 1);
    EXPECT_EQ(mid.nodes, before.nodes + 4);
    EXPECT_EQ(mid.buf8, before.buf8 + 1);
    EXPECT_EQ(mid.buf24, before.buf24 + 1);
    EXPECT_EQ(mid.buf48, before.buf48 + 1);
    EXPECT_STREQ(b->texts[2].GetStr(), kTexts[2].c_str());
    KqRemoveUserIoResponse(ida); // no longer registered: nothing
    EXPECT_EQ(UsedNow().records, before.records + 1);
    // The freed slot and the freed record are the ones handed out next.
    _KqUserIoResponse* c = KqAddUserIoResponse();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->id, ida);
    reg.ReleaseAll();
    EXPECT_EQ(UsedNow().records, before.records);
    EXPECT_EQ(UsedNow().nodes, before.nodes);
}

// Runs after the registry's exit handler (registered before the registry is made):
// every record, node and text buffer must be back in its pool.
void CheckPoolsAtExit() {
    const PoolCounts c = UsedNow();
    const bool empty = c.records == 0 && c.nodes == 0 && c.buf8 == 0 && c.buf24 == 0 && c.buf48 == 0;
    _exit(empty ? 42 : 43);
}

TEST(KqUserIoResponse, ExitHandlerReleasesWhatIsStillRegistered) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: the registry is not made yet
    EXPECT_EXIT(
        {
            MakePools();
            std::atexit(CheckPoolsAtExit);
            AddFilled(3, 2);
            AddFilled(0, 4);
            const PoolCounts c = UsedNow();
            if (c.records != 2 || c.nodes != 9 || c.buf8 != 2) _exit(44);
            std::exit(0);
        },
        ::testing::ExitedWithCode(42), "");
}

} // namespace
