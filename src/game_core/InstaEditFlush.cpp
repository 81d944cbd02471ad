/*
 * Carries the pending cells of an instant-edit cache back into the layer levels of its bound LOD.
 * FlushChangesToDB drives it: the geometry mask goes first, then the colour, albedo and normal
 * grids, the 4-bit material properties and the per-material masks, each walked over a box taken
 * from the effect result. An attribute grid gets two steps, one over the BTs the layer iterator
 * yields and one that writes cells still pending afterwards. The flows share the cell flags (state
 * in the low two bits, pending marks in the next two), the region origin that turns world units
 * into cache voxels, and one stopwatch. The surface mask decides which attribute voxels are kept.
 */
#include "game_core/InstaEditFlush.h"

#include "game_core/EditRegion.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Database/Layer.h"
#include "Database/LayerLod.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

using yq::database::Box3i;
using yq::database::LayerLod;
using Vec3 = yq::TVector3<std::int32_t>;

// The box must have volume on all three axes; touching bounds count as empty because the maximum
// is exclusive.
bool Valid64(const std::int64_t* lo, const std::int64_t* hi) {
    return lo[0] < hi[0] && lo[1] < hi[1] && lo[2] < hi[2];
}
bool FlushFits32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
// Rounds towards minus infinity, which plain division does not do for negative values: with g = 8,
// -5 gives -((5 + 7) / 8) * 8 = -8, and -8 stays -8. g must be positive.
std::int64_t FloorTo(std::int64_t v, std::int64_t g) { return (v >= 0 ? v / g : -((-v + g - 1) / g)) * g; }
// Mirrors FloorTo through the sign: with g = 8, 5 becomes -FloorTo(-5) = 8, and a multiple of g
// stays where it is.
std::int64_t CeilTo(std::int64_t v, std::int64_t g) { return -FloorTo(-v, g); }

// Cells outside the cache's region are never cached, so a walk over a box stops at the
// region (steps aligned): a huge box costs no more than the region.
void ClampToRegion(const EffectCache<64>& cache, std::int64_t* lo, std::int64_t* hi, const std::int64_t* step) {
    const Box3& r = cache.regionBox;
    const std::int64_t rmin[3] = {r.min.x, r.min.y, r.min.z}, rmax[3] = {r.max.x, r.max.y, r.max.z};
    for (int a = 0; a < 3; ++a) {
        // The region bounds are rounded to the same step as the box, so lo stays a multiple of the
        // step and the caller's loop keeps hitting cell origins. A box beside the region ends with
        // lo >= hi on some axis, and the loop does not run.
        lo[a] = std::max(lo[a], FloorTo(rmin[a], step[a]));
        hi[a] = std::min(hi[a], CeilTo(rmax[a], step[a]));
    }
}

using yq::database::ExchangesYZ;

// Ties a voxel value type to its grid, cell numbering and reorder functions, so the flush code
// below is written once for normals and colours. Only the two specialisations are defined; another
// value type does not compile.
template <class V>
struct GridTraits;
template <>
struct GridTraits<std::uint16_t> {
    using Grid = Normal16Grid;
    static int CellOf(const Vec3& c) { return Normal16CellOf(c); }
    static bool Reorder(const void* cell, const std::uint8_t* mask, const Vec3& o, void* out) {
        return ReorderCell16(static_cast<const std::uint16_t*>(cell), mask, o, static_cast<std::uint16_t*>(out));
    }
    static bool MaskInPlace(void* bt, const std::uint8_t* mask, const Vec3& o) {
        return MaskBtInPlace16(static_cast<std::uint16_t*>(bt), mask, o);
    }
};
template <>
struct GridTraits<std::uint32_t> {
    using Grid = Color32Grid;
    static int CellOf(const Vec3& c) { return Color32CellOf(c); }
    static bool Reorder(const void* cell, const std::uint8_t* mask, const Vec3& o, void* out) {
        return ReorderCell32(static_cast<const std::uint32_t*>(cell), mask, o, static_cast<std::uint32_t*>(out));
    }
    static bool MaskInPlace(void* bt, const std::uint8_t* mask, const Vec3& o) {
        return MaskBtInPlace32(static_cast<std::uint32_t*>(bt), mask, o);
    }
};

// The flush's refusals are logged as the cache's own flush, from the cache's source:
// that is the name callers know, whichever instance below did the work.
template <class... Args>
void WarnFromFlush(int line, spdlog::format_string_t<Args...> text, Args&&... args) {
    if (auto* logger = yq::Logging::GetLogger())
        logger->log(spdlog::source_loc{"game_core/InstaEditCache", line, "EffectCache<64>::FlushLayerChanges"},
                    spdlog::level::warn, text, std::forward<Args>(args)...);
}

