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

// Element i (1-based) of a Lua array, read with ordinary access inside the caller's
// protected run.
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

// Pushes element i of the path.
void PushPathElement(lua_State* L, const lua::LuaRef& path, int i) {
    lua::EnsureStack(L, 2);
    path.Push(L);
    lua_geti(L, -1, i);
    lua_remove(L, -2);
}

bool Assignable(const YQAny& stored, const lua::LuaRef& value, YQAny& converted) {
    if (!YQAny::FromSolObject(converted, value))
        return false;
    return converted.GetTypeId() == stored.GetTypeId() && stored.GetTypeId() != 0;
}

// Mutable access to a value found through the const lookups (the tables own their
// values through shared pointers, so the object itself is not const).
YQAny* Mutable(const YQAny* v) { return const_cast<YQAny*>(v); }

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

void Script::SetInstanceField(const char* key, const YQAny& value) {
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
                v.Push(S);
                lua_setfield(S, -2, key);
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
            SetInstanceField(key.c_str(), *value);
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
            SetInstanceField(key.c_str(), *value);
    }
}

void Script::RecordOverride(const std::vector<std::string>& path) {
    if (!varsTable || path.empty())
        return;
    if (!scriptOverrides)
        scriptOverrides = std::make_shared<VarTable>();
    scriptOverrides->CopyPath(path, *varsTable);
}

const YQAny* Script::FindVarByPath(const lua::LuaRef& path) {
    if (!varsTable || path.State() == nullptr)
        return nullptr;
    lua_State* L = path.State();
    const YQAny* result = nullptr;
    std::shared_ptr<VarTable> table = varsTable;
    std::shared_ptr<VarList> list;
    int n = PathLength(L, path);
    if (n == 0)
        return nullptr;
    for (int i = 1; i <= n; ++i) {
        PushPathElement(L, path, i);
        const int t = lua_type(L, -1);
        const YQAny* found = nullptr;
        if (t == LUA_TSTRING && table) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            found = table->Find(std::string_view(s, len));
        } else if (t == LUA_TNUMBER && lua_isinteger(L, -1) && list) {
            const lua_Integer k = lua_tointeger(L, -1);
            if (k >= 1 && static_cast<std::uint64_t>(k) <= list->values.size())
                found = list->values[static_cast<std::size_t>(k - 1)].get();
        }
        lua_pop(L, 1);
        if (found == nullptr)
            return nullptr;
        result = found;
        table = TableOf(*found);
        list = ListOf(*found);
        n = PathLength(L, path);
        if (i >= n)
            return result;
    }
    return result;
}

std::vector<std::string> Script::OverridePathKeys(const lua::LuaRef& path) {
    std::vector<std::string> keys;
    if (!varsTable || path.State() == nullptr)
        return keys;
    lua_State* L = path.State();
    const int n = PathLength(L, path);
    std::shared_ptr<VarTable> current = varsTable;
    for (int i = 1; i <= n; ++i) {
        PushPathElement(L, path, i);
        if (lua_type(L, -1) != LUA_TSTRING || !current) {
            lua_pop(L, 1);
            return {};
        }
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        std::string key(s, len);
        lua_pop(L, 1);
        const YQAny* v = current->Find(key);
        if (v == nullptr)
            return {};
        keys.push_back(std::move(key));
        if (ListOf(*v) || i == n)
            return keys;
        current = TableOf(*v);
        if (!current)
            return {};
    }
    return {};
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

void Script::SetSerializeVar(const std::string& key, const lua::LuaRef& value) {
    CheckComponentAlive(*this);
    if (!varsTable)
        return;
    const YQAny* stored = varsTable->Find(key);
    if (stored == nullptr)
        return;
    if (std::shared_ptr<VarEnum> e = EnumOf(*stored)) {
        if (!SetEnumFromLua(*e, value))
            return;
    } else {
        YQAny converted;
        if (!Assignable(*stored, value, converted))
            return;
        *Mutable(stored) = converted;
    }
    if (scriptValid && GetLuaStateChecked() != nullptr && instance.Type() != LUA_TNIL)
        SetInstanceField(key.c_str(), *stored);
    RecordOverride({key});
}

void Script::SetSerializeVarAsset(const std::string& key, const AssetLink& link) {
    CheckComponentAlive(*this);
    if (!varsTable)
        return;
    const YQAny* stored = varsTable->Find(key);
    if (stored == nullptr || !stored->Is<AssetLink>())
        return;
    auto* target = static_cast<AssetLink*>(Mutable(stored)->ValueLocation());
    if (!link.id.IsNil()) {
        *target = link;
    } else {
        const std::uint16_t keep = target->assetType;
        target->Clear();
        target->assetType = keep;
    }
    if (scriptValid && GetLuaStateChecked() != nullptr && instance.Type() != LUA_TNIL)
        SetInstanceField(key.c_str(), *stored);
    RecordOverride({key});
}

void Script::SetVarByPath(const lua::LuaRef& path, const lua::LuaRef& value) {
    CheckComponentAlive(*this);
    const YQAny* stored = FindVarByPath(path);
    if (stored == nullptr)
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
        *static_cast<AssetLink*>(Mutable(stored)->ValueLocation()) = *given;
    } else {
        YQAny converted;
        if (!Assignable(*stored, value, converted))
            return;
        *Mutable(stored) = converted;
    }
    RecordOverride(OverridePathKeys(path));
    InjectVarsIntoInstance();
}

void Script::SetVarAssetByPath(const lua::LuaRef& path, const AssetLink& link) {
    CheckComponentAlive(*this);
    const YQAny* stored = FindVarByPath(path);
    if (stored == nullptr || !stored->Is<AssetLink>())
        return;
    auto* target = static_cast<AssetLink*>(Mutable(stored)->ValueLocation());
    if (!link.id.IsNil()) {
        *target = link;
    } else {
        const std::uint16_t keep = target->assetType;
        target->Clear();
        target->assetType = keep;
    }
    RecordOverride(OverridePathKeys(path));
    if (scriptValid && GetLuaStateChecked() != nullptr)
        InjectVarsIntoInstance();
}

void Script::VarListAddByPath(const lua::LuaRef& path) {
    CheckComponentAlive(*this);
    const YQAny* stored = FindVarByPath(path);
    std::shared_ptr<VarList> list = stored ? ListOf(*stored) : nullptr;
    if (!list)
        return;
    list->AddDefault();
    RecordOverride(OverridePathKeys(path));
    if (scriptValid && GetLuaStateChecked() != nullptr)
        InjectVarsIntoInstance();
}

void Script::VarListRemoveByPath(const lua::LuaRef& path, std::int64_t index) {
    CheckComponentAlive(*this);
    const YQAny* stored = FindVarByPath(path);
    std::shared_ptr<VarList> list = stored ? ListOf(*stored) : nullptr;
    if (!list || index < 1 || static_cast<std::uint64_t>(index) > list->values.size())
        return;
    list->Remove(static_cast<std::uint64_t>(index));
    RecordOverride(OverridePathKeys(path));
    if (scriptValid && GetLuaStateChecked() != nullptr)
        InjectVarsIntoInstance();
}

void Script::ResetVarByPath(const lua::LuaRef& path) {
    CheckComponentAlive(*this);
    if (scriptOverrides)
        scriptOverrides->RemovePath(OverridePathKeys(path));
    RefreshScriptDefaults();
}

bool Script::IsVarOverridden(const lua::LuaRef& path) {
    if (!scriptOverrides)
        return false;
    return scriptOverrides->HasPath(OverridePathKeys(path));
}

} // namespace yq::scene
