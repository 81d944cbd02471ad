// Binding a material's graphics pipeline for a draw: the effect and the geometry
// fill the device state's pipeline state object field by field (it turns dirty
// only for a value that differs), and the object hands out the pipeline, looked up
// or created only after a change.

#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/PipelineStateObject.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"
#include "Render/RenderEnums.h"

namespace yq::render {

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
    if (!deviceState || !deviceState->pipelineState || drawsSuspended || !effect)
        return false;
    GraphicsPipelineStateObject& pso = *deviceState->pipelineState;
    pso.SetVertexLayouts(geometry.streams);
    pso.SetCullMode(effect->overrideGeometryCullMode ? effect->cullMode
                    : geometry.backFaceCulling       ? CullMode::Back
                                                     : CullMode::None);
    pso.SetTopology(PrimitiveTopology(geometry.topology));
    pso.SetPrimitiveRestart(geometry.topologyState != 0);
    pso.SetRenderTarget(currentTargetHandle);
    static constexpr ShaderType kSlots[kPipelineShaderSlots] = {ShaderType::Vertex, ShaderType::Fragment,
                                                                ShaderType::Geometry, ShaderType::TesselationControl,
                                                                ShaderType::TesselationEvaluation};
    for (std::size_t i = 0; i < kPipelineShaderSlots; ++i)
        pso.SetShader(i, effect->GetShaderAsset(*this, kSlots[i]));
    pso.SetPolygonMode(effect->polygonMode);
    pso.SetLineWidth(effect->lineWidth);
    pso.SetBlend(effect->GetBlendParameters());
    pso.SetDepthStencil(effect->GetDepthStencilParameters());
    pso.SetAttachmentMask(effect->attachmentMaskBits);
    // A draw goes ahead only with a pipeline whose resource is there.
    pipeline = pso.GetPipeline();
    if (!pipeline.IsValid()) {
        pipeline.Release();
        return false;
    }
    return true;
}

} // namespace yq::render