// One instance per value type and layer width, each with its own log-once flags.
template <class V, std::uint32_t Code>
void FlushInstance(EffectCache<64>& cache, typename GridTraits<V>::Grid& grid, const Box3& box, LayerLod& layer,
                   int layerBit) {
    // exchange returns the previous value, so of several threads hitting the same refusal only one
    // logs it, once per process and instance.
    static std::atomic<bool> loggedBox{false}, loggedAligned{false}, loggedScaled{false};
    using T = GridTraits<V>;
    if (!box.IsValid()) {
        if (!loggedBox.exchange(true))
            WarnFromFlush(__LINE__, "EffectCache<{}>::FlushLayerChanges called with modifAABWc that is not a valid volume",
                          64);
        return;
    }
    // Cells are visited in whole BTs, so the box grows outward to multiples of 2^btShift. The cap
    // of 30 keeps the shift defined and the sums far from the 64-bit limit.
    const std::int64_t g = std::int64_t(1) << std::min<std::uint32_t>(layer.btShift, 30);
    const std::int64_t lo[3] = {FloorTo(box.min.x, g), FloorTo(box.min.y, g), FloorTo(box.min.z, g)};
    const std::int64_t hi[3] = {CeilTo(box.max.x, g), CeilTo(box.max.y, g), CeilTo(box.max.z, g)};
    // Rounding can push a valid 32-bit box out of range: a maximum of 2147483647 with g = 8
    // becomes 2147483648. Such a box is refused here, not wrapped by the casts further down.
    if (!Valid64(lo, hi) || !FlushFits32(lo[0]) || !FlushFits32(lo[1]) || !FlushFits32(lo[2]) || !FlushFits32(hi[0]) || !FlushFits32(hi[1]) ||
        !FlushFits32(hi[2])) {
        if (!loggedAligned.exchange(true))
            WarnFromFlush(__LINE__,
                          "EffectCache<{}>::FlushLayerChanges calculated modifAABBWcAligned that is not a valid volume",
                          64);
        return;
    }
    const yq::database::BtShape& shape = yq::database::GetBtShape(Code);
    // Y and Z are exchanged before scaling, because the layer's own axis order applies to the
    // scaled box. The loop below undoes the two steps in reverse.
    const auto toScaled = [&](const std::int64_t* p, std::int64_t* out) {
        const yq::TVector3<std::int64_t> q{p[0], ExchangesYZ(Code) ? p[2] : p[1], ExchangesYZ(Code) ? p[1] : p[2]};
        const yq::TVector3<std::int64_t> scaled = yq::database::ScaleByVoxelBits(q, 1u << Code);
        for (int a = 0; a < 3; ++a) out[a] = scaled[a];
    };
    std::int64_t slo[3], shi[3];
    toScaled(lo, slo);
    toScaled(hi, shi);
    // Scaling can empty the box or leave the 32-bit range again, so both are checked once more
    // before the narrowing casts to Box3i.
    bool fits = Valid64(slo, shi);
    for (int a = 0; a < 3; ++a) fits = fits && FlushFits32(slo[a]) && FlushFits32(shi[a]);
    if (!fits) {
        if (!loggedScaled.exchange(true))
            WarnFromFlush(__LINE__,
                          "EffectCache<{}>::FlushLayerChanges calculated modifAABBScaled that is not a valid volume", 64);
        return;
    }
    Box3i scaled;
    scaled.min = {std::int32_t(slo[0]), std::int32_t(slo[1]), std::int32_t(slo[2])};
    scaled.max = {std::int32_t(shi[0]), std::int32_t(shi[1]), std::int32_t(shi[2])};
    const std::int32_t s = std::int32_t(layer.btShift);
    const std::uint32_t L = cache.lodLevel;
    const Vec3 o = cache.regionBox.min;
    for (auto it = layer.BtIteratorAabb(scaled, false); it.IsValid(); it.Next()) {
        const Vec3 p = it.GetBtPos();
        // BT position back to its world origin: undo the factors, then the exchange.
        const std::int64_t q[3] = {std::int64_t(p.x) << (s - shape.shiftLess[0]),
                                   std::int64_t(p.y) << (s - shape.shiftLess[1]),
                                   std::int64_t(p.z) << (s - shape.shiftLess[2])};
        const std::int64_t world[3] = {q[0], ExchangesYZ(Code) ? q[2] : q[1], ExchangesYZ(Code) ? q[1] : q[2]};
        // The arithmetic shift rounds down, so a BT just below the region gets a negative
        // coordinate and fails the cell lookup instead of landing in cell 0. With a region minimum
        // of 0 and L = 2, world -4 gives -1 and world 40 gives 10.
        const Vec3 c{std::int32_t((world[0] - o.x) >> L), std::int32_t((world[1] - o.y) >> L),
                     std::int32_t((world[2] - o.z) >> L)};
        const int cell = T::CellOf(c);
        const int maskCell = MaskCellOf(c);
        if (cell < 0 || maskCell < 0) continue; // outside the cached region: the cache knows nothing of it
        std::uint8_t& f = grid.flags[std::size_t(cell)];
        const CellState state = CellState(f & 3);
        // Pending for either layer counts here, not only for the one being flushed. The first
        // layer's pass can thus leave a mark that the second one acts on.
        const bool pending = (f & 0x0C) != 0;
        const CellState m = cache.surfaceMaskGrid.State(std::size_t(maskCell));
        // A cell edited to empty loses its BT, and so does one whose surface mask cell is empty,
        // even without a pending edit, since no surface voxel is left to carry the attribute. Only
        // this layer's pending bit is cleared; the other layer still has its own removal to do.
        if ((pending && state == CellState::Empty) || m == CellState::Empty) {
            it.Remove();
            f = std::uint8_t(f & ~(layerBit << 2));
            continue;
        }
        // Past this line the cell is a pending Partial one or lies under a Partial surface mask.
        // In the other cases the BT and the flags stay as they are.
        if (!((pending && state == CellState::Partial) || m == CellState::Partial)) continue;
        // Values are written only into the first layer. For the second one a Partial cell just has
        // its pending bit cleared below, and the BT stays as it is.
        if (layerBit == 1) {
            const std::uint8_t* maskBlock = cache.surfaceMaskGrid.Block(std::size_t(maskCell));
            if (!maskBlock) continue; // a surface cell without its block is left for the next load
            // The mask cell spans 8 voxels per axis while an attribute cell is smaller, so the low
            // three bits give the cell's corner inside the mask: voxel 12 sits at offset 4.
            const Vec3 offset{c.x & 7, c.y & 7, c.z & 7};
            alignas(8) std::uint8_t image[64];
            // Without a block the cache holds no values for this cell, so the BT's own data is
            // trimmed to the surface mask. The work is done on a copy, and a BT left all zero is
            // removed instead of stored.
            if (grid.handles[std::size_t(cell)] == kNoBlock) {
                std::uint8_t* data = it.GetWriteData();
                std::memcpy(image, data, 64);
                if (T::MaskInPlace(image, maskBlock, offset))
                    it.Remove();
                else
                    std::memcpy(data, image, 64);
            } else {
                const std::uint8_t* values = grid.Block(std::size_t(cell));
                // Leaving early skips the clearing at the end of the loop, so the cell keeps its
                // pending bit.
                if (!values) continue;
                alignas(8) std::uint8_t cellCopy[64];
                std::memcpy(cellCopy, values, 64);
                if (T::Reorder(cellCopy, maskBlock, offset, image)) {
                    it.Remove();
                    // Nothing survived the mask, so the cell turns from Partial to Empty and is
                    // marked pending for both layers. Starting at 0x0F it becomes 0x0D, and the
                    // line after this block clears bit 2 to give 0x09. The second layer's pass
                    // then sees a pending Empty cell and removes its BT too.
                    f = std::uint8_t((f & ~2u) | 1u | 0x0Cu);
                } else {
                    std::memcpy(it.GetWriteData(), image, 64);
                }
            }
        }
        f = std::uint8_t(f & ~(layerBit << 2));
    }
}

