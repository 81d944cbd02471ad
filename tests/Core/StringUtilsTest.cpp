/*
 * Pins down the edge cases of the free functions in yq::StringUtils by comparing their results
 * with literal values. Several tests loop over a table and stream the input into the failure
 * message, so a failing row names itself. Where two functions belong together they are also run
 * against each other, as with URL coding, wide text, and made names that must pass the name check.
 * The tests share no fixture; the last one changes the process locale and puts it back.
 */
#include "Core/StringUtils.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace yq::StringUtils;

TEST(StringUtils, PathTexts) {
    // A slash is added only between two non-empty parts when the first does not end in one. A
    // leading slash on the second part is kept, hence "a//b".
    EXPECT_EQ(PathJoin("", "Assets"), "Assets");
    EXPECT_EQ(PathJoin("Assets", ""), "Assets");
    EXPECT_EQ(PathJoin("Assets/", "a.png"), "Assets/a.png");
    EXPECT_EQ(PathJoin("Assets", "a.png"), "Assets/a.png");
    EXPECT_EQ(PathJoin("a/", "/b"), "a//b");

    struct Case { const char* path; const char* dir; const char* name; const char* ext; const char* stem; const char* noExt; };
    // The directory keeps its slash, so directory plus file name gives the path again. The
    // extension follows the last dot of the file name, in lower case and without the dot; a dot in
    // a folder name does not count, and ".hidden" is all extension with an empty stem. A backslash
    // is an ordinary character here.
    const Case cases[] = {
        {"Models/Tree.PNG", "Models/", "Tree.PNG", "png", "Tree", "Models/Tree"},
        {"my.dir/file", "my.dir/", "file", "", "file", "my.dir/file"},
        {"dir/.hidden", "dir/", ".hidden", "hidden", "", "dir/"},
        {"archive.tar.gz", "", "archive.tar.gz", "gz", "archive.tar", "archive.tar"},
        {"file.", "", "file.", "", "file", "file"},
        {"a/b/", "a/b/", "", "", "", "a/b/"},
        {"a\\b.Lua", "", "a\\b.Lua", "lua", "a\\b", "a\\b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetDirectory(c.path), c.dir) << c.path;
        EXPECT_EQ(GetFileName(c.path), c.name) << c.path;
        EXPECT_EQ(GetExtension(c.path), c.ext) << c.path;
        EXPECT_EQ(GetFileNameWithoutExtension(c.path), c.stem) << c.path;
        EXPECT_EQ(RemoveExtension(c.path), c.noExt) << c.path;
    }
    std::string s = "a\\b\\c";
    ToForwardSlashes(s);
    EXPECT_EQ(s, "a/b/c");
}

TEST(StringUtils, BaseFolders) {
    // An empty base matches any path, and slashes at the end of the base are ignored. Otherwise
    // the match must end at a folder boundary, which "Scriptsx" fails.
    EXPECT_TRUE(StartsWithPath("x", ""));
    EXPECT_TRUE(StartsWithPath("Scripts/ui", "Scripts"));
    EXPECT_TRUE(StartsWithPath("Scripts/ui", "Scripts/"));
    EXPECT_TRUE(StartsWithPath("Scripts", "Scripts//"));
    EXPECT_FALSE(StartsWithPath("Scriptsx/ui", "Scripts"));
    EXPECT_FALSE(StartsWithPath("Scr", "Scripts"));

    struct Case { const char* path; const char* base; bool ok; const char* out; };
    // Stricter than StartsWithPath: an empty base fits only an empty path. A path equal to its
    // base succeeds with an empty result.
    const Case cases[] = {
        {"a/b", "", false, "unchanged"},
        {"/a/b", "/", true, "a/b"},
        {"", "", true, ""},
        {"Scripts/ui/main.lua", "Scripts//", true, "ui/main.lua"},
        {"Scripts/ui/main.lua", "Scripts/ui/main.lua", true, ""},
        {"Scripts/ui/main.lua", "Scripts/u", false, "unchanged"},
        {"Scr", "Scripts", false, "unchanged"},
    };
    for (const Case& c : cases) {
        // The marker shows that a refused call leaves the output untouched.
        std::string out = "unchanged";
        EXPECT_EQ(MakeRelativePath(c.path, c.base, out), c.ok) << c.path << " | " << c.base;
        EXPECT_EQ(out, c.out) << c.path << " | " << c.base;
    }
}

TEST(StringUtils, WideText) {
    // One character for each UTF-8 length from one to four bytes. The last needs a surrogate pair,
    // so 5 wide units become 10 bytes.
    const std::u16string wide = u"a\u00e4\u20ac\U0001F600";
    const std::string utf8 = WideToUTF8(wide);
    EXPECT_EQ(utf8, "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(UTF8ToWide(utf8), wide);
    // An unpaired surrogate is written on its own as three bytes.
    EXPECT_EQ(WideToUTF8(std::u16string(1, char16_t(0xD800))), "\xED\xA0\x80");
    // The view is five bytes long, yet conversion stops at the zero byte.
    EXPECT_EQ(UTF8ToWide(std::string_view("ab\0cd", 5)), u"ab");
    // Over-long forms are not refused.
    EXPECT_EQ(UTF8ToWide("\xC0\xAF"), u"/");
    // In order: a stray continuation byte, two sequences cut short, a lead byte followed by a
    // plain letter, U+110000 just past the last code point, and a six-byte form.
    for (const char* bad : {"\x80", "\xC3", "\xE2\x82", "\xC3\x41", "\xF4\x90\x80\x80", "\xFC\x84\x80\x80\x80\x80"}) {
        try {
            UTF8ToWide(bad);
            ADD_FAILURE() << bad;
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "bad conversion");
        }
    }
}

TEST(StringUtils, UrlCoding) {
    EXPECT_EQ(UrlEncode("a b&c=d"), "a%20b%26c=d");
    // Even the tilde is escaped, and the hex digits come out in lower case.
    EXPECT_EQ(UrlEncode("~"), "%7e");
    EXPECT_EQ(UrlEncode("\xC3"), "%c3");
    EXPECT_EQ(UrlEncode("()[].,:_-+=/?#Az09"), "()[].,:_-+=/?#Az09");
    struct Case { const char* in; const char* out; };
    // A percent sign without two hex digits after it is dropped and the text behind it stays, so
    // "%zz1" gives "zz1". A plus sign is not turned into a space.
    const Case cases[] = {{"%7E%7e", "~~"}, {"50%", "50"}, {"%zz1", "zz1"}, {"a+b", "a+b"},
                          {"%4", "4"},     {"%", ""},      {"%41%", "A"}, {"x%4g", "x4g"}};
    for (const Case& c : cases)
        EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
    EXPECT_EQ(UrlDecode(UrlEncode("h\xC3\xA9llo w\x01rld")), "h\xC3\xA9llo w\x01rld");
}

TEST(StringUtils, Base64) {
    auto S = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    EXPECT_EQ(S(Base64Decode("YWJj")), "abc");
    EXPECT_EQ(S(Base64Decode("YWI=")), "ab");
    EXPECT_EQ(S(Base64Decode("YQ")), "a");
    // One character carries 6 bits, too few for a byte, so nothing comes out.
    EXPECT_EQ(S(Base64Decode("Y")), "");
    // Decoding ends at the first character outside the alphabet, here the space, and keeps what it
    // has so far.
    EXPECT_EQ(S(Base64Decode("YWJj YWJj")), "abc");
    EXPECT_EQ(S(Base64Decode("+/+/")), "\xFB\xFF\xBF");
    EXPECT_EQ(yq::g_base64Alphabet.size(), 64u);
}

TEST(StringUtils, Names) {
    for (const char* good : {"Tree 2", "a", "A1 b2 C3"})
        EXPECT_TRUE(IsValidName(good)) << good;
    for (const char* bad : {"", " Tree", "Tree ", "Tree  2", "Tree_2", "Tree-2", "Caf\xC3\xA9", "a.b"})
        EXPECT_FALSE(IsValidName(bad)) << bad;
    // Underscores act as spaces, runs of spaces shrink to one and the ends are trimmed. If nothing
    // is left, the name is "New".
    EXPECT_EQ(MakeName("my_new__object!"), "my new object");
    EXPECT_EQ(MakeName("_"), "New");
    EXPECT_EQ(MakeName("-"), "New");
    EXPECT_EQ(MakeName(""), "New");
    // The literal is split because 'b' and 'e' are hex digits and would join the escape.
    EXPECT_EQ(MakeName("\xC3\x9C" "ber"), "ber");
    EXPECT_EQ(MakeName("  a   b  "), "a b");
    for (const char* t : {"my_new__object!", "  x  y", "___", "a-b_c"})
        EXPECT_TRUE(IsValidName(MakeName(t))) << t;
}

TEST(StringUtils, GroupedNumbers) {
    struct Case { float v; uint8_t d; const char* out; };
    // The nearest float to 1234567.891 is 1234567.875, which is why two decimals give .88. The
    // minus sign does not count towards a group of three, so -100 gets no comma.
    const Case cases[] = {{1234567.891f, 2, "1,234,567.88"}, {-1234.5f, 1, "-1,234.5"},
                          {-123456.0f, 0, "-123,456"},       {999.5f, 1, "999.5"},
                          {1000.0f, 0, "1,000"},             {-100.0f, 0, "-100"},
                          {0.25f, 2, "0.25"},                {123456.0f, 1, "123,456.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatGrouped(c.v, c.d), c.out) << c.v;
}

TEST(StringUtils, Split) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("a;b;;c", ";", false), (V{"a", "b", "", "c"}));
    EXPECT_EQ(Split("a;b", ";", true), (V{"a", "b"}));
    // With true as the last argument only the first separator splits, and the rest stays whole.
    EXPECT_EQ(Split("a;b;c", ";", true), (V{"a", "b;c"}));
    EXPECT_EQ(Split("", ";", false), (V{""}));
    EXPECT_EQ(Split("a;", ";", false), (V{"a", ""}));
    EXPECT_EQ(Split("a::b", "::", false), (V{"a", "b"}));
    EXPECT_EQ(Split("abc", "", false), (V{"abc"}));
}

TEST(StringUtils, WholeTextNumbers) {
    int64_t i = -1;
    EXPECT_TRUE(TryParseInt64("42", i));
    EXPECT_EQ(i, 42);
    // Leading space is accepted, but trailing space is refused below.
    EXPECT_TRUE(TryParseInt64(" -7", i));
    EXPECT_EQ(i, -7);
    for (const char* bad : {"42x", "4 2", "42 ", "99999999999999999999", "0x1A", "1.5"})
        EXPECT_FALSE(TryParseInt64(bad, i)) << bad;
    // Empty text counts as a valid zero, not as a failure.
    EXPECT_TRUE(TryParseInt64("", i));
    EXPECT_EQ(i, 0);
    // The zero byte is part of the text, so this is refused and not read as 1.
    EXPECT_FALSE(TryParseInt64(std::string_view("1\0" "2", 3), i));

    double d = 0;
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, since a later setlocale call may overwrite the text behind the returned
    // pointer.
    const std::string saved = old ? old : "C";
    // A user locale with ',' as decimal separator must not change the result.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_TRUE(TryParseDouble("1.5", d));
    EXPECT_EQ(d, 1.5);
    EXPECT_FALSE(TryParseDouble("1,5", d));
    // The locale holds for the whole process. The checks above are EXPECTs, so a failure there
    // still reaches this line.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_TRUE(TryParseDouble("1e3", d));
    EXPECT_EQ(d, 1000.0);
    // Hex is accepted here, although TryParseInt64 refuses the same text.
    EXPECT_TRUE(TryParseDouble("0x1A", d));
    EXPECT_EQ(d, 26.0);
    // Too large for a double: a failure, not infinity.
    EXPECT_FALSE(TryParseDouble("1e999", d));
    EXPECT_FALSE(TryParseDouble("x", d));
}
