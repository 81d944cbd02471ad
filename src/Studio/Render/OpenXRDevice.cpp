#include "Studio/Render/OpenXRDevice.h"

#include "Studio/Render/OpenXRPlatform.h"

#include <openxr/openxr_reflection.h>

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Studio/Render/VRGraphics.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace yq::studio {

// ---- names ------------------------------------------------------------------------------------------

#define YQ_XR_NAME_CASE(name, value) \
    case name:                       \
        return #name;

const char* XrResultName(XrResult result) {
    switch (result) {
        XR_LIST_ENUM_XrResult(YQ_XR_NAME_CASE) default : return "unknown result XR_?";
    }
}

const char* XrSessionStateName(XrSessionState state) {
    switch (state) {
        XR_LIST_ENUM_XrSessionState(YQ_XR_NAME_CASE) default : return "unknown session state XR_SESSION_STATE_?";
    }
}

const char* XrStructureTypeName(XrStructureType type) {
    switch (type) {
        XR_LIST_ENUM_XrStructureType(YQ_XR_NAME_CASE) default : return "unknown structure type XR_TYPE_?";
    }
}

const char* XrColorSpaceName(XrColorSpaceFB space) {
    switch (space) {
        XR_LIST_ENUM_XrColorSpaceFB(YQ_XR_NAME_CASE) default : return "unknown color space XR_COLOR_SPACE_?";
    }
}

#undef YQ_XR_NAME_CASE

namespace {

// XR_META_headset_id is newer than the headers this builds with.
constexpr const char* kHeadsetIdExtension = "XR_META_headset_id";
constexpr XrStructureType kTypeSystemHeadsetIdPropertiesMeta = XrStructureType(1000245000);
struct SystemHeadsetIdPropertiesMeta {
    XrStructureType type = kTypeSystemHeadsetIdPropertiesMeta;
    void* next = nullptr;
    std::uint8_t id[16] = {};
};

// ---- entry points ------------------------------------------------------------------------------------

PFN_xrGetInstanceProcAddr gInjected = nullptr;

PFN_xrGetInstanceProcAddr LoaderEntry() {
    if (gInjected)
        return gInjected;
    static PFN_xrGetInstanceProcAddr loaded = [] {
        void* library = dlopen("libopenxr_loader.so.1", RTLD_NOW | RTLD_LOCAL);
        return library ? reinterpret_cast<PFN_xrGetInstanceProcAddr>(dlsym(library, "xrGetInstanceProcAddr"))
                       : nullptr;
    }();
    return loaded;
}

// The core functions, fetched once the instance exists, in this order.
#define YQ_XR_CORE_FUNCTIONS(_) \
    _(xrGetInstanceProperties) \
    _(xrGetSystem) \
    _(xrGetSystemProperties) \
    _(xrCreateSession) \
    _(xrDestroySession) \
    _(xrDestroyInstance) \
    _(xrEnumerateViewConfigurations) \
    _(xrEnumerateViewConfigurationViews) \
    _(xrCreateReferenceSpace) \
    _(xrDestroySpace) \
    _(xrCreateActionSet) \
    _(xrStringToPath) \
    _(xrCreateAction) \
    _(xrSuggestInteractionProfileBindings) \
    _(xrCreateActionSpace) \
    _(xrAttachSessionActionSets) \
    _(xrSyncActions) \
    _(xrGetActionStateFloat) \
    _(xrGetActionStatePose) \
    _(xrGetActionStateVector2f) \
    _(xrGetActionStateBoolean) \
    _(xrRequestExitSession) \
    _(xrApplyHapticFeedback) \
    _(xrPollEvent) \
    _(xrBeginSession) \
    _(xrEndSession) \
    _(xrWaitFrame) \
    _(xrBeginFrame) \
    _(xrEndFrame) \
    _(xrLocateViews) \
    _(xrLocateSpace) \
    _(xrAcquireSwapchainImage) \
    _(xrWaitSwapchainImage) \
    _(xrReleaseSwapchainImage) \
    _(xrDestroySwapchain) \
    _(xrEnumerateSwapchainFormats) \
    _(xrCreateSwapchain) \
    _(xrEnumerateSwapchainImages)

// XR_FB_passthrough, in this order.
#define YQ_XR_PASSTHROUGH_FUNCTIONS(_) \
    _(xrCreatePassthroughFB) \
    _(xrDestroyPassthroughFB) \
    _(xrPassthroughStartFB) \
    _(xrPassthroughPauseFB) \
    _(xrCreatePassthroughLayerFB) \
    _(xrDestroyPassthroughLayerFB) \
    _(xrPassthroughLayerPauseFB) \
    _(xrPassthroughLayerResumeFB) \
    _(xrPassthroughLayerSetStyleFB) \
    _(xrCreateGeometryInstanceFB) \
    _(xrDestroyGeometryInstanceFB) \
    _(xrGeometryInstanceSetTransformFB)

#define YQ_XR_DECLARE(name) PFN_##name name = nullptr;
#define YQ_XR_ENTRY(name) {#name, reinterpret_cast<PFN_xrVoidFunction*>(&table.name)},

struct CoreTable {
    YQ_XR_CORE_FUNCTIONS(YQ_XR_DECLARE)
};
struct ExtensionTable {
    PFN_xrGetOpenGLGraphicsRequirementsKHR xrGetOpenGLGraphicsRequirementsKHR = nullptr;
    YQ_XR_PASSTHROUGH_FUNCTIONS(YQ_XR_DECLARE)
    PFN_xrEnumerateColorSpacesFB xrEnumerateColorSpacesFB = nullptr;
    PFN_xrSetColorSpaceFB xrSetColorSpaceFB = nullptr;
};

struct TableEntry {
    const char* name;
    PFN_xrVoidFunction* slot;
};

// Fetches in order while every fetch succeeded; a function answered without a
// pointer counts as unsupported. Each function left unfetched is reported.
bool LoadFunctions(XrInstance instance, std::initializer_list<TableEntry> entries) {
    XrResult first = XR_SUCCESS;
    const PFN_xrGetInstanceProcAddr entry = LoaderEntry();
    for (const TableEntry& e : entries) {
        if (first == XR_SUCCESS) {
            *e.slot = nullptr;
            XrResult r = entry ? entry(instance, e.name, e.slot) : XR_ERROR_RUNTIME_UNAVAILABLE;
            if (r == XR_SUCCESS && !*e.slot)
                r = XR_ERROR_FUNCTION_UNSUPPORTED;
            if (r != XR_SUCCESS) {
                *e.slot = nullptr;
                first = r;
            }
            continue;
        }
        *e.slot = nullptr;
        YQ_LOG_ERROR("failed to load function pointer for {} with error {}", e.name, XrResultName(first));
    }
    return first == XR_SUCCESS;
}

// ---- process-wide state ------------------------------------------------------------------------------

XrSystemId systemId = XR_NULL_SYSTEM_ID;
render::BackendType adapterType = render::BackendType::Unknown;
bool debugUtils = false;
CoreTable core;
ExtensionTable ext;
XrGraphicsBindingOpenGLXlibKHR graphicsBinding{};
bool graphicsBindingCaptured = false;

struct ActionRow {
    const char* name;
    const char* localized;
    XrActionType type;
    std::uint8_t hands; // 1 left, 2 right, 3 both
};
enum ActionId : std::size_t {
    GrabObject, HandPose, PointerPose, VibrateHand, QuitSession, MenuClickLeft, MenuClickRight, ShoulderClickLeft,
    ShoulderClickRight, TrackpadLeft, TrackpadRight, MoveCamera, RotateCamera, GripLeft, GripRight,
    ThumbStickClickLeft, ThumbStickClickRight, AButtonRight, BButtonRight, AButtonLeft, BButtonLeft, ActionCount
};
constexpr ActionRow kActions[ActionCount] = {
    {"grab_object", "Grab Object", XR_ACTION_TYPE_FLOAT_INPUT, 3},
    {"hand_pose", "Hand Pose", XR_ACTION_TYPE_POSE_INPUT, 3},
    {"pointer_pose", "Pointer Pose", XR_ACTION_TYPE_POSE_INPUT, 3},
    {"vibrate_hand", "Vibrate Hand", XR_ACTION_TYPE_VIBRATION_OUTPUT, 3},
    {"quit_session", "Quit Session", XR_ACTION_TYPE_BOOLEAN_INPUT, 0},
    {"menu_click_left", "Menu Click Left", XR_ACTION_TYPE_BOOLEAN_INPUT, 1},
    {"menu_click_right", "Menu Click Right", XR_ACTION_TYPE_BOOLEAN_INPUT, 2},
    {"shoulder_click_left", "Shoulder Click Left", XR_ACTION_TYPE_BOOLEAN_INPUT, 1},
    {"shoulder_click_right", "Shoulder Click Right", XR_ACTION_TYPE_BOOLEAN_INPUT, 2},
    {"trackpad_left", "Trackpad Left", XR_ACTION_TYPE_VECTOR2F_INPUT, 1},
    {"trackpad_right", "Trackpad Right", XR_ACTION_TYPE_VECTOR2F_INPUT, 2},
    {"move_camera", "Move Camera", XR_ACTION_TYPE_VECTOR2F_INPUT, 1},
    {"rotate_camera", "Rotate Camera", XR_ACTION_TYPE_VECTOR2F_INPUT, 2},
    {"grip_left", "Grip left", XR_ACTION_TYPE_FLOAT_INPUT, 1},
    {"grip_right", "Grip right", XR_ACTION_TYPE_FLOAT_INPUT, 2},
    {"thumb_stick_click_left", "Thumb stick click left", XR_ACTION_TYPE_BOOLEAN_INPUT, 1},
    {"thumb_stick_click_right", "Thumb stick click right", XR_ACTION_TYPE_BOOLEAN_INPUT, 2},
    {"a_button_right", "Button A right", XR_ACTION_TYPE_BOOLEAN_INPUT, 2},
    {"b_button_right", "Button B right", XR_ACTION_TYPE_BOOLEAN_INPUT, 2},
    {"a_button_left", "Button A left", XR_ACTION_TYPE_BOOLEAN_INPUT, 1},
    {"b_button_left", "Button B left", XR_ACTION_TYPE_BOOLEAN_INPUT, 1},
};

// One suggested binding: the action, the hands it is bound for, the component.
struct BindingRow {
    ActionId action;
    std::uint8_t hands;
    const char* component;
};
struct ProfileRow {
    const char* path;
    std::vector<BindingRow> bindings;
};
const std::vector<ProfileRow>& Profiles() {
    static const std::vector<ProfileRow> profiles = {
        {"/interaction_profiles/oculus/touch_controller",
         {{GrabObject, 3, "input/trigger/value"}, {HandPose, 3, "input/grip/pose"}, {PointerPose, 3, "input/aim/pose"},
          {VibrateHand, 3, "output/haptic"}, {QuitSession, 1, "input/menu/click"}, {MoveCamera, 1, "input/thumbstick"},
          {RotateCamera, 2, "input/thumbstick"}, {GripLeft, 1, "input/squeeze/value"},
          {GripRight, 2, "input/squeeze/value"}, {ThumbStickClickLeft, 1, "input/thumbstick/click"},
          {ThumbStickClickRight, 2, "input/thumbstick/click"}, {AButtonLeft, 1, "input/x/click"},
          {BButtonLeft, 1, "input/y/click"}, {AButtonRight, 2, "input/a/click"}, {BButtonRight, 2, "input/b/click"}}},
        {"/interaction_profiles/valve/index_controller",
         {{GrabObject, 3, "input/trigger/value"}, {HandPose, 3, "input/grip/pose"}, {PointerPose, 3, "input/aim/pose"},
          {VibrateHand, 3, "output/haptic"}, {MoveCamera, 1, "input/thumbstick"}, {RotateCamera, 2, "input/thumbstick"},
          {GripLeft, 1, "input/squeeze/value"}, {GripRight, 2, "input/squeeze/value"},
          {ThumbStickClickLeft, 1, "input/thumbstick/click"}, {ThumbStickClickRight, 2, "input/thumbstick/click"},
          {AButtonLeft, 1, "input/a/click"}, {BButtonLeft, 1, "input/b/click"}, {AButtonRight, 2, "input/a/click"},
          {BButtonRight, 2, "input/b/click"}}},
        {"/interaction_profiles/htc/vive_controller",
         {{GrabObject, 3, "input/trigger/value"}, {HandPose, 3, "input/grip/pose"}, {PointerPose, 3, "input/aim/pose"},
          {VibrateHand, 3, "output/haptic"}, {QuitSession, 3, "input/menu/click"}}},
        {"/interaction_profiles/khr/simple_controller",
         {{GrabObject, 3, "input/select/click"}, {HandPose, 3, "input/grip/pose"}, {PointerPose, 3, "input/aim/pose"},
          {VibrateHand, 3, "output/haptic"}, {QuitSession, 3, "input/menu/click"}}},
        {"/interaction_profiles/microsoft/motion_controller",
         {{HandPose, 3, "input/grip/pose"}, {VibrateHand, 3, "output/haptic"}, {QuitSession, 3, "input/menu/click"}}},
    };
    return profiles;
}
constexpr const char* kHandPaths[2] = {"/user/hand/left", "/user/hand/right"};

XrActionSet actionSet = XR_NULL_HANDLE;
std::array<XrPath, 2> handPaths{XR_NULL_PATH, XR_NULL_PATH};
std::array<XrAction, ActionCount> actions{};
std::array<XrSpace, 2> gripSpaces{XR_NULL_HANDLE, XR_NULL_HANDLE};
std::array<XrSpace, 2> aimSpaces{XR_NULL_HANDLE, XR_NULL_HANDLE};
std::array<bool, 2> gripActive{false, false};
std::array<bool, 2> aimActive{false, false};

std::vector<XrView> views;
std::vector<const XrCompositionLayerBaseHeader*> layers;
XrCompositionLayerPassthroughFB passthroughLayer{XR_TYPE_COMPOSITION_LAYER_PASSTHROUGH_FB, nullptr, 0, XR_NULL_HANDLE,
                                                  XR_NULL_HANDLE};
XrCompositionLayerProjection projectionLayer{XR_TYPE_COMPOSITION_LAYER_PROJECTION, nullptr, 0, XR_NULL_HANDLE, 0,
                                             nullptr};

// ---- result checks -----------------------------------------------------------------------------------

#define XR_CHECK(call)                                                    \
    do {                                                                  \
        const XrResult xrCheckResult = (call);                            \
        if (XR_FAILED(xrCheckResult))                                     \
            YQ_LOG_ERROR("XR error: {}", XrResultName(xrCheckResult));    \
    } while (false)

// The qualified name of the function a check is written in, as a constant of its own:
// a check that sits inside an expression cannot declare its log place, yet its lines
// belong to the function that made the call, not to the helper that writes them.
template <::yq::Logging::detail::FunctionName Name>
constexpr const char* QualifiedName() {
    return Name.text;
}

// Logs the call's text with the outcome at the caller's place; true on success.
#define XR_CHECK_VERBOSE(text, call)                                                                        \
    CheckVerbose((call), text,                                                                              \
                 ::spdlog::source_loc{__FILE__, __LINE__,                                                   \
                                      QualifiedName<::yq::Logging::detail::FunctionName<sizeof(__PRETTY_FUNCTION__)>{ \
                                          __PRETTY_FUNCTION__}>()})
bool CheckVerbose(XrResult result, const char* text, const spdlog::source_loc& place) {
    if (XR_FAILED(result)) {
        YQ_LOG_AT_PLACE(place, spdlog::level::err, "{} returns XR error: {}", text, XrResultName(result));
        return false;
    }
    YQ_LOG_AT_PLACE(place, spdlog::level::debug, "{} passed", text);
    return true;
}

// A call through an entry point that may be missing: a missing one fails.
template <typename Fn, typename... Args>
XrResult Call(Fn fn, Args... args) {
    return fn ? fn(args...) : XR_ERROR_FUNCTION_UNSUPPORTED;
}

// ---- the render back end's swap-chain table ----------------------------------------------------------

std::int32_t EnumerateSwapchainFormatsThunk(void* session, std::uint32_t capacity, std::uint32_t* count,
                                            std::int64_t* formats) {
    return Call(core.xrEnumerateSwapchainFormats, XrSession(session), capacity, count, formats);
}
std::int32_t CreateSwapchainThunk(void* session, const render::XrSwapchainCreateRecord* info, void** swapchain) {
    XrSwapchainCreateInfo create = XrTyped<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
    create.createFlags = info->createFlags;
    create.usageFlags = info->usageFlags;
    create.format = info->format;
    create.sampleCount = info->sampleCount;
    create.width = info->width;
    create.height = info->height;
    create.faceCount = info->faceCount;
    create.arraySize = info->arraySize;
    create.mipCount = info->mipCount;
    XrSwapchain chain = XR_NULL_HANDLE;
    const XrResult r = Call(core.xrCreateSwapchain, XrSession(session), &create, &chain);
    *swapchain = chain;
    return r;
}
std::int32_t EnumerateSwapchainImagesThunk(void* swapchain, std::uint32_t capacity, std::uint32_t* count,
                                           render::XrSwapchainImageGLRecord* images) {
    std::vector<XrSwapchainImageOpenGLKHR> list(capacity, XrTyped<XrSwapchainImageOpenGLKHR>(XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR));
    const XrResult r =
        Call(core.xrEnumerateSwapchainImages, XrSwapchain(swapchain), capacity, count,
             capacity ? reinterpret_cast<XrSwapchainImageBaseHeader*>(list.data()) : nullptr);
    for (std::uint32_t i = 0; images && i < capacity && i < *count; ++i)
        images[i].image = list[i].image;
    return r;
}
std::int32_t DestroySwapchainThunk(void* swapchain) { return Call(core.xrDestroySwapchain, XrSwapchain(swapchain)); }

const render::XrFunctions kRenderTable{EnumerateSwapchainFormatsThunk, CreateSwapchainThunk,
                                       EnumerateSwapchainImagesThunk, DestroySwapchainThunk};

// ---- debug utils -------------------------------------------------------------------------------------

struct DebugUtilsEXT {
    static XrBool32 XRAPI_CALL DebugCallback(XrDebugUtilsMessageSeverityFlagsEXT severity,
                                             XrDebugUtilsMessageTypeFlagsEXT types,
                                             const XrDebugUtilsMessengerCallbackDataEXT* data, void* user) {
        (void)types;
        (void)user;
        const char* function = data && data->functionName ? data->functionName : "no function";
        const char* message = data && data->message ? data->message : "no message";
        switch (severity) {
        case XR_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT:
            YQ_LOG_TRACE("{}: {}", function, message);
            break;
        case XR_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT:
            YQ_LOG_INFO("{}: {}", function, message);
            break;
        case XR_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT:
            YQ_LOG_WARN("{}: {}", function, message);
            break;
        case XR_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT:
            YQ_LOG_ERROR("{}: {}", function, message);
            break;
        default:
            YQ_LOG_WARN("missing OpenXR severity handler");
            YQ_LOG_WARN("{}: {}", function, message);
            break;
        }
        return XR_FALSE;
    }
};

// The GLX context current on this thread, captured once per process.
void CaptureGraphicsBinding() {
    if (graphicsBindingCaptured)
        return;
    graphicsBindingCaptured = true;
    graphicsBinding = XrTyped<XrGraphicsBindingOpenGLXlibKHR>(XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR);
    // Whatever GL library the process has loaded answers; none: no context.
    using CurrentDisplay = Display* (*)();
    using CurrentDrawable = GLXDrawable (*)();
    using CurrentContext = GLXContext (*)();
    auto display = reinterpret_cast<CurrentDisplay>(dlsym(RTLD_DEFAULT, "glXGetCurrentDisplay"));
    auto drawable = reinterpret_cast<CurrentDrawable>(dlsym(RTLD_DEFAULT, "glXGetCurrentDrawable"));
    auto context = reinterpret_cast<CurrentContext>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
    graphicsBinding.xDisplay = display ? display() : nullptr;
    graphicsBinding.glxDrawable = drawable ? drawable() : 0;
    graphicsBinding.glxContext = context ? context() : nullptr;
}

bool HasExtension(const std::set<std::string>& available, const char* name) { return available.count(name) != 0; }

Mat4f ProjectionFromFov(const XrFovf& fov, float n, float f) {
    const float tL = std::tan(fov.angleLeft), tR = std::tan(fov.angleRight);
    const float tU = std::tan(fov.angleUp), tD = std::tan(fov.angleDown);
    float a = -1.0f, b = -2.0f * n;
    if (n < f) {
        a = -(f + n) / (f - n);
        b = -2.0f * f * n / (f - n);
    }
    return Mat4f(2.0f / (tR - tL), 0.0f, 0.0f, 0.0f, //
                 0.0f, 2.0f / (tU - tD), 0.0f, 0.0f, //
                 (tR + tL) / (tR - tL), (tU + tD) / (tU - tD), a, -1.0f, //
                 0.0f, 0.0f, b, 0.0f);
}

Quatf ToQuat(const XrQuaternionf& q) { return Quatf(q.x, q.y, q.z, q.w); }
Vec3f ToVec(const XrVector3f& v) { return Vec3f(v.x, v.y, v.z); }

void SetLocal(VRTrackedPose& pose, const Quatf& rotation, const Vec3f& position) {
    pose.rotationLocal = rotation;
    pose.positionLocal = position;
    pose.matrixLocal = VRPoseMatrix(rotation, position);
}

} // namespace

// ---- construction ------------------------------------------------------------------------------------

void OpenXR::SetInstanceProcAddr(PFN_xrGetInstanceProcAddr entry) { gInjected = entry; }

OpenXR::OpenXR() {
    mFrameState.type = XR_TYPE_FRAME_STATE;
    VRGraphics* graphics = GetVRGraphics();
    adapterType = graphics ? graphics->GetAdapterType() : render::BackendType::Unknown;
    if (!PrepareXrInstance() || !PrepareXrSystem())
        return;
    PrepareXrSession();
    if (!PrepareXrViewConfigViews())
        return;
    PrepareXrReferenceSpaces();
    PrepareXrActions();
    initialized = true;
}

bool OpenXR::PrepareXrInstance() {
    PFN_xrEnumerateInstanceExtensionProperties enumerateExtensions = nullptr;
    PFN_xrCreateInstance createInstance = nullptr;
    if (!LoaderEntry()) {
        YQ_LOG_ERROR("OpenXR loader not found");
        return false;
    }
    if (!LoadFunctions(XR_NULL_HANDLE,
                       {{"xrEnumerateInstanceExtensionProperties",
                         reinterpret_cast<PFN_xrVoidFunction*>(&enumerateExtensions)},
                        {"xrCreateInstance", reinterpret_cast<PFN_xrVoidFunction*>(&createInstance)}})) {
        YQ_LOG_ERROR("failed to load OpenXR instance functions");
        return false;
    }
    std::uint32_t count = 0;
    // The loader answers this itself only with a runtime to ask: without one, that is
    // the one thing to say.
    if (const XrResult found = enumerateExtensions(nullptr, 0, &count, nullptr); XR_FAILED(found)) {
        YQ_LOG_ERROR("OpenXR: no runtime available ({})", XrResultName(found));
        return false;
    }
    // A runtime's claim is not a size to allocate.
    count = std::min<std::uint32_t>(count, 4096);
    std::vector<XrExtensionProperties> properties(count, XrTyped<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES));
    XR_CHECK(enumerateExtensions(nullptr, count, &count, properties.data()));
    properties.resize(std::min<std::size_t>(count, properties.size()));
    std::set<std::string> available;
    for (const XrExtensionProperties& p : properties)
        available.insert(std::string(p.extensionName, strnlen(p.extensionName, sizeof p.extensionName)));
    YQ_LOG_INFO("OpenXR extensions (#{}):", properties.size());
    for (const XrExtensionProperties& p : properties)
        YQ_LOG_INFO(" {}", std::string(p.extensionName, strnlen(p.extensionName, sizeof p.extensionName)));

    std::vector<const char*> enabled;
    auto optional = [&](const char* name, bool& flag) {
        flag = HasExtension(available, name);
        if (flag)
            enabled.push_back(name);
        else
            YQ_LOG_INFO("OpenXR '{}' extension is not supported.", name);
    };
    if (adapterType != render::BackendType::GL) {
        YQ_LOG_ERROR("support for adaper type {} not implemented", std::int32_t(adapterType));
    } else if (HasExtension(available, XR_KHR_OPENGL_ENABLE_EXTENSION_NAME)) {
        enabled.push_back(XR_KHR_OPENGL_ENABLE_EXTENSION_NAME);
    } else {
        YQ_LOG_ERROR("OpenXR '{}' extension is not supported.", XR_KHR_OPENGL_ENABLE_EXTENSION_NAME);
        return false;
    }
    debugUtils = false;
    VRGraphics* graphics = GetVRGraphics();
    if (graphics && graphics->DebugLabelsOn()) {
        if (HasExtension(available, XR_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
            enabled.push_back(XR_EXT_DEBUG_UTILS_EXTENSION_NAME);
            debugUtils = true;
        } else {
            YQ_LOG_WARN("OpenXR '{}' extension is not supported.", XR_EXT_DEBUG_UTILS_EXTENSION_NAME);
        }
    }
    optional(XR_FB_PASSTHROUGH_EXTENSION_NAME, mPassthroughSupported);
    mEyeGazeSupported = false;
    YQ_LOG_INFO("OpenXR '{}' extension is not supported.", XR_EXT_EYE_GAZE_INTERACTION_EXTENSION_NAME);
    optional(kHeadsetIdExtension, mHeadsetIdSupported);
    optional(XR_FB_COLOR_SPACE_EXTENSION_NAME, mColorSpaceSupported);

    XrInstanceCreateInfo ici = XrTyped<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::strncpy(ici.applicationInfo.applicationName, "Korvane", XR_MAX_APPLICATION_NAME_SIZE - 1);
    std::strncpy(ici.applicationInfo.engineName, "Studio/Client", XR_MAX_ENGINE_NAME_SIZE - 1);
    ici.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 34);
    ici.enabledExtensionCount = std::uint32_t(enabled.size());
    ici.enabledExtensionNames = enabled.data();
    // The one debug messenger: chained into the instance's creation, it also hears
    // about that call, and the loader ends it with the instance. A second one made
    // explicitly and destroyed before the instance crashes the system loader's
    // xrDestroyInstance.
    XrDebugUtilsMessengerCreateInfoEXT debugInfo = XrTyped<XrDebugUtilsMessengerCreateInfoEXT>(XR_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    if (debugUtils) {
        debugInfo.messageSeverities = 0x1111;
        debugInfo.messageTypes = 0xF;
        debugInfo.userCallback = DebugUtilsEXT::DebugCallback;
        debugInfo.userData = this;
        ici.next = &debugInfo;
    }
    // Nothing can be asked of a runtime that made no instance.
    if (!XR_CHECK_VERBOSE("xrCreateInstance(&ici, &mInstance)", createInstance(&ici, &mInstance)) ||
        mInstance == XR_NULL_HANDLE)
        return false;
    {
        CoreTable& table = core;
        if (!LoadFunctions(mInstance, {YQ_XR_CORE_FUNCTIONS(YQ_XR_ENTRY)})) {
            YQ_LOG_ERROR("failed to load OpenXR core functions");
            return false;
        }
    }
    render::SetXrFunctions(&kRenderTable);

    XrInstanceProperties instanceProperties = XrTyped<XrInstanceProperties>(XR_TYPE_INSTANCE_PROPERTIES);
    if (XR_CHECK_VERBOSE("xrGetInstanceProperties(mInstance, &instanceProperties)",
                         core.xrGetInstanceProperties(mInstance, &instanceProperties))) {
        const XrVersion v = instanceProperties.runtimeVersion;
        YQ_LOG_INFO("OpenXR Runtime={} Version={}.{}.{}",
                    std::string(instanceProperties.runtimeName,
                                strnlen(instanceProperties.runtimeName, sizeof instanceProperties.runtimeName)),
                    std::uint64_t(v >> 48), std::uint64_t((v >> 32) & 0xFFFF), std::uint64_t(v & 0xFFFFFFFF));
    }
    if (mPassthroughSupported) {
        ExtensionTable& table = ext;
        if (!LoadFunctions(mInstance, {YQ_XR_PASSTHROUGH_FUNCTIONS(YQ_XR_ENTRY)})) {
            YQ_LOG_ERROR("failed to load passthrough extension functions, extension disabled");
            mPassthroughSupported = false;
        }
    }
    return true;
}

bool OpenXR::PrepareXrSystem() {
    XrSystemGetInfo getInfo = XrTyped<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    getInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XR_CHECK_VERBOSE("xrGetSystem(mInstance, &getInfo, &systemId)", core.xrGetSystem(mInstance, &getInfo, &systemId));
    if (adapterType != render::BackendType::GL) {
        YQ_LOG_ERROR("support for adapter type {} not implemented", std::int32_t(adapterType));
        return false;
    }
    ExtensionTable& table = ext;
    if (!LoadFunctions(mInstance, {YQ_XR_ENTRY(xrGetOpenGLGraphicsRequirementsKHR)})) {
        YQ_LOG_ERROR("failed to load OpenXR graphics requirements function");
        return false;
    }
    XrGraphicsRequirementsOpenGLKHR graphicsRequirements = XrTyped<XrGraphicsRequirementsOpenGLKHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR);
    if (XR_CHECK_VERBOSE("xrGetOpenGLGraphicsRequirementsKHR(mInstance, systemId, &graphicsRequirements)",
                         ext.xrGetOpenGLGraphicsRequirementsKHR(mInstance, systemId, &graphicsRequirements))) {
        const XrVersion lo = graphicsRequirements.minApiVersionSupported;
        const XrVersion hi = graphicsRequirements.maxApiVersionSupported;
        YQ_LOG_INFO("OpenGL API supported {}.{}.{} - {}.{}.{}", std::uint64_t(lo >> 48),
                    std::uint64_t((lo >> 32) & 0xFFFF), std::uint64_t(lo & 0xFFFFFFFF), std::uint64_t(hi >> 48),
                    std::uint64_t((hi >> 32) & 0xFFFF), std::uint64_t(hi & 0xFFFFFFFF));
    }
    return true;
}

