// Include expansion of shader files: #line markers by include depth, directive
// forms and their messages, files included once per load, resolution order, and
// the bounds a hostile set of files meets (size, depth, NUL bytes).

#include "Core/File/LogCapture.h"
#include "Render/PreRender/Scene/ShaderFileLoader.h"

#include <gtest/gtest.h>

#include <map>

namespace yq::render {
namespace {

// Registered shader files by path; paths listed in `other` are assets of
// another type.
class MemorySource final : public ShaderFileSource {
public:
    // Maps a path to its whole text. Tests fill it after the loader is built and rewrite entries
    // between loads.
    std::map<std::string, std::string> files;
    // Maps an id to a path, not to text, so an id whose path is missing from files still fails in
    // ReadShaderFile.
    std::map<std::string, std::string> ids;
    std::vector<std::string> other;

    Result ReadShaderFile(const std::string& path, std::string& text) override {
        // Checked before files, so a path listed in both counts as another asset type.
        if (std::find(other.begin(), other.end(), path) != other.end())
            return Result::NotShaderFile;
        const auto it = files.find(path);
        if (it == files.end())
            return Result::NoAsset;
        text = it->second;
        return Result::Found;
    }
    // True for assets of another type too. Such a path is therefore located during resolution and
    // fails only when it is read, which gives a different message from a missing file.
    bool Exists(const std::string& path) override {
        return files.contains(path) || std::find(other.begin(), other.end(), path) != other.end();
    }
    // Ids are registered in their written form: 32 lowercase hexadecimal digits.
    Result ReadShaderAsset(const Guid& id, std::string& path, std::string& text) override {
        // The lookup uses the text ToString writes, so keys with capitals in ids would not match.
        const auto it = ids.find(id.ToString());
        if (it == ids.end())
            return Result::NoAsset;
        // Set before the read, so the caller has the path even when the read then fails.
        path = it->second;
        return ReadShaderFile(path, text);
    }
};

class ShaderFileLoaderTest : public ::testing::Test {
protected:
    MemorySource source;
    // Built from source, so it must stay declared after it: members are initialised in declaration
    // order.
    ShaderFileLoader loader{source};
    // Collects messages for the whole test. Tests that check several loads clear it in between, or
    // an earlier message could satisfy a later check.
    yq::test::LogCapture log;

