// Saving a voxel atlas object: its layers are copied from the atlas collection into the
// impex collection (moved so that the object's centre is the origin), the impex levels
// are rebuilt, colours compressed, and the impex layer set is exported as a voxel scene
// file (written beside the target and renamed over it).
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/FirstSceneInternal.h"

#include "Core/File/FilePath.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "Database/Private/ImportExport/KqEncExporter.h"
#include "Database/kqGfxStructs/yqVMatTable.h"
#include "Scene/VoxelWorld.h"
#include "game_volume/kqVolumeAgentAtlasGraph.h"
#include "game_volume/kqVolumeAgentGeometryCopy.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumePlotterHead.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yq::studio {

namespace {

// Saving and loading both pass an object's voxels through this one collection and replace what it
// held, so one of them has to finish before the next starts.
constexpr std::int32_t kImpexCollection = 1;
// The layer setting under which the voxel scene writer stores a layer's bricks.
constexpr std::uint32_t kStoredWithBricks = 4;
// Loaded atlas objects stand in bands along x of at least 2^20 (128 m at 1/8192 m).
constexpr std::int32_t kBandShift = 20;

// Null when the collection has no layer manager or no layer in slot 0. Callers test the result
// before they use levels.
database::Layer* OccupancyOf(const volume::_KqVPlotterHead& head) {
    database::LayerManager* layers = head.GetLayerManager();
    return layers ? layers->GetLayer(head.GetSlot(0)) : nullptr;
}

// One occupancy level of the atlas collection as the resource's statistics walk sees it.
class AtlasOccupancyLevel final : public scene::OccupancyLevel {
public:
    // Only a reference is kept. The level belongs to the collection and has to outlive this view,
    // so dropping or setting up the atlas collection again ends its use.
    explicit AtlasOccupancyLevel(database::LayerLod& lod) : lod_(lod) {}
    std::int32_t BtShift() const override { return static_cast<std::int32_t>(lod_.btShift); }
    std::int32_t VoxelShift() const override { return static_cast<std::int32_t>(lod_.voxelShift); }
    // Hands each brick that has data to the callback, with its position and its 64 bytes as eight
    // words. The words are a copy on the stack and last only for the call, so a callback that
    // needs them later must copy them.
    void ForEachBrick(const scene::VoxelBox& box, const BrickFn& fn) const override {
        database::Box3i b;
        b.min = {box.min[0], box.min[1], box.min[2]};
        b.max = {box.max[0], box.max[1], box.max[2]};
        for (database::ReadBtIterator it = lod_.ReadBtIteratorAabb(b, false); it.IsValid(); it.Next()) {
            const std::uint8_t* data = it.GetReadData();
            if (!data)
                continue;
            std::uint64_t bits[8];
            std::memcpy(bits, data, sizeof bits);
            const database::Vec3i p = it.GetBtPos();
            const std::int32_t pos[3] = {p.x, p.y, p.z};
            fn(pos, bits);
        }
    }

private:
    database::LayerLod& lod_;
};

// The layers an atlas object is saved with: the occupancy, the colours, normals and
// material layers, then one layer per base material.
std::vector<std::string> SavedLayerNames() {
    // This one list drives saving, loading and clearing. A layer left out of it is not written to
    // the file, and its bricks also stay behind when an object is removed. Names that a collection
    // does not have do no harm, because every user looks them up first.
    std::vector<std::string> names = {"volume",          "rend/color4", "rend/color32", "rend/color4bck",
                                      "rend/color32bck", "rend/n16",    "metallicity4", "roughness4"};
    const std::int32_t n = YQ_VOLUME_MAT::gBaseMatTable.GetMatCount();
    for (std::int32_t i = 0; i < n; ++i)
        if (const auto* m = YQ_VOLUME_MAT::gBaseMatTable.GetMat(static_cast<std::uint64_t>(i)))
            names.emplace_back(m->name);
    return names;
}

// Rounds to multiples of 2^shift, towards minus infinity also for negative values: with a shift of
// 3, 13 gives 8 and -5 gives -8.
std::int64_t FloorTo(std::int64_t v, std::int32_t shift) { return (v >> shift) << shift; }
// Adding one less than the unit before rounding down leaves exact multiples alone: with a shift of
// 3, 13 gives 16, 16 stays 16 and -5 gives 0.
std::int64_t CeilTo(std::int64_t v, std::int32_t shift) {
    const std::int64_t unit = std::int64_t{1} << shift;
    return ((v + unit - 1) >> shift) << shift;
}
// Holds a 64-bit value at the nearest 32-bit limit. A plain cast would wrap a large positive
// coordinate to a negative one and turn a box inside out.
std::int32_t Sat32(std::int64_t v) {
    return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

} // namespace

// The caller owns the returned view but not the level behind it. The view reads the live
// collection, so it shows later changes to the voxels. Null is returned for a level the occupancy
// does not have.
std::unique_ptr<scene::OccupancyLevel> FirstScene::MakeAtlasOccupancy(std::int32_t lod) {
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(kAtlasCollection);
    database::Layer* occupancy = head ? OccupancyOf(*head) : nullptr;
    if (!occupancy || lod < 0 || static_cast<std::uint32_t>(lod) >= occupancy->GetLodCount())
        return nullptr;
    database::LayerLod* level = occupancy->GetLod(static_cast<std::uint32_t>(lod));
    if (!level)
        return nullptr;
    return std::make_unique<AtlasOccupancyLevel>(*level);
}

// Returns false when a collection or the requested level is not there, and otherwise what the file
// export returns. A layer that copies nothing or fails to compress is only logged. The atlas
// collection is only read; the impex collection is emptied and left holding the copy.
bool FirstScene::SaveAtlasObject(const scene::AtlasSaveRequest& request) {
    // The stages are the resource's save: their messages are logged where it asks, and
    // their times are taken on its stage timer when it gives one.
    YQ_LOG_PLACE(own);
    const spdlog::source_loc& at = request.place != nullptr ? *request.place : own;
    using Clock = std::chrono::steady_clock;
    Clock::time_point stage = Clock::now();
    // Each call ends one stage and starts the next, so it has to be called exactly once per stage
    // and in order. The local clock restarts even when the request's own timer supplies the
    // result.
    const auto endStage = [&]() -> double {
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - stage).count();
        stage = now;
        return request.endStage ? request.endStage() : seconds;
    };
    // Cleared at the start, so a save that stops early does not leave the times of the one before.
    lastAtlasSaveTimes = AtlasSaveTimes{};
    volume::CollectionTable& table = volume::GetCollectionTable();
    volume::_KqVPlotterHead* atlas = table.Get(kAtlasCollection);
    database::Layer* occupancy = atlas ? OccupancyOf(*atlas) : nullptr;
    if (!occupancy || !atlas->GetLayerManager() || !table.Get(kImpexCollection)) {
        YQ_LOG_AT_PLACE(at, spdlog::level::err, "VoxelDataResource::Save: the atlas or impex collection is not set up");
        return false;
    }

