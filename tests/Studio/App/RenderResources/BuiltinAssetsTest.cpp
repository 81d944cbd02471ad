// The built-in render assets shipped in the app-data folder: the samplers, the
// light-probe volume and the hyperuniform normals texture that shader constants
// name by fixed ids. Loaded from the staged folder as the program does, through
// their sidecars, and turned into GPU textures on the Null back end.

#include "ResourceTestSupport.h"

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Render/PreRender/Resources/Textures/Sampler.h"
#include "Render/PreRender/Resources/Textures/TextureArray.h"

#include <array>
#include <filesystem>

namespace yq::render::test {
namespace {

class BuiltinAssetsTest : public NullContextTest {
protected:
    BuiltinAssetsTest() {
        Assets::ClearSources();
        const std::filesystem::path data = std::filesystem::path(YQ_TEST_BINARY_DIR) / "bin" / "Data";
        source = Assets::AddSource(data.string(), "App Data", true, false, true, false);
    }
    ~BuiltinAssetsTest() override { Assets::ClearSources(); }

    // The loaded value of a built-in asset of that type, or null.
    template <class T>
    std::shared_ptr<T> Load(const char* id, std::uint16_t type) {
        std::shared_ptr<Asset> asset = Assets::FindAsset(Guid::FromString(id));
        EXPECT_TRUE(asset) << id;
        if (!asset)
            return nullptr;
        EXPECT_EQ(asset->type, type) << asset->relativePath;
        EXPECT_TRUE(asset->EnsureLoaded()) << asset->relativePath;
        if (asset->value.GetTypeId() != type)
            return nullptr;
        return std::static_pointer_cast<T>(*static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr()));
    }

    AssetSource* source = nullptr;
    yq::test::LogCapture log;
};

TEST_F(BuiltinAssetsTest, SamplersLoadWithTheirParameters) {
    ASSERT_NE(source, nullptr);
    using W = TextureWrap;
    using F = TextureFiltering;
    struct Case {
        const char* id;
        W wrap;
        F filtering;
        bool compare;
        CompareFunc op;
        SamplerBorderColor border;
    };
    const Case cases[] = {
        // Texture descriptors get this one: tiling material textures with mipmaps.
        {"c08029ec70ec16fd32fea1e427b6f7d0", W::Repeat, F::Trilinear, false, CompareFunc::Always,
         SamplerBorderColor::BlackTransparentFloat},
        // The prefiltered environment: mip levels are roughness steps, edges must not wrap.
        {"2426001a4a9f029f11c7e1a1190a676b", W::ClampToEdge, F::Trilinear, false, CompareFunc::Always,
         SamplerBorderColor::BlackTransparentFloat},
        // Shadow maps: hardware comparison, outside the map counts as lit.
        {"bd59387871aef7b9ec0e0150d332ab16", W::ClampToBorder, F::Linear, true, CompareFunc::Lequal,
         SamplerBorderColor::WhiteOpaqueFloat},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Sampler> s = Load<Sampler>(c.id, kSamplerType);
        ASSERT_TRUE(s) << c.id;
        EXPECT_EQ(s->params.wrappingModeS, c.wrap) << c.id;
        EXPECT_EQ(s->params.wrappingModeT, c.wrap) << c.id;
        EXPECT_EQ(s->params.wrappingModeR, c.wrap) << c.id;
        EXPECT_EQ(s->params.filtering, c.filtering) << c.id;
        EXPECT_EQ(s->params.compareEnable, c.compare) << c.id;
        EXPECT_EQ(s->params.compareOp, c.op) << c.id;
        EXPECT_EQ(s->params.borderColor, c.border) << c.id;
        EXPECT_TRUE(s->InitSamplerResource()) << c.id;
    }
}

TEST_F(BuiltinAssetsTest, NormalsAndProbeTexturesBecomeGpuTextures) {
    ASSERT_NE(source, nullptr);
    std::shared_ptr<HUNormalsTexture> normals =
        Load<HUNormalsTexture>("6041a832b2d5e4d1295e33c79db2bfe9", kHUNormalsTextureType);
    ASSERT_TRUE(normals);
    // The whole shipped direction set: 65,536 packed directions.
    EXPECT_EQ(normals->dimensions.x * normals->dimensions.y, 65536);
    normals->CreateResource();
    ASSERT_TRUE(normals->resource.IsValid()) << log.Text();
    EXPECT_EQ(Desc(normals->resource).format, PixelFormat::UInt32);
    EXPECT_EQ(Desc(normals->resource).width, 256u);
    // Integer texels cannot be filtered: its sampler must pick single texels.
    ASSERT_TRUE(normals->samplerLink.Resolve(true));
    std::shared_ptr<Sampler> nearest = Load<Sampler>(normals->samplerLink.id.ToString().c_str(), kSamplerType);
    ASSERT_TRUE(nearest);
    EXPECT_EQ(nearest->params.filtering, TextureFiltering::None);

    std::shared_ptr<LightProbeTexture> probes =
        Load<LightProbeTexture>("0cbd9cc7b5c0f0830c915f54339fe871", kLightProbeTextureType);
    ASSERT_TRUE(probes);
    log.Clear();
    probes->CreateResource();
    ASSERT_TRUE(probes->resource.IsValid());
    // It starts from the image it names, which the build makes: its creation's first
    // upload has a valid image and reports nothing.
    EXPECT_EQ(log.Text().find("LightProbeTexture::UpdateByImage: not valid"), std::string::npos) << log.Text();
    const TextureDesc desc = Desc(probes->resource);
    EXPECT_EQ(desc.type, TextureType::Texture3D);
    // The light-probe agent uploads 8-bit probes (RGBA8888 staging images).
    EXPECT_EQ(desc.format, PixelFormat::RGBA8888);
    // The probe allocator's volume: slots of 3 and 7 texels fill 68 x 68 x 64.
    EXPECT_EQ((std::array{desc.width, desc.height, desc.depth}), (std::array{68u, 68u, 64u}));
}

} // namespace
} // namespace yq::render::test
