// The AI session's screenshot on the GL back end under Xvfb: the program in the
// client role answers "capture_screenshot" with a JPEG of its window for a camera
// pose, and refuses a target its scene does not hold before any picture is taken.

#include "Network/MCP/McpPeer.h"
#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <thread>

namespace yq::test {
namespace {

std::string ToolCall(int id, const std::string& args) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
           ",\"method\":\"tools/call\",\"params\":{\"name\":\"capture_screenshot\",\"arguments\":" + args + "}}\n";
}

TEST(McpScreenshotGLTest, APoseGivesAJpegOfTheWindow) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without client support";
    TempDir home;
    ProgramProcess program(home.Path(), {"--window-size=320x240", "--force-stdout-logsink", "--mcp-with-yq-client",
                                         "--mcp-port=0", "--auto-exit-after=900"});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForOutput("McpSocketServer: listening on 127.0.0.1:", 180.0)) << program.Output();
    std::smatch m;
    const std::string out = program.Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("McpSocketServer: listening on 127\\.0\\.0\\.1:([0-9]+)")));
    ASSERT_TRUE(program.WaitForOutput("mcp_bridge.py --port", 180.0)) << program.Output();
    McpPeer peer;
    ASSERT_TRUE(peer.Connect(static_cast<std::uint16_t>(std::stoi(m[1].str()))));
    ASSERT_TRUE(program.WaitForOutput("MCP: client 1 connected", 180.0)) << program.Output();
    ASSERT_TRUE(peer.Initialize()) << program.Output();

    // The first frames may come before the window is drawable: ask until a picture
    // comes back.
    std::string mime, data, text;
    for (int attempt = 0; attempt < 400 && data.empty(); ++attempt) {
        ASSERT_TRUE(peer.Send(ToolCall(attempt + 1, "{\"camera_pos_x\":0,\"camera_pos_y\":50,\"camera_pos_z\":0,"
                                                    "\"camera_rot_x\":-90,\"camera_rot_y\":0,\"camera_rot_z\":0,"
                                                    "\"max_width\":64,\"jpg_quality\":80}")));
        const std::optional<std::string> line = peer.ReadLine(120.0);
        ASSERT_TRUE(line.has_value()) << program.Output();
        rapidjson::Document d;
        d.Parse(line->c_str());
        ASSERT_TRUE(d.IsObject() && d.HasMember("result")) << *line;
        const auto& c = d["result"]["content"][0];
        if (std::string(c["type"].GetString()) == "image") {
            mime = c["mimeType"].GetString();
            data = c["data"].GetString();
        } else {
            text = c["text"].GetString();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    ASSERT_FALSE(data.empty()) << "last answer: " << text;
    EXPECT_EQ(mime, "image/jpeg");
    EXPECT_EQ(data.rfind("/9j/", 0), 0u) << data.substr(0, 16); // the JPEG start marker, base64

    ASSERT_TRUE(peer.Send(ToolCall(100, "{\"target_object_id\":\"0123456789abcdef0123456789abcdef\"}")));
    const std::optional<std::string> refused = peer.ReadLine(120.0);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("Error: no "), std::string::npos) << *refused;
    EXPECT_NE(refused->find("0123456789abcdef0123456789abcdef"), std::string::npos) << *refused;

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60.0).exitCode, 0);
}

} // namespace
} // namespace yq::test
