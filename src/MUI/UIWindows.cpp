// Top-level windows, their scripts and the queues of their server halves.

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "MUI/MuiRpc.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace yq::ui {

namespace {

constexpr std::uint16_t kLuaFileType = 152;

bool IsObject(const lua::LuaRef& ref) {
    const int t = ref.Type();
    return t == LUA_TTABLE || t == LUA_TUSERDATA;
}

// A function, or a table or userdata whose metatable has __call (read raw).
bool IsCallable(lua_State* L, const lua::LuaRef& f) {
    const int ft = f.Type();
    if (ft == LUA_TFUNCTION)
        return true;
    if (ft != LUA_TTABLE && ft != LUA_TUSERDATA)
        return false;
    const int top = lua_gettop(L);
    f.Push(L);
    const bool callable = luaL_getmetafield(L, -1, "__call") != LUA_TNIL;
    lua_settop(L, top);
    return callable;
}

LuaState* StateOf(const UI* ui) {
    LuaState* state = ui ? ui->GetLuaState() : nullptr;
    return state && state->IsOpen() ? state : nullptr;
}

} // namespace

// The state's safe call of f with the values after it: __callSafely(f, ...) when the
// state has its error handler, else f itself under the default message handler.
lua::CallResult CallSafely(LuaState& state, int nargs) {
    lua_State* L = state.L();
    const LuaProtectedFunction& safe = state.CallSafely();
    if (safe.function.Type() == LUA_TFUNCTION) {
        safe.function.Push(L);
        lua_insert(L, -(nargs + 2));
        return lua::PCall(L, nargs + 1, safe.handler);
    }
    return lua::PCall(L, nargs, safe.handler);
}

namespace {

// The `RPC` of a window object: RPC(self, name, ...) queues a call to the server half.
struct RpcClosure {
    UI* ui = nullptr;
    Guid window;
    static int Entry(lua_State* L) {
        auto* self = static_cast<RpcClosure*>(lua_touserdata(L, lua_upvalueindex(1)));
        const int n = lua::Guard(L, [&]() -> int {
            if (lua_gettop(L) < 2 || lua_type(L, 2) != LUA_TSTRING)
                throw lua::LuaErrorText{"RPC: first argument must be the function name (string)"};
            MUIRpcRecord record;
            record.window = self->window;
            std::size_t len = 0;
            const char* name = lua_tolstring(L, 2, &len);
            record.function.assign(name, len);
            MuiRpcWriteArgs(L, 3, lua_gettop(L) - 2, record.arguments);
            self->ui->QueueServerRpc(std::move(record));
            return 0;
        });
        if (n < 0)
            lua::RaiseFromGuard(L, n);
        return n;
    }
};

void PushRpcFunction(lua_State* L, UI* ui, const Guid& window) {
    void* mem = lua_newuserdatauv(L, sizeof(RpcClosure), 0);
    auto* box = new (mem) RpcClosure{};
    box->ui = ui;
    box->window = window;
    lua_pushcclosure(L, &RpcClosure::Entry, 1);
}

} // namespace

// ---- Window -------------------------------------------------------------------------------

Window::~Window() {
    // The owner releases script objects before the state closes (ClearInteractionState,
    // Shutdown); one left here belongs to a state that is already gone.
    if (obj.State() != nullptr && !(ui && StateOf(ui) && StateOf(ui)->L() == obj.State()))
        obj.Abandon();
}

void Window::SetLuaFile(AssetLink link) {
    if (link.id != luaFile.id)
        initDone = false;
    luaFile = std::move(link);
    LoadLuaObject();
}

void Window::LoadLuaObject() {
    obj.Reset();
    LuaState* state = StateOf(ui);
    if (!state)
        return;
    std::shared_ptr<Asset> asset = luaFile.GetAssetShared();
    if (!asset)
        return;
    lua::LuaRef result;
    const bool ran = state->DoAssetFile(asset, result, std::string());
    if (!ran || !IsObject(result))
        return;
    obj = std::move(result);
    lua_State* L = state->L();
    lua::EnsureStack(L, 4);
    obj.Push(L);
    lua::Push(L, shared_from_this());
    lua_setfield(L, -2, "window");
    lua_pop(L, 1);
    if (!initDone) {
        obj.Push(L);
        lua_getfield(L, -1, "Init");
        const bool isFunction = lua_type(L, -1) == LUA_TFUNCTION;
        if (!isFunction) {
            lua_pop(L, 2);
            return;
        }
        lua_insert(L, -2); // Init, obj
        lua::Push(L, shared_from_this());
        lua::CallResult r = CallSafely(*state, 2);
        initDone = r.Ok();
    }
}

