// Block store and load limiter.

#include "Database/Private/BlockStore.h"
#include "Database/Private/LoadLimiter.h"
#include "../../Core/File/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace yq::database;

BlockBytes Filled(std::uint8_t v) {
    BlockBytes b;
    b.fill(v);
    return b;
}

BlockStore MakeShared() { return BlockStore(std::vector<BlockBytes>{Filled(0), Filled(0xFF)}); }

TEST(BlockStore, ContentHash) {
    BlockBytes b{};
    EXPECT_EQ(BlockContentHash(b.data()), 0u);
    b[0] = 1; // word 0 = 1
    EXPECT_EQ(BlockContentHash(b.data()), 5944711979223u);
    b[0] = 0;
    b[63] = 1; // word 31 = 256
    EXPECT_EQ(BlockContentHash(b.data()), (256ull * 3873446749003ull) % 0x7FFFFFFFFC7ull);
}

TEST(BlockStore, ConstantsAllocationAndReuse) {
    BlockStore s = MakeShared();
    EXPECT_EQ(s.GetConstantCount(), 2u);
    const std::uint32_t a = s.Allocate();
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(s.FindEqual(Filled(0).data()), 0u);
    EXPECT_EQ(s.FindEqual(Filled(0xFF).data()), 1u);
    EXPECT_EQ(s.FindEqual(Filled(7).data()), kNoBlock);
    std::memset(s.GetData(a), 9, 64);
    // Freed slots go to the tails of the stripes and are reused last: release a and
    // a few more, then allocate until a comes back.
    s.Release(a);
    std::vector<std::uint32_t> more;
    for (int i = 0; i < 8; ++i) more.push_back(s.Allocate());
    for (std::uint32_t m : more) s.Release(m);
    std::set<std::uint32_t> seen;
    std::uint32_t again = kNoBlock;
    for (int i = 0; i < 400 && again != a; ++i) {
        again = s.Allocate();
        EXPECT_TRUE(seen.insert(again).second);
    }
    ASSERT_EQ(again, a);
    EXPECT_EQ(std::memcmp(s.GetData(a), Filled(0).data(), 64), 0);
    EXPECT_EQ(s.GetData(std::uint32_t(s.GetSlotCount())), nullptr);
}

TEST(BlockStore, EveryConstantIsFoundAmongManyAndNearMissesAreNot) {
    // Many constants that differ in one middle byte only (the quick key reads the first
    // and last words, so all share one key) and many that differ in the first or last
    // word: each is found at its index, a block one bit away from any is not.
    std::vector<BlockBytes> constants;
    for (int i = 0; i < 3000; ++i) {
        BlockBytes b = Filled(0x11);
        const int kind = i % 3;
        if (kind == 0) {
            b[30] = std::uint8_t(i), b[31] = std::uint8_t(i >> 8);
        } else if (kind == 1) {
            b[0] = std::uint8_t(i), b[1] = std::uint8_t(i >> 8);
        } else {
            b[62] = std::uint8_t(i), b[63] = std::uint8_t(i >> 8);
        }
        constants.push_back(b);
    }
    const BlockStore s(constants);
    for (std::size_t i = 0; i < constants.size(); ++i) {
        ASSERT_EQ(s.FindEqual(constants[i].data()), std::uint32_t(i)) << i;
        BlockBytes near = constants[i];
        near[40] ^= 0x80;
        EXPECT_EQ(s.FindEqual(near.data()), kNoBlock) << i;
    }
}

TEST(BlockStore, PrivateStoreRefillsItsStripes) {
    BlockStore s(std::uint64_t(0));
    EXPECT_EQ(s.Allocate(), 0u);
    const std::uint64_t slots = s.GetSlotCount();
    EXPECT_EQ(slots, 64u);
    // Stripe 0 gives 0, 4th allocation overall... take 15 from each stripe in turn.
    for (int i = 1; i < 4 * 15; ++i) s.Allocate();
    EXPECT_EQ(s.GetSlotCount(), slots + 4 * 16);
    EXPECT_EQ(s.GetBlockCount(), 60u);
}

