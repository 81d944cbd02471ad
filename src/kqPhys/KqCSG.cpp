#include "kqPhys/KqCSG.h"

#include "kqPhys/KqPhysMath.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/TLogStream.h"

#include <array>
#include <atomic>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

namespace {

// The record a slot holds: its bytes were copied from a record of this type.
template <class T>
const T& Load(const void* p) noexcept {
    return *std::launder(static_cast<const T*>(p));
}

float Sq(float v) noexcept { return v * v; }

float Dist2(const float a[3], const float b[3]) noexcept { return Sq(a[0] - b[0]) + Sq(a[1] - b[1]) + Sq(a[2] - b[2]); }

// The axis parameter of x clamped to [0, length], and the axis point there.
float AxisPoint(const float o[3], const float d[3], float length, const float x[3], float q[3]) noexcept {
    const float t = d[0] * (x[0] - o[0]) + d[1] * (x[1] - o[1]) + d[2] * (x[2] - o[2]);
    const float tc = t < 0.0f ? 0.0f : std::fmin(length, t);
    for (int k = 0; k < 3; ++k) q[k] = o[k] + tc * d[k];
    return tc;
}

void ToFloats(const std::int32_t p[3], float x[3]) noexcept {
    for (int k = 0; k < 3; ++k) x[k] = float(p[k]);
}

std::atomic<bool> gBadIndexWarned{false}, gCycleWarned{false}, gMemoryWarned{false};

void WarnOnce(std::atomic<bool>& flag, const char* text) {
    if (flag.exchange(true)) return;
    TLogStream& log = LegacyLog();
    auto lock = log.LockLine();
    log.PutColor(TLogColor::LightYellow).PutText(text).PutColor(TLogColor::Grey);
}

// A nested pair's answer at whole coordinates x (the walk below).
bool ContainsWhole(const ZdCSGPair& pair, const float x[3]) noexcept;

// The primitive tests on whole coordinates held as floats (x[k] within the 32-bit range,
// so float(int32(x[k])) is x[k]); the tests taking int32 coordinates convert them and
// come here.
[[gnu::always_inline]] inline bool CapsuleHolds(const Capsulef& c, const float x[3]) noexcept {
    float q[3];
    AxisPoint(c.start, c.dir, c.length, x, q);
    return Sq(c.radius) >= Dist2(x, q);
}

[[gnu::always_inline]] inline bool TaperedHolds(const ZdCSGTaperedCapsule& c, const float x[3]) noexcept {
    float q[3];
    const float t = AxisPoint(c.o, c.d, c.length, x, q);
    // The radius at t is ((L - t) r0 + t r1) / L; both sides are scaled by L.
    const float rho = (c.length - t) * c.r0 + t * c.r1;
    return Sq(rho) >= Dist2(x, q) * Sq(c.length);
}

[[gnu::always_inline]] inline bool HullHolds(const ZdCSGHull6& h, const float x[3]) noexcept {
    for (const auto& pl : h.planes)
        if (pl[0] * x[0] + pl[1] * x[1] + pl[2] * x[2] + pl[3] < 0.0f) return false;
    return true;
}

[[gnu::always_inline]] inline bool CylinderHolds(const ZdCSGCylinder& c, const float x[3]) noexcept {
    const float t = c.d[0] * (x[0] - c.o[0]) + c.d[1] * (x[1] - c.o[1]) + c.d[2] * (x[2] - c.o[2]);
    if (!(t >= 0.0f && t <= c.length)) return false;
    const float q[3] = {c.o[0] + t * c.d[0], c.o[1] + t * c.d[1], c.o[2] + t * c.d[2]};
    return Sq(c.radius) >= Dist2(x, q);
}

template <int Kind>
bool Inside(const void* rec, const float x[3]) noexcept {
    // x holds whole numbers within the 32-bit range already.
    if constexpr (Kind == kCSGSphere) {
        const auto& s = Load<Sphere<float>>(rec);
        return Sq(s.radius) >= Dist2(x, s.centre);
    } else if constexpr (Kind == kCSGCapsule) {
        return CapsuleHolds(Load<Capsulef>(rec), x);
    } else if constexpr (Kind == kCSGTaperedCapsule) {
        return TaperedHolds(Load<ZdCSGTaperedCapsule>(rec), x);
    } else if constexpr (Kind == kCSGBox) {
        return Load<ZdCSGBox>(rec).Contains(x);
    } else if constexpr (Kind == kCSGHull6) {
        return HullHolds(Load<ZdCSGHull6>(rec), x);
    } else if constexpr (Kind == kCSGCylinder) {
        return CylinderHolds(Load<ZdCSGCylinder>(rec), x);
    } else {
        const ZdCSGPair* pair = Load<const ZdCSGPair*>(rec);
        return pair && ContainsWhole(*pair, x);
    }
}

// Voxel positions: whole numbers, truncated toward zero (saturating). Nested levels
// receive whole numbers already (Whole) and skip the truncation, which would not
// change them.
template <int Op, int KB, int KA, bool Whole = false>
bool ZdCSGInside(const void* a, const void* b, const float p[3]) {
    // One 16-byte store of the truncated point (bit for bit CSGWholeCoord of each): the
    // tests below load pairs of coordinates, which three 4-byte stores could not forward
    // to them (the stall was a third of a composite's test).
    alignas(16) float t[4];
    if constexpr (!Whole)
        _mm_store_ps(t, ZdCSGPrepared::WholeLanes(p));
    const float* x = Whole ? p : t;
    if constexpr (Op == kCSGUnion) return Inside<KA>(a, x) || Inside<KB>(b, x);
    else if constexpr (Op == kCSGDifference) return Inside<KA>(a, x) && !Inside<KB>(b, x);
    else if constexpr (Op == kCSGIntersection) return Inside<KA>(a, x) && Inside<KB>(b, x);
    else if constexpr (Op == kCSGXor) return Inside<KA>(a, x) != Inside<KB>(b, x);
    else return !Inside<KA>(a, x);
}

template <int I, bool Whole>
constexpr ZdCSGInsideFn Cell() {
    constexpr int op = I / 64, kb = (I / 8) % 8, ka = I % 8;
    if constexpr (ka == 0 || kb == 0) return nullptr;
    else return &ZdCSGInside<op, kb, ka, Whole>;
}

template <bool Whole, std::size_t... I>
constexpr std::array<ZdCSGInsideFn, sizeof...(I)> MakeTable(std::index_sequence<I...>) {
    return {Cell<int(I), Whole>()...};
}

// The same functions for nested pairs, whose points are whole already.
constexpr std::array<ZdCSGInsideFn, 5 * 8 * 8> kWholeTable = MakeTable<true>(std::make_index_sequence<5 * 8 * 8>{});

}  // namespace

