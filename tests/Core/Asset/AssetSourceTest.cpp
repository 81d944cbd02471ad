// Asset sources over generated folders: typing by extension, scans with and without an
// "assets.list", the file events (added, changed, removed, renamed, adopted sidecars,
// ignored files, id clashes), re-initialising, folder queries, and that nothing the
// source reads or writes lies outside its folder.

#include "AssetTestUtil.h"

#include "Core/File/FileSystem.h"

#include <functional>

namespace assettest {
namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

class AssetSourceTest : public AssetFixture {
protected:
    AssetSource* Add(bool writeSidecars = true, bool readList = false) {
        return Assets::AddSource(Root(), "Tessary-Server", readList, writeSidecars, true, false);
    }
    AssetFileEvent Event(const std::string& path, uint32_t kind, const std::string& oldPath = "") {
        AssetFileEvent e;
        e.path = path;
        e.kind = kind;
        e.oldPath = oldPath;
        e.adoptOrphanedSidecars = true;
        return e;
    }
    ZmaFile SidecarOnDisk(const std::string& rel) {
        ZmaFile z;
        EXPECT_TRUE(z.ReadFromFile(Full(rel + ".zma"))) << rel;
        return z;
    }
};

TEST_F(AssetSourceTest, TypesByExtension) {
    struct Case {
        const char* path;
        uint16_t type;
        const char* extension;
        const char* name;
    } cases[] = {
        {"Textures/Rock.PNG", 130, "png", "Rock"},
        {"x.DDS", 130, "dds", "x"},
        {"a.b/c", 0, "", "c"},
        {"s.yqScene", 609, "yqscene", "s"},
        {"v.yqvv", 151, "yqvv", "v"},
        {"w.yqWindow", 0, "yqwindow", "w"},
        {"u.unknownext", 0, "unknownext", "u"},
        {"z.zma", 914, "zma", "z"},
        {"m.lua", 152, "lua", "m"},
        {"f.frag", 1016, "frag", "f"},
        {"t.yqTexture", 901, "yqtexture", "t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Asset a(c.path, Full(c.path), Guid(1, 1), "");
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.extension, c.extension);
        EXPECT_EQ(a.name, c.name);
    }
    // A "dds" image is typed but not decoded here.
    Write("x.DDS", "DDS data");
    Asset dds("x.DDS", Full("x.DDS"), Guid(1, 2), "");
    EXPECT_FALSE(dds.EnsureLoaded());
}

TEST_F(AssetSourceTest, ScanWritesSidecarsAndRescanKeepsObjects) {
    Write("a.png", "png");
    Write("readme.txt", "text");
    Write("sub/s.lua", "return 1");
    Write("x.tmp", "t");
    Write("Rock.png.tmp.123", "t");
    Write(".git/objects/o.png", "g");
    AssetSource* src = Add();
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->GetAssetCount(), 3u);
    EXPECT_TRUE(Exists("a.png.zma"));
    EXPECT_TRUE(Exists("sub/s.lua.zma"));
    EXPECT_FALSE(Exists("readme.txt.zma")); // type 0: no sidecar
    auto a = src->FindAssetByPath("a.png");
    ASSERT_TRUE(a);
    const ZmaFile sc = SidecarOnDisk("a.png");
    EXPECT_EQ(sc.id, a->id);
    EXPECT_EQ(sc.file, "a.png");
    EXPECT_EQ(sc.name, "a");
    EXPECT_EQ(sc.type, 130);
    EXPECT_EQ(a->sidecar.id, a->id);
    EXPECT_EQ(a->GetSource(), src);

    // Same root again: present files keep object and id, a vanished one is deleted.
    std::filesystem::remove(std::filesystem::u8path(Full("sub/s.lua")));
    auto s = src->FindAssetByPath("sub/s.lua");
    const Guid aId = a->id;
    Assets::ReinitSource(Root());
    EXPECT_EQ(src->FindAssetByPath("a.png"), a);
    EXPECT_EQ(a->id, aId);
    EXPECT_FALSE(a->deleted);
    EXPECT_TRUE(s->deleted);
    EXPECT_EQ(src->FindAssetByPath("sub/s.lua"), s); // deleted assets stay indexed
    EXPECT_EQ(Assets::FindAsset(s->id), nullptr);
}

