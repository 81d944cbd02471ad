#pragma once
// Debug boxes and spheres in the world, wireframe or solid, each with its own
// position, size, orientation and lifetime; one instanced draw per kind and style.
// Shapes are added and aged in the update phase and drawn in the render phase.

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"
#include "Render/PreRender/RenderObject.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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

// The world scene's debug texts: labels at positions in metres, each with a flag and a
// packed RGBA colour (red in the lowest byte), kept under increasing keys. Their
// sources (the voxel debug tools, the world scene's debug drawing) place them again
// every frame, so the texts of a frame are dropped by the next frame's Update. This
// build has no font renderer: a render records each label as a debug marker
// ("<text> @ (x, y, z)") inside the object's debug region, where frame captures show it.
class DebugTextObject final : public render::RenderObject {
public:
    struct Entry {
        std::int32_t flag = 0;
        Vec3f position{0, 0, 0};
        std::uint32_t color = 0;
        std::string text;
    };
    // Texts are cut at this many bytes; at most this many entries wait for a render.
    static constexpr std::size_t kMaxTextBytes = 1024;
    static constexpr std::size_t kMaxEntries = 4096;

    explicit DebugTextObject(render::PreRender* context);
    ~DebugTextObject() override;

    // Stores the entry under the largest key plus 1 (0 when empty) and returns the
    // key; -1, nothing stored, for a position that is not finite, when kMaxEntries
    // wait, or when the largest key is already the last int32 one.
    std::int32_t AddText(const Vec3f& positionMetres, std::string_view text, std::int32_t flag, std::uint32_t rgba);
    bool RemoveText(std::int32_t key);
    // Once per frame (update phase): the previous frame's texts go.
    void Update();
    // Packs a colour as AddText takes it; each component clamped to 0..1 (NaN: 0).
    static std::uint32_t PackColor(const std::array<float, 4>& rgba);

    // Nothing to draw and no labels left to clear (most frames): done without the
    // call, whose code is cold after a GL frame.
    bool Render() override { return entries_.empty() && lastLabels_.empty() ? true : RenderEntries(); }
    const render::VertexBuffer* GetVertexBuffer() override { return nullptr; }
    std::uint64_t GetMemoryUsage() const override;
    // Asks for the lines Render reads when there is nothing to draw (after a GL frame
    // each is a cold line; asked for early, they arrive while other work runs). Only
    // those: every further fetch in flight delays the ones the work before needs.
    // Decides nothing.
    void PrefetchLines() const {
        __builtin_prefetch(&entries_);
        __builtin_prefetch(reinterpret_cast<const char*>(&lastLabels_ + 1) - 1);
    }

    const std::map<std::int32_t, Entry>& Entries() const { return entries_; }
    // Set by every change of the entries; the renderer of the labels clears it.
    bool changed = false;
    // The markers the last render recorded (tests and statistics).
    const std::vector<std::string>& LastLabels() const { return lastLabels_; }

private:
    bool RenderEntries();
    std::map<std::int32_t, Entry> entries_;
    std::vector<std::string> lastLabels_;
    bool fullReported_ = false;
};

} // namespace yq::studio
