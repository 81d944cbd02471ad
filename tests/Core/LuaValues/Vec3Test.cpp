// Vec3 and Vec3i as scripts see them: constructors, the Vec3-like parameters, integer
// rules, indexing, in-place members and doc records.

#include "Fixture.h"

namespace {

using lvtest::kNoMatch;

// The tests share the base fixture's Lua state L and mostly hand it short chunks, judged by result
// text, by Lua asserts or by error message. The allocation test works on L directly through the C
// API, and whatever it changes there must be put back before the fixture uses the state again.
class Vec3Test : public lvtest::LuaValues {};

TEST_F(Vec3Test, ConstructorsAndConstants) {
    // A Vec2 may fill either end of a Vec3, with a number for the remaining component. Forward
    // points along negative z, and right cross up gives positive z, which makes the axes
    // right-handed. Negation keeps the sign of zero, so the text shows -0 for components that were
    // 0.
    CheckTable({
        {"Vec3()", "Vec3(0,0,0)"},
        {"Vec3(2)", "Vec3(2,2,2)"},
        {"Vec3(Vec2(1, 2), 3)", "Vec3(1,2,3)"},
        {"Vec3(1, Vec2(2, 3))", "Vec3(1,2,3)"},
        {"Vec3(Vec4(1, 2, 3, 4))", "Vec3(1,2,3)"},
        {"Vec3i(3)", "Vec3i(3,3,3)"},
        {"Vec3i(Vec4i(1, 2, 3, 4))", "Vec3i(1,2,3)"},
        {"Vec3i(Vec2i(1, 2), 3)", "Vec3i(1,2,3)"},
        {"Vec3i(1, Vec2i(2, 3))", "Vec3i(1,2,3)"},
        {"Vec3.forward", "Vec3(0,0,-1)"},
        {"Vec3.right:Cross(Vec3.up)", "Vec3(0,0,1)"},
        {"Vec3(0.1, 100, 1e-7)", "Vec3(0.1,100,1e-07)"},
        {"Vec3(1, 0.5, -2)", "Vec3(1,0.5,-2)"},
        {"Vec3i(1, -2, 3)", "Vec3i(1,-2,3)"},
        {"-Vec3(0, 1, 0)", "Vec3(-0,-1,-0)"},
    });
    // Changing a vector read from a constant must not reach the constant: the second read of
    // Vec3.up still has y equal to 1.
    CheckRuns({"local u = Vec3.up; u.y = 7; assert(Vec3.up.y == 1)"});
    // Two plain numbers match no constructor; a two-argument call needs a Vec2 on one side. Vec3i
    // refuses a Vec3 source outright, unlike Vec2i, which accepts a Vec2 and truncates it.
    CheckErrors({
        {"return Vec3(1, 2)", kNoMatch},
        {"return Vec3('1')", kNoMatch},
        {"return Vec3i(3.0)", kNoMatch},
        {"return Vec3i(1, 2, 3.5)", kNoMatch},
        {"return Vec3i(Vec3(1, 2, 3))", kNoMatch},
        {"return Vec3.new(1, 2, 3)", "sol: cannot call this constructor (tagged as non-constructible)"},
        {"Vec3.up = Vec3()", "sol: cannot write to a readonly property"},
    });
}

TEST_F(Vec3Test, ArithmeticAndIntegerRules) {
    // Integer addition wraps, but power does not: 10 ^ 10 is 10000000000, whose low 32 bits would
    // be 1410065408, yet the result is the smallest integer, as for an out-of-range float
    // conversion. 2 ^ -1 is 0.5 and truncates to 0. The smallest integer divided by -1 needs its
    // own handling, because the true quotient does not fit and a plain C++ division would be
    // undefined; the expected results are the same value for / and 0 for %. A Vec4 operand takes
    // part without its w.
    CheckTable({
        {"Vec3(1, 2, 3) * 2", "Vec3(2,4,6)"},
        {"2 * Vec3(1, 2, 3)", "Vec3(2,4,6)"},
        {"Vec3(1, 2, 3) * Vec3(2, 2, 2)", "Vec3(2,4,6)"},
        {"Vec3(1, 2, 3) + Vec4(1, 1, 1, 9)", "Vec3(2,3,4)"},
        {"Vec3(-7, 7, -7) % 3", "Vec3(-1,1,-1)"},
        {"Vec3(2, 3, 4) ^ 2", "Vec3(4,9,16)"},
        {"Vec3i(1, 2, 3) * 2", "Vec3i(2,4,6)"},
        {"Vec3i(1, 2, 3) + 2", "Vec3i(3,4,5)"},
        {"Vec3i(2147483647, 0, 0) + 1", "Vec3i(-2147483648,1,1)"},
        {"Vec3i(1, 1, 1) << 33", "Vec3i(2,2,2)"},
        {"Vec3i(-8, 8, -1) >> 1", "Vec3i(-4,4,-1)"},
        {"Vec3i(10, 10, 10) ^ 10", "Vec3i(-2147483648,-2147483648,-2147483648)"},
        {"Vec3i(2, 3, 4) ^ 2", "Vec3i(4,9,16)"},
        {"Vec3i(2, 3, 4) ^ -1", "Vec3i(0,0,0)"},
        {"Vec3i(-7, 7, -7) / 2", "Vec3i(-3,3,-3)"},
        {"Vec3i(-7, 7, -7) % 3", "Vec3i(-1,1,-1)"},
        {"Vec3i(-2147483648, 1, 1) / -1", "Vec3i(-2147483648,-1,-1)"},
        {"Vec3i(-2147483648, 1, 1) % -1", "Vec3i(0,0,0)"},
        {"-Vec3i(-2147483648, 1, 0)", "Vec3i(-2147483648,-1,0)"},
        {"~Vec3i(0, -1, 5)", "Vec3i(-1,0,-6)"},
        {"Vec3i(6, 3, 1) | 8", "Vec3i(14,11,9)"},
    });
    // Vec3 and Vec3i share the wording "Division by 0", while Vec2i says "zero", so the texts
    // cannot be merged. The zero sits in different components to show that each one is tested, and
    // -0.0 counts as zero.
    const std::vector<std::pair<const char*, const char*>> exact = {
        {"return 2 / Vec3(1, 0, 4)", "Division by 0"},
        {"return Vec3(1, 2, 3) / 0", "Division by 0"},
        {"return Vec3(1, 2, 3) / -0.0", "Division by 0"},
        {"return Vec3(5, 5, 5) % Vec3(2, 0, 2)", "Division by 0"},
        {"return Vec3i(5, 5, 5) / Vec3i(2, 0, 2)", "Division by 0"},
        {"return Vec3i(5, 5, 5) % 0", "Division by 0"},
        {"return 1 % Vec3i(1, 1, 0)", "Division by 0"},
    };
    // Equality on the whole string also proves that no chunk position is put in front of the
    // message.
    for (const auto& [code, text] : exact)
        EXPECT_EQ(Run(code), text) << code;
    // NaN does not compare equal to zero, so it passes the divisor test and spreads to the
    // components instead of raising an error.
    CheckRuns({"local q = Vec3(1, 2, 3) / (0/0); assert(q.x ~= q.x and q.z ~= q.z)"});
    // Vec3 and Vec3i do not mix in addition, unlike Vec2 and Vec2i. The last two messages come
    // from Lua itself, because Vec3 has neither a bitwise and nor a floor division operator.
    CheckErrors({
        {"return Vec3i(1, 2, 3) * 2.0", kNoMatch},
        {"return Vec3i(1, 2, 3) + 2.0", kNoMatch},
        {"return Vec3(1, 2, 3) + Vec3i(1, 2, 3)", kNoMatch},
        {"return Vec3(1, 2, 3) & 1", "attempt to perform bitwise operation on a Vec3 value"},
        {"return Vec3(1, 2, 3) // 1", "attempt to perform arithmetic on a Vec3 value"},
    });
}

TEST_F(Vec3Test, EqualityAndVec3LikeOperands) {
    // Comparison with a Vec4 looks at x, y and z only, so a w of 99 makes no difference. Zero and
    // negative zero are equal, and two vectors holding NaN are not.
    CheckRuns({
        "local v = Vec3(0/0, 0, 0); assert(not (v == Vec3(0/0, 0, 0)))",
        "assert(Vec3(0, 0, 0) == Vec3(-0.0, 0, 0))",
        "assert(Vec3(1, 2, 3) == Vec4(1, 2, 3, 99))",
        "assert(not (Vec3(1, 2, 3) == 5))",
        "assert(Vec3i(1, 2, 3) == Vec3i(1, 2, 3) and not (Vec3i(1, 2, 3) == Vec3i(1, 2, 4)))",
        // A value parameter takes a Vec4; the in-place receiver must be a Vec3.
        "assert(tostring(Vec3.GetCeiled(Vec4(1.5, 2.5, 3.5, 9))) == 'Vec3(2,3,4)')",
        "local a = Vec4(1, 2, 3, 4); local v = Vec3(); v:SetFrom(a); assert(v == Vec3(1, 2, 3))",
    });
    // Comparing with a Vec2 raises an error rather than giving false: both sides are userdata, so
    // Lua calls the metamethod, which cannot read the operand. Comparing with the number 5 does
    // not get that far, since the basic types differ.
    CheckErrors({
        {"return Vec3(1, 2, 3) == Vec2(1, 2)", "expected Vec3, Vec4 or Color"},
        {"return Vec3(1, 2, 3):Dot({x = 1, y = 2, z = 3})", kNoMatch},
        {"return Vec3(1, 2, 3):DistanceTo(Vec3i(1, 2, 3))", "expected Vec3, Vec4 or Color"},
        {"return Vec3(1, 2, 3):DistanceTo(nil)", "expected Vec3, Vec4 or Color"},
        // A Vec4 is no Vec3 receiver, though the Vec3 reader takes it as an argument.
        {"Vec3.Ceil(Vec4(1, 2, 3, 4))", "sol: received nil for 'self' argument (use ':'"},
        {"Vec3.SetFrom(Vec4(1, 2, 3, 4), Vec3())", "sol: received nil for 'self' argument (use ':'"},
    });
}

TEST_F(Vec3Test, Indexing) {
    // Integer keys count from 1 as in Lua, so v[2] is y, and the names work through brackets as
    // well. Elements read by index keep the number kind of the type: float for Vec3, integer for
    // Vec3i.
    CheckRuns({
        "local v = Vec3(1, 2, 3); assert(v[1] == 1 and math.type(v[1]) == 'float' and v[2] == 2 and v.z == 3)",
        "local v = Vec3(1, 2, 3); v[2] = 7; v['z'] = 8; assert(v.y == 7 and v.z == 8)",
        "local v = Vec3i(1, 2, 3); v[2] = 7; assert(v.y == 7 and math.type(v[3]) == 'integer')",
        "assert(Vec3i(1, 2, 3):SqrLength() == 14)",
    });
    // The index is printed as an unsigned 64-bit number, so -1 appears as 2^64 - 1, which is
    // 18446744073709551615. An unknown name on a Vec3 is reported by that name, for writes as well
    // as reads.
    const std::vector<std::pair<const char*, const char*>> exact = {
        {"return Vec3(1, 2, 3)[4]", "Invalid index: 4"},
        {"return Vec3(1, 2, 3)[0]", "Invalid index: 0"},
        {"return Vec3(1, 2, 3)[-1]", "Invalid index: 18446744073709551615"},
        {"return Vec3(1, 2, 3).w", "Invalid index: w"},
        {"local v = Vec3(); v.w = 1", "Invalid index: w"},
        {"local v = Vec3i(); v[4] = 1", "Invalid index: 4"},
    };
    for (const auto& [code, text] : exact)
        EXPECT_EQ(Run(code), text) << code;
    // A key must be an integer or a string; 1.0 is refused despite its whole value. On a Vec3i an
    // unknown name ends in the integer conversion error, and so does a call to a method it lacks,
    // such as LenSqr, because Lua looks the name up before it can call anything.
    CheckErrors({
        {"return Vec3(1, 2, 3)[1.0]", kNoMatch},
        {"return Vec3(1, 2, 3)[true]", kNoMatch},
        {"local v = Vec3(); v[1] = 'a'", kNoMatch},
        {"local v = Vec3i(); v[2] = 7.5", "not a numeric type that fits exactly an integer"},
        {"return Vec3i(1, 2, 3).foo", "not a numeric type that fits exactly an integer"},
        {"return Vec3i(1, 2, 3):LenSqr()", "not a numeric type that fits exactly an integer"},
        {"local v = Vec3i(); v.x = 2.0", "not a numeric type that fits exactly an integer"},
        {"local v = Vec3(); v.x = '1'", "not a numeric type"},
        {"Vec3.Length()", "sol: received nil for 'self' argument (use ':'"},
        {"return Vec3.x", "sol: 'self' argument is lua_nil (bad '.' access?)"},
    });
}

TEST_F(Vec3Test, Members) {
    // Normalize hands back its receiver, while GetNormalized, ToDeg, ToRad and Lerp leave it
    // alone. With swapped Clamp bounds 2 and 1 the lower test wins: 1.5 is below 2 and becomes 2,
    // while 3 becomes 1. Lerp limits its factor to the range 0 to 1. In the Dist case the Color
    // test picks a Vec4 only where that global exists; either operand gives sqrt(1 + 4 + 4) = 3.
    CheckRuns({
        "local v = Vec3(3, 4, 0); local n = v:Normalize(); n.x = 5; assert(v.x == 5)",
        "local v = Vec3(3, 4, 0); local n = v:GetNormalized(); n.x = 5; assert(v.x == 3)",
        "local v = Vec3(math.pi, 0, 0); local d = v:ToDeg(); assert(d.x == 180 and v.x == Vec3(math.pi, 0, 0).x)",
        "local v = Vec3(180, 0, 0); local r = v:ToRad(); assert(v.x == 180 and math.abs(r.x - math.pi) < 1e-6)",
        "local v = Vec3(5, -5, 0.5); assert(v:Clamp(0, 1) == nil); assert(v == Vec3(1, 0, 0.5))",
        "local v = Vec3(0, 1.5, 3); v:Clamp(Vec3(2, 2, 2), Vec3(1, 1, 1)); assert(v == Vec3(2, 2, 1))",
        "local v = Vec3(0.5, -0.5, 1.5); v:Round(); assert(v == Vec3(1, -1, 2))",
        "local a, b = Vec3(1, 1, 1), Vec3(3, 3, 3)\n"
        "assert(a:Lerp(b, 2) == b and a:Lerp(b, -1) == a and a == Vec3(1, 1, 1))",
        "assert(Vec3i(1, 2, 3):Dot(Vec3i(4, 5, 6)) == 32 and math.type(Vec3i(1, 2, 3):Dot(Vec3i(4, 5, 6))) == 'integer')",
        "assert(Vec3(1, 2, 3):Dot(Vec3(4, 5, 6)) == 32.0 and math.type(Vec3(1, 2, 3):Dot(Vec3i(4, 5, 6))) == 'float')",
        "assert(Vec3i(1, 2, 3):Dot(Vec3(0/0, 0, 0)) == math.mininteger)",
        "local v = Vec3i(5, -5, 1); v:Clamp(0, 1); assert(v == Vec3i(1, 0, 1))",
        "assert(Vec3(1, 5, -2):Min() == -2 and Vec3(1, 5, -2):Max() == 5 and Vec3i(1, 5, -2):Max() == 5)",
        "assert(Vec3(0, 0, 0):DistSqr(Vec3(1, 2, 2)) == 9 and Vec3(0, 0, 0):Dist(Color and Vec4(1, 2, 2, 0) or Vec3(1, 2, 2)) == 3)",
        "local v = Vec3(); assert(v:Set(1, 2, 3) == nil and v == Vec3(1, 2, 3))",
        "local a, va, b, vb = Vec3(), Vec3(), Vec3(), Vec3()\n"
        "a:SmoothDamp(Vec3(1, 2, 3), va, 0.3, 0.016)\n"
        "b:SmoothDamp(Vec3(1, 2, 3), vb, 0.3, 0.016, 3.4028234663852886e38)\n"
        "assert(a == b and va == vb and va.z ~= 0)",
    });
    // The velocity argument is written in place, so it must be a real Vec3; a Vec4 is refused
    // there. Set reports a bad component as a number error, not as a failed overload match.
    CheckErrors({
        {"Vec3():SmoothDamp(Vec3(), Vec3(), 1)", kNoMatch},
        {"Vec3():SmoothDamp(Vec3(), Vec4(), 1, 1)", kNoMatch},
        {"Vec3():SmoothDamp(Vec3(), Vec3(), 1, 1, 1, 1)", kNoMatch},
        {"Vec3():Set(1, 2, 'x')", "not a numeric type"},
        {"Vec3():Clamp(0, Vec3())", kNoMatch},
    });
}

TEST_F(Vec3Test, NormalizedAliasSurvivesCollection) {
    // The temporary has no name of its own, so only n can keep it alive through the collections;
    // the write and the read afterwards must still reach valid storage.
    CheckRuns({"local n = Vec3(3, 4, 0):Normalize(); collectgarbage(); collectgarbage(); n.y = 2; assert(n.y == 2)"});
}

// Sits between the Lua state and its real allocator: requests for new or larger blocks are
// counted, and every request is forwarded. It does not own the inner allocator, and it must
// outlive the time it is installed, because the state keeps a raw pointer to it.
struct CountingAlloc {
    // The allocator being wrapped; it must be filled in before Fn is installed, since Fn calls it
    // without a null check.
    lua_Alloc inner = nullptr;
    void* innerUd = nullptr;
    long allocations = 0;
    // Static because lua_Alloc is a plain function pointer; the object arrives through ud instead.
    static void* Fn(void* ud, void* ptr, size_t osize, size_t nsize) {
        auto* c = static_cast<CountingAlloc*>(ud);
        // A new size of 0 is a free and is not counted. The null test has to stand apart from the
        // size test, because for a new block Lua passes an object kind in osize, not a size.
        // Growing a block from 32 to 64 bytes counts, and shrinking it from 64 to 32 does not.
        if (nsize != 0 && (ptr == nullptr || nsize > osize))
            ++c->allocations;
        // The inner allocator gets its own user data, not ud, which points to this counter.
        return c->inner(c->innerUd, ptr, osize, nsize);
    }
};

TEST_F(Vec3Test, SetInALoopAllocatesNothing) {
    // The chunk is compiled before the counter goes in, so allocations made by the parser stay out
    // of the total. The loop passes both integers and floats to Set, and neither kind needs heap
    // memory in Lua.
    ASSERT_EQ(luaL_loadstring(L, "local v = Vec3() for i = 1, 1000 do v:Set(i, i + 0.5, -i) end return v.z"), LUA_OK);
    CountingAlloc counter;
    // The old allocator must be read before it is replaced. Done the other way round, the counter
    // would store itself as inner and call itself without end.
    counter.inner = lua_getallocf(L, &counter.innerUd);
    lua_setallocf(L, &CountingAlloc::Fn, &counter);
    // The result is kept in a variable and checked later, so that the allocator is restored even
    // when the chunk fails.
    const int rc = lua_pcall(L, 0, 1, 0);
    // This must come before the fatal check below, which leaves the function on failure. The
    // counter lives on this stack frame, and the state would otherwise keep a dangling pointer to
    // it and use it on its next allocation or free.
    lua_setallocf(L, counter.inner, counter.innerUd);
    ASSERT_EQ(rc, LUA_OK) << lua_tostring(L, -1);
    // The last pass sets z to -1000, which proves that the loop ran to its end and that the low
    // count does not come from an early stop.
    EXPECT_EQ(lua_tonumber(L, -1), -1000.0);
    // Removes the chunk's single result, leaving the stack as it was before the load.
    lua_pop(L, 1);
    // The one Vec3 the chunk makes (and its call frame); nothing per iteration.
    EXPECT_LT(counter.allocations, 10);
}

TEST_F(Vec3Test, DocRecordsInOrder) {
    const yq::LuaDocClass* v3 = nullptr;
    const yq::LuaDocClass* v3i = nullptr;
    // Binding by reference lets the saved addresses point at the stored records after the loop has
    // ended.
    for (const auto& r : yq::LuaDocClass::Records()) {
        if (r.name == "Vec3")
            v3 = &r;
        if (r.name == "Vec3i")
            v3i = &r;
    }
    // Stops the test here if either class was not registered, before a null pointer is used.
    ASSERT_TRUE(v3 && v3i);
    EXPECT_EQ(v3->constructors.size(), 6u);
    EXPECT_EQ(v3->properties.size(), 10u);
    // The totals are exact for both classes, so a documented member that is added or removed has
    // to be matched by a change here.
    EXPECT_EQ(v3->functions.size(), 30u);
    EXPECT_EQ(v3->operators.size(), 25u);
    EXPECT_EQ(v3i->constructors.size(), 6u);
    EXPECT_EQ(v3i->properties.size(), 3u);
    EXPECT_EQ(v3i->functions.size(), 10u);
    EXPECT_EQ(v3i->operators.size(), 39u);
    // The first and last names pin the order as well as the content; a function appended after
    // SmoothDamp would fail the next line.
    EXPECT_EQ(v3->functions.front().name, "Len");
    EXPECT_EQ(v3->functions.back().name, "SmoothDamp");
    CheckRuns({"assert(getmetatable(Vec3()).yqtype == 109 and getmetatable(Vec3i()).yqtype == 107)"});
}

} // namespace

