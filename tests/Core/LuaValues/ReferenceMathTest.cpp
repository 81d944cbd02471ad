// Rect, Color, Mat4 and Quat as scripts reach them (a Lua state set up by the core
// registration step), held against double-precision references written from the
// rules of each operation on random inputs and their edges; and the Euler-angle pose
// conversions the camera and the VR poses use.

#include "Fixture.h"

#include "Core/CameraView.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/Math/EulerAngles.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using D3 = std::array<double, 3>;
using D4 = std::array<double, 4>;
using DM = std::array<std::array<double, 4>, 4>;

// This value also stands for a nil result: Call turns whatever is neither a boolean nor a number
// into NaN, so a wanted kNaN matches both a real NaN and a method that returns nothing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The float constants the rules name, widened.
const double kDegRadQuat = static_cast<double>(0.0174532924f);
const double kRadDegQuat = static_cast<double>(57.2957802f);
// The shorter spellings give the same floats as the Quat pair. Near 0.01745 neighbouring floats
// lie about 1.9e-9 apart and the two literals differ by only 4e-10, so both parse to one value.
// The references multiply in double, yet by the rounded float constant, so they carry the same
// constant error as a float implementation.
const double kDegRadPose = static_cast<double>(0.017453292f);
const double kRadDegPose = static_cast<double>(57.29578f);
const double kEps = static_cast<double>(1.1920929e-07f);

// A script state as the program builds it: the core registration step.
class ReferenceMath : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object, so no globals, stack contents or random
    // position carry over from one test to the next. The standard libraries are opened as well
    // because the scripts use table.unpack, ipairs, rawequal and tostring.
    void SetUp() override {
        lvtest::EnsureCoreTypes();
        L = state_.Get();
        luaL_openlibs(L);
        yq::LuaReg_Core(L, false);
    }

    // Runs `body` with the numbers as its varargs (`...`); every result as a double
    // (booleans 1/0, nil NaN). A Lua error fails the test and gives an empty list.
    std::vector<double> Call(const std::string& body, const std::vector<double>& args) {
        // Starting from an empty stack is what lets the result loop below begin at index 1: the
        // call consumes the chunk and its arguments, and what remains is exactly the list of
        // results.
        lua_settop(L, 0);
        // The leading "=" in the chunk name makes Lua print "ref" as it stands in messages,
        // instead of quoting the script source.
        if (luaL_loadbuffer(L, body.data(), body.size(), "=ref") != LUA_OK) {
            ADD_FAILURE() << body << ": " << lua_tostring(L, -1);
            lua_settop(L, 0);
            return {};
        }
        for (double a : args)
            lua_pushnumber(L, a);
        // LUA_MULTRET keeps whatever number of results the chunk returns. Tests that index into
        // the list must therefore check its size first, since a failed call gives an empty list.
        if (lua_pcall(L, static_cast<int>(args.size()), LUA_MULTRET, 0) != LUA_OK) {
            ADD_FAILURE() << body << ": " << lua_tostring(L, -1);
            lua_settop(L, 0);
            return {};
        }
        std::vector<double> out;
        // lua_isnumber also accepts a string that reads as a number, so such a string arrives here
        // as its value. Tables, userdata and nil fall through to NaN.
        for (int i = 1; i <= lua_gettop(L); ++i) {
            if (lua_isboolean(L, i))
                out.push_back(lua_toboolean(L, i) ? 1.0 : 0.0);
            else if (lua_isnumber(L, i))
                out.push_back(lua_tonumber(L, i));
            else
                out.push_back(kNaN);
        }
        lua_settop(L, 0);
        return out;
    }
    // Gives one result as text. Unlike Call it does not fail the test on an error: the error comes
    // back as a string starting with "error", so the caller's comparison fails and shows the
    // message.
    std::string Text(const std::string& body, const std::vector<double>& args) {
        lua_settop(L, 0);
        std::string s = "error";
        if (luaL_loadbuffer(L, body.data(), body.size(), "=ref") == LUA_OK) {
            for (double a : args)
                lua_pushnumber(L, a);
            // One result is requested, so missing ones are filled with nil and extra ones dropped.
            // A nil or other non-string result has no text, and the "?" below keeps a null pointer
            // from reaching std::string.
            if (lua_pcall(L, static_cast<int>(args.size()), 1, 0) == LUA_OK && lua_isstring(L, -1))
                s = lua_tostring(L, -1);
            else
                s = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        }
        lua_settop(L, 0);
        return s;
    }

    // Draws a float on purpose: widened to double it is still exactly a float, so it survives the
    // trip into a float field unchanged, and the tests that copy or compare inputs can demand a
    // tolerance of 0.
    float F(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

    // The state must outlive L, which is a plain pointer obtained from it in SetUp and is used by
    // both Call and Text.
    yq::lua::OwnedState state_;
    lua_State* L = nullptr;
    // The fixed seed restarts with every fixture object, so a test draws the same inputs whichever
    // other tests run. Adding or removing a draw shifts all later inputs of that test. The
    // generator is fixed by the C++ standard but the distribution in F is not, so another standard
    // library may give other numbers.
    std::mt19937 rng_{20240611u};
};

