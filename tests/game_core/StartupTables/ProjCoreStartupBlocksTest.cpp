// The legacy world core's start-up records: the world block, the streaming settings
// block and the 128 entity slots, with the values they hold before the program's entry.

#include "game_core/ProjCoreStartupBlocks.h"

#include <gtest/gtest.h>

namespace {

// Reads the start-up records through their accessors and compares them field by field with literal
// values. The records are shared by the whole program, so the checks hold only while nothing has
// changed them earlier in the same run, and a test must leave them as it found them.
TEST(ProjCoreStartupBlocks, WorldBlockIsAllZeroWithAnEmptySlotArray) {
    const LegacyWorldBlock& w = GetLegacyWorldBlock();
    EXPECT_EQ(gLegacyWorldBlock, &w);
    for (const LegacyWorldRecord& r : w.records)
        for (std::uint8_t b : r.bytes) ASSERT_EQ(b, 0);
    EXPECT_EQ(w.position[0], 0);
    EXPECT_EQ(w.position[1], 0);
    EXPECT_EQ(w.position[2], 0);
    EXPECT_EQ(w.objects.UsedCount(), 0);
    EXPECT_EQ(w.objects.End(), 0);
    // The mutex is free.
    LegacyWorldBlock& block = GetLegacyWorldBlock();
    // try_lock fails at once instead of blocking if the mutex is held. The unlock must follow,
    // since the block lives on after this test.
    ASSERT_TRUE(block.objects.mutex.try_lock());
    block.objects.mutex.unlock();
}

TEST(ProjCoreStartupBlocks, StreamingSettingsInFieldOrder) {
    const LegacyStreamingSettings& s = GetLegacyStreamingSettings();
    EXPECT_EQ(s.i0, 0);
    EXPECT_EQ(s.b1, 0);
    EXPECT_EQ(s.i2, 8192);
    // Floats are compared exactly, which works because the fields are expected to hold the same
    // float literals, with no arithmetic in between.
    EXPECT_EQ(s.f3, 1.0f);
    EXPECT_EQ(s.f4, 0.6f);
    EXPECT_EQ(s.b5, 0);
    EXPECT_EQ(s.f6, 0.25f);
    EXPECT_EQ(s.f7, 33.0f);
    EXPECT_EQ(s.i8, 1);
    EXPECT_EQ(s.i9, 100);
    EXPECT_EQ(s.tail.s0, 0);
    EXPECT_EQ(s.tail.b1, 0);
    EXPECT_EQ(s.tail.u2, 0u);
    EXPECT_EQ(s.tail.u3, 0u);
    EXPECT_EQ(s.tail.f4, 1.0f);
    EXPECT_EQ(s.tail.f5, 1.0f);
    EXPECT_EQ(s.tail.b6, 1);
}

TEST(ProjCoreStartupBlocks, EntitySlotsAreEmpty) {
    const auto& slots = GetLegacyEntitySlots();
    ASSERT_EQ(slots.size(), 128u);
    for (const LegacyEntitySlot& e : slots) {
        // Adds the slot's index to a failure message, as the 128 slots are checked by the same
        // lines.
        SCOPED_TRACE(&e - slots.data());
        EXPECT_EQ(e.u0, 0u);
        EXPECT_EQ(e.i1, 0);
        EXPECT_EQ(e.i2, -1);
        // The OR of two fields is 0 only if both are 0, so one check covers the pair.
        EXPECT_EQ(e.u3 | e.u4, 0u);
        EXPECT_EQ(e.i5, -1);
        EXPECT_EQ(e.u6 | e.u7, 0u);
        EXPECT_EQ(e.i8, -1);
        EXPECT_EQ(e.i9, -100000000);
        EXPECT_EQ(e.rotation[0], 0.0f);
        EXPECT_EQ(e.rotation[1], 0.0f);
        EXPECT_EQ(e.rotation[2], 0.0f);
        EXPECT_EQ(e.rotation[3], 1.0f);
        EXPECT_EQ(e.v10[0], 0.0f);
        EXPECT_EQ(e.v10[1], 0.0f);
        EXPECT_EQ(e.v10[2], 1.0f);
        EXPECT_EQ(e.v10[3], 1.0f);
        EXPECT_EQ(e.f11, 0.15f);
        EXPECT_EQ(e.i12, 0);
        EXPECT_EQ(e.u13, 0u);
        EXPECT_EQ(e.i14, 0);
        EXPECT_EQ(e.f15, 1.0f);
        EXPECT_EQ(e.i16 | e.i17, 0);
        EXPECT_EQ(e.f18, 1.0f);
        EXPECT_EQ(e.i19 | e.i20, 0);
        // 256: the bytes 0 then 1 in memory.
        const auto* pair = reinterpret_cast<const std::uint8_t*>(&e.u21);
        EXPECT_EQ(pair[0], 0);
        EXPECT_EQ(pair[1], 1);
        EXPECT_EQ(e.u22, 0u);
        EXPECT_EQ(e.i23, 0);
    }
}

} // namespace
