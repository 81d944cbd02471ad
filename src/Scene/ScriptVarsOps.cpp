// The Script component's variables: the script's declaration, the asset metadata and
// the component's overrides laid over it, and the edits scripts and the studio make.

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/ScriptVars.h"
#include "Core/YQAny.h"
#include "Scene/ComponentLua.h"
#include "Scene/Script.h"
#include "Scene/ScriptDetail.h"

namespace yq::scene {

namespace {

// The length of a Lua array, read with ordinary access (its __len applies).
int PathLength(lua_State* L, const lua::LuaRef& path) {
    lua::EnsureStack(L, 2);
    path.Push(L);
    lua_len(L, -1);
    int isInt = 0;
    const lua_Integer n = lua_tointegerx(L, -1, &isInt);
    lua_pop(L, 2);
    if (!isInt)
        throw lua::LuaErrorText{"object length is not an integer"};
    return n < 0 ? 0 : (n > 1000000 ? 1000000 : static_cast<int>(n));
}

// Pushes element i (1-based) of the path, read with ordinary access (its __index applies).
void PushPathElement(lua_State* L, const lua::LuaRef& path, int i) {
    lua::EnsureStack(L, 2);
    path.Push(L);
    lua_geti(L, -1, i);
    lua_remove(L, -2);
}

// One element of a key path, taken out of Lua: a text key into a table, or a 1-based
// index into a list.
struct PathKey {
    std::string text;
    lua_Integer index = 0;
    bool isIndex = false;
};

// The texts of one path together: a script can hand the same long string back from
// every element read, and the copies must not grow without bound.
constexpr std::size_t kMaxPathTextBytes = std::size_t{16} << 20;

// Reading the path runs the script's metamethods (__len, __index), and those may rebuild
// or edit the variables. So the whole path is read first, in protected mode, and the
// variables are walked only afterwards, with no script code running during the walk.
// `textOnly` reads the override form: the length once, every element a text. The find
// form reads the length again after each element and takes integers too. False when the
// path names nothing (an empty path, a nil or other element, more text than the bound);
// a raising metamethod comes back as a Lua error carrying its text.
bool ReadPathKeys(const lua::LuaRef& path, bool textOnly, std::vector<PathKey>& keys) {
    lua_State* L = path.State();
    keys.clear();
    if (L == nullptr)
        return false;
    bool complete = false;
    std::string error;
    const bool ok = detail::RunProtected(
        L,
        [&](lua_State* S) {
            std::size_t budget = kMaxPathTextBytes;
            int n = PathLength(S, path);
            for (int i = 1; i <= n; ++i) {
                PushPathElement(S, path, i);
                PathKey key;
                const int t = lua_type(S, -1);
                if (t == LUA_TSTRING) {
                    std::size_t len = 0;
                    const char* s = lua_tolstring(S, -1, &len);
                    if (len > budget) {
                        lua_pop(S, 1);
                        return;
                    }
                    budget -= len;
                    key.text.assign(s, len);
                } else if (!textOnly && t == LUA_TNUMBER && lua_isinteger(S, -1)) {
                    key.index = lua_tointeger(S, -1);
                    key.isIndex = true;
                } else {
                    lua_pop(S, 1);
                    return;
                }
                lua_pop(S, 1);
                keys.push_back(std::move(key));
                if (!textOnly) {
                    n = PathLength(S, path);
                    if (i >= n)
                        break;
                }
            }
            complete = !keys.empty();
        },
        &error);
    if (!ok)
        throw lua::LuaErrorText{error};
    return complete;
}

// The entry of a table under the key, shared; null when absent.
SharedValue EntryOf(const VarTable& table, std::string_view key) {
    auto it = table.values.find(key);
    return it != table.values.end() ? it->second : nullptr;
}

// The value that the keys name in `vars` (texts into tables, 1-based integers into
// lists), or null. Runs no script code.
SharedValue LocateVar(const std::shared_ptr<VarTable>& vars, const std::vector<PathKey>& keys) {
    if (!vars || keys.empty())
        return nullptr;
    std::shared_ptr<VarTable> table = vars;
    std::shared_ptr<VarList> list;
    SharedValue found;
    for (const PathKey& key : keys) {
        found = nullptr;
        if (!key.isIndex && table) {
            found = EntryOf(*table, key.text);
        } else if (key.isIndex && list) {
            if (key.index >= 1 && static_cast<std::uint64_t>(key.index) <= list->values.size())
                found = list->values[static_cast<std::size_t>(key.index - 1)];
        }
        if (!found)
            return nullptr;
        table = TableOf(*found);
        list = ListOf(*found);
    }
    return found;
}

// The text key path recorded as the override for the keys: texts through nested tables,
// ending at the first list or at the last key; empty when the keys leave that form.
// Runs no script code.
std::vector<std::string> OverrideKeysOf(const std::shared_ptr<VarTable>& vars, const std::vector<PathKey>& keys) {
    std::vector<std::string> out;
    std::shared_ptr<VarTable> current = vars;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].isIndex || !current)
            return {};
        const YQAny* v = current->Find(keys[i].text);
        if (v == nullptr)
            return {};
        out.push_back(keys[i].text);
        if (ListOf(*v) || i + 1 == keys.size())
            return out;
        current = TableOf(*v);
    }
    return {};
}

