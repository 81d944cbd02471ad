// The binding layer on its own, with small fixture classes.
#include "Core/Script/LuaBind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace yq::lua;

// Main fixture, bound as "Point" in SetUp. Its fields are floats, so values read back in Lua are
// of the float kind and print with a decimal point: 1 + 2 comes out as "3.0", not "3".
struct Point {
    float x = 0;
    float y = 0;
    Point() = default;
    Point(float a, float b) : x(a), y(b) {}
    float Length() const { return std::sqrt(x * x + y * y); }
    // Returns a reference to itself, which the binding has to hand back as the same object rather
    // than as a scaled copy.
    Point& Scale(float k) {
        x *= k;
        y *= k;
        return *this;
    }
    int Twice(int n) const { return n * 2; }
    std::string Tag(const std::string& s) const { return "<" + s + ">"; }
    void Throw() const { throw std::runtime_error("point exploded"); }
    // An int has no what() to read, so this takes the path for exceptions that do not derive from
    // std::exception.
    void ThrowOdd() const { throw 42; }
};

// Binds only z of its own in SetUp, so x, y, len and Length on a Point3 can be reached only
// through the base class look-up.
struct Point3 : Point {
    float z = 0;
};

// Has fields of class type, for testing references into an owner. It also serves as the unrelated
// class wherever a test needs the wrong kind of object.
struct Segment {
    Point a;
    Point b;
};

// The default of 3 is what the tests count on: a fresh object's Get plus Fp gives 3 + 3 = 6.
struct Dial {
    int v = 3;
};
struct Dial2 : Dial {};
int DialValue(const Dial& d) { return d.v; }

// Counts live instances. The user-declared copy constructor suppresses the implicit move, so an
// object handed over by value is copied and counted too. The count is static and outlives a test,
// so a test that compares it with an exact number needs every earlier instance to be gone.
struct Counted {
    static inline int alive = 0;
    int v = 0;
    explicit Counted(int x) : v(x) { ++alive; }
    Counted(const Counted& o) : v(o.v) { ++alive; }
    ~Counted() { --alive; }
};

// A custom check: a "Meters" argument also takes a plain number.
struct Meters {
    double m = 0;
};

} // namespace

namespace yq::lua {
// An explicit specialization has to be declared in a namespace enclosing the template, and before
// anything instantiates Traits<Meters>. That is why the unnamed namespace is closed here and
// reopened below, ahead of the first binding that takes a Meters.
template <>
struct Traits<Meters> : UsertypeTraits<Meters> {
    // Compares lua_type rather than asking lua_isnumber, which would also accept the string '3'.
    // The inherited check gets a null error pointer so that it writes no text of its own; the one
    // reported on failure names both accepted forms. The caller may pass null for e when it wants
    // just the answer.
    static bool Check(lua_State* L, int i, ArgError* e) {
        if (lua_type(L, i) == LUA_TNUMBER || UsertypeTraits<Meters>::Check(L, i, nullptr))
            return true;
        if (e)
            *e = {i, LUA_TUSERDATA, "expected Meters or number"};
        return false;
    }
    // Relies on Check having passed: whatever is not a number is read as a Meters object.
    // Returning by value lets a plain number become a temporary, so 3 arrives as Meters{3}.
    static Meters Get(lua_State* L, int i) {
        if (lua_type(L, i) == LUA_TNUMBER)
            return Meters{lua_tonumber(L, i)};
        return UsertypeTraits<Meters>::Get(L, i);
    }
};
} // namespace yq::lua

namespace {

class LuaBindTest : public ::testing::Test {
protected:
    // Builds a new state for each test. The libraries come first because the scripts use functions
    // such as tostring, pcall and collectgarbage, and the stack height is recorded last, so that
    // Run resets to the level left by all the registrations.
    void SetUp() override {
        L = owned.Get();
        luaL_openlibs(L);
        // The two constructors take no argument or two floats, so one argument matches neither.
        // "len" has just a getter and "both" just a setter, to provoke the access errors. Lua
        // passes operands to __add in written order, so number plus point needs an overload of its
        // own beside point plus number.
        Usertype<Point>(L, "Point")
            .NoNew()
            .Ctor([] { return Point(); }, Construct<Point, float, float>())
            .Property("x", &Point::x, &Point::x)
            .Property("y", &Point::y, &Point::y)
            .Readonly("len", &Point::Length)
            .Writeonly("both", [](Point& p, float v) { p.x = p.y = v; })
            .Method("Length", &Point::Length)
            .Method("Scale", &Point::Scale)
            .Method("Twice", &Point::Twice)
            .Method("Tag", &Point::Tag)
            .Method("Throw", &Point::Throw)
            .Method("ThrowOdd", &Point::ThrowOdd)
            .Static("Origin", [] { return Point(); })
            .Static("Make", [](float a) { return Point(a, a); })
            .Meta("__eq", [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; })
            .Meta("__add", [](const Point& a, const Point& b) { return Point(a.x + b.x, a.y + b.y); },
                  [](const Point& a, float k) { return Point(a.x + k, a.y + k); },
                  [](float k, const Point& a) { return Point(a.x + k, a.y + k); })
            .Meta("__tostring", [](const Point& p) { return "Point(" + std::to_string(int(p.x)) + ")"; });
        // Base<Point> is what lets a Point3 pass where a Point is wanted and find the members
        // bound to Point above.
        Usertype<Point3>(L, "Point3").Ctor([] { return Point3(); }).Base<Point>().Property("z", &Point3::z, &Point3::z);
        Usertype<Segment>(L, "Segment").Ctor([] { return Segment(); }).Property("a", &Segment::a, &Segment::a);
        Usertype<Meters>(L, "Meters").Ctor([](double m) { return Meters{m}; });
        // Takes Meters by value, so a call goes through the specialized Check and Get: half(3)
        // becomes Meters{3} and returns 1.5.
        SetGlobalFunction(L, "half", [](Meters m) { return m.m / 2; });
        // The order matters: int stands before float, so 2 stops at the first candidate while 2.5
        // fails the integer check and falls through to the second.
        SetGlobalFunction(L, "pick", [](int) { return std::string("int"); }, [](float) { return std::string("float"); },
                          [](const std::string&) { return std::string("string"); },
                          [](const Point&) { return std::string("point"); });
        SetGlobalFunction(L, "pickf", [](float) { return std::string("float"); }, [](int) { return std::string("int"); });
        // The float parameter loses precision and the double result keeps that loss visible to the
        // test; returning the input as a double from the start would hide it.
        SetGlobalFunction(L, "narrow", [](float f) { return static_cast<double>(f); });
        SetGlobalFunction(L, "idx", [](int i) { return i; });
        // Returned as int so that the script gets a plain number showing what the conversion to
        // eight bits left.
        SetGlobalFunction(L, "u8", [](std::uint8_t v) { return static_cast<int>(v); });
        SetGlobalFunction(L, "str", [](const std::string& s) { return s; });
        SetGlobalFunction(L, "flag", [](bool b) { return !b; });
        SetGlobalFunction(L, "length", [](const Point& p) { return p.Length(); });
        // Maps an empty optional to -1, so a nil argument can be told from a number in the result.
        SetGlobalFunction(L, "optional", [](std::optional<int> v) { return v ? *v : -1; });
        top = lua_gettop(L);
    }

