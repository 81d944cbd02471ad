#pragma once
// Lua glue shared by every registration: doc records of bound classes (LuaDocClass),
// the guards of class registration, enum tables, the bindings table, and the type of a
// Lua value as the type registry names it.
//
// Index:
//   LuaDocFunction / LuaDocClass     records, appenders, Register, the registration pass
//   CompileDefinition / NormalizeTypeName / CheckBoundType   definition grammar and checks
//   BindingsToTable and the list conversions                  the table behind GetYQLuaBindings
//   LuaBindClass / LuaRegEnumType                             class-name guard, enum export
//   Lua::GetTypeFromSolObj / Lua::GetTypeNameOfObj            type id of a Lua value
//
// Registration passes run one at a time on the thread that owns the Lua states.

#include "Core/Script/LuaRef.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace yq {

// One definition split and checked by the bindings-table rules: a property, a parameter
// or a return value (an unnamed return has an empty name).
struct LuaDocProperty {
    std::string name;
    std::string type; // a function type carries its return type after ":"
    bool readonly = false;
    bool isDeprecated = false;
};
struct LuaDocNamedType {
    std::string name;
    std::string type;
    bool named = true; // false: a return definition of its type alone
};

struct LuaDocFunction {
    std::string name;
    std::vector<std::string> params;
    std::vector<std::string> returns;
    std::string description;
    bool isDeprecated = false;
};

// A revision no list has had before in this process (see LuaDocList).
std::uint64_t NextLuaDocRevision();

// One list of a doc record (its properties, functions, constructors or operators): read
// as a vector, changed only through Add, Append and Edit, each of which gives the list a
// revision of its own afterwards. A copy keeps the revision with the items, so two lists
// of one revision hold the same items; a list moved from takes a new one. A kept split
// names the revisions it was made from, and its writer then knows that it still holds
// without reading the definitions again.
template <class T>
class LuaDocList {
public:
    LuaDocList() : revision_(NextLuaDocRevision()) {}
    LuaDocList(std::vector<T> items) : items_(std::move(items)), revision_(NextLuaDocRevision()) {}
    LuaDocList(const LuaDocList&) = default;
    LuaDocList& operator=(const LuaDocList&) = default;
    LuaDocList(LuaDocList&& other) noexcept : items_(std::move(other.items_)), revision_(other.revision_) {
        other.revision_ = NextLuaDocRevision();
    }
    LuaDocList& operator=(LuaDocList&& other) noexcept {
        items_ = std::move(other.items_);
        revision_ = other.revision_;
        other.revision_ = NextLuaDocRevision();
        return *this;
    }

    operator const std::vector<T>&() const { return items_; }
    const std::vector<T>& Items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const T& operator[](std::size_t i) const { return items_[i]; }
    const T& front() const { return items_.front(); }
    const T& back() const { return items_.back(); }
    typename std::vector<T>::const_iterator begin() const { return items_.begin(); }
    typename std::vector<T>::const_iterator end() const { return items_.end(); }
    std::uint64_t Revision() const { return revision_; }

    void Add(T item) {
        Edit([&](std::vector<T>& items) { items.push_back(std::move(item)); });
    }
    void Append(const std::vector<T>& more) {
        Edit([&](std::vector<T>& items) { items.insert(items.end(), more.begin(), more.end()); });
    }
    // Any other change: `change(items)`. The new revision is taken when it returns or
    // throws, so a change cut short by an exception is not taken for the old items.
    template <class Change>
    void Edit(Change&& change) {
        const Renew renew{revision_};
        change(items_);
    }

private:
    struct Renew {
        std::uint64_t& revision;
        ~Renew() { revision = NextLuaDocRevision(); }
    };
    std::vector<T> items_;
    std::uint64_t revision_;
};

// One function's definitions as the annotation file writes them (split, checked, and
// their types in Lua's names), with the names the file gives it and its parameters.
struct LuaDocFunctionSplit {
    std::vector<LuaDocNamedType> params;
    std::vector<LuaDocNamedType> returns;
    bool nameIsIdentifier = false; // the stub can be `function C:name(...)`
    bool descriptionBreaks = false; // its description holds a line break ('\n' or '\r')
    // The parameters' names in the stub and its tags, called as a method (beside its
    // own self) and with '.'.
    std::vector<std::string> methodNames;
    std::vector<std::string> staticNames;
    // Functions only: at the first entry of a name, the indices of every entry of that
    // name in record order (the one stub and its overloads); empty at the others.
    std::vector<std::size_t> group;
};
// A record's definitions split once by the annotation file's pass, so that writers
// of the annotation file only join them (with what they need to know of its names and
// descriptions). `revisions` are those of the record's lists it was made from
// (properties, constructors, operators, functions); a record one of whose lists changed
// since is split again by its writer.
struct LuaDocSplit {
    std::array<std::uint64_t, 4> revisions{};
    std::vector<LuaDocProperty> properties;
    std::vector<std::string> propertyKeys; // each property's key in a field tag
    std::vector<char> propertyTextBreaks;  // whether each property's description holds a line break
    std::vector<LuaDocFunctionSplit> constructors;
    std::vector<LuaDocFunctionSplit> operators;
    std::vector<LuaDocFunctionSplit> functions;
    std::vector<std::size_t> stubsByName; // the first entry of each function name, in name order
};

