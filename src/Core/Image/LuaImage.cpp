// The Lua class of Image: scripts hold images the program hands them; they cannot
// make one.

#include "Core/CoreTypes.h"
#include "Core/Image/Image.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"

namespace yq {

void Image::LuaReg(lua_State* L) {
    LuaClass<Image> cls(L, "Image", LuaSides::Both);
    cls.Register();
}

} // namespace yq
