// Result maps into the 8-bit output bitmap: tone-mapped HDR triples (four global and
// two local operators) and the property records as grey levels or false colours.
#include "game_volume/yqRaytrace.h"
#include "kq_t/LegacyLogLines.h"
#include "kq_t/TLogStream.h"
#include "kq_t/CameraKey.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

using legacy_log::Line;
using legacy_log::Text;

namespace {

// The weights add up to 1, so a grey triple (v, v, v) has luminance v.
float Lum3(const float c[3]) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// Maps 0..1 to 0..255 with rounding, so 0.5 gives 128, and clips what lies outside. The finite
// test comes before the cast because converting NaN or infinity to an integer is undefined:
// positive infinity and overflow of the product give 255, NaN and negative infinity give 0.
std::uint32_t Byte(float v) {
    const float r = std::round(v * 255.0f);
    return std::uint32_t(std::isfinite(r) ? std::clamp(r, 0.0f, 255.0f) : (r > 0 ? 255.0f : 0.0f));
}

// Red goes into the lowest byte and alpha is opaque: (1, 0.5, 0) gives 0xFF0080FF.
std::uint32_t Pack(const float c[3]) { return Byte(c[0]) | Byte(c[1]) << 8 | Byte(c[2]) << 16 | 0xFF000000u; }

float Smooth(float x, int n) {
    for (int i = 0; i < n; ++i) x = 3 * x * x - 2 * x * x * x;
    return x;
}

// The fractional smoothstep of the curve operators.
float Steps(float g, float steps) {
    // The clamp bounds the number of smoothstep passes. The fraction then blends the results of h
    // and h + 1 passes: with steps 1.5, g = 0.25 gives halfway between 0.15625 (one pass) and
    // about 0.0656 (two passes), so about 0.111.
    const int h = int(std::clamp(steps, 0.0f, 64.0f));
    const float f = steps - float(h);
    return Smooth(g, h + 1) * f + Smooth(g, h) * (1.0f - f);
}

// Rows for properties 10 and 11. SaveMap counts the index down from a fixed number, so small LODs
// or SDPs land at the magenta end and large ones at grey.
constexpr float kPalette10[10][3] = {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}, {0, 0, 1},   {0, 0.5f, 1}, {0, 1, 0.5f},
                                     {0.5f, 1, 0.5f},    {1, 1, 0},    {1, 0.5f, 0}, {1, 0, 0},   {1, 0, 1}};
// Rows for property 17, one per power of two of the accumulated cost; row 0 is cost 0.
constexpr float kCostPalette[18][3] = {{0.25f, 0.25f, 0.25f}, {0.5f, 0.5f, 0.5f}, {0.7f, 0.7f, 0.7f}, {0.3f, 0.6f, 0.8f},
                                       {0.3f, 0.3f, 0.8f},    {0, 0, 1},          {0, 0.4f, 0.8f},    {0, 0.8f, 0.4f},
                                       {0, 1, 0},             {0.5f, 1, 0},       {1, 1, 0},          {0.5f, 0.5f, 0},
                                       {1, 0, 1},             {0.5f, 0, 0.5f},    {0, 0.5f, 0.5f},    {1, 1, 1},
                                       {1, 0, 0},             {0, 1, 1}};

} // namespace

// Derives the blur radii and weights of the local operators. Radii grow geometrically and are
// fractions of the map width: the default set-up gives 0.05, 0.1, 0.2 and 0.4, each with weight
// 0.25. A count outside 1..16, the size of the arrays, returns -1 and leaves the settings as they
// were.
int _YQRaytrace::_SetToneMapPasses(ToneMapSettings& s, const ToneMapPassSetUp& u) {
    if (u.count < 1 || u.count > 16) return -1;
    s.passCount = u.count;
    float sum = 0.0f;
    for (int i = 0; i < u.count; ++i) {
        s.passRadius[i] = i == 0 ? u.firstRadius : s.passRadius[i - 1] * u.growth;
        // A single pass has no last index to divide by; the separate branch avoids 0 / 0.
        const float a = u.count == 1 ? std::pow(float(i), u.exponent)
                                     : std::pow(float(i) / float(u.count - 1), u.exponent);
        s.passWeight[i] = (1.0f - a) * u.firstWeight + a * u.lastWeight;
        sum += s.passWeight[i];
    }
    // Weights that sum to 1 keep the added passes at the brightness of one image. A zero sum is
    // left undivided.
    if (sum != 0.0f)
        for (int i = 0; i < u.count; ++i) s.passWeight[i] /= sum;
    return 0;
}

