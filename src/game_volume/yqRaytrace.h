#pragma once
// _YQRaytrace: the offline ray tracer of the project core. It traces rays through the
// voxel collections and a sky and returns per ray a colour and a record of surface
// properties. Work comes in jobs: a list of up to 1024 rays (the light probes' way in,
// YQRaytraceRays) or one 32 x 32 tile of an image.
//
//   _SkyProps      the sky image as an eight-level half-float pyramid and its lookups
//                  (yqRaytraceSky.cpp)
//   sample sets    well-spread unit directions cached in files of the data folder, the
//                  half-sphere set of specular lobes (yqRaytraceSets.cpp)
//   slots          per-collection materials and their blending (yqRaytraceSets.cpp)
//   march          one ray through the scene, hit shading, gathers (yqRaytraceMarch.cpp)
//   maps           result maps, SaveMap and tone mapping (yqRaytraceMaps.cpp)
//
// The scene is reached through RaytraceScene; Init binds the project core's voxel
// collections (RaytraceVoxelScene, yqRaytraceScene.h) unless a caller put its own scene
// in. Without a scene every ray that is not sky-only finds nothing.
//
// One global instance (GetRaytrace()); frame thread only, no lock.

#include "kq_t/Bitmap.h"
#include "kq_t/MutexSet.h"
#include "kqRendScene/LProbeCompiler.h"
#include "kqRendScene/kqRendYQVV/ViewParams.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _KqProjCore;
struct LegacySceneWorld;
class RaytraceVoxelScene;

// IEEE half floats, rounded to nearest even.
std::uint16_t HalfFromFloat(float v) noexcept;
float FloatFromHalf(std::uint16_t h) noexcept;
// v rounded to half precision and back.
inline float RoundToHalf(float v) noexcept { return FloatFromHalf(HalfFromFloat(v)); }

// Settings of a traced job (36 bytes; a caller of YQRaytraceRays may pass one).
struct RaytraceSettings {
    float maxDistance = 327680.0f;
    std::uint8_t skyOnly = 0;
    std::uint8_t unused[3] = {};
    std::int32_t rayRadius = 0;
    std::int32_t bounceLimit = 1;
    float blend = 1.0f;
    std::int32_t minTermSdp = 0;
    std::int32_t diffuseSamples = 0;
    std::int32_t specularSamples = 0;
    std::uint8_t spare = 0;
};
static_assert(sizeof(RaytraceSettings) == 36);

struct RaytraceStats {
    // 1: intersection queries; 2: query counts of stored results; 3: their query cost;
    // 4: all query costs; 5..8: gather sample candidates, negligible candidates,
    // gathers, empty gathers. Counter 0 is not used.
    std::uint64_t counters[9] = {};
    std::uint32_t costHistogram[32] = {};
    std::uint32_t stored = 0;

    void Add(const RaytraceStats& o) noexcept;
    void AddCost(std::uint64_t cost) noexcept;
};
static_assert(sizeof(RaytraceStats) == 208);

// The property record of a result (also the pixel of the property map).
struct RaytraceProps {
    std::uint16_t diffuse[3] = {};
    std::uint16_t specular[3] = {};
    std::uint32_t normalWord = 0; // normal bytes, bits 24..25 source, 26..30 min LOD
    std::uint32_t matWord = 0;    // bits 0..4 min terminal SDP, 5..12 exponent, 13..20 categories
    std::uint32_t lumWord = 0;    // bits 0..11 luminance of colour A
    std::uint16_t queries = 0;
    std::uint16_t cost = 0;
    float costAccumulator = 0.0f;
    std::uint8_t zero[8] = {};
};
static_assert(sizeof(RaytraceProps) == 40);

// One ray as the caller gives it ...
struct RaytraceRay {
    float origin[3];
    float direction[3];
    float endDistance;   // end of the first march segment
    float startDistance; // start of the march
    std::uint8_t notRead[20];
};
// ... and what the tracer writes over it.
struct RaytraceResult {
    float colour[3];
    RaytraceProps props;
};
union RaytraceRecord {
    RaytraceRecord() : in{} {}
    RaytraceRay in;
    RaytraceResult out;
};
static_assert(sizeof(RaytraceRay) == 52 && sizeof(RaytraceResult) == 52 && sizeof(RaytraceRecord) == 52);
static_assert(sizeof(LProbeRay) == sizeof(RaytraceRay));

