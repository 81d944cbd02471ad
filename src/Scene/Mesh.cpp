/*
 * Turns script edits into something the scene can draw. The geometry edit methods check that the
 * component is alive, set the dirty flag through MarkEdited and change the CPU-side geometry;
 * nothing reaches the vertex buffer until Upload runs. Upload clears the flag only on success or
 * for empty geometry, so a failed attempt is repeated at the next call. The serializers carry
 * topology and flags, while the static legacy readers return flags without touching a mesh.
 */
#include "Scene/Mesh.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Script.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/VertexBuffer.h"
#include "Render/PreRender/Scene/SkyAsset.h"
#include "Render/RenderEnumText.h"
#include "Scene/ComponentLua.h"
#include "Scene/MeshOctree.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Shape.h"
#include "Scene/ShapeLua.h"
#include "Scene/Transform.h"

#include <array>
#include <stdexcept>

namespace yq::scene {

using render::GfxVertexComponent;
using render::GfxVertexComponentFormat;
using render::VertexElement;

// Offsets add up from the field sizes: 12 bytes of position, 8 of uv and 4 of colour put the
// normal at 24. Upload copies MeshVertex memory as it is, so that struct and this table must
// change together.
std::span<const VertexElement> MeshVertexLayout() {
    static const std::array<VertexElement, 4> layout = {
        VertexElement{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, true},
        VertexElement{GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 12, true},
        VertexElement{GfxVertexComponent::Color0, GfxVertexComponentFormat::UInt8Vec4, 20, true},
        VertexElement{GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3, 24, true},
    };
    return layout;
}

Mesh::Mesh() { mMaterial.assetType = render::kMaterialType; }

Mesh::~Mesh() = default;

void Mesh::ReleaseRefs() {
    if (!IsDestroyed()) {
        if (Scene* scene = GetScene()) {
            if (scene->GetSpatialIndex())
                scene->GetSpatialIndex()->Remove(this);
            scene->RemoveFromStaticBatch(*this);
        }
    }
    Component::ReleaseRefs();
    mMaterial = AssetLink();
}

void Mesh::PushToLua(lua_State* L) { PushComponentShared<Mesh>(L, GetSelf()); }

void Mesh::CollectAssetRefs(AssetLinkSet& links) const { links.Insert(mMaterial); }

std::size_t Mesh::GetMemoryUsage() const {
    return (mVertexBuffer ? mVertexBuffer->GetMemoryUsage() : 0) + mGeometry.GetMemoryUsage() + sizeof(Mesh);
}

// ---- stored forms ------------------------------------------------------------------------

void Mesh::XSer(XNode& node) {
    Component::XSer(node);
    static constexpr std::pair<const char*, std::uint32_t> kFlagNames[] = {
        {"Enabled", kEnabled}, {"CastShadow", kCastShadow}, {"ReceiveShadow", kReceiveShadow}};
    if (node.readMode) {
        if (XNode* t = node.FindChild("topology")) {
            Topology topology = mGeometry.GetTopology();
            node.StringToEnum(topology, t->AsString());
            mGeometry.SetTopology(topology);
        }
        // Starts from the current bits, so a name absent from the node keeps its value. With flags
        // 7 and only CastShadow present as false, 7 & ~2 gives 5.
        std::uint32_t bits = flags & (kEnabled | kCastShadow | kReceiveShadow);
        for (const auto& [name, bit] : kFlagNames) {
            if (XNode* c = node.FindChild(name))
                bits = c->AsBool() ? (bits | bit) : (bits & ~bit);
        }
        // Bits outside the three named ones survive the read.
        flags = (flags & ~(kEnabled | kCastShadow | kReceiveShadow)) | bits;
        return;
    }
    node.AddChild("topology")->SetString(
        EnumToStringYQType(YQTypeOf<Topology>(), static_cast<std::int64_t>(mGeometry.GetTopology())));
    for (const auto& [name, bit] : kFlagNames)
        node.AddChild(name)->SetBool((flags & bit) != 0);
}

void Mesh::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kMeshTypeId, 2);
    XFileWriteBase(out);
    out.Save(static_cast<std::int32_t>(mGeometry.GetTopology()));
    out.Save(flags & (kEnabled | kCastShadow | kReceiveShadow));
}

