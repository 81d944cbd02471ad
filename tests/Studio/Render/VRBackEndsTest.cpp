// The VR device registry and its notifications, and the OpenVR and Oculus back
// ends: absent runtimes reported with their texts, then scripted runtimes driving
// frames (devices, hands, buttons, eye matrices, swap chains, mirrors, submits).

#include "Core/File/LogCapture.h"
#include "Studio/App/VRFrames.h"
#include "Studio/Render/OculusDevice.h"
#include "Studio/Render/OpenVRDevice.h"
#include "Studio/Render/VRDevice.h"
#include "VRTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

// Compares each component with an absolute tolerance. A half turn computed in floats can leave
// tiny residues where the exact result is 0, so testing for equality would be too strict.
bool Near(const Vec3f& a, const Vec3f& b) {
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
}

// ---- registry -------------------------------------------------------------------------------------------

TEST(VRRegistryTest, CreateInstanceByClassName) {
    // Factories return raw pointers; CreateInstance hands the device to its caller in a
    // unique_ptr.
    VR::Register("TestInitialised", [] { return new TestVRDevice(8, 8, false); });
    VR::Register("TestUninitialised", [] {
        auto* d = new TestVRDevice(8, 8, false);
        // Stands for a back end whose runtime did not start: the object exists but is not usable.
        d->SetInitialized(false);
        return d;
    });
    // The return type is spelled out because a bare nullptr would make the lambda return
    // std::nullptr_t instead of a VR pointer.
    VR::Register("TestNull", []() -> VR* { return nullptr; });
    struct Case {
        std::string name;
        // Having a device and having an initialised one are separate outcomes: "TestUninitialised"
        // gives the first without the second.
        bool device;
        bool initialised;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    // Names are matched with their case: "OpenVr" is unknown although "OpenVR" exists. An unknown
    // name gets its own error and must not also log "creating VR failed", which is kept for
    // factories that ran and gave no working device.
    const Case cases[] = {
        {"TestInitialised", true, true, {"info|creating VR, class name TestInitialised"}, {"creating VR failed"}},
        {"TestUninitialised", true, false, {"error|creating VR failed, class name TestUninitialised"}, {}},
        {"TestNull", false, false, {"error|creating VR failed, class name TestNull"}, {}},
        {"OpenVr", false, false, {"info|creating VR, class name OpenVr", "error|OpenVr is not a registered VR type"},
         {"creating VR failed"}},
        {"", false, false, {"error| is not a registered VR type"}, {}},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        std::vector<VR*> created;
        int destroyed = 0;
        // The handlers capture locals of this loop pass by reference. scoped_connection
        // disconnects them when the pass ends, so no later device can call into dead variables.
        boost::signals2::scoped_connection a = VR::OnCreated().connect([&](VR* d) { created.push_back(d); });
        boost::signals2::scoped_connection b = VR::OnDestroyed().connect([&] { ++destroyed; });
        std::unique_ptr<VR> device = VR::CreateInstance(c.name);
        EXPECT_EQ(device != nullptr, c.device) << c.name;
        if (device) {
            EXPECT_EQ(device->IsInitialized(), c.initialised) << c.name;
            EXPECT_EQ(created, std::vector<VR*>{device.get()}) << "announced, initialised or not: " << c.name;
        } else {
            EXPECT_TRUE(created.empty()) << c.name;
        }
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.Contains(line)) << c.name << ": " << line << "\n" << log.Text();
        for (const std::string& line : c.absent)
            EXPECT_FALSE(log.Contains(line)) << c.name << ": " << line;
        // Destroyed here, while the handler is still connected, so that the notification can be
        // counted. Where no device was made, none may arrive.
        device.reset();
        EXPECT_EQ(destroyed, c.device ? 1 : 0) << c.name;
    }
    // Registering a name again replaces its factory.
    VR::Register("TestNull", [] { return new TestVRDevice(8, 8, true); });
    std::unique_ptr<VR> replaced = VR::CreateInstance("TestNull");
    ASSERT_NE(replaced, nullptr);
    // The new factory passes true as the third constructor argument and the old one returned null,
    // so this can only come from the replacement.
    EXPECT_TRUE(replaced->IsMultiView());
}

TEST(VRRegistryTest, BaseDefaults) {
    TestVRDevice device(8, 8, false);
    // The calls are virtual, so they show the base class defaults just as far as TestVRDevice
    // leaves those methods alone.
    VR& base = device;
    EXPECT_EQ(base.QueryPairA(), (std::pair<std::int32_t, std::int32_t>{0, -1}));
    EXPECT_EQ(base.QueryPairB(), (std::pair<std::int32_t, std::int32_t>{0, -1}));
    EXPECT_FALSE(base.IsFeatureSupported(int(VRFeature::EyeTracking)));
    EXPECT_FALSE(base.IsPassthroughEnabled());
    EXPECT_FALSE(base.AttachNativeWindow(nullptr));
    EXPECT_FALSE(base.KeepsSurfaceInBackground());
    // Addresses are compared, not values: a device without eye poses hands out the one shared
    // default record.
    EXPECT_EQ(&base.GetEyePose(0), &VR::DefaultPose());
    EXPECT_EQ(&base.GetEyeGazePose(), &VR::DefaultPose());
    const VRTrackedPose& d = VR::DefaultPose();
    EXPECT_FALSE(d.valid);
    // The default pose is marked invalid but still holds identity rotation and matrices, so code
    // that uses it without checking valid gets no movement instead of a matrix of zeros.
    EXPECT_EQ(d.rotation.w, 1.0f);
    EXPECT_EQ(d.matrix, Mat4f::Identity());
    EXPECT_EQ(d.matrixLocal, Mat4f::Identity());
}

