// Statistics of the voxel database collections for development scripts: the content of
// every collection's plotter head (pens, layer descriptors and their brick trees) and
// the memory and paging figures the world scene keeps per collection. Freshly built
// plain tables; inconsistencies are reported in the tables, never raised.

#include "Studio/Server/Server.h"

#include "Core/Script/LuaBind.h"
#include "Core/Thread/Logging.h"
#include "Database/ILayerManager.h"
#include "Database/Layer.h"
#include "Database/LayerLod.h"
#include "Database/LayerManager.h"
#include "Scene/Scene.h"
#include "game_volume/kqVolumeHead.h"

#include <cmath>
#include <algorithm>
#include <functional>
#include <optional>
#include <limits>
#include <string>

namespace yq::studio {

namespace {
// The table must be on top of the stack. The pushed value moves it to index -2, and lua_setfield
// pops the value again, so the table is back on top for the next field.
void SetInt(lua_State* L, const char* key, lua_Integer v) {
    lua_pushinteger(L, v);
    lua_setfield(L, -2, key);
}
void SetNum(lua_State* L, const char* key, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, key);
}
void SetText(lua_State* L, const char* key, const std::string& v) {
    // The length is passed explicitly, so a name containing a zero byte is not cut short.
    lua_pushlstring(L, v.data(), v.size());
    lua_setfield(L, -2, key);
}
// Counters past the integer range read as numbers rather than as negative integers.
void SetCount(lua_State* L, const char* key, std::uint64_t v) {
    // With 64-bit Lua integers, 2^63 - 1 is still pushed as an integer, while 2^63 becomes a
    // floating-point number and may lose low digits above that.
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<lua_Integer>::max()))
        SetInt(L, key, static_cast<lua_Integer>(v));
    else
        SetNum(L, key, static_cast<double>(v));
}
double FiniteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }
} // namespace

// Leaves exactly one new table on the stack. Collections without a plotter head are skipped and
// the rest are numbered without gaps, so a reader must use collectionId and not the array
// position: if only 0 and 3 have heads, entry 2 is collection 3.
void PushVolumeDbInfo(lua_State* L, const std::function<const volume::_KqVPlotterHead*(std::int32_t)>& heads) {
    // The deepest point needs seven slots: result, collection, pens, pen, layers, layer and the
    // value being set.
    lua::EnsureStack(L, 8);
    lua_newtable(L);
    lua_Integer n = 1;
    for (const std::int32_t id : {0, 1, 3}) {
        const volume::_KqVPlotterHead* head = heads ? heads(id) : nullptr;
        if (!head)
            continue;
        // A negative count is read as no pens, since it also sizes the Lua table and bounds the
        // loop.
        const int penCount = std::max(head->GetViewCount(), 0);
        lua_createtable(L, 0, 5);
        SetInt(L, "collectionId", id);
        SetText(L, "name", head->GetName());
        SetInt(L, "penC", penCount);
        lua_createtable(L, penCount, 0);
        const database::LayerManager* manager = head->GetLayerManager();
        for (int v = 0; v < penCount; ++v) {
            const volume::LodView& view = head->GetView(v);
            lua_createtable(L, 0, 3);
            SetInt(L, "penIndex", v);
            lua_newtable(L);
            lua_Integer unused = 0;
            lua_Integer layerN = 1;
            for (int j = 0; j < volume::kPlotterSlotCount; ++j) {
                const volume::LodSlotEntry& slot = view.slots[static_cast<std::size_t>(j)];
                // Index -1 marks a free slot, which is only counted. Used slots are packed
                // together but keep their slot number in ldescrIndex: with slots 0 and 3 in use,
                // layers[2].ldescrIndex is 3.
                if (slot.layerIndex == -1) {
                    ++unused;
                    continue;
                }
                lua_createtable(L, 0, 6);
                SetInt(L, "ldescrIndex", j);
                SetInt(L, "layerIdx", slot.layerIndex);
                SetInt(L, "lodIndex", slot.lodIndex);
                const database::Layer* layer = manager ? manager->GetLayer(slot.layerIndex) : nullptr;
                // The slot keeps both an index and a pointer. They must still lead to the same
                // layer; a mismatch means the pointer may be stale, so it is compared but not
                // followed. A missing manager ends up in the same error text.
                if (layer && layer == slot.layer) {
                    SetText(L, "layerName", layer->name);
                    if (slot.lod) {
                        const std::uint64_t bts = slot.lod->GetBtCount();
                        SetCount(L, "btC", bts);
                        // Estimated at 64 bytes per brick tree: 1000 trees give 64000.
                        SetCount(L, "approxSizeBytes", bts * 64);
                    } else {
                        SetText(L, "error", "Pen LOD not initialized - DB initialized badly, corrupted or not loaded "
                                            "fully?");
                    }
                } else {
                    SetText(L, "error", "Pen layer consistency check failed - was DB reloaded while ph was not "
                                        "re-initialized after?");
                }
                lua_rawseti(L, -2, layerN++);
            }
            lua_setfield(L, -2, "layers");
            SetInt(L, "unusedLDescrC", unused);
            // Lua arrays start at 1, so pen 0 sits at pens[1], while penIndex keeps the number
            // counted from 0.
            lua_rawseti(L, -2, v + 1);
        }
        lua_setfield(L, -2, "pens");
        lua_rawseti(L, -2, n++);
    }
}

