// The YQ class: its entries and its Lua class, one row per entry.
//
// Index: the entry bodies (log, application, side) - LuaReg, one row per entry in
// documentation order - SetGlobal.

#include "Studio/App/YQ.h"

#include "Core/Asset/Asset.h"
#include "Core/CommandLine.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/LuaTableArg.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"
#include "Core/Script/ScriptVars.h"
#include "Core/System/System.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQType.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/Context.h"
#include "Studio/App/MemoryReportCollect.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace yq::studio {

namespace {

// Expects the target table on top of the stack and leaves it there: the push moves it to index -2,
// and lua_setfield pops the value again. The length is passed along, so a value may hold NUL bytes
// and needs no terminator, which a string_view does not promise. The key, by contrast, is a plain
// C string.
void SetStringField(lua_State* L, const char* key, std::string_view value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

} // namespace

// The one object is built on the first call, and C++ makes that first construction happen once
// even if several threads arrive together. Its address does not change afterwards, which SetGlobal
// relies on when it hands the pointer to a Lua state.
YQ& YQ::Instance() {
    static YQ instance;
    return instance;
}

// ---- log and statistics -------------------------------------------------------------------

lua::StackReturn YQ::GetLogs(lua_State* L, std::int64_t fromId) const {
    // Copied under the store's lock; the Lua values are built after it is released.
    const std::vector<YQLog::Entry> entries =
        YQLog::Get().GetEntriesSince(fromId < 0 ? 0 : static_cast<std::uint64_t>(fromId));
    // At the deepest point three slots are in use: the result table, the row being filled and one
    // field value. Lua does not grow its stack on a push, so the room has to be reserved before
    // the first one.
    lua::EnsureStack(L, 4);
    // The entry count goes in as the array size hint, so the table does not have to be regrown
    // while the rows are added. An empty log gives an empty table, not nil.
    lua_createtable(L, static_cast<int>(entries.size()), 0);
    lua_Integer i = 0;
    for (const YQLog::Entry& e : entries) {
        // Each row has two named fields, hence no array slots and two hash slots. It sits above
        // the result table until lua_rawseti stores it.
        lua_createtable(L, 0, 2);
        SetStringField(L, "msg", e.text);
        lua_pushinteger(L, e.type);
        lua_setfield(L, -2, "typ");
        // The counter is raised before it is used, so the first row lands at index 1, where Lua
        // sequences start. The call pops the row, leaving the result table on top for the next
        // round and for the return.
        lua_rawseti(L, -2, ++i);
    }
    return lua::StackReturn{1};
}

// The store counts ids as unsigned 64-bit values while Lua integers are signed, hence the cast.
// GetLogs converts the other way and turns a negative id into 0, so a script can pass -1 to ask
// from the start.
std::int64_t YQ::NewLogId() const { return static_cast<std::int64_t>(YQLog::Get().GetLastEntryId()); }

// Only the timer's duration is handed out; the other data the store may return with it is dropped
// here.
double YQ::GetLogTime(const std::string& name) const { return YQLog::Get().GetTimer(name).duration; }

lua::StackReturn YQ::GetLogTimers(lua_State* L, const std::string& prefix) const {
    const std::vector<YQLog::NamedTimer> timers = YQLog::Get().GetTimersWithPrefix(prefix);
    lua::EnsureStack(L, 3);
    lua_createtable(L, static_cast<int>(timers.size()), 0);
    lua_Integer i = 0;
    for (const YQLog::NamedTimer& t : timers) {
        lua_pushlstring(L, t.name.data(), t.name.size());
        lua_rawseti(L, -2, ++i);
    }
    return lua::StackReturn{1};
}

double YQ::GetLogValueOr(const std::string& name, double defaultValue) const {
    // The default passes through the store's 32-bit float like a stored value would.
    return static_cast<double>(YQLog::Get().GetValue(name, static_cast<float>(defaultValue)));
}

// Stands behind the Lua call that leaves out the default. A missing name then reads as 0, which a
// script cannot tell from a stored 0; passing a default that never occurs as a value makes the
// difference visible.
double YQ::GetLogValue(const std::string& name) const { return GetLogValueOr(name, 0.0); }

// The method can be const because the value goes into the log store and not into this object.
// Narrowing to float loses digits: whole numbers are exact only up to 16777216, so 16777217 reads
// back as 16777216. Large byte counts and ids are affected by this.
void YQ::SetLogValue(const std::string& name, double value) const {
    YQLog::Get().SetValue(name, static_cast<float>(value));
}

// Unlike the list-shaped results, this table is keyed by name. Scripts have to walk it with pairs,
// and the order they see is not the order of the vector.
lua::StackReturn YQ::GetLogValuesWithPrefix(lua_State* L, const std::string& prefix) const {
    const std::vector<std::pair<std::string, float>> values = YQLog::Get().GetValuesWithPrefix(prefix);
    lua::EnsureStack(L, 4);
    // All entries go to the hash part, so the count is passed as the second size hint and the
    // array part stays empty.
    lua_createtable(L, 0, static_cast<int>(values.size()));
    for (const auto& [name, value] : values) {
        lua_pushlstring(L, name.data(), name.size());
        lua_pushnumber(L, static_cast<lua_Number>(value));
        // With the key at -2 and the value at -1, the table is at -3. The call pops both, so the
        // stack is level again after each pair. It is a raw set, which is enough for a new table
        // that has no metatable.
        lua_rawset(L, -3);
    }
    return lua::StackReturn{1};
}

std::string YQ::GetStrLogValue(const std::string& name) const { return YQLog::Get().GetStrValue(name); }

// ---- application and system ----------------------------------------------------------------

bool YQ::IsClientApp() const { return kHasClient && !kHasServer; }
// The three answers come from two build constants, not from the Lua state that asks. With both
// constants set, IsClientApp and IsServerApp are both false and only IsStudioApp is true. Code
// that needs to know which side a script runs on has to use the side given to LuaReg.
bool YQ::IsServerApp() const { return kHasServer && !kHasClient; }
bool YQ::IsStudioApp() const { return kHasClient && kHasServer; }

double YQ::GetDebugTime() const { return GetAppTime(); }

// This is the context's own pointer, passed on without a check, so it is null for as long as the
// context has none.
const CommandLine* YQ::GetCommandLine() const { return GetContext().commandLine; }

lua::StackReturn YQ::GetVersion(lua_State* L) const {
    lua::EnsureStack(L, 3);
    // The five hash slots match the five fields set below; the number is only a hint, but it
    // should follow when a field is added.
    lua_createtable(L, 0, 5);
    SetStringField(L, "version", build::VersionText());
    SetStringField(L, "branch", build::GitBranch());
    SetStringField(L, "hash", build::GitHash());
    SetStringField(L, "time", build::BuildTime());
    SetStringField(L, "config", build::ConfigurationText());
    return lua::StackReturn{1};
}

// Two Lua names lead to this body, GetSystem and GetHostSystem, so a change here shows up in both.
std::int64_t YQ::GetSystem() const { return system::GetSystemId(); }

// Desktop builds run on no special device (Device.Generic).
std::int64_t YQ::GetDevice() const { return 0; }

bool YQ::IsDebuggerPresent() const { return system::IsDebuggerAttached(); }

// ---- diagnostics -----------------------------------------------------------------------------

lua::StackReturn YQ::GetYQLuaBindings(lua_State* L) const {
    // The table comes back as a reference and not as a value on the stack. It has to be pushed
    // before StackReturn{1} can count it as the result.
    lua::LuaRef table = LuaDocClass::BindingsToTable(L);
    lua::EnsureStack(L, 1);
    table.Push(L);
    return lua::StackReturn{1};
}

// Names and values go into one flat list in which each name is followed by its number as text. An
// enum with A = 0 and B = 5 gives { "A", "0", "B", "5" }, so a script steps through it two at a
// time. An unknown name gives an empty table rather than an error.
lua::StackReturn YQ::GetEnumValues(lua_State* L, const std::string& enumName) const {
    // Copied out first: the Lua values are built from the copy.
    std::vector<std::pair<std::string, std::int64_t>> values;
    // Going through c_str() cuts the name at its first NUL byte, the same rule TypeInt follows. An
    // id of 0 means that no type was found.
    const std::uint16_t id = YQTypeFindByName(std::string_view(enumName.c_str()));
    // The id is tested before the lookup, and the lookup may still give null. In either case the
    // loop is skipped and the list stays empty.
    if (const YQTypeInfo* info = id != 0 ? YQTypeGetInfo(id) : nullptr) {
        // The loop follows enumValues and uses enumByValue only to find the name, so the output
        // keeps the order of enumValues whatever order the lookup container has.
        for (std::int64_t v : info->enumValues) {
            auto it = info->enumByValue.find(v);
            // A value without a registered name is left out altogether. Emitting the number alone
            // would shift every later pair by one and break the name, number rhythm of the list.
            if (it != info->enumByValue.end())
                values.emplace_back(it->second, v);
        }
    }
    lua::EnsureStack(L, 3);
    // Two elements per value, so ten values ask for 20 slots. The cap of 1048576 limits only the
    // space reserved up front and keeps the size well inside an int; a longer list would still be
    // stored in full, as Lua grows the table when needed.
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(values.size() * 2, 1u << 20)), 0);
    lua_Integer i = 0;
    for (const auto& [name, value] : values) {
        lua_pushlstring(L, name.data(), name.size());
        lua_rawseti(L, -2, ++i);
        // The number is sent as decimal text so that the list holds strings only, as the
        // documented string[] says. A script has to apply tonumber before it can calculate with
        // it. The string must stay alive until the push below has copied it.
        const std::string number = std::to_string(value);
        lua_pushlstring(L, number.data(), number.size());
        lua_rawseti(L, -2, ++i);
    }
    return lua::StackReturn{1};
}

