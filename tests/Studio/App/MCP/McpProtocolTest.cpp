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
        // Each idMember brings its own trailing comma, so the empty one still leaves valid JSON.
        ASSERT_TRUE(f.peer.Send(std::string("{\"jsonrpc\":\"2.0\",") + c.idMember + "\"method\":\"initialize\"}\n"));
        f.Answer();
        const std::string prefix = std::string("{\"jsonrpc\":\"2.0\",\"id\":") + c.expected + ",\"result\":";
        // With start position 0, rfind can match only at the beginning of the line, which makes
        // this a prefix test. The result itself is left to the next test.
        EXPECT_EQ(f.lastLine.rfind(prefix, 0), 0u) << c.idMember << " -> " << f.lastLine;
    }
}

TEST(McpProtocolTest, InitializeAnswersTheRequestedProtocolVersionOrOneDotZero) {
    McpFixture f(false);
    ASSERT_TRUE(f.peer.Send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n"));
    f.Answer();
    // Comparing the whole line also fixes the order of the members and the absence of white space
    // between them. The server name and version are checked in McpSdkTest.cpp too, so both places
    // have to change together.
    EXPECT_EQ(f.lastLine, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"1.0\",\"capabilities\":{"
                          "\"tools\":{}},\"serverInfo\":{\"name\":\"korvane\",\"version\":\"76.0.1614\"}}}");
    ASSERT_TRUE(f.peer.Send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
                            "\"2025-06-18\",\"capabilities\":{}}}\n"));
    rapidjson::Document d = f.Answer();
    EXPECT_STREQ(d["result"]["protocolVersion"].GetString(), "2025-06-18");
}

// Compares the answer with a table written out here. Names are collected in the order in which
// they stand in the JSON, so the vector comparisons catch a tool argument that is missing, added
// or moved.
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
    // Stops the test on a differing count, because the loop below uses the same index for both
    // lists.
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
            // The type has to be the first member of an argument's schema, while the description
            // may stand anywhere after it.
            EXPECT_STREQ(m->value.MemberBegin()->name.GetString(), "type");
            EXPECT_TRUE(m->value.HasMember("description"));
        }
        EXPECT_EQ(props, rows[i].properties) << rows[i].name;
        // A tool without mandatory arguments leaves the member out altogether; an empty array
        // would fail here.
        if (rows[i].required.empty()) {
            EXPECT_FALSE(schema.HasMember("required")) << rows[i].name;
        } else {
            ASSERT_TRUE(schema.HasMember("required"));
            ASSERT_EQ(schema["required"].Size(), rows[i].required.size());
            // No row names more than one required argument, so index 0 covers the list. A row with
            // two would need a loop here.
            EXPECT_EQ(std::string(schema["required"][0].GetString()), rows[i].required[0]);
        }
    }
    // Tools are addressed by their position in rows: 3 is capture_screenshot and 2 is
    // run_lua_on_client. Object ids travel as text, client ids as integers.
    EXPECT_STREQ(tools[3]["inputSchema"]["properties"]["target_object_id"]["type"].GetString(), "string");
    EXPECT_STREQ(tools[2]["inputSchema"]["properties"]["client_id"]["type"].GetString(), "integer");
}

// No Frame() is called here, so the answer has to come without the frame's help, and the queue
// must still be empty afterwards.
TEST(McpProtocolTest, AppStatusNamesTheRoleAndIsAnsweredOnTheSocketThread) {
    for (const bool server : {true, false}) {
        McpFixture f(server, "Fully started, loaded and running");
        ASSERT_TRUE(f.peer.Send(McpFixture::Call(4, "get_app_status")));
        EXPECT_EQ(f.AnswerText(), std::string(server ? "Server, " : "Client, ") + "Fully started, loaded and running");
        EXPECT_EQ(f.mcp->GetQueuedCount(), 0u);
    }
}

