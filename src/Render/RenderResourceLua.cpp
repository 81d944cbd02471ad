// The render resources' Lua classes with their documentation records. Textures have
// no members: scripts hold them and hand them on. Materials answer six methods that
// test, read and set vector values.

#include "Render/RenderResourceTypes.h"

#include "Core/Script/LuaClass.h"

namespace yq::render {

void Texture::LuaReg(lua_State* L) { LuaClass<Texture>(L, "Texture", LuaSides::Both).Register(); }

void Material::LuaReg(lua_State* L) {
    LuaClass<Material> cls(L, "Material", LuaSides::Both);
    // Member functions, so a '.' call gets the binding layer's 'self' error.
    cls.Fn("HasProperty", {{"name : string"}, {"boolean"}, ""}, &Material::HasProperty);
    cls.Fn("GetPropertyVec3", {{"name : string"}, {"Vec3"}, ""}, &Material::GetPropertyVec3);
    cls.Fn("SetPropertyVec3", {{"name : string", "vec:Vec3"}, {}, ""}, &Material::SetPropertyVec3);
    cls.Fn("GetPropertyVec4", {{"name : string"}, {"Vec4"}, ""}, &Material::GetPropertyVec4);
    cls.Fn("SetPropertyVec4", {{"name : string", "vec:Vec4"}, {}, ""}, &Material::SetPropertyVec4);
    // A Vec4 is tried first: the Vec3 rule would also take it and drop its w.
    cls.Fn("SetProperty", {{"name : string", "vec : Vec3 | Vec4"}, {}, ""}, &Material::SetPropertyVec4,
           &Material::SetPropertyVec3);
    cls.Register();
}

} // namespace yq::render
