// The render diagnostics tables of the "Client" Lua class: the last completed render
// frame's snapshot as scripts read it (GetRenderProfile), the plain per-frame counters
// (GetRenderStats) and where the frame's GPU uploads went (GetRenderStatsWrites).
//
// Each entry copies the shared reference to the published snapshot (one short lock in
// the hub) and builds its tables from that copy; before the renderer has published
// anything, or without a renderer, the tables describe an all-zero frame.

#include "Studio/Client/Client.h"
#include "Studio/Client/ClientLuaEntries.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaClass.h"
#include "Render/PreRender/FullscreenPasses.h"
#include "Render/RenderStats.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::studio {

namespace {

using render::RenderStats;
using render::RenderStatsSnapshot;
using render::UploadStats;

// Rows listed per resource list before the rest is summed into one row.
constexpr std::size_t kMaxResourceRows = 60;

// The position of each name is the numeric operation kind, so the order has to follow the
// renderer's enumeration. Slot 0, "Draw", is also read by bare index in SummaryRows and
// ReplayTimingRows. Too few names would still compile and leave null pointers at the end, which
// SetText would then try to turn into a string.
constexpr std::array<const char*, render::kFrameOperationKindCount> kOperationNames = {
    "Draw",        "WriteBuffer", "CopyBuffer", "WriteTexture", "GenerateMipmaps",
    "ClearTarget", "ClearColor",  "ClearDepth", "BlitTarget",   "CopyColor",
    "FullscreenEffect", "UiWindow", "BeginRegion", "EndRegion",  "InsertMarker"};

// Kinds index the table directly. The clamp folds everything from 7 up into "other", so a kind of
// 9 reads "other" instead of running past the array.
const char* BufferKindName(std::uint32_t kind) {
    static constexpr const char* kNames[] = {"unknown", "vertex", "index", "constant",
                                             "storage", "shader binding table", "auto", "other"};
    return kNames[std::min<std::uint32_t>(kind, 7)];
}

// The table follows the numeric order of the backend enumeration, and the clamp to 4 keeps the
// index inside it. A further backend needs a name and a higher limit together.
const char* BackendName(render::BackendType type) {
    static constexpr const char* kNames[] = {"Unknown", "Null", "D3D", "OpenGL / ES", "Vulkan"};
    return kNames[std::min<std::uint32_t>(static_cast<std::uint32_t>(type), 4)];
}

// The timing slot names: the draw labels, then resource work.
const char* SlotName(std::size_t slot) {
    // The resource slot is no draw label, so it has to be caught before the cast. The result also
    // serves as a field key in gpuTimingRuns, where two slots with the same name would overwrite
    // each other.
    return slot == render::kResourceTimingSlot ? "Resource operations"
                                               : render::DrawLabelName(static_cast<render::DrawLabel>(slot));
}

// A remainder that would be negative (or not a number) reads 0.
double AtLeastZero(double v) { return std::isfinite(v) && v > 0 ? v : 0.0; }

// ---- the renderer's diagnostic switches ----

render::RenderStatsHub* Stats() { return Client::Shell().renderStats ? Client::Shell().renderStats() : nullptr; }

// Without a renderer a switch is off and setting it does nothing.
bool GetSwitch(render::RenderStatsFlags flag) {
    // The null test covers two cases: the shell has no renderStats callback, or the callback
    // returned no hub. The hub is looked up again on each call and not kept here.
    render::RenderStatsHub* s = Stats();
    return s != nullptr && s->GetFlag(flag);
}
void SetSwitch(render::RenderStatsFlags flag, bool on) {
    if (render::RenderStatsHub* s = Stats())
        s->SetFlag(flag, on);
}

// The result is never null, so callers dereference it without a test. Holding the shared pointer
// keeps one frame alive and unchanged while its tables are built, even if the renderer publishes a
// newer one meanwhile.
std::shared_ptr<const RenderStatsSnapshot> Snapshot() {
    // Built once on first use and shared by the calls that find no published frame. It is const,
    // so sharing it needs no lock.
    static const auto empty = std::make_shared<const RenderStatsSnapshot>();
    render::RenderStatsHub* hub = Client::Shell().renderStats ? Client::Shell().renderStats() : nullptr;
    std::shared_ptr<const RenderStatsSnapshot> s = hub ? hub->GetSnapshot() : nullptr;
    return s ? s : empty;
}

// The four setters share one contract: the target table is on top of the stack, the pushed value
// moves it to index -2, and lua_setfield pops the value again. The stack ends as it began, so
// calls can be chained, with one free slot needed for the value.
void SetInteger(lua_State* L, const char* key, std::uint64_t v) {
    // Lua integers are signed 64-bit, so a count keeps its exact value up to 2^63 - 1.
    lua_pushinteger(L, static_cast<lua_Integer>(v));
    lua_setfield(L, -2, key);
}
void SetNumber(lua_State* L, const char* key, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, key);
}
void SetText(lua_State* L, const char* key, const std::string& v) {
    // Passing the length keeps names with embedded zero bytes whole. Lua makes its own copy, so
    // the string may go away afterwards.
    lua_pushlstring(L, v.data(), v.size());
    lua_setfield(L, -2, key);
}
void SetBool(lua_State* L, const char* key, bool v) {
    lua_pushboolean(L, v ? 1 : 0);
    lua_setfield(L, -2, key);
}