// Runtimes that are not installed: the device exists, not initialised, and says why.
TEST(VRRegistryTest, AbsentRuntimesAreReported) {
    struct Case {
        const char* name;
        const char* reason;
    };
    // No scripted runtime is installed here, so the back ends look for the real ones and the test
    // expects a machine that has neither. Each device logs its specific reason, and CreateInstance
    // adds the general failure line because the device is not initialised.
    for (const Case c : {Case{"OpenVR", "error|OpenVR: vr::VR_Init failed with error 'Installation Not Found (100)'"},
                         Case{"OculusVR", "error|OculusVR: ovr_Initialize failed"}}) {
        test::LogCapture log;
        std::unique_ptr<VR> device = VR::CreateInstance(c.name);
        ASSERT_NE(device, nullptr) << c.name;
        EXPECT_FALSE(device->IsInitialized()) << c.name;
        EXPECT_TRUE(log.Contains(c.reason)) << log.Text();
        EXPECT_TRUE(log.Contains(std::string("error|creating VR failed, class name ") + c.name));
    }
}

// ---- OpenVR ---------------------------------------------------------------------------------------------

struct OpenVRScript {
    // The defaults describe a session that works; each test changes only the fields it is about.
    std::int32_t initError = 0;
    bool systemValid = true;
    bool compositor = true;
    // The first three are the events the device logs as activated, deactivated and updated. 200
    // stands for one it has no interest in.
    std::vector<std::uint32_t> events{100, 101, 102, 200};
    // index -> class, role, pose valid
    struct Device {
        std::uint32_t index;
        std::int32_t deviceClass;
        std::int32_t role;
        bool valid;
        Vec3f position;
    };
    // Class 1 is the headset and class 2 a controller; roles 1 and 2 are the left and right hand.
    // The right controller is connected but its pose is not valid, which the frame test relies on.
    // The indices have gaps, so device index and hand index cannot be mixed up unnoticed.
    std::vector<Device> devices{{0, 1, 0, true, {0.0f, 1.7f, 0.0f}},
                                {3, 2, 1, true, {-0.2f, 1.0f, -0.3f}},
                                {5, 2, 2, false, {0.2f, 1.0f, -0.3f}}};
    // Bits 1 and 2 are the menu and grip buttons, which the device reports as VRButtonB and
    // VRButtonA.
    std::uint64_t pressed = (1u << 1) | (1u << 2);
    int shutdowns = 0;
    std::size_t polled = 0;
};
// The runtime's lambdas capture nothing and reach the running test's script through this pointer,
// so one static table serves every test. It is null outside a fixture, and a runtime call made
// then would dereference null.
OpenVRScript* gVr = nullptr;

// Returns null for an index that is not in the script, which is how the scripted runtime answers
// "not connected".
const OpenVRScript::Device* FindDevice(std::uint32_t index) {
    for (const auto& d : gVr->devices)
        if (d.index == index)
            return &d;
    return nullptr;
}

const OpenVRRuntime& ScriptedOpenVR() {
    // Static because SetRuntime is given the table's address, which has to stay valid for as long
    // as a device may use it.
    static const OpenVRRuntime runtime = [] {
        OpenVRRuntime r;
        r.initInternal2 = [](std::int32_t* error, std::int32_t, const char*) -> std::uint32_t {
            *error = gVr->initError;
            return 1;
        };
        r.shutdownInternal = [] { ++gVr->shutdowns; };
        // Accepts a single version string, so a device asking for any other system interface
        // version would fail to initialise.
        r.isInterfaceVersionValid = [](const char* v) { return gVr->systemValid && std::strcmp(v, "IVRSystem_022") == 0; };
        // The returned pointers are mere markers. Every scripted function ignores its first
        // argument, so they are never dereferenced.
        r.getGenericInterface = [](const char* v, std::int32_t*) -> void* {
            if (std::strcmp(v, "IVRCompositor_027") == 0)
                return gVr->compositor ? reinterpret_cast<void*>(0x2) : nullptr;
            return reinterpret_cast<void*>(0x1);
        };
        r.getInitToken = [] { return 1u; };
        r.getInitErrorDescription = [](std::int32_t e) -> const char* {
            return e == 108 ? "Hmd Not Found (108)" : e == 105 ? "Interface Not Found (105)" : "Other";
        };
        // Width and height differ so that swapping them would show.
        r.getRecommendedRenderTargetSize = [](void*, std::uint32_t* w, std::uint32_t* h) {
            *w = 1000;
            *h = 900;
        };
        r.pollNextEvent = [](void*, OpenVREventRecord* e, std::uint32_t) {
            // Hands out one event per call and then false, which ends the device's polling loop.
            // The cursor is not reset between frames, so only the first UpdateFrame sees events.
            if (gVr->polled >= gVr->events.size())
                return false;
            e->eventType = gVr->events[gVr->polled];
            // The device index is the event's position in the list: 100 belongs to device 0, 101
            // to device 1, 102 to device 2 and the ignored 200 to device 3.
            e->trackedDeviceIndex = std::uint32_t(gVr->polled++);
            return true;
        };
        r.isTrackedDeviceConnected = [](void*, std::uint32_t i) { return FindDevice(i) != nullptr; };
        // The lookup is used without a null check, here and for the role, so the device must ask
        // isTrackedDeviceConnected first.
        r.getTrackedDeviceClass = [](void*, std::uint32_t i) { return FindDevice(i)->deviceClass; };
        r.getControllerRole = [](void*, std::uint32_t i) { return FindDevice(i)->role; };
        r.getControllerState = [](void*, std::uint32_t, OpenVRControllerStateRecord* s, std::uint32_t) {
            s->buttonPressed = gVr->pressed;
            // Axis 0 ends up as the thumbstick and the x of axis 1 as the trigger.
            s->axis[0] = {0.5f, -0.5f};
            s->axis[1] = {0.8f, 0.0f};
            return true;
        };
        r.getEyeToHeadTransform = [](void*, std::int32_t eye, float m[3][4]) {
            std::memset(m, 0, sizeof(float) * 12);
            m[0][0] = m[1][1] = m[2][2] = 1.0f;
            // The matrix has three rows of four, so the last column is the translation: eye 0 sits
            // 0.03 to the left of the head's centre and eye 1 the same distance to the right.
            m[0][3] = eye == 0 ? -0.03f : 0.03f;
        };
        r.getProjectionMatrix = [](void*, std::int32_t, float, float, float m[4][4]) {
            std::memset(m, 0, sizeof(float) * 16);
            m[0][0] = m[1][1] = 1.0f;
            m[0][3] = 5.0f; // row-major: lands at 12 column-major
        };
        r.waitGetPoses = [](void*, OpenVRDevicePoseRecord* poses, std::uint32_t) {
            // Poses are indexed by device index, so the caller's array has to reach at least index
            // 5. Entries of devices that are not in the script are left as the caller passed them.
            for (const auto& d : gVr->devices) {
                OpenVRDevicePoseRecord& p = poses[d.index];
                p.poseIsValid = d.valid;
                p.deviceIsConnected = true;
                // Only the diagonal and the translation are written; the remaining elements keep
                // the caller's values.
                p.deviceToAbsoluteTracking[0][0] = p.deviceToAbsoluteTracking[1][1] =
                    p.deviceToAbsoluteTracking[2][2] = 1.0f;
                p.deviceToAbsoluteTracking[0][3] = d.position.x;
                p.deviceToAbsoluteTracking[1][3] = d.position.y;
                p.deviceToAbsoluteTracking[2][3] = d.position.z;
            }
            return 0;
        };
        return r;
    }();
    return runtime;
}