TEST(BlockStore, RunsAreFreshCountedAndGoBackThroughRelease) {
    BlockStore s(std::uint64_t(0));
    const std::uint32_t single = s.Allocate();
    const std::uint32_t first = s.AllocateRun(3000); // more than the store holds: it grows
    EXPECT_EQ(s.GetBlockCount(), 3001u);
    EXPECT_GE(s.GetSlotCount(), std::uint64_t(first) + 3000);
    for (std::uint32_t b = first; b < first + 3000; ++b) {
        ASSERT_NE(b, single);
        ASSERT_NE(s.GetData(b), nullptr);
        // Each block is one cache line, in every run the store grew by.
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(s.GetData(b)) % 64, 0u) << b;
        std::memset(s.GetData(b), int(b & 0xFF), 64);
    }
    EXPECT_EQ(s.GetData(first + 2999)[0], std::uint8_t((first + 2999) & 0xFF));
    for (std::uint32_t b = first + 1000; b < first + 3000; ++b) s.Release(b);
    EXPECT_EQ(s.GetBlockCount(), 1001u);
    std::set<std::uint32_t> again;
    for (int i = 0; i < 2000; ++i) again.insert(s.Allocate()); // the released ones come back
    EXPECT_EQ(again.size(), 2000u);
    EXPECT_EQ(s.GetBlockCount(), 3001u);
    for (std::uint32_t b = first; b < first + 1000; ++b) EXPECT_EQ(again.count(b), 0u);
}

TEST(BlockStore, WritableDeduplicateShare) {
    BlockStore s = MakeShared();
    const std::uint32_t w = s.MakeWritable(1);
    EXPECT_GE(w, 2u);
    EXPECT_EQ(std::memcmp(s.GetData(w), Filled(0xFF).data(), 64), 0);
    EXPECT_EQ(s.GetRefCount(1), std::uint32_t(-1)); // one reference fewer than none: the caller's fault
    s.AddRef(1);
    EXPECT_EQ(s.MakeWritable(w), w);
    const std::uint64_t count = s.GetBlockCount();
    EXPECT_EQ(s.Deduplicate(w), 1u);
    EXPECT_EQ(s.GetRefCount(1), 1u);
    EXPECT_EQ(s.GetBlockCount(), count - 1);
    const std::uint32_t a = s.Allocate();
    std::memset(s.GetData(a), 5, 64);
    const std::uint32_t b = s.Share(a);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::memcmp(s.GetData(a), s.GetData(b), 64), 0);
    EXPECT_EQ(s.Share(0), 0u);
    EXPECT_EQ(s.GetRefCount(0), 1u);
    EXPECT_EQ(s.GetRefCount(a), 1u);
}

TEST(BlockStore, ThreadsAllocateDistinctBlocks) {
    BlockStore s(std::uint64_t(64));
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::vector<std::uint32_t>> got(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::uint32_t a = s.Allocate();
                std::memset(s.GetData(a), t + 1, 64);
                got[t].push_back(a);
                if (i % 3 == 0) {
                    s.Release(got[t].back());
                    got[t].pop_back();
                }
            }
        });
    for (auto& t : ts) t.join();
    std::set<std::uint32_t> all;
    for (int t = 0; t < kThreads; ++t)
        for (std::uint32_t a : got[t]) {
            EXPECT_TRUE(all.insert(a).second);
            EXPECT_EQ(s.GetData(a)[5], t + 1);
        }
    EXPECT_EQ(s.GetBlockCount(), all.size());
}

