#pragma once
// Point membership of composite primitives: two primitives A and B combined by a
// boolean operator, either operand possibly another composite.
//
// A pair's index (op x 64 + kind(B) x 8 + kind(A)) is its only type information and
// selects one specialised function of ZdCSGInsideTable. Points are voxel positions:
// each test first truncates the point to whole numbers.
//
// Bad composites answer false (the whole answer, whatever the operators above the
// fault) with a warning written once per process: an index outside the table or naming
// kind 0, nesting deeper than kMaxCSGNesting (a pair reference that leads back to a
// pair being evaluated ends there), or more than kMaxCSGEvaluations pair evaluations
// for one point (shared operands nested wide).

#include "kqPhys/KqCDVolume.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

enum ZdCSGPrimKind : std::int32_t {
    kCSGSphere = 1, kCSGCapsule = 2, kCSGTaperedCapsule = 3, kCSGBox = 4, kCSGHull6 = 5, kCSGCylinder = 6,
    kCSGPairRef = 7
};
enum ZdCSGOp : std::int32_t { kCSGUnion = 0, kCSGDifference = 1, kCSGIntersection = 2, kCSGXor = 3, kCSGComplement = 4 };

inline constexpr int kMaxCSGNesting = 32;
inline constexpr int kMaxCSGEvaluations = 1024;

// Radius r0 at the origin running linearly to r1 at the far end.
struct ZdCSGTaperedCapsule {
    float o[3], d[3], length, r0, r1;
    bool Contains(const std::int32_t p[3]) const noexcept;
};

// Axis matrix stored column by column (the first three floats: the local x axis in
// world coordinates); it may carry scale. Rotated only when flags bit 0 is set.
struct ZdCSGBox {
    float c[3];
    std::uint8_t flags;
    float axes[9];
    float h[3];
    bool Contains(const float p[3]) const noexcept;
};

// Inside unless a plane gives a x + b y + c z + d < 0.
struct ZdCSGHull6 {
    float planes[6][4];
    bool Contains(const std::int32_t p[3]) const noexcept;
};

// The capsule's record with flat ends.
struct ZdCSGCylinder {
    float o[3], d[3], length, radius;
    bool Contains(const std::int32_t p[3]) const noexcept;
};

bool ZdCSGCapsuleContains(const Capsulef& c, const std::int32_t p[3]) noexcept;

struct ZdCSGPair;

// One operand: the record of its kind from the first byte, as large as the largest
// (the six-plane hull); a pair reference holds a `const ZdCSGPair*`.
struct ZdCSGSlot {
    alignas(8) unsigned char bytes[96] = {};

    template <class T>
    void Set(const T& v) noexcept {
        static_assert(sizeof(T) <= sizeof bytes && std::is_trivially_copyable_v<T>);
        std::memcpy(bytes, &v, sizeof v);
    }
    template <class T>
    T Get() const noexcept {
        static_assert(sizeof(T) <= sizeof bytes && std::is_trivially_copyable_v<T>);
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
};

struct ZdCSGPair {
    std::int32_t index = 0;
    ZdCSGSlot a;
    ZdCSGSlot b;

    static constexpr std::int32_t Index(std::int32_t op, std::int32_t kindA, std::int32_t kindB) noexcept {
        return op * 64 + kindB * 8 + kindA;
    }
    // Whether the point (truncated to whole numbers) lies inside the combination.
    bool Contains(const float p[3]) const noexcept;
};

using ZdCSGInsideFn = bool (*)(const void* a, const void* b, const float p[3]);
// [op][kind B][kind A]; row 0 and column 0 of every operator block are null.
extern const std::array<ZdCSGInsideFn, 5 * 8 * 8> ZdCSGInsideTable;
