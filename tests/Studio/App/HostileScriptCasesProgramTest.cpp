// The program run with a tessary script that would hold its frames by work outside the
// count (finalizers, compares of long strings in coroutines, compiling, a quadratic parse,
// one long library call, a looping Start, deep recursion) or that does ordinary work
// beside a long string, a 200 KB chunk or recursion 1,000 deep: a standalone server
// and a standalone client keep running frames, log each stopped place once, and end on
// SIGTERM. The time from the signal to the program's end is printed; how long the frames
// take is the benchmark's (bench/StudioApp/HostileFramesBench, over the same table of
// HostileScriptCases.h). Skipped in a build without the halves.

#include "HostileScriptCases.h"
#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size()))
        ++n;
    return n;
}

class HostileScriptCases : public ::testing::TestWithParam<std::tuple<HostileCase, bool>> {};

TEST_P(HostileScriptCases, FramesGoOnAndSigtermEndsTheProgram) {
    const HostileCase& c = std::get<0>(GetParam());
    const bool client = std::get<1>(GetParam());
    if (!studio::kHasServer || (client && !studio::kHasClient))
        GTEST_SKIP() << "a build without the halves";
    TempDir home;
    const fs::path root = home.Path();
    const int base = FreePortPair();
    // The test ends it; the timer is a safety net. The standalone client starts its own
    // local server, which sends it the tessary's scripts.
    ProgramProcess p(root, client ? std::vector<std::string>{"--windowless", "--force-stdout-logsink",
                                                              "--auto-exit-after=600"}
                                  : std::vector<std::string>{"--standalone-server", "--force-stdout-logsink",
                                                              "--server-port=" + std::to_string(base),
                                                              "--auto-exit-after=600"});
    ASSERT_TRUE(p.Started());
    const char* side = client ? "client" : "server";
    ASSERT_TRUE(p.WaitForOutput(std::string("Welcome to the sample tessary (") + side + ")", 240.0)) << p.Output();
    const fs::path tessary = UserDataFolder(root) / "Tessary-Server" / "Tessary";
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua", HostileCaseScript(c));
    ASSERT_TRUE(p.WaitForOutput(std::string("Hostile case started (") + side + ")", 240.0)) << p.Output();
    // The frames go on: the 60th comes (a frame held for the per-call budget would take
    // minutes, one held by work outside the count for seconds).
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.WaitForOutput(std::string("Hostile ") + side + " frames: 60", 240.0)) << p.Output();
    const double framesSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string out = p.Output();
    if (c.stop != nullptr) {
        EXPECT_GE(Count(out, c.stop), 1u) << "the stops are reported";
        // Each stopped place once (a line on two sinks at most; a reload runs the script
        // in a fresh state), not once a frame.
        EXPECT_LE(Count(out, c.stop), 8u) << "each stopped place is reported once";
    } else {
        EXPECT_EQ(Count(out, "instruction budget of"), 0u) << out;
    }
    const auto signalled = std::chrono::steady_clock::now();
    p.Signal(SIGTERM);
    const ProgramRun run = p.Wait(120.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(run.exitCode, 0);
    // The closing line's frames after start-up are the script's frames: some of the
    // run's (a client's loading frames left out), all of a server's.
    const std::string closing = p.Output();
    const double longest = ClosingLineMs(closing, "; longest frame ");
    const double running = ClosingLineMs(closing, "; longest after start-up ");
    EXPECT_GT(running, 0.0) << "the script's frames ran after the start-up";
    EXPECT_LE(running, longest);
    if (!client) {
        EXPECT_EQ(running, longest) << "a server's start-up ends with its first frame";
    }
    std::printf("[ figures  ] %s (%s): 60 frames in %.2f s from the script's start, ended %.2f s after SIGTERM\n",
                c.name, side, framesSeconds, seconds);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileScriptCases, ::testing::Combine(::testing::ValuesIn(kHostileCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<HostileCase, bool>>& i) {
                             std::string n = std::get<1>(i.param) ? "Client_" : "Server_";
                             for (const char* q = std::get<0>(i.param).name; *q; ++q)
                                 n += std::isalnum(static_cast<unsigned char>(*q)) ? *q : '_';
                             return n;
                         });

} // namespace
} // namespace yq::test