// A converted Lua value that may replace the stored one: the same type id.
bool SameType(const YQAny& stored, const YQAny& converted) {
    return converted.GetTypeId() == stored.GetTypeId() && stored.GetTypeId() != 0;
}

} // namespace

std::shared_ptr<VarTable> Script::ReadSerializeDeclaration() {
    auto out = std::make_shared<VarTable>();
    LuaState* state = GetLuaStateChecked();
    if (!scriptValid || state == nullptr)
        return out;
    lua_State* L = state->L();
    std::string error;
    const bool ok = detail::RunProtected(
        L,
        [&](lua_State* S) {
            lua::EnsureStack(S, 2);
            instance.Push(S);
            lua_getfield(S, -1, "_serialize");
            const int t = lua_type(S, -1);
            lua_pop(S, 2);
            if (t != LUA_TTABLE && t != LUA_TUSERDATA)
                return;
            *out = VarTable::FromLuaTable(instance);
        },
        &error);
    if (!ok) {
        state->ReportError(error);
        return std::make_shared<VarTable>();
    }
    return out;
}

void Script::RefreshScriptDefaults() {
    if (!declaredVars)
        return;
    std::shared_ptr<VarTable> base = VarTable::Clone(*declaredVars);
    if (std::shared_ptr<Asset> asset = GetLuaFileAsset()) {
        if (std::shared_ptr<VarTable> meta = TableOf(asset->sidecar.scriptMetadata)) {
            base = VarTable::Clone(*meta);
            base->UpdateFrom(declaredVars);
        }
    }
    varsTable = VarTable::Merge(base, scriptOverrides);
    if (scriptValid && GetLuaStateChecked() != nullptr)
        InjectVarsIntoInstance();
}

void Script::SetInstanceField(std::string_view key, const YQAny& value) {
    LuaState* state = GetLuaStateChecked();
    if (state == nullptr || instance.Type() == LUA_TNIL)
        return;
    std::string error;
    if (!detail::RunProtected(
            state->L(),
            [&](lua_State* S) {
                lua::LuaRef v = value.ToLuaValue(S);
                lua::EnsureStack(S, 3);
                instance.Push(S);
                // The name with its length: a variable's name may hold a zero byte.
                lua_pushlstring(S, key.data(), key.size());
                v.Push(S);
                lua_settable(S, -3);
                lua_pop(S, 1);
            },
            &error))
        state->ReportError(error);
}

