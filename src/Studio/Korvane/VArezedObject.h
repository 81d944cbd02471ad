#pragma once
// VArezedObject: the world scene's render object for the voxel world. It owns the voxel
// volume renderer with its settings record, the video-memory pools' textures and
// geometry-element buffer, and the per-frame hand-over of the scene's parameters. The
// render passes that draw collected atoms grow on the renderer; this object keeps what
// the world scene sets up and drives.

#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/RenderObject.h"
#include "kqRendScene/kqRendYQVV/RenderPasses.h"
#include "kqRendScene/kqRendYQVV/RendVars.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"
#include "Studio/Korvane/VArezedObjectDebug.h"
#include "game_volume/kqVolumeRendContext.h"
#include "Scene/LegacyCodeMemLeakDetector.h"

#include "Core/CoreEnums.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "Core/Guid.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kqstreaming {
class _KqStreaming;
}

namespace yq {
class CommandLine;
class Image;
struct MemoryReport;
namespace render {
class Material;
class Texture;
} // namespace render
} // namespace yq

namespace yq::studio {
class VR;

class FirstScene;

// Where the pools' video memory comes from. The default device stands for a graphics
// adapter that holds nothing (the Null back end): every creation succeeds and no memory
// is taken. A renderer front end supplies a device that creates real resources.
class VoxelPoolDevice {
public:
    virtual ~VoxelPoolDevice() = default;
    virtual bool IsNullAdapter() const { return true; }
    virtual bool IsPixelFormatSupported(PixelFormat) const { return false; }
    // One 8192 x 8192 pool texture; false when it could not be made.
    virtual bool CreatePoolTexture(const std::string& name, PixelFormat format, std::int32_t width,
                                   std::int32_t height) {
        (void)name, (void)format, (void)width, (void)height;
        return true;
    }
    // Destroys pool texture `index`; the textures after it move down one place.
    virtual void DestroyPoolTexture(std::int32_t index) { (void)index; }
    // The video memory pool texture `index` takes, while its GPU resource exists with a
    // valid handle; false otherwise (not made yet, or gone).
    virtual bool PoolTextureGpuBytes(std::int32_t index, std::uint64_t& bytes) const {
        (void)index, (void)bytes;
        return false;
    }
    // The geometry-element buffer of `bytes` bytes (8-byte elements); false on failure.
    virtual bool CreateGeometryBuffer(const std::string& name, std::uint64_t bytes) {
        (void)name, (void)bytes;
        return true;
    }
    // Writes a texel rectangle of the helper image into pool texture `index` (layer
    // `index` of the pool array when the pools are one array); false on failure.
    virtual bool UpdatePoolTexture(std::int32_t index, const Image& image, std::int32_t x, std::int32_t y) {
        (void)index, (void)image, (void)x, (void)y;
        return true;
    }
    // Writes `bytes` bytes at `byteOffset` of the geometry-element buffer.
    virtual bool UpdateGeometry(std::uint64_t byteOffset, const void* data, std::uint64_t bytes) {
        (void)byteOffset, (void)data, (void)bytes;
        return true;
    }
    // The pool texture a material property names (null: the device has no such object).
    virtual render::Texture* GetPoolTexture(std::int32_t index) {
        (void)index;
        return nullptr;
    }
    // Makes pool texture `index` the material's texture `key` (with the sampler the
    // pools are read with); false when the device has no such texture.
    virtual bool BindPoolTexture(render::Material& material, const std::string& key, std::int32_t index);
    // The 32-byte binding of pool texture `index` as an atom's constant list carries it
    // (the texture's resource reference, then its sampler's); false when there is none.
    virtual bool PoolTextureBinding(std::int32_t index, std::array<std::uint8_t, 32>& out) {
        (void)index, (void)out;
        return false;
    }
};

// The constants one atom hands to its draw: names and values in the same order.
struct AtomConstantList {
    static constexpr int kCount = 6;
    const char* const* names = nullptr;
    std::array<const void*, kCount> data{};
    std::array<std::size_t, kCount> length{};
    // The material properties were set as well.
    bool propertiesSet = false;
};

// One atom's resolved draw state, as a batched draw carries it per range.
struct AtomDrawRecord {
    render::ObjectConstants constants;
    Mat4f dataToWorld;
    std::uint64_t serial = 0;
};

// A draw binding prepared once for (material, geometry, constant layout).
struct PreparedAtomBinding {
    render::ObjectConstantCaptureState state;
    bool valid = false;
};

// Where the voxel draws go. The default sink stands for a front end that draws
// nothing (the Null back end): draws succeed, no record can be built (so atoms are
// drawn directly, not batched).
class VoxelDrawSink {
public:
    virtual ~VoxelDrawSink() = default;
    virtual void InsertDebugMarker(std::string_view text) { (void)text; }
    // Instanced draws of 4-vertex quads, one per 8-byte element of the range.
    virtual bool DrawRanges(render::Material* material, std::span<const render::DrawRange> ranges,
                            const Mat4f& model) {
        (void)material, (void)ranges, (void)model;
        return true;
    }
    // One draw of many ranges, range i with record i.
    virtual bool DrawBatch(render::Material* material, std::span<const render::DrawRange> ranges,
                           std::span<const AtomDrawRecord> records) {
        (void)material, (void)ranges, (void)records;
        return true;
    }
    virtual bool PrepareDrawBinding(render::Material* material, const Mat4f& dataToWorld,
                                    const AtomConstantList& constants, PreparedAtomBinding& entry) {
        (void)material, (void)dataToWorld, (void)constants;
        entry.valid = false;
        return false;
    }
    virtual bool BuildDrawRecordFromBinding(PreparedAtomBinding& binding, const Mat4f& dataToWorld,
                                            const AtomConstantList& constants, AtomDrawRecord& out) {
        (void)binding, (void)dataToWorld, (void)constants, (void)out;
        return false;
    }
    // `constants` null: the material's properties answer the constants.
    virtual bool BuildDrawRecord(render::Material* material, const Mat4f& dataToWorld,
                                 const AtomConstantList* constants, AtomDrawRecord& out) {
        (void)material, (void)dataToWorld, (void)constants, (void)out;
        return false;
    }
    // Identifies the geometry the draws read (a key of the prepared bindings).
    virtual const void* Geometry() const { return nullptr; }
};

// What the renderer's atom draws leave behind; outlives the loaders.
struct AtomProducerState {
    static constexpr std::size_t kCoefficients = 54;
    std::int32_t groupTextureIndex = -1;
    std::int32_t groupId = -1;
    std::int32_t lowCorner[3] = {0, 0, 0};
    std::int32_t level = -1;
    Mat4f transform = Mat4f::Identity();
    Mat4f dataToWorld = Mat4f::Identity();
    // Set A (the multiply colours) starts all ones, set B (the add colours) all zero.
    std::vector<std::uint32_t> coefficients = InitialCoefficients();
    std::uint32_t setAId = 0xFFFFFFFFu;
    std::uint32_t setBId = 0;
    static std::vector<std::uint32_t> InitialCoefficients() {
        std::vector<std::uint32_t> c(kCoefficients, 0u);
        std::fill(c.begin(), c.begin() + kCoefficients / 2, 0xFFFFFFFFu);
        return c;
    }
};

struct RenderAtomState {
    std::uint64_t serial = 0;
    std::int32_t textureIndex = -1;
    std::int32_t groupId = -1;
    std::int32_t lowCorner[3] = {0, 0, 0};
    std::int32_t level = -1;
    Mat4f transform = Mat4f::Identity();
    Mat4f dataToWorld = Mat4f::Identity();
    std::array<std::uint32_t, AtomProducerState::kCoefficients> coefficients{};
    std::uint32_t setIds[2] = {0, 0};
    Vec4f clipSphere;
    bool selected = false;
};

// One per-view camera record: what the lighting set-up stores per shadow map.
struct ViewCameraRecord {
    std::int64_t frameId = -1;
    Vec3f position{0.0f, 0.0f, 1.0f};
    Mat4f projection = Mat4f::Identity();
    Mat4f cameraTransform = Mat4f::Identity();
    bool hasViewData = false;
    // The view's frustum corners in metres: near face p0..p3, far face p4..p7.
    std::array<Vec3f, 8> viewData{};
};

// The renderer's camera as the dummy and context cameras fill it.
struct VoxelViewCamera {
    Vec3f angles;   // radians
    Vec3f position; // world units
    // The pose as a matrix when it came as one (the context camera); identity else.
    Mat4f world = Mat4f::Identity();
    float fovV = 60.0f;
    float fovH = 0.0f;
    float aspect = 1.7777778f;
    float zNear = 819.2f;
    float zFar = 8388608.0f;
    std::int32_t outputSize[2] = {1280, 720};
    std::int32_t viewportSize[2] = {0, 0};
    std::uint32_t supersampling = 0;
    // Which slot filled it: 0 none, 1 dummy, 2 preset, 3 client, 4 context.
    std::int32_t source = 0;
};

// The voxel renderer's settings that the developer UI edits and that this build's
// renderer keeps here (it does not read them yet).
struct VoxelUiSettings {
    float detailLevel = 400.0f;
    std::int32_t litFacesMode = 0;
    bool geomBufferHint = false;
    bool geomCompile = false;
    std::int32_t geomCapability = 0;
    std::int32_t motionBlurFrames = 1;
    std::uint32_t qualityFlags = 0;
    std::int32_t quadConstColDim = 0;
    std::int32_t semiDynAO = 0;
    std::int32_t semiDynAODebug = 0;
    std::uint32_t debugMask = 0;
    bool geometryReload = false;
    std::uint64_t reloads = 0;
    bool showNodePrioListSizes = false;
    bool depthBucketAffinityColor = false;
    bool showShadowMapsFrustums = false;
    std::int32_t shadowSubpassIndex = -1;
    float foveCovered = 0.0f;
    float foveTotal = 0.0f;
    std::uint32_t collisionDebugWord = 0;
    double lastShadowSummary = -1.0;
    double lastScanSummary = -1.0;
};

struct GazeSample {
    Vec3f origin;
    Vec3f direction;
    float distance = 0.0f;
    float screen[2] = {0.5f, 0.5f};
};

// The client statistics report's state, one per process.
struct ClientReportState {
    std::int64_t interval = 1;
    double lastModeReport = 0.0;
    bool started = false;
    bool footprintForced = true;
    std::int64_t lastPageCount = 0;
};
struct ClientReportFigures {
    std::int64_t frame = 0;    // the render object's frame index (mode reports)
    std::int64_t appFrame = 0; // the application's finished frames (footprint reports)
    std::int32_t appPbr = -1, rendPbr = -1, appGrouping = -1, rendGrouping = -1;
    std::uint64_t pageSize = 0, pageCount = 0, usedPages = 0;
};
ClientReportState& ClientReport();
// The texts the report sends at `now` (seconds); none when nothing is due. A footprint
// report leaves its measurement in `measured` when given (the state printed after it).
std::vector<std::string> ClientStatisticsTexts(ClientReportState& state, double now, const ClientReportFigures& f,
                                               scene::DebugLegacyCodeMemLeakDetector::Measurement* measured = nullptr);

// The player bubble's state across calls, one per process.
struct PlayerBubbleState {
    bool started = false;
    Vec3f previousPosition;
    std::int64_t previousUs = 0;
    double lastRebuild = 0.0;
    bool warnOnce = true;
    Vec3f lastVelocity;
    std::uint64_t rebuilds = 0;
};
PlayerBubbleState& PlayerBubbleShared();

// The camera's matrix: rotation rows (right, up, back: the view looks along -z), then
// the position (world units).
Mat4f ViewCameraMatrixOf(const VoxelViewCamera& camera);

// A camera that shows the whole voxel world, for a program whose scene has no camera
// of its own: it looks down at the world box from above one of its corners, far
// enough for the box's bounding sphere to fill the narrower field of view. Positions
// and planes are in world units; the up direction is +y.
struct WorldOverviewCamera {
    Vec3f eye;
    Vec3f target;
    float fovY = 50.0f; // degrees
    float zNear = 0.0f;
    float zFar = 0.0f;
};
// False (out unchanged) for an empty box or an aspect ratio that is not a positive
// finite number.
bool MakeWorldOverviewCamera(const AABBi& box, float aspect, WorldOverviewCamera& out);
// The camera's eye matrix in metres: rows right, up, back (the view looks along -z),
// then the position.
Mat4f WorldOverviewEyeMatrix(const WorldOverviewCamera& camera);
// The local player's bubble that the stream client sends to its server.
YQRendVolume::PlayerBubbleHolder& LocalPlayerBubble();

// The renderer's frame-info ring: per frame (counter modulo 16) whether it started and
// ended, and when (microseconds of the render object's timer).
struct FrameInfoRing {
    static constexpr std::uint8_t kStarted = 1, kEnded = 2;
    struct Entry {
        std::uint8_t flags = 0;
        std::int64_t startUs = 0;
        std::int64_t endUs = 0;
    };
    std::array<Entry, 16> entries{};
    std::uint64_t counter = 0;
    Entry& Current() { return entries[counter % entries.size()]; }
};

class VArezedObject : public render::RenderObject {
public:
    class VRAMDataLoader;

