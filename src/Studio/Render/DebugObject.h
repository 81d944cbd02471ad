#pragma once
// Debug boxes and spheres in the world, wireframe or solid, each with its own
// position, size, orientation and lifetime; one instanced draw per kind and style.
// Shapes are added and aged in the update phase and drawn in the render phase.

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"
#include "Render/PreRender/RenderObject.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace yq::render {
class Material;
class VertexBuffer;
} // namespace yq::render

namespace yq::studio {

struct DebugShape {
    Vec3f position{0, 0, 0};
    Vec3f size{0, 0, 0}; // full extent along each axis
    Mat4f orientation = Mat4f::Identity();
    std::int32_t lifetime = 0;
};

class DebugObject : public render::RenderObject {
public:
    explicit DebugObject(render::PreRender* context);
    ~DebugObject() override;

    void SetLineColor(const std::array<float, 4>& rgba);
    // False, nothing added, when the two lists of the kind hold 2 x capacity shapes.
    bool AddBox(const Vec3f& position, const Vec3f& size, const Mat4f& orientation, std::int32_t lifetime, bool solid);
    bool AddSphere(const Vec3f& position, const Vec3f& size, const Mat4f& orientation, std::int32_t lifetime,
                   bool solid);
    bool AddBox(const Vec3f& position, float size, bool solid);
    bool AddSphere(const Vec3f& position, float size, bool solid);
    // Removes shapes whose lifetime is below 0, takes 16 from the others.
    void Update();

    bool Render() override;
    const render::VertexBuffer* GetVertexBuffer() override;
    std::uint64_t GetMemoryUsage() const override;

    // One recorded draw (tests and statistics): buffer (0 box, 1 sphere), topology,
    // first index, index count, first instance, instance count.
    struct DrawCall {
        int buffer;
        render::PrimitiveTopology topology;
        std::uint32_t firstIndex, indexCount, firstInstance, instanceCount;
    };
    const std::vector<DrawCall>& LastDraws() const { return lastDraws_; }
    // How often instance data was uploaded per kind (tests).
    int boxUploads = 0, sphereUploads = 0;

    std::int32_t boxCapacity = 1000;
    std::int32_t sphereCapacity = 1000;
    bool boxesDirty = false;
    bool spheresDirty = false;
    std::unique_ptr<render::VertexBuffer> boxBuffer;
    std::unique_ptr<render::VertexBuffer> sphereBuffer;
    std::vector<DebugShape> wireBoxes, solidBoxes, wireSpheres, solidSpheres;
    std::shared_ptr<render::Material> materialRef;

    // The geometry's index lists (the unit box's lines then triangles; the sphere's).
    static const std::array<std::uint16_t, 60>& BoxIndices();
    static const std::vector<std::uint16_t>& SphereIndices();
    static const std::vector<Vec3f>& SphereVertices();

private:
    bool BuildGeometry();
    void Upload();
    std::vector<DrawCall> lastDraws_;
};

} // namespace yq::studio
