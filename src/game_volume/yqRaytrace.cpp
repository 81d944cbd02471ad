// The ray tracer object: its records, life, ray lists and the dispatch of a job.
#include "game_volume/yqRaytrace.h"
#include "game_volume/yqRaytraceScene.h"

#include "game_volume/kqProjCore.h"
#include "kq_t/LegacyLogLines.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fmt/format.h>

// Rounds to nearest with ties to even. For 1.0f the normal path gives (0x3F800000 - 0x38000000) >>
// 13 = 0x3C00. The sign is kept in every branch, so -0.0f becomes 0x8000.
std::uint16_t HalfFromFloat(float v) noexcept {
    std::uint32_t f;
    std::memcpy(&f, &v, 4);
    const std::uint32_t sign = (f >> 16) & 0x8000u;
    const std::uint32_t mag = f & 0x7FFFFFFFu;
    if (mag >= 0x7F800000u) // infinity stays infinity, every NaN a quiet NaN
        return std::uint16_t(sign | (mag > 0x7F800000u ? 0x7E00u : 0x7C00u));
    // The limit is 65520, halfway between 65504 and the next step 65536; the tie already goes to
    // infinity.
    if (mag >= 0x477FF000u) return std::uint16_t(sign | 0x7C00u); // rounds past 65504
    if (mag < 0x38800000u) {
        // Subnormal half (or zero): shift the full mantissa down, rounding to even.
        if (mag < 0x33000000u) return std::uint16_t(sign); // below half the smallest
        const std::uint32_t e = mag >> 23;
        const std::uint32_t m = (mag & 0x7FFFFFu) | 0x800000u;
        const std::uint32_t shift = 126u - e; // 14..24
        // For 2^-24 the exponent field is 103 and the shift 23, so h is 1, the smallest subnormal.
        // For 2^-25 h is 0 with the rest exactly halfway, and the tie goes to the even 0. Rounding
        // up from 0x3FF gives 0x400, which is the smallest normal half.
        std::uint32_t h = m >> shift;
        const std::uint32_t rest = m & ((1u << shift) - 1u), halfway = 1u << (shift - 1u);
        if (rest > halfway || (rest == halfway && (h & 1u))) ++h;
        return std::uint16_t(sign | h);
    }
    // Normal: rebias the exponent and round the mantissa to 10 bits, to even; a carry
    // moves into the exponent as it should.
    std::uint32_t h = ((mag - 0x38000000u) >> 13);
    const std::uint32_t rest = mag & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
    return std::uint16_t(sign | h);
}

// Exact for every finite half, as each fits in a float. The rebias is 127 - 15 = 112, so 0x3C00
// with exponent 15 becomes 127, which is 1.0.
float FloatFromHalf(std::uint16_t bits) noexcept {
    const std::uint32_t sign = std::uint32_t(bits & 0x8000u) << 16;
    const std::uint32_t e = (bits >> 10) & 0x1Fu, m = bits & 0x3FFu;
    std::uint32_t f;
    if (e == 0x1Fu) {
        // A zero mantissa stays infinity and a non-zero one stays NaN with its payload bits.
        f = sign | 0x7F800000u | (m << 13);
    } else if (e != 0) {
        f = sign | ((e + 112u) << 23) | (m << 13);
    } else if (m == 0) {
        f = sign;
    } else {
        // Subnormal: normalise the mantissa.
        int shift = 0;
        std::uint32_t mm = m;
        // Ends because m is not zero here. For m = 1 it shifts 10 times and the exponent field
        // becomes 113 - 10 = 103, which is 2^-24.
        while (!(mm & 0x400u)) {
            mm <<= 1;
            ++shift;
        }
        f = sign | (std::uint32_t(113 - shift) << 23) | ((mm & 0x3FFu) << 13);
    }
    float v;
    std::memcpy(&v, &f, 4);
    return v;
}

void RaytraceBitmapLeftAllocated() { legacy_log::Line(TLogColor::LightRed, "Error: Bitmap data left allocated!\n"); }

using legacy_log::Line;
using legacy_log::Text;

void RaytraceStats::Add(const RaytraceStats& o) noexcept {
    for (int i = 0; i < 9; ++i) counters[i] += o.counters[i];
    for (int i = 0; i < 32; ++i) costHistogram[i] += o.costHistogram[i];
    stored += o.stored;
}

