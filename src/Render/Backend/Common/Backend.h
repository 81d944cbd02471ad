#pragma once
// The back-end interfaces. The front end records and replays its frames against
// one abstract back end obtained from CreateBackend; it never talks to a graphics
// API. Operations are listed in their slot order. Every operation that touches GPU
// objects runs on the render thread (the thread that constructed the back end);
// the any-thread operations forward themselves there through the render-thread
// runner the application installs.

#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/ResourceCreation.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/VrRuntimes.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/RenderEnums.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yq::sdl {
struct Window;
}

namespace yq::render {

class BufferBase;
class TextureBase;
class SamplerBase;
class ShaderBase;
class PipelineBase;
class RenderTargetBase;
class FrameReplayHost;
class FrameReplayConsumer;
class ResourceFactory;
class ResourceQueries;
// The sealed frame the front end publishes is its recorded frame record.
struct RecordedFrame;
using SealedFrame = RecordedFrame;

// The frame replay a back end enables.
class FrameReplay {
public:
    virtual ~FrameReplay() = default;
    // A published frame waits to be consumed.
    virtual bool IsFramePending() const = 0;
    // Asks for the one-time check that the frame pipeline stayed balanced.
    virtual void RequestSelfCheck() = 0;
};
struct ResourceCountersSnapshot;

// Device options settled by video start-up; the back end only reads them.
struct GraphicsOptions {
    std::uint8_t debugLevel = 0;
    bool stateCache = false;
    bool forceGLStateRefresh = false;
    bool preferAsyncBufferTransfers = false;
    std::int8_t uploadStaging = -1;
    DepthBufferMode depthBufferMode = DepthBufferMode::None;
    VSyncMode vsyncMode = VSyncMode::Default;
    std::uint32_t refreshRateHint = 60;
    std::string preferredDevice;
    std::vector<std::string> textList1;
    std::vector<std::string> textList2;
};

// The one creation record of a back end.
struct BackendParams {
    BackendType type = BackendType::Unknown;
    GraphicsOptions options;
    std::shared_ptr<const std::vector<std::string>> builtinShaderSources;
    sdl::Window* windowObject = nullptr; // carried, not read
    void* nativeWindow = nullptr;        // null for a window-less run
    void* nativeWindowExtra = nullptr;   // carried, not read
};

enum DrawingCommandsFlags : std::uint32_t {
    DrawingCommandsBaseVertex = 1,
    DrawingCommandsBaseInstance = 2,
    DrawingCommandsBaseVertexBaseInstance = 4,
    DrawingCommandsMultiBaseVertex = 8,
    DrawingCommandsMultiBaseInstance = 16,
    DrawingCommandsMultiBaseVertexBaseInstance = 32,
};

struct BackendCaps {
    std::uint32_t drawingCommands = 0;
    std::array<bool, kPixelFormatCount> pixelFormatSupported{};
    bool shaderIncludeExtensions = false;
    bool doubles = false;
    bool clampToBorder = false;
    bool multiViewSupported = false;
    std::int32_t multiViewMaxViews = 0;
    bool immutableBuffers = false;
    std::int32_t uniformBufferAlignment = 1;
    // The largest side of a 2D texture (and so of a render target) the device takes.
    std::int32_t maxTextureSize = 16384;
};

struct BackendFeatures {
    std::uint8_t debugLevel = 0;
    std::uint8_t preferAsyncBufferTransfers = 0;
    std::uint8_t stagedUploads = 0;
};

struct ReplayStatistics {
    std::uint64_t occupiedReadSlots = 0;
    std::uint64_t bytesRequested = 0;
    std::uint64_t bytesCopied = 0;
    std::uint64_t bytesTaken = 0;
};

struct AsyncReadResult {
    std::uint8_t state = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
};

struct SwapChainInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::Unknown;
};

