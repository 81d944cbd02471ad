// Voxel atlas objects: the atlas-graph layer of the atlas collection, making an atlas
// object (its element and the legacy object that carries its voxel segment), and binding
// one to a renderer entity.
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/FirstSceneInternal.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/Thread/Logging.h"
#include "Database/LayerManager.h"
#include "game_core/LegacyObjectSetup.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace yq::studio {

namespace {

using YQRendVolume::_Entity;
using YQRendVolume::_Source;
using YQRendVolume::_YQVVRenderer;

// An atlas element is a 256-bit voxel; a brick of the atlas layer holds two along x.
constexpr std::uint32_t kAtlasBitsCode = 8;
// This is added to a level's voxel shift, and the sum may not pass 31. An occupancy brick shift of
// 28 is therefore the largest that still gets an atlas level.
constexpr std::uint32_t kAtlasBtLevel = 3;
// The kind sits in byte 0 of an element. A zeroed element reads as another kind, so wiping its 32
// bytes is enough to free the place for a new object.
constexpr std::uint8_t kObjectElementKind = 2;

// CreateVoxelAtlasObject and RemoveVoxelAtlasObject also address elements as raw runs of 32 bytes,
// so a change of this size has to reach their offsets too.
static_assert(sizeof(YQRendVolume::AgElm) == 32, "an atlas element is read whole into the renderer's record");

// The occupancy layer is the one named by slot 0 of the head. The result can be null, and callers
// have to test it before they ask for levels.
database::Layer* OccupancyLayerOf(const volume::_KqVPlotterHead& head) {
    database::LayerManager* layers = head.GetLayerManager();
    return layers ? layers->GetLayer(head.GetSlot(0)) : nullptr;
}

using YQPlotterAgent::AtlasLayerOf;
using ElementPlace = YQPlotterAgent::AtlasElementPlace;

bool PlaceOf(const database::LayerLod& lod, const std::int32_t pos[3], ElementPlace& out) {
    return YQPlotterAgent::PlaceOfAtlasElement(lod, pos, out);
}

YQRendVolume::AgElm ReadElement(database::LayerLod& lod, const std::int32_t pos[3]) {
    return YQPlotterAgent::ReadAtlasElement(lod, pos);
}

AABBi ToBox(const volume::Box3& b) { return AABBi::Make(b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ); }

std::string BoxSizeText(const AABBi& b) {
    if (b.IsEmpty())
        return "invalid";
    // There are 8192 units to the metre, so a side of 12288 units prints as 1.50. The subtraction
    // is done in double because the extent of a 32-bit box may not fit 32 bits.
    return fmt::format("({:.2f},{:.2f},{:.2f})", (double(b.max[0]) - b.min[0]) / 8192.0,
                       (double(b.max[1]) - b.min[1]) / 8192.0, (double(b.max[2]) - b.min[2]) / 8192.0);
}

void MissingElement() { YQPlotterAgent::ReportMissingAtlasElement(); }

} // namespace

// Can be called before every use: a layer that already exists is returned as it is, and only the
// first call builds one. Null means that the collection, its layer manager or its occupancy levels
// are not there yet.
database::Layer* FirstScene::EnsureAtlasGraphLayer() {
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(kAtlasCollection);
    database::LayerManager* layers = head ? head->GetLayerManager() : nullptr;
    if (!layers)
        return nullptr;
    if (database::Layer* existing = AtlasLayerOf(*head))
        return existing;
    const database::Layer* occupancy = OccupancyLayerOf(*head);
    if (!occupancy || occupancy->GetLodCount() == 0)
        return nullptr;
    const std::uint32_t id = layers->AddLayer();
    database::Layer* atlas = layers->GetLayer(id);
    if (!atlas)
        return nullptr;
    atlas->name = "atlas";
    atlas->bitsCode = kAtlasBitsCode;
    // One element per occupancy brick of the same level.
    for (std::uint32_t i = 0; i < occupancy->GetLodCount(); ++i) {
        // The atlas layer's level numbers have to equal the occupancy's, because an object's level
        // indexes both. The loop therefore stops at the first level it can't mirror; skipping it
        // would move all later levels down by one. The atlas layer may end up with fewer levels
        // than the occupancy.
        const database::LayerLod* lod = occupancy->GetLod(i);
        const std::uint32_t shift = lod ? lod->btShift : 0;
        if (!lod || shift + kAtlasBtLevel > 31 || atlas->AddLod(kAtlasBtLevel, shift) < 0)
            break;
    }
    head->atlasGraph.layerInfo = static_cast<std::int32_t>(id);
    return atlas;
}

