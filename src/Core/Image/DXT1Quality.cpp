// DXT1 quality block encoder: bounding-box fit, least-squares refit, and the
// search over orderings of the block's colours along their principal axis.

#include "Core/Image/DXT1Codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace yq {

namespace {

// Encodes one block of 16 RGBA float pixels into 8 bytes of DXT1. CompressDXT1BlockQuality gathers
// the opaque colours, settles blocks with none or one directly, and sends the rest to the cluster
// search or to the bounding-box fit with its optional refit. Both paths end in Emit, which rounds
// the two endpoints to 565, orders them to select the block mode and picks indices against the
// decoded palette; WriteBlock then lays out the bytes. The split and rounding tables are
// compile-time constants, also handed out through the dxt1detail accessors, so no state passes
// from one block to the next.
constexpr float kMaxFloat = std::numeric_limits<float>::max();

// Widens 5 bits to 8 by repeating the top bits at the bottom, so 0 stays 0 and 31 reaches 255; 16
// gives 128 | 4 = 132.
constexpr uint32_t Expand5(uint32_t i) { return (i << 3) | (i >> 2); }
constexpr uint32_t Expand6(uint32_t i) { return (i << 2) | (i >> 4); }

// Entry i is the midpoint between the decoded values of levels i and i + 1 on a 0..1 scale; entry
// 15 is (123 + 132) / 2 / 255 = 0.5.
constexpr std::array<float, 32> kRounding5 = [] {
    std::array<float, 32> t{};
    for (uint32_t i = 0; i < 31; ++i)
        t[i] = float(Expand5(i) + Expand5(i + 1)) / 2.0f / 255.0f;
    // Level 31 has no upper neighbour. The huge threshold stops RoundChannel from stepping to 32,
    // which would spill out of its 565 field.
    t[31] = kMaxFloat;
    return t;
}();
constexpr std::array<float, 64> kRounding6 = [] {
    std::array<float, 64> t{};
    for (uint32_t i = 0; i < 63; ++i)
        t[i] = float(Expand6(i) + Expand6(i + 1)) / 2.0f / 255.0f;
    t[63] = kMaxFloat;
    return t;
}();

// The table is sorted by the last cut, and count[t] is the end of the splits whose last cut is at
// most t, so a prefix of one table serves each colour count. A last cut of 1 has 3 splits and one
// of 2 has 6, which makes count[2] 9.
struct SplitTables {
    std::array<dxt1detail::ClusterSplit, dxt1detail::kClusterSplitCount + 8> table{};
    std::array<uint16_t, 17> count{};
};

// Built by the compiler: concurrent first use has nothing to race on.
constexpr SplitTables kSplits = [] {
    SplitTables s{};
    int n = 0;
    for (int t = 1; t <= 16; ++t) {
        // The three numbers are cumulative positions in the sorted colours, not cluster sizes; two
        // equal neighbours mean an empty cluster.
        for (int c0 = 0; c0 <= t; ++c0)
            for (int c1 = c0; c1 <= t; ++c1)
                s.table[size_t(n++)] = {uint8_t(c0), uint8_t(c1), uint8_t(t), 0};
        s.count[size_t(t)] = uint16_t(n);
    }
    // Repeats the last split as padding, so that a reader taking several entries at a time finds
    // valid ones just past the end.
    for (int i = 0; i < 8; ++i)
        s.table[size_t(n + i)] = s.table[size_t(n - 1)];
    return s;
}();
static_assert(kSplits.count[16] == dxt1detail::kClusterSplitCount);

// Palette weights of the interpolated entries and of their products.
constexpr float kThird = 1.0f / 3.0f, kTwoThirds = 2.0f / 3.0f, kNinth = 1.0f / 9.0f, kFourNinths = 4.0f / 9.0f,
                kTwoNinths = 2.0f / 9.0f;

struct Rgb {
    float c[3];
};

// Truncates to a level, then steps up if the value lies above the midpoint to the next one; a
// value on the midpoint stays down. With v = 0.5 and scale 31, 15.5 truncates to 15, the threshold
// is 0.5, and the result is 15.
uint32_t RoundChannel(float v, float scale, const float* thresholds) {
    const auto i = uint32_t(std::clamp(v * scale, 0.0f, scale));
    return v > thresholds[i] ? i + 1 : i;
}

// Rebuilds the palette in integer arithmetic with truncating divisions, so that indices are chosen
// against decoded colours and not the ideal endpoints. The endpoint order selects the mode: c0 >
// c1 gives two interpolated colours, otherwise entry 2 is the average and entry 3 is black.
void DecodePaletteReference(uint16_t c0, uint16_t c1, Rgb palette[4]) {
    const uint32_t a[3] = {Expand5(c0 >> 11), Expand6((c0 >> 5) & 0x3F), Expand5(c0 & 0x1F)};
    const uint32_t b[3] = {Expand5(c1 >> 11), Expand6((c1 >> 5) & 0x3F), Expand5(c1 & 0x1F)};
    for (int ch = 0; ch < 3; ++ch) {
        uint32_t e2, e3;
        if (c0 > c1) {
            e2 = (2 * a[ch] + b[ch]) / 3;
            e3 = (a[ch] + 2 * b[ch]) / 3;
        } else {
            e2 = (a[ch] + b[ch]) >> 1;
            e3 = 0;
        }
        palette[0].c[ch] = float(a[ch]) / 255.0f;
        palette[1].c[ch] = float(b[ch]) / 255.0f;
        palette[2].c[ch] = float(e2) / 255.0f;
        palette[3].c[ch] = float(e3) / 255.0f;
    }
}

float Distance2(const float* p, const Rgb& q) {
    const float dr = p[0] - q.c[0], dg = p[1] - q.c[1], db = p[2] - q.c[2];
    return dr * dr + dg * dg + db * db;
}

// Builds the two index bits from comparisons, relying on the palette lying along a line in the
// order 0, 2, 3, 1. A pixel nine tenths of the way to entry 1 is nearer to 3 than to 0 or 2, which
// sets the low bit, while neither 2 nor 3 beats entry 1, so the high bit stays clear and the index
// is 1.
uint32_t PickIndicesFourColour(const float* pixels, const Rgb palette[4]) {
    uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        const float* p = pixels + 4 * i;
        const float d0 = Distance2(p, palette[0]), d1 = Distance2(p, palette[1]), d2 = Distance2(p, palette[2]),
                    d3 = Distance2(p, palette[3]);
        const uint32_t low = (d3 < d0) && (d3 < d2);
        const uint32_t high = ((d3 < d0) && (d3 < d1)) || ((d2 < d0) && (d2 < d1));
        indices |= (high << 1 | low) << (2 * i);
    }
    return indices;
}