// The first scan registers files on several threads; each file's own task reads its
// sidecar, so every asset carries its sidecar's id and name and nothing re-checks it
// (no revision raised).
TEST_F(AssetSourceTest, ScanTakesEverySidecarOnceFromItsFile) {
    constexpr int kFiles = 200;
    std::vector<Guid> ids;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "t" + std::to_string(i) + ".png";
        Write(name, "png");
        ZmaFile z = ZmaFile::Make(name, Guid::Generate(), 130);
        z.name = "Named" + std::to_string(i);
        ASSERT_TRUE(z.WriteToFile(Full(name + ".zma"), false, false));
        ids.push_back(z.id);
    }
    AssetSource* src = Add();
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->GetAssetCount(), std::size_t(kFiles));
    for (int i = 0; i < kFiles; ++i) {
        auto a = src->FindAssetByPath("t" + std::to_string(i) + ".png");
        ASSERT_TRUE(a) << i;
        EXPECT_EQ(a->id, ids[std::size_t(i)]) << i;
        EXPECT_EQ(a->sidecar.name, "Named" + std::to_string(i)) << i;
        EXPECT_EQ(a->revision, 0u) << i;
    }
}

// The first scan of a packaged folder: "assets.list" still carries an older sidecar for
// Rock.png than the Rock.png.zma beside it. The list names every file's sidecar as an
// entry of its own, and that entry re-checks its asset against the sidecar on disk, so
// the id on disk wins on the very first scan, not only on a rescan.
TEST_F(AssetSourceTest, FirstScanTakesTheSidecarOnDiskOverAStaleList) {
    const Guid listed(0x1111, 0x2222);
    const Guid onDisk(0x3333, 0x4444);
    Write("Rock.png", "png");
    ASSERT_TRUE(ZmaFile::Make("Rock.png", onDisk, 130).WriteToFile(Full("Rock.png.zma"), false, false));
    Write("assets.list", "Rock.png\t" + Hex(ZmaFile::Make("Rock.png", listed, 130).ToBinary()) + "\n");
    yq::test::LogCapture log;
    AssetSource* src = Assets::AddSource(Root(), "App Data", true, false, true, false);
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(src->GetAssetList().complete);
    auto rock = src->FindAssetByPath("Rock.png");
    ASSERT_TRUE(rock);
    EXPECT_EQ(rock->id, onDisk);
    EXPECT_TRUE(src->FindAsset(onDisk) == rock);
    EXPECT_TRUE(src->FindAsset(listed) == nullptr);
    EXPECT_TRUE(log.Contains("(sidecar on disk wins)"));
}

// A rescan of the same root takes over what changed in a sidecar while no event told
// the source: a new name, and a new id for the file the sidecar names; a sidecar that
// names another file changes nothing.
TEST_F(AssetSourceTest, RescanTakesOverChangedSidecars) {
    Write("a.png", "png");
    Write("b.png", "png");
    AssetSource* src = Add();
    ASSERT_NE(src, nullptr);
    auto a = src->FindAssetByPath("a.png");
    auto b = src->FindAssetByPath("b.png");
    ASSERT_TRUE(a && b);
    const Guid bId = b->id;

    ZmaFile renamed = SidecarOnDisk("a.png");
    renamed.name = "Pebble";
    renamed.id = Guid::Generate();
    ASSERT_TRUE(renamed.WriteToFile(Full("a.png.zma"), false, false));
    ZmaFile foreign = ZmaFile::Make("other.png", Guid::Generate(), 130);
    foreign.name = "Foreign";
    ASSERT_TRUE(foreign.WriteToFile(Full("b.png.zma"), false, false));

    Assets::ReinitSource(Root());
    EXPECT_EQ(src->FindAssetByPath("a.png"), a);
    EXPECT_EQ(a->name, "Pebble");
    EXPECT_EQ(a->id, renamed.id);
    EXPECT_EQ(Assets::FindAsset(renamed.id), a);
    EXPECT_EQ(b->id, bId);
    EXPECT_NE(b->name, "Foreign");
}

