#include "Render/Backend/OpenGL/StorageGL.h"

#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/GLEnumMappings.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace yq::render {

namespace {

// Read-backs go in chunks of this many bytes, a multiple of every block's span, so
// that a large buffer is never copied out whole at once.
constexpr std::uint64_t kReadChunk = 64 * 1024;

std::atomic<IndexRangeTracker::VectorKernels> vectorKernels{IndexRangeTracker::VectorKernels::Widest};

template <class T> std::uint32_t LargestOfType(const std::uint8_t* p, std::uint64_t count) {
    T largest = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, p + i * sizeof(T), sizeof(T));
        largest = v > largest ? v : largest;
    }
    return largest;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// With AVX2, 64 bytes a step in two independent running maxima, so that the pass
// over bytes just written costs little beside their copy. Only called where the
// processor has AVX2.
#pragma GCC push_options
#pragma GCC target("avx2")
template <class T> [[gnu::always_inline]] inline __m256i MaxLanes(__m256i a, __m256i b) {
    if constexpr (sizeof(T) == 1)
        return _mm256_max_epu8(a, b);
    else if constexpr (sizeof(T) == 2)
        return _mm256_max_epu16(a, b);
    else
        return _mm256_max_epu32(a, b);
}

template <class T> [[gnu::always_inline]] inline std::uint32_t LargestWide(const std::uint8_t* p, std::uint64_t count) {
    constexpr std::uint64_t kStep = 64 / sizeof(T);
    __m256i m0 = _mm256_setzero_si256(), m1 = _mm256_setzero_si256();
    std::uint64_t i = 0;
    for (; i + kStep <= count; i += kStep) {
        m0 = MaxLanes<T>(m0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i * sizeof(T))));
        m1 = MaxLanes<T>(m1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i * sizeof(T) + 32)));
    }
    T lanes[32 / sizeof(T)];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), MaxLanes<T>(m0, m1));
    T largest = 0;
    for (const T v : lanes)
        largest = v > largest ? v : largest;
    for (; i < count; ++i) {
        T v;
        std::memcpy(&v, p + i * sizeof(T), sizeof(T));
        largest = v > largest ? v : largest;
    }
    return largest;
}

std::uint32_t LargestWide8(const std::uint8_t* p, std::uint64_t n) {
    return LargestWide<std::uint8_t>(p, n);
}
std::uint32_t LargestWide16(const std::uint8_t* p, std::uint64_t n) {
    return LargestWide<std::uint16_t>(p, n);
}
std::uint32_t LargestWide32(const std::uint8_t* p, std::uint64_t n) {
    return LargestWide<std::uint32_t>(p, n);
}

// The largest lane of `v`, folded in vector steps (a scalar walk of the lanes per
// block would cost as much as the block's loads).
template <class T> [[gnu::always_inline]] inline std::uint32_t FoldLanes(__m256i v) {
    __m128i q = _mm256_castsi256_si128(v);
    const __m128i other = _mm256_extracti128_si256(v, 1);
    if constexpr (sizeof(T) == 4) {
        q = _mm_max_epu32(q, other);
        q = _mm_max_epu32(q, _mm_shuffle_epi32(q, 0x4e));
        q = _mm_max_epu32(q, _mm_shuffle_epi32(q, 0xb1));
        return std::uint32_t(_mm_cvtsi128_si32(q));
    } else {
        if constexpr (sizeof(T) == 1) {
            q = _mm_max_epu8(q, other);
            // Each byte pair's larger byte in the low byte of a 16-bit lane.
            q = _mm_and_si128(_mm_max_epu8(q, _mm_srli_epi16(q, 8)), _mm_set1_epi16(0x00ff));
        } else {
            q = _mm_max_epu16(q, other);
        }
        // The smallest of the complemented lanes is the complement of the largest.
        const __m128i all = _mm_set1_epi32(-1);
        return ~std::uint32_t(_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(q, all)))) & 0xffffu;
    }
}

