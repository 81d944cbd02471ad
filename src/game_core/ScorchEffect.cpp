/*
 * Recolours the surface voxels inside a sphere with a noise-ragged edge and reports the box they
 * fill. ComputeScorchEffect descends the 64-byte surface masks from cells 8 voxels wide to 4, 2
 * and single voxels, dropping empty or distant parts early. For a voxel that remains,
 * LoadColorCell fills its colour cell from the stored palette and override layers on first touch,
 * and the tinted colour then replaces the old one in the cache. The EffectCache passed in carries
 * the state the two share.
 */
#include "game_core/ScorchEffect.h"

#include "Database/LayerLod.h"
#include "kqRendScene/ColourPalettes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Vec3i32 = yq::TVector3<std::int32_t>;

// Scales c to 0..n and rounds to nearest: 0.5 with n = 1023 gives 512. The negated test sends a
// NaN to 0 along with the negatives, and the cap at n keeps a bright channel from spilling into
// its neighbour's bits.
std::uint32_t PackChannel(float c, float n) {
    const float x = c * n + 0.5f;
    if (!(x > 0.0f)) return 0;
    if (x >= n) return std::uint32_t(n);
    return std::uint32_t(x);
}

// Corners are computed in 64 bits because a corner plus the edge can pass the 32-bit range;
// clamping then keeps the box ordered where a plain cast could wrap.
bool Intersects(std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t edge, const EffectSphere& s) {
    const auto clamp32 = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    Box3 b;
    b.min = {clamp32(x), clamp32(y), clamp32(z)};
    b.max = {clamp32(x + edge), clamp32(y + edge), clamp32(z + edge)};
    return SphereIntersectsBox(b, s);
}

void Grow(Box3& box, const Vec3i32& lo, const Vec3i32& hi) {
    box.min = {std::min(box.min.x, lo.x), std::min(box.min.y, lo.y), std::min(box.min.z, lo.z)};
    box.max = {std::max(box.max.x, hi.x), std::max(box.max.y, hi.y), std::max(box.max.z, hi.z)};
}

} // namespace

std::uint32_t PackColor111110(float r, float g, float b) {
    std::uint32_t v = PackChannel(r, 2047.0f) | PackChannel(g, 2047.0f) << 11 | PackChannel(b, 1023.0f) << 22;
    // LoadColorCell takes a zero override entry as "no colour", so a very dim colour is lifted to
    // 1: red 0.0001 scales to about 0.2 and would round to 0.
    if (v == 0 && std::max(r, std::max(g, b)) > 0.0f) v = 1;
    return v;
}

std::array<std::uint32_t, 4> DecodeColorPalette(std::uint32_t endpoints) {
    const std::array<Colour3f, 4> c = Expand565Pair(endpoints);
    std::array<std::uint32_t, 4> packed;
    for (int k = 0; k < 4; ++k) packed[std::size_t(k)] = PackColor111110(c[std::size_t(k)][0], c[std::size_t(k)][1], c[std::size_t(k)][2]);
    return packed;
}

