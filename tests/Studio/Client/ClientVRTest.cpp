// The client's VR device: creation by class name (command line and scripts), the
// statuses of the frame update and what each does, transforms in both spaces, the user
// scale, passthrough requests, haptics and feature queries, the Lua entries with their
// argument errors and documentation records, and poses that are not finite.

#include "Studio/Client/Client.h"
#include "ClientTestSupport.h"
#include "Studio/Client/ClientLuaEntries.h"

#include "Core/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/Script.h"
#include "Core/UI/Input.h"
#include "Core/YQAny.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

// These three bad numbers (this one, kInf and its negative) are what the pose test puts into
// positions, rotations and inputs. NaN compares unequal even to itself, so the checks there go
// through std::isfinite or compare against a known finite fallback, not against the bad value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// What a scripted device was asked, shared with the test after the client owns it.
struct DeviceLog {
    int updates = 0;
    // The user scale given to the latest UpdateFrame, as the float the device receives; it stays 0
    // until a first update.
    float lastScale = 0.0f;
    // Counted up in the device's destructor. It lives outside the device, so a test can still read
    // it afterwards and compare it with the number of devices made: equal counts mean that none is
    // left over.
    int destroyed = 0;
    std::vector<bool> passthrough; // true: start, false: stop
    // One entry per call that reached the device: the side, then duration, frequency and amplitude
    // as x, y and z. An entry refused by argument checking must leave this empty.
    std::vector<std::pair<std::int32_t, Vec3f>> haptics;
    // The pointers handed to AttachNativeWindow, in call order. They are compared as addresses and
    // not followed, so a made-up address will do; an empty list means that no attach was
    // attempted.
    std::vector<void*> windows;
};

// A device whose answers the test sets and whose calls it records.
class ScriptedVR final : public VR {
public:
    // With init false the object is fully built but reports itself as not initialised, which is
    // how a test models a runtime that could not start. The log is held by reference and written
    // again in the destructor, so it has to outlive the device.
    explicit ScriptedVR(DeviceLog& log, bool init = true) : log_(log) { initialized = init; }
    ~ScriptedVR() override { ++log_.destroyed; }
    const Vec2ui& GetRenderSize() const override { return size; }
    // Feature 1 answers for eye tracking and 2 for passthrough, both from fields a test can flip
    // while the device is held; other numbers are answered with false.
    bool IsFeatureSupported(std::int32_t feature) const override {
        return feature == 1 ? eyeTracking : feature == 2 ? passthroughSupported : false;
    }
    // The camera view is ignored. The returned status is whatever the test last stored in the
    // field, so the same class can drive each branch of the client's frame update without any
    // runtime behind it.
    UpdateStatus UpdateFrame(const CameraView&, float userScale) override {
        ++log_.updates;
        log_.lastScale = userScale;
        return status;
    }
    bool SubmitFrame() override { return true; }
    // Eye 0 reads slot 0 and any other number slot 1, here and in the getters below, so an odd
    // index such as 5 cannot run past the two-element arrays.
    const Mat4f& GetProjectionMatrix(std::int32_t eye) const override { return projection[eye == 0 ? 0 : 1]; }
    const Mat4f& GetEyeMatrix(std::int32_t eye) const override { return eyeMatrix[eye == 0 ? 0 : 1]; }
    const VRTrackedPose& GetEyePose(std::int32_t eye) const override { return eyes[eye == 0 ? 0 : 1]; }
    const VRTrackedPose& GetControllerPose(std::int32_t side) const override { return grips[side == 0 ? 0 : 1]; }
    const VRControllerInput& GetControllerInput(std::int32_t side) const override { return inputs[side == 0 ? 0 : 1]; }
    std::int32_t QueryValue() const override { return 0; }
    void ApplyHapticFeedback(std::int32_t side, const Vec3f& params) override { log_.haptics.emplace_back(side, params); }
    // Records the call and also changes the state that IsPassthroughEnabled reports. A test can
    // thus check both how many requests came through and what scripts see afterwards.
    void StartPassthrough() override {
        log_.passthrough.push_back(true);
        passthroughOn = true;
    }
    void StopPassthrough() override {
        log_.passthrough.push_back(false);
        passthroughOn = false;
    }
    bool IsPassthroughEnabled() const override { return passthroughOn; }
    // No render target is offered; the tests look at the eye views handed to the shell instead.
    const render::ResourceHandle* GetRenderTarget(std::int32_t) override { return nullptr; }
    void Commit(std::int32_t) override {}
    // The answer is false on purpose of the test double only in value, not in effect:
    // EnablingByClassName expects the client to keep the device all the same, so a refused window
    // must not turn VR off.
    bool AttachNativeWindow(void* window) override {
        log_.windows.push_back(window);
        return false;
    }

    // The fields from here on are the device's answers. Tests write them through the reference
    // they keep after the client has taken ownership, which is valid just as long as the client
    // holds the device.
    UpdateStatus status = UpdateStatus::Ok;
    // Becomes the width and height of both eye views. The two default sides differ, so a swap of
    // width and height would show.
    Vec2ui size{320, 200};
    bool eyeTracking = false;
    bool passthroughSupported = false;
    bool passthroughOn = false;
    // Identity for both eyes, so a test marks a single element of one eye and can tell from it
    // which matrix ended up in which view.
    std::array<Mat4f, 2> projection{Mat4f::Identity(), Mat4f::Identity()};
    std::array<Mat4f, 2> eyeMatrix{Mat4f::Identity(), Mat4f::Identity()};
    std::array<VRTrackedPose, 2> eyes;
    std::array<VRTrackedPose, 2> grips;
    std::array<VRControllerInput, 2> inputs;

private:
    DeviceLog& log_;
};

// Builds a pose that agrees with itself: each matrix comes from the same rotation and position as
// the separate fields, in world and in local space, and the pose is marked valid. A test that
// changes a field afterwards leaves the matrices as they were, which the test of non-finite poses
// makes use of.
VRTrackedPose Pose(Vec3f world, Vec3f local, Quatf rotation, Quatf rotationLocal) {
    VRTrackedPose p;
    p.position = world;
    p.positionLocal = local;
    p.rotation = rotation;
    p.rotationLocal = rotationLocal;
    p.matrix = VRPoseMatrix(rotation, world);
    p.matrixLocal = VRPoseMatrix(rotationLocal, local);
    p.valid = true;
    return p;
}

// Plain, case-sensitive substring search. An empty part is found in any text, so a caller that
// passes one learns nothing about the wording.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives each test a client, a Lua state of its own with that client as the global `client`, shell
// hooks that record what the client does, and two device classes registered by name. Shell, VR
// registry, global configuration and command line are shared by the whole process, so the
// destructor has to put them back or the next test would see them.
class ClientVRTest : public ::testing::Test {
protected:
    ClientVRTest() {
        // No UI classes are needed here. The types are registered at most once per process, so
        // calling this for each test is cheap, but it has to come before the Lua class below,
        // which looks up its type id by the native type.
        client_test::EnsureClientTypes(false);
        ClientShell shell;
        // The hooks capture the fixture itself, so they must be taken out of the process-wide
        // shell before the fixture is gone; the destructor does that.
        shell.releaseVRDevice = [this](VR& device) {
            // The release comes while the device is still alive and no longer held.
            released_.push_back(&device);
            // The null check covers the release during client_.reset(): unique_ptr clears its
            // pointer before it deletes the object, so the hook then runs with client_ already
            // null.
            releasedWhileHeld_ = client_ && client_->GetVRDevice() == &device;
            destroyedAtRelease_ = log_.destroyed;
        };
        // One entry is added per update that hands views over, so the size of the list tells how
        // many frames reached that step.
        shell.setVRViews = [this](const std::array<ClientVRView, 2>& views) { views_.push_back(views); };
        shell.nativeWindow = [this]() -> void* { return window_; };
        Client::SetShell(shell);
        client_ = std::make_unique<Client>();
        // This state is separate from the one the client owns. It gets the libraries, the math
        // types that the entries take and return (Vec2, Vec3, Quat, Color) and the class itself,
        // so scripts can run without booting a client.
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        LuaReg_MathValues(L_);
        RegisterClientLuaClass(L_, true);
        // The client goes in as a plain pointer after its class is registered. The state must
        // therefore be closed before the client is destroyed.
        lua::Push(L_, client_.get());
        lua_setglobal(L_, "client");
        // The scale lives in the global configuration and not in the client, so a value stored by
        // an earlier test would otherwise replace the default of 1 that UserScaleBounds expects.
        ConfigMapBasic::GetGlobal()->RemoveKey("Camera/VR/UserScale");
        // Each call of a factory builds a new device, and the two names differ just in whether it
        // reports itself as initialised. Both go through MakeDevice, so devices created by name
        // are counted like those installed directly.
        VR::Register("ClientTestVR", [this]() -> VR* { return MakeDevice(true); });
        VR::Register("ClientTestVRBroken", [this]() -> VR* { return MakeDevice(false); });
    }
    // The order matters: first the Lua state that refers to the client, then the client while the
    // recording hooks still work, and last the process-wide entries that point back into this
    // fixture. A test may have closed the state itself and set L_ to null, hence the check.
    ~ClientVRTest() override {
        if (L_)
            lua_close(L_);
        client_.reset();
        // An empty shell replaces the hooks that captured this fixture. It comes after the
        // client's destruction, so that a device let go at that moment is still recorded.
        Client::SetShell({});
        // The registered factories capture this fixture as well, so both names get a null factory
        // before it goes away.
        VR::Register("ClientTestVR", nullptr);
        VR::Register("ClientTestVRBroken", nullptr);
        ConfigMapBasic::GetGlobal()->RemoveKey("Camera/VR/UserScale");
        // CreationFromTheCommandLine points this at a local object; nothing of it may remain for
        // the next test.
        CommandLine::SetProcessWide(nullptr);
    }
    // The caller takes ownership of the returned pointer. made_ counts the devices from all
    // routes, so that comparing it with log_.destroyed shows whether one was left behind,
    // including a device that was refused because it did not initialise.
    VR* MakeDevice(bool init) {
        ++made_;
        auto* d = new ScriptedVR(log_, init);
        last_ = d;
        return d;
    }
    // A held scripted device.
    ScriptedVR& Install() {
        // Hands the device over directly, without the registry, the command line or a class name.
        // The returned reference is to the object the client now owns, and it dangles once the
        // client drops that device.
        client_->SetVRDevice(std::unique_ptr<VR>(MakeDevice(true)));
        return *last_;
    }
    // Returns an empty text on success and the error message otherwise, so a test can check both
    // with one comparison. The chunk is named "test", which makes Lua put a position such as
    // "test:1:" before messages raised in it; tests therefore look for a part of the message and
    // not for the whole. Mode "t" accepts source text and refuses precompiled chunks.
    std::string Run(const std::string& code) {
        const int top = lua_gettop(L_);
        std::string error;
        if (luaL_loadbufferx(L_, code.data(), code.size(), "=test", "t") != LUA_OK || lua_pcall(L_, 0, 0, 0) != LUA_OK) {
            // An error value can be a table or nil, for which lua_tostring gives null, and
            // building a std::string from null is undefined. The fallback text also keeps the
            // result non-empty, so such an error is not taken for success.
            const char* text = lua_tostring(L_, -1);
            error = text ? text : "(error value is not a text)";
        }
        // Drops the error value, if there is one, so that repeated calls in a loop do not let the
        // Lua stack grow.
        lua_settop(L_, top);
        return error;
    }
    // The values of a Lua expression list, as numbers or booleans (1/0).
    std::vector<double> Eval(const std::string& expr) {
        // The results are whatever lies above this mark after the call. With LUA_MULTRET their
        // number is open: an expression list of four calls gives four values, and a function
        // returning seven numbers gives seven.
        const int top = lua_gettop(L_);
        const std::string code = "return " + expr;
        std::vector<double> out;
        if (luaL_loadbufferx(L_, code.data(), code.size(), "=test", "t") != LUA_OK || lua_pcall(L_, 0, LUA_MULTRET, 0) != LUA_OK) {
            // A Lua error marks the test as failed but does not stop it, and the result is empty.
            // Callers that index the result first assert its size for that reason.
            ADD_FAILURE() << expr << ": " << lua_tostring(L_, -1);
            lua_settop(L_, top);
            return out;
        }
        // Booleans become 1 or 0. Anything that is neither a boolean nor convertible to a number
        // reads as 0, so nil cannot be told from false or zero here.
        for (int i = top + 1; i <= lua_gettop(L_); ++i)
            out.push_back(lua_isboolean(L_, i) ? double(lua_toboolean(L_, i)) : lua_tonumber(L_, i));
        lua_settop(L_, top);
        return out;
    }

