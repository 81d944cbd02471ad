#pragma once
// Moving a legacy object together with everything jointed to it: the object is taken
// out of the scene cells, moved (and turned), put back, and every object its joints
// attach moves by the same translation. Each object moves at most once per call, so
// joints that lead back to an object already moved end there.

#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"

#include <cstdint>

struct LegacySceneWorld;
struct _KqPhysWorld;

// The bit set of cell changes of every object moved, or -1 for a missing object.
// `position` is added to the old position when `relative`; `rotation` (may be null)
// then turns the old rotation, else replaces it; `orthonormalise` straightens it first.
std::int32_t GameMoveObj(LegacySceneWorld& legacy, _KqPhysWorld& physics, std::int32_t objectId,
                         const std::int32_t position[3], const yq::Mat3f* rotation, bool relative, bool orthonormalise);
// The rotation rows of `transform` and its position truncated to integers.
std::int32_t GameMoveObjFromTransform(LegacySceneWorld& legacy, _KqPhysWorld& physics, std::int32_t objectId,
                                      const yq::Mat4f& transform, bool relative, bool orthonormalise);
// The same on the process's worlds.
std::int32_t GameMoveObj(std::int32_t objectId, const std::int32_t position[3], const yq::Mat3f* rotation,
                         bool relative, bool orthonormalise);
