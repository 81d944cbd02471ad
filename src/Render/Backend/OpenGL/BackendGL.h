#pragma once
// BackendGL: the OpenGL back end. It opens a 3.3 core context on the application
// window, loads the GL entry points, reads the driver's identity, version,
// extensions and limits into its capability record, and presents every frame,
// keeping one fence per present whose GPU work may still run. The GL storage of
// resources and the frame replay build on this object.

#include "Render/Backend/Common/BackendBase.h"
#include "Render/Backend/OpenGL/CompletionOwnerGL.h"
#include "Render/Backend/OpenGL/GLLoader.h"
#include "Render/Backend/OpenGL/GLPlatform.h"
#include "Render/Backend/OpenGL/FrameReplayGL.h"
#include "Render/Backend/OpenGL/ReadbackGL.h"
#include "Render/Backend/OpenGL/ShaderProgramCacheGL.h"
#include "Render/Backend/OpenGL/StateCacheGL.h"

#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace yq::render {

class BufferGL;
class TextureGL;
class SamplerGL;
class ShaderGL;
class RenderTargetGL;
class PipelineGL;
struct RenderStats;

// Counters of the draw path.
struct DrawStatisticsGL {
    std::uint64_t queryShaderConstant = 0;
    std::uint64_t drawCalls = 0;
    std::uint64_t vertices = 0;
    std::uint64_t instancesRendered = 0;
    std::uint64_t refusedDraws = 0;
    std::uint64_t bufferWrites = 0;
    std::uint64_t bufferUploadBytes = 0;
    std::uint64_t textureWrites = 0;
    std::uint64_t textureUploadBytes = 0;
    std::uint64_t stagedUploadFrames = 0;
    std::uint64_t stagedUploadBytes = 0;
    std::uint64_t stagedBufferCopies = 0;
    std::uint64_t stagedTextureWrites = 0;
    // Writes into a lasting mapping of a dynamic index buffer: straight into it,
    // and through the driver because a GPU command may still touch its bytes.
    std::uint64_t mappedBufferWrites = 0;
    std::uint64_t mappedBufferWritesDeferred = 0;
    // Reads of such a buffer that waited for a GPU copy into it.
    std::uint64_t mappedBufferReadWaits = 0;
};
// Texture write flag: the data pointer is an offset into the bound pixel unpack
// buffer.
inline constexpr std::uint32_t kTextureWriteFromUnpackBuffer = 8;

// The nine source strings a shader is compiled from, in order: version line,
// separate-objects extension (desktop) or "\n", include extensions or "\n", 64-bit
// float extensions or "\n", API define, stage define, border-clamp define, the
// shared built-in text, the source.
struct ShaderPreambleOptions {
    std::string versionLine = "#version 330 core\n";
    bool gles = false;
    bool includeExtensions = false;
    bool doubles = false;
    bool clampToBorder = true;
    std::string sharedText;
};
std::array<std::string_view, 9> BuildShaderSourceStrings(const ShaderPreambleOptions& options, ShaderType stage,
                                                         std::string_view source);
// Parses the strings with glslang for the stage; false with glslang's log.
bool ValidateShader(std::string& log, ShaderType stage, std::span<const std::string_view> strings);
// The process-wide set-up of the shader validator (counted: every back end calls
// both once).
bool InitializeShaderValidation();
void FinalizeShaderValidation();
// The GL usage hint of a resource usage.
GLenum GetBufferUsageGL(ResourceUsage usage);

