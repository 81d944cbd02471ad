#pragma once
// The UI's registered classes and values. Each class starts as the least the type
// registry needs (a default-constructible object behind a shared handle); the UI
// library grows them in place.

#include "Core/Asset/AssetLink.h"
#include "Core/Guid.h"
#include "Core/Script/LuaRef.h"
#include "MUI/UIEnums.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
class UI;

// A top-level window in its least form: a name, whether it shows, and the script that
// drives it. A window whose script object sets "serverRpc" to true has a server half:
// its open, visibility and close requests and its `RPC` calls are queued in the UI,
// which the client sends to its server.
class Window : public Widget, public std::enable_shared_from_this<Window> {
public:
    ~Window() override;

    // The link's asset becomes the window's script; a new asset runs "Init" again.
    void SetLuaFile(AssetLink link);
    // Runs the script's file again (same asset, so "Init" does not run again).
    void ReloadLuaFile() { SetLuaFile(luaFile); }
    // Runs the script and keeps the table it returns as the window's object.
    void LoadLuaObject();
    // Once until ResetLua: sets onServer/onClient, installs `RPC` and queues the open
    // request when the object asks for a server half, then calls "Start".
    void LuaStart();
    // The per-frame step of a visible window: starts the script, calls "Update".
    void Update();
    // Drops the script object (its state is about to close or be replaced). A window
    // whose server half is open queues its close first, so the server does not keep a
    // half the client no longer has.
    void ResetLua();
    void QueueRemoteOpen();
    void QueueRemoteVisibility();
    // Queues the close of the server half (before the window goes).
    void OnDestroyed();
    // Whether the object asks for a server half ("serverRpc" is the boolean true).
    bool WantsServerHalf() const;
    // Calls obj[name](obj, args...) through the state's safe call; false when the
    // object has no such function.
    bool CallLuaFunction(const std::string& name, const std::vector<lua::LuaRef>& args);

    std::string name;
    Guid remoteGuid;
    AssetLink luaFile;
    lua::LuaRef obj;
    bool visible = true;
    bool createdByScript = false;
    bool luaStarted = false;
    bool initDone = false;
    bool updatedThisFrame = false;
    bool remoteVisible = false;
    bool remoteOpen = false;
    double updateSeconds = 0.0;
    UI* ui = nullptr;
};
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

// An open, close or visibility request of a window's server half.
struct RemoteWindowRequest {
    enum Kind : std::uint8_t { Open = 0, Close = 1, Visibility = 2 };
    std::uint8_t kind = Open;
    Guid window;
    AssetLink luaFile;
    bool visible = true;
};

// One remote call of a window half: the window, the function and its argument bytes.
struct MUIRpcRecord {
    Guid window;
    std::string function;
    std::string arguments;
};

// The UI system as scripts see it, and the client's UI manager. The manager keeps its
// flags, its top-level windows and their remote halves' queues: the widget tree, fonts
// and drawing join this class in place.
class UI {
public:
    // Windows scripts may have at once; more is a script error.
    static constexpr std::size_t kMaxWindows = 1024;
    // Remote calls waiting for the send pass; more are dropped with a warning (a
    // script calling RPC in a loop while no server listens would grow them for ever).
    static constexpr std::size_t kMaxQueuedRpcs = 4096;
    static constexpr std::size_t kMaxQueuedRpcBytes = 16u << 20;

    UI() = default;
    explicit UI(LuaState* luaState) : luaState_(luaState) {}
    ~UI();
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
    // ---- input ----------------------------------------------------------------------
    // The UI's input-active flag: clearing it also clears focus and hides the windows
    // that belong to an owner.
    void SetInputActive(bool on) { inputActive_ = on; }
    bool IsInputActive() const { return inputActive_; }
    // Whether the UI used a platform event. No window draws widgets yet, so nothing
    // under the pointer or in focus can use one: every event is the game's.
    bool HandleEvent(std::uint32_t eventType) {
        (void)eventType;
        return false;
    }
    // The focused widget's type id (0 without focus; 306 is a text input box).
    std::uint16_t GetFocusedWidgetType() const { return 0; }
    void ClearFocus() {}
    void CloseTooltip() {}
    // Whether the UI itself turned relative mouse mode on (a slider drag).
    bool OwnsRelativeMouseMode() const { return false; }
    // Whether the window hosting the game view is shown, focused or under the pointer.
    bool IsDockSpaceVisible() const { return false; }
    bool IsDockSpaceHovered() const { return false; }
    bool IsDockSpaceFocused() const { return false; }

    // Every window drops its script object (the Lua state may close after this).
    void ClearInteractionState();
    // Removes the windows scripts created.
    void DeleteScriptWindows();
    // Each window loads its LuaFile again.
    void ReloadWindowLuaFiles();

    // ---- windows ------------------------------------------------------------------------
    // A new visible top-level window of that name, with a fresh remote id. Null when
    // kMaxWindows windows exist already.
    std::shared_ptr<Window> CreateWindow(const std::string& name);
    // A window running the script of the LuaFile asset.
    std::shared_ptr<Window> CreateWindowFromLuaFile(const AssetLink& luaFile);
    // Queues the close of its server half and removes the window.
    void DestroyWindow(const std::shared_ptr<Window>& window);
    void ShowWindow(const std::shared_ptr<Window>& window) { window->visible = true; }
    void HideWindow(const std::shared_ptr<Window>& window) { window->visible = false; }
    std::shared_ptr<Window> FindWindow(const std::string& name) const;
    std::shared_ptr<Window> FindRemoteWindow(const Guid& id) const;
    const std::vector<std::shared_ptr<Window>>& GetWindows() const { return windows_; }

    // ---- remote windows -------------------------------------------------------------------
    void QueueRemoteWindowRequest(RemoteWindowRequest request);
    std::vector<RemoteWindowRequest> TakeRemoteWindowRequests();
    // False (and a warning once per burst) when the queue is full.
    bool QueueServerRpc(MUIRpcRecord record);
    std::vector<MUIRpcRecord> TakeRemoteRpcs();
    // A call from the server half: obj[function](obj, args...) of the window with that
    // remote id. Unknown windows and names that are not functions are ignored; bad
    // argument bytes throw std::runtime_error (the message handling logs it).
    void ReceiveRemoteRpc(const Guid& window, const std::string& function, const std::string& arguments);
    // Every window queues its open request again (the server lost its halves).
    void ResendRemoteWindows();
    // Adds the UI's entries to a statistics table (name to value).
    void AddStats(std::map<std::string, double>& stats) const;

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
    std::vector<std::shared_ptr<Window>> windows_;
    std::vector<RemoteWindowRequest> remoteRequests_;
    std::vector<MUIRpcRecord> remoteRpcs_;
    std::size_t remoteRpcBytes_ = 0;
    bool rpcDropWarned_ = false;
    bool inputActive_ = false;
};

} // namespace yq::ui
