// The program as a user meets it, run as a child process: a clean start logs no error
// and no warning, failures and misspelt options are said on the terminal, a second
// Ctrl+C ends the run at once with a whole log, the display's pacing is explained,
// the legacy lines reach the log, and a server tells its remote clients why it closes
// before it closes.

#include "TestSupport.h"

#include "Audio/SoundDevice.h"
#include "Core/Image/Image.h"
#include "Studio/App/BuildSwitches.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

// Every warning, error and critical record of a log, as "level: message", less what
// the machine's state causes: a step that ran past its time budget says so (on a
// loaded machine some step always does), and a server whose default port another run
// on this machine holds says so as it moves on to the next one.
std::vector<std::string> Complaints(const std::vector<LogRecord>& log) {
    std::vector<std::string> out;
    for (const LogRecord& r : log) {
        // The streaming object's start-up timing reports (initialised more than 3 s, or
        // its first frame more than 5 s, after it was made) measure how fast this machine
        // starts the program, as the execution time reports do.
        const bool startupTiming = r.message.find("Possible anomaly - kq_streaming object initialized ") !=
                                       std::string::npos ||
                                   r.message.find("Possible anomaly - first frame started ") != std::string::npos;
        if ((r.level == "warning" || r.level == "error" || r.level == "critical") && !startupTiming &&
            r.message.rfind("Execution time anomaly", 0) != 0 &&
            r.message.rfind("TcpServer: failed to bind the listening socket on port ", 0) != 0)
            out.push_back(r.level + ": " + r.message);
    }
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// The standard output and exit status of a shell command.
std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    status = ::pclose(pipe);
    return out;
}

// What scripts/run.sh does on a second run with nothing changed: configure again and
// build the program. Neither compiles nor links anything.
TEST(BuildTree, SecondConfigureAndBuildOfTheProgramHasNoWork) {
    const fs::path program = ProgramPath();
    const std::string tree = program.parent_path().parent_path().string();
    const std::string source = fs::path(YQ_TEST_DATA_DIR).parent_path().string();
    int status = 0;
    const std::string configure = RunCommand("cmake -S '" + source + "' -B '" + tree + "'", status);
    ASSERT_EQ(status, 0) << configure;
    // Checking the globbed folders may run; nothing may be compiled, linked or generated.
    const std::string build = RunCommand("ninja -C '" + tree + "' -d explain " + program.filename().string(), status);
    ASSERT_EQ(status, 0) << build;
    for (const char* work : {"Building ", "Linking ", "Generating ", "Writing ", "Staging "})
        EXPECT_EQ(build.find(work), std::string::npos) << work << "\n" << build;
}

// A value of the tree's CMake cache ("" when it has none).
std::string CacheValue(const fs::path& tree, const std::string& key) {
    const std::string cache = ReadFileBytes(tree / "CMakeCache.txt");
    const std::size_t at = cache.find("\n" + key + ":");
    if (at == std::string::npos)
        return "";
    const std::size_t eq = cache.find('=', at);
    const std::size_t end = cache.find('\n', eq);
    return cache.substr(eq + 1, end - eq - 1);
}

// A build of the tests' own tree by scripts/build.sh, configured as the tree is (so
// nothing changes), or scripts/run.sh on it.
struct TreeScript {
    fs::path tree = ProgramPath().parent_path().parent_path();
    fs::path source = fs::path(YQ_TEST_DATA_DIR).parent_path();
    std::vector<std::string> Environment() const {
        std::vector<std::string> env{"YQ_BUILD_DIR=" + tree.string(), "YQ_JOBS=2", "YQ_BUILD_LOCK_HELD",
                                     "DISPLAY", "WAYLAND_DISPLAY"};
        if (const std::string type = CacheValue(tree, "CMAKE_BUILD_TYPE"); !type.empty())
            env.push_back("YQ_BUILD_TYPE=" + type);
        if (const std::string werror = CacheValue(tree, "YQ_WERROR"); !werror.empty())
            env.push_back("YQ_WERROR=" + werror);
        return env;
    }
};

