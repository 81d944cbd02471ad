// Where a machine could play sound, read from its device folders and sound-server
// sockets, and libasound's error reports kept off standard error.

#include "Audio/SoundDevice.h"

#include "Core/File/LogCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace yq::audio {
namespace {

namespace fs = std::filesystem;

class SoundPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("yq_sound_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "snd");
        fs::create_directories(root_ / "run");
        places_.alsaDevices = root_ / "snd";
        places_.ossDevice = root_ / "dsp";
        places_.runtimeDir = root_ / "run";
    }
    void TearDown() override { fs::remove_all(root_); }
    void Touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "";
    }

    fs::path root_;
    SoundOutputPlaces places_;
};

TEST_F(SoundPlaces, OnlyAPlaybackNodeOrASoundServerCounts) {
    // A card with a capture node, a control and a timer only: nothing plays there.
    for (const char* name : {"controlC0", "pcmC0D0c", "timer", "seq", "pcm"})
        Touch(places_.alsaDevices / name);
    EXPECT_FALSE(AnySoundOutput(places_));

    struct Case {
        const char* what;
        fs::path file;       // made for the case
        std::string server;  // PULSE_SERVER
    };
    const std::vector<Case> cases = {
        {"an ALSA playback node", places_.alsaDevices / "pcmC1D3p", ""},
        {"the OSS device", places_.ossDevice, ""},
        {"a PulseAudio socket", places_.runtimeDir / "pulse" / "native", ""},
        {"a PipeWire socket", places_.runtimeDir / "pipewire-0", ""},
        {"a named sound server", {}, "tcp:10.0.0.1"},
    };
    for (const Case& c : cases) {
        SoundOutputPlaces places = places_;
        places.pulseServer = c.server;
        if (!c.file.empty())
            Touch(c.file);
        EXPECT_TRUE(AnySoundOutput(places)) << c.what;
        if (!c.file.empty())
            fs::remove(c.file);
        EXPECT_FALSE(AnySoundOutput(places_)) << c.what << " removed";
    }
}

TEST_F(SoundPlaces, MissingFoldersMeanNoSound) {
    SoundOutputPlaces places;
    places.alsaDevices = root_ / "absent";
    places.ossDevice = root_ / "absent-dsp";
    places.runtimeDir = root_ / "absent-run";
    EXPECT_FALSE(AnySoundOutput(places));
    places.runtimeDir.clear();
    EXPECT_FALSE(AnySoundOutput(places));
}

// An ALSA device that does not exist makes libasound report an error: after
// QuietAlsaErrors it reaches the debug log, not standard error.
TEST(AlsaErrors, GoToTheDebugLogNotStandardError) {
    test::LogCapture log;
    QuietAlsaErrors();
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa)
        GTEST_SKIP() << "no libasound on this machine";
    using PcmOpen = int (*)(void**, const char*, int, int);
    auto open = reinterpret_cast<PcmOpen>(::dlsym(alsa, "snd_pcm_open"));
    ASSERT_NE(open, nullptr);
    void* pcm = nullptr;
    ::testing::internal::CaptureStderr();
    const int result = open(&pcm, "yq_no_such_pcm_device", 0 /* playback */, 1 /* non-blocking */);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(result, 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(log.Contains("debug|ALSA: ")) << log.Text();
    ::dlclose(alsa);
}

} // namespace
} // namespace yq::audio
