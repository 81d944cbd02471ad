#include "Audio/VorbisDecoder.h"

#include <algorithm>
#include <alloca.h>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace yq::audio {

struct VorbisHeap {
    std::unordered_map<void*, std::size_t> blocks;
    std::size_t bytes = 0;
    ~VorbisHeap() {
        for (auto& [p, n] : blocks)
            std::free(p);
    }
};

namespace {

thread_local VorbisHeap* tHeap = nullptr;

// The heap the decoder's calls allocate from, for the length of one call.
class HeapScope {
public:
    explicit HeapScope(VorbisHeap* heap) : previous_(tHeap) { tHeap = heap; }
    ~HeapScope() { tHeap = previous_; }

private:
    VorbisHeap* previous_;
};

// Thrown through the decoder (compiled as C++ here) when a request is refused: some of
// stb_vorbis's error paths after a failed allocation walk what was never allocated,
// so a refusal leaves the decoder at once and its heap is dropped whole.
struct Refused {};

void* HeapMalloc(std::size_t n) {
    VorbisHeap* h = tHeap;
    if (!h || n > kVorbisHeapBytes || h->bytes > kVorbisHeapBytes - n)
        throw Refused{};
    if (n == 0)
        return nullptr;
    void* p = std::malloc(n);
    if (p) {
        h->blocks.emplace(p, n);
        h->bytes += n;
    }
    return p;
}

void HeapFree(void* p) {
    VorbisHeap* h = tHeap;
    if (!p || !h)
        return;
    auto it = h->blocks.find(p);
    if (it == h->blocks.end())
        return;
    h->bytes -= it->second;
    h->blocks.erase(it);
    std::free(p);
}

std::uint32_t Le32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// Whether the comment header (the second packet) is in the data whole and claims no
// more than it carries. stb_vorbis allocates the comment list from
// the claimed count and, when that allocation fails, walks the missing list on its way
// out: such a file must not reach it. Pages and packets are walked within the data.
bool CommentHeaderFits(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    int packets = 0;
    std::string packet;
    // stb_vorbis reads the pages in order whatever stream they belong to; so does this.
    while (pos + 27 <= size && std::memcmp(data + pos, "OggS", 4) == 0) {
        const std::size_t segments = data[pos + 26];
        std::size_t at = pos + 27 + segments;
        if (at > size)
            return false;
        for (std::size_t i = 0; i < segments; ++i) {
            const std::size_t lace = data[pos + 27 + i];
            if (at + lace > size)
                return false;
            packet.append(reinterpret_cast<const char*>(data + at), lace);
            at += lace;
            if (lace == 255)
                continue;
            if (++packets == 1) {
                packet.clear();
                continue;
            }
            // 1 type byte, "vorbis", the vendor text, the count, the comments.
            if (packet.size() < 11)
                return false;
            std::size_t off = 11 + std::size_t(Le32(packet, 7));
            if (off + 4 > packet.size())
                return false;
            const std::size_t count = Le32(packet, off);
            off += 4;
            if (count > (packet.size() - off) / 4)
                return false;
            for (std::size_t c = 0; c < count; ++c) {
                if (off + 4 > packet.size())
                    return false;
                off += 4 + std::size_t(Le32(packet, off));
                if (off > packet.size())
                    return false;
            }
            return true;
        }
        pos = at;
    }
    return false; // the headers are not all there: nothing to decode
}

void* HeapRealloc(void* p, std::size_t n) {
    // Used only by stb_vorbis's whole-file helpers, which this program does not call.
    if (!p)
        return HeapMalloc(n);
    throw Refused{};
}

} // namespace
} // namespace yq::audio

// The system header carries the decoder itself: it is compiled here, once for the
// program, with its allocations sent to the heap of the decoder being called (the C
// headers it includes are all included above, so only its own calls are renamed).
#define malloc(n) ::yq::audio::HeapMalloc(n)
#define free(p) ::yq::audio::HeapFree(p)
#define realloc(p, n) ::yq::audio::HeapRealloc(p, n)
#include <stb_vorbis.h>
#undef malloc
#undef free
#undef realloc

