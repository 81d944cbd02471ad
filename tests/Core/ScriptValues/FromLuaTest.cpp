// Lua values into core values: the from-Lua operations of value classes, Lua markers
// and shared objects, and the checked conversions of referenced values.

#include "Support.h"

#include "Core/CommandLine/LogCapture.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/CoreTypesLua.h"
#include "Core/Script/LuaMarkers.h"
#include "Core/XFile.h"
#include "Core/YQAny.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using yq::YQAny;
using yq::lua::LuaErrorText;
using yq::lua::LuaRef;
using V3 = yq::TVector3<float>;

namespace {

// Turns Lua values into YQAny values and checks what a type accepts, what the target holds
// afterwards and what is logged on a refusal. Many tests go through Slot, which calls one type's
// conversion straight from its record; others let YQAny::FromLuaObj pick the type from the Lua
// value. Eval hands expressions over as references, so the stack stays empty between steps. Slot
// replaces its target only on success, which lets a test plant a known value and see it survive a
// failure.
class FromLuaTest : public yqtest::LuaValuesTest {
protected:
    void SetUp() override {
        LuaValuesTest::SetUp();
        RegisterValueUsertypes();
    }

    // Calls the record's fromLua (or inlineFromLua) on a fresh value of that type.
    bool Slot(uint16_t id, const std::string& expr, YQAny& out, bool inlineSlot = false) {
        const yq::YQTypeInfo* t = yq::YQTypeGetInfo(id);
        YQAny tmp;
        // The conversion is given a value that already carries its type, so the record is set
        // before the call.
        tmp.SetTypeRecord(t);
        const bool ok = inlineSlot ? t->inlineFromLua(tmp, Eval(expr)) : t->fromLua(tmp, Eval(expr));
        // Only a successful result is moved out. After a failure the half-prepared value is
        // cleared here and the caller's value stays as it was.
        if (ok)
            out = std::move(tmp);
        else
            tmp.Clear();
        return ok;
    }

