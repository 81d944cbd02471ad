#include "Studio/App/McpAISession.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FilesInside.h"
#include "Core/System/System.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Studio/App/Context.h"
#include "Studio/App/MCP.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace yq::studio {

namespace fs = std::filesystem;

namespace {

// The kit is small; these bounds only stop a linked or runaway folder from making the
// copy walk for ever.
constexpr std::size_t kMaxKitFiles = 4096;
constexpr int kMaxKitDepth = 16;
constexpr std::uintmax_t kMaxKitFileBytes = 64u << 20;

// Writes `bytes` to `target` through a new file beside it that then replaces it: a
// link at `target` is replaced itself, never written through.
bool ReplaceKitFile(const fs::path& target, const std::string& bytes) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(target, ec);
    if (fs::is_directory(st)) {
        YQ_LOG_WARN("AI session files: {} is a folder; not replaced", target.string());
        return false;
    }
    // Through the asset registry, so that a tessary's own sources learn of each new or
    // changed file.
    if (!Assets::WriteTextFile(target.generic_string(), bytes)) {
        YQ_LOG_WARN("AI session files: cannot write {}", target.string());
        return false;
    }
    return true;
}

bool ReadWholeFile(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A folder inside the tessary folder: made when missing; a link or a file in its place
// is not written through.
bool EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (fs::is_directory(st))
        return true;
    if (fs::exists(st) || fs::is_symlink(st)) {
        YQ_LOG_WARN("AI session files: {} is not a folder; its files are skipped", folder.string());
        return false;
    }
    if (!fs::create_directory(folder, ec) && !fs::is_directory(fs::symlink_status(folder, ec))) {
        YQ_LOG_WARN("AI session files: cannot make the folder {}; its files are skipped", folder.string());
        return false;
    }
    return true;
}

constexpr const char* kWorkspaceFile = "korvane.code-workspace";

bool IsAgentHookScript(const std::string& name) {
    for (const char* hook : kAgentHookScripts)
        if (name == hook)
            return true;
    return false;
}

// A file the kit writes itself: replaced through a new file, counted when written.
bool WriteKitFile(const fs::path& target, const std::string& text, std::size_t& files) {
    if (!ReplaceKitFile(target, text))
        return false;
    ++files;
    return true;
}

// Removes a hook settings file of an earlier run (a link is removed, not followed).
void RemoveKitFile(const fs::path& target) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(target, ec);
    if (!fs::exists(st) || fs::is_directory(st))
        return;
    if (!fs::remove(target, ec))
        YQ_LOG_WARN("AI session files: cannot remove {} ({})", target.string(), ec.message());
}

struct KitCopy {
    bool withAgentLogs = false;
    std::size_t files = 0;
    std::size_t seen = 0;
    std::vector<std::string> topWritten; // the files written at the tessary folder's top

    void Folder(const fs::path& from, const fs::path& to, int depth) {
        if (depth > kMaxKitDepth) {
            YQ_LOG_WARN("AI session files: {} is nested more than {} folders deep; not copied", from.string(),
                        kMaxKitDepth);
            return;
        }
        if (!EnsureFolder(to))
            return;
        std::error_code ec;
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
            if (++seen > kMaxKitFiles) {
                if (seen == kMaxKitFiles + 1)
                    YQ_LOG_WARN("AI session files: the kit holds more than {} entries; {} and the rest are not copied",
                                kMaxKitFiles, it->path().string());
                return;
            }
            const fs::path name = it->path().filename();
            const fs::file_status st = it->symlink_status(ec);
            if (fs::is_symlink(st))
                continue;
            if (fs::is_directory(st)) {
                if (depth == 0 && name == "hooks" && !withAgentLogs)
                    continue;
                Folder(it->path(), to / name, depth + 1);
            } else if (fs::is_regular_file(st)) {
                // The hook scripts run only for agents told to report their activity.
                if (depth == 0 && !withAgentLogs && IsAgentHookScript(name.string()))
                    continue;
                // The workspace file is the app data's "Sdk/Script" one, never replaced.
                if (depth == 0 && name == kWorkspaceFile)
                    continue;
                std::string bytes;
                const std::uintmax_t size = it->file_size(ec);
                if (!ec && size > kMaxKitFileBytes) {
                    YQ_LOG_WARN("AI session files: {} not copied: {} bytes, above the limit of {}",
                                it->path().string(), size, kMaxKitFileBytes);
                    continue;
                }
                if (ec || !ReadWholeFile(it->path(), bytes)) {
                    YQ_LOG_WARN("AI session files: cannot read {}; not copied", it->path().string());
                    continue;
                }
                if (ReplaceKitFile(to / name, bytes)) {
                    ++files;
                    if (depth == 0)
                        topWritten.push_back(name.string());
                }
            }
        }
    }
};

