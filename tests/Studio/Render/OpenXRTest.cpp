// The OpenXR back end against a scripted runtime: set-up and its failures,
// extensions, formats and views; the action set with its bindings and the
// controller records; session states, frames, projections and poses; swap
// chains, layers and passthrough. And the real loader with no runtime installed.

#include "Core/File/LogCapture.h"
#include "FakeXrRuntime.h"
#include "Studio/Render/OpenXRDevice.h"
#include "VRTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <limits>

#include <sstream>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace yq::studio {
namespace {

using xrfake::Runtime;
using xrfake::Scope;

// Pairs values from the OpenXR headers with numbers outside them, such as XrResult(-987654) or
// XrSessionState(99). An unmatched value gives a fixed text with a question mark, not the number
// itself, so a reader of the log cannot recover the value from the name alone.
TEST(OpenXRTest, NamesFollowTheHeadersWithFallbacks) {
    EXPECT_STREQ(XrResultName(XR_ERROR_SESSION_LOST), "XR_ERROR_SESSION_LOST");
    EXPECT_STREQ(XrResultName(XR_ERROR_UNKNOWN_PASSTHROUGH_FB), "XR_ERROR_UNKNOWN_PASSTHROUGH_FB");
    EXPECT_STREQ(XrResultName(XrResult(-987654)), "unknown result XR_?");
    EXPECT_STREQ(XrSessionStateName(XR_SESSION_STATE_LOSS_PENDING), "XR_SESSION_STATE_LOSS_PENDING");
    EXPECT_STREQ(XrSessionStateName(XrSessionState(99)), "unknown session state XR_SESSION_STATE_?");
    EXPECT_STREQ(XrStructureTypeName(XR_TYPE_UNKNOWN), "XR_TYPE_UNKNOWN");
    EXPECT_STREQ(XrStructureTypeName(XR_TYPE_COMPOSITION_LAYER_PASSTHROUGH_FB),
                 "XR_TYPE_COMPOSITION_LAYER_PASSTHROUGH_FB");
    EXPECT_STREQ(XrStructureTypeName(XrStructureType(123456)), "unknown structure type XR_TYPE_?");
    EXPECT_STREQ(XrColorSpaceName(XR_COLOR_SPACE_ADOBE_RGB_FB), "XR_COLOR_SPACE_ADOBE_RGB_FB");
    EXPECT_STREQ(XrColorSpaceName(XrColorSpaceFB(77)), "unknown color space XR_COLOR_SPACE_?");
}

// The system's loader finds no runtime: the device exists, not initialised, and
// says why; nothing is asked of a runtime that made no instance.
TEST(OpenXRTest, NoRuntimeInstalledFailsCleanly) {
    // The variable has to be set before the device is made, because the loader looks for its
    // runtime while the instance is being created. The last argument 1 replaces a value already
    // present in the environment.
    setenv("XR_RUNTIME_JSON", "/nonexistent/openxr_runtime.json", 1);
    vrtest::FakeVRGraphics graphics;
    // Capture has to start before CreateInstance, since the lines checked below are logged during
    // construction.
    test::LogCapture log;
    std::unique_ptr<VR> device = VR::CreateInstance("OpenXR");
    // A failed set-up still gives back an object, so a null check alone tells a caller nothing;
    // IsInitialized is the real test.
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->IsInitialized());
    // One clear line from the back end, then the registry's.
    std::istringstream lines(log.Text());
    int errors = 0;
    // Each captured entry is one line starting with its level. Calling rfind with position 0 can
    // match only at the start, so an "error|" further inside a message is not counted.
    for (std::string line; std::getline(lines, line);)
        errors += line.rfind("error|", 0) == 0 ? 1 : 0;
    EXPECT_EQ(errors, 2) << log.Text();
    // The expected text stops after "XR_ERROR_", so the check does not depend on which error code
    // the loader picks.
    EXPECT_TRUE(log.Contains("error|OpenXR: no runtime available (XR_ERROR_")) << log.Text();
    EXPECT_FALSE(log.Contains("extension is not supported")) << log.Text();
    EXPECT_TRUE(log.Contains("error|creating VR failed, class name OpenXR"));
    EXPECT_FALSE(log.Contains("xrGetSystem")) << log.Text();
    unsetenv("XR_RUNTIME_JSON");
}

#ifdef YQ_XR_TEST_RUNTIME_JSON
// The system's loader loads the scripted runtime from its manifest: set-up, a
// rendered frame and teardown pass through the loader.
TEST(OpenXRTest, TheSystemLoaderRunsTheTestRuntime) {
    // The library is opened here to reach its script object, while the loader opens the runtime
    // that the manifest names. RTLD_LOCAL keeps the library's symbols from resolving calls
    // elsewhere in the test program.
    void* library = dlopen(YQ_XR_TEST_RUNTIME, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto script = reinterpret_cast<Runtime* (*)()>(dlsym(library, "yqXrTestRuntimeScript"));
    ASSERT_NE(script, nullptr);
    // A reference is taken, not a copy: the calls made through the loader are counted in the
    // library's own object, and the checks below must read that same object.
    Runtime& runtime = *script();
    // The object belongs to the library, so it is reset by assignment. Counts and events then
    // start from the defaults before the extensions are listed.
    runtime = Runtime{};
    runtime.extensions = {"XR_KHR_opengl_enable", "XR_FB_passthrough", "XR_EXT_debug_utils"};
    setenv("XR_RUNTIME_JSON", YQ_XR_TEST_RUNTIME_JSON, 1);
    {
        // With debug labels on, as the GL back end has them by default: the debug
        // messenger goes through the loader too, and the instance ends cleanly.
        vrtest::FakeVRGraphics graphics;
        graphics.debugLabels = true;
        test::LogCapture log;
        std::unique_ptr<VR> device = VR::CreateInstance("OpenXR");
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->IsInitialized()) << log.Text();
        EXPECT_TRUE(log.Contains("info|OpenXR Runtime=Scripted runtime Version=2.5.7"));
        EXPECT_TRUE(device->IsFeatureSupported(int(VRFeature::Passthrough)));
        EXPECT_EQ(runtime.Count("xrAttachSessionActionSets"), 1u);
        // The event is queued and read by the next UpdateFrame, which begins the session. Without
        // it the session would not run and the update would return NotVisible instead of Ok.
        runtime.PushState(XR_SESSION_STATE_READY);
        // Keys have the form "name|localized name@subaction path". Marking the right hand's pose
        // active is what makes controller 1 valid below.
        runtime.active.insert("hand_pose|Hand Pose@/user/hand/right");
        ASSERT_EQ(device->UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::Ok);
        EXPECT_TRUE(device->GetControllerPose(1).valid);
        for (std::int32_t view = 0; view < 2; ++view) {
            device->UpdateView(view);
            EXPECT_NE(device->GetRenderTarget(view), nullptr) << view;
            device->Commit(view);
        }
        // Passthrough starts after both views are committed but before the frame is submitted, and
        // its layer is still expected in this same frame.
        device->StartPassthrough();
        EXPECT_TRUE(device->SubmitFrame());
        ASSERT_FALSE(runtime.endedLayers.empty());
        // OpenXR composites layers in list order, the first at the back, so passthrough has to
        // come before the projection layer to appear behind the scene.
        EXPECT_EQ(runtime.endedLayers.back(), (std::vector<XrStructureType>{XR_TYPE_COMPOSITION_LAYER_PASSTHROUGH_FB,
                                                                            XR_TYPE_COMPOSITION_LAYER_PROJECTION}));
        // One release for each of the two committed views, 1 + 1 = 2.
        EXPECT_EQ(runtime.Count("xrReleaseSwapchainImage"), 2u);
        EXPECT_TRUE(runtime.debugChained);
        // The device has to go while the library is still open, because its destructor calls into
        // the runtime and the next check reads a count stored there.
        device.reset();
        EXPECT_EQ(runtime.Count("xrDestroyInstance"), 1u);
    }
    unsetenv("XR_RUNTIME_JSON");
    // The runtime reference and the script pointer refer into the library, so neither may be used
    // after this call.
    dlclose(library);
}
#endif

