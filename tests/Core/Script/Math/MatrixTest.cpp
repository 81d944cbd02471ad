// 3x3 and 4x4 matrices: products with non-symmetric matrices, the row-vector
// convention, determinants, inverses, builders and tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"

namespace yq {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kPi = 3.14159265f;

void ExpectNear(const Mat4f& a, const Mat4f& b, float tol) {
  // Fails on a NaN in either matrix, since no difference with NaN is within a tolerance. A tol of
  // 0 asks for equal elements, though -0 still matches 0.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.Data()[i], b.Data()[i], tol) << "element " << i;
}
void ExpectNear(const Vec3f& a, const Vec3f& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// A plain triple loop over the row-major elements: the reference product.
Mat4f LoopProduct(const Mat4f& a, const Mat4f& b) {
  Mat4f r = Mat4f::Zero();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      // Row i of a meets column j of b, which fixes the operand order that the library product is
      // held to.
      for (int k = 0; k < 4; ++k) s = s + a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}

// Neither matrix is symmetric, so swapped operands or indices show up. Their elements are small
// integers and one 0.5, so sums and products are exact in float and can be compared without a
// tolerance.
const Mat4f kA(1, 2, 3, 4, 0.5f, -1, 7, 2, 3, 0, -2, 1, 9, 4, 1, 1);
const Mat4f kB(2, 0, 1, -1, 3, 1, 0, 5, -4, 2, 6, 0, 1, 1, 1, 8);

TEST(Matrix3, LayoutAndRowVectorProduct) {
  const Mat3f m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  // Storage is row by row: row 1, column 2 sits at index 1 * 3 + 2 = 5.
  EXPECT_EQ(m.Data()[5], 6.0f);
  EXPECT_EQ(m(1, 2), 6.0f);
  EXPECT_EQ(Vec3f(1, 2, 3) * Mat3f(1, 0, 0, 0, 2, 0, 0, 0, 3), Vec3f(1, 4, 9));
  // The vector weights the rows: 1 * (0,1,0) + 2 * (0,0,1) + 3 * (1,0,0) = (3,1,2). Treating it as
  // a column vector would give (2,3,1).
  EXPECT_EQ(Vec3f(1, 2, 3) * Mat3f(0, 1, 0, 0, 0, 1, 1, 0, 0), Vec3f(3, 1, 2));
}

TEST(Matrix3, ProductOfNonSymmetricMatrices) {
  const Mat3f A(1, 2, 0, 0, 1, 0, 0, 0, 1);
  const Mat3f B(1, 0, 0, 3, 1, 0, 0, 0, 1);
  // Row 0 of A weights the rows of B: 1 * (1,0,0) + 2 * (3,1,0) = (7,2,0). With the operands
  // swapped, row 0 of B simply picks row 0 of A.
  EXPECT_EQ((A * B).x, Vec3f(7, 2, 0));
  EXPECT_EQ((B * A).x, Vec3f(1, 2, 0));
  // v * (A*B) == (v*A) * B: A applies first.
  const Vec3f v(1, -2, 5);
  EXPECT_EQ(v * (A * B), (v * A) * B);
}

TEST(Matrix3, DeterminantInverseAndSingularity) {
  const Mat3f m(1, 2, 3, 4, 5, 6, 7, 8, 10);
  // 1 * (50 - 48) - 2 * (40 - 42) + 3 * (32 - 35) = 2 + 4 - 9 = -3.
  EXPECT_EQ(m.GetDeterminant(), -3.0f);
  EXPECT_EQ(Mat3f().GetDeterminant(), 1.0f);
  // Two equal rows make the determinant exactly 0 with these integers.
  const Mat3f s(1, 2, 3, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(s.GetDeterminant(), 0.0f);
  EXPECT_TRUE(s.IsSingular());
  EXPECT_FALSE(m.IsSingular());

  const Mat3f inv = m.Inverse();
  const Mat3f id = m * inv;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(id(r, c), r == c ? 1.0f : 0.0f, 1e-5f);
  EXPECT_EQ(m, Mat3f(1, 2, 3, 4, 5, 6, 7, 8, 10));  // Inverse leaves it alone
  Mat3f copy = m;
  // Invert changes the object and returns it for chaining. The static form writes to its second
  // argument and returns that. Both must give the same bits as Inverse().
  EXPECT_EQ(&copy.Invert(), &copy);
  EXPECT_EQ(copy, inv);
  Mat3f out;
  EXPECT_EQ(&Mat3f::Inverse(m, out), &out);
  EXPECT_EQ(out, inv);

  // Inverting a matrix with determinant 0 gives NaN elements and no other signal, so a caller that
  // may hold one has to test IsSingular() first.
  EXPECT_TRUE(Mat3f::Zero().Inverse().IsAnyNaN());
  // v / M and A / B go through the inverse.
  EXPECT_EQ(Vec3f(1, 1, 1) / m, Vec3f(1, 1, 1) * inv);
  EXPECT_EQ(m / m, m * inv);
}

TEST(Matrix3, NegationIdentityAndZeroTests) {
  const Mat3f n = -Mat3f();
  // Negation turns the zeros into -0, which still compares equal to 0 in the next check.
  EXPECT_TRUE(std::signbit(n.x.y));
  EXPECT_EQ(n, Mat3f(-1, 0, 0, 0, -1, 0, 0, 0, -1));

  EXPECT_TRUE(Mat3f().IsIdentity());
  Mat3f a;
  // The diagonal must be exactly 1: even the next float above it is rejected. Off the diagonal a
  // tiny error is accepted, with the limit somewhere between 1e-21 and 1e-19.
  a.y.y = std::nextafter(1.0f, 2.0f);
  EXPECT_FALSE(a.IsIdentity());
  Mat3f b(1, -0.0f, -0.0f, -0.0f, 1, -0.0f, -0.0f, -0.0f, 1);
  EXPECT_TRUE(b.IsIdentity());
  b.x.z = 1e-21f;
  EXPECT_TRUE(b.IsIdentity());
  b.x.z = 1e-19f;
  EXPECT_FALSE(b.IsIdentity());

  EXPECT_TRUE(Mat3f(-0.0f).IsZero());
  Mat3f z(0.0f);
  z.z.x = kNaN;
  EXPECT_FALSE(z.IsZero());
  EXPECT_TRUE(z.IsAnyNaN());
  // NaN is unequal to itself, so a matrix holding one does not even equal itself.
  EXPECT_FALSE(z == z);
}

TEST(Matrix3, ScalarOperationsAndConstructors) {
  const Mat3f m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ((2.0f - m).x, Vec3f(1, 0, -1));
  EXPECT_EQ((m / 2.0f).x, Vec3f(0.5f, 1, 1.5f));
  // Dividing a scalar by a matrix works element by element, 2/4, 2/5, 2/6, and has nothing to do
  // with the inverse. Matrix / matrix, in contrast, does use the inverse.
  EXPECT_EQ((2.0f / m).y, Vec3f(0.5f, 0.4f, 2.0f / 6.0f));
  EXPECT_EQ(Mat3f(Vec3i(1, 2, 3), Vec3i(4, 5, 6), Vec3i(7, 8, 9)), m);
  // Conversion from 4x4 keeps the upper-left block and drops the last row, here the translation,
  // and the last column.
  const Mat3f from4(Mat4f(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1));
  EXPECT_EQ(from4, m);
  EXPECT_EQ(m.GetTransposed(), Mat3f(1, 4, 7, 2, 5, 8, 3, 6, 9));
  EXPECT_EQ(ToString(Mat3f()), "Mat3(1,0,0,0,1,0,0,0,1)");
  // The scalar constructor fills only the diagonal, so 0.5 appears three times and not nine.
  EXPECT_EQ(ToString(Mat3f(0.5f) + Mat3f::Zero() + 0.0f), "Mat3(0.5,0,0,0,0.5,0,0,0,0.5)");
}

TEST(Matrix3, RotationFromQuaternion) {
  // A quaternion stores the half angle: 0.7071068 is both the sine and the cosine of 45 degrees.
  const Mat3f r(Quatf(0, 0, 0.7071068f, 0.7071068f));  // 90 degrees about z
  ExpectNear(Vec3f(1, 0, 0) * r, Vec3f(0, 1, 0), 1e-6f);
  // Agrees with RotateVector for an arbitrary unit quaternion.
  const Quatf q = Quatf(0.3f, -0.5f, 0.2f, 0.8f).GetNormalized();
  const Vec3f v(1.5f, -2, 0.25f);
  ExpectNear(v * Mat3f(q), Quat::RotateVector(q, v), 1e-5f);
}

TEST(Matrix4, ProductMatchesLoopAndIsNotCommutative) {
  const Mat4f p = kA * kB;
  EXPECT_EQ(p, LoopProduct(kA, kB));
  EXPECT_FALSE(p == kB * kA);
  // Element (0,0): row 0 of A against column 0 of B.
  EXPECT_EQ(p(0, 0), ((1 * 2 + 2 * 3) + 3 * -4) + 4 * 1.0f);
  // In place on either side equals the out-of-place product.
  Mat4f a = kA;
  a *= kB;
  EXPECT_EQ(a, p);
  Mat4f b = kB;
  // The output is also the right operand. Its elements must all be read before any is overwritten,
  // or later rows would be computed from results instead of inputs.
  Mat4f::Multiply(b, kA, b);
  EXPECT_EQ(b, p);
  EXPECT_EQ(Mat4f() * kA, kA);
  EXPECT_EQ(kA * Mat4f(), kA);
}

TEST(Matrix4, RowVectorConvention) {
  // Translation first, rotation second for p * (T * R).
  const Mat4f t = Mat4f::Translation(Vec3f(1, 0, 0));
  const Mat4f r = Mat4f::RotationZ(kPi / 2);
  const Vec4f p(1, 0, 0, 1);
  // The point moves to (2,0,0) and then turns to (0,2,0). In the other order it would turn to
  // (0,1,0) first and end at (1,1,0).
  const Vec4f q = p * (t * r);
  EXPECT_NEAR(q.x, 0.0f, 1e-6f);
  EXPECT_NEAR(q.y, 2.0f, 1e-6f);
  const Vec4f rz = p * r;
  EXPECT_NEAR(rz.x, 0.0f, 1e-6f);
  EXPECT_NEAR(rz.y, 1.0f, 1e-6f);
  EXPECT_EQ(rz.w, 1.0f);
  // A point takes part as if w were 1 and picks up row 3, while a direction ignores the
  // translation.
  ExpectNear(t.TransformPoint(Vec3f(1, 2, 3)), Vec3f(2, 2, 3), 0);
  ExpectNear(t.TransformDirection(Vec3f(1, 2, 3)), Vec3f(1, 2, 3), 0);
}

TEST(Matrix4, RotationsAreRightHanded) {
  const float h = kPi / 2;
  const Vec4f y(0, 1, 0, 0), z(0, 0, 1, 0), x(1, 0, 0, 0);
  const Vec4f a = y * Mat4f::RotationX(h);  // y towards z
  EXPECT_NEAR(a.z, 1.0f, 1e-6f);
  const Vec4f b = z * Mat4f::RotationY(h);  // z towards x
  EXPECT_NEAR(b.x, 1.0f, 1e-6f);
  const Vec4f c = x * Mat4f::RotationZ(h);  // x towards y
  EXPECT_NEAR(c.y, 1.0f, 1e-6f);
}

TEST(Matrix4, CompositeRotationsUseTheirGrouping) {
  const float ax = 0.3f, ay = -0.7f, az = 1.1f;
  // With row vectors this product turns about z first and x last, the reverse of the letters in
  // the name. The parentheses matter too: float products are not associative, and the comparison
  // is exact.
  EXPECT_EQ(Mat4f::RotationXYZ(ax, ay, az),
            (Mat4f::RotationZ(az) * Mat4f::RotationY(ay)) * Mat4f::RotationX(ax));
  EXPECT_FALSE(Mat4f::RotationXYZ(ax, ay, az) ==
               Mat4f::RotationX(ax) * Mat4f::RotationY(ay) * Mat4f::RotationZ(az));
  // The arguments come as the angles about y, x and z, but the turn about z is applied first.
  EXPECT_EQ(Mat4f::RotationYawPitchRoll(ax, ay, az),
            (Mat4f::RotationZ(az) * Mat4f::RotationX(ay)) * Mat4f::RotationY(ax));
}

TEST(Matrix4, TranslationAndScaling) {
  const Mat4f t = Mat4f::Translation(Vec3f(-0.0f, 2, 3));
  EXPECT_FALSE(std::signbit(t.w.x));  // 0 + -0 is +0
  EXPECT_EQ(t.w, Vec4f(0, 2, 3, 1));
  const Mat4f s = Mat4f::Scaling(Vec3f(2, 3, 4));
  EXPECT_EQ(s, Mat4f(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1));
  // Infinity times the zeros of an identity's first column gives NaN, so an infinite factor spoils
  // the rest of that column and not just its own element.
  const Mat4f si = Mat4f::Scaling(Vec3f(kInf, 1, 1));
  EXPECT_EQ(si.x.x, kInf);
  EXPECT_TRUE(std::isnan(si.y.x));
  EXPECT_TRUE(std::isnan(si.z.x));
  EXPECT_TRUE(std::isnan(si.w.x));
}

TEST(Matrix4, TransposeAndAxes) {
  Mat4f m = kA;
  EXPECT_EQ(m.GetTransposed()(0, 3), kA(3, 0));
  EXPECT_EQ(m, kA);
  m.Transpose().Transpose();
  EXPECT_EQ(m, kA);
  m.SetTranslation(Vec3f(7, 8, 9));
  // Only the first three elements of the last row are written, so w.w keeps its old value.
  EXPECT_EQ(m.w, Vec4f(7, 8, 9, kA.w.w));
  EXPECT_EQ(m.GetXAxis(), Vec3f(1, 2, 3));
  m.GetYAxis().z = 42;  // a view into the row
  EXPECT_EQ(m.y.z, 42.0f);
}

TEST(Matrix4, DeterminantAndInverse) {
  EXPECT_EQ(Mat4f().GetDeterminant(), 1.0f);
  EXPECT_FLOAT_EQ(Mat4f::Scaling(Vec3f(2, 3, 4)).GetDeterminant(), 24.0f);
  // Determinant of a product is the product of determinants.
  EXPECT_NEAR((kA * kB).GetDeterminant(), kA.GetDeterminant() * kB.GetDeterminant(), 1e-2f);

  const Mat4f inv = kA.GetInverted();
  ExpectNear(kA * inv, Mat4f(), 1e-5f);
  ExpectNear(inv * kA, Mat4f(), 1e-5f);
  Mat4f twice = kA;
  twice.Invert().Invert();
  ExpectNear(twice, kA, 1e-4f);

  Mat4f t = Mat4f::Translation(Vec3f(1, 2, 3));
  EXPECT_EQ(&t.Invert(), &t);
  // A pure translation inverts exactly, so no tolerance is needed.
  EXPECT_EQ(t, Mat4f::Translation(Vec3f(-1, -2, -3)));
  EXPECT_EQ(Mat4f().GetInverted(), Mat4f());
  EXPECT_TRUE(Mat4f::Zero().GetInverted().IsAnyNaN());
  EXPECT_EQ(Mat4f::Inverted(kB), kB.GetInverted());
}

TEST(Matrix4, SingularZeroAndNaNTests) {
  const Mat4f tiny = Mat4f::Scaling(Vec3f(1e-10f, 1e-10f, 1e-10f));
  EXPECT_NE(tiny.GetDeterminant(), 0.0f);
  // The determinant is about 1e-30, small but not 0. IsSingular() therefore does not warn about a
  // matrix that is merely tiny.
  EXPECT_FALSE(tiny.IsSingular());
  EXPECT_TRUE(Mat4f::Zero().IsSingular());
  Mat4f nz = Mat4f::Zero() * -1.0f;
  EXPECT_TRUE(std::signbit(nz.x.x));
  EXPECT_TRUE(nz.IsZero());
  Mat4f n = kA;
  n.z.w = kNaN;
  EXPECT_TRUE(n.IsAnyNaN());
  EXPECT_FALSE(n == n.Copy());
  EXPECT_FALSE(n.IsSingular());  // NaN determinant
}

TEST(Matrix4, LookAt) {
  // This fixes the view convention: a camera at the origin that looks along -z with y up needs no
  // transform at all.
  ExpectNear(Mat4f::LookAt(Vec3f(0, 0, 0), Vec3f(0, 0, -1), Vec3f(0, 1, 0)), Mat4f(), 0);
  const Mat4f v = Mat4f::LookAt(Vec3f(0, 0, 5), Vec3f(0, 0, 0), Vec3f(0, 1, 0));
  // The origin lies 5 units ahead of the eye, and ahead means negative z in view space.
  ExpectNear(v.TransformPoint(Vec3f(0, 0, 0)), Vec3f(0, 0, -5), 1e-6f);
  // A point to the camera's right lands on +x in view space.
  const Mat4f side = Mat4f::LookAt(Vec3f(1, 2, 3), Vec3f(4, 2, 3), Vec3f(0, 1, 0));
  const Vec3f p = side.TransformPoint(Vec3f(1, 2, 3) + Vec3f(0, 0, 1));  // +z is right when looking along +x
  EXPECT_NEAR(p.x, 1.0f, 1e-6f);
  Mat4f out = Mat4f::Zero();
  EXPECT_EQ(&Mat4f::LookAt(out, Vec3f(0, 0, 5), Vec3f(0, 0, 0), Vec3f(0, 1, 0)), &out);
  EXPECT_EQ(out, v);
  // With eye and target equal there is no direction to normalise. In the next case the view
  // direction is parallel to up, so their cross product is zero and gives no sideways axis. Both
  // end in NaN.
  EXPECT_TRUE(Mat4f::LookAt(Vec3f(1, 1, 1), Vec3f(1, 1, 1), Vec3f(0, 1, 0)).IsAnyNaN());
  EXPECT_TRUE(Mat4f::LookAt(Vec3f(0, 0, 0), Vec3f(0, 5, 0), Vec3f(0, 1, 0)).IsAnyNaN());
}

TEST(Matrix4, TextForm) {
  EXPECT_EQ(ToString(Mat4f()), "Mat4(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)");
}

TEST(Matrix4, DoubleInstanceMultiplies) {
  const Mat4d a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  // Multiplying by the identity keeps the elements, and zero-based row 2, column 3 holds 12.
  EXPECT_EQ((a * Mat4d())(2, 3), 12.0);
  EXPECT_EQ(Mat4d().GetTransposed(), Mat4d());
}

TEST(Matrix4, InverseRigidUndoesARigidTransform) {
  const Mat4f rigid = Mat4f::RotationXYZ(0.3f, -1.1f, 2.0f) * Mat4f::Translation(Vec3f(5.0f, -7.0f, 11.0f));
  const Mat4f inv = Mat4f::InverseRigid(rigid);
  // InverseRigid is only an inverse when the upper block is a pure rotation, as it is here. It is
  // then compared with the general inverse as well.
  ExpectNear(rigid * inv, Mat4f::Identity(), 1e-5f);
  ExpectNear(inv, rigid.GetInverted(), 1e-4f);
  ExpectNear(inv.TransformPoint(rigid.TransformPoint(Vec3f(1, 2, 3))), Vec3f(1, 2, 3), 1e-4f);
  // The fourth column is copied from the input unchanged, whatever it holds; the
  // rotation and translation parts do not read it.
  Mat4f odd = rigid;
  odd(0, 3) = 9.0f;
  odd(1, 3) = -2.0f;
  odd(2, 3) = 0.5f;
  odd(3, 3) = 3.0f;
  const Mat4f oddInv = Mat4f::InverseRigid(odd);
  const float column[4] = {9.0f, -2.0f, 0.5f, 3.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(oddInv(i, 3), column[i]) << i;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(oddInv(i, j), inv(i, j)) << i << "," << j;
}

TEST(Matrix3, InverseOfDiagonals) {
  struct Case {
    Mat3f m, inverse;
  };
  // The factors are powers of two, so their reciprocals are exact and EXPECT_EQ can be used. The
  // last case is not diagonal: 2 at (0,1) must come back as 0.5 at (1,0), which catches an inverse
  // that misses the transpose.
  const Case cases[] = {
      {Mat3f(), Mat3f()},
      {Mat3f(2, 0, 0, 0, 4, 0, 0, 0, 8), Mat3f(0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f)},
      {Mat3f(0, 2, 0, -4, 0, 0, 0, 0, 1), Mat3f(0, -0.25f, 0, 0.5f, 0, 0, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    Mat3f out;
    EXPECT_EQ(Mat3f::Inverse(c.m, out), c.inverse);
  }
}

TEST(Matrix4, InverseRigidOfAQuarterTurn) {
  // 90 degrees about z, then (1, 2, 3): the inverse turns back and moves by (-2, 1, -3).
  const Mat4f m(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1);
  // The rotation block is transposed, and the translation is turned by that block and negated: 1 *
  // (0,-1,0) + 2 * (1,0,0) + 3 * (0,0,1) = (2,-1,3), which becomes (-2,1,-3).
  const Mat4f inv = Mat4f::InverseRigid(m);
  EXPECT_EQ(inv, Mat4f(0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -2, 1, -3, 1));
}

}  // namespace
}  // namespace yq
