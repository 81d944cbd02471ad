#pragma once
// Shared by the audio tests. Every OpenAL device of this binary is OpenAL Soft's
// wave-file writer (set before the first OpenAL call, for the whole process: the
// library reads its drivers and configuration once), so no test needs a sound card
// and the tests can measure what was played. The capture is written while the device
// is open and completed when it closes.
//
// Helpers: the capture's path, a switch that makes the device fail to open (for the
// silent fallback), test sounds as assets, and a reader of the capture's samples with
// the strength of one frequency in them.

#include "Audio/AudioOpenAL.h"
#include "Audio/AudioStream.h"
#include "Audio/AudioTypes.h"

#include "Core/Asset/Asset.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Scene/Lua/SceneLuaSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace yq::audio::audiotest {

// The folder of the wave writer's file; removing it makes every device open fail.
inline const std::filesystem::path& CaptureDir() {
    static const std::filesystem::path dir = [] {
        const auto base = std::filesystem::temp_directory_path() / ("yq-audio-" + std::to_string(::getpid()));
        std::filesystem::create_directories(base / "out");
        std::ofstream(base / "alsoft.conf") << "[general]\nsources = 160\n[wave]\nfile = " << (base / "out/capture.wav").string()
                                            << "\n";
        setenv("ALSOFT_DRIVERS", "wave", 1);
        setenv("ALSOFT_CONF", (base / "alsoft.conf").c_str(), 1);
        // The folder goes when the test process ends (ctest runs one a test).
        static const struct RemovedAtExit {
            std::filesystem::path folder;
            ~RemovedAtExit() {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            }
        } removed{base};
        return base / "out";
    }();
    return dir;
}
// Runs at start-up, before any test makes an OpenAL call.
[[maybe_unused]] inline const bool kCaptureReady = !CaptureDir().empty();

inline std::filesystem::path CapturePath() { return CaptureDir() / "capture.wav"; }

// While it lives, the wave writer cannot create its file: no device opens.
class NoDevice {
public:
    NoDevice() { std::filesystem::remove_all(CaptureDir()); }
    ~NoDevice() { std::filesystem::create_directories(CaptureDir()); }
};

using scenetest::RegisterTypesOnce;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string DataPath(const std::string& name) {
    return (std::filesystem::path(YQ_TEST_SOURCE_DIR) / "data" / name).string();
}

// An AudioFile asset holding `bytes` under the relative path `relPath`.
inline std::shared_ptr<Asset> MakeAudioAsset(const std::string& relPath, std::string bytes) {
    RegisterTypesOnce();
    auto asset = std::make_shared<Asset>();
    asset->id = Guid::Generate();
    asset->relativePath = relPath;
    asset->type = 502;
    YQAny v;
    v.SetTypeRecord(YQTypeGetInfo(502));
    v.SetHeapPtr(new std::shared_ptr<void>(std::make_shared<std::string>(std::move(bytes))));
    asset->value = std::move(v);
    return asset;
}
// One of the test sounds of data/, under its own name.
inline std::shared_ptr<Asset> SoundAsset(const std::string& name) { return MakeAudioAsset(name, ReadFile(DataPath(name))); }

// Waits for `done` with a deadline only a hang reaches, running `step` between checks.
inline bool WaitFor(const std::function<bool()>& done, const std::function<void()>& step = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (step)
            step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The first channel of a finished capture (16-bit PCM or 32-bit float), as floats.
struct Capture {
    int rate = 0;
    int channels = 0;
    std::vector<float> left;
    std::vector<float> right; // empty for a mono capture
};
inline Capture ReadCapture() {
    Capture c;
    const std::string b = ReadFile(CapturePath().string());
    auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8); };
    auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return c;
    int bits = 0, tag = 0;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const std::size_t size = u32(at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= b.size()) {
            tag = u16(body);
            c.channels = u16(body + 2);
            c.rate = static_cast<int>(u32(body + 4));
            bits = u16(body + 14);
            if (tag == 0xFFFE && size >= 26)
                tag = u16(body + 24); // the sub-format's first two bytes
        } else if (id == "data" && c.channels > 0 && bits > 0) {
            const std::size_t frameBytes = static_cast<std::size_t>(c.channels) * (bits / 8);
            const std::size_t end = std::min(b.size(), body + size);
            for (std::size_t f = body; f + frameBytes <= end; f += frameBytes) {
                for (int channel = 0; channel < std::min(c.channels, 2); ++channel) {
                    std::vector<float>& out = channel == 0 ? c.left : c.right;
                    const std::size_t at = f + static_cast<std::size_t>(channel) * (bits / 8);
                    if (tag == 3 && bits == 32) {
                        float v;
                        std::memcpy(&v, b.data() + at, 4);
                        out.push_back(v);
                    } else if (bits == 16) {
                        out.push_back(static_cast<std::int16_t>(u16(at)) / 32768.0f);
                    }
                }
            }
        }
        at = body + size + (size & 1);
    }
    return c;
}

// The amplitude of frequency `hz` in the samples (Goertzel), about 0.5 x the sine's peak.
inline double ToneStrength(const std::vector<float>& s, int rate, double hz) {
    if (s.empty() || rate <= 0)
        return 0.0;
    const double w = 2.0 * M_PI * hz / rate, k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : s) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(s.size());
}

// The root mean square of the samples.
inline double Rms(const std::vector<float>& s) {
    double sum = 0;
    for (float x : s)
        sum += double(x) * x;
    return s.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// A working audio system on the wave writer.
inline std::unique_ptr<AudioOpenAL> OpenAudio() {
    (void)CaptureDir();
    auto a = std::make_unique<AudioOpenAL>();
    EXPECT_TRUE(a->HasDevice()) << "the wave writer opens";
    return a;
}

} // namespace yq::audio::audiotest