    // The devices write to this through a reference, up to and including their destructors. It is
    // declared before client_, so it is also destroyed after it.
    DeviceLog log_;
    // The latest device made by any route. It is not cleared when that device is destroyed, so it
    // is used right after creation.
    ScriptedVR* last_ = nullptr;
    int made_ = 0;
    std::unique_ptr<Client> client_;
    lua_State* L_ = nullptr;
    // Addresses in the order of release. They are compared and counted but not followed, since the
    // devices are usually gone by the time a test looks.
    std::vector<VR*> released_;
    // This and destroyedAtRelease_ start with values that a correct release does not leave behind:
    // held, and a count of -1. If the hook did not run at all, the expectations on them would fail
    // instead of passing by accident.
    bool releasedWhileHeld_ = true;
    int destroyedAtRelease_ = -1;
    // In each entry, element 0 belongs to eye 0 and element 1 to eye 1.
    std::vector<std::array<ClientVRView, 2>> views_;
    // What the shell's nativeWindow hook returns. It stays null unless a test sets it before the
    // device is enabled.
    void* window_ = nullptr;
};

// With no device held, the frame update reports that the app may go on, the queries answer false,
// the transform is the origin, and commands are dropped without an error. Scripts can therefore
// call these entries without asking first whether VR is on.
TEST_F(ClientVRTest, WithoutADeviceEverythingIsHarmless) {
    EXPECT_TRUE(client_->UpdateFrameVR());
    // No device gives no first status: the client still has nothing to show.
    EXPECT_EQ(client_->GetVRStatus(), VR::UpdateStatus::NotVisible);
    EXPECT_TRUE(views_.empty());
    EXPECT_EQ(Eval("client:GetVREnabled(), client:GetVREyeTrackingSupported(), client:IsVRPassthroughSupported(), "
                   "client:IsVRPassthroughEnabled()"),
              (std::vector<double>{0, 0, 0, 0}));
    // The entry returns two objects, which Eval could not turn into numbers. The expression
    // therefore calls a small function on the spot that unpacks them into seven plain values.
    const auto t = Eval("(function() local p, r = client:GetVRHeadsetTransform(1) return p.x, p.y, p.z, "
                        "r.x, r.y, r.z, r.w end)()");
    // Position zero and the identity rotation, whose w is 1; a rotation of four zeros would not be
    // a usable orientation.
    EXPECT_EQ(t, (std::vector<double>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Run("client:ApplyVRHapticFeedback(0, 0.1, 100, 1)"), "");
    // A request without a device is dropped at the next frame.
    EXPECT_EQ(Run("client:StartVRPassthrough()"), "");
    // The request is stored even though nothing can carry it out, and it is the apply step that
    // clears it. Left pending, it would take effect on a device enabled much later.
    EXPECT_TRUE(client_->IsVRPassthroughChangePending());
    client_->ApplyVRPassthroughRequest();
    EXPECT_FALSE(client_->IsVRPassthroughChangePending());
}

// Runs one device per status and checks the effects together: the return value, whether the device
// is kept, and whether input and views are updated. ShouldQuit and ShouldDestroy both end with
// false, yet the first keeps the device and the second deletes it; ShouldNotRender still reads
// input, while NotVisible does not.
TEST_F(ClientVRTest, StatusesAndTheirEffects) {
    struct Case {
        VR::UpdateStatus status;
        // The return value of UpdateFrameVR, which is false for the two statuses that end VR or
        // the app.
        bool result;
        // Whether the client still holds the device after the update; if not, it must have
        // released and destroyed it exactly once.
        bool kept;
        bool reads; // input and views updated
        const char* log;
    };
    for (const Case c : {Case{VR::UpdateStatus::Ok, true, true, true, ""},
                         Case{VR::UpdateStatus::ShouldNotRender, true, true, true, ""},
                         Case{VR::UpdateStatus::NotVisible, true, true, false, ""},
                         Case{VR::UpdateStatus::ShouldQuit, false, true, false, "exiting app"},
                         Case{VR::UpdateStatus::ShouldDestroy, false, false, false, "ShouldDestroy, what should I do?"}}) {
        // Adds the numeric status to each failure in the loop, since the same expectations run for
        // all cases.
        SCOPED_TRACE(int(c.status));
        // Takes away the device left from the case before. This destroys a device and may call the
        // release hook, so the lists are cleared and destroyedBefore is read after it, not before.
        client_->DropVRDevice();
        released_.clear();
        views_.clear();
        const int destroyedBefore = log_.destroyed;
        ScriptedVR& d = Install();
        d.status = c.status;
        d.grips[1] = Pose(Vec3f(1, 2, 3), Vec3f(4, 5, 6), Quatf(), Quatf());
        d.inputs[1].trigger = 0.75f;
        // Input is shared by the process and keeps its last controller state. Without this reset
        // the NotVisible case would still see the valid controller and the 0.75 trigger from the
        // ShouldNotRender case before it.
        Input::Get().UpdateVRController(1, VRControllerState{});
        EXPECT_EQ(client_->UpdateFrameVR(), c.result);
        EXPECT_EQ(client_->GetVRStatus(), c.status);
        EXPECT_EQ(client_->GetVRDevice() != nullptr, c.kept);
        EXPECT_EQ(log_.destroyed - destroyedBefore, c.kept ? 0 : 1);
        EXPECT_EQ(released_.size(), c.kept ? 0u : 1u);
        if (!c.kept) {
            // Let go once, before destruction and after the slot was emptied.
            EXPECT_FALSE(releasedWhileHeld_);
            // By the fifth case four devices have been destroyed, so destroyedBefore is 4. The
            // hook must have read 4 as well, which shows that it ran before the destructor; the
            // count then goes to 5.
            EXPECT_EQ(destroyedAtRelease_, destroyedBefore);
            EXPECT_TRUE(client_->UpdateFrameVR()); // nothing held: nothing more happens
            EXPECT_EQ(log_.destroyed - destroyedBefore, 1);
        }
        // Views and controller input go together: a status either updates both or leaves both
        // alone.
        EXPECT_EQ(views_.size(), c.reads ? 1u : 0u);
        EXPECT_EQ(Input::Get().VRIsControllerValid(1), c.reads);
        EXPECT_FLOAT_EQ(Input::Get().VRIndexTrigger(1), c.reads ? 0.75f : 0.0f);
    }
}

// Checks that size, projection, eye matrix and head pose reach the shell in the view of the right
// eye, and that an oversized render target is limited.
TEST_F(ClientVRTest, EyeViewsCarryTheRenderSizeMatricesAndHead) {
    ScriptedVR& d = Install();
    d.size = Vec2ui(640, 480);
    // Marks the projection of eye 1 and, on the next line, the matrix of eye 0. The other eye
    // keeps the identity in each case, so views in the wrong order would fail below.
    d.projection[1].x.x = 2.0f;
    d.eyeMatrix[0].w = TVector4<float>(-0.03f, 1.6f, 0.0f, 1.0f);
    // World and local positions are far apart so that the head can be traced: the local midpoint
    // is ((-0.03 + 0.03) / 2, 1.6) = (0, 1.6), while the world midpoint would have x = 11.
    d.eyes[0] = Pose(Vec3f(10, 0, 0), Vec3f(-0.03f, 1.6f, 0), Quatf(), Quatf());
    d.eyes[1] = Pose(Vec3f(12, 0, 0), Vec3f(0.03f, 1.6f, 0), Quatf(), Quatf());
    ASSERT_TRUE(client_->UpdateFrameVR());
    ASSERT_EQ(views_.size(), 1u);
    for (const ClientVRView& v : views_[0]) {
        // Elements 2 and 3 of the viewport are its width and height.
        EXPECT_EQ(v.viewport[2], 640);
        EXPECT_EQ(v.viewport[3], 480);
        EXPECT_NEAR(v.head.w.x, 0.0f, 1e-6f); // the local midpoint
        EXPECT_NEAR(v.head.w.y, 1.6f, 1e-6f);
    }
    EXPECT_FLOAT_EQ(views_[0][1].projection.x.x, 2.0f);
    EXPECT_FLOAT_EQ(views_[0][0].eye.w.x, -0.03f);
    // A runtime claiming a huge eye is cut to what a target can be.
    d.size = Vec2ui(0xFFFFFFFFu, 7);
    // Width and height are limited one by one: 0xFFFFFFFF becomes 16384, while the height of 7 is
    // left as it is. Read as a signed 32-bit number the width would be -1, so the cut has to come
    // before any such conversion. The list now holds two frames, hence back().
    ASSERT_TRUE(client_->UpdateFrameVR());
    EXPECT_EQ(views_.back()[0].viewport[2], 16384);
    EXPECT_EQ(views_.back()[0].viewport[3], 7);
}

TEST_F(ClientVRTest, TransformsInBothSpaces) {
    ScriptedVR& d = Install();
    // A quarter turn about the y axis; the components are given as x, y, z, w.
    const Quatf r0(0, 0.70710677f, 0, 0.70710677f);
    // The eyes are set up so that a mix-up of eye or space changes the numbers. World positions
    // (10, 1) and (12, 3) give the midpoint (11, 2); local positions (-1, 0) and (1, 2) give (0,
    // 1).
    d.eyes[0] = Pose(Vec3f(10, 1, 0), Vec3f(-1, 0, 0), r0, Quatf(0, 0, 0, 1));
    d.eyes[1] = Pose(Vec3f(12, 3, 0), Vec3f(1, 2, 0), Quatf(), Quatf(1, 0, 0, 0));
    struct Case {
        const char* expr;
        std::vector<double> want;
    };
    // The rotation comes back as y first and then x, in the same order as the expected lists.
    // World rotation shows up in y and the local rotation of eye 1 in x.
    const char* const fmt = "(function() local p, r = %s return p.x, p.y, r.y, r.x end)()";
    // The headset takes its position from both eyes but its rotation from eye 0. In world space y
    // is the full 0.7071; a blend of the two eyes would give about 0.38. In the local case x is 0,
    // although the local rotation of eye 1 has x = 1. Side 5 reads eye 1.
    for (const Case& c : {Case{"client:GetVREyeTransform(0, 1)", {10, 1, 0.70710677, 0}},
                          Case{"client:GetVREyeTransform(0, 0)", {-1, 0, 0, 0}},
                          Case{"client:GetVREyeTransform(1, 0)", {1, 2, 0, 1}},
                          Case{"client:GetVREyeTransform(5, 1)", {12, 3, 0, 0}},
                          Case{"client:GetVRHeadsetTransform(1)", {11, 2, 0.70710677, 0}},
                          Case{"client:GetVRHeadsetTransform(0)", {0, 1, 0, 0}}}) {
        char code[256];
        // snprintf cuts off what does not fit in 256 characters, and a cut expression would fail
        // as Lua syntax. The expressions here are far shorter.
        std::snprintf(code, sizeof code, fmt, c.expr);
        const std::vector<double> got = Eval(code);
        // Eval gives an empty list after a Lua error, so the size is asserted before the loop
        // indexes the expected values.
        ASSERT_EQ(got.size(), c.want.size()) << c.expr;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-6) << c.expr << " #" << i;
    }
    // Two results: position, then rotation.
    EXPECT_EQ(Eval("select('#', client:GetVREyeTransform(0, 0))"), (std::vector<double>{2}));
}