// Fields must be read in the order XFileWrite saves them: base record, topology, flags. A version
// 1 record ends after the topology, so the mesh keeps the flags it already had.
void Mesh::XFileRead(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kMeshTypeId, 2);
    XFileReadBase(in);
    const auto topology = in.Load<std::int32_t>();
    mGeometry.SetTopology(static_cast<Topology>(topology));
    if (version >= 2)
        flags = in.Load<std::uint32_t>();
}

// The id and active state are read only to move the stream on to the flags; the caller gets just
// the flags word.
std::uint32_t Mesh::ReadLegacyMeshRendererRecord(XFile& in) {
    in.Load<std::uint16_t>(); // the legacy record's own type id and version
    in.Load<std::uint16_t>();
    Guid id;
    bool active = true;
    ReadComponentBaseRecord(in, id, active);
    return static_cast<std::uint32_t>(in.Load<std::int32_t>());
}

// A missing name counts as false here, whereas XSer leaves such a flag unchanged. Enabled and
// ReceiveShadow true without CastShadow gives 1 | 4 = 5.
std::uint32_t Mesh::ReadLegacyMeshRendererNode(XNode& node) {
    const auto read = [&node](const char* name) {
        XNode* c = node.FindChild(name);
        return c != nullptr && c->AsBool();
    };
    return (read("Enabled") ? kEnabled : 0u) | (read("CastShadow") ? kCastShadow : 0u) |
           (read("ReceiveShadow") ? kReceiveShadow : 0u);
}

// ---- geometry edits ------------------------------------------------------------------------

void Mesh::MarkEdited() {
    // Set even for a mesh outside a scene, so geometry built before it is attached is still
    // pending at its first Upload. Queueing needs both a scene and an object.
    mDirty = true;
    if (Scene* scene = GetScene(); scene && GetObject())
        scene->MarkMeshDirty(GetObject());
}

void Mesh::ClearShape() {
    CheckComponentAlive(*this);
    MarkEdited();
    mGeometry.Clear();
}

void Mesh::ClearShape(Topology topology) {
    CheckComponentAlive(*this);
    MarkEdited();
    mGeometry.SetTopology(topology);
    mGeometry.Clear();
}

std::uint32_t Mesh::AddVertex(const TVector3<float>& pos, const TVector2<float>& uv, const Colorf& color) {
    CheckComponentAlive(*this);
    MarkEdited();
    return mGeometry.AddVertex(pos, uv, color, {0.0f, 1.0f, 0.0f});
}

std::uint32_t Mesh::AddVertex(const TVector3<float>& pos) { return AddVertex(pos, TVector2<float>(0.0f, 0.0f)); }

std::uint32_t Mesh::AddVertex(const TVector3<float>& pos, const TVector2<float>& uv) {
    CheckComponentAlive(*this);
    MarkEdited();
    static constexpr std::uint8_t kWhite[4] = {255, 255, 255, 255};
    return mGeometry.AddVertexBytes(pos, uv, kWhite, {0.0f, 1.0f, 0.0f});
}

std::uint32_t Mesh::AddVertex(const TVector3<float>& pos, const Colorf& color) {
    return AddVertex(pos, TVector2<float>(0.0f, 0.0f), color);
}

