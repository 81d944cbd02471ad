/*
 * Follows the links from a wheel object to its joint groups, from the matching joint to the
 * vehicle body, and from there to the car props holding the wheel record. The place of the joint
 * in the search result serves as the record index, so the search must list wheel joints in the
 * order in which they were numbered.
 */
#include "game_core/LegacyWheelWake.h"

#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <cstdint>

namespace {

// Reads back the integer packed into the pointer field when the link was made.
std::int32_t LinkValue(const _ZdObjSpecialProps_& p) {
    return std::int32_t(reinterpret_cast<std::intptr_t>(p.userData));
}

// The value of the object's first link with the tag, or -1.
std::int32_t FirstLink(const _ZdObj2_& o, std::uint32_t tag) {
    for (const SpecialChain* l = o.special; l; l = l->next)
        if (l->value.tag == tag) return LinkValue(l->value);
    return -1;
}

} // namespace

void WakeVehicleWheelOfObject(LegacySceneWorld& legacy, _KqPhysWorld& physics, const _ZdObj2_& object) {
    std::int32_t groups[4];
    std::int32_t count = 0;
    for (const SpecialChain* l = object.special; l && count < 4; l = l->next)
        if (l->value.tag == kSpecialJointGroup) groups[count++] = LinkValue(l->value);
    if (count == 0) return;
    constexpr std::int32_t kCapacity = 16;
    _KqPhysJoint* joints[kCapacity];
    const KqPhysJointGroupFind found =
        physics.FindJointsInGroups(-1, groups, count, joints, nullptr, kCapacity, kKqJointWheel);
    std::int32_t k = -1;
    for (std::int32_t i = 0; i < found.count; ++i)
        if (joints[i]->second == object.oidx) {
            // Keeps the position and not just the joint, since it also selects the wheel record.
            k = i;
            break;
        }
    if (k < 0 || k >= _KqPhysCarProps::kWheels) return;
    const _ZdObj2_* body = legacy.objects.Find(joints[k]->first);
    if (!body) return;
    if (_KqPhysCarProps* car = physics.FindCarProps(FirstLink(*body, kSpecialCarProps))) car->wheels[k].wakeFlag = 0;
}

void WakeVehicleWheelOfObject(const _ZdObj2_& object) {
    WakeVehicleWheelOfObject(*GetLegacySceneWorld(), *GetKqPhysWorld(), object);
}
