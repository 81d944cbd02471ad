// The drag preview's text: the payload's kind and name, the script's overrides, item
// lists of any length (ten lines at most, the last "and N more") and names cut for
// display while the payload keeps them whole.

#include "MUI/UIDragPreview.h"

#include "UITestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yq::ui {
namespace {

YQAny Text(const std::string& s) {
    YQAny v;
    v.Set<std::string>(s);
    return v;
}

TEST(UIDragPreview, ItemListsOfAnyLengthShowAtMostTenLines) {
    test::EnsureUITypes();
    struct Case {
        std::size_t count;
        std::string kind;
        std::vector<std::string> firstAndLast; // empty: no lines
        bool icon;
    };
    const Case cases[] = {
        {0, "Unknown", {}, true},
        {1, "Unknown", {}, true},
        {2, "2 assets", {"item0", "item1"}, false},
        {10, "10 assets", {"item0", "item9"}, false},
        {11, "11 assets", {"item0", "and 2 more"}, false},
        {100000, "100000 assets", {"item0", "and 99991 more"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        DragSession drag;
        drag.payload = Text("payload");
        for (std::size_t i = 0; i < c.count; ++i)
            drag.items.push_back(Text("item" + std::to_string(i)));
        const DragPreviewText t = BuildDragPreview(drag);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.showIcon, c.icon);
        if (c.firstAndLast.empty()) {
            EXPECT_TRUE(t.lines.empty());
            EXPECT_EQ(t.name, "payload");
            continue;
        }
        EXPECT_EQ(t.name, "") << "several items show no name line";
        ASSERT_EQ(t.lines.size(), std::min<std::size_t>(c.count, kDragItemLines));
        EXPECT_EQ(t.lines.front(), c.firstAndLast[0]);
        EXPECT_EQ(t.lines.back(), c.firstAndLast[1]);
    }
}

// The table of what a dragged value shows: an asset its asset type's name, a link its
// linked type's name, a value of a type the program describes what it says, and every
// other value "Unknown".
TEST(UIDragPreview, KindAndNameFollowTheValuesTable) {
    test::EnsureUITypes();
    auto texture = std::make_shared<Asset>();
    texture->type = 901;
    texture->name = "Rock";
    auto untyped = std::make_shared<Asset>();
    untyped->name = "blob.bin";
    YQAny asset, plainAsset, link, anyLink, number, real, empty, nullAsset, described;
    asset.SetShared(texture);
    plainAsset.SetShared(untyped);
    AssetLink toTexture;
    toTexture.assetType = 901;
    link.Set(toTexture);
    anyLink.Set(AssetLink());
    number.Set<int32_t>(7);
    real.Set<double>(2.5);
    nullAsset.SetShared(std::shared_ptr<Asset>());
    // A type the program describes, standing in for the scene's (which live above the UI
    // library); removed again at the end.
    const std::uint16_t kDescribed = YQNativeType<int64_t>::id;
    SetDragPayloadDescriber(kDescribed, [](const YQAny&, std::string& kind, std::string& name) {
        kind = "Physics";
        name = "";
    });
    described.Set<int64_t>(1);
    const struct {
        const char* what;
        const YQAny& value;
        const char* kind;
        const char* name;
    } rows[] = {
        {"texture asset", asset, "Texture", "Rock"},
        {"asset of no known type", plainAsset, "Unknown", "blob.bin"},
        {"unresolved texture link", link, "Texture", ""},
        {"link of any type", anyLink, "Unknown", ""},
        {"int32", number, "Unknown", ""},
        {"double", real, "Unknown", ""},
        {"empty value", empty, "Unknown", ""},
        {"empty asset handle", nullAsset, "Unknown", ""},
        {"text", Text("granite"), "Unknown", "granite"},
        {"described type", described, "Physics", ""},
    };
    for (const auto& row : rows) {
        std::string kind, name;
        DescribeDragPayload(row.value, kind, name);
        EXPECT_EQ(kind, row.kind) << row.what;
        EXPECT_EQ(name, row.name) << row.what;
    }
    SetDragPayloadDescriber(kDescribed, {});
    std::string kind, name;
    DescribeDragPayload(described, kind, name);
    EXPECT_EQ(kind, "Unknown") << "a removed describer says nothing";
}

TEST(UIDragPreview, HugeNamesAreCutForDisplayNotForTheDrop) {
    test::EnsureUITypes();
    const std::string huge(1 << 20, 'x');
    DragSession drag;
    drag.payload = Text(huge);
    DragPreviewText t = BuildDragPreview(drag);
    EXPECT_EQ(t.name.size(), kDragTextMaxBytes);
    EXPECT_EQ(t.name.substr(t.name.size() - 3), "...");
    EXPECT_EQ(drag.payload.As<std::string>().size(), huge.size()) << "the payload is whole";
    // Cuts fall on character boundaries.
    std::string wide;
    for (int i = 0; i < 100; ++i)
        wide += "\xC3\xA9"; // e acute, two bytes
    const std::string cut = CutForDisplay(wide, 10);
    EXPECT_EQ(cut, "\xC3\xA9\xC3\xA9\xC3\xA9...");
    EXPECT_EQ(CutForDisplay("short", 10), "short");
    // The script's overrides replace name and kind, not the item lines.
    drag.label = "Mine";
    drag.kindLabel = "Thing";
    t = BuildDragPreview(drag);
    EXPECT_EQ(t.name, "Mine");
    EXPECT_EQ(t.kind, "Thing");
    drag.items = {Text(huge), YQAny()};
    t = BuildDragPreview(drag);
    ASSERT_EQ(t.lines.size(), 2u);
    EXPECT_EQ(t.lines[0].size(), kDragTextMaxBytes);
    EXPECT_EQ(t.lines[1], "Unknown") << "an empty value names nothing: its line shows its kind";
}

} // namespace
} // namespace yq::ui
