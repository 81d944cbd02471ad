// The OpenGL back end against a fake driver and window system: version parsing,
// the entry-point loader, start-up decisions (depth, swap interval, debug level,
// staging), presentation fences, failed swaps and surface queries.

#include "Core/File/LogCapture.h"
#include "Core/Thread/YQLog.h"
#include "FakeGL.h"
#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/OpenGL/StorageGL.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace yq::render {
namespace {

using fakegl::FakeDriver;
using fakegl::FakePlatform;

// A version is read only when the digits open the string or follow the exact prefix "OpenGL ES "
// with its trailing space. So "OpenGL ES " alone sets es but leaves 0.0, while "OpenGL ES" without
// the space is not taken as ES at all. A missing minor counts as 0 ("3" and "3." both give 3.0),
// and a number too long to be a version gives 0.0 rather than an overflowed value.
TEST(ParseGLVersionTest, DriverStringsOfEveryShape) {
    struct Case {
        const char* text;
        int major, minor;
        bool es;
    } cases[] = {
        {"4.6.0 NVIDIA 535.54", 4, 6, false},
        {"4.5 (Core Profile) Mesa 22.3.6", 4, 5, false},
        {"OpenGL ES 3.2 Mesa 22.3.6", 3, 2, true},
        {"3", 3, 0, false},
        {"3.", 3, 0, false},
        {"", 0, 0, false},
        {"OpenGL ES ", 0, 0, true},
        {"OpenGL ES", 0, 0, false},
        {"vendor 4.6", 0, 0, false},
        {"99999999.1", 0, 0, false},
        {".5", 0, 0, false},
    };
    for (const Case& c : cases) {
        const GLVersion v = ParseGLVersion(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.es, c.es) << c.text;
    }
    // A driver may return no version string at all, so null is valid input and reads as 0.0.
    EXPECT_EQ(ParseGLVersion(nullptr).major, 0);
    // The major number decides first and the minor only on a tie: 4.5 passes 3.3, while 3.0 fails
    // 3.1. A default version is 0.0, below even 1.0, which is what lets an unreadable string
    // switch off version-gated functions.
    EXPECT_TRUE(GLVersion({4, 5}).AtLeast(3, 3));
    EXPECT_FALSE(GLVersion({3, 0}).AtLeast(3, 1));
    EXPECT_FALSE(GLVersion({}).AtLeast(1, 0));
}

// Entry points are global function pointers shared by the whole test binary. They are cleared
// before each test so nothing loaded earlier can satisfy a check, and again after it because the
// sources here hand out addresses of local ints that die with the test body.
class GLLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { ResetGLEntryPoints(); }
    void TearDown() override { ResetGLEntryPoints(); }
};

TEST_F(GLLoaderTest, SuffixFallbackAndNoSearchAfterACoreHit) {
    // Counts how often each name is requested. Reading with operator[] inserts a zero entry, so
    // the check that a name was never requested uses count() instead.
    std::map<std::string, int> asked;
    // The two ints only supply distinct addresses to compare. They are not functions, so the
    // pointers loaded from them must not be called.
    int arbFunction = 0;
    int coreFunction = 0;
    const GLProcAddressSource source = [&](const char* name) -> void* {
        ++asked[name];
        const std::string n = name;
        if (n == "glGenBuffersARB")
            return &arbFunction;
        if (n == "glBindBuffer")
            return &coreFunction;
        return nullptr;
    };
    // With a null extension predicate the version alone decides, and 3.3 covers the buffer
    // functions. glGenBuffers is asked for under its plain name first, gets null, and is then
    // found as glGenBuffersARB.
    LoadExts(source, GLVersion{3, 3}, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(gl::glGenBuffers), &arbFunction);
    EXPECT_EQ(asked["glGenBuffers"], 1);
    EXPECT_EQ(reinterpret_cast<void*>(gl::glBindBuffer), &coreFunction);
    EXPECT_EQ(asked.count("glBindBufferARB"), 0u) << "no suffix search after a core hit";
    EXPECT_EQ(asked["glDeleteBuffersIMG"], 1) << "every suffix is tried before giving up";
    EXPECT_EQ(gl::glDeleteBuffers, nullptr);
}

TEST_F(GLLoaderTest, OnlyWhatTheVersionOrAnExtensionProvidesIsLoaded) {
    yq::test::LogCapture log;
    int any = 0;
    // Like glXGetProcAddress: an address for every name.
    const GLProcAddressSource source = [&](const char*) -> void* { return &any; };
    // The predicate denies every extension, so the version is the only way in. Since the source
    // answers every name, a non-null address proves nothing about support, and the loader has to
    // apply the gate itself.
    LoadExts(source, GLVersion{3, 3}, [](std::string_view) { return false; });
    EXPECT_NE(gl::glGenVertexArrays, nullptr);
    EXPECT_NE(gl::glGenSamplers, nullptr);
    EXPECT_EQ(gl::glBufferStorage, nullptr) << "4.4 function on a 3.3 context";
    EXPECT_EQ(gl::glDrawElementsIndirect, nullptr);
    // The trailing newline in the expected text makes each name match as a whole rather than as
    // the start of a longer one.
    for (const char* name : {"glDebugMessageCallback", "glDebugMessageInsert", "glDebugMessageControl",
                             "glPushDebugGroup", "glPopDebugGroup", "glObjectLabel", "glGetTextureSubImage"})
        EXPECT_TRUE(log.Contains(std::string("warning|Failed to load function ") + name + "\n")) << name;
    EXPECT_EQ(gl::glObjectLabel, nullptr);
    // A silent failure for the non-optional ones.
    EXPECT_FALSE(log.Contains("glBufferStorage"));

    // Without this the glObjectLabel warning from the first load would still be in the log and the
    // negative check below would fail.
    log.Clear();
    // The context is still 3.3, so these two functions come in through their extensions alone.
    LoadExts(source, GLVersion{3, 3}, [](std::string_view e) { return e == "GL_ARB_buffer_storage" || e == "GL_KHR_debug"; });
    EXPECT_NE(gl::glBufferStorage, nullptr);
    EXPECT_NE(gl::glObjectLabel, nullptr);
    EXPECT_FALSE(log.Contains("glObjectLabel"));

    // An unparsable version gates everything off.
    LoadExts(source, ParseGLVersion("garbage"), nullptr);
    // glGenBuffers was loaded by the calls above, so null here also shows that a load overwrites
    // pointers from an earlier one instead of leaving them in place.
    EXPECT_EQ(gl::glGenBuffers, nullptr);
}