class BackendGL final : public BackendBase,
                        public FrameSource,
                        public FramePublisher,
                        public FrameCompletion {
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
    // The context's extensions whose names contain `word` (any case), sorted, joined by ", ".
    std::string FindExtensions(std::string_view word) const;
    // Whether a vertex shader of the version line and the probe text compiles: the
    // probe enables the include and line-directive extensions.
    bool ProbeIncludeSupport(std::string_view versionLine, std::string_view probe);
    bool IsDesktopGL() const { return !gles_; }
    bool IsGLES() const { return gles_; }
    bool VersionAtLeast(bool applies, int major, int minor) const { return applies && version_.AtLeast(major, minor); }
    bool VersionAtMost(bool applies, int major, int minor) const {
        return applies && (version_.major < major || (version_.major == major && version_.minor <= minor));
    }
    GLVersion GetVersion() const { return version_; }
    const std::string& GetGlslVersionLine() const { return glslVersionLine_; }
    std::size_t GetPendingFenceCount() const { return presentFences_.size(); }
    // The idle check's submission timeline; null before the check starts and after it passed.
    CompletionOwnerGL* GetCompletionOwner() { return completionOwner_.get(); }
    StateCacheGL& GetStateCache() { return stateCache_; }

    // Viewport and scissor through a cache that skips unchanged values; force
    // invalidates it first.
    void SetViewportScissor(const RectI& viewport, bool scissorEnabled, const RectI& scissor, bool force);
    // A fence after the work issued so far, flushed to the GPU; with a statistics
    // record both calls are counted and timed.
    GLsync InsertFence(RenderStats* timing = nullptr);
    UploadStatisticsMap& GetUploadStatistics() { return uploadStatistics_; }
    // The renderer's statistics record the replay, uploads (with their times) and
    // the completion owner count into; null while statistics are off.
    void SetRenderStatistics(RenderStats* record) override {
        stats = record;
        stateCache_.SetStatistics(record);
        if (completionOwner_)
            completionOwner_->SetStatistics(record);
    }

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
    bool PublishSealedFrame(std::unique_ptr<SealedFrame>& frame) override;
    void ProcessDeferredReleases() override;
    FrameReplay* EnableFrameReplay() override { return &GetFrameReplayGL(); }
    std::uint32_t GetCompilingProgramCount() override;
    std::uint64_t ReadBufferAsync(BufferBase* buffer, std::uint64_t offset, std::uint64_t size) override;
    std::uint64_t ReadTextureAsync(TextureBase* texture) override;
    std::uint64_t ReadSwapChainAsync() override;
    void PollAsyncReads() override;
    void Update() override;
    // One step of the idle completion self-check: false while it runs, true once
    // it has passed or failed (logged either way).
    bool RunIdleCompletionSelfCheck() override;
    // Gives back every GL object the back end owns (replay, readbacks, tables,
    // program cache, staging rings, fences, its vertex array and readback
    // framebuffer) while the context still exists; the destructor calls it.
    void ReleaseGLResources();
    // Scans GL object names 0 to 999 for objects left behind (at shutdown, after
    // every resource was released); true when none that counts was found.
    bool CheckResources();
    std::uint8_t GetAsyncReadState(std::uint64_t ticket) override;
    bool TakeAsyncReadResult(std::uint64_t ticket, AsyncReadResult& out) override;
    void CancelAsyncRead(std::uint64_t ticket) override;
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
    bool WaitForFrameRenderingIsComplete(std::uint64_t presentIndex, std::uint64_t timeoutNs) override;
    std::uint64_t GetPresentCount() const override { return presentCount_; }
    bool SuspendSurface() override { return true; }
    bool DestroyContextForTest() override { return false; }
    bool RestoreSurface(void*, void*) override { return true; }
    bool QuerySwapChainInfo(SwapChainInfo& out) override;
    // VR swap chains over the installed runtime tables (render thread only).
    void* OculusCreateTextureSwapChain(std::uint32_t& length, const TextureRef*& textures, void* session,
                                       std::uint8_t layered, const OvrTextureSwapChainDesc& desc) override;
    void* OculusCreateMirrorTexture(TextureRef& out, void* session, const OvrMirrorTextureDesc& desc) override;
    PixelFormat OpenXRGetSwapchainFormat(void* session, std::span<const PixelFormat> requested) override;
    void* OpenXRCreateSwapchain(std::vector<TextureRef>& out, void* session, PixelFormat format, std::uint32_t width,
                                std::uint32_t height, std::uint32_t samples, std::uint32_t arraySize) override;
    std::uint64_t QueryVrGraphicsDevice() override { return 0; }
    bool OpenVRSubmit(std::uint32_t eye, TextureBase* texture) override;
    bool BlitRenderTarget(RenderTargetBase* source, RenderTargetBase* destination, const RectI& from, const RectI& to,
                          std::uint64_t attachments) override;
    bool WriteBuffer(BufferBase* buffer, std::uint64_t offset, const void* data, std::uint64_t size,
                     std::uint32_t flags) override;
    bool CopyBuffer(BufferBase* source, std::uint64_t sourceOffset, BufferBase* destination,
                    std::uint64_t destinationOffset, std::uint64_t size) override;
    bool ReadBuffer(BufferBase* buffer, std::uint64_t offset, std::uint64_t size, void* destination) override;
    using BackendBase::WriteTexture;
    // Rounds the region to whole blocks of the texture's format and clamps it to
    // each level; refuses, before writing anything, data short of every level's bytes.
    bool WriteTexture(TextureBase* texture, std::uint32_t level, const TextureRegion& region, PixelFormat format,
                      const void* data, std::uint64_t size, std::uint32_t flags,
                      std::uint32_t levelCount = 1) override;
    // Refuses, before writing anything, levels that need more than `capacity`;
    // reads only levels the texture has.
    bool ReadTexture(TextureBase* texture, const TextureRegion& region, std::uint32_t firstLevel,
                     std::uint32_t levelCount, PixelFormat format, void* destination,
                     std::uint64_t capacity) override;
    bool GenerateMipmaps(TextureBase* texture) override;
    bool ClearRenderTarget(RenderTargetBase* target, std::uint64_t attachments, const ClearValues& values) override;
    bool BeginRegion(std::string_view name) override;
    bool EndRegion() override;
    bool InsertMarker(std::string_view text) override;
    std::uint64_t GetDefaultRenderTargetAttachments() const override { return defaultAttachments_; }
    bool IsDebugMarkingEnabled() const override { return features_.debugLevel != 0; }
    bool ClearRenderTargetColor(RenderTargetBase* target, const std::array<float, 4>& color) override;
    bool ClearRenderTargetDepth(RenderTargetBase* target, float depth) override;
    bool BlitRenderTargetColor(RenderTargetBase* source, RenderTargetBase* destination, const RectI& from,
                               const RectI& to) override;
    std::unique_ptr<RenderTargetBase> CreateRenderTargetStorage(const RenderTargetDesc&, std::span<TextureBase* const>,
                                                                std::string_view name) override;
    // The storage form with explicit views: one layer per attachment (none: every
    // layer of a layered texture), all layers as multiview, and one mip level per
    // attachment (none: level 0). Multiview needs the driver's multiview and
    // excludes explicit layers. Null on any refusal.
    std::unique_ptr<RenderTargetBase> CreateRenderTargetStorage(const RenderTargetDesc& desc,
                                                                std::span<TextureBase* const> textures,
                                                                std::string_view name,
                                                                std::span<const std::uint32_t> layers, bool multiview,
                                                                std::span<const std::uint32_t> levels);
    std::unique_ptr<RenderTargetBase> CreateMultiviewRenderTargetStorage(const RenderTargetDesc& desc,
                                                                         std::span<TextureBase* const> textures,
                                                                         std::string_view name) override;
    std::unique_ptr<PipelineBase> CreatePipelineStorage(const PipelineRecord& record) override;
    std::uint32_t QueryPipelineCompileStatus(const PipelineRecord& record) override;
    std::unique_ptr<RenderTargetBase> CreateRenderTargetViewsStorage(const RenderTargetViewsRecord& views) override;
    std::unique_ptr<ShaderBase> CreateShaderStorage(const ShaderRecord& record) override;
    std::unique_ptr<TextureBase> CreateTextureStorage(const TextureDesc& desc, PixelFormat dataFormat,
                                                      const void* data, bool generateMips,
                                                      std::string_view name) override;
    std::unique_ptr<TextureBase> CreateExternalTextureStorage(const TextureDesc& desc,
                                                              std::uint64_t nativeTexture) override;
    std::unique_ptr<BufferBase> CreateBufferStorage(const BufferDesc& desc, const void* data, std::string_view name,
                                                    std::int32_t passThrough) override;
    std::unique_ptr<SamplerBase> CreateSamplerStorage(const SamplerParams& params) override;

    // ---- storage support (render thread) ----
    // Labels kinds 0-4: shader, program, buffer, texture, framebuffer.
    void LabelObject(std::uint32_t kind, GLuint name, std::string_view text);
    void DestroyBufferStorage(BufferGL& buffer);
    // Reads bytes of an index-tracking buffer back for its tracker, through the copy
    // read target (binding the element-array target would change the bound vertex array).
    bool ReadIndexBytes(BufferGL& buffer, std::uint64_t offset, std::uint64_t size, std::uint8_t* out);
    void DestroyTextureStorage(TextureGL& texture);
    void DestroySamplerStorage(SamplerGL& sampler);
    void DestroyShaderStorage(GLuint shader);
    void DestroyRenderTargetStorage(RenderTargetGL& target);
    ShaderProgramCacheGL& GetProgramCache() { return *programCache_; }
    std::uint32_t GetTextureUnitLimit() const { return limits_.textureUnits; }
    std::uint32_t GetUniformBufferBindingLimit() const { return limits_.uniformBufferBindings; }
    bool IsParallelCompile() const { return parallelShaderCompile_; }
    void EnsureUniformScratchSize(std::size_t bytes) {
        if (constantScratch_.size() < bytes)
            constantScratch_.resize(bytes);
    }
    std::size_t GetConstantScratchSize() const { return constantScratch_.size(); }
    ShaderPreambleOptions GetShaderPreambleOptions() const;
    DrawStatisticsGL& GetDrawStatistics() { return drawStats_; }
    // The handle of the render target owning a framebuffer name; empty for an
    // unknown name. When the owner's handle is no longer valid the name is set to
    // the default framebuffer's and the handle is empty.
    ResourceHandle FindRenderTargetByFramebuffer(GLuint& framebuffer);
    // Re-creates a 2D target's attachments at a new size.
    bool ResizeRenderTarget(RenderTargetGL& target, std::uint32_t width, std::uint32_t height);

    // The frame replay, made on first use and destroyed with the back end.
    RenderFrameReplayGL& GetFrameReplayGL();
    bool HasFrameReplay() const { return frameReplay_ != nullptr; }

    // ---- staged uploads (render thread) ----
    // Copies a frame's whole upload payload into the next buffer of a ring of four;
    // buffer and texture writes of the frame then read from it on the GPU.
    bool BeginStagedUploads(const void* payload, std::uint64_t length);
    void EndStagedUploads();
    bool IsUploadStagingEnabled() const { return features_.stagedUploads != 0; }
    bool CopyStagedToBuffer(BufferBase* buffer, std::uint64_t destinationOffset, std::uint64_t sourceOffset,
                            std::uint64_t size);
    bool WriteTextureFromStaging(TextureBase* texture, std::uint32_t level, const TextureRegion& region,
                                 PixelFormat format, std::uint64_t offset, std::uint64_t size,
                                 std::uint32_t levelCount = 1);
    std::uint32_t GetStagingRingIndex() const { return stagingRingIndex_; }
    // Test hook: staging on or off whatever the context offers.
    void SetUploadStagingForTest(bool on) { features_.stagedUploads = on ? 1 : 0; }

    // ---- lasting write mappings of dynamic index buffers (render thread) ----
    // A dynamic index buffer is made immutable and kept mapped (coherent) where
    // the context allows it, so that a write is the tracker's copy straight into
    // the mapping. That is sound only once no submitted command can still touch
    // the bytes: every draw, copy and readback that reaches such a buffer notes
    // it here, and the buffer-use fence that follows (inserted at the next write
    // of the buffer or at Present) must have signalled before a write goes in place.
    void NoteBufferUse(BufferGL& buffer, bool writes = false);
    // Copies a mapped buffer's bytes once every GPU copy into it has landed (waits
    // only then, as mapping the range for reading would).
    void ReadMappedBuffer(BufferGL& buffer, std::uint64_t offset, std::uint64_t size, void* out);
    // Whether no submitted GPU command can still touch a mapped buffer's bytes;
    // polls the fences, never waits.
    bool MappedBufferIdle(BufferGL& buffer);
    // Test hooks: new dynamic index buffers with or without a lasting mapping;
    // buffer-use fences taken as not signalled (as a busy GPU leaves them).
    void SetLastingIndexMappingsForTest(bool on) { lastingIndexMappings_ = on; }
    void HoldBufferFencesForTest(bool hold) { holdBufferFences_ = hold; }
    // Orphaned plain stores get these bytes from the "driver" before the back end's own
    // handling, as a driver may leave a store's old bytes or anything else there.
    void SetOrphanLeftoversForTest(std::optional<std::uint8_t> fill) { orphanLeftovers_ = fill; }
    // Waits until the readback slots' copy threads have no copy left running.
    void WaitReadbackCopiesForTest();

    // ---- draw submission (render thread) ----
    BufferGL* FindBuffer(const ResourcePair& pair);
    TextureGL* FindTexture(const ResourcePair& pair);
    SamplerGL* FindSampler(const ResourcePair& pair);
    bool BindConstant(const ProgramUniform& uniform, const void* data, std::size_t length);
    bool BindVertexData(const ShaderProgramGL& program, const VertexStreamBinding* const* streams, std::size_t count,
                        std::uint32_t baseVertex, std::uint32_t baseInstance);
    bool Draw(PipelineGL* pipeline, RenderTargetGL* target, const VertexStreamBinding* indexStream,
              const VertexStreamBinding* const* streams, std::size_t streamCount, const DrawRange* ranges,
              std::size_t rangeCount);
    void NativeDrawArrays(GLenum mode, std::uint32_t first, std::uint32_t count, std::uint32_t baseInstance,
                          std::uint32_t instanceCount);
    void NativeDrawElements(GLenum mode, GLenum type, std::uint64_t offset, std::uint32_t count,
                            std::uint32_t baseInstance, std::uint32_t instanceCount, std::uint32_t baseVertex);
    void SetDrawBuffers(RenderTargetGL* target, std::uint64_t colorMask);
    // The next draw sets up all its state again.
    void InvalidateLastDraw() { lastDraw_.valid = false; }
    // Issues `ranges` with everything the last accepted draw set up (its target,
    // program, vertex and index streams), without checking them again: for a replayed
    // frame's draw whose state equals the draw before it, all of whose ranges the
    // frame's validation proved. Only when `CanRepeatDraw`: the last draw was of
    // `pipeline` onto `target` and nothing has changed its set-up since.
    bool CanRepeatDraw(const PipelineGL* pipeline, const RenderTargetGL* target) const;
    bool RepeatDraw(PipelineGL* pipeline, RenderTargetGL* target, const DrawRange* ranges,
                    std::size_t rangeCount);
    // Whether the draw features take every range's base vertex and instance for the
    // last draw's kind (indexed or not), so that a repeat never sets vertex input up
    // again and cannot fail once `CanRepeatDraw` holds.
    bool RepeatsWithoutRebinding() const {
        return (caps_.drawingCommands &
                (lastDraw_.hadIndex ? DrawingCommandsBaseVertexBaseInstance : DrawingCommandsBaseInstance)) != 0;
    }
    // Test hook: the draw features the draw path applies.
    void SetDrawFeaturesForTest(std::uint32_t flags) { caps_.drawingCommands = flags; }

    bool SubmitFrame(SubmittedFrame&& frame) override;

    // ---- frame hand-over (FrameSource, FrameCompletion) ----
    // An execution lease for the frame the request describes; its id lands in
    // `request.ticket`. The answers are the replay's reservation results.
    int SubmitRequest(const FrameRequest& data, FrameRequest& request) override;
    void ReleaseRequest(FrameRequest& request) override;
    std::unique_ptr<RecordedFrame> TakeShell() override;
    // The owner's replay step: consumes and replays the pending frame, then runs
    // the completion work; false without a pending frame or off the owner thread.
    bool ConsumePublishedFrame(CompletionReport& report, std::uint64_t a, std::uint64_t b) override;
    void SetReportMode(bool on) override { reportMode_ = on; }
    bool IsReportMode() const override { return reportMode_; }
    // Creations still queued (texture and buffer uploads among them), programs
    // still compiling and a published frame not yet replayed, each counted.
    std::uint32_t HasPendingWork() override;

    // ---- BackendInfo ----
    bool IsRenderThread() const override { return std::this_thread::get_id() == renderThread_; }
    void SetThreadRenderAccess(std::uint8_t) override {}
    BackendType GetBackendType() const override { return BackendType::GL; }
    // The readback slots: live requests, reserved, staging and result bytes.
    ReplayStatistics GetReplayStatistics() const override;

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
    bool IsValidTextureRef(const TextureRef& ref) const;
    TextureRef AdoptRuntimeTexture(const TextureDesc& desc, std::uint32_t glName, std::string_view name);
    void InitCaps();
    std::uint8_t InitDebugging(std::uint8_t level);
    void InitFeatures(std::int8_t uploadStaging);
    void DeleteFences();
    bool DrawInternal(PipelineGL* pipeline, const VertexStreamBinding* indexStream,
                      const VertexStreamBinding* const* streams, std::size_t streamCount, const DrawRange* ranges,
                      std::size_t rangeCount, RenderTargetGL* target);
    // The native draw calls of `ranges` after their state is set up, with base
    // vertex and instance as far as applied already, then the statistics; remembers
    // the set-up for the next draw.
    bool IssueDraws(PipelineGL& pipeline, RenderTargetGL* target, const VertexStreamBinding* indexStream,
                    const VertexStreamBinding* const* streams, std::size_t streamCount, const DrawRange* ranges,
                    std::size_t rangeCount, std::uint32_t appliedVertex, std::uint32_t appliedInstance, bool repeated);
    // Refuses a draw whose indices or vertices reach past the bound buffers.
    bool CheckDrawReach(const VertexStreamBinding* indexStream, const VertexStreamBinding* const* streams,
                        std::size_t streamCount, const DrawRange* ranges, std::size_t rangeCount);
    GLuint BindForWrite(BufferGL& buffer);
    // A write of a buffer without a lasting mapping: through a mapping of the range
    // the tracker fills, or `glBufferSubData`; false when the mapping failed.
    bool WriteThroughDriver(BufferGL& buffer, std::uint64_t offset, const void* data, std::uint64_t size,
                            std::uint32_t flags);
    std::uint32_t SelectColorDrawBuffer(RenderTargetGL* target, std::uint32_t index);
    ReadbackStagingGL* ReadbackSet();
    // Drops the readback framebuffer when it holds the texture being deleted.
    void ForgetReadbackTexture(GLuint texture);
    bool AllocateReadbackStaging(std::uint64_t ticket);
    void SubmitReadback(std::uint64_t ticket, bool ok);
    std::uint64_t ReadPixelsAsync(TextureBase* texture, std::uint32_t width, std::uint32_t height);
    void ReleaseReadbacks();

    struct LastDraw {
        PipelineGL* pipeline = nullptr;
        RenderTargetGL* target = nullptr;
        bool hadIndex = false;
        std::size_t streamCount = 0;
        VertexStreamBinding index; // its layout is the caller's: only compared by address
        GfxVertexComponentFormat indexFormat = GfxVertexComponentFormat::UInt8;
        std::array<VertexStreamBinding, 4> streams{};
        std::uint32_t baseVertex = 0;
        std::uint32_t baseInstance = 0;
        bool valid = false;
        // Whether a stream's buffer has a lasting mapping, and the buffer-use
        // serial its buffers were noted with (a repeat notes them again once it moved).
        bool touchesMapped = false;
        std::uint64_t useSerial = 0;
    };
    LastDraw lastDraw_;
    void NoteMappedBufferUse(BufferGL& buffer);
    FenceRing bufferFences_;
    bool lastingIndexMappings_ = true;
    bool holdBufferFences_ = false;
    std::optional<std::uint8_t> orphanLeftovers_;
    std::unique_ptr<RenderFrameReplayGL> frameReplay_;
    std::unique_ptr<ReadbackStagingGL> readback_;
    struct IdleSelfCheck {
        bool started = false;
        bool done = false;
        std::uint32_t ticks = 0;
        std::uint64_t presentAtStart = 0;
        std::uint64_t readback = 0;
    };
    IdleSelfCheck idleCheck_;
    // Made by the idle check on first use; gone once the check has passed.
    std::unique_ptr<CompletionOwnerGL> completionOwner_;
    bool FailIdleCheck(const char* reason);
    std::unique_ptr<ShaderProgramCacheGL> programCache_;
    std::vector<std::uint8_t> constantScratch_;
    std::vector<bool> attribBits_;
    std::unordered_map<GLuint, RenderTargetGL*> framebufferMap_;
    GLuint defaultFramebuffer_ = 0;
    std::uint64_t defaultDrawBuffers_ = ~0ull;
    bool parallelShaderCompile_ = false;
    bool gles_ = false;
    bool glslangReady_ = false;
    DrawStatisticsGL drawStats_;
    std::array<GLuint, 4> stagingRing_{};
    std::uint32_t stagingRingIndex_ = 0;
    GLuint stagingCurrent_ = 0;
    std::uint64_t stagingLength_ = 0;
    const std::uint8_t* stagingPayload_ = nullptr;
    bool stagingLogged_ = false;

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
    // The statistics record the front end hands over (the base's `stats`).
    RenderStats*& renderStats_ = stats;
    std::uint64_t presentCount_ = 0;
    // The OpenVR compositor of the current OpenVR initialisation.
    void* compositor_ = nullptr;
    std::uint32_t compositorToken_ = 0;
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
