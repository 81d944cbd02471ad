// Voxel segments: the cursor, the BT lookup, the primitive walks and the hierarchy walk.
#include "kqPhys/KqCDVSegm.h"

#include "kqPhys/KqCDFace.h"
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqCDPrimDetail.h"

#include "Database/Layer.h"
#include "Database/LayerLod.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

using namespace kqcd_detail;
using yq::database::ReadBtRef;

namespace {

// A cell is 16 voxels wide, so exponent 4 gives a 16-unit cell with 1-unit voxels; the walks shift
// by e - 4, which a smaller exponent would make negative.
constexpr std::int32_t kMinCellExponent = 4;   // a voxel at least one unit
// At 30 the cell size is 2^30, the largest power of two an int32 holds.
constexpr std::int32_t kMaxCellExponent = 30;  // a cell's size fits 31 bits
// FineBt and CoarseBt shift 32-bit coordinates by an LOD's btShift, and a shift of 32 or more
// would be undefined, so the cursor refuses larger values than this.
constexpr std::uint32_t kMaxBtShift = 30;

// Moves bit 16, the sign of the 17-bit field, up to bit 31 and lets the arithmetic shift copy it
// back down: 0x1FFFF gives -1, 0x10000 gives -65536.
std::int32_t SignExtend17(std::uint32_t v) noexcept { return std::int32_t(v << 15) >> 15; }

std::int32_t Trunc(float v) noexcept { return CDTruncSat(v); }

Vec3f At(const std::int32_t p[3]) noexcept { return Vec3f(float(p[0]), float(p[1]), float(p[2])); }

float Dist2(const Vec3f& a, const std::int32_t c[3]) noexcept { return (a - At(c)).SqrLength(); }

}  // namespace

// Layout of `packed`: bits 8 to 11 the level, 12 to 16 the cell exponent less 4, then two bits per
// axis for the cell count less 1, so counts run from 1 to 4. KqVSegmPack writes the same fields
// and must change together with this.
KqVSegmFields KqVSegmDecode(const _KqVSegm& s) noexcept {
    KqVSegmFields f;
    f.level = std::int32_t((s.packed >> 8) & 15u);
    // The sum wraps at 32: a stored 6 means exponent 10 (cells of 1024 units), while a stored 28
    // wraps to 0, which the cursor then refuses as too small.
    f.cellExponent = std::int32_t(((s.packed >> 12) + 4u) & 31u);
    for (int a = 0; a < 3; ++a) f.counts[a] = std::int32_t((s.packed >> (17 + 2 * a)) & 3u) + 1;
    f.grid[0] = SignExtend17(std::uint32_t(s.xy) & 0x1FFFFu);
    // The upper 15 bits hold grid y; the arithmetic shift of the signed word keeps its sign, so no
    // separate sign extension is needed.
    f.grid[1] = s.xy >> 17;
    f.grid[2] = SignExtend17(std::uint32_t(s.z) & 0x1FFFFu);
    return f;
}

// Fields are masked, not checked, so a value outside its range wraps silently. Grid x and z must
// fit 17 signed bits, grid y 15 signed bits, and counts must be 1 to 4 to come back unchanged from
// KqVSegmDecode.
_KqVSegm KqVSegmPack(std::uint32_t layerHandle, const KqVSegmFields& f) noexcept {
    _KqVSegm s{};
    s.layer = layerHandle;
    s.packed = (std::uint32_t(f.level) & 15u) << 8 | (std::uint32_t(f.cellExponent - 4) & 31u) << 12;
    for (int a = 0; a < 3; ++a) s.packed |= (std::uint32_t(f.counts[a] - 1) & 3u) << (17 + 2 * a);
    // Unsigned arithmetic keeps the shift of a negative grid y defined. Grid x = -1 and y = 2 give
    // 0x1FFFF | 0x40000 = 0x5FFFF, which decodes to -1 and 2 again.
    s.xy = std::int32_t((std::uint32_t(f.grid[0]) & 0x1FFFFu) | std::uint32_t(f.grid[1]) << 17);
    s.z = std::int32_t(std::uint32_t(f.grid[2]) & 0x1FFFFu);
    // Up to 4 cells on each of three axes make 64, one per mask bit; all ones means that no cell
    // is ruled out yet.
    s.cellMask = ~std::uint64_t(0);
    return s;
}

// --- cursor --------------------------------------------------------------------------------

ZdCDVSegmCursor::ZdCDVSegmCursor(_KqVSegm& s, yq::database::Layer* layer, ZdCDBtMaskCache* c)
    : segment(&s), cache(c) {
    // `valid` is assigned by the last statement alone, so each early return below leaves before
    // it. The walks ask Valid() before they touch the LODs or handles.
    const KqVSegmFields f = KqVSegmDecode(s);
    const std::int32_t e = f.cellExponent;
    // The next coarser level is required as well, because it is asked first whether a cell holds
    // anything.
    if (!layer || !layer->GetStorage() || !layer->IsValidLod(std::uint32_t(f.level)) ||
        !layer->IsValidLod(std::uint32_t(f.level + 1)) || e < kMinCellExponent || e > kMaxCellExponent)
        return;
    for (int a = 0; a < 3; ++a) {
        // Worked out in 64 bits and by multiplication, since the grid index may be negative and
        // the product may exceed 32 bits.
        const std::int64_t lo = std::int64_t(f.grid[a]) * (std::int64_t(1) << e);
        const std::int64_t hi = lo + (std::int64_t(f.counts[a]) << e);
        // Keeping the whole box within int32 lets later code narrow cell corners without checks.
        // With exponent 30, grid 1 and one cell, hi is 2^31 and the segment is refused.
        if (lo < INT32_MIN || hi > INT32_MAX) return;
        origin[a] = std::int32_t(lo);
        cellCounts[a] = f.counts[a];
    }
    fine = layer->GetLod(std::uint32_t(f.level));
    coarse = layer->GetLod(std::uint32_t(f.level + 1));
    if (!fine || !coarse || fine->btShift > kMaxBtShift || coarse->btShift > kMaxBtShift) return;
    cellExponent = e;
    cellSize = std::int32_t(1) << e;
    // Seven eighths of the edge, just above a cube's half diagonal of 0.866 edges: a 1024-unit
    // cell gets 896 against about 887.
    cellRadius = cellSize - cellSize / 8;
    // Both handles start at the segment's origin and are moved from then on, never opened anew by
    // the walks. The two initial lookups count as moves too.
    fineHandle = fine->GetReadBt(FineBt(origin));
    ++btMoves;
    coarseHandle = coarse->GetReadBt(CoarseBt(origin));
    ++btMoves;
    valid = !fineHandle.IsNull() && !coarseHandle.IsNull();
}