uint32_t PickIndicesThreeColour(const float* pixels, const Rgb palette[4]) {
    uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        const float* p = pixels + 4 * i;
        const float d0 = Distance2(p, palette[0]), d1 = Distance2(p, palette[1]), d2 = Distance2(p, palette[2]);
        // The average wins ties. Once it has lost, comparing d1 with d2 is enough, because the
        // average lies between the two endpoints.
        uint32_t index = d2 <= d1 && d2 <= d0 ? 2 : d1 < d2 ? 1 : 0;
        // Overrides the colour choice: entry 3 is the transparent one in this mode. Opaque pixels
        // are not matched against its black.
        if (p[3] < 0.5f)
            index = 3;
        indices |= index << (2 * i);
    }
    return indices;
}

// Endpoints go out low byte first, followed by the indices with pixel i at bits 2i and 2i + 1.
void WriteBlock(uint16_t c0, uint16_t c1, uint32_t indices, uint8_t out[8]) {
    out[0] = uint8_t(c0);
    out[1] = uint8_t(c0 >> 8);
    out[2] = uint8_t(c1);
    out[3] = uint8_t(c1 >> 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = uint8_t(indices >> (8 * i));
}

struct Emitted {
    uint16_t c0, c1;
    uint32_t indices;
};

// Turns two ideal endpoints into a complete block. The caller's order of p and q does not matter,
// since the rounded values are sorted here.
Emitted Emit(const Rgb& p, const Rgb& q, bool transparent, const float* pixels) {
    const uint16_t k1 = dxt1detail::RoundTo565ByMidpoints(p.c), k2 = dxt1detail::RoundTo565ByMidpoints(q.c);
    Emitted e{};
    Rgb palette[4];
    if (transparent) {
        // The smaller value first selects three-colour mode, the one with a transparent entry. The
        // indices must be picked after this ordering, as swapping the endpoints changes what each
        // index means.
        e.c0 = std::min(k1, k2);
        e.c1 = std::max(k1, k2);
        DecodePaletteReference(e.c0, e.c1, palette);
        e.indices = PickIndicesThreeColour(pixels, palette);
    } else {
        e.c0 = std::max(k1, k2);
        e.c1 = std::min(k1, k2);
        DecodePaletteReference(e.c0, e.c1, palette);
        e.indices = PickIndicesFourColour(pixels, palette);
    }
    return e;
}

// Chooses which diagonal of the box follows the colours, using the sign of blue's covariance with
// red and with green. For pure red and pure blue the box runs from (0,0,0) to (1,0,1) and the
// red-blue sum is -0.5, so red is swapped and the ends become (0,0,1) and (1,0,0). Afterwards max
// and min are no longer the per-channel extremes.
void OrientBoxDiagonal(const Rgb* colours, int n, Rgb& max, Rgb& min) {
    float centre[3];
    for (int ch = 0; ch < 3; ++ch)
        centre[ch] = (max.c[ch] + min.c[ch]) / 2.0f;
    float cRB = 0, cGB = 0;
    for (int i = 0; i < n; ++i) {
        const float db = colours[i].c[2] - centre[2];
        cRB += db * (colours[i].c[0] - centre[0]);
        cGB += db * (colours[i].c[1] - centre[1]);
    }
    if (cRB < 0)
        std::swap(max.c[0], min.c[0]);
    if (cGB < 0)
        std::swap(max.c[1], min.c[1]);
}

// Refits the endpoints of an emitted block to its indices; false when the system
// is degenerate (the block stays as it is). Positions follow the block's own mode
// and transparent pixels take no part: fitting a three-colour block with the
// four-colour positions, or pulling endpoints toward the colour of transparent
// pixels, moves the endpoints away from the opaque colours.
bool RefitEndpointsLeastSquares(const Emitted& e, const float* pixels, Rgb& p, Rgb& q) {
    // Position of each index on the way from c0 to c1. Indices 2 and 3 follow 0 and 1 in number
    // but lie between them.
    static constexpr float kFour[4] = {0.0f, 1.0f, 1.0f / 3.0f, 2.0f / 3.0f};
    static constexpr float kThree[4] = {0.0f, 1.0f, 0.5f, 0.0f};
    const bool fourColour = e.c0 > e.c1;
    // Sums for the normal equations of pixel = s * p + t * q: A, B and C form the 2x2 matrix, X
    // and Y the right-hand sides per channel.
    float A = 0, B = 0, C = 0, X[3] = {}, Y[3] = {};
    for (int i = 0; i < 16; ++i) {
        const uint32_t index = (e.indices >> (2 * i)) & 3;
        if (pixels[4 * i + 3] < 0.5f || (!fourColour && index == 3))
            continue;
        const float t = fourColour ? kFour[index] : kThree[index];
        const float s = 1.0f - t;
        A += s * s;
        B += t * t;
        C += t * s;
        for (int ch = 0; ch < 3; ++ch) {
            X[ch] += s * pixels[4 * i + ch];
            Y[ch] += t * pixels[4 * i + ch];
        }
    }
    const float det = A * B - C * C;
    // The determinant vanishes when the pixels that count share one index, or when none count,
    // because one position cannot fix two endpoints.
    if (std::fabs(det) < 1e-4f)
        return false;
    for (int ch = 0; ch < 3; ++ch) {
        p.c[ch] = std::clamp((X[ch] * B - Y[ch] * C) / det, 0.0f, 1.0f);
        q.c[ch] = std::clamp((Y[ch] * A - X[ch] * C) / det, 0.0f, 1.0f);
    }
    return true;
}

struct Covariance {
    float rr, rg, rb, gg, gb, bb;
};

// The sums are not divided by n: a common factor does not change the direction of the axis. n must
// be at least 1 for the mean.
Covariance ColourCovariance(const Rgb* colours, int n) {
    float mean[3] = {};
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 3; ++ch)
            mean[ch] += colours[i].c[ch];
    for (float& m : mean)
        m /= float(n);
    Covariance cv{};
    for (int i = 0; i < n; ++i) {
        const float r = colours[i].c[0] - mean[0], g = colours[i].c[1] - mean[1], b = colours[i].c[2] - mean[2];
        cv.rr += r * r;
        cv.rg += r * g;
        cv.rb += r * b;
        cv.gg += g * g;
        cv.gb += g * b;
        cv.bb += b * b;
    }
    return cv;
}

