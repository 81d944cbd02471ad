/*
 * Tests an allocator that keeps one manager for each element size in a hash table of 256 slots,
 * with all managers drawing pages from one shared page list. A request goes from the size to a
 * table slot, then to a manager, which hands out an index, and At turns that index into an
 * address. Managers compute their elements per page once, so the page size may not change after
 * the first one exists. Page counters are shared by all page allocators in the process, so tests
 * compare differences, and the exit messages depend on which other allocators still hold pages.
 */
#include "kq_t/TSizedAllocator/TSizedAllocator.h"

#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using legacy_test::LegacyLogCapture;

TEST(SizedAllocatorHash, HomeSlotsOfSmallSizes) {
    // The slots fit size * 47 + (size / 16) * 53, modulo 256. Size 8 gives 376, which leaves 120,
    // and size 16 gives 752 + 53 = 805, which leaves 37.
    const std::pair<int, int> expected[] = {{8, 120}, {10, 214}, {12, 52}, {14, 146}, {16, 37},
                                            {20, 225}, {24, 157}, {28, 89},  {32, 74}};
    for (auto [size, slot] : expected) EXPECT_EQ(TSizedAllocator::HashSlot(size), slot) << size;
}

TEST(SizedAllocatorHash, SelfCheckFindsNoCollisionsUpToOneMebibyte) {
    TSizedAllocator a(1048576);
    LegacyLogCapture cap;
    EXPECT_EQ(a.DebugTestSizedElmManHashFunc(1048576, 0, 47, 53), 0);
    EXPECT_EQ(cap.Text(), ""); // verbosity 0 writes nothing

    // The sizes tried go up in four steps per doubling: 8, 10, 12, 14, 16, 20 and so on. From 8 to
    // 1048576 there are 17 doublings, hence 17 * 4 + 1 = 69 sizes.
    EXPECT_EQ(a.DebugTestSizedElmManHashFunc(1048576, 1, 47, 53), 0);
    EXPECT_EQ(cap.Text(), "TSizedAllocator::DebugTestSizedElmManHashFunc: Size->hash[status]: "
                          " .. found 0 collisions among 69 sizes within 256 HT slots with primes 47 and 53\n");

    cap.Clear();
    EXPECT_EQ(a.DebugTestSizedElmManHashFunc(1048576, 2, 47, 53), 0);
    const std::string listing = cap.Text();
    EXPECT_EQ(listing.rfind("TSizedAllocator::DebugTestSizedElmManHashFunc: Size->hash[status]: 8->120[ok] "
                            "10->214[ok] 12->52[ok] 14->146[ok] 16->37[ok] 20->225[ok] ",
                            0),
              0u)
        << listing;
    EXPECT_NE(listing.find("786432->"), std::string::npos);
    EXPECT_NE(listing.find("1048576->"), std::string::npos);
    // 1310720 is the next step after 1048576 and lies above the limit, which itself is included.
    EXPECT_EQ(listing.find("1310720->"), std::string::npos);
    EXPECT_EQ(listing.find("[COLLISION]"), std::string::npos);
}

TEST(SizedAllocatorHash, CollisionsAreCountedAndMarked) {
    TSizedAllocator a(1048576);
    LegacyLogCapture cap;
    const int c = a.DebugTestSizedElmManHashFunc(4096, 2, 2, 2);
    EXPECT_GT(c, 0);
    // Colour 14 carries the collision marks and colour 10 the summary, so counting marks in the
    // first must give the returned number. The log must be back at colour 7 afterwards, or later
    // messages would take on the wrong colour.
    const std::string yellow = cap.TextInColour(14);
    std::size_t marks = 0;
    for (std::size_t at = yellow.find("[COLLISION] "); at != std::string::npos; at = yellow.find("[COLLISION] ", at + 1))
        ++marks;
    EXPECT_EQ(int(marks), c);
    EXPECT_NE(cap.TextInColour(10).find(" .. found " + std::to_string(c) + " collisions among 37 sizes"),
              std::string::npos);
    EXPECT_EQ(LegacyLog().GetColor(), 7);
}

TEST(SizedAllocatorHash, PrimeSearchEndsWithTheTablePrimes) {
    TSizedAllocator a(1048576);
    LegacyLogCapture cap;
    a.DebugFindSizedElmManHashFuncPrimes();
    EXPECT_EQ(cap.Text(), "TSizedAllocator::DebugFindSizedElmManHashFuncPrimes(): Least collisions (0) were found "
                          "with primes 47 and 53\n");
    // The function name in front is written in another colour, so the text in colour 10 starts
    // only after it.
    EXPECT_EQ(cap.TextInColour(10), "Least collisions (0) were found with primes 47 and 53\n");
}

