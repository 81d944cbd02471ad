// The MCP service's tool execution on the frame thread: every answer text, the
// argument rules of the screenshot tool, the forwarded records with their time-outs
// and replies, and the queue waiting behind a current request.

#include "McpFixture.h"

#include "Core/File/LogCapture.h"
#include "Studio/App/McpHooks.h"

#include <gtest/gtest.h>

namespace yq::test {
namespace {


// Covers the calls that are settled within one frame, without waiting for a peer or a capture. The
// texts are compared in full, so small differences count: a missing code gives "Error, no lua code
// given to run" for run_lua_on_server, but "Error: no lua code given" for run_lua_on_client.
TEST(McpToolsTest, ImmediateAnswerTextsOfEachRole) {
    struct Case {
        bool server;
        std::string tool;
        std::string args;
        std::string answer;
    };
    const std::string gid = "{01234567-89ab-cdef-0123-456789ABCDEF}";
    // The argument rules can be read off the rows. camera_pos_y alone is not taken as a camera
    // pose, so that call still "needs either"; camera_pos_x together with a target is refused as
    // "not both", in either role and with or without a client id.
    const std::vector<Case> cases = {
        {true, "no_such_tool", "{}", "Error: unknown tool name: no_such_tool"},
        {false, "", "{}", "Error: unknown tool name: "},
        {false, "run_lua_on_server", "{}", "Error, no lua code given to run"},
        {true, "run_lua_on_client", "{\"client_id\":3}", "Error: no lua code given"},
        {true, "run_lua_on_client", "{\"code\":\"return 1\"}",
         "Error: client_id is required when MCP is on server. Run run_lua_on_server with 'return "
         "Server:GetClients()' to list connected client IDs."},
        {true, "run_lua_on_server", "{\"code\":\"return 1\"}",
         "{\"result\":[],\"print\":[],\"error\":[\"Error: no lua state, probably in loading state now, try again "
         "later\"]}"},
        {false, "run_lua_on_client", "{\"code\":\"return 1\"}",
         "{\"result\":[],\"print\":[],\"error\":[\"Error: no lua state, probably in loading state now, try again "
         "later\"]}"},
        {true, "capture_screenshot", "{}",
         "Error: capture_screenshot needs either camera_pos_*/camera_rot_* or target_object_id"},
        {false, "capture_screenshot", "{\"camera_pos_y\":5}",
         "Error: capture_screenshot needs either camera_pos_*/camera_rot_* or target_object_id"},
        {false, "capture_screenshot", "{\"camera_pos_x\":1,\"target_object_id\":\"" + gid + "\"}",
         "Error: capture_screenshot takes either camera_pos_*/camera_rot_* or target_object_id, not both"},
        {true, "capture_screenshot", "{\"client_id\":2,\"camera_pos_x\":1,\"target_object_id\":\"" + gid + "\"}",
         "Error: capture_screenshot takes either camera_pos_*/camera_rot_* or target_object_id, not both"},
        {false, "capture_screenshot", "{\"target_object_id\":\"00000000000000000000000000000000\"}",
         "Error: target_object_id '00000000000000000000000000000000' is not a valid object id"},
        {false, "capture_screenshot", "{\"target_object_id\":\"{0123-45}\"}",
         "Error: target_object_id '{0123-45}' is not a valid object id"},
        {true, "capture_screenshot", "{\"client_id\":2,\"target_object_id\":\"abc\"}",
         "Error: target_object_id 'abc' is not a valid object id"},
    };
    for (const Case& c : cases) {
        // A new service for each row, so no request or capture is carried over from the row
        // before.
        McpFixture f(c.server);
        f.Queue(McpFixture::Call(1, c.tool, c.args));
        f.Frame();
        EXPECT_EQ(f.AnswerText(), c.answer) << c.tool << " " << c.args;
        // An immediate answer must leave nothing behind: no current request, which would block the
        // queue, no capture asked of the shell and none waiting to be forwarded to a client.
        EXPECT_FALSE(f.mcp->HasCurrentRequest());
        EXPECT_FALSE(f.mcp->GetLocalScreenshot().active);
        EXPECT_FALSE(f.mcp->IsClientScreenshotRequestPending());
    }
}

// The fixture's third argument answers whether the process has a renderer. Without one, a capture
// of the own view is refused at once instead of running into its time-out.
TEST(McpToolsTest, AProcessWithoutARendererSaysSoForItsOwnView) {
    struct Case {
        bool server;
        bool renderer;
        std::string answer; // empty: the capture is asked of the shell
    };
    const Case cases[] = {
        {true, false, "Error: this server has no renderer; pass client_id to capture a connected client's view"},
        {false, false, "Error: this client has no renderer"},
        {true, true, ""},
        {false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server ? "server" : "client") + (c.renderer ? " with" : " without") + " renderer");
        // The lambda refers to the loop's c, which lives longer than the fixture built in the same
        // pass.
        McpFixture f(c.server, "Loading", [&c] { return c.renderer; });
        f.Queue(McpFixture::Call(1, "capture_screenshot", "{\"camera_pos_x\":1,\"camera_rot_x\":-90}"));
        f.Frame();
        // The capture is active exactly in the rows that expect no answer text.
        EXPECT_EQ(f.mcp->GetLocalScreenshot().active, c.answer.empty());
        if (!c.answer.empty()) {
            EXPECT_EQ(f.AnswerText(), c.answer);
        }
    }
    // Asking a connected client's view needs no renderer of the server's own.
    McpFixture server(true, "Loading", [] { return false; });
    server.Queue(McpFixture::Call(1, "capture_screenshot", "{\"client_id\":4}"));
    server.Frame();
    // The request is handed on to client 4 although this server reports no renderer.
    EXPECT_TRUE(server.mcp->IsClientScreenshotRequestPending());
}

// Runs each set of arguments twice, for the own view in the client role and for a connected client
// in the server role, because the two fill different request records and must limit the values
// alike.
TEST(McpToolsTest, ScreenshotArgumentsAreClamped) {
    struct Case {
        // Each text that is not empty ends in a comma, so the fixed arguments can be appended
        // directly.
        std::string args;
        std::int32_t width, height, quality;     // own view
        std::int32_t cWidth, cHeight, cQuality;  // from a client
    };
    // The expected limits: a width of 10000 becomes 4096 and a negative height 0. A quality of 0
    // or below falls back to the default 90 instead of being raised to 1, while 150 is cut to 100
    // and 1 is kept. A number sent as text, "480", is read as a number.
    const Case cases[] = {
        {"", 0, 0, 90, 0, 0, 90},
        {"\"max_width\":10000,\"max_height\":-5,\"jpg_quality\":0,", 4096, 0, 90, 4096, 0, 90},
        {"\"max_width\":640,\"max_height\":\"480\",\"jpg_quality\":150,", 640, 480, 100, 640, 480, 100},
        {"\"jpg_quality\":-7,", 0, 0, 90, 0, 0, 90},
        {"\"jpg_quality\":1,", 0, 0, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        McpFixture own(false);
        own.Queue(McpFixture::Call(1, "capture_screenshot",
                                   "{" + c.args + "\"camera_pos_x\":1,\"camera_pos_y\":2,\"camera_rot_y\":-90}"));
        own.Frame();
        const studio::LocalScreenshotRequest& r = own.mcp->GetLocalScreenshot();
        ASSERT_TRUE(r.active) << c.args;
        EXPECT_EQ(r.maxWidth, c.width) << c.args;
        EXPECT_EQ(r.maxHeight, c.height) << c.args;
        EXPECT_EQ(r.jpegQuality, c.quality) << c.args;
        // Parts of the pose that were not given are 0: here camera_pos_z, camera_rot_x and
        // camera_rot_z.
        EXPECT_EQ(r.cameraPosition, (std::array<float, 3>{1, 2, 0}));
        EXPECT_EQ(r.cameraRotation, (std::array<float, 3>{0, -90, 0}));
        // The first capture has number 1, so a shell may start from 0 for "none served".
        EXPECT_EQ(own.mcp->GetLocalScreenshotSequence(), 1u);

        McpFixture server(true);
        server.Queue(McpFixture::Call(1, "capture_screenshot", "{" + c.args + "\"client_id\":4}"));
        server.Frame();
        const studio::ClientScreenshotRequest& s = server.mcp->GetClientScreenshotRequest();
        ASSERT_TRUE(server.mcp->IsClientScreenshotRequestPending()) << c.args;
        EXPECT_EQ(s.clientId, 4u);
        EXPECT_EQ(s.maxWidth, c.cWidth) << c.args;
        EXPECT_EQ(s.maxHeight, c.cHeight) << c.args;
        EXPECT_EQ(s.jpegQuality, c.cQuality) << c.args;
    }
}

// Goes through who takes the picture and from where: the own view framed on a target, a client's
// view with its own camera, a given pose or a target, and the server's own view.
TEST(McpToolsTest, CameraOrTargetRules) {
    const std::string gid = "0123456789abcdef0123456789abcdef";
    // Own view with a target: hint only with target_hint_x, distance and radius only
    // when positive.
    {
        McpFixture f(false);
        f.Queue(McpFixture::Call(1, "capture_screenshot",
                                 "{\"target_object_id\":\"" + gid +
                                     "\",\"target_distance\":-2,\"target_hint_y\":5,\"target_radius\":3}"));
        f.Frame();
        const studio::LocalScreenshotRequest& r = f.mcp->GetLocalScreenshot();
        ASSERT_TRUE(r.active);
        EXPECT_TRUE(r.hasTarget);
        // The id is written back as 32 digits without braces or dashes.
        EXPECT_EQ(r.target.ToString(), gid);
        // The given distance of -2 is not positive and is stored as 0, while the radius of 3 is
        // kept.
        EXPECT_EQ(r.targetDistance, 0.0f);
        // target_hint_y was given, but without target_hint_x there is no hint.
        EXPECT_FALSE(r.hasTargetHint);
        EXPECT_EQ(r.targetRadius, 3.0f);
        // A frame-thread failure to frame answers with the shell's reason.
        f.mcp->FailScreenshot("no object with id " + gid);
        // The service puts "Error: " before the reason, so the shell passes the bare text.
        EXPECT_EQ(f.AnswerText(), "Error: no object with id " + gid);
        EXPECT_FALSE(f.mcp->GetLocalScreenshot().active);
    }
    // Server role: a client id with neither camera nor target asks for the client's
    // own camera; a camera pose or a target does not.
    struct Case {
        std::string args;
        bool useClientCamera;
        bool hasTarget;
    };
    // The client's own camera is used only in the first row, where the client id stands alone.
    // Either a pose or a target switches it off.
    const Case cases[] = {
        {"{\"client_id\":3}", true, false},
        {"{\"client_id\":3,\"camera_pos_x\":1,\"camera_rot_z\":7}", false, false},
        {"{\"client_id\":3,\"target_object_id\":\"" + gid + "\",\"target_distance\":12,\"target_hint_x\":1}", false,
         true},
    };
    for (const Case& c : cases) {
        McpFixture f(true);
        f.Queue(McpFixture::Call(1, "capture_screenshot", c.args));
        f.Frame();
        const studio::ClientScreenshotRequest& r = f.mcp->GetClientScreenshotRequest();
        ASSERT_TRUE(f.mcp->IsClientScreenshotRequestPending()) << c.args;
        EXPECT_EQ(r.useClientCamera, c.useClientCamera) << c.args;
        EXPECT_EQ(r.hasTarget, c.hasTarget) << c.args;
        if (c.hasTarget) {
            EXPECT_EQ(r.targetDistance, 12.0f);
        } else if (!c.useClientCamera) {
            // Only camera_rot_z was given, so the other two angles are 0.
            EXPECT_EQ(r.cameraRotation, (std::array<float, 3>{0, 0, 7}));
        }
    }
    // Server role without a client id (or with 0) captures the server's own view.
    McpFixture f(true);
    // A client id of 0 means no client, so the call becomes a capture of the server's own view and
    // nothing is forwarded.
    f.Queue(McpFixture::Call(1, "capture_screenshot", "{\"client_id\":0,\"camera_pos_x\":1}"));
    f.Frame();
    EXPECT_TRUE(f.mcp->GetLocalScreenshot().active);
    EXPECT_FALSE(f.mcp->IsClientScreenshotRequestPending());
}

// Three captures run one after the other on the same service: one with a picture, one that fails
// and one that is never served. Each must end its request, or the next could not start.
TEST(McpToolsTest, OwnViewScreenshotAnswersAndTimeOut) {
    McpFixture f(false);
    // The value 0 is enough to ask for a pose; what counts is that the member is there.
    const std::string pose = "{\"camera_pos_x\":0}";
    // An image comes back as base64 JPEG content.
    f.Queue(McpFixture::Call(1, "capture_screenshot", pose));
    f.Frame();
    // Three bytes make one full base64 group, so the expected text below has no padding.
    f.mcp->OnScreenshotCaptured({0xff, 0xd8, 0xff});
    rapidjson::Document d = f.Answer();
    const auto& c = d["result"]["content"][0];
    EXPECT_STREQ(c["type"].GetString(), "image");
    EXPECT_STREQ(c["mimeType"].GetString(), "image/jpeg");
    EXPECT_STREQ(c["data"].GetString(), "/9j/");
    // No image: the failure text.
    f.Queue(McpFixture::Call(2, "capture_screenshot", pose));
    f.Frame();
    // An empty picture is the shell's way to report a failure without a reason; FailScreenshot()
    // is the one with a reason.
    f.mcp->OnScreenshotCaptured({});
    EXPECT_EQ(f.AnswerText(), "Error: screenshot capture failed");
    // Ten seconds without a capture.
    f.Queue(McpFixture::Call(3, "capture_screenshot", pose));
    f.Frame();
    // Time passes only when the test moves the fixture's clock. After 9.9 seconds the capture is
    // still awaited; the further 0.1 brings it to ten, at which the wait ends.
    f.clock += 9.9;
    f.Frame();
    EXPECT_TRUE(f.NoAnswerWithin(0.05));
    f.clock += 0.1;
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "Error: timeout waiting for screenshot");
    EXPECT_FALSE(f.mcp->GetLocalScreenshot().active);
    // The number counts the captures asked for, so the failed one and the timed-out one are
    // included.
    EXPECT_EQ(f.mcp->GetLocalScreenshotSequence(), 3u);
    // FailScreenshot without an active capture changes nothing.
    f.mcp->FailScreenshot("late");
    EXPECT_TRUE(f.NoAnswerWithin(0.05));
}

// Request 1 becomes the current one and waits for its picture, and request 2 queues up behind it.
// Requests 3 and 4 are answered straight from the socket, so they overtake both. The order of the
// answers is therefore 3, 4, 1, 2.
TEST(McpToolsTest, QuickAnswersPassAWaitingScreenshotAndOtherCallsWaitBehindIt) {
    McpFixture f(true, "Loading");
    f.Queue(McpFixture::Call(1, "capture_screenshot", "{\"camera_pos_x\":0}"));
    f.Frame();
    f.Queue(McpFixture::Call(2, "no_such_tool"));
    f.Frame();
    ASSERT_TRUE(f.peer.Send("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\n"));
    f.Answer();
    EXPECT_NE(f.lastLine.find("\"id\":3,"), std::string::npos);
    ASSERT_TRUE(f.peer.Send(McpFixture::Call(4, "get_app_status")));
    EXPECT_EQ(f.AnswerText(), "Server, Loading");
    // Another frame must not start request 2 while request 1 is still current.
    f.Frame();
    EXPECT_TRUE(f.NoAnswerWithin(0.05));
    // The capture answers request 1 directly; request 2 is taken up only by the frame after that.
    f.mcp->OnScreenshotCaptured({1, 2, 3});
    f.Answer();
    EXPECT_NE(f.lastLine.find("\"id\":1,"), std::string::npos);
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "Error: unknown tool name: no_such_tool");
}

