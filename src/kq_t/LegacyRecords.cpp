/*
 * Puts records of the older modules into their starting state and finds the top bit of a 64-bit
 * value through a byte table built at compile time.
 */
#include "kq_t/LegacyRecords.h"

#include <array>
#include <limits>

void VolumeHitRecord::ResetHead() noexcept {
  cellPosition = yq::Vec3i(0, 0, 0);
  attribute = 0xFFFFFFu;
}

// Leaves object and transformedPosition untouched.
void VolumeHitRecord::Reset() noexcept {
  ResetHead();
  transform.SetIdentity();
}

void PlotterStateRecord::Box::Extend(const yq::Vec3i& p) noexcept {
  for (int i = 0; i < 3; ++i) {
    if (p[i] < min[i]) min[i] = p[i];
    if (p[i] > max[i]) max[i] = p[i];
  }
}

void PlotterStateRecord::ResetFirst(std::int32_t f[4]) noexcept {
  f[0] = -1;
  f[1] = -1;
  f[2] = -1;
  f[3] = 1;
}

void PlotterStateRecord::ResetSecond(SecondPart& s) noexcept {
  s.counter = 0;
  s.value = 0xFF00;
  s.byte = 0xFF;
  // The counter therefore ends at 1.
  ++s.counter;
}

void PlotterStateRecord::Reset() noexcept {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  flags = 0;
  // The inverted bounds read as empty, and the first Extend sets both min and max to its point.
  box.min = yq::Vec3i(kMax, kMax, kMax);
  box.max = yq::Vec3i(kMin, kMin, kMin);
  ResetFirst(first);
  pair[0] = -1;
  pair[1] = -1;
  ResetSecond(second);
}

namespace {
constexpr std::array<std::uint8_t, 256> MakeLog2Table() {
  std::array<std::uint8_t, 256> t{};
  // Halving drops one bit, so entry b is its highest bit's index; entries 0 and 1 stay 0.
  for (int b = 2; b < 256; ++b) t[b] = static_cast<std::uint8_t>(t[b / 2] + 1);
  return t;
}
constexpr std::array<std::uint8_t, 256> kLog2 = MakeLog2Table();
}  // namespace

int HighestSetBit64(std::uint64_t v) noexcept {
  // Upper half first, then the bytes from the highest down.
  for (int k = 7; k >= 0; --k) {
    const unsigned b = static_cast<unsigned>((v >> (8 * k)) & 0xFF);
    // For 0x1200, k is 1 and b is 0x12, giving 8 + 4 = 12.
    if (b) return 8 * k + kLog2[b];
  }
  return 64;
}