TEST_F(AssetSourceTest, ReinitWithAnotherRootStartsEmpty) {
    Write("a.png", "png");
    AssetSource* src = Add();
    yq::test::TempDir other;
    std::ofstream(std::filesystem::u8path(other.Str("b.png"))) << "b";
    yq::test::LogCapture log;
    src->Init(other.Path().ToUTF8(), "Tessary-Server", false, false);
    EXPECT_TRUE(log.Contains("root folder changed from"));
    EXPECT_EQ(src->GetAssetCount(), 1u);
    EXPECT_TRUE(src->FindAssetByPath("b.png"));
    EXPECT_FALSE(src->FindAssetByPath("a.png"));
}

TEST_F(AssetSourceTest, CompleteListSuppliesSidecarsWithoutOpeningThem) {
    std::string list = "assets.list\t-\n";
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i) + ".png";
        Write(name, "png");
        list += name + "\t" + Hex(ZmaFile::Make(name, Guid(0xaaaa, 100 + i), 130).ToBinary()) + "\n";
    }
    Write("assets.list", list);
    const auto before = FileSystem::GetOpCounters();
    AssetSource* src = Assets::AddSource(Root(), "App Data", true, false, true, false);
    const auto after = FileSystem::GetOpCounters();
    ASSERT_TRUE(src->GetAssetList().complete);
    EXPECT_LE(after.open - before.open, 1u); // the list itself, no sidecar
    for (int i = 0; i < 20; ++i) {
        auto a = src->FindAssetByPath("f" + std::to_string(i) + ".png");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->id, Guid(0xaaaa, 100 + i));
    }
    EXPECT_FALSE(Exists("f0.png.zma")); // a source that does not write sidecars
}

TEST_F(AssetSourceTest, ListedFilesAreTrustedUnlistedAreChecked) {
    AssetSource* src = Add();
    AssetFileEvent listed = Event("ghost.png", 1);
    listed.listed = true;
    listed.sidecarBytes = std::string();
    EXPECT_TRUE(src->UpdateAssetByFile(listed));
    EXPECT_FALSE(src->UpdateAssetByFile(Event("ghost2.png", 1)));
    std::filesystem::create_directories(std::filesystem::u8path(Full("folder.png")));
    EXPECT_FALSE(src->UpdateAssetByFile(Event("folder.png", 1)));
}

TEST_F(AssetSourceTest, IgnoredFilesAndPaths) {
    AssetSource* src = Add();
    const char* ignored[] = {"x.tmp", "Rock.png.tmp.123", ".git/a.png", "Agent Logs/l.png", "../out.png",
                             "/abs.png", "a/../b.png", ""};
    for (const char* p : ignored) {
        SCOPED_TRACE(p);
        if (*p && p[0] != '/' && std::string(p).find("..") == std::string::npos)
            Write(p, "x");
        EXPECT_FALSE(src->UpdateAssetByFile(Event(p, 1)));
    }
    EXPECT_FALSE(src->UpdateAssetByFile(Event("a.png", 0)));
    EXPECT_EQ(src->GetAssetCount(), 0u);
}

