// Samplers and textures over the Null back end: sampler forms, lazy creation and its
// failure; texture states (unloaded, loaded, stale, failed, from memory), format
// widening, cube and 3D shapes, DDS uploads without decoding (offsets, mip counts,
// short files refused), memory counts, the failure texts and the re-upload of a
// texture with several levels.

#include "ResourceTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

#include <cstring>

namespace yq::render::test {
namespace {

using SamplerTest = NullContextTest;

// Covers both stored forms of one object: text read through LoadXMLFile, and bytes made by
// XFileWrite and read back by XFileRead.
TEST_F(SamplerTest, KeyedAndBinaryForms) {
    // A sampler asset with no "params" child keeps the defaults.
    YQAny value;
    ASSERT_TRUE(value.LoadXMLFile("<korvane type=\"Sampler\"></korvane>", "s.yqSampler"));
    ASSERT_EQ(value.GetTypeId(), kSamplerType);
    // The value's heap pointer addresses a shared_ptr<void>, not the Sampler itself, hence the two
    // casts. The raw pointer is borrowed and must not outlive the value.
    auto* s = static_cast<Sampler*>(static_cast<std::shared_ptr<void>*>(value.GetHeapPtr())->get());
    EXPECT_EQ(s->params, SamplerParams{});

    Sampler written;
    written.params.filtering = TextureFiltering::Trilinear;
    XFile out;
    written.XFileWrite(out);
    ASSERT_EQ(out.Size(), 37u);
    const auto* b = reinterpret_cast<const std::uint8_t*>(out.Data().data());
    // The fields are stored low byte first: 903 is 0x0387, so the file starts with 0x87, 0x03. The
    // outer record's type and version take the first four bytes, and the inner params record
    // follows at offset 4 with its own type, 904.
    EXPECT_EQ(b[0] | b[1] << 8, 903);
    EXPECT_EQ(b[2] | b[3] << 8, 1);
    EXPECT_EQ(b[4] | b[5] << 8, 904);
    Sampler back;
    XFile in(out.Data());
    back.XFileRead(in);
    EXPECT_EQ(back.params, written.params);

    // Header faults, each before the inner record is read.
    struct Case {
        std::uint16_t tag, version;
        const char* error;
    };
    // Each case breaks one header field and leaves the other as written: 903 with version 2 passes
    // the type check and stops at the version, while 904 with version 1 stops at the type.
    for (const Case& c : {Case{903, 2, "XFile: LoadTypeVer: Serializable version mismatch."},
                          Case{904, 1, "XFile: LoadTypeVer: Serializable type mismatch."}}) {
        // Works on a fresh copy of the good bytes, so the cases do not add up. Only the first four
        // bytes change, so an error can only come from the outer header.
        std::string bytes = out.Data();
        std::memcpy(bytes.data(), &c.tag, 2);
        std::memcpy(bytes.data() + 2, &c.version, 2);
        XFile bad(bytes);
        Sampler target;
        try {
            target.XFileRead(bad);
            // Reached only when the read does not throw; without it a header that is wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // A refused read must leave the object as it was, so no field may be assigned before the
        // header has been checked.
        EXPECT_EQ(target.params, SamplerParams{});
    }
}

TEST_F(SamplerTest, CreatedLazilyWithTheBackEndsDescription) {
    Sampler s(SamplerParams{TextureWrap::Repeat, TextureWrap::Repeat, TextureWrap::Repeat, TextureFiltering::Linear});
    // createdParams describes the GPU sampler and params the wanted one; they agree only once the
    // resource exists.
    EXPECT_EQ(s.createdParams, SamplerParams{}) << "defaults before creation";
    EXPECT_FALSE(s.resource.IsValid());
    ASSERT_TRUE(s.InitSamplerResource());
    EXPECT_TRUE(s.resource.IsValid());
    EXPECT_EQ(s.createdParams, s.params);
    const std::uint64_t id = s.resource.GetResourceId();
    // The resource id is the evidence here: a second creation would give a different one, while
    // the params would look the same either way.
    EXPECT_EQ(s.EnsureResource().GetResourceId(), id) << "a created sampler is not made again";

    // Without a front end every attempt fails and logs.
    ScopedResourceContext none(nullptr);
    // With a null context there is nothing to create from. The failure is reported by a false
    // result and an invalid handle, not by an exception.
    Sampler orphan;
    EXPECT_FALSE(orphan.InitSamplerResource());
    EXPECT_FALSE(orphan.EnsureResource().IsValid());
    // Two attempts (the creation and the lazy use), two lines.
    const std::string text = log.Text();
    const std::string line = "error|Failed to create sampler for the given parameters";
    const auto first = text.find(line);
    ASSERT_NE(first, std::string::npos);
    // The second search starts one character past the first hit, so it can only match a later
    // line. This proves that the failed first attempt did not stop EnsureResource from trying
    // again.
    EXPECT_NE(text.find(line, first + 1), std::string::npos);
    EXPECT_TRUE(log.Contains("error|Failed to create sampler for the given parameters"));
}

class TextureTest : public NullContextTest {};

// Follows one texture through its whole life: unloaded, loaded with its pixels dropped, unchanged
// on a second use, then stale and loaded again.
TEST_F(TextureTest, LoadsFromItsImageAssetFreesThePixelsAndReloadsWhenTheAssetChanges) {
    auto asset = ImageAsset(Filled(16, 8, PixelFormat::RGB888, 9));
    Texture t;
    t.imageLink = AssetLink(asset);
    // -1 stands for "nothing loaded yet". It lies below the asset's starting revision of 0, so the
    // first GetResource sees a difference and loads.
    EXPECT_EQ(t.imageRevision, -1);
    const ResourceHandle& h = t.GetResource();
    ASSERT_TRUE(h.IsValid());
    // RGB888 pixels make an RGBA8888 texture.
    EXPECT_EQ(Desc(h).format, PixelFormat::RGBA8888);
    // pixelFormat keeps the format of the source image, not that of the GPU texture. Code that
    // needs the real GPU format must ask the resource's description.
    EXPECT_EQ(t.pixelFormat, PixelFormat::RGB888);
    EXPECT_EQ(t.name, "Textures/rock.png");
    EXPECT_GT(t.gpuByteSize, 0u);
    EXPECT_FALSE(asset->value.HasValue()) << "the asset's decoded value is dropped";
    // GPU memory is counted apart, in gpuByteSize, and is not part of GetMemoryUsage.
    EXPECT_EQ(t.GetMemoryUsage(), sizeof(Texture)) << "only the object stays on the CPU";
    EXPECT_EQ(t.GetSize(), (std::pair<std::int32_t, std::int32_t>{16, 8})) << "sizes survive the freed pixels";
    EXPECT_TRUE(t.valid);

    // An unchanged asset leaves the resource alone; a new revision loads again.
    const std::uint64_t first = h.GetResourceId();
    // The id was copied into a plain integer first, because h is a reference and what it refers to
    // may change with the reload below.
    EXPECT_EQ(t.GetResource().GetResourceId(), first);
    // Both steps are needed: the higher revision marks the texture as stale, and the new value
    // replaces the decoded image that the first load dropped.
    ++asset->revision;
    asset->value.SetShared(std::make_shared<Image>(Filled(4, 4, PixelFormat::RGBA8888, 1)));
    EXPECT_NE(t.GetResource().GetResourceId(), first);
    EXPECT_EQ(t.imageRevision, 1);
    EXPECT_EQ(Desc(t.resource).width, 4u);
}

TEST_F(TextureTest, ConversionToTheRequestedFormatAndItsFailure) {
    auto asset = ImageAsset(Filled(4, 4, PixelFormat::RGBA8888, 200));
    Texture t;
    t.imageLink = AssetLink(asset);
    // Set before the first load, pixelFormat is a request: the image is converted to it ahead of
    // the upload. Left at its default, as in the test above, it merely takes on the image's
    // format.
    t.pixelFormat = PixelFormat::RGB565;
    ASSERT_TRUE(t.GetResource().IsValid());
    EXPECT_EQ(Desc(t.resource).format, PixelFormat::RGB565);
    EXPECT_FALSE(log.Contains("Failed to convert texture image"));

    auto depth = ImageAsset(Filled(4, 4, PixelFormat::RGBA8888, 1));
    Texture u;
    u.imageLink = AssetLink(depth);
    u.name = "odd";
    // A colour image cannot become a depth format. The load still succeeds with the pixels as they
    // are, and the request is overwritten with the format really used, so only the warning tells
    // that it was not met.
    u.pixelFormat = PixelFormat::Depth24;
    ASSERT_TRUE(u.GetResource().IsValid());
    EXPECT_TRUE(log.Contains("warning|Failed to convert texture image for the texture 'odd' from 'RGBA8888' to "
                             "'Depth24'"))
        << log.Text();
    EXPECT_EQ(u.pixelFormat, PixelFormat::RGBA8888);
}

TEST_F(TextureTest, ShapesOfCubeAnd3DImages) {
    struct Case {
        Image image;
        TextureType type;
        std::uint32_t depth, layers;
    };
    // The six faces of a cube are counted as layers with a depth of 1, while the slices of a
    // volume are counted as depth with a single layer. The image's own shape decides the texture
    // type; the caller does not name one.
    Case cases[] = {
        {Image(ImageSize{8, 8}, 1, true, PixelFormat::RGBA8888), TextureType::TextureCube, 1, 6},
        {Image(ImageSize{4, 4}, 4, false, PixelFormat::RGBA8888), TextureType::Texture3D, 4, 1},
        {Image(ImageSize{4, 2}, PixelFormat::BGR888), TextureType::Texture2D, 1, 1},
    };
    for (Case& c : cases) {
        // The fifth argument asks for the upload inside the constructor, which is why the resource
        // can be checked at once. The image is moved out, so the cases array cannot be const.
        Texture t("shape", SamplerParams{}, ResourceUsage::Static, std::move(c.image), true, false);
        ASSERT_TRUE(t.resource.IsValid());
        const TextureDesc d = Desc(t.resource);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.depth, c.depth);
        EXPECT_EQ(d.layers, c.layers);
    }
}

TEST_F(TextureTest, FromMemoryStatesAndFailureTexts) {
    Texture kept("mem", SamplerParams{}, ResourceUsage::Dynamic, Filled(64, 64, PixelFormat::RGBA8888, 3), false,
                 false);
    // The pixels still on the CPU are counted: 64 x 64 texels of 4 bytes are 16384 bytes.
    EXPECT_EQ(kept.GetMemoryUsage(), sizeof(Texture) + 16384u);
    // Not uploaded and without a link: its first GetResource leaves it empty.
    EXPECT_FALSE(kept.GetResource().IsValid());
    // GetResource has dropped the pixels, because it found neither an uploaded resource nor a link
    // to load from. A texture filled from memory therefore has to be uploaded before its first
    // GetResource.
    EXPECT_FALSE(kept.image.IsValid());
    EXPECT_FALSE(kept.valid);
    EXPECT_EQ(kept.GetSize(), (std::pair<std::int32_t, std::int32_t>{0, 0}));

    Texture empty;
    EXPECT_FALSE(empty.Update(false));
    EXPECT_TRUE(log.Contains("error|Texture::Update: image not valid"));
    // A format alone makes an image count as valid, even with no levels. Update then gets past the
    // validity check that failed above, finds nothing to copy and returns true with a warning.
    empty.image.format = PixelFormat::RGBA8888;
    EXPECT_TRUE(empty.Update(false));
    EXPECT_TRUE(log.Contains("warning|Texture::Update: input image has no data"));
    // The 2 x 2 image is complete, so it is the missing GPU resource that makes this call fail.
    EXPECT_FALSE(empty.UpdateByImage(Filled(2, 2, PixelFormat::RGBA8888, 0), 0, 0, 0));
    EXPECT_TRUE(log.Contains("error|Texture::UpdateByImage: image or texture is not valid"));

    Texture up("up", SamplerParams{}, ResourceUsage::Dynamic, Filled(8, 8, PixelFormat::RGBA8888, 3), true, false);
    ASSERT_TRUE(up.resource.IsValid());
    // The same format-only image against a texture that does have a resource: an empty update is a
    // success that changes nothing.
    Image none;
    none.format = PixelFormat::RGBA8888;
    EXPECT_TRUE(up.UpdateByImage(none, 0, 0, 0));
    EXPECT_TRUE(log.Contains("warning|Texture::UpdateByImage: input image has no data"));
}

// A front end whose GPU takes no texture format.
class NoFormats final : public PreRender {
public:
    bool IsPixelFormatSupported(PixelFormat) const override { return false; }
};

TEST_F(TextureTest, FormatTheGPUCannotTake) {
    NoFormats none;
    // The back end belongs to the fixture and is lent to this front end for the length of the
    // test.
    none.AttachBackend(&backend);
    ScopedResourceContext use(&none);
    Texture t("t", SamplerParams{}, ResourceUsage::Static, Filled(4, 4, PixelFormat::RGB888, 1), false, false);
    EXPECT_FALSE(t.Update(false));
    EXPECT_FALSE(t.resource.IsValid());
    // The message names RGBA8888 although the source is RGB888: the format is widened first, and
    // the widened format is the one the GPU is asked about.
    EXPECT_TRUE(log.Contains("error|Texture::Update failed: Loaded image contains texture in format RGBA8888, but "
                             "this format is not supported by the GPU."))
        << log.Text();
    // Detached while both objects still live. The checks above are EXPECTs, which do not leave the
    // test early, so this line is reached even when one of them fails.
    none.AttachBackend(nullptr);
}

// The upload's lines name the function scripts and loaders call, Update, whichever way
// it is reached: a direct call, or the first use of a texture that loads its image.
TEST_F(TextureTest, UploadLinesNameTheUpdateFunction) {
    // The pattern writes level, function name and text, separated by bars, so the function field
    // can be compared as well as the message.
    yq::test::LogCapture named("%l|%!|%v");
    Texture empty;
    EXPECT_FALSE(empty.Update(false));
    empty.image.format = PixelFormat::RGBA8888;
    EXPECT_TRUE(empty.Update(false));

    NoFormats none;
    none.AttachBackend(&backend);
    {
        ScopedResourceContext use(&none);
        Texture linked;
        // Takes the lazy way: GetResource loads the linked image and uploads it without a direct
        // call of Update, yet the line it logs must still name Update.
        linked.imageLink = AssetLink(ImageAsset(Filled(4, 4, PixelFormat::RGBA8888, 1)));
        EXPECT_FALSE(linked.GetResource().IsValid());
    }
    none.AttachBackend(nullptr);

    const std::string text = named.Text();
    for (const char* line : {"error|yq::render::Texture::Update|Texture::Update: image not valid\n",
                             "warning|yq::render::Texture::Update|Texture::Update: input image has no data\n",
                             "error|yq::render::Texture::Update|Texture::Update failed: Loaded image contains "
                             "texture in format RGBA8888, but this format is not supported by the GPU.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // Searches the whole capture, so the name may appear neither in the function field nor in a
    // message.
    EXPECT_EQ(text.find("Texture::Upload"), std::string::npos) << text;
}

TEST_F(TextureTest, ReuploadWritesTheLevelsTheImageHoldsAndRegeneratesTheRest) {
    Texture t("mips", SamplerParams{}, ResourceUsage::Dynamic, Filled(16, 16, PixelFormat::RGBA8888, 5), true, true);
    ASSERT_TRUE(t.resource.IsValid());
    // A full chain halves 16 down to 1: 16, 8, 4, 2, 1, which is five levels.
    ASSERT_EQ(Desc(t.resource).mipLevels, 5u);
    // Opened after the constructor's upload, so that the two operations counted below belong to
    // the re-upload alone.
    OpenFrame();
    ASSERT_TRUE(t.Update(false));
    ASSERT_EQ(Operations().size(), 2u);
    EXPECT_EQ(Operations()[0].kind, std::uint32_t(FrameOperationKind::TextureWrite));
    EXPECT_EQ(Operations()[0].mipCount, 1u) << "only the level the image holds is read";
    EXPECT_EQ(Operations()[0].size, 16u * 16u * 4u);
    // The order matters: the lower levels are derived from level 0, so they can only be generated
    // after it has been written.
    EXPECT_EQ(Operations()[1].kind, std::uint32_t(FrameOperationKind::MipmapGeneration));

    // A sub-image goes into its box, one level.
    ASSERT_TRUE(t.UpdateByImage(Filled(4, 2, PixelFormat::RGBA8888, 1), 2, 3, 0));
    const FrameOperation& op = Operations().back();
    EXPECT_EQ(op.kind, std::uint32_t(FrameOperationKind::TextureWrite));
    // The region holds start and end for each axis, with the end excluded: x runs from 2 to 2 + 4
    // = 6 and y from 3 to 3 + 2 = 5.
    EXPECT_EQ((std::array<std::int64_t, 4>{std::int64_t(op.region[0]), std::int64_t(op.region[1]),
                                            std::int64_t(op.region[2]), std::int64_t(op.region[3])}),
              (std::array<std::int64_t, 4>{2, 6, 3, 5}));
}

// A DDS file of `pixelBytes` pixel bytes after its header; `dx10` adds the extension.
std::string DDSFile(std::uint32_t w, std::uint32_t h, std::uint32_t mips, bool dx10, std::size_t pixelBytes) {
    // 128 bytes are the 4-byte magic plus a 124-byte header; the extension adds 20 more, giving
    // 148. Fields that are not set below stay zero.
    std::string f(dx10 ? 148 : 128, '\0');
    std::memcpy(f.data(), "DDS ", 4);
    // Offsets count from the start of the file, magic included. The value is copied in the host's
    // byte order, which matches the format on a little-endian machine.
    const auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
    put(4, 124);
    // Height comes before width in a DDS header; swapping the two would go unnoticed with the
    // square cases and show only with the 8 x 4 one.
    put(12, h);
    put(16, w);
    put(28, mips);
    put(76, 32);
    put(80, 0x4); // a four-character code follows
    if (dx10) {
        std::memcpy(f.data() + 84, "DX10", 4);
        put(128, 71); // BC1
        put(132, 3);
    } else {
        std::memcpy(f.data() + 84, "DXT1", 4);
    }
    f.append(pixelBytes, '\x55');
    return f;
}

TEST_F(TextureTest, DDSFilesUploadWithoutDecodingAndShortFilesAreRefused) {
    struct Case {
        const char* what;
        std::string file;
        bool created;
        std::uint32_t mips;
        const char* log;
    };
    // BC1 stores each 4 x 4 block in 8 bytes. An 8 x 8 level has 4 blocks and needs 32 bytes, and
    // its 4 x 4 second level adds 8 for 40; 8 x 4 needs 16. One byte less than needed is refused,
    // surplus bytes are accepted, and a mip count of 0 is taken as 1.
    const Case cases[] = {
        {"plain, mip count 0", DDSFile(8, 8, 0, false, 32), true, 1, nullptr},
        {"two levels", DDSFile(8, 8, 2, false, 40), true, 2, nullptr},
        {"extension header", DDSFile(8, 4, 1, true, 16), true, 1, nullptr},
        {"longer than needed", DDSFile(4, 4, 1, false, 100), true, 1, nullptr},
        {"short pixels", DDSFile(8, 8, 1, false, 31), false, 0, "is too short for its 32 bytes of pixels"},
        {"short extension header", DDSFile(8, 8, 1, true, 0).substr(0, 140), false, 0,
         "is shorter than its 148-byte header"},
        {"exactly a header", DDSFile(8, 8, 1, false, 0), false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto asset = MemoryAsset(kImageType, "Textures/a.dds");
        asset->extension = "dds"; // DDS assets have no decoded value
        asset->fileData = c.file;
        Texture t;
        t.imageLink = AssetLink(asset);
        t.name = "dds";
        EXPECT_EQ(t.GetResource().IsValid(), c.created);
        // This holds for refused files too, so a later attempt needs the bytes to be supplied
        // again.
        EXPECT_TRUE(asset->fileData.empty()) << "the file bytes are released";
        if (c.created) {
            const TextureDesc d = Desc(t.resource);
            // Both header forms end in the same format, whether it is named by the four-character
            // code or by the number in the extension.
            EXPECT_EQ(d.format, PixelFormat::DXT1);
            EXPECT_EQ(d.mipLevels, c.mips);
            EXPECT_TRUE(t.valid);
            // No image of its own: sizes are unknown and sub-image writes fail.
            EXPECT_FALSE(t.UpdateByImage(Filled(4, 4, PixelFormat::RGBA8888, 0), 0, 0, 0));
            // The bytes are put back so that GetSize has a header within reach; it still answers 0
            // x 0, because sizes come from an image of the texture's own.
            asset->fileData = c.file;
            EXPECT_EQ(t.GetSize(), (std::pair<std::int32_t, std::int32_t>{0, 0}));
        } else {
            EXPECT_FALSE(t.valid);
        }
        // The log is not cleared between cases, but the two expected texts differ, so neither case
        // can pass on the other's line.
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        }
    }
}

TEST_F(TextureTest, SamplersAndKeyedForm) {
    Texture t;
    // A sampler link to a missing asset: the default sampler (Linear, clamped).
    t.samplerLink.id = Guid::Generate();
    // The new id belongs to no registered asset, so the link cannot be resolved. GetSampler still
    // returns a usable object, and callers need no null check for a broken link.
    Sampler* s = t.GetSampler();
    EXPECT_EQ(s->params.filtering, TextureFiltering::Linear);
    EXPECT_EQ(s->params.wrappingModeS, TextureWrap::ClampToEdge);
    ASSERT_NE(t.GetSamplerParams(), nullptr);
    EXPECT_NE(t.GetSamplerResource().id, 0u);

    // A sampler asset's own sampler.
    auto samplerAsset = MemoryAsset(kSamplerType);
    auto shared = MakeValue<Sampler>(samplerAsset->value, kSamplerType);
    shared->params.filtering = TextureFiltering::Anisotropic;
    t.samplerLink = AssetLink(samplerAsset);
    // Compares addresses: the texture hands out the asset's own sampler, not a copy, and the
    // fallback used before the link changed is not kept.
    EXPECT_EQ(t.GetSampler(), shared.get());

    // A descriptor without "usage" and "pixelFormat" keeps Static and Unknown.
    const Guid image = Guid::Generate();
    YQAny value;
    ASSERT_TRUE(value.LoadXMLFile("<korvane type=\"Texture\"><sampler><id>c08029ec70ec16fd32fea1e427b6f7d0</id>"
                                  "<type>Sampler</type></sampler><image><id>" +
                                      image.ToString() + "</id><type>Image</type></image></korvane>",
                                  "t.yqTexture"));
    auto* read = static_cast<Texture*>(static_cast<std::shared_ptr<void>*>(value.GetHeapPtr())->get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->usage, ResourceUsage::Static);
    EXPECT_EQ(read->pixelFormat, PixelFormat::Unknown);
    EXPECT_EQ(read->imageLink.id, image);
    EXPECT_EQ(read->samplerLink.id.ToString(), "c08029ec70ec16fd32fea1e427b6f7d0");
    AssetLinkSet links;
    value.CollectAssetLinks(links);
    EXPECT_TRUE(links.Contains(image));
    // The sampler link counts as well as the image link, so both assets are known as dependencies
    // of the texture.
    EXPECT_EQ(links.Size(), 2u);

    // Written and read back.
    read->usage = ResourceUsage::Stream;
    // Both fields are moved off their defaults before writing; otherwise a field lost on the way
    // would read back as the default and look correct.
    read->pixelFormat = PixelFormat::BGRA8888;
    const std::string path = ::testing::TempDir() + "res2_texture.yqTexture";
    ASSERT_TRUE(value.SaveXMLFile(path));
    std::string text;
    ASSERT_TRUE(Assets::ReadTextFile(path, text));
    YQAny again;
    ASSERT_TRUE(again.LoadXMLFile(text, path));
    auto* copy = static_cast<Texture*>(static_cast<std::shared_ptr<void>*>(again.GetHeapPtr())->get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->usage, ResourceUsage::Stream);
    EXPECT_EQ(copy->pixelFormat, PixelFormat::BGRA8888);
    EXPECT_EQ(copy->imageLink.id, image);
}

} // namespace
} // namespace yq::render::test
