#include "Audio/VorbisDecoder.h"

#include <alloca.h>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void* HeapMalloc(std::size_t n) {
    VorbisHeap* h = tHeap;
    if (!h || n == 0 || n > kVorbisHeapBytes || h->bytes > kVorbisHeapBytes - n)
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

void* HeapRealloc(void* p, std::size_t n) {
    // Used only by stb_vorbis's whole-file helpers, which this program does not call.
    if (!p)
        return HeapMalloc(n);
    return nullptr;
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
        stb_vorbis_close(v_);
        v_ = nullptr;
    }
    // What an error path left allocated goes with the heap's blocks.
    heap_ = std::make_unique<VorbisHeap>();
}

bool VorbisDecoder::Open(const std::uint8_t* data, std::size_t size, int& error) {
    Close();
    error = 0;
    if (size > static_cast<std::size_t>(INT_MAX)) {
        error = VORBIS_outofmem;
        return false;
    }
    HeapScope scope(heap_.get());
    v_ = stb_vorbis_open_memory(data, static_cast<int>(size), &error, nullptr);
    if (!v_ && error == 0)
        error = VORBIS_outofmem;
    return v_ != nullptr;
}

VorbisDecoder::Info VorbisDecoder::GetInfo() const {
    if (!v_)
        return {};
    const stb_vorbis_info i = stb_vorbis_get_info(v_);
    return {i.sample_rate, i.channels, i.setup_memory_required, i.setup_temp_memory_required, i.temp_memory_required,
            i.max_frame_size};
}

int VorbisDecoder::GetFrameShortInterleaved(int channels, std::int16_t* out, int room) {
    if (!v_)
        return 0;
    HeapScope scope(heap_.get());
    return stb_vorbis_get_frame_short_interleaved(v_, channels, out, room);
}

void VorbisDecoder::Seek(unsigned sample) {
    if (!v_)
        return;
    HeapScope scope(heap_.get());
    stb_vorbis_seek(v_, sample);
}

void VorbisDecoder::SeekStart() {
    if (!v_)
        return;
    HeapScope scope(heap_.get());
    stb_vorbis_seek_start(v_);
}

unsigned VorbisDecoder::LengthInSamples() const {
    if (!v_)
        return 0;
    HeapScope scope(heap_.get());
    return stb_vorbis_stream_length_in_samples(v_);
}

} // namespace yq::audio
