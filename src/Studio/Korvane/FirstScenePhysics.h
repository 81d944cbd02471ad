#pragma once
// The world scene's legacy physics state that lives for the process: the step time's
// running average, the statistics line's clock, whether the terrain collidees were made,
// the once-only warning, and the ring of per-frame simulation times.

#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyObjects.h"

#include <cstdint>

namespace yq::studio {

struct LegacyPhysicsFrameState {
    static constexpr int kFrameRing = 16;
    static constexpr double kReportIntervalS = 15.0;

    float averageStepS = 0.0f;
    double lastReportS = 0.0;
    bool reportClockSet = false;  // the first step sets it 15 s back, so it reports
    bool collideesInitialised = false;
    bool invalidEntityWarningArmed = true;
    std::int32_t frameSimTimeMs[kFrameRing] = {};
    // How often the project core was asked to regenerate the terrain colliders.
    std::int32_t regenerations = 0;
};

LegacyPhysicsFrameState& GetLegacyPhysicsFrameState();

// The project core's regeneration of a collection's terrain colliders inside a box:
// no collider is generated from the voxel surface, so it only counts the request.
std::int32_t RegenerateTerrainColliders(std::int32_t collection, const std::int32_t lo[3], const std::int32_t hi[3],
                                        std::int64_t frame, std::int32_t mode);

// The step's statistics line (without colours): "Phys step takes ...\n".
const char* FormatPhysStepLine(float averageStepS, const std::int64_t btCache[4]);

// The domain step that cuts a fixed step into the fewest equal sub-steps not longer
// than the largest sub-step (the fixed step itself when that is not positive).
std::int64_t LegacyPhysicsDomainStep(std::int64_t fixedStepUs, std::int64_t largestSubStepUs);

// The collidee level for a size exponent over a plotter head whose first level is
// `headLevel` (none: -1): max(0, exponent + 13 - level) as a byte.
std::uint8_t LegacyCollideeLevel(std::int32_t sizeExponent, std::int32_t headLevel);

// Calls f(joint, group, indexInGroup) for every joint whose first object is `objectId`,
// over the joint groups the object's links name (at most four, in list order; at most
// kKqMaxJointsCached joints a group).
template <class F>
void ForEachJointOfObject(const _KqPhysWorld& physics, const _ZdObj2_& o, std::int32_t objectId, F&& f) {
    constexpr int kMaxGroups = 4;
    std::int32_t groups[kMaxGroups];
    std::int32_t n = 0;
    int budget = 1 << 16;  // a chain that loops back cannot hold the walk
    for (const SpecialChain* l = o.special; l && n < kMaxGroups && budget-- > 0; l = l->next)
        if (l->value.tag == kSpecialJointGroup)
            groups[n++] = std::int32_t(reinterpret_cast<std::intptr_t>(l->value.userData));
    for (std::int32_t g = 0; g < n; ++g) {
        const _KqPhysJointGroup* group = physics.jointGroups.Find(groups[g]);
        if (!group) continue;
        _KqPhysJoint* joints[kKqMaxJointsCached];
        const std::int32_t jn = group->LoadJoints(joints, kKqMaxJointsCached);
        for (std::int32_t j = 0; j < jn; ++j)
            if (joints[j] && joints[j]->first == objectId) f(*joints[j], groups[g], j);
    }
}

} // namespace yq::studio