// The notification goes out first and has no id. If it were answered, that line would be the first
// one read in the loop and would not match the ping row, so the loop checks the silence as well as
// the final wait does.
TEST(McpProtocolTest, NotificationsAreNeverAnsweredPingAndUnknownMethodsGetJsonRpcAnswers) {
    // Declared before the fixture and therefore destroyed after it.
    LogCapture log;
    McpFixture f(true);
    ASSERT_TRUE(f.peer.Send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"));
    // Each row: the request line and the whole answer line; all answered at once,
    // none queued for the frame.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\"}", "{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":\"p-1\",\"method\":\"ping\"}",
         "{\"jsonrpc\":\"2.0\",\"id\":\"p-1\",\"result\":{}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"resources/list\"}",
         "{\"jsonrpc\":\"2.0\",\"id\":10,\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":11}",
         "{\"jsonrpc\":\"2.0\",\"id\":11,\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}"},
    };
    for (const auto& [request, answer] : cases) {
        SCOPED_TRACE(request);
        ASSERT_TRUE(f.peer.Send(request + "\n"));
        f.Answer();
        EXPECT_EQ(f.lastLine, answer);
        EXPECT_EQ(f.mcp->GetQueuedCount(), 0u);
    }
    EXPECT_TRUE(log.Contains("info|MCP notification: notifications/initialized"));
    // Nothing else was sent: the notification got no answer.
    EXPECT_TRUE(f.NoAnswerWithin(0.1));
}

// One connection carries all the steps, so each has to read exactly the answers it caused; a
// surplus answer would show up in the next step.
TEST(McpProtocolTest, LinesAreReassembledAcrossChunksAndBadLinesAreSkipped) {
    LogCapture log;
    McpFixture f(true, "S");
    const std::string a = McpFixture::Call(1, "get_app_status");
    const std::string b = McpFixture::Call(2, "get_app_status");
    // Two requests in one chunk, in order.
    ASSERT_TRUE(f.peer.Send(a + b));
    f.Answer();
    // The comma is part of the pattern, so that id 1 cannot be mistaken for 10 or 12.
    EXPECT_NE(f.lastLine.find("\"id\":1,"), std::string::npos);
    f.Answer();
    EXPECT_NE(f.lastLine.find("\"id\":2,"), std::string::npos);
    // One request split over three chunks, answered when its line feed arrives.
    ASSERT_TRUE(f.peer.Send(a.substr(0, 10)));
    // The three pieces are the bytes 0 to 9, 10 to 29 and 30 to the end. Only the last one holds
    // the line feed, so the silence after the second shows that an unfinished line is kept and not
    // parsed early.
    ASSERT_TRUE(f.peer.Send(a.substr(10, 20)));
    EXPECT_TRUE(f.NoAnswerWithin(0.1));
    ASSERT_TRUE(f.peer.Send(a.substr(30)));
    EXPECT_EQ(f.AnswerText(), "Server, S");
    // A carriage return before the line feed is white space to the parser; a line of
    // only a carriage return, or of no JSON, is logged and gets no answer; empty lines
    // are skipped; the next line is handled.
    std::string crlf = b;
    // The request ends in a line feed, so inserting at size - 1 puts the carriage return directly
    // before it.
    crlf.insert(crlf.size() - 1, "\r");
    // Cut at its line feeds, this chunk holds four lines: a lone carriage return, an empty line,
    // the broken JSON and the valid request. Only the last one may produce an answer.
    ASSERT_TRUE(f.peer.Send("\r\n\n{not json\n" + crlf));
    f.Answer();
    EXPECT_NE(f.lastLine.find("\"id\":2,"), std::string::npos);
    EXPECT_TRUE(log.Contains("error|Failed to load MCP json message: {not json"));
    EXPECT_TRUE(log.Contains("error|Failed to load MCP json message: \r"));
    EXPECT_TRUE(log.Contains("error|MCP message parse error"));
    EXPECT_TRUE(f.NoAnswerWithin(0.1));
}

// If the fragment outlived its connection, it would be glued to the front of the next request and
// the joined line would not parse. The request sent after reconnecting would then stay without its
// answer.
TEST(McpProtocolTest, APartialLineIsDroppedWhenTheBridgeDisconnects) {
    McpFixture f(true, "S");
    ASSERT_TRUE(f.peer.Send("{\"jsonrpc\":\"2.0\",\"id\":1,"));
    // Waits until the fragment has really been buffered. Without this, the zero awaited after
    // Close() could be the zero from before the bytes arrived, and the test would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return f.mcp->GetBufferedBytes() > 0; }));
    f.peer.Close();
    ASSERT_TRUE(WaitFor([&] { return f.mcp->GetBufferedBytes() == 0; }));
    // Connects only after the buffer is empty, so the old connection's clean-up cannot touch the
    // new one's bytes.
    ASSERT_TRUE(f.peer.Connect(f.mcp->GetPort()));
    ASSERT_TRUE(f.peer.Send(McpFixture::Call(5, "get_app_status")));
    EXPECT_EQ(f.AnswerText(), "Server, S");
}

