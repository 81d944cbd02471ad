// Statistics the server's script class hands to development tools: freshly built
// plain tables, nothing cached between calls.

#include "Studio/Server/Server.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/AssetSync.h"
#include "Core/CommandLine.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/LuaBind.h"
#include "Core/YQType.h"
#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingFlowControl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace yq::studio {

namespace {
// Turns server state into Lua tables for development tools: asset sync progress, prefab insertion
// times, streaming flow and dispatcher timings, plus two plain numbers. The small setters expect
// the target table on top of the Lua stack and leave it there, which lets the larger functions
// fill a row by calling them one after another. A finished row is then stored in its parent list,
// which pops it. Streaming figures take two steps: CollectStreamingStats copies the live records
// into plain structs, and PushStreamingStats later turns those into tables without touching the
// streaming state.
void SetString(lua_State* L, const char* key, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}
// Stores a Lua float, used for times, fractions and byte sizes. SetInteger keeps the integer
// subtype instead, so a script prints 3 and not 3.0.
void SetNumber(lua_State* L, const char* key, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}
// The push puts the value above the table, so the table sits at -2 when lua_setfield runs; that
// call pops the value and the table is on top again.
void SetInteger(lua_State* L, const char* key, lua_Integer value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}
void SetBool(lua_State* L, const char* key, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}

// A state without a case of its own reads as "queued". The text "up to date" never comes from
// here: PushAssetSyncStatus passes it directly for assets that had nothing to send.
const char* StateName(std::uint8_t state) {
    switch (state) {
    case AssetSyncStatusEntry::Sending:
        return "sending";
    case AssetSyncStatusEntry::Sent:
        return "sent";
    case AssetSyncStatusEntry::Registered:
        return "registered";
    default:
        return "queued";
    }
}

// Leaves one new table on top of the stack, which the caller must store or pop. The state comes in
// as text and not from e.state, because rows for up-to-date assets carry a state that StateName
// does not produce.
void PushEntry(lua_State* L, const AssetSyncStatusEntry& e, const char* state) {
    lua_createtable(L, 0, 11);
    SetString(L, "id", e.id.ToString());
    SetString(L, "path", e.path);
    SetString(L, "source", e.sourceName);
    SetString(L, "type", YQTypeGetName(e.type));
    // A double holds byte counts exactly up to 2^53, far beyond real file sizes.
    SetNumber(L, "size", static_cast<double>(e.size));
    SetString(L, "state", state);
    SetBool(L, "highPrio", e.highPriority);
    SetInteger(L, "position", static_cast<lua_Integer>(e.position));
    SetNumber(L, "progress", static_cast<double>(e.progress));
    SetNumber(L, "age", e.age);
}
} // namespace

// Pushes exactly one value, a table or nil, and reports that count to the binding. The list holds
// the client's sync entries first, then the startup assets it already had.
lua::StackReturn Server::PushAssetSyncStatus(lua_State* L, std::uint64_t clientId) const {
    // At the deepest point the stack holds the result table, the asset list, one row and the value
    // being set.
    lua::EnsureStack(L, 6);
    auto it = clientContexts.find(clientId);
    // An unknown id and an id whose context is null look the same to the script: a single nil.
    if (it == clientContexts.end() || !it->second) {
        lua_pushnil(L);
        return {1};
    }
    ClientContext& context = *it->second;
    std::vector<AssetSyncStatusEntry> states;
    context.GetAssetSync().GetStatus(states);
    // Only a size hint, and an upper one since some startup assets may be skipped. The cap of 1 <<
    // 20 keeps the later cast to int in range; a longer list still works, as Lua grows the table.
    const std::size_t room = std::min<std::size_t>(states.size() + context.upToDateStartupAssets.size(), 1 << 20);
    lua_createtable(L, 0, 2);
    SetBool(L, "helloAnswered", context.helloAnswered);
    // The list stays open above the result table while both loops fill it, and is attached under
    // "assets" only at the end.
    lua_createtable(L, static_cast<int>(room), 0);
    lua_Integer n = 1;
    std::set<Guid> listed;
    for (const AssetSyncStatusEntry& e : states) {
        PushEntry(L, e, StateName(e.state));
        // Storing the row pops it, so the list is on top again for the next one. Counting from 1
        // matches Lua arrays.
        lua_rawseti(L, -2, n++);
        // Remembers the id so that the second loop does not list the asset again: the sync entry,
        // with its real progress, wins over "up to date".
        listed.insert(e.id);
    }
    for (const std::shared_ptr<Asset>& asset : context.upToDateStartupAssets) {
        // Skipped assets do not advance n, so the list has no holes and its length stays reliable
        // in scripts.
        if (!asset || asset->deleted || listed.count(asset->id) != 0)
            continue;
        AssetSyncStatusEntry e;
        e.id = asset->id;
        e.path = asset->relativePath;
        // An asset without a source gets an empty source name instead of a null dereference.
        e.sourceName = asset->GetSource() ? asset->GetSource()->GetName() : std::string();
        e.type = asset->type;
        const std::int64_t size = FileSystem::GetFileSize(FilePath::FromUtf8(asset->fullPath));
        // A zero or negative size becomes 0. Cast directly, -1 would turn into a huge unsigned
        // number.
        e.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        PushEntry(L, e, "up to date");
        lua_rawseti(L, -2, n++);
    }
    // Pops the list into the result table, which leaves just that table as the one return value.
    lua_setfield(L, -2, "assets");
    return {1};
}

