/*
 * Draws debug boxes and spheres as instanced geometry and emits debug texts as markers between the
 * draw commands. Adding or expiring a shape marks its kind dirty; Render builds the buffers on
 * first need, uploads the dirty kinds and issues up to four draws. Each kind has one buffer with
 * line indices before triangle indices and wire instances before solid ones, and the ranges in
 * Render depend on both orders. Update ages the shapes but drops all texts at once, so a text has
 * to be rendered before the next Update to be seen.
 */
#include "Studio/Render/DebugObject.h"

#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/VertexBuffer.h"
#include "Studio/Render/PostprocessEffect.h"

#include "Core/Thread/Logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace yq::studio {

using render::GfxVertexComponent;
using render::GfxVertexComponentFormat;
using render::PrimitiveTopology;

namespace {

// The largest 32-bit value. At 16 per Update it lasts about 134 million updates.
constexpr std::int32_t kForever = 2147483647;

bool AddTo(std::vector<DebugShape>& wire, std::vector<DebugShape>& solid, std::int32_t capacity, bool& dirty,
           const DebugShape& shape, bool isSolid) {
    // Wire and solid shapes share one limit of twice the capacity: with 100, the 201st shape is
    // refused whatever the mix. A capacity of 0 or less refuses every shape, and a refusal leaves
    // the dirty flag alone.
    if (wire.size() + solid.size() >= 2 * std::size_t(std::max(capacity, 0)))
        return false;
    dirty = true;
    (isSolid ? solid : wire).push_back(shape);
    return true;
}

bool Age(std::vector<DebugShape>& list) {
    bool removed = false;
    std::size_t out = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Tested before counting down, so a lifetime of 0 survives one call and goes in the
        // second; 20 becomes 4, then -12, and goes in the third.
        if (list[i].lifetime < 0) {
            removed = true;
            continue;
        }
        // Only lifetimes of 0 or more count down, so the count never wraps.
        list[i].lifetime -= 16;
        // Compacts in place and keeps the order; out never passes i, so only entries already read
        // are overwritten.
        list[out++] = list[i];
    }
    list.resize(out);
    // Ageing alone changes nothing the buffers hold, so only a removal asks for a new upload.
    return removed;
}

// Adds the geometry stream and the two per-instance streams (position and size;
// orientation) of one kind.
bool AddStreams(render::VertexBuffer& b, const std::vector<Vec3f>& vertices, std::span<const std::uint16_t> indices,
                std::int32_t capacity, const char* vb, const char* offset, const char* mat, const char* ib) {
    // At least one record, so a capacity of 0 does not ask for empty streams.
    const std::uint64_t n = std::uint64_t(std::max(capacity, 1));
    if (b.AddDataStream(vertices.size() * 12, 12, render::ResourceUsage::Static, false, false,
                        {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}}, vb) < 0)
        return false;
    std::vector<float> firstOffset(6 * n, 0.0f);
    if (b.AddDataStream(n * 24, 24, render::ResourceUsage::Dynamic, false, true,
                        {{GfxVertexComponent::Position1, GfxVertexComponentFormat::FloatVec3, 0, false},
                         {GfxVertexComponent::Position2, GfxVertexComponentFormat::FloatVec3, 12, false}},
                        offset) < 0)
        return false;
    if (b.AddDataStream(n * 64, 64, render::ResourceUsage::Dynamic, false, true,
                        {{GfxVertexComponent::Data0, GfxVertexComponentFormat::FloatMat4x4, 0, false}}, mat) < 0)
        return false;
    if (!b.AddIndexStream(indices.size() * 2, 2, GfxVertexComponentFormat::UInt16, render::ResourceUsage::Static, ib))
        return false;
    // Stream numbers follow the order of the calls above: 0 geometry, 1 position and size, 2
    // orientation. UploadKind relies on 1 and 2. The instance streams get just one starting record
    // here.
    b.UpdateStreamRaw(0, 0, vertices.data(), vertices.size() * 12, false);
    b.UpdateStreamRaw(1, 0, firstOffset.data(), 24, false);
    const Mat4f identity = Mat4f::Identity();
    b.UpdateStreamRaw(2, 0, identity.Data(), 64, false);
    if (auto* s = b.GetIndexStream())
        s->UpdateRaw(0, indices.data(), indices.size() * 2, false);
    b.UpdateVertexCount();
    return true;
}

