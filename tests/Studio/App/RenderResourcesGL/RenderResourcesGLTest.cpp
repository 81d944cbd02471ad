// Render resources over the OpenGL back end on a real window (xvfb-run, Mesa): an
// image asset's texture and its sampler are reserved into the frame being recorded,
// the CPU pixels are freed and a changed asset loads again; DDS bytes go up without
// decoding; an array places its layers; dome and sphere skyboxes upload as "Skybox";
// buffer and texture writes are recorded into the open frame.

#include "../RenderResources/ResourceTestSupport.h"

#include "Core/System/SDLPlatform.h"
#include "Render/Backend/Common/Backend.h"
#include "Render/Renderer.h"
#include "support/GLTestWindow.h"

namespace yq::render::test {
namespace {

class RenderResourcesGLTest : public ::testing::Test, protected yq::test::GLRendererWindow {
protected:
    void SetUp() override {
        RegisterTypesOnce();
        OpenRenderer("resources", ctx);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(ctx.RecordsIntoFrames());
        // An open frame, as the frame start leaves it.
        FrameBuilder& b = ctx.frameRecorder.Builder();
        b.open = 1;
        b.ticket = 7;
        b.frame.header.ticket = 7;
        SetResourceContext(&ctx);
    }
    void TearDown() override {
        SetResourceContext(nullptr);
        if (!renderer)
            return;
        ctx.Shutdown();
        CloseRenderer(ctx);
    }
    std::size_t Creations() { return ctx.frameRecorder.Builder().frame.creations.Records().size(); }
    FrameOperationList& Operations() { return ctx.frameRecorder.Builder().frame.operations; }

