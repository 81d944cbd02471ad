// Per-thread pool caches given back when their thread ends: the mesh pool's cache,
// both lists of a cache, and a thread that ends after its pool was torn down at exit.

#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TCont.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

static_assert(TContThreadCached<_ZdMesh_>::value, "the mesh pool keeps per-thread caches");

namespace {

struct ExitCacheElm {
    std::uint64_t a, b;
};

} // namespace

YQ_TCONT_THREAD_CACHED(ExitCacheElm);

TEST(ThreadExitCache, MeshCacheOfBothListsReturnsWhenTheThreadEnds) {
    TCont* pool = GetTypeRecord<_ZdMesh_>();
    ASSERT_NE(pool, nullptr);
    ASSERT_TRUE(pool->IsThreadCached());
    const std::uint32_t usedBefore = pool->GetUsedCount();
    std::int32_t allocLeft = -1, freeHeld = -1;
    std::thread([&] {
        std::vector<_ZdMesh_*> meshes;
        for (int i = 0; i < 10; ++i)
            meshes.push_back(TCont::AllocCached<_ZdMesh_>());
        for (_ZdMesh_* m : meshes)
            TCont::FreeCached(m);
        TContCache* cache = GetThreadCache<_ZdMesh_>();
        allocLeft = cache->allocCount.load();
        freeHeld = cache->freeCount.load();
    }).join();
    // Both lists were filled when the thread ended: 54 never handed out, 10 freed.
    EXPECT_EQ(allocLeft, 54);
    EXPECT_EQ(freeHeld, 10);
    EXPECT_EQ(pool->GetUsedCount(), usedBefore);
    EXPECT_EQ(pool->GetFreeCount(), pool->GetTotalCount() - usedBefore);
}

TEST(ThreadExitCache, TenCachedElementsComeBackToTheFreeCount) {
    TCont* pool = GetTypeRecord<ExitCacheElm>();
    ASSERT_NE(pool, nullptr);
    // Fill the calling thread's cache first so that the pool's own count is settled.
    std::thread([] { TCont::FreeCached(TCont::AllocCached<ExitCacheElm>()); }).join();
    const std::uint32_t freeBefore = pool->GetFreeCount();
    std::vector<ExitCacheElm*> handed;
    std::mutex m;
    std::condition_variable cv;
    bool cached = false, finish = false;
    std::thread t([&] {
        std::vector<ExitCacheElm*> mine;
        for (int i = 0; i < 10; ++i)
            mine.push_back(TCont::AllocCached<ExitCacheElm>());
        for (ExitCacheElm* e : mine)
            TCont::FreeCached(e); // ten elements now sit in this thread's free list
        std::unique_lock<std::mutex> lock(m);
        cached = true;
        cv.notify_all();
        cv.wait(lock, [&] { return finish; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return cached; });
        // The thread took a batch of 64 from the pool and still holds all of it.
        EXPECT_EQ(pool->GetFreeCount(), freeBefore - 64);
        finish = true;
        cv.notify_all();
    }
    t.join();
    EXPECT_EQ(pool->GetFreeCount(), freeBefore);
}

// Runs in the death test's child: a thread caches an element, the process exits, and
// the thread ends only after the pool's exit mark has run.
struct LateThread {
    std::mutex m;
    std::condition_variable cv;
    bool cached = false;
    bool finish = false;
    std::thread thread;
    TCont* pool = nullptr;
    std::uint32_t freeAtExit = 0;
};
LateThread* gLate = nullptr;

[[noreturn]] void ExitWithLateThread() {
    static LateThread late;
    gLate = &late;
    // Registered before the pool exists, so it runs after the pool's exit mark.
    std::atexit([] {
        LateThread& l = *gLate;
        const bool gone = GetTypeRecord<ExitCacheElm>() == nullptr;
        l.freeAtExit = l.pool->GetFreeCount();
        {
            std::lock_guard<std::mutex> lock(l.m);
            l.finish = true;
        }
        l.cv.notify_all();
        l.thread.join(); // its cache flush runs now, after the teardown
        const bool untouched = l.pool->GetFreeCount() == l.freeAtExit;
        _exit(gone && untouched ? 0 : 1);
    });
    late.thread = std::thread([] {
        LateThread& l = *gLate;
        TCont::FreeCached(TCont::AllocCached<ExitCacheElm>());
        std::unique_lock<std::mutex> lock(l.m);
        l.cached = true;
        l.cv.notify_all();
        l.cv.wait(lock, [&] { return l.finish; });
    });
    {
        std::unique_lock<std::mutex> lock(late.m);
        late.cv.wait(lock, [&] { return late.cached; });
    }
    late.pool = GetTypeRecord<ExitCacheElm>();
    std::exit(2);
}

TEST(ThreadExitCacheDeathTest, ThreadEndingAfterThePoolIsGoneLeavesItAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithLateThread(), ::testing::ExitedWithCode(0), "");
}
