// Binding a material's graphics pipeline for a draw: the state is set field by
// field (the changed flag rises only for a value that differs), and the pipeline
// of the state is looked up by its hash, or created, only after a change.

#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"
#include "Render/RenderEnums.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace yq::render {

namespace {

// ---- hashing -----------------------------------------------------------------------------

struct Hasher {
    std::uint64_t seed = 0;
    void Bytes(const void* p, std::size_t n) {
        std::uint64_t h = 0xcbf29ce484222325ull;
        const auto* b = static_cast<const std::uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 0x100000001b3ull;
        }
        seed ^= h + 0x9E3779B9ull + (seed << 6) + (seed >> 2);
    }
    void U8(std::uint8_t v) { Bytes(&v, 1); }
    void U32(std::uint32_t v) { Bytes(&v, 4); }
    void U64(std::uint64_t v) {
        U32(std::uint32_t(v));
        U32(std::uint32_t(v >> 32));
    }
    void F32(float v) { U32(v == 0.0f ? 0u : std::bit_cast<std::uint32_t>(v)); } // +0 and -0 alike
    void Stencil(const StencilParams& s) {
        U32(std::uint32_t(s.failOp));
        U32(std::uint32_t(s.passOp));
        U32(std::uint32_t(s.depthFailOp));
        U32(std::uint32_t(s.compareOp));
        U32(s.compareMask);
        U32(s.writeMask);
        U32(s.reference);
    }
};

// ---- field-wise comparison ------------------------------------------------------------------

// Floats differ when either is NaN, so a NaN field marks the state changed every time.
bool SameFloat(float a, float b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

bool SameBlend(const BlendParameters& a, const BlendParameters& b) {
    for (std::size_t i = 0; i < 4; ++i)
        if (!SameFloat(a.blendConstants[i], b.blendConstants[i]))
            return false;
    return a.blendEnable == b.blendEnable && a.colorWriteMask == b.colorWriteMask &&
           a.srcColorBlendFactor == b.srcColorBlendFactor && a.dstColorBlendFactor == b.dstColorBlendFactor &&
           a.colorBlendOp == b.colorBlendOp && a.srcAlphaBlendFactor == b.srcAlphaBlendFactor &&
           a.dstAlphaBlendFactor == b.dstAlphaBlendFactor && a.alphaBlendOp == b.alphaBlendOp;
}

bool SameDepthStencil(const DepthStencilParameters& a, const DepthStencilParameters& b) {
    return a.stencilTestEnable == b.stencilTestEnable && a.frontBufferStencilParams == b.frontBufferStencilParams &&
           a.backBufferStencilParams == b.backBufferStencilParams && a.depthTestEnable == b.depthTestEnable &&
           a.depthWriteEnable == b.depthWriteEnable && a.depthBoundsTestEnable == b.depthBoundsTestEnable &&
           a.depthCompareOp == b.depthCompareOp && SameFloat(a.minDepthBounds, b.minDepthBounds) &&
           SameFloat(a.maxDepthBounds, b.maxDepthBounds);
}

// Canonical float equality for cache keys.
bool KeyFloat(float a, float b) { return CanonicalFloatBits(a) == CanonicalFloatBits(b); }

bool SameLayout(const VertexStreamLayout& l, const VertexStreamBinding& s) {
    return l.stride == s.stride && l.streamIndex == s.streamIndex && l.perInstance == s.perInstance &&
           l.elements.size() == s.layoutCount && (s.layoutCount == 0 || std::equal(l.elements.begin(), l.elements.end(), s.layout));
}

// The state's layouts follow the geometry's streams; true when they changed.
bool SetLayouts(std::vector<VertexStreamLayout>& layouts, std::span<const VertexStreamBinding* const> streams) {
    bool same = layouts.size() == streams.size();
    for (std::size_t i = 0; same && i < streams.size(); ++i)
        same = streams[i] && SameLayout(layouts[i], *streams[i]);
    if (same)
        return false;
    layouts.clear();
    for (const VertexStreamBinding* s : streams) {
        VertexStreamLayout& l = layouts.emplace_back();
        if (!s)
            continue;
        if (s->layout && s->layoutCount)
            l.elements.assign(s->layout, s->layout + s->layoutCount);
        l.stride = s->stride;
        l.streamIndex = s->streamIndex;
        l.perInstance = s->perInstance;
    }
    return true;
}

template <class T>
void Set(GraphicsPipelineCache& c, T& field, const T& value) {
    if (!(field == value)) {
        field = value;
        c.changed = true;
    }
}

} // namespace