const std::array<ZdCSGInsideFn, 5 * 8 * 8> ZdCSGInsideTable =
    MakeTable<false>(std::make_index_sequence<5 * 8 * 8>{});

bool ZdCSGCapsuleContains(const Capsulef& c, const std::int32_t p[3]) noexcept {
    float x[3];
    ToFloats(p, x);
    return CapsuleHolds(c, x);
}

bool ZdCSGTaperedCapsule::Contains(const std::int32_t p[3]) const noexcept {
    float x[3];
    ToFloats(p, x);
    return TaperedHolds(*this, x);
}

bool ZdCSGBox::Contains(const float p[3]) const noexcept {
    float q[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    if (flags & 1u) {
        // Inverted on every test, so the matrix may carry scale; a flat (singular)
        // box holds no point.
        const yq::Mat3f A(axes[0], axes[3], axes[6], axes[1], axes[4], axes[7], axes[2], axes[5], axes[8]);
        yq::Mat3f inv;
        if (!InverseChecked(A, inv)) return false;
        const float w[3] = {q[0], q[1], q[2]};
        for (int i = 0; i < 3; ++i) q[i] = inv(i, 0) * w[0] + inv(i, 1) * w[1] + inv(i, 2) * w[2];
    }
    // min(h - |q|) >= 0 on every axis; a NaN coordinate is outside.
    return h[0] - std::fabs(q[0]) >= 0.0f && h[1] - std::fabs(q[1]) >= 0.0f && h[2] - std::fabs(q[2]) >= 0.0f;
}

bool ZdCSGHull6::Contains(const std::int32_t p[3]) const noexcept {
    float x[3];
    ToFloats(p, x);
    return HullHolds(*this, x);
}

bool ZdCSGCylinder::Contains(const std::int32_t p[3]) const noexcept {
    float x[3];
    ToFloats(p, x);
    return CylinderHolds(*this, x);
}

namespace {

constexpr std::int32_t OpOf(std::int32_t index) noexcept { return index / 64; }
constexpr std::int32_t KindA(std::int32_t index) noexcept { return index % 8; }
constexpr std::int32_t KindB(std::int32_t index) noexcept { return (index / 8) % 8; }

bool NamesTest(std::int32_t index) noexcept {
    return index >= 0 && index < 5 * 8 * 8 && ZdCSGInsideTable[std::size_t(index)] != nullptr;
}

// A pair none of whose read operands is a reference: its table function answers it
// without reaching another pair.
bool IsLeaf(std::int32_t index) noexcept {
    return KindA(index) != kCSGPairRef && (OpOf(index) == kCSGComplement || KindB(index) != kCSGPairRef);
}

bool PrimitiveInside(std::int32_t kind, const void* rec, const float x[3]) noexcept {
    switch (kind) {
        case kCSGSphere: return Inside<kCSGSphere>(rec, x);
        case kCSGCapsule: return Inside<kCSGCapsule>(rec, x);
        case kCSGTaperedCapsule: return Inside<kCSGTaperedCapsule>(rec, x);
        case kCSGBox: return Inside<kCSGBox>(rec, x);
        case kCSGHull6: return Inside<kCSGHull6>(rec, x);
        case kCSGCylinder: return Inside<kCSGCylinder>(rec, x);
        default: return false;  // not reached: the index was checked
    }
}

// Whether the operator needs B once A is known (B is evaluated only then).
bool NeedsB(std::int32_t op, bool a) noexcept {
    switch (op) {
        case kCSGUnion: return !a;
        case kCSGDifference:
        case kCSGIntersection: return a;
        case kCSGXor: return true;
        default: return false;
    }
}

bool Combine(std::int32_t op, bool a, bool b) noexcept {
    switch (op) {
        case kCSGUnion: return a || b;
        case kCSGDifference: return a && !b;
        case kCSGIntersection: return a && b;
        default: return a != b;  // exclusive or
    }
}

// The answer of a pair whose B operand was not needed.
bool Alone(std::int32_t op, bool a) noexcept { return op == kCSGComplement ? !a : a; }

void WarnBadIndex() {
    WarnOnce(gBadIndexWarned, "Warning: ZdCSGPair::Contains: index names no point test - answered false\n");
}

// A walk over the pairs a composite reaches, for one point. A pair with a reference
// operand takes a frame on an explicit stack (no recursion, so any depth of nesting
// fits); its answer is kept once known, so a pair shared by many references is
// evaluated once, and the work is bounded by the number of distinct pairs reached (a
// pair without references may be asked once per reference that reaches it, each a
// single table call). A pair met again while it is still being evaluated leads back
// to itself: the caller's fault, answered false.
class CompositeWalk {
public:
    enum class Mark : std::uint8_t { open, inside, outside };

    std::optional<bool> Run(const ZdCSGPair& top, const float x[3]) {
        stack_.clear();
        few_.clear();
        if (!many_.empty()) many_.clear();
        x_ = x;
        Put(&top, Mark::open);
        stack_.push_back({&top, 0, false});
        bool got = false;  // the operand just answered (a finished frame's answer)
        for (;;) {
            Frame& f = stack_.back();
            const std::int32_t op = OpOf(f.pair->index);
            if (f.stage == 0) {
                f.stage = 1;
                const Step s = Operand(KindA(f.pair->index), f.pair->a, got);
                if (s == Step::fault) return std::nullopt;
                if (s == Step::pushed) continue;
            }
            if (f.stage == 1) {
                f.a = got;
                if (NeedsB(op, got)) {
                    f.stage = 2;
                    const Step s = Operand(KindB(f.pair->index), f.pair->b, got);
                    if (s == Step::fault) return std::nullopt;
                    if (s == Step::pushed) continue;
                }
            }
            const bool r = f.stage == 2 ? Combine(op, f.a, got) : Alone(op, f.a);
            *Find(f.pair) = r ? Mark::inside : Mark::outside;
            stack_.pop_back();
            if (stack_.empty()) return r;
            got = r;
        }
    }

    bool busy = false;

private:
    struct Frame {
        const ZdCSGPair* pair;
        std::int8_t stage;  // 0 nothing known, 1 A asked, 2 B asked
        bool a;
    };
    enum class Step { answered, pushed, fault };

    Step Operand(std::int32_t kind, const ZdCSGSlot& slot, bool& got) {
        if (kind != kCSGPairRef) {
            got = PrimitiveInside(kind, slot.bytes, x_);
            return Step::answered;
        }
        const ZdCSGPair* p = Load<const ZdCSGPair*>(slot.bytes);
        if (!p) {
            got = false;  // a null reference holds no point
            return Step::answered;
        }
        if (const Mark* m = Find(p)) {
            if (*m == Mark::open) {
                WarnOnce(gCycleWarned, "Warning: ZdCSGPair::Contains: composite leads back to itself - answered false\n");
                return Step::fault;
            }
            got = *m == Mark::inside;
            return Step::answered;
        }
        if (!NamesTest(p->index)) {
            WarnBadIndex();
            return Step::fault;
        }
        if (IsLeaf(p->index)) {
            got = kWholeTable[std::size_t(p->index)](p->a.bytes, p->b.bytes, x_);
            return Step::answered;
        }
        Put(p, Mark::open);
        stack_.push_back({p, 0, false});
        return Step::pushed;
    }

    // The marks: searched in a short list while few pairs are known (most composites),
    // in a hash map beyond that.
    static constexpr std::size_t kFew = 32;

    Mark* Find(const ZdCSGPair* p) noexcept {
        if (!many_.empty()) {
            const auto it = many_.find(p);
            return it == many_.end() ? nullptr : &it->second;
        }
        for (auto& [q, m] : few_)
            if (q == p) return &m;
        return nullptr;
    }

    void Put(const ZdCSGPair* p, Mark m) {
        if (many_.empty() && few_.size() < kFew) {
            few_.emplace_back(p, m);
            return;
        }
        if (many_.empty())
            for (const auto& [q, n] : few_) many_.emplace(q, n);
        many_.emplace(p, m);
    }

    const float* x_ = nullptr;
    std::vector<Frame> stack_;
    std::vector<std::pair<const ZdCSGPair*, Mark>> few_;
    std::unordered_map<const ZdCSGPair*, Mark> many_;
};

// One walk per thread, its storage kept between points. A walk never starts another
// (it calls table functions only for pairs without references), so `busy` is a guard
// only.
thread_local CompositeWalk tWalk;

std::optional<bool> Walk(const ZdCSGPair& pair, const float x[3]) noexcept {
    try {
        if (!tWalk.busy) {
            tWalk.busy = true;
            struct Done {
                ~Done() { tWalk.busy = false; }
            } done;
            return tWalk.Run(pair, x);
        }
        CompositeWalk own;
        return own.Run(pair, x);
    } catch (const std::bad_alloc&) {
        WarnOnce(gMemoryWarned, "Warning: ZdCSGPair::Contains: no memory to walk the composite - answered false\n");
        return std::nullopt;
    }
}

// Most composites nest a few pairs deep: those are answered by direct recursion, which
// needs no stack or marks of its own. A path of more than this many pairs with
// references (a deep tree, or a pair leading back to itself) is handed to the walk,
// which answers any depth and refuses a cycle. The recursion asks the operands in the
// walk's order, so both give the same answer; fewer than 2^(kShallowDepth + 1) pairs are
// asked before a hand-over, however the operands are shared.
constexpr int kShallowDepth = 4;

enum class Shallow : std::uint8_t { outside, inside, fault, deep };

Shallow Of(bool inside) noexcept { return inside ? Shallow::inside : Shallow::outside; }

// A nested pair's answer, by its operator and operand kinds (the table below).
Shallow ShallowAt(const ZdCSGPair& pair, const float x[3], int depth) noexcept;

template <int Kind>
Shallow ShallowOperand(const ZdCSGSlot& slot, const float x[3], int depth) noexcept {
    if constexpr (Kind != kCSGPairRef) {
        return Of(Inside<Kind>(slot.bytes, x));
    } else {
        const ZdCSGPair* p = Load<const ZdCSGPair*>(slot.bytes);
        if (!p) return Shallow::outside;  // a null reference holds no point
        if (!NamesTest(p->index)) {
            WarnBadIndex();
            return Shallow::fault;
        }
        if (IsLeaf(p->index)) return Of(kWholeTable[std::size_t(p->index)](p->a.bytes, p->b.bytes, x));
        if (depth + 1 >= kShallowDepth) return Shallow::deep;
        return ShallowAt(*p, x, depth + 1);
    }
}

template <int Op, int KB, int KA>
Shallow ShallowPair(const ZdCSGPair& pair, const float x[3], int depth) noexcept {
    const Shallow a = ShallowOperand<KA>(pair.a, x, depth);
    if (a == Shallow::fault || a == Shallow::deep) return a;
    const bool inA = a == Shallow::inside;
    if (!NeedsB(Op, inA)) return Of(Alone(Op, inA));
    const Shallow b = ShallowOperand<KB>(pair.b, x, depth);
    if (b == Shallow::fault || b == Shallow::deep) return b;
    return Of(Combine(Op, inA, b == Shallow::inside));
}

using ShallowFn = Shallow (*)(const ZdCSGPair&, const float*, int) noexcept;

template <int I>
constexpr ShallowFn ShallowCell() {
    constexpr int op = I / 64, kb = (I / 8) % 8, ka = I % 8;
    if constexpr (ka == 0 || kb == 0) return nullptr;
    else return &ShallowPair<op, kb, ka>;
}

template <std::size_t... I>
constexpr std::array<ShallowFn, sizeof...(I)> MakeShallowTable(std::index_sequence<I...>) {
    return {ShallowCell<int(I)>()...};
}

constexpr std::array<ShallowFn, 5 * 8 * 8> kShallowTable = MakeShallowTable(std::make_index_sequence<5 * 8 * 8>{});

// The index was checked (NamesTest) before.
Shallow ShallowAt(const ZdCSGPair& pair, const float x[3], int depth) noexcept {
    return kShallowTable[std::size_t(pair.index)](pair, x, depth);
}

// The answer at whole coordinates, or nothing on a fault.
std::optional<bool> Answer(const ZdCSGPair& pair, const float x[3]) noexcept {
    if (!NamesTest(pair.index)) {
        WarnBadIndex();
        return std::nullopt;
    }
    if (IsLeaf(pair.index)) return kWholeTable[std::size_t(pair.index)](pair.a.bytes, pair.b.bytes, x);
    switch (ShallowAt(pair, x, 0)) {
        case Shallow::outside: return false;
        case Shallow::inside: return true;
        case Shallow::fault: return std::nullopt;
        case Shallow::deep: break;
    }
    return Walk(pair, x);
}

bool ContainsWhole(const ZdCSGPair& pair, const float x[3]) noexcept { return Answer(pair, x).value_or(false); }

}  // namespace

bool ZdCSGPair::Contains(const float p[3]) const noexcept {
    alignas(16) float x[4];
    _mm_store_ps(x, ZdCSGPrepared::WholeLanes(p));
    return Answer(*this, x).value_or(false);
}

// ---------------------------------------------------------------- prepared composites

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

void Unbounded(float lo[3], float hi[3]) noexcept {
    for (int k = 0; k < 3; ++k) {
        lo[k] = -kInf;
        hi[k] = kInf;
    }
}

// Values small enough that no square or product in a primitive test overflows (an
// infinite square would take in points far outside any box).
bool Sane(const float* v, int n, float limit = 1e15f) noexcept {
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(v[i]) <= limit)) return false;
    return true;
}
bool Sane(float v, float limit = 1e15f) noexcept { return std::fabs(v) <= limit; }