// Turns the run-time width code into a template argument: the fold compares it with each of the
// listed codes and calls the one instance that matches. A code outside the list does nothing.
template <class V, std::uint32_t... Codes>
void Dispatch(std::uint32_t code, EffectCache<64>& cache, typename GridTraits<V>::Grid& grid, const Box3& box,
              LayerLod& layer, int layerBit, std::integer_sequence<std::uint32_t, Codes...>) {
    ((code == Codes ? FlushInstance<V, Codes>(cache, grid, box, layer, layerBit) : void()), ...);
}

} // namespace

// layerBit is shifted by two into the cell flags, so only 1 and 2 reach the two pending bits;
// other values are turned away. The ten codes 0 to 9 stand for 1 to 512 bits per voxel.
void FlushLayerChanges(EffectCache<64>& cache, Normal16Grid& grid, const Box3& box, LayerLod& layer, int layerBit) {
    if (layerBit != 1 && layerBit != 2) return;
    Dispatch<std::uint16_t>(layer.bitsCode, cache, grid, box, layer, layerBit,
                            std::make_integer_sequence<std::uint32_t, 10>{});
}

void FlushLayerChanges(EffectCache<64>& cache, Color32Grid& grid, const Box3& box, LayerLod& layer, int layerBit) {
    if (layerBit != 1 && layerBit != 2) return;
    Dispatch<std::uint32_t>(layer.bitsCode, cache, grid, box, layer, layerBit,
                            std::make_integer_sequence<std::uint32_t, 10>{});
}