struct OpenVRFixture {
    // The script has to be in place before the runtime is installed. In a test, declare the script
    // first, then the fixture, then the device: destruction runs in reverse, and the device's
    // shutdown still counts through gVr.
    explicit OpenVRFixture(OpenVRScript& s) {
        gVr = &s;
        OpenVR::SetRuntime(&ScriptedOpenVR());
    }
    ~OpenVRFixture() {
        OpenVR::SetRuntime(nullptr);
        gVr = nullptr;
    }
};

TEST(OpenVRTest, InitialisationFailures) {
    struct Case {
        const char* what;
        std::function<void(OpenVRScript&)> script;
        const char* line;
        // 0 when VR_Init itself failed, since there is nothing to shut down; 1 when it succeeded
        // and a later step failed, because the started runtime must then be released.
        int shutdowns;
    };
    const Case cases[] = {
        {"no headset", [](OpenVRScript& s) { s.initError = 108; },
         "error|OpenVR: vr::VR_Init failed with error 'Hmd Not Found (108)'", 0},
        {"old system interface", [](OpenVRScript& s) { s.systemValid = false; },
         "error|OpenVR: vr::VR_Init failed with error 'Interface Not Found (105)'", 1},
        {"no compositor", [](OpenVRScript& s) { s.compositor = false; }, "error|OpenVR: vr::VRCompositor failed", 1},
    };
    for (const Case& c : cases) {
        OpenVRScript script;
        c.script(script);
        OpenVRFixture fixture(script);
        test::LogCapture log;
        { OpenVR device;
            EXPECT_FALSE(device.IsInitialized()) << c.what;
        }
        EXPECT_TRUE(log.Contains(c.line)) << c.what << "\n" << log.Text();
        // Read after the device's scope has closed, so the count covers its whole life: a second
        // shutdown from the destructor would show up as one too many.
        EXPECT_EQ(script.shutdowns, c.shutdowns) << c.what;
    }
}

