/*
 * Keeps the physics world's pooled records, its collision matrix and statistics, and the lists
 * saying which object is stepped in which domain. KqPhysConfigureStepper must accept a range
 * before AddObjectToPhysics can link an object; the link goes into a hash bucket of the domain
 * named by the object's kinetic props. DomainOrder flattens those buckets into a cached list, and
 * the shared counter domainChanges tells it when the list is stale, so code that links or frees
 * bucket nodes has to raise it. Records are addressed by slot index, with -1 for failure. Gravity
 * is itself a dynamic props record, found through gravityIndex.
 */
#include "kqPhys/KqPhysWorld.h"

#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

std::uint32_t KqPhysWorkCounters[kKqPhysWorkCounters] = {};

// Built on the full Find: the matrix is copied into the caller's scratch and out.transform points
// there, so it is good only as long as scratch is. When the object is not found, out stays as it
// was.
bool KqPhysObjects::FindRefs(std::int32_t id, KqPhysObjectRefs& out, float (&scratch)[16]) {
    KqPhysObjectView v;
    if (!Find(id, v)) return false;
    out.transform = nullptr;
    if (v.hasTransform) {
        std::memcpy(scratch, v.transform, sizeof scratch);
        out.transform = scratch;
    }
    // The view holds the address of the object's kinetic pointer, so there are two levels that may
    // be null; both end up as a null out.kinetic.
    out.kinetic = v.kinetic ? *v.kinetic : nullptr;
    out.dynPropsIndex = v.dynPropsIndex;
    for (int k = 0; k < 4; ++k) out.sphere[k] = v.sphere[k];
    return true;
}

namespace {

// 2048 slots of 64 bytes.
constexpr std::int64_t kBtMaskCacheBytes = 131072;

bool Finite(float v) { return std::isfinite(v); }

// The inverse of a scalar mass or inertia entry; 0 for one that is zero, negative or
// not finite (so no inverse is ever infinite or NaN).
float SafeInverse(float v) {
    // NaN fails the finite test, so it takes the same exit as zero and negative values.
    if (!Finite(v) || v <= 0.0f) return 0.0f;
    // A tiny positive value can still overflow here: 1e-39 would give 1e39, past the float range,
    // and so becomes 0.
    const float r = 1.0f / v;
    return Finite(r) ? r : 0.0f;
}

// A null name counts as empty. A name of size characters or more is cut to size - 1, and the last
// byte is set by hand because strncpy leaves a cut string without a terminator.
void CopyName(char* dst, std::size_t size, const char* src) {
    if (!src) src = "";
    std::strncpy(dst, src, size - 1);
    dst[size - 1] = '\0';
}

template <class T>
T* TakeZeroed(const char* name) {
    T* e = TCont::AllocNamed<T>(name);
    if (e) std::memset(static_cast<void*>(e), 0, sizeof *e);
    return e;
}

// Unlinks and frees the first node holding id from a bucket; false when none does.
bool UnlinkFromBucket(_KqPhysDomain::Bucket& b, std::int32_t id) {
    // prev trails one node behind, since the chain is singly linked and the node before the match
    // has to be joined to the one after it.
    KqPhysIdChain* prev = nullptr;
    for (KqPhysIdChain* n = b.head; n; prev = n, n = n->next) {
        if (n->value != id) continue;
        if (prev)
            prev->next = n->next;
        else
            b.head = n->next;
        // Removing the last node moves the tail back; for a lone node prev is null, so head and
        // tail become null together.
        if (b.tail == n) b.tail = prev;
        TCont::Free(n);
        return true;
    }
    return false;
}

// Pushes at the head, so a bucket lists its newest id first. The tail changes only when the bucket
// was empty. The chain is not searched for id first: linking an id twice makes two nodes, and
// UnlinkFromBucket takes out one per call.
bool LinkIntoBucket(_KqPhysDomain::Bucket& b, std::int32_t id) {
    KqPhysIdChain* n = TCont::AllocNamed<KqPhysIdChain>("TSimpleChain_int");
    if (!n) return false;
    n->value = id;
    n->next = b.head;
    b.head = n;
    if (!b.tail) b.tail = n;
    return true;
}

// The unsigned cast keeps the index in range for a negative id too, where a signed remainder could
// be negative.
std::uint32_t BucketOf(std::int32_t id) { return std::uint32_t(id) % _KqPhysDomain::kBuckets; }

} // namespace

// --- dynamic props -----------------------------------------------------------------------