// Only Space.World (1) selects the world pose; every other space value reads the
// local one, for an eye and for the headset alike, and is no error.
TEST_F(ClientVRTest, EverySpaceButWorldReadsTheLocalPose) {
    ScriptedVR& d = Install();
    // The same poses as in TransformsInBothSpaces, where the two spaces have different positions
    // and rotations, so reading the wrong space cannot go unnoticed.
    d.eyes[0] = Pose(Vec3f(10, 1, 0), Vec3f(-1, 0, 0), Quatf(0, 0.70710677f, 0, 0.70710677f), Quatf(0, 0, 0, 1));
    d.eyes[1] = Pose(Vec3f(12, 3, 0), Vec3f(1, 2, 0), Quatf(), Quatf(1, 0, 0, 0));
    struct Case {
        const char* expr;
        std::vector<double> want; // p.x, p.y, r.x
    };
    const char* const fmt = "(function() local p, r = %s return p.x, p.y, r.x end)()";
    // The space values lie on both sides of 1 and include negative ones: 2, -7, -1 and 3. They
    // stand for an equality test with 1; a range check, or one for non-zero, would send some of
    // them to the world pose or raise an error.
    for (const Case& c : {Case{"client:GetVREyeTransform(0, 2)", {-1, 0, 0}},
                          Case{"client:GetVREyeTransform(1, -7)", {1, 2, 1}},
                          Case{"client:GetVRHeadsetTransform(-1)", {0, 1, 0}},
                          Case{"client:GetVRHeadsetTransform(3)", {0, 1, 0}}}) {
        char code[256];
        std::snprintf(code, sizeof code, fmt, c.expr);
        // Run comes first because it returns the error text, which is then reported with the
        // expression. After an error the loop goes on to the next case, so one refused value does
        // not hide the others.
        const std::string error = Run(std::string("local _ = ") + code);
        EXPECT_EQ(error, "") << c.expr;
        if (!error.empty())
            continue;
        const std::vector<double> got = Eval(code);
        ASSERT_EQ(got.size(), c.want.size()) << c.expr;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-6) << c.expr << " #" << i;
    }
}

// A permission value is cut to 16 bits before it is judged; a value that is no
// permission after that is ignored without an error.
TEST_F(ClientVRTest, AssignedPermissionIsCutTo16BitsAndOtherValuesAreIgnored) {
    // The tests look at the growth of this counter, so the number of requests made before does not
    // matter.
    const std::uint32_t before = client_->GetPermissionRequestCount();
    struct Case {
        const char* code;
        std::uint32_t asked; // requests after the case, counted from the start
    };
    // Cut to 16 bits, -1 becomes 65535 and is ignored like 3. 65536 becomes 0, the permission
    // already held, so nothing is asked. 65537 becomes 1, a real change, and gives the single
    // request. None of the five raises an error in the script.
    for (const Case& c : {Case{"client.permission = 3", 0}, Case{"client.permission = -1", 0},
                          Case{"client.permission = 65535", 0}, Case{"client.permission = 65536", 0},
                          Case{"client.permission = 65537", 1}}) {
        EXPECT_EQ(Run(c.code), "") << c.code;
        EXPECT_EQ(client_->GetPermissionRequestCount() - before, c.asked) << c.code;
    }
    // A request alone changes nothing: the value read back is still 0 because no server has
    // answered.
    EXPECT_EQ(Eval("client.permission"), (std::vector<double>{0}));
}

TEST_F(ClientVRTest, UserScaleBounds) {
    // The default of 1 depends on the fixture having removed the stored key. The limits are 0.05
    // and 100, and both are themselves allowed values.
    EXPECT_EQ(Eval("client:GetVRUserScale(), client:GetVRUserScaleMin(), client:GetVRUserScaleMax()"),
              (std::vector<double>{1.0, 0.05, 100.0}));
    struct Case {
        const char* arg;
        double stored;
    };
    // Values outside the range are moved to the nearer limit: 1000 becomes 100 and -3 becomes
    // 0.05. Infinities count as out of range and are limited too, unlike NaN, which has no nearer
    // limit and is refused below.
    for (const Case& c : {Case{"1000", 100}, Case{"0", 0.05}, Case{"-3", 0.05}, Case{"0.05", 0.05}, Case{"100", 100},
                          Case{"2.5", 2.5}, Case{"math.huge", 100}, Case{"-math.huge", 0.05}}) {
        // The setter returns the value it stored, not the one it was given, so a script learns
        // about the limiting without a second call. The next line makes sure that the getter
        // agrees.
        EXPECT_EQ(Eval(std::string("client:SetVRUserScale(") + c.arg + ")"), std::vector<double>{c.stored}) << c.arg;
        EXPECT_EQ(Eval("client:GetVRUserScale()"), std::vector<double>{c.stored}) << c.arg;
    }
    // NaN is refused and the stored value stays.
    EXPECT_TRUE(Contains(Run("client:SetVRUserScale(0/0)"), "SetVRUserScale: scale must be a number"));
    // 0.05 is what the last case of the loop, minus infinity, left behind.
    EXPECT_EQ(Eval("client:GetVRUserScale()"), std::vector<double>{0.05});
    // A float entry is read, an entry of another type reads as 1.
    ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
    // Written past the setter, straight into the configuration, as a float and not a double. 3.5
    // is exact in both types, so the plain comparison holds.
    YQAny f;
    f.Set<float>(3.5f);
    config.SetValue("Camera/VR/UserScale", f);
    EXPECT_EQ(Client::GetVRUserScale(), 3.5);
    // The text is not parsed as a number: it reads as the default 1, not as 7.
    config.SetString("Camera/VR/UserScale", "7");
    EXPECT_EQ(Client::GetVRUserScale(), 1.0);
    // The device receives the scale at its next update.
    Install();
    // A static call that needs no client: the scale goes to the configuration and is picked up
    // when the next frame update passes it to the device. No separate call to the device is
    // needed.
    Client::SetVRUserScale(4.0);
    client_->UpdateFrameVR();
    EXPECT_FLOAT_EQ(log_.lastScale, 4.0f);
}

// A settings file can hold any number: what is read back passes the setter's checks,
// for the scripts and for the renderer alike.
TEST_F(ClientVRTest, UserScaleReadFromASettingsFileIsChecked) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double stored;
        // The type under which the value goes into the file. The reader has to accept both, and a
        // float entry loses precision, which the comparison allows for.
        bool asFloat;
        double read;
    };
    // NaN reads as the default 1, since it cannot be placed in the range; infinities and numbers
    // out of range read as the nearer limit, so 0.001 gives 0.05 and 1000 gives 100. Each kind of
    // bad value has to be caught on reading because it reached the file without the setter.
    const Case cases[] = {{nan, false, 1.0},  {nan, true, 1.0},    {inf, false, 100.0}, {-inf, true, 0.05},
                          {0.0, false, 0.05}, {-5.0, false, 0.05}, {0.001, true, 0.05}, {1000.0, true, 100.0},
                          {2.5, false, 2.5},  {0.05, false, 0.05}};
    test::TempDir dir;
    const FilePath file = dir / "UserCfg.yqConfig";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << (c.asFloat ? " (float)" : " (double)"));
        // A new map per case, so that the file holds this one entry and nothing from the case
        // before.
        ConfigMapBasic written;
        YQAny value;
        if (c.asFloat)
            value.Set<float>(float(c.stored));
        else
            value.Set<double>(c.stored);
        written.SetValue("Camera/VR/UserScale", value);
        // The value takes the full way through a file, so NaN, the infinities and the float or
        // double type must survive both writing and reading for the case to test anything. Both
        // steps are asserted because the comparison would otherwise look at the entry of the
        // previous case.
        ASSERT_TRUE(written.SaveToFile(file));
        ASSERT_TRUE(ConfigMapBasic::GetGlobal()->LoadFromFile(file));
        const double read = Client::GetVRUserScale();
        // Compared as floats where the file held a float.
        if (c.asFloat)
            EXPECT_FLOAT_EQ(float(read), float(c.read));
        else
            EXPECT_EQ(read, c.read);
        // The renderer has a reader of its own. It must come to the same result as the client's,
        // or the picture and the scripts would use different scales.
        EXPECT_FLOAT_EQ(float(::yq::render::ReadVRUserScale()), float(c.read));
        // Checks that the script entry returns one value and raises no error, even when the stored
        // number is NaN.
        EXPECT_EQ(Eval("client:GetVRUserScale()").size(), 1u);
    }
    ConfigMapBasic::GetGlobal()->RemoveKey("Camera/VR/UserScale");
}