struct RectI {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The clear colour of each colour attachment (Color0 to Color3, by index), the depth
// and the stencil.
struct ClearValues {
    std::array<std::array<float, 4>, 4> colors{};
    float depth = 1.0f;
    std::uint32_t stencil = 0;
};

// One live resource as listed for tools.
struct ResourceListEntry {
    std::string name;
    std::uint32_t kind = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t layers = 0;
    std::uint64_t ref1 = 0;
    std::uint64_t ref2 = 0;
};

// A render target created by the back end with its storage.
struct RenderTargetRef {
    ResourceHandle handle;
    RenderTargetBase* storage = nullptr;
};

// The description record of a texture entry.
using TextureDescRecord = TextureInfo;

// The stand-in frame hand-over of the shell until the front end publishes frames:
// the frame's identity and its recorded command bytes (the back end takes them).
struct SubmittedFrame {
    std::uint64_t appFrame = 0;
    std::uint64_t epoch = 0;
    std::uint64_t generation = 0;
    std::vector<std::uint8_t> commands;
};

// Runs callback(argument) on the render thread and waits; false when not run.
using BackendOwnerHook = bool (*)(void* userData, void (*callback)(void*), void* argument);

class Backend {
public:
    virtual ~Backend() = default;                                                            // 0
    // Takes an owning frame: true when accepted (the pointer is then empty).
    virtual bool PublishSealedFrame(std::unique_ptr<SealedFrame>& frame) = 0;                // 1
    virtual void ProcessDeferredReleases() = 0;                                              // 2
    virtual FrameReplay* EnableFrameReplay() = 0;                                            // 3
    virtual std::uint32_t GetCompilingProgramCount() = 0;                                    // 4
    virtual std::uint64_t ReadBufferAsync(BufferBase* buffer, std::uint64_t offset, std::uint64_t size) = 0; // 5
    virtual std::uint64_t ReadTextureAsync(TextureBase* texture) = 0;                        // 6
    virtual std::uint64_t ReadSwapChainAsync() = 0;                                          // 7
    virtual void PollAsyncReads() = 0;                                                       // 8
    virtual void Update() = 0;                                                               // 9
    virtual bool RunIdleCompletionSelfCheck() = 0;                                           // 10
    virtual std::uint8_t GetAsyncReadState(std::uint64_t key) = 0;                           // 11
    virtual bool TakeAsyncReadResult(std::uint64_t key, AsyncReadResult& out) = 0;           // 12
    virtual void CancelAsyncRead(std::uint64_t key) = 0;                                     // 13
    virtual BackendCaps GetCaps() const = 0;                                                 // 14
    virtual BackendFeatures GetFeatures() const = 0;                                         // 15
    virtual void ResetState() = 0;                                                           // 16
    virtual bool BeginFrame(std::uint64_t frameCounter, std::uint64_t frameNumber, std::uint32_t count) = 0; // 17
    virtual FrameReplayHost* GetFrameReplayHost() = 0;                                       // 18
    virtual FrameReplayConsumer* GetFrameReplayConsumer() = 0;                               // 19
    virtual void EndFrame() = 0;                                                             // 20
    virtual bool Flush(std::uint32_t flags) = 0;                                             // 21
    virtual bool Finish(std::uint32_t flags) = 0;                                            // 22
    virtual bool Present(std::uint64_t* presentIndex = nullptr) = 0;                         // 23
    virtual bool SetSwapInterval(VSyncMode mode) = 0;                                        // 24
    // Whether the GPU work of the frame that Present numbered `presentIndex` is
    // complete, waiting at most `timeoutNs` nanoseconds (0: only asks).
    virtual bool WaitForFrameRenderingIsComplete(std::uint64_t presentIndex, std::uint64_t timeoutNs) = 0; // 25
    virtual std::uint64_t GetPresentCount() const = 0;                                       // 26
    virtual bool SuspendSurface() = 0;                                                       // 27
    virtual bool DestroyContextForTest() = 0;                                                // 28
    virtual bool RestoreSurface(void* nativeWindow, void* extra) = 0;                        // 29
    virtual bool QuerySwapChainInfo(SwapChainInfo& out) = 0;                                 // 30
    // VR swap chains (records and runtime tables in VrRuntimes.h). The Oculus
    // chain's textures stay valid until the next call; the caller copies them.
    virtual void* OculusCreateTextureSwapChain(std::uint32_t& length, const TextureRef*& textures, void* session,
                                               std::uint8_t layered, const OvrTextureSwapChainDesc& desc) = 0; // 31
    virtual void* OculusCreateMirrorTexture(TextureRef& out, void* session, const OvrMirrorTextureDesc& desc) = 0; // 32
    // The first requested format the runtime offers (the requester's order wins); Unknown when none.
    virtual PixelFormat OpenXRGetSwapchainFormat(void* session, std::span<const PixelFormat> requested) = 0; // 33
    virtual void* OpenXRCreateSwapchain(std::vector<TextureRef>& out, void* session, PixelFormat format,
                                        std::uint32_t width, std::uint32_t height, std::uint32_t samples,
                                        std::uint32_t arraySize) = 0; // 34
    virtual std::uint64_t QueryVrGraphicsDevice() = 0;                                       // 35
    virtual bool OpenVRSubmit(std::uint32_t eye, TextureBase* texture) = 0;                  // 36
    virtual ResourceHandle GetRenderTargetHandle(const RenderTargetBase* target) = 0;        // 37
    virtual RenderTargetRef CreateRenderTargetViews(const RenderTargetViewsRecord& views) = 0; // 38
    virtual bool BlitRenderTarget(RenderTargetBase* source, RenderTargetBase* destination, const RectI& from,
                                  const RectI& to, std::uint64_t attachments) = 0;           // 39
    virtual ResourceHandle CreateTextureWithStorage(const TextureDesc& desc, const void* data, std::string_view name,
                                                    TextureBase** storage) = 0;              // 40
    virtual ResourceHandle AdoptExternalTextureWithStorage(const TextureDesc& desc, std::uint64_t nativeTexture,
                                                           TextureBase** storage) = 0;       // 41
    virtual std::uint64_t ReadTextureAsyncByHandle(const ResourceHandle& texture) = 0;       // 42
    virtual BufferBase* GetBufferStorageById(std::uint64_t id) = 0;                          // 43
    virtual SamplerBase* GetSamplerStorageById(std::uint64_t id) = 0;                        // 44
    virtual TextureBase* GetTextureStorageById(std::uint64_t id) = 0;                        // 45
    virtual bool GetSamplerDesc(const ResourceHandle& handle, SamplerParams& out) = 0;       // 46
    virtual bool GetBufferDesc(const ResourceHandle& handle, BufferDesc& out) = 0;           // 47
    virtual bool GetTextureDesc(const ResourceHandle& handle, TextureDescRecord& out) = 0;   // 48
    virtual bool ValidatePipelineResources(const PipelineRecord& pipeline) = 0;              // 49
    virtual bool GetShaderDesc(const ResourceHandle& handle, ShaderInfo& out) = 0;           // 50
    virtual void UpdateRenderTargetDesc(RenderTargetBase* target) = 0;                       // 51
    virtual bool GetRenderTargetDesc(const ResourceHandle& handle, RenderTargetDesc& out,
                                     std::vector<ResourceHandle>& attachments, std::uint64_t& revision) = 0; // 52
    virtual ResourceHandle CreateShader(ShaderType type, const char* source, std::size_t length,
                                        std::string_view name) = 0;                          // 53
    virtual ShaderBase* GetShaderStorage(const ResourceHandle& handle) = 0;                  // 54
    virtual ResourceHandle CreateBuffer(const BufferDesc& desc, const void* data, std::string_view name,
                                        std::int32_t passThrough = 0) = 0;                   // 55
    virtual BufferBase* GetBufferStorage(const ResourceHandle& handle) = 0;                  // 56
    virtual ResourceHandle CreatePipeline(const PipelineDesc& desc, std::span<const ResourceHandle> shaders,
                                          const ResourceHandle& target, std::string_view name) = 0; // 57
    virtual PipelineBase* GetPipelineStorage(const ResourceHandle& handle) = 0;              // 58
    virtual ResourceHandle CreateRenderTarget(const RenderTargetDesc& desc, std::span<const ResourceHandle> textures,
                                              std::string_view name) = 0;                    // 59
    virtual RenderTargetBase* GetRenderTargetStorage(const ResourceHandle& handle) = 0;      // 60
    virtual ResourceHandle CreateTexture(const TextureDesc& desc, const void* data, bool generateMips,
                                         std::string_view name) = 0;                         // 61
    virtual TextureBase* GetTextureStorage(const ResourceHandle& handle) = 0;                // 62
    virtual ResourceQueries* GetResourceQueries() = 0;                                       // 63
    virtual ResourceFactory* GetResourceFactory() = 0;                                       // 64
    virtual ResourceHandle CreateSampler(const SamplerParams& desc, std::string_view name) = 0; // 65
    virtual SamplerBase* GetSamplerStorage(const ResourceHandle& handle) = 0;                // 66
    virtual bool WriteBuffer(BufferBase* buffer, std::uint64_t offset, const void* data, std::uint64_t size,
                             std::uint32_t flags) = 0;                                       // 67
    virtual bool CopyBuffer(BufferBase* source, std::uint64_t sourceOffset, BufferBase* destination,
                            std::uint64_t destinationOffset, std::uint64_t size) = 0;        // 68
    virtual bool ReadBuffer(BufferBase* buffer, std::uint64_t offset, std::uint64_t size, void* destination) = 0; // 69
    virtual ResourceHandle AdoptExternalTexture(const TextureDesc& desc, std::uint64_t nativeTexture) = 0; // 70
    // `level` is the base level of the region; each further level of `levelCount`
    // takes the region halved once more, its bytes following the previous level's.
    virtual bool WriteTexture(TextureBase* texture, std::uint32_t level, const TextureRegion& region,
                              PixelFormat format, const void* data, std::uint64_t size, std::uint32_t flags,
                              std::uint32_t levelCount = 1) = 0; // 71
    virtual bool WriteTexture(TextureBase* texture, std::uint32_t level, PixelFormat format, const void* data,
                              std::uint64_t size, std::uint32_t flags) = 0;                  // 72
    virtual bool ReadTexture(TextureBase* texture, const TextureRegion& region, std::uint32_t firstLevel,
                             std::uint32_t levelCount, PixelFormat format, void* destination,
                             std::uint64_t capacity) = 0;                                    // 73
    virtual bool GenerateMipmaps(TextureBase* texture) = 0;                                  // 74
    virtual bool ClearRenderTarget(RenderTargetBase* target, std::uint64_t attachments, const ClearValues& values) = 0; // 75
    virtual bool BeginRegion(std::string_view name) = 0;                                     // 76
    virtual bool EndRegion() = 0;                                                            // 77
    virtual bool InsertMarker(std::string_view text) = 0;                                    // 78
    virtual std::uint64_t GetDefaultRenderTargetAttachments() const = 0;                     // 79
    virtual bool IsDebugMarkingEnabled() const = 0;                                          // 80
    virtual bool ClearRenderTargetColor(RenderTargetBase* target, const std::array<float, 4>& color) = 0; // 81
    virtual bool ClearRenderTargetDepth(RenderTargetBase* target, float depth) = 0;          // 82
    virtual bool BlitRenderTargetColor(RenderTargetBase* source, RenderTargetBase* destination, const RectI& from,
                                       const RectI& to) = 0;                                 // 83
    virtual std::shared_ptr<const PipelineBase> GetPipeline(const ResourceHandle& handle) = 0; // 84
    virtual std::unique_ptr<RenderTargetBase> CreateRenderTargetStorage(const RenderTargetDesc& desc,
                                                                        std::span<TextureBase* const> textures,
                                                                        std::string_view name) = 0; // 85
    virtual std::unique_ptr<PipelineBase> CreatePipelineStorage(const PipelineRecord& record) = 0; // 86
    virtual std::uint32_t QueryPipelineCompileStatus(const PipelineRecord& record) = 0;      // 87
    virtual std::unique_ptr<RenderTargetBase> CreateRenderTargetViewsStorage(const RenderTargetViewsRecord& views) = 0; // 88
    virtual std::unique_ptr<ShaderBase> CreateShaderStorage(const ShaderRecord& record) = 0; // 89
    virtual std::unique_ptr<TextureBase> CreateTextureStorage(const TextureDesc& desc, PixelFormat dataFormat,
                                                              const void* data, bool generateMips,
                                                              std::string_view name) = 0;   // 90
    virtual std::unique_ptr<TextureBase> CreateExternalTextureStorage(const TextureDesc& desc,
                                                                      std::uint64_t nativeTexture) = 0; // 91
    virtual std::unique_ptr<BufferBase> CreateBufferStorage(const BufferDesc& desc, const void* data,
                                                            std::string_view name, std::int32_t passThrough) = 0; // 92
    virtual std::unique_ptr<SamplerBase> CreateSamplerStorage(const SamplerParams& desc) = 0; // 93

