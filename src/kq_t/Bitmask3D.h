#pragma once
// One bit per integer point of an axis-aligned box (min inclusive, max exclusive),
// x fastest, then y, then z; bit n lives in word n / 64 at bit n % 64.

#include <cstdint>
#include <vector>

struct Bitmask3D {
    // More points than this (2 GiB of words) are refused.
    static constexpr std::uint64_t kMaxBits = 17179869184ull; // 2^34

    std::int32_t minCorner[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    std::int32_t maxCorner[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    std::vector<std::uint64_t> words;

    // 0 when the box [origin, origin + size) now has a cleared mask; -1 when it is
    // refused (too many points, or a negative point count), with an error line on
    // the legacy log stream. A refusal leaves the mask exactly as it was.
    std::int32_t Alloc(const std::int32_t origin[3], const std::int32_t size[3]);

    // The number of points of a box of that size, or -1 when Alloc refuses it.
    static std::int64_t CountBits(const std::int32_t size[3]);

    bool Get(const std::int32_t p[3]) const;
    void Set(const std::int32_t p[3]);

private:
    bool Contains(const std::int32_t p[3]) const;
    std::int64_t BitOf(const std::int32_t p[3]) const;
};