TEST_F(ClientVRTest, PassthroughHapticsAndFeatureQueries) {
    ScriptedVR& d = Install();
    EXPECT_EQ(Eval("client:GetVREyeTrackingSupported(), client:IsVRPassthroughSupported()"), (std::vector<double>{0, 0}));
    // The flags change while the device is already held, and the next query must see it. The
    // answers therefore come from the device at the time of the call and not from a copy made when
    // it was installed.
    d.eyeTracking = true;
    d.passthroughSupported = true;
    EXPECT_EQ(Eval("client:GetVREyeTrackingSupported(), client:IsVRPassthroughSupported()"), (std::vector<double>{1, 1}));
    // Start then stop in one frame: one request, for the stopped state.
    ASSERT_EQ(Run("client:StartVRPassthrough() client:StopVRPassthrough()"), "");
    client_->ApplyVRPassthroughRequest();
    // The later call wins: the device sees a single stop, and the start before it does not reach
    // it.
    EXPECT_EQ(log_.passthrough, std::vector<bool>{false});
    client_->ApplyVRPassthroughRequest();
    // The request was used up by the first apply; a second one without a new request must not call
    // the device again.
    EXPECT_EQ(log_.passthrough.size(), 1u);
    ASSERT_EQ(Run("client:StartVRPassthrough()"), "");
    EXPECT_EQ(Eval("client:IsVRPassthroughEnabled()"), std::vector<double>{0}); // applied next frame
    client_->ApplyVRPassthroughRequest();
    EXPECT_EQ(Eval("client:IsVRPassthroughEnabled()"), std::vector<double>{1});

    ASSERT_EQ(Run("client:ApplyVRHapticFeedback(1, 0.25, 160, 0.5)"), "");
    ASSERT_EQ(log_.haptics.size(), 1u);
    // The script's arguments keep their order on the way: hand, then duration, frequency and
    // amplitude as x, y and z.
    EXPECT_EQ(log_.haptics[0].first, 1);
    EXPECT_FLOAT_EQ(log_.haptics[0].second.x, 0.25f);
    EXPECT_FLOAT_EQ(log_.haptics[0].second.y, 160.0f);
    EXPECT_FLOAT_EQ(log_.haptics[0].second.z, 0.5f);
}

// Bad arguments must raise an error in the script that names the argument, and must do so before
// the device is called.
TEST_F(ClientVRTest, EntryErrors) {
    Install();
    struct Bad {
        const char* code;
        const char* error;
    };
    // The numbers must be finite as floats: 1e300 is a finite double, but beyond the float maximum
    // of about 3.4e38, so it is refused like an infinity. Hands are checked on both sides of the
    // range, with -1 and 2.
    for (const Bad& c : {Bad{"client:ApplyVRHapticFeedback(2, 0.1, 1, 1)", "hand must be Side.Left (0) or Side.Right (1)"},
                         Bad{"client:ApplyVRHapticFeedback(-1, 0.1, 1, 1)", "hand must be"},
                         Bad{"client:ApplyVRHapticFeedback(0, 0/0, 1, 1)", "duration must be finite"},
                         Bad{"client:ApplyVRHapticFeedback(0, 0.1, math.huge, 1)", "frequency must be finite"},
                         Bad{"client:ApplyVRHapticFeedback(0, 0.1, 1, -math.huge)", "amplitude must be finite"},
                         Bad{"client:ApplyVRHapticFeedback(0, 0.1, 1, 1e300)", "amplitude must be finite"},
                         Bad{"client:SetVRUserScale('big')", ""},
                         Bad{"client:SetVREnabled(true)", ""},
                         Bad{"client:ToggleVREnabled({})", ""}}) {
        const std::string error = Run(c.code);
        EXPECT_FALSE(error.empty()) << c.code;
        EXPECT_TRUE(Contains(error, c.error)) << c.code << " -> " << error;
    }
    // A device is held during the whole test, so an empty list shows that the refused calls
    // stopped before it.
    EXPECT_TRUE(log_.haptics.empty());
}

// Assigning the permission asks the server only for a change, and for DevDebug only
// while a headset is held; the permission itself waits for the server's answer.
TEST_F(ClientVRTest, AssigningThePermissionAsksOnlyForAChange) {
    const std::uint32_t before = client_->GetPermissionRequestCount();
    struct Case {
        const char* code;
        // Once a case has installed a device it stays for the cases after it, so cases without a
        // headset have to come first in the table.
        bool withDevice;
        std::uint32_t asked; // requests after the case, counted from the start
    };
    const Case cases[] = {
        {"client.permission = 0", false, 0}, // View already
        {"client.permission = 1", false, 1},
        {"client.permission = 2", false, 1}, // no headset
        {"client.permission = 2", true, 2},
        {"client.permission = 0", true, 2}, // still View: unchanged until the server answers
    };
    // The expected count runs on from case to case: 0, then 1 for the change to 1. Asking for 2
    // without a headset adds nothing, and with one the count becomes 2. The last case asks for 0,
    // which is still the current value because no answer has come, so it stays at 2.
    for (const Case& c : cases) {
        if (c.withDevice && client_->GetVRDevice() == nullptr)
            Install();
        ASSERT_EQ(Run(c.code), "") << c.code;
        EXPECT_EQ(client_->GetPermissionRequestCount() - before, c.asked) << c.code;
    }
    EXPECT_EQ(Eval("client.permission"), (std::vector<double>{0}));
}

// Follows a device through creation by name, a second enable, toggling and switching off, and
// compares the counts of devices made, released and destroyed along the way.
TEST_F(ClientVRTest, EnablingByClassName) {
    // A made-up address: the scripted device records the pointer and does not use it.
    window_ = reinterpret_cast<void*>(0x1234);
    // Unknown names and devices that do not initialise leave VR off.
    for (const char* name : {"NoSuchVR", "", "ClientTestVRBroken", "../libevil.so"}) {
        // A name that leads to no usable device is not an error for the script; the call returns
        // normally and VR stays off, so a script has to ask GetVREnabled for the outcome.
        ASSERT_EQ(Run(std::string("client:SetVREnabled(true, '") + name + "')"), "") << name;
        EXPECT_EQ(client_->GetVRDevice(), nullptr) << name;
    }
    EXPECT_EQ(log_.destroyed, made_); // the broken one was destroyed
    ASSERT_EQ(Run("client:SetVREnabled(true, 'ClientTestVR')"), "");
    VR* held = client_->GetVRDevice();
    ASSERT_NE(held, nullptr);
    // The device class answers false to the attach, yet it is the held device: attaching is
    // attempted once, and its result does not decide whether VR is on.
    EXPECT_EQ(log_.windows, std::vector<void*>{window_});
    // Another name while a device is held keeps it.
    ASSERT_EQ(Run("client:SetVREnabled(true, 'ClientTestVRBroken')"), "");
    // Enabling does not replace a device. To change to another class, a script has to switch VR
    // off first.
    EXPECT_EQ(client_->GetVRDevice(), held);
    // Toggling twice: off and destroyed, then on again.
    const int destroyed = log_.destroyed;
    // Toggling goes by whether a device is held: here it switches off and destroys the device, and
    // the name matters for the second toggle, which creates a new one.
    ASSERT_EQ(Run("client:ToggleVREnabled('ClientTestVR')"), "");
    EXPECT_EQ(client_->GetVRDevice(), nullptr);
    EXPECT_EQ(log_.destroyed, destroyed + 1);
    // This list was not cleared since the start of the test, so one entry also says that the
    // device that failed to initialise was destroyed without the release hook. The hook is for
    // devices the client actually held.
    EXPECT_EQ(released_.size(), 1u);
    ASSERT_EQ(Run("client:ToggleVREnabled('ClientTestVR')"), "");
    EXPECT_NE(client_->GetVRDevice(), nullptr);
    // The name is of no account when switching off, so one that no class is registered under works
    // as well.
    ASSERT_EQ(Run("client:SetVREnabled(false, 'anything')"), "");
    EXPECT_EQ(client_->GetVRDevice(), nullptr);
    // Covers all devices of the test: the broken one, the first one held and the one made by the
    // second toggle.
    EXPECT_EQ(log_.destroyed, made_);
}

// Creation at start-up takes the class name from the `--vr` option. A missing, empty or unknown
// name, or a device that does not initialise, leaves the client without VR and InitVR returns
// false.
TEST_F(ClientVRTest, CreationFromTheCommandLine) {
    struct Case {
        const char* options;
        bool held;
    };
    for (const Case& c : {Case{"", false}, Case{"--vr=", false}, Case{"--vr=NoSuchVR", false},
                          Case{"--vr=ClientTestVRBroken", false}, Case{"--vr=ClientTestVR", true}}) {
        // Starts each case with an empty slot. The device of the last case is not dropped, because
        // the end of the test needs one that is still held.
        client_->DropVRDevice();
        // The command line is a local object and the process-wide setting is a pointer to it, so
        // the pointer is taken back before the loop body ends and the object with it.
        CommandLine cl(c.options, "prog");
        CommandLine::SetProcessWide(&cl);
        EXPECT_EQ(client_->InitVR(), c.held) << c.options;
        EXPECT_EQ(client_->GetVRDevice() != nullptr, c.held) << c.options;
        CommandLine::SetProcessWide(nullptr);
    }
    // No native window is handed to a device made here.
    EXPECT_TRUE(log_.windows.empty());
    // The state refers to the client, so it is closed first. Setting L_ to null then keeps the
    // fixture's destructor from closing it a second time.
    lua_close(L_);
    L_ = nullptr;
    client_.reset();
    // No call drops the device here: deleting the client alone must be enough to bring the two
    // counts together.
    EXPECT_EQ(log_.destroyed, made_); // the client destroys its device
}

