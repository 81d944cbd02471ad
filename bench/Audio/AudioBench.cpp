// The audio system's costs: decoding an effect through the audio layer against its
// decoder called directly (the layer's copies and mono step should stay within 1.1x),
// and the end-of-frame work with 32 registered sources against none. The sounds are
// the test sounds; the MP3 is repeated to a minute (MP3 frames simply follow each other),
// the Ogg is a minute long of its own (an Ogg stream cannot simply be repeated).
// Playback goes to OpenAL Soft's null output.

#include "Audio/AudioOpenAL.h"
#include "Audio/AudioStream.h"
#include "Audio/Mp3Decoder.h"
#include "Audio/VorbisDecoder.h"

#include "Core/Asset/Asset.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Core/CoreTypes.h"

#include "../TypesOnce.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::audio;

[[maybe_unused]] const bool kNullOutput = [] {
    setenv("ALSOFT_DRIVERS", "null", 1);
    return true;
}();

std::string ReadSound(const char* name) {
    std::ifstream in(std::string(YQ_BENCH_SOURCE_DIR) + "/../../tests/Audio/data/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string& MinuteMp3() {
    static const std::string bytes = [] {
        const std::string one = ReadSound("music.mp3");
        std::string all;
        for (int i = 0; i < 30; ++i)
            all += one;
        return all;
    }();
    return bytes;
}

void BM_DecodeMp3Layer(benchmark::State& state) {
    for (auto _ : state) {
        DecodedSound s;
        benchmark::DoNotOptimize(DecodeAudioBytes(MinuteMp3(), "m.mp3", s, nullptr));
    }
}
void BM_DecodeMp3Direct(benchmark::State& state) {
    for (auto _ : state) {
        mp3dec_file_info_t info;
        benchmark::DoNotOptimize(
            mp3dec_load_buf(reinterpret_cast<const std::uint8_t*>(MinuteMp3().data()), MinuteMp3().size(), &info));
        mp3dec_free(&info);
    }
}
// Both sides decode the same minute of MP3, interleaved per iteration: "ratio" is the
// layer's time over the decoder's called directly.
void BM_Ratio_DecodeMp3(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    double layer = 0, direct = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            DecodedSound s;
            benchmark::DoNotOptimize(DecodeAudioBytes(MinuteMp3(), "m.mp3", s, nullptr));
        }
        const auto t1 = Clock::now();
        mp3dec_file_info_t info;
        benchmark::DoNotOptimize(
            mp3dec_load_buf(reinterpret_cast<const std::uint8_t*>(MinuteMp3().data()), MinuteMp3().size(), &info));
        mp3dec_free(&info);
        const auto t2 = Clock::now();
        layer += std::chrono::duration<double>(t1 - t0).count();
        direct += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = direct > 0 ? layer / direct : 0;
}
// bench-goal: BM_Ratio_DecodeMp3 ratio <= 1.1

// A minute of music (the test sounds' minute, mono at 22.05 kHz): as long as the MP3's.
const std::string& MinuteOgg() {
    static const std::string bytes = ReadSound("music-minute.ogg");
    return bytes;
}

// The decoder called directly into a buffer that holds the whole minute: the least any
// caller of it does. The number of samples decoded.
std::size_t DecodeOggDirect(std::vector<std::int16_t>& out) {
    const std::string& bytes = MinuteOgg();
    VorbisDecoder v;
    int error = 0;
    v.Open(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), error);
    std::size_t used = 0;
    for (int n; (n = v.GetFrameShortInterleaved(1, out.data() + used, static_cast<int>(out.size() - used))) > 0;)
        used += static_cast<std::size_t>(n);
    return used;
}

void BM_DecodeOggLayer(benchmark::State& state) {
    for (auto _ : state) {
        DecodedSound s;
        benchmark::DoNotOptimize(DecodeAudioBytes(MinuteOgg(), "m.ogg", s, nullptr));
    }
}
void BM_DecodeOggDirect(benchmark::State& state) {
    std::vector<std::int16_t> out(22050 * 62);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeOggDirect(out));
}
// Both sides decode the same minute of Ogg Vorbis, interleaved per iteration: "ratio"
// is the layer's time over the decoder's called directly; "seconds" the sound's length
// as the direct side decoded it (a short decode would read as a fast one).
void BM_Ratio_DecodeOgg(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::int16_t> out(22050 * 62);
    double layer = 0, direct = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bool decoded;
        {
            DecodedSound s;
            decoded = DecodeAudioBytes(MinuteOgg(), "m.ogg", s, nullptr);
            benchmark::DoNotOptimize(s);
        }
        const auto t1 = Clock::now();
        if (!decoded) {
            state.SkipWithError("the audio layer refused the minute of Ogg");
            break;
        }
        samples = DecodeOggDirect(out);
        benchmark::DoNotOptimize(samples);
        const auto t2 = Clock::now();
        layer += std::chrono::duration<double>(t1 - t0).count();
        direct += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = direct > 0 ? layer / direct : 0;
    state.counters["seconds"] = double(samples) / 22050.0;
}
// bench-goal: BM_Ratio_DecodeOgg ratio <= 1.1

void BM_UpdateSources(benchmark::State& state) {
    bench::RegisterCoreTypesOnce();
    AudioOpenAL audio;
    if (!audio.HasDevice()) {
        state.SkipWithError("no OpenAL output");
        return;
    }
    auto asset = std::make_shared<Asset>();
    asset->id = Guid::Generate();
    asset->relativePath = "tone440.ogg";
    YQAny v;
    v.SetTypeRecord(YQTypeGetInfo(502));
    v.SetHeapPtr(new std::shared_ptr<void>(std::make_shared<std::string>(ReadSound("tone440.ogg"))));
    asset->value = std::move(v);
    std::vector<std::shared_ptr<AudioSource>> held;
    for (int i = 0; i < state.range(0); ++i)
        held.push_back(audio.StartSound(asset, {float(i), 0, 0}, 0.1f, true));
    for (auto _ : state)
        audio.Update();
}

BENCHMARK(BM_DecodeMp3Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMp3Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio_DecodeMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOggLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOggDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio_DecodeOgg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateSources)->Arg(0)->Arg(32);

} // namespace
