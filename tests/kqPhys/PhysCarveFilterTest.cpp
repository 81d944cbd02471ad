// The carve filter: batches per interval, the strongest records kept, dead objects
// dropped, carve points moved into the surface by their depth.

#include "Core/File/LogCapture.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "PhysWorldTestSupport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <limits>
#include <vector>

using phys_test::PhysWorldFixture;
using KqPhysExecuteStep::Interactions::FilterInteractionsForCarveOps;

namespace {

// Tests put records straight into the carve array with Add, run the filter at a chosen time in
// seconds, and read the same array back, since the filter edits it in place.
class PhysCarveFilter : public ::testing::Test, public PhysWorldFixture {
protected:
    void SetUp() override {
        // Objects 1 to 3 exist for the lookup, with a size that falls in the smallest depth class.
        // Tests needing a dead object use an id outside this set.
        for (std::int32_t id : {1, 2, 3}) objects.table[id].size = 0.0f;
    }
    // Fields not set here are value-initialised, so the point starts at the origin and a test can
    // read the carve depth directly from point[1].
    void Add(std::int32_t object, float key, float dirY = -1.0f) {
        _KqPhysStepInteractionRec r{};
        r.objectId = object;
        r.direction[1] = dirY;
        r.key = key;
        world->carve.mEditOpInteractionArray.push_back(r);
    }
    // Keys come back in array order, so comparing them checks both which records survived and how
    // they were sorted.
    std::vector<float> Keys() const {
        std::vector<float> k;
        for (const auto& r : world->carve.mEditOpInteractionArray) k.push_back(r.key);
        return k;
    }
};

TEST_F(PhysCarveFilter, OneBatchPerInterval) {
    Add(1, 1.0f);
    FilterInteractionsForCarveOps(*world, 0.0);
    EXPECT_TRUE(world->carve.mCanExecEdits);
    EXPECT_EQ(world->carve.lastEditStampUs, 0);
    const float y = world->carve.mEditOpInteractionArray[0].point[1];
    // Half of the 0.10 s interval has passed, so the call is not due: it clears the verdict but
    // keeps the record for the next batch.
    FilterInteractionsForCarveOps(*world, 0.05);
    EXPECT_FALSE(world->carve.mCanExecEdits);
    ASSERT_EQ(Keys().size(), 1u);
    EXPECT_EQ(world->carve.mEditOpInteractionArray[0].point[1], y);  // untouched between batches
    // Exactly one interval after the stamp of 0 already counts as due. The stamp is the call's
    // time in microseconds, so 0.1 s becomes 100000.
    FilterInteractionsForCarveOps(*world, 0.1);
    EXPECT_TRUE(world->carve.mCanExecEdits);
    EXPECT_EQ(world->carve.lastEditStampUs, 100000);
}

TEST_F(PhysCarveFilter, KeepsTheStrongestAndDropsDeadObjects) {
    world->carve.mMaxEditsToExecPerInterval = 2;
    Add(1, 1.0f);
    Add(2, 5.0f);
    // This is the strongest key, so dead objects must go before the cut to two. Cutting first
    // would keep 7 and 5, then lose 7 and leave a single record.
    Add(9, 7.0f);  // no such object
    Add(3, 3.0f);
    FilterInteractionsForCarveOps(*world, 1.0);
    EXPECT_EQ(Keys(), (std::vector<float>{5.0f, 3.0f}));
    EXPECT_TRUE(world->carve.mCanExecEdits);
}

TEST_F(PhysCarveFilter, ADueCallWithNothingLeavesTheVerdict) {
    FilterInteractionsForCarveOps(*world, 1.0);
    EXPECT_FALSE(world->carve.mCanExecEdits);
    EXPECT_EQ(world->carve.lastEditStampUs, -1);
    Add(1, 1.0f);
    FilterInteractionsForCarveOps(*world, 2.0);
    EXPECT_TRUE(world->carve.mCanExecEdits);
    world->carve.mEditOpInteractionArray.clear();
    // The interval has passed but the array is empty, so neither verdict nor stamp changes. This
    // differs from a call that is not due, which sets the verdict to false.
    FilterInteractionsForCarveOps(*world, 3.0);
    EXPECT_TRUE(world->carve.mCanExecEdits);  // kept
    EXPECT_EQ(world->carve.lastEditStampUs, 2000000);
}

TEST_F(PhysCarveFilter, AMaximumOfZeroEmptiesEveryCall) {
    world->carve.mMaxEditsToExecPerInterval = 0;
    Add(1, 1.0f);
    FilterInteractionsForCarveOps(*world, 1.0);
    EXPECT_TRUE(Keys().empty());
    EXPECT_FALSE(world->carve.mCanExecEdits);
    Add(1, 1.0f);
    FilterInteractionsForCarveOps(*world, 1.01);  // not due: still emptied
    EXPECT_TRUE(Keys().empty());
    // A negative limit must not be turned into an unsigned count, where -4 would become huge and
    // keep every record.
    world->carve.mMaxEditsToExecPerInterval = -4;  // negative: keeps none
    Add(1, 1.0f);
    FilterInteractionsForCarveOps(*world, 5.0);
    EXPECT_TRUE(Keys().empty());
}

// The expected depth is a size depth plus 0.2 m times the key, all multiplied by the depth factor.
// The size depth is interpolated between the settings for 0.1 m, 1 m and 10 m. For 0.55 m, (0.55 -
// 0.1) / 0.9 = 0.5, giving (0.3 + 0.1) * 2 = 0.8 m.
TEST_F(PhysCarveFilter, DepthsByObjectSizeAndImpact) {
    KqPhysCarveFilter& f = world->carve;
    f.carveDy10cm = 0.3f;
    f.carveDy1m = 0.5f;
    f.carveDy10m = 2.0f;
    f.mPhysImpulseCarveDepthCf = 2.0f;
    const struct {
        float sizeMetres;  // g, in metres
        float key;
        float depth;       // metres
    } cases[] = {
        {0.05f, 1.0f, (0.3f + 0.2f) * 2.0f},                          // below 10 cm: the 10 cm depth
        {0.1f, 0.0f, 0.3f * 2.0f},
        {0.55f, 0.0f, (0.3f + 0.2f * 0.5f) * 2.0f},                   // half way to 1 m
        {1.0f, 1.0f, (0.5f + 0.2f) * 2.0f},
        {5.5f, 0.0f, (0.5f + 1.5f * 0.5f) * 2.0f},                    // half way to 10 m
        {40.0f, 0.5f, (2.0f + 0.1f) * 2.0f},                          // capped at 10 m
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.3f * 2.0f}, // a NaN size counts as the smallest
    };
    for (const auto& c : cases) {
        // Inverts the conversion to metres, size * 1.4 / 8192, so that 1 m is stored as about 5851
        // units.
        objects.table[1].size = c.sizeMetres * 8192.0f / 1.4f;
        f.mEditOpInteractionArray.clear();
        // Every case runs at time 1.0, so without this reset the second case would fall inside the
        // first one's interval and not be due.
        f.lastEditStampUs = -1;
        // The length of 2 shows that the direction is normalised: the point moves by the depth,
        // not by twice the depth.
        Add(1, c.key, -2.0f);  // direction (0, -2, 0): the point moves up by the depth
        FilterInteractionsForCarveOps(*world, 1.0);
        ASSERT_EQ(f.mEditOpInteractionArray.size(), 1u);
        EXPECT_NEAR(f.mEditOpInteractionArray[0].point[1], c.depth * 8192.0f, 1.0f) << c.sizeMetres;
        EXPECT_EQ(f.mEditOpInteractionArray[0].point[0], 0.0f);
    }
}