// Client role: "run_lua_on_server" travels to the server and back.
TEST(McpToolsTest, ServerLuaRunFromTheClient) {
    LogCapture log;
    McpFixture f(false);
    // Sent, answered.
    f.Queue(McpFixture::Call(41, "run_lua_on_server", "{\"code\":\"return 1\"}"));
    f.Frame();
    // Points to the service's own record. The caller sets sent on it once the request is on its
    // way, and from then on nothing more is returned here, so a request is not sent twice.
    LuaRunRequest* run = f.mcp->TakeServerLuaRequestToSend();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->code, "return 1");
    // The run carries the id of the MCP request, by which the reply is matched later.
    EXPECT_EQ(run->requestId, 41u);
    run->sent = true;
    EXPECT_EQ(f.mcp->TakeServerLuaRequestToSend(), nullptr);
    // Sent but without a reply, the request stays current and the frame gives no answer.
    f.Frame();
    EXPECT_TRUE(f.NoAnswerWithin(0.05));
    // Stands for what the server sends back: the same id, with the results, prints and errors
    // filled in. They come out as the members "result", "print" and "error", in this order.
    LuaRunRequest reply;
    reply.code = "return 1";
    reply.requestId = 41;
    reply.results = {"1"};
    reply.prints = {"p"};
    reply.errors = {"e"};
    f.mcp->OnReceiveRunLuaResult(reply);
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "{\"result\":[\"1\"],\"print\":[\"p\"],\"error\":[\"e\"]}");
    // A reply for another request is refused and the run ends by time-out.
    f.Queue(McpFixture::Call(42, "run_lua_on_server", "{\"code\":\"return 2\"}"));
    f.Frame();
    f.mcp->TakeServerLuaRequestToSend()->sent = true;
    // Request 42 is the current one, so a reply for 7 must be logged and ignored. It neither
    // answers 42 nor ends its wait, which runs on to the time-out.
    reply.requestId = 7;
    f.mcp->OnReceiveRunLuaResult(reply);
    EXPECT_TRUE(log.Contains("error|MCP: OnReceiveRunLuaResult: request ID mismatch, expected 42, got 7"));
    f.clock += 10.0;
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "Error: timeout waiting for server");
    // Never sent (no server connection): timed out ten seconds after it was accepted.
    f.Queue(McpFixture::Call(43, "run_lua_on_server", "{\"code\":\"return 3\"}"));
    f.Frame();
    // 9 seconds and then 1 more: the ten seconds also count for a request that was never picked up
    // for sending, so a missing connection cannot hold up the queue for ever.
    f.clock += 9.0;
    f.Frame();
    EXPECT_TRUE(f.NoAnswerWithin(0.05));
    f.clock += 1.0;
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "Error: timeout waiting for server");
    // After its time-out the request is no longer offered, so it cannot be sent once its caller
    // has been told that it failed.
    EXPECT_EQ(f.mcp->TakeServerLuaRequestToSend(), nullptr);
}