// Equal within tol (relative beyond magnitude 1), or both NaN, or the same infinity.
::testing::AssertionResult Near(double got, double want, double tol) {
    // NaN is settled before any arithmetic because it compares unequal to everything. The opposite
    // case, a NaN result against a finite reference, fails at the last comparison, since NaN <= x
    // is false.
    if (std::isnan(want))
        return std::isnan(got) ? ::testing::AssertionSuccess()
                               : ::testing::AssertionFailure() << got << " is not NaN";
    // Infinities need plain equality: inf - inf is NaN, which would fail the tolerance test even
    // for a correct result.
    if (std::isinf(want))
        return got == want ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << got << " != " << want;
    // The allowance grows with the reference: with tol = 1e-4 a wanted 0.5 may be off by 1e-4, a
    // wanted 1000 by 0.1. With tol = 0 the values must be equal, though 0 and -0 still match.
    if (std::fabs(got - want) <= tol * std::max(1.0, std::fabs(want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " differs from " << want << " by " << std::fabs(got - want);
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, double tol, const std::string& what) {
    // A size mismatch leaves this helper before the loop could read past the shorter list. ASSERT
    // returns only from this function, not from the test that called it, so the test carries on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(Near(got[i], want[i], tol)) << what << " [" << i << "]";
}

// Rounded to float; beyond the float range the IEEE overflow to infinity.
double Fl(double v) {
    // Converting an out-of-range double to float is undefined in C++, so the infinity is produced
    // by hand. For example 3e38 - (-3e38) = 6e38 becomes +inf. A NaN fails this comparison and
    // passes through the cast below as NaN.
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return v > 0 ? kInf : -kInf;
    return static_cast<double>(static_cast<float>(v));
}

// ======================================================================== Rect ====

struct RefRect {
    double x1, y1, x2, y2;
};

// One script exercises the whole type on one pair of rectangles. ClampPoint changes its argument
// in place, so p is returned after the call and `clamped` is expected to be nil. MoveTo works on a
// copy and gets a fresh Vec2, which keeps r and the clamped p out of its way.
TEST_F(ReferenceMath, RectPredicatesMovesAndClampsMatchTheirRules) {
    const std::string tests = R"(
        local x1, y1, x2, y2, a1, b1, a2, b2, px, py = ...
        local r, o = Rect(x1, y1, x2, y2), Rect(a1, b1, a2, b2)
        local p = Vec2(px, py)
        local clamped = r:ClampPoint(p)
        local m = r:Copy(); m:MoveTo(Vec2(px, py))
        return r:Overlaps(o), r:Inside(o), r.isValid, r.sizeX, r.sizeY, r.size.x, r.size.y,
               p.x, p.y, clamped, m.p1x, m.p1y, m.p2x, m.p2y)";
    // Computes the 14 wanted values in the order of the script's return list. The two lists have
    // to be edited together, because they are matched by position alone.
    auto check = [&](RefRect r, RefRect o, double px, double py, const std::string& what) {
        // Overlaps: true unless apart on some axis; Inside: within, edges included.
        const bool overlaps = !(r.x1 >= o.x2 || o.x1 >= r.x2 || r.y1 >= o.y2 || o.y1 >= r.y2);
        // Written as a conjunction, so a NaN coordinate makes it false, while the negated form of
        // the overlap rule turns true. With r.y1 = NaN the NaN case below expects overlaps = 1,
        // inside = 0 and valid = 0.
        const bool inside = r.x1 >= o.x1 && o.x2 >= r.x2 && r.y1 >= o.y1 && o.y2 >= r.y2;
        const bool valid = r.x2 >= r.x1 && r.y2 >= r.y1;
        double cx = px, cy = py;
        // The lower bound is applied first and the upper bound last, which decides the result for
        // swapped corners: clamping 5 to the range 10..0 first gives 10, then 0. A NaN coordinate
        // fails every comparison and stays NaN.
        if (r.x1 > cx) cx = r.x1;
        if (r.y1 > cy) cy = r.y1;
        if (cx > r.x2) cx = r.x2;
        if (cy > r.y2) cy = r.y2;
        // MoveTo in float, step by step.
        const float dx = static_cast<float>(px) - (static_cast<float>(r.x1) + static_cast<float>(r.x2)) * 0.5f;
        // The shift is the target minus the rectangle's centre, added to both corners. For (0, 0,
        // 1, 1) moved to (-1, 20) it is (-1.5, 19.5), giving (-1.5, 19.5, -0.5, 20.5). Rounding at
        // each step is part of the expectation, as the comparison is exact.
        const float dy = static_cast<float>(py) - (static_cast<float>(r.y1) + static_cast<float>(r.y2)) * 0.5f;
        // The sizes appear twice, once for sizeX and sizeY and once for size.x and size.y.
        // Subtracting two floats in double and rounding once gives the same value as a float
        // subtraction, so Fl is enough here. The kNaN entry is the nil from ClampPoint.
        const std::vector<double> want{overlaps ? 1.0 : 0.0,
                                       inside ? 1.0 : 0.0,
                                       valid ? 1.0 : 0.0,
                                       Fl(r.x2 - r.x1),
                                       Fl(r.y2 - r.y1),
                                       Fl(r.x2 - r.x1),
                                       Fl(r.y2 - r.y1),
                                       cx,
                                       cy,
                                       kNaN,
                                       static_cast<double>(static_cast<float>(r.x1) + dx),
                                       static_cast<double>(static_cast<float>(r.y1) + dy),
                                       static_cast<double>(static_cast<float>(r.x2) + dx),
                                       static_cast<double>(static_cast<float>(r.y2) + dy)};
        ExpectNear(Call(tests, {r.x1, r.y1, r.x2, r.y2, o.x1, o.y1, o.x2, o.y2, px, py}), want, 0.0, what);
    };
    for (int i = 0; i < 300; ++i) {
        // Corners in either order (swapped corners are legal values), on a coarse grid
        // now and then so that touching edges and equal coordinates come up.
        auto c = [&] { return i % 3 == 0 ? static_cast<double>(std::round(F(-4, 4))) : static_cast<double>(F(-10, 10)); };
        check({c(), c(), c(), c()}, {c(), c(), c(), c()}, c(), c(), "random " + std::to_string(i));
    }
    // The right edge of r and the left edge of o are both 1, and the rule treats o.x1 >= r.x2 as
    // apart, so touching rectangles do not overlap.
    check({0, 0, 1, 1}, {1, 0, 2, 1}, -1, 20, "touching edges");
    // A point rectangle is valid and lies inside itself, yet does not overlap itself, because 0 >=
    // 0 already counts as apart.
    check({0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, "a point");
    check({0, kNaN, 1, 1}, {0, 0, 1, 1}, kNaN, 0.5, "NaN");
    // The width 6e38 is beyond the float range, so the size is wanted as infinity, while the
    // centre is (-3e38 + 3e38) / 2 = 0 and the move to (0, 0) leaves the corners alone.
    check({-3e38, -3e38, 3e38, 3e38}, {1, 1, 2, 2}, 0, 0, "huge");
    check({10, 10, 0, 0}, {0, 0, 1, 1}, 5, 5, "swapped corners: the upper bound wins");
}

TEST_F(ReferenceMath, RectiValidityIsStrictAndItsSizeIsTheDifference) {
    const std::string body = "local r = Recti(...) return r.isValid, r.sizeX, r.sizeY, r.size.x, r.size.y";
    for (int i = 0; i < 100; ++i) {
        const double v[4] = {std::round(F(-5, 5)), std::round(F(-5, 5)), std::round(F(-5, 5)), std::round(F(-5, 5))};
        lua_settop(L, 0);
        // The coordinates are written into the script as integer literals rather than pushed as
        // doubles, and the body becomes a vararg function called with them. The cast to int also
        // turns a rounded -0.0 into 0. All five results pass through, since the call is the whole
        // return expression.
        const std::string code = fmt::format("return (function(...) {} end)({}, {}, {}, {})", body,
                                             static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                             static_cast<int>(v[3]));
        // Equal coordinates are invalid here although Rect accepts them: (1, 1, 1, 3) has size (0,
        // 2) and isValid false.
        const bool valid = v[2] > v[0] && v[3] > v[1];
        ExpectNear(Call(code, {}), {valid ? 1.0 : 0.0, v[2] - v[0], v[3] - v[1], v[2] - v[0], v[3] - v[1]}, 0.0,
                   code);
    }
}

// ======================================================================= Color ====

struct RGBA {
    double r, g, b, a;
};
struct Stats {
    // The largest channel M, the smallest m, their difference C, their sum S and half the sum L.
    // Alpha takes no part. The colour references below are written in these five terms.
    double M, m, C, S, L;
};
Stats StatsOf(const RGBA& c) {
    const double M = std::max({c.r, c.g, c.b}), m = std::min({c.r, c.g, c.b});
    return {M, m, M - m, M + m, (M + m) / 2};
}
// Hue as a fraction of a full turn, with grey defined as 0. Ties for the maximum go to the first
// branch that fits, and the branches agree there: yellow (1, 1, 0) gives 1/6 through red and also
// -1/6 + 1/3 = 1/6 through green.
double RefHue(const RGBA& c) {
    const Stats s = StatsOf(c);
    if (s.C == 0) return 0;
    const double k = 1 / (6 * s.C);
    // The added 1 keeps the hue from going negative when blue exceeds green. Magenta (1, 0, 1)
    // gives -1/6 + 1 = 5/6.
    if (s.M == c.r) return (c.g - c.b) * k + (c.b > c.g ? 1 : 0);
    if (s.M == c.g) return (c.b - c.r) * k + 1.0 / 3;
    return (c.r - c.g) * k + 2.0 / 3;
}
// Grey returns before the division, which matters for white, where 2 - S is 0. For (0.5, 0.25,
// 0.25) C = 0.25 and S = 0.75, so the result is 1/3, while the HSV rule below gives 0.25 / 0.5 =
// 0.5 for the same colour.
double RefSatHsl(const RGBA& c) {
    const Stats s = StatsOf(c);
    if (s.C == 0) return 0;
    return s.C / (s.S < 1 ? s.S : 2 - s.S);
}
// Black has M = 0 and is given saturation 0 instead of 0/0.
double RefSatHsv(const RGBA& c) {
    const Stats s = StatsOf(c);
    return s.M == 0 ? 0 : s.C / s.M;
}
D3 Arrange(int i, double a, double b, double c, double d, double e) {
    // The six sector arrangements, given (Q/v, U/t, P/p, D/q) in the order used by the rules.
    (void)e;
    // In each sector one channel holds the high value a, one holds the low value c and the third
    // moves between them: b rises in the even sectors, d falls in the odd ones. Any index outside
    // 0..4 lands in the last arrangement, so callers must limit it themselves.
    switch (i) {
    case 0: return {a, b, c};
    case 1: return {d, a, c};
    case 2: return {c, a, b};
    case 3: return {c, d, a};
    case 4: return {b, c, a};
    default: return {a, c, d};
    }
}
// Rebuilds the colour from its L and C at a new hue and keeps alpha. The hue is clamped first, so
// a write of -0.25 acts as 0 and a write of 1.5 as 1.
RGBA RefSetHue(RGBA c, double x) {
    x = std::clamp(x, 0.0, 1.0);
    const Stats s = StatsOf(c);
    // x = 1 gives 6 and would fall outside the six sectors. Held at 5 it leaves f = 1, so D = Q -
    // C = P and the result is (Q, P, P), the same as for hue 0.
    const int i = std::min(5, static_cast<int>(std::floor(6 * x)));
    const double f = 6 * x - i;
    // The new channels span P to P + C, with P taken from L and C and not from the old minimum.
    // For (0.5, 0.25, 0.25), L = 0.375 and C = 0.25, so P = 0.28125 and Q = 0.53125, and writing
    // hue 0 gives (0.53125, 0.28125, 0.28125).
    const double P = s.L - s.C * s.L, Q = P + s.C, U = P + f * s.C, D = Q - f * s.C;
    const D3 v = Arrange(i, Q, U, P, D, 0);
    return {v[0], v[1], v[2], c.a};
}
// Stretches each channel's distance from L by the ratio of new to old saturation, so L stays put.
// Writing 1 on (0.5, 0.25, 0.25) gives k = 0.75 / 0.25 = 3 and the colour (0.75, 0, 0). A grey has
// no direction to stretch in and comes back unchanged. x is not clamped.
RGBA RefSetSatHsl(RGBA c, double x) {
    const Stats s = StatsOf(c);
    if (s.C == 0) return c;
    const double k = ((s.S < 1 ? s.S : 2 - s.S) * x) / s.C;
    return {s.L + (c.r - s.L) * k, s.L + (c.g - s.L) * k, s.L + (c.b - s.L) * k, c.a};
}
// The same idea measured from the maximum, which therefore keeps its value: writing 1 on (0.5,
// 0.25, 0.25) gives k = 2 and (0.5, 0, 0).
RGBA RefSetSatHsv(RGBA c, double x) {
    const Stats s = StatsOf(c);
    // M is tested first so that C / M is never 0/0; the second test catches greys, for which x
    // would be divided by 0.
    if (s.M == 0 || s.C / s.M == 0) return c;
    const double k = x / (s.C / s.M);
    return {s.M + (c.r - s.M) * k, s.M + (c.g - s.M) * k, s.M + (c.b - s.M) * k, c.a};
}
// Brightens by blending toward 1 and darkens by blending toward 0, and in both of these blends
// alpha moves toward 1. The early return for x >= 1 keeps alpha, and also guards the division by 1
// - L, since x > L with L = 1 would need x > 1.
RGBA RefSetLightness(RGBA c, double x) {
    const Stats s = StatsOf(c);
    if (x >= 1) return {1, 1, 1, c.a};
    if (x > s.L) {
        const double t = (x - s.L) / (1 - s.L);
        // With (0.5, 0.25, 0.25) and alpha 0.5, L is 0.375; writing 0.6875 gives t = 0.5 and the
        // result (0.75, 0.625, 0.625) with alpha 0.75.
        return {c.r + (1 - c.r) * t, c.g + (1 - c.g) * t, c.b + (1 - c.b) * t, c.a + (1 - c.a) * t};
    }
    if (s.L > 0) {
        const double t = 1 - x / s.L;
        // Darkening the same colour to 0.1875 also gives t = 0.5: the channels halve to (0.25,
        // 0.125, 0.125), while alpha still rises to 0.75. At x = L, t is 0 and nothing changes.
        return {c.r - c.r * t, c.g - c.g * t, c.b - c.b * t, c.a + (1 - c.a) * t};
    }
    // Reached when L is not positive and x does not exceed it, such as black written with 0 or
    // -0.25: there is no lightness to scale by, so the colour stays as it is.
    return c;
}
// Scales the channels so that the largest becomes x: writing 1 on (0.5, 0.25, 0.25) gives (1, 0.5,
// 0.5). Black has no proportions to keep, so it turns into the grey x.
RGBA RefSetValue(RGBA c, double x) {
    const Stats s = StatsOf(c);
    if (s.M == 0) return {x, x, x, c.a};
    return {c.r * (x / s.M), c.g * (x / s.M), c.b * (x / s.M), c.a};
}
// Takes only alpha from c. With h = 0.5, s = 0.5 and v = 0.8 the sector is 3 and f is 0, so p =
// 0.4, q = 0.8 and the colour is (0.4, 0.8, 0.8).
RGBA RefFromHsv(RGBA c, double h, double s, double v) {
    if (s == 0) return {v, v, v, c.a};
    h = std::clamp(h, 0.0, 1.0);
    // As in RefSetHue, h = 1 stays in sector 5 with f = 1, where q equals p and the colour matches
    // that of h = 0.
    const int i = std::min(5, static_cast<int>(std::floor(6 * h)));
    const double f = 6 * h - i;
    const double p = (1 - s) * v, q = (1 - f * s) * v, t = (1 - (1 - f) * s) * v;
    // (v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)
    const D3 r = Arrange(i, v, t, p, q, 0);
    return {r[0], r[1], r[2], c.a};
}
// Differs from RefFromHsv in two ways: alpha becomes 1 whatever it was before, and the hue is not
// clamped, so values outside 0..1 are extrapolated.
RGBA RefHslToColor(double h, double s, double l) {
    if (s == 0) return {l, l, l, 1};
    const double q = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q, d = q - p;
    // Truncation goes toward zero, so a hue of -0.1 gives 6h = -0.6, sector 0 and f = -0.6, while
    // h = -0.5 gives sector -3, which the call to Arrange sends to sector 5. Using floor here
    // would change the result for negative hues.
    long i = static_cast<long>(std::trunc(6 * h));
    if (i > 5) i = 5;
    const double f = 6 * h - static_cast<double>(i);
    // Neither value is limited: when f lies outside 0..1 they leave the range p..q. For h = 1.5, f
    // is 9 - 5 = 4.
    const double U = p + f * d, D = q - f * d;
    const D3 r = Arrange(i < 0 ? 5 : static_cast<int>(i), q, U, p, D, 0);
    return {r[0], r[1], r[2], 1};
}

std::vector<double> V(const RGBA& c) { return {c.r, c.g, c.b, c.a}; }

TEST_F(ReferenceMath, ColourViewsAndWritesMatchTheirRules) {
    const std::string reads = R"(
        local c = Color(...)
        local h, s, l = c:ToHsl()
        local vh, vs, vv = c:ToHsv()
        return c.hue, c.saturationHsl, c.saturation, c.lightness, c.value, h, s, l, vh, vs, vv)";
    // `which` selects the property and must follow the order of the want array in checkColour:
    // hue, HSL saturation, HSV saturation, lightness, value.
    const std::string write = R"(
        local r, g, b, a, x, which = ...
        local c = Color(r, g, b, a)
        if which == 0 then c.hue = x elseif which == 1 then c.saturationHsl = x
        elseif which == 2 then c.saturation = x elseif which == 3 then c.lightness = x
        else c.value = x end
        return c.r, c.g, c.b, c.a)";
    const std::string hsv = R"(
        local r, g, b, a, h, s, v, hsl = ...
        local c = Color(r, g, b, a)
        if hsl == 1 then c:FromHsl(h, s, v) else c:FromHsv(h, s, v) end
        return c.r, c.g, c.b, c.a)";
    auto checkColour = [&](RGBA c, const std::string& what) {
        const Stats s = StatsOf(c);
        const double hue = RefHue(c), shsl = RefSatHsl(c), shsv = RefSatHsv(c);
        ExpectNear(Call(reads, V(c)), {hue, shsl, shsv, s.L, s.M, hue, shsl, s.L, hue, shsv, s.M}, 2e-6,
                   "reads " + what);
        // The last two values lie outside 0..1 and tell the rules apart: hue clamps them,
        // lightness turns 1.5 into white, and the saturations and value go on linearly.
        for (double x : {0.0, 0.3, 0.5, 0.77, 1.0, -0.25, 1.5}) {
            const RGBA want[5] = {RefSetHue(c, x), RefSetSatHsl(c, x), RefSetSatHsv(c, x), RefSetLightness(c, x),
                                  RefSetValue(c, x)};
            for (int w = 0; w < 5; ++w) {
                // Each write gets the original channels again and the script builds a new Color
                // from them, so the writes do not build on each other.
                std::vector<double> args = V(c);
                args.push_back(x);
                args.push_back(w);
                ExpectNear(Call(write, args), V(want[w]), 1e-5,
                           fmt::format("write {} = {} on {}", w, x, what));
            }
        }
    };
    for (int i = 0; i < 200; ++i) {
        // Mostly in 0..1, sometimes beyond it (nothing keeps a channel in range).
        const float lo = i % 5 == 0 ? -0.5f : 0.0f, hi = i % 5 == 0 ? 1.5f : 1.0f;
        checkColour({F(lo, hi), F(lo, hi), F(lo, hi), F(0, 1)}, "random " + std::to_string(i));
    }
    // Picked for the branches that random colours seldom reach: greys and black with no spread
    // between channels, and magenta and yellow, which tie for the maximum and have S = 1, where
    // the two forms of the saturation divisor meet.
    for (const RGBA& c : {RGBA{0.3, 0.3, 0.3, 0.5}, RGBA{0, 0, 0, 0.2}, RGBA{1, 0, 1, 1}, RGBA{1, 1, 0, 1},
                          RGBA{0.5, 0.25, 0.25, 1}, RGBA{0.5, 0.5, 0.5, 0.5}, RGBA{0.5, 0.25, 0, 1}, RGBA{1, 1, 1, 1}})
        checkColour(c, fmt::format("({},{},{},{})", c.r, c.g, c.b, c.a));

    for (int i = 0; i < 300; ++i) {
        const RGBA c{F(0, 1), F(0, 1), F(0, 1), F(0, 1)};
        const double h = F(-1.5f, 1.5f), s = i % 10 == 0 ? 0.0 : F(0, 1), v = F(0, 1);
        ExpectNear(Call(hsv, {c.r, c.g, c.b, c.a, h, s, v, 0}), V(RefFromHsv(c, h, s, v)), 1e-5,
                   fmt::format("FromHsv({},{},{})", h, s, v));
        // The final argument 1 selects FromHsl, for which v plays the part of lightness. The
        // starting alpha of c must be replaced by 1, whereas the FromHsv call above must keep it.
        ExpectNear(Call(hsv, {c.r, c.g, c.b, c.a, h, s, v, 1}), V(RefHslToColor(h, s, v)), 1e-5,
                   fmt::format("FromHsl({},{},{})", h, s, v));
    }
    // The sector-5 arrangement for a negative hue and for h = 1.
    ExpectNear(Call(hsv, {0, 0, 0, 0.3, -0.5, 1, 0.5, 1}), V(RefHslToColor(-0.5, 1, 0.5)), 1e-6, "FromHsl h=-0.5");
    // Here 6h = 6 is held at sector 5 with f = 1, so D = p and the colour is (1, 0, 0). In the
    // case above, h = -0.5 gives f = 0 in the same sector and so (1, 0, 1).
    ExpectNear(Call(hsv, {0, 0, 0, 0.3, 1, 1, 0.5, 1}), V(RefHslToColor(1, 1, 0.5)), 1e-6, "FromHsl h=1");
}

