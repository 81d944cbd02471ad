#pragma once
// Helpers of the application shell's tests: temporary folders, log capture for
// in-process tests, and runs of the real program as a headless child process whose
// per-user folders point into a temporary folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace yq::test {

// The program's type registration, run at most once per test process (the
// registration itself refuses a second run).
void RegisterTypesOnce();

// Plays the system's universal-link producer: posts an event of the universal-link
// type whose first user-data pointer holds a copy of `link` made with SDL's allocator
// (the program's polling frees it). False when the type or the queue is not available.
bool PostUniversalLink(const char* link);

// A fresh folder under the system's temporary folder, removed with the object (or by
// `ExitChild`, in a death test's child, whose destructors never run).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Ends a death test's child with `code`: removes the folders of the `TempDir`s it
// made itself and still holds, then exits without destructors or exit handlers. A
// threadsafe death test runs the fixture again in its child, so the child's folders
// differ from the parent's and nothing else would remove them.
[[noreturn]] void ExitChild(int code);

// One record of a log file: its level ("info", "warning", "error", ...) and message
// (continuation lines of a multi-line message included, joined with '\n').
struct LogRecord {
    std::string level;
    std::string message;
};
std::vector<LogRecord> ParseLogFile(const std::filesystem::path& file);
// Index of the first record at or after `from` whose message equals `text`; -1 when none.
int FindRecord(const std::vector<LogRecord>& log, const std::string& text, int from = 0);
// Index of the first record at or after `from` whose message starts with `prefix`.
int FindRecordStartingWith(const std::vector<LogRecord>& log, const std::string& prefix, int from = 0);
// A figure of the program's closing statistics line ("Ran N frames in S s of
// application time; longest frame L ms; longest after start-up M ms") in ms: the
// figure after `label` ("; longest frame " or "; longest after start-up "), -1 when
// the line or the figure is missing.
double ClosingLineMs(const std::vector<LogRecord>& log, const std::string& label);
// The same from a run's standard output (with "--force-stdout-logsink").
double ClosingLineMs(const std::string& output, const std::string& label);
int CountRecords(const std::vector<LogRecord>& log, const std::string& text);
// The records of every log file in `folder`, file after file; none without the folder.
std::vector<LogRecord> AllRecordsIn(const std::filesystem::path& folder);
bool AnyRecordContains(const std::vector<LogRecord>& log, const std::string& text);
// The warnings and errors of `log`, one a line, for the message of a failed check on a
// run's exit code (a run that fails only now and then says why).
std::string ProblemRecords(const std::vector<LogRecord>& log);

// Starts the process-wide logger writing to a file of its own for the life of the
// object, so that in-process tests can read what was logged.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<LogRecord> Records();

private:
    TempDir dir_;
    std::filesystem::path file_;
};

// Two loopback ports held bound but not listening for the life of the object: a
// connection to either is refused at once, and no other process can listen there.
class RefusingPorts {
public:
    RefusingPorts();
    ~RefusingPorts();
    RefusingPorts(const RefusingPorts&) = delete;
    RefusingPorts& operator=(const RefusingPorts&) = delete;
    std::uint16_t First() const { return ports_[0]; }
    std::uint16_t Second() const { return ports_[1]; }

private:
    int fds_[2] = {-1, -1};
    std::uint16_t ports_[2] = {0, 0};
};

// Gives a run of the program in `home` with `args` that could look for a running local
// server (see ProgramProcess) a ports file naming `guard`'s refusing ports, so its
// search fails at once instead of meeting another test's server; a ports file already
// there is kept. In-process runs (RunStudio in a forked child) call it before they
// start, with the arguments they will pass.
void GuardLocalServerSearch(const std::filesystem::path& home, const std::vector<std::string>& args,
                            std::optional<RefusingPorts>& guard);

// Gives a run of the program with `args` ports where no user's copy on this machine
// looks (the default ports): "--standalone-server-port=<a free pair>" for a run that
// could start a local server, "--server-port=<a free pair>" for one that listens itself
// (a standalone server, or a server half beside a client that joins nobody), unless
// the arguments name the port. Every run a test starts goes through it: ProgramProcess
// does it, in-process runs call the text form on their command line.
void HandLocalServerFreePorts(std::vector<std::string>& args);
// The same for a command line given as one text (arguments split at spaces): the text
// with the added arguments after it.
std::string HandLocalServerFreePorts(const std::string& arguments);

// A network namespace of the test's own with its loopback up, for a test that needs
// the default ports (a run that joins at them as a user's would): the programs it
// starts there meet no other run of this machine. Unavailable where the system allows
// no user namespaces; the test then skips, saying so.
class PrivateNetwork {
public:
    PrivateNetwork();
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;
    bool Ok() const { return pid_ > 0; }
    const std::string& Why() const { return why_; }
    // The program (nsenter) and the arguments before the program's path that start a
    // process in the namespace.
    static std::filesystem::path Enter();
    std::vector<std::string> EnterArgs() const;

private:
    int pid_ = -1;
    std::string why_;
};

// A free loopback port whose next port is free too: a client given "server-port"
// connects its scene stream one port above its voxel stream. 0 when none was found.
std::uint16_t FreePortPair();

// A run of the program built beside the tests.
struct ProgramRun {
    int exitCode = -1;      // -1: did not end by itself within the time limit (killed)
    std::filesystem::path userData;  // <xdg>/Korvane/Korvane Studio/UserData
    std::vector<std::filesystem::path> logFiles;
    std::vector<LogRecord> log; // records of the first log file
};
// Runs the program with `args` (one argv entry each) in `home`: HOME is `home`,
// XDG_DATA_HOME is `home`/xdg; output files as for ProgramProcess below. Waits at
// most `limitSeconds`, a deadline only a hang reaches (a run that ends by itself ends
// the wait).
ProgramRun RunProgram(const std::filesystem::path& home, const std::vector<std::string>& args,
                      double limitSeconds = 240.0);
