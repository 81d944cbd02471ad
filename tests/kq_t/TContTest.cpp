#include "kq_t/TCont.h"

#include "kq_t/TLogStream.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Element types of these tests; each test uses its own, so pools start fresh.
struct PoolFreshElm { std::uint64_t a, b; };
struct PoolReuseElm { std::uint64_t a; };
struct PoolCachedElm { std::uint64_t a, b, c; };
struct PoolCachedFreeElm { std::uint64_t a; };
struct PoolThreadEndElm { std::uint64_t a; };
struct PoolLeakElm { std::uint64_t a; };
struct PoolCleanElm { std::uint64_t a; };
struct PoolHazardElm { std::uint64_t a; };
struct PoolOddSizeElm { unsigned char bytes[13]; }; // the link lands unaligned
struct PoolManyThreadsElm { std::uint64_t a; };
struct PoolCachedFreeBlocksElm { std::uint64_t a; };
struct PoolRunElm { std::uint64_t a, b; };
struct PoolRunTwoElm { unsigned char bytes[13]; }; // the links land unaligned
struct PoolHugeElm { std::uint32_t words[190]; };  // 760 bytes, as the physics' kinetic record

YQ_TCONT_THREAD_CACHED(PoolCachedElm);
YQ_TCONT_THREAD_CACHED(PoolCachedFreeElm);
YQ_TCONT_THREAD_CACHED(PoolThreadEndElm);
YQ_TCONT_THREAD_CACHED(PoolManyThreadsElm);
YQ_TCONT_THREAD_CACHED(PoolCachedFreeBlocksElm);
YQ_TCONT_HUGE_PAGES(PoolHugeElm);

// Counts constructions and destructions of a pooled type with a destructor.
struct PoolCountedElm {
    static inline int constructed = 0;
    static inline int destroyed = 0;
    std::uint64_t linkSpace = 0; // holds the free-list link while the element is free
    std::uint64_t a = 7;
    PoolCountedElm() { ++constructed; }
    ~PoolCountedElm() { ++destroyed; }
};

namespace {

using legacy_test::LegacyLogCapture;

TEST(TCont, FirstAllocMakesPoolWithOneBlock) {
    auto* e = TCont::Alloc<PoolFreshElm>();
    ASSERT_NE(e, nullptr);
    TCont* pool = GetTypeRecord<PoolFreshElm>();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->GetTotalCount(), 256u);
    EXPECT_EQ(pool->GetFreeCount(), 255u);
    EXPECT_EQ(pool->GetUsedCount(), 1u);
    EXPECT_EQ(pool->GetElementSize(), sizeof(PoolFreshElm));
    EXPECT_STREQ(pool->GetName(), "PoolFreshElm");
    EXPECT_EQ(GetTypeRecord<PoolFreshElm>(), pool); // one pool per type
    TCont::Free(e);
    EXPECT_EQ(pool->GetUsedCount(), 0u);
}

TEST(TCont, FreedElementIsHandedOutFirstWithItsContents) {
    auto* a = TCont::Alloc<PoolReuseElm>();
    auto* b = TCont::Alloc<PoolReuseElm>();
    EXPECT_EQ(b, a + 1); // a fresh block is handed out in address order
    TCont::Free(a);
    EXPECT_EQ(TCont::Alloc<PoolReuseElm>(), a);
    // The 257th element comes from a second block.
    std::vector<PoolReuseElm*> all{a, b};
    for (int i = 0; i < 255; ++i) all.push_back(TCont::Alloc<PoolReuseElm>());
    TCont* pool = GetTypeRecord<PoolReuseElm>();
    EXPECT_EQ(pool->GetBlockCount(), 2u);
    EXPECT_EQ(pool->GetTotalCount(), 512u);
    EXPECT_EQ(pool->GetUsedCount(), 257u);
    std::set<PoolReuseElm*> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), all.size());
    for (auto* e : all) TCont::Free(e);
    EXPECT_EQ(pool->GetUsedCount(), 0u);
}

TEST(TCont, UnalignedLinksOfOddSizedElements) {
    std::vector<PoolOddSizeElm*> v;
    for (int i = 0; i < 300; ++i) {
        auto* e = TCont::Alloc<PoolOddSizeElm>();
        ASSERT_NE(e, nullptr);
        std::memset(e->bytes, i & 0xFF, sizeof e->bytes);
        v.push_back(e);
    }
    std::set<PoolOddSizeElm*> unique(v.begin(), v.end());
    EXPECT_EQ(unique.size(), 300u);
    for (auto* e : v) TCont::Free(e);
    EXPECT_EQ(GetTypeRecord<PoolOddSizeElm>()->GetUsedCount(), 0u);
}