// Pushes an array with one row per prefab name. The "last" fields are passed on as stored, while
// the three summed times are divided by the number of insertions.
lua::StackReturn Server::PushInsertPrefabStats(lua_State* L) const {
    lua::EnsureStack(L, 4);
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(insertPrefabStats.size(), 1 << 20)), 0);
    lua_Integer n = 1;
    for (const auto& [name, s] : insertPrefabStats) {
        lua_createtable(L, 0, 8);
        SetString(L, "name", name);
        SetInteger(L, "cnt", static_cast<lua_Integer>(s.count));
        SetNumber(L, "lasttime", s.lastTime);
        SetNumber(L, "lastobjtime", s.lastObjTime);
        SetNumber(L, "lastinittime", s.lastInitTime);
        // The sums come out as averages per insertion.
        const double perInsert = s.count ? 1.0 / static_cast<double>(s.count) : 0.0;
        // With 4 insertions and a summed time of 2.0, perInsert is 0.25 and the script sees 0.5. A
        // count of 0 gives a factor of 0, so the averages read 0 and nothing is divided by zero.
        SetNumber(L, "time", s.time * perInsert);
        SetNumber(L, "objtime", s.objTime * perInsert);
        SetNumber(L, "inittime", s.initTime * perInsert);
        lua_rawseti(L, -2, n++);
    }
    return {1};
}

// Read from the stream settings and not from sceneStream_, so it answers even while that pointer
// is null. It is the limit, not the number of clients now connected.
std::int64_t Server::GetMaxConnections() const {
    return SceneStreamSettings().maxConnections;
}

// Gives the largest single queue, not the sum: queues of 1, 5 and 2 give 5. One slow client is
// enough to raise it.
std::int64_t Server::GetSceneSendQueueMax() const {
    // Without a scene stream there are no queues, which reads the same as all queues being empty.
    if (!sceneStream_)
        return 0;
    std::vector<std::uint64_t> ids;
    sceneStream_->GetClientIds(ids);
    std::uint64_t deepest = 0;
    for (std::uint64_t id : ids)
        deepest = std::max(deepest, sceneStream_->GetSendQueueSize(id));
    return static_cast<std::int32_t>(deepest);
}

// Copies the figures out by value, so the result stays usable after the streaming records change.
// The factors remain plain ratios here; PushStreamingStats turns them into percentages.
std::vector<StreamingClientStats> CollectStreamingStats() {
    // The records belong to the frame thread, which runs this.
    const kqstreaming::_KqStreaming& streaming = kqstreaming::GetStreaming();
    std::vector<StreamingClientStats> out;
    for (const auto& record : streaming.clients) {
        // Records without a client are left out, so the result can be shorter than
        // streaming.clients and its indices do not match that container's.
        if (!record.HasClient())
            continue;
        const auto& flow = record.flow;
        StreamingClientStats s;
        s.clientId = record.gid;
        // The stalling send rate is the record's highest data limit.
        s.stallingSendBPS = flow.config.maxLimit;
        s.freqRatio = flow.frequency.factor;
        s.dataRatio = flow.volume.factor;
        s.lagRatio = flow.lag.factor;
        // What the client reports of receiving this server's stream.
        s.lagDeviation = flow.peerStatus.deviation;
        s.lagMult = flow.peerStatus.lagFactor;
        s.lagFlowState = flow.peerStatus.lagState;
        s.freqMult = flow.peerStatus.frqFactor;
        s.freqFlowState = flow.peerStatus.frqState;
        out.push_back(s);
    }
    return out;
}

