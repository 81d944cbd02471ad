/*
 * Holds the process-wide modes, constructed on the first call.
 */
#include "Studio/Korvane/VoxelRenderModes.h"

namespace yq::studio {

VoxelRenderCliModes& GetVoxelRenderCliModes() {
    static VoxelRenderCliModes modes;
    return modes;
}

} // namespace yq::studio