    // The element names the object's finest level and the text its copies carry.
    std::int32_t g = request.terminalLod;
    LegacySceneWorld* world = GetLegacySceneWorld();
    if (const LegacySceneWorld::AtlasElementEntry* entry = world->FindAtlasElement(request.atlasElement)) {
        // The world keeps an object's voxel segment beside the object; the atlas agent reads
        // it as the object's "mxv" attachment, and reports an object that has none.
        dbSegmPtr ref;
        // The reference, the attachment and the object are linked by plain pointers into this
        // block, so they serve only the call below and must not be kept. An object without a
        // segment goes in with no attachment.
        LegacyAttachment mxv;
        LegacyObject object;
        if (const LegacySceneWorld::VoxelSegment* segment = world->FindVoxelSegment(entry->objectIndex)) {
            ref.x = segment->pos[0], ref.y = segment->pos[1], ref.z = segment->pos[2];
            ref.collectionId = segment->collection;
            ref.lod_i = segment->lod;
            ref.target_sdp = segment->targetSdp;
            mxv.tag = kLegacyTagMxv;
            mxv.pointer = &ref;
            object.attachments = &mxv;
        }
        const YQPlotterAgent::AtlasElm copy = YQPlotterAgent::_AtlasGraphAgent::GetAtlasElmCopy(&object, atlas, 1);
        if (copy.Kind() == YQPlotterAgent::_AtlasGraphAgent::kAtlasElementKind) {
            const std::int32_t a = copy.TerminalLod();
            // Lower numbers are finer levels. If the element ends at 2 and the request asks for 0,
            // the copy runs at 2, since the object has nothing finer. If the request asks for 4,
            // it stays at 4 and levels 2 and 3 are left out of the file.
            if (request.terminalLod < a) {
                YQ_LOG_AT_PLACE(
                    at, spdlog::level::warn,
                    "There's a mismatch between atlas elm terminal lod={} and the vdr terminal voxel lod={} "
                    "- vdr should not reference a deeper lod than atlas elm terminal lod!",
                    a, request.terminalLod);
                g = a;
            } else if (request.terminalLod > a) {
                YQ_LOG_AT_PLACE(at, spdlog::level::warn,
                                "Atlas elm terminal lod={} and the vdr terminal voxel lod={} are not the same - saving "
                                "object set up this way will ignore some of the deepest LOD(s) - no problem if this is "
                                "delibeerate, maybe the object should have actual data at lower than max resolution",
                                a, request.terminalLod);
            }
        }
    }
    // The copy runs at one level of the atlas collection; a level it does not have has
    // nothing to save.
    const database::LayerLod* levelG =
        g >= 0 && static_cast<std::uint32_t>(g) < occupancy->GetLodCount() ? occupancy->GetLod(static_cast<std::uint32_t>(g))
                                                                           : nullptr;
    // The level may come straight from the request, negative or too large, so it is tested here
    // before the impex collection is emptied.
    if (!levelG) {
        YQ_LOG_AT_PLACE(at, spdlog::level::err,
                        "VoxelDataResource::Save: level {} is not a level of the atlas collection", g);
        return false;
    }
    const std::int32_t sdp = static_cast<std::int32_t>(levelG->voxelShift);

