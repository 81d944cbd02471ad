/*
 * Collects spheres and billboards on the CPU and turns them into draws. Entries are added first,
 * PrepareView then ages or sorts them, and Render draws them. Spheres and atlas billboards are
 * uploaded as one stream and drawn in a single range, while textured billboards get a draw each
 * because their texture and values are material properties. Spheres stay until their lifetime runs
 * out, whereas billboards last until a Render clears them and must be added again. Billboard
 * drawing also switches the calling thread's render pass id and restores it afterwards.
 */
#include "Studio/Render/BillboardObjects.h"

#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/Textures/Texture.h"
#include "Render/PreRender/Resources/VertexBuffer.h"
#include "Studio/Render/PostprocessEffect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace yq::studio {

using render::GfxVertexComponent;
using render::GfxVertexComponentFormat;
using render::VertexElement;

namespace {

constexpr std::array<std::uint8_t, 16> kBillboardSphereId = {0xb7, 0xd0, 0x7a, 0xf3, 0x1c, 0x15, 0x5f, 0xf2,
                                                             0x88, 0xc4, 0x4c, 0x82, 0xb3, 0x92, 0x6a, 0xc6};
constexpr std::array<std::uint8_t, 16> kPointSpriteId = {0x16, 0x6b, 0x2a, 0x84, 0xcd, 0x17, 0x9d, 0x2f,
                                                         0x8c, 0xaf, 0xa8, 0xa5, 0xa2, 0xe1, 0xe8, 0xec};
constexpr std::array<std::uint8_t, 16> kBillboardId = {0xc9, 0xaa, 0x6d, 0xe3, 0x7a, 0xb5, 0x34, 0x2f,
                                                       0xff, 0xd9, 0x2f, 0x71, 0xa2, 0x5e, 0x5b, 0x5b};
constexpr std::array<std::uint8_t, 16> kBillboardTextureId = {0x3a, 0x41, 0x3d, 0x33, 0x2c, 0xcf, 0x59, 0x89,
                                                              0x63, 0x23, 0xfa, 0xe1, 0x2c, 0xfe, 0xaf, 0x97};

constexpr std::uint32_t kBillboardPass = render::kLabelBillboards;

// Offsets are the running sum of the formats' sizes.
std::vector<VertexElement> Layout(std::initializer_list<std::pair<GfxVertexComponent, GfxVertexComponentFormat>> items) {
    std::vector<VertexElement> out;
    std::uint32_t offset = 0;
    for (auto [component, format] : items) {
        out.push_back({component, format, offset, false});
        offset += std::uint32_t(render::GetVertexComponentFormatSize(format));
    }
    return out;
}

// The fields land at offsets 0, 12, 16 and 32, 36 bytes in total, which must match the order and
// size of SphereEntry because entries are uploaded raw. The position semantic varies since
// Position0 is already taken where a corner stream is present.
std::vector<VertexElement> SphereLayout(GfxVertexComponent position) {
    return Layout({{position, GfxVertexComponentFormat::FloatVec3},
                   {GfxVertexComponent::Data0, GfxVertexComponentFormat::Float},
                   {GfxVertexComponent::Color0, GfxVertexComponentFormat::FloatVec4},
                   {GfxVertexComponent::Data1, GfxVertexComponentFormat::UInt32}});
}

// Must be called before any other stream is added: the corners are written to stream 0, and the
// PrepareView methods write their per-billboard data to stream 1. The 32 bytes are four two-float
// corners in triangle strip order.
bool AddCornerStream(render::VertexBuffer& b) {
    static constexpr float kCorners[8] = {1, -1, 1, 1, -1, -1, -1, 1};
    if (b.AddDataStream(sizeof kCorners, 8, render::ResourceUsage::Static, false, false,
                        Layout({{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2}}), "corners") < 0)
        return false;
    b.UpdateStreamRaw(0, 0, kCorners, sizeof kCorners, false);
    b.topology = render::PrimitiveTopology::TriangleStrip;
    b.cullBackFaces = false;
    return true;
}

// Marks the billboard pass around a draw and keeps the thread's pass id meanwhile.
class BillboardPassScope {
public:
    explicit BillboardPassScope(render::PreRender& pre) : saved_(SetPassId()), layer_(pre, kBillboardPass, -1) {}
    ~BillboardPassScope() { CurrentRenderPassId() = saved_; }
    BillboardPassScope(const BillboardPassScope&) = delete;
    BillboardPassScope& operator=(const BillboardPassScope&) = delete;

private:
    // Runs in the initialiser of saved_, so the pass id has already changed when layer_ is
    // constructed.
    static std::uint32_t SetPassId() {
        const std::uint32_t saved = CurrentRenderPassId();
        CurrentRenderPassId() = kBillboardPass;
        return saved;
    }
    // Must stay declared before layer_, because members are initialised in declaration order.
    std::uint32_t saved_;
    render::RenderLayerScope layer_;
};

// The root is left out because only the order of distances matters for sorting.
float SquaredDistance(const float* p, const Vec3f& c) {
    const float dx = p[0] - c.x, dy = p[1] - c.y, dz = p[2] - c.z;
    return dx * dx + dy * dy + dz * dz;
}

// Elements 12 to 14 of the camera-to-world matrix are its translation, which is the camera's
// position in the world.
Vec3f CameraPosition(render::PreRender& pre) {
    const float* m = pre.CurrentView().cameraToWorld.Data();
    return {m[12], m[13], m[14]};
}

// Multiplied by a side length it gives the distance from a square's centre to its corner: size 2
// gives about 1.414.
constexpr float kHalfDiagonal = 0.5f * std::numbers::sqrt2_v<float>;

} // namespace

