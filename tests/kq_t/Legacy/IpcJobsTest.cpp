/*
 * Tests the named mutexes and shared memory of KqIpc and the two users built on it, MutexSet and
 * the shared job table with its SharedMemBlock owner. Lower layers come first: names and handles,
 * then locking between threads, then slot selection and posting in a table held in local memory.
 * The last test maps one table in two processes, where a forked worker posts a job that the parent
 * reads back. Much of the checking concerns refusals: stale handles, wrong owners, and slot counts
 * larger than the view.
 */
#include "kq_t/KqIpc.h"
#include "kq_t/MutexSet.h"
#include "kq_t/SharedMemJobs.h"

#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The process id keeps parallel runs apart and the test name keeps tests apart; without them, two
// tests could open the same system-wide object. The leading slash is required by the name check.
std::string UniqueName(const char* what) {
    return "/yqtest_" + std::to_string(::getpid()) + "_" + what + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// ---- the process-shared layer ----

TEST(KqIpc, NamesAreValidated) {
    EXPECT_TRUE(KqIpc::IsValidName("/job_block.1-a"));
    // Rejected are an empty name, a missing leading slash, a slash alone, a further slash, a
    // space, and the names "." and "..".
    for (const char* bad : {"", "x", "/", "/a/b", "/../etc", "/a b", "/..", "/."})
        EXPECT_FALSE(KqIpc::IsValidName(bad)) << bad;
    EXPECT_FALSE(KqIpc::IsValidName(nullptr));
    EXPECT_EQ(KqIpc::CreateMutex("/a/b"), nullptr);
    EXPECT_EQ(KqIpc::CreateMapping("../x", 64), nullptr);
}

// Once closed, a handle is refused by each operation, including a second close, and a mutex handle
// is not accepted as a mapping.
TEST(KqIpc, UnknownAndClosedHandlesAreRefused) {
    KqIpcHandle h = KqIpc::CreateMutex(UniqueName("m").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(KqIpc::CloseHandle(h));
    EXPECT_FALSE(KqIpc::CloseHandle(h));
    EXPECT_EQ(KqIpc::Wait(h, 0), KqIpc::kWaitFailed);
    EXPECT_FALSE(KqIpc::ReleaseMutex(h));
    EXPECT_FALSE(KqIpc::CloseHandle(nullptr));
    EXPECT_EQ(KqIpc::MapView(h), nullptr);
    int local = 0;
    EXPECT_FALSE(KqIpc::UnmapView(&local));
}

// ---- MutexSet ----

TEST(MutexSet, IndicesOutsideTheSetAndEntriesWithoutHandle) {
    MutexSet set;
    ASSERT_EQ(set.AddNamed(UniqueName("a").c_str()), 0);
    set.entries[0].handle = nullptr; // an entry without a handle
    KqIpcHandle kept = KqIpc::CreateMutex(UniqueName("b").c_str());
    // The set holds one entry, so -1 lies below it, 1 lies past it, and 0 is the entry stripped of
    // its handle. All three must give the same failure results.
    for (std::int32_t i : {-1, 0, 1}) {
        EXPECT_EQ(set.Wait(i, 0), 0xFFFFFFFFu) << i;
        EXPECT_FALSE(MutexSet::WaitSucceeded(set.Wait(i, 0)));
        EXPECT_EQ(set.Release(i), -1) << i;
    }
    KqIpc::CloseHandle(kept);
}

TEST(MutexSet, TryLockExcludesOtherThreadsUntilReleased) {
    MutexSet set;
    ASSERT_EQ(set.AddNamed(UniqueName("x").c_str()), 0);
    ASSERT_EQ(set.AddNamed(UniqueName("y").c_str()), 1);
    // A timeout of 0 makes this a try-lock: it returns at once whether or not the mutex was
    // obtained.
    ASSERT_TRUE(MutexSet::WaitSucceeded(set.Wait(1, 0)));
    EXPECT_TRUE(MutexSet::WaitSucceeded(set.Wait(1, 0))); // recursive for the owner

    std::uint32_t other = 0;
    std::int32_t otherRelease = 0;
    // A mutex belongs to a thread, so exclusion can only be seen from a second one. The join comes
    // before the results are read, which also makes it fine to capture locals by reference.
    std::thread([&] {
        other = set.Wait(1, 0);
        otherRelease = set.Release(1); // not the owner
    }).join();
    // The result of a wait that ran out of time, as distinct from 0xFFFFFFFF for a wait that
    // failed.
    EXPECT_EQ(other, 0x102u);
    EXPECT_EQ(otherRelease, -1);

    // Two successful waits need two releases; after only one, the other thread would still be shut
    // out.
    EXPECT_EQ(set.Release(1), 0);
    EXPECT_EQ(set.Release(1), 0);
    EXPECT_EQ(set.Release(1), -1); // no longer owned

    std::thread([&] {
        other = set.Wait(1, 50);
        otherRelease = set.Release(1);
    }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(otherRelease, 0);
    // Entry 0 was never touched.
    EXPECT_TRUE(MutexSet::WaitSucceeded(set.Wait(0, 0)));
    EXPECT_EQ(set.Release(0), 0);
}

TEST(MutexSet, CleanupClosesAndReportsEvenWhenEmpty) {
    legacy_test::LegacyLogCapture cap;
    MutexSet set;
    set.AddNamed(UniqueName("c").c_str());
    set.AddNamed(UniqueName("d").c_str());
    // Taken beforehand because Cleanup sets entries to null, and the handle is needed to prove
    // that it was closed.
    KqIpcHandle first = set.entries[0].handle;
    set.reserved = 7;
    set.Cleanup();
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.entries, nullptr);
    EXPECT_EQ(set.reserved, 0);
    EXPECT_FALSE(KqIpc::CloseHandle(first)); // already closed by Cleanup
    const std::string text = cap.Text();
    EXPECT_NE(text.find("Cleaning up Mutexes..\n"), std::string::npos) << text;
    EXPECT_NE(text.find("done.\n"), std::string::npos) << text;
    EXPECT_LT(text.find("Cleaning up Mutexes.."), text.find("done."));

    // Drops the first messages so that the checks below see only what the second clean-up wrote.
    cap.Clear();
    set.Cleanup(); // a second clean-up of the empty set is harmless
    EXPECT_NE(cap.Text().find("Cleaning up Mutexes..\n"), std::string::npos);
    EXPECT_NE(cap.Text().find("done.\n"), std::string::npos);
    EXPECT_EQ(set.Wait(0, 0), 0xFFFFFFFFu);
}

// ---- job table ----

struct LocalTable {
    // A job table in ordinary memory, which lets the slot logic be tested without a mapping. The
    // words are 64 bits wide because the table holds 64-bit fields and needs their alignment.
    std::vector<std::uint64_t> mem; // 8-byte aligned view
    // The division rounds down and the extra word makes up for it: three slots need 24 + 216 = 240
    // bytes and get 248. A negative count is sized as zero slots. Slots start out taken, so a test
    // has to free the ones it wants found.
    explicit LocalTable(std::int32_t slots) : mem(SharedMemJobTable::ViewBytes(slots < 0 ? 0 : slots, 0) / 8 + 1, 0) {
        Table().slotCount = slots;
        for (std::int32_t i = 0; i < slots; ++i) Table().Slot(i).state = 2; // all taken
    }
    SharedMemJobTable& Table() { return *SharedMemJobTable::FromView(mem.data()); }
    // The size passed as the view size. It may exceed the table by up to one word, which is too
    // little to make room for another slot.
    std::size_t Bytes() const { return mem.size() * sizeof(std::uint64_t); }
    void SetSlot(std::int32_t i, std::int32_t state, std::int64_t key) {
        Table().Slot(i).state = state;
        Table().Slot(i).orderKey = key;
    }
};

// Other processes read this memory too, so the offsets are a fixed contract. Slots are 72 bytes
// apart, which puts slot 2 at 24 + 144.
TEST(SharedMemJobTable, ViewLayoutOffsets) {
    LocalTable t(3);
    auto* base = reinterpret_cast<std::uint8_t*>(t.mem.data());
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&t.Table().slotCount) - base, 8);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&t.Table().nextJobNumber) - base, 16);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&t.Table().Slot(0)) - base, 24);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&t.Table().Slot(2)) - base, 24 + 144);
}

