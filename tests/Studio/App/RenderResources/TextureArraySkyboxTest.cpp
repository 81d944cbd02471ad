// Texture arrays (layer counts, indices, alignment on the canvas, refusals), the
// light-probe and normals textures, and skyboxes: panorama sampling, the dome's
// ground fade, the seam blend, unsupported formats and the cube upload.

#include "ResourceTestSupport.h"

#include "Core/XNode.h"

#include <cmath>

namespace yq::render::test {
namespace {

// Array and AddLayer work on one shared member: Array sets its size and format and leaves the
// layer list alone, and AddLayer appends to that list. Nothing reaches the GPU until a test calls
// GetResource or InitAfterLoad.
class TextureArrayTest : public NullContextTest {
protected:
    // An array over in-memory image assets; the assets are kept to be looked at.
    TextureArray& Array(std::uint32_t w, std::uint32_t h, std::uint32_t layers) {
        array.dimensions = {w, h, layers};
        array.pixelFormat = PixelFormat::RGBA8888;
        return array;
    }
    // The position in layerImages and the target layer are separate: index alone says which layer
    // is written, so it may repeat, leave gaps or lie out of range.
    void AddLayer(Image image, std::uint32_t index,
                  TextureArrayAlignmentType a = TextureArrayAlignmentType::AlignToTopLeft) {
        assets.push_back(ImageAsset(std::move(image)));
        TextureArrayLayerImage layer;
        layer.imageRes = AssetLink(assets.back());
        layer.index = index;
        layer.alignment = a;
        array.layerImages.push_back(layer);
    }
    TextureArray array;
    std::vector<std::shared_ptr<Asset>> assets;
};

TEST_F(TextureArrayTest, LayersAreUploadedOneAtATimeWithTheirWarnings) {
    Array(32, 32, 4);
    AddLayer(Filled(32, 32, PixelFormat::RGBA8888, 1), 0);
    AddLayer(Filled(16, 16, PixelFormat::RGB888, 2), 1); // converted to the array's format
    AddLayer(Filled(8, 8, PixelFormat::RGBA8888, 3), 4); // no such layer
    // The frame has to be open before GetResource creates the array, so that the layer writes show
    // up as recorded operations.
    OpenFrame();
    ASSERT_TRUE(array.GetResource().IsValid());
    // Neither warning is fatal. With 4 layers the valid indices are 0 to 3, so the image for index
    // 4 is skipped and the array becomes ready with the two others.
    EXPECT_TRUE(array.ready);
    EXPECT_TRUE(log.Contains("warning|TextureArray: defined to have 4 layers but 3 layer images specified"));
    EXPECT_TRUE(log.Contains("warning|TextureArray: invalid layer index 4"));
    const TextureDesc d = Desc(array.resource);
    EXPECT_EQ(d.type, TextureType::Texture2DArray);
    EXPECT_EQ(d.layers, 4u);
    // Two writes for three layer images: the refused one leaves no operation behind.
    ASSERT_EQ(Operations().size(), 2u);
    EXPECT_EQ(Operations()[1].region[4], 1) << "the second layer record writes layer 1";
    // Element 1 of the region is the end in x. It is 16 and not 32, so the smaller image is
    // written into the corner without being padded to the array's width.
    EXPECT_EQ(Operations()[1].region[1], 16) << "a top-left image keeps its own size";
    // The last asset is left out of the check: its layer index was refused, and the test makes no
    // statement about its pixels.
    for (const auto& a : assets)
        EXPECT_FALSE(a->value.HasValue() && a != assets.back()) << "layer images are released after use";
}

TEST_F(TextureArrayTest, AlignmentPlacesTheImageOnTheCanvas) {
    Array(8, 8, 1);
    // Every channel is 255 while uncovered canvas is 0, so a single byte tells whether a pixel
    // comes from the image.
    Image src = Filled(4, 4, PixelFormat::RGBA8888, 255);
    struct Case {
        TextureArrayAlignmentType a;
        std::uint32_t x, y; // a pixel the image covers
        std::uint32_t ex, ey; // a pixel it does not
    };
    using A = TextureArrayAlignmentType;
    // On the 8 x 8 canvas the centred 4 x 4 image starts at (8 - 4) / 2 = 2, and an image aligned
    // right or bottom starts at 8 - 4 = 4. Most of the uncovered pixels sit right beside an edge,
    // so an offset wrong by one would show.
    for (const Case& c : {Case{A::AlignToCenter, 2, 2, 0, 0}, Case{A::AlignToBottomRight, 4, 4, 3, 3},
                          Case{A::AlignToTopRight, 4, 0, 3, 0}, Case{A::AlignToBottomLeft, 0, 4, 0, 3}}) {
        Image out;
        ASSERT_TRUE(array.AlignLayerImage(out, src, c.a));
        ASSERT_EQ(out.mips.front().width, 8u);
        // Reads the first of the four bytes of a pixel, with rows of 8 pixels: (2, 2) lies at (2 *
        // 8 + 2) * 4 = 72.
        const auto at = [&](std::uint32_t x, std::uint32_t y) { return out.mips.front().data[(y * 8 + x) * 4]; };
        EXPECT_EQ(at(c.x, c.y), 255) << int(c.a);
        EXPECT_EQ(at(c.ex, c.ey), 0) << int(c.a);
    }
    Image scaled;
    ASSERT_TRUE(array.AlignLayerImage(scaled, src, A::ScaleToFit));
    // Pixel (6, 6) lies outside the 4 x 4 source, so it can only be set if the image was really
    // enlarged.
    EXPECT_EQ(scaled.mips.front().data[(6 * 8 + 6) * 4], 255) << "the image fills the canvas";
    Image copy;
    ASSERT_TRUE(array.AlignLayerImage(copy, src, A::AlignToTopLeft));
    // Top-left needs no canvas: the image keeps its width of 4, and the upload region alone puts
    // it in the corner.
    EXPECT_EQ(copy.mips.front().width, 4u);

    // An image without levels has no scale: the layer is skipped with the load warning.
    Image none;
    none.format = PixelFormat::RGBA8888;
    EXPECT_FALSE(array.AlignLayerImage(copy, none, A::ScaleToFit));
    AddLayer(std::move(none), 0, A::ScaleToFit);
    // Takes the same empty image through the load path, where the failed alignment turns into a
    // warning that names the layer.
    array.InitAfterLoad();
    EXPECT_TRUE(log.Contains("warning|TextureArray: failed to load image for layer 0"));
}

TEST_F(TextureArrayTest, WithoutWidthNothingIsCreatedAndUpdatesFail) {
    // One zero extent is enough to prevent creation, even with a valid height and layer count.
    Array(0, 8, 2);
    EXPECT_FALSE(array.GetResource().IsValid());
    EXPECT_TRUE(log.Contains("warning|TextureArray: failed to create GPU resource"));
    EXPECT_FALSE(array.UpdateByImage(Filled(2, 2, PixelFormat::RGBA8888, 0), 0, 0, 0));
    EXPECT_TRUE(log.Contains("error|image or texture not valid"));

    TextureArray ok;
    ok.dimensions = {4, 4, 1};
    ok.pixelFormat = PixelFormat::RGBA8888;
    Image mips = Filled(4, 4, PixelFormat::RGBA8888, 0);
    // The second level is a copy of the first one's record; only the number of levels matters
    // here. Pushing an element of a vector into that same vector is allowed by push_back.
    mips.mips.push_back(mips.mips.front());
    EXPECT_FALSE(ok.UpdateByImage(mips, 0, 0, 0));
    EXPECT_TRUE(log.Contains("error|mipmaps are not supported"));
    Image empty;
    empty.format = PixelFormat::RGBA8888;
    // As with a plain texture, an image that has a format but no levels is a successful update
    // that does nothing.
    EXPECT_TRUE(ok.UpdateByImage(empty, 0, 0, 0));
    EXPECT_TRUE(log.Contains("warning|input image has no data"));
}

TEST_F(TextureArrayTest, KeyedFormWithLayerRecords) {
    YQAny value;
    // The children of layerImages are read by position, not by name: the one called "anything"
    // counts as a record just like "v". It gives only an index, and the link keeps its asset type
    // even when no image is named.
    ASSERT_TRUE(value.LoadXMLFile(R"(<korvane type="TextureArray"><usage>Static</usage>
        <pixelFormat>RGBA8888</pixelFormat><dimensions><x>64</x><y>32</y><z>3</z></dimensions>
        <layerImages><v><index>2</index><alignment>AlignToCenter</alignment></v><anything><index>1</index></anything>
        </layerImages></korvane>)",
                                  "a.yqTextureArray"));
    // Copies the shared_ptr, so the array stays alive independently of the value that was loaded.
    auto a = std::static_pointer_cast<TextureArray>(*static_cast<const std::shared_ptr<void>*>(value.GetHeapPtr()));
    EXPECT_EQ(a->usage, ResourceUsage::Static);
    EXPECT_EQ(a->dimensions, (TVector3<std::uint32_t>{64, 32, 3}));
    ASSERT_EQ(a->layerImages.size(), 2u);
    EXPECT_EQ(a->layerImages[0].alignment, TextureArrayAlignmentType::AlignToCenter);
    EXPECT_EQ(a->layerImages[1].index, 1u);
    EXPECT_EQ(a->layerImages[1].imageRes.assetType, kImageType);
    // A lower bound only: the layer records live outside the object, so sizeof alone would not
    // count them.
    EXPECT_GE(value.GetMemoryUsage(), std::int64_t(sizeof(TextureArray) + 2 * sizeof(TextureArrayLayerImage)));

