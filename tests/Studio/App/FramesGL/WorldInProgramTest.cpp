// The program as a user starts it with no world given: the client starts its own
// local server on the sample tessary, connects, streams the sample world's voxels and
// draws them. The screen is read from outside through Xvfb's frame-buffer file and
// compared with a CPU ray cast of the sample world's shapes from the camera the
// client reports for its overview of the world. A second client on the same machine
// joins that server and shows the same world. Skipped in a build without server
// support (the client alone has no world to connect to).

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include "CapturePictures.h"
#include "SampleWorld.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 240;

// The sample world seen from the reported camera (up is +y), black where no shape is.
std::vector<std::uint8_t> RayCast(const double eye[3], const double target[3], double fovYDegrees, double aspect) {
    double f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const auto unit = [](double* v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        v[0] /= l, v[1] /= l, v[2] /= l;
    };
    unit(f);
    double r[3] = {-f[2], 0.0, f[0]};
    unit(r);
    const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    const double t = std::tan(fovYDegrees * 3.14159265358979 / 360.0);
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double sx = ((x + 0.5) / kWidth * 2 - 1) * t * aspect;
            const double sy = (1 - (y + 0.5) / kHeight * 2) * t; // top row first
            double d[3] = {f[0] + r[0] * sx + u[0] * sy, f[1] + r[1] * sx + u[1] * sy, f[2] + r[2] * sx + u[2] * sy};
            unit(d);
            if (const auto hit = sampleworld::CastRay(eye, d))
                std::memcpy(&rgb[(std::size_t(y) * kWidth + std::size_t(x)) * 3], hit->data(), 3);
        }
    return rgb;
}

// Pixels differing by more than `tolerance` in any channel, among those where the
// reference `b` shows a shape (elsewhere the client's sky shows).
int Differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int tolerance) {
    int n = 0;
    for (std::size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3) {
        if ((b[i] | b[i + 1] | b[i + 2]) == 0)
            continue;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a[i + std::size_t(c)]) - int(b[i + std::size_t(c)])) > tolerance) {
                ++n;
                break;
            }
    }
    return n;
}

void SavePpm(const fs::path& file, const std::vector<std::uint8_t>& rgb) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << kWidth << ' ' << kHeight << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
}

// What one client showed: the camera it reported, the reference from that camera and
// the screen closest to it within the settling time.
struct WorldPicture {
    bool viewed = false, drawn = false, parsed = false;
    std::vector<std::uint8_t> want, got;
    int differing = kWidth * kHeight;
    int open = 0; // pixels where the ray cast meets no shape
    int sky = 0;  // of those, the ones the screen does not show black
};

// Counts the open pixels of the reference and those of them the screen fills.
void CountSky(WorldPicture& p) {
    p.open = p.sky = 0;
    for (std::size_t i = 0; i + 2 < p.want.size() && i + 2 < p.got.size(); i += 3)
        if ((p.want[i] | p.want[i + 1] | p.want[i + 2]) == 0) {
            ++p.open;
            p.sky += (p.got[i] | p.got[i + 1] | p.got[i + 2]) != 0;
        }
}

// The sky is baked over the first frames after it is shown: it has come when it fills
// nine in ten of the open pixels.
bool SkyShows(const WorldPicture& p) { return p.sky > p.open * 9 / 10; }