// Held as a build holds it: the tree's ".build.lock", for the life of the object.
class HeldBuildLock {
public:
    explicit HeldBuildLock(const fs::path& tree)
        : fd_(::open((tree / ".build.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    }
    ~HeldBuildLock() { Release(); }
    HeldBuildLock(const HeldBuildLock&) = delete;
    HeldBuildLock& operator=(const HeldBuildLock&) = delete;
    bool Held() const { return held_; }
    void Release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        held_ = false;
    }

private:
    int fd_;
    bool held_ = false;
};

// Two builds of one folder take turns: while one holds the folder (this test plays
// it), a second waits before it configures or links anything, then builds (here:
// finds nothing to do) once the first is done.
TEST(BuildTree, ASecondBuildOfTheFolderWaitsForTheFirst) {
    const TreeScript tree;
    TempDir home;
    HeldBuildLock first(tree.tree);
    ASSERT_TRUE(first.Held());
    std::vector<std::string> env = tree.Environment();
    env.push_back("YQ_TARGETS=" + ProgramPath().filename().string());
    ProgramProcess second(home.Path(), {(tree.source / "scripts" / "build.sh").string()}, env, "/bin/bash");
    ASSERT_TRUE(second.Started());
    const std::string waiting = "build.sh: waiting for the other build of " + tree.tree.string() + " to finish";
    ASSERT_TRUE(second.WaitForErrorOutput(waiting)) << ReadFileBytes(home.Path() / "program-errors.txt");
    // Still waiting: it wrote nothing of the build yet.
    EXPECT_EQ(ReadFileBytes(home.Path() / "program-output.txt"), "");
    first.Release();
    const ProgramRun run = second.Wait(600.0);
    const std::string output = ReadFileBytes(home.Path() / "program-output.txt");
    EXPECT_EQ(run.exitCode, 0) << output << ReadFileBytes(home.Path() / "program-errors.txt");
    for (const char* work : {"Building ", "Linking "})
        EXPECT_EQ(output.find(work), std::string::npos) << work << "\n" << output;
}

// scripts/run.sh waits for a build of its folder in the same way, and runs the program
// under a name of its own that holds the file as built: a build that links the program
// again while it runs writes a new file, never the one running.
TEST(BuildTree, RunShWaitsForTheBuildAndRunsItsOwnCopyOfTheProgram) {
    if (ProgramPath().filename() != "Studio")
        GTEST_SKIP() << "scripts/run.sh builds and runs the program with both halves";
    const TreeScript tree;
    TempDir home;
    HeldBuildLock first(tree.tree);
    ASSERT_TRUE(first.Held());
    // The script hands its arguments to the program: the server gets ports of its own.
    std::vector<std::string> args = {(tree.source / "scripts" / "run.sh").string(), "--standalone-server"};
    HandLocalServerFreePorts(args);
    ProgramProcess run(home.Path(), args, tree.Environment(), "/bin/bash");
    ASSERT_TRUE(run.Started());
    const std::string waiting = "run.sh: waiting for the other build of " + tree.tree.string() + " to finish";
    ASSERT_TRUE(run.WaitForErrorOutput(waiting)) << ReadFileBytes(home.Path() / "program-errors.txt");
    EXPECT_EQ(run.Output().find("Logger Initialized"), std::string::npos);
    first.Release();
    ASSERT_TRUE(run.WaitForOutput("Studio::Init done.", 600.0)) << run.Output();
    // The script became the program: the process runs the file under the run's own name,
    // which is the file the build made.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(run.Pid()) + "/exe", ec);
    EXPECT_EQ(exe, tree.tree / "bin" / (".Studio-run-" + std::to_string(run.Pid())));
    struct stat running {}, built {};
    ASSERT_EQ(::stat(exe.c_str(), &running), 0);
    ASSERT_EQ(::stat(ProgramPath().c_str(), &built), 0);
    EXPECT_EQ(running.st_ino, built.st_ino);
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(120.0).exitCode, 0) << ReadFileBytes(home.Path() / "program-errors.txt");
    fs::remove(exe, ec); // the next run.sh would remove it too
}

TEST(CleanStart, TheShippedDefaultSkyImageIsAJpegOfTheDomeSize) {
    const fs::path sky = ProgramPath().parent_path() / "Data" / "Textures" / "skybox" / "day_lightflow.jpg";
    const std::string bytes = ReadFileBytes(sky);
    ASSERT_FALSE(bytes.empty()) << sky;
    ImageSize size;
    PixelFormat format = PixelFormat::Unknown;
    ASSERT_TRUE(Image::GetInfoFromMemory(bytes.data(), std::uint32_t(bytes.size()), size, format));
    EXPECT_EQ(size.width, 512u);
    EXPECT_EQ(size.height, 64u);
    // A sky: the zenith (top row) is bluer than it is red, and the sun makes the
    // brightest spot brighter than the zenith.
    Image image(bytes.data(), std::uint32_t(bytes.size()), 3);
    ASSERT_TRUE(image.IsValid());
    ASSERT_EQ(image.mips.size(), 1u);
    const std::uint8_t* px = image.mips[0].data;
    const std::size_t top = std::size_t(63) * 512 * 3; // rows are kept bottom first
    EXPECT_GT(px[top + 2], px[top + 0]);
    int brightest = 0;
    for (std::size_t i = 0; i + 2 < std::size_t(512) * 64 * 3; i += 3)
        brightest = std::max(brightest, px[i] + px[i + 1] + px[i + 2]);
    EXPECT_GT(brightest, px[top] + px[top + 1] + px[top + 2] + 200);
}

// The program as scripts/run.sh starts it: with both halves, a client that starts its
// own server on the sample tessary, connects and runs the sample script; a client-only
// program runs its frames alone. Neither logs an error or a warning.
TEST(CleanStart, ProgramLogsNoErrorAndNoWarning) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a server-only program: see the server's case";
    TempDir home;
    ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink"});
    ASSERT_TRUE(p.Started());
    if (studio::kHasServer) {
        ASSERT_TRUE(p.WaitForOutput("Welcome to the sample tessary (client)", 180.0)) << p.Output();
    } else {
        ASSERT_TRUE(p.WaitForOutput("Studio::Init done.", 120.0)) << p.Output();
    }
    p.Signal(SIGINT);
    const ProgramRun run = p.Wait(120.0);
    ASSERT_EQ(run.exitCode, 0) << p.Output();
    ASSERT_FALSE(run.log.empty());
    // The search for a local server met the test's refused ports (a probe that
    // nothing answers), and the local server has no tessary id: neither is a fault.
    EXPECT_EQ(Joined(Complaints(run.log)), "");
    EXPECT_EQ(ReadFileBytes(home.Path() / "program-errors.txt"), "") << "nothing on standard error";
    if (studio::kHasServer) {
        EXPECT_GE(FindRecord(run.log, "Stream 'scene-stream' client state changed to FailedToConnect"), 0)
            << "the search was refused before the program's own server started";
        EXPECT_GE(
            FindRecordStartingWith(run.log, "InitTessaryClient: the server on this machine has no tessary id"), 0);
    }
    EXPECT_FALSE(AnyRecordContains(run.log, "Options not used"));
    if (studio::kHasServer) {
        const std::vector<LogRecord> server = AllRecordsIn(ServerLogFolder(home.Path()));
        ASSERT_FALSE(server.empty());
        EXPECT_EQ(Joined(Complaints(server)), "");
        EXPECT_GE(FindRecord(server, "Welcome to the sample tessary (server)"), 0);
        EXPECT_GE(FindRecord(server, "Server::InsertEditorTools"), 0);
    }
}

