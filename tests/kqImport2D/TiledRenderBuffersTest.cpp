/*
 * Checks how three buffers of one size are allocated, filled and cut into tile views that point
 * into them. The constructor does the whole job for the size it is given. A 0 x 0 set starts
 * empty, so a test can choose another layout, initialise the buffers by hand and then call
 * LayoutTiles.
 */
#include "kqImport2D/TiledRenderBuffers.h"

#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(TiledRenderBuffers, EmptySetAllocatesNothingAndReportsNothing) {
    legacy_test::LegacyLogCapture log;
    {
        // The inner block ends the set's life before the log is read, so messages from the
        // destructor count too.
        TiledRenderBuffers set(0, 0);
        EXPECT_EQ(set.pairBuffer.pixels, nullptr);
        EXPECT_EQ(set.greyBuffer.pixels, nullptr);
        EXPECT_EQ(set.maxBuffer.pixels, nullptr);
        EXPECT_EQ(set.tiles[0].greyInner.pixels, nullptr);
        EXPECT_EQ(set.layouts.current, 3);
        EXPECT_EQ(set.layouts.count, 20);
        EXPECT_EQ(set.layouts.layouts[19].columns * set.layouts.layouts[19].rows, 64);
    }
    EXPECT_EQ(log.Text(), "");
}

TEST(TiledRenderBuffers, FourByOneLayoutOfAHundredByFifty) {
    legacy_test::LegacyLogCapture log;
    {
        TiledRenderBuffers set(100, 50);
        ASSERT_NE(set.greyBuffer.pixels, nullptr);
        EXPECT_EQ(set.greyBuffer.Words()[0], TiledRenderBuffers::kGrey);
        EXPECT_EQ(set.maxBuffer.Words()[100 * 50 - 1], TiledRenderBuffers::kMax);
        const auto* pair = static_cast<const std::int32_t*>(set.pairBuffer.pixels);
        EXPECT_EQ(pair[0], 0);
        EXPECT_EQ(pair[1], 2147483647);
        EXPECT_EQ(set.greyBuffer.flags & 0x780u, 0x680u);
        EXPECT_EQ(set.maxBuffer.flags & 0x780u, 0x380u);

        struct Case {
            int slot, outerLeft, x0, y0, x1, y1;
        };
        // A border of 2 on each side leaves 96 x 46, so the four tiles are 24 wide and start at 2
        // + 24 * slot. The inner area lies 2 further in: slot 1 spans 26 to 50 outside and 28 to
        // 48 inside.
        for (const Case& c : {Case{0, 2, 4, 4, 24, 46}, {1, 26, 28, 4, 48, 46}, {2, 50, 52, 4, 72, 46},
                              {3, 74, 76, 4, 96, 46}}) {
            const TileSlot& t = set.tiles[c.slot];
            EXPECT_EQ(t.x0, c.x0);
            EXPECT_EQ(t.y0, c.y0);
            EXPECT_EQ(t.x1, c.x1);
            EXPECT_EQ(t.y1, c.y1);
            EXPECT_EQ(t.greyOuter.width, 24);
            EXPECT_EQ(t.greyOuter.height, 46);
            EXPECT_EQ(t.greyOuter.Words(), set.greyBuffer.Words() + 2 * 100 + c.outerLeft);
            EXPECT_EQ(t.maxInner.Words(), set.maxBuffer.Words() + 4 * 100 + c.x0);
            EXPECT_EQ(static_cast<std::uint8_t*>(t.pairInner.pixels),
                      static_cast<std::uint8_t*>(set.pairBuffer.pixels) + (4 * 100 + c.x0) * 8);
            EXPECT_TRUE(t.greyInner.IsExternal());
            // A view is 20 words wide here but steps by the parent's row of 100 words.
            EXPECT_EQ(t.greyInner.stride, 100);
            EXPECT_EQ(t.greyInner.capacity, ~std::uint64_t(0));
        }
        EXPECT_EQ(set.tiles[4].greyOuter.pixels, nullptr);
    }
    EXPECT_EQ(log.Text(), ""); // the destructor released the buffers; views own nothing
}

TEST(TiledRenderBuffers, OddPositionsRoundDownAndTinyBuffersStayUncut) {
    TiledRenderBuffers set(0, 0);
    set.layouts.current = 2; // 3 x 1
    ASSERT_EQ(set.pairBuffer.InitPairs(35, 20, true, nullptr), 0);
    ASSERT_EQ(set.greyBuffer.InitWords(35, 20, true, nullptr), 0);
    ASSERT_EQ(set.maxBuffer.Init(35, 20, true, nullptr), 0);
    set.LayoutTiles();
    // W = 31: tiles start at 2, 12 (2 + 10), 22 (2 + 20); widths follow the rounding.
    EXPECT_EQ(set.tiles[1].greyOuter.Words() - set.greyBuffer.Words(), 2 * 35 + 12);
    // The right edge, 2 + 31 = 33, rounds down to the even 32, which leaves the last tile 10 wide.
    EXPECT_EQ(set.tiles[2].greyOuter.width, 32 - 22);
    for (const TileSlot& t : set.tiles)
        EXPECT_GE(t.greyInner.width, 0);

    TiledRenderBuffers tiny(5, 5);
    EXPECT_NE(tiny.greyBuffer.pixels, nullptr);
    // The border leaves just 1 x 1 of a 5 x 5 buffer, so no tile is cut.
    EXPECT_EQ(tiny.tiles[0].greyOuter.pixels, nullptr);
}

} // namespace
