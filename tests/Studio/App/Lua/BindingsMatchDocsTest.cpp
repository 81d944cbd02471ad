// Every class registered in the client's and the server's own states binds exactly what
// its doc record lists, so the annotation file written from the records never drifts
// from what scripts can call. The differences allowed are listed with their reason.

#include "LuaSupport.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace yq::test {
namespace {

std::string PropertyName(const std::string& definition) {
    std::string name = definition.substr(0, definition.find(':'));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

// A documented member that is not bound, or the reverse, with the reason it may differ.
struct Allowed {
    const char* side; // "client", "server" or "" for both
    const char* cls;
    const char* member;
    const char* reason;
};

constexpr const char* kScriptEditing = "the Script component's editing members are bound but not documented";

const Allowed kAllowed[] = {
    {"", "Script", "setVarByPath", kScriptEditing},
    {"", "Script", "setVarAssetByPath", kScriptEditing},
    {"", "Script", "varListAddByPath", kScriptEditing},
    {"", "Script", "varListRemoveByPath", kScriptEditing},
    {"", "Script", "resetVarByPath", kScriptEditing},
    {"", "Script", "isVarOverridden", kScriptEditing},
    {"", "Script", "refreshScriptDefaults", kScriptEditing},
    {"", "VoxelDataResource", "Duplicate", "documented, never bound: a call gets Lua's error for calling a nil value"},
    {"", "Component", "id", "bound for every component, not in the Component doc class"},
    {"", "Object", "preserveOnLuaReset", "bound, without a documentation entry"},
    {"server", "Server", "SyncBrushAssetsToClient", "bound for the studio's scripts, without a documentation entry"},
    {"client", "Client", "RequestReloadVArezedShaders", "bound for older scripts, without a documentation entry"},
    {"client", "UI", "RelativeTo", "read through the UI table; its record lists no entry for it"},
    {"client", "UI", "RelativeToList", "read through the UI table; its record lists no entry for it"},
};

bool IsAllowed(const std::string& side, const std::string& cls, const std::string& member) {
    return std::any_of(std::begin(kAllowed), std::end(kAllowed), [&](const Allowed& a) {
        return (a.side[0] == '\0' || side == a.side) && cls == a.cls && member == a.member;
    });
}

// "Class.member" for every difference of one kind that is not allowed.
std::set<std::string> Unexplained(const std::string& side, const std::string& cls, const std::set<std::string>& a,
                                  const std::set<std::string>& b) {
    std::set<std::string> out;
    for (const std::string& m : a)
        if (b.count(m) == 0 && !IsAllowed(side, cls, m))
            out.insert(cls + "." + m);
    return out;
}

std::string Join(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

// Pushes a table of every bound class of the state by its name, for the classes the
// registry still holds; the others are found through their global, which for Client,
// Server, YQ and Input is the side's object (its class is walked through it).
void PushClassesByName(lua_State* L) {
    lua_createtable(L, 0, 128);
    const int classes = lua_gettop(L);
    std::vector<std::string> members, props;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        if (lua_type(L, -1) == LUA_TTABLE && lua::ClassMemberNames(L, -1, members, props, nullptr)) {
            if (lua_getfield(L, -1, "__name") == LUA_TSTRING) {
                lua_pushvalue(L, -2);
                lua_setfield(L, classes, lua_tostring(L, -2));
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
}

// Whether the class at classIdx answers `name` through its bases (a member a component
// class inherits from "Component"): a base function is found, a base property raises its
// self check when read from the class table; an unknown name reads as nil.
bool ReachedThroughBases(lua_State* L, int classIdx, const std::string& name) {
    classIdx = lua_absindex(L, classIdx);
    lua_pushcfunction(L, [](lua_State* S) {
        lua_gettable(S, 1);
        return 1;
    });
    lua_pushvalue(L, classIdx);
    lua_pushlstring(L, name.data(), name.size());
    const bool raised = lua_pcall(L, 2, 1, 0) != LUA_OK;
    const bool found = raised || !lua_isnil(L, -1);
    lua_pop(L, 1);
    return found;
}

class BindingsMatchDocs : public ::testing::TestWithParam<bool> {};

TEST_P(BindingsMatchDocs, EveryRegisteredClassBindsWhatItsRecordLists) {
    LuaDocClass::LuaDocBegin();
    ProgramSide side(GetParam());
    ASSERT_TRUE(side.opened);
    lua_State* L = side.L();
    std::set<std::string> undocumentedFns, unboundFns, undocumentedProps, unboundProps, usedAllowances;
    int checked = 0;
    PushClassesByName(L);
    const int classes = lua_gettop(L);
    for (const LuaDocClass& rec : LuaDocClass::Records()) {
        lua_pushnil(L); // keeps the two pops below alike for both lookups
        if (lua_getfield(L, classes, rec.name.c_str()) == LUA_TNIL) {
            lua_pop(L, 1);
            lua_getglobal(L, rec.name.c_str());
        }
        std::vector<std::string> members, props;
        bool fallback = false;
        const bool isClass = lua::ClassMemberNames(L, -1, members, props, &fallback);
        if (!isClass) {
            lua_pop(L, 2);
            continue; // records of plain tables (Time, Random) bind no class
        }
        ++checked;
        std::set<std::string> boundFns(members.begin(), members.end()), boundProps(props.begin(), props.end());
        // What the class inherits counts as bound where its record documents it.
        for (const LuaDocFunction& f : rec.functions)
            if (boundFns.count(f.name) == 0 && ReachedThroughBases(L, -1, f.name))
                boundFns.insert(f.name);
        for (const auto& p : rec.properties)
            if (const std::string n = PropertyName(p.first); boundProps.count(n) == 0 && ReachedThroughBases(L, -1, n))
                boundProps.insert(n);
        lua_pop(L, 2);
        boundFns.erase("new"); // the constructor is documented as such
        std::set<std::string> docFns, docProps;
        for (const LuaDocFunction& f : rec.functions)
            docFns.insert(f.name);
        for (const auto& p : rec.properties)
            docProps.insert(PropertyName(p.first));
        // Static values of a class (Color.White) are members documented as properties.
        for (auto it = boundFns.begin(); it != boundFns.end();) {
            if (docProps.count(*it) != 0 && docFns.count(*it) == 0) {
                boundProps.insert(*it);
                it = boundFns.erase(it);
            } else {
                ++it;
            }
        }
        // An allowance counts where the member is still documented or bound, not both.
        for (const auto* names : {&docFns, &docProps, &boundFns, &boundProps})
            for (const std::string& m : *names) {
                const bool documented = docFns.count(m) != 0 || docProps.count(m) != 0;
                const bool bound = boundFns.count(m) != 0 || boundProps.count(m) != 0;
                if (documented != bound && IsAllowed(side.Name(), rec.name, m))
                    usedAllowances.insert(rec.name + "." + m);
            }
        undocumentedFns.merge(Unexplained(side.Name(), rec.name, boundFns, docFns));
        unboundFns.merge(Unexplained(side.Name(), rec.name, docFns, boundFns));
        undocumentedProps.merge(Unexplained(side.Name(), rec.name, boundProps, docProps));
        // A class with an index fallback serves further properties through it (AnyVar's
        // "value"); those must still be documented, which the check above covers.
        if (!fallback)
            unboundProps.merge(Unexplained(side.Name(), rec.name, docProps, boundProps));
    }
    lua_pop(L, 1);
    EXPECT_TRUE(undocumentedFns.empty()) << side.Name() << ": functions without doc entry: " << Join(undocumentedFns);
    EXPECT_TRUE(unboundFns.empty()) << side.Name() << ": documented functions not bound: " << Join(unboundFns);
    EXPECT_TRUE(undocumentedProps.empty()) << side.Name()
                                           << ": properties without doc entry: " << Join(undocumentedProps);
    EXPECT_TRUE(unboundProps.empty()) << side.Name() << ": documented properties not bound: " << Join(unboundProps);
    // An allowance no longer needed is taken out of the list.
    for (const Allowed& a : kAllowed) {
        if (a.side[0] != '\0' && std::string(side.Name()) != a.side)
            continue;
        EXPECT_EQ(usedAllowances.count(std::string(a.cls) + "." + a.member), 1u)
            << a.cls << "." << a.member << " is gone from the class and its record: drop its allowance";
    }
    // The application's classes are walked, not only the core's.
    EXPECT_GE(checked, 40) << side.Name();
    LuaDocClass::LuaDocBegin();
}

INSTANTIATE_TEST_SUITE_P(Sides, BindingsMatchDocs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Server" : "Client"; });

} // namespace
} // namespace yq::test
