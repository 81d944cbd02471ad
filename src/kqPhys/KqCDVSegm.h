#pragma once
// Collision against voxel segments: blocks of up to 4 x 4 x 4 cells of one occupancy
// layer at one LOD (`_KqVSegm`, a complex volume of kind 2).
//
// A cell is 2 x 2 x 2 BTs, 16 voxels a side; a BT's first 64 bytes are its occupancy:
// eight 64-bit words (4-voxel blocks), eight bytes each (2-voxel blocks), eight bits each
// (voxels), the child index at every level its octant (bit 0 x, bit 1 y, bit 2 z).
//
// Before a test, the caller builds a cursor on the segment and the layer its handle
// names; the cursor reads BTs at the segment's LOD and checks the next coarser LOD for
// cells that hold nothing, clearing their bits in the segment's cell mask as it meets
// them (for good: the segment forgets them until its owner rebuilds the mask).
//
//   ZdCDVSegmCursor cursor(segment, layer, cache.Enabled() ? &cache : nullptr);
//   ZdVolumeCDVSegmSphf(sphere, cursor, rec, 0);    // contacts in rec, result 0
//   ZdVolumeCDHieVSegm(tree, cursor, rec, 0);       // 0, or the count at the limit
//
// Every set voxel stands for an integer sphere of 7/8 of the voxel size (the primitive
// walks) or the voxel's circumscribed sphere (the hierarchy walk). The walks visit the
// cells, BTs, blocks and voxels nearest to the primitive first.
//
// Hostile segments: a layer handle that names nothing, a layer without the segment's LOD
// or the next coarser one, a cell exponent outside 4..30 (the packed field wraps) or a
// box that leaves the 32-bit range make an invalid cursor, which every walk treats as
// empty. A BT that exists without data reads as empty.

#include "kqPhys/KqCDBtMaskCache.h"
#include "kqPhys/KqCDVolume.h"
#include "kq_t/CollisionQuery.h"

#include "Core/Script/Math/TVector3.h"
#include "Database/BtRef.h"

#include <cstdint>

namespace yq::database {
class Layer;
class LayerLod;
}  // namespace yq::database

// Row r lists the octants i ^ r for i = 0..7: the octant r first, the opposite one last.
struct OctantOrderTable {
    static constexpr std::uint8_t At(int row, int i) noexcept { return std::uint8_t((i ^ row) & 7); }
};
// The octant row of a point against a centre: bit set where the point is not below it.
inline int OctantRow(const std::int32_t p[3], const std::int32_t centre[3]) noexcept {
    return (p[0] >= centre[0] ? 1 : 0) | (p[1] >= centre[1] ? 2 : 0) | (p[2] >= centre[2] ? 4 : 0);
}

// The fields of a segment's words.
struct KqVSegmFields {
    std::int32_t level = 0;          // LOD of the segment's layer
    std::int32_t cellExponent = 4;   // a cell is 2^cellExponent voxel units
    std::int32_t counts[3] = {1, 1, 1};
    std::int32_t grid[3] = {0, 0, 0};  // cell-grid position (x, z: 17 bits; y: 15 bits)
};
KqVSegmFields KqVSegmDecode(const _KqVSegm& s) noexcept;
// A segment with every cell's bit set; fields outside their bit widths are cut to them.
_KqVSegm KqVSegmPack(std::uint32_t layerHandle, const KqVSegmFields& f) noexcept;

struct ZdCDVSegmCursor {
    // `layer` is the one the segment's handle names (null: none); `cache` null or the
    // physics world's cache.
    ZdCDVSegmCursor(_KqVSegm& segment, yq::database::Layer* layer, ZdCDBtMaskCache* cache);
    ZdCDVSegmCursor(const ZdCDVSegmCursor&) = delete;
    ZdCDVSegmCursor& operator=(const ZdCDVSegmCursor&) = delete;

    bool Valid() const noexcept { return valid; }
    bool CellSet(int x, int y, int z) const noexcept { return (segment->cellMask >> (x + 4 * y + 16 * z)) & 1u; }
    void ClearCell(int x, int y, int z) noexcept { segment->cellMask &= ~(std::uint64_t(1) << (x + 4 * y + 16 * z)); }
    // Checks the cell's coarse BT (clearing the cell's bit when the storage holds nothing
    // under it) and places the fine handle on the cell's first BT.
    yq::database::ReadBtRef* MoveToCell(int x, int y, int z, const std::int32_t cellOrigin[3]);
    // The BT position of a voxel-unit point at the fine and the coarse LOD.
    yq::Vec3i FineBt(const std::int32_t p[3]) const noexcept;
    yq::Vec3i CoarseBt(const std::int32_t p[3]) const noexcept;

    std::int32_t origin[3] = {0, 0, 0};
    std::int32_t cellSize = 0;
    std::int32_t cellExponent = 0;
    std::int32_t cellRadius = 0;  // 7/8 of the cell size: at least the half-diagonal
    std::int32_t cellCounts[3] = {1, 1, 1};
    _KqVSegm* segment;
    yq::database::LayerLod* fine = nullptr;
    yq::database::LayerLod* coarse = nullptr;
    yq::database::ReadBtRef fineHandle;
    yq::database::ReadBtRef coarseHandle;
    ZdCDBtMaskCache* cache = nullptr;
    std::int32_t btMoves = 0;
    std::int32_t btReads = 0;

private:
    bool valid = false;
};

// The world-cell view of the object-pair collision is this cursor.
using CDWorldCellView = ZdCDVSegmCursor;

// One hierarchy traversal's BT reads (through the cache when the cursor has one).
struct ZdCDBtLookup {
    // Answers of ReadMask.
    static constexpr int kCellEmpty = 0, kBtEmpty = 1, kMask = 2;

    explicit ZdCDBtLookup(ZdCDVSegmCursor& cursor) noexcept;
    // The mask of the BT at fine-LOD coordinates `bt` of cell `cell`: kMask with the mask
    // in `mask`, kBtEmpty when the BT is absent or empty, kCellEmpty when the whole cell
    // holds nothing (its first lookup then clears the cell's bit).
    int ReadMask(ZdCDVSegmCursor& cursor, const std::int32_t cell[3], const yq::Vec3i& bt);

    yq::database::ReadBtRef* handle = nullptr;  // the cursor's fine handle once bound
    ZdCDBtMaskCache* cache;
    bool found = false;
    std::int32_t btExponent;
    std::uint32_t layerKey;
    alignas(32) std::uint8_t mask[64] = {};
};

// Primitive against a voxel segment: every result is in the record; 0.
int ZdVolumeCDVSegmCaps(const Capsulef& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie);
int ZdVolumeCDVSegmSphi(const Sphere<int>& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie);
int ZdVolumeCDVSegmSphf(const Sphere<float>& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie);
int ZdVolumeCDVSegmSegm(const ZdCDRaySegm& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int flags);
int ZdVolumeCDVSegmPoint(const yq::Vec3f& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie);
int ZdVolumeCDVSegmBox(const ZdCDOBBm4& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie);

// A hierarchy against a voxel segment: the bigger of element and voxel level is split
// first; float-sphere and capsule elements reach the voxels. 0, or the contact count
// (capped at 2^31 - 1) when the record's contact limit stopped the walk. Adds the
// cursor's BT moves and reads to the record's counters.
std::int32_t ZdVolumeCDHieVSegm(const _ZdvHierarchyElm* root, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie);