// Each case changes the default runtime or graphics in one respect and lets the constructor run
// set-up. The device must end up not initialised, log the reason, and release exactly what it had
// made.
TEST(OpenXRTest, SetUpFailuresStopConstruction) {
    struct Case {
        const char* what;
        std::function<void(Runtime&, vrtest::FakeVRGraphics&)> script;
        // Fragments that must each appear in the log. Further lines are allowed and the order is
        // not checked.
        std::vector<std::string> lines;
        // Tells whether set-up got as far as xrGetSystem, which separates failures around the
        // instance and its functions from later ones.
        bool systemAsked;
    };
    // The first four cases stop before xrGetSystem and the others after it. In "core entry
    // missing" just xrLocateSpace is withheld, yet the expected errors name two other functions:
    // one gap fails the whole core table, and the errors are not limited to the function that is
    // absent.
    const Case cases[] = {
        {"no GL binding", [](Runtime& r, auto&) { r.extensions = {"XR_FB_passthrough"}; },
         {"error|OpenXR 'XR_KHR_opengl_enable' extension is not supported."}, false},
        {"instance refused", [](Runtime& r, auto&) { r.createInstance = XR_ERROR_RUNTIME_FAILURE; },
         {"error|xrCreateInstance(&ici, &mInstance) returns XR error: XR_ERROR_RUNTIME_FAILURE"}, false},
        {"instance creation not given",
         [](Runtime& r, auto&) { r.missing = {"xrEnumerateInstanceExtensionProperties"}; },
         {"error|failed to load function pointer for xrCreateInstance with error XR_ERROR_FUNCTION_UNSUPPORTED",
          "error|failed to load OpenXR instance functions"},
         false},
        {"core entry missing", [](Runtime& r, auto&) { r.missing = {"xrLocateSpace"}; },
         {"error|failed to load function pointer for xrAcquireSwapchainImage with error XR_ERROR_FUNCTION_UNSUPPORTED",
          "error|failed to load function pointer for xrEnumerateSwapchainImages with error "
          "XR_ERROR_FUNCTION_UNSUPPORTED",
          "error|failed to load OpenXR core functions"},
         false},
        {"not OpenGL", [](Runtime&, vrtest::FakeVRGraphics& g) { g.adapter = render::BackendType::Null; },
         {"error|support for adaper type 1 not implemented", "error|support for adapter type 1 not implemented"}, true},
        {"GL requirements not given",
         [](Runtime& r, auto&) { r.missing = {"xrGetOpenGLGraphicsRequirementsKHR"}; },
         {"error|failed to load OpenXR graphics requirements function"}, true},
        {"no candidate format", [](Runtime&, vrtest::FakeVRGraphics& g) { g.supported.clear(); },
         {"error|requested swapchain formats not supported"}, true},
        {"runtime takes no candidate",
         [](Runtime&, vrtest::FakeVRGraphics& g) { g.runtimeFormats = {PixelFormat::RGBA32f}; },
         {"error|no compatible swapchain format found"}, true},
        {"mono first",
         [](Runtime& r, auto&) {
             // Stereo is offered here too, but second. The refusal shows that the runtime's first
             // entry decides, not whether stereo is somewhere in the list.
             r.viewTypes = {XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO};
         },
         {"error|only stereo-based HMD rendering supported"}, true},
        {"no configurations", [](Runtime& r, auto&) { r.viewTypes.clear(); },
         {"error|only stereo-based HMD rendering supported"}, true},
        {"three views", [](Runtime& r, auto&) { r.viewSizes.push_back({800, 600}); },
         {"error|unexpected number of view configurations"}, true},
        {"eyes differ", [](Runtime& r, auto&) { r.viewSizes[1] = {800, 640}; },
         {"error|per-eye images have different recommended dimensions"}, true},
    };
    for (const Case& c : cases) {
        Runtime runtime;
        vrtest::FakeVRGraphics graphics;
        // The script has to run before the device is built, as the constructor does the whole
        // set-up and reads the runtime and graphics as they are then.
        c.script(runtime, graphics);
        test::LogCapture log;
        Scope scope(runtime);
        // Held by pointer so that the device can be destroyed in the middle of the loop body,
        // while the runtime's counts can still be read.
        std::unique_ptr<OpenXR> device = std::make_unique<OpenXR>();
        EXPECT_FALSE(device->IsInitialized()) << c.what;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.Contains(line)) << c.what << ": " << line << "\n" << log.Text();
        EXPECT_EQ(runtime.Count("xrGetSystem"), c.systemAsked ? 1u : 0u) << c.what;
        // What was made is let go; nothing runs against what was not.
        const bool instance = runtime.Count("xrCreateInstance") == 1 && !XR_FAILED(runtime.createInstance);
        // Teardown happens in the destructor, so the destroy counts mean something only after this
        // reset.
        device.reset();
        // An attempted creation is not enough to expect a destroy. For "instance refused"
        // xrCreateInstance is called once but returns XR_ERROR_RUNTIME_FAILURE, so instance is
        // false and zero destroys are expected.
        EXPECT_EQ(runtime.Count("xrDestroyInstance"), instance ? 1u : 0u) << c.what;
        // Comparing the two counts covers both outcomes: 0 and 0 when set-up stopped before the
        // session, 1 and 1 when it stopped after.
        EXPECT_EQ(runtime.Count("xrCreateSession"), runtime.Count("xrDestroySession")) << c.what;
    }
}

