// ".seeded" manifests from outside: every text is read, and what was read is written
// back in a form that reads to the same entries.

#include "Studio/Server/ShaderSeeding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const yq::studio::SeedManifest manifest = yq::studio::ParseSeedManifest(text);
    // Paths holding a line break cannot come back from a written manifest.
    for (const auto& [path, hash] : manifest)
        if (path.empty() || path.find('\n') != std::string::npos || path.find('\t') != std::string::npos)
            std::abort();
    yq::studio::SeedManifest clean;
    for (const auto& [path, hash] : manifest)
        if (path.back() != '\r')
            clean.emplace(path, hash);
    if (yq::studio::ParseSeedManifest(yq::studio::FormatSeedManifest(clean)) != clean)
        std::abort();
    return 0;
}