bool OpenXR::PrepareXrSession() {
    CaptureGraphicsBinding();
    XrSessionCreateInfo createInfo = XrTyped<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    createInfo.next = &graphicsBinding;
    createInfo.systemId = systemId;
    XR_CHECK_VERBOSE("xrCreateSession(mInstance, &createInfo, &mSession)",
                     core.xrCreateSession(mInstance, &createInfo, &mSession));
    if (mPassthroughSupported) {
        XrPassthroughCreateInfoFB passthroughCreateInfo = XrTyped<XrPassthroughCreateInfoFB>(XR_TYPE_PASSTHROUGH_CREATE_INFO_FB);
        XR_CHECK_VERBOSE("xrCreatePassthroughFB(mSession, &passthroughCreateInfo, &mPassthrough)",
                         ext.xrCreatePassthroughFB(mSession, &passthroughCreateInfo, &mPassthrough));
    }
    if (mColorSpaceSupported) {
        ExtensionTable& table = ext;
        if (!LoadFunctions(mInstance, {YQ_XR_ENTRY(xrEnumerateColorSpacesFB) YQ_XR_ENTRY(xrSetColorSpaceFB)})) {
            YQ_LOG_ERROR("failed to load color space extension functions, extension disabled");
            mColorSpaceSupported = false;
        } else {
            std::uint32_t colorSpaceCount = 0;
            XR_CHECK_VERBOSE("xrEnumerateColorSpacesFB(mSession, 0, &colorSpaceCount, nullptr)",
                             ext.xrEnumerateColorSpacesFB(mSession, 0, &colorSpaceCount, nullptr));
            colorSpaceCount = std::min<std::uint32_t>(colorSpaceCount, 64);
            std::vector<XrColorSpaceFB> colorSpaces(colorSpaceCount);
            XR_CHECK_VERBOSE(
                "xrEnumerateColorSpacesFB(mSession, colorSpaceCount, &colorSpaceCount, colorSpaces.data())",
                ext.xrEnumerateColorSpacesFB(mSession, colorSpaceCount, &colorSpaceCount, colorSpaces.data()));
            colorSpaces.resize(std::min<std::size_t>(colorSpaceCount, colorSpaces.size()));
            YQ_LOG_INFO("OpenXR color spaces (#{}):", colorSpaces.size());
            for (XrColorSpaceFB space : colorSpaces)
                YQ_LOG_INFO(" {}", XrColorSpaceName(space));
        }
    }
    return true;
}

