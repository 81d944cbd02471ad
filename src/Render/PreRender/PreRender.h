#pragma once
// The renderer front end every subsystem renders through: it owns the frame
// recorder and the per-frame clock and state flags, and forwards resource
// creation and debug regions into the frame being recorded or, on a back end that
// does not record into frames, straight to the back end. One thread at a time.

#include "Core/Script/Math/TMatrix4.h"
#include "Render/Backend/Common/Backend.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/FrameBuilder.h"
#include "Render/PreRender/DirectionalLight.h"
#include "Render/PreRender/FrameDrawRecording.h"
#include "Render/PreRender/FullscreenPasses.h"
#include "Render/PreRender/PassTargets.h"
#include "Render/PreRender/PostprocessInputs.h"
#include "Render/PreRender/Scene/PipelineStateObject.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"
#include "Render/PreRender/Views.h"
#include "Render/RenderStats.h"
#include "Render/RenderTargetView.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/TextureFootprint.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq::render {

// Initial data above this is cut into upload pieces when creations are recorded.
inline constexpr std::uint64_t kWholeUploadLimit = 67108864;

class Effect;
class Material;
class Renderer;
class RenderTarget;
class VertexBuffer;

// A caller's batch of per-object constant captures.
struct ObjectConstantCaptureState {
    ObjectConstantBatch batch;
    bool begun = false;
};

// What a draw's geometry says about its pipeline: topology, culling, the state
// byte after the topology, and the layouts of its vertex streams.
struct DrawGeometry {
    std::uint32_t topology = 0;
    std::uint8_t backFaceCulling = 0;
    std::uint8_t topologyState = 0;
    std::span<const VertexStreamBinding* const> streams;
};

// What a device brings with it: the pipeline state of its draws (with the
// pipelines made so far), the registered targets that are resized with the window,
// and where draws get their constants.
struct PreRenderDeviceState {
    std::unique_ptr<GraphicsPipelineStateObject> pipelineState;
    std::vector<std::shared_ptr<RenderTarget>> renderTargets;
    std::unique_ptr<ShaderConstantProvider> constantProvider;
};

// The draw recording's resources through the back end's queries.
class QueriesDrawResourceProvider final : public DrawResourceProvider {
public:
    explicit QueriesDrawResourceProvider(ResourceQueries*& queries) : queries_(queries) {}
    ResourceHandle GetBuffer(const ResourceRef& key) override;
    ResourceHandle GetTexture(const ResourceRef& key) override;
    ResourceHandle GetSampler(const ResourceRef& key) override;
    std::shared_ptr<void> GetPipeline(const ResourceHandle& pipeline) override;
    std::shared_ptr<const PipelineConstantLayout> GetConstantLayout(const ResourceHandle& pipeline) override;

private:
    ResourceQueries*& queries_;
};

class PreRender : public ResourceContext {
public:
    PreRender() = default;
    PreRender(const PreRender&) = delete;
    PreRender& operator=(const PreRender&) = delete;
    ~PreRender() override = default;

    bool TestStateFlags(std::uint64_t mask) const { return (rendererStateFlags & mask) != 0; }
    // Whether every feature of `mask` can be turned on here (the shell asks before
    // it enables shadows).
    bool IsStateSupported(std::uint64_t mask) const { return (supportedStateFlags & mask) == mask; }
    void ClearStateFlags(std::uint64_t mask) { rendererStateFlags &= ~mask; }
    void SetStateFlags(std::uint64_t mask) { rendererStateFlags |= mask; }

    // True when nothing should be recorded: no open frame and an attached factory
    // that creates at once rather than recording into frames.
    bool IsRecordingSuppressed();

    bool BeginDebugRegion(std::string_view name);
    bool EndDebugRegion();
    bool InsertDebugMarker(std::string_view text);

