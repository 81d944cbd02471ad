// Copying assets between sources with their ids and free names, the tessary fallback,
// and plain file and folder copies reported to the registry.

#include "AssetTestUtil.h"

#include "Core/File/FileSystem.h"

namespace assettest {
namespace {

// Copies assets and plain files between real temporary folders and checks both what lands on disk
// and what the registry then knows. SetUp fills the folders before it registers them as sources,
// so the tests can look files up by path at once. Asset copies go through CopyAssetToTessary or
// CopyAssetToSource, which pick a free name and keep the id, while CopyFile and CopyFolder work on
// full paths and follow the FileSystem options. The first and third tests rely on the
// "Tessary-Server" source as target, and the second clears it to reach the fallback.
class AssetCopyTest : public AssetFixture {
protected:
    void SetUp() override {
        AssetFixture::SetUp();
        Write("Textures/Rock.png", "rock");
        Write("Readme", "text");
        common_ = Assets::AddSource(Root(), "Common Assets", false, false, true, false);
        std::filesystem::create_directories(std::filesystem::u8path(tessary_.Str("Assets/Textures")));
        std::ofstream(std::filesystem::u8path(tessary_.Str("Assets/Textures/Rock.png"))) << "other";
        std::ofstream(std::filesystem::u8path(tessary_.Str("Assets/Textures/Rock 2.png"))) << "other";
        server_ = Assets::AddSource(tessary_.Path().ToUTF8(), "Tessary-Server", false, true, true, false);
    }
    yq::test::TempDir tessary_;
    AssetSource* common_ = nullptr;
    AssetSource* server_ = nullptr;
};

TEST_F(AssetCopyTest, CopiesKeepTheIdUnderAFreeName) {
    auto rock = common_->FindAssetByPath("Textures/Rock.png");
    ASSERT_TRUE(rock);
    EXPECT_EQ(Assets::GetTessaryAssetFolder(rock), "Assets/Textures");
    EXPECT_EQ(Assets::CopyAssetToSource(rock, common_, ""), nullptr); // its own source

    // The target folder is Assets/Textures. SetUp put Rock.png and Rock 2.png there, so the first
    // free number is 3.
    auto copy = Assets::CopyAssetToTessary(rock);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->relativePath, "Assets/Textures/Rock 3.png");
    EXPECT_EQ(copy->id, rock->id);
    EXPECT_EQ(copy->GetSource(), server_);
    ZmaFile sidecar;
    // The sidecar names the file alone, without its folder, and carries the id of the original.
    ASSERT_TRUE(sidecar.ReadFromFile(tessary_.Str("Assets/Textures/Rock 3.png.zma")));
    EXPECT_EQ(sidecar.file, "Rock 3.png");
    EXPECT_EQ(sidecar.id, rock->id);
    // A live asset with the id in the target is the answer, without a second copy.
    EXPECT_EQ(Assets::CopyAssetToSource(rock, server_, "elsewhere"), copy);

    auto readme = common_->FindAssetByPath("Readme");
    // Written straight to disk after server_ was registered, and it still has to count as taken.
    // With no extension the number goes at the very end, giving "Readme 2".
    std::ofstream(std::filesystem::u8path(tessary_.Str("Readme"))) << "x";
    auto readmeCopy = Assets::CopyAssetToSource(readme, server_, "");
    ASSERT_TRUE(readmeCopy);
    EXPECT_EQ(readmeCopy->relativePath, "Readme 2");

    // A subfolder leading out of the target is refused.
    auto rock2 = std::make_shared<Asset>(*rock);
    // A new id is needed here: under rock's own id the copy already in server_ could be the
    // answer, and the bad subfolder would go untested.
    rock2->id = Guid(42, 42);
    EXPECT_EQ(Assets::CopyAssetToSource(rock2, server_, "../escape"), nullptr);
}

TEST_F(AssetCopyTest, WithoutATessaryTheCopyGoesToAppData) {
    // Drops the sources made by SetUp, so common_ is set anew below and server_ is no longer used
    // in this test.
    Assets::ClearSources();
    yq::test::TempDir appData;
    common_ = Assets::AddSource(Root(), "Common Assets", false, false, true, false);
    AssetSource* app = Assets::AddSource(appData.Path().ToUTF8(), "App Data", false, false, true, false);
    auto rock = common_->FindAssetByPath("Textures/Rock.png");
    auto copy = Assets::CopyAssetToTessary(rock);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetSource(), app);
    // In this source the tessary folder "Assets/Textures" sits below "Sdk/Tessary". Nothing holds
    // the name there, so it gets no number.
    EXPECT_EQ(copy->relativePath, "Sdk/Tessary/Assets/Textures/Rock.png");

