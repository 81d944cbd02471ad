// The Studio's frames from the shell to the renderer: the update worker and its
// owner-request channel, frame recording, replay and present (overlapped with the
// next update when the worker runs in overlap mode), dropped frames, screenshot
// readbacks, the main render target, shadow-map admission and the developer
// render settings.

#include "Studio/App/OptionHelpers.h"
#include "Studio/App/Studio.h"

#include "Core/CommandLine.h"
#include "Core/Script/FrameClock.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/Thread.h"
#include "Core/Thread/YQLog.h"
#include "Core/Thread/YQLogTimerScope.h"
#include "Render/FrameBuilder.h"
#include "Render/FrameRecords.h"
#include "Render/PreRender/FullscreenPasses.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderTarget.h"
#include "Render/Renderer.h"
#include "Studio/App/AppDispatchers.h"
#include "Studio/App/Context.h"
#include "Studio/App/FrameClockOps.h"
#include "Studio/App/FrameTargetClears.h"
#include "Studio/App/FrameZones.h"
#include "Studio/App/MCP.h"
#include "Studio/App/EntityFraming.h"
#include "Studio/App/McpCapture.h"
#include "Studio/App/ShellOps.h"
#include "Studio/App/StartupProfiler.h"
#include "Studio/App/VRFrames.h"
#include "Studio/App/ObjectThumbnails.h"
#include "Studio/App/ScreenshotSlots.h"
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"
#include "Studio/App/VoxelRenderCliModes.h"
#include "Studio/Client/Client.h"
#include "Studio/Render/ChannelRendering.h"
#include "Studio/Render/RenderPixelCheck.h"
#include "Studio/Render/SceneRendering.h"
#include "Studio/Server/Server.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Scene/Object.h"
#include "Scene/Transform.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <thread>

namespace yq::studio {

namespace {

// Replays the frame between the statistics hub's two steps: the replay writes the
// frame's figures, readers get them as one snapshot afterwards.
template <class Context>
bool ApplyWithStatistics(Context& context, render::Backend& backend, render::FrameCompletion& completion,
                         std::uint64_t epoch, std::uint64_t generation) {
    auto* statistics = dynamic_cast<render::IBackendStatistics*>(&backend);
    if (statistics)
        context.stats.ApplyAtFrameBoundary(*statistics);
    const bool applied = context.frameRecorder.Apply(completion, epoch, generation);
    if (statistics)
        context.stats.Publish(*statistics);
    return applied;
}

constexpr std::uint64_t kWorkerReportFrames = 120;
constexpr std::uint64_t kWorkerStreamingFrames = 1200;
constexpr std::uint64_t kOwnerFailureFrame = 180;
constexpr std::uint32_t kProbeValue = 0x1234ABCD;

// The back end's frame interfaces; the Null back end has none.
render::FrameSource* GetFrameSource(render::Backend* b) { return dynamic_cast<render::FrameSource*>(b); }
render::FramePublisher* PublisherOf(render::Backend* b) { return dynamic_cast<render::FramePublisher*>(b); }
render::FrameCompletion* GetFrameCompletion(render::Backend* b) { return dynamic_cast<render::FrameCompletion*>(b); }

bool IsGL(const render::Backend* b) { return b && render::GetBackendTypeOf(*b) == render::BackendType::GL; }

// The render phase's zones of every frame, each at its timer's kept place.
const FrameZoneSlot& RenderFrameSlot() {
    static const FrameZoneSlot slot(zones::kRenderFrame);
    return slot;
}
const FrameZoneSlot& PreRenderFrameSlot() {
    static const FrameZoneSlot slot(zones::kPreRenderFrame);
    return slot;
}
const FrameZoneSlot& RenderExecutionSlot() {
    static const FrameZoneSlot slot(zones::kRenderExecution);
    return slot;
}

void StressSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }


// A finished readback of the back end as a picture (rows bottom-up); false while it
// is still running.
bool TakeBackendReadback(render::Backend& backend, std::uint64_t handle, ReadbackPicture& out) {
    render::AsyncReadResult result;
    if (!backend.TakeAsyncReadResult(handle, result))
        return false;
    out.format = result.state == 2 ? 2u : 0u;
    out.width = result.width;
    out.height = result.height;
    out.bottomUp = true;
    out.bytes = std::move(result.bytes);
    return true;
}

// The GL readbacks of presented frames, as the screenshot slots see them.
class BackendReadbackPort final : public ReadbackPort {
public:
    BackendReadbackPort(render::Backend& backend, const render::ResourceHandle* colour)
        : backend_(backend), colour_(colour) {}
    std::uint64_t CreateFrameReadback() override {
        // The window's picture; where the surface cannot be read, the main target's
        // colour, which holds the same frame without the user interface.
        if (const std::uint64_t h = backend_.ReadSwapChainAsync())
            return h;
        return colour_ ? backend_.ReadTextureAsyncByHandle(*colour_) : 0;
    }
    bool TryReadback(std::uint64_t handle, ReadbackPicture& out) override {
        return TakeBackendReadback(backend_, handle, out);
    }
    bool IsReadbackPending(std::uint64_t handle) override { return backend_.GetAsyncReadState(handle) == 1; }
    void ReleaseReadback(std::uint64_t handle) override { backend_.CancelAsyncRead(handle); }

private:
    render::Backend& backend_;
    const render::ResourceHandle* colour_;
};

// The object thumbnail's readbacks: the main target's colour (the picture without
// the user interface), released on the back end's owner thread.
class ThumbnailReadbackPort final : public ReadbackPort {
public:
    ThumbnailReadbackPort(render::Backend& backend, const render::ResourceHandle* colour,
                          std::function<bool(const std::function<void()>&)> onOwner)
        : backend_(backend), colour_(colour), onOwner_(std::move(onOwner)) {}
    std::uint64_t CreateFrameReadback() override { return colour_ ? backend_.ReadTextureAsyncByHandle(*colour_) : 0; }
    bool TryReadback(std::uint64_t handle, ReadbackPicture& out) override {
        return TakeBackendReadback(backend_, handle, out);
    }
    bool IsReadbackPending(std::uint64_t handle) override { return backend_.GetAsyncReadState(handle) == 1; }
    void ReleaseReadback(std::uint64_t handle) override {
        onOwner_([&] { backend_.CancelAsyncRead(handle); });
    }

private:
    render::Backend& backend_;
    const render::ResourceHandle* colour_;
    std::function<bool(const std::function<void()>&)> onOwner_;
};

void InjectedOwnerFailure(void*) { ThrowInjectedFailure(); }

} // namespace

VR* Studio::ClientVR() const { return client ? client->GetVRDevice() : nullptr; }

void Studio::RegisterTestVRDevices() {
    // The shell's test device under class names of its own, so "vr" and scripts
    // choose it as they would a runtime. The factories reach this shell's front end.
    VR::Register(kTestVRClass, [this]() -> VR* { return new TestVRDevice(256, 256, true, renderContext.get()); });
    VR::Register(kTestVRStereoClass,
                 [this]() -> VR* { return new TestVRDevice(256, 256, false, renderContext.get()); });
}

void Studio::UnregisterTestVRDevices() {
    VR::Register(kTestVRClass, nullptr);
    VR::Register(kTestVRStereoClass, nullptr);
}

void Studio::InstallTestVRDevice() {
    const std::string* option = commandLine ? commandLine->GetOption("render-vr-test-device") : nullptr;
    if (!option || !client)
        return;
    const bool stereo = *option == "stereo";
    std::unique_ptr<VR> device = VR::CreateInstance(stereo ? kTestVRStereoClass : kTestVRClass);
    if (!device)
        return;
    client->SetVRDevice(std::move(device));
    YQ_LOG_INFO("VR: test device installed ({})", stereo ? "one view per eye" : "one view");
}

void Studio::ReleaseVRDevice(VR& device) {
    if (renderContext) {
        for (render::RenderTargetView& eye : vrEyeTargets.views)
            if (renderContext->currentTargetView == &eye)
                renderContext->SetRenderTarget(nullptr);
    }
    vrEyeTargets.Clear();
    if (auto* test = dynamic_cast<TestVRDevice*>(&device)) {
        const TestVRDevice::Calls& calls = test->GetCalls();
        YQ_LOG_INFO("VR: test device removed after {} submitted frames, {} views begun, {} ended, {} window offers",
                    calls.submits, calls.begun.size(), calls.ended.size(), calls.attachedWindows.size());
        test->ReleaseTargets();
    }
}

