#include "Core/Script/ConfigMapBasic.h"

#include "Core/CoreTypes.h"
#include "Core/File/FileSystem.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace yq {

namespace {
constexpr uint16_t kTag = 127;
constexpr uint16_t kVersion = 1;

// Maps whose entries this thread is walking (writing, measuring). A map can hold
// itself, directly or through others, by shared handle: met again inside its own walk
// it counts as empty, so the walk ends and the map's lock is not taken twice.
thread_local std::vector<const ConfigMapBasic*> walking;

class WalkGuard {
public:
    explicit WalkGuard(const ConfigMapBasic* map) : again_(std::find(walking.begin(), walking.end(), map) != walking.end()) {
        if (!again_) walking.push_back(map);
    }
    ~WalkGuard() {
        if (!again_) walking.pop_back();
    }
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;
    bool Again() const { return again_; }

private:
    bool again_;
};

// Maps counted by the memory measure in progress on this thread: each counts once,
// so maps shared many times over (a map holding another under two keys, on and on)
// take time linear in the maps there are.
thread_local std::unordered_set<const ConfigMapBasic*> measured;
thread_local int measureDepth = 0;

struct MeasureLevel {
    MeasureLevel() { ++measureDepth; }
    ~MeasureLevel() {
        if (--measureDepth == 0) measured.clear();
    }
    MeasureLevel(const MeasureLevel&) = delete;
    MeasureLevel& operator=(const MeasureLevel&) = delete;
};
} // namespace

ConfigMapBasic* ConfigMapBasic::GetGlobal() {
    static ConfigMapBasic global;
    return &global;
}

bool ConfigMapBasic::HasKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return entries_.find(key) != entries_.end();
}

bool ConfigMapBasic::CopyValue(std::string_view key, YQAny& out) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return false;
    out = it->second;
    return true;
}

std::size_t ConfigMapBasic::Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t ConfigMapBasic::TextBytes() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [key, value] : entries_) {
        total += key.size();
        if (value.HasValue() && value.GetTypeId() == 12) total += value.As<std::string>().size();
    }
    return total;
}

void ConfigMapBasic::RemoveKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it != entries_.end()) entries_.erase(it);
}

ConfigMapBasic::Entries ConfigMapBasic::CopyEntries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

int32_t ConfigMapBasic::GetInt(std::string_view key, int32_t def) const {
    // The 64-bit read cut to its low 32 bits.
    return static_cast<int32_t>(GetInt64(key, def));
}

int64_t ConfigMapBasic::GetInt64(std::string_view key, int64_t def) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.HasValue()) return def;
    const uint16_t id = it->second.GetTypeId();
    if (id < 3 || id > 10) return def;
    return it->second.GetAsInt();
}

bool ConfigMapBasic::GetBool(std::string_view key, bool def) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.HasValue() || it->second.GetTypeId() != 11) return def;
    return it->second.GetBool();
}

std::string ConfigMapBasic::GetString(std::string_view key, const std::string& def) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.HasValue() || it->second.GetTypeId() != 12) return def;
    return it->second.As<std::string>();
}

float ConfigMapBasic::GetFloat(std::string_view key, float def) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.HasValue()) return def;
    if (it->second.GetTypeId() == 1) return it->second.As<float>();
    if (it->second.GetTypeId() == 2) return static_cast<float>(it->second.As<double>());
    return def;
}

template <class F>
void ConfigMapBasic::Update(std::string_view key, F&& setValue) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) it = entries_.emplace(std::string(key), YQAny()).first;
    setValue(it->second);
}

void ConfigMapBasic::SetInt(std::string_view key, int32_t value) {
    Update(key, [value](YQAny& a) { a.SetInt32(value); });
}
void ConfigMapBasic::SetBool(std::string_view key, bool value) {
    Update(key, [value](YQAny& a) { a.SetBool(value); });
}
void ConfigMapBasic::SetString(std::string_view key, const std::string& value) {
    Update(key, [&value](YQAny& a) { a.Set<std::string>(value); });
}
void ConfigMapBasic::SetValue(std::string_view key, YQAny value) {
    Update(key, [&value](YQAny& a) { a = std::move(value); });
}

template <>
int ConfigMapBasic::Get<int>(std::string_view key, const int& def) const {
    return GetInt(key, def);
}

template <>
bool ConfigMapBasic::Get<bool>(std::string_view key, const bool& def) const {
    return GetBool(key, def);
}

template <>
double ConfigMapBasic::Get<double>(std::string_view key, const double& def) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.HasValue()) return def;
    const uint16_t id = it->second.GetTypeId();
    return id == 1 || id == 2 ? it->second.GetAsDouble() : def;
}

namespace {
template <class T>
T ExactOr(const ConfigMapBasic::Entries& entries, std::string_view key, const T& def) {
    const auto it = entries.find(key);
    if (it == entries.end() || !it->second.HasValue() || it->second.GetTypeId() != YQNativeType<T>::id)
        return def;
    return it->second.As<T>();
}
} // namespace

template <>
TVector2<float> ConfigMapBasic::Get<TVector2<float>>(std::string_view key, const TVector2<float>& def) const {
    std::lock_guard lock(mutex_);
    return ExactOr(entries_, key, def);
}

template <>
TVector3<float> ConfigMapBasic::Get<TVector3<float>>(std::string_view key, const TVector3<float>& def) const {
    std::lock_guard lock(mutex_);
    return ExactOr(entries_, key, def);
}

