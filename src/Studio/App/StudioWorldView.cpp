// The world scene on screen: the shell gives the world scene's voxel render object its
// front-end pools and draw sink, points the main view at the world each update, and
// records the world scene into the main target each frame.
#include "Studio/App/Studio.h"

#include "Studio/App/Context.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/App/FrameZones.h"
#include "Studio/App/McpCapture.h"

#include "Core/Projection.h"
#include "Core/Script/FrameClock.h"
#include "Core/Thread/Logging.h"
#include "Render/PreRender/PreRender.h"
#include "Render/FrameRecords.h"
#include "Render/PreRender/Views.h"
#include "Render/RenderTarget.h"
#include "Render/Renderer.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"
#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeInteractExec.h"
#include "Network/Stream/TcpServer.h"
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/LinesObject.h"
#include "Studio/Korvane/VArezedObject.h"
#include "Studio/Korvane/VArezedObjectFrontEnd.h"

#include <cmath>

namespace yq::studio {

namespace {

// The overview camera follows the world's box; entities come and go with streaming,
// so the box is taken again this often (frames).
constexpr std::int64_t kWorldBoxFrames = 30;
// The server's voxel message loader: 96 MB in 2 KiB blocks.
constexpr std::uint32_t kServerLoaderBlocks = 96u * 512u;
// World units (the voxel world's integer coordinates) in a metre.
constexpr float kWorldUnitsPerMetre = 8192.0f;

std::array<std::int32_t, 6> BoxWords(const AABBi& b) {
    return {b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]};
}

// The server's network thread hands each voxel-stream message to the streaming object.
void ForwardVoxelStreamMessage(std::uint64_t client, network::NetMsgType type, const network::NetMsgTimestamps& stamps,
                               XFile& payload) {
    kqstreaming::GetStreaming().OnServerMessage(client, type, stamps, payload);
}

AABBi BoxOf(const std::array<std::int32_t, 6>& w) { return AABBi::Make(w[0], w[1], w[2], w[3], w[4], w[5]); }

} // namespace

void Studio::InstallVoxelFrontEnd() {
    VArezedObject* ro = worldScene ? worldScene->GetRenderObject() : nullptr;
    if (!ro || !renderContext || !renderer)
        return;
    // The debug lines draw (and expire, which needs the frame's view) only with the
    // front end; the scene goes before the context, so the lines' buffer does too.
    if (LinesObject* lines = worldScene->GetDebugLines())
        lines->SetContext(renderContext.get());
    // The Null back end keeps the object's own device and sink: nothing to hold or draw.
    if (!renderer->HasBackend() || render::GetBackendTypeOf(renderer->GetBackend()) != render::BackendType::GL)
        return;
    auto device = std::make_unique<FrontEndVoxelPoolDevice>(*renderContext);
    FrontEndVoxelPoolDevice& pools = *device;
    ro->SetDevice(std::move(device));
    ro->SetDrawSink(std::make_unique<FrontEndVoxelDrawSink>(*renderContext, pools));
    ro->SetContext(renderContext.get());
    ro->LoadMaterials();
    YQ_LOG_INFO("World scene: voxel pools and draws on the renderer front end (materials {})",
                ro->baseMaterial ? "loaded" : "missing");
}

void Studio::FillVoxelStreamHooks(ServerEnvironment& env) {
    env.voxelStreamHookUp = [](network::IKqServer*, network::IKqServer::StateSignalType&,
                               network::IKqServer::MessageSignalType& messages) {
        messages.connect(&ForwardVoxelStreamMessage);
    };
    // Attached once the server listens, detached (null) before it goes.
    env.attachVoxelStream = [](network::IKqServer* server) {
        kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
        // Clients' messages wait in the process's loader until the frame takes them in;
        // a server grows it as a client's world scene does (96 MB) unless it has room.
        kqstreaming::MessageLoader& loader = stream.Loader();
        if (server && loader.ChunksCreated() == 0 && loader.AddFreeChunks(kServerLoaderBlocks) < 0)
            YQ_LOG_ERROR("Voxel stream message loader could not grow to {} blocks for the server",
                         kServerLoaderBlocks);
        stream.AttachServer(server);
        // While the server listens, clients' interaction events run on the project core.
        if (server)
            volume::InstallInteractionTool(stream, GetProjCore());
        else
            volume::RemoveInteractionTool(stream, GetProjCore());
    };
    // Per-tick entity states ride in carrier records over the scene stream once it
    // listens; without it they take the voxel stream.
    env.attachSceneStream = [](network::IKqServer* server) { kqstreaming::GetStreaming().AttachSceneServer(server); };
}