void Studio::RemoveTestVRDevice() {
    // The client's device goes before the renderer it drew with.
    if (client)
        client->DropVRDevice();
}

void Studio::SetVRViews(const std::array<ClientVRView, 2>& views) {
    if (!renderContext)
        return;
    std::vector<render::ViewRecord>& records = renderContext->CurrentViews();
    records.resize(2);
    for (std::size_t i = 0; i < 2; ++i)
        render::BuildViewRecord(records[i], views[i].viewport, views[i].eye, views[i].projection, views[i].head);
}

const render::ResourceHandle* Studio::MainColourTexture() const {
    render::RenderTargetView* main = mainRenderTarget ? mainRenderTarget->GetView(0) : nullptr;
    const render::RenderTargetAttachment* colour = main ? &main->FindAttachment(render::RTAttachmentColor0) : nullptr;
    return colour && colour->texture.IsValid() ? &colour->texture : nullptr;
}

void Studio::UpdateObjectThumbnail() {
    ObjectThumbnails& thumbnails = context_.objectThumbnails;
    // The developer check: one 64-pixel thumbnail of a 1 m sphere at the origin on
    // a red background, written into the user-data folder's "Thumbnails".
    if (!thumbnailTestSubmitted && commandLine && commandLine->HasOption("render-object-thumbnail-test")) {
        thumbnailTestSubmitted = true;
        ObjectThumbnailOptions options;
        options.sizeX = 64.0f;
        options.bgColor = Colorf(1.0f, 0.0f, 0.0f, 1.0f);
        options.name = "thumbnail-test";
        options.focus = TVector3<float>(0, 0, 0);
        options.radius = 1.0f;
        options.warmupFrames = 3;
        ObjectThumbnailJob job = MakeObjectThumbnailJob(0, options, std::time(nullptr));
        job.outputFolder = context_.userDataPath.JoinUTF8("Thumbnails").ToUTF8();
        SubmitObjectThumbnail(thumbnails, std::move(job));
    }
    if (!thumbnails.Running() && thumbnails.waiting.empty())
        return;
    render::Backend* backend = GetBackend();
    std::optional<ThumbnailReadbackPort> port;
    if (backend)
        port.emplace(*backend, nullptr, [this](const std::function<void()>& f) {
        std::function<void()> call = f;
        return RunOnOwner(call);
    });
    std::optional<std::uint64_t> epoch;
    if (client)
        epoch = client->GetRenderEpoch();
    FirstScene* scene = worldScene.get();
    ::yq::studio::UpdateObjectThumbnail(
        thumbnails, port ? &*port : nullptr, epoch, [scene](std::int32_t id) { return EntitySphere(scene, id); }, {},
        [this](const scene::Scene* jobScene) {
            return jobScene && ((server && server->GetScene().get() == jobScene) ||
                                (client && client->GetScene() == jobScene));
        });
}

void Studio::StepObjectThumbnail() {
    ObjectThumbnails& thumbnails = context_.objectThumbnails;
    render::Backend* backend = GetBackend();
    if (!thumbnails.Running() || !backend)
        return;
    ThumbnailReadbackPort port(*backend, MainColourTexture(),
                               [this](const std::function<void()>& f) {
        std::function<void()> call = f;
        return RunOnOwner(call);
    });
    ThumbnailCaptureInputs in;
    in.now = GetAppTime();
    // Uploads still in flight would be missing from the picture: the warm-up waits.
    in.backendBusy = [this](double& waitStart) { return IsBackendBusy(waitStart); };
    in.clientEpoch = client ? client->GetRenderEpoch() : 0;
    const FilePath folder = DefaultThumbnailFolder(context_.appDataPath);
    Server* owner = server.get();
    StepObjectThumbnailCapture(thumbnails, port, in,
                               [&folder, owner](const ObjectThumbnailJob& job, const ReadbackPicture& picture) {
                                   const FilePath written = SaveObjectThumbnailRT(job, picture, folder);
                                   // An asset's picture travels to every connected client.
                                   if (owner)
                                       for (const Guid& id : ThumbnailAnnouncement(job, written))
                                           owner->QueueAssetForAllClients(id);
                               });
}

bool Studio::IsBackendBusy(double& waitStart) {
    return ::yq::studio::IsBackendBusy(GetBackend(), waitStart, GetAppTime());
}

std::uint64_t Studio::RenderEpoch() const { return client ? client->GetRenderEpoch() + 1 : recordedFrameNumber; }

// ---- update worker ------------------------------------------------------------------------

bool Studio::StartUpdateWorker() {
    const CommandLine& cl = *commandLine;
    if (ClientVR()) {
        if (workerRunning)
            StopUpdateWorker();
        if (!workerStartTried && cl.HasOption("render-update-worker"))
            YQ_LOG_INFO("RenderUpdateWorker: VR uses synchronous updates until its platform gate is validated");
        workerStartTried = true;
        return false;
    }
    if (workerRunning)
        return true;
    if (workerStartTried)
        return false;
    workerStartTried = true;
    // Without the render phase nothing replays what the worker records: no worker.
    if (cl.HasOption("render-update-synchronous") || renderPhaseOff)
        updateWorkerMode = 0;
    else if (cl.HasOption("render-update-overlap"))
        updateWorkerMode = 2;
    else if (cl.HasOption("render-update-worker"))
        updateWorkerMode = 1;
    else
        updateWorkerMode = (client && !server && IsGL(GetBackend())) ? 2 : 0;
    if (updateWorkerMode == 0)
        return false;
    if (!updateWorker.Start(&Studio::RunUpdateWorker, this, &Studio::WakeOwnerWaiters, this)) {
        YQ_LOG_ERROR("RenderUpdateWorker: failed to start; using synchronous updates");
        return false;
    }
    workerRunning = true;
    YQ_LOG_INFO("RenderUpdateWorker: enabled separate update thread ({})",
                updateWorkerMode == 2 ? "bounded previous-frame replay overlap" : "synchronous frame boundary");
    return true;
}

void Studio::StopUpdateWorker() {
    if (!workerStartTried)
        return;
    ownerRequest.Abort();
    updateWorker.Stop();
    EndFrameOnOwnerAhead();
    if (overlapState.pending && rendererState.load() == 1)
        ConsumeOverlappedFrame(overlapState.deferredEpoch, overlapState.deferredGeneration, false);
    workerRunning = false;
}

void Studio::RunUpdateWorker(void* argument) {
    Studio& s = *static_cast<Studio*>(argument);
    std::optional<DispatcherPhaseScope> phase;
    if (s.context_.updateDispatcher)
        phase.emplace(*s.context_.updateDispatcher);
    s.framePreparedByWorker = false;
    s.workerFrameReady = false;
    const CommandLine& cl = *s.commandLine;
    if (s.workerFrameCount == kOwnerFailureFrame && cl.HasOption("render-update-owner-failure-test")) {
        YQ_LOG_INFO("RenderUpdateOwnerFailureTest: injecting expected owner callback exception");
        if (Thread::GetCurrentThreadId() == s.platformOwnerThread) {
            if (s.rendererState.load() == 1)
                ThrowInjectedFailure();
        } else if (s.updateWorker.IsWorkerThread()) {
            s.RequestOwnerService(nullptr, &InjectedOwnerFailure, &s, true);
        }
        return; // this frame's update is left to the synchronous fall-back
    }
    s.overlapState.updateStart = GetAppTime();
    if (cl.HasOption("render-update-overlap-stress") && s.workerFrameCount % 8 < 4)
        StressSleep();
    s.UpdateFrameBody();
    if (IsGL(s.GetBackend()) && !cl.HasOption("render-prerender-owner")) {
        s.framePreparedByWorker = true;
        FrameClockOps::MarkRenderStart(GetFrameClock(), GetAppTime());
        const ElapsedTimeScope timing(s.renderTiming.preRender, s.renderTimingTest ? GetAppTime() : 0.0);
        s.workerFrameReady = s.PreRenderFrameNow(s.workerPrepared);
    }
    s.overlapState.updateEnd = GetAppTime();
}

void Studio::WakeOwnerWaiters(void* argument) { static_cast<Studio*>(argument)->ownerRequest.WakeAll(); }