// The block kernels of processors with AVX2 and no AVX-512: the same passes as the
// 512-bit ones below, on half the width.
namespace avx2 {

// Eight blocks' vectors of lanes folded together, stored as eight 32-bit maxima:
// lane permutes pair the blocks' halves, so that each step serves several blocks
// instead of one fold of its own per block.
template <class T> [[gnu::always_inline]] inline void FoldEight(const __m256i* v, std::uint32_t* out) {
    __m256i pairs[4];
    for (int i = 0; i < 4; ++i) // 128-bit halves: block 2i, block 2i+1
        pairs[i] = MaxLanes<T>(_mm256_permute2x128_si256(v[2 * i], v[2 * i + 1], 0x20),
                               _mm256_permute2x128_si256(v[2 * i], v[2 * i + 1], 0x31));
    // 64-bit lanes: blocks 0 2 1 3, then 4 6 5 7.
    const __m256i low =
        MaxLanes<T>(_mm256_unpacklo_epi64(pairs[0], pairs[1]), _mm256_unpackhi_epi64(pairs[0], pairs[1]));
    const __m256i high =
        MaxLanes<T>(_mm256_unpacklo_epi64(pairs[2], pairs[3]), _mm256_unpackhi_epi64(pairs[2], pairs[3]));
    // 32-bit lanes: blocks 0 2 4 6 1 3 5 7 (the shuffle only moves bits).
    const __m256 lowBits = _mm256_castsi256_ps(low), highBits = _mm256_castsi256_ps(high);
    __m256i q = MaxLanes<T>(_mm256_castps_si256(_mm256_shuffle_ps(lowBits, highBits, 0x88)),
                            _mm256_castps_si256(_mm256_shuffle_ps(lowBits, highBits, 0xdd)));
    if constexpr (sizeof(T) <= 2)
        q = MaxLanes<T>(q, _mm256_srli_epi32(q, 16));
    if constexpr (sizeof(T) == 1)
        q = MaxLanes<T>(q, _mm256_srli_epi32(q, 8));
    if constexpr (sizeof(T) < 4)
        q = _mm256_and_si256(q, _mm256_set1_epi32(sizeof(T) == 1 ? 0xff : 0xffff));
    q = _mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), q);
}

// One block of 256 indices of type T combined into one vector of lanes; with `Copy`,
// each vector is stored to `to` as it is loaded. A block of 32-bit indices is 32
// vectors, twice the registers: it is taken in groups of eight, each combined as a
// tree (no chain of dependent steps), and the groups' results in a short chain.
template <class T, bool Copy>
[[gnu::always_inline]] inline __m256i BlockLanes(const std::uint8_t* p, std::uint8_t* to) {
    constexpr std::size_t kVectors = 256 * sizeof(T) / 32, kGroup = 8;
    __m256i lanes = _mm256_setzero_si256();
    for (std::size_t g = 0; g < kVectors; g += kGroup) {
        __m256i v[kGroup];
        for (std::size_t k = 0; k < kGroup; ++k) {
            v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * (g + k)));
            if constexpr (Copy)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32 * (g + k)), v[k]);
        }
        for (std::size_t width = kGroup / 2; width > 0; width /= 2)
            for (std::size_t k = 0; k < width; ++k)
                v[k] = MaxLanes<T>(v[k], v[k + width]);
        lanes = g == 0 ? v[0] : MaxLanes<T>(lanes, v[0]);
    }
    return lanes;
}

