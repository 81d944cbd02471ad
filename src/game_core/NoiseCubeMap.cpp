/*
 * Precomputes noise on the six faces of a cube as bytes, then answers lookups by direction. Build
 * samples the noise on a sphere twice, first to find the peak and then to store each texel
 * relative to it. Sample can turn the direction by one of 64 shared rotations before it picks a
 * face and texel, which gives varied results from one map. A map that was never built has size 0
 * and yields 0.
 */
#include "game_core/NoiseCubeMap.h"

#include "Core/Script/Math/TMatrix3.h"
#include "kq_t/TableRandom.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

using Vec3f = yq::TVector3<float>;
using Mat3f = yq::TMatrix3<float>;

std::array<yq::TMatrix4<float>, 64> gRandomRotations;
std::once_flag gRandomRotationsOnce;

Mat3f Rz(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Mat3f(c, -s, 0, s, c, 0, 0, 0, 1);
}
Mat3f Rx(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Mat3f(1, 0, 0, 0, c, -s, 0, s, c);
}
Mat3f Ry(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Mat3f(c, 0, s, 0, 1, 0, -s, 0, c);
}

// Each rotation takes three table values in a row, so k = 1 reads entries 3 to 5 and the table
// must hold at least 192. Run through call_once, as all maps share the array.
void BuildRandomRotations() {
    const float pi = 3.14159265358979f;
    for (int k = 0; k < 64; ++k) {
        const float* t = &TableRandomValues[std::size_t(3 * k)];
        const Mat3f m = Rz(pi * t[0]) * Rx(pi * t[2]) * Ry(pi * t[1]);
        gRandomRotations[std::size_t(k)] =
            yq::TMatrix4<float>(yq::TVector4<float>(m.x.x, m.x.y, m.x.z, 0), yq::TVector4<float>(m.y.x, m.y.y, m.y.z, 0),
                                yq::TVector4<float>(m.z.x, m.z.y, m.z.z, 0), yq::TVector4<float>(0, 0, 0, 1));
    }
}

float Component(const Vec3f& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

} // namespace

const std::array<yq::TMatrix4<float>, 64>& GetRandomRotations() {
    std::call_once(gRandomRotationsOnce, BuildRandomRotations);
    return gRandomRotations;
}

NoiseCubeMap::NoiseCubeMap(std::int32_t n, float r, std::int32_t octaveOffset) { Build(n, r, octaveOffset); }

std::int32_t NoiseCubeMap::OctaveCount(std::int32_t n, float r, std::int32_t octaveOffset) {
    const float v = std::log((float(n) / r) / std::log(2.0f));
    std::int64_t count = std::int64_t(octaveOffset);
    // The clamp comes before the cast because converting a float too large for the integer type is
    // undefined. A non-finite logarithm leaves just the offset.
    if (std::isfinite(v)) count += std::int64_t(std::clamp(v, -1.0e6f, 1.0e6f));
    return std::int32_t(std::clamp<std::int64_t>(count, 1, FractalNoise::kMaxOctaves));
}

bool NoiseCubeMap::Build(std::int32_t n, float r, std::int32_t octaveOffset) {
    GetRandomRotations();
    // Written as !(r > 0) so that NaN is refused too; a refusal leaves the current map untouched.
    if (n < 1 || n > kMaxSize || !std::isfinite(r) || !(r > 0.0f)) return false;
    if (size == n && radius == r) return true;
    size = n;
    radius = r;
    FractalNoise::Setup(noise, OctaveCount(n, r, octaveOffset), 0.3f, 2.3f, 1.93f, 1.97f, 2.05f);
    // Centres the texel grid on the face: n = 5 gives h = 2 and coordinates from -2 to 2.
    const float h = float(n - 1) / 2.0f;
    float c = 0.0f;
    // The peak must be known over all six faces before a texel is written, or the faces would
    // differ in brightness at their shared edges.
    for (int pass = 0; pass < 2; ++pass) {
        for (int f = 0; f < 6; ++f) {
            NoiseCubeFace& face = faces[std::size_t(f)];
            face.texels.resize(std::size_t(n) * std::size_t(n), 0);
            face.stride = n;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    float v[3];
                    v[kColumnAxis[f]] = float(j) - h;
                    v[kRowAxis[f]] = float(i) - h;
                    v[kNormalAxis[f]] = kSign[f] * h;
                    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    if (!(len > 0.0f)) len = 1.0f; // n = 1: the centre texel lies at the origin
                    const Vec3f p(v[0] / len * r, v[1] / len * r, v[2] / len * r);
                    const float t = FractalNoise::Sample(p, noise);
                    if (pass == 0) {
                        c = std::max(c, t);
                    } else {
                        // Inverts the noise: the peak gives 0, half the peak 127 after truncation,
                        // and zero 255. Negative noise would exceed 255 and is clamped.
                        const float scaled = c > 0.0f ? (1.0f - t / c) * 255.0f : 255.0f;
                        face.texels[std::size_t(j) + std::size_t(i) * std::size_t(n)] =
                            std::uint8_t(std::clamp(scaled, 0.0f, 255.0f));
                    }
                }
            }
        }
    }
    return true;
}

std::uint8_t NoiseCubeMap::Sample(const NoiseCubeMap& map, yq::TVector3<float>& d, std::uint32_t rotationIndex) {
    // Index 0 means no rotation, while 64 selects matrix 0. The direction is changed in place, so
    // the caller sees the turned vector.
    if (rotationIndex != 0) {
        const yq::TMatrix4<float>& m = GetRandomRotations()[rotationIndex % 64];
        const Vec3f in = d;
        d = Vec3f(in.x * m.x.x + in.y * m.y.x + in.z * m.z.x, in.x * m.x.y + in.y * m.y.y + in.z * m.z.y,
                  in.x * m.x.z + in.y * m.y.z + in.z * m.z.z);
    }
    const std::int32_t n = map.size;
    if (n < 1) return 0;
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    int a;
    // On a tie the later axis wins, so equal x and y above z choose y.
    if (ax > ay)
        a = ax > az ? 0 : 2;
    else
        a = ay > az ? 1 : 2;
    const float da = Component(d, a);
    const int f = kFaceLookup[2 * a + (da < 0.0f ? 1 : 0)];
    // The floor avoids dividing by zero: a zero direction lands on the middle texel.
    const float q = std::max(0.001f, std::fabs(da));
    const float half = float(n / 2);
    // NaN and out-of-range directions clamp to the face's edge instead of reaching an
    // integer conversion that cannot hold them.
    const auto texel = [&](float v) {
        const float x = v / q * half + half;
        if (!(x >= 0.0f)) return 0;
        if (x >= float(n - 1)) return n - 1;
        return int(x);
    };
    const int u = texel(Component(d, kColumnAxis[f]));
    const int w = texel(Component(d, kRowAxis[f]));
    // Column plus row times n, the same layout Build writes.
    return map.faces[std::size_t(f)].texels[std::size_t(u) + std::size_t(w) * std::size_t(n)];
}