// A start on a machine without a sound device and without a chosen sound driver (no
// "ALSOFT_DRIVERS", as a user runs it): the sound library's probe puts nothing on
// standard error, and the log says once, at info level, that audio is silent.
TEST(CleanStart, WithoutASoundDeviceNothingReachesStandardError) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a server-only program opens no audio";
    if (audio::AnySoundOutput(audio::SoundOutputPlacesOfThisProcess()))
        GTEST_SKIP() << "this machine has a sound device";
    TempDir home;
    ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink"}, {"ALSOFT_DRIVERS", "ALSOFT_CONF"});
    ASSERT_TRUE(p.Started());
    // Both come after audio is set up.
    const std::string awaited =
        studio::kHasServer ? "Welcome to the sample tessary (client)" : "Studio::Init done.";
    ASSERT_TRUE(p.WaitForOutput(awaited, 180.0)) << p.Output();
    const fs::path logFolder = UserDataFolder(home.Path()) / "Logs";
    p.Signal(SIGINT);
    const ProgramRun run = p.Wait(120.0);
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFileBytes(home.Path() / "program-errors.txt"), "");
    const std::vector<LogRecord> log = AllRecordsIn(logFolder);
    EXPECT_EQ(Joined(Complaints(log)), "");
    EXPECT_EQ(CountRecords(log, "Audio: no sound device on this machine, audio is silent"), 1);
}

