// The Null back end's answers, its pacing and creation by back-end type.

#include "Core/File/LogCapture.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/FrameBuilder.h"
#include "Render/Renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace yq::render {
namespace {

using Clock = std::chrono::steady_clock;

BackendParams NullParams(std::uint32_t hz = 60, VSyncMode vsync = VSyncMode::Default) {
    BackendParams p;
    p.type = BackendType::Null;
    p.options.refreshRateHint = hz;
    p.options.vsyncMode = vsync;
    return p;
}

TEST(CreateBackendTest, TypesGiveTheirBackEnds) {
    test::LogCapture log;
    const std::unique_ptr<Backend> null = CreateBackend(NullParams());
    ASSERT_TRUE(null);
    EXPECT_EQ(GetBackendTypeOf(*null), BackendType::Null);
    EXPECT_FALSE(CreateBackend(BackendParams{}));
    BackendParams d3d = NullParams();
    d3d.type = BackendType::D3D;
    EXPECT_FALSE(CreateBackend(d3d));
    log.Clear();
    BackendParams vulkan = NullParams();
    vulkan.type = BackendType::Vulkan;
    CreateBackend(vulkan);
    EXPECT_TRUE(log.Contains("warning|The Vulkan render device is not available in this build; using GL instead"));

    BackendParams params = NullParams(75);
    const std::unique_ptr<Renderer> renderer = Renderer::Create(params);
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->GetOptions().refreshRateHint, 75u);
    params.type = BackendType::Unknown;
    log.Clear();
    EXPECT_FALSE(Renderer::Create(params));
    EXPECT_TRUE(log.Contains("error|Failed to initialize renderer"));
}

TEST(BackendNullTest, ConstantAnswers) {
    BackendNull b(NullParams());
    EXPECT_EQ(b.GetBackendType(), BackendType::Null);
    EXPECT_TRUE(b.IsRenderThread());
    EXPECT_FALSE(b.RecordsCreations());
    EXPECT_EQ(b.GetFrameReplayHost(), nullptr);
    EXPECT_EQ(b.GetFrameReplayConsumer(), nullptr);
    EXPECT_NE(b.EnableFrameReplay(), nullptr);
    EXPECT_FALSE(b.BeginFrame(1, 1, 1));
    std::unique_ptr<SealedFrame> none;
    EXPECT_FALSE(b.PublishSealedFrame(none));
    EXPECT_EQ(b.GetDefaultRenderTargetAttachments(), 12u);
    EXPECT_FALSE(b.IsDebugMarkingEnabled());
    EXPECT_TRUE(b.Flush(0));
    EXPECT_TRUE(b.Finish(0));
    EXPECT_TRUE(b.RunIdleCompletionSelfCheck());
    EXPECT_TRUE(b.WaitForFrameRenderingIsComplete(0, 0));
    EXPECT_FALSE(b.SetSwapInterval(VSyncMode::Enabled));
    EXPECT_TRUE(b.SuspendSurface());
    EXPECT_FALSE(b.HasNativeSurface());
    EXPECT_FALSE(b.DestroyContextForTest());
    EXPECT_TRUE(b.RestoreSurface(nullptr, nullptr));
    EXPECT_TRUE(b.HasNativeSurface());
    EXPECT_EQ(b.ReadBufferAsync(nullptr, 0, 16), 0u);
    EXPECT_EQ(b.ReadSwapChainAsync(), 0u);
    EXPECT_EQ(b.GetAsyncReadState(1), 0u);
    AsyncReadResult r;
    EXPECT_FALSE(b.TakeAsyncReadResult(1, r));
    EXPECT_EQ(b.GetCompilingProgramCount(), 0u);
    EXPECT_EQ(b.QueryVrGraphicsDevice(), 0u);
    EXPECT_FALSE(b.ClearRenderTargetColor(nullptr, {}));
    EXPECT_TRUE(b.ClearRenderTarget(nullptr, 0, {}));
    const ReplayStatistics zero{};
    EXPECT_EQ(b.GetReplayStatistics().occupiedReadSlots, zero.occupiedReadSlots);

    const BackendCaps caps = b.GetCaps();
    EXPECT_EQ(caps.drawingCommands, 3u);
    EXPECT_FALSE(caps.multiViewSupported);
    EXPECT_EQ(caps.uniformBufferAlignment, 1);
    for (std::uint32_t f = 0; f < 47; ++f)
        EXPECT_TRUE(b.IsPixelFormatSupported(PixelFormat(f))) << f;
    EXPECT_FALSE(b.IsPixelFormatSupported(PixelFormat(47)));
    EXPECT_FALSE(b.IsPixelFormatSupported(PixelFormat(1000)));

    SwapChainInfo info{1, 2, PixelFormat::RGBA8888};
    EXPECT_TRUE(b.QuerySwapChainInfo(info));
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.height, 0u);
    EXPECT_EQ(info.format, PixelFormat::Unknown);
    // No VR runtime works with the Null back end.
    std::uint32_t length = 7;
    const TextureRef* textures = nullptr;
    EXPECT_EQ(b.OculusCreateTextureSwapChain(length, textures, nullptr, 0, {}), nullptr);
    TextureRef mirror;
    EXPECT_EQ(b.OculusCreateMirrorTexture(mirror, nullptr, {}), nullptr);
    const PixelFormat wanted[] = {PixelFormat::RGBA8888};
    EXPECT_EQ(b.OpenXRGetSwapchainFormat(nullptr, wanted), PixelFormat::Unknown);
    std::vector<TextureRef> refs(1);
    EXPECT_EQ(b.OpenXRCreateSwapchain(refs, nullptr, PixelFormat::RGBA8888, 4, 4, 1, 1), nullptr);
    EXPECT_TRUE(refs.empty());
    EXPECT_FALSE(b.OpenVRSubmit(0, nullptr));
}

