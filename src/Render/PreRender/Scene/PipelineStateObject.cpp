/*
 * Turns the draw state set so far into a pipeline, creating one only when the cache holds none for
 * that description. The setters write into a single description that doubles as the cache key;
 * shaders and the render target enter it as id words, while their handles are kept beside it for
 * validation and creation. GetPipeline validates those handles, looks the description up and, on a
 * miss, asks the front end for a new pipeline. The current pipeline is a pointer into a cache
 * node, which stays valid when the map grows, so only erasing entries has to reset it.
 */
#include "Render/PreRender/Scene/PipelineStateObject.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/Backend.h"
#include "Render/PreRender/PreRender.h"

namespace yq::render {

namespace {

const ResourceHandle& EmptyHandle() {
    static const ResourceHandle empty;
    return empty;
}

// The id word used in the key: 0 stands for a handle that has no owner or whose owner has closed.
std::uint64_t WordOf(const ResourceHandle& h) {
    return h.GetOwner() && h.GetOwner()->IsOpen() ? h.GetId() : 0;
}

} // namespace

GraphicsPipelineStateObject::GraphicsPipelineStateObject(PreRender& preRender, std::string name)
    : preRender_(preRender), name_(std::move(name)) {
    pipelineCache_.max_load_factor(1.0f);
    pipelineCache_.rehash(8);
}

const ResourceHandle& GraphicsPipelineStateObject::GetPipeline() {
    // A clean object skips validation as well as the lookup, so the handles are checked again only
    // after something has changed.
    if (!dirty_)
        return currentPipeline_ ? *currentPipeline_ : EmptyHandle();
    if (ResourceQueries* queries = preRender_.drawResourceProvider) {
        // The check reads only the handles; the record is kept so that a switch
        // between cached states allocates nothing.
        check_.shaders.assign(shaders_.begin(), shaders_.end());
        check_.target = renderTarget_;
        // Validation comes before the lookup, so even a cached pipeline is withheld while its
        // shaders or target fail the check.
        const bool usable = queries->ValidatePipelineResources(check_);
        // Clearing drops the handle copies but keeps the vector's capacity for the next check.
        check_.shaders.clear();
        check_.target = {};
        if (!usable)
            return EmptyHandle();
    }
    if (const auto it = pipelineCache_.find(desc_); it != pipelineCache_.end()) {
        currentPipeline_ = &it->second;
        dirty_ = false;
        return it->second;
    }
    ResourceHandle created = preRender_.CreatePipeline(
        PipelineRecord{desc_, std::vector<ResourceHandle>(shaders_.begin(), shaders_.end()), renderTarget_,
                       BuildDebugName()});
    // A failed creation is not cached and dirty_ stays set, so the next call asks again.
    if (!IsValidResourceId(created.GetId()) || !created.GetOwner() || !created.GetOwner()->IsOpen()) {
        YQ_LOG_ERROR("Failed to create pipeline");
        return EmptyHandle();
    }
    const auto [it, added] = pipelineCache_.emplace(desc_, std::move(created));
    currentPipeline_ = &it->second;
    dirty_ = false;
    return it->second;
}

void GraphicsPipelineStateObject::SetVertexLayouts(std::span<const VertexStreamBinding* const> bindings) {
    const auto same = [](const VertexStreamLayout& l, const VertexStreamBinding& b) {
        if (l.stride != b.stride || l.streamIndex != b.streamIndex || l.perInstance != b.perInstance ||
            l.elements.size() != b.layoutCount)
            return false;
        for (std::size_t e = 0; e < l.elements.size(); ++e) {
            if (!(l.elements[e] == b.layout[e]))
                return false;
        }
        return true;
    };
    // Compares before writing, so that passing the same streams for every draw keeps the current
    // pipeline. A null binding never counts as unchanged.
    bool unchanged = desc_.vertexLayouts.size() == bindings.size();
    for (std::size_t i = 0; unchanged && i < bindings.size(); ++i)
        unchanged = bindings[i] && same(desc_.vertexLayouts[i], *bindings[i]);
    if (unchanged)
        return;
    desc_.vertexLayouts.resize(bindings.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        VertexStreamLayout& l = desc_.vertexLayouts[i];
        // Resetting first clears what an earlier set left at this position; a null binding then
        // keeps the default layout, and the later streams keep their indices.
        l = {};
        if (!bindings[i])
            continue;
        const VertexStreamBinding& b = *bindings[i];
        if (b.layout)
            l.elements.assign(b.layout, b.layout + b.layoutCount);
        l.stride = b.stride;
        l.streamIndex = b.streamIndex;
        l.perInstance = b.perInstance;
    }
    dirty_ = true;
}

bool GraphicsPipelineStateObject::SetHandle(ResourceHandle& slot, const ResourceHandle& handle, std::uint64_t& id) {
    if (handle.GetId() == slot.GetId() && handle.GetOwner() == slot.GetOwner())
        return false;
    slot = handle; // a copy the owner refuses is kept empty
    // The word is taken from the slot after the copy, not from the argument, so the key describes
    // the handle that is really held.
    id = WordOf(slot);
    dirty_ = true;
    return true;
}

void GraphicsPipelineStateObject::SetRenderTarget(const ResourceHandle& target) {
    SetHandle(renderTarget_, target, desc_.renderTargetId);
}

void GraphicsPipelineStateObject::SetShader(std::size_t slot, const ResourceHandle& shader) {
    // Slots 0 to 4 exist; a higher one is ignored without a log.
    if (slot < shaders_.size())
        SetHandle(shaders_[slot], shader, desc_.shaderIds[slot]);
}

std::size_t GraphicsPipelineStateObject::PurgeRenderTarget(const ResourceHandle& target) {
    // Call this while the old target's owner is still open: afterwards its word is 0 and nothing
    // is erased.
    const std::uint64_t word = WordOf(target);
    if (word == 0)
        return 0;
    const std::size_t erased =
        std::erase_if(pipelineCache_, [word](const auto& entry) { return entry.first.renderTargetId == word; });
    // The current pipeline may have been one of them; the next draw resolves again.
    currentPipeline_ = nullptr;
    dirty_ = true;
    return erased;
}

void GraphicsPipelineStateObject::SetBlend(const BlendParameters& blend) { Set(desc_.blend, blend); }
void GraphicsPipelineStateObject::SetDepthStencil(const DepthStencilParameters& ds) { Set(desc_.depthStencil, ds); }
void GraphicsPipelineStateObject::SetCullMode(CullMode mode) { Set(desc_.rasterizer.cullMode, mode); }
void GraphicsPipelineStateObject::SetPolygonMode(PolygonMode mode) { Set(desc_.rasterizer.polygonMode, mode); }
void GraphicsPipelineStateObject::SetLineWidth(float width) {
    // Compared by bits because a NaN width is unequal to itself under != and would mark the object
    // dirty on every call.
    if (CanonicalFloatBits(desc_.rasterizer.lineWidth) != CanonicalFloatBits(width)) {
        desc_.rasterizer.lineWidth = width;
        dirty_ = true;
    }
}
void GraphicsPipelineStateObject::SetTopology(PrimitiveTopology topology) { Set(desc_.topology, topology); }
void GraphicsPipelineStateObject::SetPrimitiveRestart(bool on) { Set(desc_.primitiveRestart, on); }
void GraphicsPipelineStateObject::SetAttachmentMask(std::uint64_t mask) { Set(desc_.attachmentMask, mask); }

std::string GraphicsPipelineStateObject::BuildDebugName() const {
    // The default name already ends in a space, so shaders "a" and "b" give "Graphics PSO -  a;b;"
    // with two spaces before the first shader.
    std::string name = name_ + " ";
    for (const ResourceHandle& s : shaders_) {
        ShaderInfo info;
        if (s.IsValid() && preRender_.GetShaderDesc(s, info))
            name += info.name + ";";
    }
    return name;
}

} // namespace yq::render
