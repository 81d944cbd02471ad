// Colour conversions and the HSL/HSV views of a Colorf.
//
// M, m are the largest and smallest of r, g, b; C = M - m, S = M + m,
// L = S / 2. "M is r" is tested first, then "M is g", so ties go to r.
#include "Core/Script/Math/Color.h"

#include <fmt/format.h>

#include <cmath>

namespace yq {

// The serialiser copies Colorf and Colori as raw memory images, so an added member or padding
// would change stored data; this stops the build first.
static_assert(sizeof(Colorf) == 16 && sizeof(Colori) == 4 && sizeof(ColorHSL) == 12);

namespace {

constexpr float kOneThird = 1.0f / 3.0f;   // 0.33333334
constexpr float kTwoThirds = 2.0f / 3.0f;  // 0.6666667
constexpr float kInv255 = 1.0f / 255.0f;   // 0.003921569

struct Stats {
  float M, m, C, S, L;
};

Stats StatsOf(const Colorf& c) noexcept {
  float M = c.x, m = c.x;
  if (c.y > M) M = c.y;
  if (c.z > M) M = c.z;
  if (c.y < m) m = c.y;
  if (c.z < m) m = c.z;
  const float S = M + m;
  return {M, m, M - m, S, S / 2.0f};
}

// Wraps instead of saturating: 256 becomes 0, -1 becomes 255, and INT_MIN from a failed conversion
// becomes 0.
uint8_t Low8(int32_t v) noexcept { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); }

// Round half away from zero, then to int32 (NaN / out of range: INT_MIN).
int32_t RoundToInt(float v) noexcept { return math::FloatToIntTrunc(std::round(v)); }

// Integer part of 6x capped at 5 (never below INT_MIN, never UB).
int32_t Sector(float x6) noexcept {
  int32_t i = math::FloatToIntTrunc(x6);
  // A hue of exactly 1 gives 6; capping it at 5 leaves the caller a fraction of 1, which ends the
  // last sector on the same colour as hue 0.
  if (i > 5) i = 5;
  return i;
}

float Clamp01(float v) noexcept {
  if (!(v > 0.0f)) return 0.0f;  // NaN counts as 0
  if (v > 1.0f) return 1.0f;
  return v;
}

// Alpha stays as it is. Arguments are computed before the first write, so callers may build them
// from this colour's own x, y, z.
void SetRGB(Colorf& c, float r, float g, float b) noexcept {
  c.x = r;
  c.y = g;
  c.z = b;
}

}  // namespace

Colori Colorf::ToColori() const noexcept {
  return Colori(Low8(RoundToInt(x * 255.0f)), Low8(RoundToInt(y * 255.0f)), Low8(RoundToInt(z * 255.0f)),
                Low8(RoundToInt(w * 255.0f)));
}

Colorf Colori::ToColorf() const noexcept {
  return Colorf(static_cast<float>(r) * kInv255, static_cast<float>(g) * kInv255, static_cast<float>(b) * kInv255,
                static_cast<float>(a) * kInv255);
}

// The largest channel picks the base (r 0, g 1/3, b 2/3) and the difference of the other two, over
// 6C, shifts it by at most 1/6. Yellow (1, 1, 0) takes the r case and gives 1/6.
float Colorf::GetHue() const noexcept {
  const Stats s = StatsOf(*this);
  if (s.C == 0.0f) return 0.0f;
  const float k = 1.0f / (6.0f * s.C);
  if (s.M == x) {
    float h = (y - z) * k;
    // Hues just below red come out negative and move up a full turn: (1, 0, 0.5) gives -1/12, then
    // 11/12.
    if (z > y) h += 1.0f;
    return h;
  }
  if (s.M == y) return (z - x) * k + kOneThird;
  return (x - y) * k + kTwoThirds;
}

float Colorf::GetSaturationHsl() const noexcept {
  const Stats s = StatsOf(*this);
  if (s.C == 0.0f) return 0.0f;
  // D is the widest C that channels in 0..1 allow at this lightness: (1, 0.5, 0.5) has C = 0.5 and
  // D = 2 - 1.5 = 0.5, so its saturation is 1.
  const float D = s.S < 1.0f ? s.S : 2.0f - s.S;
  return s.C / D;
}

