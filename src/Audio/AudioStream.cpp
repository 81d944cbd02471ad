/*
 * Turns the bytes of an audio asset into 16-bit samples, either a whole effect at once or a piece
 * at a time for OpenAL buffers. An AudioStream keeps its own copy of the bytes, and Open sets at
 * most one of vorbisOpen_ and mp3Open_, which the getters, fills and seeks then branch on.
 * FillBuffers calls DecodeBuffer once per OpenAL buffer, and the decoder's position carries over
 * between calls. A frame is one sample per channel, so code here converts by the channel count
 * wherever a decoder or a buffer counts single samples.
 */
#include "Audio/AudioStream.h"
#include "Audio/VorbisDecoder.h"

#include "Core/Asset/Asset.h"
#include "Core/Thread/Logging.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace yq::audio {

namespace {

constexpr std::uint16_t kStreamedAudioFileType = 502;

// stb_vorbis reads at most 16 channels; the work area of a fill is channels x
// kStreamFrames samples, so this bound is also the bound of that area.
constexpr int kMaxChannels = 16;

} // namespace

// The type id test has to come before the cast: the heap pointer is untyped and is read as a
// shared_ptr to a string on the strength of that id. The result shares ownership, so the bytes
// stay alive while the caller holds it.
std::shared_ptr<const std::string> PeekAudioFileData(const Asset& asset) {
    if (asset.value.GetTypeId() != kStreamedAudioFileType || !asset.value.GetHeapPtr())
        return nullptr;
    const auto& held = *static_cast<const std::shared_ptr<void>*>(asset.value.GetHeapPtr());
    return std::static_pointer_cast<const std::string>(held);
}

std::shared_ptr<const std::string> GetAudioFileData(Asset& asset) {
    if (!asset.value.HasValue())
        asset.EnsureLoaded();
    return PeekAudioFileData(asset);
}

// The size test keeps size() - 4 from wrapping on short paths. The match is case-sensitive, so
// "a.MP3" goes to the Vorbis decoder.
bool IsMp3Path(const std::string& path) { return path.size() >= 4 && path.compare(path.size() - 4, 4, ".mp3") == 0; }

// `known` separates real mono from the fallback: 1 and 3 channels both return AL_FORMAT_MONO16,
// but 3 sets it to false.
ALenum FormatForChannels(int channels, bool* known) {
    if (known)
        *known = true;
    switch (channels) {
    case 1: return AL_FORMAT_MONO16;
    case 2: return AL_FORMAT_STEREO16;
    case 4: return 0x1205; // AL_FORMAT_QUAD16
    case 6: return 0x120B; // AL_FORMAT_51CHN16
    case 7: return 0x120E; // AL_FORMAT_61CHN16
    case 8: return 0x1211; // AL_FORMAT_71CHN16
    default:
        if (known)
            *known = false;
        return AL_FORMAT_MONO16;
    }
}

const char* AudioOpenALError() {
    switch (alGetError()) {
    case AL_INVALID_NAME: return "AL_INVALID_NAME";
    case AL_INVALID_ENUM: return "AL_INVALID_ENUM";
    case AL_INVALID_VALUE: return "AL_INVALID_VALUE";
    case AL_INVALID_OPERATION: return "AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY: return "AL_OUT_OF_MEMORY";
    default: return nullptr;
    }
}

const char* CheckOpenALErrorAt(const spdlog::source_loc& place) {
    const char* e = AudioOpenALError();
    if (e)
        YQ_LOG_AT_PLACE(place, spdlog::level::warn, "OpenAL error {}", e);
    return e;
}

// ---- whole-file decoding ---------------------------------------------------------------------

