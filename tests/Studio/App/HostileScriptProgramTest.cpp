// The program run with a tessary script that spends its budget every frame, through
// library calls that would otherwise freeze it (backtracking patterns, huge moved and
// concatenated ranges, empty repetitions) and a plain endless loop: a standalone
// server and a standalone client keep running frames, log each stopped place once, and
// end on SIGTERM; a script whose loading loops is stopped by the signal. Skipped in a
// build without the halves.

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size()))
        ++n;
    return n;
}

// The hostile script: each frame's Update logs every 20th frame, then runs one of the
// freezing calls; all of them end at the frame's budget.
const char* const kSpender = R"lua(local S = {}
local frames = 0
local side = "server"
function S:Start()
    side = self.onClient and "client" or "server"
    Log("Hostile script started (" .. side .. ")")
end
function S:Update()
    frames = frames + 1
    if frames % 20 == 0 then
        Log("Hostile " .. side .. " frames: " .. frames)
    end
    local k = frames % 5
    if k == 0 then
        string.find(("a"):rep(40), ("a*"):rep(40) .. "b")
    elseif k == 1 then
        table.move({}, 1, 1 << 40, 2)
    elseif k == 2 then
        local _ = string.rep("", 1 << 40)
        while true do end
    elseif k == 3 then
        table.concat(setmetatable({}, {__index = rawlen}), "", 1, 1 << 40)
    else
        for _ in (("a"):rep(100000)):gmatch("a-b") do end
    end
end
return S
)lua";

const char* const kPerFrame = "instructions per frame exceeded";

// The frames go on (the 60th comes, however long a busy machine takes; a frame held
// for the whole per-call budget would take minutes), each stopped place is logged once
// (five places, each line on two sinks at most), not once per frame.
void ExpectFramesGoOn(ProgramProcess& p, const char* side) {
    const std::string started = std::string("Hostile script started (") + side + ")";
    ASSERT_TRUE(p.WaitForOutput(started, 240.0)) << p.Output();
    ASSERT_TRUE(p.WaitForOutput(std::string("Hostile ") + side + " frames: 60", 240.0)) << p.Output();
    const std::string out = p.Output();
    EXPECT_GE(Count(out, kPerFrame), 1u) << "the stops are reported";
    EXPECT_LE(Count(out, kPerFrame), 10u) << "each stopped place is reported once, not every frame";
}

TEST(HostileScriptProgram, ServerKeepsItsFramesAndEndsOnSigterm) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    TempDir home;
    const fs::path root = home.Path();
    const int base = FreePortPair();
    ProgramProcess p(root, {"--standalone-server", "--force-stdout-logsink", "--server-port=" + std::to_string(base),
                            "--auto-exit-after=600"}); // the test ends it; the timer is a safety net
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForOutput("Welcome to the sample tessary (server)", 240.0)) << p.Output();
    const fs::path tessary = UserDataFolder(root) / "Tessary-Server" / "Tessary";
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua", kSpender);
    ExpectFramesGoOn(p, "server");

    // A script whose loading never ends has the per-call budget (seconds of work): the
    // signal stops it at once.
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua", "Log('Hostile load looping')\nwhile true do end\nreturn {}\n");
    ASSERT_TRUE(p.WaitForOutput("Hostile load looping", 240.0)) << p.Output();
    const auto signalled = std::chrono::steady_clock::now();
    p.Signal(SIGTERM);
    const ProgramRun run = p.Wait(120.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(run.exitCode, 0);
    const std::string out = p.Output();
    EXPECT_NE(out.find("script stopped: the program is ending"), std::string::npos) << out;
    EXPECT_NE(out.find("Server::OnClose"), std::string::npos);
    std::printf("server ended %.2f s after SIGTERM\n", seconds);
}

TEST(HostileScriptProgram, ClientKeepsItsFramesAndEndsOnSigterm) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves";
    TempDir home;
    // The standalone client starts its own local server, which sends it the tessary's
    // scripts; an edit reaches both.
    ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink", "--auto-exit-after=600"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForOutput("Welcome to the sample tessary (client)", 240.0)) << p.Output();
    const fs::path tessary = UserDataFolder(home.Path()) / "Tessary-Server" / "Tessary";
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua", kSpender);
    ExpectFramesGoOn(p, "client");
    const auto signalled = std::chrono::steady_clock::now();
    p.Signal(SIGTERM);
    const ProgramRun run = p.Wait(120.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(run.exitCode, 0);
    std::printf("client ended %.2f s after SIGTERM\n", seconds);
}

} // namespace
} // namespace yq::test
