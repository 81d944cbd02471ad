// Top-level windows, their scripts and the queues of their server halves.

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/MemoryReport.h"
#include "Core/XFile.h"
#include "MUI/MuiRpc.h"
#include "MUI/UIDrawList.h"
#include "MUI/UIMeshObject.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace yq::ui {

namespace detail {
extern UI* liveUI;
} // namespace detail

namespace {

constexpr std::uint16_t kLuaFileType = 152;

bool IsObject(const lua::LuaRef& ref) {
    const int t = ref.Type();
    return t == LUA_TTABLE || t == LUA_TUSERDATA;
}

// Whether `w` lies in the subtree of `root` (bounded walk up).
bool InTree(const Widget* root, const Widget* w) {
    for (int depth = 0; w != nullptr && depth < 4096; ++depth, w = w->GetParent())
        if (w == root)
            return true;
    return false;
}

// The value at `index`: a function, or a table or userdata whose metatable has __call
// (read raw).
bool IsCallableAt(lua_State* L, int index) {
    const int t = lua_type(L, index);
    if (t == LUA_TFUNCTION)
        return true;
    if (t != LUA_TTABLE && t != LUA_TUSERDATA)
        return false;
    const bool callable = luaL_getmetafield(L, index, "__call") != LUA_TNIL;
    if (callable)
        lua_pop(L, 1);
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
    lua::CallResult result;
    CallSafelyInto(state, nargs, result);
    return result;
}

void CallSafelyInto(LuaState& state, int nargs, lua::CallResult& into, bool roomMade) {
    lua_State* L = state.L();
    const LuaProtectedFunction& safe = state.CallSafely();
    if (safe.function.State() != nullptr) {
        if (!roomMade)
            lua::EnsureStack(L, 1);
        safe.function.Push(L);
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            lua_insert(L, -(nargs + 2));
            lua::PCallInto(L, nargs + 1, safe.handler, into, roomMade);
            return;
        }
        lua_pop(L, 1);
    }
    lua::PCallInto(L, nargs, safe.handler, into, roomMade);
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
            std::size_t len = 0;
            const char* name = lua_tolstring(L, 2, &len);
            // A full queue drops the call: the script hears it, as the server half does.
            if (!self->ui->QueueServerRpc(self->window, std::string_view(name, len), L, 3, lua_gettop(L) - 2))
                throw lua::LuaErrorText{"RPC: too many calls queued for the server"};
            return 0;
        });
        if (n < 0)
            lua::RaiseFromGuard(L, n);
        return n;
    }
};

// Calls the function below it with the other arguments and answers true once it
// returned (an error leaves before that). Holds nothing that needs unwinding.
int InitThunk(lua_State* L) {
    lua_call(L, lua_gettop(L) - 1, 0);
    lua_pushboolean(L, 1);
    return 1;
}

void PushRpcFunction(lua_State* L, UI* ui, const Guid& window) {
    void* mem = lua_newuserdatauv(L, sizeof(RpcClosure), 0);
    auto* box = new (mem) RpcClosure{};
    box->ui = ui;
    box->window = window;
    lua_pushcclosure(L, &RpcClosure::Entry, 1);
}

// A read or write of one field of a script's object. The object may carry metamethods
// (or be a userdata whose members raise), so the access runs in protected mode.
struct FieldAccess {
    const lua::LuaRef* object = nullptr;
    const char* key = nullptr;
    const lua::LuaRef* value = nullptr; // the value written; null for a read
    lua::LuaRef result;
    static int Run(lua_State* L) {
        auto* self = static_cast<FieldAccess*>(lua_touserdata(L, 1));
        self->object->Push(L);
        if (self->value != nullptr) {
            self->value->Push(L);
            lua_setfield(L, -2, self->key);
            return 0;
        }
        lua_getfield(L, -1, self->key);
        self->result = lua::LuaRef::Pop(L);
        return 0;
    }
};

// object[key] into `out`. A plain table (no __index) is read raw, as no script code can
// run; anything else is read protected, and a raising read is the script's error:
// reported through the state, `out` left nil and false returned.
bool ReadObjectField(LuaState& state, const lua::LuaRef& object, const char* key, lua::LuaRef& out) {
    lua_State* L = state.L();
    lua::EnsureStack(L, 3);
    const int top = lua_gettop(L);
    object.Push(L);
    if (lua_type(L, -1) == LUA_TTABLE && luaL_getmetafield(L, -1, "__index") == LUA_TNIL) {
        lua_pushstring(L, key);
        lua_rawget(L, -2);
        out = lua::LuaRef::Pop(L);
        lua_settop(L, top);
        return true;
    }
    lua_settop(L, top);
    FieldAccess access{&object, key, nullptr, {}};
    std::string error;
    if (!lua::ProtectedRun(L, &FieldAccess::Run, &access, &error)) {
        state.ReportError(error);
        out.Reset();
        return false;
    }
    out = std::move(access.result);
    return true;
}