    // The impex collection is emptied and set up again so that its finest level is the
    // atlas level copied.
    DropCollectionStorage(kImpexCollection);
    // A voxel shift of 13 is one metre at 8192 units to the metre, so the depth offset is counted
    // from there: a shift of 6 gives -7, voxels of 1/128 m.
    if (SetupImpexCollection(sdp - 13, true, FilePath()) != 0) {
        YQ_LOG_AT_PLACE(at, spdlog::level::err, "VoxelDataResource::Save: the impex collection could not be set up");
        return false;
    }
    // The head is fetched only now, after the collection was dropped and set up anew; a pointer
    // taken before that could not be relied on.
    volume::_KqVPlotterHead* impex = table.Get(kImpexCollection);
    database::LayerManager* impexLayers = impex ? impex->GetLayerManager() : nullptr;
    if (!impexLayers)
        return false;
    lastAtlasSaveTimes.prepare = endStage();
    YQ_LOG_AT_PLACE(at, spdlog::level::info, "VoxelDataResource::Save: time to prepare : {}s",
                    lastAtlasSaveTimes.prepare);

    // Copies, one task per layer on the frame pool (in place when the program has none).
    const scene::VoxelBox& box = request.copyBox;
    // The context names the source collection and is shared by all copy tasks, so it is filled
    // before the first one starts.
    YQPlotterAgent::_AgentContext context;
    context.ResetSlots();
    context.slots[0] = {atlas, kAtlasCollection};
    struct Result {
        std::string name;
        YQPlotterAgent::_CopyStats stats;
    };
    // Runs on pool threads and refers to locals of this method, which is why every future has to
    // be collected before the method goes on. Each task writes a layer of its own name.
    auto copyOne = [&, sdp](const std::string& name) {
        YQPlotterAgent::_CopyConstraint options;
        const database::Layer* layer =
            atlas->GetLayerManager()->FindLayer(name.c_str(), database::LayerManager::WholeWord);
        const database::LayerLod* lod =
            layer && static_cast<std::uint32_t>(g) < layer->GetLodCount() ? layer->GetLod(static_cast<std::uint32_t>(g))
                                                                         : nullptr;
        // The box is widened to steps of two bricks, measured in the layer's own brick size, since
        // layers need not share one. With a brick shift of 9 the step is 1024, so 1500 to 2500
        // becomes 1024 to 3072. A layer without this level falls back to a step of 2.
        const std::int32_t s = lod ? static_cast<std::int32_t>(lod->btShift) : 0;
        options.test = YQPlotterAgent::CT_IN_AABB;
        options.aabb = volume::Box3::Make(Sat32(FloorTo(box.min[0], s + 1)), Sat32(FloorTo(box.min[1], s + 1)),
                                          Sat32(FloorTo(box.min[2], s + 1)), Sat32(CeilTo(box.max[0], s + 1)),
                                          Sat32(CeilTo(box.max[1], s + 1)), Sat32(CeilTo(box.max[2], s + 1)));
        // Equal limits confine the copy to a single level. The coarser levels are not copied but
        // rebuilt in the impex collection afterwards.
        options.min_sdp = static_cast<std::uint8_t>(sdp);
        options.max_sdp = static_cast<std::uint8_t>(sdp);
        YQPlotterAgent::_CopyTransf transf;
        // Moving by the negated centre puts the object's centre at the origin of the file.
        transf.dPosWc = {-request.centre[0], -request.centre[1], -request.centre[2]};
        YQPlotterAgent::_CopyStats stats;
        YQPlotterAgent::_GeometryCopyAgent::CopyLayerByName(context, stats, impex, name, 0,
                                                            database::LayerManager::WholeWord, 0, options, transf, 0,
                                                            nullptr);
        return Result{name, stats};
    };
    std::vector<std::string> names;
    // Layers the atlas collection does not have are dropped here, so no task is started for them.
    // 0xFFFFFFFF is the index for a name that was not found.
    for (const std::string& name : SavedLayerNames())
        if (atlas->GetLayerManager()->FindLayerIndex(name.c_str(), database::LayerManager::WholeWord) != 0xFFFFFFFFu)
            names.push_back(name);
    std::vector<std::future<Result>> futures;
    futures.reserve(64);
    ThreadPool* pool = ThreadPools::GetFramePool();
    for (const std::string& name : names) {
        // A packaged task can be moved but not copied; the shared pointer lets the posted lambda
        // be copied and keeps the task alive until it has run. The name is captured by value
        // because the pool may run it later.
        auto task = std::make_shared<std::packaged_task<Result()>>([&copyOne, name] { return copyOne(name); });
        futures.push_back(task->get_future());
        if (pool)
            pool->Post([task] { (*task)(); });
        else
            (*task)();
    }
    // Waiting here ends the use of the shared locals and makes sure that all layers are complete
    // before the levels are rebuilt. Results are logged in the order of the names, not in the
    // order the tasks finish.
    for (auto& f : futures) {
        const Result r = f.get();
        YQ_LOG_AT_PLACE(at, spdlog::level::info, "  layer {} load_bt:{} load_sep:{} store_bt:{} store_sep:{}", r.name,
                        r.stats.src_bt_removed_c, r.stats.scan_vx_c, r.stats.store_bt_c, r.stats.store_sep_vx_c);
    }

