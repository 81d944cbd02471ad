// The client's Lua state (opening with its globals, closing, reloading, the close
// hook), the credits and error lists for scripts, and the "Client" Lua class.

#include "Studio/Client/Client.h"
#include "Studio/Client/ClientLuaEntries.h"
#include "Studio/Client/ClientWeb.h"

#include "Audio/AudioTypes.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"
#include "Core/System/System.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/UI/Input.h"
#include "MUI/UITypes.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/Render/SceneRendering.h"
#include "Studio/Render/ScreenEffects.h"

#include <lua.hpp>

#include <algorithm>

namespace yq::studio {

namespace {

// Publishes one engine object under a global name. A null pointer becomes nil, so a script can
// test the name before using it, and a name is never left holding an older object. One value is
// pushed and lua_setglobal pops it, so the stack ends as it began.
template <class T>
void SetGlobalObject(lua_State* L, const char* name, T* object) {
    if (object != nullptr)
        lua::Push(L, object);
    else
        lua_pushnil(L);
    lua_setglobal(L, name);
}

} // namespace

// The form ReloadClientLua uses. It passes on the shell's own registration callback; when the
// shell has set none, the std::function is empty and the other form registers the Client class
// itself.
bool Client::OpenClientLua() { return OpenClientLua(Shell().fillLua); }

// Opens the state in a fixed order: folders, classes, globals, bootstrap.lua, then the switch out
// of system script mode. Only a failed OpenLua stops it early. A later failure in registration or
// in setting the globals clears the result but lets the remaining steps run, so a false return can
// still leave an open state behind.
bool Client::OpenClientLua(const std::function<bool(Client&)>& fill) {
    YQ_LOG_INFO("Client::RegisterLua");
    // The version is noted once, cut to 32 bits, and the same member goes to SyncReset at the end.
    // The reset therefore names the version this opening began with, even if scriptsVersion_ moves
    // on while bootstrap.lua runs.
    mLuaScriptsVersion = static_cast<std::uint32_t>(scriptsVersion_);
    SetProcessState("Opening lua state");
    // Requests in flight hold references into the state being replaced.
    http_.Reset();
    // Without a tessary folder the scripts' own folder is the system scripts: an empty
    // folder would make the whole file system the script root.
    const FilePath& scripts = mTessaryFolder.IsEmpty() ? mScriptSysFolder : mTessaryFolder;
    // The first folder is the root for the world's scripts, the second the one for system scripts.
    // Nothing below may run after a failure here, since each later step works on the opened state.
    if (!mLuaState->OpenLua(scripts, mScriptSysFolder))
        return false;
    // A state opened in the middle of a frame (at start-up, a join, a reload) is in its
    // first frame now: its loads and callbacks until the next frame share that frame's
    // budgets, as every later frame's do.
    mLuaState->BeginFrame();
    bool ok = true;
    // A given callback takes over the whole registration: this function then neither registers the
    // Client class nor calls InitLua. Its return value becomes the result so far.
    if (fill) {
        // An exception must not leave this function: the globals, bootstrap.lua and the exit from
        // system script mode still have to follow.
        try {
            ok = fill(*this);
        } catch (const std::exception& e) {
            YQ_LOG_ERROR("Client Lua registration failed: {}", e.what());
            ok = false;
        }
    } else {
        try {
            RegisterClientLuaClass(mLuaState->L(), true);
        } catch (const std::exception& e) {
            YQ_LOG_ERROR("Client Lua registration failed: {}", e.what());
            ok = false;
        }
        // InitLua stands on the left of && on purpose. Written as "ok && InitLua()", a failed
        // class registration would skip it; in this order it runs in both cases and either failure
        // gives false.
        ok = mLuaState->InitLua() && ok;
    }
    // Fetched after the registration, just before use. lua_checkstack reports a stack that cannot
    // grow by returning false instead of raising a Lua error, which would have no protected call
    // around it here.
    lua_State* L = mLuaState->L();
    if (L != nullptr && lua_checkstack(L, 2)) {
        try {
            // The globals are set before bootstrap.lua so that it can already read them. Input,
            // Client and Cfg are addresses of existing objects and so are never nil; Audio, UI and
            // Scene are nil when the client runs without that part.
            SetGlobalObject(L, "Input", &Input::Get());
            SetGlobalObject(L, "Client", this);
            SetGlobalObject(L, "Audio", mAudio.get());
            SetGlobalObject(L, "UI", mUI.get());
            SetGlobalObject(L, "Cfg", &ui::Config::Instance());
            SetGlobalObject(L, "Scene", mScene.get());
        } catch (const std::exception& e) {
            YQ_LOG_ERROR("Client Lua globals failed: {}", e.what());
            ok = false;
        }
    }
    SetProcessState("Run bootstrap.lua");
    // Has to come before ExitSystemScriptMode, because bootstrap.lua is a system script. Without a
    // system scripts folder there is nothing to look it up in, and the step is left out.
    if (!mScriptSysFolder.IsEmpty())
        mLuaState->DoFile("bootstrap.lua");
    // From here on the state runs the tessary's and the server's scripts: no file
    // functions of the system scripts, and script names are the tessary's.
    mLuaState->ExitSystemScriptMode();
    mLuaState->Sync().SyncReset(mLuaScriptsVersion);
    SetProcessState("Open Lua done");
    return ok;
}

// Closes the state after its users have let go. Scene objects and label tables are dropped first
// because a reference into a Lua state can only be released while that state still exists; closing
// first would leave them with a dead pointer.
void Client::UnregisterLua() {
    SetProcessState("Closing lua state");
    YQ_LOG_INFO("Client::UnregisterLua");
    if (mScene)
        mScene->DestroyAllObjects();
    // Table-form screen labels hold references into the state: they go with it.
    DropScreenLabelTables();
    mLuaState->CloseLua();
}

// Replaces the running state by a fresh one in two halves: everything up to UnregisterLua stops
// what the old scripts started, everything after it builds the new state and loads windows and
// scene scripts into it. mAudio and mScene may be null here; mUI and mLuaState have to exist.
void Client::ReloadClientLua() {
    ++mLuaGeneration;
    const double start = GetAppTime();
    // A snapshot of running totals. The same counters are read again at the end and subtracted, so
    // with 120 stat calls before and 150 after, the log line reports 30 for this reload.
    const FileSystem::OpCounters before = FileSystem::GetOpCounters();
    // Cleared before the work, not after it. A request raised while the new scripts load, for
    // example by a changed file, then stays set and leads to another reload instead of being lost.
    mLuaReloadRequested = false;
    if (mAudio)
        mAudio->StopAudio();
    if (mScene)
        mScene->ClearObjectsById(false);
    mUI->ClearInteractionState();
    // No completion callback of the old state may run in the new one.
    http_.Reset();
    // A screen colour the old scripts kept does not outlive them.
    if (ScreenColorEffect* screenColor = GetSceneRendering().screenColorEffect.get())
        screenColor->Clear();
    UnregisterLua();
    // Set back while no state is open, so bootstrap.lua and the scripts attached further down all
    // start counting from zero.
    GetFrameClock().time = 0;
    // UnregisterLua had the scene destroy its objects, so the root is set up again. This comes
    // before OpenClientLua, which publishes the scene as a global and runs the first script code.
    if (mScene)
        mScene->SetupRootObject();
    OpenClientLua();
    // Windows made by the old scripts go before the window files are loaded again; the other way
    // round, windows the new files create could be deleted with the old ones. Both steps need the
    // new state, so they follow OpenClientLua.
    mUI->DeleteScriptWindows();
    mUI->ReloadWindowLuaFiles();
    if (mScene) {
        // Two passes: the scripts are loaded first and attached to their objects only afterwards.
        mScene->LoadScripts();
        mScene->AttachAllScripts();
    }
    const FileSystem::OpCounters after = FileSystem::GetOpCounters();
    const FileSystem::OpCounters diff{after.stat - before.stat, after.open - before.open, after.dir - before.dir};
    YQ_LOG_INFO("ReloadClientLua done in {:.3f} s, {}", GetAppTime() - start, diff.ToString());
}

// Runs the shutdown steps in the order they depend on each other: the scripts' callback, the HTTP
// requests, the last messages to the server, then the UI. The Lua state itself is not closed here.
void Client::OnClose() {
    // Once: a second shutdown path must not call the scripts' last words again.
    if (closed_)
        return;
    // Set before the callback, not after it, so a script that causes another close from inside its
    // own OnClose finds the flag set and does not start the sequence a second time.
    closed_ = true;
    SetProcessState("Callbacks.OnClose");
    if (mLuaState->IsOpen())
        mLuaState->CallbackOnClose();
    // Follows the callback so that requests started by the scripts' last code are ended here as
    // well.
    http_.Shutdown();
    // What the callback queued for the server still leaves.
    SendMessages();
    if (mUI)
        mUI->Shutdown();
}

// Builds one text from the files in the Credits folder. The old text is cleared first, so calling
// it again does not double the credits, and each early return leaves them empty.
void Client::LoadCredits() {
    mCredits.clear();
    const FilePath& appData = Shell().appDataFolder;
    if (appData.IsEmpty())
        return;
    const FilePath folder = appData.JoinUTF8("Credits");
    if (!FileSystem::IsDirectory(folder))
        return;
    std::vector<FilePath> files;
    // Listing a folder can throw, for instance when it cannot be read. Missing credits are no
    // reason to stop the client, so this is logged and the text stays empty.
    try {
        files = FileSystem::ListDirectory(folder, {}, 1);
    } catch (const std::exception& e) {
        YQ_LOG_WARN("Credits: could not list '{}': {}", folder.ToUTF8(), e.what());
        return;
    }
    // The listed paths are relative to the folder and are joined to it again for reading. Entries
    // appear in the order the listing gives; nothing is sorted here.
    for (const FilePath& relative : files) {
        std::string text;
        // Read before the heading is written, so a file that cannot be read leaves no empty
        // section behind.
        if (!Assets::ReadTextFile(folder.JoinUTF8(relative.ToUTF8()).ToUTF8(), text))
            continue;
        // A file "Fonts.txt" becomes two line breaks, "======== Fonts ========", a line break and
        // then its text: GetStem drops the extension.
        mCredits += "\n\n======== ";
        mCredits += relative.GetStem().ToUTF8();
        mCredits += " ========\n";
        mCredits += text;
    }
}

// Works on its own list of strings, so trimming does not change what the log keeps. An entry "bad
// file\r\n" becomes "bad file"; one made only of line breaks becomes an empty string but stays in
// the list, so the number of entries is the log's.
std::vector<std::string> Client::GetErrors() {
    std::vector<std::string> errors = YQLog::Get().GetErrors();
    for (std::string& e : errors) {
        while (!e.empty() && (e.back() == '\n' || e.back() == '\r'))
            e.pop_back();
    }
    return errors;
}

// Can be called before a state exists or after it was closed: both give an empty string rather
// than an error.
std::string Client::ReadScriptText(const std::string& path) const {
    if (!mLuaState || !mLuaState->IsOpen())
        return {};
    return mLuaState->ReadScriptText(path);
}

// ---- the Lua class --------------------------------------------------------------------------------

namespace {
// Documentation text only, shared by HttpGet and HttpGetAuthed so that both describe the same
// callback.
constexpr const char* kResponse = "onResponse : fun(success : boolean, response : string, statusCode : integer)";

// The hosts HttpGet accepts, read from the list its check uses, so the description
// names every accepted host and no other (the list is a setting).
std::string MakerHostsText() {
    // Hosts "a" and "b" give "a, b", and an empty list gives an empty string. The text is built
    // while the class is registered, so a change of the list shows in the description only after
    // the next registration.
    std::string text;
    for (const std::string& host : MakerHosts()) {
        if (!text.empty())
            text += ", ";
        text += host;
    }
    return text;
}
// The callback of the two download functions. The asset is marked optional, so a script should
// test it before use.
constexpr const char* kDownloadResponse =
    "onResponse : fun(success : boolean, response : string, statusCode : integer, asset : Asset?)";

// Leaves one new table on the stack, with the strings under 1, 2, 3 and so on, and returns 1 as
// the number of results.
lua::StackReturn PushStrings(lua_State* L, const std::vector<std::string>& list) {
    // The size is only a hint for allocating ahead. Capping it at 1 << 20 (1,048,576) keeps the
    // cast to int in range; a longer list still goes in whole, as the table grows by itself.
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(list.size(), 1 << 20)), 0);
    lua_Integer i = 1;
    for (const std::string& s : list) {
        // Pushed with its length, so a string containing a zero byte is not cut short. The table
        // is then at -2, and lua_rawseti pops the string, which brings the table back to the top
        // for the next round.
        lua_pushlstring(L, s.data(), s.size());
        lua_rawseti(L, -2, i++);
    }
    return {1};
}
} // namespace