TEST(BackendNullTest, DebugRegionsLogOnlyWithADebugLevel) {
    test::LogCapture log;
    BackendNull quiet(NullParams());
    EXPECT_TRUE(quiet.BeginRegion("Pass"));
    EXPECT_TRUE(quiet.InsertMarker("m"));
    EXPECT_TRUE(quiet.EndRegion());
    EXPECT_FALSE(log.Contains("[BackendNull]"));
    BackendParams p = NullParams();
    p.options.debugLevel = 2;
    BackendNull loud(p);
    EXPECT_EQ(loud.GetFeatures().debugLevel, 2u);
    loud.BeginRegion("Pass");
    loud.InsertMarker("m");
    loud.EndRegion();
    EXPECT_TRUE(log.Contains("info|[BackendNull] Debug Region Begin Pass"));
    EXPECT_TRUE(log.Contains("info|[BackendNull] Debug Marker 'm'"));
    EXPECT_TRUE(log.Contains("info|[BackendNull] Debug Region End"));
}

TEST(BackendNullTest, ReadsGiveZeros) {
    BackendNull b(NullParams());
    std::vector<std::uint8_t> out(16, 0xAB);
    EXPECT_TRUE(b.ReadBuffer(nullptr, 0, 16, out.data())); // any buffer, even another back end's
    EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0));

    TextureDesc d;
    d.type = TextureType::Texture2D;
    d.format = PixelFormat::RGBA8888;
    d.width = d.height = 8;
    d.mipLevels = 4;
    const ResourceHandle h = b.CreateTexture(d, nullptr, false, "t");
    TextureBase* t = b.GetTextureStorage(h);
    ASSERT_NE(t, nullptr);
    const TextureRegion whole{0, 8, 0, 8, 0, 1};
    // Levels 8x8, 4x4, 2x2, 1x1 of 4 bytes: 256 + 64 + 16 + 4.
    std::vector<std::uint8_t> pixels(400, 0xCD);
    EXPECT_TRUE(b.ReadTexture(t, whole, 0, 4, PixelFormat::RGBA8888, pixels.data(), pixels.size()));
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 340);
    EXPECT_EQ(pixels[340], 0xCD);
    // A level count of 0 writes nothing.
    std::fill(pixels.begin(), pixels.end(), 0xCD);
    EXPECT_TRUE(b.ReadTexture(t, whole, 0, 0, PixelFormat::RGBA8888, pixels.data(), pixels.size()));
    EXPECT_EQ(pixels[0], 0xCD);
}

