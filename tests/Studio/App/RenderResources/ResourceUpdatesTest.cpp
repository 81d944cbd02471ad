// The front end's resource updates and queries: the Null back end takes updates
// without effect outside frames, an open frame records them, a recording back end
// without the query interface refuses them; state flags; the atom timings published
// once per frame key.

#include "ResourceTestSupport.h"

#include "Core/Thread/YQLog.h"
#include "Render/RenderEnums.h"

namespace yq::render::test {
namespace {

using ResourceUpdatesTest = NullContextTest;

TEST_F(ResourceUpdatesTest, NullBackEndOutsideFramesRecordsNothing) {
    BufferCreateRecord b;
    b.desc.kind = GfxIBufferType::Vertex;
    b.desc.size = 64;
    const ResourceHandle buffer = pre.CreateBuffer(std::move(b));
    Texture t("t", SamplerParams{}, ResourceUsage::Static, Filled(4, 4, PixelFormat::RGBA8888, 1), true, false);
    ASSERT_TRUE(buffer.IsValid() && t.resource.IsValid());
    const std::vector<std::uint8_t> bytes(64, 1);
    EXPECT_TRUE(pre.UpdateBuffer(buffer, 0, bytes.data(), 64, 0));
    EXPECT_TRUE(pre.UpdateTexture(t.resource, TextureBox{0, 4, 0, 4, 0, 1}, PixelFormat::RGBA8888, bytes.data(), 0));
    EXPECT_TRUE(Operations().empty());
    EXPECT_FALSE(pre.RecordsIntoFrames());

    // In an open frame both are recorded, after the back end describes them.
    OpenFrame();
    EXPECT_TRUE(pre.UpdateBuffer(buffer, 16, bytes.data(), 32, 0));
    EXPECT_TRUE(pre.UpdateTexture(t.resource, TextureBox{0, 4, 0, 4, 0, 1}, PixelFormat::RGBA8888, bytes.data(), 0));
    ASSERT_EQ(Operations().size(), 2u);
    EXPECT_EQ(Operations()[0].kind, std::uint32_t(FrameOperationKind::BufferWrite));
    EXPECT_EQ(Operations()[0].offset, 16u);
    EXPECT_EQ(Operations()[1].kind, std::uint32_t(FrameOperationKind::TextureWrite));
    // A write past the buffer or into an unknown texture is refused.
    EXPECT_FALSE(pre.UpdateBuffer(buffer, 48, bytes.data(), 32, 0));
    EXPECT_FALSE(pre.UpdateTexture(ResourceHandle{}, TextureBox{0, 4, 0, 4, 0, 1}, PixelFormat::RGBA8888,
                                   bytes.data(), 0));
}

TEST_F(ResourceUpdatesTest, QueriesNeedTheBackEnd) {
    EXPECT_TRUE(pre.IsPixelFormatSupported(PixelFormat::RGBA8888));
    Sampler s;
    ASSERT_TRUE(s.InitSamplerResource());
    SamplerParams out;
    EXPECT_TRUE(pre.GetSamplerDesc(s.resource, out));
    EXPECT_FALSE(pre.GetSamplerDesc(ResourceHandle{}, out));

    PreRender bare;
    EXPECT_FALSE(bare.IsPixelFormatSupported(PixelFormat::RGBA8888));
    EXPECT_FALSE(bare.GetSamplerDesc(s.resource, out));
    TextureDescRecord info;
    EXPECT_FALSE(bare.GetTextureDesc(s.resource, info));
    EXPECT_FALSE(bare.RecordsIntoFrames());
    // With no factory the gate is open and the missing query interface refuses.
    const std::uint8_t byte = 0;
    EXPECT_FALSE(bare.UpdateBuffer(s.resource, 0, &byte, 1, 0));
}

TEST_F(ResourceUpdatesTest, StateFlagsAndAtomTimings) {
    pre.SetStateFlags(RendererStateShadows | RendererStateFog);
    pre.SetStateFlag(RendererStateFog, false);
    EXPECT_EQ(pre.rendererStateFlags, std::uint64_t(RendererStateShadows));
    pre.SetStateFlag(RendererStateFog, true);
    EXPECT_TRUE(pre.TestStateFlags(RendererStateFog));

    YQLog& stats = YQLog::Get();
    PublishAtomTimings(100).prepare += 0.25;
    AddDrawCaptureTimings({0.5, 0.125, 0});
    stats.SetTimerValue("NEW/VPO Atoms - Constants: Prepare", 9);
    PublishAtomTimings(100).record += 1; // the same key publishes nothing
    EXPECT_EQ(stats.GetTimer("NEW/VPO Atoms - Constants: Prepare").duration, 9);
    AtomTimings& next = PublishAtomTimings(101);
    EXPECT_EQ(next.prepare, 0) << "restarted for the new key";
    EXPECT_EQ(stats.GetTimer("NEW/VPO Atoms - Constants: Prepare").duration, 0.25);
    EXPECT_EQ(stats.GetTimer("NEW/VPO Atoms - Constants: Record").duration, 1);
    EXPECT_EQ(stats.GetTimer("NEW/VPO Atoms - Constants: Retain and Plan").duration, 0.5);
    EXPECT_EQ(stats.GetTimer("NEW/VPO Atoms - Constants: Textures").duration, 0.125);
    EXPECT_EQ(TakeDrawCaptureTimings().retainAndPlan, 0) << "handed over at publication";
}

} // namespace
} // namespace yq::render::test