TEST(OpenXRTest, ExtensionsAreRequestedOnlyWhenOffered) {
    struct Case {
        const char* what;
        std::vector<std::string> offered;
        // Debug labels come from the graphics back end. XR_EXT_debug_utils is requested when they
        // are on and the runtime also offers the extension.
        bool debugLabels;
        // Compared as a whole vector, so the order of the requests counts as well as their names.
        std::vector<std::string> enabled;
        bool passthrough;
        std::vector<std::string> lines;
    };
    // Six extensions are offered, among them eye gaze, which no case expects to be enabled. The
    // device logs it as not supported even when it is on offer.
    const std::vector<std::string> all = {"XR_KHR_opengl_enable", "XR_EXT_debug_utils", "XR_FB_passthrough",
                                          "XR_META_headset_id", "XR_FB_color_space", "XR_EXT_eye_gaze_interaction"};
    // With labels on, a missing debug extension is a warning, while the other optional ones are
    // reported at info level. The "(#6)" in the second case is the number of offered extensions,
    // not the four that get enabled.
    const Case cases[] = {
        {"bare", {"XR_KHR_opengl_enable"}, true, {"XR_KHR_opengl_enable"}, false,
         {"warning|OpenXR 'XR_EXT_debug_utils' extension is not supported.",
          "info|OpenXR 'XR_FB_passthrough' extension is not supported.",
          "info|OpenXR 'XR_EXT_eye_gaze_interaction' extension is not supported.",
          "info|OpenXR 'XR_META_headset_id' extension is not supported.",
          "info|OpenXR 'XR_FB_color_space' extension is not supported."}},
        {"all, labels off", all, false,
         {"XR_KHR_opengl_enable", "XR_FB_passthrough", "XR_META_headset_id", "XR_FB_color_space"}, true,
         {"info|OpenXR extensions (#6):", "info| XR_FB_color_space",
          "info|OpenXR 'XR_EXT_eye_gaze_interaction' extension is not supported.", "info|OpenXR color spaces (#2):",
          "info| XR_COLOR_SPACE_REC709_FB", "info| XR_COLOR_SPACE_QUEST_FB"}},
        {"all, labels on", all, true,
         {"XR_KHR_opengl_enable", "XR_EXT_debug_utils", "XR_FB_passthrough", "XR_META_headset_id",
          "XR_FB_color_space"},
         true, {}},
    };
    for (const Case& c : cases) {
        Runtime runtime;
        runtime.extensions = c.offered;
        vrtest::FakeVRGraphics graphics;
        graphics.debugLabels = c.debugLabels;
        test::LogCapture log;
        Scope scope(runtime);
        std::unique_ptr<OpenXR> device = std::make_unique<OpenXR>();
        EXPECT_TRUE(device->IsInitialized()) << c.what << "\n" << log.Text();
        EXPECT_EQ(runtime.enabledExtensions, c.enabled) << c.what;
        EXPECT_EQ(device->IsFeatureSupported(int(VRFeature::Passthrough)), c.passthrough) << c.what;
        // Holds for the cases that offer the eye gaze extension too.
        EXPECT_FALSE(device->IsFeatureSupported(int(VRFeature::EyeTracking))) << c.what;
        EXPECT_FALSE(device->IsFeatureSupported(7)) << c.what;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.Contains(line)) << c.what << ": " << line;
        // One debug messenger at most: the one chained into the instance's creation,
        // which ends with the instance; none is made or destroyed on its own.
        const bool messenger = c.debugLabels && c.enabled.size() > 1;
        // Having more than one enabled extension stands for debug utils being among them, which
        // fits these three cases: "bare" has labels but 1 extension, so false; "labels off" has 4
        // but no labels, so false; "labels on" has 5, so true. A new case with labels on and some
        // other extension, but without debug utils, would need a different condition.
        EXPECT_EQ(runtime.debugChained, messenger) << c.what;
        EXPECT_EQ(runtime.Count("xrCreateDebugUtilsMessengerEXT"), 0u) << c.what;
        // The passthrough object is made during set-up already, since nothing has called
        // StartPassthrough here. Starting adds the layer later.
        EXPECT_EQ(runtime.Count("xrCreatePassthroughFB"), c.passthrough ? 1u : 0u) << c.what;
        EXPECT_EQ(runtime.Count("xrSetColorSpaceFB"), 0u) << "no colour space is set";
        EXPECT_EQ(runtime.applicationName, "Korvane");
        EXPECT_EQ(runtime.engineName, "Studio/Client");
        EXPECT_EQ(runtime.apiVersion, XR_MAKE_VERSION(1, 0, 34));
        EXPECT_TRUE(log.Contains("info|OpenXR Runtime=Scripted runtime Version=2.5.7"));
        EXPECT_TRUE(log.Contains("info|OpenGL API supported 4.3.0 - 4.6.0"));
        EXPECT_TRUE(log.Contains("info|System Properties: Name=Scripted headset VendorId=42"));
        EXPECT_TRUE(log.Contains("info|System Graphics Properties: MaxWidth=4096 MaxHeight=4096 MaxLayers=16"));
        EXPECT_TRUE(log.Contains("info|System Tracking Properties: OrientationTracking=True PositionTracking=False"));
        EXPECT_TRUE(log.Contains("info|view config: recommended size [800, 600], max size [1600, 1200], recommended "
                                 "swapchain samples 1, max swapchain samples 4"));
        // The render size follows the recommended 800 by 600, not the maximum of 1600 by 1200.
        EXPECT_EQ(device->GetRenderSize(), Vec2ui(800u, 600u));
        device.reset();
        EXPECT_EQ(runtime.Count("xrDestroyDebugUtilsMessengerEXT"), 0u) << c.what;
        EXPECT_EQ(runtime.Count("xrDestroyPassthroughFB"), c.passthrough ? 1u : 0u) << c.what;
        // One explicit destroy is expected although set-up also makes four action spaces besides
        // the reference space. OpenXR destroys child handles along with their parent, so those end
        // with the session.
        EXPECT_EQ(runtime.Count("xrDestroySpace"), 1u) << c.what;
        EXPECT_EQ(runtime.Count("xrDestroyInstance"), 1u) << c.what;
    }
}

// The extension is offered here but one of its functions cannot be loaded. Unlike a gap in the
// core table, this leaves the device initialised and costs just that extension.
TEST(OpenXRTest, AMissingExtensionTableTurnsItsExtensionOff) {
    struct Case {
        std::string missing;
        std::vector<std::string> lines;
        bool passthrough;
    };
    // Withholding xrPassthroughStartFB gives errors that name other passthrough functions, so the
    // table is judged as a whole. The second case keeps passthrough on, which shows that the
    // tables do not affect each other.
    const Case cases[] = {
        {"xrPassthroughStartFB",
         {"error|failed to load function pointer for xrPassthroughPauseFB with error XR_ERROR_FUNCTION_UNSUPPORTED",
          "error|failed to load function pointer for xrGeometryInstanceSetTransformFB with error "
          "XR_ERROR_FUNCTION_UNSUPPORTED",
          "error|failed to load passthrough extension functions, extension disabled"},
         false},
        {"xrSetColorSpaceFB", {"error|failed to load color space extension functions, extension disabled"}, true},
    };
    for (const Case& c : cases) {
        Runtime runtime;
        // Every extension a case looks at is offered, so the withheld function is the sole cause
        // of an extension being off.
        runtime.extensions = {"XR_KHR_opengl_enable", "XR_FB_passthrough", "XR_FB_color_space", "XR_EXT_debug_utils"};
        runtime.missing = {c.missing};
        vrtest::FakeVRGraphics graphics;
        graphics.debugLabels = true;
        test::LogCapture log;
        Scope scope(runtime);
        std::unique_ptr<OpenXR> device = std::make_unique<OpenXR>();
        EXPECT_TRUE(device->IsInitialized()) << c.missing;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.Contains(line)) << c.missing << ": " << line << "\n" << log.Text();
        EXPECT_EQ(device->IsFeatureSupported(int(VRFeature::Passthrough)), c.passthrough) << c.missing;
        // The second half of the condition limits this check to the colour space case; in the
        // passthrough case the list of colour spaces may be logged.
        EXPECT_FALSE(log.Contains("OpenXR color spaces") && c.missing == "xrSetColorSpaceFB");
    }
}

