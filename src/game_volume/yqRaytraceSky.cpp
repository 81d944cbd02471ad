// The sky of the ray tracer: an HDR image turned into eight half-float levels, and the
// radiance of a direction read from them.
#include "Core/Thread/Logging.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/yqRaytrace.h"
#include "kq_t/LegacyLogLines.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

using legacy_log::Line;
using legacy_log::Text;

namespace {

// How a source bitmap's channels are read.
struct SourceFormat {
    int pixelBytes = 3;       // b = max(3, bytes per pixel)
    int componentBytes = 1;   // 1, 2 (half), 4 (float); 0: fixed texels
    int channels = 3;         // channels that lie inside a pixel
    bool firstChannelOne = false;
    // In texels, while the bitmap's own width is in bytes.
    std::int64_t width = 0, height = 0;
    // ReadChannel does no bounds checks of its own, so it may be called only when this is true.
    bool usable = false;
};

// Works out the layout once per image, so that reading a channel is mere address arithmetic.
SourceFormat DescribeSource(const Bitmap& image) {
    SourceFormat f;
    f.pixelBytes = std::max<int>(3, int(image.GetFlagField(Bitmap::kBytesPerPixelField)));
    switch (image.GetFlagField(Bitmap::kComponentFormatField)) {
    case Bitmap::kFormatExrHalf: f.componentBytes = 2; break;
    case Bitmap::kFormatExrFloat: f.componentBytes = 4; break;
    // Integer channels carry no radiance: a fixed red texel marks them.
    case Bitmap::kFormatExrUInt: f.componentBytes = 0; f.firstChannelOne = true; break;
    case Bitmap::kFormatExrOther: f.componentBytes = 0; break;
    default: f.componentBytes = 1; break;
    }
    // Half floats in 8-byte pixels give 3 channels, the fourth being ignored; in 4-byte pixels
    // they give 2, and the third then reads as 0.
    if (f.componentBytes > 0) f.channels = std::min(3, f.pixelBytes / f.componentBytes);
    // A row of 4096 bytes with 4-byte pixels holds 1024 texels.
    f.width = image.width / f.pixelBytes;
    f.height = image.height;
    // The rows must lie inside the buffer the bitmap claims to have.
    const std::uint64_t stride = std::uint64_t(std::max(image.stride, image.width));
    // The last row needs only its texels, not a full stride: 10 rows of 100 three-byte texels at
    // stride 304 need 304 * 9 + 300 = 3036 bytes.
    f.usable = image.pixels && f.width > 0 && f.height > 0 && image.stride >= 0 &&
               stride * std::uint64_t(f.height - 1) + std::uint64_t(f.width) * std::uint64_t(f.pixelBytes) <=
                   image.capacity;
    return f;
}

// Gives the raw channel value; scale and gamma are applied by Scaled. The caller keeps x and y
// inside the described size.
float ReadChannel(const Bitmap& image, const SourceFormat& f, std::int64_t x, std::int64_t y, int c) {
    if (f.componentBytes == 0) return (c == 0 && f.firstChannelOne) ? 1.0f : 0.0f;
    if (c >= f.channels) return 0.0f;
    const std::uint64_t stride = std::uint64_t(std::max(image.stride, image.width));
    const std::uint8_t* p = image.Bytes() + std::uint64_t(y) * stride + std::uint64_t(x) * std::uint64_t(f.pixelBytes) +
                            std::uint64_t(c) * std::uint64_t(f.componentBytes);
    switch (f.componentBytes) {
    case 2: {
        std::uint16_t h;
        // Copied byte by byte because a channel's address need not be aligned for its type.
        std::memcpy(&h, p, 2);
        return FloatFromHalf(h);
    }
    case 4: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // Bytes map to 0..1, so 255 becomes 1.0.
    default: return float(*p) / 255.0f;
    }
}

// Radiance from a source value; values that are no number become 0.
float Scaled(float v, float scale, float gamma) {
    // A negative base with a fractional gamma gives NaN, which the next line turns into 0.
    const float r = std::pow(v * scale, gamma);
    // Positive infinity becomes 65504, the largest finite half float, so the levels receive a
    // finite value.
    return std::isfinite(r) ? r : (r > 0.0f ? 65504.0f : 0.0f);
}

} // namespace

