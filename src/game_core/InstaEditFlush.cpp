#include "game_core/InstaEditFlush.h"

#include "Core/Thread/Logging.h"
#include "Database/LayerLod.h"

#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

using yq::database::Box3i;
using yq::database::LayerLod;
using Vec3 = yq::TVector3<std::int32_t>;

bool Valid64(const std::int64_t* lo, const std::int64_t* hi) {
    return lo[0] < hi[0] && lo[1] < hi[1] && lo[2] < hi[2];
}
bool Fits32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
std::int64_t FloorTo(std::int64_t v, std::int64_t g) { return (v >= 0 ? v / g : -((-v + g - 1) / g)) * g; }
std::int64_t CeilTo(std::int64_t v, std::int64_t g) { return -FloorTo(-v, g); }

// Whether a width keeps y and z exchanged in its BT addressing (2, 16 and 128 bits).
constexpr bool Exchanged(std::uint32_t code) { return code == 1 || code == 4 || code == 7; }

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

// One instance per value type and layer width, each with its own log-once flags.
template <class V, std::uint32_t Code>
void FlushInstance(EffectCache<64>& cache, typename GridTraits<V>::Grid& grid, const Box3& box, LayerLod& layer,
                   int layerBit) {
    static std::atomic<bool> loggedBox{false}, loggedAligned{false}, loggedScaled{false};
    using T = GridTraits<V>;
    if (!box.IsValid()) {
        if (!loggedBox.exchange(true))
            YQ_LOG_WARN("EffectCache<{}>::FlushLayerChanges called with modifAABWc that is not a valid volume", 64);
        return;
    }
    const std::int64_t g = std::int64_t(1) << std::min<std::uint32_t>(layer.btShift, 30);
    const std::int64_t lo[3] = {FloorTo(box.min.x, g), FloorTo(box.min.y, g), FloorTo(box.min.z, g)};
    const std::int64_t hi[3] = {CeilTo(box.max.x, g), CeilTo(box.max.y, g), CeilTo(box.max.z, g)};
    if (!Valid64(lo, hi) || !Fits32(lo[0]) || !Fits32(lo[1]) || !Fits32(lo[2]) || !Fits32(hi[0]) || !Fits32(hi[1]) ||
        !Fits32(hi[2])) {
        if (!loggedAligned.exchange(true))
            YQ_LOG_WARN("EffectCache<{}>::FlushLayerChanges calculated modifAABBWcAligned that is not a valid volume",
                        64);
        return;
    }
    const yq::database::BtShape& shape = yq::database::GetBtShape(Code);
    const auto toScaled = [&](const std::int64_t* p, std::int64_t* out) {
        const std::int64_t q[3] = {p[0], Exchanged(Code) ? p[2] : p[1], Exchanged(Code) ? p[1] : p[2]};
        for (int a = 0; a < 3; ++a) out[a] = q[a] * (std::int64_t(1) << shape.shiftLess[a]);
    };
    std::int64_t slo[3], shi[3];
    toScaled(lo, slo);
    toScaled(hi, shi);
    bool fits = Valid64(slo, shi);
    for (int a = 0; a < 3; ++a) fits = fits && Fits32(slo[a]) && Fits32(shi[a]);
    if (!fits) {
        if (!loggedScaled.exchange(true))
            YQ_LOG_WARN("EffectCache<{}>::FlushLayerChanges calculated modifAABBScaled that is not a valid volume", 64);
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
        const std::int64_t world[3] = {q[0], Exchanged(Code) ? q[2] : q[1], Exchanged(Code) ? q[1] : q[2]};
        const Vec3 c{std::int32_t((world[0] - o.x) >> L), std::int32_t((world[1] - o.y) >> L),
                     std::int32_t((world[2] - o.z) >> L)};
        const int cell = T::CellOf(c);
        const int maskCell = MaskCellOf(c);
        if (cell < 0 || maskCell < 0) continue; // outside the cached region: the cache knows nothing of it
        std::uint8_t& f = grid.flags[std::size_t(cell)];
        const CellState state = CellState(f & 3);
        const bool pending = (f & 0x0C) != 0;
        const CellState m = cache.surfaceMaskGrid.State(std::size_t(maskCell));
        if ((pending && state == CellState::Empty) || m == CellState::Empty) {
            it.Remove();
            f = std::uint8_t(f & ~(layerBit << 2));
            continue;
        }
        if (!((pending && state == CellState::Partial) || m == CellState::Partial)) continue;
        if (layerBit == 1) {
            const std::uint8_t* maskBlock = cache.surfaceMaskGrid.Block(std::size_t(maskCell));
            if (!maskBlock) continue; // a surface cell without its block is left for the next load
            const Vec3 offset{c.x & 7, c.y & 7, c.z & 7};
            alignas(8) std::uint8_t image[64];
            if (grid.handles[std::size_t(cell)] == kNoBlock) {
                std::uint8_t* data = it.GetWriteData();
                std::memcpy(image, data, 64);
                if (T::MaskInPlace(image, maskBlock, offset))
                    it.Remove();
                else
                    std::memcpy(data, image, 64);
            } else {
                const std::uint8_t* values = grid.Block(std::size_t(cell));
                if (!values) continue;
                alignas(8) std::uint8_t cellCopy[64];
                std::memcpy(cellCopy, values, 64);
                if (T::Reorder(cellCopy, maskBlock, offset, image)) {
                    it.Remove();
                    f = std::uint8_t((f & ~2u) | 1u | 0x0Cu);
                } else {
                    std::memcpy(it.GetWriteData(), image, 64);
                }
            }
        }
        f = std::uint8_t(f & ~(layerBit << 2));
    }
}

