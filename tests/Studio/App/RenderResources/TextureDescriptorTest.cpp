// Texture descriptors of images: written next to the image with a sidecar and found
// again through the index; precedence between sources; deleted descriptors; the
// thumbnail look-up.

#include "ResourceTestSupport.h"

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/TempDir.h"
#include "Core/File/LogCapture.h"

#include <filesystem>
#include <fstream>

namespace yq::render::test {
namespace {

// Asset sources are global state, so they are cleared on both sides of each test. TearDown runs
// before the TempDir members are destroyed, so no source is left pointing at a folder that is
// gone.
class TextureDescriptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTypesOnce();
        Assets::ClearSources();
    }
    void TearDown() override { Assets::ClearSources(); }
    // Creates missing parent folders, and the temporary stream closes at the end of its statement,
    // so the file is complete when Write returns.
    static void Write(const std::string& path, const std::string& text) {
        const std::filesystem::path file = std::filesystem::u8path(path);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::u8path(path)); }
    yq::test::LogCapture log;
    yq::test::TempDir server;
    yq::test::TempDir appData;
};

TEST_F(TextureDescriptorTest, FirstCallWritesTheDescriptorAndLaterCallsFindIt) {
    Write(server.Str("Textures/Rock.png"), "not decoded here");
    AssetSource* src = Assets::AddSource(server.Path().ToUTF8(), "Tessary-Server", false, false, true, false);
    auto rock = src->FindAssetByPath("Textures/Rock.png");
    ASSERT_TRUE(rock);
    auto texture = Assets::MakeTextureForImage(rock);
    ASSERT_TRUE(texture);
    // The descriptor's name is the image's full name, extension included, plus its own, so
    // Rock.png and a Rock.jpg beside it would not share one.
    EXPECT_EQ(texture->relativePath, "Textures/Rock.png.yqTexture");
    EXPECT_EQ(texture->type, kTextureType);
    EXPECT_TRUE(Exists(server.Str("Textures/Rock.png.yqTexture.zma")))
        << "a forced sidecar gives the descriptor a durable id";
    EXPECT_TRUE(log.Contains("info|Assets: created texture 'Textures/Rock.png.yqTexture' for image 'Rock'"))
        << log.Text();
    ASSERT_TRUE(texture->EnsureLoaded());
    auto* value = static_cast<Texture*>(static_cast<std::shared_ptr<void>*>(texture->value.GetHeapPtr())->get());
    EXPECT_EQ(value->imageLink.id, rock->id);
    EXPECT_EQ(value->samplerLink.id.ToString(), kDefaultTextureSamplerId);
    EXPECT_EQ(value->usage, ResourceUsage::Static);
    // Compares the pointers: the second call returns the same registered asset and does not make
    // an equal one.
    EXPECT_EQ(Assets::MakeTextureForImage(rock), texture) << "found through the index";

    // A deleted descriptor is skipped and no new file is made while it is registered.
    std::filesystem::remove(server.Str("Textures/Rock.png.yqTexture"));
    // Removing the file does not tell the registry by itself; this event is what marks the asset
    // as deleted while it stays registered.
    Assets::UpdateAssetByFile(texture->fullPath, AssetFileEvent::Removed, "", Guid(), false);
    ASSERT_TRUE(texture->deleted);
    EXPECT_EQ(Assets::FindTextureForImage(rock), nullptr);
    EXPECT_EQ(Assets::MakeTextureForImage(rock), nullptr);
    EXPECT_FALSE(Exists(server.Str("Textures/Rock.png.yqTexture")));
}

TEST_F(TextureDescriptorTest, TheSourceOfHigherPrecedenceWins) {
    Write(server.Str("Rock.png"), "x");
    AssetSource* src = Assets::AddSource(server.Path().ToUTF8(), "Tessary-Server", false, false, true, false);
    auto rock = src->FindAssetByPath("Rock.png");
    ASSERT_TRUE(rock);
    // Both descriptors must name the id the image received when its source was added, so this text
    // can only be built after that.
    const std::string descriptor = "<Texture type=\"Texture\"><image><id>" + rock->id.ToString() +
                                   "</id><type>Image</type></image></Texture>";
    Write(appData.Str("A.yqTexture"), descriptor);
    Write(server.Str("B.yqTexture"), descriptor);
    AssetSource* app = Assets::AddSource(appData.Path().ToUTF8(), "App Data", false, false, true, false);
    // B was written after the source had been scanned, so the source is initialised again to pick
    // it up.
    src->Init(server.Path().ToUTF8(), "Tessary-Server", false, false); // sees B
    ASSERT_TRUE(app->FindAssetByPath("A.yqTexture"));
    auto found = Assets::FindTextureForImage(rock);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->relativePath, "B.yqTexture");
    // Both descriptors link the same image, and the one from the source added first is returned.
    EXPECT_EQ(found->GetSource(), src);
}

// A damaged binary descriptor (from a peer, or half written) yields no references; the
// index is built without it and images still get their textures.
TEST_F(TextureDescriptorTest, ADamagedDescriptorDoesNotStopTheIndex) {
    Write(server.Str("Rock.png"), "x");
    // The binary header and the start of a record, cut short.
    {
        std::ofstream f(std::filesystem::u8path(server.Str("Broken.yqTexture")), std::ios::binary);
        // Both strings are built with explicit lengths, because zero bytes would end an ordinary C
        // string early and the trailing ones would be lost.
        f << std::string("\xFF\x5C\xFF\x01\x85\x03\x07", 7) << std::string(3, '\0');
    }
    AssetSource* src = Assets::AddSource(server.Path().ToUTF8(), "Tessary-Server", false, false, true, false);
    auto rock = src->FindAssetByPath("Rock.png");
    ASSERT_TRUE(rock);
    // The damaged file is still registered as an asset; it merely contributes no link to the
    // index.
    ASSERT_TRUE(src->FindAssetByPath("Broken.yqTexture"));
    Assets::AssetPtr texture;
    EXPECT_NO_THROW(texture = Assets::MakeTextureForImage(rock));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->relativePath, "Rock.png.yqTexture");
    Assets::AssetPtr again;
    // Looks again with the broken file still in place, so the index has to cope with it on later
    // calls and not just on the first.
    EXPECT_NO_THROW(again = Assets::FindTextureForImage(rock));
    EXPECT_EQ(again, texture);
}

TEST_F(TextureDescriptorTest, OutsideEverySourceAndZeroIds) {
    // An asset that lives only in memory belongs to no source, so there is no folder in which a
    // descriptor could be written.
    auto loose = MemoryAsset(kImageType, "loose.png");
    loose->fullPath = "/nowhere/loose.png";
    EXPECT_EQ(Assets::MakeTextureForImage(loose), nullptr);
    // A null image and a zero id are accepted as input and give null, so callers can pass on an
    // unresolved link without a check.
    EXPECT_EQ(Assets::MakeTextureForImage(nullptr), nullptr);
    EXPECT_EQ(Assets::FindThumbnailTexture(Guid()), nullptr);
}

} // namespace
} // namespace yq::render::test
