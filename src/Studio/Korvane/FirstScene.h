#pragma once
// FirstScene: the world scene. One per process, owned by the application shell, which
// drives its frame phases in a fixed order. It keeps the four voxel collections, sets up
// the voxel volume renderer and its video-memory pools, loads voxel databases, voxel
// scene files and volume-video streams, and binds them to renderer sources and entities.
//
// Its update phases measure themselves in the statistics zone
// "DEVa/Update Frame - FirstScene", which the shell resets at every frame start.
//
// The virtual operations after the destructor are the voxel scene interface other
// subsystems reach the world through. Everything runs on the frame thread (or the
// update worker the shell lends its update phase to); the scene takes no lock.

#include "game_core/InputGeometrySpec.h"
#include "kqRendScene/HUNormalsLUT.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "Studio/Korvane/PBRLightProbe.h"
#include "Database/ILayerManager.h"

#include "Core/Thread/MemoryReport.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kqstreaming::FlowControl {
struct Config;
}
namespace yq::network {
class ClientStream;
}
namespace yq {
class Dispatcher;
class FilePath;
}
struct _ZdObj2_;
struct _KqProjCore;
struct _VehicleMan;
struct CamKeyPath;
namespace yq::volume {
struct CollectionTable;
class _KqVPlotterHead;
} // namespace yq::volume
namespace yq::scene {
class DebugLegacyCodeMemLeakDetector;
struct AtlasSaveRequest;
class OccupancyLevel;
} // namespace yq::scene
namespace yq::database {
class Layer;
struct LayerSetMemoryStats;
struct LayerSetPagingStats;
} // namespace yq::database
namespace YQRendVolume {
struct _Entity;
class _YQVVRenderer;
} // namespace YQRendVolume
struct LegacyVehicleUsers;

namespace yq::studio {

class VArezedObject;
class VR;
class LinesObject;
struct VoxelInvalidation;
struct VoxelViewCamera;

// The two hooks the vehicle control asks of the world scene. The ray (world units, unit
// direction) cast into the static voxel collections: true with the hit point.
bool CastIntoStaticVoxels(const volume::CollectionTable& collections, const float origin[3], const float dir[3],
                          float length, float hit[3]);
// The ray from the camera through the screen centre (its position and unit view
// direction); false while no camera filled the record.
bool CameraCentreRay(const VoxelViewCamera& camera, float origin[3], float dir[3]);

// LOD repair result: levels rebuilt in all layers, layers repaired, levels rebuilt in
// the occupancy layer.
struct LodRepairResult {
    std::int32_t totalLevels = 0;
    std::int32_t repairedLayers = 0;
    std::int32_t occupancyLevels = 0;
    friend bool operator==(const LodRepairResult&, const LodRepairResult&) = default;
};

// The world scene's collision debug display (the panels' switches): collision primitives
// of the legacy objects at a detail level, and their descriptions.
struct CollisionDebugDisplay {
    bool showPrimitives = false;
    std::int32_t detail = 0;
    bool showDescription = false;
};

// The texel kinds of the voxel texture pool.
enum class VoxelTexelKind : std::int32_t { RGBA8888 = 0, DXT1 = 1, PbrUInt32 = 2, ETC2 = 3 };

// Sizing of the video-memory pools: texture budget in MiB and geometry budget in bytes.
struct VoxelPoolSizing {
    VoxelTexelKind kind = VoxelTexelKind::RGBA8888;
    std::int32_t bitsPerTexel = 32;
    std::uint64_t textureBudgetMiB = 0;
    std::uint64_t geometryBudgetBytes = 0;
};
// pbr: whether PBR texels are stored; dxt1: whether the back end samples DXT1 with
// alpha; nullAdapter: the Null back end; optionMiB: "client-vram-mb" (used when
// positive and not preset).
VoxelPoolSizing ComputeVoxelPoolSizing(bool preset, bool pbr, bool dxt1, bool nullAdapter, std::int32_t optionMiB);
// Number of pool textures for a budget: ceil(MiB * 2^20 / texture bytes).
std::int32_t PoolTextureCount(VoxelTexelKind kind, std::uint64_t budgetMiB);
std::uint64_t PoolTextureBytes(VoxelTexelKind kind);

// The application data folder the scene's built-in files are found under ("Data" until
// the shell sets it).
void SetWorldSceneAppDataFolder(const std::string& folder);
const std::string& GetWorldSceneAppDataFolder();

// Exponent choice of the optimal-size rescale: the power of two that brings the largest
// extent m (metres) nearest to the wanted size, ties to the exponent nearer 0, within
// -9..9.
std::int32_t BestPotScale(double sizeMetres, double wantedMetres);

class FirstScene {
public:
    // clientSetUp: the build has no server support (it streams the world from a
    // server); enableIbl: the environment image lighting may be set up.
    FirstScene(bool clientSetUp, bool enableIbl);
    virtual ~FirstScene();
    FirstScene(const FirstScene&) = delete;
    FirstScene& operator=(const FirstScene&) = delete;