    // Built-in material ids, 16 bytes in storage order.
    static const std::array<std::uint8_t, 16> kBaseMaterialId;
    // The asset id the 16 bytes name (the first eight bytes are the id's first word,
    // lowest byte first, as for the studio rendering's built-in materials).
    static Guid MaterialGuid(const std::array<std::uint8_t, 16>& bytes);
    static const std::array<std::uint8_t, 16> kShadowMaterialId;
    static const std::array<std::uint8_t, 16> kAtomMaterialId;
    static const std::array<std::uint8_t, 16> kIntersectionMaterialId;

    VArezedObject();
    // Reads the object's options from `commandLine` (the process-wide one by default);
    // `nullBackend` tells whether the front end draws nothing.
    explicit VArezedObject(const CommandLine& commandLine, bool nullBackend = false);
    ~VArezedObject() override;

    struct PoolTexture {
        std::string name;
        PixelFormat format = PixelFormat::RGBA8888;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    struct TextureArrayDescription {
        PixelFormat format = PixelFormat::RGBA8888;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t layers = 0;
    };
    struct GeometryElementBuffer {
        std::string name;
        std::uint64_t bytes = 0;
        std::uint32_t stride = 8;
        bool triangleStrip = false;
    };
    struct ViewSlot {
        std::uint64_t id = 0;
        std::array<std::int32_t, 3> position{};
        std::array<std::uint8_t, 96> data{};
        bool valid = false;
    };