TEST(BlockStore, BlocksAllocatedInTurnLieInOrderAndEveryFreedSlotComesBack) {
    // One thread's allocations of fresh slots come one after another: at most one step
    // other than +1 in each group of 64 (the stripes' last slots stay at their tails).
    {
        BlockStore s(std::uint64_t(0));
        std::uint32_t last = s.Allocate(), jumps = 0;
        for (int i = 1; i < 64 * 40; ++i) {
            const std::uint32_t a = s.Allocate();
            jumps += a != last + 1;
            last = a;
        }
        EXPECT_LE(jumps, 40u);
        EXPECT_EQ(s.GetBlockCount(), 64u * 40);
    }
    // Threads that allocate and release at once wait for their turn's stripe, so the
    // four lists get their shares of the releases as of the allocations, to within a
    // few blocks; a stripe may still come back for fresh slots before the others took
    // theirs, and those go to the others' free lists. After every block is released,
    // one thread allocating on hands out every slot the store had, once each, but the
    // stripes' last ones (four): the slots and 4,096 more allocations drain every list.
    BlockStore s(std::uint64_t(0));
    constexpr int kThreads = 4, kEach = 40000;
    std::vector<std::vector<std::uint32_t>> live(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            std::uint32_t x = 0x9E3779B9u * std::uint32_t(t + 1);
            for (int i = 0; i < kEach; ++i) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                if (live[t].empty() || x % 5 < 3) live[t].push_back(s.Allocate());
                else {
                    const std::size_t k = x % live[t].size();
                    s.Release(live[t][k]);
                    live[t][k] = live[t].back();
                    live[t].pop_back();
                }
            }
        });
    for (auto& t : ts) t.join();
    for (auto& l : live)
        for (std::uint32_t a : l) s.Release(a);
    ASSERT_EQ(s.GetBlockCount(), 0u);
    const std::uint64_t slots = s.GetSlotCount();
    std::vector<int> seen(slots, 0);
    for (std::uint64_t i = 0; i < slots + 4096; ++i) {
        const std::uint32_t a = s.Allocate();
        if (a < slots) ++seen[a];
    }
    std::uint64_t missing = 0;
    for (std::uint64_t a = 0; a < slots; ++a) {
        EXPECT_LE(seen[a], 1) << a;
        missing += seen[a] == 0;
    }
    EXPECT_LE(missing, 4u);
}

// Threads that churn blocks, each holding at most two at a time, never make the store
// grow past what the stripes' turn allows. Allocation pick k and release pick k both go
// to stripe k mod 4, so on a stripe the allocations outrun the releases by at most a
// quarter of the picks not yet matched (the blocks held plus one pick a thread in
// flight), two for rounding, and one release a thread picked but not yet done. A
// stripe refills when its list is down to one slot: the first time after 15 more
// allocations than releases, then every 16, and each refill starts at most one group
// of 64 fresh slots.
TEST(BlockStore, ChurningThreadsKeepTheSlotsBoundedByTheBlocksTheyHold) {
    constexpr int kHeld = 2, kOperations = 200000;
    for (const int threads : {2, 4, 8}) {
        BlockStore s(std::uint64_t(0));
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; ++t)
            ts.emplace_back([&s, t] {
                std::uint32_t held[kHeld];
                int n = 0;
                std::uint32_t x = 0x9E3779B9u * std::uint32_t(t + 1);
                for (int i = 0; i < kOperations; ++i) {
                    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                    if (n == 0 || (n < kHeld && x % 2 == 0)) {
                        held[n++] = s.Allocate();
                    } else {
                        const int k = int(x % std::uint32_t(n));
                        s.Release(held[k]);
                        held[k] = held[--n];
                    }
                }
                while (n > 0) s.Release(held[--n]);
            });
        for (auto& t : ts) t.join();
        EXPECT_EQ(s.GetBlockCount(), 0u);
        const double ahead = double(threads * kHeld + threads) / 4.0 + 2.0 + double(threads);
        const std::uint64_t refillsAStripe = ahead < 15.0 ? 0 : std::uint64_t((ahead - 15.0) / 16.0) + 1;
        const std::uint64_t bound = 64 * (1 + 4 * refillsAStripe);
        EXPECT_LE(s.GetSlotCount(), bound) << threads << " threads holding at most " << threads * kHeld
                                           << " blocks";
    }
}