TEST(OpenVRTest, FramesTrackDevicesHandsAndButtons) {
    OpenVRScript script;
    OpenVRFixture fixture(script);
    vrtest::FakeVRGraphics graphics;
    test::LogCapture log;
    OpenVR device;
    ASSERT_TRUE(device.IsInitialized());
    EXPECT_EQ(device.GetRenderSize(), Vec2ui(1000u, 900u));
    ASSERT_EQ(device.UpdateFrame(CameraView{}, 3.0f), VR::UpdateStatus::Ok);
    for (const char* line : {"info|Device 0 activated", "info|Device 1 deactivated", "info|Device 2 updated."})
        EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_FALSE(log.Contains("Device 3")) << "other events are ignored";
    EXPECT_EQ(device.GetHeadsetIndex(), 0);
    EXPECT_TRUE(device.GetControllerPose(0).valid);
    EXPECT_FALSE(device.GetControllerPose(1).valid) << "an untracked controller is no hand";
    // A hand without tracking and an index that is out of range share one default record, so
    // callers always get a valid reference.
    EXPECT_EQ(&device.GetControllerPose(1), &device.GetControllerPose(7)) << "the default record";
    // The pointer pose is the controller pose itself, not a copy of it.
    EXPECT_EQ(&device.GetPointerPose(0), &device.GetControllerPose(0));
    EXPECT_EQ(device.GetControllerInput(0).buttons, VRButtonA | VRButtonB);
    EXPECT_FLOAT_EQ(device.GetControllerInput(0).trigger, 0.8f);
    EXPECT_EQ(device.GetControllerInput(0).thumbstick, Vec2f(0.5f, -0.5f));
    // The scripted buttons are pressed for every controller, so zero here shows that input of an
    // untracked hand is not taken over.
    EXPECT_EQ(device.GetControllerInput(1).buttons, 0u);
    // Half a turn about Y, then the camera (at the origin): x and z change sign.
    EXPECT_TRUE(Near(device.GetEyeMatrix(0).GetTranslation(), Vec3f(0.03f, 1.7f, 0.0f)));
    // Traced for eye 1: the offset 0.03 plus the head at (0, 1.7, 0) gives (0.03, 1.7, 0), and the
    // half turn negates x to -0.03.
    EXPECT_TRUE(Near(device.GetEyeMatrix(1).GetTranslation(), Vec3f(-0.03f, 1.7f, 0.0f)));
    // The scripted left hand at (-0.2, 1, -0.3) becomes (0.2, 1, 0.3): x and z change sign, the
    // height stays.
    EXPECT_TRUE(Near(device.GetControllerPose(0).matrix.GetTranslation(), Vec3f(0.2f, 1.0f, 0.3f)));
    // The runtime's value at row 0, column 3 must be transposed to arrive at index 12; a plain
    // copy would leave it at index 3.
    EXPECT_FLOAT_EQ(device.GetProjectionMatrix(0).Data()[12], 5.0f);
    // Eye textures, targets and the mirror, by their names and usage.
    EXPECT_EQ(graphics.textures,
              (std::vector<std::string>{"OpenVR depth texture 0", "OpenVR color texture 0", "OpenVR depth texture 1",
                                        "OpenVR color texture 1", "OpenVR mirror texture"}));
    EXPECT_EQ(graphics.textureUsage, (std::vector<std::uint32_t>{35, 19, 35, 19, 19}));
    EXPECT_EQ(graphics.targets,
              (std::vector<std::string>{"OpenVR target 0", "OpenVR target 1", "OpenVR mirror target"}));
    EXPECT_EQ(graphics.targetAttachments, (std::vector<std::uint64_t>{12, 12, 8}));
    // The headset lost: eye matrices stay.
    script.devices[0].valid = false;
    // Moved while the headset is lost, to show that the hands go on being updated although the
    // eyes do not.
    script.devices[1].position = Vec3f(0.0f, 0.0f, 0.0f);
    // Copied by value; a reference into the device would only be compared with itself.
    const Mat4f eye = device.GetEyeMatrix(0);
    device.UpdateFrame(CameraView{}, 1.0f);
    EXPECT_EQ(device.GetEyeMatrix(0), eye);
    EXPECT_TRUE(Near(device.GetControllerPose(0).matrix.GetTranslation(), Vec3f(0.0f, 0.0f, 0.0f)));
    EXPECT_EQ(graphics.targets.size(), 3u) << "same window: the mirror stays";
    graphics.window = Vec2ui(800u, 600u);
    device.UpdateFrame(CameraView{}, 1.0f);
    EXPECT_EQ(graphics.targets.back(), "OpenVR mirror target");
    EXPECT_EQ(graphics.targets.size(), 4u) << "a new window size makes the mirror again";
    // Submitting: both eyes, then the left eye into the window; the window still presents.
    EXPECT_FALSE(device.SubmitFrame());
    EXPECT_EQ(graphics.submits, (std::vector<std::uint32_t>{0, 1}));
    ASSERT_EQ(graphics.blits.size(), 1u);
    // The copy scales: the 1000 wide eye image goes into the 800 wide window.
    EXPECT_EQ(graphics.blits[0].to.width, 800);
    EXPECT_EQ(graphics.blits[0].from.width, 1000);
    EXPECT_EQ(graphics.blits[0].destination, 0u);
    ASSERT_NE(device.GetRenderTarget(1), nullptr);
    graphics.submitWorks = false;
    log.Clear();
    // The result is false on success and on failure alike, so a failed submit can be told only
    // from the log.
    EXPECT_FALSE(device.SubmitFrame());
    EXPECT_TRUE(log.Contains("error|OpenVR: OpenVRSubmit failed, did you implement it for your adapter?"));
    // Two from the successful frame plus the left eye that was just refused. The unchanged blit
    // count below shows that the mirror copy is skipped as well.
    EXPECT_EQ(graphics.submits.size(), 3u) << "the second eye is not submitted";
    EXPECT_EQ(graphics.blits.size(), 1u);
}

TEST(OpenVRTest, EyeResourceFailuresEndTheSession) {
    struct Case {
        const char* texture;
        const char* target;
        const char* line;
    };
    // Eye resources are essential, so losing one ends the session with ShouldQuit. The mirror is
    // only a view for the window, so without it the device logs the error and the frame still
    // counts as Ok.
    const Case cases[] = {
        {"OpenVR depth texture 0", "", "error|OpenVR: failed to create depth attachment texture 0"},
        {"OpenVR color texture 1", "", "error|OpenVR: failed to create color attachment texture 1"},
        {"", "OpenVR target 1", "error|OpenVR: failed to render target 1"},
        {"OpenVR mirror texture", "", "error|OpenVR: failed to create VR mirror texture"},
        {"", "OpenVR mirror target", "error|OpenVR: failed to create VR mirror target"},
    };
    for (const Case& c : cases) {
        OpenVRScript script;
        OpenVRFixture fixture(script);
        vrtest::FakeVRGraphics graphics;
        graphics.failTexture = c.texture;
        graphics.failTarget = c.target;
        test::LogCapture log;
        OpenVR device;
        // The expected outcome is derived from the message text, so a new case for the mirror has
        // to contain the word "mirror" in its line.
        const bool mirror = std::strstr(c.line, "mirror") != nullptr;
        EXPECT_EQ(device.UpdateFrame(CameraView{}, 1.0f), mirror ? VR::UpdateStatus::Ok : VR::UpdateStatus::ShouldQuit)
            << c.line;
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        // Target 0 must be gone even if the failure struck eye 1, after eye 0 had been built: eye
        // resources are kept as a complete set or not at all.
        EXPECT_EQ(device.GetRenderTarget(0) != nullptr, mirror) << c.line;
    }
}

