#pragma once
// The fixed words of the UI library: enumeration words with their numbers, widget
// event names, widget kinds and widget property names. Scripts see exactly these
// words (through the global UI table); widget setters turn a script's word into a
// number, getters and debug descriptions turn numbers back into words.
//
// Every table is built once, before the program's entry function, and only read
// afterwards, so any thread may read it without a lock. Words are case-sensitive.
//
// Index: UIWordTable (value <-> word) - the thirteen UI enumerations - widget events -
// widget kinds - property names.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yq::ui {

// One enumeration's words. `byName` exists only for the enumerations that the UI reads
// by word; for the others it is empty and HasNameMap is false.
template <class V>
struct UIWordTable {
    std::map<V, std::string> byValue;
    std::map<std::string, V, std::less<>> byName;
    bool hasNameMap = false;

    // The word of a value. A value without a word is the caller's error:
    // std::out_of_range.
    const std::string& Name(V value) const { return byValue.at(value); }
    // The value of a word; nothing when the word is unknown (the caller reports it in
    // its own words) or when this enumeration has no name map.
    std::optional<V> Value(std::string_view word) const {
        const auto it = byName.find(word);
        if (it == byName.end()) return std::nullopt;
        return it->second;
    }
    // The words in value order (the tables published as ...List).
    std::vector<std::string> List() const {
        std::vector<std::string> out;
        out.reserve(byValue.size());
        for (const auto& [v, w] : byValue) out.push_back(w);
        return out;
    }
};

using UIWordTable8 = UIWordTable<std::uint8_t>;
using UIWordTable16 = UIWordTable<std::uint16_t>;

const UIWordTable8& UIButtonTypeWords();       // 1 Gray .. 6 Toggle (both maps)
const UIWordTable8& UICheckboxTypeWords();     // 0 Normal, 1 Switch (both)
const UIWordTable8& UIInputTypeWords();        // 1 Text, 2 Int, 3 Float (both)
const UIWordTable8& UILabelTypeWords();        // 0 Normal, 1 Label (value to word)
const UIWordTable8& UISliderTypeWords();       // 1 Normal, 2 Transparent (both)
const UIWordTable8& UITextureScaleModeWords(); // 0 Stretch .. 4 FrameStretch (both)
const UIWordTable8& UIAlignWords();            // 0 auto .. 4 stretch (both)
const UIWordTable8& UIJustifyWords();          // 0 start .. 4 space-around (both)
const UIWordTable8& UIPosTypeWords();          // 0 Inline, 1 Fixed, 2 Percent (value to word)
const UIWordTable8& UIPropertyModeWords();     // 0 Default, 1 Inherit, 2 Override (both)
const UIWordTable8& UIRelativeToWords();       // 0 Viewport, 1 Window (value to word)
const UIWordTable8& UISizeTypeWords();         // 0 Units .. 3 Ratio (value to word)
const UIWordTable8& UITextAlignWords();        // 0 Left .. 3 Stretch (value to word)

// Widget events 1 OnHover .. 17 OnValueCommit (both maps). Published as
// UI.WidgetEventName (value to word) and UI.WidgetEvent (word to value); window Lua
// files name their handler functions after these words.
const UIWordTable16& WidgetEventWords();

// The 12 widget kinds, "Window" first and "ButtonPanel" last (UI.WidgetTypes).
const std::vector<std::string>& WidgetTypeNames();
// The 84 widget property names, "name" first and "showNoValue" last (UI.PropertyNames).
const std::vector<std::string>& WidgetPropertyNames();

} // namespace yq::ui