bool OpenXR::PrepareXrViewConfigViews() {
    VRGraphics* graphics = GetVRGraphics();
    mSwapchainFormats.clear();
    for (PixelFormat f : {PixelFormat::SRGB888A8, PixelFormat::RGBA8888, PixelFormat::RGBA16f, PixelFormat::RGB16f,
                          PixelFormat::RGBA32f})
        if (graphics && graphics->IsPixelFormatSupported(f))
            mSwapchainFormats.push_back(f);
    if (mSwapchainFormats.empty()) {
        YQ_LOG_ERROR("requested swapchain formats not supported");
        return false;
    }
    mSwapchainFormat = graphics->OpenXRGetSwapchainFormat(mSession, mSwapchainFormats);
    if (mSwapchainFormat == PixelFormat::Unknown) {
        YQ_LOG_ERROR("no compatible swapchain format found");
        return false;
    }
    XrSystemProperties systemProperties = XrTyped<XrSystemProperties>(XR_TYPE_SYSTEM_PROPERTIES);
    SystemHeadsetIdPropertiesMeta headsetId;
    if (mHeadsetIdSupported)
        systemProperties.next = &headsetId;
    if (XR_CHECK_VERBOSE("xrGetSystemProperties(mInstance, systemId, &systemProperties)",
                         core.xrGetSystemProperties(mInstance, systemId, &systemProperties))) {
        YQ_LOG_INFO("System Properties: Name={} VendorId={}",
                    std::string(systemProperties.systemName,
                                strnlen(systemProperties.systemName, sizeof systemProperties.systemName)),
                    systemProperties.vendorId);
        YQ_LOG_INFO("System Graphics Properties: MaxWidth={} MaxHeight={} MaxLayers={}",
                    systemProperties.graphicsProperties.maxSwapchainImageWidth,
                    systemProperties.graphicsProperties.maxSwapchainImageHeight,
                    systemProperties.graphicsProperties.maxLayerCount);
        YQ_LOG_INFO("System Tracking Properties: OrientationTracking={} PositionTracking={}",
                    systemProperties.trackingProperties.orientationTracking ? "True" : "False",
                    systemProperties.trackingProperties.positionTracking ? "True" : "False");
    }
    std::uint32_t count = 0;
    XR_CHECK(core.xrEnumerateViewConfigurations(mInstance, systemId, 0, &count, nullptr));
    std::vector<XrViewConfigurationType> types(std::min<std::uint32_t>(count, 64));
    XR_CHECK(core.xrEnumerateViewConfigurations(mInstance, systemId, std::uint32_t(types.size()), &count,
                                                types.data()));
    types.resize(std::min<std::size_t>(count, types.size()));
    if (types.empty() || types[0] != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) {
        YQ_LOG_ERROR("only stereo-based HMD rendering supported");
        return false;
    }
    count = 0;
    XR_CHECK(core.xrEnumerateViewConfigurationViews(mInstance, systemId, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0,
                                                    &count, nullptr));
    mViewConfigViews.assign(std::min<std::uint32_t>(count, 64),
                            XrTyped<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW));
    XR_CHECK(core.xrEnumerateViewConfigurationViews(mInstance, systemId, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                                    std::uint32_t(mViewConfigViews.size()), &count,
                                                    mViewConfigViews.data()));
    mViewConfigViews.resize(std::min<std::size_t>(count, mViewConfigViews.size()));
    for (const XrViewConfigurationView& v : mViewConfigViews)
        YQ_LOG_INFO("view config: recommended size [{}, {}], max size [{}, {}], recommended swapchain samples {}, max "
                    "swapchain samples {}",
                    v.recommendedImageRectWidth, v.recommendedImageRectHeight, v.maxImageRectWidth,
                    v.maxImageRectHeight, v.recommendedSwapchainSampleCount, v.maxSwapchainSampleCount);
    if (mViewConfigViews.size() != 2) {
        YQ_LOG_ERROR("unexpected number of view configurations");
        return false;
    }
    if (mViewConfigViews[0].recommendedImageRectWidth != mViewConfigViews[1].recommendedImageRectWidth ||
        mViewConfigViews[0].recommendedImageRectHeight != mViewConfigViews[1].recommendedImageRectHeight) {
        YQ_LOG_ERROR("per-eye images have different recommended dimensions");
        return false;
    }
    mRenderSize = Vec2ui(mViewConfigViews[0].recommendedImageRectWidth, mViewConfigViews[0].recommendedImageRectHeight);
    return true;
}

