#pragma once
// Window scripts on screen (GL on Mesa under xvfb-run): the client's Lua state (its
// registration order, the error handler, `UI` as the global), the UI of that state
// reading the window definitions of Data/UI and Data/Tests/UI/Scripts, events pushed
// into the platform's real queue and read back as the program reads them, and the
// program's frames (the UI's frame update, then the UI pass) on a clock the frames
// alone move. Pictures are parts of the main target cut to a window or a widget and
// compared with the references of Data/Tests/UI (YQ_RECORD_UI_PICTURES=1 records them
// anew), on both window paths.

#include "UIGLFixture.h"
#include "../UIEventBuilders.h"

#include "Core/File/FilePath.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/System/SDLPlatform.h"
#include "Core/UI/Input.h"
#include "Studio/App/LuaRegStudio.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace yq::ui::gltest {

using testevents::Key;
using testevents::Motion;
using testevents::MouseButton;
using testevents::Text;
using testevents::Wheel;

// The UI's clock in these tests: only frames move it, a 60th of a second each.
inline double g_uiClock = 100.0;
inline double UIClock() { return g_uiClock; }
constexpr double kFrameSeconds = 1.0 / 60.0;

// A channel of a picture may differ by this much from its reference (rasterisation of
// the same coverage on either path, drivers' rounding) on at most this share of the
// pixels (edges).
constexpr int kPictureTolerance = 6;
constexpr double kPictureShare = 0.01;

class UIScriptGLFixture : public UIGLFixtureBase {
protected:
    void SetUpScripts(int w, int h) {
        width = w;
        height = h;
        g_uiClock = 100.0;
        SetUpUI({"ScriptSys", "Tests/UI/Scripts"}, &lua, [this](UI& made) {
            // The system scripts as the program's data holds them (the error handler).
            const FilePath scripts(dir / "ScriptSys");
            ASSERT_TRUE(lua.OpenLua(scripts, scripts));
            lua_State* L = lua.L();
            studio::LuaReg_Studio(L, true, false);
            ASSERT_TRUE(lua.InitLua()) << log.Text();
            lua::Push(L, &made);
            lua_setglobal(L, "UI");
            lua.ExitSystemScriptMode();
            made.SetClock(&UIClock);
            // The scrub captures the pointer through the process's input, as the client's
            // hooks do (on this thread, which is the platform's).
            UI::PlatformHooks hooks;
            hooks.relativeMouse = [](bool on) { Input::Get().SetRelativeMouseMode(on); };
            hooks.warpMouse = [](TVector2<float> p) { Input::Get().WarpMouse(p.x, p.y); };
            made.SetPlatformHooks(std::move(hooks));
        });
    }
    void TearDown() override {
        if (ui)
            ui->ClearInteractionState();
        TearDownUI();
        lua.CloseLua();
    }

    // Shows the platform window and waits for it to take the keyboard focus (what
    // capturing the pointer needs); false when no focus came before a deadline only a
    // hang reaches.
    bool FocusPlatformWindow() {
        sdl::ShowWindow(window);
        sdl::RaiseWindow(window);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (sdl::GetKeyboardFocus() != window && std::chrono::steady_clock::now() < deadline) {
            sdl::PumpEvents();
            sdl::RaiseWindow(window);
        }
        return sdl::GetKeyboardFocus() == window;
    }

    // A window the scripts' definitions made, shown and laid out.
    std::shared_ptr<Window> Open(const char* name) {
        std::shared_ptr<Window> w = ui->FindWindow(name);
        EXPECT_NE(w, nullptr) << name << "\n" << log.Text();
        if (!w)
            return nullptr;
        EXPECT_FALSE(w->obj.IsNil()) << name << ": its script did not set it up\n" << log.Text();
        ui->ShowWindow(w, true, true);
        Frame();
        return w;
    }

    // One frame of the program: the clock moves on, the UI's frame update runs (scripts,
    // overlays, layout) and the UI pass draws.
    void Frame() {
        g_uiClock += kFrameSeconds;
        ui->Update(width, height);
        UIFrame();
    }

    // Pushes the events into the platform's queue and reads them back as the program does,
    // each handed to the UI with the client's bookkeeping of whether the UI took the
    // input (events the system adds meanwhile are passed by).
    void Send(const std::vector<sdl::Event>& events) {
        for (const sdl::Event& e : events)
            ASSERT_TRUE(sdl::PushEvent(e)) << sdl::GetError();
        std::size_t seen = 0;
        sdl::Event got;
        for (int i = 0; i < 10000 && seen < events.size(); ++i) {
            if (!sdl::PollEvent(&got) || got.type != events[seen].type)
                continue;
            ++seen;
            const bool keyboard =
                got.type == sdl::EVENT_KEY_DOWN || got.type == sdl::EVENT_KEY_UP || got.type == sdl::EVENT_TEXT_INPUT;
            const bool used = ui->HandleEvent(got);
            if (used && !ui->IsInputActive() && !keyboard)
                ui->SetGameInputCaptured(true);
            else if (!used && ui->IsInputActive())
                ui->SetGameInputCaptured(false);
        }
        ASSERT_EQ(seen, events.size()) << "events lost in the queue";
    }
    void Send(const sdl::Event& e) { Send(std::vector<sdl::Event>{e}); }

