#pragma once
// MP3 decoding in the shape the audio back end calls: a whole-buffer load and a
// streaming decoder that reads, seeks by sample and knows its length. libmpg123 does
// the decoding; this layer reads from memory, keeps the error codes below and bounds
// what hostile files can make it allocate.
//
// Samples are signed 16-bit, interleaved by channel; positions and counts of samples
// include all channels (a stereo frame is two samples).

#include <cstddef>
#include <cstdint>

namespace yq::audio {

inline constexpr int MP3D_E_PARAM = -1;
inline constexpr int MP3D_E_MEMORY = -2;
inline constexpr int MP3D_E_IOERROR = -3;
inline constexpr int MP3D_E_USER = -4;
inline constexpr int MP3D_E_DECODE = -5;
inline constexpr int MP3D_SEEK_TO_SAMPLE = 1;

// Upper bound of a whole-file decode, in samples (all channels): about six minutes of
// 48 kHz stereo. A tiny hostile file can claim hours of silence; an effect longer than
// this is refused with MP3D_E_MEMORY rather than allocated.
inline constexpr std::size_t kMp3MaxLoadSamples = std::size_t(1) << 25;

struct mp3dec_file_info_t {
    std::int16_t* buffer = nullptr; // free with mp3dec_free
    std::size_t samples = 0;
    int channels = 0;
    int hz = 0;
};

struct Mp3Handle;
struct mp3dec_ex_t {
    Mp3Handle* handle = nullptr;
    std::size_t samples = 0; // length, all channels; 0 when unknown
    int channels = 0;
    int hz = 0;
};

// Decodes the whole buffer; 0 or an error code. On success `info` holds the samples.
int mp3dec_load_buf(const std::uint8_t* buf, std::size_t size, mp3dec_file_info_t* info);
void mp3dec_free(mp3dec_file_info_t* info);

// Opens a streaming decoder over `buf`, which must outlive it; 0 or an error code.
int mp3dec_ex_open_buf(mp3dec_ex_t* dec, const std::uint8_t* buf, std::size_t size, int flags);
// Reads up to `samples` samples; the number read (0 at the end or on an error).
std::size_t mp3dec_ex_read(mp3dec_ex_t* dec, std::int16_t* buf, std::size_t samples);
// Moves to sample `position` (all channels); 0 or an error code.
int mp3dec_ex_seek(mp3dec_ex_t* dec, std::uint64_t position);
void mp3dec_ex_close(mp3dec_ex_t* dec);

} // namespace yq::audio
