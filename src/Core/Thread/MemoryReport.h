#pragma once
// The memory report: named byte sizes and item counts that the subsystems add
// to when the application asks how much memory the program holds.
//
// Areas add to the two maps by name (AddBytes/AddCount create a missing name at
// 0); the asset registry and the UI fill the fixed fields. The two views give
// what scripts receive: the maps with the fixed fields folded in.

#include <cstdint>
#include <map>
#include <string>

namespace yq {

struct MemoryReport {
    struct TypeUsage {
        std::uint64_t bytes = 0;
        std::uint32_t count = 0;
    };

    std::map<std::string, std::uint64_t> bytes;
    std::map<std::string, std::uint64_t> counts;
    // Loaded asset resources by asset type name.
    std::map<std::string, TypeUsage> resourcesByType;

    std::uint64_t assetCacheBytes = 0;    // cached asset file data
    std::uint64_t assetResourceBytes = 0; // loaded asset resources
    std::uint64_t assetSysBytes = 0;      // the asset registry's own bookkeeping
    std::uint64_t uiBytes = 0;
    std::uint32_t assetsAll = 0;
    std::uint32_t assetsCached = 0;
    std::uint32_t assetsLoaded = 0;

    void AddBytes(const std::string& name, std::uint64_t n) { bytes[name] += n; }
    void AddCount(const std::string& name, std::uint64_t n) { counts[name] += n; }

    // A copy of `bytes` with "Assets - Cache", "Assets - Resources",
    // "Assets - Sys" and "UI" set from the fixed fields.
    std::map<std::string, std::uint64_t> GetAllBytes() const;
    // A copy of `counts` with "Assets - All", "Assets - Cached" and
    // "Assets - Loaded" set from the asset counters.
    std::map<std::string, std::uint64_t> GetAllCounts() const;
};

} // namespace yq
