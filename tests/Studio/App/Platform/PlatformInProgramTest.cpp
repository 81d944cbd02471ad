// Platform events and the platform self-tests in a running program: events are
// injected through the SDL layer while the program runs in this (forked) process;
// the self-tests run the program as a child process.

#include "TestSupport.h"

#include "Core/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/UniversalLinkEvent.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/UI/Input.h"
#include "Studio/App/Context.h"
#include "Studio/App/PlatformRequests.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/Studio.h"
#include "Studio/Korvane/FirstScene.h"
#include "game_volume/kqProjCore.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace yq::test {
namespace {

namespace fs = std::filesystem;


class PlatformInProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("XDG_DATA_HOME", (home.Path() / "xdg").c_str(), 1);
        setenv("HOME", home.Path().c_str(), 1);
        GuardLocalServerSearch(home.Path(), {}, searchGuard);
    }
    TempDir home;
    std::optional<RefusingPorts> searchGuard; // held by the test, inherited by the run's child
};



// Waits for `rounds` update phases to pass, one after another: a task queued on the
// update dispatcher runs in the next update phase, after that frame has taken in and
// routed the platform events. Three rounds see every event pushed before the call
// through polling, routing and what the routing asked for.
bool WaitForUpdates(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) {
        const std::shared_ptr<Dispatcher> update = studio::GetContext().updateDispatcher;
        if (!update)
            return false;
        auto ran = std::make_shared<std::atomic<bool>>(false);
        update->RunAsync("test: update round", [ran] { ran->store(true); });
        if (!WaitUntil([&] { return ran->load() || studio::GetContext().exitRequested.load(); }))
            return false;
        if (!ran->load())
            return false;
    }
    return true;
}

// Runs the program here with `args` while `inject` runs on a thread of its own once
// the platform takes requests (the window and SDL are up); 0 when the run ended well.
// The injection ends the run itself when it is done; "--auto-exit-after" in `args`
// is only a safety net against a hang.
int RunWithInjection(const std::string& args, const std::function<void()>& inject) {
    std::thread injector([&] {
        // Until the renderer is up and frames run: SDL runs and the frames dispatch events.
        const bool up = WaitUntil([] {
            const studio::Studio* s = studio::GetContext().platformStudio;
            return (s && s->rendererState.load() == 1) || studio::GetContext().exitRequested.load();
        });
        if (up && WaitForUpdates(1))
            inject();
        studio::GetContext().RequestExitApp("injection done");
    });
    const CommandLine commandLine(HandLocalServerFreePorts(args), ProgramPath().string());
    const int code = studio::RunStudio(commandLine);
    injector.join();
    return code;
}

sdl::Event Key(std::uint32_t type, std::uint32_t scancode, std::uint32_t key, std::uint16_t mod = 0) {
    sdl::Event e = sdl::MakeEvent(type);
    e.key.scancode = scancode;
    e.key.key = key;
    e.key.mod = mod;
    e.key.down = type == sdl::EVENT_KEY_DOWN;
    return e;
}

// 0: the key the injection pressed is still held at the end exactly when `expectHeld`.
int HeldKeyRun(const std::vector<std::uint32_t>& between, bool expectHeld) {
    bool passed = false;
    const int code = RunWithInjection("--auto-exit-after=600", [&] {
        sdl::PushEvent(Key(sdl::EVENT_KEY_DOWN, 4, 'a'));
        if (!WaitForUpdates())
            return;
        // Pushed together: a program in the background runs no updates until it is
        // back in the foreground.
        for (std::uint32_t type : between)
            sdl::PushEvent(sdl::MakeEvent(type));
        passed = WaitForUpdates();
    });
    if (code != 0 || !passed)
        return 2;
    const bool held = Input::Get().heldInputs.keys.count(4) != 0;
    return held == expectHeld ? 0 : 3;
}

