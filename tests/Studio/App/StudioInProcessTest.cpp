// The Studio object run in this test process (in a forked child, since a Studio runs
// the whole program and leaves process-wide state behind).

#include "TestSupport.h"

#include "Core/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/FrameClock.h"
#include "Core/Thread/Dispatcher.h"
#include "MUI/UIMeshObject.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/EnvironmentLighting.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/Context.h"
#include "Studio/App/Studio.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TCont.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

class StudioInProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        setenv("XDG_DATA_HOME", (home.Path() / "xdg").c_str(), 1);
        setenv("HOME", home.Path().c_str(), 1);
        GuardLocalServerSearch(home.Path(), {}, searchGuard);
    }

    std::vector<LogRecord> Log() const {
        const fs::path logs = UserDataFolder(home.Path()) / "Logs";
        for (const auto& e : fs::directory_iterator(logs))
            return ParseLogFile(e.path());
        return {};
    }

    static int Run(const std::string& arguments) {
        const CommandLine commandLine(HandLocalServerFreePorts(arguments), ProgramPath().string());
        return studio::RunStudio(commandLine);
    }

    TempDir home;
    std::optional<RefusingPorts> searchGuard; // held by the test, inherited by the run's child
};

TEST_F(StudioInProcessTest, FailedStartReturnsOneAndShutsDownOnce) {
    EXPECT_EXIT(ExitChild(Run("--render-platform-fail-init")), ::testing::ExitedWithCode(1), "");
    const auto log = Log();
    EXPECT_EQ(CountRecords(log, "Closing Korvane Studio, reason: Failed to initialize video - graphics "
                                "adapter/context creation failed, see the errors above"),
              1);
    // No frame ran: the configuration is saved by shutdown alone.
    EXPECT_TRUE(fs::exists(UserDataFolder(home.Path()) /
                           (studio::kHasServer ? (studio::kHasClient ? "StudioCfg.yqConfig" : "ServerCfg.yqConfig")
                                               : "UserCfg.yqConfig")));
}

