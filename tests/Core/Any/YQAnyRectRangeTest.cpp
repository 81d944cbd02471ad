// Rectangles and ranges as registered values: their records and slots,
// defaults, binary forms with the type id, XNode forms through files, copies, and
// their transfer to and from Lua.

#include "Core/CoreTypes.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Math/Range.h"
#include "Core/Script/Math/Rect.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Registry.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <limits>
#include <string>
#include <vector>

using yq::Rangef;
using yq::Rangei;
using yq::Recti;
using yq::Rectf;
using yq::XFile;
using yq::XNode;
using yq::YQAny;

namespace {

class YQAnyRectRangeTest : public ::testing::Test {
protected:
    void SetUp() override { yqtest::EnsureCoreTypes(); }

    static std::string Bytes(const YQAny& a) {
        XFile f;
        a.XFileWrite(f);
        return f.Data();
    }
    static std::string Raw(std::initializer_list<int> bytes) {
        std::string s;
        for (int b : bytes) s.push_back(static_cast<char>(b));
        return s;
    }
    template <class T>
    static YQAny Of(const T& v) {
        YQAny a;
        a.Set<T>(v);
        return a;
    }
    // The value written as XML and read into a new YQAny from the parsed element.
    static YQAny ThroughXml(YQAny a, std::string* xmlOut = nullptr) {
        XNode node;
        node.Clear(false);
        node.name = "value";
        a.XSer(node);
        const std::string xml = node.ToXMLString({});
        if (xmlOut) *xmlOut = xml;
        XNode doc;
        EXPECT_TRUE(doc.LoadXMLFileStr(xml, "memory.xml"));
        YQAny back;
        if (XNode* e = doc.GetRoot()->FindChild("value")) back.XSer(*e);
        return back;
    }
};

TEST_F(YQAnyRectRangeTest, RecordsNamesStorageAndSlots) {
    struct Case {
        uint16_t id;
        const char* name;
        bool inlineValue;
    };
    const Case cases[] = {{115, "Recti", false}, {116, "Rect", false}, {117, "Rangei", false}, {118, "Range", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const yq::YQTypeInfo* t = yq::YQTypeGetInfo(c.id);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->IsRegistered());
        EXPECT_EQ(t->id, c.id);
        EXPECT_EQ(t->name, c.name);
        EXPECT_EQ(t->storage, 0);
        EXPECT_EQ(yq::YQTypeFindByName(c.name), c.id);
        // The eight slots every value class has.
        EXPECT_NE(t->construct, nullptr);
        EXPECT_NE(t->destroy, nullptr);
        EXPECT_NE(t->copy, nullptr);
        EXPECT_NE(t->xfileWrite, nullptr);
        EXPECT_NE(t->xfileRead, nullptr);
        EXPECT_NE(t->xnodeSer, nullptr);
        EXPECT_NE(t->pushToLua, nullptr);
        EXPECT_NE(t->fromLua, nullptr);
        // The inline three only for the 8-byte float range.
        EXPECT_EQ(t->inlineConstruct != nullptr, c.inlineValue);
        EXPECT_EQ(t->inlineXFileRead != nullptr, c.inlineValue);
        EXPECT_EQ(t->inlineFromLua != nullptr, c.inlineValue);
        EXPECT_EQ(t->collectAssetLinks, nullptr);
        EXPECT_EQ(t->getMemoryUsage, nullptr);
    }
}

TEST_F(YQAnyRectRangeTest, InitGivesZeros) {
    YQAny a;
    ASSERT_TRUE(a.Init(115));
    EXPECT_EQ(a.As<Recti>(), Recti());
    ASSERT_TRUE(a.Init(116));
    EXPECT_FALSE(a.IsInline());
    EXPECT_EQ(a.As<Rectf>(), Rectf());
    ASSERT_TRUE(a.Init(117));
    EXPECT_EQ(a.As<Rangei>(), Rangei());
    ASSERT_TRUE(a.Init(118));
    EXPECT_TRUE(a.IsInline());
    EXPECT_EQ(a.As<Rangef>(), Rangef());
}

TEST_F(YQAnyRectRangeTest, BinaryFormsStartWithTheTypeId) {
    EXPECT_EQ(Bytes(Of(Rangef(1, -2))), Raw({118, 0, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
    EXPECT_EQ(Bytes(Of(Rangei(-1, 0x100000000LL))),
              Raw({117, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(Bytes(Of(Recti(1, 2, 3, -1))), Raw({115, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(Of(Rectf(0, 0, 1, 0.5f))),
              Raw({116, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F}));
}

TEST_F(YQAnyRectRangeTest, BinaryRoundTripsOneAfterAnother) {
    XFile f;
    Of(Rectf(0.1f, -2, 3, 1e9f)).XFileWrite(f);
    Of(Recti(-7, 8, 2147483647, 0)).XFileWrite(f);
    Of(Rangei(std::numeric_limits<int64_t>::min(), 5)).XFileWrite(f);
    Of(Rangef(-0.5f, 0.25f)).XFileWrite(f);
    YQAny a, b, c, d;
    a.XFileRead(f);
    b.XFileRead(f);
    c.XFileRead(f);
    d.XFileRead(f);
    EXPECT_EQ(f.Remaining(), 0u);
    EXPECT_EQ(a.As<Rectf>(), Rectf(0.1f, -2, 3, 1e9f));
    EXPECT_EQ(b.As<Recti>(), Recti(-7, 8, 2147483647, 0));
    EXPECT_EQ(c.As<Rangei>(), Rangei(std::numeric_limits<int64_t>::min(), 5));
    EXPECT_TRUE(d.IsInline());
    EXPECT_EQ(d.As<Rangef>(), Rangef(-0.5f, 0.25f));
}

TEST_F(YQAnyRectRangeTest, ShortBinaryReadsKeepNoPartOfTheValue) {
    const std::string cases[] = {
        Raw({118, 0, 0, 0, 0x80, 0x3F}),  // only a
        Raw({117, 0}) + std::string(15, '\0'),
        Raw({116, 0}) + std::string(8, '\0'),  // only p1
        Raw({115, 0}) + std::string(15, '\0'),
    };
    for (const std::string& data : cases) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(data[0])));
        XFile in(data);
        YQAny v;
        try {
            v.XFileRead(in);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "XFile: File data load failed.");
        }
        if (v.IsInline()) {
            // An inline value keeps its type with the zeroed word: the bound that was
            // there to read is not stored.
            EXPECT_EQ(v.As<Rangef>(), Rangef());
        } else {
            EXPECT_FALSE(v.HasValue());
        }
    }
}

TEST_F(YQAnyRectRangeTest, CopiesAreIndependent) {
    // Changes through the copy's value location do not reach the original.
    YQAny a = Of(Rectf(1, 2, 3, 4));
    YQAny b = a;
    ASSERT_NE(b.ValueLocation(), a.ValueLocation());
    static_cast<Rectf*>(b.ValueLocation())->MoveX(10);
    EXPECT_EQ(a.As<Rectf>(), Rectf(1, 2, 3, 4));
    EXPECT_EQ(b.As<Rectf>(), Rectf(11, 2, 13, 4));

    YQAny r = Of(Rangei(1, 2));
    YQAny s = r;
    static_cast<Rangei*>(s.ValueLocation())->b = 99;
    EXPECT_EQ(r.As<Rangei>(), Rangei(1, 2));
    EXPECT_EQ(s.As<Rangei>(), Rangei(1, 99));

    YQAny f = Of(Rangef(1, 2));
    YQAny g = f;
    static_cast<Rangef*>(g.ValueLocation())->a = -1;
    EXPECT_EQ(f.As<Rangef>(), Rangef(1, 2));
    EXPECT_EQ(g.As<Rangef>(), Rangef(-1, 2));
}

TEST_F(YQAnyRectRangeTest, XmlFormsRoundTrip) {
    std::string xml;
    YQAny r = ThroughXml(Of(Rectf(0.1f, -2, 3.5f, 4)), &xml);
    EXPECT_NE(xml.find("type=\"Rect\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<xx>"), std::string::npos) << xml;
    ASSERT_EQ(r.GetTypeId(), 116);
    EXPECT_EQ(r.As<Rectf>(), Rectf(0.1f, -2, 3.5f, 4));

    YQAny ri = ThroughXml(Of(Recti(-1, 2, 3, -2147483647 - 1)));
    ASSERT_EQ(ri.GetTypeId(), 115);
    EXPECT_EQ(ri.As<Recti>(), Recti(-1, 2, 3, -2147483647 - 1));

    YQAny gi = ThroughXml(Of(Rangei(-0x123456789ALL, 0x7FFFFFFFFFFFFFFFLL)), &xml);
    EXPECT_NE(xml.find("type=\"Rangei\""), std::string::npos) << xml;
    ASSERT_EQ(gi.GetTypeId(), 117);
    EXPECT_EQ(gi.As<Rangei>(), Rangei(-0x123456789ALL, 0x7FFFFFFFFFFFFFFFLL));

    YQAny gf = ThroughXml(Of(Rangef(-0.1f, 1e-20f)));
    ASSERT_EQ(gf.GetTypeId(), 118);
    EXPECT_TRUE(gf.IsInline());
    EXPECT_EQ(gf.As<Rangef>(), Rangef(-0.1f, 1e-20f));
}

TEST_F(YQAnyRectRangeTest, XmlWithMissingChildrenReadsDefaultsForThem) {
    XNode doc;
    ASSERT_TRUE(doc.LoadXMLFileStr("<value type=\"Rect\"><xx>5</xx><yy>6</yy></value>", "memory.xml"));
    XNode* e = doc.GetRoot()->FindChild("value") ? doc.GetRoot()->FindChild("value") : doc.GetRoot();
    YQAny a;
    a.XSer(*e);
    ASSERT_EQ(a.GetTypeId(), 116);
    EXPECT_EQ(a.As<Rectf>(), Rectf(0, 0, 5, 6));
}

// ---- Lua ------------------------------------------------------------------------------

class YQAnyRectRangeLuaTest : public YQAnyRectRangeTest {
protected:
    void SetUp() override {
        YQAnyRectRangeTest::SetUp();
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
    }
    void TearDown() override { lua_close(L); }

    // Pushes the value and reads it back through the type's from-Lua slot(s).
    template <class T>
    void ExpectRoundTrip(const T& v) {
        const YQAny a = Of(v);
        const int top = lua_gettop(L);
        yq::lua::LuaRef r = a.PushToLua(L);
        EXPECT_EQ(lua_gettop(L), top);
        r.Push(L);
        EXPECT_EQ(lua_type(L, -1), LUA_TUSERDATA);
        const T* held = yq::lua::UsertypeTraits<T>::TryGet(L, -1);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(*held, v);
        lua_pop(L, 1);

        const yq::YQTypeInfo* t = yq::YQTypeGetInfo(yq::YQNativeType<T>::id);
        YQAny back;
        back.Init(t->id);
        ASSERT_TRUE(t->fromLua(back, r));
        EXPECT_EQ(back.As<T>(), v);
        if (t->inlineFromLua) {
            YQAny in;
            in.Init(t->id);
            ASSERT_TRUE(t->inlineFromLua(in, r));
            EXPECT_EQ(in.As<T>(), v);
        }
    }

    lua_State* L = nullptr;
};

TEST_F(YQAnyRectRangeLuaTest, PushedValuesReadBack) {
    ExpectRoundTrip(Rectf(1, 2, 3.5f, -4));
    ExpectRoundTrip(Recti(-1, 2, 3, 4));
    ExpectRoundTrip(Rangei(std::numeric_limits<int64_t>::min(), 0x100000000LL));
    ExpectRoundTrip(Rangef(-0.25f, 8));
}

TEST_F(YQAnyRectRangeLuaTest, OtherValuesAreRefusedAndTheTargetKept) {
    const yq::YQTypeInfo* rect = yq::YQTypeGetInfo(116);
    const yq::YQTypeInfo* range = yq::YQTypeGetInfo(118);
    YQAny target = Of(Rectf(1, 2, 3, 4));
    luaL_dostring(L, "return 5");
    EXPECT_FALSE(rect->fromLua(target, yq::lua::LuaRef::Pop(L)));
    EXPECT_EQ(target.As<Rectf>(), Rectf(1, 2, 3, 4));

    // A value of the other class is no rectangle either.
    yq::lua::LuaRef recti = Of(Recti(1, 2, 3, 4)).PushToLua(L);
    EXPECT_FALSE(rect->fromLua(target, recti));
    EXPECT_EQ(target.As<Rectf>(), Rectf(1, 2, 3, 4));

    YQAny r = Of(Rangef(7, 8));
    luaL_dostring(L, "return {a = 1, b = 2}");
    EXPECT_FALSE(range->inlineFromLua(r, yq::lua::LuaRef::Pop(L)));
    EXPECT_EQ(r.As<Rangef>(), Rangef(7, 8));
}

} // namespace