namespace {

// Returns false so that a decoder can set the message and leave in one statement.
bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// Keeps the first channel of every frame, in place.
void KeepFirstChannel(std::vector<std::int16_t>& samples, std::size_t frames, int channels) {
    // Walking forward is what makes this work in place: the source index i * channels is at least
    // i, so no sample is overwritten before it is read. Stereo L0 R0 L1 R1 becomes L0 L1 after the
    // resize to 2. With one channel or one frame the samples already stand where they belong.
    if (channels > 1 && frames > 1)
        for (std::size_t i = 0; i < frames; ++i)
            samples[i] = samples[i * static_cast<std::size_t>(channels)];
    samples.resize(frames);
}

bool DecodeMp3(const std::string& bytes, const std::string& p, DecodedSound& out, std::string* error) {
    mp3dec_file_info_t info;
    const int code = mp3dec_load_buf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &info);
    // The loader returns 0 with a null buffer when it finds no samples, so the code alone does not
    // show success.
    if (code != 0 || !info.buffer || info.samples == 0) {
        YQ_LOG_ERROR("Failed to decode mp3 file '{}' (mp3dec error {})", p, code);
        mp3dec_free(&info);
        return Fail(error, "Failed to decode mp3 file: " + p + " (mp3dec error " + std::to_string(code) + ")");
    }
    if (info.channels < 1 || info.hz < 1) {
        YQ_LOG_ERROR("Invalid mp3 format '{}' (channels={} hz={})", p, info.channels, info.hz);
        const std::string text = "Invalid mp3 format: " + p + " (channels=" + std::to_string(info.channels) +
                                 " hz=" + std::to_string(info.hz) + ")";
        mp3dec_free(&info);
        return Fail(error, text);
    }
    YQ_LOG_DEBUG("Loading mp3 file {} {} {}", p, info.samples, info.hz);
    // info.samples counts both channels of a stereo file: 88200 samples are 44100 frames.
    const std::size_t frames = info.samples / static_cast<std::size_t>(info.channels);
    // Copied into the vector because the loader's buffer is released a few lines below.
    out.samples.assign(info.buffer, info.buffer + info.samples);
    out.rate = info.hz;
    mp3dec_free(&info);
    KeepFirstChannel(out.samples, frames, info.channels);
    return true;
}

bool DecodeVorbis(const std::string& bytes, const std::string& p, DecodedSound& out, std::string* error) {
    int channels = 0, rate = 0;
    // Stays -1 when the open fails or the channel count is out of range, so the single test after
    // the loop catches those cases together with an overlong file.
    long frames = -1;
    std::vector<std::int16_t> samples;
    int openError = 0;
    VorbisDecoder v;
    if (v.Open(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), openError)) {
        const VorbisDecoder::Info info = v.GetInfo();
        channels = info.channels;
        rate = static_cast<int>(std::min<unsigned>(info.sampleRate, INT_MAX));
        if (channels >= 1 && channels <= kMaxChannels) {
            // As stb_vorbis_decode_memory: room grows by doubling while less than one
            // block of 4096 frames is left; bounded by kMaxDecodedSamples.
            const std::size_t block = static_cast<std::size_t>(channels) * 4096;
            // Stereo starts with 8192 samples. A first frame of 1024 leaves 6144 free, less than a
            // block, so the vector doubles to 16384. Because sizes move by doubling, the limit can
            // bite below kMaxDecodedSamples: three channels start at 12288 and stop at 25165824,
            // since the next doubling would pass 33554432.
            samples.resize(block);
            std::size_t used = 0;
            frames = 0;
            for (;;) {
                const int n = v.GetFrameShortInterleaved(channels, samples.data() + used,
                                                         static_cast<int>(samples.size() - used));
                // The end of the data and a decoder error both end the loop here, and the frames
                // decoded so far are kept.
                if (n <= 0)
                    break;
                used += static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
                frames += n;
                if (samples.size() - used < block) {
                    if (samples.size() * 2 > kMaxDecodedSamples) {
                        frames = -1; // longer than any effect: refused like memory running out
                        break;
                    }
                    samples.resize(samples.size() * 2);
                }
            }
        }
    }
    YQ_LOG_DEBUG("Loading vorbis file {} {} {}", p, frames, rate);
    if (frames < 1 || samples.empty()) {
        YQ_LOG_ERROR("Failed to decode ogg/vorbis file '{}'", p);
        return Fail(error, "Failed to decode ogg/vorbis file: " + p);
    }
    // At least one frame was decoded, so the channel count already passed its range test; what
    // this can still catch is a rate of 0.
    if (channels <= 0 || rate <= 0) {
        YQ_LOG_ERROR("Invalid ogg/vorbis format '{}' (channels={} rate={})", p, channels, rate);
        return Fail(error, "Invalid ogg/vorbis format: " + p + " (channels=" + std::to_string(channels) +
                               " rate=" + std::to_string(rate) + ")");
    }
    KeepFirstChannel(samples, static_cast<std::size_t>(frames), channels);
    out.samples = std::move(samples);
    out.rate = rate;
    return true;
}

} // namespace

