// Starting programs: argument vectors handed to posix_spawnp, never to a shell.

#include "Core/System/System.h"

#include "Core/File/FileSystem.h"
#include "Core/Thread/Logging.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

// Starts child programs and, where asked, waits for them. The launch, open and wait calls all end
// in Spawn, which builds the argument array and the child's attributes and reports an error
// number. Launched children get a session of their own and a detached thread that collects their
// exit status, while RunProcessAndWait keeps the child in this session and collects the status
// itself. Text forms pass through SplitCommandLine first, so the rest of the code works on
// argument vectors.
extern char** environ;

namespace yq::system {

namespace {

// The arguments as one line for logs, quoting those that need it.
std::string JoinForLog(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        if (!out.empty()) out.push_back(' ');
        // An empty argument is quoted too, so it stays visible in the log: the arguments ls, "my
        // dir" and an empty one become ls "my dir" "".
        if (!a.empty() && a.find_first_of(" \t\"'\\") == std::string::npos) {
            out += a;
            continue;
        }
        out.push_back('"');
        for (char c : a) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    return out;
}

} // namespace

// Full path of a program found in PATH, or empty.
std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // An empty entry is the current folder. (Built by append: g++ 12 -O3 warns
        // falsely, -Wrestrict, on `dir = "."`.)
        const std::string_view dir = colon == 0 || rest.empty() ? std::string_view(".") : rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        std::string candidate;
        candidate.reserve(dir.size() + 1 + name.size());
        candidate.append(dir).append("/").append(name);
        // Folders are tried in PATH order and the first hit wins. With PATH set to ":/bin" the
        // first candidate is "./name", then "/bin/name".
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

namespace {

// RAII holders for the spawn attribute and file-action objects.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would make two holders destroy the same spawn objects.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts args[0] (searched in PATH) with the arguments. `quiet`: standard input and
// output go to /dev/null; `ownSession`: the child leaves our session and process
// group, so it outlives us and takes no terminal signals meant for us.
// Returns 0 and the child's id, or the error number.
int Spawn(const std::vector<std::string>& args, bool quietOutput, bool ownSession, pid_t& pid,
          const char* workingFolder = nullptr) {
    if (args.empty() || args[0].empty()) return ENOENT;
    SpawnSetup setup;
    // File actions run in the child in the order they are added, before the program starts, so a
    // folder that cannot be entered makes the whole start fail.
    if (workingFolder && posix_spawn_file_actions_addchdir_np(&setup.actions, workingFolder) != 0) return EINVAL;
    // Input is closed off in each case: a child that reads it gets end of file at once instead of
    // taking input meant for us.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (quietOutput) {
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Blocked and ignored signals are inherited across exec. The empty mask and the defaults below
    // keep a child from starting with, say, SIGPIPE ignored because this process ignores it.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&setup.attr, flags);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The array borrows the strings' own buffers, so args must stay unchanged until the spawn call
    // returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The error comes back as the return value, not in errno; pid holds a child only when it is 0.
    return posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    // Set by quotes as well as by characters, so '' gives an empty argument while plain white
    // space gives none.
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (inWord) out.push_back(std::move(cur));
            // A moved-from string has unspecified content; clearing it makes it fit for the next
            // word.
            cur.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            // Quotes do not end a word: ab'c d'e is the single argument abc de. The index stops on
            // the closing quote and the outer loop steps past it.
            for (++i; i < text.size() && text[i] != '\''; ++i) cur.push_back(text[i]);
        } else if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
                cur.push_back(text[i]);
            }
        } else if (c == '\\' && i + 1 < text.size()) {
            // A backslash that is the last character has nothing to escape and is kept by the
            // branch below.
            cur.push_back(text[++i]);
        } else {
            cur.push_back(c);
        }
    }
    if (inWord) out.push_back(std::move(cur));
    return out;
}

// The program never waits for what it launched; a small waiter reaps the child so
// that it does not linger as a zombie.
static void ReapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait before the child has ended, so only that error is
        // retried.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool LaunchProcess(const std::vector<std::string>& args, bool newConsole) {
    const std::string shown = JoinForLog(args);
    std::vector<std::string> run = args;
    bool quiet = true;
    if (newConsole) {
        const std::string terminal = FindInPath("x-terminal-emulator");
        if (!terminal.empty()) {
            // The terminal runs what follows -e: the argument top becomes the terminal's path, -e,
            // top. The log line keeps the caller's own arguments.
            run.insert(run.begin(), {terminal, "-e"});
        } else {
            quiet = false; // no terminal program: the process shares ours
        }
    }
    pid_t pid = 0;
    const int err = Spawn(run, quiet, true, pid);
    if (err != 0) {
        YQ_LOG_ERROR("LaunchProcess failed: {} (error={})", shown, err);
        return false;
    }
    ReapInBackground(pid);
    YQ_LOG_INFO("LaunchProcess: {}", shown);
    return true;
}

bool LaunchProcessIn(const std::vector<std::string>& args, const std::string& workingFolder) {
    const std::string shown = JoinForLog(args) + " (in " + workingFolder + ")";
    pid_t pid = 0;
    const int err = workingFolder.empty() ? ENOENT : Spawn(args, true, true, pid, workingFolder.c_str());
    if (err != 0) {
        YQ_LOG_ERROR("LaunchProcess failed: {} (error={})", shown, err);
        return false;
    }
    ReapInBackground(pid);
    YQ_LOG_INFO("LaunchProcess: {}", shown);
    return true;
}

bool LaunchProcess(const std::string& commandLine, bool newConsole) {
    const std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty()) {
        YQ_LOG_ERROR("LaunchProcess failed: {} (error={})", commandLine, ENOENT);
        return false;
    }
    return LaunchProcess(args, newConsole);
}

std::int32_t RunProcessAndWait(const std::vector<std::string>& args) {
    pid_t pid = 0;
    if (Spawn(args, false, false, pid) != 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // An exit code of 3 returns 3; a child ended by signal 9 returns 137.
    if (r < 0) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

std::int32_t RunProcessAndWait(const std::string& commandLine) {
    return RunProcessAndWait(SplitCommandLine(commandLine));
}

bool OpenURLOnOwner(const std::string& url) { return LaunchProcess(std::vector<std::string>{"xdg-open", url}, false); }

bool ShellOpen(const std::string& target, const std::string& parameters) {
    if (parameters.empty()) return LaunchProcess(std::vector<std::string>{"xdg-open", target}, false);
    std::vector<std::string> args = SplitCommandLine(parameters);
    // The target goes in after the split, so a program path with spaces stays one argument.
    args.insert(args.begin(), target);
    return LaunchProcess(args, false);
}

bool OpenFolder(const FilePath& folder) {
    // Checked beforehand because a successful launch only says that the opener started, not that
    // it found the folder.
    if (!FileSystem::Exists(folder) || !FileSystem::IsDirectory(folder)) return false;
    return LaunchProcess(std::vector<std::string>{"xdg-open", folder.ToUTF8()}, false);
}

} // namespace yq::system