TEST_F(AssetSourceTest, AddedChangedRemovedAndBack) {
    AssetSource* src = Add();
    Write("new.bin", "x");
    Write("data.dat", "0123");
    auto a = src->UpdateAssetByFile(Event("data.dat", 1));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, 141);
    ASSERT_TRUE(a->EnsureLoaded());
    const uint32_t rev = a->revision;
    const uint32_t counter = src->GetChangeCounter();

    Write("data.dat", "456");
    EXPECT_EQ(src->UpdateAssetByFile(Event("data.dat", 3)), a);
    EXPECT_EQ(a->revision, rev + 1);
    EXPECT_FALSE(a->value.HasValue()); // the next use loads the new content
    EXPECT_GT(src->GetChangeCounter(), counter);

    std::filesystem::remove(std::filesystem::u8path(Full("data.dat")));
    EXPECT_EQ(src->UpdateAssetByFile(Event("data.dat", 2)), a);
    EXPECT_TRUE(a->deleted);
    EXPECT_FALSE(a->EnsureLoaded());
    EXPECT_EQ(src->FindAsset(a->id), a);

    // The file comes back with its sidecar: the same object revives.
    Write("data.dat", "789");
    EXPECT_EQ(src->UpdateAssetByFile(Event("data.dat", 1)), a);
    EXPECT_FALSE(a->deleted);

    // A modified event for an unknown file registers it.
    Write("late.png", "p");
    auto late = src->UpdateAssetByFile(Event("late.png", 3));
    ASSERT_TRUE(late);
    EXPECT_TRUE(Exists("late.png.zma"));
}

TEST_F(AssetSourceTest, TextureDescriptorsKeepTheirValueOnChange) {
    AssetSource* src = Add();
    Write("t.yqTexture", "<korvane/>");
    auto t = src->UpdateAssetByFile(Event("t.yqTexture", 1));
    ASSERT_TRUE(t);
    t->value.SetInt64(7); // stands for the loaded texture
    src->UpdateAssetByFile(Event("t.yqTexture", 3));
    EXPECT_TRUE(t->value.HasValue());
}

TEST_F(AssetSourceTest, RenamesKeepIdentity) {
    AssetSource* src = Add();
    Write("a.png", "png");
    auto a = src->UpdateAssetByFile(Event("a.png", 1));
    ASSERT_TRUE(a);
    const Guid id = a->id;
    a->value.SetInt64(1);

    // Same extension: id and value kept, sidecar moved and rewritten.
    std::filesystem::rename(std::filesystem::u8path(Full("a.png")), std::filesystem::u8path(Full("c.png")));
    EXPECT_EQ(src->UpdateAssetByFile(Event("c.png", 4, "a.png")), a);
    EXPECT_EQ(a->id, id);
    EXPECT_EQ(a->relativePath, "c.png");
    EXPECT_EQ(a->name, "c");
    EXPECT_TRUE(a->value.HasValue());
    EXPECT_FALSE(Exists("a.png.zma"));
    EXPECT_EQ(SidecarOnDisk("c.png").file, "c.png");
    EXPECT_EQ(SidecarOnDisk("c.png").id, id);
    EXPECT_FALSE(src->FindAssetByPath("a.png"));
    EXPECT_EQ(src->FindAssetByFullPath(Full("c.png")), a);

    // Another extension ends the old asset and registers a new one.
    std::filesystem::rename(std::filesystem::u8path(Full("c.png")), std::filesystem::u8path(Full("c.jpg")));
    auto j = src->UpdateAssetByFile(Event("c.jpg", 4, "c.png"));
    ASSERT_TRUE(j);
    EXPECT_NE(j, a);
    EXPECT_TRUE(a->deleted);
}

TEST_F(AssetSourceTest, MovedFileAdoptsItsOrphanedSidecar) {
    AssetSource* src = Add();
    Write("a.png", "png");
    auto a = src->UpdateAssetByFile(Event("a.png", 1));
    ASSERT_TRUE(a);
    const Guid id = a->id;
    // Moved without its sidecar: removed, then added elsewhere.
    Write("b/a.png", "png");
    std::filesystem::remove(std::filesystem::u8path(Full("a.png")));
    src->UpdateAssetByFile(Event("a.png", 2));
    EXPECT_EQ(src->UpdateAssetByFile(Event("b/a.png", 1)), a);
    EXPECT_EQ(a->id, id);
    EXPECT_FALSE(a->deleted);
    EXPECT_EQ(a->relativePath, "b/a.png");
    EXPECT_FALSE(Exists("a.png.zma"));
    EXPECT_EQ(SidecarOnDisk("b/a.png").id, id);

    // Without adoption (a scan) the new file gets a new id instead.
    Write("c.png", "png");
    auto c = src->UpdateAssetByFile(Event("c.png", 1));
    std::filesystem::rename(std::filesystem::u8path(Full("c.png")), std::filesystem::u8path(Full("d.png")));
    src->UpdateAssetByFile(Event("c.png", 2));
    AssetFileEvent scan = Event("d.png", 1);
    scan.adoptOrphanedSidecars = false;
    auto d = src->UpdateAssetByFile(scan);
    ASSERT_TRUE(d);
    EXPECT_NE(d->id, c->id);
}