template <class V, std::uint32_t... Codes>
void Dispatch(std::uint32_t code, EffectCache<64>& cache, typename GridTraits<V>::Grid& grid, const Box3& box,
              LayerLod& layer, int layerBit, std::integer_sequence<std::uint32_t, Codes...>) {
    ((code == Codes ? FlushInstance<V, Codes>(cache, grid, box, layer, layerBit) : void()), ...);
}

} // namespace

void FlushLayerChanges(EffectCache<64>& cache, Normal16Grid& grid, const Box3& box, LayerLod& layer, int layerBit) {
    if (layerBit != 1 && layerBit != 2) return;
    cache.flushWatch.Update();
    const std::int64_t before = cache.flushWatch.elapsedUs;
    Dispatch<std::uint16_t>(layer.bitsCode, cache, grid, box, layer, layerBit,
                            std::make_integer_sequence<std::uint32_t, 10>{});
    cache.flushWatch.Update();
    cache.timingTotals.t[TimingTotals::FlushModif] += std::uint64_t(cache.flushWatch.elapsedUs - before);
}

void FlushLayerChanges(EffectCache<64>& cache, Color32Grid& grid, const Box3& box, LayerLod& layer, int layerBit) {
    if (layerBit != 1 && layerBit != 2) return;
    cache.flushWatch.Update();
    const std::int64_t before = cache.flushWatch.elapsedUs;
    Dispatch<std::uint32_t>(layer.bitsCode, cache, grid, box, layer, layerBit,
                            std::make_integer_sequence<std::uint32_t, 10>{});
    cache.flushWatch.Update();
    cache.timingTotals.t[TimingTotals::FlushModif] += std::uint64_t(cache.flushWatch.elapsedUs - before);
}

namespace {

template <class V>
void CreationPass(EffectCache<64>& cache, typename GridTraits<V>::Grid& grid, const Box3& box, LayerLod& layer) {
    using T = GridTraits<V>;
    const std::uint32_t L = cache.lodLevel;
    if (L > 24) return;
    const std::int64_t ex = std::int64_t(4) << L, ey = std::int64_t(2) << L,
                       ez = (sizeof(V) == 2 ? std::int64_t(4) : std::int64_t(2)) << L;
    const std::int64_t lo[3] = {FloorTo(box.min.x, ex), FloorTo(box.min.y, ey), FloorTo(box.min.z, ez)};
    const std::int64_t hi[3] = {CeilTo(box.max.x, ex), CeilTo(box.max.y, ey), CeilTo(box.max.z, ez)};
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
                if (!(f & 0x0C) || CellState(f & 3) != CellState::Partial ||
                    cache.surfaceMaskGrid.State(std::size_t(maskCell)) != CellState::Partial)
                    continue;
                const std::uint8_t* values = grid.Block(std::size_t(cell));
                const std::uint8_t* mask = cache.surfaceMaskGrid.Block(std::size_t(maskCell));
                if (!values || !mask) continue;
                alignas(8) std::uint8_t cellCopy[64], image[64];
                std::memcpy(cellCopy, values, 64);
                if (T::Reorder(cellCopy, mask, {c.x & 7, c.y & 7, c.z & 7}, image)) continue;
                const yq::database::Vec3i w{std::int32_t(x), Exchanged(code) ? std::int32_t(z) : std::int32_t(y),
                                            Exchanged(code) ? std::int32_t(y) : std::int32_t(z)};
                const yq::database::Vec3i p = layer.BtPositionOf(w, code);
                if (bt.IsNull())
                    bt = layer.GetBt(p);
                else
                    bt.MoveTo(p);
                std::memcpy(bt.GetWriteData(), image, 64);
            }
}

