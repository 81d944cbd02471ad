#pragma once
// Whole-program runs for the frame benchmarks: the program built beside the benchmark
// runs in a fresh home folder for a given time, and its frame rate and longest frame are
// read from its closing statistics line ("Ran N frames in S s ...; longest frame L ms"),
// whose first frame is credited 0.01 s (and left out of the longest). A run that could
// look for a local server is kept off the default ports as the program tests keep
// theirs (tests/Studio/App/TestSupport): its search meets refusing ports and the server
// it starts listens at a free pair, so it never joins a user's copy nor takes one in.

#include "TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace yq::bench {

// One log file of a run and the figures of its closing statistics line ("Ran N frames
// in S s of application time; longest frame L ms; longest after start-up M ms"; frames 0
// when it has none). A run
// of the client starts its server as a process of its own, which logs to a file of
// its own in the server's persist folder, as a standalone server does.
struct ProgramLog {
    std::string text;
    bool serverFolder = false; // in the server's persist folder
    unsigned long long frames = 0;
    double seconds = 0.0;
    double longestFrameMs = 0.0;
    // The longest frame once the world runs (a client's from its finished start on).
    double longestRunningFrameMs = 0.0;
};

// A run that ran to its end, with its log files; `ran` false when the program is
// missing, failed or ended by a signal, and `failure` then says which.
struct ProgramRunResult {
    bool ran = false;
    std::string failure;
    std::vector<ProgramLog> logs;
};

// One run with these options (after the program's path) in a fresh home folder.
// `seed` (when given) is called with the user-data folder before the program starts.
inline ProgramRunResult RunProgramInFreshHome(const std::vector<std::string>& options,
                                              const std::function<void(const std::filesystem::path&)>& seed = {}) {
    ProgramRunResult result;
#ifdef YQ_BENCH_PROGRAM
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("yq-frame-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(home);
    const fs::path userData = yq::test::UserDataFolder(home);
    if (seed)
        seed(userData);
    std::optional<yq::test::RefusingPorts> searchGuard;
    yq::test::GuardLocalServerSearch(home, options, searchGuard);
    std::vector<std::string> args = {YQ_BENCH_PROGRAM};
    args.insert(args.end(), options.begin(), options.end());
    yq::test::HandLocalServerFreePorts(args);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "xdg").string());
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0)
        result.failure = "the program did not start (" + std::string(std::strerror(spawned)) + ")";
    else if (waitpid(pid, &status, 0) != pid)
        result.failure = "the program's end was not seen";
    else if (WIFSIGNALED(status))
        result.failure = "the program ended by signal " + std::to_string(WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.failure = "the program exited with status " + std::to_string(WEXITSTATUS(status));
    if (result.failure.empty()) {
        result.ran = true;
        for (const bool serverFolder : {false, true}) {
            const fs::path folder = serverFolder ? userData / "Tessary-Server" / "Logs" : userData / "Logs";
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                ProgramLog log;
                log.serverFolder = serverFolder;
                std::ifstream in(entry.path());
                std::string line;
                while (std::getline(in, line)) {
                    log.text += line;
                    log.text += '\n';
                    const std::size_t at = line.find("] Ran ");
                    unsigned long long frames = 0;
                    double seconds = 0.0;
                    if (at == std::string::npos ||
                        std::sscanf(line.c_str() + at + 2, "Ran %llu frames in %lf s", &frames, &seconds) != 2)
                        continue;
                    log.frames = frames;
                    log.seconds = seconds;
                    const std::size_t longest = line.find("; longest frame ", at);
                    if (longest == std::string::npos ||
                        std::sscanf(line.c_str() + longest, "; longest frame %lf ms", &log.longestFrameMs) != 1)
                        log.longestFrameMs = 0.0;
                    const std::size_t running = line.find("; longest after start-up ", at);
                    if (running == std::string::npos ||
                        std::sscanf(line.c_str() + running, "; longest after start-up %lf ms",
                                    &log.longestRunningFrameMs) != 1)
                        log.longestRunningFrameMs = 0.0;
                }
                result.logs.push_back(std::move(log));
            }
        }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
#else
    (void)options;
    (void)seed;
    result.failure = "no program built beside the benchmark";
#endif
    return result;
}

// A free loopback port whose next port is free too, for a standalone server's
// "--server-port" (0 without a program to run).
inline std::uint16_t FreeServerPortPair() {
#ifdef YQ_BENCH_PROGRAM
    return yq::test::FreePortPair();
#else
    return 0;
#endif
}

// Frames a second of one run with these options (the program's own log, not a local
// server's), 0 when the program is missing or did not run to its end.
inline double ProgramFrameRate(const std::vector<std::string>& options) {
    double rate = 0.0;
    for (const ProgramLog& log : RunProgramInFreshHome(options).logs)
        if (!log.serverFolder && log.frames > 1 && log.seconds > 0.01)
            rate = double(log.frames - 1) / (log.seconds - 0.01);
    return rate;
}

} // namespace yq::bench
