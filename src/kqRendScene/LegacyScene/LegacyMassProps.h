#pragma once
// Mass properties of a legacy object, found by sampling its collision volume.
//
// The object's object-coordinates box is cut into about `sampleCount` cells; every
// cell whose centre lies inside the volume counts as a small block of the given
// density. Inside means: touching a leaf of the object-coordinates hierarchy (objects
// of complex kind 2), else a contact of a sphere probe (probe radius >= 0; exactly 0:
// half the smallest cell edge) or a point probe (negative radius) against the object's
// world volumes. Results in metres and kilograms; the inertia tensor about the
// object's origin, or with `aboutCoM` about the centre of mass.
//
//   _KqPhysMassProps mp(w, pw, obj, 1000.0f, 1000, true, 0.0f, "steel");
//   if (mp.hits >= 4) ... mp.mass, mp.com, mp.inertia ...
//
// Failures (no usable box, no mask, inside cells that do not span two cells on every
// axis) write a warning and leave every result zero.

#include <cstdint>

struct LegacySceneWorld;
struct _KqPhysWorld;
struct _ZdObj2_;

struct _KqPhysMassProps {
    std::uint8_t aboutCoM = 0;
    float com[3] = {0, 0, 0};
    float comVox[3] = {0, 0, 0};
    float density = 0;
    float volume = 0;
    std::int64_t totalSamples = 0;
    std::int64_t hits = 0;
    float cellSize[3] = {0, 0, 0};
    std::int32_t shapeKind = 0;
    float mass = 0;
    float inertiaDiag[3] = {0, 0, 0};
    float inertia[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

    _KqPhysMassProps(LegacySceneWorld& w, _KqPhysWorld& pw, _ZdObj2_* object, float density,
                     std::uint64_t sampleCount, bool aboutCoM, float probeRadius, const char* materialName);
};
