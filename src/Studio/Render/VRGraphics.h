#pragma once
// What the VR back ends ask of the renderer: its adapter type, debug labels and
// multiview, the swap-chain entry points of the render back end for each
// runtime, and the eye textures and render targets they wrap. The shell installs
// one over its render back end once the renderer exists; tests install fakes.
// Without one, every back end's creation of images fails (as a render back end
// without VR support would).

#include "Core/CoreEnums.h"
#include "Core/Script/Math/TVector2.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/Backend/Common/VrRuntimes.h"
#include "Render/RenderEnums.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace yq::render {
class Backend;
class PreRender;
struct RectI;
} // namespace yq::render

namespace yq::studio {

class VRGraphics {
public:
    virtual ~VRGraphics() = default;
    virtual render::BackendType GetAdapterType() const = 0;
    virtual bool DebugLabelsOn() const = 0;
    virtual bool MultiViewAvailable() const = 0;
    virtual bool IsPixelFormatSupported(PixelFormat format) const = 0;
    virtual Vec2ui GetWindowSize() const = 0;

    // A 2D texture (`layers` above 1: a 2D array texture) of one mip level.
    virtual render::ResourceHandle CreateTexture(PixelFormat format, std::uint32_t usage, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t layers,
                                                 const std::string& name) = 0;
    // A render target whose attachments are given in order (`attachments` the
    // RTAttachmentFlags bits); an invalid handle stands for no attachment. Over 2D
    // array textures and with multiview the target draws all layers at once.
    virtual render::ResourceHandle CreateRenderTarget(std::uint32_t width, std::uint32_t height,
                                                      std::uint64_t attachments,
                                                      std::span<const render::ResourceHandle> textures,
                                                      const std::string& name) = 0;
    // Copies colour from `source` (null: the window) to `destination` (null: the window).
    virtual bool BlitRenderTarget(const render::ResourceHandle* source, const render::ResourceHandle* destination,
                                  const render::RectI& from, const render::RectI& to) = 0;

    // OpenXR: the chosen swap-chain format and the chain with its images.
    virtual PixelFormat OpenXRGetSwapchainFormat(void* session, std::span<const PixelFormat> requested) = 0;
    virtual void* OpenXRCreateSwapchain(std::vector<render::ResourceHandle>& images, void* session,
                                        PixelFormat format, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t samples, std::uint32_t arraySize) = 0;
    // OpenVR: hands an eye's colour texture to the compositor.
    virtual bool OpenVRSubmit(std::uint32_t eye, const render::ResourceHandle& texture) = 0;
    // LibOVR: a chain with its textures (null on failure) and the mirror texture.
    virtual void* OculusCreateTextureChain(std::vector<render::ResourceHandle>& textures, void* session,
                                           const render::OvrTextureSwapChainDesc& desc) = 0;
    virtual void* OculusCreateMirrorTexture(render::ResourceHandle& texture, void* session,
                                            const render::OvrMirrorTextureDesc& desc) = 0;
};

// The installed renderer access (process-wide, frame thread; null: none).
void SetVRGraphics(VRGraphics* graphics);
VRGraphics* GetVRGraphics();

// The renderer access over a render back end and its front end.
class BackendVRGraphics final : public VRGraphics {
public:
    BackendVRGraphics(render::Backend& backend, render::PreRender& context) : backend_(backend), context_(context) {}
    render::BackendType GetAdapterType() const override;
    bool DebugLabelsOn() const override;
    bool MultiViewAvailable() const override;
    bool IsPixelFormatSupported(PixelFormat format) const override;
    Vec2ui GetWindowSize() const override;
    render::ResourceHandle CreateTexture(PixelFormat format, std::uint32_t usage, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t layers, const std::string& name) override;
    render::ResourceHandle CreateRenderTarget(std::uint32_t width, std::uint32_t height, std::uint64_t attachments,
                                              std::span<const render::ResourceHandle> textures,
                                              const std::string& name) override;
    bool BlitRenderTarget(const render::ResourceHandle* source, const render::ResourceHandle* destination,
                          const render::RectI& from, const render::RectI& to) override;
    PixelFormat OpenXRGetSwapchainFormat(void* session, std::span<const PixelFormat> requested) override;
    void* OpenXRCreateSwapchain(std::vector<render::ResourceHandle>& images, void* session, PixelFormat format,
                                std::uint32_t width, std::uint32_t height, std::uint32_t samples,
                                std::uint32_t arraySize) override;
    bool OpenVRSubmit(std::uint32_t eye, const render::ResourceHandle& texture) override;
    void* OculusCreateTextureChain(std::vector<render::ResourceHandle>& textures, void* session,
                                   const render::OvrTextureSwapChainDesc& desc) override;
    void* OculusCreateMirrorTexture(render::ResourceHandle& texture, void* session,
                                    const render::OvrMirrorTextureDesc& desc) override;

private:
    render::Backend& backend_;
    render::PreRender& context_;
};

} // namespace yq::studio