struct VectorEnumerator final : BtContentEnumerator {
    explicit VectorEnumerator(std::vector<BlockBytes> v) : blocks(std::move(v)) {}
    bool IsValid() override { return at < blocks.size(); }
    const std::uint8_t* Current() override { return blocks[at].data(); }
    void Next() override { ++at; }
    std::vector<BlockBytes> blocks;
    std::size_t at = 0;
};

TEST(BlockStore, SelectConstantBlocks) {
    std::vector<BlockBytes> v;
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 160 - 10 * i; ++k) v.push_back(Filled(std::uint8_t(i + 2)));
    for (int i = 0; i < 50; ++i) v.push_back(Filled(0));
    v.push_back(Filled(100)); // seen once: never a constant
    auto r = BlockStore::SelectConstantBlocks(std::make_unique<VectorEnumerator>(v), 10);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], Filled(0));
    EXPECT_EQ(r[1], Filled(0xFF));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r[2 + i], Filled(std::uint8_t(i + 2)));

    std::vector<BlockBytes> distinct;
    for (int i = 0; i < 100; ++i) distinct.push_back(Filled(std::uint8_t(i + 2)));
    EXPECT_EQ(BlockStore::SelectConstantBlocks(std::make_unique<VectorEnumerator>(distinct), 100).size(), 2u);

    VectorEnumerator e(v);
    BlockFrequencyFilter f(e, v.size(), 4);
    EXPECT_TRUE(f.Passes(Filled(2).data()));
    EXPECT_FALSE(f.Passes(Filled(100).data())) << "a block seen once never passes";
}

// ---- load limiter ----------------------------------------------------------------

struct FakePage final : LoadLimiter::Handle {
    explicit FakePage(std::uint64_t size, std::vector<int>* log = nullptr, int id = 0) : size(size), log(log), id(id) {}
    bool DoLoad(std::uint64_t& t) override {
        t = withRecord ? 5 : kNoTime;
        loaded = true;
        return true;
    }
    bool DoUnload(std::uint64_t& t) override {
        if (!DoSave(t)) return false;
        loaded = false;
        if (log) log->push_back(id);
        return true;
    }
    bool DoSave(std::uint64_t& t) override {
        t = dirty ? 7 : kNoTime;
        if (failSave && dirty) return false;
        dirty = false;
        ++saves;
        return true;
    }
    bool DoRemove(std::uint64_t& t) override {
        t = kNoTime;
        return true;
    }
    bool IsDirty() override { return dirty; }
    void GetMemoryUsage(std::uint64_t& l, std::uint64_t& b, std::uint64_t& e) override {
        l = loaded ? size : 0;
        b = loaded ? 64 : 0;
        e = 0;
    }
    std::uint64_t size;
    std::vector<int>* log;
    int id;
    bool loaded = false, dirty = false, failSave = false, withRecord = false;
    int saves = 0;
};

TEST(LoadLimiter, EvictsOldestUnreferencedFirst) {
    LoadLimiter lim(250);
    std::vector<int> order;
    std::vector<std::unique_ptr<FakePage>> pages;
    for (int i = 0; i < 5; ++i) pages.push_back(std::make_unique<FakePage>(100, &order, i));
    LoadLimiter::Handle::Acquire(pages[0].get(), &lim);
    LoadLimiter::Handle::Release(pages[0].get(), &lim);
    LoadLimiter::Handle::Acquire(pages[1].get(), &lim); // held
    LoadLimiter::Handle::Acquire(pages[2].get(), &lim);
    LoadLimiter::Handle::Release(pages[2].get(), &lim);
    // Loading page 2 went over the limit: the sweep took page 0 before 2 joined.
    EXPECT_EQ(lim.GetCurrentLoad(), 200u);
    LoadLimiter::Handle::Acquire(pages[3].get(), &lim);
    LoadLimiter::Handle::Release(pages[3].get(), &lim);
    // Loading page 3 swept from the oldest: 0 went, 1 is held, 2 went.
    EXPECT_EQ(order, (std::vector<int>{0, 2}));
    EXPECT_EQ(lim.GetLoadedPageCount(), 2u);
    EXPECT_EQ(lim.evictionCount, 2u);
    EXPECT_EQ(lim.peakLoad.load(), 300u);
    EXPECT_FALSE(pages[0]->IsLoaded());
    EXPECT_TRUE(pages[1]->IsLoaded());
    LoadLimiter::Handle::Release(pages[1].get(), &lim);
    for (auto& p : pages) lim.RemovePage(p.get());
    EXPECT_EQ(lim.GetCurrentLoad(), 0u);
}

