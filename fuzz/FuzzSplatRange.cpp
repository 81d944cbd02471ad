// Fuzz target: the "splat-rangem-pow" option text. Checks: no crash or hang; an accepted
// range is finite with 0 < min < max and a positive power; a refused one is the default.

#include "game_core/LegacyUserControl.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SplatRange r;
    const bool ok = ParseSplatRange(text, r);
    if (ok) {
        if (!(std::isfinite(r.min) && std::isfinite(r.max) && std::isfinite(r.power))) __builtin_trap();
        if (!(r.min > 0.0f && r.min < r.max && r.power > 0.0f)) __builtin_trap();
    } else if (r.min != 0.2f || r.max != 0.6f || r.power != 1.5f) {
        __builtin_trap();
    }
    LegacyToolTable tools;
    SetSplatTool(tools, r);
    for (int k = 1; k <= 4; ++k)
        if (!std::isfinite(tools.Get(6).params[k])) __builtin_trap();
    return 0;
}
