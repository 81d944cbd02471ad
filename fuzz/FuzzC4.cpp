// Fuzz target: C4 colour BTs as they arrive from files and peers. The stream is cut
// into 64-byte BTs; the tail of another size must be refused. Decoded colours
// re-encode, and raw input bytes are also fed to the encoder as float colours (NaN,
// infinities and values far out of range included).

#include "game_volume/kqVolumeColorBlock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

using namespace yq::volume;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> all(data, size);
    size_t at = 0;
    for (; at + kC4BtBytes <= size; at += kC4BtBytes) {
        const auto voxels = DecodeC4Bt(all.subspan(at, kC4BtBytes));
        if (!voxels)
            abort();
        for (size_t b = 0; b < 128; b += 16) {
            const uint64_t block = EncodeColorBlockC4(voxels->data() + b, 16);
            (void)DecodeC4Slot(block, unsigned(b));
        }
    }
    if (at < size && DecodeC4Bt(all.subspan(at)))
        abort();

    Rgb colours[16];
    const size_t n = size / sizeof(Rgb) < 16 ? size / sizeof(Rgb) : 16;
    if (n > 0) {
        std::memcpy(colours, data, n * sizeof(Rgb));
        const uint64_t block = EncodeColorBlockC4(colours, int(n));
        (void)DecodeC4Palette(block);
        for (size_t i = 0; i < n; ++i)
            (void)PackC32(colours[i]);
    }
    return 0;
}
