#include "Studio/Korvane/VArezedObject.h"

#include "Render/Renderer.h"

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/FirstSceneInternal.h"
#include "Studio/Korvane/VArezedObjectVRAMLoader.h"

#include "Core/CameraView.h"
#include "Core/CommandLine.h"
#include "Core/Projection.h"
#include "Core/Guid.h"
#include "Core/Image/Image.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/Resources/Material.h"
#include "game_core/kqStreaming.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include "kqRendScene/kqRendYQVV/LightOccluders.h"
#include "kqRendScene/kqRendYQVV/TCamera.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <utility>

namespace yq::studio {

const std::array<std::uint8_t, 16> VArezedObject::kBaseMaterialId = {
    0xf0, 0xa4, 0x31, 0x5c, 0xb1, 0xee, 0x5d, 0xe6, 0xd0, 0x41, 0x7d, 0x76, 0xe0, 0x01, 0x16, 0x1f};
const std::array<std::uint8_t, 16> VArezedObject::kShadowMaterialId = {
    0x15, 0xe0, 0x1a, 0x14, 0xc5, 0x65, 0x97, 0x61, 0xb2, 0x0f, 0x5d, 0x97, 0x22, 0xee, 0x58, 0xa9};
const std::array<std::uint8_t, 16> VArezedObject::kAtomMaterialId = {
    0xe4, 0x6a, 0x86, 0x08, 0x90, 0xfa, 0x91, 0x0a, 0x1d, 0x8c, 0x40, 0xc4, 0xb1, 0x74, 0x7b, 0x75};
const std::array<std::uint8_t, 16> VArezedObject::kIntersectionMaterialId = {
    0x40, 0xfc, 0x79, 0xe2, 0x8e, 0xf4, 0xda, 0xa9, 0xf3, 0x26, 0x99, 0xb2, 0x45, 0x3c, 0x18, 0x58};

bool& VArezedObject::SkipVoxelDraws() {
    static bool value = false;
    return value;
}
bool& VArezedObject::SkipShadowPasses() {
    static bool value = false;
    return value;
}
std::int32_t& VArezedObject::RenderPassCount() {
    static std::int32_t value = 1;
    return value;
}
std::int32_t& VArezedObject::CurrentPass() {
    static std::int32_t value = -1;
    return value;
}
std::uint64_t& VArezedObject::ChunkDrawLists() {
    static std::uint64_t value = 0;
    return value;
}

// The world scene builds its object after video start-up: on the Null back end nothing
// is drawn, so no view of the front end can lead the levels of detail.
VArezedObject::VArezedObject()
    : VArezedObject(CommandLine::ProcessWide(), render::GetActiveBackendType() == render::BackendType::Null) {}

VArezedObject::VArezedObject(const CommandLine& commandLine, bool nullBackend)
    : render::RenderObject("VArezedObject"), device_(std::make_unique<VoxelPoolDevice>()),
      drawSink_(std::make_unique<VoxelDrawSink>()) {
    ResetProducerState(*this);
    ReadOptions(commandLine, nullBackend);
    // The renderer's frame start feeds this limiter and takes its limits.
    renderer.nodeLimiter = &nodeLimiter;
}

void ResetProducerState(VArezedObject& object) {
    object.producer = AtomProducerState{};
    object.lastState = RenderAtomState{};
    object.lastStateValid = false;
}

VArezedObject::~VArezedObject() { renderer.nodeLimiter = nullptr; }

void VArezedObject::ReadOptions(const CommandLine& cl, bool nullBackend) {
    nullBackend_ = nullBackend;
    SkipVoxelDraws() = cl.HasOption("diag-skip-voxel-draws");
    SkipShadowPasses() = cl.HasOption("diag-skip-shadow-passes");
    const bool dummyAsked = cl.HasOption("dummy-yqvvrend-cam") && cl.GetOptionInt("dummy-yqvvrend-cam", 1) != 0;
    enforceContextCamera =
        cl.HasOption("enforce-use-context-cam") && cl.GetOptionInt("enforce-use-context-cam", 1) != 0;
    useClientCamera =
        cl.HasOption("dummy-yqvvrend-cam-by-client") && cl.GetOptionInt("dummy-yqvvrend-cam-by-client", 1) != 0;
    cameraPreset = cl.GetOptionInt("dummy-yqvvrend-cam-preset", 0);
    raPrepareWindowUs = std::int64_t(cl.GetOptionInt("ra-prepare-ms", -1)) * 1000;
    if (raPrepareWindowUs < 0) {
        raPrepareWindowUs = std::int64_t(cl.GetOptionInt("ra-compile-ms", -1)) * 1000;
        if (raPrepareWindowUs < 0)
            raPrepareWindowUs = 50000;
    }
    raPrepareDynCamWindowUs = std::int64_t(cl.GetOptionInt("ra-prepare-dyn-cam-ms", 8)) * 1000;
    raCompileNodesMax = cl.GetOptionInt("ra-compile-nodes-max", 50);
    vvLoadNodesMax = cl.GetOptionInt("yqvv-load-nodes-max", 1000);
    bubbleCapsuleRadius = cl.GetOptionFloat("player-lod-bubble-capsule-radius", 0.0f);
    bubbleCapsuleHeight = cl.GetOptionFloat("player-lod-bubble-capsule-height", 0.0f);
    bubbleMaxVoxelSize = cl.GetOptionFloat("player-lod-bubble-max-voxel-size", 0.15f);

    if (SkipVoxelDraws() || SkipShadowPasses())
        YQ_LOG_INFO("VArezedObject: diagnostics - skip voxel draws {}, skip shadow passes {}", SkipVoxelDraws(),
                    SkipShadowPasses());
    dummyCameraUsed = !enforceContextCamera && (nullBackend || dummyAsked || cameraPreset != 0);
    dummyPosition = Vec3f();
    dummyAngles = Vec3f();
    {
        auto line = LegacyLog().LockLine();
        if (dummyCameraUsed) {
            const std::string reason =
                nullBackend ? "Null-renderer used"
                            : "dummy camera enforced via '--dummy-yqvvrend-cam' or '--dummy-yqvvrend-cam-preset' "
                              "cmdline arg";
            YQ_LOG_INFO("Dummy yqvv_rend camera used because {}", reason);
            LegacyLog().PutText(("Using dummy yqvv_rend camera because " + reason + "\n").c_str());
        } else {
            YQ_LOG_INFO("Dummy yqvv_rend camera not used");
            LegacyLog().PutText("Dummy yqvv_rend camera not used\n");
        }
    }
    YQLog& log = YQLog::Get();
    log.SetValue("DevRend/RAPrepareMs", float(raPrepareWindowUs / 1000));
    log.SetValue("DevRend/RACompileNodesMax", float(raCompileNodesMax));
    log.SetValue("Dev/RAPrep/ShowShadowSubpassRAIndex", -1.0f);
    log.SetValue("Dev/Phys/Phys/ShowCDPrimitivesDetail", 1.0f);
}

void VArezedObject::SetDevice(std::unique_ptr<VoxelPoolDevice> device) {
    device_ = device ? std::move(device) : std::make_unique<VoxelPoolDevice>();
}

void VArezedObject::SetDrawSink(std::unique_ptr<VoxelDrawSink> sink) {
    drawSink_ = sink ? std::move(sink) : std::make_unique<VoxelDrawSink>();
}

bool VoxelPoolDevice::BindPoolTexture(render::Material& m, const std::string& key, std::int32_t index) {
    render::Texture* t = GetPoolTexture(index);
    if (!t)
        return false;
    m.SetTexture(key, t);
    return true;
}

Guid VArezedObject::MaterialGuid(const std::array<std::uint8_t, 16>& bytes) {
    // Guid::FromBytes reads the second word first.
    std::uint8_t swapped[16];
    std::copy(bytes.begin() + 8, bytes.end(), swapped);
    std::copy(bytes.begin(), bytes.begin() + 8, swapped + 8);
    return Guid::FromBytes(swapped);
}

void VArezedObject::LoadMaterials() {
    auto load = [](const std::array<std::uint8_t, 16>& id) { return render::GetMaterialAsset(MaterialGuid(id)); };
    baseMaterial = load(kBaseMaterialId);
    shadowMaterial = load(kShadowMaterialId);
    atomMaterial = load(kAtomMaterialId);
    intersectionMaterial = load(kIntersectionMaterialId);
    material = baseMaterial.get();
    currentMaterial = ChooseMaterial();
}

// ---- cameras ------------------------------------------------------------------------

void VArezedObject::SetViewRecord(std::int64_t frameId, std::int32_t viewIndex, const std::array<Vec3f, 8>& viewData,
                                  const Vec3f& cameraPosition) {
    // Views come from the lighting set-up, at most one per shadow map and the main view.
    if (viewIndex < 0 || viewIndex >= YQRendVolume::kMaxRenderPasses)
        return;
    if (shadowCameras.size() <= std::size_t(viewIndex))
        shadowCameras.resize(std::size_t(viewIndex) + 1);
    ViewCameraRecord& r = shadowCameras[std::size_t(viewIndex)];
    r.frameId = frameId;
    r.position = cameraPosition;
    r.projection = Mat4f::Identity();
    r.cameraTransform = Mat4f::Identity();
    r.hasViewData = true;
    r.viewData = viewData;
}

bool VArezedObject::BuildViewCamera(std::int32_t viewIndex, YQRendVolume::RenderPassView& out, bool scaleToWorld,
                                    bool fromCameraPosition) const {
    out = YQRendVolume::RenderPassView();
    if (viewIndex < 0 || std::size_t(viewIndex) >= shadowCameras.size())
        return false;
    const ViewCameraRecord& r = shadowCameras[std::size_t(viewIndex)];
    Vec3f corners[8];
    if (r.hasViewData) {
        for (int i = 0; i < 8; ++i)
            corners[i] = r.viewData[std::size_t(i)];
    } else {
        // The view volume of the described projection, placed by the camera transform.
        const Frustum frustum = Frustum::FromProjection(Projection::FromMatrix(r.projection), r.cameraTransform);
        for (int i = 0; i < 8; ++i)
            corners[i] = frustum.corners[i];
    }
    // A record whose projection describes no volume (the identity of a record never
    // set) gives no camera rather than a view of undefined planes.
    for (const Vec3f& c : corners)
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z))
            return false;
    YQRendVolume::BuildPassViewFromCorners(out, corners, scaleToWorld, 0, 1.0f);
    // Seen from the record's camera: the view's origin, from which its buckets count
    // depth, is the camera position rather than the centre of the near face.
    const Vec3f& eye = r.position;
    if (fromCameraPosition && std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z)) {
        const float s = scaleToWorld ? 8192.0f : 1.0f;
        out.frame.w = Vec4f(eye.x * s, eye.y * s, eye.z * s, 1.0f);
    }
    return true;
}

