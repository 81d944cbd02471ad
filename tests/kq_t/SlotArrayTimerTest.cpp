#include "kq_t/KqTimer.h"
#include "kq_t/SlotArray.h"
#include "kq_t/TCont.h"
#include "kq_t/TStr2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// A pooled element type with a pooled string, for the release walk.
struct SlotNamedElm {
    TStr2 name;
    std::int32_t value = 0;
};
static int gSlotNamedReleases = 0;
void ReleasePooledMembers(SlotNamedElm& e) {
    ++gSlotNamedReleases;
    e.name.Free();
}

namespace {

struct InPlaceRecord {
    std::int32_t a;
    std::int32_t b;
};

TEST(SlotArray, FirstAddsGrowOneStep) {
    SlotArray<int*> t;
    EXPECT_EQ(t.Capacity(), 0u);
    EXPECT_EQ(t.Add(), 0);
    EXPECT_EQ(t.Capacity(), 512u);
    EXPECT_EQ(t.MaskWordCount(), 16u);
    EXPECT_EQ(t.Add(), 1);
    EXPECT_EQ(t.UsedCount(), 2);
    EXPECT_EQ(t.End(), 2);
}

TEST(SlotArray, StepsBelowThirtyTwoSlotsGrowByThemselves) {
    const struct {
        std::uint32_t step;
        std::uint32_t capacityAfter17;
        std::uint32_t maskWords;
    } cases[] = {{16, 32, 1}, {5, 20, 1}, {0, 17, 1}, {100, 96, 3}, {1024, 1024, 32}};
    for (const auto& c : cases) {
        SlotArray<int*> t(c.step);
        for (int i = 0; i < 17; ++i) ASSERT_EQ(t.Add(), i) << c.step;
        EXPECT_EQ(t.Capacity(), c.capacityAfter17) << c.step;
        EXPECT_EQ(t.MaskWordCount(), c.maskWords) << c.step;
        t.Remove(16);
        EXPECT_FALSE(t.IsUsed(16));
        EXPECT_TRUE(t.IsUsed(15));
    }
}

TEST(SlotArray, RemovedSlotIsReusedFirst) {
    SlotArray<int*> t;
    for (int i = 0; i < 5; ++i) t.Add();
    t.Remove(3);
    EXPECT_EQ(t.Add(), 3);
    t.Remove(1);
    t.Remove(2);
    EXPECT_EQ(t.Add(), 2); // the most recently freed
    EXPECT_EQ(t.Add(), 1);
    EXPECT_EQ(t.Add(), 5);
}

TEST(SlotArray, EndShrinksByOneOnlyFromTheTop) {
    {
        SlotArray<int*> t;
        for (int i = 0; i < 5; ++i) t.Add();
        t.Remove(4);
        EXPECT_EQ(t.End(), 4);
        t.Remove(3);
        EXPECT_EQ(t.End(), 3);
    }
    {
        SlotArray<int*> t;
        for (int i = 0; i < 5; ++i) t.Add();
        t.Remove(3);
        t.Remove(4);
        EXPECT_EQ(t.End(), 4); // free slots below are not passed over
        t.Remove(4);           // already free: nothing
        EXPECT_EQ(t.UsedCount(), 3);
    }
}

TEST(SlotArray, FindRejectsBadIndices) {
    SlotArray<int*> t;
    int x = 5;
    const int i = t.Add();
    t[i] = &x;
    EXPECT_EQ(t.Find(i), &x);
    EXPECT_EQ(t.Find(-1), nullptr);
    EXPECT_EQ(t.Find(512), nullptr); // beyond the mask
    EXPECT_EQ(t.Find(100000), nullptr);
    EXPECT_EQ(t.Find(7), nullptr); // free slot
    t.Remove(i);
    EXPECT_EQ(t.Find(i), nullptr);
    t.Remove(-4); // outside the table: nothing
    t.Remove(99999);
}

TEST(SlotArray, GrowthKeepsIndicesAndRecords) {
    SlotArray<InPlaceRecord> t(1024);
    for (int i = 0; i < 1500; ++i) {
        const int idx = t.Add();
        ASSERT_EQ(idx, i);
        t[idx] = {i, -i};
    }
    EXPECT_EQ(t.Capacity(), 2048u);
    EXPECT_EQ(t.MaskWordCount(), 64u);
    for (int i = 0; i < 1500; ++i) {
        const InPlaceRecord* r = t.Find(i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->a, i);
        EXPECT_EQ(r->b, -i);
    }
    EXPECT_EQ(t.Find(1500), nullptr);
}

TEST(SlotArray, AddWithoutClearLeavesTheSlot) {
    SlotArray<InPlaceRecord> t;
    const int i = t.Add();
    t[i] = {7, 8};
    t.Remove(i);
    EXPECT_EQ(t.Add(false), i);
    EXPECT_EQ(t[i].b, 8); // only the first 32 bits carried the free link
    t.Remove(i);
    EXPECT_EQ(t.Add(true), i);
    EXPECT_EQ(t[i].a, 0);
    EXPECT_EQ(t[i].b, 0);
}

// A heap that refuses chosen allocations: bit k of `refuse` refuses the k-th
// allocation counted from the last Plan (a growth asks for its slots, then its mask).
struct RefusingHeap {
    static inline std::uint32_t refuse = 0;
    static inline int calls = 0;
    static void Plan(std::uint32_t refuseMask) {
        refuse = refuseMask;
        calls = 0;
    }
    template <class U>
    static U* NewZeroed(std::size_t n) {
        const int k = calls++;
        if (k < 32 && (refuse >> k) & 1u) return nullptr;
        return SlotArrayHeap::NewZeroed<U>(n);
    }
};
constexpr std::uint32_t kRefuseSlots = 1u << 0;
constexpr std::uint32_t kRefuseMask = 1u << 1;

TEST(SlotArray, FailedMaskGrowthAfterClearLeavesNoSlotFree) {
    int x = 1;
    SlotArray<int*, RefusingHeap> t;
    for (int i = 0; i < 3; ++i) t.Add();
    t.Clear();
    EXPECT_EQ(t.FreeHead(), 0);

    // The slots grow, the mask does not: no slot may be handed out.
    RefusingHeap::Plan(kRefuseMask);
    EXPECT_EQ(t.Add(), -1);
    EXPECT_EQ(t.Capacity(), 512u);
    EXPECT_EQ(t.MaskWordCount(), 0u);
    EXPECT_EQ(t.FreeHead(), -1);
    EXPECT_EQ(t.UsedCount(), 0);
    EXPECT_EQ(t.End(), 0);
    EXPECT_EQ(t.Find(0), nullptr);

    // The next Add grows again (and fails again the same way).
    RefusingHeap::Plan(kRefuseMask);
    EXPECT_EQ(t.Add(), -1);
    EXPECT_EQ(RefusingHeap::calls, 2);
    EXPECT_EQ(t.Capacity(), 1024u);
    EXPECT_EQ(t.UsedCount(), 0);

    // A growth that gets its memory starts at index end = 0: one more step of slots and
    // a mask over all 1536 of them (48 words, a multiple of 16).
    RefusingHeap::Plan(0);
    const int first = t.Add();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(t.Capacity(), 1536u);
    EXPECT_EQ(t.MaskWordCount(), 48u);
    t[first] = &x;
    EXPECT_EQ(t.Find(0), &x);
    EXPECT_EQ(t.Add(), 1);
    EXPECT_EQ(t.UsedCount(), 2);
    EXPECT_EQ(t.End(), 2);
    EXPECT_EQ(t.Find(1535), nullptr);
}

TEST(SlotArray, FailedGrowthKeepsEveryElement) {
    const struct {
        std::uint32_t refuse;
        std::uint32_t capacityAfterFailure;
        std::uint32_t capacityAfterRetry;
    } cases[] = {
        // No slots: nothing changes, the retry grows by one step.
        {kRefuseSlots, 512, 1024},
        // Slots grown, no mask: the retry grows by one more step.
        {kRefuseMask, 1024, 1536},
    };
    for (const auto& c : cases) {
        SlotArray<std::int32_t*, RefusingHeap> t;
        static std::int32_t values[512];
        RefusingHeap::Plan(0);
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(t.Add(), i);
            t[i] = &values[i];
        }
        RefusingHeap::Plan(c.refuse);
        EXPECT_EQ(t.Add(), -1) << c.refuse;
        EXPECT_EQ(t.Capacity(), c.capacityAfterFailure) << c.refuse;
        EXPECT_EQ(t.MaskWordCount(), 16u) << c.refuse;
        EXPECT_EQ(t.FreeHead(), -1) << c.refuse;
        EXPECT_EQ(t.UsedCount(), 512) << c.refuse;
        EXPECT_EQ(t.End(), 512) << c.refuse;
        for (int i = 0; i < 512; ++i) ASSERT_EQ(t.Find(i), &values[i]) << c.refuse << " " << i;
        EXPECT_EQ(t.Find(512), nullptr) << c.refuse;

        RefusingHeap::Plan(0);
        EXPECT_EQ(t.Add(), 512) << c.refuse;
        EXPECT_EQ(t.Capacity(), c.capacityAfterRetry) << c.refuse;
        EXPECT_EQ(t.MaskWordCount(), c.capacityAfterRetry / 32) << c.refuse;
        EXPECT_EQ(t.Add(), 513) << c.refuse;
        for (int i = 0; i < 512; ++i) ASSERT_EQ(t.Find(i), &values[i]) << c.refuse << " " << i;
    }
}