void UploadKind(render::VertexBuffer& b, const std::vector<DebugShape>& wire, const std::vector<DebugShape>& solid) {
    std::vector<float> offsets;
    std::vector<float> matrices;
    offsets.reserve(6 * (wire.size() + solid.size()));
    matrices.reserve(16 * (wire.size() + solid.size()));
    // Wire shapes go first: with 3 wire and 2 solid shapes the solid ones are records 3 and 4,
    // which Render reaches with a base instance of 3.
    for (const auto* list : {&wire, &solid})
        for (const DebugShape& s : *list) {
            offsets.insert(offsets.end(), {s.position.x, s.position.y, s.position.z, s.size.x, s.size.y, s.size.z});
            matrices.insert(matrices.end(), s.orientation.Data(), s.orientation.Data() + 16);
        }
    // With no shapes the old records stay in the buffer, but Render then draws no instances of
    // this kind.
    if (offsets.empty())
        return;
    b.UpdateStreamRaw(1, 0, offsets.data(), offsets.size() * sizeof(float), true);
    b.UpdateStreamRaw(2, 0, matrices.data(), matrices.size() * sizeof(float), true);
}

} // namespace

const std::array<std::uint16_t, 60>& DebugObject::BoxIndices() {
    // The first row is 12 edges as 24 line indices, the second 12 triangles as 36 indices. Corner
    // numbers are those of BuildGeometry, so edge 0, 1 differs only in z.
    static const std::array<std::uint16_t, 60> indices = {
        0, 1, 1, 3, 3, 2, 2, 0, 0, 4, 2, 6, 3, 7, 1, 5, 4, 5, 5, 7, 7, 6, 6, 4,
        0, 4, 6, 6, 2, 0, 4, 5, 7, 7, 6, 4, 5, 1, 3, 3, 7, 5, 1, 0, 2, 2, 3, 1, 2, 6, 7, 7, 3, 2, 0, 1, 5, 5, 4, 0,
    };
    return indices;
}

const std::vector<Vec3f>& DebugObject::SphereVertices() {
    static const std::vector<Vec3f> vertices = [] {
        std::vector<Vec3f> v;
        // Nine rings of 16 vertices, numbered 16 * i + j, with radius 0.5. Ring 0 lies at y = 0.5,
        // ring 4 is the equator and ring 8 lies at y = -0.5; the 16 vertices of each pole ring
        // practically coincide.
        for (int i = 0; i < 9; ++i) {
            const double phi = std::numbers::pi / 2 - i * std::numbers::pi / 8;
            for (int j = 0; j < 16; ++j) {
                const double theta = j * 2 * std::numbers::pi / 16;
                v.push_back({float(0.5 * std::sin(theta) * std::cos(phi)), float(0.5 * std::sin(phi)),
                             float(0.5 * std::cos(theta) * std::cos(phi))});
            }
        }
        return v;
    }();
    return vertices;
}

const std::vector<std::uint16_t>& DebugObject::SphereIndices() {
    static const std::vector<std::uint16_t> indices = [] {
        std::vector<std::uint16_t> v;
        // The pole rings are skipped because they shrink to a point. The modulo closes each ring,
        // joining j = 15 to j = 0. Rings give 224 indices and the meridians below 256, together
        // the 480 that Render draws as lines.
        for (int i = 1; i <= 7; ++i)
            for (int j = 0; j < 16; ++j)
                v.insert(v.end(), {std::uint16_t(16 * i + j), std::uint16_t(16 * i + (j + 1) % 16)});
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 8; ++i)
                v.insert(v.end(), {std::uint16_t(16 * i + j), std::uint16_t(16 * i + j + 16)});
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 16; ++j) {
                const std::uint16_t a = std::uint16_t(16 * i + j), b = std::uint16_t(16 * i + (j + 1) % 16);
                // Two triangles between ring i and the next: for i = 0, j = 0 they are 16, 17, 1
                // and 1, 0, 16. All 128 cells give the 768 triangle indices. Next to a pole one of
                // the two collapses to no area.
                v.insert(v.end(), {std::uint16_t(a + 16), std::uint16_t(b + 16), b, b, a, std::uint16_t(a + 16)});
            }
        return v;
    }();
    return indices;
}

DebugObject::DebugObject(render::PreRender* context)
    : RenderObject("DebugObject"), materialRef(LoadBuiltinMaterial(effect_ids::kDebug)) {
    // A plain pointer into materialRef, which keeps the material alive. If loading gave null,
    // Render still records its draws but submits none.
    material = materialRef.get();
    SetContext(context);
}

DebugObject::~DebugObject() = default;

// No colour is uploaded per shape, so this one applies to wire and solid shapes alike.
void DebugObject::SetLineColor(const std::array<float, 4>& rgba) {
    if (materialRef)
        materialRef->SetPropertyVec4("line_color", {rgba[0], rgba[1], rgba[2], rgba[3]});
}

bool DebugObject::AddBox(const Vec3f& position, const Vec3f& size, const Mat4f& orientation, std::int32_t lifetime,
                         bool solid) {
    return AddTo(wireBoxes, solidBoxes, boxCapacity, boxesDirty, {position, size, orientation, lifetime}, solid);
}