// Returns to the state without a sky: `loaded` is 0, which makes _SkyRadiance use its palette, and
// all eight levels are empty.
void _YQRaytrace::_SkyProps::Reset() {
    skyIndex = -1;
    skyBox = nullptr;
    textureIndex = -1;
    texture = nullptr;
    imageId = -1;
    imageResource = nullptr;
    sourceImage = nullptr;
    f[0] = -1.0f;
    f[1] = -1.0f;
    f[2] = 0.0f;
    spherical = 0;
    ground[0] = ground[1] = ground[2] = 0.1f;
    maxRadiance = 100.0f;
    rotation = 0.0f;
    mBottomReflLightness = 1.0f;
    mBottomReflLightnessIpExp = 0.2f;
    extra = 0.0f;
    type2 = 0;
    for (Bitmap3h& l : levels) l.Init(0, 0, true, nullptr);
    level0Written = 0;
    lastLevelSize[0] = lastLevelSize[1] = 0;
    levelNear64 = levelNear4096 = 0;
    loaded = 0;
}

// Builds the pyramid straight from the given image, bypassing the skybox lookup. Returns 0 only if
// this call built all levels.
int _YQRaytrace::_SkyProps::Load(const Bitmap* image, int type, float scale, float gamma, float maxRad,
                                 const char* debugPath) {
    // Ids and pointers of an earlier sky are dropped first, since the image given here belongs to
    // none of them. With sourceImage null, a null `image` also finds nothing to fall back on.
    skyIndex = textureIndex = imageId = -1;
    skyBox = texture = imageResource = nullptr;
    sourceImage = nullptr;
    std::int32_t width = 0, height = 0;
    if (image) {
        // The same division as in DescribeSource, so level 0 gets the source's size and its texels
        // are taken over without blending.
        width = image->width / std::max<std::int32_t>(3, std::int32_t(image->GetFlagField(Bitmap::kBytesPerPixelField)));
        height = image->height;
    }
    bool built = false;
    // Type 0 is a dome covering the upper half only, type 1 a full sphere.
    if (type > 1 || type < 0) {
        Line(TLogColor::LightRed, "_YQRaytrace::_SkyProps::Load: Wrong source image type - can load DOME and "
                                  "SPHERICAL maps only.\n");
        YQ_LOG_WARN("_YQRaytrace::_SkyProps::Load: Wrong source image type - can load DOME and SPHERICAL maps only.");
    } else {
        built = GenHDRPyramid(10.0f, 3.0f, width, height, image, type, scale, gamma, maxRad) == 0;
    }
    // Runs after a failed build too; DebugSavePyramid checks level 0 itself. The exponent is 1 /
    // 2.2.
    if (debugPath) DebugSavePyramid(debugPath, 10.0f, 0.45454544f);
    // `loaded` may still be 1 from an earlier pyramid, so it proves nothing about this call
    // without `built`.
    if (built && loaded) {
        Text("_YQRaytrace::_SkyProps::Load: Skybox loaded.\n");
        YQ_LOG_INFO("_YQRaytrace::_SkyProps::Load: Skybox loaded.");
        return 0;
    }
    Line(TLogColor::LightRed, "Error: _YQRaytrace::_SkyProps::Load: Failed to load skybox!\n");
    YQ_LOG_WARN("_YQRaytrace::_SkyProps::Load: Failed to load skybox!");
    return -1;
}

