#pragma once
// LZMA blocks of the voxel scene file: the 5-byte property header (lc/lp/pb byte,
// u32 dictionary size) followed by the raw LZMA stream, through the LZMA SDK's
// single-threaded encoder and decoder.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yq::database {

struct LzmaParams {
    int level = 5;
    std::uint32_t dictSize = 1u << 20;
    int lc = 3, lp = 0, pb = 2, fb = 32;
};

// Encodes src into out (properties first); false when the encoder fails.
bool LzmaEncodeBlock(const std::uint8_t* src, std::size_t size, std::vector<std::uint8_t>& out,
                     const LzmaParams& params = {});

// Decodes a block (properties first) into at most capacity bytes of out. The number
// of bytes produced, or -1 when the block is broken or would not fit.
std::int64_t LzmaDecodeBlock(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity);

} // namespace yq::database
