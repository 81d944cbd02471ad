/*
 * Plans, sets up and loads the caches through which a voxel edit works on a volume. The layout
 * functions split an edit box into overlapping tiles counted in 8-voxel blocks (BTs), and
 * GetCacheSpec turns one tile into boxes. Init binds a cache to such a spec, and must succeed
 * before LoadMask fills the mask grids from the layer's windows. Grid cells hold handles into the
 * cache's one block pool, so grids and pool are reset together. The reorder and mask functions
 * prepare cell values in block order, and the timing helpers sum and print the stages.
 */
#include "game_core/InstaEditCache.h"

#include "Core/Thread/YQLog.h"
#include "Database/LayerManager.h"
#include "game_core/InstaEditFlush.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using Vec3i32 = yq::TVector3<std::int32_t>;

namespace {

// Rounds toward minus infinity for a positive b, where plain division rounds toward zero: -5 / 8
// gives -((5 + 7) / 8) = -1, not 0. Without this, boxes at negative coordinates would be aligned
// inward at their low side.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Rounds up by flooring the negated value: 5 over 8 is -FloorDiv(-5, 8) = 1.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }
bool Fits32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

std::int32_t Get(const Vec3i32& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
void Set(Vec3i32& v, int axis, std::int64_t value) {
    (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = std::int32_t(value);
}

bool InRegion(const Vec3i32& c) { return c.x >= 0 && c.x < 64 && c.y >= 0 && c.y < 64 && c.z >= 0 && c.z < 64; }

} // namespace

// Sums the squared distance per axis from the centre to the nearest point of the box. Non-finite
// input never intersects.
bool SphereIntersectsBox(const Box3& box, const EffectSphere& s) {
    if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z) || !std::isfinite(s.radius)) return false;
    const float centre[3] = {s.x, s.y, s.z};
    const std::int32_t lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
    double sum = 0.0;
    for (int a = 0; a < 3; ++a) {
        // Truncated toward zero, limited to the box (both ends inclusive).
        const double t = std::trunc(double(centre[a]));
        // The upper limit is raised to at least lo because std::clamp is undefined when its limits
        // are reversed.
        const double clamped = std::clamp(t, double(lo[a]), double(std::max(lo[a], hi[a])));
        // Measured from the untruncated centre, so a centre inside the box can still have a
        // distance: 5.5 in a box 0 to 8 is clamped to 5 and gives d = -0.5.
        const double d = clamped - double(centre[a]);
        sum += d * d;
    }
    // Strict, so a sphere that only touches the box does not count, nor does one of radius 0.
    return sum < double(s.radius) * double(s.radius);
}

BlockPool::BlockPool() { pages.push_back(std::make_unique<std::uint8_t[]>(kPageSize)); }

// Hands out bytes by moving `used` forward; single blocks are not given back. A zero size, a size
// above one page or a full pool yields a default block, so callers test the address before
// writing.
BlockPool::Block BlockPool::Allocate(std::uint64_t size) {
    if (size == 0 || size > kPageSize) return {};
    std::uint64_t at = used;
    // A block never crosses a page, since pages are separate allocations. With used = 0xFFFE0 and
    // size 64 the block would end at 0x100020, so it starts at 0x100000 and the tail of the first
    // page stays unused.
    if ((at & (kPageSize - 1)) + size > kPageSize) at = ((at >> 20) + 1) << 20;
    const std::uint64_t page = at >> 20;
    if (page >= kMaxPages) return {};
    // The last handle value (page 4095, offset 0xFFFFF) means no block.
    if (page == kMaxPages - 1 && at + size > (kMaxPages << 20) - 1) return {};
    while (pages.size() <= page) pages.push_back(std::make_unique<std::uint8_t[]>(kPageSize));
    used = at + size;
    const BlockHandle h = BlockHandle(at);
    return {h, Resolve(h)};
}

