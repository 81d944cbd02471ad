#pragma once
// Collision queries against the surfaces that the voxel renderer holds: rays (nearest
// hit) and capsules (deepest penetration) tested against the gelms and tsegm texels of
// the render-atom states loaded for display, found by walking each entity's node graph.
//
//   YQVVRendererWithCD& r = ...;
//   CDRay ray{origin, dir, length};
//   CDResult res;
//   CDParams p;  p.mEntityVisibilityMask = 0x8;
//   if (r.CDWithVV(ray, res, p, nullptr, 0) == CD_COLLISION) use(res.hitPoint, res.dist);
//
// The queries share one work area (`CDContext`) and read node graphs and states without
// locks: a query that overlaps another query, or a frame phase that changes node graphs
// (bracketed by `GraphChangeScope`), is refused with -1 instead of racing.

#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/OBox.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/Geometry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace YQRendVolume {

// Shapes in world DC units. A ray is the segment origin .. origin + length x dir; a
// capsule the points within `radius` of that segment.
using CDRay = SegmentRay;
using CDCapsule = Capsule;

enum CDResultKind : std::int32_t {
    CD_INVALID = -1,
    CD_NONE = 0,
    CD_RAST_NOT_IN_RAM = 1,
    CD_RAST_NOT_DECODED = 2,
    CD_COLLISION = 3,
};
// "Invalid", "None", "Rast-not-in-ram", "Rast-not-decoded", "Collision", else "*error*".
const char* CDResultKindName(std::int32_t kind) noexcept;

struct CDParams {
    bool directGElmTest = false;  // gelm quads count as solid; no texel is read
    bool cullBackFaces = true;    // rays only
    float texelMargin = 0.05f;    // texels by which a gelm grows for the ray test
    std::uint32_t mEntityVisibilityMask = 0;
    float lodRatio = 0.01f;
    std::int32_t minVoxelSize = 1228;
    std::int32_t stateTime = 0;
    std::uint32_t debugFlags = 0x100;
    std::uint64_t minReportTimeUs = 0;
    std::int64_t reportIntervalHitUs = 100000;
    std::int64_t reportIntervalMissUs = 1000000;
};

// Diagnostic bits of CDParams::debugFlags.
namespace cddebug {
constexpr std::uint32_t kShape = 0x1, kEntityBox = 0x2, kNodes = 0x4, kStops = 0x8, kGElmHit = 0x10,
                        kTexels = 0x20, kPrintResult = 0x40, kPrintSkipList = 0x200;
}

struct CDResult {
    std::int32_t kind = CD_NONE;
    double dist = 1e34;
    double hitPoint[3] = {0, 0, 0};
    double hitDir[3] = {0, 0, 0};
    double cpuTime = -1.0;
    std::int32_t entityId = -1;
    std::int32_t voxelMSDP = -1;
    _PrecompiledRAtomManag::_RAtomPos ratomPos{-1, -1, -1, -13, 0};
    std::uint64_t stateWord = ~std::uint64_t{0};

    // The result line on the legacy log stream and at info level on the logger.
    void Print() const;
};

// One node to test: a root cell's node (or the end of its single-child chain) or a
// child gathered during refinement.
struct CDNodeRec {
    _Entity* entity = nullptr;
    _RendYQVVGraphNode* parent = nullptr;
    _RendYQVVGraphNode* node = nullptr;
    std::int32_t childIndex = -1;
    float sortKey = 1e34f;
    bool boxValid = false;
    OBox box;
};

// A stored gelm decoded for the collision tests (cells of the node, 64 across).
struct CDGElm {
    std::int32_t x = 0, y = 0, z = 0;
    std::int32_t width = 1, height = 1;
    std::int32_t orientation = 0;  // 0 x-y plane, 1 x-z, 2 y-z
    bool side = false;             // on the far face of its cells
    std::int32_t texelColumn = 0, texelRow = 0, tsegm = 0;
    bool flip = false;             // winding of texel quads: side == (orientation == 2)
};
// Decodes a stored 8-byte gelm; `grouping` is the sibling grouping in use (0, 1, 2).
CDGElm DecodeCDGElm(std::uint64_t gelm, int grouping) noexcept;