// The bucket is the floor of log2 of the cost: 1000 goes to bucket 9 (512..1023). Costs 0 and 1
// share bucket 0, and everything from 2^31 up lands in bucket 31.
void RaytraceStats::AddCost(std::uint64_t cost) noexcept {
    counters[4] += cost;
    int bucket = 0;
    while (bucket < 31 && (cost >> (bucket + 1)) != 0) ++bucket;
    ++costHistogram[bucket];
}

// Wipes the raw bytes of the whole record, so the job must not gain members that own memory. The
// wipe has to come first, since the identity camera and the settings are written over the zeros.
void RaytraceJob::SetFresh() noexcept {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    camera[0] = camera[5] = camera[10] = camera[15] = 1.0f;
    settings = RaytraceSettings{};
    settings.maxDistance = 3276800.0f;
    settings.bounceLimit = 2;
    settings.blend = 1.0f;
    settings.minTermSdp = 0;
    settings.diffuseSamples = 150;
    settings.specularSamples = 150;
}

namespace {

struct Aspect {
    std::int32_t x, y;
};
constexpr Aspect kAspects[8] = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {16, 9}, {16, 10}, {9, 5}, {19, 10}};

} // namespace

// Compares height over width, with a width below 1 taken as 1. For 1366 x 768 the ratio is 0.5622,
// and 16:9 at 0.5625 is the closest. An equal distance keeps the earlier table entry.
void NearestStandardAspect(std::int32_t w, std::int32_t h, std::int32_t& ax, std::int32_t& ay) noexcept {
    const double want = double(h) / double(std::max(w, 1));
    double best = 1e300;
    for (const Aspect& a : kAspects) {
        const double d = std::fabs(double(a.y) / double(a.x) - want);
        if (d < best) {
            best = d;
            ax = a.x;
            ay = a.y;
        }
    }
}

// An aspect of 0, 0 asks for the nearest standard one, so 640 x 480 becomes 4:3. Longer names are
// cut, and the cleared last byte keeps the text terminated.
void ResolutionPreset::Set(std::int32_t w, std::int32_t h, float s, const char* text, std::int32_t ax,
                           std::int32_t ay) noexcept {
    width = w;
    height = h;
    scale = s;
    std::memset(name, 0, sizeof name);
    if (text) std::strncpy(name, text, sizeof name - 1);
    if (ax == 0 && ay == 0) NearestStandardAspect(w, h, ax, ay);
    aspect[0] = ax;
    aspect[1] = ay;
}

// Clearing materialsSetUp makes _RunJob list the materials again once no slot has them. The
// indices at -1 mean that no such material is known.
void RaytraceCollectionSlot::ResetMaterials() noexcept {
    materialsSetUp = 0;
    materialCount = 0;
    for (int i = 0; i < kMaxMaterials; ++i) {
        materials[i] = RaytraceMaterial{};
        materials[i].category = i + 3;
    }
    sandIndex = bedrockIndex = mortarIndex = -1;
    matratioPresent = 0;
}

// Init with null arguments only fills the presets and clears the data folder here; a later Init
// with a core connects the voxel scene.
_YQRaytrace::_YQRaytrace() : currentJob(std::make_unique<RaytraceJob>()) {
    currentJob->SetFresh();
    for (RaytraceCollectionSlot& s : slots) s.ResetMaterials();
    sky.Reset();
    _SetToneMapPasses(toneMap, passSetUp);
    Init(nullptr, nullptr, nullptr, nullptr);
}

namespace {
// The global tracer once it exists (the project core's shutdown resets only a tracer
// that was made).
_YQRaytrace* gGlobalTracer = nullptr;
} // namespace

// The global pointer is dropped before the teardown so that ResetRaytraceIfMade and
// ForgetRaytraceView can no longer reach this object.
_YQRaytrace::~_YQRaytrace() {
    if (gGlobalTracer == this) gGlobalTracer = nullptr;
    Reset();
    // The HDR work bitmap outlives Reset: its own destructor reports it if it still
    // holds pixels and gives them back.
}

_YQRaytrace& GetRaytrace() {
    static _YQRaytrace instance;
    gGlobalTracer = &instance;
    return instance;
}

