// Opening by flags word, reopening, and the byte spin lock.

#include "Core/Image/FileOpenFlags.h"

#include "Core/File/FileSystem.h"
#include "../File/TempDir.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

void Put(const yq::FilePath& p, const char* text) {
    FILE* f = std::fopen(p.NativeText().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

TEST(FileOpenFlags, FlagsOutsideTheTableOpenNothing) {
    yq::test::TempDir dir;
    Put(dir / "f", "x");
    for (std::uint32_t flags : {0u, 4u, 8u, 9u, 12u, 16u, 20u, 24u, 25u, 32u, 33u})
        EXPECT_EQ(yq::OpenFileByFlags(dir / "f", flags), nullptr) << flags;
    // The other names are the same functions.
    EXPECT_EQ(yq::OpenFileByMode(dir / "f", 4), nullptr);
    EXPECT_EQ(yq::ReopenFileByMode(nullptr, 5), nullptr);
}

TEST(FileOpenFlags, Flags22ReadsAndWritesUnlikeFlags6) {
    yq::test::TempDir dir;
    FILE* f = yq::OpenFileByFlags(dir / "t", 22);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(yq::FileSystem::Exists(dir / "t")); // temporary: no name left
    std::fputs("abc", f);
    std::rewind(f);
    char b[4] = {};
    EXPECT_EQ(std::fread(b, 1, 3, f), 3u);
    EXPECT_STREQ(b, "abc");
    std::fclose(f);

    FILE* g = yq::OpenFileByFlags(dir / "w", 6);
    ASSERT_NE(g, nullptr);
    std::fputs("abc", g);
    std::rewind(g);
    EXPECT_EQ(std::fread(b, 1, 3, g), 0u); // "wb" cannot read
    std::fclose(g);
}

TEST(FileOpenFlags, ReopenReadsFromTheStartIndependently) {
    yq::test::TempDir dir;
    Put(dir / "r", "hello");
    FILE* f = yq::OpenFileByFlags(dir / "r", 5);
    ASSERT_NE(f, nullptr);
    char c = 0;
    ASSERT_EQ(std::fread(&c, 1, 1, f), 1u);
    FILE* g = yq::ReopenFileByFlags(f, 1);
    ASSERT_NE(g, nullptr);
    char b[6] = {};
    EXPECT_EQ(std::fread(b, 1, 5, g), 5u);
    EXPECT_STREQ(b, "hello");
    EXPECT_EQ(std::ftell(f), 1); // the first stream kept its place
    EXPECT_EQ(yq::ReopenFileByFlags(f, 4), nullptr);
    std::fclose(g);
    std::fclose(f);
}

TEST(FileOpenFlags, ReopenReachesATemporaryFileThatLostItsName) {
    yq::test::TempDir dir;
    FILE* f = yq::OpenFileByFlags(dir / "tmp", 31);
    ASSERT_NE(f, nullptr);
    std::fputs("shared", f);
    std::fflush(f);
    FILE* g = yq::ReopenFileByFlags(f, 23);
    ASSERT_NE(g, nullptr);
    char b[7] = {};
    EXPECT_EQ(std::fread(b, 1, 6, g), 6u);
    EXPECT_STREQ(b, "shared");
    // Writes through the second stream reach the same file.
    std::rewind(g);
    std::fputs("S", g);
    std::fflush(g);
    std::rewind(f);
    EXPECT_EQ(std::fread(b, 1, 6, f), 6u);
    EXPECT_STREQ(b, "Shared");
    EXPECT_FALSE(yq::FileSystem::Exists(dir / "tmp (deleted)")); // no stray file made
    std::fclose(g);
    std::fclose(f);
}

TEST(SpinLock, FreeByteIsTakenAtOnceAndThreadsExclude) {
    std::atomic<std::uint8_t> byte{0};
    yq::SpinLockAcquire(&byte);
    EXPECT_EQ(byte.load(), 1);
    yq::SpinLockRelease(&byte);
    EXPECT_EQ(byte.load(), 0);

    // Plain (non-atomic) counter under the lock: any overlap would lose increments,
    // and the thread sanitizer build reports the race.
    std::int64_t counter = 0;
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                yq::SpinLockAcquire(&byte);
                ++counter;
                yq::SpinLockRelease(&byte);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, std::int64_t(kThreads) * kRounds);
    EXPECT_EQ(byte.load(), 0);
}

TEST(SpinLock, TwoThreadsAlternate) {
    yq::SpinLock lock;
    std::atomic<int> turn{0};
    std::vector<int> order;
    auto run = [&](int me) {
        for (int i = 0; i < 100; ++i) {
            while (turn.load() != me) std::this_thread::yield();
            {
                std::lock_guard g(lock);
                order.push_back(me);
            }
            turn.store(1 - me);
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    ASSERT_EQ(order.size(), 200u);
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], int(i % 2));
}

} // namespace
