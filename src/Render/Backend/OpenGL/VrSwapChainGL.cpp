// Eye swap chains of the VR runtimes on GL: the runtimes hand out GL texture
// names, which become textures of the back end that never delete them, and
// finished eye textures go to the OpenVR compositor. Render thread only.

#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/GLEnumMappings.h"
#include "Render/Backend/OpenGL/StorageGL.h"

#include "Core/Thread/Logging.h"

#include <fmt/format.h>

#include <algorithm>

namespace yq::render {

namespace {

constexpr std::uint32_t kColorAttachmentUsage = 16;
constexpr std::uint32_t kDepthStencilAttachmentUsage = 32;

// The defaults are the answer for a format without a mapping: Unknown and no usage bits.
struct OvrFormat {
    PixelFormat format = PixelFormat::Unknown;
    std::uint32_t usage = 0;
};

// Three runtime formats are mapped and anything else falls to the default. The callers do not test
// for that result, so an unmapped format goes on into the texture description, and the later
// IsValidTextureRef check decides.
OvrFormat FromOvrFormat(std::int32_t format) {
    switch (format) {
    case kOvrFormatRGBA8Srgb: return {PixelFormat::RGBA8888, kColorAttachmentUsage};
    case kOvrFormatD24S8: return {PixelFormat::Depth24Stencil8, kDepthStencilAttachmentUsage};
    case kOvrFormatD32Float: return {PixelFormat::Depth32, kDepthStencilAttachmentUsage};
    default: return {};
    }
}

// Both runtimes' textures get one mip level and depth 1. Width, height and layers are stored as
// given, so callers clamp them first.
TextureDesc RuntimeTextureDesc(TextureType type, PixelFormat format, std::uint32_t usage, std::uint32_t width,
                               std::uint32_t height, std::uint32_t layers) {
    TextureDesc d{type, format};
    d.usage = ResourceUsage::Dynamic;
    d.usageBits = usage;
    d.width = width;
    d.height = height;
    d.depth = 1;
    d.layers = layers;
    d.mipLevels = 1;
    d.reserved = 0;
    d.flags = 1;
    return d;
}

// The format's name as scripts and logs know it ("RGBA8888", "Unknown").
std::string_view FormatName(PixelFormat format) {
    // Nothing is copied: the view points into the descriptor's name or at a literal.
    // "PixelFormat::Depth32" comes back as "Depth32".
    std::string_view name = GetPixelFormatDescriptor(format).name;
    constexpr std::string_view prefix = "PixelFormat::";
    if (name.starts_with(prefix))
        name.remove_prefix(prefix.size());
    return name.empty() ? std::string_view("Unknown") : name;
}

// The swap chains' wrapped textures of the last Oculus call; the caller copies them.
std::vector<TextureRef>& OculusChainTextures() {
    // The list is static because OculusCreateTextureSwapChain hands out a raw pointer into it.
    // That pointer holds until the next call, which clears and refills the list.
    static std::vector<TextureRef> list;
    return list;
}

} // namespace

bool BackendGL::IsValidTextureRef(const TextureRef& ref) const {
    return contextOpen_ && ref.handle.IsValid() && ref.storage;
}

// A failed adoption still returns a reference, so callers have to pass the result through
// IsValidTextureRef before using it.
TextureRef BackendGL::AdoptRuntimeTexture(const TextureDesc& desc, std::uint32_t glName, std::string_view name) {
    TextureRef ref;
    ref.handle = AdoptExternalTextureWithStorage(desc, glName, &ref.storage);
    if (ref.storage && !name.empty())
        ref.storage->SetDebugName(name);
    return ref;
}

// A null result means failure, and then textures is not written. The value in length counts only
// together with a non-null chain.
void* BackendGL::OculusCreateTextureSwapChain(std::uint32_t& length, const TextureRef*& textures, void* session,
                                              std::uint8_t layered, const OvrTextureSwapChainDesc& desc) {
    const OvrFunctions* ovr = GetOvrFunctions();
    if (!ovr || !ovr->createTextureSwapChainGL || !IsRenderThread())
        return nullptr;
    void* chain = nullptr;
    // The runtimes report failure as a negative result. A null chain is treated the same way even
    // if the call claims success.
    if (ovr->createTextureSwapChainGL(session, &desc, &chain) < 0 || !chain)
        return nullptr;
    std::int32_t count = 0;
    // The chain exists from here on, so each later failure has to destroy it before returning. A
    // negative count is refused before the conversion below, where -1 would become 4294967295.
    if (!ovr->getTextureSwapChainLength || ovr->getTextureSwapChainLength(session, chain, &count) < 0 || count < 0) {
        if (ovr->destroyTextureSwapChain)
            ovr->destroyTextureSwapChain(session, chain);
        return nullptr;
    }
    length = std::uint32_t(count);
    // A layered chain holds both eyes in one array texture of 2 layers; otherwise the images are
    // plain 2D textures.
    const std::uint32_t layers = layered ? 2 : 1;
    const OvrFormat format = FromOvrFormat(desc.format);
    // Sizes arrive signed. Clamping to 0 before the cast keeps a width of -1 from turning into
    // 4294967295.
    const TextureDesc t = RuntimeTextureDesc(layered ? TextureType::Texture2DArray : TextureType::Texture2D,
                                             format.format, format.usage, std::uint32_t(std::max(desc.width, 0)),
                                             std::uint32_t(std::max(desc.height, 0)), layers);
    std::vector<TextureRef>& list = OculusChainTextures();
    list.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        // A failed buffer query leaves no name to trust: the chain is given up.
        std::uint32_t name = 0;
        const bool queried = ovr->getTextureSwapChainBufferGL &&
                             ovr->getTextureSwapChainBufferGL(session, chain, i, &name) >= 0;
        TextureRef ref = queried ? AdoptRuntimeTexture(t, name, fmt::format("Oculus swapchain texture #{}", i))
                                 : TextureRef{};
        if (!IsValidTextureRef(ref)) {
            // The order matters: dropping the references queues releases, which are then processed
            // while the runtime's textures still exist, and the chain that owns those textures
            // goes last.
            list.clear();
            ProcessDeferredReleases();
            if (ovr->destroyTextureSwapChain)
                ovr->destroyTextureSwapChain(session, chain);
            length = 0;
            return nullptr;
        }
        list.push_back(std::move(ref));
    }
    // Taken after the last push_back, since growth of the vector moves its elements and would
    // leave an earlier pointer dangling.
    textures = list.data();
    return chain;
}

