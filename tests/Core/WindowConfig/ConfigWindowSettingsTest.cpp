// The window's settings over the configuration map: kinds written, reads of every
// stored kind, the window's creation plan from the map, the process-wide install and
// a save/load of the configuration file.

#include "Core/CoreTypes.h"
#include "Core/File/FilePath.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/ConfigWindowSettings.h"
#include "Core/YQAny.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace yq;
namespace wk = yq::windowkeys;

namespace {

// Gives each test its own map with settings that write into it, so a test can set values through
// one side and check them through the other.
class ConfigWindowSettingsTest : public ::testing::Test {
protected:
    // The static's initialiser runs once per process, so running the suite again does not register
    // the types twice.
    static void SetUpTestSuite() {
        static const bool done = [] {
            RegisterCoreTypes();
            return true;
        }();
        (void)done;
    }

    // Looks at the stored value itself and not at a converting read, so a test can tell an int32
    // from a float. A missing key gives 0.
    std::uint16_t StoredType(const std::string& key) const {
        const auto entries = map.CopyEntries();
        auto it = entries.find(key);
        return it == entries.end() ? 0 : it->second.GetTypeId();
    }
    // Puts a value of exactly type T into the map without going through the settings, for kinds
    // their setters do not write, such as int8, int64 and double.
    template <class T>
    void Store(const std::string& key, T value) {
        YQAny v;
        v.Set<T>(value);
        map.SetValue(key, std::move(v));
    }

    // Declared before the settings, which hold its address: members are built in this order and
    // destroyed in reverse, so the map outlives its user.
    ConfigMapBasic map;
    ConfigWindowSettings settings{&map};
};

} // namespace

TEST_F(ConfigWindowSettingsTest, WritesUseTheMapsKinds) {
    settings.SetInt(wk::SizeX, 1920);
    settings.SetBool(wk::Maximized, true);
    settings.SetFloat(wk::FullscreenRefreshRate, 143.856f);
    EXPECT_EQ(StoredType(wk::SizeX), YQNativeType<std::int32_t>::id);
    EXPECT_EQ(StoredType(wk::Maximized), YQNativeType<bool>::id);
    EXPECT_EQ(StoredType(wk::FullscreenRefreshRate), YQNativeType<float>::id);
    EXPECT_EQ(map.GetInt(wk::SizeX, 0), 1920);
    EXPECT_EQ(settings.GetInt(wk::SizeX, 0), 1920);
    EXPECT_TRUE(settings.GetBool(wk::Maximized, false));
    EXPECT_FLOAT_EQ(settings.GetFloat(wk::FullscreenRefreshRate, 0.0f), 143.856f);
    // A later write of another kind replaces the value.
    settings.SetFloat(wk::SizeX, 2.5f);
    // The key now holds a float, so the integer read returns the default 7 and does not cut 2.5 to
    // 2.
    EXPECT_EQ(settings.GetInt(wk::SizeX, 7), 7);
}

TEST_F(ConfigWindowSettingsTest, ReadsOfEveryStoredKind) {
    Store<std::int64_t>(wk::PosX, (std::int64_t(1) << 40) + 12); // low 32 bits
    Store<std::int8_t>(wk::PosY, -5);
    Store<double>(wk::FullscreenRefreshRate, 59.94);
    map.SetString(wk::SizeY, "900");
    map.SetInt(wk::FullScreen, 1);
    EXPECT_EQ(settings.GetInt(wk::PosX, 0), 12);
    // Widening the stored int8 keeps its sign: -5 and not 251.
    EXPECT_EQ(settings.GetInt(wk::PosY, 0), -5);
    EXPECT_FLOAT_EQ(settings.GetFloat(wk::FullscreenRefreshRate, 0.0f), 59.94f);
    EXPECT_EQ(settings.GetInt(wk::SizeY, 480), 480);          // text is no integer
    EXPECT_FALSE(settings.GetBool(wk::FullScreen, false));    // an integer is no bool
    EXPECT_FLOAT_EQ(settings.GetFloat(wk::PosY, 1.5f), 1.5f); // an integer is no float
    EXPECT_FLOAT_EQ(settings.GetFloat("Windows/Main Window/Missing", 2.0f), 2.0f);
    // The key exists but its value is empty, which must read like a missing key.
    map.SetValue(wk::FullscreenSizeX, YQAny());
    EXPECT_FLOAT_EQ(settings.GetFloat(wk::FullscreenSizeX, 3.0f), 3.0f); // no value held
}

TEST_F(ConfigWindowSettingsTest, WindowPlanReadsTheMap) {
    settings.SetInt(wk::SizeX, 1280);
    settings.SetInt(wk::SizeY, 720);
    settings.SetInt(wk::PosX, 40);
    settings.SetInt(wk::PosY, 60);
    settings.SetInt(wk::DisplayMode, 7); // a mode this build does not know
    const WindowCreatePlan p = PlanWindowCreation(settings, std::nullopt, std::nullopt, false, 0);
    EXPECT_EQ(p.x, 40);
    EXPECT_EQ(p.y, 60);
    // The full screen key is never set here: the unknown mode 7 alone must lead to a full screen
    // plan with display mode 1.
    EXPECT_TRUE(p.fullScreen);
    EXPECT_EQ(p.displayMode, 1);
}

TEST_F(ConfigWindowSettingsTest, InstalledStoreIsTheGlobalMap) {
    InstallConfigWindowSettings();
    WindowSettings::Global().SetInt(wk::SizeX, 1111);
    WindowSettings::Global().SetFloat(wk::FullscreenRefreshRate, 75.0f);
    EXPECT_EQ(ConfigMapBasic::GetGlobal()->GetInt(wk::SizeX, 0), 1111);
    // Settings built without a map read the global one, so they see what was written through the
    // installed store.
    EXPECT_FLOAT_EQ(ConfigWindowSettings().GetFloat(wk::FullscreenRefreshRate, 0.0f), 75.0f);
    // The installed store is process-wide state and would leak into later tests if left in place.
    WindowSettings::SetGlobal(nullptr); // back to the memory store
    // The memory store never received 1111, so the default comes back.
    EXPECT_EQ(WindowSettings::Global().GetInt(wk::SizeX, 5), 5);
    // The global map outlives this test, so its keys are removed by hand.
    ConfigMapBasic::GetGlobal()->RemoveKey(wk::SizeX);
    ConfigMapBasic::GetGlobal()->RemoveKey(wk::FullscreenRefreshRate);
}

TEST_F(ConfigWindowSettingsTest, SettingsSurviveTheConfigurationFile) {
    // The process id keeps test runs that share the temporary directory apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("yq-window-cfg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const FilePath file(dir / "UserCfg.yqConfig");
    settings.SetInt(wk::DisplayMode, 2);
    settings.SetBool(wk::FullScreen, true);
    settings.SetFloat(wk::FullscreenRefreshRate, 119.88f);
    ASSERT_TRUE(map.SaveToFile(file));
    // A second map makes sure the values can only have come from the file.
    ConfigMapBasic loaded;
    ASSERT_TRUE(loaded.LoadFromFile(file));
    ConfigWindowSettings again(&loaded);
    EXPECT_EQ(again.GetInt(wk::DisplayMode, 0), 2);
    EXPECT_TRUE(again.GetBool(wk::FullScreen, false));
    EXPECT_FLOAT_EQ(again.GetFloat(wk::FullscreenRefreshRate, 0.0f), 119.88f);
    std::filesystem::remove_all(dir);
}