// object[key] = value, protected (a __newindex, or a userdata's member, may raise); a
// raising write is reported as the script's error and gives false.
bool WriteObjectField(LuaState& state, const lua::LuaRef& object, const char* key, const lua::LuaRef& value) {
    FieldAccess access{&object, key, &value, {}};
    std::string error;
    if (lua::ProtectedRun(state.L(), &FieldAccess::Run, &access, &error))
        return true;
    state.ReportError(error);
    return false;
}

lua::LuaRef BooleanRef(lua_State* L, bool on) {
    lua::EnsureStack(L, 1);
    lua_pushboolean(L, on ? 1 : 0);
    return lua::LuaRef::Pop(L);
}

} // namespace

// ---- Window -------------------------------------------------------------------------------

Window::~Window() {
    // The owner releases script objects before the state closes (ClearInteractionState,
    // Shutdown); one left here belongs to a state that is already gone.
    if (obj.State() != nullptr && !(ui && StateOf(ui) && StateOf(ui)->L() == obj.State()))
        obj.Abandon();
}

Window::Window() {
    isWindow_ = true;
    ownLayoutDefaults_ = true;
    window_ = this;
    BuildFrames();
}

Window::Window(UI* ownerUi, Widget* parent) : Widget(ownerUi, parent) {
    isWindow_ = true;
    ownLayoutDefaults_ = true;
    window_ = this;
    BuildFrames();
}

namespace {
constexpr Colori kTitleColor{0xEE, 0xF2, 0xF7, 0xFF};
constexpr Colori kClear{0, 0, 0, 0};
} // namespace

// The window's frame sizes itself by its content: a header row (icon slot, title, close
// button) that ends its line, and the content frame below it. Glyphs and style colours
// come with ApplyFrameLook, once the window belongs to a UI.
void Window::BuildFrames() {
    const UIStyle& style = GetUIStyle(nullptr);
    frame.SetFrameColor(style.WindowBg);
    frame.SetPos({100.0f, 100.0f});
    frame.SetSize({0.0f, 0.0f}, UISizeType::ByContent, UISizeType::ByContent);
    frame.SetPadding({0.0f, 0.0f});

    headerFrame_ = frame.AddChildFrame();
    headerFrame_->SetMargin({0.0f, 0.0f});
    headerFrame_->SetSize({100.0f, 66.0f}, UISizeType::Percent, UISizeType::Units);
    headerFrame_->SetPadding({17.6f, 11.0f});
    headerFrame_->SetGap({11.0f, 0.0f});
    headerFrame_->SetEndLine(true);

    iconFrame_ = headerFrame_->AddChildFrame();
    iconFrame_->SetSize({44.0f, 44.0f}, UISizeType::Units, UISizeType::Units);
    iconFrame_->SetMargin({0.0f, 0.0f});

    headerTextFrame_ = headerFrame_->AddChildFrame();
    headerTextFrame_->SetSize({100.0f, 44.0f}, UISizeType::Percent, UISizeType::Units);
    headerTextFrame_->SetMargin({0.0f, 0.0f});
    headerTextFrame_->SetPadding({0.0f, 0.0f});
    headerTextFrame_->SetText("Window");
    headerTextFrame_->SetTextColor(kTitleColor);
    SetFontSize(1.32f);
    SetFontBold(true);
    SetTextAlign({0.5f, 0.5f});

    closeFrame_ = headerFrame_->AddChildFrame();
    closeFrame_->SetSize({44.0f, 44.0f}, UISizeType::Units, UISizeType::Units);
    closeFrame_->SetMargin({0.0f, 0.0f});
    closeFrame_->Rounding = 8.8f;

    closeIconFrame_ = closeFrame_->AddChildFrame();
    closeIconFrame_->SetSize({100.0f, 100.0f}, UISizeType::Percent, UISizeType::Percent);
    closeIconFrame_->SetMargin({0.0f, 0.0f});
    closeIconFrame_->SetPadding({13.2f, 13.2f});

    contentFrame_ = frame.AddChildFrame();
    contentFrame_->SetSize({100.0f, 100.0f}, UISizeType::Percent, UISizeType::Percent);
    contentFrame_->SetMargin({0.0f, 0.0f});
    contentFrame_->SetPadding({0.0f, 0.0f});
}

void Window::ApplyFrameLook() {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetFrameColor(style.WindowBg);
    if (bgFrame)
        frame.SetTexture("solid", UITextureScaleMode::FrameStretch, style.WindowBg);
    closeFrame_->SetTexture("solid", UITextureScaleMode::FrameStretch, kClear);
    closeIconFrame_->SetTexture("cross", UITextureScaleMode::Stretch, Colori{255, 255, 255, 255});
}

UIFrame* Window::GetContentFrame() { return scrollArea ? scrollArea->Content : contentFrame_; }

void Window::SetHeader(bool on) {
    if (on == header)
        return;
    header = on;
    headerFrame_->SetAttached(on);
    MarkDirty();
}

void Window::SetTitle(const std::string& text) { headerTextFrame_->SetText(text); }

const std::string& Window::GetTitle() const { return headerTextFrame_->GetText(); }

void Window::SetIcon(const std::string& name) {
    if (name != icon)
        icon = name;
}

