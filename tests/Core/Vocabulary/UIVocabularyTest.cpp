/*
 * Pins the words and numbers of the UI vocabulary tables, so that a renamed, moved or renumbered
 * entry fails here. A table turns a number into its word with Name, which throws for an unknown
 * number, and a word into its number with Value, which gives an empty optional instead. Some
 * tables have no word-to-number direction at all, and the tests hold them to that. The plain name
 * lists for widget kinds and properties are checked for order, since a position in them matters as
 * much as the word.
 */
#include "Core/Globals/UIVocabulary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace yq::ui;

namespace {

using Words = std::vector<std::string>;

TEST(UIVocabulary, EnumerationWordsInValueOrder) {
    struct Case {
        const char* what;
        const UIWordTable8& table;
        // Listed in ascending number order, because the words collected from here are also
        // compared with List().
        std::vector<std::pair<int, std::string>> pairs;
        // Whether the table can also turn a word back into its number.
        bool nameMap;
    };
    const Case cases[] = {
        {"ButtonType", UIButtonTypeWords(),
         {{1, "Gray"}, {2, "Normal"}, {3, "Suggest"}, {4, "Transparent"}, {5, "Silent"}, {6, "Toggle"}}, true},
        {"CheckboxType", UICheckboxTypeWords(), {{0, "Normal"}, {1, "Switch"}}, true},
        {"InputType", UIInputTypeWords(), {{1, "Text"}, {2, "Int"}, {3, "Float"}}, true},
        {"LabelType", UILabelTypeWords(), {{0, "Normal"}, {1, "Label"}}, false},
        {"SliderType", UISliderTypeWords(), {{1, "Normal"}, {2, "Transparent"}}, true},
        {"TextureScaleMode", UITextureScaleModeWords(),
         {{0, "Stretch"}, {1, "Fit"}, {2, "FitWidth"}, {3, "FitHeight"}, {4, "FrameStretch"}}, true},
        {"Align", UIAlignWords(), {{0, "auto"}, {1, "start"}, {2, "center"}, {3, "end"}, {4, "stretch"}}, true},
        {"Justify", UIJustifyWords(),
         {{0, "start"}, {1, "center"}, {2, "end"}, {3, "space-between"}, {4, "space-around"}}, true},
        {"PosType", UIPosTypeWords(), {{0, "Inline"}, {1, "Fixed"}, {2, "Percent"}}, false},
        {"PropertyMode", UIPropertyModeWords(), {{0, "Default"}, {1, "Inherit"}, {2, "Override"}}, true},
        {"RelativeTo", UIRelativeToWords(), {{0, "Viewport"}, {1, "Window"}}, false},
        {"SizeType", UISizeTypeWords(), {{0, "Units"}, {1, "Percent"}, {2, "ByContent"}, {3, "Ratio"}}, false},
        {"TextAlign", UITextAlignWords(), {{0, "Left"}, {1, "Center"}, {2, "Right"}, {3, "Stretch"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // byValue counts words, not the highest number plus one: ButtonType starts at 1 and still
        // has six entries. A surplus entry, which the loop below would never visit, is caught
        // here.
        ASSERT_EQ(c.table.byValue.size(), c.pairs.size());
        Words list;
        for (const auto& [v, w] : c.pairs) {
            EXPECT_EQ(c.table.Name(static_cast<std::uint8_t>(v)), w);
            list.push_back(w);
            if (c.nameMap) {
                // Asserted rather than expected, because the next line dereferences the optional.
                ASSERT_TRUE(c.table.Value(w).has_value()) << w;
                EXPECT_EQ(*c.table.Value(w), v);
            } else {
                // Such a table does not even find its own words: LabelType names 0 "Normal", yet
                // looking up "Normal" gives nothing.
                EXPECT_FALSE(c.table.Value(w).has_value()) << w;
            }
        }
        EXPECT_EQ(c.table.hasNameMap, c.nameMap);
        EXPECT_EQ(c.table.List(), list);
    }
}

// Numbers must not be carried from one table to another: "Normal" is 0 for a checkbox, 1 for a
// slider and 2 for a button.
TEST(UIVocabulary, SameWordDifferentNumbersPerTable) {
    EXPECT_EQ(*UICheckboxTypeWords().Value("Normal"), 0);
    EXPECT_EQ(UILabelTypeWords().Name(0), "Normal");
    EXPECT_EQ(*UISliderTypeWords().Value("Normal"), 1);
    EXPECT_EQ(*UIButtonTypeWords().Value("Normal"), 2);
}

TEST(UIVocabulary, WordsAreCaseSensitive) {
    EXPECT_FALSE(UIAlignWords().Value("Start").has_value());
    // Justify uses the hyphenated spelling, so the camel-case form is a different word and not an
    // alias.
    EXPECT_FALSE(UIJustifyWords().Value("SpaceBetween").has_value());
    EXPECT_EQ(*UIJustifyWords().Value("space-between"), 3);
    EXPECT_FALSE(UIButtonTypeWords().Value("gray").has_value());
}

TEST(UIVocabulary, UnknownValueIsOutOfRange) {
    EXPECT_THROW((void)UIButtonTypeWords().Name(0), std::out_of_range); // no button type 0
    // One past the end: TextAlign stops at 3, and the widget events below run from 1 to 17.
    EXPECT_THROW((void)UITextAlignWords().Name(4), std::out_of_range);
    EXPECT_THROW((void)WidgetEventWords().Name(0), std::out_of_range);
    EXPECT_THROW((void)WidgetEventWords().Name(18), std::out_of_range);
}

TEST(UIVocabulary, WidgetEvents) {
    const Words names = {"OnHover",      "OnHoverEnd",    "OnFocus",       "OnFocusEnd",    "OnPressStart",
                         "OnPressCancel", "OnPress",      "OnMouseMove",   "OnKeyDown",     "OnKeyUp",
                         "OnValueChange", "OnDragStart",  "OnDragOver",    "OnDragEnd",     "OnDragLeave",
                         "OnRightPress",  "OnValueCommit"};
    const UIWordTable16& t = WidgetEventWords();
    EXPECT_EQ(t.List(), names);
    // Event numbers start at 1, so index i holds number i + 1: "OnHover" at index 0 is 1 and
    // "OnValueCommit" at index 16 is 17.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(*t.Value(names[i]), i + 1) << names[i];
    EXPECT_EQ(*t.Value("OnDragLeave"), 15);
    EXPECT_EQ(*t.Value("OnDragEnd"), 14);
    EXPECT_EQ(t.Name(15), "OnDragLeave");
    EXPECT_FALSE(t.Value("OnDragSession").has_value());
}

TEST(UIVocabulary, WidgetKindsAndPropertyNames) {
    const Words kinds = {"Window", "Button",   "Panel",    "Header",    "Checkbox", "Inputbox",
                         "Label",  "Vectorbox", "Slider", "Selectbox", "Colorbox", "ButtonPanel"};
    EXPECT_EQ(WidgetTypeNames(), kinds);

    const Words& props = WidgetPropertyNames();
    // Must stop the test on a mismatch, since the unchecked indexing below reaches up to 77.
    ASSERT_EQ(props.size(), 84u);
    EXPECT_EQ(props.front(), "name");
    EXPECT_EQ(props.back(), "showNoValue");
    // Spot checks through the middle of the list, where a slipped entry would shift
    // everything after it.
    EXPECT_EQ(props[15], "alignItems");
    EXPECT_EQ(props[40], "weight");
    EXPECT_EQ(props[49], "buttonType");
    EXPECT_EQ(props[63], "thumbBorderColor");
    EXPECT_EQ(props[77], "textureScaleMode");
    // Sorted in a copy, as the list itself is constant and its order matters. Equal names end up
    // side by side, where adjacent_find sees them.
    std::vector<std::string> sorted = props;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "duplicate property name";
}

} // namespace