// The handle is the block's position in the pool: the bits above the low 20 select the page, the
// low 20 are the offset in it. Positions not yet handed out resolve to null.
std::uint8_t* BlockPool::Resolve(BlockHandle handle) const {
    const std::uint64_t page = handle >> 20;
    if (page >= pages.size() || std::uint64_t(handle) >= used) return nullptr;
    return pages[page].get() + (handle & 0xFFFFFu);
}

// Interleaves three bits per axis with x lowest, giving 0 to 511. For (1, 2, 0), x sets bit 0 and
// y sets bit 4, so the result is 17.
std::uint32_t Morton8(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    std::uint32_t m = 0;
    for (int k = 0; k < 3; ++k)
        m |= ((x >> k) & 1u) << (3 * k) | ((y >> k) & 1u) << (3 * k + 1) | ((z >> k) & 1u) << (3 * k + 2);
    return m;
}

// Cells are 8 x 8 x 8 voxels, 8 per axis, x running fastest: voxel (9, 0, 17) is in cell 1 + 0 +
// 128 = 129. Here and in the next three functions a voxel outside the 64-voxel region gives -1,
// which callers must test before indexing.
int MaskCellOf(const Vec3i32& c) { return InRegion(c) ? (c.x >> 3) + 8 * (c.y >> 3) + 64 * (c.z >> 3) : -1; }
// Cells of 4 x 2 x 2 voxels, hence 16 x 32 x 32 of them; 16 values of 32 bits fill 64 bytes.
int Color32CellOf(const Vec3i32& c) { return InRegion(c) ? (c.x >> 2) + 16 * (c.y >> 1) + 512 * (c.z >> 1) : -1; }
// Cells of 4 x 2 x 4 voxels, 16 x 32 x 16 in all; 32 values of 16 bits again fill 64 bytes.
int Normal16CellOf(const Vec3i32& c) { return InRegion(c) ? (c.x >> 2) + 16 * (c.y >> 1) + 512 * (c.z >> 2) : -1; }
// Cells of 8 x 4 x 4 voxels, 8 x 16 x 16 in all.
int Property4CellOf(const Vec3i32& c) { return InRegion(c) ? (c.x >> 3) + 8 * (c.y >> 2) + 128 * (c.z >> 2) : -1; }

namespace {

bool MaskBit(const std::uint8_t* mask, const Vec3i32& o, int x, int y, int z) {
    // Coordinates wrap inside the 8 x 8 x 8 block, so a bad offset never reads past it.
    const std::uint32_t n = Morton8(std::uint32_t(o.x + x) & 7u, std::uint32_t(o.y + y) & 7u, std::uint32_t(o.z + z) & 7u);
    // Mask bits lie in Morton order, eight to a byte with the lowest bit first.
    return (mask[n >> 3] >> (n & 7)) & 1u;
}

struct Xyz {
    int x, y, z;
};
// Position of the i-th stored value in a 4 x 2 x 2 cell. Bits 0 and 3 of i form x, bit 1 is y and
// bit 2 is z, so i = 13 (1101) is voxel (3, 0, 1).
Xyz Order32(int i) { return {(i & 1) + 2 * ((i >> 3) & 1), (i >> 1) & 1, (i >> 2) & 1}; }
// The same for a 4 x 2 x 4 cell, but y comes from bit 2 and z from bits 1 and 4: i = 22 (10110) is
// voxel (0, 1, 3).
Xyz Order16(int i) { return {(i & 1) + 2 * ((i >> 3) & 1), (i >> 2) & 1, ((i >> 1) & 1) + 2 * ((i >> 4) & 1)}; }

} // namespace

// Gathers a cell stored row by row (x + 4y + 8z) into Order16 order, with zero where the mask bit
// is clear. `offset` is the cell's corner within its mask block. Returns true when every output
// value is zero, whether masked out or zero already. `out` must not overlap `cell`, whose entries
// are read out of sequence.
bool ReorderCell16(const std::uint16_t* cell, const std::uint8_t* mask, const Vec3i32& offset, std::uint16_t* out) {
    bool zero = true;
    for (int i = 0; i < 32; ++i) {
        const Xyz v = Order16(i);
        out[i] = MaskBit(mask, offset, v.x, v.y, v.z) ? cell[v.x + 4 * v.y + 8 * v.z] : std::uint16_t(0);
        zero = zero && out[i] == 0;
    }
    return zero;
}