// Two sizes that share a home slot.
std::pair<int, int> CollidingSizes() {
    // emplace keeps the first size seen for a slot and reports when the slot is taken. The loop
    // tries 4092 sizes for 256 slots, so a pair must turn up by the 257th size at the latest, and
    // the {0, 0} at the end is only a formal result.
    std::map<int, int> firstBySlot;
    for (int s = 4; s < 4096; ++s) {
        auto [it, fresh] = firstBySlot.emplace(TSizedAllocator::HashSlot(s), s);
        if (!fresh) return {it->second, s};
    }
    return {0, 0};
}

TEST(SizedAllocatorTable, SameSizeSameSlotAndProbing) {
    TSizedAllocator a(65536);
    const auto [s1, s2] = CollidingSizes();
    ASSERT_GT(s1, 0);
    const int home = TSizedAllocator::HashSlot(s1);
    EXPECT_EQ(a.GetSizedElmManIndex(s2, false), -1); // absent, not created
    EXPECT_EQ(a.GetSizedElmManIndex(s1, true), home);
    EXPECT_EQ(a.GetSizedElmManIndex(s1, true), home);
    EXPECT_EQ(a.GetSizedElmManIndex(s1, false), home);
    // The home slot is taken by s1, so s2 moves to the next one. The modulo covers a home slot of
    // 255, where the search goes on at 0.
    EXPECT_EQ(a.GetSizedElmManIndex(s2, true), (home + 1) % 256);
    EXPECT_EQ(a.GetSizedElmManIndex(s2, false), (home + 1) % 256);
    SizedElmMan* m = a.GetOrInitSizedElmMan(s1, false);
    ASSERT_EQ(m, &a.mSizedElmManHT[home]);
    EXPECT_EQ(m->owner, &a);
    EXPECT_EQ(m->elementSize, s1);
    EXPECT_EQ(m->elementsPerPage, 65536 / s1);
    EXPECT_EQ(m->freeHead, -1);
}

TEST(SizedAllocatorTable, NonPositiveSizesCreateNothing) {
    TSizedAllocator a(65536);
    LegacyLogCapture cap;
    // Zero and negative sizes are refused silently, unlike the positive sizes out of range in the
    // next test, which log an error.
    for (int s : {0, -1, -4096}) {
        EXPECT_EQ(a.GetSizedElmManIndex(s, true), -1);
        EXPECT_EQ(a.GetOrInitSizedElmMan(s, true), nullptr);
    }
    for (const auto& m : a.mSizedElmManHT) EXPECT_EQ(m.elementSize, 0);
    EXPECT_EQ(cap.Text(), "");
}

TEST(SizedAllocatorTable, SizesThatCannotBeServedAreRefusedWithAnError) {
    TSizedAllocator a(4096);
    LegacyLogCapture cap;
    for (int s : {1, 2, 3, 4097, 1 << 30}) {
        // Clearing inside the loop ties the message to the size just tried.
        cap.Clear();
        EXPECT_EQ(a.GetSizedElmManIndex(s, true), -1) << s;
        EXPECT_EQ(cap.TextInColour(12),
                  "Error: TSizedAllocator::GetOrInitSizedElmMan: cannot serve block size of " + std::to_string(s) +
                      " bytes - block sizes must lie between 4 bytes and the page size of 4,096 bytes\n");
        EXPECT_EQ(a.GetSizedElmManIndex(s, false), -1);
    }
    // An element size of 0 marks an unused table slot, so this shows that a refused size takes up
    // no room.
    for (const auto& m : a.mSizedElmManHT) EXPECT_EQ(m.elementSize, 0);

    // The limits themselves are served: a whole page is one element.
    SizedElmMan* whole = a.GetOrInitSizedElmMan(4096, true);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->elementsPerPage, 1);
    EXPECT_EQ(whole->Alloc(), 0);
    // With one element per page, each new index needs a page of its own.
    EXPECT_EQ(whole->Alloc(), 1);
    EXPECT_EQ(whole->pages.size(), 2u);
    SizedElmMan* tiny = a.GetOrInitSizedElmMan(4, true);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->elementsPerPage, 1024);

    // An allocator whose page size was never set serves nothing.
    TSizedAllocator unset(0);
    EXPECT_EQ(unset.GetSizedElmManIndex(16, true), -1);
}

