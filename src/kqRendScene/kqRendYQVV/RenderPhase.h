#pragma once
// State of the renderer's render phase (render start, collection, drawing) and its
// reports: the per-frame counters, node statistics, the node probe, the highlight and
// debug switches of drawing, and the legacy post-render lists.

#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kqRendScene/kqRendYQVV/LightOccluders.h"
#include "kqRendScene/kqRendYQVV/OBox.h"
#include "kqRendScene/kqRendYQVV/RenderPasses.h"

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

struct _RAtomExtendedInfo;
class TLogStream;

namespace YQRendVolume {

struct _Entity;
struct _RendYQVVGraphNode;

// The per-frame counters; the world scene's render object clears them every frame.
struct RendererStats {
    std::uint64_t rootPrepares = 0, posCalls = 0, posUpdated = 0, posSkipped = 0, rootKills = 0;
    std::uint64_t nodesScanned = 0, nodesScannedWithData = 0;
    std::uint64_t nodesAllocated = 0, nodeAllocFailures = 0;
    std::uint64_t renderStarts = 0, renderPasses = 0, renderEnds = 0, renderGraphCalls = 0, renderNodeCalls = 0;
    std::uint64_t drawNodeCalls = 0;
    std::uint64_t segmAllocs = 0, segmReallocs = 0, segmAllocFailures = 0, segmSearches = 0;

    void Clear() noexcept { *this = RendererStats{}; }
    // The summary text (lines joined by "\n" when multi-line, else ", ").
    std::string Text(bool multiLine) const;
    // Writes the text to the legacy log stream (with "\n" when multi-line) and logs it.
    void Print(bool multiLine) const;
};

// Node statistics of one depth, one status or the totals.
struct NodeStats {
    std::int8_t minDepth = INT8_MAX, maxDepth = INT8_MIN;
    std::int8_t minSdp = INT8_MAX, maxSdp = INT8_MIN;
    std::uint32_t nodeCount = 0;
    std::uint32_t emptyFlagCount = 0;
    std::uint32_t nosurfFlagCount = 0;
    std::uint32_t statusCounts[9] = {};
    std::uint32_t unknownStatusCount = 0;
    std::uint32_t nullChildCount = 0;
    std::uint32_t validChildCount = 0;
    std::uint32_t validChildEmptyFlagCount = 0;

    void Add(const _RendYQVVGraphNode& n, int depth) noexcept;
    // One line per field, each starting with the indentation, to the legacy log
    // stream; also returned.
    std::string Print(const char* indentation) const;
    // The same text, written to `log` when given.
    std::string Format(const char* indentation, TLogStream* log) const;
};

struct NodeHierarchyStats {
    static constexpr int kDepths = 32;
    NodeStats perDepth[kDepths];
    NodeStats totals;
    NodeStats perStatus[9];
    NodeStats unknownStatus;
    std::uint32_t outsideDepthRange = 0;

    void Add(const _RendYQVVGraphNode& n, int depth) noexcept;
    std::string Print(bool totals, bool perDepth, bool perStatus, const char* prefix) const;
    std::string Format(bool totals, bool perDepth, bool perStatus, const char* prefix, TLogStream* log) const;
};

// The node probe of the world scene's debug view: the nearest collected node to a point.
struct NodeProbeParams {
    float point[3] = {0.0f, 0.0f, 0.0f};
    float endPoint[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float radius = -1.0f;  // negative: off
    float minSize = 0.0f;  // metres
};
struct NodeProbeHit {
    NearestEntityBox nearest;
    // The probe in the current entity's space.
    std::int32_t localPoint[3] = {-1, -1, -1};
    float localEnd[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    std::int32_t level = -1000;
    OBox worldBox;
    const _RendYQVVGraphNode* node = nullptr;

    void Reset() noexcept;
};

// One record of a legacy post-render list.
struct _KqRendVPostrenderRec {
    std::uint32_t mask = 0x00FFFFFFu;
    _Entity* entity = nullptr;
    _RAtomExtendedInfo* ra = nullptr;
};

// The legacy lists of one texture material: two per active quad-buffer position, the
// most recently pushed record last.
struct PostrenderLists {
    std::vector<_KqRendVPostrenderRec> lists[2 * 32];
};

// The draw statistics of the frame (cleared by the scan at every frame start).
struct DrawStats {
    std::uint64_t chunks[3] = {0, 0, 0};
    std::uint64_t chunkQuads[2] = {0, 0};
    std::uint64_t atoms = 0;
    std::uint64_t atomQuads[2] = {0, 0};
    std::uint64_t entries = 0;
    double lastDrawSeconds = 0.0;
};

struct RenderPhaseState {
    RenderPassArr passes;
    RendererStats stats;
    LightOccluderSet lightOccluders;

    // On a server, children outside the cameras' frustums are not culled.
    std::uint8_t noServerFrustumCull = 0;
    std::uint8_t priorityListOverlay = 0;
    // The frame must be drawn in full (a screenshot is being taken); set or cleared by
    // the world scene's render object before each render start.
    std::uint8_t forcedRender = 0;
    // What the last render start was told of the update's uploads.
    std::uint8_t uploadsComplete = 0;
    // Every atom of a pass gets the pass's debug colour.
    std::uint8_t debugPassColours = 0;
    // Shadow pass (by sub index) whose collected nodes are drawn as debug boxes; -1 none.
    std::int32_t debugPassSelector = -1;
    float nearDistance = 1e38f;
    float farDistance = 0.0f;
    float nearDistanceFactor = 16.0f;

    NodeProbeParams probe;
    NodeProbeParams probeLatched;
    NodeProbeHit probeHit;

    // Node-graph dump: off unless a developer switches it on; written to `dumpPath`
    // (under the user-data folder's "Logs") in frame `dumpFrame`.
    std::uint8_t dumpEnabled = 0;
    std::int64_t dumpFrame = 400;
    std::string dumpPath;

    // Highlight: bit 0 on, bit 1 fades; colours by the atom's highlight class.
    std::uint32_t highlightSwitches = 0;
    float highlightStrength = 0.0f;
    float highlightColours[16][3] = {};
    // Legacy pass counter (enabled, count, current index) and view counters.
    struct LegacyPassCounter {
        std::uint8_t enabled = 1;
        std::int32_t count = 1;
        std::int32_t index = 0;
    } legacyPass;
    std::int32_t legacyViews[2][2] = {{1, 0}, {1, 0}};  // (count, index) twice
    // The legacy scene's material binding switch.
    std::uint8_t legacyMaterialBinding = 1;
    std::vector<PostrenderLists> postrender;
    DrawStats drawStats;

    // Rate limits and once-per-run notes of this renderer (one per process).
    std::int64_t lastMultiCameraWarnMs = INT64_MIN;
    std::int64_t lastNoCameraWarnMs = INT64_MIN;
    std::int64_t lastNaNErrorMs = INT64_MIN;
    std::int64_t lastNoGeometryWarnMs = INT64_MIN;
    std::int64_t eiFailCountdown = 0;
    bool supernodeNoted = false;
    bool passPathNoted = false;
    bool legacyPathNoted = false;
    bool materialNoted = false;
    // Milliseconds for the rate limits; null: the steady clock.
    std::int64_t (*clockMs)() = nullptr;
};

// RGB floats to RGBA8 (red lowest); alpha 255 when any channel is above 0.
std::uint32_t RgbToRgba8(float r, float g, float b) noexcept;
// The debug colour of a pass index (modulo 8).
std::uint32_t DebugPassColour(int pass) noexcept;

}  // namespace YQRendVolume
