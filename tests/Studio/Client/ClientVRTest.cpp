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

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// What a scripted device was asked, shared with the test after the client owns it.
struct DeviceLog {
    int updates = 0;
    float lastScale = 0.0f;
    int destroyed = 0;
    std::vector<bool> passthrough; // true: start, false: stop
    std::vector<std::pair<std::int32_t, Vec3f>> haptics;
    std::vector<void*> windows;
};

// A device whose answers the test sets and whose calls it records.
class ScriptedVR final : public VR {
public:
    explicit ScriptedVR(DeviceLog& log, bool init = true) : log_(log) { initialized = init; }
    ~ScriptedVR() override { ++log_.destroyed; }
    const Vec2ui& GetRenderSize() const override { return size; }
    bool IsFeatureSupported(std::int32_t feature) const override {
        return feature == 1 ? eyeTracking : feature == 2 ? passthroughSupported : false;
    }
    UpdateStatus UpdateFrame(const CameraView&, float userScale) override {
        ++log_.updates;
        log_.lastScale = userScale;
        return status;
    }
    bool SubmitFrame() override { return true; }
    const Mat4f& GetProjectionMatrix(std::int32_t eye) const override { return projection[eye == 0 ? 0 : 1]; }
    const Mat4f& GetEyeMatrix(std::int32_t eye) const override { return eyeMatrix[eye == 0 ? 0 : 1]; }
    const VRTrackedPose& GetEyePose(std::int32_t eye) const override { return eyes[eye == 0 ? 0 : 1]; }
    const VRTrackedPose& GetControllerPose(std::int32_t side) const override { return grips[side == 0 ? 0 : 1]; }
    const VRControllerInput& GetControllerInput(std::int32_t side) const override { return inputs[side == 0 ? 0 : 1]; }
    std::int32_t QueryValue() const override { return 0; }
    void ApplyHapticFeedback(std::int32_t side, const Vec3f& params) override { log_.haptics.emplace_back(side, params); }
    void StartPassthrough() override {
        log_.passthrough.push_back(true);
        passthroughOn = true;
    }
    void StopPassthrough() override {
        log_.passthrough.push_back(false);
        passthroughOn = false;
    }
    bool IsPassthroughEnabled() const override { return passthroughOn; }
    const render::ResourceHandle* GetRenderTarget(std::int32_t) override { return nullptr; }
    void Commit(std::int32_t) override {}
    bool AttachNativeWindow(void* window) override {
        log_.windows.push_back(window);
        return false;
    }