// Works on the C++ colour types directly, without Lua, and compares the bytes for equality. Every
// fourth input may lie well outside 0..1 so that wrapping is reached.
TEST_F(ReferenceMath, ByteColourConversionsRoundHalfAwayAndWrap) {
    for (int i = 0; i < 2000; ++i) {
        const float lo = i % 4 == 0 ? -2.0f : 0.0f, hi = i % 4 == 0 ? 3.0f : 1.0f;
        const float c[4] = {F(lo, hi), F(lo, hi), F(lo, hi), F(lo, hi)};
        const yq::Colori got = yq::Colorf(c[0], c[1], c[2], c[3]).ToColori();
        // Indexing from &got.r relies on r, g, b and a being consecutive bytes in that order;
        // reordering the members would break the checks here and in the Lerp part below.
        const uint8_t* g = &got.r;
        for (int k = 0; k < 4; ++k) {
            // The product is rounded to float before lround sees it. Rounding the exact double
            // product could fall on the other side of a half.
            const double scaled = static_cast<double>(static_cast<float>(c[k] * 255.0f));
            const long rounded = std::lround(scaled); // halves away from zero
            // Out-of-range values wrap modulo 256 and do not saturate: 2.0 gives 510 and then 254;
            // -0.5 gives -127.5, rounded away from zero to -128, and then 128.
            EXPECT_EQ(g[k], static_cast<uint8_t>(static_cast<uint32_t>(rounded) & 0xFFu)) << c[k];
        }
    }
    for (int v = 0; v < 256; ++v) {
        const yq::Colorf f = yq::Colori(static_cast<uint8_t>(v), 0, 0, 0).ToColorf();
        // The comparison is exact, so the conversion has to multiply by the float nearest to
        // 1/255. Dividing by 255 can differ in the last bit.
        EXPECT_EQ(f.x, static_cast<float>(v) * static_cast<float>(1.0 / 255.0)) << v;
    }
    for (int i = 0; i < 500; ++i) {
        yq::Colori c(static_cast<uint8_t>(rng_() & 255), static_cast<uint8_t>(rng_() & 255),
                     static_cast<uint8_t>(rng_() & 255), static_cast<uint8_t>(rng_() & 255));
        const yq::Colori o(static_cast<uint8_t>(rng_() & 255), static_cast<uint8_t>(rng_() & 255),
                           static_cast<uint8_t>(rng_() & 255), static_cast<uint8_t>(rng_() & 255));
        const float t = F(-0.5f, 1.5f);
        // Lerp overwrites c, so its bytes are saved first for the reference.
        const uint8_t before[4] = {c.r, c.g, c.b, c.a};
        c.Lerp(o, t);
        const uint8_t* oc = &o.r;
        const uint8_t* got = &c.r;
        for (int k = 0; k < 4; ++k) {
            // The subtraction is done in int because the difference of two bytes can be negative.
            const float diff = static_cast<float>(static_cast<int>(oc[k]) - static_cast<int>(before[k]));
            // t beyond 0..1 extrapolates and the result wraps: going from 10 toward 250 with t =
            // 1.5 gives 240 · 1.5 + 10 = 370, stored as 370 - 256 = 114.
            const long want = std::lround(static_cast<double>(diff * t + static_cast<float>(before[k])));
            EXPECT_EQ(got[k], static_cast<uint8_t>(static_cast<uint32_t>(want) & 0xFFu)) << k << " t " << t;
        }
    }
}

