// Voxel renderer modes from the command line, and profiling zones closed on every
// way out.

#include "Core/CommandLine.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Thread.h"
#include "Core/Thread/YQLog.h"
#include "Core/Thread/YQLogTimerScope.h"
#include "Studio/App/FrameZones.h"
#include "Studio/App/VoxelRenderCliModes.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace yq::studio {
namespace {

TEST(VoxelRenderCliModesTest, ClientBuildChangesOnlyWhatIsGiven) {
    VoxelRenderCliModes modes;
    modes.groupingMode = 7;
    ApplyVoxelRenderCliModes(CommandLine("--pbr", "/bin/x"), false, modes);
    EXPECT_EQ(modes.pbrMode, 1);
    EXPECT_EQ(modes.groupingMode, 7);
    ApplyVoxelRenderCliModes(CommandLine("--yqvvrend-ra-sibling-grouping=5", "/bin/x"), false, modes);
    EXPECT_EQ(modes.groupingMode, 5);

    VoxelRenderCliModes untouched;
    ApplyVoxelRenderCliModes(CommandLine("", "/bin/x"), false, untouched);
    EXPECT_EQ(untouched.pbrMode, -1) << "not given stays apart from an explicit 0";
    EXPECT_EQ(untouched.groupingMode, -1);
}

TEST(VoxelRenderCliModesTest, ServerBuildAlwaysSetsBothAndKeepsAnUnsupportedMode) {
    VoxelRenderCliModes modes;
    modes.pbrMode = 1;
    modes.groupingMode = 2;
    ApplyVoxelRenderCliModes(CommandLine("", "/bin/x"), true, modes);
    EXPECT_EQ(modes.pbrMode, 0);
    EXPECT_EQ(modes.groupingMode, 0);
    ApplyVoxelRenderCliModes(CommandLine("--pbr --yqvvrend-ra-sibling-grouping=5", "/bin/x"), true, modes);
    EXPECT_EQ(modes.pbrMode, 1);
    EXPECT_EQ(modes.groupingMode, 5);
}

TEST(FrameZoneTest, AccumulatingZoneAddsUpAndSurvivesExceptions) {
    YQLog& log = YQLog::Get();
    const char* name = "DEVa/Test Accumulating Zone";
    log.ResetTimer(name);
    double total = 0.0;
    for (int i = 0; i < 3; ++i) {
        try {
            FrameZone zone(name, FrameZone::kAccumulate);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (i == 1)
                throw std::runtime_error("step failed");
        } catch (const std::runtime_error&) {
        }
        const double now = log.GetTimer(name).duration;
        EXPECT_GT(now, total) << "opening " << i << " was not added";
        total = now;
    }
    EXPECT_GE(total, 0.006);
}

TEST(FrameZoneTest, PlainZoneKeepsTheLastOpening) {
    YQLog& log = YQLog::Get();
    const char* name = "DEVa/Test Plain Zone";
    {
        FrameZone zone(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(log.GetTimer(name).duration, 0.02);
    // The second opening lasts no longer than the clock saw around it (a stalled thread
    // may make that long too, but never shorter than what the zone measured).
    const auto start = std::chrono::steady_clock::now();
    { FrameZone zone(name); }
    const double second = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(log.GetTimer(name).duration, second);
}

// A zone through a kept slot reports what the zone by name did, on the one timer of
// that name: a plain zone's duration is its last opening and its end moves the
// main-thread mark back to it; an accumulating zone adds each opening and leaves the
// mark where the step put it. Each kind runs by name, by slot, then by name again.
TEST(FrameZoneTest, SlottedZoneReportsWhatTheNamedZoneDid) {
    struct Case {
        const char* name;
        FrameZone::Kind kind;
    };
    const Case cases[] = {{"DEVa/Test Slotted Plain Zone", FrameZone::kPlain},
                          {"DEVa/Test Slotted Accumulating Zone", FrameZone::kAccumulate}};
    YQLog& log = YQLog::Get();
    Thread::SetMainThread();
    const bool watching = log.IsMainThreadWatching();
    log.SetMainThreadWatching(true);
    for (const Case& c : cases) {
        const FrameZoneSlot slot(c.name);
        EXPECT_EQ(slot.timer, log.GetTimerSlot(c.name));
        for (const bool bySlot : {false, true, false}) {
            SCOPED_TRACE(std::string(c.name) + (bySlot ? " by slot" : " by name"));
            const double before = log.GetTimer(c.name).duration;
            const double opened = GetAppTime();
            double inside = 0.0;
            double start = 0.0;
            {
                std::optional<FrameZone> zone;
                if (bySlot)
                    zone.emplace(slot, c.kind);
                else
                    zone.emplace(c.name, c.kind);
                start = log.GetTimer(c.name).start;
                EXPECT_EQ(log.GetMainThreadMark().name, c.name) << "the opening moves the mark";
                log.StartTimer("DEVa/Test Slotted Zone Step"); // the step moves the mark away
                inside = GetAppTime();
            }
            const double closed = GetAppTime();
            EXPECT_GE(start, opened);
            EXPECT_LE(start, inside);
            const double added = log.GetTimer(c.name).duration - (c.kind == FrameZone::kAccumulate ? before : 0.0);
            EXPECT_GE(added, inside - start);
            EXPECT_LE(added, closed - start);
            EXPECT_EQ(log.GetMainThreadMark().name,
                      c.kind == FrameZone::kPlain ? c.name : "DEVa/Test Slotted Zone Step");
        }
        std::size_t named = 0;
        for (const YQLog::NamedTimer& t : log.GetTimersWithPrefix(c.name))
            named += t.name == c.name;
        EXPECT_EQ(named, 1u);
    }
    log.SetMainThreadWatching(watching);
}

// The render frame's zones as one chain of slot links inside the enclosing zone report
// what the nested zones did (an enclosing zone, a first step, a second step): each
// zone's start within its opening, its duration bounded by the readings around it, the
// mark on the step inside each step and on the enclosing zone at the end; also when the
// second step is left by an exception. Each form runs nested, chained, nested again.
TEST(FrameZoneTest, ChainedSlotZonesReportWhatNestedZonesDid) {
    const char* const names[] = {"DEVa/Test Chain Frame", "DEVa/Test Chain First Step", "DEVa/Test Chain Second Step"};
    const FrameZoneSlot frame(names[0]);
    const FrameZoneSlot first(names[1]);
    const FrameZoneSlot second(names[2]);
    YQLog& log = YQLog::Get();
    Thread::SetMainThread();
    const bool watching = log.IsMainThreadWatching();
    log.SetMainThreadWatching(true);
    for (const bool throws : {false, true}) {
        for (const bool chained : {false, true, false}) {
            SCOPED_TRACE(std::string(chained ? "chained" : "nested") + (throws ? ", the second step throws" : ""));
            double readings[4] = {};
            double starts[3] = {};
            const double opened = GetAppTime();
            try {
                const auto firstStep = [&] {
                    starts[1] = log.GetTimer(names[1]).start;
                    EXPECT_EQ(log.GetMainThreadMark().name, names[1]);
                    readings[0] = GetAppTime();
                };
                const auto secondStep = [&] {
                    readings[1] = GetAppTime();
                    starts[2] = log.GetTimer(names[2]).start;
                    EXPECT_EQ(log.GetMainThreadMark().name, names[2]);
                    readings[2] = GetAppTime();
                    if (throws)
                        throw std::runtime_error("step failed");
                };
                if (chained) {
                    YQLogTimerChain steps(frame.Link(), first.Link());
                    starts[0] = log.GetTimer(names[0]).start;
                    firstStep();
                    steps.Next(second.Link());
                    secondStep();
                } else {
                    FrameZone zone(frame);
                    starts[0] = log.GetTimer(names[0]).start;
                    {
                        FrameZone step(first);
                        firstStep();
                    }
                    FrameZone step(second);
                    secondStep();
                }
            } catch (const std::runtime_error&) {
            }
            readings[3] = GetAppTime();
            EXPECT_GE(starts[0], opened);
            EXPECT_LE(starts[0], starts[1]);
            EXPECT_LE(starts[1], readings[0]);
            EXPECT_GE(starts[2], readings[0]);
            EXPECT_LE(starts[2], readings[1]);
            const double durations[3] = {log.GetTimer(names[0]).duration, log.GetTimer(names[1]).duration,
                                         log.GetTimer(names[2]).duration};
            EXPECT_GE(durations[1], readings[0] - starts[1]);
            EXPECT_LE(durations[1], starts[2] - starts[1]) << "the first step ends before the second starts";
            EXPECT_GE(durations[2], readings[2] - starts[2]);
            EXPECT_LE(durations[2], readings[3] - starts[2]);
            EXPECT_GE(durations[0], starts[2] + durations[2] - starts[0] - 1e-9) << "the frame ends after its steps";
            EXPECT_LE(durations[0], readings[3] - starts[0]);
            EXPECT_EQ(log.GetMainThreadMark().name, names[0]) << "the frame's end moves the mark back to it";
        }
    }
    for (const char* name : names) {
        std::size_t named = 0;
        for (const YQLog::NamedTimer& t : log.GetTimersWithPrefix(name))
            named += t.name == name;
        EXPECT_EQ(named, 1u) << name;
    }
    log.SetMainThreadWatching(watching);
}

} // namespace
} // namespace yq::studio

#include "Core/Asset/Asset.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace yq::studio {
namespace {

TEST(PreloadAssetsTest, LoadsRegisteredAssetsOfTheGivenTypesOnly) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("yq-preload-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::ofstream(root / "a.lua") << "return 1";
    std::ofstream(root / "b.txt") << "text";
    Assets::AddSource(root.string(), "Preload", false, false, true, true);
    const auto lua = Assets::FindAssetByFullPath((root / "a.lua").string());
    const auto txt = Assets::FindAssetByFullPath((root / "b.txt").string());
    ASSERT_TRUE(lua && txt);
    ASSERT_TRUE(lua->fileData.empty());
    EXPECT_EQ(Assets::PreloadAssets({900, 901}), 0u); // no assets of these types
    EXPECT_TRUE(lua->fileData.empty());
    EXPECT_EQ(Assets::PreloadAssets({152}), 1u);
    EXPECT_EQ(lua->fileData, "return 1"); // a script keeps its text, it has no value
    EXPECT_TRUE(txt->fileData.empty());
    Assets::ClearSources();
    fs::remove_all(root);
}

} // namespace
} // namespace yq::studio
