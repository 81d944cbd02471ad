// DXT1 partition-search block compressor: the block's distinct colours ordered
// along their principal axis, every split into three or four runs solved by least
// squares under a perceptual channel weighting.

#include "Core/Image/DXT1Codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace yq {

namespace {

constexpr uint32_t kMethodDXT1 = 0x01, kFitPartition = 0x08, kFitAxisRange = 0x10, kMetricPerceptual = 0x20,
                   kMetricUniform = 0x40, kWeightByAlpha = 0x80, kFitIterate = 0x100;

// Reduces the flags to one fit and one metric. Axis range survives only as the sole fit bit and
// uniform only as the sole metric bit; other combinations, including none, give partition and
// perceptual. Flags of 1 thus become 0x01 | 0x08 | 0x20 = 0x29. Alpha weighting passes through,
// and unknown bits are dropped.
uint32_t NormalizeDXT1Flags(uint32_t flags) {
    const uint32_t fit = (flags & (kFitPartition | kFitAxisRange | kFitIterate)) == kFitAxisRange ? kFitAxisRange
                                                                                                     : kFitPartition;
    const uint32_t metric =
        (flags & (kMetricPerceptual | kMetricUniform)) == kMetricUniform ? kMetricUniform : kMetricPerceptual;
    return kMethodDXT1 | fit | metric | (flags & kWeightByAlpha);
}

// --- one-colour tables -------------------------------------------------------

struct OneColourTables {
    // Named by endpoint bits and palette size. The initialiser fills these by position, so the
    // member order must match its order.
    std::array<dxt1detail::OneColourEntry, 256> t5x3{}, t6x3{}, t5x4{}, t6x4{};
};

// For each byte value, finds the endpoint pair that best reproduces it, once through the start
// colour itself (source 0) and once through the interpolated entry with index 2 (source 1). Exact
// hits are entered first, then the gaps are filled from their neighbours.
constexpr std::array<dxt1detail::OneColourEntry, 256> BuildOneColour(int bits, bool fourColour) {
    const int size = 1 << bits;
    struct Cell {
        int start = 0, end = 0, error = 255;
    };
    Cell cells[2][256] = {};
    for (int s = 0; s < size; ++s)
        for (int e = 0; e < size; ++e) {
            // Widens a field to a byte by repeating its top bits in the low ones, so the ends map
            // to 0 and 255. The 5-bit value 16 becomes 128 | 4 = 132.
            const int a = bits == 5 ? (s << 3) | (s >> 2) : (s << 2) | (s >> 4);
            const int b = bits == 5 ? (e << 3) | (e >> 2) : (e << 2) | (e >> 4);
            const int codes[2] = {a, fourColour ? (2 * a + b) / 3 : (a + b) / 2};
            for (int k = 0; k < 2; ++k) {
                Cell& c = cells[k][codes[k]];
                // The first pair to hit a code exactly keeps it; later pairs with the same result
                // are ignored. The initial error of 255 marks a code not yet reached.
                if (c.error != 0)
                    c = {s, e, 0};
            }
        }
    for (int k = 0; k < 2; ++k)
        for (bool changed = true; changed;) {
            changed = false;
            for (int t = 0; t < 256; ++t) {
                if (t < 255 && cells[k][t].error > cells[k][t + 1].error + 1) {
                    cells[k][t] = {cells[k][t + 1].start, cells[k][t + 1].end, cells[k][t + 1].error + 1};
                    changed = true;
                }
                if (t > 0 && cells[k][t].error > cells[k][t - 1].error + 1) {
                    cells[k][t] = {cells[k][t - 1].start, cells[k][t - 1].end, cells[k][t - 1].error + 1};
                    changed = true;
                }
            }
        }
    std::array<dxt1detail::OneColourEntry, 256> out{};
    for (int t = 0; t < 256; ++t)
        for (int k = 0; k < 2; ++k)
            out[size_t(t)].source[k] = {uint8_t(cells[k][t].start), uint8_t(cells[k][t].end),
                                        uint8_t(cells[k][t].error)};
    return out;
}

// Static data, computed by the compiler.
constexpr OneColourTables kOneColour = {BuildOneColour(5, false), BuildOneColour(6, false), BuildOneColour(5, true),
                                        BuildOneColour(6, true)};

// --- point set ---------------------------------------------------------------

struct Vec3f {
    float x = 0, y = 0, z = 0;
};

// The block's distinct opaque colours with their weights, plus the way back from pixels to points.
// The fits work on points alone, so repeated colours cost nothing extra in their searches.
struct DXT1PointSet {
    int count = 0;
    bool transparent = false;
    Vec3f points[16];
    float weights[16] = {};
    // Pixel to point index, or -1 for a pixel that contributes no colour.
    int remap[16] = {};