bool ReorderCell32(const std::uint32_t* cell, const std::uint8_t* mask, const Vec3i32& offset, std::uint32_t* out) {
    bool zero = true;
    for (int i = 0; i < 16; ++i) {
        const Xyz v = Order32(i);
        out[i] = MaskBit(mask, offset, v.x, v.y, v.z) ? cell[v.x + 4 * v.y + 8 * v.z] : 0u;
        zero = zero && out[i] == 0;
    }
    return zero;
}

// For values already in Order16 order: clears those outside the mask and moves none, so the buffer
// can be its own output. True means nothing non-zero is left.
bool MaskBtInPlace16(std::uint16_t* bt, const std::uint8_t* mask, const Vec3i32& offset) {
    bool zero = true;
    for (int i = 0; i < 32; ++i) {
        const Xyz v = Order16(i);
        if (!MaskBit(mask, offset, v.x, v.y, v.z)) bt[i] = 0;
        zero = zero && bt[i] == 0;
    }
    return zero;
}

bool MaskBtInPlace32(std::uint32_t* bt, const std::uint8_t* mask, const Vec3i32& offset) {
    bool zero = true;
    for (int i = 0; i < 16; ++i) {
        const Xyz v = Order32(i);
        if (!MaskBit(mask, offset, v.x, v.y, v.z)) bt[i] = 0;
        zero = zero && bt[i] == 0;
    }
    return zero;
}

void EffectResult::Merge(EffectResult& into, const EffectResult& from) {
    for (int k = 0; k < 6; ++k) {
        const Box3& f = from.boxes[k];
        // An empty box is recognised by its x extent alone and skipped, so that its limits cannot
        // widen the merged one.
        if (f.max.x < f.min.x) continue;
        Box3& b = into.boxes[k];
        b.min = {std::min(b.min.x, f.min.x), std::min(b.min.y, f.min.y), std::min(b.min.z, f.min.z)};
        b.max = {std::max(b.max.x, f.max.x), std::max(b.max.y, f.max.y), std::max(b.max.z, f.max.z)};
    }
    into.removedVoxels += from.removedVoxels;
}

std::uint64_t TimingTotals::Sum(const TimingTotals& t) { return t.t[0] + t.t[1] + t.t[2] + t.t[3] + t.t[4]; }
void TimingTotals::Add(TimingTotals& into, const TimingTotals& from) {
    for (int k = 0; k < 5; ++k) into.t[k] += from.t[k];
}
// Integer division drops the remainder, and a count of zero leaves the totals as they are.
void TimingTotals::Divide(TimingTotals& t, std::uint64_t n) {
    if (n == 0) return;
    for (auto& v : t.t) v /= n;
}

void PrintEffectTimings(const TimingTotals& t) {
    // The order must match the indices of TimingTotals::t.
    static const char* const kLabels[5] = {"init=", "load=", "effect=", "flushModif=", "flushDb="};
    const std::uint64_t sum = TimingTotals::Sum(t);
    // At least 1, so that a run with no measured time prints 0% rather than dividing by zero.
    const float divisor = float(std::max<std::uint64_t>(sum, 1));
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    for (int k = 0; k < 5; ++k) {
        log.PutText(kLabels[k]).PutText(TFmt::Float(float(t.t[k]) / 1000.0f, 2, false)).PutText("ms=");
        log.PutText(TFmt::Float(float(t.t[k]) * 100.0f / divisor, 1, false)).PutText("% ");
    }
    log.PutText("sum=").PutText(TFmt::Float(float(sum) / 1000.0f, 2, false)).PutText("ms\n");
}

