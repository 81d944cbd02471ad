// The program and its X display, each run on an X server of the test's own: a display
// that names no server, or one that refuses the window's connection, is said in those
// words with the option that runs without one; a connection refused for a while is
// made again; a window destroyed by another client ends the run through its orderly
// close with the X error as its reason; a display that goes away ends the run at once
// with exit code 1.

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

// An Xvfb on a free display number (it picks one and names it on a pipe once it
// accepts connections), ended when the object dies.
class OwnXServer {
public:
    OwnXServer() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty())
            return;
        // Named once it listens; the program is started only once it also answers (a
        // loaded machine can leave a first connection waiting on a server still setting up).
        const std::string name = ":" + number;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Display* display = XOpenDisplay(name.c_str())) {
                XCloseDisplay(display);
                display_ = name;
                return;
            }
            ::poll(nullptr, 0, 50);
        }
    }
    ~OwnXServer() { Stop(); }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // ":N", empty when the server did not come up.
    const std::string& Name() const { return display_; }
    void Stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A display of its own in front of another server's: the first connection made to it is
// passed through to that server, the next `refusals` (every later one when negative)
// are accepted and closed at once, as a server refuses a client it cannot take, and
// the ones after those are passed through again.
class RefusingDisplay {
public:
    RefusingDisplay(const std::string& server, int refusals) : server_(SocketOf(server)), refusals_(refusals) {
        ::mkdir("/tmp/.X11-unix", 01777);
        // The display number is taken as X servers take one: its lock file, made
        // exclusively, then its socket.
        for (int number = 300; number < 400 && listener_ < 0; ++number) {
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
            if (fd < 0)
                continue;
            char pid[16];
            const int n = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(fd, pid, std::size_t(n)) == n;
            ::close(fd);
            const std::string socketPath = SocketOf(":" + std::to_string(number));
            const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = Address(socketPath);
            if (written && s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(s, 16) == 0) {
                listener_ = s;
                lock_ = lock;
                socket_ = socketPath;
                display_ = ":" + std::to_string(number);
                break;
            }
            if (s >= 0)
                ::close(s);
            ::unlink(lock.c_str());
        }
        if (listener_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
            return;
        thread_ = std::thread([this] { Serve(); });
    }
    ~RefusingDisplay() {
        if (thread_.joinable()) {
            const char c = 0;
            [[maybe_unused]] const auto n = ::write(stop_[1], &c, 1);
            thread_.join();
        }
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
        if (!socket_.empty())
            ::unlink(socket_.c_str());
        if (!lock_.empty())
            ::unlink(lock_.c_str());
    }
    RefusingDisplay(const RefusingDisplay&) = delete;
    RefusingDisplay& operator=(const RefusingDisplay&) = delete;

    // ":N", empty when no display number could be taken.
    const std::string& Name() const { return display_; }
    // Connections passed through, and connections closed at once.
    int Passed() const { return passed_.load(); }
    int Refused() const { return refused_.load(); }

private:
    struct Link {
        int client, server;
    };
    static std::string SocketOf(const std::string& display) { return "/tmp/.X11-unix/X" + display.substr(1); }
    static sockaddr_un Address(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }
    static bool WriteAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= std::size_t(n);
        }
        return true;
    }

    void Accept() {
        const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0)
            return;
        const int seen = accepted_++;
        if (seen > 0 && (refusals_ < 0 || seen <= refusals_)) {
            ::close(accepted);
            refused_.fetch_add(1);
            return;
        }
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = Address(server_);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (server >= 0)
                ::close(server);
            ::close(accepted);
            return;
        }
        links_.push_back({accepted, server});
        passed_.fetch_add(1);
    }

    void Serve() {
        for (;;) {
            std::vector<pollfd> p = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const Link& l : links_) {
                p.push_back({l.client, POLLIN, 0});
                p.push_back({l.server, POLLIN, 0});
            }
            if (::poll(p.data(), p.size(), -1) < 0)
                continue;
            if (p[0].revents)
                break;
            // Either side's end (or error) ends its link.
            std::vector<Link> kept;
            for (std::size_t i = 0; i < links_.size(); ++i) {
                const Link l = links_[i];
                bool ended = false;
                for (int side = 0; side < 2 && !ended; ++side) {
                    if (!p[2 + 2 * i + std::size_t(side)].revents)
                        continue;
                    const int from = side == 0 ? l.client : l.server;
                    const int to = side == 0 ? l.server : l.client;
                    char buffer[16384];
                    const ssize_t n = ::read(from, buffer, sizeof buffer);
                    ended = n <= 0 || !WriteAll(to, buffer, std::size_t(n));
                }
                if (ended) {
                    ::close(l.client);
                    ::close(l.server);
                } else {
                    kept.push_back(l);
                }
            }
            links_ = std::move(kept);
            if (p[1].revents & POLLIN)
                Accept();
        }
        for (const Link& l : links_) {
            ::close(l.client);
            ::close(l.server);
        }
    }

    std::string server_, display_, lock_, socket_;
    int refusals_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int accepted_ = 0; // the serving thread's own
    std::vector<Link> links_;
    std::atomic<int> passed_{0}, refused_{0};
    std::thread thread_;
};