    DXT1PointSet(const uint8_t* rgba, uint32_t mask, uint32_t flags) {
        const bool weightByAlpha = (flags & kWeightByAlpha) != 0;
        for (int i = 0; i < 16; ++i) {
            const uint8_t* p = rgba + 4 * i;
            // A masked-out pixel does not set transparent, so by itself it does not rule out the
            // four-colour mode; its index is simply of no interest to the fit.
            if (!(mask & (1u << i))) {
                remap[i] = -1;
                continue;
            }
            // The remaining pixels still form points, but the block must now use three-colour
            // mode, the one with a transparent entry.
            if (p[3] < 128) {
                remap[i] = -1;
                transparent = true;
                continue;
            }
            // The +1 makes full alpha weigh exactly 1; the lowest alpha that gets here, 128,
            // weighs 129 / 256.
            const float w = weightByAlpha ? float(p[3] + 1) / 256.0f : 1.0f;
            int found = -1;
            for (int j = 0; j < i && found < 0; ++j) {
                const uint8_t* q = rgba + 4 * j;
                // The mask and alpha tests repeat the ones above so that a match is a pixel that
                // owns a point. Without them a skipped pixel of the same colour would return remap
                // -1.
                if ((mask & (1u << j)) && q[0] == p[0] && q[1] == p[1] && q[2] == p[2] && q[3] >= 128)
                    found = remap[j];
            }
            if (found >= 0) {
                remap[i] = found;
                weights[found] += w;
            } else {
                points[count] = {float(p[0]) / 255.0f, float(p[1]) / 255.0f, float(p[2]) / 255.0f};
                weights[count] = w;
                remap[i] = count++;
            }
        }
        // Taken after the sums are complete, so repetition counts by its root: four equal pixels
        // of weight 1 give 2, not 4. Both the covariance and the partition sums use these damped
        // weights.
        for (int i = 0; i < count; ++i)
            weights[i] = std::sqrt(weights[i]);
    }
};

// Turns one index per point into one per pixel. Pixels without a point get 3, which is transparent
// in three-colour mode; Run keeps blocks with transparent pixels out of the other mode.
void ExpandPointIndices(const DXT1PointSet& set, const uint8_t* pointIndices, uint8_t out[16]) {
    for (int i = 0; i < 16; ++i)
        out[i] = set.remap[i] < 0 ? 3 : pointIndices[set.remap[i]];
}

// Stores both colours low byte first, then one byte per row with the leftmost pixel in the lowest
// bits. Indices 0, 1, 2, 3 give 0 + 4 + 32 + 192 = 0xE4. The indices are not masked, so they must
// already lie in 0..3.
void WriteBlock(uint16_t c0, uint16_t c1, const uint8_t indices[16], uint8_t block[8]) {
    block[0] = uint8_t(c0);
    block[1] = uint8_t(c0 >> 8);
    block[2] = uint8_t(c1);
    block[3] = uint8_t(c1 >> 8);
    for (int r = 0; r < 4; ++r)
        block[4 + r] = uint8_t(indices[4 * r] | indices[4 * r + 1] << 2 | indices[4 * r + 2] << 4 |
                               indices[4 * r + 3] << 6);
}

uint16_t Pack(const Vec3f& v) {
    const float c[3] = {v.x, v.y, v.z};
    return dxt1detail::PackFloat565(c);
}

// Three-colour mode requires the first stored word to be no larger than the second. When the
// packed endpoints come out the other way they are swapped and indices 0 and 1 trade places; the
// midpoint 2 and transparent 3 do not depend on the order.
void EmitDXT1Block3(const Vec3f& start, const Vec3f& end, const uint8_t in[16], uint8_t block[8]) {
    const uint16_t a = Pack(start), b = Pack(end);
    uint8_t idx[16];
    if (a <= b) {
        std::copy(in, in + 16, idx);
        WriteBlock(a, b, idx, block);
        return;
    }
    for (int i = 0; i < 16; ++i)
        idx[i] = in[i] == 0 ? 1 : in[i] == 1 ? 0 : in[i];
    WriteBlock(b, a, idx, block);
}

// Four-colour mode requires the first stored word to be strictly larger. Swapping the endpoints
// mirrors the whole palette, so 0 trades with 1 and 2 with 3, which is what flipping the lowest
// bit does.
void EmitDXT1Block4(const Vec3f& start, const Vec3f& end, const uint8_t in[16], uint8_t block[8]) {
    const uint16_t a = Pack(start), b = Pack(end);
    uint8_t idx[16];
    if (a < b) {
        for (int i = 0; i < 16; ++i)
            idx[i] = in[i] ^ 1;
        WriteBlock(b, a, idx, block);
    } else if (a == b) {
        // Equal words would be read as three-colour mode, where index 3 is transparent. Index 0
        // everywhere keeps the block opaque, and nothing is lost as both endpoints are the same
        // colour.
        std::fill(idx, idx + 16, 0);
        WriteBlock(a, b, idx, block);
    } else {
        WriteBlock(a, b, in, block);
    }
}

// --- fits --------------------------------------------------------------------

class DXT1FitBase {
public:
    // Keeps a reference to the set, which must outlive the fit; the entry creates both on its
    // stack in that order.
    DXT1FitBase(const DXT1PointSet& set, uint32_t flags) : set_(set), flags_(flags) {}
    virtual ~DXT1FitBase() = default;
    DXT1FitBase(const DXT1FitBase&) = delete;
    DXT1FitBase& operator=(const DXT1FitBase&) = delete;