// The index is not compared with the vertex count here, so a script may add indices before the
// vertices they name; Upload does the check.
void Mesh::AddIndex(std::uint32_t a) {
    CheckComponentAlive(*this);
    MarkEdited();
    mGeometry.AddIndex(a);
}
void Mesh::AddIndex(std::uint32_t a, std::uint32_t b) {
    CheckComponentAlive(*this);
    MarkEdited();
    mGeometry.AddIndex(a, b);
}
void Mesh::AddIndex(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    CheckComponentAlive(*this);
    MarkEdited();
    mGeometry.AddIndex(a, b, c);
}

void Mesh::AddShape(const std::shared_ptr<Shape>& shape, const Colorf& color) {
    CheckComponentAlive(*this);
    // Thrown before MarkEdited, so a null shape leaves the mesh as it was. MeshGeometry::AddShape
    // would ignore it silently.
    if (!shape)
        throw std::runtime_error("Shape is null");
    MarkEdited();
    mGeometry.AddShape(shape, color);
}

// ---- properties ----------------------------------------------------------------------------

Mesh::Topology Mesh::GetTopology() const {
    CheckComponentAlive(*this);
    return mGeometry.GetTopology();
}

void Mesh::SetTopology(Topology topology) {
    CheckComponentAlive(*this);
    mGeometry.SetTopology(topology);
}

Mesh::Usage Mesh::GetResourceUsage() const {
    CheckComponentAlive(*this);
    return mUsage;
}

void Mesh::SetResourceUsage(Usage usage) {
    CheckComponentAlive(*this);
    mUsage = usage;
    mStreamsStale = true;
    mDirty = true;
}

std::shared_ptr<Asset> Mesh::GetMaterialAsset() {
    CheckComponentAlive(*this);
    mMaterial.Refresh();
    return mMaterial.GetAssetShared();
}

void Mesh::SetMaterialFromLua(const lua::LuaRef& value) {
    CheckComponentAlive(*this);
    AssetLink link;
    link.assetType = render::kMaterialType;
    link.SetAssetFromLua(value); // throws for anything but nil or a material; the old link stays
    mMaterial = std::move(link);
}

void Mesh::SetMaterialAsset(std::shared_ptr<Asset> asset) {
    mMaterial = asset ? AssetLink(std::move(asset)) : AssetLink();
    // Both branches above replace the whole link, so the expected type must be set afterwards.
    mMaterial.assetType = render::kMaterialType;
}

bool Mesh::IsAssetMissing() { return mMaterial.IsMissing(); }

std::shared_ptr<render::Material> Mesh::GetMaterial() { return render::GetLinkedMaterial(mMaterial); }

// ---- upload --------------------------------------------------------------------------------

std::string Mesh::BufferName() const {
    const Object* o = GetObject();
    return "VB " + (o ? o->GetName() : std::string());
}

// Sets up the streams; Upload fills them right after. Recording the indexed state lets the next
// Upload notice when the first index has appeared or the last one has gone.
bool Mesh::CreateStreams(render::VertexBuffer& buffer, bool indexed) {
    const std::span<const VertexElement> layout = MeshVertexLayout();
    const bool data = buffer.AddDataStream(0, sizeof(MeshVertex), mUsage, false, false,
                                           std::vector<VertexElement>(layout.begin(), layout.end()), nullptr) >= 0;
    // An unindexed mesh gets no index stream: an empty one would never be ready to draw.
    const bool index = !indexed || buffer.AddIndexStream(0, 4, GfxVertexComponentFormat::UInt32, mUsage, nullptr);
    mBufferIndexed = indexed;
    mStreamsStale = false;
    return data && index;
}