namespace {
// SmoothDamp steps, integer dot products, shifts, NaN and signed-zero cases and index
// texts, with values worked out apart in single precision.
TEST_F(Vec3Test, ValuesWorkedOutApart) {
    // Nine significant digits tell neighbouring floats apart, so the SmoothDamp texts pin exact
    // results. In the third case x starts at 9.9 and would pass 10, so it stops there with
    // velocity 0, while y and z match the first case: the stop works per axis. Integer Dot goes
    // through single precision: 16777217 is 2^24 + 1, which a float cannot hold, so 16777216 comes
    // back, and a sum beyond 64 bits gives math.mininteger. A shift by 32 uses a count of 0.
    // Dividing 1 by a.x reveals the sign of zero, which == cannot.
    CheckRuns({
        "local p, v = Vec3(0,0,0), Vec3(0,0,0); p:SmoothDamp(Vec3(10,-5,1), v, 0.3, 0.1);"
        " local s = string.format('%.9g %.9g %.9g | %.9g %.9g %.9g', p.x, p.y, p.z, v.x, v.y, v.z);"
        " assert(s == '1.45136929 -0.725684643 0.145136833 | 22.7963486 -11.3981743 2.27963519', s)",
        "local p, v = Vec3(0,0,0), Vec3(1,2,-3); p:SmoothDamp(Vec3(10,-5,1), v, 0.3, 0.1, 2.0);"
        " local s = string.format('%.9g %.9g %.9g | %.9g %.9g %.9g', p.x, p.y, p.z, v.x, v.y, v.z);"
        " assert(s == '0.138373911 0.0155014396 -0.0667932034 | 1.53875363 -1.02583575 0.854863048', s)",
        "local p, v = Vec3(9.9,0,0), Vec3(5,0,0); p:SmoothDamp(Vec3(10,-5,1), v, 0.3, 0.1);"
        " local s = string.format('%.9g %.9g %.9g | %.9g %.9g %.9g', p.x, p.y, p.z, v.x, v.y, v.z);"
        " assert(s == '10 -0.725684643 0.145136833 | 0 -11.3981743 2.27963519', s)",
        "local d = Vec3i(16777217,0,0):Dot(Vec3i(1,0,0)); assert(math.type(d) == 'integer' and d == 16777216, d)",
        "local d = Vec3i(2147483647,2147483647,2147483647):Dot(Vec3i(2147483647,2147483647,2147483647));"
        " assert(d == math.mininteger, d)",
        "local d = Vec3i(1,2,3):Dot(Vec3(0.5,0.5,0.5)); assert(math.type(d) == 'integer' and d == 3, d)",
        "local l = Vec3(1,2,3):Lerp(Vec3(4,5,6), 0/0); assert(l.x ~= l.x)",
        "assert(Vec3i(1,1,1):Length() == 1 and Vec3i(2,3,6):SqrLength() == 49)",
        "local r = Vec3i(1,1,1) << -1; assert(r.x == -2147483648, tostring(r))",
        "local r = Vec3i(-2147483648,0,0) >> 32; assert(r.x == -2147483648, tostring(r))",
        "assert(Vec3(0/0,1,2):Max() == 2 and Vec3(0/0,1,2):Min() == 1)",
        "local a = Vec3(-0.0, 0/0, -3):GetAbs(); assert(1/a.x > 0 and a.y ~= a.y and a.z == 3)",
        "assert(Vec3i(-2147483648,0,0):GetAbs().x == -2147483648)",
        "local v = Vec3i(-5,5,0); v:Clamp(Vec3i(2,2,2), Vec3i(1,1,1)); assert(tostring(v) == 'Vec3i(2,1,2)', tostring(v))",
        "local ok, e = pcall(function() return Vec3(1,2,3)[-1] end); assert(e:find('Invalid index: 18446744073709551615', 1, true), e)",
        "local ok, e = pcall(function() return Vec3i(1,2,3)[0] end); assert(e:find('Invalid index: 0', 1, true), e)",
        "assert(Vec3(math.pi,0,0):ToDeg().x == 180)",
        "local n = Vec3(3,0,4); local m = n:Normalize(); m.x = 9; assert(n.x == 9)",
        "assert(tostring(Vec3(1e20, -1e-20, 16777216)) == 'Vec3(1e+20,-1e-20,16777216)', tostring(Vec3(1e20, -1e-20, 16777216)))",
    });
}
} // namespace