    // --- voxel scene interface (virtual table order)
    virtual void ClearCollection(std::int32_t collectionId);
    virtual bool SetRenderObjectParamsA(const Vec4f& value);
    virtual void SetRenderObjectBox(const Vec3f& position, const Quatf& rotation, const Vec3f& size);
    virtual bool SetRenderObjectParamsB(const Vec4f& value);
    virtual std::int32_t SetupCollection(std::int32_t collectionId, std::int32_t depthOffset, bool initLayers,
                                         const FilePath& dbFile);
    virtual std::int32_t SetupCommonCollection(std::int32_t depthOffset, bool initLayers, const FilePath& dbFile);
    virtual std::int32_t SetupAtlasCollection(std::int32_t depthOffset, const FilePath& dbFile);
    virtual std::int32_t SetupImpexCollection(std::int32_t depthOffset, bool initLayers, const FilePath& dbFile);
    virtual std::int32_t SetupAsyncImpexCollection(std::int32_t depthOffset, bool initLayers, const FilePath& dbFile);
    virtual LodRepairResult ValidateAndFixLodsInVoxelDB(std::int32_t collectionId, bool echo);
    // Loads and binds the loaded entries (collections 1 and 2 load without binding).
    virtual bool LoadVoxelDBFromDisk(const FilePath& file, std::int32_t collectionId, AABBi* contentBox);
    virtual bool LoadVoxelDBFromDisk(const FilePath& file, std::int32_t collectionId,
                                     std::vector<InputGeometrySpec>& loaded, AABBi* contentBox,
                                     LodRepairResult* repair);
    virtual std::int32_t BindVoxelDBGeometrySource(InputGeometrySpec& spec, std::int32_t* entityId);
    virtual std::int32_t RemoveEntity(std::int32_t entityId);
    virtual std::int32_t SetEntityRenderFlag1(std::int32_t entityId, bool on);
    virtual std::int32_t SetEntityRenderFlag2(std::int32_t entityId, bool on);
    virtual std::int32_t TranslateServerEntityId(std::int32_t serverEntityId);
    virtual void GetTerrainEntityIds(std::vector<std::int32_t>& ids);
    virtual void GetStreamEntityIds(std::vector<std::int32_t>& ids);
    virtual bool GetEntitySourceBox(std::int32_t entityId, AABBi& box);
    virtual bool GetEntityTransform(std::int32_t entityId, Mat4f& transform);
    virtual std::int32_t SetEntityTransform(std::int32_t entityId, const Mat4f& transform);
    virtual std::int32_t SetEntityParamA(std::int32_t entityId, float value);
    virtual std::int32_t SetEntityParamB(std::int32_t entityId, float value);
    virtual std::int32_t InvalidateEntityPlacement(std::int32_t entityId);
    virtual AABBi GetEntityBox(std::int32_t entityId);
    virtual void SetEntityBox(std::int32_t entityId, const AABBi& box);
    virtual YQRendVolume::_Entity* GetEntity(std::int32_t entityId);
    virtual YQRendVolume::_Entity* GetEntityByServerId(std::int32_t serverEntityId);
    // Opens a volume-video stream file (once per path in the list); 0 or -1.
    virtual std::int32_t LoadYQVVFromDisk(const InputGeometrySpec& spec, std::vector<InputGeometrySpec>& loaded);
    // Binds a stream entry as a stream source and entity; 0 or -1.
    virtual std::int32_t BindYQVVGeometrySource(InputGeometrySpec& spec, std::int32_t* entityId);
    virtual std::int32_t BindVoxelDBGeometrySourceWithDefaults(std::int32_t* entityId);