TEST_F(PlatformInProgramTest, HeldInputIsReleasedOnFocusLossAndInTheBackground) {
    EXPECT_EXIT(ExitChild(HeldKeyRun({}, true)), ::testing::ExitedWithCode(0), "")
        << "without a release the key stays down";
    EXPECT_EXIT(ExitChild(HeldKeyRun({sdl::EVENT_WINDOW_FOCUS_LOST}, false)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ExitChild(HeldKeyRun({sdl::EVENT_WILL_ENTER_BACKGROUND, sdl::EVENT_DID_ENTER_FOREGROUND}, false)),
                ::testing::ExitedWithCode(0), "");
}

bool IsFullScreen() {
    const studio::Context& c = studio::GetContext();
    return c.systemWindow && (sdl::GetWindowFlags(c.systemWindow->GetSDLWindow()) & sdl::WINDOW_FULLSCREEN) != 0;
}

// 0: Alt+Enter went full screen and F11 came back; plain Enter changed nothing.
int FullScreenKeysRun() {
    int result = 1;
    // A window of a fixed size (option "window-size") takes no full-screen mode.
    const int code = RunWithInjection("--auto-exit-after=600", [&] {
        sdl::PushEvent(Key(sdl::EVENT_KEY_DOWN, 40, sdl::KEY_RETURN));
        // A request plain Enter made would have been taken within these frames.
        if (!WaitForUpdates(5)) {
            result = 3;
            return;
        }
        if (IsFullScreen()) {
            result = 4;
            return;
        }
        sdl::PushEvent(Key(sdl::EVENT_KEY_DOWN, 40, sdl::KEY_RETURN, sdl::KMOD_RALT));
        if (!WaitUntil(IsFullScreen)) {
            result = 5;
            return;
        }
        sdl::PushEvent(Key(sdl::EVENT_KEY_DOWN, 68, sdl::KEY_F11));
        if (!WaitUntil([] { return !IsFullScreen(); })) {
            result = 6;
            return;
        }
        result = 0;
    });
    return code != 0 ? 2 : result;
}

TEST_F(PlatformInProgramTest, AltEnterAndF11ToggleFullScreen) {
    EXPECT_EXIT(ExitChild(FullScreenKeysRun()), ::testing::ExitedWithCode(0), "");
}

// 0: the links reached the client and the logs, all of them redacted.
int LinksRun(const fs::path& home) {
    static const char drop[] = "https://evil.example/x?token=2";
    static const char path[] = "C:\\maps\\a.vox";
    const int code = RunWithInjection("--auto-exit-after=600", [] {
        PostUniversalLink("halvorn://p/abc?ticket=1");
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_DROP_FILE);
        e.drop.data = drop;
        sdl::PushEvent(e);
        e.drop.data = path;
        sdl::PushEvent(e);
        WaitForUpdates();
    });
    if (code != 0)
        return 2;
    std::vector<LogRecord> log;
    for (const auto& entry : fs::directory_iterator(UserDataFolder(home) / "Logs"))
        for (LogRecord& r : ParseLogFile(entry.path()))
            log.push_back(std::move(r));
    if (FindRecord(log, "Universal link : 'halvorn://p/abc?<redacted>'") < 0)
        return 3;
    if (FindRecord(log, "Client::SetTessaryURL: https://make.halvorn.world/p/abc?<redacted>") < 0)
        return 4;
    if (FindRecord(log, "Ignoring a URL handed to the app that is not a world link: "
                        "'https://evil.example/x?<redacted>'") < 0)
        return 5;
    if (AnyRecordContains(log, "ticket=1") || AnyRecordContains(log, "token=2"))
        return 6;
    return 0;
}

TEST_F(PlatformInProgramTest, LinksReachTheClientAndTheLogRedacted) {
    EXPECT_EXIT(ExitChild(LinksRun(home.Path())), ::testing::ExitedWithCode(0), "");
}

// 0: a flood of events is drained over several frames, never more than the queue holds.
int FloodRun() {
    int result = 0;
    const int code = RunWithInjection("--auto-exit-after=600", [&] {
        for (int i = 0; i < 5000; ++i) {
            sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
            e.motion.x = float(i % 600);
            e.motion.y = 10.0f;
            if (!sdl::PushEvent(e))
                break;
        }
        // Watched over the frames that drain it: it never holds more than its bound.
        for (int round = 0; round < 8; ++round) {
            studio::Studio* s = studio::GetContext().platformStudio;
            if (s && s->platformEventQueue.Size() > 1024)
                result = 3;
            if (!WaitForUpdates(1))
                result = 4;
        }
    });
    if (code != 0)
        return 2;
    return result;
}

