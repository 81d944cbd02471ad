/*
 * Collects shader errors in one shared, bounded log and turns them into display lines. Reports and
 * reads take the same mutex, and readers get a copy of the entries.
 */
#include "Render/ShaderErrorLog.h"

#include <fmt/format.h>

#include <string_view>

namespace yq::render {

ShaderErrorLog& ShaderErrorLog::Get() {
    static ShaderErrorLog log;
    return log;
}

void ShaderErrorLog::Report(const char* effect, const char* stage, const char* message) {
    Report(std::string_view(effect ? effect : ""), std::string_view(stage ? stage : ""),
           std::string_view(message ? message : ""));
}

void ShaderErrorLog::Report(std::string_view e, std::string_view s, std::string_view m) {
    std::lock_guard lock(mutex_);
    for (ShaderErrorEntry& entry : entries_) {
        // A repeat raises the count, which stops at its maximum instead of wrapping to 0. Known
        // errors are still counted when the log is full, while new ones are dropped.
        if (entry.effect == e && entry.stage == s && entry.message == m) {
            if (entry.count != UINT32_MAX)
                ++entry.count;
            return;
        }
    }
    if (entries_.size() < kCapacity)
        entries_.push_back(ShaderErrorEntry{std::string(e), std::string(s), std::string(m), 1});
}

std::vector<ShaderErrorEntry> ShaderErrorLog::GetEntries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void ShaderErrorLog::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::string ShaderErrorLog::FormatEntry(const ShaderErrorEntry& entry) {
    std::string line = fmt::format("Shader error - effect '{}', {}: {}", entry.effect, entry.stage, entry.message);
    // A count of 3 appends " (x3)"; a single report gets no suffix.
    if (entry.count > 1)
        line += fmt::format(" (x{})", entry.count);
    return line;
}

std::vector<std::string> ShaderErrorLog::GetTexts() const {
    std::vector<std::string> lines;
    // GetEntries returns a copy, so formatting runs without the lock.
    for (const ShaderErrorEntry& e : GetEntries())
        lines.push_back(FormatEntry(e));
    return lines;
}

} // namespace yq::render