// Makes level 0, then seven levels each from the one before. The parameters that Radiance reads
// are set only after all eight exist, so an early return leaves them and `loaded` as they were.
int _YQRaytrace::_SkyProps::GenHDRPyramid(float f1, float f2, std::int32_t width, std::int32_t height,
                                          const Bitmap* image, int type, float scale, float gamma, float maxRad) {
    // _LoadSkyboxInfo passes null and relies on the sourceImage it has just set.
    if (!image) image = sourceImage;
    if (!image || !image->pixels) return -1;
    if (int r = _GenHDRBitmap0(width, height, image, scale, gamma); r != 0) return r;
    // Level 0 is the first candidate for both; _GenHDRMipmap compares each new level with the best
    // so far, so stale indices would spoil the choice.
    levelNear64 = levelNear4096 = 0;
    for (int n = 1; n < 8; ++n)
        if (int r = _GenHDRMipmap(n); r != 0) return r;
    const Bitmap3h& k = levels[levelNear64];
    Text(fmt::format("_YQRaytrace::_SkyProps::GenHDRPyramid: SkyBox HDR pyramid generated with 16x4 mipmap #{} "
                     "resolution={}x{}.\n",
                     levelNear64, k.width, k.height));
    YQ_LOG_INFO("_YQRaytrace::_SkyProps::GenHDRPyramid: SkyBox HDR pyramid generated with 16x4 mipmap #{}, "
                "resolution={}x{}",
                levelNear64, k.width, k.height);
    f[0] = f2;
    f[1] = f1;
    // The lower bound avoids a division by zero; the usual f1 of 10 gives 0.1.
    f[2] = 1.0f / std::max(f1, 1e-6f);
    spherical = type == 1;
    loaded = 1;
    maxRadiance = maxRad;
    return 0;
}

// Converts the source to half-float radiance, with bilinear resampling if the requested size
// differs from the source's.
int _YQRaytrace::_SkyProps::_GenHDRBitmap0(std::int32_t width, std::int32_t height, const Bitmap* image, float scale,
                                           float gamma) {
    if (!image) image = sourceImage;
    const SourceFormat src = image ? DescribeSource(*image) : SourceFormat{};
    // A source that is empty or claims rows beyond its buffer gives no pyramid.
    if (!src.usable || width <= 0 || height <= 0 || levels[0].Init(width, height, true, nullptr) != 0) {
        Line(TLogColor::LightRed,
             "Error: _YQRaytrace::_SkyProps::_GenHDRBitmap0: Failed to allocate sky bitmap pyramid bitmap #0.\n");
        YQ_LOG_ERROR("_YQRaytrace::_SkyProps::_GenHDRBitmap0: Failed to allocate sky bitmap pyramid bitmap #0.");
        return -1;
    }
    Bitmap3h& l0 = levels[0];
    const bool sameSize = src.width == width && src.height == height;
    for (std::int32_t e = 0; e < height; ++e) {
        // Shrunk or stretched to the source's rows: with 4 source rows and 8 target rows, row 3
        // falls at 1.5, so source rows 1 and 2 weigh half each.
        const double fy = double(e) / double(height) * double(src.height);
        const std::int64_t f = std::int64_t(std::floor(fy));
        const float wl = float(fy - double(f));
        for (std::int32_t i = 0; i < width; ++i) {
            Pixel3h& out = l0.At(i, e);
            if (sameSize) {
                // At equal size each texel is converted on its own, without the four reads and the
                // mixing.
                for (int c = 0; c < 3; ++c) out.c[c] = HalfFromFloat(Scaled(ReadChannel(*image, src, i, e, c), scale, gamma));
                continue;
            }
            const double t = double(i) / double(width) * double(src.width);
            const std::int64_t c0 = std::int64_t(std::floor(t));
            const float wc = float(t - double(c0));
            // The modulo keeps the neighbour inside the image: with 8 source columns, column 7 is
            // blended with column 0, which closes the turn.
            const std::int64_t c1 = (c0 + 1) % src.width, f1 = (f + 1) % src.height;
            for (int c = 0; c < 3; ++c) {
                // Scale and gamma come before the mixing, so radiances are averaged and not the
                // stored, gamma-encoded values.
                const float a = Scaled(ReadChannel(*image, src, c0, f, c), scale, gamma);
                const float b = Scaled(ReadChannel(*image, src, c1, f, c), scale, gamma);
                const float d = Scaled(ReadChannel(*image, src, c0, f1, c), scale, gamma);
                const float g = Scaled(ReadChannel(*image, src, c1, f1, c), scale, gamma);
                out.c[c] = HalfFromFloat((a * (1 - wc) + b * wc) * (1 - wl) + (d * (1 - wc) + g * wc) * wl);
            }
        }
    }
    level0Written = std::uint64_t(width);
    return 0;
}

