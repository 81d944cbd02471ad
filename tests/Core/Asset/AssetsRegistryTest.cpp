// The registry: order of precedence, lookups over several sources (deleted entries
// passed over, sides), routing of file events to the deepest source, folder deletes,
// excluded paths and the registry's memory figures.

#include "AssetTestUtil.h"
#include "Core/Thread/MemoryReport.h"

namespace assettest {
namespace {

class AssetsRegistryTest : public AssetFixture {
protected:
    // A second folder beside the fixture's.
    std::string Folder(yq::test::TempDir& d, const std::string& rel, const std::string& bytes) {
        // The caller keeps the TempDir and has to hold it for as long as the source is in use; the
        // string returned is the root to hand to AddSource.
        const auto p = std::filesystem::u8path(d.Str(rel.c_str()));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return d.Path().ToUTF8();
    }
};

TEST_F(AssetsRegistryTest, SourcesKeepTheirOrderOfPrecedence) {
    yq::test::TempDir a, b, c, d;
    ASSERT_TRUE(Assets::AddSource(a.Path().ToUTF8(), "App Data", false, false, true, false));
    ASSERT_TRUE(Assets::AddSource(b.Path().ToUTF8(), "Foo", false, false, true, false));
    ASSERT_TRUE(Assets::AddSource(c.Path().ToUTF8(), "Tessary-Server", false, false, true, false));
    // A name may be used twice as long as the roots differ.
    AssetSource* second = Assets::AddSource(d.Path().ToUTF8(), "Foo", false, false, true, false);
    ASSERT_TRUE(second);
    // "Tessary-Server" was added third but comes first. The two "Foo" sources rank behind the
    // listed names, in the order they were added.
    EXPECT_EQ(Assets::GetSourceNames(), (std::vector<std::string>{"Tessary-Server", "App Data", "Foo", "Foo"}));
    // The name list cannot tell the two "Foo" sources apart, so the pointer shows that the later
    // one comes last.
    EXPECT_EQ(Assets::GetSources().back(), second);
    // The trailing slash does not make it another root: a folder already in the registry is
    // refused with a null pointer, whatever the new name.
    EXPECT_EQ(Assets::AddSource(a.Path().ToUTF8() + "/", "Other", false, false, true, false), nullptr);
    // No "Tessary-Client" source exists here, so the client lookup falls back to "App Data".
    EXPECT_EQ(Assets::GetTessaryClientSource(), Assets::GetAppDataSource());
    EXPECT_EQ(Assets::GetSourceByRoot(c.Path().ToUTF8())->GetName(), "Tessary-Server");
}

TEST_F(AssetsRegistryTest, EverySourceNameTakesItsPlaceInThePriorityList) {
    // Added in a shuffled order; names match exactly, so "app data" ranks with the others.
    const std::vector<std::string> added = {"Common Assets", "app data",       "Client Cache",  "Tessary-Client",
                                            "App Data",      "Tessary-Server", "Common Assets-Client"};
    // Sized once, so each folder is made in place; the vector must live until the checks are done.
    std::vector<yq::test::TempDir> folders(added.size());
    for (size_t i = 0; i < added.size(); ++i)
        ASSERT_TRUE(Assets::AddSource(folders[i].Path().ToUTF8(), added[i], false, false, true, false)) << added[i];
    // "Common Assets" was added first and "Common Assets-Client" last, yet the latter ranks
    // higher: the place comes from the name, not from the order of adding.
    EXPECT_EQ(Assets::GetSourceNames(),
              (std::vector<std::string>{"Tessary-Client", "Tessary-Server", "App Data", "Common Assets-Client",
                                        "Client Cache", "Common Assets", "app data"}));
}

TEST_F(AssetsRegistryTest, LookupsPassOverDeletedAndFilterSides) {
    // Both sources get a file with this one id, so that the lookups have to choose between them.
    const Guid id(0x77, 0x88);
    yq::test::TempDir server, client;
    Folder(server, "s.png", "s");
    // The sidecars are on disk before the sources are added, which is how the files come to carry
    // this id.
    Folder(server, "s.png.zma", Sidecar("s.png", id, 130));
    Folder(client, "c.png", "c");
    Folder(client, "c.png.zma", Sidecar("c.png", id, 130));
    AssetSource* s = Assets::AddSource(server.Path().ToUTF8(), "Tessary-Server", false, true, true, false);
    AssetSource* c = Assets::AddSource(client.Path().ToUTF8(), "Tessary-Client", false, true, false, true);
    auto onServer = s->FindAsset(id);
    auto onClient = c->FindAsset(id);
    ASSERT_TRUE(onServer && onClient);
    EXPECT_EQ(Assets::FindAsset(id), onClient); // "Tessary-Client" ranks first
    // Asking for a side overrides the ranking: the server's asset is found although the client
    // source comes first.
    EXPECT_EQ(Assets::FindAssetOnSide(id, true), onServer);
    EXPECT_EQ(Assets::FindAssetOnSide(id, false), onClient);
    onClient->MarkDeleted();
    EXPECT_EQ(Assets::FindAsset(id), onServer);
    // A lookup limited to one side gives null when its asset is deleted; it does not fall back to
    // the other side as FindAsset does.
    EXPECT_EQ(Assets::FindAssetOnSide(id, false), nullptr);
    EXPECT_EQ(Assets::FindAssetInSource(id, "Tessary-Client"), onClient); // deleted ones included
    // Lists keep deleted entries, so a caller has to check the deleted flag itself. The count is
    // still 2 after the client's asset was marked.
    EXPECT_EQ(Assets::GetAssetsByType(130).size(), 2u);
    EXPECT_EQ(Assets::GetAllAssets().size(), 2u);
    EXPECT_EQ(Assets::FindAssetByPath(server.Str("s.png")), onServer.get());
    // The client's asset is deleted by now, so this lookup by path returns deleted entries too.
    EXPECT_EQ(Assets::PeekAssetByPath("", "c.png"), onClient.get());
    // No file "x" was written; the match comes from the file name "s.png".
    EXPECT_EQ(Assets::PeekAssetByFileName(server.Str("x"), "s.png"), onServer.get());
    EXPECT_TRUE(Assets::IsInSource(onServer));
    // An asset made by hand belongs to no source.
    EXPECT_FALSE(Assets::IsInSource(std::make_shared<Asset>()));
}

TEST_F(AssetsRegistryTest, EventsGoToTheDeepestSource) {
    // Creates the Textures folder as well, so it exists when it is added as the inner source.
    Write("Textures/keep.png", "k");
    AssetSource* outer = Assets::AddSource(Root() + "", "Outer", false, false, true, false);
    // Roots may lie inside one another; only an equal root is refused.
    AssetSource* inner = Assets::AddSource(Full("Textures"), "Inner", false, false, true, false);
    ASSERT_TRUE(outer && inner);
    Write("Textures/n.png", "n");
    auto n = Assets::UpdateAssetByFile(Full("Textures/n.png"), 1, "", Guid(), false);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->GetSource(), inner);
    // Both roots contain this file. The deeper one takes it, and the path is relative to that
    // root: "n.png", not "Textures/n.png".
    EXPECT_EQ(n->relativePath, "n.png");
    // A path under none of the roots gives an empty result.
    EXPECT_FALSE(Assets::UpdateAssetByFile("/nowhere/x.png", 1, "", Guid(), false));
    const uint32_t before = Assets::GetChangeCounter();
    Write("top.png", "t");
    // This file lies outside Textures, so only the outer source can take it; the registry's own
    // counter rises with it.
    EXPECT_TRUE(Assets::UpdateAssetByFile(Full("top.png"), 1, "", Guid(), false));
    EXPECT_GT(Assets::GetChangeCounter(), before);
}

TEST_F(AssetsRegistryTest, WritesReadsAndFolderDeletes) {
    AssetSource* src = Assets::AddSource(Root(), "Tessary-Server", false, true, true, false);
    std::shared_ptr<Asset> written;
    // One call creates the missing folder, writes the file, registers the asset and puts its
    // sidecar down, with no file event needed.
    ASSERT_TRUE(Assets::WriteBinaryFile(Full("d/a.lua"), "return 1", &written));
    ASSERT_TRUE(written);
    EXPECT_TRUE(Exists("d/a.lua.zma"));
    ASSERT_TRUE(Assets::WriteTextFile(Full("d/b.lua"), "return 2"));
    std::string text;
    // This read fills the text cache, without which the later check for "return 3" would not show
    // that a write drops old text.
    ASSERT_TRUE(Assets::ReadTextFile(Full("d/a.lua"), text));
    EXPECT_EQ(text, "return 1");
    EXPECT_TRUE(Assets::EnsureAssetText(Full("d/b.lua")));
    ASSERT_TRUE(Assets::WriteTextFileIfChanged(Full("d/a.lua"), "return 3"));
    ASSERT_TRUE(Assets::ReadTextFile(Full("d/a.lua"), text));
    EXPECT_EQ(text, "return 3"); // the write released the cached text
    // The same text again changes nothing, and says so: callers act only on a change.
    EXPECT_FALSE(Assets::WriteTextFileIfChanged(Full("d/a.lua"), "return 3"));
    EXPECT_EQ(ReadAll(Full("d/a.lua")), "return 3");

    // The pointer and both sidecar texts have to be taken before DeletePath removes them from
    // disk.
    auto b = src->FindAssetByPath("d/b.lua");
    const std::string sidecarA = ReadAll(Full("d/a.lua.zma"));
    const std::string sidecarB = ReadAll(Full("d/b.lua.zma"));
    ASSERT_TRUE(Assets::DeletePath(Full("d")));
    EXPECT_TRUE(written->deleted);
    EXPECT_TRUE(b->deleted);
    // The folder is gone, so a second delete reports false, as does an empty path.
    EXPECT_FALSE(Assets::DeletePath(Full("d")));
    EXPECT_FALSE(Assets::DeletePath(""));
    // The files come back with their sidecars: the same objects revive.
    Write("d/a.lua.zma", sidecarA);
    Write("d/b.lua.zma", sidecarB);
    Write("d/a.lua", "return 1");
    Write("d/b.lua", "return 2");
    // Compares pointers, not ids: the sidecars carry the old ids, and they must be back on disk
    // before the events for the old objects to be found.
    EXPECT_EQ(Assets::UpdateAssetByFile(Full("d/a.lua"), 1, "", Guid(), false), written);
    EXPECT_EQ(Assets::UpdateAssetByFile(Full("d/b.lua"), 1, "", Guid(), false), b);
    EXPECT_FALSE(b->deleted);
}

// The registry's memory: each asset's own figures (cached file data, loaded value), 720
// bytes a source, 400 an asset, 48 an entry of the path, file-name and full-path maps,
// 26 a type list, and 272 for the registry itself; no texture has been looked up, so
// the image and texture maps are empty.
TEST_F(AssetsRegistryTest, MemoryUsageAddsTheAssetsAndTheRegistryBookkeeping) {
    yq::test::TempDir second;
    Write("a.png", "png-a");
    Write("Sub/a.png", "png-sub"); // the same file name as "a.png": one file-name entry for both
    Write("Scripts/s.lua", "return 1");
    const std::string b = Folder(second, "b.png", "b");
    AssetSource* first = Assets::AddSource(Root(), "Tessary-Server", false, false, true, false);
    ASSERT_TRUE(first && Assets::AddSource(b, "App Data", false, false, true, false));
    ASSERT_EQ(Assets::GetAllAssets().size(), 4u);
    auto script = first->FindAssetByPath("Scripts/s.lua");
    // Caches the script's bytes without loading a value, so one asset counts as cached and none as
    // loaded.
    ASSERT_TRUE(script && script->EnsureFileData());

    // first: 3 assets, 3 paths, 2 file names, 3 full paths, 2 types (130, 152);
    // second: 1 asset, one entry in each map, 1 type.
    const std::uint64_t sources = 2 * 720;
    const std::uint64_t assets = 400 * (3 + 1);
    // 48 * (8 + 3) = 528. The first source has 2 file names for 3 paths because "a.png" occurs
    // twice.
    const std::uint64_t keys = 48 * ((3 + 2 + 3) + (1 + 1 + 1));
    const std::uint64_t types = 26 * (2 + 1);
    MemoryReport report;
    report.assetSysBytes = 5; // the registry adds to what is there
    Assets::AddMemoryUsage(report);
    // In numbers: 5 + 1440 + 1600 + 528 + 78 + 272 = 3923.
    EXPECT_EQ(report.assetSysBytes, 5 + sources + assets + keys + types + 272);
    EXPECT_EQ(report.assetsAll, 4u);
    // The eight characters of the script are the only file data held, and they are reported apart
    // from the bookkeeping total.
    EXPECT_EQ(report.assetCacheBytes, std::string("return 1").size());
    EXPECT_EQ(report.assetsCached, 1u);
    EXPECT_EQ(report.assetResourceBytes, 0u);
    EXPECT_EQ(report.assetsLoaded, 0u);
    EXPECT_TRUE(report.resourcesByType.empty());
}

TEST_F(AssetsRegistryTest, ExcludedPaths) {
    // A path is excluded when one whole component is ".git" or "Agent Logs", at any depth and with
    // either kind of slash. ".gitignore" and "Agent Logs2" merely begin that way and pass.
    struct Case {
        const char* path;
        bool excluded;
    } cases[] = {
        {"a/.git", true},        {".git/config", true}, {"x/.git/y", true},       {"Agent Logs", true},
        {"a\\.git\\b", true},    {".gitignore", false}, {"a/.github/x", false},   {"Agent Logs2/x", false},
        {"a/Agent Logs/b", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Assets::IsExcludedPath(c.path), c.excluded) << c.path;
}

} // namespace
} // namespace assettest

