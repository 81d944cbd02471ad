// The frames of a program running a hostile tessary script: each construct of the
// program test's table (tests/Studio/App/HostileScriptCases.h) runs as the sample
// tessary's Welcome.lua in a standalone server, and in a standalone client where the
// program has both halves, for a fixed time; in the same iteration, in turn, the same
// program runs a script that spends its whole frame budget every frame. The counters
// are the longest frame of each once its world runs (from the program's closing
// statistics line: a client's from the frame that finished its start, a server's from
// its second frame) and their difference, "over_reference_ms"; the goal is that a
// construct holds no frame more than 50 ms beyond the budget's own work. The program
// test shows the frames go on and the stops are logged; how long a frame takes is
// this benchmark's, run from a Release tree (scripts/bench.sh).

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

// The longest frame (ms) of a run of `script` on one side, or a negative figure when
// the run did not end well or the script did not run its frames there.
double LongestFrameWith(const std::string& script, bool client, int port) {
    std::vector<std::string> options;
    if (client)
        options = {"--windowless", "--auto-exit-after=" + std::to_string(kRunSeconds)};
    else
        options = {"--standalone-server", "--server-port=" + std::to_string(port),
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
        return -1.0;
    const std::string side = client ? "client" : "server";
    const std::string shown = "Hostile " + side + " frames: " + std::to_string(kFramesShown);
    // The log of the side under test (a client's local server logs the server's side).
    // A client's world loads (the voxel scene, the scripts from its server) in frames
    // of its own before the script runs: its figure is the frames' after that.
    for (const yq::bench::ProgramLog& log : run.logs)
        if (log.text.find(shown) != std::string::npos && log.frames > 2 && log.longestRunningFrameMs > 0.0)
            return log.longestRunningFrameMs;
    return -1.0;
}

void RunCase(benchmark::State& state, const HostileCase* c, bool client) {
    const std::string caseScript = yq::test::HostileCaseScript(*c);
    const std::string referenceScript = yq::test::HostileCaseScript(yq::test::kWholeBudgetEveryFrame);
    const int port = 38000 + int(::getpid() % 5000) * 2;
    double construct = 0.0, reference = 0.0;
    bool failed = false;
    // The two take turns going first (from one iteration to the next, and from one
    // process to the next: scripts/bench.sh runs one iteration a process), so that
    // neither always meets the machine the other left behind.
    int turn = int(::getpid() % 2);
    for (auto _ : state) {
        double a = 0.0, b = 0.0;
        if (turn++ % 2 == 0) {
            a = LongestFrameWith(caseScript, client, port);
            b = LongestFrameWith(referenceScript, client, port);
        } else {
            b = LongestFrameWith(referenceScript, client, port);
            a = LongestFrameWith(caseScript, client, port);
        }
        if (a < 0.0 || b < 0.0) {
            failed = true;
            break;
        }
        construct = std::max(construct, a);
        reference = std::max(reference, b);
    }
    if (failed) {
        state.SkipWithError("a run did not end well or its script did not run its frames");
        return;
    }
    state.counters["longest_ms"] = construct;
    state.counters["reference_longest_ms"] = reference;
    state.counters["over_reference_ms"] = construct - reference;
}

// bench-goal: BM_HostileScriptFrames over_reference_ms <= 50

// One benchmark a construct and side: "BM_HostileScriptFrames/<construct>/<side>".
const bool kRegistered = [] {
    for (const HostileCase& c : yq::test::kHostileCases) {
        std::string name;
        for (const char* q = c.name; *q; ++q)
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
                                         RunCase, &c, client)
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    }
    return true;
}();

} // namespace
