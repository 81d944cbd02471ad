// The spring manager's table grows as the world's other slot tables do.

#include "PhysWorldTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The spring table is one of the world's slot tables: it grows by 1024 slots at a
// time, its used-bit set by whole runs of 32 words.
TEST(PhysSpringTableStorage, GrowsByThousandTwentyFourSlots) {
    _KqPhysWorld w;
    KqPhysics::SpringManager& m = w.springs;
    ASSERT_NE(m.AddSpring(1, 2), nullptr);
    EXPECT_EQ(m.springs.Capacity(), 1024u);
    EXPECT_EQ(m.springs.MaskWordCount(), 32u);
    EXPECT_EQ(m.springs.FreeHead(), 1);
    EXPECT_EQ(m.springs.End(), 1);
    for (int i = 1; i < 1024; ++i) ASSERT_NE(m.AddSpring(1, 2), nullptr);
    EXPECT_EQ(m.springs.Capacity(), 1024u);
    KqPhysics::_Spring* s = m.AddSpring(1, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, 1024);
    EXPECT_EQ(m.springs.Capacity(), 2048u);
    EXPECT_EQ(m.springs.MaskWordCount(), 64u);
}

} // namespace
