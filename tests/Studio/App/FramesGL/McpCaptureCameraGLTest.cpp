// The AI session's screenshot camera in a window under Xvfb. On the GL back end two
// captures of the sample world from two poses come back as two different pictures,
// each the sample world as a CPU ray cast sees it from that pose (skipped in a build
// without server support: the client alone has no world to connect to). On the Null
// device each capture frame's main view is the requested camera.
#include "Core/Image/Image.h"
#include "Core/StringUtils.h"
#include "Network/MCP/McpPeer.h"
#include "CapturePictures.h"
#include "SampleWorld.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/McpCapture.h"
#include "TestSupport.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace yq::test {
namespace {

constexpr double kWorldUnitsPerMetre = 8192.0;

// Waits until `text` has been written `count` times.
bool WaitForCount(ProgramProcess& program, const std::string& text, std::size_t count, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const std::string out = program.Output();
        std::size_t n = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        if (n >= count)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A pose at `offset` (metres) from the world's centre, looking at it.
studio::CameraPose LookingAt(const TVector3<float>& centre, const TVector3<float>& offset) {
    return PoseLooking(centre + offset, offset * -1.0f);
}

TEST(McpCaptureCameraGLTest, TwoPosesGiveTheSampleWorldFromEach) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
    TempDir home;
    ProgramProcess program(home.Path(), {"--window-size=320x240", "--force-stdout-logsink", "--mcp-with-yq-client",
                                         "--mcp-port=0", "--client-vram-mb=64", "--render-report",
                                         "--auto-exit-after=900"});
    McpPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectToMcp(program, peer));
    // The world has streamed in and is drawn.
    ASSERT_TRUE(program.WaitForOutput("World view: overview of the voxel world", 180.0)) << program.Output();
    ASSERT_TRUE(program.WaitForOutput("RenderVoxelAtomStateTest: PASSED", 180.0)) << program.Output();

    // The sample world's box in metres.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const sampleworld::Box& b : sampleworld::Shapes())
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], float(b.min[i] / kWorldUnitsPerMetre));
            hi[i] = std::max(hi[i], float(b.max[i] / kWorldUnitsPerMetre));
        }
    const TVector3<float> centre((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
    const float size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    // From above the +z side, and low from the -x side.
    const studio::CameraPose poses[2] = {LookingAt(centre, TVector3<float>(0.1f, 1.1f, 1.0f) * size),
                                         LookingAt(centre, TVector3<float>(-1.3f, 0.45f, 0.2f) * size)};
    Picture pictures[2];
    int id = 1;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Nodes stream in over a few frames: ask until the picture matches the world as
        // seen from the pose (or the attempts run out).
        double differing = 1.0;
        std::string text;
        for (int attempt = 0; attempt < 400 && differing > 0.06; ++attempt) {
            ASSERT_TRUE(peer.Send(CaptureToolCall(id++, poses[i])));
            const std::optional<std::string> line = peer.ReadLine(120.0);
            ASSERT_TRUE(line.has_value()) << program.Output();
            pictures[i] = PictureOf(*line, text);
            if (pictures[i].rgb.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                continue;
            }
            // JPEG blurs the colours at shape edges: a wide tolerance, a few pixels out.
            differing = Differing(
                pictures[i], RayCast(poses[i], pictures[i].width, pictures[i].height, kOverviewFovY), 40);
            if (differing > 0.06)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        ASSERT_FALSE(pictures[i].rgb.empty()) << "last answer: " << text;
        EXPECT_LE(differing, 0.06) << "share of pixels unlike the ray cast from the pose";
    }
    // The two poses see different pictures (in the runs here about 40 % of the pixels
    // differ, and each picture matches its own ray cast on all but about 0.4 %).
    EXPECT_GT(Differing(pictures[0], pictures[1], 40), 0.2);
    // Each capture frame was drawn from its pose, and the view was given back.
    const std::string out = program.Output();
    EXPECT_NE(out.find("Screenshot camera: the capture frame is drawn from"), std::string::npos);
    EXPECT_NE(out.find("Screenshot camera: the view is given back"), std::string::npos);
    EXPECT_EQ(out.find("RenderVoxelUpload"), std::string::npos) << "no upload failed";

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60.0).exitCode, 0);
}