void VArezedObject::UseDummyCamera() {
    VoxelViewCamera& c = viewCamera;
    c.outputSize[0] = 1280;
    c.outputSize[1] = 720;
    c.viewportSize[0] = c.viewportSize[1] = 0;
    c.supersampling = 0;
    c.angles = dummyAngles;
    c.position = dummyPosition;
    c.fovV = 60.0f;
    c.aspect = 1.7777778f;
    c.fovH = float(2.0 * std::atan(std::tan(60.0 * 0.017453292 / 2.0) * 1.7777778) / 0.017453292);
    c.zNear = 819.2f;
    c.zFar = 8388608.0f;
    c.source = 1;
}

void VArezedObject::UseDummyCameraPreset() {
    dummyPosition = presetPosition;
    dummyAngles = presetAngles;
    UseDummyCamera();
    viewCamera.source = 2;
}

std::int32_t VArezedObject::UseClientCamera() {
    kqstreaming::_KqStreaming& s = kqstreaming::GetStreaming();
    for (std::int32_t i = 0; i < kqstreaming::_KqStreaming::kClientSlots; ++i) {
        const auto& rec = s.clients[i];
        if (!rec.HasClient() || rec.cameraCount == 0)
            continue;
        const auto& cam = rec.camera;
        dummyPosition = Vec3f(cam.pos[0], cam.pos[1], cam.pos[2]);
        dummyAngles = Vec3f(cam.rot[0], cam.rot[1], cam.rot[2]);
        UseDummyCamera();
        viewCamera.source = 3;
        return i;
    }
    dummyPosition = Vec3f();
    dummyAngles = Vec3f();
    UseDummyCamera();
    return -1;
}

void VArezedObject::UseContextCamera() {
    VoxelViewCamera& c = viewCamera;
    c.viewportSize[0] = viewport->width;
    c.viewportSize[1] = viewport->height;
    c.outputSize[0] = windowSize[0];
    c.outputSize[1] = windowSize[1];
    const float s = renderScale[0];
    c.supersampling = s < 1.25f ? 0u : s < 1.75f ? 0x312E35u : s < 2.5f ? 0x327832u : s < 3.5f ? 0x337833u : 0x347834u;
    if (render::PreRender* ctx = GetContext()) {
        // The view's eye matrix carries the pose: rotation rows, then the position.
        const render::ViewRecord& v = ctx->CurrentViews().front();
        c.world = v.cameraToWorld;
        c.position = Vec3f(v.cameraToWorld.w.x * 8192.0f, v.cameraToWorld.w.y * 8192.0f, v.cameraToWorld.w.z * 8192.0f);
        c.world.w = Vec4f(c.position.x, c.position.y, c.position.z, 1.0f);
        c.fovV = v.projectionParameters.GetFovY();
        c.aspect = v.projectionParameters.GetAspectRatio();
        c.zNear = v.projectionParameters.GetNearPlane() * 8192.0f;
        c.zFar = v.projectionParameters.GetFarPlane() * 8192.0f;
    }
    // The horizontal field of view follows from the vertical one and the aspect ratio.
    const double half = std::tan(double(c.fovV) * 0.5 * 0.017453292) * double(c.aspect);
    c.fovH = std::isfinite(half) ? float(2.0 * std::atan(half) / 0.017453292) : c.fovV;
    c.source = 4;
}

void VArezedObject::ChooseCamera() {
    if (!useClientCamera || UseClientCamera() == -1) {
        if (cameraPreset > 0)
            UseDummyCameraPreset();
        else if (dummyCameraUsed)
            UseDummyCamera();
        else
            UseContextCamera();
    }
}

// ---- materials -----------------------------------------------------------------------

bool VArezedObject::IntersectionShapeSet() const {
    return paramsB.w != 0.0f || !(intersectionBox[0] > intersectionBox[3]);
}

render::Material* VArezedObject::ChooseMaterial() const {
    if (inShadowPass)
        return shadowMaterial.get();
    if (paramsA.w != 1.0f && IntersectionShapeSet())
        return intersectionMaterial.get();
    return baseMaterial.get();
}

// ---- frame steps ---------------------------------------------------------------------

void VArezedObject::FrameStart() {
    FS_GUARD(guard, 0.003, "FrameStart", true, 5.0, LegacyFrame(this));
    if (!scene)
        return;
    if (!server && !scene->IsVoxelStreamClientRunning())
        return;
    // Left running: the frame's profile reads it from here to the next start.
    YQLog::Get().StartTimer("NEW/VPO Frame Start");
    ++frameIndex;
    uploadsComplete = false;
    StartRendererFrame(frameIndex);
    streamHasClient = FrameStartClientCheckup();
    DebugPrintPerFrameStats();
    UpdateSettingsFromUi();
}

