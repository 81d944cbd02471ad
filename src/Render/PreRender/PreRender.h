#pragma once
// The renderer front end every subsystem renders through: it owns the frame
// recorder and the per-frame clock and state flags, and forwards resource
// creation and debug regions into the frame being recorded or, on a back end that
// does not record into frames, straight to the back end. One thread at a time.

#include "Render/Backend/Common/Backend.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/FrameBuilder.h"
#include "Render/RenderStats.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace yq::render {

class Renderer;

// Recorded operation kinds of debug regions and markers.
inline constexpr std::uint32_t kOpBeginRegion = 12;
inline constexpr std::uint32_t kOpEndRegion = 13;
inline constexpr std::uint32_t kOpInsertMarker = 14;

class PreRender {
public:
    PreRender() = default;
    PreRender(const PreRender&) = delete;
    PreRender& operator=(const PreRender&) = delete;
    virtual ~PreRender() = default;

    bool TestStateFlags(std::uint64_t mask) const { return (rendererStateFlags & mask) != 0; }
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
    ResourceHandle CreateBuffer(BufferCreateRecord record);
    ResourceHandle CreateSampler(SamplerCreateRecord record);
    ResourceHandle CreateTexture(TextureCreateRecord record);
    ResourceHandle CreateShader(ShaderRecord record);
    ResourceHandle CreateRenderTarget(RenderTargetRecord record);
    ResourceHandle CreateRenderTargetResource(RenderTargetViewsRecord record);
    ResourceHandle CreatePipeline(PipelineRecord record);

    // Wires the back end's interfaces (null detaches).
    void AttachBackend(Backend* backend);
    void Shutdown();

    std::uint64_t defaultAttachmentMask = 0;
    bool debugMarkers = false;
    ResourceFactory* resourceFactory = nullptr;
    std::uint64_t frameIndex = 0;
    double frameTime = 0;
    double frameStep = 0;
    std::uint64_t rendererStateFlags = 0;
    FrameRecorder frameRecorder;
    bool drawsSuspended = false;
    BuiltinShaderSourceSlot builtinShaderSources;

private:
    bool RecordRegion(std::uint32_t kind, std::string_view text);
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

} // namespace yq::render
