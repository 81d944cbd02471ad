#pragma once
// Transformed copies of pixel data: every destination pixel reads the source at
// the position the inverse of a 3x3 matrix gives, through one of two filters and
// one of four address modes. Source and destination share one PixelFormat; there
// is no format conversion here (see PixelConvert.h).
//
// The matrix maps source positions to destination positions with row vectors,
// (x, y, 1) * m; destination pixel (i, j) reads at (i, j, 1) * inverse, with the
// positions accumulated by addition per pixel and per row. No half-pixel offset.
//
//   TMatrix3<float> scale(2, 0, 0, 0, 2, 0, 0, 0, 1);
//   TransformPixels2D(dst, 2 * w, 2 * h, 8 * w, src, w, h, 4 * w, PixelFormat::RGBA8888, scale,
//                     PixelAddressMode::Clamp, PixelFilter::Bilinear);

#include "Core/CoreEnums.h"
#include "Core/Script/Math/TMatrix3.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace yq {

enum class PixelAddressMode : uint32_t { Border = 0, Clamp = 1, Repeat = 2, Mirror = 3 };
enum class PixelFilter : uint8_t { Nearest = 0, Bilinear = 1 };

// One side of a transform job.
struct PixelView {
    const uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t pitch = 0;
};

struct TransformPixelsJob {
    PixelView src;
    PixelView dst; // `data` is written
    TMatrix3<float> matrix;
};

struct TransformPixelsOptions {
    uint8_t filter = 0;
    int32_t addressMode = 0;
    int32_t format = 0;
};

// Fills the destination; false (logged "Unsupported pixel format", destination
// untouched) for a format without a pixel type, an address mode above 3 or a
// filter above 1, and for negative sizes or an empty source under a non-empty
// destination. An empty destination writes nothing and succeeds.
bool TransformPixels2D(void* dst, int32_t dstWidth, int32_t dstHeight, uint64_t dstPitch, const void* src,
                       int32_t srcWidth, int32_t srcHeight, uint64_t srcPitch, PixelFormat format,
                       const TMatrix3<float>& matrix, PixelAddressMode mode, PixelFilter filter);

// Runs the kernel of the options on the job; throws std::runtime_error "Runtime
// argument did not match any value" before writing when a value has no kernel.
void DispatchTransformPixels(const TransformPixelsJob& job, const TransformPixelsOptions& options);

