// The loader's side of the scripted OpenXR runtime: the negotiation entry the
// OpenXR loader calls when it loads a runtime, and the script the tests fill
// (reached by name in this library).

#include "FakeXrRuntime.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// The loader's negotiation records (its interface version 1).
enum LoaderInterfaceStruct : std::int32_t {
    kStructLoaderInfo = 1,
    kStructRuntimeRequest = 3,
};
struct NegotiateLoaderInfo {
    LoaderInterfaceStruct structType;
    std::uint32_t structVersion;
    std::size_t structSize;
    std::uint32_t minInterfaceVersion;
    std::uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};
struct NegotiateRuntimeRequest {
    LoaderInterfaceStruct structType;
    std::uint32_t structVersion;
    std::size_t structSize;
    std::uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

// A program run has no test to fill the script: YQ_XR_TEST_RUNTIME_GL_IMAGES=1 gives
// its swap chains real GL images, so a device can set up there.
yq::studio::xrfake::Runtime& Script() {
    static yq::studio::xrfake::Runtime script = [] {
        yq::studio::xrfake::Runtime r;
        const char* images = std::getenv("YQ_XR_TEST_RUNTIME_GL_IMAGES");
        r.glImages = images != nullptr && std::string_view(images) == "1";
        return r;
    }();
    return script;
}

} // namespace

extern "C" __attribute__((visibility("default"))) yq::studio::xrfake::Runtime* yqXrTestRuntimeScript() {
    yq::studio::xrfake::Current() = &Script();
    return &Script();
}

extern "C" __attribute__((visibility("default"))) XrResult
xrNegotiateLoaderRuntimeInterface(const NegotiateLoaderInfo* info, NegotiateRuntimeRequest* request) {
    if (!info || !request || info->structType != kStructLoaderInfo || request->structType != kStructRuntimeRequest ||
        info->minInterfaceVersion > 1 || info->maxInterfaceVersion < 1)
        return XR_ERROR_INITIALIZATION_FAILED;
    yq::studio::xrfake::Current() = &Script();
    request->runtimeInterfaceVersion = 1;
    request->runtimeApiVersion = XR_CURRENT_API_VERSION;
    request->getInstanceProcAddr = yq::studio::xrfake::GetInstanceProcAddr;
    return XR_SUCCESS;
}
