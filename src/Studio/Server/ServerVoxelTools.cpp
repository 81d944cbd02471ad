/*
 * Writes voxel test scenes into the world's voxel collection, rebuilds its coarser levels, resizes
 * the terrain and draws normals for inspection. The generators share one path: WorldTarget finds
 * the layers, a Writer fills level 0 and tracks the written box, and a filter step rebuilds the
 * coarser levels over that box and tells the renderer to refresh it. The rebuild tools take their
 * box from the caller and begin with normal generation. Edits are reported to the scene, so that
 * it knows its terrain has changed. Only the mask and C32 layers are certain to exist; N16 and C4
 * are tested before use.
 */
#include "Studio/Server/ServerVoxelTools.h"

#include "Core/Thread/Logging.h"
#include "Database/LayerManager.h"
#include "Scene/Scene.h"
#include "Scene/VoxelApi.h"
#include "Scene/VoxelWorld.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeEditRefresh.h"
#include "game_volume/kqVolumePlotterHead.h"
#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"
#include "kq_t/tSampleAttr/HUSet.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace yq::studio::voxeltools {

namespace {

using database::Layer;
using database::LayerLod;
using volume::Box3;
using YQ_SAMPLE_ATTR::DecodePackedNormal16;
using YQ_SAMPLE_ATTR::EncodePackedNormal16;

// Slots of the plotter head's standard layers.
constexpr int kMaskSlot = 0;
// These number the head's slots, not the layers: GetSlot turns a slot into the layer index that
// the manager understands.
constexpr int kC4Slot = 3;
constexpr int kC32Slot = 6;
constexpr int kN16Slot = 11;

const char* Bar() { return "======================================="; }
const char* Tail() { return "====================================================="; }

// The world's voxel plotter head and the layers the tools write.
struct Target {
    // Borrowed pointers; nothing here frees the head or its manager.
    volume::_KqVPlotterHead* head = nullptr;
    database::LayerManager* layers = nullptr;
    // `layers` is taken from the head, so when it is set the head is set too. Index has no such
    // test and needs a target that WorldTarget returned.
    Layer* Get(int slot) const { return layers ? layers->GetLayer(head->GetSlot(slot)) : nullptr; }
    std::int32_t Index(int slot) const { return head->GetSlot(slot); }
};

// A returned target has a head, a manager, a mask layer with at least one level and a C32 layer,
// which is what Writer relies on. N16 and C4 may still be missing. On failure the error carries
// the tool's name.
std::optional<Target> WorldTarget(const char* tool) {
    Target t;
    t.head = volume::GetCollectionTable().Get(0);
    t.layers = t.head ? t.head->GetLayerManager() : nullptr;
    Layer* mask = t.Get(kMaskSlot);
    if (!mask || mask->GetLodCount() == 0 || !t.Get(kC32Slot)) {
        YQ_LOG_ERROR("{}: the world's voxel collection is not set up", tool);
        return std::nullopt;
    }
    return t;
}

// Writes voxels through level 0 of the mask, C32 and N16 layers and keeps the box.
class Writer {
public:
    // Needs a target from WorldTarget, because the mask and C32 layers are used unchecked. mask_
    // is declared before shift_ and so is set first, which lets shift_ read the voxel size from
    // it; that one shift serves all three layers.
    explicit Writer(const Target& t)
        : mask_(t.Get(kMaskSlot)->GetLod(0)), c32_(t.Get(kC32Slot)->GetLod(0)),
          n16_(t.Get(kN16Slot) ? t.Get(kN16Slot)->GetLod(0) : nullptr), shift_(mask_->voxelShift) {}

