// The number and table rules that every bound function shows at the Lua boundary.

#include "Support.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaTableArg.h"

#include <cstdint>
#include <limits>

namespace {

// Most of the bound functions hand their argument straight back, so a failure points to the
// conversion at the boundary and not to the function.
class BoundaryRulesTest : public yqtest::LuaValuesTest {
protected:
    void SetUp() override {
        LuaValuesTest::SetUp();
        RegisterValueUsertypes();
        using yq::lua::SetGlobalFunction;
        SetGlobalFunction(L, "int32", [](int32_t v) { return v; });
        SetGlobalFunction(L, "int64", [](int64_t v) { return v; });
        SetGlobalFunction(L, "float", [](float v) { return v; });
        // Takes a signed integer because Lua has no unsigned one; the cast then yields results
        // that a script could not pass in, such as 2^64 - 1 from -1.
        SetGlobalFunction(L, "u64", [](int64_t bits) { return static_cast<uint64_t>(bits); });
        SetGlobalFunction(L, "tablekind", [](const yq::LuaTableArg& t) { return t.ref.Type(); });
    }
};

// The Lua subtype decides, not the numeric value: 2.0 is refused although it is whole. Size is not
// checked for int32: 4294967297 is 2^32 + 1, so its low 32 bits give 1.
TEST_F(BoundaryRulesTest, IntegerParametersTakeOnlyLuaIntegers) {
    EXPECT_EQ(Run("assert(int32(2) == 2)"), "");
    EXPECT_EQ(Run("assert(int32(4294967297) == 1, 'low 32 bits')"), "");
    EXPECT_EQ(Run("assert(int32(-1) == -1 and int64(math.mininteger) == math.mininteger)"), "");
    for (const char* bad : {"int32(2.0)", "int32('2')", "int64(2.5)"}) {
        const std::string err = Run(bad);
        EXPECT_NE(err.find("not a numeric type that fits exactly an integer (number maybe has significant decimals)"),
                  std::string::npos)
            << bad << ": " << err;
    }
}

TEST_F(BoundaryRulesTest, FloatParametersTakeAnyNumberButNoText) {
    EXPECT_EQ(Run("local f = float(3); assert(f == 3 and math.type(f) == 'float')"), "");
    const std::string err = Run("float('3')");
    EXPECT_NE(err.find("stack index 1, expected number, received string: not a numeric type"), std::string::npos)
        << err;
}

// math.maxinteger is the largest result that passes. From -1 the function returns 2^64 - 1, which
// raises an error instead of wrapping back to -1.
TEST_F(BoundaryRulesTest, Uint64ResultsAboveTheLuaRangeRaise) {
    EXPECT_EQ(Run("assert(u64(math.maxinteger) == math.maxinteger)"), "");
    EXPECT_NE(Run("u64(-1)").find("integer value will be misrepresented in lua"), std::string::npos);
}

// The functions return the raw Lua type code, which shows that a userdata arrives as itself and is
// not converted to a table.
TEST_F(BoundaryRulesTest, TableParametersTakeTablesAndUserdata) {
    EXPECT_EQ(Run("assert(tablekind({}) == 5)"), ""); // LUA_TTABLE
    EXPECT_EQ(Run("assert(tablekind(Vec3(1, 2, 3)) == 7)"), ""); // LUA_TUSERDATA
    for (const char* bad : {"tablekind(1)", "tablekind('t')", "tablekind(nil)", "tablekind(print)"}) {
        const std::string err = Run(bad);
        EXPECT_NE(err.find("expected table, received"), std::string::npos) << err;
        EXPECT_NE(err.find("value is not a table or a userdata that can behave like one"), std::string::npos)
            << bad << ": " << err;
    }
}

} // namespace
