// Quat and the Random table as scripts see them, and the shared engine's repeatability
// under seeding, also while other threads draw.

#include "Fixture.h"

#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/RandomEngine.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using lvtest::kNoMatch;

// Checks quaternions and the Random functions through Lua, then the shared engine directly from
// C++. The Lua draws and yq::RandomDraw take from one generator that yq::RandomSeed resets, so
// what a call returns depends on every draw since the last seeding. Tests that expect repeatable
// or fixed values therefore seed first and keep their calls in order; the others check bounds that
// hold for any draw.
class QuatTest : public lvtest::LuaValues {};

TEST_F(QuatTest, ConstructorsMembersAndOperators) {
    // The constructor takes w first, so Quat(1, 0, 0, 0) is the identity and its x is 0. tostring
    // shows three numbers rather than the four components, which is why most cases compare with
    // ==. Looking along -z is the unrotated direction, and multiplying a Vec4 keeps its w.
    CheckTable({
        {"Quat()", "Quat(0,-0,0)"},
        {"Quat(1, 0, 0, 0) == Quat()", "true"},
        {"Quat(1, 0, 0, 0).x", "0.0"},
        {"Quat(Mat3()) == Quat()", "true"},
        {"Quat.identity == Quat()", "true"},
        {"Quat.LookAt(Vec3(0, 0, -1)) == Quat()", "true"},
        {"Quat() * Vec3(1, 2, 3)", "Vec3(1,2,3)"},
        {"Quat() * Vec4(1, 2, 3, 5)", "Vec4(1,2,3,5)"},
        {"Quat.Sterp(Quat(), Quat.Euler(0, 90, 0), 0.5) == Quat.Sterp(Quat(), Quat.Euler(0, 90, 0), 0.5, Vec3(0, 1, 0))",
         "true"},
    });
    // AngleAxis uses the axis as given: with length 2 and 90 degrees the quaternion's length is
    // sqrt(0.5 + 4 * 0.5), about 1.58. GetRotated gives unit length for the same axis. Rotate
    // changes the quaternion in place and returns nothing. Division by zero raises no error: w
    // becomes 1/0 = inf and x becomes 0/0, a NaN, which q.x ~= q.x detects.
    CheckRuns({
        "local q = Quat.AngleAxis(90, Vec3(0, 0, 2)); assert(q:Length() > 1)",
        "local q = Quat():GetRotated(90, Vec3(0, 0, 2)); assert(math.abs(q:Length() - 1) < 1e-6)",
        "local q = Quat(); assert(q:Rotate(90, Vec3(0, 0, 1)) == nil and not (q == Quat()))",
        "local r = Quat(90, Vec3(0, 0, 1)) * Vec3(1, 0, 0); assert(math.abs(r.y - 1) < 1e-6 and math.abs(r.x) < 1e-6)",
        "local q = Quat.Euler(30, 0, 0); assert(math.abs(q:GetPitch() - 30) < 1e-3)",
        "local e = Quat.Euler(Vec3(30, 0, 0)):GetEuler(); assert(math.abs(e.x - 30) < 1e-3)",
        "local q = Quat(); q:Set(1, 0, 0, 0); assert(q == Quat())",
        "local q = Quat() / 0; assert(q.w == math.huge and q.x ~= q.x)",
        "local q = Quat(0.5, 0.5, 0.5, 0.5); local c = q:Copy(); c.x = 1; assert(q.x == 0.5)",
        "local q = Quat(2, 0, 0, 0); q:Normalize(); assert(q == Quat())",
        "local a = Quat.Lerp(Quat(), Quat(), 0.5); assert(a == Quat())",
        "assert(Quat():Dot(Quat()) == 1 and Quat():IsZero() == false)",
    });
    CheckErrors({
        {"return Quat(1, 2, 3)", kNoMatch},
        {"return Quat.Euler(1, 2)", kNoMatch},
        {"return Quat.new()", "sol: cannot call this constructor (tagged as non-constructible)"},
        {"Quat.identity = Quat()", "sol: cannot write to a readonly property"},
        {"return Quat():GetRotated(90, Vec2(1, 1))", "expected Vec3, Vec4 or Color"},
        {"return Quat() * 'x'", kNoMatch},
        {"return Quat() == Vec3()", "value at this index does not properly reflect the desired type"},
        {"return Quat.Length()", "sol: received nil for 'self' argument"},
    });
}

