// The real program as a child process receiving SIGINT and SIGTERM: the run ends
// through the normal shutdown with exit code 0, a saved configuration and a
// complete log.

#include "TestSupport.h"

#include "Studio/App/BuildSwitches.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

const char* ConfigName() {
    if (studio::kHasClient && studio::kHasServer)
        return "StudioCfg.yqConfig";
    return studio::kHasServer ? "ServerCfg.yqConfig" : "UserCfg.yqConfig";
}

struct SignalCase {
    int signal;
    const char* name;
    // The output line after which the signal is sent.
    const char* after;
};

class ProgramSignalTest : public ::testing::TestWithParam<SignalCase> {
protected:
    TempDir home;
};

TEST_P(ProgramSignalTest, SignalEndsTheRunThroughTheNormalShutdown) {
    const SignalCase& c = GetParam();
    // Standard output carries the log at once, so the test sees how far the run got.
    ProgramProcess program(home.Path(), {"--windowless", "--force-stdout-logsink"});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForOutput(c.after)) << program.Output();
    const fs::path config = UserDataFolder(home.Path()) / ConfigName();
    const bool midRun = std::string(c.after) == "Studio::Init done.";
    if (midRun) {
        // Whatever start-up saved goes: the file must come from the shutdown.
        std::error_code ec;
        fs::remove(config, ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    program.Signal(c.signal);
    const ProgramRun run = program.Wait(120.0);
    EXPECT_EQ(program.EndingSignal(), 0) << "killed by the signal";
    ASSERT_EQ(run.exitCode, 0) << program.Output();
    EXPECT_TRUE(fs::exists(config));

    const std::string reason = std::string(c.name) + " received";
    ASSERT_EQ(run.logFiles.size(), 1u);
    EXPECT_GE(FindRecord(run.log, "App exit requested: " + reason), 0);
    EXPECT_GE(FindRecord(run.log, "Closing Korvane Studio, reason: " + reason), 0);
    // The log is complete up to the dispatchers' closing line.
    ASSERT_FALSE(run.log.empty());
    EXPECT_GE(FindRecord(run.log, "closing main dispatcher"), 0);
    if (midRun) {
        EXPECT_GE(FindRecordStartingWith(run.log, "Ran "), 0); // frames ran before the signal
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT", "Studio::Init done."},
                                           SignalCase{SIGTERM, "SIGTERM", "Studio::Init done."},
                                           // Start-up goes on; the first frame ends the run.
                                           SignalCase{SIGTERM, "SIGTERM", "Logger Initialized"},
                                           SignalCase{SIGINT, "SIGINT", "Loading user config"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             std::string name = info.param.name;
                             name += std::string(info.param.after) == "Studio::Init done." ? "_MidRun" : "_DuringStart";
                             return name + std::to_string(info.index);
                         });

} // namespace
} // namespace yq::test