TEST_F(PlatformInProgramTest, AFloodIsDrainedWithinTheQueueBounds) {
    EXPECT_EXIT(ExitChild(FloodRun()), ::testing::ExitedWithCode(0), "");
}

// Runs `read` in the next update phase (where the world scene's state is changed) and
// waits for it; false when the run ended first.
bool OnUpdate(const std::function<void()>& read) {
    const std::shared_ptr<Dispatcher> update = studio::GetContext().updateDispatcher;
    if (!update)
        return false;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    update->RunAsync("test: read the world scene", [ran, read] {
        read();
        ran->store(true);
    });
    return WaitUntil([&] { return ran->load() || studio::GetContext().exitRequested.load(); }) && ran->load();
}

// A volume video of the program's renderer, made for the test: a source whose frames
// last 20 ms, played on the microsecond clock, kept out of the scans.
struct TestVideo {
    std::int32_t id = -1;
    bool paused = false;
    std::int64_t time = 0;
};
YQRendVolume::_YQVVRenderer* ProgramRenderer() {
    const studio::Studio* s = studio::GetContext().platformStudio;
    return s && s->worldScene ? s->worldScene->GetRenderer() : nullptr;
}
void MakeVideo(TestVideo& v) {
    YQRendVolume::_YQVVRenderer* r = ProgramRenderer();
    if (!r)
        return;
    const std::int32_t source = r->CreateSource();
    if (YQRendVolume::_Source* src = r->GetSource(source)) {
        src->streamInfo.timingValues[0] = 20000;
        src->streamInfo.timingValues[1] = 0;
    }
    v.id = r->CreateEntity(source, -1);
    if (YQRendVolume::_Entity* e = r->GetEntity(v.id)) {
        e->entityFlags &= std::uint8_t(~YQRendVolume::_Entity::kGlobalVisibility);
        e->playback.StartMicrosecondClock(0);
        e->playback.playbackMode = 2;
    }
}
void ReadVideo(TestVideo& v) {
    YQRendVolume::_YQVVRenderer* r = ProgramRenderer();
    if (const YQRendVolume::_Entity* e = r ? r->GetEntity(v.id) : nullptr) {
        v.paused = (e->playback.flags & 1u) != 0;
        v.time = e->playback.accumulatedTime;
    }
}