TEST_F(GLLoaderTest, AMissingCoreFunctionIsReported) {
    yq::test::LogCapture log;
    int any = 0;
    // One null address is enough to make the result false. The message names the function, so a
    // failed start can be traced to it.
    EXPECT_FALSE(LoadCoreFunctions([&](const char* n) -> void* { return std::string(n) == "glClear" ? nullptr : &any; }));
    EXPECT_TRUE(log.Contains("error|Failed to load function glClear"));
    EXPECT_TRUE(LoadCoreFunctions([&](const char*) -> void* { return &any; }));
}

// Runs a real BackendGL over a fake driver that the GL stubs reach through FakeDriver::Current().
// The driver lives for the whole test, so its recorded state and settings carry over from one
// Start to the next, while each Start makes a fresh platform with empty records.
class BackendGLTest : public ::testing::Test {
protected:
    void SetUp() override { FakeDriver::Current() = &driver; }
    void TearDown() override {
        // The order matters. The back end's destructor releases GL objects through the entry
        // points, and those reach the driver through Current(), so the back end goes first, then
        // the pointers, then the driver.
        backend.reset();
        ResetGLEntryPoints();
        FakeDriver::Current() = nullptr;
    }
    // Builds and initialises a back end; the platform stays reachable.
    bool Start(const GraphicsOptions& options = {}) {
        auto p = std::make_unique<FakePlatform>(driver);
        platform = p.get();
        configure(*platform);
        backend = std::make_unique<BackendGL>(std::move(p));
        BackendParams params;
        params.type = BackendType::GL;
        params.options = options;
        return backend->Init(params);
    }
    FakeDriver driver;
    // Applied on every Start and kept until reassigned, so a test that made the platform fail has
    // to put a neutral function back before it starts again.
    std::function<void(FakePlatform&)> configure = [](FakePlatform&) {};
    // Not owned: it points into the current back end and is stale once that is reset or replaced
    // by another Start.
    FakePlatform* platform = nullptr;
    std::unique_ptr<BackendGL> backend;
};

// The attachment masks share the value 8 and differ by one bit: 8 + 2 = 10 with depth alone, 8 + 4
// = 12 with depth and stencil. Asking for stencil also changes the depth request from 32 bits to
// 24.
TEST_F(BackendGLTest, DepthModesChooseBitsAndDefaultAttachments) {
    struct Case {
        DepthBufferMode mode;
        int depth, stencil;
        std::uint64_t attachments;
    } cases[] = {
        {DepthBufferMode::None, 0, 0, 8},
        {DepthBufferMode::DepthOnly, 32, 0, 10},
        {DepthBufferMode::DepthAndStencil, 24, 8, 12},
    };
    for (const Case& c : cases) {
        GraphicsOptions o;
        o.depthBufferMode = c.mode;
        ASSERT_TRUE(Start(o));
        // Each Start has its own platform, so exactly one request means the context was obtained
        // at the first attempt, without a retry at other settings.
        ASSERT_EQ(platform->requests.size(), 1u);
        const sdl::GLContextRequest& r = platform->requests[0];
        // The request is for 3.3 in every depth mode; the version the driver then reports can be
        // higher.
        EXPECT_EQ(r.major, 3);
        EXPECT_EQ(r.minor, 3);
        EXPECT_EQ(r.depthBits, c.depth);
        EXPECT_EQ(r.stencilBits, c.stencil);
        EXPECT_EQ(backend->GetDefaultRenderTargetAttachments(), c.attachments);
    }
    GraphicsOptions debug;
    debug.debugLevel = 2;
    ASSERT_TRUE(Start(debug));
    EXPECT_TRUE(platform->requests[0].debug);
}

// Default makes no swap-interval call at start-up and leaves the window system's own setting
// alone. Adaptive asks for -1 and, only if that is refused, falls back to 1, hence the two calls
// in the last row. A refused value of 99 matches no interval used, so nothing is refused in those
// rows.
TEST_F(BackendGLTest, SwapIntervalAtStartUp) {
    struct Case {
        VSyncMode mode;
        int refused;
        std::vector<int> calls;
    } cases[] = {
        {VSyncMode::Default, 99, {}},
        {VSyncMode::Enabled, 99, {1}},
        {VSyncMode::Disabled, 99, {0}},
        {VSyncMode::Adaptive, 99, {-1}},
        {VSyncMode::Adaptive, -1, {-1, 1}},
    };
    for (const Case& c : cases) {
        // The lambda holds a reference to the loop's case, so it is valid only for the Start in
        // this iteration. It is replaced below before the next one.
        configure = [&c](FakePlatform& p) { p.refusedInterval = c.refused; };
        GraphicsOptions o;
        o.vsyncMode = c.mode;
        ASSERT_TRUE(Start(o));
        EXPECT_EQ(platform->intervals, c.calls) << int(c.mode);
    }
    yq::test::LogCapture log;
    configure = [](FakePlatform& p) { p.refusedInterval = 0; };
    GraphicsOptions o;
    o.vsyncMode = VSyncMode::Disabled;
    ASSERT_TRUE(Start(o)) << "a refused interval never fails start-up";
    EXPECT_TRUE(log.Contains("warning|Failed to set requested vsync mode"));
    // After start-up the refusal is handed back to the caller as false, where Init only logs a
    // warning and carries on.
    EXPECT_FALSE(backend->SetSwapInterval(VSyncMode::Disabled));
    // Changing to Default at run time does make a call, with interval 1, unlike start-up: by now
    // another interval may be in force, so doing nothing would not restore it.
    EXPECT_TRUE(backend->SetSwapInterval(VSyncMode::Default));
    EXPECT_EQ(platform->intervals.back(), 1);
}

