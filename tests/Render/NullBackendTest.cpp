// The Null back end and renderer creation by back-end type.

#include "Render/Backend/Null/NullBackend.h"
#include "Render/Renderer.h"

#include <gtest/gtest.h>

namespace yq::render {
namespace {

TEST(RendererCreateTest, NullIsCreatedAndOtherTypesFail) {
    RendererCreateInfo info;
    info.backendType = BackendType::Null;
    info.options.refreshRateHint = 75;
    const std::unique_ptr<Renderer> renderer = Renderer::Create(info);
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->GetBackend().GetType(), BackendType::Null);
    EXPECT_EQ(renderer->GetOptions().refreshRateHint, 75u);

    // Only the type changes between attempts; the rest of `info` is what Null was just created
    // with, so a failure comes down to the type.
    for (BackendType t : {BackendType::None, BackendType::D3D, BackendType::GL, BackendType::Vulkan}) {
        info.backendType = t;
        EXPECT_FALSE(Renderer::Create(info)) << int(t);
    }
}

TEST(NullBackendTest, ConsumesFramesAndPresentsOnlyWithASurface) {
    NullBackend backend;
    SubmittedFrame frame;
    frame.appFrame = 7;
    frame.commands.assign(100, 0xAB);
    EXPECT_TRUE(backend.SubmitFrame(std::move(frame)));
    EXPECT_TRUE(backend.Present());
    // A copy taken at this moment: later presents do not show in `s`, which is why the statistics
    // are fetched again at the end.
    BackendStatistics s = backend.GetStatistics();
    EXPECT_EQ(s.framesSubmitted, 1u);
    EXPECT_EQ(s.framesPresented, 1u);
    EXPECT_EQ(s.frameBytesReleased, 100u);
    EXPECT_EQ(backend.HasPendingWork(), 0);

    // In the background there is no surface to present to.
    EXPECT_TRUE(backend.ReleaseNativeSurface());
    EXPECT_FALSE(backend.HasNativeSurface());
    EXPECT_FALSE(backend.Present());
    // The Null back end takes null handles for a restore. The refused Present before it is not
    // counted, so the total below is 2, not 3.
    EXPECT_TRUE(backend.RestoreNativeSurface(nullptr, nullptr));
    EXPECT_TRUE(backend.Present());
    EXPECT_EQ(backend.GetStatistics().framesPresented, 2u);
    EXPECT_FALSE(backend.IsNativeContextDestructionSelfCheckAvailable());
}

TEST(NullBackendTest, ReportsPlausibleLimits) {
    const BackendLimits l = NullBackend().GetLimits();
    EXPECT_GE(l.maxTextureSize, 4096u);
    EXPECT_GE(l.maxColorAttachments, 4u);
    EXPECT_GE(l.maxVertexAttributes, 16u);
    EXPECT_GT(l.maxTextureLayers, 0u);
    // A power of two, as alignments are.
    EXPECT_EQ(l.uniformBufferAlignment & (l.uniformBufferAlignment - 1), 0u);
}

TEST(BackendTypeNameTest, NamesRoundTripAndUnknownTextsGiveNothing) {
    // None is left out because it cannot make the round trip: its name is empty, and the empty
    // text gives no type.
    for (BackendType t : {BackendType::Null, BackendType::D3D, BackendType::GL, BackendType::Vulkan})
        EXPECT_EQ(BackendTypeFromName(BackendTypeName(t)), t);
    EXPECT_FALSE(BackendTypeFromName("gl"));
    EXPECT_FALSE(BackendTypeFromName(""));
    EXPECT_TRUE(BackendTypeName(BackendType::None).empty());
}

} // namespace
} // namespace yq::render
