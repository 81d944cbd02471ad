// Fuzz target: C4 colour blocks as they arrive from files and peers. The stream is cut
// into 8-byte blocks; each block's sixteen decoded colours re-encode, and raw input
// bytes are also fed to the encoder as float colours (NaN, infinities and values far
// out of range included).

#include "game_volume/kqVolumeColorBlock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace yq::volume;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + sizeof(uint64_t) <= size; at += sizeof(uint64_t)) {
        uint64_t block;
        std::memcpy(&block, data + at, sizeof block);
        Rgb decoded[16];
        for (unsigned slot = 0; slot < 16; ++slot)
            decoded[slot] = DecodeC4Slot(block, slot);
        (void)EncodeColorBlockC4(decoded, 16);
    }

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
