#pragma once
// The AI session: a local coding agent ("claude") started in a terminal in the
// client's tessary folder, reaching the running client through the MCP service.
//
// StartAISession checks for Python 3 (the bridge's interpreter) and the agent on PATH,
// starts the MCP service in the client role, refreshes the agent files in the folder
// and opens a terminal there. Its status text starts with a stable code up to the
// first colon: OK, NO_TERMINAL, MISSING_PYTHON, MISSING_CLAUDE.
//
// Nothing of the folder's path reaches a command line: the terminal starts in the
// folder, and the agent is named by the path found on PATH.

#include "Core/Asset/AssetSync.h"
#include "Core/File/FilePath.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace yq::studio {

// Where the agent's installation is explained (the MISSING_CLAUDE text).
inline constexpr const char* kAgentInstallUrl = "https://docs.anthropic.com/en/docs/claude-code/setup";
inline constexpr const char* kAISessionTitle = "Korvane AI Session";
// A call this soon after a terminal was opened opens no other one, so a script that
// calls the entry in a loop cannot fill the desktop with terminals.
inline constexpr double kAISessionRelaunchSeconds = 5.0;

// What a start needs of the process; the program fills these with the real steps and
// tests replace them.
struct AISessionSteps {
    // Full path of a program on PATH, or empty.
    std::function<std::string(const std::string& name)> findProgram;
    // Starts the MCP service in the client role (later calls change nothing).
    std::function<void()> startMcp;
    // Refreshes the agent kit in the folder (with the agent-log hooks when asked).
    std::function<void(const FilePath& folder, bool withAgentLogs)> copyAgentFiles;
    // Starts a program in a folder; true when it started.
    std::function<bool(const std::vector<std::string>& args, const std::string& folder)> launch;
    // Seconds of application time.
    std::function<double()> now;
};

// The session's state across calls (the time of the last terminal opened).
struct AISessionState {
    bool launched = false;
    double lastLaunch = 0.0;
};

// The terminal's argument vector: the desktop's terminal program with the session's
// title, running the agent and then the user's shell, so the window stays open after
// the agent ends. `agentPath` is handed over as an argument, never as command text.
std::vector<std::string> AISessionTerminalCommand(const std::string& terminal, const std::string& agentPath);

std::string StartAISession(const AISessionSteps& steps, AISessionState& state, const FilePath& tessaryFolder);

class Context;
// The program's start: PATH look-ups, the context's MCP service and agent kit, a real
// terminal; the state is the process's.
std::string StartAISessionFor(Context& context, const FilePath& tessaryFolder);

// The built-in launchers of the korva tool, written when the kit has none.
inline constexpr const char* kShellLauncher =
    "#!/usr/bin/env bash\n"
    "# korva - the shell entry point for Git Bash, WSL, macOS and Linux.\n"
    "# From Windows cmd or PowerShell run korva.bat instead.\n"
    "DIR=\"$(cd \"$(dirname \"${BASH_SOURCE[0]}\")\" && pwd)\"\n"
    "SCRIPT=\"$DIR/korva_cli.py\"\n"
    "case \"$(uname -s)\" in\n"
    "  MINGW*|MSYS*|CYGWIN*)\n"
    "    if command -v cygpath >/dev/null 2>&1; then SCRIPT=\"$(cygpath -w \"$SCRIPT\")\"; fi\n"
    "    if command -v py >/dev/null 2>&1; then exec py -3 \"$SCRIPT\" \"$@\"; fi\n"
    "    exec python \"$SCRIPT\" \"$@\"\n"
    "    ;;\n"
    "  *)\n"
    "    exec python3 \"$SCRIPT\" \"$@\"\n"
    "    ;;\n"
    "esac\n";
inline constexpr const char* kBatchLauncher =
    "@echo off\r\n"
    "where py >nul 2>nul && (py -3 \"%~dp0korva_cli.py\" %* & exit /b) || python \"%~dp0korva_cli.py\" %*\r\n";

// The hook settings of the two outside agents, byte for byte.
inline constexpr const char* kClaudeHookSettings =
    "{\n"
    "  \"hooks\": {\n"
    "    \"Stop\": [\n"
    "      { \"hooks\": [ { \"type\": \"command\", \"command\": \"py -3 agent_log_sync.py || python agent_log_sync.py\", "
    "\"timeout\": 30 } ] }\n"
    "    ]\n"
    "  }\n"
    "}\n";
#define YQ_CURSOR_HOOK \
    "[ { \"command\": \"py -3 cursor_agent_log_sync.py || python cursor_agent_log_sync.py\", \"type\": \"command\", " \
    "\"timeout\": 30 } ]"
inline constexpr const char* kCursorHookSettings =
    "{\n"
    "  \"version\": 1,\n"
    "  \"hooks\": {\n"
    "    \"beforeSubmitPrompt\": " YQ_CURSOR_HOOK ",\n"
    "    \"afterAgentResponse\": " YQ_CURSOR_HOOK ",\n"
    "    \"afterShellExecution\": " YQ_CURSOR_HOOK ",\n"
    "    \"afterFileEdit\": " YQ_CURSOR_HOOK ",\n"
    "    \"stop\": " YQ_CURSOR_HOOK "\n"
    "  }\n"
    "}\n";
#undef YQ_CURSOR_HOOK

// The agent kit: the files under `kitFolder` (the app-data folder's "Sdk/Tessary") are
// copied into `tessaryFolder`, replacing older copies; its "hooks" folder only with
// `withAgentLogs` (so are the hook scripts at its top). The editor workspace comes from
// the kit's sibling "Script" folder, only when the tessary folder has none; launchers
// the kit does not give are written from the built-in texts; the hook settings are
// written with `withAgentLogs` and removed without. Then ".mcp.json" is written, naming the bridge script and port so
// that the agent starts its own bridge to this program (not for port 0: no port is
// known). Links are neither followed in the kit nor written through in the tessary
// folder (a file there is replaced, not its link's target). Returns the number of
// files written; failures are logged.
std::size_t CopyAgentKit(const FilePath& kitFolder, const FilePath& tessaryFolder, bool withAgentLogs,
                         const FilePath& bridgeScript, std::uint16_t port);

} // namespace yq::studio