// Returns the object's index in the legacy world, or -1 with nothing left behind in the world. All
// checks on the input come before the first allocation. The voxels themselves are not touched, and
// no band is recorded: LoadVoxelAtlasObject does that with the returned index, and
// RemoveVoxelAtlasObject refuses an index without one.
std::int32_t FirstScene::CreateVoxelAtlasObject(const std::string& name, const AABBi& box, std::int32_t level,
                                                std::int32_t* elementIndex) {
    if (elementIndex)
        *elementIndex = -1;
    database::Layer* atlas = EnsureAtlasGraphLayer();
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(kAtlasCollection);
    const database::Layer* occupancy = head ? OccupancyLayerOf(*head) : nullptr;
    if (!atlas || !occupancy) {
        YQ_LOG_ERROR("CreateVoxelAtlasObject: the atlas collection is not set up; '{}' not made", name);
        return -1;
    }
    // The element keeps its level in six bits, hence the limit of 63. The level must also exist in
    // the atlas layer, which can be shorter than the occupancy layer.
    if (box.IsEmpty() || level < 0 || level > 63 || static_cast<std::uint32_t>(level) >= atlas->GetLodCount()) {
        YQ_LOG_ERROR("CreateVoxelAtlasObject: '{}' needs a non-empty box and a level below {} (got {})", name,
                     atlas->GetLodCount(), level);
        return -1;
    }
    database::LayerLod* lod = atlas->GetLod(static_cast<std::uint32_t>(level));
    // The right shift rounds towards minus infinity, also below zero: with a voxel shift of 10, a
    // minimum of 5000 gives 4096 and a minimum of -1 gives -1024.
    LegacySceneWorld::VoxelSegment segment;
    // The segment is the element's corner: the box's minimum rounded down to an element.
    for (int a = 0; a < 3; ++a)
        segment.pos[a] = static_cast<std::int32_t>((static_cast<std::int64_t>(box.min[a]) >> lod->voxelShift)
                                                   << lod->voxelShift);
    segment.collection = kAtlasCollection;
    segment.lod = static_cast<std::int8_t>(level);
    ElementPlace place;
    if (!PlaceOf(*lod, segment.pos, place)) {
        YQ_LOG_ERROR("CreateVoxelAtlasObject: level {} of the atlas layer cannot hold elements", level);
        return -1;
    }
    // Two boxes whose minimums round down to the same corner on the same level would share one
    // element, so the second is refused before anything is allocated.
    if (ReadElement(*lod, segment.pos).kind == kObjectElementKind) {
        YQ_LOG_ERROR("CreateVoxelAtlasObject: an atlas object already stands at ({}, {}, {}); '{}' not made",
                     segment.pos[0], segment.pos[1], segment.pos[2], name);
        return -1;
    }
    LegacySceneWorld* world = GetLegacySceneWorld();
    _ZdObj2_* object = AllocZdObj2(true);
    if (!object)
        return -1;
    // The world's table gives out the index, while the object is allocated separately. From here
    // on a failure has to give back both.
    const std::int32_t index = world->objects.Add(true);
    if (index < 0) {
        FreeZdObj2(object);
        return -1;
    }
    world->objects[index] = object;
    object->SetOidx(index);
    object->name.Set(name.c_str());
    double halfDiagonal = 0.0;
    // The centre and half sizes are worked out in 64-bit and double, since the sum of two 32-bit
    // corners can overflow. halfDiagonal holds the sum of squares until the root is taken: half
    // sizes of 3, 4 and 12 add up to 169, which gives a radius of 13. Rounding up keeps the
    // corners inside the sphere.
    for (int a = 0; a < 3; ++a) {
        object->position[a] = static_cast<std::int32_t>((static_cast<std::int64_t>(box.min[a]) + box.max[a]) / 2);
        const double half = (static_cast<double>(box.max[a]) - box.min[a]) * 0.5;
        halfDiagonal += half * half;
    }
    // Rays and capsules find the object through the cell tree: a sphere round its box,
    // linked like the project core's objects of that size.
    object->radius = static_cast<std::int32_t>(std::min(std::ceil(std::sqrt(halfDiagonal)), 2147483647.0));
    object->insertion = LegacyPhysics::LegacySizeCode(static_cast<float>(object->radius));

    // The element: kind, the level above which the object is one brick, its level and
    // its box starting at the segment.
    database::BtRef bt = lod->GetBt(place.bt);
    // This is the last step that can fail. The segment, the atlas entry and the cell link are made
    // after it, so undoing the work takes only the index and the object.
    std::uint8_t* data = bt.GetWriteData();
    if (!data) {
        world->objects.Remove(index);
        FreeZdObj2(object);
        return -1;
    }
    std::uint8_t* e = data + 32 * place.slot;
    std::memset(e, 0, 32);
    e[0] = kObjectElementKind;
    // BindVoxelAtlasObjectEntity takes four off the whole-root level to find the occupancy level
    // of the root brick. With ten levels this stores 12, which leads to level 8 there, the last
    // but one.
    e[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(occupancy->GetLodCount() + 2, 127));
    // Bit 0x40 stays clear, because the binding reads a set bit as an element without a level.
    e[3] = static_cast<std::uint8_t>(level & 0x3F);
    // The box starts at the rounded corner and not at the caller's minimum. The binding compares
    // the two and warns when they differ. The maximum is kept as given.
    const std::int32_t boxWords[6] = {segment.pos[0], segment.pos[1], segment.pos[2],
                                      box.max[0],     box.max[1],     box.max[2]};
    // Six 32-bit words from byte 8 on fill the element exactly to its end at byte 32.
    std::memcpy(e + 8, boxWords, sizeof boxWords);

    // The segment is filed under the object's index, and it is the way back from an object to its
    // element for both binding and removal.
    world->voxelSegments[index] = segment;
    world->atlasElements.push_back(LegacySceneWorld::AtlasElementEntry{index, name});
    if (SceneCell::InsertObject(*world, world->root, object, false) < 0)
        YQ_LOG_WARN("CreateVoxelAtlasObject: '{}' lies outside the legacy world's cells; rays do not find it", name);
    // The position in atlasElements stays valid for as long as the list lives, because removal
    // empties an entry in place and does not close the gap.
    if (elementIndex)
        *elementIndex = static_cast<std::int32_t>(world->atlasElements.size() - 1);
    return index;
}

