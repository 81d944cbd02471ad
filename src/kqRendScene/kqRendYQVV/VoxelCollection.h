#pragma once
// The voxel-database collection a database source of the renderer reads. The database
// side owns it (the world's plotter head of that collection) and keeps it alive while
// sources are bound to it; the renderer only asks whether it is in a shape to be read.
#include <cstdint>

namespace yq::database {
class ILayer;
}

namespace YQRendVolume {

struct VoxelCollection {
    virtual ~VoxelCollection() = default;
    // The number of layer entries the collection holds (0: no layer scheme yet).
    virtual std::int32_t LayerEntryCount() const noexcept = 0;
    // The layer the collection's geometry is read from now; null while none is set.
    virtual const yq::database::ILayer* CurrentLayer() const noexcept = 0;
};

}  // namespace YQRendVolume