// A line over the limit must be discarded as a whole, up to its line feed and not just up to the
// point where the limit was passed. Otherwise the rest of the line would be taken for a line of
// its own, and the run_lua_on_server call in it would be queued.
TEST(McpProtocolTest, AnOverlongLineIsDroppedUpToItsLineFeedAndItsTailRunsNothing) {
    const std::size_t limit = studio::MCP::kMaxLineBytes;
    // One byte more than the limit, the smallest padding that is too long by itself.
    const std::string padding(limit + 1, ' ');
    const std::string smuggled = McpFixture::Call(99, "run_lua_on_server", "{\"code\":\"return 1\"}");
    // Ends before the byte count, which differs from row to row; the answer is therefore compared
    // only up to here.
    const std::string errorOf = ",\"error\":{\"code\":-32600,\"message\":\"Request of ";
    struct Case {
        const char* name;
        std::vector<std::string> chunks; // as the socket cuts them
        std::string answer;              // start of the error answer; empty: none
    };
    const Case cases[] = {
        {"padding without a line feed, then a request on the same line", {padding, smuggled}, ""},
        {"padding over many chunks, then a request on the same line",
         {std::string(limit / 2, ' '), std::string(limit / 2, ' '), " ", smuggled}, ""},
        {"over-long request with its id first",
         {"{\"jsonrpc\":\"2.0\",\"id\":41,\"method\":\"tools/call\",\"params\":{\"pad\":\"" + padding + "\"}}\n"},
         "{\"jsonrpc\":\"2.0\",\"id\":41" + errorOf},
        {"over-long request with its id last, as the SDK writes it",
         {"{\"method\":\"tools/call\",\"params\":{\"pad\":\"" + padding + "\"},\"jsonrpc\":\"2.0\",\"id\":\"a7\"}\r\n"},
         "{\"jsonrpc\":\"2.0\",\"id\":\"a7\"" + errorOf},
        {"over-long request whose id is nowhere to read",
         {"{\"method\":\"tools/call\",\"params\":{\"id\":5,\"pad\":\"" + padding + "\"}}\n"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each row, so the warning checked below must come from this row's line and
        // not from an earlier one.
        LogCapture log;
        McpFixture f(true, "S");
        for (const std::string& chunk : c.chunks)
            ASSERT_TRUE(f.peer.Send(chunk));
        // Without an id that can be read for certain, no answer is expected. The status request
        // below then has to be the first thing answered.
        if (!c.answer.empty()) {
            f.Answer(20.0);
            // The message is cut to 200 characters to keep a failure readable.
            EXPECT_EQ(f.lastLine.rfind(c.answer, 0), 0u) << f.lastLine.substr(0, 200);
        }
        // A request after the dropped line is handled as usual, and nothing of the
        // dropped line was queued.
        ASSERT_TRUE(f.peer.Send(McpFixture::Call(5, "get_app_status")));
        EXPECT_EQ(f.AnswerText(20.0), "Server, S");
        // A queued run_lua_on_server call would be counted here, since no frame has run that could
        // have taken it.
        EXPECT_EQ(f.mcp->GetQueuedCount(), 0u);
        EXPECT_FALSE(f.mcp->HasCurrentRequest());
        EXPECT_TRUE(log.Contains("warning|MCP: dropped a line of "));
        EXPECT_EQ(f.mcp->GetBufferedBytes(), 0u);
    }
}

// Calls the reader directly with the two ends of a line. At the front, the id counts as the first
// member or right after jsonrpc; at the back, only as the last member before the closing brace,
// with white space allowed after it. Thus "id":4}} is refused, as its first brace closes an inner
// object. In doubt the result is empty.
TEST(McpProtocolTest, TheIdOfAnOverlongLineIsReadOnlyWhereItIsCertain) {
    // Each row: first bytes, last bytes, the id's JSON text (empty: none).
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":12,\"method\"", "", "12"},
        {" { \"id\" : -3 , \"jsonrpc\"", "", "-3"},
        {"{\"id\":\"abc\",", "", "\"abc\""},
        {"", "\"x\"},\"jsonrpc\":\"2.0\",\"id\":7}\r", "7"},
        {"", "\"x\"}, \"id\" : \"q-9\" }  ", "\"q-9\""},
        {"{\"method\":\"x\",\"id\":1", "", ""},          // not the first member
        {"{\"id\":\"a\\\"b\",", "", ""},                 // escapes are not read
        {"{\"id\":1.5,", "", ""},                           // not an integer
        {"{\"id\":{\"n\":1},", "", ""},                     // not a scalar
        {"", "\"params\":{\"id\":4}}", ""},                  // a member of params
        {"", "\"id\":4", ""},                                 // the object does not end
        {"", "\"id\":12345678901234567890123}", ""},           // too many digits
    };
    for (const auto& [head, tail, id] : cases) {
        SCOPED_TRACE(head + " ... " + tail);
        // The id is returned as JSON text, so a string keeps its quotation marks: "abc" and not
        // abc.
        EXPECT_EQ(studio::ReadIdOfOverlongLine(head, tail), id);
    }
}