// Scripts read the render phase's steps by name: once the world is drawn, the last
// frame's voxel world, client scene, effects, blit, UI pass and what is drawn over the
// UI each took time, and so did the world scene's recording of a view. The UI pass
// shows in the render statistics as its own layer, and the client scene's draws with
// its label.
TEST(McpCaptureCameraGLTest, TheRenderPhasesTimersAreReadByName) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
    TempDir home;
    ProgramProcess program(home.Path(), {"--window-size=320x240", "--force-stdout-logsink", "--mcp-with-yq-client",
                                         "--mcp-port=0", "--client-vram-mb=64", "--auto-exit-after=900"});
    McpPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectToMcp(program, peer));
    ASSERT_TRUE(program.WaitForOutput("World view: overview of the voxel world", 180.0)) << program.Output();
    const std::vector<std::string> names = {
        "SUF/Render Client or Server Scene", "SUF/Render Effects and Auxiliary Objects", "SUF/Render Blit",
        "SUF/Render UI Pass", "SUF/Render Over UI", "NEW/FirstScene::Render"};
    std::string code = "return ";
    for (std::size_t i = 0; i < names.size(); ++i)
        code += (i ? ", " : "") + std::string("YQ:GetLogTime('") + names[i] + "')";
    std::string answer;
    int id = 1;
    const auto numbersWhen = [&](const std::string& chunk, const std::function<bool(const std::vector<double>&)>& done) {
        return LuaNumbersWhen(peer, id, chunk, answer, done);
    };
    // Until a frame with all the steps has been drawn.
    const std::vector<double> times = numbersWhen(code, [&](const std::vector<double>& t) {
        return t.size() == names.size() && std::all_of(t.begin(), t.end(), [](double v) { return v > 0; });
    });
    ASSERT_EQ(times.size(), names.size()) << answer;
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_GT(times[i], 0.0) << names[i];

    // The UI pass is one layer of the frame: the replayed frame's statistics hold one
    // closed UI pass into the window (target 0) at the window's size, opened with -1.
    const std::string passes =
        "Client:SetRenderStatsEnabled(true) local s = Client:GetRenderProfile() "
        "if not s or not s.explicitPasses then return end local n, p = 0, nil "
        "for _, e in ipairs(s.explicitPasses) do if e.label == 'UI' then n = n + 1 p = e end end "
        "if not p then return end "
        "return n, p.ordinal, p.width, p.height, p.target, p.complete and 1 or 0, s.openPasses";
    const std::vector<double> ui = numbersWhen(passes, [](const std::vector<double>& v) { return v.size() == 7; });
    ASSERT_EQ(ui.size(), 7u) << answer;
    EXPECT_EQ(ui[0], 1) << "one UI pass a frame";
    EXPECT_EQ(ui[1], -1);
    EXPECT_EQ(ui[2], 320);
    EXPECT_EQ(ui[3], 240);
    EXPECT_EQ(ui[4], 0) << "the window's own target";
    EXPECT_EQ(ui[5], 1) << "closed in the same frame";
    EXPECT_EQ(ui[6], 0) << "no pass left open";
    // The client scene's draws carry the scene's render phase: their runs are labelled
    // as scene objects (no other step gives a draw that label).
    const std::string sceneRuns = "local s = Client:GetRenderProfile() local n = 0 for _, e in ipairs(s.passes) do "
                                  "if e.label == 'Scene objects' then n = n + e.packets end end return n";
    const std::vector<double> scene =
        numbersWhen(sceneRuns, [](const std::vector<double>& v) { return v.size() == 1 && v[0] > 0; });
    ASSERT_EQ(scene.size(), 1u) << answer;
    EXPECT_GT(scene[0], 0) << "draws labelled as scene objects";
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60.0).exitCode, 0);
}

