#pragma once
// ConfigMapBasic: a thread-safe map from key paths ("Windows/Main Window/SizeX") to
// YQAny values, with a change signal. One process-wide instance (GetGlobal) holds the
// user configuration; others live inside YQAny values of type 127.
//
// Every operation holds the map's mutex for its whole duration, except NotifyChanged,
// which runs the listeners without it so that they may read or write the map.
//
// Binary record (inside an XFile): u16 tag 127, u16 version 1, u32 entry count, then
// per entry the key (short-length text) and the value (YQAny binary form).

#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace yq {

class XFile;
class XNode;
class FilePath;

class ConfigMapBasic {
public:
    using Entries = std::unordered_map<std::string, YQAny, Fnv1aHash, std::equal_to<>>;

    ConfigMapBasic() = default;
    ConfigMapBasic(const ConfigMapBasic&) = delete;
    ConfigMapBasic& operator=(const ConfigMapBasic&) = delete;

    // The process-wide instance, created on first use; never null.
    static ConfigMapBasic* GetGlobal();

    bool HasKey(std::string_view key) const;
    // Copies the value under `key` into `out` (through its type's copy slot) and answers
    // true; false, leaving `out` as it was, when the key is missing.
    bool CopyValue(std::string_view key, YQAny& out) const;
    std::size_t Size() const;
    // Bytes of every key and of every text value (a limit on what writers may add).
    std::size_t TextBytes() const;
    void RemoveKey(std::string_view key);
    // Copies of all entries, taken under the mutex.
    Entries CopyEntries() const;

    // Typed reads; the default when the key is missing, holds no value, or (GetInt,
    // GetBool, GetString) holds another type. GetInt takes the integer types 3-10
    // (narrower ones extended by their sign, 64-bit ones cut to their low 32 bits).
    int32_t GetInt(std::string_view key, int32_t def) const;
    // The same read without narrowing: any integer type's value, widened to 64 bits.
    int64_t GetInt64(std::string_view key, int64_t def) const;
    bool GetBool(std::string_view key, bool def) const;
    std::string GetString(std::string_view key, const std::string& def) const;
    // A float (type 1) or double (type 2) entry as float; the default for anything else.
    float GetFloat(std::string_view key, float def) const;
    // Typed writes: int32 (type 5), bool (type 11), string (type 12), or any value.
    // They replace a value of any type and do not emit the change signal.
    void SetInt(std::string_view key, int32_t value);
    void SetBool(std::string_view key, bool value);
    void SetString(std::string_view key, const std::string& value);
    void SetValue(std::string_view key, YQAny value);
    // Typed reads with a default, for the instances the program uses: int (types 3-10,
    // cut to 32 bits as GetInt), bool (type 11), double (a float widened or a double),
    // Vec2f (type 105 only), Vec3f (type 109 only). Any other stored type, or a missing
    // key, gives the default.
    template <class T>
    T Get(std::string_view key, const T& def) const;
    // Typed writes: Vec2f as type 105 through YQAny::SetInt64, bool as type 11 through
    // YQAny::SetBool. They replace a value of any type and do not emit the change signal.
    template <class T>
    void Set(std::string_view key, const T& value);

    // Calls every listener of `changed`, in connection order, on this thread.
    void NotifyChanged();

    // A map met again inside its own write (it holds itself by shared handle) is
    // written as an empty map there.
    void XFileWrite(XFile& out) const;
    // Replaces the content with the record. Throws "XFile: File data load failed."
    // (short data, an unreadable value), "XFile: LoadTypeVer: Serializable type
    // mismatch." (tag not 127) or "...version mismatch." (version above 1). A bad header
    // leaves the map unchanged; a failing entry keeps the entries read before it.
    void XFileRead(XFile& in);
    // Not implemented for config maps: logs "ConfigMapBasic::XSer: Not implemented yet."
    void XSer(XNode& node);

    // Loads a configuration file (XFile header, then the record). A missing file leaves
    // the map as it is. A damaged record (a value this build cannot read, a cut file)
    // keeps the settings read before the damage over their defaults and the defaults
    // for the rest, with one warning; a damaged file, and a file that is not a
    // configuration file at all, is copied beside itself as "<name>.bad" so the next
    // save loses nothing. True only when the whole file was read.
    bool LoadFromFile(const FilePath& path);
    // Saves the map: written to a temporary file beside the target and renamed over it,
    // so a crash mid-save never leaves a half-written configuration. Saves of one
    // process are serialised, each copying the map inside its turn.
    bool SaveToFile(const FilePath& path) const;

    // Bytes used: the map object, and per entry a node, the key and the value (a map
    // met again within one measure, itself included, adds nothing).
    int64_t GetMemoryUsage() const;

    boost::signals2::signal<void()> changed;

private:
    template <class F>
    void Update(std::string_view key, F&& setValue);

    mutable std::mutex mutex_;
    Entries entries_;
};

template <>
int ConfigMapBasic::Get<int>(std::string_view key, const int& def) const;
template <>
bool ConfigMapBasic::Get<bool>(std::string_view key, const bool& def) const;
template <>
double ConfigMapBasic::Get<double>(std::string_view key, const double& def) const;
template <>
TVector2<float> ConfigMapBasic::Get<TVector2<float>>(std::string_view key, const TVector2<float>& def) const;
template <>
TVector3<float> ConfigMapBasic::Get<TVector3<float>>(std::string_view key, const TVector3<float>& def) const;
template <>
void ConfigMapBasic::Set<TVector2<float>>(std::string_view key, const TVector2<float>& value);
template <>
void ConfigMapBasic::Set<bool>(std::string_view key, const bool& value);

} // namespace yq