TEST_F(AssetSourceTest, IdClashesAndUnreadableSidecars) {
    AssetSource* src = Add();
    const Guid shared(0x1234, 0x5678);
    Write("one.png", "1");
    Write("one.png.zma", Sidecar("one.png", shared, 130));
    Write("two.png", "2");
    Write("two.png.zma", Sidecar("two.png", shared, 130));
    yq::test::LogCapture log;
    auto one = src->UpdateAssetByFile(Event("one.png", 1));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->id, shared);
    EXPECT_FALSE(src->UpdateAssetByFile(Event("two.png", 1)));
    EXPECT_TRUE(log.Contains("'two.png' ignored - its id 00000000000012340000000000005678 is already used by 'one.png'"));
    // Registering a registered path again: refused without a log line.
    log.Clear();
    EXPECT_FALSE(src->AddAsset("one.png", Guid(9, 9), ""));
    EXPECT_TRUE(log.Empty());

    // An existing sidecar that cannot be read is kept; the asset gets a temporary id.
    Write("bad.png", "b");
    Write("bad.png.zma", "not a sidecar");
    auto bad = src->UpdateAssetByFile(Event("bad.png", 1));
    ASSERT_TRUE(bad);
    EXPECT_TRUE(log.Contains("sidecar '" + Full("bad.png.zma") + "' exists but could not be read"));
    EXPECT_EQ(ReadAll(Full("bad.png.zma")), "not a sidecar");

    // Re-identifying to an id in use, or to the current id, is refused.
    EXPECT_FALSE(src->ReidentifyAsset(*bad, shared));
    EXPECT_FALSE(src->ReidentifyAsset(*bad, bad->id));
    EXPECT_TRUE(log.Contains("cannot re-identify"));
}

TEST_F(AssetSourceTest, FolderQueriesAndFullPaths) {
    for (const char* p : {"Textures/x.png", "Textures2/x.png", "Textures/Sub/y.png", "root.lua"})
        Write(p, "x");
    AssetSource* src = Add(false);
    auto paths = [](const std::vector<std::shared_ptr<Asset>>& v) {
        std::set<std::string> s;
        for (const auto& a : v)
            s.insert(a->relativePath);
        return s;
    };
    EXPECT_EQ(paths(src->GetAssetsInFolder("Textures")), (std::set<std::string>{"Textures/x.png", "Textures/Sub/y.png"}));
    EXPECT_EQ(paths(src->GetAssetsInFolder("Textures/")), paths(src->GetAssetsInFolder("Textures")));
    EXPECT_EQ(src->GetAssetsInFolder("./").size(), 4u);
    EXPECT_EQ(src->GetSubfolders("Textures"), (std::set<std::string>{"Sub"}));
    EXPECT_EQ(src->GetSubfolders(""), (std::set<std::string>{"Textures", "Textures2"}));
    EXPECT_EQ(paths(src->GetAssetsWithExtension("", "lua")), (std::set<std::string>{"root.lua"}));
    EXPECT_EQ(src->GetAssetsByType(130).size(), 3u);
    EXPECT_NE(src->PeekAssetByFileName("y.png"), nullptr);

    // An empty root: full paths are the relative paths, a leading '/' is dropped.
    AssetSource bare;
    EXPECT_TRUE(bare.AddAsset("a.png", Guid(3, 3), ""));
    EXPECT_NE(bare.FindAssetByFullPath("/a.png"), nullptr);
    EXPECT_NE(bare.FindAssetByFullPath("a.png"), nullptr);
    EXPECT_TRUE(bare.WaitReady());
}

