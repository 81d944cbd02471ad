/*
 * Runs the file system functions against real folder trees and checks three things: the result,
 * the state left on disk and, for failures, the log text. Operation counters belong to the whole
 * process, so tests take them before and after and look at the difference. Copy, Rename and their
 * kind take the target first and the source second. The later tests put a root folder beside an
 * outside folder, join them with links, and show that writes, reads and new folders below the root
 * never reach the other side, even when writers run at once.
 */
#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = yq::FileSystem;
using yq::FilePath;

namespace {
// Makes missing parent folders and replaces old content; the file is closed when the statement
// ends. The default content serves tests that only need the file to exist.
void Touch(const FilePath& p, const std::string& content = "x") {
    std::filesystem::create_directories(p.Native().parent_path());
    std::ofstream(p.NativeText(), std::ios::binary) << content;
}
// A missing or unreadable file gives an empty string and no error.
std::string ReadAll(const FilePath& p) {
    std::ifstream f(p.NativeText(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// The order of directory entries is up to the file system, so lists are sorted before they are
// compared.
std::vector<std::string> Sorted(const std::vector<FilePath>& v) {
    std::vector<std::string> r;
    for (const auto& p : v)
        r.push_back(p.ToUTF8());
    std::sort(r.begin(), r.end());
    return r;
}
} // namespace

TEST(FileSystem, StatusQuestionsCountStats) {
    yq::test::TempDir dir;
    Touch(dir / "f");
    const auto before = fs::GetOpCounters();
    EXPECT_TRUE(fs::Exists(dir / "f"));
    EXPECT_TRUE(fs::IsFile(dir / "f"));
    EXPECT_FALSE(fs::IsDirectory(dir / "f"));
    EXPECT_TRUE(fs::IsDirectory(dir.Path()));
    EXPECT_FALSE(fs::IsFile(dir.Path()));
    EXPECT_FALSE(fs::Exists(dir / "missing"));
    // Asking for something below a plain file is an error to the system, yet the answer is simply
    // false.
    EXPECT_FALSE(fs::Exists(dir / "f/below-a-file"));
    EXPECT_FALSE(fs::Exists(FilePath()));
    const auto after = fs::GetOpCounters();
    // Eight questions were asked, the empty path included, and each counts at least once. The
    // check is a lower bound, so a question may take more than one stat.
    EXPECT_GE(after.stat - before.stat, 8u);
}

TEST(FileSystem, CounterText) {
    fs::OpCounters c;
    c.stat = 5;
    c.open = 2;
    c.dir = 1;
    // The leading figure is the sum of the three: 5 + 2 + 1 = 8.
    EXPECT_EQ(c.ToString(), "8 fs ops (5 stat, 2 open, 1 dir)");
}

TEST(FileSystem, CreateDir) {
    yq::test::TempDir dir;
    yq::test::LogCapture log;
    EXPECT_TRUE(fs::CreateDir(dir / "a/b/c"));
    EXPECT_TRUE(fs::IsDirectory(dir / "a/b/c"));
    // A folder that is already there is a success and logs nothing.
    EXPECT_TRUE(fs::CreateDir(dir / "a/b/c"));
    EXPECT_TRUE(log.Empty());

    EXPECT_FALSE(fs::CreateDir(FilePath()));
    // Compared only up to the system's own message, whose wording differs between platforms.
    EXPECT_TRUE(log.Contains("info|FilePath::CreateDirectory() '' failed with message : "));
    // Drops the first failure's line, so the next check can only be met by a new one.
    log.Clear();
    Touch(dir / "file");
    EXPECT_FALSE(fs::CreateDir(dir / "file/sub"));
    EXPECT_TRUE(log.Contains("info|FilePath::CreateDirectory() '" + dir.Str("file/sub") + "' failed"));
}

TEST(FileSystem, RemoveAndRename) {
    yq::test::TempDir dir;
    yq::test::LogCapture log;
    // Success means that the path is gone afterwards, so a missing one counts as removed.
    EXPECT_TRUE(fs::Remove(dir / "missing"));
    Touch(dir / "tree/a.txt");
    Touch(dir / "tree/sub/deeper/b.txt");
    EXPECT_TRUE(fs::Remove(dir / "tree"));
    EXPECT_FALSE(fs::Exists(dir / "tree"));

    Touch(dir / "src", "new");
    Touch(dir / "dst", "old");
    // "src" becomes "dst" and replaces the file that was there.
    EXPECT_TRUE(fs::Rename(dir / "dst", dir / "src"));
    EXPECT_EQ(ReadAll(dir / "dst"), "new");
    EXPECT_FALSE(fs::Exists(dir / "src"));
    EXPECT_TRUE(log.Empty());

    EXPECT_FALSE(fs::Rename(dir / "x", dir / "nothing"));
    // The message names the source before the target, the reverse of the argument order.
    EXPECT_TRUE(log.Contains("error|FileSystem::Rename() '" + dir.Str("nothing") + "' to '" +
                             dir.Str("x") + "' failed with message : "));
}

TEST(FileSystem, Copy) {
    yq::test::TempDir dir;
    yq::test::LogCapture log;
    Touch(dir / "s", "source");
    Touch(dir / "d", "dest");
    // With no options an existing target file is an error and keeps its content.
    EXPECT_FALSE(fs::Copy(dir / "d", dir / "s", fs::None));
    EXPECT_TRUE(log.Contains("error|FileSystem::Copy() from '" + dir.Str("s") + "' to '" + dir.Str("d") +
                             "' failed with message : "));
    EXPECT_EQ(ReadAll(dir / "d"), "dest");
    // Skipping reports success although nothing was copied, so true does not mean that the target
    // equals the source.
    EXPECT_TRUE(fs::Copy(dir / "d", dir / "s", fs::SkipExisting));
    EXPECT_EQ(ReadAll(dir / "d"), "dest");
    EXPECT_TRUE(fs::Copy(dir / "d", dir / "s", fs::OverwriteExisting));
    EXPECT_EQ(ReadAll(dir / "d"), "source");

    // A file into an existing folder lands under its own name.
    std::filesystem::create_directory(dir.Path().Native() / "folder");
    EXPECT_TRUE(fs::Copy(dir / "folder", dir / "s", fs::None));
    EXPECT_EQ(ReadAll(dir / "folder/s"), "source");

    // A folder with options 0 copies its files but not its sub-folders.
    Touch(dir / "tree/a");
    Touch(dir / "tree/sub/b");
    EXPECT_TRUE(fs::Copy(dir / "flat", dir / "tree", fs::None));
    EXPECT_TRUE(fs::IsFile(dir / "flat/a"));
    EXPECT_FALSE(fs::Exists(dir / "flat/sub"));
    EXPECT_TRUE(fs::Copy(dir / "deep", dir / "tree", fs::Recursive));
    EXPECT_TRUE(fs::IsFile(dir / "deep/sub/b"));
    // Options are flags that combine: this pair copies the tree of folders and leaves the files
    // out.
    EXPECT_TRUE(fs::Copy(dir / "shape", dir / "tree", fs::Recursive | fs::DirectoriesOnly));
    EXPECT_TRUE(fs::IsDirectory(dir / "shape/sub"));
    EXPECT_FALSE(fs::Exists(dir / "shape/a"));

    EXPECT_FALSE(fs::Copy(dir / "z", dir / "nothing", fs::None));
}

TEST(FileSystem, FileSize) {
    yq::test::TempDir dir;
    yq::test::LogCapture log;
    Touch(dir / "f", "12345");
    EXPECT_EQ(fs::GetFileSize(dir / "f"), 5);
    // Failure is -1 because 0 is the valid size of an empty file.
    EXPECT_EQ(fs::GetFileSize(dir / "missing"), -1);
    EXPECT_TRUE(log.Contains("debug|getting size of file '" + dir.Str("missing") + "' failed with message : "));
}

TEST(FileSystem, MakeUniquePath) {
    yq::test::TempDir dir;
    // A free name comes back unchanged; numbering starts only when it is taken.
    EXPECT_EQ((fs::MakeUniquePath(dir / "a.txt")), dir / "a.txt");
    Touch(dir / "a.txt");
    Touch(dir / "a 2.txt");
    // The plain name counts as the first, so numbers begin at 2; here that is taken as well, which
    // gives 3.
    EXPECT_EQ(fs::MakeUniquePath(dir / "a.txt"), dir / "a 3.txt");

    struct Case { const char* name; const char* next; };
    // Digits at the end of the stem are read as a number, raised by one and written without
    // leading zeros after a space: "Shot7" gives "Shot 8". With nothing before the digits no space
    // is added. 2147483646 can still be raised; 2147483647 is treated as text and gets " 2" behind
    // it.
    const Case cases[] = {
        {"Shot.png", "Shot 2.png"}, {"Shot 2.png", "Shot 3.png"}, {"Shot7.png", "Shot 8.png"},
        {"Shot 09.png", "Shot 10.png"}, {"2024.txt", "2025.txt"}, {"Folder", "Folder 2"},
        {"Big 99999999999999999999.txt", "Big 99999999999999999999 2.txt"},
        // Decided by the value, up to 2^31 - 2, however many digits spell it.
        {"x 1999999999.t", "x 2000000000.t"}, {"Shot 0000000009.png", "Shot 10.png"},
        {"y 2147483646.t", "y 2147483647.t"}, {"y 2147483647.t", "y 2147483647 2.t"},
        {"z 00000000000000000000002147483646", "z 2147483647"}, {"w 9999999999.t", "w 9999999999 2.t"},
        {"0.t", "1.t"}, {"v 000.t", "v 1.t"},
    };
    for (const Case& c : cases) {
        // All rows share one folder and their files stay, so the order of the table matters: "Shot
        // 2.png" must not exist yet when "Shot.png" is tried. The proposed names are never
        // created.
        Touch(dir / c.name);
        EXPECT_EQ(fs::MakeUniquePath(dir / c.name).ToUTF8(), dir.Str(c.next)) << c.name;
    }
    // Without a folder part the result has none either.
    EXPECT_EQ(fs::MakeUniquePath(FilePath::FromUtf8("no-such-file-here.bin")).ToUTF8(), "no-such-file-here.bin");
}

TEST(FileSystem, MakeNumberedPathCountsFromTheDigitsAndStops) {
    yq::test::TempDir dir;
    struct Case {
        const char* taken;
        const char* next;
    };
    // Numbered from 0 without digits; values above 18 nines stay text.
    const Case cases[] = {
        {"photo.png", "photo 1.png"},
        {"photo 1.png", "photo 2.png"},
        {"x007.png", "x 8.png"},
        {"b .png", "b 1.png"},
        {"README", "README 1"},
        {"n999999999999999999.png", "n 1000000000000000000.png"},
        {"n1234567890123456789.png", "n1234567890123456789 1.png"},
        {"n0000000000000000000000000041.png", "n 42.png"},
    };
    for (const Case& c : cases) {
        Touch(dir / c.taken);
        // The arguments after the path are the number assumed for a name without digits, the
        // largest value still read as a number, and how many candidates may be tried.
        EXPECT_EQ(fs::MakeNumberedPath(dir / c.taken, 0, 999999999999999999, 100).ToUTF8(), dir.Str(c.next)) << c.taken;
    }
    // A link, even one leading nowhere, takes its name.
    std::filesystem::create_symlink(dir.Str("nowhere"), dir.Str("link.png"));
    // A check that follows links would call this name free, and a plain write to it would then
    // create the link's target instead.
    EXPECT_EQ(fs::MakeNumberedPath(dir / "link.png", 0, 999999999999999999, 100).ToUTF8(), dir.Str("link 1.png"));
    // The tries are bounded: an empty path once they are used up.
    Touch(dir / "c.png");
    Touch(dir / "c 1.png");
    Touch(dir / "c 2.png");
    // "c 1" and "c 2" are taken, so the third try finds "c 3"; the call below has only two tries
    // and gives up.
    EXPECT_EQ(fs::MakeNumberedPath(dir / "c.png", 0, 999999999999999999, 3).ToUTF8(), dir.Str("c 3.png"));
    EXPECT_TRUE(fs::MakeNumberedPath(dir / "c.png", 0, 999999999999999999, 2).IsEmpty());
}

TEST(FileSystem, ListDirectory) {
    yq::test::TempDir dir;
    Touch(dir / "top.lua");
    Touch(dir / "x.LUA");
    Touch(dir / "note.txt");
    Touch(dir / "sub/x.lua");
    Touch(dir / "sub/deeper/y.lua");
    // The ending is compared with its case, which leaves out x.LUA. Depth 0 stays in the folder
    // itself, 1 also looks one level down and -1 has no limit. Results are relative to the listed
    // folder.
    EXPECT_EQ(Sorted(fs::ListDirectory(dir.Path(), {".lua"}, 0)), (std::vector<std::string>{"top.lua"}));
    EXPECT_EQ(Sorted(fs::ListDirectory(dir.Path(), {".lua"}, 1)),
              (std::vector<std::string>{"sub/x.lua", "top.lua"}));
    EXPECT_EQ(Sorted(fs::ListDirectory(dir.Path(), {".lua"}, -1)),
              (std::vector<std::string>{"sub/deeper/y.lua", "sub/x.lua", "top.lua"}));
    // An empty filter takes every file. The two folders are not part of the result, which leaves
    // 5.
    EXPECT_EQ(fs::ListDirectory(dir.Path(), {}, -1).size(), 5u);
    // Listing something that is no folder gives an empty list and does not throw.
    EXPECT_TRUE(fs::ListDirectory(dir / "top.lua", {}, -1).empty());
}

TEST(FileSystem, ForEachInDirectory) {
    yq::test::TempDir dir;
    Touch(dir / "f");
    Touch(dir / "sub/g");
    int calls = 0;
    // Starting at a plain file reports false without calling back, the same result as a walk that
    // was stopped.
    EXPECT_FALSE(fs::ForEachInDirectory(dir / "f", [&](const FilePath&, int) { ++calls; return true; }));
    EXPECT_EQ(calls, 0);
    // The callback's false ends the walk at once: one call, although the folder has two entries.
    EXPECT_FALSE(fs::ForEachInDirectory(dir.Path(), [&](const FilePath&, int) { ++calls; return false; }));
    EXPECT_EQ(calls, 1);

    // Pre-order: a folder comes before what it holds, with depths.
    std::vector<std::pair<std::string, int>> seen;
    const auto before = fs::GetOpCounters();
    EXPECT_TRUE(fs::ForEachInDirectory(dir.Path(), [&](const FilePath& p, int d) {
        seen.emplace_back(p.GetRelativePath(dir.Path()).ToUTF8(), d);
        return true;
    }));
    // One directory operation for the root and one for sub; a plain file costs none.
    EXPECT_EQ(fs::GetOpCounters().dir - before.dir, 2u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"f", 0}, {"sub", 0}, {"sub/g", 1}}));
}