// Gives three Lua results in a fixed order: bytes by name, counts by name, and a table of bytes
// and count for each resource type. All of them come from one report, so the figures belong to the
// same collection, apart from the Lua heap size added afterwards.
lua::StackReturn YQ::GetMemoryUsage(lua_State* L) const {
    const Context& context = GetContext();
    // The source callback is optional in the context. When it is set, its result is handed to the
    // collector; otherwise the collector runs without arguments.
    const MemoryReport report =
        context.memoryReportSources ? CollectMemoryReport(context.memoryReportSources()) : CollectMemoryReport();
    // Held in a local map because an entry for the Lua heap is added next. Lua gives that size in
    // two parts, whole kilobytes and the remaining bytes: 300 and 512 make 300 * 1024 + 512 =
    // 307712. Widening to 64 bits before the multiplication keeps a large heap from overflowing an
    // int.
    std::map<std::string, std::uint64_t> bytes = report.GetAllBytes();
    // The calling state's heap as its collector counts it.
    bytes["Lua VM"] = static_cast<std::uint64_t>(lua_gc(L, LUA_GCCOUNT)) * 1024u +
                      static_cast<std::uint64_t>(lua_gc(L, LUA_GCCOUNTB));
    const std::map<std::string, std::uint64_t> counts = report.GetAllCounts();
    // Six slots is the exact peak, reached while the third table is filled: the two finished maps,
    // the type table, a type name, its row and one field value. Another nested level or a further
    // result needs a larger number.
    lua::EnsureStack(L, 6);
    // Leaves exactly one new table on the stack per call, so the order of the calls below is the
    // order of the Lua results.
    auto pushMap = [L](const std::map<std::string, std::uint64_t>& m) {
        lua_createtable(L, 0, static_cast<int>(m.size()));
        for (const auto& [name, n] : m) {
            lua_pushlstring(L, name.data(), name.size());
            lua::Push(L, n);
            lua_rawset(L, -3);
        }
    };
    // The bytes have to be pushed before the counts, since scripts take the results by position.
    // The two tables look alike, so a swap would cause no error, only wrong readings.
    pushMap(bytes);
    pushMap(counts);
    lua_createtable(L, 0, static_cast<int>(report.resourcesByType.size()));
    for (const auto& [name, usage] : report.resourcesByType) {
        lua_pushlstring(L, name.data(), name.size());
        // The type name already lies below this row as its key. Both stay on the stack while the
        // two fields are set, and the lua_rawset at the end of the loop takes them together.
        lua_createtable(L, 0, 2);
        lua::Push(L, usage.bytes);
        lua_setfield(L, -2, "bytes");
        lua_pushinteger(L, usage.count);
        lua_setfield(L, -2, "count");
        // The row is the value at -1 and the type name the key at -2, which puts the type table at
        // -3. After this only the three result tables remain.
        lua_rawset(L, -3);
    }
    // The count has to match the three tables left on the stack. With a smaller one the first
    // table would be lost, because Lua takes results from the top.
    return lua::StackReturn{3};
}