    // The renderer's frame on its clock, marked started (and, at the frame's end,
    // ended) in the frame-info ring.
    void StartRendererFrame(std::int64_t frameNumber);
    void EndRendererFrame();
    static FrameInfoRing& FrameRing();
    // Microseconds since the object was made.
    std::int64_t TimerUs() const;
    // Frame steps; the early and fixed updates have nothing to do.
    void FrameStart();
    void FrameEnd();
    void EarlyUpdate() {}
    void FixedUpdate() {}
    void LateUpdate();
    // The update of a view (the world scene passes 0); false only when the view cannot be prepared.
    bool UpdateScene(std::int32_t viewIndex);
    void SetupRenderPasses(std::int32_t viewIndex);
    // The voxel shaders' scene values: brightness, contrast, input grading and the 16
    // user values from the developer settings (non-finite values as 0), the inverse
    // atlas dimensions, and the intersection shapes.
    void WriteVoxelShaderConstants(render::SceneShaderConstants& out) const;
    // 1 / max(d, 1) of the three atlas dimensions (material 0's texture size), then 0.
    void WriteInverseAtlasDims(render::SceneShaderConstants& out) const;
    void PushCameraToRenderer();
    // The renderer's camera matrix: rotation rows, then the position (world units).
    Mat4f ViewCameraMatrix() const;
    // The camera's frustum corners in world units: near face p0..p3, then the far face.
    void ViewCameraCorners(Vec3f corners[8]) const;
    bool RenderStart();
    void RenderEnd();
    // Client only: whether the sky and the post composite are ready, with the steady
    // clock (nanoseconds) given.
    void UpdateWorldVisuals(std::int64_t nowNs);
    // The node limiter's report when its growing interval has passed (timer milliseconds);
    // true when it was written.
    bool ReportNodeLimiter(std::int64_t nowMs, bool flowOK);
    void SetOutputSize(std::int32_t width, std::int32_t height, float scaleX, float scaleY);