bool DecodeAudioBytes(const std::string& bytes, const std::string& path, DecodedSound& out, std::string* error) {
    // Cleared first, and the decoders fill it only after their last check, so a failed decode
    // leaves it empty.
    out = {};
    if (bytes.empty()) {
        YQ_LOG_ERROR("Audio file is empty '{}'", path);
        return Fail(error, "Audio file is empty: " + path);
    }
    return IsMp3Path(path) ? DecodeMp3(bytes, path, out, error) : DecodeVorbis(bytes, path, out, error);
}

// ---- streaming -------------------------------------------------------------------------------

AudioStream::AudioStream(Asset* asset) {
    // The members keep their defaults, so HasDecoder is false and later fills return 0.
    if (!asset) {
        YQ_LOG_WARN("empty audio asset");
        return;
    }
    // Copies the bytes, so a reload or unload of the asset cannot pull them from under a playing
    // decoder. Without data, bytes_ stays empty and Open warns.
    if (auto data = GetAudioFileData(*asset))
        bytes_ = *data;
    Open(asset->relativePath);
}

AudioStream::AudioStream(std::string bytes, const std::string& relPath) : bytes_(std::move(bytes)) { Open(relPath); }

// The MP3 decoder reads straight from bytes_ while it plays, so bytes_ must not change after this.
// The open flags are set only once the format has been accepted.
void AudioStream::Open(const std::string& relPath) {
    if (bytes_.empty()) {
        YQ_LOG_WARN("Error opening audio file {}", relPath);
        return;
    }
    if (IsMp3Path(relPath)) {
        // The seek flag makes the open scan the file for its sample count, which GetLength needs.
        const int code = mp3dec_ex_open_buf(&mp3_, reinterpret_cast<const std::uint8_t*>(bytes_.data()),
                                            bytes_.size(), MP3D_SEEK_TO_SAMPLE);
        if (code != 0 || mp3_.channels == 0) {
            YQ_LOG_WARN("Error opening mp3 file {} {}", code, relPath);
            mp3dec_ex_close(&mp3_);
            return;
        }
        mp3Open_ = true;
        InitFormat(mp3_.channels);
        return;
    }
    int code = 0;
    if (!vorbis_.Open(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size(), code)) {
        YQ_LOG_WARN("Error opening ogg file {} {}", code, relPath);
        return;
    }
    const VorbisDecoder::Info info = vorbis_.GetInfo();
    info_ = {info.sampleRate, info.channels, info.setupMemory, info.setupTempMemory, info.tempMemory, info.maxFrameSize};
    // With at most 16 channels, the work area of DecodeBuffer stays within 16 x 32768 = 524288
    // samples.
    if (info_.channels < 1 || info_.channels > kMaxChannels || info_.sampleRate == 0) {
        YQ_LOG_WARN("Error opening ogg file {} {}", -1, relPath);
        vorbis_.Close();
        return;
    }
    vorbisOpen_ = true;
    InitFormat(info_.channels);
}

// The body runs before the members are destroyed, so the MP3 handle is closed while bytes_ still
// exists. After a failed open the handle is null and this does nothing.
AudioStream::~AudioStream() { mp3dec_ex_close(&mp3_); }

void AudioStream::InitFormat(int channels) {
    bool known = false;
    const ALenum f = FormatForChannels(channels, &known);
    if (!known) {
        YQ_LOG_ERROR("Invalid number of channels {}", channels);
        return;
    }
    format_ = f;
}

int AudioStream::GetChannels() const {
    if (vorbisOpen_)
        return info_.channels;
    return mp3Open_ ? mp3_.channels : 0;
}

int AudioStream::GetRate() const {
    if (vorbisOpen_)
        return static_cast<int>(std::min<unsigned>(info_.sampleRate, INT_MAX));
    return mp3Open_ ? mp3_.hz : 0;
}

