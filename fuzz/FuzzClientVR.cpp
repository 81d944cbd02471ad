// Fuzz target: what a headset runtime answers the client each frame. The input is a
// run of frames; each frame's bytes are the device's status, render size, poses of
// both eyes, both grips and pointers and the eye gaze, the controllers' values and
// the eye and projection matrices, taken as raw float bits (NaN and infinities
// included). After every Client::UpdateFrameVR the input system and the transforms
// scripts read must hold only finite values, the eye views handed to the renderer
// must stay within the largest target side, and a device that asked to be destroyed
// must be gone. Anything else (a crash, a non-finite value, a kept device) is a
// finding.

#include "Studio/Client/Client.h"
#include "FuzzClientSetup.h"

#include "Core/UI/Input.h"
#include "Studio/Render/VRDevice.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

using namespace yq;

namespace {

// The frame's bytes, read in order; past the end everything reads 0.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t Word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= std::uint32_t(Byte()) << (8 * i);
        return w;
    }
    float Float() {
        const std::uint32_t bits = Word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    Vec2f V2() {
        const float x = Float();
        return Vec2f(x, Float());
    }
    Vec3f V3() {
        const float x = Float(), y = Float();
        return Vec3f(x, y, Float());
    }
    Quatf Q() {
        Quatf q;
        q.x = Float();
        q.y = Float();
        q.z = Float();
        q.w = Float();
        return q;
    }
    Mat4f M() {
        Mat4f m = Mat4f::Identity();
        // Only the translation row and the diagonal vary: enough to carry any value.
        m.x.x = Float();
        m.y.y = Float();
        m.z.z = Float();
        m.w = TVector4<float>(Float(), Float(), Float(), Float());
        return m;
    }
    studio::VRTrackedPose Pose() {
        studio::VRTrackedPose p;
        p.valid = (Byte() & 1) != 0;
        p.position = V3();
        p.positionLocal = V3();
        p.rotation = Q();
        p.rotationLocal = Q();
        p.matrix = M();
        p.matrixLocal = M();
        return p;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A device that answers what the frame's bytes say.
class FuzzedVR final : public studio::VR {
public:
    explicit FuzzedVR(bool& destroyed) : destroyed_(destroyed) { initialized = true; }
    ~FuzzedVR() override { destroyed_ = true; }
    const Vec2ui& GetRenderSize() const override { return size; }
    UpdateStatus UpdateFrame(const CameraView&, float) override { return status; }
    bool SubmitFrame() override { return true; }
    const Mat4f& GetProjectionMatrix(std::int32_t eye) const override { return projection[eye == 0 ? 0 : 1]; }
    const Mat4f& GetEyeMatrix(std::int32_t eye) const override { return eyeMatrix[eye == 0 ? 0 : 1]; }
    const studio::VRTrackedPose& GetEyePose(std::int32_t eye) const override { return eyes[eye == 0 ? 0 : 1]; }
    const studio::VRTrackedPose& GetControllerPose(std::int32_t side) const override {
        return grips[side == 0 ? 0 : 1];
    }
    const studio::VRTrackedPose& GetPointerPose(std::int32_t side) const override {
        return pointers[side == 0 ? 0 : 1];
    }
    const studio::VRTrackedPose& GetEyeGazePose() const override { return gaze; }
    const studio::VRControllerInput& GetControllerInput(std::int32_t side) const override {
        return inputs[side == 0 ? 0 : 1];
    }
    std::int32_t QueryValue() const override { return 0; }
    const render::ResourceHandle* GetRenderTarget(std::int32_t) override { return nullptr; }
    void Commit(std::int32_t) override {}

    void Read(Bytes& in) {
        status = UpdateStatus(in.Byte() % 8);
        size = Vec2ui(in.Word(), in.Word());
        for (studio::VRTrackedPose& p : eyes)
            p = in.Pose();
        for (studio::VRTrackedPose& p : grips)
            p = in.Pose();
        for (studio::VRTrackedPose& p : pointers)
            p = in.Pose();
        gaze = in.Pose();
        for (studio::VRControllerInput& c : inputs) {
            c.buttons = in.Word();
            c.grip = in.Float();
            c.trigger = in.Float();
            c.thumbstick = in.V2();
            c.trackpad = in.V2();
        }
        for (Mat4f& m : eyeMatrix)
            m = in.M();
        for (Mat4f& m : projection)
            m = in.M();
    }

    UpdateStatus status = UpdateStatus::Ok;
    Vec2ui size{0, 0};
    std::array<studio::VRTrackedPose, 2> eyes, grips, pointers;
    studio::VRTrackedPose gaze;
    std::array<studio::VRControllerInput, 2> inputs;
    std::array<Mat4f, 2> eyeMatrix{Mat4f::Identity(), Mat4f::Identity()};
    std::array<Mat4f, 2> projection{Mat4f::Identity(), Mat4f::Identity()};

private:
    bool& destroyed_;
};

bool Finite(float f) { return std::isfinite(f); }
bool Finite(const Vec2f& v) { return Finite(v.x) && Finite(v.y); }
bool Finite(const Vec3f& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }
bool Finite(const Quatf& q) { return Finite(q.x) && Finite(q.y) && Finite(q.z) && Finite(q.w); }
bool Finite(const std::pair<Vec3f, Quatf>& t) { return Finite(t.first) && Finite(t.second); }

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

std::int32_t g_widest = 0;

studio::Client& TheClient() {
    static studio::Client* client = [] {
        std::filesystem::path root;
        studio::ClientShell shell = fuzz::ClientShellUnderTemp("fuzz-client-vr", root);
        shell.setVRViews = [](const std::array<studio::ClientVRView, 2>& views) {
            for (const studio::ClientVRView& v : views)
                for (int i = 0; i < 4; ++i)
                    g_widest = v.viewport[i] > g_widest ? v.viewport[i] : g_widest;
        };
        studio::Client::SetShell(shell);
        return new studio::Client();
    }();
    return *client;
}

// The largest frame count one input runs; each frame reads a few hundred bytes.
constexpr int kMaxFrames = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    studio::Client& client = TheClient();
    Bytes in(data, size);
    bool destroyed = false;
    auto device = std::make_unique<FuzzedVR>(destroyed);
    FuzzedVR* held = device.get();
    client.SetVRDevice(std::move(device));
    const Input& input = Input::Get();
    for (int frame = 0; frame < kMaxFrames && !in.Empty() && held; ++frame) {
        held->Read(in);
        g_widest = 0;
        const studio::VR::UpdateStatus status = held->status;
        client.UpdateFrameVR();
        Check(g_widest <= 16384);
        if (status == studio::VR::UpdateStatus::ShouldDestroy) {
            Check(destroyed && client.GetVRDevice() == nullptr);
            held = nullptr;
        }
        for (std::uint32_t hand = 0; hand < 2; ++hand) {
            Check(Finite(input.VRHandTrigger(hand)) && Finite(input.VRIndexTrigger(hand)));
            Check(Finite(input.VRThumbStick(hand)) && Finite(input.VRTrackpad(hand)));
            Check(Finite(input.VRControllerPos(hand)));
            for (int space = 0; space < 2; ++space)
                Check(Finite(input.VRControllerTransform(hand, space)) && Finite(input.VRPointerTransform(hand, space)));
        }
        for (const Space space : {Space::Local, Space::World}) {
            Check(Finite(client.GetVRHeadsetTransform(space)));
            Check(Finite(client.GetVREyeTransform(0, space)) && Finite(client.GetVREyeTransform(1, space)));
        }
    }
    client.SetVRDevice(nullptr);
    Check(destroyed);
    return 0;
}