// BuildLayout stores -1 tiles for an axis it cannot cover, and that makes the whole layout
// unusable here. The total is also capped, since each axis can be within its own limit while their
// product is too large.
bool EffectCacheLayout::IsUsable() const {
    return n[0] >= 1 && n[1] >= 1 && n[2] >= 1 && TileCount() <= kMaxTiles;
}
std::int64_t EffectCacheLayout::TileCount() const {
    if (n[0] < 1 || n[1] < 1 || n[2] < 1) return 0;
    return std::int64_t(n[0]) * n[1] * n[2];
}

// Inverse of x-fastest numbering: with n = {3, 2, 2}, index 7 is tile (1, 0, 1). An index past the
// end gives a z beyond n[2], which GetCacheSpec rejects, as it does the -1 coordinates.
Vec3i32 EffectCacheLayout::CacheCoords(std::int32_t index) const {
    if (n[0] < 1 || n[1] < 1 || index < 0) return {-1, -1, -1};
    return {index % n[0], (index / n[0]) % n[1], index / (n[0] * n[1])};
}

// Converts a tile from blocks relative to marginBtBox into volume coordinates, max ends exclusive.
// The cache box includes the margin blocks; the inner box is the part this tile is responsible
// for. A tile outside the layout gives a default spec.
EffectCacheSpec EffectCacheLayout::GetCacheSpec(const Vec3i32& tile) const {
    EffectCacheSpec spec;
    for (int a = 0; a < 3; ++a) {
        const std::int32_t t = Get(tile, a);
        if (t < 0 || t >= n[a] || t >= kMaxTilesPerAxis) return EffectCacheSpec{};
    }
    Box3 cache, inner;
    for (int a = 0; a < 3; ++a) {
        const Tile& t = axes[a].tiles[Get(tile, a)];
        const std::int64_t origin = Get(marginBtBox.min, a);
        Set(spec.start, a, t.start);
        Set(spec.count, a, t.count);
        Set(spec.innerStart, a, t.innerStart);
        Set(spec.innerCount, a, t.innerCount);
        // Multiplied in 64 bits, because start times btSize alone can exceed 32 bits even where
        // the sum with a negative origin fits.
        Set(cache.min, a, origin + std::int64_t(t.start) * btSize);
        Set(cache.max, a, origin + std::int64_t(t.start + t.count) * btSize);
        Set(inner.min, a, origin + std::int64_t(t.innerStart) * btSize);
        Set(inner.max, a, origin + std::int64_t(t.innerStart + t.innerCount) * btSize);
    }
    spec.cacheBox = cache;
    spec.innerBox = inner;
    return spec;
}

