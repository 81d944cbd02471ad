/*
 * Works on 64-byte blocks of 512 occupancy bits, giving their bounding box, bit count, raster form
 * and exposed voxels. The box walk goes down from eight-byte lanes to bytes to bits and stops
 * early at empty or full groups. The slice type is filled and written back through one
 * compile-time table from bit number to coordinates. In slice form a face neighbour is one shift
 * away, so a whole 8 x 8 layer is tested at once.
 */
#include "Database/OccupancyUtil.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace yq::database {

namespace {

struct MortonCoord {
    std::uint8_t x, y, z;
};

// Deals the nine bits of n out to the axes in turn. For n = 11, bits 0, 1 and 3 are set: bits 0
// and 3 give x = 3, bit 1 gives y = 1, and z stays 0.
constexpr std::array<MortonCoord, 512> MakeMortonCoords() {
    std::array<MortonCoord, 512> t{};
    for (int n = 0; n < 512; ++n) {
        t[std::size_t(n)] = {std::uint8_t((n & 1) | ((n >> 3) & 1) << 1 | ((n >> 6) & 1) << 2),
                             std::uint8_t(((n >> 1) & 1) | ((n >> 4) & 1) << 1 | ((n >> 7) & 1) << 2),
                             std::uint8_t(((n >> 2) & 1) | ((n >> 5) & 1) << 1 | ((n >> 8) & 1) << 2)};
    }
    return t;
}
constexpr std::array<MortonCoord, 512> kMortonCoords = MakeMortonCoords();

constexpr std::array<std::uint8_t, 256> MakeBitCounts() {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[std::size_t(b)] = std::uint8_t(__builtin_popcount(unsigned(b)));
    return t;
}
constexpr std::array<std::uint8_t, 256> kBitCounts = MakeBitCounts();

void ExtendCube(Box3i& box, const Vec3i& c, int edge) {
    box.min = {std::min(box.min.x, c.x), std::min(box.min.y, c.y), std::min(box.min.z, c.z)};
    box.max = {std::max(box.max.x, c.x + edge), std::max(box.max.y, c.y + edge), std::max(box.max.z, c.z + edge)};
}

// A slice keeps x in the low three bits of the bit number, so bits 0, 8, 16 and so on are the x =
// 0 voxels, and bits 7, 15, 23 and so on the x = 7 voxels.
constexpr std::uint64_t kColumn0 = 0x0101010101010101ull;
constexpr std::uint64_t kColumn7 = 0x8080808080808080ull;

} // namespace

Box3i BtOccupancyBox(const std::uint8_t* bt, const Vec3i& corner, std::uint32_t btShift) {
    Box3i box;
    // Below 3 the voxel edge would need a negative shift. Up to 30 the whole edge, 1 << btShift,
    // still fits an int.
    if (btShift < 3 || btShift > 30) return box;
    const int octantEdge = 1 << (btShift - 1), subEdge = 1 << (btShift - 2), voxelEdge = 1 << (btShift - 3);
    for (int i = 0; i < 8; ++i) {
        std::uint64_t lane;
        std::memcpy(&lane, bt + 8 * i, 8);
        if (lane == 0) continue;
        const Vec3i o{corner.x + (i & 1) * octantEdge, corner.y + ((i >> 1) & 1) * octantEdge,
                      corner.z + ((i >> 2) & 1) * octantEdge};
        // A full octant gives the same box as its 64 voxels would, so one cube replaces the walk
        // below it. The full byte further down is the same case for 2 x 2 x 2 voxels.
        if (lane == ~std::uint64_t(0)) {
            ExtendCube(box, o, octantEdge);
            continue;
        }
        for (int j = 0; j < 8; ++j) {
            const std::uint8_t b = std::uint8_t(lane >> (8 * j));
            if (b == 0) continue;
            const Vec3i s{o.x + (j & 1) * subEdge, o.y + ((j >> 1) & 1) * subEdge, o.z + ((j >> 2) & 1) * subEdge};
            if (b == 0xFF) {
                ExtendCube(box, s, subEdge);
                continue;
            }
            for (int k = 0; k < 8; ++k)
                if (b & (1 << k))
                    ExtendCube(box,
                               {s.x + (k & 1) * voxelEdge, s.y + ((k >> 1) & 1) * voxelEdge,
                                s.z + ((k >> 2) & 1) * voxelEdge},
                               voxelEdge);
        }
    }
    return box;
}

