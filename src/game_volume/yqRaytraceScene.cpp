/*
 * Answers the ray tracer's queries against the voxel collections in a table the scene points to
 * but does not own. A segment query fills a hit with collection, LOD and voxel, and the normal and
 * colour queries take that hit back to find the same view again. Mask and matratio queries take
 * collection, LOD and voxel directly and look for the layer LOD that matches the view's geometry.
 * The colour caches are the only state kept between calls; they are set up when first needed and
 * stay bound to a collection until released or replaced.
 */
#include "game_volume/yqRaytraceScene.h"

#include "Database/Layer.h"
#include "Database/LayerLod.h"
#include "Database/LayerManager.h"
#include "game_core/PrimVolumeIsect.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeHead.h"
#include "game_volume/kqVolumeInteract.h"
#include "kq_t/tSampleAttr/HUSet.h"

#include <algorithm>
#include <cmath>

namespace {

using yq::database::LayerLod;
using yq::database::Vec3i;

// Bits codes of the layer widths the scene reads.
constexpr std::uint32_t kBits1 = 0, kBits4 = 2, kBits16 = 4;
// The standard layer slot of the 16-bit packed normals.
constexpr std::size_t kNormalSlot = 11;

Vec3i At(const std::int32_t v[3]) { return Vec3i{v[0], v[1], v[2]}; }

} // namespace

// Null stands for no table, no such collection or a LOD outside 0 to GetViewCount() - 1, so
// callers need only this one test.
const yq::volume::LodView* RaytraceVoxelScene::View(std::int32_t collection, std::int32_t lod) const {
    const yq::volume::_KqVPlotterHead* head = table_ ? table_->Get(collection) : nullptr;
    if (!head || lod < 0 || lod >= head->GetViewCount()) return nullptr;
    return &head->GetView(lod);
}

// A layer has its own list of LODs, so the view's index cannot be used on it. The match goes by
// voxelShift against slot 0, the view's geometry.
LayerLod* RaytraceVoxelScene::LayerAtView(std::int32_t collection, std::int32_t layerId, std::int32_t lod) const {
    const yq::volume::LodView* view = View(collection, lod);
    const LayerLod* geometry = view ? view->slots[0].lod : nullptr;
    // A view that was found proves that the table and the collection exist, so neither is tested
    // again here.
    const yq::database::LayerManager* lman = view ? table_->Get(collection)->GetLayerManager() : nullptr;
    if (!geometry || !lman || layerId < 0) return nullptr;
    const yq::database::Layer* layer = lman->GetLayer(layerId);
    if (!layer) return nullptr;
    for (std::uint32_t l = 0; l < layer->GetLodCount(); ++l) {
        LayerLod* candidate = layer->GetLod(l);
        // The first LOD of equal voxel size wins; null entries are stepped over.
        if (candidate && candidate->voxelShift == geometry->voxelShift) return candidate;
    }
    return nullptr;
}

bool RaytraceVoxelScene::Query(const float origin[3], const float direction[3], float length, std::int32_t lodLow,
                               std::int32_t margin, float lodDistanceFactor, RaytraceHit& hit, std::uint64_t& cost) {
    cost = 0;
    if (!table_) return false;
    using Agent = YQPlotterAgent::_PrimVolumeIsectAgent;
    Agent agent(table_, -1);
    agent.lodDistanceFactor = lodDistanceFactor;
    ZdCDRaySegm ray;
    for (int k = 0; k < 3; ++k) {
        ray.origin[k] = origin[k];
        ray.dir[k] = direction[k];
    }
    ray.length = length;
    YQSceneIsect::_VolumeIsectInfo info;
    info.Clear();
    // The agent clears its result for rays that are not finite or have no direction.
    agent.Intersect(info, ray, PackLodInterval(std::max(lodLow, 0), -1), float(std::max(margin, 0)), 2);
    // Added up before the hit is looked at, so a miss reports its cost too. A negative counter
    // counts as 0.
    for (int c : {Agent::kOctants, Agent::kCells, Agent::kVoxels}) cost += std::uint64_t(std::max(agent.counters[c], 0));
    const yq::volume::LodView* view = View(info.collectionId, info.lod_i);
    const LayerLod* geometry = view ? view->slots[0].lod : nullptr;
    // On a miss `hit` keeps what the caller had in it.
    if (!geometry) return false;
    hit = RaytraceHit{};
    hit.collection = info.collectionId;
    hit.lod = info.lod_i;
    // At most 30, so that one cell's width, 1 << 30, still fits 32 bits.
    hit.sizeExponent = std::clamp<std::int32_t>(info.sizeExponent, 0, 30);
    hit.terminalSdp = std::int32_t(geometry->voxelShift);
    // The agent gives the hit cell's centre; the tracer wants its low corner.
    const std::int64_t half = hit.sizeExponent > 0 ? std::int64_t{1} << (hit.sizeExponent - 1) : 0;
    for (int k = 0; k < 3; ++k) {
        // The subtraction runs in 64 bits because a centre near INT32_MIN would overflow in 32.
        hit.voxel[k] = std::int32_t(std::max<std::int64_t>(std::int64_t(info.pos[k]) - half, INT32_MIN));
        // Uses ray.length as it stands after Intersect, not the `length` argument.
        hit.position[k] = origin[k] + direction[k] * ray.length;
    }
    return true;
}

