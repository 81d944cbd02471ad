/*
 * Scales both corners of a voxel box by the per-axis factors of its level's width, then shifts
 * them down to BT positions.
 */
#include "Database/Private/ImportExport/VoxelSceneFormat.h"

#include <cstdint>

namespace yq::database {

// The three factors of a case multiply to the width, e.g. 2 * 2 * 4 = 16; a width not listed
// leaves p as it is.
Vec3i ScaleVoxelPosForWidth(const Vec3i& p, std::uint32_t widthBits) {
    int f[3] = {1, 1, 1};
    switch (widthBits) {
    case 2: f[2] = 2; break;
    case 4: f[1] = f[2] = 2; break;
    case 8: f[0] = f[1] = f[2] = 2; break;
    case 16: f[0] = f[1] = 2; f[2] = 4; break;
    case 32: f[0] = 2; f[1] = f[2] = 4; break;
    case 64: f[0] = f[1] = f[2] = 4; break;
    case 128: f[0] = f[1] = 4; f[2] = 8; break;
    case 256: f[0] = 4; f[1] = f[2] = 8; break;
    case 512: f[0] = f[1] = f[2] = 8; break;
    default: break;
    }
    // Wrapping products, as the vector type's arithmetic: no overflow trap on the
    // extreme corners of an empty box.
    auto mul = [](int v, int k) { return int(std::uint32_t(v) * std::uint32_t(k)); };
    return {mul(p.x, f[0]), mul(p.y, f[1]), mul(p.z, f[2])};
}

// With code 1 and shift 3, corner (8, 16, 24) becomes (8, 24, 16), scales to (8, 24, 32) and ends
// as (1, 3, 4).
Box3i VoxelBoxToBtBox(const Box3i& b, std::uint32_t bitsCode, std::uint32_t btShift) {
    // Codes above 9 count as 9, since 512 is the widest case the scaling has.
    const std::uint32_t width = 1u << (bitsCode < 10 ? bitsCode : 9);
    auto convert = [&](Vec3i p) {
        if (width == 2 || width == 16 || width == 128) std::swap(p.y, p.z);
        const Vec3i s = ScaleVoxelPosForWidth(p, width);
        const int k = int(btShift);
        return Vec3i{s.x >> k, s.y >> k, s.z >> k};
    };
    Box3i r;
    r.min = convert(b.min);
    r.max = convert(b.max);
    return r;
}

} // namespace yq::database