// ================================================================ Euler poses ====

DM Mul(const DM& a, const DM& b) {
    // Has to start at zero, since the products are added up in place.
    DM r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}
DM Identity() {
    DM r{};
    for (int i = 0; i < 4; ++i)
        r[i][i] = 1;
    return r;
}
// The three rotation helpers are written for row vectors: row i is where axis i goes, and in a
// product the left factor acts first. RotX by 90 degrees has row 1 = (0, 0, 1), so y turns onto z.
// Transposing one of them would reverse its angle.
DM RotX(double t) {
    const double c = std::cos(t), s = std::sin(t);
    return DM{{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}}};
}
// The sign of s sits the other way round than in RotX and RotZ, because the cyclic order runs from
// z to x: by 90 degrees z turns onto x, and x onto -z.
DM RotY(double t) {
    const double c = std::cos(t), s = std::sin(t);
    return DM{{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}}};
}
DM RotZ(double t) {
    const double c = std::cos(t), s = std::sin(t);
    return DM{{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}
// Takes off at most one full turn, so 600 becomes 240 and not -120. Both comparisons are strict,
// which leaves 180 and -180 as they are.
double Wrap180(double v) {
    if (v > 180) v -= 360;
    if (v < -180) v += 360;
    return v;
}
// Undoes RotZ(a2) · RotX(a1) · RotY(a0). Row 2 of that product is (cos a1 · sin a0, -sin a1, cos
// a1 · cos a0), so its x and z entries yield a0 as long as cos a1 is positive.
D3 RefEulerFromMatrix(const yq::Mat4f& m) {
    auto e = [&](int i, int j) { return static_cast<double>(m(i, j)); };
    const double t0 = std::atan2(e(2, 0), e(2, 2));
    const double s = std::sin(t0), c = std::cos(t0);
    // Column 1 holds cos a1 scaled by the sine and cosine of a2, so the root is |cos a1|. It is
    // never negative, which keeps this angle within -90..90; an input such as 200 comes back as a
    // different triple for the same rotation.
    const double t1 = std::atan2(-e(2, 1), std::sqrt(e(0, 1) * e(0, 1) + e(1, 1) * e(1, 1)));
    // Turns the first two rows back by t0 before reading the last angle, so that sin a2 and cos a2
    // stand alone. This still works at the gimbal lock, where the entries that a shorter formula
    // would use both vanish: whatever t0 came out as, t2 takes up the rest of the turn.
    const double t2 = std::atan2(s * e(1, 2) - c * e(1, 0), c * e(0, 0) - s * e(0, 2));
    return {Wrap180(t0 * kRadDegPose), Wrap180(t1 * kRadDegPose), Wrap180(t2 * kRadDegPose)};
}

TEST_F(ReferenceMath, EulerPoseMatricesAndAnglesMatchTheRotations) {
    // Returns the angles read from the matrix, so that the random loop can also compare them with
    // the inputs. The fixed poses ignore the result, because their angles need not come back.
    auto checkPose = [&](double a0, double a1, double a2, const std::string& what) {
        const yq::EulerPose pose{static_cast<float>(a0), static_cast<float>(a1), static_cast<float>(a2), 1.5f, -2.0f,
                                 3.25f};
        // Read from the left, as row vectors pass through it: a2 about z first, then a1 about x,
        // then a0 about y.
        const DM want = Mul(Mul(RotZ(Fl(a2) * kDegRadPose), RotX(Fl(a1) * kDegRadPose)), RotY(Fl(a0) * kDegRadPose));
        const yq::Mat4f got = pose.RotationMatrix();
        const yq::Mat4f full = pose.ToMatrix();
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                EXPECT_TRUE(Near(got(i, j), want[i][j], 3e-6)) << what << " (" << i << "," << j << ")";
                // Row 3 is left out because ToMatrix puts the position there, where the pure
                // rotation matrix has (0, 0, 0, 1). The first three rows must agree bit for bit.
                if (i < 3) {
                    EXPECT_EQ(full(i, j), got(i, j)) << what;
                }
            }
        EXPECT_EQ(full(3, 0), 1.5f);
        EXPECT_EQ(full(3, 1), -2.0f);
        EXPECT_EQ(full(3, 2), 3.25f);
        EXPECT_EQ(full(3, 3), 1.0f);
        // The angles read back by the rule, from the same float matrix; and the camera's
        // wrappers, which are the program's callers.
        const D3 back = RefEulerFromMatrix(got);
        const yq::Vec3f a = yq::EulerDegreesFromMatrix(got);
        const yq::Vec3f cam = yq::EulerFromRotationMatrix(yq::RotationMatrixFromEuler(yq::Vec3f(
            static_cast<float>(a0), static_cast<float>(a1), static_cast<float>(a2))));
        for (int k = 0; k < 3; ++k) {
            // The reference angles come from the same float matrix, not from the inputs, so both
            // sides start from equal rounding even at the gimbal lock. The camera functions are
            // then held to exact equality with the pose functions.
            EXPECT_TRUE(Near((&a.x)[k], back[k], 2e-3)) << what << " angle " << k;
            EXPECT_EQ((&cam.x)[k], (&a.x)[k]) << what << " angle " << k;
        }
        const yq::EulerPose from = yq::EulerPose::FromMatrix(full);
        EXPECT_EQ(from.a0, a.x);
        EXPECT_EQ(from.px, 1.5f);
        EXPECT_EQ(from.py, -2.0f);
        EXPECT_EQ(from.pz, 3.25f);
        return a;
    };
    for (int i = 0; i < 300; ++i) {
        // The middle angle stays within 89 degrees of zero, where the first and last angles can
        // still be told apart.
        const double a0 = F(-179, 179), a1 = F(-89, 89), a2 = F(-179, 179);
        const yq::Vec3f a = checkPose(a0, a1, a2, fmt::format("({},{},{})", a0, a1, a2));
        // Away from the gimbal lock the angles come back.
        EXPECT_TRUE(Near(a.x, Fl(a0), 2e-2)) << a0;
        // The tolerance is relative beyond 1, so 2e-2 allows 0.02 degrees near 1 and about 1.8
        // degrees at 89.
        EXPECT_TRUE(Near(a.y, Fl(a1), 2e-2)) << a1;
        EXPECT_TRUE(Near(a.z, Fl(a2), 2e-2)) << a2;
    }
    // The gimbal lock and angles beyond the range: the rule decides, not the inputs.
    checkPose(30, 90, 40, "gimbal +90");
    checkPose(-30, -90, 10, "gimbal -90");
    checkPose(0, 0, 0, "zero");
    checkPose(400, 200, -500, "beyond the range");

    for (auto [in, out] : std::vector<std::pair<float, float>>{
             {190, -170}, {-190, 170}, {180, 180}, {-180, -180}, {600, 240}, {-600, -240}, {540, 180}, {0, 0}}) {
        float v = in;
        yq::WrapDegrees180(v);
        EXPECT_EQ(v, out) << in;
    }
    float n = std::numeric_limits<float>::quiet_NaN();
    // NaN fails both range comparisons and so must come out unchanged.
    yq::WrapDegrees180(n);
    EXPECT_TRUE(std::isnan(n));
}

// ======================================================================== Mat4 ====

const char* kMatArgs = R"(
    local a = {...}
    local function M(o) return Mat4(a[o+1], a[o+2], a[o+3], a[o+4], a[o+5], a[o+6], a[o+7], a[o+8],
                                    a[o+9], a[o+10], a[o+11], a[o+12], a[o+13], a[o+14], a[o+15], a[o+16]) end
    local function out(m, t)
        for r = 1, 4 do local v = m[r]; t[#t+1] = v.x; t[#t+1] = v.y; t[#t+1] = v.z; t[#t+1] = v.w end
        return t
    end
)";

// Row by row, the same order in which the scripts' `out` helper appends a matrix.
std::vector<double> Flat(const DM& m) {
    std::vector<double> v;
    for (const auto& r : m)
        for (double e : r)
            v.push_back(e);
    return v;
}
// Takes the matrix by value because the elimination overwrites it. The determinant is the product
// of the pivots, with the sign flipped for each row swap. A column without any non-zero pivot
// means a singular matrix and returns 0 before the division.
double Det(DM m) {
    // Gaussian elimination with partial pivoting, in double.
    double det = 1;
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
        if (m[p][c] == 0) return 0;
        if (p != c) {
            std::swap(m[p], m[c]);
            det = -det;
        }
        det *= m[c][c];
        for (int r = c + 1; r < 4; ++r) {
            const double f = m[r][c] / m[c][c];
            for (int k = c; k < 4; ++k)
                m[r][k] -= f * m[c][k];
        }
    }
    return det;
}