void ResetRaytraceIfMade() {
    if (gGlobalTracer) gGlobalTracer->Reset();
}

// The tracer only borrows the view, so this has to be called before the view goes away. A pending
// image is cancelled first because it was started from that view; a tracer on another view is left
// alone.
void ForgetRaytraceView(const YQRendVolume::ViewParams* view) {
    if (!gGlobalTracer || !view || gGlobalTracer->cameraState != view) return;
    gGlobalTracer->CancelImage();
    gGlobalTracer->cameraState = nullptr;
}

void _YQRaytrace::_FillResolutionPresets() {
    struct Row {
        std::int32_t w, h, ax, ay;
        const char* name;
    };
    static constexpr Row kRows[] = {
        {640, 480, 0, 0, "view-sized"}, {640, 480, 0, 0, "custom"}, {160, 120, 4, 3, ""},
        {320, 200, 16, 10, ""},        {320, 240, 4, 3, ""},       {480, 272, 16, 9, ""},
        {640, 400, 16, 10, ""},        {512, 384, 4, 3, ""},       {720, 400, 9, 5, ""},
        {800, 600, 4, 3, ""},          {1024, 768, 4, 3, ""},      {1280, 720, 16, 9, ""},
        {1600, 900, 16, 9, ""},        {1600, 1200, 4, 3, ""},     {1920, 1080, 16, 9, ""},
        {1920, 1200, 16, 10, ""},      {2048, 1080, 19, 10, ""},   {2048, 1536, 4, 3, ""},
        {2560, 1440, 16, 9, ""},       {3840, 2160, 16, 9, "4K UHD"}, {4096, 2160, 19, 10, "DCI 4K (DLP CINEMA)"},
        {5120, 2880, 16, 9, "5K/UHD+"}, {7680, 4320, 16, 9, "8K UHD"},
    };
    for (const Row& r : kRows) {
        if (presetCount >= kPresetCapacity) break;
        presets[presetCount++].Set(r.w, r.h, 1.0f, r.name, r.ax, r.ay);
    }
}

// Voxel shift of the volume slot in the first view of collection 0. It is the lower bound for the
// terminal LOD in Raytrace and StartImage; without a core, collection, view or volume it is 0.
std::int32_t _YQRaytrace::DefaultTerminalSdp() const {
    if (!projCore) return 0;
    const yq::volume::_KqVPlotterHead* head = projCore->collections.Get(0);
    if (!head || head->GetViewCount() < 1) return 0;
    const yq::volume::LodSlotEntry& volume = head->GetView(0).slots[0];
    return volume.lod ? volume.voxelShift : 0;
}

// May be called again to switch core, world or camera, and the presets are filled only once. With
// a null core it stops early and leaves an existing scene and its colour caches as they are.
int _YQRaytrace::Init(_KqProjCore* core, const void* view, LegacySceneWorld* world,
                      const YQRendVolume::ViewParams* camera) {
    projCore = core;
    viewData = view;
    legacyWorld = world;
    cameraState = camera;
    if (presetCount == 0) _FillResolutionPresets();
    if (!core) {
        dataFolder.clear();
        return 0;
    }
    // Must be decided before the voxel scene is replaced: afterwards the old address would dangle
    // and no longer match. A scene set from elsewhere is kept.
    const bool ownScene = !scene || scene == voxelScene.get();
    voxelScene = std::make_unique<RaytraceVoxelScene>(&core->collections);
    if (ownScene) scene = voxelScene.get();
    for (int index : {0, 3}) {
        const yq::volume::_KqVPlotterHead* head = core->collections.Get(index);
        // A collection without a volume LOD is skipped and its slot keeps its former values.
        if (!head || head->GetViewCount() < 1 || !head->GetView(0).slots[0].lod) continue;
        RaytraceCollectionSlot& slot = slots[index];
        slot.cacheSetUp = voxelScene->SetUpColourCache(index);
        slot.lodCount = head->GetViewCount();
    }
    dataFolder = core->demoPaths.GetTempPath();
    if (core->demoPaths.raytracingDir[0] != '\0') dataFolder += std::string("/") + core->demoPaths.raytracingDir;
    return 0;
}