// The loader library as the program opens it: a stand-in built beside these tests
// that serves the system and compositor calls only as "FnTable:" function tables.
TEST(OpenVRTest, TheLoaderLibrarysFunctionTablesDriveTheDevice) {
    // Opening the same library that the device will load gives access to the same instance and its
    // counters. This handle also keeps it loaded after the device is gone, so that the shutdown
    // count can still be read.
    void* fake = dlopen(YQ_FAKE_OPENVR_LOADER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake, nullptr) << dlerror();
    const auto counter = [fake](const char* name) {
        auto f = reinterpret_cast<int (*)()>(dlsym(fake, name));
        // A missing counter gives -1, which fails the comparisons below instead of calling through
        // a null pointer.
        return f ? f() : -1;
    };
    // With a scripted table installed, the loader library would not be exercised, so the table is
    // removed first.
    OpenVR::SetRuntime(nullptr);
    OpenVR::SetLoaderLibrary(YQ_FAKE_OPENVR_LOADER);
    // The baseline is taken because the library's counter may already have moved; only the
    // difference is checked at the end.
    const int shutdownsBefore = counter("FakeOpenVR_Shutdowns");
    vrtest::FakeVRGraphics graphics;
    {
        test::LogCapture log;
        OpenVR device;
        ASSERT_TRUE(device.IsInitialized()) << log.Text();
        EXPECT_EQ(counter("FakeOpenVR_ApplicationType"), 1) << "a scene application";
        EXPECT_EQ(device.GetRenderSize(), Vec2ui(1512u, 1680u));
        ASSERT_EQ(device.UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::Ok);
        EXPECT_TRUE(log.Contains("info|Device 3 activated")) << log.Text();
        EXPECT_EQ(device.GetHeadsetIndex(), 0);
        EXPECT_TRUE(device.GetControllerPose(0).valid);
        EXPECT_FALSE(device.GetControllerPose(1).valid) << "device 2 is not tracked: no right hand";
        // Half a turn about Y after the camera at the origin: x and z change sign.
        EXPECT_TRUE(Near(device.GetControllerPose(0).matrix.GetTranslation(), Vec3f(0.2f, 1.0f, 0.3f)));
        EXPECT_TRUE(Near(device.GetEyeMatrix(0).GetTranslation(), Vec3f(0.032f, 1.6f, 0.0f)));
        EXPECT_TRUE(Near(device.GetEyeMatrix(1).GetTranslation(), Vec3f(-0.032f, 1.6f, 0.0f)));
        EXPECT_FLOAT_EQ(device.GetProjectionMatrix(0).Data()[12], 7.0f);
        // Each eye has its own value, 7 and 8, so using one eye's projection for both would fail.
        EXPECT_FLOAT_EQ(device.GetProjectionMatrix(1).Data()[12], 8.0f);
        const VRControllerInput& left = device.GetControllerInput(0);
        EXPECT_EQ(left.buttons, VRButtonA) << "grip";
        EXPECT_FLOAT_EQ(left.trigger, 0.5f);
        EXPECT_EQ(left.thumbstick, Vec2f(0.25f, -0.75f));
        // The render back end submits through the same compositor table.
        const render::VrCompositorFunctions* compositor = render::GetVrCompositorFunctions();
        ASSERT_NE(compositor, nullptr);
        std::int32_t error = 0;
        void* table = compositor->getGenericInterface("IVRCompositor_027", &error);
        ASSERT_NE(table, nullptr);
        const render::VrCompositorTexture texture;
        // Calls through the table just fetched, as the renderer does, so the counter below proves
        // that the call reached the loaded library.
        EXPECT_EQ(compositor->submit(table, 0, &texture, nullptr, 0), render::kVrCompositorErrorNone);
        EXPECT_EQ(counter("FakeOpenVR_Submits"), 1);
    }
    EXPECT_EQ(counter("FakeOpenVR_Shutdowns"), shutdownsBefore + 1) << "the device shuts the runtime down";
    // The device is already destroyed at this point, so the path can be cleared and the last
    // handle closed without pulling code from under it.
    OpenVR::SetLoaderLibrary(nullptr);
    dlclose(fake);
}

// ---- Oculus ---------------------------------------------------------------------------------------------

struct OculusScript {
    // Results follow the kit's convention: zero is success and a negative number a failure.
    std::int32_t initialize = 0;
    std::int32_t create = 0;
    std::int32_t status = 0;
    // By default the headset is visible and neither a quit nor a recentre is requested.
    OvrSessionStatusRecord statusRecord{false, false, true};
    std::int32_t wait = 0;
    std::int32_t begin = 0;
    std::int32_t end = 0;
    std::int32_t input = 0;
    std::uint32_t buttons = 0;
    // The eye chains have three images, so 2 is the last valid index and 3 the first one past the
    // end.
    std::int32_t currentIndex = 2;
    // Calls are recorded by name in the order they happen, so a test can compare the whole
    // sequence or count a single call.
    std::vector<std::string> calls;
    std::vector<void*> commits;
    // Holds the index of each frame passed to endFrame, including frames that endFrame then
    // rejects.
    std::vector<std::uint64_t> endedFrames;
    std::size_t Count(const std::string& call) const { return std::size_t(std::count(calls.begin(), calls.end(), call)); }
};
// Plays the same part as gVr: the way from the capture-free lambdas to the running test's script,
// set only while a test has one installed.
OculusScript* gOvr = nullptr;