template <class Grid>
void FlushAttribute(EffectCache<64>& cache, Grid& grid, const Box3& box, LayerLod* const* layers, int count) {
    if (!box.IsValid() || count < 1) return;
    for (int i = 0; i < count && i < 2; ++i)
        if (layers[i]) FlushLayerChanges(cache, grid, box, *layers[i], 1 << i);
    if (!layers[0]) return;
    cache.flushWatch.Update();
    const std::int64_t before = cache.flushWatch.elapsedUs;
    using V = std::conditional_t<std::is_same_v<Grid, Normal16Grid>, std::uint16_t, std::uint32_t>;
    CreationPass<V>(cache, grid, box, *layers[0]);
    cache.flushWatch.Update();
    cache.timingTotals.t[TimingTotals::FlushModif] += std::uint64_t(cache.flushWatch.elapsedUs - before);
}

Box3 Union(const Box3& a, const Box3& b) {
    if (!(b.max.x >= b.min.x)) return a;
    if (!(a.max.x >= a.min.x)) return b;
    Box3 r;
    r.min = {std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)};
    r.max = {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)};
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

void FlushVMaskChangesToDB(EffectCache<64>& cache, const Box3& box) {
    if (!cache.lodLayers || !cache.lodLayers->vmask || !box.IsValid() || cache.lodLevel > 24) return;
    cache.flushWatch.Update();
    const std::int64_t before = cache.flushWatch.elapsedUs;
    LayerLod& layer = *cache.lodLayers->vmask;
    const std::int32_t s = std::int32_t(cache.lodLevel) + 3;
    const std::int64_t b = std::int64_t(1) << s;
    const std::int64_t lo[3] = {FloorTo(box.min.x, b), FloorTo(box.min.y, b), FloorTo(box.min.z, b)};
    const std::int64_t hi[3] = {CeilTo(box.max.x, b), CeilTo(box.max.y, b), CeilTo(box.max.z, b)};
    const Vec3 o = cache.regionBox.min;
    yq::database::BtRef bt;
    for (std::int64_t z = lo[2]; z < hi[2]; z += b)
        for (std::int64_t y = lo[1]; y < hi[1]; y += b)
            for (std::int64_t x = lo[0]; x < hi[0]; x += b) {
                const int cell = MaskCellOf({std::int32_t((x - o.x) >> cache.lodLevel),
                                             std::int32_t((y - o.y) >> cache.lodLevel),
                                             std::int32_t((z - o.z) >> cache.lodLevel)});
                if (cell < 0) continue;
                const std::uint8_t f = cache.vmaskGrid.flags[std::size_t(cell)];
                if (!(f & 0x0C)) continue;
                const CellState state = CellState(f & 3);
                if (state == CellState::NotLoaded) continue;
                const yq::database::Vec3i p{std::int32_t(x >> s), std::int32_t(y >> s), std::int32_t(z >> s)};
                if (bt.IsNull())
                    bt = layer.GetBt(p);
                else
                    bt.MoveTo(p);
                if (state == CellState::Empty) {
                    if (bt.Exists()) bt.Remove();
                } else if (state == CellState::Full) {
                    std::memset(bt.GetWriteData(), 0xFF, 64);
                } else {
                    const std::uint8_t* block = cache.vmaskGrid.Block(std::size_t(cell));
                    bool any = false;
                    for (int k = 0; block && k < 64; ++k) any = any || block[k] != 0;
                    if (any)
                        std::memcpy(bt.GetWriteData(), block, 64);
                    else if (bt.Exists())
                        bt.Remove();
                }
            }
    cache.flushWatch.Update();
    cache.timingTotals.t[TimingTotals::FlushModif] += std::uint64_t(cache.flushWatch.elapsedUs - before);
}

std::uint64_t FlushChangesToDB(EffectCache<64>& cache, const EffectResult& result, bool flushAlbedo, bool flushNormal) {
    if (!cache.lodLayers) return 0;
    VolumeLodLayers& lod = *cache.lodLayers;
    FlushVMaskChangesToDB(cache, Union(result.boxes[0], result.boxes[1]));
    const Box3 attributes = Union(result.boxes[2], result.boxes[3]);
    LayerLod* colour[2] = {lod.colorOverride, lod.colorPalette};
    FlushAttributeChanges(cache, cache.colorGrid, attributes, colour, 2);
    if (flushAlbedo) {
        LayerLod* albedo[2] = {lod.albedoOverride, lod.albedoPalette};
        FlushAttributeChanges(cache, cache.albedoGrid, attributes, albedo, 2);
    }
    if (flushNormal) {
        LayerLod* normal[1] = {lod.normal};
        FlushAttributeChanges(cache, cache.normalGrid, attributes, normal, 1);
    }
    return 0;
}