// The close of the sample world, from the stop request to the program's end, runs no
// fixed pause: the shared-memory release waits only after it unmapped a block (the
// program maps none) in the client and in its local server. The time bound is one a
// hang reaches, not a speed goal.
TEST(Shutdown, TheSampleWorldClosesWithoutAFixedPause) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a server-only program: its close is the server's";
    TempDir home;
    ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink"});
    ASSERT_TRUE(p.Started());
    const std::string awaited =
        studio::kHasServer ? "Welcome to the sample tessary (client)" : "Studio::Init done.";
    ASSERT_TRUE(p.WaitForOutput(awaited, 180.0)) << p.Output();
    const auto stop = std::chrono::steady_clock::now();
    p.Signal(SIGINT);
    const ProgramRun run = p.Wait(120.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
    ASSERT_EQ(run.exitCode, 0) << p.Output();
    std::printf("close of the sample world: %.3f s\n", seconds);
    EXPECT_LT(seconds, 30.0);
    const std::string pause = "KqProjIPCSharedMem::ReleaseBlocks: pausing";
    EXPECT_FALSE(AnyRecordContains(run.log, pause));
    EXPECT_GE(FindRecord(run.log, "closing main dispatcher"), 0);
    if (studio::kHasServer) {
        const std::vector<LogRecord> server = AllRecordsIn(ServerLogFolder(home.Path()));
        ASSERT_FALSE(server.empty());
        EXPECT_FALSE(AnyRecordContains(server, pause));
    }
}

TEST(CleanStart, StandaloneServerLogsNoErrorAndNoWarning) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    TempDir home;
    ProgramProcess p(home.Path(), {"--standalone-server", "--force-stdout-logsink", "--server-port=0",
                                   "--keep-server-open"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForOutput("Server::CheckLoadScene - Done", 120.0)) << p.Output();
    // The first frames after the load are where a camera check would complain.
    ASSERT_TRUE(p.WaitForOutput("Welcome to the sample tessary (server)", 180.0)) << p.Output();
    p.Signal(SIGTERM);
    const ProgramRun run = p.Wait(60.0);
    ASSERT_EQ(run.exitCode, 0) << p.Output();
    const std::vector<LogRecord> log = AllRecordsIn(ServerLogFolder(home.Path()));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(Joined(Complaints(log)), "");
    EXPECT_FALSE(AnyRecordContains(log, "Options not used")) << "keep-server-open and server-port are read";
}

TEST(UserDataFolder, EmptyXdgDataHomeMeansTheHomeFolderDefault) {
    TempDir home;
    std::vector<std::string> args = {"--windowless", "--auto-exit-after=0", "--force-stdout-logsink"};
    if (studio::kHasServer)
        args.push_back("--standalone-server"); // looks for no local server
    ProgramProcess p(home.Path(), args, {"XDG_DATA_HOME="});
    const ProgramRun run = p.Wait(120.0);
    ASSERT_EQ(run.exitCode, 0) << p.Output();
    const fs::path expected = home.Path() / ".local" / "share" / "Korvane" / "Korvane Studio" / "UserData";
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_NE(p.Output().find("UserData Path: '" + expected.string() + "'"), std::string::npos) << p.Output();
}

// Names and sizes of the files below `folder`, to see that nobody else wrote there.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec))
            out.push_back(fs::relative(it->path(), folder).string() + " " + std::to_string(it->file_size(ec)));
    std::sort(out.begin(), out.end());
    return out;
}