// Server role: "run_lua_on_client" through the server's hand-off.
TEST(McpToolsTest, ClientLuaRunFromTheServer) {
    McpFixture f(true);
    // Found, sent, answered.
    f.Queue(McpFixture::Call(1, "run_lua_on_client", "{\"code\":\"return 5\",\"client_id\":\"3\"}"));
    // The client id was given as the text "3" and is read as the number 3.
    f.Frame();
    ASSERT_TRUE(f.mcp->IsClientLuaRequestPending());
    EXPECT_EQ(f.mcp->GetClientLuaClientId(), 3u);
    EXPECT_EQ(f.mcp->GetClientLuaCode(), "return 5");
    // From here on the service waits for the reply; until then it waits for someone to send the
    // request.
    f.mcp->MarkClientLuaSent();
    f.Frame();
    EXPECT_TRUE(f.NoAnswerWithin(0.05));
    // Only the results are filled in. Unlike in the client role above, the test sets no request
    // id, and the reply is accepted all the same.
    LuaRunRequest reply;
    reply.results = {"5"};
    f.mcp->OnReceiveClientLuaResult(reply);
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "{\"result\":[\"5\"],\"print\":[],\"error\":[]}");
    // Not connected.
    f.Queue(McpFixture::Call(2, "run_lua_on_client", "{\"code\":\"x\",\"client_id\":9}"));
    f.Frame();
    // Answers directly, without a further frame, and names the client that was asked for.
    f.mcp->OnLuaClientNotFound();
    EXPECT_EQ(f.AnswerText(), "Error: client 9 not found");
    // Sent but never answered.
    f.Queue(McpFixture::Call(3, "run_lua_on_client", "{\"code\":\"x\",\"client_id\":8}"));
    f.Frame();
    f.mcp->MarkClientLuaSent();
    // Ten seconds after the request was marked as sent. The answer names the client, unlike the
    // "waiting for server" text of the client role.
    f.clock += 10.0;
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "Error: timeout waiting for client 8");
    // Never sent: ten seconds from acceptance.
    f.Queue(McpFixture::Call(4, "run_lua_on_client", "{\"code\":\"x\",\"client_id\":6}"));
    f.Frame();
    f.clock += 10.0;
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "Error: timeout waiting for client 6");
    // After the time-out nothing is left to hand to the client.
    EXPECT_FALSE(f.mcp->IsClientLuaRequestPending());
}

