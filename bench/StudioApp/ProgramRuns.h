#pragma once
// Whole-program runs for the frame benchmarks: the program built beside the benchmark
// runs in a fresh home folder for a given time, and its frame rate is read from its
// closing statistics line ("Ran N frames in S s"), whose first frame is credited 0.01 s.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace yq::bench {

// Frames a second of one run with these options (after the program's path), 0 when the
// program is missing or did not run to its end.
inline double ProgramFrameRate(const std::vector<std::string>& options) {
#ifdef YQ_BENCH_PROGRAM
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("yq-frame-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(home);
    std::vector<std::string> args = {YQ_BENCH_PROGRAM};
    args.insert(args.end(), options.begin(), options.end());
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
    double rate = 0.0;
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::error_code ec;
        const fs::path logs = home / "xdg" / "Korvane" / "Korvane Studio" / "UserData" / "Logs";
        for (const auto& entry : fs::directory_iterator(logs, ec)) {
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                const std::size_t at = line.find("] Ran ");
                unsigned long long frames = 0;
                double seconds = 0.0;
                if (at != std::string::npos &&
                    std::sscanf(line.c_str() + at + 2, "Ran %llu frames in %lf s", &frames, &seconds) == 2 &&
                    frames > 1 && seconds > 0.01)
                    rate = double(frames - 1) / (seconds - 0.01);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return rate;
#else
    (void)options;
    return 0.0;
#endif
}

} // namespace yq::bench
