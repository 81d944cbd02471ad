// VR swap chains on a real GL context (xvfb-run on Mesa) against fake runtimes:
// runtime texture names become back-end textures that never delete them, format
// choice follows the requester's order, failures undo the whole call, and eye
// textures reach the compositor.

#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace yq::render {
namespace {

// ---- one fake runtime for all three tables ----
struct FakeRuntime {
    // Reported by XrFormats in this order. A test that leaves it empty makes the runtime offer no
    // format at all.
    std::vector<std::int64_t> formats;
    std::vector<std::uint32_t> names; // GL names the runtime hands out
    // Shared by XrCreate, OvrCreate and OvrMirror. A negative value makes XrCreate hand back a
    // null chain, while the two Oculus calls still set their out pointer.
    std::int32_t createResult = 0;
    // Shared by the chain and the mirror buffer query, so one setting fails both.
    std::int32_t bufferResult = 0;
    std::int32_t submitResult = 0;
    std::uint32_t token = 1;
    // Counts chains and mirrors of either runtime together, so a test that fails a chain and then
    // a mirror sees 1 and then 2.
    int destroyed = 0;
    int interfaces = 0;
    std::vector<std::int32_t> submittedEyes;
    // A copy, so a test can read it after the call that passed the record has returned.
    XrSwapchainCreateRecord lastCreate;
};
// The runtime tables hold plain function pointers, which cannot capture anything, so the callbacks
// reach their state through this pointer. It is set only between SetUp and TearDown, and the
// callbacks dereference it without a check.
FakeRuntime* g_fake = nullptr;
// Only its address matters: it is the handle for each chain and mirror handed out, so tests can
// compare a result with &g_chain.
int g_chain = 0;

// The count is the full number of formats whatever the capacity, so a call with capacity 0 just
// asks for the size. With three formats and capacity 2, count becomes 3 and two entries are
// written.
std::int32_t XrFormats(void*, std::uint32_t capacity, std::uint32_t* count, std::int64_t* out) {
    *count = std::uint32_t(g_fake->formats.size());
    for (std::uint32_t i = 0; i < capacity && i < g_fake->formats.size(); ++i)
        out[i] = g_fake->formats[i];
    return 0;
}
std::int32_t XrCreate(void*, const XrSwapchainCreateRecord* info, void** chain) {
    // Recorded before the result is looked at, so a refused creation leaves its record too.
    g_fake->lastCreate = *info;
    *chain = g_fake->createResult < 0 ? nullptr : &g_chain;
    return g_fake->createResult;
}
// A null chain, which is what XrCreate leaves on failure, is answered with -2. That differs from
// the creation error, so a log shows which of the two calls failed.
std::int32_t XrImages(void* chain, std::uint32_t capacity, std::uint32_t* count, XrSwapchainImageGLRecord* out) {
    if (!chain)
        return -2;
    *count = std::uint32_t(g_fake->names.size());
    for (std::uint32_t i = 0; i < capacity && i < g_fake->names.size(); ++i)
        out[i].image = g_fake->names[i];
    return 0;
}
std::int32_t XrDestroy(void*) {
    ++g_fake->destroyed;
    return 0;
}
const XrFunctions kXr{XrFormats, XrCreate, XrImages, XrDestroy};

std::int32_t OvrCreate(void*, const OvrTextureSwapChainDesc*, void** chain) {
    *chain = &g_chain;
    return g_fake->createResult;
}
std::int32_t OvrLength(void*, void*, std::int32_t* length) {
    *length = std::int32_t(g_fake->names.size());
    return 0;
}
// The index must be below the length that OvrLength reports; it is not checked here.
std::int32_t OvrBuffer(void*, void*, std::int32_t index, std::uint32_t* texture) {
    if (g_fake->bufferResult < 0)
        return g_fake->bufferResult; // the name is left as it was
    *texture = g_fake->names[std::size_t(index)];
    return 0;
}
void OvrDestroy(void*, void*) { ++g_fake->destroyed; }
std::int32_t OvrMirror(void*, const OvrMirrorTextureDesc*, void** mirror) {
    *mirror = &g_chain;
    return g_fake->createResult;
}
// Unlike OvrBuffer, this writes the name even when bufferResult reports failure, so the caller has
// to go by the result and not by the name.
std::int32_t OvrMirrorBuffer(void*, void*, std::uint32_t* texture) {
    *texture = g_fake->names.empty() ? 0 : g_fake->names[0];
    return g_fake->bufferResult;
}
// OvrDestroy fills two entries, one for chains and one for mirrors, and both add to the same
// counter.
const OvrFunctions kOvr{OvrCreate, OvrLength, OvrBuffer, OvrDestroy, OvrMirror, OvrMirrorBuffer, OvrDestroy};

int g_compositor = 0;
// Each request is counted so that a test can tell a kept compositor from one asked for again.
void* VrInterface(const char*, std::int32_t*) {
    ++g_fake->interfaces;
    return &g_compositor;
}
std::uint32_t VrToken() { return g_fake->token; }
std::int32_t VrSubmit(void*, std::int32_t eye, const VrCompositorTexture*, const void*, std::int32_t) {
    // The eye is recorded before the answer is given, so a rejected submission shows up here as
    // well.
    g_fake->submittedEyes.push_back(eye);
    return g_fake->submitResult;
}
const VrCompositorFunctions kVr{VrInterface, VrToken, VrSubmit};

class GLVrSwapChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT here keeps the test body from running, but gtest still calls
        // TearDown, which therefore has to cope with a null window and back end.
        if (!sdl::Init(sdl::INIT_VIDEO))
            GTEST_SKIP() << "no display: " << sdl::GetError();
        window = sdl::CreateWindow("GL VR test", 32, 32, sdl::WINDOW_OPENGL | sdl::WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << sdl::GetError();
        BackendParams params;
        params.type = BackendType::GL;
        params.windowObject = window;
        owned = CreateBackend(params);
        ASSERT_TRUE(owned);
        // The cast holds because BackendType::GL was requested above. Ownership stays with owned.
        backend = static_cast<BackendGL*>(owned.get());
        // The runtime's own textures: real GL names the back end must never delete.
        fake.names.resize(3);
        // These calls need a current GL context, so they come after the back end has been created.
        gl::glGenTextures(GLsizei(fake.names.size()), fake.names.data());
        for (std::uint32_t name : fake.names) {
            // A generated name becomes a texture object only when it is first bound. Without this
            // bind, glIsTexture in TearDown would answer false for a name that nobody deleted.
            gl::glBindTexture(GL_TEXTURE_2D, name);
            gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        gl::glBindTexture(GL_TEXTURE_2D, 0);
        g_fake = &fake;
        SetXrFunctions(&kXr);
        SetOvrFunctions(&kOvr);
        SetVrCompositorFunctions(&kVr);
    }
    void TearDown() override {
        SetXrFunctions(nullptr);
        SetOvrFunctions(nullptr);
        SetVrCompositorFunctions(nullptr);
        g_fake = nullptr;
        if (backend) {
            // The check and the deletion below need the context, so both run before the back end
            // is released. The window goes last because the back end was created on it.
            for (std::uint32_t name : fake.names)
                EXPECT_TRUE(gl::glIsTexture(name)) << "the runtime's texture " << name << " survived";
            gl::glDeleteTextures(GLsizei(fake.names.size()), fake.names.data());
        }
        owned.reset();
        if (window)
            sdl::DestroyWindow(window);
        sdl::QuitSubSystem(sdl::INIT_VIDEO);
    }

    FakeRuntime fake;
    sdl::Window* window = nullptr;
    std::unique_ptr<Backend> owned;
    // Points into owned, and stays null when SetUp stops early.
    BackendGL* backend = nullptr;
};

TEST_F(GLVrSwapChainTest, FormatChoiceFollowsTheRequesterAndSkipsUnknownFormats) {
    yq::test::LogCapture log;
    // The runtime lists RGBA8 first, then an unknown compressed format, then sRGB.
    fake.formats = {GL_RGBA8, 0x8E8C, GL_SRGB8_ALPHA8};
    // The runtime offers both formats and lists RGBA8 first, yet sRGB must win because the
    // requester names it first.
    const std::array<PixelFormat, 2> srgbFirst = {PixelFormat::SRGB888A8, PixelFormat::RGBA8888};
    EXPECT_EQ(backend->OpenXRGetSwapchainFormat(nullptr, srgbFirst), PixelFormat::SRGB888A8);
    EXPECT_TRUE(log.Contains("(GL const=0x8E8C)")) << log.Text();
    EXPECT_TRUE(log.Contains("Selected swapchain format=SRGB888A8")) << log.Text();
    const std::array<PixelFormat, 1> absent = {PixelFormat::R32f};
    EXPECT_EQ(backend->OpenXRGetSwapchainFormat(nullptr, absent), PixelFormat::Unknown);
    // The request before this one also ended in Unknown. With the log cleared, the line found
    // below can only come from the empty request.
    log.Clear();
    EXPECT_EQ(backend->OpenXRGetSwapchainFormat(nullptr, {}), PixelFormat::Unknown);
    EXPECT_TRUE(log.Contains("Selected swapchain format=Unknown")) << log.Text();
}

TEST_F(GLVrSwapChainTest, OpenXRSwapchainsWrapEveryImageOrNone) {
    yq::test::LogCapture log;
    // An array size of 0 counts as 1 and gives a plain 2D texture with one layer. Only the size 2
    // row expects an array texture, with two layers.
    const struct {
        std::uint32_t arraySize;
        TextureType type;
        std::uint32_t layers;
    } cases[] = {{1, TextureType::Texture2D, 1}, {0, TextureType::Texture2D, 1}, {2, TextureType::Texture2DArray, 2}};
    for (const auto& c : cases) {
        // A GL name keeps the target it was first bound to, so the 2D names from SetUp cannot be
        // rebound as arrays. The new names replace them in fake.names, which is also where
        // TearDown looks.
        if (c.arraySize == 2) {
            // A layered chain needs layered textures of its own.
            gl::glDeleteTextures(GLsizei(fake.names.size()), fake.names.data());
            gl::glGenTextures(GLsizei(fake.names.size()), fake.names.data());
            for (std::uint32_t name : fake.names) {
                gl::glBindTexture(GL_TEXTURE_2D_ARRAY, name);
                gl::glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 16, 16, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            }
            gl::glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        }
        std::vector<TextureRef> refs;
        void* chain = backend->OpenXRCreateSwapchain(refs, nullptr, PixelFormat::RGBA8888, 16, 16, 1, c.arraySize);
        ASSERT_EQ(chain, &g_chain) << c.arraySize << ": " << log.Text();
        ASSERT_EQ(refs.size(), 3u);
        EXPECT_EQ(fake.lastCreate.usageFlags, 0x21u);
        // The back end's RGBA8888 reaches the runtime as the GL constant, widened to 64 bits.
        EXPECT_EQ(fake.lastCreate.format, std::int64_t(GL_RGBA8));
        for (const TextureRef& r : refs) {
            ASSERT_NE(r.storage, nullptr);
            EXPECT_EQ(r.storage->GetDescription().type, c.type) << c.arraySize;
            EXPECT_EQ(r.storage->GetDescription().layers, c.layers) << c.arraySize;
        }
        EXPECT_EQ(refs[2].storage->GetDebugName(), "OpenXR swapchain texture #2");
    }
    // An image the back end cannot adopt (name 0) undoes the call and destroys the chain.
    fake.names.push_back(0);
    std::vector<TextureRef> refs;
    // The list now holds three good names followed by 0, so three images can be wrapped before the
    // fourth fails, and refs must still come back empty. The array size is 2 because the loop left
    // layered textures behind.
    EXPECT_EQ(backend->OpenXRCreateSwapchain(refs, nullptr, PixelFormat::RGBA8888, 16, 16, 1, 2), nullptr);
    EXPECT_TRUE(refs.empty());
    // Exactly one: the chains made in the loop were not destroyed when their refs went out of
    // scope.
    EXPECT_EQ(fake.destroyed, 1);
    // TearDown expects each listed name to be a live texture, which 0 never is.
    fake.names.pop_back();
    // A refused creation logs each failed call and returns nothing.
    log.Clear();
    fake.createResult = -8;
    EXPECT_EQ(backend->OpenXRCreateSwapchain(refs, nullptr, PixelFormat::RGBA8888, 16, 16, 1, 1), nullptr);
    EXPECT_TRUE(refs.empty());
    EXPECT_TRUE(log.Contains("XR error: -8")) << log.Text();
    // In this fake -2 comes only from XrImages given a null chain, so the images are still asked
    // for after the creation has failed.
    EXPECT_TRUE(log.Contains("XR error: -2")) << log.Text();
}

TEST_F(GLVrSwapChainTest, OculusChainsAndMirrorsUndoEverythingOnFailure) {
    std::uint32_t length = 0;
    const TextureRef* textures = nullptr;
    OvrTextureSwapChainDesc desc;
    desc.format = kOvrFormatRGBA8Srgb;
    desc.width = 16;
    desc.height = 16;
    ASSERT_EQ(backend->OculusCreateTextureSwapChain(length, textures, nullptr, 0, desc), &g_chain);
    ASSERT_EQ(length, 3u);
    ASSERT_NE(textures, nullptr);
    // The sRGB format in the request comes back described as plain RGBA8888.
    EXPECT_EQ(textures[0].storage->GetDescription().format, PixelFormat::RGBA8888);
    EXPECT_EQ(textures[0].storage->GetDescription().usageBits, 16u);
    EXPECT_EQ(textures[1].storage->GetDebugName(), "Oculus swapchain texture #1");
    // A failed buffer query gives no name to wrap: the chain is destroyed, nothing returned.
    fake.bufferResult = -1;
    // Still 3 from the first chain; cleared so that the check below shows the failed call reports
    // no textures.
    length = 0;
    EXPECT_EQ(backend->OculusCreateTextureSwapChain(length, textures, nullptr, 0, desc), nullptr);
    EXPECT_EQ(length, 0u);
    // Only the failed chain was destroyed; the first one is still held.
    EXPECT_EQ(fake.destroyed, 1);
    // Mirror textures: a failed buffer query is logged and destroys the mirror.
    yq::test::LogCapture log;
    TextureRef mirror;
    OvrMirrorTextureDesc m;
    m.format = kOvrFormatRGBA8Srgb;
    m.width = 16;
    m.height = 16;
    // OvrMirrorBuffer supplies a usable name along with its error here, so this passes only if the
    // result is honoured.
    EXPECT_EQ(backend->OculusCreateMirrorTexture(mirror, nullptr, m), nullptr);
    EXPECT_TRUE(log.Contains("ovr_GetMirrorTextureBufferGL failed")) << log.Text();
    EXPECT_EQ(fake.destroyed, 2);
    fake.bufferResult = 0;
    EXPECT_EQ(backend->OculusCreateMirrorTexture(mirror, nullptr, m), &g_chain);
    ASSERT_NE(mirror.storage, nullptr);
    EXPECT_EQ(mirror.storage->GetDebugName(), "Oculus mirror texture");
    // Without a runtime every operation reports failure.
    SetOvrFunctions(nullptr);
    // The fake would succeed now that bufferResult is 0 again, so the null result is due to the
    // missing table alone.
    EXPECT_EQ(backend->OculusCreateTextureSwapChain(length, textures, nullptr, 0, desc), nullptr);
}

TEST_F(GLVrSwapChainTest, EyeTexturesReachTheCompositor) {
    TextureRef ref;
    // The description matches the 16 by 16 RGBA8 texture, with one level, that SetUp stored under
    // this name.
    TextureDesc d{TextureType::Texture2D, PixelFormat::RGBA8888};
    d.width = 16;
    d.height = 16;
    d.depth = 1;
    d.layers = 1;
    d.mipLevels = 1;
    ref.handle = backend->AdoptExternalTextureWithStorage(d, fake.names[0], &ref.storage);
    ASSERT_NE(ref.storage, nullptr);
    // An eye index of 2 reaches the compositor as 1. An answer of 101 still counts as success,
    // whereas 105 makes the call fail.
    const struct {
        std::uint32_t eye;
        std::int32_t answer;
        bool ok;
        std::int32_t submitted;
    } cases[] = {{0, 0, true, 0}, {1, 0, true, 1}, {2, 101, true, 1}, {0, 105, false, 0}};
    for (const auto& c : cases) {
        fake.submitResult = c.answer;
        EXPECT_EQ(backend->OpenVRSubmit(c.eye, ref.storage), c.ok) << c.eye << " " << c.answer;
        // The last row expects 0 where the row before it left 1, which shows that the failed
        // submission did reach the compositor.
        EXPECT_EQ(fake.submittedEyes.back(), c.submitted);
    }
    EXPECT_EQ(fake.interfaces, 1) << "the compositor is kept while OpenVR stays initialised";
    // submitResult is still 105 from the last row, so the submission fails again. What changes is
    // the token, and that makes the back end fetch the compositor a second time.
    fake.token = 2;
    EXPECT_FALSE(backend->OpenVRSubmit(0, ref.storage)) << "the compositor still answers 105";
    EXPECT_EQ(fake.interfaces, 2) << "a new initialisation asks again";
}

} // namespace
} // namespace yq::render