// The name is owned because some callers build it at run time, while the unit is a bare pointer
// that must outlive the row. The rows here use string literals for it.
struct Row {
    std::string name;
    double value;
    const char* unit;
};

// Sets key to an array of {name, value, unit} rows.
void SetRows(lua_State* L, const char* key, const std::vector<Row>& rows) {
    // At the deepest point the array, one row and one field value lie on top of the caller's
    // table, which is three slots. An empty list still sets the key, to an empty table.
    lua::EnsureStack(L, 4);
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    lua_Integer i = 0;
    for (const Row& r : rows) {
        lua_createtable(L, 0, 3);
        SetText(L, "name", r.name);
        SetNumber(L, "value", r.value);
        SetText(L, "unit", r.unit);
        // Stores the finished row and pops it, which brings the array back to the top for the next
        // turn. The pre-increment makes the first index 1, as Lua sequences expect.
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, key);
}

// Leaves the new row on top of the stack, and the caller must store it with lua_rawseti or the
// stack grows by one per row. The flags drop fields a list does not offer: the writes lists have
// no times, and the summed row gets its type from the caller.
void PushWriteRow(lua_State* L, const std::string& name, const UploadStats& u, bool withType, bool withTimes) {
    lua_createtable(L, 0, 7);
    SetText(L, "name", name);
    if (withType)
        SetText(L, "type", BufferKindName(u.type));
    SetInteger(L, "writes", u.writes);
    SetInteger(L, "bytes", u.bytes);
    if (withTimes) {
        SetNumber(L, "cpuMs", u.cpuMs);
        SetNumber(L, "nativeCpuMs", u.nativeCpuMs);
        SetInteger(L, "orphans", u.orphans);
    }
}

// A resource list of the profile: the selected entries in the given order, the first
// 60 as rows and the rest summed into "Other active resources" when it holds anything.
// Every row names its kind (textures carry one too), the summed row "mixed".
template <class Keep, class Before>
void SetResourceList(lua_State* L, const char* key, const std::map<std::string, UploadStats>& map, Keep keep,
                     Before before) {
    // Pointers into the map avoid copying names and counters while sorting. They stay valid
    // because the caller holds the snapshot that owns the map until the table is finished.
    std::vector<const std::pair<const std::string, UploadStats>*> picked;
    for (const auto& entry : map)
        if (keep(entry.second))
            picked.push_back(&entry);
    // The order is tested in both directions, and entries that tie fall back to the name, so the
    // listing is the same on each run. By bytes, a=300, b=500 and c=300 come out as b, a, c. The
    // given order must be strict: one that returned true for equal entries would break the sort.
    std::stable_sort(picked.begin(), picked.end(), [&](const auto* a, const auto* b) {
        if (before(a->second, b->second))
            return true;
        if (before(b->second, a->second))
            return false;
        return a->first < b->first;
    });
    lua::EnsureStack(L, 4);
    // Only a size hint: up to 60 rows plus the summed one. With 75 picked entries it asks for 61
    // slots, and the loop then writes 60 rows and adds 15 entries into the rest.
    lua_createtable(L, static_cast<int>(std::min(picked.size(), kMaxResourceRows + 1)), 0);
    lua_Integer i = 0;
    UploadStats rest;
    for (std::size_t n = 0; n < picked.size(); ++n) {
        const UploadStats& u = picked[n]->second;
        if (n < kMaxResourceRows) {
            PushWriteRow(L, picked[n]->first, u, true, true);
            lua_rawseti(L, -2, ++i);
        } else {
            // The type is left out of the sum, since the entries folded together may be of
            // different kinds.
            rest.writes += u.writes;
            rest.bytes += u.bytes;
            rest.cpuMs += u.cpuMs;
            rest.nativeCpuMs += u.nativeCpuMs;
            rest.orphans += u.orphans;
        }
    }
    // With 60 entries or fewer nothing was added and no extra row appears. Both tests are needed
    // because the lists select differently: some keep entries with writes, another keeps entries
    // with CPU time.
    if (rest.writes != 0 || rest.cpuMs > 0) {
        PushWriteRow(L, "Other active resources", rest, false, true);
        // Set here because the row was pushed without a type; the default kind in the sum would
        // otherwise be shown as if it were real.
        SetText(L, "type", "mixed");
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, key);
}