    // Resource creation: recorded into the frame (reserved at once, created by the
    // replay) or created at once; an empty handle without a factory or on refusal.
    // Buffers need a size and data of exactly that size (or none); textures a
    // description that normalises and data of the normalised size (or none).
    ResourceHandle CreateBuffer(BufferCreateRecord record);
    ResourceHandle CreateSampler(SamplerCreateRecord record) override;
    ResourceHandle CreateTexture(TextureCreateRecord record) override;
    ResourceHandle CreateShader(ShaderRecord record);
    ResourceHandle CreateRenderTarget(RenderTargetRecord record);
    ResourceHandle CreateRenderTargetResource(RenderTargetViewsRecord record);
    ResourceHandle CreatePipeline(PipelineRecord record);
    // A texture of the given shape without data; mips -1 takes the full chain of
    // the larger side; cube maps get six layers per layer. Logs "Failed to create
    // texture named {}" on failure.
    ResourceHandle CreateTextureAsset(TextureType type, PixelFormat format, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t depth, std::uint32_t layers,
                                      std::int32_t mipLevels, std::uint32_t usage, std::string name);
    // The view of an existing render target as the back end describes it; empty
    // when the back end cannot answer for the target or any attachment.
    RenderTargetView CreateRenderTargetViews(const ResourceHandle& target);
    // A render target and its view (the view holds the handle).
    RenderTargetView CreateRenderTargetView(RenderTargetRecord record);
    // A registered layered target (Texture2DArray attachments); null without a
    // device state, and a null entry is registered when creation fails.
    std::shared_ptr<RenderTarget> CreateRenderTargetObject(std::string name, std::uint32_t width,
                                                           std::uint32_t height, std::uint32_t layers,
                                                           std::span<const PixelFormat> formats);
    void ReleaseRenderTargetObject(const RenderTarget* target);
    // Resizes the registered targets that follow the window to its drawable size;
    // false when any of them could not be resized (it stays as it was). A size
    // with a zero side (a minimised window) changes nothing.
    bool ResizeWindowTargets(std::uint32_t width, std::uint32_t height);

    // ---- targets and viewport ----
    // Null selects the default target. False for an invalid target (which still
    // becomes the current view).
    bool SetRenderTarget(RenderTargetView* target);
    // New attachments at the new size, a new target, its pipelines purged; the
    // view is replaced in place only when everything was made.
    bool ResizeRenderTarget(RenderTargetView& target, std::uint32_t width, std::uint32_t height);
    std::size_t PurgeTargetPipelines(const RenderTargetView& target);
    void SetViewport(const ViewportState& viewport);
    void MarkFrameSection(const FrameSectionMarker& marker);
    void SetDeviceState(std::unique_ptr<PreRenderDeviceState> state);
    // A fresh device state (no registered targets, an empty pipeline cache, its own
    // constant provider) in place of the current one.
    void CreateDeviceState();
    // Sets the pipeline state from the effect and the geometry and hands out the
    // pipeline (created on the first use of a state). False, with an empty handle,
    // without a device state, while draws are suspended, without an effect, or
    // when no pipeline results. (The material's effect is looked up by its caller.)
    bool BindMaterialPipeline(const render::DrawGeometry& geometry, Effect* effect, ResourceHandle& pipeline);
    // The same, handing the transform to the device state's constant provider.
    bool BindMaterialPipeline(const render::DrawGeometry& geometry, Effect* effect, const Mat4f& transform,
                              ResourceHandle& pipeline);