bool DebugObject::AddSphere(const Vec3f& position, const Vec3f& size, const Mat4f& orientation,
                            std::int32_t lifetime, bool solid) {
    return AddTo(wireSpheres, solidSpheres, sphereCapacity, spheresDirty, {position, size, orientation, lifetime},
                 solid);
}

bool DebugObject::AddBox(const Vec3f& position, float size, bool solid) {
    return AddBox(position, {size, size, size}, Mat4f::Identity(), kForever, solid);
}

bool DebugObject::AddSphere(const Vec3f& position, float size, bool solid) {
    return AddSphere(position, {size, size, size}, Mat4f::Identity(), kForever, solid);
}

void DebugObject::Update() {
    // The single | is needed: || would skip ageing the solid list whenever a wire shape was
    // removed.
    if (Age(wireBoxes) | Age(solidBoxes))
        boxesDirty = true;
    if (Age(wireSpheres) | Age(solidSpheres))
        spheresDirty = true;
}

bool DebugObject::BuildGeometry() {
    if (boxBuffer && sphereBuffer)
        return true;
    render::PreRender* pre = GetContext();
    if (!pre)
        return false;
    std::vector<Vec3f> corners;
    // The bits of k pick the signs, 4 for x, 2 for y and 1 for z: corner 6 is (0.5, 0.5, -0.5).
    // BoxIndices depends on this numbering.
    for (int k = 0; k < 8; ++k)
        corners.push_back({(k & 4) ? 0.5f : -0.5f, (k & 2) ? 0.5f : -0.5f, (k & 1) ? 0.5f : -0.5f});
    auto box = std::make_unique<render::VertexBuffer>(*pre, "DebugObject boxes");
    auto sphere = std::make_unique<render::VertexBuffer>(*pre, "DebugObject spheres");
    if (!AddStreams(*box, corners, BoxIndices(), boxCapacity, "bbox_vb", "bbox_offset", "bbox_mat", "bbox_ib") ||
        !AddStreams(*sphere, SphereVertices(), SphereIndices(), sphereCapacity, "sphere_vb", "sphere_offset",
                    "sphere_mat", "sphere_ib"))
        return false;
    box->cullBackFaces = false;
    sphere->cullBackFaces = false;
    // Both buffers are stored only after both were filled, so a failure leaves neither and the
    // next Render starts over.
    boxBuffer = std::move(box);
    sphereBuffer = std::move(sphere);
    // Fresh buffers hold only their starting record, so shapes added earlier must be uploaded.
    boxesDirty = spheresDirty = true;
    return true;
}

// Dereferences both buffers unchecked, so BuildGeometry must have returned true first.
void DebugObject::Upload() {
    if (boxesDirty) {
        UploadKind(*boxBuffer, wireBoxes, solidBoxes);
        ++boxUploads;
        boxesDirty = false;
    }
    if (spheresDirty) {
        UploadKind(*sphereBuffer, wireSpheres, solidSpheres);
        ++sphereUploads;
        spheresDirty = false;
    }
}

bool DebugObject::Render() {
    // Cleared before the early returns, so a skipped render reports no draws.
    lastDraws_.clear();
    render::PreRender* pre = GetContext();
    if (!pre || !enabled || pre->drawsSuspended || pre->renderSkipFlag)
        return true;
    // Leaving before BuildGeometry means that no buffers are made until there is a shape to draw.
    if (wireBoxes.empty() && solidBoxes.empty() && wireSpheres.empty() && solidSpheres.empty())
        return true;
    if (!BuildGeometry())
        return true;
    Upload();
    pre->BeginDebugRegion(name);
    TakeViewport(pre->CurrentView());
    pre->SetViewport(viewport);
    const auto draw = [&](int which, PrimitiveTopology topology, std::uint32_t first, std::uint32_t count,
                          std::size_t firstInstance, std::size_t instances) {
        if (instances == 0)
            return;
        render::VertexBuffer& b = which == 0 ? *boxBuffer : *sphereBuffer;
        // The line and triangle draws of a kind share one buffer, so the topology is set anew for
        // each.
        b.topology = topology;
        render::DrawRange r;
        r.first = first;
        r.count = count;
        r.baseInstance = std::uint32_t(firstInstance);
        r.instanceCount = std::uint32_t(instances);
        lastDraws_.push_back({which, topology, first, count, r.baseInstance, r.instanceCount});
        if (material)
            pre->Draw(b, material, r, Mat4f::Identity());
    };
    draw(0, PrimitiveTopology::Lines, 0, 24, 0, wireBoxes.size());
    // The first index skips the 24 line indices and the base instance skips the wire boxes. The
    // sphere draws below do the same with 480.
    draw(0, PrimitiveTopology::Triangles, 24, 36, wireBoxes.size(), solidBoxes.size());
    draw(1, PrimitiveTopology::Lines, 0, 480, 0, wireSpheres.size());
    draw(1, PrimitiveTopology::Triangles, 480, 768, wireSpheres.size(), solidSpheres.size());
    pre->EndDebugRegion();
    return true;
}

