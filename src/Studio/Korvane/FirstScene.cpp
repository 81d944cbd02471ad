#include "Studio/Korvane/FirstScene.h"

#include "Studio/Korvane/FirstSceneInternal.h"
#include "Studio/Korvane/LinesObject.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CommandLine.h"
#include "Core/File/FilePath.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Database/LayerManager.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Scene/VoxelApi.h"
#include "game_core/VehicleMan.h"
#include "game_volume/kqLegacyVehicleUsers.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/yqRaytrace.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeEditRefresh.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "game_core/kqStreaming.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kq_t/TLogStream.h"
#include "kq_t/TSizedAllocator/TSizedAllocator.h"
#include "game_core/PhysicsState.h"
#include "kqPhys/KqPhysWorld.h"
#include "kq_t/KqTimer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace yq::studio {

namespace {
constexpr const char* kZone = "DEVa/Update Frame - FirstScene";

// The phase's own zone and the scene's summed zone, stopped also when the phase throws.
class PhaseZone {
public:
    PhaseZone(const char* zone, bool accumulate, double* total = nullptr)
        : zone_(zone), accumulate_(accumulate), total_(total) {
        YQLog::Get().StartTimer(kZone);
        YQLog::Get().StartTimer(zone_);
    }
    ~PhaseZone() {
        if (accumulate_)
            YQLog::Get().StopTimerAccumulate(zone_);
        else
            YQLog::Get().StopTimer(zone_);
        const double sum = YQLog::Get().StopTimerAccumulate(kZone);
        if (total_)
            *total_ = sum;
    }
    PhaseZone(const PhaseZone&) = delete;
    PhaseZone& operator=(const PhaseZone&) = delete;

private:
    const char* zone_;
    bool accumulate_;
    double* total_;
};

class Zone {
public:
    explicit Zone(const char* name) : name_(name) { YQLog::Get().StartTimer(name_); }
    ~Zone() { YQLog::Get().StopTimer(name_); }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

private:
    const char* name_;
};

// The physics' record as the drawing's: spheres and boxes keep their geometry; any other
// kind carries no geometry the drawing could use, so it goes on as a kind the drawing
// refuses (and reports once).
DebugPrimitive FromPhysicsPrimitive(const CDDebugPrimitive& r) {
    DebugPrimitive p;
    p.colour = Colorf{r.colour[0], r.colour[1], r.colour[2], r.colour[3]};
    if (r.kind == CDDebugPrimitive::kSphere) {
        p.kind = DebugPrimitive::kSphere;
        p.data.sphere = {{r.sphere[0], r.sphere[1], r.sphere[2]}, r.sphere[3]};
    } else if (r.kind == CDDebugPrimitive::kBox) {
        p.kind = DebugPrimitive::kBox;
        p.data.box = {{r.extra[0], r.extra[1], r.extra[2]}, {r.extra[3], r.extra[4], r.extra[5]}};
    } else {
        p.kind = 4;
    }
    return p;
}

// Both lists the physics accumulated, the first first, each record in its own colour,
// untransformed, at detail 1 and without offsets; the first is emptied once drawn.
void DrawLegacyPhysicsPrimitives(VArezedObject& ro, _KqPhysWorld& world) {
    static std::vector<DebugPrimitive> converted;  // keeps its room between frames
    for (CDDebugList& list : world.debugPrimitives) {
        if (list.items.empty())
            continue;
        converted.clear();
        converted.reserve(list.items.size());
        for (const CDDebugPrimitive& r : list.items)
            converted.push_back(FromPhysicsPrimitive(r));
        ro.DebugDrawAccumulatedPrimitives(converted, Colorf{1.0f, 0.0f, 0.0f, -1.0f}, nullptr, 1, Vec3f(0, 0, 0),
                                          Vec3f(0, 0, 0));
    }
    world.debugPrimitives[0].items.clear();
}

} // namespace

std::int64_t LegacyFrame(const VArezedObject* ro) { return ro ? ro->frameIndex : -1; }

void MakeLegacyWorldCube(LegacySceneWorld& world) {
    // A tree already standing keeps its links (and the objects found through them).
    if (world.root)
        return;
    const std::int32_t corner[3] = {kLegacyWorldCubeCorner, kLegacyWorldCubeCorner, kLegacyWorldCubeCorner};
    if (world.SetWorldCube(corner, kLegacyWorldCubeEdge, kLegacyWorldMinCellLevel) != 0) {
        auto line = LegacyLog().LockLine();
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: FirstScene: the legacy world's cell tree could not be made\n")
            .PutColor(TLogColor::Grey);
    }
}

