// Fuzz target: the UI shader-tail normaliser, which decides whether a tessary's UI
// shaders are still the stock ones. Any text is a shader a tessary may ship. The
// normalised text holds no white space and is never longer than its input; white
// space and a line comment added before and after it (changes that must not count)
// leave it the same; a block comment that never ends gives an empty text; and the
// stock test over the whole text, with either marker, never fails to answer.

#include "MUI/UIShaderTail.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string normal = yq::ui::NormaliseShaderTail(text);
    if (normal.size() > text.size())
        std::abort();
    if (normal.find_first_of(" \t\r\n") != std::string::npos)
        std::abort();
    const std::string padded = "\n \t\r\n" + std::string(text) + "\n// a comment\n \t\r\n";
    if (yq::ui::NormaliseShaderTail(padded) != normal)
        std::abort();
    if (yq::ui::NormaliseShaderTail(std::string(text) + "\n/* never closed") != "")
        std::abort();
    for (std::string_view marker : {yq::ui::kUIVertexTailMarker, yq::ui::kUIFragmentTailMarker}) {
        const auto digest = yq::ui::ShaderTailDigest(text, marker);
        if (digest.has_value() != (text.find(marker) != std::string_view::npos))
            std::abort();
        if (digest && !yq::ui::IsStockShaderTail(text, marker, *digest))
            std::abort();
    }
    return 0;
}