    // The shell's stand-in frame hand-over, until the front end publishes frames:
    // the back end takes the frame over and releases it; false when refused.
    virtual bool SubmitFrame(SubmittedFrame&& frame) = 0;
    // Report mode ("render-report"): the back end reports what it does.
    virtual void SetReportMode(bool on) = 0;
    virtual bool IsReportMode() const = 0;
    // Nonzero while uploads or other GPU work the back end was given are still in
    // flight (owner thread), so a picture taken now could miss them; 0 when idle.
    // Readbacks are not counted: a capture waits for its own readback separately.
    virtual std::uint32_t HasPendingWork() = 0;
    // A render target that draws every layer of its attachments at once (multiview:
    // one draw, one view per layer), for VR eyes held as the layers of one swap-chain
    // image. Every attachment must be a 2D array texture of the same two or more
    // layers and the driver must offer multiview; render thread only. Empty otherwise.
    virtual ResourceHandle CreateMultiviewRenderTarget(const RenderTargetDesc& desc,
                                                       std::span<const ResourceHandle> textures,
                                                       std::string_view name) {
        (void)desc, (void)textures, (void)name;
        return {};
    }

    // The owner thread's service between frames: the full form lets finished
    // programs in, polls the frame replay, runs deferred releases and collects
    // readbacks; the short form only collects readbacks (the frame that a capture
    // reads has just been presented, nothing else may move before its readback
    // starts). Both do nothing off the owner thread.
    void ServiceOwner() { Update(); }
    void ServiceReadbacks() { PollAsyncReads(); }
    // The drawable target of this back end behind a front-end render-target handle
    // (a VR device's eye image); null when the handle is empty, is not yet or no
    // longer a live target, or belongs to another back end's pool.
    RenderTargetBase* ResolveRenderTarget(const ResourceHandle& target) {
        return target.IsValid() ? GetRenderTargetStorage(target) : nullptr;
    }