FirstScene::FirstScene(bool clientSetUp, bool enableIbl)
    : enableIbl_(enableIbl), lightprobeAgent_(std::make_unique<LightprobeAgent>(2)) {
    LegacyLog().PutColor(TLogColor::LightCyan).PutText("Creating FirstScene\n").PutColor(TLogColor::Grey);
    {
        FS_GUARD(guard, 0.01, "SetupDebugObjects", false, 0.0, -1);
        LegacyLog().PutText("Adding debug objects.. ").PutText("Lines object.. ");
        debugLines_ = std::make_unique<LinesObject>(20000);
        LegacyLog().PutText("done\n");
    }
    InitMemLeakDetector();
    volume::GetCollectionTable().EnsureDefaultHeads();
    // Objects are inserted into, and rays and pick queries search, the legacy world's
    // cell tree: it stands before anything can be placed in the world.
    MakeLegacyWorldCube(*GetLegacySceneWorld());

    renderObject_ = std::make_unique<VArezedObject>();
    if (renderObject_) {
        renderObject_->scene = this;
        renderObject_->server = !clientSetUp;
        // The shared volume settings start at their defaults: detail 400.
        renderObject_->rendVars.detailLevel[0] = 400;
        renderObject_->rendVars.detailLevel[1] = 400;
        // The quad constant-colour dimension starts on; "Dev/RendVol/Quad Const Col Dim" drives it later.
        renderObject_->uiSettings.quadConstColDim = 1;
        SetUpWorldScenePalettes(renderObject_->rendVars.palettes);
        if (clientSetUp) {
            InitVolumeRenderer(false, false);
            YQ_LOG_INFO("InitGPUClientYQVVRenderer");
            InitGPUClientYQVVRenderer();
            YQ_LOG_INFO("InitStreamingFromServer");
            InitStreamingToThisClient();
            InitLegacyEditingTools();
            if (enableIbl_)
                InitPBRLighting();
        } else {
            // A server's renderer still holds the world's sources and entities.
            renderObject_->renderer.Init(&renderObject_->rendVars, GetLegacySceneWorld());
            ApplyVoxelRenderModes(renderObject_->rendVars, renderObject_->renderer);
            NoteStreamingInitialised("FirstScene: ");
        }
        // The process has one world renderer: the newest world scene's answers the
        // voxel queries of scripts and physics.
        scene::SetVoxelCollisionRenderer(&renderObject_->renderer);
        // Edits made on the project core (clients' interaction tools) invalidate this
        // renderer's nodes, so the renewed data streams out.
        GetProjCore().voxelRenderer = &renderObject_->renderer;
        // The legacy world the renderer and the physics work in: the voxel database's
        // shutdown releases it through the core.
        GetProjCore().world = GetLegacySceneWorld();
    }
    UpdateUIFromSettings();
    YQ_LOG_INFO("Done");
}

FirstScene::~FirstScene() {
    // What this client's world took in over its life, beside the server's per-client
    // "Sent data stats" of the same stream.
    if (renderObject_ && !renderObject_->server && kqstreaming::GetStreaming().GetClientStream())
        kqstreaming::GetStreaming().DebugPrintReceivedFromServer();
    // The stream object outlives the scene: its connection state and message buffers
    // were this world's. A server's clients stay connected for whatever world follows.
    const bool serving = renderObject_ ? renderObject_->server : kqstreaming::GetStreaming().GetServer() != nullptr;
    kqstreaming::GetStreaming().CleanUp(serving);
    if (renderObject_ && scene::GetVoxelCollisionRenderer() == &renderObject_->renderer)
        scene::SetVoxelCollisionRenderer(nullptr);
    if (renderObject_ && GetProjCore().voxelRenderer == &renderObject_->renderer)
        GetProjCore().voxelRenderer = nullptr;
    if (renderObject_ && GetProjCore().interactionTools.rendVars == &renderObject_->rendVars)
        GetProjCore().interactionTools.Bind(nullptr, nullptr);
    if (renderObject_ && GetProjCore().world == GetLegacySceneWorld())
        GetProjCore().world = nullptr;
    // The tracer outlives the scene: an image of this view stops, and its camera goes.
    if (renderObject_)
        ForgetRaytraceView(&renderObject_->renderer.viewParams);
    // The process's stream outlives this scene: it must not reach the renderer again.
    if (renderObject_ && kqstreaming::GetStreaming().GetRenderer() == &renderObject_->renderer) {
        kqstreaming::GetStreaming().AttachRenderer(nullptr);
        renderObject_->renderer.storeReceivedState = nullptr;
    }
    if (renderObject_)
        renderObject_->renderer.Clear();
    ReleaseVRAMResources();
    DestroyCollectionTable(volume::GetCollectionTable());
    // The legacy world goes with the scene: its cell tree, materials and objects (the
    // atlas objects among them) and the collections' layer managers, so that a later
    // scene of this process starts from an empty world.
    GetLegacySceneWorld()->Destroy(true);
    // The renderer's sources are gone, and with them every coder pointer it held: the
    // pool's remaining coders (files played, streams of no source) close with the
    // world, pending timelines written, instead of at process exit.
    CoderMan::Get().CloseAll();
    lightprobeAgent_.reset();
    debugLines_.reset();
    renderObject_.reset();
    // The world's voxel blocks have all come and gone through the sized allocator by
    // now: how well its size hash spread them is worth a look while the world is fresh.
    TSizedAllocator& blocks = gSizedAllocator;
    blocks.DebugTestSizedElmManHashFunc(blocks.mPageAllocator.GetPageSize(), 2, TSizedAllocator::kPrimeA,
                                        TSizedAllocator::kPrimeB);
    blocks.DebugTestUsedSizedElmManHashFunc();
    blocks.DebugFindSizedElmManHashFuncPrimes();
}

