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
    std::int32_t AddToCells(std::int32_t id) override;
    std::int32_t RemoveFromCells(std::int32_t id) override;

private:
    LegacySceneWorld& world_;
};