TEST_F(ReferenceMath, Mat4ProductDeterminantInverseAndTransposeKeepRowOrder) {
    // The script appends five matrices and two single values: A·B at 0, the transpose of A at 16,
    // A / B at 32, A · inverse(B) at 48, the matrix transposed in place at 64, the determinant at
    // 80 and the identity check at 81. A method call binds tighter than *, so only B is inverted.
    const std::string body = std::string(kMatArgs) + R"(
        local A, B = M(0), M(16)
        local t = {}
        out(A * B, t); out(A:GetTransposed(), t); out(A / B, t); out(A * B:GetInverted(), t)
        local C = A:Copy(); local same = C:Transpose(); out(C, t)
        t[#t+1] = A:GetDeterminant(); t[#t+1] = rawequal(same, C)
        return table.unpack(t))";
    for (int n = 0; n < 200; ++n) {
        DM a, b;
        std::vector<double> args;
        for (DM* m : {&a, &b})
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    // Well away from singular: a dominant, non-symmetric diagonal.
                    (*m)[i][j] = Fl(F(-1, 1) + (i == j ? 3.0f : 0.0f) + (j == i + 1 ? 1.5f : 0.0f));
                }
        for (const DM* m : {&a, &b})
            for (const auto& r : *m)
                for (double e : r)
                    args.push_back(e);
        const std::vector<double> got = Call(body, args);
        // Has to be an ASSERT, since the slices and indices below would read past the end after a
        // failed call.
        ASSERT_EQ(got.size(), 16u * 5 + 2);
        const DM ab = Mul(a, b);
        DM at{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                at[i][j] = a[j][i];
        // A / B = A·inverse(B): times B it gives back A.
        auto times = [&](size_t off, const DM& m) {
            DM x{};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    x[i][j] = got[off + static_cast<size_t>(4 * i + j)];
            // Multiplying the result back by B avoids a reference inverse: if X = A · inverse(B),
            // then X · B has to give A.
            return Mul(x, m);
        };
        const std::vector<double> sub(got.begin(), got.begin() + 16);
        ExpectNear(sub, Flat(ab), 2e-5 * 30, "A*B " + std::to_string(n));
        ExpectNear(std::vector<double>(got.begin() + 16, got.begin() + 32), Flat(at), 0.0, "transposed");
        ExpectNear(Flat(times(32, b)), Flat(a), 1e-4, "(A/B)*B");
        ExpectNear(Flat(times(48, b)), Flat(a), 1e-4, "A*inv(B)*B");
        ExpectNear(std::vector<double>(got.begin() + 64, got.begin() + 80), Flat(at), 0.0, "Transpose in place");
        const double det = Det(a);
        // The allowance is 2.56e-3 of the determinant's size, wide enough for float cancellation
        // among products of four entries.
        EXPECT_TRUE(Near(got[80], det, 1e-5 * 256)) << "determinant " << n;
        // The script compares with rawequal, so returning an equal copy from Transpose would fail.
        EXPECT_EQ(got[81], 1.0) << "Transpose returns the matrix itself";
    }
}

TEST_F(ReferenceMath, Mat4BuildersMatchTheirRotationProducts) {
    const std::string body = std::string(kMatArgs) + R"(
        local x, y, z = ...
        local t = {}
        out(Mat4.RotationXYZ(x, y, z), t); out(Mat4.RotationXYZ(Vec3(x, y, z)), t)
        out(Mat4.RotationYawPitchRoll(x, y, z), t); out(Mat4.RotationYawPitchRoll(Vec3(x, y, z)), t)
        out(Mat4.Translation(x, y, z), t); out(Mat4.Scaling(Vec3(x, y, z)), t)
        return table.unpack(t))";
    for (int n = 0; n < 200; ++n) {
        const double x = F(-360, 360), y = F(-360, 360), z = F(-360, 360);
        const std::vector<double> got = Call(body, {x, y, z});
        ASSERT_EQ(got.size(), 96u);
        // For row vectors this turns about z first, then y, then x.
        const DM xyz = Mul(Mul(RotZ(Fl(z) * kDegRadPose), RotY(Fl(y) * kDegRadPose)), RotX(Fl(x) * kDegRadPose));
        // The first argument turns about y, the second about x and the third about z, and the
        // product is the one used for the pose matrices above.
        const DM ypr = Mul(Mul(RotZ(Fl(z) * kDegRadPose), RotX(Fl(y) * kDegRadPose)), RotY(Fl(x) * kDegRadPose));
        DM tr = Identity();
        // The translation sits in the last row, as row vectors require.
        tr[3] = {x, y, z, 1};
        DM sc = Identity();
        sc[0][0] = x;
        sc[1][1] = y;
        sc[2][2] = z;
        const std::string what = fmt::format("({},{},{})", x, y, z);
        ExpectNear(std::vector<double>(got.begin(), got.begin() + 16), Flat(xyz), 3e-6, "RotationXYZ " + what);
        ExpectNear(std::vector<double>(got.begin() + 16, got.begin() + 32), Flat(xyz), 3e-6, "RotationXYZ(v) " + what);
        ExpectNear(std::vector<double>(got.begin() + 32, got.begin() + 48), Flat(ypr), 3e-6, "YawPitchRoll " + what);
        ExpectNear(std::vector<double>(got.begin() + 48, got.begin() + 64), Flat(ypr), 3e-6, "YawPitchRoll(v) " + what);
        ExpectNear(std::vector<double>(got.begin() + 64, got.begin() + 80), Flat(tr), 0.0, "Translation " + what);
        ExpectNear(std::vector<double>(got.begin() + 80, got.begin() + 96), Flat(sc), 0.0, "Scaling " + what);
    }
    // Infinite scale: 0 times the component of its column is NaN below the diagonal.
    const std::vector<double> s = Call(std::string(kMatArgs) + "local t = {} out(Mat4.Scaling(1/0, 3, 4), t) return table.unpack(t)", {});
    ExpectNear(s, {kInf, 0, 0, 0, kNaN, 3, 0, 0, kNaN, 0, 4, 0, kNaN, 0, 0, 1}, 0.0, "Scaling(inf)");
    // A point is translated first and rotated second by Translation·RotationZ.
    const std::vector<double> p =
        Call("local m = Mat4.Translation(1, 0, 0) * Mat4.RotationXYZ(0, 0, 90) local r = m[4] return r.x, r.y, r.z", {});
    // m[4] is where the origin goes. The last row of the translation is (1, 0, 0, 1), and the 90
    // degree turn about z sends (1, 0, 0) to (0, 1, 0). In the opposite order the point would stay
    // at (1, 0, 0).
    ExpectNear(p, {0, 1, 0}, 1e-6, "translation then rotation");
}