// Returned by reference so that callers can set it. Each thread has its own id, starting at 0.
std::uint32_t& CurrentRenderPassId() {
    thread_local std::uint32_t id = 0;
    return id;
}

// Expects params[3] to hold the squared camera distance that PrepareView writes. Nearer entries
// come later and so are drawn over farther ones; the order of equal distances is unspecified.
void SortFarthestFirst(std::vector<AtlasBillboard>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const AtlasBillboard& a, const AtlasBillboard& b) { return a.params[3] > b.params[3]; });
}

// Here the squared distance is in position[3], not in params[3].
void SortFarthestFirst(std::vector<TextureBillboard>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const TextureBillboard& a, const TextureBillboard& b) { return a.position[3] > b.position[3]; });
}

// ---- spheres ---------------------------------------------------------------------------------------

SphereSpriteObject::SphereSpriteObject(render::PreRender* context, std::string objectName,
                                       const std::array<std::uint8_t, 16>& materialId, bool points)
    : RenderObject(std::move(objectName)), materialRef(LoadBuiltinMaterial(materialId)), pointSprites(points) {
    // A plain pointer for the base class; materialRef keeps the material alive.
    material = materialRef.get();
    SetContext(context);
}

SphereSpriteObject::~SphereSpriteObject() = default;

void SphereSpriteObject::AddSphere(const Vec3f& position, float radius, const std::array<float, 4>& color, bool shade,
                                   std::int32_t lifetime) {
    const SphereEntry e{{position.x, position.y, position.z}, radius, {color[0], color[1], color[2], color[3]},
                        shade ? 1u : 0u};
    // Only the first count elements are live, and spheres and lifetimes share their indices. Slots
    // left by expired spheres are reused before the vectors grow: with 5 slots and a count of 3,
    // the new sphere goes to index 3.
    if (count < spheres.size()) {
        spheres[count] = e;
        lifetimes[count] = lifetime;
    } else {
        spheres.push_back(e);
        lifetimes.push_back(lifetime);
    }
    count = count + 1;
}

bool SphereSpriteObject::EnsureBuffer() {
    if (vertexBuffer)
        return true;
    render::PreRender* pre = GetContext();
    if (!pre)
        return false;
    // Built in a local and stored only once every stream exists, so a failure leaves vertexBuffer
    // null and the next call tries again.
    auto b = std::make_unique<render::VertexBuffer>(*pre, name + "_VBO");
    b->cullBackFaces = false;
    // Points need one vertex per sphere, so the spheres are stream 0. Otherwise the corners take
    // stream 0 and the spheres stream 1; PrepareView and GetDrawRange depend on the same split.
    if (pointSprites) {
        if (b->AddDataStream(36, 36, render::ResourceUsage::Dynamic, false, false,
                             SphereLayout(GfxVertexComponent::Position0), "spheres") < 0)
            return false;
        b->topology = render::PrimitiveTopology::Points;
    } else {
        if (!AddCornerStream(*b) || b->AddDataStream(36, 36, render::ResourceUsage::Dynamic, false, true,
                                                     SphereLayout(GfxVertexComponent::Position1), "spheres") < 0)
            return false;
    }
    vertexBuffer = std::move(b);
    return true;
}