void OpenXR::PrepareXrReferenceSpaces() {
    XrReferenceSpaceCreateInfo info = XrTyped<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
    info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    info.poseInReferenceSpace.orientation.w = 1.0f;
    XR_CHECK(core.xrCreateReferenceSpace(mSession, &info, &mAppSpace));
}

OpenXR::~OpenXR() {
    DestroySwapChain();
    StopPassthrough();
    if (mAppSpace != XR_NULL_HANDLE)
        XR_CHECK(Call(core.xrDestroySpace, mAppSpace));
    if (mPassthrough != XR_NULL_HANDLE)
        XR_CHECK(Call(ext.xrDestroyPassthroughFB, mPassthrough));
    if (mSession != XR_NULL_HANDLE)
        XR_CHECK(Call(core.xrDestroySession, mSession));
    if (mInstance != XR_NULL_HANDLE) {
        XR_CHECK(Call(core.xrDestroyInstance, mInstance));
        if (render::GetXrFunctions() == &kRenderTable)
            render::SetXrFunctions(nullptr);
    }
    // The action objects went with the session and the instance.
    actionSet = XR_NULL_HANDLE;
    actions.fill(XR_NULL_HANDLE);
    gripSpaces.fill(XR_NULL_HANDLE);
    aimSpaces.fill(XR_NULL_HANDLE);
}

