// The OpenXR back end on a real GL context (Xvfb, Mesa) with the project's test
// runtime loaded by the system's OpenXR loader: the runtime's swap-chain images are
// GL textures it makes itself, both eyes are drawn into them through the shell's VR
// frame path and the frame replay, and the runtime reads back what a headset would
// show; poses, actions, haptics, passthrough and the mirror into the window go through
// the same run. Also the back end's multiview target and the resolve of a target that
// belongs to another back end.

#include "Core/CameraView.h"
#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"
#include "Studio/App/VRFrames.h"
#include "Studio/Render/OpenXRDevice.h"
#include "Studio/Render/VRGraphics.h"

#include "FakeXrRuntime.h"
#include "support/GLTestWindow.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include <dlfcn.h>

namespace yq::studio {
namespace {

using xrfake::Runtime;

constexpr std::uint32_t kEyeWidth = 64, kEyeHeight = 48;

class OpenXRGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl_.OpenRenderer("openxr", ctx);
        if (IsSkipped() || HasFatalFailure())
            return;
        gl = static_cast<render::BackendGL*>(ctx.backend);
        ASSERT_NE(gl->EnableFrameReplay(), nullptr);
        graphics = std::make_unique<BackendVRGraphics>(*gl, ctx);
        SetVRGraphics(graphics.get());
    }
    void TearDown() override {
        eyes.Clear();
        device.reset();
        SetVRGraphics(nullptr);
        graphics.reset();
        unsetenv("XR_RUNTIME_JSON");
        if (gl) {
            ctx.Shutdown();
            ctx.frameRecorder.Shutdown();
        }
        if (gl_.renderer)
            gl_.CloseRenderer(ctx);
        if (library)
            dlclose(library);
    }