// The largest index of each of `blocks` whole blocks of 256 indices of type T; with
// `Copy`, the bytes are copied to `to` as well. The read-only pass folds eight blocks
// at a time, the copying pass each block after its stores.
template <class T, bool Copy>
void BlockMaximaOf(const std::uint8_t* p, std::uint8_t* to, std::uint64_t blocks, std::uint32_t* out) {
    constexpr std::uint64_t span = 256 * sizeof(T);
    std::uint64_t b = 0;
    for (; !Copy && b + 8 <= blocks; b += 8) {
        __m256i lanes[8]; // kept in registers: the loop is unrolled
#pragma GCC unroll 8
        for (std::size_t k = 0; k < 8; ++k, p += span)
            lanes[k] = BlockLanes<T, false>(p, nullptr);
        FoldEight<T>(lanes, out + b);
    }
    for (; b < blocks; ++b, p += span, to += Copy ? span : 0)
        out[b] = FoldLanes<T>(BlockLanes<T, Copy>(p, to));
}

// `BlockMaximaOf` for indices of `size` bytes: a kernel built for AVX2, called (never
// inlined) from code built for any processor.
template <bool Copy>
void BlockMaximaOfSize(const std::uint8_t* p, std::uint8_t* to, std::uint64_t blocks, std::uint32_t size,
                       std::uint32_t* out) {
    if (size == 1)
        BlockMaximaOf<std::uint8_t, Copy>(p, to, blocks, out);
    else if (size == 2)
        BlockMaximaOf<std::uint16_t, Copy>(p, to, blocks, out);
    else
        BlockMaximaOf<std::uint32_t, Copy>(p, to, blocks, out);
}
} // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized" // the compiler's own extract intrinsics
template <class T> [[gnu::always_inline]] inline __m512i MaxLanes512(__m512i a, __m512i b) {
    if constexpr (sizeof(T) == 1)
        return _mm512_max_epu8(a, b);
    else if constexpr (sizeof(T) == 2)
        return _mm512_max_epu16(a, b);
    else
        return _mm512_max_epu32(a, b);
}

// The largest lane of `v`: its halves' larger lanes, folded as a 256-bit vector's.
template <class T> [[gnu::always_inline]] inline std::uint32_t FoldLanes(__m512i v) {
    return FoldLanes<T>(MaxLanes<T>(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1)));
}

// Eight blocks' vectors of lanes (`FoldLanes` of each) folded together, stored as
// eight 32-bit maxima: shuffles pair the blocks' halves, so that each step serves
// several blocks instead of one fold of its own per block.
template <class T> [[gnu::always_inline]] inline void FoldEight(const __m512i* v, std::uint32_t* out) {
    __m512i pairs[4];
    for (int i = 0; i < 4; ++i) // 256-bit halves: block 2i, block 2i+1
        pairs[i] = MaxLanes512<T>(_mm512_shuffle_i64x2(v[2 * i], v[2 * i + 1], 0x44),
                                  _mm512_shuffle_i64x2(v[2 * i], v[2 * i + 1], 0xee));
    // 128-bit quarters: blocks 0-3, then 4-7.
    const __m512i low = MaxLanes512<T>(_mm512_shuffle_i64x2(pairs[0], pairs[1], 0x88),
                                       _mm512_shuffle_i64x2(pairs[0], pairs[1], 0xdd));
    const __m512i high = MaxLanes512<T>(_mm512_shuffle_i64x2(pairs[2], pairs[3], 0x88),
                                        _mm512_shuffle_i64x2(pairs[2], pairs[3], 0xdd));
    // 64-bit lanes: blocks 0 4 1 5 2 6 3 7.
    __m512i q = MaxLanes512<T>(_mm512_unpacklo_epi64(low, high), _mm512_unpackhi_epi64(low, high));
    q = MaxLanes512<T>(q, _mm512_srli_epi64(q, 32));
    if constexpr (sizeof(T) <= 2)
        q = MaxLanes512<T>(q, _mm512_srli_epi64(q, 16));
    if constexpr (sizeof(T) == 1)
        q = MaxLanes512<T>(q, _mm512_srli_epi64(q, 8));
    if constexpr (sizeof(T) < 4)
        q = _mm512_and_si512(q, _mm512_set1_epi64(sizeof(T) == 1 ? 0xff : 0xffff));
    q = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), q);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi64_epi32(q));
}