namespace {

// Walks the cache's cells instead of the layer's BTs, so values also reach positions where the
// layer has no BT yet. It must follow FlushLayerChanges: cells which that step turned Empty, or
// whose pending bits are all cleared, are skipped here. The flags are only read.
template <class V>
void CreationPass(EffectCache<64>& cache, typename GridTraits<V>::Grid& grid, const Box3& box, LayerLod& layer) {
    using T = GridTraits<V>;
    const std::uint32_t L = cache.lodLevel;
    // Bounds the shifts below and keeps the cell steps well inside 64 bits.
    if (L > 24) return;
    // One step is one 64-byte cell in world units: 4 x 2 x 4 voxels of 16 bits or 4 x 2 x 2 voxels
    // of 32 bits. At L = 2 a 32-bit cell measures 16 x 8 x 8.
    const std::int64_t ex = std::int64_t(4) << L, ey = std::int64_t(2) << L,
                       ez = (sizeof(V) == 2 ? std::int64_t(4) : std::int64_t(2)) << L;
    std::int64_t lo[3] = {FloorTo(box.min.x, ex), FloorTo(box.min.y, ey), FloorTo(box.min.z, ez)};
    std::int64_t hi[3] = {CeilTo(box.max.x, ex), CeilTo(box.max.y, ey), CeilTo(box.max.z, ez)};
    const std::int64_t steps[3] = {ex, ey, ez};
    ClampToRegion(cache, lo, hi, steps);
    const Vec3 o = cache.regionBox.min;
    const std::uint32_t code = layer.bitsCode;
    yq::database::BtRef bt;
    for (std::int64_t z = lo[2]; z < hi[2]; z += ez)
        for (std::int64_t y = lo[1]; y < hi[1]; y += ey)
            for (std::int64_t x = lo[0]; x < hi[0]; x += ex) {
                const Vec3 c{std::int32_t((x - o.x) >> L), std::int32_t((y - o.y) >> L), std::int32_t((z - o.z) >> L)};
                const int cell = T::CellOf(c), maskCell = MaskCellOf(c);
                if (cell < 0 || maskCell < 0) continue;
                const std::uint8_t f = grid.flags[std::size_t(cell)];
                // Both the cell and the surface mask cell over it must be Partial, as the image is
                // built from the two blocks together.
                if (!(f & 0x0C) || CellState(f & 3) != CellState::Partial ||
                    cache.surfaceMaskGrid.State(std::size_t(maskCell)) != CellState::Partial)
                    continue;
                const std::uint8_t* values = grid.Block(std::size_t(cell));
                const std::uint8_t* mask = cache.surfaceMaskGrid.Block(std::size_t(maskCell));
                if (!values || !mask) continue;
                alignas(8) std::uint8_t cellCopy[64], image[64];
                std::memcpy(cellCopy, values, 64);
                // An all-zero image creates no BT.
                if (T::Reorder(cellCopy, mask, {c.x & 7, c.y & 7, c.z & 7}, image)) continue;
                // The world position goes into the layer's axis order before it is turned into a
                // BT position, the same exchange that the iterator step undoes.
                const yq::database::Vec3i w{std::int32_t(x), ExchangesYZ(code) ? std::int32_t(z) : std::int32_t(y),
                                            ExchangesYZ(code) ? std::int32_t(y) : std::int32_t(z)};
                const yq::database::Vec3i p = layer.BtPositionOf(w, code);
                // One reference serves the whole walk: it is fetched for the first cell written
                // and only moved for the later ones.
                if (bt.IsNull())
                    bt = layer.GetBt(p);
                else
                    bt.MoveTo(p);
                std::memcpy(bt.GetWriteData(), image, 64);
                cache.writeCount += 65;
            }
}

// Kinds 10 to 15 take no per-kind flush; the copy places them like kind 9. An empty box
// still counts its (short) time. The layers' own flushes run inside the timed span and
// add no time of their own, so the flush total takes this work once.
template <class Grid>
void FlushAttribute(EffectCache<64>& cache, Grid& grid, const Box3& box, LayerLod* const* layers, int count) {
    cache.flushWatch.Update();
    // The timer is shared by the flushes, so the time spent is taken as the difference between two
    // readings and not as the total.
    const std::int64_t before = cache.flushWatch.elapsedUs;
    if (box.IsValid() && count >= 1) {
        // The index becomes the layer bit: the first layer gets 1 and the second 2, and further
        // ones are ignored. A null entry skips its own pass without shifting the other's bit.
        for (int i = 0; i < count && i < 2; ++i)
            if (layers[i]) FlushLayerChanges(cache, grid, box, *layers[i], 1 << i);
        using V = std::conditional_t<std::is_same_v<Grid, Normal16Grid>, std::uint16_t, std::uint32_t>;
        // Missing BTs are created in the first layer only, once both layers have had their pass
        // over the cells.
        if (layers[0]) CreationPass<V>(cache, grid, box, *layers[0]);
    }
    cache.flushWatch.Update();
    cache.timingTotals.t[TimingTotals::FlushModif] += std::uint64_t(cache.flushWatch.elapsedUs - before);
}

// The boxes of a pair are united whatever their validity: an inverted box still widens
// the other, and two empty boxes stay empty.
Box3 United(const Box3& a, const Box3& b) {
    Box3 r = a;
    Union(r, b, false);
    return r;
}

} // namespace