    // Runs the three-colour attempt first, then lets the four-colour one overwrite the block. The
    // one-colour and partition fits carry their best error from the first call to the second, so
    // the second writes only if it is strictly better.
    void Run(uint8_t block[8]) {
        Encode3(block);
        if (!set_.transparent)
            Encode4(block);
    }

protected:
    virtual void Encode3(uint8_t block[8]) = 0;
    virtual void Encode4(uint8_t block[8]) = 0;

    const DXT1PointSet& set_;
    uint32_t flags_;
};

// Solves a block of one colour by table lookup, channel by channel, with no search over endpoints.
class DXT1OneColourFit final : public DXT1FitBase {
public:
    using DXT1FitBase::DXT1FitBase;

protected:
    void Encode3(uint8_t block[8]) override {
        Encode(kOneColour.t5x3.data(), kOneColour.t6x3.data(), false, block);
    }
    void Encode4(uint8_t block[8]) override {
        Encode(kOneColour.t5x4.data(), kOneColour.t6x4.data(), true, block);
    }

private:
    void Encode(const dxt1detail::OneColourEntry* t5, const dxt1detail::OneColourEntry* t6, bool four,
                uint8_t block[8]) {
        // Recovers the original byte from the point's value / 255; the added half absorbs
        // floating-point error before truncation.
        auto toByte = [](float v) { return std::clamp(int(std::trunc(v * 255.0f + 0.5f)), 0, 255); };
        const int r = toByte(set_.points[0].x), g = toByte(set_.points[0].y), b = toByte(set_.points[0].z);
        int best = std::numeric_limits<int>::max(), bestSource = 0;
        // All three channels must use the same source, because a pixel has a single index for its
        // whole colour. The source with the smaller sum of squared errors wins, and a tie keeps
        // the start colour.
        for (int s = 0; s < 2; ++s) {
            const int er = t5[r].source[s].error, eg = t6[g].source[s].error, eb = t5[b].source[s].error;
            const int error = er * er + eg * eg + eb * eb;
            if (error < best) {
                best = error;
                bestSource = s;
            }
        }
        const auto& sr = t5[r].source[bestSource];
        const auto& sg = t6[g].source[bestSource];
        const auto& sb = t5[b].source[bestSource];
        // Divided by the field maximum so that packing, which multiplies by it and rounds, returns
        // the table's integers unchanged.
        const Vec3f start{float(sr.start) / 31.0f, float(sg.start) / 63.0f, float(sb.start) / 31.0f};
        const Vec3f end{float(sr.end) / 31.0f, float(sg.end) / 63.0f, float(sb.end) / 31.0f};
        // Source 0 is palette index 0 and source 1 is index 2. The emit step may still renumber
        // them when it swaps the endpoints.
        const uint8_t pointIndex[1] = {uint8_t(2 * bestSource)};
        uint8_t indices[16];
        ExpandPointIndices(set_, pointIndex, indices);
        if (best < bestError_) {
            if (four)
                EmitDXT1Block4(start, end, indices, block);
            else
                EmitDXT1Block3(start, end, indices, block);
            bestError_ = best;
        }
    }

