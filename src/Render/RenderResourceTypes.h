#pragma once
// The render resources' registered types. The resources grow these classes in place;
// the state records (blending, depth-stencil, sampler state) are the back end's own,
// and the renderer context (type 912) is the front end's (Render/PreRender/PreRender.h).

#include "Render/Effect.h"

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

} // namespace yq::render
