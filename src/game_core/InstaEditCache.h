#pragma once
// The instant-edit cache: an editable copy of a 64 x 64 x 64 voxel region of one LOD of
// a voxel volume, in cell grids whose blocks come from a bump-allocated pool of 1 MiB
// pages, and the tiling of an edit box into such caches.

#include "Core/Script/Math/TVector3.h"
#include "Database/BtWindowCache.h"
#include "game_core/VolumeLodLayers.h"
#include "kq_t/AtlasGraph.h"
#include "kq_t/KqTimer.h"

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The integer box of the voxel engine (minimum inclusive, maximum exclusive); valid when
// minimum < maximum on every axis.
struct Box3 {
    yq::TVector3<std::int32_t> min{INT_MAX, INT_MAX, INT_MAX};
    yq::TVector3<std::int32_t> max{INT_MIN, INT_MIN, INT_MIN};
    bool IsValid() const { return min.x < max.x && min.y < max.y && min.z < max.z; }
    friend bool operator==(const Box3& a, const Box3& b) {
        return a.min.x == b.min.x && a.min.y == b.min.y && a.min.z == b.min.z && a.max.x == b.max.x &&
               a.max.y == b.max.y && a.max.z == b.max.z;
    }
};

struct EffectSphere {
    float x = 0, y = 0, z = 0, radius = 0;
};
// False for a sphere with a non-finite centre or radius.
bool SphereIntersectsBox(const Box3& box, const EffectSphere& sphere);

using BlockHandle = std::uint32_t;
inline constexpr BlockHandle kNoBlock = 0xFFFFFFFFu;

class BlockPool {
public:
    static constexpr std::uint64_t kPageSize = std::uint64_t(1) << 20;
    static constexpr std::uint64_t kMaxPages = 4096; // 12 bits of page index in a handle

    BlockPool();
    struct Block {
        BlockHandle handle = kNoBlock;
        std::uint8_t* address = nullptr;
    };
    // A block of `size` bytes (1 to 1 MiB) that never straddles a page end; no block
    // (kNoBlock, null) for a size outside that range or when the handles run out.
    Block Allocate(std::uint64_t size);
    std::uint8_t* Resolve(BlockHandle handle) const;
    // Empties the pool; the pages stay for reuse.
    void Reset() { used = 0; }
    std::uint64_t Used() const { return used; }
    std::size_t PageCount() const { return pages.size(); }

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> pages;
    std::uint64_t used = 0;
};

enum class CellState : std::uint8_t { NotLoaded = 0, Empty = 1, Full = 2, Partial = 3 };
inline constexpr std::uint8_t kPendingLayer0 = 1u << 2;
inline constexpr std::uint8_t kPendingLayer1 = 1u << 3;

template <std::size_t Cells>
struct CellGrid {
    static constexpr std::size_t kCells = Cells;
    explicit CellGrid(BlockPool& pool) : pool(&pool) { Reset(); }
    void Reset() {
        handles.fill(kNoBlock);
        flags.fill(0);
    }
    CellState State(std::size_t cell) const { return CellState(flags[cell] & 3); }
    void SetState(std::size_t cell, CellState s) { flags[cell] = std::uint8_t((flags[cell] & ~3u) | unsigned(s)); }
    std::uint8_t* Block(std::size_t cell) const { return pool->Resolve(handles[cell]); }

    BlockPool* pool;
    std::array<BlockHandle, Cells> handles;
    std::array<std::uint8_t, Cells> flags;
};

using MaskGrid = CellGrid<512>;        // 8 x 8 x 8 voxels per cell, 1 bit each
using Color32Grid = CellGrid<16384>;   // 4 x 2 x 2 voxels per cell, 32 bits each
using Normal16Grid = CellGrid<8192>;   // 4 x 2 x 4 voxels per cell, 16 bits each
using Property4Grid = CellGrid<2048>;  // 8 x 4 x 4 voxels per cell, one byte each

// Cell numbers of cache voxel coordinates (each 0..63); -1 outside the region.
int MaskCellOf(const yq::TVector3<std::int32_t>& c);
int Color32CellOf(const yq::TVector3<std::int32_t>& c);
int Normal16CellOf(const yq::TVector3<std::int32_t>& c);
int Property4CellOf(const yq::TVector3<std::int32_t>& c);
// Bit Morton(x, y, z) of a 64-byte block for 0 <= x, y, z < 8.
std::uint32_t Morton8(std::uint32_t x, std::uint32_t y, std::uint32_t z);

