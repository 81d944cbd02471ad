#include "Scene/Script.h"

#include "Core/Script/LuaState.h"
#include "Core/Script/Script.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XFile.h"
#include "Scene/ComponentLua.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <algorithm>

namespace yq::scene {

void Script::PushToLua(lua_State* L) { PushComponentShared<Script>(L, GetSelf()); }

// The record so far: the type's own tag and version, then the base record.
void Script::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kScriptTypeId, 1);
    XFileWriteBase(out);
}

void Script::XFileRead(XFile& in) {
    in.LoadTypeVer(kScriptTypeId, 1);
    XFileReadBase(in);
}

void Script::PushInstance(lua_State* L) const {
    lua::EnsureStack(L, 1);
    lua_pushnil(L);
}

void Script::OnAssetSynced(const Guid& id) {
    if (!IsDestroyed() && !id.IsNil() && mScriptLink.id == id)
        mScriptLink.Refresh();
}

void Script::SyncToClients() {
    Object* object = GetObject();
    Scene* scene = object ? object->GetScene() : nullptr;
    if (scene == nullptr || !scene->IsServerScene() || scene->GetLuaState() == nullptr || IsDestroyed())
        return;
    ScriptSyncChannel& channel = scene->GetLuaState()->Sync();
    if (!GetSync()) {
        channel.SyncScriptComponentRemoved(GetId());
        return;
    }
    // The path runs from the object up to the top of its tree (the root excluded).
    ObjectPath path;
    for (auto& [name, id] : object->GetPath())
        path.push_back(ObjectPathEntry{id, name});
    std::reverse(path.begin(), path.end());
    // The variables' values travel with the script runtime; until then the record
    // carries an empty table.
    XFile variables;
    VarTable{}.XFileWrite(variables);
    channel.SyncScriptComponent(0, GetId(), mScriptLink, path, variables.Data());
}

void Script::LuaReg(lua_State* L) {
    LuaBindComponent<Script>(L, "Script");
    LuaDocClass doc = AddLuaDocs("Script");
    doc.Register(L);
}

} // namespace yq::scene