namespace {

// Aligns the edit box to voxels, widens it by the summed margins, rounds both boxes outward to
// blocks and then cuts each axis into tiles. An early return leaves the tile counts of the axes
// not yet reached at their defaults.
EffectCacheLayout BuildLayout(std::int32_t s, const Box3& edit, std::int32_t dimension, const EffectMargin* margins,
                              int marginCount) {
    EffectCacheLayout l;
    if (s < 0 || s > 24 || !edit.IsValid() || marginCount < 0) return l;
    l.lod = s;
    l.voxelSize = 1 << s;
    l.btShift = s + 3;
    l.btSize = 1 << (s + 3);
    l.cacheVoxels = {dimension, dimension, dimension};
    l.cacheBts = {dimension >> 3, dimension >> 3, dimension >> 3};
    if (marginCount >= 5) return l;
    std::int64_t marginVoxels[3] = {0, 0, 0};
    bool anyFlag = false;
    for (int k = 0; k < marginCount; ++k) {
        for (int a = 0; a < 3; ++a) {
            const std::int32_t m = Get(margins[k].margin, a);
            if (m < 0) return l;
            // Margins add up over the effects, and a flagged one needs one more voxel. Any flag
            // also grows the edit box itself by one voxel per side below, once however many are
            // set.
            marginVoxels[a] += m + (margins[k].flag ? 1 : 0);
        }
        anyFlag = anyFlag || margins[k].flag;
    }
    const std::int64_t vs = l.voxelSize, bt = l.btSize;
    const std::int32_t d = dimension >> 3;
    for (int a = 0; a < 3; ++a) {
        std::int64_t lo = FloorDiv(Get(edit.min, a), vs) * vs, hi = CeilDiv(Get(edit.max, a), vs) * vs;
        if (anyFlag) lo -= vs, hi += vs;
        const std::int64_t mlo = lo - marginVoxels[a] * vs, mhi = hi + marginVoxels[a] * vs;
        const std::int64_t mbLo = FloorDiv(mlo, bt), mbHi = CeilDiv(mhi, bt);
        const std::int64_t ebLo = FloorDiv(lo, bt), ebHi = CeilDiv(hi, bt);
        // editBtBox needs no check of its own: margins are not negative, so it lies within
        // marginBtBox.
        if (!Fits32(lo) || !Fits32(hi) || !Fits32(mlo) || !Fits32(mhi) || !Fits32(mbLo * bt) || !Fits32(mbHi * bt))
            return l;
        Set(l.alignedEditBox.min, a, lo);
        Set(l.alignedEditBox.max, a, hi);
        Set(l.marginBox.min, a, mlo);
        Set(l.marginBox.max, a, mhi);
        Set(l.marginBtBox.min, a, mbLo * bt);
        Set(l.marginBtBox.max, a, mbHi * bt);
        Set(l.editBtBox.min, a, ebLo * bt);
        Set(l.editBtBox.max, a, ebHi * bt);
        EffectCacheLayout::Axis& ax = l.axes[a];
        // The margin in whole blocks, rounded up; this is what neighbouring tiles must each keep
        // around their inner part.
        const std::int64_t m = CeilDiv(marginVoxels[a] * vs, bt);
        ax.total = mbHi - mbLo;
        ax.lowMargin = ebLo - mbLo;
        ax.editExtent = ebHi - ebLo;
        const std::int64_t editEnd = ebHi - mbLo;
        std::int64_t start = 0, innerStart = ax.lowMargin, prevStart = 0, prevCount = 0;
        int tiles = -1;
        for (int i = 0; i < EffectCacheLayout::kMaxTilesPerAxis; ++i) {
            if (i > 0) {
                // Tiles overlap by two margins so that their inner parts meet without gap or
                // overlap. With d = 4, m = 1, total = 10 and one low margin block, tiles start at
                // 0, 2, 4 and 6, and their inner parts are 1-3, 3-5, 5-7 and 7-9.
                start = prevStart + prevCount - 2 * m;
                innerStart = start + m;
            }
            // A margin above half a cache makes the next start negative and ends here; exactly
            // half repeats the same start until the loop runs out. Both leave `tiles` at -1.
            if (start < 0 || start >= ax.total || start > 0xFFFF || innerStart > 0xFFFF) break;
            const std::int64_t count = std::min<std::int64_t>(d, ax.total - start);
            // An inner tile stops m blocks short of its end, where the next one takes over; the
            // last runs to the end of the edit.
            const std::int64_t innerCount =
                start + count < ax.total ? count - m - (innerStart - start) : editEnd - innerStart;
            ax.tiles[i] = {std::uint16_t(start), std::uint16_t(std::max<std::int64_t>(innerStart, 0)),
                           std::uint8_t(count), std::uint8_t(std::clamp<std::int64_t>(innerCount, 0, 255))};
            if (start + count == ax.total) {
                tiles = i + 1;
                break;
            }
            prevStart = start, prevCount = count;
        }
        l.n[a] = tiles;
    }
    return l;
}

} // namespace

EffectCacheLayout ComputeEffectCacheLayout(std::int32_t s, const Box3& editBox, const EffectMargin* margins,
                                           int marginCount) {
    if (s < 0 || s > 24 || !editBox.IsValid()) return EffectCacheLayout{};
    std::int64_t largest = 0;
    for (int a = 0; a < 3; ++a)
        largest = std::max(largest, std::int64_t(Get(editBox.max, a)) - std::int64_t(Get(editBox.min, a)));
    // Small edits use 32-voxel caches and larger ones 64, judged by the longest side in voxels: at
    // s = 1 a side of 190 is 95 voxels and takes 32, a side of 200 is 100 and takes 64.
    const std::int32_t dimension = (largest >> s) < 96 ? 32 : 64;
    return BuildLayout(s, editBox, dimension, margins, marginCount);
}