template <>
void ConfigMapBasic::Set<TVector2<float>>(std::string_view key, const TVector2<float>& value) {
    Update(key, [&value](YQAny& a) { a.SetInt64(&value, YQNativeType<TVector2<float>>::id); });
}

template <>
void ConfigMapBasic::Set<bool>(std::string_view key, const bool& value) {
    Update(key, [&value](YQAny& a) { a.SetBool(&value, YQNativeType<bool>::id); });
}

void ConfigMapBasic::NotifyChanged() { changed(); }

void ConfigMapBasic::XFileWrite(XFile& out) const {
    const WalkGuard walk(this);
    if (walk.Again()) {
        out.Save<uint16_t>(kTag);
        out.Save<uint16_t>(kVersion);
        out.Save<uint32_t>(0);
        return;
    }
    std::lock_guard lock(mutex_);
    out.Save<uint16_t>(kTag);
    out.Save<uint16_t>(kVersion);
    out.Save<uint32_t>(static_cast<uint32_t>(entries_.size()));
    // The hash map's order depends on how it was filled, so the same settings could be
    // written as other bytes after a read; by key they always write alike.
    std::vector<const Entries::value_type*> ordered;
    ordered.reserve(entries_.size());
    for (const auto& entry : entries_) ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : ordered) {
        out.SaveString(entry->first);
        entry->second.XFileWrite(out);
    }
}

void ConfigMapBasic::XFileRead(XFile& in) {
    std::lock_guard lock(mutex_);
    if (in.Remaining() < 2) throw std::runtime_error("XFile: File data load failed.");
    if (in.Load<uint16_t>() != kTag) throw std::runtime_error("XFile: LoadTypeVer: Serializable type mismatch.");
    if (in.Remaining() < 2) throw std::runtime_error("XFile: File data load failed.");
    if (in.Load<uint16_t>() > kVersion)
        throw std::runtime_error("XFile: LoadTypeVer: Serializable version mismatch.");
    if (in.Remaining() < 4) throw std::runtime_error("XFile: File data load failed.");
    const uint32_t count = in.Load<uint32_t>();
    entries_.clear();
    // The count comes from the file: entries are read one by one and no room is
    // reserved for it, so a damaged count fails on the data, not on memory.
    for (uint32_t i = 0; i < count; ++i) {
        std::string key = in.LoadString();
        YQAny value;
        value.XFileRead(in);
        entries_[std::move(key)] = std::move(value);
    }
}

void ConfigMapBasic::XSer(XNode&) {
    std::lock_guard lock(mutex_);
    YQ_LOG_ERROR("ConfigMapBasic::XSer: Not implemented yet.");
}

namespace {
// Keeps a configuration file this build could not read in full beside it, under the
// same name and ".bad", before the next save replaces it.
void KeepDamagedCopy(const FilePath& path) {
    const FilePath copy = FilePath::FromUtf8(path.ToUTF8() + ".bad");
    if (!FileSystem::Copy(copy, path, FileSystem::OverwriteExisting))
        YQ_LOG_WARN("Configuration file '{}' could not be kept as '{}'", path.ToUTF8(), copy.ToUTF8());
}
} // namespace

bool ConfigMapBasic::LoadFromFile(const FilePath& path) {
    XFile file;
    if (!file.LoadFromFile(path)) {
        // Missing: the defaults stay. Present but not ours: the defaults stay too (the
        // caller reports it), and the file is kept before a save replaces it.
        if (FileSystem::IsFile(path)) KeepDamagedCopy(path);
        return false;
    }
    ConfigMapBasic loaded;
    try {
        loaded.XFileRead(file);
    } catch (const std::exception& e) {
        // The settings read before the damage are as good as ever: they replace their
        // defaults, and every other setting keeps its default.
        YQ_LOG_WARN("Configuration file '{}' is damaged ({}); {} settings read, the defaults for the rest; "
                    "the file is kept as '{}.bad'",
                    path.ToUTF8(), e.what(), loaded.entries_.size(), path.GetFileName().ToUTF8());
        KeepDamagedCopy(path);
        std::lock_guard lock(mutex_);
        for (auto& [key, value] : loaded.entries_) entries_.insert_or_assign(key, std::move(value));
        return false;
    }
    std::lock_guard lock(mutex_);
    entries_.swap(loaded.entries_);
    return true;
}

bool ConfigMapBasic::SaveToFile(const FilePath& path) const {
    static std::mutex saveMutex; // two threads never write the same file at once
    // The copy is taken under the save lock: a save that starts later also copies
    // later, so the last file written holds every change made before the last save.
    std::lock_guard lock(saveMutex);
    XFile buffer;
    XFileWrite(buffer);
    // The record file replaces the old one through a temporary of its own beside it.
    if (!buffer.SaveToFile(path)) {
        YQ_LOG_WARN("Configuration '{}' not saved", path.NativeText());
        return false;
    }
    return true;
}

int64_t ConfigMapBasic::GetMemoryUsage() const {
    const MeasureLevel level;
    if (!measured.insert(this).second) return 0;
    std::lock_guard lock(mutex_);
    // Fixed figures, the same on every build, so reports compare across builds and
    // platforms: the map itself, and a node's key object, value and links.
    constexpr int64_t kMapBytes = 168;
    constexpr int64_t kNodeBytes = 64;
    int64_t total = kMapBytes;
    for (const auto& [key, value] : entries_)
        total += kNodeBytes + static_cast<int64_t>(key.size()) + value.GetMemoryUsage();
    return total;
}

} // namespace yq
