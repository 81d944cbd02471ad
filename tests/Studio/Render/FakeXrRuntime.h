#pragma once
// A scripted OpenXR runtime for the OpenXR back end's tests, reached through the
// back end's injected xrGetInstanceProcAddr: the extensions it offers, the entry
// points it lacks, its views, events, frame states, action states and hand
// locations, and a record of what the back end asked of it.

#include "Studio/Render/OpenXRDevice.h"

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace yq::studio::xrfake {

struct Runtime {
    std::vector<std::string> extensions{"XR_KHR_opengl_enable"};
    XrResult createInstance = XR_SUCCESS;
    std::set<std::string> missing; // entry points the runtime does not give
    std::vector<XrViewConfigurationType> viewTypes{XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> viewSizes{{800, 600}, {800, 600}};
    std::vector<XrColorSpaceFB> colorSpaces{XR_COLOR_SPACE_REC709_FB, XR_COLOR_SPACE_QUEST_FB};
    std::deque<XrEventDataBuffer> events;
    XrBool32 shouldRender = XR_TRUE;
    XrTime displayTime = 1000;
    XrViewStateFlags viewFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
    XrPosef eyePose[2] = {{{0, 0, 0, 1}, {-0.03f, 1.6f, 0}}, {{0, 0, 0, 1}, {0.03f, 1.6f, 0}}};
    XrFovf fov[2] = {{-0.8f, 0.7f, 0.75f, -0.75f}, {-0.7f, 0.8f, 0.75f, -0.75f}};
    XrResult locateSpace = XR_SUCCESS;
    XrSpaceLocationFlags handFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    XrPosef handPose{{0, 0, 0, 1}, {0.2f, 1.0f, -0.3f}};
    // Action states by "name" or "name@/user/hand/left".
    std::map<std::string, float> floats;
    std::map<std::string, XrVector2f> vectors;
    std::map<std::string, bool> bools;
    std::set<std::string> active;
    std::set<std::string> changed;

    // What the back end did.
    std::vector<std::string> calls;
    std::vector<std::string> enabledExtensions;
    std::string applicationName;
    std::string engineName;
    XrVersion apiVersion = 0;
    bool debugChained = false;
    std::vector<std::string> paths; // index + 1 is the path
    std::string actionSetName;
    std::vector<std::string> actionNames; // index + 1 is the action
    std::vector<std::uint32_t> actionSubpaths;
    std::map<std::string, std::vector<std::string>> bindings; // profile -> "action path"
    std::vector<std::string> actionSpaces;                    // "action@hand"
    std::vector<XrHapticVibration> haptics;
    std::vector<std::string> hapticTargets;
    std::vector<std::vector<XrStructureType>> endedLayers;
    std::vector<XrCompositionLayerFlags> projectionFlags;
    std::vector<std::vector<XrCompositionLayerProjectionView>> endedViews;
    std::uint32_t acquired = 0;

    // Swap chains of real GL textures, made on the context current at creation as a
    // runtime makes them (GL 1.1 calls of the process's GL library); images are
    // acquired in turn, and each released image's centre pixel is read back, which is
    // what the headset would show. Off: chains have no images and no formats.
    bool glImages = false;
    std::uint32_t imagesPerChain = 3;
    std::vector<std::int64_t> formats{0x8058 /* GL_RGBA8 */, 0x8C43 /* GL_SRGB8_ALPHA8 */};
    struct Chain {
        std::vector<std::uint32_t> textures;
        std::uint32_t width = 0, height = 0, arraySize = 0;
        std::int64_t format = 0;
        std::uint32_t next = 0;     // the image the next acquire hands out
        std::uint32_t acquired = 0; // the image handed out last
        bool destroyed = false;
    };
    std::vector<Chain> chains; // the handle of chain i is i + 1
    struct Shown {
        std::size_t chain;
        std::uint32_t image;
        std::uint8_t centre[4];
    };
    std::vector<Shown> released;
    // The GL binding xrCreateSession was given (null members when there was none).
    void* bindingDisplay = nullptr;
    void* bindingContext = nullptr;

    std::size_t Count(const std::string& call) const {
        std::size_t n = 0;
        for (const std::string& c : calls)
            n += c == call;
        return n;
    }
    void PushState(XrSessionState state) {
        XrEventDataBuffer buffer = XrTyped<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
        auto* e = reinterpret_cast<XrEventDataSessionStateChanged*>(&buffer);
        e->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
        e->state = state;
        events.push_back(buffer);
    }
    void PushEvent(XrStructureType type) {
        XrEventDataBuffer buffer = XrTyped<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
        buffer.type = type;
        events.push_back(buffer);
    }
};

// The runtime the entry point answers for (one at a time).
Runtime*& Current();
XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);

// Installs `runtime` behind the back end while it lives.
class Scope {
public:
    explicit Scope(Runtime& runtime) {
        Current() = &runtime;
        OpenXR::SetInstanceProcAddr(GetInstanceProcAddr);
    }
    ~Scope() {
        OpenXR::SetInstanceProcAddr(nullptr);
        Current() = nullptr;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace yq::studio::xrfake