TEST(SizedAllocatorTable, FullTableRefusesNewSizes) {
    TSizedAllocator a(1048576);
    std::set<int> slots;
    // 256 different sizes fill the table whatever their home slots are, because probing goes on
    // until it finds a free one. Distinct results mean that no two sizes share a manager.
    for (int s = 4; s < 4 + 256; ++s) slots.insert(a.GetSizedElmManIndex(s, true));
    EXPECT_EQ(slots.size(), 256u);
    EXPECT_EQ(slots.count(-1), 0u);
    // With no free slot left to stop at, the search for an absent size must end after one full
    // round.
    EXPECT_EQ(a.GetSizedElmManIndex(1000, true), -1);
    EXPECT_EQ(a.GetSizedElmManIndex(1000, false), -1);
    // Sizes already in the full table are still found.
    ASSERT_GE(a.GetSizedElmManIndex(100, true), 0);
    EXPECT_EQ(a.mSizedElmManHT[a.GetSizedElmManIndex(100, false)].elementSize, 100);
}

TEST(SizedElmMan, SlotLayoutAndPageGrowth) {
    TSizedAllocator a(64);
    SizedElmMan* m = a.GetOrInitSizedElmMan(12, true); // 5 elements per page
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->elementsPerPage, 5);
    EXPECT_EQ(m->Alloc(), 0);
    EXPECT_EQ(m->pages.size(), 1u);
    EXPECT_EQ(a.mPageAllocator.GetUsedPageCount(), 1u);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(m->Alloc(), i);
    EXPECT_EQ(m->pages.size(), 1u);
    // Five elements of 12 bytes use 60 of the 64 bytes, and the last 4 stay unused because an
    // element does not cross pages. Index 5 therefore opens the second page and index 10 the
    // third.
    EXPECT_EQ(m->Alloc(), 5);
    EXPECT_EQ(m->pages.size(), 2u);
    for (int i = 6; i < 11; ++i) EXPECT_EQ(m->Alloc(), i);
    EXPECT_EQ(m->pages.size(), 3u);
    EXPECT_EQ(m->elementCount, 11);
    EXPECT_EQ(m->freeCount, 0);

    for (int i = 0; i < 11; ++i) {
        const auto& page = m->pages[std::size_t(i / 5)];
        // Index 7, for example, is in page 7 / 5 = 1 at byte (7 % 5) * 12 = 24.
        EXPECT_EQ(m->At(i), page.address + (i % 5) * 12) << i;
    }
    // Elements of one page are contiguous and do not overlap their neighbours.
    for (int i = 0; i < 11; ++i) std::fill(m->At(i), m->At(i) + 12, std::byte(i));
    // The check runs after all elements are filled, so a write that spilled into a neighbour would
    // be seen.
    for (int i = 0; i < 11; ++i)
        for (int b = 0; b < 12; ++b) ASSERT_EQ(m->At(i)[b], std::byte(i));
}

TEST(SizedElmMan, FreedIndicesComeBackLastFirst) {
    TSizedAllocator a(1048576);
    SizedElmMan* m = a.GetOrInitSizedElmMan(40, true);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(m->Alloc(), i);
    // The free list is a stack. Freeing 2, 5 and 1 leaves 1 on top, then 5, then 2. Index 7, freed
    // later, goes on top of the remaining 2 and so comes back before it.
    m->Free(2);
    m->Free(5);
    m->Free(1);
    EXPECT_EQ(m->freeCount, 3);
    EXPECT_EQ(m->freeHead, 1);
    EXPECT_EQ(m->Alloc(), 1);
    EXPECT_EQ(m->Alloc(), 5);
    m->Free(7);
    EXPECT_EQ(m->Alloc(), 7);
    EXPECT_EQ(m->Alloc(), 2);
    EXPECT_EQ(m->Alloc(), 8); // free list empty: a new index
    EXPECT_EQ(m->freeCount, 0);
    EXPECT_EQ(m->elementCount, 9);
}