// FindFreeSlot treats states 0, 5 and -1 as free and returns the free slot with the smallest order
// key that is not below the bound, or -1. In "each free state" the free keys are 9, 8 and 7, so
// index 3 wins.
TEST(SharedMemJobTable, FindFreeSlotCases) {
    struct SlotInit {
        std::int32_t state;
        std::int64_t key;
    };
    struct Case {
        const char* what;
        std::vector<SlotInit> slots;
        std::int64_t bound;
        std::int32_t expected;
    } cases[] = {
        {"no slots", {}, 0, -1},
        {"all taken", {{1, 0}, {2, 0}, {4, 0}, {3, 0}, {-7, 0}}, 0, -1},
        {"each free state", {{2, 0}, {5, 9}, {0, 8}, {-1, 7}}, 0, 3},
        {"key below bound passed over", {{0, -1}, {2, 0}}, 0, -1},
        {"key below bound, next free", {{0, -1}, {0, 4}}, 0, 1},
        {"equal keys: lower index", {{2, 1}, {0, 3}, {5, 3}}, 0, 1},
        {"taken smaller key does not hide", {{2, 1}, {0, 6}}, 0, 1},
        {"smallest free key", {{0, 9}, {0, 2}, {0, 5}}, 0, 1},
        {"bound raises the floor", {{0, 2}, {0, 9}, {0, 5}}, 5, 2},
        {"negative keys with negative bound", {{0, -3}, {0, -8}}, -10, 1},
    };
    for (const Case& c : cases) {
        LocalTable t(std::int32_t(c.slots.size()));
        for (std::size_t i = 0; i < c.slots.size(); ++i) t.SetSlot(std::int32_t(i), c.slots[i].state, c.slots[i].key);
        EXPECT_EQ(t.Table().FindFreeSlot(c.bound, t.Bytes()), c.expected) << c.what;
    }
    // Built with no slots and then given a negative count, which has to behave like an empty table
    // and not be used as a loop limit or a size.
    LocalTable negative(0);
    negative.Table().slotCount = -4;
    EXPECT_EQ(negative.Table().FindFreeSlot(0, negative.Bytes()), -1);
}

