#pragma once
// ServerObject and ServerComponent: plain values that name an object or a component of a
// server's scene by its id, without holding it (type ids 154 and 155).
//
// Stored forms:
//   XFile  u16 tag (154 / 155), u16 version 1 (0 reads alike), the Guid (second word,
//          then first), then the name as a long text (ServerObject) or the u16 type id
//          (ServerComponent). Short data, another tag or a newer version throw the
//          XFile texts; fields read before the failure stay.
//   XNode  children "id" (32 hex digits) and "name" / "type" (the type's registered
//          name, read back through the registry: 0 for an unknown name); a missing
//          child leaves its field.
//
// Lua: the classes "ServerObject" and "ServerComponent", callable with no argument or
// with (idStr, name) / (idStr, type); "new" is refused; every property is read-only.

#include "Core/Guid.h"

#include <cstdint>
#include <string>

struct lua_State;

namespace yq {

class XFile;
class XNode;

struct ServerObject {
    static constexpr std::uint16_t kTypeId = 154;
    Guid id;
    std::string name;

    void XFileWrite(XFile& out) const;
    void XFileRead(XFile& in);
    void XSer(XNode& node);
    static void LuaReg(lua_State* L);
};

struct ServerComponent {
    static constexpr std::uint16_t kTypeId = 155;
    Guid id;
    std::uint16_t type = 0;

    void XFileWrite(XFile& out) const;
    void XFileRead(XFile& in);
    void XSer(XNode& node);
    static void LuaReg(lua_State* L);
};

// Claims records 154 and 155 with their operations (the Lua slots included); leaves
// records that are registered already alone.
void RegisterServerRefTypes();

} // namespace yq