void Studio::StartVoxelStreamClient() {
    // Only a world scene made for a client streams its world; one whose world is local
    // (an in-process server) serves it instead.
    VArezedObject* ro = worldScene ? worldScene->GetRenderObject() : nullptr;
    if (ro && ro->server && ro->textures.empty()) {
        // A world served to clients loads its render atoms into pools as a client does
        // (the states it streams are the ones its loads produced).
        worldScene->AllocVRAMResources(false, -1);
    }
    if (!ro || ro->server || !client)
        return;
    network::ClientStream* stream = GetVoxelStream();
    if (!stream || worldScene->voxelStreamConnection == stream)
        return;
    worldScene->voxelStreamConnection = stream;
    // The server's per-tick entity states arrive as carrier records in the scene
    // stream's ordered store; the stream object takes them from there each frame.
    worldScene->sceneStreamConnection = GetSceneStream();
    worldScene->loadingResultsDispatcher = context_.updateDispatcher;
    // The server's first information settles the texel format: the pools are made then.
    // (Messages are taken in by the world scene's own update, so the scene exists.)
    initialServerInfoConnection = kqstreaming::GetStreaming().onInitialServerInfo.connect([this] {
        if (worldScene)
            worldScene->OnInitialServerInfoReceived();
    });
    // The scene's construction set the streaming up without a connection: now the
    // stream client starts (the connection's earlier states are delivered to it).
    worldScene->StartStreamClient();
}

void Studio::StopVoxelStreamClient() {
    initialServerInfoConnection.disconnect();
    // The client's streams are gone by now: the stream object must not read the scene
    // stream's store again.
    if (worldScene && worldScene->sceneStreamConnection) {
        kqstreaming::GetStreaming().AttachSceneStream(nullptr);
        worldScene->sceneStreamConnection = nullptr;
    }
}

