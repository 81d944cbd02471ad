/*
 * Runs the real program in a throwaway home folder and turns what it leaves behind into values a
 * test can check. A run is prepared by giving it free ports and a ports file that steers its local
 * server search to refusing ports, then forked with its own environment and output files, watched
 * by polling those files, and finally reaped and its logs parsed. The home folder ties the steps
 * together: the paths built from it here must match the HOME and XDG_DATA_HOME handed to the
 * child. Smaller helpers capture the logger in-process, track temporary folders across forks, and
 * build or read tool-call messages.
 */
#include "TestSupport.h"

#include "Core/CommandLine.h"
#include "Core/Script/UniversalLinkEvent.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/Logging.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/RegisterTypes.h"
#include "Studio/App/WorldConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <mutex>
#include <thread>

extern char** environ;

namespace yq::test {

// Returns false when the event type is still 0, the link is null, or the copy or push fails. The
// event carries its own copy of the text, so the caller's string may go away after the call.
bool PostUniversalLink(const char* link) {
    const std::uint32_t type = GetUniversalLinkEventType();
    if (type == 0 || link == nullptr)
        return false;
    sdl::Event e = sdl::MakeEvent(type);
    e.user.data1 = sdl::StrDup(link);
    if (e.user.data1 != nullptr && sdl::PushEvent(e))
        return true;
    // Reached only when the event was not queued, so the copy still belongs to this function.
    sdl::Free(e.user.data1);
    return false;
}

namespace fs = std::filesystem;

namespace {

std::mutex& LiveTempDirsLock() {
    static std::mutex lock;
    return lock;
}

// Each folder with the process that made it: a forked child shares its parent's
// folders, which stay the parent's to remove.
struct LiveTempDir {
    fs::path path;
    pid_t maker = 0;
};

std::vector<LiveTempDir>& LiveTempDirs() {
    static auto* dirs = new std::vector<LiveTempDir>; // outlives static destructors
    return *dirs;
}

} // namespace

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path_ = fs::temp_directory_path() / ("yq-app-test-" + std::to_string(rd()));
        // create_directories returns false when the folder is already there, so a name in use
        // leads to another draw instead of a shared folder.
        if (fs::create_directories(path_))
            break;
    }
    const std::lock_guard hold(LiveTempDirsLock());
    LiveTempDirs().push_back({path_, getpid()});
}

