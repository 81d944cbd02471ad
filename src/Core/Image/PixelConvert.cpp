/*
 * Converts pixel runs between formats through a table of function pointers indexed by destination
 * and source format. ConvertPixelFormat looks up the entry and calls it, and a null entry means
 * the pair is not supported. The converters share one parameter list: planes made of runs, with
 * steps in bytes. Packed formats go through one template driven by bit-field layouts, where SSE4.2
 * code takes groups of eight pixels and scalar code the rest, so both must give identical results.
 * The shared state is the table, built once on first use, and an atomic switch for the vector
 * path.
 */
#include "Core/Image/PixelConvert.h"

#include "Core/Image/DXT1Codec.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <span>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define YQ_PIXELCONVERT_SSE 1
#endif

namespace yq {
namespace {

// Side of the square converter table. ConverterTable::Set does not check its arguments, so each
// format registered there must have a value below this.
constexpr uint32_t kFormats = 47;

// `runBytes` counts source bytes, so the bytes written per run differ whenever the two pixel sizes
// do.
#define YQ_CONV_PARAMS                                                                                        \
    uint8_t *dst, uint64_t dstRunStep, uint64_t dstPlaneStep, const uint8_t *src, uint64_t srcRunStep,       \
        uint64_t srcPlaneStep, uint64_t runBytes, uint32_t runs, uint32_t planes

// Walks planes and runs and hands each whole source pixel to `f` with its
// destination slot.
template <size_t SrcBytes, size_t DstBytes, class F>
inline void RunPixels(YQ_CONV_PARAMS, F f) {
    // A trailing partial pixel is dropped: 10 bytes of a 3-byte format give 3 pixels.
    const uint64_t count = runBytes / SrcBytes;
    for (uint32_t p = 0; p < planes; ++p) {
        for (uint32_t r = 0; r < runs; ++r) {
            uint8_t* d = dst + p * dstPlaneStep + r * dstRunStep;
            const uint8_t* s = src + p * srcPlaneStep + r * srcRunStep;
            for (uint64_t k = 0; k < count; ++k)
                f(d + k * DstBytes, s + k * SrcBytes);
        }
    }
}

// Going through memcpy allows any alignment; the value is in the host's byte order.
inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// `body` becomes the body of a captureless lambda that sees one pixel. A comma in it must stand
// inside parentheses, or the preprocessor splits the argument. The swapping bodies write `d[0]`
// before they read `s[0]`, so source and destination must not overlap.
#define YQ_DEFINE_CONVERTER(name, srcBytes, dstBytes, body)                                                 \
    void name(YQ_CONV_PARAMS) {                                                                             \
        RunPixels<srcBytes, dstBytes>(dst, dstRunStep, dstPlaneStep, src, srcRunStep, srcPlaneStep, runBytes, \
                                      runs, planes, [](uint8_t* d, const uint8_t* s) body);                 \
    }

// Byte formats.
YQ_DEFINE_CONVERTER(RGB888ToRGBA8888, 3, 4, { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255; })
YQ_DEFINE_CONVERTER(SwapRGB3, 3, 3, { d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; })
YQ_DEFINE_CONVERTER(Swap3AddAlpha, 3, 4, { d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = 255; })
YQ_DEFINE_CONVERTER(Copy3AddAlpha, 3, 4, { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255; })
YQ_DEFINE_CONVERTER(Copy4DropAlpha, 4, 3, { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; })
YQ_DEFINE_CONVERTER(Swap4DropAlpha, 4, 3, { d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; })
YQ_DEFINE_CONVERTER(Swap4, 4, 4, { d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = s[3]; })
YQ_DEFINE_CONVERTER(RGB888ToRGB16U, 3, 6, {
    for (int c = 0; c < 3; ++c)
        Store16(d + 2 * c, uint16_t(s[c] * 257u));
})
YQ_DEFINE_CONVERTER(RGBA8888ToRGBA16U, 4, 8, {
    for (int c = 0; c < 4; ++c)
        Store16(d + 2 * c, uint16_t(s[c] * 257u));
})
YQ_DEFINE_CONVERTER(RGB16UToRGB888, 6, 3, {
    for (int c = 0; c < 3; ++c)
        d[c] = uint8_t(Load16(s + 2 * c) >> 8);
})
YQ_DEFINE_CONVERTER(RGBA16UToRGBA8888, 8, 4, {
    for (int c = 0; c < 4; ++c)
        d[c] = uint8_t(Load16(s + 2 * c) >> 8);
})
YQ_DEFINE_CONVERTER(UInt16HighByte, 2, 1, { d[0] = uint8_t(Load16(s) >> 8); })
YQ_DEFINE_CONVERTER(RGB32fToRGBA32f, 12, 16, {
    std::memcpy(d, s, 12);
    std::memset(d + 12, 0, 4);
})
YQ_DEFINE_CONVERTER(RGBA32fToRGB32f, 16, 12, { std::memcpy(d, s, 12); })

// The five packed formats as bit fields of one word (RGBA8888 read as a
// little-endian 32-bit word). A field of 0 bits is absent: it reads as 0 and is
// not written.
struct PackedLayout {
    uint32_t bytes;
    // Counted from the lowest bit of the word; entries 0 to 3 are red, green, blue and alpha.
    uint32_t shift[4];
    uint32_t bits[4];
};
// These values index kPacked, so both must keep the same order.
enum PackedId { kP8888, kP565, kP5551, kP4444, kP1010102 };
constexpr PackedLayout kPacked[5] = {
    {4, {0, 8, 16, 24}, {8, 8, 8, 8}},
    {2, {11, 5, 0, 0}, {5, 6, 5, 0}},
    {2, {11, 6, 1, 0}, {5, 5, 5, 1}},
    {2, {12, 8, 4, 0}, {4, 4, 4, 4}},
    {4, {22, 12, 2, 0}, {10, 10, 10, 2}},
};

// The largest value maps to the largest, and anything between is truncated: 16 from 5 to 8 bits is
// 16 * 255 / 31 = 131. Going from 8 bits to 1, only 255 gives 1. The test for 0 bits also keeps
// the divisor from being zero.
constexpr uint32_t Rescale(uint32_t v, uint32_t from, uint32_t to) {
    if (from == 0)
        return 0;
    if (from == to)
        return v;
    return v * ((1u << to) - 1u) / ((1u << from) - 1u);
}

// Starts at pixel `first`, so it can finish what PackedVector left over, or do a whole run when
// `first` is 0.
template <int D, int S>
inline void PackedScalar(uint8_t* d, const uint8_t* s, uint64_t first, uint64_t count) {
    constexpr PackedLayout sl = kPacked[S];
    constexpr PackedLayout dl = kPacked[D];
    for (uint64_t k = first; k < count; ++k) {
        const uint32_t in = sl.bytes == 2 ? Load16(s + k * 2) : Load32(s + k * 4);
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c) {
            if (dl.bits[c] == 0)
                continue;
            const uint32_t v = sl.bits[c] ? (in >> sl.shift[c]) & ((1u << sl.bits[c]) - 1u) : 0u;
            out |= Rescale(v, sl.bits[c], dl.bits[c]) << dl.shift[c];
        }
        if (dl.bytes == 2)
            Store16(d + k * 2, uint16_t(out));
        else
            Store32(d + k * 4, out);
    }
}

bool DetectVectorPaths() {
#ifdef YQ_PIXELCONVERT_SSE
    // gVectorEnabled calls this during static initialization, so the CPU data is set up explicitly
    // before it is queried.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
#else
    return false;
#endif
}

// Relaxed access is enough: the flag guards no other data, and both paths give the same pixels.
std::atomic<bool> gVectorEnabled{DetectVectorPaths()};

#ifdef YQ_PIXELCONVERT_SSE
// One field of four pixels, rescaled. Integer products stay below 2^24, so the
// float quotient is exact where the integer one is whole and cannot cross the
// next integer where it is not: truncating it equals the integer division.
template <uint32_t From, uint32_t To>
__attribute__((target("sse4.2"))) inline __m128i RescaleSse(__m128i v) {
    if constexpr (From == 0)
        return _mm_setzero_si128();
    else if constexpr (From == To)
        return v;
    else {
        __m128 f = _mm_cvtepi32_ps(v);
        // Multiplying first keeps the product an exact integer, leaving the division as the one
        // rounding step. A precomputed ratio would round twice and lose the match with Rescale.
        f = _mm_mul_ps(f, _mm_set1_ps(float((1u << To) - 1u)));
        f = _mm_div_ps(f, _mm_set1_ps(float((1u << From) - 1u)));
        // The truncating conversion is needed: rounding would turn 131.6 into 132, where the
        // scalar path gives 131.
        return _mm_cvttps_epi32(f);
    }
}

// Each 32-bit lane holds one pixel. Fields are extracted, rescaled and merged as in PackedScalar,
// with the layout resolved at compile time.
template <int D, int S>
__attribute__((target("sse4.2"))) inline __m128i ConvertFourSse(__m128i in) {
    constexpr PackedLayout sl = kPacked[S];
    constexpr PackedLayout dl = kPacked[D];
    __m128i out = _mm_setzero_si128();
    // The channel arrives as a type, so `c` is a constant that `if constexpr` and the RescaleSse
    // arguments can use. The lambda body is a function of its own and carries the target attribute
    // itself.
    auto field = [&](auto cTag) __attribute__((target("sse4.2"))) {
        constexpr int c = decltype(cTag)::value;
        if constexpr (dl.bits[c] != 0) {
            __m128i v = _mm_setzero_si128();
            if constexpr (sl.bits[c] != 0)
                v = _mm_and_si128(_mm_srl_epi32(in, _mm_cvtsi32_si128(int(sl.shift[c]))),
                                  _mm_set1_epi32(int((1u << sl.bits[c]) - 1u)));
            v = RescaleSse<sl.bits[c], dl.bits[c]>(v);
            out = _mm_or_si128(out, _mm_sll_epi32(v, _mm_cvtsi32_si128(int(dl.shift[c]))));
        }
    };
    field(std::integral_constant<int, 0>{});
    field(std::integral_constant<int, 1>{});
    field(std::integral_constant<int, 2>{});
    field(std::integral_constant<int, 3>{});
    return out;
}

// Converts the whole groups of eight pixels; returns how many pixels it did.
template <int D, int S>
__attribute__((target("sse4.2"))) uint64_t PackedVector(uint8_t* d, const uint8_t* s, uint64_t count) {
    constexpr PackedLayout sl = kPacked[S];
    constexpr PackedLayout dl = kPacked[D];
    // 19 pixels make 2 groups, so 16 are done here and the scalar loop does the last 3. Loads and
    // stores therefore stay inside the run.
    const uint64_t groups = count / 8;
    for (uint64_t g = 0; g < groups; ++g) {
        const uint8_t* sp = s + g * 8 * sl.bytes;
        uint8_t* dp = d + g * 8 * dl.bytes;
        __m128i lo, hi;
        if constexpr (sl.bytes == 2) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp));
            // Zero extension keeps the top bit of a 16-bit pixel from spreading into the upper
            // half of its lane.
            lo = _mm_cvtepu16_epi32(w);
            hi = _mm_cvtepu16_epi32(_mm_srli_si128(w, 8));
        } else {
            lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp));
            hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + 16));
        }
        lo = ConvertFourSse<D, S>(lo);
        hi = ConvertFourSse<D, S>(hi);
        if constexpr (dl.bytes == 2) {
            // The pack saturates, but every lane holds a 16-bit layout's value of at most 0xFFFF,
            // so nothing is clamped.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), _mm_packus_epi32(lo, hi));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + 16), hi);
        }
    }
    return groups * 8;
}
#endif