    // ---- draws ----
    // Material draws of a geometry (the effect stands for the material's): the
    // pipeline is bound for the geometry, then the ranges are recorded. False when
    // no pipeline results or the recording refuses; true without recording while
    // the back end creates at once and no frame is open.
    bool Draw(const VertexBuffer& geometry, Effect* effect, const DrawRange& range, const Mat4f& transform);
    bool DrawRanges(const VertexBuffer& geometry, Effect* effect, std::span<const DrawRange> ranges,
                    const Mat4f& transform, std::uint32_t flag);
    bool DrawGeometry(const VertexBuffer& geometry, Effect* effect, const Mat4f& transform);
    // The same with a material: its effect draws, and its values answer the
    // draw's constants beside the system uniforms (the provider's material).
    bool Draw(const VertexBuffer& geometry, Material* material, const DrawRange& range, const Mat4f& transform);
    bool DrawRanges(const VertexBuffer& geometry, Material* material, std::span<const DrawRange> ranges,
                    const Mat4f& transform, std::uint32_t flag);
    bool DrawGeometry(const VertexBuffer& geometry, Material* material, const Mat4f& transform);
    // DrawRanges with the identity transform and the caller's word.
    bool DrawRangesIdentity(const VertexBuffer& geometry, Material* material, std::span<const DrawRange> ranges,
                            std::uint64_t callerWord, std::uint32_t flag);
    // The per-object constants (textures and per-object blocks) of one object
    // drawn as a range of a per-range draw; false, with `out` cleared, when no
    // pipeline results or the capture is refused or skipped.
    bool RecordObjectConstants(const VertexBuffer& geometry, Material* material, const Mat4f& transform,
                               ObjectConstants& out);
    // The batched per-object constants of the voxel render atoms: a batch begun
    // for the material's pipeline (its shared values prepared once), then each
    // object's constants through it with the object's matrix and direct values.
    bool BeginObjectConstantBatch(const VertexBuffer& geometry, Material* material, const Mat4f& transform,
                                  const DirectConstantValues& batchData, ObjectConstantCaptureState& state);
    bool RecordBatchedObjectConstants(ObjectConstantCaptureState& state, const Mat4f& objectMatrix,
                                      const DirectConstantValues& objectData, ObjectConstants& out);
    // One draw of many ranges where each range is its own object: range i binds the
    // per-object blocks and textures of perRange[i] (recorded by the object-constant
    // captures above), everything else is the material's and shared. False when no
    // pipeline results, the counts differ or the recording refuses.
    bool DrawBatch(const VertexBuffer& geometry, Material* material, std::span<const DrawRange> ranges,
                   std::span<const ObjectConstants> perRange, std::uint32_t flag);
    // Copies pixels between targets (null: the default target).
    bool BlitRenderTarget(const RenderTargetView* source, const RecordRect& sourceRect,
                          const RenderTargetView* destination, const RecordRect& destinationRect,
                          std::uint64_t mask);
    // The common tail of the draws.
    bool RecordDraw(const ResourceHandle& pipeline, ShaderConstantProvider* constants,
                    const VertexStreamBinding* index, std::span<const VertexStreamBinding* const> streams,
                    std::span<const DrawRange> ranges, std::uint32_t flag, std::uint64_t callerWord);
    // The current view list (the last of the stack), never empty.
    std::vector<ViewRecord>& CurrentViews();
    // The newest view list holds two records (a VR frame's two eyes).
    void InitViewTable() { CurrentViews().resize(2); }
    // The current view of the current list (the first when out of range).
    const ViewRecord& CurrentView();
    // Copies the current views, the light state, the scene block, the clock and
    // the VR user scale into `out`; false (nothing written) with no view or more
    // than 8, a current view past the list, or more than 8 shadow matrices.
    bool CaptureViewConstants(RenderFrameInput& out);
    // Clears the attachments of `mask` the target has (null: the default target).
    bool ClearRenderTarget(const RenderTargetView* target, std::uint64_t mask, const ClearValue* values);

    // ---- resource updates and queries (ResourceUpdates.cpp) ----
    // A back end that creates at once (Null) with no frame open takes updates
    // without effect (true). Otherwise the write is recorded into the open frame
    // after the back end describes the resource; with no frame open the back end
    // writes at once (forwarded to its render thread), so no write is lost in a
    // frame that is never published. False without the query interface, for an
    // unknown resource or when the recorder or the back end refuses.
    virtual bool UpdateBuffer(const ResourceHandle& buffer, std::uint64_t offset, const void* data,
                              std::uint64_t size, std::uint32_t flags);
    // Texture writes and mipmap generation are recorded like buffer writes.
    bool UpdateTexture(const ResourceHandle& texture, const TextureUploadRegion& region, PixelFormat dataFormat,
                       const void* data, std::uint32_t flags, std::uint32_t levelCount = 0) override;
    bool GenerateMipmaps(const ResourceHandle& texture) override;
    bool IsPixelFormatSupported(PixelFormat format) const override;
    bool GetTextureDesc(const ResourceHandle& texture, TextureDescRecord& out) const override;
    bool GetShaderDesc(const ResourceHandle& shader, ShaderInfo& out) const;
    bool GetSamplerDesc(const ResourceHandle& sampler, SamplerParams& out) const override;
    bool ValidatePipelineDesc(const PipelineRecord& pipeline) const;
    bool RecordsIntoFrames() const;
    void SetStateFlag(std::uint64_t mask, bool on) {
        if (on)
            SetStateFlags(mask);
        else
            ClearStateFlags(mask);
    }
    virtual bool CopyBuffer(const ResourceHandle& source, std::uint64_t sourceOffset,
                            const ResourceHandle& destination, std::uint64_t destinationOffset, std::uint64_t size);