// A job: a ray list or one image tile. The layout is shared with worker processes
// through shared memory, so offsets are fixed.
struct RaytraceJob {
    static constexpr int kMaxRays = 1024;
    static constexpr int kTileSize = 32;

    float camera[16];         // rows right, up, back, position
    std::int32_t cameraPosI[3];
    float cameraPos[3];
    std::int32_t cameraInts[2];
    float footprintScale;
    std::int32_t cameraInt;
    float forward[3];
    float right[3];
    float up[3];
    float frustum[24];
    std::uint8_t zero[12];
    float footprintTan[2];
    float tanHalf[2];
    float invTanHalf[2];
    std::int32_t width, height;
    float invWidth, invHeight;
    RaytraceSettings settings;
    std::int32_t spareInt;
    std::int32_t jobNumber;
    std::int32_t tileX, tileY;
    std::int32_t tileSize;
    std::int32_t rayCount;
    std::int32_t unused;
    RaytraceStats stats;
    RaytraceRecord records[kMaxRays];

    // The fresh record: identity camera, distance 3276800, bounce limit 2, blend 1,
    // sample counts 150 and 150, the rest 0.
    void SetFresh() noexcept;
};
static_assert(sizeof(RaytraceJob) == 53808);
static_assert(offsetof(RaytraceJob, settings) == 288 && offsetof(RaytraceJob, jobNumber) == 328 &&
              offsetof(RaytraceJob, rayCount) == 344 && offsetof(RaytraceJob, stats) == 352 &&
              offsetof(RaytraceJob, records) == 560);

struct ResolutionPreset {
    std::int32_t width = 320, height = 200;
    std::int32_t aspect[2] = {16, 10};
    float scale = 0.0f;
    char name[64] = "not_set";

    // A given aspect of 0:0 takes the nearest standard aspect.
    void Set(std::int32_t w, std::int32_t h, float s, const char* text, std::int32_t ax, std::int32_t ay) noexcept;
};

// The tracer's bitmaps of typed pixels, on the rules of the legacy Bitmap.
struct Pixel3f {
    float c[3];
};
struct Pixel3h {
    std::uint16_t c[3];
};
template <class P>
class RaytraceBitmap {
public:
    RaytraceBitmap() = default;
    ~RaytraceBitmap();
    RaytraceBitmap(const RaytraceBitmap&) = delete;
    RaytraceBitmap& operator=(const RaytraceBitmap&) = delete;

    // Bitmap::Init with this pixel type; Init(0, 0, true, nullptr) releases.
    int Init(std::int32_t w, std::int32_t h, bool own, P* data);
    bool OwnsPixels() const noexcept { return pixels && !(flags & Bitmap::kExternalBit); }
    P& At(std::int32_t x, std::int32_t y) noexcept { return pixels[std::size_t(y) * std::size_t(stride) + std::size_t(x)]; }
    const P& At(std::int32_t x, std::int32_t y) const noexcept {
        return pixels[std::size_t(y) * std::size_t(stride) + std::size_t(x)];
    }

    std::int32_t width = 0, height = 0;
    std::uint32_t flags = Bitmap::kEmptyFlags;
    std::int32_t aux32 = 0;
    std::int16_t aux16 = 0;
    std::int32_t stride = 0;
    std::uint64_t capacity = 0;
    P* pixels = nullptr;
};
using Bitmap3f = RaytraceBitmap<Pixel3f>;
using Bitmap3h = RaytraceBitmap<Pixel3h>;
using PropsBitmap = RaytraceBitmap<RaytraceProps>;

// A direction sample set: `count` unit vectors.
struct RaytraceDirSet {
    std::uint32_t capacity = 0;
    std::int32_t count = 0;
    std::unique_ptr<float[]> samples; // 3 floats each

    const float* Sample(int i) const noexcept { return samples.get() + 3 * i; }
    void Free() noexcept {
        samples.reset();
        capacity = 0;
        count = 0;
    }
};