// Levels 2 and 3 need the callback, the message control and a debug context together; lacking any
// one of them they drop to 1. Level 1 needs none of the three. A missing object-label function
// takes even a request for 3 down to 0.
TEST_F(BackendGLTest, DebugLevelDecisions) {
    // requested, callback, control, debug context, object label -> effective
    struct Case {
        std::uint8_t requested;
        bool callback, control, context, label;
        std::uint8_t effective;
    } cases[] = {
        {0, true, true, true, true, 0},  {1, false, false, false, true, 1}, {2, true, true, true, true, 2},
        {3, true, true, true, true, 3},  {2, true, false, true, true, 1},   {3, true, false, true, true, 1},
        {3, true, true, false, true, 1}, {3, false, true, true, true, 1},   {3, true, true, true, false, 0},
    };
    // The decision is a static function of its inputs, so the table can cover combinations without
    // starting a context for each.
    for (const Case& c : cases)
        EXPECT_EQ(BackendGL::DecideDebugLevel(c.requested, c.callback, c.control, c.context, c.label), c.effective)
            << int(c.requested) << c.callback << c.control << c.context << c.label;

    // Level 2 filters out notifications and low severities; level 3 lets them in.
    driver.integers[GL_CONTEXT_FLAGS] = GL_CONTEXT_FLAG_DEBUG_BIT;
    for (std::uint8_t level : {std::uint8_t(2), std::uint8_t(3)}) {
        // The driver outlives each Start, so states left by level 2 would otherwise be mistaken
        // for those set at level 3.
        driver.severityStates.clear();
        GraphicsOptions o;
        o.debugLevel = level;
        ASSERT_TRUE(Start(o));
        EXPECT_EQ(backend->GetFeatures().debugLevel, level);
        EXPECT_TRUE(backend->IsDebugMarkingEnabled());
        for (const auto& [severity, enabled] : driver.severityStates) {
            const bool quiet = severity == GL_DEBUG_SEVERITY_NOTIFICATION || severity == GL_DEBUG_SEVERITY_LOW;
            // At level 2 the low and notification severities must be switched off explicitly and
            // the other two on; at level 3 all four are on.
            EXPECT_EQ(enabled, quiet ? GLboolean(level >= 3) : GLboolean(GL_TRUE)) << int(level) << " " << severity;
        }
        // Guards the loop above, which would pass without checking anything if no severity had
        // been set.
        EXPECT_EQ(driver.severityStates.size(), 4u);
    }
    // Without a debug context: level 1 and a warning, but the callback and the
    // severity filter are set up all the same (the context check comes after them),
    // so a driver that reports on such a context is still heard.
    driver.integers[GL_CONTEXT_FLAGS] = 0;
    driver.debugControlCalls = 0;
    driver.severityStates.clear();
    yq::test::LogCapture log;
    GraphicsOptions o;
    o.debugLevel = 3;
    ASSERT_TRUE(Start(o));
    EXPECT_EQ(backend->GetFeatures().debugLevel, 1u);
    EXPECT_TRUE(log.Contains("OpenGL debug context requested, but it was not possible to create one"));
    // The filter follows the level requested, 3, and not the effective level 1 just checked. Using
    // the effective level here would silence the quiet severities.
    ASSERT_EQ(driver.severityStates.size(), 4u);
    for (const auto& [severity, enabled] : driver.severityStates) {
        const bool quiet = severity == GL_DEBUG_SEVERITY_NOTIFICATION || severity == GL_DEBUG_SEVERITY_LOW;
        EXPECT_EQ(enabled, GLboolean(GL_TRUE)) << severity << " quiet " << quiet; // level 3 asked: every severity
    }
}

// A frame begun by its caller first makes sure the frame replay (which also holds
// what the fullscreen passes share) exists; later frames reuse it.
TEST_F(BackendGLTest, BeginFrameMakesTheFrameReplayOnce) {
    ASSERT_TRUE(Start());
    EXPECT_FALSE(backend->HasFrameReplay()) << "made on first use, not by start-up";
    EXPECT_TRUE(backend->BeginFrame(0, 0, 0));
    ASSERT_TRUE(backend->HasFrameReplay());
    // The address is kept to prove identity: a replay rebuilt for the second frame while the first
    // still existed would sit elsewhere.
    const RenderFrameReplayGL* first = &backend->GetFrameReplayGL();
    backend->EndFrame();
    EXPECT_TRUE(backend->BeginFrame(1, 1, 0));
    EXPECT_EQ(&backend->GetFrameReplayGL(), first);
}

// Staging needs both an explicit 1 and a version of at least 3.1. The value -1 leaves the choice
// to the platform default, which is off, and 0 turns it off even on 4.5.
TEST_F(BackendGLTest, StagingDecisionsAndTheirMessage) {
    EXPECT_FALSE(BackendGL::DecideUploadStaging(-1, {4, 5}));
    EXPECT_FALSE(BackendGL::DecideUploadStaging(0, {4, 5}));
    EXPECT_TRUE(BackendGL::DecideUploadStaging(1, {3, 1}));
    EXPECT_FALSE(BackendGL::DecideUploadStaging(1, {3, 0}));
    yq::test::LogCapture log;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(log.Contains("info|RenderUploadStaging: off (platform default)"));
    GraphicsOptions o;
    o.uploadStaging = 1;
    log.Clear();
    ASSERT_TRUE(Start(o));
    EXPECT_TRUE(log.Contains("info|RenderUploadStaging: on (command line)"));
    EXPECT_EQ(backend->GetFeatures().stagedUploads, 1u);
}

