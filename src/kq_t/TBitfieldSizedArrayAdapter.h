#pragma once
// A view of caller-owned memory as an array of ELM_BITS-bit unsigned elements
// packed without gaps into STORAGE_TYPE words. Element k occupies stream bits
// k*E .. k*E+E-1, least significant first; an element that crosses a word boundary
// keeps its low bits at the top of word i and its high bits at the bottom of
// word i + 1. On a little-endian host the byte image is the same whatever the word
// type. The adapter allocates, clears and frees nothing.
//
// Set replaces an element; SetOnZero only ORs the value in, for storage whose bits
// of that element are known to be zero (just cleared). Index and value ranges are
// the caller's to respect (checked by assertions in debug builds).

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>

template <int ELM_BITS, typename STORAGE_TYPE>
class TBitfieldSizedArrayAdapter {
    static_assert(std::is_unsigned_v<STORAGE_TYPE> && !std::is_same_v<STORAGE_TYPE, bool>);
    static_assert(sizeof(STORAGE_TYPE) == 1 || sizeof(STORAGE_TYPE) == 2 || sizeof(STORAGE_TYPE) == 4 ||
                  sizeof(STORAGE_TYPE) == 8);

public:
    static constexpr int kWordBits = int(sizeof(STORAGE_TYPE) * 8);
    static_assert(ELM_BITS >= 1 && ELM_BITS <= kWordBits);

    // Computed in 64 bits so that narrow words do not promote to int and lose bits.
    static constexpr std::uint64_t kMask64 =
        ELM_BITS == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << ELM_BITS) - 1);
    static constexpr STORAGE_TYPE kMask = STORAGE_TYPE(kMask64);

    TBitfieldSizedArrayAdapter(void* storage, std::size_t byteCount)
        : words_(static_cast<STORAGE_TYPE*>(storage)), bytes_(byteCount) {}

    // floor(floor(B / S) * W / E): whole words only, then whole elements only.
    std::uint64_t GetSize() const {
        return std::uint64_t(bytes_ / sizeof(STORAGE_TYPE)) * kWordBits / ELM_BITS;
    }

    STORAGE_TYPE Get(std::uint64_t k) const {
        assert(k < GetSize());
        const std::uint64_t b = k * ELM_BITS;
        const std::uint64_t i = b / kWordBits;
        const int s = int(b % kWordBits);
        std::uint64_t x = std::uint64_t(words_[i]) >> s;
        if (s > kWordBits - ELM_BITS) x |= std::uint64_t(words_[i + 1]) << (kWordBits - s);
        return STORAGE_TYPE(x & kMask64);
    }

    void Set(std::uint64_t k, STORAGE_TYPE v) {
        assert(k < GetSize() && (std::uint64_t(v) & ~kMask64) == 0);
        const std::uint64_t b = k * ELM_BITS;
        const std::uint64_t i = b / kWordBits;
        const int s = int(b % kWordBits);
        words_[i] = STORAGE_TYPE((std::uint64_t(words_[i]) & ~(kMask64 << s)) | (std::uint64_t(v) << s));
        if (s > kWordBits - ELM_BITS) {
            const int r = kWordBits - s;
            words_[i + 1] =
                STORAGE_TYPE((std::uint64_t(words_[i + 1]) & ~(kMask64 >> r)) | (std::uint64_t(v) >> r));
        }
    }

    void SetOnZero(std::uint64_t k, STORAGE_TYPE v) {
        assert(k < GetSize() && (std::uint64_t(v) & ~kMask64) == 0);
        const std::uint64_t b = k * ELM_BITS;
        const std::uint64_t i = b / kWordBits;
        const int s = int(b % kWordBits);
        words_[i] = STORAGE_TYPE(std::uint64_t(words_[i]) | (std::uint64_t(v) << s));
        if (s > kWordBits - ELM_BITS) words_[i + 1] = STORAGE_TYPE(std::uint64_t(words_[i + 1]) | (std::uint64_t(v) >> (kWordBits - s)));
    }

private:
    STORAGE_TYPE* words_;
    std::size_t bytes_;
};