namespace assettest {
namespace {

class ThumbnailLookupTest : public AssetFixture {};

TEST_F(ThumbnailLookupTest, FirstSourceHoldingThePathWinsDeletedOrNot) {
    const Guid id(0x0a0b0c0d01020304ull, 0x1112131415161718ull);
    // The lookup takes only an id, so the thumbnail has to lie at exactly this path, built from
    // the text form of the id.
    const std::string rel = ".yq-thumbnails/" + id.ToString() + ".png.yqTexture";
    yq::test::TempDir second;
    Write(rel, "<Texture/>");
    // An output stream does not create folders, so this one is made first. Both sources then hold
    // the same relative path and compete for the lookup.
    std::filesystem::create_directories(std::filesystem::u8path(second.Str(".yq-thumbnails")));
    std::ofstream(std::filesystem::u8path(second.Str(rel.c_str()))) << "<Texture/>";
    AssetSource* first = Assets::AddSource(Root(), "Tessary-Server", false, false, true, false);
    Assets::AddSource(second.Path().ToUTF8(), "App Data", false, false, true, true);

    // A nil id and an id without a thumbnail both give null.
    EXPECT_EQ(Assets::FindThumbnailTexture(Guid()), nullptr);
    EXPECT_EQ(Assets::FindThumbnailTexture(Guid(1, 2)), nullptr);
    auto found = Assets::FindThumbnailTexture(id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->source, first);
    EXPECT_EQ(found->relativePath, rel);
    found->MarkDeleted();
    // Unlike Assets::FindAsset, this lookup does not move on to the next source when the entry is
    // deleted, although "App Data" holds a live one.
    EXPECT_EQ(Assets::FindThumbnailTexture(id), found) << "a deleted entry still answers";
}

} // namespace
} // namespace assettest