TempDir::~TempDir() {
    {
        const std::lock_guard hold(LiveTempDirsLock());
        // Taken off the list before the folder is deleted, so ExitChild does not find an entry
        // whose folder is already gone.
        std::erase_if(LiveTempDirs(), [&](const LiveTempDir& d) { return d.path == path_; });
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Ends a forked child without running destructors or exit handlers. Temporary folders still alive
// on the child's stack would stay on disk, so they are removed here first.
void ExitChild(int code) {
    std::vector<LiveTempDir> dirs;
    {
        const std::lock_guard hold(LiveTempDirsLock());
        // Copied so that the lock is not held during the slow removal.
        dirs = LiveTempDirs();
    }
    for (const LiveTempDir& dir : dirs) {
        std::error_code ec;
        // The list was inherited through fork, so it also names the parent's folders. With a
        // parent 100 and a child 101, only entries made by 101 are deleted.
        if (dir.maker == getpid())
            fs::remove_all(dir.path, ec);
    }
    std::_Exit(code);
}

// Reads to the end of the stream instead of asking for the size, which also works for /proc files.
// A file that cannot be opened gives an empty string, and the callers that poll for output or
// processes rely on that.
std::string ReadFileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Puts the sample world where a server started with this home keeps its own, then replaces its
// welcome script. The script is written after the copy, which would otherwise overwrite it.
fs::path SeedSampleTessary(const fs::path& home, const std::string& script) {
    const fs::path tessary = UserDataFolder(home) / "Tessary-Server" / "Tessary";
    fs::create_directories(tessary);
    fs::copy(ProgramPath().parent_path() / "Data" / "SampleTessary", tessary,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua", script);
    return tessary;
}

// Builds a Lua script that runs an action once, on the server side, as soon as a voxel file asset
// exists. The three pieces are pasted in as they are: the name lands inside a single-quoted
// string, the second is a Lua expression and the third a statement that may use the local `asset`.
// `self.done` is set only after an asset is found, so earlier updates simply try again.
std::string ServerScriptWithVoxelFile(const std::string& name, const std::string& ready, const std::string& action) {
    return "local T = {}\n"
           "function T:Start()\n"
           "    Log('" + name + " script started (' .. (self.onClient and 'client' or 'server') .. ')')\n"
           "end\n"
           "function T:Update()\n"
           "    if self.onClient or self.done or not (" + ready + ") then\n"
           "        return\n"
           "    end\n"
           "    local assets = YQ:GetAssetsFiltered('Tessary-Server', 'Voxels', 'VoxelFile')\n"
           "    if #assets == 0 then\n"
           "        return\n"
           "    end\n"
           "    self.done = true\n"
           "    local asset = assets[1]\n"
           "    " + action + "\n"
           "end\n"
           "return T\n";
}

std::vector<LogRecord> ParseLogFile(const fs::path& file) {
    std::vector<LogRecord> records;
    std::ifstream in(file);
    std::string line;
    // "[2026-01-01 10:00:00.000] [studio] [info] [File.cpp:12] message"; the source
    // part is missing on the logger's own notices.
    while (std::getline(in, line)) {
        // The logger name is part of the pattern, so a log written under another name yields no
        // records.
        const std::size_t nameEnd = line.find("] [studio] [");
        if (line.empty() || line[0] != '[' || nameEnd == std::string::npos) {
            // A line without the header continues the message above it. With no record yet, it is
            // dropped.
            if (!records.empty())
                records.back().message += "\n" + line;
            continue;
        }
        // The searched text is 12 characters long. In the sample line it starts at 24, so the
        // level starts at 36 and its bracket closes at 40.
        const std::size_t levelStart = nameEnd + 12;
        const std::size_t levelEnd = line.find(']', levelStart);
        // A line cut short (the log of a run still writing, or of one killed) is no
        // record yet, nor part of the one before.
        if (levelEnd == std::string::npos || levelEnd + 2 > line.size())
            continue;
        LogRecord r;
        r.level = line.substr(levelStart, levelEnd - levelStart);
        // Skips the bracket and the space. The size check above keeps this position within the
        // line, since substr throws beyond the end; a position equal to the size gives an empty
        // message.
        std::string rest = line.substr(levelEnd + 2);
        if (!rest.empty() && rest[0] == '[') {
            // For "[File.cpp:12] message" the mark is found at 12 and the text from 14 on is kept.
            const std::size_t sourceEnd = rest.find("] ");
            rest = sourceEnd == std::string::npos ? std::string() : rest.substr(sourceEnd + 2);
        }
        r.message = rest;
        records.push_back(std::move(r));
    }
    return records;
}

// Matches the whole message and returns its index, or -1. To look for a later match, pass the
// previous index plus one; a negative start counts as 0.
int FindRecord(const std::vector<LogRecord>& log, const std::string& text, int from) {
    for (int i = std::max(from, 0); i < int(log.size()); ++i)
        if (log[i].message == text)
            return i;
    return -1;
}

int FindRecordStartingWith(const std::vector<LogRecord>& log, const std::string& prefix, int from) {
    for (int i = std::max(from, 0); i < int(log.size()); ++i)
        if (log[i].message.rfind(prefix, 0) == 0)
            return i;
    return -1;
}

// Reads the figure after `label` in the last "Ran" line of console output, where the log header
// still precedes the text. A label followed by "12.5 ms" gives 12.5; a missing line, label or
// number gives -1.
double ClosingLineMs(const std::string& output, const std::string& label) {
    const std::size_t at = output.rfind("] Ran ");
    if (at == std::string::npos)
        return -1.0;
    // With no newline after the match the length is larger than what remains, and substr stops at
    // the end of the text.
    const std::string line = output.substr(at, output.find('\n', at) - at);
    const std::size_t figure = line.find(label);
    double ms = -1.0;
    if (figure == std::string::npos || std::sscanf(line.c_str() + figure + label.size(), "%lf ms", &ms) != 1)
        return -1.0;
    return ms;
}

// The same reading for parsed records, whose messages have lost the header. It takes the first
// record that starts with "Ran ", where the overload for raw output takes the last.
double ClosingLineMs(const std::vector<LogRecord>& log, const std::string& label) {
    const int at = FindRecordStartingWith(log, "Ran ");
    if (at < 0)
        return -1.0;
    const std::string& line = log[static_cast<std::size_t>(at)].message;
    const std::size_t figure = line.find(label);
    double ms = -1.0;
    if (figure == std::string::npos || std::sscanf(line.c_str() + figure + label.size(), "%lf ms", &ms) != 1)
        return -1.0;
    return ms;
}

int CountRecords(const std::vector<LogRecord>& log, const std::string& text) {
    return int(std::count_if(log.begin(), log.end(), [&](const LogRecord& r) { return r.message == text; }));
}

bool AnyRecordContains(const std::vector<LogRecord>& log, const std::string& text) {
    return std::any_of(log.begin(), log.end(),
                       [&](const LogRecord& r) { return r.message.find(text) != std::string::npos; });
}

// Text to print beside a failed check, one "level: message" line for each problem. It is never
// empty, so a log without problems can be told from a missing printout.
std::string ProblemRecords(const std::vector<LogRecord>& log) {
    std::string text;
    for (const LogRecord& r : log)
        if (r.level == "warning" || r.level == "error" || r.level == "critical")
            text += r.level + ": " + r.message + "\n";
    return text.empty() ? std::string("(no warnings or errors logged)") : text;
}

// Joins the records of every .log file in the folder. A folder that does not exist gives an empty
// list, so a run that never got as far as logging can still be examined.
std::vector<LogRecord> AllRecordsIn(const fs::path& folder) {
    std::vector<LogRecord> all;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return all;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".log")
            files.push_back(e.path());
    // Directory order is unspecified. Sorting by path makes the joined order repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files)
        for (LogRecord& r : ParseLogFile(file))
            all.push_back(std::move(r));
    return all;
}

LogCapture::LogCapture() : file_(dir_.Path() / "capture.log") {
    // The name must stay "studio", because ParseLogFile recognizes a record by it.
    Logging::Init("studio", 5, false, 5);
    Logging::AddFileSink(file_.string());
}

// Shuts the logger down before the members go, so the sink is finished with before the folder
// holding its file is removed.
LogCapture::~LogCapture() { Logging::Shutdown(); }

// Flushes first, since records still buffered would be missing from the file. Each call parses the
// file from its beginning, so the result holds all records so far and not just the new ones.
std::vector<LogRecord> LogCapture::Records() {
    Logging::Flush();
    return ParseLogFile(file_);
}

namespace {

// Whether a run with `args` looks for a running local server before it starts one:
// a client in standalone mode, which the program with both halves is when given no
// world and no server options.
bool SearchesForALocalServer(const std::vector<std::string>& args) {
    if (!studio::kHasClient)
        return false;
    bool standalone = false, worldGiven = false;
    for (const std::string& a : args) {
        // Counts any number of leading dashes. A word with none is a value, not an option, and is
        // passed over, as is a word made of dashes alone.
        const std::size_t start = a.find_first_not_of('-');
        if (start == std::string::npos || start == 0)
            continue;
        // Cuts the value off: "--server-port=7000" has its name start at 2 and its '=' at 13,
        // which leaves "server-port".
        const std::string name = a.substr(start, a.find('=') == std::string::npos ? std::string::npos
                                                                                   : a.find('=') - start);
        if (name == "standalone-server" || name == "standalone-server-max" || name == "standalone-server-mir")
            return false;
        standalone = standalone || name == "standalone";
        for (const char* option : {"tessary-url", "server", "server-ip", "server-port", "server_url", "connect-by-url"})
            worldGiven = worldGiven || name == option;
    }
    // An explicit standalone option wins over a named world. Without it, only a program with both
    // halves searches, and only when no world was named.
    return standalone || (studio::kHasServer && !worldGiven);
}

CommandLine CommandLineOf(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return CommandLine(text, ProgramPath().string());
}

// Whether a run with `args` listens for clients itself: a standalone server, or the
// program with a server half that neither looks for a local server nor joins one
// named to it (the program's own choice, made on the same options).
bool ListensItself(const std::vector<std::string>& args, const CommandLine& cl) {
    if (!studio::kHasServer)
        return false;
    // These options decide on their own, before the question of searching or joining comes up.
    for (const char* option : {"standalone-server", "standalone-server-max", "standalone-server-mir"})
        if (cl.HasOption(option))
            return true;
    return !SearchesForALocalServer(args) && !(studio::kHasClient && studio::NamesServerToJoin(cl));
}

} // namespace

// Takes two loopback ports and keeps them bound without ever listening. A connection to either is
// refused at once, and no other process can take the port while the object lives. Throws when a
// port cannot be had.
RefusingPorts::RefusingPorts() {
    for (int i = 0; i < 2; ++i) {
        fds_[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // The address still has port 0 here, so the system picks a free one, and getsockname reads
        // back which.
        if (fds_[i] < 0 || ::bind(fds_[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fds_[i], reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("no loopback port to hold");
        ports_[i] = ntohs(a.sin_port);
    }
}

RefusingPorts::~RefusingPorts() {
    for (int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

// A free loopback port whose next port is free too: a client given "server-port"
// connects its scene stream one port above its voxel stream.
std::uint16_t FreePortPair() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fds[2] = {::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        std::uint16_t port = 0;
        // Port 65535 is turned down because it has no next port: adding one would wrap to 0.
        if (::bind(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fds[0], reinterpret_cast<sockaddr*>(&a), &length) == 0 && ntohs(a.sin_port) < 65535) {
            port = ntohs(a.sin_port);
            a.sin_port = htons(static_cast<std::uint16_t>(port + 1));
            // The next port is taken, so this pair is dropped and the loop tries again. If 41000
            // is free but 41001 is not, 41000 is no use.
            if (::bind(fds[1], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                port = 0;
        }
        ::close(fds[0]);
        ::close(fds[1]);
        if (port != 0)
            return port;
    }
    // No pair in 100 tries. The callers read 0 as "none" and leave the port option out.
    return 0;
}

// Reads the two ports from the run's server.xml. A missing file reads as empty text, so both come
// back as 0, which makes this usable for polling before the server has written it.
ServerPortsFile ReadServerPortsFile(const fs::path& home) {
    const std::string text = ReadFileBytes(UserDataFolder(home) / "server.xml");
    const auto port = [&](const char* element) -> std::uint16_t {
        std::smatch m;
        // At most five digits keeps stoi within range. A longer number does not match, and one
        // such as 70000 matches but is turned into 0 below.
        const std::regex re(std::string("<") + element + ">([0-9]{1,5})</" + element + ">");
        if (!std::regex_search(text, m, re))
            return 0;
        const int value = std::stoi(m[1].str());
        return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
    };
    return {port("voxel_port"), port("ui_port")};
}

// Finds the server that the program launched by the pid it printed. When there is no such line, or
// the process is not a standalone server, the pid ends up not positive or 0 and the other methods
// treat the server as ended.
StartedServer::StartedServer(const std::string& programOutput) {
    const std::string mark = "Standalone server started (pid ";
    const std::size_t at = programOutput.find(mark);
    if (at != std::string::npos)
        pid_ = std::atoi(programOutput.c_str() + at + mark.size());
    // Only the program's own server is ever signalled: a pid taken by another process
    // after the server's end is left alone.
    if (pid_ > 0 && ReadFileBytes("/proc/" + std::to_string(pid_) + "/cmdline").find("--standalone-server") ==
                        std::string::npos)
        pid_ = 0;
}

StartedServer::~StartedServer() {
    if (Running()) {
        ::kill(pid_, SIGKILL);
        WaitForEnd(30.0);
    }
}

bool StartedServer::Running() const {
    if (pid_ <= 0)
        return false;
    // State is the field after the command name in parentheses: 'Z' (zombie) and 'X'
    // (dead) have ended.
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid_) + "/stat");
    // Searched from the end because the command name may itself contain a parenthesis. In "412
    // (studio) S 1" the state letter stands two places after the last one.
    const std::size_t close = stat.rfind(')');
    // The stat file of a process that is gone reads as empty, so it lands here.
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

// Polls /proc instead of calling waitpid, which works only on this process's own children, and the
// server was launched by the program under test.
bool StartedServer::WaitForEnd(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

fs::path ProgramPath() { return fs::path(YQ_TEST_BINARY_DIR) / "bin" / YQ_TEST_PROGRAM; }

// The "xdg" part must match the XDG_DATA_HOME that ProgramProcess sets. If they differ, logs and
// settings are looked for where no run writes them.
fs::path UserDataFolder(const fs::path& home) { return home / "xdg" / "Korvane" / "Korvane Studio" / "UserData"; }

fs::path ServerLogFolder(const fs::path& home) { return UserDataFolder(home) / "Tessary-Server" / "Logs"; }

// Adds at most one port option, so that runs side by side do not compete for the same port. A port
// the test chose itself is kept, and when no pair is found the arguments stay as they were.
void HandLocalServerFreePorts(std::vector<std::string>& args) {
    const CommandLine cl = CommandLineOf(args);
    if (SearchesForALocalServer(args)) {
        // The server it starts when the search finds none.
        if (!cl.HasOption("standalone-server-port"))
            if (const std::uint16_t port = FreePortPair(); port != 0)
                args.push_back("--standalone-server-port=" + std::to_string(port));
        return;
    }
    if (ListensItself(args, cl) && !cl.HasOption("server-port"))
        if (const std::uint16_t port = FreePortPair(); port != 0)
            args.push_back("--server-port=" + std::to_string(port));
}

// The string form splits on white space only to make the decision. The caller's text is kept as
// written, and just the options added past the `given` count are appended to it.
std::string HandLocalServerFreePorts(const std::string& arguments) {
    std::vector<std::string> args;
    std::istringstream words(arguments);
    for (std::string word; words >> word;)
        args.push_back(word);
    const std::size_t given = args.size();
    HandLocalServerFreePorts(args);
    std::string out = arguments;
    for (std::size_t i = given; i < args.size(); ++i)
        out += " " + args[i];
    return out;
}

// Starts a process that does nothing but keep a user and network namespace open for others to
// enter. On failure no pid is kept and `why_` holds the reason.
PrivateNetwork::PrivateNetwork() {
    const pid_t pid = fork();
    if (pid == 0) {
        // Root of a user namespace of its own (the caller's user outside), with a network
        // namespace whose loopback it brings up; then it only holds the two open.
        execl("/usr/bin/unshare", "unshare", "--user", "--map-root-user", "--net", "/bin/sh", "-c",
              "PATH=\"$PATH:/usr/sbin:/sbin\" ip link set lo up && exec sleep 1000000", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        why_ = "cannot start a process";
        return;
    }
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    int status = 0;
    // unshare, the shell and sleep replace one another in the same process, so the pid stays
    // valid. The command line starts with "sleep" only after the loopback came up, which makes it
    // the sign of readiness. The waitpid call notices an early failure without waiting out the 60
    // s.
    const bool ready = WaitUntil(
        [&] { return ReadFileBytes(cmdline).rfind("sleep", 0) == 0 || waitpid(pid, &status, WNOHANG) == pid; }, 60.0);
    if (ready && ReadFileBytes(cmdline).rfind("sleep", 0) == 0) {
        pid_ = pid;
        return;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    why_ = "this system gives no network namespace of one's own (unshare --user --net failed)";
}

PrivateNetwork::~PrivateNetwork() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

fs::path PrivateNetwork::Enter() { return "/usr/bin/nsenter"; }

// Arguments for the program that Enter names, to be followed by the command to run inside. The
// closing "--" keeps that command's own options from being read as nsenter's.
std::vector<std::string> PrivateNetwork::EnterArgs() const {
    return {"--target", std::to_string(pid_), "--user", "--net", "--preserve-credentials", "--"};
}

// Gives a run that would search for a local server a ports file naming two ports that refuse, so
// it does not join a server some other process runs. An existing file is left alone. The caller
// must keep `guard` for the whole run, because the ports refuse only while it holds them.
void GuardLocalServerSearch(const fs::path& home, const std::vector<std::string>& args,
                            std::optional<RefusingPorts>& guard) {
    const fs::path portsFile = UserDataFolder(home) / "server.xml";
    std::error_code ec;
    if (!SearchesForALocalServer(args) || fs::exists(portsFile, ec))
        return;
    // A test that makes the folder unusable on purpose gets no ports file.
    fs::create_directories(portsFile.parent_path(), ec);
    if (!fs::is_directory(portsFile.parent_path(), ec))
        return;
    guard.emplace();
    std::ofstream(portsFile, std::ios::binary | std::ios::trunc)
        << "<korvane><server><voxel_port>" << guard->First() << "</voxel_port><ui_port>" << guard->Second()
        << "</ui_port></server></korvane>\n";
}

ProgramProcess::ProgramProcess(const fs::path& home, const std::vector<std::string>& args,
                               const std::vector<std::string>& environment, const fs::path& started)
    : home_(home) {
    fs::create_directories(home);
    GuardLocalServerSearch(home, args, searchGuard_);
    std::vector<std::string> runArgs = args;
    // Another executable, such as a wrapper, gets its arguments exactly as given.
    if (started.empty())
        HandLocalServerFreePorts(runArgs);

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are made.
    const std::string program = started.empty() ? ProgramPath().string() : started.string();
    std::vector<std::string> argStore;
    argStore.push_back(program);
    argStore.insert(argStore.end(), runArgs.begin(), runArgs.end());
    std::vector<char*> argv;
    // The pointers refer into argStore's strings, so that vector must not change from here until
    // execve. The same holds for envStore and envp.
    for (std::string& a : argStore)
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
    for (const std::string& entry : environment) {
        // "NAME=value" replaces a variable and a bare "NAME" removes it. The name is compared with
        // its '=', so "HOME" does not touch "HOMEPAGE=...". These entries come last and can
        // therefore override the two home variables set above.
        const bool unset = entry.find('=') == std::string::npos;
        const std::string name = unset ? entry + "=" : entry.substr(0, entry.find('=') + 1);
        std::erase_if(envStore, [&name](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (!unset)
            envStore.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string outPath = (home / "program-output.txt").string();
    const std::string errPath = (home / "program-errors.txt").string();

    // Taken before fork, so the measured wall time includes launching the program.
    startTime_ = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The test runner may have blocked or ignored the signals the tests send.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        // Truncated on opening, so a second run in the same home is not judged by the output of
        // the first.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            close(out);
        }
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            dup2(err, 2);
            close(err);
        }
        // Exit code 126 means the home folder could not be entered, 127 that the program could not
        // be started.
        if (chdir(home.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    pid_ = pid;
}

// A process nobody waited for is killed and then reaped, so it neither outlives the test nor stays
// as a zombie. After Wait the pid is -1 and nothing happens here.
ProgramProcess::~ProgramProcess() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
}

std::string ProgramProcess::Output() const { return ReadFileBytes(home_ / "program-output.txt"); }

// Collects the child's end at most once and remembers it in `ended_`, so later calls just return
// the answer. Without blocking, false means it is still running.
bool ProgramProcess::Reap(bool block) {
    if (pid_ <= 0 || ended_)
        return ended_;
    rusage usage{};
    // wait4 gives the resource use of this one child, where getrusage would add up all children
    // reaped so far.
    if (wait4(pid_, &status_, block ? 0 : WNOHANG, &usage) == pid_) {
        ended_ = true;
        // User and system time together: 1 s and 250000 us come to 1.25.
        cpuSeconds_ = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        wallSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
    }
    return ended_;
}

bool ProgramProcess::WaitForOutput(const std::string& text, double seconds) {
    return WaitForText(home_ / "program-output.txt", text, seconds);
}

bool ProgramProcess::WaitForOutputAfter(const std::string& marker, const std::string& text, double seconds) {
    return WaitForText(home_ / "program-output.txt", text, seconds, marker);
}

bool ProgramProcess::WaitForErrorOutput(const std::string& text, double seconds) {
    return WaitForText(home_ / "program-errors.txt", text, seconds);
}

// Rereads the file every 10 ms until the text is there, the process has ended or time is up. With
// `after` given, only text behind that marker's first appearance counts.
bool ProgramProcess::WaitForText(const fs::path& file, const std::string& text, double seconds,
                                 const std::string& after) {
    const auto holds = [&] {
        const std::string bytes = ReadFileBytes(file);
        const std::size_t from = after.empty() ? 0 : bytes.find(after);
        return from != std::string::npos && bytes.find(text, from + after.size()) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds())
            return true;
        // Looks once more after the end, because the process may have written the text between the
        // last look and its exit.
        if (Reap(false)) // ended: what it wrote is all there is
            return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ProgramProcess::Signal(int signal) {
    // Once reaped, the pid number may belong to another process, so nothing is sent.
    if (pid_ > 0 && !ended_)
        kill(pid_, signal);
}

// Waits for the end, up to the limit, and gathers the exit code and logs. A process ended by a
// signal it was sent gives exit code -1 with the signal kept in `endingSignal_`; one killed here
// for taking too long leaves the exit code at its initial value.
ProgramRun ProgramProcess::Wait(double limitSeconds) {
    ProgramRun run;
    run.userData = UserDataFolder(home_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (pid_ > 0 && !Reap(false)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            Reap(true);
            ended_ = false; // killed by us: no exit code
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended_) {
        run.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        endingSignal_ = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    }
    // From here on Signal, Reap and the destructor leave the process alone.
    pid_ = -1;

    std::error_code ec;
    for (const fs::path& folder : {run.userData / "Logs"}) {
        if (!fs::is_directory(folder, ec))
            continue;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".log")
                run.logFiles.push_back(entry.path());
    }
    std::sort(run.logFiles.begin(), run.logFiles.end());
    // Only the first file by name is parsed. Tests that need the others take them from `logFiles`.
    if (!run.logFiles.empty())
        run.log = ParseLogFile(run.logFiles.front());
    return run;
}

ProgramRun RunProgram(const fs::path& home, const std::vector<std::string>& args, double limitSeconds) {
    ProgramProcess process(home, args);
    return process.Wait(limitSeconds);
}

// Runs the program until each awaited text has appeared, then asks it to stop. The texts are
// looked for one after another, each from the beginning of the output, so their order in the
// output is not checked.
ProgramRun RunProgramUntil(const fs::path& home, std::vector<std::string> args,
                           const std::vector<std::string>& awaited, double limitSeconds) {
    // WaitForOutput watches standard output, so the log has to be sent there as well.
    if (std::find(args.begin(), args.end(), "--force-stdout-logsink") == args.end())
        args.push_back("--force-stdout-logsink");
    ProgramProcess process(home, args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    for (const std::string& text : awaited) {
        // One deadline serves all texts: with a limit of 30 s and a first text after 10 s, 20 s
        // are left for the rest.
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0.0 || !process.WaitForOutput(text, left))
            break; // the checks on the log say what is missing
    }
    process.Signal(SIGTERM);
    // Closing down has 60 s of its own, on top of the limit.
    return process.Wait(60.0);
}

// Many tests in one process need the types, and call_once lets the first caller register them
// while the others wait.
void RegisterTypesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { studio::RegisterTypes(); });
}

// `args` is put in as it stands and must already be a JSON object. The newline at the end closes
// the message.
std::string McpToolCall(int id, const std::string& tool, const std::string& args) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
           tool + "\",\"arguments\":" + args + "}}\n";
}

// A missing answer or one without a result becomes a readable placeholder, so a failed comparison
// shows what came instead. A result is expected to hold a content list whose first item has a
// text.
std::string McpAnswerText(const std::optional<std::string>& line) {
    if (!line)
        return "<no answer>";
    rapidjson::Document d;
    d.Parse(line->c_str());
    if (!d.IsObject() || !d.HasMember("result"))
        return "<not a result: " + *line + ">";
    return d["result"]["content"][0]["text"].GetString();
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the last sleep.
bool WaitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace yq::test
