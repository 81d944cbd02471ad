// Fuzz target: corner-shape texts as scripts write them to a widget's cornerShape. A
// text that parses reads back in canonical form, and that form parses again; from the
// second round on the text is stable (six decimals print a tiny k as "0", which then
// reads back as the bevel).

#include "MUI/UIWidgetLua.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::array<float, 4> corners{};
    std::string error;
    if (!yq::ui::ParseCornerShapes(text, corners, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    std::string canonical = yq::ui::CornerShapesToString(corners);
    std::string rounds[2];
    for (std::string& round : rounds) {
        std::array<float, 4> again{};
        std::string error2;
        if (!yq::ui::ParseCornerShapes(canonical, again, error2))
            std::abort();
        round = yq::ui::CornerShapesToString(again);
        canonical = round;
    }
    if (rounds[0] != rounds[1])
        std::abort();
    return 0;
}