    // Turns voxel counts into volume positions: with a shift of 2, voxel (1, 2, 3) starts at (4,
    // 8, 12).
    Vec3i Position(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return Vec3i(x << shift_, y << shift_, z << shift_);
    }
    // Occupancy and colour are written together, and this is the only place that grows the box.
    // `voxels` counts writes, so a position written twice counts twice.
    void Colour(const Vec3i& p, float r, float g, float b) {
        const database::Vec3i q{p.x, p.y, p.z};
        mask_->SetVoxel(q);
        c32_->WriteVoxel32(q, volume::PackC32(volume::Rgb{r, g, b}));
        ++result.voxels;
        result.min = Vec3i(std::min(result.min.x, p.x), std::min(result.min.y, p.y), std::min(result.min.z, p.z));
        result.max = Vec3i(std::max(result.max.x, p.x), std::max(result.max.y, p.y), std::max(result.max.z, p.z));
    }
    // Leaves the box alone, so the position should also be written with Colour or Region may not
    // cover it. Without an N16 layer nothing is written or counted.
    void Normal(const Vec3i& p, std::uint16_t code) {
        if (!n16_)
            return;
        // 16-bit layers store y and z exchanged.
        n16_->WriteVoxel16(database::Vec3i{p.x, p.z, p.y}, code);
        ++result.normals;
    }
    // The written box as a region (maximum exclusive: one voxel past the last position).
    Box3 Region() const {
        // With a shift of 2, voxels 0 to 3 lie at positions 0 to 12 and the region ends at 16.
        // Without the extra unit the last row would fall outside the rebuild. It has a meaning
        // only after at least one Colour call.
        const std::int32_t unit = std::int32_t{1} << shift_;
        return Box3::Make(result.min.x, result.min.y, result.min.z, result.max.x + unit, result.max.y + unit,
                          result.max.z + unit);
    }
    GenResult result;

private:
    LayerLod* mask_;
    LayerLod* c32_;
    LayerLod* n16_;
    std::uint32_t shift_;
};

// Rebuilds all the coarser levels of one layer from level 0, inside the region: a layer with five
// levels passes 0 and 4. A missing layer is skipped, so callers can name optional ones.
void Downsample(const Target& t, int slot, const Box3& region, bool weighted) {
    Layer* layer = t.Get(slot);
    if (!layer || layer->GetLodCount() == 0)
        return;
    t.head->DownsampleLods(t.Index(slot), 0, static_cast<int>(layer->GetLodCount()) - 1, true, region, weighted,
                           false);
}

void RemoveHidden(const Target& t, const Box3& region) {
    // Occupancy BTs absent at LOD 0 are judged by the next coarser LOD.
    t.head->RemoveHiddenVoxelsInLayers(0, 0, nullptr, 0, false, false, &region, true, 1);
}

AABBi ToAabbi(const Box3& b) { return AABBi::Make(b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ); }

// The renderer's nodes in the box show stale data: they are made again.
void Invalidate(const Box3& region, std::int32_t mode) {
    // The renderer may be absent; the voxel data is then still changed and there is nothing to
    // refresh.
    if (YQRendVolume::YQVVRendererWithCD* r = scene::GetVoxelCollisionRenderer()) {
        const std::uint64_t masks[2] = {1, 0};
        r->InvalidateData(ToAabbi(region), 0, masks, mode, false);
    }
}

// The drawer's lifetimes: a rebuilt box stays up long enough to be found in the world,
// the normal lines for a closer look.
constexpr std::uint32_t kRebuildBoxLifetime = 300000;
constexpr std::uint32_t kNormalLineLifetime = 40000;

void DrawBox(const Box3& b, const float colour[4]) {
    YQRendVolume::YQVVRendererWithCD* r = scene::GetVoxelCollisionRenderer();
    if (!r || !r->debugDraw)
        return;
    const float lo[3] = {float(b.minX), float(b.minY), float(b.minZ)};
    const float hi[3] = {float(b.maxX), float(b.maxY), float(b.maxZ)};
    for (int i = 0; i < 12; ++i) {
        // Edge i runs along axis i / 4 from the corner picked by the other two bits.
        const int axis = i / 4, u = (axis + 1) % 3, v = (axis + 2) % 3;
        float from[3], to[3];
        from[axis] = lo[axis], to[axis] = hi[axis];
        from[u] = to[u] = (i & 1) ? hi[u] : lo[u];
        from[v] = to[v] = (i & 2) ? hi[v] : lo[v];
        r->debugDraw->Line(from, to, colour, colour, 1.0f, kRebuildBoxLifetime);
    }
}

// The corners are taken as they are. Unlike Writer::Region nothing is added, so maxPos must
// already lie one past the last position.
Box3 RegionOf(const Vec3i& minPos, const Vec3i& maxPos) {
    return Box3::Make(minPos.x, minPos.y, minPos.z, maxPos.x, maxPos.y, maxPos.z);
}

std::string BoxText(const Box3& b) {
    return "(" + std::to_string(b.minX) + "," + std::to_string(b.minY) + "," + std::to_string(b.minZ) + ")-(" +
           std::to_string(b.maxX) + "," + std::to_string(b.maxY) + "," + std::to_string(b.maxZ) + ")";
}

// Filled by position in each generator: name, start word, end word, then the text of the filtering
// line.
struct Frame {
    const char* name;
    const char* start;
    const char* end;
    const char* filtering;
};

void LogStart(const Frame& f) {
    YQ_LOG_INFO("{} Server::{} {} {}", Bar(), f.name, f.start, Tail());
    YQ_LOG_INFO("Server::{}:  generating ....", f.name);
}

void LogFiltering(const Frame& f) { YQ_LOG_INFO("Server::{}:  {} ....", f.name, f.filtering); }
void LogEnd(const Frame& f) { YQ_LOG_INFO("{} Server::{} {} {}", Bar(), f.name, f.end, Tail()); }

// Tools can run without a scene; the voxels are then written but nobody is told.
void NoteEdit(scene::Scene* scene) {
    if (scene)
        scene->NoteCommonCollectionEdit();
}

// A generator's run: the world's target, the start line, the voxels `write` puts down,
// the filtering line, the levels `filter` rebuilds over what was written, the end line;
// a run that wrote voxels is an edit of the scene's terrain.
template <class Write, class Filter>
GenResult Generate(scene::Scene* scene, const Frame& f, Write&& write, Filter&& filter) {
    const std::string tool = std::string("Server::") + f.name;
    auto t = WorldTarget(tool.c_str());
    // Leaves before the start line, with an empty result, so the log holds no start without an
    // end.
    if (!t)
        return {};
    LogStart(f);
    Writer w(*t);
    write(w);
    LogFiltering(f);
    // Runs even when `write` put nothing down, so a filter whose writer may stay empty has to
    // check the voxel count before using the region.
    filter(*t, w);
    LogEnd(f);
    if (w.result.voxels > 0)
        NoteEdit(scene);
    return w.result;
}

} // namespace