    int bestError_ = std::numeric_limits<int>::max();
};

// Reached with an empty point set only (the entry's flags never select it
// otherwise): the block is transparent.
class DXT1AxisRangeFit final : public DXT1FitBase {
public:
    using DXT1FitBase::DXT1FitBase;

protected:
    void Encode3(uint8_t block[8]) override {
        // Equal end colours select three-colour mode, in which index 3 is transparent. An empty
        // set can also come from a zero mask with no transparent pixel; Run then calls Encode4
        // too, which writes the same block again.
        const uint8_t indices[16] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
        WriteBlock(0, 0, indices, block);
    }
    void Encode4(uint8_t block[8]) override { Encode3(block); }
};

struct Sym3 {
    // Upper triangle of a symmetric matrix, row by row: xx, xy, xz, yy, yz, zz.
    float m[6];
};

// Sums weighted products of offsets from the weighted mean. The result is not divided by the total
// weight; that would scale the eigenvalues but leave the directions, which are what the caller
// wants, unchanged.
Sym3 WeightedCovariance(const DXT1PointSet& set) {
    float total = 0;
    Vec3f c;
    for (int i = 0; i < set.count; ++i) {
        total += set.weights[i];
        c.x += set.weights[i] * set.points[i].x;
        c.y += set.weights[i] * set.points[i].y;
        c.z += set.weights[i] * set.points[i].z;
    }
    if (total > std::numeric_limits<float>::epsilon()) {
        c.x /= total;
        c.y /= total;
        c.z /= total;
    }
    Sym3 s{};
    for (int i = 0; i < set.count; ++i) {
        const float a = set.points[i].x - c.x, b = set.points[i].y - c.y, d = set.points[i].z - c.z;
        const float w = set.weights[i];
        s.m[0] += w * a * a;
        s.m[1] += w * a * b;
        s.m[2] += w * a * d;
        s.m[3] += w * b * b;
        s.m[4] += w * b * d;
        s.m[5] += w * d * d;
    }
    return s;
}

Vec3f SingleRootVector(const Sym3& s, float l) {
    const float q0 = s.m[0] - l, q1 = s.m[1], q2 = s.m[2], q3 = s.m[3] - l, q4 = s.m[4], q5 = s.m[5] - l;
    const float u[6] = {q3 * q5 - q4 * q4, q2 * q4 - q1 * q5, q1 * q4 - q2 * q3,
                        q0 * q5 - q2 * q2, q1 * q2 - q4 * q0, q0 * q3 - q1 * q1};
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::fabs(u[i]) > std::fabs(u[best]))
            best = i;
    if (best == 0)
        return {u[0], u[1], u[2]};
    if (best == 1 || best == 3)
        return {u[1], u[3], u[4]};
    return {u[2], u[4], u[5]};
}