// The return value tells success, not the out reference: early failures leave it untouched, while
// the final check runs after it has been assigned.
void* BackendGL::OculusCreateMirrorTexture(TextureRef& out, void* session, const OvrMirrorTextureDesc& desc) {
    const OvrFunctions* ovr = GetOvrFunctions();
    if (!ovr || !ovr->createMirrorTextureWithOptionsGL || !IsRenderThread())
        return nullptr;
    void* mirror = nullptr;
    if (ovr->createMirrorTextureWithOptionsGL(session, &desc, &mirror) < 0 || !mirror) {
        YQ_LOG_ERROR("ovr_CreateMirrorTextureWithOptionsGL failed");
        return nullptr;
    }
    const OvrFormat format = FromOvrFormat(desc.format);
    const TextureDesc t =
        RuntimeTextureDesc(TextureType::Texture2D, format.format, format.usage,
                           std::uint32_t(std::max(desc.width, 0)), std::uint32_t(std::max(desc.height, 0)), 1);
    std::uint32_t name = 0;
    // As with the swap chain, the mirror texture now exists and is destroyed on both failure paths
    // below.
    if (!ovr->getMirrorTextureBufferGL || ovr->getMirrorTextureBufferGL(session, mirror, &name) < 0) {
        YQ_LOG_ERROR("ovr_GetMirrorTextureBufferGL failed");
        if (ovr->destroyMirrorTexture)
            ovr->destroyMirrorTexture(session, mirror);
        return nullptr;
    }
    out = AdoptRuntimeTexture(t, name, "Oculus mirror texture");
    if (IsValidTextureRef(out))
        return mirror;
    if (ovr->destroyMirrorTexture)
        ovr->destroyMirrorTexture(session, mirror);
    return nullptr;
}

