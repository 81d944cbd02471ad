// The AI session's start: the checks for Python and the agent, the status codes, the
// terminal's command, and the agent kit written into a tessary folder.

#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/System/System.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Studio/App/McpAISession.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class McpAISessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("yq_ai_session_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "tessary");
    }
    void TearDown() override { fs::remove_all(root); }

    // Steps that record what they were asked to do.
    studio::AISessionSteps Steps() {
        studio::AISessionSteps s;
        s.findProgram = [this](const std::string& name) {
            return found.count(name) ? "/opt/bin/" + name : std::string();
        };
        s.startMcp = [this] { ++mcpStarts; };
        s.copyAgentFiles = [this](const FilePath& folder, bool withLogs) {
            copies.push_back(folder.ToUTF8());
            EXPECT_TRUE(withLogs);
        };
        s.launch = [this](const std::vector<std::string>& args, const std::string& folder) {
            launches.emplace_back(args, folder);
            return launchWorks;
        };
        s.now = [this] { return clock; };
        return s;
    }

    fs::path root;
    std::set<std::string> found;
    bool launchWorks = true;
    double clock = 50.0;
    int mcpStarts = 0;
    std::vector<std::string> copies;
    std::vector<std::pair<std::vector<std::string>, std::string>> launches;
};

TEST_F(McpAISessionTest, ChecksComeFirstAndTheStatusNamesTheOutcome) {
    const std::string folder = (root / "tessary").generic_string();
    struct Case {
        const char* what;
        std::set<std::string> programs;
        bool launchWorks;
        std::string folder;
        std::string expected;
        bool started; // MCP started and files copied
        bool launched;
    };
    const std::string missingPython =
        "MISSING_PYTHON: Python 3 is required to run the local AI bridge and the korva CLI. Install Python, then "
        "start the AI session again.";
    const std::string missingAgent = std::string("MISSING_CLAUDE: Claude Code is required. Install it from ") +
                                     studio::kAgentInstallUrl + ", then start the AI session again.";
    const std::string ok = "OK: AI session starting - a terminal running Claude Code opened in " + folder + ".";
    const auto noTerminal = [](const std::string& f) {
        return "NO_TERMINAL: The AI bridge is running, but a terminal could not be opened automatically. Open one in " +
               f + " and run: claude";
    };
    const Case cases[] = {
        {"nothing installed", {}, true, folder, missingPython, false, false},
        {"no python, agent present", {"claude", "x-terminal-emulator"}, true, folder, missingPython, false, false},
        {"python 2 only", {"python", "claude", "x-terminal-emulator"}, true, folder, missingPython, false, false},
        {"no agent", {"python3", "x-terminal-emulator"}, true, folder, missingAgent, false, false},
        {"everything", {"python3", "claude", "x-terminal-emulator"}, true, folder, ok, true, true},
        {"no terminal program", {"python3", "claude"}, true, folder, noTerminal(folder), true, false},
        {"the terminal fails", {"python3", "claude", "x-terminal-emulator"}, false, folder, noTerminal(folder), true,
         true},
        {"no tessary folder", {"python3", "claude", "x-terminal-emulator"}, true,
         (root / "missing").generic_string(), noTerminal((root / "missing").generic_string()), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        found = c.programs;
        launchWorks = c.launchWorks;
        mcpStarts = 0;
        copies.clear();
        launches.clear();
        studio::AISessionState state;
        EXPECT_EQ(studio::StartAISession(Steps(), state, FilePath::FromUtf8(c.folder)), c.expected);
        // The service starts whenever the checks pass, even when the folder is missing.
        const bool checksPass = c.expected.rfind("MISSING_", 0) != 0;
        EXPECT_EQ(mcpStarts, checksPass ? 1 : 0);
        EXPECT_EQ(copies.size(), c.started ? 1u : 0u);
        ASSERT_EQ(launches.size(), c.launched ? 1u : 0u);
        if (c.launched) {
            // The terminal starts in the folder; the folder is no argument.
            EXPECT_EQ(launches[0].second, c.folder);
            EXPECT_EQ(launches[0].first, studio::AISessionTerminalCommand("/opt/bin/x-terminal-emulator", "/opt/bin/claude"));
            for (const std::string& a : launches[0].first)
                EXPECT_EQ(a.find(c.folder), std::string::npos) << a;
        }
    }
}

TEST_F(McpAISessionTest, RepeatedCallsOpenAtMostOneTerminalPerFewSeconds) {
    found = {"python3", "claude", "x-terminal-emulator"};
    studio::AISessionState state;
    const FilePath folder = FilePath::FromUtf8((root / "tessary").generic_string());
    const studio::AISessionSteps steps = Steps();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(studio::StartAISession(steps, state, folder).rfind("OK: ", 0), 0u);
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(mcpStarts, 100); // the service itself starts once; each call asks
    EXPECT_EQ(copies.size(), 100u);
    clock += studio::kAISessionRelaunchSeconds;
    EXPECT_EQ(studio::StartAISession(steps, state, folder).rfind("OK: ", 0), 0u);
    EXPECT_EQ(launches.size(), 2u);
    // A failed launch does not hold back the next call.
    launchWorks = false;
    clock += studio::kAISessionRelaunchSeconds;
    EXPECT_EQ(studio::StartAISession(steps, state, folder).rfind("NO_TERMINAL: ", 0), 0u);
    launchWorks = true;
    EXPECT_EQ(studio::StartAISession(steps, state, folder).rfind("OK: ", 0), 0u);
    EXPECT_EQ(launches.size(), 4u);
}

TEST_F(McpAISessionTest, TheTerminalRunsTheAgentByArgumentInItsFolder) {
    // The command's fixed script with a hostile agent path: it is "$1", never code.
    const fs::path folder = root / "tessary";
    const fs::path marker = root / "pwned";
    const std::string hostile = "x; touch " + marker.string();
    std::vector<std::string> cmd = studio::AISessionTerminalCommand("unused", hostile);
    ASSERT_GE(cmd.size(), 5u);
    // Run the part after "-e" the way a terminal would, with a shell that reports
    // where it ran instead of staying open.
    std::vector<std::string> run(cmd.begin() + 4, cmd.end());
    // The answer is written aside and renamed, so "where.txt" appears whole.
    run[2] = "\"$1\" 2>/dev/null; pwd > where.part && mv where.part where.txt";
    ASSERT_TRUE(system::LaunchProcessIn(run, folder.string()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(folder / "where.txt") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(folder / "where.txt"));
    EXPECT_EQ(ReadFile(folder / "where.txt"), fs::canonical(folder).string() + "\n");
    EXPECT_FALSE(fs::exists(marker));
    // A folder that does not exist is no place to start.
    EXPECT_FALSE(system::LaunchProcessIn({"/bin/true"}, (root / "missing").string()));
    EXPECT_FALSE(system::LaunchProcessIn({"/bin/true"}, ""));
}

// Every file of the kit is written through the asset registry: a tessary folder that
// is an asset source knows the copied files at once.
TEST_F(McpAISessionTest, TheCopiedFilesReachTheAssetRegistry) {
    const fs::path kit = root / "kit";
    const fs::path tessary = root / "tessary";
    WriteFile(kit / "apiEmmyKorvane.lua", "---@meta\n");
    WriteFile(kit / "skills" / "lua" / "helpers.lua", "return {}\n");
    fs::create_directories(tessary);
    Assets::ClearSources();
    ASSERT_NE(Assets::AddSource(tessary.generic_string(), "Tessary", false, false, true, true), nullptr);
    const std::string api = (tessary / "apiEmmyKorvane.lua").generic_string();
    const std::string helpers = (tessary / "skills" / "lua" / "helpers.lua").generic_string();
    ASSERT_EQ(Assets::FindAssetByFullPath(api), nullptr);
    studio::CopyAgentKit(FilePath::FromUtf8(kit.string()), FilePath::FromUtf8(tessary.string()), false,
                         FilePath::FromUtf8("/app/Data/CLI/mcp_bridge.py"), 40123);
    EXPECT_NE(Assets::FindAssetByFullPath(api), nullptr);
    EXPECT_NE(Assets::FindAssetByFullPath(helpers), nullptr);
    EXPECT_EQ(ReadFile(tessary / "apiEmmyKorvane.lua"), "---@meta\n");
    Assets::ClearSources();
}

TEST_F(McpAISessionTest, TheKitIsCopiedWithoutFollowingLinks) {
    const fs::path kit = root / "kit";
    const fs::path tessary = root / "tessary";
    WriteFile(kit / "CLAUDE.md", "how to work here");
    WriteFile(kit / "skills" / "lua" / "SKILL.md", "skill");
    WriteFile(kit / "hooks" / "log.py", "hook");
    WriteFile(root / "secret.txt", "outside");
    fs::create_symlink(root / "secret.txt", kit / "linked.txt");
    // The tessary folder already holds an older copy, and links a server could have
    // placed: one at a kit file's name, one folder link.
    WriteFile(tessary / "skills" / "lua" / "SKILL.md", "old");
    WriteFile(root / "elsewhere" / "keep.txt", "elsewhere");
    fs::create_symlink(root / "secret.txt", tessary / "CLAUDE.md");

    const FilePath bridge = FilePath::FromUtf8("/app/Data/CLI/mcp_bridge.py");
    std::size_t written = studio::CopyAgentKit(FilePath::FromUtf8(kit.string()), FilePath::FromUtf8(tessary.string()),
                                               false, bridge, 40123);
    EXPECT_EQ(written, 5u); // CLAUDE.md, SKILL.md, the two built-in launchers, .mcp.json
    EXPECT_EQ(ReadFile(tessary / "CLAUDE.md"), "how to work here");
    EXPECT_FALSE(fs::is_symlink(tessary / "CLAUDE.md"));
    EXPECT_EQ(ReadFile(root / "secret.txt"), "outside");
    EXPECT_EQ(ReadFile(tessary / "skills" / "lua" / "SKILL.md"), "skill");
    EXPECT_FALSE(fs::exists(tessary / "linked.txt"));
    EXPECT_FALSE(fs::exists(tessary / "hooks"));

    rapidjson::Document mcp;
    mcp.Parse(ReadFile(tessary / ".mcp.json").c_str());
    ASSERT_TRUE(mcp.IsObject()) << ReadFile(tessary / ".mcp.json");
    const auto& server = mcp["mcpServers"]["korvane"];
    EXPECT_STREQ(server["command"].GetString(), "python3");
    ASSERT_EQ(server["args"].Size(), 5u);
    EXPECT_STREQ(server["args"][0].GetString(), "/app/Data/CLI/mcp_bridge.py");
    EXPECT_STREQ(server["args"][1].GetString(), "--port");
    EXPECT_STREQ(server["args"][2].GetString(), "40123");
    EXPECT_STREQ(server["args"][4].GetString(), "127.0.0.1");

    // With the agent-log flag the hooks come along; a folder link in the tessary
    // folder where a kit folder goes is not written through.
    fs::remove_all(tessary / "skills");
    fs::create_directory_symlink(root / "elsewhere", tessary / "skills");
    WriteFile(kit / "skills" / "keep.txt", "from the kit");
    written = studio::CopyAgentKit(FilePath::FromUtf8(kit.string()), FilePath::FromUtf8(tessary.string()), true,
                                   bridge, 40123);
    EXPECT_EQ(ReadFile(tessary / "hooks" / "log.py"), "hook");
    EXPECT_EQ(ReadFile(root / "elsewhere" / "keep.txt"), "elsewhere");
    EXPECT_EQ(written, 7u); // CLAUDE.md, hooks/log.py, two launchers, two hook settings, .mcp.json
    // No temporary files are left behind.
    for (const auto& e : fs::recursive_directory_iterator(tessary, fs::directory_options::none))
        EXPECT_EQ(e.path().filename().string().find(".yq-"), std::string::npos) << e.path();

    // No kit, and a missing tessary folder: nothing but the bridge file, or nothing.
    EXPECT_EQ(studio::CopyAgentKit(FilePath(), FilePath::FromUtf8(tessary.string()), false, bridge, 1), 1u);
    EXPECT_EQ(studio::CopyAgentKit(FilePath(), FilePath::FromUtf8(tessary.string()), false, bridge, 0), 0u);
    EXPECT_EQ(studio::CopyAgentKit(FilePath::FromUtf8(kit.string()), FilePath::FromUtf8((root / "none").string()),
                                   false, bridge, 1),
              0u);
}

TEST_F(McpAISessionTest, TheKitWritesItsWorkspaceLaunchersAndHookSettings) {
    const fs::path kit = root / "Sdk" / "Tessary";
    const fs::path tessary = root / "tessary";
    WriteFile(root / "Sdk" / "Script" / "korvane.code-workspace", "workspace");
    WriteFile(kit / "korvane.code-workspace", "not this one");
    WriteFile(kit / "agent_log_sync.py", "hook script");
    WriteFile(kit / "codex_agent_log_setup.py", "hook setup");
    WriteFile(kit / "AGENTS.md", "agents");
    fs::create_directories(tessary);
    const FilePath bridge = FilePath::FromUtf8("/app/Data/CLI/mcp_bridge.py");
    const auto copy = [&](bool hooks) {
        return studio::CopyAgentKit(FilePath::FromUtf8(kit.string()), FilePath::FromUtf8(tessary.string()), hooks,
                                    bridge, 0);
    };
    struct Case {
        const char* what;
        bool hooks;
        bool kitLaunchers;  // the kit gives its own korva and korva.bat
        bool ownWorkspace;  // the tessary folder has its own workspace file
    };
    const Case cases[] = {
        {"hooks, built-in launchers", true, false, false},
        {"no hooks, built-in launchers", false, false, false},
        {"hooks, the kit's launchers, own workspace", true, true, true},
        {"no hooks, the kit's launchers", false, true, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(tessary);
        fs::create_directories(tessary / ".claude");
        WriteFile(tessary / ".claude" / "settings.json", "from an earlier run");
        WriteFile(tessary / ".cursor" / "hooks.json", "from an earlier run");
        if (c.ownWorkspace)
            WriteFile(tessary / "korvane.code-workspace", "mine");
        fs::remove(kit / "korva");
        fs::remove(kit / "korva.bat");
        if (c.kitLaunchers) {
            WriteFile(kit / "korva", "kit shell");
            WriteFile(kit / "korva.bat", "kit batch");
        }
        copy(c.hooks);
        EXPECT_EQ(ReadFile(tessary / "korvane.code-workspace"), c.ownWorkspace ? "mine" : "workspace") << c.what;
        EXPECT_EQ(ReadFile(tessary / "AGENTS.md"), "agents") << c.what;
        EXPECT_EQ(ReadFile(tessary / "korva"), c.kitLaunchers ? "kit shell" : studio::kShellLauncher) << c.what;
        EXPECT_EQ(ReadFile(tessary / "korva.bat"), c.kitLaunchers ? "kit batch" : studio::kBatchLauncher) << c.what;
        EXPECT_EQ(fs::exists(tessary / "agent_log_sync.py"), c.hooks) << c.what;
        EXPECT_EQ(fs::exists(tessary / "codex_agent_log_setup.py"), c.hooks) << c.what;
        if (c.hooks) {
            EXPECT_EQ(ReadFile(tessary / ".claude" / "settings.json"), studio::kClaudeHookSettings) << c.what;
            EXPECT_EQ(ReadFile(tessary / ".cursor" / "hooks.json"), studio::kCursorHookSettings) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(tessary / ".claude" / "settings.json")) << c.what;
            EXPECT_FALSE(fs::exists(tessary / ".cursor" / "hooks.json")) << c.what;
        }
    }
    // Removing the settings leaves the hook scripts of an earlier run alone.
    copy(true);
    copy(false);
    EXPECT_EQ(ReadFile(tessary / "agent_log_sync.py"), "hook script");
    EXPECT_FALSE(fs::exists(tessary / ".claude" / "settings.json"));

    // The settings are the agents' JSON, byte for byte as they are read.
    rapidjson::Document claude;
    claude.Parse(studio::kClaudeHookSettings);
    ASSERT_TRUE(claude.IsObject());
    const auto& stop = claude["hooks"]["Stop"][0]["hooks"][0];
    EXPECT_STREQ(stop["type"].GetString(), "command");
    EXPECT_STREQ(stop["command"].GetString(), "py -3 agent_log_sync.py || python agent_log_sync.py");
    EXPECT_EQ(stop["timeout"].GetInt(), 30);
    const std::string claudeText = studio::kClaudeHookSettings;
    EXPECT_EQ(std::count(claudeText.begin(), claudeText.end(), '\n'), 7);
    rapidjson::Document cursor;
    cursor.Parse(studio::kCursorHookSettings);
    ASSERT_TRUE(cursor.IsObject());
    EXPECT_EQ(cursor["version"].GetInt(), 1);
    std::vector<std::string> names;
    for (const auto& m : cursor["hooks"].GetObject()) {
        names.push_back(m.name.GetString());
        EXPECT_STREQ(m.value[0]["command"].GetString(),
                     "py -3 cursor_agent_log_sync.py || python cursor_agent_log_sync.py");
        EXPECT_EQ(m.value[0]["timeout"].GetInt(), 30);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"beforeSubmitPrompt", "afterAgentResponse", "afterShellExecution",
                                               "afterFileEdit", "stop"}));
    // The shell launcher runs under bash and hands every argument to the tool.
    WriteFile(tessary / "korva_cli.py", "import sys\nprint('|'.join(sys.argv[1:]))\n");
    fs::remove(kit / "korva");
    copy(false);
    const std::string out = (tessary / "out.txt").string();
    ASSERT_EQ(std::system(("bash '" + (tessary / "korva").string() + "' a 'b c' > '" + out + "'").c_str()), 0);
    EXPECT_EQ(ReadFile(tessary / "out.txt"), "a|b c\n");
}