// One block of 256 indices of type T combined as a tree (no chain of dependent
// steps) into one vector of lanes; with `Copy`, each vector is stored to `to` as it
// is loaded, so that the copy and the maxima are one pass over the bytes.
template <class T, bool Copy>
[[gnu::always_inline]] inline __m512i BlockLanes(const std::uint8_t* p, std::uint8_t* to) {
    constexpr std::size_t kVectors = 256 * sizeof(T) / 64;
    __m512i v[kVectors];
    for (std::size_t k = 0; k < kVectors; ++k) {
        v[k] = _mm512_loadu_si512(p + 64 * k);
        if constexpr (Copy)
            _mm512_storeu_si512(to + 64 * k, v[k]);
    }
    for (std::size_t width = kVectors / 2; width > 0; width /= 2)
        for (std::size_t k = 0; k < width; ++k)
            v[k] = MaxLanes512<T>(v[k], v[k + width]);
    return v[0];
}

// The largest index of each of `blocks` whole blocks of 256 indices of type T; with
// `Copy`, the bytes are copied to `to` as well. A pass that only reads is bound by its
// own instructions, so it folds eight blocks at a time. A copying pass is bound by its
// stores and each block's fold hides behind them; folding eight there measured
// slower (the eight blocks' lanes wait in registers while the stores queue).
template <class T, bool Copy>
[[gnu::always_inline]] inline void BlockMaximaOf(const std::uint8_t* p, std::uint8_t* to, std::uint64_t blocks,
                                                 std::uint32_t* out) {
    constexpr std::uint64_t span = 256 * sizeof(T);
    std::uint64_t b = 0;
    for (; !Copy && b + 8 <= blocks; b += 8) {
        __m512i lanes[8];
        for (std::size_t k = 0; k < 8; ++k, p += span, to += Copy ? span : 0)
            lanes[k] = BlockLanes<T, Copy>(p, to);
        FoldEight<T>(lanes, out + b);
    }
    for (; b < blocks; ++b, p += span, to += Copy ? span : 0)
        out[b] = FoldLanes<T>(BlockLanes<T, Copy>(p, to));
}

void CopyBlockMaximaWide8(const std::uint8_t* p, std::uint8_t* to, std::uint64_t n, std::uint32_t* out) {
    BlockMaximaOf<std::uint8_t, true>(p, to, n, out);
}
void CopyBlockMaximaWide16(const std::uint8_t* p, std::uint8_t* to, std::uint64_t n, std::uint32_t* out) {
    BlockMaximaOf<std::uint16_t, true>(p, to, n, out);
}
void CopyBlockMaximaWide32(const std::uint8_t* p, std::uint8_t* to, std::uint64_t n, std::uint32_t* out) {
    BlockMaximaOf<std::uint32_t, true>(p, to, n, out);
}

void BlockMaximaWide8(const std::uint8_t* p, std::uint64_t n, std::uint32_t* out) {
    BlockMaximaOf<std::uint8_t, false>(p, nullptr, n, out);
}
void BlockMaximaWide16(const std::uint8_t* p, std::uint64_t n, std::uint32_t* out) {
    BlockMaximaOf<std::uint16_t, false>(p, nullptr, n, out);
}
void BlockMaximaWide32(const std::uint8_t* p, std::uint64_t n, std::uint32_t* out) {
    BlockMaximaOf<std::uint32_t, false>(p, nullptr, n, out);
}
#pragma GCC diagnostic pop
#pragma GCC pop_options

bool HasBlockVectors() {
    static const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2");
    return avx512 && vectorKernels.load(std::memory_order_relaxed) == IndexRangeTracker::VectorKernels::Widest;
}

bool HasWideVectors() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && vectorKernels.load(std::memory_order_relaxed) != IndexRangeTracker::VectorKernels::Portable;
}

