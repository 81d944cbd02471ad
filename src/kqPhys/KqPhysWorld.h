#pragma once
// The legacy physics world: one record (`_KqPhysWorld`, reached through
// GetKqPhysWorld()) holding the tables of physics records, the spring manager, the
// stepper with its simulation parameters and ten step domains, the carve filter's
// state, the per-step collision records and the step statistics.
//
// Step domains: domain `first` has the shortest step, each further domain a step twice
// as long; objects with kinetic props sit in one of 64 buckets of their domain. The
// world starts idle (no domain range, no lag limit): KqPhysConfigureStepper is the only
// way to give it one, and nothing in the program calls it.
//
// The physics reaches the legacy objects through KqPhysObjects, which the legacy scene
// installs; without one every object id is dead.

#include "kqPhys/KqCDBtMaskCache.h"
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqPhysCarProps.h"
#include "kqPhys/KqPhysCollidees.h"
#include "kqPhys/KqPhysJoint.h"
#include "kqPhys/KqObjFields.h"
#include "kqPhys/KqPhysKineticProps.h"
#include "kqPhys/KqPhysSpring.h"
#include "kqPhys/KqPhysStepInteraction.h"
#include "kq_t/Bitmap.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/SlotArray.h"

#include <cstdint>
#include <string>
#include <vector>

// --- legacy objects as the physics sees them -------------------------------------------

// What the step reads of every object it visits.
struct KqPhysObjectCore {
    void* object = nullptr;             // the legacy object, handed on to step functions
    std::uint32_t flags = 0;            // low four bits 0: not a physical kind
    const char* name = "";
    const char* path = "";
    KqObjField<KqPhysKineticProps*>* kinetic = nullptr;  // the object's own pointer (owned by it)
    std::int32_t classIndex = 0;        // physics class, 0 or below = none
    std::int32_t dynPropsIndex = -1;
};

struct KqPhysObjectView : KqPhysObjectCore {
    bool hasTransform = false;
    float transform[16] = {};           // column-major, translation (voxel units) at 12..14
    std::int32_t sphere[4] = {0, 0, 0, 0};  // bounding sphere: centre and radius, voxel units
    float size = 0.0f;                  // voxel units
};

// What the spring stage reads of an end, the world matrix by reference: a lookup that
// neither resets a view nor copies a matrix the object keeps. The pointers stay good
// while the object lives and nothing moves it.
struct KqPhysObjectRefs {
    const float* transform = nullptr;   // as the view's transform; null: no transform
    KqPhysKineticProps* kinetic = nullptr;  // the object's kinetic props (may be null)
    std::int32_t dynPropsIndex = -1;
    std::int32_t sphere[4] = {0, 0, 0, 0};  // as the view's sphere
};

class KqPhysObjects {
public:
    virtual ~KqPhysObjects() = default;
    // Fills `out` for a live object; false for any other id. The transform is read only
    // when `hasTransform` is set, so it must be written whenever that is.
    virtual bool Find(std::int32_t id, KqPhysObjectView& out) = 0;
    // Every field of `out` for a live object, the same values as Find's view; false for
    // any other id. An object that keeps no matrix equal to its view's transform bit for
    // bit computes it into `scratch` and points there. By default through Find.
    // (Out of line: the stage's lookup would otherwise carry the default's frame.)
    virtual bool FindRefs(std::int32_t id, KqPhysObjectRefs& out, float (&scratch)[16]);
    // The core part only (what the step reads per object); by default through Find.
    virtual bool FindCore(std::int32_t id, KqPhysObjectCore& out) {
        KqPhysObjectView v;
        if (!Find(id, v)) return false;
        out = v;
        return true;
    }
    // The legacy world's cell registration of a live object: 0 or its failure code.
    virtual std::int32_t AddToCells(std::int32_t id) = 0;
    virtual std::int32_t RemoveFromCells(std::int32_t id) = 0;
};

// --- records of the tables -------------------------------------------------------------

struct _KqPhysStepCtx;
using KqPhysStepFn = std::int32_t (*)(_KqPhysStepCtx& ctx, std::int32_t domain);

struct _KqPhysMaterial {
    char name[64];
    std::int32_t classIndex;
    float density;  // kg per cubic metre
};

struct _KqPhysClass {
    KqPhysStepFn step;  // null: objects of the class are not stepped
    void* user;
    char name[48];
};

struct _KqPhysCDClass {
    char name[64];
    std::int32_t row;  // row in the class collision matrix
};