// ---- side-dependent answers -------------------------------------------------------------------

bool YQ::ClientId(bool side, std::int64_t& out) {
    // The client pointer is read on each call and not kept, so the answer follows the context when
    // a client appears or goes away.
    const Client* client = GetContext().appClient;
    // The server side is refused even when a client exists in the same process, as it can in a
    // build that has both. On false, out is left as it was, so callers must look at the return
    // value first.
    if (side || client == nullptr)
        return false;
    out = client->GetClientID();
    return true;
}

std::string YQ::GetLuaGCMode(lua_State* L) {
    // The mode is taken from the engine's wrapper around this Lua state and not from Lua itself. A
    // switch made by a script through collectgarbage() is therefore not seen here.
    const LuaState* state = LuaState::FromLuaState(L);
    if (state == nullptr)
        throw std::runtime_error("YQ:GetLuaGCMode: not an engine Lua state");
    // The name returned is meant to be fed back to SetLuaGCMode, so a script can save the mode,
    // change it and restore it later.
    return LuaState::GCModeName(state->GetGCMode());
}

void YQ::SetLuaGCMode(lua_State* L, const std::string& mode) {
    // The state is looked up before the text is examined, so on a state the engine does not know,
    // this error comes first even when the mode name is wrong too.
    LuaState* state = LuaState::FromLuaState(L);
    if (state == nullptr)
        throw std::runtime_error("YQ:SetLuaGCMode: not an engine Lua state");
    // Parsing gives an empty optional for an unknown name, and the throw below then leaves before
    // SetGCMode is reached. A bad name therefore does not alter the current mode.
    const std::optional<LuaGCMode> parsed = LuaState::ParseGCMode(mode);
    // The text goes back unchanged, NUL bytes included (a runtime error's text would
    // end at the first one).
    if (!parsed)
        throw lua::LuaErrorText{"YQ:SetLuaGCMode: unknown mode '" + mode +
                                "', expected 'generational' or 'incremental'"};
    // The change goes through the engine's state object, which is also where GetLuaGCMode reads,
    // so the two stay in step.
    state->SetGCMode(*parsed);
}

std::string YQ::GetScript(bool side, const std::string& fileName) {
    const Context& context = GetContext();
    // Stays null when the requested side has no server or client object. There is no fallback to
    // the other side: a server script in a process without a server gets an empty string, even if
    // a client is present.
    LuaState* state = nullptr;
    if (side && context.appServer != nullptr)
        state = context.appServer->GetLuaState();
    else if (!side && context.appClient != nullptr)
        state = context.appClient->GetLuaState();
    // The reader refuses absolute names, drive letters, ".." and links out of the roots;
    // a name with a NUL byte would name a shorter file than the script wrote.
    if (state == nullptr || fileName.find('\0') != std::string::npos)
        return std::string();
    // The state of the script's own side does the reading, so the name is resolved by the rules of
    // that side.
    return state->ReadScriptText(fileName);
}

