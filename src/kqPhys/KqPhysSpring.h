#pragma once
// Springs of the legacy physics: elastic links between two physics objects, or between
// one object and a fixed point (second index -1). A spring's id is its slot in the
// manager's table; each object keeps the chain of the springs attached to it.

#include "kq_t/CollisionQuery.h"
#include "kq_t/SlotArray.h"

#include <cstdint>
#include <string>
#include <vector>

struct _KqPhysWorld;

namespace KqPhysics {

struct _Spring {
    struct End {
        std::int32_t oIdx;
        float point[3];  // metres, in the object's frame (in the world for a missing object)
    };

    std::int32_t id;
    End endA;
    End endB;
    std::int32_t spare;
    float activity;
    std::int64_t lastEvalStamp;  // µs
    std::int64_t lastEvalUnits;
    float lastForce;
    float lastLength;            // extension at the last evaluation, metres
    float lastDirection[3];
    std::int32_t spare2;
    float restLen;
    float maxExt;
    float maxCompr;
    float slack;
    float stiffness;
    float damping;
    float breakForce;
    std::int64_t evalIntervalUs;
    bool enabled;
    bool broken;

    // The values of a new spring (objects -1, id -1).
    void SetDefaults();
};

using IdChain = _TSimpleChain_<std::int32_t>;

struct SpringManager {
    SpringManager() : springs(512) {}
    ~SpringManager();
    SpringManager(const SpringManager&) = delete;
    SpringManager& operator=(const SpringManager&) = delete;

    PooledSlotTable<_Spring> springs;
    std::vector<IdChain*> objectSprings;  // index: object

    // A new spring between a and b (b -1: anchored), or null for a refused pair or when
    // no slot or spring could be had.
    _Spring* AddSpring(std::int32_t obj1Idx, std::int32_t obj2Idx);
    // Springs removed, or -1 for an index outside the per-object array.
    std::int32_t RemoveAllSprings(std::int32_t objIdx);
    std::int32_t LinkSpringToObject(std::int32_t objIdx, std::int32_t springId);
    static std::int32_t UnlinkSpringFromObject(IdChain*& chain, std::int32_t springId);
    _Spring* Find(std::int32_t id) const { return springs.Find(id); }
    // Every spring and chain node back to its pool.
    void Clear();
};

} // namespace KqPhysics

// Appends the spring's description, `sep` between the fields.
std::string& DumpSpring(const KqPhysics::_Spring& s, std::string& out, const char* sep);

// The spring stage of a physics step.
namespace KqPhysExecuteStep {
void ApplySimpleSprings(_KqPhysWorld& w, void* scratch, std::int64_t stepTimeUs, std::int64_t stepValue);
void ApplySimpleSpring(_KqPhysWorld& w, void* scratch, std::int32_t springId, std::int64_t stepTimeUs,
                       std::int64_t stepValue);
} // namespace KqPhysExecuteStep

// A report gate whose pause grows by `step` seconds each time it opens; the first call
// opens it.
struct KqPhysBackoff {
    double step = 1.0;
    std::int32_t counter = 1;
    double last = 0.0;
    bool started = false;

    bool Allow(double nowS);
};
// Seconds since program start on the steady clock.
double KqPhysNowS();

// The spring stage's three report gates (process-wide; tests reset them).
struct KqPhysSpringReports {
    KqPhysBackoff noMover{1.0};
    KqPhysBackoff cannotSimulate{1.0};
    KqPhysBackoff exceeded{0.2};
};
KqPhysSpringReports& SpringReportGates();

// Springs name objects below this index only: the per-object chains are an array
// indexed by object.
constexpr std::int32_t kKqSpringMaxObjectIndex = 1 << 20;
