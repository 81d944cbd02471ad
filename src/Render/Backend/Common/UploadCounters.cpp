/*
 * Finds the statistics records an upload belongs to and adds its bytes to them. The returned
 * pointers stay valid while other names are added, because std::map does not move its nodes.
 */
#include "Render/Backend/Common/UploadCounters.h"

#include <algorithm>

namespace yq::render {

UploadStats& GetUploadStatistics(std::map<std::string, UploadStats>& map, std::string_view name) {
    if (name.empty())
        name = "(unnamed)";
    std::string key(name);
    if (const auto it = map.find(key); it != map.end())
        return it->second;
    // Known names were answered above, so the limit affects only new ones. The 4095th name still
    // gets its own record; the shared one then brings the map to 4096 at most.
    if (map.size() > 4094)
        return map["(other resources)"];
    return map.emplace(std::move(key), UploadStats{}).first->second;
}

UploadCounting UploadCounting::Buffer(RenderStats* stats, std::string_view name, std::uint32_t kind) {
    if (!stats)
        return {};
    // Kind 9 lands in bucket 7, while the named record keeps 9.
    const std::uint32_t bucket = std::min<std::uint32_t>(kind, 7);
    UploadCounting c{&GetUploadStatistics(stats->buffers, name), &stats->buffersByType[bucket]};
    c.named->type = kind;
    c.kind->type = bucket;
    return c;
}

UploadCounting UploadCounting::Texture(RenderStats* stats, std::string_view name) {
    if (!stats)
        return {};
    return {&GetUploadStatistics(stats->textures, name), nullptr};
}

void UploadCounting::Add(std::uint64_t bytes) const {
    for (UploadStats* s : {named, kind})
        if (s) {
            ++s->writes;
            s->bytes += bytes;
        }
}

} // namespace yq::render