class LuaDocClass {
public:
    using PropertyDef = std::pair<std::string, std::string>; // (definition, description)

    LuaDocClass(std::string name, bool onServer, bool onClient, bool isDeprecated);
    LuaDocClass(const LuaDocClass&) = default;
    LuaDocClass& operator=(const LuaDocClass&) = default;
    // An unregistered record is a programming error: it is logged, and ends the program
    // unless the record is destroyed while an exception unwinds (a failed registration).
    ~LuaDocClass();

    LuaDocClass& Properties(const std::vector<PropertyDef>& props);
    LuaDocClass& Functions(const std::vector<LuaDocFunction>& fns);
    LuaDocClass& Constructors(const std::vector<LuaDocFunction>& fns);
    LuaDocClass& Operators(const std::vector<LuaDocFunction>& fns);
    // Marks the record registered and keeps a copy in the process-wide record list.
    void Register(lua_State* L);

    static void LuaDocBegin();
    static void LuaDocEnd();
    static std::vector<std::string> CompileDefinition(std::string definition);
    static const std::vector<LuaDocClass>& Records();
    // Names and ids of the enums exported to Lua (see LuaRegEnumType).
    static void NoteExportedEnum(std::uint16_t id, const std::string& name);
    static const std::vector<std::uint16_t>& ExportedEnumIds();

    static lua::LuaRef BindingsToTable(lua_State* L);
    lua::LuaRef PropertiesToTable(lua_State* L) const;
    lua::LuaRef FunctionsToTable(lua_State* L) const;
    lua::LuaRef ConstructorsToTable(lua_State* L) const;
    lua::LuaRef OperatorsToTable(lua_State* L) const;
    lua::LuaRef FunctionToTable(lua_State* L, const LuaDocFunction& f) const;
    lua::LuaRef CheckPropertyDefinition(lua_State* L, const PropertyDef& p) const;
    lua::LuaRef ParameterToTable(lua_State* L, const std::string& def) const;
    lua::LuaRef ReturnToTable(lua_State* L, const std::string& def) const;
    // The checks behind the three conversions above, without Lua: each logs its error line
    // (naming this record) and throws "LuaDocClass - Invalid definition." on a bad form.
    LuaDocProperty ParseProperty(const PropertyDef& p) const;
    LuaDocNamedType ParseParameter(const std::string& def) const;
    LuaDocNamedType ParseReturn(const std::string& def) const;
    // The same rules without the error lines: false where the parser would throw (a fault
    // of CompileDefinition itself still logs and throws).
    static bool TryParseProperty(const PropertyDef& p, LuaDocProperty& out);
    static bool TryParseParameter(const std::string& def, LuaDocNamedType& out);
    static bool TryParseReturn(const std::string& def, LuaDocNamedType& out);

    std::string name;
    bool onServer;
    bool onClient;
    bool isDeprecated;
    LuaDocList<PropertyDef> properties;
    LuaDocList<LuaDocFunction> functions;
    LuaDocList<LuaDocFunction> constructors;
    LuaDocList<LuaDocFunction> operators;
    bool registered = false;
    // Set by LuaDocEnd for a record whose definitions all pass; shared by its copies.
    std::shared_ptr<const LuaDocSplit> split;
};

// The member name a property definition names: its text before the first ':'.
std::string LuaDefinitionName(const std::string& definition);

// Rewrites "float", "int", "bool", "double" (and their "[]" forms) to Lua names; a
// trailing "?" is kept.
void NormalizeTypeName(std::string& type);
// Throws std::runtime_error("Property has invalid type") for a type the pass does not know.
void CheckBoundType(const std::string& type, const std::string& className);

// Throws std::runtime_error("LuaBindClass: class already registered: " + name) when the
// state's global `name` holds any value other than nil.
void LuaBindClass(lua_State* L, const std::string& name);
// Exports a registered enum type as a global table of its values.
void LuaRegEnumType(lua_State* L, std::uint16_t typeId);

namespace Lua {
// Type id of a Lua value: 135 nil/none, 11 boolean, 6 integer, 1 float, 12 string;
// for a table or userdata the integer "yqtype" of its metatable (low 16 bits), else 133;
// 0 (logged) for functions, threads and light userdata.
std::uint16_t GetTypeFromSolObj(const lua::LuaRef& value);
std::uint16_t GetTypeFromStack(lua_State* L, int idx);
std::string GetTypeNameOfObj(const lua::LuaRef& value);
} // namespace Lua

} // namespace yq
