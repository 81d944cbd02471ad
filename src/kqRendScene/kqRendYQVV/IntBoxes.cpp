/*
 * Does the integer and float box arithmetic, plane and rotation transforms and 64-bit mask scans
 * declared in the header. The functions keep no state and work on their arguments alone. Boxes
 * pass through float when they are scaled, extended or transformed, so coordinates beyond 2^24 may
 * be rounded on the way. The matrix helpers treat points as row vectors, which is why row k of a
 * matrix is the image of axis k.
 */
#include "kqRendScene/kqRendYQVV/IntBoxes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include <fmt/format.h>

namespace {

constexpr std::array<std::uint8_t, 256> MakeLowest() {
    std::array<std::uint8_t, 256> t{};
    t[0] = 32;
    for (int i = 1; i < 256; ++i) t[i] = static_cast<std::uint8_t>(std::countr_zero(static_cast<unsigned>(i)));
    return t;
}
constexpr std::array<std::uint8_t, 256> MakeHighest() {
    std::array<std::uint8_t, 256> t{};
    // Starts at 1 because bit_width(0) - 1 is -1, which would be stored as 255. Byte 40 (0b101000)
    // gets 5 here and 3 in the lowest-bit table.
    t[0] = 32;
    for (int i = 1; i < 256; ++i) t[i] = static_cast<std::uint8_t>(std::bit_width(static_cast<unsigned>(i)) - 1);
    return t;
}

yq::Vec3f Xyz(const yq::Vec4f& v) noexcept { return {v.x, v.y, v.z}; }
float Dot3(const yq::Vec4f& a, const yq::Vec4f& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }

// r - (r.a) a - (r.b) b with both dot products taken on r as it stands, then unit length.
void RemoveTwoAndNormalise(yq::Vec4f& r, const yq::Vec4f& a, const yq::Vec4f& b) noexcept {
    const float da = Dot3(r, a), db = Dot3(r, b);
    float x = r.x - da * a.x - db * b.x, y = r.y - da * a.y - db * b.y, z = r.z - da * a.z - db * b.z;
    const float len = std::sqrt(x * x + y * y + z * z);
    // A row that cancels out entirely stays zero instead of being divided by zero.
    if (len > 0.0f) {
        x /= len;
        y /= len;
        z /= len;
    }
    r.x = x;
    r.y = y;
    r.z = z;
}

// Goes through locals, so out may be one of the inputs; its w is left alone.
void CrossInto(yq::Vec4f& out, const yq::Vec4f& a, const yq::Vec4f& b) noexcept {
    const float x = a.y * b.z - a.z * b.y, y = a.z * b.x - a.x * b.z, z = a.x * b.y - a.y * b.x;
    out.x = x;
    out.y = y;
    out.z = z;
}

// The minimum corner goes through the full transform, while the edges use only the axis rows and
// so take no translation. Extents are subtracted as floats because the integer difference of a
// very wide box could overflow.
template <class Box>
EdgeBox ToObb(const Box& box, const yq::Mat4f& m) noexcept {
    EdgeBox out;
    const yq::Vec3f lo(static_cast<float>(box.min[0]), static_cast<float>(box.min[1]), static_cast<float>(box.min[2]));
    out.origin = m.TransformPoint(lo);
    for (int k = 0; k < 3; ++k) {
        const float extent = static_cast<float>(box.max[k]) - static_cast<float>(box.min[k]);
        out.edge[k] = Xyz(m[k]) * extent;
    }
    return out;
}

}  // namespace

// A constexpr variable has internal linkage by default; the extern declarations in the header make
// these two tables visible to other modules.
constexpr std::array<std::uint8_t, 256> kLowestBitOfByte = MakeLowest();
constexpr std::array<std::uint8_t, 256> kHighestBitOfByte = MakeHighest();

// Boxes that only touch give a box of zero thickness, not the empty one. The early return matters
// because IsEmpty tests x alone: an overlap missing only in y or z would otherwise pass as a real
// box.
AABBi IntersectAabbi(const AABBi& a, const AABBi& b) noexcept {
    AABBi r;
    for (int k = 0; k < 3; ++k) {
        r.min[k] = std::max(a.min[k], b.min[k]);
        r.max[k] = std::min(a.max[k], b.max[k]);
        if (r.max[k] < r.min[k]) return AABBi::Empty();
    }
    return r;
}

// Each side moves by half of the added extent: 0 to 100 with factor 1.5 moves by 25 and gives -25
// to 125, while 0 to 5 moves by 1.25, cut to 1, and gives -1 to 6.
AABBi ScaleAabbi(const AABBi& box, float factor) noexcept {
    AABBi r;
    for (int k = 0; k < 3; ++k) {
        const float extent = static_cast<float>(box.max[k]) - static_cast<float>(box.min[k]);
        const auto g = static_cast<std::int32_t>(extent * (factor - 1.0f) * 0.5f);
        r.min[k] = box.min[k] - g;
        r.max[k] = box.max[k] + g;
    }
    return r;
}