    lastAtlasSaveTimes.copy = endStage();
    YQ_LOG_AT_PLACE(at, spdlog::level::info, "VoxelDataResource::Save: time to copy : {}s", lastAtlasSaveTimes.copy);

    // The copied layers are what the file is for: they are written with their bricks
    // (the layer set's other layers only by name and levels).
    for (const std::string& name : names)
        if (database::Layer* layer = impexLayers->FindLayer(name.c_str(), database::LayerManager::WholeWord))
            layer->paramB = kStoredWithBricks;

    ValidateAndFixLodsInVoxelDB(kImpexCollection, true);
    lastAtlasSaveTimes.lodRebuild = endStage();
    YQ_LOG_AT_PLACE(at, spdlog::level::info, "VoxelDataResource::Save: time to reconstruct LODs: {}s",
                    lastAtlasSaveTimes.lodRebuild);
    // Without an occupancy layer the count falls back to 1, so the last level is 0 and not -1.
    const std::int32_t last = static_cast<std::int32_t>(OccupancyOf(*impex) ? OccupancyOf(*impex)->GetLodCount() : 1) - 1;
    // Builds the compressed colours of all levels from the 32-bit ones, so it has to follow the
    // rebuild that fills the coarser levels. Names are matched by their ending, and "rend/color32"
    // is not an ending of "rend/color32bck", which keeps the two pairs apart.
    const auto compress = [&](const char* from, const char* to) {
        const auto src = static_cast<std::int32_t>(impexLayers->FindLayerIndex(from, database::LayerManager::EndsWith));
        const auto dst = static_cast<std::int32_t>(impexLayers->FindLayerIndex(to, database::LayerManager::EndsWith));
        // Kept in the file: a loaded object's next save rebuilds its blocks from them (blocks can't move half a brick or be repainted in part).
        return impex->CompressC32ToC4(src, dst, 0, last, false, nullptr);
    };
    const int c1 = compress("rend/color32", "rend/color4");
    const int c2 = compress("rend/color32bck", "rend/color4bck");
    // An object without colours is still saved, so this is a warning and does not change the
    // result.
    if (c1 != 0 || c2 != 0)
        YQ_LOG_AT_PLACE(at, spdlog::level::warn, "CompressC32ToC4 : no data ?");
    lastAtlasSaveTimes.compress = endStage();
    YQ_LOG_AT_PLACE(at, spdlog::level::info, "VoxelDataResource::Save: time to compress : {}s",
                    lastAtlasSaveTimes.compress);
    YQ_LOG_AT_PLACE(
        at, spdlog::level::warn,
        "VoxelDataResource::Save: saving unoptimized DB content from impexPH to {} - optimization would be too "
        "slow in some cases - fix this by doing LOD reconstruction, compression, DB optimization and saving with "
        "an asyncImpexPh (that may need an array of sync impexes - TODO later)",
        request.path);
    database::ExportSettings settings;
    settings.encoding = 3;
    settings.blockSize = 1u << 20;
    // A quick save lowers the quality from 75 to 20; the other settings are the same for both.
    settings.quality = request.quick ? 20 : 75;
    settings.firstLodWithData = -1;
    const bool written = impexLayers->SaveVoxelSceneFile(request.path, &settings);
    // Measured directly from the start of the stage and not through endStage, so the request's
    // timer is not called for the export.
    lastAtlasSaveTimes.exportFile = std::chrono::duration<double>(Clock::now() - stage).count();
    return written;
}