    UpdateStatus status = UpdateStatus::Ok;
    Vec2ui size{320, 200};
    bool eyeTracking = false;
    bool passthroughSupported = false;
    bool passthroughOn = false;
    std::array<Mat4f, 2> projection{Mat4f::Identity(), Mat4f::Identity()};
    std::array<Mat4f, 2> eyeMatrix{Mat4f::Identity(), Mat4f::Identity()};
    std::array<VRTrackedPose, 2> eyes;
    std::array<VRTrackedPose, 2> grips;
    std::array<VRControllerInput, 2> inputs;

private:
    DeviceLog& log_;
};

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

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ClientVRTest : public ::testing::Test {
protected:
    ClientVRTest() {
        client_test::EnsureClientTypes(false);
        ClientShell shell;
        shell.releaseVRDevice = [this](VR& device) {
            // The release comes while the device is still alive and no longer held.
            released_.push_back(&device);
            releasedWhileHeld_ = client_ && client_->GetVRDevice() == &device;
            destroyedAtRelease_ = log_.destroyed;
        };
        shell.setVRViews = [this](const std::array<ClientVRView, 2>& views) { views_.push_back(views); };
        shell.nativeWindow = [this]() -> void* { return window_; };
        Client::SetShell(shell);
        client_ = std::make_unique<Client>();
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        LuaReg_MathValues(L_);
        RegisterClientLuaClass(L_, true);
        lua::Push(L_, client_.get());
        lua_setglobal(L_, "client");
        ConfigMapBasic::GetGlobal()->RemoveKey("Camera/VR/UserScale");
        VR::Register("ClientTestVR", [this]() -> VR* { return MakeDevice(true); });
        VR::Register("ClientTestVRBroken", [this]() -> VR* { return MakeDevice(false); });
    }
    ~ClientVRTest() override {
        if (L_)
            lua_close(L_);
        client_.reset();
        Client::SetShell({});
        VR::Register("ClientTestVR", nullptr);
        VR::Register("ClientTestVRBroken", nullptr);
        ConfigMapBasic::GetGlobal()->RemoveKey("Camera/VR/UserScale");
        CommandLine::SetProcessWide(nullptr);
    }
    VR* MakeDevice(bool init) {
        ++made_;
        auto* d = new ScriptedVR(log_, init);
        last_ = d;
        return d;
    }
    // A held scripted device.
    ScriptedVR& Install() {
        client_->SetVRDevice(std::unique_ptr<VR>(MakeDevice(true)));
        return *last_;
    }
    std::string Run(const std::string& code) {
        const int top = lua_gettop(L_);
        std::string error;
        if (luaL_loadbufferx(L_, code.data(), code.size(), "=test", "t") != LUA_OK || lua_pcall(L_, 0, 0, 0) != LUA_OK) {
            const char* text = lua_tostring(L_, -1);
            error = text ? text : "(error value is not a text)";
        }
        lua_settop(L_, top);
        return error;
    }
    // The values of a Lua expression list, as numbers or booleans (1/0).
    std::vector<double> Eval(const std::string& expr) {
        const int top = lua_gettop(L_);
        const std::string code = "return " + expr;
        std::vector<double> out;
        if (luaL_loadbufferx(L_, code.data(), code.size(), "=test", "t") != LUA_OK || lua_pcall(L_, 0, LUA_MULTRET, 0) != LUA_OK) {
            ADD_FAILURE() << expr << ": " << lua_tostring(L_, -1);
            lua_settop(L_, top);
            return out;
        }
        for (int i = top + 1; i <= lua_gettop(L_); ++i)
            out.push_back(lua_isboolean(L_, i) ? double(lua_toboolean(L_, i)) : lua_tonumber(L_, i));
        lua_settop(L_, top);
        return out;
    }

    DeviceLog log_;
    ScriptedVR* last_ = nullptr;
    int made_ = 0;
    std::unique_ptr<Client> client_;
    lua_State* L_ = nullptr;
    std::vector<VR*> released_;
    bool releasedWhileHeld_ = true;
    int destroyedAtRelease_ = -1;
    std::vector<std::array<ClientVRView, 2>> views_;
    void* window_ = nullptr;
};