void FlushAttributeChanges(EffectCache<64>& cache, Color32Grid& grid, const Box3& box, LayerLod* const* layers,
                           int count) {
    FlushAttribute(cache, grid, box, layers, count);
}
void FlushAttributeChanges(EffectCache<64>& cache, Normal16Grid& grid, const Box3& box, LayerLod* const* layers,
                           int count) {
    FlushAttribute(cache, grid, box, layers, count);
}

// Records how many exceptions are in flight and does not start the timer; the caller does that
// right after constructing the scope.
TimerScope::TimerScope(std::string n) : name(std::move(n)), exceptions(std::uncaught_exceptions()) {}

TimerScope::~TimerScope() {
    // Stops the timer only if the scope is being left by a new exception, since the normal path
    // calls StopTimer itself and would otherwise stop it twice. Comparing counts also works for a
    // scope built during unwinding: 1 at construction and 1 here means a normal exit, 2 means a
    // throw.
    if (std::uncaught_exceptions() > exceptions) yq::YQLog::Get().StopTimer(name);
}

namespace {

// Writes the pending cells of a 1-bit grid (8 x 8 x 8 voxels per cell) into a mask level;
// true when a BT was written or removed. The box is aligned outward to whole cells.
bool WriteMaskGrid(EffectCache<64>& cache, MaskGrid& grid, const Box3& box, LayerLod& layer) {
    if (cache.lodLevel > 24) return false;
    // A mask cell is 8 voxels wide, which adds 3 to the LOD shift. At LOD 2 a cell spans 32 world
    // units, so a box starting at -5 is walked from -32, BT position -1.
    const std::int32_t s = std::int32_t(cache.lodLevel) + 3;
    const std::int64_t b = std::int64_t(1) << s;
    std::int64_t lo[3] = {FloorTo(box.min.x, b), FloorTo(box.min.y, b), FloorTo(box.min.z, b)};
    std::int64_t hi[3] = {CeilTo(box.max.x, b), CeilTo(box.max.y, b), CeilTo(box.max.z, b)};
    const std::int64_t steps[3] = {b, b, b};
    ClampToRegion(cache, lo, hi, steps);
    const Vec3 o = cache.regionBox.min;
    yq::database::BtRef bt;
    bool changed = false;
    for (std::int64_t z = lo[2]; z < hi[2]; z += b)
        for (std::int64_t y = lo[1]; y < hi[1]; y += b)
            for (std::int64_t x = lo[0]; x < hi[0]; x += b) {
                const int cell = MaskCellOf({std::int32_t((x - o.x) >> cache.lodLevel),
                                             std::int32_t((y - o.y) >> cache.lodLevel),
                                             std::int32_t((z - o.z) >> cache.lodLevel)});
                if (cell < 0) continue;
                // The pending bits are read but not cleared, so a second call over the same box
                // writes the same cells again.
                const std::uint8_t f = grid.flags[std::size_t(cell)];
                if (!(f & 0x0C)) continue;
                const CellState state = CellState(f & 3);
                // The cache does not know what a NotLoaded cell contains, so the layer keeps its
                // BT.
                if (state == CellState::NotLoaded) continue;
                const yq::database::Vec3i p{std::int32_t(x >> s), std::int32_t(y >> s), std::int32_t(z >> s)};
                if (bt.IsNull())
                    bt = layer.GetBt(p);
                else
                    bt.MoveTo(p);
                if (state == CellState::Empty) {
                    if (bt.Exists()) {
                        bt.Remove();
                        changed = true;
                    }
                } else if (state == CellState::Full) {
                    // A Full cell needs no block of its own: 64 bytes of ones are its 512 voxel
                    // bits.
                    std::memset(bt.GetWriteData(), 0xFF, 64);
                    changed = true;
                } else {
                    const std::uint8_t* block = grid.Block(std::size_t(cell));
                    bool any = false;
                    // An edit can clear the last voxel of a cell whose state still says Partial.
                    // The scan catches that, so the BT is removed and no empty mask is stored.
                    for (int k = 0; block && k < 64; ++k) any = any || block[k] != 0;
                    if (any)
                        std::memcpy(bt.GetWriteData(), block, 64);
                    else if (bt.Exists())
                        bt.Remove();
                    changed = true;
                }
            }
    return changed;
}

// Each coordinate is looked up in its own 64-entry part of the table and the three parts are
// summed. Callers pass x below 8 and y, z below 4 and use the result as an index into 128 voxels.
std::uint32_t Nibble4Index(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return yq::database::kMortonTable[x] + yq::database::kMortonTable[64 + y] + yq::database::kMortonTable[128 + z];
}

// Any property other than kPropertyRoughness reads the metallicity.
std::uint8_t PropertyValue(const YQ_VOLUME_MAT::_BaseMatTable::MatRec& m, int property) {
    // Only the low four bits fit a property layer's voxel.
    return std::uint8_t((property == kPropertyRoughness ? m.roughness4 : m.metallicity4) & 0xF);
}

} // namespace

