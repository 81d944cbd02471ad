// The settings store: typed and Lua-valued access to the persistent and the
// temporary settings maps.

#include "Scene/ConfigMap.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"

#include <array>

namespace yq::scene {

namespace {

// Copies the value under `key`; false when the key is missing.
bool Find(const ConfigMapBasic& map, const std::string& key, YQAny& out) { return map.CopyValue(key, out); }

// Three outcomes: a missing key gives the default, or nil without one; a key that holds an empty
// value gives nil even when a default was passed; anything else is pushed by its type. The push
// works on a local copy, so the map's lock is not held while Lua runs.
lua::LuaRef GetFrom(const ConfigMapBasic& map, const std::string& key, const lua::LuaRef* def, lua_State* L) {
    YQAny value;
    if (!Find(map, key, value))
        return def ? *def : lua::LuaRef();
    if (!value.HasValue())
        return lua::LuaRef();
    return value.PushToLua(L);
}

// Used for the temporary map. Unlike ConfigMap::Set it does not refuse values held by reference,
// since this map is not written to the settings file. A failed conversion returns before the map
// is touched, so the old value stays.
void SetFrom(ConfigMapBasic& map, const std::string& key, const lua::LuaRef& object) {
    YQAny value;
    if (!YQAny::FromLuaObj(value, object))
        return;
    map.SetValue(key, std::move(value));
}

// The stored type is exactly the argument's type, with no narrowing: SetInt stores a 64-bit
// integer and SetFloat a double. That type later decides which getter accepts the value.
template <class T>
void SetTyped(ConfigMapBasic& map, const std::string& key, const T& v) {
    YQAny value;
    value.Set<T>(v);
    map.SetValue(key, std::move(value));
}

// The stored value when it has exactly type T.
template <class T>
bool GetTyped(const ConfigMapBasic& map, const std::string& key, T& out) {
    YQAny value;
    // The type test must come before As. On false, out is left untouched.
    if (!Find(map, key, value) || !value.Is<T>() || !value.HasValue())
        return false;
    out = value.As<T>();
    return true;
}

// Keys that steer the program at its next start.
constexpr std::array<std::string_view, 1> kProtectedPrefixes{"StartUp/"};

} // namespace

// mOwnedMap is declared before mPersistentMap and so is built first; swapping the two members
// would make this read a pointer not yet constructed.
ConfigMap::ConfigMap() : mOwnedMap(std::make_unique<ConfigMapBasic>()), mPersistentMap(mOwnedMap.get()) {}
// Leaves mOwnedMap empty, so destroying the store does not free the caller's map.
ConfigMap::ConfigMap(ConfigMapBasic* persistent)
    : mPersistentMap(persistent), mStoredMapIsGlobal(persistent == ConfigMapBasic::GetGlobal()) {}

ConfigMap& GetConfig() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static ConfigMap store(ConfigMapBasic::GetGlobal());
    return store;
}

// A case-sensitive prefix test with the slash included: "StartUp/x" is protected, while "StartUp"
// and "startup/x" are not.
bool ConfigKeyIsProtected(std::string_view key) {
    for (std::string_view prefix : kProtectedPrefixes)
        if (key.starts_with(prefix))
            return true;
    return false;
}

void ConfigMap::SetInt(const std::string& key, std::int64_t value) { SetTyped(*mPersistentMap, key, value); }
void ConfigMap::SetFloat(const std::string& key, double value) { SetTyped(*mPersistentMap, key, value); }
void ConfigMap::SetBool(const std::string& key, bool value) { SetTyped(*mPersistentMap, key, value); }
void ConfigMap::SetString(const std::string& key, const std::string& value) { SetTyped(*mPersistentMap, key, value); }
void ConfigMap::SetVec2(const std::string& key, const TVector2<float>& value) { SetTyped(*mPersistentMap, key, value); }
void ConfigMap::SetVec3(const std::string& key, const TVector3<float>& value) { SetTyped(*mPersistentMap, key, value); }
void ConfigMap::SetVec4(const std::string& key, const TVector4<float>& value) { SetTyped(*mPersistentMap, key, value); }

// Accepts each integer width, since a value may have been stored by other means than SetInt. The
// case numbers are registered type ids and must match the type each As names. A stored double of
// 2.0 gives the default, not 2.
std::int64_t ConfigMap::GetInt(const std::string& key, std::int64_t def) const {
    YQAny value;
    if (!Find(*mPersistentMap, key, value) || !value.HasValue())
        return def;
    switch (value.GetTypeId()) {
    case 3: return value.As<std::int8_t>();
    case 4: return value.As<std::int16_t>();
    case 5: return value.As<std::int32_t>();
    case 6: return value.As<std::int64_t>();
    case 7: return value.As<std::uint8_t>();
    case 8: return value.As<std::uint16_t>();
    case 9: return value.As<std::uint32_t>();
    case 10: return static_cast<std::int64_t>(value.As<std::uint64_t>());
    default: return def;
    }
}

// Accepts float and double only. After SetInt(key, 3), GetFloat(key, 0.5) returns 0.5.
double ConfigMap::GetFloat(const std::string& key, double def) const {
    YQAny value;
    if (!Find(*mPersistentMap, key, value) || !value.HasValue())
        return def;
    switch (value.GetTypeId()) {
    case 1: return value.As<float>();
    case 2: return value.As<double>();
    default: return def;
    }
}

// Needs an exact bool: an integer 1 under the key gives the default. The string and vector getters
// below work the same way.
bool ConfigMap::GetBool(const std::string& key, bool def) const {
    bool out = def;
    return GetTyped(*mPersistentMap, key, out) ? out : def;
}