// Needs level n - 1 to be finished, so the levels must be made in rising order.
int _YQRaytrace::_SkyProps::_GenHDRMipmap(int n) {
    if (n < 1 || n > 7) return -1;
    const Bitmap3h& prev = levels[n - 1];
    Bitmap3h& cur = levels[n];
    // Halved with rounding down but never below 1: 5 x 1 becomes 2 x 1, then 1 x 1, and stays
    // there.
    const std::int32_t w = std::max(1, prev.width / 2), h = std::max(1, prev.height / 2);
    if (!prev.pixels || cur.Init(w, h, true, nullptr) != 0) {
        Line(TLogColor::LightRed,
             fmt::format("Error: _YQRaytrace::_SkyProps::_GenHDRMipmap: Failed to allocate sky bitmap pyramid bitmap "
                         "#{}.\n",
                         n));
        YQ_LOG_ERROR("_YQRaytrace::_SkyProps::_GenHDRMipmap: Failed to allocate sky bitmap pyramid bitmap #{}", n);
        return -1;
    }
    const std::int64_t texels = std::int64_t(w) * h;
    auto texelCount = [&](int level) { return std::int64_t(levels[level].width) * levels[level].height; };
    // For a 1024 x 256 sky, level 6 is 16 x 4 = 64 texels and becomes levelNear64, while level 3
    // at 128 x 32 = 4096 becomes levelNear4096. The strict comparison keeps the finer level on a
    // tie.
    if (std::llabs(texels - 64) < std::llabs(texelCount(levelNear64) - 64)) levelNear64 = n;
    if (std::llabs(texels - 4096) < std::llabs(texelCount(levelNear4096) - 4096)) levelNear4096 = n;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            // The limits matter once a side is down to 1: both columns are then 0, the texel
            // counts twice and the quarter below still gives a true average.
            const std::int32_t xa = std::min(2 * x, prev.width - 1), xb = std::min(2 * x + 1, prev.width - 1);
            const std::int32_t ya = std::min(2 * y, prev.height - 1), yb = std::min(2 * y + 1, prev.height - 1);
            for (int c = 0; c < 3; ++c) {
                // Pairs are added along the row first, then the two sums, with each step rounded
                // to half precision. The four texels 1, 2, 3 and 6 give 3 and 9, then 12 * 0.25 =
                // 3.
                const float s0 = RoundToHalf(FloatFromHalf(prev.At(xa, ya).c[c]) + FloatFromHalf(prev.At(xb, ya).c[c]));
                const float s1 = RoundToHalf(FloatFromHalf(prev.At(xa, yb).c[c]) + FloatFromHalf(prev.At(xb, yb).c[c]));
                cur.At(x, y).c[c] = HalfFromFloat(RoundToHalf(s0 + s1) * 0.25f);
            }
        }
    if (n == 7) {
        lastLevelSize[0] = w;
        lastLevelSize[1] = h;
    }
    return 0;
}