    // --- frame phases (after the voxel interface in the virtual table; the shell's
    // tests stand in for them)
    virtual void FrameStart();
    virtual void PreUpdate();
    // Both return the accumulated "DEVa/Update Frame - FirstScene".
    virtual double EarlyUpdate();
    virtual void FixedUpdate();
    virtual void Update();
    virtual double LateUpdate();
    virtual void RenderObjs();
    virtual void FrameEnd();
    // While an object thumbnail runs only its entity is drawn (no other entity, no
    // debug lines); -1 draws everything again.
    void SetSoloEntity(std::int32_t entityId);
    // The lighting set-up's shadow cascade `index` of application frame `appFrame`:
    // the corners of its volume (metres; near face p0..p3 towards the light, far face
    // p4..p7) and its camera position, and the map's (width, height, voxels per
    // texel). The voxel render object builds its shadow pass `index` from them.
    struct ShadowCascadeTexels {
        float width = 0.0f, height = 0.0f, voxelsPerTexel = 0.0f;
    };
    void SetShadowCascade(std::int64_t appFrame, std::int32_t index, const std::array<Vec3f, 8>& corners,
                          const Vec3f& cameraPosition, const ShadowCascadeTexels& texels);
    // The last texel figures per cascade (empty before the first frame with shadows).
    const std::vector<ShadowCascadeTexels>& GetShadowCascadeTexels() const { return shadowCascadeTexels_; }
    void EarlyControlAndSimulationPrep(std::int64_t frame, std::int64_t fixedTimeUs, std::int64_t fixedStepUs);
    void UpdateDynamicEntities();

    // --- legacy physics: the frame phases call these on a server while the physics
    // world is enabled (nothing in the program enables it)
    // Empties the step statistics; a positive fixed step becomes the domain step (cut
    // into sub-steps no longer than the world's largest) and fixed-step timing.
    void PrepareLegacyPhysicsFrame(std::int64_t frame, std::int64_t fixedTimeUs, std::int64_t fixedStepUs);
    // Advances the simulation stopwatch (forced step, fixed step or real time times the
    // speed) and steps the physics up to it; the statistics line every 15 s.
    void DoLegacyPhysicsStep(std::int32_t frame, std::int64_t forcedStepUs, std::int64_t fixedTimeUs = 0,
                             std::int32_t fixedIndex = 0);
    // The terrain's collidee hints (first call) or their regeneration (later calls).
    void InitLegacyPhysicsSurfaceCollidees(std::int32_t sizeExponent);
    // Copies the motion of every legacy object that an entity draws into the entity's
    // dynamics record; a change of a moving body marks it for every client.
    void UpdateDynamicsInRendEntitiesOnServer(std::int64_t timeBaseUs, std::int64_t nowUs, std::int64_t offsetUs,
                                              float timeScale);
    void UpdateDynamicsInRendEntityOnServer(std::int32_t objectIndex, std::int32_t entityId, std::int64_t timeBaseUs,
                                            std::int64_t nowUs, std::int64_t offsetUs, float timeScale);
    // Reports which pre-created vehicles and parts have an entity.
    void AckSceneWithVehicles();
    // Whether the project core's vehicle list starts with at least one vehicle.
    bool HoldsPreCreatedVehicles() const;