TEST_F(AssetSourceTest, NothingOutsideTheFolderIsReadOrWritten) {
    yq::test::TempDir outside;
    const std::string secretSidecar = outside.Str("s.zma");
    const Guid foreign(0xdead, 0xbeef);
    std::ofstream(std::filesystem::u8path(secretSidecar)) << Sidecar("evil.png", foreign, 130);
    std::ofstream(std::filesystem::u8path(outside.Str("o.png"))) << "o";
    Write("evil.png", "e");
    std::filesystem::create_symlink(std::filesystem::u8path(secretSidecar), std::filesystem::u8path(Full("evil.png.zma")));
    std::filesystem::create_directory_symlink(outside.Path().Native(), std::filesystem::u8path(Full("out")));
    const std::string before = ReadAll(secretSidecar);

    AssetSource* src = Add();
    auto evil = src->FindAssetByPath("evil.png");
    ASSERT_TRUE(evil);
    EXPECT_NE(evil->id, foreign);                  // the linked sidecar was not read
    EXPECT_EQ(ReadAll(secretSidecar), before);     // nor written
    EXPECT_FALSE(src->FindAssetByPath("out/o.png")); // the linked folder was not scanned
    EXPECT_FALSE(src->UpdateAssetByFile(Event("out/o.png", 1)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(outside.Str("o.png.zma"))));

    // The registry's writes and deletes route through the folder and stay inside it.
    EXPECT_FALSE(Assets::WriteBinaryFile(Full("out/new.png"), "x"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(outside.Str("new.png"))));
    EXPECT_FALSE(Assets::DeletePath(Full("out/o.png")));
    EXPECT_FALSE(Assets::DeletePath(Full("out")));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(outside.Str("o.png"))));
    EXPECT_FALSE(Assets::UpdateAssetByFile(Full("../x.png"), 1, "", Guid(), false));
}

// A link inside the folder to a place outside that does not exist yet: no writer may
// create that place, whether the link stands for the file or for a folder on the way.
TEST_F(AssetSourceTest, NoWriterFollowsALinkOutOfTheFolder) {
    namespace fs = std::filesystem;
    yq::test::TempDir outside;
    AssetSource* src = Add();
    ASSERT_NE(src, nullptr);
    Write("img.png", "not really an image");
    Write("named.png", "n");
    ASSERT_TRUE(src->UpdateAssetByFile(Event("img.png", 1)));
    const Assets::AssetPtr named = src->UpdateAssetByFile(Event("named.png", 1));
    ASSERT_TRUE(named);
    // An asset of another source, copied into this one under its own name.
    yq::test::TempDir other;
    std::ofstream(fs::u8path(other.Str("brought.png"))) << "b";
    AssetSource* otherSource = Assets::AddSource(other.Path().ToUTF8(), "Common Assets", false, false, true, false);
    ASSERT_NE(otherSource, nullptr);
    const Assets::AssetPtr brought = otherSource->FindAssetByPath("brought.png");
    ASSERT_TRUE(brought);
    struct Case {
        const char* name;
        const char* link; // made inside the folder, pointing at the same name outside
        std::function<void()> write;
    };
    const Case cases[] = {
        {"WriteBinaryFile", "bin.dat", [&] { Assets::WriteBinaryFile(Full("bin.dat"), "x"); }},
        {"WriteTextFile", "text.txt", [&] { Assets::WriteTextFile(Full("text.txt"), "x"); }},
        {"WriteTextFileIfChanged", "changed.txt", [&] { Assets::WriteTextFileIfChanged(Full("changed.txt"), "x"); }},
        {"a folder on the way", "dir", [&] { Assets::WriteBinaryFile(Full("dir/f.txt"), "x"); }},
        {"folders made below a link", "deep", [&] { Assets::WriteTextFile(Full("deep/a/b.txt"), "x"); }},
        {"sidecar", "named.png.zma", [&] { named->SetName("Renamed"); }},
        {"texture descriptor", "img.png.yqTexture",
         [&] { Assets::CreateTextureForImage(src->FindAssetByPath("img.png")); }},
        {"a copy into the source", "brought.png", [&] { Assets::CopyAssetToSource(brought, src, ""); }},
        {"CopyFile", "copy.png", [&] { Assets::CopyFile(Full("named.png"), Full("copy.png"), FileSystem::None); }},
        {"CopyFile over what stands there", "over.png",
         [&] { Assets::CopyFile(Full("named.png"), Full("over.png"), FileSystem::OverwriteExisting); }},
        {"CopyFile into a folder on the way", "copydir",
         [&] { Assets::CopyFile(Full("named.png"), Full("copydir/a/n.png"), FileSystem::None); }},
    };
    for (const Case& c : cases) {
        fs::remove(fs::u8path(Full(c.link)));
        fs::create_symlink(fs::u8path(outside.Str(c.link)), fs::u8path(Full(c.link)));
        yq::test::LogCapture log;
        c.write();
        EXPECT_FALSE(fs::exists(fs::u8path(outside.Str(c.link)))) << c.name;
    }
    // A plain write inside the folder still goes through, replacing what stood there.
    EXPECT_TRUE(Assets::WriteBinaryFile(Full("bin.dat"), "inside"));
    EXPECT_FALSE(fs::is_symlink(fs::u8path(Full("bin.dat"))));
    EXPECT_EQ(ReadAll(Full("bin.dat")), "inside");
    EXPECT_TRUE(Assets::WriteTextFile(Full("made/below/t.txt"), "t"));
    EXPECT_EQ(ReadAll(Full("made/below/t.txt")), "t");
}

