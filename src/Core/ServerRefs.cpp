#include "Core/ServerRefs.h"

#include "Core/CoreTypeOps.h"
#include "Core/Script/CoreTypesLua.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Core/YQTypeHandles.h"

#include <memory>

namespace yq {

namespace {

// A child read in read mode whatever mode the tree was built in.
XNode* ReadChild(XNode& node, const char* name) {
    XNode* c = node.FindChild(name);
    if (c)
        c->readMode = 1;
    return c;
}

void SerId(XNode& node, Guid& id) {
    if (node.readMode) {
        if (XNode* c = ReadChild(node, "id"))
            yq::XSer(*c, id);
        return;
    }
    XNode* c = node.AddChild("id");
    c->readMode = 0;
    yq::XSer(*c, id);
}

template <class T>
void WriteOp(const void* loc, XFile& out) {
    static_cast<const T*>(loc)->XFileWrite(out);
}
// The record is read into a value of its own first: a read that fails stores nothing,
// so a cut or foreign record never leaves a half-read reference behind.
template <class T>
void ReadOp(YQAny& target, XFile& in) {
    auto v = std::make_unique<T>();
    v->XFileRead(in);
    target.SetHeapPtr(v.release());
}
template <class T>
void SerOp(XNode& node, void* loc) {
    static_cast<T*>(loc)->XSer(node);
}

template <class T>
void Register() {
    YQTypeInfo* existing = YQTypeGetInfo(T::kTypeId);
    if (existing && existing->IsRegistered())
        return;
    YQTypeInfo& t = typeops::RegisterValue<T>(T::kTypeId);
    t.xfileWrite = &WriteOp<T>;
    t.xfileRead = &ReadOp<T>;
    t.xnodeSer = &SerOp<T>;
    t.pushToLua = &luaops::PushValue<T>;
    t.fromLua = &luaops::ValueFromLua<T>;
}

ServerObject MakeObject() { return {}; }
ServerObject MakeObjectFrom(const std::string& idStr, const std::string& name) {
    return {Guid::FromString(idStr), name};
}
ServerComponent MakeComponent() { return {}; }
// The type is taken as any value so that a number with a fraction gets the integer
// text rather than the no-match text of the overload set; anything but a number is
// still no match.
ServerComponent MakeComponentFrom(const std::string& idStr, const lua::LuaRef& typeValue) {
    lua_State* L = typeValue.State();
    lua::EnsureStack(L, 1);
    typeValue.Push(L);
    const int kind = lua_type(L, -1);
    const bool integer = lua_isinteger(L, -1) != 0;
    const lua_Integer type = lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (kind != LUA_TNUMBER)
        throw lua::LuaErrorText{lua::kErrNoMatch, true};
    if (!integer)
        throw lua::LuaErrorText{lua::kMsgNotInteger};
    return {Guid::FromString(idStr), static_cast<std::uint16_t>(type)};
}

} // namespace

void ServerObject::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kTypeId, 1);
    yq::XFileWrite(out, id);
    out.SaveString(name);
}

void ServerObject::XFileRead(XFile& in) {
    in.LoadTypeVer(kTypeId, 1);
    yq::XFileRead(in, id);
    in.LoadString(name);
}

void ServerObject::XSer(XNode& node) {
    SerId(node, id);
    if (node.readMode) {
        if (XNode* c = ReadChild(node, "name"))
            name = c->AsString();
        return;
    }
    node.AddChild("name")->SetString(name);
}

void ServerComponent::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kTypeId, 1);
    yq::XFileWrite(out, id);
    out.Save(type);
}

void ServerComponent::XFileRead(XFile& in) {
    in.LoadTypeVer(kTypeId, 1);
    yq::XFileRead(in, id);
    in.Load(type);
}

void ServerComponent::XSer(XNode& node) {
    SerId(node, id);
    if (node.readMode) {
        if (XNode* c = ReadChild(node, "type"))
            type = YQTypeFindByName(c->AsString());
        return;
    }
    node.AddChild("type")->SetString(YQTypeGetName(type));
}

void ServerObject::LuaReg(lua_State* L) {
    LuaClass<ServerObject> cls(L, "ServerObject", LuaSides::Both);
    cls.Ctor({{{}, {"ServerObject"}, ""}, {{"idStr : string", "name : string"}, {"ServerObject"}, ""}}, &MakeObject,
             &MakeObjectFrom);
    cls.Readonly("id : string : readonly", "Object GUID on the server.",
                 [](ServerObject& o) { return o.id.ToString(); });
    cls.Readonly("name : string : readonly", "Object name on the server.", [](ServerObject& o) { return o.name; });
    cls.Register();
}

void ServerComponent::LuaReg(lua_State* L) {
    LuaClass<ServerComponent> cls(L, "ServerComponent", LuaSides::Both);
    cls.Ctor({{{}, {"ServerComponent"}, ""}, {{"idStr : string", "type : int"}, {"ServerComponent"}, ""}},
             &MakeComponent, &MakeComponentFrom);
    cls.Readonly("id : string : readonly", "Component GUID on the server.",
                 [](ServerComponent& c) { return c.id.ToString(); });
    cls.Readonly("type : int : readonly", "YQType integer of the component.",
                 [](ServerComponent& c) { return static_cast<std::int64_t>(c.type); });
    cls.Readonly("typeStr : string : readonly", "Component type name (e.g. 'VoxelData').",
                 [](ServerComponent& c) { return std::string(YQTypeGetName(c.type)); });
    cls.Register();
}

void RegisterServerRefTypes() {
    Register<ServerObject>();
    Register<ServerComponent>();
}

} // namespace yq
