/*
 * Turns a panorama or a ready cubemap into a GPU cube texture. The first GetTexture runs Load,
 * which copies the linked image and hands it to SetImage; that converts dome and sphere panoramas
 * through ConvertToCubemap, uploads the six faces and frees the pixels. The conversion walks the
 * texels of each face, turns each into a direction, finds its place in the panorama and blends in
 * a ground colour below a dome's horizon. One Layout record describes the pixel format to the
 * reading, rounding and writing steps, so values stay in the source's own channel units from start
 * to end.
 */
#include "Render/PreRender/Resources/Textures/SkyboxTexture.h"

#include "Core/Asset/Asset.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Textures/Sampler.h"
#include "Render/PreRender/Resources/Textures/Texture.h"
#include "Render/XSerFields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace yq::render {

namespace {

// ---- channel layouts of the supported panorama formats ----------------------------------------------

enum class Channel : std::uint8_t { U8, U16, U32, I8, I16, I32, F32, Packed16, Packed32 };

// Channels are numbered logically (red first), whatever their place in memory. `order` serves the
// byte-addressed formats, `shift` and `bits` the packed ones.
struct Layout {
    Channel channel = Channel::U8;
    std::uint32_t count = 0;               // logical channels stored
    std::uint32_t bytesPerPixel = 0;
    std::array<std::uint8_t, 4> order{0, 1, 2, 3}; // storage slot of logical channel c
    std::array<std::uint32_t, 4> shift{};  // packed formats
    std::array<std::uint32_t, 4> bits{};
    // Takes a 0..1 ground colour to channel units; for packed formats it is also the largest value
    // a channel can hold.
    std::array<double, 4> groundScale{};
    bool seamBlend = false;
};

// `size` is the bytes of one channel: RGB16U has 3 channels of 2 bytes, so 6 bytes per pixel.
Layout Bytes(Channel ch, std::uint32_t count, std::uint32_t size, double scale, bool seam = false,
             std::array<std::uint8_t, 4> order = {0, 1, 2, 3}) {
    Layout l;
    l.channel = ch;
    l.count = count;
    l.bytesPerPixel = count * size;
    l.order = order;
    l.groundScale = {scale, scale, scale, scale};
    l.seamBlend = seam;
    return l;
}

Layout Packed(Channel ch, std::uint32_t count, std::array<std::uint32_t, 4> shift, std::array<std::uint32_t, 4> bits) {
    Layout l;
    l.channel = ch;
    l.count = count;
    l.bytesPerPixel = ch == Channel::Packed16 ? 2 : 4;
    l.shift = shift;
    l.bits = bits;
    // The scale is the field's maximum: RGB565 gets 31, 63 and 31, and 0 for the absent fourth
    // channel.
    for (std::uint32_t c = 0; c < 4; ++c)
        l.groundScale[c] = bits[c] ? double((1u << bits[c]) - 1u) : 0.0;
    return l;
}

// False for a format no resampler takes. Float formats scale the ground colour by
// 1: their channels hold the colour itself, and the largest float would make every
// non-zero ground component infinite.
bool LayoutOf(PixelFormat format, Layout& out) {
    using F = PixelFormat;
    // Logical red lies in slot 2 and blue in slot 0; green and alpha keep their places.
    constexpr std::array<std::uint8_t, 4> bgr{2, 1, 0, 3};
    switch (format) {
    case F::RGB888: out = Bytes(Channel::U8, 3, 1, 255, true); return true;
    case F::RGBA8888: out = Bytes(Channel::U8, 4, 1, 255, true); return true;
    case F::RGB565: out = Packed(Channel::Packed16, 3, {11, 5, 0, 0}, {5, 6, 5, 0}); return true;
    case F::RGBA5551: out = Packed(Channel::Packed16, 4, {11, 6, 1, 0}, {5, 5, 5, 1}); return true;
    case F::RGBA4444: out = Packed(Channel::Packed16, 4, {12, 8, 4, 0}, {4, 4, 4, 4}); return true;
    case F::RGB10A2: out = Packed(Channel::Packed32, 4, {22, 12, 2, 0}, {10, 10, 10, 2}); return true;
    case F::BGR888: out = Bytes(Channel::U8, 3, 1, 255, true, bgr); return true;
    case F::BGRA8888: out = Bytes(Channel::U8, 4, 1, 255, true, bgr); return true;
    case F::SRGB888: out = Bytes(Channel::U8, 3, 1, 255); return true;
    case F::SRGB888A8: out = Bytes(Channel::U8, 4, 1, 255); return true;
    case F::A8: out = Bytes(Channel::U8, 1, 1, 255); return true;
    case F::LA88: out = Bytes(Channel::U8, 2, 1, 255); return true;
    case F::RGB16U: out = Bytes(Channel::U16, 3, 2, 65535); return true;
    case F::RGBA16U: out = Bytes(Channel::U16, 4, 2, 65535); return true;
    case F::R32f: out = Bytes(Channel::F32, 1, 4, 1.0); return true;
    case F::RGB32f: out = Bytes(Channel::F32, 3, 4, 1.0); return true;
    case F::RGBA32f: out = Bytes(Channel::F32, 4, 4, 1.0); return true;
    case F::Int8: out = Bytes(Channel::I8, 1, 1, 127); return true;
    case F::Int16: out = Bytes(Channel::I16, 1, 2, 32767); return true;
    case F::Int32: out = Bytes(Channel::I32, 1, 4, 2147483647.0); return true;
    case F::UInt8: out = Bytes(Channel::U8, 1, 1, 255); return true;
    case F::UInt16: out = Bytes(Channel::U16, 1, 2, 65535); return true;
    case F::UInt32: out = Bytes(Channel::U32, 1, 4, 4294967295.0); return true;
    default: return false;
    }
}

// Copies bytes rather than casting the pointer, since a pixel's address need not be aligned for T.
template <class T>
T Load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void Store(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// A value of the channel type by truncation, clamped to the type's range first so
// that colours read from files (out of 0..1, NaN) stay defined.
template <class T>
double Truncate(double v) {
    // Floats are only narrowed, so values outside 0..1 and NaN pass through.
    if constexpr (std::is_floating_point_v<T>)
        return double(T(v));
    else {
        // NaN is the one value unequal to itself; converting it to an integer would be undefined.
        if (!(v == v))
            return 0;
        // The clamp must come before the cast, as an out-of-range conversion is undefined too. For
        // 8 bits, 300 gives 255, -5 gives 0 and 254.9 gives 254.
        v = std::clamp(v, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max()));
        return double(T(v));
    }
}

double TruncateChannel(const Layout& l, std::uint32_t c, double v) {
    switch (l.channel) {
    case Channel::U8: return Truncate<std::uint8_t>(v);
    case Channel::U16: return Truncate<std::uint16_t>(v);
    case Channel::U32: return Truncate<std::uint32_t>(v);
    case Channel::I8: return Truncate<std::int8_t>(v);
    case Channel::I16: return Truncate<std::int16_t>(v);
    case Channel::I32: return Truncate<std::int32_t>(v);
    case Channel::F32: return Truncate<float>(v);
    case Channel::Packed16:
    case Channel::Packed32:
        if (!(v == v))
            return 0;
        // After the clamp the value is not negative, so floor equals truncation; a 5-bit field
        // ends at 31.
        return std::floor(std::clamp(v, 0.0, l.groundScale[c]));
    }
    return 0;
}

// Gives raw channel values, not 0..1 fractions, in logical order. A double holds every 32-bit
// integer exactly. Entries of `out` from `count` on are left untouched.
void ReadPixel(const Layout& l, const std::uint8_t* p, double out[4]) {
    if (l.channel == Channel::Packed16 || l.channel == Channel::Packed32) {
        const std::uint32_t word = l.channel == Channel::Packed16 ? Load<std::uint16_t>(p) : Load<std::uint32_t>(p);
        for (std::uint32_t c = 0; c < l.count; ++c)
            out[c] = double((word >> l.shift[c]) & ((1u << l.bits[c]) - 1u));
        return;
    }
    for (std::uint32_t c = 0; c < l.count; ++c) {
        // bytesPerPixel / count is the size of one channel. In BGR888 red has slot 2, so it is
        // read from p + 2.
        const std::uint8_t* q = p + std::size_t(l.order[c]) * (l.bytesPerPixel / l.count);
        switch (l.channel) {
        case Channel::U8: out[c] = *q; break;
        case Channel::U16: out[c] = Load<std::uint16_t>(q); break;
        case Channel::U32: out[c] = Load<std::uint32_t>(q); break;
        case Channel::I8: out[c] = Load<std::int8_t>(q); break;
        case Channel::I16: out[c] = Load<std::int16_t>(q); break;
        case Channel::I32: out[c] = Load<std::int32_t>(q); break;
        case Channel::F32: out[c] = Load<float>(q); break;
        default: break;
        }
    }
}

// The inverse of ReadPixel. The plain casts need values already brought into range by
// TruncateChannel.
void WritePixel(const Layout& l, std::uint8_t* p, const double in[4]) {
    if (l.channel == Channel::Packed16 || l.channel == Channel::Packed32) {
        std::uint32_t word = 0;
        // The mask keeps each field off its neighbours: full red in RGB565 is 31 shifted by 11, or
        // 0xF800.
        for (std::uint32_t c = 0; c < l.count; ++c)
            word |= (std::uint32_t(in[c]) & ((1u << l.bits[c]) - 1u)) << l.shift[c];
        if (l.channel == Channel::Packed16)
            Store(p, std::uint16_t(word));
        else
            Store(p, word);
        return;
    }
    for (std::uint32_t c = 0; c < l.count; ++c) {
        std::uint8_t* q = p + std::size_t(l.order[c]) * (l.bytesPerPixel / l.count);
        switch (l.channel) {
        case Channel::U8: *q = std::uint8_t(in[c]); break;
        case Channel::U16: Store(q, std::uint16_t(in[c])); break;
        case Channel::U32: Store(q, std::uint32_t(in[c])); break;
        case Channel::I8: Store(q, std::int8_t(in[c])); break;
        case Channel::I16: Store(q, std::int16_t(in[c])); break;
        case Channel::I32: Store(q, std::int32_t(in[c])); break;
        case Channel::F32: Store(q, float(in[c])); break;
        default: break;
        }
    }
}

// Reflects an index at both ends with the edge texel repeated, over a period of 2n. With n = 4,
// index -1 becomes 7 and then 0, 4 becomes 3, and 5 becomes 2. n must be above zero.
std::int64_t Mirror(std::int64_t i, std::int64_t n) {
    std::int64_t m = i % (2 * n);
    // The remainder takes the sign of `i`, so negative indices are moved up by one period.
    if (m < 0)
        m += 2 * n;
    return m < n ? m : 2 * n - 1 - m;
}

// The panorama behind the resamplers: its first level, read with mirrored indices.
struct Panorama {
    // The layout and the pixels are borrowed; both must outlive this view.
    const Layout& layout;
    const std::uint8_t* pixels;
    std::int64_t width;
    std::int64_t height;