// Gives remote jobs one chance to stop, then drops their counts either way. The presets and the
// core, world and view pointers stay, but the colour caches come back only with the next Init.
// Materials, sky and direction sets are freed here and prepared again by _RunJob when it finds
// them missing.
void _YQRaytrace::Reset() {
    if (jobsDone < jobsSent) {
        _RemoteProcessing(1);
        if (jobsDone < jobsSent)
            Line(TLogColor::LightYellow,
                 "Warning: _YQRaytrace::_RemoteProcessing: Some remote jobs probably haven't been stopped!\n");
    }
    jobsSent = jobsDone = 0;
    remoteBlocks.clear();
    remoteBlockBytes = 0;
    remoteMutexes = nullptr;
    acceptRemote = 1;
    if (voxelScene) voxelScene->ReleaseColourCaches();
    lastFraction = -1.0f;
    for (RaytraceCollectionSlot& s : slots) {
        s.cacheSetUp = false;
        s.lodCount = 0;
        s.ResetMaterials();
    }
    sky.Reset();
    for (auto& group : sets)
        for (RaytraceDirSet& s : group) s.Free();
    halfSphere.Free();
    std::fill(std::begin(cutoff), std::end(cutoff), 0);
    // A size of 0 x 0 is the way to release a bitmap's pixels.
    targetMap.Init(0, 0, true, nullptr);
    output.Init(0, 0, true, nullptr);
    propsMap.Init(0, 0, true, nullptr);
}

// Traces a list of rays in place: the records are copied into the job, run and copied back. A null
// list or a count outside 1..kMaxRays returns -1 with the rays untouched, and the message is
// logged only the first time. The image's currentJob is not used, so a started image keeps its job
// record.
std::int32_t _YQRaytrace::Raytrace(RaytraceRecord* rays, int count, const RaytraceSettings* settings) {
    static std::atomic<bool> countTold{false}, sdpTold{false};
    if (count < 1 || count > RaytraceJob::kMaxRays || !rays) {
        if (!countTold.exchange(true))
            Line(TLogColor::LightRed, fmt::format("Error: Raytrace started with {} rays (must be within <1, {}>), "
                                                  "job_size={}B.. \n",
                                                  count, RaytraceJob::kMaxRays, sizeof(RaytraceJob)));
        return -1;
    }
    // One job record kept between calls: a ray list needs a fresh record, not a new
    // allocation (the light probes trace many lists in a row).
    if (!listJob_) listJob_ = std::make_unique<RaytraceJob>();
    RaytraceJob* job = listJob_.get();
    job->SetFresh();
    // The list is presented as an image of count x 1 pixels; the non-zero rayCount is what makes
    // _RunJob trace records instead of a tile.
    job->rayCount = count;
    job->width = count;
    job->height = 1;
    job->invWidth = 1.0f / float(count);
    job->invHeight = 1.0f;
    _CopyCamera(*job);
    RaytraceSettings s;
    s.minTermSdp = DefaultTerminalSdp();
    // Given settings replace the defaults as a whole, so the terminal LOD is raised again below: a
    // caller's 0 with a default of 4 ends as 4. Sky-only lists keep the caller's value.
    if (settings) s = *settings;
    if (!s.skyOnly) {
        if (!sdpTold.exchange(true))
            Text("TODO: min_term_sdp should be calculated from all raytraced databases.\n");
        s.minTermSdp = std::max(s.minTermSdp, DefaultTerminalSdp());
    }
    job->settings = s;
    std::memcpy(static_cast<void*>(job->records), rays, std::size_t(count) * sizeof(RaytraceRecord));
    runStats = RaytraceStats{};
    lastFraction = -1.0f;
    progressRate = 0;
    _RunJob(*job);
    std::memcpy(static_cast<void*>(rays), job->records, std::size_t(count) * sizeof(RaytraceRecord));
    return 0;
}