TEST(SharedMemJobTable, PostTermCommandFillsTheSlot) {
    LocalTable t(3);
    t.SetSlot(0, 2, 0);
    t.SetSlot(1, 0, 4);
    t.SetSlot(2, 5, 1);
    t.Table().nextJobNumber = 41;
    // Slots 1 and 2 are free with keys 4 and 1, so the smaller key selects slot 2.
    ASSERT_EQ(t.Table().PostTermCommand(123456, t.Bytes()), 2);
    const SharedMemJobSlot& s = t.Table().Slot(2);
    EXPECT_EQ(s.state, 2);
    // The job gets the counter's old value and the counter then moves on, so numbers follow the
    // order of posting.
    EXPECT_EQ(s.jobNumber, 41);
    EXPECT_EQ(t.Table().nextJobNumber, 42);
    EXPECT_EQ(s.command, 1);
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(s.postTimeUs, 123456);
    EXPECT_EQ(s.param40, 1.0f);
    // The OR is zero only if all three parameters are zero.
    EXPECT_EQ(s.param44 | s.param48 | s.param52, 0u);
    EXPECT_EQ(s.orderKey, 1); // the worker's field, left alone

    // Takes the last free slot, so the next post must fail without using up a job number.
    t.SetSlot(1, 2, 4);
    EXPECT_EQ(t.Table().PostTermCommand(1, t.Bytes()), -1); // none free: nothing written
    EXPECT_EQ(t.Table().nextJobNumber, 42);
}

// The slot count comes from the worker processes: it is held against the size of
// the view the table lies in (head of 24 bytes, then 72 bytes a slot).
TEST(SharedMemJobTable, SlotCountIsBoundedByTheView) {
    // One view size and claimed count, with whether the claim fits and the count that callers then
    // get.
    struct Case {
        const char* what;
        std::size_t viewBytes;
        std::int32_t count;
        bool fits;
        std::int32_t slots; // what ReadSlotCount hands back
    } cases[] = {
        {"view below the head", 23, 1, false, 0},
        {"head only, no slot", 24, 0, true, 0},
        {"head only, one slot claimed", 24, 1, false, 0},
        {"three slots exactly", 24 + 3 * 72, 3, true, 3},
        {"three slots and a partial one", 24 + 3 * 72 + 71, 4, false, 0},
        {"fewer claimed than held", 24 + 3 * 72, 2, true, 2},
        {"negative count", 24 + 3 * 72, -5, true, 0},
        {"largest count", 24 + 3 * 72, std::numeric_limits<std::int32_t>::max(), false, 0},
    };
    for (const Case& c : cases) {
        LocalTable t(4); // the backing store always holds more than each case's view
        t.Table().slotCount = c.count;
        // A marker that differs from each expected count, so the check shows that n is written on
        // refusal as well.
        std::int32_t n = -99;
        EXPECT_EQ(t.Table().ReadSlotCount(c.viewBytes, n), c.fits) << c.what;
        EXPECT_EQ(n, c.slots) << c.what;
    }
    EXPECT_EQ(SharedMemJobTable::SlotsFitting(0), 0);
    // One byte short of a full slot counts as no slot: 71 / 72 rounds down to 0.
    EXPECT_EQ(SharedMemJobTable::SlotsFitting(24 + 72 - 1), 0);
    EXPECT_EQ(SharedMemJobTable::SlotsFitting(24 + 72), 1);
    EXPECT_EQ(SharedMemJobTable::SlotsFitting(4096), (4096 - 24) / 72);
}

