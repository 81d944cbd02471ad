#pragma once
// The renderer a VR back end sees in tests: real handles from a Null render back
// end, the swap chains a runtime would give, and a record of every texture,
// target, copy and submit asked for.

#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Studio/Render/VRGraphics.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace yq::studio::vrtest {

// Registration is global and not stacked: a second instance replaces the first, and destroying
// either one leaves null registered. Keep one alive at a time, and let it outlive the code that
// calls through it.
class FakeVRGraphics final : public VRGraphics {
public:
    FakeVRGraphics() { SetVRGraphics(this); }
    ~FakeVRGraphics() override { SetVRGraphics(nullptr); }

    render::BackendType GetAdapterType() const override { return adapter; }
    bool DebugLabelsOn() const override { return debugLabels; }
    bool MultiViewAvailable() const override { return multiView; }
    bool IsPixelFormatSupported(PixelFormat format) const override {
        return std::find(supported.begin(), supported.end(), format) != supported.end();
    }
    Vec2ui GetWindowSize() const override { return window; }

    render::ResourceHandle CreateTexture(PixelFormat format, std::uint32_t usage, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t layers, const std::string& name) override {
        // The three vectors grow together, so index n in each describes the same request. The
        // usage bits are only recorded and do not reach the texture description.
        textures.push_back(name);
        textureUsage.push_back(usage);
        textureLayers.push_back(layers);
        // A name match returns a default-constructed handle, which lets a test fail one texture of
        // a sequence and let the others succeed.
        if (failTexture == name)
            return {};
        return MakeTexture(format, width, height, layers, name);
    }
    render::ResourceHandle CreateRenderTarget(std::uint32_t width, std::uint32_t height, std::uint64_t attachments,
                                              std::span<const render::ResourceHandle> list,
                                              const std::string& name) override {
        targets.push_back(name);
        targetAttachments.push_back(attachments);
        std::vector<render::ResourceHandle> valid;
        for (const render::ResourceHandle& h : list)
            valid.push_back(h);
        if (failTarget == name)
            return {};
        render::RenderTargetDesc desc;
        desc.width = width;
        desc.height = height;
        desc.attachments = attachments;
        return backend.CreateRenderTarget(desc, valid, name);
    }
    bool BlitRenderTarget(const render::ResourceHandle* source, const render::ResourceHandle* destination,
                          const render::RectI& from, const render::RectI& to) override {
        // Stores ids instead of pointers, so a record stays readable after the caller's handles
        // are gone. A null pointer is stored as 0. No pixels move and the call reports success
        // regardless of its arguments.
        blits.push_back({source ? source->GetId() : 0, destination ? destination->GetId() : 0, from, to});
        return true;
    }
    PixelFormat OpenXRGetSwapchainFormat(void*, std::span<const PixelFormat> requested) override {
        // The caller's order of preference decides, not the order of runtimeFormats. With
        // runtimeFormats {RGBA8888}, a request of {RGBA16f, RGBA8888} skips the first and returns
        // RGBA8888; no overlap gives Unknown.
        for (PixelFormat want : requested)
            if (std::find(runtimeFormats.begin(), runtimeFormats.end(), want) != runtimeFormats.end())
                return want;
        return PixelFormat::Unknown;
    }
    void* OpenXRCreateSwapchain(std::vector<render::ResourceHandle>& images, void*, PixelFormat format,
                                std::uint32_t width, std::uint32_t height, std::uint32_t, std::uint32_t arraySize) override {
        images.clear();
        chainArraySizes.push_back(arraySize);
        // These images go straight to MakeTexture, so they do not appear in textures, textureUsage
        // or textureLayers. An arraySize of 2 makes each image a two-layer array texture.
        for (std::uint32_t n = 0; n < xrImages; ++n)
            images.push_back(MakeTexture(format, width, height, arraySize, "OpenXR swapchain texture"));
        // A distinct non-null token per chain, 0x501 for the first and 0x502 for the second. It
        // points at no object and must not be dereferenced.
        return reinterpret_cast<void*>(std::uintptr_t(0x500 + chainArraySizes.size()));
    }
    bool OpenVRSubmit(std::uint32_t eye, const render::ResourceHandle& texture) override {
        submits.push_back(eye);
        // The eye is recorded even when the submit fails, and an invalid texture fails even while
        // submitWorks is true.
        return submitWorks && texture.IsValid();
    }
    void* OculusCreateTextureChain(std::vector<render::ResourceHandle>& list, void*,
                                   const render::OvrTextureSwapChainDesc& desc) override {
        ovrChainFormats.push_back(desc.format);
        // Refusal comes after the format is recorded and before the list is cleared, so the
        // caller's list keeps its contents.
        if (!ovrChains)
            return nullptr;
        list.clear();
        // Only the D24S8 format yields a depth texture; every other Oculus format becomes
        // RGBA8888, so read ovrChainFormats to check what was really asked for.
        for (std::uint32_t n = 0; n < ovrChainLength; ++n)
            list.push_back(MakeTexture(desc.format == render::kOvrFormatD24S8 ? PixelFormat::Depth24Stencil8
                                                                              : PixelFormat::RGBA8888,
                                       std::uint32_t(desc.width), std::uint32_t(desc.height), 1, "Oculus texture"));
        // The number counts refused requests as well: one refusal followed by a success gives
        // 0x902.
        return reinterpret_cast<void*>(std::uintptr_t(0x900 + ovrChainFormats.size()));
    }
    void* OculusCreateMirrorTexture(render::ResourceHandle& texture, void*,
                                    const render::OvrMirrorTextureDesc& desc) override {
        mirrors.push_back(desc);
        texture = MakeTexture(PixelFormat::RGBA8888, std::uint32_t(desc.width), std::uint32_t(desc.height), 1,
                              "Oculus mirror");
        return reinterpret_cast<void*>(std::uintptr_t(0xA00 + mirrors.size()));
    }