const OculusRuntime& ScriptedOculus() {
    static const OculusRuntime runtime = [] {
        OculusRuntime r;
        r.initialize = [](std::uint32_t flags, std::uint32_t minor) {
            // Unexpected arguments are recorded under a different name, so they break the exact
            // comparison of the call list in the tests.
            gOvr->calls.push_back(flags == 0x44 && minor == 64 ? "initialize" : "initialize?");
            return gOvr->initialize;
        };
        r.shutdown = [] { gOvr->calls.push_back("shutdown"); };
        r.create = [](void** session) {
            *session = reinterpret_cast<void*>(0x5);
            return gOvr->create;
        };
        r.destroy = [](void*) { gOvr->calls.push_back("destroy"); };
        r.getHmdDesc = [](void*, OvrFov fov[2]) { fov[0] = fov[1] = OvrFov{1.0f, 1.0f, 1.2f, 0.8f}; };
        r.getFovTextureSize = [](void*, std::int32_t, OvrFov, float, std::uint32_t* w, std::uint32_t* h) {
            *w = 1200;
            *h = 1100;
        };
        r.getSessionStatus = [](void*, OvrSessionStatusRecord* s) {
            *s = gOvr->statusRecord;
            return gOvr->status;
        };
        r.recenterTrackingOrigin = [](void*) {
            gOvr->calls.push_back("recenter");
            return 0;
        };
        r.waitToBeginFrame = [](void*, std::uint64_t) {
            gOvr->calls.push_back("wait");
            return gOvr->wait;
        };
        r.beginFrame = [](void*, std::uint64_t) {
            gOvr->calls.push_back("begin");
            return gOvr->begin;
        };
        r.endFrame = [](void*, std::uint64_t index, const OvrLayerRecord* layer) {
            // The checks on the layer run inside the callback and so apply to every frame that any
            // of these tests submits.
            gOvr->endedFrames.push_back(index);
            EXPECT_EQ(layer->type, 2);
            EXPECT_EQ(layer->flags, 2u);
            return gOvr->end;
        };
        // Supplies the number and text that the device puts into its wait and begin messages:
        // "error -1000 'Display lost'".
        r.getLastErrorInfo = [](std::int32_t* result, const char** text) {
            *result = -1000;
            *text = "Display lost";
        };
        r.getHmdToEyePose = [](void*, std::int32_t eye, OvrFov) {
            return OvrPose{Quatf(), Vec3f(eye == 0 ? -0.03f : 0.03f, 0.0f, 0.0f)};
        };
        r.getPredictedDisplayTime = [](void*, std::uint64_t) { return 1.0; };
        r.getTrackingState = [](void*, double, bool, OvrPose hands[2]) {
            // Both hands get mirrored positions, so a mix-up of left and right would change the
            // sign of x.
            hands[0] = OvrPose{Quatf(), Vec3f(-0.2f, 1.0f, -0.3f)};
            hands[1] = OvrPose{Quatf(), Vec3f(0.2f, 1.0f, -0.3f)};
        };
        r.getInputState = [](void*, std::uint32_t type, OvrInputStateRecord* s) {
            EXPECT_EQ(type, 3u);
            // Filled even when the call is scripted to fail, so a device that ignored the result
            // would show these values. Each axis is set for one hand only, which makes swapped
            // hands visible.
            s->buttons = gOvr->buttons;
            s->indexTrigger[0] = 0.25f;
            s->handTrigger[1] = 0.5f;
            s->thumbstick[1] = Vec2f(0.1f, 0.2f);
            return gOvr->input;
        };
        r.getTextureSwapChainCurrentIndex = [](void*, void*, std::int32_t* index) {
            *index = gOvr->currentIndex;
            return 0;
        };
        r.commitTextureSwapChain = [](void*, void* chain) {
            gOvr->commits.push_back(chain);
            return 0;
        };
        r.destroyTextureSwapChain = [](void*, void*) { gOvr->calls.push_back("destroy chain"); };
        r.destroyMirrorTexture = [](void*, void*) { gOvr->calls.push_back("destroy mirror"); };
        r.calcEyePoses = [](void*, std::uint64_t, bool, const OvrPose hmdToEye[2], OvrPose eyes[2], double* time) {
            // Adds a head height of 1.6 to the offsets passed in, so the device has to have
            // supplied the eye offsets itself.
            for (int e = 0; e < 2; ++e)
                eyes[e] = OvrPose{hmdToEye[e].orientation, hmdToEye[e].position + Vec3f(0.0f, 1.6f, 0.0f)};
            *time = 0.5;
        };
        r.projection = [](OvrFov, float, float, std::uint32_t, float out[16]) {
            // Every element holds its own index, so a transposed or shifted copy can be recognised
            // from a single element.
            for (int i = 0; i < 16; ++i)
                out[i] = float(i);
        };
        r.timewarpProjection = [](const float p[16], std::uint32_t, float out[3]) {
            out[0] = p[10];
            out[1] = p[14];
            out[2] = p[11];
        };
        return r;
    }();
    return runtime;
}

struct OculusFixture {
    // The same order applies as for the OpenVR fixture: script, fixture, device, so that the
    // device's closing calls still find the script.
    explicit OculusFixture(OculusScript& s) {
        gOvr = &s;
        OculusVR::SetRuntime(&ScriptedOculus());
    }
    ~OculusFixture() {
        OculusVR::SetRuntime(nullptr);
        gOvr = nullptr;
    }
};