std::uint32_t LargestOf8(const std::uint8_t* p, std::uint64_t n) {
    return HasWideVectors() ? LargestWide8(p, n) : LargestOfType<std::uint8_t>(p, n);
}
std::uint32_t LargestOf16(const std::uint8_t* p, std::uint64_t n) {
    return HasWideVectors() ? LargestWide16(p, n) : LargestOfType<std::uint16_t>(p, n);
}
std::uint32_t LargestOf32(const std::uint8_t* p, std::uint64_t n) {
    return HasWideVectors() ? LargestWide32(p, n) : LargestOfType<std::uint32_t>(p, n);
}
#else
std::uint32_t LargestOf8(const std::uint8_t* p, std::uint64_t n) { return LargestOfType<std::uint8_t>(p, n); }
std::uint32_t LargestOf16(const std::uint8_t* p, std::uint64_t n) { return LargestOfType<std::uint16_t>(p, n); }
std::uint32_t LargestOf32(const std::uint8_t* p, std::uint64_t n) { return LargestOfType<std::uint32_t>(p, n); }
#endif

// The largest index of each of `blocks` whole blocks of 256 indices of `size` bytes.
void BlockMaxima(const std::uint8_t* p, std::uint64_t blocks, std::uint32_t size, std::uint32_t* out) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if (HasBlockVectors()) {
        if (size == 1)
            BlockMaximaWide8(p, blocks, out);
        else if (size == 2)
            BlockMaximaWide16(p, blocks, out);
        else
            BlockMaximaWide32(p, blocks, out);
        return;
    }
    if (HasWideVectors()) {
        avx2::BlockMaximaOfSize<false>(p, nullptr, blocks, size, out);
        return;
    }
#endif
    for (std::uint64_t b = 0; b < blocks; ++b)
        out[b] = IndexRangeTracker::LargestOf(p + b * 256 * size, 256, size);
}

// `BlockMaxima`, copying the blocks' bytes to `to` in the same pass.
void CopyBlockMaxima(const std::uint8_t* p, std::uint8_t* to, std::uint64_t blocks, std::uint32_t size,
                     std::uint32_t* out) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if (HasBlockVectors()) {
        if (size == 1)
            CopyBlockMaximaWide8(p, to, blocks, out);
        else if (size == 2)
            CopyBlockMaximaWide16(p, to, blocks, out);
        else
            CopyBlockMaximaWide32(p, to, blocks, out);
        return;
    }
    if (HasWideVectors()) {
        avx2::BlockMaximaOfSize<true>(p, to, blocks, size, out);
        return;
    }
#endif
    // A block at a time, so that the maxima read bytes the copy left in cache.
    const std::uint64_t span = 256 * std::uint64_t(size);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        std::memcpy(to + b * span, p + b * span, std::size_t(span));
        out[b] = IndexRangeTracker::LargestOf(p + b * span, 256, size);
    }
}

} // namespace

std::uint32_t IndexRangeTracker::LargestOf(const std::uint8_t* p, std::uint64_t count, std::uint32_t indexSize) {
    switch (indexSize) {
    case 1:
        return LargestOf8(p, count);
    case 2:
        return LargestOf16(p, count);
    case 4:
        return LargestOf32(p, count);
    default:
        return kUnknown;
    }
}

void IndexRangeTracker::UseVectorKernels(VectorKernels widest) {
    vectorKernels.store(widest, std::memory_order_relaxed);
}

bool IndexRangeTracker::RangeWithin(std::uint64_t offset, std::uint32_t count, std::uint32_t indexSize) const {
    const std::uint64_t bytes = std::uint64_t(count) * indexSize;
    return SizeSlot(indexSize) >= 0 && offset <= size_ && bytes <= size_ - offset;
}

void IndexRangeTracker::Write(std::uint64_t offset, const void* data, std::uint64_t size) {
    Update(offset, static_cast<const std::uint8_t*>(data), size, nullptr);
}

