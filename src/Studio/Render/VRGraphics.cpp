/*
 * Adapts the render back end to what the headset devices need, and holds the process-wide pointer
 * through which they reach it. Calls are mostly forwarded to the back end, with handles resolved
 * to its storage objects on the way in and its texture records reduced to handles on the way out.
 * Only the pixel format question goes to the front end. Both references are kept for the adapter's
 * lifetime, so the renderer has to outlive it.
 */
#include "Studio/Render/VRGraphics.h"

#include "Render/Backend/Common/Backend.h"
#include "Render/PreRender/PreRender.h"

namespace yq::studio {

namespace {
// Not owned: replacing or clearing it deletes nothing, so whoever installs an object must clear
// the pointer before destroying it.
VRGraphics* gGraphics = nullptr;
} // namespace

void SetVRGraphics(VRGraphics* graphics) { gGraphics = graphics; }
VRGraphics* GetVRGraphics() { return gGraphics; }

render::BackendType BackendVRGraphics::GetAdapterType() const { return render::GetBackendTypeOf(backend_); }

bool BackendVRGraphics::DebugLabelsOn() const { return backend_.GetFeatures().debugLevel > 0; }

bool BackendVRGraphics::MultiViewAvailable() const { return backend_.GetCaps().multiViewSupported; }

bool BackendVRGraphics::IsPixelFormatSupported(PixelFormat format) const {
    return context_.IsPixelFormatSupported(format);
}

// A failed query gives 0 by 0, so callers must handle an empty size before dividing by it.
Vec2ui BackendVRGraphics::GetWindowSize() const {
    render::SwapChainInfo info;
    if (!backend_.QuerySwapChainInfo(info))
        return {0u, 0u};
    return {info.width, info.height};
}

render::ResourceHandle BackendVRGraphics::CreateTexture(PixelFormat format, std::uint32_t usage, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t layers,
                                                        const std::string& name) {
    render::TextureDesc desc;
    // Counts of 0 and 1 both give a plain 2D texture with one layer; 2 gives an array of two.
    // Depth stays 1, as layers are counted separately.
    desc.type = layers > 1 ? render::TextureType::Texture2DArray : render::TextureType::Texture2D;
    desc.format = format;
    desc.usageBits = usage;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.layers = layers == 0 ? 1 : layers;
    desc.mipLevels = 1;
    return backend_.CreateTexture(desc, nullptr, false, name);
}

render::ResourceHandle BackendVRGraphics::CreateRenderTarget(std::uint32_t width, std::uint32_t height,
                                                             std::uint64_t attachments,
                                                             std::span<const render::ResourceHandle> textures,
                                                             const std::string& name) {
    render::RenderTargetDesc desc;
    desc.width = width;
    desc.height = height;
    desc.attachments = attachments;
    // Eyes held as the layers of one image are drawn in one pass when the driver has
    // multiview; a layered target without it would draw only the first eye.
    bool layered = !textures.empty();
    // Each texture has to be an array for the target to count as layered. One with a single layer,
    // or whose description cannot be read, settles it, and the rest are not queried. An empty list
    // starts out as not layered.
    for (const render::ResourceHandle& t : textures) {
        render::TextureDescRecord info;
        layered = layered && backend_.GetTextureDesc(t, info) && info.desc.layers > 1;
    }
    if (layered && MultiViewAvailable())
        return backend_.CreateMultiviewRenderTarget(desc, textures, name);
    return backend_.CreateRenderTarget(desc, textures, name);
}

bool BackendVRGraphics::BlitRenderTarget(const render::ResourceHandle* source,
                                         const render::ResourceHandle* destination, const render::RectI& from,
                                         const render::RectI& to) {
    // Null has a meaning of its own here, the window, so a handle that was given but has no
    // storage must fail below. Passed on as null, it would make the blit read from or draw over
    // the window instead.
    render::RenderTargetBase* src = source ? backend_.GetRenderTargetStorage(*source) : nullptr;
    render::RenderTargetBase* dst = destination ? backend_.GetRenderTargetStorage(*destination) : nullptr;
    if ((source && !src) || (destination && !dst))
        return false;
    return backend_.BlitRenderTarget(src, dst, from, to, render::RTAttachmentColor0);
}

PixelFormat BackendVRGraphics::OpenXRGetSwapchainFormat(void* session, std::span<const PixelFormat> requested) {
    return backend_.OpenXRGetSwapchainFormat(session, requested);
}

void* BackendVRGraphics::OpenXRCreateSwapchain(std::vector<render::ResourceHandle>& images, void* session,
                                               PixelFormat format, std::uint32_t width, std::uint32_t height,
                                               std::uint32_t samples, std::uint32_t arraySize) {
    std::vector<render::TextureRef> refs;
    void* chain = backend_.OpenXRCreateSwapchain(refs, session, format, width, height, samples, arraySize);
    // The old images are dropped whatever the back end returned, so the list never mixes two
    // chains. Callers should judge success by the returned chain.
    images.clear();
    for (render::TextureRef& ref : refs)
        images.push_back(std::move(ref.handle));
    return chain;
}

bool BackendVRGraphics::OpenVRSubmit(std::uint32_t eye, const render::ResourceHandle& texture) {
    // An invalid handle reaches the back end as a null texture without a storage look-up, and the
    // back end's answer is returned.
    return backend_.OpenVRSubmit(eye, texture.IsValid() ? backend_.GetTextureStorage(texture) : nullptr);
}

void* BackendVRGraphics::OculusCreateTextureChain(std::vector<render::ResourceHandle>& textures, void* session,
                                                  const render::OvrTextureSwapChainDesc& desc) {
    std::uint32_t length = 0;
    const render::TextureRef* refs = nullptr;
    void* chain = backend_.OculusCreateTextureSwapChain(length, refs, session, 0, desc);
    textures.clear();
    // The records are read through a const pointer, so handles are copied here, unlike the OpenXR
    // path, which moves them out of its own list. Without a chain or records the list stays empty.
    for (std::uint32_t i = 0; chain && refs && i < length; ++i)
        textures.push_back(refs[i].handle);
    return chain;
}

void* BackendVRGraphics::OculusCreateMirrorTexture(render::ResourceHandle& texture, void* session,
                                                   const render::OvrMirrorTextureDesc& desc) {
    render::TextureRef ref;
    void* mirror = backend_.OculusCreateMirrorTexture(ref, session, desc);
    // On failure the caller's handle is reset, so one from an earlier mirror does not linger
    // beside a null result.
    texture = mirror ? ref.handle : render::ResourceHandle{};
    return mirror;
}

} // namespace yq::studio