bool Studio::WaitUpdateWorker() {
    FrameZone zone(zones::kWorkerWait);
    ServiceUpdateOwnerRequest();
    bool readAhead = false;
    for (;;) {
        const std::uint8_t state = updateWorker.GetState();
        if (state == UpdateWorker::Idle || state == UpdateWorker::Failed)
            return false;
        if (state == UpdateWorker::Done) {
            ServiceUpdateOwnerRequest();
            if (!updateWorker.Rearm())
                return false;
            if (ownerRequest.HasFailed())
                return false;
            ++workerFrameCount;
            if (commandLine->HasOption("render-report")) {
                if (workerFrameCount == kWorkerReportFrames && framePreparedByWorker && workerFrameReady)
                    YQ_LOG_INFO("RenderWorkerPreRenderFrames: PASSED (120 Update/PreRender worker completions, owner "
                                "publication/replay)");
                if (workerFrameCount == kWorkerReportFrames)
                    YQ_LOG_INFO("RenderUpdateWorkerFrames: PASSED (120 updates on worker, ordered extraction "
                                "boundary, {} owner requests)",
                                ownerRequest.GetServedCount());
                if (workerFrameCount == kWorkerStreamingFrames) {
                    const std::uint64_t handoffs = updateWorker.GetHandoffCount();
                    const std::uint64_t completed = updateWorker.GetCompletedCount();
                    if (handoffs != completed || completed != workerFrameCount)
                        YQ_LOG_ERROR("RenderUpdateWorkerStreamingTest: FAILED");
                    else
                        YQ_LOG_INFO("RenderUpdateWorkerStreamingTest: PASSED (1200 ordered worker updates, {} "
                                    "synchronous owner services)",
                                    ownerRequest.GetServedCount());
                }
            }
            return true;
        }
        if (!readAhead) {
            // The worker still runs: the next frame start's display-server read is
            // made now, off the path from the worker's end to its next hand-off.
            readAhead = true;
            usableBoundsAhead = SystemWindowMetrics(context_.systemWindow.get()).ReadUsableBounds();
            continue; // the worker may have ended meanwhile
        }
        {
            FrameZone wait(zones::kWorkerWaitUpdate, FrameZone::kAccumulate);
            ownerRequest.WaitForRequestOr([this] {
                const std::uint8_t st = updateWorker.GetState();
                return st != UpdateWorker::Idle && st != UpdateWorker::Done && st != UpdateWorker::Failed;
            });
        }
        ServiceUpdateOwnerRequest();
    }
}

bool Studio::ServiceUpdateOwnerRequest() {
    if (!ownerRequest.ServeOne(&Studio::RunOwnerRequest, this))
        return false;
    if (ownerRequest.HasFailed())
        YQ_LOG_ERROR("RenderUpdateWorker: owner callback threw; closing requests and stopping after worker completion");
    else if (ownerRequest.GetServedCount() == 1 && commandLine->HasOption("render-report"))
        YQ_LOG_INFO("RenderUpdateOwnerServiceTest: PASSED (first worker request completed on graphics owner)");
    return true;
}

bool Studio::RequestOwnerService(const PlatformRequest* request, void (*callback)(void*), void* argument,
                                 bool requiresActive) {
    FrameZone zone(framePreparedByWorker ? zones::kPreRenderOwnerWait : zones::kUpdateOwnerWait, FrameZone::kAccumulate);
    OwnerRequest r;
    r.requiresActive = requiresActive;
    if (request) {
        r.hasPlatformRequest = true;
        r.platformRequest = *request;
    }
    r.callback = callback;
    r.callbackArgument = argument;
    return ownerRequest.Post(r);
}

bool Studio::RunOwnerRequest(void* argument, const OwnerRequest& request) {
    Studio& s = *static_cast<Studio*>(argument);
    FrameZone zone(zones::kOwnerServices, FrameZone::kAccumulate);
    if (request.requiresActive && s.rendererState.load() != 1)
        return false;
    if (request.callback) {
        request.callback(request.callbackArgument);
        return true;
    }
    const bool applied = s.ApplyPlatformRequest(request.platformRequest);
    s.RefreshWindowMetrics();
    return applied;
}

bool Studio::BeginFrameOnOwnerAhead() {
    frameBegun = false;
    render::Backend* backend = GetBackend();
    if (!IsGL(backend) || !renderContext)
        return true;
    render::FrameRecorder& recorder = renderContext->frameRecorder;
    if (commandLine->HasOption("render-prerender-owner"))
        return recorder.HandOffPublication();
    ServiceScreenshots(false);
    if (!recorder.HandOffPublication())
        return false;
    render::FrameSource* source = GetFrameSource(backend);
    if (!source)
        return false;
    // The lease of the next frame. A back end that is busy with earlier frames
    // defers it: the worker then begins its frame on the owner as the synchronous
    // path does.
    const auto number = std::uint64_t(GetFrameClock().appFrame);
    if (!recorder.RequestFrame(*source, number, RenderEpoch(), rendererGeneration.load()))
        return false;
    frameBegun = !recorder.IsRequestDeferred();
    return true;
}

void Studio::EndFrameOnOwnerAhead() {
    render::Backend* backend = GetBackend();
    if (frameBegun && renderContext && backend)
        if (render::FrameSource* source = GetFrameSource(backend))
            renderContext->frameRecorder.CancelRequest(*source); // a lease the frame did not take
    frameBegun = false;
}

// ---- update phase -------------------------------------------------------------------------

void Studio::UpdateFrame() {
    FrameZone zone(zones::kUpdateHandoff);
    const double t0 = renderTimingTest ? GetAppTime() : 0.0;
    if (rendererState.load() == 1) {
        ServiceWorldConnection();
        if (!StartUpdateWorker()) {
            framePreparedByWorker = false;
            UpdateFrameBody();
        } else {
            const std::uint64_t epoch = RenderEpoch();
            const std::uint64_t generation = rendererGeneration.load();
            const bool overlapWaiting = overlapState.pending;
            bool handedOff = false;
            if (BeginFrameOnOwnerAhead())
                handedOff = updateWorker.Handoff();
            bool overlapFailed = false;
            if (overlapWaiting && !ConsumeOverlappedFrame(epoch, generation, true)) {
                ownerRequest.Abort();
                overlapFailed = true;
            }
            if (handedOff && WaitUpdateWorker() && !overlapFailed) {
                EndFrameOnOwnerAhead();
                if (overlapState.presentedByDelayedPresent) {
                    AppStartupProfiler::OnInitialClientScreenPresented();
                    overlapState.presentedByDelayedPresent = false;
                }
            } else {
                YQ_LOG_ERROR("RenderUpdateWorker: update handoff failed; continuing with synchronous updates");
                StopUpdateWorker();
                render::Backend* backend = GetBackend();
                if (!workerFrameReady && backend && renderContext && renderContext->frameRecorder.IsOpen()) {
                    // The worker's half-recorded frame is published as failed and
                    // replayed, so the back end's replay stays in order.
                    render::FrameRecorder& recorder = renderContext->frameRecorder;
                    recorder.FailFrame();
                    render::FramePublisher* publisher = PublisherOf(backend);
                    render::FrameCompletion* completion = GetFrameCompletion(backend);
                    if (publisher && recorder.PublishFrame(*publisher) && completion)
                        ApplyWithStatistics(*renderContext, *backend, *completion, epoch, generation);
                }
                framePreparedByWorker = false;
                if (commandLine->HasOption("render-update-owner-failure-test") && ownerRequest.HasFailed() &&
                    updateWorker.GetState() == UpdateWorker::Idle)
                    YQ_LOG_INFO("RenderUpdateOwnerFailureTest: PASSED (owner exception completed producer, worker "
                                "joined, synchronous updates continue)");
                UpdateFrameBody();
            }
        }
    }
    if (t0 != 0.0)
        renderTiming.updateHandoff = GetAppTime() - t0;
}

// ---- render phase -------------------------------------------------------------------------

Studio::BackendViews Studio::ViewsOf(render::Backend* backend) const {
    if (backend && backend == backendViews.backend)
        return backendViews;
    return BackendViews{backend, IsGL(backend), GetFrameSource(backend), PublisherOf(backend), GetFrameCompletion(backend)};
}

void Studio::RenderFrame() {
    if (!framePreparedByWorker) {
        // The render frame's zone holds its steps, which follow each other: one clock
        // reading opens the zone and the pre-render step (and marks the render start),
        // one hands over to the execution, one closes the last step and the zone.
        YQLogTimerChain steps(RenderFrameSlot().Link(), PreRenderFrameSlot().Link());
        FrameClockOps::MarkRenderStart(GetFrameClock(), steps.Reading());
        PreparedFrame frame;
        if (PreRenderFrameBody(frame)) {
            steps.Next(RenderExecutionSlot().Link());
            RenderPreparedFrameBody(frame);
        }
        return;
    }
    FrameZone zone(RenderFrameSlot());
    if (!renderSuspended && workerFrameReady)
        RenderPreparedFrame(workerPrepared);
}

