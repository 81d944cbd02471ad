// Mat3 and Mat4 as scripts see them: constructors, rows, products checked against the
// native types, builders, indexing errors and the returned-self aliasing.

#include "Fixture.h"

#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"

namespace {

using lvtest::kNoMatch;

// Drives Mat3 and Mat4 from Lua, then sweeps the vector parameters of several value classes with
// Vec3, Vec4 and Color arguments. Matrix entries are given and printed row by row, and m[i] is row
// i counted from 1. Inputs with exact results are compared as text, while rotations and quotients
// get a small tolerance. Index and row assignment errors are mostly compared as whole messages,
// other errors by substring.
class MatrixTest : public lvtest::LuaValues {};

TEST_F(MatrixTest, Mat3ConstructorsRowsAndText) {
    // A scalar on the left is applied to each entry: 2 - Mat3() gives 2 - 1 = 1 on the diagonal
    // and 2 - 0 = 2 elsewhere, and 1 / Mat3(2) gives inf where the entry is 0. Inverting a
    // singular matrix raises no error but yields NaN. The determinant of Mat3(2) is 2 * 2 * 2 = 8.
    CheckTable({
        {"Mat3()", "Mat3(1,0,0,0,1,0,0,0,1)"},
        {"Mat3(2)", "Mat3(2,0,0,0,2,0,0,0,2)"},
        {"Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)[2]", "Vec3(4,5,6)"},
        {"Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9).xaxis", "Vec3(1,2,3)"},
        {"Mat3(Vec4(1, 2, 3, 4), Vec3(5, 6, 7), Vec3(8, 9, 10)).row1", "Vec3(1,2,3)"},
        {"Mat3(Vec3i(1, 2, 3), Vec3i(4, 5, 6), Vec3i(7, 8, 9)) == Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)", "true"},
        {"Mat3(Mat4()) == Mat3()", "true"},
        {"2 - Mat3()", "Mat3(1,2,2,2,1,2,2,2,1)"},
        {"1 / Mat3(2)", "Mat3(0.5,inf,inf,inf,0.5,inf,inf,inf,0.5)"},
        {"Mat3(0):GetInverted():IsAnyNaN()", "true"},
        {"Mat3(2):GetDeterminant()", "8.0"},
    });
    // Indexing a row returns a copy, so r.x = 9 leaves the matrix alone; to change a row, assign
    // it whole. A Vec4 is accepted there and loses its w. The NaN matrix equals itself only
    // because Lua finds the same object on both sides before any entry is compared.
    CheckRuns({
        "local m = Mat3(1, 2, 3, 0, 1, 4, 5, 6, 0); local q = m / m; assert((q - Mat3()):IsZero() or q:IsIdentity() or "
        "math.abs(q[1].x - 1) < 1e-5)",
        "local m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9); local r = m[1]; r.x = 9; assert(m[1].x == 1)",
        "local m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9); m[3] = Vec4(1, 1, 1, 5); assert(m.zaxis == Vec3(1, 1, 1))",
        "local m = Mat3(); assert(m == m:Copy()); local n = Mat3(0/0); assert(n == n and not (n == n:Copy()))",
        "assert(not (Mat3() == 1))",
    });
    // An index must have Lua's integer subtype, so 1.0 is refused like 1.5. A name that is no
    // member, such as foo, falls through to the same index check and gets its message.
    const std::vector<std::pair<const char*, const char*>> exact = {
        {"return Mat3()[0]", "Invalid index. Valid index is 1, 2 or 3"},
        {"return Mat3()[4]", "Invalid index. Valid index is 1, 2 or 3"},
        {"return Mat3()[-1]", "Invalid index. Valid index is 1, 2 or 3"},
        {"return Mat3()[1.5]", "Invalid index. Must be an integer"},
        {"return Mat3()[1.0]", "Invalid index. Must be an integer"},
        {"return Mat3().foo", "Invalid index. Must be an integer"},
        {"local m = Mat3(); m[2] = 5", "Invalid value. Must be a Vec3f"},
        {"local m = Mat3(); m.x = 5", "Invalid index. Must be an integer"},
    };
    // The whole text is compared, so these messages must come without the chunk name and line that
    // Lua's error function would put in front.
    for (const auto& [code, text] : exact)
        EXPECT_EQ(Run(code), text) << code;
    // Mat3() == Vec3(1, 2, 3) raises instead of giving false because both sides are userdata, so
    // Lua calls the metamethod, which cannot read the Vec3 as a Mat3.
    CheckErrors({
        {"return Mat3(2, 3)", kNoMatch},
        {"return Mat3(1, 2, 3, 4, 5, 6, 7, 8, '9')", kNoMatch},
        {"return Mat3.new()", "sol: cannot call this constructor (tagged as non-constructible)"},
        {"local m = Mat3(); m.xaxis = 5", "expected Vec3, Vec4 or Color"},
        {"return Mat3() * Vec3()", kNoMatch},
        // The vector's own metamethod answers when it stands on the left.
        {"return Vec3(1, 2, 3) * Mat3(2)", kNoMatch},
        {"return Mat3() == Vec3(1, 2, 3)", "value at this index does not properly reflect the desired type"},
    });
    // The value has to be checked before anything is stored, so a failed assignment leaves the
    // matrix as it was.
    CheckRuns({"local m = Mat3(); pcall(function() m.xaxis = 5 end); assert(m == Mat3())"});
}

// The Mat4 product is held against a double-precision reference in ReferenceMathTest.
TEST_F(MatrixTest, ProductsMatchTheNativeTypes) {
    // These operands do not commute: the first row is 5, 6, 13 one way round and 9, 12, 15 the
    // other, so a binding that swapped them would fail. The small whole numbers are exact in a
    // float.
    EXPECT_EQ(Eval("Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9) * Mat3(2, 0, 1, 0, 3, 0, 1, 0, 4)"),
              yq::ToString(yq::TMatrix3<float>(1, 2, 3, 4, 5, 6, 7, 8, 9) * yq::TMatrix3<float>(2, 0, 1, 0, 3, 0, 1, 0, 4)));
}

TEST_F(MatrixTest, Mat4RowsBuildersAndIndexing) {
    // row2 gives three components where [2] gives four. Translation sits in row 4. For
    // Perspective(90, 1, 1, 3), with near 1 and far 3, row 3 holds -(3 + 1) / (3 - 1) = -2 and row
    // 4 holds -2 * 3 * 1 / (3 - 1) = -3. The text keeps the sign of zero, so -0 in an expected
    // value is significant.
    CheckTable({
        {"Mat4()", "Mat4(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)"},
        {"Mat4():IsIdentity()", "true"},
        {"Mat4(2)", "Mat4(2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,2)"},
        {"Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16).row2", "Vec3(5,6,7)"},
        {"Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)[2]", "Vec4(5,6,7,8)"},
        {"Mat4(Mat3(2))", "Mat4(2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,1)"},
        {"Mat4.Translation(1, 2, 3) == Mat4.Translation(Vec3(1, 2, 3))", "true"},
        {"Mat4.Translation(1, 2, 3)[4]", "Vec4(1,2,3,1)"},
        {"Mat4.Perspective(90, 1, 1, 3)[3]", "Vec4(0,0,-2,-1)"},
        {"Mat4.Perspective(90, 1, 1, 3)[4]", "Vec4(0,0,-3,0)"},
        {"Mat4.Ortho(-1, 1, -1, 1, -1, 1)[4]", "Vec4(-0,-0,-0,1)"},
        {"Mat4.Ortho(-1, 1, -1, 1, -1, 1)[3]", "Vec4(0,0,-1,0)"},
        {"-Mat4()", "Mat4(-1,-0,-0,-0,-0,-1,-0,-0,-0,-0,-1,-0,-0,-0,-0,-1)"},
        {"Mat4.LookAt(Vec3(0, 0, 5), Vec3(0, 0, 0), Vec3(0, 1, 0))[4]", "Vec4(-0,-0,-5,1)"},
        {"(Mat4(2) / 0):IsAnyNaN()", "true"},
    });
    // Assigning row1 stores three components and keeps the fourth entry, here 0, while assigning
    // m[1] stores all four. Reading xaxis gives a copy. Rotation angles are in degrees: 90 about z
    // turns the first row into 0, 1, 0.
    CheckRuns({
        "local p = Mat4.Perspective(90, 1, 1, 3); assert(math.abs(p[1].x - 1) < 1e-6 and math.abs(p[2].y - 1) < 1e-6)",
        "local r = Mat4.RotationXYZ(0, 0, 90)[1]; assert(math.abs(r.x) < 1e-6 and math.abs(r.y - 1) < 1e-6)",
        "local m = Mat4(); m.row1 = Vec4(1, 2, 3, 4); assert(m[1] == Vec4(1, 2, 3, 0))",
        "local m = Mat4(); m[1] = Vec4(1, 2, 3, 4); assert(m[1] == Vec4(1, 2, 3, 4))",
        "local m = Mat4(); m.xaxis.x = 5; assert(m[1].x == 1)",
        "local m = Mat4(1, 2, 0, 0, 0, 1, 0, 0, 3, 0, 1, 0, 0, 0, 4, 1); local q = m / m\n"
        "for i = 1, 4 do local r = q[i]; for j, c in ipairs({r.x, r.y, r.z, r.w}) do\n"
        "  assert(math.abs(c - (i == j and 1 or 0)) < 1e-5) end end",
        "local n = Mat4(0/0); assert(n == n and not (n == n:Copy()))",
    });
    // Unlike a Mat3 row, which takes a longer Vec4, a Mat4 row set by index refuses a Vec3, since
    // the fourth entry would have no value.
    const std::vector<std::pair<const char*, const char*>> exact = {
        {"return Mat4()[1.5]", "Invalid index. Must be an integer"},
        {"return Mat4()[2.0]", "Invalid index. Must be an integer"},
        {"return Mat4().foo", "Invalid index. Must be an integer"},
        {"local m = Mat4(); m[2] = Vec3()", "Invalid value. Must be a Vec4f"},
    };
    for (const auto& [code, text] : exact)
        EXPECT_EQ(Run(code), text) << code;
    CheckErrors({
        {"return Mat4()[0]", "Invalid index"},
        {"return Mat4()[5]", "Invalid index"},
        {"return Mat4.new(2)", "sol: cannot call this constructor (tagged as non-constructible)"},
        {"return Mat4.Translation(1, 2)", kNoMatch},
        {"return Mat4.LookAt(Vec3(), Vec2(), Vec3())", "expected Vec3, Vec4 or Color"},
        {"return Mat4.Perspective(90, 1, 'a', 3)", "not a numeric type"},
        {"return Mat4.Copy()", "sol: received nil for 'self' argument"},
    });
}

TEST_F(MatrixTest, TransposeAndInvertReturnTheSameValueThatSurvivesCollection) {
    // Transpose and Invert work in place and return the very object they were called on, whereas
    // GetTransposed returns a new one. In the last two snippets the returned value is the sole
    // reference to the matrix, so it has to keep it alive through both collections.
    CheckRuns({
        "local m = Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9); local t = m:Transpose(); assert(rawequal(t, m) and m[1].y == 4)",
        "local m = Mat4(); local t = m:GetTransposed(); t[1] = Vec4(9, 9, 9, 9); assert(m:IsIdentity())",
        "local t = Mat4(2):Invert(); collectgarbage(); collectgarbage(); t[1] = Vec4(1, 2, 3, 4); assert(t[1].y == 2)",
        "local t = Mat3(2):Invert(); collectgarbage(); collectgarbage(); assert(t[1].x == 0.5)",
    });
}

} // namespace