// Runs a job in one of two modes: rayCount 0 traces the tile given by tileX and tileY, any other
// count traces the records one by one. Materials, sky and direction sets are prepared on first
// need, so the first job can take much longer than later ones. Sky-only jobs need just the sky.
void _YQRaytrace::_RunJob(RaytraceJob& job) {
    static std::atomic<bool> startTold{false};
    const bool skyOnly = job.settings.skyOnly != 0;
    if (!skyOnly) {
        bool anySetUp = false;
        // One prepared slot is enough to skip the listing, which therefore runs once for all slots
        // together.
        for (const RaytraceCollectionSlot& s : slots) anySetUp = anySetUp || s.materialsSetUp;
        if (!anySetUp) {
            _ListMaterials();
            Line(TLogColor::LightYellow,
                 "NOTE: Disable material LODs reconstruction if done properly in scene generation!\n");
            _ReconstructMaterialLods();
        }
    }
    if (!sky.loaded) _LoadSkyboxInfo(nullptr);
    if (!skyOnly && SetsMissing()) {
        Text("Initializing nset.. ");
        _BuildSphereSets();
        Text("initializing specular halfsphere.. ");
        _BuildHalfSphereSet(1000, 17, 100, dataFolder.c_str(), true, nullptr);
        Text("done.\n");
    }
    if (job.rayCount == 0) {
        _TraceTile(job);
        return;
    }
    if (!startTold.exchange(true))
        Text(fmt::format("\nRaytrace started with {} rays with job_size={}B..\n", job.rayCount, sizeof(RaytraceJob)));
    const int count = std::clamp(job.rayCount, 0, RaytraceJob::kMaxRays);
    for (int i = 0; i < count; ++i) {
        const RaytraceRay ray = job.records[i].in;
        TraceState ts;
        // Clamped because the start LOD is stored in a single byte.
        ts.startLod = std::uint8_t(std::clamp(job.settings.minTermSdp, 0, 255));
        ts.debug = debugFlag != 0;
        ts.startFactor = ray.startDistance;
        ts.endFactor = ray.endDistance;
        // A sky-only ray reads nothing but its direction: no camera frame is needed.
        if (job.settings.skyOnly) {
            _TraceRay(job, i, 1.0f, ray.direction, ts);
            continue;
        }
        // From here each ray gets a camera of its own, overwriting what _CopyCamera put in the
        // job: its origin is the position and its direction the forward axis.
        std::memcpy(job.cameraPos, ray.origin, sizeof ray.origin);
        for (int k = 0; k < 3; ++k) {
            // Truncated toward zero; a position outside the integer range saturates.
            const float o = std::isfinite(ray.origin[k]) ? ray.origin[k] : 0.0f;
            // The bound is 2^31 - 128, the largest float below 2^31. INT32_MAX itself would round
            // up to 2^31 as a float and overflow the conversion.
            job.cameraPosI[k] = std::int32_t(std::clamp(o, -2147483520.0f, 2147483520.0f));
        }
        const float* f = ray.direction;
        std::memcpy(job.forward, f, sizeof job.forward);
        float r[3] = {-f[2], 0.0f, f[0]}; // forward x (0, 1, 0)
        // The small term avoids a division by zero for a vertical ray, whose right and up then
        // come out as zero instead of NaN. For forward (0, 0, -1) right is (1, 0, 0) and up (0, 1,
        // 0).
        const float len = std::sqrt(r[0] * r[0] + r[2] * r[2]) + 1e-18f;
        for (float& c : r) c /= len;
        const float u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
        std::memcpy(job.right, r, sizeof r);
        std::memcpy(job.up, u, sizeof u);
        for (int k = 0; k < 3; ++k) {
            job.camera[k] = r[k];
            job.camera[4 + k] = u[k];
            // The third row holds the backward axis, so the camera looks along its own negative z.
            job.camera[8 + k] = -f[k];
            job.camera[12 + k] = ray.origin[k];
        }
        _TraceRay(job, i, 1.0f, f, ts);
    }
}

