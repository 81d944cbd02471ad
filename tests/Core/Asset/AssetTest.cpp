// One asset: values by type, the sidecar check, script metadata saves with each refusal,
// renames, and preloading several types at once on the long-task pool.

#include "AssetTestUtil.h"

#include "Core/Image/Image.h"
#include "Core/StringUtils.h"
#include "Core/Thread/ThreadPool.h"

namespace assettest {
namespace {

// A 1 x 1 RGBA picture.
std::string Png() {
    const auto bytes = StringUtils::Base64Decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg");
    // The iterator constructor copies the full byte count, so zero bytes inside the picture
    // survive; building the string from a char pointer would stop at the first one.
    return std::string(bytes.begin(), bytes.end());
}

// The fixture empties the registry before and after each test, so the source made by Add is the
// only one unless a test adds another.
class AssetTest : public AssetFixture {
protected:
    // Tests write their files before calling this, because they look the assets up straight
    // afterwards without sending any file event. With writeSidecars false, script metadata cannot
    // be saved.
    AssetSource* Add(bool writeSidecars) {
        return Assets::AddSource(Root(), "Tessary-Server", false, writeSidecars, true, false);
    }
    // Takes the table by value and moves it on, so a caller that passes a named pointer keeps its
    // own reference.
    static YQAny Meta(std::shared_ptr<scene::VarTable> t) { return scene::MakeTableValue(std::move(t)); }
};

TEST_F(AssetTest, ValuesByType) {
    Write("p.png", Png());
    Write("d.dat", "bytes");
    Write("s.frag", "void main() {}");
    Write("m.lua", "return 1");
    Write("u.xyz", "?");
    AssetSource* src = Add(false);
    auto png = src->FindAssetByPath("p.png");
    // True means a value was produced. The .lua and .xyz files below return false because neither
    // ends up with one.
    ASSERT_TRUE(png->EnsureLoaded());
    EXPECT_EQ(png->value.GetTypeId(), 130);
    EXPECT_EQ(png->imageWidth, 1u);
    // Equal revisions mark the stored dimensions as belonging to the current content of the file.
    EXPECT_EQ(png->imageInfoRevision, png->revision);
    EXPECT_TRUE(png->fileData.empty());

    auto dat = src->FindAssetByPath("d.dat");
    ASSERT_TRUE(dat->EnsureLoaded());
    EXPECT_EQ(dat->value.GetTypeId(), 141);
    // Only a lower bound, the five characters of "bytes"; the exact figure is worked out in
    // LoadedFileContentsCountTheirHolderObject.
    EXPECT_GE(dat->value.GetMemoryUsage(), 5);

    auto frag = src->FindAssetByPath("s.frag");
    ASSERT_TRUE(frag->EnsureLoaded());
    EXPECT_EQ(frag->value.GetTypeId(), 1016);
    EXPECT_TRUE(frag->fileData.empty()); // moved into the value

    auto lua = src->FindAssetByPath("m.lua");
    EXPECT_FALSE(lua->EnsureLoaded()); // scripts run from their text
    // For a script, a false result is no failure: the text is left in fileData, where the other
    // types end with an empty buffer.
    EXPECT_EQ(lua->fileData, "return 1");
    EXPECT_TRUE(lua->CanReferenceAssets());

    auto unknown = src->FindAssetByPath("u.xyz");
    EXPECT_FALSE(unknown->EnsureLoaded());
    EXPECT_FALSE(unknown->CanReferenceAssets());

    // Deleting drops the value and blocks a reload even though the file is still on disk, which is
    // why GetLastModified keeps answering until the file itself is removed.
    png->MarkDeleted();
    EXPECT_FALSE(png->value.HasValue());
    EXPECT_FALSE(png->EnsureLoaded());
    EXPECT_EQ(png->GetLastModified() > 0, true);
    std::filesystem::remove(std::filesystem::u8path(png->fullPath));
    // A missing file gives -1 as its size, which no real file can have, and 0 as its time.
    EXPECT_EQ(png->GetFileSize(), -1);
    EXPECT_EQ(png->GetLastModified(), 0);
}

// A loaded file's memory is its byte buffer's capacity plus the object that holds the
// buffer: the byte vector of BinData, the byte string of the font, audio and shader files.
TEST_F(AssetTest, LoadedFileContentsCountTheirHolderObject) {
    Write("d.dat", "bytes");
    Write("s.frag", "void main() {}");
    Write("f.ttf", "not really a font");
    Write("a.ogg", "not really audio");
    AssetSource* src = Add(false);
    {
        auto asset = src->FindAssetByPath("d.dat");
        ASSERT_TRUE(asset->EnsureLoaded());
        ASSERT_EQ(asset->value.GetTypeId(), 141);
        // The heap pointer leads to a shared_ptr<void>, which has forgotten the type it holds. The
        // cast on the next line is valid only for the type id asserted just above, so that check
        // has to stop the test when it fails.
        const auto& held = *static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr());
        const auto* bytes = static_cast<const std::vector<uint8_t>*>(held.get());
        // Uses the buffer's capacity, not its size, so the expectation follows whatever the
        // library allocated. With a capacity of 5 and a 24-byte vector object the figure would be
        // 29.
        EXPECT_EQ(asset->value.GetMemoryUsage(), static_cast<int64_t>(bytes->capacity() + sizeof(std::vector<uint8_t>)));
    }
    // These three types share a std::string holder, so one cast serves them all; a type with
    // another holder must not be added to this list.
    for (const auto& [path, type] : {std::pair{"s.frag", 1016}, std::pair{"f.ttf", 142}, std::pair{"a.ogg", 502}}) {
        auto asset = src->FindAssetByPath(path);
        ASSERT_TRUE(asset->EnsureLoaded()) << path;
        ASSERT_EQ(asset->value.GetTypeId(), type) << path;
        const auto& held = *static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr());
        const auto* bytes = static_cast<const std::string*>(held.get());
        EXPECT_EQ(asset->value.GetMemoryUsage(), static_cast<int64_t>(bytes->capacity() + sizeof(std::string)))
            << path;
    }
}