// Returns one table in each case, an empty one when there is no world scene, so scripts can
// iterate over the result without a nil check.
lua::StackReturn Server::PushVolumeDbStats(lua_State* L) const {
    lua::EnsureStack(L, 6);
    lua_newtable(L);
    FirstScene* world = scene ? scene->GetWorldScene() : nullptr;
    if (!world)
        return {1};
    lua_Integer n = 1;
    // Asks for all ids from 0 to 3, including 2, which PushVolumeDbInfo leaves out.
    for (std::int32_t id = 0; id < 4; ++id) {
        database::LayerSetMemoryStats mem{};
        database::LayerSetPagingStats perf{};
        // Both hooks are optional. One that is unset or returns false only leaves out its own
        // sub-table; the collection is dropped when neither delivers.
        const bool memOk = env_.collectionMemoryUsage && env_.collectionMemoryUsage(*world, id, mem);
        const bool perfOk = env_.collectionPerfCounters && env_.collectionPerfCounters(*world, id, perf);
        if (!memOk && !perfOk)
            continue;
        lua_createtable(L, 0, 4);
        SetInt(L, "collectionId", id);
        // The name comes from the plotter head and is simply absent when the collection has none.
        if (const volume::_KqVPlotterHead* head = env_.plotterHead ? env_.plotterHead(id) : nullptr)
            SetText(L, "name", head->GetName());
        if (memOk) {
            lua_createtable(L, 0, 13);
            SetCount(L, "currentLoad", mem.currentLoad);
            SetCount(L, "peakLoad", mem.peakLoad);
            SetCount(L, "totalLoad", mem.totalLoad);
            // Scripts see pages under the name of blocks; the three block counts are page counts.
            SetCount(L, "currentBlockCount", mem.loadedPages);
            SetCount(L, "peakBlockCount", mem.peakLoadedPages);
            SetCount(L, "totalBlockCount", mem.totalPages);
            SetCount(L, "currentBTSize", mem.currentBtBytes);
            SetCount(L, "peakBTSize", mem.peakBtBytes);
            SetCount(L, "totalBTSize", mem.totalBtBytes);
            SetCount(L, "currentElmSize", mem.currentElmBytes);
            SetCount(L, "peakElmSize", mem.peakElmBytes);
            SetCount(L, "totalElmSize", mem.totalElmBytes);
            SetCount(L, "btDictionarySize", mem.blockStoreBytes);
            lua_setfield(L, -2, "mem");
        }
        if (perfOk) {
            lua_createtable(L, 0, 18);
            SetCount(L, "pageAccessCount", perf.accesses);
            SetCount(L, "pageHitCount", perf.hits);
            SetCount(L, "pageMissCount", perf.loads);
            // A ratio without any accesses may be NaN or infinite. The fallbacks make an unused
            // collection read as all hits and no misses.
            SetNum(L, "pageHitRatio", FiniteOr(perf.hitRatio, 1.0));
            SetNum(L, "pageMissRatio", FiniteOr(perf.loadRatio, 0.0));
            SetCount(L, "pageEvictCount", perf.evictions);
            SetCount(L, "pageDiskReadCount", perf.timedReads);
            SetNum(L, "pageDiskReadDurationMinMs", perf.minRead);
            SetNum(L, "pageDiskReadDurationMaxMs", perf.maxRead);
            // An average over no reads is reported as 0 in the same way.
            SetNum(L, "pageDiskReadAvgDurationMs", FiniteOr(perf.avgRead, 0.0));
            SetNum(L, "pageDiskReadTotalDurationMs", perf.totalRead);
            SetCount(L, "pageDiskWriteCount", perf.timedSaves);
            SetNum(L, "pageDiskWriteDurationMinMs", perf.minSave);
            SetNum(L, "pageDiskWriteDurationMaxMs", perf.maxSave);
            SetNum(L, "pageDiskWriteAvgDurationMs", FiniteOr(perf.avgSave, 0.0));
            SetNum(L, "pageDiskWriteTotalDurationMs", perf.totalSave);
            SetCount(L, "currentAccessorCount", perf.currentAccessors);
            SetCount(L, "peakAccessorCount", perf.peakAccessors);
            lua_setfield(L, -2, "perf");
        }
        lua_rawseti(L, -2, n++);
    }
    return {1};
}