// The frame runs the input routing (PreUpdate) before the VR update (EarlyUpdate): the
// left-button press that the right index trigger stands for must still reach the routed
// state, so that a trigger held down over several frames presses the button once, and
// letting it go releases it once.
TEST_F(ClientVRTest, HeldRightTriggerPressesTheLeftButtonOnceInTheFramesOrder) {
    ScriptedVR& d = Install();
    // The right controller has a valid pose during the whole test, so just the trigger value
    // changes between frames.
    d.grips[1] = Pose(Vec3f(0, 0, 0), Vec3f(0, 0, 0), Quatf(), Quatf());
    Input& in = Input::Get();
    int downs = 0, ups = 0;
    bool heldWhileTriggered = true;
    // Four frames pressed and three released. The extra frames on both sides would show a press or
    // a release that repeats while the trigger does not move.
    const float triggers[] = {0.9f, 0.9f, 0.9f, 0.9f, 0.05f, 0.05f, 0.05f};
    for (std::size_t frame = 0; frame < std::size(triggers); ++frame) {
        in.BeginFrame();
        // Routing runs before the trigger of the same frame is read. A press made by the VR update
        // in frame 0 is thus seen by the routing of frame 1.
        client_->RouteInput(); // last step of PreUpdate
        // The press from frame 0 is routed in frames 1 to 4. The trigger falls in frame 4, but
        // after this check, so the button still counts as held there, and the release is routed in
        // frame 5.
        if (frame >= 1 && frame <= 4)
            heldWhileTriggered = heldWhileTriggered && in.MouseButton(1);
        d.inputs[1].trigger = triggers[frame];
        ASSERT_TRUE(client_->UpdateFrameVR()); // EarlyUpdate
        // Counted after the VR update of each frame, so that the emulated events are included; a
        // comparison adds 1 or 0 to the sum. A press sent anew for each frame the trigger is held
        // would bring downs to 4.
        for (const auto& r : in.frameEvents) {
            downs += r->event.type == sdl::EVENT_MOUSE_BUTTON_DOWN;
            ups += r->event.type == sdl::EVENT_MOUSE_BUTTON_UP;
        }
    }
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);
    EXPECT_TRUE(heldWhileTriggered) << "the emulated press never reached the routed button state";
    // The release has gone through routing by now, so the button is not left pressed after the
    // trigger was let go.
    EXPECT_FALSE(in.MouseButton(1));
}

TEST_F(ClientVRTest, PosesThatAreNotFiniteNeverReachTheInputSystem) {
    ScriptedVR& d = Install();
    for (float bad : {kNaN, kInf, -kInf}) {
        // Built anew for each bad value, so that one round leaves nothing behind for the next.
        d.grips[0] = Pose(Vec3f(1, 2, 3), Vec3f(1, 2, 3), Quatf(), Quatf());
        // Only the separate position field is spoiled: the pose is still marked valid and its
        // matrices are finite. The client must therefore look at the numbers themselves and cannot
        // rely on the flag or the matrix.
        d.grips[0].position.y = bad;
        d.inputs[0].grip = bad;
        d.inputs[0].thumbstick = Vec2f(bad, 0.5f);
        d.eyes[0] = Pose(Vec3f(0, 0, 0), Vec3f(0, 0, 0), Quatf(), Quatf());
        d.eyes[1] = d.eyes[0];
        // One component of one eye's local rotation is enough. The headset takes its rotation from
        // the other eye, but the pair is judged as a whole, and the local headset pose falls back
        // to the origin with w = 1.
        d.eyes[1].rotationLocal.w = bad;
        ASSERT_TRUE(client_->UpdateFrameVR());
        EXPECT_FALSE(Input::Get().VRIsControllerValid(0));
        // Even a controller that is not valid can be asked for its transform, so what is stored
        // for it has to be finite too.
        const auto [pos, rot] = Input::Get().VRControllerTransform(0, 1);
        EXPECT_TRUE(std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z));
        EXPECT_TRUE(std::isfinite(rot.w));
        // The bad grip value reads as 0, as if the trigger were not pressed.
        EXPECT_FLOAT_EQ(Input::Get().VRHandTrigger(0), 0.0f);
        EXPECT_TRUE(std::isfinite(Input::Get().VRThumbStick(0).x));
        // Scripts read the origin for a broken eye pair.
        const auto t = Eval("(function() local p, r = client:GetVRHeadsetTransform(0) return p.x, r.w end)()");
        EXPECT_EQ(t, (std::vector<double>{0, 1}));
    }
    // Finite eyes whose sum is not: the headset sits halfway, not at infinity.
    const float big = std::numeric_limits<float>::max();
    // The largest float added to itself overflows to infinity, so the midpoint cannot be computed
    // as the sum divided by two. Halving each side first gives max / 2 + max / 2 = max. The local
    // y values are opposite and cancel to 0, and world z is (1 + 3) / 2 = 2.
    d.eyes[0] = Pose(Vec3f(big, -big, 1), Vec3f(big, big, 0), Quatf(), Quatf());
    d.eyes[1] = Pose(Vec3f(big, -big, 3), Vec3f(big, -big, 0), Quatf(), Quatf());
    ASSERT_TRUE(client_->UpdateFrameVR());
    const auto t = Eval("(function() local w = client:GetVRHeadsetTransform(1) local l = "
                        "client:GetVRHeadsetTransform(0) return w.x, w.y, w.z, l.x, l.y end)()");
    EXPECT_EQ(t, (std::vector<double>{double(big), -double(big), 2, double(big), 0}));
}