    // Returns whatever text Load left behind, also on failure, so tests can examine partial
    // output. The check does not stop the test, and it prints the captured log when the result is
    // not the expected one.
    std::string Expand(const std::string& path, bool expectOk = true) {
        std::string out;
        EXPECT_EQ(loader.Load(path, nullptr, out), expectOk) << log.Text();
        return out;
    }
};

TEST_F(ShaderFileLoaderTest, IncludeExpandsWithLineMarkers) {
    source.files["fx/p.glsl"] = "a\n#include \"i.glsl\"\nc\nd";
    source.files["fx/i.glsl"] = "x\ny";
    EXPECT_EQ(Expand("fx/p.glsl"), "#line 1 0 // 0 refers to file 'fx/p.glsl'\n"
                                   "a\n"
                                   "#line 1 1 // 1 refers to file 'fx/i.glsl'\n"
                                   "x\ny"
                                   "\n#line 3 0 // 0 refers to file 'fx/p.glsl'\n"
                                   "c\nd");
    EXPECT_TRUE(log.Empty()) << log.Text();
}

TEST_F(ShaderFileLoaderTest, DirectiveFormsTrailingTextAndOtherHashLines) {
    source.files["s/i.glsl"] = "I\n";
    source.files["s/a.glsl"] = " \t# \tinclude\t<i.glsl> // comment\n#define X 1\n#include \"i.glsl\"\r\n";
    const std::string out = Expand("s/a.glsl");
    EXPECT_EQ(out.find("comment"), std::string::npos);
    EXPECT_NE(out.find("#define X 1\n"), std::string::npos);
    EXPECT_TRUE(log.Contains("warning|Characters trailing after the include directive on line '1' in file 's/a.glsl' "
                             "will be stripped."));
    EXPECT_EQ(log.Text().find("line '3'"), std::string::npos) << "a CR LF line end is no trailing text";
    EXPECT_TRUE(log.Contains("warning|Detected recursion. File 's/i.glsl' was already included, skipping ..."));
    // The skipped include's marker still follows it.
    EXPECT_NE(out.find("\n#line 4 0 // 0 refers to file 's/a.glsl'\n"), std::string::npos) << out;
}

// A carriage return is no trailing text only when a line feed follows it: an
// include on the file's last line that ends in a lone '\r' has text after its
// closing delimiter, which is stripped with the warning.
TEST_F(ShaderFileLoaderTest, ALoneCarriageReturnAfterTheLastIncludeIsTrailingText) {
    source.files["t/i.glsl"] = "I";
    source.files["t/a.glsl"] = "A\n#include \"i.glsl\"\r";
    const std::string out = Expand("t/a.glsl");
    EXPECT_TRUE(log.Contains("warning|Characters trailing after the include directive on line '2' in file 't/a.glsl' "
                             "will be stripped."))
        << log.Text();
    EXPECT_EQ(out, "#line 1 0 // 0 refers to file 't/a.glsl'\n"
                   "A\n"
                   "#line 1 1 // 1 refers to file 't/i.glsl'\n"
                   "I"
                   "\n#line 3 0 // 0 refers to file 't/a.glsl'\n");
}

TEST_F(ShaderFileLoaderTest, MalformedDirectivesFailWithTheirMessages) {
    struct Case {
        std::string line;
        std::string ending;
    };
    // The last case shows that the keyword is matched as a prefix: "#includes" is not passed
    // through like "#define", and the "s" stands where an opening delimiter is expected. That
    // check comes first, so the missing closing quote is not what gets reported.
    const Case cases[] = {
        {"#include i.glsl", "Missing \" and \" or < and > pair around the include path."},
        {"#include \"i.glsl", "Missing '\"'."},
        {"#include <i.glsl", "Missing '>'."},
        {"#includes \"i.glsl", "Missing \" and \" or < and > pair around the include path."},
    };
    for (const Case& c : cases) {
        log.Clear();
        source.files["m.glsl"] = "first\n" + c.line + "\nlast\n";
        const std::string out = Expand("m.glsl", false);
        EXPECT_TRUE(log.Contains("error|Could not parse the include directive '" + c.line +
                                 "' on line '2' when loading shader file 'm.glsl'. " + c.ending))
            << c.line << "\n"
            << log.Text();
        EXPECT_EQ(out.find("last"), std::string::npos) << "nothing after the directive";
        EXPECT_NE(out.find("first"), std::string::npos) << "what came before stays";
    }
}

TEST_F(ShaderFileLoaderTest, SelfIncludeExpandsTwiceAndResolutionPrefersTheNeighbour) {
    // The file being loaded does not count as included yet, so its first include of itself expands
    // at depth 1. The include inside that copy is the one skipped, leaving markers for depths 0
    // and 1.
    source.files["self.glsl"] = "s\n#include \"self.glsl\"\n";
    const std::string out = Expand("self.glsl");
    EXPECT_NE(out.find("#line 1 0 //"), std::string::npos);
    EXPECT_NE(out.find("#line 1 1 //"), std::string::npos);
    EXPECT_TRUE(log.Contains("Detected recursion. File 'self.glsl' was already included"));

    // These folders come after the including file's own. Both hold common.glsl, so "near" wins
    // over "far", while only.glsl is found in Shaders alone.
    loader.SetIncludeDirectories({"Shaders"});
    source.files["fx/common.glsl"] = "near\n";
    source.files["Shaders/common.glsl"] = "far\n";
    source.files["Shaders/only.glsl"] = "library\n";
    source.files["fx/top.glsl"] = "#include \"common.glsl\"\n#include \"only.glsl\"\n";
    const std::string resolved = Expand("fx/top.glsl");
    EXPECT_NE(resolved.find("near"), std::string::npos);
    EXPECT_EQ(resolved.find("far"), std::string::npos);
    EXPECT_NE(resolved.find("library"), std::string::npos);
    // The list arrives with an entry that the load meets again. It must be kept once, with new
    // includes appended in order and the top file left out.
    std::vector<std::string> includes{"fx/common.glsl"};
    std::string again;
    ASSERT_TRUE(loader.LoadCollectingIncludes("fx/top.glsl", nullptr, again, includes));
    EXPECT_EQ(includes, (std::vector<std::string>{"fx/common.glsl", "Shaders/only.glsl"}));
}

TEST_F(ShaderFileLoaderTest, FailuresNameEveryLevelAndOnlyRegisteredAssetsResolve) {
    source.files["a.glsl"] = "#include \"b.glsl\"\n";
    source.files["b.glsl"] = "#include \"c.glsl\"\n";
    source.files["c.glsl"] = "#include \"missing.glsl\"\n";
    source.ids["0123456789abcdef0123456789abcdef"] = "a.glsl";
    // LoadAsset leaves the caller's string untouched on failure, whereas Load hands back the text
    // expanded so far.
    std::string out = "kept";
    EXPECT_FALSE(loader.LoadAsset(Guid::FromString("0123456789abcdef0123456789abcdef"), out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(log.Contains("error|Failed to locate shader include file 'missing.glsl'"));
    EXPECT_TRUE(log.Contains("error|Failed to load the include file 'c.glsl'"));
    EXPECT_TRUE(log.Contains("error|Failed to load the include file 'b.glsl'"));
    EXPECT_TRUE(log.Contains("error|Unable to load shader asset '0123456789abcdef0123456789abcdef'"));

    // A path escaping the folder resolves only if an asset is registered there.
    log.Clear();
    source.files["x/esc.glsl"] = "#include \"../../etc/passwd\"\n";
    Expand("x/esc.glsl", false);
    EXPECT_TRUE(log.Contains("Failed to locate shader include file '../../etc/passwd'"));
    log.Clear();
    // The path exists but is not a shader file, so the include resolves and the read fails. The
    // message names the resolved path, not the one in the directive.
    source.other = {"x/tex.glsl"};
    source.files["x/t.glsl"] = "#include \"tex.glsl\"\n";
    Expand("x/t.glsl", false);
    EXPECT_TRUE(log.Contains("error|Failed to load shader file 'x/tex.glsl'"));
}

// An id given in capitals names the same asset, and the messages write it as
// 32 lowercase hexadecimal digits, whatever form the caller used.
TEST_F(ShaderFileLoaderTest, AssetIdsInCapitalsResolveAndAreLoggedInLowercase) {
    source.files["up/a.glsl"] = "a";
    source.ids["00aa11bb22cc33dd44ee55ff66778899"] = "up/a.glsl";
    std::string out;
    ASSERT_TRUE(loader.LoadShaderAsset("00AA11BB22CC33DD44EE55FF66778899", out)) << log.Text();
    EXPECT_EQ(out, "#line 1 0 // 0 refers to file 'up/a.glsl'\na");

    out = "kept";
    EXPECT_FALSE(loader.LoadShaderAsset("FEDCBA9876543210FEDCBA9876543210", out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(log.Contains("error|Unable to load shader asset 'fedcba9876543210fedcba9876543210'")) << log.Text();

    source.files["up/b.glsl"] = "#include \"gone.glsl\"\n";
    source.ids["abcdefabcdefabcdefabcdefabcdefab"] = "up/b.glsl";
    log.Clear();
    // The id resolves here and the failure comes from the missing include, yet out still holds the
    // text set before the previous call.
    EXPECT_FALSE(loader.LoadShaderAsset("ABCDEFABCDEFABCDEFABCDEFABCDEFAB", out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(log.Contains("error|Unable to load shader asset 'abcdefabcdefabcdefabcdefabcdefab'")) << log.Text();
}

TEST_F(ShaderFileLoaderTest, HostileFilesMeetTheBounds) {
    // A NUL ends the file's text.
    source.files["nul.glsl"] = std::string("before\n\0#include \"nope\"\nafter", 30);
    const std::string out = Expand("nul.glsl");
    EXPECT_NE(out.find("before"), std::string::npos);
    EXPECT_EQ(out.find("after"), std::string::npos);

    // A chain of distinct files deeper than the bound is refused, not followed.
    for (std::size_t i = 0; i <= ShaderFileLoader::kMaxIncludeDepth + 1; ++i)
        source.files["d" + std::to_string(i) + ".glsl"] = "#include \"d" + std::to_string(i + 1) + ".glsl\"\n";
    log.Clear();
    Expand("d0.glsl", false);
    EXPECT_TRUE(log.Contains("error|Includes nest deeper than 64 files")) << log.Text();

    // Many distinct files each included once stay linear; an expansion beyond the
    // size bound is refused with its reason.
    const std::string block(1 << 20, 'x');
    std::string top;
    for (int i = 0; i < 20; ++i) {
        source.files["big" + std::to_string(i) + ".glsl"] = block;
        top += "#include \"big" + std::to_string(i) + ".glsl\"\n";
    }
    source.files["top.glsl"] = top;
    log.Clear();
    std::string big;
    EXPECT_FALSE(loader.Load("top.glsl", nullptr, big));
    // The partial text left by the refused load must respect the bound too.
    EXPECT_LE(big.size(), ShaderFileLoader::kMaxExpandedBytes);
    EXPECT_TRUE(log.Contains("grows beyond 16777216 bytes")) << log.Text().substr(0, 400);
}

} // namespace
} // namespace yq::render