namespace {
// Single precision, truncated toward zero; a value no integer holds (a NaN or an
// infinity a peer made up) reads as 0.
lua_Integer Percent(float ratio, bool round) {
    // Adding 0.5 before the truncating cast rounds a non-negative ratio to the nearest percent:
    // 0.756 gives 76 with rounding and 75 without.
    const float v = ratio * 100.0f + (round ? 0.5f : 0.0f);
    // Tested after the multiplication, since scaling by 100 can itself overflow to infinity. The
    // bound lies just under 2^63, because casting a float that the integer type cannot hold is
    // undefined behaviour.
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e18f)
        return 0;
    return static_cast<lua_Integer>(v);
}
} // namespace

// Leaves one array on the stack, a row per record in the given order, and an empty array for no
// records. It returns no count, so a caller that hands the table to a script has to report the one
// result itself.
void PushStreamingStats(lua_State* L, const std::vector<StreamingClientStats>& records) {
    lua::EnsureStack(L, 4);
    // The 64 only limits the space reserved up front; further records are still added.
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(records.size(), 64)), 0);
    lua_Integer n = 1;
    for (const StreamingClientStats& r : records) {
        lua_createtable(L, 0, 11);
        // Ids past the integer range would be misread by scripts as negative: a number.
        if (r.clientId <= static_cast<std::uint64_t>(std::numeric_limits<lua_Integer>::max()))
            SetInteger(L, "clientID", static_cast<lua_Integer>(r.clientId));
        else
            SetNumber(L, "clientID", static_cast<double>(r.clientId));
        SetInteger(L, "stallingSendBPS", r.stallingSendBPS);
        // The three sending ratios are rounded, and kept in locals because the final ratio is
        // taken from the same rounded values.
        const lua_Integer freq = Percent(r.freqRatio, true);
        const lua_Integer data = Percent(r.dataRatio, true);
        const lua_Integer lag = Percent(r.lagRatio, true);
        SetInteger(L, "freqRatioPct", freq);
        SetInteger(L, "dataRatioPct", data);
        SetInteger(L, "lagRatioPct", lag);
        // The tightest of the three limits decides: 100, 80 and 95 give 80. Using the rounded
        // values means the result always equals one of the three fields above.
        SetInteger(L, "finalRatioPct", std::min({freq, data, lag}));
        // Scaled down by 1000 with the remainder dropped, so 2500 reads 2 and 999 reads 0.
        SetInteger(L, "senderRecvLagDeviation", r.lagDeviation / 1000);
        // The multipliers the peer reports are truncated, not rounded: 0.999 shows as 99, so a
        // value slightly under full never reads as 100.
        SetInteger(L, "senderRecvLagMultPct", Percent(r.lagMult, false));
        SetString(L, "senderRecvLagDeviationFlowState", kqstreaming::FlowStateName(r.lagFlowState, false));
        SetInteger(L, "senderRecvFreqMultPct", Percent(r.freqMult, false));
        SetString(L, "senderRecvFreqFlowState", kqstreaming::FlowStateName(r.freqFlowState, false));
        lua_rawseti(L, -2, n++);
    }
}

// Pushes a table keyed by name, with seconds as values, so scripts must walk it with pairs and
// cannot rely on an order. Should a name occur twice, the later value replaces the earlier one.
lua::StackReturn Server::PushMainDispatcherStats(lua_State* L) const {
    std::vector<std::pair<std::string, double>> stats;
    // The callback is optional. Without it the script gets an empty table, not nil, and can loop
    // over the result without a check.
    if (env_.mainDispatcherStats)
        stats = env_.mainDispatcherStats();
    lua::EnsureStack(L, 3);
    lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(stats.size(), 1 << 16)));
    for (const auto& [name, seconds] : stats) {
        lua_pushlstring(L, name.data(), name.size());
        lua_pushnumber(L, seconds);
        // With key and value pushed, the table lies at -3. The call pops both, which keeps the
        // stack level across iterations.
        lua_rawset(L, -3);
    }
    return {1};
}

} // namespace yq::studio