TEST(FileSystem, WalkEndsOnLinkCycles) {
    yq::test::TempDir dir;
    Touch(dir / "a/file");
    std::filesystem::create_directory_symlink(dir.Path().Native() / "a", dir.Path().Native() / "a/loop");
    // Two kinds of cycle: "loop" leads to the folder that holds it, "up" to the start of the walk.
    std::filesystem::create_directory_symlink(dir.Path().Native(), dir.Path().Native() / "a/up");
    std::vector<std::string> seen;
    EXPECT_TRUE(fs::ForEachInDirectory(dir.Path(), [&](const FilePath& p, int) {
        seen.push_back(p.GetRelativePath(dir.Path()).ToUTF8());
        return true;
    }));
    std::sort(seen.begin(), seen.end());
    // Both links are reported as entries but not entered, because the folders they lead to have
    // been entered already.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "a/file", "a/loop", "a/up"}));
}

TEST(FileSystem, WalkEntersEachFolderOnce) {
    // A ladder: every folder holds two links to the next one. Following every link
    // would enter the last folder 2^24 times; each folder is entered once.
    yq::test::TempDir dir;
    constexpr int kFolders = 25;
    for (int i = 0; i < kFolders; ++i)
        std::filesystem::create_directory(dir.Path().Native() / ("d" + std::to_string(i)));
    // The last folder gets no links, so 24 folders hold two each.
    for (int i = 0; i + 1 < kFolders; ++i)
        for (const char* name : {"x", "y"})
            std::filesystem::create_directory_symlink(dir.Path().Native() / ("d" + std::to_string(i + 1)),
                                                      dir.Path().Native() / ("d" + std::to_string(i)) / name);
    const auto before = fs::GetOpCounters();
    size_t seen = 0;
    EXPECT_TRUE(fs::ForEachInDirectory(dir.Path(), [&](const FilePath&, int) {
        ++seen;
        return true;
    }));
    // 25 folders and 2 * 24 = 48 links make 73 entries.
    EXPECT_EQ(seen, static_cast<size_t>(kFolders + 2 * (kFolders - 1))) << "every entry is still reported";
    // The 25 folders and the starting folder are listed once each, whether a walk reaches them by
    // name or by link first.
    EXPECT_EQ(fs::GetOpCounters().dir - before.dir, static_cast<uint64_t>(kFolders + 1));
}

