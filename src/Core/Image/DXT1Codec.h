#pragma once
// DXT1 (BC1) block codec: three block encoders behind one image entry, and the
// processor-side decoder.
//
// Pixels are 32-bit words with R in the lowest byte, then G, B, A (RGBA8888 in
// memory order). A block is the published 8-byte DXT1 block handled as one
// little-endian 64-bit word: color0 in the low 16 bits, color1 in the next 16,
// then the 2-bit indices, pixel i of the row-major 4x4 block in bits 2i and 2i+1
// of the high half. Blocks of an image follow each other row by row.
//
// The image entries take their buffers as spans and refuse (false, nothing
// written) sizes that are not whole blocks, pitches smaller than a row and buffers
// shorter than the blocks or rows they must hold; every block is encodable and
// every 64-bit word decodes.
//
//   std::vector<uint64_t> blocks(w / 4 * h / 4);
//   CompressDXT1Image(blocks, pixels, w, h, -1, DXT1Mode(DXT1Encoder::Quality, DXT1Quality::Box));

#include <cstddef>
#include <cstdint>
#include <span>

namespace yq {

enum class DXT1Quality : uint32_t { Box = 0, BoxLeastSquares = 1, Cluster = 2 };
enum class DXT1Encoder : uint32_t { Fast = 0, PartitionSearch = 1, Quality = 2 };

// The 64-bit mode word: low half chooses the encoder (0 and 3 and above: the quick
// one), high half the quality of the quality encoder (0 Box, 1 BoxLeastSquares,
// anything else Cluster).
constexpr uint64_t DXT1Mode(DXT1Encoder encoder, DXT1Quality quality = DXT1Quality::Box) {
    return uint64_t(encoder) | uint64_t(quality) << 32;
}

// `pitch` is in pixels between rows of `pixels`; -1 means the width.
bool CompressDXT1Image(std::span<uint64_t> blocks, std::span<const uint32_t> pixels, int width, int height, int pitch,
                       uint64_t mode);
// `outPitch` is in bytes between output rows.
bool DecompressDXT1Image(std::span<const uint64_t> blocks, int width, int height, std::span<uint8_t> out,
                         size_t outPitch);

// The quick encoder: one pass, no search. Pixels with alpha below 0x77 are
// transparent.
uint64_t CompressDXT1BlockFast(const uint32_t pixels[16]);
// Writes 4 pixels to each row.
void DecodeDXT1Block(uint64_t block, uint32_t* const rows[4]);

// The quality encoder: pixels are 16 x (R, G, B, A) floats in [0, 1].
void CompressDXT1BlockQuality(DXT1Quality quality, const float pixels[64], uint8_t out[8]);

// The partition-search compressor: pixels are 64 bytes R, G, B, A; `mask` bit i
// selects pixel i; flags as the entry passes them (1: DXT1, partition fit,
// perceptual metric).
void CompressDXT1BlockFlags(const uint8_t pixels[64], uint32_t mask, uint8_t block[8], uint32_t flags);

namespace dxt1detail {

struct ClusterSplit {
    uint8_t c0, c1, c2, unused;
};
inline constexpr int kClusterSplitCount = 968;
// 968 orderings followed by 8 copies of the last, so that groups of four never
// read past the table.
const ClusterSplit* ClusterSplitTable();
// Entry n (1..16): the number of orderings valid for n colours; entry 0 is 0.
const uint16_t* ClusterSplitCount();
const float* RoundingThresholds5();
const float* RoundingThresholds6();

uint16_t RoundTo565ByMidpoints(const float rgb[3]);
uint16_t PackFloat565(const float rgb[3]);

struct OneColourSource {
    uint8_t start, end, error;
};
struct OneColourEntry {
    OneColourSource source[2];
};
// 256 entries each: three-colour tables (5-bit, 6-bit), four-colour tables.
const OneColourEntry* OneColourTable5x3();
const OneColourEntry* OneColourTable6x3();
const OneColourEntry* OneColourTable5x4();
const OneColourEntry* OneColourTable6x4();

} // namespace dxt1detail

} // namespace yq