void _KqPhysDynamicProps::SetMass(float m) {
    // The mass is stored as given, even if unusable; only the inverse is guarded, so a mass of 0
    // or below gets an inverse of 0.
    mass = m;
    invMass = SafeInverse(m);
}

// Stores the inverse in the cheapest form the tolerances allow: one scalar, three diagonal entries
// or a full 3x3. The off-diagonal test reads the upper triangle alone, so the tensor is expected
// to be symmetric.
void _KqPhysDynamicProps::SetInertia(const float I[3][3], float fullTol, float diagTol) {
    const float a = I[0][0], e = I[1][1], i = I[2][2];
    const float mn = std::min(a, std::min(e, i));
    const float mx = std::max(a, std::max(e, i));
    const float off = std::max(std::fabs(I[0][1]), std::max(std::fabs(I[0][2]), std::fabs(I[1][2])));
    // The two low flag bits hold the form; the old one must go before a new one is or-ed in.
    flags &= ~3;
    // The limit is relative to the smallest diagonal entry. With a diagonal of 2, 4, 5 and fullTol
    // 0.01 it is 0.02, so an off-diagonal entry of 0.05 selects the full form.
    if (off > fullTol * mn) {
        // General inverse: cofactors over the determinant. A singular or non-finite
        // tensor has no inverse: the inverse inertia is 0 (the body does not turn).
        const float c00 = I[1][1] * I[2][2] - I[1][2] * I[2][1];
        const float c01 = I[1][2] * I[2][0] - I[1][0] * I[2][2];
        const float c02 = I[1][0] * I[2][1] - I[1][1] * I[2][0];
        const float det = I[0][0] * c00 + I[0][1] * c01 + I[0][2] * c02;
        const float inv = Finite(det) && det != 0.0f ? 1.0f / det : 0.0f;
        const float m[9] = {c00 * inv,
                            (I[0][2] * I[2][1] - I[0][1] * I[2][2]) * inv,
                            (I[0][1] * I[1][2] - I[0][2] * I[1][1]) * inv,
                            c01 * inv,
                            (I[0][0] * I[2][2] - I[0][2] * I[2][0]) * inv,
                            (I[0][2] * I[1][0] - I[0][0] * I[1][2]) * inv,
                            c02 * inv,
                            (I[0][1] * I[2][0] - I[0][0] * I[2][1]) * inv,
                            (I[0][0] * I[1][1] - I[0][1] * I[1][0]) * inv};
        // The inverse is kept whole or not at all: one entry that overflowed zeroes all nine. The
        // form is still marked full, so readers find nine zeros rather than a missing tensor.
        bool ok = inv != 0.0f;
        for (float v : m) ok = ok && Finite(v);
        for (int k = 0; k < 9; ++k) invInertia[k] = ok ? m[k] : 0.0f;
        flags |= kInertiaFull;
        return;
    }
    // mid is halfway between the extremes, not the mean of the three. A diagonal of 3.9, 4.0, 4.1
    // with a tolerance of 0.1 gives mid 4 and a spread of 0.1 against 0.4, so the scalar 0.25 is
    // stored; 2, 4, 5 gives 1.5 against 0.35 and stays diagonal.
    const float mid = (mx + mn) * 0.5f;
    // A negative diagTol means that fullTol serves for both tests.
    const float tol = diagTol >= 0.0f ? diagTol : fullTol;
    if (mx - mid > mid * tol) {
        invInertia[0] = SafeInverse(a);
        invInertia[1] = SafeInverse(e);
        invInertia[2] = SafeInverse(i);
        flags |= kInertiaDiagonal;
    } else {
        // Only entry 0 is written here, and only 0 to 2 in the diagonal form; the others keep what
        // they held, so a reader has to go by the form first.
        invInertia[0] = SafeInverse(mid);
        flags |= kInertiaScalar;
    }
}

void _KqPhysDynamicProps::GetInertiaDiagonal(float out[3]) const {
    // The reciprocal of a stored 0 (no inverse) is reported as 0, not infinity.
    auto back = [](float v) { return v != 0.0f && Finite(v) ? 1.0f / v : 0.0f; };
    switch (InertiaForm()) {
    // No tensor set reads as 1 on each axis, unlike a tensor without an inverse, which reads as 0.
    case kInertiaNone: out[0] = out[1] = out[2] = 1.0f; break;
    case kInertiaScalar: out[0] = out[1] = out[2] = back(invInertia[0]); break;
    case kInertiaDiagonal:
        for (int k = 0; k < 3; ++k) out[k] = back(invInertia[k]);
        break;
    default:
        // The full inverse is stored row by row, so its diagonal lies at entries 0, 4 and 8.
        for (int k = 0; k < 3; ++k) out[k] = back(invInertia[k * 4]);
        break;
    }
}