// Picks the grid spacing of a blur, a power of two from 1 to 16: the wider the blur, the coarser
// the grid that still represents it. With minStrideRadius 40, radius 39 gives 1, radius 40 gives 2
// and radius 100 gives 4. The second loop halves the stride until it fits both sides of the
// rectangle.
int _YQRaytrace::BlurStride(int radius, int minStrideRadius, int w, int h) {
    // 64 bits keep the product with minStrideRadius from overflowing, and the limit of 1 << 16
    // ends the loop when minStrideRadius is 0 or negative.
    std::int64_t t = 1;
    while (t < (1 << 16) && std::int64_t(radius) >= std::int64_t(minStrideRadius) * t) t *= 2;
    while (t > 1 && (t > w || t > h)) t /= 2;
    return t >= 16 ? 16 : int(t);
}

namespace {

// The binned unit Gaussian of 2R + 1 taps, normalised.
std::vector<float> GaussKernel(int R) {
    // Bin 6 is the peak. The extra entry at each end gives the four-point interpolation a
    // neighbour there.
    static constexpr float T[13] = {3e-6f, 3e-6f, 0.000229f, 0.005977f, 0.060598f, 0.24173f, 0.382925f,
                                    0.24173f, 0.060598f, 0.005977f, 0.000229f, 3e-6f, 3e-6f};
    std::vector<float> kernel(std::size_t(2 * R + 1));
    float sum = 0.0f;
    for (int k = 0; k <= 2 * R; ++k) {
        // Spreads the 2R + 1 taps over table positions 1 to 11, so R spans five standard
        // deviations. Tap R falls on 6, the peak. R must be at least 1 or this divides by zero.
        // With R = 1 the taps hit 1, 6 and 11, and the blur hardly changes the image.
        const float x = float(k) / float(2 * R) * 10.0f + 1.0f;
        // The last tap has x = 11; holding j at 10 keeps T[j + 2] inside the table, and the
        // fraction becomes 1 instead.
        const int j = std::clamp(int(x), 1, 10);
        // Catmull-Rom can undershoot next to the steep flanks; a negative tap weight is cut to 0.
        kernel[std::size_t(k)] = std::max(0.0f, CatmullRomScalar(T[j - 1], T[j], T[j + 1], T[j + 2], x - float(j)));
        sum += kernel[std::size_t(k)];
    }
    for (float& k : kernel) k /= sum;
    return kernel;
}

} // namespace

