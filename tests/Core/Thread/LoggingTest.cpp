#include "Core/Thread/Logging.h"
#include "Core/Thread/AppTime.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

TEST(Logging, LoggerExistsOnlyBetweenInitAndShutdown) {
    EXPECT_EQ(yq::Logging::GetLogger(), nullptr);
    YQ_LOG_INFO("dropped before init {}", 1);
    ASSERT_TRUE(yq::Logging::Init("studio", 4, false, 1));
    ASSERT_NE(yq::Logging::GetLogger(), nullptr);
    yq::Logging::Shutdown();
    EXPECT_EQ(yq::Logging::GetLogger(), nullptr);
}

TEST(Logging, ProgramLevelsMapToLibraryLevels) {
    using L = spdlog::level::level_enum;
    const std::tuple<int, L> cases[] = {
        {0, L::critical}, {1, L::err}, {2, L::warn}, {3, L::info},
        {4, L::debug},    {5, L::trace}, {6, L::off}, {-1, L::off},
    };
    for (auto [program, library] : cases)
        EXPECT_EQ(yq::Logging::ToLibraryLevel(program), library) << program;
}

TEST(AppTime, NeverNegativeNorDecreasing) {
    double a = yq::GetAppTime();
    double b = yq::GetAppTime();
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, a);
    EXPECT_LE(yq::ProcessStartTime(), yq::SteadyNowNs());
}

} // namespace
