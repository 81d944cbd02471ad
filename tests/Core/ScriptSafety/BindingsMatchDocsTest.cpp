// Every registered class binds exactly what its doc record lists, so the annotation file
// written from the records never drifts from what scripts can call.

#include "AllClasses.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

std::string PropertyName(const std::string& definition) {
    std::string name = definition.substr(0, definition.find(':'));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

std::string Join(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

TEST(BindingsMatchDocs, EveryRegisteredClassBindsWhatItsRecordLists) {
    yq::lua::OwnedState owned;
    lua_State* L = owned.Get();
    yq::LuaDocClass::LuaDocBegin();
    alltest::RegisterAll(L);
    int checked = 0;
    for (const yq::LuaDocClass& rec : yq::LuaDocClass::Records()) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_getfield(L, -1, rec.name.c_str());
        std::vector<std::string> members, props;
        bool fallback = false;
        const bool isClass = yq::lua::ClassMemberNames(L, -1, members, props, &fallback);
        lua_pop(L, 2);
        if (!isClass)
            continue; // records of plain tables (Time, Input) bind no class
        ++checked;
        std::set<std::string> boundFns(members.begin(), members.end()), boundProps(props.begin(), props.end());
        boundFns.erase("new"); // the constructor is documented as such
        std::set<std::string> docFns, docProps;
        for (const yq::LuaDocFunction& f : rec.functions)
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
        std::set<std::string> undocumented, unbound;
        std::set_difference(boundFns.begin(), boundFns.end(), docFns.begin(), docFns.end(),
                            std::inserter(undocumented, undocumented.end()));
        std::set_difference(docFns.begin(), docFns.end(), boundFns.begin(), boundFns.end(),
                            std::inserter(unbound, unbound.end()));
        EXPECT_TRUE(undocumented.empty()) << rec.name << ": functions without doc entry: " << Join(undocumented);
        EXPECT_TRUE(unbound.empty()) << rec.name << ": documented functions not bound: " << Join(unbound);
        undocumented.clear();
        unbound.clear();
        std::set_difference(boundProps.begin(), boundProps.end(), docProps.begin(), docProps.end(),
                            std::inserter(undocumented, undocumented.end()));
        std::set_difference(docProps.begin(), docProps.end(), boundProps.begin(), boundProps.end(),
                            std::inserter(unbound, unbound.end()));
        EXPECT_TRUE(undocumented.empty()) << rec.name << ": properties without doc entry: " << Join(undocumented);
        // A class with an index fallback serves further properties through it (AnyVar's
        // "value"); those must still be documented, which the first check covers.
        if (!fallback) {
            EXPECT_TRUE(unbound.empty()) << rec.name << ": documented properties not bound: " << Join(unbound);
        }
    }
    EXPECT_GE(checked, 5); // CommandLine, AnyVar, VarTable, VarList, VarEnum at least
    yq::LuaDocClass::LuaDocBegin();
}

} // namespace