std::vector<std::string> Bindings(const Runtime& runtime, const std::string& profile) {
    // Using find leaves the const map untouched, and a profile without suggestions gives an empty
    // list. A forgotten profile then fails the size checks below with 0 instead of throwing.
    const auto found = runtime.bindings.find(profile);
    return found == runtime.bindings.end() ? std::vector<std::string>{} : found->second;
}

TEST(OpenXRTest, ActionsAndSuggestedBindings) {
    Runtime runtime;
    vrtest::FakeVRGraphics graphics;
    Scope scope(runtime);
    std::unique_ptr<OpenXR> device = std::make_unique<OpenXR>();
    ASSERT_TRUE(device->IsInitialized());
    EXPECT_EQ(runtime.actionSetName, "moving_around|Moving around");
    // The checks on single entries go by index, so adding an action or changing the order of
    // creation moves them. The 21 actions have indices 0 to 20.
    ASSERT_EQ(runtime.actionNames.size(), 21u);
    EXPECT_EQ(runtime.actionNames[0], "grab_object|Grab Object");
    EXPECT_EQ(runtime.actionNames[4], "quit_session|Quit Session");
    EXPECT_EQ(runtime.actionNames[13], "grip_left|Grip left");
    EXPECT_EQ(runtime.actionNames[20], "b_button_left|Button B left");
    // These are counts of subaction paths. grab_object has 2, so each hand is read on its own;
    // quit_session has 0, and its state is looked up without a hand suffix.
    EXPECT_EQ(runtime.actionSubpaths[0], 2u);
    EXPECT_EQ(runtime.actionSubpaths[4], 0u);
    EXPECT_EQ(runtime.actionSubpaths[5], 1u);
    struct Count {
        const char* profile;
        std::size_t bindings;
    };
    // Exact totals per profile, so one added or dropped suggestion shows up here even if it is not
    // in the samples below.
    for (const Count c : {Count{"/interaction_profiles/oculus/touch_controller", 19},
                          Count{"/interaction_profiles/valve/index_controller", 18},
                          Count{"/interaction_profiles/htc/vive_controller", 10},
                          Count{"/interaction_profiles/khr/simple_controller", 10},
                          Count{"/interaction_profiles/microsoft/motion_controller", 6}})
        EXPECT_EQ(Bindings(runtime, c.profile).size(), c.bindings) << c.profile;
    // Each entry joins the action's two names and the suggested input path with a space. The list
    // is kept in a local so that the iterators from find and end belong to the same vector.
    const std::vector<std::string> touch = Bindings(runtime, "/interaction_profiles/oculus/touch_controller");
    // On the left Touch controller the buttons called A and B in the actions are the physical X
    // and Y, and the menu button drives quit_session.
    for (const char* b : {"a_button_left|Button A left /user/hand/left/input/x/click",
                          "b_button_left|Button B left /user/hand/left/input/y/click",
                          "quit_session|Quit Session /user/hand/left/input/menu/click",
                          "rotate_camera|Rotate Camera /user/hand/right/input/thumbstick",
                          "grab_object|Grab Object /user/hand/right/input/trigger/value"})
        EXPECT_NE(std::find(touch.begin(), touch.end(), b), touch.end()) << b;
    // The simple controller profile has no analogue trigger, so the grab is bound to the select
    // click. The action is read as a float all the same, and OpenXR converts the click to 0 or 1.
    const std::vector<std::string> simple = Bindings(runtime, "/interaction_profiles/khr/simple_controller");
    EXPECT_NE(std::find(simple.begin(), simple.end(), "grab_object|Grab Object /user/hand/left/input/select/click"),
              simple.end());
    for (const char* unbound : {"/user/hand/left/input/squeeze/force", "/user/hand/right/input/squeeze/click"})
        EXPECT_NE(std::find(runtime.paths.begin(), runtime.paths.end(), unbound), runtime.paths.end()) << unbound;
    // The order is part of the check: both hands of the grip pose, then both hands of the pointer
    // pose, left before right.
    EXPECT_EQ(runtime.actionSpaces,
              (std::vector<std::string>{"hand_pose|Hand Pose@/user/hand/left", "hand_pose|Hand Pose@/user/hand/right",
                                        "pointer_pose|Pointer Pose@/user/hand/left",
                                        "pointer_pose|Pointer Pose@/user/hand/right"}));
    // OpenXR lets action sets be attached to a session once, and accepts no further binding
    // suggestions afterwards, so the bindings have to be in place by then.
    EXPECT_EQ(runtime.Count("xrAttachSessionActionSets"), 1u);
    EXPECT_EQ(runtime.Count("xrCreateReferenceSpace LOCAL"), 1u);
}

// A running, rendering session: the ready event begins it.
std::unique_ptr<OpenXR> Running(Runtime& runtime, Scope&) {
    // The unnamed Scope parameter is not used. It makes the caller have a Scope over the runtime
    // before the device's constructor starts calling it.
    auto device = std::make_unique<OpenXR>();
    // Nothing has read this event when the function returns. The session begins in the caller's
    // first UpdateFrame.
    runtime.PushState(XR_SESSION_STATE_READY);
    return device;
}

