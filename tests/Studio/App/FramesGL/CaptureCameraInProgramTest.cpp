// The capture camera and the shadow map's summary in a client run on the GL back end
// under Xvfb (the Studio in a forked child): the capture mode's idle frames, the
// settling count of a client's capture, the capture pose in the client scene's view
// override while a capture settles, and the summary values of the shadow map that
// video start allocates.

#include "Core/CommandLine.h"
#include "Core/Script/FrameClock.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/YQLog.h"
#include "Network/MCP/McpPeer.h"
#include "Render/PreRender/PreRender.h"
#include "Scene/Scene.h"
#include "Studio/App/MCP.h"
#include "Studio/App/Context.h"
#include "Studio/App/ShellOps.h"
#include "Studio/App/Studio.h"
#include "Studio/Client/Client.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

class CaptureCameraInProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        GuardLocalServerSearch(home.Path(), {}, searchGuard);
        // Only the sample's scene: no client script moves the camera or hides the world.
        const fs::path scenes = UserDataFolder(home.Path()) / "Tessary-Server" / "Tessary" / "Scenes";
        fs::create_directories(scenes);
        fs::copy_file(ProgramPath().parent_path() / "Data" / "SampleTessary" / "Scenes" / "InitScene.yqScene",
                      scenes / "InitScene.yqScene", fs::copy_options::overwrite_existing);
    }
    TempDir home;
    std::optional<RefusingPorts> searchGuard;
};

// Waits for `done`, with a deadline only a hang reaches; false when the run ended first.
bool WaitFor(const std::function<bool()>& done) {
    bool held = false;
    WaitUntil(
        [&] {
            held = done();
            return held || studio::GetContext().exitRequested.load();
        },
        180.0);
    return held;
}

// Runs the Studio with `arguments` while `probe` runs on a thread of its own once the
// renderer is up; `probe` answers the child's exit code and the run ends after it.
int RunWithProbe(const fs::path& home, const std::string& arguments,
                 const std::function<int(Dispatcher& update)>& probe) {
    setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    std::atomic<int> outcome{10};
    std::thread prober([&] {
        const bool up = WaitFor([] {
            const studio::Studio* s = studio::GetContext().platformStudio;
            return s && s->rendererState.load() == 1 && studio::GetContext().updateDispatcher;
        });
        std::shared_ptr<Dispatcher> update = studio::GetContext().updateDispatcher;
        if (up && update)
            outcome = probe(*update);
        studio::GetContext().RequestExitApp("capture camera probe done");
    });
    const CommandLine commandLine(HandLocalServerFreePorts(arguments), ProgramPath().string());
    const int code = studio::RunStudio(commandLine);
    prober.join();
    return code != 0 ? 2 : outcome.load();
}

// Runs `check` in later update phases, one at a time, until it answers true.
bool EachUpdatePhaseUntil(Dispatcher& update, const std::function<bool()>& check) {
    auto pending = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    return WaitFor([&] {
        if (!pending->exchange(true))
            update.RunAsync("capture camera check", [check, pending, finished] {
                if (check())
                    finished->store(true);
                pending->store(false);
            });
        return finished->load();
    });
}

// Capture mode with nothing to capture: every frame takes the idle path, which puts the
// capture pose at the idle default (0, 1000, 0), yaw 0, pitch 90, roll 0.
int IdleRun(const fs::path& home) {
    return RunWithProbe(home, "--render-mode-capture --auto-exit-after=600 --window-size=320x240 "
                              "--diag-skip-voxel-draws",
                        [](Dispatcher& update) {
        // Shared with the checks: one may still be queued when a run ends early.
        auto first = std::make_shared<std::int64_t>(-1);
        auto result = std::make_shared<std::atomic<int>>(20);
        const bool seen = EachUpdatePhaseUntil(update, [first, result] {
            const std::int64_t frame = GetFrameClock().appFrame;
            if (*first < 0)
                *first = frame;
            if (frame < *first + 10)
                return false;
            const studio::Context& c = studio::GetContext();
            if (!c.renderModeCapture)
                *result = 21;
            else {
                const studio::CameraPose& p = c.capturePose;
                const bool idle = p.position.x == 0.0f && p.position.y == 1000.0f && p.position.z == 0.0f &&
                                  p.yaw == 0.0f && p.pitch == 90.0f && p.roll == 0.0f;
                *result = idle ? 0 : 22;
            }
            return true;
        });
        return seen ? result->load() : 23;
    });
}