struct _KqPhysDynamicProps {
    static constexpr std::int32_t kInertiaNone = 0, kInertiaScalar = 1, kInertiaDiagonal = 2, kInertiaFull = 3;

    std::int32_t flags;  // bits 0..1: inertia form
    float mass;          // kg
    float invMass;
    float volume;        // cubic metres
    std::int32_t shapeKind;
    float cellSize;
    float scale;         // gravity scale
    std::int32_t centreOffset;
    float centre[3];     // metres
    float invInertia[9];

    std::int32_t InertiaForm() const { return flags & 3; }
    // A mass that is zero, negative or not finite gives the inverse 0.
    void SetMass(float m);
    // Stores the inverse of I in the form the tolerances choose (see the source).
    void SetInertia(const float I[3][3], float fullTol, float diagTol);
    void GetInertiaDiagonal(float out[3]) const;
    std::string InertiaToString() const;
};

// --- simulation parameters, domains, stepper -------------------------------------------

using KqPhysIdChain = _TSimpleChain_<std::int32_t>;

struct _KqPhysDomain {
    static constexpr int kBuckets = 64;

    std::int32_t id;
    std::int32_t stepUs;  // 0: not configured
    float stepS;
    float invStepS;
    std::int32_t units;
    std::int32_t spare;
    struct Bucket {
        KqPhysIdChain* head;
        KqPhysIdChain* tail;
    } buckets[kBuckets];
};

struct _KqPhysSimParams {
    static constexpr int kDomains = 10;

    std::int32_t first = 0;
    std::int32_t last = 0;
    std::int32_t frameDomain = 0;
    std::int32_t spare = 0;
    _KqPhysDomain domains[kDomains] = {};

    float tireSlidingFrictionCf = 1.4f;
    float wheelTracksDepthCf = 1.0f;
    bool cdOptionFlag = true;
    float unused = 0.2f;
    float dragAndDropVelocityCf = 0.0f;
    float sleepCf10cm = 5.0f;
    float sleepCf1m = 1.0f;
    float sleepCf10m = 1.0f;
    std::int32_t coreOption = 1;
    std::int64_t maxBaseStepUs = 5000;
    float minVxSzToInclude = 0.32f;
    float shrinkageEffort = 0.41f;
    std::int32_t spare2 = 0;
    std::int32_t defaultDynPropsIndex = 0;

    std::int32_t Clamp(std::int32_t d) const { return d < first ? first : (d > last ? last : d); }
    // The record of domain d clamped to first..last (the first record while unconfigured).
    _KqPhysDomain& Domain(std::int32_t d);
    const _KqPhysDomain& Domain(std::int32_t d) const;

    // Sets the steps of domains first..last from the base step (see the source).
    void ChangeDomainStep(std::int64_t baseStepUs);
};

// The largest step not above `maximum` that cuts `total` into equal parts.
std::int64_t SplitStep(std::int64_t total, std::int64_t maximum);

struct _KqPhysStepStat {
    std::int64_t frameNumber;
    std::int64_t elapsedUs;
    std::int64_t visited;
    std::int64_t sleeping;
};

constexpr int kKqPhysWorkCounters = 26;
// Work counters of the collision and volume code.
extern std::uint32_t KqPhysWorkCounters[kKqPhysWorkCounters];

struct _KqPhysStepRec {
    std::int32_t index;
    std::int32_t domain;
    std::int32_t stepUs;
    std::int32_t lastFirstDomainSteps;
    std::int64_t startStamp;
    std::int64_t endStamp;
    std::int32_t frameNumber;
    std::int32_t units;
    std::int64_t value;
    std::int64_t userArg;
    bool isLastInFrame;
    std::uint32_t counters[kKqPhysWorkCounters];
};

struct _KqPhysStepFrame {
    std::int32_t frameIndex;
    std::int32_t units;
    std::int64_t startStamp;
    std::int64_t endStamp;
    bool reachesTarget;
    std::int64_t value;
    std::int32_t firstSteps;
    std::int32_t lastFirstDomainSteps;
    std::int32_t stepCount;
    _KqPhysStepRec steps[3];
    std::uint32_t counters[kKqPhysWorkCounters];
};

struct _KqPhysStepper {
    std::int32_t domainSteps[_KqPhysSimParams::kDomains] = {};
    _KqPhysSimParams params;
    std::int64_t reachedStamp = 0;
    std::int64_t lagLimit = 0;
    std::int32_t unitsDone = 0;
    std::int32_t frameCount = 0;
    std::int32_t stepCount = 0;
    std::int32_t firstDomainSteps = 0;
    std::int32_t nextDomain = 0;
    _KqPhysStepFrame frames[4] = {};