// Finds the main direction by multiplying a start vector by the matrix six times. Identical
// colours give a zero axis, which makes the projections equal and leaves the colours in their
// input order.
Rgb PowerIterateAxis(const Covariance& cv) {
    if (cv.rr == 0 && cv.gg == 0 && cv.bb == 0)
        return {{0, 0, 0}};
    const Rgb rows[3] = {{{cv.rr, cv.rg, cv.rb}}, {{cv.rg, cv.gg, cv.gb}}, {{cv.rb, cv.gb, cv.bb}}};
    float len[3];
    for (int i = 0; i < 3; ++i)
        len[i] = rows[i].c[0] * rows[i].c[0] + rows[i].c[1] * rows[i].c[1] + rows[i].c[2] * rows[i].c[2];
    // Starting from the longest row avoids a start vector at right angles to the main axis, which
    // a fixed vector could be.
    Rgb v = len[0] > len[1] && len[0] > len[2] ? rows[0] : len[1] > len[2] ? rows[1] : rows[2];
    for (int it = 0; it < 6; ++it) {
        Rgb w;
        for (int i = 0; i < 3; ++i)
            w.c[i] = rows[i].c[0] * v.c[0] + rows[i].c[1] * v.c[1] + rows[i].c[2] * v.c[2];
        // Rescaling keeps the values from growing or shrinking with each multiplication. The
        // length does not matter, since the projections are used just for sorting.
        const float m = std::max({w.c[0], w.c[1], w.c[2]});
        for (int i = 0; i < 3; ++i)
            v.c[i] = w.c[i] / m;
    }
    return v;
}