// The sample tessary's script takes the view at the first input, turns it with the
// mouse while the right button is held and moves it with the keys; the poses it sets,
// read back from its camera, show the sample world as the ray cast sees it from each,
// and the two pictures differ.
TEST(McpCaptureCameraGLTest, SampleScriptCameraFollowsInjectedInput) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
    TempDir home;
    ProgramProcess program(home.Path(), {"--window-size=320x240", "--force-stdout-logsink", "--mcp-with-yq-client",
                                         "--mcp-port=0", "--client-vram-mb=64", "--auto-exit-after=900"});
    McpPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectToMcp(program, peer));
    ASSERT_TRUE(program.WaitForOutput("World view: overview of the voxel world", 180.0)) << program.Output();
    ASSERT_TRUE(program.WaitForOutput("Welcome to the sample tessary (client)", 180.0)) << program.Output();
    int id = 1;
    std::string answer;
    const std::string readPose = "local c = Scene:GetActiveCamera() if not c then return end "
                                 "local o = c.obj local f = o.forward "
                                 "return o.pos.x, o.pos.y, o.pos.z, f.x, f.y, f.z";
    // Waits (frames run between the calls) until the script's camera satisfies `done`.
    const auto poseWhen = [&](const std::function<bool(const std::vector<double>&)>& done) {
        std::vector<double> pose = LuaNumbersWhen(peer, id, readPose, answer, [&](const std::vector<double>& p) {
            return p.size() == 6 && done(p);
        });
        return pose.size() == 6 && done(pose) ? pose : std::vector<double>();
    };
    const auto inject = [&](const std::string& calls) {
        return LuaNumbers(peer, id++, calls + " return 1", answer).size() == 1u;
    };
    const auto dot = [](const std::vector<double>& p, const std::vector<double>& q) {
        return p[3] * q[3] + p[4] * q[4] + p[5] * q[5];
    };
    constexpr double kDegrees = 180.0 / 3.14159265358979;
    // The look direction's angle about the vertical axis, in degrees.
    const auto heading = [&](const std::vector<double>& p) { return std::atan2(p[3], p[5]) * kDegrees; };

    // The right button alone: the camera appears where the script starts it.
    ASSERT_TRUE(inject("Input:InjectMouseButton(3, true)")) << answer;
    const std::vector<double> a = poseWhen([](const std::vector<double>&) { return true; });
    ASSERT_EQ(a.size(), 6u) << answer;
    EXPECT_NEAR(a[0], 0.32, 1e-3);
    EXPECT_NEAR(a[1], 0.28, 1e-3);
    EXPECT_NEAR(a[2], 0.46, 1e-3);
    // Its forward axis points at the world's centre or away from it: the look direction
    // is the one of the two that points at it.
    const double toCentre[3] = {0.125 - a[0], 0.0625 - a[1], 0.125 - a[2]};
    const double sign = a[3] * toCentre[0] + a[4] * toCentre[1] + a[5] * toCentre[2] > 0 ? 1.0 : -1.0;

    // A mouse move of a tenth of the window's width with the button held turns the view
    // by a tenth of the script's half turn (18 degrees) about the vertical axis, and the
    // turn stays once the mouse rests.
    ASSERT_TRUE(inject("Input:InjectMouseMove(0.1, 0)")) << answer;
    const std::vector<double> turned = poseWhen([&](const std::vector<double>& p) { return dot(a, p) < 0.999; });
    ASSERT_EQ(turned.size(), 6u) << "the camera did not turn: " << answer;
    double turn = heading(turned) - heading(a);
    turn = turn > 180 ? turn - 360 : turn < -180 ? turn + 360 : turn;
    EXPECT_NEAR(std::abs(turn), 18.0, 0.5);
    // To the right, as the mouse went (y is up: the look direction's turn to the right
    // has a cross product pointing down).
    EXPECT_LT(a[5] * turned[3] - a[3] * turned[5], 0.0) << "the view turned to the left";
    EXPECT_NEAR(turned[4], a[4], 1e-4) << "the pitch is kept";
    EXPECT_NEAR(turned[0], a[0], 1e-6) << "turning does not move the camera";

    // W until it has come 5 cm forward along the turned view.
    ASSERT_TRUE(inject("Input:InjectKey('W', true)")) << answer;
    const auto moved = [&](const std::vector<double>& p) {
        return std::sqrt((p[0] - a[0]) * (p[0] - a[0]) + (p[1] - a[1]) * (p[1] - a[1]) + (p[2] - a[2]) * (p[2] - a[2]));
    };
    const std::vector<double> b = poseWhen([&](const std::vector<double>& p) { return moved(p) > 0.05; });
    ASSERT_TRUE(inject("Input:InjectKey('W', false) Input:InjectMouseButton(3, false)")) << answer;
    ASSERT_EQ(b.size(), 6u) << "the camera did not move: " << answer;
    // Straight on along the turned view, which held through the frames since the turn.
    EXPECT_GT(dot(turned, b), 0.9999);
    const double along = sign * ((b[0] - a[0]) * b[3] + (b[1] - a[1]) * b[4] + (b[2] - a[2]) * b[5]);
    EXPECT_NEAR(along, moved(b), 1e-4);

    Picture pictures[2];
    const std::vector<double>* poses[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::vector<double>& p = *poses[i];
        const studio::CameraPose pose =
            PoseLooking(TVector3<float>(float(p[0]), float(p[1]), float(p[2])),
                        TVector3<float>(float(sign * p[3]), float(sign * p[4]), float(sign * p[5])));
        double differing = 1.0;
        std::string text;
        for (int attempt = 0; attempt < 400 && differing > 0.06; ++attempt) {
            ASSERT_TRUE(peer.Send(CaptureToolCall(id++, pose)));
            const std::optional<std::string> line = peer.ReadLine(120.0);
            ASSERT_TRUE(line.has_value()) << program.Output();
            pictures[i] = PictureOf(*line, text);
            if (!pictures[i].rgb.empty())
                differing = Differing(pictures[i],
                                      RayCast(pose, pictures[i].width, pictures[i].height, kOverviewFovY), 40);
            if (differing > 0.06)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        ASSERT_FALSE(pictures[i].rgb.empty()) << "last answer: " << text;
        EXPECT_LE(differing, 0.06) << "share of pixels unlike the ray cast from the script's pose";
    }
    // Turned and nearer: a different picture.
    EXPECT_GT(Differing(pictures[0], pictures[1], 40), 0.1);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60.0).exitCode, 0);
}

