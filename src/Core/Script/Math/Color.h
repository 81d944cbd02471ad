#pragma once
// Colour value types: Colorf (four floats r, g, b, a over TVector4<float>),
// Colori (four bytes) and ColorHSL (h, s, l floats), with the named colours,
// the conversions between them and the HSL/HSV views of a Colorf.
//
// Nothing keeps a Colorf channel within 0..1; only the operations that say
// so clamp their input. Colorf::ToColori wraps out-of-range channels.

#include <cstdint>
#include <string>

#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

struct lua_State;

namespace yq {

struct Colori;
struct ColorHSL;

// r, g, b, a are the base vector's x, y, z, w (same floats, same order).
struct Colorf : TVector4<float> {
  constexpr Colorf() noexcept = default;
  constexpr Colorf(float r_, float g_, float b_, float a_) noexcept : TVector4<float>(r_, g_, b_, a_) {}
  constexpr Colorf(const TVector4<float>& v) noexcept : TVector4<float>(v) {}
  // From a 3D vector: alpha 1.
  explicit constexpr Colorf(const TVector3<float>& v) noexcept : TVector4<float>(v.x, v.y, v.z, 1.0f) {}

  constexpr float& r() noexcept { return x; }
  constexpr float& g() noexcept { return y; }
  constexpr float& b() noexcept { return z; }
  constexpr float& a() noexcept { return w; }
  constexpr float r() const noexcept { return x; }
  constexpr float g() const noexcept { return y; }
  constexpr float b() const noexcept { return z; }
  constexpr float a() const noexcept { return w; }

  static const Colorf Transparent, White, Black, Red, RedLight, Green, GreenLight, Blue, Yellow, Cyan,
      Magenta, Orange, OrangeLight, Purple, Brown, Pink, Grey, GreyDark;

  // Each channel times 255, rounded half away from zero, low 8 bits kept.
  Colori ToColori() const noexcept;
  // (hue, saturationHsl, lightness); alpha not carried.
  ColorHSL ToColorHSL() const noexcept;

  // HSL / HSV reads.
  float GetHue() const noexcept;
  float GetSaturationHsl() const noexcept;
  float GetSaturation() const noexcept;  // HSV
  float GetLightness() const noexcept;
  float GetValue() const noexcept;  // HSV
  // HSL / HSV writes, in place (see Color.cpp for the exact rules).
  void SetHue(float h) noexcept;
  void SetSaturationHsl(float s) noexcept;
  void SetSaturation(float s) noexcept;
  void SetLightness(float l) noexcept;
  void SetValue(float v) noexcept;

  // r, g, b from an HSV triple; alpha unchanged.
  void FromHsv(float h, float s, float v) noexcept;
  TVector3<float> ToHsv() const noexcept;
  // All four channels from ColorHSL::ToColorf (alpha becomes 1).
  void FromHsl(float h, float s, float l) noexcept;
  TVector3<float> ToHsl() const noexcept;

  // a > 0 strictly (NaN alpha: false).
  bool IsVisible() const noexcept { return a() > 0.0f; }
  Colorf GetSolid() const noexcept { return Colorf(x, y, z, 1.0f); }

  // The Lua class "Color" (type 101), derived from "Vec4", which must be registered
  // first; with its doc record. Defined with the other math Lua classes.
  static void LuaReg(lua_State* L);
};

inline constexpr Colorf Colorf::Transparent{0, 0, 0, 0};
inline constexpr Colorf Colorf::White{1, 1, 1, 1};
inline constexpr Colorf Colorf::Black{0, 0, 0, 1};
inline constexpr Colorf Colorf::Red{1, 0, 0, 1};
inline constexpr Colorf Colorf::RedLight{1, 0.25f, 0.25f, 1};
inline constexpr Colorf Colorf::Green{0, 1, 0, 1};
inline constexpr Colorf Colorf::GreenLight{0.25f, 1, 0.25f, 1};
inline constexpr Colorf Colorf::Blue{0, 0, 1, 1};
inline constexpr Colorf Colorf::Yellow{1, 1, 0, 1};
inline constexpr Colorf Colorf::Cyan{0, 1, 1, 1};
inline constexpr Colorf Colorf::Magenta{1, 0, 1, 1};
inline constexpr Colorf Colorf::Orange{1, 0.5f, 0, 1};
inline constexpr Colorf Colorf::OrangeLight{1, 0.75f, 0.125f, 1};
inline constexpr Colorf Colorf::Purple{0.5f, 0, 1, 1};
inline constexpr Colorf Colorf::Brown{0.5f, 0.25f, 0, 1};
inline constexpr Colorf Colorf::Pink{1, 0.5f, 0.5f, 1};
inline constexpr Colorf Colorf::Grey{0.5f, 0.5f, 0.5f, 1};
inline constexpr Colorf Colorf::GreyDark{64.0f / 255.0f, 64.0f / 255.0f, 64.0f / 255.0f, 1};

struct Colori {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;

  constexpr Colori() noexcept = default;
  constexpr Colori(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) noexcept : r(r_), g(g_), b(b_), a(a_) {}

  // Each channel times the single-precision 1/255.
  Colorf ToColorf() const noexcept;
  // Blends in place toward o by t; channels rounded half away from zero, low 8 bits kept.
  void Lerp(const Colori& o, float t) noexcept;
  // A copy whose alpha is the low 8 bits of trunc(a * factor).
  Colori WithAlphaScaled(float factor) const noexcept;

  friend constexpr bool operator==(const Colori&, const Colori&) noexcept = default;
};

struct ColorHSL {
  float h = 0.0f;
  float s = 0.0f;
  float l = 0.0f;

  constexpr ColorHSL() noexcept = default;
  constexpr ColorHSL(float h_, float s_, float l_) noexcept : h(h_), s(s_), l(l_) {}

  // Always alpha 1; h is neither clamped nor wrapped.
  Colorf ToColorf() const noexcept;

  friend constexpr bool operator==(const ColorHSL&, const ColorHSL&) noexcept = default;
};

// "Color(r,g,b,a)" with the shortest float texts.
std::string ToString(const Colorf& c);

}  // namespace yq