TEST(BackendNullTest, ReadTextureNeverWritesPastTheCapacityNorReadsMissingLevels) {
    BackendNull b(NullParams());
    TextureDesc d;
    d.type = TextureType::Texture2D;
    d.format = PixelFormat::RGBA8888;
    d.width = d.height = 8;
    d.mipLevels = 2;
    TextureBase* t = b.GetTextureStorage(b.CreateTexture(d, nullptr, false, "t"));
    ASSERT_NE(t, nullptr);
    std::vector<std::uint8_t> buffer(400, 0xCD);
    const TextureRegion whole{0, 8, 0, 8, 0, 1};
    // 256 bytes are needed for level 0 alone.
    EXPECT_FALSE(b.ReadTexture(t, whole, 0, 1, PixelFormat::RGBA8888, buffer.data(), 255));
    EXPECT_EQ(buffer[0], 0xCD) << "nothing written when refused";
    // Asking for 30 levels of a texture with 2 reads 2: 256 + 64 bytes.
    EXPECT_TRUE(b.ReadTexture(t, whole, 0, 30, PixelFormat::RGBA8888, buffer.data(), 320));
    EXPECT_EQ(buffer[319], 0);
    EXPECT_EQ(buffer[320], 0xCD);
    // A hostile region cannot make the size wrap.
    const TextureRegion wide{-2147483647 - 1, 2147483647, -2147483647 - 1, 2147483647, 0, 1};
    EXPECT_FALSE(b.ReadTexture(t, wide, 0, 1, PixelFormat::RGBA32f, buffer.data(), buffer.size()));
}

// The bytes of a level come from the region clamped to that level's size: a region
// that runs past the texture's edge, or one given in texels of a larger level, reads
// only the texels the level has. Expected sizes worked out apart from the rule
// (w = max(width >> level, 1), x0 rounded down, extent max((x1 - x0) >> i, 1)
// rounded up, width = min(w - x0, extent), RGBA8888: 4 bytes a texel).
TEST(BackendNullTest, ReadTextureBytesFollowTheRegionClampedToEachLevel) {
    struct Case {
        const char* what;
        std::uint32_t width, height, mips;
        TextureRegion region;
        std::uint32_t firstLevel, levelCount;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"region inside the texture", 8, 8, 1, {0, 8, 0, 8, 0, 1}, 0, 1, 256},
        {"region twice the texture's size", 64, 64, 1, {0, 128, 0, 128, 0, 1}, 0, 1, 16384},
        {"level-0 region read from level 1", 8, 8, 4, {0, 8, 0, 8, 0, 1}, 1, 3, 64 + 16 + 4},
        {"region past the right edge", 8, 8, 1, {6, 10, 0, 8, 0, 1}, 0, 1, 2 * 8 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BackendNull b(NullParams());
        TextureDesc d;
        d.type = TextureType::Texture2D;
        d.format = PixelFormat::RGBA8888;
        d.width = c.width;
        d.height = c.height;
        d.mipLevels = c.mips;
        TextureBase* t = b.GetTextureStorage(b.CreateTexture(d, nullptr, false, "t"));
        ASSERT_NE(t, nullptr);
        std::vector<std::uint8_t> out(c.bytes + 16, 0xCD);
        // The destination holds exactly the bytes the levels take.
        EXPECT_TRUE(b.ReadTexture(t, c.region, c.firstLevel, c.levelCount, PixelFormat::RGBA8888, out.data(),
                                  c.bytes));
        EXPECT_EQ(std::size_t(std::count(out.begin(), out.begin() + std::ptrdiff_t(c.bytes), 0)), c.bytes);
        EXPECT_EQ(out[c.bytes], 0xCD) << "nothing written past the levels' bytes";
    }
}