// One copy of the program per user folder: a second copy started on the folder of a
// running one stops at once, saying why on standard error with exit code 1, and writes
// nothing there; the first runs on and ends cleanly. A local server holds its own
// folder (beside its client) the same way.
TEST(UserDataFolder, ASecondCopyOnOneFolderStopsAndLeavesTheFirstOnesFilesAlone) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* ready;
        bool server;
    };
    std::vector<Case> cases = {
        {"program", {"--windowless", "--force-stdout-logsink"},
         studio::kHasServer ? "Welcome to the sample tessary (client)" : "Studio::Init done.", false}};
    if (studio::kHasServer)
        cases.push_back({"local server",
                         {"--standalone-server", "--force-stdout-logsink", "--server-port=0", "--keep-server-open"},
                         "Welcome to the sample tessary (server)", true});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir first, second;
        ProgramProcess p(first.Path(), k.args);
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(p.WaitForOutput(k.ready, 180.0)) << p.Output();
        const fs::path userData = UserDataFolder(first.Path());
        const fs::path held = k.server ? userData / "Tessary-Server" : userData;
        // The first copy's own log grows while it runs: its files apart from the logs are
        // compared, and the logs are counted below.
        const auto filesApartFromLogs = [&] {
            std::vector<std::string> files = FilesBelow(userData / (k.server ? "Tessary-Server" : "Tessary-Client"));
            std::erase_if(files, [](const std::string& f) { return f.starts_with("Logs/"); });
            return files;
        };
        const std::vector<std::string> before = filesApartFromLogs();
        ASSERT_FALSE(before.empty());

        ProgramProcess again(second.Path(), k.args, {"XDG_DATA_HOME=" + (first.Path() / "xdg").string()});
        const ProgramRun run = again.Wait(120.0);
        EXPECT_EQ(run.exitCode, 1) << again.Output();
        const std::string errors = ReadFileBytes(second.Path() / "program-errors.txt");
        EXPECT_NE(errors.find((k.server ? "Server folder '" : "User data folder '") + held.string() +
                              "' is in use by another copy of the program (process "),
                  std::string::npos)
            << errors;
        EXPECT_EQ(filesApartFromLogs(), before);

        p.Signal(SIGINT);
        const ProgramRun ended = p.Wait(120.0);
        EXPECT_EQ(ended.exitCode, 0) << p.Output();
        const std::vector<LogRecord> log = k.server ? AllRecordsIn(ServerLogFolder(first.Path())) : ended.log;
        EXPECT_EQ(Joined(Complaints(log)), "");
        // Only the first copy's log is there.
        std::size_t logs = 0;
        for (const auto& e : fs::directory_iterator(k.server ? ServerLogFolder(first.Path()) : userData / "Logs"))
            logs += e.path().extension() == ".log" ? 1 : 0;
        EXPECT_EQ(logs, 1u);
    }
}

