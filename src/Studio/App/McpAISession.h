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

// The agent kit: the files under `kitFolder` (the app-data folder's "Sdk/Tessary") are
// copied into `tessaryFolder`, replacing older copies; its "hooks" folder only with
// `withAgentLogs`. Then ".mcp.json" is written, naming the bridge script and port so
// that the agent starts its own bridge to this program (not for port 0: no port is
// known). Links are neither followed in the kit nor written through in the tessary
// folder (a file there is replaced, not its link's target). Returns the number of
// files written; failures are logged.
std::size_t CopyAgentKit(const FilePath& kitFolder, const FilePath& tessaryFolder, bool withAgentLogs,
                         const FilePath& bridgeScript, std::uint16_t port);

} // namespace yq::studio