// Rounds to the nearest of the evenly spaced steps k / levels. NaN has to be caught first because
// clamp passes it through; it arises as zero times infinity when a split puts the colours into one
// end cluster.
float Snap(float v, float levels) {
    if (std::isnan(v))
        v = 0;
    v = std::clamp(v, 0.0f, 1.0f);
    return std::trunc(v * levels + 0.5f) / levels;
}

// Tries the ways of cutting the sorted colours into four runs, one per palette position, and
// solves the best endpoints for each. Prefix sums make the cost of a split independent of the
// number of colours. Expects n from 2 to 16.
void EncodeByClusterSearch(const Rgb* colours, int n, bool transparent, const float* pixels, uint8_t out[8]) {
    const Rgb axis = PowerIterateAxis(ColourCovariance(colours, n));
    // SortByAxisProjection: stable insertion sort of the colours by projection.
    int order[16];
    float dots[16];
    for (int i = 0; i < n; ++i) {
        order[i] = i;
        dots[i] = colours[i].c[0] * axis.c[0] + colours[i].c[1] * axis.c[1] + colours[i].c[2] * axis.c[2];
    }
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && dots[order[j]] < dots[order[j - 1]]; --j)
            std::swap(order[j], order[j - 1]);
    // S[k] and W[k] hold the sum and the number of the first k sorted colours, so any run is the
    // difference of two entries. Each colour weighs 1, however many pixels were merged into it.
    float S[17][3], W[17];
    S[0][0] = S[0][1] = S[0][2] = 0;
    W[0] = 0;
    for (int k = 1; k <= 16; ++k) {
        if (k <= n) {
            for (int ch = 0; ch < 3; ++ch)
                S[k][ch] = S[k - 1][ch] + colours[order[k - 1]].c[ch];
            W[k] = float(k);
        } else {
            // Rounding the entry count up can reach splits whose last cut lies beyond n; this fill
            // keeps those lookups from reading unset values.
            S[k][0] = S[k][1] = S[k][2] = W[k] = kMaxFloat;
        }
    }

    // SearchClusterSplits: four lanes, each keeping its first strictly smaller
    // error; the smallest over the lanes wins, the highest lane on ties.
    const int valid = kSplits.count[size_t(n)];
    // Rounds up to whole groups of four lanes. With n = 2, count is 9 and 12 entries are
    // evaluated, the last three taken from the splits that end at 3.
    const int entries = (valid + 3) / 4 * 4;
    float laneBest[4] = {kMaxFloat, kMaxFloat, kMaxFloat, kMaxFloat};
    Rgb laneA[4] = {}, laneB[4] = {};
    const float* T = S[n];
    for (int e = 0; e < entries; ++e) {
        const dxt1detail::ClusterSplit& s = kSplits.table[size_t(e)];
        const float w0 = W[s.c0], w1 = W[s.c1] - W[s.c0], w2 = W[s.c2] - W[s.c1], w3 = W[n] - W[s.c2];
        // Sums of squared and mixed weights, where the runs take 1, 2/3, 1/3 and 0 of endpoint a
        // and the rest of b. One colour in each run gives 14/9, 14/9 and 4/9, so the determinant
        // is 20/9 and f is 0.45.
        const float alpha2 = w0 + kFourNinths * w1 + kNinth * w2;
        const float beta2 = kNinth * w1 + kFourNinths * w2 + w3;
        const float alphaBeta = kTwoNinths * (w1 + w2);
        const float f = 1.0f / (alpha2 * beta2 - alphaBeta * alphaBeta);
        Rgb a, b;
        float error = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const float X0 = S[s.c0][ch], X1 = S[s.c1][ch] - S[s.c0][ch], X2 = S[s.c2][ch] - S[s.c1][ch];
            const float alphaX = X0 + kTwoThirds * X1 + kThird * X2;
            // The weights of a and b add up to 1 for each colour, so b's weighted sum is the total
            // less a's.
            const float betaX = T[ch] - alphaX;
            const float levels = ch == 1 ? 63.0f : 31.0f;
            a.c[ch] = Snap((alphaX * beta2 - betaX * alphaBeta) * f, levels);
            b.c[ch] = Snap((betaX * alpha2 - alphaX * alphaBeta) * f, levels);
            // Squared error without the sum of the squared colours, which is the same for each
            // split. The value can therefore be negative and is meaningful just for comparison. It
            // uses the snapped endpoints, so the loss from rounding counts too.
            error += a.c[ch] * a.c[ch] * alpha2 + b.c[ch] * b.c[ch] * beta2 +
                     2.0f * (a.c[ch] * b.c[ch] * alphaBeta - a.c[ch] * alphaX - b.c[ch] * betaX);
        }
        const int lane = e & 3;
        if (error < laneBest[lane]) {
            laneBest[lane] = error;
            laneA[lane] = a;
            laneB[lane] = b;
        }
    }
    // Equal errors at entries 1 and 5 share lane 1 and keep entry 1, while equal errors at entries
    // 1 and 2 go to lane 2.
    int win = 0;
    for (int lane = 1; lane < 4; ++lane)
        if (laneBest[lane] <= laneBest[win])
            win = lane;
    // The split's own assignment is dropped: Emit matches the 16 original pixels again, including
    // those merged away.
    const Emitted em = Emit(laneA[win], laneB[win], transparent, pixels);
    WriteBlock(em.c0, em.c1, em.indices, out);
}

} // namespace

