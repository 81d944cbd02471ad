#pragma once
// The render resources' registered types: the resource classes themselves, and the
// stand-ins of those whose owners have not come yet. RegisterRenderResourceForms
// fills the registry slots (keyed and binary forms, memory, asset links, Lua) of
// the types whose classes exist. The renderer context (type 912) is the front end's
// (Render/PreRender/PreRender.h).

#include "Render/Effect.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/Textures/Sampler.h"
#include "Render/PreRender/Resources/Textures/SkyboxTexture.h"
#include "Render/PreRender/Resources/Textures/TextureArray.h"
#include "Render/PreRender/Resources/Textures/Texture.h"
#include "Render/PreRender/Scene/SkyAsset.h"

#include <string>

struct lua_State;

namespace yq::render {

// The voxel renderer's texture array: a texture array (its tree form, assets and memory)
// whose own members come with that renderer, and which takes its format and size from the
// world scene's texture allocation, which sets both process-wide values before it allocates.
class VArezedTextureArray : public TextureArray {
public:
    // The voxel renderer's own record is added to what the texture array reports, which
    // already holds one texture array's size: a texture array's size counts twice.
    std::uint64_t GetMemoryUsage() const { return TextureArray::GetMemoryUsage() + sizeof(TextureArray); }

    // A value left unset is reported and leaves the array's own alone.
    void OnBeforeCreate() override;

    static inline PixelFormat mPreferedPixelFormat = PixelFormat::Unknown;
    static inline TVector3<std::uint32_t> mPreferedDimensions{0, 0, 0};
};

// Called by the program's type registration once the types are registered.
void RegisterRenderResourceForms();

} // namespace yq::render
