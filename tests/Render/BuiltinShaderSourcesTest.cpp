// Built-in shader sources: prefixes, the failure order (the first failing row is
// named and later rows are not tried), and reloads that keep the previous set
// when they fail.

#include "Core/File/LogCapture.h"
#include "Render/BuiltinShaderSources.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace yq::render {
namespace {

// In-memory loader that notes each request before looking it up, so a failed id is listed in asked
// too. On a miss the caller's text is left untouched.
class FakeLoader : public BuiltinShaderLoader {
public:
    bool LoadShaderAsset(std::string_view assetId, std::string& text) override {
        asked.emplace_back(assetId);
        auto it = texts.find(std::string(assetId));
        if (it == texts.end())
            return false;
        text = it->second;
        return true;
    }
    std::map<std::string, std::string> texts;
    std::vector<std::string> asked;
};

// Gives each asset the tag plus the first four characters of its id, so a text shows both its load
// and its row: tag "a" at row 2 reads "afdd5".
FakeLoader AllPresent(std::string_view tag) {
    FakeLoader l;
    for (const BuiltinShaderAsset& row : kBuiltinShaderAssets)
        l.texts[std::string(row.assetId)] = std::string(tag) + std::string(row.assetId.substr(0, 4));
    return l;
}

TEST(BuiltinShaderSourcesTest, PrefixesAndOrder) {
    FakeLoader loader = AllPresent("src-");
    auto set = LoadBuiltinShaderSources(loader);
    ASSERT_TRUE(set);
    // Only the first two rows get the define line in front of the loaded text.
    EXPECT_EQ((*set)[0], "#define YQ_COMMAND_UI\nsrc-32af");
    EXPECT_EQ((*set)[1], "#define YQ_COMMAND_UI\nsrc-799e");
    EXPECT_EQ((*set)[2], "src-fdd5");
    EXPECT_EQ((*set)[3], "src-b190");
    EXPECT_EQ(loader.asked.size(), 4u);
}

TEST(BuiltinShaderSourcesTest, FirstFailureEndsTheLoad) {
    for (std::size_t missing = 0; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        FakeLoader loader = AllPresent("x");
        const std::string id(kBuiltinShaderAssets[missing].assetId);
        // Removing one text makes exactly that row fail: with missing at 2, rows 0 and 1 load, and
        // the third request ends the load.
        loader.texts.erase(id);
        test::LogCapture log;
        EXPECT_FALSE(LoadBuiltinShaderSources(loader));
        EXPECT_TRUE(log.Contains("Unable to resolve built-in shader asset '" + id + "'"));
        EXPECT_EQ(loader.asked.size(), missing + 1); // later rows are not looked up
    }
}

TEST(BuiltinShaderSourcesTest, SlotKeepsOldSetOnFailedReload) {
    BuiltinShaderSourceSlot slot;
    // Before the first load the slot still returns a pointer that can be dereferenced, to an empty
    // text.
    EXPECT_EQ(*slot.GetText(0), "");
    FakeLoader first = AllPresent("a");
    ASSERT_TRUE(slot.Reload(first));
    auto held = slot.GetText(2);
    EXPECT_EQ(*held, "afdd5");

    FakeLoader broken = AllPresent("b");
    // The last row is the missing one, so three new texts have already loaded when the reload
    // fails. Row 0 must still read from set "a", which shows that a partial set is never
    // published.
    broken.texts.erase(std::string(kBuiltinShaderAssets[3].assetId));
    EXPECT_FALSE(slot.Reload(broken));
    EXPECT_EQ(*slot.GetText(0), "#define YQ_COMMAND_UI\na32af");

    FakeLoader second = AllPresent("c");
    ASSERT_TRUE(slot.Reload(second));
    EXPECT_EQ(*slot.GetText(2), "cfdd5");
    EXPECT_EQ(*held, "afdd5"); // a holder keeps its own set alive
    // An index past the four rows gives an empty text, as an unloaded slot does.
    EXPECT_EQ(*slot.GetText(9), "");
}

} // namespace
} // namespace yq::render