struct RaytraceMaterial {
    float colourA[3] = {0.4f, 0.0f, 0.4f};
    float colourB[3] = {0.0f, 0.0f, 0.0f};
    float exponent = 1.0f;
    std::int32_t category = 0;
    std::int32_t layerId = -1;
    char name[64] = {};
    float weight = 1.0f;
};

// The blend of the materials at one voxel.
struct RaytraceBlend {
    float colourA[3] = {};
    float colourB[3] = {};
    float exponent = 0.0f;
    float weightSum = 0.0f;
    std::int32_t count = 0;
    std::int32_t best = -1;
    float bestWeight = -1.0f;
    std::int32_t bestLayer = -1;
    bool sand = false, bedrock = false, mortar = false;
    std::uint32_t categories = 0;
    float matratio = 0.0f;
};

struct RaytraceCollectionSlot {
    static constexpr int kMaxMaterials = 32;

    std::uint8_t materialsSetUp = 0;
    bool cacheSetUp = false; // the colour cache's LOD part (collections 0 and 3)
    std::int32_t lodCount = 0;
    float visual[8] = {0.01f, 0.01f, 0.01f, 0, 0, 0, 1.0f, 0};
    std::int32_t materialCount = 0;
    RaytraceMaterial materials[kMaxMaterials];
    std::int32_t sandIndex = -1, bedrockIndex = -1, mortarIndex = -1;
    std::uint8_t matratioPresent = 0;

    void ResetMaterials() noexcept;
};

// One intersection of the scene.
struct RaytraceHit {
    float position[3] = {};     // world position of the hit
    std::int32_t voxel[3] = {}; // the hit voxel, LOD-0 units
    std::int32_t collection = 0;
    std::int32_t lod = 0;
    std::int32_t sizeExponent = 0; // 0: the LOD's terminal SDP
    std::int32_t terminalSdp = 0;  // of the hit LOD
};

// What the tracer asks of the voxel world; the project core's intersection agent
// answers it. Queries count their visited octants, cells and voxels into `cost`.
class RaytraceScene {
public:
    virtual ~RaytraceScene() = default;
    // Nearest hit on the segment (origin, unit direction, length) at LODs from
    // `lodLow` up, widened by `margin`; static collections only.
    virtual bool Query(const float origin[3], const float direction[3], float length, std::int32_t lodLow,
                       std::int32_t margin, float lodDistanceFactor, RaytraceHit& hit, std::uint64_t& cost) = 0;
    // The normal attribute at the hit (false when the layer holds none there).
    virtual bool StoredNormal(const RaytraceHit& hit, float normal[3]) = 0;
    // A normal from the geometry around the hit.
    virtual void GeometryNormal(const RaytraceHit& hit, float normal[3]) = 0;
    // The colour of the voxel from the hit LOD towards coarser LODs; false for none.
    virtual bool SurfaceColour(const RaytraceHit& hit, float colour[3]) = 0;
    // Whether the mask layer `layerId` has the voxel set at the LOD.
    virtual bool MaskSet(std::int32_t collection, std::int32_t layerId, std::int32_t lod, const std::int32_t voxel[3]) = 0;
    // The matratio value (0..15) of the voxel.
    virtual std::int32_t Matratio(std::int32_t collection, std::int32_t lod, const std::int32_t voxel[3]) = 0;
};

class _YQRaytrace {
public:
    static constexpr int kSetGroups = 17;
    static constexpr int kSetsPerGroup = 8;
    static constexpr int kPresetCapacity = 100;
    static constexpr int kSlotCount = 8;

    struct _SkyProps {
        std::int32_t skyIndex = -1;
        const void* skyBox = nullptr;
        std::int32_t textureIndex = -1;
        const void* texture = nullptr;
        std::int32_t imageId = -1;
        const void* imageResource = nullptr;
        const Bitmap* sourceImage = nullptr;
        float f[3] = {-1.0f, -1.0f, 0.0f};
        std::uint8_t spherical = 0;
        float ground[3] = {0.1f, 0.1f, 0.1f};
        float maxRadiance = 100.0f;
        float rotation = 0.0f;
        float mBottomReflLightness = 1.0f;
        float mBottomReflLightnessIpExp = 0.2f;
        // Values the light-probe agent keeps here beside the darkening pair.
        float extra = 0.0f;
        std::uint8_t type2 = 0;
        Bitmap3h levels[8];
        std::uint64_t level0Written = 0;
        std::int32_t lastLevelSize[2] = {0, 0};
        std::int32_t levelNear64 = 0;
        std::int32_t levelNear4096 = 0;
        std::uint8_t loaded = 0;