std::int64_t VArezedObject::TimerUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timerStart_)
        .count();
}

FrameInfoRing& VArezedObject::FrameRing() {
    static FrameInfoRing ring;
    return ring;
}

void VArezedObject::StartRendererFrame(std::int64_t frameNumber) {
    // The renderer runs on this object's timer (microseconds): its frame time, the
    // playback clocks anchored on it and the ring's marks all read the same clock.
    renderer.StartFrame(frameNumber, TimerUs());
    FrameInfoRing::Entry& e = FrameRing().Current();
    e.startUs = TimerUs();
    e.flags = std::uint8_t((e.flags | FrameInfoRing::kStarted) & ~FrameInfoRing::kEnded);
}

void VArezedObject::EndRendererFrame() {
    FrameInfoRing& ring = FrameRing();
    FrameInfoRing::Entry& e = ring.Current();
    e.endUs = TimerUs();
    e.flags = std::uint8_t((e.flags | FrameInfoRing::kEnded) & ~FrameInfoRing::kStarted);
    ++ring.counter;
}

void VArezedObject::FrameEnd() {
    // The second parameter lasts one frame.
    if (!(paramsB.x == 0.0f && paramsB.y == 0.0f && paramsB.z == 0.0f && paramsB.w == 0.0f)) {
        paramsB = Vec4f(0.0f, 0.0f, 0.0f, 0.0f);
        SharedParamsB() = paramsB;
    }
    ClearIntersectionBox();
    // Only a frame that started on the renderer ends there (a client waits for its stream).
    if (FrameRing().Current().flags & FrameInfoRing::kStarted)
        EndRendererFrame();
}

void VArezedObject::LateUpdate() {
    // The end-of-update notice goes to the clients with the server's streaming frame,
    // which follows this step in the world scene's late update.
    FS_GUARD(guard, server ? 0.1 : 0.001, "LateUpdate", true, 5.0, LegacyFrame(this));
}

void VArezedObject::ApplyNodeLimits() {
    // Scripts write these through the settings bridge: a negative budget is no budget.
    // The frame's work is bounded by the prepare window (narrowed while the camera
    // moves) and by the explicit budgets; the data flow does not bound it here.
    nodeLimiter.SetDynamicWindow(true);
    nodeLimiter.SwitchTimeAndFlowOff();
    nodeLimiter.SetExplicitLimits(true);
    nodeLimiter.SetExplicitMax(0, std::max(raCompileNodesMax, 0));
    nodeLimiter.SetExplicitMax(1, std::max(vvLoadNodesMax, 0));
    nodeLimiter.SetTimeLimiting(true);
    nodeLimiter.SetWindows(double(std::max<std::int64_t>(raPrepareWindowUs, 0)),
                           double(std::max<std::int64_t>(raPrepareDynCamWindowUs, 0)));
    nodeLimiter.Update();
    renderer.ApplyNodeLimits(nodeLimiter);
}

std::int32_t VArezedObject::ScanReach() const {
    const double reach = double(contextReach) * 8192.0;
    // A script may write any value: out-of-range reaches saturate.
    if (!(reach == reach))
        return 0;
    return std::int32_t(std::clamp(reach, -2147483648.0, 2147483647.0));
}

void VArezedObject::LoadRenderContext(std::int32_t reach) {
    const Mat4f m = ViewCameraMatrix();
    CameraSourceRecord& camera = contextCamera;
    const Vec4f rows[4] = {m.x, m.y, m.z, m.w};
    for (std::size_t r = 0; r < 4; ++r) {
        camera.matrix[r * 4 + 0] = rows[r].x;
        camera.matrix[r * 4 + 1] = rows[r].y;
        camera.matrix[r * 4 + 2] = rows[r].z;
        camera.matrix[r * 4 + 3] = rows[r].w;
    }
    camera.frameValue = std::uint32_t(std::uint64_t(frameIndex));
    camera.settings.centreMatrix = camera.matrix;
    camera.settings.position = {m.w.x, m.w.y, m.w.z};
    // The scan's hot point looks along the same axis (the matrix's third row).
    camera.settings.direction = {m.z.x, m.z.y, m.z.z};
    // The renderer's focus: its switch and the 16 bytes that follow it.
    const auto& hot = renderer.hotPointSettings;
    RendFocusSettings focus;
    focus.flag = hot.enabled;
    focus.settings = {hot.blend, hot.lookAhead, std::bit_cast<float>(hot.other[0]), std::bit_cast<float>(hot.other[1])};
    UpdateRendContextFocus(focus, camera, rendContext, contextDetail, float(reach));
}

bool VArezedObject::RunLoadStep(bool withContext) {
    VRAMDataLoader loader(*this);
    _RAtomTSegmMan& man = rendVars.renderResources.tsegmMan;
    if (const _RAtomTSegmMan::_Mat* m0 = man.GetMat(0))
        loader.SetTargetTSegmFormat(m0->format, 10);
    YQLog& log = YQLog::Get();
    log.StartTimer("NEW/VPO Load - YQVV Update");
    renderer.Update(withContext ? &rendContext : nullptr, loader);
    log.StopTimer("NEW/VPO Load - YQVV Update");
    log.StartTimer("NEW/VPO Load - Complete Uploads");
    uploadsComplete = loader.CompleteUploads();
    log.StopTimer("NEW/VPO Load - Complete Uploads");
    return uploadsComplete;
}

// A camera coordinate in whole world units, toward zero; out-of-range values saturate.
static std::int32_t WholeUnits(float v) {
    if (!(v == v))
        return 0;
    return std::int32_t(std::clamp(double(v), -2147483648.0, 2147483647.0));
}

void VArezedObject::PushCameraToRenderer() {
    // A server that draws (its window, thumbnails) pictures its own view: slot 0 is
    // kept for its camera, and its clients take the other slots. A headless server's
    // first client takes slot 0, and the scan follows that client's camera, which
    // the stream writes into the slot; the server's own must not replace it.
    YQRendVolume::ClientSlot& first = renderer.streaming.slots[0];
    if (server && GetContext() && first.clientId == YQRendVolume::kFreeClientId)
        first.clientId = YQRendVolume::kServerCameraClientId;
    if (server && first.clientId >= 0)
        return;
    YQRendVolume::CameraRecord& c = renderer.cameras.cam[0];
    const VoxelViewCamera& v = viewCamera;
    // In use, then the owner's role (server, client) and the last flag: a camera of this
    // machine always has one of the role bytes set, so the renderer's count of the other
    // cameras (role bytes both clear) leaves it out.
    c.state = 1u | (server ? 1u : 0u) << 8 | (server ? 0u : 1u) << 16 | 1u << 24;
    c.view = ViewCameraMatrix();
    c.position = v.position;
    const std::int32_t whole[3] = {WholeUnits(v.position.x), WholeUnits(v.position.y), WholeUnits(v.position.z)};
    YQRendVolume::BiasInt3(whole, c.biasedPosition);
    c.fov[0] = v.fovH * 0.017453292f;
    c.fov[1] = v.fovV * 0.017453292f;
    // The depth range, as a client's camera reaches the server's records.
    c.extra[0] = v.zNear;
    c.extra[1] = v.zFar;
    c.lodFactor = float(rendVars.detailLevel[0]);
    c.viewport[0] = v.viewportSize[0];
    c.viewport[1] = v.viewportSize[1];
    c.viewportDivisor[0] = renderScale[0] > 0.0f ? renderScale[0] : 1.0f;
    c.viewportDivisor[1] = renderScale[1] > 0.0f ? renderScale[1] : 1.0f;
    const FoveationPreset* preset = rendVars.SelectedPreset();
    c.gaze = preset && (preset->flags & 3u) != 0 && preset->values[2] > 0.0f ? 1 : 0;
    renderer.cameras.active_cam_mask |= 1u;
    renderer.viewParams = YQRendVolume::MakeViewParams(c, v.zNear, 0);
    // A client's server scans its world for this camera: the stream sends it.
    if (!server) {
        kqstreaming::_KqStreaming::_CameraInfo& sent = kqstreaming::GetStreaming().localCamera;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                sent.mtx[4 * r + k] = c.view(r, k);
        sent.pos[0] = v.position.x;
        sent.pos[1] = v.position.y;
        sent.pos[2] = v.position.z;
        sent.rot[0] = v.angles.x;
        sent.rot[1] = v.angles.y;
        sent.rot[2] = v.angles.z;
        sent.fov[0] = c.fov[0];
        sent.fov[1] = c.fov[1];
        sent.view[0] = c.viewport[0];
        sent.view[1] = c.viewport[1];
        sent.superSampling[0] = c.viewportDivisor[0];
        sent.superSampling[1] = c.viewportDivisor[1];
        sent.zRange[0] = v.zNear;
        sent.zRange[1] = v.zFar;
        sent.detail = c.lodFactor;
    }
}

