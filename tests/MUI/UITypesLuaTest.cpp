// The UI types in Lua: registry values of UI classes and records pushed to and read
// back from Lua, their readers' refusals, the assets widgets refer to, and colour
// properties taking any colour-like value.

#include "MUI/UITypes.h"
#include "MUI/UIStyle.h"

#include "Core/Asset/AssetLink.h"
#include "Core/File/LogCapture.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/YQType.h"
#include "Core/YQTypeHandles.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace yq::ui {
namespace {

// A panel that draws with one asset.
class FixtureImagePanel : public Panel {
public:
    using Panel::Panel;
    // The assets test stores this panel in a value as its base Panel, so the image is reported
    // only because the call is virtual.
    void CollectAssets(AssetLinkSet& links) const override { links.Add(image); }
    AssetLink image;
};

// Each test gets its own fixture and therefore a fresh Lua state, so globals and userdata left by
// one test can't reach another.
class UITypesLua : public ::testing::Test {
protected:
    // The math registration supplies the Vec2, Vec3, Vec4 and Color constructors that the tests'
    // expressions call, and the AnyVar one supplies AnyVar.new().
    UITypesLua() {
        test::EnsureUITypes();
        L = luaL_newstate();
        luaL_openlibs(L);
        LuaReg_MathValues(L);
        AnyVar::LuaReg(L);
        UI::LuaReg(L, true);
    }
    // The locals of a test body are destroyed before this runs, so a LuaRef held there is released
    // while the state is still open. A reference kept in a fixture member would be destroyed after
    // lua_close.
    ~UITypesLua() override { lua_close(L); }
    // The registered name of the pushed value's class ("nil" for nil).
    std::string PushedName(const YQAny& v) {
        lua::LuaRef ref = v.PushToLua(L);
        ref.Push(L);
        std::string name = "nil";
        // luaL_getmetafield pushes nothing when the field is missing, so the extra pop belongs
        // inside the branch. A non-nil value without a __name also reads as "nil".
        if (!lua_isnil(L, -1) && luaL_getmetafield(L, -1, "__name") != LUA_TNIL) {
            // The text is copied into the std::string before the pop, because Lua may free its own
            // string once it is off the stack.
            name = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return name;
    }
    lua::LuaRef Eval(const std::string& expr) {
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void. If the script
        // fails, its error text is what gets popped and returned.
        EXPECT_EQ(luaL_dostring(L, ("return " + expr).c_str()), LUA_OK) << lua_tostring(L, -1);
        return lua::LuaRef::Pop(L);
    }
    lua_State* L = nullptr;
};

// Ownership is followed through three holders: the local pointer, the value, and the userdata in
// Lua. The object must survive until the last of them goes.
TEST_F(UITypesLua, ClassesCrossAsTheirUsertypesSharingTheObject) {
    auto button = std::make_shared<Button>(nullptr, nullptr);
    std::weak_ptr<Button> weak = button;
    YQAny v;
    v.SetShared(button);
    EXPECT_EQ(PushedName(v), "Button");
    {
        // The inner block ends the lives of ref and back before the expiry check below; either one
        // could otherwise keep the button alive.
        lua::LuaRef ref = v.PushToLua(L);
        YQAny back;
        ASSERT_TRUE(YQAny::FromLuaObj(back, ref));
        EXPECT_EQ(back.GetTypeId(), 301);
        EXPECT_EQ(back.AsRef<Button>(), button) << "the same object, not a copy";
    }
    button.reset();
    v = YQAny();
    // The userdata pushed earlier still shares the button until it is collected, so a full
    // collection has to run before the weak pointer is checked.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_TRUE(weak.expired()) << "the last owner frees it";

    YQAny empty;
    // A typed but null pointer must arrive as nil, not as a Button userdata with nothing behind
    // it.
    empty.SetShared(std::shared_ptr<Button>());
    EXPECT_EQ(PushedName(empty), "nil");

    YQAny config;
    config.Init(316);
    EXPECT_EQ(PushedName(config), "UIConfig");
    YQAny frame;
    frame.Init(UIFrame::kTypeId);
    EXPECT_EQ(PushedName(frame), "UIFrame");
}

TEST_F(UITypesLua, BindingsByNameCrossAsCopies) {
    YQAny v;
    // Unlike the button, this record is checked by its fields and not by its address: what comes
    // back is an equal value.
    v.Set(WidgetLuaEvent{WidgetEvent::OnDragEnd, "Dropped"});
    EXPECT_EQ(PushedName(v), "WidgetLuaEvent");
    lua::LuaRef ref = v.PushToLua(L);
    YQAny back;
    ASSERT_TRUE(YQAny::FromLuaObj(back, ref));
    const auto e = back.As<WidgetLuaEvent>();
    EXPECT_EQ(e.event, WidgetEvent::OnDragEnd);
    EXPECT_EQ(e.func, "Dropped");
}

// The readers are called directly through the type's fromLua slot, so the test prepares the target
// itself and can see whether a refusal touched it.
TEST_F(UITypesLua, ReadersRefuseOtherValuesWithoutALuaError) {
    struct Case {
        std::uint16_t type;
        const char* expr;
        bool ok;
        const char* logged;
    };
    // The rows for 318 and 326 expect the message of the by-value reader, those for 301 and 316
    // that of the shared one. AnyVar.new() is taken by 318 but refused by 326, so being a userdata
    // is not enough, and nil is not read as an empty boxed variable.
    const Case cases[] = {
        {318, "42", false, "Type Mismatch - YQTypeFromLuaObjImpl"},
        {318, "nil", false, "Type Mismatch - YQTypeFromLuaObjImpl"},
        {318, "AnyVar.new()", true, ""},
        {326, "42", false, "Type Mismatch - YQTypeFromLuaObjImpl"},
        {326, "AnyVar.new()", false, "Type Mismatch - YQTypeFromLuaObjImpl"},
        {301, "42", false, "Type Mismatch - YQTypeFromLuaObjSharedImpl"},
        {301, "Vec3(1, 2, 3)", false, "Type Mismatch - YQTypeFromLuaObjSharedImpl"},
        {316, "{}", false, "Type Mismatch - YQTypeFromLuaObjSharedImpl"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps a message from an earlier row from satisfying this
        // one.
        yq::test::LogCapture log;
        const int top = lua_gettop(L);
        // The slot reads into a value of its own type (as YQAny::FromLuaObj hands it).
        YQAny target;
        ASSERT_TRUE(target.Init(c.type)) << c.type;
        // The storage address is remembered because a reader that replaced the target's object
        // with a fresh one of the same type would still pass the type check.
        const void* before = target.ValueLocation();
        const YQTypeInfo* t = YQTypeGetInfo(c.type);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->fromLua, nullptr) << c.type;
        EXPECT_EQ(t->fromLua(target, Eval(c.expr)), c.ok) << c.type << " " << c.expr;
        if (!c.ok) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.type << " " << c.expr << ": " << log.Text();
            EXPECT_EQ(target.ValueLocation(), before) << "a refused value leaves the target";
            EXPECT_EQ(target.GetTypeId(), c.type);
        }
        // Eval pops what it pushed, so any difference here would be a stack slot left behind while
        // evaluating or reading.
        EXPECT_EQ(lua_gettop(L), top) << c.expr;
    }
}

// A configuration counts 24 bytes, and for each entry its key's length, 48 for the
// entry and the value's usage: 16 for its holder plus what the held value owns. A boxed
// variable counts its heap holder's 16 bytes plus its held value's own. Worked by hand:
// an empty Config 24; one float under "key" 24 + 3 + 48 + 16 + 0 = 91; an empty Config
// under "ab" 24 + 2 + 48 + 16 + 24 = 114.
TEST_F(UITypesLua, ConfigsAndBoxedVariablesCountTheHoldersOfTheirValues) {
    YQAny number;
    number.Set(2.5f);
    // The sums below rely on this zero: the 0 in 91 and in 16 + 0 is the float's own share.
    ASSERT_EQ(number.GetMemoryUsage(), 0) << "a float reports no memory of its own";

    YQAny emptyConfig;
    ASSERT_TRUE(emptyConfig.Init(316));
    EXPECT_EQ(emptyConfig.GetMemoryUsage(), 24);

    YQAny config;
    ASSERT_TRUE(config.Init(316));
    typeops::HandleObject<Config>(config.GetHeapPtr())->Store("key", number);
    EXPECT_EQ(config.GetMemoryUsage(), 91);

    YQAny nested;
    ASSERT_TRUE(nested.Init(316));
    // Nesting shows that the count recurses: the inner configuration's 24 bytes are added on top
    // of the 16 for its holder.
    typeops::HandleObject<Config>(nested.GetHeapPtr())->Store("ab", emptyConfig);
    EXPECT_EQ(nested.GetMemoryUsage(), 114);

    struct Case {
        const YQAny* held;
        std::int64_t expected;
    };
    // Boxing adds 16 once, whatever is inside: the float gives 16, the empty configuration 40, the
    // one with "key" 107 and the nested one 130.
    const Case cases[] = {{&number, 16 + 0}, {&emptyConfig, 16 + 24}, {&config, 16 + 91}, {&nested, 16 + 114}};
    for (const Case& c : cases) {
        YQAny box;
        ASSERT_TRUE(box.Init(318));
        static_cast<AnyVar*>(box.ValueLocation())->value = *c.held;
        EXPECT_EQ(box.GetMemoryUsage(), c.expected) << "held type " << c.held->GetTypeId();
    }
}

// A window held in a value counts what the window itself reports for its tree, as every
// widget does, also inside a boxed variable and as a configuration's entry.
TEST_F(UITypesLua, AWindowHeldInAValueCountsItsTree) {
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("held");
    for (int i = 0; i < 3; ++i)
        w->AddChild<Label>();
    // Measured after the labels are added, so the expected figure already covers them.
    const auto own = static_cast<std::int64_t>(w->ComputeMemorySize());
    ASSERT_GT(own, 0);
    YQAny v;
    v.SetShared(w);
    ASSERT_EQ(v.GetTypeId(), 302);
    EXPECT_EQ(v.GetMemoryUsage(), own);
    YQAny box;
    ASSERT_TRUE(box.Init(318));
    static_cast<AnyVar*>(box.ValueLocation())->value = v;
    EXPECT_EQ(box.GetMemoryUsage(), 16 + own);
    YQAny config;
    ASSERT_TRUE(config.Init(316));
    typeops::HandleObject<Config>(config.GetHeapPtr())->Store("win", v);
    // The key "win" has three letters, so the fixed part is 24 + 3 + 48 + 16 = 91, and the
    // window's tree comes on top.
    EXPECT_EQ(config.GetMemoryUsage(), 24 + 3 + 48 + 16 + own);
    ui.Shutdown();
}

TEST_F(UITypesLua, WidgetsReportTheAssetsTheyDrawWith) {
    auto panel = std::make_shared<FixtureImagePanel>(nullptr, nullptr);
    panel->image.id = Guid::Generate();
    YQAny v;
    // The pointer is handed over as a Panel, so the value holds it under that class while the
    // object stays a FixtureImagePanel.
    v.SetShared(std::static_pointer_cast<Panel>(panel));
    AssetLinkSet links;
    v.CollectAssetLinks(links);
    ASSERT_EQ(links.Size(), 1u);
    EXPECT_TRUE(links.Contains(panel->image.id));
    YQAny button;
    button.Init(301);
    AssetLinkSet none;
    button.CollectAssetLinks(none);
    EXPECT_EQ(none.Size(), 0u) << "the base draws with nothing";
}

// The tree is top, then a plain panel, then the sub-windows, so the search has to pass through
// widgets that are not windows.
TEST_F(UITypesLua, AWindowReportsItsScriptAndThoseOfItsSubWindows) {
    UI ui;
    std::shared_ptr<Window> top = ui.CreateWindow("top");
    top->luaFile.id = Guid::Generate();
    // A sub-window under a panel, one without a script, and a panel's own image.
    std::shared_ptr<Panel> box = top->AddChild<Panel>();
    std::shared_ptr<Window> sub = box->AddChild<Window>();
    sub->luaFile.id = Guid::Generate();
    box->AddChild<Window>();
    auto image = box->AddChild<FixtureImagePanel>();
    image->image.id = Guid::Generate();
    YQAny v;
    v.SetShared(top);
    ASSERT_EQ(v.GetTypeId(), 302);
    AssetLinkSet links;
    // Two links come from four candidates: the scripts of top and sub count, the window without a
    // script adds nothing, and the panel's image is left out.
    v.CollectAssetLinks(links);
    EXPECT_EQ(links.Size(), 2u) << "the windows' scripts only";
    EXPECT_TRUE(links.Contains(top->luaFile.id));
    EXPECT_TRUE(links.Contains(sub->luaFile.id));
    AssetLinkSet fromSub;
    sub->CollectAssets(fromSub);
    EXPECT_EQ(fromSub.Size(), 1u) << "a window's subtree, not its parents'";
    ui.Shutdown();
}

TEST_F(UITypesLua, ColourPropertiesTakeColourLikeValues) {
    auto label = std::make_shared<Label>();
    // Lua gets the shared pointer itself, so what a script assigns to l is visible through label
    // in C++.
    lua::Push(L, label);
    lua_setglobal(L, "l");
    struct Case {
        const char* value;
        Colori expected;
    };
    // 0.5 x 255 = 127.5 becomes 128 and 0.25 x 255 = 63.75 becomes 64. Vec3 has no fourth
    // component, so its alpha becomes 255.
    const Case cases[] = {
        // Each channel x 255, rounded.
        {"Color(1, 0.5, 0, 0.25)", {255, 128, 0, 64}},
        {"Vec4(0, 1, 0, 0.5)", {0, 255, 0, 128}},
        {"Vec3(0.5, 0.5, 0.5)", {128, 128, 128, 255}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(luaL_dostring(L, (std::string("l.textColor = ") + c.value).c_str()), LUA_OK) << lua_tostring(L, -1);
        EXPECT_EQ(label->Text().color, c.expected) << c.value;
    }
    // A number, a colour name, a vector with too few components and a plain table are all refused
    // with a Lua error.
    for (const char* bad : {"1", "'red'", "Vec2(1, 1)", "{ r = 1 }"}) {
        ASSERT_NE(luaL_dostring(L, (std::string("l.shadowColor = ") + bad).c_str()), LUA_OK) << bad;
        EXPECT_NE(std::string(lua_tostring(L, -1)).find("expected Color, Vec4 or Vec3"), std::string::npos)
            << bad << ": " << lua_tostring(L, -1);
        // The failed script leaves its error text on the stack; it is popped only after both reads
        // of it above.
        lua_pop(L, 1);
    }
    EXPECT_EQ(label->Text().color, (Colori{128, 128, 128, 255})) << "a refused value changes nothing";
}

} // namespace
} // namespace yq::ui