// --- frame phases -------------------------------------------------------------------

void FirstScene::FrameStart() {
    if (!frameStarted_) {
        // The stream object lives for the whole process: only its first world frame
        // says how long start-up took after it was made.
        kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
        if (stream.firstFrameTime < 0)
            stream.DebugEvalCtorToFrameTime("FirstScene: ");
    }
    frameStarted_ = true;
    fixedUpdatesThisFrame_ = 0;
    if (renderObject_)
        renderObject_->vrDevice = vrDevice ? vrDevice() : nullptr;
    // The server's frame timing: the streaming clock and the physics' drift timer at the
    // frame's start; the fixed updates add their steps, the dynamics copy and the
    // physics summary read them.
    if (renderObject_ && renderObject_->server && GetKqPhysWorld()->stepper.IsActive())
        kqstreaming::GetStreaming().flowControl.frameTiming.BeginFrame(
            kqstreaming::GetStreaming().Now(), PhysicsStopwatch().elapsedUs, frameInfo.realDeltaTime,
            frameInfo.timeScale);
    if (renderObject_) {
        // Node graphs change in here: a query arriving meanwhile is refused, not raced.
        YQRendVolume::YQVVRendererWithCD::GraphChangeScope changing(renderObject_->renderer);
        renderObject_->FrameStart();
    }
}

void FirstScene::PreUpdate() {
    PhaseZone zone("DEVa/FirstScene - PreUpdate", false);
    FS_GUARD(guard, 0.003, "PreUpdate", true, 0.5, LegacyFrame(renderObject_.get()));
    if (memLeakDetector_)
        memLeakDetector_->Update();
    UpdateProfiling();
    UpdateSettingsFromUI();
}

double FirstScene::EarlyUpdate() {
    double total = 0.0;
    {
        PhaseZone zone("DEVa/FirstScene - Early Update", false, &total);
        if (frameStarted_) {
            if (renderObject_) {
                Zone inner("NEW/EarlyUpdate VArezedObject");
                renderObject_->EarlyUpdate();
            }
            EarlyControlAndSimulationPrep(frameInfo.appFrame, std::int64_t(frameInfo.fixedTime * 1000000.0),
                                          std::int64_t(frameInfo.fixedStep * 1000000.0));
            StepRaytraceImage(0.01);
        }
    }
    return total;
}

void FirstScene::EarlyControlAndSimulationPrep(std::int64_t frame, std::int64_t fixedTimeUs, std::int64_t fixedStepUs) {
    Zone zone("NEW/FirstScene::EarlyControlAndSimulation");
    FS_GUARD(guard, 0.025, "EarlyControlAndSimulationPrep", true, 1.0, LegacyFrame(renderObject_.get()));
    CaptureServerUserInput();
    DoLegacyEditingOnThisComputer();
    // Between the capture and the latch, where every user's new presses are still new.
    DoLegacyVVPlaybackControlForAllUsers();
    if (renderObject_ && renderObject_->server) {
        // A server runs its clients' queued interaction events (each frame empties the queue).
        kqstreaming::GetStreaming().ExecuteClientInteracionEventsMessages();
        if (GetKqPhysWorld()->stepper.IsActive()) {
            PrepareLegacyPhysicsFrame(frame, fixedTimeUs, fixedStepUs);
            DoLegacyVehicleControlOnServer();
        }
    }
    LatchLegacyUserKeys();
}

