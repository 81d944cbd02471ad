/*
 * Builds a fixed table of 4096 floats at compile time and derives the rest from it: random numbers
 * drawn through cursors, a table of unit vectors, and gradient noise in two and three dimensions.
 * The noise splits each coordinate into cell and fraction, hashes the cells through the bit
 * patterns of the table's floats to pick gradients, and blends the corners. Changing a table value
 * can therefore alter draws, vectors and noise alike. The only shared mutable state is the atomic
 * cursors.
 */
#include "kq_t/TableRandom.h"

#include <atomic>
#include <bit>
#include <cmath>

namespace {

// The table in hundred-thousandths. Its first twelve values are those that existing
// data was made with; the rest come from a fixed generator kept here, so that the
// table (and the direction set generated from it) is the same in every build.
constexpr std::array<std::int32_t, 12> kKnownStart = {71687, 90726, 62857, 63470, 59256, 26519,
                                                      53039, 15604, 37529, 66210, 4694,  71991};
constexpr std::int32_t kSmallest = 11;    // 0.00011
constexpr std::int32_t kLargest = 99917;  // 0.99917
constexpr int kSmallestAt = 1733;
constexpr int kLargestAt = 2890;

constexpr std::array<std::int32_t, 4096> MakeHundredThousandths() {
    std::array<std::int32_t, 4096> t{};
    for (std::size_t i = 0; i < kKnownStart.size(); ++i) t[i] = kKnownStart[i];
    // splitmix64 from a fixed seed, mapped strictly inside (smallest, largest).
    std::uint64_t state = 0x4B51'5252'414E'4431ull;
    for (std::size_t i = kKnownStart.size(); i < t.size(); ++i) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        t[i] = kSmallest + 1 + std::int32_t(z % std::uint64_t(kLargest - kSmallest - 1));
    }
    // Written after the fill, which would otherwise overwrite them. The generator yields 12 to
    // 99916, so each extreme occurs exactly once.
    t[kSmallestAt] = kSmallest;
    t[kLargestAt] = kLargest;
    return t;
}

constexpr std::array<float, 4096> MakeTable() {
    const auto h = MakeHundredThousandths();
    std::array<float, 4096> t{};
    // Both operands are exact, so the quotient is the float nearest the decimal value.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = float(h[i]) / 100000.0f;
    return t;
}

// Zero at start, and a draw advances before it reads, so an unseeded cursor first returns entry 1,
// 0.90726.
std::atomic<int> gCursors[16];

// Maps table values, three at a time, to -1..1 and normalises the triples inside the unit ball.
// Positions 0 to 2 have squared length 0.918 and become vector 0; positions 9 to 11 have 1.12 and
// are skipped.
struct UnitVectors {
    yq::TVector3<float> v[4096];
    UnitVectors() {
        int j = 0;
        int count = 0;
        while (count < 4096) {
            const float x = 2.0f * TableRandomValues[std::size_t(j)] - 1.0f;
            const float y = 2.0f * TableRandomValues[std::size_t((j + 1) % 4096)] - 1.0f;
            const float z = 2.0f * TableRandomValues[std::size_t((j + 2) % 4096)] - 1.0f;
            // As 3 and 4096 share no factor, the start visits all 4096 positions before returning
            // to 0. Skipped triples leave the table unfilled after that lap, so its tail repeats
            // the vectors from 0 onward.
            j = (j + 3) % 4096;
            const float d = x * x + y * y + z * z;
            // Dropping points outside the ball avoids favouring the cube's corners; the lower
            // bound keeps the division away from zero.
            if (d >= 0.001f && d <= 1.0f) {
                const float len = std::sqrt(d);
                v[count++] = yq::TVector3<float>(x / len, y / len, z / len);
            }
        }
    }
};

const UnitVectors& Vectors() {
    static const UnitVectors vectors;
    return vectors;
}

// After the fill the cursor stands at 4096, so the first request gives vector 0.
std::atomic<std::uint32_t> gVectorCursor{4096};

} // namespace

// A constexpr variable has internal linkage by default; an earlier extern declaration keeps it
// visible to other source files.
extern const std::array<float, 4096> TableRandomValues;
constexpr std::array<float, 4096> TableRandomValues = MakeTable();

float TableRandom(int cursor, int seed) {
    // The unsigned conversion brings negative cursors into range: -1 selects cursor 15.
    std::atomic<int>& c = gCursors[unsigned(cursor) % 16u];
    int index;
    if (seed >= 0) {
        index = seed % 4096;
        c.store(index, std::memory_order_relaxed);
    } else {
        int cur = c.load(std::memory_order_relaxed);
        // A failed exchange reloads cur, so the index is worked out again from the newest position
        // and concurrent draws each take their own step.
        do {
            index = (cur + 1) % 4096;
        } while (!c.compare_exchange_weak(cur, index, std::memory_order_relaxed));
    }
    return TableRandomValues[std::size_t(index)];
}

yq::TVector3<float> RandomUnitVector(std::uint32_t index) { return Vectors().v[index & 4095u]; }

yq::TVector3<float> NextUnitVector() {
    const std::uint32_t i = gVectorCursor.fetch_add(1, std::memory_order_relaxed);
    return Vectors().v[i & 4095u];
}

