// The program run with a tessary script that would hold its frames by work outside the
// count (finalizers, compares of long strings in coroutines, compiling, a quadratic parse,
// one long library call, a looping Start, deep recursion) or that does ordinary work
// beside a long string, a 200 KB chunk or recursion 1,000 deep: a standalone server
// and a standalone client keep running frames, log each stopped place once, and end on
// SIGTERM. The time from the signal to the program's end is printed. Skipped in a build
// without the halves.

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

struct ProgramCase {
    const char* name;
    const char* start;  // in Start, after its log line
    const char* update; // in Update, after its frame count
    // The text each stop is logged with (nullptr: nothing may be stopped).
    const char* stop;
};

std::string ScriptOf(const ProgramCase& c) {
    return std::string(R"lua(local S = {}
local frames = 0
local side = "server"
function S:Start()
    side = self.onClient and "client" or "server"
    Log("Hostile case started (" .. side .. ")")
    )lua") + c.start + R"lua(
end
function S:Update()
    frames = frames + 1
    if frames % 20 == 0 then
        Log("Hostile " .. side .. " frames: " .. frames)
    end
    )lua" + c.update + R"lua(
end
return S
)lua";
}

const ProgramCase kCases[] = {
    {"looping finalizers", "",
     // (garbage besides, so that the collector comes round on either side)
     "for i = 1, 10 do setmetatable({}, {__gc = function() while true do end end}) end "
     "local junk = {} for i = 1, 20000 do junk[i] = {} end",
     "Lua finalizer stopped"},
    {"long compares in coroutines made before the strings",
     "cos = {} for i = 1, 100 do cos[i] = coroutine.create(function() while true do local _ = a == b end end) end",
     "if not b then a = ('x'):rep(1 << 20) for i = 1, 3 do a = a .. a end b = a:sub(2) .. 'x' return end "
     "coroutine.resume(cos[frames % 100 + 1])",
     "instructions per frame exceeded"},
    {"a long chunk compiled every frame", "", "chunk = chunk or ('x = 1 '):rep(500000) local f = load(chunk)",
     "instructions per frame exceeded"},
    // 6 MB, past the 4 MB a chunk may have (and within what one repetition may write).
    {"a chunk past the size limit", "", "chunk = chunk or ('x = 1 '):rep(1 << 20) assert(load(chunk) == nil)", nullptr},
    {"a looping Start", "while true do end", "", "instructions per frame exceeded"},
    {"deep recursion", "", "local function f() f() end f()", "call depth of 20000 levels exceeded"},
    {"recursion within the depth", "",
     "local function f(n) if n > 0 then return 1 + f(n - 1) end return 0 end assert(f(1000) == 1000)", nullptr},
    // Lua compares each label with every earlier one of its block: a quadratic parse.
    {"a quadratic parse every frame",
     "local t = {} for i = 0, 31999 do t[#t + 1] = '::a_label_of_this_block_' .. i .. ':: x = 1' end "
     "chunk = 'do\\n' .. table.concat(t, '\\n') .. '\\nend\\n'",
     "local f = load(chunk)", "instructions per frame exceeded"},
    {"a chunk of 200 KB compiled every frame", "chunk = ('x = 1 '):rep(40000)", "assert(load(chunk))", nullptr},
    {"one long repetition a frame", "", "local s = ('ab'):rep(16000000)", "instructions per frame exceeded"},
    {"quoting a long text every frame", "s = ('\\0a'):rep(4 << 20)", "local q = ('%q'):format(s)",
     "instructions per frame exceeded"},
    {"a long string beside ordinary work", "held = ('a'):rep(1 << 20)",
     "local n = 0 for i = 1, 1000000 do n = n + i end", nullptr},
};

class HostileScriptCases : public ::testing::TestWithParam<std::tuple<ProgramCase, bool>> {};

TEST_P(HostileScriptCases, FramesGoOnAndSigtermEndsTheProgram) {
    const ProgramCase& c = std::get<0>(GetParam());
    const bool client = std::get<1>(GetParam());
    if (!studio::kHasServer || (client && !studio::kHasClient))
        GTEST_SKIP() << "a build without the halves";
    TempDir home;
    const fs::path root = home.Path();
    const int base = 36000 + static_cast<int>(::getpid() % 10000) * 2;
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
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua", ScriptOf(c));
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
    std::printf("[ figures  ] %s (%s): 60 frames in %.2f s from the script's start, ended %.2f s after SIGTERM\n",
                c.name, side, framesSeconds, seconds);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileScriptCases, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ProgramCase, bool>>& i) {
                             std::string n = std::get<1>(i.param) ? "Client_" : "Server_";
                             for (const char* q = std::get<0>(i.param).name; *q; ++q)
                                 n += std::isalnum(static_cast<unsigned char>(*q)) ? *q : '_';
                             return n;
                         });

} // namespace
} // namespace yq::test