// Each row starts from the same state, a capture forwarded to client 5 and not yet sent, and its
// act brings the request to an end in a different way.
TEST(McpToolsTest, ClientScreenshotFromTheServer) {
    struct Case {
        const char* name;
        // Gets the service and the fixture's clock by reference, so a row can let time pass as
        // well as deliver a result.
        std::function<void(studio::MCP&, double&)> act;
        std::string answer; // empty: an image
    };
    const std::vector<Case> cases = {
        {"not found", [](studio::MCP& m, double&) { m.OnScreenshotClientNotFound(); }, "Error: client 5 not found"},
        {"reason",
         [](studio::MCP& m, double&) {
             m.MarkClientScreenshotSent();
             // No picture but a reason: the reason becomes the answer, behind "Error: ".
             m.OnClientScreenshotResult({}, "object x has no voxel content to frame");
         },
         "Error: object x has no voxel content to frame"},
        {"no reason",
         [](studio::MCP& m, double&) {
             m.MarkClientScreenshotSent();
             // With neither picture nor reason, a general text that names the client is used.
             m.OnClientScreenshotResult({}, "");
         },
         "Error: screenshot capture failed on client 5"},
        {"client left",
         [](studio::MCP& m, double&) {
             m.MarkClientScreenshotSent();
             EXPECT_TRUE(m.IsWaitingForScreenshotFrom(5));
             // Only the client that was asked counts, so another client's departure does not end
             // the wait.
             EXPECT_FALSE(m.IsWaitingForScreenshotFrom(6));
             // The departure ends the wait at once, with the same text as a failure without a
             // reason, instead of leaving the caller to the time-out.
             studio::OnMcpClientRemoved(m, 5);
         },
         "Error: screenshot capture failed on client 5"},
        {"image",
         [](studio::MCP& m, double&) {
             m.MarkClientScreenshotSent();
             // A picture takes precedence: the reason given with it is not used.
             m.OnClientScreenshotResult({0xff, 0xd8}, "ignored");
         },
         ""},
        {"sent, time-out",
         [](studio::MCP& m, double& clock) {
             m.MarkClientScreenshotSent();
             clock += 10.0;
             // The lambda has no access to the fixture, so it calls the service's frame step
             // directly.
             m.ProcessRequests(nullptr);
         },
         "Error: timeout waiting for screenshot from client 5"},
        {"never sent, time-out",
         [](studio::MCP& m, double& clock) {
             // Not marked as sent, so the ten seconds run from the acceptance of the request.
             clock += 10.0;
             m.ProcessRequests(nullptr);
         },
         "Error: timeout waiting for screenshot from client 5"},
    };
    for (const Case& c : cases) {
        McpFixture f(true);
        f.Queue(McpFixture::Call(1, "capture_screenshot", "{\"client_id\":5}"));
        f.Frame();
        c.act(*f.mcp, f.clock);
        if (c.answer.empty()) {
            rapidjson::Document d = f.Answer();
            // The two bytes ff d8 leave an incomplete group, hence the one padding character.
            EXPECT_STREQ(d["result"]["content"][0]["data"].GetString(), "/9g=") << c.name;
        } else {
            EXPECT_EQ(f.AnswerText(), c.answer) << c.name;
        }
        // However the request ended, it must be gone, or it would block the queue, and a later
        // departure of client 5 must not be taken for a failed capture.
        EXPECT_FALSE(f.mcp->HasCurrentRequest()) << c.name;
        EXPECT_FALSE(f.mcp->IsWaitingForScreenshotFrom(5)) << c.name;
    }
}