// One tsegm's texels for sampling: null when the state lists no block for it.
struct CDTSegmSamples {
    const std::uint8_t* data = nullptr;
    std::int64_t bytes = 0;
};

struct CDContext {
    std::vector<CDNodeRec> candidates;
    std::vector<CDNodeRec*> sorted;
    std::vector<CDTSegmSamples> samples;
    bool samplesReady = false;

    // Empties the lists; their capacity stays.
    void Clear() noexcept;
    // The pointer list in ascending sortKey (equal keys keep their order up to 8).
    void SortCandidates();
};

// The address of block `block` of `size` bytes in a coder's data store, or null when the
// store holds no such block (the store's lock is held while it is read).
const std::uint8_t* CDStoreBlockAddress(TSizedAllocator& pool, std::int64_t size, std::int32_t block);

// 3 solid, 0 empty, -1 unsupported format. Texels outside the block read as empty.
int CDWithVVTestTSegmSample(std::uint8_t sampleFormat, std::int32_t tsegmWidth, const CDTSegmSamples& tsegm,
                            std::int32_t column, std::int32_t row);

// Quad helpers of the texel tests: corners c0 (origin), c1 (end of the width), c2 (end
// of the height), c3 (opposite).
yq::Vec3d QuadBilerp(const yq::Vec3d c[4], double u, double v) noexcept;
void GElmTexelQuad(const yq::Vec3d c[4], std::int32_t w, std::int32_t h, std::int32_t s, std::int32_t r,
                   double margin, bool flip, yq::Vec3d out[4]) noexcept;

// The distance query: the nearest voxel surface the renderer holds to a point, within a
// search radius (world units). A negative radius asks nothing; its drawing is off.
struct VVDistanceQuery {
    float point[3] = {0, 0, 0};
    float radius = -1.0f;
    float second[3] = {0, 0, 0};  // kept for the drawing; the query does not read it
    float smallestNode = 0.0f;    // smallest voxel size searched (world units); 0: the default
    struct Result {
        std::int32_t valid = -1;  // -1: nothing found
        float point[3] = {0, 0, 0};
        float distance = 0.0f;    // world units
        AABBi nodeBox;            // the found node's box in its entity's coordinates
    } result;
};

class YQVVRendererWithCD : public _YQVVRenderer {
public:
    YQVVRendererWithCD() = default;

    // All-entity queries: every entity except those whose ids are in the skip list.
    std::int32_t CDWithVV(CDCapsule& capsule, CDResult& result, const CDParams& params, const std::int32_t* skip,
                          std::int32_t skipCount);
    std::int32_t CDWithVV(CDRay& ray, CDResult& result, const CDParams& params, const std::int32_t* skip,
                          std::int32_t skipCount);
    // Explicit-list queries: the listed entities in list order.
    std::int32_t CDWithVV(const std::int32_t* entities, std::int32_t count, CDCapsule& capsule, CDResult& result,
                          const CDParams& params);
    std::int32_t CDWithVV(const std::int32_t* entities, std::int32_t count, CDRay& ray, CDResult& result,
                          const CDParams& params);

    // Runs the distance query (a sphere of the search radius about the point, its
    // deepest contact the nearest surface) and fills its result; the query's kind.
    std::int32_t RunDistanceQuery(const CDParams& params);
    VVDistanceQuery distanceQuery;

    void CDWithVVPrintEntitiesToSkipArray(const std::int32_t* skip, std::int32_t count, std::int64_t intervalMs);
    void CDWithVVValidateEntitiesToSkipArray(const std::int32_t* skip, std::int32_t count);
    void CDWithVVValidateEntityVisibility(const CDParams& params, std::int32_t entityId);

    // The entity's collision box in its own voxel coordinates (database box and stream
    // box intersected); valid when its maximum x is at least its minimum x.
    void GetEntityBox(std::int32_t entityIndex, AABBi& box, bool& valid);

