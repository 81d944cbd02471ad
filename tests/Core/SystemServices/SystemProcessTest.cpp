/*
 * Splits command lines into arguments and starts programs, folders and URLs, checking that each
 * argument arrives exactly as given and that no shell interprets it. The fixture puts small
 * recording scripts into a temporary folder at the front of PATH, so the code under test finds
 * them by name in place of the desktop's programs. A launch returns before its program is done, so
 * tests wait for the script's output file and compare its lines with the arguments they passed.
 * PATH belongs to the whole process, which is why every test restores it at the end.
 */
#include "Core/System/System.h"

#include "Core/CommandLine/LogCapture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace sys = yq::system;

namespace {

TEST(SplitCommandLine, WordsQuotesAndEscapes) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    };
    // Inside double quotes a backslash escapes only a quote or another backslash, so \n stays two
    // characters; outside quotes it keeps a space in the word. Quoted and bare pieces that touch
    // form one argument (x"y z"w gives xy zw), "" gives an empty one, and an open quote runs to
    // the end of the text. Shell characters such as ; $ ` and | are plain text.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog a b", {"prog", "a", "b"}},
        {"  prog\t a  ", {"prog", "a"}},
        {R"(prog "a b" c)", {"prog", "a b", "c"}},
        {R"(prog 'a "b"')", {"prog", "a \"b\""}},
        {R"(prog "say \"hi\"" "back\\slash")", {"prog", "say \"hi\"", "back\\slash"}},
        {R"(prog "keep \n")", {"prog", "keep \\n"}},
        {R"(prog a\ b)", {"prog", "a b"}},
        {R"(prog x"y z"w)", {"prog", "xy zw"}},
        {R"(prog "")", {"prog", ""}},
        {R"(prog "open)", {"prog", "open"}},
        {"prog ;rm -rf $(id) `x` |y", {"prog", ";rm", "-rf", "$(id)", "`x`", "|y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sys::SplitCommandLine(c.text), c.args) << c.text;
}

// A private folder with stand-ins for the desktop programs, first in PATH. Each
// stand-in writes one argument per line to a file named after it.
class ProcessTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and dir may
    // only be copied after the call.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "yqsysXXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        MakeRecorder("xdg-open");
        ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath.c_str(), 1);
        // With an error code remove_all does not throw, so a leftover file cannot turn a passed
        // test into a failed one.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void MakeRecorder(const std::string& name) {
        const std::string path = dir + "/" + name;
        std::ofstream f(path);
        // The script writes to a temporary name and renames the file when it is complete, so
        // Recorded, which waits for the final name, cannot read half of the arguments.
        f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << dir << "/" << name
          << ".out.tmp\"\nmv \"" << dir << "/" << name << ".out.tmp\" \"" << dir << "/" << name << ".out\"\n";
        // Closing writes out the buffered text before the script can be started.
        f.close();
        ::chmod(path.c_str(), 0755);
    }

    // The arguments a stand-in received; waits for the launched process to finish
    // writing (the deadline only bounds a failing test).
    std::vector<std::string> Recorded(const std::string& name) {
        const std::string out = dir + "/" + name + ".out";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // If the deadline passed, the file does not open and the list stays empty, so the caller's
        // comparison fails.
        std::ifstream f(out);
        std::vector<std::string> args;
        for (std::string line; std::getline(f, line);) args.push_back(line);
        return args;
    }

    std::string dir, oldPath;
};

