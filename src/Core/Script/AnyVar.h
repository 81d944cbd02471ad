#pragma once
// AnyVar: a box around one engine value, so scripts can hold, inspect and pass on a
// value of any registered type (engine type "AnyVar", id 318, held by value).
//
// Lua instances come in two forms with the same members: owning ones (AnyVar.new(), or
// an "AnyVar" engine value pushed to Lua, which copies) and sharing ones that refer to
// an engine value kept elsewhere (PushShared; the script variable containers hand out
// their elements this way), whose `value` assignments change that engine value.
//
// External-file values: a "string" value holding the byte 0x01, "externalfile:", a flag
// ('+' when the drag source describes its contents, '-' when not) and a MIME text. The
// drag-and-drop code makes them while a file from outside the application hovers.

#include "Core/YQAny.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

struct lua_State;

namespace yq {

class XNode;

class AnyVar {
public:
    YQAny value;

    // Registers the usertype "AnyVar" with its members and its doc record. The type
    // record 318 must be filled first (RegisterAnyVarType).
    static void LuaReg(lua_State* L);

    // Pushes a sharing instance of the engine value (nil for a null pointer).
    static void PushShared(lua_State* L, std::shared_ptr<YQAny> shared);

    // The XNode form of a value boxed in an AnyVar, two-way by the node's read mode:
    // the type attribute on the node, a scalar in the child "_Value".
    static void XSer(YQAny& value, XNode& node);

    // Tests of the Lua members (false for an empty value, except IsType("Invalid")).
    bool IsType(std::string_view type) const;
    bool IsAsset() const;
    bool IsAsset(std::string_view assetType) const;
    bool IsAssetLink() const;
    bool IsAssetLink(std::string_view assetType) const;
    bool IsExternalFile() const;
    bool IsExternalFile(std::string_view mimePrefix) const;
    // The MIME text of an external-file value (possibly empty); false for other values.
    bool ExternalFileMime(std::string& mime) const;
    bool ExternalKindKnown() const;
    bool IsServerObject() const;
    bool IsServerComponent() const;
    bool IsObject() const;
    bool IsComponent() const;
    // The registered name of the value's type, "Invalid" when empty.
    std::string ValueType() const;
};

// Sharing instances view a YQAny held elsewhere as an AnyVar: the box is exactly its value.
static_assert(std::is_standard_layout_v<AnyVar> && sizeof(AnyVar) == sizeof(YQAny));

YQ_NATIVE_TYPE(AnyVar, 318);

// Fills the type record 318 (construct, destroy, copy, binary and XNode forms through
// the inner value, push and read from Lua, memory size). Called by the type
// registration of the user interface; safe to call more than once.
void RegisterAnyVarType();

// An external-file value for a hovering drag: the marker, '+' or '-', then the MIME
// text. Throws std::runtime_error "Type mismatch" when the value did not become a string.
YQAny MakeExternalFileValue(std::string_view mime, bool kindKnown);

} // namespace yq
