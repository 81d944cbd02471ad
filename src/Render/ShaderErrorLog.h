#pragma once
// ShaderErrorLog: the one process-wide list of shader errors. Shaders compile
// lazily on the render thread, long after the script that asked for them; their
// failures are kept here so that tools and scripts can read them later. A repeat
// of an error counts up its entry, and the list holds at most 32 entries, so a
// shader that fails every frame cannot grow it.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace yq::render {

struct ShaderErrorEntry {
    std::string effect;
    std::string stage;
    std::string message;
    std::uint32_t count = 1;
};

class ShaderErrorLog {
public:
    static constexpr std::size_t kCapacity = 32;

    static ShaderErrorLog& Get();

    void Report(std::string_view effect, std::string_view stage, std::string_view message);
    std::vector<ShaderErrorEntry> GetEntries() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<ShaderErrorEntry> entries_;
};

// Reports into the process-wide log.
inline void RecordShaderError(std::string_view effect, std::string_view stage, std::string_view message) {
    ShaderErrorLog::Get().Report(effect, stage, message);
}

} // namespace yq::render
