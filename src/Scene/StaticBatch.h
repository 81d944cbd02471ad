#pragma once
// A static batch: static meshes of one material, keys and topology merged into one
// world-space vertex buffer and drawn with one call. The scene owns its batches; a batch
// is never removed, an emptied one stays and can be filled again.

#include "Render/Backend/Common/ResourceDescs.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace yq::render {
class Material;
class VertexBuffer;
} // namespace yq::render

namespace yq::scene {

class Mesh;

struct StaticBatch {
    static constexpr std::uint32_t kMaxMembers = 96;
    static constexpr std::uint32_t kMaxVertices = 65536;
    // Qualifying render calls in a row before a mesh joins.
    static constexpr std::int32_t kJoinStreak = 30;

    StaticBatch();
    ~StaticBatch();
    StaticBatch(const StaticBatch&) = delete;
    StaticBatch& operator=(const StaticBatch&) = delete;

    std::shared_ptr<render::Material> material;
    std::uint16_t key1 = 0;
    std::uint16_t key2 = 0;
    render::PrimitiveTopology topology = render::PrimitiveTopology::Triangles;
    std::vector<std::shared_ptr<Mesh>> members;
    std::unique_ptr<render::VertexBuffer> vertexBuffer;
    std::uint32_t indexCount = 0;
    std::uint32_t vertexCount = 0;
    bool dirty = true;
    bool usedThisFrame = false;
};

} // namespace yq::scene
