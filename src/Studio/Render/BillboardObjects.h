#pragma once
// Camera-facing sprites requested frame by frame: spheres as instanced quads or as
// point sprites, quads that index the billboard atlas, and quads textured with a
// texture asset. Script entries live for one frame; billboards are drawn farthest
// first.

#include "Core/Script/Math/TVector3.h"
#include "Render/PreRender/RenderObject.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::render {
class Material;
class Texture;
class VertexBuffer;
} // namespace yq::render

namespace yq::studio {

// The render-pass id of the calling thread (21 while billboards draw).
std::uint32_t& CurrentRenderPassId();

// One sphere, also its 36-byte vertex record.
struct SphereEntry {
    float position[3];
    float radius;
    float color[4];
    std::uint32_t shade;
};
static_assert(sizeof(SphereEntry) == 36);

class SphereSpriteObject : public render::RenderObject {
public:
    SphereSpriteObject(render::PreRender* context, std::string name, const std::array<std::uint8_t, 16>& materialId,
                       bool pointSprites);
    ~SphereSpriteObject() override;

    void AddSphere(const Vec3f& position, float radius, const std::array<float, 4>& color, bool shade,
                   std::int32_t lifetime);
    // Ages the spheres (an entry of lifetime L is drawn in L + 1 views) and uploads the live ones.
    bool PrepareView(std::int32_t viewIndex) override;
    void GetDrawRange(const render::VertexBuffer& geometry, render::DrawRange& range) override;
    const render::VertexBuffer* GetVertexBuffer() override;

    std::vector<SphereEntry> spheres;
    std::vector<std::int32_t> lifetimes;
    // Watched: a kept walk holds only while nothing is to be drawn.
    render::Watched<std::uint64_t> count = 0;
    std::unique_ptr<render::VertexBuffer> vertexBuffer;
    std::shared_ptr<render::Material> materialRef;
    const bool pointSprites;

protected:
    bool EnsureBuffer();
};

class BillboardSphereObject : public SphereSpriteObject {
public:
    BillboardSphereObject(render::PreRender* context, std::string name);
};

class PointSpriteSphereObject : public SphereSpriteObject {
public:
    PointSpriteSphereObject(render::PreRender* context, std::string name);
};

struct AtlasBillboard {
    float position[3];
    std::uint32_t atlasIndex;
    float params[4]; // size * 0.5 * sqrt 2, sin angle, cos angle, squared distance to the camera
    float color[4];
};
static_assert(sizeof(AtlasBillboard) == 48);

class BillboardObject : public render::RenderObject {
public:
    explicit BillboardObject(render::PreRender* context);
    ~BillboardObject() override;

    void AddBillboard(std::uint32_t atlasIndex, const Vec3f& position, float size, const std::array<float, 4>& color,
                      float angle);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;
    void GetDrawRange(const render::VertexBuffer& geometry, render::DrawRange& range) override;
    const render::VertexBuffer* GetVertexBuffer() override;

    std::vector<AtlasBillboard> entries;
    std::unique_ptr<render::VertexBuffer> vertexBuffer;
    std::shared_ptr<render::Material> materialRef;

private:
    bool EnsureBuffer();
};

struct TextureBillboard {
    std::shared_ptr<render::Texture> texture;
    float position[4]; // x, y, z, squared distance to the camera
    float params[4];   // size * 0.5 * sqrt 2, sin angle, cos angle, 0
    float color[4];
};

class BillboardTextureObject : public render::RenderObject {
public:
    explicit BillboardTextureObject(render::PreRender* context);
    ~BillboardTextureObject() override;

    void AddBillboard(std::shared_ptr<render::Texture> texture, const Vec3f& position, float size,
                      const std::array<float, 4>& color, float angle);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;
    const render::VertexBuffer* GetVertexBuffer() override { return nullptr; }

    std::vector<TextureBillboard> entries;
    std::unique_ptr<render::VertexBuffer> vertexBuffer;
    std::shared_ptr<render::Material> materialRef;
    // Draws recorded by the last Render (tests).
    std::size_t lastDrawCount = 0;

private:
    bool EnsureBuffer();
};

// Farthest first by the squared distance each entry carries.
void SortFarthestFirst(std::vector<AtlasBillboard>& entries);
void SortFarthestFirst(std::vector<TextureBillboard>& entries);

} // namespace yq::studio
