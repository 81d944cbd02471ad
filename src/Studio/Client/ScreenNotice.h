#pragma once

#include "Studio/Client/Client.h"

#include <array>
#include <string>
#include <utility>

namespace yq::studio {

// A line the client itself puts in the middle of the view for one frame (a lost
// connection, a search that meets no answer): the caller writes it again each frame for
// as long as what it says holds.
inline ScreenLabel CentredNotice(std::string text, const std::array<float, 4>& color) {
    ScreenLabel label;
    label.text = std::move(text);
    label.pos = {0.5f, 0.5f};
    label.color = color;
    label.size = 2.0f;
    return label;
}

} // namespace yq::studio