// Call it after SetFresh, which would wipe the result. Without a view it returns at once and the
// job keeps the identity camera.
void _YQRaytrace::_CopyCamera(RaytraceJob& job) const {
    const YQRendVolume::ViewParams* v = cameraState;
    if (!v) return;
    std::memcpy(job.camera, v->matrix, sizeof job.camera);
    for (int k = 0; k < 3; ++k) {
        job.cameraPos[k] = v->position[k];
        // Truncated toward zero; a position outside the integer range saturates.
        const float o = std::isfinite(v->position[k]) ? v->position[k] : 0.0f;
        job.cameraPosI[k] = std::int32_t(std::clamp(o, -2147483520.0f, 2147483520.0f));
        job.forward[k] = v->view[k];
        // The view's side vector points the opposite way to the job's right axis.
        job.right[k] = -v->side[k];
        job.up[k] = v->up[k];
    }
    job.cameraInts[0] = v->viewport[0];
    job.cameraInts[1] = v->viewport[1];
    job.footprintScale = v->footprintScale;
    job.cameraInt = v->slot;
    std::memcpy(job.frustum, v->planes, sizeof job.frustum);
    // The half field of view from the middles of the left and bottom edges.
    float sideRay[3], upRay[3];
    v->FrustumRay(0.0f, 0.5f, sideRay);
    v->FrustumRay(0.5f, 0.0f, upRay);
    const auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    // A ratio of two projections, so the edge ray need not have unit length. An edge ray with
    // equal parts along right and forward gives 1, a half angle of 45 degrees.
    const float tanX = std::fabs(dot(sideRay, job.right)) / std::fabs(dot(sideRay, job.forward));
    const float tanY = std::fabs(dot(upRay, job.up)) / std::fabs(dot(upRay, job.forward));
    job.tanHalf[0] = tanX;
    job.tanHalf[1] = tanY;
    job.footprintTan[0] = v->footprintScale * tanX;
    job.footprintTan[1] = v->footprintScale * tanY;
    job.invTanHalf[0] = 1.0f / tanX;
    job.invTanHalf[1] = 1.0f / tanY;
}

// Only prepares the image; the tiles are traced by StepImage. An earlier image is cancelled even
// when this call then fails, and each failure returns -1 with a message.
int _YQRaytrace::StartImage(std::int32_t width, std::int32_t height, const RaytraceSettings* settings,
                            bool withProperties) {
    CancelImage();
    if (!cameraState) {
        Line(TLogColor::LightRed, "Error: _YQRaytrace::StartImage: no view to render.\n");
        return -1;
    }
    if (width < 1 || height < 1 || width > 8192 || height > 8192 ||
        std::int64_t(width) * std::int64_t(height) > kMaxImagePixels) {
        Line(TLogColor::LightRed,
             fmt::format("Error: _YQRaytrace::StartImage: image size {} x {} outside the limits.\n", width, height));
        return -1;
    }
    RaytraceJob& job = *currentJob;
    job.SetFresh();
    _CopyCamera(job);
    // A camera that gives no usable rays (a hostile or broken view) renders nothing.
    bool finite = std::isfinite(job.footprintScale);
    // A zero or NaN tangent fails here, which also rules out an edge ray at right angles to the
    // view direction.
    for (float v : job.tanHalf) finite = finite && std::isfinite(v) && v > 0.0f;
    for (float v : job.invTanHalf) finite = finite && std::isfinite(v);
    for (int k = 0; k < 3; ++k)
        finite = finite && std::isfinite(job.forward[k]) && std::isfinite(job.right[k]) && std::isfinite(job.up[k]) &&
                 std::isfinite(job.cameraPos[k]);
    if (!finite) {
        Line(TLogColor::LightRed, "Error: _YQRaytrace::StartImage: the view's camera is not usable.\n");
        return -1;
    }
    job.width = width;
    job.height = height;
    job.invWidth = 1.0f / float(width);
    job.invHeight = 1.0f / float(height);
    RaytraceSettings s;
    s.minTermSdp = DefaultTerminalSdp();
    if (settings) s = *settings;
    if (!s.skyOnly) s.minTermSdp = std::max(s.minTermSdp, DefaultTerminalSdp());
    job.settings = s;
    // Zero selects the tile mode of _RunJob.
    job.rayCount = 0;
    job.tileSize = RaytraceJob::kTileSize;
    // Init(0, 0) releases and answers -1 (no pixels afterwards): only a wanted map counts.
    if (!withProperties) propsMap.Init(0, 0, true, nullptr);
    // If either map cannot be allocated both are released, so no half-prepared pair stays behind.
    if (targetMap.Init(width, height, true, nullptr) != 0 ||
        (withProperties && propsMap.Init(width, height, true, nullptr) != 0)) {
        targetMap.Init(0, 0, true, nullptr);
        propsMap.Init(0, 0, true, nullptr);
        Line(TLogColor::LightRed, "Error: _YQRaytrace::StartImage: no memory for the result maps.\n");
        return -1;
    }
    // Rounds up so that a partly filled last column or row gets a tile too: a width one pixel over
    // the tile size gives two tiles across.
    imageTilesX_ = (width + RaytraceJob::kTileSize - 1) / RaytraceJob::kTileSize;
    imageTiles_ = imageTilesX_ * ((height + RaytraceJob::kTileSize - 1) / RaytraceJob::kTileSize);
    imageTile_ = 0;
    runStats = RaytraceStats{};
    lastFraction = -1.0f;
    progressRate = 1000;
    return 0;
}

