// Scripts that would hold a program's frames, each run for several frames in a fresh
// client state and a fresh server state as the program opens them: every frame's script
// work stays within the frame's budget, the stop is logged once with the script's line,
// and the state runs ordinary work afterwards. The frames' times are printed.

#include "LuaSupport.h"

#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaRef.h"
#include "Core/Thread/Logging.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>

#include <time.h>

namespace {

using namespace yq::lua;

// The log lines written while it lives.
class LogLines {
public:
    LogLines() {
        if (yq::Logging::GetLogger() == nullptr)
            yq::Logging::Init("test", 5, false, 1);
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
        yq::Logging::GetLogger()->sinks().push_back(sink_);
    }
    ~LogLines() {
        auto& s = yq::Logging::GetLogger()->sinks();
        s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    }
    int CountContaining(const std::string& part) const {
        int n = 0;
        for (const auto& m : sink_->last_raw())
            n += std::string(m.payload.data(), m.payload.size()).find(part) != std::string::npos;
        return n;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

struct FramedCase {
    const char* name;
    const char* setup;  // run once as a load, as a script's body
    const char* update; // the body of Callbacks.update, called once a frame
    // What the log must show once (the script's place and the limit), or nullptr: no
    // stop at all.
    const char* logged;
    // The frame's loads: the setup runs again in every frame this many times, and what
    // each of them ends with.
    int loadsPerFrame = 0;
    const char* loadError = "";
    // How many distinct stops the place may log, once each.
    int stops = 1;
    // What the frame's charged work may pass its budget by (0: kFrameSlack).
    std::uint64_t slack = 0;
    // What the frame's work must be charged at least once its collection ran (its
    // finalizers' work).
    std::uint64_t charged = 0;
    // The bytes of a text the engine hands the script as `s` before its setup (a file's
    // contents; the script could not make it within its budgets): 0 for none.
    std::size_t held = 0;
    // The frame's work is byte maps (string.upper, lower, reverse), which are charged
    // their measured cost, never their time: on a machine whose memory other work keeps
    // busy they take longer than they are charged, so the frame's time is not checked
    // against its charge (their charge is LuaLimitsTest.AByteMapIsChargedItsWorkNotItsTime's).
    bool byteMaps = false;
};

constexpr int kFrames = 6;

// Thirty byte maps of 1 MB: at least their work's charge, a step per 16 bytes.
constexpr std::uint64_t kThirtyByteMaps = 30 * ((std::uint64_t(1) << 20) / 16);

// The thread's processor time.
std::int64_t ThreadNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What a frame's script work may take of the thread's time beyond what is charged for
// it: the engine's own part of the calls outside their entries (finding the callback,
// pushing its arguments, taking its results) and the entries that end before their
// first look (under one interval of instructions). The stretch after a call's last look
// is charged: its end and, for a stopped call, its handler's report and log line and the
// unwinding of its calls (some milliseconds for a recursion stopped at its depth on a
// loaded machine).
constexpr std::int64_t kUnchargedNs = 5'000'000;

// A block of 32,000 labels, each before a statement (about 1 MB, under the chunk limit):
// Lua compares each label with every earlier one of its function, so the parse is
// quadratic, about half a second.
const std::string kLabelBlock = [] {
    std::string text = "do\n";
    for (int i = 0; i < 32000; ++i)
        text += "::a_label_of_this_block_" + std::to_string(i) + ":: x = 1\n";
    return text + "end\n";
}();
const char* const kLabelChunk = "local t = {} for i = 0, 31999 do t[#t + 1] = '::a_label_of_this_block_' .. i .. ':: x = 1' end "
                                "chunk = 'do\\n' .. table.concat(t, '\\n') .. '\\nend\\n'";

// Two strings of 8 MB (made within one load's budget) compare in about 1-2 ms: without
// the watchdog's pokes a loop of them looks once per 10,000 instructions, seconds apart.

// The frame's charged work may pass its budget by what runs between two looks (a poke
// period, one compare of two long strings) and the stopped call's message handler.
constexpr std::uint64_t kFrameSlack = 7'000'000;
// What a frame whose long write was refused before it was made may pass its budget by:
// the stop's report.
constexpr std::uint64_t kRefusedSlack = 1'000'000;

class FramedScripts : public ::testing::TestWithParam<std::tuple<FramedCase, bool>> {
protected:
    void SetUp() override {
        side = std::make_unique<yq::test::ProgramSide>(std::get<1>(GetParam()));
        ASSERT_TRUE(side->opened);
        L = side->L();
    }
    void TearDown() override { side.reset(); }

    // Runs `code` as the load of the script "hostile" (its errors through the state's
    // report): "" or the error.
    std::string Load(const std::string& code) {
        std::string error;
        if (!LoadText(L, code, "=hostile", error))
            return error;
        OwnBudget load(L);
        CallResult r = PCall(L, 0, LuaRef());
        error = r.Ok() ? "" : r.Error();
        r.Release();
        lua_settop(L, 0);
        return error;
    }

    std::unique_ptr<yq::test::ProgramSide> side;
    lua_State* L = nullptr;
};

TEST_P(FramedScripts, EachFrameEndsWithinItsBudgetAndTheStopIsLoggedOnce) {
    const FramedCase& c = std::get<0>(GetParam());
    yq::LuaState& state = side->State();
    LogLines log;
    if (c.held != 0) {
        const std::string text(c.held, 'q');
        lua_pushglobaltable(L);
        lua_pushliteral(L, "s");
        lua_pushlstring(L, text.data(), text.size());
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    // The state is in its first frame since it was opened: the setup is its load.
    const auto loadEnded = [&](const std::string& error) {
        return *c.loadError == '\0' ? error.empty() : error.find(c.loadError) != std::string::npos;
    };
    const std::string first = Load(c.setup);
    EXPECT_TRUE(loadEnded(first)) << c.name << ": " << first;
    ASSERT_EQ(Load(std::string("Callbacks = Callbacks or {} Callbacks.update = function()\n") + c.update + "\nend"), "");
    std::string figures;
    for (int frame = 0; frame < kFrames; ++frame) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::int64_t cpu0 = ThreadNs();
        state.BeginFrame();
        for (int i = 0; i < c.loadsPerFrame; ++i)
            EXPECT_TRUE(loadEnded(Load(c.setup))) << c.name << " frame " << frame;
        state.CallbackUpdate(0.016);
        // What is charged follows the work: every stretch of the thread's time in the
        // frame's loads and calls is charged (at 10 ns an instruction where the count saw
        // less). The collection's own work below is the engine's.
        const std::int64_t cpu = ThreadNs() - cpu0;
        const std::int64_t chargedNs =
            static_cast<std::int64_t>((FrameWorkSpent(L) + FrameLoadSpent(L)) * kNanosecondsPerInstruction);
        if (!c.byteMaps) {
            EXPECT_GE(chargedNs, cpu - kUnchargedNs) << c.name << " frame " << frame << ": " << cpu / 1000 << " us taken";
        }
        // The engine's own collection between the frame's calls runs what became garbage.
        state.StepGC();
        EXPECT_GE(FrameWorkSpent(L), c.charged) << c.name << " frame " << frame;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        figures += " " + std::to_string(static_cast<int>(ms + 0.5));
        EXPECT_LE(FrameWorkSpent(L), kFrameInstructionBudget + (c.slack != 0 ? c.slack : kFrameSlack))
            << c.name << " frame " << frame;
        EXPECT_LE(FrameLoadSpent(L), kFrameLoadInstructionBudget + kFrameSlack) << c.name << " frame " << frame;
        // A cap only a hang reaches: the figures are printed below.
        EXPECT_LT(ms, 20'000.0) << c.name;
    }
    std::printf("[ figures  ] %s (%s): frames of%s ms\n", c.name, side->Name(), figures.c_str());
    if (c.logged != nullptr) {
        const int logged = log.CountContaining(c.logged);
        EXPECT_GE(logged, 1) << c.name << ": the stop is logged with its place";
        EXPECT_LE(logged, c.stops) << c.name << ": each stop is logged once";
    } else {
        EXPECT_EQ(log.CountContaining("instruction budget"), 0) << c.name << ": ordinary work is not stopped";
    }
    // The state stays usable: a new frame runs ordinary work (its load is the new
    // frame's, not the last frame's whose loads the case may have spent).
    state.BeginFrame();
    ASSERT_EQ(Load("Callbacks.update = function() local n = 0 for i = 1, 100000 do n = n + i end total = n end"), "");
    state.BeginFrame();
    state.CallbackUpdate(0.016);
    EXPECT_EQ(Load("assert(total == 5000050000)"), "") << c.name;
}

const FramedCase kCases[] = {
    {"looping finalizers", "",
     "for i = 1, 10 do setmetatable({}, {__gc = function()\n while true do end end}) end",
     "hostile:3: instruction budget of 4000000 instructions per frame exceeded"},
    {"many bounded finalizers", "",
     "for i = 1, 100 do setmetatable({}, {__gc = function()\n for j = 1, 50000 do end end}) end",
     "hostile:3: instruction budget of 4000000 instructions per frame exceeded"},
    {"coroutines made before long strings",
     "cos = {} for i = 1, 100 do cos[i] = coroutine.create(function()\n while true do local _ = a == b end end) end "
     "a = ('x'):rep(1 << 20) for i = 1, 3 do a = a .. a end b = a:sub(2) .. 'x' n = 0",
     "n = n % 100 + 1 coroutine.resume(cos[n])", "hostile:2: instruction budget of 4000000 instructions per frame exceeded"},
    {"long compares in a wrapped coroutine",
     "a = ('x'):rep(1 << 20) for i = 1, 3 do a = a .. a end b = a:sub(2) .. 'x'",
     "coroutine.wrap(function()\n while true do local _ = a < b end end)()",
     "hostile:3: instruction budget of 4000000 instructions per frame exceeded"},
    // 6 MB, past the 4 MB a chunk may have; made well within the setup's budget, whose
    // charge follows the time the copy takes.
    {"a chunk past the size limit", "chunk = ('x = 1 '):rep(1 << 20)",
     "local f, e = load(chunk) assert(f == nil and e:find('a chunk holds at most 4 MB'))\n while true do end",
     "hostile:3: instruction budget of 4000000 instructions per frame exceeded"},
    {"a chunk past the frame's compile budget", "chunk = ('x = 1 '):rep(500000)",
     "local f = \nload(chunk)", "hostile:3: instruction budget of 4000000 instructions per frame exceeded"},
    {"a chunk read piece by piece",
     "piece = ('x = 1 '):rep(10000)",
     "local n = 0 local f = \nload(function() n = n + 1 if n <= 300 then return piece end end) while true do end",
     "hostile:3: instruction budget of 4000000 instructions per frame exceeded"},
    {"loads of a looping body", "local n = 0\n while true do n = n + 1 end", "", nullptr, 3,
     "hostile:2: instruction budget of"},
    {"a long string held beside ordinary work", "held = ('a'):rep(1 << 20)",
     "local n = 0 for i = 1, 300000 do n = n + i end", nullptr},
    // Ended at its depth long before Lua's own stack limit, whose 200,000 calls take a
    // frame past its budget to build and unwind.
    {"deep recursion", "", "local function f()\n f() end f()", "hostile:3: call depth of 20000 levels exceeded"},
    {"recursion within the depth", "",
     "local function f(n)\n if n > 0 then return 1 + f(n - 1) end return 0 end assert(f(1000) == 1000)", nullptr},
    {"a quadratic parse", kLabelChunk, "local f = \nload(chunk)",
     "hostile:3: instruction budget of 4000000 instructions per frame exceeded"},
    {"a quadratic script body", kLabelBlock.c_str(), "", nullptr, 1,
     "instruction budget of 8000000 instructions per frame's loads exceeded"},
    {"a chunk of 200 KB", "chunk = ('x = 1 '):rep(40000)", "assert(load(chunk))", nullptr},
    {"repetitions in a loop", "", "while true do local s = ('ab'):rep(2000000) end",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded"},
    // Writing 32 MB into fresh memory takes this machine some 70 ms: past the budget's
    // worth, so it is not done.
    {"one long repetition a frame", "", "local s = ('ab'):rep(16000000)",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded"},
    {"a repetition of 1 MB a frame", "", "local s = ('ab'):rep(1 << 19)", nullptr},
    {"quoting a long text", "s = ('\\0a'):rep(4 << 20)", "local q = ('%q'):format(s)",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded"},
    // One call over a long text writes its bytes, refused before it writes them: the
    // frame is charged its budget and little more (a write of 32 MB would take some
    // 25-70 ms, and the charge follows the time taken; a case of 48 MB some 45 ms).
    {"upper of a long text", "", "local u = s:upper()",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, kRefusedSlack, 0, 48 << 20},
    {"lower of a long text", "", "local u = string.lower(s)",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, kRefusedSlack, 0, 60 << 20},
    {"reverse of a long text", "", "local u = s:reverse()",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, kRefusedSlack, 0, 48 << 20},
    // Case changes and reversals cost about 1 ns a byte: thirty of 1 MB take some 30 ms,
    // within a frame's budget; a loop of them is still stopped at the budget.
    {"thirty upper-cases of 1 MB a frame", "", "for i = 1, 30 do local u = s:upper() end", nullptr, 0, "", 1, 0,
     kThirtyByteMaps, 1 << 20, true},
    {"thirty lower-cases of 1 MB a frame", "", "for i = 1, 30 do local u = s:lower() end", nullptr, 0, "", 1, 0,
     kThirtyByteMaps, 1 << 20, true},
    {"thirty reversals of 1 MB a frame", "", "for i = 1, 30 do local u = s:reverse() end", nullptr, 0, "", 1, 0,
     kThirtyByteMaps, 1 << 20, true},
    {"upper-cases of 1 MB in a loop", "", "while true do local u = s:upper() end",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, 0, 0, 1 << 20, true},
    {"lower-cases and reversals of 1 MB in a loop", "", "while true do local u = s:lower():reverse() end",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, 0, 0, 1 << 20, true},
    // A text past 64 MB is refused before it is made; the callback ends with the refusal
    // said once with its place, and a script's pcall catches it as any error (here to
    // raise it again). The bytes named are the string's block: its text and Lua's header.
    {"a concatenation past the string cap", "", "local u = s .. s .. s",
     "hostile:2: string of 75497497 bytes refused: a string holds at most 64 MB", 0, "", 1, kRefusedSlack, 0, 24 << 20},
    {"a concatenation past the string cap caught", "",
     "local ok, e = pcall(function() return s .. s .. s end) "
     "assert(not ok and e:find('^hostile:2: string of %d+ bytes refused')) error(e, 0)",
     "hostile:2: string of 75497497 bytes refused: a string holds at most 64 MB", 0, "", 1, kRefusedSlack, 0, 24 << 20},
    {"a coroutine's concatenation past the string cap", "", "coroutine.wrap(function() local u = s .. s .. s end)()",
     "hostile:2: string of 75497497 bytes refused: a string holds at most 64 MB", 0, "", 1, kRefusedSlack, 0, 24 << 20},
    // string.pack copies the texts of its "s" and "z" options into a buffer and then the
    // result: charged by those bytes before it packs, as format's "%s", so a pack past the
    // budget's worth is refused before it copies.
    {"a pack of a long text", "", "local u = string.pack('s4', s)",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, kRefusedSlack, 0, 24 << 20},
    {"a pack of a long zero-terminated text", "", "local u = string.pack('>i4z', 7, s)",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, kRefusedSlack, 0, 24 << 20},
    {"a pack of long texts", "", "local u = string.pack('s4z', s, s)",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, kRefusedSlack, 0, 24 << 20},
    // A join of short texts (1,000 of 64,000 bytes, some 80-100 ms) is charged by the
    // bytes it copies, as one of long texts, and stopped while it copies.
    {"a table of short texts joined", "t = {} local p = ('c'):rep(64000) for i = 1, 1000 do t[i] = p end",
     "local u = table.concat(t)", "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1,
     kRefusedSlack},
    {"concatenation of a long text", "", "local u = s .. 'x'",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, kRefusedSlack, 0, 32 << 20},
    {"concatenation of long texts caught", "", "local ok, e = pcall(function() return s .. s end)",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, kRefusedSlack, 0, 30 << 20},
    {"concatenation of long texts in a coroutine", "", "coroutine.wrap(function() local u = s .. s .. s end)()",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, kRefusedSlack, 0, 12 << 20},
    {"a table of long texts joined", "", "local u = table.concat({s, s}, ',')",
     "hostile:2: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, kRefusedSlack, 0, 16 << 20},
    {"texts of 1 MB mapped and joined a frame", "",
     "local u = s:upper() .. s:lower() .. s:reverse() assert(#table.concat({u, s}) == 4 << 20)", nullptr, 0, "", 1,
     0, 0, 1 << 20},
    {"23 looping finalizers", "",
     "for i = 1, 23 do setmetatable({}, {__gc = function()\n for j = 1, 100000 do local x = j end end}) end",
     "hostile:3: instruction budget of 4000000 instructions per frame exceeded", 0, "", 1, 0,
     // 200,000 instructions each (a step and a move an iteration), 4,600,000 in all: the
     // frame is charged its whole budget.
     kFrameInstructionBudget},
};

INSTANTIATE_TEST_SUITE_P(Table, FramedScripts, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<FramedCase, bool>>& i) {
                             std::string n = std::get<1>(i.param) ? "Server_" : "Client_";
                             for (const char* p = std::get<0>(i.param).name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// A state's first frame starts when the program opens it: its first callbacks (a
// component's Attach and Start when a client joins, a server starts or a client reloads)
// share that frame's budget instead of the per-call one.
TEST(FirstFrame, CallbacksOfAJustOpenedStateShareTheFrameBudget) {
    for (const bool server : {false, true}) {
        yq::test::ProgramSide side(server);
        ASSERT_TRUE(side.opened);
        lua_State* L = side.L();
        std::string error;
        ASSERT_TRUE(LoadText(L, "Callbacks = Callbacks or {} Callbacks.update = function()\n while true do end end",
                             "=start", error));
        {
            OwnBudget load(L);
            ASSERT_TRUE(PCall(L, 0, LuaRef()).Ok());
        }
        LogLines log;
        const auto t0 = std::chrono::steady_clock::now();
        side.State().CallbackUpdate(0.016);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("[ figures  ] first frame's looping callback (%s): %.0f ms\n", side.Name(), ms);
        EXPECT_EQ(log.CountContaining("start:2: instruction budget of 4000000 instructions per frame exceeded"), 1)
            << side.Name();
        EXPECT_LE(FrameWorkSpent(L), kFrameInstructionBudget + kFrameSlack) << side.Name();
    }
}

// Finalizers still alive when a state closes (the program's exit) share one frame's
// budget: ten looping ones end the close within a frame, the stop logged once.
TEST(FirstFrame, ClosingAStateRunsItsFinalizersWithinOneFrame) {
    for (const bool server : {false, true}) {
        auto side = std::make_unique<yq::test::ProgramSide>(server);
        ASSERT_TRUE(side->opened);
        lua_State* L = side->L();
        std::string error;
        ASSERT_TRUE(LoadText(L, "keep = {} for i = 1, 10 do keep[i] = setmetatable({}, {__gc = function()\n"
                                " while true do end end}) end",
                             "=closing", error));
        {
            OwnBudget load(L);
            ASSERT_TRUE(PCall(L, 0, LuaRef()).Ok());
        }
        LogLines log;
        const auto t0 = std::chrono::steady_clock::now();
        side.reset();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("[ figures  ] close with ten looping finalizers (%s): %.0f ms\n", server ? "server" : "client", ms);
        EXPECT_EQ(log.CountContaining("Lua finalizer stopped: closing:2: instruction budget of 4000000 instructions "
                                      "per frame exceeded"),
                  1);
        EXPECT_LT(ms, 20'000.0); // a cap only a hang reaches
    }
}

} // namespace