// Prints the stored inverse values, not their reciprocals: a scalar inertia of 4 shows as 0.25.
std::string _KqPhysDynamicProps::InertiaToString() const {
    const float* m = invInertia;
    switch (InertiaForm()) {
    case kInertiaNone: return "none";
    case kInertiaScalar: return fmt::format("{:.2f}", m[0]);
    case kInertiaDiagonal: return fmt::format("({:.2f},{:.2f},{:.2f})", m[0], m[1], m[2]);
    default:
        return fmt::format("(({:.6f},{:.6f},{:.6f}),({:.6f},{:.6f},{:.6f}),({:.6f},{:.6f},{:.6f}))", m[0], m[1], m[2],
                           m[3], m[4], m[5], m[6], m[7], m[8]);
    }
}

// --- simulation parameters --------------------------------------------------------------

_KqPhysDomain& _KqPhysSimParams::Domain(std::int32_t d) {
    const std::int32_t k = Clamp(d);
    // Domains are numbered from 1 and stored from 0, so domain 3 is domains[2]. A number still
    // outside 1 to kDomains after the clamp falls back to the first record, which keeps the
    // reference valid while no range is set.
    return domains[k >= 1 && k <= kDomains ? k - 1 : 0];
}

const _KqPhysDomain& _KqPhysSimParams::Domain(std::int32_t d) const {
    const std::int32_t k = Clamp(d);
    return domains[k >= 1 && k <= kDomains ? k - 1 : 0];
}

// Gives each domain of the range twice the step of the one before. With base 1000 and first 2,
// domains 2, 3 and 4 get 1000, 2000 and 4000 us. Domains outside the range keep their old values,
// and an invalid range changes nothing.
void _KqPhysSimParams::ChangeDomainStep(std::int64_t base) {
    static bool firstCall = true;
    if (first > last || first < 1 || last > kDomains) return;
    for (std::int32_t i = first; i <= last; ++i) {
        // The shift can reach 9, so base has to be small enough for the 32-bit result;
        // KqPhysConfigureStepper checks that before it calls.
        const std::int32_t step = std::int32_t(base << (i - first));
        _KqPhysDomain& D = domains[i - 1];
        // A step is logged only when it changes, except for the first domain of the first valid
        // call in the process, which is logged regardless. The static flag is shared by all
        // worlds.
        if (firstCall || D.stepUs != step) {
            firstCall = false;
            LegacyLog()
                .PutColor(TLogColor::LightYellow)
                .PutText(fmt::format("_KqPhysSimParams::ChangeDomainStep: Changing phys step domain #{} step length "
                                     "from {:.2f}ms to {:.2f}ms\n",
                                     i, D.stepUs * 0.001, step * 0.001)
                             .c_str())
                .PutColor(TLogColor::Grey);
        }
        D.id = i;
        D.stepS = float(step) / 1000000.0f;
        D.invStepS = D.stepS > 1e-9f ? 1.0f / D.stepS : 1000.0f;
        D.stepUs = step;
        // The units follow the domain's own number, not its distance from first: domain 2 has 2
        // units and domain 3 has 4, wherever the range begins.
        D.units = 1 << (i - 1);
    }
}

std::int64_t SplitStep(std::int64_t total, std::int64_t maximum) {
    // A non-positive total or maximum has no even split: the total stays whole.
    if (total <= 0 || maximum <= 0) return total;
    // Rounds the number of parts up so that no part exceeds the maximum: 10000 by 3000 gives 4
    // parts of 2500. The division drops a remainder: 10 by 4 gives 3 parts of 3, which leaves 1
    // over.
    return total / ((total + maximum - 1) / maximum);
}

// --- the world ---------------------------------------------------------------------------

_KqPhysWorld::_KqPhysWorld() {
    ResetStepStats();
    btMaskCache.Init(kBtMaskCacheBytes);
    // The cleared record makes gravity zero until SetGravity is called.
    gravityIndex = AddDynProps(true);
    // Class index 0 means "no class": its slot holds a class that steps nothing.
    AddClass(nullptr, nullptr, "none");
}

_KqPhysWorld::~_KqPhysWorld() { Release(); }