TEST(TCont, ARunTakesAndGivesBackUnderOneHazardCheck) {
    LegacyLogCapture log;
    std::vector<PoolRunElm*> taken;
    {
        TContRun<PoolRunElm> run;
        for (int i = 0; i < 300; ++i) {  // across a block boundary
            PoolRunElm* e = run.Alloc();
            ASSERT_NE(e, nullptr);
            e->a = e->b = std::uint64_t(i);
            taken.push_back(e);
        }
        // The pool is busy for the run: a single operation meanwhile is a hazard.
        PoolRunElm* other = TCont::Alloc<PoolRunElm>();
        EXPECT_EQ(log.Count("Hazard detected when multiple threads tried to modify type record for PoolRunElm"), 1u);
        TCont::Free(other);
        for (int i = 0; i < 100; ++i) {
            run.Free(taken.back());
            taken.pop_back();
        }
    }
    TCont* pool = GetTypeRecord<PoolRunElm>();
    EXPECT_EQ(pool->GetTotalCount(), 512u);
    EXPECT_EQ(pool->GetUsedCount(), 200u) << "the counts settle when the run ends";
    std::set<PoolRunElm*> unique(taken.begin(), taken.end());
    EXPECT_EQ(unique.size(), taken.size());
    // The last element given back is handed out first, by a single take too.
    PoolRunElm* last = taken.back();
    {
        TContRun<PoolRunElm> run;
        run.Free(last);
    }
    EXPECT_EQ(TCont::Alloc<PoolRunElm>(), last);
    for (PoolRunElm* e : taken) TCont::Free(e);
    EXPECT_EQ(pool->GetUsedCount(), 0u);
    EXPECT_EQ(log.Count("Hazard detected"), 1u) << "a run without another user meanwhile reports nothing";
}

TEST(TCont, ARunTakesTwoAsTwoSingleTakesDo) {
    // Pairs, then singles, then pairs, so that pairs start with 2, 0 and 1 elements left
    // in a 256-element block (at 254, 256 and 511 taken): the elements, their order and
    // the counts as single takes give them.
    std::vector<PoolRunTwoElm*> paired;
    {
        TContRun<PoolRunTwoElm> run;
        while (paired.size() < 700) {
            if (paired.size() >= 258 && paired.size() < 511) {
                PoolRunTwoElm* e = run.Alloc();
                ASSERT_NE(e, nullptr);
                paired.push_back(e);
            } else {
                PoolRunTwoElm* first = nullptr;
                PoolRunTwoElm* second = nullptr;
                run.AllocTwo(first, second);
                ASSERT_NE(first, nullptr);
                ASSERT_NE(second, nullptr);
                paired.push_back(first);
                paired.push_back(second);
            }
            for (PoolRunTwoElm* e : {paired.end()[-1], paired.end()[-2]}) std::memset(e->bytes, 0xA5, sizeof e->bytes);
        }
    }
    TCont* pool = GetTypeRecord<PoolRunTwoElm>();
    EXPECT_EQ(pool->GetUsedCount(), paired.size());
    EXPECT_EQ(pool->GetTotalCount(), 768u);
    std::set<PoolRunTwoElm*> unique(paired.begin(), paired.end());
    EXPECT_EQ(unique.size(), paired.size());
    // A fresh block chains its elements in address order, so single takes give each
    // block's elements one after another, a new block's first after the last.
    for (std::size_t i = 1; i < paired.size(); ++i) {
        const bool adjacent = reinterpret_cast<const unsigned char*>(paired[i]) ==
                              reinterpret_cast<const unsigned char*>(paired[i - 1]) + sizeof(PoolRunTwoElm);
        EXPECT_EQ(adjacent, i % 256 != 0) << i;
    }
    for (PoolRunTwoElm* e : paired) TCont::Free(e);
    EXPECT_EQ(pool->GetUsedCount(), 0u);
}

TEST(TCont, ThreadCachedAllocTakesABatchOf64) {
    std::thread([] {
        auto* e = TCont::AllocCached<PoolCachedElm>();
        ASSERT_NE(e, nullptr);
        TCont* pool = GetTypeRecord<PoolCachedElm>();
        EXPECT_EQ(pool->GetFreeCount(), 192u);
        EXPECT_EQ(GetThreadCache<PoolCachedElm>()->allocCount.load(), 63);
        EXPECT_EQ(pool->GetUsedCount(), 1u);
        TCont::FreeCached(e);
    }).join();
}

