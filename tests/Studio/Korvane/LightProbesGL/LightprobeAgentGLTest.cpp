// The light probe agent on the OpenGL back end (xvfb-run, Mesa): the default probes of
// the generated sky go into a light-probe texture on a real context, as writes recorded
// into the frame being built.
#include "Studio/Korvane/PBRLightProbe.h"

#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Textures/TextureArray.h"
#include "game_volume/yqRaytrace.h"
#include "kqRendScene/LProbeTexture.h"
#include "kq_t/tSampleAttr/HUSetTestEnv.h"
#include "Render/Backend/OpenGL/Display/GLBackendFixture.h"
#include "Render/FrameRecords.h"
#include "support/GLTestWindow.h"
#include "support/LegacyLogCapture.h"
#include "support/ScopedCommandLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace yq::studio {
namespace {

// Runs the agent on a real renderer but stops at recording: SetUp marks a frame as open by hand,
// the agent's uploads are added to that frame as operations, and the test counts them. The frame
// is not published or applied here, so what reaches the GL texture is left to the readback fixture
// further down. The resource context and the raytrace are global, and both are cleared again in
// TearDown.
class AgentGL : public ::testing::Test, protected yq::test::GLRendererWindow {
protected:
    void SetUp() override {
        // The HU normal set the build stages under YQ_TEST_BINARY_DIR.
        hutest::EnsureReady();
        OpenRenderer("light probes", ctx);
        // A skip or fatal failure inside the helper returns from the helper alone, so SetUp has to
        // check for it before touching the context.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(ctx.RecordsIntoFrames());
        render::FrameBuilder& b = ctx.frameRecorder.Builder();
        // Opens the frame directly in the builder instead of requesting one. The ticket is written
        // to both the builder and the frame header so that the two agree.
        b.open = 1;
        b.ticket = 3;
        b.frame.header.ticket = 3;
        render::SetResourceContext(&ctx);
        GetRaytrace().Reset();
    }
    void TearDown() override {
        GetRaytrace().Reset();
        // Done before the renderer check, because TearDown also runs after a skipped SetUp and the
        // global must not keep pointing at this fixture's context.
        render::SetResourceContext(nullptr);
        if (!renderer) return;
        ctx.Shutdown();
        CloseRenderer(ctx);
    }

