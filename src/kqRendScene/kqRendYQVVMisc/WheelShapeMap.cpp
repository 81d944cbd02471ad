/*
 * Gathers how far geometry reaches from an axis into a byte image, then derives coarser levels and
 * two summary rows from it. Create must succeed first, since it lays out the regions through which
 * the other functions address texels. Samples and dilation go into a level before the next is
 * reduced from it, and column maxima must exist on the source level before the angular filter
 * reads them. The passes keep the larger value where several meet, so reach is never averaged
 * away.
 */
#include "kqRendScene/kqRendYQVVMisc/WheelShapeMap.h"


#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace {

// Truncation that maps NaN and values beyond the range to the nearest bound.
std::int32_t ClampTrunc(double v, std::int32_t lo, std::int32_t hi) {
    // The comparison is negated because NaN fails every ordered test: `v < lo` would let it
    // through to the cast, which is undefined for NaN and out-of-range values.
    if (!(v >= double(lo))) return lo;
    if (!(v <= double(hi))) return hi;
    return std::int32_t(v);
}

// Passes and grids come from the caller's settings; these bound the work.
constexpr std::int32_t kMaxPasses = 256;
// The grid is square, so this caps one voxel at 64 x 64 = 4096 samples.
constexpr std::int32_t kMaxGrid = 64;

}  // namespace

// Sizes out of range return before anything changes, so an earlier layout survives them. For 64 x
// 16, level 1 (32 x 8) lies at (64, 0), level 2 at (64, 10) and level 3 at (64, 16), giving a
// stride of 96 and 20 rows.
bool WheelShapeMap::Create(std::int32_t width, std::int32_t height) {
    if (width < 1 || width > 4096 || height < 1 || height > 4096) return false;
    std::int32_t y = 0;
    for (int l = 0; l < kLevels; ++l) {
        Region& r = levels[l];
        r.width = std::max(width >> l, 1);
        r.height = std::max(height >> l, 1);
        if (l == 0) {
            r.x = 0;
            r.y = 0;
        } else {
            r.x = width;
            r.y = y;
            y += r.height + 2;
        }
    }
    // Level 1 is the widest of the stacked levels, so its width is enough for that whole column.
    stride = width + levels[1].width;
    rows = std::max(levels[0].height + 2, y);
    ready = false;
    if (image.Init(stride, rows, stride) != 0) {
        image.Release();
        return false;
    }
    return true;
}

void WheelShapeMap::Clear() noexcept {
    if (image.pixels) std::fill_n(image.pixels, std::size_t(stride) * std::size_t(rows), std::uint8_t{0});
    ready = false;
}

void SampleIntoMap(WheelShapeMap& m, const std::int32_t s[3], const std::int32_t o[3], int level) {
    if (!m.HasLevel(level)) return;
    const std::int64_t dx = std::int64_t(s[0]) - o[0], dy = std::int64_t(s[1]) - o[1], dz = std::int64_t(s[2]) - o[2];
    // A sample on the axis has no direction, so it marks nothing.
    if (dx == 0 && dy == 0) return;
    const WheelShapeMap::Region& r = m.levels[level];
    // The shifted angle runs from 0 to a full turn inclusive; the clamp below puts the inclusive
    // end in the last column. Heights beyond half the span on either side land in the end rows
    // instead of being dropped.
    const double angle = std::atan2(double(dx), double(dy)) + std::numbers::pi;
    const std::int32_t col = ClampTrunc(angle * (1.0 / (2.0 * std::numbers::pi)) * r.width, 0, r.width - 1);
    const std::int32_t row = ClampTrunc((double(dz) / m.heightSpan + 0.5) * r.height, 0, r.height - 1);
    const float unit2 = m.distanceUnit * m.distanceUnit;
    const float sq = float(double(dx * dx + dy * dy)) / unit2;
    // The floor of 1 keeps a very near hit distinct from an untouched texel. With a unit of 64, an
    // offset of (300, 400) is 500 / 64 = 7.8 and stores 7.
    const std::int32_t value = ClampTrunc(std::sqrt(double(sq)), 1, 255);
    std::uint8_t& t = m.Level(level, col, row);
    if (sq > float(t) * float(t)) t = std::uint8_t(value);
}

void SampleFaceGrid(WheelShapeMap& m, const AABBi& b, const std::int32_t o[3], std::int32_t n, int level) {
    std::int32_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = std::int32_t((std::int64_t(b.min[k]) + b.max[k]) >> 1);
    if (n <= 1) {
        SampleIntoMap(m, c, o, level);
        return;
    }
    n = std::min(n, kMaxGrid);
    const float step = float(std::int64_t(b.max[0]) - b.min[0]) / float(n);
    // (px, py) is the horizontal offset from the axis turned by 90 degrees, so the grid spans the
    // tangent and the height and faces the axis. The tiny addend to the length avoids 0 / 0 for a
    // voxel centred on the axis.
    float px = float(std::int64_t(c[1]) - o[1]), py = -float(std::int64_t(c[0]) - o[0]);
    const float len = std::sqrt(px * px + py * py) + 1e-18f;
    px = px / len * step;
    py = py / len * step;
    // Centres the grid: for a 64 wide box and n = 4 the step is 16 and the offsets are -24, -8, 8
    // and 24. The x extent also sets the height step.
    const float half = float(n - 1) / 2.0f;
    const float sx = float(c[0]) - px * half, sy = float(c[1]) - py * half, sz = float(c[2]) - step * half;
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < n; ++j) {
            const std::int32_t p[3] = {ClampTrunc(sx + float(i) * px, INT32_MIN, INT32_MAX),
                                       ClampTrunc(sy + float(i) * py, INT32_MIN, INT32_MAX),
                                       ClampTrunc(sz + float(j) * step, INT32_MIN, INT32_MAX)};
            SampleIntoMap(m, p, o, level);
        }
}

