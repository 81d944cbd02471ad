// The render resources' Lua classes with their documentation records.

#include "Render/RenderResourceTypes.h"

#include "Core/Script/LuaBareClass.h"

namespace yq::render {

void Texture::LuaReg(lua_State* L) { LuaRegBareClass<Texture>(L, "Texture", 901, true, true); }

void Material::LuaReg(lua_State* L) { LuaRegBareClass<Material>(L, "Material", 902, true, true); }

} // namespace yq::render