const render::VertexBuffer* DebugObject::GetVertexBuffer() { return boxBuffer.get(); }

std::uint64_t DebugObject::GetMemoryUsage() const {
    const std::uint64_t shapes = wireBoxes.size() + solidBoxes.size() + wireSpheres.size() + solidSpheres.size();
    // 92 bytes is one shape: 12 for position, 12 for size, 64 for the matrix and 4 for the
    // lifetime.
    return shapes * 92 + (boxBuffer ? boxBuffer->GetMemoryUsage() : 0) +
           (sphereBuffer ? sphereBuffer->GetMemoryUsage() : 0) + sizeof(*this);
}

// ---- debug texts -----------------------------------------------------------------

DebugTextObject::DebugTextObject(render::PreRender* context) : RenderObject("DebugTextObject") {
    SetContext(context);
}

DebugTextObject::~DebugTextObject() = default;

std::int32_t DebugTextObject::AddText(const Vec3f& position, std::string_view text, std::int32_t flag,
                                      std::uint32_t rgba) {
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
        return -1;
    // The next key is one above the largest in use. With 0, 1, 2 present, removing 1 gives 3 next,
    // but removing 2 gives 2 again; a key is therefore unique only among the texts now held.
    const std::int32_t key = entries_.empty() ? 0 : entries_.rbegin()->first;
    // Refused because key + 1 would overflow.
    if (!entries_.empty() && key == std::numeric_limits<std::int32_t>::max())
        return -1;
    if (entries_.size() >= kMaxEntries) {
        // A source that places texts without frames passing would grow the map for ever.
        if (!fullReported_) {
            // One warning per overflow; Update re-arms it when it empties the map.
            fullReported_ = true;
            YQ_LOG_WARN("DebugTextObject: {} texts wait for a render; further texts are dropped", kMaxEntries);
        }
        return -1;
    }
    const std::int32_t next = entries_.empty() ? 0 : key + 1;
    Entry& e = entries_[next];
    e.flag = flag;
    e.position = position;
    e.color = rgba;
    // Copies the text, so the caller's view may end after the call. The limit counts bytes, not
    // characters.
    e.text.assign(text.substr(0, kMaxTextBytes));
    changed = true;
    return next;
}

bool DebugTextObject::RemoveText(std::int32_t key) {
    if (entries_.erase(key) == 0)
        return false;
    changed = true;
    return true;
}

void DebugTextObject::Update() {
    if (entries_.empty())
        return;
    // Numbering restarts at 0 after this, so keys from before must not be used to remove texts.
    entries_.clear();
    changed = true;
    fullReported_ = false;
}

std::uint32_t DebugTextObject::PackColor(const std::array<float, 4>& rgba) {
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        // NaN is caught first because clamp would pass it through, and converting it to an integer
        // is undefined.
        const float c = std::isnan(rgba[std::size_t(i)]) ? 0.0f : std::clamp(rgba[std::size_t(i)], 0.0f, 1.0f);
        // The first component lands in the lowest byte and fractions are cut off: {1, 0.5, 0, 1}
        // gives 255, 127, 0, 255, the word 0xFF007FFF.
        word |= std::uint32_t(c * 255.0f) << (8 * i);
    }
    return word;
}

bool DebugTextObject::RenderEntries() {
    lastLabels_.clear();
    render::PreRender* pre = GetContext();
    if (!pre || !enabled || pre->drawsSuspended || entries_.empty())
        return true;
    pre->BeginDebugRegion(name);
    // Entries stay in the map, so rendering again before the next Update emits them again, in key
    // order.
    for (const auto& [key, e] : entries_) {
        lastLabels_.push_back(
            fmt::format("{} @ ({:.2f}, {:.2f}, {:.2f})", e.text, e.position.x, e.position.y, e.position.z));
        pre->InsertDebugMarker(lastLabels_.back());
    }
    pre->EndDebugRegion();
    changed = false;
    return true;
}

std::uint64_t DebugTextObject::GetMemoryUsage() const {
    std::uint64_t bytes = RenderObject::GetMemoryUsage();
    for (const auto& [key, e] : entries_)
        bytes += sizeof(e) + 32 + e.text.capacity();
    return bytes;
}

} // namespace yq::studio