TEST(FileSystem, WalkRaisesOnUnreadableFolder) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    yq::test::TempDir dir;
    Touch(dir / "locked/f");
    std::filesystem::permissions(dir.Path().Native() / "locked", std::filesystem::perms::none);
    // A folder that cannot be read raises an exception; it is not passed over as if it were empty.
    EXPECT_THROW(fs::ForEachInDirectory(dir.Path(), [](const FilePath&, int) { return true; }),
                 std::filesystem::filesystem_error);
    // Without these rights nobody but root could empty the folder and remove it afterwards.
    std::filesystem::permissions(dir.Path().Native() / "locked", std::filesystem::perms::owner_all);
}

TEST(FileSystem, TempFilePathsAreFreshAndCreatedExclusively) {
    yq::test::TempDir dir;
    const FilePath a = fs::GetTempFilePath("pre", dir.Path());
    // The first file still exists at this point, so the second call has to find another name.
    const FilePath b = fs::GetTempFilePath("pre", dir.Path());
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_NE(a.ToUTF8(), b.ToUTF8());
    for (const FilePath& p : {a, b}) {
        const std::string name = p.GetFileName().ToUTF8();
        // The prefix is followed by 15 letters, checked below to be capitals from A to Z.
        EXPECT_EQ(name.size(), 3u + 15u);
        EXPECT_EQ(name.rfind("pre", 0), 0u);
        EXPECT_TRUE(std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
        EXPECT_TRUE(fs::IsFile(p)); // ours: created empty
        EXPECT_EQ(fs::GetFileSize(p), 0);
    }
    EXPECT_FALSE(fs::GetTempFilePath("x").IsEmpty());

    // Many threads at once never get the same name.
    std::vector<std::string> names(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i)
                names[t * 8 + i] = fs::GetTempFilePath("t", dir.Path()).ToUTF8();
        });
    for (auto& t : threads)
        t.join();
    // unique only finds equal neighbours, so the names must be sorted first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());

    yq::test::LogCapture log;
    // A missing folder is not created: the result is an empty path and an error in the log.
    EXPECT_TRUE(fs::GetTempFilePath("x", dir / "no/such/folder").IsEmpty());
    EXPECT_TRUE(log.Contains("error|"));
}

