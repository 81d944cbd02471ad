// Tables with many keys: a declaration a script writes, or a table node a file holds,
// may name hundreds of thousands of variables. Listing each key once in the edit order
// must not take time that grows with the square of the key count (a linear scan per key
// makes 1.25 * 10^11 key compares for 500,000 keys, minutes past the guard below; a
// million keys would hold the program for a quarter of an hour); the linear listing
// takes a few seconds.

#include "VarsTestUtil.h"

#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaState.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace varstest;

namespace {

constexpr int kKeys = 500'000;

void SetReadMode(XNode& n) {
    n.readMode = 1;
    for (size_t i = 0; i < n.ChildCount(); ++i) SetReadMode(*n.Child(i));
}

// The all-fields declaration of a table with kKeys text keys, as a script makes it
// in the program's kind of state; exits 0 when the table came out with every key listed
// once in its edit order.
[[noreturn]] void DeclareManyKeys() {
    alarm(120); // only a hang reaches this deadline; the signal ends the child
    EnsureTypes();
    RegisterAnyVarType();
    const auto dir = std::filesystem::temp_directory_path() / ("yq_manykeys_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const FilePath folder = FilePath::FromUtf8(dir.generic_string());
    LuaState state(false, nullptr);
    if (!state.OpenLua(folder, folder)) std::_Exit(3);
    VarTable::LuaReg(state.L());
    std::string error;
    lua::CallResult r = state.DoScript("local t = {} for i = 1, " + std::to_string(kKeys) +
                                           " do t['k' .. i] = i end local v = VarTable(t) return #v.editOrder",
                                       error);
    std::filesystem::remove_all(dir);
    if (!error.empty() || r.Count() < 1) std::_Exit(4);
    std::_Exit(lua_tointeger(state.L(), r.Index(0)) == kKeys ? 0 : 5);
}

// The node form of a table with kKeys entries read back (its "EditOrder" present,
// as the writer leaves it); exits 0 when every key is listed once.
[[noreturn]] void ReadManyKeyNode() {
    alarm(120);
    EnsureTypes();
    XNode node;
    {
        VarTable t;
        for (int i = 0; i < kKeys; ++i) t.SetValue("k" + std::to_string(i), Int(i));
        t.XSer(node);
    }
    SetReadMode(node);
    VarTable back;
    back.XSer(node);
    std::_Exit(back.values.size() == std::size_t(kKeys) && back.editOrder.size() == std::size_t(kKeys) ? 0 : 5);
}

TEST(VarsManyKeys, AllFieldsDeclarationOfManyKeysEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EnsureTypes();
    EXPECT_EXIT(DeclareManyKeys(), ::testing::ExitedWithCode(0), "");
}

TEST(VarsManyKeys, NodeFormOfManyKeysReadsBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EnsureTypes();
    EXPECT_EXIT(ReadManyKeyNode(), ::testing::ExitedWithCode(0), "");
}

} // namespace
