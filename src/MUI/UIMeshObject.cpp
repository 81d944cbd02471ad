#include "MUI/UIMeshObject.h"

#include "Core/Guid.h"
#include "Core/Thread/YQLog.h"
#include "MUI/UIShaderTail.h"
#include "MUI/UIStockShaderDigests.h"
#include "Render/Backend/Common/UIVertexLayout.h"
#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/Textures/Sampler.h"
#include "Render/PreRender/Resources/Textures/Texture.h"
#include "Render/PreRender/Resources/VertexBuffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace yq::ui {

namespace {


const UIClipShapeSet& NeutralRecord() {
    static const UIClipShapeSet neutral;
    return neutral;
}

// The draw list stores the UI's textures under the UI's own name for them.
render::Texture* AsRenderTexture(const Texture* t) {
    return static_cast<render::Texture*>(const_cast<void*>(static_cast<const void*>(t)));
}

// A bind's texture can be drawn by the per-command path (its sampler too: a draw
// whose sampler is still being made is refused by the recording).
bool TextureReady(render::Texture& t) {
    const render::ResourceHandle& h = t.GetResource();
    if (!h.IsValid() || h.GetState() != render::ResourceState::Ready)
        return false;
    if (t.GetSampler()->EnsureResource().GetState() != render::ResourceState::Ready)
        return false;
    const auto [w, hgt] = t.GetSize();
    return w > 0 && hgt > 0 && t.HasImage();
}

// What the batched path's programs sample with: clamped, unfiltered or linear,
// no anisotropy, no comparison.
bool SupportedSampler(const render::SamplerParams& s) {
    return s.wrappingModeS == render::TextureWrap::ClampToEdge && s.wrappingModeT == render::TextureWrap::ClampToEdge &&
           (s.filtering == render::TextureFiltering::None || s.filtering == render::TextureFiltering::Linear) &&
           s.maxAnisotropy == 1.0f && !s.compareEnable;
}

// The blending and tests the batched programs are made with.
bool BatchCompatibleEffect(render::Effect& e) {
    const render::DepthStencilParameters& ds = e.GetDepthStencilParameters();
    if (ds.stencilTestEnable || ds.depthTestEnable)
        return false;
    const render::BlendParameters& b = e.GetBlendParameters();
    using BF = render::BlendFactor;
    const bool blend = b.blendEnable && b.colorWriteMask.r && b.colorWriteMask.g && b.colorWriteMask.b &&
                       b.colorWriteMask.a && b.srcColorBlendFactor == BF::SrcAlpha &&
                       b.srcAlphaBlendFactor == BF::SrcAlpha && b.dstColorBlendFactor == BF::OneMinusSrcAlpha &&
                       b.dstAlphaBlendFactor == BF::OneMinusSrcAlpha && b.colorBlendOp == render::BlendOp::Add &&
                       b.alphaBlendOp == render::BlendOp::Add &&
                       std::all_of(b.blendConstants.begin(), b.blendConstants.end(), [](float c) { return c == 0.0f; });
    // The batched programs fill triangles of either winding into colour 0.
    return blend && e.polygonMode == render::PolygonMode::Fill && e.cullMode == render::CullMode::None &&
           (e.attachmentMaskBits & render::RTAttachmentColor0) != 0;
}

// The batched programs' texts: the renderer's own copies of the stock UI shaders
// (its built-in texts 0 and 1), used only while their tails are the stock ones.
struct BatchTexts {
    std::shared_ptr<const std::string> vertex;
    std::shared_ptr<const std::string> fragment;
};
bool BatchTextsOf(const render::PreRender& pre, BatchTexts& out) {
    out.vertex = pre.builtinShaderSources.GetText(0);
    out.fragment = pre.builtinShaderSources.GetText(1);
    // One check per set of texts (a reload brings new ones).
    static const std::string* checkedVertex = nullptr;
    static const std::string* checkedFragment = nullptr;
    static bool stock = false;
    if (out.vertex.get() != checkedVertex || out.fragment.get() != checkedFragment) {
        checkedVertex = out.vertex.get();
        checkedFragment = out.fragment.get();
        stock = IsStockShaderTail(*out.vertex, kUIVertexTailMarker, kStockUIVertexTailDigest) &&
                IsStockShaderTail(*out.fragment, kUIFragmentTailMarker, kStockUIGlyphFragmentTailDigest);
    }
    return stock;
}

// "Dev/UiWindowPath": 0 sends every window through the per-command path.
bool BatchedPathOn() {
    static const float* slot = YQLog::Get().GetValueSlot("Dev/UiWindowPath", 1.0f);
    float value = 1.0f;
    YQLog::Get().GetSlotValueIfChanged(slot, std::numeric_limits<float>::quiet_NaN(), value);
    return value != 0.0f;
}

void Interleave(const UIDrawList& list, std::vector<std::uint8_t>& out) {
    const std::size_t n = list.positions.size() / 2;
    out.resize(n * sizeof(UIVertex));
    auto word = [](const std::vector<std::uint32_t>& s, std::size_t i) { return i < s.size() ? s[i] : 0u; };
    auto value = [](const std::vector<float>& s, std::size_t i) { return i < s.size() ? s[i] : 0.0f; };
    const bool plain = list.glyphParams.empty() && list.effect1.empty() && list.effect2.empty() &&
                       list.effect3.empty() && list.effect4.empty() && list.cornerCodes.empty() &&
                       list.uvs.size() >= 2 * n && list.colors.size() >= n;
    // The bytes are an array of vertices from here on (they are read back as such).
    UIVertex* to = reinterpret_cast<UIVertex*>(out.data());
    const float* p = list.positions.data();
    if (plain) {
        // The common window: rectangles and texts without effect words.
        const float* t = list.uvs.data();
        const std::uint32_t* c = list.colors.data();
        for (std::size_t i = 0; i < n; ++i)
            to[i] = UIVertex{p[2 * i], p[2 * i + 1], t[2 * i], t[2 * i + 1], c[i], 0, 0, 0, 0, 0, 0};
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        to[i] = UIVertex{p[2 * i],
                         p[2 * i + 1],
                         value(list.uvs, 2 * i),
                         value(list.uvs, 2 * i + 1),
                         word(list.colors, i),
                         word(list.glyphParams, i),
                         word(list.effect1, i),
                         word(list.effect2, i),
                         word(list.effect3, i),
                         word(list.cornerCodes, i),
                         word(list.effect4, i)};
}

// ---- the two timers ----

// The time of the mesh renders (the renderer's loop over them) and of every batched
// preparation, added up and handed to the process's timers once a frame (a timer call
// per mesh costs more than the render of an idle window).
struct MeshTimes {
    double render = 0;
    double preparation = 0;
};
MeshTimes& FrameMeshTimes() {
    static MeshTimes times;
    return times;
}
class MeshTimeScope {
public:
    explicit MeshTimeScope(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~MeshTimeScope() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    MeshTimeScope(const MeshTimeScope&) = delete;
    MeshTimeScope& operator=(const MeshTimeScope&) = delete;

private:
    double& total_;
    std::chrono::steady_clock::time_point start_;
};

// ---- the process-wide list ----

struct MeshList {
    std::mutex mutex;
    std::vector<std::unique_ptr<UIMeshObject>> meshes;
    std::atomic<std::uint64_t> epoch{0};
};
MeshList& Meshes() {
    static MeshList list;
    return list;
}

} // namespace

void AddUIMeshRenderTime(double seconds) { FrameMeshTimes().render += seconds; }

void PublishUIMeshTimes() {
    MeshTimes& t = FrameMeshTimes();
    YQLog& log = YQLog::Get();
    for (const auto& [name, seconds] : {std::pair{"DEVa/UI mesh render", t.render},
                                        std::pair{"DEVa/UI command preparation", t.preparation}})
        log.SetTimerValue(name, log.GetTimer(name).duration + seconds);
    t = MeshTimes{};
}

UIStockShaderDigests GetStockUIShaderDigests() {
    return {kStockUIVertexTailDigest, kStockUIPlainFragmentTailDigest, kStockUIGlyphFragmentTailDigest};
}

UIClipData MakeUIClipData(const UIClipShapeSet& record) {
    UIClipData d{};
    const int count = std::clamp(record.count, 0, UIClipShapeSet::kMaxShapes);
    d[0] = TVector4<float>(float(count), 0.0f, 0.0f, 0.0f);
    auto put = [&d](std::size_t at, const UIClipShape* shape) {
        if (shape == nullptr) {
            d[at + 3] = TVector4<float>(1.0f, 1.0f, 1.0f, 1.0f);
            return;
        }
        for (std::size_t k = 0; k < 4; ++k)
            d[at + k] = TVector4<float>(shape->v[4 * k], shape->v[4 * k + 1], shape->v[4 * k + 2], shape->v[4 * k + 3]);
    };
    for (int i = 0; i < UIClipShapeSet::kMaxShapes; ++i)
        put(1 + 4 * std::size_t(i), i < count ? &record.shapes[std::size_t(i)] : nullptr);
    put(17, record.hasOuter ? &record.outer : nullptr);
    return d;
}

void WriteUIClipData(const UIClipData& data, std::uint8_t (&out)[336]) {
    static_assert(sizeof(UIClipData) == 336);
    std::memcpy(out, data.data(), sizeof out);
}

// ---- UIMeshObject ----

UIMeshObject::UIMeshObject()
    : UIMeshObject(render::GetMaterialAsset(Guid::FromString(kUIGlyphMaterialId)),
                   render::GetMaterialAsset(Guid::FromString(kUIPlainMaterialId))) {}

UIMeshObject::UIMeshObject(std::shared_ptr<render::Material> glyph, std::shared_ptr<render::Material> plain)
    : RenderObject("UIMeshObject", glyph.get()), clipScratch(kUIClipDataSize), id(render::NextUiWindowId()),
      plainMaterial(std::move(plain)), glyphMaterial(std::move(glyph)),
      data_(std::make_shared<render::UiWindowGeometry>()) {
    enabled = true;
}

UIMeshObject::~UIMeshObject() {
    if (drawList_ != nullptr && drawList_->meshObject == this)
        drawList_->meshObject = nullptr;
}

bool UIMeshObject::ResetFrameStats() {
    legacyUploadBytes = 0;
    avoidedDirtyBytes = 0;
    windowBatchCount = 0;
    windowSubmitted = 0;
    legacyDraws = 0;
    renderAttempts = 0;
    fallbackCount = 0;
    return true;
}

std::span<const UIVertex> UIMeshObject::Vertices() const {
    // The bytes were written as whole vertices (see Interleave).
    return {reinterpret_cast<const UIVertex*>(data_->vertices.data()), data_->vertices.size() / sizeof(UIVertex)};
}

std::span<const std::uint32_t> UIMeshObject::Indices() const { return data_->indices; }

void UIMeshObject::UpdateFromDrawList(UIDrawList& list) {
    const std::array<std::uint32_t, 3> generations{list.positionsVersion, list.uvsVersion, list.colorsVersion};
    bool newVertices = generations != vertexGenerations_;
    bool newIndices = list.indicesVersion != indexGeneration_;
    if (newVertices || newIndices) {
        // A refused geometry kept neither list: whatever changed, both are taken anew.
        if (geometryRefused) {
            newVertices = true;
            newIndices = true;
        }
        // Every version is a new record. A record a recorded frame still holds keeps its
        // bytes until that frame is done; otherwise its lists move on to the next one.
        const long own = windowGeometry_ == data_ ? 2 : 1;
        const bool sole = data_.use_count() <= own;
        std::vector<std::uint8_t> vertices;
        std::vector<std::uint32_t> indices;
        if (sole) {
            vertices = std::move(data_->vertices);
            indices = std::move(data_->indices);
        } else {
            if (!newVertices)
                vertices = data_->vertices;
            if (!newIndices)
                indices = data_->indices;
        }
        if (newVertices) {
            Interleave(list, vertices);
            verticesChanged = true;
            vertexGenerations_ = generations;
        }
        if (newIndices) {
            indices.assign(list.indices.begin(), list.indices.end());
            indicesChanged = true;
            indexGeneration_ = list.indicesVersion;
        }
        // The serial saturates rather than wrap into a key the back end has seen; a
        // zero serial is refused.
        if (geometryVersion != std::numeric_limits<std::uint64_t>::max())
            ++geometryVersion;
        const std::uint64_t serial = geometryVersion != std::numeric_limits<std::uint64_t>::max() ? geometryVersion : 0;
        windowGeometry_.reset();
        data_ = render::MakeUiWindowDrawData({id, serial}, std::move(vertices), std::move(indices));
        geometryRefused = !data_;
        if (geometryRefused) {
            // Nothing to draw and nothing to upload until the list changes.
            data_ = std::make_shared<render::UiWindowGeometry>();
            verticesDirty = false;
            indicesDirty = false;
        } else {
            windowGeometry_ = data_;
            verticesDirty = verticesDirty || newVertices;
            indicesDirty = indicesDirty || newIndices;
        }
    }
    if (UIDrawCommands* c = list.Commands(); c != nullptr && !c->commands.empty()) {
        const std::vector<UIClipShapeSet>& sets = std::as_const(*c).Sets();
        clipRecords.assign(sets.begin(), sets.end());
        commands.swap(c->commands);
        c->commands.clear();
    }
}

bool UIMeshObject::EnsureVertexBuffer() {
    render::PreRender* pre = GetContext();
    if (pre == nullptr)
        return false;
    if (vertexBuffer_ && vertexBufferContext_ == pre)
        return true;
    auto b = std::make_unique<render::VertexBuffer>(*pre, "ui mesh object");
    const std::span<const render::VertexElement> layout = render::GetUIVertexLayout();
    if (b->AddDataStream(0, render::kUIVertexStride, render::ResourceUsage::Dynamic, false, false,
                         std::vector<render::VertexElement>(layout.begin(), layout.end()), "vertices") < 0 ||
        !b->AddIndexStream(0, 4, render::GfxVertexComponentFormat::UInt32, render::ResourceUsage::Dynamic, "indices"))
        return false;
    b->cullBackFaces = false;
    vertexBuffer_ = std::move(b);
    vertexBufferContext_ = pre;
    // A new buffer holds nothing yet.
    verticesDirty = !data_->vertices.empty();
    indicesDirty = !data_->indices.empty();
    return true;
}

bool UIMeshObject::UploadBuffers() {
    if (!EnsureVertexBuffer())
        return false;
    if (verticesDirty) {
        const std::uint64_t bytes = data_->vertices.size();
        if (!vertexBuffer_->UpdateStreamRaw(0, 0, data_->vertices.data(), bytes, true))
            return false;
        verticesDirty = false;
        legacyUploadBytes += bytes;
    }
    render::VertexStream* index = vertexBuffer_->GetIndexStream();
    if (index == nullptr)
        return false;
    if (indicesDirty) {
        const std::uint64_t bytes = data_->indices.size() * sizeof(std::uint32_t);
        if (!index->UpdateRaw(0, data_->indices.data(), bytes, true))
            return false;
        indicesDirty = false;
        legacyUploadBytes += bytes;
    }
    return true;
}

const render::VertexBuffer* UIMeshObject::GetVertexBuffer() {
    if (data_->vertices.empty() || data_->indices.empty() || !UploadBuffers())
        return nullptr;
    return vertexBuffer_.get();
}

bool UIMeshObject::SetClipData(render::Material* m, std::uint16_t clipIndex, const render::Material* lastMaterial,
                               const UIClipShapeSet* lastRecord) {
    if (m == nullptr)
        return false;
    const UIClipShapeSet& record = clipIndex < clipRecords.size() ? clipRecords[clipIndex] : NeutralRecord();
    if (m == lastMaterial && lastRecord != nullptr && record == *lastRecord)
        return false;
    const UIClipData data = MakeUIClipData(record);
    clipScratch.assign(data.begin(), data.end());
    m->SetParameter("uiClipData", clipScratch);
    return true;
}

bool UIMeshObject::RefreshFlag(render::Material* material, ShaderCache& cache, std::uint64_t fragmentDigest) {
    render::PreRender* pre = GetContext();
    render::Effect* effect = material != nullptr ? material->GetEffect() : nullptr;
    std::string_view vertex, fragment;
    if (effect == nullptr || pre == nullptr || !effect->GetCompiledShaders(*pre, vertex, fragment)) {
        // Emptied once: a mesh whose effect stays unready is not rebuilt every frame.
        if (cache.effect != nullptr || cache.revision != 0 || cache.stock || !cache.vertex.empty() ||
            !cache.fragment.empty())
            cache = ShaderCache{};
        return false;
    }
    // The effect's texts change only with its revision: an unchanged effect is not
    // compared again.
    if (cache.effect == effect && cache.revision == effect->expandedRevision && !cache.vertex.empty())
        return cache.stock;
    cache.effect = effect;
    cache.revision = effect->expandedRevision;
    if (cache.vertex.empty() || vertex != cache.vertex || fragment != cache.fragment) {
        cache.vertex.assign(vertex);
        cache.fragment.assign(fragment);
        cache.stock = IsStockShaderTail(vertex, kUIVertexTailMarker, kStockUIVertexTailDigest) &&
                      IsStockShaderTail(fragment, kUIFragmentTailMarker, fragmentDigest);
    }
    return cache.stock;
}

void UIMeshObject::RefreshStockShaderFlags() {
    plainShadersStock = RefreshFlag(plainMaterial.get(), plainCache_, kStockUIPlainFragmentTailDigest);
    glyphShadersStock = RefreshFlag(glyphMaterial.get(), glyphCache_, kStockUIGlyphFragmentTailDigest);
}

UIBatchOutcome UIMeshObject::PrepareWindowBatch() {
    UIBatchOutcome out;
    render::PreRender* pre = GetContext();
    // A renderer without the batched path stops here, before the clock is read (the
    // few tests take no time worth a timer).
    if (pre == nullptr || !windowGeometry_ || !plainShadersStock || !glyphShadersStock || !plainMaterial ||
        !glyphMaterial || !pre->CanRecordUiWindows())
        return out;
    MeshTimeScope timer(FrameMeshTimes().preparation);
    BatchTexts texts;
    if (!BatchedPathOn() || !BatchTextsOf(*pre, texts))
        return out;
    for (render::Material* m : {plainMaterial.get(), glyphMaterial.get()}) {
        render::Effect* e = m->GetEffect();
        if (e == nullptr || !BatchCompatibleEffect(*e))
            return out;
    }
    const render::ViewRecord& view = pre->CurrentView();
    if (view.viewport[0] != 0 || view.viewport[1] != 0 || view.viewport[2] <= 0 || view.viewport[3] <= 0)
        return out;
    // The programs are made while frames replay: until both are, the window draws
    // command by command rather than not at all.
    const std::string& vertexText = *texts.vertex;
    const std::string& fragmentText = *texts.fragment;
    for (render::FullscreenPassKind kind : {render::FullscreenPassKind::UiWindowNearest,
                                            render::FullscreenPassKind::UiWindowLinear})
        if (pre->GetFullscreenPipeline(kind, vertexText, fragmentText).GetState() != render::ResourceState::Ready)
            return out;

    struct Slot {
        const Texture* texture;
    };
    std::vector<Slot> slots;
    std::vector<render::UiWindowTexture> textures;
    std::vector<render::UiWindowDraw> batches;
    const std::uint64_t indexCount = data_->indices.size();
    std::int64_t current = -1; // the slot of the last bind, -1 before any
    bool skipping = false;     // after a texture that is still loading
    for (const UIDrawCommand& c : commands) {
        if (c.kind == UIDrawCommand::BindTexture) {
            if (c.texture == nullptr)
                return out;
            render::Texture& t = *AsRenderTexture(c.texture);
            const render::SamplerParams* sampler = t.GetSamplerParams();
            const render::ResourceHandle& handle = t.GetResource();
            const render::ResourceState state = handle.GetState();
            if (sampler == nullptr || !SupportedSampler(*sampler) || !handle.IsValid() ||
                state == render::ResourceState::Free || state == render::ResourceState::Failed)
                return out;
            if (state == render::ResourceState::Pending) {
                if (c.texture == atlasTexture) {
                    out.result = UIBatchResult::TextureNotReady;
                    out.doNotDraw = true;
                    return out;
                }
                skipping = true;
                continue;
            }
            skipping = false;
            auto it = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.texture == c.texture; });
            if (it == slots.end()) {
                slots.push_back({c.texture});
                // The flag tells the back end the texture is filtered linearly; it then
                // draws with its linear program, else with its nearest one.
                textures.push_back({handle, std::uint8_t(sampler->filtering == render::TextureFiltering::Linear ? 1 : 0)});
                it = std::prev(slots.end());
            }
            current = it - slots.begin();
            continue;
        }
        if (c.kind != UIDrawCommand::Draw)
            return out;
        if ((current < 0 && !skipping) || std::uint64_t(c.firstIndex) + c.indexCount > indexCount)
            return out;
        if (skipping)
            continue;
        if (c.indexCount == 0 || c.indexCount % 3 != 0 ||
            std::uint64_t(c.firstIndex) + c.indexCount > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
            return out;
        // Texts are clipped by their own record, as the per-command path clips them.
        const UIClipShapeSet* record = c.clipIndex < clipRecords.size() ? &clipRecords[c.clipIndex] : nullptr;
        render::UiWindowDraw d;
        d.firstIndex = c.firstIndex;
        d.indexCount = c.indexCount;
        d.textureIndex = std::uint32_t(current);
        if (record != nullptr)
            WriteUIClipData(MakeUIClipData(*record), d.style);
        if (!batches.empty()) {
            render::UiWindowDraw& last = batches.back();
            if (std::uint64_t(last.firstIndex) + last.indexCount == d.firstIndex &&
                last.textureIndex == d.textureIndex && std::memcmp(last.style, d.style, sizeof d.style) == 0) {
                last.indexCount += d.indexCount;
                continue;
            }
        }
        batches.push_back(d);
    }
    if (batches.empty()) {
        out.result = UIBatchResult::Submitted;
        return out;
    }
    const Mat4f transform = localToWorld * view.viewProjection;
    const render::PassResult r = pre->RunUiWindowPass(windowGeometry_, transform, float(pre->frameTime), textures,
                                                      batches, vertexText, fragmentText);
    switch (r) {
    case render::PassResult::Recorded:
        out.result = UIBatchResult::Submitted;
        windowBatchCount = std::uint32_t(batches.size());
        windowSubmitted = 1;
        break;
    case render::PassResult::Failed:
        out.result = UIBatchResult::Invalid;
        break;
    default:
        out.result = UIBatchResult::NotUsable;
        break;
    }
    return out;
}

bool UIMeshObject::RenderWhole() {
    render::PreRender* pre = GetContext();
    if (glyphMaterial == nullptr || pre == nullptr || !UploadBuffers())
        return false;
    ++legacyDraws;
    SetClipData(glyphMaterial.get(), 0, nullptr, nullptr);
    render::DrawRange range;
    range.count = std::uint32_t(data_->indices.size());
    pre->Draw(*vertexBuffer_, glyphMaterial.get(), range, Mat4f::Identity());
    return true;
}

bool UIMeshObject::RenderCommands() {
    render::PreRender* pre = GetContext();
    if (pre == nullptr)
        return false;
    bool ready = false;
    const render::Material* lastMaterial = nullptr;
    // The last record set (the mesh's records and the neutral one stay put while it draws).
    const UIClipShapeSet* lastRecord = nullptr;
    bool result = true;
    for (const UIDrawCommand& c : commands) {
        if (c.kind == UIDrawCommand::BindTexture) {
            ready = false;
            if (c.texture == nullptr)
                continue;
            render::Texture* t = AsRenderTexture(c.texture);
            ready = TextureReady(*t);
            if (glyphMaterial)
                glyphMaterial->SetTexture("tex", t);
            if (plainMaterial)
                plainMaterial->SetTexture("tex", t);
            continue;
        }
        if (c.kind != UIDrawCommand::Draw || !ready)
            continue;
        if (!UploadBuffers()) {
            result = false;
            break;
        }
        render::Material* m = c.textFlag != 0 || !plainMaterial ? glyphMaterial.get() : plainMaterial.get();
        if (m == nullptr)
            continue;
        ++legacyDraws;
        if (SetClipData(m, c.clipIndex, lastMaterial, lastRecord)) {
            lastMaterial = m;
            lastRecord = c.clipIndex < clipRecords.size() ? &clipRecords[c.clipIndex] : &NeutralRecord();
        }
        render::DrawRange range;
        range.first = c.firstIndex;
        range.count = c.indexCount;
        pre->Draw(*vertexBuffer_, m, range, Mat4f::Identity());
    }
    // The materials are shared: they must not keep pointing at this window's texture.
    for (render::Material* m : {glyphMaterial.get(), plainMaterial.get()})
        if (m != nullptr)
            m->EraseProperty("tex");
    return result;
}

void UIMeshObject::FinishFrameStats() {
    if (verticesChanged && verticesDirty)
        avoidedDirtyBytes += data_->vertices.size();
    if (indicesChanged && indicesDirty)
        avoidedDirtyBytes += data_->indices.size() * sizeof(std::uint32_t);
    verticesChanged = false;
    indicesChanged = false;
}

bool UIMeshObject::Render() {
    if (!enabled || data_->vertices.empty() || data_->indices.empty() || GetContext() == nullptr)
        return false;
    if (commands.empty()) {
        if (!RenderWhole())
            return false;
    } else {
        RefreshStockShaderFlags();
        ++renderAttempts;
        const UIBatchOutcome batch = PrepareWindowBatch();
        if (batch.doNotDraw || batch.result == UIBatchResult::Invalid)
            return false;
        if (batch.result != UIBatchResult::Submitted) {
            if (batch.result == UIBatchResult::NotUsable)
                ++fallbackCount;
            if (!RenderCommands())
                return false;
        }
    }
    FinishFrameStats();
    return true;
}

std::uint64_t UIMeshObject::ComputeMemorySize() const {
    std::uint64_t n = sizeof(UIMeshObject);
    n += 44ull * (data_->vertices.capacity() / sizeof(UIVertex)) + 4ull * data_->indices.capacity();
    n += sizeof(UIClipShapeSet) * clipRecords.capacity() + sizeof(UIDrawCommand) * commands.capacity() +
         16ull * clipScratch.capacity();
    for (const ShaderCache* c : {&plainCache_, &glyphCache_})
        n += c->vertex.capacity() + c->fragment.capacity();
    if (vertexBuffer_)
        n += vertexBuffer_->GetMemoryUsage();
    // The geometry's bytes are the vertices and indices counted above.
    if (windowGeometry_)
        n += sizeof(render::UiWindowGeometry);
    return n;
}

// ---- the process-wide list ----

UIMeshObject* AdoptUIMeshObject(std::unique_ptr<UIMeshObject> mesh) {
    if (!mesh)
        return nullptr;
    MeshList& list = Meshes();
    std::lock_guard lock(list.mutex);
    list.meshes.push_back(std::move(mesh));
    return list.meshes.back().get();
}

void ReleaseUIMeshObject(UIMeshObject* mesh) {
    if (mesh == nullptr)
        return;
    std::unique_ptr<UIMeshObject> gone;
    {
        MeshList& list = Meshes();
        std::lock_guard lock(list.mutex);
        auto it = std::find_if(list.meshes.begin(), list.meshes.end(),
                               [mesh](const std::unique_ptr<UIMeshObject>& m) { return m.get() == mesh; });
        if (it == list.meshes.end())
            return;
        gone = std::move(*it);
        list.meshes.erase(it);
        list.epoch.fetch_add(1);
    }
    // Destroyed outside the lock: its draw list may be what is being released.
}

void ReleaseAllUIMeshObjects() {
    std::vector<std::unique_ptr<UIMeshObject>> gone;
    {
        MeshList& list = Meshes();
        std::lock_guard lock(list.mutex);
        gone.swap(list.meshes);
        list.epoch.fetch_add(1);
    }
}

bool IsLiveUIMeshObject(const UIMeshObject* mesh) {
    MeshList& list = Meshes();
    std::lock_guard lock(list.mutex);
    return std::any_of(list.meshes.begin(), list.meshes.end(),
                       [mesh](const std::unique_ptr<UIMeshObject>& m) { return m.get() == mesh; });
}

std::uint64_t UIMeshObjectReleaseEpoch() { return Meshes().epoch.load(); }

UIMeshObjectTotals GetUIMeshObjectTotals() {
    MeshList& list = Meshes();
    std::lock_guard lock(list.mutex);
    UIMeshObjectTotals t;
    for (const auto& m : list.meshes) {
        ++t.count;
        t.bytes += m->ComputeMemorySize();
    }
    return t;
}

} // namespace yq::ui