void IndexRangeTracker::WriteThrough(std::uint64_t offset, const void* data, std::uint64_t size,
                                     std::uint8_t* destination) {
    if (data && destination)
        Update(offset, static_cast<const std::uint8_t*>(data), size, destination);
}

void IndexRangeTracker::Update(std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t size,
                               std::uint8_t* copyTo) {
    if (offset > size_ || size > size_ - offset || size == 0)
        return; // callers check ranges first; nothing outside the buffer is kept
    exact_.clear();
    // How many of the write's first bytes the block pass has copied already.
    std::uint64_t copied = copyTo ? 0 : size;
    const std::uint64_t end = offset + size;
    for (int slot = 0; slot < 3; ++slot) {
        std::vector<std::uint32_t>& blocks = blocks_[std::size_t(slot)];
        if (blocks.empty())
            continue; // never drawn with this size: learnt from the buffer when it is
        const std::uint32_t s = 1u << slot;
        const std::uint64_t span = std::uint64_t(kBlockIndices) * s;
        std::uint64_t b = offset / span;
        const std::uint64_t last = (end - 1) / span;
        if (bytes && offset % span == 0) {
            // The whole blocks the write covers, in one pass.
            const std::uint64_t whole = std::min(last + 1, size_ / span) - b;
            const std::uint64_t covered = std::min(whole, size / span);
            if (copied == 0 && covered > 0) {
                CopyBlockMaxima(bytes, copyTo, covered, s, blocks.data() + b);
                copied = covered * span;
            } else {
                BlockMaxima(bytes, covered, s, blocks.data() + b);
            }
            b += covered;
        }
        for (; b <= last; ++b) {
            const std::uint64_t blockStart = b * span;
            const std::uint64_t blockEnd = std::min(blockStart + span, size_);
            const std::uint64_t from = std::max(blockStart, offset);
            const std::uint64_t to = std::min(blockEnd, end);
            // A write that splits an index leaves it unknown until it is read back;
            // the bytes past the buffer's last whole index belong to no index.
            if (from % s != 0 || (to % s != 0 && to != size_)) {
                blocks[b] = kUnknown;
                continue;
            }
            const std::uint64_t count = (to - from) / s;
            const std::uint32_t largest = bytes ? LargestOf(bytes + (from - offset), count, s) : 0u;
            if (from == blockStart && to == blockEnd)
                blocks[b] = largest;
            else // the rest of the block is as it was: the bound stays an upper bound
                blocks[b] = std::max(blocks[b], largest);
        }
    }
    if (copied < size)
        std::memcpy(copyTo + copied, bytes + copied, std::size_t(size - copied));
}

void IndexRangeTracker::Invalidate(std::uint64_t offset, std::uint64_t size) {
    if (offset > size_ || size > size_ - offset || size == 0)
        return;
    exact_.clear();
    for (int slot = 0; slot < 3; ++slot) {
        std::vector<std::uint32_t>& blocks = blocks_[std::size_t(slot)];
        if (blocks.empty())
            continue;
        const std::uint64_t span = std::uint64_t(kBlockIndices) << slot;
        std::fill(blocks.begin() + std::ptrdiff_t(offset / span),
                  blocks.begin() + std::ptrdiff_t((offset + size - 1) / span + 1), kUnknown);
    }
}

bool IndexRangeTracker::ReadBack(std::uint64_t from, std::uint64_t to,
                                 const std::function<void(std::uint64_t, const std::uint8_t*, std::uint64_t)>& use) {
    if (!reader_)
        return false;
    while (from < to) {
        const std::uint64_t n = std::min(kReadChunk, to - from);
        scratch_.resize(std::size_t(n));
        if (!reader_(from, n, scratch_.data()))
            return false;
        use(from, scratch_.data(), n);
        from += n;
    }
    return true;
}

