// Ogg Vorbis effects against stb_vorbis itself: the decoder the program builds on,
// compiled here a second time under names of its own (refstb_...), so that what the
// program decodes is held against what stb_vorbis's own whole-file decode gives.

#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#define stb_vorbis_close refstb_vorbis_close
#define stb_vorbis_decode_memory refstb_vorbis_decode_memory
#define stb_vorbis_get_error refstb_vorbis_get_error
#define stb_vorbis_get_comment refstb_vorbis_get_comment
#define stb_vorbis_get_file_offset refstb_vorbis_get_file_offset
#define stb_vorbis_get_frame_float refstb_vorbis_get_frame_float
#define stb_vorbis_get_frame_short refstb_vorbis_get_frame_short
#define stb_vorbis_get_frame_short_interleaved refstb_vorbis_get_frame_short_interleaved
#define stb_vorbis_get_info refstb_vorbis_get_info
#define stb_vorbis_get_sample_offset refstb_vorbis_get_sample_offset
#define stb_vorbis_get_samples_float refstb_vorbis_get_samples_float
#define stb_vorbis_get_samples_float_interleaved refstb_vorbis_get_samples_float_interleaved
#define stb_vorbis_get_samples_short refstb_vorbis_get_samples_short
#define stb_vorbis_get_samples_short_interleaved refstb_vorbis_get_samples_short_interleaved
#define stb_vorbis_open_memory refstb_vorbis_open_memory
#define stb_vorbis_seek refstb_vorbis_seek
#define stb_vorbis_seek_frame refstb_vorbis_seek_frame
#define stb_vorbis_seek_start refstb_vorbis_seek_start
#define stb_vorbis_stream_length_in_samples refstb_vorbis_stream_length_in_samples
#define stb_vorbis_stream_length_in_seconds refstb_vorbis_stream_length_in_seconds
#include "AudioTestSupport.h"

#include <algorithm>
#include <cstdlib>

#include "StbVorbisReference.h"

namespace yq::audio {
namespace {

using namespace audiotest;

// What stb_vorbis's whole-file decode gives for a file: every channel interleaved, as
// its 16-bit conversion makes them; no frames when it refuses the file.
struct ReferenceDecode {
    int channels = 0;
    int rate = 0;
    std::vector<std::int16_t> interleaved;
    std::size_t Frames() const { return channels > 0 ? interleaved.size() / std::size_t(channels) : 0; }
};

ReferenceDecode DecodeWithReference(const std::string& bytes) {
    ReferenceDecode r;
    short* samples = nullptr;
    const int frames = refstb_vorbis_decode_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                   static_cast<int>(bytes.size()), &r.channels, &r.rate, &samples);
    if (frames > 0 && r.channels > 0 && samples != nullptr)
        r.interleaved.assign(samples, samples + static_cast<std::size_t>(frames) * std::size_t(r.channels));
    std::free(samples);
    return r;
}

// An effect holds, sample for sample, the first channel of what stb_vorbis's
// whole-file decode gives (its 16-bit conversion: the float sample times 32768,
// rounded, kept within -32768 to 32767).
TEST(AudioDecodeReference, VorbisEffectsHoldTheSamplesStbVorbisDecodes) {
    for (const char* file : {"tone440.ogg", "stereo.ogg", "music.ogg"}) {
        const std::string bytes = ReadFile(DataPath(file));
        const ReferenceDecode reference = DecodeWithReference(bytes);
        ASSERT_GT(reference.Frames(), 0u) << file;
        const int rate = reference.rate;
        std::vector<std::int16_t> expected(reference.Frames());
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = reference.interleaved[i * static_cast<std::size_t>(reference.channels)];

        DecodedSound sound;
        ASSERT_TRUE(DecodeAudioBytes(bytes, file, sound, nullptr)) << file;
        EXPECT_EQ(sound.rate, rate) << file;
        ASSERT_EQ(sound.samples.size(), expected.size()) << file;
        std::size_t differing = 0, first = expected.size();
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (sound.samples[i] != expected[i] && differing++ == 0)
                first = i;
        EXPECT_EQ(differing, 0u) << file << ": first at sample " << first << ", decoded "
                                 << (first < expected.size() ? sound.samples[first] : 0) << ", stb_vorbis "
                                 << (first < expected.size() ? expected[first] : 0);
    }
}

// A music stream's buffers hold, one after the other, every channel of what
// stb_vorbis's whole-file decode gives.
TEST(AudioDecodeReference, VorbisMusicBuffersHoldTheSamplesStbVorbisDecodes) {
    for (const char* file : {"tone440.ogg", "stereo.ogg", "music.ogg"}) {
        const std::string bytes = ReadFile(DataPath(file));
        const ReferenceDecode reference = DecodeWithReference(bytes);
        ASSERT_GT(reference.Frames(), 0u) << file;
        const int channels = reference.channels;
        const std::vector<std::int16_t>& expected = reference.interleaved;

        AudioStream stream(bytes, file);
        ASSERT_TRUE(stream.HasDecoder()) << file;
        ASSERT_EQ(stream.GetChannels(), channels) << file;
        std::vector<std::int16_t> streamed, work;
        for (int n; (n = stream.DecodeBuffer(work, false)) > 0;)
            streamed.insert(streamed.end(), work.begin(), work.begin() + static_cast<std::ptrdiff_t>(n) * channels);
        ASSERT_EQ(streamed.size(), expected.size()) << file;
        const auto [at, ref] = std::mismatch(streamed.begin(), streamed.end(), expected.begin());
        EXPECT_TRUE(at == streamed.end()) << file << ": first difference at sample " << (at - streamed.begin())
                                          << ", streamed " << (at != streamed.end() ? *at : 0) << ", stb_vorbis "
                                          << (ref != expected.end() ? *ref : 0);
    }
}

} // namespace
} // namespace yq::audio