// The caller's order is the preference, not the runtime's. With requested {A, B} and supported {B,
// A} the result is A. Without runtime functions, or without a common format, it is Unknown.
PixelFormat BackendGL::OpenXRGetSwapchainFormat(void* session, std::span<const PixelFormat> requested) {
    YQ_LOG_INFO("Requested swapchain formats (#{}):", requested.size());
    for (PixelFormat f : requested)
        YQ_LOG_INFO(" {}", FormatName(f));
    const XrFunctions* xr = GetXrFunctions();
    std::vector<std::int64_t> formats;
    if (xr && xr->enumerateSwapchainFormats) {
        // First of two calls: capacity 0 asks for the number of formats, the second call fills the
        // list. An error is logged and leaves the search to run on what is there.
        std::uint32_t count = 0;
        if (const std::int32_t r = xr->enumerateSwapchainFormats(session, 0, &count, nullptr); r < 0)
            YQ_LOG_ERROR("XR error: {}", r);
        // A runtime's count is outside input: no list beyond what a format table could hold.
        formats.assign(std::min<std::uint32_t>(count, 4096), 0);
        std::uint32_t filled = 0;
        if (const std::int32_t r = xr->enumerateSwapchainFormats(session, std::uint32_t(formats.size()), &filled,
                                                                 formats.data());
            r < 0)
            YQ_LOG_ERROR("XR error: {}", r);
    }
    YQ_LOG_INFO("Supported swapchain formats (#{}):", formats.size());
    std::vector<PixelFormat> known;
    known.reserve(formats.size());
    for (std::int64_t value : formats) {
        // The runtime's values have 64 bits and a GLenum has 32. Without the range check
        // 0x100000001 would be cut to 1 and could pass for a real format. Entries that were never
        // filled are 0 and become Unknown here.
        const PixelFormat f = value > 0 && value <= 0xFFFFFFFF ? PixelFormatFromGL(GLenum(value)) : PixelFormat::Unknown;
        if (f != PixelFormat::Unknown)
            YQ_LOG_INFO(" {}", FormatName(f));
        else
            YQ_LOG_INFO(" {}(GL const=0x{:X})", FormatName(PixelFormat::Unknown), std::uint64_t(value));
        known.push_back(f);
    }
    PixelFormat chosen = PixelFormat::Unknown;
    for (PixelFormat want : requested) {
        // The known list keeps an Unknown entry for each value without a mapping, so a requested
        // Unknown would match one of them if it were not excluded.
        if (want != PixelFormat::Unknown && std::find(known.begin(), known.end(), want) != known.end()) {
            chosen = want;
            break;
        }
    }
    YQ_LOG_INFO("Selected swapchain format={}", FormatName(chosen));
    return chosen;
}