// RefreshImageInfo works without EnsureLoaded: it fills in the dimensions and leaves no file bytes
// cached.
TEST_F(AssetTest, ImageInfoFromTheHeader) {
    Write("p.png", Png());
    Write("q.pvr", "pvr");
    AssetSource* src = Add(false);
    auto png = src->FindAssetByPath("p.png");
    png->RefreshImageInfo();
    EXPECT_EQ(png->imageWidth, 1u);
    EXPECT_EQ(png->imageHeight, 1u);
    EXPECT_NE(png->imageFormat, 0u);
    EXPECT_TRUE(png->fileData.empty());
    auto pvr = src->FindAssetByPath("q.pvr");
    pvr->RefreshImageInfo();
    EXPECT_EQ(pvr->imageWidth, 0u);
    // Nothing could be measured from these bytes, yet the revision is recorded. A matching
    // imageInfoRevision therefore means "looked at", and the width still has to be checked for 0.
    EXPECT_EQ(pvr->imageInfoRevision, pvr->revision);
}

TEST_F(AssetTest, CheckSidecarAdoptsChangesOfTheSameFileOnly) {
    Write("a.png", "png");
    AssetSource* src = Add(true);
    auto a = src->FindAssetByPath("a.png");
    // Taken before any sidecar is replaced, so the comparison further down shows that adopting an
    // id raises the revision.
    const uint32_t rev = a->revision;
    // Another type: ignored.
    Write("a.png.zma", Sidecar("a.png", Guid(5, 5), 141));
    // The file name matches here, but type 141 against the asset's 130 is enough to refuse the
    // whole sidecar.
    EXPECT_FALSE(a->CheckSidecar());
    // Another file's sidecar never re-identifies.
    Write("a.png.zma", Sidecar("b.png", Guid(5, 5), 130));
    EXPECT_FALSE(a->CheckSidecar());
    // Same file, another id: the sidecar on disk wins.
    Write("a.png.zma", Sidecar("a.png", Guid(5, 5), 130));
    EXPECT_TRUE(a->CheckSidecar());
    EXPECT_EQ(a->id, Guid(5, 5));
    // The source's id lookup follows the change: the new id leads to the same object, not to a
    // second asset.
    EXPECT_EQ(src->FindAsset(Guid(5, 5)), a);
    EXPECT_GT(a->revision, rev);
    EXPECT_FALSE(a->CheckSidecar()); // nothing changed since
    // A sidecar event re-checks its asset.
    ZmaFile renamed = ZmaFile::Make("a.png", Guid(5, 5), 130);
    // Id and type equal what was adopted above, so the display name is the only difference left to
    // pick up.
    renamed.name = "Display";
    Write("a.png.zma", renamed.ToXMLText());
    AssetFileEvent e;
    // The event names the sidecar, relative to the source root, yet the call returns the asset
    // that the sidecar describes.
    e.path = "a.png.zma";
    e.kind = 3;
    EXPECT_EQ(src->UpdateAssetByFile(e), a);
    EXPECT_EQ(a->name, "Display");
}