float Colorf::GetSaturation() const noexcept {
  const Stats s = StatsOf(*this);
  if (s.M == 0.0f) return 0.0f;
  return s.C / s.M;
}

float Colorf::GetLightness() const noexcept { return StatsOf(*this).L; }
float Colorf::GetValue() const noexcept { return StatsOf(*this).M; }

ColorHSL Colorf::ToColorHSL() const noexcept {
  const Stats s = StatsOf(*this);
  if (s.C == 0.0f) return ColorHSL(0.0f, 0.0f, s.L);
  return ColorHSL(GetHue(), GetSaturationHsl(), s.L);
}

// The base P is L - C*L (not the smallest channel), so a colour given its
// own hue keeps full saturation but others move; kept for stored colours.
void Colorf::SetHue(float hIn) noexcept {
  const float h = Clamp01(hIn);
  const Stats s = StatsOf(*this);
  if (s.C == 0.0f) return;  // grey: unchanged
  const int32_t i = Sector(6.0f * h);
  const float f = 6.0f * h - static_cast<float>(i);
  // Q - P stays C, but the lightness can shift: (1, 0.5, 0.5) with hue 0 has L = 0.75, P = 0.375,
  // Q = 0.875. Across a sector U climbs from P to Q and D falls from Q to P, so neighbouring
  // sectors meet without a jump.
  const float P = s.L - s.C * s.L;
  const float Q = P + s.C;
  const float U = P + f * s.C;
  const float D = Q - f * s.C;
  switch (i) {
    case 0: SetRGB(*this, Q, U, P); break;
    case 1: SetRGB(*this, D, Q, P); break;
    case 2: SetRGB(*this, P, Q, U); break;
    case 3: SetRGB(*this, P, D, Q); break;
    case 4: SetRGB(*this, U, P, Q); break;
    default: SetRGB(*this, Q, P, D); break;
  }
}

void Colorf::SetSaturationHsl(float v) noexcept {
  const Stats s = StatsOf(*this);
  if (s.C == 0.0f) return;
  const float D = s.S < 1.0f ? s.S : 2.0f - s.S;
  // k is the new saturation over the old. M and m lie equally far from L, so scaling about L keeps
  // the lightness: (0.75, 0.5, 0.25) with v = 1 has k = 2 and becomes (1, 0.5, 0).
  const float k = (D * v) / s.C;
  SetRGB(*this, s.L + (x - s.L) * k, s.L + (y - s.L) * k, s.L + (z - s.L) * k);
}

void Colorf::SetSaturation(float v) noexcept {
  const Stats s = StatsOf(*this);
  if (s.M == 0.0f) return;
  const float cur = s.C / s.M;
  if (cur == 0.0f) return;
  // Scaling about M leaves the HSV value alone: (1, 0.5, 0.5) with v = 1 has k = 2 and becomes (1,
  // 0, 0).
  const float k = v / cur;
  SetRGB(*this, s.M + (x - s.M) * k, s.M + (y - s.M) * k, s.M + (z - s.M) * k);
}

void Colorf::SetLightness(float v) noexcept {
  const Stats s = StatsOf(*this);
  if (v >= 1.0f) {
    // Alpha is kept here, unlike in the blends. Taking v >= 1 out first also guarantees L < 1 for
    // the division in the next branch.
    SetRGB(*this, 1.0f, 1.0f, 1.0f);
  } else if (v > s.L) {
    // Blend toward White, alpha included.
    const float t = (v - s.L) / (1.0f - s.L);
    // The lightness lands on L + (1 - L) * t = v: (0.5, 0.25, 0) with v = 0.625 has t = 0.5 and
    // becomes (0.75, 0.625, 0.5).
    x = x + (1.0f - x) * t;
    y = y + (1.0f - y) * t;
    z = z + (1.0f - z) * t;
    w = w + (1.0f - w) * t;
  } else if (s.L > 0.0f) {
    // Blend toward Black, whose alpha is 1.
    const float t = 1.0f - v / s.L;
    x = x - x * t;
    y = y - y * t;
    z = z - z * t;
    w = w + (1.0f - w) * t;
  }
}