TEST_F(ClientVRTest, WithoutADeviceEverythingIsHarmless) {
    EXPECT_TRUE(client_->UpdateFrameVR());
    EXPECT_EQ(client_->GetVRStatus(), VR::UpdateStatus::Ok);
    EXPECT_TRUE(views_.empty());
    EXPECT_EQ(Eval("client:GetVREnabled(), client:GetVREyeTrackingSupported(), client:IsVRPassthroughSupported(), "
                   "client:IsVRPassthroughEnabled()"),
              (std::vector<double>{0, 0, 0, 0}));
    const auto t = Eval("(function() local p, r = client:GetVRHeadsetTransform(1) return p.x, p.y, p.z, "
                        "r.x, r.y, r.z, r.w end)()");
    EXPECT_EQ(t, (std::vector<double>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Run("client:ApplyVRHapticFeedback(0, 0.1, 100, 1)"), "");
    // A request without a device is dropped at the next frame.
    EXPECT_EQ(Run("client:StartVRPassthrough()"), "");
    EXPECT_TRUE(client_->IsVRPassthroughChangePending());
    client_->ApplyVRPassthroughRequest();
    EXPECT_FALSE(client_->IsVRPassthroughChangePending());
}

TEST_F(ClientVRTest, StatusesAndTheirEffects) {
    struct Case {
        VR::UpdateStatus status;
        bool result;
        bool kept;
        bool reads; // input and views updated
        const char* log;
    };
    for (const Case c : {Case{VR::UpdateStatus::Ok, true, true, true, ""},
                         Case{VR::UpdateStatus::ShouldNotRender, true, true, true, ""},
                         Case{VR::UpdateStatus::NotVisible, true, true, false, ""},
                         Case{VR::UpdateStatus::ShouldQuit, false, true, false, "exiting app"},
                         Case{VR::UpdateStatus::ShouldDestroy, false, false, false, "ShouldDestroy, what should I do?"}}) {
        SCOPED_TRACE(int(c.status));
        client_->DropVRDevice();
        released_.clear();
        views_.clear();
        const int destroyedBefore = log_.destroyed;
        ScriptedVR& d = Install();
        d.status = c.status;
        d.grips[1] = Pose(Vec3f(1, 2, 3), Vec3f(4, 5, 6), Quatf(), Quatf());
        d.inputs[1].trigger = 0.75f;
        Input::Get().UpdateVRController(1, VRControllerState{});
        EXPECT_EQ(client_->UpdateFrameVR(), c.result);
        EXPECT_EQ(client_->GetVRStatus(), c.status);
        EXPECT_EQ(client_->GetVRDevice() != nullptr, c.kept);
        EXPECT_EQ(log_.destroyed - destroyedBefore, c.kept ? 0 : 1);
        EXPECT_EQ(released_.size(), c.kept ? 0u : 1u);
        if (!c.kept) {
            // Let go once, before destruction and after the slot was emptied.
            EXPECT_FALSE(releasedWhileHeld_);
            EXPECT_EQ(destroyedAtRelease_, destroyedBefore);
            EXPECT_TRUE(client_->UpdateFrameVR()); // nothing held: nothing more happens
            EXPECT_EQ(log_.destroyed - destroyedBefore, 1);
        }
        EXPECT_EQ(views_.size(), c.reads ? 1u : 0u);
        EXPECT_EQ(Input::Get().VRIsControllerValid(1), c.reads);
        EXPECT_FLOAT_EQ(Input::Get().VRIndexTrigger(1), c.reads ? 0.75f : 0.0f);
    }
}

TEST_F(ClientVRTest, EyeViewsCarryTheRenderSizeMatricesAndHead) {
    ScriptedVR& d = Install();
    d.size = Vec2ui(640, 480);
    d.projection[1].x.x = 2.0f;
    d.eyeMatrix[0].w = TVector4<float>(-0.03f, 1.6f, 0.0f, 1.0f);
    d.eyes[0] = Pose(Vec3f(10, 0, 0), Vec3f(-0.03f, 1.6f, 0), Quatf(), Quatf());
    d.eyes[1] = Pose(Vec3f(12, 0, 0), Vec3f(0.03f, 1.6f, 0), Quatf(), Quatf());
    ASSERT_TRUE(client_->UpdateFrameVR());
    ASSERT_EQ(views_.size(), 1u);
    for (const ClientVRView& v : views_[0]) {
        EXPECT_EQ(v.viewport[2], 640);
        EXPECT_EQ(v.viewport[3], 480);
        EXPECT_NEAR(v.head.w.x, 0.0f, 1e-6f); // the local midpoint
        EXPECT_NEAR(v.head.w.y, 1.6f, 1e-6f);
    }
    EXPECT_FLOAT_EQ(views_[0][1].projection.x.x, 2.0f);
    EXPECT_FLOAT_EQ(views_[0][0].eye.w.x, -0.03f);
    // A runtime claiming a huge eye is cut to what a target can be.
    d.size = Vec2ui(0xFFFFFFFFu, 7);
    ASSERT_TRUE(client_->UpdateFrameVR());
    EXPECT_EQ(views_.back()[0].viewport[2], 16384);
    EXPECT_EQ(views_.back()[0].viewport[3], 7);
}

TEST_F(ClientVRTest, TheHeadKeepsTheFirstEyesMatrixColumnsWithTheMidpoint) {
    // Eye 0's local matrix carries more than its rotation (a scaled tracking space): the
    // head takes its first three columns as they are, and the local midpoint as the fourth.
    ScriptedVR& d = Install();
    d.eyes[0] = Pose(Vec3f(10, 0, 0), Vec3f(-0.03f, 1.6f, 0), Quatf(), Quatf());
    d.eyes[1] = Pose(Vec3f(12, 0, 0), Vec3f(0.03f, 1.6f, 0), Quatf(), Quatf());
    Mat4f scaled = Mat4f::Identity();
    scaled.x.x = 2.0f;
    scaled.y.y = 2.0f;
    scaled.z.z = 2.0f;
    scaled.y.x = 0.5f;
    scaled.w = TVector4<float>(-0.03f, 1.6f, 0.0f, 1.0f);
    d.eyes[0].matrixLocal = scaled;
    ASSERT_TRUE(client_->UpdateFrameVR());
    ASSERT_EQ(views_.size(), 1u);
    const Mat4f& head = views_[0][0].head;
    EXPECT_FLOAT_EQ(head.x.x, 2.0f);
    EXPECT_FLOAT_EQ(head.y.y, 2.0f);
    EXPECT_FLOAT_EQ(head.z.z, 2.0f);
    EXPECT_FLOAT_EQ(head.y.x, 0.5f);
    EXPECT_NEAR(head.w.x, 0.0f, 1e-6f);
    EXPECT_NEAR(head.w.y, 1.6f, 1e-6f);
    EXPECT_FLOAT_EQ(head.w.w, 1.0f);
}

TEST_F(ClientVRTest, TransformsInBothSpaces) {
    ScriptedVR& d = Install();
    const Quatf r0(0, 0.70710677f, 0, 0.70710677f);
    d.eyes[0] = Pose(Vec3f(10, 1, 0), Vec3f(-1, 0, 0), r0, Quatf(0, 0, 0, 1));
    d.eyes[1] = Pose(Vec3f(12, 3, 0), Vec3f(1, 2, 0), Quatf(), Quatf(1, 0, 0, 0));
    struct Case {
        const char* expr;
        std::vector<double> want;
    };
    const char* const fmt = "(function() local p, r = %s return p.x, p.y, r.y, r.x end)()";
    for (const Case& c : {Case{"client:GetVREyeTransform(0, 1)", {10, 1, 0.70710677, 0}},
                          Case{"client:GetVREyeTransform(0, 0)", {-1, 0, 0, 0}},
                          Case{"client:GetVREyeTransform(1, 0)", {1, 2, 0, 1}},
                          Case{"client:GetVREyeTransform(5, 1)", {12, 3, 0, 0}},
                          Case{"client:GetVRHeadsetTransform(1)", {11, 2, 0.70710677, 0}},
                          Case{"client:GetVRHeadsetTransform(0)", {0, 1, 0, 0}}}) {
        char code[256];
        std::snprintf(code, sizeof code, fmt, c.expr);
        const std::vector<double> got = Eval(code);
        ASSERT_EQ(got.size(), c.want.size()) << c.expr;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-6) << c.expr << " #" << i;
    }
    // Two results: position, then rotation.
    EXPECT_EQ(Eval("select('#', client:GetVREyeTransform(0, 0))"), (std::vector<double>{2}));
}

