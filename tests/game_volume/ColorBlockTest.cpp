#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "game_volume/kqVolumeColorBlock.h"

namespace yq::volume {
namespace {

uint32_t IndexOf(uint64_t block, unsigned i) { return static_cast<uint32_t>((block >> (32 + 2 * i)) & 3u); }

TEST(ColorBlockC4, FixedBlocks) {
  struct Case {
    const char* name;
    std::vector<Rgb> colours;
    uint64_t expected;
  };
  const Case cases[] = {
      // Pure white keeps black as the dark end point; every index points at c1.
      {"all white", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 0x3Full << 32 | 0xFFFFull << 16},
      // Both end points quantise to black: the bright one becomes (0, 0, 1), and the
      // colour is nearest to entry 1 (8/27 of that blue).
      {"near black", {{0, 0, 0.01f}}, 1ull << 32 | 0x0800ull << 16},
      // One colour: both end points are that colour and its index is 0.
      {"one colour", {{0.5f, 0.5f, 0.5f}}, (16ull << 11 | 32ull << 5 | 16ull) * 0x10001ull},
      // Black and white: the black voxel would pick the black entry and moves to entry 1.
      {"black and white", {{0, 0, 0}, {1, 1, 1}}, 0xDull << 32 | 0xFFFFull << 16},
      // A component above 1 cannot be quantised: the block is 0.
      {"out of range", {{1.2f, 0, 0}}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EncodeColorBlockC4(c.colours.data(), static_cast<int>(c.colours.size())), c.expected) << c.name;
}

TEST(ColorBlockC4, CountOutsideOneToSixteenGivesZero) {
  std::array<Rgb, 17> colours{};
  colours.fill({0.5f, 0.2f, 0.1f});
  EXPECT_EQ(EncodeColorBlockC4(colours.data(), 0), 0u);
  EXPECT_EQ(EncodeColorBlockC4(colours.data(), 17), 0u);
  EXPECT_EQ(EncodeColorBlockC4(nullptr, 3), 0u);
  EXPECT_NE(EncodeColorBlockC4(colours.data(), 16), 0u);
}

TEST(ColorBlockC4, NegativeComponentsQuantiseToZero) {
  const Rgb c[] = {{-0.5f, 0.5f, 0.5f}};
  const uint64_t block = EncodeColorBlockC4(c, 1);
  EXPECT_EQ(block & 31u, 0u);
  EXPECT_EQ((block >> 5) & 63u, 32u);
}

// Edge colours (primaries, secondaries, black and white) survive the round trip
// within one quantisation step when paired with black.
TEST(ColorBlockC4, EdgeColoursRoundTrip) {
  const Rgb edges[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
  for (const Rgb& e : edges) {
    const Rgb pair[] = {{0, 0, 0}, e};
    const uint64_t block = EncodeColorBlockC4(pair, 2);
    const Rgb back = DecodeC4Slot(block, 1);
    EXPECT_NEAR(back.r, e.r, 1.0f / 31) << e.r << e.g << e.b;
    EXPECT_NEAR(back.g, e.g, 1.0f / 63);
    EXPECT_NEAR(back.b, e.b, 1.0f / 31);
  }
}

TEST(ColorBlockC4, PaletteModeFollowsEndPointOrder) {
  const uint64_t white = 0xFFFF, black = 0;
  const auto mode1 = DecodeC4Palette(black | white << 16);  // c1 brighter
  EXPECT_NEAR(mode1[1].g, 8.0f / 27, 1e-6);
  EXPECT_NEAR(mode1[2].g, 19.0f / 27, 1e-6);
  const auto mode2 = DecodeC4Palette(white | black << 16);  // c0 brighter
  EXPECT_NEAR(mode2[1].g, 17.0f / 27, 1e-6);
  EXPECT_NEAR(mode2[2].g, 10.0f / 27, 1e-6);
  EXPECT_EQ(mode2[3], (Rgb{0, 0, 0}));
}

TEST(ColorBlockC4, GroupPlacesIndicesInSlotOrder) {
  std::array<uint32_t, 16> values{};
  values[5] = PackC32({0.25f, 0.5f, 0.75f});
  const uint64_t one = EncodeC32GroupToC4(values);
  EXPECT_NE(one & 0xFFFFFFFFu, 0u);
  EXPECT_EQ(one >> 32, 0u);  // index 0 at bits 42-43, every other slot 0

  values.fill(0);
  EXPECT_EQ(EncodeC32GroupToC4(values), 0u);

  // Dark in slot 2, bright in slot 9: the bright one's index (3) lands at slot 9.
  values[2] = PackC32({0.1f, 0.1f, 0.1f});
  values[9] = PackC32({0.9f, 0.9f, 0.9f});
  const uint64_t two = EncodeC32GroupToC4(values);
  EXPECT_EQ(IndexOf(two, 2), 0u);
  EXPECT_EQ(IndexOf(two, 9), 3u);
  for (unsigned s : {0u, 1u, 3u, 8u, 15u}) EXPECT_EQ(IndexOf(two, s), 0u);
}

TEST(ColorBlockC4, PlaceIndicesKeepsEndPoints) {
  const uint64_t encoded = 0x12345678ull | 0b111001ull << 32;  // indices 1, 2, 3
  const uint64_t placed = PlaceC4Indices(encoded, 0b1000'0100'0000'0010);
  EXPECT_EQ(placed & 0xFFFFFFFFu, 0x12345678u);
  EXPECT_EQ(IndexOf(placed, 1), 1u);
  EXPECT_EQ(IndexOf(placed, 10), 2u);
  EXPECT_EQ(IndexOf(placed, 15), 3u);
}

TEST(C32Pack, PackAndUnpack) {
  EXPECT_EQ(PackC32({0, 0, 0}), 1u);  // a present voxel never packs to 0
  EXPECT_EQ(PackC32({1, 1, 1}), 0xFFFFFFFFu);
  EXPECT_EQ(PackC32({2, -1, 7}), 2047u | 1023u << 22);
  const Rgb back = Vec3FromPacked111110(PackC32({0.25f, 0.5f, 0.75f}));
  EXPECT_NEAR(back.r, 0.25f, 1e-3);
  EXPECT_NEAR(back.g, 0.5f, 1e-3);
  EXPECT_NEAR(back.b, 0.75f, 1e-3);
  EXPECT_EQ(PackC32({std::nanf(""), 0, 0}), 1u);
  EXPECT_EQ(PackC32({0.5f, std::nanf(""), 0}), 1024u);
}

TEST(C4Bt, BlockOfAC32Bt) {
  // Block b = bx + 2by + 4bz: the C32 BT at odd x and even y, odd z lies in block 5.
  EXPECT_EQ(C4BlockOfC32Bt(3, 0, 1), 5u);
  EXPECT_EQ(C4BlockOfC32Bt(0, 1, 0), 2u);
}

}  // namespace
}  // namespace yq::volume