// Adds a global reseed function, so that a snippet can set the seed and draw within one chunk.
class RandomTest : public lvtest::LuaValues {
protected:
    void SetUp() override {
        // The base has to run first, because L is null until it has.
        LuaValues::SetUp();
        // The reseed that math.randomseed performs (covered with the Lua state's tests).
        lua_pushcfunction(L, [](lua_State* S) {
            yq::RandomSeed(static_cast<std::uint32_t>(luaL_checkinteger(S, 1)));
            return 0;
        });
        lua_setglobal(L, "reseed");
    }
};

TEST_F(RandomTest, ShapesAndDegenerateArguments) {
    // Sizes are full widths, not radii: OnSphere(4) has length 2, and the default size of 1 gives
    // 0.5. Circles lie in the plane y = 0. Functions can be called with a dot or a colon.
    // OnSphere('2') has length 0.5, not 1, so the text is not taken as a size. In the last snippet
    // the rotation turns a box that is wide only in x onto the y axis, leaving x near 0.
    CheckRuns({
        "for i = 1, 50 do local p = Random.OnCircle(); assert(p.y == 0 and math.abs(p:Length() - 0.5) < 1e-6) end",
        "local p = Random:OnCircle(); assert(math.abs(p:Length() - 0.5) < 1e-6)",
        "for i = 1, 50 do assert(math.abs(Random.OnSphere(4):Length() - 2) < 1e-5) end",
        "assert(Random.InSphere(0) == Vec3(0, 0, 0))",
        "for i = 1, 50 do local p = Random.InSphere(2); assert(p:Length() <= 1 + 1e-6) end",
        "for i = 1, 50 do local p = Random.InCircle(2); assert(p.y == 0 and p:Length() <= 1 + 1e-6) end",
        "for i = 1, 50 do local p = Random.Vec3(); for _, c in ipairs({p.x, p.y, p.z}) do "
        "assert(c >= -0.5 and c <= 0.5) end end",
        "for i = 1, 50 do local p = Random.InBox(Vec3(2, 0, 0)); assert(p.x >= -1 and p.x <= 1 and p.y == 0 and "
        "p.z == 0) end",
        "assert(tostring(Random.OnBox(Vec3(0, 0, 0))) == 'Vec3(0,0,-0)')",
        "for i = 1, 50 do local p = Random.OnBox(Vec3(1, 1, 1)); assert(math.abs(p.x) == 0.5 or math.abs(p.y) == 0.5 "
        "or math.abs(p.z) == 0.5) end",
        "for i = 1, 50 do local q = Random.Quat(); assert(q.x >= 0 and q.y >= 0 and q.z >= 0 and q.w >= 0 and "
        "math.abs(q:Length() - 1) < 1e-5) end",
        "assert(Random.Quat(0) == Quat())",
        "assert(math.abs(Random.OnSphere('2'):Length() - 0.5) < 1e-6)",
        "local p = Random.InBox({pos = Vec3(10, 0, 0), rot = Quat(), size = Vec3(0, 0, 0)}); assert(p == Vec3(10, 0, 0))",
        "local p = Random:InBox({rot = Quat(90, Vec3(0, 0, 1)), size = Vec3(2, 0, 0)}); assert(math.abs(p.x) < 1e-6)",
    });
    // A box argument that is not a Vec3 is read by its fields, so a number fails with Lua's own
    // indexing error.
    CheckErrors({
        {"return Random.Quat(1, 2, 3)", kNoMatch},
        {"return Random.OnSphere(1, 2, 3)", kNoMatch},
        {"return Random.OnSphere(Random, 'x')", kNoMatch},
        {"return Random.OnBox()", kNoMatch},
        {"return Random.OnBox(5)", "attempt to index a number value"},
        {"return Random.InBox({pos = Vec3()})", "'rot' must be a Quat"},
    });
}

TEST_F(RandomTest, RaisingIndexOfABoxIsTheScriptsErrorAndTheStateStaysUsable) {
    // Reading a box field can run script code that raises. The message "no pos" also shows that
    // pos is the first field asked for.
    EXPECT_NE(Run("local box = setmetatable({}, {__index = function(t, k) error('no ' .. k) end})\n"
                  "return Random.InBox(box)")
                  .find("no pos"),
              std::string::npos);
    // Here the error value is a table, so only the failure is checked, not a text. The draw that
    // follows shows the state still works; its bound holds because a corner of the unit box is
    // sqrt(0.75), about 0.87, from the center.
    CheckRuns({
        "local ok, e = pcall(Random.OnBox, setmetatable({}, {__index = function() error({}) end})); assert(not ok)",
        "assert(Random.InBox(Vec3(1, 1, 1)):Length() < 1)",
    });
}

