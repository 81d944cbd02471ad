// Platform events and the platform self-tests in a running program: events are
// injected through the SDL layer while the program runs in this (forked) process;
// the self-tests run the program as a child process.

#include "TestSupport.h"

#include "Core/CommandLine.h"
#include "Core/Script/UniversalLinkEvent.h"
#include "Core/System/SDLPlatform.h"
#include "Core/UI/Input.h"
#include "Studio/App/Context.h"
#include "Studio/App/PlatformRequests.h"
#include "Studio/App/Studio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

class PlatformInProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("XDG_DATA_HOME", (home.Path() / "xdg").c_str(), 1);
        setenv("HOME", home.Path().c_str(), 1);
    }
    TempDir home;
};

// Runs the program here with `args` while `inject` runs on a thread of its own once
// the platform takes requests (the window and SDL are up); 0 when the run ended well.
int RunWithInjection(const std::string& args, const std::function<void()>& inject) {
    std::thread injector([&] {
        // Until the renderer is up: SDL runs and the frames dispatch events.
        for (int i = 0; i < 800; ++i) {
            const studio::Studio* s = studio::GetContext().platformStudio;
            if (s && s->rendererState.load() == 1)
                break;
            Sleep(0.025);
        }
        Sleep(0.3);
        inject();
    });
    const CommandLine commandLine(args, ProgramPath().string());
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
    // The injection ends the run once its events had time to pass, so a slow start on
    // a loaded machine cannot end the run before the key goes down; the timer is only
    // a safety net.
    const int code = RunWithInjection("--auto-exit-after=60", [&] {
        sdl::PushEvent(Key(sdl::EVENT_KEY_DOWN, 4, 'a'));
        Sleep(0.3);
        for (std::uint32_t type : between) {
            sdl::PushEvent(sdl::MakeEvent(type));
            Sleep(0.3);
        }
        // Frames on a loaded machine may come far apart: leave several of them to
        // take the events in before the run ends.
        Sleep(2.0);
        studio::GetContext().RequestExitApp("held-input test done");
    });
    if (code != 0)
        return 2;
    const bool held = Input::Get().heldInputs.keys.count(4) != 0;
    return held == expectHeld ? 0 : 3;
}

TEST_F(PlatformInProgramTest, HeldInputIsReleasedOnFocusLossAndInTheBackground) {
    EXPECT_EXIT(std::_Exit(HeldKeyRun({}, true)), ::testing::ExitedWithCode(0), "")
        << "without a release the key stays down";
    EXPECT_EXIT(std::_Exit(HeldKeyRun({sdl::EVENT_WINDOW_FOCUS_LOST}, false)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(HeldKeyRun({sdl::EVENT_WILL_ENTER_BACKGROUND, sdl::EVENT_DID_ENTER_FOREGROUND}, false)),
                ::testing::ExitedWithCode(0), "");
}

bool IsFullScreen() {
    const studio::Context& c = studio::GetContext();
    return c.systemWindow && (sdl::GetWindowFlags(c.systemWindow->GetSDLWindow()) & sdl::WINDOW_FULLSCREEN) != 0;
}

// 0: Alt+Enter went full screen and F11 came back; plain Enter changed nothing.
int FullScreenKeysRun() {
    int result = 0;
    // A window of a fixed size (option "window-size") takes no full-screen mode.
    const int code = RunWithInjection("--auto-exit-after=4", [&] {
        sdl::PushEvent(Key(sdl::EVENT_KEY_DOWN, 40, sdl::KEY_RETURN));
        Sleep(0.5);
        if (IsFullScreen())
            result = 4;
        sdl::PushEvent(Key(sdl::EVENT_KEY_DOWN, 40, sdl::KEY_RETURN, sdl::KMOD_RALT));
        Sleep(0.8);
        if (result == 0 && !IsFullScreen())
            result = 5;
        sdl::PushEvent(Key(sdl::EVENT_KEY_DOWN, 68, sdl::KEY_F11));
        Sleep(0.8);
        if (result == 0 && IsFullScreen())
            result = 6;
    });
    return code != 0 ? 2 : result;
}

TEST_F(PlatformInProgramTest, AltEnterAndF11ToggleFullScreen) {
    EXPECT_EXIT(std::_Exit(FullScreenKeysRun()), ::testing::ExitedWithCode(0), "");
}

// 0: the links reached the client and the logs, all of them redacted.
int LinksRun(const fs::path& home) {
    static const char drop[] = "https://evil.example/x?token=2";
    static const char path[] = "C:\\maps\\a.vox";
    const int code = RunWithInjection("--auto-exit-after=3", [] {
        PostUniversalLink("halvorn://p/abc?ticket=1");
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_DROP_FILE);
        e.drop.data = drop;
        sdl::PushEvent(e);
        e.drop.data = path;
        sdl::PushEvent(e);
        Sleep(0.5);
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
    EXPECT_EXIT(std::_Exit(LinksRun(home.Path())), ::testing::ExitedWithCode(0), "");
}

// 0: a flood of events is drained over several frames, never more than the queue holds.
int FloodRun() {
    int result = 0;
    const int code = RunWithInjection("--auto-exit-after=3", [&] {
        for (int i = 0; i < 5000; ++i) {
            sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
            e.motion.x = float(i % 600);
            e.motion.y = 10.0f;
            if (!sdl::PushEvent(e))
                break;
        }
        for (int i = 0; i < 40; ++i) {
            studio::Studio* s = studio::GetContext().platformStudio;
            if (s && s->platformEventQueue.Size() > 1024)
                result = 3;
            Sleep(0.01);
        }
        Sleep(0.5);
    });
    if (code != 0)
        return 2;
    return result;
}

TEST_F(PlatformInProgramTest, AFloodIsDrainedWithinTheQueueBounds) {
    EXPECT_EXIT(std::_Exit(FloodRun()), ::testing::ExitedWithCode(0), "");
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