// Fills the 4 x 2 x 2 voxel cell that holds cv, a voxel coordinate counted from the region's
// minimum at the cache's level. surfaceMask, when given, must be the mask of the 8 x 8 x 8 cell
// around cv. False means that cv has no cell or the pool gave no block, and the grid is then
// unchanged. A cell without stored data still loads, as zeros.
bool LoadColorCell(EffectCache<64>& cache, const Vec3i32& cv, const std::uint8_t* surfaceMask) {
    const int cell = Color32CellOf(cv);
    if (cell < 0) return false;
    const auto block = cache.blockPool.Allocate(64);
    if (!block.address) return false;
    cache.colorGrid.handles[std::size_t(cell)] = block.handle;
    cache.colorGrid.SetState(std::size_t(cell), CellState::Partial);
    std::uint32_t slots[16] = {};
    const std::uint32_t s = cache.lodLevel;
    const Vec3i32 o = cache.regionBox.min;
    const yq::database::Vec3i w{o.x + (cv.x << s), o.y + (cv.y << s), o.z + (cv.z << s)};
    bool anyData = false;
    const VolumeLodLayers* lod = cache.lodLayers;
    if (lod && lod->colorPalette) {
        yq::database::LayerLod& pal = *lod->colorPalette;
        yq::database::ReadBtRef* h = pal.GetThreadCachedReadBt(pal.BtPositionOf(w, 2));
        if (h->Exists()) {
            anyData = true;
            const yq::database::Vec3i p32 = pal.BtPositionOf(w, 5);
            const int word = (p32.x & 1) + 2 * (p32.y & 1) + 4 * (p32.z & 1);
            std::uint64_t blockWord;
            std::memcpy(&blockWord, h->GetReadData() + 8 * word, 8);
            const auto palette = DecodeColorPalette(std::uint32_t(blockWord));
            // The low half of the word holds the endpoints, the high half sixteen 2-bit palette
            // indices: slot 5 uses bits 42 and 43.
            for (int k = 0; k < 16; ++k) slots[k] = palette[(blockWord >> (32 + 2 * k)) & 3u];
        }
    }
    if (lod && lod->colorOverride) {
        yq::database::LayerLod& ovr = *lod->colorOverride;
        yq::database::ReadBtRef* h = ovr.GetThreadCachedReadBt(ovr.BtPositionOf(w, 5));
        if (h->Exists()) {
            anyData = true;
            for (int z = 0; z < 2; ++z)
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 4; ++x) {
                        std::uint32_t v;
                        // The override keeps two 2 x 2 x 2 bricks side by side in x, so x = 3, y =
                        // 1, z = 0 reads entry 11 and lands in slot 7. A zero entry keeps the
                        // palette colour.
                        std::memcpy(&v, h->GetReadData() + 4 * ((x & 1) + 2 * y + 4 * z + 8 * (x >> 1)), 4);
                        if (v) slots[x + 4 * y + 8 * z] = v;
                    }
        }
    }
    if (surfaceMask && anyData) {
        // Finds the cell's first mask byte: cv (5, 2, 0) gives 2 + 8 = 10, so its two halves in x
        // test bytes 10 and 11. Slots whose mask bit is clear lose their stored colour.
        const int base = 2 * ((cv.y >> 1) & 1) + 4 * ((cv.z >> 1) & 1) + 8 * ((cv.x >> 2) & 1) + 16 * ((cv.y >> 2) & 1) +
                         32 * ((cv.z >> 2) & 1);
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x) {
                    const std::uint8_t byte = surfaceMask[base + (x >> 1)];
                    if (!((byte >> ((x & 1) + 2 * y + 4 * z)) & 1u)) slots[x + 4 * y + 8 * z] = 0;
                }
    }
    std::memcpy(block.address, slots, 64);
    return true;
}