    // ---- fullscreen passes (FullscreenPasses.cpp, SsaoPass.cpp, UiWindowPass.cpp) ----
    // The pipeline of a pass kind from the caller's texts: the slot's current one
    // when valid, else the pending one (possibly empty). New texts request a new
    // pipeline while the current one stays in use until the new one is ready.
    const ResourceHandle& GetFullscreenPipeline(FullscreenPassKind kind, std::string_view vertexSource,
                                                std::string_view fragmentSource);
    // Records one pass into `target` (every description field but target and
    // pipeline filled by the caller); kind 0 without pipeline is a plain copy.
    PassResult RecordFullscreenPass(const RenderTargetView& target, const ResourceHandle& pipeline,
                                    FullscreenPassDesc desc);
    // The slot's current pipeline when GetFullscreenPipeline(kind, shaders) would
    // return it and change nothing (no pipeline pending, the slot's texts are these);
    // null otherwise. It stays that call's answer while FullscreenPipelineWrites()
    // stands and the texts the pair points at are unchanged.
    const ResourceHandle* SettledFullscreenPipeline(FullscreenPassKind kind, ShaderPair shaders) const;
    // Advanced by every write of a pipeline slot.
    std::uint64_t FullscreenPipelineWrites() const { return fullscreenPipelineWrites_; }
    const std::array<FullscreenPipelineSlot, kFullscreenPassKindCount>& FullscreenPipelines() const {
        return fullscreenPipelines_;
    }
    // A slot's texts as if its pipeline had been made from them elsewhere (nothing is
    // made; benchmarks of the unchanged-text compare).
    void SetFullscreenPipelineSources(FullscreenPassKind kind, std::string_view vertex, std::string_view fragment);
    // `settled`: what SettledFullscreenPipeline gave for this kind and pair, still
    // standing; the pipeline is then not looked up (the same handle results).
    PassResult RunTonemappingPass(const RenderTargetView& target, ShaderPair shaders, float a, float b,
                                  const ResourceHandle* settled = nullptr);
    PassResult RunScreenPass(const RenderTargetView& target, std::uint32_t mode, ShaderPair shaders,
                             const ScreenPassColor& color, const ResourceHandle* settled = nullptr);
    PassResult RunFxaaPass(const RenderTargetView& target, ShaderPair shaders, float subpixelQuality,
                           float edgeThreshold, float edgeThresholdMin, const ResourceHandle* settled = nullptr);
    PassResult RunBlurPass(const RenderTargetView& target, ShaderPair shaders);
    PassResult RunDepthOfFieldPass(const RenderTargetView& target, ShaderPair shaders, const float (&block)[36]);
    PassResult RunBrdfPass(const RenderTargetView& target, ShaderPair shaders);
    PassResult RunEnvironmentPass(const RenderTargetView& target, const ResourceHandle& cube, std::uint32_t face,
                                  std::uint8_t specular, float roughness, ShaderPair shaders);
    PassResult RunGodRaysPass(const RenderTargetView& target, ShaderPair rays, ShaderPair composite,
                              const ResourceHandle& skyCube, const float (&block)[51]);
    PassResult RunOutlinePass(const RenderTargetView& target, ShaderPair mask, ShaderPair outline,
                              const float (&maskColor)[4], const float (&outlineColor)[4],
                              const float (&highlightColor)[4]);
    PassResult RunReflectionPass(const RenderTargetView& target, ShaderPair depthReduction, ShaderPair reflection,
                                 const float (&block)[48]);
    PassResult RunSsaoPass(const RenderTargetView& target, const SsaoShaderSet& shaders,
                           const SsaoParameters& parameters);
    PassResult RunUiWindowPass(std::shared_ptr<const UiWindowGeometry> geometry, const Mat4f& transform, float time,
                               std::span<const UiWindowTexture> textures, std::span<const UiWindowDraw> draws,
                               std::string_view vertexSource, std::string_view fragmentSource);
    bool CanRecordUiWindows() const;

    // Wires the back end's interfaces (null detaches).
    void AttachBackend(Backend* backend);
    // Drops the fallback recorder, empties the fullscreen pipeline slots and the
    // SSAO noise and deletes the device state; a second call finds nothing to do.
    void Shutdown();

