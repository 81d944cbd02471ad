#pragma once
// Upgrade of legacy static terrain records in a tessary's scene files: a
// "StaticVoxelData" record naming a voxel file by name becomes a static "VoxelData"
// record naming the file's asset by id. The scene text is edited, not loaded, so
// everything outside the replaced records stays byte for byte.

#include "Core/File/FilePath.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yq::studio {

struct LegacyUpgradeResult {
    std::string text;
    // (voxel file name, asset id) per upgraded record, in text order.
    std::vector<std::pair<std::string, std::string>> upgraded;
    // Names (possibly empty) of the records left as they were.
    std::vector<std::string> notUpgraded;
};

using VoxelAssetIdLookup = std::function<std::optional<std::string>(const std::string& fileName)>;

// Rewrites every resolvable legacy record of one scene text.
LegacyUpgradeResult RewriteLegacyStaticVoxelRecords(std::string_view text, const VoxelAssetIdLookup& lookup);

// The asset id in "Voxels"/name + ".zma" (root "korvane", child "id"): only exactly
// 32 characters of 0-9 and a-f count.
std::optional<std::string> ReadVoxelAssetId(const FilePath& tessaryFolder, const std::string& fileName);

// Upgrades the scene files under tessary/"Scenes" (depth 8). An upgraded file is
// written beside itself and renamed over the original, so a failed write never
// leaves a truncated scene.
void UpgradeLegacyStaticVoxelData(const FilePath& tessaryFolder);

} // namespace yq::studio
