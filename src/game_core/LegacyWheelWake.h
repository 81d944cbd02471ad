#pragma once
// After matter was added to or taken from a legacy object, a wheel among them must be
// looked at again by the car simulation: its wheel record's wake flag is cleared.

#include <cstdint>

struct _ZdObj2_;
struct _KqPhysWorld;
struct LegacySceneWorld;

// The object's first four joint-group links are searched for WHEEL joints; when one of
// them has this object as its wheel (second object), wheel record k (its place among the
// group's wheel joints) of the vehicle body's car props gets its wake flag cleared.
// Anything missing on the way (links, joints, body, car props, a place beyond the 16
// wheel records) changes nothing.
void WakeVehicleWheelOfObject(LegacySceneWorld& legacy, _KqPhysWorld& physics, const _ZdObj2_& object);
// The same on the process's worlds.
void WakeVehicleWheelOfObject(const _ZdObj2_& object);