Vec3f DoubleRootVector(const Sym3& s, float l) {
    const float q[6] = {s.m[0] - l, s.m[1], s.m[2], s.m[3] - l, s.m[4], s.m[5] - l};
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::fabs(q[i]) > std::fabs(q[best]))
            best = i;
    if (best <= 1)
        return {-q[1], q[0], 0.0f};
    if (best == 2)
        return {q[2], 0.0f, -q[0]};
    if (best <= 4)
        return {0.0f, -q[4], q[3]};
    return {0.0f, -q[5], q[4]};
}

// Finds the eigenvalue of largest magnitude in closed form and returns its eigenvector. c0, c1 and
// c2 are the coefficients of the characteristic cubic l^3 - c2 l^2 + c1 l - c0; shifting l by c2 /
// 3 removes the square term and leaves t^3 + a t + b, whose sign of Q tells how many distinct real
// roots there are.
Vec3f PrincipalAxisAnalytic(const Sym3& s) {
    const float* m = s.m;
    const float c0 = m[0] * m[3] * m[5] + 2.0f * m[1] * m[2] * m[4] - m[0] * m[4] * m[4] - m[3] * m[2] * m[2] -
                     m[5] * m[1] * m[1];
    const float c1 = m[0] * m[3] + m[0] * m[5] + m[3] * m[5] - m[1] * m[1] - m[2] * m[2] - m[4] * m[4];
    const float c2 = m[0] + m[3] + m[5];
    const float a = c1 - c2 * c2 / 3.0f;
    const float b = -2.0f / 27.0f * c2 * c2 * c2 + 1.0f / 3.0f * c1 * c2 - c0;
    const float Q = b * b / 4.0f + a * a * a / 27.0f;
    constexpr float kEps = 1.0f / 8388608.0f; // 2^-23
    // A real symmetric matrix has three real eigenvalues, so a clearly positive Q can come only
    // from rounding. The grey diagonal then serves as the axis.
    if (Q > kEps)
        return {1.0f, 1.0f, 1.0f};
    // Three distinct roots, computed with trigonometry from the polar form of a complex number;
    // the one of largest magnitude is kept.
    if (Q < -kEps) {
        const float theta = std::atan2(std::sqrt(-Q), -b / 2.0f);
        const float rho = std::sqrt(b * b / 4.0f - Q);
        const float rt = std::pow(rho, 1.0f / 3.0f);
        const float ct = std::cos(theta / 3.0f), st = std::sin(theta / 3.0f), r3 = std::sqrt(3.0f);
        float l = c2 / 3.0f + 2.0f * rt * ct;
        const float l2 = c2 / 3.0f - rt * (ct + r3 * st);
        const float l3 = c2 / 3.0f - rt * (ct - r3 * st);
        if (std::fabs(l2) > std::fabs(l))
            l = l2;
        if (std::fabs(l3) > std::fabs(l))
            l = l3;
        return SingleRootVector(s, l);
    }
    // Q near zero means a repeated root: l1 is the double one, l2 the single one. Eigenvalues 2,
    // 1, 1 give c2 = 4, a = -1/3 and b = -2/27, so rt = -1/3, l1 = 1 and l2 = 2, and the single
    // root is used. The sign is split off because pow cannot take a fractional power of a negative
    // base.
    const float rt = b < 0.0f ? -std::pow(-b / 2.0f, 1.0f / 3.0f) : std::pow(b / 2.0f, 1.0f / 3.0f);
    const float l1 = c2 / 3.0f + rt, l2 = c2 / 3.0f - 2.0f * rt;
    if (std::fabs(l1) > std::fabs(l2))
        return DoubleRootVector(s, l1);
    return SingleRootVector(s, l2);
}

