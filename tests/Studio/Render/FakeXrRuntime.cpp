#include "FakeXrRuntime.h"

#include "Studio/Render/OpenXRPlatform.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace yq::studio::xrfake {

Runtime*& Current() {
    static Runtime* runtime = nullptr;
    return runtime;
}

namespace {

template <typename T>
T Handle(std::uintptr_t value) {
    return reinterpret_cast<T>(value);
}

Runtime& R() { return *Current(); }

void Note(const char* call) { R().calls.push_back(call); }

std::string PathText(XrPath path) {
    return path != XR_NULL_PATH && path <= R().paths.size() ? R().paths[path - 1] : std::string();
}

std::string ActionKey(XrAction action, XrPath subaction) {
    const auto index = reinterpret_cast<std::uintptr_t>(action);
    std::string key = index >= 1 && index <= R().actionNames.size() ? R().actionNames[index - 1] : "?";
    if (subaction != XR_NULL_PATH)
        key += "@" + PathText(subaction);
    return key;
}

template <typename T>
XrResult Enumerate(const std::vector<T>& list, std::uint32_t capacity, std::uint32_t* count, T* out) {
    *count = std::uint32_t(list.size());
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < list.size())
        return XR_ERROR_SIZE_INSUFFICIENT;
    std::copy(list.begin(), list.end(), out);
    return XR_SUCCESS;
}

using Table = std::map<std::string, PFN_xrVoidFunction>;

template <typename Fn>
void Add(Table& table, const char* name, Fn fn) {
    table[name] = reinterpret_cast<PFN_xrVoidFunction>(fn);
}