// The documentation record lists every entry of the class in its documentation order
// with its parameter and result definitions and its description, the same in a state
// without the entries (a server's).
TEST(ClientLuaDocumentation, EveryEntryInDocumentationOrder) {
    client_test::EnsureClientTypes(false);
    struct Want {
        const char* name;
        // One text per parameter in the form "name : type", in call order; a question mark after
        // the type marks one that may be left out. The results use the same form, or just the
        // type.
        std::vector<std::string> params;
        std::vector<std::string> returns;
        const char* description; // null: checked apart (it names the platform's hosts)
    };
    // The position in this list is part of the check, so a new entry of the class has to be added
    // here at the place where it is registered. The raw strings use a delimiter of their own
    // because the descriptions contain quotes and brackets.
    const std::vector<Want> want = {
    {R"_(GetID)_", {}, {R"_(int)_"}, R"_(Returns the unique ID of this client.)_"},
    {R"_(OpenScriptFile)_", {R"_(fileName : string)_", R"_(lineNumber : int?)_"}, {}, R"_(Opens the specified script file at the given line number.)_"},
    {R"_(OpenTessaryScriptFile)_", {R"_(fileName : string)_", R"_(lineNumber : int?)_"}, {}, R"_(Opens the specified script file in tessary folder at the given line number.)_"},
    {R"_(GetTessaryURL)_", {}, {R"_(string)_"}, R"_(Returns the current tessary URL.)_"},
    {R"_(NeedsRestartToOpen)_", {R"_(url : string)_"}, {R"_(boolean)_"}, R"_(True when a different world is already loaded in this app session, so opening url needs an app restart.)_"},
    {R"_(SetTessaryURL)_", {R"_(url : string)_"}, {}, R"_(Sets the current tessary URL without loading.)_"},
    {R"_(LoadTessaryByURL)_", {}, {}, R"_(Loads the tessary at the current URL.)_"},
    {R"_(CancelLoadTessaryByURL)_", {}, {}, R"_(Cancels an in-progress load triggered by LoadTessaryByURL.)_"},
    {R"_(GetTessaryURLBase)_", {}, {R"_(string)_"}, R"_(Returns the base of the current tessary URL.)_"},
    {R"_(GetTessaryURLParameters)_", {}, {R"_(table)_"}, R"_(Returns the parameters of the current tessary URL as a table.)_"},
    {R"_(GetTessaryURLParametersRaw)_", {}, {R"_(string)_"}, R"_(Returns the raw parameters of the current tessary URL.)_"},
    {R"_(GetTessaryURLWithParameters)_", {R"_(params : table)_"}, {R"_(string)_"}, R"_(Returns the full tessary URL with parameters.)_"},
    {R"_(ConnectToTessary)_", {R"_(url : string)_"}, {}, R"_(Connects to the tessary server.)_"},
    {R"_(GetConnectionStatus)_", {}, {R"_(string)_"}, R"_(Returns the connection status.)_"},
    {R"_(GetConnectionStatusDetailed)_", {}, {R"_(string)_"}, R"_(Returns detailed connection status.)_"},
    {R"_(GetEngineMismatchUrl)_", {}, {R"_(string)_"}, R"_(Returns a URL for downloading the client build matching the server, or an empty string when the last connect was not refused for a build mismatch.)_"},
    {R"_(Disconnect)_", {R"_(reason : string?)_"}, {}, R"_(Disconnects from the current server and returns to the Connect screen.)_"},
    {R"_(GetPing)_", {}, {R"_(int)_"}, R"_(Returns the current ping to the server.)_"},
    {R"_(GetSceneMsgsInQueue)_", {}, {R"_(int)_"}, R"_(Returns the number of received scene stream messages waiting in the client's processing queue.)_"},
    {R"_(IsInitialAssetSyncDone)_", {}, {R"_(boolean)_"}, R"_(Returns true once every tessary asset requested at connect time has synced in (also true when not connected). The global callback onInitialAssetSyncDone(complete) fires when it flips to true.)_"},
    {R"_(GetMainDispatcherStats)_", {}, {R"_(table)_"}, R"_(Returns the main dispatcher statistics as a table.)_"},
    {R"_(GetRenderStats)_", {}, {R"_(table)_"}, R"_(Returns render statistics as a table.)_"},
    {R"_(GetRenderProfile)_", {}, {R"_(table)_"}, R"_(Immutable completed renderer snapshot: publication, frame, enabled, summary, commands, passes, resources, buffers, textures. Rows contain name/value/unit or named counts. Upload lists capped at 60 plus an aggregate; passes at 128 plus an aggregate. CPU replay timing is not GPU time.)_"},
    {R"_(GetRenderStatsWrites)_", {}, {R"_(table)_"}, R"_(Where the last frame's GPU uploads went (needs render stats enabled): { buffersByType = { {name, type, writes, bytes} ... }, buffers = { {name, type, writes, bytes} ... }, textures = { {name, writes, bytes} ... } }, buffersByType always lists every buffer type (zeros included); all three lists are alphabetical by name. Buffer rows are keyed by the buffer's debug name, type is vertex/index/constant/storage/...)_"},
    {R"_(GetRenderStatsEnabled)_", {}, {R"_(boolean)_"}, R"_(Returns true if render stats collection is enabled.)_"},
    {R"_(SetRenderStatsEnabled)_", {R"_(enable : boolean)_"}, {}, R"_(Enables or disables render stats collection.)_"},
    {R"_(SetRenderErrorChecksEnabled)_", {R"_(enable : boolean)_"}, {}, R"_(Debug OpenGL: enable diagnostic glGetError polling on the graphics owner at the next frame boundary. Explicit result checks remain active.)_"},
    {R"_(GetRenderErrorChecksEnabled)_", {}, {R"_(boolean)_"}, R"_(Returns the requested GL diagnostic error-check setting.)_"},
    {R"_(SetStrictRenderValidation)_", {R"_(enable : boolean)_"}, {}, R"_(Debug OpenGL: check errors per call and framebuffers per draw. Applied at the owner frame boundary.)_"},
    {R"_(GetStrictRenderValidation)_", {}, {R"_(boolean)_"}, R"_(Returns the requested strict rendering validation mode.)_"},
    {R"_(SetGpuFinishTiming)_", {R"_(enable : boolean)_"}, {}, R"_(Profiling: with render stats on and no GPU timer queries (e.g. Mali GL ES), time each pass with glFinish at run boundaries. Serializes the GPU, so frame times are inflated while on; GetRenderProfile().gpuTiming then holds this frame's real per-pass GPU costs.)_"},
    {R"_(GetGpuFinishTiming)_", {}, {R"_(boolean)_"}, R"_(Returns the requested GPU finish-timing mode.)_"},
    {R"_(SignIn)_", {}, {}, R"_(Starts maker sign-in (Keycloak/OIDC, OAuth device grant). Fire-and-forget and non-blocking: poll GetAuthPrompt() for the code and URL to show, then GetAuthStatus() for the result and GetAuthError() for a failure.)_"},
    {R"_(SignOut)_", {}, {}, R"_(Revokes and clears the local maker session, returning the client to anonymous. Desktop only.)_"},
    {R"_(GetAuthStatus)_", {}, {R"_(string)_"}, R"_(Returns the signed-in maker id, or an empty string when signed out. Local read, no network.)_"},
    {R"_(GetAuthPrompt)_", {}, {R"_(string)_"}, R"_(While a sign-in waits on the browser: the user code and the URL to open, tab-separated. Empty otherwise.)_"},
    {R"_(GetAuthError)_", {}, {R"_(string)_"}, R"_(Why the last sign-in ended without a session, or an empty string.)_"},
    {R"_(StartAISession)_", {}, {R"_(string)_"}, R"_(Starts a local AI session: preflights Python 3 and the Claude Code CLI, ensures the engine MCP server and loopback bridge are running, refreshes the agent files in the tessary folder, and opens a terminal. Returns a status string whose first token (up to ':') is a stable code: OK, NO_TERMINAL, MISSING_PYTHON, MISSING_CLAUDE, UNSUPPORTED. On MISSING_* nothing is started.)_"},
    {R"_(OpenFolder)_", {R"_(path : string)_"}, {R"_(opened : boolean)_"}, R"_(Opens the specified folder in the file explorer.)_"},
    {R"_(SetSky)_", {R"_(sky : Asset|AssetLink)_"}, {}, R"_(Selects the client-local SkyAsset rendered for every scene view.)_"},
    {R"_(ClearSky)_", {}, {}, R"_(Clears the client-local sky selection.)_"},
    {R"_(ResetSkyToDefault)_", {}, {}, R"_(Goes back to the built-in default sky (ClearSky leaves no sky at all).)_"},
    {R"_(SetSkyEnabled)_", {R"_(enabled : boolean)_"}, {}, R"_(Shows or hides the selected client-local sky without clearing its asset.)_"},
    {R"_(GetSkyEnabled)_", {}, {R"_(boolean)_"}, R"_(Returns whether a selected client-local sky is currently visible.)_"},
    {R"_(SetSkyLook)_", {R"_(look : table)_"}, {}, R"_(Sets ZD Sky's clouds and atmosphere for this client: any of coverNear, coverFar, towers, cirrus, veil, haze, exposure, seed (mostly 0-1; fields left out keep their value). A change rebakes the sky and crossfades to it, so easing a value over seconds changes the sky smoothly (cover 0.1/0.6 is the default fair-weather sky, 0.9/1 overcast). Kept across sky changes until ResetSkyLook.)_"},
    {R"_(GetSkyLook)_", {R"_(assetOnly : boolean?)_"}, {R"_(table)_"}, R"_(Returns the look the sky bakes with (coverNear, coverFar, towers, cirrus, veil, haze, exposure, seed); with assetOnly, the sky's own, ignoring SetSkyLook.)_"},
    {R"_(ResetSkyLook)_", {}, {}, R"_(Goes back to the sky's own look (undoes SetSkyLook).)_"},
    {R"_(SetSunDirection)_", {R"_(azimuth : float)_", R"_(altitude : float)_"}, {}, R"_(Places the scene's sun, in degrees (azimuth 0 = +Z, 90 = +X; altitude above the horizon, negative below): the sky, shadows, sea and lighting follow, and below the horizon the moon takes over. Sky.lua's day and night set it every frame while they run.)_"},
    {R"_(GetSunDirection)_", {}, {R"_(azimuth : float)_", R"_(altitude : float)_"}, R"_(Returns the scene's sun, in degrees.)_"},
    {R"_(GetSkyInfo)_", {}, {R"_(table)_"}, R"_(Returns the active SkyAsset and its authored display, lighting, cubemap, or procedural properties.)_"},
    {R"_(GetNetworkThrottlingNow)_", {}, {R"_(boolean)_"}, R"_(Returns true if network is throttling now.)_"},
    {R"_(SetIntersectionTint)_", {R"_(color : Color)_"}, {}, R"_(Sets the tint color for intersections.)_"},
    {R"_(SetIntersectionBox)_", {R"_(centerWC : Vec3)_", R"_(rot : Quat)_", R"_(sizeWC : Vec3)_"}, {}, R"_(Sets the intersection box with specified coordinates.)_"},
    {R"_(SetIntersectionSphere)_", {R"_(posWC : Vec3)_", R"_(radius : float)_"}, {}, R"_(Sets the intersection sphere with specified coordinates.)_"},
    {R"_(WriteToScreen)_", {R"_(text : string)_", R"_(pos : Vec2)_", R"_(anchor : Vec2)_", R"_(color : Color)_", R"_(size : int?)_", R"_(outlineColor : Color?)_", R"_(time : float?)_", R"_(outlineWidth : float?)_"}, {}, R"_(Writes text to the screen at pos. Table form: WriteToScreen(text, pos, parms) where parms = { anchor=, color=, size=, time=, outlineColor=, outlineWidth=, ...any Label property }; extra keys (bevel, melt, glitch, bend/twist/wave, reveal*, pattern*, gradient, layers, ...) are forwarded to the label widget, so all text FX work. outlineWidth in px (default 3).)_"},
    {R"_(CloseApp)_", {}, {}, R"_(Closes the application.)_"},
    {R"_(GetEULA)_", {}, {R"_(string)_"}, R"_(Returns the End User License Agreement (EULA) text.)_"},
    {R"_(GetWindowSize)_", {}, {R"_(Vec2)_"}, R"_(Returns the size of the application window.)_"},
    {R"_(GetViewportSize)_", {}, {R"_(Vec2)_"}, R"_(ON-SCREEN size of the 3D view in window pixels - the view panel when the nested viewport is active, otherwise the whole window. Pairs with Input's viewport-relative positions and with GetViewportPos, so this is the one to place UI overlays against. NOT affected by render scale; for the resolution the view is actually rendered at, use GetRenderSize.)_"},
    {R"_(GetRenderSize)_", {}, {R"_(Vec2)_"}, R"_(The resolution the 3D view is actually RENDERED at: GetViewportSize() times the Renderer/ViewportScale render-scale setting, so it is smaller at 50% and larger at 200%. Equal to GetViewportSize() at 100%. Use it for anything measured against the render target itself; use GetViewportSize for on-screen placement.)_"},
    {R"_(GetViewportPos)_", {}, {R"_(Vec2)_"}, R"_(Origin of the 3D viewport within the window, in window pixels; (0,0) when the view fills the window. Input positions and Client:GetViewportSize() are viewport-relative while window-space quantities (UI:GetSafeAreaInsets, YQ:GetSafeArea) are not - add this to convert between the two.)_"},
    {R"_(IsAppVisible)_", {}, {R"_(boolean)_"}, R"_(True when the client app is foreground/visible; native clients use the app context fallback.)_"},
    {R"_(CaptureObjectThumbnail)_", {R"_(target : Object)_", R"_(opts : table?)_"}, {R"_(string)_"}, R"_(Captures a thumbnail of a single object (no UI, sky or other objects) into AppData/Studio/Screenshots and returns the file path. target: Object, or nil for the selected voxel object. opts: size (Vec2|number, default 512), bgColor (Color, default transparent), jpg (bool, default false = png), name (string, default datetime), camPos+camRot (Vec3, explicit camera), focus+radius (Vec3+number, exact auto-framing bounds in meters, e.g. from vd:GetAABounds()), warmupFrames (int).)_"},
    {R"_(GetBGColor)_", {}, {R"_(Color)_"}, R"_(Returns the background color of the application.)_"},
    {R"_(SetBGColor)_", {R"_(color : Color | Vec4)_"}, {}, R"_(Sets the background color of the application.)_"},
    {R"_(GetVREnabled)_", {}, {R"_(boolean)_"}, R"_(Returns true if VR is enabled.)_"},
    {R"_(SetVREnabled)_", {R"_(enable : boolean)_", R"_(vrDevice : string)_"}, {}, R"_(Enables or disables VR.)_"},
    {R"_(ToggleVREnabled)_", {R"_(vrDevice : string)_"}, {}, R"_(Toggles the VR enabled state for the given VR device (e.g. 'OculusVR').)_"},
    {R"_(GetVREyeTransform)_", {R"_(side : int)_", R"_(space : Space)_"}, {R"_(pos : Vec3)_", R"_(rot : Quat)_"}, R"_(Returns position and rotation of the specified VR eye.)_"},
    {R"_(GetVRHeadsetTransform)_", {R"_(space : Space)_"}, {R"_(pos : Vec3)_", R"_(rot : Quat)_"}, R"_(Returns position and rotation of the VR headset.)_"},
    {R"_(ApplyVRHapticFeedback)_", {R"_(hand : Side)_", R"_(duration : float)_", R"_(frequency : float)_", R"_(amplitude : float)_"}, {}, R"_(Applies haptic feedback to the specified VR controller.)_"},
    {R"_(GetVREyeTrackingSupported)_", {}, {R"_(boolean)_"}, R"_(Returns true if VR eye tracking is supported.)_"},
    {R"_(SetVRUserScale)_", {R"_(scale : float)_"}, {R"_(scale : float)_"}, R"_(Sets the user scale for VR and returns the scale as it may have been clamped..)_"},
    {R"_(GetVRUserScale)_", {}, {R"_(float)_"}, R"_(Returns the current user scale for VR.)_"},
    {R"_(GetVRUserScaleMin)_", {}, {R"_(float)_"}, R"_(Returns the minimum user scale for VR.)_"},
    {R"_(GetVRUserScaleMax)_", {}, {R"_(float)_"}, R"_(Returns the maximum user scale for VR.)_"},
    {R"_(StartVRPassthrough)_", {}, {}, R"_(Starts VR passthrough mode.)_"},
    {R"_(StopVRPassthrough)_", {}, {}, R"_(Stops VR passthrough mode.)_"},
    {R"_(IsVRPassthroughEnabled)_", {}, {R"_(boolean)_"}, R"_(Returns true if VR passthrough is enabled.)_"},
    {R"_(IsVRPassthroughSupported)_", {}, {R"_(boolean)_"}, R"_(Returns true if VR passthrough is supported.)_"},
    {R"_(IsUploadingFiles)_", {}, {R"_(boolean)_"}, R"_(Returns true while assets are being sent to the server via AssetSync (e.g. a dropped file still uploading).)_"},
    {R"_(IsDownloadingFiles)_", {}, {R"_(boolean)_"}, R"_(Returns true while assets are being received from the server via AssetSync.)_"},
    {R"_(GetDragDropBlockedReason)_", {}, {R"_(string)_"}, R"_(Why a file dragged in from the desktop cannot reach this app, ready to show to the user - or an empty string when it can. Windows refuses drag-and-drop from a lower-privileged process into a higher-privileged one, so running Studio as administrator or under a different user account than Explorer silently breaks every drop; this names that. Empty on every non-Windows platform.)_"},
    {R"_(Restart)_", {}, {}, R"_(Restarts the application.)_"},
    {R"_(ChooseImage)_", {}, {}, R"_(Opens the device's own picker to take a photo or choose an image (iOS, Android, and browsers, where phones offer the camera). The image arrives like a dropped file: it is copied into .dropped-assets and events.assetsDropped fires on this client and, once it has synced, on the server. Returns at once; nothing arrives if the player cancels. Desktop apps have no picker and log an error.)_"},
    {R"_(ToggleChannelRendering)_", {}, {}, R"_(Toggles the rendering of debug channels.)_"},
    {R"_(GetRenderChannelsCount)_", {}, {R"_(int)_"}, R"_(Returns the number of render channels.)_"},
    {R"_(GetRenderChannelOpacity)_", {R"_(which : int)_"}, {R"_(float)_"}, R"_(Returns the opacity of the specified render channel.)_"},
    {R"_(SetRenderChannelOpacity)_", {R"_(which : int)_", R"_(value : float)_"}, {}, R"_(Sets the opacity of the specified render channel.)_"},
    {R"_(IsMobile)_", {}, {R"_(boolean)_"}, R"_(Returns true on handheld touch-first devices: native iOS/Android clients, and the WASM client when the browser runs on a phone or tablet. Gate mobile/touch UI on this instead of GetSystem().)_"},
    {R"_(GetMemoryUsage)_", {}, {R"_(int)_"}, R"_(Client process resident memory, in MB. Compare against GetMemoryLimit() for headroom.)_"},
    {R"_(GetMemoryLimit)_", {}, {R"_(int?)_"}, R"_(Memory ceiling this client may use, in MB: the cgroup limit when one bounds the process, otherwise the host's physical RAM. Returns nil whenever it cannot be established honestly - always in a WASM/browser client (the real ceiling there is the module's link-time MAXIMUM_MEMORY, which the engine cannot see; the growing wasm heap is not a stand-in), and natively when a memory cgroup exists but its limit cannot be read. Handle the nil case; do not substitute a guess.)_"},
    {R"_(GetCredits)_", {}, {R"_(string)_"}, R"_(Returns the application credits.)_"},
    {R"_(GetErrors)_", {}, {R"_(table)_"}, R"_(Returns the error logs as a table.)_"},
    {R"_(GetShaderErrors)_", {}, {R"_(table)_"}, R"_(Shader failures since the last shader reload, as an array of { effect, stage, message, count }. stage is 'Vertex'/'Fragment'/... for a GLSL compile error, 'Link' for a program link error, or 'Source' when the source would not expand (a bad #include). message is the driver's own log, whose 'N(line)' references number the files as the shader loader emitted them - 0 is the effect's own .fs/.vs. Empty means every shader in use compiled. Shader variants compile lazily on the first draw that needs one, so a failure appears a frame or two after a save, not during the reload; saving a shader file clears the list and anything still broken re-reports. Client-side only - the headless server compiles no shaders. The same failures also come back from the MCP get_lua_errors tool ('korva errors').)_"},
    {R"_(SetVArezedShaderDefines)_", {R"_(defines : string)_"}, {}, R"_(Replaces client-local varezed visual overrides and schedules a debounced shader reload. Each override starts with #undef NAME followed optionally by #define NAME value; an empty string restores source/CLI defaults. Overrides also replace matching source definitions in older tessary shaders. Used by Graphics Options; do not override CPU/GPU data-layout or pass macros.)_"},
    {R"_(RequestReloadShaders)_", {}, {}, R"_(Schedules a debounced reload of shader sources and effect variants. Compilation is lazy; query GetShaderErrors after rendering.)_"},
    {R"_(CopyToClipboard)_", {R"_(text : string)_"}, {}, R"_(Copies the specified text to the clipboard.)_"},
    {R"_(GetClipboardText)_", {}, {R"_(string)_"}, R"_(Returns the current text from the clipboard.)_"},
    {R"_(OpenBrowserWithURL)_", {R"_(url : string)_"}, {}, R"_(Opens the default web browser with the specified URL.)_"},
    {R"_(HttpGet)_", {R"_(url : string)_", R"_(onResponse : fun(success : boolean, response : string, statusCode : integer))_"}, {}, nullptr},
    {R"_(HttpGetAuthed)_", {R"_(url : string)_", R"_(onResponse : fun(success : boolean, response : string, statusCode : integer))_"}, {}, R"_(Client:HttpGet as the signed-in maker: the client's own sign-in token is sent as the bearer (script never sees it), refreshed first if it expired. Same platform-hosts-only rule as HttpGet. Signed out: onResponse gets (false, 'signed out', 401) without a request. Throws in the web client.)_"},
    {R"_(HttpDownload)_", {R"_(url : string)_", R"_(fileName : string)_", R"_(onResponse : fun(success : boolean, response : string, statusCode : integer, asset : Asset?))_"}, {}, R"_(Downloads an image from a platform https:// URL into the client tessary folder's Cache/Http/<fileName> and registers it as an Image asset, handed to onResponse. fileName must be a plain name ending in .png/.jpg/.jpeg/.webp (the formats the engine decodes). A file already in the cache is handed back without a request (response 'cached'), so use the platform's immutable timestamped file names as the key. Pair it for drawing with YQ:MakeTextureForImage(asset). Throws in the web client.)_"},
    {R"_(HttpDownloadToClientCache)_", {R"_(url : string)_", R"_(fileName : string)_", R"_(onResponse : fun(success : boolean, response : string, statusCode : integer, asset : Asset?))_"}, {}, R"_(Downloads an image from a platform https:// URL into persistent UserData/ClientCache/Http/WorldCovers/<fileName>, outside the tessary, and registers it as an Image asset. A file already in the cache is handed back without a request (response 'cached'). Intended for client startup UI; assets in this source are never synchronized with a world. Throws in the web client.)_"},
    {R"_(ReleaseClientCacheResources)_", {}, {}, R"_(Releases loaded CPU and GPU resources owned by Client Cache assets while retaining their persistent files and asset registrations. The resources load again on demand.)_"},
    {R"_(ReloadPage)_", {R"_(fromCache : boolean)_"}, {}, R"_(Reloads the current web page, WASM-only.)_"},
    {R"_(ResetPlayerLODPriorityBubble)_", {}, {}, R"_(Resets the player LOD priority bubble.)_"},
    {R"_(AddPlayerLODPriorityBubbleShape)_", {R"_(capsulePointA : Vec3)_", R"_(capsulePointB : Vec3)_", R"_(capsuleRadius : float)_", R"_(velocity : Vec3)_", R"_(size : float)_"}, {}, R"_(Adds a shape to the player LOD priority bubble with specified parameters.)_"},
    {R"_(SetScreenColor)_", {R"_(color : Color)_", R"_(permanent : bool?)_"}, {}, R"_(Sets the screen color with an option for permanence.)_"},
    {R"_(EnableRenderingWithFadeEffect)_", {R"_(type : int)_", R"_(duration : float)_"}, {}, R"_(Enables voxel rendering with a fade-in effect of the given type and duration.)_"},
    {R"_(DisableRenderingWithFadeEffect)_", {R"_(type : int)_", R"_(duration : float)_"}, {}, R"_(Disables voxel rendering with a fade-out effect.)_"},
    {R"_(ToggleRenderingWithFadeEffect)_", {R"_(type : int)_", R"_(duration : float)_"}, {}, R"_(Toggles voxel rendering with a fade effect.)_"},
    {R"_(SetOutlineColor)_", {R"_(color : Vec4)_"}, {}, R"_(Sets the outline-effect color.)_"},
    {R"_(SetHighlightColor)_", {R"_(color : Vec4)_"}, {}, R"_(Sets the highlight-effect color.)_"},
    {R"_(DrawPointSpriteSphere)_", {R"_(pos : Vec3)_", R"_(radius : float)_", R"_(color : Vec4)_", R"_(shade : bool)_"}, {}, R"_(Draws a point-sprite sphere this frame.)_"},
    {R"_(DrawBillboardSphere)_", {R"_(pos : Vec3)_", R"_(radius : float)_", R"_(color : Vec4)_", R"_(shade : bool)_"}, {}, R"_(Draws a billboard sphere this frame.)_"},
    {R"_(DrawBillboard)_", {R"_(texture : int)_", R"_(pos : Vec3)_", R"_(size : float)_", R"_(color : Vec4)_", R"_(angleDeg : float)_"}, {}, R"_(Draws a textured billboard this frame.)_"},
    {R"_(DrawBillboards)_", {R"_(billboards : table)_"}, {}, R"_(Draws a batch of billboards this frame. Each entry is a table with fields: texture, position, size, color, angle.)_"},
    {R"_(DrawBillboardTexture)_", {R"_(texture : Asset|AssetLink)_", R"_(pos : Vec3)_", R"_(size : float)_", R"_(color : Vec4)_", R"_(angleDeg : float)_"}, {}, R"_(Draws a world-space camera-facing quad with the given Texture asset this frame (unlike DrawBillboard, which only indexes the built-in billboard atlas). size is the quad's world diameter. Errors when texture is not a Texture asset.)_"},
    };
    // Registers the class twice, once per kind of state. Each registration adds one record, and
    // both have to match the same list, so documentation made on a server does not differ from a
    // client's.
    for (bool client : {true, false}) {
        SCOPED_TRACE(client ? "client state" : "server state");
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        LuaReg_MathValues(L);
        // Read after the math types are registered, so that any records they add do not count
        // towards the one expected from the client class.
        const std::size_t before = LuaDocClass::Records().size();
        RegisterClientLuaClass(L, client);
        // Asserted and not just expected, because the next line takes the last record and would
        // otherwise look at another class.
        ASSERT_EQ(LuaDocClass::Records().size(), before + 1);
        const LuaDocClass& doc = LuaDocClass::Records().back();
        std::vector<std::string> names, wantNames;
        for (const LuaDocFunction& f : doc.functions)
            names.push_back(f.name);
        for (const Want& w : want)
            wantNames.push_back(w.name);
        // The names are compared as a whole first, so a missing or misplaced entry shows up as one
        // difference in the list.
        EXPECT_EQ(names, wantNames);
        for (std::size_t i = 0; i < want.size() && i < doc.functions.size(); ++i) {
            const LuaDocFunction& f = doc.functions[i];
            // Once an entry is missing, the ones after it are shifted. Their parameters would fail
            // against the wrong row, while the comparison of names has already reported the cause.
            if (f.name != want[i].name)
                continue;
            // The reported position counts from 1.
            EXPECT_EQ(f.params, want[i].params) << f.name << " at " << i + 1;
            EXPECT_EQ(f.returns, want[i].returns) << f.name << " at " << i + 1;
            EXPECT_FALSE(f.isDeprecated) << f.name;
            if (want[i].description != nullptr) {
                EXPECT_EQ(f.description, want[i].description) << f.name << " at " << i + 1;
            } else {
                // For the entry without an expected description only the beginning and the end are
                // compared; the list of hosts between them is left open.
                EXPECT_TRUE(f.description.starts_with(
                    "HTTP GET from the client. Only https:// URLs on the Halvorn platform hosts"))
                    << f.description;
                EXPECT_TRUE(f.description.ends_with("are accepted; anything else throws. No caller headers. onResponse "
                                                    "runs on a later frame. Throws in the web client, which has no "
                                                    "HTTP support."))
                    << f.description;
            }
        }
        lua_close(L);
    }
}