TEST_F(ClientVRTest, UserScaleBounds) {
    EXPECT_EQ(Eval("client:GetVRUserScale(), client:GetVRUserScaleMin(), client:GetVRUserScaleMax()"),
              (std::vector<double>{1.0, 0.05, 100.0}));
    struct Case {
        const char* arg;
        double stored;
    };
    for (const Case& c : {Case{"1000", 100}, Case{"0", 0.05}, Case{"-3", 0.05}, Case{"0.05", 0.05}, Case{"100", 100},
                          Case{"2.5", 2.5}, Case{"math.huge", 100}, Case{"-math.huge", 0.05}}) {
        EXPECT_EQ(Eval(std::string("client:SetVRUserScale(") + c.arg + ")"), std::vector<double>{c.stored}) << c.arg;
        EXPECT_EQ(Eval("client:GetVRUserScale()"), std::vector<double>{c.stored}) << c.arg;
    }
    // NaN is refused and the stored value stays.
    EXPECT_TRUE(Contains(Run("client:SetVRUserScale(0/0)"), "SetVRUserScale: scale must be a number"));
    EXPECT_EQ(Eval("client:GetVRUserScale()"), std::vector<double>{0.05});
    // A float entry is read, an entry of another type reads as 1.
    ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
    YQAny f;
    f.Set<float>(3.5f);
    config.SetValue("Camera/VR/UserScale", f);
    EXPECT_EQ(Client::GetVRUserScale(), 3.5);
    config.SetString("Camera/VR/UserScale", "7");
    EXPECT_EQ(Client::GetVRUserScale(), 1.0);
    // The device receives the scale at its next update.
    Install();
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
        bool asFloat;
        double read;
    };
    const Case cases[] = {{nan, false, 1.0},  {nan, true, 1.0},    {inf, false, 100.0}, {-inf, true, 0.05},
                          {0.0, false, 0.05}, {-5.0, false, 0.05}, {0.001, true, 0.05}, {1000.0, true, 100.0},
                          {2.5, false, 2.5},  {0.05, false, 0.05}};
    test::TempDir dir;
    const FilePath file = dir / "UserCfg.yqConfig";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << (c.asFloat ? " (float)" : " (double)"));
        ConfigMapBasic written;
        YQAny value;
        if (c.asFloat)
            value.Set<float>(float(c.stored));
        else
            value.Set<double>(c.stored);
        written.SetValue("Camera/VR/UserScale", value);
        ASSERT_TRUE(written.SaveToFile(file));
        ASSERT_TRUE(ConfigMapBasic::GetGlobal()->LoadFromFile(file));
        const double read = Client::GetVRUserScale();
        // Compared as floats where the file held a float.
        if (c.asFloat)
            EXPECT_FLOAT_EQ(float(read), float(c.read));
        else
            EXPECT_EQ(read, c.read);
        EXPECT_FLOAT_EQ(float(::yq::render::ReadVRUserScale()), float(c.read));
        EXPECT_EQ(Eval("client:GetVRUserScale()").size(), 1u);
    }
    ConfigMapBasic::GetGlobal()->RemoveKey("Camera/VR/UserScale");
}

