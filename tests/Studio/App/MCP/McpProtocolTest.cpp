// The MCP service's protocol layer: line reassembly, parsing, response ids, the
// built-in answers, the tool table, notifications and the line-length limit.

#include "McpFixture.h"

#include "Core/File/LogCapture.h"

#include <gtest/gtest.h>

namespace yq::test {
namespace {

TEST(McpProtocolTest, ResponseIdFollowsTheTextFormOfTheRequestId) {
    McpFixture f(true);
    struct Case {
        const char* idMember; // inserted before "method"
        const char* expected; // the response's id as JSON text
    };
    const Case cases[] = {
        {"", "0"},
        {"\"id\":7,", "7"},
        {"\"id\":\"abc\",", "\"abc\""},
        {"\"id\":\"12\",", "12"},
        {"\"id\":-3,", "-3"},
        {"\"id\":1.5,", "\"1.5\""},
        {"\"id\":\"\",", "0"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(f.peer.Send(std::string("{\"jsonrpc\":\"2.0\",") + c.idMember + "\"method\":\"initialize\"}\n"));
        f.Answer();
        const std::string prefix = std::string("{\"jsonrpc\":\"2.0\",\"id\":") + c.expected + ",\"result\":";
        EXPECT_EQ(f.lastLine.rfind(prefix, 0), 0u) << c.idMember << " -> " << f.lastLine;
    }
}

TEST(McpProtocolTest, InitializeAnswersTheRequestedProtocolVersionOrOneDotZero) {
    McpFixture f(false);
    ASSERT_TRUE(f.peer.Send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n"));
    f.Answer();
    EXPECT_EQ(f.lastLine, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"1.0\",\"capabilities\":{"
                          "\"tools\":{}},\"serverInfo\":{\"name\":\"korvane\",\"version\":\"76.0.1614\"}}}");
    ASSERT_TRUE(f.peer.Send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
                            "\"2025-06-18\",\"capabilities\":{}}}\n"));
    rapidjson::Document d = f.Answer();
    EXPECT_STREQ(d["result"]["protocolVersion"].GetString(), "2025-06-18");
}

TEST(McpProtocolTest, ToolsListFollowsTheToolTable) {
    McpFixture f(true);
    ASSERT_TRUE(f.peer.Send("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\n"));
    rapidjson::Document d = f.Answer();
    // The quotation marks of the first description travel escaped.
    EXPECT_NE(f.lastLine.find("e.g.: \\\"Server, Loading\\\", \\\"Client, Connecting\\\""), std::string::npos);
    const auto& tools = d["result"]["tools"];
    ASSERT_TRUE(tools.IsArray());
    struct Row {
        const char* name;
        std::vector<std::string> properties;
        std::vector<std::string> required; // empty: no "required" member
    };
    const std::vector<Row> rows = {
        {"get_app_status", {}, {}},
        {"run_lua_on_server", {"code"}, {"code"}},
        {"run_lua_on_client", {"code", "client_id"}, {"code"}},
        {"capture_screenshot",
         {"max_width", "max_height", "jpg_quality", "camera_pos_x", "camera_pos_y", "camera_pos_z", "camera_rot_x",
          "camera_rot_y", "camera_rot_z", "client_id", "target_object_id", "target_distance", "target_hint_x",
          "target_hint_y", "target_hint_z", "target_radius"},
         {}},
        {"get_lua_errors", {}, {}},
    };
    ASSERT_EQ(tools.Size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& t = tools[static_cast<rapidjson::SizeType>(i)];
        std::vector<std::string> members;
        for (auto m = t.MemberBegin(); m != t.MemberEnd(); ++m)
            members.emplace_back(m->name.GetString());
        EXPECT_EQ(members, (std::vector<std::string>{"name", "description", "inputSchema"}));
        EXPECT_STREQ(t["name"].GetString(), rows[i].name);
        const auto& schema = t["inputSchema"];
        EXPECT_STREQ(schema["type"].GetString(), "object");
        std::vector<std::string> props;
        for (auto m = schema["properties"].MemberBegin(); m != schema["properties"].MemberEnd(); ++m) {
            props.emplace_back(m->name.GetString());
            ASSERT_TRUE(m->value.IsObject());
            EXPECT_STREQ(m->value.MemberBegin()->name.GetString(), "type");
            EXPECT_TRUE(m->value.HasMember("description"));
        }
        EXPECT_EQ(props, rows[i].properties) << rows[i].name;
        if (rows[i].required.empty()) {
            EXPECT_FALSE(schema.HasMember("required")) << rows[i].name;
        } else {
            ASSERT_TRUE(schema.HasMember("required"));
            ASSERT_EQ(schema["required"].Size(), rows[i].required.size());
            EXPECT_EQ(std::string(schema["required"][0].GetString()), rows[i].required[0]);
        }
    }
    EXPECT_STREQ(tools[3]["inputSchema"]["properties"]["target_object_id"]["type"].GetString(), "string");
    EXPECT_STREQ(tools[2]["inputSchema"]["properties"]["client_id"]["type"].GetString(), "integer");
}

TEST(McpProtocolTest, AppStatusNamesTheRoleAndIsAnsweredOnTheSocketThread) {
    for (const bool server : {true, false}) {
        McpFixture f(server, "Fully started, loaded and running");
        ASSERT_TRUE(f.peer.Send(McpFixture::Call(4, "get_app_status")));
        EXPECT_EQ(f.AnswerText(), std::string(server ? "Server, " : "Client, ") + "Fully started, loaded and running");
        EXPECT_EQ(f.mcp->GetQueuedCount(), 0u);
    }
}

TEST(McpProtocolTest, NotificationsAreNeverAnsweredAndOtherMethodsAreUnknown) {
    LogCapture log;
    McpFixture f(true);
    ASSERT_TRUE(f.peer.Send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"));
    f.Queue("{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\"}\n");
    f.Queue("{\"jsonrpc\":\"2.0\",\"id\":10}\n");
    EXPECT_TRUE(log.Contains("info|MCP notification: notifications/initialized"));
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "Error: unknown method: ping");
    EXPECT_EQ(f.lastLine.rfind("{\"jsonrpc\":\"2.0\",\"id\":9,", 0), 0u);
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "Error: unknown method: ");
    // Nothing else was sent: the notification got no answer.
    EXPECT_TRUE(f.NoAnswerWithin(0.1));
}

TEST(McpProtocolTest, LinesAreReassembledAcrossChunksAndBadLinesAreSkipped) {
    LogCapture log;
    McpFixture f(true, "S");
    const std::string a = McpFixture::Call(1, "get_app_status");
    const std::string b = McpFixture::Call(2, "get_app_status");
    // Two requests in one chunk, in order.
    ASSERT_TRUE(f.peer.Send(a + b));
    f.Answer();
    EXPECT_NE(f.lastLine.find("\"id\":1,"), std::string::npos);
    f.Answer();
    EXPECT_NE(f.lastLine.find("\"id\":2,"), std::string::npos);
    // One request split over three chunks, answered when its line feed arrives.
    ASSERT_TRUE(f.peer.Send(a.substr(0, 10)));
    ASSERT_TRUE(f.peer.Send(a.substr(10, 20)));
    EXPECT_TRUE(f.NoAnswerWithin(0.1));
    ASSERT_TRUE(f.peer.Send(a.substr(30)));
    EXPECT_EQ(f.AnswerText(), "Server, S");
    // A carriage return before the line feed is white space to the parser; a line of
    // only a carriage return, or of no JSON, is logged and gets no answer; empty lines
    // are skipped; the next line is handled.
    std::string crlf = b;
    crlf.insert(crlf.size() - 1, "\r");
    ASSERT_TRUE(f.peer.Send("\r\n\n{not json\n" + crlf));
    f.Answer();
    EXPECT_NE(f.lastLine.find("\"id\":2,"), std::string::npos);
    EXPECT_TRUE(log.Contains("error|Failed to load MCP json message: {not json"));
    EXPECT_TRUE(log.Contains("error|Failed to load MCP json message: \r"));
    EXPECT_TRUE(log.Contains("error|MCP message parse error"));
    EXPECT_TRUE(f.NoAnswerWithin(0.1));
}

TEST(McpProtocolTest, APartialLineIsDroppedWhenTheBridgeDisconnects) {
    McpFixture f(true, "S");
    ASSERT_TRUE(f.peer.Send("{\"jsonrpc\":\"2.0\",\"id\":1,"));
    ASSERT_TRUE(WaitFor([&] { return f.mcp->GetBufferedBytes() > 0; }));
    f.peer.Close();
    ASSERT_TRUE(WaitFor([&] { return f.mcp->GetBufferedBytes() == 0; }));
    ASSERT_TRUE(f.peer.Connect(f.mcp->GetPort()));
    ASSERT_TRUE(f.peer.Send(McpFixture::Call(5, "get_app_status")));
    EXPECT_EQ(f.AnswerText(), "Server, S");
}

TEST(McpProtocolTest, ALineWithoutEndIsDroppedAtTheLimit) {
    LogCapture log;
    studio::McpEnvironment env;
    env.port = 0;
    env.launchBridge = false;
    studio::MCP mcp(true, env); // not started: the chunks are handed in directly
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 8; ++i)
        mcp.OnSocketData(1, chunk.data(), static_cast<std::int32_t>(chunk.size()));
    EXPECT_EQ(mcp.GetBufferedBytes(), studio::MCP::kMaxLineBytes);
    mcp.OnSocketData(1, "y", 1);
    EXPECT_EQ(mcp.GetBufferedBytes(), 0u);
    EXPECT_TRUE(log.Contains("warning|MCP: dropped 8388609 bytes without a line feed"));
    // A whole over-long line in one chunk is dropped too, and what follows it counts.
    std::string big(studio::MCP::kMaxLineBytes + 1, 'z');
    big += "\n{\"id\":1,\"method\":\"ping\"}\n";
    mcp.OnSocketData(1, big.data(), static_cast<std::int32_t>(big.size()));
    EXPECT_EQ(mcp.GetQueuedCount(), 1u);
    EXPECT_TRUE(log.Contains("warning|MCP: dropped a line of 8388609 bytes"));
}

TEST(McpProtocolTest, AFloodOfRequestsIsRefusedBeyondTheQueueLimit) {
    McpFixture f(true);
    std::string flood;
    for (std::size_t i = 0; i < studio::MCP::kMaxQueuedRequests + 2; ++i)
        flood += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"method\":\"ping\"}\n";
    ASSERT_TRUE(f.peer.Send(flood));
    // The two over the limit are answered at once, the others wait for the frame.
    EXPECT_EQ(f.AnswerText(), "Error: too many requests waiting, try again later");
    EXPECT_NE(f.lastLine.find("\"id\":256,"), std::string::npos);
    EXPECT_EQ(f.AnswerText(), "Error: too many requests waiting, try again later");
    EXPECT_EQ(f.mcp->GetQueuedCount(), studio::MCP::kMaxQueuedRequests);
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "Error: unknown method: ping");
    EXPECT_NE(f.lastLine.find("\"id\":0,"), std::string::npos);
}

TEST(McpProtocolTest, NestingBeyondTheReaderLimitIsRefused) {
    LogCapture log;
    studio::McpEnvironment env;
    env.launchBridge = false;
    studio::MCP mcp(true, env);
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    deep += '\n';
    mcp.OnSocketData(1, deep.data(), static_cast<std::int32_t>(deep.size()));
    EXPECT_EQ(mcp.GetQueuedCount(), 0u);
    EXPECT_TRUE(log.Contains("error|MCP message parse error"));
}

TEST(McpProtocolTest, Base64FollowsTheStandardAlphabetAndPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"},
    };
    for (const auto& [in, out] : cases) {
        std::vector<std::uint8_t> bytes(in.begin(), in.end());
        if (in == std::string("\xff\xfe\x00"))
            bytes = {0xff, 0xfe, 0x00};
        EXPECT_EQ(studio::Base64Encode(bytes), out) << in;
    }
}

} // namespace
} // namespace yq::test