std::uint64_t PipelineStateHash(const GraphicsPipelineStateDesc& d) {
    Hasher h;
    h.U32(std::uint32_t(d.cullMode));
    h.U32(d.topology);
    h.U8(d.topologyState);
    h.U64(d.targetWord);
    for (std::uint64_t id : d.shaderIds)
        h.U64(id);
    h.U32(std::uint32_t(d.polygonMode));
    h.F32(d.lineWidth);
    const BlendParameters& b = d.blend;
    h.U8(b.blendEnable);
    h.U8(b.colorWriteMask.r);
    h.U8(b.colorWriteMask.g);
    h.U8(b.colorWriteMask.b);
    h.U8(b.colorWriteMask.a);
    for (auto f : {b.srcColorBlendFactor, b.dstColorBlendFactor, b.srcAlphaBlendFactor, b.dstAlphaBlendFactor})
        h.U32(std::uint32_t(f));
    h.U32(std::uint32_t(b.colorBlendOp));
    h.U32(std::uint32_t(b.alphaBlendOp));
    for (float c : b.blendConstants)
        h.F32(c);
    const DepthStencilParameters& s = d.depthStencil;
    h.U8(s.stencilTestEnable);
    h.Stencil(s.frontBufferStencilParams);
    h.Stencil(s.backBufferStencilParams);
    h.U8(s.depthTestEnable);
    h.U8(s.depthWriteEnable);
    h.U8(s.depthBoundsTestEnable);
    h.U32(std::uint32_t(s.depthCompareOp));
    h.F32(s.minDepthBounds);
    h.F32(s.maxDepthBounds);
    h.U64(d.attachmentMask);
    h.U64(d.vertexLayouts.size());
    for (const VertexStreamLayout& l : d.vertexLayouts) {
        h.U64(l.stride);
        h.U32(l.streamIndex);
        h.U8(l.perInstance ? 1 : 0);
        for (const VertexElement& e : l.elements) {
            h.U32(std::uint32_t(e.component));
            h.U32(std::uint32_t(e.format));
            h.U32(e.offset);
            h.U8(e.normalized ? 1 : 0);
        }
    }
    return h.seed;
}

bool SamePipelineState(const GraphicsPipelineStateDesc& a, const GraphicsPipelineStateDesc& b) {
    const auto sameStencil = [](const StencilParams& x, const StencilParams& y) { return x == y; };
    const BlendParameters &p = a.blend, &q = b.blend;
    for (std::size_t i = 0; i < 4; ++i)
        if (!KeyFloat(p.blendConstants[i], q.blendConstants[i]))
            return false;
    const DepthStencilParameters &s = a.depthStencil, &t = b.depthStencil;
    return a.cullMode == b.cullMode && a.topology == b.topology && a.topologyState == b.topologyState &&
           a.targetWord == b.targetWord && a.shaderIds == b.shaderIds && a.polygonMode == b.polygonMode &&
           KeyFloat(a.lineWidth, b.lineWidth) && a.attachmentMask == b.attachmentMask &&
           a.vertexLayouts == b.vertexLayouts && p.blendEnable == q.blendEnable &&
           p.colorWriteMask == q.colorWriteMask && p.srcColorBlendFactor == q.srcColorBlendFactor &&
           p.dstColorBlendFactor == q.dstColorBlendFactor && p.colorBlendOp == q.colorBlendOp &&
           p.srcAlphaBlendFactor == q.srcAlphaBlendFactor && p.dstAlphaBlendFactor == q.dstAlphaBlendFactor &&
           p.alphaBlendOp == q.alphaBlendOp && s.stencilTestEnable == t.stencilTestEnable &&
           sameStencil(s.frontBufferStencilParams, t.frontBufferStencilParams) &&
           sameStencil(s.backBufferStencilParams, t.backBufferStencilParams) && s.depthTestEnable == t.depthTestEnable &&
           s.depthWriteEnable == t.depthWriteEnable && s.depthBoundsTestEnable == t.depthBoundsTestEnable &&
           s.depthCompareOp == t.depthCompareOp && KeyFloat(s.minDepthBounds, t.minDepthBounds) &&
           KeyFloat(s.maxDepthBounds, t.maxDepthBounds);
}