namespace yq::audio {

VorbisDecoder::VorbisDecoder() : heap_(std::make_unique<VorbisHeap>()) {}

VorbisDecoder::~VorbisDecoder() { Close(); }

void VorbisDecoder::Close() {
    if (v_) {
        HeapScope scope(heap_.get());
        try {
            stb_vorbis_close(v_);
        } catch (const Refused&) {
        }
        v_ = nullptr;
    }
    // What an error path left allocated goes with the heap's blocks.
    heap_ = std::make_unique<VorbisHeap>();
}

void VorbisDecoder::Abandon() {
    // A call left by a refusal may have left the decoder half changed: it is not used
    // again, and its memory goes with the heap.
    v_ = nullptr;
    heap_ = std::make_unique<VorbisHeap>();
}

bool VorbisDecoder::Open(const std::uint8_t* data, std::size_t size, int& error) {
    Close();
    error = 0;
    if (size > static_cast<std::size_t>(INT_MAX)) {
        error = VORBIS_outofmem;
        return false;
    }
    if (!CommentHeaderFits(data, size)) {
        error = VORBIS_invalid_setup;
        return false;
    }
    {
        HeapScope scope(heap_.get());
        try {
            v_ = stb_vorbis_open_memory(data, static_cast<int>(size), &error, nullptr);
        } catch (const Refused&) {
            v_ = nullptr;
            error = VORBIS_outofmem;
        }
    }
    if (!v_) {
        if (error == 0)
            error = VORBIS_outofmem;
        heap_ = std::make_unique<VorbisHeap>(); // what the failed open left
    }
    return v_ != nullptr;
}

VorbisDecoder::Info VorbisDecoder::GetInfo() const {
    if (!v_)
        return {};
    const stb_vorbis_info i = stb_vorbis_get_info(v_);
    return {i.sample_rate, i.channels, i.setup_memory_required, i.setup_temp_memory_required, i.temp_memory_required,
            i.max_frame_size};
}

std::int16_t VorbisSampleToInt16(float x) {
    if (std::isnan(x))
        return 0;
    // Scaling by a power of two is exact (or overflows to infinity, which the clamp
    // takes); clamping before the rounding gives what rounding then clamping gives,
    // and keeps lrintf within range.
    const float scaled = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::lrintf(scaled));
}

int VorbisDecoder::GetFrameShortInterleaved(int channels, std::int16_t* out, int room) {
    if (!v_ || channels < 1)
        return 0;
    // Float frames, converted here: stb_vorbis's own 16-bit conversion overflows int
    // on the garbage samples a hostile stream decodes to.
    HeapScope scope(heap_.get());
    int fileChannels = 0;
    float** frame = nullptr;
    int n = 0;
    try {
        n = stb_vorbis_get_frame_float(v_, &fileChannels, &frame);
    } catch (const Refused&) {
        Abandon();
        return 0;
    }
    if (n <= 0 || !frame)
        return 0;
    n = std::min(n, room / channels);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            out[static_cast<std::size_t>(i) * channels + c] =
                c < fileChannels ? VorbisSampleToInt16(frame[c][i]) : std::int16_t(0);
        }
    return n;
}

void VorbisDecoder::Seek(unsigned sample) {
    if (!v_)
        return;
    HeapScope scope(heap_.get());
    try {
        stb_vorbis_seek(v_, sample);
    } catch (const Refused&) {
        Abandon();
    }
}

void VorbisDecoder::SeekStart() {
    if (!v_)
        return;
    HeapScope scope(heap_.get());
    try {
        stb_vorbis_seek_start(v_);
    } catch (const Refused&) {
        Abandon();
    }
}

unsigned VorbisDecoder::LengthInSamples() const {
    if (!v_)
        return 0;
    HeapScope scope(heap_.get());
    try {
        return stb_vorbis_stream_length_in_samples(v_);
    } catch (const Refused&) {
        return 0;
    }
}

} // namespace yq::audio
