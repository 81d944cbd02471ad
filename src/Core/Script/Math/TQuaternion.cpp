// Float operations of TQuaternion: rotations, conversions, interpolation.
#include "Core/Script/Math/TQuaternion.h"

#include <fmt/format.h>

#include <cmath>

namespace yq {

namespace {
// Pow uses this as the width of the exponent band around zero that yields identity, and other
// methods use it as the limit below which a value counts as zero.
constexpr float kEps = math::kFloatEpsilon;
// Slerp and Pow leave their trigonometric path near here, because the sine they divide by goes to
// zero as the cosine reaches 1.
constexpr float kOneMinusEps = 0.99999988f;  // 1 - 2^-23
constexpr float kOnePlusEps = 1.0000001f;    // 1 + 2^-23

Vec3f Cross(const Vec3f& a, const Vec3f& b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Regrouping this sum can change the last bits of a float result, so the parentheses should stay
// as they are.
float Dot3(const Vec3f& a, const Vec3f& b) noexcept { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
float Sqr3(const Vec3f& a) noexcept { return Dot3(a, a); }
}  // namespace

// Four floats without padding, copyable as raw bytes; an extra field or a virtual method in the
// type would stop the build here.
static_assert(sizeof(Quatf) == 16 && std::is_trivially_copyable_v<Quatf>);

// Two cross products replace the full product q * v * q^-1. The factor 2 assumes a unit q, and
// nothing here divides by the length. With q = (0, 0, 0.7071, 0.7071) and v = (1, 0, 0), t is (0,
// 0.7071, 0) and c is (-0.5, 0, 0), which gives (0, 1, 0), a quarter turn about z.
TVector3<float> Quat::RotateVector(const Quatf& q, const TVector3<float>& v) noexcept {
  const Vec3f u{q.x, q.y, q.z};
  const Vec3f t = Cross(u, v);
  const Vec3f c = Cross(u, t);
  return {v.x + (c.x + q.w * t.x) * 2.0f, v.y + (c.y + q.w * t.y) * 2.0f, v.z + (c.z + q.w * t.z) * 2.0f};
}

TVector4<float> Quat::RotateVector(const Quatf& q, const TVector4<float>& v) noexcept {
  const Vec3f r = RotateVector(q, Vec3f{v.x, v.y, v.z});
  return {r.x, r.y, r.z, v.w};
}

template <>
TVector3<float> Quatf::GetAxis() const noexcept {
  // For a unit value 1 - w^2 is the squared sine of the half angle, which is also the squared
  // length of (x, y, z). With x = 0.6 and w = 0.8 it is 0.36, so the axis is (1, 0, 0).
  const float s2 = 1.0f - w * w;
  // Without a turn there is no axis to recover, so +Z stands in; this also keeps rounding of w
  // past 1 away from the square root.
  if (s2 <= 0.0f) return {0.0f, 0.0f, 1.0f};
  const float s = std::sqrt(s2);
  return {x / s, y / s, z / s};
}

template <>
float Quatf::GetAngle() const noexcept {
  return 2.0f * std::acos(w);
}

template <>
float Quatf::Pitch() const noexcept {
  const float n = 2.0f * (y * z + w * x);
  const float d = ((w * w - x * x) - y * y) + z * z;
  // At a yaw of +-90 degrees both arguments vanish and atan2 would return noise. The remaining
  // turn is then read from x and w: yaw 90, pitch 30, roll 0 has x = 0.183 and w = 0.683, which
  // gives 30 degrees again.
  if (std::fabs(d) <= kEps && std::fabs(n) <= kEps) return 2.0f * std::atan2(x, w);
  return std::atan2(n, d);
}

template <>
float Quatf::Yaw() const noexcept {
  float s = -2.0f * (x * z - w * y);
  // Rounding can carry the sine slightly past +-1, where asin returns NaN. The result lies within
  // +-pi/2.
  if (s < -1.0f) s = -1.0f;
  if (s > 1.0f) s = 1.0f;
  return std::asin(s);
}

template <>
float Quatf::Roll() const noexcept {
  return std::atan2(2.0f * (x * y + w * z), ((w * w + x * x) - y * y) - z * z);
}

template <>
Quatf Quatf::AngleAxis(float angle, const TVector3<float>& axis) noexcept {
  // The axis is not normalised here, so the caller must pass a unit vector to get a unit
  // quaternion.
  const float h = angle * 0.5f;
  const float s = std::sin(h);
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(h)};
}

template <>
Quatf Quatf::FromEuler(float pitch, float yaw, float roll) noexcept {
  const float cx = std::cos(pitch * 0.5f), sx = std::sin(pitch * 0.5f);
  const float cy = std::cos(yaw * 0.5f), sy = std::sin(yaw * 0.5f);
  const float cz = std::cos(roll * 0.5f), sz = std::sin(roll * 0.5f);
  // This is the expanded product roll(z) * yaw(y) * pitch(x), so pitch acts first on a vector and
  // roll last. Pitch, Yaw and Roll undo this same order.
  return {sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
          cx * cy * cz + sx * sy * sz};
}

// Largest-diagonal method; a later candidate wins only when strictly greater.
template <>
Quatf Quatf::FromMatrix3(const TMatrix3<float>& m) noexcept {
  const float m00 = m.x.x, m01 = m.x.y, m02 = m.x.z;
  const float m10 = m.y.x, m11 = m.y.y, m12 = m.y.z;
  const float m20 = m.z.x, m21 = m.z.y, m22 = m.z.z;
  // For a rotation matrix these equal 4w^2-1, 4x^2-1, 4y^2-1 and 4z^2-1. Choosing the largest
  // keeps g at 0.5 or more, so the division below stays well conditioned. A half turn about x has
  // the diagonal (1, -1, -1), giving -1, 3, -1, -1, so case 1 is taken with g = 1.
  const float cand[4] = {(m00 + m11) + m22, (m00 - m11) - m22, (m11 - m00) - m22, (m22 - m00) - m11};
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (cand[i] > cand[best]) best = i;
  const float g = std::sqrt(cand[best] + 1.0f) * 0.5f;
  const float l = 0.25f / g;
  switch (best) {
    case 0: return {(m12 - m21) * l, (m20 - m02) * l, (m01 - m10) * l, g};
    case 1: return {g, (m10 + m01) * l, (m20 + m02) * l, (m12 - m21) * l};
    case 2: return {(m10 + m01) * l, g, (m21 + m12) * l, (m20 - m02) * l};
    default: return {(m20 + m02) * l, (m21 + m12) * l, g, (m01 - m10) * l};
  }
}

template <>
Quatf Quatf::FromMatrix4(const TMatrix4<float>& m) noexcept {
  return FromMatrix3(TMatrix3<float>(m));
}

template <>
std::pair<Quatf, Quatf> Quatf::DecomposeSwingTwist(const Quatf& q, const TVector3<float>& axis) noexcept {
  const Vec3f u{q.x, q.y, q.z};
  if (Sqr3(u) < kEps) {
    const Vec3f r = Quat::RotateVector(q, axis);
    const Vec3f c = Cross(axis, r);
    Quatf swing;
    if (Sqr3(c) > kEps) {
      const float L = std::sqrt(Sqr3(r) * Sqr3(axis));
      float theta = 0.0f;
      if (!(L < 1e-15f)) {
        float cs = Dot3(r, axis) / L;
        // Rounding may push the quotient beyond +-1, where acos would return NaN.
        if (cs < -1.0f) cs = -1.0f;
        if (cs > 1.0f) cs = 1.0f;
        theta = std::acos(cs);
      }
      const float s = std::sin(theta * 0.5f);
      swing = Quatf(c.x * s, c.y * s, c.z * s, std::cos(theta * 0.5f));
    }
    // A half turn about the axis as given (w is cos of pi/2 rounded to float, -4.37e-8).
    const float h = 1.57079637f;
    const float sh = std::sin(h);
    const Quatf twist(axis.x * sh, axis.y * sh, axis.z * sh, std::cos(h));
    return {swing, twist};
  }
  const float a2 = Sqr3(axis);
  Vec3f p{0.0f, 0.0f, 0.0f};
  if (!(a2 < kEps)) {
    // Projects the vector part onto the axis; dividing by the squared length lets the axis have a
    // length other than 1.
    const float k = Dot3(u, axis) / a2;
    p = Vec3f{axis.x * k, axis.y * k, axis.z * k};
  }
  Quatf twist(p.x, p.y, p.z, q.w);
  const float len = twist.Length();
  twist = Quatf(twist.x / len, twist.y / len, twist.z / len, twist.w / len);
  // The twist is removed from the right, so it acts first. For q = (0.5, 0.5, 0.5, 0.5) and axis
  // y, twist is (0, 0.7071, 0, 0.7071) and swing is (0.7071, 0, 0, 0.7071).
  const Quatf swing = q * twist.GetInversed();
  return {swing, twist};
}

template <>
Quatf Quatf::Lerp(const Quatf& a, const Quatf& b, float t) noexcept {
  // The result is not normalised and no sign is flipped: halfway between two perpendicular unit
  // quaternions its length is about 0.707.
  const float s = 1.0f - t;
  return {a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t, a.w * s + b.w * t};
}

template <>
Quatf Quatf::Slerp(const Quatf& a, const Quatf& bIn, float t) noexcept {
  Quatf b = bIn;
  float c = ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
  // q and -q are the same rotation, so negating b selects the shorter arc.
  if (c < 0.0f) {
    b = -b;
    c = -c;
  }
  // Nearly equal inputs are blended linearly, since sin(theta) would be close to zero; this also
  // catches a dot product rounded above 1 before it reaches acos.
  if (c > kOneMinusEps) {
    const float s = 1.0f - t;
    return {b.x * t + a.x * s, b.y * t + a.y * s, b.z * t + a.z * s, b.w * t + a.w * s};
  }
  const float theta = std::acos(c);
  const float sb = std::sin(t * theta);
  const float sa = std::sin((1.0f - t) * theta);
  const float st = std::sin(theta);
  return {(sb * b.x + sa * a.x) / st, (sb * b.y + sa * a.y) / st, (sb * b.z + sa * a.z) / st,
          (sb * b.w + sa * a.w) / st};
}

template <>
Quatf Quatf::Sterp(const Quatf& a, const Quatf& b, float t, const TVector3<float>& axis) noexcept {
  // d is the rotation leading from a to b, formed on the left, which is why a is multiplied back
  // on the right below.
  const Quatf d = b * a.GetInversed();
  const auto [swing, twist] = DecomposeSwingTwist(d, axis);
  return (Slerp(Quatf(), swing, t) * Slerp(Quatf(), twist, t)) * a;
}

template <>
Quatf Quatf::Axes(const TVector3<float>& u, const TVector3<float>& v) noexcept {
  const float L = std::sqrt(Sqr3(v) * Sqr3(u));
  // A vector part u x v with scalar part u.v + |u||v| points along the half-angle rotation, so no
  // trigonometry is needed. For u = x and v = y this is (0, 0, 1, 1), normalised to a quarter turn
  // about z. Both inputs need a nonzero length.
  float wv = Dot3(v, u) + L;
  Vec3f axis;
  // Opposite directions have no usable cross product, so a half turn about some perpendicular of u
  // is built. Comparing |x| with |z| keeps that perpendicular from being zero: u = (0, 1, 0) takes
  // the second form and gets (0, 0, 1).
  if (wv < L * 1e-6f) {
    wv = 0.0f;
    axis = std::fabs(u.x) > std::fabs(u.z) ? Vec3f{-u.y, u.x, 0.0f} : Vec3f{0.0f, -u.z, u.y};
  } else {
    axis = Cross(u, v);
  }
  const Quatf r(axis.x, axis.y, axis.z, wv);
  const float len = r.Length();
  return {r.x / len, r.y / len, r.z / len, r.w / len};
}

template <>
Quatf Quatf::LookAt(const TVector3<float>& dir, const TVector3<float>& upIn) noexcept {
  Vec3f up = upIn;
  // An up vector nearly parallel to dir cannot define a side axis, so x and then z are tried; a
  // dir too short for any of them ends in identity.
  if (Sqr3(Cross(dir, up)) < 1e-6f) {
    up = Vec3f{1.0f, 0.0f, 0.0f};
    if (Sqr3(Cross(dir, up)) < 1e-6f) {
      up = Vec3f{0.0f, 0.0f, 1.0f};
      if (Sqr3(Cross(dir, up)) < 1e-6f) return Quatf();
    }
  }
  const float dl = dir.Length();
  const Vec3f Z{-dir.x / dl, -dir.y / dl, -dir.z / dl};
  Vec3f X = Cross(up, Z);
  const float xl = X.Length();
  X = Vec3f{X.x / xl, X.y / xl, X.z / xl};
  // Z and X are already perpendicular unit vectors, so Y needs no normalising. For dir = (0, 0,
  // -1) and up = +Y the three axes come out as x, y, z, which is identity.
  const Vec3f Y = Cross(Z, X);
  return FromMatrix3(TMatrix3<float>(X, Y, Z));
}

template <>
Quatf Quatf::Pow(const Quatf& q, float e) noexcept {
  if (-kEps < e && e < kEps) return Quatf();
  const float n = q.Length();
  const float wn = std::fabs(q.w / n);
  // The vector part is practically zero here, so there is no axis to scale and sin(theta) could
  // not serve as a divisor.
  if (kOneMinusEps < wn && wn < kOnePlusEps) return {0.0f, 0.0f, 0.0f, std::pow(q.w, e)};
  const float theta = std::acos(q.w / n);
  const float f = std::sin(e * theta) / std::sin(theta);
  // The vector part already carries the length n, so n^(e-1) brings the result to length n^e.
  const float m = std::pow(n, e - 1.0f);
  return {q.x * f * m, q.y * f * m, q.z * f * m, std::cos(e * theta) * n * m};
}

template <>
void Quatf::Rotate(float angleDeg, const TVector3<float>& axis) noexcept {
  // The axis is normalised here, so it may have other lengths but not zero. The new turn is the
  // right operand and therefore acts before the existing rotation.
  const float len = axis.Length();
  const Vec3f n{axis.x / len, axis.y / len, axis.z / len};
  const float h = angleDeg * math::kDegToRad * 0.5f;
  const float s = std::sin(h);
  *this = *this * Quatf(n.x * s, n.y * s, n.z * s, std::cos(h));
}

template <>
Quatf Quatf::GetRotated(float angleDeg, const TVector3<float>& axis) const noexcept {
  Vec3f n = axis;
  const float len = axis.Length();
  // An axis within 0.001 of unit length is used as given, so its small length error passes into
  // the result.
  if (std::fabs(len - 1.0f) > 0.001f) {
    const float inv = 1.0f / len;
    n = Vec3f{axis.x * inv, axis.y * inv, axis.z * inv};
  }
  const float h = angleDeg * math::kDegToRad * 0.5f;
  const float s = std::sin(h);
  return *this * Quatf(n.x * s, n.y * s, n.z * s, std::cos(h));
}

template <>
void Quatf::RotateByEuler(float exDeg, float eyDeg, float ezDeg) noexcept {
  // The Euler turn is multiplied on the left and so acts after the existing rotation, the opposite
  // side from Rotate.
  const Quatf e = FromEuler(exDeg * math::kDegToRad, eyDeg * math::kDegToRad, ezDeg * math::kDegToRad);
  *this = e * *this;
}

std::string ToString(const Quatf& q) {
  // The text holds derived angles rather than components, so the length of q cannot be read from
  // it.
  return fmt::format("Quat({},{},{})", q.Pitch() * math::kRadToDegLua, q.Yaw() * math::kRadToDegLua,
                     q.Roll() * math::kRadToDegLua);
}

}  // namespace yq