    bool Render() override;
    const render::VertexBuffer* GetVertexBuffer() override { return nullptr; }
    std::uint64_t GetMemoryUsage() const override;
    void AddStats(MemoryReport& report) const;

    // Every light-probe slot of the front end's constants takes the texture-segment
    // manager's default probe pair (the first call also writes it to the legacy log).
    void SetDefaultLProbeParams();
    // The slots alone (each update writes them; the first time also the log line).
    void WriteDefaultLProbeSlots();
    bool lprobeParamsReported = false;
    // Four integers in parentheses, comma-separated without spaces.
    static std::string LProbeParamsText(const std::array<std::int32_t, 4>& v, bool lineBreak);
    // The box of the script call: centred at `position` (world units), turned by
    // `rotation`, `size` across; a rotation of zero length counts as none.
    void SetIntersectionBox(const Vec3f& position, const Quatf& rotation, const Vec3f& size);
    // The box in its own frame (minimum x, y, z, maximum x, y, z) and the world-to-box
    // transform (row vectors: p * transform). The shaders' copy changes only with them.
    void SetIntersectionBoxRaw(const float box[6], const Mat4f& transform);
    // Empty box, identity transform: what a frame without a box shows.
    void ClearIntersectionBox();
    // Copies the first parameter to the process-wide copy; the second is cleared after a
    // frame in which it was not zero.
    static Vec4f& SharedParamsA();
    static Vec4f& SharedParamsB();