// Lifetimes count calls of this method: a sphere added with 2 is kept by two calls and dropped by
// the third, and one with 0 is dropped before it is uploaded. The base result is ignored, so
// ageing goes on whatever it returns.
bool SphereSpriteObject::PrepareView(std::int32_t viewIndex) {
    RenderObject::PrepareView(viewIndex);
    // Going backwards makes removal by moving the last entry work: that entry has already been
    // visited, so it is neither skipped nor aged twice. Lifetimes {0, 2, 0} end as one sphere with
    // lifetime 1, moved to index 0.
    for (std::uint64_t i = count; i-- > 0;) {
        if (lifetimes[i] > 0) {
            --lifetimes[i];
            continue;
        }
        count = count - 1;
        spheres[i] = spheres[count];
        lifetimes[i] = lifetimes[count];
    }
    if (count > 0 && EnsureBuffer())
        vertexBuffer->UpdateStreamRaw(pointSprites ? 0 : 1, 0, spheres.data(), count * sizeof(SphereEntry), true);
    return true;
}

// Three spheres are three vertices in one instance as points, but four corners in three instances
// as quads.
void SphereSpriteObject::GetDrawRange(const render::VertexBuffer&, render::DrawRange& range) {
    range.first = 0;
    if (pointSprites) {
        range.count = std::uint32_t(count);
        range.instanceCount = 1;
    } else {
        range.count = 4;
        range.instanceCount = std::uint32_t(count);
    }
    range.baseInstance = 0;
}

// Null while no sphere is live, and also until EnsureBuffer has succeeded once.
const render::VertexBuffer* SphereSpriteObject::GetVertexBuffer() { return count > 0 ? vertexBuffer.get() : nullptr; }

BillboardSphereObject::BillboardSphereObject(render::PreRender* context, std::string objectName)
    : SphereSpriteObject(context, std::move(objectName), kBillboardSphereId, false) {}

PointSpriteSphereObject::PointSpriteSphereObject(render::PreRender* context, std::string objectName)
    : SphereSpriteObject(context, std::move(objectName), kPointSpriteId, true) {}

// ---- atlas billboards ----------------------------------------------------------------------------

BillboardObject::BillboardObject(render::PreRender* context)
    : RenderObject("BillboardObject"), materialRef(LoadBuiltinMaterial(kBillboardId)) {
    material = materialRef.get();
    SetContext(context);
}

BillboardObject::~BillboardObject() = default;

void BillboardObject::AddBillboard(std::uint32_t atlasIndex, const Vec3f& position, float size,
                                   const std::array<float, 4>& color, float angle) {
    // The angle is in radians and stored as sine and cosine. The last parameter is a placeholder
    // that PrepareView overwrites with the squared distance.
    entries.push_back({{position.x, position.y, position.z},
                       atlasIndex,
                       {size * kHalfDiagonal, std::sin(angle), std::cos(angle), 0.0f},
                       {color[0], color[1], color[2], color[3]}});
}

bool BillboardObject::EnsureBuffer() {
    if (vertexBuffer)
        return true;
    render::PreRender* pre = GetContext();
    if (!pre)
        return false;
    auto b = std::make_unique<render::VertexBuffer>(*pre, "BillboardObject_VBO");
    // The corners go first so that the billboards become stream 1. The 48 bytes are 12 + 4 + 16 +
    // 16 and must match AtlasBillboard, whose entries are uploaded as they lie in memory.
    if (!AddCornerStream(*b) ||
        b->AddDataStream(48, 48, render::ResourceUsage::Dynamic, false, true,
                         Layout({{GfxVertexComponent::Position1, GfxVertexComponentFormat::FloatVec3},
                                 {GfxVertexComponent::Data0, GfxVertexComponentFormat::UInt32},
                                 {GfxVertexComponent::Data1, GfxVertexComponentFormat::FloatVec4},
                                 {GfxVertexComponent::Data2, GfxVertexComponentFormat::FloatVec4}}),
                         "billboards") < 0)
        return false;
    vertexBuffer = std::move(b);
    return true;
}

// Returns true even when the base declines or there is nothing to do; the entries are then kept
// without being sorted or uploaded.
bool BillboardObject::PrepareView(std::int32_t viewIndex) {
    if (!RenderObject::PrepareView(viewIndex))
        return true;
    if (entries.empty())
        return true;
    const Vec3f camera = CameraPosition(Context());
    for (AtlasBillboard& e : entries)
        e.params[3] = SquaredDistance(e.position, camera);
    // Has to come before the upload, since the instances are drawn in the order they have in the
    // buffer.
    SortFarthestFirst(entries);
    if (EnsureBuffer())
        vertexBuffer->UpdateStreamRaw(1, 0, entries.data(), entries.size() * sizeof(AtlasBillboard), true);
    return true;
}