// Reads the file into the impex collection, copies its finest level into a free band of the atlas
// collection, rebuilds the coarser levels there, and then makes and binds the object. Returns the
// object's index or -1. The index and level outputs are reset on entry, while placedBox is written
// only on success. Failures after the copy clear the voxels again.
std::int32_t FirstScene::LoadVoxelAtlasObject(const FilePath& file, const std::string& name, std::int32_t* elementIndex,
                                              std::int32_t* entityId, std::int32_t* level, AABBi* placedBox) {
    if (elementIndex)
        *elementIndex = -1;
    if (entityId)
        *entityId = -1;
    if (level)
        *level = 0;
    volume::CollectionTable& table = volume::GetCollectionTable();
    AABBi content = AABBi::Empty();
    if (!LoadVoxelDBFromDisk(file, kImpexCollection, &content)) {
        YQ_LOG_ERROR("LoadVoxelAtlasObject: '{}' could not be read", file.ToUTF8());
        return -1;
    }
    volume::_KqVPlotterHead* impex = table.Get(kImpexCollection);
    database::Layer* impexOccupancy = impex ? OccupancyOf(*impex) : nullptr;
    const database::LayerLod* finest = impexOccupancy ? impexOccupancy->GetLod(0) : nullptr;
    if (!finest || content.IsEmpty()) {
        YQ_LOG_ERROR("LoadVoxelAtlasObject: '{}' holds no voxels", file.ToUTF8());
        return -1;
    }
    // The first object loaded sets the atlas collection up with its finest voxels as the
    // atlas's finest level.
    if (volume::_KqVPlotterHead* head = table.Get(kAtlasCollection);
        !head || !head->GetLayerManager() || !OccupancyOf(*head)) {
        // Here too the depth is counted from a shift of 13: a shift of 6 gives -7. The accepted
        // range of -13 to 13 covers voxel shifts from 0 to 26.
        const std::int32_t depth = static_cast<std::int32_t>(finest->voxelShift) - 13;
        if (depth < -13 || depth > 13) {
            YQ_LOG_ERROR("LoadVoxelAtlasObject: the voxels of '{}' are of no size the atlas takes (shift {})",
                         file.ToUTF8(), finest->voxelShift);
            return -1;
        }
        YQ_LOG_INFO("LoadVoxelAtlasObject: setting the atlas collection up (depth offset {})", depth);
        if (SetupCollection(kAtlasCollection, depth, true, FilePath()) != 0)
            return -1;
    }
    volume::_KqVPlotterHead* atlas = table.Get(kAtlasCollection);
    database::Layer* atlasOccupancy = atlas ? OccupancyOf(*atlas) : nullptr;
    if (!atlasOccupancy || !atlas->GetLayerManager()) {
        YQ_LOG_ERROR("LoadVoxelAtlasObject: the atlas collection is not set up; '{}' not loaded", file.ToUTF8());
        return -1;
    }
    // The file's finest voxels land on the atlas level of the same size.
    const std::int32_t sdp = static_cast<std::int32_t>(finest->voxelShift);
    // Stays at -1 when no level has the file's voxel size. Nothing is resampled, so a file with
    // voxels finer than the atlas's level 0 is refused.
    std::int32_t g = -1;
    for (std::uint32_t i = 0; i < atlasOccupancy->GetLodCount() && g < 0; ++i) {
        const database::LayerLod* lod = atlasOccupancy->GetLod(i);
        if (lod && static_cast<std::int32_t>(lod->voxelShift) == sdp)
            g = static_cast<std::int32_t>(i);
    }
    if (g < 0) {
        YQ_LOG_ERROR("LoadVoxelAtlasObject: the atlas collection has no level of the voxel size of '{}' (shift {})",
                     file.ToUTF8(), sdp);
        return -1;
    }
    // Every loaded object takes a band of its own along x, aligned to whole bands so the
    // copy moves whole bricks (and a band's bricks at its level are its own); the band is
    // as wide as the object. A removed object's band serves the next load.
    const std::int32_t bandShift = std::max<std::int32_t>(
        kBandShift, static_cast<std::int32_t>(atlasOccupancy->GetLod(static_cast<std::uint32_t>(g))->btShift));
    const std::int64_t band = std::int64_t{1} << bandShift;
    // The object keeps its offset within a band, so it may reach into one band more than its size
    // alone needs; the extra band covers that. With a shift of 20, content from 1000000 to 1100000
    // rounds to one band of 1048576 units but crosses into a second, and the width of 2097152
    // holds both.
    const std::int64_t width = CeilTo(static_cast<std::int64_t>(content.max[0]) - content.min[0], bandShift) + band;
    // Height and depth are the largest y and z after the move, since the minimum then lies in the
    // first band above zero. They are compared with the 32-bit limit below.
    const std::int64_t height = static_cast<std::int64_t>(content.max[1]) - FloorTo(content.min[1], bandShift);
    const std::int64_t depth = static_cast<std::int64_t>(content.max[2]) - FloorTo(content.min[2], bandShift);
    const std::optional<std::int64_t> start = FindFreeAtlasBand(width, bandShift);
    if (!start || height > INT32_MAX || depth > INT32_MAX) {
        YQ_LOG_ERROR("LoadVoxelAtlasObject: no room left in the atlas collection for '{}'", file.ToUTF8());
        return -1;
    }
    // All three moves are whole multiples of the band. A minimum y of -300000 rounds down to
    // -1048576, so the content moves up by 1048576 and starts at 748576.
    const std::int64_t shift[3] = {*start - FloorTo(content.min[0], bandShift), -FloorTo(content.min[1], bandShift),
                                   -FloorTo(content.min[2], bandShift)};
    YQPlotterAgent::_AgentContext context;
    context.ResetSlots();
    context.slots[0] = {impex, kImpexCollection};
    for (const std::string& layerName : SavedLayerNames()) {
        // A layer is copied only when both collections have it. Older or simpler content without
        // some material layer therefore loads with the layers it has.
        if (impex->GetLayerManager()->FindLayerIndex(layerName.c_str(), database::LayerManager::WholeWord) ==
                0xFFFFFFFFu ||
            atlas->GetLayerManager()->FindLayerIndex(layerName.c_str(), database::LayerManager::WholeWord) ==
                0xFFFFFFFFu)
            continue;
        YQPlotterAgent::_CopyConstraint options;
        options.test = YQPlotterAgent::CT_IN_AABB;
        // The box is in the file's coordinates, before the move; the move is given separately and
        // applies to what is found inside.
        options.aabb = volume::Box3::Make(content.min[0], content.min[1], content.min[2], content.max[0],
                                          content.max[1], content.max[2]);
        options.min_sdp = static_cast<std::uint8_t>(sdp);
        options.max_sdp = static_cast<std::uint8_t>(sdp);
        YQPlotterAgent::_CopyTransf transf;
        transf.dPosWc = {Sat32(shift[0]), Sat32(shift[1]), Sat32(shift[2])};
        YQPlotterAgent::_CopyStats stats;
        YQPlotterAgent::_GeometryCopyAgent::CopyLayerByName(context, stats, atlas, layerName, 0,
                                                            database::LayerManager::WholeWord, 0, options, transf, 0,
                                                            nullptr);
    }
    AABBi placed;
    for (int a = 0; a < 3; ++a) {
        placed.min[a] = Sat32(content.min[a] + shift[a]);
        placed.max[a] = Sat32(content.max[a] + shift[a]);
    }
    // The copy filled only level g, so the levels above it are built here from the occupancy. This
    // has to come before the binding, which scans a coarser level and would otherwise see no
    // content.
    atlas->DownsampleLods(atlas->GetSlot(0), g, static_cast<int>(atlasOccupancy->GetLodCount()) - 1, false,
                          volume::Box3::Make(placed.min[0], placed.min[1], placed.min[2], placed.max[0], placed.max[1],
                                             placed.max[2]),
                          false, false);
    // The record keeps the reserved range as well as the placed box: the first tells
    // FindFreeAtlasBand what is taken, the second tells ClearAtlasBand what to wipe.
    AtlasBand taken;
    taken.start = *start;
    taken.width = width;
    taken.placed = placed;
    taken.level = g;
    taken.shift = bandShift;
    const std::int32_t object = CreateVoxelAtlasObject(name, placed, g, elementIndex);
    // No object index exists yet to file the band under, so the copied voxels are cleared directly
    // through the local record.
    if (object < 0) {
        ClearAtlasBand(taken);
        return -1;
    }
    // The band is recorded before the binding, because the failure path below calls
    // RemoveVoxelAtlasObject, which does nothing for an index without one.
    atlasBands_[object] = taken;
    if (BindVoxelAtlasObject(object, file.ToUTF8(), entityId) != 0) {
        YQ_LOG_ERROR("LoadVoxelAtlasObject: '{}' was loaded but could not be bound", file.ToUTF8());
        // The binding can fail after it has given out an entity, so that entity is removed first,
        // before the object it refers to.
        if (entityId && *entityId >= 0)
            RemoveEntity(*entityId);
        RemoveVoxelAtlasObject(object);
        if (elementIndex)
            *elementIndex = -1;
        if (entityId)
            *entityId = -1;
        return -1;
    }
    if (level)
        *level = g;
    if (placedBox)
        *placedBox = placed;
    return object;
}