bool Window::WantsServerHalf() const {
    if (!IsObject(obj))
        return false;
    lua_State* L = obj.State();
    lua::EnsureStack(L, 2);
    obj.Push(L);
    lua_getfield(L, -1, "serverRpc");
    const bool wants = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 2);
    return wants;
}

void Window::LuaStart() {
    if (luaStarted)
        return;
    luaStarted = true;
    LuaState* state = StateOf(ui);
    if (!state || !IsObject(obj))
        return;
    lua_State* L = state->L();
    lua::EnsureStack(L, 4);
    obj.Push(L);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "onServer");
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "onClient");
    lua_pop(L, 1);
    if (WantsServerHalf()) {
        obj.Push(L);
        PushRpcFunction(L, ui, remoteGuid);
        lua_setfield(L, -2, "RPC");
        lua_pop(L, 1);
        ui->QueueRemoteWindowRequest({RemoteWindowRequest::Open, remoteGuid, luaFile, true});
        remoteOpen = true;
        remoteVisible = true;
    }
    CallLuaFunction("Start", {});
}

void Window::Update() {
    if (!luaStarted)
        LuaStart();
    updatedThisFrame = true;
    const auto start = std::chrono::steady_clock::now();
    if (CallLuaFunction("Update", {}))
        updateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    else
        updateSeconds = 0.0;
}

lua::LuaRef Window::FindLuaFunction(const std::string& fn, bool searchOwner, const Window** where) const {
    // A popup without an object of its own finds its functions in the window that opened
    // it, up the chain of owners. The chain is bounded: a script may make owners loop.
    const Window* at = this;
    std::shared_ptr<Window> held;
    for (int depth = 0; searchOwner && at->obj.State() == nullptr && at->popupOwner != nullptr; ++depth) {
        if (depth >= kYQMaxNesting)
            return lua::LuaRef();
        held = at->popupOwner;
        at = held.get();
    }
    if (where != nullptr)
        *where = at;
    if (at != this)
        return at->FindLuaFunction(fn, false, nullptr);
    LuaState* state = StateOf(ui);
    if (!state || !IsObject(obj) || obj.State() != state->L())
        return lua::LuaRef();
    lua_State* L = state->L();
    lua::EnsureStack(L, 4);
    const int top = lua_gettop(L);
    obj.Push(L);
    // A plain table (no __index) is read raw: no script code can run, so no protected
    // call is needed. That is the common case of every event dispatch.
    if (lua_type(L, -1) == LUA_TTABLE && luaL_getmetafield(L, -1, "__index") == LUA_TNIL) {
        lua_pushlstring(L, fn.data(), fn.size());
        lua_rawget(L, -2);
        lua::LuaRef f = lua::LuaRef::Pop(L);
        lua_settop(L, top);
        return IsCallable(L, f) ? f : lua::LuaRef();
    }
    lua_settop(L, top + 1);
    // A raising __index on a script's object is a script error, not the engine's.
    lua_pushcfunction(L, [](lua_State* S) -> int {
        lua_gettable(S, 1);
        return 1;
    });
    lua_pushvalue(L, -2);
    lua_pushlstring(L, fn.data(), fn.size());
    lua::CallResult found = lua::PCall(L, 2, state->CallSafely().handler);
    if (!found.Ok() || found.Count() < 1) {
        found.Release();
        lua_settop(L, top);
        return lua::LuaRef();
    }
    lua::LuaRef f = found.Ref(0);
    found.Release();
    lua_settop(L, top);
    return IsCallable(L, f) ? f : lua::LuaRef();
}

bool Window::CallLuaFunction(const std::string& fn, const std::vector<lua::LuaRef>& args) {
    lua::LuaRef f = FindLuaFunction(fn);
    if (f.State() == nullptr)
        return false;
    LuaState* state = StateOf(ui);
    lua_State* L = state->L();
    lua::EnsureStack(L, static_cast<int>(args.size()) + 4);
    const int top = lua_gettop(L);
    f.Push(L);
    obj.Push(L);
    for (const lua::LuaRef& a : args)
        a.Push(L);
    {
        lua::CallResult r = CallSafely(*state, static_cast<int>(args.size()) + 1);
    }
    lua_settop(L, top);
    return true;
}

void Window::ResetLua() {
    if (remoteOpen && ui && !remoteGuid.IsNil())
        ui->QueueRemoteWindowRequest({RemoteWindowRequest::Close, remoteGuid, AssetLink(), true});
    remoteOpen = false;
    if (obj.State() != nullptr && !StateOf(ui))
        obj.Abandon();
    obj.Reset();
    luaStarted = false;
}