// The box of the points within `reach` of the segment from o to o + length d: the
// points the capsule, cylinder and tapered tests can take in. Each side is widened by
// one unit and a thousandth of the magnitudes involved, far more than the tests'
// roundings can move a boundary.
void SegmentBox(const float o[3], const float d[3], float length, float reach, float lo[3], float hi[3]) noexcept {
    for (int k = 0; k < 3; ++k) {
        const float e = o[k] + length * d[k];
        const float m = 1.0f + 1e-3f * (std::fabs(o[k]) + std::fabs(length * d[k]) + reach);
        lo[k] = std::min(o[k], e) - reach - m;
        hi[k] = std::max(o[k], e) + reach + m;
        if (!std::isfinite(lo[k]) || !std::isfinite(hi[k])) return Unbounded(lo, hi);
    }
}

// A box holding every point the primitive test answers true for; unbounded where the
// record's values give no safe one (not finite, rotated boxes, hulls, a tapered
// capsule too short for its test to stay sound).
void PrimitiveBox(std::int32_t kind, const ZdCSGSlot& slot, float lo[3], float hi[3]) noexcept {
    Unbounded(lo, hi);
    switch (kind) {
        case kCSGSphere: {
            const auto s = slot.Get<Sphere<float>>();
            if (!Sane(s.centre, 3) || !Sane(s.radius)) return;
            const float z[3] = {0, 0, 0};
            SegmentBox(s.centre, z, 0.0f, std::fabs(s.radius), lo, hi);
            return;
        }
        case kCSGCapsule: {
            const auto c = slot.Get<Capsulef>();
            if (!Sane(c.start, 3) || !Sane(c.dir, 3) || !Sane(c.length) || !Sane(c.radius)) return;
            SegmentBox(c.start, c.dir, c.length, std::fabs(c.radius), lo, hi);
            return;
        }
        case kCSGTaperedCapsule: {
            const auto c = slot.Get<ZdCSGTaperedCapsule>();
            // Its test scales both sides by the squared length: a short one takes in
            // every point (a zero length) or loses the precision the box relies on, and
            // the radius at the axis point times the length must square without overflow.
            if (!Sane(c.o, 3) || !Sane(c.d, 3) || !Sane(c.r0, 1e9f) || !Sane(c.r1, 1e9f)) return;
            if (!(c.length >= 1e-3f && c.length <= 1e6f)) return;
            SegmentBox(c.o, c.d, c.length, std::max(std::fabs(c.r0), std::fabs(c.r1)), lo, hi);
            return;
        }
        case kCSGBox: {
            const auto b = slot.Get<ZdCSGBox>();
            if ((b.flags & 1u) || !Sane(b.c, 3) || !Sane(b.h, 3)) return;
            for (int k = 0; k < 3; ++k) {
                const float h = std::fabs(b.h[k]);
                const float m = 1.0f + 1e-3f * (std::fabs(b.c[k]) + h);
                lo[k] = b.c[k] - h - m;
                hi[k] = b.c[k] + h + m;
                if (!std::isfinite(lo[k]) || !std::isfinite(hi[k])) return Unbounded(lo, hi);
            }
            return;
        }
        case kCSGCylinder: {
            const auto c = slot.Get<ZdCSGCylinder>();
            if (!Sane(c.o, 3) || !Sane(c.d, 3) || !Sane(c.length) || !Sane(c.radius)) return;
            SegmentBox(c.o, c.d, c.length, std::fabs(c.radius), lo, hi);
            return;
        }
        default: return;  // the six-plane hull
    }
}