GenResult GenTestVoxelScene(scene::Scene* scene) {
    return Generate(
        scene,
        {"GenTestVoxelScene", "START", "END", "filtering"},
        [](Writer& w) {
            // A wedge 128 deep and 128 high whose rows grow with y: 4 voxels long at y = 0 and 512
            // at y = 127.
            for (std::int32_t z = 0; z < 128; ++z)
                for (std::int32_t y = 0; y < 128; ++y)
                    for (std::int32_t x = 0; x < 4 * (y + 1); ++x) {
                        // Splits each column of the wedge about halfway up, green below and yellow
                        // above. At x = 0 the column covers y 0 to 127 and is green up to 127 - 64
                        // = 63; at x = 256 it covers 64 to 127 and is green up to 127 - 32 = 95.
                        const bool green = y <= 127 - (128 - x / 4) / 2;
                        w.Colour(w.Position(x, y, z), green ? 0.0f : 1.0f, 1.0f, 0.0f);
                    }
        },
        [](const Target& t, const Writer& w) {
            const Box3 region = w.Region();
            Downsample(t, kMaskSlot, region, false);
            // Needs the mask's coarser levels, which it consults where level 0 has no data, so the
            // mask is rebuilt first. The colours follow, and so are built once the hidden voxels
            // have been dealt with.
            RemoveHidden(t, region);
            Downsample(t, kC32Slot, region, true);
            Invalidate(region, 3);
        });
}

GenResult GenTestVoxelScene2(scene::Scene* scene) {
    return Generate(
        scene,
        {"GenTestVoxelScene2", "START", "END", "filtering"},
        [](Writer& w) {
            // Encoded once, as all 16 marked voxels share the same normal.
            const std::uint16_t facingX = EncodePackedNormal16(Vec3f(1.0f, 0.0f, 0.0f));
            for (std::int32_t z = 0; z < 4; ++z)
                for (std::int32_t y = 0; y < 3; ++y)
                    for (std::int32_t x = 0; x < 4; ++x) {
                        // A three-dimensional checkerboard: direct neighbours differ by one in the
                        // sum and so get different greys.
                        const float grey = (x + y + z) % 2 == 0 ? 0.5f : 0.1f;
                        const Vec3i p = w.Position(x, y, z);
                        w.Colour(p, grey, grey, grey);
                        // Only the middle of the three layers in y gets normals, so voxels with
                        // and without a normal can be compared side by side.
                        if (y == 1) {
                            YQ_LOG_INFO("posi={},{},{}", p.x, p.y, p.z);
                            w.Normal(p, facingX);
                        }
                    }
        },
        [](const Target& t, const Writer& w) {
            const Box3 region = w.Region();
            Downsample(t, kMaskSlot, region, false);
            Downsample(t, kC32Slot, region, false);
            // Does nothing when there is no N16 layer; Writer::Normal has then skipped the normals
            // as well.
            Downsample(t, kN16Slot, region, false);
            Invalidate(region, 3);
        });
}