// Blurs the rectangle of hdrWork in place, corners inclusive, as two one-dimensional passes. Small
// strides run at full resolution; larger ones blur at grid points and interpolate between them.
// Returns 0, also for an empty rectangle, or -1 when memory runs out. Both paths allocate their
// buffers before the first write to hdrWork, so a failure leaves the bitmap unchanged.
int _YQRaytrace::_BlurHdr(int stride, int radius, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                          std::int32_t y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, hdrWork.width - 1);
    y1 = std::min(y1, hdrWork.height - 1);
    if (x1 < x0 || y1 < y0) return 0;
    const int R = std::max(1, radius);
    // Strides other than 2, 4, 8 and 16 and up fall back to full resolution.
    const int t = stride >= 16 ? 16 : (stride == 2 || stride == 4 || stride == 8) ? stride : 1;
    // The grid reaches a point at or past each end of the rectangle, so every pixel
    // lies between grid points.
    const std::int32_t gx0 = x0 / t, gx1 = (x1 + t - 1) / t, gy0 = y0 / t, gy1 = (y1 + t - 1) / t;
    try {
        // Interpolation needs at least two grid points along each axis; a rectangle without them
        // takes this path too.
        if (t == 1 || gx1 < gx0 + 1 || gy1 < gy0 + 1) {
            // Full resolution: taps reach over the whole bitmap, results stay in the rectangle.
            const std::vector<float> kernel = GaussKernel(R);
            // Results wait here until the whole row or column is done, because later pixels still
            // need the unblurred neighbours. It is sized for the longer side so that both passes
            // can use it.
            std::vector<Pixel3f> line(std::size_t(std::max(x1 - x0, y1 - y0) + 1));
            for (int pass = 0; pass < 2; ++pass) {
                const bool rows = pass == 0;
                const std::int32_t outer0 = rows ? y0 : x0, outer1 = rows ? y1 : x1;
                const std::int32_t inner0 = rows ? x0 : y0, inner1 = rows ? x1 : y1;
                const std::int32_t extent = rows ? hdrWork.width : hdrWork.height;
                for (std::int32_t o = outer0; o <= outer1; ++o) {
                    for (std::int32_t i = inner0; i <= inner1; ++i) {
                        float acc[3] = {0, 0, 0}, wsum = 0.0f;
                        for (int k = -R; k <= R; ++k) {
                            const std::int64_t p = std::int64_t(i) + k;
                            // Taps beyond the bitmap are dropped and the sum is divided by the
                            // weight that remains, so the borders do not darken.
                            if (p < 0 || p >= extent) continue;
                            const float w = kernel[std::size_t(k + R)];
                            const Pixel3f& s = rows ? hdrWork.At(std::int32_t(p), o) : hdrWork.At(o, std::int32_t(p));
                            for (int c = 0; c < 3; ++c) acc[c] += w * s.c[c];
                            wsum += w;
                        }
                        Pixel3f& dst = line[std::size_t(i - inner0)];
                        const Pixel3f& self = rows ? hdrWork.At(i, o) : hdrWork.At(o, i);
                        for (int c = 0; c < 3; ++c) dst.c[c] = wsum > 0.0f ? acc[c] / wsum : self.c[c];
                    }
                    for (std::int32_t i = inner0; i <= inner1; ++i)
                        (rows ? hdrWork.At(i, o) : hdrWork.At(o, i)) = line[std::size_t(i - inner0)];
                }
            }
            return 0;
        }
        // The blur evaluated at the pixels whose coordinates are multiples of t (full
        // taps, so the grid values are exact), then read back by bicubic Catmull-Rom
        // interpolation. Rows are blurred at the grid's columns only, across every row
        // the columns' taps reach.
        const std::vector<float> kernel = GaussKernel(R);
        const int gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
        const std::int32_t W = hdrWork.width, H = hdrWork.height;
        // The column pass reads R rows above the first grid row and below the last, so the row
        // pass has to cover those too, as far as the bitmap has them.
        const std::int32_t ry0 = std::max<std::int32_t>(0, gy0 * t - R), ry1 = std::min<std::int32_t>(H - 1, gy1 * t + R);
        std::vector<Pixel3f> rowsBlurred(std::size_t(ry1 - ry0 + 1) * std::size_t(gw));
        for (std::int32_t y = ry0; y <= ry1; ++y)
            for (int gx = 0; gx < gw; ++gx) {
                // Rounding up can put the last grid column past the right edge of the bitmap, so
                // px is not a valid column by itself; the loop bounds below restrict the taps
                // instead.
                const std::int32_t px = (gx0 + gx) * t;
                float acc[3] = {0, 0, 0}, wsum = 0.0f;
                for (int k = std::max(-R, -px); k <= R && px + k < W; ++k) {
                    const float w = kernel[std::size_t(k + R)];
                    const Pixel3f& p = hdrWork.At(px + k, y);
                    for (int c = 0; c < 3; ++c) acc[c] += w * p.c[c];
                    wsum += w;
                }
                Pixel3f& out = rowsBlurred[std::size_t(y - ry0) * std::size_t(gw) + std::size_t(gx)];
                // A grid point so far past the edge that no tap reaches the bitmap takes the
                // nearest edge pixel.
                if (wsum > 0.0f)
                    for (int c = 0; c < 3; ++c) out.c[c] = acc[c] / wsum;
                else
                    out = hdrWork.At(std::min(px, W - 1), y);
            }
        std::vector<Pixel3f> grid(std::size_t(gw) * std::size_t(gh));
        for (int gy = 0; gy < gh; ++gy)
            for (int gx = 0; gx < gw; ++gx) {
                const std::int32_t py = (gy0 + gy) * t;
                float acc[3] = {0, 0, 0}, wsum = 0.0f;
                // Same edge rule as for the columns, but against the rows held in rowsBlurred,
                // whose index is relative to ry0.
                for (int k = std::max(-R, ry0 - py); k <= R && py + k <= ry1; ++k) {
                    const float w = kernel[std::size_t(k + R)];
                    const Pixel3f& p = rowsBlurred[std::size_t(py + k - ry0) * std::size_t(gw) + std::size_t(gx)];
                    for (int c = 0; c < 3; ++c) acc[c] += w * p.c[c];
                    wsum += w;
                }
                Pixel3f& out = grid[std::size_t(gy) * std::size_t(gw) + std::size_t(gx)];
                if (wsum > 0.0f)
                    for (int c = 0; c < 3; ++c) out.c[c] = acc[c] / wsum;
                else
                    out = rowsBlurred[std::size_t(std::clamp(py, ry0, ry1) - ry0) * std::size_t(gw) + std::size_t(gx)];
            }
        // The interpolation reads one point before and two after the current cell. Clamping
        // repeats the border points there, and also covers a pixel lying exactly on the last grid
        // point.
        auto G = [&](int gx, int gy, int c) {
            return grid[std::size_t(std::clamp(gy, 0, gh - 1)) * std::size_t(gw) + std::size_t(std::clamp(gx, 0, gw - 1))]
                .c[c];
        };
        for (std::int32_t y = y0; y <= y1; ++y) {
            // Position in grid units relative to the first grid row: with t = 4 and gy0 = 1, row 6
            // gives 0.5, halfway between the first two grid rows.
            const float fy = float(y) / float(t) - float(gy0);
            const int iy = int(std::floor(fy));
            const float ty = fy - float(iy);
            for (std::int32_t x = x0; x <= x1; ++x) {
                const float fx = float(x) / float(t) - float(gx0);
                const int ix = int(std::floor(fx));
                const float tx = fx - float(ix);
                for (int c = 0; c < 3; ++c) {
                    float rowv[4];
                    for (int j = 0; j < 4; ++j)
                        rowv[j] = CatmullRomScalar(G(ix - 1, iy - 1 + j, c), G(ix, iy - 1 + j, c), G(ix + 1, iy - 1 + j, c),
                                                   G(ix + 2, iy - 1 + j, c), tx);
                    // Writing in place is fine here because the interpolation reads from the grid
                    // and no longer from hdrWork.
                    hdrWork.At(x, y).c[c] = CatmullRomScalar(rowv[0], rowv[1], rowv[2], rowv[3], ty);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

void _YQRaytrace::_FillOutput(std::uint32_t colour) {
    if (!output.pixels) return;
    std::fill(output.Words(), output.Words() + std::size_t(output.width) * std::size_t(output.height), colour);
}

// Renders one property of a result map into the output bitmap, within a rectangle whose corners
// are inclusive. Properties 0 and 1 read the target map, the rest the property map. 0, 2 and 4 are
// HDR triples that go through the tone-mapping operator, 1, 3 and 5 the same triples merely
// clipped to 0..1, and from 6 on the fields of the property records. Returns -1 for an invalid
// property, a map that is not there or a failed allocation or blur.
int _YQRaytrace::SaveMap(int property, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    if (property < 0 || property > 17) {
        Line(TLogColor::LightRed, "Error: _YQRaytrace::SaveMap: Invalid property specified.\n");
        return -1;
    }
    const bool fromTarget = property <= 1;
    if (fromTarget && !targetMap.pixels) {
        Text("Cannot save target map, map not initialized.\n");
        return -1;
    }
    if (!fromTarget && !propsMap.pixels) {
        Text("Props map not initialized when saving prop map.\n");
        return -1;
    }
    const std::int32_t W = fromTarget ? targetMap.width : propsMap.width;
    const std::int32_t H = fromTarget ? targetMap.height : propsMap.height;
    // The output bitmap is kept when it is already large enough, so it can be wider than the map.
    // Its own width is therefore the row length in every index below.
    if (output.width < W || output.height < H) {
        if (output.Init(W, H, true, nullptr) != 0) {
            Text("Failed to init helper when saving map.\n");
            return -1;
        }
    }
    // Pixels outside the rectangle keep this colour; its alpha of 0x55 tells them from written
    // pixels, which are opaque.
    _FillOutput(0x55FFFFFFu);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min({x1, W - 1, output.width - 1});
    y1 = std::min({y1, H - 1, output.height - 1});
    std::uint32_t* out = output.Words();
    auto put = [&](std::int32_t x, std::int32_t y, std::uint32_t v) {
        out[std::size_t(y) * std::size_t(output.width) + std::size_t(x)] = v;
    };
    // The HDR triple of a pixel for properties 0, 2 and 4.
    auto triple = [&](std::int32_t x, std::int32_t y, float c[3]) {
        const std::uint16_t* h = property <= 1 ? targetMap.At(x, y).c
                                 : property <= 3 ? propsMap.At(x, y).diffuse
                                                 : propsMap.At(x, y).specular;
        for (int k = 0; k < 3; ++k) {
            c[k] = FloatFromHalf(h[k]);
            // One infinite or NaN pixel would otherwise spread through every blur that touches it.
            if (!std::isfinite(c[k])) c[k] = 0.0f;
        }
    };
    // This has to be a reference: _SetToneMapPasses below changes toneMap, and the pass loop reads
    // the new radii and weights through it.
    const ToneMapSettings& tm = toneMap;
    if (property == 0 || property == 2 || property == 4) {
        // The global operators look at one pixel at a time. Each computes a factor m, the mapped
        // luminance divided by L, and scales all three channels by it, which keeps their ratios
        // until clipping.
        if (tm.op <= 3) {
            for (std::int32_t y = y0; y <= y1; ++y)
                for (std::int32_t x = x0; x <= x1; ++x) {
                    float c[3];
                    triple(x, y, c);
                    // The lower bound keeps the divisions by L finite on black pixels.
                    const float L = std::max(Lum3(c), 1e-6f);
                    float m = 1.0f;
                    switch (tm.op) {
                    // Compresses any brightness below 1: luminance 1 becomes 0.5, luminance 3
                    // becomes 0.75.
                    case 0: m = 1.0f / (L + 1.0f); break;
                    // linearOffset is the luminance that maps to 0.5; linearScale is the contrast
                    // around it.
                    case 1: m = ((L - tm.linearOffset) * tm.linearScale + 0.5f) / L; break;
                    case 2: m = tm.powerScale * std::pow(L, tm.powerExponent) / L; break;
                    default: {
                        // The clamp gives the power and the smoothstep an input in 0..1. With the
                        // default curve, luminance 0.25 becomes 0.5.
                        const float f = std::clamp((L + tm.curveOffset) * tm.curveScale, 0.0f, 1.0f);
                        m = Steps(std::pow(f, tm.curveExponent), tm.curveSteps) / L;
                    }
                    }
                    const float o[3] = {c[0] * m, c[1] * m, c[2] * m};
                    put(x, y, Pack(o));
                }
            return 0;
        }
        if (hdrWork.width < W || hdrWork.height < H) {
            if (hdrWork.Init(W, H, true, nullptr) != 0) {
                Text("Failed to resize HDR helper bitmap when saving HDR result.\n");
                return -1;
            }
        }
        // Blur taps reach past the rectangle, so what surrounds it must be a defined value and not
        // the remains of an earlier call. The blur writes inside the rectangle alone, so one fill
        // serves all passes.
        for (std::int32_t y = 0; y < hdrWork.height; ++y)
            for (std::int32_t x = 0; x < hdrWork.width; ++x) hdrWork.At(x, y) = Pixel3f{{0.5f, 0.5f, 0.5f}};
        // A set-up with an invalid count leaves the radii and weights of toneMap in force.
        _SetToneMapPasses(toneMap, passSetUp);
        for (int i = 0; i < tm.passCount; ++i) {
            // The blur of the previous pass overwrote hdrWork, so each pass loads the source
            // triples again.
            for (std::int32_t y = y0; y <= y1; ++y)
                for (std::int32_t x = x0; x <= x1; ++x) triple(x, y, hdrWork.At(x, y).c);
            // A map 1024 wide gets radii 51, 102, 204 and 409 by default and, if the rectangle is
            // large enough, strides 2, 4, 8 and 16. The limit of 1e9 keeps the conversion to int
            // in range.
            const int R = std::max(1, int(std::min(float(W) * tm.passRadius[i], 1e9f)));
            if (_BlurHdr(BlurStride(R, tm.minStrideRadius, x1 - x0 + 1, y1 - y0 + 1), R, x0, y0, x1, y1) != 0) {
                Line(TLogColor::LightRed, "Error: Failed to apply blur to a HDR image when tone-mapping.\n");
                return -1;
            }
            const float w = tm.passWeight[i];
            for (std::int32_t y = y0; y <= y1; ++y)
                for (std::int32_t x = x0; x <= x1; ++x) {
                    float c[3];
                    triple(x, y, c);
                    const float L = std::max(Lum3(c), 1e-6f);
                    const float* blurred = hdrWork.At(x, y).c;
                    float B = Lum3(blurred);
                    // Bends dark surroundings smoothly away from zero before they are divided by:
                    // at B = floor the value and slope match the plain B, and at B = 0 the result
                    // is half the floor, 0.05 by default.
                    if (B < tm.floor) B = tm.floor * tm.floor / (2.0f * tm.floor - B);
                    float v[3];
                    if (tm.op == 4) {
                        // Mixes the pixel scaled by key over the local brightness with the plain
                        // clipped pixel. By default, a channel of 2 in surroundings of 1 gives 2 *
                        // 0.6 * 0.35 + 1 * 0.65 = 1.07.
                        for (int k = 0; k < 3; ++k)
                            v[k] = c[k] * tm.key / B * tm.mix + std::min(c[k], 1.0f) * (1.0f - tm.mix);
                    } else if (tm.op == 5) {
                        // Measures the pixel against its surroundings: with localOffset 0, one
                        // exactly as bright as its blur gives e = localKey whatever the absolute
                        // brightness, which the default curve turns into 0.5.
                        const float e = std::clamp(tm.localKey / std::max(Lum3(blurred), 1e-6f) * (L + tm.localOffset),
                                                   0.0f, 1.0f);
                        const float s = Steps(std::pow(e, tm.localExponent), tm.localSteps);
                        for (int k = 0; k < 3; ++k) v[k] = c[k] * s / L;
                    } else {
                        // An operator above 5 writes nothing, so the rectangle keeps the fill
                        // colour.
                        continue;
                    }
                    const std::size_t at = std::size_t(y) * std::size_t(output.width) + std::size_t(x);
                    // The running sum of the passes lives in the 8-bit output itself. Pass 0 has
                    // to ignore what it finds there, the fill colour; later passes add to it. Each
                    // pass rounds and clips the sum again.
                    const std::uint32_t prev = out[at];
                    float o[3];
                    for (int k = 0; k < 3; ++k)
                        o[k] = w * v[k] + (i == 0 ? 0.0f : float((prev >> (8 * k)) & 0xFF) / 255.0f);
                    out[at] = Pack(o);
                }
        }
        return 0;
    }
    // The largest luminance of the default colours and of the set-up materials' colours,
    // for property 9.
    const RaytraceMaterial defaults;
    // Starting from the default material, whose colour A has luminance 0.1652, keeps the divisor
    // well above zero when no materials are set up.
    float M = std::max({1e-6f, Lum3(defaults.colourA), Lum3(defaults.colourB)});
    for (const RaytraceCollectionSlot& s : slots)
        if (s.materialsSetUp)
            for (int i = 0; i < s.materialCount; ++i) {
                const RaytraceMaterial& m = s.materials[i];
                M = std::max({M, Lum3(m.colourA), Lum3(m.colourB)});
            }
    // At least 1, so that a run without stored results yields averages of 0 and not a division by
    // zero.
    const double stored = std::max<double>(runStats.stored, 1.0);
    const double avgQueries = double(runStats.counters[2]) / stored;
    const double avgCost = double(runStats.counters[3]) / stored;
    for (std::int32_t y = y0; y <= y1; ++y)
        for (std::int32_t x = x0; x <= x1; ++x) {
            float c[3] = {0, 0, 0};
            // This branch must come before the property record is fetched: property 1 works from
            // the target map, and the property map may have no pixels then.
            if (property == 1 || property == 3 || property == 5) {
                triple(x, y, c);
                put(x, y, Pack(c));
                continue;
            }
            const RaytraceProps& p = propsMap.At(x, y);
            switch (property) {
            // The three normal bytes already are a colour, so they are copied without going
            // through Pack.
            case 6: put(x, y, (p.normalWord & 0xFFFFFFu) | 0xFF000000u); continue;
            // Source 1 shows red, source 2 green, other values black.
            case 7: {
                const std::uint32_t s = (p.normalWord >> 24) & 3;
                c[0] = s == 1;
                c[1] = s == 2;
                break;
            }
            case 8: {
                // The three lowest category bits each add their own tint, so overlapping
                // categories show as mixtures; sums above 1 are clipped. The higher category bits
                // do not show.
                const float f13 = (p.matWord >> 13) & 1, f14 = (p.matWord >> 14) & 1, f15 = (p.matWord >> 15) & 1;
                c[0] = 0.3f * f14 + 0.7f * f15;
                c[1] = 0.6f * f14 + 0.3f * f13 + 0.3f * f15;
                c[2] = 0.6f * f13;
                break;
            }
            case 9:
                c[0] = float((p.matWord >> 5) & 0xFF) / 255.0f;
                // The two 12-bit luminances are brought back to 0..1 and stretched by the
                // brightest material: a field of 819 is 0.2, which shows as 0.5 when M is 0.4.
                c[1] = float(p.lumWord & 0xFFF) / 4095.0f / M;
                c[2] = float((p.lumWord >> 12) & 0xFFF) / 4095.0f / M;
                break;
            // Min LOD 0 takes the last row, 9 and above take row 0.
            case 10: std::memcpy(c, kPalette10[std::clamp(9 - int((p.normalWord >> 26) & 31), 0, 9)], 12); break;
            // An SDP of 3 or less takes the last row, 12 and above take row 0.
            case 11: std::memcpy(c, kPalette10[std::clamp(12 - int(p.matWord & 31), 0, 9)], 12); break;
            // Brightness is relative to the run: a pixel with the average count shows as 0.25, and
            // four times the average or more is white.
            case 12: c[0] = c[1] = c[2] = avgQueries > 0 ? float(p.queries / (4.0 * avgQueries)) : 0.0f; break;
            case 15: c[0] = c[1] = c[2] = avgCost > 0 ? float(p.cost / (4.0 * avgCost)) : 0.0f; break;
            case 16:
                // Here the average cost shows as 0.5, and twice the average is white.
                c[0] = c[1] = c[2] = avgCost > 0 && std::isfinite(p.costAccumulator)
                                         ? float(p.costAccumulator / (2.0 * avgCost))
                                         : 0.0f;
                break;
            case 17: {
                // The upper limit fits 32 bits, which the conversion below requires; a value that
                // is not finite counts as 0.
                const float v = std::isfinite(p.costAccumulator) ? std::clamp(p.costAccumulator, 0.0f, 4e9f) : 0.0f;
                const std::uint32_t t = std::uint32_t(v);
                // Cost 1 takes row 1, 2..3 row 2, 4..7 row 3, and from 65536 on row 17. Zero is
                // handled apart because it has no logarithm.
                const int row = t == 0 ? 0 : std::min(int(std::floor(std::log2(double(t)))) + 1, 17);
                std::memcpy(c, kCostPalette[row], 12);
                break;
            }
            default: break; // 13 and 14: opaque black
            }
            put(x, y, Pack(c));
        }
    return 0;
}