TEST(SlotArray, ReleaseAllReturnsElementsAndTheirStrings) {
    PooledSlotTable<SlotNamedElm> t;
    TCont* pool = nullptr;
    for (int i = 0; i < 6; ++i) {
        const int idx = t.Add();
        auto* e = TCont::Alloc<SlotNamedElm>();
        ASSERT_NE(e, nullptr);
        e->name.index = -1;
        e->name.text = nullptr;
        e->name.Set(("elm" + std::to_string(i)).c_str());
        t[idx] = e;
    }
    pool = GetTypeRecord<SlotNamedElm>();
    for (int i : {1, 3, 4}) {
        SlotNamedElm* e = t.Find(i);
        e->name.Free();
        TCont::Free(e);
        t.Remove(i);
    }
    ASSERT_EQ(pool->GetUsedCount(), 3u); // slots 0, 2 and 5
    gSlotNamedReleases = 0;
    t.ReleaseAll();
    EXPECT_EQ(gSlotNamedReleases, 3);
    EXPECT_EQ(pool->GetUsedCount(), 0u);
    EXPECT_EQ(t.Capacity(), 0u);
    EXPECT_EQ(t.End(), 0);
    EXPECT_EQ(t.UsedCount(), 0);
    EXPECT_EQ(t.FreeHead(), 0);
    t.ReleaseAll(); // a second call does nothing
    EXPECT_EQ(gSlotNamedReleases, 3);
    EXPECT_EQ(t.Add(), 0); // grows again from index 0
}