// The arithmetic right shift rounds down, so negative coordinates land in the right BT: with a
// shift of 9, -1 gives BT -1, where a division would give 0.
yq::Vec3i ZdCDVSegmCursor::FineBt(const std::int32_t p[3]) const noexcept {
    const std::uint32_t s = fine->btShift;
    return yq::Vec3i(p[0] >> s, p[1] >> s, p[2] >> s);
}

yq::Vec3i ZdCDVSegmCursor::CoarseBt(const std::int32_t p[3]) const noexcept {
    const std::uint32_t s = coarse->btShift;
    return yq::Vec3i(p[0] >> s, p[1] >> s, p[2] >> s);
}

// The returned handle is not a promise that the cell holds anything. An empty coarse BT clears the
// cell's bit, and the fine handle moves regardless, so the caller must test CellSet again before
// using it.
ReadBtRef* ZdCDVSegmCursor::MoveToCell(int x, int y, int z, const std::int32_t cellOrigin[3]) {
    coarseHandle.MoveTo(CoarseBt(cellOrigin));
    ++btMoves;
    if (!coarseHandle.HasBlockOrChildren(true)) ClearCell(x, y, z);
    fineHandle.MoveTo(FineBt(cellOrigin));
    ++btMoves;
    return &fineHandle;
}

// --- BT lookup -----------------------------------------------------------------------------

ZdCDBtLookup::ZdCDBtLookup(ZdCDVSegmCursor& c) noexcept
    : cache(c.cache), btExponent(c.cellExponent - 1), layerKey(c.segment->layer) {}

// Answers from the cache when it can, without moving a handle. `kBtEmpty` rules out this BT,
// `kCellEmpty` the whole cell, and `kMask` means that `mask` holds the 64 bytes.
int ZdCDBtLookup::ReadMask(ZdCDVSegmCursor& c, const std::int32_t cell[3], const yq::Vec3i& bt) {
    found = false;
    if (cache) {
        // Any result other than absent or mask counts as a miss and falls through to the handles.
        const int r = cache->Find(mask, bt.x, bt.y, bt.z, btExponent, layerKey);
        if (r == ZdCDBtMaskCache::kAbsent) return kBtEmpty;
        if (r == ZdCDBtMaskCache::kMask) {
            found = true;
            return kMask;
        }
    }
    // Runs on the first cache miss of this lookup, so the coarse check is made at most once while
    // the lookup stays on one cell. A lookup must therefore not be reused for another cell.
    if (!handle) {
        // The BT's voxel-unit corner: in range, since the BT lies in the cursor's box.
        const std::int32_t p[3] = {std::int32_t(std::uint32_t(bt.x) << btExponent),
                                   std::int32_t(std::uint32_t(bt.y) << btExponent),
                                   std::int32_t(std::uint32_t(bt.z) << btExponent)};
        c.coarseHandle.MoveTo(c.CoarseBt(p));
        ++c.btMoves;
        if (!c.coarseHandle.HasBlockOrChildren(true)) c.ClearCell(cell[0], cell[1], cell[2]);
        c.fineHandle.MoveTo(c.FineBt(p));
        ++c.btMoves;
        handle = &c.fineHandle;
        // Tests the bit again since the coarse check just above may have cleared it.
        if (!c.CellSet(cell[0], cell[1], cell[2])) {
            if (cache)
                for (int i = 0; i < 8; ++i)
                    cache->StoreAbsent(bt.x ^ (i & 1), bt.y ^ (i >> 1 & 1), bt.z ^ (i >> 2 & 1), btExponent,
                                       layerKey);
            return kCellEmpty;
        }
    }
    // Needed on the first miss as well as on later ones, where the handle still stands on an
    // earlier BT.
    handle->MoveTo(bt);
    ++c.btMoves;
    // A BT on the shared zero block holds nothing; one without data reads as empty.
    const std::uint8_t* data = handle->Exists() && !handle->IsBlockZero() ? handle->GetReadData() : nullptr;
    if (data) {
        // 64 bytes are 512 bits, one for each of the 8 x 8 x 8 voxels. The copy keeps the mask
        // usable by the caller independently of where the handle goes next.
        std::memcpy(mask, data, 64);
        ++c.btReads;
        found = true;
        if (cache) cache->StoreMask(mask, bt.x, bt.y, bt.z, btExponent, layerKey);
        return kMask;
    }
    // Empty BTs are remembered too, so that the next element reaching this BT needs no handle
    // move.
    if (cache) cache->StoreAbsent(bt.x, bt.y, bt.z, btExponent, layerKey);
    return kBtEmpty;
}

