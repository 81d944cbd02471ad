#pragma once
// LayerLod: one level of detail of a layer. It knows the geometry of its level (BT
// shift and size, voxel shift) and forwards BT operations to its layer.

#include <cstdint>

namespace yq::database {

class Layer;

class LayerLod {
public:
    // BT level a, voxel shift b: BT shift S = a + b, BT size 1 << S; the bits code keeps
    // its low 4 bits.
    LayerLod(std::uint32_t btLevel, std::uint32_t voxelShift, Layer* layer, std::uint32_t lodIndex,
             std::uint32_t bitsCode)
        : lodIndex(lodIndex), layer(layer), bitsCode(bitsCode & 0xF), btShift(btLevel + voxelShift),
          btSize(1u << (btLevel + voxelShift)), voxelShift(voxelShift) {}
    LayerLod(const LayerLod&) = delete;
    LayerLod& operator=(const LayerLod&) = delete;

    std::uint32_t lodIndex;
    Layer* layer; // the owning layer; not owned
    std::uint32_t bitsCode : 4;
    std::uint32_t btShift;
    std::uint32_t btSize;
    std::uint32_t voxelShift;
};

} // namespace yq::database