void Studio::StartRenderPixelCheck() {
    const bool exitWhenDone = commandLine->HasOption("render-pixel-check-exit");
    render::Backend* backend = GetBackend();
    if (!backend || !renderContext || !IsGL(backend)) {
        YQ_LOG_ERROR("RenderPixelCheck: FAILED: the check needs the OpenGL back end");
        if (exitWhenDone) {
            runFailed = true;
            std::fprintf(stderr, "render pixel check failed: the check needs the OpenGL back end\n");
            context_.RequestExitApp("render pixel check failed");
        }
        return;
    }
    RenderPixelCheck::Settings settings;
    settings.golden.dataFolder = context_.appDataPath;
    settings.golden.capture = commandLine->HasOption("render-pixel-check-capture");
    settings.exitWhenDone = exitWhenDone;
    settings.shaderFolders = {context_.appDataPath.NativeText()};
    settings.requestExit = [this](const std::string& reason) {
        if (reason != "render pixel check passed") {
            runFailed = true;
            std::fprintf(stderr, "%s\n", reason.c_str());
        }
        context_.RequestExitApp(reason);
    };
    const bool capture = settings.golden.capture;
    renderAux = std::make_unique<RenderPixelCheck>(std::move(settings));
    YQ_LOG_INFO("RenderPixelCheck: started ({} cases{})", kPixelCheckCaseCount, capture ? ", capturing references" : "");
}

void Studio::RecordView(std::int32_t view, VR* vr, bool gl) {
    render::FrameRecorder& recorder = renderContext->frameRecorder;
    // The target: the device's eye image with VR, else the main target.
    render::RenderTargetView* target = nullptr;
    if (vr) {
        target = BeginVRView(*vr, *renderContext, view, screenColor, vrEyeTargets);
    } else {
        const RectI render = GetRenderSize();
        PrepareMainRenderTarget(render.width, render.height);
        target = mainRenderTarget ? mainRenderTarget->GetView(0) : nullptr;
    }
    // The targets the world scene's passes switch between this frame (shadow maps,
    // then back to the scene's own target).
    renderContext->passTargets.scene = mainRenderTarget.get();
    renderContext->passTargets.shadowMaps = shadowMap.get();
    // The world of a client (the world scene and the client's scene) stays hidden
    // while its scripts keep rendering off, and after a finished fade to the screen
    // colour; the effects and the UI are drawn all the same. A thumbnail asked for
    // while the world is hidden still shows its object.
    const ObjectThumbnails& thumbnails = context_.objectThumbnails;
    const bool skipWas = renderContext->renderSkipFlag;
    renderContext->renderSkipFlag = SkipWorldDrawing(client != nullptr, thumbnails.Running(), screenBlackout.load() != 0,
                                                     GetSceneRendering().screenTransitionEffect.get());
    // The voxel world's step has no end of its own: the steps that follow it measure
    // themselves.
    static const FrameZoneSlot korvaneSlot(zones::kRenderKorvane);
    YQLog::Get().StartTimerSlot(korvaneSlot.timer, korvaneSlot.name);
    renderContext->BeginDebugRegion("Korvane rendering");
    // The world scene draws first, into the cleared target, then the client's scene;
    // its sky lies at the far plane behind what the world drew. A thumbnail shows its
    // object alone.
    RecordWorldScene(view, target);
    if (client && target && !renderContext->renderSkipFlag && !thumbnails.Running() && recorder.IsOpen() &&
        view >= 0 && std::size_t(view) < renderContext->CurrentViews().size() &&
        renderContext->SetRenderTarget(target)) {
        static const FrameZoneSlot renderClientSceneSlot(zones::kRenderClientScene);
        FrameZone zone(renderClientSceneSlot, FrameZone::kAccumulate);
        // The client scene's own draws are labelled as scene objects.
        std::int32_t phase = 0;
        render::SetRenderPhase(phase, std::int32_t(render::kLabelSceneObjects));
        client->RenderClientScene(*renderContext, std::uint32_t(view));
        render::RestoreRenderPhase(phase);
    } else if (!client && server && target && !thumbnails.Running() && recorder.IsOpen() && view >= 0 &&
               std::size_t(view) < renderContext->CurrentViews().size() && renderContext->SetRenderTarget(target)) {
        // A server's own window shows its scene (once: the world pass draws only the voxels).
        static const FrameZoneSlot renderServerSceneSlot(zones::kRenderClientScene);
        FrameZone zone(renderServerSceneSlot, FrameZone::kAccumulate);
        std::int32_t phase = 0;
        render::SetRenderPhase(phase, std::int32_t(render::kLabelSceneObjects));
        server->RenderFrame(*renderContext, std::uint32_t(view));
        render::RestoreRenderPhase(phase);
    }
    renderContext->EndDebugRegion();
    renderContext->renderSkipFlag = skipWas;
    if (target && recorder.IsOpen()) {
        // The view covers its target; the effects and auxiliary objects draw over
        // the scene into it.
        const std::int32_t whole[4] = {0, 0, std::int32_t(target->width), std::int32_t(target->height)};
        render::ViewRecord& record = renderContext->CurrentViews()[std::size_t(view)];
        if (thumbnails.Running())
            render::BuildViewRecord(record, whole, thumbnails.active.view, thumbnails.active.projection);
        else
            render::SetViewRecordViewport(record, whole);
        renderContext->SetRenderTarget(target);
        // A thumbnail shows its object alone.
        if (!thumbnails.Running()) {
            static const FrameZoneSlot renderEffectsSlot(zones::kRenderEffects);
            FrameZone zone(renderEffectsSlot, FrameZone::kAccumulate);
            renderContext->BeginDebugRegion(zones::kRenderEffects);
            GetSceneRendering().RenderEffectsAndAuxiliaryObjects(view);
            renderContext->EndDebugRegion();
        }
    }
    // The headset shows the eye images: only a window view is blitted.
    if ((server || !vr) && target && recorder.IsOpen()) {
        static const FrameZoneSlot renderBlitSlot(zones::kRenderBlit);
        FrameZone zone(renderBlitSlot, FrameZone::kAccumulate);
        const RectI viewport = GetViewportRect();
        const render::RecordRect from{0, 0, std::int32_t(target->width), std::int32_t(target->height)};
        const render::RecordRect to{viewport.x, viewport.y, viewport.width, viewport.height};
        recorder.GetActive().BlitTarget(target, from, nullptr, to, render::RTAttachmentColor0);
    }
    // The user interface goes over every view: into the window without VR, into the
    // view's eye target with it (a headset shows no window).
    if (client && recorder.IsOpen())
        RecordUIPass(view, vr != nullptr);
    // Without frame replay the commands have run: the view is committed now.
    if (!gl && vr)
        vr->Commit(view);
}

void Studio::RecordUIPass(std::int32_t view, bool vr) {
    render::RendererContext& context = *renderContext;
    // What the UI and the objects over it draw is labelled UI.
    std::int32_t phase = 0;
    render::SetRenderPhase(phase, std::int32_t(render::kLabelUi));
    render::RenderTargetView* target = nullptr;
    render::ViewportState viewport;
    {
        static const FrameZoneSlot renderUIPassSlot(zones::kRenderUIPass);
        FrameZone zone(renderUIPassSlot, FrameZone::kAccumulate);
        context.BeginDebugRegion("Render UI");
        target = context.currentTargetView;
        // The view's own rectangle: what the scene and the effects drew this view over.
        const render::ViewRecord& current = context.CurrentView();
        viewport.x = current.viewport[0];
        viewport.y = current.viewport[1];
        viewport.width = current.viewport[2];
        viewport.height = current.viewport[3];
        if (!vr) {
            // The window's own pixels, whatever size the scene was drawn at.
            const PlatformState& metrics = GetPlatformState();
            const RectI window = ComputeUIPassViewport(metrics.windowWidth, metrics.windowHeight, metrics.pixelScale);
            render::ViewportState whole;
            whole.width = window.width;
            whole.height = window.height;
            context.SetViewport(whole);
            context.SetRenderTarget(nullptr);
        }
        // The UI pass draws with its one orthographic view; the objects over the UI
        // draw with the scene's views again. That list holds one view, so a second
        // eye's index would name none while the UI records.
        const std::vector<render::ViewRecord> sceneViews = context.CurrentViews();
        const std::uint32_t viewIndex = context.currentView;
        context.currentView = 0;
        const std::int32_t units = client->GetWindowWidth();
        const float density = units > 0 && drawableWidth > 0 ? float(drawableWidth) / float(units) : 1.0f;
        {
            // The replay counts the UI's draws as one pass of the UI layer.
            const render::RenderLayerScope layer(context, render::kLabelUi, -1);
            client->RenderUI(context, density);
        }
        context.CurrentViews() = sceneViews;
        context.currentView = viewIndex;
    }
    // A thumbnail's picture holds nothing drawn over the UI.
    if (!context_.objectThumbnails.Running()) {
        static const FrameZoneSlot renderOverUISlot(zones::kRenderOverUI);
        FrameZone zone(renderOverUISlot, FrameZone::kAccumulate);
        GetSceneRendering().RenderObjectsOverUI(std::uint32_t(view));
    }
    if (!vr) {
        context.SetViewport(viewport);
        context.SetRenderTarget(target);
    }
    context.EndDebugRegion();
    render::RestoreRenderPhase(phase);
}

