#include "Scene/Script.h"

#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Scene/ComponentLua.h"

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

void Script::LuaReg(lua_State* L) {
    LuaBindComponent<Script>(L, "Script");
    LuaDocClass doc = AddLuaDocs("Script");
    doc.Register(L);
}

} // namespace yq::scene
