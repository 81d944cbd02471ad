#pragma once
// The voxel renderers the renderer fuzz targets keep from input to input. A renderer
// is made once per role, as the program keeps one for its whole run, so its pools
// (entity records, root grids at about 7 MB a block, graph nodes, camera records) are
// filled by the first inputs and then reused: making them afresh cost each input more
// than the input's own work. An input begins with BeginRendererInput (Init: cameras,
// node manager, slots, frame, change detector, and the settings record afresh) and ends
// with EndRendererInput (the callbacks the input installed; Clear: every entity and
// source with their nodes; then the translation maps, the receive and extrapolation
// clocks, the render phase's buckets and statistics), which also checks that nothing
// was left behind. What outlives an input are the pools and the rate limits of the
// renderer's reports, which decide only whether a line is logged.

#include "kqRendScene/kqRendYQVV/RendVars.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <optional>

namespace yq::fuzz {

// The renderer of a role (0 or 1: each target names its own), made at first use.
inline YQRendVolume::_YQVVRenderer& ReusedRenderer(int role) {
    static YQRendVolume::_YQVVRenderer* renderers[2] = {};
    if (!renderers[role]) renderers[role] = new YQRendVolume::_YQVVRenderer();
    return *renderers[role];
}

// Makes the role's settings record afresh and starts the renderer's input on it.
inline void BeginRendererInput(YQRendVolume::_YQVVRenderer& r, int role) {
    static std::optional<RendVars> settings[2];
    settings[role].emplace();
    r.Init(&*settings[role], nullptr);
}

inline void EndRendererInput(YQRendVolume::_YQVVRenderer& r) {
    using namespace YQRendVolume;
    // The callbacks first: what they reach (an input's streaming object) goes with the
    // input.
    r.storeReceivedState = nullptr;
    r.moveLegacyObject = nullptr;
    r.negligibleChange = nullptr;
    r.brickHoldsData = nullptr;
    r.Clear();
    // Clear releases every id: a renderer that keeps one leaks it.
    if (r.EntityIds().Count() != 0 || r.SourceIds().Count() != 0 || r.QueuedCount() != 0) __builtin_trap();
    r.streaming.entityMap.Clear();
    r.streaming.sourceMap.Clear();
    r.streaming.resendMarks = 0;
    r.dynamicsReceiveTime = 0;
    r.extrapolationTime = 0;
    r.clientDynamicsSync = ClientDynamicsRecordSync{};
    r.urgentList2 = 0;
    r.streamingClockRuns = false;
    r.render.passes.ClearAll();
    r.render.stats.Clear();
}

}  // namespace yq::fuzz
