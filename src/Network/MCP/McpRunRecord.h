#pragma once
// One Lua run of the MCP service across client, server and Lua state: the code to
// run, the JSON-RPC id of the tool call that asked for it, the id of the client that
// asked (on the server), what the run produced (returned values as text, errors and
// prints of the run's error session) and where the request stands between the two
// processes.

#include <cstdint>
#include <string>
#include <vector>

namespace yq {

struct McpRunRecord {
    std::string code;
    std::uint64_t requestId = 0;
    std::uint64_t clientId = 0;
    std::vector<std::string> results;
    std::vector<std::string> errors;
    std::vector<std::string> prints;
    bool sent = false;
    bool waiting = false;
};

using LuaRunRequest = McpRunRecord;

} // namespace yq