// Returns frames, not samples; only the first frames * channels entries of `work` are valid,
// though the vector keeps its full size.
int AudioStream::DecodeBuffer(std::vector<std::int16_t>& work, bool loop) {
    const int channels = GetChannels();
    if (channels < 1)
        return 0;
    work.resize(static_cast<std::size_t>(channels) * kStreamFrames);
    // A rewind is allowed only after data came since the last one: a looping stream
    // whose decoder gives nothing even from the start ends the buffer instead.
    bool rewoundEmpty = false;
    int frames = 0;
    if (mp3Open_) {
        // A file ending with 1152 frames of room or less does not rewind in this call. After 32000
        // frames, 768 are free and the loop stops; the next call reads 0 at once and rewinds then
        // if looping.
        while (kStreamFrames - frames > 1152) {
            const std::size_t room = static_cast<std::size_t>(kStreamFrames - frames) * channels;
            const std::size_t got = mp3dec_ex_read(&mp3_, work.data() + static_cast<std::size_t>(frames) * channels, room);
            if (got > 0) {
                frames += static_cast<int>(got / static_cast<std::size_t>(channels));
                rewoundEmpty = false;
                continue;
            }
            if (!loop || rewoundEmpty)
                break;
            // The seek also clears the handle's end mark, without which the following reads would
            // keep returning 0.
            mp3dec_ex_seek(&mp3_, 0);
            rewoundEmpty = true;
        }
        return frames;
    }
    // Guarantees room for a full decoder frame on the first pass; the loop condition keeps that
    // true for later passes. With a maxFrameSize of 4096 the loop stops once 28672 frames are in.
    if (!vorbisOpen_ || info_.maxFrameSize > kStreamFrames - 1)
        return 0;
    do {
        const int got = vorbis_.GetFrameShortInterleaved(
            channels, work.data() + static_cast<std::size_t>(frames) * channels, (kStreamFrames - frames) * channels);
        if (got > 0) {
            frames += got;
            rewoundEmpty = false;
        } else {
            if (!loop || rewoundEmpty)
                break;
            vorbis_.SeekStart();
            rewoundEmpty = true;
        }
    } while (kStreamFrames - frames > info_.maxFrameSize);
    return frames;
}

int AudioStream::FillBuffers(int n, const ALuint* buffers, bool loop) {
    if (!HasDecoder() || n <= 0 || !buffers)
        return 0;
    std::vector<std::int16_t> work;
    int filled = 0;
    // Stops at the first buffer that gets no data, so a result below n tells the caller that the
    // stream ran dry.
    for (; filled < n; ++filled) {
        const int frames = DecodeBuffer(work, loop);
        if (frames == 0)
            break;
        // The size is in bytes: 32768 stereo frames are 131072. OpenAL copies the data, which lets
        // one work vector serve all the buffers.
        alBufferData(buffers[filled], format_, work.data(), frames * GetChannels() * 2, GetRate());
    }
    return filled;
}

void AudioStream::Rewind() {
    YQ_LOG_DEBUG("Rewind");
    if (vorbisOpen_)
        vorbis_.SeekStart();
    else if (mp3Open_)
        mp3dec_ex_seek(&mp3_, 0);
}

void AudioStream::Seek(float seconds) {
    // A position before the start, or no number at all, is the start.
    const double t = std::isnan(seconds) || seconds < 0 ? 0.0 : static_cast<double>(seconds);
    // The position is a frame index: 1.5 seconds at 44100 Hz is 66150. The Vorbis seek takes it as
    // it is, while the MP3 seek counts all channels and gets 132300 for stereo.
    const double sample = std::floor(static_cast<double>(GetRate()) * t);
    // Both branches cap the double before the cast, since converting an out-of-range value, such
    // as an infinite position, to an integer is undefined.
    if (vorbisOpen_)
        vorbis_.Seek(static_cast<unsigned>(std::min(sample, static_cast<double>(UINT_MAX))));
    else if (mp3Open_)
        mp3dec_ex_seek(&mp3_, static_cast<std::uint64_t>(std::min(sample, 1e15)) *
                                  static_cast<std::uint64_t>(mp3_.channels));
}

float AudioStream::GetLength() const {
    if (vorbisOpen_)
        return info_.sampleRate ? static_cast<float>(static_cast<double>(vorbis_.LengthInSamples()) /
                                                     info_.sampleRate)
                                : 0.0f;
    // mp3_.samples counts all channels, so 264600 samples of 44100 Hz stereo give 3 seconds. It is
    // 0 when the scan at opening found no length.
    if (mp3Open_ && mp3_.channels > 0 && mp3_.hz > 0 && mp3_.samples != 0)
        return static_cast<float>(static_cast<double>(mp3_.samples) / mp3_.channels / mp3_.hz);
    return 0.0f;
}

} // namespace yq::audio