void FirstScene::FixedUpdate() {
    PhaseZone zone("DEVa/FirstScene - Fixed Update", true);
    if (!frameStarted_ || !renderObject_)
        return;
    FS_GUARD(guard, 0.05, "FixedUpdate", true, 5.0, LegacyFrame(renderObject_.get()));
    const std::int32_t index = fixedUpdatesThisFrame_;
    if (fixedUpdatesThisFrame_ < INT32_MAX)
        ++fixedUpdatesThisFrame_;
    const bool timed = renderObject_->server && GetKqPhysWorld()->stepper.IsActive();
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    auto& timing = stream.flowControl.frameTiming;
    if (timed) {
        timing.BeginStep(std::size_t(index), stream.Now(), PhysicsStopwatch().elapsedUs, frameInfo.timeScale,
                         std::int64_t(frameInfo.fixedRemainder * 1000000.0));
        const std::int64_t stepUs = std::int64_t(frameInfo.fixedStep * 1000000.0);
        DoLegacyPhysicsStep(std::int32_t(frameInfo.appFrame), stepUs, std::int64_t(frameInfo.fixedTime * 1000000.0),
                            index);
    }
    {
        Zone inner("NEW/FixedUpdate VArezedObject");
        renderObject_->FixedUpdate();
    }
    if (timed)
        timing.EndStep(stream.Now(), PhysicsStopwatch().elapsedUs);
    // A server's per-tick entity states leave with the tick that made them, in carrier
    // records over the scene stream when the program attached its server to the stream
    // object (otherwise the stream object sends them on the voxel stream).
    if (renderObject_->server)
        kqstreaming::GetStreaming().SendFixedUpdateEntityStates(true);
}

void FirstScene::Update() {
    PhaseZone zone("DEVa/FirstScene - Update", false);
    FS_GUARD(guard, 0.1, "Update", true, 5.0, LegacyFrame(renderObject_.get()));
    if (debugLines_)
        debugLines_->Update(0);
    PreallocClientVRAMIfIdle();
    if (frameStarted_ && renderObject_) {
        // A server queues entity updates and sends them before the voxel update; a
        // client takes in what arrived before its renderer's update uses it.
        if (renderObject_->server) {
            UpdateDynamicEntities();
            UpdateServerStreamingForClients(frameInfo.appFrame, 1);
        } else {
            // The records this frame takes in are stamped with this reading, and the offsets
            // of the last second's records are summed up before they arrive.
            YQRendVolume::_YQVVRenderer& r = renderObject_->renderer;
            r.dynamicsReceiveTime = kqstreaming::GetStreaming().Now();
            r.streamingClockRuns = true; // the clock-offset diagnostics read the same clock
            r.clientDynamicsSync.Summarise(frameInfo.appFrame, r.dynamicsReceiveTime);
            DoStreamingFrame(frameInfo.appFrame);
        }
        Zone inner("NEW/Update VArezedObject");
        YQRendVolume::YQVVRendererWithCD::GraphChangeScope changing(renderObject_->renderer);
        renderObject_->SetOutputSize(frameInfo.windowSize[0], frameInfo.windowSize[1],
                                             frameInfo.renderScale[0], frameInfo.renderScale[1]);
        DrawLegacyPhysicsPrimitives(*renderObject_, *GetKqPhysWorld());
        // The "show collision primitives" switch: the vehicles' primitives, joints and labels.
        if (collisionDebug.showPrimitives)
            renderObject_->DebugRenderSpecialObjects(Vec3f(0, 0, 0), Vec3f(0, 0, 0));
        const volume::UpdateContext updateContext(
            static_cast<std::uint64_t>(std::max<std::int64_t>(LegacyFrame(renderObject_.get()), 0)),
            &renderObject_->renderer);
        renderObject_->UpdateScene(0);
    }
}

void FirstScene::UpdateDynamicEntities() {
    Zone zone("NEW/FirstScene::UpdateDynamicEntities");
    if (!renderObject_ || !renderObject_->server || !GetKqPhysWorld()->stepper.IsActive())
        return;
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    const auto& timing = stream.flowControl.frameTiming;
    // Only a frame whose fixed updates moved the physics has motion to copy.
    if (timing.steps.empty())
        return;
    const auto& last = timing.steps.back();
    // Where the physics stands against the frame's start: the drift timer at the start,
    // plus what the fixed steps left uncovered, less the drift timer after the last step.
    const std::int64_t offset = timing.drift + timing.stepValue - last.stepDriftEnd;
    UpdateDynamicsInRendEntitiesOnServer(timing.frameStart, stream.Now(), offset, float(last.stepValue));
}

