// The stock UI shader test: where a shader's tail starts, what its normal form keeps,
// and that the digests built into the program are those of the shipped shader files,
// so that a change in comments or white space keeps a shader stock and any other
// change does not.

#include "MUI/UIMeshObject.h"
#include "MUI/UIShaderTail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace yq::ui {
namespace {

// Three steps are checked in turn: how shader text is reduced to a normal form, where its tail is
// cut, and whether the digest of a real file's tail matches the one built into the program. The
// first two work on literals, while the last reads shader files through this helper and edits them
// in memory. Reading is binary, so line ends reach the normal form as they are on disk. A file
// that cannot be opened gives an empty string, which the last test must reject before it searches
// the text.
std::string ReadData(const std::string& rel) {
    std::ifstream in(std::string(YQ_TEST_DATA_DIR) + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(UIShaderTail, NormalFormDropsCommentsLineDirectivesAndWhiteSpace) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    // White space goes even between words, so " a \t b\r\n c " becomes "abc". A #line directive is
    // dropped together with its number and file name, but it counts as one just when nothing
    // except white space stands before it on its line and the word ends after "line".
    const Case cases[] = {
        {"white space", " a \t b\r\n c ", "abc"},
        {"line comment with its line feed", "a // b c\nd", "ad"},
        {"line comment at the end", "a // b", "a"},
        {"block comment", "a /* b\n c */ d", "ad"},
        {"block comment that never ends", "a /* b", ""},
        {"line directive", "a\n#line 12 \"file\"\nb", "ab"},
        {"indented line directive", "a\n  #line 3\nb", "ab"},
        {"directive on the first line", "#line 1\nx", "x"},
        {"a longer word is no directive", "#lines 1\n", "#lines1"},
        {"line directive not at a line start", "a #line 1\n", "a#line1"},
        {"block comment opener inside a line comment", "a // /* \nb", "ab"},
        {"line comment inside a block comment", "a /* // */ b", "ab"},
        {"a lone slash", "a / b", "a/b"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormaliseShaderTail(c.in), c.want) << c.name;
}

TEST(UIShaderTail, TailStartsAtTheLastMarker) {
    // The marker stands twice, with " one " between, so a search from the front would return a
    // longer tail. The expected tail begins with the marker itself, not after it.
    const std::string v = std::string("head ") + std::string(kUIVertexTailMarker) + " one " +
                          std::string(kUIVertexTailMarker) + " two";
    const auto tail = ShaderTail(v, kUIVertexTailMarker);
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, std::string(kUIVertexTailMarker) + " two");
    EXPECT_FALSE(ShaderTail("no marker here", kUIFragmentTailMarker));
    EXPECT_FALSE(ShaderTailDigest("no marker here", kUIFragmentTailMarker));
    // The expected digest is 0 here, so a missing tail must fail by itself and not by comparing
    // some default digest with 0.
    EXPECT_FALSE(IsStockShaderTail("no marker here", kUIFragmentTailMarker, 0)) << "a missing marker fails";
}

TEST(UIShaderTail, BuiltInDigestsAreThoseOfTheShippedShaders) {
    const UIStockShaderDigests d = GetStockUIShaderDigests();
    struct File {
        const char* path;
        std::string_view marker;
        std::uint64_t digest;
    };
    const File files[] = {
        {"Shaders/UI/UI.vert.glsl", kUIVertexTailMarker, d.vertex},
        {"Shaders/UI/UIPlain.frag.glsl", kUIFragmentTailMarker, d.plainFragment},
        {"Shaders/UI/UIGlyph.frag.glsl", kUIFragmentTailMarker, d.glyphFragment},
        // The batched window pass's own copies (the renderer's built-in texts 0 and 1)
        // draw with the same tails as the materials.
        {"Shaders/Builtin/32af7bbddb40bf56fa22bf5f5d204a26.glsl", kUIVertexTailMarker, d.vertex},
        {"Shaders/Builtin/799e0ece0fbfe6bbd300937a61efea4d.glsl", kUIFragmentTailMarker, d.glyphFragment},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.path);
        const std::string text = ReadData(f.path);
        // A missing file reads as empty. The fatal check ends the whole test there, before the
        // searches below run on nothing.
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(IsStockShaderTail(text, f.marker, f.digest));
        // What a material compiles: defines in front, the file's head, then its tail.
        EXPECT_TRUE(IsStockShaderTail("#define YQ_ENABLE_FOG\n#define SOMETHING 2\n" + text, f.marker, f.digest));

        // The last marker is taken, as ShaderTail does, and main() is searched from there on, so
        // the edits below land in the tail and not in a head that may also mention main().
        const std::size_t at = text.rfind(f.marker);
        ASSERT_NE(at, std::string::npos);
        const std::size_t main = text.find("main()", at);
        ASSERT_NE(main, std::string::npos);
        struct Change {
            const char* name;
            std::string text;
            bool stock;
        };
        // Insertions go directly before main(): "x" yields "xmain()" and changes the digest, while
        // a comment vanishes in the normal form. The #line text brings its own line feed, since it
        // would not be a directive in mid-line. For the cut of three characters to show, at least
        // one of them has to be more than white space or comment.
        const Change changes[] = {
            {"a comment in the tail", text.substr(0, main) + "/* note */ " + text.substr(main), true},
            {"a line comment and blank lines", text + "\n\n// added later\n\n", true},
            {"a line directive", text.substr(0, main) + "\n#line 40\n" + text.substr(main), true},
            {"the head changed", "uniform float extra;\n" + text, true},
            {"one character of the tail", text.substr(0, main) + "x" + text.substr(main), false},
            {"a statement added at the end", text + "float unused;\n", false},
            {"the tail cut short", text.substr(0, text.size() - 3), false},
            {"the marker gone", text.substr(0, at) + text.substr(at + f.marker.size()), false},
        };
        for (const Change& c : changes)
            EXPECT_EQ(IsStockShaderTail(c.text, f.marker, f.digest), c.stock) << c.name;
    }
    EXPECT_NE(d.plainFragment, d.glyphFragment) << "each material has a fragment digest of its own";
}

} // namespace
} // namespace yq::ui