bool Studio::PreRenderFrameNow(PreparedFrame& out) {
    FrameZone zone(PreRenderFrameSlot());
    return PreRenderFrameBody(out);
}

bool Studio::PreRenderFrameBody(PreparedFrame& out) {
    render::Backend* backend = GetBackend();
    if (renderSuspended || rendererState.load() != 1 || !backend || !renderContext)
        return false;
    const BackendViews backendKind = ViewsOf(backend);
    const bool gl = backendKind.gl;
    if (!frameBegun) {
        auto service = [this] { ServiceScreenshots(false); };
        if (!RunOnOwner(service))
            return false;
    }
    if (renderReport) {
        bool finished = false;
        auto check = [&] { finished = backend->RunIdleCompletionSelfCheck(); };
        if (!RunOnOwner(check) || !finished)
            return false; // the check needs frames without start and present
    }
    // A device that has nothing to show or is ending takes no frame.
    VR* vr = ClientVR();
    const VRFrameGate vrGate = DecideVRFrame(vr, client ? client->GetVRStatus() : VR::UpdateStatus::Ok, server != nullptr);
    if (!vrGate.record)
        return false;
    replayedFrameNumber = rendererGeneration.load();
    const std::uint64_t generation = replayedFrameNumber;
    const std::uint64_t epoch = RenderEpoch();
    const auto number = std::uint64_t(GetFrameClock().appFrame);

    render::FrameRecorder& recorder = renderContext->frameRecorder;
    bool started = false;
    bool deferred = false;
    {
        static const FrameZoneSlot renderStartFrameSlot(zones::kRenderStartFrame);
        FrameZone startZone(renderStartFrameSlot);
        if (!gl) {
            started = true;
        } else if (frameBegun) {
            started = recorder.StartFrame(number, epoch, generation);
        } else {
            auto begin = [&] {
                render::FrameSource* source = backendKind.source;
                if (!source || !recorder.HandOffPublication())
                    return;
                if (!recorder.RequestFrame(*source, number, epoch, generation))
                    return;
                if (recorder.IsRequestDeferred()) {
                    deferred = true; // earlier frames still hold the back end: no frame this turn
                    return;
                }
                started = recorder.StartFrame(number, epoch, generation);
                if (!started)
                    recorder.CancelRequest(*source);
            };
            if (!RunOnOwner(begin))
                started = false;
        }
        if (deferred)
            return false;
        if (!started) {
            YQ_LOG_ERROR("RenderWholeFrame: owner unavailable; rendering suspended until renderer recreation");
            renderSuspended = true;
            return false;
        }
    }
    renderContext->frameIndex = number;
    renderContext->frameTime = GetFrameClock().appTime;
    // The pixel check records its case once a frame, into its own target, before the
    // capture step and the views: frames without a picture move it on too.
    if (gl && renderAux && renderAux->GetState() != RenderPixelCheck::Finished && recorder.IsOpen())
        renderAux->Update(*renderContext);

    // A window-less run on the Null back end still presents each frame: the back end
    // paces its presents like a display.
    const bool drawable =
        (!windowMinimized && drawableWidth > 0 && drawableHeight > 0) || (!gl && context_.windowless);
    if (renderSuspended || rendererState.load() != 1)
        return false;
    // The capture step decides the capture camera and whether this frame has a picture.
    const bool picture = StepCaptureCamera(drawable);
    const RectI renderSize = GetRenderSize();
    if (context_.captureNow && captureView.Active() && renderContext && renderSize.width > 0 &&
        renderSize.height > 0) {
        // What the capture frame's view really holds, for whoever checks the picture.
        const Mat4f& eye = renderContext->CurrentViews().front().cameraToWorld;
        YQ_LOG_INFO("Screenshot camera: the capture frame is drawn from ({}, {}, {}) m looking along ({}, {}, {})",
                    eye.w.x, eye.w.y, eye.w.z, -eye.z.x, -eye.z.y, -eye.z.z);
    }
    if (drawable && !picture) {
        out = PreparedFrame{gl, 0, epoch, true};
        return true;
    }

    if (!drawable) {
        if (platformWindowTest && !presentTarget.IsValid() && !probePassed) {
            render::BufferCreateRecord probe;
            probe.desc.kind = render::GfxIBufferType::Constant;
            probe.desc.size = sizeof kProbeValue;
            probe.contents.resize(sizeof kProbeValue);
            std::memcpy(probe.contents.data(), &kProbeValue, sizeof kProbeValue);
            probe.name = "resource-only creation probe";
            render::ResourceHandle created = renderContext->CreateBuffer(std::move(probe));
            presentTarget.MoveFrom(created);
        }
        out = PreparedFrame{gl, 0, epoch, true};
        return true;
    }

    std::int32_t views = 0;
    // A hidden VR session with no server here records no view: the frame only
    // keeps the device's frame pacing.
    if (vrGate.recordViews) {
        // One view record per view; a second eye starts from the first's values.
        std::vector<render::ViewRecord>& records = renderContext->CurrentViews();
        if (records.size() < std::size_t(vrGate.viewCount))
            records.resize(std::size_t(vrGate.viewCount), records.front());
        for (std::int32_t view = 0; view < vrGate.viewCount; ++view) {
            renderContext->currentView = std::uint32_t(view);
            RecordView(view, vr, gl);
            ++views;
        }
        renderContext->currentView = 0;
    }
    if (context_.recordedFrameWatch && recorder.IsOpen())
        context_.recordedFrameWatch(recorder.GetActive().Builder().frame);
    out = PreparedFrame{gl, views, epoch, false};
    return true;
}

void Studio::RenderPreparedFrame(const PreparedFrame& frame) {
    FrameZone zone(RenderExecutionSlot());
    RenderPreparedFrameBody(frame);
}