// The server's own errors are known at once, while the clients' come in as replies. The number
// given to MarkClientErrorsRequested is the number of replies to wait for; each reply and each
// client that leaves counts towards it.
TEST(McpToolsTest, LuaErrorsCollectedOnTheServer) {
    // No connected client: answered on the frame after the request was marked sent.
    {
        McpFixture f(true);
        // The fixture supplies these as the service's shader errors. In the server role they are
        // listed under "server_errors".
        f.shaderErrors = {"Shader error - effect 'a', b: c"};
        f.Queue(McpFixture::Call(1, "get_lua_errors"));
        f.Frame();
        ASSERT_TRUE(f.mcp->IsClientErrorsRequestPending());
        // Zero clients were asked, so no reply is outstanding and the next frame can answer.
        f.mcp->MarkClientErrorsRequested(0);
        f.Frame();
        EXPECT_EQ(f.AnswerText(), "{\"server_errors\":[\"Shader error - effect 'a', b: c\"],\"client_errors\":[]}");
    }
    // Two clients: one answers, one leaves; then all replies are in.
    {
        McpFixture f(true);
        f.Queue(McpFixture::Call(1, "get_lua_errors"));
        f.Frame();
        f.mcp->MarkClientErrorsRequested(2);
        // One reply with two errors counts as one client. Each text gets the id of its sender in
        // front.
        f.mcp->OnReceiveClientLuaErrors(7, {"boom", "bang"});
        f.Frame();
        // One of the two clients is still outstanding.
        EXPECT_TRUE(f.NoAnswerWithin(0.05));
        // Client 8 never replied, but by leaving it stops being waited for.
        studio::OnMcpClientRemoved(*f.mcp, 8);
        f.Frame();
        EXPECT_EQ(f.AnswerText(),
                  "{\"server_errors\":[],\"client_errors\":[\"[client id:7] boom\",\"[client id:7] bang\"]}");
    }
    // A client that never replies: answered one second after sending.
    {
        McpFixture f(true);
        f.Queue(McpFixture::Call(1, "get_lua_errors"));
        f.Frame();
        f.mcp->MarkClientErrorsRequested(1);
        // The wait for client errors is only one second, against ten for the other requests: at
        // 0.9 it still goes on, and at 1.0 it ends.
        f.clock += 0.9;
        f.Frame();
        EXPECT_TRUE(f.NoAnswerWithin(0.05));
        f.clock += 0.1;
        f.Frame();
        // A silent client is not an error: the answer goes out with the replies received so far,
        // here none.
        EXPECT_EQ(f.AnswerText(), "{\"server_errors\":[],\"client_errors\":[]}");
        // A late reply belongs to nothing.
        f.mcp->OnReceiveClientLuaErrors(7, {"late"});
        f.Queue(McpFixture::Call(2, "get_lua_errors"));
        f.Frame();
        f.mcp->MarkClientErrorsRequested(0);
        f.Frame();
        // The text "late" must not turn up here; a reply that comes after its request has been
        // answered may not be kept for the next one.
        EXPECT_EQ(f.AnswerText(), "{\"server_errors\":[],\"client_errors\":[]}");
    }
}