    const std::uint8_t* At(std::int64_t x, std::int64_t y) const {
        // Rows are taken as tightly packed, without padding. The offset is computed in size_t so
        // that large images do not overflow 32 bits.
        return pixels + (std::size_t(Mirror(y, height)) * std::size_t(width) + std::size_t(Mirror(x, width))) *
                            layout.bytesPerPixel;
    }
    // Each channel interpolated, then truncated to its type.
    void SampleBilinear(float x, float y, double out[4]) const {
        // floor, unlike a cast, rounds negative coordinates down and keeps the weights in 0..1: y
        // = -0.25 gives row -1 with weight 0.75 on row 0.
        const float fx0 = std::floor(x), fy0 = std::floor(y);
        const std::int64_t x0 = std::int64_t(fx0), y0 = std::int64_t(fy0);
        const double fx = double(x - fx0), fy = double(y - fy0);
        double p00[4], p10[4], p01[4], p11[4];
        ReadPixel(layout, At(x0, y0), p00);
        ReadPixel(layout, At(x0 + 1, y0), p10);
        ReadPixel(layout, At(x0, y0 + 1), p01);
        // The neighbour past the last column or row is mirrored by At, so no bounds test is needed
        // here.
        ReadPixel(layout, At(x0 + 1, y0 + 1), p11);
        for (std::uint32_t c = 0; c < layout.count; ++c) {
            const double v = (p11[c] * fx + p01[c] * (1 - fx)) * fy + (p10[c] * fx + p00[c] * (1 - fx)) * (1 - fy);
            out[c] = TruncateChannel(layout, c, v);
        }
    }
};

} // namespace

