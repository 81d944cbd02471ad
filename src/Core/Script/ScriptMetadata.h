#pragma once
// Checks of a script asset's metadata table before it is saved: usable keys, plainly
// storable value types, finite numbers, texts without NUL, asset links of the right
// asset type, and nested tables, lists and enums under the same rules. The answer is
// the first problem as a message for the user, or the empty text.
//
// Tables can hold themselves through shared references; the depth limit (32 levels)
// and the budget (4096 values per check) end such a cycle.

#include "Core/Script/ScriptVars.h"

#include <string>

namespace yq::scene {

constexpr int kMetadataMaxDepth = 32;
constexpr int kMetadataMaxValues = 4096;

// Checks the `values` of the table (orphans, edit order and tooltips are not checked).
// `onServer` selects the side for which asset links are resolved.
std::string ValidateScriptMetadata(const VarTable& table, bool onServer);
// One value at `depth` (1 for the values of the outer table); `budget` is shared by
// the whole check and counts down by one per value.
std::string ValidateMetadataValue(const YQAny& value, bool onServer, int depth, int& budget);

} // namespace yq::scene