TEST_F(ClientVRTest, PassthroughHapticsAndFeatureQueries) {
    ScriptedVR& d = Install();
    EXPECT_EQ(Eval("client:GetVREyeTrackingSupported(), client:IsVRPassthroughSupported()"), (std::vector<double>{0, 0}));
    d.eyeTracking = true;
    d.passthroughSupported = true;
    EXPECT_EQ(Eval("client:GetVREyeTrackingSupported(), client:IsVRPassthroughSupported()"), (std::vector<double>{1, 1}));
    // Start then stop in one frame: one request, for the stopped state.
    ASSERT_EQ(Run("client:StartVRPassthrough() client:StopVRPassthrough()"), "");
    client_->ApplyVRPassthroughRequest();
    EXPECT_EQ(log_.passthrough, std::vector<bool>{false});
    client_->ApplyVRPassthroughRequest();
    EXPECT_EQ(log_.passthrough.size(), 1u);
    ASSERT_EQ(Run("client:StartVRPassthrough()"), "");
    EXPECT_EQ(Eval("client:IsVRPassthroughEnabled()"), std::vector<double>{0}); // applied next frame
    client_->ApplyVRPassthroughRequest();
    EXPECT_EQ(Eval("client:IsVRPassthroughEnabled()"), std::vector<double>{1});

    ASSERT_EQ(Run("client:ApplyVRHapticFeedback(1, 0.25, 160, 0.5)"), "");
    ASSERT_EQ(log_.haptics.size(), 1u);
    EXPECT_EQ(log_.haptics[0].first, 1);
    EXPECT_FLOAT_EQ(log_.haptics[0].second.x, 0.25f);
    EXPECT_FLOAT_EQ(log_.haptics[0].second.y, 160.0f);
    EXPECT_FLOAT_EQ(log_.haptics[0].second.z, 0.5f);
}

TEST_F(ClientVRTest, EntryErrors) {
    Install();
    struct Bad {
        const char* code;
        const char* error;
    };
    for (const Bad& c : {Bad{"client:ApplyVRHapticFeedback(2, 0.1, 1, 1)", "hand must be Side.Left (0) or Side.Right (1)"},
                         Bad{"client:ApplyVRHapticFeedback(-1, 0.1, 1, 1)", "hand must be"},
                         Bad{"client:ApplyVRHapticFeedback(0, 0/0, 1, 1)", "duration must be finite"},
                         Bad{"client:ApplyVRHapticFeedback(0, 0.1, math.huge, 1)", "frequency must be finite"},
                         Bad{"client:ApplyVRHapticFeedback(0, 0.1, 1, -math.huge)", "amplitude must be finite"},
                         Bad{"client:ApplyVRHapticFeedback(0, 0.1, 1, 1e300)", "amplitude must be finite"},
                         Bad{"client:GetVREyeTransform(0, 2)", "space must be Space.Local (0) or Space.World (1)"},
                         Bad{"client:GetVRHeadsetTransform(-1)", "space must be"},
                         Bad{"client:SetVRUserScale('big')", ""},
                         Bad{"client:SetVREnabled(true)", ""},
                         Bad{"client:ToggleVREnabled({})", ""}}) {
        const std::string error = Run(c.code);
        EXPECT_FALSE(error.empty()) << c.code;
        EXPECT_TRUE(Contains(error, c.error)) << c.code << " -> " << error;
    }
    EXPECT_TRUE(log_.haptics.empty());
}