// What the kit copy adds to the copied files: the workspace, the launchers and the
// hook settings.
void WriteKitExtras(KitCopy& copy, const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // The editor workspace: copied once; a tessary folder's own stays as it is.
    const fs::path workspace = to / kWorkspaceFile;
    if (!fs::exists(fs::symlink_status(workspace, ec))) {
        const fs::path source = from.parent_path() / "Script" / kWorkspaceFile;
        std::string bytes;
        if (fs::is_regular_file(source, ec) && fs::file_size(source, ec) <= kMaxKitFileBytes &&
            ReadWholeFile(source, bytes))
            WriteKitFile(workspace, bytes, copy.files);
    }
    // Launchers that did not come from the kit are written from their built-in texts.
    const auto written = [&copy](const char* name) {
        return std::find(copy.topWritten.begin(), copy.topWritten.end(), name) != copy.topWritten.end();
    };
    if (!written("korva") && WriteKitFile(to / "korva", kShellLauncher, copy.files))
        fs::permissions(to / "korva", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add | fs::perm_options::nofollow, ec);
    if (!written("korva.bat"))
        WriteKitFile(to / "korva.bat", kBatchLauncher, copy.files);
    // The outside agents' hook settings exist only while their activity is wanted.
    if (copy.withAgentLogs) {
        if (EnsureFolder(to / ".claude"))
            WriteKitFile(to / ".claude" / "settings.json", kClaudeHookSettings, copy.files);
        if (EnsureFolder(to / ".cursor"))
            WriteKitFile(to / ".cursor" / "hooks.json", kCursorHookSettings, copy.files);
    } else {
        RemoveKitFile(to / ".claude" / "settings.json");
        RemoveKitFile(to / ".cursor" / "hooks.json");
    }
}

} // namespace

std::vector<std::string> AISessionTerminalCommand(const std::string& terminal, const std::string& agentPath) {
    // The script text is fixed; the agent's path arrives as "$1".
    return {terminal, "-T", kAISessionTitle, "-e", "/bin/sh", "-c", "\"$1\"; exec \"${SHELL:-/bin/sh}\" -i", "sh",
            agentPath};
}

std::string StartAISession(const AISessionSteps& steps, AISessionState& state, const FilePath& tessaryFolder) {
    const auto find = [&](const char* name) { return steps.findProgram ? steps.findProgram(name) : std::string(); };
    // The bridge runs on "python3", so that is the interpreter looked for.
    const bool python = !find("python3").empty();
    const std::string agent = find("claude");
    if (!python)
        return "MISSING_PYTHON: Python 3 is required to run the local AI bridge and the korva CLI. Install Python, "
               "then start the AI session again.";
    if (agent.empty())
        return std::string("MISSING_CLAUDE: Claude Code is required. Install it from ") + kAgentInstallUrl +
               ", then start the AI session again.";
    if (steps.startMcp)
        steps.startMcp();
    const std::string folder = tessaryFolder.ToUTF8();
    std::error_code ec;
    const bool folderOk = !folder.empty() && fs::is_directory(fs::path(folder), ec);
    if (folderOk && steps.copyAgentFiles)
        steps.copyAgentFiles(tessaryFolder, true);
    const double now = steps.now ? steps.now() : GetAppTime();
    bool opened = false;
    if (folderOk && state.launched && now - state.lastLaunch < kAISessionRelaunchSeconds) {
        YQ_LOG_WARN("StartAISession: a terminal was opened {:.1f} s ago; not opening another", now - state.lastLaunch);
        opened = true;
    } else if (folderOk) {
        const std::string terminal = find("x-terminal-emulator");
        opened = !terminal.empty() && steps.launch && steps.launch(AISessionTerminalCommand(terminal, agent), folder);
        if (opened) {
            state.launched = true;
            state.lastLaunch = now;
        }
    }
    if (opened) {
        YQ_LOG_INFO("StartAISession: AI bridge up, terminal opened in {}", folder);
        return "OK: AI session starting - a terminal running Claude Code opened in " + folder + ".";
    }
    YQ_LOG_ERROR("StartAISession: prereqs ok + bridge up, but failed to open a terminal in {}", folder);
    return "NO_TERMINAL: The AI bridge is running, but a terminal could not be opened automatically. Open one in " +
           folder + " and run: claude";
}