using PreparedNode = ZdCSGPrepared::Node;

template <int Kind>
[[gnu::always_inline]] inline bool OperandInside(const PreparedNode* nodes, const ZdCSGPrepared::Operand& o,
                                                 ZdCSGPrepared::Lanes x) noexcept {
    if constexpr (Kind == kCSGPairRef) {
        const PreparedNode& c = nodes[std::size_t(o.node)];
        return c.test(nodes, c, x);
    } else if constexpr (Kind == 0) {
        return false;  // a null pair
    } else {
        alignas(16) float w[4];
        _mm_store_ps(w, x.v);
        return Inside<Kind>(o.record.bytes, w);
    }
}

// A node's box (unless its caller has tested it: Boxed false), then its operator over
// its operands, each operand's test picked at compile time: no switch on the operator
// or a kind per point. Flattened: the primitive tests inline into it; only a nested
// pair's test is a call.
template <int Op, int KB, int KA, bool Boxed>
[[gnu::flatten]] bool NodeInside(const PreparedNode* nodes, const PreparedNode& n, ZdCSGPrepared::Lanes x) noexcept {
    if constexpr (Boxed)
        if (ZdCSGPrepared::OutsideBox(n, x)) return false;
    if constexpr (Op == kCSGUnion) return OperandInside<KA>(nodes, n.a, x) || OperandInside<KB>(nodes, n.b, x);
    else if constexpr (Op == kCSGDifference) return OperandInside<KA>(nodes, n.a, x) && !OperandInside<KB>(nodes, n.b, x);
    else if constexpr (Op == kCSGIntersection) return OperandInside<KA>(nodes, n.a, x) && OperandInside<KB>(nodes, n.b, x);
    else if constexpr (Op == kCSGXor) return OperandInside<KA>(nodes, n.a, x) != OperandInside<KB>(nodes, n.b, x);
    else return !OperandInside<KA>(nodes, n.a, x);
}