TEST_F(ProcessTest, LaunchHandsArgumentsOverUnchanged) {
    MakeRecorder("tool");
    // A shell would run the touch and create the file pwned, which is checked for below.
    const std::vector<std::string> args = {"tool", "a b", "$(touch " + dir + "/pwned)", "x;y", "'q'"};
    yqtest::LogCapture log;
    ASSERT_TRUE(sys::LaunchProcess(args, false));
    // The script records "$@", which leaves out the program name, so the comparison starts at the
    // second element.
    EXPECT_EQ(Recorded("tool"), std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_FALSE(fs::exists(dir + "/pwned"));
    bool logged = false;
    // rfind with position 0 tests for a prefix, because the rest of the line holds the arguments
    // with the temporary path.
    for (const auto& l : log.Lines()) logged |= l.rfind("info|LaunchProcess: tool ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(ProcessTest, LaunchTextFormIsSplitNotShelled) {
    MakeRecorder("tool");
    ASSERT_TRUE(sys::LaunchProcess("tool \"two words\" ;echo", false));
    EXPECT_EQ(Recorded("tool"), (std::vector<std::string>{"two words", ";echo"}));
}

TEST_F(ProcessTest, LaunchOfAMissingProgramFailsWithTheErrorCode) {
    yqtest::LogCapture log;
    EXPECT_FALSE(sys::LaunchProcess("yq-no-such-program --x", false));
    // Empty text gives no program to start, and that too is a failure and not a silent success.
    EXPECT_FALSE(sys::LaunchProcess(std::string(), false));
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    // Error 2 is ENOENT, the system's code for a file that does not exist.
    EXPECT_EQ(lines[0], "error|LaunchProcess failed: yq-no-such-program --x (error=2)");
}

TEST_F(ProcessTest, RunAndWaitReturnsTheExitCode) {
    EXPECT_EQ(sys::RunProcessAndWait(std::vector<std::string>{"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(sys::RunProcessAndWait("true"), 0);
    EXPECT_EQ(sys::RunProcessAndWait("yq-no-such-program"), -1);
    EXPECT_EQ(sys::RunProcessAndWait(std::vector<std::string>{}), -1);
    // The shell kills itself with signal 9 and so has no exit code. The result is 128 + 9 = 137,
    // in the manner of shells, which keeps it apart from the -1 for a program that could not
    // start.
    EXPECT_EQ(sys::RunProcessAndWait(std::vector<std::string>{"sh", "-c", "kill -9 $$"}), 128 + 9);
}

TEST_F(ProcessTest, OpenFolderOnlyForExistingFolders) {
    // The name holds spaces, quotes and a command substitution, and must still arrive as one
    // argument.
    const std::string odd = dir + "/my folder; rm -rf \"$HOME\" $(id)";
    fs::create_directories(odd);
    std::ofstream(dir + "/plain.txt") << "x";

    EXPECT_FALSE(sys::OpenFolder(yq::FilePath::FromUtf8(dir + "/plain.txt")));
    EXPECT_FALSE(sys::OpenFolder(yq::FilePath::FromUtf8(dir + "/missing")));
    EXPECT_FALSE(fs::exists(dir + "/xdg-open.out")); // nothing was started

    ASSERT_TRUE(sys::OpenFolder(yq::FilePath::FromUtf8(odd)));
    EXPECT_EQ(Recorded("xdg-open"), std::vector<std::string>{odd});
}

TEST_F(ProcessTest, ShellOpenWithAndWithoutParameters) {
    // With no parameters the whole target goes to xdg-open as one argument. With parameters, as
    // below, the target is itself the program and the parameter text is split into words.
    ASSERT_TRUE(sys::ShellOpen("https://example.com/a b?c=1&d=2", ""));
    EXPECT_EQ(Recorded("xdg-open"), std::vector<std::string>{"https://example.com/a b?c=1&d=2"});
    MakeRecorder("editor");
    ASSERT_TRUE(sys::ShellOpen("editor", "--goto \"/x y/z.lua:3\""));
    EXPECT_EQ(Recorded("editor"), (std::vector<std::string>{"--goto", "/x y/z.lua:3"}));
}

TEST_F(ProcessTest, UrlOpensOnTheOwnerThreadOnly) {
    yqtest::LogCapture log;
    // Joining first makes sure that the warning is in the log before it is read.
    std::thread([] { sys::OpenURLInDefaultBrowser("https://example.com/"); }).join();
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "warning|OpenURLInDefaultBrowser: platform owner unavailable");
    EXPECT_FALSE(fs::exists(dir + "/xdg-open.out"));

    // The test's main thread is the platform main thread: the task runs in place.
    sys::OpenURLInDefaultBrowser("https://example.com/?q=a b");
    EXPECT_EQ(Recorded("xdg-open"), std::vector<std::string>{"https://example.com/?q=a b"});
}

} // namespace