void Window::HideCloseButton() { closeFrame_->SetAttached(false); }

void Window::SetBorders(const std::string& letters) {
    if (letters == borders)
        return;
    borders = letters;
    MarkDirty();
}

void Window::SetEnableShadow(bool on) {
    enableShadow = on;
    MarkDirty();
}

bool Window::IsMoveFrame(const UIFrame* f) const {
    if (f == nullptr)
        return false;
    if (f == headerTextFrame_)
        return true;
    // The icon slot and anything placed in it, however deep.
    for (int depth = 0; f != nullptr && depth <= kMaxFrameDepth; ++depth, f = f->Parent) {
        if (f == iconFrame_)
            return true;
        if (f == headerFrame_)
            return false;
    }
    return false;
}

void Window::OnHoverFrame(UIFrame* f) {
    if (IsCloseFrame(f))
        closeFrame_->SetTextureColor(GetUIStyle(frame.GetUI()).CheckHighlight);
    Widget::OnHoverFrame(f);
}

void Window::OnHoverFrameEnd(UIFrame* f) {
    if (IsCloseFrame(f))
        closeFrame_->SetTextureColor(kClear);
    Widget::OnHoverFrameEnd(f);
}

void Window::OnFocus() { frame.SetFrameColor(GetUIStyle(frame.GetUI()).WindowBg); }

void Window::OnFocusEnd() { frame.SetFrameColor(GetUIStyle(frame.GetUI()).WindowBg); }

void Window::OnPressStart(UIFrame* f, TVector2<float> pos, std::uint8_t) {
    if (IsMoveFrame(f)) {
        if (ui != nullptr)
            ui->StartWindowMove(std::static_pointer_cast<Window>(GetSelf()), pos);
    } else if (IsCloseFrame(f)) {
        closeFrame_->SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgPress);
    }
    if (scrollArea)
        scrollArea->OnPressStart(f, pos);
}

void Window::OnPressCancel() {
    if (scrollArea)
        scrollArea->EndDrag();
}

void Window::OnPress(UIFrame* f, TVector2<float>) {
    // The script object survives the close; the scroll drag ends first (closing may run
    // nothing that could delete the window, but the order keeps the area in use last).
    if (scrollArea)
        scrollArea->EndDrag();
    if (IsCloseFrame(f))
        Close();
}

void Window::OnMouseMove(UIFrame* f, TVector2<float> pos) {
    if (scrollArea)
        scrollArea->OnMouseMove(f, pos);
}

void Window::ApplyLook() {
    Widget::ApplyLook();
    ApplyFrameLook();
    LoadLuaObject();
    headerFrame_->SetAttached(header);
    UpdateScroll();
    const std::vector<std::shared_ptr<Widget>> kids = GetChildren();
    for (const auto& c : kids)
        if (!c->IsDestroyed())
            c->ApplyLook();
}

void Window::ApplyStyle() {
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetFrameColor(style.WindowBg);
    frame.SetTextureColor(style.WindowBg);
    headerFrame_->SetTextureColor(style.WindowBg);
    closeFrame_->SetTextureColor(kClear);
    if (scrollArea)
        scrollArea->ApplyStyle();
    Widget::ApplyStyle();
}

void Window::SetTextColor(Colori color) {
    // The widget's colour first (its own frame's text is what the property reads back),
    // then the title's.
    Widget::SetTextColor(color);
    headerTextFrame_->SetTextColor(color);
}

void Window::SetFontSize(float size) {
    Widget::SetFontSize(size);
    if (size != 1.0f)
        headerTextFrame_->EnsureText().SetFontSize(size * 20.0f);
}

void Window::SetFontBold(bool on) {
    Widget::SetFontBold(on);
    headerTextFrame_->EnsureText().SetBold(on);
}

void Window::SetFontName(const std::string& fontNameIn) {
    Widget::SetFontName(fontNameIn);
    headerTextFrame_->EnsureText().SetFontName(fontNameIn);
}

void Window::SetTextAlign(TVector2<float> align) {
    Widget::SetTextAlign(align);
    if (!(align.x == 0.0f && align.y == 0.5f))
        headerTextFrame_->EnsureText().SetAlign(align);
}

void Window::SetPaddingPx(TVector2<float> v) { GetPaddingFrame().SetPaddingAndMode(v, UIPropertyMode::Override); }

std::size_t Window::MemoryUsage() const {
    // The fixed figures stand for the window's own fields, with and without the scroll
    // area's; the draw list counts what it holds now.
    return (scrollArea ? 456u : 360u) + (draw.list ? draw.list->MemorySize() : 0u);
}

void Window::CollectAssets(AssetLinkSet& links) const {
    std::vector<const Widget*> todo{this};
    while (!todo.empty()) {
        const Widget* at = todo.back();
        todo.pop_back();
        if (at->Is<Window>())
            links.Add(static_cast<const Window*>(at)->luaFile);
        for (const auto& c : at->GetChildren())
            todo.push_back(c.get());
    }
}

