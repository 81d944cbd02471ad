// The program with its MCP service in the client role: the option opens the socket
// on a free port, the bridge is launched with that port, tool calls reach the
// client's Lua state through the frame, and the end of the program closes the
// bridge's connection. A standalone server in the server role answers ping and says
// it has no renderer for a picture of its own view.

#include "TestSupport.h"

#include "Network/MCP/McpPeer.h"
#include "Studio/App/BuildSwitches.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

namespace yq::test {
namespace {

TEST(McpProgramTest, ClientRoleAnswersThroughTheRunningProgram) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without client support";
    TempDir home;
    ProgramProcess program(home.Path(), {"--windowless", "--force-stdout-logsink", "--mcp-with-yq-client",
                                         "--mcp-port=0", "--auto-exit-after=900"});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForOutput("McpSocketServer: listening on 127.0.0.1:")) << program.Output();
    std::smatch m;
    const std::string out = program.Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("McpSocketServer: listening on 127\\.0\\.0\\.1:([0-9]+)")));
    const std::string port = m[1];
    // The bridge is started with the chosen port and the client role's address; with
    // no agent on its standard input it leaves the connection free.
    ASSERT_TRUE(program.WaitForOutput("mcp_bridge.py --port " + port + " --bind 127.0.0.1")) << program.Output();
    McpPeer peer;
    ASSERT_TRUE(peer.Connect(static_cast<std::uint16_t>(std::stoi(port))));
    ASSERT_TRUE(program.WaitForOutput("MCP: client 1 connected", 180.0)) << program.Output();
    // The opening exchange, as the bridge makes it: a connection without one loses its
    // place once idle.
    ASSERT_TRUE(peer.Send("{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\"}\n"));
    ASSERT_TRUE(peer.ReadLine(120.0).has_value());

    ASSERT_TRUE(peer.Send(McpToolCall(1, "get_app_status", "{}")));
    EXPECT_EQ(McpAnswerText(peer.ReadLine(120.0)).rfind("Client, ", 0), 0u);
    // Run on the client's own Lua state by the frame thread, once it is open.
    std::string text;
    for (int attempt = 0; attempt < 600; ++attempt) { // a loaded machine may take a minute
        ASSERT_TRUE(peer.Send(McpToolCall(2, "run_lua_on_client", "{\"code\":\"return 'sum ' .. (20 + 22)\"}")));
        text = McpAnswerText(peer.ReadLine(120.0));
        if (text.find("no lua state") == std::string::npos)
            break;
        ::usleep(200000);
    }
    EXPECT_EQ(text, "{\"result\":[\"sum 42\"],\"print\":[],\"error\":[]}");
    // Headless: the back end cannot read a picture back, which is the failure text.
    ASSERT_TRUE(peer.Send(McpToolCall(3, "capture_screenshot", "{\"camera_pos_x\":0,\"camera_rot_x\":90}")));
    EXPECT_EQ(McpAnswerText(peer.ReadLine(120.0)), "Error: screenshot capture failed");
    // The pose held the view while the capture was wanted, and the view was given back.
    EXPECT_TRUE(program.WaitForOutput(
        "Screenshot camera: the view is taken from (0, 0, 0) m, yaw 0, pitch 90, roll 0 degrees", 180.0));
    EXPECT_TRUE(program.WaitForOutput("Screenshot camera: the view is given back", 180.0)) << program.Output();
    // A target the client's scene does not hold is refused with the framing reason
    // before any picture is taken.
    ASSERT_TRUE(peer.Send(McpToolCall(4, "capture_screenshot", "{\"target_object_id\":\"0123456789abcdef0123456789abcdef\"}")));
    const std::string framing = McpAnswerText(peer.ReadLine(120.0));
    EXPECT_TRUE(framing == "Error: no object with id 0123456789abcdef0123456789abcdef on this client - is it replicated?" ||
                framing == "Error: no scene to resolve target_object_id 0123456789abcdef0123456789abcdef against")
        << framing;

    program.Signal(SIGTERM);
    const ProgramRun run = program.Wait(60.0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(peer.WaitClosed(5.0));
}

