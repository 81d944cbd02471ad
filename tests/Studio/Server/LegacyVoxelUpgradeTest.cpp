// The upgrade of legacy static terrain records in scene files: the replacement block
// byte for byte, the records left alone, and the files written or not.

#include "Studio/Server/LegacyVoxelUpgrade.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace yq::studio {
namespace {

constexpr const char* kId = "0123456789abcdef0123456789abcdef";

// The replacement of one record, written out by hand with the indentation given.
std::string Block(const std::string& indent, const std::string& active) {
    const std::string nl = "\n" + indent;
    return "<v type=\"VoxelData\">" + nl + "\t<active>" + active + "</active>" + nl + "\t<Data>" + nl + "\t\t<id>" +
           kId + "</id>" + nl + "\t\t<type>VoxelFile</type>" + nl + "\t</Data>" + nl + "\t<Save>true</Save>" + nl +
           "\t<Params>" + nl + "\t\t<potScale>0</potScale>" + nl + "\t\t<paused>false</paused>" + nl +
           "\t\t<startAtMs>0</startAtMs>" + nl + "\t\t<startAtFrame>0</startAtFrame>" + nl +
           "\t\t<playbackSpeed>1</playbackSpeed>" + nl + "\t\t<ramCopy>false</ramCopy>" + nl +
           "\t\t<releaseResources>true</releaseResources>" + nl + "\t\t<unpackOnLoad>false</unpackOnLoad>" + nl +
           "\t\t<enforceReplaceRendSourceAndEntity>false</enforceReplaceRendSourceAndEntity>" + nl + "\t</Params>" +
           nl + "\t<Editable>true</Editable>" + nl + "\t<Outline>false</Outline>" + nl + "\t<Sync>true</Sync>" + nl +
           "\t<LodBias>0</LodBias>" + nl + "\t<Static>true</Static>" + nl + "</v>";
}

std::string Legacy(const std::string& file, const std::string& active) {
    std::string r = "<v type=\"StaticVoxelData\"><File>" + file + "</File>";
    if (!active.empty())
        r += "<active>" + active + "</active>";
    return r + "</v>";
}

VoxelAssetIdLookup Known(std::map<std::string, std::string> ids) {
    return [ids](const std::string& name) -> std::optional<std::string> {
        auto it = ids.find(name);
        if (it == ids.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(LegacyVoxelUpgrade, ReplacesRecordsByteForByte) {
    struct Case {
        std::string before;
        std::string after;
    };
    const std::string t = Legacy("terrain.kq", "true");
    const Case cases[] = {
        // Indented with two tabs: every line break keeps them.
        {"<korvane>\n\t\t" + t + "\n</korvane>", "<korvane>\n\t\t" + Block("\t\t", "true") + "\n</korvane>"},
        // Text before the record on its line: no indentation after the line breaks.
        {"<x>" + t + "</x>", "<x>" + Block("", "true") + "</x>"},
        // Spaces count as indentation too; the first line has no line break before it.
        {"  " + t, "  " + Block("  ", "true")},
        // Only "false" stays false.
        {Legacy("terrain.kq", "false"), Block("", "false")},
        {Legacy("terrain.kq", "False"), Block("", "true")},
        {Legacy("terrain.kq", "0"), Block("", "true")},
        {Legacy("terrain.kq", ""), Block("", "true")},
    };
    for (const Case& c : cases) {
        const LegacyUpgradeResult r = RewriteLegacyStaticVoxelRecords(c.before, Known({{"terrain.kq", kId}}));
        EXPECT_EQ(r.text, c.after) << c.before;
        ASSERT_EQ(r.upgraded.size(), 1u) << c.before;
        EXPECT_EQ(r.upgraded[0], std::make_pair(std::string("terrain.kq"), std::string(kId)));
        EXPECT_TRUE(r.notUpgraded.empty());
    }
}

TEST(LegacyVoxelUpgrade, LeavesRecordsItCannotResolve) {
    struct Case {
        std::string text;
        std::vector<std::string> notUpgraded;
        std::size_t upgraded;
        std::string after;
    };
    const std::string good = Legacy("a.kq", "true");
    const std::string unknown = Legacy("b.kq", "true");
    const std::string noName = "<v type=\"StaticVoxelData\"><active>true</active></v>";
    const std::string broken = "<v type=\"StaticVoxelData\"><File>a.kq</v>";
    const Case cases[] = {
        // One resolvable and one not: the first replaced, the second unchanged.
        {good + "\n" + unknown, {"b.kq"}, 1, Block("", "true") + "\n" + unknown},
        {noName, {""}, 0, noName},
        {broken, {""}, 0, broken},
        // A record without its closing tag ends the walk; the ones before it stay upgraded.
        {good + "\n<v type=\"StaticVoxelData\"><File>a.kq</File>", {}, 1,
         Block("", "true") + "\n<v type=\"StaticVoxelData\"><File>a.kq</File>"},
        {"<v type=\"VoxelData\"></v>", {}, 0, "<v type=\"VoxelData\"></v>"},
    };
    for (const Case& c : cases) {
        const LegacyUpgradeResult r = RewriteLegacyStaticVoxelRecords(c.text, Known({{"a.kq", kId}}));
        EXPECT_EQ(r.notUpgraded, c.notUpgraded) << c.text;
        EXPECT_EQ(r.upgraded.size(), c.upgraded) << c.text;
        EXPECT_EQ(r.text, c.after) << c.text;
    }
}

class LegacyVoxelUpgradeFiles : public ::testing::Test {
protected:
    test::TempDir dir_;

    void Write(const char* rel, const std::string& text) {
        const FilePath p = dir_ / rel;
        FileSystem::CreateDir(p.GetParent());
        ASSERT_TRUE(FileStream::WriteBinaryFile(p, text.data(), text.size()));
    }
    std::string Read(const char* rel) {
        std::string out;
        FileStream::ReadBinaryFile(dir_ / rel, out);
        return out;
    }
};

TEST_F(LegacyVoxelUpgradeFiles, SidecarIdsOnlyCountInTheirExactForm) {
    struct Case {
        const char* sidecar;
        bool found;
    };
    const Case cases[] = {
        {"<korvane><id>0123456789abcdef0123456789abcdef</id></korvane>", true},
        {"<korvane><id>0123456789ABCDEF0123456789ABCDEF</id></korvane>", false},
        {"<korvane><id>0123456789abcdef</id></korvane>", false},
        {"<korvane><name>x</name></korvane>", false},
        {"<other><id>0123456789abcdef0123456789abcdef</id></other>", false},
        {"<korvane><id>", false},
        {"", false},
    };
    for (const Case& c : cases) {
        Write("Voxels/t.kq.zma", c.sidecar);
        EXPECT_EQ(ReadVoxelAssetId(dir_.Path(), "t.kq").has_value(), c.found) << c.sidecar;
    }
    EXPECT_FALSE(ReadVoxelAssetId(dir_.Path(), "missing.kq"));
    // A name that climbs out of "Voxels" is no voxel file name.
    Write("secret.zma", "<korvane><id>0123456789abcdef0123456789abcdef</id></korvane>");
    EXPECT_FALSE(ReadVoxelAssetId(dir_.Path(), "../secret"));
}

TEST_F(LegacyVoxelUpgradeFiles, UpgradesSceneFilesInPlaceWithoutLeftovers) {
    Write("Voxels/t.kq.zma", std::string("<korvane><id>") + kId + "</id></korvane>");
    const std::string scene = "<korvane>\n\t" + Legacy("t.kq", "true") + "\n</korvane>\n";
    const std::string expected = "<korvane>\n\t" + Block("\t", "true") + "\n</korvane>\n";
    Write("Scenes/Main.yqScene", scene);
    Write("Scenes/Sub/Deep.yqScene", scene);
    Write("Scenes/Other.txt", scene);
    Write("Scenes/Clean.yqScene", "<korvane><v type=\"Transform\"></v></korvane>");
    Write("Root.yqScene", scene);
    UpgradeLegacyStaticVoxelData(dir_.Path());
    EXPECT_EQ(Read("Scenes/Main.yqScene"), expected);
    EXPECT_EQ(Read("Scenes/Sub/Deep.yqScene"), expected);
    EXPECT_EQ(Read("Scenes/Other.txt"), scene);
    EXPECT_EQ(Read("Root.yqScene"), scene);
    EXPECT_FALSE(FileSystem::Exists(dir_ / "Scenes/Main.yqScene.upgrade-tmp"));
    // A second run finds nothing more to do.
    UpgradeLegacyStaticVoxelData(dir_.Path());
    EXPECT_EQ(Read("Scenes/Main.yqScene"), expected);
}

// Scene names that are links (to a file outside the tessary, or to nothing) and a
// scene folder that leads out are neither read nor written through; an old-style
// temporary name taken by a link is no longer used.
TEST_F(LegacyVoxelUpgradeFiles, ScenesReachedThroughALinkAreNeitherReadNorWrittenThrough) {
    namespace sfs = std::filesystem;
    Write("Voxels/t.kq.zma", std::string("<korvane><id>") + kId + "</id></korvane>");
    const std::string scene = "<korvane>" + Legacy("t.kq", "true") + "</korvane>";
    const test::TempDir other;
    const sfs::path outside = other.Path().Native();
    sfs::create_directories(outside / "Scenes");
    { std::ofstream(outside / "outside.yqScene") << scene; }
    { std::ofstream(outside / "Scenes" / "linked.yqScene") << scene; }
    Write("Scenes/Main.yqScene", scene);
    const sfs::path scenes = (dir_ / "Scenes").Native();
    sfs::create_symlink(outside / "outside.yqScene", scenes / "Existing.yqScene");
    sfs::create_symlink(outside / "gone.yqScene", scenes / "Dangling.yqScene");
    sfs::create_symlink(outside / "evil.txt", scenes / "Main.yqScene.upgrade-tmp");
    sfs::create_directory_symlink(outside / "Scenes", scenes / "Linked");
    UpgradeLegacyStaticVoxelData(dir_.Path());
    EXPECT_EQ(Read("Scenes/Main.yqScene"), "<korvane>" + Block("", "true") + "</korvane>");
    std::string text;
    ASSERT_TRUE(FileStream::ReadBinaryFile(FilePath(outside / "outside.yqScene"), text));
    EXPECT_EQ(text, scene);
    ASSERT_TRUE(FileStream::ReadBinaryFile(FilePath(outside / "Scenes" / "linked.yqScene"), text));
    EXPECT_EQ(text, scene);
    EXPECT_TRUE(sfs::is_symlink(scenes / "Existing.yqScene"));
    EXPECT_FALSE(sfs::exists(outside / "gone.yqScene"));
    EXPECT_FALSE(sfs::exists(outside / "evil.txt"));
    EXPECT_EQ(std::distance(sfs::directory_iterator(outside), sfs::directory_iterator()), 2);
}

} // namespace
} // namespace yq::studio