    test_support::ScopedCommandLine options{""};
    render::RendererContext ctx;
};

TEST_F(AgentGL, DefaultProbesAreWrittenIntoTheTexture) {
    render::LightProbeTexture texture;
    // Only the size and format are filled in. The test creates no texture itself, so a valid
    // `resource` after the run shows that the agent's pass made it.
    texture.dimensions = {68, 68, 64};
    texture.pixelFormat = PixelFormat::RGBA8888;
    LightProbeHolder holder;
    LightprobeAgent agent(2);
    agent.textureSource = [&]() -> render::LightProbeTexture* { return &texture; };
    agent.slotManager = &holder;
    legacy_test::LegacyLogCapture log;
    // Taken before the run, so that the check below counts what the agent adds: one write per
    // default probe.
    const std::size_t before = ctx.frameRecorder.Builder().frame.operations.size();
    ASSERT_TRUE(agent.GenerateLFDataFromImage("PREDEF:GENERATE_DEFAULT", 2, 1.0f, 2.2f, 0.2f, 0.2f, 100.0f, 0.0f));
    EXPECT_TRUE(texture.resource.IsValid());
    render::TextureDescRecord info;
    ASSERT_TRUE(ctx.GetTextureDesc(texture.resource, info));
    EXPECT_EQ(info.desc.format, PixelFormat::RGBA8888);
    EXPECT_EQ(info.desc.depth, 64u);
    EXPECT_EQ(ctx.frameRecorder.Builder().frame.operations.size(), before + 2) << "specular and diffuse probe";
    EXPECT_NE(log.Text().find("Successfully uploaded LP (Image) with lpRes=7"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("Error:"), std::string::npos) << log.Text();
}

// The same probes on a bare OpenGL back end whose frames are replayed: once the frame is
// applied, the texels read back from the GL texture are the staging images the agent
// recorded, at the places it recorded them.
class AgentGLReadback : public render::test::GLBackendFixture {
protected:
    void SetUp() override {
        hutest::EnsureReady();
        OpenBackend("light probes readback");
        // Without a usable context there is nothing to attach; TearDown copes with that through
        // its own check of `backend`.
        if (!Ready()) return;
        ASSERT_NE(backend->EnableFrameReplay(), nullptr);
        ctx.AttachBackend(backend);
        render::SetResourceContext(&ctx);
        GetRaytrace().Reset();
        // The frame must be started before the agent runs, since its uploads are recorded into the
        // open frame. The test publishes and applies this same frame later.
        ASSERT_TRUE(ctx.frameRecorder.RequestFrame(*backend, 1, 1, 1));
        ASSERT_TRUE(ctx.frameRecorder.StartFrame(1, 1, 1));
    }
    void TearDown() override {
        GetRaytrace().Reset();
        if (backend) {
            // The texture is a member and outlives `CloseBackend`, so its handle is emptied while
            // the back end still exists. The recorder is then shut down before the back end is
            // detached from the context.
            texture.resource = {};
            ctx.frameRecorder.Shutdown();
            ctx.AttachBackend(nullptr);
        }
        render::SetResourceContext(nullptr);
        CloseBackend();
    }

    test_support::ScopedCommandLine options{""};
    render::RendererContext ctx;
    render::LightProbeTexture texture;
};

TEST_F(AgentGLReadback, TexelsReadBackFromTheTextureAreTheUploadedProbes) {
    texture.dimensions = {68, 68, 64};
    texture.pixelFormat = PixelFormat::RGBA8888;
    LightProbeHolder holder;
    LightprobeAgent agent(2);
    agent.textureSource = [&]() -> render::LightProbeTexture* { return &texture; };
    agent.slotManager = &holder;
    ASSERT_TRUE(agent.GenerateLFDataFromImage("PREDEF:GENERATE_DEFAULT", 2, 1.0f, 2.2f, 0.2f, 0.2f, 100.0f, 0.0f));
    ASSERT_TRUE(texture.resource.IsValid());
    // What the frame carries: each texture write's region and bytes.
    struct Write {
        std::uint32_t region[6];
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Write> writes;
    {
        // The writes are copied out while the frame is still being built, before `PublishFrame`
        // hands it on.
        const render::FrameBuilder& b = ctx.frameRecorder.Builder();
        for (std::size_t i = 0; i < b.frame.operations.size(); ++i) {
            if (b.frame.operations.Kind(i) != std::uint32_t(render::FrameOperationKind::TextureWrite)) continue;
            const render::FrameOperation& op = b.frame.operations.Record(i);
            Write w;
            // The six numbers are begin and end pairs in the order x, y, z, with the ends
            // exclusive.
            std::memcpy(w.region, op.region, sizeof w.region);
            // Checked before the pointer is formed, so a bad offset fails the test instead of
            // reading past the upload buffer.
            ASSERT_LE(op.payloadOffset + op.size, b.frame.uploadBuffer.Length());
            const std::uint8_t* at = b.frame.uploadBuffer.Data() + op.payloadOffset;
            w.bytes.assign(at, at + op.size);
            writes.push_back(std::move(w));
        }
    }
    ASSERT_EQ(writes.size(), 2u) << "specular and diffuse probe";
    // The order is fixed: publishing makes the frame available, applying replays its writes on the
    // back end, and finishing comes before the texture is read.
    ASSERT_TRUE(ctx.frameRecorder.PublishFrame(*backend));
    ASSERT_TRUE(ctx.frameRecorder.Apply(*backend, 1, 1));
    backend->Finish(0);

    render::TextureBase* storage = backend->GetTextureStorage(texture.resource);
    ASSERT_NE(storage, nullptr);
    const render::TextureRegion whole{0, 68, 0, 68, 0, 64};
    // Filled with a marker value, so texels that the read does not deliver show up as differences
    // instead of passing as black.
    std::vector<std::uint8_t> texels(std::size_t(68) * 68 * 64 * 4, 0xEE);
    ASSERT_TRUE(backend->ReadTexture(storage, whole, 0, 1, PixelFormat::RGBA8888, texels.data(), texels.size()));
    for (const Write& w : writes) {
        const std::uint32_t wx = w.region[1] - w.region[0], wy = w.region[3] - w.region[2], wz = w.region[5] - w.region[4];
        // The bytes must be tightly packed, four per texel with no row padding; the source index
        // below relies on it.
        ASSERT_EQ(w.bytes.size(), std::size_t(wx) * wy * wz * 4);
        std::size_t differing = 0, lit = 0;
        for (std::uint32_t z = 0; z < wz; ++z)
            for (std::uint32_t y = 0; y < wy; ++y)
                for (std::uint32_t x = 0; x < wx; ++x) {
                    // Source and target differ in their strides: the probe's own width and height
                    // here, 68 and 68 in the texture. For a 7-wide probe whose region starts at
                    // (8, 0, 0), texel (1, 2, 0) is number 2 * 7 + 1 = 15, or byte 60, in the
                    // source, and number 2 * 68 + 9 = 145, or byte 580, in the texture.
                    const std::size_t src = ((std::size_t(z) * wy + y) * wx + x) * 4;
                    const std::size_t dst =
                        ((std::size_t(w.region[4] + z) * 68 + (w.region[2] + y)) * 68 + (w.region[0] + x)) * 4;
                    differing += std::memcmp(&w.bytes[src], &texels[dst], 4) != 0;
                    // The sum is formed before the comparison, so this adds 1 for a texel with any
                    // colour. Alpha is left out because it says nothing about light.
                    lit += texels[dst] + texels[dst + 1] + texels[dst + 2] > 0;
                }
        // Counting first gives one message per probe instead of one per wrong texel.
        EXPECT_EQ(differing, 0u) << "region x " << w.region[0] << ".." << w.region[1];
        EXPECT_GT(lit, 0u) << "the sky lights the probe";
    }
}

} // namespace
} // namespace yq::studio