// Runs the program with `args` until its log shows every text of `awaited` (in any
// order), then ends it with SIGTERM through its normal shutdown, so a run takes as
// long as the machine needs to get there and no longer. Standard output carries the
// log ("--force-stdout-logsink" is added). Waits at most `limitSeconds` for the texts,
// a deadline only a hang reaches; a run that ends by itself first ends the wait.
ProgramRun RunProgramUntil(const std::filesystem::path& home, std::vector<std::string> args,
                           const std::vector<std::string>& awaited, double limitSeconds = 240.0);

// The program started as a child process the same way, for tests that act on it
// while it runs (signals). Standard output goes to `home`/program-output.txt,
// standard error to `home`/program-errors.txt. A child still running when the
// object dies is killed.
//
// Given no world, the program with both halves first looks for a local server at
// the ports of its ports file (the default ports without one) and starts its own
// only when none answers, so runs on one machine could meet each other's servers.
// Every run that could search (any run not started as a standalone server) is
// given a ports file naming ports held by `RefusingPorts`: its search fails at once
// and it starts and joins a server of its own, which writes its real ports over
// the file. A test that placed a ports file of its own keeps it.
class ProgramProcess {
public:
    // `environment`: "NAME=value" entries that replace the child's variable of that name
    // (HOME and XDG_DATA_HOME included), e.g. "XDG_DATA_HOME=" for an empty one; a
    // "NAME" entry without '=' removes the variable.
    // `program`: what to start instead of the program (a shell for a script, say), with
    // `args` after it.
    ProgramProcess(const std::filesystem::path& home, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {}, const std::filesystem::path& program = {});
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Waits until the program's output holds `text`; false after `seconds` or when
    // the program ended first.
    bool WaitForOutput(const std::string& text, double seconds = 180.0);
    // The same for `text` written after the first `marker` (an answer to an event that
    // the output may already have shown for another cause).
    bool WaitForOutputAfter(const std::string& marker, const std::string& text, double seconds = 180.0);
    // The same for its standard error.
    bool WaitForErrorOutput(const std::string& text, double seconds = 180.0);
    int Pid() const { return pid_; }
    void Signal(int signal);
    // Waits for the end (killing the child after `limitSeconds`) and collects the
    // exit code and the log files; EndingSignal() then tells the signal that ended
    // the child (0 when it exited).
    ProgramRun Wait(double limitSeconds = 60.0);
    int EndingSignal() const { return endingSignal_; }
    // Processor time (user and system) the ended child used, its own threads only (a
    // server it started is not counted); wall time from start to end.
    double CpuSeconds() const { return cpuSeconds_; }
    double WallSeconds() const { return wallSeconds_; }
    std::string Output() const;

private:
    bool Reap(bool block);
    bool WaitForText(const std::filesystem::path& file, const std::string& text, double seconds,
                     const std::string& after = {});

    std::filesystem::path home_;
    std::optional<RefusingPorts> searchGuard_;
    int pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    int endingSignal_ = 0;
    double cpuSeconds_ = 0.0;
    double wallSeconds_ = 0.0;
    std::chrono::steady_clock::time_point startTime_;
};
// The local server a run of the program started, found by the pid its output names
// ("Standalone server started (pid N)"). It is no child of the test once its client is
// gone, so its end is seen in /proc (gone, or a zombie nobody reaped). The object ends
// a server still running when it dies, so a test leaves none behind.
class StartedServer {
public:
    explicit StartedServer(const std::string& programOutput);
    ~StartedServer();
    StartedServer(const StartedServer&) = delete;
    StartedServer& operator=(const StartedServer&) = delete;

    int Pid() const { return pid_; }
    bool Running() const;
    // Waits for the server's end; false when it still runs after `seconds`.
    bool WaitForEnd(double seconds);

private:
    int pid_ = 0;
};

std::filesystem::path ProgramPath();
std::filesystem::path UserDataFolder(const std::filesystem::path& home);
// Where a standalone server run in `home` writes its log: its persist folder's "Logs".
std::filesystem::path ServerLogFolder(const std::filesystem::path& home);

// The ports a server of the program wrote to the ports file in `home`'s user-data
// folder; 0 for a port the file does not name (or no file).
struct ServerPortsFile {
    std::uint16_t voxel = 0;
    std::uint16_t scene = 0;
};
ServerPortsFile ReadServerPortsFile(const std::filesystem::path& home);

// A JSON-RPC line that calls the MCP tool `tool` with `args` (a JSON object's text).
std::string McpToolCall(int id, const std::string& tool, const std::string& args);
// The text of an MCP answer's first content item, or why there is none.
std::string McpAnswerText(const std::optional<std::string>& line);

// Waits until `done` holds, looking every 10 ms; false when `seconds` passed first (a
// deadline only a hang reaches: the wait is for the event, not for the time).
bool WaitUntil(const std::function<bool()>& done, double seconds = 120.0);

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);

// Seeds the tessary of the local server in `home` with the sample tessary whose welcome
// script (the one its scene runs) is `script`; returns the tessary folder.
std::filesystem::path SeedSampleTessary(const std::filesystem::path& home, const std::string& script);
// A server script that logs "<name> script started (server)" and, once in the run and
// once `ready` (a Lua expression) holds, finds the tessary's voxel file as `asset` and
// runs `action` (Lua statements).
std::string ServerScriptWithVoxelFile(const std::string& name, const std::string& ready, const std::string& action);

} // namespace yq::test