// Adds the cache's counters to the running totals before clearing it, so statistics outlive a
// reset.
void _KqPhysWorld::ResetBtMaskCache() noexcept {
    const std::uint64_t counts[4] = {btMaskCache.hits, btMaskCache.misses, btMaskCache.overwrites, btMaskCache.stores};
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t sum = std::uint64_t(btCache[i]) + counts[i];
        // The sum is taken unsigned, where passing INT64_MAX is still defined, and then capped
        // there.
        btCache[i] = sum > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(sum);
    }
    btMaskCache.Clear();
}

// Gives back the nodes, springs and records the world holds. The gravity record and class 0 are
// made in the constructor alone, so a released world has neither.
void _KqPhysWorld::Release() {
    for (auto& d : stepper.params.domains)
        for (auto& b : d.buckets) {
            for (KqPhysIdChain* n = b.head; n;) {
                KqPhysIdChain* next = n->next;
                TCont::Free(n);
                n = next;
            }
            b.head = b.tail = nullptr;
        }
    // Cached domain orders hold pointers to the nodes just freed; raising the counter marks them
    // stale.
    domainChanges += 1;
    for (auto& o : domainOrders) {
        o.entries.clear();
        o.entries.shrink_to_fit();
        o.madeAt = ~std::uint64_t(0);
    }
    springs.Clear();
    for (CDDebugList& list : debugPrimitives) list.items.clear();
    carProps.ReleaseAll();
    jointGroups.ReleaseAll();
    dynProps.ReleaseAll();
    cdClasses.ReleaseAll();
    classes.ReleaseAll();
    materials.ReleaseAll();
    // An empty matrix together with shift 0 is the state in which Collides answers false for each
    // pair.
    collisionMatrix.InitBytes(0, 0, true, nullptr);
    matrixShift = 0;
    gravityIndex = -1;
    collisionRecords.clear();
    collidees.Release();
    collisionRecords.shrink_to_fit();
    carve.mInteractionArray = {};
    carve.mEditOpInteractionArray = {};
}

// The shared world is built on the first call and destroyed at program exit.
_KqPhysWorld* GetKqPhysWorld() {
    static _KqPhysWorld world;
    return &world;
}

namespace {
// Reserves the slot first and returns it if the pool has no record, so a failure leaves the table
// as it was. The record is not cleared here: init has to set what later readers rely on, and it
// runs before the table can show the record.
template <class T, class Init>
std::int32_t AddPooled(PooledSlotTable<T>& table, const char* poolName, Init init) {
    const std::int32_t slot = table.Add(true);
    if (slot < 0) return -1;
    T* e = TCont::AllocNamed<T>(poolName);
    if (!e) {
        table.Remove(slot);
        return -1;
    }
    init(*e);
    table[slot] = e;
    return slot;
}

template <class T>
void RemovePooled(PooledSlotTable<T>& table, std::int32_t index) {
    T* e = table.Find(index);
    // An index not in use is ignored, so removing a record twice in a row does no harm; a used
    // slot with a null record is still given back.
    if (!table.IsUsed(index)) return;
    if (e) {
        // Types that own further memory supply a ReleasePooledMembers overload, picked at compile
        // time. It has to run before the record itself is freed.
        if constexpr (requires(T& t) { ReleasePooledMembers(t); }) ReleasePooledMembers(*e);
        TCont::Free(e);
    }
    table[index] = nullptr;
    table.Remove(index);
}
} // namespace

// With clear false the record keeps whatever the pool's memory held, and the caller has to fill
// it.
std::int32_t _KqPhysWorld::AddDynProps(bool clear) {
    return AddPooled(dynProps, "KqPhysDynamicProps", [clear](_KqPhysDynamicProps& p) {
        if (clear) std::memset(static_cast<void*>(&p), 0, sizeof p);
    });
}
void _KqPhysWorld::RemoveDynProps(std::int32_t index) {
    // Forgotten at once, because a reused slot would otherwise let SetGravity write over the
    // inverse inertia of another body.
    if (index == gravityIndex) gravityIndex = -1;
    RemovePooled(dynProps, index);
}

std::int32_t _KqPhysWorld::AddJointGroup() {
    return AddPooled(jointGroups, "KqPhysJointGroup", [](_KqPhysJointGroup& g) {
        std::memset(static_cast<void*>(&g), 0, sizeof g);
    });
}
void _KqPhysWorld::RemoveJointGroup(std::int32_t index) { RemovePooled(jointGroups, index); }