TEST_F(ReferenceMath, Mat4LookAtAndTestsFollowTheirRules) {
    const std::string body = std::string(kMatArgs) + R"(
        local ex, ey, ez, tx, ty, tz, ux, uy, uz = ...
        local t = {}
        out(Mat4.LookAt(Vec3(ex, ey, ez), Vec3(tx, ty, tz), Vec3(ux, uy, uz)), t)
        return table.unpack(t))";
    auto norm = [](D3 v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return D3{v[0] / l, v[1] / l, v[2] / l};
    };
    auto cross = [](D3 a, D3 b) {
        return D3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    auto dot = [](D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    for (int n = 0; n < 200; ++n) {
        const D3 eye{F(-5, 5), F(-5, 5), F(-5, 5)}, target{F(-5, 5), F(-5, 5), F(-5, 5)}, up{F(-1, 1), F(-1, 1), F(-1, 1)};
        const D3 f = norm({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
        const D3 cu = cross(f, up);
        // A small cross product means the view direction and up are nearly parallel, or one of
        // them is short. Normalizing it would then enlarge float errors beyond the tolerance.
        if (dot(cu, cu) < 1e-2) continue; // keep the references well conditioned
        const D3 s = norm(cu);
        const D3 u = cross(s, f);
        // The camera axes s, u and -f stand in the columns, and the last row moves the eye to the
        // origin. For eye (0, 0, 5), target (0, 0, 0) and up (0, 1, 0) the axes are the world axes
        // and the last row is (0, 0, -5, 1), so the target lands at z = -5, in front along -z.
        const DM want{{{s[0], u[0], -f[0], 0}, {s[1], u[1], -f[1], 0}, {s[2], u[2], -f[2], 0},
                       {-dot(s, eye), -dot(u, eye), dot(f, eye), 1}}};
        ExpectNear(Call(body, {eye[0], eye[1], eye[2], target[0], target[1], target[2], up[0], up[1], up[2]}),
                   Flat(want), 1e-4, "LookAt " + std::to_string(n));
    }
    const std::vector<double> eqTests = Call(R"(
        local z = Mat4(-0.0)
        local nan = Mat4(0/0)
        local tiny = Mat4(Vec4(1e-10, 0, 0, 0), Vec4(0, 1e-10, 0, 0), Vec4(0, 0, 1e-10, 0), Vec4(0, 0, 0, 1))
        local sing = Mat4(Vec4(1, 2, 3, 4), Vec4(2, 4, 6, 8), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, 1))
        return z:IsZero(), z == Mat4(0), nan == nan:Copy(), nan:IsAnyNaN(), tiny:IsSingular(), sing:IsSingular(),
               nan:IsSingular(), Mat4():IsIdentity(), tostring(Mat4()) == 'Mat4(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)')",
                                             {});
    // In order: -0 counts as zero and equals 0, a NaN matrix differs from its own copy, and
    // IsAnyNaN sees it. The tiny matrix is not singular although its determinant is only 1e-30,
    // the one whose second row is twice the first is, and a NaN matrix is not reported as
    // singular.
    ExpectNear(eqTests, {1, 1, 0, 1, 0, 1, 0, 1, 1}, 0.0, "tests");
}

// ======================================================================== Quat ====

struct RQ {
    double x, y, z, w;
};
// The order matters: for unit quaternions, rotating by QMul(a, b) means rotating by b first and by
// a second, the opposite reading to the matrix products above.
RQ QMul(const RQ& a, const RQ& b) {
    return {a.x * b.w + b.x * a.w + a.y * b.z - a.z * b.y, a.y * b.w + b.y * a.w + a.z * b.x - a.x * b.z,
            a.z * b.w + b.z * a.w + a.x * b.y - a.y * b.x, b.w * a.w - a.x * b.x - b.y * a.y - a.z * b.z};
}
D3 Cross(D3 a, D3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double Dot(D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Computes v + 2(w · u×v + u×(u×v)) without dividing by the length, so it is a pure rotation only
// for a unit q. A quarter turn about z, (0, 0, √0.5, √0.5), takes (1, 0, 0) to (1 - 1, 1, 0) = (0,
// 1, 0).
D3 Rot(const RQ& q, D3 v) {
    const D3 u{q.x, q.y, q.z};
    const D3 t = Cross(u, v), c = Cross(u, t);
    return {v[0] + 2 * (q.w * t[0] + c[0]), v[1] + 2 * (q.w * t[1] + c[1]), v[2] + 2 * (q.w * t[2] + c[2])};
}
// Takes radians and gives the product of the z, y and x half-angle rotations, so the turn about x
// acts first. Pitch, Yaw and Roll below read the three angles back.
RQ Euler(double p, double y, double r) {
    const double cx = std::cos(p / 2), sx = std::sin(p / 2), cy = std::cos(y / 2), sy = std::sin(y / 2),
                 cz = std::cos(r / 2), sz = std::sin(r / 2);
    return {sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
            cx * cy * cz + sx * sy * sz};
}
double Pitch(const RQ& q) {
    const double n = 2 * (q.y * q.z + q.w * q.x), d = q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z;
    // With both terms this close to zero atan2 would be judging rounding noise, so the angle comes
    // from x and w directly. No other angle has such a branch.
    if (std::fabs(d) <= kEps && std::fabs(n) <= kEps) return 2 * std::atan2(q.x, q.w);
    return std::atan2(n, d);
}
// The clamp is needed because q may be longer than 1, which can push the sine past 1 and make asin
// return NaN. Pitch and Roll need none, since atan2 cancels a common scale.
double Yaw(const RQ& q) { return std::asin(std::clamp(-2 * (q.x * q.z - q.w * q.y), -1.0, 1.0)); }
double Roll(const RQ& q) {
    return std::atan2(2 * (q.x * q.y + q.w * q.z), q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z);
}
double QLen(const RQ& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }
RQ QScale(const RQ& q, double s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }
// Divides by the squared length, so it also inverts quaternions that are not unit; a zero one
// gives NaN.
RQ QInv(const RQ& q) {
    const double n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    return {-q.x / n, -q.y / n, -q.z / n, q.w / n};
}
// b is taken by value because it may be negated: q and -q are the same rotation, and a negative
// dot product means the other sign is nearer. Slerp from q to -q thus stays at q for a unit q.
RQ Slerp(const RQ& a, RQ b, double t) {
    double c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (c < 0) {
        b = QScale(b, -1);
        c = -c;
    }
    // Close to parallel, sin(th) approaches 0 and the quotients below would break down, so the
    // blend is linear. The dot product is not normalized, so long quaternions can reach this
    // branch at a wider angle too.
    if (c > 0.99999988) return {b.x * t + a.x * (1 - t), b.y * t + a.y * (1 - t), b.z * t + a.z * (1 - t), b.w * t + a.w * (1 - t)};
    const double th = std::acos(c), sb = std::sin(t * th), sa = std::sin((1 - t) * th), st = std::sin(th);
    return {(sb * b.x + sa * a.x) / st, (sb * b.y + sa * a.y) / st, (sb * b.z + sa * a.z) / st,
            (sb * b.w + sa * a.w) / st};
}
// Splits q into a swing and a twist about the axis, with swing · twist = q in the regular branch.
// The twist keeps the part of the vector that lies along the axis, and the swing is what remains.
std::pair<RQ, RQ> SwingTwist(const RQ& q, D3 axis) {
    const D3 u{q.x, q.y, q.z};
    if (Dot(u, u) < kEps) {
        const D3 r = Rot(q, axis), c = Cross(axis, r);
        RQ swing{0, 0, 0, 1};
        if (Dot(c, c) > kEps) {
            const double L = std::sqrt(Dot(r, r) * Dot(axis, axis));
            const double th = L < 1e-15 ? 0 : std::acos(std::clamp(Dot(r, axis) / L, -1.0, 1.0));
            swing = {c[0] * std::sin(th / 2), c[1] * std::sin(th / 2), c[2] * std::sin(th / 2), std::cos(th / 2)};
        }
        // sin(h) is 1 and cos(h) about -4.4e-8, so the twist becomes the axis itself with w almost
        // 0, a half turn for a unit axis. The axis is not normalized here.
        const double h = static_cast<double>(1.57079637f);
        return {swing, RQ{axis[0] * std::sin(h), axis[1] * std::sin(h), axis[2] * std::sin(h), std::cos(h)}};
    }
    D3 p{0, 0, 0};
    const double a2 = Dot(axis, axis);
    // An axis of nearly zero length offers nothing to project on. p stays zero, the twist is then
    // (0, 0, 0, ±1) and the swing carries the whole rotation.
    if (!(a2 < kEps)) {
        const double k = Dot(u, axis) / a2;
        p = {axis[0] * k, axis[1] * k, axis[2] * k};
    }
    RQ twist{p[0], p[1], p[2], q.w};
    twist = QScale(twist, 1 / QLen(twist));
    return {QMul(q, QInv(twist)), twist};
}
std::vector<double> QV(const RQ& q) { return {q.x, q.y, q.z, q.w}; }

class QuatReference : public ReferenceMath {
protected:
    // Float components; length within [lo, hi] (1 up to float rounding for Unit).
    RQ RandomQ(double lo = 0.5, double hi = 2.0) {
        RQ q{F(-1, 1), F(-1, 1), F(-1, 1), F(-1, 1)};
        // The default range gives lengths other than 1 on purpose, so that a formula which
        // silently assumes unit length does not pass. With lo == hi no length is drawn.
        const double s = (lo == hi ? lo : F(static_cast<float>(lo), static_cast<float>(hi))) / QLen(q);
        return {Fl(q.x * s), Fl(q.y * s), Fl(q.z * s), Fl(q.w * s)};
    }
    RQ Unit() { return RandomQ(1, 1); }
};

TEST_F(QuatReference, ProductRotationAndEulerAnglesMatchTheirFormulas) {
    // The script receives x, y, z, w, but the Quat constructor takes w first.
    const std::string body = R"(
        local ax, ay, az, aw, bx, by, bz, bw, vx, vy, vz, vw = ...
        local a, b = Quat(aw, ax, ay, az), Quat(bw, bx, by, bz)
        local p, r, r4 = a * b, a * Vec3(vx, vy, vz), a * Vec4(vx, vy, vz, vw)
        local e = a:GetEuler()
        local ax_ = a:GetAxis()
        return p.x, p.y, p.z, p.w, r.x, r.y, r.z, r4.x, r4.y, r4.z, r4.w,
               a:GetPitch(), a:GetYaw(), a:GetRoll(), e.x, e.y, e.z, a:Dot(b), a:Length(), a:SqrLength(),
               ax_.x, ax_.y, ax_.z)";
    for (int n = 0; n < 300; ++n) {
        const RQ a = n % 2 ? Unit() : RandomQ(), b = RandomQ();
        const D3 v{F(-3, 3), F(-3, 3), F(-3, 3)};
        const double vw = F(-3, 3);
        const RQ p = QMul(a, b);
        const D3 r = Rot(a, v);
        const double pi = Pitch(a) * kRadDegQuat, ya = Yaw(a) * kRadDegQuat, ro = Roll(a) * kRadDegQuat;
        const double s2 = 1 - a.w * a.w;
        // A quaternion that is not unit can have |w| >= 1, which leaves nothing to divide by; the
        // rule then names z as the axis.
        const D3 axis = s2 <= 0 ? D3{0, 0, 1} : D3{a.x / std::sqrt(s2), a.y / std::sqrt(s2), a.z / std::sqrt(s2)};
        const double len2 = a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w;
        const std::vector<double> want{p.x, p.y, p.z, p.w, r[0], r[1], r[2], r[0], r[1], r[2], vw, pi, ya, ro,
                                       pi, ya, ro, a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w, std::sqrt(len2),
                                       len2, axis[0], axis[1], axis[2]};
        const std::vector<double> got = Call(body, {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w, v[0], v[1], v[2], vw});
        ASSERT_EQ(got.size(), want.size());
        const std::string what = fmt::format("a=({},{},{},{})", a.x, a.y, a.z, a.w);
        ExpectNear({got.begin(), got.begin() + 11}, {want.begin(), want.begin() + 11}, 5e-5, "product/rotation " + what);
        // Angles in degrees; the axis is ill-conditioned where w is near ±1.
        const double yawSine = -2 * (a.x * a.z - a.w * a.y);
        // Near 1 a tiny change of the sine moves the angle a lot. Clearly beyond 1 the comparison
        // works again, since the clamp makes both sides exactly 90 degrees.
        if (std::fabs(yawSine) < 0.99 || std::fabs(yawSine) > 1.01) // asin and the lock are ill-conditioned there
            ExpectNear({got.begin() + 11, got.begin() + 17}, {want.begin() + 11, want.begin() + 17}, 2e-2,
                       "angles " + what);
        ExpectNear({got.begin() + 17, got.begin() + 20}, {want.begin() + 17, want.begin() + 20}, 2e-5, "dot " + what);
        // Keeps 1 - w² above 0.19, so the division does not enlarge the float error.
        if (std::fabs(a.w) < 0.9)
            ExpectNear({got.begin() + 20, got.end()}, {want.begin() + 20, want.end()}, 1e-4, "axis " + what);
    }
    // Euler degrees to a quaternion, and back while |yaw| < 90.
    const std::string euler = R"(
        local p, y, r = ...
        local q, q2 = Quat.Euler(p, y, r), Quat.Euler(Vec3(p, y, r))
        return q.x, q.y, q.z, q.w, q2.x, q2.y, q2.z, q2.w, q:GetPitch(), q:GetYaw(), q:GetRoll())";
    for (int n = 0; n < 300; ++n) {
        const double p = F(-179, 179), y = F(-89, 89), r = F(-179, 179);
        const RQ q = Euler(Fl(p) * kDegRadQuat, Fl(y) * kDegRadQuat, Fl(r) * kDegRadQuat);
        const std::vector<double> got = Call(euler, {p, y, r});
        ASSERT_EQ(got.size(), 11u);
        const std::string what = fmt::format("Euler({},{},{})", p, y, r);
        ExpectNear({got.begin(), got.begin() + 8}, {q.x, q.y, q.z, q.w, q.x, q.y, q.z, q.w}, 2e-6, what);
        // Relative as well, so the way back may be off by 0.05 of the angle for angles above 1
        // degree.
        ExpectNear({got.begin() + 8, got.end()}, {Fl(p), Fl(y), Fl(r)}, 5e-2, what + " back");
    }
    // Pitch of a quaternion with n and d both within the epsilon: 2·atan2(x, w).
    const RQ degenerate{1e-8, 0, 0, 1e-8};
    // The nested Fl calls round once after the radians and once after the conversion to degrees.
    // With x = w = 1e-8 the angle is 2 · 45 = 90 degrees.
    ExpectNear(Call("local q = Quat(1e-8, 1e-8, 0, 0) return q:GetPitch()", {}),
               {Fl(Fl(2 * std::atan2(degenerate.x, degenerate.w)) * kRadDegQuat)}, 1e-4, "pitch near zero");
    // The text holds the Euler angles. The middle one is -0 because the yaw sine of the identity
    // is -2 · (0 - 0) = -0, and asin keeps the sign.
    EXPECT_EQ(Text("return tostring(Quat())", {}), "Quat(0,-0,0)");
}

TEST_F(QuatReference, InterpolationsPowersAndInPlaceRotationsMatchTheirFormulas) {
    // Methods that change their object run on copies, since later lines still need the original a.
    // The results are 19 quaternions followed by the angle and by whether Rotate returned nothing,
    // and want below is filled in the same order.
    const std::string body = R"(
        local ax, ay, az, aw, bx, by, bz, bw, t, e, ang, vx, vy, vz, ex, ey, ez = ...
        local a, b = Quat(aw, ax, ay, az), Quat(bw, bx, by, bz)
        local out = {}
        local function put(q) out[#out+1] = q.x; out[#out+1] = q.y; out[#out+1] = q.z; out[#out+1] = q.w end
        put(Quat.Lerp(a, b, t)); put(Quat.Slerp(a, b, t)); put(a ^ e)
        local r = a:Copy(); local none = r:Rotate(ang, Vec3(vx, vy, vz)); put(r)
        put(a:GetRotated(ang, Vec3(vx, vy, vz)))
        local q = a:Copy(); q:RotateByEuler(ex, ey, ez); put(q)
        put(Quat.AngleAxis(ang, Vec3(vx, vy, vz))); put(Quat(ang, Vec3(vx, vy, vz)))
        local nq = a:Copy(); nq:Normalize(); put(nq); put(a:GetNormalized())
        local iq = a:Copy(); iq:Invert(); put(iq); put(a:GetInversed()); put(a:GetConjugate())
        put(a + b); put(a - b); put(-a); put(a * t); put(t * a); put(a / t)
        out[#out+1] = a:GetAngle(); out[#out+1] = none == nil
        return table.unpack(out))";
    for (int n = 0; n < 300; ++n) {
        const RQ a = n % 3 == 0 ? Unit() : RandomQ(), b = n % 3 == 0 ? Unit() : RandomQ();
        const double t = F(-0.5f, 1.5f), e = F(-3, 3), ang = F(-360, 360);
        D3 v{F(-2, 2), F(-2, 2), F(-2, 2)};
        if (n % 4 == 0) { // an axis of length within 0.001 of 1: used as given by GetRotated
            const double l = std::sqrt(Dot(v, v)) / Fl(1.0 + F(-0.0009f, 0.0009f));
            v = {Fl(v[0] / l), Fl(v[1] / l), Fl(v[2] / l)};
        }
        const double ex = F(-180, 180), ey = F(-89, 89), ez = F(-180, 180);
        std::vector<double> want;
        auto put = [&](const RQ& q) {
            for (double c : QV(q))
                want.push_back(c);
        };
        // A plain linear blend, without normalizing and without choosing the nearer sign, unlike
        // Slerp.
        put({a.x * (1 - t) + b.x * t, a.y * (1 - t) + b.y * t, a.z * (1 - t) + b.z * t, a.w * (1 - t) + b.w * t});
        put(Slerp(a, b, t));
        // Power.
        {
            const double len = QLen(a), wn = std::fabs(a.w / len);
            // An exponent of about zero gives the identity whatever a is. The next branch handles
            // a quaternion that is nearly all w, where sin(th) in the last branch would be close
            // to 0.
            if (-kEps < e && e < kEps) put({0, 0, 0, 1});
            else if (0.99999988 < wn && wn < 1.0000001) put({0, 0, 0, std::pow(a.w, e)});
            else {
                // The vector part has length len · sin(th), so the factor f · m turns it into
                // len^e · sin(e · th), and w becomes len^e · cos(e · th): the angle is multiplied
                // and the length raised to the power.
                const double th = std::acos(a.w / len), f = std::sin(e * th) / std::sin(th), m = std::pow(len, e - 1);
                put({a.x * f * m, a.y * f * m, a.z * f * m, std::cos(e * th) * len * m});
            }
        }
        const double h = Fl(ang) * kDegRadQuat * 0.5;
        const double vl = std::sqrt(Dot(v, v));
        const RQ unitR{v[0] / vl * std::sin(h), v[1] / vl * std::sin(h), v[2] / vl * std::sin(h), std::cos(h)};
        put(QMul(a, unitR));
        const RQ asGiven{v[0] * std::sin(h), v[1] * std::sin(h), v[2] * std::sin(h), std::cos(h)};
        // GetRotated leaves an axis alone when its length is within 0.001 of 1, while Rotate above
        // normalizes it whatever its length. The inputs from every fourth round are what tell the
        // two apart.
        put(QMul(a, std::fabs(vl - 1) > 0.001 ? unitR : asGiven));
        // The Euler turn is multiplied on the left, so it acts after a, while Rotate multiplies on
        // the right.
        put(QMul(Euler(Fl(ex) * kDegRadQuat, Fl(ey) * kDegRadQuat, Fl(ez) * kDegRadQuat), a));
        // The axis is used at its given length, so an axis of length 2 gives a quaternion that is
        // not unit.
        put(asGiven);
        put(asGiven);
        put(QScale(a, 1 / QLen(a)));
        put(QScale(a, 1 / QLen(a)));
        put(QInv(a));
        put(QInv(a));
        put({-a.x, -a.y, -a.z, a.w});
        put({a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w});
        put({a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w});
        put(QScale(a, -1));
        put(QScale(a, Fl(t)));
        put(QScale(a, Fl(t)));
        put(QScale(a, 1 / Fl(t)));
        // acos has no value beyond 1, so a long quaternion is expected to report NaN and not an
        // error.
        want.push_back(std::fabs(a.w) > 1 ? kNaN : 2 * std::acos(a.w) * kRadDegQuat);
        want.push_back(1);
        const std::vector<double> got =
            Call(body, {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w, t, e, ang, v[0], v[1], v[2], ex, ey, ez});
        const std::string what = fmt::format("n={} a=({},{},{},{}) t={} e={}", n, a.x, a.y, a.z, a.w, t, e);
        ASSERT_EQ(got.size(), want.size()) << what;
        // Powers and quotients grow large: a relative tolerance; the angle in degrees.
        for (size_t i = 0; i < want.size(); ++i) {
            // Near scales by the magnitude once more, so a wanted 100 gets tol = 0.01 and may
            // differ by 1. The entry before the last is the angle in degrees and has its own
            // tolerance.
            const double tol = 1e-4 * std::max(1.0, std::fabs(want[i]));
            EXPECT_TRUE(Near(got[i], want[i], i + 2 == want.size() ? 5e-3 : tol)) << what << " [" << i << "]";
        }
    }
}

TEST_F(QuatReference, SterpAxesLookAtAndMatricesMatchTheirRules) {
    const std::string sterp = R"(
        local ax, ay, az, aw, bx, by, bz, bw, t, vx, vy, vz = ...
        local a, b = Quat(aw, ax, ay, az), Quat(bw, bx, by, bz)
        local r, r0 = Quat.Sterp(a, b, t, Vec3(vx, vy, vz)), Quat.Sterp(a, b, t)
        return r.x, r.y, r.z, r.w, r0.x, r0.y, r0.z, r0.w)";
    for (int n = 0; n < 300; ++n) {
        const RQ a = Unit(), b = Unit();
        const double t = F(0, 1);
        const D3 axis{F(-2, 2), F(-2, 2), F(-2, 2)};
        auto ref = [&](D3 ax) {
            // The rotation that leads from a to b, since d · a = b.
            const RQ d = QMul(b, QInv(a));
            const auto [swing, twist] = SwingTwist(d, ax);
            // Swing and twist are each interpolated from the identity and then applied on top of
            // a. At t = 0 this is a, and at t = 1 it is b, up to the sign that Slerp may flip.
            return QMul(QMul(Slerp({0, 0, 0, 1}, swing, t), Slerp({0, 0, 0, 1}, twist, t)), a);
        };
        // The second reference uses (0, 1, 0), the axis expected when the script leaves the
        // argument out.
        const RQ w1 = ref(axis), w2 = ref({0, 1, 0});
        ExpectNear(Call(sterp, {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w, t, axis[0], axis[1], axis[2]}),
                   {w1.x, w1.y, w1.z, w1.w, w2.x, w2.y, w2.z, w2.w}, 2e-4, "Sterp " + std::to_string(n));
    }
    // b equal to a: the half-turn twist of the degenerate branch.
    {
        const RQ a = Unit();
        for (double t : {0.0, 0.5, 1.0}) {
            const RQ d = QMul(a, QInv(a));
            // d is the identity up to rounding, so SwingTwist returns a half turn about y. Its w
            // is slightly negative, which makes Slerp negate it and turn toward -y. Equal ends
            // therefore do not mean a constant result: only t = 0 gives a back.
            const auto [swing, twist] = SwingTwist(d, {0, 1, 0});
            const RQ w = QMul(QMul(Slerp({0, 0, 0, 1}, swing, t), Slerp({0, 0, 0, 1}, twist, t)), a);
            ExpectNear(Call(sterp, {a.x, a.y, a.z, a.w, a.x, a.y, a.z, a.w, t, 0, 1, 0}),
                       {w.x, w.y, w.z, w.w, w.x, w.y, w.z, w.w}, 2e-4, "Sterp b = a at t=" + std::to_string(t));
        }
    }

    // Axes: turns the direction of u onto that of v.
    const std::string axes = R"(
        local ux, uy, uz, vx, vy, vz = ...
        local q = Quat.Axes(Vec3(ux, uy, uz), Vec3(vx, vy, vz))
        return q.x, q.y, q.z, q.w)";
    auto refAxes = [](D3 u, D3 v) {
        // Adding |u||v| to the dot product yields the half-angle quaternion once normalized. For u
        // = (1, 0, 0) and v = (0, 2, 0), L = 2, w = 2 and the axis is (0, 0, 2), which is a
        // quarter turn about z.
        const double L = std::sqrt(Dot(v, v) * Dot(u, u));
        double w = Dot(v, u) + L;
        D3 ax;
        // Opposite directions make the cross product vanish, so some axis perpendicular to u is
        // chosen, built from the larger of |x| and |z| so that it does not come out near zero. The
        // comparison is strict: zero vectors have L = 0 and take the other branch.
        if (w < L * 1e-6) {
            w = 0;
            ax = std::fabs(u[0]) > std::fabs(u[2]) ? D3{-u[1], u[0], 0} : D3{0, -u[2], u[1]};
        } else {
            ax = Cross(u, v);
        }
        const RQ r{ax[0], ax[1], ax[2], w};
        return QScale(r, 1 / QLen(r));
    };
    for (int n = 0; n < 300; ++n) {
        const D3 u{F(-2, 2), F(-2, 2), F(-2, 2)};
        const D3 v = n % 10 == 0 ? D3{-u[0] * 2, -u[1] * 2, -u[2] * 2} : D3{F(-2, 2), F(-2, 2), F(-2, 2)};
        const RQ w = refAxes(u, v);
        ExpectNear(Call(axes, {u[0], u[1], u[2], v[0], v[1], v[2]}), QV(w), 1e-4, "Axes " + std::to_string(n));
    }
    // u = (1, 0, 0) selects the axis (0, 1, 0), and in the next check u = (0, 0, 1) selects (0,
    // -1, 0). The signs belong to the rule, although either sign would reverse the direction.
    ExpectNear(Call(axes, {1, 0, 0, -1, 0, 0}), {0, 1, 0, 0}, 0.0, "Axes opposite x");
    ExpectNear(Call(axes, {0, 0, 1, 0, 0, -1}), {0, -1, 0, 0}, 0.0, "Axes opposite z");

    // LookAt: the rotation whose rows are X, Y, Z of the rule (so e_i turns onto row i).
    const std::string look = R"(
        local dx, dy, dz, ux, uy, uz, withUp = ...
        local q = withUp == 1 and Quat.LookAt(Vec3(dx, dy, dz), Vec3(ux, uy, uz)) or Quat.LookAt(Vec3(dx, dy, dz))
        local a, b, c = q * Vec3(1, 0, 0), q * Vec3(0, 1, 0), q * Vec3(0, 0, 1)
        return a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, q.x, q.y, q.z, q.w)";
    auto refLook = [](D3 dir, D3 up) -> std::vector<double> {
        auto c2 = [](D3 a, D3 b) { const D3 c = Cross(a, b); return Dot(c, c); };
        // When dir and up are too nearly parallel, x replaces up and then z. If no choice works,
        // dir itself is practically zero and the answer is the identity. The limit is on the
        // squared cross product, so short vectors count as parallel too.
        if (c2(dir, up) < 1e-6) {
            up = {1, 0, 0};
            if (c2(dir, up) < 1e-6) {
                up = {0, 0, 1};
                if (c2(dir, up) < 1e-6) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
            }
        }
        const double dl = std::sqrt(Dot(dir, dir));
        // Z points against dir, so the rotation takes -z onto the viewing direction. For dir = (0,
        // 0, -1) with up along y the three rows are the identity.
        const D3 Z{-dir[0] / dl, -dir[1] / dl, -dir[2] / dl};
        D3 X = Cross(up, Z);
        const double xl = std::sqrt(Dot(X, X));
        X = {X[0] / xl, X[1] / xl, X[2] / xl};
        const D3 Y = Cross(Z, X);
        return {X[0], X[1], X[2], Y[0], Y[1], Y[2], Z[0], Z[1], Z[2]};
    };
    for (int n = 0; n < 300; ++n) {
        const D3 dir{F(-2, 2), F(-2, 2), F(-2, 2)}, up{F(-2, 2), F(-2, 2), F(-2, 2)};
        const bool withUp = n % 2 == 0;
        const D3 u = withUp ? up : D3{0, 1, 0};
        const D3 cu = Cross(dir, u);
        if (Dot(cu, cu) < 1e-2) continue;
        const std::vector<double> got = Call(look, {dir[0], dir[1], dir[2], up[0], up[1], up[2], withUp ? 1.0 : 0.0});
        ASSERT_EQ(got.size(), 13u);
        // Only the rotated axes are compared. The four components are left out because q and -q
        // are equally right.
        ExpectNear({got.begin(), got.begin() + 9}, refLook(dir, u), 1e-4, "LookAt " + std::to_string(n));
    }
    {
        const std::vector<double> got = Call(look, {0, 1, 0, 0, 0, 0, 0});
        ASSERT_EQ(got.size(), 13u);
        // The default up is parallel to dir: (1, 0, 0) takes its place.
        ExpectNear({got.begin(), got.begin() + 9}, refLook({0, 1, 0}, {1, 0, 0}), 1e-6, "LookAt up");
    }
    ExpectNear(Call(look, {0, 0, 0, 0, 0, 0, 0}), {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.0, "LookAt zero");

    // Quaternion from a rotation matrix, and the matrix of a quaternion: for a unit q,
    // row i of Mat4(q) is e_i rotated by q, and Quat(m) rotates e_i onto row i of m.
    const std::string mats = R"(
        local x, y, z, w = ...
        local q = Quat(w, x, y, z)
        local m = Mat4(q)
        local back = Quat(m)
        local back3 = Quat(Mat3(q))
        local t = {}
        for r = 1, 4 do local v = m[r]; t[#t+1] = v.x; t[#t+1] = v.y; t[#t+1] = v.z; t[#t+1] = v.w end
        for _, qq in ipairs({back, back3}) do
          for _, e in ipairs({Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)}) do
            local v = qq * e; t[#t+1] = v.x; t[#t+1] = v.y; t[#t+1] = v.z
          end
        end
        return table.unpack(t))";
    for (int n = 0; n < 300; ++n) {
        RQ q = Unit();
        // The first rounds replace the random value with chosen ones: the identity, two half
        // turns, whose w = 0 rules out a conversion that divides by w, and a quarter turn with
        // negative w.
        if (n == 0) q = {0, 0, 0, 1};
        if (n == 1) q = {1, 0, 0, 0};
        if (n == 2) q = {0, 0, 1, 0};
        if (n == 3) q = {0, std::sqrt(0.5), 0, -std::sqrt(0.5)};
        const std::vector<double> got = Call(mats, {q.x, q.y, q.z, q.w});
        ASSERT_EQ(got.size(), 34u);
        const DM m{{{1 - 2 * (q.z * q.z + q.y * q.y), 2 * (q.w * q.z + q.x * q.y), 2 * (q.z * q.x - q.w * q.y), 0},
                    {2 * (q.x * q.y - q.w * q.z), 1 - 2 * (q.z * q.z + q.x * q.x), 2 * (q.w * q.x + q.y * q.z), 0},
                    {2 * (q.w * q.y + q.x * q.z), 2 * (q.y * q.z - q.w * q.x), 1 - 2 * (q.y * q.y + q.x * q.x), 0},
                    {0, 0, 0, 1}}};
        const std::string what = fmt::format("q=({},{},{},{})", q.x, q.y, q.z, q.w);
        ExpectNear({got.begin(), got.begin() + 16}, Flat(m), 1e-6, "Mat4(q) " + what);
        std::vector<double> rows;
        for (int i = 0; i < 3; ++i) {
            const D3 e{i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0};
            const D3 r = Rot(q, e);
            // Checks the reference against itself, in double: the matrix written out above has to
            // agree with Rot before it is used to judge the results.
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(Near(m[i][k], r[k], 1e-9)) << "the matrix rotates as the quaternion " << what;
            rows.insert(rows.end(), {m[i][0], m[i][1], m[i][2]});
        }
        // The script returns the rotated axes once for the quaternion made from Mat4 and once for
        // that from Mat3, and both must match the same rows.
        std::vector<double> twice = rows;
        twice.insert(twice.end(), rows.begin(), rows.end());
        ExpectNear({got.begin() + 16, got.end()}, twice, 1e-5, "Quat(Mat4), Quat(Mat3) " + what);
    }
}