EffectCacheLayout ComputeEffectCacheLayout(std::int32_t s, const Box3& editBox, const Vec3i32& margin, bool marginFlag) {
    const EffectMargin m{margin, marginFlag};
    return ComputeEffectCacheLayout(s, editBox, &m, 1);
}

// The smallest whole-number box around the sphere, with one added to the high side because max is
// exclusive: centre 10.5 and radius 3 give 7 to 15. Non-finite input, a radius not above zero or a
// box beyond 32 bits gives a default box.
Box3 EditBoxOfSphere(const EffectSphere& sp) {
    if (!std::isfinite(sp.x) || !std::isfinite(sp.y) || !std::isfinite(sp.z) || !std::isfinite(sp.radius) ||
        !(sp.radius > 0.0f))
        return Box3{};
    Box3 b;
    const double c[3] = {sp.x, sp.y, sp.z};
    for (int a = 0; a < 3; ++a) {
        const double lo = std::floor(c[a] - sp.radius), hi = std::ceil(c[a] + sp.radius) + 1.0;
        if (lo < double(INT32_MIN) || hi > double(INT32_MAX)) return Box3{};
        Set(b.min, a, std::int64_t(lo));
        Set(b.max, a, std::int64_t(hi));
    }
    return b;
}

// -1 marks a slot without a layer; Init refuses a volume whose slot 0, the geometry, still has it.
VoxelVolumeObject::VoxelVolumeObject(std::int32_t volumeId) : id(volumeId) { layerSlots.fill(-1); }

template <int N>
EffectCache<N>::EffectCache() {
    flushWatch.Update();
}

// Empties the cache for its next tile. The pool goes with the grids because their handles would
// otherwise point at storage that is handed out again. Material grids already created are kept for
// reuse.
template <int N>
void EffectCache<N>::ResetGrids() {
    vmaskGrid.Reset();
    surfaceMaskGrid.Reset();
    colorGrid.Reset();
    albedoGrid.Reset();
    normalGrid.Reset();
    roughnessGrid.Reset();
    metallicityGrid.Reset();
    for (auto& g : materialMaskGrids)
        if (g) g->Reset();
    materialPresence = 0;
    blockPool.Reset();
}

// Grids are created on first request, so unused materials cost only an empty slot. The cache owns
// the result; an index out of range gives null.
template <int N>
MaskGrid* EffectCache<N>::GetMaterialMaskGrid(std::uint16_t materialIndex) {
    if (materialIndex >= materialMaskGrids.size()) return nullptr;
    auto& slot = materialMaskGrids[materialIndex];
    if (!slot) slot = std::make_unique<MaskGrid>(blockPool);
    return slot.get();
}