// Leaves one table on the stack and returns nothing; the Lua entry that calls it reports the
// single result. The first two folders come from the context and are tried on both sides, the rest
// depend on the side and on its server or client object being there.
void YQ::PushFolders(lua_State* L, bool side) {
    const Context& context = GetContext();
    lua::EnsureStack(L, 3);
    // Eight is a size hint with a little room: the server branch, the longer one, can set seven
    // keys at most, counting the two common ones.
    lua_createtable(L, 0, 8);
    auto set = [L](const char* key, const FilePath& path) {
        // An empty path leaves its key out, so a script sees nil and can write "if folders.persist
        // then". An empty string would count as true in Lua.
        if (!path.IsEmpty())
            SetStringField(L, key, path.ToUTF8());
    };
    set("appData", context.appDataPath);
    set("userData", context.userDataPath);
    // Without a server object on this side, the table ends with the common keys. The client branch
    // is not tried instead, because the else belongs to the test of side.
    if (side) {
        if (const Server* server = context.appServer) {
            set("tessary", server->GetTessaryFolder());
            set("voxels", server->GetVoxelsFolder());
            set("sysScripts", server->GetSystemScriptsFolder());
            // The server decides whether the key appears, but the path comes from the context.
            // Even when the server says yes, an empty context path still leaves the key out.
            if (server->RunsFromPersistFolder())
                set("persist", context.persistPath);
            set("commonAssets", context.commonAssetsPath);
        }
    } else if (const Client* client = context.appClient) {
        set("tessary", client->GetTessaryFolder());
        set("sysScripts", client->GetSystemScriptsFolder());
    }
}

// Needs neither the object nor a Lua state, so it can be called from C++ as well. For an unknown
// name it passes on the lookup's result, which GetEnumValues treats as "no type" when it is 0.
std::int64_t YQ::TypeInt(const std::string& typeName) {
    const std::string_view name(typeName.c_str()); // a name ends at its first NUL
    return YQTypeFindByName(name);
}

// ---- documentation rows, in documentation order ------------------------------------------------