bool IndexRangeTracker::RefreshBlocks(int slot, std::uint64_t first, std::uint64_t last, std::uint64_t rangeStart,
                                      std::uint64_t rangeEnd, std::uint32_t* rangeLargest) {
    std::vector<std::uint32_t>& blocks = blocks_[std::size_t(slot)];
    const std::uint32_t s = 1u << slot;
    const std::uint64_t span = std::uint64_t(kBlockIndices) * s;
    return ReadBack(first * span, std::min((last + 1) * span, size_),
                    [&](std::uint64_t at, const std::uint8_t* p, std::uint64_t n) {
                        // `at` is a block's start: chunks are whole blocks but the last.
                        const std::uint64_t whole = n / span;
                        BlockMaxima(p, whole, s, blocks.data() + at / span);
                        if (n % span != 0)
                            blocks[at / span + whole] = LargestOf(p + whole * span, n % span / s, s);
                        if (!rangeLargest)
                            return;
                        const std::uint64_t from = std::max(at, rangeStart), to = std::min(at + n, rangeEnd);
                        if (from < to)
                            *rangeLargest = std::max(*rangeLargest, LargestOf(p + (from - at), (to - from) / s, s));
                    });
}

std::optional<std::uint32_t> IndexRangeTracker::IndexBound(std::uint64_t offset, std::uint32_t count,
                                                          std::uint32_t indexSize) {
    if (!RangeWithin(offset, count, indexSize))
        return std::nullopt;
    if (count == 0)
        return 0u;
    const int slot = SizeSlot(indexSize);
    std::vector<std::uint32_t>& blocks = blocks_[std::size_t(slot)];
    const std::uint64_t span = std::uint64_t(kBlockIndices) * indexSize;
    if (blocks.empty()) {
        // The first draw with this index size: the block bounds are taken from the
        // buffer once, and every later write keeps them.
        blocks.assign(std::size_t((size_ + span - 1) / span), kUnknown);
        if (blocks.empty() || !RefreshBlocks(slot, 0, blocks.size() - 1, 0, 0, nullptr)) {
            blocks.clear();
            return std::nullopt;
        }
    }
    if (offset % indexSize != 0)
        return kUnknown; // indices between the blocks' own: only a read-back knows them
    std::uint32_t bound = 0;
    for (std::uint64_t b = offset / span, last = (offset + std::uint64_t(count) * indexSize - 1) / span; b <= last; ++b)
        bound = std::max(bound, blocks[b]);
    return bound;
}

std::optional<std::uint32_t> IndexRangeTracker::LargestIndex(std::uint64_t offset, std::uint32_t count,
                                                            std::uint32_t indexSize) {
    if (!RangeWithin(offset, count, indexSize))
        return std::nullopt;
    if (count == 0)
        return 0u;
    const auto key = std::make_tuple(offset, count, indexSize);
    if (const auto it = exact_.find(key); it != exact_.end())
        return it->second;
    const int slot = SizeSlot(indexSize);
    const std::uint64_t end = offset + std::uint64_t(count) * indexSize;
    std::uint32_t largest = 0;
    bool read = false;
    if (offset % indexSize == 0 && !blocks_[std::size_t(slot)].empty()) {
        // The blocks the range touches are read whole, so that their bounds are
        // exact again for the draws after this one.
        const std::uint64_t span = std::uint64_t(kBlockIndices) * indexSize;
        read = RefreshBlocks(slot, offset / span, (end - 1) / span, offset, end, &largest);
    } else {
        read = ReadBack(offset, end, [&](std::uint64_t, const std::uint8_t* p, std::uint64_t n) {
            largest = std::max(largest, LargestOf(p, n / indexSize, indexSize));
        });
    }
    if (!read)
        return std::nullopt;
    // Draws repeat their ranges every frame; the set of remembered ranges is kept
    // small so that a caller walking many ranges cannot grow it without bound.
    if (exact_.size() >= 4096)
        exact_.clear();
    exact_.emplace(key, largest);
    return largest;
}

