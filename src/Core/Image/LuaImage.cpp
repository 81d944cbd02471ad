// The Lua class of Image: scripts hold images the program hands them; they cannot
// make one.

#include "Core/CoreTypes.h"
#include "Core/Image/Image.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"

namespace yq {

void Image::LuaReg(lua_State* L) {
    CreateYQUsertype<Image>(L, "Image", YQNativeType<Image>::id);
    LuaDocClass doc("Image", true, true, false);
    doc.Register(L);
}

} // namespace yq
