// The staged Lua annotation file against the program's own Lua states: every stub and
// field it writes is bound in a client or a server state, in the form it says ('.' or
// ':'), and every member those states bind is written, except the differences listed
// below with their reason. Also the file's content for landed classes.

#include "LuaSupport.h"

#include "Core/Script/LuaAnnotations.h"
#include "Core/Script/LuaBindCore.h"
#include "Studio/App/LuaApiFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace yq::test {
namespace {

struct FileClass {
    std::string side;                                  // the side line
    std::vector<std::string> fields;                   // in file order
    std::vector<std::string> fieldLines;               // the whole tag lines
    std::vector<std::pair<std::string, bool>> stubs;   // (name, static), in file order
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The classes of the file by name, read from their tags and stubs.
std::map<std::string, FileClass> ParseApiFile(const std::string& text) {
    static const std::regex kField(R"(^---@field (\[\"([^\"]*)\"\]|[A-Za-z_][A-Za-z0-9_]*) )");
    static const std::regex kStub(R"(^function ([A-Za-z_][A-Za-z0-9_]*)([.:])([A-Za-z_][A-Za-z0-9_]*)\()");
    static const std::regex kAssigned(R"(^([A-Za-z_][A-Za-z0-9_]*)\[\"([^\"]*)\"\] = function\((self)?)");
    std::map<std::string, FileClass> out;
    std::string side, current;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (line.rfind("-- Available on", 0) == 0) {
            side = line;
        } else if (line.rfind("---@class ", 0) == 0) {
            current = line.substr(10);
            out[current].side = side;
        } else if (line.rfind("---@enum ", 0) == 0) {
            current.clear();
        } else if (!current.empty() && std::regex_search(line, m, kField)) {
            out[current].fields.push_back(m[2].matched ? m[2].str() : m[1].str());
            out[current].fieldLines.push_back(line);
        } else if (std::regex_search(line, m, kStub)) {
            out[m[1].str()].stubs.emplace_back(m[3].str(), m[2].str() == ".");
        } else if (std::regex_search(line, m, kAssigned)) {
            out[m[1].str()].stubs.emplace_back(m[2].str(), !m[3].matched);
        }
    }
    return out;
}

const std::string& ApiText() {
    static const std::string text = ReadFile(YQ_LUAAPI_FILE);
    return text;
}

// A documented member that is not bound, or the reverse, with the reason.
struct Allowed {
    const char* cls;
    const char* member;
    const char* reason;
};

constexpr const char* kScriptEditing = "the Script component's editing members are bound but not documented";

const Allowed kAllowed[] = {
    {"VoxelDataResource", "Duplicate", "documented, never bound: a call gets Lua's error for calling a nil value"},
    {"Object", "preserveOnLuaReset", "bound, without a documentation entry"},
    {"Server", "SyncBrushAssetsToClient", "callable, but absent from the documentation"},
    // Until their rows bind and document in one place:
    {"Script", "setVarByPath", kScriptEditing},
    {"Script", "setVarAssetByPath", kScriptEditing},
    {"Script", "varListAddByPath", kScriptEditing},
    {"Script", "varListRemoveByPath", kScriptEditing},
    {"Script", "resetVarByPath", kScriptEditing},
    {"Script", "isVarOverridden", kScriptEditing},
    {"Script", "refreshScriptDefaults", kScriptEditing},
    {"Component", "id", "bound for every component, not in the Component doc class"},
    {"Client", "RequestReloadVArezedShaders", "bound, without a documentation entry"},
    {"UI", "RelativeTo", "read through the UI table; its record lists no entry for it"},
    {"UI", "RelativeToList", "read through the UI table; its record lists no entry for it"},
    {"Time", "fixedUpdatesThisFrame", "kept in the Time table, without a documentation entry"},
    // A whole class (no member named):
    {"ScriptInstance", "", "documents a script's own instance table (self), which is no global"},
};

bool IsAllowed(const std::string& cls, const std::string& member) {
    return std::any_of(std::begin(kAllowed), std::end(kAllowed),
                       [&](const Allowed& a) { return cls == a.cls && member == a.member; });
}

std::string AllowanceKey(const std::string& cls, const std::string& member) {
    return member.empty() ? cls : cls + "." + member;
}

// What a class answers, through its bases too: functions with their form, and the
// names that read as values (properties and member values such as Color.White).
struct Answers {
    std::map<std::string, bool> functions;
    std::set<std::string> values;
};

Answers AnswersOf(const std::map<std::string, lua::BoundClass>& classes, const std::string& name) {
    Answers a;
    std::vector<std::string> pending{name};
    std::set<std::string> seen;
    while (!pending.empty()) {
        const std::string n = pending.back();
        pending.pop_back();
        auto it = classes.find(n);
        if (it == classes.end() || !seen.insert(n).second)
            continue;
        for (const auto& [fn, isStatic] : it->second.functions)
            a.functions.emplace(fn, isStatic);
        a.values.insert(it->second.values.begin(), it->second.values.end());
        a.values.insert(it->second.properties.begin(), it->second.properties.end());
        pending.insert(pending.end(), it->second.bases.begin(), it->second.bases.end());
    }
    return a;
}

std::string Join(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

TEST(LuaApiFile, StubsAndFieldsAreWhatTheClientAndServerStatesBind) {
    const std::map<std::string, FileClass> file = ParseApiFile(ApiText());
    ASSERT_GT(file.size(), 40u) << "the staged file " << YQ_LUAAPI_FILE << " holds too few classes";
    std::set<std::string> boundSomewhere, notBound, notWritten, wrongForm, usedAllowances;
    for (const bool server : {false, true}) {
        LuaDocClass::LuaDocBegin();
        ProgramSide side(server);
        ASSERT_TRUE(side.opened);
        lua_State* L = side.L();
        std::map<std::string, lua::BoundClass> classes;
        for (lua::BoundClass& c : lua::BoundClasses(L))
            classes.emplace(c.name, std::move(c));
        for (const auto& [name, fc] : file) {
            const std::string where = std::string(side.Name()) + " " + name + ".";
            Answers answers;
            std::set<std::string> ownFns, ownValues;
            bool fallback = false;
            if (auto it = classes.find(name); it != classes.end()) {
                answers = AnswersOf(classes, name);
                for (const auto& [fn, isStatic] : it->second.functions)
                    ownFns.insert(fn);
                ownValues.insert(it->second.values.begin(), it->second.values.end());
                ownValues.insert(it->second.properties.begin(), it->second.properties.end());
                fallback = it->second.fallback;
            } else {
                // A global table that is no class (Time, Random): functions are static.
                lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
                lua_pushlstring(L, name.data(), name.size());
                const bool table = lua_rawget(L, -2) == LUA_TTABLE;
                if (table) {
                    lua_pushnil(L);
                    while (lua_next(L, -2) != 0) {
                        if (lua_type(L, -2) == LUA_TSTRING) {
                            const std::string k = lua_tostring(L, -2);
                            if (lua_type(L, -1) == LUA_TFUNCTION)
                                answers.functions.emplace(k, true), ownFns.insert(k);
                            else
                                answers.values.insert(k), ownValues.insert(k);
                        }
                        lua_pop(L, 1);
                    }
                }
                lua_pop(L, 2);
                if (!table)
                    continue; // side-gated: not in this side's state
            }
            boundSomewhere.insert(name);
            std::set<std::string> written;
            for (const auto& [fn, isStatic] : fc.stubs) {
                written.insert(fn);
                auto f = answers.functions.find(fn);
                if (f == answers.functions.end()) {
                    if (IsAllowed(name, fn))
                        usedAllowances.insert(name + "." + fn);
                    else
                        notBound.insert(where + fn);
                } else if (f->second != isStatic) {
                    wrongForm.insert(where + fn);
                }
            }
            for (const std::string& field : fc.fields) {
                written.insert(field);
                if (answers.values.count(field) != 0)
                    continue;
                // An index fallback answers further fields (AnyVar's "value").
                if (IsAllowed(name, field))
                    usedAllowances.insert(name + "." + field);
                else if (!fallback)
                    notBound.insert(where + field);
            }
            ownFns.erase("new"); // the constructor is written as the class's overloads
            for (const auto* own : {&ownFns, &ownValues})
                for (const std::string& m : *own) {
                    if (written.count(m) != 0)
                        continue;
                    if (IsAllowed(name, m))
                        usedAllowances.insert(name + "." + m);
                    else
                        notWritten.insert(where + m);
                }
        }
        LuaDocClass::LuaDocBegin();
    }
    EXPECT_TRUE(notBound.empty()) << "written but not bound: " << Join(notBound);
    EXPECT_TRUE(notWritten.empty()) << "bound but not written: " << Join(notWritten);
    EXPECT_TRUE(wrongForm.empty()) << "written in the other call form: " << Join(wrongForm);
    std::set<std::string> nowhere;
    for (const auto& [name, fc] : file) {
        if (boundSomewhere.count(name) != 0)
            continue;
        if (IsAllowed(name, ""))
            usedAllowances.insert(name);
        else
            nowhere.insert(name);
    }
    EXPECT_TRUE(nowhere.empty()) << "classes bound on neither side: " << Join(nowhere);
    for (const Allowed& a : kAllowed)
        EXPECT_EQ(usedAllowances.count(AllowanceKey(a.cls, a.member)), 1u)
            << AllowanceKey(a.cls, a.member) << " no longer differs: drop its allowance";
}

// The stub names of a class, in file order.
std::vector<std::string> StubNames(const FileClass& c) {
    std::vector<std::string> names;
    for (const auto& [fn, isStatic] : c.stubs)
        names.push_back(fn);
    return names;
}

TEST(LuaApiFile, LandedClassesAreWrittenInDocumentationOrder) {
    const std::map<std::string, FileClass> file = ParseApiFile(ApiText());
    ASSERT_EQ(file.count("YQ"), 1u);
    const FileClass& yq = file.at("YQ");
    EXPECT_EQ(yq.stubs.size(), 55u);
    ASSERT_EQ(yq.fields, std::vector<std::string>{"clientID"});
    EXPECT_EQ(yq.fieldLines[0].rfind("---@field clientID number readonly ", 0), 0u) << yq.fieldLines[0];
    // Documentation order is the record's: compare with a registration pass.
    RegisterTypesOnce();
    const studio::LuaApiPass pass = studio::RunLuaApiPass(true);
    auto record = std::find_if(pass.records.begin(), pass.records.end(),
                               [](const LuaDocClass& r) { return r.name == "YQ"; });
    ASSERT_NE(record, pass.records.end());
    std::vector<std::string> documented;
    for (const LuaDocFunction& f : record->functions)
        if (std::find(documented.begin(), documented.end(), f.name) == documented.end())
            documented.push_back(f.name);
    EXPECT_EQ(StubNames(yq), documented);

    const std::vector<std::string> vec2 = StubNames(file.at("Vec2"));
    ASSERT_GE(vec2.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(vec2.begin(), vec2.begin() + 4),
              (std::vector<std::string>{"Len", "Length", "Copy", "SqrLength"}));
    const std::vector<std::string> vec2i = StubNames(file.at("Vec2i"));
    ASSERT_GE(vec2i.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(vec2i.begin(), vec2i.begin() + 4),
              (std::vector<std::string>{"Len", "Length", "SqrLength", "Copy"}));
    // Constructors: Vec2's return a Vec2, Vec2i's nothing.
    EXPECT_NE(ApiText().find("---@overload fun(x: number, y: number): Vec2\n"), std::string::npos);
    EXPECT_NE(ApiText().find("---@overload fun(x: number, y: number)\n"), std::string::npos);

    EXPECT_EQ(file.at("Server").side, "-- Available on the server only.");
    EXPECT_EQ(file.at("Server").stubs.size(), 57u);
    EXPECT_EQ(file.at("ServerSceneSettings").fields.size(), 14u);
    EXPECT_EQ(file.at("Client").side, "-- Available on the client only.");
    EXPECT_EQ(file.at("Vec3").side, "-- Available on client and server.");
}


// Where two texts first differ (their size when one is the other's start).
std::size_t FirstDifference(const std::string& a, const std::string& b) {
    const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(m.first - a.begin());
}

// The writer joins the definitions the registration pass split and kept: the file is the
// one it writes when it splits every definition itself, byte for byte. A record changed
// after the pass is split again, and writes what it holds now.
TEST(LuaApiFile, KeptSplitsWriteTheBytesOfSplittingAfresh) {
    RegisterTypesOnce();
    const studio::LuaApiPass client = studio::RunLuaApiPass(true);
    const studio::LuaApiPass server = studio::RunLuaApiPass(false);
    std::vector<LuaDocClass> kept = MergeLuaDocRecords(client.records, server.records);
    ASSERT_GT(kept.size(), 40u);
    for (const LuaDocClass& r : kept)
        EXPECT_NE(r.split, nullptr) << r.name << " kept no split";
    std::vector<std::uint16_t> ids = client.enumIds;
    ids.insert(ids.end(), server.enumIds.begin(), server.enumIds.end());
    LuaMemberForms forms = client.forms;
    for (const auto& [cls, fns] : server.forms)
        for (const auto& [fn, form] : fns)
            forms[cls].emplace(fn, form);
    auto afresh = [](std::vector<LuaDocClass> records) {
        for (LuaDocClass& r : records)
            r.split.reset();
        return records;
    };

    const std::string fromKept = WriteLuaAnnotations(kept, ids, forms);
    const std::string fromFresh = WriteLuaAnnotations(afresh(kept), ids, forms);
    EXPECT_EQ(fromKept.size(), fromFresh.size());
    EXPECT_TRUE(fromKept == fromFresh) << "first difference at byte " << FirstDifference(fromKept, fromFresh);
    EXPECT_TRUE(fromKept == studio::LuaApiText(client, server));
    EXPECT_TRUE(fromKept == ApiText()) << "first difference at byte " << FirstDifference(fromKept, ApiText());

    // Changed after the pass: a property's definition, a parameter's, a return's and a
    // whole added function, each in a record that keeps its old split.
    auto withProps = std::find_if(kept.begin(), kept.end(), [](const LuaDocClass& r) {
        return !r.properties.empty() && r.split != nullptr;
    });
    // A function with parameters and returns whose name is its own (one stub, with tags).
    auto lone = [](auto& r) {
        return std::find_if(r.functions.begin(), r.functions.end(), [&](const LuaDocFunction& fn) {
            return !fn.params.empty() && !fn.returns.empty() &&
                   std::count_if(r.functions.begin(), r.functions.end(),
                                 [&](const LuaDocFunction& g) { return g.name == fn.name; }) == 1;
        });
    };
    auto withParams =
        std::find_if(kept.begin(), kept.end(), [&](LuaDocClass& r) { return lone(r) != r.functions.end(); });
    ASSERT_NE(withProps, kept.end());
    ASSERT_NE(withParams, kept.end());
    withProps->properties.Edit([](auto& ps) { ps[0].first = "changedField: int[]: readonly"; });
    const auto at = static_cast<std::size_t>(lone(*withParams) - withParams->functions.begin());
    withParams->functions.Edit([&](auto& fns) {
        fns[at].params.back() = "changedParam: double";
        fns[at].returns.back() = "changedReturn: bool";
    });
    withParams->functions.Add({"AddedFunction", {"a: float"}, {"int"}, "", false});
    const std::string changed = WriteLuaAnnotations(kept, ids, forms);
    EXPECT_TRUE(changed == WriteLuaAnnotations(afresh(kept), ids, forms))
        << "first difference at byte " << FirstDifference(changed, WriteLuaAnnotations(afresh(kept), ids, forms));
    EXPECT_NE(changed.find("---@field changedField integer[] readonly"), std::string::npos);
    EXPECT_NE(changed.find("---@param changedParam number\n"), std::string::npos);
    EXPECT_NE(changed.find("---@return boolean changedReturn\n"), std::string::npos);
    EXPECT_NE(changed.find("---@param a number\n---@return integer\n"), std::string::npos);

    // Functions renamed after the pass, their definitions untouched: the kept split's
    // names, stub forms and same-name groups are the old names', so the record is split
    // again. One takes the name of the entry before it (one stub with an overload), one a
    // keyword (a quoted key), one a name of its own.
    auto renamed = std::find_if(kept.begin(), kept.end(), [&](const LuaDocClass& r) {
        return &r != &*withProps && &r != &*withParams && r.functions.size() >= 3 &&
               r.functions[0].name != r.functions[1].name && r.split != nullptr;
    });
    ASSERT_NE(renamed, kept.end());
    const std::string cls = renamed->name;
    renamed->functions.Edit([](auto& fns) {
        fns[1].name = fns[0].name;
        fns[2].name = "end";
    });
    const std::string again = WriteLuaAnnotations(kept, ids, forms);
    const std::string againFresh = WriteLuaAnnotations(afresh(kept), ids, forms);
    EXPECT_TRUE(again == againFresh) << "first difference at byte " << FirstDifference(again, againFresh);
    EXPECT_NE(again.find(cls + "[\"end\"] = function("), std::string::npos) << cls;
    EXPECT_NE(again, changed);
}


// Every record of both passes, merged as the file's writer gets them, is written from the
// split its registration kept, never split again: each record is written alone with a
// marker put into its kept split only (its definitions untouched), and the marker must be
// in the text. The same record with one definition changed is split afresh: its text is
// the one written with no split at all, without the marker.
TEST(LuaApiFile, EveryMergedRecordIsWrittenFromItsKeptSplit) {
    RegisterTypesOnce();
    const studio::LuaApiPass client = studio::RunLuaApiPass(true);
    const studio::LuaApiPass server = studio::RunLuaApiPass(false);
    for (const std::vector<LuaDocClass>* side : {&client.records, &server.records})
        for (const LuaDocClass& r : *side)
            EXPECT_NE(r.split, nullptr) << r.name << " kept no split at registration";
    const std::vector<LuaDocClass> merged = MergeLuaDocRecords(client.records, server.records);
    LuaMemberForms forms = client.forms;
    for (const auto& [cls, fns] : server.forms)
        for (const auto& [fn, form] : fns)
            forms[cls].emplace(fn, form);
    const std::string marker = "KeptSplitMarker";

    std::size_t checked = 0;
    for (const LuaDocClass& rec : merged) {
        ASSERT_NE(rec.split, nullptr) << rec.name;
        // The first written type of the record: its first property's, else the first
        // return's or parameter's of its functions (a vararg parameter's type is fixed).
        LuaDocSplit marked = *rec.split;
        // The definition it comes from, changed to a type of the same meaning written
        // otherwise.
        std::string* type = nullptr;
        std::function<void(LuaDocClass&)> changeDefinition;
        if (!marked.properties.empty()) {
            type = &marked.properties[0].type;
            changeDefinition = [](LuaDocClass& c) { c.properties.Edit([](auto& ps) { ps[0].first += " "; }); };
        } else {
            for (std::size_t i = 0; i < marked.functions.size() && type == nullptr; ++i) {
                if (!marked.functions[i].returns.empty()) {
                    type = &marked.functions[i].returns[0].type;
                    changeDefinition = [i](LuaDocClass& c) {
                        c.functions.Edit([i](auto& fns) { fns[i].returns[0] += " "; });
                    };
                } else if (!marked.functions[i].params.empty() && marked.functions[i].params[0].name != "...") {
                    type = &marked.functions[i].params[0].type;
                    changeDefinition = [i](LuaDocClass& c) {
                        c.functions.Edit([i](auto& fns) { fns[i].params[0] += " "; });
                    };
                }
            }
        }
        if (type == nullptr)
            continue; // nothing split to write
        ++checked;
        *type = marker;
        LuaDocClass kept = rec;
        kept.split = std::make_shared<const LuaDocSplit>(marked);
        const std::string fromKept = WriteLuaAnnotations({kept}, {}, forms);
        EXPECT_NE(fromKept.find(marker), std::string::npos) << rec.name << " was split again";
        EXPECT_EQ(WriteLuaAnnotations({rec}, {}, forms).find(marker), std::string::npos) << rec.name;

        // Its definition changed after the pass: the kept split no longer stands for it.
        LuaDocClass changed = kept;
        changeDefinition(changed);
        LuaDocClass plain = changed;
        plain.split.reset();
        const std::string fromChanged = WriteLuaAnnotations({changed}, {}, forms);
        EXPECT_EQ(fromChanged.find(marker), std::string::npos) << rec.name << " wrote a split of old definitions";
        EXPECT_TRUE(fromChanged == WriteLuaAnnotations({plain}, {}, forms)) << rec.name;
    }
    EXPECT_GT(checked, merged.size() / 2);
}

} // namespace
} // namespace yq::test