GenResult GenTestVoxelScene3(scene::Scene* scene) {
    return Generate(
        scene,
        {"GenTestVoxelScene3", "START", "END", "filtering and color compression"},
        [](Writer& w) {
            for (std::int32_t z = 0; z < 8; ++z)
                for (std::int32_t y = 0; y < 8; ++y)
                    for (std::int32_t x = 0; x < 16; ++x) {
                        // Leaves out the inside, which gives a hollow box with walls one voxel
                        // thick: 16 x 8 x 8 = 1024 positions less 14 x 6 x 6 = 504 leaves 520
                        // voxels.
                        if (x >= 1 && x <= 14 && y >= 1 && y <= 6 && z >= 1 && z <= 6)
                            continue;
                        w.Colour(w.Position(x, y, z), 1.0f, 1.0f, 1.0f);
                    }
        },
        [](const Target& t, const Writer& w) {
            const Box3 region = w.Region();
            Downsample(t, kMaskSlot, region, false);
            Layer* c32 = t.Get(kC32Slot);
            Layer* c4 = t.Get(kC4Slot);
            if (c4)
                volume::_CompressC32ToC4Lod(nullptr, c32->GetLod(0), c4->GetLod(0));
            // Must follow the compression, which reads C32's level 0. As C32 ends up empty, its
            // coarser levels are not rebuilt; those of C4 are.
            c32->ClearAll(true);
            if (c4)
                Downsample(t, kC4Slot, region, false);
            Invalidate(region, 3);
        });
}

GenResult MakeVoxelScene(scene::Scene* scene, std::int32_t maxZ, std::int32_t maxY, std::int32_t maxX,
                         std::int32_t patternSize) {
    // The stripe index divides by the pattern size; a script's 0 or negative size has no
    // stripes to make.
    if (patternSize < 1)
        throw std::invalid_argument("Server::MakeVoxelScene: patternSize must be at least 1 (got " +
                                    std::to_string(patternSize) + ")");
    // A size of 0 or less counts as no voxels and is not an error: the loops then write nothing,
    // while the start and end lines are still logged.
    const std::uint64_t count = maxZ > 0 && maxY > 0 && maxX > 0 ? std::uint64_t(maxZ) * std::uint64_t(maxY) *
                                                                         std::uint64_t(maxX)
                                                                   : 0;
    if (count > kMaxMadeVoxels)
        throw std::invalid_argument("Server::MakeVoxelScene: " + std::to_string(maxX) + " x " + std::to_string(maxY) +
                                    " x " + std::to_string(maxZ) + " voxels is more than the tool writes (" +
                                    std::to_string(kMaxMadeVoxels) + ")");
    return Generate(
        scene, {"MakeVoxelScene", "started", "finished", "filtering"},
        [&](Writer& w) {
            const std::uint16_t down = EncodePackedNormal16(Vec3f(0.0f, 0.0f, -1.0f));
            const std::uint16_t up = EncodePackedNormal16(Vec3f(0.0f, 0.0f, 1.0f));
            for (std::int32_t z = 0; z < maxZ; ++z)
                for (std::int32_t y = 0; y < maxY; ++y)
                    for (std::int32_t x = 0; x < maxX; ++x) {
                        // Stripes run along z, each patternSize thick. With a size of 4, z 0 to 3
                        // is green with normals facing down, z 4 to 7 yellow with normals facing
                        // up, and z 8 is green again.
                        const bool even = (z / patternSize) % 2 == 0;
                        const Vec3i p = w.Position(x, y, z);
                        w.Colour(p, even ? 0.0f : 1.0f, 1.0f, 0.0f);
                        w.Normal(p, even ? down : up);
                    }
        },
        [](const Target& t, const Writer& w) {
            // With nothing written the box has never been set, so Region would not describe a real
            // area.
            if (w.result.voxels == 0)
                return;
            const Box3 region = w.Region();
            Downsample(t, kMaskSlot, region, false);
            RemoveHidden(t, region);
            Downsample(t, kC32Slot, region, true);
            Invalidate(region, 3);
        });
}