std::int32_t _KqPhysWorld::AddCarProps(bool clear) {
    return AddPooled(carProps, "KqPhysCarProps", [clear](_KqPhysCarProps& c) {
        if (clear) std::memset(static_cast<void*>(&c), 0, sizeof c);
    });
}
void _KqPhysWorld::RemoveCarProps(std::int32_t index) { RemovePooled(carProps, index); }

std::int32_t _KqPhysWorld::AddClass(KqPhysStepFn step, void* user, const char* name) {
    return AddPooled(classes, "KqPhysClass", [&](_KqPhysClass& c) {
        std::memset(static_cast<void*>(&c), 0, sizeof c);
        c.step = step;
        c.user = user;
        CopyName(c.name, sizeof c.name, name);
    });
}

std::int32_t _KqPhysWorld::AddMaterial(const char* name, std::int32_t classIndex, float density) {
    return AddPooled(materials, "KqPhysMaterial", [&](_KqPhysMaterial& m) {
        std::memset(static_cast<void*>(&m), 0, sizeof m);
        CopyName(m.name, sizeof m.name, name);
        m.classIndex = classIndex;
        m.density = density;
    });
}

std::int32_t _KqPhysWorld::AddCDClass(const char* name, std::int32_t row) {
    return AddPooled(cdClasses, "KqPhysCDClass", [&](_KqPhysCDClass& c) {
        std::memset(static_cast<void*>(&c), 0, sizeof c);
        CopyName(c.name, sizeof c.name, name);
        c.row = row;
    });
}

// The matrix has 2^shift rows and columns, at most 256 by 256. On a failed allocation the previous
// matrix is gone as well and the world is left with an empty one.
bool _KqPhysWorld::SetCollisionMatrix(std::int32_t shift) {
    if (shift < 0 || shift > 8) return false;
    const std::int32_t n = 1 << shift;
    if (collisionMatrix.InitBytes(n, n, true, nullptr) != 0 || !collisionMatrix.Bytes()) {
        collisionMatrix.InitBytes(0, 0, true, nullptr);
        matrixShift = 0;
        return false;
    }
    matrixShift = shift;
    return true;
}

void _KqPhysWorld::SetCollides(std::int32_t a, std::int32_t b, bool collide) {
    const std::int32_t n = 1 << matrixShift;
    if (!collisionMatrix.Bytes() || a < 0 || b < 0 || a >= n || b >= n) return;
    // Row a, column b: with 4 columns, (2, 3) is byte 11. Only this order of the pair is written;
    // a caller who wants both sets (b, a) too.
    collisionMatrix.Bytes()[std::size_t(a) * std::size_t(n) + std::size_t(b)] = collide ? 1 : 0;
}

bool _KqPhysWorld::Collides(std::int32_t a, std::int32_t b) const {
    const std::int32_t n = 1 << matrixShift;
    if (!collisionMatrix.Bytes() || a < 0 || b < 0 || a >= n || b >= n) return false;
    return collisionMatrix.Bytes()[std::size_t(a) * std::size_t(n) + std::size_t(b)] != 0;
}

// Gravity borrows the inverse inertia entries of its record: 0 to 2 are the vector, 3 its length.
// Without a record it reads as zero.
void _KqPhysWorld::GetGravity(float out[3]) const {
    const _KqPhysDynamicProps* g = dynProps.Find(gravityIndex);
    for (int k = 0; k < 3; ++k) out[k] = g ? g->invInertia[k] : 0.0f;
}