bool PreRender::BindMaterialPipeline(const render::DrawGeometry& geometry, Effect* effect, const Mat4f& transform,
                                     ResourceHandle& pipeline) {
    if (!BindMaterialPipeline(geometry, effect, pipeline))
        return false;
    if (deviceState->constantProvider)
        deviceState->constantProvider->SetLocalToWorldMatrix(transform);
    return true;
}

bool PreRender::BindMaterialPipeline(const render::DrawGeometry& geometry, Effect* effect, ResourceHandle& pipeline) {
    pipeline.Release();
    if (!deviceState || drawsSuspended || !effect)
        return false;
    GraphicsPipelineCache& c = deviceState->pipelineState;
    GraphicsPipelineStateDesc& st = c.state;
    if (SetLayouts(st.vertexLayouts, geometry.streams))
        c.changed = true;
    const CullMode cull = effect->overrideGeometryCullMode ? effect->cullMode
                          : geometry.backFaceCulling       ? CullMode::Back
                                                           : CullMode::None;
    Set(c, st.cullMode, cull);
    Set(c, st.topology, geometry.topology);
    Set(c, st.topologyState, geometry.topologyState);
    if (currentTargetHandle.GetKey() != st.targetWord || currentTargetHandle.GetOwner() != c.target.GetOwner()) {
        st.targetWord = currentTargetHandle.GetKey();
        c.target = currentTargetHandle;
        c.changed = true;
    }
    static constexpr ShaderType kSlots[kPipelineShaderSlots] = {ShaderType::Vertex, ShaderType::Fragment,
                                                                ShaderType::Geometry, ShaderType::TesselationControl,
                                                                ShaderType::TesselationEvaluation};
    for (std::size_t i = 0; i < kPipelineShaderSlots; ++i) {
        const ResourceHandle& shader = effect->GetShaderAsset(*this, kSlots[i]);
        if (shader.GetId() != st.shaderIds[i] || shader.GetOwner() != c.shaders[i].GetOwner()) {
            st.shaderIds[i] = shader.GetId();
            c.shaders[i] = shader;
            c.changed = true;
        }
    }
    Set(c, st.polygonMode, effect->polygonMode);
    if (!SameFloat(st.lineWidth, effect->lineWidth)) {
        st.lineWidth = effect->lineWidth;
        c.changed = true;
    }
    if (const BlendParameters& b = effect->GetBlendParameters(); !SameBlend(st.blend, b)) {
        st.blend = b;
        c.changed = true;
    }
    if (const DepthStencilParameters& d = effect->GetDepthStencilParameters(); !SameDepthStencil(st.depthStencil, d)) {
        st.depthStencil = d;
        c.changed = true;
    }
    Set(c, st.attachmentMask, effect->attachmentMaskBits);

    if (!c.changed && c.current) {
        pipeline = c.current->pipeline;
        return pipeline.IsValid();
    }
    auto it = c.entries.find(st);
    if (it == c.entries.end() || !it->second.pipeline.IsValid()) {
        PipelineRecord record;
        PipelineDesc& desc = record.desc;
        desc.shaderIds = st.shaderIds;
        desc.renderTargetId = c.target.GetId();
        desc.attachmentMask = st.attachmentMask;
        desc.rasterizer.cullMode = st.cullMode;
        desc.rasterizer.polygonMode = st.polygonMode;
        desc.rasterizer.lineWidth = st.lineWidth;
        desc.blend = st.blend;
        desc.depthStencil = st.depthStencil;
        desc.topology = PrimitiveTopology(st.topology);
        desc.primitiveRestart = st.topologyState != 0;
        desc.vertexLayouts = st.vertexLayouts;
        desc.name = effect->GetName();
        record.shaders.assign(c.shaders.begin(), c.shaders.end());
        record.target = c.target;
        record.name = effect->GetName();
        ResourceHandle created = CreatePipeline(std::move(record));
        if (!created.IsValid()) {
            c.current = nullptr;
            return false; // the state stays changed: the next bind tries again
        }
        it = c.entries.insert_or_assign(st, PipelineCacheEntry{st.targetWord, std::move(created)}).first;
    }
    c.current = &it->second;
    c.changed = false;
    pipeline = it->second.pipeline;
    return true;
}

} // namespace yq::render
