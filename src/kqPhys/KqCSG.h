#pragma once
// Point membership of composite primitives: two primitives A and B combined by a
// boolean operator, either operand possibly another composite.
//
// A pair's index (op x 64 + kind(B) x 8 + kind(A)) is its only type information and
// selects one specialised function of ZdCSGInsideTable. Points are voxel positions:
// each test first truncates the point to whole numbers.
//
// Nesting is unlimited: a nested pair is walked with a stack of its own, not by
// recursion, and each pair reached is answered once per point (a shared operand is not
// evaluated again for every reference), so the work follows the number of pairs the
// composite holds. Bad composites answer false (the whole answer, whatever the
// operators above the fault) with a warning written once per process: an index outside
// the table or naming kind 0, or a pair reference that leads back to a pair being
// evaluated.

#include "kqPhys/KqCDVolume.h"
#include "kq_t/CollisionQuery.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>
#include <vector>

enum ZdCSGPrimKind : std::int32_t {
    kCSGSphere = 1, kCSGCapsule = 2, kCSGTaperedCapsule = 3, kCSGBox = 4, kCSGHull6 = 5, kCSGCylinder = 6,
    kCSGPairRef = 7
};
enum ZdCSGOp : std::int32_t { kCSGUnion = 0, kCSGDifference = 1, kCSGIntersection = 2, kCSGXor = 3, kCSGComplement = 4 };

// How far ZdCSGPrepared copies a composite: deeper ones, or ones whose copy (a shared
// operand copied once per reference) would take more nodes, are answered by the pair
// test instead, whose answers they are anyway.
inline constexpr int kCSGPreparedDepth = 32;
inline constexpr int kCSGPreparedNodes = 1024;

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

// A coordinate as the composite tests take it: truncated toward zero and saturated to
// the 32-bit range, then kept below 2^31, because the saturated top (2^31 - 1) is 2^31
// as a float, which no int32 holds: the tests convert it back, and that conversion
// was undefined (an optimiser folded the round trip in one inlined test and not in
// another, so two tests of one point disagreed).
inline float CSGWholeCoord(float v) noexcept { return std::min(float(CDTruncSat(v)), 2147483520.0f); }

// A composite made ready for many point tests (a voxel sampler asks it for every voxel
// of a region): the pairs reachable from a top pair copied into one array, each with a
// box that holds every point inside it, so that a point outside a pair's box is
// answered without its operands. The answers are ZdCSGPair::Contains' own. A
// composite whose test could meet a fault (a bad index, a pair leading back to itself)
// or that is too large to copy (deeper than kCSGPreparedDepth, more than
// kCSGPreparedNodes nodes) is not copied: it is answered through the top pair's own
// test, faults and warnings included.
//
// The copy is taken when it is made: pairs changed afterwards need a new one.
class ZdCSGPrepared {
public:
    explicit ZdCSGPrepared(const ZdCSGPair& top);
    bool Contains(const float p[3]) const noexcept {
        // Voxel positions, as the pair test takes them; nested pairs get the same. Most
        // points of a sampled region lie outside the top box: they are answered here,
        // by one compare of all three lanes (six compares and branches on the raw
        // point mispredicted along every row of a sampled region).
        const Lanes x{WholeLanes(p)};
        if (nodes_.empty()) [[unlikely]]
            return ContainsUncopied(x);
        const Node& top = nodes_[0];
        if (OutsideBox(top, x)) return false;
        return top.body(nodes_.data(), top, x);
    }
    // Whether the composite was copied (false: every test goes to the top pair).
    bool Copied() const noexcept { return !nodes_.empty(); }
    // The top pair's box (infinite when unbounded or not copied).
    void Bounds(float lo[3], float hi[3]) const noexcept;

    struct Operand {
        std::int32_t kind = 0;  // a primitive kind, kCSGPairRef (node), or 0 (a null pair: never inside)
        std::int32_t node = -1;
        ZdCSGSlot record;
    };
    struct Node;
    // A point in one register (a struct, so that the test's type can be a template
    // argument: the vector type's attributes would be dropped there).
    struct Lanes {
        __m128 v;
    };
    // A node's own test, made for its operator and its operands' kinds (a primitive's
    // test inline, a nested pair's through its node's test): `nodes` is the array, x
    // the point's whole coordinates in lanes 0 to 2 (lane 3 zero).
    using Test = bool (*)(const Node* nodes, const Node& n, Lanes x) noexcept;
    struct Node {
        // The box around the pair's points, lanes 0 to 2; lane 3 is -inf and +inf, so
        // that a point's zero lane is never outside.
        alignas(16) float lo[4];
        alignas(16) float hi[4];
        Test test = nullptr;
        Test body = nullptr;  // the same without the box test, for a caller that made it
        std::int32_t op = 0;
        Operand a, b;
    };

    // CSGWholeCoord of p[0], p[1] and p[2] in lanes 0 to 2, lane 3 zero, bit for bit
    // (0 is +0): values are first held at most at the kept top (NaN becomes the top
    // there, and is cleared to 0 at the end); the conversion then truncates where the
    // value fits an int32, and what does not fit lies at or below -2^31 and converts to
    // -2^31, the saturated answer.
    static __m128 WholeLanes(const float p[3]) noexcept {
        const __m128 v = _mm_setr_ps(p[0], p[1], p[2], 0.0f);
        const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_min_ps(v, _mm_set1_ps(2147483520.0f))));
        return _mm_and_ps(t, _mm_cmpord_ps(v, v));
    }
    // Whether x lies outside the node's box on some axis (x < lo or x > hi, as a scalar
    // test of each lane would say).
    static bool OutsideBox(const Node& n, Lanes x) noexcept {
        const __m128 out = _mm_or_ps(_mm_cmplt_ps(x.v, _mm_load_ps(n.lo)), _mm_cmplt_ps(_mm_load_ps(n.hi), x.v));
        return _mm_movemask_ps(out) != 0;
    }

private:
    // The top pair's test of the point's whole coordinates (its own truncation leaves
    // them as they are, so the answer is the pair's for the point).
    bool ContainsUncopied(Lanes x) const noexcept;

    const ZdCSGPair* top_;
    std::vector<Node> nodes_;
};
