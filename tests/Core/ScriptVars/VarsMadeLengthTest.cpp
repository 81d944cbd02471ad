// Declarations whose length a script makes up: the length operator of an options list,
// a "_serialize" list or an "_editOrder" list may answer any integer, and a metamethod
// that is a library function (rawget) answers it without running a single Lua
// instruction. The constructors must still end, with an error or a result, in the
// program's own Lua state (its instruction and memory limits installed).

#include "VarsTestUtil.h"

#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaState.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <filesystem>
#include <string>

using namespace varstest;

namespace {

// A list whose length is 2^62, answered by rawget(list, list): no Lua code runs for it.
constexpr const char* kMadeList =
    "local function made() local u = setmetatable({}, {__len = rawget}) u[u] = 1 << 62 return u end ";

struct MadeLengthCase {
    const char* name;
    const char* code;
};

const MadeLengthCase kCases[] = {
    {"plain options", "return pcall(VarEnum, {'a', 'b'}, 'b')"}, // the harness itself: ends at once
    {"enum options", "return pcall(VarEnum, made(), 'a')"},
    {"serialize list", "return pcall(VarTable, {_serialize = made()})"},
    {"edit order list", "return pcall(VarTable, {x = 1, _editOrder = made()})"},
    {"nested declaration", "return pcall(VarTable, {inner = {y = 2, _editOrder = made()}})"},
};

void PrintTo(const MadeLengthCase& c, std::ostream* os) { *os << c.name; }

class VarsMadeLength : public ::testing::TestWithParam<MadeLengthCase> {};

// Runs the case in the program's kind of state and exits 0 once the call returned.
[[noreturn]] void RunToTheEnd(const char* code) {
    // Only a hang reaches this deadline; the child is then ended by the signal.
    alarm(60);
    EnsureTypes();
    RegisterAnyVarType();
    const auto dir = std::filesystem::temp_directory_path() / ("yq_madelen_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const FilePath folder = FilePath::FromUtf8(dir.generic_string());
    LuaState state(false, nullptr);
    if (!state.OpenLua(folder, folder))
        std::_Exit(3);
    lua_State* L = state.L();
    AnyVar::LuaReg(L);
    VarTable::LuaReg(L);
    VarList::LuaReg(L);
    VarEnum::LuaReg(L);
    std::string error;
    state.DoScript(std::string(kMadeList) + code, error);
    std::filesystem::remove_all(dir);
    std::_Exit(0);
}

TEST_P(VarsMadeLength, EndsWithAnErrorOrAResult) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunToTheEnd(GetParam().code), ::testing::ExitedWithCode(0), "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Declarations, VarsMadeLength, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MadeLengthCase>& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == ' ') c = '_';
                             return n;
                         });

} // namespace