// These accessors return pointers to constants that live as long as the program. The count array
// is indexed by the number of colours, 0 to 16.
const dxt1detail::ClusterSplit* dxt1detail::ClusterSplitTable() { return kSplits.table.data(); }
const uint16_t* dxt1detail::ClusterSplitCount() { return kSplits.count.data(); }
const float* dxt1detail::RoundingThresholds5() { return kRounding5.data(); }
const float* dxt1detail::RoundingThresholds6() { return kRounding6.data(); }

// Red takes the top 5 bits, green the middle 6 and blue the low 5, so comparing two results as
// integers compares red first.
uint16_t dxt1detail::RoundTo565ByMidpoints(const float rgb[3]) {
    const uint32_t r = RoundChannel(rgb[0], 31.0f, kRounding5.data());
    const uint32_t g = RoundChannel(rgb[1], 63.0f, kRounding6.data());
    const uint32_t b = RoundChannel(rgb[2], 31.0f, kRounding5.data());
    return uint16_t(r << 11 | g << 5 | b);
}

void CompressDXT1BlockQuality(DXT1Quality quality, const float pixels[64], uint8_t out[8]) {
    Rgb colours[16];
    int n = 0;
    bool transparent = false;
    for (int i = 0; i < 16; ++i) {
        const float* p = pixels + 4 * i;
        if (quality == DXT1Quality::Cluster) {
            if (p[3] < 0.5f) {
                transparent = true;
                continue;
            }
            constexpr float kMerge = 1.0f / 48.0f;
            int k = 0;
            while (k < n && !(std::fabs(colours[k].c[0] - p[0]) < kMerge &&
                              std::fabs(colours[k].c[1] - p[1]) < kMerge &&
                              std::fabs(colours[k].c[2] - p[2]) < kMerge))
                ++k;
            // Either appends (k == n) or overwrites the entry it matched, so the last pixel of a
            // group stands for it. Without the overwrite the first would.
            colours[k] = {{p[0], p[1], p[2]}};
            n = std::max(n, k + 1);
        } else if (p[3] > 0.5f) {
            colours[n++] = {{p[0], p[1], p[2]}};
        } else {
            transparent = true;
        }
    }

    if (n == 0) {
        // Equal endpoints select three-colour mode, where index 3 in each pixel makes the whole
        // block transparent.
        WriteBlock(0, 0, 0xFFFFFFFFu, out);
        return;
    }
    if (n == 1) {
        // With both endpoints equal, index 0 gives the colour itself and index 3 remains free for
        // transparent pixels.
        const uint16_t c = dxt1detail::RoundTo565ByMidpoints(colours[0].c);
        uint32_t indices = 0;
        if (transparent)
            for (int i = 0; i < 16; ++i)
                if (pixels[4 * i + 3] < 0.5f)
                    indices |= 3u << (2 * i);
        WriteBlock(c, c, indices, out);
        return;
    }
    if (quality == DXT1Quality::Cluster) {
        EncodeByClusterSearch(colours, n, transparent, pixels, out);
        return;
    }

    Rgb max{{0, 0, 0}}, min{{1, 1, 1}};
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            max.c[ch] = std::max(max.c[ch], colours[i].c[ch]);
            min.c[ch] = std::min(min.c[ch], colours[i].c[ch]);
        }
    OrientBoxDiagonal(colours, n, max, min);
    Emitted e = Emit(max, min, transparent, pixels);
    Rgb p, q;
    // The refit depends on the indices of the first block, so it has to follow Emit. Its endpoints
    // replace the first ones without comparing errors, and new indices are picked for them.
    if (quality == DXT1Quality::BoxLeastSquares && RefitEndpointsLeastSquares(e, pixels, p, q))
        e = Emit(p, q, transparent, pixels);
    WriteBlock(e.c0, e.c1, e.indices, out);
}

} // namespace yq
