/*
 * Builds the shared table on first use and returns that instance.
 */
#include "Scene/LegacyVoxelObjects.h"

namespace yq::scene {

SlotArray<LegacyVoxelObject>& GetLegacyVoxelObjects() {
    static SlotArray<LegacyVoxelObject> table;
    return table;
}

} // namespace yq::scene