// `s` and `t` run over -1..1 on the face. Faces go +X, -X, +Y, -Y, +Z, -Z, and any index above 4
// is taken as -Z.
TVector3<float> CubemapFaceDirection(std::uint32_t face, float s, float t) {
    TVector3<float> d;
    switch (face) {
    case 0: d = {1, -t, -s}; break;
    case 1: d = {-1, -t, s}; break;
    case 2: d = {s, 1, t}; break;
    case 3: d = {s, -1, -t}; break;
    case 4: d = {s, -t, 1}; break;
    default: d = {-s, -t, -1}; break;
    }
    // One component is always 1 or -1, so the length is at least 1: the division is defined and
    // d.y stays within the domain of the caller's asin.
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {d.x / len, d.y / len, d.z / len};
}

// Pulls the left and right edges of each row towards their common mean, fading the correction out
// over about 2.5% of the width on each side. It works on bytes alike, alpha included, so RGB and
// BGR need no distinction.
Image SkyboxTexture::BlendSeam(const Image& source) {
    const std::uint32_t bpp = source.format == PixelFormat::RGB888 || source.format == PixelFormat::BGR888 ? 3 : 4;
    // The product is formed in 64 bits, so large dimensions cannot wrap and pass the size test.
    if (source.mips.empty() || !source.mips.front().data ||
        std::uint64_t(source.mips.front().width) * source.mips.front().height * bpp > source.mips.front().size)
        return Image();
    const Image::MipMap& m = source.mips.front();
    Image out(ImageSize{m.width, m.height}, source.format);
    if (out.mips.empty() || !out.mips[0].data)
        return out;
    const std::uint32_t W = m.width;
    // For a width of 1000, w is 25, A is 25 and B is 974: columns 0 to 24 and 975 to 999 are
    // corrected, the rest copied.
    const float w = float(W) * 0.05f * 0.5f;
    const auto A = std::int64_t(w);
    const auto B = std::int64_t(float(W) - 1.0f - w);
    const std::size_t row = std::size_t(W) * bpp;
    for (std::uint32_t y = 0; y < m.height; ++y) {
        const std::uint8_t* src = m.data + y * row;
        std::uint8_t* dst = out.mips[0].data + y * row;
        const std::uint8_t* p0 = src;
        const std::uint8_t* p1 = src + (W - 1) * std::size_t(bpp);
        float left[4], right[4];
        for (std::uint32_t c = 0; c < bpp; ++c) {
            // With edge values 100 and 120 the mean is 110, so the left side is raised by up to 10
            // and the right side lowered by up to 10.
            const float mean = (float(p0[c]) + float(p1[c])) * 0.5f;
            left[c] = mean - float(p0[c]);
            right[c] = mean - float(p1[c]);
        }
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::uint8_t* s = src + x * std::size_t(bpp);
            std::uint8_t* d = dst + x * std::size_t(bpp);
            const float* corr = nullptr;
            float D = 0;
            if (std::int64_t(x) < A) {
                // Full correction at column 0, falling linearly to none at w.
                D = 1.0f - float(x) / w;
                corr = left;
            } else if (std::int64_t(x) > B) {
                // Rises towards the right edge: at width 1000, column 975 gets 1/25 and column 999
                // gets 25/25.
                D = float(std::int64_t(x) - B) / w;
                corr = right;
            }
            if (!corr) {
                std::memcpy(d, s, bpp);
                continue;
            }
            // On narrow images the quotient can pass 1: width 20 has w = 0.5 and B = 18, so column
            // 19 would get 2.
            D = std::clamp(D, 0.0f, 1.0f);
            for (std::uint32_t c = 0; c < bpp; ++c)
                d[c] = std::uint8_t(std::clamp(float(s[c]) + corr[c] * D, 0.0f, 255.0f));
        }
    }
    return out;
}

