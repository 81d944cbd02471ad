#include "kqPhys/KqCSG.h"

#include "kqPhys/KqPhysMath.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/TLogStream.h"

#include <array>
#include <atomic>
#include <cmath>
#include <new>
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

std::atomic<bool> gBadIndexWarned{false}, gNestingWarned{false};

void WarnOnce(std::atomic<bool>& flag, const char* text) {
    if (flag.exchange(true)) return;
    TLogStream& log = LegacyLog();
    auto lock = log.LockLine();
    log.PutColor(TLogColor::LightYellow).PutText(text).PutColor(TLogColor::Grey);
}

// The evaluation on this thread: its nesting depth, the pairs evaluated so far (a
// shared operand is evaluated once per reference, so wide nesting multiplies), and
// whether it ran into a limit, which makes the whole answer false.
struct Nesting {
    int depth = 0;
    int evaluations = 0;
    bool fault = false;
};
thread_local constinit Nesting tNesting{};

bool Evaluate(const ZdCSGPair& pair, const float p[3], bool whole) noexcept;

template <int Kind>
bool Inside(const void* rec, const float x[3]) noexcept {
    // x holds whole numbers within the 32-bit range already.
    [[maybe_unused]] const std::int32_t X[3] = {std::int32_t(x[0]), std::int32_t(x[1]), std::int32_t(x[2])};
    if constexpr (Kind == kCSGSphere) {
        const auto s = Load<Sphere<float>>(rec);
        return Sq(s.radius) >= Dist2(x, s.centre);
    } else if constexpr (Kind == kCSGCapsule) {
        return ZdCSGCapsuleContains(Load<Capsulef>(rec), X);
    } else if constexpr (Kind == kCSGTaperedCapsule) {
        return Load<ZdCSGTaperedCapsule>(rec).Contains(X);
    } else if constexpr (Kind == kCSGBox) {
        return Load<ZdCSGBox>(rec).Contains(x);
    } else if constexpr (Kind == kCSGHull6) {
        return Load<ZdCSGHull6>(rec).Contains(X);
    } else if constexpr (Kind == kCSGCylinder) {
        return Load<ZdCSGCylinder>(rec).Contains(X);
    } else {
        const ZdCSGPair* pair = Load<const ZdCSGPair*>(rec);
        return pair && Evaluate(*pair, x, true);
    }
}

// Voxel positions: whole numbers, truncated toward zero (saturating). Nested levels
// receive whole numbers already (Whole) and skip the truncation, which would not
// change them.
template <int Op, int KB, int KA, bool Whole = false>
bool ZdCSGInside(const void* a, const void* b, const float p[3]) {
    float t[3];
    if constexpr (!Whole) {
        t[0] = float(CDTruncSat(p[0]));
        t[1] = float(CDTruncSat(p[1]));
        t[2] = float(CDTruncSat(p[2]));
    }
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
    float x[3], q[3];
    ToFloats(p, x);
    AxisPoint(c.start, c.dir, c.length, x, q);
    return Sq(c.radius) >= Dist2(x, q);
}

bool ZdCSGTaperedCapsule::Contains(const std::int32_t p[3]) const noexcept {
    float x[3], q[3];
    ToFloats(p, x);
    const float t = AxisPoint(o, d, length, x, q);
    // The radius at t is ((L - t) r0 + t r1) / L; both sides are scaled by L.
    const float rho = (length - t) * r0 + t * r1;
    return Sq(rho) >= Dist2(x, q) * Sq(length);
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
    for (const auto& pl : planes)
        if (pl[0] * x[0] + pl[1] * x[1] + pl[2] * x[2] + pl[3] < 0.0f) return false;
    return true;
}

bool ZdCSGCylinder::Contains(const std::int32_t p[3]) const noexcept {
    float x[3];
    ToFloats(p, x);
    const float t = d[0] * (x[0] - o[0]) + d[1] * (x[1] - o[1]) + d[2] * (x[2] - o[2]);
    if (!(t >= 0.0f && t <= length)) return false;
    const float q[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
    return Sq(radius) >= Dist2(x, q);
}

namespace {

bool Evaluate(const ZdCSGPair& pair, const float p[3], bool whole) noexcept {
    const std::int32_t i = pair.index;
    const bool inTable = i >= 0 && i < 5 * 8 * 8;
    const ZdCSGInsideFn f = inTable ? (whole ? kWholeTable : ZdCSGInsideTable)[std::size_t(i)] : nullptr;
    if (!f) {
        WarnOnce(gBadIndexWarned, "Warning: ZdCSGPair::Contains: index names no point test - answered false\n");
        tNesting.fault = true;
        return false;
    }
    Nesting& n = tNesting;
    if (n.depth >= kMaxCSGNesting || ++n.evaluations > kMaxCSGEvaluations) {
        WarnOnce(gNestingWarned,
                 "Warning: ZdCSGPair::Contains: composite nests too deep or leads back to itself - answered false\n");
        n.fault = true;
        return false;
    }
    ++n.depth;
    const bool r = f(pair.a.bytes, pair.b.bytes, p);
    --n.depth;
    return r;
}

}  // namespace

bool ZdCSGPair::Contains(const float p[3]) const noexcept {
    Nesting& n = tNesting;
    if (n.depth > 0) return Evaluate(*this, p, false);  // reached from a table function
    n.evaluations = 0;
    n.fault = false;
    const bool r = Evaluate(*this, p, false);
    return r && !n.fault;
}