    YQAny none;
    ASSERT_TRUE(none.LoadXMLFile(R"(<korvane type="TextureArray"></korvane>)", "b.yqTextureArray"));
    auto b = std::static_pointer_cast<TextureArray>(*static_cast<const std::shared_ptr<void>*>(none.GetHeapPtr()));
    EXPECT_TRUE(b->layerImages.empty());
    // An array without a stored usage is Stream, unlike a plain Texture, which defaults to Static.
    EXPECT_EQ(b->usage, ResourceUsage::Stream);
}

TEST_F(TextureArrayTest, LightProbeAndNormalsTextures) {
    LightProbeTexture probe;
    probe.pixelFormat = PixelFormat::RGB16f;
    probe.dimensions = {4, 4, 4};
    probe.CreateResource();
    ASSERT_TRUE(probe.resource.IsValid());
    // Three-channel half floats are widened to four channels, as RGB888 is widened to RGBA8888.
    EXPECT_EQ(Desc(probe.resource).format, PixelFormat::RGBA16f);
    EXPECT_EQ(Desc(probe.resource).type, TextureType::Texture3D);
    // The first probe has no image either and logs the same error at creation. Clearing the log
    // ties the line checked below to the linked probe.
    log.Clear();
    LightProbeTexture linked;
    linked.pixelFormat = PixelFormat::RGBA8888;
    linked.dimensions = {4, 4, 4};
    // An id that names no loaded asset. The texture is still made, only without contents, and the
    // failed upload shows up in the log alone.
    linked.imageLink.id = Guid::FromString("0123456789abcdef0123456789abcdef");
    linked.CreateResource();
    EXPECT_TRUE(linked.resource.IsValid());
    EXPECT_TRUE(log.Contains("error|LightProbeTexture::UpdateByImage: not valid"));
    Image box(ImageSize{2, 2}, 2, false, PixelFormat::RGB16f);
    // The 2 x 2 x 2 box at (1, 1, 1) ends at 3 on each axis and so fits into the 4 x 4 x 4 volume.
    EXPECT_TRUE(probe.UpdateByImage(&box, 1, 1, 1));

    struct Case {
        std::int32_t w, h;
        std::size_t bytes;
        bool created;
    };
    // 4 x 2 texels of 4 bytes need exactly 32 bytes, so 31 are refused. The last case multiplies
    // to 8 texels as well, because the two signs cancel: each extent has to be checked on its own,
    // not just the product.
    for (const Case& c : {Case{4, 2, 32, true}, Case{4, 2, 31, false}, Case{0, 2, 32, false}, Case{-4, -2, 32, false}}) {
        auto data = MemoryAsset(kBinDataType);
        // BinData has no default value: held as the asset layer holds it.
        data->value.SetTypeRecord(YQTypeGetInfo(kBinDataType));
        // The value takes over the heap-allocated shared_ptr. Although typed as void, that pointer
        // keeps the deleter of the vector it was made from, so the bytes are released properly.
        data->value.SetHeapPtr(new std::shared_ptr<void>(std::make_shared<std::vector<std::uint8_t>>(c.bytes, 7)));
        HUNormalsTexture normals;
        normals.dataLink = AssetLink(data);
        normals.dimensions = {c.w, c.h};
        normals.CreateResource();
        EXPECT_EQ(normals.resource.IsValid(), c.created) << c.w << " " << c.bytes;
        if (c.created) {
            EXPECT_EQ(Desc(normals.resource).format, PixelFormat::UInt32);
        }
        // created records that creation was tried, not that it worked; only resource.IsValid()
        // tells whether there is a texture.
        EXPECT_TRUE(normals.created);
    }
    EXPECT_TRUE(log.Contains("is shorter than 4 x 2 texels of 4 bytes; refused")) << log.Text();
}

// A probe texture without an image is made empty, and its creation hands the missing
// image to the upload, which reports it: once, at creation, not on later uploads.
TEST_F(TextureArrayTest, LightProbeWithoutImageReportsOnceAtCreation) {
    // Runs both ways to the first creation: calling CreateResource directly, and uploading into a
    // probe that has not been created yet.
    for (bool throughUpload : {false, true}) {
        SCOPED_TRACE(throughUpload ? "created by the first upload" : "created directly");
        log.Clear();
        LightProbeTexture probe;
        probe.pixelFormat = PixelFormat::RGBA16f;
        probe.dimensions = {4, 4, 4};
        Image box(ImageSize{2, 2}, 2, false, PixelFormat::RGBA16f);
        if (throughUpload)
            EXPECT_TRUE(probe.UpdateByImage(&box, 0, 0, 0));
        else
            probe.CreateResource();
        EXPECT_TRUE(probe.created);
        ASSERT_TRUE(probe.resource.IsValid()) << "the GPU texture is made without initial data";
        const std::string text = log.Text();
        const std::size_t first = text.find("LightProbeTexture::UpdateByImage: not valid");
        ASSERT_NE(first, std::string::npos) << "the missing image is reported: " << text;
        // In the upload case the box itself is valid, so the single line comes from the creation
        // that runs inside the call, and the upload that follows adds none.
        EXPECT_EQ(text.find("LightProbeTexture::UpdateByImage: not valid", first + 1), std::string::npos)
            << "reported once: " << text;
        EXPECT_TRUE(log.Contains("error|LightProbeTexture::UpdateByImage: not valid")) << "at error level";
    }
}

// ---- skyboxes ----------------------------------------------------------------------------------------

// One texel of a converted face.
const std::uint8_t* Texel(const Image& cube, std::uint32_t face, std::uint32_t k, std::uint32_t j, std::uint32_t bpp) {
    // The six faces lie one after another in a single level, each a square of rows without
    // padding. k is the column, j the row and bpp the number of bytes per texel, so bpp has to
    // match the format of the converted image.
    return cube.mips.front().data + (std::size_t(face) * kSkyboxFaceSize * kSkyboxFaceSize +
                                     std::size_t(j) * kSkyboxFaceSize + k) *
                                        bpp;
}

// A panorama whose red channel is its row number.
Image Rows(std::uint32_t w, std::uint32_t h, PixelFormat f = PixelFormat::RGB888) {
    Image image(ImageSize{w, h}, f);
    const std::uint32_t bpp = f == PixelFormat::RGB888 ? 3 : 4;
    // The row number is stored in one byte, so rows would repeat from 256 on. The callers stay
    // well below that, with heights of 101 and 16.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            image.data[(y * w + x) * bpp] = std::uint8_t(y);
    return image;
}

TEST(SkyboxConversion, SphereAndDomeSampling) {
    // These tests use no fixture, so each has to register the types itself before working with
    // images.
    RegisterTypesOnce();
    // Face 4 looks along +Z, and (0, 0) is the middle of the face, so the direction is exactly the
    // axis.
    const TVector3<float> z = CubemapFaceDirection(4, 0, 0);
    EXPECT_EQ(z, (TVector3<float>{0, 0, 1}));
    // The texel along +Z of a Sphere panorama samples the middle row.
    Image sphere = SkyboxTexture::ConvertToCubemap(Rows(64, 101), {1, 0, 0, 1}, 1.0f, false);
    ASSERT_TRUE(sphere.IsCubemap());
    ASSERT_EQ(sphere.mips.front().width, kSkyboxFaceSize);
    // The odd height gives one true middle row: rows 0 to 100 have their middle at 50. Red is the
    // row number, so it shows directly which row was sampled.
    EXPECT_EQ(Texel(sphere, 4, 512, 512, 3)[0], 50);
    // A Sphere never uses the ground colour: straight down reads near row 0.
    EXPECT_LE(Texel(sphere, 3, 512, 512, 3)[0], 1);

    // Dome: the nadir is almost only the ground colour, the horizon is row 0.
    Image dome = SkyboxTexture::ConvertToCubemap(Rows(64, 101), {1, 0, 0, 1}, 1.0f, true);
    // The ground colour {1, 0, 0, 1} becomes red 255 in bytes. The fade may leave a trace of the
    // panorama, hence 254 as the lower limit.
    EXPECT_GE(Texel(dome, 3, 512, 512, 3)[0], 254);
    // A dome panorama covers only the half above the horizon, so the direction that read row 50 as
    // a sphere reads row 0 here.
    EXPECT_LE(Texel(dome, 4, 512, 512, 3)[0], 1) << "a horizontal texel samples the horizon row";
    EXPECT_EQ(Texel(dome, 3, 512, 512, 3)[1], 0);

    // A 1 x 1 source reads its single pixel everywhere.
    Image one = Filled(1, 1, PixelFormat::RGBA8888, 77);
    Image cube = SkyboxTexture::ConvertToCubemap(one, {0, 0, 0, 0}, 1.0f, false);
    // The ground colour is zero in this call, so a value of 77 proves that it is not mixed in.
    // Channel 3 shows that alpha is carried over too.
    EXPECT_EQ(Texel(cube, 0, 0, 0, 4)[2], 77);
    EXPECT_EQ(Texel(cube, 5, 1023, 1023, 4)[3], 77);
}

TEST(SkyboxConversion, FloatGroundColourStaysFinite) {
    RegisterTypesOnce();
    Image pano(ImageSize{8, 8}, PixelFormat::RGB32f);
    // All bytes zero is 0.0f in each channel. With a black panorama, whatever is found at the
    // nadir comes from the ground colour.
    std::fill(pano.data.begin(), pano.data.end(), 0);
    Image dome = SkyboxTexture::ConvertToCubemap(pano, {0.5f, 0.25f, 0, 1}, 2.5f, true);
    ASSERT_TRUE(dome.IsValid());
    float nadir[3];
    // Copied bytewise, because the image is a byte buffer and reading it through a float pointer
    // would break the aliasing rules.
    std::memcpy(nadir, Texel(dome, 3, 512, 512, 12), sizeof nadir);
    for (float v : nadir)
        EXPECT_TRUE(std::isfinite(v));
    // In a float image the ground colour keeps its range of 0 to 1 and is not scaled to 255 as it
    // is for byte formats.
    EXPECT_NEAR(nadir[0], 0.5f, 0.01f);
    EXPECT_NEAR(nadir[1], 0.25f, 0.01f);
}

TEST(SkyboxConversion, SeamBlendMeetsInTheMean) {
    RegisterTypesOnce();
    struct Case {
        std::uint32_t width;
        bool leftMoves;
    };
    // The end pixels have red 10 and 31, whose mean of 20.5 is cut to 20. At width 40 both ends
    // move to it; at width 20 only the last pixel does and the first keeps its 10.
    for (const Case& c : {Case{40, true}, Case{20, false}}) {
        Image pano(ImageSize{c.width, 1}, PixelFormat::RGB888);
        std::fill(pano.data.begin(), pano.data.end(), 100);
        pano.data[0] = 10;                        // first pixel's red
        pano.data[(c.width - 1) * 3] = 31;        // last pixel's red
        Image out = SkyboxTexture::BlendSeam(pano);
        EXPECT_EQ(out.mips.front().data[(c.width - 1) * 3], 20) << c.width;
        EXPECT_EQ(out.mips.front().data[0], c.leftMoves ? 20 : 10) << c.width;
        // The blend is limited to the neighbourhood of the seam: the middle pixel keeps its 100 at
        // both widths.
        EXPECT_EQ(out.mips.front().data[(c.width / 2) * 3], 100);
    }
}

class SkyboxTest : public NullContextTest {};

TEST_F(SkyboxTest, LoadsConvertsAndUploadsOnce) {
    auto asset = ImageAsset(Rows(32, 16));
    YQAny value;
    // sky shares ownership of the object with value, which stands in for the asset system's holder
    // of the texture.
    auto sky = MakeValue<SkyboxTexture>(value, kSkyboxTextureType);
    sky->imageLink = AssetLink(asset);
    sky->textureType = SkyTextureType::Sphere;
    // This one call loads the linked image, converts it to six faces and uploads the cube.
    ASSERT_TRUE(sky->GetTexture().IsValid());
    EXPECT_TRUE(sky->valid);
    const TextureDesc d = Desc(sky->resource);
    EXPECT_EQ(d.type, TextureType::TextureCube);
    EXPECT_EQ(d.format, PixelFormat::RGBA8888) << "RGB888 faces make an RGBA8888 cube";
    EXPECT_EQ(d.layers, 6u);
    // The level record stays when its pixels are freed, so code reading the image later must test
    // the data pointer and not just whether there are levels.
    EXPECT_EQ(sky->image.mips.front().data, nullptr) << "the converted pixels are freed";
    EXPECT_FALSE(asset->value.HasValue());
    const std::uint64_t id = sky->resource.GetResourceId();
    EXPECT_EQ(sky->GetTexture().GetResourceId(), id) << "loaded once";
}

TEST_F(SkyboxTest, FailuresAndTheirTexts) {
    struct Case {
        const char* what;
        Image image;
        SkyTextureType type;
        std::vector<const char*> texts;
    };
    // The checks happen at different stages. An empty image is refused before any conversion; a
    // format the sampler cannot read is reported by the conversion and then again as a failed
    // skybox. With Cube no panorama conversion takes place, so a plain image of a supported format
    // fails too.
    Case cases[] = {
        {"half floats", Image(ImageSize{8, 8}, PixelFormat::RGBA16f), SkyTextureType::Dome,
         {"error|Unsupported image format", "error|Failed to convert skybox image to cubemap"}},
        {"block compressed", Image(ImageSize{8, 8}, PixelFormat::DXT5), SkyTextureType::Sphere,
         {"error|Unsupported image format"}},
        {"plain image as cube", Filled(8, 8, PixelFormat::RGBA8888, 0), SkyTextureType::Cube,
         {"error|Failed to convert skybox image to cubemap"}},
        {"no image", Image(), SkyTextureType::Cube, {"error|Failed to load skybox image"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so the invalid resource is a result of this call and not
        // left over from an earlier one.
        SkyboxTexture sky;
        EXPECT_FALSE(sky.SetImage(c.image, c.type, {0, 0, 0, 0}, 1.0f));
        EXPECT_FALSE(sky.resource.IsValid());
        for (const char* t : c.texts)
            EXPECT_TRUE(log.Contains(t)) << t;
    }
    // A cube image is taken as it is.
    SkyboxTexture cube;
    // These faces are 4 x 4, not kSkyboxFaceSize: a ready cube skips the resampling. Its RGB888
    // pixels are still widened for the GPU.
    Image faces(ImageSize{4, 4}, 1, true, PixelFormat::RGB888);
    ASSERT_TRUE(cube.SetImage(faces, SkyTextureType::Cube, {1, 1, 1, 1}, 2.0f));
    EXPECT_EQ(Desc(cube.resource).format, PixelFormat::RGBA8888);
    EXPECT_EQ(cube.strength, 2.0f);
}

} // namespace
} // namespace yq::render::test
