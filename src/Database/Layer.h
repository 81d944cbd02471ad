#pragma once
// Layer: one voxel attribute layer of a layer set: an attribute kind, a width (bits
// code), a name and its levels of detail.

#include "Database/LayerLod.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::database {

class Layer {
public:
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    std::uint32_t GetKind() const { return kind; }
    // Stores the kind; with updateWidth, sets the bits code from the kind.
    void SetKind(std::uint32_t kind, bool updateWidth);
    bool IsValidLod(std::uint32_t index) const { return index < lodCount; }
    std::uint32_t GetLodCount() const { return lodCount; }
    LayerLod* GetLodUnchecked(std::uint32_t index) const { return levels[index].get(); }
    // The level, or null when the index is not a level of this layer.
    LayerLod* GetLod(std::uint32_t index) const { return IsValidLod(index) ? levels[index].get() : nullptr; }
    // Appends a level (BT level, voxel shift); always 0.
    std::int32_t AddLod(std::uint32_t btLevel, std::uint32_t voxelShift);
    // Appends the next coarser level (BT level 3, one more voxel shift); needs a level.
    std::int32_t AddNextLod();

    std::uint32_t paramA = 0;
    std::uint32_t paramB = 0;
    std::uint32_t bitsCode = 0;
    std::string name = " ";
    std::vector<std::unique_ptr<LayerLod>> levels;
    std::uint32_t lodCount = 0;
    std::uint32_t kind = 0;
};

} // namespace yq::database
