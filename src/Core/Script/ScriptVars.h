#pragma once
// The script variable types: the values a script declares for users to edit and that
// are saved with scenes and script assets.
//
//   VarEnum   one selected text among a fixed list of option texts
//   VarList   elements that all have the type of one template element
//   VarTable  named values with an editor order, tooltips, and orphans (values whose
//             key the current declaration dropped, kept so they return with the key)
//
// All three are shared-reference engine values (type ids 618, 619, 620): an engine
// value holds a std::shared_ptr to the object, so copying the engine value shares the
// object. Independent copies come only from the binary form (CopyScriptValue) or
// VarTable::Clone.
//
// Elements and named values are each their own heap engine value behind a
// std::shared_ptr<YQAny>, so a Lua view of one element keeps it alive and edits it in
// place.
//
// Index: the records - construction from Lua - edits - binary and XNode forms -
// reconciliation with declarations - helpers (CopyScriptValue, IsSameVarType, type
// registration).
//
// Nothing here takes a lock: an object is used by the thread that runs the Lua state
// or scene holding it.

#include "Core/YQAny.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace yq {
class XFile;
class XNode;
class AssetLinkSet;
namespace lua {
class LuaRef;
}
} // namespace yq

namespace yq::scene {

using SharedValue = std::shared_ptr<YQAny>;

class VarEnum;
class VarList;
class VarTable;

class VarEnum {
public:
    std::vector<std::string> values; // option texts in declaration order, duplicates kept
    std::string value;               // the selected option

    // From a Lua table of option texts (non-text elements skipped) and a selection;
    // a selection that is not an option falls back to the first option (empty when
    // none). Throws std::runtime_error "VarEnum: first argument must be a table of
    // strings" when `options` is not a table.
    static VarEnum FromLuaOptions(const lua::LuaRef& options, const std::string& selected);

    bool HasOption(std::string_view text) const;
    // Selects `text` when it is an option; otherwise nothing changes.
    void SetValue(std::string_view text);

    // Binary record: tag 620, version 1, the selection, the option list.
    void XFileWrite(XFile& out) const;
    void XFileRead(XFile& in);
    // Children "Value" and "Values" of `node`, two-way by its read mode.
    void XSer(XNode& node);

    // Takes the declared options; keeps the selection while it is still an option.
    void UpdateFrom(const std::shared_ptr<VarEnum>& declared);

    // Registers the usertype "VarEnum" (constructor VarEnum(options, selected)) and its
    // doc record. Throws the class registration errors.
    static void LuaReg(lua_State* L);
};

class VarList {
public:
    YQAny byVar;                    // template element: element type and default value
    std::vector<SharedValue> values; // the elements; no null entries

    VarList() = default;
    VarList(const VarList&) = default;
    VarList(VarList&&) = default;
    VarList& operator=(const VarList&) = default;
    VarList& operator=(VarList&&) = default;
    // Releases elements one at a time: a chain of lists and tables of any length
    // goes without deep recursion.
    ~VarList();

    // The template converted in script-variable form; an unconvertible template
    // leaves the list without a template.
    static VarList FromLuaTemplate(const lua::LuaRef& templ);

    // Appends a value converted by its own Lua type. Throws "VarList.Add: type
    // mismatch with element type" when its type id differs from the template's; a
    // value that does not convert, or one holding this list, is ignored.
    void Add(const lua::LuaRef& value);
    // Appends an independent copy of the template (nested tables and lists
    // reconciled with the template so they keep its edit order and tooltips).
    void AddDefault();
    // Removes element `index` (1-based); 0 and indexes past the end do nothing.
    void Remove(uint64_t index);

    void CollectAssetRefs(AssetLinkSet& links) const;
    // A new Lua array of the elements in plain form; left on no stack.
    lua::LuaRef ValuesToLua(lua_State* L) const;

    // Binary record: tag 619, version 1, template, count, the typed elements.
    void XFileWrite(XFile& out) const;
    void XFileRead(XFile& in);
    // Children "ByVar" and "Items" of `node`.
    void XSer(XNode& node);

    // Takes the declared template; elements of another type are reset to it, the
    // others keep their data and take its structure.
    void UpdateFrom(const std::shared_ptr<VarList>& declared);

    // Registers the usertype "VarList" (constructor VarList(template)) and its doc record.
    static void LuaReg(lua_State* L);
};

class VarTable {
public:
    using ValueMap = std::map<std::string, SharedValue, std::less<>>; // ordered by key bytes
    using TooltipMap = std::map<std::string, std::string, std::less<>>;

    ValueMap values;
    ValueMap orphanedValues;
    std::vector<std::string> editOrder; // may name absent keys, may repeat
    TooltipMap tooltips;

