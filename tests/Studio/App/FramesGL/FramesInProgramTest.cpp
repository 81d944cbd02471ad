// The client on the GL back end under Xvfb: frames recorded, published, replayed
// and presented every turn (overlapped with the worker's update, or synchronous),
// the worker's report lines, a screenshot of the hidden world saved as a JPEG,
// the screen itself read from outside through Xvfb's frame-buffer file, and a run
// that ends with every GPU object released.

#include "Core/CommandLine.h"
#include "Core/File/FilePath.h"
#include "Core/Image/Image.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/Context.h"
#include "Studio/App/ShellOps.h"
#include "Studio/App/Studio.h"
#include "Core/Thread/Dispatcher.h"
#include "Studio/Client/Client.h"
#include "TestSupport.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

class FramesInProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        GuardLocalServerSearch(home.Path(), {}, searchGuard);
    }
    TempDir home;
    std::optional<RefusingPorts> searchGuard; // held by the test, inherited by the run's child
};

TEST_F(FramesInProgramTest, OverlapModeReportsEveryStep) {
    // The self-checks count 120 frames each; the run lasts until all of them reported.
    const ProgramRun run = RunProgramUntil(
        home.Path(), {"--render-report"},
        {"RenderUpdateOwnerServiceTest: PASSED", "RenderWorkerPreRenderFrames: PASSED", "RenderUpdateWorkerFrames: PASSED",
         "RenderNativeOverlapFrames: PASSED"});
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<LogRecord>& log = run.log;
    for (const char* line :
         {"RenderUpdateWorker: enabled separate update thread (bounded previous-frame replay overlap)",
          "RenderUpdateOwnerServiceTest: PASSED (first worker request completed on graphics owner)",
          "RenderWorkerPreRenderFrames: PASSED (120 Update/PreRender worker completions, owner publication/replay)"})
        EXPECT_EQ(CountRecords(log, line), 1) << line;
    EXPECT_GE(FindRecordStartingWith(log, "RenderUpdateWorkerFrames: PASSED (120 updates on worker"), 0);
    EXPECT_GE(FindRecordStartingWith(log, "RenderNativeOverlapFrames: PASSED (120 retained frames"), 0);
    EXPECT_GE(FindRecordStartingWith(log, "Graphics Options - vsync mode"), 0);
    EXPECT_GE(FindRecord(log, "platform: Linux_GL"), 0);
    for (const char* never : {"RenderWholeFrame: frame dropped", "RenderUpdateWorker: update handoff failed",
                              "RenderWholeFrame: owner unavailable", "FAILED",
                              // the back end's scan at its end: every GPU object was released
                              "not removed"})
        EXPECT_FALSE(AnyRecordContains(log, never)) << never;
}

