// The render resources' Lua classes with their documentation records. Textures have
// no members: scripts hold them and hand them on. Materials answer six methods that
// test, read and set vector values; each is declared once, for the binding and for
// its documentation entry.

#include "Render/RenderResourceTypes.h"

#include "Core/Script/LuaBareClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Script.h"

#include <string>
#include <vector>

namespace yq::render {

void Texture::LuaReg(lua_State* L) { LuaRegBareClass<Texture>(L, "Texture", kTextureType, true, true); }

void Material::LuaReg(lua_State* L) {
    lua::Usertype<Material> ut = CreateYQUsertype<Material>(L, "Material", kMaterialType);
    std::vector<LuaDocFunction> docs;
    const auto member = [&](const char* name, std::vector<std::string> params, std::vector<std::string> returns,
                            auto&&... overloads) {
        ut.Method(name, overloads...);
        docs.push_back({name, std::move(params), std::move(returns), "", false});
    };
    // Member functions, so a '.' call gets the binding layer's 'self' error.
    member("HasProperty", {"name : string"}, {"boolean"}, &Material::HasProperty);
    member("GetPropertyVec3", {"name : string"}, {"Vec3"}, &Material::GetPropertyVec3);
    member("SetPropertyVec3", {"name : string", "vec:Vec3"}, {}, &Material::SetPropertyVec3);
    member("GetPropertyVec4", {"name : string"}, {"Vec4"}, &Material::GetPropertyVec4);
    member("SetPropertyVec4", {"name : string", "vec:Vec4"}, {}, &Material::SetPropertyVec4);
    // A Vec4 is tried first: the Vec3 rule would also take it and drop its w.
    member("SetProperty", {"name : string", "vec : Vec3 | Vec4"}, {}, &Material::SetPropertyVec4,
           &Material::SetPropertyVec3);
    LuaDocClass doc("Material", true, true, false);
    doc.Functions(docs);
    doc.Register(L);
}

} // namespace yq::render