TEST(OpenXRTest, ControllerRecordsFollowTheActions) {
    Runtime runtime;
    vrtest::FakeVRGraphics graphics;
    Scope scope(runtime);
    std::unique_ptr<OpenXR> device = Running(runtime, scope);
    // Suffixes for actions read per hand. Actions without subaction paths, such as move_camera or
    // the grips, are keyed by their names alone.
    const std::string L = "@/user/hand/left", Rt = "@/user/hand/right";
    runtime.floats["grab_object|Grab Object" + L] = 0.75f;
    // The grab needs both a value and an active entry to be read. The sticks, grips and buttons
    // set below have no active entry, and their values are still expected in the records.
    runtime.active.insert("grab_object|Grab Object" + L);
    runtime.floats["grab_object|Grab Object" + Rt] = 0.5f; // stale value of an inactive action
    runtime.active.insert("hand_pose|Hand Pose" + Rt);
    runtime.vectors["move_camera|Move Camera"] = {0.25f, 0.5f};
    runtime.vectors["rotate_camera|Rotate Camera"] = {0.1f, 1.0f};
    runtime.floats["grip_left|Grip left"] = 0.3f;
    runtime.vectors["trackpad_right|Trackpad Right"] = {0.4f, -0.4f};
    runtime.bools["a_button_left|Button A left"] = true;
    runtime.bools["b_button_left|Button B left"] = true;
    runtime.bools["thumb_stick_click_right|Thumb stick click right"] = true;
    runtime.bools["menu_click_left|Menu Click Left"] = true;
    runtime.bools["shoulder_click_right|Shoulder Click Right"] = true;
    // Held, not pressed this frame: no exit request.
    runtime.bools["quit_session|Quit Session"] = true;
    // The action is active and true but not in the changed set, and that last part is what
    // separates a button held down from a new press.
    runtime.active.insert("quit_session|Quit Session");
    EXPECT_EQ(device->UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::Ok);
    // Index 0 is the left hand and 1 the right. These are references into the device, so they are
    // read before the second UpdateFrame below.
    const VRControllerInput& left = device->GetControllerInput(0);
    const VRControllerInput& right = device->GetControllerInput(1);
    EXPECT_FLOAT_EQ(left.trigger, 0.75f);
    EXPECT_FLOAT_EQ(right.trigger, 0.0f) << "an inactive grab reads zero";
    EXPECT_EQ(left.thumbstick, Vec2f(0.25f, 0.5f));
    // Both components of rotate_camera change sign, x as well as y: (0.1, 1.0) becomes (-0.1,
    // -1.0). The left stick and the trackpad pass through unchanged.
    EXPECT_EQ(right.thumbstick, Vec2f(-0.1f, -1.0f)) << "pushing forward reads negative";
    EXPECT_FLOAT_EQ(left.grip, 0.3f);
    EXPECT_EQ(right.trackpad, Vec2f(0.4f, -0.4f));
    // An exact comparison, so a stray extra bit fails as well as a missing one.
    EXPECT_EQ(left.buttons, VRButtonA | VRButtonB | VRButtonMenu);
    EXPECT_EQ(right.buttons, VRButtonThumb | VRButtonShoulder);
    EXPECT_FALSE(device->GetControllerPose(0).valid);
    EXPECT_TRUE(device->GetControllerPose(1).valid);
    // Grip and pointer have separate validity. The right hand's grip pose was marked active and
    // its pointer pose was not.
    EXPECT_FALSE(device->GetPointerPose(1).valid);
    EXPECT_EQ(runtime.Count("xrRequestExitSession"), 0u);
    // The value stays true; adding the change turns the same state into a press for the next
    // update.
    runtime.changed.insert("quit_session|Quit Session");
    device->UpdateFrame(CameraView{}, 1.0f);
    EXPECT_EQ(runtime.Count("xrRequestExitSession"), 1u) << "a press asks to end the session";
}

TEST(OpenXRTest, HapticPulsesAreClampedToTheirRanges) {
    Runtime runtime;
    vrtest::FakeVRGraphics graphics;
    Scope scope(runtime);
    OpenXR device;
    struct Case {
        std::int32_t side;
        // Holds the duration in seconds, the frequency and the amplitude, in that order.
        Vec3f params;
        XrDuration duration;
        float frequency;
        float amplitude;
        const char* hand;
    };
    // In the first case 0.5 s times 1e9 gives 500000000 ns. A side of 5 goes to the right hand and
    // -2 to the left. A negative or NaN duration becomes XR_MIN_HAPTIC_DURATION, while exactly 0
    // stays 0; a negative frequency becomes unspecified, and the amplitude is held between 0 and
    // 1. The longest finite case has a 44-bit significant part, more than a float's 24 bits, so
    // multiplying in float would miss the expected value.
    const Case cases[] = {
        {0, {0.5f, 160.0f, 0.25f}, 500000000, 160.0f, 0.25f, "left"},
        {5, {-1.0f, -3.0f, 2.0f}, XR_MIN_HAPTIC_DURATION, XR_FREQUENCY_UNSPECIFIED, 1.0f, "right"},
        {-2, {0.0f, 0.0f, -0.5f}, 0, 0.0f, 0.0f, "left"},
        // The conversion's edges: 2^63 ns lies between the floats 9223371776 s and
        // 9223372800 s (spaced 1024 s apart there); the first is the longest pulse whose
        // nanoseconds fit, the second and every longer one ask for an infinite pulse.
        {1, {9223371776.0f, 0.0f, 1.0f}, 9223371776000000000LL, 0.0f, 1.0f, "right"},
        {1, {9223372800.0f, 0.0f, 1.0f}, XR_INFINITE_DURATION, 0.0f, 1.0f, "right"},
        {1, {1e10f, 0.0f, 1.0f}, XR_INFINITE_DURATION, 0.0f, 1.0f, "right"},
        {1, {3e38f, 0.0f, 1.0f}, XR_INFINITE_DURATION, 0.0f, 1.0f, "right"},
        {1, {std::numeric_limits<float>::infinity(), 0.0f, 1.0f}, XR_INFINITE_DURATION, 0.0f, 1.0f, "right"},
        {1, {std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f}, XR_MIN_HAPTIC_DURATION, 0.0f, 1.0f, "right"},
        {1, {2.5f, 0.0f, 1.0f}, 2500000000LL, 0.0f, 1.0f, "right"},
    };
    for (const Case& c : cases) {
        device.ApplyHapticFeedback(c.side, c.params);
        // Calling back on an empty vector is undefined, so the test has to stop here if no pulse
        // arrived.
        ASSERT_FALSE(runtime.haptics.empty());
        const XrHapticVibration& v = runtime.haptics.back();
        EXPECT_EQ(v.duration, c.duration) << c.side;
        EXPECT_FLOAT_EQ(v.frequency, c.frequency) << c.side;
        EXPECT_FLOAT_EQ(v.amplitude, c.amplitude) << c.side;
        // The pulse goes out through one action shared by both hands; the subaction path alone
        // picks the controller.
        EXPECT_EQ(runtime.hapticTargets.back(), std::string("vibrate_hand|Vibrate Hand@/user/hand/") + c.hand);
    }
}