bool OpenXR::IsMultiView() const {
    VRGraphics* graphics = GetVRGraphics();
    return graphics && graphics->MultiViewAvailable();
}

bool OpenXR::IsFeatureSupported(std::int32_t feature) const {
    switch (VRFeature(feature)) {
    case VRFeature::EyeTracking:
        return mEyeGazeSupported;
    case VRFeature::Passthrough:
        return mPassthroughSupported;
    }
    return false;
}

// ---- actions ------------------------------------------------------------------------------------------

void OpenXR::PrepareXrActions() {
    XrActionSetCreateInfo setInfo = XrTyped<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    std::strncpy(setInfo.actionSetName, "moving_around", XR_MAX_ACTION_SET_NAME_SIZE - 1);
    std::strncpy(setInfo.localizedActionSetName, "Moving around", XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE - 1);
    setInfo.priority = 0;
    XR_CHECK(core.xrCreateActionSet(mInstance, &setInfo, &actionSet));
    for (std::size_t h = 0; h < 2; ++h)
        XR_CHECK(core.xrStringToPath(mInstance, kHandPaths[h], &handPaths[h]));
    for (std::size_t a = 0; a < ActionCount; ++a) {
        const ActionRow& row = kActions[a];
        XrPath subactions[2];
        std::uint32_t count = 0;
        for (std::size_t h = 0; h < 2; ++h)
            if (row.hands & (1u << h))
                subactions[count++] = handPaths[h];
        XrActionCreateInfo info = XrTyped<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
        std::strncpy(info.actionName, row.name, XR_MAX_ACTION_NAME_SIZE - 1);
        std::strncpy(info.localizedActionName, row.localized, XR_MAX_LOCALIZED_ACTION_NAME_SIZE - 1);
        info.actionType = row.type;
        info.countSubactionPaths = count;
        info.subactionPaths = count ? subactions : nullptr;
        actions[a] = XR_NULL_HANDLE;
        XR_CHECK(core.xrCreateAction(actionSet, &info, &actions[a]));
    }
    // Converted as well, though no profile binds them.
    for (const char* unbound : {"/user/hand/left/input/squeeze/force", "/user/hand/right/input/squeeze/force",
                                "/user/hand/left/input/squeeze/click", "/user/hand/right/input/squeeze/click"}) {
        XrPath path = XR_NULL_PATH;
        XR_CHECK(core.xrStringToPath(mInstance, unbound, &path));
    }
    for (const ProfileRow& profile : Profiles()) {
        std::vector<XrActionSuggestedBinding> bindings;
        for (const BindingRow& b : profile.bindings)
            for (std::size_t h = 0; h < 2; ++h) {
                if (!(b.hands & (1u << h)))
                    continue;
                XrPath path = XR_NULL_PATH;
                XR_CHECK(core.xrStringToPath(mInstance, (std::string(kHandPaths[h]) + "/" + b.component).c_str(),
                                             &path));
                bindings.push_back({actions[b.action], path});
            }
        XrPath profilePath = XR_NULL_PATH;
        XR_CHECK(core.xrStringToPath(mInstance, profile.path, &profilePath));
        XrInteractionProfileSuggestedBinding suggested = XrTyped<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
        suggested.interactionProfile = profilePath;
        suggested.countSuggestedBindings = std::uint32_t(bindings.size());
        suggested.suggestedBindings = bindings.data();
        XR_CHECK(core.xrSuggestInteractionProfileBindings(mInstance, &suggested));
    }
    auto space = [&](XrAction action, XrPath hand, XrSpace& out) {
        XrActionSpaceCreateInfo info = XrTyped<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
        info.action = action;
        info.subactionPath = hand;
        info.poseInActionSpace.orientation.w = 1.0f;
        out = XR_NULL_HANDLE;
        XR_CHECK(core.xrCreateActionSpace(mSession, &info, &out));
    };
    space(actions[HandPose], handPaths[0], gripSpaces[0]);
    space(actions[HandPose], handPaths[1], gripSpaces[1]);
    space(actions[PointerPose], handPaths[0], aimSpaces[0]);
    space(actions[PointerPose], handPaths[1], aimSpaces[1]);
    XrSessionActionSetsAttachInfo attach = XrTyped<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
    attach.countActionSets = 1;
    attach.actionSets = &actionSet;
    XR_CHECK(core.xrAttachSessionActionSets(mSession, &attach));
}