void FlushVMaskChangesToDB(EffectCache<64>& cache, const Box3& box) {
    TimerScope scope("FlushVMaskChangesToDB");
    yq::YQLog::Get().StartTimer("FlushVMaskChangesToDB");
    cache.flushWatch.Update();
    const std::int64_t before = cache.flushWatch.elapsedUs;
    // No validity test: the walk aligns the box outward to whole cells, so a box flat on an
    // axis still covers its cell, an inverted one covers nothing, and the region clamp
    // bounds a huge one.
    if (cache.lodLayers && cache.lodLayers->vmask)
        WriteMaskGrid(cache, cache.vmaskGrid, box, *cache.lodLayers->vmask);
    cache.flushWatch.Update();
    cache.timingTotals.t[TimingTotals::FlushModif] += std::uint64_t(cache.flushWatch.elapsedUs - before);
    yq::YQLog::Get().StopTimer("FlushVMaskChangesToDB");
}

bool FlushMaterialMask(EffectCache<64>& cache, MaskGrid& grid, const Box3& box, LayerLod& lod) {
    // A default box is inverted and ends here. One that is flat on X passes: at LOD 0, x = 5 to 5
    // is widened to the cell 0 to 8.
    if (box.min.x > box.max.x) return false;
    return WriteMaskGrid(cache, grid, box, lod);
}

// Works out the property value that the material masks alone give each voxel of the 8 x 4 x 4
// block at world position w, one byte per voxel in Nibble4Index order. It starts from the default
// material and lays the materials over it in index order, so where masks overlap the highest index
// wins. FlushMaterialBt stores only what differs from this.
void ComposeMaterialCodes(const EffectCache<64>& cache, const Vec3& w, std::uint8_t out[128], int property) {
    const auto& table = YQ_VOLUME_MAT::gBaseMatTable;
    std::uint8_t fallback = 0;
    // Without a valid default material the voxels no mask covers count as 0.
    if (table.defaultIndex >= 0 && std::size_t(table.defaultIndex) < table.mats.size())
        fallback = PropertyValue(table.mats[std::size_t(table.defaultIndex)], property);
    std::memset(out, fallback, 128);
    if (cache.lodLevel > 24) return;
    const std::uint32_t L = cache.lodLevel;
    const Vec3 o = cache.regionBox.min;
    const Vec3 c{std::int32_t((std::int64_t(w.x) - o.x) >> L), std::int32_t((std::int64_t(w.y) - o.y) >> L),
                 std::int32_t((std::int64_t(w.z) - o.z) >> L)};
    const int cell = MaskCellOf(c);
    // Outside the region no mask is known, and the output keeps the default value.
    if (cell < 0) return;
    const std::size_t count = std::min(table.mats.size(), cache.materialMaskGrids.size());
    for (std::size_t i = 0; i < count; ++i) {
        // The presence word has 64 bits, so materials 3 and 67 share bit 3. A clear bit rules a
        // material out; a set bit only means that its grid has to be looked at.
        if (!((cache.materialPresence >> (i % 64)) & 1)) continue;
        const MaskGrid* grid = cache.materialMaskGrids[i].get();
        if (!grid) continue;
        const std::uint8_t v = PropertyValue(table.mats[i], property);
        const CellState state = grid->State(std::size_t(cell));
        if (state == CellState::Full) {
            // A Full cell covers the whole block and overwrites whatever lower-indexed materials
            // put there.
            std::memset(out, v, 128);
        } else if (state == CellState::Partial) {
            const std::uint8_t* block = grid->Block(std::size_t(cell));
            if (!block) continue;
            for (std::uint32_t z = 0; z < 4; ++z)
                for (std::uint32_t y = 0; y < 4; ++y)
                    for (std::uint32_t x = 0; x < 8; ++x) {
                        // The block is a part of the 8 x 8 x 8 mask cell, so its corner's offset
                        // is added first. For a corner at (8, 4, 0), block voxel (3, 1, 2) is mask
                        // voxel (3, 5, 2).
                        const std::uint32_t bit = Morton8(((std::uint32_t(c.x) & 7u) + x) & 7u,
                                                          ((std::uint32_t(c.y) & 7u) + y) & 7u,
                                                          ((std::uint32_t(c.z) & 7u) + z) & 7u);
                        if ((block[bit >> 3] >> (bit & 7)) & 1) out[Nibble4Index(x, y, z)] = v;
                    }
        }
    }
}

