#include "Core/Globals/ThreadRandomSeed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

TEST(ThreadRandomSeed, StartingValueIsRandModuloAndNeverZero) {
    EXPECT_EQ(yq::ThreadRandomSeedFrom(0), 1u);
    EXPECT_EQ(yq::ThreadRandomSeedFrom(2147483647), 1u); // RAND_MAX on glibc
    EXPECT_EQ(yq::ThreadRandomSeedFrom(2147483646), 2147483646u);
    EXPECT_EQ(yq::ThreadRandomSeedFrom(12345), 12345u);
}

TEST(ThreadRandomSeed, EachThreadStartsFromTheNextRandValue) {
    std::srand(77);
    const int first = std::rand();
    std::srand(77);
    std::uint32_t seen = 0;
    std::thread([&] { seen = yq::ThreadRandomSeed(); }).join();
    EXPECT_EQ(seen, yq::ThreadRandomSeedFrom(first));
}

TEST(ThreadRandomSeed, SeedBelongsToItsThread) {
    std::uint32_t& mine = yq::ThreadRandomSeed();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(&mine, &yq::ThreadRandomSeed()); // one seed per thread, kept
    mine = 424242;
    std::vector<std::uint32_t> others(4);
    std::vector<std::thread> threads;
    for (auto& o : others) threads.emplace_back([&o] { o = yq::ThreadRandomSeed(); });
    for (auto& t : threads) t.join();
    for (std::uint32_t o : others) {
        EXPECT_NE(o, 0u);
        EXPECT_NE(o, 424242u);
    }
    EXPECT_EQ(yq::ThreadRandomSeed(), 424242u);
}

} // namespace