// effectBox.min must lie a whole number of 8-voxel cells from regionBox.min, since mask bits are
// placed relative to X, Y and Z. With an invalid box, no noise map or a level above 24 the result
// stays as Reset left it and only the time is booked.
EffectResult& ComputeScorchEffect(EffectCache<64>& cache, EffectResult& result, const EffectSphere& outer,
                                  const EffectSphere& inner, const EffectParams& params) {
    cache.flushWatch.Update();
    const std::int64_t started = cache.flushWatch.elapsedUs;
    EffectResult::Reset(result);
    const std::uint32_t s = cache.lodLevel;
    const std::int64_t v = std::int64_t(1) << s, b = 8 * v;
    const Vec3i32 o = cache.regionBox.min;
    const Box3& eb = cache.effectBox;
    if (eb.IsValid() && s <= 24 && params.noiseMap) {
        for (std::int64_t Z = eb.min.z; Z < eb.max.z; Z += b)
            for (std::int64_t Y = eb.min.y; Y < eb.max.y; Y += b)
                for (std::int64_t X = eb.min.x; X < eb.max.x; X += b) {
                    const int cell = MaskCellOf({std::int32_t((X - o.x) >> s), std::int32_t((Y - o.y) >> s),
                                                 std::int32_t((Z - o.z) >> s)});
                    if (cell < 0) continue; // outside the cached region
                    const CellState st = cache.surfaceMaskGrid.State(std::size_t(cell));
                    if (st != CellState::Full && st != CellState::Partial) continue;
                    if (!Intersects(X, Y, Z, b, outer)) continue;
                    const std::uint8_t* src = cache.surfaceMaskGrid.Block(std::size_t(cell));
                    if (!src) continue;
                    std::uint8_t mask[64];
                    std::memcpy(mask, src, 64);
                    // Each 8 bytes of the mask cover a cube 4 voxels wide, each byte one of 2,
                    // each bit one voxel. At every step the index bits 0, 1 and 2 choose the x, y
                    // and z half, so q = 5 is offset by 4 * v in x and z.
                    for (int q = 0; q < 8; ++q) {
                        const std::int64_t qx = X + (q & 1) * 4 * v, qy = Y + ((q >> 1) & 1) * 4 * v,
                                           qz = Z + ((q >> 2) & 1) * 4 * v;
                        std::uint64_t quarter;
                        std::memcpy(&quarter, mask + 8 * q, 8);
                        if (!quarter || !Intersects(qx, qy, qz, 4 * v, outer)) continue;
                        for (int i = 0; i < 8; ++i) {
                            const std::uint8_t byte = std::uint8_t(quarter >> (8 * i));
                            const std::int64_t ix = qx + (i & 1) * 2 * v, iy = qy + ((i >> 1) & 1) * 2 * v,
                                               iz = qz + ((i >> 2) & 1) * 2 * v;
                            if (!byte || !Intersects(ix, iy, iz, 2 * v, outer)) continue;
                            for (int j = 0; j < 8; ++j) {
                                if (!((byte >> j) & 1)) continue;
                                const std::int64_t px = ix + (j & 1) * v, py = iy + ((j >> 1) & 1) * v,
                                                   pz = iz + ((j >> 2) & 1) * v;
                                if (!Intersects(px, py, pz, v, outer)) continue;
                                yq::TVector3<float> d(float(px) + float(v) / 2 - inner.x,
                                                      float(py) + float(v) / 2 - inner.y,
                                                      float(pz) + float(v) / 2 - inner.z);
                                // Taken before Sample, which may rotate d in place.
                                const float dist2 = d.x * d.x + d.y * d.y + d.z * d.z;
                                const std::uint8_t n =
                                    NoiseCubeMap::Sample(*params.noiseMap, d, std::uint32_t(params.rotationIndex));
                                // The noise byte moves the edge between the two radii: radii 10
                                // and 20 with n = 51 give r = 12. Distance is measured from
                                // inner's centre.
                                const float r = inner.radius + float(n) * (1.0f / 255.0f) * (outer.radius - inner.radius);
                                if (!(dist2 <= r * r)) continue;
                                const Vec3i32 c{std::int32_t((px - o.x) >> s), std::int32_t((py - o.y) >> s),
                                                std::int32_t((pz - o.z) >> s)};
                                const int cc = Color32CellOf(c);
                                if (cc < 0) continue;
                                // A failed load skips just this voxel; the next one in the same
                                // cell tries again.
                                if (cache.colorGrid.State(std::size_t(cc)) == CellState::NotLoaded &&
                                    !LoadColorCell(cache, c, mask))
                                    continue;
                                std::uint8_t* values = cache.colorGrid.Block(std::size_t(cc));
                                if (!values) continue;
                                cache.colorGrid.flags[std::size_t(cc)] |= kPendingLayer0 | kPendingLayer1;
                                // Voxel (6, 3, 2) uses slot 2 + 4 + 0 = 6, the order in which
                                // LoadColorCell filled the block.
                                const int slot = (c.x & 3) + 4 * (c.y & 1) + 8 * (c.z & 1);
                                std::uint32_t old;
                                std::memcpy(&old, values + 4 * slot, 4);
                                const PackedVec111110 rgb = Vec3FromPacked111110(old);
                                // The brightest channel alone carries over, so the old hue is
                                // lost: (0.2, 0.5, 0.1) with tint (0.4, 0.3, 0.2) becomes (0.2,
                                // 0.15, 0.1).
                                const float m = std::max(rgb.x, std::max(rgb.y, rgb.z));
                                float nr = m * params.tint.x, ng = m * params.tint.y, nb = m * params.tint.z;
                                // Black would pack to 0; the added red packs to 2, so the voxel
                                // keeps a non-zero colour.
                                if (!(std::max(nr, std::max(ng, nb)) > 0.0f)) nr += 0.001f;
                                const std::uint32_t packed = PackColor111110(nr, ng, nb);
                                std::memcpy(values + 4 * slot, &packed, 4);
                                Grow(result.boxes[2], {std::int32_t(px), std::int32_t(py), std::int32_t(pz)},
                                     {std::int32_t(px + v), std::int32_t(py + v), std::int32_t(pz + v)});
                            }
                        }
                    }
                }
    }
    cache.flushWatch.Update();
    // Adds just the time since started, as elapsedUs may already hold earlier time.
    cache.timingTotals.t[TimingTotals::Effect] += std::uint64_t(cache.flushWatch.elapsedUs - started);
    return result;
}
