#pragma once
// ConfigMap: the one process-wide settings store that scripts see as `Config`.
//
// Two maps behind one typed interface: the persistent map is the process-wide
// ConfigMapBasic (the user configuration, written to its file when `Save` runs its
// change listeners); the temporary map lives in memory only, shared by every Lua
// state of the process and lost at exit. Each map locks itself per operation; the
// store adds no lock and never holds both.
//
// Typed getters accept only their own group of types (no int/float conversion) and
// answer the default otherwise; typed setters replace whatever the key held.

#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

struct lua_State;

namespace yq::lua {
class LuaRef;
}

namespace yq::scene {

class ConfigMap {
public:
    // A store with a stored map of its own (an engine value of the type starts so);
    // the process's store is GetConfig(), over the process-wide map.
    ConfigMap();
    // A store over another's map, which must outlive the store (not owned).
    explicit ConfigMap(ConfigMapBasic* persistent);
    ConfigMap(const ConfigMap&) = delete;
    ConfigMap& operator=(const ConfigMap&) = delete;

    void SetInt(const std::string& key, std::int64_t value);
    void SetFloat(const std::string& key, double value);
    void SetBool(const std::string& key, bool value);
    void SetString(const std::string& key, const std::string& value);
    void SetVec2(const std::string& key, const TVector2<float>& value);
    void SetVec3(const std::string& key, const TVector3<float>& value);
    void SetVec4(const std::string& key, const TVector4<float>& value);

    std::int64_t GetInt(const std::string& key, std::int64_t def = 0) const;
    double GetFloat(const std::string& key, double def = 0.0) const;
    bool GetBool(const std::string& key, bool def = false) const;
    std::string GetString(const std::string& key, const std::string& def = {}) const;
    TVector2<float> GetVec2(const std::string& key, const TVector2<float>& def = {}) const;
    TVector3<float> GetVec3(const std::string& key, const TVector3<float>& def = {}) const;
    TVector4<float> GetVec4(const std::string& key, const TVector4<float>& def = {}) const;

    // The stored value as its type pushes itself to Lua (nil for a value that cannot be
    // copied or pushed); a missing key gives nil, or `def` unchanged when given.
    lua::LuaRef Get(const std::string& key, lua_State* L) const;
    lua::LuaRef Get(const std::string& key, const lua::LuaRef& def, lua_State* L) const;
    // Converts the Lua value (its type read from the value); a value that does not
    // convert stores nothing and keeps what the key held (the conversion logs why).
    void Set(const std::string& key, const lua::LuaRef& value);
    void Del(const std::string& key);
    bool Exists(const std::string& key) const;
    // Runs the persistent map's change listeners on this thread (the application's
    // writes the configuration file).
    void Save();
    // Save as a script asks for it, `now` in seconds of the application clock: at most
    // once a second. A call within the second after the last one that ran runs nothing
    // (the application's periodic and shutdown saves write what it would have): each
    // save writes the whole settings file, and scripts come from servers. True when the
    // listeners ran.
    static constexpr double kScriptSaveInterval = 1.0;
    bool SaveFromScript(double now);

    lua::LuaRef TempGet(const std::string& key, lua_State* L) const;
    lua::LuaRef TempGet(const std::string& key, const lua::LuaRef& def, lua_State* L) const;
    void TempSet(const std::string& key, const lua::LuaRef& value);
    void TempDel(const std::string& key);
    bool TempExists(const std::string& key) const;

    // A new table key -> text of every persistent value (temporary ones left out).
    lua::LuaRef GetAllValuesStringified(lua_State* L) const;

    // Bytes of the temporary map (the persistent one is the application's to count).
    std::int64_t MemoryUsage() const;
    // Entries of both maps.
    std::int64_t ValueCount() const;

    ConfigMapBasic& Persistent() { return *mPersistentMap; }
    const ConfigMapBasic& Persistent() const { return *mPersistentMap; }
    ConfigMapBasic& Temporary() { return mTempMap; }
    // True when the stored map is the process-wide one (ConfigMapBasic::GetGlobal).
    bool StoredMapIsGlobal() const { return mStoredMapIsGlobal; }
    // Bytes the store accounts for as an engine value: the temporary map's, plus the
    // stored map's when the store owns it (the process-wide map is counted by the
    // application's own report).
    std::int64_t ValueMemorySize() const;

    // Binds the Lua class "Config". In a client's state the keys that decide what the
    // program does at its next start (ConfigKeyIsProtected) cannot be written or
    // deleted: a client runs the server's scripts.
    static void LuaReg(lua_State* L, bool clientState);
    // Sets the global `Config` of a state (after LuaReg) to the process's store.
    static void SetGlobal(lua_State* L);

private:
    std::unique_ptr<ConfigMapBasic> mOwnedMap; // the stored map when the store made it
    ConfigMapBasic* mPersistentMap;
    ConfigMapBasic mTempMap;
    bool mStoredMapIsGlobal = false;
    std::atomic<double> mLastScriptSave{-std::numeric_limits<double>::infinity()};
};

// The process's store over ConfigMapBasic::GetGlobal(), made on first use.
ConfigMap& GetConfig();

// True for the persistent keys a client's scripts may not change ("StartUp/...").
bool ConfigKeyIsProtected(std::string_view key);

} // namespace yq::scene