void Studio::UpdateWorldView() {
    VArezedObject* ro = worldScene ? worldScene->GetRenderObject() : nullptr;
    // A running object thumbnail pictures its entity alone, from its own camera: the
    // renderer chooses and draws what that camera sees.
    const ObjectThumbnails& thumbnails = context_.objectThumbnails;
    if (worldScene)
        worldScene->SetSoloEntity(thumbnails.Running() ? thumbnails.active.entityId : -1);
    // A screenshot's camera is the main view even with no voxel world to draw: every
    // scene renderer reads view 0.
    if ((!ro && !captureView.Active() && !thumbnails.Running()) || !renderContext)
        return;
    const RectI size = GetRenderSize();
    if (size.width <= 0 || size.height <= 0)
        return;
    const std::int32_t whole[4] = {0, 0, size.width, size.height};
    render::ViewRecord& view = renderContext->CurrentViews().front();
    if (thumbnails.Running()) {
        render::BuildViewRecord(view, whole, thumbnails.active.view, thumbnails.active.projection);
        if (ro)
            ro->PrepareView(0);
        return;
    }
    const float aspect = float(size.width) / float(size.height);
    const std::int64_t frame = GetFrameClock().appFrame;
    const auto takeWorldBox = [&] {
        if (ro && (worldViewBoxFrame < 0 || frame - worldViewBoxFrame >= kWorldBoxFrames ||
                   BoxOf(worldViewBox).IsEmpty())) {
            worldViewBox = BoxWords(ro->WorldContentBox());
            worldViewBoxFrame = frame;
        }
    };
    // The window's own camera: the client scene's active camera through the frame's
    // camera settings (the render size's aspect, the developer's forced planes), else
    // the overview of the whole voxel world, seen from above one of its corners.
    const scene::Camera* sceneCamera = ClientSceneCamera();
    const Projection settings = GetCameraSettings();
    const DepthForce depth = ReadDepthForce();
    const auto forcedDepthRange = [&](const Projection& own) {
        return ComputeCameraSettings(size.width, size.height, &own, depth);
    };
    // A screenshot that asked for a camera sees through it until its picture is taken,
    // with the window camera's field of view: a capture from the window's own pose is
    // the window's picture.
    if (captureView.Active()) {
        const CameraPose& pose = captureView.Pose();
        Projection projection = settings;
        if (!sceneCamera) {
            takeWorldBox();
            const AABBi box = ro ? BoxOf(worldViewBox) : AABBi();
            TVector3<float> centre{};
            float radius = 0.0f;
            if (!box.IsEmpty()) {
                float squared = 0.0f;
                for (int i = 0; i < 3; ++i) {
                    const float half = (float(box.max[i]) - float(box.min[i])) / 2.0f / kWorldUnitsPerMetre;
                    (i == 0 ? centre.x : i == 1 ? centre.y : centre.z) =
                        (float(box.min[i]) + float(box.max[i])) / 2.0f / kWorldUnitsPerMetre;
                    squared += half * half;
                }
                radius = std::sqrt(squared);
            }
            const Projection framed = CaptureProjection(aspect, WorldOverviewCamera{}.fovY, pose.position, centre, radius);
            projection = forcedDepthRange(framed);
        }
        render::BuildViewRecord(view, whole, CaptureEyeMatrix(pose), projection.GetMatrix());
        if (ro)
            ro->PrepareView(0);
        return;
    }
    if (sceneCamera) {
        render::BuildViewRecord(view, whole, sceneCamera->GetObject()->GetTransform()->GetWorldMatrix(),
                                settings.GetMatrix());
        if (ro)
            ro->PrepareView(0);
        return;
    }
    takeWorldBox();
    WorldOverviewCamera camera;
    if (!ro || !MakeWorldOverviewCamera(BoxOf(worldViewBox), aspect, camera))
        return;
    const Projection projection =
        forcedDepthRange(Projection(camera.zNear / 8192.0f, camera.zFar / 8192.0f, camera.fovY, aspect));
    render::BuildViewRecord(view, whole, WorldOverviewEyeMatrix(camera), projection.GetMatrix());
    ro->PrepareView(0);
    if (worldViewLogged != worldViewBox) {
        worldViewLogged = worldViewBox;
        YQ_LOG_INFO("World view: overview of the voxel world from ({}, {}, {}) to ({}, {}, {}), vertical field of "
                    "view {} degrees, aspect {}",
                    camera.eye.x, camera.eye.y, camera.eye.z, camera.target.x, camera.target.y, camera.target.z,
                    camera.fovY, aspect);
    }
}

void Studio::RecordWorldScene(std::int32_t view, render::RenderTargetView* target) {
    if (!worldScene || !renderContext || !renderContext->frameRecorder.IsOpen() || !target || view < 0 ||
        std::size_t(view) >= renderContext->CurrentViews().size())
        return;
    static const FrameZoneSlot firstSceneRenderSlot(zones::kFirstSceneRender);
    FrameZone zone(firstSceneRenderSlot);
    const std::int32_t whole[4] = {0, 0, std::int32_t(target->width), std::int32_t(target->height)};
    render::SetViewRecordViewport(renderContext->CurrentViews()[std::size_t(view)], whole);
    if (!renderContext->SetRenderTarget(target))
        return;
    render::ViewportState viewport;
    viewport.width = std::int32_t(target->width);
    viewport.height = std::int32_t(target->height);
    renderContext->SetViewport(viewport);
    if (VArezedObject* ro = worldScene->GetRenderObject())
        ro->PrepareView(view);
    worldScene->frameInfo.renderModeCapture = context_.renderModeCapture;
    worldScene->frameInfo.screenshotPending = context_.captureNow || context_.captureSettleCountdown > 0;
    renderContext->BeginDebugRegion("DEVa/Render World Scene");
    worldScene->RenderObjs();
    renderContext->EndDebugRegion();
}

} // namespace yq::studio