    VarTable() = default;
    VarTable(const VarTable&) = default;
    VarTable(VarTable&&) = default;
    VarTable& operator=(const VarTable&) = default;
    VarTable& operator=(VarTable&&) = default;
    // Releases values one at a time: a chain of tables and lists of any length (a
    // script can link a million) goes without deep recursion.
    ~VarTable();

    // Reads a declaration: the name-list form ("_serialize" lists the kept field
    // names) or the all-fields form (every text-keyed field, "_editOrder" ordering
    // them); both take "_tooltip".
    static VarTable FromLuaTable(const lua::LuaRef& t);

    // Adds or replaces `key` with the converted Lua value; false for an empty key, a
    // value that does not convert, or one that holds this table (it would hold itself
    // through shared references never freed); nothing changes then.
    bool Set(std::string_view key, const lua::LuaRef& value);
    // Native form of Set: stores the engine value (shared as given), same refusals.
    bool SetValue(std::string_view key, SharedValue value);
    // Removes the key everywhere: values, orphans, tooltips and every edit-order entry.
    void Remove(std::string_view key);
    // Renames a key in values and edit order; false for an empty or taken new key or
    // an absent key; true without change when the names are equal.
    bool Rename(std::string_view key, std::string_view newKey);
    void Clear();

    // The entry of `values` under the key, or null.
    const YQAny* Find(std::string_view key) const;
    bool InEditOrder(std::string_view key) const;
    // Appends to `editOrder`, in key order, every key of `values` it does not list yet
    // (in time linear in the two sizes).
    void ListMissingKeys();

    uint64_t MemorySize() const;
    void CollectAssetRefs(AssetLinkSet& links) const;
    // A new plain Lua table: key to the value's plain form.
    lua::LuaRef ValuesToLua(lua_State* L) const;

    // Binary record: tag 618, version 1, typed values, typed orphans, edit order.
    void XFileWrite(XFile& out) const;
    void XFileRead(XFile& in);
    // The child "Vars" of `node`.
    void XSer(XNode& node);

    // ---- reconciliation ----
    // Brings this table in line with a declaration: values of the declared type
    // stay, missing ones come back from the orphans or from the declared defaults,
    // undeclared ones become orphans; edit order and tooltips become the declared.
    void UpdateFrom(const std::shared_ptr<VarTable>& declared);
    // A deep copy with tooltips (the binary form alone drops them).
    static std::shared_ptr<VarTable> Clone(const VarTable& src);
    // `base` with the override values of matching type laid over it (overrides may
    // be null). Neither argument changes.
    static std::shared_ptr<VarTable> Merge(const std::shared_ptr<VarTable>& base,
                                           const std::shared_ptr<VarTable>& overrides);
    bool HasPath(const std::vector<std::string>& path) const;
    // Copies the value that `path` names in `src` into this table, creating nested
    // tables on the way.
    void CopyPath(const std::vector<std::string>& path, const VarTable& src);
    void RemovePath(const std::vector<std::string>& path);

    // Registers the usertype "VarTable" (constructor VarTable(t)) and its doc record.
    static void LuaReg(lua_State* L);
};

// ---- helpers ----------------------------------------------------------------------

// The shared object of a VarTable / VarList / VarEnum engine value; null for any other
// value (never throws).
std::shared_ptr<VarTable> TableOf(const YQAny& v);
std::shared_ptr<VarList> ListOf(const YQAny& v);
std::shared_ptr<VarEnum> EnumOf(const YQAny& v);

// An engine value holding a share of the object.
YQAny MakeTableValue(std::shared_ptr<VarTable> table);
YQAny MakeListValue(std::shared_ptr<VarList> list);
YQAny MakeEnumValue(std::shared_ptr<VarEnum> en);

// An independent deep copy through the binary form (tooltips are not carried).
// Throws the binary readers' errors.
SharedValue CopyScriptValue(const YQAny& v);

// Equal type ids; for asset links also equal required asset types.
bool IsSameVarType(const YQAny& a, const YQAny& b);

// True when a VarTable key can be written as an XNode element name.
bool IsElementNameKey(std::string_view key);

// Fills the type records of ids 618, 619 and 620 (construct, destroy, copy, binary
// and XNode forms, asset references, memory size). Safe to call more than once: a
// registered record is left alone.
void RegisterScriptVarTypes();

} // namespace yq::scene

namespace yq {
YQ_NATIVE_TYPE(scene::VarTable, 618);
YQ_NATIVE_TYPE(scene::VarList, 619);
YQ_NATIVE_TYPE(scene::VarEnum, 620);
} // namespace yq
