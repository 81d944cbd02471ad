// Vector value types: arithmetic, lengths, normalisation, smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

namespace yq {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// Returns the text by value, since the exception is gone once the handler ends. A call that does
// not throw yields a marker string, so the comparison fails with a readable message; other
// exception types pass through to the test framework.
template <class F>
std::string ThrownMessage(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no exception>";
}

TEST(Vector2, LengthsOfFloatAndIntVectors) {
  EXPECT_EQ(Vec2f(3, 4).Length(), 5.0f);
  EXPECT_EQ(Vec2f(3, 4).SqrLength(), 25.0f);
  EXPECT_EQ(Vec2i(3, 4).Length(), 5);
  EXPECT_EQ(Vec2i(3, 4).SqrLength(), 25);
  EXPECT_EQ(Vec2i(1, 1).Length(), 1);  // 1.414 truncated
  EXPECT_EQ(Vec2i(4096, 0).SqrLength(), 16777216);
  EXPECT_EQ(Vec2f(1, 1).DistanceTo(Vec2f(4, 5)), 5.0f);
}

TEST(Vector2, IntLengthOutsideRangeDoesNotTrap) {
  // 46341^2 exceeds the 32-bit range: the result is defined (INT_MIN) and
  // the conversion never reaches undefined behaviour.
  EXPECT_EQ(Vec2i(46341, 0).SqrLength(), kIntMin);
  // The squares add up to 2^63, whose root is about 3.04e9. That is past the int maximum, so the
  // length gets the same INT_MIN result.
  EXPECT_EQ(Vec2i(kIntMin, kIntMin).Length(), kIntMin);
}

TEST(Vector2, NormalizeKeepsZeroAndTinyVectors) {
  Vec2f z(0, 0);
  // Normalize works in place and returns the vector itself, so calls can be chained; GetNormalized
  // leaves its source alone.
  EXPECT_EQ(&z.Normalize(), &z);
  EXPECT_EQ(z, Vec2f(0, 0));
  EXPECT_EQ(Vec2f(0, 0).GetNormalized(), Vec2f(0, 0));

  const Vec2f v(3, 4);
  EXPECT_EQ(v.GetNormalized(), Vec2f(0.6f, 0.8f));
  EXPECT_EQ(v, Vec2f(3, 4));

  // 1e-60 is far below the smallest float. Without the check for a zero length, the division would
  // turn x into infinity.
  Vec2f tiny(1e-30f, 0);  // squared length underflows to 0
  tiny.Normalize();
  EXPECT_EQ(tiny.x, 1e-30f);
  EXPECT_EQ(tiny.y, 0.0f);
}

TEST(Vector2, ZeroNaNAndAbsTests) {
  EXPECT_TRUE(Vec2f(-0.0f, 0.0f).IsZero());
  EXPECT_FALSE(Vec2f(kNaN, 0).IsZero());
  EXPECT_TRUE(Vec2f(0, kNaN).IsAnyNaN());
  EXPECT_FALSE(Vec2f(0, 1).IsAnyNaN());

  const Vec2f a = Vec2f(-0.0f, -2).GetAbs();
  // EXPECT_EQ cannot tell -0.0f from 0.0f, so the sign bit is tested directly.
  EXPECT_FALSE(std::signbit(a.x));
  EXPECT_EQ(a.y, 2.0f);
  // INT_MIN has no positive counterpart in 32 bits and stays as it is.
  EXPECT_EQ(Vec2i(kIntMin, -5).GetAbs(), Vec2i(kIntMin, 5));
}

TEST(Vector2, IntArithmeticWrapsAndDividesTruncating) {
  EXPECT_EQ(Vec2i(2147483647, 0) + 1, Vec2i(kIntMin, 1));
  EXPECT_EQ(-Vec2i(kIntMin, 5), Vec2i(kIntMin, -5));
  EXPECT_EQ(Vec2i(7, -7) / Vec2i(2, 2), Vec2i(3, -3));
  // Shift counts use their low five bits only, so 33 acts as 1. In plain C++ a count of 32 or more
  // is undefined for a 32-bit int.
  EXPECT_EQ(Vec2i(1, -8) << Vec2i(33, 33), Vec2i(2, -16));
  EXPECT_EQ(Vec2i(-8, 8) >> Vec2i(1, 1), Vec2i(-4, 4));
  EXPECT_EQ(Vec2i(6, 3) & Vec2i(5, 5), Vec2i(4, 1));
  EXPECT_EQ(~Vec2i(0, -1), Vec2i(-1, 0));
  // The one quotient that does not fit wraps instead of trapping.
  EXPECT_EQ(Vec2i(kIntMin, 5) / -1, Vec2i(kIntMin, -5));
  // The remainder is 0 mathematically, but the built-in operator is undefined here because the
  // matching quotient overflows, so this pair needs its own handling.
  EXPECT_EQ(Vec2i(kIntMin, 5) % -1, Vec2i(0, 0));
}

TEST(Vector2, IntDivisionByZeroThrowsItsOwnText) {
  // One zero component is enough to throw, even though the other quotient is fine. The wording
  // differs from the "Division by 0" of the three- and four-component vectors.
  EXPECT_EQ(ThrownMessage([] { (void)(Vec2i(4, 4) / Vec2i(0, 1)); }), "Division by zero");
  EXPECT_EQ(ThrownMessage([] { (void)(8 / Vec2i(2, 0)); }), "Division by zero");
  EXPECT_EQ(ThrownMessage([] { (void)(Vec2i(4, 4) % 0); }), "Division by zero");
  // Float division follows IEEE.
  const Vec2f q = Vec2f(1, 1) / Vec2f(0, 2);
  EXPECT_EQ(q.x, kInf);
  EXPECT_EQ(q.y, 0.5f);
}

TEST(Vector2, FloatRemainderHasSignOfDividend) {
  // -1 % 3 stays -1 and is not wrapped to 2, matching std::fmod.
  EXPECT_EQ(Vec2f(-1, 5) % 3.0f, Vec2f(-1, 2));
  const Vec2f p = Pow(Vec2f(2, 2), Vec2f(3, 0.5f));
  EXPECT_EQ(p.x, 8.0f);
  EXPECT_FLOAT_EQ(p.y, 1.4142135f);
}

TEST(Vector2, SmoothDampRaisesSmoothTimeAndSettlesAtTarget) {
  // At rest on the target: stays there with zero velocity.
  Vec2f cur(1, 2), vel(0, 0);
  // The last argument is the largest finite float, which in effect switches the speed limit off.
  cur.SmoothDamp(Vec2f(1, 2), vel, 0.3f, 0.016f, 3.4028235e38f);
  EXPECT_EQ(cur, Vec2f(1, 2));
  EXPECT_EQ(vel, Vec2f(0, 0));

  // smoothTime 0 (and anything below) behaves as 0.0001, so omega is 20000.
  Vec2f a(0, 0), va(0, 0), b(0, 0), vb(0, 0);
  a.SmoothDamp(Vec2f(10, -10), va, 0.0f, 0.001f, 3.4028235e38f);
  b.SmoothDamp(Vec2f(10, -10), vb, 0.0001f, 0.001f, 3.4028235e38f);
  EXPECT_EQ(a, b);
  EXPECT_EQ(va, vb);
  // The smooth time of -5 is raised to 0.0001, giving omega = 2 / 0.0001 and a largest change of 1
  // * 0.0001.
  const auto step = math::MakeSmoothDampStep(-5.0f, 0.001f, 1.0f);
  EXPECT_EQ(step.omega, 20000.0f);
  EXPECT_EQ(step.maxChange, 0.0001f);
}

TEST(Vector2, SmoothDampWithZeroDeltaTime) {
  // On target with dt 0: the reset velocity is 0/0.
  Vec2f cur(1, 5), vel(0, 0);
  // x already sits on its target while y is 5 away, so one call covers both cases.
  cur.SmoothDamp(Vec2f(1, 0), vel, 0.5f, 0.0f, 100.0f);
  EXPECT_TRUE(std::isnan(vel.x));
  EXPECT_EQ(cur.x, 1.0f);
  // Away from target with dt 0: position and velocity unchanged.
  EXPECT_FLOAT_EQ(cur.y, 5.0f);
  EXPECT_EQ(vel.y, 0.0f);
}

TEST(Vector2, SmoothDampWithZeroMaxSpeedMovesOnlyByVelocity) {
  Vec2f cur(0, 0), vel(1, 0);
  cur.SmoothDamp(Vec2f(10, 0), vel, 1.0f, 0.1f, 0.0f);
  // change clamped to 0: temp = 1 * 0.1, output = temp * factor.
  const float k = 2.0f * 0.1f;
  const float factor = 1.0f / ((0.48f * k * k + (k + 1.0f)) + 0.235f * k * k * k);
  // The speed limit cuts the distance to the target, not the velocity already present. With k =
  // 0.2 the factor is about 0.819, so x moves about 0.082 although the target is 10 away.
  EXPECT_EQ(cur.x, 0.1f * factor);
  EXPECT_EQ(vel.x, (1.0f - 2.0f * 0.1f) * factor);
}

// The expected values are compared exactly, so the sums must be grouped as in the implementation;
// float addition is not associative, and a tidier form may differ in the last bit.
TEST(Vector2, SmoothDampFollowsExactFormula) {
  Vec2f cur(0, 3), vel(0.5f, -1.0f);
  const Vec2f target(2, 1);
  cur.SmoothDamp(target, vel, 0.4f, 0.05f, 100.0f);
  const float omega = 2.0f / 0.4f, k = omega * 0.05f;
  const float e = 1.0f / ((0.48f * k * k + (k + 1.0f)) + 0.235f * k * k * k);
  // omega is 5 and k is 0.25, so tx = (0.5 + 5 * -2) * 0.05 = -0.475 and x ends near 0.072. The
  // speed limit allows a change of 100 * 0.4 = 40, so it plays no part here.
  const float cx = 0.0f - 2.0f, tx = (0.5f + omega * cx) * 0.05f;
  EXPECT_EQ(vel.x, (0.5f - omega * tx) * e);
  EXPECT_EQ(cur.x, (tx + cx) * e + (0.0f - cx));
  const float cy = 3.0f - 1.0f, ty = (-1.0f + omega * cy) * 0.05f;
  EXPECT_EQ(cur.y, (ty + cy) * e + (3.0f - cy));
}

TEST(Vector3, LengthsSumInFixedOrder) {
  EXPECT_EQ(Vec3f(3, 0, 4).Length(), 5.0f);
  EXPECT_EQ(Vec3i(1, 1, 1).Length(), 1);
  EXPECT_EQ(Vec3i(2, 3, 6).SqrLength(), 49);
  // (y*y + x*x) + z*z: with these values the order decides the last bit.
  const float x = 1.0f, y = 1e-8f, z = -1.0f;
  const Vec3f v(x, y, z);
  EXPECT_EQ(v.SqrLength(), (y * y + x * x) + z * z);
  // The differences are 1, 2 and 3, so the sum is 1 + 4 + 9 = 14.
  EXPECT_EQ(Vec3f(1, 2, 3).DistSqr(Vec3f(2, 4, 6)), 14.0f);
}

TEST(Vector3, NormalizeAndNaN) {
  Vec3f v(3, 0, 4);
  EXPECT_EQ(&v.Normalize(), &v);
  EXPECT_EQ(v, Vec3f(0.6f, 0, 0.8f));
  Vec3f z;
  z.Normalize();
  EXPECT_EQ(z, Vec3f(0, 0, 0));
  // A NaN component must not be taken for a zero length and cleared; it remains visible in the
  // result.
  EXPECT_TRUE(Vec3f(kNaN, 1, 1).GetNormalized().IsAnyNaN());
}

// Comparisons with NaN are false, so the position of the NaN and the operand order decide whether
// it survives. Rearranging the comparisons in Max or Min can change these results.
TEST(Vector3, MaxMinFollowComparisonOrder) {
  EXPECT_EQ(Vec3f(kNaN, 1, 0).Max(), 1.0f);
  EXPECT_TRUE(std::isnan(Vec3f(1, kNaN, 2).Min()));
  EXPECT_EQ(Vec3i(4, -2, 9).Max(), 9);
  EXPECT_EQ(Vec3i(4, -2, 9).Min(), -2);
  EXPECT_TRUE(Vec3f(-0.0f, 0, 0).IsZero());
}

TEST(Vector3, DegreesAndRadiansLeaveTheSourceAlone) {
  const Vec3f v(3.14159265f, 0, 0);
  EXPECT_FLOAT_EQ(v.ToDeg().x, 180.0f);
  EXPECT_EQ(v.x, 3.14159265f);
  // The expected value is a product, so ToRad has to multiply by this same constant; dividing by
  // its inverse could round differently.
  EXPECT_EQ(Vec3f(180, 0, 0).ToRad().x, 180.0f * 0.0174532924f);
}

TEST(Vector3, IntOperatorsAndDivisionErrors) {
  EXPECT_EQ(Vec3i(-7, 7, -7) / 2, Vec3i(-3, 3, -3));
  EXPECT_EQ(Vec3i(-7, 7, -7) % 3, Vec3i(-1, 1, -1));
  EXPECT_EQ(Vec3i(2147483647, 0, 0) + 1, Vec3i(kIntMin, 1, 1));
  EXPECT_EQ(Vec3i(1, 1, 1) << Vec3i(33, 33, 33), Vec3i(2, 2, 2));
  EXPECT_EQ(Vec3i(-8, 8, -1) >> Vec3i(1, 1, 1), Vec3i(-4, 4, -1));
  // The count -1 masks to 31, which sets the sign bit, and 32 masks to 0, which leaves 1
  // unchanged.
  EXPECT_EQ(Vec3i(1, 1, 1) << Vec3i(-1, 32, 0), Vec3i(kIntMin, 1, 1));
  EXPECT_EQ(Pow(Vec3i(2, 3, 4), Vec3i(2, 2, 2)), Vec3i(4, 9, 16));
  // 10^10 does not fit 32 bits, and results out of range become INT_MIN.
  EXPECT_EQ(Pow(Vec3i(10, 10, 10), Vec3i(10, 10, 10)), Vec3i(kIntMin, kIntMin, kIntMin));
  // 2^-1 is 0.5, which truncates to 0.
  EXPECT_EQ(Pow(Vec3i(2, -1, 0), Vec3i(-1, -1, -1)).x, 0);
  EXPECT_EQ(Pow(Vec3i(0, 0, 0), Vec3i(-1, -1, -1)).x, kIntMin);  // inf
  EXPECT_EQ(ThrownMessage([] { (void)(Vec3i(5, 5, 5) / Vec3i(2, 0, 2)); }), "Division by 0");
  EXPECT_EQ(ThrownMessage([] { (void)(Vec3i(5, 5, 5) % 0); }), "Division by 0");
  EXPECT_EQ(Vec3i(kIntMin, 0, 0) / -1, Vec3i(kIntMin, 0, 0));
}

TEST(Vector3, FloatOperatorsFollowIeee) {
  // Negation has to flip the sign bit; computing 0 - x would give +0 for the first component.
  const Vec3f n = -Vec3f(0, 1, -1);
  EXPECT_TRUE(std::signbit(n.x));
  EXPECT_EQ(Vec3f(-7, 7, -7) % 3.0f, Vec3f(-1, 1, -1));
  EXPECT_FALSE(Vec3f(kNaN, 0, 0) == Vec3f(kNaN, 0, 0));
  EXPECT_TRUE(Vec3f(0, 0, 0) == Vec3f(-0.0f, 0, 0));
  EXPECT_EQ(Vec3f(1, 2, 3).Cross(Vec3f(4, 5, 6)), Vec3f(-3, 6, -3));
}

// The limit applies per component, not to the length of the whole move. It allows 10 * 0.3 = 3, so
// the y distance of 43 in b is cut while x and z, at most 2 away, must match a bit for bit.
TEST(Vector3, SmoothDampComponentsAreIndependent) {
  Vec3f a(0, 0, 0), va(0.2f, 0, -0.1f);
  Vec3f b(0, 50, 0), vb(0.2f, 3, -0.1f);
  a.SmoothDamp(Vec3f(1, 0, 2), va, 0.3f, 0.02f, 10.0f);
  b.SmoothDamp(Vec3f(1, 7, 2), vb, 0.3f, 0.02f, 10.0f);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.z, b.z);
  EXPECT_EQ(va.x, vb.x);
  EXPECT_EQ(va.z, vb.z);
  // Zero max speed and zero velocity: nothing moves.
  Vec3f c(1, 2, 3), vc(0, 0, 0);
  c.SmoothDamp(Vec3f(5, 5, 5), vc, 0.3f, 0.02f, 0.0f);
  EXPECT_EQ(c, Vec3f(1, 2, 3));
  // The vector may be its own target.
  Vec3f d(1, 2, 3), vd(0, 0, 0);
  // Position and target are the same object, so each distance is 0 and nothing moves.
  d.SmoothDamp(d, vd, 0.3f, 0.02f, 10.0f);
  EXPECT_EQ(d, Vec3f(1, 2, 3));
}