std::string ConfigMap::GetString(const std::string& key, const std::string& def) const {
    std::string out;
    return GetTyped(*mPersistentMap, key, out) ? out : def;
}

TVector2<float> ConfigMap::GetVec2(const std::string& key, const TVector2<float>& def) const {
    TVector2<float> out;
    return GetTyped(*mPersistentMap, key, out) ? out : def;
}

TVector3<float> ConfigMap::GetVec3(const std::string& key, const TVector3<float>& def) const {
    TVector3<float> out;
    return GetTyped(*mPersistentMap, key, out) ? out : def;
}

TVector4<float> ConfigMap::GetVec4(const std::string& key, const TVector4<float>& def) const {
    TVector4<float> out;
    return GetTyped(*mPersistentMap, key, out) ? out : def;
}

lua::LuaRef ConfigMap::Get(const std::string& key, lua_State* L) const { return GetFrom(*mPersistentMap, key, nullptr, L); }
lua::LuaRef ConfigMap::Get(const std::string& key, const lua::LuaRef& def, lua_State* L) const {
    return GetFrom(*mPersistentMap, key, &def, L);
}
void ConfigMap::Set(const std::string& key, const lua::LuaRef& value) {
    YQAny converted;
    // Converted into a local first, so that the type can be inspected before anything reaches the
    // map.
    if (!YQAny::FromLuaObj(converted, value))
        return;
    // The persistent map is the user's settings file: an engine object held by reference
    // (a scene, an object, a component, an asset) would be written into it whole and
    // read back at every start, and kept alive by the process-wide map past its owner.
    if (const YQTypeInfo* t = converted.GetType(); t != nullptr && t->storage == YQTypeStorageShared) {
        // Logged rather than thrown: the calling script carries on, and the key keeps its earlier
        // value.
        YQ_LOG_ERROR("Config: a {} is no settings value; nothing stored", t->name);
        return;
    }
    mPersistentMap->SetValue(key, std::move(converted));
}
void ConfigMap::Del(const std::string& key) { mPersistentMap->RemoveKey(key); }
bool ConfigMap::Exists(const std::string& key) const { return mPersistentMap->HasKey(key); }
void ConfigMap::Save() { mPersistentMap->NotifyChanged(); }

// Claims the time slot first and saves afterwards, so that of several threads calling at once only
// one runs the listeners. Calls to Save itself do not move the slot.
bool ConfigMap::SaveFromScript(double now) {
    double last = mLastScriptSave.load();
    // The first call is always due (the last time starts at minus infinity).
    do {
        // With a save at 5.0, a call at 5.4 is refused (0.4 is below 1.0) and one at 6.0 goes
        // through. On the first call the difference is plus infinity.
        if (now - last < kScriptSaveInterval)
            return false;
    } while (!mLastScriptSave.compare_exchange_weak(last, now));
    Save();
    return true;
}

lua::LuaRef ConfigMap::TempGet(const std::string& key, lua_State* L) const { return GetFrom(mTempMap, key, nullptr, L); }
lua::LuaRef ConfigMap::TempGet(const std::string& key, const lua::LuaRef& def, lua_State* L) const {
    return GetFrom(mTempMap, key, &def, L);
}
void ConfigMap::TempSet(const std::string& key, const lua::LuaRef& value) { SetFrom(mTempMap, key, value); }
void ConfigMap::TempDel(const std::string& key) { mTempMap.RemoveKey(key); }
bool ConfigMap::TempExists(const std::string& key) const { return mTempMap.HasKey(key); }

lua::LuaRef ConfigMap::GetAllValuesStringified(lua_State* L) const {
    // Works on a copy, so the map is not locked during the Lua calls below, which can raise errors
    // or run the collector.
    const ConfigMapBasic::Entries entries = mPersistentMap->CopyEntries();
    // Three slots: the table, the key and the text.
    lua::EnsureStack(L, 3);
    // Room for the entries the copy holds; a count past what an int holds only loses
    // the size hint.
    lua_createtable(L, 0, entries.size() > 0x3fffffff ? 0 : static_cast<int>(entries.size()));
    for (const auto& [key, value] : entries) {
        // Pushed with its length, so a key containing zero bytes is kept whole.
        lua_pushlstring(L, key.data(), key.size());
        const std::string text = ToString(value);
        lua_pushlstring(L, text.data(), text.size());
        // Pops the key and the text and leaves the table on top for the next round. The raw form
        // calls no metamethods.
        lua_rawset(L, -3);
    }
    // Moves the finished table off the stack into the returned reference, leaving the stack
    // balanced.
    return lua::LuaRef::Pop(L);
}

std::int64_t ConfigMap::MemoryUsage() const { return mTempMap.GetMemoryUsage(); }

// With the process-wide map only the temporary bytes count; otherwise both are added. For maps of
// 300 and 50 bytes that gives 50 or 350.
std::int64_t ConfigMap::ValueMemorySize() const {
    return mStoredMapIsGlobal ? mTempMap.GetMemoryUsage() : mPersistentMap->GetMemoryUsage() + mTempMap.GetMemoryUsage();
}

// Counts the persistent entries even when that map is the process-wide one, unlike
// ValueMemorySize. Each size is read on its own, so the sum is no snapshot while other threads
// write.
std::int64_t ConfigMap::ValueCount() const {
    return static_cast<std::int64_t>(mPersistentMap->Size()) + static_cast<std::int64_t>(mTempMap.Size());
}

} // namespace yq::scene