    // --- the settings bridge: engine values to the statistics object's named values
    // (at construction), the panels' values back (every PreUpdate) and the voxel
    // databases' statistics (every PreUpdate)
    void UpdateUIFromSettings();
    void UpdateSettingsFromUI();
    // Advances an offline image of the view that the panel asked for ("Dev/Raytrace/
    // RenderImage"), tiles for about `budgetS` seconds; the finished image is saved
    // as "raytrace_image.png" in the tracer's data folder.
    void StepRaytraceImage(double budgetS);
    void UpdateProfiling();

    bool IsCommonDBInitialized() const;
    // A debug text at a world position (world units), shown in metres.
    void DrawDebugText(const Vec3f& positionDc, const std::string& text, const Vec4f& colour, std::int32_t flag);

    // --- collections
    std::int32_t InitCollection(volume::CollectionTable& table, std::int32_t collectionId, const char* name,
                                std::int32_t depthOffset, bool initLayers, const FilePath& dbFile);
    bool GetCollectionMemoryUsageInfo(std::int32_t collectionId, database::LayerSetMemoryStats& out);
    bool GetCollectionPerfCounters(std::int32_t collectionId, database::LayerSetPagingStats& out);
    std::uint64_t GetCollectionPreferredLoad(std::int32_t collectionId);
    void SetCollectionPreferredLoad(std::int32_t collectionId, std::uint64_t bytes);
    void AddStats(MemoryReport& report);
    static void DestroyCollectionTable(volume::CollectionTable& table);

    // --- loading
    std::int32_t LoadVoxelDBOldStyleFilesFromDisk(const FilePath& file, std::int32_t collectionId, AABBi* contentBox);
    std::int32_t LoadVoxelDBSingleFileFromDisk(const FilePath& file, std::int32_t collectionId, AABBi* contentBox);

    // --- binding
    std::int32_t BindVoxelDBGeometryToSource(std::int32_t collectionId, std::int32_t& encoder);
    // Binds the atlas object of `spec.atlasObjectIndex` (a legacy object with a voxel
    // segment) to entity `entityId`: its element, box, levels and light occluder; 0 or -1.
    std::int32_t BindVoxelAtlasObjectEntity(std::int32_t entityId, const InputGeometrySpec& spec);

    // --- voxel atlas objects
    // The atlas collection's atlas-graph layer (one element per occupancy brick of each
    // level), made when missing; null without an atlas collection.
    database::Layer* EnsureAtlasGraphLayer();
    // Makes an atlas object: a legacy object named `name` carrying a voxel segment, and
    // its element at level `level` of the atlas layer boxed by `box` (DC units, the
    // segment at its minimum rounded down to an element). The legacy object's index, or
    // -1 (logged); the element's table index through `elementIndex`.
    std::int32_t CreateVoxelAtlasObject(const std::string& name, const AABBi& box, std::int32_t level,
                                        std::int32_t* elementIndex);
    // Binds an atlas object as an entity of the atlas collection's source (made once);
    // 0 or -1.
    std::int32_t BindVoxelAtlasObject(std::int32_t objectIndex, const std::string& pathname, std::int32_t* entityId);
    // Level `lod` of the atlas collection's occupancy layer as the statistics walk reads
    // it; null when the collection or the level is missing.
    std::unique_ptr<scene::OccupancyLevel> MakeAtlasOccupancy(std::int32_t lod);
    // Copies an atlas object into the impex collection, rebuilds its levels, compresses
    // its colours and exports the voxel scene file; true when the file was written.
    bool SaveAtlasObject(const scene::AtlasSaveRequest& request);
    // Loads a voxel scene file (".kq") as a new atlas object: the file is read into the
    // impex collection, its layers are copied at the matching level into a free band of
    // the atlas collection, the coarser levels are rebuilt there, and the object is made
    // and bound. The legacy object's index, or -1 (logged); the element's table index, the
    // entity, the atlas level and the placed voxels' box through the pointers.
    std::int32_t LoadVoxelAtlasObject(const FilePath& file, const std::string& name, std::int32_t* elementIndex,
                                      std::int32_t* entityId, std::int32_t* level, AABBi* placedBox);
    // Gives back an atlas object `LoadVoxelAtlasObject` made: its voxels leave the atlas
    // collection (the coarser occupancy rebuilt over them), its element, its legacy
    // object and its band go, so the band serves the next load. Entities showing it are
    // the caller's to remove. False (nothing changed) for an index no load made.
    bool RemoveVoxelAtlasObject(std::int32_t objectIndex);
    // The band of the atlas collection a loaded object holds: whole bands along x from
    // `start`, `width` wide (finest voxel units, multiples of 2^shift), the placed
    // voxels' box and their level.
    struct AtlasBand {
        std::int64_t start = 0;
        std::int64_t width = 0;
        AABBi placed;
        std::int32_t level = 0;
        std::int32_t shift = 20;
    };
    // The bands held, by legacy object index.
    const std::map<std::int32_t, AtlasBand>& GetAtlasBands() const { return atlasBands_; }
    // Where the bands held end along x (0 when none): the extent of the atlas in use.
    std::int64_t GetAtlasBandExtent() const;
    // The stages of the last atlas save, in seconds.
    struct AtlasSaveTimes {
        double prepare = 0.0, copy = 0.0, lodRebuild = 0.0, compress = 0.0, exportFile = 0.0;
    } lastAtlasSaveTimes;