// The Null device draws nothing and reads nothing back, but it records every frame:
// the capture frame's main view is the requested camera, and the view the program
// had comes back after each capture.
TEST(McpCaptureCameraGLTest, OnTheNullDeviceTheCaptureFrameIsDrawnFromThePose) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without client support";
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
    TempDir home;
    ProgramProcess program(home.Path(), {"--window-size=320x240", "--render-device=Null", "--force-stdout-logsink",
                                         "--mcp-with-yq-client", "--mcp-port=0", "--auto-exit-after=900"});
    McpPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectToMcp(program, peer));

    struct Case {
        studio::CameraPose pose;
        TVector3<float> forward;
    };
    const auto pose = [](float x, float y, float z, float yaw, float pitch, float roll) {
        studio::CameraPose p;
        p.position = TVector3<float>(x, y, z);
        p.yaw = yaw, p.pitch = pitch, p.roll = roll;
        return p;
    };
    const Case cases[] = {
        {pose(0, 200, 0, 0, -90, 0), {0, -1, 0}}, // the tool's example: straight down
        {pose(3, 1.5f, -2, 90, 0, 0), {-1, 0, 0}},
        {pose(-10, 4, 25, 180, -30, 10), {0, -0.5f, 0.8660254f}},
    };
    const std::string number = "(-?[0-9.e+-]+)";
    const std::regex drawn("the capture frame is drawn from \\(" + number + ", " + number + ", " + number +
                           "\\) m looking along \\(" + number + ", " + number + ", " + number + "\\)");
    std::size_t seen = 0;
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(peer.Send(CaptureToolCall(id++, c.pose)));
        const std::optional<std::string> line = peer.ReadLine(120.0);
        ASSERT_TRUE(line.has_value()) << program.Output();
        // Nothing comes back from the Null device: the failure text.
        std::string text;
        EXPECT_TRUE(PictureOf(*line, text).rgb.empty());
        EXPECT_EQ(text, "Error: screenshot capture failed");
        // The newest capture frame's view: this request's camera.
        const std::string out = program.Output();
        std::smatch last;
        std::size_t count = 0;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), drawn); it != std::sregex_iterator(); ++it, ++count)
            last = *it;
        ASSERT_GT(count, seen) << out;
        seen = count;
        EXPECT_NEAR(std::stof(last[1]), c.pose.position.x, 1e-3f);
        EXPECT_NEAR(std::stof(last[2]), c.pose.position.y, 1e-3f);
        EXPECT_NEAR(std::stof(last[3]), c.pose.position.z, 1e-3f);
        EXPECT_NEAR(std::stof(last[4]), c.forward.x, 1e-4f);
        EXPECT_NEAR(std::stof(last[5]), c.forward.y, 1e-4f);
        EXPECT_NEAR(std::stof(last[6]), c.forward.z, 1e-4f);
        // The view the program had comes back once the capture is answered.
        EXPECT_TRUE(WaitForCount(program, "Screenshot camera: the view is given back", std::size_t(id - 1), 5.0));
    }

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60.0).exitCode, 0);
}

} // namespace
} // namespace yq::test
