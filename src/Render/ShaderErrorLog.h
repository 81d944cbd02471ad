#pragma once
// The one process-wide list of shader errors: the effect loader and the back end
// report into it, the shader reload clears it, error reports and scripts read
// copies of it. A repeat of an error raises its count instead of adding a line,
// and the list is capped so a shader failing every frame cannot grow it.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace yq::render {

struct ShaderErrorEntry {
    std::string effect;
    std::string stage; // a stage name, "Link" or "Source"
    std::string message;
    std::uint32_t count = 1;
};

class ShaderErrorLog {
public:
    static constexpr std::size_t kCapacity = 32;

    static ShaderErrorLog& Get();

    // Null texts count as empty. A full list drops new errors; repeats still count.
    void Report(const char* effect, const char* stage, const char* message);
    void Report(std::string_view effect, std::string_view stage, std::string_view message);
    std::vector<ShaderErrorEntry> GetEntries() const;
    void Clear();

    // "Shader error - effect '{}', {}: {}" with " (x{})" for repeats.
    static std::string FormatEntry(const ShaderErrorEntry& entry);
    // Every entry in that form, in the order of first report.
    std::vector<std::string> GetTexts() const;

private:
    mutable std::mutex mutex_;
    std::vector<ShaderErrorEntry> entries_;
};

// Reports into the process-wide log.
inline void RecordShaderError(std::string_view effect, std::string_view stage, std::string_view message) {
    ShaderErrorLog::Get().Report(effect, stage, message);
}

} // namespace yq::render
