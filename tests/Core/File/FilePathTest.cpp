#include "Core/File/FilePath.h"
#include "Core/File/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

using yq::FilePath;

namespace {
FilePath P(const char* s) { return FilePath::FromUtf8(s); }
std::string S(const FilePath& p) { return p.ToUTF8(); }
} // namespace

TEST(FilePath, BackslashesBecomeForwardSlashes) {
    EXPECT_EQ(S(P("C:\\Work\\a.txt")), "C:/Work/a.txt");
    EXPECT_EQ(S(FilePath(std::filesystem::path("x\\y"))), "x/y");
    FilePath p = P("a/b");
    p.NormalizeSlashes();
    EXPECT_EQ(S(p), "a/b");
}

TEST(FilePath, FromUtf8StopsAtNulAndRejectsMalformedText) {
    EXPECT_EQ(S(FilePath::FromUtf8(std::string_view("ab\0cd", 5))), "ab");
    EXPECT_EQ(S(P("\xC3\xA4/\xF0\x9F\x98\x80")), "\xC3\xA4/\xF0\x9F\x98\x80");
    for (const char* bad : {"\x80", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x80\x80"})
        EXPECT_THROW(P(bad), std::system_error) << bad;
    // A native name that is not UTF-8 cannot cross as UTF-8.
    EXPECT_THROW(FilePath(std::filesystem::path("a\xFF")).ToUTF8(), std::system_error);
}

TEST(FilePath, JoinRule) {
    struct Case { const char* p; const char* q; const char* r; };
    const Case cases[] = {
        {"assets", "sub\\img.png", "assets/sub/img.png"},
        {"assets", "D:/other", "D:/other"},
        {"a", "b", "a/b"},
        {"a/", "b", "a/b"},
        {"C:", "x", "C:x"},
        {"a", "", "a/"},
        {"", "b", "b"},
        {"C:x", "D:/y", "D:/y"},
        {"C:x", "/y", "/y"}, // '/y' is absolute here, so it replaces
        {"a", "/y", "/y"},
        {"C:x", "C:z", "C:x/z"},
        {"//server", "x", "//server/x"},
        {"C:/w", "E:rel", "E:rel"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(P(c.p).Append(P(c.q))), c.r) << c.p << " + " << c.q;
    EXPECT_EQ(S(P("assets").AppendUTF8("sub\\img.png")), "assets/sub/img.png");
    EXPECT_EQ(S(P("assets").JoinUTF8(std::string_view("x\0y", 3))), "assets/x");
}

TEST(FilePath, ParentStemExtension) {
    struct Case { const char* p; const char* parent; const char* stem; const char* ext; };
    const Case cases[] = {
        {"c.txt", "", "c", ".txt"},
        {"a/b/c.txt", "a/b/", "c", ".txt"},
        {"a/b/", "a/b/", "", ""},
        {"C:/", "C:/", "", ""},
        {"/x", "/", "x", ""},
        {"a/b.tar.gz", "a/", "b.tar", ".gz"},
        {"a/.profile", "a/", ".profile", ""},
        {"a/name.", "a/", "name", "."},
        {"..", "", "..", ""},
        {".", "", ".", ""},
        {"C:x", "C:", "x", ""},
    };
    for (const Case& c : cases) {
        const FilePath p = P(c.p);
        EXPECT_EQ(S(p.GetParent()), c.parent) << c.p;
        EXPECT_EQ(S(p.GetStem()), c.stem) << c.p;
        EXPECT_EQ(S(p.GetExtension()), c.ext) << c.p;
    }
    EXPECT_EQ(P("x/IMG.PNG").GetExtensionText(), "PNG");
    EXPECT_EQ(P("x/IMG.PNG").GetExtensionLower(), "png");
    EXPECT_EQ(P("x/noext").GetExtensionLower(), "");
    FilePath r = P("a/b/c.txt");
    r.RemoveFileName();
    EXPECT_EQ(S(r), "a/b/");
}

TEST(FilePath, LexicalNormalForm) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"", ""},          {"a/./b/../c", "a/c"}, {"a/b/..", "a/"},  {"a/..", "."},
        {"../a", "../a"},  {"/../x", "/x"},       {"a\\.\\b", "a/b"}, {"a//b", "a/b"},
        {"a/.", "a/"},     {"./", "."},           {"../", ".."},      {"a/../..", ".."},
        {"C:/w/../x", "C:/x"}, {"a/b/../", "a/"}, {"/", "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(P(c.in).Normalize()), c.out) << c.in;
}

TEST(FilePath, Absoluteness) {
    EXPECT_TRUE(P("C:/x").IsAbsolute());
    EXPECT_FALSE(P("C:x").IsAbsolute());
    EXPECT_FALSE(P("C:").IsAbsolute());
    EXPECT_TRUE(P("//server/share").IsAbsolute());
    EXPECT_TRUE(P("/x").IsAbsolute()); // Linux: a leading '/' is absolute
    EXPECT_FALSE(P("x").IsAbsolute());

    EXPECT_TRUE(P("").GetAbsolute().IsEmpty());
    const FilePath cwd(std::filesystem::current_path());
    EXPECT_EQ(S(P("x/./y/../z").GetAbsolute()), S(cwd.JoinUTF8("x/z")));
    EXPECT_EQ(S(P("/a/b/../c/").GetAbsolute()), "/a/c/");
    FilePath m = P("q");
    m.MakeAbsolute();
    EXPECT_TRUE(m.IsAbsolute());
}

TEST(FilePath, IsInside) {
    EXPECT_TRUE(P("anything").IsInside(P("")));
    EXPECT_FALSE(P("C:/w").IsInside(P("C:/w")));
    EXPECT_TRUE(P("C:/w/").IsInside(P("C:/w")));
    EXPECT_TRUE(P("C:/w/x").IsInside(P("C:/w")));
    EXPECT_TRUE(P("C:/w/x").IsInside(P("C:/w/")));
    EXPECT_FALSE(P("C:/wx").IsInside(P("C:/w")));
    EXPECT_FALSE(P("C:/Work/a").IsInside(P("c:/work")));
    EXPECT_FALSE(P("/w/../etc/x").IsInside(P("/w")));
}

TEST(FilePath, RelativePath) {
    struct Case { const char* p; const char* base; const char* out; };
    const Case cases[] = {
        {"C:/w/t/a.txt", "C:/w/", "t/a.txt"},
        {"C:/w/t/a.txt", "C:/w", "t/a.txt"},
        {"C:/w", "C:/w", "."},
        {"C:/w/", "C:/w", ""},
        {"C:/a", "D:/b", ""},
        {"C:/a/x", "C:/a/b/c", "../../x"},
        {"rel/a", "", "rel/a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(P(c.p).GetRelativePath(P(c.base))), c.out) << c.p << " against " << c.base;
}

TEST(FilePath, RelativePathResolvesLinksOnDisk) {
    yq::test::TempDir dir;
    std::filesystem::create_directories(dir.Path().Native() / "real/sub");
    std::filesystem::create_directory_symlink(dir.Path().Native() / "real", dir.Path().Native() / "link");
    // Through the link the fast path cannot answer; the canonical forms can.
    EXPECT_EQ(S((dir / "link/sub").GetRelativePath(dir / "real")), "sub");
    EXPECT_EQ(S((dir / "real").GetRelativePath(dir / "link/sub")), "..");
}

TEST(FilePath, Equality) {
    EXPECT_EQ(P("a//b"), P("a/b"));
    EXPECT_FALSE(P("a/B") == P("a/b"));
    EXPECT_FALSE(P("a/b/") == P("a/b"));
    EXPECT_FALSE(P("/a") == P("a"));
    EXPECT_EQ(P("C:\\x"), P("C:/x"));
}

TEST(FilePath, SameFile) {
    yq::test::TempDir dir;
    std::ofstream(dir.Str("f")) << "x";
    std::ofstream(dir.Str("g")) << "x";
    std::filesystem::create_hard_link(dir.Path().Native() / "f", dir.Path().Native() / "h");
    EXPECT_TRUE((dir / "f").IsSameFile(dir / "f"));
    EXPECT_TRUE((dir / "f").IsSameFile(dir / "h"));
    EXPECT_TRUE((dir / "f").IsSameFile(dir / "./f"));
    EXPECT_FALSE((dir / "f").IsSameFile(dir / "g"));
    EXPECT_FALSE((dir / "f").IsSameFile(dir / "missing"));
}

TEST(FilePath, PrefPath) {
    EXPECT_TRUE(FilePath::GetPrefPath("org", nullptr).IsEmpty());
    yq::test::TempDir dir;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir.Path().NativeText().c_str(), 1);
    const FilePath pref = FilePath::GetPrefPath("Org", "App");
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(S(pref), S(dir / "Org/App/"));
    EXPECT_TRUE(std::filesystem::is_directory(pref.Native()));
}