TEST(Vector3, TextFormUsesStreamFormatting) {
  std::ostringstream a, b;
  WriteVec3ToStream(a, Vec3f(1, 0.5f, -2));
  EXPECT_EQ(a.str(), "[1, 0.5, -2]");
  EXPECT_EQ(&WriteVec3ToStream(b, Vec3f(1e9f, 0, 0)), &b);
  // Default stream precision gives 1e+09 here; output settings the caller has put on the stream
  // would change the text.
  EXPECT_EQ(b.str(), "[1e+09, 0, 0]");
}

TEST(Vector4, DivisionAndRemainder) {
  const Vec4f q = Vec4f(1, 2, 3, 4) / Vec4f(0, 1, 1, 1);
  EXPECT_EQ(q.x, kInf);
  EXPECT_EQ(q.y, 2.0f);
  EXPECT_EQ(ThrownMessage([] { (void)(Vec4i(1, 2, 3, 4) / Vec4i(0, 1, 1, 1)); }), "Division by 0");
  EXPECT_EQ(7 / Vec4i(2, -2, 3, -3), Vec4i(3, -3, 2, -2));
  // The remainder takes the sign of the dividend, so 7 leaves 1 whatever the divisor's sign: 7 =
  // -2 * -3 + 1.
  EXPECT_EQ(7 % Vec4i(2, -2, 3, -3), Vec4i(1, 1, 1, 1));
  EXPECT_EQ((Vec4i(-7, 0, 0, 0) % 2).x, -1);
  const Vec4f m = Vec4f(5.5f, -5.5f, 1, 0) % 2.0f;
  EXPECT_EQ(m, Vec4f(1.5f, -1.5f, 1, 0));
  // A float remainder by zero gives NaN and does not throw, unlike the integer form.
  EXPECT_TRUE((Vec4f(1, 1, 1, 1) % 0.0f).IsAnyNaN());
  EXPECT_EQ(Pow(Vec4i(2, 3, -2, 5), Vec4i(3, 2, 3, -1)), Vec4i(8, 9, -8, 0));
}