// --- primitive walks -------------------------------------------------------------------------

namespace {

// Sphere-sphere contact of a primitive sphere with a voxel sphere.
void SphereContact(const Vec3f& centre, float radius, const Sphere<int>& v, ZdCDRec& rec, int orie) {
    // Compares squares first and takes the root only on a touch. With radii 40 and 56 and swell 4,
    // R is 100; centres 90 apart give distance 90.0001 and depth 9.9999.
    const Vec3f vc = Centre(v);
    const float R = float(v.radius) + radius + float(rec.swell);
    const float d2 = (centre - vc).SqrLength();
    // The negated comparison also rejects a NaN distance, which a plain `d2 > R * R` would let
    // through.
    if (!(d2 <= R * R)) return;
    ZdCDSharedValues& sv = CDShared();
    // The small addition keeps the distance above zero when the centres coincide. At an exact
    // touch it can turn the depth slightly negative, and the recorder then records nothing.
    sv.distance = std::sqrt(d2) + 1e-4f;
    sv.depth = R - sv.distance;
    ZdVolumeCDAddSphereContact(centre, radius, vc, float(v.radius), rec, orie);
}

// A float centre's bound: rejected when the x distance alone exceeds R, else unless R^2
// exceeds the squared distance. NaN never passes.
bool FloatCentreBound(const Vec3f& p, const std::int32_t C[3], float R) noexcept {
    // This test also turns away a negative R, whose square would otherwise look like a valid reach
    // in the line below.
    if (!(std::fabs(p.x - float(C[0])) <= R)) return false;
    return R * R > Dist2(p, C);
}

// Like the five structs after it, this adapts one primitive to Walk: Ref gives the point that
// decides the visiting order, Bound rejects a cube by its enclosing sphere, and Leaf makes the
// voxel contact. Each holds its primitive by reference, so the primitive must outlive the walk.
struct CapsWalk {
    const Capsulef& p;
    int orie;
    void Ref(std::int32_t M[3]) const noexcept {
        for (int k = 0; k < 3; ++k) M[k] = Trunc(p.start[k] + p.dir[k] * p.length * 0.5f);
    }
    // An end-capped cylinder around the axis, widened by R.
    bool Bound(const std::int32_t C[3], std::int32_t r, const ZdCDRec& rec) const noexcept {
        // The swell is read from the record at every call, so a change made by an earlier contact
        // takes effect at once.
        const float R = float(r) + float(rec.swell) + p.radius;
        const Vec3f w = At(C) - V(p.start), d = V(p.dir);
        const float t = w.Dot(d);
        // `t` is the position along the axis, which assumes a unit direction. Written as negated
        // comparisons so that NaN is rejected.
        if (!(t <= R + p.length) || !(t >= -R)) return false;
        // The flat ends let through a little more than the capsule reaches: with length 100 and R
        // 30, a centre at t = 125 and 29 off the axis passes, though it is about 38 from the end
        // point. That costs extra descent but loses no contact.
        return w.SqrLength() - t * t <= R * R;
    }
    void Leaf(const Sphere<int>& v, ZdCDRec& rec) const { ZdVolumeCDIsect(p, v, rec, orie); }
};

struct SphiWalk {
    const Sphere<int>& p;
    int orie;
    void Ref(std::int32_t M[3]) const noexcept {
        for (int k = 0; k < 3; ++k) M[k] = p.centre[k];
    }
    bool Bound(const std::int32_t C[3], std::int32_t r, const ZdCDRec& rec) const noexcept {
        // Summed in 64 bits, since three int32 values can overflow 32. The cheap x test comes
        // before the float distance.
        const std::int64_t R = std::int64_t(r) + rec.swell + p.radius;
        const std::int64_t dx = std::int64_t(p.centre[0]) - C[0];
        if ((dx < 0 ? -dx : dx) > R) return false;
        const float Rf = float(R);
        // An exact touch passes here, whereas FloatCentreBound rejects it.
        return !(Rf * Rf < Dist2(Centre(p), C));
    }
    void Leaf(const Sphere<int>& v, ZdCDRec& rec) const { SphereContact(Centre(p), float(p.radius), v, rec, orie); }
};

struct SphfWalk {
    const Sphere<float>& p;
    int orie;
    void Ref(std::int32_t M[3]) const noexcept {
        for (int k = 0; k < 3; ++k) M[k] = Trunc(p.centre[k]);
    }
    bool Bound(const std::int32_t C[3], std::int32_t r, const ZdCDRec& rec) const noexcept {
        return FloatCentreBound(Centre(p), C, float(r) + float(rec.swell) + p.radius);
    }
    void Leaf(const Sphere<int>& v, ZdCDRec& rec) const { SphereContact(Centre(p), p.radius, v, rec, orie); }
};

struct PointWalk {
    const Vec3f& p;
    int orie;
    void Ref(std::int32_t M[3]) const noexcept {
        M[0] = Trunc(p.x);
        M[1] = Trunc(p.y);
        M[2] = Trunc(p.z);
    }
    bool Bound(const std::int32_t C[3], std::int32_t r, const ZdCDRec& rec) const noexcept {
        // A point adds no radius of its own, so the reach is the cube's radius plus the swell.
        return FloatCentreBound(p, C, float(r) + float(rec.swell));
    }
    void Leaf(const Sphere<int>& v, ZdCDRec& rec) const {
        ZdVolumeCDIsectPointSphf(p, Centre(v), float(v.radius), rec, orie);
    }
};

// Carries ray flags instead of an orientation. Ordering from the origin finds near hits early, and
// each one that lowers the ray limit makes Bound reject more of what lies behind it.
struct SegmWalk {
    const ZdCDRaySegm& p;
    int flags;
    void Ref(std::int32_t M[3]) const noexcept {
        for (int k = 0; k < 3; ++k) M[k] = Trunc(p.origin[k]);
    }
    // Along the ray up to the record's ray limit (a nearer hit shortens the search).
    bool Bound(const std::int32_t C[3], std::int32_t r, const ZdCDRec& rec) const noexcept {
        const float R = float(r) + float(rec.swell);
        const Vec3f o = V(p.origin), d = V(p.dir), c = At(C);
        // Checks the endless line first, which discards most far cubes before the position along
        // the ray is needed.
        if (!(LineDist2(c, o, d) <= R * R)) return false;
        // Clamps to the record's limit, not to the segment's length, so the caller must have set
        // rayLimit. With a limit of 500, a centre on the ray at 700 is measured from 500; at
        // distance 200 a reach of 100 rejects it.
        const float t = ClampAxis((c - o).Dot(d), rec.rayLimit);
        return (o + d * t - c).SqrLength() <= R * R;
    }
    void Leaf(const Sphere<int>& v, ZdCDRec& rec) const { ZdVolumeCDIsectSegmSphi(p, v, rec, flags); }
};

struct BoxWalk {
    const ZdCDOBBm4& p;
    int orie;
    void Ref(std::int32_t M[3]) const noexcept {
        for (int k = 0; k < 3; ++k) M[k] = Trunc(p.centre[k]);
    }
    bool Bound(const std::int32_t C[3], std::int32_t r, const ZdCDRec& rec) const noexcept {
        const Sphere<float> s{{float(C[0]), float(C[1]), float(C[2])}, float(r)};
        return ZdVolumeCDTestSphereBox(s, p, float(rec.swell));
    }
    void Leaf(const Sphere<int>& v, ZdCDRec& rec) const {
        // The voxel sphere is the first argument here and the box the second, so the orientation
        // is flipped to keep the normal pointing from the first object to the second.
        ZdVolumeCDIsectSphereBox(ToFloat(v), p, rec, 1 - orie);
    }
};

// Cell i's corner on axis a; in range, since the cursor's box is.
std::int32_t CellCorner(const ZdCDVSegmCursor& c, int a, int i) noexcept {
    // The sum is formed in 64 bits and narrowed last; the cursor's constructor has already proved
    // that the whole box fits.
    return std::int32_t(std::int64_t(c.origin[a]) + (std::int64_t(i) << c.cellExponent));
}

// Voxels of a two-voxel block: the upper y layer first.
constexpr int kVoxelOrder[8] = {2, 3, 6, 7, 0, 1, 4, 5};

void Offset(std::int32_t out[3], const std::int32_t base[3], int octant, std::int32_t step) noexcept {
    // Bit 0 of the octant stands for x, bit 1 for y and bit 2 for z, so octant 5 steps along x and
    // z. BT, block and voxel numbering all share this convention.
    for (int k = 0; k < 3; ++k) out[k] = base[k] + ((octant >> k & 1) ? step : 0);
}
void Mid(std::int32_t out[3], const std::int32_t corner[3], std::int32_t half) noexcept {
    for (int k = 0; k < 3; ++k) out[k] = corner[k] + half;
}

// The walk shared by the six primitives: cells, BTs, 4-voxel blocks, 2-voxel blocks,
// voxels, nearest first, a bound test at every level.
template <class P>
void Walk(const P& prim, ZdCDVSegmCursor& c, ZdCDRec& rec) {
    if (!c.Valid()) return;
    // `b` is the voxel radius, and each level up doubles it. For S = 1024 it is 896 >> 4 = 56,
    // giving 112, 224, 448 and 896 for the larger cubes, each a little above its half diagonal.
    const std::int32_t e = c.cellExponent, S = c.cellSize, b = c.cellRadius >> 4;
    std::int32_t M[3];
    prim.Ref(M);
    bool reverse[3];
    // An axis runs backwards when the box's middle lies before the reference point. With origin 0,
    // two cells of 1024 and M = 1500, 1024 - 1500 is negative, so cell 1 comes before cell 0.
    for (int a = 0; a < 3; ++a)
        reverse[a] = std::int64_t(c.origin[a]) + (std::int64_t(c.cellCounts[a]) << (e - 1)) - M[a] < 0;
    const auto index = [&](int a, int i) { return reverse[a] ? c.cellCounts[a] - 1 - i : i; };
    for (int iy = 0; iy < c.cellCounts[1]; ++iy)
        for (int iz = 0; iz < c.cellCounts[2]; ++iz)
            for (int ix = 0; ix < c.cellCounts[0]; ++ix) {
                const int x = index(0, ix), y = index(1, iy), z = index(2, iz);
                if (!c.CellSet(x, y, z)) continue;
                const std::int32_t co[3] = {CellCorner(c, 0, x), CellCorner(c, 1, y), CellCorner(c, 2, z)};
                std::int32_t cc[3];
                Mid(cc, co, S / 2);
                // Tested before MoveToCell so that a cell out of reach costs no database access.
                if (!prim.Bound(cc, 16 * b, rec)) continue;
                ReadBtRef* h = c.MoveToCell(x, y, z, co);
                // MoveToCell may just have cleared this cell through the coarse level.
                if (!c.CellSet(x, y, z)) continue;
                // The eight BTs are numbered from here while their cubes are placed by half cells,
                // so the walk relies on the fine LOD's btShift being cellExponent - 1.
                const yq::Vec3i first = c.FineBt(co);
                const int cellRow = OctantRow(M, cc);
                for (int i = 0; i < 8; ++i) {
                    const int bo = OctantOrderTable::At(cellRow, i);
                    h->MoveTo(yq::Vec3i(first.x + (bo & 1), first.y + (bo >> 1 & 1), first.z + (bo >> 2 & 1)));
                    ++c.btMoves;
                    if (!h->Exists()) continue;
                    const std::uint8_t* mask = h->GetReadData();
                    if (!mask) continue;  // a BT without data holds nothing
                    std::int32_t bto[3], btc[3];
                    Offset(bto, co, bo, std::int32_t(1) << (e - 1));
                    Mid(btc, bto, S / 4);
                    if (!prim.Bound(btc, 8 * b, rec)) continue;
                    const int btRow = OctantRow(M, btc);
                    for (int j = 0; j < 8; ++j) {
                        const int w = OctantOrderTable::At(btRow, j);
                        std::uint64_t word;
                        // Eight consecutive bytes cover one block of 4 x 4 x 4 voxels. The word is
                        // compared with zero and nothing else, so byte order does not matter, and
                        // memcpy avoids an unaligned read.
                        std::memcpy(&word, mask + 8 * w, 8);
                        if (!word) continue;
                        std::int32_t qo[3], qc[3];
                        Offset(qo, bto, w, std::int32_t(1) << (e - 2));
                        Mid(qc, qo, S / 8);
                        if (!prim.Bound(qc, 4 * b, rec)) continue;
                        const int quadRow = OctantRow(M, qc);
                        for (int k = 0; k < 8; ++k) {
                            const int pb = OctantOrderTable::At(quadRow, k);
                            // Block w and sub-block pb select the byte, for example w = 3 and pb =
                            // 5 byte 29; its eight bits are the voxels of one 2 x 2 x 2 block.
                            const std::uint8_t byte = mask[8 * w + pb];
                            if (!byte) continue;
                            std::int32_t po[3], pc[3];
                            Offset(po, qo, pb, std::int32_t(1) << (e - 3));
                            Mid(pc, po, S / 16);
                            if (!prim.Bound(pc, 2 * b, rec)) continue;
                            for (const int bit : kVoxelOrder) {
                                if (!(byte >> bit & 1)) continue;
                                Sphere<int> v;
                                Offset(v.centre, po, bit, std::int32_t(1) << (e - 4));
                                // Half a voxel edge moves the point from the voxel's corner to its
                                // centre.
                                for (int a = 0; a < 3; ++a) v.centre[a] += S / 32;
                                v.radius = b;
                                // No bound is tested for single voxels, since the leaf operation
                                // makes the exact test itself.
                                prim.Leaf(v, rec);
                            }
                        }
                    }
                }
            }
}

}  // namespace