// Rebuilds the levels from 0 upwards over the caller's box, after generating normals in it. The
// scene's terrain is marked as edited only if normal generation succeeded.
void RebuildLODsBrightnessMethod(scene::Scene* scene, const Vec3i& minPos, const Vec3i& maxPos) {
    auto t = WorldTarget("Server::RebuildLODsBrightnessMethod");
    if (!t)
        return;
    const Box3 box = RegionOf(minPos, maxPos);
    YQ_LOG_INFO("Rebuilding C32 and N16 LODs using the brightness method {} ..... ", BoxText(box));
    Box3 changed;
    if (t->head->GenNormals(&box, false, &changed)) {
        // The brightness pass is given one level range, taken from C32. WorldTarget has already
        // made sure that this layer exists.
        const int last = static_cast<int>(t->Get(kC32Slot)->GetLodCount()) - 1;
        t->head->DownsampleLodsBrightness(0, last, true, box);
        NoteEdit(scene);
    }
    Invalidate(box, 1);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    DrawBox(box, white);
    YQ_LOG_INFO("C32 and N16 LODs rebuilt using the brightness method ..... ");
}

// Returns false both when the collection is missing and when no normals could be generated; the
// first test keeps the second from using an empty target. Neither case marks the terrain as
// edited.
bool RebuildLODsGradientMethod(scene::Scene* scene, const Vec3i& minPos, const Vec3i& maxPos) {
    const Box3 box = RegionOf(minPos, maxPos);
    YQ_LOG_INFO("Rebuilding C32 and N16 LODs using the gradient method {} ..... ", BoxText(box));
    auto t = WorldTarget("Server::RebuildLODsGradientMethod");
    Box3 changed;
    if (!t || !t->head->GenNormals(&box, false, &changed)) {
        YQ_LOG_INFO("GenNormals failed");
        return false;
    }
    // Level 1 keeps what normal generation left; levels 2 and up are rebuilt from it.
    const auto rebuild = [&](int slot, const char* name) {
        // Tested because N16 may be missing; C32 is still rebuilt then.
        Layer* layer = t->Get(slot);
        if (!layer)
            return;
        YQ_LOG_INFO("Rebuilding LODs for {} ..... ", name);
        // Works on the box that GenNormals reported back, not on the one the caller asked for.
        // Starting at 1 keeps level 1 as a source and out of the rewrite.
        t->head->DownsampleLods(t->Index(slot), 1, static_cast<int>(layer->GetLodCount()) - 1, true, changed, true,
                                false);
        YQ_LOG_INFO("{} LODs rebuilt ..... ", name);
    };
    rebuild(kN16Slot, "N16");
    rebuild(kC32Slot, "C32");
    NoteEdit(scene);
    Invalidate(box, 1);
    const float magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    DrawBox(box, magenta);
    YQ_LOG_INFO("C32 and N16 LODs rebuilt using the gradient method ..... ");
    return true;
}

// A missing scene or world and a refused resize both return false before the scene is told
// anything.
bool ResizeTerrain(scene::Scene* scene, std::int32_t potDelta) {
    YQ_LOG_INFO("Server::ResizeTerrain, PoT delta: {}", potDelta);
    scene::VoxelWorld* world = scene ? scene->GetVoxelWorld() : nullptr;
    if (!world) {
        YQ_LOG_WARN("Server::ResizeTerrain: no scene loaded");
        return false;
    }
    if (!world->ResizeTerrain(potDelta))
        return false;
    // Called only after the resize has succeeded, so that the scene picks up the changed
    // collection.
    scene->OnCommonCollectionReload();
    // The rescaled terrain is not what its file holds.
    scene->NoteCommonCollectionEdit();
    return true;
}

// The callback holds a reference to the scene, so the scene must outlive this object. The
// destructor ends the registration.
CommonCollectionEditWatch::CommonCollectionEditWatch(scene::Scene& scene) {
    // Collection 0 is the common collection; the reported box and kind do not matter
    // here, only that its voxels changed.
    id_ = volume::RegisterCachedVolumeData(std::uint64_t{1} << 0,
                                           [&scene](const ::Box3&, std::int32_t) { scene.NoteCommonCollectionEdit(); });
    // A negative id means that registration failed. The object is still usable, but direct edits
    // go unnoticed, and the destructor has nothing to undo.
    if (id_ < 0)
        YQ_LOG_ERROR("The server scene cannot follow edits of the terrain: no room left to watch its collection");
}

CommonCollectionEditWatch::~CommonCollectionEditWatch() {
    if (id_ >= 0)
        volume::UnregisterCachedVolumeData(id_);
}