void Window::OnTearDown() {
    OnDestroyed();
    // A window nested in a tree being taken apart may no longer reach its top window.
    if (ui)
        ui->OnWidgetDeleted(this);
    // The mesh goes with the window, not with the last holder of the window object (a
    // script's variable, an event in flight).
    if (draw.list)
        draw.list->ReleaseMeshObject();
}

void Window::SetStayOnBottom(bool on) {
    if (on == stayOnBottom)
        return;
    stayOnBottom = on;
    if (on)
        stayOnTop = false;
    if (ui)
        ui->BringToFront(this);
}

void Window::SetStayOnTop(bool on) {
    if (on == stayOnTop)
        return;
    stayOnTop = on;
    if (on)
        stayOnBottom = false;
    if (ui)
        ui->BringToFront(this);
}

void Window::SetScrollX(bool on) {
    scrollX = on;
    UpdateScroll();
}

void Window::SetScrollY(bool on) {
    scrollY = on;
    UpdateScroll();
}

void Window::UpdateScroll() {
    if (!scrollX && !scrollY) {
        if (scrollArea) {
            scrollArea.reset();
            MarkDirty();
        }
        return;
    }
    if (!scrollArea)
        scrollArea = std::make_unique<UIScrollArea>(*contentFrame_);
    scrollArea->SetAxes(scrollX, scrollY);
    scrollArea->SetBarMode(scrollStyle);
    MarkDirty();
}

bool Window::UpdateScrollArea(UIFrame& laidOut) {
    if (!scrollArea || &laidOut != contentFrame_)
        return false;
    return scrollArea->UpdateMetrics();
}

void Window::Close() {
    if (ui)
        ui->CloseWindow(this);
    else
        SetVisible(false);
}

void Window::OnScaleChanged() {
    frame.InvalidateTextLayout();
    dirty = true;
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
    lua::Push(L, shared_from_this());
    const lua::LuaRef self = lua::LuaRef::Pop(L);
    // The file is anyone's: an object that refuses its window (or raises on the read of
    // "Init") is reported as the script's error, and the window goes on without it.
    if (!WriteObjectField(*state, obj, "window", self)) {
        obj.Reset();
        return;
    }
    if (initDone)
        return;
    lua::LuaRef init;
    if (!ReadObjectField(*state, obj, "Init", init)) {
        obj.Reset();
        return;
    }
    if (init.Type() != LUA_TFUNCTION)
        return;
    // The safe call logs a script error and returns nothing: the thunk's `true` after the
    // call is how a finished "Init" shows.
    lua_pushcfunction(L, &InitThunk);
    init.Push(L);
    obj.Push(L);
    self.Push(L);
    lua::CallResult r = CallSafely(*state, 3);
    // A failed "Init" is the script's error, not the end of its window: the object stays
    // (Start, Update and the server half go on) and the next load tries "Init" again.
    initDone = r.Ok() && r.Count() >= 1 && lua_toboolean(L, r.Index(0));
    r.Release();
}

bool Window::WantsServerHalf() const {
    LuaState* state = StateOf(ui);
    if (!state || !IsObject(obj) || obj.State() != state->L())
        return false;
    lua::LuaRef wants;
    if (!ReadObjectField(*state, obj, "serverRpc", wants))
        return false;
    lua_State* L = state->L();
    lua::EnsureStack(L, 1);
    wants.Push(L);
    const bool on = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    return on;
}

void Window::LuaStart() {
    if (luaStarted)
        return;
    luaStarted = true;
    LuaState* state = StateOf(ui);
    if (!state || !IsObject(obj))
        return;
    lua_State* L = state->L();
    // An object that refuses the engine's keys runs no further; the error is its own.
    if (!WriteObjectField(*state, obj, "onServer", BooleanRef(L, false)) ||
        !WriteObjectField(*state, obj, "onClient", BooleanRef(L, true))) {
        obj.Reset();
        return;
    }
    if (WantsServerHalf()) {
        lua::EnsureStack(L, 3);
        PushRpcFunction(L, ui, remoteGuid);
        const lua::LuaRef rpc = lua::LuaRef::Pop(L);
        if (!WriteObjectField(*state, obj, "RPC", rpc)) {
            obj.Reset();
            return;
        }
        ui->QueueRemoteWindowRequest({RemoteWindowRequest::Open, remoteGuid, luaFile, true});
        remoteOpen = true;
        remoteVisible = true;
    }
    CallLuaFunction("Start", {}, true);
}