// Weighted x, y and z sums with the weight itself in the fourth lane, so a run's colour sum and
// weight are added and subtracted together.
struct Lane4 {
    float v[4] = {0, 0, 0, 0};
    Lane4& operator+=(const Lane4& o) {
        for (int i = 0; i < 4; ++i)
            v[i] += o.v[i];
        return *this;
    }
    friend Lane4 operator-(Lane4 a, const Lane4& b) {
        for (int i = 0; i < 4; ++i)
            a.v[i] -= b.v[i];
        return a;
    }
};

float SnapChannel(float v, float levels) {
    // Solve divides by a determinant that can be zero, giving NaN for 0 / 0. Clamping would let
    // NaN through, so it is replaced first; infinities are handled by the clamp.
    if (std::isnan(v))
        v = 0;
    v = std::clamp(v, 0.0f, 1.0f);
    // Rounds to a value the packed field can represent, so that the error is measured for the
    // colour that will be stored, not for the ideal one.
    return std::trunc(levels * v + 0.5f) / levels;
}

// Sorts the points along the principal axis and tries every cut of that order into consecutive
// runs, one per palette entry. For each cut the best endpoints follow from least squares, using
// prefix sums instead of revisiting the points.
class DXT1PartitionFit final : public DXT1FitBase {
public:
    DXT1PartitionFit(const DXT1PointSet& set, uint32_t flags) : DXT1FitBase(set, flags) {
        if (flags & kMetricUniform)
            metric_ = {1.0f, 1.0f, 1.0f};
        const Vec3f axis = PrincipalAxisAnalytic(WeightedCovariance(set));
        float dots[16];
        for (int i = 0; i < set.count; ++i) {
            order_[i] = i;
            dots[i] = set.points[i].x * axis.x + set.points[i].y * axis.y + set.points[i].z * axis.z;
        }
        // Insertion sort of the indices; the points stay in place so that remap remains valid.
        // Equal projections keep their point order.
        for (int i = 1; i < set.count; ++i)
            for (int j = i; j > 0 && dots[order_[j]] < dots[order_[j - 1]]; --j)
                std::swap(order_[j], order_[j - 1]);
        // Entry i sums the first i points in sorted order, so the run from i up to but excluding j
        // is prefix_[j] - prefix_[i]. Entry 0 must be zero, and 16 points need 17 entries.
        prefix_[0] = {};
        for (int i = 0; i < set.count; ++i) {
            const int p = order_[i];
            const float w = set.weights[p];
            const Lane4 weighted{{w * set.points[p].x, w * set.points[p].y, w * set.points[p].z, w}};
            prefix_[i + 1] = prefix_[i];
            prefix_[i + 1] += weighted;
        }
    }

protected:
    // Points before i take the start colour, those from i to j the midpoint, and the rest the end
    // colour. The loop bounds leave out the two cuts that put every point on one endpoint, so 16
    // points give 151 cuts.
    void Encode3(uint8_t block[8]) override {
        const int n = set_.count;
        const Lane4& total = prefix_[n];
        float best = bestError_;
        Vec3f bestA, bestB;
        int bi = 0, bj = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i == 0 ? 1 : i; j <= n; ++j) {
                const Lane4 p0 = prefix_[i], p1 = prefix_[j] - prefix_[i], p2 = total - prefix_[j];
                // Each point is modelled as alpha * start + beta * end, and these are the weighted
                // sums of alpha squared, beta squared and alpha * beta. In the middle run both
                // factors are 0.5, so each product is 0.25; the outer runs add to one sum alone.
                const float alpha2 = p0.v[3] + p1.v[3] * 0.25f, beta2 = p2.v[3] + p1.v[3] * 0.25f;
                const float alphaBeta = p1.v[3] * 0.25f;
                float x[3], y[3];
                for (int c = 0; c < 3; ++c) {
                    x[c] = p0.v[c] + p1.v[c] * 0.5f;
                    y[c] = p2.v[c] + p1.v[c] * 0.5f;
                }
                Vec3f a, b;
                const float error = Solve(alpha2, beta2, alphaBeta, x, y, a, b);
                if (error < best) {
                    best = error;
                    bestA = a;
                    bestB = b;
                    bi = i;
                    bj = j;
                }
            }
        if (best < bestError_) {
            uint8_t pointIndices[16] = {};
            // Maps sorted positions back to point numbers. The end colour is palette index 1 and
            // the midpoint index 2, hence the order 0, 2, 1 along the axis.
            for (int k = 0; k < n; ++k)
                pointIndices[order_[k]] = uint8_t(k < bi ? 0 : k < bj ? 2 : 1);
            uint8_t indices[16];
            ExpandPointIndices(set_, pointIndices, indices);
            EmitDXT1Block3(bestA, bestB, indices, block);
            bestError_ = best;
        }
    }

    // Same search with two interpolated runs, making 967 cuts for 16 points. It starts from the
    // error Encode3 left, so an equally good four-colour result does not replace the block.
    void Encode4(uint8_t block[8]) override {
        const int n = set_.count;
        const Lane4& total = prefix_[n];
        float best = bestError_;
        Vec3f bestA, bestB;
        int bi = 0, bj = 0, bk = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i; j <= n; ++j)
                for (int k = j == 0 ? 1 : j; k <= n; ++k) {
                    const Lane4 p0 = prefix_[i], p1 = prefix_[j] - prefix_[i], p2 = prefix_[k] - prefix_[j],
                                p3 = total - prefix_[k];
                    // The interpolated runs use factors 2/3 and 1/3, whose squares are 4/9 and 1/9
                    // and whose product is 2/9.
                    const float alpha2 = p0.v[3] + 4.0f / 9.0f * p1.v[3] + 1.0f / 9.0f * p2.v[3];
                    const float beta2 = 1.0f / 9.0f * p1.v[3] + 4.0f / 9.0f * p2.v[3] + p3.v[3];
                    const float alphaBeta = 2.0f / 9.0f * (p1.v[3] + p2.v[3]);
                    float x[3], y[3];
                    for (int c = 0; c < 3; ++c) {
                        x[c] = p0.v[c] + 2.0f / 3.0f * p1.v[c] + 1.0f / 3.0f * p2.v[c];
                        y[c] = p3.v[c] + 2.0f / 3.0f * p2.v[c] + 1.0f / 3.0f * p1.v[c];
                    }
                    Vec3f a, b;
                    const float error = Solve(alpha2, beta2, alphaBeta, x, y, a, b);
                    if (error < best) {
                        best = error;
                        bestA = a;
                        bestB = b;
                        bi = i;
                        bj = j;
                        bk = k;
                    }
                }
        if (best < bestError_) {
            uint8_t pointIndices[16] = {};
            // Along the axis the palette order is 0, 2, 3, 1: index 2 lies nearer the start colour
            // and index 3 nearer the end.
            for (int m = 0; m < n; ++m)
                pointIndices[order_[m]] = uint8_t(m < bi ? 0 : m < bj ? 2 : m < bk ? 3 : 1);
            uint8_t indices[16];
            ExpandPointIndices(set_, pointIndices, indices);
            EmitDXT1Block4(bestA, bestB, indices, block);
            bestError_ = best;
        }
    }

