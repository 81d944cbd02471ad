// The program and its X display, each run on an X server of the test's own: a display
// that names no server is said in those words with the option that runs without one; a
// window destroyed by another client ends the run through its orderly close with the X
// error as its reason; a display that goes away ends the run at once with exit code 1.

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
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
        if (!number.empty())
            display_ = ":" + number;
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

TEST(Display, ADisplayWithNoServerIsNamedWithTheOptionThatRunsWithoutOne) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without the client opens no window";
    // A display number nobody serves: no socket, and none is started during the run.
    int number = 55;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    const std::string display = ":" + std::to_string(number);
    struct Case {
        std::vector<std::string> environment;
        std::string said;
    };
    const Case cases[] = {
        {DisplayEnvironment(display), "cannot open the display '" + display + "'"},
        {{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, "no display to open (DISPLAY is not set)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        TempDir home;
        ProgramProcess p(home.Path(), {"--auto-exit-after=0"}, c.environment);
        const ProgramRun run = p.Wait(120.0);
        EXPECT_EQ(run.exitCode, 1);
        const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
        EXPECT_NE(errors.find("Failed to create application window: " + c.said +
                              "; pass --windowless 1 for a true headless run"),
                  std::string::npos)
            << errors;
        // Nothing in the words of the libraries SDL would have fallen back to.
        for (const char* library : {"XDG_RUNTIME_DIR", "SDL_GetWindowProperties", "Failed to initialize video"})
            EXPECT_EQ(errors.find(library), std::string::npos) << library << "\n" << errors;
    }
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