const Table& Functions() {
    static const Table table = [] {
        Table t;
        Add(t, "xrEnumerateInstanceExtensionProperties",
            +[](const char*, std::uint32_t capacity, std::uint32_t* count, XrExtensionProperties* out) {
                *count = std::uint32_t(R().extensions.size());
                for (std::uint32_t i = 0; out && i < capacity && i < *count; ++i)
                    std::strncpy(out[i].extensionName, R().extensions[i].c_str(), XR_MAX_EXTENSION_NAME_SIZE - 1);
                return XR_SUCCESS;
            });
        Add(t, "xrCreateInstance", +[](const XrInstanceCreateInfo* info, XrInstance* instance) {
            Note("xrCreateInstance");
            for (std::uint32_t i = 0; i < info->enabledExtensionCount; ++i)
                R().enabledExtensions.push_back(info->enabledExtensionNames[i]);
            R().applicationName = info->applicationInfo.applicationName;
            R().engineName = info->applicationInfo.engineName;
            R().apiVersion = info->applicationInfo.apiVersion;
            R().debugChained = info->next != nullptr;
            if (XR_FAILED(R().createInstance))
                return R().createInstance;
            *instance = Handle<XrInstance>(0x10);
            return XR_SUCCESS;
        });
        Add(t, "xrGetInstanceProperties", +[](XrInstance, XrInstanceProperties* p) {
            std::strcpy(p->runtimeName, "Scripted runtime");
            p->runtimeVersion = XR_MAKE_VERSION(2, 5, 7);
            return XR_SUCCESS;
        });
        Add(t, "xrGetSystem", +[](XrInstance, const XrSystemGetInfo*, XrSystemId* id) {
            Note("xrGetSystem");
            *id = 7;
            return XR_SUCCESS;
        });
        Add(t, "xrGetOpenGLGraphicsRequirementsKHR", +[](XrInstance, XrSystemId, XrGraphicsRequirementsOpenGLKHR* g) {
            g->minApiVersionSupported = XR_MAKE_VERSION(4, 3, 0);
            g->maxApiVersionSupported = XR_MAKE_VERSION(4, 6, 0);
            return XR_SUCCESS;
        });
        Add(t, "xrGetSystemProperties", +[](XrInstance, XrSystemId, XrSystemProperties* p) {
            std::strcpy(p->systemName, "Scripted headset");
            p->vendorId = 42;
            p->graphicsProperties.maxSwapchainImageWidth = 4096;
            p->graphicsProperties.maxSwapchainImageHeight = 4096;
            p->graphicsProperties.maxLayerCount = 16;
            p->trackingProperties.orientationTracking = XR_TRUE;
            return XR_SUCCESS;
        });
        Add(t, "xrCreateSession", +[](XrInstance, const XrSessionCreateInfo*, XrSession* s) {
            Note("xrCreateSession");
            *s = Handle<XrSession>(0x20);
            return XR_SUCCESS;
        });
        Add(t, "xrDestroySession", +[](XrSession) {
            Note("xrDestroySession");
            return XR_SUCCESS;
        });
        Add(t, "xrDestroyInstance", +[](XrInstance) {
            Note("xrDestroyInstance");
            return XR_SUCCESS;
        });
        Add(t, "xrEnumerateViewConfigurations",
            +[](XrInstance, XrSystemId, std::uint32_t capacity, std::uint32_t* count, XrViewConfigurationType* out) {
                return Enumerate(R().viewTypes, capacity, count, out);
            });
        Add(t, "xrEnumerateViewConfigurationViews",
            +[](XrInstance, XrSystemId, XrViewConfigurationType, std::uint32_t capacity, std::uint32_t* count,
                XrViewConfigurationView* out) {
                std::vector<XrViewConfigurationView> list;
                for (auto [w, h] : R().viewSizes) {
                    XrViewConfigurationView v = XrTyped<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW);
                    v.recommendedImageRectWidth = w;
                    v.recommendedImageRectHeight = h;
                    v.maxImageRectWidth = 2 * w;
                    v.maxImageRectHeight = 2 * h;
                    v.recommendedSwapchainSampleCount = 1;
                    v.maxSwapchainSampleCount = 4;
                    list.push_back(v);
                }
                return Enumerate(list, capacity, count, out);
            });
        Add(t, "xrCreateReferenceSpace", +[](XrSession, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
            Note(info->referenceSpaceType == XR_REFERENCE_SPACE_TYPE_LOCAL ? "xrCreateReferenceSpace LOCAL"
                                                                            : "xrCreateReferenceSpace");
            *space = Handle<XrSpace>(0x30);
            return XR_SUCCESS;
        });
        Add(t, "xrDestroySpace", +[](XrSpace) {
            Note("xrDestroySpace");
            return XR_SUCCESS;
        });
        Add(t, "xrCreateActionSet", +[](XrInstance, const XrActionSetCreateInfo* info, XrActionSet* set) {
            R().actionSetName = std::string(info->actionSetName) + "|" + info->localizedActionSetName;
            *set = Handle<XrActionSet>(0x40);
            return XR_SUCCESS;
        });
        Add(t, "xrStringToPath", +[](XrInstance, const char* text, XrPath* path) {
            auto& paths = R().paths;
            auto found = std::find(paths.begin(), paths.end(), text);
            if (found == paths.end())
                found = paths.insert(paths.end(), text);
            *path = XrPath(found - paths.begin() + 1);
            return XR_SUCCESS;
        });
        Add(t, "xrCreateAction", +[](XrActionSet, const XrActionCreateInfo* info, XrAction* action) {
            R().actionNames.push_back(std::string(info->actionName) + "|" + info->localizedActionName);
            R().actionSubpaths.push_back(info->countSubactionPaths);
            *action = Handle<XrAction>(R().actionNames.size());
            return XR_SUCCESS;
        });
        Add(t, "xrSuggestInteractionProfileBindings", +[](XrInstance, const XrInteractionProfileSuggestedBinding* s) {
            std::vector<std::string>& list = R().bindings[PathText(s->interactionProfile)];
            for (std::uint32_t i = 0; i < s->countSuggestedBindings; ++i)
                list.push_back(ActionKey(s->suggestedBindings[i].action, XR_NULL_PATH) + " " +
                               PathText(s->suggestedBindings[i].binding));
            return XR_SUCCESS;
        });
        Add(t, "xrCreateActionSpace", +[](XrSession, const XrActionSpaceCreateInfo* info, XrSpace* space) {
            R().actionSpaces.push_back(ActionKey(info->action, info->subactionPath));
            *space = Handle<XrSpace>(0x1000 + R().actionSpaces.size());
            return XR_SUCCESS;
        });
        Add(t, "xrAttachSessionActionSets", +[](XrSession, const XrSessionActionSetsAttachInfo*) {
            Note("xrAttachSessionActionSets");
            return XR_SUCCESS;
        });
        Add(t, "xrSyncActions", +[](XrSession, const XrActionsSyncInfo*) {
            Note("xrSyncActions");
            return XR_SUCCESS;
        });
        Add(t, "xrGetActionStateFloat", +[](XrSession, const XrActionStateGetInfo* info, XrActionStateFloat* s) {
            const std::string key = ActionKey(info->action, info->subactionPath);
            s->currentState = R().floats.count(key) ? R().floats[key] : 0.0f;
            s->isActive = R().active.count(key) != 0;
            return XR_SUCCESS;
        });
        Add(t, "xrGetActionStatePose", +[](XrSession, const XrActionStateGetInfo* info, XrActionStatePose* s) {
            s->isActive = R().active.count(ActionKey(info->action, info->subactionPath)) != 0;
            return XR_SUCCESS;
        });
        Add(t, "xrGetActionStateVector2f",
            +[](XrSession, const XrActionStateGetInfo* info, XrActionStateVector2f* s) {
                const std::string key = ActionKey(info->action, info->subactionPath);
                s->currentState = R().vectors.count(key) ? R().vectors[key] : XrVector2f{0, 0};
                s->isActive = R().active.count(key) != 0;
                return XR_SUCCESS;
            });
        Add(t, "xrGetActionStateBoolean",
            +[](XrSession, const XrActionStateGetInfo* info, XrActionStateBoolean* s) {
                const std::string key = ActionKey(info->action, info->subactionPath);
                s->currentState = R().bools.count(key) && R().bools[key];
                s->isActive = R().active.count(key) != 0;
                s->changedSinceLastSync = R().changed.count(key) != 0;
                return XR_SUCCESS;
            });
        Add(t, "xrRequestExitSession", +[](XrSession) {
            Note("xrRequestExitSession");
            return XR_SUCCESS;
        });
        Add(t, "xrApplyHapticFeedback",
            +[](XrSession, const XrHapticActionInfo* info, const XrHapticBaseHeader* header) {
                R().haptics.push_back(*reinterpret_cast<const XrHapticVibration*>(header));
                R().hapticTargets.push_back(ActionKey(info->action, info->subactionPath));
                return XR_SUCCESS;
            });
        Add(t, "xrPollEvent", +[](XrInstance, XrEventDataBuffer* buffer) {
            if (R().events.empty())
                return XR_EVENT_UNAVAILABLE;
            *buffer = R().events.front();
            R().events.pop_front();
            return XR_SUCCESS;
        });
        Add(t, "xrBeginSession", +[](XrSession, const XrSessionBeginInfo*) {
            Note("xrBeginSession");
            return XR_SUCCESS;
        });
        Add(t, "xrEndSession", +[](XrSession) {
            Note("xrEndSession");
            return XR_SUCCESS;
        });
        Add(t, "xrWaitFrame", +[](XrSession, const XrFrameWaitInfo*, XrFrameState* state) {
            Note("xrWaitFrame");
            state->shouldRender = R().shouldRender;
            state->predictedDisplayTime = R().displayTime;
            return XR_SUCCESS;
        });
        Add(t, "xrBeginFrame", +[](XrSession, const XrFrameBeginInfo*) {
            Note("xrBeginFrame");
            return XR_SUCCESS;
        });
        Add(t, "xrEndFrame", +[](XrSession, const XrFrameEndInfo* info) {
            Note("xrEndFrame");
            std::vector<XrStructureType> types;
            for (std::uint32_t i = 0; i < info->layerCount; ++i) {
                types.push_back(info->layers[i]->type);
                if (info->layers[i]->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
                    const auto* p = reinterpret_cast<const XrCompositionLayerProjection*>(info->layers[i]);
                    R().projectionFlags.push_back(p->layerFlags);
                    R().endedViews.emplace_back(p->views, p->views + p->viewCount);
                }
            }
            R().endedLayers.push_back(types);
            return XR_SUCCESS;
        });
        Add(t, "xrLocateViews",
            +[](XrSession, const XrViewLocateInfo*, XrViewState* state, std::uint32_t capacity, std::uint32_t* count,
                XrView* views) {
                Note("xrLocateViews");
                state->viewStateFlags = R().viewFlags;
                *count = 2;
                for (std::uint32_t i = 0; i < capacity && i < 2; ++i) {
                    views[i].pose = R().eyePose[i];
                    views[i].fov = R().fov[i];
                }
                return XR_SUCCESS;
            });
        Add(t, "xrLocateSpace", +[](XrSpace, XrSpace, XrTime, XrSpaceLocation* location) {
            location->locationFlags = R().handFlags;
            location->pose = R().handPose;
            return R().locateSpace;
        });
        Add(t, "xrAcquireSwapchainImage", +[](XrSwapchain, const XrSwapchainImageAcquireInfo*, std::uint32_t* index) {
            Note("xrAcquireSwapchainImage");
            *index = R().acquired;
            return XR_SUCCESS;
        });
        Add(t, "xrWaitSwapchainImage", +[](XrSwapchain, const XrSwapchainImageWaitInfo* wait) {
            Note(wait->timeout == XR_INFINITE_DURATION ? "xrWaitSwapchainImage infinite" : "xrWaitSwapchainImage");
            return XR_SUCCESS;
        });
        Add(t, "xrReleaseSwapchainImage", +[](XrSwapchain, const XrSwapchainImageReleaseInfo*) {
            Note("xrReleaseSwapchainImage");
            return XR_SUCCESS;
        });
        Add(t, "xrDestroySwapchain", +[](XrSwapchain) {
            Note("xrDestroySwapchain");
            return XR_SUCCESS;
        });
        Add(t, "xrEnumerateSwapchainFormats",
            +[](XrSession, std::uint32_t, std::uint32_t* count, std::int64_t*) {
                *count = 0;
                return XR_SUCCESS;
            });
        Add(t, "xrCreateSwapchain", +[](XrSession, const XrSwapchainCreateInfo*, XrSwapchain* chain) {
            *chain = Handle<XrSwapchain>(0x80);
            return XR_SUCCESS;
        });
        Add(t, "xrEnumerateSwapchainImages",
            +[](XrSwapchain, std::uint32_t, std::uint32_t* count, XrSwapchainImageBaseHeader*) {
                *count = 0;
                return XR_SUCCESS;
            });
        Add(t, "xrCreateDebugUtilsMessengerEXT",
            +[](XrInstance, const XrDebugUtilsMessengerCreateInfoEXT*, XrDebugUtilsMessengerEXT* m) {
                Note("xrCreateDebugUtilsMessengerEXT");
                *m = Handle<XrDebugUtilsMessengerEXT>(0x70);
                return XR_SUCCESS;
            });
        Add(t, "xrDestroyDebugUtilsMessengerEXT", +[](XrDebugUtilsMessengerEXT) {
            Note("xrDestroyDebugUtilsMessengerEXT");
            return XR_SUCCESS;
        });
        Add(t, "xrCreatePassthroughFB", +[](XrSession, const XrPassthroughCreateInfoFB*, XrPassthroughFB* p) {
            Note("xrCreatePassthroughFB");
            *p = Handle<XrPassthroughFB>(0x50);
            return XR_SUCCESS;
        });
        Add(t, "xrDestroyPassthroughFB", +[](XrPassthroughFB) {
            Note("xrDestroyPassthroughFB");
            return XR_SUCCESS;
        });
        Add(t, "xrPassthroughStartFB", +[](XrPassthroughFB) {
            Note("xrPassthroughStartFB");
            return XR_SUCCESS;
        });
        Add(t, "xrPassthroughPauseFB", +[](XrPassthroughFB) {
            Note("xrPassthroughPauseFB");
            return XR_SUCCESS;
        });
        Add(t, "xrCreatePassthroughLayerFB",
            +[](XrSession, const XrPassthroughLayerCreateInfoFB* info, XrPassthroughLayerFB* layer) {
                Note(info->flags == XR_PASSTHROUGH_IS_RUNNING_AT_CREATION_BIT_FB &&
                             info->purpose == XR_PASSTHROUGH_LAYER_PURPOSE_RECONSTRUCTION_FB
                         ? "xrCreatePassthroughLayerFB running reconstruction"
                         : "xrCreatePassthroughLayerFB");
                *layer = Handle<XrPassthroughLayerFB>(0x60);
                return XR_SUCCESS;
            });
        Add(t, "xrDestroyPassthroughLayerFB", +[](XrPassthroughLayerFB) {
            Note("xrDestroyPassthroughLayerFB");
            return XR_SUCCESS;
        });
        for (const char* unused : {"xrPassthroughLayerPauseFB", "xrPassthroughLayerResumeFB",
                                   "xrPassthroughLayerSetStyleFB", "xrCreateGeometryInstanceFB",
                                   "xrDestroyGeometryInstanceFB", "xrGeometryInstanceSetTransformFB"})
            Add(t, unused, +[] { return XR_SUCCESS; });
        Add(t, "xrEnumerateColorSpacesFB",
            +[](XrSession, std::uint32_t capacity, std::uint32_t* count, XrColorSpaceFB* out) {
                return Enumerate(R().colorSpaces, capacity, count, out);
            });
        Add(t, "xrSetColorSpaceFB", +[](XrSession, XrColorSpaceFB) {
            Note("xrSetColorSpaceFB");
            return XR_SUCCESS;
        });
        return t;
    }();
    return table;
}

} // namespace

XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
    *function = nullptr;
    if (!Current() || R().missing.count(name))
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    const auto found = Functions().find(name);
    if (found == Functions().end())
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    *function = found->second;
    return XR_SUCCESS;
}

} // namespace yq::studio::xrfake
