#pragma once
// Tessary shader seeding: the engine's stock shader files are copied into the
// tessary's "Shaders" folder, where a maker may edit them. A manifest (".seeded")
// records the hash of what was seeded, so that later starts refresh the copies
// nobody touched and keep the maker's edits.

#include "Core/File/FilePath.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace yq::studio {

// 64-bit FNV-1a from the standard offset basis, over the file's bytes.
std::uint64_t HashShaderContent(std::string_view bytes);

// Relative path ('/' separators) -> hash of the content that was seeded.
using SeedManifest = std::map<std::string, std::uint64_t>;

// The ".seeded" text: lines split at '\n', one trailing '\r' dropped, a line counts
// when it holds a tab that is not its first character; the hash is read as hex
// (no hex number gives 0); a later line for a path replaces an earlier one.
SeedManifest ParseSeedManifest(std::string_view text);
// "{path}\t{hash:016x}\n" per entry, in ascending byte order of the path.
std::string FormatSeedManifest(const SeedManifest& manifest);

// Last-write time in whole seconds, -1 when the status cannot be read.
std::int64_t GetFileModifiedSeconds(const FilePath& path);

// The edited paths as the warning lists them: the first 20 joined by ", ", then
// " and {} more" when there are others.
std::string EditedShaderList(const std::vector<std::string>& paths);

struct SeedReport {
    bool stockMissing = false;
    bool firstSeeding = false;
    bool manifestWritten = false;
    std::int32_t newCount = 0;
    std::int32_t refreshed = 0;
    std::int32_t inSync = 0;
    std::int32_t edited = 0;
    std::vector<std::string> editedPaths;
};

// Seeds `overrideFolder` from `stockFolder`; reports through the log and returns
// what it counted.
SeedReport SeedTessaryShaders(const FilePath& stockFolder, const FilePath& overrideFolder);

} // namespace yq::studio
