#include "Core/System/CodeEditors.h"
#include "Core/System/System.h"

#include "Core/Any/Registry.h"
#include "Core/CommandLine/LogCapture.h"
#include "Core/Script/ConfigMapBasic.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace sys = yq::system;

namespace {

// Stand-in editors in a private folder at the front of PATH; each writes the arguments
// it got, one per line, to "<name>.out". The editor search is cached once per process,
// so the folder and its editors are made once for all tests of this suite.
std::string InstallStandIn(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/bin/" + name;
    std::ofstream f(path);
    // The script writes to "<name>.tmp" and renames it only when done, so a reader that sees
    // "<name>.out" gets the full list and never a half-written one.
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << folder << "/" << name
      << ".tmp\"\nmv \"" << folder << "/" << name << ".tmp\" \"" << folder << "/" << name << ".out\"\n";
    // Closing flushes the script before it can be started; Linux also refuses to execute a file
    // that is still open for writing.
    f.close();
    ::chmod(path.c_str(), 0755);
    return path;
}

// mkdtemp replaces the six X characters in place, so tmpl holds the real folder name afterwards. A
// failure gives an empty string, which SetUp turns into a fatal test failure.
std::string MakeTempFolder(const char* prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return {};
    fs::create_directories(tmpl + "/bin");
    return tmpl;
}

class CodeEditorsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = MakeTempFolder("yqedit");
        // Copied into a string before the change, since the pointer from getenv may go stale once
        // setenv runs.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir + "/bin:" + oldPath).c_str(), 1);
        InstallStandIn(dir, "code");
        InstallStandIn(dir, "cursor");
    }
    static void TearDownTestSuite() {
        ::setenv("PATH", oldPath.c_str(), 1);
        // The error-code overload keeps a failed cleanup from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        yqtest::EnsureCoreTypes();
        // A file left by the previous test would make Received return at once with the wrong
        // arguments.
        fs::remove(dir + "/code.out");
        fs::remove(dir + "/cursor.out");
        // The space in the folder name matters: a launch that split the path at spaces would hand
        // over more than two arguments.
        script = dir + "/my scripts/main.lua";
        fs::create_directories(dir + "/my scripts");
        std::ofstream(script) << "print(1)";
        yq::ConfigMapBasic::GetGlobal()->RemoveKey("UI/LuaIDE");
    }
    void TearDown() override { yq::ConfigMapBasic::GetGlobal()->RemoveKey("UI/LuaIDE"); }

    // Polls every 5 ms for up to 120 seconds. If the editor never ran, the file cannot be opened
    // and the list comes back empty, so the caller's comparison fails instead of hanging.
    std::vector<std::string> Received(const std::string& name) {
        const std::string out = dir + "/" + name + ".out";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream f(out);
        std::vector<std::string> args;
        for (std::string line; std::getline(f, line);) args.push_back(line);
        return args;
    }

    yq::FilePath Script() const { return yq::FilePath::FromUtf8(script); }

    static inline std::string dir, oldPath;
    std::string script;
};

TEST_F(CodeEditorsTest, NoSettingOpensVSCodeAtTheLine) {
    ASSERT_TRUE(sys::OpenInCodeEditor(Script(), 12));
    EXPECT_EQ(Received("code"), (std::vector<std::string>{"--goto", script + ":12"}));
}

// Lower-case "vs" ends up in VS Code, while "VS" in VisualStudioIsNotAvailable selects Visual
// Studio, so the name is matched with its case.
TEST_F(CodeEditorsTest, AnyOtherNameAlsoOpensVSCode) {
    yq::ConfigMapBasic::GetGlobal()->SetString("UI/LuaIDE", "vs");
    ASSERT_TRUE(sys::OpenInCodeEditor(Script(), 3));
    EXPECT_EQ(Received("code"), (std::vector<std::string>{"--goto", script + ":3"}));
}

TEST_F(CodeEditorsTest, NonTextSettingCountsAsMissing) {
    yq::ConfigMapBasic::GetGlobal()->SetInt("UI/LuaIDE", 1);
    ASSERT_TRUE(sys::OpenInCodeEditor(Script(), 1));
    EXPECT_EQ(Received("code").size(), 2u);
}

TEST_F(CodeEditorsTest, CursorIsChosenByName) {
    yq::ConfigMapBasic::GetGlobal()->SetString("UI/LuaIDE", "Cursor");
    ASSERT_TRUE(sys::OpenInCodeEditor(Script(), 7));
    EXPECT_EQ(Received("cursor"), (std::vector<std::string>{"--goto", script + ":7"}));
}

TEST_F(CodeEditorsTest, VisualStudioIsNotAvailable) {
    yq::ConfigMapBasic::GetGlobal()->SetString("UI/LuaIDE", "VS");
    yqtest::LogCapture log;
    EXPECT_FALSE(sys::OpenInCodeEditor(Script(), 7));
    EXPECT_EQ(sys::FindVisualStudioExe(), "");
    EXPECT_FALSE(sys::OpenInRunningVisualStudio(script, 0));
    const auto lines = log.Lines();
    // Three calls may log one line between them. The fatal check also keeps lines[0] from being
    // read on an empty list.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "warning|OpenInVisualStudio: Visual Studio is not available on this platform");
}

TEST_F(CodeEditorsTest, FoldersAndMissingFilesStartNothing) {
    EXPECT_FALSE(sys::OpenInVSCode(yq::FilePath::FromUtf8(dir + "/my scripts"), 1));
    EXPECT_FALSE(sys::OpenInVSCode(yq::FilePath::FromUtf8(dir + "/missing.lua"), 1));
    EXPECT_FALSE(sys::OpenInCursor(yq::FilePath::FromUtf8(dir + "/missing.lua"), 1));
    EXPECT_FALSE(fs::exists(dir + "/code.out"));
}

TEST(EditorSearchOnce, EditorInstalledAfterTheFirstSearchIsNotFound) {
    // Runs in a fresh process, where nothing has searched yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's three findings travel in its exit code, 0 only when all hold. Its PATH change
    // ends with it and does not reach the other tests.
    EXPECT_EXIT(
        {
            const std::string d = MakeTempFolder("yqonce");
            ::setenv("PATH", (d + "/bin").c_str(), 1);
            const bool before = sys::FindCursorExe().empty();
            const std::string installed = InstallStandIn(d, "cursor");
            const bool after = sys::FindCursorExe().empty();
            // The search itself would find it now.
            const bool searchFinds = sys::editors::FirstExisting(sys::editors::CursorCandidates()) == installed;
            fs::remove_all(d);
            std::exit(before && after && searchFinds ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EditorSearch, FirstExistingExecutableWins) {
    std::string tmpl = (fs::temp_directory_path() / "yqfindXXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string d = tmpl;
    std::ofstream(d + "/plain") << "x"; // not executable
    std::ofstream(d + "/exe") << "x";
    ::chmod((d + "/exe").c_str(), 0755);
    // Folders normally carry execute permission too, so a permission check alone would accept this
    // one. The three entries before "exe" each fail for a different reason.
    fs::create_directories(d + "/folder");
    EXPECT_EQ(sys::editors::FirstExisting({d + "/missing", d + "/plain", d + "/folder", d + "/exe"}), d + "/exe");
    EXPECT_EQ(sys::editors::FirstExisting({d + "/missing"}), "");
    fs::remove_all(d);
}

} // namespace