    // A file no longer on disk is not copied.
    std::filesystem::remove(std::filesystem::u8path(Full("Readme")));
    yq::test::LogCapture log;
    EXPECT_EQ(Assets::CopyAssetToSource(common_->FindAssetByPath("Readme"), app, ""), nullptr);
    EXPECT_TRUE(log.Contains("source file not available"));
}

TEST_F(AssetCopyTest, FileAndFolderCopiesAreRegistered) {
    // A file copied onto itself counts as done even without an overwrite option, while a missing
    // source is a failure.
    EXPECT_TRUE(Assets::CopyFile(Full("Readme"), Full("Readme"), FileSystem::None));
    EXPECT_FALSE(Assets::CopyFile(Full("nothing"), tessary_.Str("x"), FileSystem::None));
    // The target lies inside server_, a source that writes sidecars, so the copied file becomes an
    // asset and gets its .zma file.
    ASSERT_TRUE(Assets::CopyFolder(Full("Textures"), tessary_.Str("Kit"), FileSystem::Recursive));
    auto copied = server_->FindAssetByPath("Kit/Rock.png");
    ASSERT_TRUE(copied);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(tessary_.Str("Kit/Rock.png.zma"))));
    // Taken before the overwrite, since the same Asset object is updated in place.
    const uint32_t rev = copied->revision;
    ASSERT_TRUE(Assets::CopyFile(Full("Textures/Rock.png"), tessary_.Str("Kit/Rock.png"), FileSystem::OverwriteExisting));
    EXPECT_EQ(copied->revision, rev + 1); // reported as modified

    // The copy options of one file, and a folder no source holds, made on the way.
    yq::test::TempDir plain;
    const std::string there = plain.Str("a/b/Readme");
    EXPECT_TRUE(Assets::CopyFile(Full("Readme"), there, FileSystem::None));
    EXPECT_EQ(ReadAll(there), "text");
    Write("Readme", "changed");
    yq::test::LogCapture log;
    EXPECT_FALSE(Assets::CopyFile(Full("Readme"), there, FileSystem::None)); // exists
    EXPECT_TRUE(log.Contains("the destination exists"));
    // With the destination present, None fails and logs, but SkipExisting reports success and
    // leaves the old text.
    EXPECT_TRUE(Assets::CopyFile(Full("Readme"), there, FileSystem::SkipExisting));
    EXPECT_EQ(ReadAll(there), "text");
    EXPECT_TRUE(Assets::CopyFile(Full("Readme"), there, FileSystem::DirectoriesOnly));
    EXPECT_EQ(ReadAll(there), "text");
    // Update: only a newer source replaces the copy.
    namespace fs = std::filesystem;
    // Both times are set relative to the source file, a full hour apart, so coarse file system
    // timestamps cannot blur which one is newer.
    fs::last_write_time(fs::u8path(there), fs::last_write_time(fs::u8path(Full("Readme"))) + std::chrono::hours(1));
    EXPECT_TRUE(Assets::CopyFile(Full("Readme"), there, FileSystem::UpdateExisting));
    EXPECT_EQ(ReadAll(there), "text");
    fs::last_write_time(fs::u8path(there), fs::last_write_time(fs::u8path(Full("Readme"))) - std::chrono::hours(1));
    EXPECT_TRUE(Assets::CopyFile(Full("Readme"), there, FileSystem::UpdateExisting));
    EXPECT_EQ(ReadAll(there), "changed");
    Write("Readme", "again");
    EXPECT_TRUE(Assets::CopyFile(Full("Readme"), there, FileSystem::OverwriteExisting));
    EXPECT_EQ(ReadAll(there), "again");
}

} // namespace
} // namespace assettest
