#pragma once
// Integer boxes in DC units, camera/client mask scans, growth steps of the renderer's
// arrays and the small rotation helpers the voxel modules share.

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "kq_t/Capacity.h"

#include <array>
#include <climits>
#include <algorithm>
#include <cstdint>
#include <string>

// Minimum x, y, z then maximum x, y, z. Empty: min INT_MAX, max INT_MIN on every axis;
// a box counts as empty when max x < min x.
struct AABBi {
    std::int32_t min[3] = {INT_MAX, INT_MAX, INT_MAX};
    std::int32_t max[3] = {INT_MIN, INT_MIN, INT_MIN};

    static constexpr AABBi Empty() noexcept { return AABBi{}; }
    static constexpr AABBi Make(std::int32_t x0, std::int32_t y0, std::int32_t z0, std::int32_t x1, std::int32_t y1,
                                std::int32_t z1) noexcept {
        return AABBi{{x0, y0, z0}, {x1, y1, z1}};
    }
    constexpr bool IsEmpty() const noexcept { return max[0] < min[0]; }
    friend constexpr bool operator==(const AABBi&, const AABBi&) noexcept = default;
};

struct AABBf {
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};

    // Grows the box to hold the sphere: both extreme points go into min and max, so a
    // negative radius works too.
    void AddSphere(const float centre[3], float radius) noexcept {
        for (int k = 0; k < 3; ++k) {
            const float lo = centre[k] - radius, hi = centre[k] + radius;
            min[k] = std::min(std::min(min[k], lo), hi);
            max[k] = std::max(std::max(max[k], lo), hi);
        }
    }
};

// An origin and three edge vectors.
struct EdgeBox {
    yq::Vec3f origin;
    yq::Vec3f edge[3];
};

// Per-axis overlap; the empty box when any axis has none.
AABBi IntersectAabbi(const AABBi& a, const AABBi& b) noexcept;
// Grows (factor > 1) or shrinks (factor < 1) the box about its centre; per-axis steps are
// truncated toward zero.
AABBi ScaleAabbi(const AABBi& box, float factor) noexcept;
// Includes the sphere's extreme points (truncated toward zero) on every axis.
void ExtendAabbiBySphere(AABBi& box, const yq::Vec3f& centre, float radius) noexcept;
AABBf AabbiToAabbf(const AABBi& box) noexcept;
// "(x,y,z)<separator>(x,y,z)", the minimum then the maximum corner: in metres (8192
// units each) with three decimals, or else in whole units; "invalid" for an empty box.
std::string AabbToText(const AABBi& box, bool metres, const char* separator);
// m: rows 0..2 are the axis images, row 3 the translation (points are row vectors).
EdgeBox AabbiToObb(const AABBi& box, const yq::Mat4f& m) noexcept;
EdgeBox AabbiToObb(const AABBf& box, const yq::Mat4f& m) noexcept;
// Six planes (n, d with n.p + d = 0) moved rigidly with m; `out` may alias `in`.
yq::Vec4f* TransformBoxPlanes(const yq::Vec4f in[6], yq::Vec4f out[6], const yq::Mat4f& m) noexcept;
// Three rotation rows (xyz used, w kept) made orthonormal; mode 0, 1 or 2 names the row
// kept closest to its input (others clamp to 0).
void Orthonormalize3(yq::Vec4f rows[3], int mode) noexcept;
// Rows of Rz(az) * Rx(ax) * Ry(ay), as out[row * 3 + column].
void RotationFromEuler(float ax, float ay, float az, float out[9]) noexcept;

// Lowest set bit, -1 for 0.
int FirstSetBit(std::uint64_t mask) noexcept;
// Lowest set bit at or above `from` (0..64), -1 when none.
int FirstSetBitFrom(std::uint64_t mask, int from) noexcept;
// Sets bit (i mod 64).
inline void SetMaskBit(std::uint64_t& mask, int i) noexcept { mask |= std::uint64_t{1} << (static_cast<unsigned>(i) & 63u); }
// Index of the highest set bit, 64 for zero.
int HighestBitIndex(std::uint64_t v) noexcept;
// RoundUpCapacity: kq_t/Capacity.h.

template <class T>
constexpr bool InRange(const T& v, const T& lo, const T& hi) noexcept {
    return lo <= v && v <= hi;
}
template <class T>
constexpr bool EqualsAny2(const T& v, const T& a, const T& b) noexcept {
    return v == a || v == b;
}

// Byte tables for bit scans: lowest and highest set bit of a byte; entry 0 holds 32.
extern const std::array<std::uint8_t, 256> kLowestBitOfByte;
extern const std::array<std::uint8_t, 256> kHighestBitOfByte;