// Returns -1 when no image is running, 0 while tiles remain and 1 after the last one. The time is
// checked after each tile, so even a budget of 0 traces one tile, and a call can overrun by the
// length of a tile.
int _YQRaytrace::StepImage(double budgetS) {
    if (!ImageRunning()) return -1;
    const auto start = std::chrono::steady_clock::now();
    RaytraceJob& job = *currentJob;
    do {
        job.jobNumber = imageTile_;
        // Tiles run row by row: with 3 tiles across, tile 7 is in column 1 of row 2.
        job.tileX = (imageTile_ % imageTilesX_) * RaytraceJob::kTileSize;
        job.tileY = (imageTile_ / imageTilesX_) * RaytraceJob::kTileSize;
        // Advanced before the tile is traced, so the loop test below already tells whether another
        // one is left.
        ++imageTile_;
        _RunJob(job);
    } while (ImageRunning() &&
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < budgetS);
    return ImageRunning() ? 0 : 1;
}

// Does not check that the image is finished, only that the result map has pixels. SaveMap fills
// the output bitmap, from which the rows are copied.
int _YQRaytrace::SaveImagePng(const std::string& path) {
    if (!targetMap.pixels || SaveMap(0, 0, 0, targetMap.width - 1, targetMap.height - 1) != 0) return -1;
    // The output may be larger than the image from an earlier save: write the image's part.
    Bitmap part;
    if (part.Init(targetMap.width, targetMap.height, true, nullptr) != 0) return -1;
    // Copied row by row because the two bitmaps can differ in width and so in the start of each
    // row.
    for (std::int32_t y = 0; y < targetMap.height; ++y)
        std::memcpy(part.Words() + std::size_t(y) * std::size_t(targetMap.width),
                    output.Words() + std::size_t(y) * std::size_t(output.width),
                    std::size_t(targetMap.width) * sizeof(std::uint32_t));
    const int result = part.SavePNG(path.c_str()) == 0 ? 0 : -1;
    // Released by hand, since a bitmap that still holds pixels when it is destroyed reports an
    // error.
    part.Init(0, 0, true, nullptr);
    if (result != 0) Line(TLogColor::LightRed, fmt::format("Error: _YQRaytrace: failed to save '{}'.\n", path));
    return result;
}

// Clears the debug pixel and flag first so that a ray list is not traced in debug mode. All
// callers share the global tracer and its one list job, so calls must not overlap.
std::int32_t YQRaytraceRays(RaytraceRecord* rays, int count, const RaytraceSettings* settings) {
    _YQRaytrace& rt = GetRaytrace();
    rt.debugX = rt.debugY = -1;
    rt.debugFlag = 0;
    return rt.Raytrace(rays, count, settings);
}

// Copies through real records instead of casting the probe rays, which relies on both types having
// the same size and layout. An empty or negative count, or one above the ray limit, is refused as
// a whole and leaves the rays unchanged; long lists are not split.
void RaytraceLProbeTracer::Trace(LProbeRay* rays, int count) {
    static_assert(sizeof(LProbeRay) == sizeof(RaytraceRecord));
    std::vector<RaytraceRecord> records(std::size_t(std::max(count, 0)));
    if (count > 0) std::memcpy(static_cast<void*>(records.data()), rays, records.size() * sizeof(RaytraceRecord));
    if (YQRaytraceRays(records.data(), count, &settings) == 0)
        std::memcpy(static_cast<void*>(rays), records.data(), records.size() * sizeof(RaytraceRecord));
}