namespace {
// Collection ids 0..3 only; anything else (fractions and NaN included) is logged.
std::optional<std::int32_t> CollectionId(double id) {
    // The range is checked before the cast, because converting a double that does not fit the
    // integer type is undefined. An id of 2.5 passes the range but fails the floor comparison.
    if (std::isfinite(id) && id >= 0 && id <= 3 && std::floor(id) == id)
        return static_cast<std::int32_t>(id);
    YQ_LOG_ERROR("Invalid collection id : {}", id);
    return std::nullopt;
}
} // namespace

// Returns 0 for a bad id, a missing world or an unset hook, so a script cannot tell these from a
// real load of 0. Only the bad id is logged.
std::int64_t Server::GetCollectionPreferredLoad(double collectionId) const {
    const std::optional<std::int32_t> id = CollectionId(collectionId);
    FirstScene* world = scene ? scene->GetWorldScene() : nullptr;
    if (!id || !world || !env_.getCollectionPreferredLoad)
        return 0;
    const std::uint64_t load = env_.getCollectionPreferredLoad(*world, *id);
    // Lua integers are signed: loads above the largest signed value are capped there, as a plain
    // cast would turn them negative.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(load, std::numeric_limits<std::int64_t>::max()));
}

// The id and the load are checked before the world is looked up, so bad arguments are logged even
// without a scene. Valid ones are ignored silently when there is no world or no hook.
void Server::SetCollectionPreferredLoad(double collectionId, std::int64_t preferredLoad) {
    const std::optional<std::int32_t> id = CollectionId(collectionId);
    if (!id)
        return;
    if (preferredLoad < 0) {
        // A negative load read as unsigned would ask for the whole address space.
        YQ_LOG_ERROR("SetCollectionPreferredLoad: the preferred load must not be negative ({})", preferredLoad);
        return;
    }
    FirstScene* world = scene ? scene->GetWorldScene() : nullptr;
    if (world && env_.setCollectionPreferredLoad)
        env_.setCollectionPreferredLoad(*world, *id, static_cast<std::uint64_t>(preferredLoad));
}

} // namespace yq::studio