void Studio::RenderPreparedFrameBody(const PreparedFrame& frame) {
    render::Backend* backend = GetBackend();
    if (!backend || !renderContext)
        return;
    const BackendViews views = ViewsOf(backend);
    render::FrameRecorder& recorder = renderContext->frameRecorder;
    VR* vr = ClientVR();
    bool replayedOk = true;
    if (frame.replayed) {
        static const FrameZoneSlot renderPublishReplaySlot(zones::kRenderPublishReplay);
        FrameZone publishZone(renderPublishReplaySlot);
        render::FramePublisher* publisher = views.publisher;
        const bool published = publisher && recorder.PublishFrame(*publisher);
        DeferInputs defer;
        defer.published = published;
        defer.noPicture = frame.noPicture;
        defer.workerRunning = workerRunning;
        defer.workerMode = updateWorkerMode;
        defer.client = client != nullptr;
        defer.clientVR = vr != nullptr;
        defer.server = server != nullptr;
        // The AI session's capture, like the client's, needs this frame serviced now.
        defer.clientCapturePending = (client && client->GetScreenshotCapture().pending) ||
                                     (context_.mcp && context_.mcp->GetLocalScreenshot().active);
        defer.thumbnailRunning = context_.objectThumbnails.Running();
        defer.pixelCheckRunning = renderAux && renderAux->GetState() != RenderPixelCheck::Finished;
        if (ShouldDeferFrame(defer)) {
            overlapState.pending = true;
            overlapState.deferralTime = GetAppTime();
            overlapState.deferredEpoch = frame.epoch;
            overlapState.deferredGeneration = replayedFrameNumber;
            return;
        }
        render::FrameCompletion* completion = views.completion;
        replayedOk = published && completion &&
                     ApplyWithStatistics(*renderContext, *backend, *completion, RenderEpoch(), rendererGeneration.load());
        if (vr)
            CommitVRViews(*vr, frame.viewCount);
        if (!replayedOk) {
            // The device's frame is closed even without a picture, so its runtime keeps pacing.
            if (vr)
                vr->SubmitFrame();
            OnFrameDropped();
            return;
        }
        OnFrameReplayed();
        if (renderAux && renderAux->GetState() != RenderPixelCheck::Finished)
            renderAux->ProcessReadback(*backend);
    }
    if (frame.noPicture) {
        if (presentTarget.IsValid() && !probePassed) {
            if (presentTarget.GetOwner() && presentTarget.GetState() == render::ResourceState::Ready) {
                probePassed = true;
                YQ_LOG_INFO("RenderResourceCreationProbe: PASSED (recorded buffer published without a picture or "
                            "presentation)");
            } else {
                YQ_LOG_ERROR("RenderResourceCreationProbe: FAILED (buffer did not become ready)");
            }
            presentTarget.Reset();
        }
        return;
    }
    const bool vrPresented = vr && vr->SubmitFrame();
    ServiceScreenshots(context_.captureNow);
    context_.captureNow = false;
    bool presented = vrPresented;
    if (!vrPresented) {
        static const FrameZoneSlot renderPresentSlot(zones::kRenderPresent);
        FrameZone present(renderPresentSlot);
        presented = backend->Present();
    }
    if (presented)
        AppStartupProfiler::OnInitialClientScreenPresented();
    StepObjectThumbnail();
}

bool Studio::ConsumeOverlappedFrame(std::uint64_t expectedEpoch, std::uint64_t expectedGeneration, bool present) {
    if (!overlapState.pending)
        return true;
    overlapState.pending = false;
    render::Backend* backend = GetBackend();
    if (!backend || !renderContext || rendererState.load() != 1)
        return false;
    static const FrameZoneSlot delayedReplaySlot(zones::kDelayedReplay);
    FrameZone zone(delayedReplaySlot, FrameZone::kAccumulate);
    const double t0 = GetAppTime();
    if (commandLine->HasOption("render-update-overlap-stress") && overlapState.replayedOverlapped % 8 >= 4)
        StressSleep();
    render::FrameCompletion* completion = ViewsOf(backend).completion;
    if (!completion) {
        YQ_LOG_ERROR("RenderNativeOverlap: no frame replayer; closing producer services");
        return false;
    }
    if (!ApplyWithStatistics(*renderContext, *backend, *completion, overlapState.deferredEpoch,
                             overlapState.deferredGeneration)) {
        OnFrameDropped();
        return true;
    }
    OnFrameReplayed();
    if (present && expectedEpoch == overlapState.deferredEpoch && expectedGeneration == overlapState.deferredGeneration &&
        rendererState.load() == 1 && !windowMinimized && drawableWidth > 0 && drawableHeight > 0) {
        static const FrameZoneSlot delayedPresentSlot(zones::kDelayedPresent);
        FrameZone presentZone(delayedPresentSlot, FrameZone::kAccumulate);
        overlapState.presentedByDelayedPresent = backend->Present();
    }
    const double now = GetAppTime();
    if (renderTimingTest) {
        renderTiming.delayedReplay += now - t0;
        renderTiming.publishToPresent = std::max(now - overlapState.deferralTime, 0.0);
    }
    const bool overlapped = ReplayOverlappedUpdate(now, t0, overlapState.updateStart.load(), overlapState.updateEnd.load());
    CountOverlappedReplay(overlapState, overlapped, renderReport);
    ++retainedFrameCount;
    return true;
}

void Studio::OnFrameDropped() {
    frameDrops.OnDropped();
    if (context_.captureNow) {
        context_.captureNow = false;
        context_.captureSettleCountdown = std::max<std::uint8_t>(context_.captureSettleCountdown, 1);
    }
}

void Studio::OnFrameReplayed() { frameDrops.OnReplayed(); }

// ---- screenshots and the main render target -----------------------------------------------

namespace {

// The AI session's and the client's pending captures as the capture step reads them.
struct PendingCaptures {
    CaptureRequestView ai, client;
};

PendingCaptures ReadPendingCaptures(MCP* mcp, Client* client) {
    PendingCaptures out;
    if (mcp && mcp->GetLocalScreenshot().active) {
        const LocalScreenshotRequest& r = mcp->GetLocalScreenshot();
        CaptureRequestView& ai = out.ai;
        ai.pending = true;
        ai.pose.position = TVector3<float>{r.cameraPosition[0], r.cameraPosition[1], r.cameraPosition[2]};
        // The tool's x is the rotation about the x axis (pitch), its y about y (yaw).
        ai.pose.pitch = r.cameraRotation[0];
        ai.pose.yaw = r.cameraRotation[1];
        ai.pose.roll = r.cameraRotation[2];
        ai.hasTarget = r.hasTarget;
        ai.target = CaptureTarget{r.target, r.targetDistance, r.hasTargetHint,
                                  TVector3<float>{r.targetHint[0], r.targetHint[1], r.targetHint[2]}, r.targetRadius};
    }
    if (client && client->GetScreenshotCapture().pending) {
        const Client::CaptureCamera c = client->GetCaptureCamera();
        CaptureRequestView& own = out.client;
        own.pending = true;
        // The client's own captures (and a server's request without a pose) show the
        // view as it is.
        own.keepCurrentCamera = !c.fromServer || (c.useCurrentCamera && !c.frameTarget);
        own.pose.position = TVector3<float>{c.position[0], c.position[1], c.position[2]};
        own.pose.pitch = c.rotation[0];
        own.pose.yaw = c.rotation[1];
        own.pose.roll = c.rotation[2];
        own.hasTarget = c.fromServer && c.frameTarget;
        own.target = CaptureTarget{c.target, c.distance, false, {}, 0.0f};
    }
    return out;
}

// Where capture targets resolve: the server's scene when this process runs one, else
// the client's.
struct CaptureScene {
    const scene::Scene* scene = nullptr;
    bool clientSide = true;
};

// Capture mode's pose while nothing is captured: high above the origin, looking down.
CameraPose IdleCapturePose() {
    CameraPose pose;
    pose.position = TVector3<float>(0.0f, 1000.0f, 0.0f);
    pose.yaw = 0.0f;
    pose.pitch = 90.0f;
    pose.roll = 0.0f;
    return pose;
}
constexpr double kIdleFramePeriod = 1.0 / 60.0;

} // namespace

bool Studio::StepCaptureCamera(bool drawable) {
    Context& c = context_;
    c.captureNow = false;
    if (drawable) {
        if (c.captureSettleCountdown > 0) {
            SettleCapture();
            return true;
        }
        if (AcceptCapture())
            return true;
        // Nothing to capture: the view a capture moved comes back.
        EndCaptureView();
        if (!c.renderModeCapture || c.objectThumbnails.Running())
            return true;
        c.capturePose = IdleCapturePose();
    }
    // No picture: at most one such frame per idle period.
    const double now = GetAppTime();
    if (lastIdleFrameTime && now - *lastIdleFrameTime < kIdleFramePeriod)
        Thread::SleepPrecise(kIdleFramePeriod - (now - *lastIdleFrameTime));
    lastIdleFrameTime = GetAppTime();
    return false;
}

bool Studio::AcceptCapture() {
    Context& c = context_;
    PendingCaptures pending = ReadPendingCaptures(c.mcp.get(), client.get());
    // A request whose previous picture is still being read back waits.
    pending.ai.pending = pending.ai.pending && screenshotSlots[0].readback == 0;
    pending.client.pending = pending.client.pending && screenshotSlots[1].readback == 0;
    if (!pending.ai.pending && !pending.client.pending)
        return false;
    const bool serverSide = server && server->GetScene();
    const scene::Scene* scene = serverSide ? server->GetScene().get() : client ? client->GetScene() : nullptr;
    const CaptureCameraDecision d = DecideCaptureCamera(scene, !serverSide, pending.ai, pending.client, CaptureWorldOf());
    if (!d.aiError.empty() && c.mcp)
        c.mcp->FailScreenshot(d.aiError);
    if (!d.clientError.empty() && client)
        client->FailServerCapture(d.clientError);
    c.keepCurrentCamera = d.keepCurrentCamera;
    if (!d.poseFound)
        return false;
    if (!d.keepCurrentCamera)
        c.capturePose = d.pose;
    captureFramed = d.framed;
    // A settling of no frames would never reach its capture frame.
    c.captureSettleCountdown = std::max<std::uint8_t>(c.captureSettleFrames, 1);
    c.captureBusySince = 0.0;
    c.captureNow = false;
    return true;
}

