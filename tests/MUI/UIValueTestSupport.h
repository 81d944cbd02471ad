#pragma once
// A UI with a Lua state for the value widgets' tests: the window's script object logs
// what its handlers see, scripts run against globals, and errors come back as text.

#include "MUI/UITypes.h"

#include "UITestSupport.h"

#include "Core/File/FilePath.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>

namespace yq::ui::test {

class ValueWidgetTest : public ::testing::Test {
protected:
    ValueWidgetTest() {
        EnsureUITypes();
        EXPECT_TRUE(state_.OpenLua(FilePath(), FilePath()));
        L = state_.L();
        LuaReg_MathValues(L);
        UI::LuaReg(L, true);
        window = ui.CreateWindow("w");
        Run("obj = { log = {} }\n"
            "function obj:Note(tag, w, ...) local t = { tag, getmetatable(w).__name }\n"
            "  for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end\n"
            "  self.log[#self.log + 1] = table.concat(t, ' ') end\n"
            "function obj:OnChange(w, ...) self:Note('change', w, ...) end\n"
            "function obj:OnCommit(w, ...) self:Note('commit', w, ...) end\n"
            "function obj:OnPress(w) self:Note('press', w) end\n"
            "function obj:OnCancel(w) self:Note('cancel', w) end\n"
            "function obj:OnStart(w) self:Note('start', w) end");
        lua_getglobal(L, "obj");
        window->obj = lua::LuaRef::Pop(L);
        // The "no value" marker as scripts hold it.
        lua::Push(L, std::make_shared<UINoValue>());
        lua_setglobal(L, "NoValue");
    }
    ~ValueWidgetTest() override {
        ui.ClearInteractionState();
        ui.Shutdown();
        window.reset();
        state_.CloseLua();
    }
    void Run(const std::string& code) {
        ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
    }
    // The error text of a script that must fail ("" when it ran).
    std::string Error(const std::string& code) {
        if (luaL_dostring(L, code.c_str()) == LUA_OK)
            return "";
        std::string e = lua_tostring(L, -1);
        lua_pop(L, 1);
        return e;
    }
    // tostring of a Lua expression.
    std::string Eval(const std::string& expr) {
        Run("__v = tostring(" + expr + ")");
        lua_getglobal(L, "__v");
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    void SetGlobal(const char* name, const std::shared_ptr<Widget>& w) {
        Widget::GetSelfIntoLuaObj(w, L);
        lua_setglobal(L, name);
    }
    // The entries the handlers logged since the last call, joined by "|".
    std::string TakeLog() {
        Run("local t = obj.log obj.log = {} __last = table.concat(t, '|')");
        lua_getglobal(L, "__last");
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    // Lays the widget's own frame out at (x, y) with the inner size (w, h), in pixels.
    static void Place(Widget& wd, float x, float y, float w, float h) {
        wd.frame.SizeInPx = {w, h};
        wd.frame.SetRect(UIRect{x, y, x + w, y + h});
    }

    LuaState state_{false, nullptr};
    lua_State* L = nullptr;
    UI ui{&state_};
    std::shared_ptr<Window> window;
};

} // namespace yq::ui::test