TEST_F(BackendGLTest, IdentityCapabilitiesAndStatistics) {
    // Capturing starts before Start, because the identity lines and the format warning are written
    // during start-up.
    yq::test::LogCapture log;
    driver.extensions = {"GL_KHR_debug", "GL_EXT_texture_sRGB", "GL_EXT_texture_compression_s3tc"};
    driver.integers[GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT] = 256;
    driver.integers[GL_MAX_VERTEX_ATTRIBS] = 16;
    // DXT5 is promised by an extension; ETC2 is not: one warning, no flag changed.
    driver.compressedFormats = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA8_ETC2_EAC, 0x1234};
    ASSERT_TRUE(Start());
    EXPECT_TRUE(log.Contains(
        "warning|Compressed texture format PixelFormat::ETC2_RGBA is not detected as supported by GL ext"));
    EXPECT_FALSE(log.Contains("PixelFormat::DXT5 is not detected"));
    // Support is derived from the extensions, not from the driver's list of compressed formats, so
    // a format found only in that list is warned about and stays unsupported.
    EXPECT_FALSE(backend->IsPixelFormatSupported(PixelFormat::ETC2_RGBA));
    const std::string text = log.Text();
    const std::size_t r = text.find("info|Renderer: Fake renderer");
    const std::size_t v = text.find("info|Vendor: Fake vendor");
    const std::size_t ver = text.find("info|Version: 4.5 (Core Profile) Mesa 22.3.6");
    ASSERT_NE(r, std::string::npos);
    EXPECT_LT(r, v);
    EXPECT_LT(v, ver);
    EXPECT_EQ(backend->GetVersion().major, 4);
    // Shaders are written for 3.30, matching the 3.3 context requested, even though this driver
    // reports 4.5.
    EXPECT_EQ(backend->GetGlslVersionLine(), "#version 330 core\n");
    const BackendCaps caps = backend->GetCaps();
    EXPECT_EQ(caps.uniformBufferAlignment, 256);
    EXPECT_EQ(caps.drawingCommands, 7u);
    EXPECT_TRUE(caps.doubles);
    EXPECT_TRUE(caps.immutableBuffers);
    EXPECT_TRUE(backend->IsPixelFormatSupported(PixelFormat::SRGB888));
    EXPECT_TRUE(backend->IsPixelFormatSupported(PixelFormat::DXT5));
    EXPECT_FALSE(backend->IsPixelFormatSupported(PixelFormat::BGR888));
    EXPECT_FALSE(backend->IsPixelFormatSupported(PixelFormat::ETC_RGB));
    EXPECT_FALSE(backend->IsPixelFormatSupported(PixelFormat(47)));
    YQLog& stats = YQLog::Get();
    // The -1 passed in is a value none of these limits can have, so a limit recorded as 0 can be
    // told apart from one never recorded.
    EXPECT_EQ(stats.GetValue("Renderer/Limits/Uniform Buffer Alignment", -1.0f), 256.0f);
    EXPECT_EQ(stats.GetValue("Renderer/Limits/Max Vertex Attribs", -1.0f), 16.0f);
    EXPECT_EQ(stats.GetValue("Renderer/Limits/Max Compute U. Blocks", -1.0f), 0.0f) << "a rejected query records 0";
    EXPECT_TRUE(backend->HasExtension("GL_KHR_debug"));
    // Extension names are matched whole; a prefix of a present name does not count.
    EXPECT_FALSE(backend->HasExtension("GL_KHR"));
}

// Each block breaks start-up at a different stage: context creation, a required entry point, the
// version string, and the missing window. Wherever it breaks, the caller sees a plain false and
// the log names the cause.
TEST_F(BackendGLTest, StartUpFailures) {
    yq::test::LogCapture log;
    configure = [](FakePlatform& p) { p.contextOk = false; };
    EXPECT_FALSE(Start());
    EXPECT_TRUE(log.Contains("error|Failed to initialize OpenGL context"));

    // A context without fences (below 3.2 and no GL_ARB_sync) cannot present.
    configure = [](FakePlatform&) {};
    driver.version = "3.0 Mesa";
    // The extensions have to go as well as the version, since GL_ARB_sync would provide
    // glFenceSync on a 3.0 context.
    driver.extensions.clear();
    log.Clear();
    EXPECT_FALSE(Start());
    EXPECT_TRUE(log.Contains("error|Failed to load function glFenceSync"));
    EXPECT_TRUE(log.Contains("error|Failed to initialize OpenGL context"));

    // Garbage for a version: nothing version-gated is used.
    driver.version = "";
    log.Clear();
    EXPECT_FALSE(Start());
    EXPECT_TRUE(log.Contains("Failed to load function glGetStringi"));

    // Without a window the GL back end is not created at all.
    log.Clear();
    // This goes through the factory instead of Start, so no fake platform is supplied. Two
    // messages are expected because the failure is reported for the context and then for the
    // adapter.
    BackendParams params;
    params.type = BackendType::GL;
    EXPECT_FALSE(CreateBackend(params));
    EXPECT_TRUE(log.Contains("error|Failed to initialize OpenGL context"));
    EXPECT_TRUE(log.Contains("error|Failed to initialize OpenGL adapter"));
}