TEST(OculusVRTest, InitialisationFailures) {
    struct Case {
        std::int32_t initialize;
        std::int32_t create;
        const char* line;
        std::vector<std::string> calls;
    };
    // If ovr_Create fails, the kit is already running and has to be shut down, but there is no
    // session to destroy. If ovr_Initialize fails, neither call may be made.
    const Case cases[] = {
        {-3000, 0, "error|OculusVR: ovr_Initialize failed", {"initialize"}},
        {0, -6000, "error|OculusVR: ovr_Create failed", {"initialize", "shutdown"}},
    };
    for (const Case& c : cases) {
        OculusScript script;
        script.initialize = c.initialize;
        script.create = c.create;
        OculusFixture fixture(script);
        test::LogCapture log;
        { OculusVR device;
            EXPECT_FALSE(device.IsInitialized());
        }
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        // Compared after the device is gone, so calls made by its destructor are included and a
        // repeated shutdown would fail.
        EXPECT_EQ(script.calls, c.calls);
    }
}

// The OpenGL back end makes the Oculus swap chains and mirror through the kit's GL
// calls, so the device hands them over for as long as the kit is initialised.
TEST(OculusVRTest, TheKitsGLCallsReachTheRenderBackEndWhileInitialised) {
    static const render::OvrFunctions kitGL{};
    // A copy, so that setting gl does not alter the table shared with the other tests.
    // OculusFixture would install that shared table, which is why this test sets and clears the
    // pointers by hand.
    OculusRuntime runtime = ScriptedOculus();
    runtime.gl = &kitGL;
    struct Case {
        const char* what;
        std::int32_t initialize;
        std::int32_t create;
        const render::OvrFunctions* whileAlive;
    };
    const Case cases[] = {
        {"initialised", 0, 0, &kitGL},
        {"no session", 0, -6000, &kitGL}, // the kit stays initialised until the device goes
        {"kit refused", -3000, 0, nullptr},
    };
    for (const Case& c : cases) {
        OculusScript script;
        script.initialize = c.initialize;
        script.create = c.create;
        gOvr = &script;
        OculusVR::SetRuntime(&runtime);
        test::LogCapture log;
        {
            OculusVR device;
            EXPECT_EQ(render::GetOvrFunctions(), c.whileAlive) << c.what;
        }
        EXPECT_EQ(render::GetOvrFunctions(), nullptr) << c.what << ": withdrawn when the device goes";
        // Done only after the device's scope has closed, because its destructor still calls the
        // runtime and reads gOvr.
        OculusVR::SetRuntime(nullptr);
        gOvr = nullptr;
    }
}

TEST(OculusVRTest, SessionStatusAndFrameFailures) {
    struct Case {
        const char* what;
        std::function<void(OculusScript&, vrtest::FakeVRGraphics&)> script;
        VR::UpdateStatus status;
        const char* line;
        // Tells how far UpdateFrame got: 0 means that it returned before asking the kit to wait
        // for a frame.
        std::size_t waits;
    };
    // The wait counts pin the order of work. Status, quit, visibility and the swap chains are
    // dealt with before the wait, so those cases show 0, while a failing begin has already waited
    // once. A recentre request is answered and the frame then goes on as usual.
    const Case cases[] = {
        {"status unavailable", [](OculusScript& s, auto&) { s.status = -1; }, VR::UpdateStatus::ShouldDestroy, "", 0},
        {"quit", [](OculusScript& s, auto&) { s.statusRecord.shouldQuit = true; }, VR::UpdateStatus::ShouldQuit, "", 0},
        {"taken off", [](OculusScript& s, auto&) { s.statusRecord.isVisible = false; }, VR::UpdateStatus::NotVisible,
         "", 0},
        {"wait fails", [](OculusScript& s, auto&) { s.wait = -1000; }, VR::UpdateStatus::ShouldQuit,
         "error|ovr_WaitToBeginFrame failed with error -1000 'Display lost'", 1},
        {"begin fails", [](OculusScript& s, auto&) { s.begin = -1000; }, VR::UpdateStatus::ShouldQuit,
         "error|ovr_BeginFrame failed with error -1000 'Display lost'", 1},
        {"no chains", [](OculusScript&, vrtest::FakeVRGraphics& g) { g.ovrChains = false; },
         VR::UpdateStatus::ShouldQuit, "error|OculusCreateTextureChain failed", 0},
        {"recentered", [](OculusScript& s, auto&) { s.statusRecord.shouldRecenter = true; }, VR::UpdateStatus::Ok, "",
         1},
    };
    for (const Case& c : cases) {
        OculusScript script;
        OculusFixture fixture(script);
        vrtest::FakeVRGraphics graphics;
        // Applied before the device is built, so the constructor already sees the changed script.
        c.script(script, graphics);
        test::LogCapture log;
        OculusVR device;
        ASSERT_TRUE(device.IsInitialized());
        EXPECT_EQ(device.UpdateFrame(CameraView{}, 1.0f), c.status) << c.what;
        if (*c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.what << "\n" << log.Text();
        }
        EXPECT_EQ(script.Count("wait"), c.waits) << c.what;
        // The origin is reset once when asked for, and in no other case.
        EXPECT_EQ(script.Count("recenter"), std::string(c.what) == "recentered" ? 1u : 0u) << c.what;
    }
}