void OpenXR::ReadButton(XrAction action, VRControllerInput& input, std::uint32_t bit) {
    XrActionStateGetInfo info = XrTyped<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    info.action = action;
    XrActionStateBoolean state = XrTyped<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
    XR_CHECK(core.xrGetActionStateBoolean(mSession, &info, &state));
    if (state.currentState)
        input.buttons |= bit;
}

void OpenXR::PollXrActions() {
    gripActive = {false, false};
    aimActive = {false, false};
    XrActiveActionSet active{actionSet, XR_NULL_PATH};
    XrActionsSyncInfo sync = XrTyped<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
    sync.countActiveActionSets = 1;
    sync.activeActionSets = &active;
    XR_CHECK(core.xrSyncActions(mSession, &sync));
    auto getInfo = [](XrAction action, XrPath hand) {
        XrActionStateGetInfo info = XrTyped<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
        info.action = action;
        info.subactionPath = hand;
        return info;
    };
    for (std::size_t h = 0; h < 2; ++h) {
        XrActionStateGetInfo info = getInfo(actions[GrabObject], handPaths[h]);
        XrActionStateFloat grab = XrTyped<XrActionStateFloat>(XR_TYPE_ACTION_STATE_FLOAT);
        XR_CHECK(core.xrGetActionStateFloat(mSession, &info, &grab));
        mControllerInputs[h].trigger = grab.isActive ? grab.currentState : 0.0f;
        info = getInfo(actions[HandPose], handPaths[h]);
        XrActionStatePose pose = XrTyped<XrActionStatePose>(XR_TYPE_ACTION_STATE_POSE);
        XR_CHECK(core.xrGetActionStatePose(mSession, &info, &pose));
        gripActive[h] = pose.isActive;
        mGripPoses[h].valid = pose.isActive;
        info = getInfo(actions[PointerPose], handPaths[h]);
        pose = XrTyped<XrActionStatePose>(XR_TYPE_ACTION_STATE_POSE);
        XR_CHECK(core.xrGetActionStatePose(mSession, &info, &pose));
        aimActive[h] = pose.isActive;
        mAimPoses[h].valid = pose.isActive;
    }
    auto vector = [&](ActionId id) {
        XrActionStateGetInfo info = getInfo(actions[id], XR_NULL_PATH);
        XrActionStateVector2f state = XrTyped<XrActionStateVector2f>(XR_TYPE_ACTION_STATE_VECTOR2F);
        XR_CHECK(core.xrGetActionStateVector2f(mSession, &info, &state));
        return Vec2f(state.currentState.x, state.currentState.y);
    };
    auto scalar = [&](ActionId id) {
        XrActionStateGetInfo info = getInfo(actions[id], XR_NULL_PATH);
        XrActionStateFloat state = XrTyped<XrActionStateFloat>(XR_TYPE_ACTION_STATE_FLOAT);
        XR_CHECK(core.xrGetActionStateFloat(mSession, &info, &state));
        return state.currentState;
    };
    mControllerInputs[0].thumbstick = vector(MoveCamera);
    const Vec2f rotate = vector(RotateCamera);
    mControllerInputs[1].thumbstick = Vec2f(-rotate.x, -rotate.y);
    mControllerInputs[0].grip = scalar(GripLeft);
    mControllerInputs[1].grip = scalar(GripRight);
    mControllerInputs[0].trackpad = vector(TrackpadLeft);
    mControllerInputs[1].trackpad = vector(TrackpadRight);
    mControllerInputs[0].buttons = 0;
    mControllerInputs[1].buttons = 0;
    ReadButton(actions[ThumbStickClickLeft], mControllerInputs[0], VRButtonThumb);
    ReadButton(actions[ThumbStickClickRight], mControllerInputs[1], VRButtonThumb);
    ReadButton(actions[AButtonLeft], mControllerInputs[0], VRButtonA);
    ReadButton(actions[BButtonLeft], mControllerInputs[0], VRButtonB);
    ReadButton(actions[AButtonRight], mControllerInputs[1], VRButtonA);
    ReadButton(actions[BButtonRight], mControllerInputs[1], VRButtonB);
    ReadButton(actions[MenuClickLeft], mControllerInputs[0], VRButtonMenu);
    ReadButton(actions[MenuClickRight], mControllerInputs[1], VRButtonMenu);
    ReadButton(actions[ShoulderClickLeft], mControllerInputs[0], VRButtonShoulder);
    ReadButton(actions[ShoulderClickRight], mControllerInputs[1], VRButtonShoulder);
    XrActionStateGetInfo quitInfo = getInfo(actions[QuitSession], XR_NULL_PATH);
    XrActionStateBoolean quit = XrTyped<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
    XR_CHECK(core.xrGetActionStateBoolean(mSession, &quitInfo, &quit));
    if (quit.isActive && quit.changedSinceLastSync && quit.currentState)
        XR_CHECK(core.xrRequestExitSession(mSession));
}