TEST(SharedMemJobTable, ACountBeyondTheViewIsRefusedAndNothingWritten) {
    LocalTable t(4);
    for (std::int32_t i = 0; i < 4; ++i) t.SetSlot(i, 2, 0);
    t.SetSlot(3, 0, 0); // free, but past the view below
    t.Table().nextJobNumber = 9;
    // 24 + 3 * 72 = 240 bytes, one slot less than the table claims.
    const std::size_t threeSlots = SharedMemJobTable::ViewBytes(3, 0);
    EXPECT_EQ(t.Table().FindFreeSlot(0, threeSlots), -1);
    // The whole table is refused and not just its last slot, so the post reports the bad view and
    // leaves the counter and the slots as they were.
    EXPECT_EQ(t.Table().PostTermCommand(5, threeSlots), SharedMemJobTable::kTableOutsideView);
    EXPECT_EQ(t.Table().Slot(3).state, 0);
    EXPECT_EQ(t.Table().nextJobNumber, 9);
    // The same table seen through a view that holds all four slots.
    EXPECT_EQ(t.Table().PostTermCommand(5, SharedMemJobTable::ViewBytes(4, 0)), 3);
    EXPECT_EQ(t.Table().Slot(3).state, 2);
    EXPECT_EQ(t.Table().nextJobNumber, 10);
}

// ---- blocks over real shared memory ----

TEST(SharedMemBlock, ReleaseWithNothingCallsNothing) {
    SharedMemBlock b;
    EXPECT_EQ(b.Release(), 0);
    EXPECT_EQ(b.Release(), 0);
}

TEST(SharedMemBlock, ReleaseWithHandleOnlyClosesTheHandle) {
    SharedMemBlock b;
    b.mapping = KqIpc::CreateMapping(UniqueName("h").c_str(), 4096);
    ASSERT_NE(b.mapping, nullptr);
    KqIpcHandle h = b.mapping;
    EXPECT_EQ(b.Release(), 0);
    EXPECT_EQ(b.mapping, nullptr);
    EXPECT_FALSE(KqIpc::CloseHandle(h));
}

// The view is cleared even though unmapping failed, so the next Release has nothing left to retry
// and returns 0.
TEST(SharedMemBlock, ReleaseReportsAFailedStepAndClearsAllTheSame) {
    SharedMemBlock b;
    int notAView = 0;
    b.view = &notAView; // never mapped: the unmap fails
    EXPECT_EQ(b.Release(), -1);
    EXPECT_EQ(b.view, nullptr);
    EXPECT_EQ(b.Release(), 0);
}

TEST(SharedMemBlock, ViewsOfOneMappingShareTheJobTableAcrossProcesses) {
    const std::string name = UniqueName("v");
    const std::size_t bytes = SharedMemJobTable::ViewBytes(4, 256);
    SharedMemBlock owner;
    owner.mapping = KqIpc::CreateMapping(name.c_str(), bytes);
    ASSERT_NE(owner.mapping, nullptr);
    owner.view = KqIpc::MapView(owner.mapping);
    ASSERT_NE(owner.view, nullptr);
    SharedMemJobTable& table = *SharedMemJobTable::FromView(owner.view);
    table.slotCount = 4;
    for (int i = 0; i < 4; ++i) {
        table.Slot(i).state = 2;
        // Keys run 10, 9, 8, 7. The taken slots 2 and 3 have smaller keys than slot 1, the only
        // free one, so the worker has to go by state before key.
        table.Slot(i).orderKey = 10 - i;
    }
    table.Slot(1).state = 0;
    table.nextJobNumber = 7;

    // A worker process opens the same mapping by name and posts into it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code: 0 for a post into slot 1, 1 if the mapping or view
    // could not be opened, 2 for any other post result. It leaves by _exit, so it does not run the
    // exit handlers or flush the output buffers inherited from the parent.
    if (pid == 0) {
        KqIpcHandle h = KqIpc::CreateMapping(name.c_str(), bytes);
        void* v = h ? KqIpc::MapView(h) : nullptr;
        int rc = 1;
        if (v) rc = SharedMemJobTable::FromView(v)->PostTermCommand(99, bytes) == 1 ? 0 : 2;
        ::_exit(rc);
    }
    int status = 0;
    // Waiting for the child to end guarantees that its writes are complete before the table is
    // read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(table.Slot(1).state, 2);
    EXPECT_EQ(table.Slot(1).command, 1);
    EXPECT_EQ(table.Slot(1).jobNumber, 7);
    EXPECT_EQ(table.Slot(1).postTimeUs, 99);
    EXPECT_EQ(table.nextJobNumber, 8);

    // Releases the view and the mapping together. The table reference points into that view, so it
    // must not be used after this.
    EXPECT_EQ(owner.Release(), 0);
    EXPECT_EQ(owner.view, nullptr);
    EXPECT_EQ(owner.mapping, nullptr);
    EXPECT_EQ(owner.Release(), 0);
}

} // namespace