// Binds the cache to one tile of a volume. Every check comes before the first change, so a failed
// call (-1) leaves the former binding intact. The volume is kept by pointer and must outlive the
// cache's use of it.
template <int N>
int EffectCache<N>::Init(VoxelVolumeObject* v, std::uint32_t lod, const EffectCacheSpec& spec) {
    if (!v || !v->layerManager || !v->HasLod(lod)) return -1;
    const std::int64_t geometryIndex = v->layerSlots[0];
    if (geometryIndex < 0 || geometryIndex > INT32_MAX) return -1;
    yq::database::Layer* geometry = v->layerManager->GetLayer(std::int32_t(geometryIndex));
    if (!geometry || !geometry->GetLod(lod)) return -1;
    const Box3& b = spec.cacheBox;
    const std::uint32_t level = v->lods[lod].lodLevel;
    if (!b.IsValid() || level > 24) return -1;
    // The grids cover N voxels per axis, so a larger box would have blocks with no cell. A smaller
    // one is accepted.
    const std::int64_t limit = std::int64_t(N) << level;
    if (std::int64_t(b.max.x) - b.min.x > limit || std::int64_t(b.max.y) - b.min.y > limit ||
        std::int64_t(b.max.z) - b.min.z > limit)
        return -1;
    flushWatch.Update();
    const std::int64_t start = flushWatch.elapsedUs;
    volume = v;
    lodLayers = &v->lods[lod];
    lodLevel = level;
    regionBox = spec.cacheBox;
    effectBox = spec.innerBox;
    // Must precede Attach, which points the window at another layer level.
    maskWindow->WriteBack();
    yq::database::LayerLod* next = geometry->GetLod(lod + 1);
    maskWindow->Attach(geometry, lod, next && next->GetBtCount() > 0);
    coarseWindow->WriteBack();
    coarseLodLayers = nullptr;
    // When each level doubles the voxel size, a voxel three levels up spans one 8-voxel block of
    // this level. LoadMask can then tell from a single coarse bit whether a block is occupied.
    if (v->HasLod(lod + 3) && geometry->GetLod(lod + 3)) {
        coarseLodLayers = &v->lods[lod + 3];
        coarseWindow->Attach(geometry, lod + 3, false);
    }
    ResetGrids();
    flushWatch.Update();
    timingTotals.t[TimingTotals::Init] += std::uint64_t(flushWatch.elapsedUs - start);
    return 0;
}