// Present polls the older fences before it adds its own. The first six calls therefore find 0 to 5
// unfinished and stay quiet, the seventh finds 6 and logs it, and the eighth finds 7. Exceeding
// the limit is only reported: the call still succeeds and its fence is still queued, which gives 8
// pending at the end.
TEST_F(BackendGLTest, PresentFencesWithAGpuThatNeverFinishes) {
    driver.waitResult = GL_TIMEOUT_EXPIRED;
    ASSERT_TRUE(Start());
    yq::test::LogCapture log;
    std::uint64_t index = 99;
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(backend->Present(&index));
        EXPECT_EQ(index, std::uint64_t(i));
    }
    EXPECT_FALSE(log.Contains("unfinished frames"));
    EXPECT_TRUE(backend->Present());
    EXPECT_TRUE(log.Contains("error|6 unfinished frames, swapchain length 6?"));
    EXPECT_TRUE(backend->Present());
    EXPECT_TRUE(log.Contains("error|7 unfinished frames, swapchain length 6?"));
    EXPECT_EQ(backend->GetPendingFenceCount(), 8u);
    EXPECT_EQ(backend->GetPresentCount(), 8u);

    // Once the GPU catches up every fence is retired and deleted.
    driver.waitResult = GL_ALREADY_SIGNALED;
    // The ninth call retires the eight signalled fences and then adds its own, leaving 1 pending
    // and 8 deleted.
    EXPECT_TRUE(backend->Present());
    EXPECT_EQ(backend->GetPendingFenceCount(), 1u);
    EXPECT_EQ(driver.fencesDeleted, 8);
}

// Waiting for a presented frame: its own fence, waited on for the time-out given,
// and left for Present to retire; an index without a fence is complete.
TEST_F(BackendGLTest, WaitForAPresentedFrameByIndex) {
    ASSERT_TRUE(Start());
    driver.waitResult = GL_TIMEOUT_EXPIRED;
    std::uint64_t index = 0;
    ASSERT_TRUE(backend->Present(&index));
    struct Case {
        const char* what;
        // The time-out is in nanoseconds, the unit of glClientWaitSync, so 5'000'000 is 5 ms. It
        // is passed on unchanged.
        std::uint64_t index, timeout;
        GLenum wait;
        bool complete, error;
    };
    const Case cases[] = {
        {"time-out 0, not signalled", index, 0, GL_TIMEOUT_EXPIRED, false, false},
        {"time-out expired", index, 5'000'000, GL_TIMEOUT_EXPIRED, false, false},
        {"signalled while waiting", index, 5'000'000, GL_CONDITION_SATISFIED, true, false},
        {"already signalled", index, 0, GL_ALREADY_SIGNALED, true, false},
        {"wait failed", index, 7, GL_WAIT_FAILED, false, true},
        {"index without a fence", index + 40, 7, GL_WAIT_FAILED, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        yq::test::LogCapture log;
        driver.waitResult = c.wait;
        // Overwritten only if a wait really happens, so the comparison below cannot pass on a
        // value left from the previous case.
        driver.lastWaitTimeout = ~0ull;
        EXPECT_EQ(backend->WaitForFrameRenderingIsComplete(c.index, c.timeout), c.complete);
        // An index without a fence causes no wait, so there is no time-out to compare. That row
        // sets GL_WAIT_FAILED on purpose: had a wait been made, it would have shown up as an error
        // and an incomplete frame.
        if (c.index == index) {
            EXPECT_EQ(driver.lastWaitTimeout, c.timeout);
        }
        EXPECT_EQ(log.Contains("error|glClientWaitSync failed"), c.error) << log.Text();
        EXPECT_EQ(backend->GetPendingFenceCount(), 1u) << "the fence stays for Present";
    }
}

// Releasing the GL objects before the context goes deletes every unfinished
// frame's fence; a second release (the destructor's) finds nothing left.
TEST_F(BackendGLTest, ReleasingGLResourcesDeletesEveryFenceOnce) {
    // Keeps the fences unsignalled, so that Present retires none of them and all three are still
    // pending at the release.
    driver.waitResult = GL_TIMEOUT_EXPIRED;
    ASSERT_TRUE(Start());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(backend->Present());
    ASSERT_EQ(backend->GetPendingFenceCount(), 3u);
    EXPECT_EQ(driver.fencesDeleted, 0);
    backend->ReleaseGLResources();
    EXPECT_EQ(backend->GetPendingFenceCount(), 0u);
    EXPECT_EQ(driver.fencesDeleted, 3);
    EXPECT_TRUE(backend->CheckResources());
    backend->ReleaseGLResources();
    // Destroyed here rather than in TearDown so that the deletion count can still be checked
    // afterwards.
    backend.reset();
    EXPECT_EQ(driver.fencesDeleted, 3);
}

// The context queries other parts of the back end ask: version bounds on a 4.5
// context, desktop rather than ES, and extensions found by a word in any case.
TEST_F(BackendGLTest, VersionBoundsAndExtensionSearch) {
    driver.extensions = {"GL_KHR_debug", "GL_ARB_timer_query", "GL_ARB_debug_output", "GL_EXT_texture_filter_anisotropic"};
    ASSERT_TRUE(Start());
    struct Case {
        bool applies;
        int major, minor;
        bool atLeast, atMost;
    } cases[] = {
        {true, 4, 5, true, true},  {true, 4, 4, true, false}, {true, 4, 6, false, true},
        {true, 3, 9, true, false}, {true, 5, 0, false, true}, {false, 4, 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.applies << " " << c.major << "." << c.minor);
        EXPECT_EQ(backend->VersionAtLeast(c.applies, c.major, c.minor), c.atLeast);
        EXPECT_EQ(backend->VersionAtMost(c.applies, c.major, c.minor), c.atMost);
    }
    EXPECT_TRUE(backend->IsDesktopGL());
    EXPECT_FALSE(backend->IsGLES());
    // The matches come back in alphabetical order, joined by a comma and a space, although the
    // driver lists GL_KHR_debug first. No match gives an empty string.
    EXPECT_EQ(backend->FindExtensions("DEBUG"), "GL_ARB_debug_output, GL_KHR_debug");
    EXPECT_EQ(backend->FindExtensions("Query"), "GL_ARB_timer_query");
    EXPECT_EQ(backend->FindExtensions("vulkan"), "");
}

// The index is written and the present count raised even when the swap fails. The first call
// returns false with index 0, so the next successful one gets 1 and no index is handed out twice.
TEST_F(BackendGLTest, AFailedSwapStillConsumesItsIndex) {
    ASSERT_TRUE(Start());
    platform->swapOk = false;
    yq::test::LogCapture log;
    std::uint64_t index = 99;
    EXPECT_FALSE(backend->Present(&index));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(backend->GetPresentCount(), 1u);
    EXPECT_TRUE(log.Contains("error|SwapBuffers failed: fake error"));
    platform->swapOk = true;
    EXPECT_TRUE(backend->Present(&index));
    EXPECT_EQ(index, 1u);
}

// Only the colour and alpha sizes choose the format. The depth and stencil columns vary between
// rows to show that they play no part: 8, 8, 8 with alpha 8 gives RGBA8888, and with alpha 0 gives
// RGB888.
TEST_F(BackendGLTest, SurfaceSizeAndFormat) {
    struct Case {
        sdl::GLFramebufferBits bits;
        PixelFormat format;
    } cases[] = {
        {{8, 8, 8, 8, 24, 8}, PixelFormat::RGBA8888}, {{8, 8, 8, 0, 24, 8}, PixelFormat::RGB888},
        {{10, 10, 10, 2, 0, 0}, PixelFormat::RGB10A2}, {{4, 4, 4, 4, 0, 0}, PixelFormat::RGBA4444},
        {{5, 6, 5, 0, 0, 0}, PixelFormat::RGB565},    {{5, 5, 5, 1, 0, 0}, PixelFormat::RGBA5551},
    };
    ASSERT_TRUE(Start());
    for (const Case& c : cases) {
        // Changed after start-up, which works because the framebuffer bits are read again on every
        // query rather than remembered from Init.
        platform->bits = c.bits;
        SwapChainInfo info;
        ASSERT_TRUE(backend->QuerySwapChainInfo(info));
        EXPECT_EQ(info.width, 640u);
        EXPECT_EQ(info.height, 480u);
        EXPECT_EQ(info.format, c.format);
    }
    yq::test::LogCapture log;
    // No pixel format is mapped to 16 bits per channel, so the query fails as a whole instead of
    // picking a near match.
    platform->bits = {16, 16, 16, 16, 0, 0};
    SwapChainInfo info;
    EXPECT_FALSE(backend->QuerySwapChainInfo(info));
    EXPECT_TRUE(log.Contains("error|Failed to query surface format\n")) << log.Text();
}

TEST_F(BackendGLTest, FlushForwardsThroughTheRunnerOffTheRenderThread) {
    ASSERT_TRUE(Start());
    bool result = true;
    // The render thread is the one that called Start, so a new thread counts as foreign. The
    // result starts as true so that false can only come from the call, and the join makes the
    // write visible before it is read.
    std::thread([&] { result = backend->Flush(0); }).join();
    EXPECT_FALSE(result) << "no runner: nothing runs";
    EXPECT_TRUE(backend->Flush(0));
}

} // namespace
} // namespace yq::render

