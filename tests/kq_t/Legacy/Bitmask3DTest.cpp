#include "kq_t/Bitmask3D.h"

#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(Bitmask3D, NewMaskIsEmpty) {
    Bitmask3D m;
    const std::int32_t p[3] = {0, 0, 0};
    EXPECT_EQ(m.minCorner[0], INT32_MAX);
    EXPECT_EQ(m.maxCorner[2], INT32_MIN);
    EXPECT_TRUE(m.words.empty());
    EXPECT_FALSE(m.Get(p));
    m.Set(p);
    EXPECT_TRUE(m.words.empty());
}

TEST(Bitmask3D, WordCounts) {
    struct Case {
        std::int32_t size[3];
        std::size_t words;
    } cases[] = {{{64, 1, 1}, 1}, {{65, 1, 1}, 2}, {{4, 4, 4}, 1}, {{5, 5, 5}, 2}, {{0, 9, 9}, 0}};
    for (const Case& c : cases) {
        Bitmask3D m;
        const std::int32_t o[3] = {-3, 7, 100};
        ASSERT_EQ(m.Alloc(o, c.size), 0);
        EXPECT_EQ(m.words.size(), c.words) << c.size[0] << "x" << c.size[1] << "x" << c.size[2];
    }
}

TEST(Bitmask3D, CornersUseFirstAndLastBit) {
    Bitmask3D m;
    const std::int32_t o[3] = {-10, 20, -30};
    const std::int32_t s[3] = {5, 3, 7}; // 105 points
    ASSERT_EQ(m.Alloc(o, s), 0);
    const std::int32_t lo[3] = {-10, 20, -30};
    const std::int32_t hi[3] = {-6, 22, -24};
    m.Set(lo);
    EXPECT_EQ(m.words[0], 1u);
    EXPECT_TRUE(m.Get(lo));
    m.Set(hi);
    EXPECT_EQ(m.words[1], std::uint64_t(1) << (104 - 64));
    EXPECT_TRUE(m.Get(hi));

    // x fastest, then y, then z.
    const std::int32_t p[3] = {-9, 21, -29}; // ((1 * 3) + 1) * 5 + 1 = 21
    m.Set(p);
    EXPECT_TRUE((m.words[0] >> 21) & 1u);

    // Outside the box on any side: nothing set or read.
    const std::int32_t outside[][3] = {{-11, 20, -30}, {-5, 20, -30}, {-10, 19, -30},
                                       {-10, 23, -30}, {-10, 20, -31}, {-10, 20, -23}};
    const auto before = m.words;
    for (const auto& q : outside) {
        EXPECT_FALSE(m.Get(q));
        m.Set(q);
    }
    EXPECT_EQ(m.words, before);
}

TEST(Bitmask3D, SecondAllocClearsEverything) {
    Bitmask3D m;
    const std::int32_t o[3] = {0, 0, 0};
    const std::int32_t s[3] = {8, 8, 8};
    ASSERT_EQ(m.Alloc(o, s), 0);
    for (std::int32_t i = 0; i < 8; ++i) {
        const std::int32_t p[3] = {i, i, i};
        m.Set(p);
    }
    ASSERT_EQ(m.Alloc(o, s), 0);
    for (auto w : m.words) EXPECT_EQ(w, 0u);
}

TEST(Bitmask3D, SizeLimit) {
    const std::int32_t atLimit[3] = {2048, 2048, 4096};
    const std::int32_t overLimit[3] = {2049, 2048, 4096};
    EXPECT_EQ(Bitmask3D::CountBits(atLimit), std::int64_t(1) << 34);
    EXPECT_EQ(Bitmask3D::CountBits(overLimit), -1);
    // Products that wrap 64 bits must not pass as small ones.
    const std::int32_t huge[3] = {1 << 30, 1 << 30, 1 << 30};
    EXPECT_EQ(Bitmask3D::CountBits(huge), -1);
    const std::int32_t negative[3] = {-4, 4, 4};
    EXPECT_EQ(Bitmask3D::CountBits(negative), -1);
    const std::int32_t threeNegative[3] = {-4, -4, -4};
    EXPECT_EQ(Bitmask3D::CountBits(threeNegative), -1);
    const std::int32_t twoNegative[3] = {-4, -4, 2};
    EXPECT_EQ(Bitmask3D::CountBits(twoNegative), 32);
}

TEST(Bitmask3D, RefusalReportsAndLeavesTheMaskAsItWas) {
    legacy_test::LegacyLogCapture cap;
    Bitmask3D m;
    const std::int32_t o[3] = {1, 2, 3};
    const std::int32_t s[3] = {10, 10, 10};
    ASSERT_EQ(m.Alloc(o, s), 0);
    const std::int32_t p[3] = {5, 5, 5};
    m.Set(p);

    const std::int32_t o2[3] = {-100, -100, -100};
    const std::int32_t big[3] = {2049, 2048, 4096};
    EXPECT_EQ(m.Alloc(o2, big), -1);
    EXPECT_EQ(cap.TextInColour(12),
              "Error: Bitmask3D::Alloc: segment mask too large - seems like the populated scene is humonguous?\n");
    EXPECT_EQ(LegacyLog().GetColor(), 7);
    // Still the old box, the old bits.
    EXPECT_EQ(m.minCorner[0], 1);
    EXPECT_EQ(m.maxCorner[2], 13);
    EXPECT_TRUE(m.Get(p));
    const std::int32_t negative[3] = {-1, 5, 5};
    EXPECT_EQ(m.Alloc(o2, negative), -1);
    EXPECT_TRUE(m.Get(p));
}

TEST(Bitmask3D, NonPositiveExtentHoldsNoPoint) {
    Bitmask3D m;
    const std::int32_t o[3] = {0, 0, 0};
    const std::int32_t s[3] = {-4, -4, 2}; // product 32, but no point inside
    ASSERT_EQ(m.Alloc(o, s), 0);
    for (std::int32_t x = -5; x <= 5; ++x) {
        const std::int32_t p[3] = {x, x, 0};
        m.Set(p);
        EXPECT_FALSE(m.Get(p));
    }
    for (auto w : m.words) EXPECT_EQ(w, 0u);
}

} // namespace
