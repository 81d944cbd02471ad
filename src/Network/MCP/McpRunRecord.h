#pragma once
// The MCP service's record of one run request: the code to run and what the run
// produced (returned values as text, errors and prints of the run's error session).

#include <string>
#include <vector>

namespace yq {

struct McpRunRecord {
    std::string code;
    std::vector<std::string> results;
    std::vector<std::string> errors;
    std::vector<std::string> prints;
};

} // namespace yq