// The contacts are in `rec`; the return value is 0 whatever was found. The same holds for the five
// entry points below. Handle moves stay counted in the cursor and are not added to the record
// here.
int ZdVolumeCDVSegmCaps(const Capsulef& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie) {
    Walk(CapsWalk{prim, orie}, cursor, rec);
    return 0;
}

int ZdVolumeCDVSegmSphi(const Sphere<int>& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie) {
    Walk(SphiWalk{prim, orie}, cursor, rec);
    return 0;
}

int ZdVolumeCDVSegmSphf(const Sphere<float>& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie) {
    Walk(SphfWalk{prim, orie}, cursor, rec);
    return 0;
}

// Hits shorten the search through `rec.rayLimit`, so one record passed along several segments
// carries its nearest hit from one to the next.
int ZdVolumeCDVSegmSegm(const ZdCDRaySegm& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int flags) {
    Walk(SegmWalk{prim, flags}, cursor, rec);
    return 0;
}

int ZdVolumeCDVSegmPoint(const yq::Vec3f& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie) {
    Walk(PointWalk{prim, orie}, cursor, rec);
    return 0;
}

int ZdVolumeCDVSegmBox(const ZdCDOBBm4& prim, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie) {
    Walk(BoxWalk{prim, orie}, cursor, rec);
    return 0;
}

