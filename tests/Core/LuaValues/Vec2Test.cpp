// Vec2 and Vec2i as scripts see them: overloads, mixed operands, integer rules, text
// forms, in-place members and doc records.

#include "Fixture.h"

namespace {

using lvtest::kNoMatch;

// Lua chunks drive the checks here, run through the base fixture, whose Lua state is L. Value
// cases pair an expression with the text of its result, behaviour cases carry their own Lua
// assert, and error cases pair a chunk with message text. Where the whole message matters, a test
// compares the result of Run itself, since the texts given to CheckErrors leave out the position.
class Vec2Test : public lvtest::LuaValues {};

TEST_F(Vec2Test, ConstructorsByCountAndKind) {
    // Float to integer conversion drops the fraction toward zero (1.9 gives 1, -1.9 gives -1), and
    // NaN or a value out of range gives the smallest 32-bit integer. A Lua integer that is too
    // wide keeps its low 32 bits: 4294967297 is 2^32 + 1, so both components become 1. Larger
    // vectors give up their trailing components.
    CheckTable({
        {"Vec2()", "Vec2(0,0)"},
        {"Vec2(3)", "Vec2(3,3)"},
        {"Vec2(1, 2)", "Vec2(1,2)"},
        {"Vec2(Vec2i(1, 2))", "Vec2(1,2)"},
        {"Vec2(Vec3(1, 2, 3))", "Vec2(1,2)"},
        {"Vec2(Vec4(1, 2, 3, 4))", "Vec2(1,2)"},
        {"Vec2(Vec3i(5, 6, 7))", "Vec2(5,6)"},
        {"Vec2i()", "Vec2i(0,0)"},
        {"Vec2i(3)", "Vec2i(3,3)"},
        {"Vec2i(Vec2(1.9, -1.9))", "Vec2i(1,-1)"},
        {"Vec2i(Vec2(0/0, 1e20))", "Vec2i(-2147483648,-2147483648)"},
        {"Vec2i(4294967297)", "Vec2i(1,1)"},
        {"Vec2i(Vec3i(7, 8, 9))", "Vec2i(7,8)"},
        {"Vec2i(Vec4i(7, 8, 9, 1))", "Vec2i(7,8)"},
    });
    // Integer arguments are chosen by Lua subtype, not by value: 2.0 is a float and is refused
    // although it is whole. Strings are not converted either, unlike in Lua's own arithmetic.
    CheckErrors({
        {"return Vec2i(2.0)", kNoMatch},
        {"return Vec2i(2.5)", kNoMatch},
        {"return Vec2i(1, 2.0)", kNoMatch},
        {"return Vec2('1')", kNoMatch},
        {"return Vec2(1, 2, 3)", kNoMatch},
        {"return Vec2.new(1, 2)", "sol: cannot call this constructor (tagged as non-constructible)"},
    });
}

TEST_F(Vec2Test, ArithmeticOverloadsAndMixedOperands) {
    // Between two vectors the left operand sets the result type, and a Vec2 on the right of a
    // Vec2i is truncated before the sum: 5 + (-0.9) gives 5 because -0.9 becomes 0 first, while
    // truncating 4.1 would give 4. Remainders keep the sign of the dividend, so -1 % 3 is -1 where
    // plain Lua gives 2. Shift counts use their low five bits: 33 shifts by 1, and -1 shifts by
    // 31, which turns 1 into -2147483648.
    CheckTable({
        {"Vec2(1, 2) + 3", "Vec2(4,5)"},
        {"3 - Vec2(1, 2)", "Vec2(2,1)"},
        {"Vec2(1, 2) + Vec2i(1, 1)", "Vec2(2,3)"},
        {"Vec2i(1, 1) + Vec2(1.9, -1.9)", "Vec2i(2,0)"},
        {"Vec2i(5, 5) + Vec2(0.9, -0.9)", "Vec2i(5,5)"},
        {"Vec2i(1, 2) + 2", "Vec2i(3,4)"},
        {"Vec2i(1, 2) + 4294967297", "Vec2i(2,3)"},
        {"Vec2i(7, -7) / Vec2i(2, 2)", "Vec2i(3,-3)"},
        {"Vec2i(-2147483648, 4) / -1", "Vec2i(-2147483648,-4)"},
        {"Vec2(-1, 5) % 3", "Vec2(-1,2)"},
        {"Vec2i(2147483647, 0) + 1", "Vec2i(-2147483648,1)"},
        {"-Vec2i(-2147483648, 5)", "Vec2i(-2147483648,-5)"},
        {"Vec2i(1, -8) << 33", "Vec2i(2,-16)"},
        {"Vec2i(1, 1) << -1", "Vec2i(-2147483648,-2147483648)"},
        {"Vec2i(-8, 8) >> 1", "Vec2i(-4,4)"},
        {"1 << Vec2i(3, 4)", "Vec2i(8,16)"},
        {"Vec2i(6, 3) & 5", "Vec2i(4,1)"},
        {"~Vec2i(0, -1)", "Vec2i(-1,0)"},
        {"Vec2(2, 3) ^ Vec2i(2, 0)", "Vec2(4,1)"},
        {"2 ^ Vec2(3, 0.5)", "Vec2(8,1.4142135)"},
        {"-Vec2(0, 1)", "Vec2(-0,-1)"},
        {"Vec2(0.1, 3)", "Vec2(0.1,3)"},
        {"Vec2(1e20, 0)", "Vec2(1e+20,0)"},
        {"Vec2i(-3, 7)", "Vec2i(-3,7)"},
    });
}

TEST_F(Vec2Test, DivisionTextsStayOnTheirPaths) {
    // The wording depends on the type: Vec2 says "Division by 0" and Vec2i says "Division by
    // zero". The zero test sees the converted divisor. 1e-50 is too small for a single-precision
    // float and becomes 0, and the 0.5 in Vec2(0.5, 2) truncates to 0 for a Vec2i. One zero
    // component is enough to raise the error.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"return Vec2(1, 1) / Vec2(0, 2)", "Division by 0"},
        {"return Vec2(1, 1) / -0.0", "Division by 0"},
        {"return Vec2(1, 1) % Vec2i(0, 1)", "Division by 0"},
        {"return Vec2(1, 1) / 1e-50", "Division by 0"},
        {"return 2 % Vec2(1, 0)", "Division by 0"},
        {"return Vec2i(4, 4) / Vec2i(0, 1)", "Division by zero"},
        {"return 8 / Vec2i(2, 0)", "Division by zero"},
        {"return Vec2i(4, 4) / 0", "Division by zero"},
        {"return Vec2i(4, 4) / Vec2(0.5, 2)", "Division by zero"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(Run(code), text) << code; // exactly the text: no position in front
}

TEST_F(Vec2Test, NoMatchCarriesTheCallersPositionOnlyFromLuaCode) {
    const std::string noMatch = kNoMatch;
    EXPECT_EQ(Run("local v = Vec2i(1, 2)\nreturn v + 2.5"), "t:2: " + noMatch);
    // The expected text becomes a Lua global so that the chunks below can compare the caught
    // message for equality inside Lua. It has to be set before they run, or the concatenation
    // would meet nil.
    lua_pushstring(L, kNoMatch);
    lua_setglobal(L, "NOMATCH");
    CheckRuns({
        "local ok, e = pcall(function() return Vec2i(1, 2) + Vec3(1, 2, 3) end); assert(e == 't:1: ' .. NOMATCH, e)",
        // Called directly by pcall, the caller is no Lua code: the text alone.
        "local ok, e = pcall(Vec2i, 2.0); assert(not ok and e == NOMATCH, e)",
    });
    // The first two cases have the operator but no overload for the operand. In the other four the
    // type lacks the operator, so Lua itself raises the error and takes the type name from the
    // metatable's __name.
    CheckErrors({
        {"return Vec2i(1, 2) + 2.0", kNoMatch},
        {"return Vec2(1, 2) + 'x'", kNoMatch},
        {"return Vec2i(1, 1) % Vec2i(1, 1)", "attempt to perform arithmetic on a Vec2i value"},
        {"return Vec2i(1, 1) ^ 2", "attempt to perform arithmetic on a Vec2i value"},
        {"return Vec2(1, 1) // 2", "attempt to perform arithmetic on a Vec2 value"},
        {"return Vec2(1, 1) < Vec2(2, 2)", "attempt to compare two Vec2 values"},
    });
}

TEST_F(Vec2Test, Equality) {
    // Lua answers == without a metamethod when both sides are the same object or differ in basic
    // type. That is why v == v holds even with a NaN inside, and why comparing with 5 is false
    // rather than an error. Copy makes a second object, so the components are compared and NaN
    // makes them unequal.
    CheckRuns({
        "assert(Vec2(1, 2) == Vec2(1, 2))",
        "assert(Vec2(1, 2) == Vec2i(1, 2))",
        "assert(not (Vec2(1, 2) == 5))",
        "local v = Vec2(0/0, 1); assert(v == v); assert(not (v == v:Copy()))",
        "assert(Vec2(0, 0) == Vec2(-0.0, 0))",
        // A NaN divisor passes the zero test and gives a NaN component.
        "local q = Vec2(1, 1) / Vec2(0/0, 1); assert(q.x ~= q.x and q.y == 1)",
    });
    // Lua takes __eq from the left operand first, so the order matters: a Vec2 accepts a Vec2i on
    // its right, but a Vec2i on the left raises an error for a Vec2 instead of returning false.
    CheckErrors({
        {"return Vec2i(1, 2) == Vec2(1, 2)", "value at this index does not properly reflect the desired type"},
        {"return Vec2(1, 2) == Vec3(1, 2, 3)", kNoMatch},
    });
}

TEST_F(Vec2Test, PropertiesAndConstants) {
    // A component keeps its own number kind whatever is written: integer 2 stored in a Vec2 reads
    // back as a float, and 4294967298 stored in a Vec2i wraps to 2. Reading the constant twice
    // must give separate objects, or a.x = 5 would change zero for every script.
    CheckRuns({
        "local v = Vec2(1, 2); v.x = 2; assert(v.x == 2.0 and math.type(v.x) == 'float')",
        "local v = Vec2i(1, 2); v.x = 4294967298; assert(v.x == 2 and math.type(v.x) == 'integer')",
        "local a, b = Vec2.zero, Vec2.zero; a.x = 5; assert(b.x == 0 and Vec2.zero.x == 0)",
        "assert(tostring(Vec2i.zero) == 'Vec2(0,0)')",
        "assert(tostring(Vec2i(1, 1) + Vec2i.zero) == 'Vec2i(1,1)')",
        "local v = Vec2(1, 1); assert(tostring(v.zero) == 'Vec2(0,0)')",
    });
    // Property writes follow the strict rules of the constructors but fail with different texts.
    // Even '1.5', which Lua could convert, is refused, and an integer component rejects 2.0
    // because of its float subtype.
    CheckErrors({
        {"local v = Vec2(1, 2); v.x = 'a'", "not a numeric type"},
        {"local v = Vec2(1, 2); v.x = '1.5'", "not a numeric type"},
        {"local v = Vec2i(1, 2); v.x = 1.5", "not a numeric type that fits exactly an integer"},
        {"local v = Vec2i(1, 2); v.x = 2.0", "not a numeric type that fits exactly an integer"},
        {"Vec2.zero = 1", "sol: cannot write to a readonly property"},
    });
}

TEST_F(Vec2Test, MethodsInPlaceAndNew) {
    // Clamp tests the lower bound first and the upper bound only if that test fails. With bounds
    // 10 and 0, 5 is below 10 and becomes 10, while 15 is not below 10 but exceeds 0 and becomes
    // 0. NaN fails both tests and stays. Integer Dot wraps at 32 bits: 65536 * 65536 is 2^32,
    // which leaves 0. Round takes halves away from zero. Normalize returns an alias of its
    // receiver, while the Get forms leave the receiver unchanged.
    CheckRuns({
        "local v = Vec2(3, 4); assert(v:Len() == 5 and v:Length() == 5 and v:DistanceTo(Vec2()) == 5)",
        "assert(Vec2i(3, 4):Len() == 5 and Vec2i(1, 1):Len() == 1 and Vec2i(1, 1):SqrLength() == 2)",
        "local v = Vec2(5, 15); local r = v:Clamp(10, 0); assert(r == nil and v.x == 10 and v.y == 0)",
        "local v = Vec2(0/0, 2); v:Clamp(0, 1); assert(v.x ~= v.x and v.y == 1)",
        "local v = Vec2i(5, -5); v:Clamp(Vec2i(0, 0), Vec2i(1, 1)); assert(v.x == 1 and v.y == 0)",
        "assert(Vec2(1, 2):Dot(Vec2(3, 4)) == 11 and math.type(Vec2(1, 2):Dot(Vec2(3, 4))) == 'float')",
        "assert(math.type(Vec2i(1, 2):Dot(Vec2i(3, 4))) == 'integer' and Vec2i(1, 2):Dot(Vec2i(3, 4)) == 11)",
        "assert(Vec2i(65536, 0):Dot(Vec2i(65536, 0)) == 0)",
        "assert(math.type(Vec2i(1, 2):Dot(Vec2(0.5, 1))) == 'float')",
        "local a = Vec2(0, 0):Lerp(Vec2(10, 20), 0.5); assert(a.x == 5 and a.y == 10)",
        "local a = Vec2(0, 0):Lerp(Vec2(10, 20), 2); assert(a.x == 10 and a.y == 20)",
        "local a = Vec2(0, 0):Lerp(Vec2(10, 20), -1); assert(a.x == 0 and a.y == 0)",
        "local v = Vec2(2.5, -2.5); assert(v:Round() == nil and v.x == 3 and v.y == -3)",
        "local v = Vec2(-0.5, 0.5); local f = v:GetFloored(); assert(f.x == -1 and f.y == 0 and v.x == -0.5)",
        "assert(Vec2(1, 1):GetAngle() == 45 and Vec2(-1, 0):GetAngle() == 180 and Vec2(0, -1):GetAngle() == -90)",
        "assert(tostring(Vec2(1, 0):GetRotated(90)) == 'Vec2(-4.371139e-08,1)')",
        "local v = Vec2(0.3, 7); v:Rotate(0); assert(tostring(v) == 'Vec2(0.3,7)')",
        "local v = Vec2(3, 4); local n = v:Normalize(); n.x = 9; assert(v.x == 9)",
        "local v = Vec2(3, 4); local n = v:GetNormalized(); n.x = 9; assert(v.x == 3)",
        "local v = Vec2(1e-30, 0); v:Normalize(); assert(v.x == Vec2(1e-30, 0).x)",
        "local v = Vec2(1, 2); local c = v:Copy(); v.x = 7; assert(c.x == 1)",
        "assert(tostring(Vec2(-0.0, -2):GetAbs()) == 'Vec2(0,2)')",
        "assert(tostring(Vec2i(-2147483648, -5):GetAbs()) == 'Vec2i(-2147483648,5)')",
        "assert(Vec2(-0.0, 0):IsZero() and not Vec2(0/0, 0):IsZero() and Vec2(0, 0/0):IsAnyNaN())",
        // Five arguments behave as a sixth of the largest finite float.
        "local a, va, b, vb = Vec2(0, 0), Vec2(0, 0), Vec2(0, 0), Vec2(0, 0)\n"
        "assert(a:SmoothDamp(Vec2(10, 5), va, 0.3, 0.016) == nil)\n"
        "b:SmoothDamp(Vec2(10, 5), vb, 0.3, 0.016, math.huge)\n"
        "assert(a == b and va == vb and va.x ~= 0)",
    });
    // Both Clamp bounds must be of one kind, two numbers or two vectors. An explicit nil as the
    // last SmoothDamp argument is not the same as leaving it out, because it still counts when the
    // overload is chosen.
    CheckErrors({
        {"Vec2(1, 1):Clamp(0, Vec2(1, 1))", kNoMatch},
        {"Vec2i(1, 1):Clamp(0.5, 1)", kNoMatch},
        {"Vec2(0, 0):SmoothDamp(Vec2(1, 1), Vec2(), 0.3, 0.1, nil)", kNoMatch},
        {"Vec2(0, 0):SmoothDamp(Vec2(1, 1), nil, 0.3, 0.1)", kNoMatch},
        {"Vec2(0, 0):SmoothDamp(Vec2(1, 1), Vec2(), 0.3)", kNoMatch},
        {"Vec2(0, 0):Lerp(Vec2i(1, 1), 0.5)", "value at this index does not properly reflect the desired type"},
        {"Vec2.Length()", "sol: received nil for 'self' argument (use ':'"},
        {"Vec2.Normalize()", "sol: received nil for 'self' argument (use ':'"},
    });
}

TEST_F(Vec2Test, NormalizedAliasSurvivesCollection) {
    // After the call n is the only link to the temporary vector, so the alias itself must keep
    // that storage alive. Two full collections are run because Lua calls a finalizer in one cycle
    // and frees the object's memory in a later one.
    CheckRuns({"local n = Vec2(3, 4):Normalize(); collectgarbage(); collectgarbage(); n.x = 1; assert(n.x == 1)"});
}

TEST_F(Vec2Test, ClassMarksAndDocRecords) {
    CheckRuns({
        "assert(getmetatable(Vec2(1, 1)).yqtype == 105 and getmetatable(Vec2i(1, 1)).yqtype == 103)",
        "assert(getmetatable(Vec2(1, 1)).yqtypestr == 'Vec2' and getmetatable(Vec2(1, 1)).__name == 'Vec2')",
    });
    const yq::LuaDocClass* v2 = nullptr;
    const yq::LuaDocClass* v2i = nullptr;
    // The loop variable must stay a reference: the addresses taken here are used after the loop,
    // and the address of a per-iteration copy would dangle.
    for (const auto& r : yq::LuaDocClass::Records()) {
        if (r.name == "Vec2")
            v2 = &r;
        if (r.name == "Vec2i")
            v2i = &r;
    }
    // A fatal check, because the lines below dereference both pointers and a missing record leaves
    // its pointer null.
    ASSERT_TRUE(v2 && v2i);
    // This counts documentation records, not accepted calls: the constructor table earlier
    // exercises seven argument shapes for Vec2.
    EXPECT_EQ(v2->constructors.size(), 5u);
    EXPECT_EQ(v2->constructors[0].returns, std::vector<std::string>{"Vec2"});
    EXPECT_TRUE(v2i->constructors[0].returns.empty());
    ASSERT_GE(v2->functions.size(), 4u);
    // Position is part of what is checked: Copy is third for Vec2 and fourth for Vec2i, so a
    // record inserted ahead of it breaks these lines.
    EXPECT_EQ(v2->functions[2].name, "Copy");
    EXPECT_EQ(v2i->functions[3].name, "Copy");
    // Exact totals, so adding or dropping an operator record means updating the number here.
    EXPECT_EQ(v2->operators.size(), 28u);
    EXPECT_EQ(v2i->operators.size(), 35u);
}

} // namespace