    // ---- debug views of the legacy world (drawn through the world scene's sinks) ----
    void DebugDrawAccumulatedPrimitives(std::span<const DebugPrimitive> primitives, const Colorf& override,
                                        const Mat4f* transform, std::int32_t detail, const Vec3f& origin,
                                        const Vec3f& step);
    // An object of the legacy world: its axes labelled with its description (drawText),
    // the description in the log (logText), its collision primitives (detail 0 or more,
    // stacked by the legacy debug settings), a vehicle's wheel spheres (the settings'
    // wheel flag) and wheel-group parts, and its joints to the objects they join.
    void DebugRenderObject(std::int32_t objectId, std::int32_t listIndex, const Vec3f& offset, const Vec3f& step,
                           std::int32_t detail, bool drawText, bool logText);
    // The first 16 vehicles of the project core's list.
    void DebugRenderSpecialObjects(const Vec3f& offset, const Vec3f& step);
    // A server's entities bound to legacy objects follow their objects (and are shown by
    // the object debug views while those are on, or every 30 minutes in the log). An
    // entity a scene object places, or a client owns, is theirs to move: left alone.
    void UpdateLegacyEntities();
    // One entity: its legacy object's matrix about the centre of the entity's box, or,
    // when the object is gone, reported and unbound (object -1, identity).
    void UpdateVoxelEntityOnServer(std::int32_t entityIndex);
    // The render phase's pass over the entities: every entity's prediction drops to 0,
    // and one bound to a legacy object with a physics body takes the object's matrix
    // (moved along the body's velocity by the time since its step while the body
    // extrapolates), unless more than a second has passed since that step.
    void UpdateLegacyEntityTransforms();
    // `m` (world units) about the centre of the entity's box, marked changed only when
    // it differs from the entity's transform.
    void PlaceEntityOnLegacyObject(YQRendVolume::_Entity& e, std::int32_t object, const Mat4f& m);
    std::int64_t lastLegacyDumpMs = INT64_MIN;
    std::int64_t legacyIntegrityMs = INT64_MIN;
    std::int64_t legacyIntegrityC = 1;
    // The block counts of a material mask of the first collection, at most once per
    // period (below 1: never).
    void PrintMaterialMask(const char* name, std::int32_t periodMs);
    std::int64_t materialMaskPrintMs = -1;
    // The distance query from the statistics object's "DistQuery_..." values about the
    // camera, its result published as "DistQueryRes_Valid" and "DistQueryRes_Dist" (and
    // drawn while "DistQuery_ShowNode" is on). The renderer is asked only while one of
    // the query's values exists there (a panel or script set it up).
    void UpdateDistanceQuery();
    void DrawDistanceQuery();
    // The collision probes under "Dev/Collisions/TestVVCDSystem" and
    // "Dev/Collisions/TestVVCDSystemCapsule", then the material-mask printer.
    void RunDebugProbes();
    CDProbeState segmentProbe;
    CDProbeState capsuleProbe;