// The mirror of the server role: the own shader errors stand under "client_errors", which now
// comes first, and the server is the only peer asked.
TEST(McpToolsTest, LuaErrorsCollectedOnTheClient) {
    McpFixture f(false);
    f.shaderErrors = {"s1"};
    f.Queue(McpFixture::Call(1, "get_lua_errors"));
    f.Frame();
    ASSERT_TRUE(f.mcp->IsServerErrorsRequestPending());
    f.mcp->MarkServerErrorsRequested();
    // Once marked, the request is no longer offered, so the server is asked only once.
    EXPECT_FALSE(f.mcp->IsServerErrorsRequestPending());
    f.mcp->OnReceiveServerLuaErrors({"server says"});
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "{\"client_errors\":[\"s1\"],\"server_errors\":[\"server says\"]}");
    // The server never answers: ten seconds after sending, with no server errors.
    f.Queue(McpFixture::Call(2, "get_lua_errors"));
    f.Frame();
    f.mcp->MarkServerErrorsRequested();
    // 9.5 and then 0.5 seconds: the client waits the full ten for the server, not the one second
    // that the server grants its clients.
    f.clock += 9.5;
    f.Frame();
    EXPECT_TRUE(f.NoAnswerWithin(0.05));
    f.clock += 0.5;
    f.Frame();
    // A time-out costs only the server's part; the own errors are still delivered, and no error
    // text takes their place.
    EXPECT_EQ(f.AnswerText(), "{\"client_errors\":[\"s1\"],\"server_errors\":[]}");
    // Never sent (no connection): ten seconds from acceptance.
    f.Queue(McpFixture::Call(3, "get_lua_errors"));
    f.Frame();
    // Nothing was marked as sent, so the ten seconds run from the acceptance and lead to the same
    // answer.
    f.clock += 10.0;
    f.Frame();
    EXPECT_EQ(f.AnswerText(), "{\"client_errors\":[\"s1\"],\"server_errors\":[]}");
}

} // namespace
} // namespace yq::test