TEST(OpenXRTest, SessionStatesDecideTheFrame) {
    Runtime runtime;
    vrtest::FakeVRGraphics graphics;
    Scope scope(runtime);
    OpenXR device;
    // Created after the device, so the set-up messages are not in this log.
    test::LogCapture log;
    runtime.PushState(XR_SESSION_STATE_IDLE);
    runtime.PushEvent(XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING);
    // One update reads both queued events before it decides on its status.
    EXPECT_EQ(device.UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::NotVisible);
    EXPECT_TRUE(log.Contains("debug|UpdateStatus::NotVisible because !mSessionRunning"));
    EXPECT_TRUE(log.Contains("debug|Ignoring session state event XR_SESSION_STATE_IDLE"));
    EXPECT_TRUE(log.Contains("debug|stateEvent.state=XR_SESSION_STATE_IDLE, mSessionRunning=false"));
    EXPECT_TRUE(log.Contains("debug|Ignoring event XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING"));
    EXPECT_TRUE(runtime.events.empty()) << "events are drained";
    EXPECT_EQ(runtime.Count("xrWaitFrame"), 0u);
    // Submitting without a session counts as success, so a render loop may call it whatever
    // UpdateFrame returned.
    EXPECT_TRUE(device.SubmitFrame());
    EXPECT_EQ(runtime.Count("xrEndFrame"), 0u) << "nothing is submitted without a session";
    // Ready then stopping in one poll: begun and ended once, not running.
    runtime.PushState(XR_SESSION_STATE_READY);
    // Both events are handled in order within the next update, so the session begins and ends
    // before any frame is waited for.
    runtime.PushState(XR_SESSION_STATE_STOPPING);
    EXPECT_EQ(device.UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::NotVisible);
    EXPECT_EQ(runtime.Count("xrBeginSession"), 1u);
    EXPECT_EQ(runtime.Count("xrEndSession"), 1u);
    EXPECT_FALSE(device.IsSessionRunning());
    // Running: rendering frames.
    runtime.PushState(XR_SESSION_STATE_READY);
    // A new ready event starts the stopped session again. The counts of 1 below also show that the
    // two earlier updates neither synchronised actions nor waited for a frame.
    EXPECT_EQ(device.UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::Ok);
    EXPECT_EQ(runtime.Count("xrSyncActions"), 1u);
    EXPECT_EQ(runtime.Count("xrWaitFrame"), 1u);
    EXPECT_EQ(runtime.Count("xrBeginFrame"), 1u);
    // Not to be rendered: begun, answered, ended with no layer; views untouched.
    runtime.shouldRender = XR_FALSE;
    // Without clearing, lines from the earlier updates could satisfy the checks that follow.
    log.Clear();
    EXPECT_EQ(device.UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::ShouldNotRender);
    EXPECT_TRUE(log.Contains("debug|UpdateStatus::ShouldNotRender because mFrameState.shouldRender != XR_TRUE"));
    EXPECT_EQ(runtime.Count("xrBeginFrame"), 2u);
    // Views report success on a frame that is not rendered, yet no image is acquired. The release
    // count below shows that Commit then has nothing to hand back.
    EXPECT_TRUE(device.UpdateView(0));
    device.Commit(0);
    EXPECT_EQ(runtime.Count("xrAcquireSwapchainImage"), 0u);
    EXPECT_EQ(runtime.Count("xrReleaseSwapchainImage"), 0u);
    EXPECT_TRUE(device.SubmitFrame());
    // The frame begun by the Ok update above was not submitted, so this is the first entry. OpenXR
    // needs a begun frame to be ended even when it has nothing to show, here with an empty layer
    // list.
    ASSERT_EQ(runtime.endedLayers.size(), 1u);
    EXPECT_TRUE(runtime.endedLayers.back().empty());
    // Tracking lost: begun, not visible, the last poses kept.
    runtime.shouldRender = XR_TRUE;
    // Just the orientation bit is set. Losing the position alone is enough for the frame to count
    // as not visible.
    runtime.viewFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT;
    // Copied by value on purpose: a reference would compare the device's matrix with itself after
    // the update.
    const Mat4f before = device.GetProjectionMatrix(0);
    EXPECT_EQ(device.UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::NotVisible);
    EXPECT_TRUE(log.Contains("debug|UpdateStatus::NotVisible because no valid tracking poses"));
    EXPECT_EQ(device.GetProjectionMatrix(0), before);
    // Exiting: the application ends, no frame is waited for again.
    runtime.PushState(XR_SESSION_STATE_EXITING);
    // Taken before the quitting updates, so the final check measures those two calls alone.
    const std::size_t waits = runtime.Count("xrWaitFrame");
    EXPECT_EQ(device.UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::ShouldQuit);
    // No new event is queued for this second call, so the request to quit has to be remembered
    // from the first.
    EXPECT_EQ(device.UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::ShouldQuit);
    EXPECT_EQ(runtime.Count("xrWaitFrame"), waits);
}

TEST(OpenXRTest, EndingEventsAskToQuit) {
    struct Case {
        const char* what;
        std::function<void(Runtime&)> push;
    };
    const Case cases[] = {
        {"loss pending", [](Runtime& r) { r.PushState(XR_SESSION_STATE_LOSS_PENDING); }},
        {"exiting", [](Runtime& r) { r.PushState(XR_SESSION_STATE_EXITING); }},
        {"instance loss", [](Runtime& r) { r.PushEvent(XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING); }},
    };
    // A fresh runtime and device for each case, because the request to quit outlasts the update
    // that read it. No ready event is sent, so quitting also takes precedence over NotVisible for
    // a session that is not running.
    for (const Case& c : cases) {
        Runtime runtime;
        vrtest::FakeVRGraphics graphics;
        Scope scope(runtime);
        OpenXR device;
        c.push(runtime);
        EXPECT_EQ(device.UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::ShouldQuit) << c.what;
    }
}

bool Near(const Vec3f& a, const Vec3f& b) {
    // An absolute tolerance per component, meant for coordinates of this size: near 10
    // neighbouring floats are about 1e-6 apart, so 1e-5 leaves room for a few roundings. NaN in
    // any component makes the result false.
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
}