double FirstScene::LateUpdate() {
    double total = 0.0;
    {
        PhaseZone zone("DEVa/FirstScene - Late Update", false, &total);
        if (frameStarted_ && renderObject_) {
            Zone inner("NEW/FixedUpdate VArezedObject");
            renderObject_->LateUpdate();
            // The server streams what this frame's voxel update queued for its clients.
            if (renderObject_->server)
                DoStreamingFrame(frameInfo.appFrame);
        }
    }
    return total;
}

void FirstScene::RenderObjs() {
    Zone zone("NEW/FirstScene::RenderObjs");
    FS_GUARD(guard, 0.11, "RenderObjs", true, 5.0, LegacyFrame(renderObject_.get()));
    if (renderObject_ && frameStarted_)
        renderObject_->Render();
    if (debugLines_ && soloEntity_ < 0)
        debugLines_->Render();
}

void FirstScene::SetSoloEntity(std::int32_t entityId) {
    soloEntity_ = entityId < 0 ? -1 : entityId;
    if (renderObject_)
        renderObject_->soloEntity = soloEntity_;
}

void FirstScene::SetShadowCascade(std::int64_t appFrame, std::int32_t index, const std::array<Vec3f, 8>& corners,
                                  const Vec3f& cameraPosition, const ShadowCascadeTexels& texels) {
    // At most one cascade per render pass the voxel renderer has, as its view records are.
    if (index < 0 || index >= YQRendVolume::kMaxRenderPasses)
        return;
    if (shadowCascadeTexels_.size() <= std::size_t(index))
        shadowCascadeTexels_.resize(std::size_t(index) + 1);
    shadowCascadeTexels_[std::size_t(index)] = texels;
    if (renderObject_)
        renderObject_->SetViewRecord(appFrame, index, corners, cameraPosition);
}

void FirstScene::FrameEnd() {
    if (frameStarted_ && renderObject_)
        renderObject_->FrameEnd();
}

bool FirstScene::IsCommonDBInitialized() const {
    const volume::CollectionTable& table = volume::GetCollectionTable();
    if (table.count < 1)
        return false;
    const volume::_KqVPlotterHead* head = table.Get(0);
    const database::LayerManager* layers = head ? head->GetLayerManager() : nullptr;
    return layers && layers->GetLayerCount() > 0;
}

void FirstScene::DrawDebugText(const Vec3f& positionDc, const std::string& text, const Vec4f& colour,
                               std::int32_t flag) {
    if (!debugText)
        return;
    const auto channel = [](float c) { return static_cast<std::uint8_t>(std::clamp(c, 0.0f, 1.0f) * 255.0f); };
    debugText(Vec3f(positionDc.x / 8192.0f, positionDc.y / 8192.0f, positionDc.z / 8192.0f), text, flag,
              {channel(colour.x), channel(colour.y), channel(colour.z), channel(colour.w)});
}

YQRendVolume::_YQVVRenderer* FirstScene::GetRenderer() const {
    return renderObject_ ? &renderObject_->renderer : nullptr;
}

// --- small frame hooks ----------------------------------------------------------------

void FirstScene::SetRenderObjectFrameFlags(std::uint32_t flags) {
    if (renderObject_)
        renderObject_->frameFlags = flags;
}

void FirstScene::SetRenderObjectView(std::uint64_t viewId, std::int32_t slot, const std::array<std::uint8_t, 96>& data,
                                     const std::array<std::int32_t, 3>& position) {
    // Slots index a small per-view table; a slot beyond the renderer's camera slots
    // would grow it without bound.
    if (!renderObject_ || slot < 0 || slot >= YQRendVolume::kSlotCount)
        return;
    std::vector<VArezedObject::ViewSlot>& slots = renderObject_->viewSlots;
    if (slots.size() <= static_cast<std::size_t>(slot))
        slots.resize(static_cast<std::size_t>(slot) + 1);
    VArezedObject::ViewSlot& v = slots[static_cast<std::size_t>(slot)];
    v.id = viewId;
    v.position = position;
    v.data = data;
    v.valid = true;
}

void FirstScene::GetDefaultEnvironmentImage(std::string& path, std::int32_t& type, float& premultiply, float& gamma,
                                            float& amplitudeLimit) {
    path = DefaultEnvironmentImagePath();
    type = 2;
    premultiply = 1.0f;
    gamma = 2.2f;
    amplitudeLimit = 100.0f;
}

const CamKeyPath* FirstScene::GetVehiclePath(const _VehicleMan& vehicles, std::int32_t index) {
    if (index < 0 || index >= _VehicleMan::kPathCount)
        return nullptr;
    return &vehicles.paths[index];
}

// --- render-object parameters ----------------------------------------------------------