// Files below a content folder: no name, link or special file leads a write or a read
// out of it; links between the folder's own places still work.
TEST(FileSystem, FilesInsideAFolderStayInside) {
    namespace sfs = std::filesystem;
    yq::test::TempDir base;
    const sfs::path root = sfs::u8path(base.Str("root"));
    const sfs::path outside = sfs::u8path(base.Str("outside"));
    sfs::create_directories(root / "real");
    sfs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "SECRET";
    std::ofstream(root / "real" / "kept.txt") << "kept";
    sfs::create_symlink(outside / "secret.txt", root / "file-out");
    // The target does not exist, so a write that followed the link would create a file outside.
    sfs::create_symlink(outside / "not-yet", root / "dangling");
    sfs::create_directory_symlink(outside, root / "dir-out");
    sfs::create_directory_symlink(outside / "new-dir", root / "dir-dangling");
    sfs::create_directory_symlink(root / "real", root / "dir-in");
    // Opening a pipe with nobody at the other end normally blocks, so a call that simply opened it
    // would hang the test.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    const std::string r = root.string();
    struct Case {
        const char* name;
        std::string path;
        bool writes;       // the write goes through
        const char* reads; // what a read then gives, nullptr when refused
    };
    // The place of a link decides. As the last part of the path it is replaced by the new file,
    // wherever it led. On the way there it is followed if it stays inside the root and refused if
    // it leads out.
    const Case cases[] = {
        {"plain file", r + "/a.txt", true, "x"},
        {"made folders", r + "/new/deeper/b.txt", true, "x"},
        {"through a folder link inside", r + "/dir-in/c.txt", true, "x"},
        {"a link to a file outside is replaced", r + "/file-out", true, "x"},
        {"a dangling link is replaced", r + "/dangling", true, "x"},
        {"a folder link outside", r + "/dir-out/d.txt", false, nullptr},
        {"a dangling folder link", r + "/dir-dangling/e.txt", false, nullptr},
        {"climbing out", r + "/real/../../outside/f.txt", false, nullptr},
        {"the root itself", r, false, nullptr},
        {"another folder", outside.string() + "/g.txt", false, nullptr},
    };
    for (const Case& c : cases) {
        yq::test::LogCapture log;
        EXPECT_EQ(fs::WriteFileInside(r, c.path, "x"), c.writes) << c.name;
        std::string text;
        bool out = false;
        // Reads the same path just written, so a row whose write went through must give back "x",
        // and a refused row must have nothing to give.
        const bool read = fs::ReadFileInside(r, c.path, text, &out);
        EXPECT_EQ(read, c.reads != nullptr) << c.name;
        if (c.reads != nullptr) {
            EXPECT_EQ(text, c.reads) << c.name;
        }
    }
    // Nothing was made or changed outside.
    EXPECT_EQ(ReadAll(FilePath::FromUtf8((outside / "secret.txt").string())), "SECRET");
    for (const char* made : {"not-yet", "new-dir", "d.txt", "f.txt", "g.txt"})
        EXPECT_FALSE(sfs::exists(outside / made)) << made;
    // Counting the entries also catches a temporary file under a name the list above does not
    // know.
    EXPECT_EQ(std::distance(sfs::directory_iterator(outside), sfs::directory_iterator()), 1);
    // Reads check the file opened: a link out reads nothing and says so, a pipe is no file.
    sfs::create_symlink(outside / "secret.txt", root / "read-out");
    std::string text;
    bool out = false;
    EXPECT_FALSE(fs::ReadFileInside(r, r + "/read-out", text, &out));
    // The flag tells a path that leads out apart from other failures, such as a pipe or a missing
    // file.
    EXPECT_TRUE(out);
    EXPECT_FALSE(fs::ReadFileInside(r, r + "/pipe", text, &out));
    // The variable still held true from the read before, so this also shows that each call sets it
    // anew.
    EXPECT_FALSE(out);
    EXPECT_FALSE(fs::ReadFileInside(r, r + "/missing", text, &out));
    EXPECT_FALSE(out);
    EXPECT_TRUE(fs::ReadFileInside(r, r + "/real/kept.txt", text, &out));
    EXPECT_EQ(text, "kept");
    // A pipe under the name is replaced by the written file, never waited on.
    EXPECT_TRUE(fs::WriteFileInside(r, r + "/pipe", "now a file"));
    EXPECT_TRUE(fs::ReadFileInside(r, r + "/pipe", text));
    EXPECT_EQ(text, "now a file");
}