TEST(OculusVRTest, FramesMapTouchControllersAndPresentTheMirror) {
    OculusScript script;
    OculusFixture fixture(script);
    vrtest::FakeVRGraphics graphics;
    OculusVR device;
    ASSERT_TRUE(device.IsInitialized());
    EXPECT_EQ(device.GetRenderSize(), Vec2ui(1200u, 1100u));
    struct Case {
        std::uint32_t ovr;
        std::uint32_t left;
        std::uint32_t right;
    };
    // Each kit button belongs to one hand. X and Y on the left become A and B of that hand, so
    // code using the input can treat both hands alike; Enter and Home become the menu button of
    // the left and right hand.
    const Case cases[] = {
        {OvrButtonA, 0, VRButtonA},         {OvrButtonX, VRButtonA, 0},          {OvrButtonY, VRButtonB, 0},
        {OvrButtonB, 0, VRButtonB},         {OvrButtonRThumb, 0, VRButtonThumb}, {OvrButtonLShoulder, VRButtonShoulder, 0},
        {OvrButtonHome, 0, VRButtonMenu},   {OvrButtonEnter, VRButtonMenu, 0},
    };
    // One button at a time with both hands compared, so a bit that leaks to the other hand or
    // lingers from the previous frame fails.
    for (const Case& c : cases) {
        script.buttons = c.ovr;
        ASSERT_EQ(device.UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::Ok);
        EXPECT_EQ(device.GetControllerInput(0).buttons, c.left) << c.ovr;
        EXPECT_EQ(device.GetControllerInput(1).buttons, c.right) << c.ovr;
    }
    EXPECT_FLOAT_EQ(device.GetControllerInput(0).trigger, 0.25f);
    EXPECT_FLOAT_EQ(device.GetControllerInput(1).grip, 0.5f);
    EXPECT_EQ(device.GetControllerInput(1).thumbstick, Vec2f(0.1f, 0.2f));
    EXPECT_EQ(device.GetControllerInput(0).trackpad, Vec2f(0.0f, 0.0f));
    // Offset 0.03 plus the height of 1.6, with the sign of x kept: unlike the OpenVR device, this
    // one adds no half turn. The hand below keeps its x and z for the same reason.
    EXPECT_TRUE(Near(device.GetEyeMatrix(1).GetTranslation(), Vec3f(0.03f, 1.6f, 0.0f)));
    EXPECT_TRUE(Near(device.GetControllerPose(1).matrix.GetTranslation(), Vec3f(0.2f, 1.0f, -0.3f)));
    // The scripted projection holds 14 at index 14, so the matrix is taken over without
    // transposing.
    EXPECT_FLOAT_EQ(device.GetProjectionMatrix(0).Data()[14], 14.0f);
    // Unreadable input: zero buttons and axes, poses still valid.
    script.input = -1;
    // A button is held on purpose: the zeros below show that the record of a failed read is thrown
    // away, not that nothing was pressed.
    script.buttons = OvrButtonA;
    device.UpdateFrame(CameraView{}, 1.0f);
    EXPECT_EQ(device.GetControllerInput(1).buttons, 0u);
    EXPECT_FLOAT_EQ(device.GetControllerInput(0).trigger, 0.0f);
    EXPECT_TRUE(device.GetControllerPose(0).valid);
    EXPECT_TRUE(device.GetControllerPose(1).valid);
    // Chains: a colour and a depth chain per eye, three targets each, made once.
    EXPECT_EQ(graphics.ovrChainFormats, (std::vector<std::int32_t>{5, 12, 5, 12}));
    // Two eyes with three images each make six, plus one for the mirror. Nine updates have run by
    // now, so a set made anew in each frame would give far more.
    EXPECT_EQ(graphics.targets.size(), 7u); // six eye targets and the mirror's
    EXPECT_EQ(graphics.targets.front(), "Oculus Target");
    EXPECT_EQ(graphics.targets.back(), "Oculus Mirror Target");
    ASSERT_EQ(graphics.mirrors.size(), 1u);
    EXPECT_EQ(graphics.mirrors[0].mirrorOptions, 9u);
    EXPECT_EQ(graphics.mirrors[0].format, 5);
    // The view's target is the colour chain's current image; past the end, none.
    ASSERT_NE(device.GetRenderTarget(0), nullptr);
    // Valid indices are 0 to 2, so the device has to answer null instead of reading past its three
    // targets.
    script.currentIndex = 3;
    EXPECT_EQ(device.GetRenderTarget(0), nullptr);
    // Committing one view commits both of its chains, and only its own.
    device.Commit(1);
    ASSERT_EQ(script.commits.size(), 2u);
    EXPECT_EQ(script.commits[0], reinterpret_cast<void*>(std::uintptr_t(0x903))) << "colour first";
    EXPECT_EQ(script.commits[1], reinterpret_cast<void*>(std::uintptr_t(0x904)));
    // An accepted frame advances the index and copies the mirror upside down.
    EXPECT_FALSE(device.SubmitFrame());
    EXPECT_EQ(device.GetFrameIndex(), 1u);
    ASSERT_EQ(graphics.blits.size(), 1u);
    // Starts at row 480 with a height of -480, which reads the source from the far edge back to 0
    // and so flips it into the upright window rectangle.
    EXPECT_EQ(graphics.blits[0].from.y, 480);
    EXPECT_EQ(graphics.blits[0].from.height, -480);
    EXPECT_EQ(graphics.blits[0].to.height, 480);
    script.end = -1;
    test::LogCapture log;
    EXPECT_FALSE(device.SubmitFrame());
    EXPECT_TRUE(log.Contains("warning|ovr_EndFrame failed"));
    EXPECT_EQ(device.GetFrameIndex(), 1u) << "the same index is used again";
    // Index 0 was accepted and moved the counter to 1; index 1 was rejected, so the counter stays
    // there for the next attempt. A rejected frame also leaves the mirror uncopied, as the
    // unchanged blit count shows.
    EXPECT_EQ(script.endedFrames, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(graphics.blits.size(), 1u);
    // A resized window makes the mirror again; the eye chains stay.
    graphics.window = Vec2ui(320u, 200u);
    device.UpdateFrame(CameraView{}, 1.0f);
    EXPECT_EQ(graphics.mirrors.size(), 2u);
    // The old mirror is destroyed exactly once when its replacement is made, so resizing does not
    // pile up mirror textures.
    EXPECT_EQ(script.Count("destroy mirror"), 1u);
    EXPECT_EQ(graphics.ovrChainFormats.size(), 4u);
}

} // namespace
} // namespace yq::studio