TEST_F(CaptureCameraInProgramTest, CaptureModeIdleFramesTakeTheIdlePose) {
    EXPECT_EXIT(ExitChild(IdleRun(home.Path())), ::testing::ExitedWithCode(0), "")
        << "22: the capture pose is not the idle default after ten idle frames";
}

// A client's capture with an idle back end settles for `captureSettleFrames` frames: the
// accepting frame sets the countdown to 5 and the following frames count it down, so
// while the picture is pending the update phases see it between 1 and 5.
int SettlingRun(const fs::path& home) {
    return RunWithProbe(home, "--auto-exit-after=600 --window-size=320x240 --diag-skip-voxel-draws",
                        [](Dispatcher& update) {
        update.RunAsync("screenshot request", [] {
            if (studio::Client* c = studio::GetContext().appClient)
                c->RequestScreenshot(0, 0, 95);
        });
        auto highest = std::make_shared<std::atomic<int>>(0);
        const bool finished = EachUpdatePhaseUntil(update, [highest] {
            const studio::Context& c = studio::GetContext();
            *highest = std::max<int>(highest->load(), c.captureSettleCountdown);
            const studio::Client* client = c.appClient;
            return client && client->GetScreenshotCapture().done;
        });
        if (!finished)
            return 30;
        const int settleFrames = studio::GetContext().captureSettleFrames;
        if (settleFrames != 5)
            return 31;
        return *highest >= 1 && *highest <= settleFrames ? 0 : 32;
    });
}

TEST_F(CaptureCameraInProgramTest, ClientCaptureSettlesByItsCountdown) {
    EXPECT_EXIT(ExitChild(SettlingRun(home.Path())), ::testing::ExitedWithCode(0), "")
        << "32: the settling countdown never left 0 while the capture was pending";
}

// While a capture settles with the camera not kept, each update phase gives the client's
// scene the capture pose as its view override; once the picture is taken, or while the
// client keeps its camera, the scene has none. Two captures in one run: the AI session's
// from an explicit pose (the camera moves: the override is the requested position), then
// the client's own (it keeps its camera: no override while it settles).
int OverrideRun(const fs::path& home) {
    return RunWithProbe(home, "--mcp-with-yq-client --mcp-port=0 --auto-exit-after=600 --window-size=320x240 "
                              "--diag-skip-voxel-draws",
                        [](Dispatcher& update) {
        // The MCP socket's port, read where the service runs.
        auto port = std::make_shared<std::atomic<int>>(0);
        if (!EachUpdatePhaseUntil(update, [port] {
                const studio::MCP* mcp = studio::GetContext().mcp.get();
                *port = mcp ? mcp->GetPort() : 0;
                return *port != 0;
            }))
            return 50;
        McpPeer peer;
        if (!peer.Connect(static_cast<std::uint16_t>(port->load())) || !peer.Initialize())
            return 51;
        if (!peer.Send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":"
                       "\"capture_screenshot\",\"arguments\":{\"camera_pos_x\":3,\"camera_pos_y\":40,"
                       "\"camera_pos_z\":-7,\"camera_rot_x\":-60,\"camera_rot_y\":30,\"camera_rot_z\":0,"
                       "\"max_width\":64}}}\n"))
            return 52;
        // What the update phases saw, kept apart per capture (the requested position is
        // the tool call's).
        struct Seen {
            std::atomic<int> settling{0};   // phases with the countdown above 0
            std::atomic<int> overridden{0}; // of those, phases whose scene had the override
            std::atomic<int> atRequested{0}; // of those, phases whose override was the requested position
            std::atomic<bool> overrideAfter{false}; // the override still on once the picture was taken
        };
        // `needSettling`: the watch ends only once a check saw the capture settle. The checks
        // are posted one after another from this thread, not run in every phase, so a
        // capture that settles within a few frames (the client's own, which keeps its
        // camera) can settle and finish between two checks when this thread is late.
        const auto watch = [&update](const std::shared_ptr<Seen>& seen, const std::function<bool()>& done,
                                     bool needSettling = true) {
            return EachUpdatePhaseUntil(update, [seen, done, needSettling,
                                                 requested = TVector3<float>(3.0f, 40.0f, -7.0f)] {
                const studio::Context& c = studio::GetContext();
                const scene::Scene* scene = c.appClient ? c.appClient->GetScene() : nullptr;
                if (!scene)
                    return false;
                const bool overridden = scene->IsViewOverridden();
                if (c.captureSettleCountdown > 0) {
                    ++seen->settling;
                    if (overridden) {
                        ++seen->overridden;
                        const TVector3<float>& at = scene->GetViewOverridePosition();
                        if (at.x == requested.x && at.y == requested.y && at.z == requested.z)
                            ++seen->atRequested;
                    }
                    return false;
                }
                // Before the capture is accepted the countdown is 0 too.
                if ((needSettling && seen->settling == 0) || !done())
                    return false;
                seen->overrideAfter = overridden;
                return true;
            });
        };
        const auto ai = std::make_shared<Seen>();
        if (!watch(ai, [] {
                const studio::MCP* mcp = studio::GetContext().mcp.get();
                return mcp && !mcp->GetLocalScreenshot().active;
            }))
            return 53;
        const std::optional<std::string> answer = peer.ReadLine(120.0);
        if (!answer || answer->find("\"image\"") == std::string::npos)
            return 54; // no picture: the capture did not run its course
        if (ai->settling == 0)
            return 55;
        if (ai->overridden != ai->settling || ai->atRequested != ai->settling)
            return 56;
        if (ai->overrideAfter)
            return 57;
        update.RunAsync("screenshot request", [] {
            if (studio::Client* c = studio::GetContext().appClient)
                c->RequestScreenshot(0, 0, 95);
        });
        const auto own = std::make_shared<Seen>();
        if (!watch(
                own,
                [] {
                    const studio::Client* c = studio::GetContext().appClient;
                    return c && c->GetScreenshotCapture().done;
                },
                false))
            return 58;
        // Every settling phase a check saw had no override, and none was left after.
        return own->overridden == 0 && !own->overrideAfter ? 0 : 60;
    });
}