    VoxelPoolDevice& Device() { return *device_; }
    void SetDevice(std::unique_ptr<VoxelPoolDevice> device);

    // ---- options and cameras ----
    void ReadOptions(const CommandLine& commandLine, bool nullBackend);
    void SetViewRecord(std::int64_t frameId, std::int32_t viewIndex, const std::array<Vec3f, 8>& viewData,
                       const Vec3f& cameraPosition);
    // The renderer's pass view for one record: from its view data, or else from its
    // projection description placed by its camera transform; lengths in world units
    // when `scaleToWorld`. With `fromCameraPosition` the view is seen from the record's
    // camera position (the origin of its frame). False for an index without a record
    // or a record that describes no volume.
    bool BuildViewCamera(std::int32_t viewIndex, YQRendVolume::RenderPassView& out, bool scaleToWorld,
                         bool fromCameraPosition) const;
    void UseDummyCamera();
    void UseDummyCameraPreset();
    // The first active client's slot, or -1 (the dummy pose then zeroed).
    std::int32_t UseClientCamera();
    void UseContextCamera();
    // The camera choice of the update: client, preset, dummy or context.
    void ChooseCamera();

    // ---- per-frame duties ----
    // The per-frame line (frame number, renderer time and duration in milliseconds,
    // frame rate, node budgets and windows) while "Dev/RAPrep/PrintFrameNodePrepStats"
    // is on; `PerFrameStatsLine` is the line itself.
    void DebugPrintPerFrameStats();
    bool printFrameNodePrepStats = false;  // the settings bridge's follow value
    std::string PerFrameStatsLine(std::int64_t frame, std::int64_t nowMs, std::int64_t previousMs) const;
    // The renderer's statistics (600 s on a server without a client, else 20 s headless
    // and 10 s with a window; the first at once) and the sibling-group line (every 30 s)
    // at `nowSeconds` of a steady clock.
    void ReportRendererStats(double nowSeconds);
    static std::string SibGroupsLine(std::uint64_t atoms, std::uint64_t groups, std::uint64_t calls);
    void UpdateSettingsFromUi();
    bool FrameStartClientCheckup();
    bool FrameStartClientCheckup(kqstreaming::_KqStreaming& stream);
    void ClientStatisticsReport();
    void UpdatePlayerLODPriorityBubble();
    // The same with the camera position (world units), the stopwatch and the steady clock given.
    void UpdatePlayerLODPriorityBubbleAt(const Vec3f& cameraPosition, std::int64_t stopwatchUs, double nowSeconds);

    // ---- materials and intersection shapes ----
    // Loads the four built-in materials (once a front end exists).
    void LoadMaterials();
    render::Material* ChooseMaterial() const;
    void ApplyChosenMaterial() { currentMaterial = ChooseMaterial(); }
    bool IntersectionShapeSet() const;