TEST_F(AssetTest, ScriptMetadataSavesAndRefusals) {
    Write("s.lua", "return 1");
    Write("t.png", "png");
    AssetSource* src = Add(true);
    auto s = src->FindAssetByPath("s.lua");
    auto t = src->FindAssetByPath("t.png");
    // Builds a fresh table on each call, so no two saves share one.
    auto meta = [&] { return Meta(MakeTable({{"speed", Int(2)}, {"tex", Link(130, t->id)}})); };

    // This source does write sidecars, but the asset is a picture; it is refused with the same
    // text as a script in a source that cannot be written.
    EXPECT_EQ(t->SaveScriptMetadata(meta(), static_cast<int>(t->revision)), "This script's asset source is read-only.");
    YQAny notTable;
    notTable.SetInt64(1);
    EXPECT_EQ(s->SaveScriptMetadata(notTable, static_cast<int>(s->revision)), "Script metadata must be a VarTable.");
    auto deep = MakeTable({{"n", Int(1)}});
    // Forty wraps around the inner table make 41 levels. ZmaFileTest shows that 32 levels survive
    // a read and 33 do not.
    for (int i = 0; i < 40; ++i)
        deep = MakeTable({{"t", Tab(deep)}});
    EXPECT_NE(s->SaveScriptMetadata(Meta(deep), static_cast<int>(s->revision)), "");
    // The caller passes the revision it last read, and any other number than the current one is
    // refused, even a higher one.
    EXPECT_EQ(s->SaveScriptMetadata(meta(), static_cast<int>(s->revision) + 1),
              "The script changed. Revert to reload it before saving.");

    const uint32_t rev = s->revision;
    ASSERT_EQ(s->SaveScriptMetadata(meta(), static_cast<int>(rev)), "");
    // Each save raises the revision by one, which makes rev stale from here on; the repeated save
    // below depends on that.
    EXPECT_EQ(s->revision, rev + 1);
    ZmaFile onDisk;
    // Read back from disk, so this proves that the save reached the sidecar and not just the asset
    // in memory.
    ASSERT_TRUE(onDisk.ReadFromFile(Full("s.lua.zma")));
    EXPECT_EQ(onDisk.scriptMetadata.GetTypeId(), 618);
    // The script's references come from its metadata alone.
    AssetLinkSet refs;
    s->CollectAssetRefs(refs);
    EXPECT_TRUE(refs.Contains(t->id));
    // A save with the revision read before the last save fails instead of overwriting.
    EXPECT_EQ(s->SaveScriptMetadata(meta(), static_cast<int>(rev)),
              "The script changed. Revert to reload it before saving.");

    // A source that does not write sidecars is read-only for scripts.
    yq::test::TempDir other;
    // The unnamed stream closes at the end of the statement, so the text is on disk before
    // AddSource looks at the folder.
    std::ofstream(std::filesystem::u8path(other.Str("r.lua"))) << "return 2";
    AssetSource* ro = Assets::AddSource(other.Path().ToUTF8(), "App Data", false, false, true, false);
    auto r = ro->FindAssetByPath("r.lua");
    EXPECT_EQ(r->SaveScriptMetadata(meta(), static_cast<int>(r->revision)), "This script's asset source is read-only.");
}