TEST(McpProgramTest, StandaloneServerAnswersPingAndHasNoRendererForItsOwnView) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    TempDir home;
    const int base = FreePortPair();
    ProgramProcess program(home.Path(), {"--standalone-server", "--force-stdout-logsink", "--mcp-with-yq-server",
                                         "--mcp-port=0", "--server-port=" + std::to_string(base),
                                         "--auto-exit-after=900"});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForOutput("McpSocketServer: listening on 127.0.0.1:", 180.0)) << program.Output();
    std::smatch m;
    const std::string out = program.Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("McpSocketServer: listening on 127\\.0\\.0\\.1:([0-9]+)")));
    ASSERT_TRUE(program.WaitForOutput("Fully started, loaded and running", 180.0)) << program.Output();
    McpPeer peer;
    ASSERT_TRUE(peer.Connect(static_cast<std::uint16_t>(std::stoi(m[1].str()))));
    ASSERT_TRUE(program.WaitForOutput("MCP: client 1 connected", 180.0)) << program.Output();
    // The opening exchange, as the bridge makes it: a connection without one loses its
    // place once idle.
    ASSERT_TRUE(peer.Send("{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\"}\n"));
    ASSERT_TRUE(peer.ReadLine(120.0).has_value());

    ASSERT_TRUE(peer.Send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"));
    EXPECT_EQ(peer.ReadLine(120.0).value_or("<no answer>"), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}");
    ASSERT_TRUE(peer.Send(McpToolCall(2, "capture_screenshot", "{\"camera_pos_x\":0,\"camera_rot_x\":-90}")));
    EXPECT_EQ(McpAnswerText(peer.ReadLine(120.0)),
              "Error: this server has no renderer; pass client_id to capture a connected client's view");

    program.Signal(SIGTERM);
    const ProgramRun run = program.Wait(60.0);
    EXPECT_EQ(run.exitCode, 0);
}

// The default program has its server half in the local server it starts: the option
// is handed on to that server, whose MCP service answers the server tools.
TEST(McpProgramTest, ServerRoleOnTheDefaultProgramIsServedByItsLocalServer) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves starts no local server";
    TempDir home;
    ProgramProcess program(home.Path(), {"--windowless", "--force-stdout-logsink", "--mcp-with-yq-server",
                                         "--mcp-port=0", "--auto-exit-after=900"});
    ASSERT_TRUE(program.Started());
    // The whole line, its pid with it (the output is written in blocks).
    ASSERT_TRUE(program.WaitForOutputAfter("Standalone server started (pid ", "):", 180.0)) << program.Output();
    StartedServer server(program.Output());
    EXPECT_EQ(program.Output().find("McpSocketServer: listening"), std::string::npos) << "no service in the client";
    // The server's own log names its port.
    std::uint16_t port = 0;
    const std::regex listening("McpSocketServer: listening on 127\\.0\\.0\\.1:([0-9]+)");
    for (int i = 0; i < 1800 && port == 0; ++i) { // polls the server's log, up to three minutes
        for (const LogRecord& r : AllRecordsIn(ServerLogFolder(home.Path()))) {
            std::smatch m;
            if (std::regex_search(r.message, m, listening))
                port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
        }
        if (port == 0)
            ::usleep(100000);
    }
    ASSERT_NE(port, 0) << ProblemRecords(AllRecordsIn(ServerLogFolder(home.Path())));
    McpPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(peer.Send("{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\"}\n"));
    ASSERT_TRUE(peer.ReadLine(120.0).has_value());
    std::string text;
    for (int attempt = 0; attempt < 600; ++attempt) { // a loaded machine may take a minute
        ASSERT_TRUE(peer.Send(McpToolCall(1, "run_lua_on_server", "{\"code\":\"return 'sum ' .. (20 + 22)\"}")));
        text = McpAnswerText(peer.ReadLine(120.0));
        if (text.find("no lua state") == std::string::npos)
            break;
        ::usleep(200000);
    }
    EXPECT_EQ(text, "{\"result\":[\"sum 42\"],\"print\":[],\"error\":[]}");
    ASSERT_TRUE(peer.Send(McpToolCall(2, "get_lua_errors", "{}")));
    EXPECT_NE(McpAnswerText(peer.ReadLine(120.0)).find("\"server_errors\""), std::string::npos);

    program.Signal(SIGTERM);
    const ProgramRun run = program.Wait(60.0);
    EXPECT_EQ(run.exitCode, 0) << program.Output();
    EXPECT_TRUE(server.WaitForEnd(180.0));
}

} // namespace
} // namespace yq::test