// Counters become doubles so that counts, bytes and milliseconds fit one row type; whole numbers
// stay exact up to 2^53. The order written here is the order scripts receive, and zero rows are
// kept, so a row's position does not change from frame to frame.
std::vector<Row> SummaryRows(const RenderStats& s) {
    const char* f = "/ frame";
    // Comparing first keeps the difference from going below zero, or from wrapping if the counters
    // are unsigned. With 120 planned and 117 executed it gives 3; with more executed than planned
    // it gives 0.
    const double notCompleted =
        s.operationsPlanned > s.operationsExecuted ? double(s.operationsPlanned - s.operationsExecuted) : 0.0;
    // Index 0 is the "Draw" kind of kOperationNames. With 50 operations executed, 42 of them
    // draws, the row shows 8.
    const double nonDraw =
        s.operationsExecuted > s.operationCounts[0] ? double(s.operationsExecuted - s.operationCounts[0]) : 0.0;
    return {
        {"Draw calls", double(s.drawCalls), f},
        {"Vertices / indices submitted", double(s.verticesSubmitted), f},
        {"Instances", double(s.instances), f},
        {"Frame operations executed", double(s.operationsExecuted), f},
        {"Frame operations planned", double(s.operationsPlanned), f},
        {"Operations not completed", notCompleted, f},
        {"Non-draw operations outside draw runs", nonDraw, f},
        {"Draw-target runs", double(s.drawTargetRuns), f},
        {"Replay attempts", double(s.replayAttempts), f},
        {"Replay failures", double(s.replayFailures), f},
        {"Recording: skipped draws", double(s.skippedDraws), f},
        {"Recording: skipped items", double(s.skippedItems), f},
        {"Skipped operations (validation)", double(s.skippedOperations), f},
        {"Dropped frames", double(s.droppedFrames), f},
        {"CPU replay", s.replayMs, "ms"},
        {"Recording: resolved constant queries", double(s.resolvedConstantQueries), f},
        {"Recording: named constant queries", double(s.namedConstantQueries), f},
        {"Recording: constant binding plans built", double(s.constantBindingPlans), f},
        {"Replay diagnostic glGetError calls", double(s.glDiagnosticCalls), f},
        {"Replay GL error checks skipped", double(s.glErrorChecksSkipped), f},
        {"Replay GL errors", double(s.glErrors), f},
        {"Replay draw error checks deferred", double(s.drawErrorChecksDeferred), f},
        {"Replay native framebuffer checks", double(s.nativeFramebufferChecks), f},
        {"Replay framebuffer validation cache hits", double(s.framebufferValidationCacheHits), f},
        {"Strict GL validation replay attempts", double(s.strictValidationAttempts), f},
        {"CPU constant upload (within replay)", s.constantUploadMs, "ms"},
        {"CPU constant packing (within upload)", s.constantPackingMs, "ms"},
        {"Constant snapshot bytes copied", double(s.constantSnapshotBytes), "bytes"},
        {"Constant alignment padding", double(s.constantAlignmentPadding), "bytes"},
        {"Constant staging growths", double(s.constantStagingGrowths), f},
        {"Owned replay payload (uploads and markers)", double(s.ownedReplayPayloadBytes), "bytes"},
        {"Owned replay draw payload", double(s.ownedReplayDrawPayloadBytes), "bytes"},
        {"Buffer writes", double(s.bufferWrites), f},
        {"Buffer upload bytes", double(s.bufferUploadBytes), "bytes"},
        {"Texture writes", double(s.textureWrites), f},
        {"Texture upload bytes", double(s.textureUploadBytes), "bytes"},
        {"Pipeline switches", double(s.pipelineSwitches), f},
        {"Texture bindings", double(s.textureBindings), f},
        {"Sampler bindings", double(s.samplerBindings), f},
        {"Uniform buffer bindings", double(s.uniformBufferBindings), f},
        {"Target clears", double(s.targetClears), f},
        {"Target blits", double(s.targetBlits), f},
        {"Completion fence insertions", double(s.completionFenceInsertions), f},
        {"Completion glFlush calls", double(s.completionFlushCalls), f},
        {"Completion nonblocking fence polls", double(s.completionNonblockingPolls), f},
        {"Completion pending fence polls", double(s.completionPendingPolls), f},
        {"Completion fence deletions", double(s.completionFenceDeletions), f},
    };
}