// The program's top-level window on `display`: the child of the root that has a name
// (the program is the display's only client and no window manager runs there; SDL's
// helper windows have none).
Window FindProgramWindow(Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (*name)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// The program with a window on `display`, its world given so that no local server is
// started (none is needed to draw frames).
std::vector<std::string> WindowArgs() { return {"--force-stdout-logsink", "--tessary-url=127.0.0.1:9"}; }

std::vector<std::string> DisplayEnvironment(const std::string& display) {
    return {"DISPLAY=" + display, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XAUTHORITY"};
}

TEST(Display, ADisplayThatOpensNoWindowIsNamedWithTheOptionThatRunsWithoutOne) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without the client opens no window";
    // A display number nobody serves: no socket, and none is started during the run.
    int number = 55;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    const std::string display = ":" + std::to_string(number);
    // A display that answers the program's check of it and refuses every later
    // connection, the window's among them.
    OwnXServer x;
    ASSERT_FALSE(x.Name().empty()) << "Xvfb did not start";
    RefusingDisplay refusing(x.Name(), -1);
    ASSERT_FALSE(refusing.Name().empty()) << "no display number free for the test's own display";
    struct Case {
        std::vector<std::string> environment;
        std::string said;
    };
    const Case cases[] = {
        {DisplayEnvironment(display), "cannot open the display '" + display + "'"},
        {{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, "no display to open (DISPLAY is not set)"},
        {DisplayEnvironment(refusing.Name()), "cannot open the display '" + refusing.Name() + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        TempDir home;
        ProgramProcess p(home.Path(), {"--auto-exit-after=0"}, c.environment);
        const ProgramRun run = p.Wait(120.0);
        EXPECT_EQ(run.exitCode, 1) << "ended by signal " << p.EndingSignal() << "\n"
                                   << ReadFileBytes(home.Path() / "program-output.txt");
        const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
        EXPECT_NE(errors.find("Failed to create application window: " + c.said +
                              "; pass --windowless 1 for a true headless run"),
                  std::string::npos)
            << errors;
        // Nothing in the words of the libraries SDL would have fallen back to.
        for (const char* library : {"XDG_RUNTIME_DIR", "SDL_GetWindowProperties", "Failed to initialize video"})
            EXPECT_EQ(errors.find(library), std::string::npos) << library << "\n" << errors;
    }
    // The refusing display was checked once, and what it refused came after.
    EXPECT_EQ(refusing.Passed(), 1);
    EXPECT_GE(refusing.Refused(), 1);
}

TEST(Display, AWindowsConnectionTheDisplayRefusesForAWhileIsMadeAgain) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without the client opens no window";
    // The program's check of the display gets through, the next two connections do
    // not (as a server too busy to take them), the ones after do.
    OwnXServer x;
    ASSERT_FALSE(x.Name().empty()) << "Xvfb did not start";
    RefusingDisplay busy(x.Name(), 2);
    ASSERT_FALSE(busy.Name().empty()) << "no display number free for the test's own display";
    TempDir home;
    ProgramProcess p(home.Path(), WindowArgs(), DisplayEnvironment(busy.Name()));
    const bool up = p.WaitForOutput("Studio::Init done.", 180.0);
    p.Signal(SIGTERM);
    const ProgramRun run = p.Wait(120.0);
    ASSERT_TRUE(up) << p.Output();
    EXPECT_EQ(run.exitCode, 0) << p.Output();
    EXPECT_EQ(busy.Refused(), 2);
    EXPECT_GE(busy.Passed(), 2) << "the check's connection and the window's";
    ASSERT_EQ(run.logFiles.size(), 1u);
    const std::vector<LogRecord> log = ParseLogFile(run.logFiles[0]);
    EXPECT_GE(FindRecord(log, "System window created"), 0) << ProblemRecords(log);
    for (const char* other : {"SDL_GetWindowProperties", "Failed to initialize video"})
        EXPECT_LT(FindRecordStartingWith(log, other), 0) << other << "\n" << ProblemRecords(log);
}

TEST(Display, AWindowDestroyedByAnotherClientEndsTheRunThroughItsClose) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without the client opens no window";
    OwnXServer x;
    ASSERT_FALSE(x.Name().empty()) << "Xvfb did not start";
    TempDir home;
    ProgramProcess p(home.Path(), WindowArgs(), DisplayEnvironment(x.Name()));
    ASSERT_TRUE(p.WaitForOutput("Studio::Init done.", 180.0)) << p.Output();
    Display* display = XOpenDisplay(x.Name().c_str());
    ASSERT_NE(display, nullptr);
    const Window window = FindProgramWindow(display);
    ASSERT_NE(window, 0u) << "no named window on " << x.Name();
    XDestroyWindow(display, window);
    XSync(display, False);
    XCloseDisplay(display);

    const ProgramRun run = p.Wait(120.0);
    EXPECT_EQ(p.EndingSignal(), 0) << p.Output();
    EXPECT_EQ(run.exitCode, 1) << p.Output();
    ASSERT_EQ(run.logFiles.size(), 1u);
    const std::vector<LogRecord> log = ParseLogFile(run.logFiles[0]);
    std::string last;
    for (std::size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); ++i)
        last += log[i].message + "\n";
    const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
    EXPECT_EQ(errors.find("X Error of failed request"), std::string::npos)
        << "Xlib's default handler:\n" << errors << "\nthe log's end:\n" << last;
    const int error = FindRecordStartingWith(log, "X error on the display: Bad");
    ASSERT_GE(error, 0) << ProblemRecords(log);
    const int closing = FindRecordStartingWith(log, "Closing ", error);
    ASSERT_GE(closing, 0) << ProblemRecords(log);
    EXPECT_NE(log[closing].message.find(", reason: X error on the display: Bad"), std::string::npos)
        << log[closing].message;
    int errorRecords = 0;
    for (const LogRecord& r : log)
        errorRecords += r.message.rfind("X error on the display: ", 0) == 0;
    EXPECT_EQ(errorRecords, 1) << "the window's later failing requests are not logged one by one";
    EXPECT_GE(FindRecord(log, "closing main dispatcher", error), 0) << "the shutdown ran to its end";
}

TEST(Display, ADisplayThatGoesAwayEndsTheRunAtOnce) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without the client opens no window";
    OwnXServer x;
    ASSERT_FALSE(x.Name().empty()) << "Xvfb did not start";
    TempDir home;
    ProgramProcess p(home.Path(), WindowArgs(), DisplayEnvironment(x.Name()));
    ASSERT_TRUE(p.WaitForOutput("Studio::Init done.", 180.0)) << p.Output();
    x.Stop();
    const ProgramRun run = p.Wait(120.0);
    EXPECT_EQ(p.EndingSignal(), 0) << "ended by a signal, not by itself: " << p.Output();
    EXPECT_EQ(run.exitCode, 1) << p.Output();
    ASSERT_EQ(run.logFiles.size(), 1u);
    const std::string bytes = ReadFileBytes(run.logFiles[0]);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n') << "the log ends with a whole line";
    const std::vector<LogRecord> log = ParseLogFile(run.logFiles[0]);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().message, "X connection to '" + x.Name() + "' broken: the display is gone; ending at once, "
                                                                   "without the window's teardown")
        << ProblemRecords(log);
    const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
    EXPECT_EQ(errors.find("pure virtual method called"), std::string::npos) << errors;
}

} // namespace
} // namespace yq::test
