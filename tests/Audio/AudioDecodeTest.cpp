// Decoding of audio files: whole effects by path ending, channel counts and errors,
// and the music stream's buffers, looping, seeking and lengths (no device needed).

#include "AudioTestSupport.h"

#include "Core/File/LogCapture.h"

#include <limits>

namespace yq::audio {
namespace {

using namespace audiotest;

struct DecodeCase {
    const char* file;    // in data/
    const char* asPath;  // the asset's relative path
    bool ok;
    int rate;
    const char* error;   // the start of the error text
};

TEST(AudioDecode, EffectsByEndingAndFailures) {
    const DecodeCase cases[] = {
        {"tone440.ogg", "tone440.ogg", true, 44100, ""},
        {"tone440.mp3", "tone440.mp3", true, 44100, ""},
        {"stereo.ogg", "sfx/stereo.ogg", true, 44100, ""},
        {"stereo.mp3", "sfx/stereo.mp3", true, 44100, ""},
        {"three.ogg", "three.ogg", true, 22050, ""},
        // Only a lower-case ".mp3" is MP3: anything else is read as Ogg Vorbis.
        {"tone440.mp3", "TONE440.MP3", false, 0, "Failed to decode ogg/vorbis file: TONE440.MP3"},
        {"tone440.mp3", "tone440", false, 0, "Failed to decode ogg/vorbis file: tone440"},
        {"tone440.ogg", "x.mp3", false, 0, "Failed to decode mp3 file: x.mp3 (mp3dec error "},
        {"truncated.ogg", "truncated.ogg", false, 0, "Failed to decode ogg/vorbis file: truncated.ogg"},
    };
    for (const DecodeCase& c : cases) {
        DecodedSound sound;
        std::string error;
        const bool ok = DecodeAudioBytes(ReadFile(DataPath(c.file)), c.asPath, sound, &error);
        EXPECT_EQ(ok, c.ok) << c.asPath << ": " << error;
        if (c.ok) {
            EXPECT_EQ(sound.rate, c.rate) << c.asPath;
            EXPECT_GT(sound.samples.size(), std::size_t(c.rate) / 4) << c.asPath;
        } else {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.asPath << ": " << error;
            EXPECT_TRUE(sound.samples.empty());
        }
    }
}

// Decoded float samples to 16 bits: times 32768, rounded to nearest with halves to
// the even neighbour, kept within the 16-bit range; samples a hostile stream decodes
// to (not a number, infinite, huge) stay defined.
TEST(AudioDecode, VorbisSamplesToSixteenBits) {
    const float step = 1.0f / 32768.0f;
    const struct {
        float x;
        int expected;
    } cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {1.0f * step, 1},
        {0.5f * step, 0},   // a half goes to the even neighbour
        {1.5f * step, 2},
        {2.5f * step, 2},
        {-0.5f * step, 0},
        {-1.5f * step, -2},
        {-2.5f * step, -2},
        {0.49f * step, 0},
        {0.51f * step, 1},
        {0.25f, 8192},
        {-0.25f, -8192},
        {32766.5f * step, 32766},
        {32767.0f * step, 32767},
        {32767.5f * step, 32767},
        {1.0f, 32767},      // 32768 is out of range
        {-1.0f, -32768},
        {-32768.5f * step, -32768},
        {200.0f, 32767},
        {-1000.0f, -32768},
        {3.0e38f, 32767},
        {-3.0e38f, -32768},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::denorm_min(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VorbisSampleToInt16(c.x), c.expected) << c.x;
}

TEST(AudioDecode, EmptyAndGarbageFilesAreErrors) {
    test::LogCapture log;
    DecodedSound sound;
    std::string error;
    EXPECT_FALSE(DecodeAudioBytes("", "a.ogg", sound, &error));
    EXPECT_EQ(error, "Audio file is empty: a.ogg");
    EXPECT_TRUE(log.Contains("error|Audio file is empty 'a.ogg'"));
    EXPECT_FALSE(DecodeAudioBytes(std::string(4096, '\0'), "z.mp3", sound, &error));
    EXPECT_EQ(error.rfind("Failed to decode mp3 file: z.mp3 (mp3dec error ", 0), 0u) << error;
    EXPECT_TRUE(log.Contains("error|Failed to decode mp3 file 'z.mp3' (mp3dec error "));
    EXPECT_FALSE(DecodeAudioBytes(std::string(4096, 'O'), "z.ogg", sound, nullptr));
    EXPECT_TRUE(log.Contains("error|Failed to decode ogg/vorbis file 'z.ogg'"));
}

// Vorbis headers that claim more than they carry, found by fuzzing: enormous tables
// (once a malloc of 16 exabytes) and a comment count whose list cannot be allocated
// (the decoder then walked the missing list). Neither opens.
TEST(AudioDecode, VorbisHeaderClaimsAreBounded) {
    for (const char* file : {"huge-setup.ogg", "comment-count.ogg"}) {
        const std::string bytes = ReadFile(DataPath(file));
        ASSERT_FALSE(bytes.empty()) << file;
        DecodedSound sound;
        EXPECT_FALSE(DecodeAudioBytes(bytes, file, sound, nullptr)) << file;
        AudioStream stream(bytes, file);
        EXPECT_FALSE(stream.HasDecoder()) << file;
    }
}

// A stereo effect keeps its first channel: the left tone is there, the right one is not.
TEST(AudioDecode, StereoEffectsKeepTheLeftChannel) {
    for (const char* file : {"stereo.ogg", "stereo.mp3"}) {
        DecodedSound sound;
        ASSERT_TRUE(DecodeAudioBytes(ReadFile(DataPath(file)), file, sound, nullptr)) << file;
        std::vector<float> s(sound.samples.begin(), sound.samples.end());
        for (float& x : s)
            x /= 32768.0f;
        EXPECT_NEAR(static_cast<double>(s.size()), 22050.0, 2500.0) << file << ": one channel's frames";
        const double left = ToneStrength(s, sound.rate, 440), right = ToneStrength(s, sound.rate, 1000);
        EXPECT_GT(left, 0.05) << file;
        EXPECT_LT(right, left / 20) << file;
    }
}

TEST(AudioDecode, StreamFormatsByChannels) {
    test::LogCapture log;
    const struct {
        const char* file;
        int channels;
        ALenum format;
    } cases[] = {{"tone440.ogg", 1, AL_FORMAT_MONO16},
                 {"stereo.ogg", 2, AL_FORMAT_STEREO16},
                 {"stereo.mp3", 2, AL_FORMAT_STEREO16},
                 {"three.ogg", 3, AL_FORMAT_MONO16}};
    for (const auto& c : cases) {
        AudioStream stream(ReadFile(DataPath(c.file)), c.file);
        EXPECT_TRUE(stream.HasDecoder()) << c.file;
        EXPECT_EQ(stream.GetChannels(), c.channels) << c.file;
        EXPECT_EQ(stream.GetFormat(), c.format) << c.file;
    }
    EXPECT_TRUE(log.Contains("error|Invalid number of channels 3"));
    bool known = true;
    for (int n : {0, 3, 5, 9})
        EXPECT_EQ(FormatForChannels(n, &known), AL_FORMAT_MONO16);
    EXPECT_FALSE(known);
    EXPECT_EQ(FormatForChannels(8), 0x1211);
}

TEST(AudioDecode, StreamsThatDoNotOpenFillNothing) {
    test::LogCapture log;
    AudioStream none(nullptr);
    AudioStream empty(std::string(), "e.ogg");
    AudioStream bad(std::string(100, 'x'), "b.mp3");
    AudioStream badOgg(std::string(100, 'x'), "b.ogg");
    std::vector<std::int16_t> work;
    for (AudioStream* s : {&none, &empty, &bad, &badOgg}) {
        EXPECT_FALSE(s->HasDecoder());
        EXPECT_EQ(s->DecodeBuffer(work, true), 0);
        EXPECT_EQ(s->GetLength(), 0.0f);
        const ALuint names[4] = {1, 2, 3, 4};
        EXPECT_EQ(s->FillBuffers(4, names, true), 0);
    }
    EXPECT_TRUE(log.Contains("warning|empty audio asset"));
    EXPECT_TRUE(log.Contains("warning|Error opening audio file e.ogg"));
    EXPECT_TRUE(log.Contains("warning|Error opening mp3 file "));
    EXPECT_TRUE(log.Contains("warning|Error opening ogg file "));
}

// A 2 s music of 44100 frames: one full buffer, one part, then dry; with loop the end
// and the start share a buffer and the stream never runs dry.
TEST(AudioDecode, StreamBuffersLoopAndLength) {
    for (const char* file : {"music.ogg", "music.mp3"}) {
        SCOPED_TRACE(file);
        AudioStream stream(ReadFile(DataPath(file)), file);
        ASSERT_TRUE(stream.HasDecoder());
        EXPECT_EQ(stream.GetRate(), 22050);
        EXPECT_NEAR(stream.GetLength(), 2.0f, 0.08f);
        std::vector<std::int16_t> work;
        const int first = stream.DecodeBuffer(work, false);
        const int second = stream.DecodeBuffer(work, false);
        EXPECT_GT(first, kStreamFrames - 4096);
        EXPECT_NEAR(first + second, 44100, 2400);
        EXPECT_EQ(stream.DecodeBuffer(work, false), 0) << "dry without loop";

        stream.Rewind();
        int total = 0;
        for (int i = 0; i < 6; ++i) {
            const int n = stream.DecodeBuffer(work, true);
            EXPECT_GT(n, kStreamFrames - 4096) << "buffer " << i << " is full across the loop point";
            total += n;
        }
        EXPECT_GT(total, 4 * 44100);
    }
}

TEST(AudioDecode, StreamSeeksAndClampsNegativePositions) {
    for (const char* file : {"music.ogg", "music.mp3"}) {
        SCOPED_TRACE(file);
        AudioStream stream(ReadFile(DataPath(file)), file);
        std::vector<std::int16_t> work;
        auto rest = [&] {
            int n = 0;
            for (int f; (f = stream.DecodeBuffer(work, false)) > 0;)
                n += f;
            return n;
        };
        const int whole = rest();
        stream.Seek(1.5f);
        EXPECT_NEAR(rest(), whole - 33075, 2400) << "1.5 s in";
        for (float bad : {-3.0f, std::nanf("")}) {
            stream.Seek(bad);
            EXPECT_NEAR(rest(), whole, 1200) << bad << " is the start";
        }
        stream.Seek(1e30f);
        EXPECT_LT(rest(), 2400) << "far past the end";
    }
}

// A looping stream whose decoder opens but yields nothing, even from the start: the
// fill ends (this once looped for ever).
TEST(AudioDecode, LoopingStreamWithoutFramesEndsTheFill) {
    const std::string whole = ReadFile(DataPath("tone440.ogg"));
    bool sawOpen = false;
    // Cut after the headers at growing lengths: some open and have no audio packet.
    for (std::size_t cut = 200; cut < whole.size(); cut += 97) {
        AudioStream stream(whole.substr(0, cut), "cut.ogg");
        if (!stream.HasDecoder())
            continue;
        sawOpen = true;
        std::vector<std::int16_t> work;
        const int n = stream.DecodeBuffer(work, true);
        EXPECT_LE(n, kStreamFrames);
    }
    EXPECT_TRUE(sawOpen);
    const std::string mp3 = ReadFile(DataPath("tone440.mp3"));
    AudioStream one(mp3.substr(0, 600), "one.mp3");
    std::vector<std::int16_t> work;
    if (one.HasDecoder()) {
        EXPECT_LE(one.DecodeBuffer(work, true), kStreamFrames);
    }
}

} // namespace
} // namespace yq::audio