WorldPicture Watch(ProgramProcess& program, const XvfbScreen& screen) {
    WorldPicture p;
    // Deadlines only a hang reaches: a loaded machine may take a minute to start a
    // server and stream a world.
    p.viewed = program.Started() && program.WaitForOutput("World view: overview of the voxel world", 240.0);
    p.drawn = p.viewed && program.WaitForOutput("RenderVoxelAtomStateTest: PASSED", 240.0);
    // The reported camera: eye, target (world units), field of view and aspect.
    std::smatch m;
    const std::string out = program.Output();
    const std::string number = "(-?[0-9.e+-]+)";
    const std::regex line("World view: overview of the voxel world from \\(" + number + ", " + number + ", " + number +
                          "\\) to \\(" + number + ", " + number + ", " + number +
                          "\\), vertical field of view " + number + " degrees, aspect " + number);
    p.parsed = std::regex_search(out, m, line);
    if (!p.parsed)
        return p;
    const double eye[3] = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
    const double target[3] = {std::stod(m[4]), std::stod(m[5]), std::stod(m[6])};
    p.want = RayCast(eye, target, std::stod(m[7]), std::stod(m[8]));
    // Nodes stream in over a few frames: the picture settles within seconds, or within
    // minutes on a loaded machine.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    const auto done = [&p] { return p.differing <= kWidth * kHeight / 50 && SkyShows(p); };
    while (p.drawn && !done() && std::chrono::steady_clock::now() < settled) {
        p.got = screen.Read();
        p.differing = p.got.empty() ? kWidth * kHeight : Differing(p.got, p.want, 12);
        CountSky(p);
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return p;
}

// Why a program test of the sample world cannot run in this build or on this machine
// (empty when it can).
std::string WhyThisCannotRun() {
    if (!studio::kHasServer)
        return "a build without server support";
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        return "needs Xvfb";
    return {};
}

// The program on `screen` with its MCP bridge, `peer` connected to it and `overview` its
// first drawn picture of the sample world; a fatal failure when any of them does not come.
void StartDrawnWithMcp(const XvfbScreen& screen, const fs::path& user, std::unique_ptr<ProgramProcess>& program,
                       McpPeer& peer, WorldPicture& overview) {
    program = screen.Start(user, {"--window-size=320x240", "--auto-exit-after=900", "--force-stdout-logsink",
                                  "--client-vram-mb=64", "--render-report", "--mcp-with-yq-client", "--mcp-port=0"});
    ASSERT_NO_FATAL_FAILURE(ConnectToMcp(*program, peer));
    overview = Watch(*program, screen);
    ASSERT_TRUE(overview.drawn) << program->Output();
}

void ExpectTheSampleWorld(const WorldPicture& p, const std::string& who, const std::string& output) {
    SCOPED_TRACE(who);
    ASSERT_TRUE(p.viewed) << "no overview camera reported:\n" << output;
    ASSERT_TRUE(p.drawn) << "no render atom drawn:\n" << output;
    ASSERT_TRUE(p.parsed);
    int covered = 0;
    for (std::size_t i = 0; i + 2 < p.want.size(); i += 3)
        covered += (p.want[i] | p.want[i + 1] | p.want[i + 2]) != 0;
    EXPECT_GT(covered, kWidth * kHeight / 8) << "the reference shows the world";
    // The client's scene is drawn after the world: its sky fills what the world left
    // open and stays behind the shapes.
    EXPECT_TRUE(SkyShows(p)) << p.sky << " of " << p.open << " open pixels show the client's sky";
    // All but 2 % of the pixels (shape edges) as the ray cast sees them.
    if (p.differing > kWidth * kHeight / 50) {
        const fs::path dir = fs::temp_directory_path();
        SavePpm(dir / ("world_in_program_" + who + "_screen.ppm"), p.got);
        SavePpm(dir / ("world_in_program_" + who + "_reference.ppm"), p.want);
        ADD_FAILURE() << p.differing << " pixels differ; pictures saved in " << dir.string();
    }
    EXPECT_EQ(output.find("RenderVoxelUpload"), std::string::npos) << "no upload failed";
}

// The first client, as a user starts it, starts the local server; a second one on the
// same machine finds that server through the ports file it wrote and joins it. Both
// windows show the sample world.
TEST(WorldInProgram, TheClientDrawsTheSampleWorldItsLocalServerStreamsAndASecondClientJoins) {
    if (const std::string why = WhyThisCannotRun(); !why.empty())
        GTEST_SKIP() << why;
    TempDir home;
    const XvfbScreen firstScreen(home.Path() / "fb-first", kWidth, kHeight);
    const XvfbScreen secondScreen(home.Path() / "fb-second", kWidth, kHeight);
    ASSERT_TRUE(firstScreen.Started() && secondScreen.Started());
    const std::vector<std::string> args = {"--window-size=320x240", "--auto-exit-after=900", "--force-stdout-logsink",
                                           "--client-vram-mb=64", "--render-report"};
    const fs::path firstHome = home.Path() / "first", secondHome = home.Path() / "second";
    auto first = firstScreen.Start(firstHome, args);
    const WorldPicture firstPicture = Watch(*first, firstScreen);

    WriteFileBytes(UserDataFolder(secondHome) / "server.xml", ReadFileBytes(UserDataFolder(firstHome) / "server.xml"));
    auto second = secondScreen.Start(secondHome, args);
    const WorldPicture secondPicture = firstPicture.drawn ? Watch(*second, secondScreen) : WorldPicture{};
    second->Signal(SIGTERM);
    const ProgramRun secondRun = second->Wait(60.0);
    first->Signal(SIGTERM);
    const ProgramRun firstRun = first->Wait(60.0);

    const std::string firstOut = first->Output(), secondOut = second->Output();
    ExpectTheSampleWorld(firstPicture, "first", firstOut);
    ExpectTheSampleWorld(secondPicture, "second", secondOut);
    EXPECT_EQ(firstRun.exitCode, 0);
    EXPECT_EQ(secondRun.exitCode, 0);
    EXPECT_NE(firstOut.find("Standalone server started"), std::string::npos);
    EXPECT_NE(secondOut.find("Standalone client using server ports from server.xml"), std::string::npos);
    EXPECT_EQ(secondOut.find("Standalone server started"), std::string::npos) << "the second joins, starts none";
}

// A world whose scripts never fade the screen in stays hidden: the sample tessary with
// its client script's `EnableRenderingWithFadeEffect` call taken out streams its world
// and sets the overview camera, yet the window shows only the background colour, frame
// after frame; the same call made later (here by an agent's Lua on the client) shows
// the world as the ray cast sees it, sky and all.
TEST(WorldInProgram, AWorldWhoseScriptsNeverEnableRenderingShowsOnlyTheBackground) {
    if (const std::string why = WhyThisCannotRun(); !why.empty())
        GTEST_SKIP() << why;
    TempDir home;
    const fs::path user = home.Path() / "user";
    const fs::path tessary = UserDataFolder(user) / "Tessary-Server" / "Tessary";
    fs::create_directories(tessary.parent_path());
    fs::copy(ProgramPath().parent_path() / "Data" / "SampleTessary", tessary, fs::copy_options::recursive);
    const fs::path script = tessary / "Scripts" / "Welcome.lua";
    std::string text = ReadFileBytes(script);
    const std::string call = "Client:EnableRenderingWithFadeEffect(0, 0.5)";
    const std::size_t at = text.find(call);
    ASSERT_NE(at, std::string::npos);
    text.erase(at, call.size());
    ASSERT_EQ(text.find("RenderingWithFadeEffect"), std::string::npos) << "no other fade in the script";
    WriteFileBytes(script, text);

    const XvfbScreen screen(home.Path() / "fb", kWidth, kHeight);
    ASSERT_TRUE(screen.Started());
    auto program = screen.Start(user, {"--window-size=320x240", "--auto-exit-after=900", "--force-stdout-logsink",
                                       "--client-vram-mb=64", "--render-report", "--mcp-with-yq-client",
                                       "--mcp-port=0"});
    McpPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectToMcp(*program, peer));
    ASSERT_TRUE(program->WaitForOutput("Welcome to the sample tessary (client)", 240.0)) << program->Output();
    ASSERT_TRUE(program->WaitForOutput("World view: overview of the voxel world", 240.0)) << program->Output();
    // Each answer of the client's Lua comes in a frame of its own: forty frames after the
    // world is in view, none of them has shown it.
    std::string answer;
    int id = 1;
    for (int frame = 0; frame < 40; ++frame)
        ASSERT_EQ(LuaNumbers(peer, id++, "return 1", answer).size(), 1u) << answer << "\n" << program->Output();
    const std::vector<std::uint8_t> hidden = screen.Read();
    ASSERT_EQ(hidden.size(), std::size_t(kWidth) * kHeight * 3);
    // The background colour starts as all four bytes 0: every pixel black.
    const std::size_t lit = std::size_t(std::count_if(hidden.begin(), hidden.end(), [](std::uint8_t v) { return v > 8; }));
    EXPECT_EQ(lit, 0u) << "neither the voxel world nor the client scene's sky shows";
    EXPECT_EQ(program->Output().find("RenderVoxelAtomStateTest"), std::string::npos) << "no voxel atom was drawn";

    ASSERT_EQ(LuaNumbers(peer, id++, "Client:EnableRenderingWithFadeEffect(0, 0) return 1", answer).size(), 1u)
        << answer << "\n" << program->Output();
    const WorldPicture picture = Watch(*program, screen);
    program->Signal(SIGTERM);
    const ProgramRun run = program->Wait(60.0);
    const std::string out = program->Output();
    ExpectTheSampleWorld(picture, "enabled by a later call", out);
    EXPECT_EQ(run.exitCode, 0);
}