TEST_F(RandomTest, SeedingRepeatsTheDraws) {
    const char* run = "reseed(7)\n"
                      "local a, b, c = Random.OnSphere(3), Random.Quat(20), Random.OnBox(Vec3(1, 2, 3))\n"
                      "return tostring(a) .. tostring(b) .. tostring(c)";
    // Run discards results, so this calls Lua directly to get the text. The chunk seeds before it
    // draws, which makes each call start from the same point.
    const auto once = [&] {
        luaL_loadstring(L, run);
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    };
    const std::string first = once();
    EXPECT_EQ(once(), first);
}

// After a reseed with 7, each function's result equals the one worked out apart from the
// 64-bit Mersenne Twister (standard seeding from one value) and the functions' formulas
// in single precision, the calls made in this order.
TEST_F(RandomTest, DrawsAfterAReseedMatchAReferenceWorkedOutApart) {
    struct Expect {
        const char* call;
        double x, y, z, w;
    };
    // The seed is set once for the whole table, so each row depends on the draws made by those
    // above it. Adding, removing or moving a row changes the expected numbers of all later ones.
    const Expect cases[] = {
        {"Random.Vec3()", -0.382585704, 0.449301183, 0.254385293, 0},
        {"Random.OnCircle(2)", 0.778119862, 0, -0.628115833, 0},
        {"Random.InCircle(2)", 0.148166031, 0, 0.18204391, 0},
        {"Random.OnSphere(4)", 0.592818737, -1.0389725, 1.60284185, 0},
        {"Random.InSphere(4)", -0.0737190023, 1.63798475, 0.793938756, 0},
        {"Random.OnBox(Vec3(1, 2, 3))", -0.191471279, 1, -0.307663679, 0},
        {"Random.InBox(Vec3(1, 2, 3))", 0.495261848, -0.391989648, 0.996505201, 0},
        {"Random.Quat()", 0.180630788, 0.584893942, 0.67069006, 0.418863147},
        {"Random.Quat(90)", -0.384251803, -0.268969685, -0.266083062, 0.842143476},
    };
    yq::RandomSeed(7);
    for (const Expect& c : cases) {
        // The chunk returns four numbers for either type: w is read only if the text starts with
        // Quat, and a Vec3 gives 0 in its place.
        const std::string code = std::string("local v = ") + c.call +
                                 "\nreturn v.x, v.y, v.z, (string.find(tostring(v), '^Quat') and v.w or 0)";
        ASSERT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 0, 4, 0), LUA_OK) << c.call << ": " << lua_tostring(L, -1);
        const double want[] = {c.x, c.y, c.z, c.w};
        // The results are the top four stack slots, so index i - 4 runs from -4 for x to -1 for w.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(lua_tonumber(L, i - 4), want[i], 2e-6) << c.call << " component " << i;
        lua_pop(L, 4);
    }
}

// This uses no fixture, since the engine needs no Lua state.
TEST(RandomEngine, DrawsFromSeveralThreadsStayWellFormedAndSeedingStillRepeats) {
    // Other threads drawing at the same time must not corrupt the engine: after they
    // stop, a reseed repeats the same sequence as before.
    yq::RandomSeed(11);
    // The reference sequence is drawn before any other thread exists, so nothing can take a value
    // out of it.
    std::vector<std::uint64_t> expected;
    for (int i = 0; i < 8; ++i)
        expected.push_back(yq::RandomDraw());
    std::atomic<bool> stop{false};
    std::vector<std::thread> drawers;
    for (int t = 0; t < 4; ++t)
        drawers.emplace_back([&] {
            while (!stop)
                (void)yq::RandomDraw();
        });
    // The main thread draws through a LockedRandomEngine built anew on each pass, while the others
    // call RandomDraw, so both ways in are used at once.
    for (int i = 0; i < 1000; ++i) {
        yq::LockedRandomEngine e;
        (void)e();
    }
    stop = true;
    // The threads must have ended before the reseed. A late draw would take a value from the new
    // sequence and shift the rest. Joining also has to come before the vector is destroyed, as a
    // std::thread that is still joinable ends the program.
    for (auto& d : drawers)
        d.join();
    yq::RandomSeed(11);
    for (std::uint64_t want : expected)
        EXPECT_EQ(yq::RandomDraw(), want);
}

} // namespace
