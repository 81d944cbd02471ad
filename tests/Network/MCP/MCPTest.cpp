// The MCP service's socket server: loopback only, an ephemeral port, stopped with
// the object.

#include "Network/MCP/MCP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace yq::network {
namespace {

bool CanConnect(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

TEST(MCPTest, ListensOnLoopbackUntilStopped) {
    MCP mcp(false);
    EXPECT_FALSE(mcp.IsWithServer());
    EXPECT_FALSE(mcp.IsListening());
    ASSERT_TRUE(mcp.Start());
    ASSERT_TRUE(mcp.IsListening());
    const std::uint16_t port = mcp.GetPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(CanConnect(port));
    // A second start keeps the running server.
    EXPECT_TRUE(mcp.Start());
    EXPECT_EQ(mcp.GetPort(), port);
    mcp.Stop();
    EXPECT_FALSE(mcp.IsListening());
    EXPECT_EQ(mcp.GetPort(), 0);
    // The number saved before Stop is needed here, since GetPort already answers 0 by now.
    EXPECT_FALSE(CanConnect(port));
}

TEST(MCPTest, DestructionClosesTheSocket) {
    // Declared outside the block so that the number outlives the object. Stop is never called
    // here, so the refused connection after the closing brace shows what the destructor does.
    std::uint16_t port = 0;
    {
        MCP mcp(true);
        EXPECT_TRUE(mcp.IsWithServer());
        ASSERT_TRUE(mcp.Start());
        port = mcp.GetPort();
    }
    EXPECT_FALSE(CanConnect(port));
}

} // namespace
} // namespace yq::network