// The rows overlap: totals stand beside their own parts, so adding up the whole list counts time
// twice. What no timer covers is shown as a remainder, and AtLeastZero hides small negative
// results from separately measured times.
std::vector<Row> ReplayTimingRows(const RenderStats& s) {
    // The six completion timers are summed only to find the bookkeeping remainder. With an owner
    // total of 5.0 ms, replay 3.5 and completion 1.2, the polling row shows 1.5 and the
    // bookkeeping row 0.3.
    const double completion = s.completionFenceSyncMs + s.completionFlushMs + s.completionClientWaitMs +
                              s.completionDeleteSyncMs + s.completionRetirementMs + s.completionRecyclingMs;
    // Time of operation kind 0, the draws. If it is 2.0 ms with 0.7 in bindings and 1.1 in the
    // backend, the wrapper overhead row shows 0.2.
    const double drawOp = s.operationMs[0];
    return {
        {"Owner execution total", s.ownerExecuteMs, "ms"},
        {"  Frame replay", s.replayMs, "ms"},
        {"  Completion, recycling and fence polling", AtLeastZero(s.ownerExecuteMs - s.replayMs), "ms"},
        {"Completion: glFenceSync insertion", s.completionFenceSyncMs, "ms"},
        {"Completion: glFlush submission", s.completionFlushMs, "ms"},
        {"Completion: glClientWaitSync polling (timeout zero)", s.completionClientWaitMs, "ms"},
        {"Completion: glDeleteSync", s.completionDeleteSyncMs, "ms"},
        {"Completion: resource retirement", s.completionRetirementMs, "ms"},
        {"Completion: frame recycling", s.completionRecyclingMs, "ms"},
        {"Completion: bookkeeping and other", AtLeastZero(s.ownerExecuteMs - (s.replayMs + completion)), "ms"},
        {"Publish: frame validation", s.publishValidationMs, "ms"},
        {"Replay: execution reservation", s.replayReservationMs, "ms"},
        {"Replay: constant upload", s.constantUploadMs, "ms"},
        {"Replay: operation loop", s.replayLoopMs, "ms"},
        {"Replay: cleanup and other",
         AtLeastZero(s.replayMs - (s.constantUploadMs + s.replayReservationMs + s.replayLoopMs)), "ms"},
        {"Draw operation total", drawOp, "ms"},
        {"Draws: texture, sampler and constant bindings", s.drawBindingMs, "ms"},
        {"Draws: backend preparation and draw calls", s.drawBackendMs, "ms"},
        {"Draws: diagnostics and wrapper overhead", AtLeastZero(drawOp - (s.drawBindingMs + s.drawBackendMs)), "ms"},
        {"Backend draws: vertex input binding", s.backendVertexInputMs, "ms"},
        {"Backend draws: native draw wrappers", s.backendNativeDrawMs, "ms"},
        {"Backend draws: remaining state and dispatch",
         AtLeastZero(s.drawBackendMs - (s.backendVertexInputMs + s.backendNativeDrawMs)), "ms"},
    };
}