    // Traversal steps, exposed for tests and diagnostics.
    std::int32_t CDWithVVCollectRootNodes(std::int32_t entityIndex, const CDCapsule& c, CDResult& result,
                                          const CDParams& params, CDContext& context);
    std::int32_t CDWithVVCollectRootNodes(std::int32_t entityIndex, const CDRay& r, CDResult& result,
                                          const CDParams& params, CDContext& context);
    std::int32_t CDWithVVTestRoots(const CDCapsule& c, CDResult& result, const CDParams& params, CDContext& context);
    std::int32_t CDWithVVTestRoots(CDRay& r, CDResult& result, const CDParams& params, CDContext& context);

    // Marks a frame phase that changes node graphs or releases render data; queries
    // started meanwhile on other threads are refused. The thread inside the phase may
    // still query between its own changes (its update's distance query and probes),
    // which cannot race them.
    class GraphChangeScope {
    public:
        explicit GraphChangeScope(YQVVRendererWithCD& r);
        ~GraphChangeScope();
        GraphChangeScope(const GraphChangeScope&) = delete;
        GraphChangeScope& operator=(const GraphChangeScope&) = delete;

    private:
        YQVVRendererWithCD& r_;
        const YQVVRendererWithCD* outerHolder_;
        int outerDepth_;
    };

    CDContext cdContext;
    struct ReportDefaults {
        std::uint32_t debugFlags = 0x100;
        std::uint64_t minReportTimeUs = 0;
        std::int64_t reportIntervalHitUs = 100000;
        std::int64_t reportIntervalMissUs = 1000000;
    } cdReportDefaults;

    // Whether the source's nosurf marks hold the position for all times; a node without
    // a state there has no surface instead of missing data. Unset: the source's
    // received nosurf marks (`_Source::nosurfMarks`) answer.
    std::function<bool(const _Source&, const _PrecompiledRAtomManag::_RAtomPos&)> nosurfMarkedForAllTimes;

    // Clock of the report throttling (microseconds since an arbitrary start); tests
    // may replace it.
    std::function<std::int64_t()> clockUs;

    // Diagnostics counters.
    struct CDStats {
        std::uint64_t refusedBusy = 0, refusedNonFinite = 0, skippedGElms = 0, unsupportedSamples = 0;
    } cdStats;

    // Internal: the per-state work of one query, shared by the two shapes.
    struct QueryScratch;

private:
    friend struct CDWork;
    std::int64_t NowUs() const;
    // Claims the work area; false (and a rate-limited warning) when it is in use.
    bool BeginQuery(const char* what);
    void EndQuery() noexcept { queryBusy_.store(false); }
    template <class Shape>
    std::int32_t AllEntityQuery(Shape& shape, CDResult& result, const CDParams& params, const std::int32_t* skip,
                                std::int32_t skipCount, int overload);
    template <class Shape>
    std::int32_t ListQuery(const std::int32_t* entities, std::int32_t count, Shape& shape, CDResult& result,
                           const CDParams& params, int overload);
    void Report(const CDResult& result, const CDParams& params, std::int64_t elapsedUs, int overload);

    std::atomic<bool> queryBusy_{false};
    std::atomic<int> graphChanges_{0};
    std::int64_t lastReportUs_[4] = {0, 0, 0, 0};
    bool reportStarted_[4] = {false, false, false, false};
    std::int64_t lastSkipPrintMs_ = 0;
    bool skipPrintStarted_ = false;

public:
    // Rate limits of the warnings (steady microseconds of the last report, -1 none).
    struct RateLimits {
        std::int64_t invalidSkipEntry = -1, visibility = -1, notSerialized[2] = {-1, -1}, busy = -1;
        bool outsideRootWarned[2] = {false, false};
        bool unsupportedFormatWarned = false;
        std::int64_t childStatusWindowStart[2] = {-1, -1};
        std::int32_t childStatusWindowCount[2] = {0, 0};
    } cdLimits;
};

}  // namespace YQRendVolume