TEST(KqTimer, FreshTimerReadsSmallElapsed) {
    _KqTimer t;
    EXPECT_EQ(t.flags, _KqTimer::kStarted);
    EXPECT_EQ(t.label.GetStr(), nullptr);
    t.Update();
    EXPECT_GE(t.elapsed, 0);
    EXPECT_TRUE(KqTimerNanosecondResolution());
    EXPECT_EQ(t.elapsedUs, t.elapsed / 1000);
}

TEST(KqTimer, PauseFreezesAndResumeSkipsThePausedInterval) {
    _KqTimer t;
    const std::uint64_t t0 = KqNowNs();
    t.Pause();
    t.Update();
    const std::int64_t frozen = t.elapsed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.Update();
    EXPECT_EQ(t.elapsed, frozen);
    t.Pause(); // a second pause keeps the first frozen value
    t.Update();
    EXPECT_EQ(t.elapsed, frozen);
    t.Resume();
    t.Update();
    EXPECT_GE(t.elapsed, frozen);
    const std::int64_t wall = std::int64_t(KqNowNs() - t0);
    EXPECT_LE(t.elapsed, wall - 5000000); // the 5 ms pause is not counted
}

TEST(KqTimer, ResumeOnRunningTimerChangesNothing) {
    _KqTimer t;
    const std::int64_t start = t.start, elapsed = t.elapsed;
    t.Resume();
    EXPECT_EQ(t.start, start);
    EXPECT_EQ(t.elapsed, elapsed);
}