BufferGL::BufferGL(BackendGL* backend, const BufferDesc& desc, std::string_view name, GLuint glName,
                                 std::uint32_t slot, bool tracksIndices)
    : BufferBase(backend, desc, name), backend_(backend), glName_(glName), slot_(slot) {
    if (tracksIndices)
        indices_ = std::make_unique<IndexRangeTracker>(
            GetSizeInBytes(), [this](std::uint64_t offset, std::uint64_t size, std::uint8_t* out) {
                return backend_->ReadIndexBytes(*this, offset, size, out);
            });
}

BufferGL::~BufferGL() { backend_->DestroyBufferStorage(*this); }

TextureGL::TextureGL(BackendGL* backend, const TextureDesc& desc, std::string_view name, GLuint glName,
                                   bool generateMips, bool adopted)
    : TextureBase(backend, desc, name, generateMips), backend_(backend), glName_(glName), adopted_(adopted) {}

TextureGL::~TextureGL() {
    if (!adopted_)
        backend_->DestroyTextureStorage(*this);
}

GLenum TextureGL::GetTarget() const { return GetTextureTargetGL(GetTextureSlot()); }

SamplerGL::SamplerGL(BackendGL* backend, const SamplerParams& params, GLuint glName)
    : SamplerBase(backend, params), backend_(backend), glName_(glName) {}

SamplerGL::~SamplerGL() { backend_->DestroySamplerStorage(*this); }

ShaderGL::ShaderGL(BackendGL* backend, ShaderType stage, std::string_view name, GLuint glName)
    : ShaderBase(backend, stage, name), backend_(backend), glName_(glName) {}

ShaderGL::~ShaderGL() { backend_->DestroyShaderStorage(std::exchange(glName_, 0)); }

RenderTargetGL::RenderTargetGL(BackendGL* backend, const RenderTargetDesc& desc, std::string_view name,
                                             std::span<TextureBase* const> textures, GLuint framebuffer)
    : RenderTargetBase(backend, desc, name, textures), backend_(backend), framebuffer_(framebuffer) {}

RenderTargetGL::~RenderTargetGL() { backend_->DestroyRenderTargetStorage(*this); }

bool RenderTargetGL::Resize(std::uint32_t width, std::uint32_t height) {
    return backend_->ResizeRenderTarget(*this, width, height);
}

PipelineGL::PipelineGL(BackendGL* backend, const PipelineDesc& desc,
                                     std::span<ShaderBase* const> shaders, RenderTargetBase* target,
                                     std::string_view name, ProgramReference program)
    : PipelineBase(backend, desc, shaders, target, name), program_(std::move(program)) {
    if (program_.program)
        SetConstantLayout(BuildConstantLayout(*program_.program));
}

std::shared_ptr<const PipelineConstantLayout> BuildConstantLayout(const ShaderProgramGL& program) {
    auto layout = std::make_shared<PipelineConstantLayout>();
    layout->constants.reserve(program.uniforms.size());
    for (const ProgramUniform& u : program.uniforms) {
        ShaderConstantInfo& k = layout->constants.emplace_back();
        k.name = u.name;
        k.type = u.dataType;
        k.arraySize = u.arraySize;
        k.offset = u.blockOffset;
        // A texture's location is its first unit; block members have no location.
        k.baseBinding = u.location >= 0 ? std::uint32_t(u.location) : 0;
        k.inBlock = false;
        k.active = true;
    }
    for (const ProgramUniformBlock& b : program.blocks) {
        ShaderConstantBlockInfo& block = layout->blocks.emplace_back();
        block.name = b.name;
        block.size = b.dataSize;
        block.slot = b.bindingPoint;
        block.tag = std::uint32_t(b.layoutId);
        block.frequency = b.frequency;
        for (const std::int32_t m : b.members) {
            if (m < 0 || std::size_t(m) >= layout->constants.size())
                continue;
            block.members.push_back(std::uint32_t(m));
            layout->constants[std::size_t(m)].inBlock = true;
        }
    }
    return layout;
}

PipelineGL::~PipelineGL() = default;

} // namespace yq::render