TEST_F(PhysCarveFilter, HostileRecordsLeaveFinitePointsAndAnOrderedArray) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The limit equals the number of records, so none is cut and the full order can be checked.
    world->carve.mMaxEditsToExecPerInterval = 4;
    // NaN compares false with everything, which breaks the ordering a plain sort by key relies on.
    // The filter has to place it last, even after minus infinity.
    Add(1, kNaN);
    Add(2, kInf, kNaN);
    // A zero vector has no length to divide by, so normalising it unguarded would put NaN into the
    // point.
    Add(3, 2.0f, 0.0f);  // no direction
    Add(1, -kInf);
    // Converting a NaN time to an integer stamp is undefined in C++, so the time needs handling as
    // well as the records.
    FilterInteractionsForCarveOps(*world, std::numeric_limits<double>::quiet_NaN());
    const std::vector<float> keys = Keys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], kInf);
    EXPECT_EQ(keys[1], 2.0f);
    EXPECT_EQ(keys[2], -kInf);
    EXPECT_TRUE(std::isnan(keys[3]));
    for (const auto& r : world->carve.mEditOpInteractionArray)
        for (float v : r.point) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(PhysCarveFilter, DebugTexts) {
    world->carve.debugPrints = true;
    world->carve.debugLogs = true;
    Add(1, 1.0f);
    legacy_test::LegacyLogCapture log;
    yq::test::LogCapture logger;
    FilterInteractionsForCarveOps(*world, 1.0);
    // This line is written before the batch is decided, hence mCanExecEdits=0 here and 1 in the
    // line that follows.
    const std::string line = "FilterInteractions:  mPhysImpulseCarveDepthCf=1.00  mIntervalBetweenEditsS=0.10  "
                             "mMaxEditsToExecPerInterval=1  mInteractionArray.size=0  mEditOpInteractionArray.size=1  "
                             "mCanExecEdits=0";
    EXPECT_EQ(log.Text(), line + "\n->mCanExecEdits=1\n");
    EXPECT_NE(logger.Text().find("info|" + line), std::string::npos);
    EXPECT_NE(logger.Text().find("info|->mCanExecEdits=1"), std::string::npos);
}