// --- hierarchy against a voxel segment ---------------------------------------------------------

namespace {

using E = _ZdvHierarchyElm;

// While a debug list is set, every 13th block of voxels per primitive kind is drawn, which keeps
// the list from filling with voxels.
constexpr int kDebugEvery = 13;
std::atomic<std::int32_t> g_capsDebugCountdown{kDebugEvery};
std::atomic<std::int32_t> g_sphfDebugCountdown{kDebugEvery};
std::atomic<bool> g_faceNoted{false};

const float kSegmentColour[4] = {1, 1, 1, 1};
const float kCellColour[4] = {1, 1, 0, 1};
const float kVoxelColour[4] = {1, 0, 0, 1};

// Float spheres and capsules alone are tested against BTs and voxels. An integer sphere can still
// lead the walk to its children in Top, Cells and CellLevel, but makes no contact itself.
bool Reaches(const E& e) noexcept { return e.prim && (e.Kind() == E::kSphf || e.Kind() == E::kCapsule); }

// Must be called with a primitive present. Other kinds give 0, which Test and Bound both treat as
// not touching.
std::int32_t ElmRadius(const E& e) noexcept {
    switch (e.Kind()) {
        case E::kSphf: return Trunc(e.Sphf()->radius);
        case E::kSphi: return e.Sphi()->radius;
        case E::kCapsule: return Trunc(e.Caps()->radius);
        default: return 0;
    }
}

// The element's reference point: a sphere's centre, a capsule's axis midpoint.
void RefPoint(const E& e, std::int32_t P[3]) noexcept {
    switch (e.Kind()) {
        case E::kSphf:
            for (int k = 0; k < 3; ++k) P[k] = Trunc(e.Sphf()->centre[k]);
            break;
        case E::kSphi:
            for (int k = 0; k < 3; ++k) P[k] = e.Sphi()->centre[k];
            break;
        case E::kCapsule: {
            const Capsulef& c = *e.Caps();
            for (int k = 0; k < 3; ++k) P[k] = Trunc(c.start[k] + c.dir[k] * c.length * 0.5f);
            break;
        }
        default: P[0] = P[1] = P[2] = 0;
    }
}

// Walks two trees at once, the element hierarchy and the voxel levels: an element larger than the
// current cube hands over to its children, otherwise the cube is divided. The walking methods
// return true to unwind the whole walk once the contact limit is reached; false means go on. One
// object serves one walk, since the current cell is kept in its members.
class HieVSegm {
public:
    HieVSegm(ZdCDVSegmCursor& c, ZdCDRec& rec, int orie) : c_(c), rec_(rec), orie_(orie) {
        // For a cell of 1024 units a voxel is 64 wide, its half 32, its exponent 6, and its radius
        // int(55.43) = 55. Cube radii of the higher levels are multiples of that last value.
        const std::int32_t S = c.cellSize;
        vs_ = S >> 4;
        hv_ = S >> 5;
        ve_ = c.cellExponent - 4;
        vr_ = std::int32_t(1.7320508 * double(vs_) * 0.5);
        double d2 = 0;
        for (int a = 0; a < 3; ++a) {
            seg_.centre[a] = std::int32_t(std::int64_t(c.origin[a]) + std::int64_t(c.cellCounts[a]) * (S / 2));
            const double edge = double(c.cellCounts[a]) * double(S);
            d2 += edge * edge;
        }
        // For 2 x 1 x 1 cells of 1024 units the half diagonal is 1254, so the radius becomes 55 +
        // 1254 - 32 + 1 = 1278.
        seg_.radius = vr_ + std::int32_t(0.5 * std::sqrt(d2)) - S / 32 + 1;
    }

