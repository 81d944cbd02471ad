#pragma once
// The voxel scene file (".kq"): tags, section names and the conversion of voxel
// boxes to BT positions that the importer and the exporter share.

#include "Database/Private/BtStorage/BtStorage.h"

#include <cstdint>

namespace yq::database {

// Four ASCII characters read as a little-endian u32.
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

namespace kq {
inline constexpr std::uint32_t kSceneFirst = FourCC('K', 'Q', 'S', 'C');
inline constexpr std::uint32_t kSceneSecond = 0x00454E45;
inline constexpr std::uint32_t kVmanFirst = FourCC('K', 'Q', 'V', 'M');
inline constexpr std::uint32_t kVmanSecond = 0x00004E41;
inline constexpr std::uint32_t kLayerManFirst = FourCC('V', 'L', 'Q', 'K');
inline constexpr std::uint32_t kLayerManSecond = 0x0000004E;
inline constexpr std::uint32_t kLayerFirst = FourCC('V', 'L', 'A', 'Y');
inline constexpr std::uint32_t kLayerSecond = 0x00005245;
inline constexpr std::uint32_t kLodFirst = FourCC('K', 'Q', 'V', 'L');
inline constexpr std::uint32_t kLodSecond = 0x0000444F;
inline constexpr std::uint32_t kEndVman = FourCC('V', 'M', 'A', '<');
inline constexpr std::uint32_t kEndLayerMan = FourCC('V', 'L', 'M', '<');
inline constexpr std::uint32_t kEndLayer = FourCC('V', 'L', 'A', '<');
inline constexpr std::uint32_t kEndLod = FourCC('V', 'L', 'O', '<');
inline constexpr std::uint32_t kEndScene = FourCC('F', 'I', 'L', '<');
} // namespace kq

// A packed BT position: 21-bit two's-complement x, y, z in bits 0-20, 21-41, 42-62.
inline std::uint64_t PackBtPosition(const Vec3i& p) { return PositionKey(p); }
inline Vec3i UnpackBtPosition(std::uint64_t v) { return KeyToPosition(v); }

// Scales a voxel position by the per-axis factors of a width in bits (1 to 512): the
// number of voxels a BT of that width holds along each axis, relative to 1 bit.
Vec3i ScaleVoxelPosForWidth(const Vec3i& p, std::uint32_t widthBits);

// A voxel box (maximum exclusive) as BT positions of a level of bits code c and BT
// shift S; for widths 2, 16 and 128 the y and z of each corner are exchanged first.
Box3i VoxelBoxToBtBox(const Box3i& voxelBox, std::uint32_t bitsCode, std::uint32_t btShift);

} // namespace yq::database