    // --- rescale and LOD repair
    void ResizeLoadedGeometry(volume::_KqVPlotterHead& head);
    bool ResizeTerrain(std::int32_t exponent);

    // --- video memory
    void AllocVRAMResources(bool preset, std::int32_t pbr);
    std::int64_t AllocTextures(VoxelTexelKind kind, std::uint64_t budgetMiB);
    std::int64_t AllocGElmBuffers(bool keepPoolSetup, std::uint64_t budgetBytes);
    void OnInitialServerInfoReceived();
    void PreallocClientVRAMIfIdle();
    void ReleaseVRAMResources();

    // --- renderer and lighting
    void InitVolumeRenderer(bool preset, bool allocate);
    // Reads the HU normals lookup from `huNormalsPath` (the renderer set-up's step).
    void LoadHUNormals();
    std::int32_t InitGPUClientYQVVRenderer();
    void InitPBRLighting();
    void ChangeServerPBRLightingParams(const std::optional<std::string>& path, std::optional<std::int32_t> type,
                                       std::optional<float> premultiply, std::optional<float> gamma,
                                       std::optional<float> amplitudeLimit, std::optional<float> yaw);
    // Gives the entity of a bound voxel atlas object its light-occluding capsule from the
    // object's box (DC units): generated vehicles darken the voxels under them, their
    // turrets, cannons and wheels do not. Other objects keep their occluder.
    void UpdateVoxelAtlasObjectAsLightOccluder(std::int32_t entityId, std::int32_t legacyObjectIndex,
                                               const std::array<std::int32_t, 6>& box);
    // Takes the waiting voxel data invalidations to the renderer (a server's, which owns
    // the node data).
    void ApplyVoxelInvalidations(const std::vector<VoxelInvalidation>& requests);

    // --- small frame hooks
    void SetRenderObjectFrameFlags(std::uint32_t flags);
    void SetRenderObjectView(std::uint64_t viewId, std::int32_t slot, const std::array<std::uint8_t, 96>& data,
                             const std::array<std::int32_t, 3>& position);
    static void GetDefaultEnvironmentImage(std::string& path, std::int32_t& type, float& premultiply, float& gamma,
                                           float& amplitudeLimit);
    // Path `index` (0..19) of the project core's vehicle paths; null for any other index.
    static const CamKeyPath* GetVehiclePath(const _VehicleMan& vehicles, std::int32_t index);

    // --- utilities
    void InitMemLeakDetector();
    void PrintVoxelMatterStats(std::int32_t collectionId);