// The red box's extent on a picture (top row first): left, top, right, bottom, or
// all -1 when no pixel of it shows.
std::array<int, 4> RedBoxExtent(const std::vector<std::uint8_t>& rgb) {
    std::array<int, 4> e{-1, -1, -1, -1};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* p = &rgb[(std::size_t(y) * kWidth + std::size_t(x)) * 3];
            if (!(p[0] > 80 && p[0] > p[1] * 2 && p[0] > p[2] * 2))
                continue;
            if (e[0] < 0)
                e = {x, y, x, y};
            e[0] = std::min(e[0], x), e[1] = std::min(e[1], y), e[2] = std::max(e[2], x), e[3] = std::max(e[3], y);
        }
    return e;
}

// The sample script's camera takes the view at the first right-button press: the window
// then shows the sample world as seen from that camera with the script's 50 degree
// field of view and the window's aspect (the red box keeps its proportions).
TEST(WorldInProgram, TheSampleScriptsCameraKeepsItsFieldOfViewAndTheWindowsAspect) {
    if (const std::string why = WhyThisCannotRun(); !why.empty())
        GTEST_SKIP() << why;
    TempDir home;
    const XvfbScreen screen(home.Path() / "fb", kWidth, kHeight);
    ASSERT_TRUE(screen.Started());
    std::unique_ptr<ProgramProcess> program;
    McpPeer peer;
    WorldPicture overview;
    ASSERT_NO_FATAL_FAILURE(StartDrawnWithMcp(screen, home.Path() / "user", program, peer, overview));
    ASSERT_TRUE(program->WaitForOutput("Welcome to the sample tessary (client)", 240.0)) << program->Output();

    int id = 1;
    std::string answer;
    ASSERT_EQ(LuaNumbers(peer, id++, "Input:InjectMouseButton(3, true) return 1", answer).size(), 1u) << answer << "\n" << program->Output();
    ASSERT_TRUE(program->WaitForOutput("Welcome: the camera follows the mouse", 240.0)) << program->Output();
    ASSERT_EQ(LuaNumbers(peer, id++, "Input:InjectMouseButton(3, false) return 1", answer).size(), 1u) << answer << "\n" << program->Output();
    // Where the script put its camera (metres), and its forward axis.
    const std::vector<double> pose =
        LuaNumbers(peer, id++,
                   "local c = Scene:GetActiveCamera() if not c then return end local o = c.obj local f = o.forward "
                   "return o.pos.x, o.pos.y, o.pos.z, f.x, f.y, f.z",
                   answer);
    ASSERT_EQ(pose.size(), 6u) << answer << "\n" << program->Output();
    EXPECT_NEAR(pose[0], 0.32, 1e-3);
    EXPECT_NEAR(pose[1], 0.28, 1e-3);
    EXPECT_NEAR(pose[2], 0.46, 1e-3);
    // The script looks at the world's centre; its forward axis points there or away.
    const double centre[3] = {0.125, 0.0625, 0.125};
    double look[3] = {pose[3], pose[4], pose[5]};
    if (look[0] * (centre[0] - pose[0]) + look[1] * (centre[1] - pose[1]) + look[2] * (centre[2] - pose[2]) < 0)
        look[0] = -look[0], look[1] = -look[1], look[2] = -look[2];
    const double eye[3] = {pose[0] * 8192.0, pose[1] * 8192.0, pose[2] * 8192.0};
    const double target[3] = {eye[0] + look[0] * 8192.0, eye[1] + look[1] * 8192.0, eye[2] + look[2] * 8192.0};
    // The script's field of view and the window's aspect.
    const std::vector<std::uint8_t> want = RayCast(eye, target, 50.0, double(kWidth) / double(kHeight));
    std::vector<std::uint8_t> got;
    int differing = kWidth * kHeight;
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (differing > kWidth * kHeight / 50 && std::chrono::steady_clock::now() < settled) {
        got = screen.Read();
        differing = got.empty() ? kWidth * kHeight : Differing(got, want, 12);
        if (differing > kWidth * kHeight / 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (differing > kWidth * kHeight / 50) {
        const fs::path dir = fs::temp_directory_path();
        SavePpm(dir / "script_camera_screen.ppm", got);
        SavePpm(dir / "script_camera_reference.ppm", want);
        ADD_FAILURE() << differing << " pixels differ from the script camera's view; pictures saved in "
                      << dir.string();
    }
    const std::array<int, 4> wantBox = RedBoxExtent(want), gotBox = RedBoxExtent(got);
    ASSERT_GE(wantBox[0], 0) << "the red box is in view";
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(gotBox[i], wantBox[i], 3) << "the red box's side " << i;

    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(60.0).exitCode, 0);
}

// The share of all pixels that differ by more than `tolerance` in any channel.
double DifferingAnywhere(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int tolerance) {
    if (a.size() != b.size() || a.empty())
        return 1.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < a.size(); i += 3)
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(int(a[i + c]) - int(b[i + c])) > tolerance) {
                ++n;
                break;
            }
    return double(n) / double(a.size() / 3);
}