// Finds the sky's colour in a direction by bilinear lookup in one level. The direction need not
// have unit length, as only angles are used.
void _YQRaytrace::_SkyProps::Radiance(const float d[3], int level, float out[3]) const {
    const float horiz = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    // The elevation, from -pi/2 straight down to pi/2 straight up. Taking atan2 with the
    // horizontal length keeps it defined for vertical directions.
    const float a = std::atan2(d[1], horiz);
    // A dome has no texels under the horizon; the fixed ground colour stands in, whatever the
    // level.
    if (!spherical && a < 0.0f) {
        std::memcpy(out, ground, sizeof ground);
        return;
    }
    // Levels outside 0..7 use the nearest existing one.
    const Bitmap3h& l = levels[std::clamp(level, 0, 7)];
    const std::int32_t W = l.width, H = l.height;
    if (!l.pixels || W < 1 || H < 1) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    // The turn is mapped to 0..1, with `rotation` in radians: direction (1, 0, 0) without rotation
    // gives 0.5.
    float u = (std::atan2(d[2], d[0]) + 3.1415927f + rotation) / 6.2831855f;
    if (!std::isfinite(u)) u = 0.0f;
    // The longitude may run past a full turn with a rotation; bring it back to [0, 1).
    u -= std::floor(u);
    // One whole width is added here and removed by the modulo: with W = 8 and u = 0.5, cx is 12
    // and the column is 4. The modulo also folds back a u that rounding brought up to exactly 1.
    const float cx = float(W) * u + float(W);
    const std::int64_t tx = std::int64_t(cx);
    const std::int32_t c0 = std::int32_t(tx % W), c1 = (c0 + 1) % W;
    const float hw = cx - float(tx);
    // Height 0..1 over the image: the horizon is at 0.5 on a sphere and 0 on a dome, and straight
    // up is 1 on both.
    const float v = spherical ? a * 0.31830987f + 0.5f : a * 0.63661975f;
    float ry = float(H) * v;
    // The negated test sends NaN to row 0 too, before the value is cast to an integer.
    if (!(ry > 0.0f)) ry = 0.0f;
    // Unlike columns, rows do not wrap: at the top the last row is used alone.
    ry = std::min(ry, float(H - 1));
    const std::int32_t r0 = std::min(std::int32_t(ry), H - 1), r1 = std::min(r0 + 1, H - 1);
    const float t = ry - float(std::int32_t(ry));
    for (int c = 0; c < 3; ++c) {
        auto T = [&](std::int32_t x, std::int32_t y) { return FloatFromHalf(l.At(x, y).c[c]); };
        const float v0 = T(c1, r0) * hw + T(c0, r0) * (1 - hw);
        const float v1 = T(c1, r1) * hw + T(c0, r1) * (1 - hw);
        const float r = v0 * (1 - t) + v1 * t;
        // Finiteness is tested before the clamp, because clamping lets NaN through.
        out[c] = std::clamp(std::isfinite(r) ? r : 0.0f, 0.0f, maxRadiance);
    }
}

// Draws level 0 with the smaller levels in a strip beneath it. `divisor` is the radiance shown as
// full brightness.
int _YQRaytrace::_SkyProps::DebugSavePyramid(const char* path, float divisor, float exponent) const {
    if (!path) return -1;
    const Bitmap3h& l0 = levels[0];
    if (l0.width <= 0 || l0.height <= 0 || !l0.pixels) {
        Line(TLogColor::LightRed, "Error: _YQRaytrace::_SkyProps::DebugSavePyramid: Pyramid not set up properly!\n");
        return -1;
    }
    Bitmap out;
    // Sized for one-pixel gaps: a 1024 x 256 sky gives 1037 x 387, where level 1 takes rows 258 to
    // 385.
    const std::int32_t ow = l0.width + 13, oh = l0.height * 3 / 2 + 3;
    if (out.Init(ow, oh, true, nullptr) != 0) {
        Line(TLogColor::LightRed, "Error: _YQRaytrace::_SkyProps::DebugSavePyramid: Failed to allocate output bitmap!\n");
        return -1;
    }
    std::fill(out.Words(), out.Words() + std::size_t(ow) * std::size_t(oh), 0xFF777777u);
    auto draw = [&](const Bitmap3h& l, std::int32_t ox, std::int32_t oy) {
        for (std::int32_t y = 0; y < l.height; ++y)
            for (std::int32_t x = 0; x < l.width; ++x) {
                // Turned upside down: row 0 of a level is its lowest elevation, but the bitmap's
                // first row is its top.
                const std::int32_t px = ox + x, py = oy + (l.height - 1 - y);
                // Very small skies have levels held at width 1, so the strip is clipped rather
                // than relied on to fit.
                if (px < 0 || py < 0 || px >= ow || py >= oh) continue;
                std::uint32_t word = 0;
                bool positive = false;
                for (int c = 0; c < 3; ++c) {
                    // With divisor 10 and exponent 1 / 2.2, radiance 10 becomes 255 and radiance 1
                    // about 90.
                    const float v = std::pow(RoundToHalf(FloatFromHalf(l.At(x, y).c[c]) / divisor), exponent);
                    positive = positive || v > 0.0f;
                    const float b = std::isfinite(v) ? std::round(v * 255.0f) : (v > 0 ? 255.0f : 0.0f);
                    word |= std::uint32_t(std::clamp(b, 0.0f, 255.0f)) << (8 * c);
                }
                // A texel that is black in all channels keeps alpha 0; the others are opaque.
                if (positive) word |= 0xFF000000u;
                out.Words()[std::size_t(py) * std::size_t(ow) + std::size_t(px)] = word;
            }
    };
    draw(l0, 1, 1);
    std::int32_t x = 1;
    for (int n = 1; n < 8; ++n) {
        // A build that broke off leaves later levels empty; those made before it are still drawn.
        if (!levels[n].pixels) break;
        draw(levels[n], x, l0.height + 2);
        x += levels[n].width + 1;
    }
    const char* dot = std::strrchr(path, '.');
    // The ending alone selects the format, in all lower or all upper case; with another ending
    // nothing is written and the call fails.
    const std::string ext = dot ? dot : "";
    bool ok = false;
    if (ext == ".bmp" || ext == ".BMP")
        ok = out.WriteBMP(path, true, false) >= 0;
    else if (ext == ".png" || ext == ".PNG")
        ok = out.SavePNG(path) == 0;
    if (!ok)
        Line(TLogColor::LightRed,
             fmt::format("Error: _YQRaytrace::_SkyProps::DebugSavePyramid: Failed to save output bitmap as '{}'!\n", path));
    out.Init(0, 0, true, nullptr);
    return ok ? 0 : -1;
}