void Colorf::SetValue(float v) noexcept {
  const Stats s = StatsOf(*this);
  if (s.M == 0.0f) {
    SetRGB(*this, v, v, v);
    return;
  }
  const float k = v / s.M;
  SetRGB(*this, x * k, y * k, z * k);
}

void Colorf::FromHsv(float hIn, float s, float v) noexcept {
  if (s == 0.0f) {
    SetRGB(*this, v, v, v);
    return;
  }
  const float h = Clamp01(hIn);
  const int32_t i = Sector(6.0f * h);
  const float f = 6.0f * h - static_cast<float>(i);
  // p is the smallest channel, q falls and t rises with f: h = 0.25, s = 0.5, v = 0.8 gives sector
  // 1, f = 0.5 and (0.6, 0.8, 0.4).
  const float p = (1.0f - s) * v;
  const float q = (1.0f - f * s) * v;
  const float t = (1.0f - (1.0f - f) * s) * v;
  switch (i) {
    case 0: SetRGB(*this, v, t, p); break;
    case 1: SetRGB(*this, q, v, p); break;
    case 2: SetRGB(*this, p, v, t); break;
    case 3: SetRGB(*this, p, q, v); break;
    case 4: SetRGB(*this, t, p, v); break;
    default: SetRGB(*this, v, p, q); break;
  }
}

TVector3<float> Colorf::ToHsv() const noexcept { return {GetHue(), GetSaturation(), GetValue()}; }

void Colorf::FromHsl(float h, float s, float l) noexcept { *this = ColorHSL(h, s, l).ToColorf(); }

TVector3<float> Colorf::ToHsl() const noexcept {
  const ColorHSL c = ToColorHSL();
  return {c.h, c.s, c.l};
}

Colorf ColorHSL::ToColorf() const noexcept {
  if (s == 0.0f) return Colorf(l, l, l, 1.0f);
  // q is the largest channel and p its mirror about l; both forms of q agree at l = 0.5. For h =
  // 0.25, s = 0.5, l = 0.5: q = 0.75, p = 0.25, sector 1, giving (0.5, 0.75, 0.25).
  const float q = (l <= 0.5f) ? l * (1.0f + s) : (l + s) - l * s;
  const float p = 2.0f * l - q;
  const float d = q - p;
  // Not clamped below: a negative h gives a negative sector, which takes the
  // last arrangement.
  const int32_t i = Sector(6.0f * h);
  const float f = 6.0f * h - static_cast<float>(i);
  const float U = p + f * d;
  const float D = q - f * d;
  switch (i) {
    case 0: return Colorf(q, U, p, 1.0f);
    case 1: return Colorf(D, q, p, 1.0f);
    case 2: return Colorf(p, q, U, 1.0f);
    case 3: return Colorf(p, D, q, 1.0f);
    case 4: return Colorf(U, p, q, 1.0f);
    default: return Colorf(q, p, D, 1.0f);
  }
}

void Colori::Lerp(const Colori& o, float t) noexcept {
  auto one = [t](uint8_t& c, uint8_t oc) {
    // The difference is signed so that a channel can fall as well as rise. t is not clamped: 200
    // toward 250 with t = 2 gives 300, which wraps to 44.
    const float diff = static_cast<float>(static_cast<int32_t>(oc) - static_cast<int32_t>(c));
    c = Low8(RoundToInt(diff * t + static_cast<float>(c)));
  };
  one(r, o.r);
  one(g, o.g);
  one(b, o.b);
  one(a, o.a);
}

Colori Colori::WithAlphaScaled(float factor) const noexcept {
  Colori c = *this;
  // Truncates where ToColori rounds: 255 * 0.5 = 127.5 gives 127. A factor above 1 can wrap: 200 *
  // 2 = 400 gives 144.
  c.a = Low8(math::FloatToIntTrunc(static_cast<float>(a) * factor));
  return c;
}

std::string ToString(const Colorf& c) { return fmt::format("Color({},{},{},{})", c.x, c.y, c.z, c.w); }

}  // namespace yq