namespace yq::render {
namespace {

// GL entry points are plain function pointers with no room for captured state, so what the stubs
// record has to live in globals. Globals outlast a test, so each test resets them before counting.
int viewportCalls = 0;
int scissorCalls = 0;
void GLAPIENTRY CountViewport(GLint, GLint, GLsizei, GLsizei) { ++viewportCalls; }
void GLAPIENTRY CountScissor(GLint, GLint, GLsizei, GLsizei) { ++scissorCalls; }
// Stands in for both glEnable and glDisable, so switching the scissor test has no effect on either
// count.
void GLAPIENTRY IgnoreCap(GLenum) {}

TEST_F(BackendGLTest, ViewportCacheSkipsUnchangedValues) {
    ASSERT_TRUE(Start());
    // Stubs go in after Start, because Init loads the entry points and would overwrite them.
    // TearDown's reset takes them out again.
    gl::glViewport = &CountViewport;
    gl::glScissor = &CountScissor;
    gl::glEnable = &IgnoreCap;
    gl::glDisable = &IgnoreCap;
    viewportCalls = scissorCalls = 0;
    const RectI v{0, 0, 640, 480};
    const RectI sc{10, 10, 100, 100};
    backend->SetViewportScissor(v, true, sc, false);
    backend->SetViewportScissor(v, true, sc, false);
    EXPECT_EQ(viewportCalls, 1);
    EXPECT_EQ(scissorCalls, 1);
    // With the scissor test off the rectangle has no effect, so the empty one is neither sent nor
    // counted. The viewport is unchanged and is skipped as well.
    backend->SetViewportScissor(v, false, RectI{}, false);
    EXPECT_EQ(scissorCalls, 1) << "no scissor call while the test is off";
    // The last argument forces both calls through whatever the cache holds, so each count goes
    // from 1 to 2.
    backend->SetViewportScissor(v, true, sc, true);
    EXPECT_EQ(viewportCalls, 2) << "forced";
    EXPECT_EQ(scissorCalls, 2);
}

// The empty name is stored as "(unnamed)", so that record plus 4094 others makes 4095. The next
// new name does not get its own record: it creates "(other resources)" as number 4096, and every
// later new name lands there too. The map therefore stays bounded however many names are used.
TEST(UploadStatisticsMapTest, NamesBeyondTheLimitShareOneRecord) {
    UploadStatisticsMap map;
    map.Get("").writes = 1;
    EXPECT_EQ(map.Get("(unnamed)").writes, 1u);
    for (int i = 0; i < 4094; ++i)
        map.Get("name" + std::to_string(i)).writes = 2;
    EXPECT_EQ(map.Size(), 4095u);
    map.Get("the 4096th").writes = 7;
    EXPECT_EQ(map.Get("another").writes, 7u) << "both went to the shared record";
    EXPECT_EQ(map.Get("(other resources)").writes, 7u);
    EXPECT_EQ(map.Get("name5").writes, 2u) << "known names keep their own";
    EXPECT_EQ(map.Size(), 4096u);
}

} // namespace
} // namespace yq::render