// Finds the project's sky object through the lookup callback and builds its pyramid. Both the
// project core and the callback may be absent.
void _YQRaytrace::_LoadSkyboxInfo(const char* debugPath) {
    sky.skyIndex = projCore ? projCore->skyObject : -1;
    sky.skyBox = sky.texture = sky.imageResource = nullptr;
    sky.textureIndex = sky.imageId = -1;
    std::string name;
    const Bitmap* image = skyboxLookup ? skyboxLookup(sky.skyIndex, name) : nullptr;
    if (image && image->pixels) {
        // Must be set before GenHDRPyramid, which is given a null image and reads this one.
        sky.sourceImage = image;
        sky.imageResource = image;
        const std::int32_t b = std::max<std::int32_t>(3, std::int32_t(image->GetFlagField(Bitmap::kBytesPerPixelField)));
        // Type 0: the project's skybox is read as a dome, with gamma 2.2 and radiance limited to
        // 100.
        sky.GenHDRPyramid(10.0f, 3.0f, image->width / b, image->height, nullptr, 0, 1.0f, 2.2f, 100.0f);
        // The pyramid dump is a debug aid: written only where a debug folder was named.
        if (debugPath)
            sky.DebugSavePyramid(debugPath, 10.0f, 0.45454544f);
        else if (!debugFolder.empty())
            sky.DebugSavePyramid((debugFolder + "/skybox_pyramid.png").c_str(), 10.0f, 0.45454544f);
    } else {
        sky.sourceImage = nullptr;
    }
    if (!sky.loaded)
        Line(TLogColor::LightRed, "Error: _YQRaytrace::_LoadSkyboxInfo: Failed to load skybox!\n");
    else
        Text(fmt::format("Skybox '{}' loaded.\n", name.empty() ? "?" : name));
}

void _YQRaytrace::_SkyRadiance(const RaytraceJob& job, const float d[3], int level, float out[3]) const {
    if (!sky.loaded) {
        static constexpr float kPalette[9][3] = {{0, 0, 0.5f}, {0, 0, 1}, {0, 0.5f, 1},   {0, 1, 0.5f}, {0.5f, 1, 0.5f},
                                                 {1, 1, 0},    {1, 0.5f, 0}, {1, 0, 0}, {1, 0, 1}};
        // The remainder of a negative number is negative in C++, so 9 is added and the modulo
        // taken again: job -1 gets colour 8.
        const int k = ((job.jobNumber % 9) + 9) % 9;
        std::memcpy(out, kPalette[k], sizeof kPalette[k]);
        return;
    }
    sky.Radiance(d, level, out);
}