// `Vector` set to false keeps a pair on the scalar path whatever the CPU supports.
template <int D, int S, bool Vector>
void PackedConverter(YQ_CONV_PARAMS) {
    constexpr uint32_t sb = kPacked[S].bytes;
    const uint64_t count = runBytes / sb;
    // Read once per call, so changing the switch meanwhile cannot mix paths within a call. Runs
    // under 8 pixels hold no full group.
    const bool vector = Vector && count >= 8 && gVectorEnabled.load(std::memory_order_relaxed);
    for (uint32_t p = 0; p < planes; ++p) {
        for (uint32_t r = 0; r < runs; ++r) {
            uint8_t* d = dst + p * dstPlaneStep + r * dstRunStep;
            const uint8_t* s = src + p * srcPlaneStep + r * srcRunStep;
            uint64_t done = 0;
#ifdef YQ_PIXELCONVERT_SSE
            if (vector)
                done = PackedVector<D, S>(d, s, count);
#else
            (void)vector;
#endif
            PackedScalar<D, S>(d, s, done, count);
        }
    }
}

struct ConverterTable {
    // Entries start as null, and the pairs Build does not set stay that way.
    std::array<PixelFormatConverter, kFormats * kFormats> entries{};

    void Set(PixelFormat d, PixelFormat s, PixelFormatConverter f) {
        // Rows are destinations and columns are sources; GetPixelFormatConverterTable must use the
        // same formula.
        entries[uint32_t(d) * kFormats + uint32_t(s)] = f;
    }
    // The layout ids and the formats are not checked against each other. A mismatched pair
    // compiles and moves the wrong bits.
    template <int D, int S, bool Vector = true>
    void SetPacked(PixelFormat d, PixelFormat s) {
        Set(d, s, &PackedConverter<D, S, Vector>);
    }

