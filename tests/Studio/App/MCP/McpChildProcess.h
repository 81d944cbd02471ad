#pragma once
// Where the official MCP client's script (run by node as a child process) and the
// bridge are.

#include "support/ChildProcess.h"

#include <filesystem>

namespace yq::test {

inline const std::filesystem::path kSdkDir = std::filesystem::path(YQ_TEST_SOURCE_DIR) / "sdk";
inline const std::filesystem::path kBridgeScript = std::filesystem::path(YQ_TEST_DATA_DIR) / "CLI" / "mcp_bridge.py";

inline bool SdkInstalled() {
    return std::filesystem::exists(kSdkDir / "node_modules" / "@modelcontextprotocol" / "sdk");
}

} // namespace yq::test
