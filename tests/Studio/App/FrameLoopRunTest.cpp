// The program's start-up phase two, frame loop, throttling and watchdog seen from
// outside: the real program run as a child process (under Xvfb in the test run).

#include "TestSupport.h"

#include "Studio/App/BuildSwitches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <regex>
#include <sstream>
#include <system_error>

namespace yq::test {
namespace {

// Seconds of the record's time stamp ("[2026-01-01 10:00:00.123] ...") as read from
// the log file's raw line.
double StampSeconds(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"(\[\d{4}-\d{2}-\d{2} (\d{2}):(\d{2}):(\d{2}\.\d{3})\])")))
        return -1.0;
    return std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
}

double StampOf(const std::filesystem::path& logFile, const std::string& text) {
    std::istringstream in(ReadFileBytes(logFile));
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos)
            return StampSeconds(line);
    return -1.0;
}

// The frame count of the closing line "Ran {} frames in {} s of application time".
long FramesRun(const std::vector<LogRecord>& log) {
    const int at = FindRecordStartingWith(log, "Ran ");
    if (at < 0)
        return -1;
    return std::strtol(log[at].message.c_str() + 4, nullptr, 10);
}

bool HaveDisplay() { return std::getenv("DISPLAY") != nullptr; }

class FrameLoopRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay())
            GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
    }
    TempDir home;
};

TEST_F(FrameLoopRunTest, PhaseTwoRunsInOrderAndFramesRun) {
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0.3"});
    ASSERT_EQ(run.exitCode, 0);
    std::vector<std::string> order = {"SDL initialized ok", "System window created", "Initializing Studio"};
    if (studio::kHasClient) {
        order.push_back("Create Client");
        order.push_back("Creating Client");
    }
    // Given no world, a build with both halves runs the client and starts its server
    // as a program of its own: only a server-only build runs the server here.
    const bool serverHere = studio::kHasServer && !studio::kHasClient;
    if (serverHere)
        order.push_back("Create Server");
    order.push_back("Initializing video");
    if (serverHere)
        order.push_back("=== Init Server");
    order.push_back("SceneRendering::Init (VR device: none)");
    order.push_back("main thread watchdog installed, it's enabled, call YQ_LOG_TIME_STOP_MAIN_THREAD_WATCHING() "
                    "to disable it");
    order.push_back("main thread stuck time is set to 40");
    order.push_back("Auto exit timer after 0.3 setup");
    order.push_back("Studio::Init done.");
    order.push_back("App exit requested: auto-exit-after elapsed during update");
    int at = 0;
    for (const std::string& m : order) {
        const int found = FindRecord(run.log, m, at);
        ASSERT_GE(found, 0) << "missing or out of order: '" << m << "'";
        at = found + 1;
    }
    EXPECT_GE(FindRecordStartingWith(run.log, "PreloadAssets loaded "), 0);
    // A window renders with the OpenGL back end (Mesa under Xvfb in the test run).
    EXPECT_GE(FindRecord(run.log, "Renderer created: GL back end"), 0);
    EXPECT_GE(FindRecordStartingWith(run.log, "Renderer: "), 0);
    EXPECT_GT(FramesRun(run.log), 0);
}

TEST_F(FrameLoopRunTest, AutoExitEndsTheProgramNoEarlierThanAsked) {
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=1.5"});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_FALSE(run.logFiles.empty());
    const double done = StampOf(run.logFiles[0], "Studio::Init done.");
    const double exit = StampOf(run.logFiles[0], "App exit requested: auto-exit-after elapsed during update");
    ASSERT_GE(done, 0.0);
    ASSERT_GE(exit, 0.0);
    EXPECT_GE(exit - done, 1.49);
    EXPECT_EQ(CountRecords(run.log, "App exit requested: auto-exit-after elapsed during update"), 1);
}

