/*
 * Drives a headset through the OpenVR runtime, reached either by an installed table or by a loader
 * library opened at run time, whose C function tables are wrapped to look like the installed kind.
 * The constructor starts the runtime, fetches the system and compositor interfaces and registers
 * the compositor calls with the render back end. UpdateFrame then sorts the tracked devices into
 * headset and hands, moves their poses into the camera's space and reads the controllers;
 * GetRenderTarget gives the eye targets and SubmitFrame passes their colour textures on. The
 * current loader and the compositor table are file-wide, which suits one device at a time.
 */
#include "Studio/Render/OpenVRDevice.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Studio/Render/VRGraphics.h"

#include <dlfcn.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace yq::studio {

namespace {

constexpr std::int32_t kApplicationScene = 1;
constexpr std::int32_t kInitErrorInstallationNotFound = 100;
constexpr std::int32_t kInitErrorInterfaceNotFound = 105;
constexpr std::int32_t kClassHmd = 1;
constexpr std::int32_t kClassController = 2;
constexpr std::int32_t kRoleLeftHand = 1;
constexpr std::int32_t kRoleRightHand = 2;
// OpenVR reports pressed buttons as a 64-bit mask in which bit n stands for button id n, so id 2
// is tested with 1 << 2 = 4.
constexpr std::uint64_t kButtonApplicationMenu = 1ull << 1;
constexpr std::uint64_t kButtonGrip = 1ull << 2;
constexpr std::uint32_t kEyeColorUsage = 19;
constexpr std::uint32_t kDepthUsage = 35;

// Borrowed, not owned: a device keeps the pointer from its constructor through its destructor, so
// the table must live that long.
const OpenVRRuntime* gInjectedOpenVR = nullptr;

// The runtime's calls as its loader serves them under "FnTable:" interface names:
// tables of plain C functions that take no interface pointer (they act on the
// runtime the loader started), in the interfaces' slot order. Only the slots the
// back end calls are typed; the rest hold their places.
struct OpenVRMatrix34 {
    // Row-major: m[row][column], with the translation in column 3. FromRows34 reorders it for
    // Mat4f.
    float m[3][4];
};
struct OpenVRMatrix44 {
    float m[4][4];
};
// The layout is the contract: a call goes to whatever pointer lies at its slot, so members may not
// be moved and a placeholder must be exactly as long as its name says. Slots 0 and 1 plus two
// placeholders put getEyeToHeadTransform at 4; 13 more after it put the controller role at 18.
struct OpenVRSystemTable { // "IVRSystem_022"
    void (*getRecommendedRenderTargetSize)(std::uint32_t* width, std::uint32_t* height); // 0
    OpenVRMatrix44 (*getProjectionMatrix)(std::int32_t eye, float nearPlane, float farPlane); // 1
    void* slots2to3[2];
    OpenVRMatrix34 (*getEyeToHeadTransform)(std::int32_t eye); // 4
    void* slots5to17[13];
    std::int32_t (*getControllerRoleForTrackedDeviceIndex)(std::uint32_t index); // 18
    std::int32_t (*getTrackedDeviceClass)(std::uint32_t index);                  // 19
    bool (*isTrackedDeviceConnected)(std::uint32_t index);                       // 20
    void* slots21to28[8];
    bool (*pollNextEvent)(OpenVREventRecord* event, std::uint32_t size); // 29
    void* slots30to32[3];
    bool (*getControllerState)(std::uint32_t index, OpenVRControllerStateRecord* state, std::uint32_t size); // 33
};
// Checks the slot arithmetic when compiling. With 8-byte pointers getControllerState must lie at
// 33 x 8 = 264 bytes; a placeholder of the wrong length would otherwise turn calls into calls of
// other functions.
static_assert(offsetof(OpenVRSystemTable, getEyeToHeadTransform) == 4 * sizeof(void*));
static_assert(offsetof(OpenVRSystemTable, getControllerRoleForTrackedDeviceIndex) == 18 * sizeof(void*));
static_assert(offsetof(OpenVRSystemTable, pollNextEvent) == 29 * sizeof(void*));
static_assert(offsetof(OpenVRSystemTable, getControllerState) == 33 * sizeof(void*));
// As in the system table, position decides: two placeholders, waitGetPoses at 2, two more, then
// submit at 5.
struct OpenVRCompositorTable { // "IVRCompositor_027"
    void* slots0to1[2];
    std::int32_t (*waitGetPoses)(OpenVRDevicePoseRecord* render, std::uint32_t renderCount,
                                 OpenVRDevicePoseRecord* game, std::uint32_t gameCount); // 2
    void* slots3to4[2];
    std::int32_t (*submit)(std::int32_t eye, const render::VrCompositorTexture* texture, const void* bounds,
                           std::int32_t flags); // 5
};
static_assert(offsetof(OpenVRCompositorTable, waitGetPoses) == 2 * sizeof(void*));
static_assert(offsetof(OpenVRCompositorTable, submit) == 5 * sizeof(void*));

// One opened loader library: its exports, and the runtime table bound to them.
struct OpenVRLoader {
    // The library's own export, which TableInterface calls; the runtime table beside it carries
    // TableInterface under the same member name.
    void* (*getGenericInterface)(const char* version, std::int32_t* error) = nullptr;
    OpenVRRuntime runtime;
};

// Read when a device is constructed, so a change has no effect on a device that already exists.
std::string gLoaderPath = "libopenvr_api.so";
// The loader the interface calls go to: the one the last device was made with
// (one device exists at a time).
const OpenVRLoader* gLoader = nullptr;

// The interfaces are asked for in their function-table form: the plain name
// gives an object with a C++ table of its own.
void* TableInterface(const char* version, std::int32_t* error) {
    // Returns null without writing to error, so callers must judge by the pointer and not by the
    // error value alone.
    if (!gLoader || !gLoader->getGenericInterface || !version)
        return nullptr;
    // "IVRSystem_022" becomes "FnTable:IVRSystem_022".
    const std::string name = std::string("FnTable:") + version;
    return gLoader->getGenericInterface(name.c_str(), error);
}

// The opaque pointer must be one that TableInterface returned. It is dereferenced unchecked, so
// null is not allowed here.
const OpenVRSystemTable& SystemTable(void* system) { return *static_cast<const OpenVRSystemTable*>(system); }
const OpenVRCompositorTable& CompositorTable(void* compositor) {
    return *static_cast<const OpenVRCompositorTable*>(compositor);
}

// The runtime table's calls on the function tables; an empty slot answers as a
// call that found nothing.
void BindInterfaceCalls(OpenVRRuntime& r) {
    r.getGenericInterface = TableInterface;
    r.getRecommendedRenderTargetSize = [](void* system, std::uint32_t* width, std::uint32_t* height) {
        *width = *height = 0;
        if (auto f = SystemTable(system).getRecommendedRenderTargetSize)
            f(width, height);
    };
    r.pollNextEvent = [](void* system, OpenVREventRecord* event, std::uint32_t size) {
        auto f = SystemTable(system).pollNextEvent;
        // False means no event, which also ends the loop in ProcessVREvent.
        return f && f(event, size);
    };
    r.isTrackedDeviceConnected = [](void* system, std::uint32_t index) {
        auto f = SystemTable(system).isTrackedDeviceConnected;
        return f && f(index);
    };
    r.getTrackedDeviceClass = [](void* system, std::uint32_t index) {
        auto f = SystemTable(system).getTrackedDeviceClass;
        // Class 0 equals neither kClassHmd nor kClassController, so UpdateFrame gives the device
        // no part.
        return f ? f(index) : 0;
    };
    r.getControllerRole = [](void* system, std::uint32_t index) {
        auto f = SystemTable(system).getControllerRoleForTrackedDeviceIndex;
        // Role 0 is neither hand, so the controller is passed over.
        return f ? f(index) : 0;
    };
    r.getControllerState = [](void* system, std::uint32_t index, OpenVRControllerStateRecord* state,
                              std::uint32_t size) {
        auto f = SystemTable(system).getControllerState;
        return f && f(index, state, size);
    };
    r.getEyeToHeadTransform = [](void* system, std::int32_t eye, float out[3][4]) {
        OpenVRMatrix34 m{};
        if (auto f = SystemTable(system).getEyeToHeadTransform)
            m = f(eye);
        // The size is taken from m.m because out, an array parameter, is really a pointer. 3 x 4
        // floats make 48 bytes; an empty slot copies zeros.
        std::memcpy(out, m.m, sizeof m.m);
    };
    r.getProjectionMatrix = [](void* system, std::int32_t eye, float nearPlane, float farPlane, float out[4][4]) {
        OpenVRMatrix44 m{};
        if (auto f = SystemTable(system).getProjectionMatrix)
            m = f(eye, nearPlane, farPlane);
        std::memcpy(out, m.m, sizeof m.m);
    };
    r.waitGetPoses = [](void* compositor, OpenVRDevicePoseRecord* poses, std::uint32_t count) {
        auto f = CompositorTable(compositor).waitGetPoses;
        // No second set of poses is wanted, hence null and 0. An empty slot answers 1, a non-zero
        // compositor error.
        return f ? f(poses, count, nullptr, 0) : std::int32_t(1);
    };
    r.submit = [](void* compositor, std::int32_t eye, const render::VrCompositorTexture* texture, const void* bounds,
                  std::int32_t flags) {
        auto f = CompositorTable(compositor).submit;
        return f ? f(eye, texture, bounds, flags) : std::int32_t(1);
    };
}

// The loader library at the configured path, opened once and kept.
const OpenVRRuntime* LoaderRuntime() {
    // Loaders are kept per path for the life of the process and their libraries are not closed, so
    // the function pointers and the returned table stay valid for any device that holds them.
    static std::map<std::string, std::unique_ptr<OpenVRLoader>> opened;
    auto it = opened.find(gLoaderPath);
    if (it == opened.end()) {
        void* library = dlopen(gLoaderPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A failure is not remembered: the next device tries the path again. gLoader keeps its
        // earlier value.
        if (!library)
            return nullptr;
        auto loader = std::make_unique<OpenVRLoader>();
        OpenVRRuntime& table = loader->runtime;
        // dlsym gives null for an absent export. Such entries are stored as they are, and the
        // constructor tests those it needs before calling them.
        table.initInternal2 = reinterpret_cast<decltype(table.initInternal2)>(dlsym(library, "VR_InitInternal2"));
        table.shutdownInternal =
            reinterpret_cast<decltype(table.shutdownInternal)>(dlsym(library, "VR_ShutdownInternal"));
        table.isInterfaceVersionValid =
            reinterpret_cast<decltype(table.isInterfaceVersionValid)>(dlsym(library, "VR_IsInterfaceVersionValid"));
        loader->getGenericInterface =
            reinterpret_cast<decltype(loader->getGenericInterface)>(dlsym(library, "VR_GetGenericInterface"));
        table.getInitToken = reinterpret_cast<decltype(table.getInitToken)>(dlsym(library, "VR_GetInitToken"));
        table.getInitErrorDescription = reinterpret_cast<decltype(table.getInitErrorDescription)>(
            dlsym(library, "VR_GetVRInitErrorAsEnglishDescription"));
        BindInterfaceCalls(table);
        it = opened.emplace(gLoaderPath, std::move(loader)).first;
    }
    // Set on every call, also for a loader opened earlier, so that TableInterface follows the path
    // now configured.
    gLoader = it->second.get();
    return &it->second->runtime;
}

// Prefers the runtime's own words and accepts a null runtime. Without them 100 has a fixed text,
// and 105, for example, reads "Unknown error (105)".
std::string ErrorText(const OpenVRRuntime* runtime, std::int32_t error) {
    const char* text = runtime && runtime->getInitErrorDescription ? runtime->getInitErrorDescription(error) : nullptr;
    if (text)
        return text;
    return error == kInitErrorInstallationNotFound ? "Installation Not Found (100)"
                                                   : fmt::format("Unknown error ({})", error);
}

// Tells whether the calls that the device makes unchecked are all there. BindInterfaceCalls fills
// every one of them, so in practice this sorts out installed tables with gaps.
bool SystemCallsBound(const OpenVRRuntime& r) {
    return r.getRecommendedRenderTargetSize && r.pollNextEvent && r.isTrackedDeviceConnected &&
           r.getTrackedDeviceClass && r.getControllerRole && r.getControllerState && r.getEyeToHeadTransform &&
           r.getProjectionMatrix && r.waitGetPoses;
}

// A 3x4 row-major runtime matrix completed to 4x4.
Mat4f FromRows34(const float m[3][4]) {
    // Mat4f takes the runtime's columns one after another, so the translation ends up in the last
    // four values: m[0][3] becomes the 13th. The matrices then combine from left to right, the
    // transform applied first standing on the left. The added 0, 0, 0, 1 is the row the runtime
    // leaves out.
    return Mat4f(m[0][0], m[1][0], m[2][0], 0.0f, //
                 m[0][1], m[1][1], m[2][1], 0.0f, //
                 m[0][2], m[1][2], m[2][2], 0.0f, //
                 m[0][3], m[1][3], m[2][3], 1.0f);
}

Mat4f FromRows44(const float m[4][4]) {
    // The same reordering with the fourth row taken from the runtime, since a projection needs it:
    // m[3][2] becomes the 12th value.
    return Mat4f(m[0][0], m[1][0], m[2][0], m[3][0], //
                 m[0][1], m[1][1], m[2][1], m[3][1], //
                 m[0][2], m[1][2], m[2][2], m[3][2], //
                 m[0][3], m[1][3], m[2][3], m[3][3]);
}

// The back end is given this object's address, so it must outlive the constructor that fills it.
// The destructor recognises its own registration by the same address.
render::VrCompositorFunctions gCompositorTable;

} // namespace

// Takes effect with the next device constructed; null goes back to the loader library.
void OpenVR::SetRuntime(const OpenVRRuntime* runtime) { gInjectedOpenVR = runtime; }

// A null or empty path restores the default name.
void OpenVR::SetLoaderLibrary(const char* path) { gLoaderPath = path && *path ? path : "libopenvr_api.so"; }

// Starts the runtime, then the system interface, then the compositor. mSystem being set marks a
// running runtime that the destructor has to shut down; initialized is set only when everything
// has succeeded.
OpenVR::OpenVR() {
    mRuntime = gInjectedOpenVR ? gInjectedOpenVR : LoaderRuntime();
    // Stands when there is no runtime to ask, so the log then names a missing installation.
    std::int32_t error = kInitErrorInstallationNotFound;
    if (mRuntime && mRuntime->initInternal2) {
        error = 0;
        mRuntime->initInternal2(&error, kApplicationScene, nullptr);
        if (error == 0) {
            // The version is checked before the interface is requested: the slot layout above fits
            // this version alone.
            const bool valid = mRuntime->isInterfaceVersionValid &&
                               mRuntime->isInterfaceVersionValid("IVRSystem_022") && SystemCallsBound(*mRuntime);
            mSystem = valid && mRuntime->getGenericInterface ? mRuntime->getGenericInterface("IVRSystem_022", &error)
                                                             : nullptr;
            // The runtime is already running here, so it is shut down at once; mSystem is then
            // null and the destructor does not do it a second time.
            if (!valid || !mSystem) {
                if (mRuntime->shutdownInternal)
                    mRuntime->shutdownInternal();
                mSystem = nullptr;
                error = kInitErrorInterfaceNotFound;
            }
        }
    }
    if (error != 0 || !mSystem) {
        YQ_LOG_ERROR("OpenVR: vr::VR_Init failed with error '{}'", ErrorText(mRuntime, error));
        mSystem = nullptr;
        return;
    }
    std::int32_t compositorError = 0;
    mCompositor = mRuntime->getGenericInterface("IVRCompositor_027", &compositorError);
    // mSystem stays set on this path, so the destructor still shuts the runtime down.
    if (!mCompositor) {
        YQ_LOG_ERROR("OpenVR: vr::VRCompositor failed");
        return;
    }
    // The back end submits eye textures through these three calls, so they are registered before
    // the device counts as initialised.
    gCompositorTable = {mRuntime->getGenericInterface, mRuntime->getInitToken, mRuntime->submit};
    render::SetVrCompositorFunctions(&gCompositorTable);
    mRuntime->getRecommendedRenderTargetSize(mSystem, &mRenderSize.x, &mRenderSize.y);
    initialized = true;
}

// The graphics resources go first, while the runtime that was given the textures is still running.
// The compositor calls are withdrawn before the shutdown that makes them unusable.
OpenVR::~OpenVR() {
    DestroySwapChains();
    mMirrorTarget.Reset();
    mMirrorTexture.Reset();
    if (mSystem) {
        if (render::GetVrCompositorFunctions() == &gCompositorTable)
            render::SetVrCompositorFunctions(nullptr);
        if (mRuntime->shutdownInternal)
            mRuntime->shutdownInternal();
    }
}

const VRTrackedPose& OpenVR::GetControllerPose(std::int32_t side) const {
    // Side 0 is left and 1 is right. Any other side, or a hand not found this frame, has index -1
    // and gets the default pose.
    const std::int32_t index = side == 0 ? mLeftHand : side == 1 ? mRightHand : -1;
    return index < 0 ? DefaultPose() : mDevices[std::size_t(index)];
}

void OpenVR::DestroySwapChains() {
    for (std::size_t eye = 0; eye < 2; ++eye) {
        // The target goes before the textures it was built from.
        mTarget[eye].Reset();
        mColor[eye].Reset();
        mDepth[eye].Reset();
    }
    mSwapChainState = -1;
}

bool OpenVR::CreateTextureSwapChain(const Vec2ui& size) {
    // State 1 means both eyes are complete. The size is ignored from then on, until
    // DestroySwapChains returns the state to -1.
    if (mSwapChainState > 0)
        return true;
    DestroySwapChains();
    VRGraphics* graphics = GetVRGraphics();
    for (std::uint32_t eye = 0; eye < 2; ++eye) {
        if (graphics)
            mDepth[eye] = graphics->CreateTexture(PixelFormat::Depth24Stencil8, kDepthUsage, size.x, size.y, 1,
                                                  fmt::format("OpenVR depth texture {}", eye));
        // Also catches missing graphics: the handle was reset above and stays invalid, so graphics
        // is not dereferenced below.
        if (!mDepth[eye].IsValid()) {
            YQ_LOG_ERROR("OpenVR: failed to create depth attachment texture {}", eye);
            // Releases the first eye as well when the second fails, so a half-built pair is not
            // kept.
            DestroySwapChains();
            return false;
        }
        mColor[eye] = graphics->CreateTexture(PixelFormat::RGBA8888, kEyeColorUsage, size.x, size.y, 1,
                                              fmt::format("OpenVR color texture {}", eye));
        if (!mColor[eye].IsValid()) {
            YQ_LOG_ERROR("OpenVR: failed to create color attachment texture {}", eye);
            DestroySwapChains();
            return false;
        }
        // Depth comes first and colour second, as in the Oculus back end and in the attachment
        // mask.
        const render::ResourceHandle attachments[2] = {mDepth[eye], mColor[eye]};
        mTarget[eye] = graphics->CreateRenderTarget(size.x, size.y,
                                                    render::RTAttachmentDepthAndStencil | render::RTAttachmentColor0,
                                                    attachments, fmt::format("OpenVR target {}", eye));
        if (!mTarget[eye].IsValid()) {
            YQ_LOG_ERROR("OpenVR: failed to render target {}", eye);
            DestroySwapChains();
            return false;
        }
    }
    mSwapChainState = 1;
    return true;
}

// Builds the new mirror from scratch. mMirrorSize is written only on success, and a failure leaves
// the target invalid, so UpdateFrame tries again next frame.
bool OpenVR::CreateMirrorTarget(const Vec2ui& size) {
    mMirrorTarget.Reset();
    mMirrorTexture.Reset();
    VRGraphics* graphics = GetVRGraphics();
    if (graphics)
        mMirrorTexture =
            graphics->CreateTexture(PixelFormat::RGBA8888, kEyeColorUsage, size.x, size.y, 1, "OpenVR mirror texture");
    if (!mMirrorTexture.IsValid()) {
        YQ_LOG_ERROR("OpenVR: failed to create VR mirror texture");
        return false;
    }
    const render::ResourceHandle attachments[1] = {mMirrorTexture};
    mMirrorTarget = graphics->CreateRenderTarget(size.x, size.y, render::RTAttachmentColor0, attachments,
                                                 "OpenVR mirror target");
    if (!mMirrorTarget.IsValid()) {
        YQ_LOG_ERROR("OpenVR: failed to create VR mirror target");
        return false;
    }
    mMirrorSize = size;
    return true;
}

void OpenVR::ProcessVREvent() {
    OpenVREventRecord event;
    // A runtime that never runs dry cannot hold the frame.
    for (std::uint32_t n = 0; n < 4096 && mRuntime->pollNextEvent(mSystem, &event, sizeof event); ++n) {
        switch (event.eventType) {
        case 100:
            YQ_LOG_INFO("Device {} activated", event.trackedDeviceIndex);
            break;
        case 101:
            YQ_LOG_INFO("Device {} deactivated", event.trackedDeviceIndex);
            break;
        case 102:
            YQ_LOG_INFO("Device {} updated.", event.trackedDeviceIndex);
            break;
        default:
            break;
        }
        // Cleared between polls so that no field of one event is read as part of the next.
        event = OpenVREventRecord{};
    }
}

// The order is fixed: the device loop writes fresh matrices and finds the indices,
// UpdateEyeMatrices changes those matrices in place, and the input is read through the same
// indices.
VR::UpdateStatus OpenVR::UpdateFrame(const CameraView& camera, float userScale) {
    (void)userScale;
    if (!CreateTextureSwapChain(mRenderSize))
        return UpdateStatus::ShouldQuit;
    ProcessVREvent();
    // Found anew every frame, because controllers can be switched on, lost or change hands at any
    // time.
    mHeadset = mLeftHand = mRightHand = -1;
    std::array<OpenVRDevicePoseRecord, kMaxDevices> poses{};
    // Blocks until the compositor is ready for the next frame, which paces the caller's loop.
    mRuntime->waitGetPoses(mCompositor, poses.data(), kMaxDevices);
    for (std::uint32_t i = 0; i < kMaxDevices; ++i) {
        VRTrackedPose& record = mDevices[i];
        if (!mRuntime->isTrackedDeviceConnected(mSystem, i)) {
            // Only the flag changes; the matrix and velocities keep their last values, so readers
            // must look at valid first.
            record.valid = false;
            continue;
        }
        record.valid = poses[i].poseIsValid;
        // A device without a valid pose is not taken as headset or hand, so its side gets the
        // default pose and no input this frame.
        if (!record.valid)
            continue;
        record.matrix = FromRows34(poses[i].deviceToAbsoluteTracking);
        record.velocity = Vec3f(poses[i].velocity[0], poses[i].velocity[1], poses[i].velocity[2]);
        record.angularVelocity =
            Vec3f(poses[i].angularVelocity[0], poses[i].angularVelocity[1], poses[i].angularVelocity[2]);
        // If several devices share a part, the highest index wins: left controllers at 3 and 5
        // leave mLeftHand at 5.
        const std::int32_t deviceClass = mRuntime->getTrackedDeviceClass(mSystem, i);
        if (deviceClass == kClassHmd) {
            mHeadset = std::int32_t(i);
        } else if (deviceClass == kClassController) {
            const std::int32_t role = mRuntime->getControllerRole(mSystem, i);
            if (role == kRoleLeftHand)
                mLeftHand = std::int32_t(i);
            else if (role == kRoleRightHand)
                mRightHand = std::int32_t(i);
        }
    }
    UpdateEyeMatrices(camera.GetTransformMatrix(), camera.projection.GetNearPlane(), camera.projection.GetFarPlane());
    // Cleared first, so a hand that is absent or cannot be read shows no buttons and a trigger at
    // rest.
    mInput = {};
    const std::int32_t hands[2] = {mLeftHand, mRightHand};
    for (std::size_t h = 0; h < 2; ++h) {
        OpenVRControllerStateRecord state;
        if (hands[h] < 0 || !mRuntime->getControllerState(mSystem, std::uint32_t(hands[h]), &state, sizeof state))
            continue;
        // The grip button serves as VRButtonA and the application menu button as VRButtonB.
        if (state.buttonPressed & kButtonGrip)
            mInput[h].buttons |= VRButtonA;
        if (state.buttonPressed & kButtonApplicationMenu)
            mInput[h].buttons |= VRButtonB;
        // The trigger is read from axis 1 and the stick or pad from axis 0.
        mInput[h].trigger = state.axis[1].x;
        mInput[h].thumbstick = Vec2f(state.axis[0].x, state.axis[0].y);
    }
    VRGraphics* graphics = GetVRGraphics();
    const Vec2ui window = graphics ? graphics->GetWindowSize() : Vec2ui(0u, 0u);
    // Follows the window's size. A failure is logged by the call and does not stop the frame.
    if (!mMirrorTarget.IsValid() || mMirrorSize.x != window.x || mMirrorSize.y != window.y)
        CreateMirrorTarget(window);
    return UpdateStatus::Ok;
}

// Carries the headset and hand poses from tracking space into the world, in place. It must run
// once per set of fresh poses, since a second run would apply the camera twice.
void OpenVR::UpdateEyeMatrices(const Mat4f& camera, float nearPlane, float farPlane) {
    // Half a turn about the vertical axis, made once.
    static const Mat4f turn = Mat4f::RotationY(float(M_PI));
    // The half turn applies first, then the camera: a point at (0, 0, -1) in tracking space
    // becomes (0, 0, 1) before the camera places it.
    const Mat4f base = turn * camera;
    // Without a headset this frame the eye and projection matrices keep their previous values.
    if (mHeadset >= 0) {
        VRTrackedPose& headset = mDevices[std::size_t(mHeadset)];
        headset.matrix = headset.matrix * base;
        for (std::int32_t eye = 0; eye < 2; ++eye) {
            float eyeToHead[3][4] = {};
            mRuntime->getEyeToHeadTransform(mSystem, eye, eyeToHead);
            // From eye to head, then from head to world. It uses the headset matrix already
            // multiplied by base, so that line must come first.
            mEye[std::size_t(eye)] = FromRows34(eyeToHead) * headset.matrix;
            float projection[4][4] = {};
            mRuntime->getProjectionMatrix(mSystem, eye, nearPlane, farPlane, projection);
            mProjection[std::size_t(eye)] = FromRows44(projection);
        }
    }
    // The hands get the same base as the headset, which keeps their distance to the eyes as
    // tracked.
    for (const std::int32_t hand : {mLeftHand, mRightHand})
        if (hand >= 0)
            mDevices[std::size_t(hand)].matrix = mDevices[std::size_t(hand)].matrix * base;
}

const render::ResourceHandle* OpenVR::GetRenderTarget(std::int32_t view) {
    if (!CreateTextureSwapChain(mRenderSize))
        return nullptr;
    const render::ResourceHandle& target = mTarget[view == 1 ? 1 : 0];
    // The pointer refers to the device's own handle, which DestroySwapChains resets, so it should
    // not be kept across a teardown.
    return target.IsValid() ? &target : nullptr;
}

bool OpenVR::SubmitFrame() {
    VRGraphics* graphics = GetVRGraphics();
    for (std::uint32_t eye = 0; eye < 2; ++eye) {
        // Stops at the first eye that fails, before the window copy. Missing graphics counts as a
        // failure, so graphics is non-null after the loop.
        if (!graphics || !graphics->OpenVRSubmit(eye, mColor[eye])) {
            YQ_LOG_ERROR("OpenVR: OpenVRSubmit failed, did you implement it for your adapter?");
            return false;
        }
    }
    if (mMirrorTarget.IsValid()) {
        const Vec2ui window = graphics->GetWindowSize();
        // Shows the left eye's image in the window, scaled from the render size to the window's: a
        // 2000 x 2000 eye image fills a 1280 x 720 window without keeping its proportions.
        graphics->BlitRenderTarget(&mTarget[0], nullptr,
                                   render::RectI{0, 0, std::int32_t(mRenderSize.x), std::int32_t(mRenderSize.y)},
                                   render::RectI{0, 0, std::int32_t(window.x), std::int32_t(window.y)});
    }
    return false;
}

} // namespace yq::studio
