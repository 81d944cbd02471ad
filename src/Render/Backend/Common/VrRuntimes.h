#pragma once
// The VR runtimes' side of eye swap chains, as the back ends call them: the few
// records of LibOVR, the OpenXR loader and the OpenVR compositor that are read
// or written, and a function table per runtime. The tables are installed by the
// VR area when it has loaded a runtime; without one every operation reports the
// runtime absent. Tests install fakes.

#include "Render/Backend/Common/ResourceHandle.h"

#include <cstdint>
#include <vector>

namespace yq::render {

class TextureBase;

// A texture of the back end that wraps a runtime's GL texture name.
struct TextureRef {
    ResourceHandle handle;
    TextureBase* storage = nullptr;
};

// ---- LibOVR ----
// The fields of LibOVR's swap-chain and mirror descriptions the back end reads.
struct OvrTextureSwapChainDesc {
    std::int32_t type = 0;
    std::int32_t format = 0;
    std::int32_t arraySize = 1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t mipLevels = 1;
    std::int32_t sampleCount = 1;
    std::uint8_t staticImage = 0;
    std::uint32_t miscFlags = 0;
    std::uint32_t bindFlags = 0;
};
struct OvrMirrorTextureDesc {
    std::int32_t format = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t miscFlags = 0;
    std::uint32_t mirrorOptions = 0;
};
// LibOVR's GL entry points; a negative result is a failure.
struct OvrFunctions {
    std::int32_t (*createTextureSwapChainGL)(void* session, const OvrTextureSwapChainDesc* desc, void** chain) = nullptr;
    std::int32_t (*getTextureSwapChainLength)(void* session, void* chain, std::int32_t* length) = nullptr;
    std::int32_t (*getTextureSwapChainBufferGL)(void* session, void* chain, std::int32_t index,
                                                std::uint32_t* texture) = nullptr;
    void (*destroyTextureSwapChain)(void* session, void* chain) = nullptr;
    std::int32_t (*createMirrorTextureWithOptionsGL)(void* session, const OvrMirrorTextureDesc* desc,
                                                     void** mirror) = nullptr;
    std::int32_t (*getMirrorTextureBufferGL)(void* session, void* mirror, std::uint32_t* texture) = nullptr;
    void (*destroyMirrorTexture)(void* session, void* mirror) = nullptr;
};
// LibOVR texture formats the back end recognises.
inline constexpr std::int32_t kOvrFormatRGBA8Srgb = 5;
inline constexpr std::int32_t kOvrFormatD24S8 = 12;
inline constexpr std::int32_t kOvrFormatD32Float = 13;

// ---- OpenXR ----
inline constexpr std::uint32_t kXrTypeSwapchainCreateInfo = 9;
inline constexpr std::uint32_t kXrTypeSwapchainImageOpenGL = 1000023004;
inline constexpr std::uint64_t kXrSwapchainUsageColorAttachment = 0x1;
inline constexpr std::uint64_t kXrSwapchainUsageSampled = 0x20;
struct XrSwapchainCreateRecord {
    std::uint32_t type = kXrTypeSwapchainCreateInfo;
    const void* next = nullptr;
    std::uint64_t createFlags = 0;
    std::uint64_t usageFlags = 0;
    std::int64_t format = 0;
    std::uint32_t sampleCount = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t arraySize = 0;
    std::uint32_t mipCount = 0;
};
struct XrSwapchainImageGLRecord {
    std::uint32_t type = kXrTypeSwapchainImageOpenGL;
    void* next = nullptr;
    std::uint32_t image = 0;
};
// The OpenXR loader's swap-chain calls; a negative result code is a failure.
struct XrFunctions {
    std::int32_t (*enumerateSwapchainFormats)(void* session, std::uint32_t capacity, std::uint32_t* count,
                                              std::int64_t* formats) = nullptr;
    std::int32_t (*createSwapchain)(void* session, const XrSwapchainCreateRecord* info, void** swapchain) = nullptr;
    std::int32_t (*enumerateSwapchainImages)(void* swapchain, std::uint32_t capacity, std::uint32_t* count,
                                             XrSwapchainImageGLRecord* images) = nullptr;
    std::int32_t (*destroySwapchain)(void* swapchain) = nullptr;
};

// ---- OpenVR ----
struct VrCompositorTexture {
    void* handle = nullptr;
    std::int32_t type = 1;       // OpenGL
    std::int32_t colorSpace = 1; // gamma
};
// The compositor interface ("IVRCompositor_027") and the OpenVR initialisation token.
struct VrCompositorFunctions {
    void* (*getGenericInterface)(const char* version, std::int32_t* error) = nullptr;
    std::uint32_t (*getInitToken)() = nullptr;
    // The interface's submit entry: eye, texture, bounds, flags -> compositor error.
    std::int32_t (*submit)(void* compositor, std::int32_t eye, const VrCompositorTexture* texture,
                           const void* bounds, std::int32_t flags) = nullptr;
};
inline constexpr std::int32_t kVrCompositorErrorNone = 0;
inline constexpr std::int32_t kVrCompositorErrorDoNotHaveFocus = 101;

// The installed tables (process-wide; null: the runtime is absent).
void SetOvrFunctions(const OvrFunctions* functions);
void SetXrFunctions(const XrFunctions* functions);
void SetVrCompositorFunctions(const VrCompositorFunctions* functions);
const OvrFunctions* GetOvrFunctions();
const XrFunctions* GetXrFunctions();
const VrCompositorFunctions* GetVrCompositorFunctions();

} // namespace yq::render