void Window::Update() {
    if (!luaStarted)
        LuaStart();
    updatedThisFrame = true;
    // Without a script object there is nothing to call (nor to time).
    if (obj.State() == nullptr) {
        updateSeconds = 0.0;
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (CallLuaFunction("Update", {}, true))
        updateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    else
        updateSeconds = 0.0;
}

lua_State* Window::PushLuaFunction(const std::string& fn, bool searchOwner, const Window** where) const {
    // A popup without an object of its own finds its functions in the window that opened
    // it, up the chain of owners. The chain is bounded: a script may make owners loop.
    const Window* at = this;
    std::shared_ptr<Window> held;
    for (int depth = 0; searchOwner && at->obj.State() == nullptr && at->popupOwner != nullptr; ++depth) {
        if (depth >= kYQMaxNesting)
            return nullptr;
        held = at->popupOwner;
        at = held.get();
    }
    if (where != nullptr)
        *where = at;
    if (at != this)
        return at->PushLuaFunction(fn, false, nullptr);
    LuaState* state = StateOf(ui);
    if (!state || obj.State() != state->L())
        return nullptr;
    lua_State* L = state->L();
    lua::EnsureStack(L, 4);
    const int top = lua_gettop(L);
    obj.Push(L);
    const int type = lua_type(L, -1);
    if (type != LUA_TTABLE && type != LUA_TUSERDATA) {
        lua_settop(L, top);
        return nullptr;
    }
    // A plain table (no __index) is read raw: no script code can run, so no protected
    // call is needed. That is the common case of every event dispatch.
    if (type == LUA_TTABLE && luaL_getmetafield(L, -1, "__index") == LUA_TNIL) {
        lua_pushlstring(L, fn.data(), fn.size());
        lua_rawget(L, -2);
    } else {
        // A raising __index on a script's object is a script error, reported, not the
        // engine's: nothing is found.
        lua_settop(L, top);
        lua::LuaRef found;
        if (!ReadObjectField(*state, obj, fn.c_str(), found))
            return nullptr;
        obj.Push(L);
        found.Push(L);
    }
    // The value is on top, the object below it.
    if (!IsCallableAt(L, -1)) {
        lua_settop(L, top);
        return nullptr;
    }
    lua_replace(L, top + 1);
    lua_settop(L, top + 1);
    return L;
}

lua::LuaRef Window::FindLuaFunction(const std::string& fn, bool searchOwner, const Window** where) const {
    lua_State* L = PushLuaFunction(fn, searchOwner, where);
    return L != nullptr ? lua::LuaRef::Pop(L) : lua::LuaRef();
}

bool Window::CallLuaFunction(const std::string& fn, const std::vector<lua::LuaRef>& args, bool withWindow) {
    lua::LuaRef f = FindLuaFunction(fn);
    if (f.State() == nullptr)
        return false;
    LuaState* state = StateOf(ui);
    lua_State* L = state->L();
    lua::EnsureStack(L, static_cast<int>(args.size()) + 5);
    const int top = lua_gettop(L);
    f.Push(L);
    obj.Push(L);
    if (withWindow)
        lua::Push(L, shared_from_this());
    for (const lua::LuaRef& a : args)
        a.Push(L);
    {
        lua::CallResult r = CallSafely(*state, static_cast<int>(args.size()) + (withWindow ? 2 : 1));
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
    if (detail::liveUI == this)
        detail::liveUI = nullptr;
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
    // A hovered widget outside the windows (or still held) outlives this UI.
    ClearHoveredRef();
    ReleaseHoverNumber(hoverNumber_);
}

std::shared_ptr<Window> UI::CreateWindow(const std::string& name) {
    if (windows_.size() >= kMaxWindows)
        return nullptr;
    auto w = std::make_shared<Window>(nullptr, nullptr);
    Widget::Adopt(w);
    w->name = name;
    w->remoteGuid = Guid::Generate();
    w->ui = this;
    w->frame.PosType = UIPosType::Fixed;
    if (!name.empty())
        w->SetTitle(name);
    w->ApplyFrameLook();
    // On top of everything until BringToFront sorts it by its stay flags.
    windows_.push_back(w);
    stack_.push_back(w);
    return w;
}

void UI::ShowWindow(const std::shared_ptr<Window>& window, bool activate, bool resort) {
    if (!window)
        return;
    window->SetVisible(true);
    window->popupOwner.reset();
    if (activate)
        SetActiveWindow(window);
    if (resort || window->stayOnTop || window->stayOnBottom)
        BringToFront(window);
}

void UI::HideWindow(const std::shared_ptr<Window>& window) {
    if (window)
        window->SetVisible(false);
}

void UI::CloseWindow(Window* window) {
    if (window)
        window->SetVisible(false);
}

void UI::ClosePopups() {
    for (const auto& w : windows_)
        if (w->IsPopup())
            w->SetVisible(false);
}

void UI::PopupWindow(const std::shared_ptr<Window>& window, const std::shared_ptr<Window>& owner, TVector2<float> pos) {
    if (!window || window->ui != this)
        return;
    window->SetVisible(true);
    window->SetStayOnTop(true);
    // A window never owns itself: the owner chain stays a chain.
    window->popupOwner = owner != window ? owner : nullptr;
    window->frame.SetPosAndType(pos, UIPosType::Fixed);
    window->SetRelativeTo(static_cast<std::uint8_t>(UIRelativeTo::Window));
    window->dirty = true;
    BringToFront(window);
}

void UI::BringToFront(const std::shared_ptr<Window>& window) { BringToFront(window.get()); }

void UI::BringToFront(Window* window) {
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](const std::shared_ptr<Window>& w) { return w.get() == window; });
    if (it == stack_.end())
        return;
    std::shared_ptr<Window> held = *it;
    stack_.erase(it);
    if (held->stayOnBottom) {
        stack_.insert(stack_.begin(), held);
    } else if (held->stayOnTop) {
        stack_.push_back(held);
    } else {
        auto top = std::find_if(stack_.begin(), stack_.end(), [](const std::shared_ptr<Window>& w) { return w->stayOnTop; });
        stack_.insert(top, held);
    }
}