    void Build() {
        using F = PixelFormat;
        // Equal formats are copied byte for byte, whatever their layout.
        for (uint32_t f = 0; f < kFormats; ++f)
            entries[f * kFormats + f] = &CopyPixels;
        Set(F::RGBA8888, F::RGB888, &RGB888ToRGBA8888);
        Set(F::BGR888, F::RGB888, &SwapRGB3);
        Set(F::BGRA8888, F::RGB888, &Swap3AddAlpha);
        Set(F::RGB16U, F::RGB888, &RGB888ToRGB16U);
        Set(F::RGB888, F::RGBA8888, &Copy4DropAlpha);
        Set(F::BGR888, F::RGBA8888, &Swap4DropAlpha);
        Set(F::BGRA8888, F::RGBA8888, &Swap4);
        Set(F::DXT1_with_ALPHA, F::RGBA8888, &EncodeRGBA8888ToDXT1);
        Set(F::RGBA16U, F::RGBA8888, &RGBA8888ToRGBA16U);
        Set(F::RGB888, F::BGR888, &SwapRGB3);
        Set(F::RGBA8888, F::BGR888, &Swap3AddAlpha);
        Set(F::BGRA8888, F::BGR888, &Copy3AddAlpha);
        Set(F::RGB888, F::BGRA8888, &Swap4DropAlpha);
        Set(F::RGBA8888, F::BGRA8888, &Swap4);
        Set(F::BGR888, F::BGRA8888, &Copy4DropAlpha);
        // Narrowing keeps the high byte, while widening multiplies by 257 (255 becomes 65535), so
        // 8-bit values survive the trip to 16 bits and back.
        Set(F::RGB888, F::RGB16U, &RGB16UToRGB888);
        Set(F::RGBA8888, F::RGBA16U, &RGBA16UToRGBA8888);
        Set(F::RGBA32f, F::RGB32f, &RGB32fToRGBA32f);
        Set(F::RGB32f, F::RGBA32f, &RGBA32fToRGB32f);
        Set(F::RGBA8888, F::DXT1_with_ALPHA, &DecodeDXT1ToRGBA8888);
        Set(F::A8, F::UInt16, &UInt16HighByte);
        Set(F::UInt8, F::UInt16, &UInt16HighByte);

        // Every ordered pair of the packed formats; RGBA4444 from RGBA5551 stays
        // pixel by pixel.
        SetPacked<kP565, kP8888>(F::RGB565, F::RGBA8888);
        SetPacked<kP5551, kP8888>(F::RGBA5551, F::RGBA8888);
        SetPacked<kP4444, kP8888>(F::RGBA4444, F::RGBA8888);
        SetPacked<kP1010102, kP8888>(F::RGB10A2, F::RGBA8888);
        SetPacked<kP8888, kP565>(F::RGBA8888, F::RGB565);
        SetPacked<kP5551, kP565>(F::RGBA5551, F::RGB565);
        SetPacked<kP4444, kP565>(F::RGBA4444, F::RGB565);
        SetPacked<kP1010102, kP565>(F::RGB10A2, F::RGB565);
        SetPacked<kP8888, kP5551>(F::RGBA8888, F::RGBA5551);
        SetPacked<kP565, kP5551>(F::RGB565, F::RGBA5551);
        SetPacked<kP4444, kP5551, false>(F::RGBA4444, F::RGBA5551);
        SetPacked<kP1010102, kP5551>(F::RGB10A2, F::RGBA5551);
        SetPacked<kP8888, kP4444>(F::RGBA8888, F::RGBA4444);
        SetPacked<kP565, kP4444>(F::RGB565, F::RGBA4444);
        SetPacked<kP5551, kP4444>(F::RGBA5551, F::RGBA4444);
        SetPacked<kP1010102, kP4444>(F::RGB10A2, F::RGBA4444);
        SetPacked<kP8888, kP1010102>(F::RGBA8888, F::RGB10A2);
        SetPacked<kP565, kP1010102>(F::RGB565, F::RGB10A2);
        SetPacked<kP5551, kP1010102>(F::RGBA5551, F::RGB10A2);
        SetPacked<kP4444, kP1010102>(F::RGBA4444, F::RGB10A2);
    }
};