// An asset whose file is swapped for a link out of the folder is no longer served:
// neither its bytes nor the outside file's, through any reader.
TEST_F(AssetSourceTest, AnAssetSwappedForALinkOutIsNotServed) {
    namespace fs = std::filesystem;
    yq::test::TempDir outside;
    std::ofstream(fs::u8path(outside.Str("secret.lua"))) << "SECRET";
    AssetSource* src = Add();
    ASSERT_NE(src, nullptr);
    struct Case {
        const char* name;
        std::function<bool(const Assets::AssetPtr&)> read; // true when something was served
    };
    const Case cases[] = {
        {"EnsureFileData", [](const Assets::AssetPtr& a) { return a->EnsureFileData(); }},
        {"Assets::ReadTextFile",
         [](const Assets::AssetPtr& a) {
             std::string out;
             return Assets::ReadTextFile(a->fullPath, out) && out.find("SECRET") != std::string::npos;
         }},
        {"the file event",
         [&](const Assets::AssetPtr& a) {
             src->UpdateAssetByFile(Event(a->relativePath, 3));
             return !a->deleted;
         }},
        {"Assets::CopyFile", [&](const Assets::AssetPtr& a) {
             const std::string copy = Full("copy-of-" + a->relativePath);
             return Assets::CopyFile(a->fullPath, copy, FileSystem::OverwriteExisting) ||
                    (fs::exists(fs::u8path(copy)) && ReadAll(copy).find("SECRET") != std::string::npos);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string rel = "s" + std::to_string(n++) + ".lua";
        Write(rel, "return 1");
        const Assets::AssetPtr asset = src->UpdateAssetByFile(Event(rel, 1));
        ASSERT_TRUE(asset) << c.name;
        ASSERT_TRUE(asset->EnsureFileData()) << c.name;
        asset->ReleaseFileData();
        fs::remove(fs::u8path(Full(rel)));
        fs::create_symlink(fs::u8path(outside.Str("secret.lua")), fs::u8path(Full(rel)));
        yq::test::LogCapture log;
        EXPECT_FALSE(c.read(asset)) << c.name;
        EXPECT_TRUE(asset->deleted) << c.name;
        EXPECT_EQ(asset->fileData.find("SECRET"), std::string::npos) << c.name;
        std::string text;
        EXPECT_FALSE(Assets::ReadTextFile(asset->fullPath, text) && text == "SECRET") << c.name;
    }
}

} // namespace
} // namespace assettest