namespace {
bool DiffersOrNaN(const Vec4f& a, const Vec4f& b) {
    const float x[4] = {a.x, a.y, a.z, a.w};
    const float y[4] = {b.x, b.y, b.z, b.w};
    for (int i = 0; i < 4; ++i)
        if (!(x[i] == y[i]))
            return true;
    return false;
}
} // namespace

bool FirstScene::SetRenderObjectParamsA(const Vec4f& value) {
    if (!renderObject_ || !DiffersOrNaN(renderObject_->paramsA, value))
        return false;
    renderObject_->paramsA = value;
    VArezedObject::SharedParamsA() = value;
    return true;
}

bool FirstScene::SetRenderObjectParamsB(const Vec4f& value) {
    if (!renderObject_ || !DiffersOrNaN(renderObject_->paramsB, value))
        return false;
    renderObject_->paramsB = value;
    VArezedObject::SharedParamsB() = value;
    return true;
}

void FirstScene::SetRenderObjectBox(const Vec3f& position, const Quatf& rotation, const Vec3f& size) {
    if (renderObject_)
        renderObject_->SetIntersectionBox(position, rotation, size);
}

// --- collections ------------------------------------------------------------------------

std::int32_t FirstScene::InitCollection(volume::CollectionTable& table, std::int32_t c, const char* name,
                                        std::int32_t depthOffset, bool initLayers, const FilePath& dbFile) {
    FS_GUARD(guard, 0.01, nullptr, true, 1.0, -1);
    volume::_KqVPlotterHead* head = table.Get(c);
    const CommandLine& cl = CommandLine::ProcessWide();
    const std::uint64_t limit = cl.GetOptionUInt64("db-load-limit-mb", 16384) << 20;
    LegacySceneWorld* world = GetLegacySceneWorld();
    if (dbFile.IsEmpty()) {
        if (cl.HasOption("db-use-paged-storage")) {
            const std::string folder = cl.GetOptionString("db-swap-file-location", "");
            if (!world->SetCollectionPaged(c, limit, folder)) {
                YQ_LOG_ERROR("Failed to initialize collection #{} paged storage", c);
                return -1;
            }
            YQ_LOG_DEBUG("Using paged storage with load limit of {} (bytes) and swap file location '{}'", limit,
                         folder);
        } else {
            const std::int32_t version = cl.GetOptionInt("db-use-mem-storage-version", 13);
            if (!world->SetCollectionInMemory(c, version)) {
                YQ_LOG_ERROR("Failed to initialize collection #{} with in-memory storage", c);
                return -1;
            }
            YQ_LOG_DEBUG("Using in memory storage (version {})", version);
        }
    } else if (!world->SetCollectionFromFile(c, dbFile.ToUTF8(), limit)) {
        YQ_LOG_ERROR("Failed to load yqdb file named '{}' into collection #{}", dbFile.ToUTF8(), c);
        return -1;
    }
    if (!head)
        return 0;
    database::LayerManager* layers = world->collections[c].get();
    head->Init(c, nullptr, layers, name ? name : "");
    // Rebuild kernels split their work over the frame pool the program runs.
    head->UseFramePool();
    head->SetLodParams(13 + depthOffset, 1, 0, -1);
    head->SetParamsB(1, 1, 0);
    head->SetParamsA(2, 1.5f, 1, true);
    head->SetCompressParams3(1.0f, 1.0f);
    head->SetCompressParams2(0.0f, 1.0f);
    head->SetCompressParams1(2.0f, 1.0f);
    // A head set up again keeps nothing of an earlier single-source or gather set-up.
    head->SetSingleSourceLods(false);
    head->SetGatherRadius(0.0f);
    head->SetViewBounds({0, 0, 0}, {16384, 16384, 16384}, 0);
    head->SetLevelFlag(false);
    if (initLayers) {
        if (const int code = head->PrepareStandardLayers(0); code != 0) {
            auto line = LegacyLog().LockLine();
            LegacyLog()
                .PutText("ERROR: failed to initialize ")
                .PutText(name ? name : "")
                .PutText(" layers (code=")
                .PutInt(code)
                .PutText(" file=" __FILE__ ":")
                .PutInt(__LINE__)
                .PutText(")!\n");
        }
    }
    return 0;
}

std::int32_t FirstScene::SetupCollection(std::int32_t c, std::int32_t depthOffset, bool initLayers,
                                         const FilePath& dbFile) {
    switch (c) {
    case 0: return SetupCommonCollection(depthOffset, initLayers, dbFile);
    case 1: return SetupImpexCollection(depthOffset, initLayers, dbFile);
    case 2: return SetupAsyncImpexCollection(depthOffset, initLayers, dbFile);
    case 3: return SetupAtlasCollection(depthOffset, dbFile);
    default: return -1;
    }
}

