#include "Render/ShaderErrorLog.h"

namespace yq::render {

ShaderErrorLog& ShaderErrorLog::Get() {
    static ShaderErrorLog log;
    return log;
}

void ShaderErrorLog::Report(std::string_view effect, std::string_view stage, std::string_view message) {
    std::scoped_lock lock(mutex_);
    for (ShaderErrorEntry& e : entries_) {
        if (e.effect == effect && e.stage == stage && e.message == message) {
            if (e.count != UINT32_MAX)
                ++e.count;
            return;
        }
    }
    if (entries_.size() < kCapacity)
        entries_.push_back({std::string(effect), std::string(stage), std::string(message), 1});
}

std::vector<ShaderErrorEntry> ShaderErrorLog::GetEntries() const {
    std::scoped_lock lock(mutex_);
    return entries_;
}

void ShaderErrorLog::Clear() {
    std::scoped_lock lock(mutex_);
    entries_.clear();
}

} // namespace yq::render
