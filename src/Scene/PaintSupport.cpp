/*
 * Sorts a raw pixel format number into accepted, grayscale, 16-bit, floating point or other, and
 * answers with the matching user message, empty meaning accepted.
 */
#include "Scene/PaintSupport.h"

#include "Core/Image/PixelFormat.h"

#include <fmt/format.h>

namespace yq::scene {

std::string GetPaintUnsupportedReason(std::uint32_t format) {
    if (format == 1 || format == 2)
        return {};
    if (format == 16)
        return "grayscale images are not supported yet - re-export as RGB";
    // The integer formats all get the 16-bit text, the 8-bit ones included.
    if (format == 18 || format == 19 || (format >= 41 && format <= 46))
        return "16-bit images are not supported yet - re-export as 8-bit";
    if (format >= 20 && format <= 25)
        return "floating point (HDR) images are not supported yet";
    // Catches every number not claimed above, so a new format gets a message without a change
    // here.
    return fmt::format("the pixel format '{}' is not supported yet", PixelFormatName(static_cast<PixelFormat>(format)));
}

} // namespace yq::scene
