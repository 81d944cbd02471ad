#pragma once
// The render resources' registered types. The resources grow these classes in place;
// the state records (blending, depth-stencil, sampler state) are the back end's own.

#include "Render/Effect.h"

#include <string>

namespace yq::render {

class Texture {};
class TextureArray {};
class TextureArrayLayerImage {};
class VArezedTextureArray {};
class HUNormalsTexture {};
class LightProbeTexture {};
class SkyboxTexture {};
class SkyAsset {};
class Material {};
class Sampler {};
// Registered stand-in; the renderer context itself lives with the front end.
class RendererContext {};

} // namespace yq::render