namespace {

// The last four rows repeat rows 0, 1, 9 and 11, so four hash bits always select a valid row.
constexpr float kGradients[16][4] = {{1, 1, 0, 0},  {-1, 1, 0, 0},  {1, -1, 0, 0}, {-1, -1, 0, 0},
                                     {1, 0, 1, 0},  {-1, 0, 1, 0},  {1, 0, -1, 0}, {-1, 0, -1, 0},
                                     {0, 1, 1, 0},  {0, -1, 1, 0},  {0, 1, -1, 0}, {0, -1, -1, 0},
                                     {1, 1, 0, 0},  {-1, 1, 0, 0},  {0, -1, 1, 0}, {0, -1, -1, 0}};

// Because of the mask, indices 4096 apart hash alike, and the noise repeats every 4096 cells even
// without wrap masks.
std::uint32_t Bits(std::uint32_t index) { return std::bit_cast<std::uint32_t>(TableRandomValues[index & 4095u]); }

const float* Gradient2(std::uint32_t i, std::uint32_t j) { return kGradients[Bits(Bits(i) + j) & 15u]; }

const float* Gradient3(std::uint32_t i, std::uint32_t j, std::uint32_t l) {
    return kGradients[Bits(Bits(Bits(i) + j) + l) & 15u];
}

// Its first and second derivatives are zero at 0 and 1, so adjoining cells join smoothly.
float Fade5(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// The lattice coordinate as a 16-bit value; non-finite input lands on cell 0.
std::uint32_t Lattice(float v, float& frac) {
    const float f = std::floor(v);
    if (!std::isfinite(f)) {
        frac = 0.0f;
        return 0;
    }
    frac = v - f;
    // Reduced before the cast, because a large float would not fit in 64 bits. The sign survives
    // fmod and the mask folds it: -3 becomes 65533.
    const double wrapped = std::fmod(static_cast<double>(f), 65536.0);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped) & 0xFFFF);
}

} // namespace

float GradientNoise2(float x, float y, const std::uint32_t* wrapMasks) {
    float fx, fy;
    std::uint32_t i0 = Lattice(x, fx), j0 = Lattice(y, fy);
    std::uint32_t i1 = i0 + 1, j1 = j0 + 1;
    if (wrapMasks) {
        // Masking follows the +1 so that the far corner wraps: with mask 7, cell 7 has corners 7
        // and 0.
        i0 &= wrapMasks[0];
        i1 &= wrapMasks[0];
        j0 &= wrapMasks[1];
        j1 &= wrapMasks[1];
    }
    auto corner = [&](std::uint32_t i, std::uint32_t j, float dx, float dy) {
        const float* g = Gradient2(i, j);
        return g[0] * dx + g[1] * dy;
    };
    const float u = Fade5(fx), v = Fade5(fy);
    return Lerp(Lerp(corner(i0, j0, fx, fy), corner(i1, j0, fx - 1, fy), u),
                Lerp(corner(i0, j1, fx, fy - 1), corner(i1, j1, fx - 1, fy - 1), u), v);
}

float GradientNoise3(float x, float y, float z, const std::uint32_t* wrapMasks) {
    float fx, fy, fz;
    std::uint32_t c0[3] = {Lattice(x, fx), Lattice(y, fy), Lattice(z, fz)};
    std::uint32_t c1[3] = {c0[0] + 1, c0[1] + 1, c0[2] + 1};
    if (wrapMasks)
        for (int k = 0; k < 3; ++k) {
            c0[k] &= wrapMasks[k];
            c1[k] &= wrapMasks[k];
        }
    float c[8];
    // Bits 0, 1 and 2 of k choose the far side in x, y and z, so k = 5 is far x, near y, far z.
    // The nested Lerp calls rely on this order.
    for (int k = 0; k < 8; ++k) {
        const int ox = k & 1, oy = (k >> 1) & 1, oz = (k >> 2) & 1;
        const float* g = Gradient3(ox ? c1[0] : c0[0], oy ? c1[1] : c0[1], oz ? c1[2] : c0[2]);
        c[k] = g[0] * (fx - float(ox)) + g[1] * (fy - float(oy)) + g[2] * (fz - float(oz));
    }
    const float u = Fade5(fx), v = Fade5(fy), w = Fade5(fz);
    return Lerp(Lerp(Lerp(c[0], c[1], u), Lerp(c[2], c[3], u), v), Lerp(Lerp(c[4], c[5], u), Lerp(c[6], c[7], u), v),
                w);
}

void BuildFractalNoiseParams(FractalNoiseParams& params, int octaves, float a, float f0, float f1, float f2,
                             float f3) {
    params.octaves = octaves < 0 ? 0 : (octaves > FractalNoiseParams::kMaxOctaves ? FractalNoiseParams::kMaxOctaves
                                                                                  : octaves);
    // Turns wrapping off, so masks must be set after this call.
    params.wrapMask[0] = params.wrapMask[1] = params.wrapMask[2] = 0;
    const float factors[4] = {f0, f1, f2, f3};
    params.amplitude[0] = 1.0f;
    for (float& f : params.frequency[0]) f = 1.0f;
    for (int i = 1; i < FractalNoiseParams::kMaxOctaves; ++i) {
        params.amplitude[i] = a * params.amplitude[i - 1];
        for (int c = 0; c < 4; ++c) params.frequency[i][c] = factors[i % 4] * params.frequency[i - 1][c];
    }
}

float FractalNoise3(const yq::TVector3<float>& p, FractalNoiseParams& params) {
    if (params.octaves <= 0) return 0.0f;
    const int octaves = params.octaves > FractalNoiseParams::kMaxOctaves ? FractalNoiseParams::kMaxOctaves
                                                                          : params.octaves;
    // Masks apply after scaling by frequency, so mask 7 at frequency 2 repeats every 4 units of p.
    const std::uint32_t* wrap = params.wrapMask[0] != 0 ? params.wrapMask : nullptr;
    float sum = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        const float* f = params.frequency[i];
        const float n = GradientNoise3(p.x * f[0], p.y * f[1], p.z * f[2], wrap);
        params.lastValue[i] = std::fabs(n * params.amplitude[i]);
        sum += params.lastValue[i];
    }
    return sum;
}
