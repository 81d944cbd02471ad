#pragma once
// BackendNull: the back end that draws nothing. Headless servers and window-less
// runs use it: every resource gets a plain storage record, so creation, look-up
// and release work exactly as on a GPU; reads give zeros; Present paces frames to
// the display refresh rate; debug regions and markers become log lines. It is the
// one pacer of window-less runs.

#include "Render/Backend/Common/BackendBase.h"
#include "Render/Backend/Null/FrameReplayNull.h"

#include <cstdint>
#include <memory>

namespace yq::render {

// Where Present's pacing reads the time and waits. The back end uses the monotonic
// clock; a stand-in lets the pacing rule be followed step by step without a real wait.
class PacingClock {
public:
    virtual ~PacingClock() = default;
    // Monotonic nanoseconds.
    virtual std::int64_t NowNs() = 0;
    // Returns once NowNs() has reached `deadlineNs` (at once when it already has).
    virtual void SleepUntilNs(std::int64_t deadlineNs) = 0;
};

// The process's monotonic clock (CLOCK_MONOTONIC); an interrupted wait resumes towards
// the same deadline.
PacingClock& MonotonicPacingClock();

class BufferNull final : public BufferBase {
public:
    using BufferBase::BufferBase;
};
class TextureNull final : public TextureBase {
public:
    using TextureBase::TextureBase;
};
class SamplerNull final : public SamplerBase {
public:
    using SamplerBase::SamplerBase;
};
class ShaderNull final : public ShaderBase {
public:
    using ShaderBase::ShaderBase;
};
class PipelineNull final : public PipelineBase {
public:
    using PipelineBase::PipelineBase;
};
class RenderTargetNull final : public RenderTargetBase {
public:
    using RenderTargetBase::RenderTargetBase;
};

class BackendNull final : public BackendBase,
                          public FrameSource,
                          public FramePublisher,
                          public FrameCompletion {
public:
    explicit BackendNull(const BackendParams& params);
    ~BackendNull() override;

    // False between SuspendSurface and RestoreSurface (the application is in the
    // background); presenting goes on regardless, nothing is drawn anyway.
    bool HasNativeSurface() const { return !suspended_; }

    // The pacing interval in nanoseconds; 0 when Present does not pace.
    std::int64_t GetFrameIntervalNs() const { return intervalNs_; }
    // The clock Present paces by (the monotonic clock unless replaced); it must
    // outlive the back end.
    void SetPacingClock(PacingClock& clock) { clock_ = &clock; }

    // ---- Backend ----
    // Published frames are validated and run headless (FrameReplayNull).
    bool PublishSealedFrame(std::unique_ptr<SealedFrame>& frame) override { return Replay().Publish(frame); }
    void ProcessDeferredReleases() override {}
    FrameReplay* EnableFrameReplay() override { return &Replay(); }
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
    void ResetState() override {}
    bool BeginFrame(std::uint64_t, std::uint64_t, std::uint32_t) override { return false; }
    FrameReplayHost* GetFrameReplayHost() override { return nullptr; }
    FrameReplayConsumer* GetFrameReplayConsumer() override { return nullptr; }
    void EndFrame() override {}
    bool Flush(std::uint32_t) override { return true; }
    bool Finish(std::uint32_t) override { return true; }
    bool Present(std::uint64_t* presentIndex = nullptr) override;
    bool SetSwapInterval(VSyncMode) override { return false; }
    bool WaitForFrameRenderingIsComplete(std::uint64_t, std::uint64_t) override { return true; }
    std::uint64_t GetPresentCount() const override { return presentCount_; }
    bool SuspendSurface() override {
        suspended_ = true;
        return true;
    }
    bool DestroyContextForTest() override { return false; }
    bool RestoreSurface(void* nativeWindow, void* extra) override;
    bool QuerySwapChainInfo(SwapChainInfo& out) override;
    void* OculusCreateTextureSwapChain(std::uint32_t&, const TextureRef*&, void*, std::uint8_t,
                                       const OvrTextureSwapChainDesc&) override {
        return nullptr;
    }
    void* OculusCreateMirrorTexture(TextureRef&, void*, const OvrMirrorTextureDesc&) override { return nullptr; }
    PixelFormat OpenXRGetSwapchainFormat(void*, std::span<const PixelFormat>) override { return PixelFormat::Unknown; }
    void* OpenXRCreateSwapchain(std::vector<TextureRef>& out, void*, PixelFormat, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t) override {
        out.clear();
        return nullptr;
    }
    std::uint64_t QueryVrGraphicsDevice() override { return 0; }
    bool OpenVRSubmit(std::uint32_t, TextureBase*) override { return false; }
    bool BlitRenderTarget(RenderTargetBase*, RenderTargetBase*, const RectI&, const RectI&, std::uint64_t) override {
        return true;
    }
    bool WriteBuffer(BufferBase*, std::uint64_t, const void*, std::uint64_t, std::uint32_t) override { return true; }
    bool CopyBuffer(BufferBase*, std::uint64_t, BufferBase*, std::uint64_t, std::uint64_t) override { return true; }
    bool ReadBuffer(BufferBase* buffer, std::uint64_t offset, std::uint64_t size, void* destination) override;
    using BackendBase::WriteTexture;
    bool WriteTexture(TextureBase*, std::uint32_t, const TextureRegion&, PixelFormat, const void*, std::uint64_t,
                      std::uint32_t, std::uint32_t = 1) override {
        return true;
    }
    bool ReadTexture(TextureBase* texture, const TextureRegion& region, std::uint32_t firstLevel,
                     std::uint32_t levelCount, PixelFormat format, void* destination, std::uint64_t capacity) override;
    bool GenerateMipmaps(TextureBase*) override { return true; }
    bool ClearRenderTarget(RenderTargetBase*, std::uint64_t, const ClearValues&) override { return true; }
    bool BeginRegion(std::string_view name) override;
    bool EndRegion() override;
    bool InsertMarker(std::string_view text) override;
    std::uint64_t GetDefaultRenderTargetAttachments() const override {
        return RTAttachmentColor0 | RTAttachmentDepthAndStencil;
    }
    bool IsDebugMarkingEnabled() const override { return false; }
    bool ClearRenderTargetColor(RenderTargetBase*, const std::array<float, 4>&) override { return false; }
    bool ClearRenderTargetDepth(RenderTargetBase*, float) override { return false; }
    bool BlitRenderTargetColor(RenderTargetBase*, RenderTargetBase*, const RectI&, const RectI&) override {
        return false;
    }
    std::unique_ptr<RenderTargetBase> CreateRenderTargetStorage(const RenderTargetDesc& desc,
                                                                std::span<TextureBase* const> textures,
                                                                std::string_view name) override;
    std::unique_ptr<PipelineBase> CreatePipelineStorage(const PipelineRecord& record) override;
    std::uint32_t QueryPipelineCompileStatus(const PipelineRecord&) override { return 0; }
    std::unique_ptr<RenderTargetBase> CreateRenderTargetViewsStorage(const RenderTargetViewsRecord& views) override;
    std::unique_ptr<ShaderBase> CreateShaderStorage(const ShaderRecord& record) override;
    std::unique_ptr<TextureBase> CreateTextureStorage(const TextureDesc& desc, PixelFormat dataFormat, const void* data,
                                                      bool generateMips, std::string_view name) override;
    std::unique_ptr<TextureBase> CreateExternalTextureStorage(const TextureDesc&, std::uint64_t) override {
        return nullptr;
    }
    std::unique_ptr<BufferBase> CreateBufferStorage(const BufferDesc& desc, const void* data, std::string_view name,
                                                    std::int32_t passThrough) override;
    std::unique_ptr<SamplerBase> CreateSamplerStorage(const SamplerParams& desc) override;

    bool SubmitFrame(SubmittedFrame&& frame) override;
    int SubmitRequest(const FrameRequest& data, FrameRequest& request) override {
        return Replay().Reserve(data, request);
    }
    void ReleaseRequest(FrameRequest& request) override { Replay().Release(request); }
    std::unique_ptr<RecordedFrame> TakeShell() override { return Replay().TakeShell(); }
    bool ConsumePublishedFrame(CompletionReport& report, std::uint64_t a, std::uint64_t b) override {
        return Replay().Consume(report, a, b);
    }
    FrameReplayNull& Replay() {
        if (!replay_)
            replay_ = std::make_unique<FrameReplayNull>(*this);
        return *replay_;
    }
    void SetReportMode(bool on) override { reportMode_ = on; }
    bool IsReportMode() const override { return reportMode_; }
    // Nothing reaches a GPU here, so nothing is ever in flight.
    std::uint32_t HasPendingWork() override { return 0; }

    // ---- BackendInfo ----
    bool IsRenderThread() const override { return true; }
    void SetThreadRenderAccess(std::uint8_t) override {}
    BackendType GetBackendType() const override { return BackendType::Null; }
    ReplayStatistics GetReplayStatistics() const override { return {}; }

private:
    std::unique_ptr<FrameReplayNull> replay_;
    std::int64_t intervalNs_ = 0;
    PacingClock* clock_ = &MonotonicPacingClock();
    std::int64_t lastPresentNs_ = 0; // clock time at the end of the previous Present
    bool paced_ = false;             // lastPresentNs_ is set
    std::uint64_t presentCount_ = 0;
    void* nativeWindow_ = nullptr;
    bool reportMode_ = false;
    bool suspended_ = false;
};

} // namespace yq::render
