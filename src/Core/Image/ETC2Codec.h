#pragma once
// ETC2 RGB8 punch-through-alpha encoder (PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA):
// an exhaustive search over small candidate sets in the differential, T and H
// modes; planar blocks are never written.
//
// Pixels are 32-bit words with bytes R, G, B, A in memory; a pixel is opaque only
// with alpha 255. Blocks are 8 bytes each in the standard's order (byte 0 holds the
// highest bits), block rows top to bottom, width / 4 blocks per row. The effort
// (0..100) widens the search: above 19 two base candidates per channel, above 20 the
// H pass, above 49 and 59 up to 64 colour pairs for T and H, above 90 every
// modifier-row pair.

#include <cstdint>
#include <span>

namespace yq {

struct ETC2BlockResult {
    uint8_t bytes[8] = {};
    int32_t error = INT32_MAX;
};

struct ETC2BlockStats {
    uint8_t hasTransparent = 0;
    uint8_t lowestGrey = 0;
    uint8_t highestGrey = 0;
    uint32_t brightest = 0;
    uint32_t darkest = 0;
    uint8_t greyHalfRange = 0;
    uint8_t firstDistance = 0;
    uint8_t lastDistance = 0; // one past the last distance index to try
};

// Encodes every block; returns the height, or -1 (nothing written) when the sizes
// are not whole blocks or a buffer is too short.
int CompressETC2PunchThroughImage(int width, int height, std::span<const uint32_t> pixels,
                                  std::span<uint8_t> blocks, int effort);
// `result.error` must start at the largest value; it keeps the best block found.
void CompressETC2PunchThroughBlock(const uint32_t pixels[16], int effort, ETC2BlockResult& result);
ETC2BlockStats GatherETC2BlockStats(const uint32_t pixels[16]);
// Brightest and darkest opaque colour by R + G + B; the first found wins a tie.
void FindExtremeColours(const uint32_t pixels[16], uint32_t& brightest, uint32_t& darkest);
// Colours of 4 bits per channel stored as v x 17; `out` receives up to 64 pairs.
int MakeColourPairCandidates(uint32_t a, uint32_t b, uint32_t out[64][2]);

} // namespace yq