// Resamples the first level of a panorama into six faces of the same pixel format. Returns an
// empty image on failure; `source` is not changed.
Image SkyboxTexture::ConvertToCubemap(const Image& source, const TVector4<float>& groundColor, float fadeStrength,
                                      bool dome) {
    Layout layout;
    if (!LayoutOf(source.format, layout) || source.mips.empty() || !source.mips.front().data ||
        source.mips.front().width == 0 || source.mips.front().height == 0) {
        YQ_LOG_ERROR("Unsupported image format");
        return Image();
    }
    const Image::MipMap& level = source.mips.front();
    // Later reads have no bounds test against the buffer, so a level shorter than its dimensions
    // claim is refused here.
    if (std::uint64_t(level.width) * level.height * layout.bytesPerPixel > level.size) {
        YQ_LOG_ERROR("Unsupported image format");
        return Image();
    }
    Image blended;
    const Image* src = &source;
    // The first and last columns meet where atan2 jumps between -pi and pi. Sampling mirrors there
    // instead of wrapping, so the edges are matched beforehand.
    if (layout.seamBlend) {
        blended = BlendSeam(source);
        if (blended.mips.empty() || !blended.mips[0].data)
            return Image();
        src = &blended;
    }
    Image out(ImageSize{kSkyboxFaceSize, kSkyboxFaceSize}, 1, true, source.format);
    if (out.mips.empty() || !out.mips[0].data)
        return Image();
    // `blended` has the source's dimensions, so `level` describes either buffer.
    const Panorama pano{layout, src->mips[0].data, std::int64_t(level.width), std::int64_t(level.height)};
    const float W1 = float(level.width - 1), H1 = float(level.height - 1);
    const float color[4] = {groundColor.x, groundColor.y, groundColor.z, groundColor.w};
    double ground[4] = {};
    // Converted once to channel units: 0.5 in an 8-bit channel becomes 127.5 and then 127.
    for (std::uint32_t c = 0; c < layout.count; ++c)
        ground[c] = TruncateChannel(layout, c, double(color[c]) * layout.groundScale[c]);
    const std::size_t faceTexels = std::size_t(kSkyboxFaceSize) * kSkyboxFaceSize;
    std::uint8_t* dst = out.mips[0].data;
    for (std::uint32_t f = 0; f < 6; ++f) {
        for (std::uint32_t j = 0; j < kSkyboxFaceSize; ++j) {
            // Texel 0 lies at -1 and the last one a single step short of 1.
            const float t = float(j) / float(kSkyboxFaceSize) * 2.0f - 1.0f;
            for (std::uint32_t k = 0; k < kSkyboxFaceSize; ++k) {
                const float s = float(k) / float(kSkyboxFaceSize) * 2.0f - 1.0f;
                const TVector3<float> d = CubemapFaceDirection(f, s, t);
                // 0.1591 is about 1/(2 pi), taking the angle to 0..1; the +X direction lands in
                // the middle column.
                const float u = std::atan2(d.z, d.x) * 0.1591f + 0.5f;
                // A sphere spreads -90..90 degrees over 0..1 (0.3183 is about 1/pi). A dome
                // spreads 0..90 degrees over 0..1 (0.6366 is about 2/pi), so directions below its
                // horizon give a negative v.
                const float v = dome ? std::asin(d.y) * 0.6366f : std::asin(d.y) * 0.3183f + 0.5f;
                double value[4] = {};
                // For a negative v the mirrored rows give a reflection of the dome above the
                // horizon, which the ground colour then covers.
                pano.SampleBilinear(u * W1, v * H1, value);
                if (v < 0.0f) {
                    // Capped at 1 so that rounding cannot make the base of pow negative.
                    const double depth = std::min(1.0, double(-v));
                    // m is the share of panorama kept. At v = -0.5 a strength of 2 keeps 0.25,
                    // leaving three quarters ground; a strength of 0 keeps everything.
                    double m = std::pow(1.0 - depth, double(fadeStrength));
                    // A NaN result keeps the panorama; an infinite one, from a negative strength,
                    // is clamped to 1.
                    m = m == m ? std::clamp(m, 0.0, 1.0) : 1.0;
                    for (std::uint32_t c = 0; c < layout.count; ++c)
                        value[c] = TruncateChannel(layout, c, ground[c] * (1.0 - m) + value[c] * m);
                }
                // Faces follow one another in the buffer, each stored row by row.
                WritePixel(layout, dst + (f * faceTexels + std::size_t(j) * kSkyboxFaceSize + k) * layout.bytesPerPixel,
                           value);
            }
        }
    }
    return out;
}