TEST_F(FramesInProgramTest, SynchronousModeRunsWithoutTheWorker) {
    const ProgramRun run = RunProgramUntil(home.Path(), {"--render-update-synchronous", "--render-update-overlap"},
                                           {"RenderWholeFrameFrames: PASSED"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_FALSE(AnyRecordContains(run.log, "RenderUpdateWorker: enabled"));
    EXPECT_FALSE(AnyRecordContains(run.log, "frame dropped"));
    EXPECT_GE(FindRecordStartingWith(run.log, "RenderWholeFrameFrames: PASSED"), 0) << "frames were replayed";
}

// The benchmarks' run without the render phase: no worker (nothing would replay what
// it records), no hand-off failure, and the GPU objects still released at the end.
TEST_F(FramesInProgramTest, RenderPhaseOffRunsWithoutTheWorker) {
    const ProgramRun run = RunProgram(home.Path(), {"--render-phase-off", "--auto-exit-after=1"});
    ASSERT_EQ(run.exitCode, 0);
    for (const char* never : {"RenderUpdateWorker: enabled", "handoff failed", "frame dropped", "not removed"})
        EXPECT_FALSE(AnyRecordContains(run.log, never)) << never;
}

TEST_F(FramesInProgramTest, OwnerFailureFallsBackToSynchronousUpdates) {
    const ProgramRun run = RunProgramUntil(home.Path(), {"--render-update-owner-failure-test"},
                                           {"RenderUpdateOwnerFailureTest: PASSED"});
    ASSERT_EQ(run.exitCode, 0);
    const int injected = FindRecord(run.log, "RenderUpdateOwnerFailureTest: injecting expected owner callback exception");
    ASSERT_GE(injected, 0);
    EXPECT_EQ(CountRecords(run.log, "RenderUpdateWorker: update handoff failed; continuing with synchronous updates"), 1);
    EXPECT_GT(FindRecord(run.log,
                         "RenderUpdateOwnerFailureTest: PASSED (owner exception completed producer, worker joined, "
                         "synchronous updates continue)"),
              injected);
    EXPECT_FALSE(AnyRecordContains(run.log, "frame dropped"));
}

// A build that starts its local server fills an empty tessary with the sample, whose
// scripts would then run in these worlds. Seeding only the sample's scene keeps the
// tessary free of scripts: what the window shows is up to the test.
void SeedTessaryWithoutScripts(const fs::path& home) {
    const fs::path scenes = UserDataFolder(home) / "Tessary-Server" / "Tessary" / "Scenes";
    fs::create_directories(scenes);
    fs::copy_file(ProgramPath().parent_path() / "Data" / "SampleTessary" / "Scenes" / "InitScene.yqScene",
                  scenes / "InitScene.yqScene", fs::copy_options::overwrite_existing);
}

// The child's result: 0 when the client's screenshot arrived as a JPEG of the screen
// colour, saved under "Screenshots". The picture is taken some frames after the request
// (the capture settles first), and by then the client's scene draws its default sky over
// the whole view; the run hides the world as a client script would
// (DisableRenderingWithFadeEffect), which keeps the scene hidden behind the screen colour.
int ScreenshotRun(const fs::path& home) {
    setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    studio::screenColor = {40, 120, 200, 255};
    std::atomic<int> outcome{10};
    // Each step waits for what it needs, with a deadline only a hang reaches, and the
    // requester ends the run itself once the screenshot is in.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || studio::GetContext().exitRequested.load())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    std::thread requester([&] {
        // Frames run on the GL back end once the renderer is up.
        const bool up = waitFor([] {
            const studio::Studio* s = studio::GetContext().platformStudio;
            return s && s->rendererState.load() == 1 && studio::GetContext().updateDispatcher;
        });
        std::shared_ptr<Dispatcher> frame = studio::GetContext().updateDispatcher;
        if (up && frame) {
            // The "update loading results" tasks run in the update phase, beside the client.
            frame->RunAsync("screenshot request", [] {
                studio::DisableRenderingWithFadeEffect(0, 0.0f);
                if (studio::Client* c = studio::GetContext().appClient)
                    c->RequestScreenshot(0, 0, 95);
            });
            // One check in the queue at a time: each looks in a later update phase.
            auto pending = std::make_shared<std::atomic<bool>>(false);
            waitFor([&] {
                if (!pending->exchange(true))
                    frame->RunAsync("screenshot check", [&outcome, pending] {
                        const studio::Client* c = studio::GetContext().appClient;
                        if (c && c->GetScreenshotCapture().done)
                            outcome = c->GetScreenshotCapture().bytes.size() > 100 ? 0 : 11;
                        pending->store(false);
                    });
                return outcome != 10;
            });
        }
        studio::GetContext().RequestExitApp("screenshot test done");
    });
    // Voxel draws are off: a build that starts its local server would otherwise show the
    // sample world over the centre.
    const CommandLine commandLine(
        HandLocalServerFreePorts("--auto-exit-after=600 --window-size=320x240 --diag-skip-voxel-draws"),
        ProgramPath().string());
    if (studio::RunStudio(commandLine) != 0) {
        requester.join();
        return 2;
    }
    requester.join();
    if (outcome != 0)
        return outcome;
    const fs::path folder = UserDataFolder(home) / "Screenshots";
    if (!fs::is_directory(folder))
        return 3;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        const Image image{FilePath::FromUtf8(e.path().string())};
        if (!image.IsValid() || image.mips.empty())
            return 4;
        const std::uint32_t w = image.mips[0].width, h = image.mips[0].height;
        if (w != 320 || h != 240)
            return 5;
        const std::size_t px = image.data.size() / (std::size_t(w) * h);
        const std::uint8_t* centre = image.data.data() + (std::size_t(h / 2) * w + w / 2) * px;
        const auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
        return near(centre[0], 40) && near(centre[1], 120) && near(centre[2], 200) ? 0 : 6;
    }
    return 7;
}

TEST_F(FramesInProgramTest, ScreenshotOfTheClearedFrameIsSavedAsJPEG) {
    SeedTessaryWithoutScripts(home.Path());
    EXPECT_EXIT(ExitChild(ScreenshotRun(home.Path())), ::testing::ExitedWithCode(0), "");
    if (HasFailure())
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(home.Path()))
            if (e.path().extension() == ".log")
                for (const LogRecord& r : ParseLogFile(e.path()))
                    if (r.level != "info" && r.level != "debug")
                        ADD_FAILURE() << r.level << ": " << r.message;
}