Mat4f VArezedObject::ViewCameraMatrix() const { return ViewCameraMatrixOf(viewCamera); }

Mat4f ViewCameraMatrixOf(const VoxelViewCamera& v) {
    Mat4f m = v.world;
    if (v.source != 4) {
        const Mat3f r = TCamera::RotationFromAngles(v.angles);
        m = Mat4f(Vec4f(r.x.x, r.x.y, r.x.z, 0.0f), Vec4f(r.y.x, r.y.y, r.y.z, 0.0f), Vec4f(r.z.x, r.z.y, r.z.z, 0.0f),
                  Vec4f(0.0f, 0.0f, 0.0f, 1.0f));
    }
    m.w = Vec4f(v.position.x, v.position.y, v.position.z, 1.0f);
    return m;
}

void VArezedObject::ViewCameraCorners(Vec3f corners[8]) const {
    const VoxelViewCamera& v = viewCamera;
    const Mat4f m = ViewCameraMatrix();
    const Vec3f right(m.x.x, m.x.y, m.x.z), up(m.y.x, m.y.y, m.y.z), forward(-m.z.x, -m.z.y, -m.z.z);
    const float t = std::tan(std::clamp(v.fovV, 1.0f, 179.0f) * 0.5f * 0.017453292f);
    const float aspect = v.aspect > 0.0f && std::isfinite(v.aspect) ? v.aspect : 1.0f;
    const float dist[2] = {v.zNear, v.zFar};
    for (int f = 0; f < 2; ++f) {
        const float hh = dist[f] * t, hw = hh * aspect;
        const Vec3f c(v.position.x + forward.x * dist[f], v.position.y + forward.y * dist[f],
                      v.position.z + forward.z * dist[f]);
        const float sx[4] = {-1, 1, 1, -1}, sy[4] = {1, 1, -1, -1};
        for (int i = 0; i < 4; ++i)
            corners[f * 4 + i] = Vec3f(c.x + right.x * hw * sx[i] + up.x * hh * sy[i],
                                       c.y + right.y * hw * sx[i] + up.y * hh * sy[i],
                                       c.z + right.z * hw * sx[i] + up.z * hh * sy[i]);
    }
}

YQRendVolume::RenderPassView VArezedObject::MainPassView() const {
    Vec3f corners[8];
    ViewCameraCorners(corners);
    YQRendVolume::RenderPassView view;
    const std::uint64_t res = std::uint64_t(std::uint32_t(std::max(viewport->width, 1))) |
                              (std::uint64_t(std::uint32_t(std::max(viewport->height, 1))) << 32);
    YQRendVolume::BuildPassViewFromCorners(view, corners, false, res, 1.0f);
    return view;
}

void VArezedObject::SetupRenderPasses(std::int32_t) {
    renderStarted = false;
    RenderPassCount() = 1;
    YQRendVolume::RenderPassArr& passes = renderer.render.passes;
    passes.ClearAll();
    const render::PreRender* ctx = GetContext();
    if (ChannelPassesActive(ctx)) {
        SetupChannelPasses();
        ApplySoloEntity();
        return;
    }
    const std::int32_t maps = ShadowMapsOf(ctx, shadowMapCount);
    if (ctx && ctx->TestStateFlags(1) && !SkipShadowPasses() && maps > 0) {
        const std::int32_t n = std::min<std::int32_t>(maps, YQRendVolume::kMaxRenderPasses - 1);
        if (passes.AllocShadowPasses(n) >= 0) {
            RenderPassCount() = n + 1;
            for (std::int32_t i = 0; i < n; ++i) {
                YQRendVolume::RenderPassView view;
                if (!BuildViewCamera(i, view, true, true))
                    continue;
                passes.GetShadowPass(i).SetView(view);
                if (uiSettings.showShadowMapsFrustums) {
                    YQRendVolume::DebugLineStyle style;
                    style.colour[0] = float(i & 1);
                    style.colour[1] = float((i >> 1) & 1);
                    style.colour[2] = float((i >> 2) & 1);
                    YQRendVolume::DrawShapeEdges(renderer.debugDraw.get(), view.planes, nullptr, style);
                }
            }
        }
    }
    if (passes.AllocColorPasses(1) >= 0)
        passes.GetColorPass(0).SetView(MainPassView());
    // Channel rendering may have narrowed the masks; every entity is drawn in every pass.
    const std::int32_t length = renderer.EntityIds().Length();
    for (std::int32_t id = 0; id < length; ++id)
        if (YQRendVolume::_Entity* e = renderer.GetEntity(id))
            e->passMask = ~std::uint64_t{0};
    ApplySoloEntity();
}

void VArezedObject::ApplySoloEntity() {
    if (soloEntity < 0)
        return;
    const std::int32_t length = renderer.EntityIds().Length();
    for (std::int32_t id = 0; id < length; ++id)
        if (YQRendVolume::_Entity* e = renderer.GetEntity(id); e && id != soloEntity)
            e->passMask = 0;
    // The thumbnail pictures its entity close up: a finer level of detail than the view.
    if (YQRendVolume::_Entity* e = renderer.GetEntity(soloEntity))
        e->SetDetailDelta(5.0f);
}

void VArezedObject::SetupChannelPasses() {
    YQRendVolume::RenderPassArr& passes = renderer.render.passes;
    const std::int32_t length = renderer.EntityIds().Length();
    std::int32_t entities = 0;
    for (std::int32_t id = 0; id < length; ++id)
        entities += renderer.GetEntity(id) ? 1 : 0;
    // One channel per entity, at least one; the composite has opacities for eight.
    const std::int32_t channels = std::clamp(entities, 1, kMaxChannels);
    RenderPassCount() = channels;
    if (render::PreRender* ctx = GetContext())
        ctx->passTargets.channelsWanted = channels;
    // Every channel pass sees the world from the main camera.
    if (passes.AllocColorPasses(channels) >= 0) {
        const YQRendVolume::RenderPassView view = MainPassView();
        for (std::int32_t i = 0; i < channels; ++i)
            passes.GetColorPass(i).SetView(view);
    }
    static const std::array<std::string, kMaxChannels> keys = [] {
        std::array<std::string, kMaxChannels> k;
        for (std::int32_t i = 0; i < kMaxChannels; ++i)
            k[std::size_t(i)] = "alpha-channel-" + std::to_string(i + 2);
        return k;
    }();
    const YQLog& log = YQLog::Get();
    for (std::int32_t id = 0; id < length; ++id) {
        YQRendVolume::_Entity* e = renderer.GetEntity(id);
        if (!e)
            continue;
        e->passMask = 0;
        // Entity i shows only in pass i, and only while its channel is visible.
        if (id < channels && log.GetValue(keys[std::size_t(id)], 0.0f) >= 0.01f)
            e->passMask = std::uint64_t{1} << id;
    }
}