// Every field comes from the one snapshot taken at the top, so counts, times and resource lists
// belong to the same publication. The outer table stays on the stack throughout, and each nested
// table has to be stored and popped before the next field is set.
int PushRenderProfile(lua_State* L) {
    const std::shared_ptr<const RenderStatsSnapshot> snap = Snapshot();
    const RenderStats& s = snap->stats;
    lua::EnsureStack(L, 8);
    lua_createtable(L, 0, 48);
    SetInteger(L, "publication", snap->publication);
    // Publication 0 marks the empty snapshot, whose time would give a meaningless age, so the age
    // is 0. Otherwise the difference in seconds is scaled to milliseconds: 0.016 s reads 16. A
    // clock reading earlier than the snapshot's also gives 0.
    SetNumber(L, "ageMs", snap->publication == 0 ? 0.0 : AtLeastZero(render::RenderStatsSeconds() - snap->time) * 1000.0);
    SetText(L, "backend", BackendName(snap->backend));
    SetText(L, "platform", "Linux");
    SetInteger(L, "frame", s.frame);
    SetBool(L, "enabled", snap->enabled != 0);
    SetRows(L, "summary", SummaryRows(s));
    SetNumber(L, "replayMs", s.replayMs);
    SetRows(L, "replayTiming", ReplayTimingRows(s));
    // The replayTiming rows are filled whatever the backend is. This flag is what lets a script
    // tell a measured zero from timers that do not apply.
    SetBool(L, "replayTimingAvailable", snap->backend == render::BackendType::GL);
    SetNumber(L, "ownerExecuteMs", s.ownerExecuteMs);
    {
        // Slots without time are left out, so these lists vary in length and must be read by name,
        // not by position. Rows keep the slot order.
        std::vector<Row> draw, gpu;
        for (std::size_t k = 0; k < s.drawTiming.size(); ++k)
            if (s.drawTiming[k] > 0)
                draw.push_back({SlotName(k), s.drawTiming[k], "ms"});
        for (std::size_t k = 0; k < render::kTimingSlotCount; ++k)
            if (s.gpuTiming[k] > 0)
                gpu.push_back({SlotName(k), s.gpuTiming[k], "ms"});
        // The total is added only when at least one frame was timed, so a missing row means no
        // measurement and not a cost of zero.
        if (s.gpuTimedFrames != 0)
            gpu.push_back({"GPU frame total", s.gpuFrameTotalMs, "ms"});
        SetRows(L, "drawTiming", draw);
        SetRows(L, "gpuTiming", gpu);
    }
    // Unlike the row lists, this table is keyed by slot name. Slots with no runs are absent, so a
    // script reads nil for them.
    lua_createtable(L, 0, 0);
    for (std::size_t k = 0; k < render::kTimingSlotCount; ++k)
        if (s.gpuTimingRuns[k] != 0)
            SetInteger(L, SlotName(k), s.gpuTimingRuns[k]);
    lua_setfield(L, -2, "gpuTimingRuns");
    SetBool(L, "gpuTimingAvailable", s.gpuTimingAvailable != 0);
    SetBool(L, "gpuTimingByFinish", s.gpuTimingByFinish != 0);
    SetInteger(L, "gpuTimedFrame", s.gpuTimedFrame);
    SetInteger(L, "gpuTimedFrames", s.gpuTimedFrames);
    SetInteger(L, "stagedUploadFrames", s.stagedUploadFrames);
    SetInteger(L, "stagedUploadBytes", s.stagedUploadBytes);
    SetInteger(L, "stagedBufferCopies", s.stagedBufferCopies);
    SetInteger(L, "stagedTextureWrites", s.stagedTextureWrites);
    SetBool(L, "debugGLValidationAvailable", false);
    // Operations: counts, then times with the loop's remainder.
    lua_createtable(L, static_cast<int>(kOperationNames.size()), 0);
    // Zero counts stay in this list, so entry k + 1 is operation kind k in every frame.
    for (std::size_t k = 0; k < kOperationNames.size(); ++k) {
        lua_createtable(L, 0, 2);
        SetText(L, "name", kOperationNames[k]);
        SetInteger(L, "count", s.operationCounts[k]);
        lua_rawseti(L, -2, static_cast<lua_Integer>(k + 1));
    }
    lua_setfield(L, -2, "operations");
    {
        std::vector<Row> timing;
        double sum = 0;
        // Lists the time of each kind and sums it on the way, to show what the loop spent between
        // operations. With a loop of 3.0 ms and operations totalling 2.6, "Loop overhead" is 0.4.
        for (std::size_t k = 0; k < kOperationNames.size(); ++k) {
            timing.push_back({kOperationNames[k], s.operationMs[k], "ms"});
            sum += s.operationMs[k];
        }
        timing.push_back({"Loop overhead", AtLeastZero(s.replayLoopMs - sum), "ms"});
        SetRows(L, "operationTiming", timing);
    }
    lua_createtable(L, static_cast<int>(s.passes.size()), 0);
    lua_Integer i = 0;
    for (const render::PassStats& p : s.passes) {
        lua_createtable(L, 0, 7);
        SetText(L, "name", p.name);
        SetText(L, "label", render::DrawLabelName(p.label));
        SetInteger(L, "target", p.target);
        SetInteger(L, "width", p.width);
        SetInteger(L, "height", p.height);
        SetInteger(L, "packets", p.packets);
        SetInteger(L, "ranges", p.ranges);
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "passes");
    lua_createtable(L, static_cast<int>(s.explicitPasses.size()), 0);
    // The index is shared with the passes list above and must restart, or this array would begin
    // with a gap.
    i = 0;
    for (const render::ExplicitPassStats& p : s.explicitPasses) {
        lua_createtable(L, 0, 8);
        SetText(L, "label", render::DrawLabelName(p.label));
        SetInteger(L, "target", p.target);
        SetInteger(L, "width", p.width);
        SetInteger(L, "height", p.height);
        // The cast goes through a signed 32-bit value, so an unsigned 32-bit ordinal with all bits
        // set reads -1. SetInteger would widen it without the sign and show 4294967295.
        lua_pushinteger(L, static_cast<std::int32_t>(p.ordinal));
        lua_setfield(L, -2, "ordinal");
        SetInteger(L, "depth", p.depth);
        SetInteger(L, "draws", p.draws);
        SetBool(L, "complete", p.complete != 0);
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "explicitPasses");
    SetInteger(L, "explicitPassCount", s.explicitPassCount);
    // The list can hold fewer passes than were counted. With 140 counted and 128 stored this reads
    // 12, and the comparison gives 0 when nothing was left out. The omittedPasses field below
    // works the same way from the draw-target runs.
    SetInteger(L, "omittedExplicitPasses",
               s.explicitPassCount > s.explicitPasses.size() ? s.explicitPassCount - s.explicitPasses.size() : 0);
    SetInteger(L, "unscopedDraws", s.unscopedDraws);
    SetInteger(L, "passEventErrors", s.passEventErrors);
    SetInteger(L, "openPasses", s.openPasses);
    SetInteger(L, "omittedPasses", s.drawTargetRuns > s.passes.size() ? s.drawTargetRuns - s.passes.size() : 0);
    SetInteger(L, "omittedPassPackets", s.omittedPassPackets);
    SetInteger(L, "omittedPassRanges", s.omittedPassRanges);
    {
        const render::GpuResourceStats& r = snap->resources;
        // The per-kind arrays are folded into one total each. The loop limits, 8 texture kinds and
        // 7 buffer kinds, must agree with the array lengths in GpuResourceStats, while the shader
        // loop follows its array by itself.
        double textures = 0, textureBytes = 0, buffers = 0, bufferBytes = 0, shaders = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            textures += r.textureCount[k];
            textureBytes += double(r.textureBytes[k]);
        }
        for (std::size_t k = 0; k < 7; ++k) {
            buffers += r.bufferCount[k];
            bufferBytes += double(r.bufferBytes[k]);
        }
        for (std::uint32_t c : r.shaderCount)
            shaders += c;
        const render::GpuReadbackStats& rb = snap->readback;
        SetRows(L, "resources",
                {{"Textures", textures, "live"},
                 {"Texture storage (estimate)", textureBytes, "bytes"},
                 {"Buffers", buffers, "live"},
                 {"Buffer storage", bufferBytes, "bytes"},
                 {"Shaders", shaders, "live"},
                 {"Pipelines", double(r.pipelineCount), "live"},
                 {"Targets", double(r.renderTargetCount), "live"},
                 {"Samplers", double(r.samplerCount), "live"},
                 {"Readback requests", double(rb.requests), "live"},
                 {"Readback reserved", double(rb.reservedBytes), "bytes"},
                 {"Readback staging", double(rb.stagingBytes), "bytes"},
                 {"Readback results", double(rb.resultBytes), "bytes"}});
    }
    // Largest first, and strict, so equal sizes count as ties and SetResourceList orders them by
    // name.
    const auto byBytes = [](const UploadStats& a, const UploadStats& b) { return a.bytes > b.bytes; };
    const auto written = [](const UploadStats& u) { return u.writes != 0; };
    SetResourceList(L, "buffers", s.buffers, written, byBytes);
    SetResourceList(L, "textures", s.textures, written, byBytes);
    // Built from the same buffers as the "buffers" list but chosen and ordered by CPU time, so a
    // buffer may appear in both, and the row limit applies to each list separately. The positive
    // test also drops a time that is not a number, which would otherwise upset the sort.
    SetResourceList(
        L, "bufferTimings", s.buffers, [](const UploadStats& u) { return u.cpuMs > 0; },
        [](const UploadStats& a, const UploadStats& b) {
            // Bytes decide only between equal times, and the name decides after that.
            return a.cpuMs != b.cpuMs ? a.cpuMs > b.cpuMs : a.bytes > b.bytes;
        });
    // The count of Lua results: the finished table is the one value left on the stack.
    return 1;
}