std::int32_t FirstScene::SetupCommonCollection(std::int32_t depthOffset, bool initLayers, const FilePath& dbFile) {
    TLogIndentScope scope(&LegacyLog(), 2, "Setup the 'common' Collection");
    return InitCollection(volume::GetCollectionTable(), 0, "surface0", depthOffset, initLayers, dbFile);
}

std::int32_t FirstScene::FinishWorkingCollectionSetup(std::int32_t c, const char* forcedName) {
    // The weights go to a head whose layer manager is alive; a failed set-up may have
    // left it without one.
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(c);
    if (!head || !head->GetLayerManager())
        return 0;
    head->SetParamsB(0, 0, 0);
    head->SetCompressParams1(1.0f, 1.0f);
    head->GetLayerManager()->name = forcedName ? forcedName : "";
    return 0;
}

std::int32_t FirstScene::SetupImpexCollection(std::int32_t depthOffset, bool initLayers, const FilePath& dbFile) {
    TLogIndentScope scope(&LegacyLog(), 2, "Setup the 'impex' Collection");
    const std::int32_t r = InitCollection(volume::GetCollectionTable(), 1, "impex", depthOffset, initLayers, dbFile);
    FinishWorkingCollectionSetup(1, "dummy-impex-lman-name.kq");
    return r;
}

std::int32_t FirstScene::SetupAsyncImpexCollection(std::int32_t depthOffset, bool initLayers,
                                                   const FilePath& dbFile) {
    TLogIndentScope scope(&LegacyLog(), 2, "Setup the 'async-impex' Collection");
    const std::int32_t r =
        InitCollection(volume::GetCollectionTable(), 2, "async-impex", depthOffset, initLayers, dbFile);
    FinishWorkingCollectionSetup(2, "dummy-async-impex-lman-name.kq");
    return r;
}

std::int32_t FirstScene::SetupAtlasCollection(std::int32_t depthOffset, const FilePath& dbFile) {
    TLogIndentScope scope(&LegacyLog(), 2, "Setup the 'atlas' Collection");
    const std::int32_t r = InitCollection(volume::GetCollectionTable(), 3, "atlas", depthOffset, true, dbFile);
    FinishWorkingCollectionSetup(3, "dummy-atlas-lman-name.kq");
    return r;
}

void FirstScene::DropCollectionStorage(std::int32_t c) {
    if (c < 0 || c >= LegacySceneWorld::kCollections)
        return;
    if (volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(c)) {
        volume::_KqVPlotterHead::Cleanup(head);
        // The head must not keep pointing at the layer manager about to go.
        head->Init(c, nullptr, nullptr, head->GetName());
    }
    GetLegacySceneWorld()->collections[c].reset();
}

void FirstScene::ClearCollection(std::int32_t c) {
    FS_GUARD(guard, 0.01, nullptr, true, 1.0, -1);
    if (static_cast<std::uint32_t>(c) > 3u) {
        YQ_LOG_WARN("Invalid collection id : {}", c);
        return;
    }
    YQ_LOG_INFO("FirstScene::ClearCollection: {}", c);
    DropCollectionStorage(c);
    SetupCollection(c, -6, true, FilePath());
}

namespace {
database::LayerManager* CollectionLayers(std::int32_t c) {
    if (static_cast<std::uint32_t>(c) > 3u) {
        YQ_LOG_WARN("Invalid collection id : {}", c);
        return nullptr;
    }
    return GetLegacySceneWorld()->collections[c].get();
}
} // namespace

bool FirstScene::GetCollectionMemoryUsageInfo(std::int32_t c, database::LayerSetMemoryStats& out) {
    FS_GUARD(guard, 0.01, nullptr, true, 5.0, -1);
    database::LayerManager* layers = CollectionLayers(c);
    if (!layers)
        return false;
    layers->GetMemoryStats(out);
    return true;
}

bool FirstScene::GetCollectionPerfCounters(std::int32_t c, database::LayerSetPagingStats& out) {
    FS_GUARD(guard, 0.01, nullptr, true, 5.0, -1);
    database::LayerManager* layers = CollectionLayers(c);
    if (!layers)
        return false;
    layers->GetPagingStats(out);
    return true;
}

std::uint64_t FirstScene::GetCollectionPreferredLoad(std::int32_t c) {
    database::LayerManager* layers = CollectionLayers(c);
    return layers ? layers->GetPreferredLoad() : 0;
}