void VArezedObject::UpdateWorldVisuals(std::int64_t now) {
    WorldVisualsState& w = worldVisuals;
    if (w.done)
        return;
    if (!w.started) {
        w.started = true;
        w.firstSeen = now;
    }
    YQLog& log = YQLog::Get();
    const bool sky = log.GetValue("Client/SkyPending", 0.0f) > 0.5f;
    const bool post = log.GetValue("Client/PostCompositePending", 0.0f) > 0.5f;
    const bool timedOut = w.waitStarted && double(now - w.waitStart) / 1e9 > 6.0;
    if (w.waiting) {
        if ((!sky && !post) || timedOut) {
            w.waiting = false;
            YQ_LOG_INFO("Halvorn: world visuals ready after {:.1f} s{}", double(now - w.waitStart) / 1e9,
                        timedOut ? " (stopped waiting)" : "");
        }
    } else if ((sky || post) && !timedOut) {
        if (!w.waitStarted) {
            w.waitStarted = true;
            w.waitStart = now;
        }
        w.waiting = true;
        YQ_LOG_INFO("Halvorn: world visuals pending (sky {}, water {})", sky ? "pending" : "ready",
                    post ? "pending" : "ready");
    }
    if (!w.waiting && (timedOut || double(now - w.firstSeen) / 1e9 > 30.0))
        w.done = true;
}

bool VArezedObject::ReportNodeLimiter(std::int64_t nowMs, bool flowOK) {
    const std::int64_t base = streamHasClient ? (flowOK ? 800 : 200) : 6000;
    if (limiterReportMs != INT64_MIN && nowMs - limiterReportMs < base * limiterReportK)
        return false;
    if (limiterReportMs != INT64_MIN)
        ++limiterReportK;
    limiterReportMs = nowMs;
    const char* flow = flowOK ? "OK" : "ALL SATURATED";
    YQ_LOG_INFO("Node limiter: RA Prepare Time Window={}ms (dyn={}ms)  RA compiled<={}  VV nodes<={} (flow={})",
                raPrepareWindowUs / 1000, raPrepareDynCamWindowUs / 1000, raCompileNodesMax, vvLoadNodesMax, flow);
    auto line = LegacyLog().LockLine();
    LegacyLog()
        .PutColor(flowOK ? TLogColor::LightGreen : TLogColor::LightRed)
        .PutText("Node limiter: RA Prepare Time Window=")
        .PutText(TFmt::Int64(raPrepareWindowUs / 1000, 0, '0', ','))
        .PutText("ms (dyn=")
        .PutText(TFmt::Int64(raPrepareDynCamWindowUs / 1000, 0, '0', ','))
        .PutText("ms)  RA compiled<=")
        .PutInt(raCompileNodesMax)
        .PutText("  VV nodes<=")
        .PutInt(vvLoadNodesMax)
        .PutText(" (flow=")
        .PutText(flow)
        .PutText(")\n")
        .PutColor(TLogColor::Grey);
    return true;
}

void VArezedObject::WriteInverseAtlasDims(render::SceneShaderConstants& out) const {
    const _RAtomTSegmMan::_Mat* m0 = rendVars.renderResources.tsegmMan.GetMat(0);
    const std::int32_t dims[3] = {m0 ? m0->size[0] : 0, m0 ? m0->size[1] : 0, m0 ? m0->size[2] : 0};
    out.lightProbeTexResInv = Vec4f(1.0f / float(std::max(dims[0], 1)), 1.0f / float(std::max(dims[1], 1)),
                                    1.0f / float(std::max(dims[2], 1)), 0.0f);
}

void VArezedObject::WriteVoxelShaderConstants(render::SceneShaderConstants& out) const {
    const YQLog& log = YQLog::Get();
    auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    out.brightness = finite(log.GetValue("Dev/RendVol/Brightness", 0.0f));
    out.contrast = finite(log.GetValue("Dev/RendVol/Contrast", 1.0f));
    out.inputBrightness = finite(log.GetValue("Dev/RendVol/InputBrightness", 0.0f));
    out.inputContrast = finite(log.GetValue("Dev/RendVol/InputContrast", 1.0f));
    out.inputGamma = finite(log.GetValue("Dev/RendVol/InputGamma", 1.0f));
    out.inputSaturation = finite(log.GetValue("Dev/RendVol/InputSaturation", 0.0f));
    static const std::array<std::string, 16> keys = [] {
        std::array<std::string, 16> k;
        for (int i = 0; i < 16; ++i)
            k[std::size_t(i)] = "Dev/Post/User" + std::to_string(i);
        return k;
    }();
    float* user = reinterpret_cast<float*>(&out.user);
    for (int i = 0; i < 16; ++i)
        user[i] = finite(log.GetValue(keys[std::size_t(i)], 0.0f));
    WriteInverseAtlasDims(out);
    out.intersectionTint = paramsA;
    out.intersectionSphere = paramsB;
    out.intersectionBoxMin = Vec3f(intersectionBox[0], intersectionBox[1], intersectionBox[2]);
    out.intersectionBoxMax = Vec3f(intersectionBox[3], intersectionBox[4], intersectionBox[5]);
    out.intersectionBoxMatrix = intersectionTransform;
}