// [op][kind B][kind A] as the pair index, kind 0 a null pair; the complement's tests sit
// in its kind-B-0 row only (its B operand is never read).
template <int I, bool Boxed>
constexpr ZdCSGPrepared::Test NodeCell() {
    constexpr int op = I / 64, kb = (I / 8) % 8, ka = I % 8;
    if constexpr (op == kCSGComplement && kb != 0) return nullptr;
    else return &NodeInside<op, kb, ka, Boxed>;
}

template <bool Boxed, std::size_t... I>
constexpr std::array<ZdCSGPrepared::Test, sizeof...(I)> MakeNodeTable(std::index_sequence<I...>) {
    return {NodeCell<int(I), Boxed>()...};
}

constexpr std::array<ZdCSGPrepared::Test, 5 * 8 * 8> kNodeTests =
    MakeNodeTable<true>(std::make_index_sequence<5 * 8 * 8>{});
constexpr std::array<ZdCSGPrepared::Test, 5 * 8 * 8> kNodeBodies =
    MakeNodeTable<false>(std::make_index_sequence<5 * 8 * 8>{});

struct Preparer {
    std::vector<ZdCSGPrepared::Node>& nodes;
    int copies = 0;

    // The pair's node, or -1 where its test could meet a fault (a bad index; a pair
    // leading back to itself ends at the depth bound) or the copy grows past its
    // bounds (nodes counted over every reference, as the node tests follow them): the
    // pair test answers those composites.
    std::int32_t Add(const ZdCSGPair& pair, int depth) {
        const std::int32_t i = pair.index;
        if (i < 0 || i >= 5 * 8 * 8 || !ZdCSGInsideTable[std::size_t(i)]) return -1;
        if (depth >= kCSGPreparedDepth || ++copies > kCSGPreparedNodes) return -1;
        const std::int32_t op = i / 64, kb = (i / 8) % 8, ka = i % 8;
        const std::int32_t at = std::int32_t(nodes.size());
        nodes.emplace_back();
        // The operands' own pairs are appended after this one (the array may move).
        ZdCSGPrepared::Operand a, b;
        float la[3], ha[3], lb[3] = {}, hb[3] = {};
        if (!Operand(ka, pair.a, depth, a, la, ha)) return -1;
        if (op != kCSGComplement && !Operand(kb, pair.b, depth, b, lb, hb)) return -1;  // else never read
        ZdCSGPrepared::Node& n = nodes[std::size_t(at)];
        n.op = op;
        const std::size_t cell = std::size_t(ZdCSGPair::Index(op, a.kind, op == kCSGComplement ? 0 : b.kind));
        n.test = kNodeTests[cell];
        n.body = kNodeBodies[cell];
        n.a = a;
        n.b = b;
        n.lo[3] = -kInf;
        n.hi[3] = kInf;
        for (int k = 0; k < 3; ++k) {
            switch (op) {
                case kCSGUnion:
                case kCSGXor:
                    n.lo[k] = std::min(la[k], lb[k]);
                    n.hi[k] = std::max(ha[k], hb[k]);
                    break;
                case kCSGIntersection:
                    n.lo[k] = std::max(la[k], lb[k]);
                    n.hi[k] = std::min(ha[k], hb[k]);
                    break;
                case kCSGDifference:
                    n.lo[k] = la[k];
                    n.hi[k] = ha[k];
                    break;
                default:  // the complement holds every point outside its operand
                    n.lo[k] = -kInf;
                    n.hi[k] = kInf;
                    break;
            }
        }
        return at;
    }