std::size_t CopyAgentKit(const FilePath& kitFolder, const FilePath& tessaryFolder, bool withAgentLogs,
                         const FilePath& bridgeScript, std::uint16_t port) {
    const fs::path to(tessaryFolder.ToUTF8());
    std::error_code ec;
    if (tessaryFolder.IsEmpty() || !fs::is_directory(fs::symlink_status(to, ec))) {
        YQ_LOG_WARN("AI session files: the tessary folder {} is not a folder", to.string());
        return 0;
    }
    KitCopy copy;
    copy.withAgentLogs = withAgentLogs;
    const fs::path from(kitFolder.ToUTF8());
    const bool haveKit = !kitFolder.IsEmpty() && fs::is_directory(from, ec);
    if (haveKit)
        copy.Folder(from, to, 0);
    else
        YQ_LOG_WARN("CopyTessaryAIFiles: '{}' does not exist, no AI files copied to '{}'", from.string(), to.string());
    if (haveKit)
        WriteKitExtras(copy, from, to);
    // The agent's own bridge to this program: the same script, the port this program
    // listens on, the loopback address.
    XNode doc;
    XNode::SetObject(doc.value);
    XNode* servers = doc.AddChild("mcpServers");
    XNode::SetObject(servers->value);
    XNode* korvane = servers->AddChild("korvane");
    XNode::SetObject(korvane->value);
    korvane->AddChild("command")->SetString("python3");
    XNode* args = korvane->AddChild("args");
    XNode::SetArray(args->value);
    for (const std::string& a :
         {bridgeScript.ToUTF8(), std::string("--port"), std::to_string(port), std::string("--bind"), std::string("127.0.0.1")})
        args->AddValueChild()->SetString(a);
    std::string json;
    doc.SaveJSONStr(json, true);
    if (!json.empty() && json.back() != '\n')
        json.push_back('\n');
    // Without a known port (a service asked for any free port and not started) there
    // is nothing to name.
    if (port != 0 && !json.empty() && ReplaceKitFile(to / ".mcp.json", json))
        ++copy.files;
    return copy.files;
}

std::string StartAISessionFor(Context& context, const FilePath& tessaryFolder) {
    static AISessionState state;
    AISessionSteps steps;
    steps.findProgram = [](const std::string& name) { return system::FindInPath(name); };
    steps.startMcp = [&context] { context.InitMCP(false); };
    steps.copyAgentFiles = [&context](const FilePath& folder, bool withAgentLogs) {
        context.CopyTessaryAIFiles(folder, withAgentLogs);
    };
    steps.launch = [](const std::vector<std::string>& args, const std::string& folder) {
        return system::LaunchProcessIn(args, folder);
    };
    return StartAISession(steps, state, tessaryFolder);
}

// The context's copy of the kit: from the app-data folder's "Sdk/Tessary", with the
// bridge of this program's MCP service.
void Context::CopyTessaryAIFiles(const FilePath& tessaryFolder, bool withAgentLogs) {
    const std::uint16_t port = mcp && mcp->GetPort() != 0 ? mcp->GetPort() : mcpPort;
    CopyAgentKit(appDataPath.JoinUTF8("Sdk").JoinUTF8("Tessary"), tessaryFolder, withAgentLogs,
                 appDataPath.JoinUTF8("CLI").JoinUTF8("mcp_bridge.py"), port);
}

} // namespace yq::studio