// Assigning the permission asks the server only for a change, and for DevDebug only
// while a headset is held; the permission itself waits for the server's answer.
TEST_F(ClientVRTest, AssigningThePermissionAsksOnlyForAChange) {
    const std::uint32_t before = client_->GetPermissionRequestCount();
    struct Case {
        const char* code;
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
    for (const Case& c : cases) {
        if (c.withDevice && client_->GetVRDevice() == nullptr)
            Install();
        ASSERT_EQ(Run(c.code), "") << c.code;
        EXPECT_EQ(client_->GetPermissionRequestCount() - before, c.asked) << c.code;
    }
    EXPECT_EQ(Eval("client.permission"), (std::vector<double>{0}));
}

TEST_F(ClientVRTest, EnablingByClassName) {
    window_ = reinterpret_cast<void*>(0x1234);
    // Unknown names and devices that do not initialise leave VR off.
    for (const char* name : {"NoSuchVR", "", "ClientTestVRBroken", "../libevil.so"}) {
        ASSERT_EQ(Run(std::string("client:SetVREnabled(true, '") + name + "')"), "") << name;
        EXPECT_EQ(client_->GetVRDevice(), nullptr) << name;
    }
    EXPECT_EQ(log_.destroyed, made_); // the broken one was destroyed
    ASSERT_EQ(Run("client:SetVREnabled(true, 'ClientTestVR')"), "");
    VR* held = client_->GetVRDevice();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(log_.windows, std::vector<void*>{window_});
    // Another name while a device is held keeps it.
    ASSERT_EQ(Run("client:SetVREnabled(true, 'ClientTestVRBroken')"), "");
    EXPECT_EQ(client_->GetVRDevice(), held);
    // Toggling twice: off and destroyed, then on again.
    const int destroyed = log_.destroyed;
    ASSERT_EQ(Run("client:ToggleVREnabled('ClientTestVR')"), "");
    EXPECT_EQ(client_->GetVRDevice(), nullptr);
    EXPECT_EQ(log_.destroyed, destroyed + 1);
    EXPECT_EQ(released_.size(), 1u);
    ASSERT_EQ(Run("client:ToggleVREnabled('ClientTestVR')"), "");
    EXPECT_NE(client_->GetVRDevice(), nullptr);
    ASSERT_EQ(Run("client:SetVREnabled(false, 'anything')"), "");
    EXPECT_EQ(client_->GetVRDevice(), nullptr);
    EXPECT_EQ(log_.destroyed, made_);
}

TEST_F(ClientVRTest, CreationFromTheCommandLine) {
    struct Case {
        const char* options;
        bool held;
    };
    for (const Case& c : {Case{"", false}, Case{"--vr=", false}, Case{"--vr=NoSuchVR", false},
                          Case{"--vr=ClientTestVRBroken", false}, Case{"--vr=ClientTestVR", true}}) {
        client_->DropVRDevice();
        CommandLine cl(c.options, "prog");
        CommandLine::SetProcessWide(&cl);
        EXPECT_EQ(client_->InitVR(), c.held) << c.options;
        EXPECT_EQ(client_->GetVRDevice() != nullptr, c.held) << c.options;
        CommandLine::SetProcessWide(nullptr);
    }
    // No native window is handed to a device made here.
    EXPECT_TRUE(log_.windows.empty());
    lua_close(L_);
    L_ = nullptr;
    client_.reset();
    EXPECT_EQ(log_.destroyed, made_); // the client destroys its device
}

// The frame runs the input routing (PreUpdate) before the VR update (EarlyUpdate): the
// left-button press that the right index trigger stands for must still reach the routed
// state, so that a trigger held down over several frames presses the button once, and
// letting it go releases it once.
TEST_F(ClientVRTest, HeldRightTriggerPressesTheLeftButtonOnceInTheFramesOrder) {
    ScriptedVR& d = Install();
    d.grips[1] = Pose(Vec3f(0, 0, 0), Vec3f(0, 0, 0), Quatf(), Quatf());
    Input& in = Input::Get();
    int downs = 0, ups = 0;
    bool heldWhileTriggered = true;
    const float triggers[] = {0.9f, 0.9f, 0.9f, 0.9f, 0.05f, 0.05f, 0.05f};
    for (std::size_t frame = 0; frame < std::size(triggers); ++frame) {
        in.BeginFrame();
        client_->RouteInput(); // last step of PreUpdate
        if (frame >= 1 && frame <= 4)
            heldWhileTriggered = heldWhileTriggered && in.MouseButton(1);
        d.inputs[1].trigger = triggers[frame];
        ASSERT_TRUE(client_->UpdateFrameVR()); // EarlyUpdate
        for (const auto& r : in.frameEvents) {
            downs += r->event.type == sdl::EVENT_MOUSE_BUTTON_DOWN;
            ups += r->event.type == sdl::EVENT_MOUSE_BUTTON_UP;
        }
    }
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);
    EXPECT_TRUE(heldWhileTriggered) << "the emulated press never reached the routed button state";
    EXPECT_FALSE(in.MouseButton(1));
}