        // The reset values; the levels released.
        void Reset();
        // type 0 DOME, 1 SPHERICAL; 0 loaded, -1 failed.
        int Load(const Bitmap* image, int type, float scale, float gamma, float maxRad, const char* debugPath);
        int GenHDRPyramid(float f1, float f2, std::int32_t width, std::int32_t height, const Bitmap* image, int type,
                          float scale, float gamma, float maxRad);
        int _GenHDRBitmap0(std::int32_t width, std::int32_t height, const Bitmap* image, float scale, float gamma);
        int _GenHDRMipmap(int level);
        int DebugSavePyramid(const char* path, float divisor, float exponent) const;
        // Radiance of a direction (y up, any length) at a pyramid level; requires a
        // loaded sky.
        void Radiance(const float d[3], int level, float out[3]) const;
    };

    _YQRaytrace();
    ~_YQRaytrace();
    _YQRaytrace(const _YQRaytrace&) = delete;
    _YQRaytrace& operator=(const _YQRaytrace&) = delete;

    // `cameraState`: the view whose camera image jobs copy (kept by its owner).
    int Init(_KqProjCore* core, const void* viewData, LegacySceneWorld* world,
             const YQRendVolume::ViewParams* cameraState);
    bool IsInitialized() const noexcept { return projCore && viewData && legacyWorld; }
    void Reset();
    // 0, or -1 for a count outside 1..1024 (the rays are left as they are).
    std::int32_t Raytrace(RaytraceRecord* rays, int count, const RaytraceSettings* settings);
    void _RunJob(RaytraceJob& job);
    // The camera state's pose, directions, frustum and field of view into `job`; the job
    // keeps its camera without a camera state.
    void _CopyCamera(RaytraceJob& job) const;

    // Image rendering of the camera state's view, tile by tile into the target map (and
    // the property map when asked), on the calling thread. Start: 0, or -1 without a
    // camera state, with a size outside 1..8192 a side or past kMaxImagePixels, or with
    // a camera whose copy is not finite (logged). Step traces tiles until `budgetS`
    // seconds passed (at least one tile): 1 when the image is complete, 0 when tiles
    // are left, -1 when no image is being rendered.
    static constexpr std::int64_t kMaxImagePixels = 7680 * 4320;
    int StartImage(std::int32_t width, std::int32_t height, const RaytraceSettings* settings, bool withProperties);
    int StepImage(double budgetS);
    bool ImageRunning() const noexcept { return imageTile_ < imageTiles_; }
    void CancelImage() noexcept { imageTile_ = imageTiles_ = 0; }
    // The target map tone-mapped (SaveMap of property 0) into a PNG file; 0 or -1.
    int SaveImagePng(const std::string& path);

    void _FillResolutionPresets();
    // The terminal SDP of LOD 0 of collection 0; 0 when that collection is missing or
    // has no LOD.
    std::int32_t DefaultTerminalSdp() const;

    // Sky.
    void _LoadSkyboxInfo(const char* debugPath);
    void _SkyRadiance(const RaytraceJob& job, const float d[3], int level, float out[3]) const;

    // Direction sample sets (count < 1 grows the set by one capacity step).
    int _BuildDirectionSet(RaytraceDirSet& set, int count, int seed, int trials, const char* folder, bool verbose,
                           const float* debugOrigin, const float mainDir[3], float exponent);
    int _BuildHalfSphereSet(int count, int seed, int trials, const char* folder, bool verbose,
                            const float* debugOrigin);
    void _BuildSphereSets();
    bool SetsMissing() const noexcept { return sets[0][0].count == 0 || halfSphere.count == 0; }
    static std::string SampleFileName(const char* folder, int count, int seed, int trials, const float mainDir[3]);