    // Declared so that destruction, which runs backwards, lets go of the views,
    // the current target, the shader sources, the SSAO noise, the fullscreen
    // pipelines, the frame's inputs, the recorder with its frames and the device
    // state in that order: what a frame or a pipeline holds goes before the device
    // it was made for.
    std::unique_ptr<PreRenderDeviceState> deviceState;
    std::uint64_t defaultAttachmentMask = 0;
    bool debugMarkers = false;
    ResourceFactory* resourceFactory = nullptr;
    ResourceQueries* drawResourceProvider = nullptr;
    std::uint64_t frameIndex = 0;
    double frameTime = 0;
    double frameStep = 0;
    std::uint64_t rendererStateFlags = 0;
    std::uint64_t supportedStateFlags = ~std::uint64_t(0);
    FrameRecorder frameRecorder;
    // The name maps of the batched paths' direct values.
    std::unique_ptr<DirectIndexMapCache> captureCache;
    // Published by the frame's renderers for the post-processing effects.
    PostprocessInputs postprocessInputs;
    FrameInputs frameInputs;
    // The shadow, scene and channel targets the shell publishes for the frame.
    PassTargets passTargets;
    DrawPassContext drawContext;
    // Set while the scene is not to be drawn (the shell's per-frame decision): scene
    // render objects then skip their render work.
    bool renderSkipFlag = false;
    bool drawsSuspended = false;

private:
    // Written only by the pipeline look-up, the back end's change and the shutdown,
    // each advancing the count.
    std::array<FullscreenPipelineSlot, kFullscreenPassKindCount> fullscreenPipelines_;
    std::uint64_t fullscreenPipelineWrites_ = 0;

public:
    ResourceHandle ssaoNoiseTexture;
    bool ssaoApplied = false;
    BuiltinShaderSourceSlot builtinShaderSources;
    ResourceHandle currentTargetHandle;
    RenderTargetView* currentTargetView = nullptr;
    std::deque<std::vector<ViewRecord>> viewStack;
    std::uint32_t currentView = 0;

private:
    bool DrawWith(const VertexBuffer& geometry, Effect* effect, Material* material, std::span<const DrawRange> ranges,
                  const Mat4f& transform, std::uint32_t flag, std::uint64_t callerWord);
    QueriesDrawResourceProvider queriesProvider_{drawResourceProvider};
    bool RecordRegion(FrameOperationKind kind, std::string_view text);
    Backend* attachedBackend_ = nullptr;
    ResourceHandle Create(CreationRecord record);
};

// The one renderer context: the front end with its statistics hub and renderer.
class RendererContext : public PreRender {
public:
    // Resets the statistics, then stores the renderer and its back end (or clears both).
    void SetRenderer(Renderer* renderer);

    RenderStatsHub stats;
    Renderer* renderer = nullptr;
    Backend* backend = nullptr;
    BackendType backendType = BackendType::Unknown;
};

// A layer of the frame recording around a scope: opening records a section marker of
// `layer` with `value` that takes the current target and its size; the end records the
// closing marker (layer 0, value -1) in the same context. The replay counts the draws
// between the two as one pass of that layer.
class RenderLayerScope {
public:
    RenderLayerScope(PreRender& context, std::uint32_t layer, std::int32_t value);
    ~RenderLayerScope();
    RenderLayerScope(const RenderLayerScope&) = delete;
    RenderLayerScope& operator=(const RenderLayerScope&) = delete;

private:
    PreRender& context_;
};

// The per-frame timings of the voxel render-atom constant path, in seconds,
// process-wide; the draws add to what PublishAtomTimings hands them.
struct AtomTimings {
    double prepare = 0;
    double record = 0;
    double batchBegin = 0;
    double batched = 0;
};
// The draw-capture totals of the shader-constant recording, which hands them over
// (and restarts them) when a frame's timings are published.
struct DrawCaptureTimings {
    double retainAndPlan = 0;
    double textures = 0;
    double blocks = 0;
};
void AddDrawCaptureTimings(const DrawCaptureTimings& add);
DrawCaptureTimings TakeDrawCaptureTimings();
// For a new frame key: publishes the seven "NEW/VPO Atoms - Constants: ..." timers
// of the previous key's work, restarts the accumulators and keeps the key. The same
// key again publishes nothing. Frame thread only.
AtomTimings& PublishAtomTimings(std::uint64_t frameKey);

} // namespace yq::render