    yq::test::LogCapture log;
    RendererContext ctx;
};

TEST_F(RenderResourcesGLTest, TexturesSamplersAndWrites) {
    auto asset = ImageAsset(Filled(32, 32, PixelFormat::RGB888, 40));
    Texture texture;
    texture.imageLink = AssetLink(asset);
    const std::size_t before = Creations();
    ASSERT_TRUE(texture.GetResource().IsValid());
    EXPECT_NE(texture.GetSamplerResource().id, 0u);
    EXPECT_EQ(Creations(), before + 2) << "texture and sampler reserved into the frame";
    EXPECT_EQ(texture.GetMemoryUsage(), sizeof(Texture));
    EXPECT_FALSE(asset->value.HasValue());
    const std::uint64_t first = texture.resource.GetResourceId();
    ++asset->revision;
    asset->value.SetShared(std::make_shared<Image>(Filled(16, 16, PixelFormat::RGBA8888, 1)));
    EXPECT_NE(texture.GetResource().GetResourceId(), first);

    // DDS bytes go up as they are.
    auto dds = MemoryAsset(kImageType, "a.dds");
    dds->extension = "dds";
    dds->fileData = std::string(128, '\0');
    std::memcpy(dds->fileData.data(), "DDS ", 4);
    const std::uint32_t fields[][2] = {{4, 124}, {12, 8}, {16, 8}, {28, 1}, {76, 32}, {80, 4}};
    for (const auto& f : fields)
        std::memcpy(dds->fileData.data() + f[0], &f[1], 4);
    std::memcpy(dds->fileData.data() + 84, "DXT1", 4);
    dds->fileData.append(32, '\x11');
    Texture fromDDS;
    fromDDS.imageLink = AssetLink(dds);
    ASSERT_TRUE(fromDDS.GetResource().IsValid());
    TextureDescRecord info;
    ASSERT_TRUE(ctx.GetTextureDesc(fromDDS.resource, info));
    EXPECT_EQ(info.desc.format, PixelFormat::DXT1);

    // Writes into the open frame.
    const std::size_t ops = Operations().size();
    const std::vector<std::uint8_t> bytes(16 * 16 * 4, 3);
    EXPECT_TRUE(ctx.UpdateTexture(texture.resource, TextureBox{0, 16, 0, 16, 0, 1}, PixelFormat::RGBA8888,
                                  bytes.data(), 0, 1));
    BufferCreateRecord b;
    b.desc.kind = GfxIBufferType::Vertex;
    b.desc.size = 64;
    const ResourceHandle buffer = ctx.CreateBuffer(std::move(b));
    EXPECT_TRUE(ctx.UpdateBuffer(buffer, 0, bytes.data(), 64, 0));
    ASSERT_EQ(Operations().size(), ops + 2);
    EXPECT_EQ(Operations()[ops].kind, std::uint32_t(FrameOperationKind::TextureWrite));
    EXPECT_EQ(Operations()[ops + 1].kind, std::uint32_t(FrameOperationKind::BufferWrite));
}

TEST_F(RenderResourcesGLTest, WritesOutsideAFrameGoToTheBackEndAtOnce) {
    // Resources the back end holds already; no frame is open.
    ctx.frameRecorder.Builder().open = 0;
    BufferDesc bd;
    bd.kind = GfxIBufferType::Vertex;
    bd.size = 16;
    const ResourceHandle buffer = ctx.backend->CreateBuffer(bd, nullptr, "direct buffer");
    TextureDesc td;
    td.type = TextureType::Texture2D;
    td.format = PixelFormat::RGBA8888;
    td.usageBits = 6;
    td.width = td.height = 4;
    td.depth = td.layers = td.mipLevels = 1;
    const ResourceHandle texture = ctx.backend->CreateTexture(td, nullptr, false, "direct texture");
    ASSERT_TRUE(buffer.IsValid() && texture.IsValid());
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::size_t ops = Operations().size();
    EXPECT_TRUE(ctx.UpdateBuffer(buffer, 0, bytes.data(), 16, 0));
    EXPECT_TRUE(ctx.UpdateTexture(texture, TextureBox{0, 2, 0, 2, 0, 1}, PixelFormat::RGBA8888, bytes.data(), 0, 1));
    EXPECT_EQ(Operations().size(), ops) << "nothing waits in a frame that is never published";
    EXPECT_FALSE(ctx.UpdateBuffer(buffer, 8, bytes.data(), 16, 0)) << "past the end";
}

// A resource made while no frame is open exists on the back end only once the next
// frame replays its creation: its writes before then wait in that frame, after the
// creation, instead of failing (a joining client receives voxel data in the update
// that makes its pools).
TEST_F(RenderResourcesGLTest, ResourcesMadeOutsideAFrameAreFilledByTheNextFrame) {
    ctx.frameRecorder.Builder().open = 0;
    BufferCreateRecord b;
    b.desc.kind = GfxIBufferType::Vertex;
    b.desc.size = 16;
    const ResourceHandle buffer = ctx.CreateBuffer(std::move(b));
    const ResourceHandle texture =
        ctx.CreateTextureAsset(TextureType::Texture2D, PixelFormat::RGBA8888, 4, 4, 1, 1, 1,
                               kTextureUsageTransferDst, "made outside a frame");
    ASSERT_TRUE(buffer.IsValid() && texture.IsValid());
    ASSERT_TRUE(ctx.frameRecorder.HasFallback());
    FrameBuilder& waiting = ctx.frameRecorder.GetActive().Builder();
    EXPECT_EQ(waiting.frame.creations.Records().size(), 2u) << "both creations wait for the next frame";
    const std::vector<std::uint8_t> bytes(4 * 4 * 4, 9);
    EXPECT_TRUE(ctx.UpdateBuffer(buffer, 0, bytes.data(), 16, 0));
    EXPECT_TRUE(ctx.UpdateTexture(texture, TextureBox{0, 4, 0, 4, 0, 1}, PixelFormat::RGBA8888, bytes.data(), 0, 1));
    ASSERT_EQ(waiting.frame.operations.size(), 2u);
    EXPECT_EQ(waiting.frame.operations[0].kind, std::uint32_t(FrameOperationKind::BufferWrite));
    EXPECT_EQ(waiting.frame.operations[1].kind, std::uint32_t(FrameOperationKind::TextureWrite));
    EXPECT_FALSE(ctx.UpdateBuffer(buffer, 8, bytes.data(), 16, 0)) << "past the end";
}

TEST_F(RenderResourcesGLTest, ArraysAndSkyboxes) {
    TextureArray array;
    array.dimensions = {32, 32, 2};
    array.pixelFormat = PixelFormat::RGBA8888;
    auto layer = ImageAsset(Filled(16, 16, PixelFormat::RGBA8888, 9));
    TextureArrayLayerImage record;
    record.imageRes = AssetLink(layer);
    record.index = 1;
    record.alignment = TextureArrayAlignmentType::AlignToCenter;
    array.layerImages.push_back(record);
    const std::size_t ops = Operations().size();
    ASSERT_TRUE(array.GetResource().IsValid());
    ASSERT_EQ(Operations().size(), ops + 1);
    EXPECT_EQ(Operations()[ops].region[4], 1);
    EXPECT_EQ(Operations()[ops].region[1], 32) << "a centred layer is written as the whole canvas";

    for (SkyTextureType type : {SkyTextureType::Dome, SkyTextureType::Sphere}) {
        SkyboxTexture sky;
        sky.imageLink = AssetLink(ImageAsset(Filled(64, 32, PixelFormat::RGB888, 120)));
        sky.textureType = type;
        sky.color = {0.2f, 0.3f, 0.4f, 1};
        ASSERT_TRUE(sky.GetTexture().IsValid());
        TextureDescRecord info;
        ASSERT_TRUE(ctx.GetTextureDesc(sky.resource, info));
        EXPECT_EQ(info.desc.type, TextureType::TextureCube);
        EXPECT_EQ(info.desc.width, kSkyboxFaceSize);
    }
}

} // namespace
} // namespace yq::render::test
