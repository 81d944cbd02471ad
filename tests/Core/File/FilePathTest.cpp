#include "Core/File/FilePath.h"
#include "Core/File/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>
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

// Worked by hand through the normal form's steps: runs of separators become one; each
// '.' goes with the separator after it; a name followed by '/..' goes with that '..' and
// the separator after it, repeatedly; '..' right after a root directory goes; a final
// '..' keeps no separator after it; an empty result is '.'.
TEST(FilePath, LexicalNormalForm) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"", ""},
        {"a/./b/../c", "a/c"},
        {"a/b/..", "a/"},
        {"a/..", "."},
        {"../a", "../a"},
        {"/../x", "/x"},
        {"a\\.\\b", "a/b"},
        {"a//b", "a/b"},
        {"a/.", "a/"},
        {"./", "."},
        {".", "."},
        {"../", ".."},
        {"../.", ".."},
        {"../a/..", ".."},
        {"a/../../b/..", ".."},
        {"a/b/../../..", ".."},
        {"a/../..", ".."},
        {"../../a/./b/", "../../a/b/"},
        {"a/b/../", "a/"},
        {"/", "/"},
        {"/..", "/"},
        {"/../", "/"},
        {"/..//../a/", "/a/"},
        {"/a/../..", "/"},
        {"C:/w/../x", "C:/x"},
        {"C:\\w\\..\\x", "C:/x"},
        {"C:a/..", "C:"},
        {"C:..", "C:.."},
        {"//server/a/../b", "//server/b"},
        {"//server/..", "//server/"},
        {"\\\\server\\x\\..", "//server/"},
        {"..\\a\\..", ".."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(P(c.in).Normalize()), c.out) << c.in;
}

// Every path of one to four names from {a, b, ., .., empty}, relative or with a leading
// '/', against the standard library's lexical normal form. The differences are the
// Windows grammar's: a backslash separates like '/' (each path is also tried with
// backslashes only), and '//name' opens a root name that stays as written, so there the
// reference normalises only what follows it. The standard library here leaves a path
// made only of separators as written ('///'), so the reference first makes each run of
// separators one, as the normal form's own rule says.
TEST(FilePath, LexicalNormalFormAgreesWithTheStandardLibrary) {
    const char* const names[] = {"a", "b", ".", "..", ""};
    std::vector<std::string> paths;
    std::vector<std::string> level{""};
    for (int depth = 1; depth <= 4; ++depth) {
        std::vector<std::string> next;
        for (const std::string& head : level)
            for (const char* n : names)
                next.push_back(depth == 1 ? std::string(n) : head + "/" + n);
        for (const std::string& x : next) {
            paths.push_back(x);
            paths.push_back("/" + x);
        }
        level = std::move(next);
    }
    auto reference = [](const std::string& x) {
        size_t root = 0;
        if (x.size() >= 3 && x[0] == '/' && x[1] == '/' && x[2] != '/') {
            root = x.find('/', 2);
            if (root == std::string::npos)
                root = x.size();
        }
        std::string rest;
        for (size_t i = root; i < x.size(); ++i)
            if (x[i] != '/' || rest.empty() || rest.back() != '/')
                rest += x[i];
        return x.substr(0, root) + std::filesystem::path(rest).lexically_normal().string();
    };
    std::vector<std::string> differ;
    for (const std::string& x : paths) {
        const std::string want = reference(x);
        std::string back = x;
        std::replace(back.begin(), back.end(), '/', '\\');
        for (const std::string& in : {x, back}) {
            const std::string got = S(P(in.c_str()).Normalize());
            if (got != want)
                differ.push_back("'" + in + "' gives '" + got + "', want '" + want + "'");
        }
    }
    std::string text;
    for (const std::string& d : differ)
        text += d + "\n";
    EXPECT_TRUE(differ.empty()) << text;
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

// The slow road's lexically relative form is the path library's: when nothing of the
// base is left over and all that is left of the path is its final empty element (a
// trailing separator), the path names the base folder itself, which is ".".
TEST(FilePath, RelativePathOfTheBaseFolderWithATrailingSeparatorIsDot) {
    yq::test::TempDir dir;
    std::filesystem::create_directories(dir.Path().Native() / "real");
    struct Case {
        FilePath p;
        FilePath base;
    };
    const Case cases[] = {
        {P("C:/w//t/"), P("C:/w/t")},
        {P("C:/w/./t/"), P("C:/w/t")},
        {P("C:/w/x/../t/"), P("C:/w/t")},
        {P("C:/w//t/x/.."), P("C:/w/t")}, // a final '..' leaves the base folder's trailing separator
        {P("C:/w//t/"), P("C:/w/./t/")},
        {dir / "real//new/", dir / "real/new"}, // an existing folder, then a name not made yet
    };
    for (const Case& c : cases) {
        // The same question asked of the path library on the lexical forms.
        ASSERT_EQ(c.p.Native().lexically_normal().lexically_relative(c.base.Native().lexically_normal()).string(), ".");
        EXPECT_EQ(S(c.p.GetRelativePath(c.base)), ".") << S(c.p) << " against " << S(c.base);
    }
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