TEST(TCont, SixtyFourthFreeReturnsTheBatch) {
    std::thread([] {
        TCont* pool = nullptr;
        std::vector<PoolCachedFreeElm*> v;
        for (int i = 0; i < 64; ++i) v.push_back(TCont::AllocCached<PoolCachedFreeElm>());
        pool = GetTypeRecord<PoolCachedFreeElm>();
        EXPECT_EQ(pool->GetFreeCount(), 192u);
        TContCache* cache = GetThreadCache<PoolCachedFreeElm>();
        for (int i = 0; i < 63; ++i) TCont::FreeCached(v[std::size_t(i)]);
        EXPECT_EQ(cache->freeCount.load(), 63);
        EXPECT_EQ(pool->GetFreeCount(), 192u); // the 63rd does not go back yet
        TCont::FreeCached(v[63]);
        EXPECT_EQ(cache->freeCount.load(), 0);
        EXPECT_EQ(pool->GetFreeCount(), 256u);
        EXPECT_EQ(pool->GetUsedCount(), 0u);
        // An allocation never takes from the free items: it takes a new batch.
        auto* e = TCont::AllocCached<PoolCachedFreeElm>();
        EXPECT_EQ(pool->GetFreeCount(), 192u);
        TCont::FreeCached(e);
    }).join();
}

TEST(TCont, ThreadEndReturnsTheCache) {
    std::thread([] {
        auto* a = TCont::AllocCached<PoolThreadEndElm>();
        auto* b = TCont::AllocCached<PoolThreadEndElm>();
        TCont::FreeCached(a);
        (void)b; // b stays in use
    }).join();
    TCont* pool = GetTypeRecord<PoolThreadEndElm>();
    // 62 cached alloc items and 1 free item came back; b is still in use.
    EXPECT_EQ(pool->GetFreeCount(), 255u);
    EXPECT_EQ(pool->GetUsedCount(), 1u);
}

TEST(TCont, ManyThreadsKeepTheCountsBalanced) {
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::vector<PoolManyThreadsElm*> held;
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 100 + t; ++i) {
                    auto* e = TCont::AllocCached<PoolManyThreadsElm>();
                    ASSERT_NE(e, nullptr);
                    e->a = std::uint64_t(t);
                    held.push_back(e);
                }
                for (auto* e : held) {
                    EXPECT_EQ(e->a, std::uint64_t(t)); // nobody else got our element
                    TCont::FreeCached(e);
                }
                held.clear();
            }
        });
    }
    for (auto& th : threads) th.join();
    TCont* pool = GetTypeRecord<PoolManyThreadsElm>();
    EXPECT_EQ(pool->GetUsedCount(), 0u);
    EXPECT_EQ(pool->GetFreeCount(), pool->GetTotalCount());
}