TEST_F(FramesInProgramTest, TheScreenShowsTheClearColour) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs Xvfb";
    // Without the server half the program starts no local server, so the script that
    // hides the world never reaches it and its client draws its own sky.
    if (!studio::kHasServer)
        GTEST_SKIP() << "needs the server half (the local server delivers the script)";
    // A display of its own with a white root window whose screen lands in a file; the
    // program's window covers it and is cleared black every frame.
    const XvfbScreen screen(home.Path() / "fb", 400, 300, true);
    ASSERT_TRUE(screen.Started());
    int whiteBefore = 0;
    std::uint8_t rgb[3] = {};
    for (int i = 0; i < 40 && !whiteBefore; ++i) {
        if (screen.Pixel(200, 150, rgb) && rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255)
            whiteBefore = 1;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Voxel draws are off: a build that starts its local server would otherwise show
    // the sample world over the centre once it has streamed in; and the tessary's one
    // client script hides the world (the client's sky with it) at once.
    // The run ends when the test has looked; the timer is a safety net against a hang.
    SeedTessaryWithoutScripts(home.Path());
    {
        const fs::path scripts = UserDataFolder(home.Path()) / "Tessary-Server" / "Tessary" / "Scripts";
        fs::create_directories(scripts);
        fs::copy_file(ProgramPath().parent_path() / "Data" / "SampleTessary" / "Scripts" / "Welcome.lua.zma",
                      scripts / "Welcome.lua.zma", fs::copy_options::overwrite_existing);
        WriteFileBytes(scripts / "Welcome.lua", "local Hide = {}\n"
                                                "function Hide:Start()\n"
                                                "    if self.onClient then\n"
                                                "        Client:DisableRenderingWithFadeEffect(0, 0)\n"
                                                "        Log('the world is hidden')\n"
                                                "    end\n"
                                                "end\n"
                                                "return Hide\n");
    }
    auto program = screen.Start(home.Path(), {"--window-size=400x300", "--auto-exit-after=600", "--force-stdout-logsink",
                                              "--diag-skip-voxel-draws"});
    bool running = program->Started() && program->WaitForOutput("RenderWholeFrameFrames: PASSED", 240.0) &&
                   program->WaitForOutput("the world is hidden", 240.0);
    // The frames after the script's call show the clear colour.
    int black = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (running && black < 16 && std::chrono::steady_clock::now() < deadline) {
        black = 0;
        for (int dy = 0; dy < 4; ++dy)
            for (int dx = 0; dx < 4; ++dx)
                if (screen.Pixel(198 + dx, 148 + dy, rgb) && rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0)
                    ++black;
        if (black < 16)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    program->Signal(SIGTERM);
    const ProgramRun run = program->Wait(60.0);
    ASSERT_TRUE(running);
    EXPECT_EQ(whiteBefore, 1) << "the screen file is read";
    EXPECT_EQ(black, 16) << "the window shows the clear colour";
    EXPECT_EQ(run.exitCode, 0);
}

// With the test VR device on GL the views end after the frame's replay, the device
// presents instead of the window, and the client stays off the update worker.
TEST_F(FramesInProgramTest, VRTestDeviceFramesReplayIntoTheEyes) {
    // 120 replayed frames, then the run ends and the device reports what it was given.
    const ProgramRun run =
        RunProgramUntil(home.Path(), {"--render-vr-test-device=stereo"}, {"RenderWholeFrameFrames: PASSED"});
    ASSERT_EQ(run.exitCode, 0);
    const int removed = FindRecordStartingWith(run.log, "VR: test device removed after ");
    ASSERT_GE(removed, 0);
    unsigned long long submits = 0, begun = 0, ended = 0;
    ASSERT_EQ(std::sscanf(run.log[std::size_t(removed)].message.c_str(),
                          "VR: test device removed after %llu submitted frames, %llu views begun, %llu ended", &submits,
                          &begun, &ended),
              3);
    EXPECT_GT(submits, 10u);
    EXPECT_EQ(begun, 2 * submits);
    EXPECT_EQ(ended, begun);
    EXPECT_FALSE(AnyRecordContains(run.log, "RenderUpdateWorker: enabled"));
    EXPECT_FALSE(AnyRecordContains(run.log, "frame dropped"));
    EXPECT_FALSE(AnyRecordContains(run.log, "not removed")) << "eye targets released with the renderer's objects";
}

// One object thumbnail rendered on GL: the main target at the supersampled size,
// cleared with the job's background, read back after the warm-up and written as a
// PNG of the requested size.
TEST_F(FramesInProgramTest, ObjectThumbnailIsRenderedAndWritten) {
    const ProgramRun run = RunProgramUntil(home.Path(), {"--render-object-thumbnail-test"},
                                           {"Object thumbnail: finished 'thumbnail-test'"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(CountRecords(run.log, "Object thumbnail: starting 'thumbnail-test'"), 1);
    EXPECT_EQ(CountRecords(run.log, "Object thumbnail: finished 'thumbnail-test'"), 1);
    EXPECT_TRUE(AnyRecordContains(run.log, "(64x64, rendered 256x256)"));
    const fs::path file = UserDataFolder(home.Path()) / "Thumbnails" / "thumbnail-test.png";
    ASSERT_TRUE(fs::exists(file));
    Image picture;
    ASSERT_TRUE(picture.LoadFromFile(FilePath(file)));
    ASSERT_FALSE(picture.mips.empty());
    ASSERT_EQ(picture.mips[0].width, 64u);
    ASSERT_EQ(picture.mips[0].height, 64u);
    ASSERT_EQ(picture.format, PixelFormat::RGBA8888);
    const std::uint8_t* centre = picture.mips[0].data + (32 * 64 + 32) * 4;
    EXPECT_GE(centre[0], 250);
    EXPECT_LE(centre[1], 5);
    EXPECT_LE(centre[2], 5);
    EXPECT_FALSE(AnyRecordContains(run.log, "not removed"));
}

} // namespace
} // namespace yq::test