// Every kit file the copy does not bring into the tessary folder is said in the log:
// a file that stays behind silently leaves the agent with an older kit and nobody
// knowing. Here a large file of the kit (sparse, so it costs no disk) and an ordinary
// one beside it.
TEST_F(McpAISessionTest, AKitFileThatIsNotCopiedIsReported) {
    const fs::path kit = root / "kit";
    const fs::path tessary = root / "tessary";
    WriteFile(kit / "CLAUDE.md", "how to work here");
    WriteFile(kit / "Skills" / "world" / "SKILL.md", "skill");
    const fs::path big = kit / "Skills" / "world" / "reference-atlas.bin";
    WriteFile(big, "");
    fs::resize_file(big, (65u << 20) + 1);

    Logging::Init("test", 5, false, 1);
    const std::uint64_t since = YQLog::Get().GetLastEntryId();
    studio::CopyAgentKit(FilePath::FromUtf8(kit.string()), FilePath::FromUtf8(tessary.string()), true,
                         FilePath::FromUtf8("/app/Data/CLI/mcp_bridge.py"), 40123);
    std::vector<std::string> lines;
    for (const auto& e : YQLog::Get().GetEntriesSince(since))
        lines.push_back(e.text);
    Logging::Shutdown();

    EXPECT_EQ(ReadFile(tessary / "CLAUDE.md"), "how to work here");
    EXPECT_EQ(ReadFile(tessary / "Skills" / "world" / "SKILL.md"), "skill");
    const fs::path copied = tessary / "Skills" / "world" / "reference-atlas.bin";
    std::error_code ec;
    const bool wasCopied = fs::is_regular_file(copied, ec) && fs::file_size(copied, ec) == fs::file_size(big, ec);
    const bool reported = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("reference-atlas.bin") != std::string::npos;
    });
    EXPECT_TRUE(wasCopied || reported) << "the kit file was neither copied nor named in the log";
}

} // namespace
} // namespace yq::test