// Works only for objects with a recorded band and returns false for any other index. The voxels go
// first, then the element, the atlas entry and the legacy object. Renderer entities bound to the
// object are not touched here, so the caller removes those itself.
bool FirstScene::RemoveVoxelAtlasObject(std::int32_t objectIndex) {
    const auto held = atlasBands_.find(objectIndex);
    if (held == atlasBands_.end())
        return false;
    // The voxels are cleared while the band is still recorded. Once the record is erased,
    // FindFreeAtlasBand can hand the same range to the next load.
    ClearAtlasBand(held->second);
    atlasBands_.erase(held);
    LegacySceneWorld* world = GetLegacySceneWorld();
    // The element goes from the atlas layer, so another object may stand there again.
    if (const LegacySceneWorld::VoxelSegment* segment = world->FindVoxelSegment(objectIndex)) {
        volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(segment->collection);
        database::Layer* atlas = head ? AtlasLayerOf(*head) : nullptr;
        database::LayerLod* lod =
            atlas && segment->lod >= 0 ? atlas->GetLod(static_cast<std::uint32_t>(segment->lod)) : nullptr;
        ElementPlace place;
        // The kind is checked again so that only an object's element is wiped.
        if (lod && PlaceOf(*lod, segment->pos, place) && ReadElement(*lod, segment->pos).kind == kObjectElementKind) {
            database::BtRef bt = lod->GetBt(place.bt);
            if (std::uint8_t* data = bt.GetWriteData())
                std::memset(data + 32 * place.slot, 0, 32);
        }
        // The segment pointer leads into this table, so the entry may be erased only after its
        // last use above.
        world->voxelSegments.erase(objectIndex);
    }
    // Entries are emptied and not erased, since erasing one would change the element index of
    // every entry after it.
    for (std::optional<LegacySceneWorld::AtlasElementEntry>& entry : world->atlasElements)
        if (entry && entry->objectIndex == objectIndex)
            entry.reset();
    // The cell tree is searched with the object's position, so the object is unlinked before its
    // index and its memory are given up.
    if (_ZdObj2_* object = world->objects.Find(objectIndex)) {
        SceneCell::RemoveObject(world->root, object, object->position, false);
        world->objects.Remove(objectIndex);
        object->Free();
    }
    return true;
}