// The shared call rules of the class's entries, through the script path: overload
// sets without a matching form, integer arguments, a method called without its object,
// the class that cannot be constructed, and a ping pushed as a Lua float.
TEST_F(ClientVRTest, CallShapesOfTheClassEntries) {
    // The text that the sol binding library gives when no overload fits, whichever form was meant.
    // It does not name the argument at fault.
    constexpr const char* kNoMatch = "sol: no matching function call takes this number of arguments and the specified types";
    struct Bad {
        const char* code;
        const char* error;
    };
    // The rows go from wrong argument counts and types to wrong use of the class itself. 2.0 has
    // no fraction, but to Lua it is a float and not an integer, so it is refused in an overload
    // set as well as for a single int parameter. With a dot in place of the colon, no object is
    // passed and self is nil.
    for (const Bad& c : {Bad{"client:OpenScriptFile('a.lua', 1, 2)", kNoMatch},
                         Bad{"client:OpenTessaryScriptFile('a.lua', 1, 2)", kNoMatch},
                         Bad{"client:WriteToScreen('t', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1))", kNoMatch},
                         Bad{"client:WriteToScreen('t', Vec2(0, 0), 5)", kNoMatch},
                         // A float line fits neither form of the set; an int parameter outside
                         // a set names the integer rule.
                         Bad{"client:OpenScriptFile('a.lua', 2.0)", kNoMatch},
                         Bad{"client:GetRenderChannelOpacity(2.0)",
                             "not a numeric type that fits exactly an integer (number maybe has significant decimals)"},
                         Bad{"client.GetID()", "sol: received nil for 'self' argument (use ':' for accessing member "
                                               "functions, make sure member variables are preceeded by the actual "
                                               "object with '.' syntax)"},
                         Bad{"Client.new()", "sol: cannot call this constructor (tagged as non-constructible)"}}) {
        const std::string error = Run(c.code);
        EXPECT_TRUE(Contains(error, c.error)) << c.code << " -> " << error;
    }
    // Lua 5.3 and later keep integers and floats apart, and math.type tells them apart even where
    // the values are equal. The second argument of assert becomes the error message, so a failure
    // shows the type that was really returned.
    EXPECT_EQ(Run("assert(math.type(client:GetPing()) == 'float', math.type(client:GetPing()))"), "");
    EXPECT_EQ(Run("assert(math.type(client:GetID()) == 'integer')"), "");
}