private:
    // Solves the two-by-two normal equations for each channel, snaps the endpoints to the 565 grid
    // and returns the weighted squared error. The sum of the points' own squares is left out: it
    // is the same for every cut, so the ranking holds but errors are usually negative. Two points
    // of weight 1 with values 0 and 1, one at each end, give a = 0, b = 1 and an error of 1 - 2 =
    // -1 per unit of metric, the exact fit.
    float Solve(float alpha2, float beta2, float alphaBeta, const float* alphaX, const float* betaX, Vec3f& a,
                Vec3f& b) const {
        const float det = alpha2 * beta2 - alphaBeta * alphaBeta;
        float ac[3], bc[3], error = 0;
        for (int c = 0; c < 3; ++c) {
            const float levels = c == 1 ? 63.0f : 31.0f;
            ac[c] = SnapChannel((alphaX[c] * beta2 - betaX[c] * alphaBeta) / det, levels);
            bc[c] = SnapChannel((betaX[c] * alpha2 - alphaX[c] * alphaBeta) / det, levels);
            error += metric_[size_t(c)] * (ac[c] * ac[c] * alpha2 + bc[c] * bc[c] * beta2 +
                                           2.0f * (ac[c] * bc[c] * alphaBeta - ac[c] * alphaX[c] - bc[c] * betaX[c]));
        }
        a = {ac[0], ac[1], ac[2]};
        b = {bc[0], bc[1], bc[2]};
        return error;
    }

    // Channel weights for red, green and blue. They affect which cut wins, not the endpoints
    // computed for a given cut, since each channel is solved separately.
    std::array<float, 3> metric_{0.2126f, 0.7152f, 0.0722f};
    int order_[16] = {};
    Lane4 prefix_[17];
    float bestError_ = std::numeric_limits<float>::max();
};

} // namespace

