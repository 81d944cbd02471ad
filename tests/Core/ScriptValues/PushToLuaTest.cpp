// What a script receives for each family of registered values, and the stack and
// range rules of the push operations.

#include "Support.h"

#include "Core/Asset/AssetList.h"
#include "Core/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/CoreTypesLua.h"
#include "Core/Script/LuaMarkers.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/YQAny.h"

#include <cstring>
#include <limits>

using yq::YQAny;
using yq::lua::LuaErrorText;
using yq::lua::LuaRef;

namespace {

// Pushes engine values into Lua and checks what arrives: its Lua type, its content, who owns it
// and how the stack stands afterwards. PushToLua returns a reference instead of leaving a value on
// the stack, so PushOnTop first compares the height and then puts the value on top for the C API
// to inspect. Tests that use PushOnTop must take that one value off again, by a pop or by storing
// it in a global. Shared objects are followed through their use counts, with a full collection to
// show that a userdata has let go.
class PushToLuaTest : public yqtest::LuaValuesTest {
protected:
    // Pushes the value and leaves the Lua value on top; checks the height first.
    void PushOnTop(const YQAny& v) {
        // The height is taken before the push and compared before r.Push, which is the step that
        // really adds a value.
        const int top = lua_gettop(L);
        LuaRef r = v.PushToLua(L);
        EXPECT_EQ(lua_gettop(L), top) << "a push leaves the stack as it was";
        r.Push(L);
    }
};

TEST_F(PushToLuaTest, IntegersArriveWithTheirValue) {
    struct Case {
        const char* what;
        YQAny value;
        lua_Integer expect;
    };
    // Set is chosen by the static type of x, so the casts in the table matter: a bare -1 would be
    // stored as an int and not as an int8.
    auto make = [](auto x) {
        YQAny a;
        a.Set(x);
        return a;
    };
    const Case cases[] = {
        {"int8 -1", make(int8_t(-1)), -1},
        {"uint8 255", make(uint8_t(255)), 255},
        {"int16 -2", make(int16_t(-2)), -2},
        {"uint16 65535", make(uint16_t(65535)), 65535},
        {"int32 min", make(std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::min()},
        {"uint32 max", make(uint32_t(4294967295u)), 4294967295ll},
        {"int64 min", make(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min()},
        {"uint64 2^63-1", make(uint64_t(0x7FFFFFFFFFFFFFFFull)), std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases) {
        PushOnTop(c.value);
        // lua_tointeger would also accept a float such as 255.0, so the subtype is checked
        // separately. The large unsigned rows catch a wrong sign: 4294967295 sent through a 32-bit
        // signed integer would arrive as -1.
        EXPECT_TRUE(lua_isinteger(L, -1)) << c.what;
        EXPECT_EQ(lua_tointeger(L, -1), c.expect) << c.what;
        lua_pop(L, 1);
    }
}

TEST_F(PushToLuaTest, Uint64AboveTheLuaRangeFailsAndPushesNothing) {
    // The first value is 2^63, one more than the largest Lua integer, 2^63 - 1, which the test
    // above pushes without trouble. Wrapped instead of refused, the second would arrive as -1.
    for (uint64_t big : {uint64_t(0x8000000000000000ull), std::numeric_limits<uint64_t>::max()}) {
        YQAny a;
        a.Set<uint64_t>(big);
        try {
            (void)a.PushToLua(L);
            ADD_FAILURE() << "push of " << big << " succeeded";
        } catch (const LuaErrorText& e) {
            EXPECT_EQ(e.text, "integer value will be misrepresented in lua");
        }
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

TEST_F(PushToLuaTest, FloatsAreWidenedExactly) {
    YQAny f;
    f.Set(0.1f);
    PushOnTop(f);
    EXPECT_FALSE(lua_isinteger(L, -1));
    // The nearest float to 0.1 is slightly larger, and widening keeps that difference. Rounding
    // back to 0.1 would be a change of value, so the comparison is exact.
    EXPECT_EQ(lua_tonumber(L, -1), 0.10000000149011612);
    lua_pop(L, 1);

    YQAny whole;
    whole.Set(2.0f);
    PushOnTop(whole);
    EXPECT_FALSE(lua_isinteger(L, -1)) << "a float stays a Lua float even when whole";
    lua_pop(L, 1);

    YQAny d;
    d.Set(0.1);
    PushOnTop(d);
    EXPECT_EQ(lua_tonumber(L, -1), 0.1);
    lua_pop(L, 1);
}

TEST_F(PushToLuaTest, BoolIsTrueForAnyNonZeroByte) {
    YQAny b;
    b.SetBool(true);
    // SetBool gives the value its type first; then the raw byte is overwritten, so that the push
    // sees something other than 0 or 1.
    b.InlineBytes()[0] = 2; // as a file or a peer may have left it
    PushOnTop(b);
    ASSERT_EQ(lua_type(L, -1), LUA_TBOOLEAN);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    b.InlineBytes()[0] = 0;
    PushOnTop(b);
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 1);
}

TEST_F(PushToLuaTest, StringsKeepInnerZeroBytes) {
    YQAny s;
    // The length is passed along because a string built from the bare pointer would end at the
    // zero byte and hold just "ab". For the same reason the result is compared by length and
    // memcmp.
    s.Set(std::string("ab\0cd", 5));
    PushOnTop(s);
    size_t n = 0;
    const char* p = lua_tolstring(L, -1, &n);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(std::memcmp(p, "ab\0cd", 5), 0);
    lua_pop(L, 1);
}

TEST_F(PushToLuaTest, ValueObjectsArriveAsIndependentCopiesOfTheirClass) {
    // The chunks below read and write fields, which works only when the class is registered in
    // this state.
    RegisterValueUsertypes();
    YQAny v;
    v.Set(yq::TVector3<float>(1, 2, 3));
    PushOnTop(v);
    lua_setglobal(L, "v");
    // The copy does not follow later changes of the engine value.
    v.Set(yq::TVector3<float>(9, 9, 9));
    EXPECT_EQ(Run("assert(v.x == 1 and v.y == 2 and v.z == 3)"), "");
    EXPECT_EQ(Run("assert(v.yqtype == 109 and getmetatable(v).__name == 'Vec3')"), "");
    // The script's copy is its own too.
    EXPECT_EQ(Run("v.x = 5"), "");
    // The script's write of 5 went to its own copy; the engine value still has the 9 set above.
    EXPECT_EQ(v.As<yq::TVector3<float>>().x, 9.0f);
}

TEST_F(PushToLuaTest, ClassesWithoutAUsertypeArriveAsOpaqueUserdata) {
    YQAny v;
    // The value usertypes are not registered here, so the push must make do without a class table
    // and still let C++ find the object.
    v.Set(yq::TVector2<double>(1.5, 2.5));
    PushOnTop(v);
    ASSERT_EQ(lua_type(L, -1), LUA_TUSERDATA);
    ASSERT_TRUE(lua_getmetatable(L, -1)) << "a bare metatable of the class";
    lua_pop(L, 1);
    // The pointer leads into the userdata itself, so its fields are read before the pop makes the
    // userdata collectable.
    const auto* held = yq::lua::UsertypeTraits<yq::TVector2<double>>::TryGet(L, -1);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->x, 1.5);
    EXPECT_EQ(held->y, 2.5);
    lua_pop(L, 1);

    // Inline values (the word itself) push the same way.
    YQAny b;
    b.Set(yq::TVector3<bool>(true, false, true));
    PushOnTop(b);
    const auto* vb = yq::lua::UsertypeTraits<yq::TVector3<bool>>::TryGet(L, -1);
    ASSERT_NE(vb, nullptr);
    EXPECT_TRUE(vb->x);
    EXPECT_FALSE(vb->y);
    EXPECT_TRUE(vb->z);
    lua_pop(L, 1);
}

// A script prints a value class without a hand-written "__tostring" by its stream text;
// a class that has its own keeps it.
TEST_F(PushToLuaTest, ScriptsPrintValueClassesByTheirTextForm) {
    RegisterValueUsertypes();
    auto make = [](auto x) {
        YQAny a;
        a.Set(x);
        return a;
    };
    const yq::TMatrix3<double> identity; // a new matrix is the identity
    struct Case {
        const char* what;
        YQAny value;
        const char* text;
    };
    // The texts follow the default stream format with six significant digits, so 2000000 becomes
    // 2e+06, and bools print as 1 and 0. The last row has no blanks after its commas, which shows
    // that the class's own function was used.
    const Case cases[] = {
        {"Vec3b", make(yq::TVector3<bool>(true, false, true)), "[1, 0, 1]"},
        {"Vec2d", make(yq::TVector2<double>(0.1, 2000000)), "[0.1, 2e+06]"},
        {"Vec4ui", make(yq::TVector4<uint32_t>(1, 2, 3, 4294967295u)), "[1, 2, 3, 4294967295]"},
        {"Colori", make(yq::Colori{255, 0, 0, 255}), "Color(255, 0, 0, 255)"},
        {"ColorHSL", make(yq::ColorHSL{0.5f, 1.0f, 0.25f}), "ColorHSL(0.5, 1, 0.25)"},
        {"Mat3d", make(identity), "[1, 0, 0]\n[0, 1, 0]\n[0, 0, 1]\n"},
        {"Vec3i has its own", make(yq::TVector3<int32_t>(1, -2, 3)), "Vec3i(1,-2,3)"},
    };
    lua_getglobal(L, "tostring");
    // Kept as an absolute index, since a relative one would shift with the pushes in the loop.
    const int tostring = lua_gettop(L);
    for (const Case& c : cases) {
        // lua_pcall consumes the function and its argument, so a copy of tostring is pushed for
        // each case and the original stays below until the end.
        lua_pushvalue(L, tostring);
        PushOnTop(c.value);
        ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK) << c.what << ": " << lua_tostring(L, -1);
        EXPECT_STREQ(lua_tostring(L, -1), c.text) << c.what;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

TEST_F(PushToLuaTest, MarkersArriveAsContentlessUserdata) {
    for (uint16_t id : {uint16_t(133), uint16_t(134), uint16_t(135)}) {
        YQAny m;
        ASSERT_TRUE(m.Init(id)) << id;
        EXPECT_TRUE(m.IsInline()) << id;
        PushOnTop(m);
        // The two directions are not mirror images: a Lua nil is read as type 135, but a value of
        // type 135 is pushed as a userdata, which a script does not see as nil.
        EXPECT_EQ(lua_type(L, -1), LUA_TUSERDATA) << "neither nil nor a table: " << id;
        lua_pop(L, 1);
    }
    YQAny nil;
    nil.Init(135);
    PushOnTop(nil);
    EXPECT_NE(yq::lua::UsertypeTraits<yq::LuaNil>::TryGet(L, -1), nullptr);
    lua_pop(L, 1);
}

TEST_F(PushToLuaTest, SharedObjectsShareOwnershipAndEmptyOnesAreNil) {
    YQAny map;
    ASSERT_TRUE(map.Init(127));
    auto obj = map.AsRef<yq::ConfigMapBasic>();
    // Counts both the map value and obj itself, so the later checks are made relative to it.
    const long before = obj.use_count();
    PushOnTop(map);
    ASSERT_EQ(lua_type(L, -1), LUA_TUSERDATA);
    EXPECT_EQ(obj.use_count(), before + 1) << "the script holds one more owner";
    auto* held = yq::lua::UsertypeTraits<yq::ConfigMapBasic>::TryGet(L, -1);
    EXPECT_EQ(held, obj.get());
    // The reference inside PushOnTop is already gone, so this pop drops the last use of the
    // userdata and the collection can release its share.
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(obj.use_count(), before) << "collected userdata releases its share";

    YQAny empty;
    empty.SetShared(std::shared_ptr<yq::CommandLine>());
    // The value has a type although its pointer is null. The push therefore has to look at the
    // pointer, not just at whether there is a value.
    ASSERT_TRUE(empty.HasValue());
    PushOnTop(empty);
    EXPECT_EQ(lua_type(L, -1), LUA_TNIL);
    lua_pop(L, 1);
}

// An asset list has no Lua class of its own: a script holds it as an opaque object that
// shares the list, and hands it back as the same list.
TEST_F(PushToLuaTest, AnAssetListArrivesAsAnOpaqueSharedObjectAndComesBack) {
    YQAny v;
    ASSERT_TRUE(v.Init(150));
    auto list = v.AsRef<yq::AssetList>();
    ASSERT_NE(list, nullptr);
    list->entries.push_back({"Textures/a.png", false, ""});
    const long before = list.use_count();

    PushOnTop(v);
    ASSERT_EQ(lua_type(L, -1), LUA_TUSERDATA);
    EXPECT_EQ(list.use_count(), before + 1) << "the script holds one more owner";
    EXPECT_EQ(yq::lua::UsertypeTraits<yq::AssetList>::TryGet(L, -1), list.get());
    lua_setglobal(L, "list");
    // A second global for the same userdata adds no owner on the C++ side. It shows that the
    // script can pass the object around without knowing its class.
    EXPECT_EQ(Run("assert(type(list) == 'userdata'); kept = list"), "");

    // Back through the type's own from-Lua operation: the same list, not a copy.
    const yq::YQTypeInfo* t = yq::YQTypeGetInfo(150);
    ASSERT_NE(t->fromLua, nullptr);
    YQAny back;
    back.SetTypeRecord(t);
    lua_getglobal(L, "kept");
    ASSERT_TRUE(t->fromLua(back, LuaRef::Pop(L)));
    ASSERT_EQ(back.AsRef<yq::AssetList>().get(), list.get());
    EXPECT_EQ(back.AsRef<yq::AssetList>()->entries.at(0).path, "Textures/a.png");
    // back owns a share of the list too, so it must be emptied before the final count is compared.
    back = YQAny();

    // Both names have to go: while either one is set, the userdata stays reachable and keeps its
    // share.
    EXPECT_EQ(Run("list = nil; kept = nil"), "");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(list.use_count(), before) << "the collected userdata gives its share back";

    YQAny empty;
    empty.SetShared(std::shared_ptr<yq::AssetList>());
    PushOnTop(empty);
    EXPECT_EQ(lua_type(L, -1), LUA_TNIL);
    lua_pop(L, 1);
}

TEST_F(PushToLuaTest, EnumsAndContainersHaveNoPush) {
    for (uint16_t id : {uint16_t(138), uint16_t(139), uint16_t(140)}) {
        YQAny c;
        ASSERT_TRUE(c.Init(id));
        // For the container ids the push can be called and does not throw; it returns an empty
        // reference, which has no state. The enum ids below are checked at the record, where the
        // operation itself is null.
        const LuaRef r = c.PushToLua(L);
        EXPECT_EQ(r.State(), nullptr) << id;
    }
    for (uint16_t id = 200; id <= 210; ++id)
        EXPECT_EQ(yq::YQTypeGetInfo(id)->pushToLua, nullptr) << id;
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(PushToLuaTest, AFullStackFailsWithTheFamilysMessage) {
    struct Case {
        YQAny value;
        const char* text;
    };
    YQAny i, f, s, b, v;
    i.SetInt32(1);
    f.Set(1.0f);
    s.Set(std::string("x"));
    b.SetBool(true);
    v.Set(yq::TVector3<float>(1, 2, 3));
    const Case cases[] = {
        {i, "stack overflow (not enough space left on Lua stack for an integral number)"},
        {f, "stack overflow (not enough space left on Lua stack for a floating point number)"},
        {s, "stack overflow (not enough space left on Lua stack for a string)"},
        {b, "stack overflow (not enough space left on Lua stack to push valuees)"},
        {v, "stack overflow (not enough space left on Lua stack to create a sol2 userdata)"},
    };
    // lua_checkstack grows the stack until it reaches Lua's limit, and each slot it grants is used
    // at once. When it returns 0, there is no room for even one more value.
    while (lua_checkstack(L, 1))
        lua_pushboolean(L, 0);
    const int full = lua_gettop(L);
    for (const Case& c : cases) {
        try {
            (void)c.value.PushToLua(L);
            ADD_FAILURE() << c.text;
        } catch (const LuaErrorText& e) {
            EXPECT_EQ(e.text, c.text);
        }
        // The push must ask for room before it writes, so a refusal leaves the height as it was
        // and the next case meets the same full stack.
        EXPECT_EQ(lua_gettop(L), full);
    }
    lua_settop(L, 0);
}

} // namespace