// A lookup that holds the filter past its 1 ms (the clock is watched, not slept on).
void HoldTwoMilliseconds() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// The report writer is a lambda without captures, so it reaches its list through this function.
// The list outlives a single test and must be cleared before use.
std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
}

TEST_F(PhysCarveFilter, ASlowCallIsReportedOncePerInterval) {
    Reports().clear();
    // The rate limit persists between calls, so a report from an earlier test could otherwise
    // suppress the one expected here.
    KqPhysExecuteStep::Interactions::FilterAnomalyRateLimit() = yq::ScopeTimeGuardRateLimit{};
    yq::ScopeTimeGuard::SetReportWriter([](std::string_view text) { Reports().emplace_back(text); });
    objects.onFind = &HoldTwoMilliseconds;
    Add(1, 1.0f);
    FilterInteractionsForCarveOps(*world, 1.0);
    Add(2, 1.0f);
    FilterInteractionsForCarveOps(*world, 2.0);  // slow again, inside the 5 s of the report
    // Both hooks are removed before the first ASSERT, which returns from the test on failure and
    // would leave the writer installed for later tests.
    objects.onFind = nullptr;
    yq::ScopeTimeGuard::SetReportWriter(nullptr);
    ASSERT_EQ(Reports().size(), 1u);
    const std::string& r = Reports()[0];
    EXPECT_NE(r.find("Execution time anomaly"), std::string::npos) << r;
    EXPECT_NE(r.find("info: FilterInteractionsForCarveOps"), std::string::npos) << r;
    EXPECT_NE(r.find("maxTime=0.00100s"), std::string::npos) << r;
    // The scope names the legacy source it stands for, not this tree's file.
    EXPECT_NE(r.find("scope starting on line 33 "), std::string::npos) << r;
    EXPECT_NE(r.find("file:'kqPhys/kqPhysStepInteraction'"), std::string::npos) << r;
}

} // namespace