void Studio::SettleCapture() {
    Context& c = context_;
    // The target whose framing gave the pose is framed again: it may have moved or
    // streamed in since.
    const PendingCaptures pending = ReadPendingCaptures(c.mcp.get(), client.get());
    const bool clientTarget = captureFramed == CaptureCameraDecision::Framed::Client && pending.client.pending &&
                              pending.client.hasTarget;
    const bool aiTarget =
        captureFramed == CaptureCameraDecision::Framed::AiSession && pending.ai.pending && pending.ai.hasTarget;
    if (clientTarget || aiTarget) {
        const bool serverSide = server && server->GetScene();
        const scene::Scene* scene = serverSide ? server->GetScene().get() : client ? client->GetScene() : nullptr;
        CameraPose framed;
        std::string error;
        if (!FrameTargetObject(scene, !serverSide, clientTarget ? pending.client.target : pending.ai.target, framed,
                               error, CaptureWorldOf())) {
            // The request whose target stopped resolving fails, and the settling ends.
            c.captureSettleCountdown = 0;
            if (clientTarget)
                client->FailServerCapture(error);
            else
                c.mcp->FailScreenshot(error);
            return;
        }
        c.capturePose = framed;
    }
    // A busy back end holds the picture back: what it still has to do would be missing.
    if (IsBackendBusy(c.captureBusySince))
        c.captureSettleCountdown = std::max<std::uint8_t>(c.captureSettleCountdown, 3);
    if (--c.captureSettleCountdown == 0)
        c.captureNow = true;
    if (c.keepCurrentCamera) {
        EndCaptureView();
        return;
    }
    const bool starting = !captureView.Active();
    captureView.Hold(c.capturePose, c.cameraTransform);
    if (starting && captureView.Active()) {
        const CameraPose& p = captureView.Pose();
        YQ_LOG_INFO("Screenshot camera: the view is taken from ({}, {}, {}) m, yaw {}, pitch {}, roll {} degrees",
                    p.position.x, p.position.y, p.position.z, p.yaw, p.pitch, p.roll);
    }
    // The world view of this frame (and of the updates until the picture is taken)
    // comes from the capture camera.
    UpdateWorldView();
}

CaptureWorld Studio::CaptureWorldOf() {
    CaptureWorld world;
    world.renderObjectMap = &renderObjectMap;
    world.entity = [this](std::int32_t id, bool clientSide) { return EntityFramingOf(worldScene.get(), id, clientSide); };
    return world;
}

void Studio::PushCameraOverride() {
    // While a capture settles and moves the camera, the scenes' own cameras take its
    // pose too, so what they stream and cull follows the picture.
    const CameraPose& p = context_.capturePose;
    const bool active = context_.captureSettleCountdown > 0 && !context_.keepCurrentCamera && CapturePoseUsable(p);
    constexpr float kDegreesPerRadian = 57.295776f;
    // The scenes take angles of their own convention: the same rotation in those.
    const TVector3<float> angles = active ? scene::Transform::EulerFromQuat(CaptureRotation(p)) * kDegreesPerRadian
                                          : TVector3<float>{};
    const TVector3<float> position = active ? p.position : TVector3<float>{};
    if (client && client->GetScene())
        client->GetScene()->SetViewOverride(active, position, angles);
    if (server && server->GetScene())
        server->GetScene()->SetViewOverride(active, position, angles);
}

void Studio::EndCaptureView() {
    // The main camera and the view the program showed before the capture come back.
    if (captureView.Release(context_.cameraTransform)) {
        YQ_LOG_INFO("Screenshot camera: the view is given back");
        UpdateWorldView();
    }
}

void Studio::ServiceScreenshots(bool captureNow) {
    render::Backend* backend = GetBackend();
    if (!backend)
        return;
    if (captureNow)
        backend->ServiceReadbacks();
    else
        backend->ServiceOwner();
    const render::RenderTargetView* main = mainRenderTarget ? mainRenderTarget->GetView(0) : nullptr;
    const render::RenderTargetAttachment* colour = main ? &main->FindAttachment(render::RTAttachmentColor0) : nullptr;
    BackendReadbackPort port(*backend, colour && colour->texture.IsValid() ? &colour->texture : nullptr);
    const std::uint64_t generation = client ? client->GetRenderEpoch() : 0;
    // A slot reads the time only while it waits on a readback or when it starts one.
    const bool timed = captureNow || std::any_of(screenshotSlots.begin(), screenshotSlots.end(),
                                                 [](const ScreenshotSlot& slot) { return slot.readback != 0; });
    const double now = timed ? GetAppTime() : 0.0;
    for (std::size_t i = 0; i < screenshotSlots.size(); ++i) {
        // The AI session's capture joins with its tool; the client's is its own.
        CaptureRequest requester;
        if (i == 1 && client) {
            const Client::ScreenshotCapture& c = client->GetScreenshotCapture();
            requester = CaptureRequest{c.pending, c.requestId, c.width, c.height, c.quality};
        }
        if (i == 0 && context_.mcp) {
            const LocalScreenshotRequest& r = context_.mcp->GetLocalScreenshot();
            requester = CaptureRequest{r.active, context_.mcp->GetLocalScreenshotSequence(), r.maxWidth, r.maxHeight,
                                       r.jpegQuality};
        }
        std::optional<std::vector<std::uint8_t>> delivery =
            ServiceScreenshotSlot(screenshotSlots[i], requester, generation, port, now, captureNow);
        if (i == 1 && captureNow)
            context_.keepCurrentCamera = false;
        if (!delivery)
            continue;
        if (!delivery->empty()) {
            const FilePath folder =
                (context_.persistPath.IsEmpty() ? context_.userDataPath : context_.persistPath).JoinUTF8("Screenshots");
            SaveScreenshotFile(folder, *delivery);
        }
        if (i == 1 && client)
            client->OnScreenshotCaptured(std::move(*delivery));
        if (i == 0 && context_.mcp)
            context_.mcp->OnScreenshotCaptured(*delivery);
    }
}

std::unique_ptr<render::RenderTarget> Studio::CreateRenderTarget(std::int32_t width, std::int32_t height) {
    if (!renderContext || width <= 0 || height <= 0)
        return nullptr;
    const PixelFormat depth = renderContext->IsPixelFormatSupported(PixelFormat::Depth24Stencil8)
                                  ? PixelFormat::Depth24Stencil8
                                  : PixelFormat::Depth32Stencil8X24;
    return render::RenderTarget::Create(*renderContext, "Main Render Target", render::TextureType::Texture2D,
                                        std::uint32_t(width), std::uint32_t(height), 1,
                                        render::MainTargetAttachments(depth));
}

std::unique_ptr<render::RenderTarget> Studio::CreateChannelRenderTarget(std::int32_t width, std::int32_t height,
                                                                        std::uint32_t layers) {
    if (!renderContext || width <= 0 || height <= 0)
        return nullptr;
    return MakeChannelRenderTarget(*renderContext, std::uint32_t(width), std::uint32_t(height), layers);
}

void Studio::PrepareMainRenderTarget(std::int32_t width, std::int32_t height) {
    if (!renderContext || width <= 0 || height <= 0)
        return;
    if (videoSettings.depthBufferMode == render::DepthBufferMode::None) {
        const bool sized = mainRenderTarget && mainRenderTarget->Width() == std::uint32_t(width) &&
                           mainRenderTarget->Height() == std::uint32_t(height);
        if (!sized && !(mainRenderTarget &&
                        mainRenderTarget->Resize(*renderContext, std::uint32_t(width), std::uint32_t(height))))
            mainRenderTarget = CreateRenderTarget(width, height);
        if (mainRenderTarget)
            renderContext->SetRenderTarget(mainRenderTarget->GetView(0));
    }
    // The channel targets follow the view size and the channel count before the world
    // scene draws its channel passes into them.
    if (channelTargets)
        channelTargets->Update(*renderContext, GetSceneRendering(), std::uint32_t(width), std::uint32_t(height),
                               ChannelCount().load(),
                               [this](std::uint32_t w, std::uint32_t h, std::uint32_t layers) {
                                   return CreateChannelRenderTarget(std::int32_t(w), std::int32_t(h), layers);
                               });
    const ObjectThumbnails& thumbnails = context_.objectThumbnails;
    const std::array<float, 4> background{thumbnails.active.bgColor.x, thumbnails.active.bgColor.y,
                                          thumbnails.active.bgColor.z, thumbnails.active.bgColor.w};
    const std::array<float, 4> colour = FrameClearColour(screenColor, thumbnails.Running() ? &background : nullptr);
    // Every channel layer starts as the scene's background and the auxiliary targets
    // (the shadow maps' cascades) at the far plane, before the main target.
    static const std::vector<std::shared_ptr<render::RenderTarget>> kNone;
    render::RenderTarget* channels =
        channelTargets && ChannelCount().load() > 0 ? channelTargets->Target() : nullptr;
    ClearFrameTargets(*renderContext, mainRenderTarget ? mainRenderTarget->GetView(0) : nullptr, channels,
                      renderContext->deviceState ? renderContext->deviceState->renderTargets : kNone, colour);
}