void Script::InjectVarsIntoInstance() {
    if (!varsTable || !scriptValid || GetLuaStateChecked() == nullptr)
        return;
    // A copy of the entries: a __newindex of the script may edit the variables.
    const VarTable::ValueMap values = varsTable->values;
    for (const auto& [key, value] : values) {
        if (value)
            SetInstanceField(key, *value);
    }
}

void Script::ReinjectVarsForAsset(const Guid& assetId) {
    if (!varsTable || !scriptValid || instance.Type() == LUA_TNIL || GetLuaStateChecked() == nullptr)
        return;
    const VarTable::ValueMap values = varsTable->values;
    for (const auto& [key, value] : values) {
        if (!value || !value->HasValue())
            continue;
        AssetLinkSet refs;
        value->CollectAssetLinks(refs);
        if (refs.Contains(assetId))
            SetInstanceField(key, *value);
    }
}

void Script::RecordOverride(const std::vector<std::string>& path) {
    if (!varsTable || path.empty())
        return;
    if (!scriptOverrides)
        scriptOverrides = std::make_shared<VarTable>();
    scriptOverrides->CopyPath(path, *varsTable);
}

std::vector<std::string> Script::OverridePathKeys(const lua::LuaRef& path) {
    std::vector<PathKey> keys;
    if (!varsTable || !ReadPathKeys(path, true, keys))
        return {};
    return OverrideKeysOf(varsTable, keys);
}

// ---- the Lua members' edits ---------------------------------------------------------------

namespace {

// An enumeration takes only a string (its value's name); false for anything else.
bool SetEnumFromLua(VarEnum& e, const lua::LuaRef& value) {
    if (value.Type() != LUA_TSTRING)
        return false;
    lua_State* L = value.State();
    value.Push(L);
    std::size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    std::string text(s, len);
    lua_pop(L, 1);
    e.SetValue(text);
    return true;
}

} // namespace

// Converting the new value can run the script's metamethods too, so the stored value is
// looked up again after the conversion. A member's override is recorded before the
// instance's field is set: the instance's __newindex may rebuild the variables, and the
// rebuild keeps an edit only once it is an override.

void Script::SetSerializeVar(const std::string& key, const lua::LuaRef& value) {
    CheckComponentAlive(*this);
    SharedValue stored = varsTable ? EntryOf(*varsTable, key) : nullptr;
    if (!stored)
        return;
    if (std::shared_ptr<VarEnum> e = EnumOf(*stored)) {
        if (!SetEnumFromLua(*e, value))
            return;
    } else {
        YQAny converted;
        if (!YQAny::FromSolObject(converted, value))
            return;
        stored = varsTable ? EntryOf(*varsTable, key) : nullptr;
        if (!stored || EnumOf(*stored) || !SameType(*stored, converted))
            return;
        *stored = converted;
    }
    RecordOverride({key});
    if (scriptValid && GetLuaStateChecked() != nullptr && instance.Type() != LUA_TNIL)
        SetInstanceField(key, *stored);
}

namespace {

// The link rule of the asset members: a link with an asset id is copied whole; an empty
// one clears the stored link, which keeps its asset type.
void AssignLink(YQAny& stored, const AssetLink& link) {
    auto* target = static_cast<AssetLink*>(stored.ValueLocation());
    if (!link.id.IsNil()) {
        *target = link;
    } else {
        const std::uint16_t keep = target->assetType;
        target->Clear();
        target->assetType = keep;
    }
}

} // namespace

void Script::SetSerializeVarAsset(const std::string& key, const AssetLink& link) {
    CheckComponentAlive(*this);
    SharedValue stored = varsTable ? EntryOf(*varsTable, key) : nullptr;
    if (!stored || !stored->Is<AssetLink>())
        return;
    AssignLink(*stored, link);
    RecordOverride({key});
    if (scriptValid && GetLuaStateChecked() != nullptr && instance.Type() != LUA_TNIL)
        SetInstanceField(key, *stored);
}