    // The text a checked conversion throws; "" when it does not throw.
    template <class F>
    std::string Thrown(F&& f) {
        // Only LuaErrorText is caught, and its message is read from the text member. Any other
        // exception leaves the helper and fails the test.
        try {
            f();
        } catch (const LuaErrorText& e) {
            return e.text;
        }
        return "";
    }
};

TEST_F(FromLuaTest, ValueClassesComeFromTheirOwnUserdata) {
    YQAny v;
    ASSERT_TRUE(YQAny::FromLuaObj(v, Eval("Vec2i(-3, 7)")));
    EXPECT_EQ(v.GetTypeId(), 103);
    // Two 32-bit integers fit into the value word, so this class needs no heap object.
    EXPECT_TRUE(v.IsInline());
    EXPECT_EQ(v.As<yq::TVector2<int>>().x, -3);
    EXPECT_EQ(v.As<yq::TVector2<int>>().y, 7);

    ASSERT_TRUE(YQAny::FromLuaObj(v, Eval("Vec4(1, 2, 3, 4)")));
    EXPECT_EQ(v.GetTypeId(), 113);
    EXPECT_EQ(v.As<yq::TVector4<float>>().w, 4.0f);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(FromLuaTest, Vec3fAndColorTakeEachOthersKinds) {
    YQAny v;
    // The first three components are taken: (1, 2, 3, 4) gives (1, 2, 3). The alpha of the Color
    // below is dropped likewise.
    ASSERT_TRUE(Slot(109, "Vec4(1, 2, 3, 4)", v));
    EXPECT_EQ(v.As<V3>().x, 1.0f);
    EXPECT_EQ(v.As<V3>().z, 3.0f);
    ASSERT_TRUE(Slot(109, "Color(0.1, 0.2, 0.3, 0.5)", v));
    // 0.2 is a double in Lua but is stored as a float, so the comparison has to be with 0.2f.
    EXPECT_EQ(v.As<V3>().y, 0.2f);
    ASSERT_TRUE(Slot(101, "Vec3(1, 0, 0)", v));
    const yq::Colorf c = v.As<yq::Colorf>();
    EXPECT_EQ(c.x, 1.0f);
    EXPECT_EQ(c.w, 1.0f) << "a Vec3 becomes an opaque colour";
    ASSERT_TRUE(Slot(101, "Vec4(0.5, 0.5, 0.5, 0.25)", v));
    EXPECT_EQ(v.As<yq::Colorf>().w, 0.25f);
}

TEST_F(FromLuaTest, MismatchesLogAndLeaveTheTarget) {
    yqtest::LogCapture log;
    YQAny v;
    // The planted value is of another type than the one asked for, so a changed type would show as
    // well as changed content.
    v.SetInt32(9);
    // Covers plain values, a table that merely has the right field names, and userdata of another
    // class. Having x and y is not enough to pass as a vector.
    for (const char* expr : {"5", "'x'", "{x = 1, y = 2}", "nil", "Vec3(1, 2, 3)"}) {
        EXPECT_FALSE(Slot(103, expr, v)) << expr;
        EXPECT_EQ(v.As<int32_t>(), 9) << expr;
        YQAny w;
        EXPECT_FALSE(Slot(103, expr, w, true)) << "inline form: " << expr;
    }
    EXPECT_GE(yqtest::Count(log.Lines(), "error|Type Mismatch - YQTypeFromLuaObjImpl"), 1);
    EXPECT_FALSE(Slot(109, "Vec2i(1, 2)", v)) << "integer vectors are not Vec3-like";
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(FromLuaTest, InlineClassesFillTheValueWordWithoutAHeapValue) {
    YQAny v;
    ASSERT_TRUE(Slot(103, "Vec2i(4, 5)", v, true));
    EXPECT_TRUE(v.IsInline());
    EXPECT_EQ(v.As<yq::TVector2<int>>().y, 5);
    // A copy of an inline value is the word itself.
    YQAny copy(v);
    EXPECT_EQ(copy.As<yq::TVector2<int>>().x, 4);
}

TEST_F(FromLuaTest, SharedObjectsComeBackAsTheSameObject) {
    YQAny map;
    ASSERT_TRUE(map.Init(127));
    map.PushToLua(L).Push(L);
    lua_setglobal(L, "m");
    YQAny back;
    ASSERT_TRUE(Slot(127, "m", back));
    // Equal pointers prove that the trip shares the object; a copy with the same content would
    // fail here.
    EXPECT_EQ(back.AsRef<yq::ConfigMapBasic>().get(), map.AsRef<yq::ConfigMapBasic>().get());

    yqtest::LogCapture log;
    // These refusals run on a target that already holds the map, and the last check of the test
    // expects that same map to be still there.
    EXPECT_FALSE(Slot(127, "5", back));
    EXPECT_FALSE(Slot(127, "Vec3(1, 2, 3)", back));
    EXPECT_GE(yqtest::Count(log.Lines(), "error|Type Mismatch - YQTypeFromLuaObjSharedImpl"), 1);
    EXPECT_EQ(back.AsRef<yq::ConfigMapBasic>().get(), map.AsRef<yq::ConfigMapBasic>().get());
}

// Loaded file contents: opaque values of their type's class that come back as the same
// bytes, never as another file type's (three of them hold the same byte string).
TEST_F(FromLuaTest, FileContentsComeBackOnlyAsTheirOwnType) {
    struct Case {
        uint16_t id;
        const char* name;
    };
    const Case cases[] = {{141, "BinData"}, {142, "FontFile"}, {502, "AudioFile"}, {1016, "ShaderFile"}};
    std::vector<YQAny> values;
    for (const Case& c : cases) {
        YQAny v;
        v.SetTypeRecord(yq::YQTypeGetInfo(c.id));
        // The holder is a shared_ptr<void>, which hides the class of its content, so the type
        // record alone tells the kinds apart. It still destroys the content properly, because it
        // was made from a typed pointer.
        if (c.id == 141)
            v.SetHeapPtr(new std::shared_ptr<void>(std::make_shared<std::vector<uint8_t>>(3, uint8_t(7))));
        else
            v.SetHeapPtr(new std::shared_ptr<void>(std::make_shared<std::string>(c.name)));
        values.push_back(std::move(v));
    }
    // The heap pointer leads to the shared_ptr, not to the content, so one more get() is needed to
    // compare the objects themselves.
    auto held = [](const YQAny& v) { return static_cast<const std::shared_ptr<void>*>(v.GetHeapPtr())->get(); };

    yqtest::LogCapture log;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        values[i].PushToLua(L).Push(L);
        ASSERT_EQ(lua_type(L, -1), LUA_TUSERDATA) << cases[i].name;
        // luaL_getmetafield pushes something only when the field exists. The pop below removes
        // that name again and leaves the userdata on top for lua_setglobal.
        ASSERT_TRUE(luaL_getmetafield(L, -1, "__name")) << cases[i].name;
        EXPECT_STREQ(lua_tostring(L, -1), cases[i].name);
        lua_pop(L, 1);
        lua_setglobal(L, cases[i].name);
    }
    // Tries the four values against the four types: 16 pairs, of which only the 4 with i == j may
    // succeed.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (std::size_t j = 0; j < std::size(cases); ++j) {
            YQAny back;
            const bool ok = Slot(cases[j].id, cases[i].name, back);
            EXPECT_EQ(ok, i == j) << cases[i].name << " read as " << cases[j].name;
            if (ok) {
                EXPECT_EQ(held(back), held(values[i])) << cases[i].name;
            }
        }
        YQAny back;
        EXPECT_FALSE(Slot(cases[i].id, "'bytes'", back)) << cases[i].name;
        EXPECT_FALSE(Slot(cases[i].id, "nil", back)) << cases[i].name;
        EXPECT_FALSE(Slot(cases[i].id, "Vec3(1, 2, 3)", back)) << cases[i].name;
    }
    // Twelve is the number of mismatched pairs, 16 - 4. The bound is a minimum because the three
    // extra refusals per type may log as well.
    EXPECT_GE(yqtest::Count(log.Lines(), "error|Type Mismatch - YQTypeFromLuaObjSharedImpl"), 12);