namespace {

// Shared by both public functions: perBt stops after the first normal found in each brick tree,
// otherwise each voxel with a normal gets a line. A missing N16 layer or an unknown level returns
// false.
bool ShowNormals(std::uint32_t lodIndex, bool perBt, std::uint64_t* drawn) {
    YQ_LOG_INFO("{}", perBt ? "ShowNormals2 START" : "ShowNormals START");
    std::uint64_t count = 0;
    // Cleared before any early return, so a failed call reports 0 and not the caller's old value.
    if (drawn)
        *drawn = 0;
    auto t = WorldTarget(perBt ? "Server::ShowAllNormalsPerBT" : "Server::ShowAllNormalsPerVoxel");
    Layer* n16 = t ? t->Get(kN16Slot) : nullptr;
    if (!n16) {
        YQ_LOG_ERROR("N16 layer not initialized");
        return false;
    }
    // A script names the level: one the layer does not have is refused, not read.
    if (lodIndex >= n16->GetLodCount()) {
        YQ_LOG_ERROR("ShowNormals: level {} is not a level of the N16 layer (it has {})", lodIndex,
                     n16->GetLodCount());
        return false;
    }
    LayerLod* lod = n16->GetLod(lodIndex);
    static constexpr float kColours[8][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1},
                                             {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}};
    // The colours repeat after eight levels: level 8 is drawn red like level 0.
    const float* colour = kColours[lodIndex % 8];
    YQRendVolume::YQVVRendererWithCD* r = scene::GetVoxelCollisionRenderer();
    // Without a renderer or drawer the walk still runs, and the normals are counted but not drawn.
    YQRendVolume::DebugDraw* draw = r ? r->debugDraw.get() : nullptr;
    const std::int32_t s = static_cast<std::int32_t>(lod->btShift);
    const std::int32_t v = std::int32_t{1} << lod->voxelShift;
    const float half = static_cast<float>(v) * 0.5f;
    // The walk is in the layer's own frame (y and z exchanged for 16-bit voxels), which
    // is why the drawer takes the axes as x, z, y.
    for (database::ReadBtIterator it = lod->ReadBtIterator(false); it.IsValid(); it.Next()) {
        const database::Vec3i b = it.GetBtPos();
        // Scales the tree's index to its first voxel; z moves by half as much because a tree is 4
        // x 4 x 2 voxels. With btShift 3 and voxelShift 0, tree (1, 1, 1) starts at (4, 4, 2) and
        // the loops read x and y from 4 to 7 and z from 2 to 3.
        const std::int64_t base[3] = {std::int64_t{b.x} << (s - 1), std::int64_t{b.y} << (s - 1),
                                      std::int64_t{b.z} << (s - 2)};
        bool done = false;
        // All three loops test `done`, since a break would leave only the innermost one.
        for (int dy = 0; dy < 4 && !done; ++dy)
            for (int dz = 0; dz < 2 && !done; ++dz)
                for (int dx = 0; dx < 4 && !done; ++dx) {
                    const std::int64_t x = base[0] + std::int64_t{dx} * v, y = base[1] + std::int64_t{dy} * v,
                                       z = base[2] + std::int64_t{dz} * v;
                    const database::Vec3i p{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                            static_cast<std::int32_t>(z)};
                    const std::uint16_t code = lod->ReadVoxel16(p, 0);
                    // Zero stands for a voxel without a normal, so it is neither decoded nor
                    // counted.
                    if (code == 0)
                        continue;
                    const Vec3f n = DecodePackedNormal16(code);
                    // The drawer's axes are x, z, y; the normal is added unswapped.
                    const float from[3] = {float(x) + half, float(z) + half, float(y) + half};
                    const float to[3] = {from[0] + 3.0f * float(v) * n.x, from[1] + 3.0f * float(v) * n.y,
                                         from[2] + 3.0f * float(v) * n.z};
                    if (draw)
                        draw->Line(from, to, colour, colour, 1.0f, kNormalLineLifetime);
                    ++count;
                    // Set only once a normal was found, so empty voxels at the start of a tree do
                    // not end its search.
                    done = perBt;
                }
    }
    if (drawn)
        *drawn = count;
    if (perBt)
        YQ_LOG_INFO("ShowNormals2 END");
    else
        YQ_LOG_INFO("ShowNormals END ({}/{})", count, count);
    return true;
}

} // namespace

bool ShowAllNormalsPerVoxel(std::uint32_t lod, std::uint64_t* drawn) { return ShowNormals(lod, false, drawn); }
bool ShowAllNormalsPerBT(std::uint32_t lod, std::uint64_t* drawn) { return ShowNormals(lod, true, drawn); }

} // namespace yq::studio::voxeltools
