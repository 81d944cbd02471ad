// "assets.list" parsing (comments, odd fields, paths that would leave the folder) and the
// reconciliation with a walk of the folder (dropped and new entries, bytewise order,
// the complete flag, excluded files, links that lead outside).

#include "AssetTestUtil.h"

#include "Core/XNode.h"

namespace assettest {
namespace {

// Checks how an AssetList is built from the text of "assets.list", from a walk of the folder, or
// from both. Parse turns lines into entries, and LoadAndBuild takes two flags, the first for
// reading the list and the second for walking. When both are on, the walk decides which files
// exist and the list supplies the sidecar bytes for those it names. A walk that finds nothing
// beyond the list itself and git files leaves the listed entries as they were. Each test writes
// its files before it loads, because the result reflects the folder at that moment.
class AssetListTest : public AssetFixture {};

TEST_F(AssetListTest, ParsesLinesAndFields) {
    // A "-" means the field is known and empty, so hasSidecarBytes is true with no bytes. A
    // missing or unreadable field clears the flag but keeps the path, while a bad path drops the
    // whole line.
    struct Case {
        const char* line;
        const char* path; // null: no entry
        bool hasBytes;
        std::string bytes;
    } cases[] = {
        {"Textures/Rock.png\t-", "Textures/Rock.png", true, ""},
        {"a.png\t0aFF", "a.png", true, std::string("\x0a\xff", 2)},
        {"a.png\tabc", "a.png", false, ""},        // odd length
        {"a.png\tzz", "a.png", false, ""},         // beyond f
        {"a.png", "a.png", false, ""},             // no tab
        {"   # comment", nullptr, false, ""},
        {"", nullptr, false, ""},
        {"  b.png  \r", "b.png", false, ""},
        {"dir\\c.png\t-", "dir/c.png", true, ""},  // backslashes read as '/'
        {"../up.png\t-", nullptr, false, ""},      // would leave the folder
        {"/etc/passwd\t-", nullptr, false, ""},
        {"a/../../b\t-", nullptr, false, ""},
        {"a//b\t-", nullptr, false, ""},
        {"./a\t-", nullptr, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AssetList list;
        list.Parse(c.line);
        if (!c.path) {
            EXPECT_TRUE(list.entries.empty());
            continue;
        }
        // Stops the test unless there is exactly one entry, since the checks below index the
        // first.
        ASSERT_EQ(list.entries.size(), 1u);
        EXPECT_EQ(list.entries[0].path, c.path);
        EXPECT_EQ(list.entries[0].hasSidecarBytes, c.hasBytes);
        EXPECT_EQ(list.entries[0].sidecarBytes, c.bytes);
    }
}

TEST_F(AssetListTest, ListAloneAndCompleteness) {
    struct Case {
        const char* text;
        bool complete;
        size_t count;
    } cases[] = {
        {"Textures/Rock.png\t-\n", true, 1},
        {"a.png\t-\nb.png\tabc\n", false, 2},
        {"# nothing\n\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Write("assets.list", c.text);
        AssetList list;
        // Read the list without walking to see what it alone gives.
        ASSERT_TRUE(list.LoadAndBuild(dir_.Path().ToUTF8(), true, false));
        // Without a walk the flag needs at least one entry and a readable field on each. The "abc"
        // of b.png has an odd length, so that list is not complete although both entries stay.
        EXPECT_EQ(list.complete, c.complete);
        EXPECT_EQ(list.entries.size(), c.count);
    }
}

TEST_F(AssetListTest, FolderOfOnlyGitFilesCountsAsEmpty) {
    yq::test::LogCapture log;
    Write(".gitignore", "*");
    Write(".git/HEAD", "ref");
    AssetList list;
    // An empty folder is still a successful load. The cleared complete flag is what tells a caller
    // that the list cannot be relied on as the whole content.
    ASSERT_TRUE(list.LoadAndBuild(dir_.Path().ToUTF8(), true, true));
    EXPECT_TRUE(list.entries.empty());
    EXPECT_FALSE(list.complete);
    EXPECT_TRUE(log.Contains("No files found in asset folder iterating it, skipping assets list update"));
}

TEST_F(AssetListTest, WalkReconcilesAndSortsBytewise) {
    // One listed file is absent from disk and one is present, while B.png and sub/c.png exist only
    // on disk, so dropping, keeping and adding all occur in one walk.
    Write("assets.list", "gone.png\t-\na.png\t-\n");
    Write("a.png", "a");
    Write("B.png", "b");
    Write("sub/c.png", "c");
    // The .git folder, "Agent Logs" and .gitignore must not become entries, but assets.list itself
    // does.
    Write(".git/config", "x");
    Write("Agent Logs/log.txt", "x");
    Write(".gitignore", "x");
    AssetList list;
    ASSERT_TRUE(list.LoadAndBuild(dir_.Path().ToUTF8(), true, true));
    std::vector<std::string> paths;
    for (const auto& e : list.entries)
        paths.push_back(e.path);
    // Bytewise order puts 'B' (0x42) before 'a' (0x61); a sort that ignores case would swap them.
    EXPECT_EQ(paths, (std::vector<std::string>{"B.png", "a.png", "assets.list", "sub/c.png"}));
    // After a walk the flag holds even though B.png has no sidecar bytes, unlike the case of a
    // list read alone.
    EXPECT_TRUE(list.complete);
    EXPECT_TRUE(list.entries[1].hasSidecarBytes);  // a.png kept its listed field
    EXPECT_FALSE(list.entries[0].hasSidecarBytes); // B.png was found on disk
}

TEST_F(AssetListTest, NameThatIsNotUtf8IsSkippedAndTheWalkGoesOn) {
    yq::test::LogCapture log;
    // Listed files with their sidecar bytes, and unlisted ones; whatever order the
    // folder yields them in, the bad name is met before most of them.
    std::string listText;
    std::vector<std::string> expected;
    // Bad names made first, in the middle and last, so that whatever order the file
    // system lists names in, good ones come after a bad one.
    const auto writeBad = [&](const char* bytes) {
        // Passes the bytes to the file system as they are, without a UTF-8 conversion that could
        // reject or change them.
        std::ofstream(dir_.Path().Native() / std::string(bytes)) << "b";
    };
    writeBad("bad\xff\xfe name.png");
    for (int i = 0; i < 12; ++i) {
        // 0xC3 opens a two byte sequence, but 0x28 cannot continue it. The other bad names use
        // bytes that never occur in UTF-8, and a continuation byte with nothing before it.
        if (i == 6)
            writeBad("mid\xc3\x28.png");
        // Starting at 10 gives f10 to f21, all with two digits, so number order and byte order
        // agree.
        const std::string name = "f" + std::to_string(10 + i) + ".png";
        Write(name.c_str(), "x");
        expected.push_back(name);
        if (i % 2 == 0)
            listText += name + "\t0a0b\n";
    }
    Write("assets.list", listText);
    expected.push_back("assets.list");
    // Strings compare by byte here, the same order the list uses, which moves assets.list ahead of
    // the f names.
    std::sort(expected.begin(), expected.end());
    writeBad("z\x80.png");
    AssetList list;
    ASSERT_TRUE(list.LoadAndBuild(dir_.Path().ToUTF8(), true, true));
    std::vector<std::string> paths;
    for (const auto& e : list.entries) {
        paths.push_back(e.path);
        // The tab after the path makes this match a whole listed name. The six files with an even
        // i are listed; the others and assets.list must come without bytes.
        const bool listed = listText.find(e.path + "\t") != std::string::npos;
        EXPECT_EQ(e.hasSidecarBytes, listed) << e.path;
        EXPECT_EQ(e.sidecarBytes, listed ? std::string("\x0a\x0b", 2) : std::string()) << e.path;
    }
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(list.complete);
    // Each of the two bad bytes is shown as one '?', which keeps the log text itself readable.
    EXPECT_TRUE(log.Contains("warning|Skipping file '" + dir_.Path().ToUTF8() + "/bad?? name.png' in asset folder '" +
                             dir_.Path().ToUTF8() + "': its name is not UTF-8"))
        << log.Text();
}

TEST_F(AssetListTest, FolderHoldingOnlyItsListKeepsTheListedEntries) {
    yq::test::LogCapture log;
    Write("assets.list", "Textures/Rock.png\t-\nb.png\t0a\n");
    AssetList list;
    ASSERT_TRUE(list.LoadAndBuild(dir_.Path().ToUTF8(), true, true));
    // Neither listed file exists, yet both entries survive, because a walk that finds only the
    // list does not prune it. Both have a readable field, so the list is also complete.
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].path, "Textures/Rock.png");
    EXPECT_EQ(list.entries[1].sidecarBytes, "\x0a");
    EXPECT_TRUE(list.complete);
    EXPECT_TRUE(log.Contains("No files found in asset folder iterating it, skipping assets list update"));
}

TEST_F(AssetListTest, WalkStaysInsideTheFolder) {
    yq::test::TempDir outside;
    std::ofstream(std::filesystem::u8path(outside.Str("secret.png"))) << "s";
    Write("in.png", "i");
    // One link leads to a folder outside and one to a single file outside; neither may add an
    // entry.
    std::filesystem::create_directory_symlink(outside.Path().Native(), std::filesystem::u8path(Full("out")));
    std::filesystem::create_symlink(std::filesystem::u8path(outside.Str("secret.png")),
                                    std::filesystem::u8path(Full("link.png")));
    // A link cycle inside the folder is walked once.
    std::filesystem::create_directories(std::filesystem::u8path(Full("loop")));
    std::filesystem::create_directory_symlink(std::filesystem::u8path(Full("loop")),
                                              std::filesystem::u8path(Full("loop/again")));
    Write("loop/l.png", "l");
    AssetList list;
    // Only the walk is asked for, so the result comes from the disk alone.
    ASSERT_TRUE(list.LoadAndBuild(dir_.Path().ToUTF8(), false, true));
    std::vector<std::string> paths;
    for (const auto& e : list.entries)
        paths.push_back(e.path);
    // The loop/again link points back at its own parent. Following it would add loop/again/l.png,
    // or never end.
    EXPECT_EQ(paths, (std::vector<std::string>{"in.png", "loop/l.png"}));
}

TEST_F(AssetListTest, NodeForm) {
    AssetList list;
    list.Parse("a.png\nb/c.png\n");
    XNode node;
    list.XSer(node);
    XNode* assets = node.FindChild("assets");
    ASSERT_NE(assets, nullptr);
    // These two paths are added to the node by hand, since Parse would not yield the first.
    // Reading has to apply the path rules again and drop both, leaving two of four entries.
    assets->AddValueChild()->AddChild("path")->SetString("../escape");
    assets->AddValueChild()->AddChild("path")->SetString("");
    std::string xml = node.ToXMLString("");
    XNode doc;
    ASSERT_TRUE(doc.LoadXMLFileStr(xml, "t"));
    AssetList back;
    // The written XML has korvane as its root element, so reading starts from that child of the
    // document.
    back.XSer(*doc.FindChild("korvane"));
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[1].path, "b/c.png");
}

} // namespace
} // namespace assettest
