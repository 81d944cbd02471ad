#pragma once
// Routines on the bits of 1-bit occupancy BTs: 512 bits in Morton order (bit n is
// voxel x = bits 0, 3, 6 of n, y = bits 1, 4, 7, z = bits 2, 5, 8), eight 64-bit lanes
// of 4 x 4 x 4 octants.

#include "Database/Private/BtStorage/BtStorage.h"

#include <cstddef>
#include <cstdint>

namespace yq::database {

// The box of the set voxels of one BT (maximum exclusive) in voxel coordinates, for a
// BT at `corner` with BT shift `btShift` (3 or more); an empty BT gives the empty box.
Box3i BtOccupancyBox(const std::uint8_t* bt, const Vec3i& corner, std::uint32_t btShift);

// One 4 x 4 x 4 octant from Morton order to raster order (x fastest, then y, then z):
// word 0 holds the lower two z layers, word 1 the upper two.
struct RasterOctant {
    std::uint32_t words[2];
};
RasterOctant MortonOctantToRaster(std::uint64_t lane);

std::uint64_t CountSetBits(const std::uint8_t* bytes, std::size_t length);

// A BT as eight z slices of 8 x 8 bits (bit x + 8y), for face-neighbour tests.
struct OccupancySlices {
    std::uint64_t z[8] = {};

    static OccupancySlices FromMorton(const std::uint8_t* bt);
    void ToMorton(std::uint8_t* bt) const;
    // Faces 0 to 5: -x, +x, -y, +y, -z, +z.
    bool HasFaceVoxels(int face) const;
    // Set voxels with at least one clear face neighbour; neighbours[f] is the BT beyond face f.
    OccupancySlices Surface(const OccupancySlices* neighbours) const;
    bool Any() const;
};

} // namespace yq::database
