#pragma once
// The mesh component (type 704, any number per object): script-built triangle or line
// geometry, the material it is drawn with, its shadow flags and the fields the scene's
// spatial index and static batching keep on it.
//
// Scripts edit the geometry (vertex by vertex, index by index or whole shapes); every
// edit marks the mesh dirty and queues the object's first mesh with the scene. When the
// scene renders, Upload brings the mesh's own vertex buffer up to date (streams created
// on first need, Static until four dirty uploads in a row move them to Dynamic) and the
// scene draws it, or folds it into a static batch.
//
// The geometry and the buffer are owned here; the material is held through an asset
// link. Stored forms: the XFile record (704, version 2: base record, topology, flags)
// and the tree form (topology name, the three flag booleans); geometry and material are
// not stored, scripts rebuild them. Legacy "MeshRenderer" records (705) carry only the
// flags, which the object loader hands to the object's first mesh.

#include "Core/Asset/AssetLink.h"
#include "Scene/Component.h"
#include "Scene/MeshGeometry.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace yq {
class Asset;
namespace lua {
class LuaRef;
}
} // namespace yq

namespace yq::render {
class Material;
class PreRender;
class VertexBuffer;
struct VertexElement;
} // namespace yq::render

namespace yq::scene {

inline constexpr std::uint16_t kLegacyMeshRendererTypeId = 705;

// The layout of a mesh vertex (Position0, TexCoord0, Color0, Normal0 at 0, 12, 20, 24),
// built once per process and shared by every mesh and static batch.
std::span<const render::VertexElement> MeshVertexLayout();

class Mesh final : public Component {
public:
    using Topology = render::PrimitiveTopology;
    using Usage = render::ResourceUsage;

    static constexpr std::uint32_t kEnabled = 1, kCastShadow = 2, kReceiveShadow = 4;
    static constexpr std::uint16_t kDefaultRenderKey = 16384;

    Mesh();
    ~Mesh() override;

    std::uint16_t GetType() const override { return kMeshTypeId; }
    bool IsOnePerObject() const override { return false; }
    void PushToLua(lua_State* L) override;
    void CollectAssetRefs(AssetLinkSet& links) const override;
    void XSer(XNode& node) override;
    void XFileWrite(XFile& out) const override;
    void XFileRead(XFile& in) override;
    std::size_t GetMemoryUsage() const override;
    // Leaves the scene's spatial index and static batch first (they keep plain
    // pointers and indices), then drops the base references and the material link.
    void ReleaseRefs() override;

    // ---- geometry edits (each marks the mesh dirty and queues it with the scene) -------
    void ClearShape();
    void ClearShape(Topology topology);
    std::uint32_t AddVertex(const TVector3<float>& pos, const TVector2<float>& uv, const Colorf& color);
    // The Lua default: uv (0, 0), white stored as bytes.
    std::uint32_t AddVertex(const TVector3<float>& pos);
    std::uint32_t AddVertex(const TVector3<float>& pos, const TVector2<float>& uv);
    std::uint32_t AddVertex(const TVector3<float>& pos, const Colorf& color);
    void AddIndex(std::uint32_t a);
    void AddIndex(std::uint32_t a, std::uint32_t b);
    void AddIndex(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    // "Shape is null" for an empty shape.
    void AddShape(const std::shared_ptr<Shape>& shape, const Colorf& color);

    // ---- properties ------------------------------------------------------------------
    Topology GetTopology() const;
    // Stored only: the buffer takes it at the next upload.
    void SetTopology(Topology topology);
    Usage GetResourceUsage() const;
    // Recreates the streams with that usage at the next upload and marks the mesh dirty.
    void SetResourceUsage(Usage usage);
    std::uint32_t GetVertexCount() const { return mGeometry.GetVertexCount(); }
    std::uint32_t GetIndexCount() const { return mGeometry.GetIndexCount(); }
    std::shared_ptr<Asset> GetMaterialAsset();
    void SetMaterialFromLua(const lua::LuaRef& value);
    void SetMaterialAsset(std::shared_ptr<Asset> asset);
    bool IsAssetMissing();
    // The material the asset holds (loaded first); none for no asset or another type.
    std::shared_ptr<render::Material> GetMaterial();

    // ---- for the scene -----------------------------------------------------------------
    // Brings the vertex buffer up to date; false (logged) when a stream update fails or
    // an index names no vertex. Empty geometry succeeds and leaves nothing to draw.
    bool Upload(render::PreRender& context);
    // Elements the last successful upload left to draw: the index count when indexed,
    // else the vertex count; 0 when empty.
    std::uint32_t GetDrawCount() const { return mDrawCount; }
    render::VertexBuffer* GetVertexBuffer() const { return mVertexBuffer.get(); }
    void UpdateWorldBounds();
    const Aabb& GetWorldBounds() const { return worldBounds; }
    void SetSpatialBounds(const Aabb& box) { octreeBox = box; }
    const Aabb& GetSpatialBounds() const { return octreeBox; }
    const MeshGeometry& GetGeometry() const { return mGeometry; }
    bool IsDirty() const { return mDirty; }
    std::uint32_t GetUploadStreak() const { return mUploadStreak; }
    std::uint32_t GetFlags() const { return flags; }

    // Legacy "MeshRenderer" records: the flags they carry. The binary reader starts at
    // the record's type id and throws the XFile texts.
    static std::uint32_t ReadLegacyMeshRendererRecord(XFile& in);
    static std::uint32_t ReadLegacyMeshRendererNode(XNode& node);

    // Draw-order keys (the scene sorts by key A, then key B, then material).
    std::uint16_t renderKeyA = kDefaultRenderKey;
    std::uint16_t renderKeyB = kDefaultRenderKey;
    std::uint32_t flags = kEnabled | kCastShadow | kReceiveShadow;

    // Spatial-index fields (written by the index only).
    Aabb octreeBox;
    std::uint64_t queryStamp = 0;
    // Scene bookkeeping.
    Aabb worldBounds;
    std::int32_t batchIndex = -1;
    std::int32_t batchStreak = 0;
    bool queued = false;
    // Set by engine code for meshes that never move: only those join static batches.
    bool isStatic = false;

    static void LuaReg(lua_State* L);

private:
    void MarkEdited();
    std::string BufferName() const;
    bool CreateStreams(render::VertexBuffer& buffer, bool indexed);

    AssetLink mMaterial;
    MeshGeometry mGeometry;
    std::unique_ptr<render::VertexBuffer> mVertexBuffer;
    Usage mUsage = Usage::Static;
    // The streams must be rebuilt (usage changed, or indexed-ness changed) at the next upload.
    bool mStreamsStale = false;
    bool mBufferIndexed = false;
    bool mDirty = false;
    std::uint32_t mUploadStreak = 0;
    std::uint32_t mDrawCount = 0;
};

} // namespace yq::scene