// Fills the list with one texture per swapchain image and returns the runtime's handle. The list
// is emptied first, and each null return leaves it empty.
void* BackendGL::OpenXRCreateSwapchain(std::vector<TextureRef>& out, void* session, PixelFormat format,
                                       std::uint32_t width, std::uint32_t height, std::uint32_t samples,
                                       std::uint32_t arraySize) {
    out.clear();
    const XrFunctions* xr = GetXrFunctions();
    if (!xr || !xr->createSwapchain || !xr->enumerateSwapchainImages || !IsRenderThread())
        return nullptr;
    XrSwapchainCreateRecord info;
    info.usageFlags = kXrSwapchainUsageColorAttachment | kXrSwapchainUsageSampled;
    // OpenXR names formats on GL by their internal format constants, so the engine's format is
    // translated to GL's sized one.
    info.format = GetPixelFormatGL(format).sizedFormat;
    info.sampleCount = samples;
    info.width = width;
    info.height = height;
    info.faceCount = 1;
    info.arraySize = arraySize;
    info.mipCount = 1;
    void* swapchain = nullptr;
    if (const std::int32_t r = xr->createSwapchain(session, &info, &swapchain); r < 0)
        YQ_LOG_ERROR("XR error: {}", r);
    std::uint32_t count = 0;
    if (const std::int32_t r = xr->enumerateSwapchainImages(swapchain, 0, &count, nullptr); r < 0)
        YQ_LOG_ERROR("XR error: {}", r);
    // The cap of 256 bounds the allocation whatever count the runtime reports, and the second call
    // is told the capped capacity.
    std::vector<XrSwapchainImageGLRecord> images(std::min<std::uint32_t>(count, 256));
    std::uint32_t filled = 0;
    if (const std::int32_t r =
            xr->enumerateSwapchainImages(swapchain, std::uint32_t(images.size()), &filled, images.data());
        r < 0)
        YQ_LOG_ERROR("XR error: {}", r);
    if (!swapchain)
        return nullptr;
    out.reserve(images.size());
    // An array size of 0 or 1 gives a plain 2D texture with 1 layer, and 2 gives an array texture
    // with 2 layers.
    const TextureDesc t = RuntimeTextureDesc(arraySize <= 1 ? TextureType::Texture2D : TextureType::Texture2DArray,
                                             format, kColorAttachmentUsage, width, height,
                                             std::max(arraySize, 1u)); // no texture has 0 layers
    for (std::size_t n = 0; n < images.size(); ++n) {
        TextureRef ref = AdoptRuntimeTexture(t, images[n].image, fmt::format("OpenXR swapchain texture #{}", n));
        if (!IsValidTextureRef(ref)) {
            // Same teardown order as for an Oculus chain: references, queued releases, then the
            // swapchain owning the images.
            out.clear();
            ProcessDeferredReleases();
            if (xr->destroySwapchain)
                xr->destroySwapchain(swapchain);
            return nullptr;
        }
        out.push_back(std::move(ref));
    }
    return swapchain;
}

bool BackendGL::OpenVRSubmit(std::uint32_t eye, TextureBase* texture) {
    const VrCompositorFunctions* vr = GetVrCompositorFunctions();
    // The cast is unchecked, so the texture has to be one of this back end. Null is allowed and
    // makes the submit return false.
    auto* storage = static_cast<TextureGL*>(texture);
    if (!vr || !vr->getGenericInterface || !vr->submit || !storage || !IsRenderThread())
        return false;
    VrCompositorTexture record;
    // The GL name travels in a pointer-sized field: name 7 becomes the pointer value 7, which is
    // not an address.
    record.handle = reinterpret_cast<void*>(std::uintptr_t(storage->GetGLName()));
    // The interface belongs to one OpenVR initialisation.
    const std::uint32_t token = vr->getInitToken ? vr->getInitToken() : 0;
    // Fetched again when the token changes, and also after a failed fetch, because the pointer is
    // then still null and the next submit tries once more.
    if (!compositor_ || compositorToken_ != token) {
        std::int32_t error = 0;
        compositor_ = vr->getGenericInterface("IVRCompositor_027", &error);
        compositorToken_ = token;
    }
    if (!compositor_)
        return false;
    const std::int32_t result = vr->submit(compositor_, eye != 0 ? 1 : 0, &record, nullptr, 0);
    // The submit runs runtime code on this GL context, so the cache's slot for 2D textures is
    // reset afterwards. Slots count from 0, hence the type's value minus one.
    stateCache_.UnbindTextureTarget(std::uint32_t(TextureType::Texture2D) - 1u);
    // One flush after the second eye covers the pair. It starts the queued commands without
    // waiting for them to finish.
    if (eye == 1)
        gl::glFlush();
    // Lacking focus is no failure of the texture: the compositor is just showing something else.
    return result == kVrCompositorErrorNone || result == kVrCompositorErrorDoNotHaveFocus;
}

} // namespace yq::render
