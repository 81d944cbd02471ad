#pragma once
// BackendGL: the OpenGL back end. It opens a 3.3 core context on the application
// window, loads the GL entry points, reads the driver's identity, version,
// extensions and limits into its capability record, and presents every frame,
// keeping one fence per present whose GPU work may still run. The GL storage of
// resources and the frame replay build on this object.

#include "Render/Backend/Common/BackendBase.h"
#include "Render/Backend/OpenGL/GLLoader.h"
#include "Render/Backend/OpenGL/GLPlatform.h"
#include "Render/Backend/OpenGL/StateCacheGL.h"

#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace yq::render {

class BackendGL final : public BackendBase {
public:
    // The platform is made from the params' SDL window at Init unless given.
    explicit BackendGL(std::unique_ptr<GLPlatform> platform = nullptr);
    ~BackendGL() override;

    // Opens the context and reads the capabilities; false (after "Failed to
    // initialize OpenGL context") when the context or a required entry point is
    // missing.
    bool Init(const BackendParams& params);

    bool HasExtension(std::string_view name) const { return extensions_.contains(std::string(name)); }
    bool HasAnyExtension(std::string_view a, std::string_view b) const { return HasExtension(a) || HasExtension(b); }
    bool VersionAtLeast(bool applies, int major, int minor) const { return applies && version_.AtLeast(major, minor); }
    GLVersion GetVersion() const { return version_; }
    const std::string& GetGlslVersionLine() const { return glslVersionLine_; }
    std::size_t GetPendingFenceCount() const { return presentFences_.size(); }
    StateCacheGL& GetStateCache() { return stateCache_; }

    // Viewport and scissor through a cache that skips unchanged values; force
    // invalidates it first.
    void SetViewportScissor(const RectI& viewport, bool scissorEnabled, const RectI& scissor, bool force);
    void InvalidateViewportCache() { viewportValid_ = false; }
    // A fence after the work issued so far, flushed to the GPU.
    GLsync InsertFence();
    UploadStatisticsMap& GetUploadStatistics() { return uploadStatistics_; }

    struct ShaderPrecision {
        ShaderPrecisionType type = ShaderPrecisionType::LowFloat;
        GLint rangeMin = 0;
        GLint rangeMax = 0;
        GLint precision = 0;
    };
    // Precisions of vertex and fragment shaders (when the driver reports them).
    const std::vector<ShaderPrecision>& GetShaderPrecisions(ShaderType stage) const {
        static const std::vector<ShaderPrecision> none;
        const auto it = precisions_.find(stage);
        return it != precisions_.end() ? it->second : none;
    }