Window* UI::AddSubWindow(const std::string& name, const AssetLink& luaFile, Widget* parent) {
    AssetLink link = luaFile;
    std::shared_ptr<Asset> asset = link.GetAssetShared();
    if (!asset || asset->type != kLuaFileType || parent == nullptr)
        return nullptr;
    if (parent->GetContentFrame() == nullptr || parent->HasPrivateChildren() || parent->IsDestroyed())
        return nullptr;
    std::shared_ptr<Window> w = parent->AddChild<Window>(nullptr, true);
    if (!w)
        return nullptr;
    w->ui = this;
    w->name = name;
    w->remoteGuid = Guid::Generate();
    w->SetHeader(false);
    w->HideCloseButton();
    w->ApplyFrameLook();
    w->SetVisible(true);
    link.assetType = kLuaFileType;
    w->SetLuaFile(std::move(link));
    w->LuaStart();
    // The script's Start may have torn the parent down.
    if (w->IsDestroyed())
        return nullptr;
    subWindows_.push_back(w);
    return w.get();
}

Window* UI::AddSubWindowFromLuaFile(const std::shared_ptr<Asset>& asset, Widget* parent) {
    if (!asset)
        return nullptr;
    return AddSubWindow(std::string(), AssetLink(asset), parent);
}

std::shared_ptr<Window> UI::CreateWindowFromLuaFile(const AssetLink& luaFile) {
    AssetLink link = luaFile;
    const bool given = !link.id.IsNil();
    if (given) {
        // Only a Lua file makes a window; an asset of another kind (by the link's type or
        // the asset's own) makes none.
        if (link.assetType != 0 && link.assetType != kLuaFileType)
            return nullptr;
        if (const std::shared_ptr<Asset> asset = link.GetAssetShared(); asset && asset->type != kLuaFileType)
            return nullptr;
        link.assetType = kLuaFileType;
    }
    std::shared_ptr<Window> w = CreateWindow(std::string());
    if (!w)
        return nullptr;
    if (given)
        w->SetLuaFile(std::move(link));
    return w;
}

void UI::DestroyWindow(const std::shared_ptr<Window>& window) {
    auto it = std::find(windows_.begin(), windows_.end(), window);
    if (it == windows_.end())
        return;
    // The end events reach a live window before it goes.
    if (activeWindow_.lock() == window)
        SetActiveWindow(nullptr);
    if (const std::shared_ptr<Widget> h = GetHoveredWidget(); h && InTree(window.get(), h.get()))
        SetHoveredWidget(nullptr);
    if (const std::shared_ptr<Widget> f = focused_.lock(); f && InTree(window.get(), f.get()))
        SetFocusedWidget(nullptr);
    // Held here: the lists may hold the last references.
    const std::shared_ptr<Window> keep = window;
    windows_.erase(std::find(windows_.begin(), windows_.end(), keep));
    stack_.erase(std::remove(stack_.begin(), stack_.end(), keep), stack_.end());
    // A popup whose owner goes is closed with it.
    for (const auto& w : windows_)
        if (w->popupOwner == keep) {
            w->popupOwner.reset();
            w->SetVisible(false);
        }
    keep->visible = false;
    // The window keeps itself alive until its teardown (its self link); the teardown
    // queues the close of its server half and makes the UI forget its widgets.
    if (!keep->IsDestroyed()) {
        keep->MarkDestroyed();
        keep->Destroy();
    }
    keep->obj.Reset();
    keep->popupOwner.reset();
    keep->ui = nullptr;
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
    ClosePopups();
    // Dropped without events: the scripts that would hear them are going away.
    ClearHoveredRef();
    focused_.reset();
    activeWindow_.reset();
    hoveredFrame = nullptr;
    scrollDrag = {};
    for (const auto& w : windows_)
        w->ResetLua();
    // Sub-windows hold script objects of the same state.
    for (const std::weak_ptr<Window>& weak : subWindows_)
        if (const std::shared_ptr<Window> w = weak.lock())
            w->ResetLua();
    pressedWidget_.reset();
    // Every widget, in a tree or not, lets go of the state before it closes.
    const std::vector<Widget*> live = Widget::GetLiveWidgets().Snapshot();
    for (Widget* w : live)
        w->ReleaseLuaRefs();
}