void YQ::LuaReg(lua_State* L, bool onServer) {
    // The side is fixed here, once for each registration, and the lambdas below capture it by
    // value. They run long after this function has returned, so a reference to a local would
    // dangle. The YQ object itself is one for the whole process and cannot tell which state is
    // calling.
    const bool side = onServer;
    // The class is registered for both sides, so the same rows exist in server and client states.
    // What differs between them is the captured side, not the set of entries.
    LuaClass<YQ> cls(L, "YQ", LuaSides::Both);
    // The entries written as function objects take the object as their first argument, so
    // a call without it fails as any argument does; the member functions name the receiver.
    auto fnObject = [&cls](const char* name, LuaDocForm form, auto f) {
        // The form and the function object are taken by value and moved on, so each row hands over
        // its own documentation and body. The helper captures cls by reference, which is fine
        // because it is used only inside this function.
        cls.Fn(name, std::move(form), lua::AsArgumentReceiver(std::move(f)));
    };
    // A field and not a method, so scripts write YQ.clientID without parentheses. The empty
    // optional is what turns a false from ClientId into nil; returning the local id instead would
    // show a misleading 0.
    cls.Readonly("clientID : number : readonly",
                 "The connected client's ID when accessed from a client Lua state; nil on the server.",
                 [side](const YQ&) -> std::optional<std::int64_t> {
                     std::int64_t id = 0;
                     if (YQ::ClientId(side, id))
                         return id;
                     return std::nullopt;
                 });
    // Entries that do not depend on the side are bound straight to a member function. A body that
    // needs the side has to go through a lambda, because a member pointer has nowhere to keep it.
    cls.Fn("GetLogs",
           {{"fromId : number"},
            {"table"},
            "Returns a table of new log messages since the given log ID. Each log entry is a table with 'msg' and "
            "'typ' fields."},
           &YQ::GetLogs);
    cls.Fn("NewLogId",
           {{},
            {"number"},
            "Returns the latest log ID. This can be used as 'fromId' in GetLogs to get new logs since this point."},
           &YQ::NewLogId);
    // This and the next two rows give the same answer in every Lua state of the process. OnServer
    // and OnClient below receive the side of the registering state instead.
    cls.Fn("IsClientApp", {{}, {"bool"}, "Returns true if running in client context."}, &YQ::IsClientApp);
    cls.Fn("IsServerApp", {{}, {"bool"}, "Returns true if running in server context."}, &YQ::IsServerApp);
    cls.Fn("IsStudioApp", {{}, {"bool"}, "Returns true if running in studio context."}, &YQ::IsStudioApp);
    // The object parameter is unnamed because the body does not use it. It must still be in the
    // signature, since a colon call passes YQ as the first argument.
    fnObject("OnServer", {{}, {"bool"}, "Returns true if script calling this function is running on the server."},
           [side](const YQ&) { return YQ::OnServer(side); });
    fnObject("OnClient", {{}, {"bool"}, "Returns true if script calling this function is running on the client."},
           [side](const YQ&) { return YQ::OnClient(side); });
    cls.Fn("GetDebugTime", {{}, {"number"}, "Returns the current debug time in seconds."}, &YQ::GetDebugTime);
    // No side is captured: the calling lua_State is enough to find the engine state whose
    // collector is meant.
    fnObject("GetLuaGCMode",
           {{},
            {"string"},
            "Garbage-collector mode of the Lua state this call runs in (the server's on the server, the client's on a "
            "client): 'generational' (the engine default) or 'incremental'. Reports the mode set through the engine "
            "(the --lua-gc-mode command-line option or SetLuaGCMode), so switch modes with SetLuaGCMode rather than "
            "collectgarbage() to keep the two in step."},
           [](lua_State* L, const YQ&) { return YQ::GetLuaGCMode(L); });
    fnObject("SetLuaGCMode",
           {{"mode : string"},
            {},
            "Switches the garbage collector of the calling Lua state to 'generational' or 'incremental', each with "
            "Lua 5.4's default tuning. The choice is kept by the engine for the rest of the process, so it survives "
            "Server:LuaReset() and script reloads. Generational is the default because script garbage is mostly "
            "short-lived and the incremental collector made whichever script allocated pay for its steps: on the "
            "server of one world, all script updates together took 16.2 ms per frame with the incremental collector "
            "and 3.4 ms per frame with the generational one. Errors on any other mode name."},
           [](lua_State* L, const YQ&, const std::string& mode) { YQ::SetLuaGCMode(L, mode); });
    fnObject("GetDisplayScale",
           {{},
            {"number"},
            "OS scale of the display the app window is currently on that is NOT already reflected in window "
            "coordinates (1.0 = 100%, 1.5 = 150%, ...). On Apple platforms Retina pixel density is excluded (the "
            "window is in points), so a Retina Mac reports 1.0. Published by the platform owner each frame, so it "
            "follows display changes. 1.0 on the server or a windowless client."},
           [](const YQ&) { return YQ::GetDisplayScale(); });
    fnObject("GetSafeArea",
           {{},
            {"table"},
            "Safe area of the app window in window pixels as { x, y, w, h } - the region not covered by notches, "
            "camera cutouts, rounded corners or system UI. Equals the whole window when there is nothing to avoid; "
            "w=h=0 on the server or a windowless client. HUD windows already respect it automatically (see "
            "UI:GetSafeAreaInsets); query this for custom drawing that must stay visible."},
           [](lua_State* L, const YQ&) {
               // The helper puts its table on the stack and StackReturn{1} declares the top value
               // as the result. Any helper used this way must leave its table on top, or the
               // script would receive some other value. The other Push entries below follow the
               // same pattern.
               YQ::PushSafeArea(L);
               return lua::StackReturn{1};
           });
    fnObject("GetDisplayUsableArea",
           {{},
            {"table"},
            "Usable area of the display the app window is currently on, as { x, y, w, h } in desktop pixels - the "
            "desktop minus taskbar / dock / menu bar, i.e. the largest a WINDOW can be there. Published by the "
            "platform owner each frame, so it follows the window to another display. w=h=0 on the server or a "
            "windowless client. Use it to filter a windowed-resolution list; exclusive full-screen modes come from "
            "GetVideoModes() instead."},
           [](lua_State* L, const YQ&) {
               YQ::PushDisplayUsableArea(L);
               return lua::StackReturn{1};
           });
    cls.Fn("GetCommandLine", {{}, {"CommandLine"}, "Returns the command line arguments."}, &YQ::GetCommandLine);
    // The side chosen at registration picks whose state reads the file. A refused or NUL-bearing
    // name gives an empty string, not an error, so scripts have to test for "".
    fnObject("GetScript", {{"fileName : string"}, {"string"}, "Returns the content of the specified script file."},
           [side](const YQ&, const std::string& name) { return YQ::GetScript(side, name); });
    cls.Fn("GetVersion",
           {{},
            {"table"},
            "Returns the build version as a table with 'version' (major.minor.build), 'branch', 'hash', 'time' and "
            "'config' fields."},
           &YQ::GetVersion);
    fnObject("GetFolders",
           {{},
            {"table"},
            "Folders this side of the app uses, as a table of absolute path strings keyed by 'appData' (the app's "
            "Resources folder), 'userData', 'tessary', 'sysScripts', plus on the server 'voxels' (Tessary/Voxels), "
            "'persist' (only when the server runs from a persist folder), and either 'commonAssets' (local common "
            "assets folder, when used) or 's3CommonAssetsCache' (local mirror of the S3 common assets, when they "
            "come from S3). Keys that do not apply to this side or configuration are absent."},
           [side](lua_State* L, const YQ&) {
               // The side has to be handed on here, because the lua_State alone is not used to
               // work out which folders apply.
               YQ::PushFolders(L, side);
               return lua::StackReturn{1};
           });
    cls.Fn("GetSystem", {{}, {"System"}, "Returns the system id."}, &YQ::GetSystem);
    // The same body as GetSystem: native builds run on the system they report.
    cls.Fn("GetHostSystem",
           {{},
            {"System"},
            "The operating system underneath the app. Same as GetSystem() on native builds; in the browser (where "
            "GetSystem() is System.WebBrowser) this is the OS the browser runs on - iOS, Android, Windows, MacOS, "
            "Linux or ChromeOS - never WebBrowser. System.Unknown when the browser does not say. Use it for per-OS "
            "budgets and workarounds; for 'is this a phone/tablet UI' gate on touch instead."},
           &YQ::GetSystem);
    cls.Fn("GetDevice", {{}, {"Device"}, "Returns the device id."}, &YQ::GetDevice);
    cls.Fn("IsDebuggerPresent",
           {{}, {"bool"}, "Returns true if a debugger is currently attached to this process (server or client)."},
           &YQ::IsDebuggerPresent);
    cls.Fn("GetLogTime",
           {{"name : string"}, {"number"}, "Returns the time in seconds for the log timer with the given name."},
           &YQ::GetLogTime);
    cls.Fn("GetLogTimers",
           {{"namePrefix : string"},
            {"table"},
            "Returns a table of log timers whose names start with the given prefix. Each entry is a table with "
            "'name' and 'time' fields."},
           &YQ::GetLogTimers);
    // Two C++ bodies share one Lua name and one documentation form: GetLogValueOr takes the
    // default, GetLogValue does without it and falls back to 0. The types in the form must suit
    // both, which is why defaultVal is marked optional.
    cls.Fn("GetLogValue",
           {{"name : string", "defaultVal : number?"},
            {"number"},
            "Returns the value of the log variable with the given name, or defaultVal if it doesn't exist."},
           &YQ::GetLogValueOr, &YQ::GetLogValue);
    cls.Fn("SetLogValue",
           {{"name : string", "value : number"}, {}, "Sets the value of the log variable with the given name."},
           &YQ::SetLogValue);
    cls.Fn("GetLogValuesWithPrefix",
           {{"namePrefix : string"},
            {"table"},
            "Returns a table (name -> value) of all log values whose name starts with the given prefix. For dynamic "
            "key sets like per-RPC-function traffic counters."},
           &YQ::GetLogValuesWithPrefix);
    cls.Fn("GetStrLogValue",
           {{"name : string"},
            {"string"},
            "Returns the string log value with the given name (multi-line summaries such as "
            "Renderer/ScanPhaseSummary), or an empty string if it doesn't exist."},
           &YQ::GetStrLogValue);
    cls.Fn("GetAssetsFiltered",
           {{"assetFolder : string", "subfolder : string", "assetType : string"},
            {"assets : Asset[]", "folders : string[]"},
            "Returns two tables: assets, sorted A-Z, directly in the given subfolder of the named asset folder, and "
            "immediate subdirectory names. assetType can be empty string for all types."},
           &YQ::GetAssetsFiltered);
    cls.Fn("GetAssets", {{}, {"Asset[]"}, "Returns a table of all assets, sorted A-Z."}, &YQ::GetAssets);
    cls.Fn("GetDefaultBrushImages",
           {{},
            {"Asset[]"},
            "The available default paint Image assets sorted by name. The engine owns where they live; callers "
            "enumerate the returned assets instead of embedding asset ids or paths."},
           &YQ::GetDefaultBrushImages);
    cls.Fn("GetAssetSources", {{}, {"string[]"}, "Returns a table of all asset source names."}, &YQ::GetAssetSources);
    // The asset comes in as an untyped Lua reference because the form allows either of two types.
    // The body receives that reference together with the side, and has to sort out itself which
    // one it was given.
    fnObject("GetScriptMetadata",
           {{"asset : Asset|AssetLink"},
            {"VarTable", "version : int", "editable : bool", "error : string"},
            "Returns a detached metadata snapshot merged with the script's _serialize declaration, its edit version, "
            "editable flag and declaration error. Errors when asset is not a LuaFile asset. Changes are persisted "
            "only by SaveScriptMetadata."},
           [side](lua_State* L, const YQ&, const lua::LuaRef& asset) { return YQ::GetScriptMetadata(L, side, asset); });
    // The version is passed in by the script and forwarded unchanged; it is the number that
    // GetScriptMetadata returned along with the table, so the two entries are used as a pair. The
    // result is an error text, with the empty string standing for success.
    fnObject("SaveScriptMetadata",
           {{"asset : Asset|AssetLink", "table : VarTable", "version : int"},
            {"error : string"},
            "Validates and saves script metadata to its .lua.zma; returns an empty string on success. Rejects stale "
            "versions and read-only sources. Errors when asset is not a LuaFile asset."},
           [side](const YQ&, const lua::LuaRef& asset, const std::shared_ptr<scene::VarTable>& table,
                  std::int64_t version) { return YQ::SaveScriptMetadata(side, asset, table, version); });
    fnObject("AssetPathInTessary",
           {{"asset : Asset|AssetLink"},
            {"string"},
            "Returns the asset's path relative to the tessary folder of the side (server/client) this Lua state "
            "belongs to. Accepts an Asset or an AssetLink (resolved internally); errors when the argument is not an "
            "asset. Returns an empty string when the asset is not inside the tessary folder."},
           [side](const YQ&, const lua::LuaRef& asset) { return YQ::AssetPathInTessary(side, asset); });
    cls.Fn("GetBuiltinMaterial",
           {{"name : string"},
            {"Asset"},
            "Returns a built-in material asset by name. Valid names: 'vertex-color', 'vertex-color-solid', "
            "'vertex-color-xray', 'blue'. Returns nil for an unknown name."},
           &YQ::GetBuiltinMaterial);
    cls.Fn("GetTextureForImage",
           {{"image : Asset|AssetLink"},
            {"Asset"},
            "Returns the Texture asset that wraps the given Image asset, using a cached lookup. Accepts an Asset or "
            "an AssetLink (resolved internally); errors when it is not an Image asset. Returns nil if no Texture "
            "references the image."},
           &YQ::GetTextureForImage);
    cls.Fn("MakeTextureForImage",
           {{"image : Asset|AssetLink"},
            {"Asset"},
            "Get-or-create: returns the Texture asset referencing the given Image (same cached lookup as "
            "GetTextureForImage); when none exists, creates one (default sampler, Static usage) NEXT TO the image "
            "file - '<image file>.yqTexture' in the image's own folder and asset source - registers it and returns "
            "it. Errors when the argument is not an Image asset. Returns nil on failure (image outside every asset "
            "source, or its folder not writable)."},
           &YQ::MakeTextureForImage);
    cls.Fn("GetImageSupport",
           {{"image : Asset|AssetLink"},
            {"table"},
            "What an Image asset can actually be used for, so the UI can be honest BEFORE a pick rather than after "
            "an edit silently does nothing. Returns { paintable : bool, normalUsable : bool, renderable : bool, "
            "width : int, height : int, reason : string? } - paintable = the voxel paint sampler can read it, "
            "normalUsable = it can be used as a normal map (the same answer as paintable today; a separate field "
            "because the checks that will make them differ are normal-only), renderable = a preview or picker tile "
            "will show something, width/height = its pixel size (0 when the header could not be read, so a "
            "texel-density check needs no nil handling), reason = human text when it cannot be used (nil when fully "
            "usable). Errors when image is nil or not an asset; a non-Image asset is answered with a reason, not an "
            "error. Ask this instead of testing file extensions in script - it is the engine's own answer, so it "
            "cannot drift, and a paint with an image it rejects throws rather than coming out untextured. Answered "
            "from the file header rather than by decoding the image: the first call per image is a few KB of I/O, "
            "every call after it is free, and editing the file re-reads it (so fixing a rejected image takes effect "
            "without a restart)."},
           &YQ::GetImageSupport);
    cls.Fn("CopyAssetToTessary",
           {{"asset : Asset|AssetLink"},
            {"Asset"},
            "Server: copies a cloud (S3) asset's file + zma sidecar into the tessary's Assets/ folder, keeping the "
            "folder it had in its source (e.g. Assets/Sounds/Basic/Death4.ogg), renaming instead of overwriting; the "
            "copy keeps the asset id, so id references resolve to it. Reuses an existing same-id tessary asset. The "
            "source file must be downloaded (Asset:IsDownloaded). Errors when the argument is not an asset. Returns "
            "the tessary asset or nil."},
           &YQ::CopyAssetToTessary);
    cls.Fn("GetThumbnailForAsset",
           {{"asset : Asset|AssetLink|string"},
            {"Asset"},
            "Returns the thumbnail Texture asset for the given asset (or asset id string) "
            "('.yq-thumbnails/<asset id>.png.yqTexture', searched in all sources by priority). Accepts an Asset or an "
            "AssetLink; only the asset id is used, so an AssetLink that can't resolve locally works too (asset exists "
            "on the server only). Returns nil if no thumbnail exists locally - on the client a miss automatically "
            "requests the thumbnail from the server (it arrives via asset sync; poll YQ:GetAssetsChangeCounter to "
            "notice), on the server generate one with Server:MakeThumbnailForAsset."},
           &YQ::GetThumbnailForAsset);
    fnObject("GetAssetsChangeCounter",
           {{},
            {"int"},
            "Sum of all asset sources' change counters. Cheap to poll every frame to detect that any asset was "
            "added/changed/removed (e.g. thumbnails or synced assets arriving)."},
           [](const YQ&) { return YQ::GetAssetsChangeCounter(); });
    // The lambda only forwards to the static function, so Lua and C++ callers share one lookup and
    // its handling of NUL bytes.
    fnObject("TypeInt",
           {{"typeName : string"}, {"int"}, "Returns the YQType integer for the given type name, or 0 if unknown."},
           [](const YQ&, const std::string& n) { return YQ::TypeInt(n); });
    cls.Fn(
        "GetEnumValues",
        {{"enumName : string"}, {"string[]"}, "Returns a table of all enum names and values for the given enum name."},
        &YQ::GetEnumValues);
    cls.Fn("GetYQLuaBindings",
           {{}, {"table"}, "Returns a table with all registered Lua class/function/enum documentation."},
           &YQ::GetYQLuaBindings);
    cls.Fn("GetMemoryUsage",
           {{},
            {"mem : table", "cnt : table", "type : table"},
            "Returns three tables: memory usage (name -> bytes), counters (name -> count), and loaded asset resources "
            "by type (type name -> { bytes, count })."},
           &YQ::GetMemoryUsage);
    cls.Fn("GetAssetsMemUsage",
           {{"type : string"},
            {"table"},
            "Array of { name, bytes } for every loaded asset resource of the given type (type names as in "
            "GetMemoryUsage's third table, e.g. 'Image'); unsorted."},
           &YQ::GetAssetsMemUsage);
    cls.Fn("GetGpuTextures",
           {{},
            {"table"},
            "Array of { name, type, w, h, layers, bytes } for every live GPU texture (type is '2D', 'Cube', '2D "
            "Array', ...); unsorted. Asset-backed texture arrays are expanded to one row per layer, named by the "
            "source image's file path. Empty when this side has no renderer."},
           &YQ::GetGpuTextures);
    cls.Fn("ReloadGeometry",
           {{},
            {},
            "Reloads all geometry assets from disk and updates the renderer. Use after editing a .obj/.dae/.fbx to "
            "see changes without restarting."},
           &YQ::ReloadGeometry);
    cls.Fn("YQVV_InvalidateData",
           {{},
            {},
            "Invalidates all YQVV data, forcing a reload from disk on next access. Use after editing an YQVV file to "
            "see changes without restarting."},
           &YQ::YQVV_InvalidateData);
    fnObject("ToggleFullScreen",
           {{},
            {"boolean"},
            "Toggles the app window between windowed and full screen, coming back to whichever full-screen flavour "
            "was last set via SetVideoMode (borderless or exclusive). Returns true on success."},
           [](const YQ&) { return YQ::ToggleFullScreen(); });
    fnObject("GetVideoModes",
           {{},
            {"table"},
            "Array of { width, height, refreshRate, refreshRates } - the exclusive full-screen modes of the display "
            "the app window is CURRENTLY on, one row per resolution, largest first. refreshRate is the best rate that "
            "resolution supports (what you get if you don't ask for one) and refreshRates lists them all, highest "
            "first, for a refresh-rate picker. This is the list a resolution dropdown should show. Empty on platforms "
            "with no exclusive modes (web, mobile) - which is also the signal not to offer DisplayMode.Fullscreen "
            "there."},
           [](lua_State* L, const YQ&) {
               YQ::PushVideoModes(L);
               return lua::StackReturn{1};
           });
    fnObject("GetVSyncMode",
           {{},
            {"number"},
            "The saved presentation sync mode as a VSyncMode (Default / Enabled / Disabled / Adaptive). Read from the "
            "stored setting rather than the driver, so it answers 'what did the user choose', not 'what interval did "
            "GL accept'."},
           [](const YQ&) { return YQ::GetVSyncMode(); });
    // The enum value arrives as a plain 32-bit integer and is passed on as it is; this row makes
    // no range check.
    fnObject("SetVSyncMode",
           {{"mode : VSyncMode"},
            {"boolean"},
            "Sets the presentation sync mode live and persists it for the next launch. Returns false when the backend "
            "cannot change it in place - Vulkan declines by design, since it would need the swapchain recreated - and "
            "nothing is saved in that case, so the UI must not report a change that did not happen. Grey the row "
            "when it returns false."},
           [](const YQ&, std::int32_t mode) { return YQ::SetVSyncMode(mode); });
    fnObject("GetVideoMode",
           {{},
            {"table"},
            "The window's current video mode as { mode, width, height, refreshRate }, where mode is a DisplayMode "
            "(Windowed / Borderless / Fullscreen). refreshRate is the rate actually in effect: the exclusive mode's "
            "own rate in DisplayMode.Fullscreen, otherwise the desktop's, which is what borderless and windowed run "
            "at (0 only when the platform reports none). Read this back a frame after SetVideoMode, not immediately."},
           [](lua_State* L, const YQ&) {
               YQ::PushVideoMode(L);
               return lua::StackReturn{1};
           });
    // The table stays at stack index 2 (after the object) while its fields are read.
    fnObject("SetVideoMode",
           {{"opts : table"},
            {"boolean"},
            "Sets display mode and resolution in one step, from { mode?, width?, height?, refreshRate? }. Omitted "
            "mode keeps the current one; width/height omitted keeps the current size (and is ignored by "
            "DisplayMode.Borderless, which always covers the display at its desktop resolution); refreshRate omitted "
            "picks the best the display offers for that resolution (it only applies to DisplayMode.Fullscreen). The "
            "choice persists, so the next launch comes back the same. Returns false if the platform or display "
            "refused it, leaving the window on its previous mode. Like every window request this can complete "
            "asynchronously - read GetVideoMode() back a frame later."},
           [](lua_State* L, const YQ&, const LuaTableArg&) { return YQ::SetVideoMode(L, 2); });
    // Comes after the last row. A new entry belongs above this call, at its place in the
    // documentation order.
    cls.Register();
}

// Run once per Lua state, it gives each state its own global name for the same C++ object. Answers
// that depend on the state therefore have to come from the closures made in LuaReg or from the
// lua_State, not from fields of the object.
void YQ::SetGlobal(lua_State* L) {
    // The address is that of a function-local static, so it does not depend on the lifetime of any
    // Lua state or of the caller.
    lua::Push(L, &Instance());
    lua_setglobal(L, "YQ");
}

} // namespace yq::studio