// The picture turned upside down (rows in the other order).
std::vector<std::uint8_t> Flipped(const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> out(rgb.size());
    const std::size_t row = std::size_t(kWidth) * 3;
    for (std::size_t y = 0; y < std::size_t(kHeight) && (y + 1) * row <= rgb.size(); ++y)
        std::memcpy(&out[(std::size_t(kHeight) - 1 - y) * row], &rgb[y * row], row);
    return out;
}

// A capture taken from the window's own camera shows the world as the window does. A
// client script gives the window a camera with the sample script's 50 degree field of
// view (the framing's own is 40); once the screen shows the world from it,
// "capture_screenshot" is asked from that camera's pose: the capture sees with the
// window camera's field of view, so the objects keep their size. The answer's JPEG and the screenshot file the capture leaves are
// decoded by stb_image (top row first) and compared with the screen as Xvfb holds it.
TEST(WorldInProgram, ACaptureFromTheWindowsCameraMatchesTheWindowsPixels) {
    if (const std::string why = WhyThisCannotRun(); !why.empty())
        GTEST_SKIP() << why;
    TempDir home;
    const XvfbScreen screen(home.Path() / "fb", kWidth, kHeight);
    ASSERT_TRUE(screen.Started());
    const fs::path user = home.Path() / "user";
    std::unique_ptr<ProgramProcess> program;
    McpPeer peer;
    WorldPicture overview;
    ASSERT_NO_FATAL_FAILURE(StartDrawnWithMcp(screen, user, program, peer, overview));

    // Low over the +x side, looking at the world's centre: the ground below, the boxes
    // standing on it.
    int id = 1;
    std::string answer;
    const std::vector<double> placed = LuaNumbers(
        peer, id++,
        "local eye = Scene:CreateObject('Capture Test Camera') eye.pos = Vec3(0.43, 0.17, 0.3) "
        "eye:LookAt(Vec3(0.125, 0.0625, 0.125)) local c = eye:AddCamera() c.fovY = 50 c.zNear = 0.005 "
        "c.zFar = 10 Scene:SetActiveCamera(c) local f = eye.forward "
        "return eye.pos.x, eye.pos.y, eye.pos.z, f.x, f.y, f.z",
        answer);
    ASSERT_EQ(placed.size(), 6u) << answer << "\n" << program->Output();
    const double centre[3] = {0.125, 0.0625, 0.125};
    double look[3] = {placed[3], placed[4], placed[5]};
    if (look[0] * (centre[0] - placed[0]) + look[1] * (centre[1] - placed[1]) + look[2] * (centre[2] - placed[2]) < 0)
        look[0] = -look[0], look[1] = -look[1], look[2] = -look[2];
    const studio::CameraPose pose =
        PoseLooking(TVector3<float>(float(placed[0]), float(placed[1]), float(placed[2])),
                    TVector3<float>(float(look[0]), float(look[1]), float(look[2])));
    const Picture want = test::RayCast(pose, kWidth, kHeight, 50.0);

    // The window shows the world from the script's camera (all but 2 % of the shapes'
    // pixels as the ray cast sees them).
    Picture window{kWidth, kHeight, {}};
    double windowDiffering = 1.0;
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (windowDiffering > 0.02 && std::chrono::steady_clock::now() < settled) {
        window.rgb = screen.Read();
        windowDiffering = test::Differing(window, want, 12);
        if (windowDiffering > 0.02)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_LE(windowDiffering, 0.02) << "the window shows the script camera's view";

    // The capture from the same pose, and the screen after it (the view given back is
    // the same camera). Nodes may still stream in between two pictures: both are taken
    // again until they agree, within a deadline only a hang reaches.
    Picture capture;
    double captureDiffering = 1.0, windowAfter = 1.0;
    std::string text;
    const auto agreed = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while ((captureDiffering > 0.06 || windowAfter > 0.005) && std::chrono::steady_clock::now() < agreed) {
        ASSERT_TRUE(peer.Send(CaptureToolCall(id++, pose)));
        const std::optional<std::string> line = peer.ReadLine(120.0);
        ASSERT_TRUE(line.has_value()) << program->Output();
        capture = PictureOf(*line, text);
        window.rgb = screen.Read();
        if (!capture.rgb.empty()) {
            captureDiffering = test::Differing(capture, want, 40);
            windowAfter = DifferingAnywhere(capture.rgb, window.rgb, 12);
        }
        if (captureDiffering > 0.06 || windowAfter > 0.005)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(capture.width, kWidth) << text;
    ASSERT_EQ(capture.height, kHeight);
    EXPECT_LE(captureDiffering, 0.06) << "share of the shapes' pixels unlike the ray cast";

    // The screenshot file of the capture, decoded apart from the project's image.
    Picture file;
    std::error_code ec;
    fs::path newest;
    for (const fs::directory_entry& e : fs::directory_iterator(UserDataFolder(user) / "Screenshots", ec))
        if (newest.empty() || fs::last_write_time(e.path(), ec) > fs::last_write_time(newest, ec))
            newest = e.path();
    if (!newest.empty()) {
        const std::string bytes = ReadFileBytes(newest);
        int channels = 0;
        std::uint8_t* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()),
                                                 &file.width, &file.height, &channels, 3);
        if (px)
            file.rgb.assign(px, px + std::size_t(file.width) * std::size_t(file.height) * 3);
        stbi_image_free(px);
    }
    ASSERT_FALSE(file.rgb.empty()) << "a screenshot file under Screenshots";

    // Every pixel, sky included, against the window's own. JPEG at quality 100 moves a
    // channel by a few steps (in the runs here at most 4, and one pixel in 80,000 by
    // more): a channel may differ by up to 12, and half a percent of the pixels (shape
    // edges, should a node stream in between the two pictures) further. The sample
    // client draws no user interface over the world, and the capture holds none, so no
    // room is left for one; upside down, three quarters of the pixels differ.
    const struct {
        const char* name;
        const Picture* picture;
    } pictures[] = {{"MCP answer", &capture}, {"screenshot file", &file}};
    for (const auto& c : pictures) {
        SCOPED_TRACE(c.name);
        const double differing = DifferingAnywhere(c.picture->rgb, window.rgb, 12);
        if (differing > 0.005) {
            const fs::path dir = fs::temp_directory_path();
            SavePpm(dir / "capture_window_screen.ppm", window.rgb);
            SavePpm(dir / "capture_window_capture.ppm", c.picture->rgb);
            ADD_FAILURE() << differing << " of the pixels unlike the window's; pictures saved in " << dir.string();
        }
        // Upside down it would be another picture.
        EXPECT_GT(DifferingAnywhere(Flipped(c.picture->rgb), window.rgb, 12), 0.2);
    }

    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(60.0).exitCode, 0);
}

