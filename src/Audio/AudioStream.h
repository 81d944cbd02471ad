#pragma once
// Decoding of audio assets. A sound effect is decoded whole into 16-bit mono samples
// (DecodeAudioBytes); a music is decoded a buffer at a time by an AudioStream that the
// music's OpenAL buffers are refilled from.
//
// The decoder follows the asset's relative path: ending exactly in ".mp3" is MP3,
// anything else Ogg Vorbis. The bytes come from anyone: every count a file claims is
// bounded before it sizes memory, and a looping stream that yields nothing ends its
// fill instead of rewinding for ever.

#include "Audio/Mp3Decoder.h"
#include "Audio/VorbisDecoder.h"
#include "Core/Thread/Logging.h"

#include <AL/al.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq {
class Asset;
}

namespace yq::audio {

// A music keeps this many buffers queued; one holds at most kStreamFrames frames.
inline constexpr int kStreamBuffers = 4;
inline constexpr int kStreamFrames = 32768;
// An effect decodes to at most this many samples (all channels); the same bound as MP3's.
inline constexpr std::size_t kMaxDecodedSamples = kMp3MaxLoadSamples;

// The loaded bytes of an audio asset (type AudioFile), loading them first when needed;
// null when the asset holds no audio file. The pointer identifies this load: a reload
// or an unload of the asset gives another one (or none).
std::shared_ptr<const std::string> GetAudioFileData(Asset& asset);
// The loaded bytes when the asset holds them now, without loading; null otherwise.
std::shared_ptr<const std::string> PeekAudioFileData(const Asset& asset);

// True for a path that names an MP3 file: the last four characters are ".mp3".
bool IsMp3Path(const std::string& path);

// An effect decoded to mono: the first channel of every frame.
struct DecodedSound {
    std::vector<std::int16_t> samples;
    int rate = 0;
};
// Decodes a whole file named `path` (for the decoder choice and the messages). False
// with `error` (when given) and a logged error on failure.
bool DecodeAudioBytes(const std::string& bytes, const std::string& path, DecodedSound& out, std::string* error);

// The OpenAL 16-bit format of a channel count; AL_FORMAT_MONO16 for one it has none.
ALenum FormatForChannels(int channels, bool* known = nullptr);

// The text of the pending OpenAL error ("AL_INVALID_VALUE", ...), or null for none
// (reading it clears it).
const char* AudioOpenALError();
// Logs the warning "OpenAL error {}" for a pending error at `place`; its text, or null
// for none. Before a call whose own failure matters, it also reports what earlier calls
// left (a script's refused setter value) instead of dropping it. Call it as
// CheckOpenALError(), which passes the caller's place, so the warning names the OpenAL
// call's caller rather than this helper.
const char* CheckOpenALErrorAt(const spdlog::source_loc& place);

class AudioStream {
public:
    // Opens the decoder on a copy of the asset's bytes; a null asset or one without
    // bytes gives a stream that fills nothing (warned).
    explicit AudioStream(Asset* asset);
    // The same over given bytes (tests, fuzzing).
    AudioStream(std::string bytes, const std::string& relPath);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    void InitFormat(int channels);
    // Fills up to n of the buffers in order; the number filled.
    int FillBuffers(int n, const ALuint* buffers, bool loop);
    // Decodes the next buffer's worth into `work` (resized to channels x kStreamFrames);
    // the frames decoded, 0 when the stream has run dry.
    int DecodeBuffer(std::vector<std::int16_t>& work, bool loop);
    void Rewind();
    // Moves to `seconds` (negative or not a number: the start).
    void Seek(float seconds);
    // Seconds; 0 when unknown.
    float GetLength() const;

    bool HasDecoder() const { return vorbisOpen_ || mp3Open_; }
    int GetChannels() const;
    int GetRate() const;
    ALenum GetFormat() const { return format_; }

private:
    void Open(const std::string& relPath);

    VorbisDecoder vorbis_;
    bool vorbisOpen_ = false;
    struct VorbisInfo {
        unsigned sampleRate = 0;
        int channels = 0;
        unsigned setupMemory = 0, setupTempMemory = 0, tempMemory = 0;
        int maxFrameSize = 0;
    } info_;
    mp3dec_ex_t mp3_{};
    bool mp3Open_ = false;
    ALenum format_ = AL_FORMAT_MONO16;
    std::string bytes_;
};

} // namespace yq::audio

// Expands to an unqualified call so that "audio::CheckOpenALError()" works as well.
#define CheckOpenALError() CheckOpenALErrorAt(YQ_LOG_HERE)