    _KqPhysStepFrame& Frame() { return frames[std::uint32_t(frameCount) % 4]; }
    _KqPhysStepRec& Step() {
        _KqPhysStepFrame& f = Frame();
        return f.steps[std::uint32_t(f.stepCount) % 3];
    }
    // The frame and step primitives of KqPhysRunStep: 0 when opened, 1 when not.
    std::int32_t BeginFrame(std::int32_t frameNumber, std::int64_t target);
    std::int32_t NextStep(std::int32_t frameNumber, std::int64_t userArg);
    void EndStep(std::int32_t frameNumber);
    void EndFrame();
    // Active: a positive lag limit. It is the one sign that the legacy physics runs: the
    // world scene prepares and steps the physics, copies its motion into entities and
    // builds the terrain's collidees only while it holds.
    bool IsActive() const { return lagLimit > 0; }
};

// A domain's objects in bucket order, copied from its chains when they changed: the step
// walks this array instead of the chains and fetches ahead the records it will read. The
// kinetic record and object of an entry are what its object held when the array was made,
// used only as fetch hints, never read through.
struct KqPhysDomainOrder {
    struct Entry {
        std::int32_t id;
        std::int32_t bucket;
        KqPhysIdChain* node;
        const void* kinetic;
        const void* object;
    };
    std::vector<Entry> entries;
    std::uint64_t madeAt = ~std::uint64_t(0);  // the world's domainChanges it was made at
};

// The joint-group search's answer.
struct KqPhysJointGroupFind {
    std::int32_t index = -1;
    _KqPhysJointGroup* group = nullptr;
    std::int32_t count = 0;
};

// --- the world -------------------------------------------------------------------------

struct _KqPhysWorld {
    _KqPhysWorld();
    ~_KqPhysWorld();
    _KqPhysWorld(const _KqPhysWorld&) = delete;
    _KqPhysWorld& operator=(const _KqPhysWorld&) = delete;

    PooledSlotTable<_KqPhysMaterial> materials{256};
    PooledSlotTable<_KqPhysClass> classes{256};
    PooledSlotTable<_KqPhysCDClass> cdClasses{256};
    Bitmap collisionMatrix;          // rows of 2^matrixShift bytes
    std::int32_t matrixShift = 0;
    PooledSlotTable<_KqPhysDynamicProps> dynProps{1024};
    PooledSlotTable<_KqPhysJointGroup> jointGroups{1024};
    PooledSlotTable<_KqPhysCarProps> carProps{16};
    KqPhysics::SpringManager springs;
    _KqPhysStepper stepper;
    KqPhysCarveFilter carve;
    std::int32_t gravityIndex = -1;  // dynamic-props slot holding the gravity
    bool inertiaAboutCentre = false;
    std::vector<KqPhysCollisionRecord> collisionRecords;
    _KqPhysStepStat stats[32];
    std::int32_t statCount = 0;
    KqPhysObjects* objects = nullptr;  // installed by the legacy scene
    // Counts every change of the domain chains; the step's domain orders follow it.
    std::uint64_t domainChanges = 0;
    KqPhysDomainOrder domainOrders[_KqPhysSimParams::kDomains];
    // The terrain's surface collidees (hints, coverage tables, box lists).
    KqPhysSurfaceCollidees collidees;
    // The BT occupancy masks the voxel-segment collisions read in one step; cleared at the
    // start of every step (a capacity of 0 disables it).
    ZdCDBtMaskCache btMaskCache;
    // The cache's counters summed over the steps so far: hits, misses, overwrites, stores.
    std::int64_t btCache[4] = {0, 0, 0, 0};
    // Debug primitives the collision code accumulates for the world scene, which draws
    // both lists every frame: the first is emptied once drawn (one frame's findings), the
    // second keeps what stays on show until its owner clears it.
    CDDebugList debugPrimitives[2];

    // Adds the mask cache's counters to btCache and empties the cache (same capacity).
    void ResetBtMaskCache() noexcept;

    // Domain d's order (d clamped as Domain clamps it), made anew when the chains changed.
    KqPhysDomainOrder& DomainOrder(std::int32_t d);

    // Gives every record back to its pool (the program's teardown, before the pools are
    // freed): the tables, the gravity record, the domain chains and the springs.
    void Release();