// Validates the geometry, makes sure streams of the right kind exist, then copies vertices and
// indices. Each failure path sets the draw count to 0 and leaves the mesh dirty, so old elements
// are not counted as drawable and the next call tries again.
bool Mesh::Upload(render::PreRender& context) {
    if (!mDirty) {
        // One call without edits ends the run of dirty uploads.
        mUploadStreak = 0;
        return true;
    }
    const std::string objectName = GetObject() ? GetObject()->GetName() : std::string();
    if (mGeometry.GetVertexCount() == 0) {
        // Nothing to draw: the old geometry must not stay on screen.
        mDrawCount = 0;
        mDirty = false;
        return true;
    }
    if (!mGeometry.IndicesInRange()) {
        YQ_LOG_ERROR("Mesh '{}' has indices beyond its {} vertices", objectName, mGeometry.GetVertexCount());
        mDrawCount = 0;
        return false;
    }
    const bool indexed = mGeometry.GetIndexCount() > 0;
    if (mVertexBuffer) {
        // The upload that creates the buffer is not counted. With an edit before every call, the
        // streak reaches 4 on the fifth upload, and the streams are rebuilt as Dynamic.
        ++mUploadStreak;
        if (mUploadStreak >= 4 && mUsage == Usage::Static) {
            mUsage = Usage::Dynamic;
            mStreamsStale = true;
        }
        if (mStreamsStale || indexed != mBufferIndexed) {
            mVertexBuffer->Clear();
            CreateStreams(*mVertexBuffer, indexed);
        }
    } else {
        mVertexBuffer = std::make_unique<render::VertexBuffer>(context, BufferName());
        CreateStreams(*mVertexBuffer, indexed);
    }
    // Copied on each upload that gets this far, which is how a SetTopology value reaches the
    // buffer.
    mVertexBuffer->topology = mGeometry.GetTopology();
    const auto& vertices = mGeometry.GetVertices();
    if (!mVertexBuffer->UpdateStreamRaw(0, 0, vertices.data(), vertices.size() * sizeof(MeshVertex), true)) {
        YQ_LOG_ERROR("Failed to update vertex stream for '{}'", objectName);
        mDrawCount = 0;
        return false;
    }
    if (indexed) {
        const auto& indices = mGeometry.GetIndices();
        render::VertexStream* stream = mVertexBuffer->GetIndexStream();
        if (stream == nullptr || !stream->UpdateRaw(0, indices.data(), indices.size() * 4, true)) {
            YQ_LOG_ERROR("Failed to update index stream for '{}'", objectName);
            mDrawCount = 0;
            return false;
        }
    }
    // Four vertices with six indices give 6; the same four without indices give 4.
    mDrawCount = indexed ? mGeometry.GetIndexCount() : mGeometry.GetVertexCount();
    mDirty = false;
    return true;
}

void Mesh::UpdateWorldBounds() {
    worldBounds = Aabb::Empty();
    Object* o = GetObject();
    if (o != nullptr && !o->IsBeingDestroyed() && o->GetTransform()) {
        const Mat4f m = o->GetTransform()->GetLocalToWorld();
        const Aabb& local = mGeometry.GetBounds();
        if (local.IsValid()) {
            // Bits of k choose max or min per axis: k = 5 takes max x, min y and max z. All eight
            // corners are needed because a rotation can make any of them the outermost.
            for (int k = 0; k < 8; ++k) {
                const TVector3<float> p((k & 1) ? local.max[0] : local.min[0], (k & 2) ? local.max[1] : local.min[1],
                                        (k & 4) ? local.max[2] : local.min[2]);
                worldBounds.Extend(m.TransformPoint(p));
            }
        }
        // Flat or empty geometry ends up here. A level ground quad has equal min and max y, so two
        // opposite corners of a unit cube are added to give it height.
        if (!worldBounds.HasVolume()) {
            worldBounds.Extend(m.TransformPoint({-0.5f, -0.5f, -0.5f}));
            worldBounds.Extend(m.TransformPoint({0.5f, 0.5f, 0.5f}));
        }
    }
    // Reached without a usable transform, or when the transformed points still have no extent on
    // some axis.
    if (!worldBounds.HasVolume()) {
        worldBounds.Extend({-0.1f, -0.1f, -0.1f});
        worldBounds.Extend({0.1f, 0.1f, 0.1f});
    }
}

} // namespace yq::scene
