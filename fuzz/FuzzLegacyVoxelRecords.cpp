// Scene texts from outside through the rewriting of legacy static terrain records:
// every text gives an answer, text outside the replaced records is kept, and a second
// rewriting of the answer changes nothing.

#include "Studio/Server/LegacyVoxelUpgrade.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Names of one letter resolve; any other name has no id.
    const yq::studio::VoxelAssetIdLookup lookup = [](const std::string& name) -> std::optional<std::string> {
        if (name.size() == 1)
            return std::string("0123456789abcdef0123456789abcdef");
        return std::nullopt;
    };
    const yq::studio::LegacyUpgradeResult first = yq::studio::RewriteLegacyStaticVoxelRecords(text, lookup);
    if (first.upgraded.empty() && first.text != text)
        std::abort();
    for (const auto& [name, id] : first.upgraded)
        if (name.size() != 1 || id.size() != 32)
            std::abort();
    const yq::studio::LegacyUpgradeResult second = yq::studio::RewriteLegacyStaticVoxelRecords(first.text, lookup);
    if (!second.upgraded.empty() || second.text != first.text)
        std::abort();
    return 0;
}