    // ---- per frame ----
    // The node limiter's budgets for the coming scan and load.
    void ApplyNodeLimits();
    // The load step of the update with a loader as the renderer's consumer; the
    // render context goes with it when the scan scanned at least one graph.
    bool RunLoadStep(bool withContext);
    // The scan's reach in world units: contextReach metres, truncated.
    std::int32_t ScanReach() const;
    // Loads the render context from the view camera with contextDetail and `reach`
    // (world units), and places its focus by the renderer's focus settings.
    void LoadRenderContext(std::int32_t reach);
    bool RenderPass(std::int32_t passIndex);
    // The rate limits of the slow-run reports of Render and RenderPass, shared by every
    // render object of the process.
    static ScopeTimeGuardRateLimit& RenderReportRateLimit();
    static ScopeTimeGuardRateLimit& RenderPassReportRateLimit();
    // Render passes of the front end: the shadow maps into their targets (view 0 only;
    // false when none was drawn), and the channel passes' layout (one colour pass per
    // renderer entity, at most kMaxChannels, each entity in its own pass).
    bool RenderShadowPasses(render::PreRender& ctx);
    void SetupChannelPasses();
    // With a solo entity, every other entity leaves every pass.
    void ApplySoloEntity();
    YQRendVolume::RenderPassView MainPassView() const;
    // The front end's shadow maps (target layers with a shadow view), or `fallback`
    // while it publishes no shadow targets.
    static std::int32_t ShadowMapsOf(const render::PreRender* ctx, std::int32_t fallback);
    // Channel rendering: the front end holds channel targets beyond the composite.
    static bool ChannelPassesActive(const render::PreRender* ctx);
    static constexpr std::int32_t kMaxChannels = 8;
    void SetDrawSink(std::unique_ptr<VoxelDrawSink> sink);
    VoxelDrawSink& DrawSink() { return *drawSink_; }
    // The union of the boxes of the renderer's entities (their sources' stream boxes,
    // else their last content boxes) where their transforms place them, in world
    // units; empty without any.
    AABBi WorldContentBox();
    // Elements the geometry-element buffer holds (0 without one).
    std::uint64_t GeometryElementCapacity() const { return gelmBuffer ? gelmBuffer->bytes / 8 : 0; }

    FirstScene* scene = nullptr;
    bool server = false;
    bool allocationFailed = false;
    std::uint32_t frameFlags = 0;
    Vec4f paramsA{0.8f, 1.0f, 8.0f, 1.0f};
    Vec4f paramsB{0.0f, 0.0f, 0.0f, 0.0f};
    Vec3f boxPosition;
    Quatf boxRotation;
    Vec3f boxSize;
    std::int32_t windowSize[2] = {0, 0};
    float renderScale[2] = {1.0f, 1.0f};
    std::int64_t frameIndex = -1;
    // The frame index as the settings bridge last published it ("Frame Idx").
    float publishedFrameIdx = -1.0f;
    // Periodic statistics: last per-frame line's time (ms), last reports (s, -1 none),
    // the chunk-draw lists counted when the frame's update began.
    std::int64_t lastFrameStatsMs = 0;
    double lastRendererStats = -1.0;
    double lastSibGroups = -1.0;
    std::uint64_t chunkListsAtUpdate = 0;
    std::uint64_t updates = 0;
    std::uint64_t lprobeParamsRevision = 0;
    Vec3f lprobeGridInv{1.0f, 1.0f, 1.0f};

    // The renderer's settings record lives beside it; both are this object's.
    RendVars rendVars;
    // With collision queries: the world scene's renderer answers scripts' raycasts.
    YQRendVolume::YQVVRendererWithCD renderer;
    std::vector<PoolTexture> textures;
    TextureArrayDescription textureArray;
    bool textureArrayBound = false;
    std::unique_ptr<GeometryElementBuffer> gelmBuffer;
    std::vector<ViewSlot> viewSlots;