    // Materials.
    void _ListMaterials();
    void _ReconstructMaterialLods();
    RaytraceBlend _BlendMaterials(int collection, int lod, const std::int32_t voxel[3]);

    // Marching and shading (one ray into record `index` of the job).
    struct TraceState {
        std::uint8_t flags = 0;
        std::uint8_t minLod = 0x7F, minSdp = 0x7F;
        std::uint8_t startLod = 0;
        float startFactor = 0.0f, endFactor = 0.0f;
        bool debug = false;
        float colourA[3] = {}, colourB[3] = {};
        float exponent = 0.0f;
        float normal[3] = {};
        std::uint8_t normalSource = 0;
        std::uint8_t categories = 0;
        std::int32_t queries = 0;
        std::uint64_t cost = 0;
        float costAccumulator = 0.0f;
        float costWeight = 1.0f;
    };
    struct PathState {
        std::int32_t depth = 0;
        float detail = 1.0f; // T1
        float energy = 1.0f; // T2
        bool debug = false;
    };
    struct Shade {
        float diffuse[3] = {}, specular[3] = {}, total[3] = {};
    };
    void _TraceRay(RaytraceJob& job, int index, float distanceScale, const float direction[3], TraceState& ts);
    // A secondary ray: origin, unit direction and length.
    struct SecondaryRay {
        float origin[3] = {}, direction[3] = {};
        float length = 0.0f;
    };
    // The mirror ray of a hit: from the near side of the hit cell (centre h, size s),
    // lifted 1.5 cells along the normal n, the incoming direction d reflected about n,
    // as long as the job's maximum distance.
    SecondaryRay _MirrorRay(const RaytraceJob& job, const float o[3], const float d[3], const float h[3],
                            const float n[3], float s) const;
    Shade _ShadeHit(RaytraceJob& job, const float origin[3], const float direction[3], const RaytraceHit& hit,
                    TraceState& ts, PathState ps);
    Shade _TraceSecondary(RaytraceJob& job, const float origin[3], const float direction[3], float length,
                          std::int32_t sizeExponent, TraceState& ts, PathState ps);
    Shade _GatherDiffuse(RaytraceJob& job, std::int32_t sizeExponent, const RaytraceHit& hit, const float n[3],
                         PathState ps, const float surface[3], TraceState& ts, int& cursor);
    Shade _GatherSpecular(RaytraceJob& job, std::int32_t sizeExponent, const RaytraceHit& hit, const float n[3],
                          const float r[3], PathState ps, float exponent, const float colourA[3], TraceState& ts,
                          int cursor);
    // One scene query with the job's margin; its cost counted in the trace state, the
    // job and the run.
    // `extraMargin` widens the job's ray radius (a tile's cone).
    bool _Query(RaytraceJob& job, const float origin[3], const float dir[3], float length, std::int32_t lodLow,
                float lodDistanceFactor, RaytraceHit& hit, TraceState& ts, std::int32_t extraMargin = 0);
    // A direction a gather keeps, with its weight.
    struct GatherDir {
        float v[3];
        float w;
    };
    // Traces the kept directions from the hit cell moved out along the normal n: the
    // weighted sums of the secondary rays' diffuse (or specular) and total triples,
    // filtered by `filter`.
    Shade _TraceGathered(RaytraceJob& job, std::int32_t sizeExponent, const RaytraceHit& hit, const float n[3],
                         const std::vector<GatherDir>& taken, PathState ps, const float filter[3], bool specular,
                         TraceState& ts);
    // Counts a gather candidate; false (counted as negligible) below 1e-4.
    bool Candidate(float contribution);
    void _StoreSky(RaytraceJob& job, int index, const float direction[3], int level, const TraceState& ts);
    void _StoreMiss(RaytraceJob& job, int index, const TraceState& ts);
    void _StoreHit(RaytraceJob& job, int index, const Shade& s, const TraceState& ts);