void Window::QueueRemoteOpen() {
    if (!ui || !luaStarted || !WantsServerHalf())
        return;
    ui->QueueRemoteWindowRequest({RemoteWindowRequest::Open, remoteGuid, luaFile, true});
    remoteOpen = true;
    remoteVisible = true;
}

void Window::QueueRemoteVisibility() {
    const bool v = updatedThisFrame;
    updatedThisFrame = false;
    if (!ui || !luaStarted || remoteGuid.IsNil() || v == remoteVisible || !WantsServerHalf())
        return;
    remoteVisible = v;
    ui->QueueRemoteWindowRequest({RemoteWindowRequest::Visibility, remoteGuid, AssetLink(), v});
}

void Window::OnDestroyed() {
    if (!ui || !luaStarted || remoteGuid.IsNil() || !remoteOpen)
        return;
    ui->QueueRemoteWindowRequest({RemoteWindowRequest::Close, remoteGuid, AssetLink(), true});
    remoteOpen = false;
}

// ---- UI --------------------------------------------------------------------------------

UI::~UI() {
    const std::vector<std::shared_ptr<Window>> windows = windows_;
    for (const auto& w : windows) {
        if (w->obj.State() != nullptr)
            w->obj.Abandon(); // the state may be gone; the owner shut down first if not
        w->ui = nullptr;
        // Windows keep themselves alive until their teardown.
        if (!w->IsDestroyed()) {
            w->MarkDestroyed();
            w->Destroy();
        }
    }
}

std::shared_ptr<Window> UI::CreateWindow(const std::string& name) {
    if (windows_.size() >= kMaxWindows)
        return nullptr;
    auto w = std::make_shared<Window>(nullptr, nullptr);
    Widget::Adopt(w);
    w->name = name;
    w->remoteGuid = Guid::Generate();
    w->ui = this;
    windows_.push_back(w);
    stack_.push_back(w);
    return w;
}

void UI::ShowWindow(const std::shared_ptr<Window>& window, bool focus, bool restack) {
    (void)focus; // no keyboard focus in the least UI
    if (!window)
        return;
    if (!window->visible) {
        window->visible = true;
        window->dirty = true;
    }
    if (restack)
        RestackWindow(window);
}

void UI::RestackWindow(const std::shared_ptr<Window>& window) {
    auto it = std::find(stack_.begin(), stack_.end(), window);
    if (it == stack_.end())
        return;
    stack_.erase(it);
    // Stay-on-bottom windows keep their order at the start, stay-on-top ones at the
    // end; the window goes last within its own band.
    auto band = [](const Window& w) { return w.stayOnBottom ? 0 : (w.stayOnTop ? 2 : 1); };
    const int own = band(*window);
    auto pos = std::find_if(stack_.begin(), stack_.end(), [&](const std::shared_ptr<Window>& w) { return band(*w) > own; });
    stack_.insert(pos, window);
}

std::array<std::int32_t, 4> UI::GetViewPanelRect() const {
    if (!hasDockSpace_)
        return {0, 0, 0, 0};
    // Window pixels as whole numbers; a value no 32-bit integer holds reads as 0.
    auto whole = [](float v) -> std::int32_t {
        if (!std::isfinite(v) || std::fabs(v) >= 2.0e9f)
            return 0;
        return static_cast<std::int32_t>(std::lround(v));
    };
    std::array<std::int32_t, 4> r{whole(viewport_[0]), whole(viewport_[1]), whole(viewport_[2]), whole(viewport_[3])};
    if (!(r[0] < r[2] && r[1] < r[3]))
        return {0, 0, 0, 0};
    return r;
}

float UI::GetScale() const {
    const float s = userScale_ * (useDisplayScale_ ? displayScale_ : 1.0f);
    return std::isfinite(s) && s > 0.0f ? s : 1.0f;
}

std::shared_ptr<Window> UI::CreateWindowFromLuaFile(const AssetLink& luaFile) {
    std::shared_ptr<Window> w = CreateWindow(std::string());
    if (!w)
        return nullptr;
    AssetLink link = luaFile;
    if (link.assetType == 0)
        link.assetType = kLuaFileType;
    w->SetLuaFile(std::move(link));
    return w;
}

void UI::DestroyWindow(const std::shared_ptr<Window>& window) {
    auto it = std::find(windows_.begin(), windows_.end(), window);
    if (it == windows_.end())
        return;
    window->OnDestroyed();
    window->obj.Reset();
    window->visible = false;
    window->ui = nullptr;
    windows_.erase(it);
    stack_.erase(std::remove(stack_.begin(), stack_.end(), window), stack_.end());
    // The window keeps itself alive until its teardown (its self link).
    if (!window->IsDestroyed()) {
        window->MarkDestroyed();
        window->Destroy();
    }
}