namespace pixeltransform {

// floor(v) as a 32-bit integer; NaN, infinities and values outside the range give
// the smallest 32-bit integer.
inline int32_t FloorToInt(float v) {
    const float f = std::floor(v);
    if (!(f >= -2147483648.0f && f < 2147483648.0f))
        return std::numeric_limits<int32_t>::min();
    return int32_t(f);
}

// Truncation toward zero into the channel type; NaN or out-of-range values give
// the smallest value of the conversion width, of which the channel keeps its low
// bits (so 0 for 8- and 16-bit channels and UInt32).
template <class T>
inline T TruncateChannel(float v) {
    if constexpr (std::is_floating_point_v<T>) {
        return v;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        if (!(v >= -9223372036854775808.0f && v < 9223372036854775808.0f))
            return 0;
        return uint32_t(uint64_t(int64_t(v)));
    } else {
        if (!(v >= -2147483648.0f && v < 2147483648.0f))
            return T(std::numeric_limits<int32_t>::min());
        return T(int32_t(v));
    }
}

// Pixel types: stored size, channel type, and reading/writing of the four
// channels R, G, B, A. Missing colour channels read 0, a missing alpha the
// largest value of the channel type; neither is written.
template <class T>
constexpr T MissingAlpha() {
    return std::numeric_limits<T>::max();
}

template <class T>
inline T LoadAs(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <class T>
inline void StoreAs(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// Byte-per-channel formats: channel c lives in byte kOrder[c] (-1: missing).
template <int N, int R, int G, int B, int A>
struct BytePixel {
    using Channel = uint8_t;
    static constexpr size_t kSize = N;
    static constexpr int kOrder[4] = {R, G, B, A};
    static void Read(const uint8_t* p, Channel c[4]) {
        for (int i = 0; i < 4; ++i)
            c[i] = kOrder[i] >= 0 ? p[kOrder[i]] : (i == 3 ? MissingAlpha<Channel>() : Channel(0));
    }
    static void Write(uint8_t* p, const Channel c[4]) {
        for (int i = 0; i < 4; ++i)
            if (kOrder[i] >= 0)
                p[kOrder[i]] = c[i];
    }
};

// Packed words: field c at kShift[c] with kBits[c] bits (0: missing). Channels
// keep the field's own range.
template <class Word, class Ch, int R0, int R1, int G0, int G1, int B0, int B1, int A0, int A1>
struct PackedPixel {
    using Channel = Ch;
    static constexpr size_t kSize = sizeof(Word);
    static constexpr int kShift[4] = {R0, G0, B0, A0};
    static constexpr int kBits[4] = {R1, G1, B1, A1};
    static void Read(const uint8_t* p, Channel c[4]) {
        const uint32_t w = LoadAs<Word>(p);
        for (int i = 0; i < 4; ++i)
            c[i] = kBits[i] ? Channel((w >> kShift[i]) & ((1u << kBits[i]) - 1u))
                            : (i == 3 ? MissingAlpha<Channel>() : Channel(0));
    }
    static void Write(uint8_t* p, const Channel c[4]) {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            if (kBits[i])
                w |= (uint32_t(c[i]) & ((1u << kBits[i]) - 1u)) << kShift[i];
        StoreAs<Word>(p, Word(w));
    }
};

// N elements of type T, channels in order.
template <class T, int N>
struct ElementPixel {
    using Channel = T;
    static constexpr size_t kSize = sizeof(T) * N;
    static void Read(const uint8_t* p, Channel c[4]) {
        for (int i = 0; i < 4; ++i)
            c[i] = i < N ? LoadAs<T>(p + i * sizeof(T)) : (i == 3 ? MissingAlpha<Channel>() : Channel(0));
    }
    static void Write(uint8_t* p, const Channel c[4]) {
        for (int i = 0; i < N; ++i)
            StoreAs<T>(p + i * sizeof(T), c[i]);
    }
};

using PixelRGB888 = BytePixel<3, 0, 1, 2, -1>;
using PixelRGBA8888 = BytePixel<4, 0, 1, 2, 3>;
using PixelBGR888 = BytePixel<3, 2, 1, 0, -1>;
using PixelBGRA8888 = BytePixel<4, 2, 1, 0, 3>;
using PixelA8 = BytePixel<1, 0, -1, -1, -1>;
using PixelLA88 = BytePixel<2, 0, 1, -1, -1>;
using PixelRGB565 = PackedPixel<uint16_t, uint8_t, 11, 5, 5, 6, 0, 5, 0, 0>;
using PixelRGBA5551 = PackedPixel<uint16_t, uint8_t, 11, 5, 6, 5, 1, 5, 0, 1>;
using PixelRGBA4444 = PackedPixel<uint16_t, uint8_t, 12, 4, 8, 4, 4, 4, 0, 4>;
using PixelRGB10A2 = PackedPixel<uint32_t, uint16_t, 22, 10, 12, 10, 2, 10, 0, 2>;
using PixelRGB16U = ElementPixel<uint16_t, 3>;
using PixelRGBA16U = ElementPixel<uint16_t, 4>;
using PixelR32f = ElementPixel<float, 1>;
using PixelRGB32f = ElementPixel<float, 3>;
using PixelRGBA32f = ElementPixel<float, 4>;
using PixelInt8 = ElementPixel<int8_t, 1>;
using PixelInt16 = ElementPixel<int16_t, 1>;
using PixelInt32 = ElementPixel<int32_t, 1>;
using PixelUInt16 = ElementPixel<uint16_t, 1>;
using PixelUInt32 = ElementPixel<uint32_t, 1>;

// Address modes for coordinate c on an axis of n > 0 pixels.
inline int32_t ClampCoord(int32_t c, int32_t n) { return c > n - 1 ? n - 1 : (c < 0 ? 0 : c); }
inline int32_t RepeatCoord(int32_t c, int32_t n) {
    int32_t r = c % n;
    return r < 0 ? r + n : r;
}
inline int32_t MirrorCoord(int32_t c, int32_t n) {
    // The period is formed in 64 bits so that sizes of 2^30 and more still wrap.
    const int64_t period = int64_t(n) * 2;
    int64_t r = int64_t(c) % period;
    if (r < 0)
        r += period;
    return int32_t(r < n ? r : period - 1 - r);
}

// A read-only view of the source for one pixel type and one address mode.
template <class Pixel, PixelAddressMode Mode>
struct PixelSampler {
    using Channel = typename Pixel::Channel;

    int32_t width = 0;
    int32_t height = 0;
    uint64_t pitch = 0;
    const uint8_t* data = nullptr;
    uint8_t border[16] = {}; // the zero pixel of Border mode

    PixelSampler(const void* pixels, int32_t w, int32_t h, uint64_t rowPitch)
        : width(w), height(h), pitch(rowPitch), data(static_cast<const uint8_t*>(pixels)) {}

    // The source pixel that the address mode selects for (x, y); the border pixel
    // for a position outside the source in Border mode.
    const uint8_t* PixelAt(int32_t x, int32_t y) const {
        if constexpr (Mode == PixelAddressMode::Border) {
            if (uint32_t(x) >= uint32_t(width) || uint32_t(y) >= uint32_t(height))
                return border;
        } else if constexpr (Mode == PixelAddressMode::Clamp) {
            x = ClampCoord(x, width);
            y = ClampCoord(y, height);
        } else if constexpr (Mode == PixelAddressMode::Repeat) {
            x = RepeatCoord(x, width);
            y = RepeatCoord(y, height);
        } else {
            x = MirrorCoord(x, width);
            y = MirrorCoord(y, height);
        }
        return data + uint64_t(y) * pitch + uint64_t(x) * Pixel::kSize;
    }

    // The bilinear sample at (x, y): each channel is
    // (p11 fx + p01 (1 - fx)) fy + (p10 fx + p00 (1 - fx)) (1 - fy) in single
    // precision, truncated toward zero for integer channels.
    void SampleBilinear(float x, float y, Channel out[4]) const {
        const int32_t x0 = FloorToInt(x);
        const int32_t y0 = FloorToInt(y);
        const float fx = x - float(x0);
        const float fy = y - float(y0);
        const float gx = 1.0f - fx;
        const float gy = 1.0f - fy;
        Channel p00[4], p10[4], p01[4], p11[4];
        Pixel::Read(PixelAt(x0, y0), p00);
        Pixel::Read(PixelAt(x0 + 1, y0), p10);
        Pixel::Read(PixelAt(x0, y0 + 1), p01);
        Pixel::Read(PixelAt(x0 + 1, y0 + 1), p11);
        for (int c = 0; c < 4; ++c) {
            const float v = (float(p11[c]) * fx + float(p01[c]) * gx) * fy + (float(p10[c]) * fx + float(p00[c]) * gx) * gy;
            out[c] = TruncateChannel<Channel>(v);
        }
    }
};

} // namespace pixeltransform
} // namespace yq