TEST(LoadLimiter, PreferredZeroKeepsOnlyHeldAndNewest) {
    LoadLimiter lim(0);
    std::vector<std::unique_ptr<FakePage>> pages;
    for (int i = 0; i < 4; ++i) pages.push_back(std::make_unique<FakePage>(10));
    LoadLimiter::Handle::Acquire(pages[0].get(), &lim);
    for (int i = 1; i < 4; ++i) {
        LoadLimiter::Handle::Acquire(pages[i].get(), &lim);
        LoadLimiter::Handle::Release(pages[i].get(), &lim);
    }
    EXPECT_TRUE(pages[0]->IsLoaded());
    EXPECT_FALSE(pages[1]->IsLoaded());
    EXPECT_FALSE(pages[2]->IsLoaded());
    EXPECT_TRUE(pages[3]->IsLoaded());
    LoadLimiter::Handle::Release(pages[0].get(), &lim);
    for (auto& p : pages) lim.RemovePage(p.get());
}

TEST(LoadLimiter, DirtyReleaseUpdatesFiguresAndSweeps) {
    LoadLimiter lim(1000);
    FakePage a(100), b(100);
    LoadLimiter::Handle::Acquire(&a, &lim);
    a.dirty = true;
    a.size = 40; // shrank
    LoadLimiter::Handle::Release(&a, &lim);
    EXPECT_EQ(lim.GetCurrentLoad(), 40u);
    EXPECT_TRUE(a.IsLoaded());
    LoadLimiter::Handle::Acquire(&b, &lim);
    lim.SetPreferredLoad(50);
    b.dirty = true;
    LoadLimiter::Handle::Release(&b, &lim); // over the limit: a, then b go (saved first)
    EXPECT_FALSE(a.IsLoaded());
    EXPECT_FALSE(b.IsLoaded());
    EXPECT_EQ(lim.saveCount, 2u);
    EXPECT_EQ(lim.shortestSaveTime, 7u);
    EXPECT_EQ(lim.evictedPageCount, 2u);
    // Reading an evicted page back counts a read and one evicted page fewer.
    a.withRecord = true;
    lim.SetPreferredLoad(1000);
    LoadLimiter::Handle::Acquire(&a, &lim);
    EXPECT_EQ(lim.readCount, 1u);
    EXPECT_EQ(lim.shortestReadTime, 5u);
    EXPECT_EQ(lim.evictedPageCount, 1u);
    LoadLimiter::Handle::Release(&a, &lim);
    lim.RemovePage(&a);
    lim.RemovePage(&b);
}

TEST(LoadLimiter, FailedSaveKeepsThePageLoaded) {
    yq::test::LogCapture log;
    LoadLimiter lim(0);
    FakePage a(100), b(100);
    LoadLimiter::Handle::Acquire(&a, &lim);
    a.dirty = true;
    a.failSave = true;
    LoadLimiter::Handle::Release(&a, &lim);
    LoadLimiter::Handle::Acquire(&b, &lim);
    LoadLimiter::Handle::Release(&b, &lim);
    EXPECT_TRUE(a.IsLoaded()); // unsaved edits are never dropped
    EXPECT_TRUE(a.loaded);
    EXPECT_TRUE(a.dirty);
    EXPECT_GE(lim.failedUnloadCount, 1u);
    EXPECT_TRUE(log.Contains("Saving DB pages failed (1 failed saves since the last report)"));
    a.failSave = false;
    lim.SavePages(10); // within the back-off: the sweep leaves it alone
    EXPECT_TRUE(a.dirty);
    EXPECT_TRUE(LoadLimiter::Handle::Save(&a)); // an explicit save is always tried
    EXPECT_FALSE(a.dirty);
    lim.RemovePage(&a);
    lim.RemovePage(&b);
}

