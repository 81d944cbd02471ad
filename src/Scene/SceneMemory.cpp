// The scene's share of the application's memory report, and the legacy allocators'
// rows of the Lua memory report with their differences from a baseline.

#include "Core/Script/LuaBindCore.h"
#include "Core/Thread/MemoryReport.h"
#include "Scene/Component.h"
#include "Scene/Mesh.h"
#include "Scene/MeshOctree.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"
#include "Scene/VoxelDataResource.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <lua.hpp>

namespace yq::scene {

// Adds the scene's byte and count totals to a report, and turns a legacy measurement into named
// rows for Lua. CollectLegacyMemoryRows is the shared source of those rows: GetLogCounters reads
// them, and ResetLogCountersDif stores their counts in mLogCounterBaselines under the row name, so
// renaming a row detaches it from its baseline. The report sums component statistics, the spatial
// index, the scene's own containers and the pooled voxel resources; the last two use flat sizes
// per entry in places, so they are estimates.
void Scene::CollectMemoryUsage(MemoryReport& report) const {
    if (mRoot) {
        SceneMemoryStats stats;
        mRoot->CollectMemoryStats(stats);
        for (const auto& [name, n] : stats.bytes)
            report.AddBytes(name, static_cast<std::uint64_t>(n));
        for (const auto& [name, n] : stats.counts)
            report.AddCount(name, static_cast<std::uint64_t>(n));
    }
    if (mSpatialIndex)
        report.AddBytes("Scene - Mesh Storage", mSpatialIndex->GetMemoryUsage());
    // Capacity is counted, not size, because FlushInvalidatedMeshes clears this list but keeps its
    // storage.
    std::uint64_t sys = mInvalidatedMeshes.capacity() * sizeof(std::shared_ptr<Mesh>);
    sys += 48 * mVoxelDataComponents.size();
    sys += 64 * GetObjectCount();
    sys += 64 * GetComponentCount();
    for (const auto& [name, stats] : mScriptProfiles)
        sys += name.size() + 160;
    // The rendering lists kept between render calls: the draw items and their order.
    sys += mDrawItems.capacity() * sizeof(SceneDrawRecord) + mDrawOrder.capacity() * sizeof(std::uint32_t);
    report.AddBytes("Scene - Sys", sys);
    std::uint64_t pool = mVdrPool.bucket_count() * sizeof(void*) + sizeof(mVdrPool);
    std::uint64_t pooled = 0;
    for (const auto& [asset, entry] : mVdrPool) {
        pool += 72;
        for (const std::shared_ptr<VoxelDataResource>& resource : entry.instances) {
            if (resource)
                pool += resource->GetMemoryUsage();
        }
        pooled += entry.instances.size();
    }
    report.AddBytes("Scene - VDR Pool", pool);
    report.AddCount("Scene - VDR Pooled Objects", pooled);
    report.AddBytes("Memory YQ", LegacyMeasurement::TakenAt(0.0).GetTotalBytes());
}

std::vector<Scene::LegacyMemoryRow> Scene::CollectLegacyMemoryRows(const LegacyMeasurement& m) {
    std::vector<LegacyMemoryRow> rows;
    rows.reserve(m.rec.size() + LegacyMeasurement::kGeometryClasses + m.misc.size());
    for (const LegacyClassRec& r : m.rec) {
        std::string name = r.name;
        // The search resumes where the text was cut, so nested template arguments are cleaned too:
        // "class A<class B>" becomes "A<class B>" and then "A<B>".
        for (std::size_t at = name.find("class "); at != std::string::npos; at = name.find("class ", at))
            name.erase(at, 6);
        rows.push_back(LegacyMemoryRow{"yq " + name, std::string("legacy"), r.usedC, r});
    }
    // Indexed by the same i as m.Geometry(i) below, so the order must match the measurement's and
    // there must be a name for each of the kGeometryClasses.
    static const char* const kGeometryNames[] = {"yq geom mCoders", "yq geom mSizedElmPages", "yq geom mSizedElms",
                                                 "yq geom mEntities", "yq geom mSources"};
    for (std::size_t i = 0; i < LegacyMeasurement::kGeometryClasses; ++i)
        rows.push_back(LegacyMemoryRow{kGeometryNames[i], std::string("geom"), m.Geometry(i).usedC, m.Geometry(i)});
    for (const LegacyClassRec& r : m.misc)
        rows.push_back(LegacyMemoryRow{"yq misc " + r.name, std::string("misc"), r.usedC, r});
    // The live count is signed. Clamping at zero keeps a count of -1 from turning into
    // 18446744073709551615 in the unsigned row.
    const std::int64_t entities = YQRendVolume::_YQVVRenderer::LiveEntityCount();
    rows.push_back(LegacyMemoryRow{"Entity", std::string("counter"),
                                   static_cast<std::uint64_t>(std::max<std::int64_t>(entities, 0)), std::nullopt});
    // Without a legacy world this row is absent rather than zero.
    if (const LegacySceneWorld* world = GetLegacySceneWorld())
        rows.push_back(LegacyMemoryRow{"ZdObj2", std::string("counter"),
                                       static_cast<std::uint64_t>(world->objects.UsedCount()), std::nullopt});
    return rows;
}

namespace {
void SetInteger(lua_State* L, const char* key, std::uint64_t v) {
    lua_pushinteger(L, static_cast<lua_Integer>(v));
    lua_setfield(L, -2, key);
}
} // namespace

int Scene::GetLogCounters(lua_State* L) const {
    const LegacyMeasurement m = LegacyMeasurement::TakenAt(0.0);
    const std::vector<LegacyMemoryRow> rows = CollectLegacyMemoryRows(m);
    lua::EnsureStack(L, 4);
    // The row count is only a size hint to Lua. Capping it at 1048576 keeps the cast to int in
    // range, and further rows would still be stored.
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(rows.size(), 1u << 20)), 3);
    lua_Integer index = 0;
    for (const LegacyMemoryRow& row : rows) {
        lua_createtable(L, 0, 8);
        lua_pushlstring(L, row.name.data(), row.name.size());
        lua_setfield(L, -2, "name");
        if (row.group) {
            lua_pushlstring(L, row.group->data(), row.group->size());
            lua_setfield(L, -2, "group");
        }
        SetInteger(L, "cnt", row.count);
        const auto base = mLogCounterBaselines.find(row.name);
        // A row without a baseline reports its whole count. Otherwise the unsigned subtraction may
        // wrap: count 7 with baseline 10 gives 2^64 - 3, which the cast below turns into -3.
        const std::uint64_t dif = base == mLogCounterBaselines.end() ? row.count : row.count - base->second;
        // The difference is signed: a count below its baseline reads negative.
        lua_pushinteger(L, static_cast<lua_Integer>(dif));
        lua_setfield(L, -2, "dif");
        // Counter rows such as "Entity" carry no record, so their Lua tables lack these four
        // fields.
        if (row.record) {
            SetInteger(L, "all", row.record->allC);
            SetInteger(L, "typeSize", row.record->objSize);
            SetInteger(L, "usedBytes", row.record->UsedBytes());
            SetInteger(L, "allocBytes", row.record->AllocatedBytes());
        }
        lua_rawseti(L, -2, ++index);
    }
    lua_pushnumber(L, m.mTriggerTimestampS);
    lua_setfield(L, -2, "triggerTimestampS");
    lua_pushnumber(L, m.mMeasurementTimestampS);
    lua_setfield(L, -2, "measurementTimestampS");
    SetInteger(L, "totalAllocatedBytes", m.GetTotalBytes());
    return 1;
}

// Overwrites the baselines of the rows that exist now. A name missing from this measurement keeps
// its earlier baseline and is compared with it when the row returns.
void Scene::ResetLogCountersDif() {
    for (const LegacyMemoryRow& row : CollectLegacyMemoryRows(LegacyMeasurement::TakenAt(0.0)))
        mLogCounterBaselines[row.name] = row.count;
}

} // namespace yq::scene