void FirstScene::SetCollectionPreferredLoad(std::int32_t c, std::uint64_t bytes) {
    if (database::LayerManager* layers = CollectionLayers(c))
        layers->SetPreferredLoad(bytes);
}

void FirstScene::AddStats(MemoryReport& report) {
    if (renderObject_)
        renderObject_->AddStats(report);
    if (debugLines_)
        report.bytes["Debug Draw"] += debugLines_->GetMemoryUsage();
    for (std::int32_t c = 0; c < 4; ++c) {
        database::LayerSetMemoryStats info{};
        if (!GetCollectionMemoryUsageInfo(c, info))
            continue;
        const std::uint64_t bytes = info.currentLoad + info.blockStoreBytes;
        const std::uint64_t blocks = info.loadedPages;
        if (bytes == 0 && blocks == 0)
            continue;
        const volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(c);
        const std::string name = head ? head->GetName() : fmt::format("collection {}", c);
        const std::string label = "Voxel DB (" + name + ")";
        report.bytes[label] += bytes;
        report.counts[label] += blocks;
    }
}

void FirstScene::DestroyCollectionTable(volume::CollectionTable& table) { table.Destroy(); }

} // namespace yq::studio

namespace yq::studio {

namespace {

// Forwards the renderer's debug primitives to the scene's debug objects; silent when the
// scene lacks the target object.
class DebugDrawBridge final : public YQRendVolume::DebugDraw {
public:
    explicit DebugDrawBridge(FirstScene* scene) : scene_(scene) {}
    void Line(const float from[3], const float to[3], const float fromColour[4], const float toColour[4], float,
              std::uint32_t flags) override {
        LinesObject* lines = scene_ ? scene_->GetDebugLines() : nullptr;
        if (!lines)
            return;
        lines->AddLineWorldUnits(Vec3f(from[0], from[1], from[2]), Vec3f(to[0], to[1], to[2]),
                                 Colorf(fromColour[0], fromColour[1], fromColour[2], fromColour[3]),
                                 Colorf(toColour[0], toColour[1], toColour[2], toColour[3]),
                                 static_cast<std::int32_t>(flags));
    }
    // The renderer's quads and boxes carry no colour: they draw white, as outlines.
    void Quad(const float a[3], const float b[3], const float c[3], const float d[3]) override {
        const float* corners[4] = {a, b, c, d};
        for (int i = 0; i < 4; ++i)
            Edge(corners[i], corners[(i + 1) % 4], 0);
    }
    void OrientedBox(const EdgeBox& box, std::int32_t duration) override {
        float corners[8][3];
        for (int n = 0; n < 8; ++n)
            for (int a = 0; a < 3; ++a)
                corners[n][a] = box.origin[a] + ((n & 1) ? box.edge[0][a] : 0.0f) +
                                ((n & 2) ? box.edge[1][a] : 0.0f) + ((n & 4) ? box.edge[2][a] : 0.0f);
        static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 4}, {1, 5},
                                              {2, 6}, {3, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}};
        for (const auto& e : kEdges)
            Edge(corners[e[0]], corners[e[1]], duration);
    }
    void Text(const float at[3], float, const char* text, std::uint32_t style) override {
        if (scene_ && text)
            scene_->DrawDebugText(Vec3f(at[0], at[1], at[2]), text, Vec4f(1.0f, 1.0f, 1.0f, 1.0f),
                                  static_cast<std::int32_t>(style));
    }
    // The renderer's labels (priority-list counts, vehicle-path offsets) are texts too; their
    // style word is a packed RGBA8 colour (red lowest), 0 for a plain label, which shows white.
    // Like every placed text the label is opaque; the second point only anchors a leader the
    // text object does not draw.
    void Label(const float at[3], const char* text, const float[3], std::uint32_t style) override {
        if (!scene_ || !text)
            return;
        const auto channel = [style](int shift) { return static_cast<float>((style >> shift) & 0xFFu) / 255.0f; };
        const Vec4f colour = style ? Vec4f(channel(0), channel(8), channel(16), 1.0f) : Vec4f(1.0f, 1.0f, 1.0f, 1.0f);
        scene_->DrawDebugText(Vec3f(at[0], at[1], at[2]), text, colour, 0);
    }

private:
    void Edge(const float* from, const float* to, std::int32_t lifetime) {
        static constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        Line(from, to, kWhite, kWhite, 1.0f, static_cast<std::uint32_t>(std::max(lifetime, 0)));
    }
    FirstScene* scene_;
};

} // namespace

void FirstScene::InstallDebugDrawBridge() {
    if (renderObject_)
        renderObject_->renderer.debugDraw = std::make_unique<DebugDrawBridge>(this);
}

} // namespace yq::studio
