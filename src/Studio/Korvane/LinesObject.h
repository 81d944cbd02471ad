#pragma once
// LinesObject: the world scene's debug lines. Any code holding it adds coloured line
// segments with a lifetime in milliseconds; once per frame the expired ones go, and the
// rest draw as one `Lines` vertex buffer. A mutex lets the update thread add lines while
// the frame thread renders. Positions are metres, except AddLineWorldUnits (1/8192 m).

#include "Render/PreRender/RenderObject.h"

#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector3.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace yq::render {
class Material;
class VertexBuffer;
} // namespace yq::render

namespace yq::studio {

// The built-in lines material: the vertex colour, unlit, at the line's projected ends.
inline constexpr const char* kLinesMaterialId = "4fe99d125e7548e68f7afcae926c4427";

class LinesObject : public render::RenderObject {
public:
    struct Vertex {
        float position[3];
        std::uint8_t colour[4];
    };
    static_assert(sizeof(Vertex) == 16);

    // Takes the built-in lines material from the asset registry; without it (reported
    // by the registry's lookup) the lines are kept but nothing is drawn.
    explicit LinesObject(std::int32_t capacity);
    ~LinesObject() override;

    bool Render() override;
    void GetDrawRange(const render::VertexBuffer& geometry, render::DrawRange& range) override;
    const render::VertexBuffer* GetVertexBuffer() override;
    std::uint64_t GetMemoryUsage() const override;

    virtual void AddLine(const Vec3f& from, const Vec3f& to, const Colorf& fromColour, const Colorf& toColour,
                         std::int32_t lifetimeMs);
    virtual void AddGrid(float ignored, float halfSize, float divisions, const Colorf& colour, std::int32_t lifetimeMs);
    virtual void AddLineWorldUnits(const Vec3f& from, const Vec3f& to, const Colorf& fromColour,
                                   const Colorf& toColour, std::int32_t lifetimeMs);

    // Box: minimum x, y, z then maximum x, y, z (world units).
    void AddBox(const float box[6], float ignored, const Colorf& colour, std::int32_t lifetimeMs);
    // Sphere: centre and radius (world units). The transform is a 3x3 rotation (rows)
    // then a translation.
    struct SphereTransform {
        float rotation[9];
        float translation[3];
    };
    void AddSphere(const float sphere[4], const Colorf& colour, std::int32_t lifetimeMs, std::int32_t detail,
                   bool firstHalf, bool secondHalf, const SphereTransform* transform = nullptr);
    // Capsule: start, unit direction, axis length, radius (world units).
    void AddCapsule(const float capsule[8], const Colorf& colour, std::int32_t lifetimeMs, std::int32_t detail);

    // The per-frame expiry: drops lines whose lifetime ran out. False when the frame's
    // view could not be prepared (nothing changes then).
    bool Update(std::int32_t viewIndex);
    // The expiry for a given elapsed time in milliseconds.
    void Expire(std::int64_t elapsedMs);

    std::int32_t Count() const;
    std::int32_t Capacity() const;
    std::int32_t DirtyMark() const;
    // A copy of a live line's two vertices and lifetime.
    bool GetLine(std::int32_t index, Vertex& from, Vertex& to, std::int32_t& lifetimeMs) const;
    // Without a renderer front end the view cannot be prepared; tests and tools that run
    // without one take the clock step here.
    bool requireView = true;

private:
    // Keeps the material the base's `material` points to alive.
    std::shared_ptr<render::Material> materialAsset_;
    mutable std::mutex mutex_;
    std::vector<std::int32_t> lifetimes_;
    std::vector<Vertex> vertices_;
    std::unique_ptr<render::VertexBuffer> buffer_;
    std::int32_t dirty_ = 0;
    std::int32_t count_ = 0;
    std::int32_t capacity_ = 0;
    double lastUpdateMs_ = -1.0;
};

} // namespace yq::studio