TEST(BackendNullTest, PresentCountsAndHandsOutItsIndex) {
    BackendNull b(NullParams(0));
    std::uint64_t index = 99;
    EXPECT_TRUE(b.Present(&index));
    EXPECT_EQ(index, 0u);
    EXPECT_TRUE(b.Present(&index));
    EXPECT_EQ(index, 1u);
    EXPECT_TRUE(b.Present());
    EXPECT_EQ(b.GetPresentCount(), 3u);
}

// A clock that moves only when told: a wait jumps straight to its deadline and is
// written down, so the pacing rule is followed without a real wait.
class StepClock final : public PacingClock {
public:
    std::int64_t NowNs() override { return now; }
    void SleepUntilNs(std::int64_t deadlineNs) override {
        sleeps.push_back(deadlineNs);
        now = std::max(now, deadlineNs);
    }
    std::int64_t now = 5'000'000'000;
    std::vector<std::int64_t> sleeps;
};

TEST(BackendNullTest, NoPacingWhenDisabledOrWithoutARefreshRate) {
    for (const BackendParams& p : {NullParams(60, VSyncMode::Disabled), NullParams(0)}) {
        BackendNull b(p);
        StepClock clock;
        b.SetPacingClock(clock);
        EXPECT_EQ(b.GetFrameIntervalNs(), 0);
        for (int i = 0; i < 100; ++i)
            b.Present();
        EXPECT_TRUE(clock.sleeps.empty());
        EXPECT_EQ(b.GetPresentCount(), 100u);
    }
}

TEST(BackendNullTest, PacingMeasuresFromTheEndOfThePreviousPresent) {
    constexpr std::int64_t kMs = 1'000'000;
    BackendNull b(NullParams(100));
    StepClock clock;
    b.SetPacingClock(clock);
    EXPECT_EQ(b.GetFrameIntervalNs(), 10 * kMs);
    // The first Present has nothing to measure from.
    const std::int64_t t0 = clock.now;
    b.Present();
    EXPECT_TRUE(clock.sleeps.empty());
    // A frame of 3 ms waits out the other 7 ms of the interval.
    clock.now += 3 * kMs;
    b.Present();
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], t0 + 10 * kMs);
    // The next interval starts where that Present ended, not where it was called.
    clock.now += 4 * kMs;
    b.Present();
    ASSERT_EQ(clock.sleeps.size(), 2u);
    EXPECT_EQ(clock.sleeps[1], t0 + 20 * kMs);
    // A frame longer than the interval is not delayed further, and the one after it
    // is measured from its end.
    clock.now += 30 * kMs;
    const std::int64_t slowEnd = clock.now;
    b.Present();
    EXPECT_EQ(clock.sleeps.size(), 2u);
    // A frame exactly one interval long does not wait either.
    clock.now += 10 * kMs;
    b.Present();
    EXPECT_EQ(clock.sleeps.size(), 2u);
    clock.now += 1 * kMs;
    b.Present();
    ASSERT_EQ(clock.sleeps.size(), 3u);
    EXPECT_EQ(clock.sleeps[2], slowEnd + 20 * kMs);
    EXPECT_EQ(b.GetPresentCount(), 6u);
}

TEST(BackendNullTest, MonotonicPacingNeverEndsAnIntervalEarly) {
    // On the real clock a wait can only run late, never short: ten paced presents
    // span at least ten intervals however busy the machine is.
    BackendNull b(NullParams(100));
    b.Present();
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i)
        b.Present();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100)) << "ten intervals of 10 ms";
}

TEST(BackendNullTest, SubmittedFramesAreTakenOver) {
    BackendNull b(NullParams());
    SubmittedFrame frame;
    frame.commands.assign(100, 0xAB);
    EXPECT_TRUE(b.SubmitFrame(std::move(frame)));
    b.SetReportMode(true);
    EXPECT_TRUE(b.IsReportMode());
}

} // namespace
} // namespace yq::render