// The lowest x bit comes first in both orders, so bits move in pairs, and the highest z bit
// already selects the half, so each half is reordered alone. Pair g = 4 has only x1 set and goes
// to target 1: Morton bits 8 and 9 become raster bits 2 and 3, the voxels x = 2 and 3 of the first
// row.
RasterOctant MortonOctantToRaster(std::uint64_t lane) {
    RasterOctant out{{0, 0}};
    for (int h = 0; h < 2; ++h) {
        const std::uint32_t in = std::uint32_t(lane >> (32 * h));
        std::uint32_t r = 0;
        for (int g = 0; g < 16; ++g) {
            const int y0 = g & 1, z0 = (g >> 1) & 1, x1 = (g >> 2) & 1, y1 = (g >> 3) & 1;
            const int target = x1 | y0 << 1 | y1 << 2 | z0 << 3;
            r |= ((in >> (2 * g)) & 3u) << (2 * target);
        }
        out.words[h] = r;
    }
    return out;
}

std::uint64_t CountSetBits(const std::uint8_t* bytes, std::size_t length) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < length; ++i) n += kBitCounts[bytes[i]];
    return n;
}

OccupancySlices OccupancySlices::FromMorton(const std::uint8_t* bt) {
    OccupancySlices s;
    for (int m = 0; m < 64; ++m) {
        const std::uint8_t b = bt[m];
        if (b == 0) continue;
        for (int k = 0; k < 8; ++k) {
            if (!(b & (1 << k))) continue;
            const MortonCoord c = kMortonCoords[std::size_t(8 * m + k)];
            // Bit 0 of bt[8] is n = 64, coordinates (4, 0, 0), and so lands in bit 4 of z[0].
            s.z[c.z] |= std::uint64_t(1) << (c.x + 8 * c.y);
        }
    }
    return s;
}

void OccupancySlices::ToMorton(std::uint8_t* bt) const {
    // The loop only sets bits, so old contents of the 64 bytes must go first.
    std::memset(bt, 0, 64);
    for (int n = 0; n < 512; ++n) {
        const MortonCoord c = kMortonCoords[std::size_t(n)];
        if ((z[c.z] >> (c.x + 8 * c.y)) & 1) bt[n >> 3] |= std::uint8_t(1u << (n & 7));
    }
}

bool OccupancySlices::HasFaceVoxels(int face) const {
    std::uint64_t all = 0;
    // Merging the slices keeps x and y, which is enough for the four side faces; the z faces look
    // at their own end slice instead.
    for (std::uint64_t s : z) all |= s;
    switch (face) {
    case 0: return (all & kColumn0) != 0;
    case 1: return (all & kColumn7) != 0;
    case 2: return (all & 0xFFull) != 0;
    case 3: return (all & (0xFFull << 56)) != 0;
    case 4: return z[0] != 0;
    case 5: return z[7] != 0;
    default: return false;
    }
}

// Reads six neighbours in the face order of HasFaceVoxels. An empty neighbour exposes the voxels
// on its side: a full block with five full neighbours and an empty nb[0] keeps just its 64 voxels
// at x = 0.
OccupancySlices OccupancySlices::Surface(const OccupancySlices* nb) const {
    OccupancySlices out;
    for (int k = 0; k < 8; ++k) {
        const std::uint64_t s = z[k];
        if (s == 0) continue;
        // Each mask has a voxel's bit set when its neighbour on that side is set. The shift by one
        // would carry x = 7 into x = 0 of the next row, so that column is cleared and filled from
        // the neighbour's x = 7 column.
        const std::uint64_t minusX = ((s << 1) & ~kColumn0) | ((nb[0].z[k] >> 7) & kColumn0);
        const std::uint64_t plusX = ((s >> 1) & ~kColumn7) | ((nb[1].z[k] << 7) & kColumn7);
        // A shift by 8 moves whole rows and drops the last one off the end, so no mask is needed;
        // the neighbour's row 7 comes down to row 0.
        const std::uint64_t minusY = (s << 8) | (nb[2].z[k] >> 56);
        const std::uint64_t plusY = (s >> 8) | (nb[3].z[k] << 56);
        const std::uint64_t minusZ = k > 0 ? z[k - 1] : nb[4].z[7];
        const std::uint64_t plusZ = k < 7 ? z[k + 1] : nb[5].z[0];
        out.z[k] = s & ~(minusX & plusX & minusY & plusY & minusZ & plusZ);
    }
    return out;
}

bool OccupancySlices::Any() const {
    std::uint64_t all = 0;
    for (std::uint64_t s : z) all |= s;
    return all != 0;
}

} // namespace yq::database
