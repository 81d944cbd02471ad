/*
 * Drives an Oculus headset through a table of runtime calls that is chosen once, when the device
 * is constructed. A frame runs UpdateFrame, then GetRenderTarget and Commit for both eyes, then
 * SubmitFrame. UpdateFrame opens the frame and stores the eye poses, the sample time and the
 * timewarp terms; SubmitFrame hands the same values back under the same frame index. The swap
 * chains and the mirror are built when first needed and belong to the session, so they are torn
 * down before it.
 */
#include "Studio/Render/OculusDevice.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/VrRuntimes.h"
#include "Studio/Render/VRGraphics.h"

#include <dlfcn.h>

namespace yq::studio {

namespace {

constexpr std::uint32_t kInitFlags = 0x44; // a requested version, focus awareness
constexpr std::uint32_t kMinorVersion = 64;
constexpr std::int32_t kMirrorOptions = 9; // post-distortion with the guardian
constexpr std::uint32_t kControllerTouch = 3;

// Borrowed, not owned: a device copies this pointer when it is constructed and still calls through
// it in its destructor, so the table must outlive the device.
const OculusRuntime* gInjected = nullptr;

// The Oculus PC runtime ships for another platform only: when its library is
// not found, no call is bound and initialisation fails.
const OculusRuntime* LoadedRuntime() {
    // The initialiser of the static runs once per process, so the search for the library is not
    // repeated for later devices.
    static const OculusRuntime* runtime = []() -> const OculusRuntime* {
        void* library = dlopen("libOVRRT64_1.so", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        // This build carries no LibOVR records to bind the library's calls with.
        dlclose(library);
        return nullptr;
    }();
    return runtime;
}

// LibOVR reports errors as negative results; zero and positive values are successes, so a test for
// non-zero would reject good calls.
bool Failed(std::int32_t result) { return result < 0; }

} // namespace

void OculusVR::SetRuntime(const OculusRuntime* runtime) { gInjected = runtime; }

// Works in two stages: starting the kit sets mOvrInitialized, creating the session sets mSession.
// The destructor undoes just the stages that were reached, and initialized becomes true after
// both.
OculusVR::OculusVR() {
    mRuntime = gInjected ? gInjected : LoadedRuntime();
    if (!mRuntime || !mRuntime->initialize || Failed(mRuntime->initialize(kInitFlags, kMinorVersion))) {
        YQ_LOG_ERROR("OculusVR: ovr_Initialize failed");
        return;
    }
    mOvrInitialized = true;
    // The GL back end creates the chains and the mirror with the kit's calls.
    if (mRuntime->gl)
        render::SetOvrFunctions(mRuntime->gl);
    // A null session counts as a failure even with a success code. With mSession null the
    // destructor skips the session's teardown but still shuts the kit down.
    if (!mRuntime->create || Failed(mRuntime->create(&mSession)) || !mSession) {
        mSession = nullptr;
        YQ_LOG_ERROR("OculusVR: ovr_Create failed");
        return;
    }
    // Apart from the teardown calls and getLastErrorInfo, the calls from here on are made without
    // a null check, so a table whose create succeeds must fill them.
    mRuntime->getHmdDesc(mSession, mDefaultFov);
    // The size worked out for eye 0, at one texture pixel per display pixel, is used for both
    // eyes.
    mRuntime->getFovTextureSize(mSession, 0, mDefaultFov[0], 1.0f, &mRenderSize.x, &mRenderSize.y);
    initialized = true;
}

// The order matters: chains and mirror need a live session, and the session needs the started kit.
// The GL calls are withdrawn after the chains are gone and before shutdown.
OculusVR::~OculusVR() {
    DestroySwapChains();
    DestroyMirror();
    if (mSession && mRuntime->destroy)
        mRuntime->destroy(mSession);
    mSession = nullptr;
    // Withdrawn only while it is still this device's table, so a table installed since then stays
    // in place.
    if (mOvrInitialized && mRuntime->gl && render::GetOvrFunctions() == mRuntime->gl)
        render::SetOvrFunctions(nullptr);
    if (mOvrInitialized && mRuntime->shutdown)
        mRuntime->shutdown();
}

void OculusVR::DestroySwapChains() {
    if (!mSession)
        return;
    // Within an eye the render targets go first, then the texture handles, then the chains whose
    // images both refer to.
    for (std::size_t eye = 0; eye < 2; ++eye) {
        mTargets[eye].clear();
        mColorTextures[eye].clear();
        mDepthTextures[eye].clear();
        for (void** chain : {&mColorChain[eye], &mDepthChain[eye]}) {
            if (*chain && mRuntime->destroyTextureSwapChain)
                mRuntime->destroyTextureSwapChain(mSession, *chain);
            *chain = nullptr;
        }
    }
    mSwapChainLength = -1;
}

bool OculusVR::CreateTextureSwapChain(const Vec2ui& size) {
    // A positive length marks the chains as built. From then on the call is a cheap check and size
    // is ignored until DestroySwapChains sets the length back to -1.
    if (mSwapChainLength > 0)
        return true;
    DestroySwapChains();
    VRGraphics* graphics = GetVRGraphics();
    for (std::size_t eye = 0; eye < 2; ++eye) {
        render::OvrTextureSwapChainDesc desc;
        desc.type = 0;
        desc.format = render::kOvrFormatRGBA8Srgb;
        desc.arraySize = 1;
        desc.width = std::int32_t(size.x);
        desc.height = std::int32_t(size.y);
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        // Colour is made before depth, and both share the description apart from the format, so
        // their images match in size.
        for (const bool depth : {false, true}) {
            desc.format = depth ? render::kOvrFormatD24S8 : render::kOvrFormatRGBA8Srgb;
            std::vector<render::ResourceHandle> textures;
            void* chain = graphics ? graphics->OculusCreateTextureChain(textures, mSession, desc) : nullptr;
            if (!chain) {
                YQ_LOG_ERROR("OculusCreateTextureChain failed");
                // Drops whatever was already made, the first eye's chains included, so the next
                // call starts from nothing.
                DestroySwapChains();
                return false;
            }
            (depth ? mDepthChain : mColorChain)[eye] = chain;
            mSwapChainLength = std::int32_t(textures.size());
            auto& list = depth ? mDepthTextures[eye] : mColorTextures[eye];
            list.insert(list.end(), textures.begin(), textures.end());
        }
        // Target i joins depth image i with colour image i. With 3 images in both chains there are
        // 3 targets; with 3 and 2 there would be 2, and GetRenderTarget would return null for
        // index 2.
        const std::size_t count = std::min(mColorTextures[eye].size(), mDepthTextures[eye].size());
        for (std::size_t i = 0; i < count; ++i) {
            const render::ResourceHandle attachments[2] = {mDepthTextures[eye][i], mColorTextures[eye][i]};
            mTargets[eye].push_back(graphics->CreateRenderTarget(
                size.x, size.y, render::RTAttachmentDepthAndStencil | render::RTAttachmentColor0, attachments,
                "Oculus Target"));
        }
    }
    return true;
}

void OculusVR::DestroyMirror() {
    if (!mSession)
        return;
    mMirrorTarget.Reset();
    mMirrorTextureHandle.Reset();
    if (mMirrorTexture && mRuntime->destroyMirrorTexture)
        mRuntime->destroyMirrorTexture(mSession, mMirrorTexture);
    mMirrorTexture = nullptr;
}

bool OculusVR::CreateMirrorTarget(const Vec2ui& size, std::int32_t options) {
    // Any earlier mirror goes first. If creation then fails, the target stays invalid, which makes
    // UpdateFrame try again on the next frame.
    DestroyMirror();
    mMirrorOptions = options;
    VRGraphics* graphics = GetVRGraphics();
    render::OvrMirrorTextureDesc desc;
    desc.format = render::kOvrFormatRGBA8Srgb;
    desc.width = std::int32_t(size.x);
    desc.height = std::int32_t(size.y);
    desc.mirrorOptions = std::uint32_t(options);
    mMirrorTexture = graphics ? graphics->OculusCreateMirrorTexture(mMirrorTextureHandle, mSession, desc) : nullptr;
    if (!mMirrorTexture)
        return false;
    const render::ResourceHandle attachments[1] = {mMirrorTextureHandle};
    mMirrorTarget =
        graphics->CreateRenderTarget(size.x, size.y, render::RTAttachmentColor0, attachments, "Oculus Mirror Target");
    mMirrorSize = size;
    return true;
}

VR::UpdateStatus OculusVR::UpdateFrame(const CameraView& camera, float userScale) {
    (void)userScale;
    // The chains are made here at the latest, before the session is asked for its state; later
    // frames pass straight through.
    if (!CreateTextureSwapChain(mRenderSize))
        return UpdateStatus::ShouldQuit;
    OvrSessionStatusRecord status;
    if (Failed(mRuntime->getSessionStatus(mSession, &status)))
        return UpdateStatus::ShouldDestroy;
    if (status.shouldQuit)
        return UpdateStatus::ShouldQuit;
    if (status.shouldRecenter)
        mRuntime->recenterTrackingOrigin(mSession);
    // Leaves before waitToBeginFrame, so no frame is open and there is nothing to submit for this
    // status.
    if (!status.isVisible)
        return UpdateStatus::NotVisible;
    // Logs the kit's last error and maps it to ShouldQuit. Without getLastErrorInfo the message
    // shows 0 and an empty text.
    auto failure = [&](const char* format) {
        std::int32_t result = 0;
        const char* text = nullptr;
        if (mRuntime->getLastErrorInfo)
            mRuntime->getLastErrorInfo(&result, &text);
        YQ_LOG_ERROR(fmt::runtime(format), result, text ? text : "");
        return UpdateStatus::ShouldQuit;
    };
    // Wait comes before begin, both with the index that SubmitFrame later passes to endFrame.
    if (Failed(mRuntime->waitToBeginFrame(mSession, mFrameIndex)))
        return failure("ovr_WaitToBeginFrame failed with error {} '{}'");
    if (Failed(mRuntime->beginFrame(mSession, mFrameIndex)))
        return failure("ovr_BeginFrame failed with error {} '{}'");
    OvrPose hmdToEye[2];
    for (std::int32_t eye = 0; eye < 2; ++eye)
        hmdToEye[eye] = mRuntime->getHmdToEyePose(mSession, eye, mDefaultFov[eye]);
    // Fills mEyeRenderPose and mSensorSampleTime, which must stay untouched until SubmitFrame: the
    // compositor corrects for head movement from the pose the image was drawn with.
    mRuntime->calcEyePoses(mSession, mFrameIndex, true, hmdToEye, mEyeRenderPose, &mSensorSampleTime);
    const Quatf rotation = Quat::FromMatrix(camera.GetTransformMatrix());
    UpdateEyeMatrices(rotation, camera.position, camera.projection.GetNearPlane(), camera.projection.GetFarPlane());
    UpdateControllers(rotation, camera.position);
    VRGraphics* graphics = GetVRGraphics();
    const Vec2ui window = graphics ? graphics->GetWindowSize() : Vec2ui(0u, 0u);
    // Rebuilds the mirror when the window changes size. The result is not checked because a frame
    // can go on without a mirror.
    if (!mMirrorTarget.IsValid() || mMirrorSize.x != window.x || mMirrorSize.y != window.y ||
        mMirrorOptions != kMirrorOptions)
        CreateMirrorTarget(window, kMirrorOptions);
    return UpdateStatus::Ok;
}

void OculusVR::UpdateEyeMatrices(const Quatf& cameraRotation, const Vec3f& cameraPosition, float nearPlane,
                                 float farPlane) {
    for (std::size_t eye = 0; eye < 2; ++eye) {
        const Quatf orientation = cameraRotation * mEyeRenderPose[eye].orientation;
        // The eye's offset is given in tracking space, so it is turned by the camera's rotation
        // before the camera's position is added.
        const Vec3f position = cameraPosition + Quat::RotateVector(cameraRotation, mEyeRenderPose[eye].position);
        // The inverse of a right-handed look-at along the orientation's -Z with its
        // +Y up is the orientation placed at the position.
        mEye[eye] = VRPoseMatrix(orientation, position);
        float projection[16] = {};
        mRuntime->projection(mDefaultFov[eye], nearPlane, farPlane, 0, projection);
        mProjection[eye] = Mat4f(projection[0], projection[1], projection[2], projection[3], projection[4],
                                 projection[5], projection[6], projection[7], projection[8], projection[9],
                                 projection[10], projection[11], projection[12], projection[13], projection[14],
                                 projection[15]);
        // The layer holds one set of terms, so the second eye's pass overwrites the first's.
        mRuntime->timewarpProjection(projection, 0, mTimewarp);
    }
}

void OculusVR::UpdateControllers(const Quatf& cameraRotation, const Vec3f& cameraPosition) {
    OvrPose hands[2];
    mRuntime->getTrackingState(mSession, mRuntime->getPredictedDisplayTime(mSession, 0), true, hands);
    for (std::size_t h = 0; h < 2; ++h) {
        VRTrackedPose& pose = mControllerPoses[h];
        pose.valid = true;
        pose.matrix = VRPoseMatrix(cameraRotation * hands[h].orientation,
                                   cameraPosition + Quat::RotateVector(cameraRotation, hands[h].position));
    }
    // Cleared before the read, so a failed read leaves no button held from the frame before.
    mInput = {};
    OvrInputStateRecord state;
    if (Failed(mRuntime->getInputState(mSession, kControllerTouch, &state)))
        return;
    // Index 0 is the left hand and 1 the right. The two controllers' buttons fold into one set: A
    // (0x1) gives hand 1 VRButtonA, and X (0x100) gives hand 0 the same bit.
    auto set = [&](std::size_t hand, std::uint32_t ovr, std::uint32_t bit) {
        if (state.buttons & ovr)
            mInput[hand].buttons |= bit;
    };
    set(1, OvrButtonA, VRButtonA);
    set(0, OvrButtonX, VRButtonA);
    set(1, OvrButtonB, VRButtonB);
    set(0, OvrButtonY, VRButtonB);
    set(1, OvrButtonRThumb, VRButtonThumb);
    set(0, OvrButtonLThumb, VRButtonThumb);
    set(1, OvrButtonRShoulder, VRButtonShoulder);
    set(0, OvrButtonLShoulder, VRButtonShoulder);
    set(1, OvrButtonHome, VRButtonMenu);
    set(0, OvrButtonEnter, VRButtonMenu);
    for (std::size_t h = 0; h < 2; ++h) {
        mInput[h].grip = state.handTrigger[h];
        mInput[h].trigger = state.indexTrigger[h];
        mInput[h].thumbstick = state.thumbstick[h];
    }
}

const render::ResourceHandle* OculusVR::GetRenderTarget(std::int32_t view) {
    if (!CreateTextureSwapChain(mRenderSize))
        return nullptr;
    const std::size_t eye = view == 1 ? 1 : 0;
    // The colour chain's index picks the target for depth as well. That holds because Commit
    // advances both chains of an eye together.
    std::int32_t index = -1;
    if (Failed(mRuntime->getTextureSwapChainCurrentIndex(mSession, mColorChain[eye], &index)) || index < 0 ||
        std::size_t(index) >= mTargets[eye].size())
        return nullptr;
    const render::ResourceHandle& target = mTargets[eye][std::size_t(index)];
    return target.IsValid() ? &target : nullptr;
}

// Call after drawing into the eye's target and before SubmitFrame; committing moves the chain on
// to its next image.
void OculusVR::Commit(std::int32_t view) {
    const std::size_t eye = view == 1 ? 1 : 0;
    mRuntime->commitTextureSwapChain(mSession, mColorChain[eye]);
    mRuntime->commitTextureSwapChain(mSession, mDepthChain[eye]);
}

bool OculusVR::SubmitFrame() {
    OvrLayerRecord layer;
    for (std::size_t eye = 0; eye < 2; ++eye) {
        layer.colorTexture[eye] = mColorChain[eye];
        layer.depthTexture[eye] = mDepthChain[eye];
        // Entries 0 and 1 keep their zero default, so the viewport covers the whole eye image.
        layer.viewport[eye][2] = std::int32_t(mRenderSize.x);
        layer.viewport[eye][3] = std::int32_t(mRenderSize.y);
        layer.fov[eye] = mDefaultFov[eye];
        layer.renderPose[eye] = mEyeRenderPose[eye];
    }
    layer.sensorSampleTime = mSensorSampleTime;
    std::copy(std::begin(mTimewarp), std::end(mTimewarp), std::begin(layer.timewarp));
    if (Failed(mRuntime->endFrame(mSession, mFrameIndex, &layer))) {
        YQ_LOG_WARN("ovr_EndFrame failed");
        return false;
    }
    VRGraphics* graphics = GetVRGraphics();
    if (mMirrorTarget.IsValid() && graphics) {
        const Vec2ui window = graphics->GetWindowSize();
        const std::int32_t w = std::int32_t(window.x), h = std::int32_t(window.y);
        // The negative height flips the picture: for a 1280 x 720 window the source starts at row
        // 720 and runs down 720 rows, while the destination runs up from 0.
        graphics->BlitRenderTarget(&mMirrorTarget, nullptr, render::RectI{0, h, w, -h}, render::RectI{0, 0, w, h});
    }
    // Advances only after endFrame has succeeded; after a failure the next UpdateFrame uses the
    // same index again.
    ++mFrameIndex;
    return false;
}

} // namespace yq::studio