// ---- shadows and developer settings -------------------------------------------------------

void Studio::ServiceShadowMaps() {
    render::Backend* backend = GetBackend();
    if (!backend || !renderContext || !renderContext->deviceState || Thread::GetCurrentThreadId() != platformOwnerThread)
        return;
    const std::optional<std::int32_t> quality = NextShadowAllocation(shadowSettings);
    if (!quality)
        return;
    const ShadowLevel& level = *FindShadowLevel(*quality);
    const PixelFormat formats[] = {PixelFormat::Depth32};
    std::shared_ptr<render::RenderTarget> created = renderContext->CreateRenderTargetObject(
        fmt::format("cascade_shadowmap_{}", *quality), std::uint32_t(level.mapSize), std::uint32_t(level.mapSize),
        std::uint32_t(level.cascades), formats);
    if (!created) {
        // The failed entry the context registered goes again.
        renderContext->ReleaseRenderTargetObject(nullptr);
        YQ_LOG_WARN("RenderShadowAdmission: target allocation rejected for quality {}; retaining previous target",
                    *quality);
        return;
    }
    if (shadowMap)
        renderContext->ReleaseRenderTargetObject(shadowMap.get());
    shadowMap = std::move(created);
    renderContext->passTargets.shadowMaps = shadowMap.get();
    ApplyShadowAllocation(shadowSettings, *quality);
    YQLog& log = YQLog::Get();
    log.SetValue("Shadows/Enabled", renderContext->IsStateSupported(1) ? 1.0f : 0.0f);
    log.SetValue("Shadows/Quality", float(shadowSettings.applied));
    log.SetValue("Shadows/Maps", float(shadowSettings.cascades));
    log.SetValue("Shadows/Voxel per Texel", shadowSettings.voxelsPerTexel);
    log.SetValue("Shadows/Map Size", float(shadowSettings.mapSize));
    if (commandLine->HasOption("render-report"))
        YQ_LOG_INFO("RenderShadowAdmission: owner applied quality {}, {}x{}, {} layers", shadowSettings.applied,
                    shadowSettings.mapSize, shadowSettings.mapSize, shadowSettings.cascades);
}

void Studio::ApplyDeveloperSettings() {
    using namespace render;
    YQLog& log = YQLog::Get();
    RendererContext* context = renderContext.get();
    const VoxelRenderCliModes& modes = GetVoxelRenderCliModes();
    if (context) {
        if (modes.pbrMode.load() == 1)
            context->SetStateFlags(RendererStateLighting | RendererStatePBR);
        if (modes.pbrMode.load() == 1 && iblEnabled)
            context->SetStateFlags(RendererStateLighting | RendererStateIBL);
        if (modes.groupingMode.load() > 0)
            context->SetStateFlags(RendererStateRASibGrouping);
    }

    const bool supported = context && context->IsStateSupported(RendererStateShadows);
    const float supportedFlag = supported ? 1.0f : 0.0f;
    float developer = log.GetValue("Dev/EnableShadows", std::numeric_limits<float>::quiet_NaN());
    if (std::isnan(developer)) {
        developer = supportedFlag;
        log.SetValue("Dev/EnableShadows", developer);
    }
    if (context)
        context->SetStateFlag(RendererStateShadows, ResolveDeveloperShadows(supported, developer));

    ReadShadowQuality(log.GetValue("Dev/ShadowQuality", 0.0f), shadowSettings.requested);

    frameFog = ComputeFog(log.GetValue("Dev/Fog/Density", 0.0f), log.GetValue("Dev/Fog/HeightFalloff", 0.0f),
                          log.GetValue("Dev/Fog/HeightOffset", 0.0f), screenColor);
    if (context) {
        context->SetStateFlag(RendererStateFog, frameFog.enabled);
        if (frameFog.enabled) {
            SceneShaderConstants& scene = context->frameInputs.sceneParameters;
            scene.fogParams = Vec3f(frameFog.density, frameFog.heightFalloff, frameFog.heightOffset);
            scene.fogColor = Vec4f(frameFog.color[0], frameFog.color[1], frameFog.color[2], frameFog.color[3]);
        }
    }

    frameSun = ComputeSun(log.GetValue("Dev/SunAzimuth", 0.0f), log.GetValue("Dev/SunAltitude", 0.0f),
                          log.GetValue("Dev/ShadowIntensity", 0.0f));
    std::vector<float> splits = CascadeSplits(shadowSettings.cascades);
    if (!context) {
        frameCascadeSplits = PadCascadeSplits(splits);
        return;
    }
    LightState& light = context->frameInputs.light;
    light.SetSunDirection(frameSun.azimuthRadians, frameSun.altitudeRadians);
    if (!supported) {
        frameCascadeSplits = PadCascadeSplits(splits);
        return;
    }
    // The cascades follow the first view's camera; the calculator turns the split
    // distances into the depths the shaders compare against.
    const ViewRecord& view = context->CurrentViews().front();
    gDirectionalLight.direction = light.sunDirection.GetNormalized();
    std::vector<Mat4f> matrices;
    std::vector<float> texelSizes;
    std::vector<CascadePlanes> planes;
    gDirectionalLight.ComputeCascades(view.projection, view.cameraToWorld, splits, 100.0f, matrices,
                                      float(shadowSettings.mapSize), texelSizes, planes);
    frameCascadeSplits = PadCascadeSplits(splits);
    light.SetShadowInputs(std::vector<float>(frameCascadeSplits.begin(), frameCascadeSplits.end()), matrices,
                          frameSun.shadowStrength);
    std::vector<ViewRecord>& shadowViews = context->frameInputs.shadowViews;
    shadowViews.resize(matrices.size());
    const std::int32_t size = shadowSettings.mapSize;
    const std::int64_t frame = GetFrameClock().appFrame;
    const FirstScene::ShadowCascadeTexels texels{float(size), float(size), shadowSettings.voxelsPerTexel};
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        BuildViewRecord(shadowViews[i], {0, 0, size, size}, Mat4f::Identity(), matrices[i]);
        // The world scene's voxel passes draw each cascade from its volume.
        if (worldScene) {
            const CascadeVolume volume = CascadeVolumeOf(matrices[i]);
            worldScene->SetShadowCascade(frame, std::int32_t(i), volume.corners, volume.cameraPosition, texels);
        }
    }
}

Projection Studio::GetCameraSettings() const {
    // A thumbnail sees through its own camera; the forced planes are for the window.
    const ObjectThumbnails& thumbnails = context_.objectThumbnails;
    if (thumbnails.Running())
        return Projection::FromMatrix(thumbnails.active.projection);
    const RectI size = GetRenderSize();
    const DepthForce depth = ReadDepthForce();
    if (size.width < 1 || size.height < 1) {
        const Projection own = MainCameraProjection(context_.cameraTransform);
        return ComputeCameraSettings(size.width, size.height, &own, depth);
    }
    const scene::Camera* camera = ClientSceneCamera();
    return ComputeCameraSettings(size.width, size.height, camera ? &camera->GetProjection() : nullptr, depth);
}

const scene::Camera* Studio::ClientSceneCamera() const {
    scene::Scene* clientScene = client ? client->GetScene() : nullptr;
    std::shared_ptr<scene::Camera> camera = clientScene ? clientScene->GetActiveCamera() : nullptr;
    // The scene keeps its active camera while this frame's update runs.
    return camera && camera->GetObject() && camera->GetObject()->GetTransform() ? camera.get() : nullptr;
}

} // namespace yq::studio
