#pragma once
// The front end that render resources (samplers, textures, arrays, skyboxes) create
// and update their GPU objects through. Resources are asked for their handles from
// anywhere that records a frame, without a front end at hand, so the shell names
// the one it binds between video start and shutdown; tests name their own for a
// scope. Null: no front end, and every creation yields an empty handle.
//
// The interface is what resources need of the front end (PreRender implements it),
// so the resource classes build without the rest of the renderer.

#include "Render/Backend/Common/ResourceCreation.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/TextureFootprint.h"

#include <cstdint>

namespace yq::render {

class ResourceContext {
public:
    virtual ~ResourceContext() = default;
    virtual ResourceHandle CreateSampler(SamplerCreateRecord record) = 0;
    virtual ResourceHandle CreateTexture(TextureCreateRecord record) = 0;
    // `levelCount` 0 writes every mip level of the texture from `data` (the levels
    // one after another); n writes levels 0 to n - 1 (at most the texture's).
    virtual bool UpdateTexture(const ResourceHandle& texture, const TextureUploadRegion& region,
                               PixelFormat dataFormat, const void* data, std::uint32_t flags,
                               std::uint32_t levelCount) = 0;
    // Regenerates levels 1 and up from level 0.
    virtual bool GenerateMipmaps(const ResourceHandle& texture) = 0;
    virtual bool IsPixelFormatSupported(PixelFormat format) const = 0;
    virtual bool GetTextureDesc(const ResourceHandle& texture, TextureInfo& out) const = 0;
    virtual bool GetSamplerDesc(const ResourceHandle& sampler, SamplerParams& out) const = 0;
};

ResourceContext* GetResourceContext();
void SetResourceContext(ResourceContext* context);

// Names a front end for the life of the object and restores the previous one.
class ScopedResourceContext {
public:
    explicit ScopedResourceContext(ResourceContext* context) : previous_(GetResourceContext()) {
        SetResourceContext(context);
    }
    ~ScopedResourceContext() { SetResourceContext(previous_); }
    ScopedResourceContext(const ScopedResourceContext&) = delete;
    ScopedResourceContext& operator=(const ScopedResourceContext&) = delete;

private:
    ResourceContext* previous_;
};

} // namespace yq::render