namespace yq::render {
namespace {

struct CompressedSubImage {
    GLint x = -1, y = -1;
    GLsizei width = -1, height = -1;
};
std::vector<CompressedSubImage> compressedWrites;
// Names start at 40 on every call, so two separate calls would return the same one. That is enough
// for tests that create a single texture, and it avoids 0, which GL reserves for the default
// texture.
void GLAPIENTRY GenOneTexture(GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i)
        names[i] = GLuint(40 + i);
}
// Keeps only the destination rectangle, which is what the block rounding changes.
void GLAPIENTRY RecordCompressedSubImage2D(GLenum, GLint, GLint x, GLint y, GLsizei w, GLsizei h, GLenum, GLsizei,
                                           const void*) {
    compressedWrites.push_back({x, y, w, h});
}

// A region of a block-compressed texture reaches GL in whole blocks: its start is
// rounded down and its extent up to the 4-texel block, and the extent is clamped
// to what the level holds from that start.
TEST_F(BackendGLTest, CompressedTextureWritesCoverWholeBlocks) {
    driver.extensions.push_back("GL_EXT_texture_compression_s3tc");
    driver.compressedFormats = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT};
    driver.integers[GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = 16;
    driver.integers[GL_MAX_UNIFORM_BUFFER_BINDINGS] = 16;
    driver.integers[GL_MAX_VERTEX_ATTRIBS] = 16;
    ASSERT_TRUE(Start());
    gl::glGenTextures = &GenOneTexture;
    gl::glCompressedTexSubImage2D = &RecordCompressedSubImage2D;
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::DXT5;
    desc.width = 16;
    desc.height = 16;
    desc.mipLevels = 1;
    const ResourceHandle handle = backend->CreateTexture(desc, nullptr, false, "dxt5 region");
    TextureBase* texture = backend->GetTextureStorage(handle);
    ASSERT_NE(texture, nullptr);

    // The third row traced: 5 rounds down to 4 and the end at 10 lies in the block 8..12, so x = 4
    // with width 8 covers texels 4 to 11. In the second row the region ends at 20 on a level 16
    // wide; it is cut to the edge and not refused.
    struct Case {
        std::int32_t x0, x1;
        GLint x;
        GLsizei width;
    } cases[] = {
        {4, 10, 4, 8},  // extent 6 rounded up to two blocks
        {4, 20, 4, 12}, // extent 16 clamped to the 12 texels left from x = 4
        {5, 10, 4, 8},  // start rounded down to its block
    };
    // More than any case needs: DXT5 takes 16 bytes per 4x4 block, so the whole 16x16 texture is
    // 256 bytes. The size check cannot be what decides here.
    const std::vector<std::uint8_t> bytes(1024, 0x5A);
    for (const Case& c : cases) {
        compressedWrites.clear();
        // The bounds come in start and end pairs per axis. Rows 0 to 4 are exactly one row of
        // blocks, so y and height need no rounding and only x is under test.
        TextureRegion region{c.x0, c.x1, 0, 4, 0, 1};
        EXPECT_TRUE(backend->WriteTextureChecked(texture, 0, region, PixelFormat::DXT5, bytes.data(), bytes.size(), 0))
            << "x " << c.x0 << ".." << c.x1;
        ASSERT_EQ(compressedWrites.size(), 1u) << "x " << c.x0 << ".." << c.x1;
        EXPECT_EQ(compressedWrites[0].x, c.x) << "x " << c.x0 << ".." << c.x1;
        EXPECT_EQ(compressedWrites[0].width, c.width) << "x " << c.x0 << ".." << c.x1;
        EXPECT_EQ(compressedWrites[0].y, 0);
        EXPECT_EQ(compressedWrites[0].height, 4);
    }
}

struct SubImage {
    GLint level = -1, x = -1, y = -1;
    GLsizei width = -1, height = -1;
    // Kept only for comparison with the caller's buffer, to show which offset each level was read
    // from.
    const void* data = nullptr;
};
std::vector<SubImage> subImageWrites;
void GLAPIENTRY RecordSubImage2D(GLenum, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum, GLenum,
                                 const void* data) {
    subImageWrites.push_back({level, x, y, w, h, data});
}

// A write of several levels starts at its base level and halves the region once
// per further level, each level's bytes following the previous level's; a level
// count of 0 writes nothing and is not refused.
TEST_F(BackendGLTest, TextureWritesOfSeveralLevelsHalveTheRegionPerLevel) {
    driver.integers[GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = 16;
    driver.integers[GL_MAX_UNIFORM_BUFFER_BINDINGS] = 16;
    driver.integers[GL_MAX_VERTEX_ATTRIBS] = 16;
    ASSERT_TRUE(Start());
    gl::glGenTextures = &GenOneTexture;
    gl::glTexSubImage2D = &RecordSubImage2D;
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.width = 64;
    desc.height = 64;
    // The full chain for 64 texels: 64, 32, 16, 8, 4, 2, 1.
    desc.mipLevels = 7;
    const ResourceHandle handle = backend->CreateTexture(desc, nullptr, false, "chain");
    TextureBase* texture = backend->GetTextureStorage(handle);
    ASSERT_NE(texture, nullptr);
    // Levels 1, 2 and 3 of the region 0..32 (at level 1): 32, 16 and 8 texels square.
    const std::vector<std::uint8_t> bytes(32 * 32 * 4 + 16 * 16 * 4 + 8 * 8 * 4, 0x33);
    // Region coordinates are in texels of the base level being written. Level 1 of a 64 texel
    // texture is 32 wide, so this covers all of it.
    const TextureRegion region{0, 32, 0, 32, 0, 1};

    subImageWrites.clear();
    ASSERT_TRUE(backend->WriteTextureChecked(texture, 1, region, PixelFormat::RGBA8888, bytes.data(), bytes.size(),
                                             0, 3));
    // Each offset is the sum of the levels before it at 4 bytes per texel: 32 * 32 * 4 = 4096,
    // then 4096 + 16 * 16 * 4 = 5120. The third level adds 256 for a total of 5376.
    const struct {
        GLint level;
        GLsizei extent;
        std::size_t offset;
    } expected[] = {{1, 32, 0}, {2, 16, 4096}, {3, 8, 5120}};
    // Has to stop the test on a mismatch, since the loop indexes the recorded writes by the
    // expected count.
    ASSERT_EQ(subImageWrites.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(subImageWrites[i].level, expected[i].level) << i;
        EXPECT_EQ(subImageWrites[i].x, 0) << i;
        EXPECT_EQ(subImageWrites[i].y, 0) << i;
        EXPECT_EQ(subImageWrites[i].width, expected[i].extent) << i;
        EXPECT_EQ(subImageWrites[i].height, expected[i].extent) << i;
        // Comparing addresses, not bytes, also shows that the caller's memory goes to GL directly,
        // without a copy in between.
        EXPECT_EQ(subImageWrites[i].data, bytes.data() + expected[i].offset) << i;
    }

    // The size is checked against the sum over all requested levels: 5375 bytes would hold the
    // first two, but the call still returns false.
    EXPECT_FALSE(backend->WriteTextureChecked(texture, 1, region, PixelFormat::RGBA8888, bytes.data(),
                                              bytes.size() - 1, 0, 3))
        << "one byte short of the third level";

    subImageWrites.clear();
    EXPECT_TRUE(backend->WriteTextureChecked(texture, 1, region, PixelFormat::RGBA8888, bytes.data(), bytes.size(),
                                             0, 0));
    EXPECT_TRUE(subImageWrites.empty());
}

int buffersGenerated = 0;
// Buffer names start at 101 and keep rising across calls, so they stay distinct, and the counter
// also tells the test how many were made.
void GLAPIENTRY CountGenBuffers(GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i)
        names[i] = GLuint(100 + ++buffersGenerated);
}

// A runner that hands each task from its calling thread to the thread that
// serves it, and waits until that thread has run it.
struct HandOver {
    std::mutex mutex;
    std::condition_variable changed;
    void (*task)(void*) = nullptr;
    void* record = nullptr;
    bool ran = false, callerDone = false;