// Each counter becomes a two-element array, name at [1] and value at [2], for example {"draw
// calls", 420}. The outer array keeps the order written here, which a table keyed by name would
// lose when iterated.
int PushRenderStats(lua_State* L) {
    const std::shared_ptr<const RenderStatsSnapshot> snap = Snapshot();
    const RenderStats& s = snap->stats;
    const std::pair<const char*, std::uint64_t> pairs[] = {
        {"draw calls", s.drawCalls},
        {"vertices", s.verticesSubmitted},
        {"instances rendered", s.instances},
        {"clear render target", s.targetClears},
        {"blit render target", s.targetBlits},
        {"shader switches", s.pipelineSwitches},
        {"texture bindings", s.textureBindings},
        {"sampler bindings", s.samplerBindings},
        {"uniform buffer bindings", s.uniformBufferBindings},
        {"query shader constant", s.constantQueries},
        {"buffer writes", s.bufferWrites},
        {"buffer bytes written", s.bufferUploadBytes},
        {"texture writes", s.textureWrites},
        {"texture bytes written", s.textureUploadBytes},
    };
    lua::EnsureStack(L, 4);
    lua_createtable(L, static_cast<int>(std::size(pairs)), 0);
    lua_Integer i = 0;
    for (const auto& [name, value] : pairs) {
        lua_createtable(L, 2, 0);
        lua_pushstring(L, name);
        lua_rawseti(L, -2, 1);
        lua_pushinteger(L, static_cast<lua_Integer>(value));
        // Fills the second slot of the pair and leaves the pair on top; the next call stores that
        // pair in the outer array.
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// Builds the three lists from one snapshot, so the totals by kind and the per-resource rows
// describe the same frame. No row cap applies here, unlike in the profile's resource lists.
int PushRenderStatsWrites(lua_State* L) {
    const std::shared_ptr<const RenderStatsSnapshot> snap = Snapshot();
    const RenderStats& s = snap->stats;
    lua::EnsureStack(L, 6);
    lua_createtable(L, 0, 3);
    // The seven buffer kinds in name order, zeros included.
    std::vector<std::uint32_t> kinds = {0, 1, 2, 3, 4, 5, 6};
    // Wrapping the names in std::string compares their text; comparing the raw pointers would
    // order them by address. The resulting kinds are 6, 3, 2, 5, 4, 0, 1: auto, constant, index,
    // shader binding table, storage, unknown, vertex.
    std::sort(kinds.begin(), kinds.end(), [](std::uint32_t a, std::uint32_t b) {
        return std::string(BufferKindName(a)) < std::string(BufferKindName(b));
    });
    lua_createtable(L, 7, 0);
    lua_Integer i = 0;
    for (std::uint32_t k : kinds) {
        // A copy, because the snapshot is const and the type is overwritten. Setting it to the
        // index makes name and type agree even for a kind that saw no writes.
        UploadStats u = s.buffersByType[k];
        u.type = k;
        PushWriteRow(L, BufferKindName(k), u, true, false);
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "buffersByType");
    // The limit of 65536 bounds only the preallocation and keeps the cast to int in range. A
    // larger map is still listed in full, as the table grows on demand.
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(s.buffers.size(), 1 << 16)), 0);
    i = 0;
    // The map iterates in ascending key order, which gives the alphabetical listing without a
    // sort. The comparison is by character code, so "Zeta" comes before "alpha".
    for (const auto& [name, u] : s.buffers) {
        PushWriteRow(L, name, u, true, false);
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "buffers");
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(s.textures.size(), 1 << 16)), 0);
    i = 0;
    for (const auto& [name, u] : s.textures) {
        // Texture rows go out without a type here, matching the help text, although the profile's
        // texture rows carry one.
        PushWriteRow(L, name, u, false, false);
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "textures");
    return 1;
}

} // namespace