    // A click: down and up at the centre of the widget's laid-out rectangle.
    void Click(const Widget& w, std::uint8_t clicks = 1) {
        const TVector2<float> c = Centre(w);
        Send({Motion(c.x, c.y), MouseButton(true, c.x, c.y, sdl::BUTTON_LEFT, clicks), MouseButton(false, c.x, c.y, sdl::BUTTON_LEFT, clicks)});
    }
    static TVector2<float> Centre(const Widget& w) {
        const UIRect r = w.frame.Rect;
        return {std::floor((r.x0 + r.x1) / 2), std::floor((r.y0 + r.y1) / 2)};
    }

    // A widget of a window by name (it must exist).
    static std::shared_ptr<Widget> Named(Window& w, const char* name) {
        Widget* at = w.FindChildByName(name);
        std::shared_ptr<Widget> found = at != nullptr ? at->GetSelf() : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    template <class T>
    static std::shared_ptr<T> Named(Window& w, const char* name) {
        std::shared_ptr<Widget> found = Named(w, name);
        EXPECT_TRUE(found && found->Is<T>()) << name;
        return found && found->Is<T>() ? std::static_pointer_cast<T>(found) : nullptr;
    }

    // A Lua expression's value as text, in the scripts' state ("error: ..." on an error).
    std::string Eval(const std::string& expr) {
        lua_State* L = lua.L();
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_dostring(L, ("return tostring(" + expr + ")").c_str()) != LUA_OK)
            out = std::string("error: ") + lua_tostring(L, -1);
        else
            out = lua_tostring(L, -1);
        lua_settop(L, top);
        return out;
    }
    // What a window's script noted since the last call, lines joined by "|".
    std::string TakeLog(const char* window) {
        const std::string obj = "UI:WindowByName('" + std::string(window) + "').obj";
        const std::string text = Eval("table.concat(" + obj + ".log, '|')");
        Eval("(function() " + obj + ".log = {} end)()");
        return text;
    }

    // The part `r` (window pixels, top left first; widened to whole pixels and kept on
    // the target) of a picture, rows bottom first as the references are read.
    static test::Picture Cut(const test::FramePicture& p, UIRect r, int& w, int& h) {
        const int x0 = std::clamp(int(std::floor(r.x0)), 0, int(p.width));
        const int y0 = std::clamp(int(std::floor(r.y0)), 0, int(p.height));
        const int x1 = std::clamp(int(std::ceil(r.x1)), x0, int(p.width));
        const int y1 = std::clamp(int(std::ceil(r.y1)), y0, int(p.height));
        w = x1 - x0;
        h = y1 - y0;
        test::Picture out(std::size_t(w) * std::size_t(h) * 4);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* from = p.At(std::uint32_t(x0), p.height - 1 - std::uint32_t(y0 + y));
            std::copy(from, from + std::size_t(w) * 4, &out[std::size_t(h - 1 - y) * std::size_t(w) * 4]);
        }
        // What the screen shows: the target's alpha is no part of the picture.
        for (std::size_t i = 3; i < out.size(); i += 4)
            out[i] = 255;
        return out;
    }
    static UIRect Grow(UIRect r, float by) { return {r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by}; }

    // Frames until the picture holds still on each window path, then the part `r` of it
    // against the reference `name`; `windows` are the shown windows that must be drawn.
    // Returns the per-command picture.
    test::FramePicture ExpectPicture(const std::string& name, UIRect r, const std::vector<const Window*>& windows) {
        return ExpectPicture(name, [r] { return r; }, windows);
    }
    // The same with the part found once the picture held still (overlays that place
    // themselves from their laid-out sizes).
    test::FramePicture ExpectPicture(const std::string& name, const std::function<UIRect()>& part,
                                     const std::vector<const Window*>& windows) {
        const auto step = [this] {
            g_uiClock += kFrameSeconds;
            ui->Update(width, height);
        };
        const test::FramePicture perCommand = Draw(false, windows, step);
        const UIRect r = part();
        int w = 0, h = 0;
        const test::Picture cut = Cut(perCommand, r, w, h);
        MatchReference(cut, w, h, name, kPictureTolerance, kPictureShare);
        if (RecordingPictures())
            return perCommand;
        const test::FramePicture batched = Draw(true, windows, step);
        const test::Picture batchedPart = Cut(batched, r, w, h);
        MatchReference(batchedPart, w, h, name, kPictureTolerance, kPictureShare);
        return perCommand;
    }

    static void Dump(Widget& w, int depth = 0) {
        const UIRect r = w.frame.Rect;
        std::printf("%*s%s [%d] %.1f,%.1f %.1f,%.1f\n", depth * 2, "", w.name.c_str(), int(w.GetType()), r.x0, r.y0, r.x1, r.y1);
        DumpFrames(w.frame, depth + 1);
        for (const auto& c : w.GetChildren())
            Dump(*c, depth + 1);
    }
    static void DumpFrames(const ui::UIFrame& f, int depth) {
        for (const ui::UIFrame* c : f.Children) {
            if (c->Owner != f.Owner)
                continue;
            const UIRect r = c->Rect;
            std::printf("%*s(frame) '%s' text='%s' shown=%d %.1f,%.1f %.1f,%.1f pos=%.1f,%.1f size=%.1f,%.1f\n", depth * 2, "", c->GetTextureName().c_str(),
                        c->GetText().c_str(), int(c->IsShown()), r.x0, r.y0, r.x1, r.y1, c->Pos.x, c->Pos.y, c->Size.x, c->Size.y);
            DumpFrames(*c, depth + 1);
        }
    }

    LuaState lua{false, nullptr};
};

} // namespace yq::ui::gltest