// ---- the skybox resource ------------------------------------------------------------------------------

SkyboxTexture::SkyboxTexture() {
    // The same ids are tested again before the loaded values are cast.
    samplerLink.assetType = kSamplerType;
    imageLink.assetType = kImageType;
}

bool SkyboxTexture::Load() {
    // Set before any work, so that GetTexture does not repeat a failed load at every call.
    loadAttempted = true;
    Asset* asset = imageLink.GetAsset();
    if (asset) {
        if (!asset->value.HasValue())
            asset->EnsureLoaded();
        if (asset->value.GetTypeId() == kImageType && asset->value.GetHeapPtr()) {
            // The asset's heap value is read as a shared_ptr<void>; the type id tested above is
            // what justifies the cast to Image.
            const auto& holder = *static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr());
            if (holder) {
                // SetImage overwrites and moves from its argument, so it gets a copy and the
                // asset's image stays whole.
                Image copy(*static_cast<const Image*>(holder.get()));
                SetImage(copy, textureType, color, strength);
            }
        }
        // The pixels have been copied by now, so the asset's value is released whether or not it
        // was usable.
        if (Asset* again = imageLink.GetAsset())
            again->ReleaseValue();
    }
    valid = image.IsValid();
    return valid;
}

// Consumes `source`: panoramas are replaced by their cubemap, and the result is moved into
// `image`. The type, colour and strength are stored only once the upload has succeeded.
bool SkyboxTexture::SetImage(Image& source, SkyTextureType type, const TVector4<float>& groundColor,
                             float fadeStrength) {
    if (!source.IsValid()) {
        YQ_LOG_ERROR("Failed to load skybox image");
        return false;
    }
    if (type == SkyTextureType::Dome || type == SkyTextureType::Sphere)
        source = ConvertToCubemap(source, groundColor, fadeStrength, type == SkyTextureType::Dome);
    // Catches both a failed conversion and an image of another type that is not already a cubemap.
    if (!source.IsValid() || !source.IsCubemap()) {
        YQ_LOG_ERROR("Failed to convert skybox image to cubemap");
        return false;
    }
    // Must precede the upload, which reads the member.
    image = std::move(source);
    if (!UploadTexture()) {
        YQ_LOG_ERROR("Failed to create HW texture for the skybox image");
        return false;
    }
    textureType = type;
    color = groundColor;
    strength = fadeStrength;
    // Only after the upload, which takes its data from these pixels.
    image.FreeData();
    valid = image.IsValid();
    return true;
}