void UI::DeleteScriptWindows() {
    ++scriptWindowDeletes_;
    // Last created first (a window a script made after another goes before it).
    std::vector<std::shared_ptr<Window>> doomed;
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if ((*it)->createdByScript)
            doomed.push_back(*it);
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
    // Sub-windows run their files again too (a script's Init may tear some down).
    for (const std::weak_ptr<Window>& weak : std::vector<std::weak_ptr<Window>>(subWindows_)) {
        const std::shared_ptr<Window> w = weak.lock();
        if (!w || w->IsDestroyed())
            continue;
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

bool UI::QueueServerRpc(const Guid& window, std::string_view function, lua_State* L, int first, int count) {
    // The chunk as the message carries it: kind, window (its second half first, as a
    // Guid writes itself), the name in the short coding, the argument bytes after their
    // 32-bit length, which is set once they are written. Each field a little-endian
    // image.
    const std::size_t start = remoteRpcs_.size();
    char head[2 + 16 + 5];
    std::size_t at = 0;
    auto put = [&](const auto& value) {
        std::memcpy(head + at, &value, sizeof(value));
        at += sizeof(value);
    };
    put(kMuiRpcChunkKind);
    put(window.second);
    put(window.first);
    if (function.size() < 255) {
        put(static_cast<std::uint8_t>(function.size()));
    } else {
        put(static_cast<std::uint8_t>(255));
        put(static_cast<std::uint32_t>(function.size()));
    }
    remoteRpcs_.append(head, at);
    remoteRpcs_.append(function);
    const std::size_t lengthAt = remoteRpcs_.size();
    remoteRpcs_.append(4, '\0');
    try {
        MuiRpcWriteArgs(L, first, count, remoteRpcs_);
    } catch (...) {
        remoteRpcs_.resize(start); // a call that cannot travel leaves nothing behind
        throw;
    }
    const std::size_t argumentBytes = remoteRpcs_.size() - lengthAt - 4;
    const std::size_t bytes = function.size() + argumentBytes;
    if (remoteRpcCount_ >= kMaxQueuedRpcs || remoteRpcBytes_ + bytes > kMaxQueuedRpcBytes) {
        remoteRpcs_.resize(start);
        if (!rpcDropWarned_)
            YQ_LOG_WARN("UI: remote call '{}' dropped: {} calls ({} bytes) wait to be sent already", function,
                        remoteRpcCount_, remoteRpcBytes_);
        rpcDropWarned_ = true;
        return false;
    }
    const auto length = static_cast<std::uint32_t>(argumentBytes);
    std::memcpy(remoteRpcs_.data() + lengthAt, &length, sizeof(length));
    remoteRpcBytes_ += bytes;
    ++remoteRpcCount_;
    return true;
}

std::size_t UI::TakeRemoteRpcs(XFile& out) {
    const std::size_t count = remoteRpcCount_;
    out.SaveBytes(remoteRpcs_.data(), remoteRpcs_.size());
    // A script that called this often calls about as often again: the room stays.
    remoteRpcs_.clear();
    remoteRpcCount_ = 0;
    remoteRpcBytes_ = 0;
    rpcDropWarned_ = false;
    return count;
}

std::shared_ptr<Window> UI::FindWindowByGuid(Widget& root, const Guid& id) const {
    std::vector<std::pair<Widget*, int>> todo{{&root, 0}};
    while (!todo.empty()) {
        auto [w, depth] = todo.back();
        todo.pop_back();
        if (w->Is<Window>() && static_cast<Window*>(w)->remoteGuid == id)
            return w->As<Window>();
        if (depth >= 256)
            continue;
        const auto& kids = w->GetChildren();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            todo.emplace_back(it->get(), depth + 1);
    }
    return nullptr;
}

void UI::ReceiveRemoteRpc(const Guid& window, const std::string& function, const std::string& arguments) {
    if (window.IsNil())
        return;
    std::shared_ptr<Window> w;
    for (const auto& top : std::vector<std::shared_ptr<Window>>(windows_))
        if ((w = FindWindowByGuid(*top, window)))
            break;
    LuaState* state = StateOf(this);
    if (!w || !state || !IsObject(w->obj))
        return;
    // The server may call the window's own handlers, never its life cycle.
    static constexpr std::string_view kReserved[] = {"Init", "Start", "Update", "RPC"};
    if (std::find(std::begin(kReserved), std::end(kReserved), function) != std::end(kReserved)) {
        if (!w->refusedRpcWarned)
            YQ_LOG_WARN("UI: remote call '{}' to window '{}' refused: the server may not call it", function, w->name);
        w->refusedRpcWarned = true;
        return;
    }
    if (w->FindLuaFunction(function).State() == nullptr)
        return;
    std::vector<lua::LuaRef> args;
    try {
        MuiRpcReadArgs(state->L(), arguments, args);
    } catch (const std::exception& e) {
        if (lua::IsLuaUnwind())
            throw;
        YQ_LOG_ERROR("UI: remote call '{}' to window '{}' dropped: {}", function, w->name, e.what());
        return;
    }
    w->CallLuaFunction(function, args);
}

namespace {

std::atomic<ServerWindowTimeQuery> gServerWindowTimeQuery{nullptr};

// Seconds as whole microseconds, truncated; a time that is no finite figure reads 0.
std::int64_t WholeMicros(double seconds) {
    const double us = seconds * 1e6;
    return std::isfinite(us) && us > 0 && us < 9e15 ? static_cast<std::int64_t>(us) : 0;
}

} // namespace

void SetServerWindowTimeQuery(ServerWindowTimeQuery query) { gServerWindowTimeQuery.store(query); }

std::vector<std::array<std::string, 9>> UI::GetWindowStatRows() const {
    std::vector<std::array<std::string, 9>> rows;
    auto row = [&](const Window& w, int depth) {
        std::array<std::string, 9> r;
        std::string name = w.name.empty() ? (w.IsPopup() ? "(unnamed popup)" : "(unnamed window)") : w.name;
        if (depth > 0)
            name = std::string(static_cast<std::size_t>(2 * depth), ' ') + "\u2514 " + name;
        const bool shown = w.IsVisibleInTree();
        r[0] = std::move(name);
        r[1] = shown && alwaysRedraw ? "redraw" : "";
        r[2] = shown ? "visible" : "";
        r[3] = std::to_string(WholeMicros(w.updateSeconds));
        // The server half's last update, when this process runs it (0 otherwise).
        const ServerWindowTimeQuery serverTime = gServerWindowTimeQuery.load();
        r[4] = std::to_string(w.remoteGuid == Guid() || serverTime == nullptr ? 0 : WholeMicros(serverTime(w.remoteGuid)));
        // The draw side's figures as the last drawn frame left them.
        const WindowDrawState& d = w.draw;
        r[5] = std::to_string(d.list ? d.list->indices.size() / 3 : 0);
        r[6] = std::to_string(WholeMicros(d.rebuildSeconds));
        r[7] = std::to_string(d.trianglesDrawn);
        const UIDrawCommands* commands = d.list ? d.list->Commands() : nullptr;
        r[8] = std::to_string(shown && commands != nullptr && d.list->shown ? commands->commands.size() : 0);
        rows.push_back(std::move(r));
    };
    for (const auto& top : windows_) {
        row(*top, 0);
        // Nested windows, depth first, each at the count of windows above it.
        std::vector<std::pair<const Widget*, int>> todo;
        for (auto it = top->GetChildren().rbegin(); it != top->GetChildren().rend(); ++it)
            todo.emplace_back(it->get(), 1);
        while (!todo.empty()) {
            auto [w, depth] = todo.back();
            todo.pop_back();
            int level = depth;
            if (w->Is<Window>()) {
                row(*static_cast<const Window*>(w), depth);
                ++level;
            }
            if (level < kYQMaxNesting)
                for (auto it = w->GetChildren().rbegin(); it != w->GetChildren().rend(); ++it)
                    todo.emplace_back(it->get(), level);
        }
    }
    return rows;
}

void UI::ResendRemoteWindows() {
    for (const auto& w : windows_)
        w->QueueRemoteOpen();
    // Embedded windows have server halves too, whose reports and calls go on: the server
    // that lost its halves gets theirs back as well.
    for (const std::weak_ptr<Window>& weak : std::vector<std::weak_ptr<Window>>(subWindows_))
        if (const std::shared_ptr<Window> w = weak.lock(); w && !w->IsDestroyed())
            w->QueueRemoteOpen();
}

void UI::AddStats(std::map<std::string, double>& stats) const {
    std::size_t remote = 0;
    for (const auto& w : windows_)
        remote += w->remoteOpen ? 1 : 0;
    stats["UI Windows"] = static_cast<double>(windows_.size());
    stats["UI Remote Windows"] = static_cast<double>(remote);
    stats["UI Queued Remote Calls"] = static_cast<double>(remoteRpcCount_);
    stats["UI Queued Remote Call Bytes"] = static_cast<double>(remoteRpcBytes_);
    stats["UI Fonts/Atlas"] = static_cast<double>(FontAtlasBytes());
    stats["Config (UI)"] = static_cast<double>(Config::Instance().GetMemorySize());
}

std::size_t UI::FontAtlasBytes() const {
    // What the glyphs hold in memory: the atlas, the three fonts' glyph tables (a font
    // without an atlas counts its bare record) and the glyph texture when it is loaded.
    std::size_t fontBytes = atlas_ ? atlas_->GetMemorySize() : 0;
    if (atlas_)
        fontBytes += static_cast<std::size_t>(LoadedTextureBytes(atlas_->texture.GetAsset()));
    for (const UIFont& f : fonts_)
        fontBytes += sizeof(UIFont) + f.name.size() + f.path.size() * sizeof(wchar_t) +
                     f.glyphs.capacity() * sizeof(const UIGlyph*) +
                     f.byCodePoint.size() * (sizeof(std::pair<const std::uint32_t, const UIGlyph*>) + 32);
    return fontBytes;
}

void UI::AddStats(MemoryReport& report) const {
    std::uint64_t total = sizeof(UI);
    for (const auto& w : windows_)
        if (w)
            total += w->ComputeMemorySize();
    report.uiBytes += total;
    report.AddBytes("UI Fonts/Atlas", FontAtlasBytes());
    report.AddBytes("Config (UI)", Config::Instance().GetMemorySize());
    const UIMeshObjectTotals meshes = GetUIMeshObjectTotals();
    report.AddBytes("UI Render Objects", meshes.bytes);
    report.AddCount("UI Render Objects", meshes.count);
}

} // namespace yq::ui