XrDuration HapticDurationNs(float seconds) {
    if (!(seconds >= 0.0f))
        return XR_MIN_HAPTIC_DURATION;
    const double ns = double(seconds) * 1e9;
    // 2^63 itself does not fit: converting it or anything larger (infinity too) to the
    // 64-bit count is undefined.
    if (!(ns < 9223372036854775808.0))
        return XR_INFINITE_DURATION;
    return XrDuration(ns);
}

void OpenXR::ApplyHapticFeedback(std::int32_t side, const Vec3f& params) {
    const std::size_t hand = side <= 0 ? 0 : 1;
    XrHapticVibration vibration = XrTyped<XrHapticVibration>(XR_TYPE_HAPTIC_VIBRATION);
    vibration.duration = HapticDurationNs(params.x);
    vibration.frequency = params.y >= 0.0f ? params.y : XR_FREQUENCY_UNSPECIFIED;
    vibration.amplitude = std::clamp(params.z, 0.0f, 1.0f);
    XrHapticActionInfo info = XrTyped<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
    info.action = actions[VibrateHand];
    info.subactionPath = handPaths[hand];
    XR_CHECK(Call(core.xrApplyHapticFeedback, mSession, &info,
                  reinterpret_cast<const XrHapticBaseHeader*>(&vibration)));
}

// ---- frame loop ---------------------------------------------------------------------------------------

void OpenXR::PollXrEvents() {
    for (;;) {
        XrEventDataBuffer event = XrTyped<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
        if (Call(core.xrPollEvent, mInstance, &event) != XR_SUCCESS)
            return;
        if (event.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING) {
            mExitRequested = true;
            return;
        }
        if (event.type != XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
            YQ_LOG_DEBUG("Ignoring event {}", XrStructureTypeName(event.type));
            continue;
        }
        const auto& stateEvent = *reinterpret_cast<const XrEventDataSessionStateChanged*>(&event);
        switch (stateEvent.state) {
        case XR_SESSION_STATE_READY: {
            XrSessionBeginInfo begin = XrTyped<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
            begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
            XR_CHECK(core.xrBeginSession(mSession, &begin));
            mSessionRunning = true;
            break;
        }
        case XR_SESSION_STATE_STOPPING:
            mSessionRunning = false;
            XR_CHECK(core.xrEndSession(mSession));
            break;
        case XR_SESSION_STATE_LOSS_PENDING:
        case XR_SESSION_STATE_EXITING:
            mExitRequested = true;
            break;
        default:
            YQ_LOG_DEBUG("Ignoring session state event {}", XrSessionStateName(stateEvent.state));
            break;
        }
        if (stateEvent.state != XR_SESSION_STATE_UNKNOWN)
            YQ_LOG_DEBUG("stateEvent.state={}, mSessionRunning={}", XrSessionStateName(stateEvent.state),
                         mSessionRunning);
    }
}

VR::UpdateStatus OpenXR::UpdateFrame(const CameraView& camera, float userScale) {
    EnsureSwapChains();
    mUserScale = userScale;
    PollXrEvents();
    if (mExitRequested)
        return UpdateStatus::ShouldQuit;
    if (!mSessionRunning) {
        YQ_LOG_DEBUG("UpdateStatus::NotVisible because !mSessionRunning");
        return UpdateStatus::NotVisible;
    }
    PollXrActions();
    XrFrameState frameState = mFrameState;
    const XrFrameWaitInfo waitInfo = XrTyped<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
    const XrResult waited = core.xrWaitFrame(mSession, &waitInfo, &frameState);
    XR_CHECK(waited);
    if (XR_SUCCEEDED(waited))
        mFrameState = frameState;
    const XrFrameBeginInfo beginInfo = XrTyped<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
    XR_CHECK(core.xrBeginFrame(mSession, &beginInfo));
    if (mFrameState.shouldRender != XR_TRUE) {
        YQ_LOG_DEBUG("UpdateStatus::ShouldNotRender because mFrameState.shouldRender != XR_TRUE");
        return UpdateStatus::ShouldNotRender;
    }
    if (views.size() != mViewConfigViews.size())
        views.assign(mViewConfigViews.size(), XrTyped<XrView>(XR_TYPE_VIEW));
    XrViewLocateInfo locate = XrTyped<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
    locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locate.displayTime = mFrameState.predictedDisplayTime;
    locate.space = mAppSpace;
    XrViewState viewState = XrTyped<XrViewState>(XR_TYPE_VIEW_STATE);
    std::uint32_t located = 0;
    XR_CHECK(core.xrLocateViews(mSession, &locate, &viewState, std::uint32_t(views.size()), &located, views.data()));
    if (!(viewState.viewStateFlags & XR_VIEW_STATE_ORIENTATION_VALID_BIT) ||
        !(viewState.viewStateFlags & XR_VIEW_STATE_POSITION_VALID_BIT)) {
        YQ_LOG_DEBUG("UpdateStatus::NotVisible because no valid tracking poses");
        return UpdateStatus::NotVisible;
    }
    // Only views the array holds are read, whatever count the runtime claims.
    located = std::min<std::uint32_t>(located, std::uint32_t(views.size()));
    mProjectionViews.resize(located, XrCompositionLayerProjectionView{});
    const Quatf q0 = Quat::FromMatrix(camera.GetTransformMatrix());
    const Vec3f t0 = camera.position;
    const float n = camera.projection.GetNearPlane(), f = camera.projection.GetFarPlane();
    const bool multiView = IsMultiView();
    for (std::uint32_t e = 0; e < located && e < 2; ++e) {
        const XrView& view = views[e];
        XrCompositionLayerProjectionView& pv = mProjectionViews[e];
        pv = XrTyped<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW);
        pv.pose = view.pose;
        pv.fov = view.fov;
        pv.subImage.swapchain = multiView ? mSwapchains[0] : mSwapchains[e];
        pv.subImage.imageRect.offset = {0, 0};
        pv.subImage.imageRect.extent = {std::int32_t(mRenderSize.x), std::int32_t(mRenderSize.y)};
        pv.subImage.imageArrayIndex = multiView ? e : 0;
        mProjectionMatrices[e] = ProjectionFromFov(view.fov, n, f);
        SetLocal(mEyePoses[e], ToQuat(view.pose.orientation), ToVec(view.pose.position));
        VRPlaceInWorld(mEyePoses[e], q0, t0, mUserScale);
    }
    LocateHandPoses(mGripPoses, gripSpaces, gripActive, true, q0, t0);
    LocateHandPoses(mAimPoses, aimSpaces, aimActive, false, q0, t0);
    return UpdateStatus::Ok;
}

