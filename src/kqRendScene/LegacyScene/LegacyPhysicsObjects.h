#pragma once
// The legacy scene's objects as the physics world sees them: live objects of the world's
// object table, their kinetic and dynamic props, transform, bounding sphere and cells.

#include "kqPhys/KqPhysWorld.h"

struct LegacySceneWorld;

class LegacyPhysicsObjects final : public KqPhysObjects {
public:
    explicit LegacyPhysicsObjects(LegacySceneWorld& world) : world_(world) {}

    bool Find(std::int32_t id, KqPhysObjectView& out) override;
    bool FindCore(std::int32_t id, KqPhysObjectCore& out) override;
    // The transform by reference for a joint whose world matrix is one it keeps (a
    // cached world matrix, or the matrix of a joint without a parent that has no other
    // part); computed into `scratch` for any other joint.
    bool FindRefs(std::int32_t id, KqPhysObjectRefs& out, float (&scratch)[16]) override;
    std::int32_t AddToCells(std::int32_t id) override;
    std::int32_t RemoveFromCells(std::int32_t id) override;

private:
    LegacySceneWorld& world_;
};