// A disk that stays full: sweeps over many changed pages try one save per back-off
// interval, not one per page and release.
TEST(LoadLimiter, FailedSavesBackOff) {
    yq::test::LogCapture log;
    LoadLimiter lim(0);
    std::vector<std::unique_ptr<FakePage>> pages;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i) {
        pages.push_back(std::make_unique<FakePage>(100));
        FakePage& p = *pages.back();
        p.failSave = true;
        LoadLimiter::Handle::Acquire(&p, &lim);
        p.dirty = true;
        LoadLimiter::Handle::Release(&p, &lim);
    }
    lim.SavePages(1000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One try when the first save fails, then one more per interval that passed.
    const auto allowed = std::uint64_t(seconds / LoadLimiter::kSaveBackoffSeconds) + 1;
    EXPECT_GE(lim.failedSaveCount, 1u);
    EXPECT_LE(lim.failedSaveCount, allowed);
    // At most one line per interval.
    const std::string text = log.Text();
    std::uint64_t lines = 0;
    for (auto at = text.find("Saving DB pages failed"); at != std::string::npos;
         at = text.find("Saving DB pages failed", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, lim.failedSaveCount);
    for (auto& p : pages) {
        EXPECT_TRUE(p->dirty); // every edit is still in memory
        EXPECT_TRUE(p->IsLoaded());
    }
    // Saving on request is never held back, and reports the failure.
    EXPECT_FALSE(LoadLimiter::Handle::Save(pages.front().get()));
    for (auto& p : pages) lim.RemovePage(p.get());
}

TEST(LoadLimiter, OverLimitWarningIsRateLimited) {
    yq::test::LogCapture log;
    LoadLimiter::ResetWarningInterval();
    LoadLimiter lim(0);
    FakePage a(10), b(10);
    LoadLimiter::Handle::Acquire(&a, &lim);
    LoadLimiter::Handle::Acquire(&b, &lim); // a is held: the sweep fails and warns
    EXPECT_TRUE(log.Contains("Unable to free enough DB pages to meet the preferred load limit. current block count = 2"));
    EXPECT_EQ(LoadLimiter::GetWarningIntervalMs(), 20u);
    log.Clear();
    LoadLimiter::Handle::Release(&b, &lim);
    b.dirty = true;
    LoadLimiter::Handle::Acquire(&b, &lim);
    LoadLimiter::Handle::Release(&b, &lim); // within 20 ms: no second warning
    EXPECT_FALSE(log.Contains("Unable to free"));
    LoadLimiter::Handle::Release(&a, &lim);
    lim.RemovePage(&a);
    lim.RemovePage(&b);
    // Save and Remove on a held page warn and go ahead.
    LoadLimiter lim2(1 << 20);
    FakePage c(1);
    LoadLimiter::Handle::Acquire(&c, &lim2);
    c.dirty = true;
    EXPECT_TRUE(LoadLimiter::Handle::Save(&c));
    EXPECT_TRUE(log.Contains("Attempting to save page"));
    EXPECT_TRUE(LoadLimiter::Handle::Remove(&c));
    EXPECT_TRUE(log.Contains("Attempting to remove database page"));
    LoadLimiter::Handle::Release(&c, &lim2);
    lim2.RemovePage(&c);
    for (int i = 0; i < 10; ++i) LoadLimiter::ResetWarningInterval();
}

} // namespace
