/*
 * Plays an OpenXR runtime inside the test process. GetInstanceProcAddr looks up a name in a table
 * of captureless lambdas, and each of these takes its answers from the Runtime that Current()
 * points to and records there what it was asked. A test therefore has to set Current() before the
 * first lookup and keep that object alive while the functions are in use. Handles are plain
 * numbers, either fixed or a 1-based index into a list of the Runtime. With glImages set,
 * swapchains own real GL textures and need a current GL context; without it they are a bare handle
 * with no images.
 */
#include "FakeXrRuntime.h"

#include "Studio/Render/OpenXRPlatform.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include <dlfcn.h>

namespace yq::studio::xrfake {

// Returns a reference, so the caller both installs and clears the runtime through it. The pointer
// owns nothing and has no lock. Null means that no runtime is present, and GetInstanceProcAddr
// then refuses every name.
Runtime*& Current() {
    static Runtime* runtime = nullptr;
    return runtime;
}

namespace {

// Turns a number into an opaque handle. The result is only compared or turned back into a number,
// never followed as a pointer.
template <typename T>
T Handle(std::uintptr_t value) {
    return reinterpret_cast<T>(value);
}

// Does not check for null. The lookup refuses to hand out functions while Current() is null, but a
// function fetched earlier must not be called once it has been cleared.
Runtime& R() { return *Current(); }

// Appends to one common list, so a test can check the order of calls across session, frame and
// swapchain functions. Functions that don't call this leave no trace in it.
void Note(const char* call) { R().calls.push_back(call); }

// Paths are 1-based positions in the list, which keeps 0 free for XR_NULL_PATH. The null path and
// numbers past the end give an empty string.
std::string PathText(XrPath path) {
    return path != XR_NULL_PATH && path <= R().paths.size() ? R().paths[path - 1] : std::string();
}

// Builds the text under which tests script input and find bindings. The stored name already has
// the form "name|localized name", so an action "grab" shown as "Grab" and asked for the left hand
// gives "grab|Grab@/user/hand/left". An unknown action gives "?".
std::string ActionKey(XrAction action, XrPath subaction) {
    const auto index = reinterpret_cast<std::uintptr_t>(action);
    std::string key = index >= 1 && index <= R().actionNames.size() ? R().actionNames[index - 1] : "?";
    // Without a subaction path there is no "@" part, so a value scripted for one hand is not found
    // by a query that names no hand.
    if (subaction != XR_NULL_PATH)
        key += "@" + PathText(subaction);
    return key;
}

// The two-call pattern of OpenXR. The count is written before anything else, so even a refused
// call tells the caller the size it needs. For a list of three, capacity 0 gives count 3 and
// success, capacity 2 gives count 3 and an error with out untouched, and capacity 3 or more copies
// all three.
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

// The GL 1.1 calls a runtime makes on its images, from the GL library the process has
// loaded (the application's context is current on the calling thread).
struct GLCalls {
    void (*genTextures)(int, std::uint32_t*) = nullptr;
    void (*deleteTextures)(int, const std::uint32_t*) = nullptr;
    void (*bindTexture)(std::uint32_t, std::uint32_t) = nullptr;
    void (*texImage2D)(std::uint32_t, int, int, int, int, int, std::uint32_t, std::uint32_t, const void*) = nullptr;
    void (*getTexImage)(std::uint32_t, int, std::uint32_t, std::uint32_t, void*) = nullptr;
    void (*pixelStorei)(std::uint32_t, int) = nullptr;
    // True only when all six entry points were found. xrCreateSwapchain tests it before it uses
    // any of them.
    bool ok = false;
};
// Looked up once, on first use, and kept for the life of the process. A failed lookup is kept as
// well, so GL has to be loadable by the time of the first call.
const GLCalls& GL() {
    static const GLCalls calls = [] {
        GLCalls c;
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so the
        // application's own copy is preferred. The second dlopen loads it when that finds nothing.
        // The handle is not closed, which keeps the function pointers valid.
        void* lib = dlopen("libGL.so.1", RTLD_NOW | RTLD_NOLOAD);
        if (!lib) lib = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return c;
        c.genTextures = reinterpret_cast<decltype(c.genTextures)>(dlsym(lib, "glGenTextures"));
        c.deleteTextures = reinterpret_cast<decltype(c.deleteTextures)>(dlsym(lib, "glDeleteTextures"));
        c.bindTexture = reinterpret_cast<decltype(c.bindTexture)>(dlsym(lib, "glBindTexture"));
        c.texImage2D = reinterpret_cast<decltype(c.texImage2D)>(dlsym(lib, "glTexImage2D"));
        c.getTexImage = reinterpret_cast<decltype(c.getTexImage)>(dlsym(lib, "glGetTexImage"));
        c.pixelStorei = reinterpret_cast<decltype(c.pixelStorei)>(dlsym(lib, "glPixelStorei"));
        c.ok = c.genTextures && c.deleteTextures && c.bindTexture && c.texImage2D && c.getTexImage && c.pixelStorei;
        return c;
    }();
    return calls;
}
constexpr std::uint32_t kGLTexture2D = 0x0DE1, kGLRGBA = 0x1908, kGLUnsignedByte = 0x1401;
constexpr std::uint32_t kGLPackAlignment = 0x0D05;

// Undoes the index + 1 that xrCreateSwapchain used as the handle. Null means that the chain has no
// textures behind it, and callers then take the scripted path. The pointer leads into a vector, so
// it must not be kept across the creation of another swapchain.
Runtime::Chain* ChainOf(XrSwapchain handle) {
    const auto i = reinterpret_cast<std::uintptr_t>(handle);
    return R().glImages && i >= 1 && i <= R().chains.size() ? &R().chains[i - 1] : nullptr;
}

// The centre pixel of image `image` of `chain` as RGBA8.
void ReadCentre(const Runtime::Chain& chain, std::uint32_t image, std::uint8_t out[4]) {
    const GLCalls& gl = GL();
    // glGetTexImage returns a whole level and can't read a single pixel, so the buffer has to hold
    // the full image at 4 bytes a pixel.
    std::vector<std::uint8_t> pixels(std::size_t(chain.width) * chain.height * 4);
    gl.bindTexture(kGLTexture2D, chain.textures[image]);
    // Rows must be packed without padding to fit the buffer. With an alignment of 8 left by the
    // application, an odd width would pad each row by 4 bytes and the read would run past the end.
    gl.pixelStorei(kGLPackAlignment, 1);
    gl.getTexImage(kGLTexture2D, 0, kGLRGBA, kGLUnsignedByte, pixels.data());
    gl.bindTexture(kGLTexture2D, 0);
    // Row times width plus column, in pixels, then times 4 bytes. For a 4 by 2 image that is row
    // 1, column 2: (1 * 4 + 2) * 4 = 24.
    const std::size_t at = (std::size_t(chain.height / 2) * chain.width + chain.width / 2) * 4;
    std::copy(pixels.begin() + std::ptrdiff_t(at), pixels.begin() + std::ptrdiff_t(at + 4), out);
}

using Table = std::map<std::string, PFN_xrVoidFunction>;

// The leading + on the lambdas passed here turns each into a plain function pointer, which the
// cast needs. The caller casts it back to the OpenXR type of that name, and no compiler check
// joins the two, so the parameter list must match by hand.
template <typename Fn>
void Add(Table& table, const char* name, Fn fn) {
    table[name] = reinterpret_cast<PFN_xrVoidFunction>(fn);
}

// Built once and shared by every Runtime. This works because the lambdas capture nothing and ask
// R() at each call, so a test that installs a new Runtime gets fresh state from the same pointers.
const Table& Functions() {
    static const Table table = [] {
        Table t;
        Add(t, "xrEnumerateInstanceExtensionProperties",
            +[](const char*, std::uint32_t capacity, std::uint32_t* count, XrExtensionProperties* out) {
                *count = std::uint32_t(R().extensions.size());
                // A null out is the query for the count alone and writes nothing. Otherwise no
                // more than capacity names are filled in.
                for (std::uint32_t i = 0; out && i < capacity && i < *count; ++i)
                    std::strncpy(out[i].extensionName, R().extensions[i].c_str(), XR_MAX_EXTENSION_NAME_SIZE - 1);
                return XR_SUCCESS;
            });
        Add(t, "xrCreateInstance", +[](const XrInstanceCreateInfo* info, XrInstance* instance) {
            Note("xrCreateInstance");
            // Everything asked for is recorded before the scripted result is looked at, so a test
            // of a failed creation can still check the extensions and names that were passed.
            for (std::uint32_t i = 0; i < info->enabledExtensionCount; ++i)
                R().enabledExtensions.push_back(info->enabledExtensionNames[i]);
            R().applicationName = info->applicationInfo.applicationName;
            R().engineName = info->applicationInfo.engineName;
            R().apiVersion = info->applicationInfo.apiVersion;
            // Notes only that something is chained to the create info, without looking at its
            // type.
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
        // States a supported GL range of 4.3 to 4.6, against which a caller can hold its own
        // context version.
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
        Add(t, "xrCreateSession", +[](XrInstance, const XrSessionCreateInfo* info, XrSession* s) {
            Note("xrCreateSession");
            // The graphics binding arrives as a link in the next chain, so the chain is walked and
            // links of other types are passed over. With no Xlib binding the session is still
            // created and the recorded display and context keep their earlier values.
            for (const auto* n = static_cast<const XrBaseInStructure*>(info->next); n; n = n->next)
                if (n->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR) {
                    const auto* b = reinterpret_cast<const XrGraphicsBindingOpenGLXlibKHR*>(n);
                    R().bindingDisplay = b->xDisplay;
                    R().bindingContext = b->glxContext;
                }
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
        // Builds one view for each scripted size and lets Enumerate handle count and capacity. The
        // maximum is twice the recommended size, so 1000 by 900 allows up to 2000 by 1800.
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
        // Only the LOCAL type is spelled out in the log, which lets a test tell it from other
        // reference spaces. All of them share one handle.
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
            // The same text always gives the same path, so paths can be compared as numbers. A new
            // text is appended, and found is taken from insert because growing the vector
            // invalidates the older iterators. The first text stored becomes path 1.
            auto found = std::find(paths.begin(), paths.end(), text);
            if (found == paths.end())
                found = paths.insert(paths.end(), text);
            *path = XrPath(found - paths.begin() + 1);
            return XR_SUCCESS;
        });
        Add(t, "xrCreateAction", +[](XrActionSet, const XrActionCreateInfo* info, XrAction* action) {
            // The name is stored before the handle is made from the list's size, so the first
            // action is handle 1 and ActionKey finds it at index 0.
            R().actionNames.push_back(std::string(info->actionName) + "|" + info->localizedActionName);
            R().actionSubpaths.push_back(info->countSubactionPaths);
            *action = Handle<XrAction>(R().actionNames.size());
            return XR_SUCCESS;
        });
        Add(t, "xrSuggestInteractionProfileBindings", +[](XrInstance, const XrInteractionProfileSuggestedBinding* s) {
            // The subscript creates the entry, so a profile suggested with no bindings still shows
            // up with an empty list. A second suggestion for the same profile adds to the first.
            std::vector<std::string>& list = R().bindings[PathText(s->interactionProfile)];
            // Each binding becomes "name|localized name path". The action is written without a
            // subaction, since the hand can already be read from the binding path.
            for (std::uint32_t i = 0; i < s->countSuggestedBindings; ++i)
                list.push_back(ActionKey(s->suggestedBindings[i].action, XR_NULL_PATH) + " " +
                               PathText(s->suggestedBindings[i].binding));
            return XR_SUCCESS;
        });
        Add(t, "xrCreateActionSpace", +[](XrSession, const XrActionSpaceCreateInfo* info, XrSpace* space) {
            // Stored first, so the handles count up from 0x1001 and stay clear of the fixed one
            // for reference spaces. Each entry shows which action and hand a space was made for.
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
            // count is asked before the subscript because the subscript would add a missing key to
            // the test's own map. Value and activity are scripted apart, so an input can report a
            // number while inactive, and an active one without a number reads 0.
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
                // An unscripted button reads as released. Whether it is active and whether it
                // changed come from two further sets, so a test has to put the key in each one it
                // wants reported.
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
                // The header is taken as a vibration without a look at its type, so callers may
                // pass only XrHapticVibration. The structure is copied because the pointer is good
                // only during the call, and the target at the same index tells which hand it was
                // for.
                R().haptics.push_back(*reinterpret_cast<const XrHapticVibration*>(header));
                R().hapticTargets.push_back(ActionKey(info->action, info->subactionPath));
                return XR_SUCCESS;
            });
        Add(t, "xrPollEvent", +[](XrInstance, XrEventDataBuffer* buffer) {
            // Events come out in the order the test queued them, one a call. XR_EVENT_UNAVAILABLE
            // on an empty queue is what ends a caller's polling loop.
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
        // Returns at once instead of pacing the caller, so tests run at full speed. The display
        // time comes from the script and does not advance by itself.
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
            // Types are kept in the order submitted, which is the order of composition. The views
            // of a projection layer are copied out, since the caller's arrays need not outlive the
            // call.
            for (std::uint32_t i = 0; i < info->layerCount; ++i) {
                types.push_back(info->layers[i]->type);
                if (info->layers[i]->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
                    const auto* p = reinterpret_cast<const XrCompositionLayerProjection*>(info->layers[i]);
                    R().projectionFlags.push_back(p->layerFlags);
                    R().endedViews.emplace_back(p->views, p->views + p->viewCount);
                }
            }
            // Pushed once for each call, even with no layers, so an index here is a frame number.
            // endedViews grows by one for each projection layer instead, and the two lists need
            // not line up.
            R().endedLayers.push_back(types);
            return XR_SUCCESS;
        });
        Add(t, "xrLocateViews",
            +[](XrSession, const XrViewLocateInfo*, XrViewState* state, std::uint32_t capacity, std::uint32_t* count,
                XrView* views) {
                Note("xrLocateViews");
                state->viewStateFlags = R().viewFlags;
                *count = 2;
                // Writes no more views than the caller has room for, although the count is always
                // two, one for each eye. A call with capacity 0 thus gets the count and the state
                // flags alone.
                for (std::uint32_t i = 0; i < capacity && i < 2; ++i) {
                    views[i].pose = R().eyePose[i];
                    views[i].fov = R().fov[i];
                }
                return XR_SUCCESS;
            });
        Add(t, "xrLocateSpace", +[](XrSpace, XrSpace, XrTime, XrSpaceLocation* location) {
            // Filled in before the scripted result is returned, so a failing call also leaves a
            // pose behind. Neither space is looked at: both hands get the same answer.
            location->locationFlags = R().handFlags;
            location->pose = R().handPose;
            return R().locateSpace;
        });
        Add(t, "xrAcquireSwapchainImage",
            +[](XrSwapchain chain, const XrSwapchainImageAcquireInfo*, std::uint32_t* index) {
                Note("xrAcquireSwapchainImage");
                // Chains with textures hand out their images in turn, so three images give 0, 1,
                // 2, 0. The test for an empty chain also keeps the remainder below from dividing
                // by zero.
                if (Runtime::Chain* c = ChainOf(chain)) {
                    if (c->textures.empty()) return XR_ERROR_CALL_ORDER_INVALID;
                    c->acquired = c->next;
                    c->next = (c->next + 1) % std::uint32_t(c->textures.size());
                    *index = c->acquired;
                    return XR_SUCCESS;
                }
                *index = R().acquired;
                return XR_SUCCESS;
            });
        Add(t, "xrWaitSwapchainImage", +[](XrSwapchain, const XrSwapchainImageWaitInfo* wait) {
            // An infinite wait gets its own text in the log, so a test can tell it from a wait
            // with a time limit. Neither one blocks.
            Note(wait->timeout == XR_INFINITE_DURATION ? "xrWaitSwapchainImage infinite" : "xrWaitSwapchainImage");
            return XR_SUCCESS;
        });
        Add(t, "xrReleaseSwapchainImage", +[](XrSwapchain chain, const XrSwapchainImageReleaseInfo*) {
            Note("xrReleaseSwapchainImage");
            if (Runtime::Chain* c = ChainOf(chain)) {
                Runtime::Shown shown{std::size_t(reinterpret_cast<std::uintptr_t>(chain) - 1), c->acquired, {}};
                // Read at release because that is when the application has finished drawing to the
                // image. What is kept is a copy of the centre pixel with the chain and image
                // index, so it can still be checked after the texture is reused or deleted.
                ReadCentre(*c, c->acquired, shown.centre);
                R().released.push_back(shown);
            }
            return XR_SUCCESS;
        });
        Add(t, "xrDestroySwapchain", +[](XrSwapchain chain) {
            Note("xrDestroySwapchain");
            if (Runtime::Chain* c = ChainOf(chain)) {
                // The entry stays in the list after its textures are deleted, because removing it
                // would shift the handles of later chains. The flag makes a second destroy an
                // error and keeps the names from being deleted twice.
                if (c->destroyed) return XR_ERROR_HANDLE_INVALID;
                GL().deleteTextures(int(c->textures.size()), c->textures.data());
                c->destroyed = true;
            }
            return XR_SUCCESS;
        });
        Add(t, "xrEnumerateSwapchainFormats",
            +[](XrSession, std::uint32_t capacity, std::uint32_t* count, std::int64_t* out) {
                // Without real images there are no formats to offer, which the caller sees as a
                // count of zero and success.
                if (!R().glImages) {
                    *count = 0;
                    return XR_SUCCESS;
                }
                return Enumerate(R().formats, capacity, count, out);
            });
        Add(t, "xrCreateSwapchain", +[](XrSession, const XrSwapchainCreateInfo* info, XrSwapchain* chain) {
            // The scripted mode needs no GL. Its one handle never reaches a chain, since ChainOf
            // returns null while glImages is off.
            if (!R().glImages) {
                *chain = Handle<XrSwapchain>(0x80);
                return XR_SUCCESS;
            }
            // Plain 2D images only: array images would need more than GL 1.1.
            if (!GL().ok || info->arraySize != 1 || info->width == 0 || info->height == 0 ||
                std::find(R().formats.begin(), R().formats.end(), info->format) == R().formats.end())
                return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
            Runtime::Chain c;
            c.width = info->width;
            c.height = info->height;
            c.arraySize = info->arraySize;
            c.format = info->format;
            // Must be sized before glGenTextures, which writes one name into each element.
            c.textures.resize(R().imagesPerChain);
            GL().genTextures(int(c.textures.size()), c.textures.data());
            for (std::uint32_t name : c.textures) {
                GL().bindTexture(kGLTexture2D, name);
                // A null data pointer reserves storage of the given size and leaves the contents
                // undefined until the application draws. The requested swapchain format goes in as
                // the internal format.
                GL().texImage2D(kGLTexture2D, 0, int(info->format), int(c.width), int(c.height), 0, kGLRGBA,
                                kGLUnsignedByte, nullptr);
            }
            GL().bindTexture(kGLTexture2D, 0);
            // Stored before the handle is taken from the list's size, so the first chain is handle
            // 1, as ChainOf expects.
            R().chains.push_back(std::move(c));
            *chain = Handle<XrSwapchain>(R().chains.size());
            return XR_SUCCESS;
        });
        Add(t, "xrEnumerateSwapchainImages",
            +[](XrSwapchain chain, std::uint32_t capacity, std::uint32_t* count, XrSwapchainImageBaseHeader* out) {
                const Runtime::Chain* c = ChainOf(chain);
                *count = c ? std::uint32_t(c->textures.size()) : 0;
                if (!c || capacity == 0) return XR_SUCCESS;
                if (capacity < c->textures.size()) return XR_ERROR_SIZE_INSUFFICIENT;
                // The caller passes an array of the GL structure under its base header type. It
                // has to be cast back before indexing, because the elements are larger than the
                // header and the steps would otherwise be wrong. Only the texture name is filled
                // in.
                auto* images = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(out);
                for (std::size_t i = 0; i < c->textures.size(); ++i) images[i].image = c->textures[i];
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
                // The longer text is logged only when the layer is created both running and for
                // reconstruction, so one comparison in a test covers the two settings.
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
        // These names only have to be found when a caller looks up the whole set of passthrough
        // functions. They do nothing, log nothing and report success.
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

// The single way into the fake. The instance is ignored, so names resolve before an instance
// exists, and a pointer handed out stays valid for the life of the process.
XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
    *function = nullptr;
    // Current() is tested first because R() would follow a null pointer. The missing set is asked
    // before the table, so a test can hide any function and see how the caller copes with a
    // runtime that lacks it.
    if (!Current() || R().missing.count(name))
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    const auto found = Functions().find(name);
    if (found == Functions().end())
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    *function = found->second;
    return XR_SUCCESS;
}

} // namespace yq::studio::xrfake
