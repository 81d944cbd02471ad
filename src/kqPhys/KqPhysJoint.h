#pragma once
// Joints tie two legacy objects (by index) with kind-specific data; joint groups are
// chains of joints held in the physics world's joint-group table. Joints, their data,
// groups and chain nodes come from per-type pools.

#include "kq_t/CollisionQuery.h"

#include <cstdint>
#include <string>

enum : std::uint8_t {
    kKqJointDummy = 0,
    kKqJointFixed = 1,
    kKqJointSlider = 2,
    kKqJointHinge = 3,
    kKqJointWheel = 4,
    kKqJointPivoted = 5,
};

struct JointAxisRec {
    float limits[3];
    float value;
    std::int32_t axis;

    std::string DescribeLimits(bool multiLine) const;
    std::string Describe(bool multiLine) const;
};

// Frame matrix: 16 floats, column-major; the fourth column's translation in voxel units.
struct _KqPhysJointFixed {
    float frame[16];
    std::string Describe(bool multiLine) const;
};
struct _KqPhysJointSlider {
    JointAxisRec axis;
};
struct _KqPhysJointHinge {
    JointAxisRec axis;
};
struct _KqPhysJointWheel {
    float frame[16];
    JointAxisRec damper;
    JointAxisRec steer;
    float pivot[3];  // voxel units
    JointAxisRec rotation;
    std::string Describe(bool multiLine) const;
};
struct _KqPhysJointPivoted {
    float frame[16];
    float pivot[3];
    JointAxisRec rotation;
    std::string Describe(bool multiLine) const;
};

struct _KqPhysJoint {
    std::uint8_t kind;
    std::int32_t first;
    std::int32_t second;
    void* data;  // the kind's record, null for DUMMY

    // Releases the data and takes a zeroed record of the new kind: 0, or -1 (left DUMMY)
    // for an invalid kind or an exhausted pool.
    std::int32_t SetKind(std::uint8_t newKind);
    // Data back to its pool, kind DUMMY.
    void Cleanup();
    std::int32_t SetObjects(std::int32_t a, std::int32_t b) {
        first = a;
        second = b;
        return 0;
    }
    const char* KindName() const { return KindName(kind); }
    static const char* KindName(std::uint8_t kind);
    std::string Describe(bool multiLine) const;

    _KqPhysJointFixed* Fixed() const { return kind == kKqJointFixed ? static_cast<_KqPhysJointFixed*>(data) : nullptr; }
    _KqPhysJointWheel* Wheel() const { return kind == kKqJointWheel ? static_cast<_KqPhysJointWheel*>(data) : nullptr; }
    _KqPhysJointPivoted* Pivoted() const {
        return kind == kKqJointPivoted ? static_cast<_KqPhysJointPivoted*>(data) : nullptr;
    }
};
using KqPhysJoint = _KqPhysJoint;

// A new joint of the kind with zeroed data and objects 0, or null (invalid kind or an
// exhausted pool; the joint goes back to its pool).
_KqPhysJoint* CreateJoint(std::uint8_t kind);

using KqPhysJointChain = _TSimpleChain_<_KqPhysJoint*>;

struct _KqPhysJointGroup {
    KqPhysJointChain* head;
    std::int32_t stepValue;
    std::int32_t owner;  // object owning the group; below 1 matches every object

    // The new joint, appended (returned but not linked when no chain node was had);
    // null when no joint was created.
    _KqPhysJoint* AddJoint(std::uint8_t kind);
    // Every joint cleaned up and back to its pool with its node; with freeGroup the
    // group goes back to its pool too.
    void Clear(bool freeGroup);
    std::int32_t LoadJoints(_KqPhysJoint** out, std::int32_t capacity) const;
    std::int32_t FindJointsOfObject(_KqPhysJoint** out, std::int32_t capacity, std::int32_t object) const;
};

// A fresh, empty group from its pool (null when the pool is unavailable).
_KqPhysJointGroup* CreateJointGroup();
std::int32_t CollectJointsOfKind(const _KqPhysJointGroup& group, _KqPhysJoint** out, std::int32_t capacity,
                                 std::uint8_t kind);

// Callers that cache a group's joints use this capacity.
constexpr std::int32_t kKqMaxJointsCached = 128;

// What the joint-group table releases of a group before it goes back to its pool.
inline void ReleasePooledMembers(_KqPhysJointGroup& g) { g.Clear(false); }