// Concurrent first callers wait in call_once until Build has finished. After that the table is
// only read, so lookups need no lock.
const ConverterTable& Table() {
    static ConverterTable table;
    static std::once_flag built;
    std::call_once(built, [] { table.Build(); });
    return table;
}

} // namespace

PixelFormatConverter GetPixelFormatConverterTable(PixelFormat dst, PixelFormat src) {
    const uint32_t d = uint32_t(dst);
    const uint32_t s = uint32_t(src);
    // Both values need the check: destination 0 with source 47 would give index 47, which is the
    // entry for destination 1 and source 0.
    if (d >= kFormats || s >= kFormats)
        return nullptr;
    return Table().entries[d * kFormats + s];
}

// Returns false without touching `dst` when the pair has no converter; true means one was found
// and called.
bool ConvertPixelFormat(void* dst, PixelFormat dstFormat, uint64_t dstRunStep, uint64_t dstPlaneStep,
                        const void* src, PixelFormat srcFormat, uint64_t srcRunStep, uint64_t srcPlaneStep,
                        uint64_t runBytes, uint32_t runs, uint32_t planes) {
    const PixelFormatConverter f = GetPixelFormatConverterTable(dstFormat, srcFormat);
    if (f == nullptr)
        return false;
    f(static_cast<uint8_t*>(dst), dstRunStep, dstPlaneStep, static_cast<const uint8_t*>(src), srcRunStep,
      srcPlaneStep, runBytes, runs, planes);
    return true;
}