namespace {

class Vec3LikeSweep : public lvtest::LuaValues {};

// Every float 3D vector value parameter of the value classes takes a Vec4 and a Color
// as it takes a Vec3 (w or alpha dropped): each call, with @ for the argument, is run
// with the three kinds and must give the same text.
TEST_F(Vec3LikeSweep, Vec4AndColorPassEveryFloat3DParameter) {
    // Eval needs an expression with a value, so calls that change their receiver are wrapped in a
    // function that returns the receiver. To cover a new parameter, add a call with @ in its
    // place.
    const char* calls[] = {
        "Vec3(1, 2, 3) + @",          "Vec3(1, 2, 3):Dot(@)",          "Vec3(1, 2, 3):Cross(@)",
        "Vec3(0, 0, 0):Lerp(@, 0.5)", "Vec3(0, 0, 0):DistanceTo(@)",    "Vec3(0, 0, 0):Dist(@)",
        "Vec3(0, 0, 0):DistSqr(@)",   "Vec3(@)",                        "Vec4(@, 7)",
        "Vec4(7, @)",                 "Mat3(@, @, @)",                  "Mat4.Translation(@)",
        "Mat4.RotationXYZ(@)",        "Mat4.Scaling(@)",                "Mat4.LookAt(@, Vec3(), Vec3(0, 1, 0))",
        "Quat(90, @)",                "Quat.Euler(@)",                  "Quat.AngleAxis(30, @)",
        "Quat.Axes(@, Vec3(0, 1, 0))", "Quat.LookAt(@)",                "Quat():GetRotated(10, @)",
        "Quat.Sterp(Quat(), Quat.Euler(0, 90, 0), 0.5, @)",             "Vec3.GetCeiled(@)",
        "(function() local v = Vec3() v:SetFrom(@) return v end)()",
        "(function() local v = Vec3(5, 5, 5) v:Clamp(Vec3(), @) return v end)()",
        "(function() local m = Mat3() m.yaxis = @ return m end)()",
        "(function() local m = Mat4() m.translation = @ return m end)()",
        "(function() local v, vel = Vec3(), Vec3() v:SmoothDamp(@, vel, 0.3, 0.1) return v end)()",
    };
    for (const char* call : calls) {
        std::string base = call, as4 = call, asColor = call;
        // The three strings hold the same number of @ signs and lose one each per pass, so the
        // search in base also guards the other two finds. No replacement contains @, so the loop
        // ends. The extra components, 9 and 0.5, would alter the result if w or alpha were used.
        for (std::size_t p; (p = base.find('@')) != std::string::npos;) {
            base.replace(p, 1, "Vec3(0.25, 0.5, 1)");
            as4.replace(as4.find('@'), 1, "Vec4(0.25, 0.5, 1, 9)");
            asColor.replace(asColor.find('@'), 1, "Color(0.25, 0.5, 1, 0.5)");
        }
        const std::string want = Eval(base);
        // Eval reports a failure as text starting with "error". Without this check, a call that
        // fails alike for all three kinds would pass the comparisons below.
        EXPECT_EQ(want.rfind("error", 0), std::string::npos) << call << ": " << want;
        EXPECT_EQ(Eval(as4), want) << call;
        EXPECT_EQ(Eval(asColor), want) << call;
    }
}

} // namespace