    // ---- Backend ----
    bool PublishSealedFrame(SealedFrame*) override { return false; }
    void ProcessDeferredReleases() override;
    FrameReplay* EnableFrameReplay() override { return nullptr; }
    std::uint32_t GetCompilingProgramCount() override { return 0; }
    std::uint64_t ReadBufferAsync(BufferBase*, std::uint64_t, std::uint64_t) override { return 0; }
    std::uint64_t ReadTextureAsync(TextureBase*) override { return 0; }
    std::uint64_t ReadSwapChainAsync() override { return 0; }
    void PollAsyncReads() override {}
    void Update() override;
    bool RunIdleCompletionSelfCheck() override { return true; }
    std::uint8_t GetAsyncReadState(std::uint64_t) override { return 0; }
    bool TakeAsyncReadResult(std::uint64_t, AsyncReadResult&) override { return false; }
    void CancelAsyncRead(std::uint64_t) override {}
    void ResetState() override;
    bool BeginFrame(std::uint64_t frameCounter, std::uint64_t frameNumber, std::uint32_t count) override;
    FrameReplayHost* GetFrameReplayHost() override { return nullptr; }
    FrameReplayConsumer* GetFrameReplayConsumer() override { return nullptr; }
    void EndFrame() override {
        frameBegun_ = false;
        frameReplayed_ = false;
    }
    bool Flush(std::uint32_t flags) override;
    bool Finish(std::uint32_t flags) override;
    bool Present(std::uint64_t* presentIndex = nullptr) override;
    bool SetSwapInterval(VSyncMode mode) override;
    bool WaitForFrameRenderingIsComplete() override;
    std::uint64_t GetPresentCount() const override { return presentCount_; }
    bool SuspendSurface() override { return true; }
    bool DestroyContextForTest() override { return false; }
    bool RestoreSurface(void*, void*) override { return true; }
    bool QuerySwapChainInfo(SwapChainInfo& out) override;
    std::uint64_t OculusCreateTextureSwapChain(void*, const void*) override { return 0; }
    std::uint64_t OculusCreateMirrorTexture(void*, const void*) override { return 0; }
    std::int64_t OpenXRGetSwapchainFormat(const std::int64_t*, std::uint32_t) override { return 0; }
    std::uint64_t OpenXRCreateSwapchain(void*, const void*) override { return 0; }
    std::uint64_t QueryVrGraphicsDevice() override { return 0; }
    bool OpenVRSubmit(std::uint32_t, TextureBase*) override { return false; }
    bool BlitRenderTarget(RenderTargetBase*, RenderTargetBase*, const RectI&, const RectI&, std::uint64_t) override {
        return false;
    }
    bool WriteBuffer(BufferBase*, std::uint64_t, const void*, std::uint64_t, std::uint32_t) override { return false; }
    bool CopyBuffer(BufferBase*, std::uint64_t, BufferBase*, std::uint64_t, std::uint64_t) override { return false; }
    bool ReadBuffer(BufferBase*, std::uint64_t, std::uint64_t, void*) override { return false; }
    using BackendBase::WriteTexture;
    bool WriteTexture(TextureBase*, std::uint32_t, const TextureRegion&, PixelFormat, const void*, std::uint64_t,
                      std::uint32_t) override {
        return false;
    }
    bool ReadTexture(TextureBase*, const TextureRegion&, std::uint32_t, std::uint32_t, PixelFormat, void*,
                     std::uint64_t) override {
        return false;
    }
    bool GenerateMipmaps(TextureBase*) override { return false; }
    bool ClearRenderTarget(RenderTargetBase*, std::uint64_t, const ClearValues&) override { return false; }
    bool BeginRegion(std::string_view name) override;
    bool EndRegion() override;
    bool InsertMarker(std::string_view text) override;
    std::uint64_t GetDefaultRenderTargetAttachments() const override { return defaultAttachments_; }
    bool IsDebugMarkingEnabled() const override { return features_.debugLevel != 0; }
    bool ClearRenderTargetColor(RenderTargetBase*, const std::array<float, 4>&) override { return false; }
    bool ClearRenderTargetDepth(RenderTargetBase*, float) override { return false; }
    bool BlitRenderTargetColor(RenderTargetBase*, RenderTargetBase*, const RectI&, const RectI&) override {
        return false;
    }
    // GL storage of resources is not part of this back end yet: every storage
    // creation is refused with an error, so handles come back empty.
    std::unique_ptr<RenderTargetBase> CreateRenderTargetStorage(const RenderTargetDesc&, std::span<TextureBase* const>,
                                                                std::string_view name) override;
    std::unique_ptr<PipelineBase> CreatePipelineStorage(const PipelineRecord& record) override;
    std::uint32_t QueryPipelineCompileStatus(const PipelineRecord&) override { return 0; }
    std::unique_ptr<RenderTargetBase> CreateRenderTargetViewsStorage(const RenderTargetViewsRecord& views) override;
    std::unique_ptr<ShaderBase> CreateShaderStorage(const ShaderRecord& record) override;
    std::unique_ptr<TextureBase> CreateTextureStorage(const TextureDesc&, PixelFormat, const void*, bool,
                                                      std::string_view name) override;
    std::unique_ptr<TextureBase> CreateExternalTextureStorage(const TextureDesc&, std::uint64_t) override;
    std::unique_ptr<BufferBase> CreateBufferStorage(const BufferDesc&, const void*, std::string_view name,
                                                    std::int32_t) override;
    std::unique_ptr<SamplerBase> CreateSamplerStorage(const SamplerParams&) override;

    bool SubmitFrame(SubmittedFrame&& frame) override;
    void SetReportMode(bool on) override { reportMode_ = on; }
    bool IsReportMode() const override { return reportMode_; }

    // ---- BackendInfo ----
    bool IsRenderThread() const override { return std::this_thread::get_id() == renderThread_; }
    void SetThreadRenderAccess(std::uint8_t) override {}
    BackendType GetBackendType() const override { return BackendType::GL; }
    ReplayStatistics GetReplayStatistics() const override { return {}; }

    // The effective debug level for a requested one, given which debug entry
    // points exist and whether the context is a debug context.
    static std::uint8_t DecideDebugLevel(std::uint8_t requested, bool haveCallback, bool haveControl,
                                         bool debugContext, bool haveObjectLabel);
    // Staged uploads: on when asked (1) and the context is at least 3.1.
    static bool DecideUploadStaging(std::int8_t option, GLVersion version);
    // Default framebuffer attachments of a depth mode.
    static std::uint64_t DefaultAttachmentsOf(DepthBufferMode mode);

private:
    void InitExtensions();
    void InitCaps();
    std::uint8_t InitDebugging(std::uint8_t level);
    void InitFeatures(std::int8_t uploadStaging);
    void DeleteFences();

    std::unique_ptr<GLPlatform> platform_;
    std::thread::id renderThread_;
    bool contextOpen_ = false;
    std::unordered_set<std::string> extensions_;
    GLVersion version_;
    std::string glslVersionLine_;
    bool forceGLStateRefresh_ = false;
    std::uint64_t defaultAttachments_ = RTAttachmentColor0;
    GLuint defaultVertexArray_ = 0;
    GLuint readbackFramebuffer_ = 0;
    std::int32_t maxLabelLength_ = 0;
    StateCacheLimits limits_;
    StateCacheGL stateCache_;
    std::unordered_map<std::uint64_t, GLsync> presentFences_;
    std::unordered_map<ShaderType, std::vector<ShaderPrecision>> precisions_;
    void InitShaderPrecisions();
    RectI viewport_;
    RectI scissor_;
    bool viewportValid_ = false;
    UploadStatisticsMap uploadStatistics_;
    std::uint64_t presentCount_ = 0;
    bool frameBegun_ = false;
    bool frameReplayed_ = false;
    bool reportMode_ = false;
};

// "Renderer/..." statistics and log texts read driver strings through this: null
// reads as an empty text.
inline const char* SafeGLString(const GLubyte* text) {
    return text ? reinterpret_cast<const char*>(text) : "";
}

} // namespace yq::render