// 0: with "Server Input Inject", this machine's P switched the server user's tool, C
// its material, Space paused the video, Period and Comma moved it a frame on and back
// while paused, and Space again resumed it.
int LegacyKeysRun(const fs::path& home) {
    int result = 1;
    const int code = RunWithInjection("--auto-exit-after=600", [&] {
        ConfigMapBasic::GetGlobal()->SetBool("Server Input Inject", true);
        const bool scene = WaitUntil([] {
            const studio::Studio* s = studio::GetContext().platformStudio;
            return (s && s->worldScene) || studio::GetContext().exitRequested.load();
        });
        if (!scene || !WaitForUpdates()) {
            result = 3;
            return;
        }
        // A key held for a few frames, then let go: each press is seen once.
        auto tap = [](std::uint32_t scancode) {
            sdl::PushEvent(Key(sdl::EVENT_KEY_DOWN, scancode, 0));
            const bool held = WaitForUpdates();
            sdl::PushEvent(Key(sdl::EVENT_KEY_UP, scancode, 0));
            return held && WaitForUpdates();
        };
        std::int32_t tool = -1, material = -1;
        const auto readTool = [&] {
            _KqProjCore& core = GetProjCore();
            tool = core.users.server.tool;
            material = core.legacyTools.Get(tool).material;
        };
        if (!OnUpdate(readTool) || !tap(19) || !OnUpdate(readTool) || tool != 1) {
            result = 4;  // P: the cycle's first tool
            return;
        }
        const std::int32_t before = material;
        if (!tap(6) || !OnUpdate(readTool) || material == before) {
            result = 5;  // C: the next material of the cycle
            return;
        }
        TestVideo video;
        if (!OnUpdate([&] { MakeVideo(video); }) || video.id < 0) {
            result = 6;
            return;
        }
        struct Step {
            std::uint32_t key;
            bool paused;
            std::int64_t moved;  // from the time when it was paused
        } const steps[] = {{44, true, 0}, {55, true, 20000}, {54, true, 0}, {44, false, 0}};
        std::int64_t pausedAt = 0;
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            if (!tap(steps[i].key) || !OnUpdate([&] { ReadVideo(video); })) {
                result = 7;
                return;
            }
            if (i == 0)
                pausedAt = video.time;
            if (video.paused != steps[i].paused || (steps[i].paused && video.time != pausedAt + steps[i].moved)) {
                result = 8 + int(i);
                return;
            }
        }
        result = 0;
    });
    if (code != 0)
        return 2;
    if (result != 0)
        return result;
    std::vector<LogRecord> log;
    for (const auto& entry : fs::directory_iterator(UserDataFolder(home) / "Logs"))
        for (LogRecord& r : ParseLogFile(entry.path()))
            log.push_back(std::move(r));
    if (FindRecordStartingWith(log, "[legacy] Switching tool from ") < 0)
        return 20;
    if (CountRecords(log, "[legacy] DoLegacyVVPlaybackControl: paused/unpaused VVs") != 2)
        return 21;
    if (FindRecord(log, "[legacy] DoLegacyVVPlaybackControl: VV seek by 1 frames") < 0 ||
        FindRecord(log, "[legacy] DoLegacyVVPlaybackControl: VV seek by -1 frames") < 0)
        return 22;
    return 0;
}

TEST_F(PlatformInProgramTest, TheServerUsersToolMaterialAndVideoKeysWork) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "the server user is the person at a server's machine";
    EXPECT_EXIT(ExitChild(LegacyKeysRun(home.Path())), ::testing::ExitedWithCode(0), "");
}

// The Null back end on a real window: its surface goes and comes back with the
// lifecycle events.
class PlatformSelfTestRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
    }
    TempDir home;
};

TEST_F(PlatformSelfTestRun, RenderReportAndLifecycleOnNull) {
    const ProgramRun run = RunProgram(home.Path(), {"--render-device=Null", "--render-report", "--render-platform-lifecycle-test",
                                                    "--render-device-vsyncmode=Disabled", "--max-client-fps=200",
                                                    "--auto-exit-after=4"},
                                      90.0);
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_GE(FindRecord(run.log, "RenderPlatformTest: PASSED (owned text/drop events, bounded queues, resize epochs, "
                                  "minimize, failed init/restore, loss, shutdown)"),
              0);
    EXPECT_GE(FindRecord(run.log, "RenderPlatformFrames: PASSED (120 owner services, event delivery outside polling, "
                                  "synchronous requests, surface epochs)"),
              0);
    EXPECT_GE(FindRecord(run.log, "RenderPlatformLifecycleTest: PASSED (production suspend/restore service, "
                                  "invalidated epochs, failed restore remains suspended: false)"),
              0);
    EXPECT_FALSE(AnyRecordContains(run.log, ": FAILED"));
    EXPECT_FALSE(AnyRecordContains(run.log, "Options not used")) << "the self-test options are read later in the run";
}

TEST_F(PlatformSelfTestRun, AFailedRestoreStaysSuspendedAndEndsTheRun) {
    const ProgramRun run =
        RunProgram(home.Path(), {"--render-device=Null", "--render-platform-lifecycle-test", "--render-platform-fail-restore",
                                 "--render-device-vsyncmode=Disabled", "--max-client-fps=200"},
                   90.0);
    EXPECT_GE(FindRecord(run.log, "RenderPlatformLifecycleTest: PASSED (production suspend/restore service, "
                                  "invalidated epochs, failed restore remains suspended: true)"),
              0);
    EXPECT_TRUE(AnyRecordContains(run.log, "Completed injected platform restore failure test"));
}

} // namespace
} // namespace yq::test