TEST_F(CaptureCameraInProgramTest, SettlingCaptureGivesTheClientSceneItsPoseUnlessTheCameraIsKept) {
    EXPECT_EXIT(ExitChild(OverrideRun(home.Path())), ::testing::ExitedWithCode(0), "")
        << "56: a settling frame's scene lacked the override at the requested position; "
           "57: the override outlived the capture; 60: a kept camera overrode the scene";
}

// The shadow map video start allocates fills the summary values; "Shadows/Enabled" is
// whether the render context supports shadows (feature 1), and the others mirror the
// quality table's row for option "cascade-shadow-quality" 2: 2048 square, 2 cascades,
// 2.0 voxels per texel.
int ShadowSummaryRun(const fs::path& home) {
    return RunWithProbe(home, "--cascade-shadow-quality=2 --auto-exit-after=600 --window-size=320x240 "
                              "--diag-skip-voxel-draws",
                        [](Dispatcher& update) {
        auto result = std::make_shared<std::atomic<int>>(40);
        const bool seen = EachUpdatePhaseUntil(update, [result] {
            const studio::Studio* s = studio::GetContext().platformStudio;
            if (!s || !s->renderContext)
                return false;
            const bool supported = s->renderContext->IsStateSupported(1);
            YQLog& log = YQLog::Get();
            if (!supported)
                *result = 41; // the GL back end supports shadows; nothing to compare with
            else if (log.GetValue("Shadows/Enabled", -1.0f) != 1.0f)
                *result = 42;
            else if (log.GetValue("Shadows/Quality", -1.0f) != 2.0f || log.GetValue("Shadows/Maps", -1.0f) != 2.0f ||
                     log.GetValue("Shadows/Map Size", -1.0f) != 2048.0f ||
                     log.GetValue("Shadows/Voxel per Texel", -1.0f) != 2.0f)
                *result = 43;
            else
                *result = 0;
            return true;
        });
        return seen ? result->load() : 44;
    });
}

TEST_F(CaptureCameraInProgramTest, ShadowSummaryTellsWhetherShadowsAreSupported) {
    EXPECT_EXIT(ExitChild(ShadowSummaryRun(home.Path())), ::testing::ExitedWithCode(0), "")
        << "42: \"Shadows/Enabled\" is not the render context's support for shadows";
}

} // namespace
} // namespace yq::test