    // The test runtime's script, reached in the library the loader opens.
    Runtime* LoadRuntime() {
#ifdef YQ_XR_TEST_RUNTIME_JSON
        library = dlopen(YQ_XR_TEST_RUNTIME, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        auto script = reinterpret_cast<Runtime* (*)()>(dlsym(library, "yqXrTestRuntimeScript"));
        if (!script)
            return nullptr;
        setenv("XR_RUNTIME_JSON", YQ_XR_TEST_RUNTIME_JSON, 1);
        return script();
#else
        return nullptr;
#endif
    }

    // One frame as the shell records and replays it: each eye begun and cleared to its
    // colour into the device's target, the frame replayed, the views committed and
    // the frame submitted.
    void Frame(const std::array<std::array<std::uint8_t, 4>, 2>& colours) {
        ++frame;
        ASSERT_TRUE(ctx.frameRecorder.RequestFrame(*gl, frame, frame, 1));
        ASSERT_TRUE(ctx.frameRecorder.StartFrame(frame, frame, 1)) << log.Text();
        ctx.frameIndex = frame;
        for (std::int32_t view = 0; view < 2; ++view)
            ASSERT_NE(BeginVRView(*device, ctx, view, colours[std::size_t(view)], eyes), nullptr) << view;
        ASSERT_TRUE(ctx.frameRecorder.PublishFrame(*gl)) << log.Text();
        ASSERT_TRUE(ctx.frameRecorder.Apply(*gl, frame, 1)) << log.Text();
        CommitVRViews(*device, 2);
        EXPECT_TRUE(device->SubmitFrame());
        gl->Update();
    }

    // The window's centre pixel (the back buffer, before a present).
    std::array<std::uint8_t, 4> WindowCentre() {
        gl->GetStateCache().BindFramebuffer(render::kFramebufferRead, 0);
        render::gl::glReadBuffer(GL_BACK);
        gl->GetStateCache().SetPackAlignment(1);
        render::gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        std::array<std::uint8_t, 4> p{};
        render::gl::glReadPixels(int(kEyeWidth / 2), int(kEyeHeight / 2), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }

    yq::test::LogCapture log;
    yq::test::GLRendererWindow gl_;
    render::RendererContext ctx;
    render::BackendGL* gl = nullptr;
    std::unique_ptr<BackendVRGraphics> graphics;
    void* library = nullptr;
    std::unique_ptr<VR> device;
    VREyeTargets eyes;
    std::uint64_t frame = 0;
};

void ExpectPixel(const std::uint8_t* got, const std::array<std::uint8_t, 4>& want, const char* what) {
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(int(got[c]), int(want[std::size_t(c)]), 1) << what << " channel " << c;
}

TEST_F(OpenXRGLTest, BothEyesRenderIntoTheRuntimesGLImages) {
    Runtime* script = LoadRuntime();
    if (!script)
        GTEST_SKIP() << "the test runtime is not built";
    Runtime& runtime = *script;
    runtime = Runtime{};
    runtime.extensions = {"XR_KHR_opengl_enable", "XR_FB_passthrough"};
    runtime.viewSizes = {{kEyeWidth, kEyeHeight}, {kEyeWidth, kEyeHeight}};
    runtime.glImages = true;
    device = VR::CreateInstance("OpenXR");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->IsInitialized()) << log.Text();
    EXPECT_FALSE(device->IsMultiView()) << "Mesa's GL here offers no multiview";
    EXPECT_NE(runtime.bindingContext, nullptr) << "the session is bound to the GL context current here";
    EXPECT_TRUE(log.Contains("info|Selected swapchain format=")) << log.Text();

    runtime.PushState(XR_SESSION_STATE_READY);
    const std::string L = "@/user/hand/left", Rt = "@/user/hand/right";
    runtime.active.insert("hand_pose|Hand Pose" + Rt);
    runtime.active.insert("grab_object|Grab Object" + L);
    runtime.floats["grab_object|Grab Object" + L] = 0.5f;
    runtime.bools["a_button_left|Button A left"] = true;
    ASSERT_EQ(device->UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::Ok);
    // Two chains of three real GL images each, adopted by the back end.
    ASSERT_EQ(runtime.chains.size(), 2u);
    for (const Runtime::Chain& c : runtime.chains) {
        EXPECT_EQ(c.textures.size(), 3u);
        EXPECT_EQ(c.width, kEyeWidth);
        for (std::uint32_t name : c.textures)
            EXPECT_TRUE(render::gl::glIsTexture(name)) << name;
    }
    // Poses and actions of the frame.
    EXPECT_NEAR(device->GetEyePose(0).positionLocal.x, runtime.eyePose[0].position.x, 1e-6f);
    EXPECT_NEAR(device->GetEyePose(1).positionLocal.x, runtime.eyePose[1].position.x, 1e-6f);
    EXPECT_TRUE(device->GetControllerPose(1).valid);
    EXPECT_FALSE(device->GetControllerPose(0).valid);
    EXPECT_FLOAT_EQ(device->GetControllerInput(0).trigger, 0.5f);
    EXPECT_EQ(device->GetControllerInput(0).buttons, std::uint32_t(VRButtonA));

    // Frames whose eyes differ: each released image shows its eye's colour, the images
    // of a chain taken in turn.
    const std::array<std::array<std::array<std::uint8_t, 4>, 2>, 4> colours = {{
        {{{255, 0, 0, 255}, {0, 255, 0, 255}}},
        {{{0, 0, 255, 255}, {255, 255, 0, 255}}},
        {{{0, 255, 255, 255}, {255, 0, 255, 255}}},
        {{{64, 128, 192, 255}, {192, 128, 64, 255}}},
    }};
    for (std::size_t f = 0; f < colours.size(); ++f) {
        if (f > 0) {
            ASSERT_EQ(device->UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::Ok);
        }
        Frame(colours[f]);
        if (HasFatalFailure())
            return;
    }
    ASSERT_EQ(runtime.released.size(), 2 * colours.size());
    for (std::size_t f = 0; f < colours.size(); ++f) {
        for (std::size_t e = 0; e < 2; ++e) {
            SCOPED_TRACE(testing::Message() << "frame " << f << " eye " << e);
            const Runtime::Shown& s = runtime.released[2 * f + e];
            EXPECT_EQ(s.chain, e);
            EXPECT_EQ(s.image, std::uint32_t(f % 3));
            ExpectPixel(s.centre, colours[f][e], "released image");
        }
    }
    ASSERT_FALSE(runtime.endedLayers.empty());
    EXPECT_EQ(runtime.endedLayers.back(), (std::vector<XrStructureType>{XR_TYPE_COMPOSITION_LAYER_PROJECTION}));
    EXPECT_EQ(runtime.endedViews.back()[1].subImage.imageRect.extent.width, std::int32_t(kEyeWidth));

    // Haptics and passthrough on the same session.
    device->ApplyHapticFeedback(1, Vec3f(0.25f, 100.0f, 0.5f));
    ASSERT_FALSE(runtime.haptics.empty());
    EXPECT_FLOAT_EQ(runtime.haptics.back().amplitude, 0.5f);
    device->StartPassthrough();
    EXPECT_TRUE(device->IsPassthroughEnabled());
    ASSERT_EQ(device->UpdateFrame(CameraView{}, 1.0f), VR::UpdateStatus::Ok);
    Frame({{{10, 20, 30, 255}, {30, 20, 10, 255}}});
    EXPECT_EQ(runtime.endedLayers.back(), (std::vector<XrStructureType>{XR_TYPE_COMPOSITION_LAYER_PASSTHROUGH_FB,
                                                                        XR_TYPE_COMPOSITION_LAYER_PROJECTION}));
    EXPECT_EQ(runtime.projectionFlags.back(), 6u);
    ExpectPixel(runtime.released.back().centre, {30, 20, 10, 255}, "eye 1 under passthrough");

    // The mirror: the left eye's target copied into the window.
    const render::ResourceHandle* left = device->GetRenderTarget(0);
    ASSERT_NE(left, nullptr);
    const render::RectI whole{0, 0, std::int32_t(kEyeWidth), std::int32_t(kEyeHeight)};
    ASSERT_TRUE(graphics->BlitRenderTarget(left, nullptr, whole, whole));
    ExpectPixel(WindowCentre().data(), {10, 20, 30, 255}, "window");

    // The device goes: its chains are destroyed and the runtime deletes its images;
    // the back end deleted none of them before.
    std::vector<std::uint32_t> names;
    for (const Runtime::Chain& c : runtime.chains) {
        for (std::uint32_t n : c.textures) {
            EXPECT_TRUE(render::gl::glIsTexture(n)) << n;
            names.push_back(n);
        }
    }
    eyes.Clear();
    device.reset();
    for (const Runtime::Chain& c : runtime.chains) {
        EXPECT_TRUE(c.destroyed);
    }
    for (std::uint32_t n : names) {
        EXPECT_FALSE(render::gl::glIsTexture(n)) << n;
    }
}

// Layered attachments: a multiview target only where the driver has multiview; without
// it the back end makes none (the device then keeps two chains of plain images).
TEST_F(OpenXRGLTest, MultiviewTargetsNeedTheDriversMultiview) {
    const auto texture = [&](PixelFormat format, std::uint32_t layers) {
        render::TextureDesc t{layers > 1 ? render::TextureType::Texture2DArray : render::TextureType::Texture2D,
                              format};
        t.usageBits = format == PixelFormat::RGBA8888 ? 16u : 32u;
        t.width = kEyeWidth;
        t.height = kEyeHeight;
        t.depth = t.mipLevels = 1;
        t.layers = layers;
        return gl->CreateTexture(t, nullptr, false, "eyes");
    };
    const render::ResourceHandle depth = texture(PixelFormat::Depth24Stencil8, 2);
    const render::ResourceHandle colour = texture(PixelFormat::RGBA8888, 2);
    const render::ResourceHandle flat = texture(PixelFormat::RGBA8888, 1);
    ASSERT_TRUE(depth.IsValid() && colour.IsValid() && flat.IsValid());
    const render::RenderTargetDesc desc{kEyeWidth, kEyeHeight, 1, 0,
                                        render::RTAttachmentDepthAndStencil | render::RTAttachmentColor0};
    const std::vector<render::ResourceHandle> layered{depth, colour};
    const render::ResourceHandle target = gl->CreateMultiviewRenderTarget(desc, layered, "multiview eyes");
    EXPECT_EQ(graphics->MultiViewAvailable(), gl->GetCaps().multiViewSupported);
    if (!gl->GetCaps().multiViewSupported) {
        EXPECT_FALSE(target.IsValid());
    } else {
        ASSERT_TRUE(target.IsValid());
        render::RenderTargetBase* storage = gl->GetRenderTargetStorage(target);
        ASSERT_NE(storage, nullptr);
        for (const render::AttachmentEntry& a : storage->Attachments()) {
            EXPECT_TRUE(a.multiview);
            EXPECT_EQ(a.layerCount, 2u);
        }
    }
    // Attachments that are not all 2D arrays of one layer count never make one.
    const std::vector<render::ResourceHandle> mixed{depth, flat};
    EXPECT_FALSE(gl->CreateMultiviewRenderTarget(desc, mixed, "mixed").IsValid());
    EXPECT_FALSE(gl->CreateMultiviewRenderTarget(desc, {}, "none").IsValid());
    // Through the VR graphics: layered attachments without multiview give the layered
    // target of the plain path.
    const render::ResourceHandle viaGraphics = graphics->CreateRenderTarget(
        kEyeWidth, kEyeHeight, desc.attachments, layered, "VR render target eye 0, texture 0");
    ASSERT_TRUE(viaGraphics.IsValid());
    if (!gl->GetCaps().multiViewSupported) {
        for (const render::AttachmentEntry& a : gl->GetRenderTargetStorage(viaGraphics)->Attachments()) {
            EXPECT_FALSE(a.multiview);
        }
    }
}

// A target made by another back end resolves into no view of this context.
TEST_F(OpenXRGLTest, ATargetOfAnotherBackEndResolvesToNothing) {
    render::BackendNull other{render::BackendParams{}};
    render::TextureDesc t{render::TextureType::Texture2D, PixelFormat::RGBA8888};
    t.usageBits = 16;
    t.width = kEyeWidth;
    t.height = kEyeHeight;
    t.depth = t.layers = t.mipLevels = 1;
    const std::vector<render::ResourceHandle> textures{other.CreateTexture(t, nullptr, false, "foreign")};
    const render::ResourceHandle foreign = other.CreateRenderTarget(
        render::RenderTargetDesc{kEyeWidth, kEyeHeight, 1, 0, render::RTAttachmentColor0}, textures, "foreign");
    ASSERT_TRUE(foreign.IsValid());
    EXPECT_TRUE(ctx.CreateRenderTargetViews(foreign).IsEmpty());
    EXPECT_TRUE(ctx.CreateRenderTargetViews(render::ResourceHandle{}).IsEmpty());
}

} // namespace
} // namespace yq::studio