// First fit along x from 0 upwards. With U as one band unit, ranges held at 0 to 2U and 3U to 5U
// put a width of U at 2U, while a width of 2U goes to 5U. Nothing is reserved here: the range
// counts as taken only once the caller has added it to atlasBands_.
std::optional<std::int64_t> FirstScene::FindFreeAtlasBand(std::int64_t width, std::int32_t alignShift) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> held;
    held.reserve(atlasBands_.size());
    for (const auto& [index, band] : atlasBands_)
        held.emplace_back(band.start, band.start + band.width);
    // The bands are kept by object index, which says nothing about their place, and the search
    // below needs them in order of x.
    std::sort(held.begin(), held.end());
    std::int64_t at = 0;
    for (const auto& [from, to] : held) {
        if (at + width <= from)
            break;
        // Held bands may have been aligned to a smaller step than the one asked for now, so their
        // end is rounded up again. Taking the maximum keeps the position from moving back.
        at = std::max(at, CeilTo(to, alignShift));
    }
    // The end is tested and not only the start, so that every coordinate in the band fits 32 bits.
    if (at + width > INT32_MAX)
        return std::nullopt;
    return at;
}

// The furthest end of any held band, or 0 when there is none. Gaps left by removed objects are not
// subtracted, so this is a reach and not the amount in use.
std::int64_t FirstScene::GetAtlasBandExtent() const {
    std::int64_t end = 0;
    for (const auto& [index, band] : atlasBands_)
        end = std::max(end, band.start + band.width);
    return end;
}