// Two writers of one target at once, and readers beside them: every read sees one
// writer's whole file, the last file is one writer's whole file, and no temporary stays.
TEST(FileSystem, ReplacementsOfOneTargetAtOnceNeverMix) {
    namespace sfs = std::filesystem;
    yq::test::TempDir base;
    const std::string root = base.Str("root");
    sfs::create_directories(root);
    const std::string target = root + "/scene.txt";
    // Different letters and lengths, so a mixed or cut-off file equals neither of them.
    const std::string a(200000, 'a'), b(300000, 'b');
    // The target must exist before the reader starts: ReadAll gives an empty string for a missing
    // file, which would count as mixed.
    ASSERT_TRUE(fs::WriteFileInside(root, target, a));
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0}, mixed{0};
    // The two threads use different functions on the same target, so each way of replacing has to
    // hold up against the other as well as against the reader.
    auto writer = [&](const std::string& bytes, bool inside) {
        for (int i = 0; i < 40; ++i)
            if (!(inside ? fs::WriteFileInside(root, target, bytes) : fs::ReplaceFile(target, bytes)))
                ++failures;
    };
    std::thread reader([&] {
        while (writing) {
            // Each pass opens the file again. A handle opened before a replacement keeps reading
            // the old file, so one pass sees a single version.
            const std::string text = ReadAll(FilePath::FromUtf8(target));
            if (text != a && text != b)
                ++mixed;
        }
    });
    std::thread first(writer, a, true), second(writer, b, false);
    first.join();
    second.join();
    // Cleared only after both writers are done, so the reader runs beside them the whole time and
    // then ends.
    writing = false;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mixed, 0);
    const std::string last = ReadAll(FilePath::FromUtf8(target));
    EXPECT_TRUE(last == a || last == b);
    // The target is the only entry allowed.
    EXPECT_EQ(std::distance(sfs::directory_iterator(root), sfs::directory_iterator()), 1) << "a temporary stayed";
}