void _KqPhysWorld::SetGravity(const float v[3]) {
    _KqPhysDynamicProps* g = dynProps.Find(gravityIndex);
    if (!g) return;
    for (int k = 0; k < 3; ++k) g->invInertia[k] = v[k];
    // The length is kept beside the vector and must be updated with it: (0, 3, -4) stores 5.
    g->invInertia[3] = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void _KqPhysWorld::ResetStepStats() {
    // A frame number of -1 marks an unused entry, and DumpStepStats stops at the first one.
    for (auto& s : stats) s = {-1, -1, 0, 0};
    statCount = 0;
}

void _KqPhysWorld::RecordStepStat(std::int64_t frameNumber, std::int64_t elapsedUs, std::int64_t visited,
                                  std::int64_t sleeping) {
    // The first 32 steps after a reset are kept; later ones are dropped, not wrapped around.
    if (statCount >= 32) return;
    stats[statCount++] = {frameNumber, elapsedUs, visited, sleeping};
}

void _KqPhysWorld::DumpStepStats(std::string& out) const {
    if (stats[0].frameNumber != -1) out += fmt::format("Frame #{}: steps[active+sleeping objs->ms]:\n", stats[0].frameNumber);
    for (int i = 0; i < 32 && stats[i].frameNumber != -1; ++i) {
        // Breaks the line before entries 5, 11, 17 and so on: five entries share the line under
        // the heading and later lines hold six.
        if (i % 6 == 5)
            out += ",\n   ";
        else if (i > 0)
            out += ", ";
        const _KqPhysStepStat& s = stats[i];
        // visited includes the sleeping objects, so 10 visited, 4 asleep and 1500 us print as
        // 6+4->1.50.
        out += fmt::format("{}+{}->{:.2f}", s.visited - s.sleeping, s.sleeping, double(s.elapsedUs) * 0.001);
    }
}

// Counts by walking the buckets. A linked id whose object or kinetic props are gone counts as err;
// all includes err and act, and what remains is asleep or not simulated. The number in brackets is
// the array index, one below the domain's id.
void _KqPhysWorld::DumpDomains(std::string& out) const {
    for (int k = 0; k < _KqPhysSimParams::kDomains; ++k) {
        const _KqPhysDomain& D = stepper.params.domains[k];
        if (D.stepUs <= 0) continue;
        std::int64_t all = 0, act = 0, err = 0;
        for (const auto& b : D.buckets)
            for (const KqPhysIdChain* n = b.head; n; n = n->next) {
                ++all;
                KqPhysObjectCore v;
                if (!FindObjectCore(n->value, v) || !v.kinetic || !*v.kinetic) {
                    ++err;
                    continue;
                }
                const KqPhysKineticProps& p = **v.kinetic;
                if (p.awakeLevel > 0.2f && p.simulated) ++act;
            }
        out += fmt::format("Dom[{}]: id={}, step={:.3f}ms, units={}, o:all/act/err:{}/{}/{}", k, D.id,
                           D.stepUs / 1000.0, D.units, all, act, err);
    }
}

std::int32_t _KqPhysWorld::AppendCollisionRecord(const std::int32_t box[6], const float point[4], std::int32_t value,
                                                 bool flag) {
    KqPhysCollisionRecord r{};
    r.kind = 3;
    r.flags = flag ? 1 : 0;
    // Only 16 bits are kept, so a value outside -32768 to 32767 does not survive.
    r.value = std::int16_t(value);
    for (int k = 0; k < 4; ++k) r.point[k] = point[k];
    for (int k = 0; k < 6; ++k) r.box[k] = float(box[k]);
    collisionRecords.push_back(r);
    // The index outlasts later appends, whereas a pointer into the vector may not.
    return std::int32_t(collisionRecords.size()) - 1;
}

// Tries the candidates in order and returns the first accepted group that yields joints; an empty
// group passes the search on. Only the first n entries of the output arrays belong to the result.
KqPhysJointGroupFind _KqPhysWorld::FindJointGroup(std::int32_t filter, const std::int32_t* candidates,
                                                  std::int32_t count, _KqPhysJoint** joints,
                                                  KqPhysObjectView* objectsOut, std::int32_t maximum) {
    KqPhysJointGroupFind r;
    if (count <= 0 || maximum <= 0 || !candidates || !joints) return r;
    for (std::int32_t c = 0; c < count; ++c) {
        _KqPhysJointGroup* g = jointGroups.Find(candidates[c]);
        if (!g) continue;
        // A negative filter accepts each group, and a group with an owner of 0 or less passes
        // whatever the filter.
        if (!(filter < 0 || g->owner == filter || g->owner <= 0)) continue;
        const std::int32_t n = g->LoadJoints(joints, maximum);
        if (objectsOut)
            for (std::int32_t k = 0; k < n; ++k) {
                // Cleared first, so that an object that cannot be found does not leave the view of
                // an earlier search in the caller's array.
                objectsOut[k] = KqPhysObjectView{};
                FindObject(joints[k]->second, objectsOut[k]);
            }
        if (n > 0) {
            r = {candidates[c], g, n};
            break;
        }
    }
    return r;
}

// Like FindJointGroup, but it selects single joints by kind and object and does not look at the
// group's owner. Matches from different groups are not merged: the first group with a match ends
// the search.
KqPhysJointGroupFind _KqPhysWorld::FindJointsInGroups(std::int32_t objectId, const std::int32_t* groups,
                                                      std::int32_t count, _KqPhysJoint** joints,
                                                      KqPhysObjectView* objectsOut, std::int32_t capacity,
                                                      std::uint8_t kind) {
    KqPhysJointGroupFind r;
    if (count <= 0 || capacity <= 0 || !groups || !joints) return r;
    for (std::int32_t c = 0; c < count; ++c) {
        const _KqPhysJointGroup* g = jointGroups.Find(groups[c]);
        if (!g) continue;
        std::int32_t n = 0;
        // Matches beyond the capacity are left out without notice, so a count equal to capacity
        // may mean that there are more.
        for (const KqPhysJointChain* node = g->head; node && n < capacity; node = node->next) {
            _KqPhysJoint* j = node->value;
            if (!j || j->kind != kind) continue;
            // Either end may be the object asked for; a negative id accepts each joint of the
            // kind.
            if (objectId >= 0 && j->first != objectId && j->second != objectId) continue;
            joints[n] = j;
            if (objectsOut) {
                objectsOut[n] = KqPhysObjectView{};
                // The view is that of the joint's second end, even where objectId is that end
                // itself.
                FindObject(j->second, objectsOut[n]);
            }
            ++n;
        }
        if (n > 0) return {groups[c], const_cast<_KqPhysJointGroup*>(g), n};
    }
    return r;
}

// --- domain membership ---------------------------------------------------------------------

namespace {
bool Configured(const _KqPhysSimParams& p) {
    // The idle state, with first and last at 0, fails the first test.
    return p.first >= 1 && p.first <= p.last && p.last <= _KqPhysSimParams::kDomains;
}
} // namespace

// Returns -1 for an unknown object, else 0 or the result of AddToCells. An object without kinetic
// props is not linked into a domain but can still enter the cells.
std::int32_t AddObjectToPhysics(_KqPhysWorld& w, std::int32_t id, bool intoDomain, bool intoCells) {
    KqPhysObjectView v;
    if (!w.FindObject(id, v)) return -1;
    _KqPhysSimParams& p = w.stepper.params;
    _KqPhysDomain::Bucket* linked = nullptr;
    // While no range is configured there is no domain to link into.
    if (intoDomain && v.kinetic && *v.kinetic && Configured(p)) {
        _KqPhysDomain::Bucket& b = p.Domain((*v.kinetic)->domain).buckets[BucketOf(id)];
        if (LinkIntoBucket(b, id)) {
            linked = &b;
            w.domainChanges += 1;
        }
    }
    if (!intoCells) return 0;
    const std::int32_t r = w.objects->AddToCells(id);
    // If the cells refuse the object, its new domain link is undone, so it is not stepped without
    // being in the cells.
    if (r != 0 && linked && UnlinkFromBucket(*linked, id)) w.domainChanges += 1;
    return r;
}

std::int32_t RemoveObjectFromPhysics(_KqPhysWorld& w, std::int32_t id, bool fromDomain, bool fromCells,
                                     bool removeSprings) {
    KqPhysObjectView v;
    if (!w.FindObject(id, v)) return -1;
    _KqPhysSimParams& p = w.stepper.params;
    if (fromDomain && v.kinetic && *v.kinetic) {
        // The domain is read from the kinetic props, so this has to come before they are
        // destroyed. It must also still be the domain the object was linked under, or the search
        // looks in the wrong bucket.
        if (Configured(p) && UnlinkFromBucket(p.Domain((*v.kinetic)->domain).buckets[BucketOf(id)], id))
            w.domainChanges += 1;
        KqPhysKineticProps::Destroy(*v.kinetic, true);
        *v.kinetic = nullptr;
    }
    // Springs go only on request. Any left on an object that later disappears are removed by the
    // spring stage when it finds the end missing.
    if (removeSprings) w.springs.RemoveAllSprings(id);
    return fromCells ? w.objects->RemoveFromCells(id) : 0;
}

// Lists a domain's objects bucket by bucket, newest link first within a bucket. The list is
// rebuilt in place, so a reference from an earlier call sees the new content.
KqPhysDomainOrder& _KqPhysWorld::DomainOrder(std::int32_t d) {
    _KqPhysSimParams& p = stepper.params;
    const _KqPhysDomain& D = p.Domain(d);
    // The index comes from the clamped record, so all numbers that clamp to one domain share one
    // cache.
    KqPhysDomainOrder& o = domainOrders[&D - p.domains];
    if (o.madeAt == domainChanges) return o;
    o.entries.clear();
    for (std::int32_t k = 0; k < _KqPhysDomain::kBuckets; ++k)
        for (KqPhysIdChain* n = D.buckets[k].head; n; n = n->next) {
            KqPhysObjectCore v;
            // A lost object keeps its entry, with null pointers, so the list still matches the
            // chains node for node. The pointers are as of the rebuild: a change that does not
            // raise domainChanges is not seen here.
            const bool live = FindObjectCore(n->value, v);
            const void* kinetic = live && v.kinetic ? *v.kinetic : nullptr;
            o.entries.push_back({n->value, k, n, kinetic, live ? v.object : nullptr});
        }
    o.madeAt = domainChanges;
    return o;
}

// --- configuration ---------------------------------------------------------------------------

bool KqPhysConfigureStepper(_KqPhysWorld& w, std::int32_t first, std::int32_t frameDomain, std::int32_t last,
                            std::int64_t lagLimitUs, std::int64_t baseStepUs, std::string* error) {
    _KqPhysStepper& s = w.stepper;
    _KqPhysSimParams& p = s.params;
    // A base step of 0 or less asks for the stored default.
    const std::int64_t base = baseStepUs > 0 ? baseStepUs : p.maxBaseStepUs;
    // The coarsest step (base x 2^9) must fit the 32-bit step fields.
    constexpr std::int64_t kMaxBase = std::numeric_limits<std::int32_t>::max() >> 9;
    constexpr std::int64_t kMaxFramesPerCall = 1000000;
    std::string why;
    // The order of the tests matters: the range test bounds the shift below to 0 to 9, and the
    // base test keeps the shifted value small. With base 1000, first 1 and frameDomain 4 a frame
    // is 8000 us, so a lag limit of 1000000 us spans 125 frames.
    if (!(1 <= first && first <= frameDomain && frameDomain <= last && last <= _KqPhysSimParams::kDomains))
        why = fmt::format("domains need 1 <= first <= frameDomain <= last <= 10 (got first={} frameDomain={} last={})",
                          first, frameDomain, last);
    else if (lagLimitUs <= 0)
        why = fmt::format("the lag limit must be positive (got {})", lagLimitUs);
    else if (base > kMaxBase)
        why = fmt::format("the base step must lie in 1..{} us (got {})", kMaxBase, base);
    else if (lagLimitUs / (base << (frameDomain - first)) > kMaxFramesPerCall)
        why = fmt::format("the lag limit spans more than {} frames (got {} us)", kMaxFramesPerCall, lagLimitUs);
    // This exit comes before any bucket is touched, so objects stay linked and the next valid
    // configuration picks them up.
    if (!why.empty()) {
        if (error) *error = "KqPhysConfigureStepper: " + why;
        // Idle: nothing steps until a valid configuration.
        p.first = p.last = p.frameDomain = 0;
        s.lagLimit = 0;
        s.nextDomain = 0;
        return false;
    }

    // Objects already linked move to their domain under the new range.
    std::vector<std::pair<std::int32_t, std::int32_t>> linked;  // id, domain
    // All nodes are collected before any is linked again; relinking during the walk could put a
    // node into a bucket still to be visited.
    for (int k = 0; k < _KqPhysSimParams::kDomains; ++k)
        for (auto& b : p.domains[k].buckets) {
            for (KqPhysIdChain* n = b.head; n;) {
                KqPhysIdChain* next = n->next;
                KqPhysObjectView v;
                // The object's own domain number is used, not the one it was clamped to before. An
                // id without an object or kinetic props stays with the domain it was found in.
                const std::int32_t d = w.FindObject(n->value, v) && v.kinetic && *v.kinetic ? (*v.kinetic)->domain : k + 1;
                linked.emplace_back(n->value, d);
                TCont::Free(n);
                n = next;
            }
            b.head = b.tail = nullptr;
        }
    p.first = first;
    p.last = last;
    p.frameDomain = frameDomain;
    s.lagLimit = lagLimitUs;
    s.nextDomain = first;
    // Needs the new first and last, so it follows their assignment.
    p.ChangeDomainStep(base);
    // Domain clamps by the new range, which is why this comes last. Pushing at the head reverses
    // the order of ids that return to the same bucket.
    for (const auto& [id, d] : linked) LinkIntoBucket(p.Domain(d).buckets[BucketOf(id)], id);
    w.domainChanges += 1;
    return true;
}

// Replaces the function alone; the user pointer and name given to AddClass stay.
bool KqPhysSetClassStep(_KqPhysWorld& w, std::int32_t classIndex, KqPhysStepFn step) {
    _KqPhysClass* c = w.classes.Find(classIndex);
    if (!c) return false;
    c->step = step;
    return true;
}
