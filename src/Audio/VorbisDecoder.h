#pragma once
// An Ogg Vorbis decoder (stb_vorbis) over bytes in memory, with its memory bounded.
//
// stb_vorbis sizes its tables from what the file's headers claim and computes some
// sizes in int: a hostile header asks for gigabytes, or for a negative size that a
// fixed arena would take as room. Every allocation of a decoder goes through its own
// heap here, which refuses any request that would take it past kVorbisHeapBytes; a
// refusal leaves the decoder at once (its error paths after a failed allocation walk
// what was never made) and the heap is freed whole. The comment header's count is
// checked against the data before the decoder sees it.

#include <cstddef>
#include <cstdint>
#include <memory>

struct stb_vorbis;

namespace yq::audio {

// A stereo file at the highest quality needs about 220 KB.
inline constexpr std::size_t kVorbisHeapBytes = std::size_t(16) << 20;

struct VorbisHeap;

// One decoded float sample as stb_vorbis's 16-bit conversion gives it: the sample
// times 32768, rounded to nearest with ties to even, kept within -32768..32767. Unlike
// stb_vorbis's own bit trick it stays defined on the NaN and huge samples a hostile
// stream decodes to (NaN gives 0).
std::int16_t VorbisSampleToInt16(float x);

class VorbisDecoder {
public:
    struct Info {
        unsigned sampleRate = 0;
        int channels = 0;
        unsigned setupMemory = 0, setupTempMemory = 0, tempMemory = 0;
        int maxFrameSize = 0;
    };

    VorbisDecoder();
    ~VorbisDecoder();
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    // Opens on `data`, which must outlive the decoder; false with stb_vorbis's error code.
    bool Open(const std::uint8_t* data, std::size_t size, int& error);
    bool IsOpen() const { return v_ != nullptr; }
    Info GetInfo() const;
    // Frames decoded into `out` (at most room / channels), 0 at the end.
    int GetFrameShortInterleaved(int channels, std::int16_t* out, int room);
    void Seek(unsigned sample);
    void SeekStart();
    unsigned LengthInSamples() const;
    void Close();

private:
    void Abandon();

    std::unique_ptr<VorbisHeap> heap_;
    stb_vorbis* v_ = nullptr;
};

} // namespace yq::audio