TEST_F(FrameLoopRunTest, MaxClientFpsCapsTheFrameRate) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "the client cap applies to builds with client support";
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=1", "--max-client-fps=20"});
    ASSERT_EQ(run.exitCode, 0);
    const int note = FindRecordStartingWith(run.log, "Added dynamic delay (FPS throttling) in PuzzleObject::RenderEnd");
    ASSERT_GE(note, 0);
    EXPECT_NE(run.log[note].message.find("to have a 50 ms frame"), std::string::npos) << run.log[note].message;
    // Reported once.
    int notes = 0;
    for (const LogRecord& r : run.log)
        notes += r.message.rfind("Added dynamic delay", 0) == 0 ? 1 : 0;
    EXPECT_EQ(notes, 1);
    // At most 20 frames a second (a slow machine only runs fewer).
    const long frames = FramesRun(run.log);
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, 20 * 1 + 3);
}

// The benchmarks' update load: a usable value slows every frame; one that is not a
// finite number of 0..100 ms is no load at all.
TEST_F(FrameLoopRunTest, UpdateLoadOption) {
    struct Case {
        const char* value;
        bool loaded;
    };
    for (const Case c : {Case{"80", true}, Case{"nan", false}, Case{"inf", false}, Case{"1e9", false},
                         Case{"-5", false}}) {
        TempDir dir;
        const ProgramRun run = RunProgram(dir.Path(), {"--windowless", "--auto-exit-after=1",
                                                       "--render-device-vsyncmode=Disabled",
                                                       std::string("--render-update-load-ms=") + c.value});
        ASSERT_EQ(run.exitCode, 0) << c.value;
        const long frames = FramesRun(run.log);
        if (c.loaded)
            EXPECT_LE(frames, 1000 / 80 + 3) << c.value;
        else
            EXPECT_GT(frames, 1000 / 80 + 3) << c.value;
    }
}

TEST_F(FrameLoopRunTest, WatchdogOptions) {
    const ProgramRun tuned = RunProgram(home.Path(), {"--auto-exit-after=0", "--main-thread-stuck-time=2.5"});
    ASSERT_EQ(tuned.exitCode, 0);
    EXPECT_GE(FindRecord(tuned.log, "main thread stuck time is set to 2.5"), 0);

    TempDir other;
    const ProgramRun off = RunProgram(other.Path(), {"--auto-exit-after=0", "--disable-main-thread-watchdog"});
    ASSERT_EQ(off.exitCode, 0);
    EXPECT_GE(FindRecord(off.log, "main thread watchdog NOT installed"), 0);
    EXPECT_LT(FindRecordStartingWith(off.log, "main thread watchdog installed"), 0);
    EXPECT_LT(FindRecordStartingWith(off.log, "main thread stuck time"), 0);
}

