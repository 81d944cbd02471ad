#pragma once
// GraphicsPipelineStateObject: the pipeline description of a render context's
// next draw and the pipelines made so far for the descriptions it has seen.
// Setters mark it dirty only when a value changes; while it is clean, GetPipeline
// returns the current pipeline without hashing or comparing anything. One thread
// at a time (the thread that prepares the context's draws). The resource queries
// are the front end's of the moment, so a back end attached later is asked; with
// none attached the inputs are not checked and shaders are not named.

#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/ResourceCreation.h"

#include <array>
#include <span>
#include <string>
#include <unordered_map>

namespace yq::render {

class PreRender;

class GraphicsPipelineStateObject {
public:
    explicit GraphicsPipelineStateObject(PreRender& preRender, std::string name = "Graphics PSO - ");
    GraphicsPipelineStateObject(const GraphicsPipelineStateObject&) = delete;
    GraphicsPipelineStateObject& operator=(const GraphicsPipelineStateObject&) = delete;

    // The pipeline of the current description; the empty handle when none can be
    // had (the object stays dirty and tries again on the next call).
    const ResourceHandle& GetPipeline();

    void SetVertexLayouts(std::span<const VertexStreamBinding* const> bindings);
    void SetRenderTarget(const ResourceHandle& target);
    // Slot 0-4: Vertex, Fragment, Geometry, TesselationControl, TesselationEvaluation.
    void SetShader(std::size_t slot, const ResourceHandle& shader);
    void SetBlend(const BlendParameters& blend);
    void SetDepthStencil(const DepthStencilParameters& depthStencil);
    void SetCullMode(CullMode mode);
    void SetPolygonMode(PolygonMode mode);
    void SetLineWidth(float width);
    void SetTopology(PrimitiveTopology topology);
    void SetPrimitiveRestart(bool on);
    void SetAttachmentMask(std::uint64_t mask);

    // The name, a space, then "name;" for each shader whose description is known.
    std::string BuildDebugName() const;

    // Forgets the pipelines made for a render target that is being replaced (a
    // resized target gets a new handle, so they could never be found again and
    // would only keep the old target's program state alive); the count erased.
    std::size_t PurgeRenderTarget(const ResourceHandle& target);

    bool IsDirty() const { return dirty_; }
    std::size_t GetCacheSize() const { return pipelineCache_.size(); }
    const PipelineDesc& GetDesc() const { return desc_; }

private:
    template <class T>
    void Set(T& field, const T& value) {
        if (!(field == value)) {
            field = value;
            dirty_ = true;
        }
    }
    bool SetHandle(ResourceHandle& slot, const ResourceHandle& handle, std::uint64_t& id);

    PreRender& preRender_;
    std::string name_;
    const ResourceHandle* currentPipeline_ = nullptr;
    std::unordered_map<PipelineDesc, ResourceHandle, PipelineDescHash> pipelineCache_;
    PipelineDesc desc_;
    std::array<ResourceHandle, 5> shaders_;
    ResourceHandle renderTarget_;
    PipelineRecord check_;
    bool dirty_ = true;
};

} // namespace yq::render