TEST(SizedElmMan, ClearReleasesPagesAndTrimsTheSharedList) {
    TSizedAllocator a(256);
    SizedElmMan* m1 = a.GetOrInitSizedElmMan(64, true); // 4 per page
    SizedElmMan* m2 = a.GetOrInitSizedElmMan(128, true); // 2 per page
    for (int i = 0; i < 5; ++i) m1->Alloc(); // pages in slots 0, 1
    for (int i = 0; i < 3; ++i) m2->Alloc(); // slots 2, 3
    // Three of these elements fill up the manager's second page. The fourth needs a new page,
    // which lands behind the two pages of the other manager.
    m1->Alloc(); m1->Alloc(); m1->Alloc(); m1->Alloc(); // slot 4
    EXPECT_EQ(a.mPageAllocator.GetSlotCount(), 5u);
    EXPECT_EQ(m1->pages[2].pageSlot, 4);

    // The counter covers the whole process, so only the growth from here on means anything.
    const std::uint64_t freedBefore = TSizedAllocator::PageAllocator::PagesDeallocated();
    m2->Clear(); // middle slots: emptied, list keeps its length
    EXPECT_EQ(a.mPageAllocator.GetSlotCount(), 5u);
    EXPECT_EQ(a.mPageAllocator.GetUsedPageCount(), 3u);
    EXPECT_EQ(m2->elementCount, 0);
    EXPECT_EQ(m2->freeHead, -1);
    EXPECT_EQ(m2->elementSize, 128);
    EXPECT_TRUE(m2->pages.empty());

    // A cleared manager starts again at index 0 with a page at the end of the list.
    EXPECT_EQ(m2->Alloc(), 0);
    // The new page goes to the end although slots 2 and 3 are empty: holes in the middle are not
    // reused.
    EXPECT_EQ(m2->pages[0].pageSlot, 5);
    m2->Clear();
    EXPECT_EQ(a.mPageAllocator.GetSlotCount(), 5u); // trimmed back past slot 5 only

    m1->Clear(); // releases slot 4 (the last): the list shrinks past the empty tail
    EXPECT_EQ(a.mPageAllocator.GetSlotCount(), 0u);
    // Six pages in all: two from the first clearing of m2, one from its second and three from m1.
    EXPECT_EQ(TSizedAllocator::PageAllocator::PagesDeallocated() - freedBefore, 6u);
}

TEST(SizedAllocator, PageSizeIsSetOnce) {
    TSizedAllocator a(512);
    a.mPageAllocator.SetPageSize(1024); // no pages yet: accepted
    EXPECT_EQ(a.mPageAllocator.GetPageSize(), 1024u);
    SizedElmMan* m = a.GetOrInitSizedElmMan(16, true);
    EXPECT_EQ(m->elementsPerPage, 64);
    m->Alloc();
    // A page is in use now, so another size is ignored without an error, and passing the current
    // size again changes nothing.
    a.mPageAllocator.SetPageSize(4096);
    EXPECT_EQ(a.mPageAllocator.GetPageSize(), 1024u);
    a.mPageAllocator.SetPageSize(1024);
    EXPECT_EQ(a.mPageAllocator.GetPageSize(), 1024u);
}

TEST(SizedAllocator, AManagerFixesThePageSize) {
    // A manager takes its elements per page at creation: pages of another size, even
    // before its first page, would put elements past their page.
    TSizedAllocator a(1024);
    SizedElmMan* m = a.GetOrInitSizedElmMan(16, true);
    ASSERT_EQ(a.mPageAllocator.GetUsedPageCount(), 0u);
    // The manager counts on 1024 / 16 = 64 elements per page. With pages of 64 bytes, index 4
    // would already start at byte 64, past the end of its page.
    a.mPageAllocator.SetPageSize(64);
    EXPECT_EQ(a.mPageAllocator.GetPageSize(), 1024u);
    for (int i = 0; i < 64; ++i) {
        const std::int32_t index = m->Alloc();
        ASSERT_GE(index, 0);
        std::memset(m->At(index), 0xAB, 16); // the sanitizer build sees any write past a page
    }
    EXPECT_EQ(a.mPageAllocator.GetUsedPageCount(), 1u);
}

TEST(SizedAllocator, ClearingThePagesEmptiesTheManagers) {
    TSizedAllocator a(256);
    SizedElmMan* m = a.GetOrInitSizedElmMan(32, true);
    for (int i = 0; i < 20; ++i) m->Alloc(); // three pages
    // The pages are cleared from the allocator's side here, not through the manager. The manager
    // must forget its page addresses and indices too, or the next Alloc could hand out memory that
    // is gone.
    a.mPageAllocator.Clear();
    EXPECT_EQ(a.mPageAllocator.GetUsedPageCount(), 0u);
    EXPECT_TRUE(m->pages.empty()) << "no manager keeps a page that is gone";
    EXPECT_EQ(m->elementCount, 0);
    EXPECT_EQ(m->freeHead, -1);
    EXPECT_EQ(a.mPageAllocator.GetPageSize(), 256u) << "the manager still depends on it";
    // The manager pointer stays usable after the clearing and starts again at index 0.
    const std::int32_t index = m->Alloc();
    EXPECT_EQ(index, 0);
    std::memset(m->At(index), 0, 32);
    EXPECT_EQ(a.mPageAllocator.GetUsedPageCount(), 1u);
}