void SampleFaceGridDebug(WheelShapeMap& m, const AABBi& b, const std::int32_t o[3], std::int32_t n, int level) {
    SampleFaceGrid(m, b, o, n, level);
}

void DilateMap(WheelShapeMap& m, std::int32_t passes, int level) {
    if (!m.HasLevel(level)) return;
    const WheelShapeMap::Region r = m.levels[level];
    // Results go through a scratch copy so that a pass spreads values by exactly one texel;
    // writing in place would carry a maximum along the scan.
    std::vector<std::uint8_t> scratch(std::size_t(r.width) * std::size_t(r.height));
    for (std::int32_t p = 0; p < std::min(passes, kMaxPasses); ++p) {
        for (std::int32_t y = 0; y < r.height; ++y)
            for (std::int32_t x = 0; x < r.width; ++x) {
                // Rows stop at the level's edges, which keeps the extra rows below out, while
                // columns wrap because they go round the axis.
                const std::uint8_t v[5] = {m.Level(level, x, y), m.Level(level, x, std::max(y - 1, 0)),
                                           m.Level(level, x, std::min(y + 1, r.height - 1)),
                                           m.Level(level, (x + r.width - 1) % r.width, y),
                                           m.Level(level, (x + 1) % r.width, y)};
                scratch[std::size_t(y) * std::size_t(r.width) + std::size_t(x)] = *std::max_element(v, v + 5);
            }
        for (std::int32_t y = 0; y < r.height; ++y)
            for (std::int32_t x = 0; x < r.width; ++x)
                m.Level(level, x, y) = scratch[std::size_t(y) * std::size_t(r.width) + std::size_t(x)];
    }
}

void DownsampleMap(WheelShapeMap& m, int level) {
    // Level 0 has no finer source and is left alone, so callers may loop from 0.
    if (level < 1 || !m.HasLevel(level)) return;
    const WheelShapeMap::Region s = m.levels[level - 1], t = m.levels[level];
    if (s.width == 1 && s.height == 1) {
        m.Level(level, 0, 0) = m.Level(level - 1, 0, 0);
        return;
    }
    for (std::int32_t i = 0; i < t.height; ++i)
        for (std::int32_t j = 0; j < t.width; ++j) {
            // The clamps repeat the last row or column once a source dimension has shrunk to 1.
            const std::int32_t r0 = std::min(2 * i, s.height - 1), r1 = std::min(2 * i + 1, s.height - 1);
            const std::int32_t c0 = std::min(2 * j, s.width - 1), c1 = std::min(2 * j + 1, s.width - 1);
            m.Level(level, j, i) = std::max({m.Level(level - 1, c0, r0), m.Level(level - 1, c1, r0),
                                             m.Level(level - 1, c0, r1), m.Level(level - 1, c1, r1)});
        }
}

void ColumnMaxRow(WheelShapeMap& m, int level) {
    if (!m.HasLevel(level)) return;
    const WheelShapeMap::Region r = m.levels[level];
    for (std::int32_t x = 0; x < r.width; ++x) {
        // Starting at 1 gives a column without geometry a maximum of 1, not 0.
        std::uint8_t v = 1;
        for (std::int32_t y = 0; y < r.height; ++y) v = std::max(v, m.Level(level, x, y));
        m.Level(level, x, r.height) = v;
    }
}

void AngularFilterRow(WheelShapeMap& m, int level, std::int32_t limit) {
    if (!m.HasLevel(level)) return;
    // Picks the coarsest level whose width, rounded down to even, exceeds `limit`, or `level`
    // itself if none does. With widths 64, 32, 16 and 8, a limit of 10 reads the 16 wide level,
    // while 100 makes each level read its own maxima.
    int src = WheelShapeMap::kLevels - 1;
    while (src > level && limit >= (m.levels[src].width & ~1)) --src;
    const WheelShapeMap::Region s = m.levels[src], t = m.levels[level];
    const std::int32_t q = s.width / 4;
    for (std::int32_t j = 0; j < t.width; ++j) {
        const float f = float(j) * float(s.width) / float(t.width);
        const float frac = f - float(std::int32_t(f));
        float best = 0.0f;
        // Looks a quarter turn to both sides and keeps the largest cosine-weighted reach, so a far
        // point also counts, reduced, in neighbouring directions. The added 0.5 keeps the divisor
        // above zero when the source has fewer than 4 columns.
        for (std::int32_t k = -q; k <= q; ++k) {
            // The second modulo is needed because C++ remainders can be negative: column 0 with k
            // = -4 of 16 becomes 12.
            const std::int32_t col = ((std::int32_t(f) + k) % s.width + s.width) % s.width;
            const float v = float(m.Level(src, col, s.height)) *
                            std::cos(float(std::numbers::pi / 2.0) / (float(q) + 0.5f) * (float(k) + frac));
            best = std::max(best, v);
        }
        m.Level(level, j, t.height + 1) = std::uint8_t(ClampTrunc(best, 0, 255));
    }
}

std::string DumpWheelShapeMap(const WheelShapeMap& m, const std::string& folder, int wheel, const char* suffix,
                              int verbosity) {
    if (verbosity < 4 || !m.HasPixels() || folder.empty()) return {};
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(folder) / "data" / "temp" / "wheel_shape";
    // With the error code this reports failure without throwing, and a folder that already exists
    // is no error.
    std::filesystem::create_directories(dir, ec);
    if (ec) return {};
    const std::string path = (dir / fmt::format("{:02d}_{}.bmp", wheel, suffix ? suffix : "raw")).string();
    return m.image.Save(path.c_str()) == 0 ? path : std::string();
}