// The developer's forced depth range reaches the window's projection: with the near
// plane forced 3 m out (the sample world is a quarter of a metre across and the camera
// stands within half a metre of it) none of the shapes is drawn; unforced again, the
// window shows them as the ray cast does.
TEST(WorldInProgram, TheDevelopersForcedDepthRangeClipsTheWindowsView) {
    if (const std::string why = WhyThisCannotRun(); !why.empty())
        GTEST_SKIP() << why;
    TempDir home;
    const XvfbScreen screen(home.Path() / "fb", kWidth, kHeight);
    ASSERT_TRUE(screen.Started());
    std::unique_ptr<ProgramProcess> program;
    McpPeer peer;
    WorldPicture overview;
    ASSERT_NO_FATAL_FAILURE(StartDrawnWithMcp(screen, home.Path() / "user", program, peer, overview));
    int id = 1;
    std::string answer;
    const std::vector<double> placed = LuaNumbers(
        peer, id++,
        "local eye = Scene:CreateObject('Depth Test Camera') eye.pos = Vec3(0.43, 0.17, 0.3) "
        "eye:LookAt(Vec3(0.125, 0.0625, 0.125)) local c = eye:AddCamera() c.fovY = 50 c.zNear = 0.005 "
        "c.zFar = 10 Scene:SetActiveCamera(c) local f = eye.forward "
        "return eye.pos.x, eye.pos.y, eye.pos.z, f.x, f.y, f.z",
        answer);
    ASSERT_EQ(placed.size(), 6u) << answer << "\n" << program->Output();
    const double centre[3] = {0.125, 0.0625, 0.125};
    double look[3] = {placed[3], placed[4], placed[5]};
    if (look[0] * (centre[0] - placed[0]) + look[1] * (centre[1] - placed[1]) + look[2] * (centre[2] - placed[2]) < 0)
        look[0] = -look[0], look[1] = -look[1], look[2] = -look[2];
    const Picture want = test::RayCast(
        PoseLooking(TVector3<float>(float(placed[0]), float(placed[1]), float(placed[2])),
                    TVector3<float>(float(look[0]), float(look[1]), float(look[2]))),
        kWidth, kHeight, 50.0);
    // The share of the picture's pixels where the ray cast sees a shape and the window
    // shows another colour, once it reaches `done`.
    const auto settle = [&](const std::function<bool(double)>& done) {
        double differing = -1.0;
        Picture window{kWidth, kHeight, {}};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        do {
            window.rgb = screen.Read();
            differing = test::Differing(window, want, 12);
            if (done(differing))
                return differing;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < deadline);
        const fs::path dir = fs::temp_directory_path();
        SavePpm(dir / "forced_depth_screen.ppm", window.rgb);
        SavePpm(dir / "forced_depth_reference.ppm", want.rgb);
        ADD_FAILURE() << "pictures saved in " << dir.string();
        return differing;
    };
    ASSERT_LE(settle([](double d) { return d <= 0.02; }), 0.02) << "the window shows the script camera's view";
    ASSERT_EQ(LuaNumbers(peer, id++,
                         "YQ:SetLogValue('DevRend/Z-Near', 3) YQ:SetLogValue('DevRend/Z-Far', 10) "
                         "YQ:SetLogValue('DevRend/Z-Force', 1) return 1",
                         answer)
                  .size(),
              1u)
        << answer << "\n" << program->Output();
    // Differing counts over the whole picture: hidden shapes make every pixel the ray
    // cast gives a shape differ.
    std::size_t shapes = 0;
    for (std::size_t i = 0; i + 2 < want.rgb.size(); i += 3)
        shapes += (want.rgb[i] | want.rgb[i + 1] | want.rgb[i + 2]) != 0;
    const double covered = double(shapes) / double(want.rgb.size() / 3);
    ASSERT_GT(covered, 0.1) << "the camera sees the world";
    EXPECT_GE(settle([&](double d) { return d >= covered * 0.98; }), covered * 0.98)
        << "forced planes beyond the world hide it";
    ASSERT_EQ(LuaNumbers(peer, id++, "YQ:SetLogValue('DevRend/Z-Force', 0) return 1", answer).size(), 1u) << answer << "\n" << program->Output();
    EXPECT_LE(settle([](double d) { return d <= 0.02; }), 0.02) << "unforced, the camera's own planes again";
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(60.0).exitCode, 0);
}