    // Runs code; returns "" on success (results left in `out`), else the error text.
    std::string Run(const std::string& code) {
        // Drops what the last run left. Results therefore stay readable until the next Run or Str,
        // and anything a test pushed above the recorded height is lost when it calls either.
        lua_settop(L, top);
        if (luaL_loadstring(L, code.c_str()) != LUA_OK)
            return lua_tostring(L, -1);
        // An error value need not be a string. lua_tostring gives null for a table or nil, which
        // must not be used to build a std::string, hence the type check and the placeholder text.
        if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
            return lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "<non-string error>";
        return "";
    }
    // Turns the last result into text and resets the stack. Failures come back with an "ERROR: "
    // prefix, so a script that returns a string and one that raises the same string give different
    // answers.
    std::string Str(const std::string& code) {
        std::string err = Run(code);
        if (!err.empty())
            return "ERROR: " + err;
        size_t n = 0;
        // Honours __tostring and keeps the integer and float kinds apart, so "7" and "7.0" are
        // different results. The string belongs to the stack slot and must be copied before the
        // reset below.
        const char* s = luaL_tolstring(L, -1, &n);
        std::string out(s, n);
        lua_settop(L, top);
        return out;
    }

    OwnedState owned;
    // Borrowed from owned, so it is valid only as long as that member lives.
    lua_State* L = nullptr;
    int top = 0;
};

TEST_F(LuaBindTest, ConstructsThroughTheClassTableButNotThroughNew) {
    EXPECT_EQ(Str("local p = Point(1, 2) return p.x + p.y"), "3.0");
    EXPECT_EQ(Str("local p = Point() return p.x"), "0.0");
    // These two texts carry no position, while the failed overload choices below begin with chunk
    // name and line. luaL_loadstring uses the source text itself as the chunk name, which is why
    // the code reappears inside the expected message.
    EXPECT_EQ(Run("return Point.new(1, 2)"), kErrNonConstructible);
    EXPECT_EQ(Run("return Point.new()"), kErrNonConstructible);
    // The right count with a wrong type, then a wrong count: both end in the same no-match error.
    EXPECT_EQ(Run("return Point('a', 2)"), "[string \"return Point('a', 2)\"]:1: " + std::string(kErrNoMatch));
    EXPECT_EQ(Run("return Point(1)"), "[string \"return Point(1)\"]:1: " + std::string(kErrNoMatch));
}

TEST_F(LuaBindTest, MembersPropertiesAndTheirErrors) {
    EXPECT_EQ(Str("local p = Point(3, 4) return p:Length()"), "5.0");
    EXPECT_EQ(Str("local p = Point(3, 4) return p.len"), "5.0");
    EXPECT_EQ(Str("local p = Point(3, 4) p.x = 6 return p.x"), "6.0");
    EXPECT_EQ(Str("local p = Point() p.both = 2 return p.x + p.y"), "4.0");
    // The access rules differ by direction: writing a getter-only property, reading a setter-only
    // one and writing an unknown name are errors, whereas reading an unknown name below gives nil.
    EXPECT_EQ(Run("local p = Point() p.len = 1"), kErrReadonly);
    EXPECT_EQ(Run("local p = Point() return p.both"), kErrWriteonly);
    EXPECT_EQ(Run("local p = Point() p.unknown = 1"), kErrNoNewIndex);
    EXPECT_EQ(Str("local p = Point() return p.unknown"), "nil");
    // methods called without their object
    EXPECT_EQ(Run("return Point.Length()"), kErrSelfMethod);
    EXPECT_EQ(Run("return Point.Length(5)"), kErrSelfMethod);
    // A dot call passes the Segment as receiver, so finding some bound object there is not enough:
    // its class has to fit.
    EXPECT_EQ(Run("local p = Point() return p.Length(Segment())"), kErrSelfMethod);
    // properties reached through the class table have no object
    EXPECT_EQ(Run("return Point.x"), kErrSelfRead);
    EXPECT_EQ(Run("Point.x = 1"), kErrSelfWrite);
    EXPECT_EQ(Str("return Point.Length(Point(0, 2))"), "2.0");
}

// Functions bound as methods whose first Lua parameter is a reference to the class take
// that parameter as the receiver: without it they fail as member functions do.
TEST_F(LuaBindTest, FunctionsTakingTheClassFirstCheckTheirReceiver) {
    // A leading lua_State* takes no Lua argument, so InState still has the Dial as its first Lua
    // parameter and counts as a method with a receiver. AsArgumentReceiver opts Plain out of that,
    // which changes its error from the self text to the ordinary argument text.
    Usertype<Dial>(L, "Dial")
        .Ctor([] { return Dial(); })
        .Method("Get", [](const Dial& d) { return d.v; })
        .Method("Set", [](Dial& d, int v) { d.v = v; })
        .Method("InState", [](lua_State*, const Dial& d) { return d.v; })
        .Method("Fp", &DialValue)
        .Method("Plain", AsArgumentReceiver([](const Dial& d) { return d.v; }))
        .Method("OfPoint", [](const Point& p) { return p.x; })
        .Method("ByValue", [](Dial d) { return d.v; })
        .Method("Pick", [](const Dial&) { return 1; }, [](const Dial&, int) { return 2; })
        .Meta("__tostring", [](const Dial& d) { return "Dial " + std::to_string(d.v); });
    // Get and Fp are bound to Dial alone, so calling them on a Dial2 shows that the receiver check
    // accepts derived classes.
    Usertype<Dial2>(L, "Dial2").Ctor([] { return Dial2(); }).Base<Dial>();
    const std::string noValue = "stack index 1, expected userdata, received no value: value is not a valid userdata";
    const std::string otherClass = "value at this index does not properly reflect the desired type";
    struct Case {
        const char* code;
        std::string want; // the result, or the error text (an error need only start with it)
        bool error;
    };
    // In the first row Set stores 7 and four differently bound readers each return it, giving 28.
    // In the last row Pick yields 1 without an argument and 2 with one, so 1 * 10 + 2 is 12.
    const std::vector<Case> cases = {
        {"local d = Dial() d:Set(7) return d:Get() + d:InState() + d:Fp() + d:Plain()", "28", false},
        {"return Dial2():Get() + Dial2():Fp()", "6", false},
        {"return tostring(Dial())", "Dial 3", false},
        {"return Dial.Get()", kErrSelfMethod, true},
        {"return Dial.Get(5)", kErrSelfMethod, true},
        {"return Dial.Get(Point())", kErrSelfMethod, true},
        {"return Dial.Set(nil, 2)", kErrSelfMethod, true},
        {"return Dial.Set(Segment(), 2)", kErrSelfMethod, true},
        {"return Dial.InState()", kErrSelfMethod, true},
        {"return Dial.Fp('x')", kErrSelfMethod, true},
        // The receiver passes; its arguments keep their own errors.
        {"return Dial():Set(2.5)", "stack index 2, expected number, received number: " + std::string(kMsgNotInteger), true},
        // Marked to take the object as an ordinary argument.
        {"return Dial.Plain()", noValue, true},
        {"return Dial.Plain(Point())", "stack index 1, expected userdata, received Point: " + otherClass, true},
        // A first parameter of another class, or the class by value, is no receiver.
        {"return Dial.OfPoint(Dial())", "stack index 1, expected userdata, received Dial: " + otherClass, true},
        {"return Dial.ByValue()", noValue, true},
        // Overload sets resolve as before.
        {"return Dial.Pick()", "[string \"return Dial.Pick()\"]:1: " + std::string(kErrNoMatch), true},
        {"return Dial():Pick() * 10 + Dial():Pick(1)", "12", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        if (c.error) {
            const std::string got = Run(c.code);
            // Compares just the start, because argument errors end with the bound function's
            // signature, which the table leaves out. If the actual text is shorter than the wanted
            // one, substr returns it whole and the comparison fails as it should.
            EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
        } else {
            EXPECT_EQ(Str(c.code), c.want);
        }
    }
}

TEST_F(LuaBindTest, ArgumentErrorsCarryTheFixedTexts) {
    // The object takes stack index 1, so the method's first argument is index 2, although the
    // signature in the text leaves the receiver out. 2.0 is refused despite its whole value: it is
    // a Lua float, and the check asks for the integer kind.
    EXPECT_EQ(Run("return Point():Twice(2.0)"),
              "stack index 2, expected number, received number: " + std::string(kMsgNotInteger) +
                  " (bad argument into 'int(int)')");
    EXPECT_EQ(Run("return Point():Twice('2')"),
              "stack index 2, expected number, received string: " + std::string(kMsgNotInteger) +
                  " (bad argument into 'int(int)')");
    EXPECT_EQ(Run("return narrow(true)"),
              "stack index 1, expected number, received boolean: not a numeric type (bad argument into "
              "'double(float)')");
    // Numbers are not turned into strings here, unlike in Lua's own string functions. This check
    // has no detail text, so the colon is followed directly by the signature.
    EXPECT_EQ(Run("return str(5)"),
              "stack index 1, expected string, received number: (bad argument into 'std::string(std::string)')");
    EXPECT_EQ(Run("return flag(1)"), "stack index 1, expected boolean, received number: (bad argument into 'bool(bool)')");
    // The signature shows the bare class name although the parameter is a const reference. A value
    // that is no object and an object of another class get different texts, and the second also
    // names the class received.
    EXPECT_EQ(Run("return length(5)"),
              "stack index 1, expected userdata, received number: value is not a valid userdata (bad argument "
              "into 'float(Point)')");
    EXPECT_EQ(Run("return length(Segment())"),
              "stack index 1, expected userdata, received Segment: value at this index does not properly reflect "
              "the desired type (bad argument into 'float(Point)')");
    EXPECT_EQ(Run("return idx()"),
              "stack index 1, expected number, received no value: " + std::string(kMsgNotInteger) +
                  " (bad argument into 'int(int)')");
    EXPECT_EQ(Run("return half('x')"),
              "stack index 1, expected userdata, received string: expected Meters or number (bad argument into "
              "'double(Meters)')");
}

TEST_F(LuaBindTest, NumbersNarrowToFloatAndIntegersMustBeExact) {
    // Uses Run rather than Str so that the number stays on the stack and is compared as a double,
    // not through its printed form. ASSERT is needed because the next line reads the top of the
    // stack, which would hold an error message after a failure.
    ASSERT_EQ(Run("return narrow(0.1)"), "");
    EXPECT_DOUBLE_EQ(lua_tonumber(L, -1), static_cast<double>(0.1f));
    EXPECT_EQ(Str("return narrow(3)"), "3.0");
    EXPECT_EQ(Str("return idx(7)"), "7");
    // Integers are checked for kind, not for range: 300 passes and the conversion keeps it modulo
    // 256, so 300 - 256 = 44.
    EXPECT_EQ(Str("return u8(300)"), "44");
    EXPECT_EQ(Str("return optional(nil)"), "-1");
    EXPECT_EQ(Str("return optional(5)"), "5");
}

TEST_F(LuaBindTest, OverloadsAreTriedInRegistrationOrder) {
    EXPECT_EQ(Str("return pick(2)"), "int");
    EXPECT_EQ(Str("return pick(2.5)"), "float");
    EXPECT_EQ(Str("return pick('s')"), "string");
    EXPECT_EQ(Str("return pick(Point())"), "point");
    EXPECT_EQ(Run("return pick(true)"), "[string \"return pick(true)\"]:1: " + std::string(kErrNoMatch));
    // Surplus arguments are not ignored when choosing an overload: the int candidate would take
    // the first value, but the count rules it out.
    EXPECT_EQ(Run("return pick(1, 2)"), "[string \"return pick(1, 2)\"]:1: " + std::string(kErrNoMatch));
    EXPECT_EQ(Run("return pick()"), "[string \"return pick()\"]:1: " + std::string(kErrNoMatch));
    // float first: an integer is a number too, so the float candidate wins
    EXPECT_EQ(Str("return pickf(2)"), "float");
}

TEST_F(LuaBindTest, CustomCheckHookAcceptsItsExtraForms) {
    EXPECT_EQ(Str("return half(3)"), "1.5");
    EXPECT_EQ(Str("return half(Meters(5))"), "2.5");
}

TEST_F(LuaBindTest, DerivedClassesAreAcceptedWhereTheBaseIsExpected) {
    EXPECT_EQ(Str("local p = Point3() p.x = 3 p.y = 4 p.z = 1 return length(p)"), "5.0");
    EXPECT_EQ(Str("local p = Point3() p.x = 3 p.y = 4 return p:Length()"), "5.0");
    EXPECT_EQ(Str("local p = Point3() p.x = 3 return p.len"), "3.0");
    // An empty error text means that the script succeeded: a base object does not see the derived
    // class's property, and the read gives nil rather than an error.
    EXPECT_EQ(Run("local p = Point() return p.z"), "");
}

TEST_F(LuaBindTest, StaticFunctionsTakeDotOrColon) {
    EXPECT_EQ(Str("return Point.Make(2).x"), "2.0");
    // The colon passes the class table as an extra first argument, which must be dropped before
    // the arguments are matched. Otherwise Make would see a table where its float belongs.
    EXPECT_EQ(Str("return Point:Make(2).x"), "2.0");
    EXPECT_EQ(Str("return Point:Origin().y"), "0.0");
}

TEST_F(LuaBindTest, MetamethodsResolveLikeOverloads) {
    EXPECT_EQ(Str("return Point(1, 2) == Point(1, 2)"), "true");
    EXPECT_EQ(Str("return Point(1, 2) == Point(1, 3)"), "false");
    // The sum is checked by its y: 2 + 4 = 6. The two mixed forms add 1 to each coordinate, giving
    // x = 2 with the point on the left and y = 3 with it on the right.
    EXPECT_EQ(Str("return (Point(1, 2) + Point(3, 4)).y"), "6.0");
    EXPECT_EQ(Str("return (Point(1, 2) + 1).x"), "2.0");
    EXPECT_EQ(Str("return (1 + Point(1, 2)).y"), "3.0");
    EXPECT_EQ(Run("return Point(1, 2) + 'a'"), "[string \"return Point(1, 2) + 'a'\"]:1: " + std::string(kErrNoMatch));
    EXPECT_EQ(Str("return tostring(Point(7, 0))"), "Point(7)");
}

TEST_F(LuaBindTest, MarksAssignedThroughTheClassReachInstances) {
    Usertype<Counted> c(L, "Counted");
    // AssignThroughClass reads the value at the given index and leaves it there, so the caller
    // pops it. The marks are set before the constructor is bound and must still reach the
    // instances made later.
    lua_pushinteger(L, 116);
    c.Core().AssignThroughClass("yqtype", -1);
    lua_pop(L, 1);
    lua_pushstring(L, "Counted");
    c.Core().AssignThroughClass("yqtypestr", -1);
    lua_pop(L, 1);
    c.Ctor([](int v) { return Counted(v); });
    // The mark has to be visible in two ways: in the table that getmetatable returns to scripts,
    // and as a field of the instance itself.
    EXPECT_EQ(Str("return getmetatable(Counted(1)).yqtype"), "116");
    EXPECT_EQ(Str("return Counted(1).yqtype"), "116");
    EXPECT_EQ(Str("return getmetatable(Counted(1)).yqtypestr"), "Counted");
    EXPECT_EQ(Str("return getmetatable(Counted(1)).__name"), "Counted");
    // functions added to the class table later serve instances too
    EXPECT_EQ(Str("function Counted:Plus(n) return n + 1 end return Counted(1):Plus(1)"), "2");
}

TEST_F(LuaBindTest, ExceptionsBecomeLuaErrorsWithTheirText) {
    // The message arrives exactly as thrown, with no chunk or line in front.
    EXPECT_EQ(Run("Point():Throw()"), "point exploded");
    EXPECT_EQ(Run("Point():ThrowOdd()"), kErrUnknownException);
    // the state stays usable
    EXPECT_EQ(Str("return Point(1, 1).x"), "1.0");
}

TEST_F(LuaBindTest, ReferencesToFieldsRefersToTheOwnersField) {
    // Reading s.a must give a reference, not a copy; with a copy the 5 would be stored in a
    // temporary and s.a.x would still be 0.
    EXPECT_EQ(Str("local s = Segment() local a = s.a a.x = 5 return s.a.x"), "5.0");
    // the field reference keeps its owner alive through collections
    EXPECT_EQ(Str("local a = Segment().a collectgarbage() collectgarbage() a.y = 2 return a.y"), "2.0");
    // a method returning a reference to its object gives that object back
    EXPECT_EQ(Str("local p = Point(1, 1) p:Scale(3) return p.x"), "3.0");
}

TEST_F(LuaBindTest, PointerAndSharedUserdata) {
    // Pushed by address, so Lua works on this very object: the script's write of 9 shows up in
    // native.x. The local goes out of scope before the fixture's state does, so the userdata must
    // not own it.
    Point native(1, 2);
    Push(L, &native);
    lua_setglobal(L, "native");
    // With x = 9 and y = 2 the length is the root of 85, about 9.2, so the comparison holds only
    // if the method sees the new x.
    EXPECT_EQ(Str("native.x = 9 return native:Length() > 9"), "true");
    EXPECT_EQ(native.x, 9.0f);
    // A null pointer becomes nil, so scripts can test for it instead of holding an object that
    // points nowhere.
    Push(L, static_cast<Point*>(nullptr));
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);

    Usertype<Counted>(L, "Counted").Property("v", &Counted::v, &Counted::v);
    {
        auto sp = std::make_shared<Counted>(3);
        Push(L, sp);
        lua_setglobal(L, "shared");
        // One count for sp and one for the copy inside the userdata; both share a single Counted,
        // so the script's write below shows through sp.
        EXPECT_EQ(sp.use_count(), 2);
        EXPECT_EQ(Str("shared.v = 4 return shared.v"), "4");
        EXPECT_EQ(sp->v, 4);
        lua_getglobal(L, "shared");
        ASSERT_TRUE(Is<std::shared_ptr<Counted>>(L, -1));
        auto back = GetAt<std::shared_ptr<Counted>>(L, -1);
        EXPECT_EQ(back.get(), sp.get());
        lua_pop(L, 1);
    }
    // sp and back ended with the block, so the object lives on through the Lua global alone.
    // Clearing that global and collecting must bring the count to zero.
    EXPECT_EQ(Counted::alive, 1);
    Run("shared = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(Counted::alive, 0);
    // a value userdata destroys its copy when collected
    Push(L, Counted(8));
    // The temporary passed to Push is destroyed at the end of that statement, which leaves just
    // the copy held by the userdata.
    EXPECT_EQ(Counted::alive, 1);
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(Counted::alive, 0);
    // an object held by value is not a shared one
    Push(L, Counted(1));
    EXPECT_FALSE(Is<std::shared_ptr<Counted>>(L, -1));
    lua_pop(L, 1);
}

TEST_F(LuaBindTest, ForeignUserdataIsNeverTakenForOurs) {
    // Large enough to hold a header and a Point, so the refusal cannot come from its size. What it
    // lacks is a class metatable.
    void* raw = lua_newuserdatauv(L, sizeof(Point) + 64, 0);
    std::memset(raw, 0, sizeof(Point) + 64);
    lua_setglobal(L, "foreign");
    // rfind with start position 0 can match only at the beginning, so this is a starts-with test
    // that leaves out the signature at the end.
    EXPECT_EQ(Run("return length(foreign)").rfind("stack index 1, expected userdata, received userdata: value at "
                                                  "this index does not properly reflect the desired type",
                                                  0),
              0u);
    lua_pushlightuserdata(L, &raw);
    EXPECT_FALSE(Is<Point>(L, -1));
    lua_pop(L, 1);
    // A light userdata at a real object's header, with the object's metatable given to
    // every light userdata (trusted code can): it has no length, so it is no object.
    Push(L, Point(1, 2));
    void* real = lua_touserdata(L, -1);
    ASSERT_NE(ToHeader(L, -1), nullptr);
    ASSERT_TRUE(lua_getmetatable(L, -1));
    lua_pushlightuserdata(L, real);
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    EXPECT_EQ(ToHeader(L, -1), nullptr);
    EXPECT_FALSE(Is<Point>(L, -1));
    // Light userdata have one metatable for the whole state, so it has to be taken off again or
    // every later light userdata would carry Point's. The pop then removes the object, its
    // metatable and the light userdata.
    lua_pushnil(L);
    lua_setmetatable(L, -2);
    lua_pop(L, 3);
    // Strings and tables of a header's length or more are no objects either.
    lua_pushstring(L, std::string(64, '\x01').c_str());
    lua_createtable(L, 64, 0);
    for (int i = 1; i <= 64; ++i) {
        lua_pushinteger(L, i);
        lua_rawseti(L, -2, i);
    }
    EXPECT_EQ(ToHeader(L, -1), nullptr);
    EXPECT_EQ(ToHeader(L, -2), nullptr);
    lua_pop(L, 2);
}

TEST_F(LuaBindTest, StackIsBalancedAfterCallsAndErrors) {
    int before = lua_gettop(L);
    Run("local p = Point(1, 2) p:Scale(2) local s = p.len");
    lua_settop(L, before);
    Push(L, Point(1, 2));
    EXPECT_EQ(lua_gettop(L), before + 1);
    lua_pop(L, 1);
    // The four scripts fail in different places: choosing an overload, reading a property without
    // an object, checking an argument, and an exception from the method. Each failure must leave
    // the same single value.
    for (const char* code : {"return pick(true)", "return Point.x", "return narrow()", "Point():Throw()"}) {
        lua_settop(L, before);
        ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
        EXPECT_NE(lua_pcall(L, 0, 0, 0), LUA_OK) << code;
        EXPECT_EQ(lua_gettop(L), before + 1) << code; // just the error value
    }
    lua_settop(L, before);
}

TEST(LuaBindRefs, ReferencesCopyAndRelease) {
    OwnedState s;
    lua_State* L = s.Get();
    lua_newtable(L);
    // Taking a reference leaves the value on the stack, hence the pop. The state is declared
    // before the references, so they are destroyed first and can still release their slots in it.
    LuaRef a(L, -1);
    lua_pop(L, 1);
    LuaRef b = a;
    // A copy gets a registry slot of its own, so resetting one reference cannot release the
    // other's. The identity check below shows that both slots hold the same table.
    EXPECT_NE(a.RefId(), b.RefId());
    EXPECT_EQ(b.Type(), LUA_TTABLE);
    a.Push();
    b.Push();
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
    b.Reset();
    EXPECT_EQ(b.Type(), LUA_TNIL);
    LuaRef empty;
    // An empty reference has no state of its own, so the caller supplies one; it pushes nil and
    // keeps the stack count predictable.
    empty.Push(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaBindRefs, ProtectedCallsUseTheGivenHandler) {
    OwnedState s;
    lua_State* L = s.Get();
    luaL_openlibs(L);
    LuaRef handler = DefaultHandler(L);
    struct Case {
        const char* code;
        const char* prefix;
    } cases[] = {
        {"error('plain', 0)", "plain\nstack traceback:"},
        {"error(42)", "An unknown error has triggered the default error handler\nstack traceback:"},
        {"error({})", "An unknown error has triggered the default error handler\nstack traceback:"},
        {"error(nil)", "An unknown error has triggered the default error handler\nstack traceback:"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(luaL_loadstring(L, c.code), LUA_OK);
        CallResult r = PCall(L, 0, handler);
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(r.Error().rfind(c.prefix, 0), 0u) << r.Error();
        // Checked while r is still in scope: a failed call leaves nothing on the stack, because
        // its text is kept in the result object.
        EXPECT_EQ(lua_gettop(L), 0);
    }
    std::string err;
    EXPECT_FALSE(LoadText(L, "x = = 1", "chunk", err));
    EXPECT_EQ(err.find("stack traceback"), std::string::npos);
    EXPECT_EQ(lua_gettop(L), 0);
    // On success the chunk stays on the stack as the function for the next call. A failed load, as
    // above, leaves the stack as it was and reports through err.
    ASSERT_TRUE(LoadText(L, "return 1, 'two'", "chunk", err));
    {
        // The values stay on the stack while r lives, and Index turns a zero-based result number
        // into their stack position. The inner block ends r's life so that the height below can be
        // checked as zero.
        CallResult r = PCall(L, 0, handler);
        ASSERT_TRUE(r.Ok());
        ASSERT_EQ(r.Count(), 2);
        EXPECT_EQ(lua_tointeger(L, r.Index(0)), 1);
        EXPECT_STREQ(lua_tostring(L, r.Index(1)), "two");
    }
    EXPECT_EQ(lua_gettop(L), 0);
    // One record kept across calls, with and without the caller's room: each call's
    // outcome replaces the last one's (its values dropped, an error's text gone after a
    // call that ends well), below a value the caller keeps.
    lua_pushinteger(L, 7);
    CallResult kept;
    for (const bool roomMade : {false, true}) {
        SCOPED_TRACE(roomMade ? "room made" : "stack checked");
        if (roomMade) {
            ASSERT_TRUE(lua_checkstack(L, 2));
        }
        ASSERT_TRUE(LoadText(L, "return ...", "chunk", err));
        lua_pushstring(L, "a");
        lua_pushstring(L, "b");
        // The chunk returns its arguments, so a and b come back as the two results. With the 7
        // below them the height is 3.
        PCallInto(L, 2, handler, kept, roomMade);
        ASSERT_TRUE(kept.Ok());
        ASSERT_EQ(kept.Count(), 2);
        EXPECT_STREQ(lua_tostring(L, kept.Index(0)), "a");
        EXPECT_STREQ(lua_tostring(L, kept.Index(1)), "b");
        EXPECT_EQ(lua_gettop(L), 3);
        ASSERT_TRUE(LoadText(L, "error('second', 0)", "chunk", err));
        // The new chunk was loaded on top of the last call's values, giving 7, a, b, chunk. The
        // call has to remove a and b from beneath it, and as it fails without results just the 7
        // remains.
        PCallInto(L, 0, handler, kept, roomMade);
        EXPECT_FALSE(kept.Ok());
        EXPECT_EQ(kept.Count(), 0);
        EXPECT_EQ(kept.Error().rfind("second\nstack traceback:", 0), 0u) << kept.Error();
        EXPECT_EQ(lua_gettop(L), 1) << "the first call's values went with the second call";
        ASSERT_TRUE(LoadText(L, "return 3", "chunk", err));
        PCallInto(L, 0, handler, kept, roomMade);
        ASSERT_TRUE(kept.Ok());
        EXPECT_TRUE(kept.Error().empty()) << kept.Error();
        ASSERT_EQ(kept.Count(), 1);
        EXPECT_EQ(lua_tointeger(L, kept.Index(0)), 3);
        // Drops the result explicitly, because kept outlives the loop body. The second round then
        // starts from the same height as the first.
        kept.Release();
        EXPECT_EQ(lua_gettop(L), 1);
    }
    EXPECT_EQ(lua_tointeger(L, 1), 7);
    lua_pop(L, 1);
}

TEST(LuaBindRefs, PrecompiledChunksAreRefused) {
    OwnedState s;
    lua_State* L = s.Get();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_loadstring(L, "return string.dump(function() return 1 end)"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    size_t n = 0;
    const char* bytes = lua_tolstring(L, -1, &n);
    // Compiled chunks contain zero bytes, so the copy needs the explicit length. It is made before
    // the pop, as the pointer is tied to the value on the stack.
    std::string bin(bytes, n);
    lua_pop(L, 1);
    std::string err;
    EXPECT_FALSE(LoadText(L, bin, "bin", err));
    EXPECT_NE(err.find("binary chunk"), std::string::npos) << err;
    EXPECT_EQ(lua_gettop(L), 0);
}

} // namespace

namespace {

// Classes for inheritance resolved at lookup.
struct Animal {
    int legs = 4;
    int Legs() const { return legs; }
};
struct Dog : Animal {
    std::string Bark() const { return "woof"; }
};
// A second base with data of its own: it sits at an offset inside the derived object.
struct Tagged {
    std::string tag = "t";
};
// With Animal as first base, a pointer to the Tagged part differs from the pointer to the Pet. The
// binding must apply that shift before it reads tag, or it would read Animal's data instead.
struct Pet : Animal, Tagged {
    int age = 3;
};

// Binds no classes in SetUp, so each test chooses the order in which base and derived classes are
// registered.
class LuaBindInheritance : public ::testing::Test {
protected:
    void SetUp() override {
        L = owned.Get();
        luaL_openlibs(L);
    }
    std::string Str(const std::string& code) {
        lua_settop(L, 0);
        // Asks for exactly one result, so a script returning nothing yields nil. A failed load and
        // a failed call both leave their error value on top, which lets one branch handle them.
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
            return std::string("ERROR: ") + (lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?");
        size_t n = 0;
        const char* s = luaL_tolstring(L, -1, &n);
        std::string out(s, n);
        lua_settop(L, 0);
        return out;
    }
    OwnedState owned;
    lua_State* L = nullptr;
};

TEST_F(LuaBindInheritance, DerivedBoundBeforeItsBaseStillFindsBaseMembers) {
    // wrong order: the derived class names its base before the base is bound here
    Usertype<Dog>(L, "Dog").Ctor([] { return Dog(); }).Base<Animal>().Method("Bark", &Dog::Bark);
    Usertype<Animal> base(L, "Animal");
    base.Ctor([] { return Animal(); }).Method("Legs", &Animal::Legs);
    EXPECT_EQ(Str("return Dog():Legs()"), "4");
    EXPECT_EQ(Str("return Dog():Bark()"), "woof");
    // members and properties the base gets later serve derived instances too
    base.Property("legs", &Animal::legs, &Animal::legs);
    base.Meta("__tostring", [](const Animal& a) { return "animal/" + std::to_string(a.legs); });
    base.Meta("__eq", [](const Animal& a, const Animal& b) { return a.legs == b.legs; });
    // The property was bound to Animal after Dog had been set up, yet both the write and the read
    // find it: the base is consulted at access time, not copied when Base is called.
    EXPECT_EQ(Str("local d = Dog() d.legs = 3 return d.legs"), "3");
    EXPECT_EQ(Str("return tostring(Dog())"), "animal/4");
    // Two distinct objects, so Lua has to ask __eq. It is Animal's, and it compares 4 legs with 4.
    EXPECT_EQ(Str("return Dog() == Dog()"), "true");
    EXPECT_EQ(Str("function Animal:Twice() return self:Legs() * 2 end return Dog():Twice()"), "8");
    // Inheritance runs one way: Animal does not see Dog's method. The look-up gives nil, and the
    // error is Lua's own for calling it.
    EXPECT_EQ(Str("return Animal():Bark()"), "ERROR: [string \"return Animal():Bark()\"]:1: attempt to call a nil value (method 'Bark')");
}

TEST_F(LuaBindInheritance, InheritedPropertiesAreRememberedAndForgottenWhenABaseChanges) {
    Usertype<Animal>(L, "Animal").Ctor([] { return Animal(); }).Property("legs", &Animal::legs, &Animal::legs);
    Usertype<Tagged>(L, "Tagged").Ctor([] { return Tagged(); }).Property("tag", &Tagged::tag, &Tagged::tag);
    Usertype<Pet>(L, "Pet")
        .Ctor([] { return Pet(); })
        .Base<Animal>()
        .Base<Tagged>()
        .Property("age", &Pet::age, &Pet::age);
    // Repeated reads and writes through both bases (the second one at an offset): the
    // later ones come from what the first look-up remembered.
    EXPECT_EQ(Str("local p = Pet() for i = 1, 3 do p.legs = p.legs + 1 p.tag = p.tag .. 'x' end "
                  "return p.legs .. p.tag .. p.age"),
              "7txxx3");
    EXPECT_EQ(Str("local p = Pet() local t = {} for i = 1, 2 do t[#t + 1] = p.tag end return table.concat(t)"), "tt");
    // A member the first base gets later comes before a property of the second, as in
    // a look-up that never remembered anything.
    EXPECT_EQ(Str("Animal.tag = 'member' return Pet().tag"), "member");
    EXPECT_EQ(Str("return Tagged().tag"), "t");
    EXPECT_EQ(Str("local p = Pet() p.legs = 5 return p.legs"), "5") << "the other base's property is still found";
}

TEST_F(LuaBindInheritance, DerivedMetamethodsWinOverTheBase) {
    Usertype<Animal>(L, "Animal")
        .Ctor([] { return Animal(); })
        .Meta("__tostring", [](const Animal&) { return std::string("animal"); });
    Usertype<Dog> dog(L, "Dog");
    // Base is called after the class's own __tostring is set, so linking the base must not replace
    // a metamethod that is already there.
    dog.Ctor([] { return Dog(); }).Meta("__tostring", [](const Dog&) { return std::string("dog"); }).Base<Animal>();
    EXPECT_EQ(Str("return tostring(Dog())"), "dog");
    EXPECT_EQ(Str("return tostring(Animal())"), "animal");
}

// What scripts reach of a class: the marks, never the layer's tables or functions.
class LuaBindHiding : public LuaBindTest {};

TEST_F(LuaBindHiding, MetatablesShowOnlyTheMarks) {
    Usertype<Counted> c(L, "Counted");
    c.Ctor([](int v) { return Counted(v); }).Property("v", &Counted::v, &Counted::v);
    lua_pushinteger(L, 116);
    c.Core().AssignThroughClass("yqtype", -1);
    lua_pop(L, 1);
    // Checks two instances and two class tables. It records every entry of the visible metatable
    // that is neither string nor number, and every metamethod name readable as a field; the reply
    // lists the offenders, so a failure shows what leaked.
    const char* hidden = R"(
        local seen = {}
        for _, v in ipairs({Point(1, 2), Point, Counted(1), Counted}) do
            local mt = getmetatable(v)
            for k, x in pairs(mt) do
                if type(x) ~= 'string' and type(x) ~= 'number' then seen[#seen + 1] = tostring(k) end
            end
            for _, k in ipairs({'__index', '__newindex', '__gc', '__call', '__eq', '__add'}) do
                if v[k] ~= nil then seen[#seen + 1] = 'field ' .. k end
            end
        end
        return #seen == 0 and 'hidden' or table.concat(seen, ',')
    )";
    EXPECT_EQ(Str(hidden), "hidden");
    EXPECT_EQ(Str("return Counted(1).yqtype"), "116");
    // marks cannot be changed through the class, and edits of the public copy change nothing
    EXPECT_EQ(Run("Counted.yqtype = 3"), kErrNoNewIndex);
    EXPECT_EQ(Run("Counted.__gc = print"), kErrNoNewIndex);
    EXPECT_EQ(Run("Counted.__metatable = nil"), kErrNoNewIndex);
    // getmetatable hands scripts a copy, so changing the mark or planting an __index there must
    // leave the next object alone: Counted(2).v still reads 2.
    EXPECT_EQ(Str("local mt = getmetatable(Counted(1)) mt.yqtype = 5 rawset(mt, '__index', {}) return Counted(2).v"), "2");
    lua_getglobal(L, "Counted");
    lua_getmetatable(L, -1);
    EXPECT_TRUE(lua_istable(L, -1));
    lua_settop(L, top);
    Push(L, Counted(3));
    // The C call returns the real metatable and ignores the __metatable field that scripts are
    // answered with. The mark is therefore read here from the table the binding itself uses.
    ASSERT_TRUE(lua_getmetatable(L, -1));
    lua_getfield(L, -1, "yqtype");
    EXPECT_EQ(lua_tointeger(L, -1), 116); // the engine's raw read is untouched
    lua_settop(L, top);
    lua_gc(L, LUA_GCCOLLECT);
}

TEST_F(LuaBindHiding, PlantedMembersAreNeverTakenForProperties) {
    // values planted as members (any userdata, any function) are plain values
    EXPECT_EQ(Str("Point.x2 = Point(1, 1) Point.len2 = io.stdout return type(Point(1, 2).x2)"), "userdata");
    // Assigning nil does not remove the property: the write is treated as a property write without
    // an object and fails, and the next line shows that x still works.
    EXPECT_EQ(Str("Point.x = nil return Point(4, 2).x"), "ERROR: " + std::string(kErrSelfWrite));
    EXPECT_EQ(Str("return Point(4, 2).x"), "4.0");
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(Str("collectgarbage() collectgarbage() return Point(5, 1).x"), "5.0");
}

TEST_F(LuaBindHiding, ForgedUserdataIsRefusedEverywhere) {
    // a foreign userdata whose first bytes mimic a header of ours
    auto* raw = static_cast<unsigned char*>(lua_newuserdatauv(L, 64, 0));
    std::memset(raw, 0, 64);
    const TypeDesc* d = TypeOf<Point>();
    // The header starts with the object pointer and the type descriptor follows, so this puts
    // Point's descriptor where a genuine header keeps it. The bytes now name the right class and
    // just the metatable is missing.
    std::memcpy(raw + sizeof(void*), &d, sizeof d);
    lua_setglobal(L, "forged");
    // Without a metatable the userdata cannot be indexed, so Lua raises the error before any bound
    // function runs. The next lines therefore pass it to bound functions directly.
    EXPECT_EQ(Run("return forged:Length()"), "[string \"return forged:Length()\"]:1: attempt to index a userdata value (global 'forged')");
    EXPECT_EQ(Run("return Point.Length(forged)"), kErrSelfMethod);
    EXPECT_NE(Run("return length(forged)"), "");
    EXPECT_NE(Run("return Point(1, 1) + forged"), "");
    // a userdata of another class is refused too
    EXPECT_NE(Run("return Point.Length(Segment())"), "");
    EXPECT_EQ(Str("return Point(3, 4):Length()"), "5.0");
}

TEST_F(LuaBindHiding, AMetatableSeenBeforeVouchesOnlyForItsOwnClass) {
    // Each refusal follows checks that passed for both classes in this state (on the main
    // thread and in a coroutine), so what the check keeps of them is in place.
    const char* seen = "assert(length(Point(3, 4)) == 5 and Point.Length(Point(3, 4)) == 5) "
                       "local s = Segment() s.a = Point(1, 1) "
                       "assert(coroutine.wrap(function() return length(Point(3, 4)) end)() == 5) ";
    struct Case {
        const char* name;
        const char* code; // leaves `x` for `length`
    };
    // The rows break the link between header and metatable from both sides: a genuine header under
    // a missing, empty, copied or foreign metatable, and the genuine metatable on something that
    // is no Point. A copied table has equal contents, so the identity of the table must decide.
    const Case cases[] = {
        {"its metatable taken off", "x = Point(3, 4) debug.setmetatable(x, nil)"},
        {"an empty metatable", "x = Point(3, 4) debug.setmetatable(x, {})"},
        {"a copy of its metatable", "x = Point(3, 4) local c = {} for k, v in pairs(debug.getmetatable(x)) do "
                                    "c[k] = v end debug.setmetatable(x, c)"},
        {"another class's metatable", "x = Point(3, 4) debug.setmetatable(x, debug.getmetatable(Segment()))"},
        {"another class with this one's", "x = Segment() debug.setmetatable(x, debug.getmetatable(Point(1, 1)))"},
        {"a table with this class's", "x = debug.setmetatable({}, debug.getmetatable(Point(1, 1)))"},
        {"a foreign userdata with it", "x = io.stdout debug.setmetatable(x, debug.getmetatable(Point(1, 1)))"},
    };
    for (const Case& c : cases) {
        // The same value is tried as an ordinary argument, as a receiver and inside a coroutine.
        // The parentheses around pcall keep just its first result, so a refusal reads as "false".
        for (const char* where : {"return (pcall(length, x))", "return (pcall(Point.Length, x))",
                                  "return coroutine.wrap(function() return (pcall(length, x)) end)()"}) {
            ASSERT_EQ(Run(std::string(seen) + c.code), "") << c.name;
            EXPECT_EQ(Str(where), "false") << c.name << ": " << where;
            EXPECT_EQ(Str("return length(Point(3, 4))"), "5.0") << c.name;
        }
    }
    // The standard output gets its own metatable back.
    EXPECT_EQ(Run("debug.setmetatable(io.stdout, debug.getregistry()['FILE*']) assert(io.type(io.stdout) == 'file')"), "");
    // An object whose metatable was taken off and put back is ours again.
    EXPECT_EQ(Str("local p = Point(3, 4) local mt = debug.getmetatable(p) debug.setmetatable(p, nil) "
                  "assert(not pcall(length, p)) debug.setmetatable(p, mt) return length(p)"),
              "5.0");
}

// Lua's allocations from blocks of the program's heap; a freed block goes to the next
// request of its size first (last freed, first given), so a state made after another
// closed gets the closed state's memory back in a known order.
class RecyclingHeap {
public:
    RecyclingHeap() = default;
    // Copying would make two owners free the same blocks. Lua also holds the heap's address as
    // allocator data, so the object has to stay where it is and outlive the states using it.
    RecyclingHeap(const RecyclingHeap&) = delete;
    RecyclingHeap& operator=(const RecyclingHeap&) = delete;
    ~RecyclingHeap() {
        for (void* p : blocks_)
            std::free(p);
    }
    // Follows Lua's allocator contract: size 0 frees and returns null, a null ptr asks for a new
    // block, anything else resizes. When ptr is null, osize is a type code and not a size, so it
    // is used only behind a check of ptr.
    static void* Alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        auto* heap = static_cast<RecyclingHeap*>(ud);
        if (nsize == 0) {
            if (ptr != nullptr)
                heap->free_[osize].push_back(ptr);
            return nullptr;
        }
        // Blocks are matched by exact size and taken from the back. The reference stays valid when
        // another size is added further down, because inserting into a std::map does not move
        // existing entries.
        std::vector<void*>& sized = heap->free_[nsize];
        void* p = nullptr;
        if (!sized.empty()) {
            p = sized.back();
            sized.pop_back();
        } else {
            p = std::malloc(nsize);
            // On failure the old block is left untouched, as Lua expects: it goes on using it
            // after a refused resize.
            if (p == nullptr)
                return nullptr;
            heap->blocks_.push_back(p);
        }
        if (ptr != nullptr) {
            // Copies the smaller of the two sizes: shrinking from 100 to 40 bytes copies 40,
            // growing from 40 to 100 also copies 40. The old block is put up for reuse only after
            // its contents have been taken.
            std::memcpy(p, ptr, std::min(osize, nsize));
            heap->free_[osize].push_back(ptr);
        }
        return p;
    }

private:
    // Borrows blocks that blocks_ owns, filed by size. The destructor walks blocks_ alone, so a
    // block is freed once whether or not it is waiting for reuse.
    std::map<std::size_t, std::vector<void*>> free_;
    std::vector<void*> blocks_;
};

// A finalizer that checks the global `p` as a Point (a bound call made while the state closes).
int CheckPointAtClose(lua_State* L) {
    lua_getglobal(L, "p");
    // The result is dropped on purpose: what matters is that the check runs this late and may
    // remember something about the closing state.
    static_cast<void>(ToObject(L, -1, TypeOf<Point>()));
    lua_pop(L, 1);
    return 0;
}

TEST(LuaBindStates, AMetatableSeenInAClosedStateVouchesForNothingInALaterOne) {
    // A state made after another closed may sit at the closed one's address and have a
    // table where the closed state's class metatable was. Given to an object with the
    // class's header, that table must not pass for the class's metatable (the class is
    // not even bound in the later state). Every other round the closing state checks an
    // object once more from a finalizer that runs after all of the layer's own.
    RecyclingHeap heap;
    // A real Point that outlives both states, so the header made by hand below points at valid
    // memory and differs from a genuine one just in its metatable.
    Point held(3, 4);
    for (int round = 0; round < 4; ++round) {
        lua_State* a = lua_newstate(&RecyclingHeap::Alloc, &heap);
        ASSERT_NE(a, nullptr);
        if (round % 2 == 1) {
            // Made before any class, so finalized after everything the classes made.
            lua_createtable(a, 0, 0);
            lua_createtable(a, 0, 1);
            lua_pushcfunction(a, &CheckPointAtClose);
            // The __gc field must be there before lua_setmetatable, since that is when Lua marks
            // the table for finalization. Finalizers run in reverse order of marking, so this one,
            // marked before the class is bound, runs after those of the classes.
            lua_setfield(a, -2, "__gc");
            lua_setmetatable(a, -2);
            // Stored in the registry so that the table stays reachable until the state closes and
            // is not finalized by an ordinary collection. The heap's address serves as a unique
            // key.
            lua_rawsetp(a, LUA_REGISTRYINDEX, &heap);
        }
        Usertype<Point>(a, "Point").Ctor([] { return Point(); });
        Push(a, Point(1, 2));
        ASSERT_NE(ToObject(a, -1, TypeOf<Point>()), nullptr);
        ASSERT_TRUE(lua_getmetatable(a, -1));
        // Kept just as an address to compare with; it is not dereferenced after the state is
        // closed.
        const void* oldMeta = lua_topointer(a, -1);
        lua_pop(a, 1);
        lua_setglobal(a, "p");
        lua_close(a);

        lua_State* L = lua_newstate(&RecyclingHeap::Alloc, &heap);
        // Lua frees the block of the state itself last when closing and asks for it first when
        // opening, so last freed, first given returns the same address. ASSERT, because the rest
        // proves nothing without this reuse.
        ASSERT_EQ(L, a) << "the later state is not at the closed one's address";
        // Tables, each kept, until one sits where the closed state's metatable was.
        constexpr int kTables = 2000;
        // Room for all the tables is reserved at once, so storing them causes no further
        // allocation. Each miss is kept here; a collected one would give its block back and the
        // search could circle over the same addresses.
        lua_createtable(L, kTables, 0);
        const int keep = lua_gettop(L);
        bool found = false;
        for (int i = 1; i <= kTables && !found; ++i) {
            lua_createtable(L, 0, 0);
            // The matching table is not stored but stays on top of the stack, where it becomes the
            // metatable below.
            found = lua_topointer(L, -1) == oldMeta;
            if (!found)
                lua_rawseti(L, keep, i);
        }
        ASSERT_TRUE(found) << "no table took the closed state's metatable's place";
        auto* h = static_cast<UdHeader*>(lua_newuserdatauv(L, sizeof(UdHeader), 0));
        *h = UdHeader{&held, TypeOf<Point>(), Storage::Pointer};
        // Moves the new userdata beneath the found table, because lua_setmetatable takes the
        // metatable from the top and leaves the object.
        lua_insert(L, -2);
        lua_setmetatable(L, -2);
        EXPECT_EQ(ToHeader(L, -1), nullptr) << round;
        EXPECT_EQ(ToObject(L, -1, TypeOf<Point>()), nullptr) << round;
        lua_close(L);
    }
}

TEST_F(LuaBindHiding, ExceptionsAreReportedOnStandardError) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run("Point():Throw()"), "point exploded");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[sol2] An exception occurred: point exploded\n");
    testing::internal::CaptureStderr();
    // Choosing no overload also ends in a Lua error, but nothing may be printed for it: scripts
    // can cause it in ordinary use, and no C++ function threw.
    EXPECT_NE(Run("return pick(true)"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // resolution errors are no exceptions
}

TEST_F(LuaBindHiding, NoMatchTextCarriesTheCallersPositionOnlyFromLua) {
    EXPECT_EQ(Run("local x = 1\nreturn Point(1, 2) + 'a'"),
              "[string \"local x = 1...\"]:2: " + std::string(kErrNoMatch));
    // called from C (no Lua caller): the bare text
    lua_settop(L, top);
    lua_getglobal(L, "pick");
    lua_pushboolean(L, 1);
    ASSERT_NE(lua_pcall(L, 1, 0, 0), LUA_OK);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), kErrNoMatch);
    lua_settop(L, top);
}

TEST_F(LuaBindHiding, ManyResultsNeverOverflowTheStack) {
    SetGlobalFunction(L, "many", [](lua_State* Ls) {
        for (int i = 0; i < 5000; ++i) {
            // A C function starts with room for just 20 values, so pushing 5000 needs space to be
            // requested on the way. StackReturn then says how many of the top values are results.
            EnsureStack(Ls, 1);
            lua_pushinteger(Ls, i);
        }
        return StackReturn{5000};
    });
    EXPECT_EQ(Str("return select('#', many())"), "5000");
    // deep recursion through bound calls ends in a Lua error, the state stays usable
    SetGlobalFunction(L, "callback", [](lua_State* Ls, LuaRef f) {
        EnsureStack(Ls, 2);
        f.Push(Ls);
        if (lua_pcall(Ls, 0, 0, 0) != LUA_OK) {
            std::string text = lua_type(Ls, -1) == LUA_TSTRING ? lua_tostring(Ls, -1) : "?";
            lua_pop(Ls, 1);
            throw LuaErrorText{text};
        }
    });
    // Each level of r enters Lua again through callback, so the nesting grows until Lua refuses
    // it. Which text comes out depends on where the limit strikes, so the test asks just for some
    // error and then for a working state.
    EXPECT_NE(Run("local function r() callback(r) end r()"), "");
    EXPECT_EQ(Str("return Point(1, 0):Length()"), "1.0");
}

} // namespace
