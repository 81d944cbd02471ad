// The client in the real program, run as a child process with its per-user folders
// in a temporary folder: the start-up URL from the hand-over file, the client's
// start-up steps and its close steps at shutdown, in order.

#include "Core/File/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace yq::test {
namespace {

namespace fs = std::filesystem;

#ifdef YQ_TEST_PROGRAM
// Runs the program with HOME and XDG_DATA_HOME in `home`, standard output and error
// into `home`/output.txt; the exit code, or -1 when it had to be killed.
int RunProgram(const fs::path& home, std::vector<std::string> args, double limitSeconds) {
    const std::string program = (fs::path(YQ_TEST_BINARY_DIR) / "bin" / YQ_TEST_PROGRAM).string();
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0)
            envStore.push_back(entry);
    }
    envStore.push_back("HOME=" + home.string());
    envStore.push_back("XDG_DATA_HOME=" + (home / "xdg").string());
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string outPath = (home / "output.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
            close(out);
        }
        if (chdir(home.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The position of `text` in `output` at or after `from`; npos when absent.
std::size_t Find(const std::string& output, const std::string& text, std::size_t from) {
    return from == std::string::npos ? std::string::npos : output.find(text, from);
}

TEST(ClientProgramTest, StartsFromTheHandOverFileAndClosesOnceInOrder) {
    TempDir home;
    const fs::path userData = fs::path(home.Path().ToUTF8()) / "xdg" / "Korvane" / "Korvane Studio" / "UserData";
    fs::create_directories(userData / "Tessary-Client");
    std::ofstream(userData / "Tessary-Client" / "left-over.lua") << "error('stale')";
    std::ofstream(userData / "tessary_url.xml")
        << "<korvane><url>https://make.halvorn.world/play/handed?ticket=secret</url></korvane>";

    const int code = RunProgram(home.Path().ToUTF8(), {"--auto-exit-after=0.3", "--force-stdout-logsink"}, 60.0);
    EXPECT_EQ(code, 0);
    std::ifstream in(fs::path(home.Path().ToUTF8()) / "output.txt", std::ios::binary);
    const std::string output((std::istreambuf_iterator<char>(in)), {});
    std::size_t at = 0;
    for (const char* line : {"Creating Client", "Init Client",
                             "tessary url 'https://make.halvorn.world/play/handed?<redacted>' provided by file",
                             "Create Client Scene", "Client::RegisterLua", "Studio::Init done.",
                             "Closing Korvane Studio, reason:", "LuaState::CallbackOnClose"}) {
        at = Find(output, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: '" << line << "'\n" << output;
    }
    const std::size_t close = output.find("LuaState::CallbackOnClose");
    EXPECT_EQ(output.find("LuaState::CallbackOnClose", close + 1), std::string::npos) << "the last call comes once";
    EXPECT_EQ(output.find("ticket=secret"), std::string::npos) << "no logged URL shows its query";
    EXPECT_FALSE(fs::exists(userData / "tessary_url.xml")) << "the hand-over file is consumed";
    EXPECT_FALSE(fs::exists(userData / "Tessary-Client" / "left-over.lua")) << "every start begins empty";
    EXPECT_TRUE(fs::is_directory(userData / "ClientCache" / "Http" / "WorldCovers"));
}

// Standalone: the program with both switches, given no world, starts a second copy of
// itself as the local server, waits for its ports file, connects both streams under one
// session and stops the server at exit; a client-only program asked for standalone mode
// says once that it cannot start one and keeps looking.
TEST(ClientProgramTest, StandaloneStartsSupervisesAndStopsItsLocalServer) {
    TempDir home;
    const bool studio = std::string(YQ_TEST_PROGRAM) == "Studio";
    std::vector<std::string> args = {"--windowless", "--force-stdout-logsink"};
    args.push_back(studio ? "--auto-exit-after=10" : "--auto-exit-after=3");
    if (!studio)
        args.push_back("--standalone");
    const int code = RunProgram(home.Path().ToUTF8(), args, 90.0);
    EXPECT_EQ(code, 0);
    std::ifstream in(fs::path(home.Path().ToUTF8()) / "output.txt", std::ios::binary);
    const std::string output((std::istreambuf_iterator<char>(in)), {});
    // The search uses the default ports: a server of another process on this machine
    // answers it instead, and the run then shows nothing of the standalone road.
    if (output.find("refused this client") != std::string::npos ||
        (output.find("Standalone server started") == std::string::npos &&
         output.find("client state changed to ReadyToAcknowledge") != std::string::npos))
        GTEST_SKIP() << "another process's server holds the default ports";
    if (!studio) {
        const std::string line = "this build has no server support";
        ASSERT_NE(output.find(line), std::string::npos) << output;
        // Said once: error lines reach two sinks, so every copy carries the same time.
        std::set<std::string> stamps;
        for (std::size_t p = output.find(line); p != std::string::npos; p = output.find(line, p + 1)) {
            const std::size_t start = output.rfind('\n', p);
            stamps.insert(output.substr(start == std::string::npos ? 0 : start + 1, 25));
        }
        EXPECT_EQ(stamps.size(), 1u) << "said once";
        EXPECT_EQ(output.find("Standalone server started"), std::string::npos);
        return;
    }
    std::size_t at = 0;
    for (const char* line : {"Standalone client: looking for a local server", "Standalone server started (pid",
                             "Standalone client using server ports from server.xml",
                             "Connecting streams as client session",
                             "Stream 'scene-stream' client state changed to Connected",
                             "Stopping the standalone server", "stopped with code 0"}) {
        at = Find(output, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: '" << line << "'\n" << output;
    }
}
#endif

} // namespace
} // namespace yq::test