    // The frame clock's values the phases read, set by the shell each frame.
    struct FrameInfo {
        std::int64_t appFrame = 0;
        double fixedTime = 0.0;
        double fixedStep = 0.0;
        // Seconds the frame really took, the simulation's time scale, and the part of
        // the frame's time the fixed steps have not covered (0 while they run).
        double realDeltaTime = 0.0;
        double timeScale = 1.0;
        double fixedRemainder = 0.0;
        std::int32_t windowSize[2] = {0, 0};
        float renderScale[2] = {1.0f, 1.0f};
        // Render-capture mode, and a screenshot accepted and not yet taken: the voxel
        // world is then drawn in full. Set by the shell before the scene renders.
        bool renderModeCapture = false;
        bool screenshotPending = false;
    } frameInfo;
    // How the scene asks the application to exit when its pools cannot be had; the
    // reason stays readable.
    std::function<void(const std::string&)> requestExit;
    // Whether the process has a client object (the application's answer; unset: none).
    // Only a process with a client hands this machine's input to the server user.
    std::function<bool()> hasClient;
    // The process's client's VR device (the shell answers; unset or null: none). The
    // render object's foveation reads it each frame.
    std::function<VR*()> vrDevice;
    std::string exitRequest;
    // Where the HU normals lookup of the renderer is read from.
    std::string huNormalsPath;
    // The HU normals lookup the texture-segment shaders index, sized for a uniform
    // buffer of `kHUNormalsUboBytes`; `huNormalsLoaded` once the shipped set was read.
    static constexpr std::int32_t kHUNormalsUboBytes = 65536;
    _TSegmMethodData::_ShaderSharedData huNormalsShared;
    bool huNormalsLoaded = false;
    // Installs the scene's bridge as the renderer's debug drawer (replacing the one before).
    void InstallDebugDrawBridge();
    // Receives debug texts (metres, text, value, RGBA bytes) when set.
    std::function<void(const Vec3f&, const std::string&, std::int32_t, const std::array<std::uint8_t, 4>&)> debugText;

    // --- legacy users, editing tools and vehicles (the server's users' keys)
    void InitLegacyEditingTools();
    // This machine's keys and aim into the server user's control record.
    void CaptureServerUserInput();
    void DoLegacyEditingOnThisComputer();
    // Server with active legacy physics: binding, the users' keys, roads, control.
    void DoLegacyVehicleControlOnServer();
    void LatchLegacyUserKeys();
    // The server users' vehicles, wired to this scene's worlds, renderer and drawer.
    LegacyVehicleUsers& GetLegacyVehicleUsers();
    std::int32_t FindRendEntityOfVoxelPartOfLegacyObject(std::int32_t object);
    // Every user's pause and seek keys on the renderer's volume videos (once a frame, in
    // the early phase between the capture of this machine's keys and their latch).
    void DoLegacyVVPlaybackControlForAllUsers();
    // The camera behind the first renderer entity flagged for following (the server
    // user's vehicle); false when none is flagged or the pose has no heading.
    bool FollowServerUserVehicleWithCamera();
    std::int64_t lastInputNoteMs_ = -30000;
    std::unique_ptr<LegacyVehicleUsers> legacyVehicleUsers_;

    // --- voxel streaming set-up
    void InitStreamingToThisClient();
    // Starts the voxel stream client on the connection handed over after the scene's
    // set-up (which ran InitStreamingToThisClient without one).
    void StartStreamClient();
    // The options InitStreamingToThisClient reads, when the client's voxel stream
    // starts: the program's check for unused options may come before that.
    static const std::vector<const char*>& StreamingStartOptions();
    // The start-up timing check of the process's stream object, the first time a world
    // scene has it set up (client or server); `label` starts its log line.
    void NoteStreamingInitialised(const char* label);
    void InitStreamingThrottlingParamsByCommandLine(kqstreaming::FlowControl::Config& params);
    bool IsVoxelStreamClientRunning() const;
    void DoStreamingFrame(std::int64_t frame);
    // Server: flushes the entities marked for sending and sends the entity updates
    // queued for every client slot in use, for `phase`: the update passes 1, whose
    // records ride in carrier records like the fixed update's; 0 sends them on the
    // voxel stream.
    void UpdateServerStreamingForClients(std::int64_t frame, std::int32_t phase);
    // The process's voxel-stream connection (set by the client) and the dispatcher the
    // stream client's results are delivered on.
    network::ClientStream* voxelStreamConnection = nullptr;
    // The client's scene stream, whose ordered store holds the voxel messages the
    // server sends in carrier records (null: none arrive that way).
    network::ClientStream* sceneStreamConnection = nullptr;
    std::shared_ptr<Dispatcher> loadingResultsDispatcher;
    std::uint32_t streamingBufferBlocks = 0;
    std::int64_t clientTransfSyncLimit = 0;