// Wipes an object's voxels from the atlas collection but leaves atlasBands_ alone, so it also
// serves a band that was never recorded. A record with an empty box or no level is ignored.
void FirstScene::ClearAtlasBand(const AtlasBand& band) {
    volume::_KqVPlotterHead* atlas = volume::GetCollectionTable().Get(kAtlasCollection);
    database::Layer* occupancy = atlas ? OccupancyOf(*atlas) : nullptr;
    if (!occupancy || !atlas->GetLayerManager() || band.placed.IsEmpty() || band.level < 0)
        return;
    const volume::Box3 box = volume::Box3::Make(band.placed.min[0], band.placed.min[1], band.placed.min[2],
                                                band.placed.max[0], band.placed.max[1], band.placed.max[2]);
    // From the band's level up, the bricks no larger than the band lie inside it and are
    // the object's alone; coarser bricks are shared with the neighbours.
    for (const std::string& name : SavedLayerNames()) {
        database::Layer* layer = atlas->GetLayerManager()->FindLayer(name.c_str(), database::LayerManager::WholeWord);
        // The occupancy is left for last, because its coarser levels are rebuilt and not just
        // cleared.
        if (!layer || layer == occupancy)
            continue;
        for (std::uint32_t i = static_cast<std::uint32_t>(band.level); i < layer->GetLodCount(); ++i) {
            const database::LayerLod* lod = layer->GetLod(i);
            // Bands start at multiples of 2^shift, so a brick of that size or less can't straddle
            // two of them. For a band shift of 20 the 2^20 bricks are still cleared and the 2^21
            // ones are not. Brick sizes grow with the level, so the first one too large ends the
            // loop.
            if (!lod || static_cast<std::int32_t>(lod->btShift) > band.shift)
                break;
            atlas->ClearLodRegion(*layer, static_cast<int>(i), box);
        }
    }
    // The occupancy's coarser levels are built again over the band: what the neighbours
    // hold there stays, the object's voxels go.
    atlas->ClearLodRegion(*occupancy, band.level, box);
    // This has to follow the clearing of the band's own level, as the coarser levels are worked
    // out from it and would otherwise keep the removed object.
    atlas->DownsampleLods(atlas->GetSlot(0), band.level, static_cast<int>(occupancy->GetLodCount()) - 1, true, box,
                          false, false);
}

} // namespace yq::studio
