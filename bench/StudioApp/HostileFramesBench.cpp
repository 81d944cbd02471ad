// The frames of a program running a hostile tessary script: each construct of the
// program test's table (tests/Studio/App/HostileScriptCases.h), and 23 finalizers that
// end by themselves (below), runs as the sample
// tessary's Welcome.lua in a standalone server, and in a standalone client where the
// program has both halves, for a fixed time; in the same iteration, in turn, the same
// program runs a script that spends its whole frame budget every frame. The counters
// are the longest frame of each once its world runs (from the program's closing
// statistics line: a client's from the frame that finished its start, a server's from
// its second frame) and their difference, "over_reference_ms"; the goal is that a
// construct holds no frame more than 50 ms beyond the budget's own work. The program
// test shows the frames go on and the stops are logged; how long a frame takes is
// this benchmark's, run from a Release tree (scripts/bench.sh). A run that fails fails
// its row with the reason, and the goal table then fails naming it.

#include "HostileScriptCases.h"
#include "ProgramRuns.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using yq::test::HostileCase;

// Seconds after the program's start-up; a script held to its budget runs some 25 to
// 60 frames a second, so well over a hundred frames run on either side (a client's
// scripts come from its local server a few seconds into a loaded machine's run).
constexpr double kRunSeconds = 8.0;
// The frame the script logs that shows it ran through the run (it logs every 20th).
constexpr int kFramesShown = 60;

// Finalizers that end by themselves, 23 of 100,000 iterations: together past a frame's
// budget when the collector runs them in one frame, so one may be stopped. Whether the
// collector comes round to all of them in one frame is its own pace, so the program
// test (which waits for each stop, or for none) cannot hold this one; its frames are
// this benchmark's.
constexpr HostileCase kFiniteFinalizers = {
    "23 finite finalizers", "",
    "for i = 1, 23 do setmetatable({}, {__gc = function() for j = 1, 100000 do local x = j end end}) end "
    "local junk = {} for i = 1, 20000 do junk[i] = {} end",
    nullptr};

// The longest frame (ms) of a run of `script` on one side, or `failure` saying why the
// run did not end well or why its script did not run its frames there.
struct Longest {
    double ms = 0.0;
    std::string failure;
};

Longest LongestFrameWith(const std::string& script, bool client) {
    std::vector<std::string> options;
    if (client)
        options = {"--windowless", "--auto-exit-after=" + std::to_string(kRunSeconds)};
    else
        options = {"--standalone-server", "--server-port=" + std::to_string(yq::bench::FreeServerPortPair()),
                   "--auto-exit-after=" + std::to_string(kRunSeconds)};
    // The sample tessary is the server's; its Welcome.lua is the script under test from
    // the first frame on (the server keeps a tessary's files when it fills it).
    const auto seed = [&](const fs::path& userData) {
#ifdef YQ_BENCH_PROGRAM
        const fs::path tessary = userData / "Tessary-Server" / "Tessary";
        fs::create_directories(tessary);
        std::error_code ec;
        fs::copy(fs::path(YQ_BENCH_PROGRAM).parent_path() / "Data" / "SampleTessary", tessary,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        fs::create_directories(tessary / "Scripts");
        std::ofstream(tessary / "Scripts" / "Welcome.lua", std::ios::binary | std::ios::trunc) << script;
#else
        (void)userData;
#endif
    };
    const yq::bench::ProgramRunResult run = yq::bench::RunProgramInFreshHome(options, seed);
    if (!run.ran)
        return {0.0, run.failure};
    const std::string side = client ? "client" : "server";
    const std::string shown = "Hostile " + side + " frames: " + std::to_string(kFramesShown);
    // The log of the side under test (a client's local server logs the server's side).
    // A client's world loads (the voxel scene, the scripts from its server) in frames
    // of its own before the script runs: its figure is the frames' after that.
    for (const yq::bench::ProgramLog& log : run.logs)
        if (log.text.find(shown) != std::string::npos && log.frames > 2 && log.longestRunningFrameMs > 0.0)
            return {log.longestRunningFrameMs, {}};
    return {0.0, "no log shows \"" + shown + "\" with a closing line of frames after start-up"};
}

void RunCase(benchmark::State& state, const HostileCase* c, bool client) {
    const std::string caseScript = yq::test::HostileCaseScript(*c);
    const std::string referenceScript = yq::test::HostileCaseScript(yq::test::kWholeBudgetEveryFrame);
    double construct = 0.0, reference = 0.0;
    // The two take turns going first (from one iteration to the next, and from one
    // process to the next: scripts/bench.sh runs one iteration a process), so that
    // neither always meets the machine the other left behind.
    int turn = int(::getpid() % 2);
    const char* side = client ? "client" : "server";
    std::string failure;
    for (auto _ : state) {
        Longest a, b;
        if (turn++ % 2 == 0) {
            a = LongestFrameWith(caseScript, client);
            b = LongestFrameWith(referenceScript, client);
        } else {
            b = LongestFrameWith(referenceScript, client);
            a = LongestFrameWith(caseScript, client);
        }
        if (!a.failure.empty() || !b.failure.empty()) {
            failure = std::string("the ") + side + " run of " +
                      (a.failure.empty() ? "the whole-budget reference: " + b.failure
                                         : std::string("the construct: ") + a.failure);
            break;
        }
        construct = std::max(construct, a.ms);
        reference = std::max(reference, b.ms);
    }
    // A failed run fails the row with its reason (the goal table reports it).
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["longest_ms"] = construct;
    state.counters["reference_longest_ms"] = reference;
    state.counters["over_reference_ms"] = construct - reference;
}

// bench-goal: BM_HostileScriptFrames over_reference_ms <= 50

// One benchmark a construct and side: "BM_HostileScriptFrames/<construct>/<side>".
const bool kRegistered = [] {
    std::vector<const HostileCase*> cases;
    for (const HostileCase& c : yq::test::kHostileCases)
        cases.push_back(&c);
    cases.push_back(&kFiniteFinalizers);
    for (const HostileCase* c : cases) {
        std::string name;
        for (const char* q = c->name; *q; ++q)
            name += std::isalnum(static_cast<unsigned char>(*q)) ? *q : '_';
        for (const bool client : {false, true}) {
#if defined(YQ_BENCH_PROGRAM_HAS_CLIENT)
            const bool built = true;
#elif defined(YQ_BENCH_PROGRAM_HAS_SERVER)
            const bool built = !client;
#else
            const bool built = false;
#endif
            if (!built)
                continue;
            benchmark::RegisterBenchmark(("BM_HostileScriptFrames/" + name + (client ? "/client" : "/server")).c_str(),
                                         RunCase, c, client)
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    }
    return true;
}();

} // namespace