    bool Operand(std::int32_t kind, const ZdCSGSlot& slot, int depth, ZdCSGPrepared::Operand& out, float lo[3],
                 float hi[3]) {
        out.kind = kind;
        out.record = slot;
        if (kind != kCSGPairRef) {
            PrimitiveBox(kind, slot, lo, hi);
            return true;
        }
        const ZdCSGPair* p = slot.Get<const ZdCSGPair*>();
        if (!p) {
            out.kind = 0;  // a null reference is never inside
            for (int k = 0; k < 3; ++k) lo[k] = kInf, hi[k] = -kInf;
            return true;
        }
        const std::int32_t child = Add(*p, depth + 1);
        if (child < 0) return false;
        out.node = child;
        for (int k = 0; k < 3; ++k) {
            lo[k] = nodes[std::size_t(child)].lo[k];
            hi[k] = nodes[std::size_t(child)].hi[k];
        }
        return true;
    }
};

}  // namespace

ZdCSGPrepared::ZdCSGPrepared(const ZdCSGPair& top) : top_(&top) {
    try {
        Preparer p{nodes_};
        if (p.Add(top, 0) < 0) nodes_.clear();
    } catch (const std::bad_alloc&) {
        nodes_.clear();
    }
}

void ZdCSGPrepared::Bounds(float lo[3], float hi[3]) const noexcept {
    Unbounded(lo, hi);
    if (nodes_.empty()) return;
    for (int k = 0; k < 3; ++k) {
        lo[k] = nodes_[0].lo[k];
        hi[k] = nodes_[0].hi[k];
    }
}

bool ZdCSGPrepared::ContainsUncopied(Lanes x) const noexcept {
    alignas(16) float w[4];
    _mm_store_ps(w, x.v);
    return top_->Contains(w);
}