bool SkyboxTexture::UploadTexture() {
    if (!image.IsValid())
        return false;
    // An image without levels has nothing to send and counts as success.
    if (image.mips.empty())
        return true;
    ResourceContext* context = GetResourceContext();
    if (!context)
        return false;
    const Image::MipMap& first = image.mips.front();
    // An existing texture is updated in place, all six faces of the first level at once, so the
    // handle stays the same.
    if (resource.IsValid()) {
        const TextureBox box{0, first.width, 0, first.height, 0, 6};
        return context->UpdateTexture(resource, box, image.format, first.data, 0, 1);
    }
    TextureCreateRecord record;
    record.desc = DescribeImageTexture(image, usage, false);
    // The general image description is overridden to make a cube: six layers of depth 1.
    record.desc.type = TextureType::TextureCube;
    record.desc.depth = 1;
    record.desc.layers = 6;
    record.dataFormat = image.format;
    record.name = "Skybox";
    NormalizedTextureDescription norm;
    if (first.data) {
        // The normalized byte count must fit in what the image holds, or the copy below would read
        // past its end.
        if (!TextureDescription::Normalize(record.desc, image.format, true, false, &norm) ||
            norm.dataBytes > ImageLevelBytes(image))
            return false;
        record.data.assign(image.data.begin(), image.data.begin() + std::ptrdiff_t(norm.dataBytes));
    }
    resource = context->CreateTexture(std::move(record));
    // Creation reports failure through the id of the returned handle.
    return IsValidResourceId(resource.GetResourceId());
}

// Loads on the first call only; the handle may still be invalid afterwards.
const ResourceHandle& SkyboxTexture::GetTexture() {
    if (!loadAttempted)
        Load();
    return resource;
}

// Empty when the link has no asset or the asset does not hold a sampler.
ResourceHandle SkyboxTexture::GetSamplerResource() {
    Asset* asset = samplerLink.GetAsset();
    if (!asset)
        return {};
    if (!asset->value.HasValue())
        asset->EnsureLoaded();
    if (asset->value.GetTypeId() != kSamplerType || !asset->value.GetHeapPtr())
        return {};
    auto* sampler = static_cast<Sampler*>(static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr())->get());
    if (!sampler)
        return {};
    // The GPU sampler is kept in the asset's own Sampler object, so later calls reuse it while
    // that object lives.
    return sampler->EnsureResource();
}

// Only links and settings pass through the node; the pixels come from the linked image in Load.
void SkyboxTexture::XSer(XNode& node) {
    xser::LinkField(node, "sampler", samplerLink);
    xser::LinkField(node, "image", imageLink);
    xser::EnumField(node, "usage", usage);
    xser::EnumField(node, "textureType", textureType);
    xser::RecordField(node, "color", [this](XNode& c) {
        xser::FloatField(c, "x", color.x);
        xser::FloatField(c, "y", color.y);
        xser::FloatField(c, "z", color.z);
        xser::FloatField(c, "w", color.w);
    });
    xser::FloatField(node, "strength", strength);
}

void SkyboxTexture::CollectAssetLinks(AssetLinkSet& links) {
    links.Add(samplerLink);
    links.Add(imageLink);
}

} // namespace yq::render