// BT images of one cell, keeping only voxels whose mask bit is set; offset is the BT's
// minimum corner inside its 8 x 8 x 8 mask cell. True when the image is all zero.
bool ReorderCell16(const std::uint16_t* cell, const std::uint8_t* mask, const yq::TVector3<std::int32_t>& offset,
                   std::uint16_t* out);
bool ReorderCell32(const std::uint32_t* cell, const std::uint8_t* mask, const yq::TVector3<std::int32_t>& offset,
                   std::uint32_t* out);
bool MaskBtInPlace16(std::uint16_t* bt, const std::uint8_t* mask, const yq::TVector3<std::int32_t>& offset);
bool MaskBtInPlace32(std::uint32_t* bt, const std::uint8_t* mask, const yq::TVector3<std::int32_t>& offset);

struct EffectResult {
    Box3 boxes[6];
    std::uint64_t removedVoxels = 0;
    static void Reset(EffectResult& r) { r = EffectResult{}; }
    static void Merge(EffectResult& into, const EffectResult& from);
};

struct TimingTotals {
    enum : int { Init = 0, Load, Effect, FlushModif, FlushDb };
    std::uint64_t t[5] = {};
    static std::uint64_t Sum(const TimingTotals& t);
    static void Add(TimingTotals& into, const TimingTotals& from);
    static void Divide(TimingTotals& t, std::uint64_t n);
};

// One line on the legacy log stream: each total in milliseconds with its share of the
// sum, then the sum ("init=0.12ms=3.4% ... sum=3.52ms").
void PrintEffectTimings(const TimingTotals& t);

struct EffectCacheSpec {
    yq::TVector3<std::int32_t> start{0, 0, 0}, count{0, 0, 0};
    Box3 cacheBox;
    yq::TVector3<std::int32_t> innerStart{0, 0, 0}, innerCount{0, 0, 0};
    Box3 innerBox;
};

struct EffectCacheLayout {
    static constexpr int kMaxTilesPerAxis = 16;
    static constexpr int kMaxTiles = 512; // the caches the project core holds

    struct Tile {
        std::uint16_t start = 0, innerStart = 0;
        std::uint8_t count = 0, innerCount = 0;
    };
    struct Axis {
        std::int64_t total = 0, lowMargin = 0, editExtent = 0;
        Tile tiles[kMaxTilesPerAxis];
    };

    std::int32_t lod = 0, voxelSize = 1, btShift = 3, btSize = 8;
    yq::TVector3<std::int32_t> cacheVoxels{0, 0, 0}, cacheBts{0, 0, 0};
    Box3 alignedEditBox, marginBox, marginBtBox, editBtBox;
    std::int32_t n[3] = {-1, -1, -1};
    Axis axes[3];

    // True when every axis has at least one tile and the tiles number at most 512.
    bool IsUsable() const;
    std::int64_t TileCount() const;
    yq::TVector3<std::int32_t> CacheCoords(std::int32_t index) const;
    EffectCacheSpec GetCacheSpec(const yq::TVector3<std::int32_t>& tile) const;
};

struct EffectMargin {
    yq::TVector3<std::int32_t> margin{0, 0, 0};
    bool flag = false;
};

// Tiles an edit box (world units) at LOD s into caches of 32 or 64 voxels per axis.
// Box arithmetic runs in 64 bits: an invalid box, a LOD outside 0..24, a negative margin
// or a box whose aligned forms leave the 32-bit range gives tile counts of -1.
EffectCacheLayout ComputeEffectCacheLayout(std::int32_t s, const Box3& editBox, const EffectMargin* margins,
                                           int marginCount);
EffectCacheLayout ComputeEffectCacheLayout(std::int32_t s, const Box3& editBox, const yq::TVector3<std::int32_t>& margin,
                                           bool marginFlag);

// The box of a sphere in world units, or an invalid box for a non-finite or
// non-positive radius or a box beyond the 32-bit range.
Box3 EditBoxOfSphere(const EffectSphere& sphere);

namespace yq::database {
class LayerManager;
}

