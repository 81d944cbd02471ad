#pragma once
// C32 colours and C4 colour blocks: the value formats of the colour layers and the
// block encoder shared by compression and the C4 LOD average. Pure functions without
// state, safe from any number of threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace yq::volume {

struct Rgb {
  float r = 0.0f, g = 0.0f, b = 0.0f;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// C32: red bits 0-10, green 11-21, blue 22-31, unsigned normalised; 0 = no colour.
Rgb Vec3FromPacked111110(uint32_t value);
// Packs a present voxel's colour; never 0 (a colour that would pack to 0 becomes 1).
uint32_t PackC32(const Rgb& colour);

// Encodes 1 to 16 colours into a 64-bit block; colour i's index sits at bits 32 + 2i.
// Returns 0 for an empty list or more than 16 colours.
uint64_t EncodeColorBlockC4(const Rgb* colours, int count);

// The four palette colours of a block (end points as 5:6:5, two interpolation modes
// chosen by the end points' luma order).
std::array<Rgb, 4> DecodeC4Palette(uint64_t block);

// The colour of slot s (8z + 4y + x of the 4 x 2 x 2 group) of a block.
Rgb DecodeC4Slot(uint64_t block, unsigned slot);

// Rebuilds the index word in slot order: the k-th set bit of slotMask (increasing
// slot) takes the index of the k-th encoded colour; empty slots get index 0.
uint64_t PlaceC4Indices(uint64_t encodedBlock, uint16_t slotMask);

// Encodes a 4 x 2 x 2 group of C32 values in slot order; 0 when no value is set.
uint64_t EncodeC32GroupToC4(std::span<const uint32_t, 16> values);

// A C4 BT is eight blocks; block b = bx + 2by + 4bz covers the 4 x 2 x 2 voxels at
// offset (4bx, 2by, 2bz) of the 8 x 4 x 4 BT.
constexpr std::size_t kC4BtBytes = 64;
constexpr unsigned C4BlockOfC32Bt(int32_t x, int32_t y, int32_t z) {
  return static_cast<unsigned>((x & 1) + 2 * (y & 1) + 4 * (z & 1));
}

}  // namespace yq::volume