std::shared_ptr<Window> UI::FindWindow(const std::string& name) const {
    for (const auto& w : windows_)
        if (w->name == name)
            return w;
    return nullptr;
}

std::shared_ptr<Window> UI::FindRemoteWindow(const Guid& id) const {
    for (const auto& w : windows_)
        if (w->remoteGuid == id)
            return w;
    return nullptr;
}

void UI::ClearInteractionState() {
    ++interactionClears_;
    for (const auto& w : windows_)
        w->ResetLua();
    pressedWidget_.reset();
    // Every widget, in a tree or not, lets go of the state before it closes.
    const std::vector<Widget*> live(Widget::GetLiveWidgets().begin(), Widget::GetLiveWidgets().end());
    for (Widget* w : live)
        w->ReleaseLuaRefs();
}

void UI::DeleteScriptWindows() {
    ++scriptWindowDeletes_;
    std::vector<std::shared_ptr<Window>> doomed;
    for (const auto& w : windows_)
        if (w->createdByScript)
            doomed.push_back(w);
    for (const auto& w : doomed)
        DestroyWindow(w);
}

void UI::ReloadWindowLuaFiles() {
    ++windowReloads_;
    for (const auto& w : windows_) {
        w->ResetLua();
        if (!w->luaFile.id.IsNil())
            w->ReloadLuaFile();
    }
}

void UI::QueueRemoteWindowRequest(RemoteWindowRequest request) {
    // Requests are few (one per window and change); a window that opens and closes in
    // one frame keeps both so the server sees the same history.
    remoteRequests_.push_back(std::move(request));
}

std::vector<RemoteWindowRequest> UI::TakeRemoteWindowRequests() {
    std::vector<RemoteWindowRequest> out;
    out.swap(remoteRequests_);
    return out;
}

bool UI::QueueServerRpc(MUIRpcRecord record) {
    const std::size_t bytes = record.function.size() + record.arguments.size();
    if (remoteRpcs_.size() >= kMaxQueuedRpcs || remoteRpcBytes_ + bytes > kMaxQueuedRpcBytes) {
        if (!rpcDropWarned_)
            YQ_LOG_WARN("UI: remote call '{}' dropped: {} calls ({} bytes) wait to be sent already", record.function,
                        remoteRpcs_.size(), remoteRpcBytes_);
        rpcDropWarned_ = true;
        return false;
    }
    remoteRpcBytes_ += bytes;
    remoteRpcs_.push_back(std::move(record));
    return true;
}

std::vector<MUIRpcRecord> UI::TakeRemoteRpcs() {
    std::vector<MUIRpcRecord> out;
    out.swap(remoteRpcs_);
    remoteRpcBytes_ = 0;
    rpcDropWarned_ = false;
    return out;
}

void UI::ReceiveRemoteRpc(const Guid& window, const std::string& function, const std::string& arguments) {
    std::shared_ptr<Window> w = FindRemoteWindow(window);
    LuaState* state = StateOf(this);
    if (!w || !state || !IsObject(w->obj))
        return;
    std::vector<lua::LuaRef> args;
    MuiRpcReadArgs(state->L(), arguments, args);
    w->CallLuaFunction(function, args);
}

void UI::ResendRemoteWindows() {
    for (const auto& w : windows_)
        w->QueueRemoteOpen();
}

void UI::AddStats(std::map<std::string, double>& stats) const {
    std::size_t remote = 0;
    for (const auto& w : windows_)
        remote += w->remoteOpen ? 1 : 0;
    stats["UI Windows"] = static_cast<double>(windows_.size());
    stats["UI Remote Windows"] = static_cast<double>(remote);
    stats["UI Queued Remote Calls"] = static_cast<double>(remoteRpcs_.size());
    stats["UI Queued Remote Call Bytes"] = static_cast<double>(remoteRpcBytes_);
    // What the glyphs hold in memory: the atlas and the three fonts' glyph tables
    // (a font without an atlas counts its bare record).
    std::size_t fontBytes = atlas_ ? atlas_->GetMemorySize() : 0;
    for (const UIFont& f : fonts_)
        fontBytes += sizeof(UIFont) + f.name.size() + f.path.size() * sizeof(wchar_t) +
                     f.glyphs.capacity() * sizeof(const UIGlyph*) +
                     f.byCodePoint.size() * (sizeof(std::pair<const std::uint32_t, const UIGlyph*>) + 32);
    stats["UI Fonts/Atlas"] = static_cast<double>(fontBytes);
    stats["Config (UI)"] = static_cast<double>(Config::Instance().GetMemorySize());
}

} // namespace yq::ui