// Writes `normal` only on success, as a unit vector; on false the caller's values stay.
bool RaytraceVoxelScene::StoredNormal(const RaytraceHit& hit, float normal[3]) {
    const yq::volume::LodView* view = View(hit.collection, hit.lod);
    LayerLod* layer = view ? view->slots[kNormalSlot].lod : nullptr;
    if (!layer || layer->bitsCode != kBits16) return false;
    // A packed normal of 0 is an element never written. The layer keeps y and z
    // exchanged: the hit voxel's element is at (x, z, y).
    const std::uint16_t code = layer->GetVoxelRef(layer->StorageOrder(At(hit.voxel))).Value(0);
    if (code == 0) return false;
    const auto n = YQ_SAMPLE_ATTR::DecodePackedNormal16(code);
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Written as a negated comparison so that a NaN length is refused as well.
    if (!(len > 1e-6f) || !std::isfinite(len)) return false;
    normal[0] = n.x / len, normal[1] = n.y / len, normal[2] = n.z / len;
    return true;
}

// The upward default is written first, so each early return still leaves a unit normal.
void RaytraceVoxelScene::GeometryNormal(const RaytraceHit& hit, float normal[3]) {
    normal[0] = 0.0f, normal[1] = 1.0f, normal[2] = 0.0f;
    const yq::volume::LodView* view = View(hit.collection, hit.lod);
    if (!view) return;
    const std::array<float, 3> n = yq::volume::EstimateSurfaceNormal(*view, hit.voxel, nullptr);
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Inside matter the gradient vanishes: the tracer keeps "up".
    if (!(len > 1e-6f) || !std::isfinite(len)) return;
    for (int k = 0; k < 3; ++k) normal[k] = n[std::size_t(k)] / len;
}

bool RaytraceVoxelScene::SurfaceColour(const RaytraceHit& hit, float colour[3]) {
    const yq::volume::LodView* view = View(hit.collection, hit.lod);
    // There are only kSlots caches; a collection numbered beyond them gives no colour.
    if (!view || hit.collection >= kSlots) return false;
    yq::volume::VoxelColourCache& cache = caches_[std::size_t(hit.collection)];
    const yq::volume::_KqVPlotterHead* head = table_->Get(hit.collection);
    // The climb to coarser LODs needs the cache's LOD range: a slot gets its windows on
    // first use.
    if (cache.collection != head && !SetUpColourCache(hit.collection)) return false;
    static constexpr float kNone[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    yq::volume::ColourRange range;
    const std::uint32_t flags = yq::volume::VoxelColourCache::kColour32 | yq::volume::VoxelColourCache::kColour16 |
                                yq::volume::VoxelColourCache::kBlockColour;
    const yq::volume::ColourSample s =
        // First cached LOD = the hit's + 1: its own LOD is read directly, never rounded
        // through the cache's 8-bit entries.
        cache.SampleColour(range, flags, hit.voxel, hit.lod, head->GetViewCount() - 1, hit.lod + 1, kNone);
    // A negative `lowest` is taken as no colour found, and `colour` stays unwritten.
    if (range.lowest < 0) return false;
    for (int k = 0; k < 3; ++k) colour[k] = s.colour[k];
    return true;
}

bool RaytraceVoxelScene::MaskSet(std::int32_t collection, std::int32_t layerId, std::int32_t lod,
                                 const std::int32_t voxel[3]) {
    LayerLod* mask = LayerAtView(collection, layerId, lod);
    // A layer of any other width than one bit is no mask and reads as not set.
    return mask && mask->bitsCode == kBits1 && mask->IsVoxelSet(At(voxel));
}

// Gives 0 to 15. A missing collection, layer or matching LOD, or a layer that is not 4 bits wide,
// gives 0, which callers cannot tell from a stored 0.
std::int32_t RaytraceVoxelScene::Matratio(std::int32_t collection, std::int32_t lod, const std::int32_t voxel[3]) {
    const yq::volume::_KqVPlotterHead* head = table_ ? table_->Get(collection) : nullptr;
    // The collection's own matratio layer, the one the material listing found data in.
    const std::int32_t id = head ? head->GetSlot(yq::volume::kMatratioSlot) : -1;
    if (id < 0) return 0;
    LayerLod* layer = LayerAtView(collection, id, lod);
    if (!layer || layer->bitsCode != kBits4) return 0;
    return std::clamp(layer->ReadVoxel4(At(voxel), 0), 0, 15);
}

bool RaytraceVoxelScene::SetUpColourCache(std::int32_t collection) {
    const yq::volume::_KqVPlotterHead* head = table_ ? table_->Get(collection) : nullptr;
    // The view count must be at least 1, or the last LOD computed below would wrap round to a huge
    // unsigned number.
    if (!head || collection >= kSlots || head->GetViewCount() < 1) return false;
    yq::volume::VoxelColourCache& cache = caches_[std::size_t(collection)];
    // The old windows go first, while the cache still refers to the collection they were made for;
    // only then is the new one attached.
    cache.ReleaseLods();
    cache.SetCollection(head);
    // The last LOD goes in the upper 32 bits and the lower 32 stay 0: five views give 4 << 32.
    const std::uint64_t range = std::uint64_t(std::uint32_t(head->GetViewCount() - 1)) << 32;
    return cache.InitLods(range, nullptr) == 0;
}

// Clearing the collection pointer matters as much as freeing the windows: SurfaceColour compares
// it and so sets the cache up again on the next query.
void RaytraceVoxelScene::ReleaseColourCaches() noexcept {
    for (yq::volume::VoxelColourCache& c : caches_) {
        c.ReleaseLods();
        c.SetCollection(nullptr);
    }
}