// The ids equal the send order, 0 to limit + 1. The first refusal carries id 256, so the limit is
// 256 and the refused ones are 256 and 257. No frame runs in between, so the queue can only fill.
TEST(McpProtocolTest, AFloodOfRequestsIsRefusedBeyondTheQueueLimit) {
    McpFixture f(true);
    std::string flood;
    for (std::size_t i = 0; i < studio::MCP::kMaxQueuedRequests + 2; ++i)
        flood += McpFixture::Call(static_cast<int>(i), "no_such_tool");
    ASSERT_TRUE(f.peer.Send(flood));
    // The two over the limit are answered at once, the others wait for the frame.
    EXPECT_EQ(f.AnswerText(), "Error: too many requests waiting, try again later");
    EXPECT_NE(f.lastLine.find("\"id\":256,"), std::string::npos);
    EXPECT_EQ(f.AnswerText(), "Error: too many requests waiting, try again later");
    EXPECT_EQ(f.mcp->GetQueuedCount(), studio::MCP::kMaxQueuedRequests);
    // Queued requests are handled oldest first: the first answer after the frame belongs to id 0.
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "Error: unknown tool name: no_such_tool");
    EXPECT_NE(f.lastLine.find("\"id\":0,"), std::string::npos);
}

// The brackets are balanced, so this is well-formed JSON and only its depth can be the reason for
// refusing it. A reader that recursed without a limit could run out of stack on such a line.
TEST(McpProtocolTest, NestingBeyondTheReaderLimitIsRefused) {
    LogCapture log;
    studio::McpEnvironment env;
    // No bridge process is wanted, since the bytes are handed in directly below.
    env.launchBridge = false;
    studio::MCP mcp(true, env);
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    deep += '\n';
    // Called on the test's own thread, so the result can be checked at once without waiting.
    mcp.OnSocketData(1, deep.data(), static_cast<std::int32_t>(deep.size()));
    EXPECT_EQ(mcp.GetQueuedCount(), 0u);
    EXPECT_TRUE(log.Contains("error|MCP message parse error"));
}

// The rows from "f" to "foobar" go through the three possible remainders. One byte left over gives
// two characters and "==", two give three and "=", and full groups of three get no padding: "foob"
// is "Zm9v" followed by "Yg==".
TEST(McpProtocolTest, Base64FollowsTheStandardAlphabetAndPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"},
    };
    for (const auto& [in, out] : cases) {
        std::vector<std::uint8_t> bytes(in.begin(), in.end());
        // A string built from a literal stops at the first zero byte, so this row's input holds
        // only two bytes. The three intended bytes are written out here instead.
        if (in == std::string("\xff\xfe\x00"))
            bytes = {0xff, 0xfe, 0x00};
        EXPECT_EQ(studio::Base64Encode(bytes), out) << in;
    }
}

} // namespace
} // namespace yq::test
