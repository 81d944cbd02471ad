// Seeding of a tessary's shader overrides across starts: first start, untouched
// copies refreshed, maker edits kept, the legacy time mark and the manifest text.

#include "Studio/Server/ShaderSeeding.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/TempDir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace yq::studio {
namespace {

void Write(const FilePath& path, const std::string& text) {
    FileSystem::CreateDir(path.GetParent());
    ASSERT_TRUE(FileStream::WriteBinaryFile(path, text.data(), text.size())) << path.ToUTF8();
}

// The result of the read is dropped, so a file that can't be read raises nothing here. The caller
// notices it only when the returned text fails its comparison.
std::string Read(const FilePath& path) {
    std::string out;
    FileStream::ReadBinaryFile(path, out);
    return out;
}

// Sets access and modification time alike, in whole seconds, so tests compare fixed times and
// never depend on the clock. Call it after the last write to the file, since a write moves the
// time to the present.
void SetTime(const FilePath& path, std::int64_t seconds) {
    utimbuf t{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    ASSERT_EQ(::utime(path.ToUTF8().c_str(), &t), 0);
}

class ShaderSeedingTest : public ::testing::Test {
protected:
    // Must stay declared before the two paths below: members are initialised in declaration order
    // and both are built from it.
    test::TempDir dir_;
    FilePath stock_ = dir_ / "Data/Shaders";
    // SetUp fills the stock folder only, so the first seeding of a test meets a target that
    // doesn't exist unless the test writes there itself.
    FilePath target_ = dir_ / "Tessary/Shaders";

    void SetUp() override {
        Write(stock_.JoinUTF8("a.glsl"), "stock a");
        // Only a.glsl gets a sidecar. Builtin/b.glsl goes without, which lets a test check both
        // that a sidecar travels along and that none is made up.
        Write(stock_.JoinUTF8("a.glsl.zma"), "<korvane><id>aaaa</id></korvane>");
        Write(stock_.JoinUTF8("Builtin/b.glsl"), "stock b");
    }
    FilePath Manifest() const { return target_.JoinUTF8(".seeded"); }
};

// The empty text leaves the offset basis unchanged, and the other two are well-known FNV-1a
// results. Hashes are kept in manifests between starts, so a changed algorithm would make
// untouched copies look edited.
TEST(ShaderSeedingHash, IsFnv1aFromTheStandardOffsetBasis) {
    EXPECT_EQ(HashShaderContent(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(HashShaderContent("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(HashShaderContent("foobar"), 0x85944171f73967e8ull);
}

TEST(ShaderSeedingManifest, ReadsLinesTheWayTheyAreWritten) {
    struct Case {
        const char* text;
        SeedManifest expected;
    };
    // In order: a plain line; CRLF endings and short hex; lines dropped for having no tab or an
    // empty path; a hash that isn't hex, read as 0 with its path kept; a repeated path, where the
    // last line wins and needs no closing newline; empty text; and more digits than 64 bits hold,
    // which gives the largest value.
    const Case cases[] = {
        {"a.glsl\t00000000000000ff\n", {{"a.glsl", 0xff}}},
        {"a.glsl\t00000000000000ff\r\nb\t10\r\n", {{"a.glsl", 0xff}, {"b", 0x10}}},
        {"no tab here\n\tstarts with tab\n", {}},
        {"a\tzz\n", {{"a", 0}}},
        {"a\t1\na\t2", {{"a", 2}}},
        {"", {}},
        {"p\tffffffffffffffffff\n", {{"p", ~0ull}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseSeedManifest(c.text), c.expected) << c.text;
    // Given out of order on purpose: the text comes out sorted by path, and 0x1234 is padded to
    // sixteen digits, so equal manifests give equal text.
    const SeedManifest m{{"b/x.glsl", 0x1234}, {"a.glsl", 0xabcdef0123456789ull}};
    EXPECT_EQ(FormatSeedManifest(m), "a.glsl\tabcdef0123456789\nb/x.glsl\t0000000000001234\n");
    EXPECT_EQ(ParseSeedManifest(FormatSeedManifest(m)), m);
}

TEST_F(ShaderSeedingTest, FirstStartCopiesFilesWithSidecarsAndListsThem) {
    const SeedReport r = SeedTessaryShaders(stock_, target_);
    EXPECT_TRUE(r.firstSeeding);
    // Three files are copied but two are counted, because a sidecar belongs to its shader and
    // isn't counted itself. The manifest below leaves it out as well.
    EXPECT_EQ(r.newCount, 2);
    EXPECT_EQ(Read(target_.JoinUTF8("a.glsl")), "stock a");
    EXPECT_EQ(Read(target_.JoinUTF8("a.glsl.zma")), "<korvane><id>aaaa</id></korvane>");
    EXPECT_EQ(Read(target_.JoinUTF8("Builtin/b.glsl")), "stock b");
    EXPECT_FALSE(FileSystem::Exists(target_.JoinUTF8("Builtin/b.glsl.zma")));
    // Paths sort by byte value, so the capital B of Builtin comes before the small a of a.glsl.
    EXPECT_EQ(Read(Manifest()), fmt::format("Builtin/b.glsl\t{:016x}\na.glsl\t{:016x}\n", HashShaderContent("stock b"),
                                            HashShaderContent("stock a")));
}

TEST_F(ShaderSeedingTest, SecondStartInSyncWritesNothing) {
    SeedTessaryShaders(stock_, target_);
    // Backdating the manifest makes a needless rewrite visible: writing it again, even with the
    // same text, would move its time away from 1000.
    SetTime(Manifest(), 1000);
    const SeedReport r = SeedTessaryShaders(stock_, target_);
    EXPECT_FALSE(r.firstSeeding);
    EXPECT_EQ(r.inSync, 2);
    EXPECT_EQ(r.newCount + r.refreshed + r.edited, 0);
    EXPECT_FALSE(r.manifestWritten);
    EXPECT_EQ(GetFileModifiedSeconds(Manifest()), 1000);
}

TEST_F(ShaderSeedingTest, NewBuildRefreshesUntouchedCopiesAndKeepsEdits) {
    SeedTessaryShaders(stock_, target_);
    Write(stock_.JoinUTF8("a.glsl"), "stock a v2");       // untouched copy: refreshed
    Write(stock_.JoinUTF8("Builtin/b.glsl"), "stock b v2"); // maker edited: kept
    Write(target_.JoinUTF8("Builtin/b.glsl"), "maker b");
    // a.glsl still holds "stock a", whose hash is the one in the manifest, so it may be replaced.
    // Builtin/b.glsl holds "maker b", which matches neither the new stock nor the recorded hash of
    // "stock b", so it counts as edited.
    const SeedReport r = SeedTessaryShaders(stock_, target_);
    EXPECT_EQ(r.refreshed, 1);
    EXPECT_EQ(r.edited, 1);
    ASSERT_EQ(r.editedPaths.size(), 1u);
    EXPECT_EQ(r.editedPaths[0], "Builtin/b.glsl");
    EXPECT_EQ(Read(target_.JoinUTF8("a.glsl")), "stock a v2");
    EXPECT_EQ(Read(target_.JoinUTF8("Builtin/b.glsl")), "maker b");
    const SeedManifest m = ParseSeedManifest(Read(Manifest()));
    // The recorded hash follows a refresh. If it stayed at "stock a", the next new build would
    // take the refreshed copy for an edit.
    EXPECT_EQ(m.at("a.glsl"), HashShaderContent("stock a v2"));
    // The edited file keeps the hash of what was seeded, so it stays an edit.
    EXPECT_EQ(m.at("Builtin/b.glsl"), HashShaderContent("stock b"));

    // The maker deletes the copy: the next start seeds it again as new.
    FileSystem::Remove(target_.JoinUTF8("Builtin/b.glsl"));
    const SeedReport again = SeedTessaryShaders(stock_, target_);
    // The manifest still lists the deleted file, so the missing copy decides here, not the missing
    // entry.
    EXPECT_EQ(again.newCount, 1);
    EXPECT_EQ(Read(target_.JoinUTF8("Builtin/b.glsl")), "stock b v2");
}

TEST_F(ShaderSeedingTest, ManyEditsAreListedTwentyAndACount) {
    for (int i = 0; i < 25; ++i)
        Write(stock_.JoinUTF8(fmt::format("many/s{:02}.glsl", i)), "stock");
    SeedTessaryShaders(stock_, target_);
    for (int i = 0; i < 25; ++i) {
        Write(stock_.JoinUTF8(fmt::format("many/s{:02}.glsl", i)), "stock 2");
        Write(target_.JoinUTF8(fmt::format("many/s{:02}.glsl", i)), "edit");
    }
    const SeedReport r = SeedTessaryShaders(stock_, target_);
    // The two shaders from SetUp stay in sync and don't add to the 25.
    EXPECT_EQ(r.edited, 25);
    ASSERT_EQ(r.editedPaths.size(), 25u);
    // The report holds all 25 paths; only the text made from them is cut short.
    const std::string list = EditedShaderList(r.editedPaths);
    EXPECT_TRUE(list.ends_with(" and 5 more")) << list;
    // Twenty names joined by commas need 19 of them, and the tail for the remaining 25 - 20 = 5
    // adds none.
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 19) << list;
    EXPECT_EQ(EditedShaderList({"x", "y"}), "x, y");
}

TEST_F(ShaderSeedingTest, WithoutManifestTheSharedTimeMarksUntouchedCopies) {
    // An older build's copies: all written in one go, no manifest.
    Write(stock_.JoinUTF8("c.glsl"), "stock c");
    Write(stock_.JoinUTF8("d.glsl"), "stock d");
    Write(target_.JoinUTF8("a.glsl"), "old a");          // differs, shared time: refreshed
    Write(target_.JoinUTF8("Builtin/b.glsl"), "stock b"); // equal: in sync
    Write(target_.JoinUTF8("c.glsl"), "old c");           // differs, shared time: refreshed
    Write(target_.JoinUTF8("d.glsl"), "maker d");         // differs, own time: edited
    // Three files share the time 5000 while d.glsl stands alone at 9000. With no recorded hashes,
    // this shared time is all that tells an old untouched copy from an edit.
    for (const char* f : {"a.glsl", "Builtin/b.glsl", "c.glsl"})
        SetTime(target_.JoinUTF8(f), 5000);
    SetTime(target_.JoinUTF8("d.glsl"), 9000);
    const SeedReport r = SeedTessaryShaders(stock_, target_);
    // Overrides already in the target make this a later start, even though no manifest exists.
    EXPECT_FALSE(r.firstSeeding);
    EXPECT_EQ(r.refreshed, 2);
    EXPECT_EQ(r.inSync, 1);
    EXPECT_EQ(r.edited, 1);
    EXPECT_EQ(Read(target_.JoinUTF8("a.glsl")), "stock a");
    EXPECT_EQ(Read(target_.JoinUTF8("d.glsl")), "maker d");
    EXPECT_TRUE(r.manifestWritten);
    const SeedManifest m = ParseSeedManifest(Read(Manifest()));
    // No seeded hash is known for an edited file, so it gets no entry. The copy equal to stock is
    // entered, and later starts can judge it by its hash.
    EXPECT_EQ(m.count("d.glsl"), 0u);
    EXPECT_EQ(m.at("Builtin/b.glsl"), HashShaderContent("stock b"));
}

TEST_F(ShaderSeedingTest, OverridesWithoutStockAndStockSidecarsAloneAreLeftAlone) {
    // No shader of this name exists in stock. Sidecars are copied along with their shader, so this
    // one has nothing to bring it over.
    Write(stock_.JoinUTF8("lonely.zma"), "sidecar only");
    Write(target_.JoinUTF8("mine.glsl"), "maker's own");
    SeedTessaryShaders(stock_, target_);
    EXPECT_FALSE(FileSystem::Exists(target_.JoinUTF8("lonely.zma")));
    EXPECT_EQ(Read(target_.JoinUTF8("mine.glsl")), "maker's own");
    EXPECT_EQ(ParseSeedManifest(Read(Manifest())).count("mine.glsl"), 0u);
}

TEST_F(ShaderSeedingTest, MissingStockFolderDoesNothing) {
    const SeedReport r = SeedTessaryShaders(dir_ / "nowhere", target_);
    EXPECT_TRUE(r.stockMissing);
    // The target folder isn't even created when there is no stock to seed from.
    EXPECT_FALSE(FileSystem::Exists(target_));
}

// Overrides are written inside the tessary only: an override folder that is a link
// out of it is refused, and links planted under override names (dangling or to a file
// outside) are replaced, never written through.
TEST_F(ShaderSeedingTest, OverridesAreNeverWrittenThroughALink) {
    namespace sfs = std::filesystem;
    const sfs::path outside = (dir_ / "Outside").Native();
    sfs::create_directories(outside);
    { std::ofstream(outside / "kept.glsl") << "OUTSIDE"; }
    // The parent has to exist before the link can be made in it.
    sfs::create_directories((dir_ / "Tessary").Native());
    sfs::create_directory_symlink(outside, target_.Native());
    SeedReport r = SeedTessaryShaders(stock_, target_);
    EXPECT_EQ(r.newCount, 0);
    EXPECT_FALSE(r.manifestWritten);
    // Counts the entries of the linked folder: kept.glsl is still the only one, so neither shaders
    // nor a manifest went through the link.
    EXPECT_EQ(std::distance(sfs::directory_iterator(outside), sfs::directory_iterator()), 1);

    // Removes the link itself and leaves the folder it points to, so a real folder can take its
    // place.
    sfs::remove(target_.Native());
    sfs::create_directories(target_.Native() / "Builtin");
    // This link points to an existing file, while the next two dangle. Opening a dangling link for
    // writing would create its target outside the tessary.
    sfs::create_symlink(outside / "kept.glsl", target_.Native() / "a.glsl");
    sfs::create_symlink(outside / "new.glsl", target_.Native() / "Builtin" / "b.glsl");
    sfs::create_symlink(outside / "manifest", Manifest().Native());
    r = SeedTessaryShaders(stock_, target_);
    EXPECT_EQ(Read(target_.JoinUTF8("Builtin/b.glsl")), "stock b");
    // is_symlink looks at the link itself and doesn't follow it, so this shows that a real file
    // took its place.
    EXPECT_FALSE(sfs::is_symlink(target_.Native() / "Builtin" / "b.glsl"));
    EXPECT_FALSE(sfs::is_symlink(Manifest().Native()));
    EXPECT_TRUE(r.manifestWritten);
    std::string kept;
    ASSERT_TRUE(FileStream::ReadBinaryFile(FilePath(outside / "kept.glsl"), kept));
    EXPECT_EQ(kept, "OUTSIDE");
    EXPECT_FALSE(sfs::exists(outside / "new.glsl"));
    EXPECT_FALSE(sfs::exists(outside / "manifest"));
}

} // namespace
} // namespace yq::studio
