#pragma once
// The mesh component (type 704, any number per object). Geometry, material and upload
// grow here; for now it carries what the scene's spatial index and bookkeeping keep in
// it: its world bounds, the box it was last indexed with, the query stamp, its batch.

#include "Scene/Component.h"

#include <cstdint>

namespace yq::scene {

// An axis-aligned box: min x, y, z, then max x, y, z.
struct Aabb {
    float min[3] = {0.0f, 0.0f, 0.0f};
    float max[3] = {0.0f, 0.0f, 0.0f};
};

class Mesh final : public Component {
public:
    std::uint16_t GetType() const override { return kMeshTypeId; }
    bool IsOnePerObject() const override { return false; }
    void PushToLua(lua_State* L) override;
    void XFileWrite(XFile& out) const override;
    void XFileRead(XFile& in) override;
    std::size_t GetMemoryUsage() const override { return sizeof(Mesh); }
    // Leaves the scene's spatial index first: the index keeps plain pointers.
    void ReleaseRefs() override;

    // Spatial-index fields (written by the index only).
    Aabb octreeBox;
    std::uint64_t queryStamp = 0;
    // Scene bookkeeping.
    Aabb worldBounds;
    std::int32_t batchIndex = -1;
    bool queued = false;
    bool isStatic = false;

    static void LuaReg(lua_State* L);
};

} // namespace yq::scene