    // The top level over a sibling chain; true when the contact limit stopped the walk.
    bool Top(const E* chain, int depth) {
        // Depth 0 is the first call alone, so recursion into children does not draw the segment
        // again.
        if (depth == 0 && rec_.debugList) {
            std::int32_t hi[3];
            for (int a = 0; a < 3; ++a)
                hi[a] = std::int32_t(std::int64_t(c_.origin[a]) + std::int64_t(c_.cellCounts[a]) * c_.cellSize);
            rec_.debugList->AddBox(c_.origin, hi, kSegmentColour, false, false);
        }
        // Bounds the recursion: children below this depth are left out, and the walk carries on
        // with their parents' siblings.
        if (depth >= kMaxHierarchyDepth) return false;
        for (const E* e = chain; e; e = e->next) {
            std::int32_t P[3];
            const std::int32_t r = Test(*e, seg_, P);
            if (!r) continue;
            // With a segment radius of 1278, an element of radius 1500 that has children is
            // replaced by them, while one of radius 1200 goes on to the cells itself. An element
            // without children goes on whatever its size.
            if (e->child && seg_.radius < r) {
                if (Top(e->child, depth + 1) || Limit()) return true;
                continue;
            }
            // The depth is passed along so that the limit counts element levels across Top and
            // CellLevel together.
            if (Cells(*e, P, depth)) return true;
        }
        return false;
    }

private:
    bool Limit() const noexcept { return rec_.contactCount >= rec_.contactLimit; }
    // Uses the remaining swell, not the full one. It is read again for every test because
    // recording a contact can change it.
    float Swell() const noexcept { return float(rec_.remainingSwell); }

    // The element's truncated radius when its primitive touches the target, else 0.
    std::int32_t Test(const E& e, const Sphere<int>& t, std::int32_t P[3]) {
        // Filled before the touch test, as callers use the point to order cells and octants.
        RefPoint(e, P);
        if (!e.prim) return 0;
        bool touches = false;
        switch (e.Kind()) {
            case E::kSphf: touches = ZdVolumeCDTestSphfSphi(*e.Sphf(), t, Swell()); break;
            case E::kSphi: touches = ZdVolumeCDTestSphiSphi(*e.Sphi(), t, rec_.remainingSwell); break;
            case E::kCapsule: touches = ZdVolumeCDTest(*e.Caps(), t, Swell()); break;
            case E::kFace:
                // The exchange lets the message out once per process, even with several threads. A
                // face then counts as not touching, and its children are not visited.
                if (!g_faceNoted.exchange(true))
                    Say("_ZdVolumeCDHieVSegmElmHelper::TestHiePrimVPrim not finished (facef32<->aabbi/sphi test not "
                        "integrated here)!\n");
                return 0;
            default: return 0;
        }
        // The radius doubles as the answer, so one that truncates to 0, such as 0.9, reads as no
        // touch.
        const std::int32_t r = ElmRadius(e);
        return touches && r > 0 ? r : 0;
    }