// The replace helper of places the program chose, and folders made inside a root.
TEST(FileSystem, ReplacedFilesAndMadeFoldersNeverGoThroughALink) {
    namespace sfs = std::filesystem;
    yq::test::TempDir base;
    const sfs::path root = sfs::u8path(base.Str("root"));
    const sfs::path outside = sfs::u8path(base.Str("outside"));
    sfs::create_directories(root);
    sfs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "SECRET";
    sfs::create_symlink(outside / "secret.txt", root / "file-out");
    sfs::create_symlink(outside / "not-yet", root / "dangling");
    sfs::create_directory_symlink(outside, root / "dir-out");
    const std::string r = root.string();
    {
        yq::test::LogCapture log;
        for (const char* name : {"/file-out", "/dangling"}) {
            // The link itself is replaced and not what it points to; the checks at the end of the
            // test confirm that the outside stayed as it was.
            EXPECT_TRUE(fs::ReplaceFile(r + name, "mine", 0600)) << name;
            EXPECT_FALSE(sfs::is_symlink(r + name)) << name;
            EXPECT_EQ(ReadAll(FilePath::FromUtf8(r + name)), "mine") << name;
            struct stat st {};
            ASSERT_EQ(::stat((r + name).c_str(), &st), 0);
            // The mask removes the file type and leaves the permissions, which must be exactly
            // those passed in.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
        // The folder of a chosen place must exist.
        EXPECT_FALSE(fs::ReplaceFile(r + "/missing/x.txt", "x"));
        EXPECT_FALSE(sfs::exists(root / "missing"));
        // Folders inside: made step by step, a link leading out refused.
        EXPECT_TRUE(fs::CreateFolderInside(r, r + "/a/b/c"));
        EXPECT_TRUE(sfs::is_directory(root / "a" / "b" / "c"));
        // The root itself is a valid folder to ask for, though WriteFileInside refuses it as a
        // file.
        EXPECT_TRUE(fs::CreateFolderInside(r, r));
        EXPECT_FALSE(fs::CreateFolderInside(r, r + "/dir-out/new"));
        EXPECT_FALSE(fs::CreateFolderInside(r, r + "/../outside/new"));
        // A replacement never committed leaves nothing.
        {
            // Opens a temporary file beside the target to be. Leaving the scope without a commit
            // has to remove it and must not create the target.
            fs::FileReplacement left(r, r + "/a/never.txt");
            ASSERT_TRUE(left.IsOpen());
            EXPECT_TRUE(sfs::exists(left.TemporaryPath()));
        }
        EXPECT_FALSE(sfs::exists(root / "a" / "never.txt"));
        // The one entry left is folder b, made above.
        EXPECT_EQ(std::distance(sfs::directory_iterator(root / "a"), sfs::directory_iterator()), 1);
    }
    EXPECT_EQ(ReadAll(FilePath::FromUtf8((outside / "secret.txt").string())), "SECRET");
    EXPECT_FALSE(sfs::exists(outside / "not-yet"));
    EXPECT_FALSE(sfs::exists(outside / "new"));
}