// Registers the entries on the class. The functions capture nothing and reach the shell when
// called, so registration does not need a renderer to exist. Those that build tables return a
// StackReturn with the number of values they left on the Lua stack; the switches use plain
// booleans that the binding converts.
void ClientRenderDiagnosticsRows(LuaClass<Client>& cls) {
    cls.Fn("GetMainDispatcherStats", {{}, {"table"}, "Returns the main dispatcher statistics as a table."},
           [](const Client&, lua_State* L) {
               // Stays empty when the shell offers no dispatcher statistics, so scripts get an
               // empty table and not nil.
               std::vector<std::pair<std::string, double>> stats;
               if (Client::Shell().mainDispatcherStats)
                   stats = Client::Shell().mainDispatcherStats();
               lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(stats.size(), 1 << 16)));
               for (const auto& [name, seconds] : stats) {
                   lua_pushnumber(L, seconds);
                   // The table is keyed by name, so if a name occurs twice the later value
                   // replaces the earlier one, and the order of the list is lost.
                   lua_setfield(L, -2, name.c_str());
               }
               return lua::StackReturn{1};
           });
    cls.Fn("GetRenderStats", {{}, {"table"}, "Returns render statistics as a table."},
           [](const Client&, lua_State* L) { return lua::StackReturn{PushRenderStats(L)}; });
    cls.Fn("GetRenderProfile",
           {{},
            {"table"},
            "Immutable completed renderer snapshot: publication, frame, enabled, summary, commands, passes, resources, "
            "buffers, textures. Rows contain name/value/unit or named counts. Upload lists capped at 60 plus an "
            "aggregate; passes at 128 plus an aggregate. CPU replay timing is not GPU time."},
           [](const Client&, lua_State* L) { return lua::StackReturn{PushRenderProfile(L)}; });
    cls.Fn("GetRenderStatsWrites",
           {{},
            {"table"},
            "Where the last frame's GPU uploads went (needs render stats enabled): { buffersByType = { {name, type, "
            "writes, bytes} ... }, buffers = { {name, type, writes, bytes} ... }, textures = { {name, writes, bytes} "
            "... } }, buffersByType always lists every buffer type (zeros included); all three lists are alphabetical "
            "by name. Buffer rows are keyed by the buffer's debug name, type is vertex/index/constant/storage/..."},
           [](const Client&, lua_State* L) { return lua::StackReturn{PushRenderStatsWrites(L)}; });
    // The renderer's diagnostic switches, applied at its next frame boundary.
    cls.Fn("GetRenderStatsEnabled", {{}, {"boolean"}, "Returns true if render stats collection is enabled."},
           [](const Client&) { return GetSwitch(render::StatsEnabled); });
    cls.Fn("SetRenderStatsEnabled", {{"enable : boolean"}, {}, "Enables or disables render stats collection."},
           [](Client&, bool on) { SetSwitch(render::StatsEnabled, on); });
    // The argument is inverted on its way to the hub: enabling the checks clears ErrorChecksOff,
    // and disabling them sets it.
    cls.Fn("SetRenderErrorChecksEnabled",
           {{"enable : boolean"},
            {},
            "Debug OpenGL: enable diagnostic glGetError polling on the graphics owner at the next frame boundary. "
            "Explicit result checks remain active."},
           [](Client&, bool on) { SetSwitch(render::ErrorChecksOff, !on); });
    // The flag the renderer keeps is "checks off".
    cls.Fn("GetRenderErrorChecksEnabled", {{}, {"boolean"}, "Returns the requested GL diagnostic error-check setting."},
           [](const Client&) {
               // Asks the hub directly because negating GetSwitch(ErrorChecksOff) would answer
               // true without a renderer. This way the missing renderer reads as false, like the
               // other switches.
               render::RenderStatsHub* s = Stats();
               return s != nullptr && s->GetRenderErrorChecksEnabled();
           });
    cls.Fn("SetStrictRenderValidation",
           {{"enable : boolean"},
            {},
            "Debug OpenGL: check errors per call and framebuffers per draw. Applied at the owner frame boundary."},
           [](Client&, bool on) { SetSwitch(render::StrictValidation, on); });
    cls.Fn("GetStrictRenderValidation", {{}, {"boolean"}, "Returns the requested strict rendering validation mode."},
           [](const Client&) { return GetSwitch(render::StrictValidation); });
    cls.Fn(
        "SetGpuFinishTiming",
        {{"enable : boolean"},
         {},
         "Profiling: with render stats on and no GPU timer queries (e.g. Mali GL ES), time each pass with glFinish at "
         "run boundaries. Serializes the GPU, so frame times are inflated while on; GetRenderProfile().gpuTiming then "
         "holds this frame's real per-pass GPU costs."},
        [](Client&, bool on) { SetSwitch(render::GpuFinishTiming, on); });
    // Reads the flag in the hub, so it answers at once after a set. The gpuTimingByFinish field of
    // GetRenderProfile comes from the published snapshot and may still describe an earlier frame.
    cls.Fn("GetGpuFinishTiming", {{}, {"boolean"}, "Returns the requested GPU finish-timing mode."},
           [](const Client&) { return GetSwitch(render::GpuFinishTiming); });
}

} // namespace yq::studio
