#pragma once
// Whether an image can be offered for voxel painting: only 8-bit RGB and RGBA images
// can. The reason text tells a script's user what to do with any other image.

#include <cstdint>
#include <string>

namespace yq::scene {

// Empty for RGB888 (1) and RGBA8888 (2); otherwise the text naming what is missing.
// Any value is accepted, also one outside the pixel-format enumeration.
std::string GetPaintUnsupportedReason(std::uint32_t pixelFormat);

} // namespace yq::scene