    // Static because the owner hook is a plain function pointer with a context pointer, which
    // arrives here as self. The caller blocks until the task has run, so the record it passes
    // stays valid for the whole task.
    static bool Run(void* self, void (*task)(void*), void* record) {
        auto& h = *static_cast<HandOver*>(self);
        std::unique_lock lock(h.mutex);
        h.task = task;
        h.record = record;
        h.changed.notify_all();
        // The wait releases the mutex, which is what allows Serve to take the task. The predicate
        // keeps a spurious wake-up from returning early.
        h.changed.wait(lock, [&] { return h.ran; });
        return true;
    }
    // Serves the tasks posted until the caller says it is done; the count served.
    int Serve() {
        int served = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return task != nullptr || callerDone; });
            // A posted task comes before the end signal: if both are set on waking, the task is
            // run first and the next pass returns.
            if (!task)
                return served;
            auto* t = std::exchange(task, nullptr);
            // The task runs with the mutex held, so it must not call Run on the same object, which
            // would block for ever.
            t(record);
            ++served;
            ran = true;
            changed.notify_all();
        }
    }
    void CallerDone() {
        // The flag is set under the mutex so that the change cannot fall between Serve's check of
        // its predicate and its going to sleep, which would lose the wake-up.
        std::scoped_lock lock(mutex);
        callerDone = true;
        changed.notify_all();
    }
};

// Declared resources are created and released ones destroyed only on the render
// thread: another thread's call goes through the runner, and without a runner
// does nothing.
TEST_F(BackendGLTest, DeferredReleasesOffTheRenderThreadRunThroughTheRunner) {
    ASSERT_TRUE(Start());
    buffersGenerated = 0;
    gl::glGenBuffers = &CountGenBuffers;
    const BufferDesc desc{GfxIBufferType::Vertex, ResourceUsage::Static, kBufferUsageVertexBit, 64, 0};
    ResourceHandle declared;
    std::thread([&] {
        // Creating a buffer off the render thread only declares it: the caller gets a valid handle
        // at once, and no GL call is made until the render thread processes the declaration.
        declared = backend->CreateBuffer(desc, nullptr, "declared");
        backend->ProcessDeferredReleases();
    }).join();
    ASSERT_TRUE(declared.IsValid());
    EXPECT_EQ(buffersGenerated, 0) << "no runner: the declaration waits";

    HandOver handOver;
    backend->SetOwnerHook(&handOver, &HandOver::Run);
    // CallerDone comes after the call, so if the hook were never used Serve would return 0 and
    // fail the check instead of hanging the test.
    std::thread caller([&] {
        backend->ProcessDeferredReleases();
        handOver.CallerDone();
    });
    // This thread called Start and so is the render thread. It must serve before it joins, because
    // the caller is blocked until its task has run; joining first would deadlock.
    EXPECT_EQ(handOver.Serve(), 1);
    caller.join();
    EXPECT_EQ(buffersGenerated, 1) << "the render thread created the declared buffer";
    // The hook points at a local that is destroyed before TearDown releases the back end, so it
    // has to be removed here.
    backend->SetOwnerHook(nullptr, nullptr);
}

} // namespace
} // namespace yq::render