TEST(OpenXRTest, ProjectionsAndPosesInWorldSpace) {
    Runtime runtime;
    vrtest::FakeVRGraphics graphics;
    Scope scope(runtime);
    std::unique_ptr<OpenXR> device = Running(runtime, scope);
    runtime.active.insert("hand_pose|Hand Pose@/user/hand/left");
    CameraView camera;
    camera.position = Vec3f(10.0f, 0.0f, 5.0f);
    camera.SetEulerAngles(Vec3f(90.0f, 0.0f, 0.0f)); // a quarter turn about Y
    // From this projection the eyes take the near plane 0.5 and the far plane 100. The expected
    // width, height and offset below come from the eye's own angles instead.
    camera.projection = Projection(0.5f, 100.0f, 60.0f, 1.0f);
    // The 2.0 is the world scale, which doubles the located offsets before they are added to the
    // camera's position.
    ASSERT_EQ(device->UpdateFrame(camera, 2.0f), VR::UpdateStatus::Ok);
    // Projection of eye 0 from its tangents.
    const float tL = std::tan(-0.8f), tR = std::tan(0.7f), tU = std::tan(0.75f), tD = std::tan(-0.75f);
    // The matrix is column by column, so p[8] is the sideways shift caused by unequal left and
    // right angles: about (0.842 - 1.030) / 1.872 = -0.100. p[10] and p[14] map depth to -1 to 1,
    // here -100.5 / 99.5 and -100 / 99.5, and p[11] = -1 puts the negated view depth into w.
    const float* p = device->GetProjectionMatrix(0).Data();
    EXPECT_FLOAT_EQ(p[0], 2.0f / (tR - tL));
    EXPECT_FLOAT_EQ(p[5], 2.0f / (tU - tD));
    EXPECT_FLOAT_EQ(p[8], (tR + tL) / (tR - tL));
    EXPECT_FLOAT_EQ(p[10], -(100.0f + 0.5f) / (100.0f - 0.5f));
    EXPECT_FLOAT_EQ(p[11], -1.0f);
    EXPECT_FLOAT_EQ(p[14], -2.0f * 100.0f * 0.5f / (100.0f - 0.5f));
    // Local eye as located; world eye turned, scaled and moved by the camera.
    const VRTrackedPose& eye = device->GetEyePose(0);
    EXPECT_TRUE(Near(eye.positionLocal, Vec3f(-0.03f, 1.6f, 0.0f)));
    // The local offset (-0.03, 1.6, 0) times 2 is (-0.06, 3.2, 0). It is turned with the camera
    // and then moved by the camera's position, which is not scaled itself.
    const Vec3f expected = camera.position + Quat::RotateVector(camera.rotation, Vec3f(-0.06f, 3.2f, 0.0f));
    EXPECT_TRUE(Near(eye.position, expected));
    EXPECT_TRUE(Near(device->GetEyeMatrix(0).GetTranslation(), expected));
    EXPECT_FALSE(eye.valid) << "eye records are never marked valid";
    // Grip: the located orientation turned -90 degrees about X; aim unturned.
    const VRTrackedPose& grip = device->GetControllerPose(0);
    // A quaternion holds half the angle, so -90 degrees about X gives sin and cos of -45 degrees,
    // about -0.707 for x and 0.707 for w.
    EXPECT_NEAR(grip.rotationLocal.x, std::sin(-float(M_PI) / 4.0f), 1e-6);
    EXPECT_NEAR(grip.rotationLocal.w, std::cos(-float(M_PI) / 4.0f), 1e-6);
    EXPECT_TRUE(Near(grip.positionLocal, Vec3f(0.2f, 1.0f, -0.3f)));
    EXPECT_EQ(device->GetPointerPose(0).rotationLocal.w, 1.0f);
    // Far plane not beyond the near one: the far plane goes to infinity.
    camera.projection = Projection(0.5f, 0.5f, 60.0f, 1.0f);
    ASSERT_EQ(device->UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);
    // With near equal to far the usual formula would divide by zero. As far goes to infinity p[10]
    // tends to -1 and p[14] to -2 times near, which is also -1 for a near plane of 0.5.
    EXPECT_FLOAT_EQ(device->GetProjectionMatrix(1).Data()[10], -1.0f);
    EXPECT_FLOAT_EQ(device->GetProjectionMatrix(1).Data()[14], -1.0f);
    // A hand that cannot be located keeps its local pose and follows the camera;
    // only an active one is reported.
    test::LogCapture log;
    runtime.locateSpace = XR_ERROR_HANDLE_INVALID;
    // Moving the camera to the origin separates the two poses: the world position has to change
    // while the local one stays as it was last located.
    camera.position = Vec3f(0.0f, 0.0f, 0.0f);
    ASSERT_EQ(device->UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);
    EXPECT_TRUE(Near(device->GetControllerPose(0).positionLocal, Vec3f(0.2f, 1.0f, -0.3f)));
    EXPECT_TRUE(Near(device->GetControllerPose(0).position, Quat::RotateVector(camera.rotation, Vec3f(0.2f, 1.0f, -0.3f))));
    // The message prints the numeric result, -12, which is XR_ERROR_HANDLE_INVALID as set above.
    EXPECT_TRUE(log.Contains("debug|Unable to locate left hand action space in app space: -12"));
    EXPECT_FALSE(log.Contains("Unable to locate right hand"));
}

// Runs the whole path from chain creation to teardown twice, once with a chain per eye and once
// with a single chain of two layers for multiview.
TEST(OpenXRTest, SwapChainsLayersAndPassthrough) {
    struct Case {
        bool multiView;
        std::size_t chains;
        std::uint32_t arraySize;
    };
    for (const Case c : {Case{false, 2, 1}, Case{true, 1, 2}}) {
        Runtime runtime;
        runtime.extensions = {"XR_KHR_opengl_enable", "XR_FB_passthrough"};
        vrtest::FakeVRGraphics graphics;
        graphics.multiView = c.multiView;
        Scope scope(runtime);
        std::unique_ptr<OpenXR> device = Running(runtime, scope);
        std::vector<bool> signalled;
        // The signal is reached through a static function and is not tied to one device, so the
        // handler checks which device sent it. The scoped connection drops the handler before the
        // locals it captures go away.
        boost::signals2::scoped_connection watch =
            VR::OnPassthroughChanged().connect([&](VR* d, bool on) {
                EXPECT_EQ(d, device.get());
                signalled.push_back(on);
            });
        ASSERT_EQ(device->UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::Ok);
        // Parentheses choose the constructor from a count and a value: (2, 1) gives {1, 1} and (1,
        // 2) gives {2}.
        EXPECT_EQ(graphics.chainArraySizes, std::vector<std::uint32_t>(c.chains, c.arraySize));
        // Three images a chain: a depth texture and a target for each, named by chain and image.
        EXPECT_EQ(graphics.targets.size(), 3 * c.chains);
        // The last chain is eye 1 with separate chains and eye 0 with multiview, and its last
        // image is number 2 as images count from 0.
        EXPECT_EQ(graphics.textures.back(), fmt::format("VR depth texture eye {}, texture 2", c.chains - 1));
        EXPECT_EQ(graphics.targets.back(), fmt::format("VR render target eye {}, texture 2", c.chains - 1));
        EXPECT_EQ(graphics.textureLayers.back(), c.arraySize);
        EXPECT_EQ(graphics.targetAttachments.back(), render::RTAttachmentDepthAndStencil | render::RTAttachmentColor0);
        // The acquired image's target is the view's.
        runtime.acquired = 2;
        EXPECT_TRUE(device->UpdateView(0));
        // OpenXR requires an acquired image to be waited for before it is drawn to, and to be
        // released before the frame ends. UpdateView does the first and Commit the second.
        EXPECT_EQ(runtime.Count("xrWaitSwapchainImage infinite"), 1u);
        const render::ResourceHandle* target = device->GetRenderTarget(0);
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(target->IsValid());
        device->Commit(0);
        EXPECT_EQ(runtime.Count("xrReleaseSwapchainImage"), 1u);
        EXPECT_EQ(graphics.targets.size(), 3 * c.chains) << "chains are made once";
        // Projection views name the chain and layer of each eye.
        EXPECT_TRUE(device->SubmitFrame());
        ASSERT_EQ(runtime.endedViews.size(), 1u);
        ASSERT_EQ(runtime.endedViews[0].size(), 2u);
        for (std::uint32_t e = 0; e < 2; ++e) {
            // With multiview both eyes share one chain and differ in the layer, 0 and 1. Otherwise
            // each eye has its own chain and uses layer 0.
            EXPECT_EQ(runtime.endedViews[0][e].subImage.imageArrayIndex, c.multiView ? e : 0u);
            EXPECT_EQ(runtime.endedViews[0][e].subImage.imageRect.extent.width, 800);
        }
        EXPECT_EQ(runtime.endedViews[0][0].subImage.swapchain == runtime.endedViews[0][1].subImage.swapchain,
                  c.multiView);
        EXPECT_EQ(runtime.projectionFlags.back(), 0u);
        // Passthrough: one layer however often started, under the projection layer.
        device->StartPassthrough();
        // The second start has to change nothing; a second layer or signal would fail the counts
        // below.
        device->StartPassthrough();
        EXPECT_TRUE(device->IsPassthroughEnabled());
        EXPECT_EQ(runtime.Count("xrCreatePassthroughLayerFB running reconstruction"), 1u);
        ASSERT_EQ(device->UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::Ok);
        device->SubmitFrame();
        EXPECT_EQ(runtime.endedLayers.back(), (std::vector<XrStructureType>{XR_TYPE_COMPOSITION_LAYER_PASSTHROUGH_FB,
                                                                            XR_TYPE_COMPOSITION_LAYER_PROJECTION}));
        // The projection layer's flags go from 0 to 6 once passthrough lies beneath it, so they
        // depend on the passthrough state of the frame.
        EXPECT_EQ(runtime.projectionFlags.back(), 6u);
        device->StopPassthrough();
        device->StopPassthrough();
        EXPECT_FALSE(device->IsPassthroughEnabled());
        EXPECT_EQ(runtime.Count("xrDestroyPassthroughLayerFB"), 1u);
        EXPECT_EQ(runtime.Count("xrPassthroughPauseFB"), 1u);
        // Two starts and two stops give one signal each, so listeners hear of changes and not of
        // calls.
        EXPECT_EQ(signalled, (std::vector<bool>{true, false}));
        device.reset();
        EXPECT_EQ(runtime.Count("xrDestroySwapchain"), c.chains);
    }
}