// Goes from the object to its segment, to the element in the atlas layer, and then scans the
// occupancy for the box the voxels really fill. Returns 0 when the entity was updated, and -1
// after reporting a missing element. The object must already have its voxels and coarser levels in
// the collection, or the scan finds nothing.
std::int32_t FirstScene::BindVoxelAtlasObjectEntity(std::int32_t entityId, const InputGeometrySpec& spec) {
    FS_GUARD(guard, 0.005, nullptr, false, 0.1, -1);
    _YQVVRenderer* r = GetRenderer();
    LegacySceneWorld* world = GetLegacySceneWorld();
    const _ZdObj2_* object = world->objects.Find(spec.atlasObjectIndex);
    YQ_LOG_DEBUG("BindVoxelAtlasObjectEntity: Binding {}", spec.pathname.empty() ? "<pathname not set>" : spec.pathname);
    // Each lookup from here gives null when the one before it did, so the single test below covers
    // the whole chain, including an object index that no longer exists.
    const LegacySceneWorld::VoxelSegment* segment = object ? world->FindVoxelSegment(spec.atlasObjectIndex) : nullptr;
    volume::_KqVPlotterHead* head = segment ? volume::GetCollectionTable().Get(segment->collection) : nullptr;
    database::Layer* atlas = head ? AtlasLayerOf(*head) : nullptr;
    database::Layer* occupancy = head ? OccupancyLayerOf(*head) : nullptr;
    database::LayerLod* lod =
        atlas && segment->lod >= 0 ? atlas->GetLod(static_cast<std::uint32_t>(segment->lod)) : nullptr;
    if (!r || !lod || !occupancy) {
        MissingElement();
        return -1;
    }
    YQRendVolume::AgElm elm = ReadElement(*lod, segment->pos);
    // An element without a level, or with one the collection does not have, is as good
    // as missing.
    const std::int32_t level = elm.lod & 0x3F;
    const database::LayerLod* occupancyLod =
        (elm.lod & 0x40) == 0 ? occupancy->GetLod(static_cast<std::uint32_t>(level)) : nullptr;
    // The whole-root level sits four above the whole-root brick's level; an element
    // naming a level the collection does not have cannot be given a root.
    const std::int32_t wholeRootLevel = static_cast<std::int32_t>(elm.wholeRootLevel) - 4;
    // A stored value of 12 means occupancy level 8; values below 4 name no level and end in the
    // missing-element report.
    const database::LayerLod* wholeRootLod =
        wholeRootLevel >= 0 ? occupancy->GetLod(static_cast<std::uint32_t>(wholeRootLevel)) : nullptr;
    if (elm.kind != kObjectElementKind || !occupancyLod || !wholeRootLod) {
        MissingElement();
        return -1;
    }
    if (elm.aabb.min[0] != segment->pos[0] || elm.aabb.min[1] != segment->pos[1] || elm.aabb.min[2] != segment->pos[2]) {
        const char* text = "Warning: BindVoxelAtlasObjectEntity: ag_elm AABB position doesn't match that of the "
                           "db_segm_ptr - was the ag_elm AABB already shrunk to match the geometry inside?";
        LegacyLogLine(TLogColor::LightRed, std::string(text) + "\n");
        YQ_LOG_WARN("{}", text);
    }
    const std::int32_t k = static_cast<std::int32_t>(occupancyLod->btShift) + 6;
    // The scan runs three levels above the object's own, but at most one level above the
    // whole-root brick, and stays within the levels there are. With ten levels and a whole-root
    // value of 12, an object on level 0 is scanned on level 3, and one on level 8 on level 9.
    const std::int32_t scanLevel = std::clamp(std::min(level + 3, static_cast<std::int32_t>(elm.wholeRootLevel) - 3), 0,
                                              static_cast<std::int32_t>(occupancy->GetLodCount()) - 1);
    // The scan is held to the element's box, so voxels of neighbouring objects don't widen the
    // result.
    const volume::Box3 limit = volume::Box3::Make(elm.aabb.min[0], elm.aabb.min[1], elm.aabb.min[2], elm.aabb.max[0],
                                                  elm.aabb.max[1], elm.aabb.max[2]);
    const auto start = std::chrono::steady_clock::now();
    const AABBi content = ToBox(head->GetContentAABBDcFast(scanLevel, scanLevel, true, &limit, false));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    YQ_LOG_DEBUG("BindVoxelAtlasObjectEntity: ph->GetContentAABB per-voxel scan at lod#{} took {:.5f} and AABB size is "
                 "{}[m]",
                 scanLevel, seconds, BoxSizeText(content));

    // The entity's box is centred on the element's box and holds the content.
    AABBi entityBox = AABBi::Empty();
    // Without content the entity's box stays empty and is passed on that way; the binding still
    // succeeds.
    if (!content.IsEmpty()) {
        for (int a = 0; a < 3; ++a) {
            const std::int64_t c = (static_cast<std::int64_t>(elm.aabb.min[a]) + elm.aabb.max[a]) >> 1;
            // The half size is the greater distance from the centre to either side of the content.
            // An element from 0 to 1000 with content from 100 to 600 has its centre at 500 and a
            // half size of 400, so the entity reaches from 100 to 900.
            const std::int64_t h = std::max<std::int64_t>(content.max[a] - c, c - content.min[a]);
            entityBox.min[a] = static_cast<std::int32_t>(std::clamp<std::int64_t>(c - h, INT32_MIN, INT32_MAX));
            entityBox.max[a] = static_cast<std::int32_t>(std::clamp<std::int64_t>(c + h, INT32_MIN, INT32_MAX));
        }
    }
    // The root is the supernode over the element's whole-root brick: its size comes
    // from the whole-root level, not from the level of the object's own voxels.
    const std::int32_t rootSdp = r->CalculateOptimalAtlasEntityRootNodeSdp(
        elm, static_cast<std::int32_t>(wholeRootLod->voxelShift), content, false);
    YQRendVolume::DbSegmPtr segm;
    for (int a = 0; a < 3; ++a)
        segm.pos[a] = segment->pos[a];
    segm.collection = segment->collection;
    segm.lod = static_cast<std::uint8_t>(segment->lod);
    // Only the local copy changes, not the element in the layer. This has to come after the root
    // size is calculated, which takes the element's own box.
    elm.aabb = entityBox;
    r->UpdateEntity(entityId, spec.atlasObjectIndex, segm, elm, level, k, rootSdp, false);
    if (_Entity* e = r->GetEntity(entityId))
        e->SetAabb(entityBox);
    // The light occluder gets the tight content box, not the centred one, which can be larger.
    const std::array<std::int32_t, 6> box = {content.min[0], content.min[1], content.min[2],
                                             content.max[0], content.max[1], content.max[2]};
    UpdateVoxelAtlasObjectAsLightOccluder(entityId, spec.atlasObjectIndex, box);
    return 0;
}

// Makes sure the shared source exists and then binds the object by its index. Only the first atlas
// object has to create the source; a failure there returns -1 before an entity is asked for.
std::int32_t FirstScene::BindVoxelAtlasObject(std::int32_t objectIndex, const std::string& pathname,
                                              std::int32_t* entityId) {
    _YQVVRenderer* r = GetRenderer();
    if (!r)
        return -1;
    // Every atlas object shares the atlas collection's one source.
    if (r->FindFirstAtlasSource() < 0) {
        std::int32_t encoder = -2;
        if (BindVoxelDBGeometryToSource(kAtlasCollection, encoder) < 0)
            return -1;
    }
    InputGeometrySpec spec;
    spec.pathname = pathname;
    spec.collectionId = kAtlasCollection;
    spec.atlasObjectIndex = objectIndex;
    spec.streamIndex = -1;
    spec.bind = true;
    spec.newSource = false;
    spec.playbackSpeedCf = 1.0f;
    return BindVoxelDBGeometrySource(spec, entityId);
}

} // namespace yq::studio