void OpenXR::LocateHandPoses(std::array<VRTrackedPose, 2>& poses, const std::array<XrSpace, 2>& spaces,
                             const std::array<bool, 2>& active, bool gripCorrection, const Quatf& cameraRotation,
                             const Vec3f& cameraPosition) {
    static const Quatf correction(std::sin(-float(M_PI) / 4.0f), 0.0f, 0.0f, std::cos(-float(M_PI) / 4.0f));
    for (std::size_t h = 0; h < 2; ++h) {
        XrSpaceLocation location = XrTyped<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
        const XrResult r = core.xrLocateSpace(spaces[h], mAppSpace, mFrameState.predictedDisplayTime, &location);
        XR_CHECK(r);
        if (r == XR_SUCCESS && (location.locationFlags & XR_SPACE_LOCATION_ORIENTATION_VALID_BIT) &&
            (location.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT)) {
            Quatf rotation = ToQuat(location.pose.orientation);
            if (gripCorrection)
                rotation = rotation * correction;
            SetLocal(poses[h], rotation, ToVec(location.pose.position));
        } else if (r != XR_SUCCESS && active[h]) {
            YQ_LOG_DEBUG("Unable to locate {} hand action space in app space: {}", h == 0 ? "left" : "right",
                         std::int32_t(r));
        }
    }
    // A hand that lost tracking keeps following the camera.
    for (VRTrackedPose& pose : poses)
        VRPlaceInWorld(pose, cameraRotation, cameraPosition, mUserScale);
}

// ---- swap chains and layers ----------------------------------------------------------------------------

bool OpenXR::EnsureSwapChains() {
    if (mSwapchainImageCount != 0)
        return true;
    DestroySwapChain();
    VRGraphics* graphics = GetVRGraphics();
    if (!graphics)
        return true;
    const bool multiView = IsMultiView();
    const std::size_t chains = multiView ? 1 : 2;
    const std::uint32_t arraySize = multiView ? 2 : 1;
    for (std::size_t i = 0; i < chains; ++i) {
        std::vector<render::ResourceHandle> images;
        mSwapchains[i] = XrSwapchain(graphics->OpenXRCreateSwapchain(images, mSession, mSwapchainFormat, mRenderSize.x,
                                                                     mRenderSize.y, 1, arraySize));
        mSwapchainImageCount = std::uint32_t(images.size());
        for (std::size_t j = 0; j < images.size(); ++j) {
            mSwapchainImages[i].push_back(images[j]);
            render::ResourceHandle depth =
                graphics->CreateTexture(PixelFormat::Depth24Stencil8, 0, mRenderSize.x, mRenderSize.y, arraySize,
                                        fmt::format("VR depth texture eye {}, texture {}", i, j));
            mDepthTextures[i].push_back(depth);
            const render::ResourceHandle attachments[2] = {depth, images[j]};
            mRenderTargets[i].push_back(graphics->CreateRenderTarget(
                mRenderSize.x, mRenderSize.y, render::RTAttachmentDepthAndStencil | render::RTAttachmentColor0,
                attachments, fmt::format("VR render target eye {}, texture {}", i, j)));
        }
    }
    return true;
}

void OpenXR::DestroySwapChain() {
    for (std::size_t i = 0; i < 2; ++i) {
        mRenderTargets[i].clear();
        mSwapchainImages[i].clear();
        mDepthTextures[i].clear();
        if (mSwapchains[i] != XR_NULL_HANDLE) {
            XR_CHECK(Call(core.xrDestroySwapchain, mSwapchains[i]));
            mSwapchains[i] = XR_NULL_HANDLE;
        }
    }
    mSwapchainImageCount = 0;
}

bool OpenXR::UpdateView(std::int32_t view) {
    if (mSessionRunning && mFrameState.shouldRender) {
        const XrSwapchain chain = mSwapchains[Index(view)];
        const XrSwapchainImageAcquireInfo acquire = XrTyped<XrSwapchainImageAcquireInfo>(XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO);
        XR_CHECK(Call(core.xrAcquireSwapchainImage, chain, &acquire, &mSwapchainImageIndex));
        XrSwapchainImageWaitInfo wait = XrTyped<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
        wait.timeout = XR_INFINITE_DURATION;
        XR_CHECK(Call(core.xrWaitSwapchainImage, chain, &wait));
    }
    return true;
}

const render::ResourceHandle* OpenXR::GetRenderTarget(std::int32_t view) {
    EnsureSwapChains();
    const std::vector<render::ResourceHandle>& targets = mRenderTargets[Index(view)];
    if (mSwapchainImageIndex >= targets.size())
        return nullptr;
    const render::ResourceHandle& target = targets[mSwapchainImageIndex];
    return target.IsValid() ? &target : nullptr;
}

void OpenXR::Commit(std::int32_t view) {
    if (mSessionRunning && mFrameState.shouldRender) {
        const XrSwapchainImageReleaseInfo release = XrTyped<XrSwapchainImageReleaseInfo>(XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO);
        XR_CHECK(Call(core.xrReleaseSwapchainImage, mSwapchains[Index(view)], &release));
    }
}

bool OpenXR::SubmitFrame() {
    if (!mSessionRunning)
        return true;
    layers.clear();
    if (mFrameState.shouldRender) {
        if (mPassthroughLayer != XR_NULL_HANDLE) {
            passthroughLayer.layerHandle = mPassthroughLayer;
            layers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&passthroughLayer));
        }
        projectionLayer.layerFlags = layers.empty() ? 0
                                                    : XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT |
                                                          XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT;
        projectionLayer.space = mAppSpace;
        projectionLayer.viewCount = std::uint32_t(mProjectionViews.size());
        projectionLayer.views = mProjectionViews.data();
        layers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projectionLayer));
    }
    XrFrameEndInfo end = XrTyped<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    end.displayTime = mFrameState.predictedDisplayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    end.layerCount = std::uint32_t(layers.size());
    end.layers = layers.data();
    XR_CHECK(Call(core.xrEndFrame, mSession, &end));
    return true;
}

void OpenXR::StartPassthrough() {
    if (mPassthroughLayer != XR_NULL_HANDLE || !mPassthroughSupported)
        return;
    XR_CHECK_VERBOSE("xrPassthroughStartFB(mPassthrough)", Call(ext.xrPassthroughStartFB, mPassthrough));
    XrPassthroughLayerCreateInfoFB passthroughLayerConfig = XrTyped<XrPassthroughLayerCreateInfoFB>(XR_TYPE_PASSTHROUGH_LAYER_CREATE_INFO_FB);
    passthroughLayerConfig.passthrough = mPassthrough;
    passthroughLayerConfig.flags = XR_PASSTHROUGH_IS_RUNNING_AT_CREATION_BIT_FB;
    passthroughLayerConfig.purpose = XR_PASSTHROUGH_LAYER_PURPOSE_RECONSTRUCTION_FB;
    XR_CHECK_VERBOSE("xrCreatePassthroughLayerFB(mSession, &passthroughLayerConfig, &mPassthroughLayer)",
                     Call(ext.xrCreatePassthroughLayerFB, mSession, &passthroughLayerConfig, &mPassthroughLayer));
    OnPassthroughChanged()(this, true);
}

void OpenXR::StopPassthrough() {
    if (mPassthroughLayer == XR_NULL_HANDLE || !mPassthroughSupported)
        return;
    XR_CHECK(Call(ext.xrDestroyPassthroughLayerFB, mPassthroughLayer));
    mPassthroughLayer = XR_NULL_HANDLE;
    if (mPassthrough != XR_NULL_HANDLE)
        XR_CHECK(Call(ext.xrPassthroughPauseFB, mPassthrough));
    OnPassthroughChanged()(this, false);
}

} // namespace yq::studio