    // The bound of an element that reaches the voxels against a level sphere.
    bool Bound(const E& e, const Sphere<int>& t) {
        // Reaches leaves just two kinds, which is why the choice below needs no third case.
        if (!Reaches(e) || ElmRadius(e) <= 0) return false;
        return e.Kind() == E::kSphf ? ZdVolumeCDTestSphfSphi(*e.Sphf(), t, Swell())
                                    : ZdVolumeCDTest(*e.Caps(), t, Swell());
    }

    // The sphere standing for a cube of the grid, given its corner and half its edge. Callers pass
    // 16, 8, 4 or 2 voxel radii for a cell, BT, 4-voxel block or 2-voxel block.
    Sphere<int> LevelSphere(const std::int32_t corner[3], std::int32_t halfSize, std::int32_t radius) const noexcept {
        Sphere<int> s;
        Mid(s.centre, corner, halfSize);
        s.radius = radius;
        return s;
    }

    // The cells of the segment nearest to P first, for one element.
    bool Cells(const E& e, const std::int32_t P[3], int depth) {
        // Ordered by the element's own reference point, so each element may visit the cells in a
        // different order.
        bool reverse[3];
        for (int a = 0; a < 3; ++a) reverse[a] = seg_.centre[a] - std::int64_t(P[a]) < 0;
        const auto index = [&](int a, int i) { return reverse[a] ? c_.cellCounts[a] - 1 - i : i; };
        for (int iy = 0; iy < c_.cellCounts[1]; ++iy)
            for (int iz = 0; iz < c_.cellCounts[2]; ++iz)
                for (int ix = 0; ix < c_.cellCounts[0]; ++ix) {
                    const int x = index(0, ix), y = index(1, iy), z = index(2, iz);
                    if (!c_.CellSet(x, y, z)) continue;
                    // CellLevel and Bts read the current cell from these members, so they must be
                    // set before either is called.
                    cell_[0] = x, cell_[1] = y, cell_[2] = z;
                    for (int a = 0; a < 3; ++a) cellOrigin_[a] = CellCorner(c_, a, cell_[a]);
                    const Sphere<int> cs = LevelSphere(cellOrigin_, 8 * vs_, 16 * vr_);
                    std::int32_t Q[3];
                    const std::int32_t r = Test(e, cs, Q);
                    if (!r) continue;
                    if (rec_.debugList) {
                        const std::int32_t hi[3] = {cellOrigin_[0] + c_.cellSize, cellOrigin_[1] + c_.cellSize,
                                                    cellOrigin_[2] + c_.cellSize};
                        rec_.debugList->AddBox(cellOrigin_, hi, kCellColour, false, false);
                    }
                    // Same rule as in Top, now against the cell: a larger element gives way to its
                    // children within this one cell.
                    if (e.child && cs.radius < r) {
                        if (CellLevel(e.child, depth + 1) || Limit()) return true;
                    } else if (Reaches(e) && Bts(e, OctantRow(P, cs.centre))) {
                        return true;
                    }
                }
        return false;
    }

    // A chain of elements inside the current cell.
    bool CellLevel(const E* chain, int depth) {
        // Repeats the decision of Cells for a chain of children while the cell stays fixed, and
        // recurses as long as elements are larger than the cell and have children.
        if (depth >= kMaxHierarchyDepth) return false;
        const Sphere<int> cs = LevelSphere(cellOrigin_, 8 * vs_, 16 * vr_);
        for (const E* e = chain; e; e = e->next) {
            std::int32_t P[3];
            const std::int32_t r = Test(*e, cs, P);
            if (!r) continue;
            if (e->child && cs.radius < r) {
                if (CellLevel(e->child, depth + 1) || Limit()) return true;
            } else if (Reaches(*e) && Bts(*e, OctantRow(P, cs.centre))) {
                return true;
            }
        }
        return false;
    }

    bool Bts(const E& e, int row) {
        // One lookup per element and cell: its coarse check is then made at most once here, and
        // not at all if the cache answers every BT.
        ZdCDBtLookup lookup(c_);
        const yq::Vec3i first = c_.FineBt(cellOrigin_);
        const std::int32_t radius = ElmRadius(e);
        for (int i = 0; i < 8; ++i) {
            const int o = OctantOrderTable::At(row, i);
            std::int32_t bto[3];
            Offset(bto, cellOrigin_, o, std::int32_t(1) << (ve_ + 3));
            const Sphere<int> bs = LevelSphere(bto, 4 * vs_, 8 * vr_);
            // Comes before ReadMask, so a BT out of reach costs neither a cache search nor a
            // handle move.
            if (!Bound(e, bs)) continue;
            const yq::Vec3i bt(first.x + (o & 1), first.y + (o >> 1 & 1), first.z + (o >> 2 & 1));
            const int read = lookup.ReadMask(c_, cell_, bt);
            // Nothing in this cell can be touched, but false lets the walk go on with other cells
            // and elements.
            if (read == ZdCDBtLookup::kCellEmpty) return false;
            if (read != ZdCDBtLookup::kMask) continue;
            // With voxel radius 55 a BT has radius 440, so an element of radius 600 with children
            // is replaced by those of them that touch this BT. They keep the parent's octant
            // order.
            if (e.child && bs.radius < radius) {
                for (const E* ch = e.child; ch; ch = ch->next)
                    if (Bound(*ch, bs) && Quads(*ch, lookup.mask, row, bto)) return true;
            } else if (Quads(e, lookup.mask, row, bto)) {
                return true;
            }
        }
        return false;
    }