    // The objects' view of a live object id; false for any other.
    bool FindObject(std::int32_t id, KqPhysObjectView& out) const {
        return objects && objects->Find(id, out);
    }
    bool FindObjectRefs(std::int32_t id, KqPhysObjectRefs& out, float (&scratch)[16]) const {
        return objects && objects->FindRefs(id, out, scratch);
    }
    bool FindObjectCore(std::int32_t id, KqPhysObjectCore& out) const {
        return objects && objects->FindCore(id, out);
    }
    _KqPhysDynamicProps* FindDynProps(std::int32_t index) const { return dynProps.Find(index); }

    // Slot-table operations with the pools behind them: the slot, or -1 when no slot or
    // no element could be had (the slot is given back then). `clear` zeroes the record.
    std::int32_t AddDynProps(bool clear);
    void RemoveDynProps(std::int32_t index);
    std::int32_t AddJointGroup();
    // Clears the group (joints back to their pools) and frees the slot.
    void RemoveJointGroup(std::int32_t index);
    std::int32_t AddCarProps(bool clear);
    void RemoveCarProps(std::int32_t index);
    _KqPhysCarProps* FindCarProps(std::int32_t index) const { return carProps.Find(index); }

    // Records the tests make (no configuration fills these tables). Class slot 0 is
    // taken at construction: an object's class index 0 means it has none.
    std::int32_t AddClass(KqPhysStepFn step, void* user, const char* name);
    std::int32_t AddMaterial(const char* name, std::int32_t classIndex, float density);
    std::int32_t AddCDClass(const char* name, std::int32_t row);
    // A zeroed matrix of 2^shift rows (shift 0..8); false when refused.
    bool SetCollisionMatrix(std::int32_t shift);
    void SetCollides(std::int32_t colliderRow, std::int32_t collideeRow, bool collide);
    bool Collides(std::int32_t colliderRow, std::int32_t collideeRow) const;

    // The gravity of the gravity record; (0, 0, 0) when the record is missing.
    void GetGravity(float out[3]) const;
    void SetGravity(const float g[3]);

    // Step statistics.
    void ResetStepStats();
    void RecordStepStat(std::int64_t frameNumber, std::int64_t elapsedUs, std::int64_t visited, std::int64_t sleeping);
    void DumpStepStats(std::string& out) const;
    void DumpDomains(std::string& out) const;

    std::int32_t AppendCollisionRecord(const std::int32_t box[6], const float point[4], std::int32_t value, bool flag);

    // The first of the listed groups holding joints of `kind` that name `objectId` (as
    // first or second object; any object when negative): its index, the group and the
    // joints (at most `capacity`, copied with their second objects' views when asked).
    KqPhysJointGroupFind FindJointsInGroups(std::int32_t objectId, const std::int32_t* groups, std::int32_t count,
                                            _KqPhysJoint** joints, KqPhysObjectView* objectsOut,
                                            std::int32_t capacity, std::uint8_t kind);

    KqPhysJointGroupFind FindJointGroup(std::int32_t filter, const std::int32_t* candidates, std::int32_t count,
                                        _KqPhysJoint** joints, KqPhysObjectView* objectsOut, std::int32_t maximum);
};

// The one physics world of the process.
_KqPhysWorld* GetKqPhysWorld();

// Domain membership: -1 when the id is not a live object.
std::int32_t AddObjectToPhysics(_KqPhysWorld& w, std::int32_t id, bool intoDomain, bool intoCells);
std::int32_t RemoveObjectFromPhysics(_KqPhysWorld& w, std::int32_t id, bool fromDomain, bool fromCells,
                                     bool removeSprings);

// The stepper's configuration (tests only; the program calls none): needs
// 1 <= first <= frameDomain <= last <= 10 and a positive lag limit. On success it sets the
// range, the frame domain, the lag limit, nextDomain = first, and the domain steps from
// the base step (maxBaseStepUs when 0 or less), and returns true. Otherwise `error` says
// why, the stepper is left idle (range and lag limit 0) and false is returned.
bool KqPhysConfigureStepper(_KqPhysWorld& w, std::int32_t first, std::int32_t frameDomain, std::int32_t last,
                            std::int64_t lagLimitUs, std::int64_t baseStepUs, std::string* error);
// Puts the class step function into a class slot: false when the slot holds no class.
bool KqPhysSetClassStep(_KqPhysWorld& w, std::int32_t classIndex, KqPhysStepFn step);