bool VArezedObject::UpdateScene(std::int32_t viewIndex) {
    FS_GUARD(guard, 0.1, "UpdateScene", true, 5.0, LegacyFrame(this));
    ++updates;
    if (!server && scene && !scene->IsVoxelStreamClientRunning()) {
        worldVisuals = WorldVisualsState{};
        return true;
    }
    YQLog& log = YQLog::Get();
    log.StartTimer("NEW/VPO Update Part 1");
    if (!server)
        ClientStatisticsReport();
    if (render::PreRender* ctx = GetContext())
        WriteVoxelShaderConstants(ctx->frameInputs.sceneParameters);
    WriteDefaultLProbeSlots();
    SetupRenderPasses(viewIndex);
    log.StopTimer("NEW/VPO Update Part 1");
    // The profile keeps the sections' names where the update's shape has changed.
    log.StartTimer("NEW/VPO Update Part 2");
    log.StopTimer("NEW/VPO Update Part 2");
    log.StartTimer("NEW/VPO Update Part 3");
    // Without a front end there is no view to take a viewport from (a headless run):
    // the update goes on with the viewport it has.
    if (GetContext() && !PrepareView(viewIndex)) {
        log.StopTimer("NEW/VPO Update Part 3");
        return false;
    }
    log.StopTimer("NEW/VPO Update Part 3");
    log.StartTimer("NEW/VPO Update Part 4");
    if (viewIndex != 0)
        return true;
    ChooseCamera();
    // Without volume entities there is nothing to budget, report or scan.
    bool anyEntity = false;
    for (std::int32_t id = 0; id < renderer.EntityIds().Length() && !anyEntity; ++id)
        anyEntity = renderer.GetEntity(id) != nullptr;
    if (!anyEntity)
        return true;
    ApplyNodeLimits();
    const bool flagsKnown = rendVars.pbrMode != -1 && rendVars.raGroupingMode != -1;
    if (std::int8_t(flagsKnown) != flagsKnownReported) {
        flagsKnownReported = std::int8_t(flagsKnown);
        const char* state = flagsKnown ? "'Known'" : "'Not known'";
        // The renderer's frame counter (frames the ring has ended), not this object's count of starts.
        const std::int64_t rendererFrame = std::int64_t(FrameRing().counter);
        YQ_LOG_INFO("VArezedObject::Update: Frame={}: PBR and RA grouping rend flags status are/changed to {}",
                    rendererFrame, state);
        auto line = LegacyLog().LockLine();
        LegacyLog()
            .PutText("VArezedObject::Update: Frame=")
            .PutInt64(rendererFrame)
            .PutText(" PBR and RA grouping rend flags status are/changed to ")
            .PutText(state)
            .PutText("\n");
    }
    // A server without a client that takes its stream, or whose clients all are
    // saturated (the renderer's idle test, also true when it streams to nobody), has
    // nobody to scan for.
    const bool flowOK = !server || (streamHasClient && !renderer.AllClientsIdle());
    const bool doScan = flagsKnown && (flowOK || !nullBackend_);
    log.StopTimer("NEW/VPO Update Part 4");
    log.StartTimer("NEW/VPO Update Part 5");
    ReportNodeLimiter(std::int64_t(KqNowMs()), flowOK);
    const std::int32_t scanReach = ScanReach();
    log.StopTimer("NEW/VPO Update Part 5");
    log.StartTimer("NEW/VPO Update Part 6");
    // The scan's footprints and the camera sent to the server measure this view.
    const render::ViewportState view = viewport;
    renderer.common.viewportSize[0] = std::int32_t(view.width);
    renderer.common.viewportSize[1] = std::int32_t(view.height);
    // The developer UI may have written the renderer's mask; the loader's wins each update.
    uiSettings.debugMask = contextLoaderDebugMask;
    log.SetValue("streamingOperatingOk", server && !flowOK ? 1.0f : 0.0f);
    lastScanDone = false;
    // The last frame's draw figures, before the scan clears them; the next report
    // counts this frame's render phase from here.
    ReportRendererStats(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
    chunkListsAtUpdate = ChunkDrawLists();
    if (!server) {
        log.SetValue("Client/WorldRenderAtomsDrawn", float(renderer.render.drawStats.atoms));
        UpdateWorldVisuals(std::int64_t(KqNowNs()));
    }
    // Read above; the coming render phase counts its own, scan or no scan.
    renderer.render.drawStats = YQRendVolume::DrawStats{};
    log.StopTimer("NEW/VPO Update Part 6");
    log.StartTimer("NEW/VPO Update Part 7");
    if (doScan) {
        FS_GUARD(scanGuard, 0.1, "VArezedObject::Update -> Prerender", true, 5.0, LegacyFrame(this));
        log.StartTimer("NEW/VPO Scan Prep - Context and Collections");
        LoadRenderContext(scanReach);
        YQPlotterAgent::LoadMissingSourceLayers(renderer);
        log.StopTimer("NEW/VPO Scan Prep - Context and Collections");
        // The legacy objects' poses reach their entities before the scan sends them on.
        // A streaming client's entities take their poses from its server: the moving ones
        // are drawn where their newest dynamics put them now. The world scene stamped the
        // records' arrival on the streaming clock, so "now" is read from that clock too;
        // any other clock would measure the motion from a different zero.
        log.StartTimer("NEW/VPO Scan Prep - Entities");
        if (renderer.streaming.client) {
            renderer.extrapolationTime = kqstreaming::GetStreaming().Now();
            renderer.ExtrapolateDynamics();
        } else {
            UpdateLegacyEntities();
        }
        log.StopTimer("NEW/VPO Scan Prep - Entities");
        log.StartTimer("NEW/VPO Scan Prep - Camera");
        if (scene)
            scene->FollowServerUserVehicleWithCamera();
        PushCameraToRenderer();
        log.StopTimer("NEW/VPO Scan Prep - Camera");
        // The graphs are scanned inside the renderer's scan phase, so their count is
        // known from there on; the load phase needs it only after the scan.
        renderer._Scan(contextDetail, renderer.hotPointSettings, float(scanReach));
        RunLoadStep(renderer.lastScannedGraphs > 0);
        lastScanDone = true;
    } else if (server) {
        ServerStepWithoutScan(renderer.frameInfo.frameTime / 1000, TimerUs() / 1000, scanReach);
    }
    log.StopTimer("NEW/VPO Update Part 7");
    log.StartTimer("NEW/VPO Update Part 8");
    UpdateDistanceQuery();
    log.StopTimer("NEW/VPO Update Part 8");
    log.StartTimer("NEW/VPO Update Part 9");
    UpdatePlayerLODPriorityBubble();
    RunDebugProbes();
    log.StopTimer("NEW/VPO Update Part 9");
    return true;
}

void VArezedObject::ServerStepWithoutScan(std::int64_t rendererMs, std::int64_t timerMs, std::int32_t scanReach) {
    if (streamHasClient && (lastSaturatedLineMs == INT64_MIN || rendererMs - lastSaturatedLineMs >= 2000)) {
        lastSaturatedLineMs = rendererMs;
        auto line = LegacyLog().LockLine();
        LegacyLog().PutText("Streaming status as seen from renderer: ALL SATURATED\n");
    }
    // The clients still learn of new and moved entities, at a gentler pace.
    if (lastNoScanSyncMs == INT64_MIN || timerMs - lastNoScanSyncMs >= 100) {
        lastNoScanSyncMs = timerMs;
        LoadRenderContext(scanReach);
        UpdateLegacyEntities();
        renderer.SyncSourceInfos();
        renderer.SyncEntityInfos();
        renderer.SyncEntityTransforms(false, true);
        renderer.SyncEntityDynamics(false);
    }
    if (scene)
        scene->FollowServerUserVehicleWithCamera();
}

std::string VArezedObject::LProbeParamsText(const std::array<std::int32_t, 4>& v, bool lineBreak) {
    return fmt::format("({},{},{},{}){}", v[0], v[1], v[2], v[3], lineBreak ? "\n" : "");
}

void VArezedObject::SetDefaultLProbeParams() {
    ++lprobeParamsRevision;
    WriteDefaultLProbeSlots();
}

void VArezedObject::WriteDefaultLProbeSlots() {
    const _RAtomTSegmMan& man = rendVars.renderResources.tsegmMan;
    const auto unpack = [](std::uint64_t v) {
        return std::array<std::int32_t, 4>{std::int32_t(v & 0xFFFF), std::int32_t(v >> 16 & 0xFFFF),
                                           std::int32_t(v >> 32 & 0xFFFF), std::int32_t(v >> 48 & 0xFF)};
    };
    const std::array<std::int32_t, 4> pos = unpack(man.defaultLProbePos);
    const std::array<std::int32_t, 4> res = unpack(man.defaultLProbeRes);
    const auto vec = [](const std::array<std::int32_t, 4>& v) {
        return Vec4f(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
    };
    if (render::PreRender* ctx = GetContext()) {
        std::array<Vec4f, 16>& slots = ctx->frameInputs.sceneParameters.lightProbeLevels;
        for (std::size_t i = 0; i < slots.size(); i += 2) {
            slots[i] = vec(pos);
            slots[i + 1] = vec(res);
        }
    }
    if (std::exchange(lprobeParamsReported, true))
        return;
    // Every slot holds the same pair, so the specular and diffuse slots read alike.
    const std::string slot = LProbeParamsText(pos, false) + LProbeParamsText(res, false);
    auto line = LegacyLog().LockLine();
    LegacyLog()
        .PutText("VArezedObject::SetDefaultLProbeParams: (pos, res) \n\tspec: ")
        .PutText(slot.c_str())
        .PutText("\n\tdiff: ")
        .PutText(slot.c_str())
        .PutText("\n");
}

void VArezedObject::SetOutputSize(std::int32_t width, std::int32_t height, float scaleX, float scaleY) {
    windowSize[0] = width;
    windowSize[1] = height;
    renderScale[0] = scaleX;
    renderScale[1] = scaleY;
}

ScopeTimeGuardRateLimit& VArezedObject::RenderReportRateLimit() {
    static ScopeTimeGuardRateLimit limit;
    return limit;
}

ScopeTimeGuardRateLimit& VArezedObject::RenderPassReportRateLimit() {
    static ScopeTimeGuardRateLimit limit;
    return limit;
}

bool VArezedObject::RenderPass(std::int32_t passIndex) {
    ScopeTimeGuard guard(0.05, "RenderPass", true, 5.0, LegacyFrame(this), 1.0);
    guard.SetSource(__FILE__, __LINE__, __func__);
    guard.SetRateLimit(&RenderPassReportRateLimit());
    render::PreRender* ctx = GetContext();
    if (ctx)
        ctx->drawContext = render::DrawPassContext{inShadowPass ? 2 : 1, passIndex, true};
    CurrentPass() = passIndex;
    {
        VRAMDataLoader loader(*this);
        renderer.DrawCollectedRAs(passIndex, &loader);
    }
    if (ctx)
        ctx->drawContext = render::DrawPassContext{};
    return true;
}

bool VArezedObject::RenderStart() {
    YQLog& log = YQLog::Get();
    log.StartTimer("NEW/VArezedObject::RenderStart");
    // Stopped on every way out, the repeated start's included.
    struct StopAtExit {
        YQLog& log;
        ~StopAtExit() { log.StopTimer("NEW/VArezedObject::RenderStart"); }
    } stopAtExit{log};
    FS_GUARD(guard, 0.05, "RenderStart", true, 5.0, LegacyFrame(this));
    // Without entities there is nothing to collect: the renderer is not started.
    if (renderer.EntityIds().Count() == 0)
        return false;
    if (render::PreRender* ctx = GetContext())
        ctx->SetViewport(viewport);
    ApplyChosenMaterial();
    if (renderStarted) {
        // The front end renders the object once per view; the renderer starts once per update.
        const std::int64_t now = std::int64_t(KqNowMs());
        if (lastRepeatedStartMs == INT64_MIN || now - lastRepeatedStartMs >= 10000) {
            lastRepeatedStartMs = now;
            YQ_LOG_INFO("VArezedObject::RenderStart: executed again in frame {}", frameIndex);
        }
        return false;
    }
    renderStarted = true;
    atomSetupMs = atomConstantsMs = atomSubmitMs = 0.0;
    renderer.ClearStats();
    // A streaming client's entities take their transforms from the server.
    if (renderer.streaming.client == 0)
        UpdateLegacyEntityTransforms();
    const bool screenshot = scene && scene->frameInfo.renderModeCapture && scene->frameInfo.screenshotPending;
    renderer.render.forcedRender = screenshot ? 1 : 0;
    if (screenshot) {
        const std::int64_t now = std::int64_t(KqNowMs());
        if (lastForcedRenderLogMs == INT64_MIN || now - lastForcedRenderLogMs >= 10000) {
            lastForcedRenderLogMs = now;
            static constexpr const char* kText =
                "VArezedObject::RenderStart: Enforcing rendering for taking a screenshot (this message is printed "
                "max 1x/10s - could be taking screenshots more often)";
            YQ_LOG_INFO("{}", kText);
            auto line = LegacyLog().LockLine();
            LegacyLog().PutText(kText).PutText("\n");
        }
    }
    log.StartTimer("NEW/YQVVRenderer - RenderStart");
    renderer.RenderStart(uploadsComplete);
    log.StopTimer("NEW/YQVVRenderer - RenderStart");
    return true;
}

void VArezedObject::RenderEnd() {
    // Reports of a slow end come at most every 3 s, the interval growing by a tenth each time.
    static ScopeTimeGuardRateLimit guardRateLimit;
    ScopeTimeGuard guard(0.05, "RenderEnd", true, 3.0, LegacyFrame(this), 1.1);
    guard.SetSource(__FILE__, __LINE__, __func__);
    guard.SetRateLimit(&guardRateLimit);
    YQLog& log = YQLog::Get();
    log.SetTimerValue("NEW/VPO Atoms - Setup", atomSetupMs / 1000.0);
    log.SetTimerValue("NEW/VPO Atoms - Constants", atomConstantsMs / 1000.0);
    log.SetTimerValue("NEW/VPO Atoms - Submit", atomSubmitMs / 1000.0);
    if (!(paramsB.x == 0.0f && paramsB.y == 0.0f && paramsB.z == 0.0f && paramsB.w == 0.0f)) {
        paramsB = Vec4f(0.0f, 0.0f, 0.0f, 0.0f);
        SharedParamsB() = paramsB;
    }
    // The box lasts one frame: empty again, and its pose back to the identity.
    ClearIntersectionBox();
    boxPosition = Vec3f();
    boxRotation = Quatf::Identity();
    boxSize = Vec3f();
    renderer.RenderEnd();
    // The pass dump: every 120 s on a server, every 20, 22, 24 ... s on a client.
    const std::int64_t now = std::int64_t(KqNowMs());
    const std::int64_t interval = server ? 120000 : 2000 * passDumpK;
    if (lastPassDumpMs == INT64_MIN || now - lastPassDumpMs >= interval) {
        if (lastPassDumpMs != INT64_MIN && !server)
            ++passDumpK;
        lastPassDumpMs = now;
        renderer.render.passes.DebugPrintPasses();
    }
}

namespace {

constexpr std::uint64_t kShadowsFlag = 0x1;
constexpr std::uint64_t kDepthPassFlag = 0x20000;

// The object takes the viewport of a view record and hands it to the front end.
void UseViewViewport(render::PreRender& ctx, render::RenderObject& object, const render::ViewRecord& view) {
    object.TakeViewport(view);
    ctx.SetViewport(object.viewport);
}

} // namespace

std::int32_t VArezedObject::ShadowMapsOf(const render::PreRender* ctx, std::int32_t fallback) {
    if (!ctx || !ctx->passTargets.shadowMaps)
        return fallback;
    // A shadow map needs both its target layer and its view.
    const std::size_t n = std::min(ctx->passTargets.ShadowMapCount(), ctx->frameInputs.shadowViews.size());
    return std::int32_t(std::min<std::size_t>(n, YQRendVolume::kMaxRenderPasses - 1));
}

bool VArezedObject::ChannelPassesActive(const render::PreRender* ctx) {
    return ctx && ctx->passTargets.ChannelTargetCount() > 1;
}

bool VArezedObject::RenderShadowPasses(render::PreRender& ctx) {
    YQRendVolume::RenderPassArr& passes = renderer.render.passes;
    const std::int32_t maps = ShadowMapsOf(&ctx, 0);
    // Only the first view draws the shadow maps; the others reuse them.
    if (ctx.currentView != 0 || maps <= 0)
        return false;
    ctx.SetStateFlags(kDepthPassFlag);
    ctx.BeginDebugRegion("VArezedObject - shadow pass");
    inShadowPass = true;
    ApplyChosenMaterial();
    // The shadow views become the current list while the maps are drawn.
    ctx.viewStack.push_back(ctx.frameInputs.shadowViews);
    for (std::int32_t i = 0; i < maps; ++i) {
        ctx.currentView = std::uint32_t(i);
        UseViewViewport(ctx, *this, ctx.CurrentViews()[std::size_t(i)]);
        ctx.SetRenderTarget(ctx.passTargets.ShadowTarget(std::size_t(i)));
        // A map the renderer laid out no pass for (shadow passes skipped) gets no
        // draw rather than another pass's atoms.
        if (i < passes.ShadowCount())
            RenderPass(passes.ShadowFirst() + i);
    }
    ctx.viewStack.pop_back();
    ctx.currentView = 0;
    inShadowPass = false;
    ApplyChosenMaterial();
    UseViewViewport(ctx, *this, ctx.CurrentViews().front());
    ctx.SetRenderTarget(ctx.passTargets.SceneTarget());
    ctx.EndDebugRegion();
    ctx.ClearStateFlags(kDepthPassFlag);
    return true;
}

bool VArezedObject::Render() {
    ScopeTimeGuard guard(0.1, "Render", true, 5.0, LegacyFrame(this), 1.0);
    guard.SetSource(__FILE__, __LINE__, __func__);
    guard.SetRateLimit(&RenderReportRateLimit());
    render::PreRender* ctx = GetContext();
    // The shell hides the scene (a finished fade to the screen colour): no render work.
    if (ctx && ctx->renderSkipFlag)
        return true;
    RenderStart();
    YQRendVolume::RenderPassArr& passes = renderer.render.passes;
    YQLog& log = YQLog::Get();
    if (!ctx) {
        // No front end: the passes draw through the sink alone, shadow passes first.
        inShadowPass = true;
        ApplyChosenMaterial();
        for (std::int32_t i = 0; i < passes.ShadowCount(); ++i)
            RenderPass(passes.ShadowFirst() + i);
        inShadowPass = false;
        ApplyChosenMaterial();
        for (std::int32_t i = 0; i < passes.ColorCount(); ++i)
            RenderPass(passes.ColorFirst() + i);
        RenderEnd();
        return true;
    }
    // Channel passes have no shadow maps (their layout holds none), so they draw into
    // their channel targets whether shadows are on or not.
    if (ctx->TestStateFlags(kShadowsFlag) && !ChannelPassesActive(ctx)) {
        log.StartTimer("NEW/VArezedObject::Render - Shadows");
        RenderShadowPasses(*ctx);
        log.StopTimer("NEW/VArezedObject::Render - Shadows");
        log.StartTimer("NEW/VArezedObject::main render");
        // The main pass follows the shadow passes; with shadow passes skipped the
        // renderer's layout holds the main pass alone, at its own index.
        const std::int32_t maps = ShadowMapsOf(ctx, 0);
        RenderPass(passes.ColorCount() > 0 ? passes.ColorFirst() : maps);
        log.StopTimer("NEW/VArezedObject::main render");
    } else {
        log.StartTimer("NEW/VArezedObject::main render");
        ctx->ClearStateFlags(kDepthPassFlag);
        const bool channels = ChannelPassesActive(ctx);
        const std::int32_t count = RenderPassCount();
        for (std::int32_t e = 0; e < count; ++e) {
            ctx->BeginDebugRegion(fmt::format("VArezedObject - render pass {}", e));
            if (channels) {
                // Channel e + 1 of the layered target; a pass past its layers draws nowhere.
                render::RenderTargetView* target = ctx->passTargets.ChannelTarget(std::size_t(e) + 1);
                if (!target) {
                    ctx->EndDebugRegion();
                    continue;
                }
                ctx->SetRenderTarget(target);
            }
            const bool drawn = RenderPass(e);
            ctx->EndDebugRegion();
            if (!drawn) {
                log.StopTimer("NEW/VArezedObject::main render");
                return false;
            }
        }
        if (channels)
            ctx->SetRenderTarget(ctx->passTargets.ChannelTarget(0));
        log.StopTimer("NEW/VArezedObject::main render");
    }
    RenderEnd();
    return true;
}

std::uint64_t VArezedObject::GetMemoryUsage() const {
    return render::RenderObject::GetMemoryUsage() + textures.capacity() * sizeof(PoolTexture) +
           viewSlots.capacity() * sizeof(ViewSlot) + shadowCameras.capacity() * sizeof(ViewCameraRecord);
}

void VArezedObject::AddStats(MemoryReport& report) const {
    // What the segment textures hold in main memory; their video memory is the device's.
    std::uint64_t textureBytes = textures.size() * sizeof(PoolTexture);
    if (helperTSegmImage)
        textureBytes += helperTSegmImage->data.capacity();
    report.bytes["VArezed Textures"] += textureBytes;
    report.counts["VArezed Textures"] += textures.size();
    if (gelmBuffer)
        report.bytes["GPU VArezed GElm Buffer"] += gelmBuffer->bytes;
    std::uint64_t gpuBytes = 0, gpuCount = 0;
    for (std::size_t i = 0; i < textures.size(); ++i) {
        std::uint64_t bytes = 0;
        if (device_->PoolTextureGpuBytes(std::int32_t(i), bytes)) {
            gpuBytes += bytes;
            ++gpuCount;
        }
    }
    if (gpuBytes == 0 && gpuCount == 0)
        return;
    report.bytes["GPU Textures (VArezed)"] += gpuBytes;
    report.counts["GPU Textures (VArezed)"] += gpuCount;
    // The segment textures are 2D textures of the renderer's own report: counted once.
    constexpr const char* k2D = "GPU Textures (2D)";
    if (auto it = report.bytes.find(k2D); it != report.bytes.end())
        it->second -= std::min(it->second, gpuBytes);
    if (auto it = report.counts.find(k2D); it != report.counts.end())
        it->second -= std::min(it->second, gpuCount);
}

void VArezedObject::SetIntersectionBox(const Vec3f& position, const Quatf& rotation, const Vec3f& size) {
    boxPosition = position;
    boxRotation = rotation;
    boxSize = size;
    const float box[6] = {-size.x / 2.0f, -size.y / 2.0f, -size.z / 2.0f, size.x / 2.0f, size.y / 2.0f, size.z / 2.0f};
    // World to box: move the centre to the origin, then turn back by the box's rotation.
    // A script may hand any quaternion: its length does not change the turn, and one of
    // no length (or not finite) turns nothing rather than filling the shaders with NaN.
    const float n = rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z + rotation.w * rotation.w;
    Quatf back;
    if (n > 0.0f && std::isfinite(n)) {
        const float s = 1.0f / std::sqrt(n);
        back = Quatf(-rotation.x * s, -rotation.y * s, -rotation.z * s, rotation.w * s);
    }
    Mat4f turn = Mat4f::Identity();
    const Vec3f axes[3] = {Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1)};
    Vec4f* rows[3] = {&turn.x, &turn.y, &turn.z};
    for (int i = 0; i < 3; ++i) {
        const Vec3f r = Quat::RotateVector(back, axes[i]);
        *rows[i] = Vec4f(r.x, r.y, r.z, 0.0f);
    }
    SetIntersectionBoxRaw(box, Mat4f::Translation(Vec3f(-position.x, -position.y, -position.z)) * turn);
}

void VArezedObject::SetIntersectionBoxRaw(const float box[6], const Mat4f& transform) {
    bool differs = false;
    for (int i = 0; i < 6; ++i)
        differs = differs || box[i] != intersectionBox[i];
    for (int r = 0; r < 4 && !differs; ++r)
        for (int c = 0; c < 4; ++c)
            differs = differs || transform(r, c) != intersectionTransform(r, c);
    if (!differs)
        return;
    for (int i = 0; i < 6; ++i)
        intersectionBox[i] = box[i];
    intersectionTransform = transform;
    if (render::PreRender* ctx = GetContext()) {
        render::SceneShaderConstants& out = ctx->frameInputs.sceneParameters;
        out.intersectionBoxMin = Vec3f(box[0], box[1], box[2]);
        out.intersectionBoxMax = Vec3f(box[3], box[4], box[5]);
        out.intersectionBoxMatrix = transform;
    }
}

void VArezedObject::ClearIntersectionBox() {
    static constexpr float kEmpty[6] = {1e36f, 1e36f, 1e36f, -1e36f, -1e36f, -1e36f};
    SetIntersectionBoxRaw(kEmpty, Mat4f::Identity());
}

Vec4f& VArezedObject::SharedParamsA() {
    static Vec4f value{0.8f, 1.0f, 8.0f, 1.0f};
    return value;
}

Vec4f& VArezedObject::SharedParamsB() {
    static Vec4f value{0.0f, 0.0f, 0.0f, 0.0f};
    return value;
}

} // namespace yq::studio