    bool Quads(const E& e, const std::uint8_t* mask, int row, const std::int32_t bto[3]) {
        for (int j = 0; j < 8; ++j) {
            const int w = OctantOrderTable::At(row, j);
            std::uint64_t word;
            // Skips 64 voxels at once when the block is empty, before any sphere test.
            std::memcpy(&word, mask + 8 * w, 8);
            if (!word) continue;
            std::int32_t qo[3];
            Offset(qo, bto, w, std::int32_t(1) << (ve_ + 2));
            const Sphere<int> qs = LevelSphere(qo, 2 * vs_, 4 * vr_);
            if (!Bound(e, qs)) continue;
            // Down decides whether the element or its children continue; the eight bytes passed on
            // are this block's part of the mask.
            if (Down(e, qs, [&](const E& x, int r) { return Pairs(x, mask + 8 * w, r, qo); })) return true;
        }
        return false;
    }

    bool Pairs(const E& e, const std::uint8_t* bytes, int row, const std::int32_t qo[3]) {
        for (int k = 0; k < 8; ++k) {
            const int b = OctantOrderTable::At(row, k);
            const std::uint8_t byte = bytes[b];
            if (!byte) continue;
            std::int32_t po[3];
            Offset(po, qo, b, std::int32_t(1) << (ve_ + 1));
            const Sphere<int> ps = LevelSphere(po, vs_, 2 * vr_);
            if (!Bound(e, ps)) continue;
            // The row is ignored because Voxels visits its bits in a fixed order.
            if (Down(e, ps, [&](const E& x, int) { return Voxels(x, byte, po); })) return true;
        }
        return false;
    }

    // The element itself one level down, or, when the level is smaller than the element,
    // its children that reach the voxels and touch the level (each with the row of its
    // own reference point); true at the contact limit.
    template <class Next>
    bool Down(const E& e, const Sphere<int>& level, Next next) {
        std::int32_t P[3];
        // One element level at most is descended per call. A child still larger than the cube is
        // passed on as it is and can be split at the next level down.
        if (!e.child || level.radius >= ElmRadius(e)) {
            RefPoint(e, P);
            if (next(e, OctantRow(P, level.centre))) return true;
        } else {
            for (const E* ch = e.child; ch; ch = ch->next) {
                if (!Bound(*ch, level)) continue;
                RefPoint(*ch, P);
                if (next(*ch, OctantRow(P, level.centre))) return true;
            }
        }
        // Catches a limit already reached although no call below reported it.
        return Limit();
    }

    bool Voxels(const E& e, std::uint8_t byte, const std::int32_t po[3]) {
        for (const int bit : kVoxelOrder) {
            if (!(byte >> bit & 1)) continue;
            Sphere<int> v;
            Offset(v.centre, po, bit, vs_);
            for (int a = 0; a < 3; ++a) v.centre[a] += hv_;
            v.radius = vr_;
            // Every caller has passed the element through Bound, so what is not a capsule is a
            // float sphere here.
            if (e.Kind() == E::kCapsule) ZdVolumeCDIsect(*e.Caps(), v, rec_, orie_);
            else ZdVolumeCDIsect(*e.Sphf(), v, rec_, orie_);
            // Checked after each voxel, so the walk stops in the middle of a block. The debug
            // drawing below is then skipped.
            if (Limit()) return true;
        }
        if (rec_.debugList) {
            std::atomic<std::int32_t>& countdown = e.Kind() == E::kCapsule ? g_capsDebugCountdown : g_sphfDebugCountdown;
            // fetch_sub returns the old value, hence the extra - 1. Starting from 13, the 13th
            // call reaches 0, draws and resets the counter. Threads may interleave here, which
            // affects nothing but how often blocks are drawn.
            if (countdown.fetch_sub(1) - 1 <= 0) {
                countdown.store(kDebugEvery);
                for (int bit = 0; bit < 8; ++bit) {
                    if (!(byte >> bit & 1)) continue;
                    std::int32_t lo[3], hi[3];
                    Offset(lo, po, bit, vs_);
                    for (int a = 0; a < 3; ++a) hi[a] = lo[a] + vs_;
                    rec_.debugList->AddBox(lo, hi, kVoxelColour, true, false);
                }
            }
        }
        return false;
    }

    // Cursor and record belong to the caller and must outlive the walk; both are changed by it.
    ZdCDVSegmCursor& c_;
    ZdCDRec& rec_;
    const int orie_;
    Sphere<int> seg_;
    std::int32_t cell_[3] = {0, 0, 0};
    std::int32_t cellOrigin_[3] = {0, 0, 0};
    std::int32_t vs_ = 0, hv_ = 0, ve_ = 0, vr_ = 0;
};

std::int32_t AddSat(std::int32_t a, std::int32_t b) noexcept {
    const std::int64_t s = std::int64_t(a) + b;
    return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : std::int32_t(s);
}

}  // namespace

// The result is the contact count if the limit stopped the walk, otherwise 0, even when contacts
// were recorded. Callers that want every contact must read the record.
std::int32_t ZdVolumeCDHieVSegm(const _ZdvHierarchyElm* root, ZdCDVSegmCursor& cursor, ZdCDRec& rec, int orie) {
    std::int32_t result = 0;
    if (cursor.Valid() && root) {
        HieVSegm walk(cursor, rec, orie);
        if (walk.Top(root, 0))
            result = rec.contactCount > INT32_MAX ? INT32_MAX : std::int32_t(rec.contactCount < 0 ? 0 : rec.contactCount);
    }
    // Added on every path, so an invalid cursor or a null root still reports the moves made so
    // far. The cursor counts from its construction, which means that its first two lookups are
    // included.
    rec.btMoves = AddSat(rec.btMoves, cursor.btMoves);
    rec.btReads = AddSat(rec.btReads, cursor.btReads);
    return result;
}
