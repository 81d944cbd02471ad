/*
 * Computes gradient noise on an integer lattice and sums its absolute value over octaves. Setup
 * fills the per-octave amplitudes and frequencies that Sample reads, and also zeroes the tile
 * masks, so a mask has to be set after it. Both gradient functions hash lattice corners into the
 * shared random table, so equal input gives equal output as long as the table stays the same.
 */
#include "kqRendScene/FractalNoise.h"

#include "kq_t/TableRandom.h"

#include <algorithm>
#include <cmath>

namespace {

// Runs from 0 to 1 with zero slope and curvature at both ends, so neighbouring cells join
// smoothly.
float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

// Unsigned arithmetic wraps, so negative coordinates are well defined; the final mask keeps the
// result a valid index into the 4096 table values.
std::uint32_t Hash(std::int32_t x, std::int32_t y, std::int32_t z) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(z) * 83492791u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h & 4095u;
}

float Corner(std::int32_t x, std::int32_t y, std::int32_t z, float dx, float dy, float dz) {
    const std::uint32_t h = Hash(x, y, z);
    const float gx = TableRandomValues[h] * 2.0f - 1.0f;
    const float gy = TableRandomValues[(h + 1) & 4095u] * 2.0f - 1.0f;
    const float gz = TableRandomValues[(h + 2) & 4095u] * 2.0f - 1.0f;
    return gx * dx + gy * dy + gz * dz;
}

// Lattice coordinates stay far inside the int range: larger magnitudes wrap first.
std::int32_t Cell(float v) {
    const float f = std::floor(v);
    // The negated test also catches NaN and infinity, whose conversion to int would be undefined.
    // All such values share cell 0, and the bound leaves room for the + 1 of the far corners.
    if (!(f > -1.0e9f && f < 1.0e9f)) return 0;
    return std::int32_t(f);
}

} // namespace

void FractalNoise::Setup(FractalNoise& noise, int octaves, float gain, float f1, float f2, float f3, float f4) {
    noise.octaves = std::clamp(octaves, 0, kMaxOctaves);
    const float factors[4] = {f1, f2, f3, f4};
    float a = 1.0f;
    yq::TVector3<float> f(1.0f, 1.0f, 1.0f);
    for (int k = 0; k < kMaxOctaves; ++k) {
        if (k > 0) {
            a *= gain;
            // Factors multiply up from octave to octave, starting with f2; f1 is not used until k
            // = 4. With gain 0.5, f2 = 2 and f3 = 3, octave 2 has amplitude 0.25 and frequency 6.
            const float m = factors[k % 4];
            f = yq::TVector3<float>(f.x * m, f.y * m, f.z * m);
        }
        noise.amplitude[k] = k < noise.octaves ? a : 0.0f;
        noise.frequency[k] = k < noise.octaves ? f : yq::TVector3<float>(0.0f, 0.0f, 0.0f);
    }
    noise.tileMask[0] = noise.tileMask[1] = noise.tileMask[2] = 0;
}

// tileMask must point to three masks here, as it is read without a null test; Gradient2D accepts
// null.
float FractalNoise::Gradient(const yq::TVector3<float>& p, const std::uint32_t* tileMask) {
    const std::int32_t ix = Cell(p.x), iy = Cell(p.y), iz = Cell(p.z);
    const float fx = p.x - std::floor(p.x), fy = p.y - std::floor(p.y), fz = p.z - std::floor(p.z);
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fz)) return 0.0f;
    auto wrap = [&](std::int32_t v, int axis) {
        // A mask of 3 repeats every 4 cells: corner 4 becomes 0 and -1 becomes 3. Wrapping follows
        // the corner offset, so the last cell meets the first without a seam. A mask of 0 means no
        // tiling.
        return tileMask[axis] ? std::int32_t(std::uint32_t(v) & tileMask[axis]) : v;
    };
    float c[8];
    for (int k = 0; k < 8; ++k) {
        // Bits 0, 1 and 2 of k select the far corner on x, y and z; the blends below rely on this
        // order.
        const int ox = k & 1, oy = (k >> 1) & 1, oz = (k >> 2) & 1;
        c[k] = Corner(wrap(ix + ox, 0), wrap(iy + oy, 1), wrap(iz + oz, 2), fx - float(ox), fy - float(oy),
                      fz - float(oz));
    }
    const float u = Fade(fx), v = Fade(fy), w = Fade(fz);
    const auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    const float x00 = lerp(c[0], c[1], u), x10 = lerp(c[2], c[3], u);
    const float x01 = lerp(c[4], c[5], u), x11 = lerp(c[6], c[7], u);
    return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

float FractalNoise::Gradient2D(float u, float v, const std::uint32_t* tileMask) {
    const float fx = u - std::floor(u), fy = v - std::floor(v);
    if (!std::isfinite(fx) || !std::isfinite(fy)) return 0.0f;
    const std::int32_t ix = Cell(u), iy = Cell(v);
    auto wrap = [&](std::int32_t c, int axis) {
        return tileMask && tileMask[axis] ? std::int32_t(std::uint32_t(c) & tileMask[axis]) : c;
    };
    // The diagonal gradients (+-1, +-1), chosen by the table entry of the corner.
    auto corner = [&](int ox, int oy) {
        const std::uint32_t h = Hash(wrap(ix + ox, 0), wrap(iy + oy, 1), 0);
        // A table value of 0.6 gives g = 2, which flips only dy; the mask turns a 4 from a value
        // of 1.0 into 0.
        const int g = int(TableRandomValues[h] * 4.0f) & 3;
        const float dx = fx - float(ox), dy = fy - float(oy);
        return ((g & 1) ? -dx : dx) + ((g & 2) ? -dy : dy);
    };
    const float a = Fade(fx), b = Fade(fy);
    const auto lerp = [](float p, float q, float t) { return p + (q - p) * t; };
    // The diagonal gradients reach 2 at most at a cell's centre: halved into about [-1, 1].
    return 0.5f * lerp(lerp(corner(0, 0), corner(1, 0), a), lerp(corner(0, 1), corner(1, 1), a), b);
}

float FractalNoise::Sample(const yq::TVector3<float>& p, const FractalNoise& noise) {
    float sum = 0.0f;
    // Clamped again so that a count changed after Setup cannot index past the octave arrays.
    const int octaves = std::clamp(noise.octaves, 0, kMaxOctaves);
    for (int k = 0; k < octaves; ++k) {
        const yq::TVector3<float>& f = noise.frequency[k];
        // The absolute value folds negative noise upward, leaving creases where the noise crosses
        // zero. The same tile mask applies after each octave's scaling, so it counts cells of that
        // octave.
        sum += std::fabs(Gradient(yq::TVector3<float>(p.x * f.x, p.y * f.y, p.z * f.z), noise.tileMask)) *
               noise.amplitude[k];
    }
    return sum;
}
