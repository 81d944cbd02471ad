// The server halves of remote windows: a window's Lua file run in the server's state
// for each client that opens it, its "SvStart", "Update" and calls both ways, and what a
// client may not reach through them (other Lua files, life-cycle functions, globals,
// metamethods, malformed argument bytes, another client's windows).

#include "ServerTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/CoreTypes.h"
#include "Core/Script/LuaRef.h"
#include "MUI/MuiRpc.h"
#include "Network/Stream/SceneMessages.h"
#include "Studio/Server/ClientContext.h"
#include "Studio/Server/MUIServerContext.h"

#include <lua.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

using network::UIChunkKind;
using servertest::LogWatch;
using servertest::ServerFixture;
using servertest::WriteFile;

// Every call the window's functions receive is appended to the global `calls`, as
// "Name:arg,arg,...". The table's own functions live behind a metatable to show that
// the __index chain is followed.
constexpr const char* kRemoteScript = R"(
local Base = {}
Base.__index = Base
function Base:Inherited(client) calls[#calls + 1] = "Inherited:" .. tostring(client) end
local W = setmetatable({serverRpc = true}, Base)
calls = calls or {}
function W:SvStart() calls[#calls + 1] = "SvStart:" .. tostring(self.onServer) .. "," .. tostring(self.onClient) end
function W:Update(dt) calls[#calls + 1] = "Update:" .. tostring(dt) end
function W:Ping(a, b, client)
    calls[#calls + 1] = "Ping:" .. tostring(a) .. "," .. tostring(b) .. "," .. math.type(client) .. ":" .. tostring(client)
    self:RPC("Pong", a, b)
end
function W:BadRpc()
    local ok1, e1 = pcall(self.RPC, "OnlyAName")
    local ok2, e2 = pcall(self.RPC, self, 5)
    calls[#calls + 1] = "BadRpc:" .. tostring(ok1) .. "," .. tostring(e1) .. "|" .. tostring(ok2) .. "," .. tostring(e2)
end
function W:Close() calls[#calls + 1] = "Close" end
function W:Fail(what, client) calls[#calls + 1] = "Fail" error("failing call " .. tostring(client)) end
W.notAFunction = 5
return W
)";

class ServerRemoteWindows : public ServerFixture {
protected:
    FilePath UIFile(const char* name) const { return tessary_.JoinUTF8("UI").JoinUTF8(name); }

    Server& Started() {
        // The argument bytes name values by their registered types.
        static const bool registered = [] {
            try {
                YQTypeBuildNameMaps();
                RegisterCoreTypes();
            } catch (const std::exception&) {
            }
            return true;
        }();
        (void)registered;
        WriteFile(UIFile("Remote.lua"), kRemoteScript);
        WriteFile(UIFile("Undeclared.lua"), kRemoteScript);
        WriteFile(UIFile("NoServerRpc.lua"), "calls = calls or {}; calls[#calls + 1] = 'ran'; return {}");
        WriteFile(UIFile("TruthyServerRpc.lua"), "calls = calls or {}; calls[#calls + 1] = 'ran'; return {serverRpc = 1}");
        WriteFile(UIFile("ReturnsNil.lua"), "calls = calls or {}; calls[#calls + 1] = 'ran'; return nil");
        WriteFile(UIFile("Raises.lua"), "error('broken window')");
        WriteFile(UIFile("Notes.txt"), "return {serverRpc = true}");
        WriteFile(UIFile("Proxy.lua"), "return setmetatable({serverRpc = true}, "
                                       "{__index = function(t, k) return GlobalHandler end})");
        Server& s = Make();
        s.Init();
        for (const char* name : {"Remote.lua", "NoServerRpc.lua", "TruthyServerRpc.lua", "ReturnsNil.lua",
                                 "Raises.lua", "Notes.txt", "Proxy.lua"})
            if (auto a = Assets::FindAssetByFullPath(UIFile(name).ToUTF8()))
                a->sidecar.uiWindows = {"Window"};
        EXPECT_EQ(Run("calls = {}"), "");
        return s;
    }
    AssetLink Link(const FilePath& path) {
        std::shared_ptr<Asset> a = Assets::FindAssetByFullPath(path.ToUTF8());
        EXPECT_TRUE(a) << path.ToUTF8();
        return AssetLink(a);
    }
    std::vector<std::string> Calls() {
        std::vector<std::string> out;
        lua_State* L = server_->GetLuaState()->L();
        lua_getglobal(L, "calls");
        if (lua_istable(L, -1)) {
            const lua_Integer n = luaL_len(L, -1);
            for (lua_Integer i = 1; i <= n; ++i) {
                lua_rawgeti(L, -1, i);
                out.emplace_back(lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        EXPECT_EQ(Run("calls = {}"), "");
        return out;
    }
    // The argument bytes of Lua values written by the chunk's return.
    std::string Args(const std::string& valuesCode) {
        lua_State* L = server_->GetLuaState()->L();
        const int top = lua_gettop(L);
        EXPECT_EQ(luaL_dostring(L, ("return " + valuesCode).c_str()), LUA_OK);
        std::string out;
        ui::MuiRpcWriteArgs(L, top + 1, lua_gettop(L) - top, out);
        lua_settop(L, top);
        return out;
    }
};

const Guid kWindow(0x11, 0x22);
const Guid kOther(0x33, 0x44);

TEST_F(ServerRemoteWindows, EachClientsHalfStartsUpdatesAndTakesOnlyItsOwnCalls) {
    Server& s = Started();
    auto seven = s.CreateClientContext(7, "Edit");
    auto eight = s.CreateClientContext(8, "Edit");
    ASSERT_TRUE(seven && eight);
    MUIServerContext& a = seven->GetWindows();
    MUIServerContext& b = eight->GetWindows();
    ASSERT_TRUE(a.OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    ASSERT_TRUE(b.OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    ASSERT_TRUE(a.OpenWindow(kOther, Link(UIFile("Remote.lua"))));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SvStart:true,false", "SvStart:true,false", "SvStart:true,false"}));

    EXPECT_TRUE(a.ReceiveRpc(kWindow, "Ping", Args("'hi', 2"), 7));
    EXPECT_TRUE(b.ReceiveRpc(kWindow, "Ping", Args("'ho', nil"), 8));
    EXPECT_TRUE(a.ReceiveRpc(kWindow, "Inherited", "", 7));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Ping:hi,2,integer:7", "Ping:ho,nil,integer:8", "Inherited:7"}));
    // A window one client opened is unknown to the other: its call asks for a resync.
    EXPECT_FALSE(b.ReceiveRpc(kOther, "Ping", Args("'x'"), 8));
    EXPECT_TRUE(Calls().empty());

    // The calls back queue per client, in call order, with their arguments.
    std::vector<MUIServerContext::OutgoingRpc> out = a.TakeOutgoingRpcs();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].window, kWindow);
    EXPECT_EQ(out[0].function, "Pong");
    EXPECT_EQ(out[0].arguments, Args("'hi', 2"));
    EXPECT_TRUE(a.TakeOutgoingRpcs().empty());
    out = b.TakeOutgoingRpcs();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].arguments, Args("'ho', nil"));

    // Updates run while shown, timed; a hidden window is skipped and loses its time.
    a.SetWindowVisible(kOther, false);
    a.Update(0.25);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Update:0.25"}));
    EXPECT_GT(MUIServerContext::GetWindowUpdateTime(kWindow), 0.0);
    EXPECT_EQ(MUIServerContext::GetWindowUpdateTime(kOther), 0.0);
    a.SetWindowVisible(kWindow, false);
    a.Update(0.25);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(MUIServerContext::GetWindowUpdateTime(kWindow), 0.0);
    a.SetWindowVisible(kOther, true);
    a.Update(0.5);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Update:0.5"}));

    // Reopening replaces the table and starts it again; closing forgets the window.
    ASSERT_TRUE(a.OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    EXPECT_EQ(a.GetWindowCount(), 2u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SvStart:true,false"}));
    a.CloseWindow(kWindow);
    EXPECT_EQ(a.GetWindowCount(), 1u);
    EXPECT_FALSE(a.ReceiveRpc(kWindow, "Ping", "", 7));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ServerRemoteWindows, RPCFromTheServerHalfChecksItsName) {
    Server& s = Started();
    auto seven = s.CreateClientContext(7, "Edit");
    MUIServerContext& a = seven->GetWindows();
    ASSERT_TRUE(a.OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    (void)Calls();
    EXPECT_TRUE(a.ReceiveRpc(kWindow, "BadRpc", "", 7));
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("BadRpc:false,"), std::string::npos) << calls[0];
    EXPECT_EQ(calls[0].find("true"), std::string::npos) << calls[0];
    const std::string message = "RPC: first argument must be the function name (string)";
    EXPECT_NE(calls[0].find(message), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find(message, calls[0].find('|')), std::string::npos) << calls[0];
    EXPECT_TRUE(a.TakeOutgoingRpcs().empty());
}

TEST_F(ServerRemoteWindows, OpensOnlyTheTessarysWindowScriptsThatAskForAServerHalf) {
    Server& s = Started();
    auto seven = s.CreateClientContext(7, "Edit");
    MUIServerContext& a = seven->GetWindows();
    if (auto sys = Assets::FindAssetByFullPath(appData_.JoinUTF8("ScriptSys/bootstrap.lua").ToUTF8()))
        sys->sidecar.uiWindows = {"Window"};
    struct Case {
        const char* name;
        AssetLink link;
        const char* warning;
    };
    AssetLink unknown;
    unknown.id = Guid(0x99, 0x98);
    unknown.assetType = 152;
    const Case cases[] = {
        {"a server script outside the tessary", Link(appData_.JoinUTF8("ScriptSys/bootstrap.lua")),
         "not a script of the tessary"},
        {"a script that declares no windows", Link(UIFile("Undeclared.lua")), "declares no windows"},
        {"an asset that is no Lua file", Link(UIFile("Notes.txt")), "not a LuaFile"},
        {"an unknown asset", unknown, "asset not found"},
        {"a table without serverRpc", Link(UIFile("NoServerRpc.lua")), "does not set serverRpc"},
        {"a serverRpc that is not the boolean true", Link(UIFile("TruthyServerRpc.lua")), "does not set serverRpc"},
        {"a script that returns nil", Link(UIFile("ReturnsNil.lua")), "DoFileObjScript failed"},
        {"a script that raises", Link(UIFile("Raises.lua")), "DoFileObjScript failed"},
    };
    std::uint64_t n = 1;
    for (const Case& c : cases) {
        const Guid id(0x500, n++);
        LogWatch log;
        EXPECT_FALSE(a.OpenWindow(id, c.link)) << c.name;
        EXPECT_EQ(log.Count("MUIServerContext::OpenWindow"), 1) << c.name;
        EXPECT_TRUE(log.Has(c.warning)) << c.name;
        EXPECT_EQ(a.GetWindowCount(), 0u) << c.name;
        EXPECT_TRUE(a.IsRefused(id)) << c.name;
        // The refused id's calls go nowhere and ask for no reopen.
        EXPECT_TRUE(a.ReceiveRpc(id, "Ping", "", 7)) << c.name;
        EXPECT_FALSE(log.Has("window not found")) << c.name;
        const std::vector<std::string> calls = Calls();
        for (const std::string& call : calls)
            EXPECT_EQ(call, "ran") << c.name << ": only the tessary's window scripts run";
        EXPECT_TRUE(Run("assert(Callbacks ~= nil)").empty()) << c.name;
    }
    // A later good open of a refused id works.
    EXPECT_TRUE(a.OpenWindow(Guid(0x500, 1), Link(UIFile("Remote.lua"))));
    EXPECT_FALSE(a.IsRefused(Guid(0x500, 1)));
    // The refused ids are bounded.
    for (std::uint64_t i = 0; i < MUIServerContext::kMaxRefusedIds * 2; ++i)
        a.OpenWindow(Guid(0x600, i + 1), unknown);
    EXPECT_FALSE(a.IsRefused(Guid(0x600, 1)));
    EXPECT_TRUE(a.IsRefused(Guid(0x600, MUIServerContext::kMaxRefusedIds * 2)));
}

TEST_F(ServerRemoteWindows, CallsReachOnlyTheWindowsOwnFunctions) {
    Server& s = Started();
    auto seven = s.CreateClientContext(7, "Edit");
    MUIServerContext& a = seven->GetWindows();
    ASSERT_TRUE(a.OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    ASSERT_EQ(Run("function GlobalHandler() calls[#calls + 1] = 'global' end"), "");
    (void)Calls();
    struct Case {
        const char* function;
        bool warned;
    };
    const Case cases[] = {
        {"SvStart", true}, {"Update", true},       {"RPC", true},         {"onServer", true},
        {"onClient", true}, {"__index", true},     {"__gc", true},        {"__newindex", true},
        {"GlobalHandler", false}, {"print", false}, {"notAFunction", false}, {"Missing", false},
        {"", false},
    };
    for (const Case& c : cases) {
        LogWatch log;
        EXPECT_TRUE(a.ReceiveRpc(kWindow, c.function, Args("1, nil"), 7)) << c.function;
        EXPECT_TRUE(Calls().empty()) << c.function;
        EXPECT_EQ(log.Has("client 7 may not call"), c.warned) << c.function;
    }
    // The window's table keeps what the server set.
    EXPECT_TRUE(a.ReceiveRpc(kWindow, "Ping", Args("1, nil"), 7));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Ping:1,nil,integer:7"}));
    EXPECT_EQ(a.TakeOutgoingRpcs().size(), 1u);

    // An __index that is a function is not followed: it could reach anything.
    ASSERT_TRUE(a.OpenWindow(kOther, Link(UIFile("Proxy.lua"))));
    (void)Calls();
    EXPECT_TRUE(a.ReceiveRpc(kOther, "Anything", "", 7));
    EXPECT_TRUE(Calls().empty());
}

// Windows that inherit the server's global table, directly, through bases, through a
// base set with rawset, or deeper than any class hierarchy: a client's call reaches only
// functions the window and its declared bases hold themselves. Every case calls
// "GlobalHandler" (a server global), "rawset" and "setmetatable" (which would let the
// client rewrite its own server half) and "Own" (the window's own function).
TEST_F(ServerRemoteWindows, CallsNeverReachTheGlobalTableWhateverTheBases) {
    // Each script builds `W` and returns it; `Own` is the window's own function.
    const std::string own = "function W:Own(x, client) calls[#calls + 1] = 'Own:' .. tostring(x) end\nreturn W";
    struct Case {
        const char* name;
        std::string script;
        bool deepFound;  // a function "Deep" defined by the script is found
    };
    auto chain = [](int n, int at) {
        // n bases below the window, the function Deep held by base number `at`
        return "local b = {}\nlocal top = b\nfor i = 1, " + std::to_string(n) +
               " do local nb = {}; if i == " + std::to_string(at) +
               " then function nb.Deep() calls[#calls + 1] = 'Deep' end end; setmetatable(b, {__index = nb}); b = nb end\n"
               "local W = setmetatable({serverRpc = true}, {__index = top})\n";
    };
    const Case cases[] = {
        {"inherits _G", "local W = setmetatable({serverRpc = true}, {__index = _G})\n", false},
        {"inherits _G as its own metatable",
         "local W = {serverRpc = true}\nW.__index = _G\nsetmetatable(W, W)\n", false},
        {"a base that inherits _G",
         "local Base = setmetatable({}, {__index = _G})\nfunction Base.Deep() calls[#calls + 1] = 'Deep' end\n"
         "local W = setmetatable({serverRpc = true}, {__index = Base})\n",
         true},
        {"a base set to _G with rawset",
         "local mt = {}\nrawset(mt, '__index', rawget(_G, '_G'))\nlocal W = setmetatable({serverRpc = true}, mt)\n",
         false},
        {"_G found as _G._G._G two bases down",
         "local W = setmetatable({serverRpc = true}, {__index = setmetatable({}, {__index = _G._G._G})})\n",
         false},
        {"_ENV made of _G", "local _ENV = setmetatable({}, {__index = _G})\nW = _ENV\nserverRpc = true\n", false},
        {"a chain of 8 bases", chain(8, 8), true},
        {"a chain of 64 bases", chain(64, 60) + "setmetatable(b, {__index = _G})\n", false},
        {"a chain of 5000 bases", chain(5000, 4999), false},
        {"a cycle of bases",
         "local x, y = {}, {}\nsetmetatable(x, {__index = y})\nsetmetatable(y, {__index = x})\n"
         "local W = setmetatable({serverRpc = true}, {__index = x})\n",
         false},
    };
    // The scripts are there when the server starts, as a tessary's are.
    auto file = [](std::size_t i) { return "Bases" + std::to_string(i) + ".lua"; };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        WriteFile(UIFile(file(i).c_str()), "calls = calls or {}\n" + cases[i].script + own);
    WriteFile(UIFile("IsG.lua"), "serverRpc = true\nreturn _G");
    Server& s = Started();
    for (std::size_t i = 0; i <= std::size(cases); ++i) {
        auto asset = Assets::FindAssetByFullPath(UIFile(i < std::size(cases) ? file(i).c_str() : "IsG.lua").ToUTF8());
        ASSERT_TRUE(asset) << i;
        asset->sidecar.uiWindows = {"Window"};
    }
    auto seven = s.CreateClientContext(7, "Edit");
    MUIServerContext& a = seven->GetWindows();
    ASSERT_EQ(Run("function GlobalHandler(...) calls[#calls + 1] = 'global' end"), "");
    std::uint64_t n = 0;
    for (const Case& c : cases) {
        const Guid id(0x700, n + 1);
        const std::string name = file(n++);
        ASSERT_TRUE(a.OpenWindow(id, Link(UIFile(name.c_str())))) << c.name;
        (void)Calls();
        // Twice: the second round finds the names kept and walks the bases with them
        // (its plain arguments take the way without a protected lookup).
        for (const char* args : {"'Own', 5", "5"})
            for (const char* global : {"GlobalHandler", "rawset", "setmetatable", "rawget", "load", "print"}) {
                EXPECT_TRUE(a.ReceiveRpc(id, global, Args(args), 7)) << c.name << " " << global;
                EXPECT_TRUE(Calls().empty()) << c.name << " " << global << " " << args;
            }
        EXPECT_TRUE(a.ReceiveRpc(id, "Deep", "", 7));
        EXPECT_TRUE(a.ReceiveRpc(id, "Deep", "", 7));
        const std::vector<std::string> deep = c.deepFound ? std::vector<std::string>{"Deep", "Deep"}
                                                          : std::vector<std::string>{};
        EXPECT_EQ(Calls(), deep) << c.name;
        // The window's own function is untouched by the calls above.
        EXPECT_TRUE(a.ReceiveRpc(id, "Own", Args("'x'"), 7));
        EXPECT_EQ(Calls(), (std::vector<std::string>{"Own:x"})) << c.name;
        EXPECT_EQ(Run("assert(type(rawset) == 'function' and type(GlobalHandler) == 'function')"), "") << c.name;
    }
    // A window that is the global table itself has no server half.
    LogWatch log;
    EXPECT_FALSE(a.OpenWindow(Guid(0x701, 1), Link(UIFile("IsG.lua"))));
    EXPECT_TRUE(log.Has("does not set serverRpc"));
    EXPECT_EQ(Run("assert(rawget(_G, 'RPC') == nil and rawget(_G, 'onServer') == nil)"), "");
}

TEST_F(ServerRemoteWindows, MalformedArgumentBytesDropTheCallAndNothingElse) {
    Server& s = Started();
    auto seven = s.CreateClientContext(7, "Edit");
    MUIServerContext& a = seven->GetWindows();
    ASSERT_TRUE(a.OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    (void)Calls();
    const std::string good = Args("'ok', {1, 2, x = {y = 3}}");
    const std::string cases[] = {
        std::string("\x01", 1),                     // one value, no bytes for it
        std::string("\xff\xff\xff\xff\x7f", 5),     // a count far beyond the bytes
        std::string("\x01\x39\x30", 3),             // an unknown type id
        good.substr(0, good.size() - 1),            // cut inside a table
        std::string("\x01\x85\x00\x01\x00\x00\x00\x09", 8), // a table with an unknown key kind
    };
    // (The log folds a line repeated at once into one.)
    LogWatch log;
    for (const std::string& bytes : cases) {
        EXPECT_TRUE(a.ReceiveRpc(kWindow, "Ping", bytes, 7));
        EXPECT_TRUE(log.Has("call 'Ping' from client 7 dropped")) << bytes.size();
        EXPECT_TRUE(Calls().empty()) << bytes.size();
        EXPECT_EQ(a.GetWindowCount(), 1u);
    }
    EXPECT_TRUE(a.ReceiveRpc(kWindow, "Ping", good, 7));
    EXPECT_EQ(Calls().size(), 1u);
}

// A call runs as one function of the state's safe call: its error ends only that call
// and is reported as any callback's, and the calls around it run; the stack is left
// as it was.
TEST_F(ServerRemoteWindows, AFailingCallEndsOnlyItself) {
    Server& s = Started();
    auto seven = s.CreateClientContext(7, "Edit");
    MUIServerContext& a = seven->GetWindows();
    ASSERT_TRUE(a.OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    (void)Calls();
    lua_State* L = server_->GetLuaState()->L();
    const int top = lua_gettop(L);
    LogWatch log;
    EXPECT_TRUE(a.ReceiveRpc(kWindow, "Ping", Args("1, 2"), 7));
    EXPECT_TRUE(a.ReceiveRpc(kWindow, "Fail", Args("'x'"), 7));
    EXPECT_TRUE(a.ReceiveRpc(kWindow, "Ping", Args("3, 4"), 7));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Ping:1,2,integer:7", "Fail", "Ping:3,4,integer:7"}));
    EXPECT_TRUE(log.Has("failing call 7"));
    EXPECT_FALSE(log.Has("MUIServerContext: 'Fail' failed"));
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(a.GetWindowCount(), 1u);
}

// A half keeps the names it was called by as the state's strings and looks each call
// up again with them: a function the script replaces, removes or inherits later is
// found as the lookup by a fresh name finds it, calls with texts and tables take the
// other way by the same kept name, a failing call by a kept name is reported by the
// state as before, names past the kept ones and long names still work, and a half
// opened again under the same id calls the new script's functions.
TEST_F(ServerRemoteWindows, KeptNamesFindWhatTheTableHoldsNow) {
    WriteFile(UIFile("Changing.lua"), "local Base = {} Base.__index = Base\n"
                                      "function Base:Inh(x) calls[#calls + 1] = 'Base:' .. tostring(x) end\n"
                                      "local W = setmetatable({serverRpc = true}, Base)\n"
                                      "calls = calls or {}\n"
                                      "function W:Ping(x, client) calls[#calls + 1] = 'Ping:' .. tostring(x) .. ':' "
                                      ".. tostring(client) end\n"
                                      "function W:Fail(x, client) error('fails ' .. tostring(x)) end\n"
                                      "Win, WinBase = W, Base\n"
                                      "return W");
    WriteFile(UIFile("Other.lua"), "local W = {serverRpc = true}\n"
                                   "function W:Ping(x) calls[#calls + 1] = 'Other:' .. tostring(x) end\n"
                                   "return W");
    Server& s = Started();
    for (const char* name : {"Changing.lua", "Other.lua"})
        if (auto asset = Assets::FindAssetByFullPath(UIFile(name).ToUTF8()))
            asset->sidecar.uiWindows = {"Window"};
    auto seven = s.CreateClientContext(7, "Edit");
    MUIServerContext& a = seven->GetWindows();
    ASSERT_TRUE(a.OpenWindow(kWindow, Link(UIFile("Changing.lua"))));
    (void)Calls();
    lua_State* L = server_->GetLuaState()->L();
    const int top = lua_gettop(L);
    auto call = [&](const char* function, const std::string& args) {
        EXPECT_TRUE(a.ReceiveRpc(kWindow, function, Args(args), 7)) << function;
        EXPECT_EQ(lua_gettop(L), top) << function;
    };
    call("Ping", "1");
    call("Ping", "2");
    call("Ping", "'text'"); // by the kept name, read the other way
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Ping:1:7", "Ping:2:7", "Ping:text:7"}));
    ASSERT_EQ(Run("function Win:Ping(x) calls[#calls + 1] = 'New:' .. tostring(x) end"), "");
    call("Ping", "3");
    ASSERT_EQ(Run("Win.Ping = nil"), "");
    call("Ping", "4");
    call("Inh", "5");
    call("Inh", "6");
    ASSERT_EQ(Run("function WinBase:Inh(x) calls[#calls + 1] = 'Base2:' .. tostring(x) end"), "");
    call("Inh", "7");
    ASSERT_EQ(Run("Win.Inh = 5"), "");
    call("Inh", "8"); // not a function: nothing runs
    EXPECT_EQ(Calls(), (std::vector<std::string>{"New:3", "Base:5", "Base:6", "Base2:7"}));
    {
        LogWatch log;
        call("Fail", "1");
        call("Fail", "2");
        EXPECT_TRUE(log.Has("fails 1"));
        EXPECT_TRUE(log.Has("fails 2"));
        EXPECT_FALSE(log.Has("MUIServerContext: 'Fail' failed"));
    }
    // More names than a half keeps, and a long one: every call still runs.
    std::string defs;
    for (std::size_t i = 0; i < MUIServerContext::kMaxKeptNames + 4; ++i)
        defs += "function Win:N" + std::to_string(i) + "(x) calls[#calls + 1] = 'N" + std::to_string(i) +
                ":' .. tostring(x) end\n";
    const std::string longName(MUIServerContext::kMaxKeptNameBytes + 1, 'L');
    defs += "Win['" + longName + "'] = function(self, x) calls[#calls + 1] = 'Long:' .. tostring(x) end\n";
    ASSERT_EQ(Run(defs), "");
    std::vector<std::string> want;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < MUIServerContext::kMaxKeptNames + 4; ++i) {
            const std::string name = "N" + std::to_string(i);
            call(name.c_str(), std::to_string(round));
            want.push_back(name + ":" + std::to_string(round));
        }
        call(longName.c_str(), std::to_string(round));
        want.push_back("Long:" + std::to_string(round));
    }
    EXPECT_EQ(Calls(), want);
    // Opened again under the same id with another script: its function, not the kept one.
    ASSERT_TRUE(a.OpenWindow(kWindow, Link(UIFile("Other.lua"))));
    call("Ping", "9");
    call("Ping", "10");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Other:9", "Other:10"}));
}

TEST_F(ServerRemoteWindows, LargeClientIdsArriveAsNumbersOnlyWhenExact) {
    Server& s = Started();
    auto seven = s.CreateClientContext(7, "Edit");
    MUIServerContext& a = seven->GetWindows();
    ASSERT_TRUE(a.OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    (void)Calls();
    struct Case {
        std::uint64_t id;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {(std::uint64_t(1) << 63) - 1, {"Ping:1,nil,integer:9223372036854775807"}},
        {std::uint64_t(1) << 63, {"Ping:1,nil,float:9.2233720368548e+18"}},
        {(std::uint64_t(1) << 63) + 1, {}},
    };
    for (const Case& c : cases) {
        LogWatch log;
        EXPECT_TRUE(a.ReceiveRpc(kWindow, "Ping", Args("1, nil"), c.id));
        EXPECT_EQ(Calls(), c.calls) << c.id;
        EXPECT_EQ(log.Has("integer value will be misrepresented in lua"), c.calls.empty()) << c.id;
    }
}

TEST_F(ServerRemoteWindows, ClosingTheLuaStateResetsEveryClientAndAResyncReopens) {
    Server& s = Started();
    auto seven = s.CreateClientContext(7, "Edit");
    auto eight = s.CreateClientContext(8, "Edit");
    ASSERT_TRUE(seven->GetWindows().OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    ASSERT_TRUE(eight->GetWindows().OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    seven->GetWindows().Update(0.1);
    EXPECT_GT(MUIServerContext::GetWindowUpdateTime(kWindow), 0.0);
    ASSERT_TRUE(seven->GetWindows().ReceiveRpc(kWindow, "Ping", Args("1, nil"), 7));
    LogWatch log;
    s.UnregisterLua();
    EXPECT_TRUE(log.Has("MUIServerContext::Reset: dropping 1 window(s)"));
    for (auto* c : {seven.get(), eight.get()}) {
        EXPECT_EQ(c->GetWindows().GetWindowCount(), 0u);
        EXPECT_TRUE(c->GetWindows().TakeOutgoingRpcs().empty());
        EXPECT_TRUE(c->windowsResync);
    }
    EXPECT_EQ(MUIServerContext::GetWindowUpdateTime(kWindow), 0.0);
    // Calls while the state is closed go nowhere.
    EXPECT_TRUE(seven->GetWindows().ReceiveRpc(kWindow, "Ping", "", 7));
    s.RegisterLua();
    // The client answers the resync with its opens; the new state runs them.
    for (const char* name : {"Remote.lua"})
        if (auto asset = Assets::FindAssetByFullPath(UIFile(name).ToUTF8()))
            asset->sidecar.uiWindows = {"Window"};
    ASSERT_EQ(Run("calls = {}"), "");
    ASSERT_TRUE(seven->GetWindows().OpenWindow(kWindow, Link(UIFile("Remote.lua"))));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SvStart:true,false"}));
}

TEST_F(ServerRemoteWindows, HostileChunksAreRefusedWhileTheMessageGoesOn) {
    Server& s = Started();
    auto seven = s.CreateClientContext(7, "Edit");
    if (auto sys = Assets::FindAssetByFullPath(appData_.JoinUTF8("ScriptSys/bootstrap.lua").ToUTF8()))
        sys->sidecar.uiWindows = {"Window"};
    auto kind = [](XFile& f, UIChunkKind k) { f.Save(static_cast<std::uint16_t>(k)); };
    auto open = [&](XFile& f, const Guid& id, const FilePath& path) {
        kind(f, UIChunkKind::MUIWindowOpen);
        XFileWrite(f, id);
        Link(path).XFileWrite(f);
    };
    auto rpc = [&](XFile& f, const Guid& id, const std::string& name, const std::string& bytes) {
        kind(f, UIChunkKind::MUIRpc);
        XFileWrite(f, id);
        f.SaveString(name);
        f.WriteString(bytes);
    };
    XFile m;
    open(m, kOther, appData_.JoinUTF8("ScriptSys/bootstrap.lua"));
    rpc(m, kOther, "Ping", "");
    open(m, kWindow, UIFile("Remote.lua"));
    rpc(m, kWindow, "SvStart", "");
    rpc(m, kWindow, "Ping", std::string("\x01\x39\x30", 3));
    rpc(m, kWindow, "__gc", "");
    rpc(m, kWindow, "Ping", Args("'after', nil"));
    kind(m, UIChunkKind::MUIWindowVisible);
    XFileWrite(m, kWindow);
    m.Save<std::uint8_t>(0);
    LogWatch log;
    bool written = false;
    EXPECT_TRUE(seven->ReceiveMessage(m, written));
    // A window's open may use up the frame's share of call time on a busy machine: the
    // records behind it then run in the next frames, in order.
    for (int frame = 0; frame < 64 && seven->GetWindows().GetWaitingCount() != 0; ++frame) {
        bool resync = false;
        seven->GetWindows().RunWaiting(7, resync);
    }
    EXPECT_EQ(seven->GetWindows().GetWaitingCount(), 0u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SvStart:true,false", "Ping:after,nil,integer:7"}));
    EXPECT_TRUE(log.Has("not a script of the tessary"));
    EXPECT_TRUE(log.Has("client 7 may not call 'SvStart'"));
    EXPECT_TRUE(log.Has("client 7 may not call '__gc'"));
    EXPECT_TRUE(log.Has("call 'Ping' from client 7 dropped"));
    EXPECT_FALSE(seven->windowsResync) << "a refused window asks for no reopen";
    ASSERT_NE(seven->GetWindows().FindWindow(kWindow), nullptr);
    EXPECT_FALSE(seven->GetWindows().FindWindow(kWindow)->visible);
}

// A flood of window records in one message: each frame runs at most its share of them,
// the rest wait in order for later frames, calls past the message's bound are refused
// with one line naming the client, and another client's call runs in the same frame.
TEST_F(ServerRemoteWindows, AFloodOfCallsIsSpreadOverFramesAndBoundedPerMessage) {
    WriteFile(UIFile("Counter.lua"), "local W = {serverRpc = true}\n"
                                     "function W:Count(i, client) seen[client] = (seen[client] or 0) + 1\n"
                                     "  if client == 7 then if i ~= (last7 or 0) + 1 then order = false end\n"
                                     "  last7 = i end end\n"
                                     "return W");
    Server& s = Started();
    if (auto asset = Assets::FindAssetByFullPath(UIFile("Counter.lua").ToUTF8()))
        asset->sidecar.uiWindows = {"Window"};
    ASSERT_EQ(Run("seen = {}; order = true"), "");
    auto seven = s.CreateClientContext(7, "Edit");
    auto eight = s.CreateClientContext(8, "Edit");
    auto kind = [](XFile& f, UIChunkKind k) { f.Save(static_cast<std::uint16_t>(k)); };
    auto open = [&](XFile& f) {
        kind(f, UIChunkKind::MUIWindowOpen);
        XFileWrite(f, kWindow);
        Link(UIFile("Counter.lua")).XFileWrite(f);
    };
    auto call = [&](XFile& f, int i) {
        kind(f, UIChunkKind::MUIRpc);
        XFileWrite(f, kWindow);
        f.SaveString("Count");
        f.WriteString(Args(std::to_string(i)));
    };
    auto seen = [&](int client) {
        lua_State* L = s.GetLuaState()->L();
        lua_getglobal(L, "seen");
        lua_rawgeti(L, -1, client);
        const lua_Integer n = lua_tointeger(L, -1);
        lua_pop(L, 2);
        return static_cast<std::size_t>(n);
    };
    bool written = false;
    {
        XFile m;
        open(m);
        XFile n;
        open(n);
        ASSERT_TRUE(seven->ReceiveMessage(m, written));
        ASSERT_TRUE(eight->ReceiveMessage(n, written));
        seven->Update();
        eight->Update();
    }
    struct Case {
        const char* name;
        std::size_t calls;    // calls of client 7's one message
        std::size_t refused;  // refused with the line
    };
    const Case cases[] = {
        {"a few calls", 10, 0},
        {"just the share of a frame", MUIServerContext::kMaxCallsPerFrame, 0},
        {"the most one message carries", MUIServerContext::kMaxCallsPerMessage, 0},
        {"past the bound of a message", MUIServerContext::kMaxCallsPerMessage + 1000, 1000},
        {"fifty thousand", 50000, 50000 - MUIServerContext::kMaxCallsPerMessage},
    };
    int next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Run("seen = {}"), "");
        XFile flood;
        for (std::size_t i = 0; i < c.calls; ++i)
            call(flood, next++);
        next -= static_cast<int>(c.refused); // refused calls never ran: the order goes on after the last that did
        // Client 8's frame begins with its whole share, as every frame of the program
        // does: its calls of the earlier cases took wall time that a loaded machine can
        // stretch past the share.
        eight->Update();
        LogWatch log;
        ASSERT_TRUE(seven->ReceiveMessage(flood, written));
        EXPECT_LE(seen(7), MUIServerContext::kMaxCallsPerFrame) << "one frame runs at most its share";
        EXPECT_EQ(log.Has("Client 7: " + std::to_string(c.refused) + " remote window records of one message refused"),
                  c.refused != 0);
        // The other client's call of the same frame runs at once.
        XFile one;
        call(one, 1000000);
        ASSERT_TRUE(eight->ReceiveMessage(one, written));
        EXPECT_EQ(seen(8), 1u);
        // Later frames run the rest, in the order sent, each within its share.
        std::size_t frames = 0;
        std::size_t before = seen(7);
        while (seven->GetWindows().GetWaitingCount() != 0 && frames < 10000) {
            seven->Update();
            EXPECT_LE(seen(7) - before, MUIServerContext::kMaxCallsPerFrame);
            before = seen(7);
            ++frames;
        }
        seven->Update(); // the frame after: its share is whole again
        EXPECT_EQ(seen(7), c.calls - c.refused);
        EXPECT_EQ(Run("assert(order, 'calls ran out of order')"), "");
        EXPECT_FALSE(seven->windowsResync);
    }
    // Records keep their order behind waiting calls: a close sent after calls closes the
    // window only once they ran, and a call after it asks for a resync.
    XFile m;
    for (std::size_t i = 0; i < MUIServerContext::kMaxCallsPerFrame * 2; ++i)
        call(m, next++);
    kind(m, UIChunkKind::MUIWindowClose);
    XFileWrite(m, kWindow);
    call(m, next);
    ASSERT_EQ(Run("seen = {}"), "");
    ASSERT_TRUE(seven->ReceiveMessage(m, written));
    EXPECT_NE(seven->GetWindows().FindWindow(kWindow), nullptr) << "the close waits behind the calls";
    for (int frame = 0; frame < 100 && seven->GetWindows().GetWaitingCount() != 0; ++frame)
        seven->Update();
    EXPECT_EQ(seen(7), MUIServerContext::kMaxCallsPerFrame * 2);
    EXPECT_EQ(seven->GetWindows().FindWindow(kWindow), nullptr);
    EXPECT_TRUE(seven->windowsResync);
    EXPECT_EQ(Run("assert(order, 'calls ran out of order')"), "");
}

// Waiting calls keep their bytes in one buffer per client, read in place when their
// frame comes. Texts of many lengths (none, short, past the short coding's one-byte
// length, 70,000 bytes) and tables (read through a copy) arrive as sent and in order
// while new messages arrive behind calls still waiting, so that the buffer is reused
// after it emptied and moved to its front while calls wait in it; a call whose window
// was closed while it waited finds no window (a resync, as for any unknown window)
// and runs nothing, and the calls after it run.
TEST_F(ServerRemoteWindows, WaitingCallsRunFromTheirBytesInOrder) {
    WriteFile(UIFile("Texts.lua"), "local W = {serverRpc = true}\n"
                                   "function W:Text(i, text, t, client)\n"
                                   "  local want = string.rep(string.char(97 + i % 26), expectedLength(i))\n"
                                   "  if text ~= want then bad = bad + 1 end\n"
                                   "  if t ~= false and (type(t) ~= 'table' or t[1] ~= i or t.me ~= t) then bad = bad + 1 end\n"
                                   "  if client ~= 7 then bad = bad + 1 end\n"
                                   "  if i ~= last + 1 then order = false end\n"
                                   "  last = i ran = ran + 1 end\n"
                                   "return W");
    Server& s = Started();
    if (auto asset = Assets::FindAssetByFullPath(UIFile("Texts.lua").ToUTF8()))
        asset->sidecar.uiWindows = {"Window"};
    // The length of call i's text, the same on both sides.
    auto length = [](int i) -> std::size_t {
        if (i % 97 == 0)
            return 70000;
        return static_cast<std::size_t>((i * 37) % 311);
    };
    ASSERT_EQ(Run("bad = 0; order = true; last = 0; ran = 0\n"
                  "function expectedLength(i) if i % 97 == 0 then return 70000 end return (i * 37) % 311 end"),
              "");
    auto seven = s.CreateClientContext(7, "Edit");
    auto chunk = [](XFile& f, UIChunkKind k) { f.Save(static_cast<std::uint16_t>(k)); };
    bool written = false;
    {
        XFile m;
        chunk(m, UIChunkKind::MUIWindowOpen);
        XFileWrite(m, kWindow);
        Link(UIFile("Texts.lua")).XFileWrite(m);
        ASSERT_TRUE(seven->ReceiveMessage(m, written));
        ASSERT_NE(seven->GetWindows().FindWindow(kWindow), nullptr);
    }
    lua_State* L = s.GetLuaState()->L();
    auto global = [&](const char* name) {
        lua_getglobal(L, name);
        const lua_Integer n = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return static_cast<int>(n);
    };
    int next = 1;
    auto message = [&](int calls) {
        XFile m;
        for (int c = 0; c < calls; ++c, ++next) {
            chunk(m, UIChunkKind::MUIRpc);
            XFileWrite(m, kWindow);
            m.SaveString("Text");
            const std::string text(length(next), static_cast<char>('a' + next % 26));
            lua_pushinteger(L, next);
            lua_pushlstring(L, text.data(), text.size());
            if (next % 7 == 0) { // a table that holds itself: not a scalar
                EXPECT_EQ(luaL_dostring(L, ("local t = {" + std::to_string(next) + "} t.me = t return t").c_str()),
                          LUA_OK);
            } else {
                lua_pushboolean(L, 0);
            }
            std::string args;
            ui::MuiRpcWriteArgs(L, -3, 3, args);
            lua_settop(L, 0);
            m.WriteString(args);
        }
        EXPECT_TRUE(seven->ReceiveMessage(m, written));
    };
    const std::size_t share = MUIServerContext::kMaxCallsPerFrame;
    // Messages arrive while calls wait; each frame runs its share.
    const int sizes[] = {1000, 300, 0, 700, 50, 0, 0, 1200, 10};
    for (int calls : sizes) {
        message(calls);
        seven->Update();
    }
    auto drain = [&] {
        for (int frame = 0; frame < 100000 && seven->GetWindows().GetWaitingCount() != 0; ++frame)
            seven->Update();
    };
    drain();
    EXPECT_EQ(seven->GetWindows().GetWaitingCount(), 0u);
    EXPECT_EQ(global("ran"), next - 1);
    EXPECT_EQ(global("bad"), 0);
    EXPECT_EQ(Run("assert(order, 'calls ran out of order')"), "");
    EXPECT_FALSE(seven->windowsResync);

    // The buffer emptied: the next flood reuses it from its start.
    message(static_cast<int>(share) * 2);
    EXPECT_GE(seven->GetWindows().GetWaitingCount(), share) << "at most a share ran at once";
    // The window goes while its calls wait (the server closes it, not the client's
    // message): they find no window, run nothing and ask for a resync.
    const int ranBefore = global("ran");
    seven->GetWindows().CloseWindow(kWindow);
    drain();
    EXPECT_EQ(global("ran"), ranBefore);
    EXPECT_TRUE(seven->windowsResync);
    EXPECT_EQ(seven->GetWindows().GetWaitingCount(), 0u);
    seven->windowsResync = false;
    // Reopened, the window takes calls again, from the buffer as well as at once.
    ASSERT_TRUE(seven->GetWindows().OpenWindow(kWindow, Link(UIFile("Texts.lua"))));
    ASSERT_EQ(Run("last = " + std::to_string(next - 1)), "");
    message(static_cast<int>(share) + 5);
    drain();
    EXPECT_EQ(global("ran"), ranBefore + static_cast<int>(share) + 5);
    EXPECT_EQ(global("bad"), 0);
    EXPECT_EQ(Run("assert(order, 'calls ran out of order')"), "");
    EXPECT_FALSE(seven->windowsResync);
}

} // namespace
} // namespace yq::studio
