#pragma once
// The voxel render object's way onto a renderer front end: a pool device whose pool
// textures and "yq_varezed" geometry buffer are front-end resources, and a draw sink
// that records the loader's instanced quad draws with a pipeline that decodes gelms.

#include "Studio/Korvane/VArezedObject.h"

#include "Render/PreRender/Resources/VertexBuffer.h"

#include <array>
#include <memory>
#include <vector>

namespace yq::studio {

class FrontEndVoxelPoolDevice : public VoxelPoolDevice {
public:
    explicit FrontEndVoxelPoolDevice(render::PreRender& context) : context_(context) {}
    bool IsNullAdapter() const override { return false; }
    bool IsPixelFormatSupported(PixelFormat format) const override { return context_.IsPixelFormatSupported(format); }
    bool CreatePoolTexture(const std::string& name, PixelFormat format, std::int32_t width,
                           std::int32_t height) override;
    void DestroyPoolTexture(std::int32_t index) override;
    bool PoolTextureGpuBytes(std::int32_t index, std::uint64_t& bytes) const override;
    bool CreateGeometryBuffer(const std::string& name, std::uint64_t bytes) override;
    bool UpdatePoolTexture(std::int32_t index, const Image& image, std::int32_t x, std::int32_t y) override;
    bool UpdateGeometry(std::uint64_t byteOffset, const void* data, std::uint64_t bytes) override;
    // Binds the pool texture with a sampler without filtering (segments of neighbouring
    // tiles must not bleed into each other).
    bool BindPoolTexture(render::Material& material, const std::string& key, std::int32_t index) override;
    bool PoolTextureBinding(std::int32_t index, std::array<std::uint8_t, 32>& out) override;

    // The pool texture's resource, null until it is first written or bound.
    const render::ResourceHandle* PoolTextureHandle(std::int32_t index) const;
    // Pool textures made so far (each is made on its first use).
    std::size_t CreatedPoolTextures() const;
    const render::VertexBuffer* Geometry() const { return geometry_.get(); }
    // The first gelm the geometry storage holds: it keeps the top of the pool's range,
    // from here up to the size given at creation, and grows downwards on demand.
    std::uint64_t GeometryFirstElement() const { return geometryBase_ / 8; }
    // `ranges` (gelms of the whole pool) as ranges of the storage, grown to hold them
    // all; false when it cannot grow.
    bool LocalRanges(std::span<const render::DrawRange> ranges, std::vector<render::DrawRange>& out);
    // Grows the storage to hold the pool's bytes from `byteOffset` up.
    bool CoverGeometry(std::uint64_t byteOffset);

private:
    bool EnsureSampler();
    const render::ResourceHandle* EnsurePoolTexture(std::int32_t index);

    static constexpr std::uint64_t kGeometryFirstStep = std::uint64_t{8} << 20;
    static constexpr std::uint64_t kGeometryStepAlign = std::uint64_t{1} << 20;

    struct PoolTexture {
        std::string name;
        PixelFormat format = PixelFormat::RGBA8888;
        std::int32_t width = 0, height = 0; // 0: destroyed
        render::ResourceHandle handle;
    };

    render::PreRender& context_;
    std::vector<PoolTexture> textures_;
    std::size_t createdTextures_ = 0;
    render::ResourceHandle sampler_;
    std::unique_ptr<render::VertexBuffer> geometry_;
    std::uint64_t geometryBudget_ = 0;
    std::uint64_t geometryBase_ = 0;
};

// Draws the quads through the current material: its effect's pipeline is built for
// the gelm stream's layout. A direct draw takes the atom constants from the material's
// properties. A batched draw is one recorded draw whose ranges are atoms: each range
// carries its atom's draw record (the per-object block of the voxel shaders and the
// atom's pool texture), captured from the atom's constant list through a binding
// prepared once per material and pass.
class FrontEndVoxelDrawSink : public VoxelDrawSink {
public:
    FrontEndVoxelDrawSink(render::PreRender& context, FrontEndVoxelPoolDevice& device)
        : context_(context), device_(device) {}
    void InsertDebugMarker(std::string_view text) override { context_.InsertDebugMarker(text); }
    bool DrawRanges(render::Material* material, std::span<const render::DrawRange> ranges,
                    const Mat4f& model) override;
    bool DrawBatch(render::Material* material, std::span<const render::DrawRange> ranges,
                   std::span<const AtomDrawRecord> records) override;
    bool PrepareDrawBinding(render::Material* material, const Mat4f& dataToWorld, const AtomConstantList& constants,
                            PreparedAtomBinding& entry) override;
    bool BuildDrawRecordFromBinding(PreparedAtomBinding& binding, const Mat4f& dataToWorld,
                                    const AtomConstantList& constants, AtomDrawRecord& out) override;
    bool BuildDrawRecord(render::Material* material, const Mat4f& dataToWorld, const AtomConstantList* constants,
                         AtomDrawRecord& out) override;
    const void* Geometry() const override { return device_.Geometry(); }
    // Draws recorded: direct ones (one per chunk list) and batched ones (one per batch).
    std::uint64_t draws = 0;
    std::uint64_t batchedDraws = 0;
    std::uint64_t batchedRanges = 0;

private:
    render::PreRender& context_;
    FrontEndVoxelPoolDevice& device_;
    std::vector<render::ObjectConstants> perRange_;
    std::vector<render::DrawRange> local_;
};

} // namespace yq::studio