    // The render-thread runner the application installs.
    void SetOwnerHook(void* userData, BackendOwnerHook hook) {
        ownerUserData_ = userData;
        ownerHook_ = hook;
    }
    BackendOwnerHook GetOwnerHook() const { return ownerHook_; }
    void* GetOwnerUserData() const { return ownerUserData_; }

private:
    void* ownerUserData_ = nullptr;
    BackendOwnerHook ownerHook_ = nullptr;
};

class BackendInfo {
public:
    virtual ~BackendInfo() = default;                                      // 0
    virtual bool IsRenderThread() const = 0;                               // 1
    virtual void SetThreadRenderAccess(std::uint8_t flag) = 0;             // 2
    virtual BackendType GetBackendType() const = 0;                        // 3
    virtual ResourceCountersSnapshot GetCounters() const = 0;              // 4
    virtual ReplayStatistics GetReplayStatistics() const = 0;              // 5
    virtual void ListResources(std::vector<ResourceListEntry>& out) const = 0; // 6
};

// Creations requested through the front end. The Reserve operations take a Pending
// slot for a creation recorded into a frame; the Enqueue operations queue the
// creation for the render thread. Both return the handle at once.
class ResourceFactory {
public:
    virtual ResourceHandle ReserveRenderTargetViews(const RenderTargetViewsRecord& record) = 0; // 0
    virtual ResourceHandle ReserveRenderTarget(const RenderTargetRecord& record) = 0;           // 1
    virtual ResourceHandle ReservePipeline(const PipelineRecord& record) = 0;                   // 2
    virtual bool RecordsCreations() const = 0;                                                  // 3
    virtual ResourceHandle ReserveBuffer(const BufferDesc& desc) = 0;                           // 4
    virtual ResourceHandle ReserveTexture(const TextureCreateRecord& record) = 0;               // 5
    virtual ResourceHandle ReserveShader(ShaderType stage, std::string_view name) = 0;          // 6
    virtual ResourceHandle ReserveSampler(const SamplerParams& desc) = 0;                       // 7
    virtual ResourceHandle EnqueueRenderTarget(RenderTargetRecord&& record) = 0;                // 8
    virtual ResourceHandle EnqueueRenderTargetViews(RenderTargetViewsRecord&& record) = 0;      // 9
    virtual ResourceHandle EnqueuePipeline(PipelineRecord&& record) = 0;                        // 10
    virtual ResourceHandle EnqueueTexture(TextureCreateRecord&& record) = 0;                    // 11
    virtual ResourceHandle EnqueueShader(ShaderRecord&& record) = 0;                            // 12
    virtual ResourceHandle EnqueueBuffer(BufferCreateRecord&& record) = 0;                      // 13
    virtual ~ResourceFactory() = default;                                                       // 14
    virtual ResourceHandle EnqueueSampler(SamplerCreateRecord&& record) = 0;                    // 15
};

class ResourceQueries {
public:
    virtual ~ResourceQueries() = default;                                                       // 0
    virtual ResourceHandle FindBuffer(std::uint64_t id) = 0;                                    // 1
    virtual ResourceHandle FindTexture(std::uint64_t id) = 0;                                   // 2
    virtual ResourceHandle FindSampler(std::uint64_t id) = 0;                                   // 3
    virtual std::shared_ptr<const PipelineBase> GetPipeline(const ResourceHandle& handle) = 0;  // 4
    virtual bool IsPixelFormatSupported(PixelFormat format) const = 0;                          // 5
    virtual bool GetBufferDesc(const ResourceHandle& handle, BufferDesc& out) = 0;              // 6
    virtual bool GetTextureDesc(const ResourceHandle& handle, TextureDescRecord& out) = 0;      // 7
    virtual bool GetShaderDesc(const ResourceHandle& handle, ShaderInfo& out) = 0;              // 8
    virtual bool GetSamplerDesc(const ResourceHandle& handle, SamplerParams& out) = 0;          // 9
    virtual bool ValidatePipelineResources(const PipelineRecord& pipeline) = 0;                 // 10
    virtual bool IsRenderTargetValid(const ResourceHandle& handle) = 0;                         // 11
    virtual bool GetRenderTargetDesc(const ResourceHandle& handle, RenderTargetDesc& out,
                                     std::vector<ResourceHandle>& attachments, std::uint64_t& revision) = 0; // 12
    // The constants and blocks of a created pipeline's program; null while it is
    // not created or for a back end that keeps none.
    virtual std::shared_ptr<const PipelineConstantLayout> GetPipelineConstantLayout(const ResourceHandle& handle) { // 13
        (void)handle;
        return nullptr;
    }
};

// Whether a copy within one buffer reads bytes it also writes: the distance
// between the offsets must be at least the size. GL refuses such a copy with an
// error, so every layer that checks a copy refuses it first.
constexpr bool CopyRangesOverlap(std::uint64_t sourceOffset, std::uint64_t destinationOffset, std::uint64_t size) {
    const std::uint64_t distance =
        sourceOffset > destinationOffset ? sourceOffset - destinationOffset : destinationOffset - sourceOffset;
    return distance < size;
}

// The information view of a back end (every back end offers one).
inline const BackendInfo* GetBackendInfo(const Backend& backend) { return dynamic_cast<const BackendInfo*>(&backend); }
inline BackendType GetBackendTypeOf(const Backend& backend) {
    const BackendInfo* info = GetBackendInfo(backend);
    return info ? info->GetBackendType() : BackendType::Unknown;
}

// The back end of a type: Null, or OpenGL (Vulkan falls back to OpenGL); null for
// any other type. The caller owns the result.
std::unique_ptr<Backend> CreateBackend(const BackendParams& params);

} // namespace yq::render