// Can start from the empty box, whose inverted limits lose to the first sphere: centre 10 and
// radius 2.5 give 7 to 12.
void ExtendAabbiBySphere(AABBi& box, const yq::Vec3f& centre, float radius) noexcept {
    const float c[3] = {centre.x, centre.y, centre.z};
    for (int k = 0; k < 3; ++k) {
        const auto lo = static_cast<std::int32_t>(c[k] - radius);
        const auto hi = static_cast<std::int32_t>(c[k] + radius);
        box.min[k] = std::min(box.min[k], lo);
        box.max[k] = std::max(box.max[k], hi);
    }
}

AABBf AabbiToAabbf(const AABBi& box) noexcept {
    AABBf r;
    for (int k = 0; k < 3; ++k) {
        r.min[k] = static_cast<float>(box.min[k]);
        r.max[k] = static_cast<float>(box.max[k]);
    }
    return r;
}

EdgeBox AabbiToObb(const AABBi& box, const yq::Mat4f& m) noexcept { return ToObb(box, m); }
EdgeBox AabbiToObb(const AABBf& box, const yq::Mat4f& m) noexcept { return ToObb(box, m); }

// Takes the point -d * n on each plane, moves it and the normal, then derives the new d from both.
// This needs unit normals and a rigid m. Plane (1,0,0) with d = -5 holds (5,0,0); shifted by 3
// along x the point is (8,0,0), so d becomes -8.
yq::Vec4f* TransformBoxPlanes(const yq::Vec4f in[6], yq::Vec4f out[6], const yq::Mat4f& m) noexcept {
    for (int i = 0; i < 6; ++i) {
        const yq::Vec3f n = Xyz(in[i]);
        const float d = in[i].w;
        const yq::Vec3f n2 = m.TransformDirection(n);
        const yq::Vec3f p2 = m.TransformPoint(n * -d);
        out[i] = yq::Vec4f(n2.x, n2.y, n2.z, -(p2.x * n2.x + p2.y * n2.y + p2.z * n2.z));
    }
    return out;
}

// Two rows are corrected in turn, the second against the already corrected first, and the third is
// replaced by their cross product. The cross products are cyclic, so the result is right-handed
// even for mirrored input. Meant for rows near a rotation, as the projections assume nearly unit,
// perpendicular rows.
void Orthonormalize3(yq::Vec4f rows[3], int mode) noexcept {
    yq::Vec4f& r0 = rows[0];
    yq::Vec4f& r1 = rows[1];
    yq::Vec4f& r2 = rows[2];
    switch (mode) {
        case 1:
            RemoveTwoAndNormalise(r1, r0, r2);
            RemoveTwoAndNormalise(r2, r0, r1);
            CrossInto(r0, r1, r2);
            break;
        case 2:
            RemoveTwoAndNormalise(r2, r1, r0);
            RemoveTwoAndNormalise(r0, r1, r2);
            CrossInto(r1, r2, r0);
            break;
        default:
            RemoveTwoAndNormalise(r0, r1, r2);
            RemoveTwoAndNormalise(r1, r0, r2);
            CrossInto(r2, r0, r1);
            break;
    }
}

// Builds t = Rx * Ry first, then Rz * t. With az at 90 degrees and the others 0, the rows are
// (0,-1,0), (1,0,0) and (0,0,1).
void RotationFromEuler(float ax, float ay, float az, float out[9]) noexcept {
    const float cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
    const float cz = std::cos(az), sz = std::sin(az);
    const float rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
    const float ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    const float rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
    float t[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i * 3 + j] = rx[i * 3] * ry[j] + rx[i * 3 + 1] * ry[3 + j] + rx[i * 3 + 2] * ry[6 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i * 3 + j] = rz[i * 3] * t[j] + rz[i * 3 + 1] * t[3 + j] + rz[i * 3 + 2] * t[6 + j];
}

int FirstSetBit(std::uint64_t mask) noexcept { return mask == 0 ? -1 : std::countr_zero(mask); }

int FirstSetBitFrom(std::uint64_t mask, int from) noexcept {
    if (from < 0) from = 0;
    // Shifting a 64-bit value by 64 is undefined, so this returns first. For mask 0b10010 and from
    // 2, bit 1 is masked off and the result is 4.
    if (from >= 64) return -1;
    return FirstSetBit(mask & (~std::uint64_t{0} << from));
}

int HighestBitIndex(std::uint64_t v) noexcept { return v == 0 ? 64 : 63 - std::countl_zero(v); }

std::string AabbToText(const AABBi& box, bool metres, const char* separator) {
    if (box.IsEmpty()) return "invalid";
    const char* between = separator ? separator : "";
    if (!metres)
        return fmt::format("({},{},{}){}({},{},{})", box.min[0], box.min[1], box.min[2], between, box.max[0],
                           box.max[1], box.max[2]);
    // One unit is about 0.00012 m, so boxes a few units apart can print the same in metres; 12288
    // prints as 1.500.
    constexpr double kMetre = 1.0 / 8192.0;
    return fmt::format("({:.3f},{:.3f},{:.3f}){}({:.3f},{:.3f},{:.3f})", box.min[0] * kMetre, box.min[1] * kMetre,
                       box.min[2] * kMetre, between, box.max[0] * kMetre, box.max[1] * kMetre, box.max[2] * kMetre);
}
