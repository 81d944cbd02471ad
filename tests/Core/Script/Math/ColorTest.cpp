// Colour value types: conversions and the HSL/HSV views.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Script/Math/Color.h"

namespace yq {
namespace {

// Each channel is compared on its own, so a failure names the channel. A tol of 0 demands exact
// equality, which the tests use where the float arithmetic has no rounding to forgive.
void ExpectColor(const Colorf& c, float r, float g, float b, float a, float tol = 1e-6f) {
  EXPECT_NEAR(c.r(), r, tol);
  EXPECT_NEAR(c.g(), g, tol);
  EXPECT_NEAR(c.b(), b, tol);
  EXPECT_NEAR(c.a(), a, tol);
}

TEST(Color, NamedColoursAndText) {
  EXPECT_EQ(ToString(Colorf::Transparent), "Color(0,0,0,0)");
  EXPECT_EQ(ToString(Colorf::Orange), "Color(1,0.5,0,1)");
  EXPECT_EQ(ToString(Colorf::GreyDark), "Color(0.2509804,0.2509804,0.2509804,1)");
  EXPECT_EQ(Colorf(), Colorf::Transparent);
  // Checked at compile time, so the named colours must stay usable in constant expressions. The
  // blue channel is reachable as z as well as through b().
  static_assert(Colorf::OrangeLight.z == 0.125f);
  // A Colorf is a float four-vector.
  const Vec4f& v = Colorf::Purple;
  EXPECT_EQ(v, Vec4f(0.5f, 0, 1, 1));
  // Building from three components gives an opaque colour, while the default colour above has
  // alpha 0.
  EXPECT_EQ(Colorf(Vec3f(0.1f, 0.2f, 0.3f)).a(), 1.0f);
}

TEST(Color, ByteConversionRoundsAndWraps) {
  // 0.5 * 255 = 127.5, which rounds up to 128 instead of being truncated.
  EXPECT_EQ(Colorf(1, 0.5f, 0, 1).ToColori(), Colori(255, 128, 0, 255));
  // Out-of-range channels wrap to their low eight bits instead of clamping: 1.2 * 255 = 306 and
  // 306 - 256 = 50, while -25.5 rounds to -26 and 256 - 26 = 230.
  EXPECT_EQ(Colorf(1.2f, -0.1f, 0, 0).ToColori(), Colori(50, 230, 0, 0));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Colorf(nan, 1e30f, 0, 0).ToColori(), Colori(0, 0, 0, 0));  // INT_MIN low bits
  const Colorf f = Colori(255, 128, 0, 0).ToColorf();
  EXPECT_EQ(f.r(), 1.0f);
  // The expected value repeats the multiplication by the rounded reciprocal, so the match can be
  // exact. A division by 255 might differ in the last bit.
  EXPECT_EQ(f.g(), 128.0f * 0.003921569f);
  EXPECT_FLOAT_EQ(f.g(), 0.5019608f);
}

TEST(Color, HueReads) {
  // Hue is a fraction of a full turn: magenta at 300 degrees reads 5/6 and blue at 240 degrees
  // reads 2/3. Grey has no hue and reads 0.
  EXPECT_FLOAT_EQ(Colorf(1, 0, 1, 1).GetHue(), 5.0f / 6.0f);
  EXPECT_FLOAT_EQ(Colorf(0, 0, 1, 1).GetHue(), 2.0f / 3.0f);
  EXPECT_EQ(Colorf(0.3f, 0.3f, 0.3f, 1).GetHue(), 0.0f);
  // The largest channel is 0.5 and the smallest 0, so value is 0.5, saturation is 0.5 / 0.5 = 1
  // and hue is (0.25 / 0.5) / 6 = 1/12. HSL differs in its last part: lightness is (0.5 + 0) / 2 =
  // 0.25.
  const TVector3<float> hsv = Colorf(0.5f, 0.25f, 0, 1).ToHsv();
  EXPECT_FLOAT_EQ(hsv.x, 1.0f / 12.0f);
  EXPECT_EQ(hsv.y, 1.0f);
  EXPECT_EQ(hsv.z, 0.5f);
  const TVector3<float> hsl = Colorf(0.5f, 0.25f, 0, 1).ToHsl();
  EXPECT_FLOAT_EQ(hsl.x, 1.0f / 12.0f);
  EXPECT_EQ(hsl.y, 1.0f);
  EXPECT_EQ(hsl.z, 0.25f);
}

TEST(Color, HueWrites) {
  Colorf a(0.5f, 0.25f, 0.25f, 1);
  // The hue is already 0, yet writing it is not a no-op: r, g and b each rise by 0.03125, and the
  // zero tolerance pins that.
  a.SetHue(0);
  ExpectColor(a, 0.53125f, 0.28125f, 0.28125f, 1, 0);
  Colorf b(1, 0, 0, 1);
  b.SetHue(1.0f / 3.0f);
  ExpectColor(b, 0, 1, 0, 1);
  Colorf c(1, 0, 0, 1);
  c.SetHue(1.5f);  // acts as 1: sector 5, f = 1
  ExpectColor(c, 1, 0, 0, 1);
  Colorf g(0.4f, 0.4f, 0.4f, 0.5f);
  // A grey has equal channels, so there is no hue to turn and the write leaves colour and alpha as
  // they were.
  g.SetHue(0.3f);
  ExpectColor(g, 0.4f, 0.4f, 0.4f, 0.5f, 0);
  Colorf n(1, 0, 0, 1);
  n.SetHue(std::numeric_limits<float>::quiet_NaN());  // treated as 0, no UB
  ExpectColor(n, 1, 0, 0, 1);
}

TEST(Color, LightnessWrites) {
  Colorf a(0.5f, 0.5f, 0.5f, 0.5f);
  a.SetLightness(1);
  ExpectColor(a, 1, 1, 1, 0.5f, 0);
  Colorf b(0.5f, 0.5f, 0.5f, 0.5f);
  // Alpha moves together with the colour here. The result equals a blend halfway to opaque white,
  // with alpha 0.5 + 0.5 * (1 - 0.5) = 0.75. The darker case below matches the same blend towards
  // opaque black, whereas a lightness of 1 keeps alpha.
  b.SetLightness(0.75f);
  ExpectColor(b, 0.75f, 0.75f, 0.75f, 0.75f, 0);
  Colorf c(0.5f, 0.5f, 0.5f, 0.5f);
  c.SetLightness(0.25f);
  ExpectColor(c, 0.25f, 0.25f, 0.25f, 0.75f, 0);
  Colorf d(0, 0, 0, 0.3f);
  d.SetLightness(0);  // L <= 0 and x <= L: nothing
  ExpectColor(d, 0, 0, 0, 0.3f, 0);
}

TEST(Color, SaturationAndValueWrites) {
  Colorf grey(0.4f, 0.4f, 0.4f, 1);
  grey.SetSaturation(0.8f);
  grey.SetSaturationHsl(0.8f);
  ExpectColor(grey, 0.4f, 0.4f, 0.4f, 1, 0);
  Colorf black(0, 0, 0, 0.2f);
  // Black has no channel ratios to scale, so a new value gives a grey. For other colours the
  // channels scale together: going from 0.8 to 0.4 halves each.
  black.SetValue(0.4f);
  ExpectColor(black, 0.4f, 0.4f, 0.4f, 0.2f, 0);
  Colorf c(0.8f, 0.4f, 0.2f, 1);
  c.SetValue(0.4f);
  ExpectColor(c, 0.4f, 0.2f, 0.1f, 1);
  Colorf s(0.8f, 0.4f, 0.2f, 1);
  s.SetSaturation(0.5f);
  EXPECT_FLOAT_EQ(s.GetSaturation(), 0.5f);
  EXPECT_FLOAT_EQ(s.GetValue(), 0.8f);
  Colorf sh(0.8f, 0.4f, 0.2f, 1);
  // Lightness starts at (0.8 + 0.2) / 2 = 0.5 and has to survive the saturation write.
  sh.SetSaturationHsl(0.25f);
  EXPECT_FLOAT_EQ(sh.GetSaturationHsl(), 0.25f);
  EXPECT_FLOAT_EQ(sh.GetLightness(), 0.5f);
}

TEST(Color, FromHsvAndHsl) {
  Colorf a(0, 0, 0, 0.3f);
  // FromHsv keeps the alpha already in the colour, while FromHsl below resets it to 1.
  a.FromHsv(0, 1, 1);
  ExpectColor(a, 1, 0, 0, 0.3f, 0);
  Colorf b(0, 0, 0, 0.3f);
  b.FromHsl(0, 1, 0.5f);
  ExpectColor(b, 1, 0, 0, 1, 0);
  // Negative h: sector-5 arrangement; h = 1: sector 5 with f = 1.
  // h = -0.5: 6h = -3 gives sector -3 with f = 0, so (q, p, q) = (1, 0, 1).
  ExpectColor(ColorHSL(-0.5f, 1, 0.5f).ToColorf(), 1, 0, 1, 1, 0);
  ExpectColor(ColorHSL(1, 1, 0.5f).ToColorf(), 1, 0, 0, 1);
  ExpectColor(ColorHSL(0.3f, 0, 0.7f).ToColorf(), 0.7f, 0.7f, 0.7f, 1, 0);
  // Round trip through HSL for a saturated colour.
  const Colorf o(0.9f, 0.3f, 0.1f, 1);
  const ColorHSL h = o.ToColorHSL();
  ExpectColor(h.ToColorf(), 0.9f, 0.3f, 0.1f, 1, 1e-6f);
}

TEST(Color, ByteColourOperations) {
  Colori a(0, 100, 255, 10);
  a.Lerp(Colori(255, 0, 0, 20), 0.5f);
  EXPECT_EQ(a, Colori(128, 50, 128, 15));  // 127.5 and -127.5+255 round away from zero
  EXPECT_EQ(Colori(1, 2, 3, 200).WithAlphaScaled(0.5f), Colori(1, 2, 3, 100));
  EXPECT_EQ(Colori(1, 2, 3, 200).WithAlphaScaled(2.0f).a, 144);  // 400 & 255
}

TEST(Color, VisibleAndSolid) {
  EXPECT_TRUE(Colorf(0, 0, 0, 0.1f).IsVisible());
  EXPECT_FALSE(Colorf(1, 1, 1, 0).IsVisible());
  // Comparisons with NaN are false, so the test has to be of the form alpha > 0. Written as a
  // negated alpha <= 0 it would report this colour as visible.
  EXPECT_FALSE(Colorf(1, 1, 1, std::numeric_limits<float>::quiet_NaN()).IsVisible());
  EXPECT_EQ(Colorf(0.1f, 0.2f, 0.3f, 0).GetSolid(), Colorf(0.1f, 0.2f, 0.3f, 1));
}

}  // namespace
}  // namespace yq