TEST(TCont, FreeAllReportsLeaksAndFreesCleanPools) {
    LegacyLogCapture capture;
    std::vector<PoolLeakElm*> leaked;
    for (int i = 0; i < 5; ++i) leaked.push_back(TCont::Alloc<PoolLeakElm>());
    TCont::Free(leaked[3]);
    TCont::Free(leaked[4]);
    auto* clean = TCont::Alloc<PoolCleanElm>();
    TCont::Free(clean);

    TCont::FreeAll();
    const std::string out = capture.Text();
    EXPECT_NE(out.find("Freeing all TCont element blocks...\n"), std::string::npos);
    EXPECT_NE(out.find("PoolLeakElm: 3 elements were not freed. Blocks won't be freed.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("PoolCleanElm"), std::string::npos);
    EXPECT_EQ(GetTypeRecord<PoolLeakElm>()->GetBlockCount(), 1u);
    EXPECT_EQ(GetTypeRecord<PoolCleanElm>()->GetBlockCount(), 0u);
    EXPECT_EQ(GetTypeRecord<PoolCleanElm>()->GetTotalCount(), 0u);

    // A freed pool can be used again: it simply adds a block.
    auto* again = TCont::Alloc<PoolCleanElm>();
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(GetTypeRecord<PoolCleanElm>()->GetTotalCount(), 256u);
    TCont::Free(again);
    for (int i = 0; i < 3; ++i) TCont::Free(leaked[std::size_t(i)]);
}

TEST(TCont, LeakLineIsYellowThenGrey) {
    LegacyLogCapture capture;
    auto* e = TCont::Alloc<PoolLeakElm>();
    TCont::FreeAll();
    EXPECT_EQ(LegacyLog().GetColor(), TLogColor::Grey);
    EXPECT_EQ(LegacyLog().GetPrevColor(), TLogColor::LightYellow);
    TCont::Free(e);
}

TEST(TCont, FreeBlocksDestroysElementsOnlyWhenNothingIsInUse) {
    PoolCountedElm::constructed = PoolCountedElm::destroyed = 0;
    auto* e = TCont::Alloc<PoolCountedElm>();
    EXPECT_EQ(PoolCountedElm::constructed, 256);
    EXPECT_EQ(e->a, 7u); // blocks hold constructed elements (past the link)
    TCont* pool = GetTypeRecord<PoolCountedElm>();
    EXPECT_EQ(pool->FreeBlocks(), -1);
    EXPECT_EQ(PoolCountedElm::destroyed, 0);
    TCont::Free(e);
    EXPECT_EQ(pool->FreeBlocks(), 0);
    EXPECT_EQ(PoolCountedElm::destroyed, 256);
    EXPECT_EQ(pool->GetTotalCount(), 0u);
}

TEST(TCont, FreeBlocksOfACachedPoolClearsTheCaches) {
    auto* e = TCont::AllocCached<PoolCachedFreeBlocksElm>();
    TCont::FreeCached(e);
    TCont* pool = GetTypeRecord<PoolCachedFreeBlocksElm>();
    EXPECT_EQ(pool->GetUsedCount(), 0u);
    EXPECT_EQ(pool->FreeBlocks(), 0);
    EXPECT_EQ(GetThreadCache<PoolCachedFreeBlocksElm>()->allocCount.load(), 0);
    EXPECT_EQ(GetThreadCache<PoolCachedFreeBlocksElm>()->freeCount.load(), 0);
    // The cache holds nothing stale: the next allocation takes a new batch.
    auto* f = TCont::AllocCached<PoolCachedFreeBlocksElm>();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(pool->GetTotalCount(), 256u);
    TCont::FreeCached(f);
}

// A huge-page pool's first eight blocks come from the heap, the later ones from 2 MiB
// regions (ten blocks of 760-byte elements a region); every element of either kind is
// handed out zeroed, none twice, and the pool empties and grows again as before.
TEST(TCont, AHugePagePoolCutsItsLaterBlocksFromAlignedRegions) {
    constexpr std::uintptr_t kRegion = std::uintptr_t(2) << 20;
    constexpr std::size_t kBlockBytes = sizeof(PoolHugeElm) * TCont::kBlockSize;
    for (int round = 0; round < 2; ++round) {
        std::vector<PoolHugeElm*> taken;
        for (std::uint32_t i = 0; i < 30 * TCont::kBlockSize; ++i) {
            PoolHugeElm* e = TCont::Alloc<PoolHugeElm>();
            ASSERT_NE(e, nullptr);
            // The free-list link took the first 8 bytes; the rest as made.
            for (std::size_t w = 2; w < 190; ++w) ASSERT_EQ(e->words[w], 0u) << "element " << i;
            std::memset(e->words, 0xA5, sizeof e->words);
            taken.push_back(e);
        }
        TTypedCont<PoolHugeElm>* pool = GetTypeRecord<PoolHugeElm>();
        ASSERT_EQ(pool->GetBlockCount(), 30u);
        EXPECT_EQ(std::set<PoolHugeElm*>(taken.begin(), taken.end()).size(), taken.size());
        // Elements are handed out block by block in address order: the first of each block.
        std::set<std::uintptr_t> regions;
        for (std::size_t b = 8; b < 30; ++b) {
            const auto first = reinterpret_cast<std::uintptr_t>(taken[b * TCont::kBlockSize]);
            const std::uintptr_t region = first & ~(kRegion - 1);
            EXPECT_LE(first - region + kBlockBytes, kRegion) << "block " << b << " crosses its region";
            regions.insert(region);
        }
        EXPECT_EQ(regions.size(), 3u); // 22 blocks: ten, ten and two
        for (PoolHugeElm* e : taken) TCont::Free(e);
        EXPECT_EQ(pool->FreeBlocks(), 0);
        EXPECT_EQ(pool->GetTotalCount(), 0u);
    }
}

TEST(TCont, HazardLineNamesThePool) {
    LegacyLogCapture capture;
    TCont* pool = GetTypeRecord<PoolHazardElm>();
    CheckTypeRecordHazard(pool);
    EXPECT_EQ(capture.Text(), "");
    CheckTypeRecordHazard(pool); // a second modifier before the first ended
    pool->ClearBusy();
    EXPECT_EQ(capture.Text(),
              "Hazard detected when multiple threads tried to modify type record for PoolHazardElm\n");
    EXPECT_EQ(LegacyLog().GetColor(), TLogColor::Grey);
    EXPECT_EQ(LegacyLog().GetPrevColor(), TLogColor::LightRed);
}

TEST(TCont, PoolListHoldsEveryPoolInOrder) {
    GetTypeRecord<PoolFreshElm>();
    const auto pools = TCont::AllPools();
    bool found = false;
    for (TCont* p : pools) found |= (p == GetTypeRecord<PoolFreshElm>());
    EXPECT_TRUE(found);
}

} // namespace