// The lock on the folder is the kernel's: a copy killed outright leaves the folder to
// the next start.
TEST(UserDataFolder, ACopyKilledOutrightLeavesTheFolderToTheNextStart) {
    TempDir home, nextHome; // one user folder; each run's output files of its own
    RefusingPorts refused;
    // A world given: no local server is started beside the copy that is killed.
    const std::vector<std::string> args = {"--windowless", "--force-stdout-logsink", "--server-ip=127.0.0.1",
                                           "--server-port=" + std::to_string(refused.First())};
    {
        ProgramProcess p(home.Path(), args);
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(p.WaitForOutput("Studio::Init done.", 180.0)) << p.Output();
        p.Signal(SIGKILL);
        p.Wait(60.0);
        EXPECT_EQ(p.EndingSignal(), SIGKILL);
    }
    ProgramProcess next(nextHome.Path(), args, {"XDG_DATA_HOME=" + (home.Path() / "xdg").string()});
    ASSERT_TRUE(next.Started());
    ASSERT_TRUE(next.WaitForOutput("Studio::Init done.", 180.0)) << next.Output();
    next.Signal(SIGINT);
    EXPECT_EQ(next.Wait(120.0).exitCode, 0) << next.Output();
    EXPECT_EQ(next.Output().find("is in use by another copy"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(UserDataFolder(home.Path()) / "instance.lock").find_first_not_of("0123456789"),
              std::string::npos);
}

// The settings file of this build of the program.
std::string SettingsFileName() {
    if (studio::kHasClient && studio::kHasServer)
        return "StudioCfg.yqConfig";
    return studio::kHasServer ? "ServerCfg.yqConfig" : "UserCfg.yqConfig";
}

// Every file below `folder` with its bytes and its modification time, and every folder
// with its modification time: what a start that is refused must leave as it was.
std::vector<std::string> FilesWithTimes(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        std::string entry = fs::relative(it->path(), folder).string() + " " + std::to_string(st.st_mtim.tv_sec) +
                            "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode))
            entry += " " + ReadFileBytes(it->path());
        out.push_back(entry);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A copy refused because another one holds the folder writes nothing there: not its
// settings over the holder's ("UserCfg.yqConfig"), not a log, not a probe file. The
// folder is held here by this test the way a running copy holds it.
TEST(UserDataFolder, ARefusedCopyLeavesEveryFileOfTheFolderAsItWas) {
    TempDir home, second;
    std::vector<std::string> args = {"--windowless", "--auto-exit-after=0"};
    if (studio::kHasServer)
        args.push_back("--standalone-server"); // looks for no local server
    // A first run leaves the folder's files, its settings among them.
    const ProgramRun first = RunProgram(home.Path(), args, 120.0);
    ASSERT_EQ(first.exitCode, 0);
    const fs::path userData = UserDataFolder(home.Path());
    const fs::path settings = userData / SettingsFileName();
    ASSERT_TRUE(fs::is_regular_file(settings));
    // A standalone server's run holds no user folder, so the lock file may not be
    // there yet: made as the program makes it.
    const int lock = ::open((userData / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::vector<std::string> before = FilesWithTimes(userData.parent_path());
    struct stat folderBefore {};
    ASSERT_EQ(::stat(userData.c_str(), &folderBefore), 0);

    // The program itself (not a local server, which holds a folder of its own).
    ProgramProcess again(second.Path(), {"--windowless", "--auto-exit-after=0"},
                         {"XDG_DATA_HOME=" + (home.Path() / "xdg").string()});
    const ProgramRun run = again.Wait(120.0);
    EXPECT_EQ(run.exitCode, 1) << again.Output();
    const std::string errors = ReadFileBytes(second.Path() / "program-errors.txt");
    EXPECT_NE(errors.find("User data folder '" + userData.string() + "' is in use by another copy of the program"),
              std::string::npos)
        << errors;
    EXPECT_EQ(FilesWithTimes(userData.parent_path()), before);
    struct stat folderAfter {};
    ASSERT_EQ(::stat(userData.c_str(), &folderAfter), 0);
    EXPECT_EQ(folderAfter.st_mtim.tv_sec, folderBefore.st_mtim.tv_sec);
    EXPECT_EQ(folderAfter.st_mtim.tv_nsec, folderBefore.st_mtim.tv_nsec);
    ::close(lock);
}

// An XDG_DATA_HOME the folder cannot be made in (a file there; a relative path) gives
// way to the home's default data folder, said on standard error; nothing lands in the
// folder the program was started from.
TEST(UserDataFolder, AnUnusableXdgDataHomeFallsBackToTheHomesDefaultSaidOnStandardError) {
    struct Case {
        const char* what;
        std::string xdg;
        std::string reason;
    };
    TempDir home;
    WriteFileBytes(home.Path() / "a-file", "not a folder");
    const Case cases[] = {
        {"a file", (home.Path() / "a-file").string(),
         "the per-user data folder cannot be made in XDG_DATA_HOME '" + (home.Path() / "a-file").string() + "': "},
        {"a relative path", "relative/xdg", "XDG_DATA_HOME 'relative/xdg' is not an absolute path"},
    };
    std::vector<std::string> args = {"--windowless", "--auto-exit-after=0"};
    if (studio::kHasServer)
        args.push_back("--standalone-server");
    const fs::path expected = home.Path() / ".local" / "share" / "Korvane" / "Korvane Studio";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramProcess p(home.Path(), args, {"XDG_DATA_HOME=" + c.xdg});
        const ProgramRun run = p.Wait(120.0);
        EXPECT_EQ(run.exitCode, 0) << p.Output();
        const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        EXPECT_NE(errors.find("; using the home's default data folder '" + expected.string() + "'"), std::string::npos)
            << errors;
        EXPECT_TRUE(fs::is_regular_file(expected / "UserData" / SettingsFileName()));
        EXPECT_FALSE(fs::exists(home.Path() / "UserData"));
        EXPECT_FALSE(fs::exists(home.Path() / "relative"));
    }
}

TEST(UserDataFolder, UnwritableFolderEndsTheStartWithItsReasonOnStandardError) {
    TempDir home;
    const fs::path userData = UserDataFolder(home.Path());
    fs::create_directories(userData.parent_path());
    // A folder no one may make files in, root included.
    fs::create_directory_symlink("/proc/self", userData);
    const ProgramRun run = RunProgram(home.Path(), {"--windowless", "--auto-exit-after=0"}, 120.0);
    EXPECT_EQ(run.exitCode, 1);
    const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
    EXPECT_NE(errors.find("User data folder '" + userData.string() + "' is not writable: "), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Failed to initialize paths"), std::string::npos) << errors;
    // The reason is the last word on the folder: no save is tried there at shutdown.
    EXPECT_EQ(errors.find("GetTempFilePath"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("yqConfig"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("not saved"), std::string::npos) << errors;
}

TEST(ProgramOptions, MisspeltAndUnreadableOptionsAreSaidOnStandardError) {
    TempDir home;
    std::vector<std::string> args = {"--windowless", "--auto-exit-after=0", "--max-client-fps=abc", "--zz-top"};
    if (studio::kHasServer)
        args.push_back("--standalone-server");
    const ProgramRun run = RunProgram(home.Path(), args, 120.0);
    ASSERT_EQ(run.exitCode, 0);
    const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
    if (studio::kHasClient) {
        EXPECT_NE(errors.find("Option 'max-client-fps' has a value that cannot be read as a whole number; using "
                              "the default 0"),
                  std::string::npos)
            << errors;
    }
    EXPECT_NE(errors.find("Options not used by this program: zz-top"), std::string::npos) << errors;
    // Other warnings stay off the terminal.
    std::size_t lines = 0;
    for (char c : errors)
        lines += c == '\n';
    EXPECT_EQ(lines, studio::kHasClient ? 2u : 1u) << errors;
}

TEST(ProgramSignals, SecondSigintEndsAtOnceWithWholeLogLines) {
    TempDir home;
    // With both halves the run starts its own local server, which its shutdown stops:
    // a shutdown long enough for a second Ctrl+C.
    ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink"});
    ASSERT_TRUE(p.WaitForOutput("Studio::Init done.", 120.0)) << p.Output();
    p.Signal(SIGINT);
    // Two signals sent at once would merge into one: the second follows the first's
    // arrival.
    ASSERT_TRUE(p.WaitForOutput("App exit requested: SIGINT received", 180.0)) << p.Output();
    p.Signal(SIGINT);
    const ProgramRun run = p.Wait(60.0);
    // The local server the run started ends by itself, whenever the run was cut.
    StartedServer server(p.Output());
    EXPECT_TRUE(server.WaitForEnd(180.0)) << "the local server (pid " << server.Pid() << ") outlived its client";
    if (p.EndingSignal() == 0 && run.exitCode == 0)
        GTEST_SKIP() << "the shutdown ended before the second signal arrived";
    EXPECT_EQ(p.EndingSignal(), SIGINT) << p.Output();
    // The log file ends with the line that says why, whole.
    ASSERT_EQ(run.logFiles.size(), 1u);
    const std::string bytes = ReadFileBytes(run.logFiles[0]);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n');
    const std::vector<LogRecord> log = ParseLogFile(run.logFiles[0]);
    ASSERT_FALSE(log.empty());
    // The program's last record before it closes its log: a signal that came after it
    // ends the run at once with nothing left to say it in.
    if (log.back().message == "closing main dispatcher")
        GTEST_SKIP() << "the shutdown had closed its log before the second signal arrived";
    EXPECT_EQ(log.back().message, "SIGINT received again: ending at once");
    EXPECT_GE(FindRecord(log, "Closing Korvane Studio, reason: SIGINT received"), 0)
        << "records written before are kept";
}

// A client killed right after it started its local server leaves no server behind: the
// server sees its starting client gone and closes, saying why, though nobody ever
// connected to it.
TEST(ProgramSignals, AKilledClientsLocalServerEndsByItself) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves starts no local server";
    TempDir home;
    ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink"});
    // The whole line, its pid with it: the output is written in blocks, which may end
    // inside a line.
    ASSERT_TRUE(p.WaitForOutputAfter("Standalone server started (pid ", "):", 180.0)) << p.Output();
    StartedServer server(p.Output());
    ASSERT_GT(server.Pid(), 0) << p.Output();
    p.Signal(SIGKILL);
    p.Wait(60.0);
    ASSERT_EQ(p.EndingSignal(), SIGKILL);
    ASSERT_TRUE(server.WaitForEnd(180.0)) << "the local server (pid " << server.Pid() << ") outlived its client";
    const std::vector<LogRecord> log = AllRecordsIn(ServerLogFolder(home.Path()));
    // The client was killed before it could connect, unless the server came up first.
    const bool saidGone = AnyRecordContains(log, "standalone server auto-close: the client that started it (pid ");
    const bool saidLeft = AnyRecordContains(log, "standalone server auto-close: no clients connected anymore (");
    EXPECT_TRUE(saidGone || saidLeft) << ProblemRecords(log);
    EXPECT_GE(FindRecordStartingWith(log, "Closing Korvane"), 0) << "it closed through its shutdown";
}

TEST(FramePacing, CapAboveTheDisplayRefreshSaysTheRefreshHoldsTheRate) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a server-only program uses the server caps";
    const std::string line = "Frame rate held at the display's refresh rate of 60 Hz, below the cap "
                             "max-client-fps=200 (display pacing is on; render-device-vsyncmode=Disabled turns it "
                             "off)";
    struct Case {
        std::vector<std::string> extra;
        int count;
    } cases[] = {
        {{"--max-client-fps=200"}, 1},
        {{"--max-client-fps=200", "--render-device-vsyncmode=Disabled"}, 0},
        {{"--max-client-fps=50"}, 0},
    };
    for (const Case& c : cases) {
        TempDir home;
        std::vector<std::string> args = {"--windowless", "--auto-exit-after=0"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramRun run = RunProgram(home.Path(), args, 120.0);
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(CountRecords(run.log, line), c.count) << c.extra.back();
    }
}

TEST(LegacyLog, LegacyLinesReachTheProgramLogUnlessHidden) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "the client's frame cap writes the legacy line looked for";
    for (const bool hidden : {false, true}) {
        TempDir home;
        std::vector<std::string> args = {"--windowless", "--max-client-fps=20", "--render-device-vsyncmode=Disabled"};
        if (hidden)
            args.push_back("--hide-system-console");
        // Shown: the run lasts until the line is there. Hidden: half a second of frames
        // (its absence is what is checked).
        if (hidden)
            args.push_back("--auto-exit-after=0.5");
        const ProgramRun run = hidden ? RunProgram(home.Path(), args, 120.0)
                                      : RunProgramUntil(home.Path(), args, {"[legacy] NOTE: Added delay"});
        ASSERT_EQ(run.exitCode, 0);
        const int at = FindRecordStartingWith(run.log, "[legacy] NOTE: Added delay in PuzzleObject::Update (now ");
        if (hidden) {
            EXPECT_LT(at, 0);
            EXPECT_FALSE(AnyRecordContains(run.log, "[legacy] "));
        } else {
            ASSERT_GE(at, 0);
            EXPECT_EQ(run.log[at].level, "info");
        }
    }
}

// A server with a remote client tells it "Server is restarting" before the server's
// own close runs.
TEST(Shutdown, RemoteClientsAreToldBeforeTheServerCloses) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves";
    TempDir serverHome;
    const std::uint16_t base = FreePortPair();
    ASSERT_NE(base, 0);
    ProgramProcess server(serverHome.Path(), {"--standalone-server", "--force-stdout-logsink",
                                              "--server-port=" + std::to_string(base), "--keep-server-open"});
    ASSERT_TRUE(server.WaitForOutput("Server::CheckLoadScene - Done", 120.0)) << server.Output();
    ServerPortsFile ports;
    for (int i = 0; i < 600 && ports.voxel == 0; ++i) {
        ports = ReadServerPortsFile(serverHome.Path());
        if (ports.voxel == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polls the file, up to a minute
    }
    ASSERT_NE(ports.voxel, 0);
    if (ports.scene != ports.voxel + 1)
        GTEST_SKIP() << "the server had to move to other ports: " << ports.voxel << ", " << ports.scene;
    TempDir clientHome;
    ProgramProcess client(clientHome.Path(), {"--windowless", "--force-stdout-logsink", "--server-ip=127.0.0.1",
                                              "--server-port=" + std::to_string(ports.voxel)});
    ASSERT_TRUE(client.WaitForOutput("Stream 'scene-stream' client state changed to Connected", 120.0))
        << client.Output();
    ASSERT_TRUE(server.WaitForOutput("Welcome to the sample tessary (server)", 180.0));
    server.Signal(SIGTERM);
    const ProgramRun serverRun = server.Wait(60.0);
    EXPECT_EQ(serverRun.exitCode, 0) << server.Output();
    EXPECT_TRUE(client.WaitForOutput("Server is restarting", 180.0)) << client.Output();
    client.Signal(SIGTERM);
    client.Wait(60.0);

    const std::vector<LogRecord> log = AllRecordsIn(ServerLogFolder(serverHome.Path()));
    const int closing = FindRecordStartingWith(log, "Closing Korvane Studio, reason: SIGTERM received");
    const int told = FindRecord(log, "Disconnecting the remote clients: Server is restarting", closing);
    const int onClose = FindRecord(log, "Server::OnClose", closing);
    ASSERT_GE(closing, 0);
    ASSERT_GE(told, 0);
    // The client got the text (above); the server's own "it took" line for that
    // disconnect comes from its network thread and may be cut by the shutdown.
    ASSERT_GE(onClose, 0);
    EXPECT_LT(told, onClose);
}

} // namespace
} // namespace yq::test