    CollisionDebugDisplay collisionDebug;

    // --- members other code reads
    VArezedObject* GetRenderObject() const { return renderObject_.get(); }
    LinesObject* GetDebugLines() const { return debugLines_.get(); }
    YQRendVolume::_YQVVRenderer* GetRenderer() const;
    // Tests replace the agent (the real one comes with the project core).
    void SetLightprobeAgent(std::unique_ptr<LightprobeAgent> agent) { lightprobeAgent_ = std::move(agent); }
    bool IsFrameStarted() const { return frameStarted_; }
    bool IsStoragePbr() const { return storageIsPbr_; }
    bool WasPreallocTried() const { return preallocTried_; }
    // The leak detector's figures as set up: growth %/h, period, early and late triggers.
    std::array<double, 4> GetMemLeakDetectorSettings() const { return memLeakSettings_; }

private:
    database::LayerSetMemoryStats previousMemory_[4]{};
    database::LayerSetPagingStats previousPaging_[4]{};
    // The copies below have no guard of their own (the caller's guard times them):
    // `receiveUs` is the caller's one reading of the legacy clock, the receive time of
    // every record they write. An assembly's copy walks its parts; a body of its own is
    // copied straight.
    void CopyAssemblyDynamics(std::int32_t objectIndex, std::int32_t entityId, std::int64_t timeBaseUs,
                              std::int64_t nowUs, std::int64_t offsetUs, float timeScale, std::int64_t receiveUs);
    void CopyLegacyDynamics(const _ZdObj2_& o, YQRendVolume::_Entity& e, std::int64_t timeBaseUs, std::int64_t nowUs,
                            std::int64_t offsetUs, float timeScale, std::int64_t receiveUs);
    struct PhaseTimers;
    std::int32_t FinishWorkingCollectionSetup(std::int32_t collectionId, const char* forcedName);
    void DropCollectionStorage(std::int32_t collectionId);
    // The first run of `width` along x, from a multiple of 2^alignShift at or after 0,
    // that no band holds; nullopt when none fits below 2^31.
    std::optional<std::int64_t> FindFreeAtlasBand(std::int64_t width, std::int32_t alignShift) const;
    // Empties a band's voxels in every layer of the atlas collection and rebuilds the
    // coarser occupancy levels over them.
    void ClearAtlasBand(const AtlasBand& band);

    std::unique_ptr<VArezedObject> renderObject_;
    std::unique_ptr<LinesObject> debugLines_;
    std::vector<ShadowCascadeTexels> shadowCascadeTexels_;
    std::int32_t soloEntity_ = -1;
    bool enableIbl_;
    std::unique_ptr<scene::DebugLegacyCodeMemLeakDetector> memLeakDetector_;
    std::unique_ptr<LightprobeAgent> lightprobeAgent_;
    bool frameStarted_ = false;
    // The fixed updates this frame has run so far (their index within the frame).
    std::int32_t fixedUpdatesThisFrame_ = 0;
    bool preallocTried_ = false;
    bool storageIsPbr_ = false;
    std::array<double, 4> memLeakSettings_{};
    std::map<std::int32_t, AtlasBand> atlasBands_;
};

} // namespace yq::studio