// Walks the region block by block and fills one cell in each requested grid. Blocks culled by the
// sphere or the limit box are skipped with their cells untouched, which differs from a block found
// absent, whose cell is set to Empty.
template <int N>
void EffectCache<N>::LoadMask(bool loadVmask, bool loadSurface, const LoadMaskOptions& options) {
    using yq::database::BtWindowSlot;
    using yq::database::btwindow::kDerivedBit;
    if (!maskWindow->Level() || !regionBox.IsValid()) return;
    yq::YQLog& timers = yq::YQLog::Get();
    TimerScope timer("LoadMask");
    timers.StartTimer("LoadMask");
    flushWatch.Update();
    const std::int64_t started = flushWatch.elapsedUs;
    // One zeroed block serves all empty cells, so nothing may be written through an Empty cell's
    // handle: the change would show in every other one.
    const auto empty = blockPool.Allocate(64);
    if (!empty.address) {
        // The timer was started above, so this exit has to stop it too.
        timers.StopTimer("LoadMask");
        return;
    }
    std::memset(empty.address, 0, 64);
    const auto setCell = [&](MaskGrid& g, int cell, CellState state, BlockHandle h) {
        g.handles[std::size_t(cell)] = h;
        g.SetState(std::size_t(cell), state);
    };
    const std::int32_t btShift = std::int32_t(maskWindow->Level()->btShift);
    const std::int64_t bt = std::int64_t(1) << (lodLevel + 3);
    const Vec3i32 o = regionBox.min;
    yq::database::LayerLod* coarse = coarseWindow->Level();
    const std::uint32_t coarseLevel = coarseLodLayers ? coarseLodLayers->lodLevel : 0;
    for (std::int64_t z = regionBox.min.z; z < regionBox.max.z; z += bt)
        for (std::int64_t y = regionBox.min.y; y < regionBox.max.y; y += bt)
            for (std::int64_t x = regionBox.min.x; x < regionBox.max.x; x += bt) {
                const Vec3i32 w{std::int32_t(x), std::int32_t(y), std::int32_t(z)};
                // Subtracting the region's corner and shifting by the level turns volume
                // coordinates into voxels of the cache.
                const int cell = MaskCellOf({std::int32_t((x - o.x) >> lodLevel), std::int32_t((y - o.y) >> lodLevel),
                                             std::int32_t((z - o.z) >> lodLevel)});
                if (cell < 0) continue;
                Box3 btBox;
                btBox.min = w;
                btBox.max = {std::int32_t(std::min<std::int64_t>(x + bt, INT32_MAX)),
                             std::int32_t(std::min<std::int64_t>(y + bt, INT32_MAX)),
                             std::int32_t(std::min<std::int64_t>(z + bt, INT32_MAX))};
                if (options.cullSphere && !SphereIntersectsBox(btBox, *options.cullSphere)) continue;
                if (const float* lb = options.limitBox) {
                    // Six floats, the low corner then the high one. A block that only touches the
                    // limit box is outside it.
                    if (float(x + bt) <= lb[0] || float(y + bt) <= lb[1] || float(z + bt) <= lb[2] ||
                        lb[3] <= float(x) || lb[4] <= float(y) || lb[5] <= float(z))
                        continue;
                }
                if (options.useCoarseOccupancy && coarse && coarseLevel <= 24) {
                    const std::int32_t cs = std::int32_t(coarse->btShift);
                    const BtWindowSlot& c = coarseWindow->GetSlot({w.x >> cs, w.y >> cs, w.z >> cs});
                    // The block's corner in coarse voxels, wrapped to 0-7, selects its bit in the
                    // coarse mask. A clear bit settles the block as Empty without fetching its
                    // fine slot.
                    const std::uint32_t bit = Morton8(std::uint32_t(w.x >> coarseLevel) & 7u,
                                                      std::uint32_t(w.y >> coarseLevel) & 7u,
                                                      std::uint32_t(w.z >> coarseLevel) & 7u);
                    const bool present = c.exists || (c.flags & kDerivedBit);
                    if (!present || !((c.data[bit >> 3] >> (bit & 7)) & 1u)) {
                        if (loadVmask) setCell(vmaskGrid, cell, CellState::Empty, empty.handle);
                        if (loadSurface) setCell(surfaceMaskGrid, cell, CellState::Empty, empty.handle);
                        continue;
                    }
                }
                const yq::database::Vec3i p{w.x >> btShift, w.y >> btShift, w.z >> btShift};
                const BtWindowSlot& s = maskWindow->GetSlot(p);
                // A BT derived from the next coarser level counts as present.
                const bool exists = s.exists || (s.flags & kDerivedBit);
                if (loadVmask) {
                    if (exists) {
                        const auto b = blockPool.Allocate(64);
                        if (b.address) {
                            // Copied into the pool, so edits to the cache leave the window alone.
                            // It also happens before the surface step, which may move the window
                            // that `s` refers to.
                            std::memcpy(b.address, s.data, 64);
                            setCell(vmaskGrid, cell, s.allOnes ? CellState::Full : CellState::Partial, b.handle);
                        }
                    } else {
                        setCell(vmaskGrid, cell, CellState::Empty, empty.handle);
                    }
                }
                if (loadSurface) {
                    if (!exists) {
                        setCell(surfaceMaskGrid, cell, CellState::Empty, empty.handle);
                        continue;
                    }
                    const yq::database::Vec3i& org = maskWindow->Origin();
                    const yq::database::Vec3i d{p.x - org.x, p.y - org.y, p.z - org.z};
                    // GetSurfaceMask takes coordinates relative to the window's origin, so the
                    // block is first brought within its 0-3 range. The origin is read again
                    // afterwards because the move can change it.
                    if (d.x < 0 || d.x > 3 || d.y < 0 || d.y > 3 || d.z < 0 || d.z > 3) maskWindow->MoveTo(p, true);
                    const yq::database::Vec3i& org2 = maskWindow->Origin();
                    std::uint8_t mask[64];
                    if (maskWindow->GetSurfaceMask({p.x - org2.x, p.y - org2.y, p.z - org2.z}, mask)) {
                        const auto b = blockPool.Allocate(64);
                        if (b.address) {
                            std::memcpy(b.address, mask, 64);
                            // Surface cells are Partial or Empty, never Full.
                            setCell(surfaceMaskGrid, cell, CellState::Partial, b.handle);
                        }
                    } else {
                        setCell(surfaceMaskGrid, cell, CellState::Empty, empty.handle);
                    }
                }
            }
    flushWatch.Update();
    timingTotals.t[TimingTotals::Load] += std::uint64_t(flushWatch.elapsedUs - started);
    timers.StopTimer("LoadMask");
}

// The member templates are defined in this source file, so any other cache size needs its own
// instantiation here to link.
template class EffectCache<64>;