TEST_F(ClientVRTest, DocumentationRecordsOfTheVREntries) {
    const std::size_t before = LuaDocClass::Records().size();
    lua_State* L = luaL_newstate();
    // This state has no libraries and no math types, and the record must come out all the same:
    // writing the documentation does not depend on them.
    RegisterClientLuaClass(L, false);
    ASSERT_EQ(LuaDocClass::Records().size(), before + 1);
    const LuaDocClass& doc = LuaDocClass::Records().back();
    struct Want {
        const char* name;
        std::vector<std::string> params;
        std::vector<std::string> returns;
        const char* description;
    };
    const std::vector<Want> want = {
        {"GetVREnabled", {}, {"boolean"}, "Returns true if VR is enabled."},
        {"SetVREnabled", {"enable : boolean", "vrDevice : string"}, {}, "Enables or disables VR."},
        {"ToggleVREnabled", {"vrDevice : string"}, {}, "Toggles the VR enabled state for the given VR device (e.g. 'OculusVR')."},
        {"GetVREyeTransform", {"side : int", "space : Space"}, {"pos : Vec3", "rot : Quat"}, "Returns position and rotation of the specified VR eye."},
        {"GetVRHeadsetTransform", {"space : Space"}, {"pos : Vec3", "rot : Quat"}, "Returns position and rotation of the VR headset."},
        {"ApplyVRHapticFeedback", {"hand : Side", "duration : float", "frequency : float", "amplitude : float"}, {}, "Applies haptic feedback to the specified VR controller."},
        {"GetVREyeTrackingSupported", {}, {"boolean"}, "Returns true if VR eye tracking is supported."},
        {"SetVRUserScale", {"scale : float"}, {"scale : float"}, "Sets the user scale for VR and returns the scale as it may have been clamped.."},
        {"GetVRUserScale", {}, {"float"}, "Returns the current user scale for VR."},
        {"GetVRUserScaleMin", {}, {"float"}, "Returns the minimum user scale for VR."},
        {"GetVRUserScaleMax", {}, {"float"}, "Returns the maximum user scale for VR."},
        {"StartVRPassthrough", {}, {}, "Starts VR passthrough mode."},
        {"StopVRPassthrough", {}, {}, "Stops VR passthrough mode."},
        {"IsVRPassthroughEnabled", {}, {"boolean"}, "Returns true if VR passthrough is enabled."},
        {"IsVRPassthroughSupported", {}, {"boolean"}, "Returns true if VR passthrough is supported."},
    };
    std::vector<std::string> names;
    for (const LuaDocFunction& f : doc.functions)
        names.push_back(f.name);
    // Gives names.size() for a name that is not in the list, which the assertion below turns into
    // a stop before anything is indexed.
    const auto at = [&](const std::string& name) { return std::size_t(std::find(names.begin(), names.end(), name) - names.begin()); };
    // Right after the background colour, in this order, then the upload query.
    std::size_t index = at("SetBGColor");
    ASSERT_LT(index, names.size());
    for (const Want& w : want) {
        // Moved on before use, so the first expected entry is compared with the one right after
        // SetBGColor. The VR entries must follow without a gap, since a foreign entry between them
        // would shift all later comparisons.
        ++index;
        ASSERT_LT(index, doc.functions.size());
        const LuaDocFunction& f = doc.functions[index];
        EXPECT_EQ(f.name, w.name);
        EXPECT_EQ(f.params, w.params) << w.name;
        EXPECT_EQ(f.returns, w.returns) << w.name;
        EXPECT_EQ(f.description, w.description) << w.name;
    }
    // After the loop, index is at the last VR entry, so the block has to end here, with no further
    // entry slipped in after it.
    EXPECT_EQ(names[index + 1], "IsUploadingFiles");
    lua_close(L);
}

// The client's shutdown lets its VR device go after the scene and before the UI: the
// device is released and gone once Deinit returns, not only when the client is deleted.
TEST_F(ClientVRTest, DeinitReleasesTheDeviceBeforeTheUIShutsDown) {
    ScriptedVR& device = Install();
    // Starts as true, so the last expectation also fails when the hook does not run.
    bool uiShutAtRelease = true;
    // The recording hook is this test's alone: the fixture's comes back however the
    // test ends.
    struct RestoreShell {
        // Copied when `restore` is created, which is before the replacement is installed.
        ClientShell original = Client::Shell();
        // The replacement hook refers to locals of this test, while the fixture destroys the
        // client after the test body has ended. A failed ASSERT leaves the body early, and this
        // destructor still runs then, before those locals are gone.
        ~RestoreShell() { Client::SetShell(original); }
    } restore;
    // A copy of the fixture's shell with just the release hook exchanged, so the hooks for the
    // views and the window keep working.
    ClientShell shell = restore.original;
    shell.releaseVRDevice = [&](VR& d) {
        released_.push_back(&d);
        // Asks for the state of the UI at the moment of release; after Deinit it would be too late
        // to tell the order of the two.
        uiShutAtRelease = client_ && client_->GetUI()->IsShutDown();
    };
    Client::SetShell(shell);
    client_->Deinit();
    EXPECT_EQ(client_->GetVRDevice(), nullptr) << "Deinit deletes the device";
    // One release in total: shutting down must not let the same device go a second time.
    ASSERT_EQ(released_.size(), 1u);
    // The device no longer exists here, so its address is compared and nothing is read through the
    // reference.
    EXPECT_EQ(released_[0], &device);
    EXPECT_FALSE(uiShutAtRelease) << "the device goes before the UI shuts down";
}

} // namespace
} // namespace yq::studio