TEST_F(StudioInProcessTest, ExitRequestFromAnotherThreadEndsTheRunWithItsReason) {
    EXPECT_EXIT(
        {
            // The request may come before, during or after start-up: it is kept and
            // ends the loop at the end of a frame.
            std::thread worker([] { studio::GetContext().RequestExitApp("worker thread request"); });
            const int code = Run("");
            worker.join();
            ExitChild(code);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_GE(FindRecord(Log(), "Closing Korvane Studio, reason: worker thread request"), 0);
}

TEST_F(StudioInProcessTest, WindowlessAndMakerIdOptionsReachTheBanner) {
    EXPECT_EXIT(ExitChild(Run("--auto-exit-after=0 --windowless --MakerID=abc")), ::testing::ExitedWithCode(0), "");
    EXPECT_GE(FindRecord(Log(), "Windowless mode: true"), 0);

    TempDir other;
    setenv("XDG_DATA_HOME", (other.Path() / "xdg").c_str(), 1);
    EXPECT_EXIT(ExitChild(Run("--auto-exit-after=0 --windowless=0")), ::testing::ExitedWithCode(0), "");
    const fs::path logs = UserDataFolder(other.Path()) / "Logs";
    std::vector<LogRecord> log;
    for (const auto& e : fs::directory_iterator(logs))
        log = ParseLogFile(e.path());
    EXPECT_GE(FindRecord(log, "Windowless mode: false"), 0);
}


// The one environment lighting of the process is made with the renderer at video start
// (the sky pass and the lit materials' constants reach it through the process-wide
// pointer), with the renderer's adapter type and front end, and is gone again after
// shutdown.
TEST_F(StudioInProcessTest, VideoStartMakesTheEnvironmentLightingAndShutdownRemovesIt) {
    EXPECT_EXIT(
        {
            auto verdict = std::make_shared<std::atomic<int>>(1);
            std::thread worker([verdict] {
                auto up = [] {
                    const studio::Studio* s = studio::GetContext().platformStudio;
                    return s && s->rendererState.load() == 1;
                };
                WaitUntil([&] { return up() || studio::GetContext().IsExitRequested(); });
                if (up()) {
                    const studio::Studio* s = studio::GetContext().platformStudio;
                    const render::EnvironmentLighting* env = render::GetEnvironmentLighting();
                    // A windowless run renders on the Null back end (adapter type 1).
                    *verdict = env == nullptr                                                     ? 2
                               : env->adapterType != 1                                            ? 3
                               : &env->preRender != static_cast<const render::PreRender*>(
                                                        s->renderContext.get())                   ? 4
                                                                                                  : 0;
                }
                studio::GetContext().RequestExitApp("environment lighting checked");
            });
            const int code = Run("--windowless --auto-exit-after=600");
            worker.join();
            // 2: none made; 3: another adapter type; 4: another front end; 5: not removed.
            ExitChild(code != 0 ? 10 : verdict->load() != 0 ? verdict->load()
                                   : render::GetEnvironmentLighting() != nullptr ? 5 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StudioInProcessTest, ShutdownReturnsRegisteredTimersBeforeThePoolsAreFreed) {
    EXPECT_EXIT(
        {
            legacy_test::LegacyLogCapture legacy;
            {
                PooledSlotTable<_KqTimer>& timers = KqTimerRegistry();
                std::lock_guard<std::recursive_mutex> lock(timers.mutex);
                for (int i = 0; i < 3; ++i) {
                    const int id = timers.Add();
                    _KqTimer* timer = TCont::Alloc<_KqTimer>();
                    timer->label.index = -1;
                    timer->label.Set("scene timer");
                    timers[id] = timer;
                }
            }
            const int code = Run("--auto-exit-after=0 --windowless");
            // The pools' report names no timer, and the registry is empty.
            const std::string text = legacy.Text();
            const bool reported = text.find("_KqTimer") != std::string::npos;
            const bool freed = text.find("Freeing all TCont element blocks") != std::string::npos;
            ExitChild(code != 0 ? 10 : reported ? 11 : !freed ? 12 : KqTimerRegistry().UsedCount() != 0 ? 13 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StudioInProcessTest, ShutdownReleasesTheLegacyGlobalsBeforeThePoolsAreFreedAndLeaksNone) {
    EXPECT_EXIT(
        {
            legacy_test::LegacyLogCapture legacy;
            const int code = Run("--auto-exit-after=0 --windowless");
            const std::string text = legacy.Text();
            const std::size_t released = text.find("KqProjIPCSharedMem::ReleaseBlocks");
            const std::size_t freed = text.find("Freeing all TCont element blocks");
            const bool leaked = text.find("elements were not freed") != std::string::npos;
            ExitChild(code != 0                      ? 10
                       : released == std::string::npos ? 11
                       : freed == std::string::npos    ? 12
                       : released > freed              ? 13
                       : leaked                        ? 14
                                                       : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StudioInProcessTest, ShutdownReportsAndReleasesLeakedUIRenderObjects) {
    EXPECT_EXIT(
        {
            // Two meshes no window owns: nothing releases them before shutdown.
            ui::AdoptUIMeshObject(std::make_unique<ui::UIMeshObject>(nullptr, nullptr));
            ui::AdoptUIMeshObject(std::make_unique<ui::UIMeshObject>(nullptr, nullptr));
            const int code = Run("--auto-exit-after=0 --windowless");
            ExitChild(code != 0 ? 10 : ui::GetUIMeshObjectTotals().count != 0 ? 11 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto log = Log();
    const int at = FindRecord(log, "Studio::Deinit: 2 UI render objects still alive (leaked window?), releasing");
    ASSERT_GE(at, 0);
    EXPECT_EQ(log[std::size_t(at)].level, "warning");
    // It comes after the reason for closing.
    EXPECT_LT(FindRecordStartingWith(log, "Closing Korvane Studio, reason: "), at);
}

TEST_F(StudioInProcessTest, ShutdownWithoutLeakedUIRenderObjectsSaysNothingOfThem) {
    EXPECT_EXIT(ExitChild(Run("--auto-exit-after=0 --windowless")), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(AnyRecordContains(Log(), "UI render objects still alive"));
}

// A changed setting is saved at once, and the next periodic save is due 60 s of the
// frame clock's application time later: the update phase compares that clock with the
// save time.
TEST_F(StudioInProcessTest, ASettingChangeSavesAtOnceAndTheNextSaveFollowsTheFrameClock) {
    const fs::path file = UserDataFolder(home.Path()) /
                          (studio::kHasServer ? (studio::kHasClient ? "StudioCfg.yqConfig" : "ServerCfg.yqConfig")
                                              : "UserCfg.yqConfig");
    EXPECT_EXIT(
        {
            auto verdict = std::make_shared<std::atomic<int>>(1);
            std::thread worker([&file, verdict] {
                auto up = [] {
                    const studio::Studio* s = studio::GetContext().platformStudio;
                    return s && s->rendererState.load() == 1 && studio::GetContext().updateDispatcher;
                };
                WaitUntil([&] { return up() || studio::GetContext().IsExitRequested(); });
                std::shared_ptr<Dispatcher> update = studio::GetContext().updateDispatcher;
                auto ran = std::make_shared<std::atomic<bool>>(false);
                if (up() && update) {
                    // Runs in the update phase, on the thread that runs it.
                    update->RunAsync("test: change a setting", [file, verdict, ran] {
                        const studio::Studio* s = studio::GetContext().platformStudio;
                        ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
                        config.SetString("UI/LuaIDE", "SavedAtOnceProbe");
                        config.NotifyChanged();
                        const bool written = ReadFileBytes(file).find("SavedAtOnceProbe") != std::string::npos;
                        const double due = GetFrameClock().appTime + 60.0;
                        *verdict = !written ? 2 : std::abs(s->configSaveTime.load() - due) > 1e-6 ? 3 : 0;
                        *ran = true;
                    });
                    WaitUntil([&] { return ran->load() || studio::GetContext().IsExitRequested(); });
                }
                studio::GetContext().RequestExitApp("setting checked");
            });
            const int code = Run("--windowless --auto-exit-after=600");
            worker.join();
            // 2: not written at once; 3: the next save is not due 60 s on the frame clock.
            ExitChild(code != 0 ? 10 : verdict->load());
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace yq::test