TEST(OpenXRTest, NoPassthroughWithoutTheExtension) {
    Runtime runtime;
    vrtest::FakeVRGraphics graphics;
    Scope scope(runtime);
    // This runtime keeps its default extensions. Starting and stopping must then do nothing at
    // all: no state change, no signal and no call to the runtime.
    OpenXR device;
    int signals = 0;
    boost::signals2::scoped_connection watch = VR::OnPassthroughChanged().connect([&](VR*, bool) { ++signals; });
    device.StartPassthrough();
    EXPECT_FALSE(device.IsPassthroughEnabled());
    device.StopPassthrough();
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(runtime.Count("xrPassthroughStartFB"), 0u);
}

// The log lines of the checks as "level|function|message": every line names the
// back end's function that made the call, for the verbose checks as for the plain ones.
std::string LogWithOrigin(const std::function<void()>& run) {
    test::LogCapture ensureLogger; // starts the logger when no test did yet
    // The sink keeps the latest 1024 entries and drops older ones, so a longer run would lose its
    // first lines, which are the set-up ones.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024);
    // The pattern prints level, function and message. The function part is filled from the source
    // location handed over with each log call.
    sink->set_pattern("%l|%!|%v");
    // A reference to the logger's own list, so pushing and erasing take effect at once. spdlog
    // does not lock this list, so no other thread may be logging meanwhile.
    auto& sinks = Logging::GetLogger()->sinks();
    sinks.push_back(sink);
    run();
    // Removes this sink alone and leaves the others, so later tests do not keep writing into it.
    // The shared pointer keeps its entries readable below.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    std::string text;
    // Formatted entries already end in a line break, so they are joined without a separator.
    for (const std::string& line : sink->last_formatted())
        text += line;
    return text;
}

TEST(OpenXRTest, CheckedCallsAreLoggedFromTheFunctionThatMadeThem) {
    const struct {
        const char* what;
        std::function<void(Runtime&)> script;
        // Runs after the device is built and inside the captured stretch. The set-up and refused
        // instance cases leave it empty, since the constructor has already logged what they look
        // for.
        std::function<void(OpenXR&)> drive;
        std::vector<std::string> lines;
    } cases[] = {
        {"set-up",
         [](Runtime&) {},
         [](OpenXR&) {},
         {"debug|yq::studio::OpenXR::PrepareXrInstance|xrCreateInstance(&ici, &mInstance) passed",
          "debug|yq::studio::OpenXR::PrepareXrInstance|xrGetInstanceProperties(mInstance, &instanceProperties) passed",
          "debug|yq::studio::OpenXR::PrepareXrSystem|xrGetSystem(mInstance, &getInfo, &systemId) passed",
          "debug|yq::studio::OpenXR::PrepareXrSession|xrCreateSession(mInstance, &createInfo, &mSession) passed",
          "debug|yq::studio::OpenXR::PrepareXrViewConfigViews|xrGetSystemProperties(mInstance, systemId, "
          "&systemProperties) passed"}},
        {"a refused instance",
         [](Runtime& r) { r.createInstance = XR_ERROR_RUNTIME_FAILURE; },
         [](OpenXR&) {},
         {"error|yq::studio::OpenXR::PrepareXrInstance|xrCreateInstance(&ici, &mInstance) returns XR error: "
          "XR_ERROR_RUNTIME_FAILURE"}},
        {"passthrough",
         [](Runtime& r) { r.extensions = {"XR_KHR_opengl_enable", "XR_FB_passthrough"}; },
         [](OpenXR& d) { d.StartPassthrough(); },
         {"debug|yq::studio::OpenXR::StartPassthrough|xrPassthroughStartFB(mPassthrough) passed",
          "debug|yq::studio::OpenXR::StartPassthrough|xrCreatePassthroughLayerFB(mSession, &passthroughLayerConfig, "
          "&mPassthroughLayer) passed"}},
        {"a plain check",
         [](Runtime& r) { r.locateSpace = XR_ERROR_HANDLE_INVALID; },
         [](OpenXR& d) { d.UpdateFrame(CameraView{}, 1.0f); },
         {"error|yq::studio::OpenXR::LocateHandPoses|XR error: XR_ERROR_HANDLE_INVALID"}},
    };
    for (const auto& c : cases) {
        Runtime runtime;
        c.script(runtime);
        vrtest::FakeVRGraphics graphics;
        Scope scope(runtime);
        // The device is built inside the captured run because its constructor makes many of the
        // checked calls. It is also destroyed there, before the sink is taken out.
        const std::string text = LogWithOrigin([&] {
            std::unique_ptr<OpenXR> device = Running(runtime, scope);
            c.drive(*device);
        });
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << c.what << ": " << line << "\n" << text;
    }
}

TEST(OpenXRTest, ChainsWithoutImagesAreBuiltAgain) {
    Runtime runtime;
    vrtest::FakeVRGraphics graphics;
    graphics.xrImages = 0;
    Scope scope(runtime);
    OpenXR device;
    // No frame was updated before, so GetRenderTarget builds the chains itself. Without images
    // there is no target to return, and the result is null.
    EXPECT_EQ(device.GetRenderTarget(0), nullptr);
    EXPECT_EQ(device.GetRenderTarget(1), nullptr);
    // Each of the two calls builds both chains, 2 times 2 = 4. A chain without images does not
    // count as built, so the next call tries again.
    EXPECT_EQ(graphics.chainArraySizes.size(), 4u) << "each call builds again";
}

} // namespace
} // namespace yq::studio