// A client script's thumbnail of the sample world's voxel object ("Welcome", which holds
// the world's voxel file): the client knows the object's entity once the server's
// voxel entity exists, and the thumbnail draws that entity alone, upright. The file is
// decoded by stb_image apart from the project's image.
TEST(WorldInProgram, AClientsThumbnailOfTheSampleWorldsObjectShowsTheWorldUpright) {
    if (const std::string why = WhyThisCannotRun(); !why.empty())
        GTEST_SKIP() << why;
    TempDir home;
    const XvfbScreen screen(home.Path() / "fb", kWidth, kHeight);
    ASSERT_TRUE(screen.Started());
    std::unique_ptr<ProgramProcess> program;
    McpPeer peer;
    WorldPicture overview;
    ASSERT_NO_FATAL_FAILURE(StartDrawnWithMcp(screen, home.Path() / "user", program, peer, overview));

    // Thumbnails go to the program's own data folder: a name of this run's own.
    const std::string name = "world-in-program-" + std::to_string(::getpid()) + "-" + home.Path().filename().string();
    std::string answer;
    const std::vector<double> length = LuaNumbers(
        peer, 1,
        "local o = Scene:GetObjectByName('Welcome') if not o then return -1 end "
        "return #Client:CaptureObjectThumbnail(o, {size = 128, name = '" + name + "'})",
        answer);
    ASSERT_EQ(length.size(), 1u) << answer << "\n" << program->Output();
    ASSERT_GT(length[0], 0.0) << "a thumbnail was asked for:\n" << program->Output();
    ASSERT_TRUE(program->WaitForOutput("Object thumbnail: finished '" + name + "'", 240.0)) << program->Output();
    std::smatch m;
    const std::string out = program->Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Object thumbnail saved: ([^\\n]*" + name +
                                                     "\\.png) \\(128x128, rendered 512x512\\)")))
        << out;
    const fs::path file = m[1].str();
    const std::string png = ReadFileBytes(file);
    // The picture and its sidecars leave the program's folder with the test.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(file.parent_path(), ec))
        if (e.path().filename().string().rfind(name + ".png", 0) == 0)
            fs::remove(e.path(), ec);
    const SampleWorldThumbnail thumbnail = ReadSampleWorldThumbnail(png);
    EXPECT_EQ(thumbnail.width, 128);
    EXPECT_EQ(thumbnail.height, 128);
    ExpectTheSampleWorldUpright(thumbnail);
    if (HasFailure())
        WriteFileBytes(fs::temp_directory_path() / "world_in_program_thumbnail.png", png);

    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(60.0).exitCode, 0);
}

} // namespace
} // namespace yq::test