    // Options.
    bool useClientCamera = false;
    bool dummyCameraUsed = false;
    bool enforceContextCamera = false;
    std::int32_t cameraPreset = 0;
    Vec3f presetPosition{0.0f, -163840.0f, 0.0f};
    Vec3f presetAngles{1.5358897f, 0.0f, 0.0f};
    Vec3f dummyPosition;
    Vec3f dummyAngles;
    std::int64_t raPrepareWindowUs = 50000;
    std::int64_t raPrepareDynCamWindowUs = 8000;
    std::int32_t raCompileNodesMax = 50;
    std::int32_t vvLoadNodesMax = 1000;
    float bubbleCapsuleRadius = 0.0f;
    float bubbleCapsuleHeight = 0.0f;
    float bubbleMaxVoxelSize = 0.15f;
    float contextDetail = 1.0f;
    float contextReach = 1.0f;
    // The render context the scan's preparation loads, and the camera record it is
    // loaded from (the context points into it, so both live here).
    CameraSourceRecord contextCamera;
    _RendContext rendContext;
    VoxelViewCamera viewCamera;
    VoxelUiSettings uiSettings;
    struct WorldVisualsState {
        bool started = false, waiting = false, waitStarted = false, done = false;
        std::int64_t firstSeen = 0, waitStart = 0;
    } worldVisuals;
    // -1 until the first update reports the state.
    std::int8_t flagsKnownReported = -1;
    bool lastScanDone = false;
    std::int64_t limiterReportMs = INT64_MIN;
    std::int64_t limiterReportK = 10;
    // A server without a scan: the saturation line (renderer clock) and the clients'
    // synchronisation (object timer), in milliseconds.
    std::int64_t lastSaturatedLineMs = INT64_MIN;
    std::int64_t lastNoScanSyncMs = INT64_MIN;
    // A server's update without a scan (clocks in milliseconds: the renderer's frame
    // clock, the object's timer): the saturation line at most every 2 s while a client
    // takes the stream, the legacy entities and the clients' synchronisation at most
    // every 100 ms, then the follow camera.
    void ServerStepWithoutScan(std::int64_t rendererMs, std::int64_t timerMs, std::int32_t scanReach);
    std::int64_t lastRepeatedStartMs = INT64_MIN;
    std::int64_t lastForcedRenderLogMs = INT64_MIN;
    std::int64_t lastPassDumpMs = INT64_MIN;
    std::int64_t passDumpK = 10;
    // Shadow maps the front end's lighting set-up draws this frame.
    std::int32_t shadowMapCount = 0;
    // The one entity every pass draws (an object thumbnail pictures it alone); -1: all.
    std::int32_t soloEntity = -1;
    // The client's headset (not owned), as the world scene learns it each frame; null
    // when there is none. Foveation takes its gaze rays only with one.
    VR* vrDevice = nullptr;
    GazeSample gazeSamples[3];
    std::int32_t gazeSampleCount = 0;
    // The renderer's entity cost report as the settings UI last published it (kept to
    // reuse its storage).
    std::string scanSummary;
    // The application's modes (start-up options, or the server's announcement).
    std::int32_t appPbrMode = -1;
    std::int32_t appGroupingMode = -1;
    YQRendVolume::NodeLimiter nodeLimiter;
    std::vector<ViewCameraRecord> shadowCameras;
    // Intersection box in its own frame (empty: minimum above maximum) and world to box.
    float intersectionBox[6] = {1e36f, 1e36f, 1e36f, -1e36f, -1e36f, -1e36f};
    Mat4f intersectionTransform = Mat4f::Identity();
    // The render-context loader's debug mask. No setting reaches it: every update copies
    // it over the renderer's mask that the developer UI edits.
    std::uint32_t contextLoaderDebugMask = 0;

    // Materials: shared with the material cache.
    std::shared_ptr<render::Material> baseMaterial;
    std::shared_ptr<render::Material> shadowMaterial;
    std::shared_ptr<render::Material> atomMaterial;
    std::shared_ptr<render::Material> intersectionMaterial;
    std::shared_ptr<render::Material> selectedMaterial;
    render::Material* currentMaterial = nullptr;
    bool inShadowPass = false;

    // Uploads and drawing.
    std::unique_ptr<Image> helperTSegmImage;
    bool uploadsSuspended = false;
    bool uploadsComplete = false;
    bool streamHasClient = false;
    bool renderStarted = false;
    AtomProducerState producer;
    RenderAtomState lastState;
    bool lastStateValid = false;
    double atomSetupMs = 0.0;
    double atomConstantsMs = 0.0;
    double atomSubmitMs = 0.0;

    // Process-wide values of the voxel drawing.
    static bool& SkipVoxelDraws();
    static bool& SkipShadowPasses();
    static std::int32_t& RenderPassCount();
    static std::int32_t& CurrentPass();
    // Chunk-draw lists drawn, shown in the update's statistics.
    static std::uint64_t& ChunkDrawLists();

private:
    bool nullBackend_ = false;
    std::chrono::steady_clock::time_point timerStart_ = std::chrono::steady_clock::now();
    std::unique_ptr<VoxelPoolDevice> device_;
    std::unique_ptr<VoxelDrawSink> drawSink_;
};

// The atom producer state and the last atom state as a new render object has them.
void ResetProducerState(VArezedObject& object);

} // namespace yq::studio
