// The scope helpers of the application clock: a measured scope and a flag cleared at
// the scope's end, on a normal and on an exceptional way out.

#include "Core/Thread/AppTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace yq {
namespace {

TEST(ScopeHelpers, ElapsedTimeScopeMeasuresOnlyWhenStarted) {
    double target = -1.0;
    { const ElapsedTimeScope off(target, 0.0); }
    EXPECT_EQ(target, -1.0) << "a start of 0 means no measurement";

    // The elapsed time lies within what the steady clock saw around the scope.
    const auto outerStart = std::chrono::steady_clock::now();
    double start = 0.0;
    StoreAppTime(start);
    EXPECT_GT(start, 0.0);
    try {
        const ElapsedTimeScope on(target, start);
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    const double outer = std::chrono::duration<double>(std::chrono::steady_clock::now() - outerStart).count();
    EXPECT_GE(target, 0.0);
    EXPECT_LE(target, outer) << "measured on the way out of the exception too";
}

TEST(ScopeHelpers, ClearFlagOnExitOnEveryWayOut) {
    bool flag = true;
    { const ClearFlagOnExit clear(flag); EXPECT_TRUE(flag); }
    EXPECT_FALSE(flag);
    flag = true;
    try {
        const ClearFlagOnExit clear(flag);
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(flag);
}

} // namespace
} // namespace yq
