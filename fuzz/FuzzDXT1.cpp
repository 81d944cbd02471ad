// Fuzz target: the block codecs on arbitrary block streams at arbitrary sizes and
// pitches. Decoding accepts any 64-bit word; refused sizes write nothing; what was
// decoded re-encodes through every DXT1 encoder and the ETC2 encoder.

#include "Core/Image/DXT1Codec.h"
#include "Core/Image/ETC2Codec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    // Header: width, height, extra pitch bytes, mode, and whether to shorten the
    // output buffer; the rest are blocks.
    const int width = data[0] % 72;
    const int height = data[1] % 72;
    const size_t pitch = size_t(width) * 4 + data[2] % 40;
    const uint8_t mode = data[3];
    const bool shorten = (data[4] & 1) != 0;
    std::vector<uint64_t> blocks((size - 5) / 8);
    if (!blocks.empty())
        std::memcpy(blocks.data(), data + 5, blocks.size() * 8);

    size_t outSize = height > 0 ? size_t(height - 1) * pitch + size_t(width) * 4 : 0;
    if (shorten && outSize > 0)
        --outSize;
    std::vector<uint8_t> out(outSize);
    if (!yq::DecompressDXT1Image(blocks, width, height, out, pitch) || height == 0 || (pitch % 4) != 0)
        return 0;

    std::vector<uint32_t> pixels(out.size() / 4 + 1);
    if (!out.empty())
        std::memcpy(pixels.data(), out.data(), out.size());
    std::vector<uint64_t> again(size_t(width / 4) * size_t(height / 4));
    static const uint64_t kModes[] = {0, 1, 2, 2 | uint64_t(1) << 32, 2 | uint64_t(2) << 32};
    const uint64_t m = kModes[mode % 5];
    yq::CompressDXT1Image(again, pixels, width, height, int(pitch / 4), m);

    if (pitch == size_t(width) * 4) {
        std::vector<uint8_t> etc(again.size() * 8);
        yq::CompressETC2PunchThroughImage(width, height, pixels, etc, mode % 100);
    }
    return 0;
}