    // Result maps.
    int SaveMap(int property, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
    struct ToneMapPassSetUp {
        std::int32_t count = 4;
        float firstRadius = 0.05f, growth = 2.0f, firstWeight = 1.0f, lastWeight = 1.0f, exponent = 1.0f;
    };
    struct ToneMapSettings {
        std::int32_t op = 4;
        float linearScale = 1.5f, linearOffset = 0.3f;
        float powerExponent = 0.75f, powerScale = 1.5f;
        float curveOffset = 0.0f, curveScale = 1.0f, curveExponent = 0.5f, curveSteps = 1.0f;
        float passRadius[16] = {};
        float passWeight[16] = {};
        std::int32_t minStrideRadius = 40;
        std::int32_t passCount = 4;
        float key = 0.6f, floor = 0.1f, mix = 0.35f;
        float localOffset = 0.0f, localKey = 0.25f, localSteps = 1.0f, localExponent = 0.5f;
    };
    static int _SetToneMapPasses(ToneMapSettings& s, const ToneMapPassSetUp& setUp);
    // Stride of a blur of radius r over a rectangle of w x h.
    static int BlurStride(int radius, int minStrideRadius, int w, int h);
    int _BlurHdr(int stride, int radius, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
    void _FillOutput(std::uint32_t colour);

    // Image tiles and remote jobs. A tile is traced as a cone through its corner rays,
    // quartered wherever the cone meets matter, down to 2 x 2 pixels traced one by one.
    struct PixelRay {
        std::int32_t x = 0, y = 0;
        float invCos = 1.0f; // 1 / (direction . forward)
        float dir[3] = {};
    };
    PixelRay _PixelRay(const RaytraceJob& job, std::int32_t x, std::int32_t y) const;
    // Corners A (x0, y0), B (x1, y0), C (x0, y1), D (x1, y1).
    void _TraceQuad(RaytraceJob& job, const PixelRay corners[4], TraceState qs);
    void _SplitQuad(RaytraceJob& job, const PixelRay corners[4], const TraceState& qs);
    // The cone of the quad between depths start and end: its unit axis, 1 / (axis .
    // forward) and its radius at the end.
    void _QuadCone(const RaytraceJob& job, const PixelRay& a, const PixelRay& d, const TraceState& qs, float axis[3],
                   float& invCos, float& radius) const;
    void _StoreSkyRect(RaytraceJob& job, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                       const TraceState& ts);
    void _TraceTile(RaytraceJob& job);
    // The self-erasing progress line of an image: written when the stored fraction of
    // its pixels grew by 1 / progressRate or more since the last one.
    void _ReportProgress(const RaytraceJob& job);
    void _StoreTile(const RaytraceJob& job, const float multiplier[3]);
    // Worker blocks of `bytes` each: collects finished tiles (mode 0) or cancels (mode 1).
    int _RemoteProcessing(int mode);
    // One block's slots, its mutex held; the number handled.
    int _RemoteBlock(std::uint8_t* block, int mode);

    _KqProjCore* projCore = nullptr;
    const void* viewData = nullptr;
    const YQRendVolume::ViewParams* cameraState = nullptr;
    LegacySceneWorld* legacyWorld = nullptr;
    RaytraceScene* scene = nullptr;
    // The scene over the project core's collections that Init makes; `scene` points at
    // it unless a caller gave another.
    std::unique_ptr<RaytraceVoxelScene> voxelScene;
    std::int32_t jobsSent = 0, jobsDone = 0;
    std::uint8_t acceptRemote = 1;
    std::unique_ptr<RaytraceJob> currentJob;
    ToneMapPassSetUp passSetUp;
    std::string dataFolder;
    RaytraceCollectionSlot slots[kSlotCount];
    ResolutionPreset presets[kPresetCapacity];
    std::int32_t presetCount = 0;
    Bitmap3h targetMap;
    PropsBitmap propsMap;
    Bitmap3f hdrWork;
    Bitmap output;
    ToneMapSettings toneMap;
    _SkyProps sky;
    RaytraceDirSet sets[kSetGroups][kSetsPerGroup];
    RaytraceDirSet halfSphere;
    std::int32_t cutoff[128] = {};
    std::int32_t setGroupCounter = 0; // the project core's counter that starts the set order
    std::int32_t progressRate = 1000;
    float lastFraction = -1.0f; // below 0: no tile of the run traced yet
    std::chrono::steady_clock::time_point progressStart{};
    RaytraceStats runStats;
    std::uint32_t debugFlag = 0;
    std::int32_t debugX = -1, debugY = -1;
    std::int32_t liveSaveProperty = -1;
    // Remote job blocks: the tracer reads blocks of `remoteBlockBytes` each, each while
    // it holds the block's mutex of `remoteMutexes` (taken without waiting).
    struct RemoteBlock {
        std::uint8_t* block = nullptr;
        std::int32_t mutex = -1; // index into remoteMutexes
    };
    std::vector<RemoteBlock> remoteBlocks;
    std::uint64_t remoteBlockBytes = 0;
    MutexSet* remoteMutexes = nullptr;
    // The world's sky box image of a sky index (and its name); none without a lookup.
    std::function<const Bitmap*(std::int32_t skyIndex, std::string& name)> skyboxLookup;
    // Where debug images go; empty writes none.
    std::string debugFolder;

private:
    std::unique_ptr<RaytraceJob> listJob_;
    // The image being rendered: tiles done and tiles in all, in rows of tilesX_.
    std::int32_t imageTile_ = 0, imageTiles_ = 0, imageTilesX_ = 0;
};

// Reads the records of a direction sample file held in memory into `out` (3 floats a
// record, room for `count`): the number of records taken, or -1 when the file is to be
// regenerated (fewer than trunc(0.7 count) whole records, or a record that is not a
// finite unit vector). A trailing partial record is ignored.
int ReadDirectionSamples(const std::uint8_t* bytes, std::size_t size, int count, float* out);

_YQRaytrace& GetRaytrace();
// The project core's shutdown: Reset of the global tracer, when one was made.
void ResetRaytraceIfMade();
// A view going away: when the global tracer (if made) copies its camera from `view`, it
// stops any image and keeps no camera state.
void ForgetRaytraceView(const YQRendVolume::ViewParams* view);

// The process-wide entry of the light-probe compiler: clears the debug pixel and runs
// the global tracer's Raytrace.
std::int32_t YQRaytraceRays(RaytraceRecord* rays, int count, const RaytraceSettings* settings);

// The light-probe compiler's view of the tracer: ray lists with fixed settings.
class RaytraceLProbeTracer final : public LProbeRayTracer {
public:
    explicit RaytraceLProbeTracer(const RaytraceSettings& s) : settings(s) {}
    void Trace(LProbeRay* rays, int count) override;
    RaytraceSettings settings;
};

// The standard aspects, nearest first by |y/x - h/max(w,1)|.
void NearestStandardAspect(std::int32_t w, std::int32_t h, std::int32_t& ax, std::int32_t& ay) noexcept;

// "Error: Bitmap data left allocated!\n" on the legacy log.
void RaytraceBitmapLeftAllocated();

template <class P>
RaytraceBitmap<P>::~RaytraceBitmap() {
    if (OwnsPixels()) {
        RaytraceBitmapLeftAllocated();
        std::free(pixels);
    }
}

template <class P>
int RaytraceBitmap<P>::Init(std::int32_t w, std::int32_t h, bool own, P* data) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    if (OwnsPixels() && own) {
        std::free(pixels);
        pixels = nullptr;
    }
    width = w;
    height = h;
    stride = w;
    flags = (flags & ~0x140u) | 0x680u;
    flags = (flags & ~0x3Fu) | (w == 0 ? 32u : Bitmap::WidthExponent(w));
    aux32 = 0;
    aux16 = 0;
    const std::uint64_t n = std::uint64_t(w) * std::uint64_t(h);
    if (!own) {
        flags |= Bitmap::kExternalBit;
        pixels = data;
        capacity = n * sizeof(P);
    } else {
        pixels = nullptr;
        capacity = 0;
        if (n != 0) {
            pixels = static_cast<P*>(std::malloc(std::size_t(n) * sizeof(P)));
            if (pixels) {
                capacity = n * sizeof(P);
                std::memset(static_cast<void*>(pixels), 0, std::size_t(capacity));
            }
        }
    }
    return pixels ? 0 : -1;
}