// A voxel volume of the project core: its per-LOD layers, the layer set holding them and
// the indices of its layers in that set.
struct VoxelVolumeObject {
    static constexpr std::uint32_t kMaxLods = 20;
    static constexpr std::size_t kLayerSlotCount = 46;
    static constexpr std::size_t kTextCount = 92;

    VoxelVolumeObject() : VoxelVolumeObject(0) {}
    explicit VoxelVolumeObject(std::int32_t id);

    // True when `lod` is one of the volume's LODs (and within the LOD records).
    bool HasLod(std::uint32_t lod) const {
        return lodCount > 0 && lod < std::uint32_t(lodCount) && lod < kMaxLods;
    }

    std::int32_t id = 0;
    void* coreLink = nullptr; // the project core's own, not read here
    yq::database::LayerManager* layerManager = nullptr;
    // Layer indices in the layer set, -1 for none; slot 0 is the geometry (vmask) layer.
    std::array<std::int64_t, kLayerSlotCount> layerSlots{};
    Box3 bounds;
    yq::volume::AtlasGraph atlasGraph;
    yq::volume::AtlasIndexPair atlasIndices;
    yq::volume::AtlasMaskRecord atlasMasks;
    std::array<VolumeLodLayers, kMaxLods> lods{};
    std::int32_t lodCount = 0;
    std::array<std::string, kTextCount> texts;
    std::string extraText;
    // Settings of the project core, kept at their defaults here.
    std::int32_t setting0 = 1;
    std::int32_t setting1 = 0;
    float setting2 = 1.5f;
    std::int32_t setting3 = 1;
};

struct LoadMaskOptions {
    std::uint8_t useCoarseOccupancy = 0;
    const float* limitBox = nullptr; // min x, y, z, max x, y, z
    const EffectSphere* cullSphere = nullptr;
};

template <int N>
class EffectCache {
public:
    static_assert(N == 64, "the cache holds 64^3 voxels");
    EffectCache();
    EffectCache(const EffectCache&) = delete;
    EffectCache& operator=(const EffectCache&) = delete;

    // Every grid reset, material presence cleared, the pool emptied (pages kept).
    void ResetGrids();
    // The grid of a material index, created on first use; null past the slots.
    MaskGrid* GetMaterialMaskGrid(std::uint16_t materialIndex);
    void SetMaterialSlotCount(std::size_t count) { materialMaskGrids.resize(count); }

    // Binds the cache to LOD `lod` of a volume and to a tile, and resets it. -1 (nothing
    // changed, nothing allocated) for a missing volume, LOD or geometry layer, or a tile
    // box that is invalid or wider than the cache's 64 voxels on an axis.
    int Init(VoxelVolumeObject* volume, std::uint32_t lod, const EffectCacheSpec& spec);
    // Fills the geometry and/or surface mask grids for every BT of the region.
    void LoadMask(bool loadVmask, bool loadSurface, const LoadMaskOptions& options);

    VoxelVolumeObject* volume = nullptr;
    VolumeLodLayers* lodLayers = nullptr;
    VolumeLodLayers* coarseLodLayers = nullptr; // three LODs coarser, null when absent
    std::unique_ptr<yq::database::_KqVBTCache<6>> maskWindow = std::make_unique<yq::database::_KqVBTCache<6>>();
    std::unique_ptr<yq::database::_KqVBTCache<6>> coarseWindow = std::make_unique<yq::database::_KqVBTCache<6>>();

    BlockPool blockPool;
    MaskGrid vmaskGrid{blockPool};
    std::vector<std::unique_ptr<MaskGrid>> materialMaskGrids;
    std::uint64_t materialPresence = 0;
    MaskGrid surfaceMaskGrid{blockPool};
    Color32Grid colorGrid{blockPool};
    Color32Grid albedoGrid{blockPool};
    Normal16Grid normalGrid{blockPool};
    Property4Grid roughnessGrid{blockPool};
    Property4Grid metallicityGrid{blockPool};
    std::uint32_t lodLevel = 0; // the bound LOD: a cache voxel is 2^lodLevel world units
    Box3 regionBox, effectBox;
    _KqTimer flushWatch;
    TimingTotals timingTotals;
    // 65 for every 64-byte cell the attribute flush copies into a layer.
    std::uint64_t writeCount = 0;
};

extern template class EffectCache<64>;
