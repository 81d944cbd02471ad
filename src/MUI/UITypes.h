#pragma once
// The UI's registered classes and values. Each class starts as the least the type
// registry needs (a default-constructible object behind a shared handle); the UI
// library grows them in place.

#include "MUI/UIEnums.h"

#include <cstdint>
#include <string>

struct lua_State;

namespace yq {
class LuaState;
}

namespace yq::ui {

class Widget {
public:
    virtual ~Widget() = default;
};
class Button : public Widget {};
class Window : public Widget {};
class Panel : public Widget {};
class Header : public Widget {};
class Checkbox : public Widget {};
class Inputbox : public Widget {};
class Label : public Widget {};
class Vectorbox : public Widget {};
class Slider : public Widget {};
class Selectbox : public Widget {};
class Colorbox : public Widget {};
class ButtonPanel : public Widget {};
class Separator : public Widget {};
class Graph : public Widget {};

class UIKeyDown {};
class UIKeyUp {};
class UIKey {};
class UINoValue {};
class UISize {};
class UIFrameTexture {};
class UIFrame {};
// The process-wide UI configuration behind the client's Lua global `Cfg`.
class Config {
public:
    static Config& Instance();
};
class Atlas {};

// One widget event bound by the name of a script function (a boxed value).
struct WidgetLuaEvent {
    WidgetEvent event = WidgetEvent::None;
    std::string func;
};

// The UI system as scripts see it, and the client's UI manager. The manager's frame
// and window operations keep their flags only: the widget tree, fonts and drawing
// join this class in place.
class UI {
public:
    UI() = default;
    explicit UI(LuaState* luaState) : luaState_(luaState) {}
    UI(const UI&) = delete;
    UI& operator=(const UI&) = delete;

    // Registers the UI's types, then its fourteen enums, with the type registry.
    // Called once by the program's type registration; throws "YQTypeRegType: ..."
    // when an id is taken already.
    static void RegisterTypes();
    // In a client state: the global UI table (class UI), the UINoValue class and the
    // UI's enum tables, each class with its documentation record. Nothing otherwise.
    static void LuaReg(lua_State* L, bool client);

    // Start-up: fonts, atlas and UI scripts of the app-data folder (the folder is kept).
    bool Init(const std::string& appDataFolder);
    void PostInit() { postInitDone_ = true; }
    // Creates the "UI Dock Space" window when missing.
    void EnsureDockSpace() { hasDockSpace_ = true; }
    bool HasDockSpace() const { return hasDockSpace_; }
    // The frame update with the window size.
    void Update(int width, int height);
    void SetDisplayScale(float scale) { displayScale_ = scale; }
    void SetViewportRect(float left, float top, float right, float bottom) {
        viewport_[0] = left, viewport_[1] = top, viewport_[2] = right, viewport_[3] = bottom;
    }
    void SetAdaptiveScale(bool on) { adaptiveScale_ = on; }
    void SetUseDisplayScale(bool on) { useDisplayScale_ = on; }
    void SetUserUIScale(float scale) { userScale_ = scale; }
    bool GetAdaptiveScale() const { return adaptiveScale_; }
    bool GetUseDisplayScale() const { return useDisplayScale_; }
    float GetUserUIScale() const { return userScale_; }
    float GetDisplayScale() const { return displayScale_; }
    // Destroys every window and drops every widget reference, capture and drag.
    void Shutdown();
    // Hides drag tooltips, drops hover, focus and drag references.
    void ClearInteractionState() { ++interactionClears_; }
    // Removes the windows scripts created.
    void DeleteScriptWindows() { ++scriptWindowDeletes_; }
    // Each window loads its LuaFile again.
    void ReloadWindowLuaFiles() { ++windowReloads_; }

    bool IsInitialized() const { return initialized_; }
    bool IsShutDown() const { return shutDown_; }
    std::uint64_t GetFrameCount() const { return frames_; }
    unsigned GetInteractionClears() const { return interactionClears_; }
    unsigned GetScriptWindowDeletes() const { return scriptWindowDeletes_; }
    unsigned GetWindowReloads() const { return windowReloads_; }
    LuaState* GetLuaState() const { return luaState_; }

private:
    LuaState* luaState_ = nullptr;
    std::string appDataFolder_;
    bool initialized_ = false;
    bool postInitDone_ = false;
    bool hasDockSpace_ = false;
    bool shutDown_ = false;
    bool adaptiveScale_ = false;
    bool useDisplayScale_ = true;
    float userScale_ = 1.0f;
    float displayScale_ = 1.0f;
    float viewport_[4] = {0, 0, 0, 0};
    int width_ = 0, height_ = 0;
    std::uint64_t frames_ = 0;
    unsigned interactionClears_ = 0;
    unsigned scriptWindowDeletes_ = 0;
    unsigned windowReloads_ = 0;
};

} // namespace yq::ui