TEST_F(AssetTest, AFailedSidecarWriteKeepsTheRecord) {
    Write("w.lua", "return 1");
    // A folder where the sidecar should be: it can be neither read nor written.
    std::filesystem::create_directories(std::filesystem::u8path(Full("w.lua.zma")));
    AssetSource* src = Add(true);
    auto w = src->FindAssetByPath("w.lua");
    // The blocked sidecar must not keep the script itself out of the source.
    ASSERT_TRUE(w);
    const uint32_t rev = w->revision;
    EXPECT_EQ(w->SaveScriptMetadata(Meta(MakeTable({{"a", Int(1)}})), static_cast<int>(rev)),
              "Could not save the script metadata sidecar.");
    // A failed write changes neither the revision nor the record in memory, so the same revision
    // can be used to try again.
    EXPECT_EQ(w->revision, rev);
    EXPECT_FALSE(w->sidecar.scriptMetadata.HasValue());
}

TEST_F(AssetTest, SetNameWritesTheSidecar) {
    Write("n.png", "png");
    AssetSource* src = Add(true);
    auto n = src->FindAssetByPath("n.png");
    const uint32_t counter = src->GetChangeCounter();
    n->SetName("Nice");
    EXPECT_EQ(n->name, "Nice");
    ZmaFile onDisk;
    // SetName writes the sidecar itself; no separate save comes between the call and this read.
    ASSERT_TRUE(onDisk.ReadFromFile(Full("n.png.zma")));
    EXPECT_EQ(onDisk.name, "Nice");
    EXPECT_EQ(onDisk.id, n->id);
    EXPECT_GT(src->GetChangeCounter(), counter);
}

TEST_F(AssetTest, PreloadsSeveralTypesInParallel) {
    // Declared first so that the pools outlive the log capture and stay up for every preload in
    // this test.
    ThreadPools pools(true);
    for (int i = 0; i < 8; ++i) {
        Write("p" + std::to_string(i) + ".png", Png());
        Write("d" + std::to_string(i) + ".dat", "data");
        Write("s" + std::to_string(i) + ".lua", "return 1");
        Write("f" + std::to_string(i) + ".frag", "void main() {}");
    }
    AssetSource* src = Add(false);
    yq::test::LogCapture log;
    // Three types with 8 files each give 24. Scripts count as loaded although they get no value,
    // and the .frag files stay out because their type 1016 is not in the set.
    EXPECT_EQ(Assets::PreloadAssets({130, 141, 152}), 24u);
    EXPECT_TRUE(log.Contains("PreloadAssets loaded 24 assets in "));
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(src->FindAssetByPath("p" + std::to_string(i) + ".png")->value.HasValue());
        EXPECT_TRUE(src->FindAssetByPath("d" + std::to_string(i) + ".dat")->value.HasValue());
        EXPECT_EQ(src->FindAssetByPath("s" + std::to_string(i) + ".lua")->fileData, "return 1");
        EXPECT_FALSE(src->FindAssetByPath("f" + std::to_string(i) + ".frag")->value.HasValue());
    }
    // An empty set preloads everything; loaded assets still count.
    EXPECT_EQ(Assets::PreloadAssets({}), 32u);
    EXPECT_TRUE(src->FindAssetByPath("f0.frag")->value.HasValue());
    Assets::ClearSources();
    // With no source left, the empty set has nothing to cover.
    EXPECT_EQ(Assets::PreloadAssets({}), 0u);
}

} // namespace
} // namespace assettest