    // An empty holder arrives as nil; a collected userdata gives its share back.
    YQAny empty;
    empty.SetTypeRecord(yq::YQTypeGetInfo(502));
    empty.SetHeapPtr(new std::shared_ptr<void>());
    empty.PushToLua(L).Push(L);
    EXPECT_EQ(lua_type(L, -1), LUA_TNIL);
    lua_pop(L, 1);
    // Points at the holder inside values, which lives to the end of the test, so the count can be
    // read again after the collection.
    const auto* sp = static_cast<const std::shared_ptr<void>*>(values[1].GetHeapPtr());
    ASSERT_GT(sp->use_count(), 1);
    // The globals keep the userdata alive, so they are cleared before the full collection. The one
    // owner left is then the entry in values.
    for (const Case& c : cases) {
        lua_pushnil(L);
        lua_setglobal(L, c.name);
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(sp->use_count(), 1);
}

TEST_F(FromLuaTest, MarkersFollowTheirOwnRules) {
    struct Case {
        uint16_t id;
        const char* expr;
        bool ok;
    };
    // A LuaTableRef userdata for the reference marker.
    yq::lua::UsertypeTraits<yq::LuaTableRef>::Push(L, yq::LuaTableRef{});
    lua_setglobal(L, "tref");
    // The two table markers differ: 133 takes a real table and also a Vec3 userdata, while 134
    // takes neither and wants the reference userdata. For 135 only nil counts, not other
    // false-like values such as false or 0.
    const Case cases[] = {
        {135, "nil", true},         {135, "0", false},          {135, "false", false},
        {133, "{}", true},          {133, "Vec3(1, 2, 3)", true}, {133, "'t'", false},
        {133, "nil", false},        {134, "tref", true},        {134, "{}", false},
        {134, "Vec3(1, 2, 3)", false},
    };
    for (const Case& c : cases) {
        YQAny v;
        EXPECT_EQ(Slot(c.id, c.expr, v), c.ok) << c.id << " " << c.expr;
        if (c.ok) {
            EXPECT_EQ(v.GetTypeId(), c.id);
        }
        YQAny w;
        EXPECT_EQ(Slot(c.id, c.expr, w, true), c.ok) << "inline " << c.id << " " << c.expr;
    }
    // An empty reference reads as nil.
    const yq::YQTypeInfo* nilType = yq::YQTypeGetInfo(135);
    YQAny n;
    n.SetTypeRecord(nilType);
    EXPECT_TRUE(nilType->fromLua(n, LuaRef()));

    yqtest::LogCapture log;
    YQAny v;
    Slot(133, "1", v);
    Slot(135, "1", v);
    Slot(134, "1", v);
    const auto lines = log.Lines();
    // Count compares whole lines. The third text is the beginning of the first two, yet it matches
    // only the line of type 134, so the result is 1 for it and not 3.
    EXPECT_EQ(yqtest::Count(lines, "error|Type Mismatch - YQTypeFromLuaObjImpl for LuaTable"), 1);
    EXPECT_EQ(yqtest::Count(lines, "error|Type Mismatch - YQTypeFromLuaObjImpl for LuaNil"), 1);
    EXPECT_EQ(yqtest::Count(lines, "error|Type Mismatch - YQTypeFromLuaObjImpl"), 1);
}

TEST_F(FromLuaTest, LuaTablesAndNilBecomeMarkerValuesWithoutContent) {
    YQAny v;
    // The elements 1, 2, 3 are not carried over; the value records just that a table was there.
    ASSERT_TRUE(YQAny::FromLuaObj(v, Eval("{1, 2, 3}")));
    EXPECT_TRUE(v.IsTypeName("LuaTable"));
    ASSERT_TRUE(YQAny::FromLuaObj(v, Eval("nil")));
    EXPECT_TRUE(v.IsTypeName("LuaNil"));

    yq::XFile f;
    v.XFileWrite(f);
    // The id is a 16-bit number, hence two bytes with no content after them. Reading them back is
    // enough to restore the type.
    ASSERT_EQ(f.Size(), 2u) << "only the type id";
    f.SetReadPos(0);
    YQAny back;
    back.XFileRead(f);
    EXPECT_EQ(back.GetTypeId(), 135);
}

TEST_F(FromLuaTest, CheckedObjectReads) {
    const auto v = yq::Lua::ReadObject<yq::TVector2<int>>(Eval("Vec2i(2, 3)"));
    EXPECT_EQ(v.y, 3);
    // The blank at the end of the expected texts is part of the message, and the index is -1
    // because the value is read from the top of the stack.
    EXPECT_EQ(Thrown([&] { yq::Lua::ReadObject<yq::TVector2<int>>(Eval("Vec3(1, 2, 3)")); }),
              "stack index -1, expected userdata, received Vec3: value at this index does not properly "
              "reflect the desired type ");
    EXPECT_EQ(Thrown([&] { yq::Lua::ReadObject<yq::TVector2<int>>(Eval("7")); }),
              "stack index -1, expected userdata, received number: value is not a valid userdata ");
    // Holds after two throws as well: a refused read must take its value off the stack again.
    EXPECT_EQ(lua_gettop(L), 0);
}

} // namespace