TEST(KqTimer, ShiftAddsTimeAtOnce) {
    _KqTimer t;
    t.Update();
    const std::int64_t before = t.elapsed;
    const std::int64_t beforeUs = t.elapsedUs;
    t.Shift(1000000);
    EXPECT_EQ(t.elapsedUs, beforeUs + 1000000);
    t.Update();
    EXPECT_GE(t.elapsed, before + 1000000000);
    t.Shift(-1000000);
    t.Update();
    EXPECT_LT(t.elapsed, before + 1000000000);
}

TEST(KqTimer, CopyTimingMakesTimersReadAlike) {
    _KqTimer a;
    a.Shift(3000000);
    a.Update();
    _KqTimer b;
    b.label.Set("kept");
    b.CopyTiming(a);
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.elapsedUs, a.elapsedUs);
    EXPECT_STREQ(b.label.GetStr(), "kept");
    b.Update();
    a.Update();
    EXPECT_GE(b.elapsed, 3000000000);
    // Both read from the same start: the later reading is never behind.
    EXPECT_LE(b.elapsed, a.elapsed);
}

TEST(KqTimer, ClockReadsAgree) {
    const std::uint64_t ns = KqNowNs();
    const std::int64_t us = KqNowUs();
    const std::int32_t ms = KqNowMs();
    EXPECT_GE(us, std::int64_t(ns / 1000));
    EXPECT_GE(std::int64_t(ms), std::int64_t(ns / 1000000));
}

TEST(LockedObjectList, StartsEmptyLocksRecursivelyAndGivesItsElementsBackWhenItGoes) {
    TCont* pool = nullptr;
    gSlotNamedReleases = 0;
    {
        LockedObjectList<SlotNamedElm> list;
        EXPECT_EQ(list.Capacity(), 0u);
        EXPECT_EQ(list.End(), 0);
        EXPECT_EQ(list.UsedCount(), 0);
        EXPECT_EQ(list.MaskWordCount(), 0u);
        EXPECT_EQ(list.Find(0), nullptr);
        // The same thread may take the lock again while it holds it.
        std::lock_guard<std::recursive_mutex> outer(list.mutex);
        ASSERT_TRUE(list.mutex.try_lock());
        list.mutex.unlock();
        for (int i = 0; i < 5; ++i) {
            const int idx = list.Add();
            auto* e = TCont::Alloc<SlotNamedElm>();
            ASSERT_NE(e, nullptr);
            e->name.index = -1;
            e->name.text = nullptr;
            e->name.Set(("locked" + std::to_string(i)).c_str());
            list[idx] = e;
        }
        pool = GetTypeRecord<SlotNamedElm>();
        // One element leaves the list before it goes, with its own release.
        SlotNamedElm* gone = list.Find(2);
        gone->name.Free();
        TCont::Free(gone);
        list.Remove(2);
        ASSERT_EQ(pool->GetUsedCount(), 4u);
    }
    // The four live ones came back, each released once; the removed one not again.
    EXPECT_EQ(gSlotNamedReleases, 4);
    EXPECT_EQ(pool->GetUsedCount(), 0u);
}

TEST(KqTimer, RegistryHoldsPooledTimers) {
    PooledSlotTable<_KqTimer>& reg = KqTimerRegistry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    const int id = reg.Add();
    auto* t = TCont::Alloc<_KqTimer>();
    ASSERT_NE(t, nullptr);
    t->label.index = -1;
    t->label.Set("frame");
    reg[id] = t;
    EXPECT_EQ(reg.Find(id), t);
    reg.ReleaseAll();
    EXPECT_EQ(GetTypeRecord<_KqTimer>()->GetUsedCount(), 0u);
    EXPECT_EQ(reg.Find(id), nullptr);
}

} // namespace