void Script::SetVarByPath(const lua::LuaRef& path, const lua::LuaRef& value) {
    CheckComponentAlive(*this);
    std::vector<PathKey> keys;
    if (!varsTable || !ReadPathKeys(path, false, keys))
        return;
    SharedValue stored = LocateVar(varsTable, keys);
    if (!stored)
        return;
    if (std::shared_ptr<VarEnum> e = EnumOf(*stored)) {
        if (!SetEnumFromLua(*e, value))
            return;
    } else if (stored->Is<AssetLink>()) {
        lua_State* L = value.State();
        if (L == nullptr)
            return;
        value.Push(L);
        const AssetLink* given = static_cast<const AssetLink*>(lua::ToObject(L, -1, lua::TypeOf<AssetLink>()));
        lua_pop(L, 1);
        if (given == nullptr)
            return;
        *static_cast<AssetLink*>(stored->ValueLocation()) = *given;
    } else {
        YQAny converted;
        if (!YQAny::FromSolObject(converted, value))
            return;
        stored = LocateVar(varsTable, keys);
        if (!stored || EnumOf(*stored) || stored->Is<AssetLink>() || !SameType(*stored, converted))
            return;
        *stored = converted;
    }
    RecordOverride(OverrideKeysOf(varsTable, keys));
    InjectVarsIntoInstance();
}

void Script::SetVarAssetByPath(const lua::LuaRef& path, const AssetLink& link) {
    CheckComponentAlive(*this);
    std::vector<PathKey> keys;
    if (!varsTable || !ReadPathKeys(path, false, keys))
        return;
    SharedValue stored = LocateVar(varsTable, keys);
    if (!stored || !stored->Is<AssetLink>())
        return;
    AssignLink(*stored, link);
    RecordOverride(OverrideKeysOf(varsTable, keys));
    if (scriptValid && GetLuaStateChecked() != nullptr)
        InjectVarsIntoInstance();
}

void Script::VarListAddByPath(const lua::LuaRef& path) {
    CheckComponentAlive(*this);
    std::vector<PathKey> keys;
    if (!varsTable || !ReadPathKeys(path, false, keys))
        return;
    SharedValue stored = LocateVar(varsTable, keys);
    std::shared_ptr<VarList> list = stored ? ListOf(*stored) : nullptr;
    if (!list)
        return;
    list->AddDefault();
    RecordOverride(OverrideKeysOf(varsTable, keys));
    if (scriptValid && GetLuaStateChecked() != nullptr)
        InjectVarsIntoInstance();
}

void Script::VarListRemoveByPath(const lua::LuaRef& path, std::int64_t index) {
    CheckComponentAlive(*this);
    std::vector<PathKey> keys;
    if (!varsTable || !ReadPathKeys(path, false, keys))
        return;
    SharedValue stored = LocateVar(varsTable, keys);
    std::shared_ptr<VarList> list = stored ? ListOf(*stored) : nullptr;
    if (!list || index < 1 || static_cast<std::uint64_t>(index) > list->values.size())
        return;
    list->Remove(static_cast<std::uint64_t>(index));
    RecordOverride(OverrideKeysOf(varsTable, keys));
    if (scriptValid && GetLuaStateChecked() != nullptr)
        InjectVarsIntoInstance();
}

void Script::ResetVarByPath(const lua::LuaRef& path) {
    CheckComponentAlive(*this);
    if (scriptOverrides) {
        // Read before the overrides are touched: the path's metamethods run meanwhile.
        const std::vector<std::string> keys = OverridePathKeys(path);
        if (scriptOverrides)
            scriptOverrides->RemovePath(keys);
    }
    RefreshScriptDefaults();
}

bool Script::IsVarOverridden(const lua::LuaRef& path) {
    if (!scriptOverrides)
        return false;
    const std::vector<std::string> keys = OverridePathKeys(path);
    return scriptOverrides && scriptOverrides->HasPath(keys);
}

} // namespace yq::scene
