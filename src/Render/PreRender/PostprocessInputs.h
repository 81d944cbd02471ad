#pragma once
// What the renderers of a frame publish for the post-processing effects that run
// after them: the sky pass's cube and sun visibility, the frame in which the voxel
// world drew outlined geometry, and whether a later composite still has to run.

#include "Render/Backend/Common/ResourceHandle.h"

#include <cstdint>

namespace yq::render {

struct PostprocessInputs {
    // The sky pass's cube texture, valid for the effects of `skyCubeFrame` only.
    ResourceHandle skyCube;
    std::uint64_t skyCubeFrame = 0;
    bool skyCubePublished = false;
    // How much of the sun the sky pass saw (0 to 1, clamped by the reader).
    float sunVisibility = 0;
    // The frame number in which outlined geometry was drawn (0: none yet).
    std::uint64_t outlineFrame = 0;
    // Set by the renderer that composites the SSAO result later in the frame.
    bool postCompositeFlag = false;
};

} // namespace yq::render