// Copies run by run, so padding between runs is neither read nor written. The ranges must not
// overlap.
void CopyPixels(YQ_CONV_PARAMS) {
    if (runBytes == 0)
        return;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t r = 0; r < runs; ++r)
            std::memcpy(dst + p * dstPlaneStep + r * dstRunStep, src + p * srcPlaneStep + r * srcRunStep, runBytes);
}

// `runBytes` is one row of 8-byte blocks, but `runs` counts pixel rows. The source step is
// ignored, so block rows must follow each other without gaps, and one plane is decoded. 32 bytes
// and 10 runs mean 16 x 10 pixels from 4 * 3 blocks.
void DecodeDXT1ToRGBA8888(YQ_CONV_PARAMS) {
    (void)dstPlaneStep, (void)srcRunStep, (void)srcPlaneStep, (void)planes;
    const uint64_t blocksWide = runBytes / 8;
    // The division by 4 keeps the pixel width, four times the block count, within an int.
    if (blocksWide == 0 || runs == 0 || blocksWide > uint64_t(INT32_MAX) / 4)
        return;
    const uint64_t blockRows = (uint64_t(runs) + 3) / 4;
    const uint64_t width = blocksWide * 4;
    const std::span<const uint64_t> blocks(reinterpret_cast<const uint64_t*>(src), blocksWide * blockRows);
    // The last row needs only its pixels, not a full step: with a step of 80, 10 runs and 16
    // pixels, 80 * 9 + 64 = 784 bytes.
    const std::span<uint8_t> out(dst, dstRunStep * (runs - 1) + width * 4);
    DecompressDXT1Image(blocks, int(width), int(runs), out, dstRunStep);
}

// Here `runBytes` is one row of 4-byte pixels and `runs` the pixel rows. Blocks are written back
// to back, as DecodeDXT1ToRGBA8888 expects them, and the destination step is ignored.
void EncodeRGBA8888ToDXT1(YQ_CONV_PARAMS) {
    (void)dstRunStep, (void)dstPlaneStep, (void)srcPlaneStep, (void)planes;
    const uint64_t width = runBytes / 4;
    // The encoder takes its pitch in pixels, so the source step has to be a multiple of 4 bytes.
    const uint64_t pitch = srcRunStep / 4;
    if (width == 0 || runs == 0 || width > uint64_t(INT32_MAX) || pitch > uint64_t(INT32_MAX))
        return;
    // Partial blocks at the edges count as whole: 10 x 6 pixels give 3 * 2 = 6 blocks, or 48
    // bytes.
    const uint64_t blockCount = ((width + 3) / 4) * ((uint64_t(runs) + 3) / 4);
    const std::span<uint64_t> blocks(reinterpret_cast<uint64_t*>(dst), blockCount);
    const std::span<const uint32_t> pixels(reinterpret_cast<const uint32_t*>(src), pitch * (runs - 1) + width);
    CompressDXT1Image(blocks, pixels, int(width), int(runs), int(pitch), DXT1Mode(DXT1Encoder::Fast));
}

namespace pixelconvertdetail {
void SetVectorPathsEnabled(bool enabled) {
    // Enabling still depends on the CPU check, so the SSE code never runs where it is unsupported.
    gVectorEnabled.store(enabled && DetectVectorPaths(), std::memory_order_relaxed);
}
} // namespace pixelconvertdetail

} // namespace yq