// Entries are dropped only after the base reports success, so a failed render keeps them for the
// next one. They must not be cleared earlier, because GetDrawRange and GetVertexBuffer read the
// list.
bool BillboardObject::Render() {
    render::PreRender* pre = GetContext();
    if (!pre)
        return true;
    BillboardPassScope scope(*pre);
    const bool result = RenderObject::Render();
    if (result)
        entries.clear();
    return result;
}

void BillboardObject::GetDrawRange(const render::VertexBuffer&, render::DrawRange& range) {
    range.first = 0;
    range.count = 4;
    range.instanceCount = std::uint32_t(entries.size());
    range.baseInstance = 0;
}

// Null for an empty list, even if a buffer from earlier billboards still exists.
const render::VertexBuffer* BillboardObject::GetVertexBuffer() {
    return entries.empty() ? nullptr : vertexBuffer.get();
}

// ---- textured billboards -------------------------------------------------------------------------

BillboardTextureObject::BillboardTextureObject(render::PreRender* context)
    : RenderObject("BillboardTextureObject"), materialRef(LoadBuiltinMaterial(kBillboardTextureId)) {
    material = materialRef.get();
    SetContext(context);
}

BillboardTextureObject::~BillboardTextureObject() = default;

void BillboardTextureObject::AddBillboard(std::shared_ptr<render::Texture> texture, const Vec3f& position, float size,
                                          const std::array<float, 4>& color, float angle) {
    if (!texture)
        return;
    // The entry shares ownership of the texture, which keeps it alive until Render clears the
    // list. The fourth position component is filled with the squared distance in PrepareView.
    entries.push_back({std::move(texture),
                       {position.x, position.y, position.z, 0.0f},
                       {size * kHalfDiagonal, std::sin(angle), std::cos(angle), 0.0f},
                       {color[0], color[1], color[2], color[3]}});
}

// Needs the corner stream alone, because position, size and colour reach each draw as material
// properties.
bool BillboardTextureObject::EnsureBuffer() {
    if (vertexBuffer)
        return true;
    render::PreRender* pre = GetContext();
    if (!pre)
        return false;
    auto b = std::make_unique<render::VertexBuffer>(*pre, "BillboardTextureObject_VBO");
    if (!AddCornerStream(*b))
        return false;
    vertexBuffer = std::move(b);
    return true;
}

// Sorts for the current view's camera without uploading anything; Render creates the buffer when
// it needs it.
bool BillboardTextureObject::PrepareView(std::int32_t viewIndex) {
    if (!RenderObject::PrepareView(viewIndex) || entries.empty())
        return true;
    const Vec3f camera = CameraPosition(Context());
    for (TextureBillboard& e : entries)
        e.position[3] = SquaredDistance(e.position, camera);
    SortFarthestFirst(entries);
    return true;
}

// Issues its draws itself instead of going through RenderObject::Render, so the enabled check,
// debug region and viewport are handled here. lastDrawCount is reset first and stays 0 when
// nothing is drawn.
bool BillboardTextureObject::Render() {
    lastDrawCount = 0;
    render::PreRender* pre = GetContext();
    if (!pre)
        return true;
    BillboardPassScope scope(*pre);
    if (enabled && !entries.empty() && materialRef && EnsureBuffer()) {
        pre->BeginDebugRegion(name);
        TakeViewport(pre->CurrentView());
        pre->SetViewport(viewport);
        for (const TextureBillboard& e : entries) {
            // All entries share one material, so its properties have to be set again before each
            // draw.
            materialRef->SetTexture("tex", e.texture.get());
            materialRef->SetPropertyVec4("bbt_pos", {e.position[0], e.position[1], e.position[2], 0.0f});
            materialRef->SetPropertyVec4("bbt_params", {e.params[0], e.params[1], e.params[2], e.params[3]});
            materialRef->SetPropertyVec4("bbt_color", {e.color[0], e.color[1], e.color[2], e.color[3]});
            render::DrawRange r;
            r.first = 0;
            r.count = 4;
            r.instanceCount = 1;
            pre->Draw(*vertexBuffer, materialRef.get(), r, localToWorld);
            ++lastDrawCount;
        }
        pre->EndDebugRegion();
        // The material must not keep pointing at the last entry's texture.
        materialRef->EraseProperty("tex");
    }
    // Clears even when drawing was skipped, for instance while disabled, so entries do not pile
    // up, and releases their hold on the textures. Only the early return without a context keeps
    // them.
    entries.clear();
    return true;
}

} // namespace yq::studio
