/*
 * Keeps one process-wide registry of documentation records for the Lua bindings, parses their
 * colon-separated definition strings and turns the records into Lua tables. Records arrive through
 * Register, and enums through LuaRegEnumType. A round starts with LuaDocBegin, which drops the
 * previous records, and ends with LuaDocEnd, which checks that the types named by properties and
 * functions are known. Parsing goes through CompileDefinition, whose pieces are then judged by one
 * rule each for parameters, returns and properties. BindingsToTable needs the records after the
 * round, so LuaDocEnd leaves them in place. The functions at the end map Lua values to numeric
 * type ids.
 */
#include "Core/Script/Script.h"

#include "Core/Thread/Logging.h"
#include "Core/YQType.h"

#include <atomic>
#include <cctype>
#include <exception>
#include <set>
#include <stdexcept>
#include <string_view>

namespace yq {

namespace {

// One text serves an unregistered record and a malformed definition alike; the error line logged
// just before each throw tells which it was.
constexpr const char* kInvalidDefinition = "LuaDocClass - Invalid definition.";

struct DocRegistry {
    std::vector<LuaDocClass> records;
    // Rebuilt by LuaDocEnd from the records, so it holds names only while the check runs.
    std::set<std::string> classNames;
    // Filled as enums are exported. An enum has to be exported between LuaDocBegin and LuaDocEnd
    // to count as a known type in that round.
    std::set<std::string> enumNames;
    // An enum exported in two rounds is listed twice here; BindingsToTable then simply sets the
    // same key again.
    std::vector<std::uint16_t> enumIds; // never emptied during the run
};

// Built on first use, so a registration made during static initialisation already finds it
// constructed.
DocRegistry& Docs() {
    static DocRegistry r;
    return r;
}

[[noreturn]] void ThrowInvalidDefinition() { throw std::runtime_error(kInvalidDefinition); }

// The C library's isspace in the "C" locale, without its call per character.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The opening parenthesis is part of the test: a bare "fun" is left to IsBuiltin, and a class name
// that merely starts with those letters does not match.
bool StartsWithFun(const std::string& s) { return s.size() >= 4 && s.compare(0, 4, "fun(") == 0; }

// Expects a bare, normalized name: C spellings such as "int" are not in the set, because
// NormalizeTypeName has replaced them by then.
bool IsBuiltin(const std::string& s) {
    static const std::set<std::string> kBuiltins = {"number", "integer", "boolean", "string", "any",
                                                    "fun",    "table",   "...",     "keyCode"};
    return kBuiltins.count(s) != 0;
}

// Restores the stack height when a table conversion fails half way.
class StackGuard {
public:
    // Has to be created before the first push, since the height taken here is the one restored.
    explicit StackGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
    ~StackGuard() {
        // On a normal return the stack is left alone, because LuaRef::Pop has already taken the
        // finished table.
        if (std::uncaught_exceptions() > count_)
            lua_settop(L_, top_);
    }

private:
    lua_State* L_;
    int top_;
    // The count at entry is kept because a guard may itself be created during unwinding: 0 then 1
    // means an exception is leaving this scope, while 1 then 1 means only the older one is in
    // flight.
    int count_ = std::uncaught_exceptions();
};

// Expects the table on top. The pushed value moves it to -2, and lua_setfield pops the value, so
// the table is on top again for the next call. The explicit length keeps embedded zero bytes.
void SetString(lua_State* L, const char* k, const std::string& v) {
    lua_pushlstring(L, v.data(), v.size());
    lua_setfield(L, -2, k);
}
void SetBool(lua_State* L, const char* k, bool v) {
    lua_pushboolean(L, v);
    lua_setfield(L, -2, k);
}
// Expects the list on top; the item comes as a reference and not as a stack slot. With two entries
// present, the raw length is 2 and the item goes to index 3.
void Append(lua_State* L, const lua::LuaRef& item) {
    item.Push(L);
    lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
}

// Leaves one new table, name to integer value, on the stack; the caller must store or pop it.
void PushEnumTable(lua_State* L, const YQTypeInfo& info) {
    lua_createtable(L, 0, static_cast<int>(info.enumByName.size()));
    for (const auto& [n, v] : info.enumByName) {
        lua_pushinteger(L, static_cast<lua_Integer>(v));
        lua_setfield(L, -2, n.c_str());
    }
}

} // namespace

// ---- records ---------------------------------------------------------------------------

LuaDocClass::LuaDocClass(std::string n, bool server, bool client, bool deprecated)
    : name(std::move(n)), onServer(server), onClient(client), isDeprecated(deprecated) {}

// A record has to pass through Register before it dies. The name is logged first because the
// thrown text does not carry it.
LuaDocClass::~LuaDocClass() {
    if (registered)
        return;
    YQ_LOG_ERROR("LuaDocClass - {} - documentation was not registered!", name);
    // While an exception unwinds (a registration that failed half way) the record is
    // dropped quietly; otherwise a forgotten Register is fatal.
    if (std::uncaught_exceptions() == 0)
        ThrowInvalidDefinition(); // leaving a destructor: terminates
}

// Cuts at the first colon without validating the rest: "speed : number" gives "speed", and a text
// with no colon is returned whole, less its trailing spaces.
std::string LuaDefinitionName(const std::string& definition) {
    std::string name = definition.substr(0, definition.find(':'));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

std::uint64_t NextLuaDocRevision() {
    // Process-wide, so that lists of different records never share a revision by chance.
    static std::atomic<std::uint64_t> next{1};
    // Relaxed order is enough because only the uniqueness of the number matters; it publishes no
    // other data. The first caller gets 1.
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Like the three methods below, returns the record itself so that calls can be chained before
// Register.
LuaDocClass& LuaDocClass::Properties(const std::vector<PropertyDef>& props) {
    properties.Append(props);
    return *this;
}
LuaDocClass& LuaDocClass::Functions(const std::vector<LuaDocFunction>& fns) {
    functions.Append(fns);
    return *this;
}
LuaDocClass& LuaDocClass::Constructors(const std::vector<LuaDocFunction>& fns) {
    constructors.Append(fns);
    return *this;
}
LuaDocClass& LuaDocClass::Operators(const std::vector<LuaDocFunction>& fns) {
    operators.Append(fns);
    return *this;
}

void LuaDocClass::Register(lua_State*) {
    // Set before the copy is made: the stored record must carry the flag too, or its own
    // destructor would report it and terminate when the list is cleared or regrown.
    registered = true;
    // The registry holds a copy, so anything added to this object afterwards does not reach it.
    Docs().records.push_back(*this);
}

// This is the live list: a later Register or LuaDocBegin can invalidate references and iterators
// into it.
const std::vector<LuaDocClass>& LuaDocClass::Records() { return Docs().records; }

void LuaDocClass::NoteExportedEnum(std::uint16_t id, const std::string& n) {
    Docs().enumIds.push_back(id);
    Docs().enumNames.insert(n);
}

const std::vector<std::uint16_t>& LuaDocClass::ExportedEnumIds() { return Docs().enumIds; }

// Must come before the registrations of a round; enum names noted earlier are gone by the time
// types are checked.
void LuaDocClass::LuaDocBegin() {
    Docs().records.clear();
    Docs().classNames.clear();
    Docs().enumNames.clear();
}

// ---- definition grammar ------------------------------------------------------------------

std::vector<std::string> LuaDocClass::CompileDefinition(std::string definition) {
    // Folded in place: the text written (up to n) never passes the text read (at i), and
    // the look ahead at i + 1 reads what is not yet written.
    std::string& folded = definition;
    size_t n = 0;
    // Bracket nesting decides which spaces survive. Outside brackets all go; inside, only those
    // next to a colon do. "cb : fun(a : number, b: string) : boolean" folds to "cb:fun(a:number,
    // b:string):boolean".
    int depth = 0;
    for (size_t i = 0; i < definition.size(); ++i) {
        const char c = definition[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (IsSpace(c)) {
            if (depth == 0)
                continue;
            const bool afterColon = n > 0 && folded[n - 1] == ':';
            const bool beforeColon = i + 1 < definition.size() && definition[i + 1] == ':';
            if (afterColon || beforeColon)
                continue;
        } else if (c == ':') {
            // Handles two spaces before a colon inside brackets: the look ahead dropped the
            // second, but the first was already written and is taken back here.
            if (n > 0 && IsSpace(folded[n - 1]))
                --n;
        }
        folded[n++] = c;
    }
    folded.resize(n);
    // Pieces are cut from the folded text by position (no copy of the rest per piece).
    std::vector<std::string> pieces;
    pieces.reserve(4);
    const std::string& t = folded;
    size_t start = 0;
    for (size_t pos = t.find(':'); pos != std::string::npos; pos = t.find(':', start)) {
        size_t end = pos;
        // The colons among a function type's parameters must not split it, so the piece runs
        // through the closing parenthesis. "cb:fun(a:number,b:string):boolean" gives "cb",
        // "fun(a:number,b:string)" and "boolean".
        if (pos - start >= 4 && t.compare(start, 4, "fun(") == 0) {
            size_t close = t.find(')', pos);
            if (close == std::string::npos) {
                YQ_LOG_ERROR("LuaDocClass - Invalid function definition: {}", t.substr(start));
                ThrowInvalidDefinition();
            }
            end = close + 1;
        }
        pieces.emplace_back(t, start, end - start);
        // Skips the colon after the piece. When a function type ends the text, end is already the
        // size and one more would pass it, hence the minimum.
        start = std::min(t.size(), end + 1);
    }
    // A trailing colon adds no empty piece: "a:" gives just "a", whereas "a::b" gives "a", "" and
    // "b". Empty text gives no pieces at all.
    if (start < t.size())
        pieces.emplace_back(t, start, std::string::npos);
    // The type is the second piece, or the only one for an unnamed return value: "count:int"
    // becomes "count" and "integer".
    if (pieces.size() >= 2)
        NormalizeTypeName(pieces[1]);
    else if (pieces.size() == 1)
        NormalizeTypeName(pieces[0]);
    return pieces;
}

void NormalizeTypeName(std::string& type) {
    // The optional mark is set aside so that the table needs one spelling per type: "int?" is
    // looked up as "int" and comes back as "integer?".
    bool optional = !type.empty() && type.back() == '?';
    if (optional)
        type.pop_back();
    // Only texts of 3 to 8 characters can be one of the C-style names.
    if (type.size() >= 3 && type.size() <= 8) {
        // Whole texts are matched, which is why the array forms have their own entries. A new
        // alias shorter than 3 or longer than 8 characters also needs the length test above
        // widened.
        static const std::pair<std::string_view, const char*> kAliases[] = {
            {"float", "number"},     {"double", "number"},     {"int", "integer"},     {"bool", "boolean"},
            {"float[]", "number[]"}, {"double[]", "number[]"}, {"int[]", "integer[]"}, {"bool[]", "boolean[]"}};
        for (const auto& [from, to] : kAliases) {
            if (type == from) {
                type = to;
                break;
            }
        }
    }
    if (optional)
        type += '?';
}

void CheckBoundType(const std::string& type, const std::string& className) {
    if (type.find('|') != std::string::npos) {
        // Each member of a union is normalized on its own, because CompileDefinition saw only the
        // whole text: "int|string" is checked as "integer" and then "string". A member holds no
        // bar, so the recursion goes one level deep.
        size_t start = 0;
        while (true) {
            size_t bar = type.find('|', start);
            std::string member = type.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            NormalizeTypeName(member);
            CheckBoundType(member, className);
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        return;
    }
    // Suffixes come off from the outside in, so the order matters: "table<number>[]?" loses "?",
    // then "[]", then everything from "<", and "table" is looked up.
    std::string r = type;
    if (!r.empty() && r.back() == '?')
        r.pop_back();
    if (r.size() >= 2 && r.compare(r.size() - 2, 2, "[]") == 0)
        r.erase(r.size() - 2);
    if (size_t lt = r.find('<'); lt != std::string::npos)
        r.erase(lt);
    const DocRegistry& d = Docs();
    // A function type is accepted on its prefix alone; its parameter types are not looked up.
    if (IsBuiltin(r) || StartsWithFun(r) || d.classNames.count(r) != 0 || d.enumNames.count(r) != 0)
        return;
    // The exception reads the same for properties, parameters and returns, so this line is the one
    // that names the type and the class.
    YQ_LOG_INFO("Lua reg. invalid type: {} in class {}", r, className);
    throw std::runtime_error("Property has invalid type");
}

void LuaDocClass::LuaDocEnd() {
    YQ_LOG_INFO("Checking all lua bindings");
    DocRegistry& d = Docs();
    d.classNames.clear();
    // All class names are collected before any type is checked, so a record may refer to a class
    // registered after it.
    for (const LuaDocClass& rec : d.records)
        d.classNames.insert(rec.name);
    for (const LuaDocClass& rec : d.records) {
        for (const PropertyDef& p : rec.properties) {
            std::vector<std::string> pieces = CompileDefinition(p.first);
            if (pieces.size() < 2)
                throw std::runtime_error("Property has no type");
            // Later pieces, such as "readonly", are not examined here.
            CheckBoundType(pieces[1], rec.name);
        }
        for (const LuaDocFunction& f : rec.functions) {
            for (const std::string& param : f.params) {
                std::vector<std::string> pieces = CompileDefinition(param);
                if (pieces.size() < 2)
                    throw std::runtime_error("Function parameter has no type");
                CheckBoundType(pieces[1], rec.name);
            }
            for (const std::string& ret : f.returns) {
                std::vector<std::string> pieces = CompileDefinition(ret);
                if (pieces.empty())
                    throw std::runtime_error("Function return value has no type");
                // A lone piece is the type itself, anything longer is name and type. An unnamed
                // value among several is only logged and does not fail the check.
                if (pieces.size() == 1) {
                    CheckBoundType(pieces[0], rec.name);
                    if (f.returns.size() > 1)
                        YQ_LOG_INFO("Function {}, class {} has more than one return value, all have to be named",
                                    f.name, rec.name);
                } else {
                    CheckBoundType(pieces[1], rec.name);
                }
            }
        }
    }
    YQ_LOG_INFO("Lua bindings checked OK.");
    // No definition is split for the annotation file here: every Lua state's registration
    // ends here (a server repeats it at every Lua reset), and only the annotation pass
    // writes the file (RunLuaApiPass keeps the splits for its writer).
    d.classNames.clear();
    // The records stay for Records and BindingsToTable. A second LuaDocEnd could rebuild the class
    // names from them but not the enum names, which need a new export.
    d.enumNames.clear();
}

// ---- bindings table ----------------------------------------------------------------------

namespace {

// The three parsers' rules on a definition's pieces, without their error lines: true
// (and `out` filled) where the parser accepts it.
bool ParameterRule(std::vector<std::string>& pieces, LuaDocNamedType& out) {
    if (pieces.size() < 2)
        return false;
    // Further pieces are accepted but unused. The strings are moved out, so the caller must not
    // read the pieces afterwards.
    out = {std::move(pieces[0]), std::move(pieces[1])};
    return true;
}

bool ReturnRule(std::vector<std::string>& pieces, LuaDocNamedType& out) {
    // Stricter than ParameterRule: three or more pieces are refused.
    if (pieces.empty() || pieces.size() >= 3)
        return false;
    // The false marks the value as unnamed, which makes ReturnToTable leave out the "name" field.
    if (pieces.size() == 1)
        out = {std::string(), std::move(pieces[0]), false};
    else
        out = {std::move(pieces[0]), std::move(pieces[1])};
    return true;
}

// Two kinds of refusal are kept apart so that ParseProperty can log a different line for each.
enum class PropertyFault { None, Count, EmptyPiece };

PropertyFault PropertyRule(std::vector<std::string>& pieces, LuaDocProperty& out) {
    if (pieces.size() < 2)
        return PropertyFault::Count;
    // Tested before anything is moved, so a refused property leaves `out` untouched. "hp::number"
    // fails here on its empty middle piece.
    for (const std::string& piece : pieces)
        if (piece.empty())
            return PropertyFault::EmptyPiece;
    out = {std::move(pieces[0]), std::move(pieces[1])};
    // Flags may come in any order. Another word is taken as the return type of a function type and
    // joined back on: "cb:fun(a:number):boolean:readonly" ends as type "fun(a:number):boolean"
    // with readonly set. After any other type such a word is ignored.
    for (size_t i = 2; i < pieces.size(); ++i) {
        if (pieces[i] == "readonly")
            out.readonly = true;
        else if (pieces[i] == "deprecated")
            out.isDeprecated = true;
        else if (StartsWithFun(out.type))
            out.type += ":" + pieces[i];
    }
    return PropertyFault::None;
}

} // namespace

LuaDocNamedType LuaDocClass::ParseParameter(const std::string& def) const {
    std::vector<std::string> pieces = CompileDefinition(def);
    LuaDocNamedType out;
    if (!ParameterRule(pieces, out)) {
        YQ_LOG_ERROR("LuaBindClass - Invalid parameter definition. Class {} - parameter definition: {}", name, def);
        ThrowInvalidDefinition();
    }
    return out;
}

LuaDocNamedType LuaDocClass::ParseReturn(const std::string& def) const {
    std::vector<std::string> pieces = CompileDefinition(def);
    LuaDocNamedType out;
    if (!ReturnRule(pieces, out)) {
        YQ_LOG_ERROR("LuaBindClass - Invalid return value definition. Class {} - return definition: {}", name, def);
        ThrowInvalidDefinition();
    }
    return out;
}

LuaDocProperty LuaDocClass::ParseProperty(const PropertyDef& p) const {
    std::vector<std::string> pieces = CompileDefinition(p.first);
    LuaDocProperty out;
    switch (PropertyRule(pieces, out)) {
    case PropertyFault::None:
        return out;
    case PropertyFault::Count:
        YQ_LOG_ERROR("LuaBindClass - Invalid property definition. Class {} - property definition: {}", name, p.first);
        break;
    case PropertyFault::EmptyPiece:
        YQ_LOG_ERROR("LuaBindClass - Invalid property definition, empty string. Class {} - property definition: {}",
                     name, p.first);
        break;
    }
    // Both faults end up here; the call never returns, so no value has to follow it.
    ThrowInvalidDefinition();
}

// False reports only a broken piece rule; a function type that CompileDefinition cannot close
// still throws, here and in the two below.
bool LuaDocClass::TryParseParameter(const std::string& def, LuaDocNamedType& out) {
    std::vector<std::string> pieces = CompileDefinition(def);
    return ParameterRule(pieces, out);
}

bool LuaDocClass::TryParseReturn(const std::string& def, LuaDocNamedType& out) {
    std::vector<std::string> pieces = CompileDefinition(def);
    return ReturnRule(pieces, out);
}

bool LuaDocClass::TryParseProperty(const PropertyDef& p, LuaDocProperty& out) {
    std::vector<std::string> pieces = CompileDefinition(p.first);
    return PropertyRule(pieces, out) == PropertyFault::None;
}

lua::LuaRef LuaDocClass::ParameterToTable(lua_State* L, const std::string& def) const {
    // Parsed before the stack is touched, so a refused definition leaves nothing on it and no
    // StackGuard is needed.
    LuaDocNamedType p = ParseParameter(def);
    lua_createtable(L, 0, 2);
    SetString(L, "name", p.name);
    SetString(L, "type", p.type);
    return lua::LuaRef::Pop(L);
}

lua::LuaRef LuaDocClass::ReturnToTable(lua_State* L, const std::string& def) const {
    LuaDocNamedType r = ParseReturn(def);
    lua_createtable(L, 0, 2);
    if (r.named)
        SetString(L, "name", r.name);
    SetString(L, "type", r.type);
    return lua::LuaRef::Pop(L);
}

lua::LuaRef LuaDocClass::CheckPropertyDefinition(lua_State* L, const PropertyDef& p) const {
    LuaDocProperty prop = ParseProperty(p);
    lua_createtable(L, 0, 5);
    SetString(L, "name", prop.name);
    SetString(L, "type", prop.type);
    SetBool(L, "readonly", prop.readonly);
    SetBool(L, "isDeprecated", prop.isDeprecated);
    // The description is the pair's second half and is stored as it is, without parsing.
    SetString(L, "description", p.second);
    return lua::LuaRef::Pop(L);
}

lua::LuaRef LuaDocClass::FunctionToTable(lua_State* L, const LuaDocFunction& f) const {
    // A bad parameter throws while this table and the unfinished list are both on the stack; the
    // guard removes them.
    StackGuard guard(L);
    lua_createtable(L, 0, 5);
    SetString(L, "name", f.name);
    lua_createtable(L, static_cast<int>(f.params.size()), 0);
    for (const std::string& p : f.params)
        Append(L, ParameterToTable(L, p));
    lua_setfield(L, -2, "params");
    lua_createtable(L, static_cast<int>(f.returns.size()), 0);
    for (const std::string& r : f.returns)
        Append(L, ReturnToTable(L, r));
    lua_setfield(L, -2, "returns");
    SetString(L, "description", f.description);
    SetBool(L, "isDeprecated", f.isDeprecated);
    return lua::LuaRef::Pop(L);
}

lua::LuaRef LuaDocClass::PropertiesToTable(lua_State* L) const {
    StackGuard guard(L);
    lua_createtable(L, static_cast<int>(properties.size()), 0);
    for (const PropertyDef& p : properties)
        Append(L, CheckPropertyDefinition(L, p));
    return lua::LuaRef::Pop(L);
}

namespace {
// Guards nest here: when a function fails, FunctionToTable drops its own tables first, then this
// guard drops the list.
lua::LuaRef FunctionList(const LuaDocClass& c, lua_State* L, const std::vector<LuaDocFunction>& list) {
    StackGuard guard(L);
    lua_createtable(L, static_cast<int>(list.size()), 0);
    for (const LuaDocFunction& f : list)
        Append(L, c.FunctionToTable(L, f));
    return lua::LuaRef::Pop(L);
}
} // namespace

lua::LuaRef LuaDocClass::FunctionsToTable(lua_State* L) const { return FunctionList(*this, L, functions); }
lua::LuaRef LuaDocClass::ConstructorsToTable(lua_State* L) const { return FunctionList(*this, L, constructors); }
lua::LuaRef LuaDocClass::OperatorsToTable(lua_State* L) const { return FunctionList(*this, L, operators); }

// Builds a table with "Classes" and "Enums", both keyed by name. One malformed definition in any
// record makes the whole call throw, with the stack restored.
lua::LuaRef LuaDocClass::BindingsToTable(lua_State* L) {
    StackGuard guard(L);
    lua_createtable(L, 0, 2);
    lua_newtable(L);
    for (const LuaDocClass& rec : Docs().records) {
        lua_createtable(L, 0, 8);
        SetString(L, "name", rec.name);
        SetBool(L, "onServer", rec.onServer);
        SetBool(L, "onClient", rec.onClient);
        SetBool(L, "isDeprecated", rec.isDeprecated);
        rec.PropertiesToTable(L).Push(L);
        lua_setfield(L, -2, "properties");
        rec.FunctionsToTable(L).Push(L);
        lua_setfield(L, -2, "functions");
        rec.ConstructorsToTable(L).Push(L);
        lua_setfield(L, -2, "constructors");
        rec.OperatorsToTable(L).Push(L);
        lua_setfield(L, -2, "operators");
        // The class table is on top and "Classes" below it. Records with the same name share a
        // key, so the later one wins.
        lua_setfield(L, -2, rec.name.c_str());
    }
    lua_setfield(L, -2, "Classes");
    lua_newtable(L);
    for (std::uint16_t id : Docs().enumIds) {
        const YQTypeInfo* info = YQTypeGetInfo(id);
        // An id without type information is skipped here, while LuaRegEnumType refuses it.
        if (info == nullptr)
            continue;
        PushEnumTable(L, *info);
        lua_setfield(L, -2, info->name.c_str());
    }
    lua_setfield(L, -2, "Enums");
    return lua::LuaRef::Pop(L);
}

// ---- class registry ------------------------------------------------------------------------

void LuaBindClass(lua_State* L, const std::string& name) {
    // Raw: a global table with metamethods must not decide (nor raise) here.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushlstring(L, name.data(), name.size());
    int t = lua_rawget(L, -2);
    // Removes the value and the globals table before the throw, so the stack is level on both
    // paths. The name is only tested, not reserved; setting the global is up to the caller.
    lua_pop(L, 2);
    if (t != LUA_TNIL)
        throw std::runtime_error("LuaBindClass: class already registered: " + name);
}

void LuaRegEnumType(lua_State* L, std::uint16_t typeId) {
    const YQTypeInfo* info = YQTypeGetInfo(typeId);
    if (info == nullptr)
        throw std::runtime_error("LuaRegEnumType: unknown type id " + std::to_string(typeId));
    // Checked before the table is pushed, so a name clash throws with nothing left on the stack.
    LuaBindClass(L, info->name);
    PushEnumTable(L, *info);
    lua_setglobal(L, info->name.c_str());
    // Noted last, so an enum whose name was refused never enters the documentation.
    LuaDocClass::NoteExportedEnum(typeId, info->name);
}

namespace Lua {

std::uint16_t GetTypeFromStack(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
    case LUA_TNONE:
    case LUA_TNIL:
        return 135;
    case LUA_TBOOLEAN:
        return 11;
    case LUA_TNUMBER:
        // Goes by Lua's number subtype, not by the value: 3 gives 6, while 3.0 and 3.5 give 1.
        return lua_isinteger(L, idx) ? 6 : 1;
    case LUA_TSTRING:
        return 12;
    case LUA_TTABLE:
    case LUA_TUSERDATA: {
        // Only the metatable tells: a plain table's own "yqtype" field is not an engine type.
        std::uint16_t id = 133;
        // Pushes nothing when there is no metatable, hence the pop inside the branch. A relative
        // idx is valid here because nothing has been pushed yet; it must not be used further down.
        if (lua_getmetatable(L, idx)) {
            lua_pushliteral(L, "yqtype");
            // Raw, so a metatable of the metatable cannot supply the field. If it is missing or
            // not an integer, the default id stands.
            lua_rawget(L, -2);
            if (lua_isinteger(L, -1))
                id = static_cast<std::uint16_t>(static_cast<std::uint64_t>(lua_tointeger(L, -1)) & 0xFFFF);
            lua_pop(L, 2);
        }
        return id;
    }
    default:
        // Functions, threads and light userdata end up here.
        YQ_LOG_ERROR("Cannot determine YQType from Lua object");
        return 0;
    }
}

std::uint16_t GetTypeFromSolObj(const lua::LuaRef& value) {
    lua_State* L = value.State();
    // A reference without a state has nothing to push and reports the same id as nil.
    if (L == nullptr)
        return 135;
    value.Push(L);
    std::uint16_t id = GetTypeFromStack(L, -1);
    lua_pop(L, 1);
    return id;
}

std::string GetTypeNameOfObj(const lua::LuaRef& value) { return YQTypeGetName(GetTypeFromSolObj(value)); }

} // namespace Lua

} // namespace yq
