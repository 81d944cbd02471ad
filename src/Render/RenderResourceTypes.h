#pragma once
// The render resources' registered types. The resources grow these classes in place;
// the state records (blending, depth-stencil, sampler state) are the back end's own.

#include <string>

struct lua_State;

namespace yq::render {

class Texture {
public:
    // The Lua class "Texture" with its documentation record.
    static void LuaReg(lua_State* L);
};
class TextureArray {};
class TextureArrayLayerImage {};
class VArezedTextureArray {};
class HUNormalsTexture {};
class LightProbeTexture {};
class SkyboxTexture {};
class SkyAsset {};
class Material {
public:
    // The Lua class "Material" with its documentation record.
    static void LuaReg(lua_State* L);
};
class Sampler {};
class RendererContext {};

// An effect keeps the first name it is given (the source it was loaded from).
class Effect {
public:
    const std::string& GetName() const { return name_; }
    void AssignName(const std::string& name) {
        if (name_.empty())
            name_ = name;
    }

private:
    std::string name_;
};

} // namespace yq::render
