// Fuzz target: the "assets.list" parser given untrusted text lists only paths that stay
// inside their folder, decodes each sidecar field within its line, and the sidecar
// bytes it hands on are read by the sidecar reader without harm. The types are those
// the program registers at start-up.

#include "Core/Asset/AssetList.h"
#include "Core/Asset/ZmaFile.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (yq::studio::RegisterTypes(), true);
    (void)ready;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    yq::AssetList list;
    const size_t n = list.Parse(text);
    if (n != list.entries.size())
        __builtin_trap();
    for (const yq::AssetListEntry& e : list.entries) {
        if (!yq::IsContainedRelativePath(e.path) || e.sidecarBytes.size() * 2 > size)
            __builtin_trap();
        if (e.hasSidecarBytes && !e.sidecarBytes.empty()) {
            yq::ZmaFile z;
            (void)z.ReadFromBytes(e.sidecarBytes);
        }
    }
    return 0;
}
