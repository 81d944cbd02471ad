// The string table's first growth, observed in a process of its own (this binary
// holds nothing else), so no other test has taken entries before.
#include "kq_t/TStr2.h"

#include <gtest/gtest.h>

namespace {

TEST(TStr2Table, FirstEntriesAndGrowth) {
    ASSERT_EQ(TStr2Table::Capacity(), 0);
    EXPECT_EQ(TStr2Table::AllocEntry(), 1); // index 0 is never handed out
    EXPECT_EQ(TStr2Table::Capacity(), 2048);
    int last = 1;
    for (int i = 2; i <= 2047; ++i) last = TStr2Table::AllocEntry();
    EXPECT_EQ(last, 2047);
    EXPECT_EQ(TStr2Table::Capacity(), 2048);
    EXPECT_EQ(TStr2Table::AllocEntry(), 2048);
    EXPECT_EQ(TStr2Table::Capacity(), 4096);

    // A freed entry is handed out next.
    TStr2 s;
    ASSERT_EQ(s.Set("x"), 0);
    const int idx = s.index;
    ASSERT_EQ(s.Set(nullptr), 0);
    EXPECT_EQ(s.index, -1);
    EXPECT_EQ(TStr2Table::AllocEntry(), idx);
}

} // namespace