    struct Blit {
        std::uint64_t source;
        std::uint64_t destination;
        render::RectI from;
        render::RectI to;
    };

    render::BackendNull backend{render::BackendParams{}};
    render::BackendType adapter = render::BackendType::GL;
    bool debugLabels = false;
    bool multiView = false;
    // Answers IsPixelFormatSupported only. CreateTexture does not consult it, and the formats an
    // OpenXR runtime offers are held separately in runtimeFormats.
    std::vector<PixelFormat> supported{PixelFormat::SRGB888A8, PixelFormat::RGBA8888, PixelFormat::RGBA16f};
    std::vector<PixelFormat> runtimeFormats{PixelFormat::RGBA8888};
    std::uint32_t xrImages = 3;
    std::uint32_t ovrChainLength = 3;
    bool ovrChains = true;
    bool submitWorks = true;
    Vec2ui window{640u, 480u};
    // Compared with the whole name passed to CreateTexture; swap chain and mirror textures are not
    // affected by it.
    std::string failTexture;
    std::string failTarget;

    std::vector<std::string> textures;
    std::vector<std::uint32_t> textureUsage;
    std::vector<std::uint32_t> textureLayers;
    std::vector<std::string> targets;
    std::vector<std::uint64_t> targetAttachments;
    std::vector<std::uint32_t> chainArraySizes;
    std::vector<Blit> blits;
    std::vector<std::uint32_t> submits;
    std::vector<std::int32_t> ovrChainFormats;
    std::vector<render::OvrMirrorTextureDesc> mirrors;

private:
    render::ResourceHandle MakeTexture(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t layers, const std::string& name) {
        render::TextureDesc desc;
        // The layer count alone picks the type: 0 or 1 gives a plain 2D texture with one layer, 2
        // gives an array with two.
        desc.type = layers > 1 ? render::TextureType::Texture2DArray : render::TextureType::Texture2D;
        desc.format = format;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.layers = std::max(layers, 1u);
        desc.mipLevels = 1;
        return backend.CreateTexture(desc, nullptr, false, name);
    }
};

} // namespace yq::studio::vrtest