TEST_F(ClientVRTest, PosesThatAreNotFiniteNeverReachTheInputSystem) {
    ScriptedVR& d = Install();
    for (float bad : {kNaN, kInf, -kInf}) {
        d.grips[0] = Pose(Vec3f(1, 2, 3), Vec3f(1, 2, 3), Quatf(), Quatf());
        d.grips[0].position.y = bad;
        d.inputs[0].grip = bad;
        d.inputs[0].thumbstick = Vec2f(bad, 0.5f);
        d.eyes[0] = Pose(Vec3f(0, 0, 0), Vec3f(0, 0, 0), Quatf(), Quatf());
        d.eyes[1] = d.eyes[0];
        d.eyes[1].rotationLocal.w = bad;
        ASSERT_TRUE(client_->UpdateFrameVR());
        EXPECT_FALSE(Input::Get().VRIsControllerValid(0));
        const auto [pos, rot] = Input::Get().VRControllerTransform(0, 1);
        EXPECT_TRUE(std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z));
        EXPECT_TRUE(std::isfinite(rot.w));
        EXPECT_FLOAT_EQ(Input::Get().VRHandTrigger(0), 0.0f);
        EXPECT_TRUE(std::isfinite(Input::Get().VRThumbStick(0).x));
        // Scripts read the origin for a broken eye pair.
        const auto t = Eval("(function() local p, r = client:GetVRHeadsetTransform(0) return p.x, r.w end)()");
        EXPECT_EQ(t, (std::vector<double>{0, 1}));
    }
    // Finite eyes whose sum is not: the headset sits halfway, not at infinity.
    const float big = std::numeric_limits<float>::max();
    d.eyes[0] = Pose(Vec3f(big, -big, 1), Vec3f(big, big, 0), Quatf(), Quatf());
    d.eyes[1] = Pose(Vec3f(big, -big, 3), Vec3f(big, -big, 0), Quatf(), Quatf());
    ASSERT_TRUE(client_->UpdateFrameVR());
    const auto t = Eval("(function() local w = client:GetVRHeadsetTransform(1) local l = "
                        "client:GetVRHeadsetTransform(0) return w.x, w.y, w.z, l.x, l.y end)()");
    EXPECT_EQ(t, (std::vector<double>{double(big), -double(big), 2, double(big), 0}));
}

TEST_F(ClientVRTest, DocumentationRecordsOfTheVREntries) {
    const std::size_t before = LuaDocClass::Records().size();
    lua_State* L = luaL_newstate();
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
    const auto at = [&](const std::string& name) { return std::size_t(std::find(names.begin(), names.end(), name) - names.begin()); };
    // Right after the background colour, in this order, then the upload query.
    std::size_t index = at("SetBGColor");
    ASSERT_LT(index, names.size());
    for (const Want& w : want) {
        ++index;
        ASSERT_LT(index, doc.functions.size());
        const LuaDocFunction& f = doc.functions[index];
        EXPECT_EQ(f.name, w.name);
        EXPECT_EQ(f.params, w.params) << w.name;
        EXPECT_EQ(f.returns, w.returns) << w.name;
        EXPECT_EQ(f.description, w.description) << w.name;
    }
    EXPECT_EQ(names[index + 1], "IsUploadingFiles");
    lua_close(L);
}

} // namespace
} // namespace yq::studio