TEST_F(QuatReference, DegenerateValuesGiveIeeeResultsWithoutErrors) {
    const std::vector<double> got = Call(R"(
        local z = Quat(0, 0, 0, 0)
        local n = z:Copy(); n:Normalize()
        local i = z:GetInversed()
        local d = Quat() / 0
        local p0 = Quat(0.3, 0.4, 0.5, 0.6) ^ 0
        local pw = Quat(2, 0, 0, 0) ^ 3
        local ax = Quat.Axes(Vec3(0, 0, 0), Vec3(1, 0, 0))
        local g = Quat():GetAxis()
        return n.x, n.y, n.z, n.w, i.w, d.x, d.w, p0.x, p0.w, pw.w, ax.w, g.x, g.y, g.z,
               Quat(1e30, 1e30, 1e30, 1e30):Length())",
                                         {});
    // Normalizing a zero quaternion leaves it zero, while inverting it gives 0/0 = NaN. The
    // identity divided by 0 has x = 0/0 and w = 1/0. Power 0 gives the identity and (2, 0, 0, 0)
    // cubed gives 8. Axes from a zero vector normalizes zero into NaN, the identity reports z as
    // its axis, and 1e30 squared overflows a float, so that length is infinite.
    ExpectNear(got, {0, 0, 0, 0, kNaN, kNaN, kInf, 0, 1, 8, kNaN, 0, 0, 1, kInf}, 0.0, "degenerate");
}

} // namespace