// Writes or removes the BT of one property cell, given by its cache voxel corner cv. The layer
// must hold 4-bit voxels, which FlushMaterialChanges checks before calling. bt is the caller's
// reference, moved from cell to cell.
void FlushMaterialBt(EffectCache<64>& cache, const Vec3& cv, Property4Grid& grid, LayerLod& layer,
                     yq::database::BtRef& bt, int property) {
    const int cell = Property4CellOf(cv);
    if (cell < 0 || cache.lodLevel > 24) return;
    const Vec3 o = cache.regionBox.min;
    const std::int64_t wx = std::int64_t(o.x) + (std::int64_t(cv.x) << cache.lodLevel),
                       wy = std::int64_t(o.y) + (std::int64_t(cv.y) << cache.lodLevel),
                       wz = std::int64_t(o.z) + (std::int64_t(cv.z) << cache.lodLevel);
    if (!FlushFits32(wx) || !FlushFits32(wy) || !FlushFits32(wz)) return;
    const Vec3 w{std::int32_t(wx), std::int32_t(wy), std::int32_t(wz)};
    const yq::database::Vec3i p = layer.BtPositionOf(w, 2);
    if (bt.IsNull())
        bt = layer.GetBt(p);
    else
        bt.MoveTo(p);
    const CellState state = grid.State(std::size_t(cell));
    if (state == CellState::Empty) {
        if (bt.Exists()) bt.Remove();
        return;
    }
    // Full and NotLoaded cells have no per-voxel values to encode, so their BT is left alone.
    if (state != CellState::Partial || grid.handles[std::size_t(cell)] == kNoBlock) return;
    const std::uint8_t* block = grid.Block(std::size_t(cell));
    if (!block) return;
    std::uint8_t expected[128];
    ComposeMaterialCodes(cache, w, expected, property);
    std::uint8_t image[64] = {};
    bool any = false;
    for (std::uint32_t z = 0; z < 4; ++z)
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 8; ++x) {
                const std::uint32_t i = Nibble4Index(x, y, z);
                // The cell block stores one byte per voxel in plain x, y, z order with the value
                // in the high four bits: voxel (3, 2, 1) is byte 3 + 16 + 32 = 51. The BT image
                // uses Nibble4Index order instead.
                const std::uint8_t v = std::uint8_t(block[x + 8 * y + 32 * z] >> 4);
                // Code 0 is reserved for a voxel that agrees with its material, so a real 0 that
                // differs is stored as 1. With an expected value of 5, a 5 gives 0, a 7 gives 7
                // and a 0 gives 1.
                const std::uint8_t code = v == expected[i] ? 0 : (v != 0 ? v : 1);
                // Two voxels share a byte, the even index in the low half and the odd one in the
                // high half: index 5 goes to the high half of byte 2.
                image[i >> 1] = std::uint8_t(image[i >> 1] | ((i & 1) ? code << 4 : code));
                any = any || code != 0;
            }
    // When every voxel agrees with its material the BT would hold only zeros, so it is dropped.
    if (!any) {
        if (bt.Exists()) bt.Remove();
        return;
    }
    std::memcpy(bt.GetWriteData(), image, 64);
}