TEST(Vector4, NegationEqualityAndText) {
  const Vec4f n = -Vec4f(0, 1, -1, 0);
  // The sign of a negative zero shows in the text, even though the value equals 0.
  EXPECT_EQ(ToString(n), "Vec4(-0,-1,1,-0)");
  EXPECT_EQ(ToString(Vec4f(1, 0.5f, -2, 0)), "Vec4(1,0.5,-2,0)");
  EXPECT_EQ(ToString(Vec4i(1, -2, 3, 0)), "Vec4i(1,-2,3,0)");
  const Vec4f nan(kNaN, 0, 0, 0);
  EXPECT_FALSE(nan == nan);
  EXPECT_TRUE(Vec4f(0, 0, 0, 0) == Vec4f(-0.0f, 0, 0, 0));
  EXPECT_TRUE(Vec4f(-0.0f, 0, 0, 0).IsZero());
  EXPECT_EQ(Vec4i(kIntMin, -1, 0, 1).GetAbs(), Vec4i(kIntMin, 1, 0, 1));
}

TEST(Vector4, LengthsDotClampAndPlane) {
  EXPECT_EQ(Vec4i(1, 1, 0, 0).Length(), 1);
  EXPECT_EQ(Vec4i(3, 4, 0, 0).Length(), 5);
  // 4097^2 rounded to single precision is one less than the exact square.
  EXPECT_EQ(Vec4i(4097, 0, 0, 0).SqrLength(), 4097 * 4097 - 1);
  EXPECT_EQ(Vec4f(1, 2, 3, 4).Dot(Vec4f(5, 6, 7, 8)), 70.0f);
  // 65536 squared is 2^32, whose low 32 bits are 0. The integer Dot stays in integer arithmetic,
  // whereas SqrLength rounds through single precision.
  EXPECT_EQ(Vec4i(65536, 0, 0, 0).Dot(Vec4i(65536, 0, 0, 0)), 0);  // wraps

  Vec4f c(0, 3, 7, 5);
  // The bounds are reversed and the lower one is tested first: 0 and 3 are below 5 and become 5,
  // while 7 and 5 are not, so they meet the upper bound and become 1.
  c.Clamp(5.0f, 1.0f);
  EXPECT_EQ(c, Vec4f(5, 5, 1, 1));
  Vec4f cn(kNaN, 0, 0, 0);
  cn.Clamp(0.0f, 1.0f);
  EXPECT_TRUE(std::isnan(cn.x));

  Vec4f p;
  // The first argument is a point on the plane and the second its normal, which is scaled to unit
  // length: (0,10,0) becomes (0,1,0), then w = -(1 * 2) = -2.
  p.MakePlane(Vec3f(0, 2, 0), Vec3f(0, 10, 0));
  EXPECT_EQ(p, Vec4f(0, 1, 0, -2));
}

// Valid indices run from 1 to 4. Anything else throws with the index in the text, and a failed set
// leaves the vector as it was.
TEST(Vector4, OneBasedIndexAccess) {
  Vec4f v(1, 2, 3, 4);
  EXPECT_EQ(Vec4GetIndex(v, 4), 4.0f);
  Vec4SetIndex(v, 2, 9.0f);
  EXPECT_EQ(v.y, 9.0f);
  EXPECT_EQ(ThrownMessage([&] { (void)Vec4GetIndex(v, 5); }), "Vec4f index out of range: 5");
  EXPECT_EQ(ThrownMessage([&] { Vec4SetIndex(v, 0, 7.0f); }), "Vec4f index out of range: 0");
  EXPECT_EQ(v, Vec4f(1, 9, 3, 4));
  Vec4i vi(1, 2, 3, 4);
  EXPECT_EQ(ThrownMessage([&] { Vec4SetIndex(vi, -1, 7); }), "Vec4i index out of range: -1");
  EXPECT_EQ(vi, Vec4i(1, 2, 3, 4));
}

}  // namespace
}  // namespace yq
