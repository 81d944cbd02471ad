#include "Database/Layer.h"

namespace yq::database {

void Layer::SetKind(std::uint32_t k, bool updateWidth) {
    kind = k;
    if (!updateWidth) return;
    switch (k) {
    case 10: case 26: bitsCode = 0; break;
    case 11: case 27: bitsCode = 1; break;
    case 12: case 20: case 28: case 110: bitsCode = 2; break;
    case 5: case 13: case 21: case 29: case 40: bitsCode = 3; break;
    case 14: case 22: bitsCode = 4; break;
    case 15: case 23: bitsCode = 5; break;
    case 16: bitsCode = 6; break;
    case 17: case 120: bitsCode = 7; break;
    default: break; // other kinds keep their width
    }
}

std::int32_t Layer::AddLod(std::uint32_t btLevel, std::uint32_t voxelShift) {
    levels.push_back(std::make_unique<LayerLod>(btLevel, voxelShift, this, lodCount, bitsCode));
    ++lodCount;
    return 0;
}

std::int32_t Layer::AddNextLod() {
    return AddLod(3, levels.back()->voxelShift + 1);
}

} // namespace yq::database