TEST_F(FrameLoopRunTest, SkyBakeOptionsAreHeldToTheirRanges) {
    struct Case {
        std::vector<std::string> options;
        const char* line;
    };
    const char* tail = " preview face(s) per frame (0 = 6, 1 on phones)";
    const Case cases[] = {
        {{}, "0 (0 = asset resolution), 0"},
        {{"--sky-bake-max-resolution=512", "--sky-bake-faces-per-frame=2"}, "512 (0 = asset resolution), 2"},
        {{"--sky-bake-max-resolution=-1", "--sky-bake-faces-per-frame=9"}, "0 (0 = asset resolution), 6"},
        {{"--sky-bake-faces-per-frame=-4"}, "0 (0 = asset resolution), 0"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"--windowless", "--auto-exit-after=0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramRun run = RunProgram(dir.Path(), args);
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_GE(FindRecord(run.log, std::string("SkyRenderPass: bake cap ") + c.line + tail), 0)
            << c.line;
    }
}

TEST_F(FrameLoopRunTest, McpOptionsBySide) {
    const ProgramRun serverSide = RunProgram(home.Path(), {"--auto-exit-after=0", "--mcp-with-yq-server",
                                                           "--mcp-with-yq-client", "--mcp-port=0"});
    ASSERT_EQ(serverSide.exitCode, 0) << ProblemRecords(serverSide.log);
    if (studio::kHasServer && studio::kHasClient) {
        // The program's server half runs in the local server it starts: the option goes
        // there, and this process runs no service that could not answer the server tools.
        EXPECT_GE(FindRecordStartingWith(serverSide.log, "MCP with YQ server: the server half runs in the local "
                                                         "server this client starts"),
                  0);
        EXPECT_LT(FindRecordStartingWith(serverSide.log, "Run MCP"), 0);
        EXPECT_LT(FindRecordStartingWith(serverSide.log, "McpSocketServer: listening"), 0);
    } else if (studio::kHasServer) {
        EXPECT_GE(FindRecord(serverSide.log, "Run MCP with YQ server"), 0);
        EXPECT_GE(FindRecordStartingWith(serverSide.log, "McpSocketServer: listening on 127.0.0.1:"), 0);
    } else {
        // Only the first option is looked at: an error, and no MCP at all.
        const int error = FindRecord(serverSide.log, "Used mcp-with-yq-server but not running server");
        ASSERT_GE(error, 0);
        EXPECT_EQ(serverSide.log[error].level, "error");
        EXPECT_LT(FindRecordStartingWith(serverSide.log, "Run MCP"), 0);
    }

    TempDir other;
    const ProgramRun clientSide =
        RunProgram(other.Path(), {"--auto-exit-after=0", "--mcp-with-yq-client", "--mcp-port=0"});
    ASSERT_EQ(clientSide.exitCode, 0) << ProblemRecords(clientSide.log);
    if (studio::kHasClient) {
        EXPECT_GE(FindRecord(clientSide.log, "Run MCP with YQ client"), 0);
        EXPECT_GE(FindRecordStartingWith(clientSide.log, "McpSocketServer: listening on 127.0.0.1:"), 0);
    } else {
        EXPECT_GE(FindRecord(clientSide.log, "Used mcp-with-yq-client but not running client"), 0);
    }
}

TEST_F(FrameLoopRunTest, VideoFailureSwitchEndsStartUpBeforeTheWatchdog) {
    const ProgramRun run = RunProgram(home.Path(), {"--render-platform-fail-init"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_LT(FindRecord(run.log, "Initializing video"), 0); // video start-up never ran
    EXPECT_LT(FindRecordStartingWith(run.log, "main thread watchdog"), 0);
    EXPECT_LT(FindRecord(run.log, "Studio::Init done."), 0);
    EXPECT_LT(FindRecordStartingWith(run.log, "Ran "), 0); // no frame
}

TEST_F(FrameLoopRunTest, UnknownRenderDeviceFailsVideoStartUp) {
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0", "--render-device=D3D"});
    EXPECT_EQ(run.exitCode, 1);
    const std::string reason =
        "Failed to initialize video - graphics adapter/context creation failed, see the errors above";
    EXPECT_GE(FindRecord(run.log, "Failed to initialize renderer"), 0);
    EXPECT_GE(FindRecord(run.log, "Closing Korvane Studio, reason: " + reason), 0);
}

TEST_F(FrameLoopRunTest, GLStartUpFailureEndsTheRunWithItsReason) {
    // Mesa then offers no 3.3 core context: the OpenGL back end cannot start.
    ::setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0"});
    ::unsetenv("MESA_GL_VERSION_OVERRIDE");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_GE(FindRecord(run.log, "Failed to initialize OpenGL context"), 0);
    EXPECT_GE(FindRecord(run.log, "Failed to initialize OpenGL adapter"), 0);
    EXPECT_GE(FindRecord(run.log, "Failed to initialize renderer"), 0);
    EXPECT_GE(FindRecord(run.log, "Closing Korvane Studio, reason: Failed to initialize video - graphics "
                                  "adapter/context creation failed, see the errors above"),
              0);
}

TEST_F(FrameLoopRunTest, WindowlessRunsFramesWithoutAWindow) {
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0.2", "--windowless"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_GE(FindRecord(run.log, "SDL initialized ok"), 0);
    EXPECT_LT(FindRecord(run.log, "System window created"), 0);
    EXPECT_GE(FindRecord(run.log, "Renderer created: Null back end"), 0);
    EXPECT_GT(FramesRun(run.log), 0);
}

TEST_F(FrameLoopRunTest, NativeSoakStepAsksTheClientForALuaReset) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "the soak step needs a client";
    // The soak step's first reset is due at 45 s of application time; the client
    // answers a Lua-reset request by reopening its Lua state in its pre-update. (A
    // client that joins its own server reloads once already when the server's scripts
    // arrive: only a reload after the request answers it.)
    const std::string requested = "RenderNativeSoak: requested Lua reset 1 of 3";
    const std::string reloaded = "ReloadClientLua done in";
    // The wait is for application time alone: few frames a second do (the cap only
    // makes the program sleep between them).
    ProgramProcess process(home.Path(), {"--render-native-soak-test", "--max-client-fps=10", "--force-stdout-logsink"});
    ASSERT_TRUE(process.Started());
    const bool asked = process.WaitForOutput(requested, 120.0);
    const bool answered = asked && process.WaitForOutputAfter(requested, reloaded, 60.0);
    process.Signal(SIGTERM);
    const ProgramRun run = process.Wait(60.0);
    ASSERT_TRUE(asked) << ProblemRecords(run.log);
    const int at = FindRecord(run.log, requested);
    ASSERT_GE(at, 0) << ProblemRecords(run.log);
    EXPECT_TRUE(answered) << "the soak step logged its request but the client never reset its Lua state";
    EXPECT_GT(FindRecordStartingWith(run.log, reloaded, at + 1), at)
        << "the soak step logged its request but the client never reset its Lua state";
}

TEST_F(FrameLoopRunTest, ChangedAppDataFilesReachTheClient) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "needs a client";
    // The program's app data is the "Data" folder beside its executable: a copy of the
    // program (a hard link where the file system allows) with a copy of its data, so
    // the change below touches no other run's data.
    namespace fs = std::filesystem;
    TempDir install;
    const fs::path bin = install.Path() / "bin";
    fs::create_directories(bin);
    const fs::path program = bin / ProgramPath().filename();
    std::error_code ec;
    fs::create_hard_link(ProgramPath(), program, ec);
    if (ec)
        fs::copy_file(ProgramPath(), program);
    fs::copy(ProgramPath().parent_path() / "Data", bin / "Data", fs::copy_options::recursive);

    ProgramProcess process(home.Path(), {"--force-stdout-logsink"}, {}, program);
    ASSERT_TRUE(process.Started());
    ASSERT_TRUE(process.WaitForOutput("Studio::Init done.", 120.0)) << process.Output();
    ASSERT_EQ(process.Output().find("ReloadClientLua done in"), std::string::npos);
    // A changed script of the system-script folder (app data) asks the client for a
    // Lua reload: the app-data watcher's changes go to the client with the others.
    WriteFileBytes(bin / "Data" / "ScriptSys" / "watch_probe.lua", "-- changed\n");
    const bool reloaded = process.WaitForOutput("ReloadClientLua done in", 180.0);
    process.Signal(SIGTERM);
    const ProgramRun run = process.Wait(60.0);
    EXPECT_TRUE(reloaded) << "the client never saw the app-data change";
    // A client that joins a server reloads for the server's scripts too: only a reload
    // before the server's first word answers the change.
    const int reload = FindRecordStartingWith(run.log, "ReloadClientLua done in");
    const int hello = FindRecordStartingWith(run.log, "Hello from the server");
    if (reloaded && hello >= 0) {
        EXPECT_LT(reload, hello) << "the server's scripts, not the app-data change, may have reloaded the client";
    }
    EXPECT_EQ(run.exitCode, 0);
}

} // namespace
} // namespace yq::test
