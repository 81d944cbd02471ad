/*
 * Checks two lookups from a sleep code to its name, and the reset of a block of slots. Both
 * lookups take a flag that picks the long or the short form, and both answer "Invalid" for a code
 * outside their list. The reset is run on a block full of garbage, so its result cannot depend on
 * what the memory held before.
 */
#include "kq_t/PhysSleepNames.h"
#include "kqPhys/KqPhysKineticProps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(PhysSleepNames, States) {
    struct Case {
        int code;
        const char* longForm;
        const char* shortForm;
    } cases[] = {{0, "Sleeping", "Slpng"}, {1, "FallingAsleep", "FalSl"}, {2, "WakingUp", "WakUp"},
                 {3, "Awake", "Awk"},      {4, "Invalid", "Invalid"},    {-1, "Invalid", "Invalid"}};
    for (const Case& c : cases) {
        // The strings are compared character by character, so the exact spelling in these lists is
        // part of what callers can rely on.
        EXPECT_STREQ(SleepStateName(c.code, false), c.longForm) << c.code;
        EXPECT_STREQ(SleepStateName(c.code, true), c.shortForm) << c.code;
    }
}

TEST(PhysSleepNames, Reasons) {
    // Codes 0 to 13 have names. 14 is the first code past the end, while -1 and INT32_MIN cover
    // the negative side, which an upper limit alone would let through.
    struct Case {
        int code;
        const char* longForm;
        const char* shortForm;
    } cases[] = {{0, "NotSet", "NotSet"},
                 {1, "HostoryTooShort", "ShortHist"},
                 {2, "HighVelocity", "HiVel"},
                 {3, "Velocity", "Vel"},
                 {4, "HighAngVelocity", "HiAngV"},
                 {5, "AngVelocity", "AngV"},
                 {6, "HighAcceleration", "HiAcc"},
                 {7, "Acceleration", "Acc"},
                 {8, "LargeDPos", "LrgDPos"},
                 {9, "DPos", "DPos"},
                 {10, "LargeDRot", "LrgDRot"},
                 {11, "DRot", "DRot"},
                 {12, "CollisionMagnitude", "CollMag"},
                 {13, "ForceWhileStuck", "FrcStuck"},
                 {14, "Invalid", "Invalid"},
                 {-1, "Invalid", "Invalid"},
                 {INT32_MIN, "Invalid", "Invalid"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(SleepReasonName(c.code, false), c.longForm) << c.code;
        EXPECT_STREQ(SleepReasonName(c.code, true), c.shortForm) << c.code;
    }
}

TEST(KqPhysKineticProps, ResetSlotsGivesInitialContents) {
    KqPhysKineticProps::SlotBlock block;
    // With each byte at 0xA5, a field that ResetSlots leaves out keeps a value that the checks
    // below reject.
    std::memset(&block, 0xA5, sizeof block);
    KqPhysKineticProps::ResetSlots(block);
    for (const auto& s : block.slots) {
        EXPECT_EQ(s.ids[0], -1);
        EXPECT_EQ(s.ids[1], -1);
        for (auto b : s.head) EXPECT_EQ(b, 0);
        // The vectors do not reset to all zeros: the fourth component is 1, so clearing the block
        // with memset would not be enough.
        for (const auto& v : s.vectors) {
            EXPECT_EQ(v[0], 0.0f);
            EXPECT_EQ(v[1], 0.0f);
            EXPECT_EQ(v[2], 0.0f);
            EXPECT_EQ(v[3], 1.0f);
        }
        for (auto b : s.tail) EXPECT_EQ(b, 0);
        EXPECT_EQ(s.stamp, 0u);
    }
    EXPECT_EQ(block.factor, 0.9f);
}

} // namespace