// An exact match, case included. Any other text, such as "edit" or an empty string, gives View, so
// a misspelled name never yields editing or debugging rights.
ClientPermission ClientPermissionFromText(const std::string& text) {
    if (text == "Edit")
        return ClientPermission::Edit;
    if (text == "DevDebug")
        return ClientPermission::DevDebug;
    return ClientPermission::View;
}

// One list of rows serves both the client's live class and the documentation-only one, so the two
// cannot drift apart. An exception from here is caught in OpenClientLua when it does the
// registration itself.
void RegisterClientLuaClass(lua_State* L, bool client) {
    // The entries exist in the client's state only; the documentation describes the
    // class in every state, marked as client-only.
    LuaClass<Client> cls = client ? LuaClass<Client>(L, "Client", LuaSides::Client)
                                  : LuaClass<Client>::DocOnly(L, "Client", LuaSides::Client);
    // Reading gives the server's grant; assigning asks the server for another one.
    cls.Prop(
        "permission : ClientPermission", "The current permission of the client.",
        [](const Client& c) { return static_cast<std::int32_t>(c.GetPermission()); },
        [](Client& c, lua::NumberEnum<ClientPermission> value) {
            // Any number is taken and cut to the 16 bits a permission has on the wire; a
            // value that is no permission then is ignored, as a refused one is.
            const auto bits = static_cast<std::uint16_t>(static_cast<std::uint32_t>(value.value));
            // Sees the value after the cut: 65537 arrives here as 1 and is judged as 1. The bits
            // are unsigned, so an upper limit is the only test needed before the cast to the enum.
            if (bits > std::uint16_t(ClientPermission::DevDebug))
                return;
            const auto wanted = static_cast<ClientPermission>(bits);
            // Only a change is asked for; scripts ask for debugging rights only while
            // a VR headset is held.
            if (wanted == c.GetPermission())
                return;
            // This rule covers assignments by scripts only. The key chord in CheckHotKeyCombos
            // sends its DevDebug request without looking for a headset.
            if (wanted == ClientPermission::DevDebug && c.GetVRDevice() == nullptr)
                return;
            c.SendRequestClientPermission(bits);
        });
    cls.Fn("GetID", {{}, {"int"}, "Returns the unique ID of this client."}, [](const Client& c) { return c.GetID(); });
    // Two forms each, so a call of any other shape (a third argument, a float line)
    // matches none and fails with the overload message.
    cls.Fn(
        "OpenScriptFile",
        {{"fileName : string", "lineNumber : int?"}, {}, "Opens the specified script file at the given line number."},
        [](Client& c, const std::string& fileName) { c.OpenScriptFile(fileName, 0); },
        [](Client& c, const std::string& fileName, std::int32_t line) { c.OpenScriptFile(fileName, line); });
    // Narrower than OpenScriptFile, which also accepts files of the system scripts folder. Here
    // the name is joined to the tessary folder and the resolved target must lie inside it; an
    // absolute path replaces the folder in that join and then has to pass the same test. Without a
    // line number, 0 is passed.
    cls.Fn("OpenTessaryScriptFile",
           {{"fileName : string", "lineNumber : int?"},
            {},
            "Opens the specified script file in tessary folder at the given line number."},
           [](Client& c, const std::string& fileName) { c.OpenTessaryScriptFile(fileName, 0); },
           [](Client& c, const std::string& fileName, std::int32_t line) { c.OpenTessaryScriptFile(fileName, line); });
    cls.Fn("GetTessaryURL", {{}, {"string"}, "Returns the current tessary URL."},
           [](const Client& c) { return c.GetTessaryURL(); });
    cls.Fn("NeedsRestartToOpen",
           {{"url : string"},
            {"boolean"},
            "True when a different world is already loaded in this app session, so opening url needs an app restart."},
           [](const Client& c, const std::string& url) { return c.NeedsRestartToOpen(url); });
    cls.Fn("SetTessaryURL", {{"url : string"}, {}, "Sets the current tessary URL without loading."},
           [](Client& c, const std::string& url) { c.SetTessaryURL(url); });
    // Takes no URL of its own, so a script calls SetTessaryURL first and then this.
    cls.Fn("LoadTessaryByURL", {{}, {}, "Loads the tessary at the current URL."},
           [](Client& c) { c.RequestLoadByUrl(); });
    cls.Fn("CancelLoadTessaryByURL", {{}, {}, "Cancels an in-progress load triggered by LoadTessaryByURL."},
           [](Client& c) { c.CancelLoadTessaryByURL(); });
    cls.Fn("GetTessaryURLBase", {{}, {"string"}, "Returns the base of the current tessary URL."},
           [](const Client& c) { return c.GetTessaryURLBase(); });
    // The method builds its result directly on the Lua stack and returns how many values it
    // pushed; StackReturn hands that count on to Lua.
    cls.Fn("GetTessaryURLParameters", {{}, {"table"}, "Returns the parameters of the current tessary URL as a table."},
           [](const Client& c, lua_State* L) { return lua::StackReturn{c.PushTessaryURLParameters(L)}; });
    cls.Fn("GetTessaryURLParametersRaw", {{}, {"string"}, "Returns the raw parameters of the current tessary URL."},
           [](const Client& c) { return c.GetTessaryURLParametersRaw(); });
    // Receives the state and the index of the first argument instead of a converted value, so the
    // method reads the parameter table in place on the stack.
    cls.Fn("GetTessaryURLWithParameters",
           {{"params : table"}, {"string"}, "Returns the full tessary URL with parameters."},
           [](const Client& c, lua::VarArgs a) { return c.GetTessaryURLWithParameters(a.L, a.first); });
    cls.Fn("ConnectToTessary", {{"url : string"}, {}, "Connects to the tessary server."},
           [](Client& c, const std::string& url) { c.ConnectToTessary(url); });
    cls.Fn("GetConnectionStatus", {{}, {"string"}, "Returns the connection status."},
           [](const Client& c) { return c.GetConnectionStatus(); });
    cls.Fn("GetConnectionStatusDetailed", {{}, {"string"}, "Returns detailed connection status."},
           [](const Client& c) { return c.GetConnectionStatusDetailed(); });
    cls.Fn("GetEngineMismatchUrl",
           {{},
            {"string"},
            "Returns a URL for downloading the client build matching the server, or an empty string when the last "
            "connect was not refused for a build mismatch."},
           [](const Client& c) { return c.GetEngineMismatchUrl(); });
    cls.Fn("Disconnect",
           {{"reason : string?"}, {}, "Disconnects from the current server and returns to the Connect screen."},
           // The documentation marks the reason optional, but the bound form takes a string: a call
           // without one gets the argument error.
           [](Client& c, const std::string& reason) { c.DisconnectByUser(reason); });
    cls.Fn("GetPing", {{}, {"int"}, "Returns the current ping to the server."},
           [](const Client& c) { return c.GetPing(); });
    cls.Fn(
        "GetSceneMsgsInQueue",
        {{}, {"int"}, "Returns the number of received scene stream messages waiting in the client's processing queue."},
        [](const Client& c) { return static_cast<std::uint64_t>(c.GetSceneMsgsInQueue()); });
    cls.Fn("IsInitialAssetSyncDone",
           {{},
            {"boolean"},
            "Returns true once every tessary asset requested at connect time has synced in (also true when not "
            "connected). The global callback onInitialAssetSyncDone(complete) fires when it flips to true."},
           [](const Client& c) { return c.IsInitialAssetSyncDone(); });
    // This helper and the other "Rows" calls below add their entries to the same class object, so
    // they have to run before cls.Register().
    ClientRenderDiagnosticsRows(cls);
    cls.Fn(
        "SignIn",
        {{},
         {},
         "Starts maker sign-in (Keycloak/OIDC, OAuth device grant). Fire-and-forget and non-blocking: poll "
         "GetAuthPrompt() for the code and URL to show, then GetAuthStatus() for the result and GetAuthError() for a "
         "failure."},
        [](Client& c) { c.SignIn(); });
    cls.Fn("SignOut",
           {{}, {}, "Revokes and clears the local maker session, returning the client to anonymous. Desktop only."},
           [](Client& c) { c.SignOut(); });
    cls.Fn(
        "GetAuthStatus",
        {{}, {"string"}, "Returns the signed-in maker id, or an empty string when signed out. Local read, no network."},
        [](const Client& c) { return c.GetAuthStatus(); });
    cls.Fn("GetAuthPrompt",
           {{},
            {"string"},
            "While a sign-in waits on the browser: the user code and the URL to open, tab-separated. Empty otherwise."},
           [](const Client& c) { return c.GetAuthPrompt(); });
    cls.Fn("GetAuthError", {{}, {"string"}, "Why the last sign-in ended without a session, or an empty string."},
           [](const Client& c) { return c.GetAuthError(); });
    cls.Fn(
        "StartAISession",
        {{},
         {"string"},
         "Starts a local AI session: preflights Python 3 and the Claude Code CLI, ensures the engine MCP server and "
         "loopback bridge are running, refreshes the agent files in the tessary folder, and opens a terminal. Returns "
         "a status string whose first token (up to ':') is a stable code: OK, NO_TERMINAL, MISSING_PYTHON, "
         "MISSING_CLAUDE, UNSUPPORTED. On MISSING_* nothing is started."},
        [](Client& c) { return c.StartAISession(); });
    // Despite its name, path is a fixed key: Client::OpenFolder accepts exactly "Tessary Scripts"
    // and returns false for everything else, also while no tessary folder is set. A script
    // therefore cannot open a folder of its choice.
    cls.Fn("OpenFolder", {{"path : string"}, {"opened : boolean"}, "Opens the specified folder in the file explorer."},
           [](Client& c, const std::string& path) { return c.OpenFolder(path); });
    ClientSkyRows(cls);
    cls.Fn("GetNetworkThrottlingNow", {{}, {"boolean"}, "Returns true if network is throttling now."},
           [](const Client& c) { return c.GetNetworkThrottlingNow(); });
    ClientIntersectionRows(cls);
    ClientScreenLabelRows(cls);
    // CloseApp is static. The unnamed client parameter is there only so that scripts can call it
    // as a method, as with Restart and ChooseImage below.
    cls.Fn("CloseApp", {{}, {}, "Closes the application."}, [](Client&) { Client::CloseApp(); });
    cls.Fn("GetEULA", {{}, {"string"}, "Returns the End User License Agreement (EULA) text."},
           [](const Client& c) { return c.GetEula(); });
    ClientWindowRows(cls);
    ClientVRRows(cls);
    cls.Fn("IsUploadingFiles",
           {{},
            {"boolean"},
            "Returns true while assets are being sent to the server via AssetSync (e.g. a dropped file still "
            "uploading)."},
           [](const Client& c) { return c.IsUploadingFiles(); });
    cls.Fn("IsDownloadingFiles",
           {{}, {"boolean"}, "Returns true while assets are being received from the server via AssetSync."},
           [](const Client& c) { return c.IsDownloadingFiles(); });
    cls.Fn(
        "GetDragDropBlockedReason",
        {{},
         {"string"},
         "Why a file dragged in from the desktop cannot reach this app, ready to show to the user - or an empty string "
         "when it can. Windows refuses drag-and-drop from a lower-privileged process into a higher-privileged one, so "
         "running Studio as administrator or under a different user account than Explorer silently breaks every drop; "
         "this names that. Empty on every non-Windows platform."},
        [](Client& c) -> std::string { return c.GetDragDropBlockedReason(); });
    cls.Fn("Restart", {{}, {}, "Restarts the application."}, [](Client&) { system::Restart(); });
    // The platform's image picker (desktop systems have none: it logs an error).
    cls.Fn(
        "ChooseImage",
        {{},
         {},
         "Opens the device's own picker to take a photo or choose an image (iOS, Android, and browsers, where phones "
         "offer the camera). The image arrives like a dropped file: it is copied into .dropped-assets and "
         "events.assetsDropped fires on this client and, once it has synced, on the server. Returns at once; nothing "
         "arrives if the player cancels. Desktop apps have no picker and log an error."},
        [](Client&) { system::ShowImagePickerDialog(); });
    ClientChannelAndDeviceRows(cls);
    cls.Fn("GetCredits", {{}, {"string"}, "Returns the application credits."},
           [](const Client& c) { return c.GetCredits(); });
    // Each call fetches the errors again and fills a new table, so a script may change its copy
    // without affecting the log or a later call.
    cls.Fn("GetErrors", {{}, {"table"}, "Returns the error logs as a table."},
           [](const Client&, lua_State* L) { return PushStrings(L, Client::GetErrors()); });
    ClientShaderRows(cls);
    cls.Fn("CopyToClipboard", {{"text : string"}, {}, "Copies the specified text to the clipboard."},
           [](Client& c, const std::string& text) { c.CopyToClipboard(text); });
    cls.Fn("GetClipboardText", {{}, {"string"}, "Returns the current text from the clipboard."},
           [](Client& c) { return c.GetClipboardText(); });
    cls.Fn("OpenBrowserWithURL", {{"url : string"}, {}, "Opens the default web browser with the specified URL."},
           [](Client& c, const std::string& url) { c.OpenBrowserWithURL(url); });
    // Callbacks are taken as any value: a non-function is kept and simply never called.
    cls.Fn("HttpGet",
           {{"url : string", kResponse},
            {},
            "HTTP GET from the client. Only https:// URLs on the Halvorn platform hosts (" + MakerHostsText() +
                ") are accepted; anything else throws. No caller headers. onResponse runs on a later frame. Throws "
                "in the web client, which has no HTTP support."},
           [](Client& c, const std::string& url, lua::LuaRef onResponse) { c.HttpGet(url, std::move(onResponse)); });
    // The callback reference is moved on into the client, which then owns it. ReloadClientLua
    // resets http_ before it closes the state, so a reload drops waiting callbacks and the new
    // scripts have to send their requests again.
    cls.Fn(
        "HttpGetAuthed",
        {{"url : string", kResponse},
         {},
         "Client:HttpGet as the signed-in maker: the client's own sign-in token is sent as the bearer (script never "
         "sees it), refreshed first if it expired. Same platform-hosts-only rule as HttpGet. Signed out: onResponse "
         "gets (false, 'signed out', 401) without a request. Throws in the web client."},
        [](Client& c, const std::string& url, lua::LuaRef onResponse) { c.HttpGetAuthed(url, std::move(onResponse)); });
    // The cache lies in the tessary folder, so it changes with the world. PurgeSyncedScriptFiles
    // deletes only Lua and shader files there, and images cached on an earlier visit are still
    // found on the next one.
    cls.Fn(
        "HttpDownload",
        {{"url : string", "fileName : string", kDownloadResponse},
         {},
         "Downloads an image from a platform https:// URL into the client tessary folder's Cache/Http/<fileName> "
         "and registers it as an Image asset, handed to onResponse. fileName must be a plain name ending in "
         ".png/.jpg/.jpeg/.webp (the formats the engine decodes). A file already in the cache is handed back without "
         "a request (response 'cached'), so use the platform's immutable timestamped file names as the key. Pair it "
         "for drawing with YQ:MakeTextureForImage(asset). Throws in the web client."},
        [](Client& c, const std::string& url, const std::string& fileName, lua::LuaRef onResponse) {
            c.HttpDownload(url, fileName, std::move(onResponse));
        });
    cls.Fn(
        "HttpDownloadToClientCache",
        {{"url : string", "fileName : string", kDownloadResponse},
         {},
         "Downloads an image from a platform https:// URL into persistent UserData/ClientCache/Http/WorldCovers/"
         "<fileName>, outside the tessary, and registers it as an Image asset. A file already in the cache is handed "
         "back without a request (response 'cached'). Intended for client startup UI; assets in this source are never "
         "synchronized with a world. Throws in the web client."},
        [](Client& c, const std::string& url, const std::string& fileName, lua::LuaRef onResponse) {
            c.HttpDownloadToClientCache(url, fileName, std::move(onResponse));
        });
    cls.Fn("ReleaseClientCacheResources",
           {{},
            {},
            "Releases loaded CPU and GPU resources owned by Client Cache assets while retaining their persistent files "
            "and asset registrations. The resources load again on demand."},
           [](Client& c) { c.ReleaseClientCacheResources(); });
    cls.Fn("ReloadPage", {{"fromCache : boolean"}, {}, "Reloads the current web page, WASM-only."},
           [](Client& c, bool fromCache) { c.ReloadPage(fromCache); });
    ClientDrawRows(cls);
    // Stays last: a new entry belongs above it, whether written here or added by one of the
    // helpers.
    cls.Register();
}

} // namespace yq::studio
