/*
 * Encodes up to 16 colours as a 64-bit block and decodes such blocks. The encoder takes the
 * darkest and brightest colours by luma as end points, rounds them to 5:6:5, lets EvaluateMode
 * score the interpolation modes and keeps the one with the smaller error. No bit of the block
 * names the mode: it lies in the luma order of the two end points, so the order chosen in
 * EncodeColorBlockC4 and the test in DecodeC4Palette must change together. For a group with empty
 * slots, the present colours are encoded densely first and PlaceC4Indices then spreads their
 * indices over the slots.
 */
#include "game_volume/kqVolumeColorBlock.h"

#include "kqRendScene/ColourPalettes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yq::volume {
namespace {

float Luma(const Rgb& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

struct Quantised {
  int r = 0, g = 0, b = 0;
};

// Rounds to the nearest step, e.g. 0.5 at scale 31 gives trunc(16.0) = 16. Values above the scale
// are not clamped to it, so that the encoder can recognise and reject them; the cap of 1e6 only
// keeps the cast within int.
int QuantiseComponent(float v, float scale) {
  const float q = std::trunc(v * scale + 0.5f);
  if (!(q > 0.0f)) return 0;  // negatives and NaN
  return static_cast<int>(std::min(q, 1.0e6f));
}

Rgb FromQuantised(const Quantised& q) {
  return {static_cast<float>(q.r) / 31.0f, static_cast<float>(q.g) / 63.0f, static_cast<float>(q.b) / 31.0f};
}

uint16_t To565(const Quantised& q) { return static_cast<uint16_t>(q.b << 11 | q.g << 5 | q.r); }

Quantised From565(uint16_t v) { return {v & 31, (v >> 5) & 63, (v >> 11) & 31}; }

Rgb Mix(const Rgb& a, float wa, const Rgb& b, float wb) {
  return {wa * a.r + wb * b.r, wa * a.g + wb * b.g, wa * a.b + wb * b.b};
}

// The entries run from c0 to c1, so index 1 lies nearer c0 and index 2 nearer c1. Each pair of
// weights adds up to 27/27.
std::array<Rgb, 4> Palette(const Rgb& c0, const Rgb& c1, bool firstMode) {
  const float near = firstMode ? 19.0f / 27.0f : 17.0f / 27.0f;
  const float far = firstMode ? 8.0f / 27.0f : 10.0f / 27.0f;
  return {c0, Mix(c0, near, c1, far), Mix(c0, far, c1, near), c1};
}

int ByteOf(float v) { return std::clamp(static_cast<int>(v * 256.0f), 0, 255); }

bool IsBlack(const Rgb& c) { return ByteOf(c.r) + ByteOf(c.g) + ByteOf(c.b) == 0; }

struct ModeResult {
  float error = 0.0f;
  uint32_t indices = 0;
};

ModeResult EvaluateMode(const std::array<Rgb, 4>& p, const Rgb* colours, int count, bool blackEnd) {
  // Index 0 moves to 1 and index 3 to 2, from an end point to the interpolated colour beside it.
  static constexpr int kAwayFromBlack[4] = {1, 2, 1, 2};
  ModeResult result;
  for (int i = 0; i < count; ++i) {
    const Rgb& c = colours[i];
    float e[4];
    for (int k = 0; k < 4; ++k) {
      const float dr = 0.299f * (p[k].r - c.r), dg = 0.587f * (p[k].g - c.g), db = 0.114f * (p[k].b - c.b);
      e[k] = dr * dr + dg * dg + db * db;
    }
    int best = 0;
    for (int k = 1; k < 4; ++k)
      if (e[k] < e[best]) best = k;
    if (blackEnd && IsBlack(p[best])) best = kAwayFromBlack[best];
    // The weight grows with luma, from 2 for black to 3 for white, so the same deviation costs
    // more in a bright colour.
    const float l = 1.0f - Luma(c);
    result.error += (3.0f - l * l) * e[best];
    result.indices |= static_cast<uint32_t>(best) << (2 * i);
  }
  return result;
}

}  // namespace

// The leading :: selects the global function; without it the call would find this function again
// and recurse.
Rgb Vec3FromPacked111110(uint32_t v) {
  const PackedVec111110 p = ::Vec3FromPacked111110(v);
  return {p.x, p.y, p.z};
}

uint32_t PackC32(const Rgb& c) {
  // NaN and out-of-range components clamp before the integer conversion.
  auto pack = [](float v, float scale, int top) {
    const float q = v * scale + 0.5f;
    if (!(q >= 1.0f)) return 0u;
    return q >= static_cast<float>(top) ? static_cast<uint32_t>(top) : static_cast<uint32_t>(q);
  };
  const uint32_t packed = pack(c.r, 2047.0f, 2047) | pack(c.g, 2047.0f, 2047) << 11 | pack(c.b, 1023.0f, 1023) << 22;
  return packed == 0 ? 1u : packed;
}

uint64_t EncodeColorBlockC4(const Rgb* colours, int count) {
  if (colours == nullptr || count < 1 || count > 16) return 0;
  Rgb dark, bright;
  float darkL = 1.0f, brightL = 0.0f;
  for (int i = 0; i < count; ++i) {
    const float l = Luma(colours[i]);
    if (darkL > l) {
      dark = colours[i];
      darkL = l;
    }
    if (l > brightL) {
      bright = colours[i];
      brightL = l;
    }
  }
  Quantised qd{QuantiseComponent(dark.r, 31.0f), QuantiseComponent(dark.g, 63.0f), QuantiseComponent(dark.b, 31.0f)};
  Quantised qb{QuantiseComponent(bright.r, 31.0f), QuantiseComponent(bright.g, 63.0f), QuantiseComponent(bright.b, 31.0f)};
  if (qd.r > 31 || qd.g > 63 || qd.b > 31 || qb.r > 31 || qb.g > 63 || qb.b > 31) return 0;
  // All-black input would give block 0, the value that stands for no colours. One step of blue in
  // the second end point avoids that, and blackEnd then steers black colours to index 1.
  if (qd.r + qd.g + qd.b + qb.r + qb.g + qb.b == 0) qb = {0, 0, 1};
  const bool blackEnd = std::min(qd.r + qd.g + qd.b, qb.r + qb.g + qb.b) <= 0;
  const Rgb fd = FromQuantised(qd), fb = FromQuantised(qb);
  const float ld = Luma(fd), lb = Luma(fb);

  float bestError = 1e34f;
  uint64_t best = 0;
  auto tryMode = [&](bool firstMode, bool exchange) {
    const Quantised& q0 = exchange ? qb : qd;
    const Quantised& q1 = exchange ? qd : qb;
    const ModeResult r = EvaluateMode(Palette(exchange ? fb : fd, exchange ? fd : fb, firstMode), colours, count, blackEnd);
    if (r.error < bestError) {
      bestError = r.error;
      best = uint64_t{To565(q0)} | uint64_t{To565(q1)} << 16 | uint64_t{r.indices} << 32;
    }
  };
  tryMode(true, ld > lb);
  // With nearly equal lumas the order of the end points cannot carry a second mode, so only the
  // first is tried.
  if (!(std::fabs(ld - lb) < 0.0001f)) tryMode(false, lb > ld);
  return best;
}

std::array<Rgb, 4> DecodeC4Palette(uint64_t block) {
  const Rgb c0 = FromQuantised(From565(static_cast<uint16_t>(block)));
  const Rgb c1 = FromQuantised(From565(static_cast<uint16_t>(block >> 16)));
  return Palette(c0, c1, Luma(c1) > Luma(c0));
}

Rgb DecodeC4Slot(uint64_t block, unsigned slot) {
  return DecodeC4Palette(block)[(block >> (32 + 2 * (slot & 15u))) & 3u];
}

// With slotMask 0b1010, slot 1 takes encoded index 0 and slot 3 takes encoded index 1.
uint64_t PlaceC4Indices(uint64_t encodedBlock, uint16_t slotMask) {
  uint64_t indices = 0;
  unsigned k = 0;
  for (unsigned s = 0; s < 16; ++s) {
    if ((slotMask >> s) & 1u) {
      indices |= ((encodedBlock >> (32 + 2 * k)) & 3u) << (2 * s);
      ++k;
    }
  }
  return (encodedBlock & 0xFFFFFFFFull) | indices << 32;
}

uint64_t EncodeC32GroupToC4(std::span<const uint32_t, 16> values) {
  std::array<Rgb, 16> colours;
  int count = 0;
  uint16_t mask = 0;
  for (unsigned s = 0; s < 16; ++s) {
    if (values[s] == 0) continue;
    colours[static_cast<std::size_t>(count++)] = Vec3FromPacked111110(values[s]);
    mask = static_cast<uint16_t>(mask | 1u << s);
  }
  if (count == 0) return 0;
  return PlaceC4Indices(EncodeColorBlockC4(colours.data(), count), mask);
}

}  // namespace yq::volume