TEST(SizedAllocator, ExitReportOfACleanRun) {
    LegacyLogCapture cap;
    {
        auto a = std::make_unique<TSizedAllocator>(1048576);
        SizedElmMan* m = a->GetOrInitSizedElmMan(24, true);
        // A page holds 1048576 / 24 = 43690 elements, so 100000 of them need three pages.
        for (int i = 0; i < 100000; ++i) m->Alloc(); // several pages
        EXPECT_GT(a->mPageAllocator.GetUsedPageCount(), 1u);
        // What was logged so far is dropped, so the text read after the block is the destructor's
        // alone.
        cap.Clear();
    }
    const std::string text = cap.Text();
    EXPECT_NE(text.find("TSizedAllocator::DebugTestSizedElmManHashFunc: Size->hash[status]: 8->120[ok] "),
              std::string::npos);
    EXPECT_NE(text.find(" .. found 0 collisions among 69 sizes within 256 HT slots with primes 47 and 53\n"),
              std::string::npos);
    EXPECT_NE(text.find("TSizedAllocator::mSizedElmManHT had 0 collisions with 1 sized elm managers within the 256 "
                        "HT slots\n"),
              std::string::npos);
    // The line speaks of 0 pages although the run used three, so the number does not tell how many
    // were in use before.
    EXPECT_NE(text.find("TSizedAllocator::~TSizedAllocator: All 0 pages (and maybe more at some point during "
                        "execution) in mPageAllocator with total size of 0 bytes were freed correctly\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(cap.TextInColour(12), "");
    EXPECT_NE(cap.TextInColour(10).find("TSizedAllocator::PageAllocator::~PageAllocator: All pages were allocated "
                                        "and deallocated"),
              std::string::npos);
}

TEST(SizedAllocator, PageAllocatorReportsPagesStillHeldElsewhere) {
    TSizedAllocator holder(4096);
    // The page counters are shared, so the second allocator warns at its end although it took no
    // page itself. The warning is in colour 14 and not in the error colour 12.
    holder.GetOrInitSizedElmMan(64, true)->Alloc(); // keeps one page while the other goes
    LegacyLogCapture cap;
    { TSizedAllocator other(4096); }
    EXPECT_EQ(cap.TextInColour(14), "TSizedAllocator::PageAllocator::~PageAllocator: Some pages were not "
                                    "deallocated (yet) - this should be an error if only one PageAllocator was "
                                    "used\n");
}

TEST(SizedAllocator, ConcurrentUseHandsOutEachIndexOnce) {
    TSizedAllocator a(8192);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 3000;
    // The outer vector gets its full size before the threads start, and each thread changes only
    // its own entry, so the results need no lock.
    std::vector<std::vector<std::int32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Two threads share a size, the others take their own: table, managers
            // and the shared page list are all exercised at once.
            SizedElmMan* m = a.GetOrInitSizedElmMan(t < 2 ? 32 : 32 + 8 * t, true);
            std::vector<std::int32_t>& mine = got[std::size_t(t)];
            for (int i = 0; i < kPerThread; ++i) {
                mine.push_back(m->Alloc());
                // After every third allocation the last but one index is given back, so each
                // thread frees 1000 of its 3000 and keeps 2000. The freed index must also leave
                // the list, since another thread may rightly receive it next.
                if (i % 3 == 2) {
                    m->Free(mine[mine.size() - 2]);
                    mine.erase(mine.end() - 2);
                }
            }
        });
    for (auto& th : threads) th.join();
    // Threads 0 and 1 share the manager for size 32, so their kept indices go into one set, where
    // a repeat means that one index was handed out twice. The other two use sizes 48 and 56 and
    // are checked one by one, as indices of different managers may be equal.
    std::set<std::int32_t> shared;
    for (int t = 0; t < 2; ++t)
        for (std::int32_t i : got[std::size_t(t)]) EXPECT_TRUE(shared.insert(i).second) << "index " << i << " twice";
    for (int t = 2; t < kThreads; ++t) {
        std::set<std::int32_t> own(got[std::size_t(t)].begin(), got[std::size_t(t)].end());
        EXPECT_EQ(own.size(), got[std::size_t(t)].size());
    }
    // A page slot may belong to one manager only, and the slots held by all managers together must
    // account for each page in use.
    std::set<std::int64_t> pageSlots;
    for (const auto& m : a.mSizedElmManHT)
        for (const auto& p : m.pages) EXPECT_TRUE(pageSlots.insert(p.pageSlot).second);
    EXPECT_EQ(pageSlots.size(), a.mPageAllocator.GetUsedPageCount());
}

} // namespace