void FlushMaterialChanges(EffectCache<64>& cache, const Box3& box, Property4Grid& grid, LayerLod* layer,
                          int property) {
    static std::atomic<bool> loggedWidth{false};
    cache.flushWatch.Update();
    const std::int64_t before = cache.flushWatch.elapsedUs;
    const std::uint32_t L = cache.lodLevel;
    // A null layer, a box inverted on X or too coarse a LOD writes nothing, but the elapsed time
    // is still added below.
    if (layer && box.min.x <= box.max.x && L <= 24) {
        if (layer->bitsCode != 2) {
            // Property values are 4-bit images: written into another width they would land
            // on the wrong voxels.
            if (!loggedWidth.exchange(true))
                YQ_LOG_WARN("FlushMaterialChanges: the property layer is {} bits wide, not 4; nothing is written",
                            1u << layer->bitsCode);
        } else {
            // The steps match a property cell of 8 x 4 x 4 voxels, so at LOD 1 they are 16, 8 and
            // 8 world units.
            const std::int64_t cx = std::int64_t(8) << L, cyz = std::int64_t(4) << L;
            std::int64_t lo[3] = {FloorTo(box.min.x, cx), FloorTo(box.min.y, cyz), FloorTo(box.min.z, cyz)};
            std::int64_t hi[3] = {CeilTo(box.max.x, cx), CeilTo(box.max.y, cyz), CeilTo(box.max.z, cyz)};
            const std::int64_t steps[3] = {cx, cyz, cyz};
            ClampToRegion(cache, lo, hi, steps);
            const Vec3 o = cache.regionBox.min;
            yq::database::BtRef bt;
            for (std::int64_t z = lo[2]; z < hi[2]; z += cyz)
                for (std::int64_t y = lo[1]; y < hi[1]; y += cyz)
                    for (std::int64_t x = lo[0]; x < hi[0]; x += cx) {
                        const Vec3 c{std::int32_t((x - o.x) >> L), std::int32_t((y - o.y) >> L),
                                     std::int32_t((z - o.z) >> L)};
                        const int cell = Property4CellOf(c);
                        if (cell < 0 || !(grid.flags[std::size_t(cell)] & 0x0C)) continue;
                        FlushMaterialBt(cache, c, grid, *layer, bt, property);
                    }
        }
    }
    cache.flushWatch.Update();
    cache.timingTotals.t[TimingTotals::FlushModif] += std::uint64_t(cache.flushWatch.elapsedUs - before);
}

// Returns a bit set of the material masks reported as changed, bit i % 64 for material i, so
// materials 3 and 67 both report through bit 3. An unbound cache returns 0 before any timer
// starts.
std::uint64_t FlushChangesToDB(EffectCache<64>& cache, const EffectResult& result, bool flushAlbedo, bool flushNormal,
                               bool flushMaterialProperties, bool flushMaterialMasks,
                               const std::vector<YQ_VOLUME_MAT::MatLayerBinding>* materialMaskLayers) {
    if (!cache.lodLayers) return 0;
    auto& timers = yq::YQLog::Get();
    TimerScope outer("FlushChangesToDB");
    timers.StartTimer("FlushChangesToDB");
    VolumeLodLayers& lod = *cache.lodLayers;
    // The first two boxes bound the geometry and material mask writes; the next two bound the
    // attribute and property writes.
    const Box3 geometry = United(result.boxes[0], result.boxes[1]);
    FlushVMaskChangesToDB(cache, geometry);
    const Box3 attributes = United(result.boxes[2], result.boxes[3]);
    {
        TimerScope scope("FlushColorChangesToDB");
        timers.StartTimer("FlushColorChangesToDB");
        // The order matters: the first entry receives the cached values, while the second only has
        // BTs removed and its pending bits cleared.
        LayerLod* colour[2] = {lod.colorOverride, lod.colorPalette};
        FlushAttributeChanges(cache, cache.colorGrid, attributes, colour, 2);
        timers.StopTimer("FlushColorChangesToDB");
    }
    if (flushAlbedo) {
        TimerScope scope("FlushAlbedoChangesToDB");
        timers.StartTimer("FlushAlbedoChangesToDB");
        LayerLod* albedo[2] = {lod.albedoOverride, lod.albedoPalette};
        FlushAttributeChanges(cache, cache.albedoGrid, attributes, albedo, 2);
        timers.StopTimer("FlushAlbedoChangesToDB");
    }
    if (flushNormal) {
        TimerScope scope("FlushNormalChangesToDB");
        timers.StartTimer("FlushNormalChangesToDB");
        // Normals have a single layer, so only the first pending bit is handled by a layer pass.
        LayerLod* normal[1] = {lod.normal};
        FlushAttributeChanges(cache, cache.normalGrid, attributes, normal, 1);
        timers.StopTimer("FlushNormalChangesToDB");
    }
    if (flushMaterialProperties) {
        FlushMaterialChanges(cache, attributes, cache.roughnessGrid, lod.roughness4, kPropertyRoughness);
        FlushMaterialChanges(cache, attributes, cache.metallicityGrid, lod.metallicity4, kPropertyMetallicity);
    }
    std::uint64_t changed = 0;
    if (flushMaterialMasks && materialMaskLayers) {
        for (std::size_t i = 0; i < cache.materialMaskGrids.size(); ++i) {
            MaskGrid* grid = cache.materialMaskGrids[i].get();
            // Grids and bindings are matched by index. A material without a grid, a binding or a
            // layer is passed over and its bit stays 0.
            if (!grid || i >= materialMaskLayers->size()) continue;
            yq::database::Layer* layer = (*materialMaskLayers)[i].layer;
            LayerLod* lod0 = layer ? layer->GetLod(0) : nullptr;
            if (!lod0) continue;
            if (FlushMaterialMask(cache, *grid, geometry, *lod0)) changed |= std::uint64_t(1) << (i % 64);
        }
    }
    timers.StopTimer("FlushChangesToDB");
    return changed;
}