const dxt1detail::OneColourEntry* dxt1detail::OneColourTable5x3() { return kOneColour.t5x3.data(); }
const dxt1detail::OneColourEntry* dxt1detail::OneColourTable6x3() { return kOneColour.t6x3.data(); }
const dxt1detail::OneColourEntry* dxt1detail::OneColourTable5x4() { return kOneColour.t5x4.data(); }
const dxt1detail::OneColourEntry* dxt1detail::OneColourTable6x4() { return kOneColour.t6x4.data(); }

// Rounds to the nearest field value and clamps, so inputs outside 0..1 cannot spill into a
// neighbouring field. 0.5 in red gives trunc(16.0) = 16.
uint16_t dxt1detail::PackFloat565(const float rgb[3]) {
    const int r = std::clamp(int(std::trunc(rgb[0] * 31.0f + 0.5f)), 0, 31);
    const int g = std::clamp(int(std::trunc(rgb[1] * 63.0f + 0.5f)), 0, 63);
    const int b = std::clamp(int(std::trunc(rgb[2] * 31.0f + 0.5f)), 0, 31);
    return uint16_t(r << 11 | g << 5 | b);
}

// The number of distinct opaque colours picks the fit. One colour goes to the tables, since its
// covariance is zero and has no axis; none goes to the fit that writes a transparent block; two or
// more go to the partition search.
void CompressDXT1BlockFlags(const uint8_t pixels[64], uint32_t mask, uint8_t block[8], uint32_t flags) {
    flags = NormalizeDXT1Flags(flags);
    const DXT1PointSet set(pixels, mask, flags);
    if (set.count == 1) {
        DXT1OneColourFit fit(set, flags);
        fit.Run(block);
    } else if (set.count == 0) {
        DXT1AxisRangeFit fit(set, flags);
        fit.Run(block);
    } else {
        // The axis-range fit proper is never selected by a caller; blocks with
        // colours always take the partition fit.
        DXT1PartitionFit fit(set, flags);
        fit.Run(block);
    }
}

} // namespace yq
