// Remote UI windows on the client: a window whose script asks for a server half sends
// its open, visibility and close requests and its calls in the layout the server's
// client context reads, calls from the server reach the window's script, a resync
// reopens every half, hostile call bytes drop only their call and the server cannot
// run a window's life cycle; and the client's UI end to end, from the built atlas and
// the window definitions of the app data to layout, stacking, popups and closing.

#include "Studio/Client/Client.h"
#include "ClientTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/YQType.h"
#include "MUI/MuiRpc.h"
#include "MUI/UITypes.h"
#include "Network/Stream/SceneMessages.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace yq::studio {
namespace {

namespace fs = std::filesystem;
using namespace client_test;

// A chunk the client wrote, as the server's client context reads it.
struct Chunk {
    std::uint16_t kind = 0;
    Guid window;
    AssetLink luaFile;
    std::string function, arguments;
    std::uint8_t visible = 0;
};

std::vector<Chunk> ReadChunks(XFile& m) {
    std::vector<Chunk> out;
    m.SetReadPos(8);
    while (m.Remaining() > 0) {
        Chunk c;
        c.kind = m.Load<std::uint16_t>();
        switch (static_cast<UIChunkKind>(c.kind)) {
        case UIChunkKind::MUIWindowOpen:
            yq::XFileRead(m, c.window);
            c.luaFile.XFileRead(m);
            break;
        case UIChunkKind::MUIWindowClose: yq::XFileRead(m, c.window); break;
        case UIChunkKind::MUIRpc:
            yq::XFileRead(m, c.window);
            c.function = m.LoadString();
            m.ReadString(c.arguments);
            break;
        case UIChunkKind::MUIWindowVisible:
            yq::XFileRead(m, c.window);
            c.visible = m.Load<std::uint8_t>();
            break;
        default: ADD_FAILURE() << "unexpected chunk " << c.kind; return out;
        }
        out.push_back(c);
    }
    return out;
}

std::vector<std::uint16_t> Kinds(const std::vector<Chunk>& chunks) {
    std::vector<std::uint16_t> k;
    for (const Chunk& c : chunks)
        k.push_back(c.kind);
    return k;
}

constexpr const char* kWindowScript = R"(
local W = { serverRpc = true }
function W:Init() inits = (inits or 0) + 1 end
function W:Start() starts = (starts or 0) + 1; seenClient = self.onClient; seenServer = self.onServer end
function W:Update()
    updates = (updates or 0) + 1
    if not sent then
        sent = true
        self:RPC("Ping", 7, "seven", { k = { 1, 2 } })
    end
end
function W:FromServer(n, t) got = n; gotText = t and t.text; gotSelf = t and (t.me == t) end
return W
)";

// How many calls the UI's queue held; taking them empties it.
std::size_t TakeCalls(ui::UI& ui) {
    XFile out;
    return ui.TakeRemoteRpcs(out);
}

// One "MUIRpc" chunk: a call of `fn` on the window with these argument bytes.
void WriteRpcChunk(XFile& m, const Guid& window, const std::string& fn, const std::string& args) {
    m.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::MUIRpc));
    yq::XFileWrite(m, window);
    m.SaveString(fn);
    m.WriteString(args);
}

class ClientRemoteUITest : public ::testing::Test {
protected:
    ClientRemoteUITest() {
        EnsureClientTypes(true);
        WriteScriptSys(appData_, "Callbacks = Callbacks or {}\n");
        WriteText(appData_.Str("UI/Remote.lua"), kWindowScript);
        WriteText(appData_.Str("UI/Local.lua"), "return { Update = function() localUpdates = (localUpdates or 0) + 1 end }");
        shell_.appDataFolder = appData_.Path();
        shell_.userDataFolder = userData_.Path();
        // The program's registration order binds every class; here the Client and UI
        // classes are enough.
        shell_.fillLua = [](Client& c) {
            RegisterClientLuaClass(c.GetLuaState()->L(), true);
            ui::UI::LuaReg(c.GetLuaState()->L(), true);
            return c.GetLuaState()->InitLua();
        };
        Client::SetShell(shell_);
        Assets::AddSource(appData_.Path().ToUTF8(), "App Data", false, false, true, true);
    }
    ~ClientRemoteUITest() override {
        Client::SetShell({});
        Assets::ClearSources();
    }

    std::shared_ptr<Asset> ScriptAsset(const char* rel) {
        const std::string full = appData_.Str(rel);
        std::shared_ptr<Asset> a = Assets::FindAssetByFullPath(full);
        if (!a)
            a = Assets::UpdateAssetByFile(full, 1, std::string(), Guid(), true);
        return a;
    }


    // A window running the asset's script as a script's UI:AddWindow makes it (the
    // Asset class is not bound in this state), kept in the global `w`.
    std::string AddWindow(Client& c, const char* rel) {
        std::shared_ptr<Asset> a = ScriptAsset(rel);
        if (!a)
            return "no asset";
        std::shared_ptr<ui::Window> window = c.GetUI()->CreateWindow(std::string());
        window->createdByScript = true;
        window->SetLuaFile(AssetLink(a));
        if (window->obj.IsNil())
            return "no script object";
        lua_State* L = c.GetLuaState()->L();
        lua::Push(L, window);
        lua_setglobal(L, "w");
        return Eval(c, "w ~= nil");
    }

    std::vector<Chunk> Sent(Client& c) {
        XFile out;
        c.BuildSceneMessage(out);
        return ReadChunks(out);
    }

    void Deliver(Client& c, std::uint32_t id, const std::function<void(XFile&)>& body) {
        XFile m;
        m.Save<std::uint32_t>(kUIChunkWord);
        m.Save<std::uint32_t>(id);
        body(m);
        c.OnClientBinMessage(m, {});
        c.ReceiveUIandSyncMessages();
    }

    test::TempDir appData_;
    test::TempDir userData_;
    ClientShell shell_;
};

TEST_F(ClientRemoteUITest, RemoteWindowRoundTrip) {
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    const std::size_t base = ui.GetWindows().size();
    ASSERT_EQ(AddWindow(client, "UI/Remote.lua"), "true");
    ASSERT_EQ(ui.GetWindows().size(), base + 1) << "the dock space and the script's window";
    const Guid id = ui.GetWindows().back()->remoteGuid;
    EXPECT_FALSE(id.IsNil());
    EXPECT_EQ(Eval(client, "inits"), "1");
    EXPECT_EQ(Eval(client, "w.remoteGuid == '" + id.ToString() + "'"), "true");

    // First frame: the script starts, opens its server half and calls it.
    ui.Update(800, 600);
    EXPECT_EQ(Eval(client, "starts"), "1");
    EXPECT_EQ(Eval(client, "tostring(seenClient) .. tostring(seenServer)"), "truefalse");
    std::vector<Chunk> out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{18, 20}));
    EXPECT_EQ(out[0].window, id);
    EXPECT_EQ(out[0].luaFile.id, ScriptAsset("UI/Remote.lua")->id);
    EXPECT_EQ(out[0].luaFile.assetType, 152);
    EXPECT_EQ(out[1].window, id);
    EXPECT_EQ(out[1].function, "Ping");
    {
        // The arguments read back as the server half would get them.
        lua_State* L = client.GetLuaState()->L();
        std::vector<lua::LuaRef> args;
        ui::MuiRpcReadArgs(L, out[1].arguments, args);
        ASSERT_EQ(args.size(), 3u);
        args[0].Push(L);
        EXPECT_EQ(lua_tointeger(L, -1), 7);
        args[1].Push(L);
        EXPECT_STREQ(lua_tostring(L, -1), "seven");
        args[2].Push(L);
        lua_getfield(L, -1, "k");
        lua_rawgeti(L, -1, 2);
        EXPECT_EQ(lua_tointeger(L, -1), 2);
        lua_settop(L, 0);
    }
    // Nothing twice; no visibility change while the window stays visible.
    ui.Update(800, 600);
    EXPECT_TRUE(Sent(client).empty());

    // A call from the server half reaches the window's function with its arguments
    // (a table that holds itself keeps doing so); a call to an unknown window or
    // an unknown function is ignored.
    lua_State* L = client.GetLuaState()->L();
    ASSERT_EQ(luaL_dostring(L, "return 42, (function() local t = { text = 'hi' } t.me = t return t end)()"), LUA_OK);
    std::string args;
    ui::MuiRpcWriteArgs(L, -2, 2, args);
    lua_settop(L, 0);
    Deliver(client, 0, [&](XFile& m) {
        for (const auto& [window, fn] : std::vector<std::pair<Guid, std::string>>{
                 {Guid(5, 5), "FromServer"}, {id, "NoSuchFunction"}, {id, "FromServer"}})
            WriteRpcChunk(m, window, fn, args);
    });
    EXPECT_EQ(Eval(client, "got"), "42");
    EXPECT_EQ(Eval(client, "gotText"), "hi");
    EXPECT_EQ(Eval(client, "gotSelf"), "true");

    // The server lost its halves: every window opens again.
    Deliver(client, 1, [](XFile& m) { m.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::MUIResyncWindows)); });
    out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{18}));
    EXPECT_EQ(out[0].window, id);

    // Hidden: one visibility report (after the other chunks), shown again: another.
    EXPECT_EQ(Eval(client, "(function() w.visible = false return w.visible end)()"), "false");
    ui.Update(800, 600);
    out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{25}));
    EXPECT_EQ(out[0].visible, 0);
    ui.Update(800, 600);
    EXPECT_TRUE(Sent(client).empty());
    Eval(client, "UI:OpenWindow(w)");
    ui.Update(800, 600);
    out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{25}));
    EXPECT_EQ(out[0].visible, 1);

    // The client's statistics entries count the windows and their queues.
    std::map<std::string, double> stats;
    client.CollectStats(stats);
    EXPECT_EQ(stats["UI Windows"], static_cast<double>(base + 1));
    EXPECT_EQ(stats["UI Remote Windows"], 1.0);
    EXPECT_EQ(stats["UI Queued Remote Calls"], 0.0);
    EXPECT_EQ(stats.count("Net Send Queue"), 1u);
    EXPECT_EQ(stats.count("Audio Silent"), 1u);

    // Deleted: the server half closes.
    EXPECT_EQ(Eval(client, "(function() UI:DeleteWindow(w) return #UI:GetWindows() end)()"), std::to_string(base));
    out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{19}));
    EXPECT_EQ(out[0].window, id);
}

TEST_F(ClientRemoteUITest, WindowsWithoutServerHalfAndReloads) {
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    const std::size_t base = ui.GetWindows().size();
    ASSERT_EQ(AddWindow(client, "UI/Local.lua"), "true");
    ui.Update(800, 600);
    ui.Update(800, 600);
    EXPECT_EQ(Eval(client, "localUpdates"), "2");
    // No server half: nothing is sent, not even on a resync; RPC does not exist.
    EXPECT_EQ(Eval(client, "w ~= nil"), "true");
    ui.ResendRemoteWindows();
    EXPECT_TRUE(Sent(client).empty());

    // A reload drops the windows scripts made; a started server half is closed first.
    ASSERT_EQ(AddWindow(client, "UI/Remote.lua"), "true");
    ui.Update(800, 600);
    const Guid id = ui.GetWindows().back()->remoteGuid;
    Sent(client);
    client.ReloadClientLua();
    EXPECT_EQ(ui.GetWindows().size(), base) << "the program's own windows stay";
    std::vector<Chunk> out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{19}));
    EXPECT_EQ(out[0].window, id);

    // A window the program made (not a script) survives the reload: its half closes,
    // its script runs again in the new state and reopens the half under the same id.
    std::shared_ptr<ui::Window> kept = ui.CreateWindowFromLuaFile(AssetLink(ScriptAsset("UI/Remote.lua")));
    ASSERT_TRUE(kept);
    ui.Update(800, 600);
    ASSERT_EQ(Kinds(Sent(client)), (std::vector<std::uint16_t>{18, 20}));
    client.ReloadClientLua();
    ASSERT_EQ(ui.GetWindows().size(), base + 1);
    out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{19}));
    EXPECT_EQ(Eval(client, "starts"), "nil") << "a new state";
    ui.Update(800, 600);
    out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{18, 20}));
    EXPECT_EQ(out[0].window, kept->remoteGuid);
    EXPECT_EQ(Eval(client, "starts"), "1");
}

TEST_F(ClientRemoteUITest, ScriptErrorsAndHostileCalls) {
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    struct Case {
        const char* code;
        const char* error; // part of the Lua error text
    };
    const Case cases[] = {
        {"UI:AddWindow(42)", "expected a LuaFile Asset"},
        {"UI:AddWindow({})", "expected a LuaFile Asset"},
        {"UI:DeleteWindow(nil)", "UI::DeleteWindow: must specify window"},
        {"UI:OpenWindow('nope')", "UI::OpenWindow: invalid window name: nope"},
    };
    for (const Case& c : cases) {
        const std::string r = Eval(client, "(function() " + std::string(c.code) + " end)()");
        EXPECT_NE(r.find(c.error), std::string::npos) << c.code << " -> " << r;
    }
    // RPC argument errors reach the calling script and queue nothing.
    ASSERT_EQ(AddWindow(client, "UI/Remote.lua"), "true");
    ui.Update(800, 600);
    Sent(client);
    lua_State* L = client.GetLuaState()->L();
    ASSERT_EQ(luaL_dostring(L, "rpcOf = nil; for _, x in ipairs(UI:GetWindows()) do rpcOf = x end"), LUA_OK);
    ui::Window& window = *ui.GetWindows().back();
    window.obj.Push(L);
    lua_setglobal(L, "obj");
    const Case rpcErrors[] = {
        {"obj:RPC()", "RPC: first argument must be the function name (string)"},
        {"obj:RPC(5)", "RPC: first argument must be the function name (string)"},
        {"obj:RPC('f', print)", "Unsupported MUI RPC type: Invalid"},
        {"obj:RPC('f', { [true] = 1 })", "MUI RPC: only string or integer table keys allowed"},
        {"obj:RPC('f', { [1.5] = 1 })", "MUI RPC: only string or integer table keys allowed"},
    };
    for (const Case& c : rpcErrors) {
        const std::string r = Eval(client, "(function() " + std::string(c.code) + " end)()");
        EXPECT_NE(r.find(c.error), std::string::npos) << c.code << " -> " << r;
    }
    EXPECT_EQ(TakeCalls(ui), 0u);

    // Bad argument bytes from the server: the message is dropped with one line, the
    // chunk before it stays applied, and the next message is handled.
    std::string good;
    lua_pushinteger(L, 1);
    ui::MuiRpcWriteArgs(L, -1, 1, good);
    lua_settop(L, 0);
    const Guid id = window.remoteGuid;
    test::LogCapture log;
    Deliver(client, 0, [&](XFile& m) {
        for (const std::string& bytes : {good, std::string("\x01\x85\x00", 3)})
            WriteRpcChunk(m, id, "FromServer", bytes);
    });
    EXPECT_EQ(Eval(client, "got"), "1");
    EXPECT_TRUE(log.Contains("UI: remote call 'FromServer' to window '' dropped")) << log.Text();
    EXPECT_FALSE(log.Contains("Scene-stream message 0 dropped")) << "only the bad call goes";
    Deliver(client, 1, [](XFile& m) { m.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::MUIResyncWindows)); });
    EXPECT_EQ(Kinds(Sent(client)), (std::vector<std::uint16_t>{18}));

    // A script calling RPC in a loop while nothing is sent fills the queue to its cap,
    // and each call past it raises in the script instead of vanishing.
    EXPECT_EQ(Eval(client, "(function() local failed, text = 0 for i = 1, 5000 do local ok, e = pcall(obj.RPC, obj, "
                           "'f', i) if not ok then failed = failed + 1 text = e end end return failed .. ':' .. "
                           "tostring(string.find(tostring(text), 'RPC: too many calls queued for the server', 1, "
                           "true) ~= nil) end)()"),
              std::to_string(5000 - ui::UI::kMaxQueuedRpcs) + ":true");
    EXPECT_EQ(TakeCalls(ui), ui::UI::kMaxQueuedRpcs);
    // Once sent, the queue takes calls again.
    EXPECT_EQ(Eval(client, "(function() obj:RPC('f', 1) return true end)()"), "true");
    EXPECT_EQ(TakeCalls(ui), 1u);
}

// The calls are queued as the chunks the message carries: the bytes taken equal each
// call written field by field through the file's own coding (a name of 300 bytes takes
// the long form of the short coding), a call refused for its arguments or for a full
// queue leaves nothing behind, and the queue's buffer, reused after a take, holds only
// the calls made since.
TEST_F(ClientRemoteUITest, QueuedCallsAreTheChunksTheMessageCarries) {
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    ASSERT_EQ(AddWindow(client, "UI/Remote.lua"), "true");
    ui.Update(800, 600);
    Sent(client);
    lua_State* L = client.GetLuaState()->L();
    ui::Window& window = *ui.GetWindows().back();
    const Guid id = window.remoteGuid;
    window.obj.Push(L);
    lua_setglobal(L, "obj");
    const std::string longName(300, 'n');
    ASSERT_EQ(luaL_dostring(L, "longName = string.rep('n', 300)"), LUA_OK);
    // Each call as the script makes it, and its arguments as values for the reference.
    struct Call {
        const char* code;
        const char* arguments; // a Lua list of the same values; nullptr: none
        std::string name;
    };
    const Call calls[] = {
        {"obj:RPC('Ping', 1, 'x', 2.5)", "1, 'x', 2.5", "Ping"},
        {"obj:RPC(longName, true, nil, { k = { 1, 2 } })", "true, nil, { k = { 1, 2 } }", longName},
        {"obj:RPC('NoArgs')", nullptr, "NoArgs"},
    };
    auto reference = [&](const Call& c, XFile& out) {
        std::string args;
        if (c.arguments) {
            const int top = lua_gettop(L);
            ASSERT_EQ(luaL_loadstring(L, ("return " + std::string(c.arguments)).c_str()), LUA_OK);
            ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK);
            ui::MuiRpcWriteArgs(L, top + 1, lua_gettop(L) - top, args);
            lua_settop(L, top);
        }
        out.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::MUIRpc));
        yq::XFileWrite(out, id);
        out.SaveString(c.name);
        out.WriteString(args);
    };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        XFile expected;
        for (const Call& c : calls) {
            ASSERT_EQ(Eval(client, "(function() " + std::string(c.code) + " return true end)()"), "true");
            // A refused call between two good ones.
            EXPECT_NE(Eval(client, "(function() obj:RPC('Bad', 1, print) end)()").find("Unsupported MUI RPC type"),
                      std::string::npos);
            reference(c, expected);
        }
        XFile taken;
        taken.Save<std::uint32_t>(0xABCDEF01u); // what the message had before stays
        EXPECT_EQ(ui.TakeRemoteRpcs(taken), std::size(calls));
        EXPECT_EQ(taken.Data().substr(4), expected.Data());
        EXPECT_EQ(taken.Load<std::uint32_t>(), 0xABCDEF01u);
        XFile none;
        EXPECT_EQ(ui.TakeRemoteRpcs(none), 0u);
        EXPECT_EQ(none.Size(), 0u);
    }
    // A full queue: the call past the cap leaves the bytes of those before as they were.
    XFile expected;
    for (std::size_t i = 0; i < ui::UI::kMaxQueuedRpcs; ++i)
        reference(calls[2], expected);
    EXPECT_EQ(Eval(client, "(function() local failed = 0 for i = 1, " + std::to_string(ui::UI::kMaxQueuedRpcs + 3) +
                               " do local ok = pcall(obj.RPC, obj, 'NoArgs') if not ok then failed = failed + 1 end "
                               "end return failed end)()"),
              "3");
    XFile taken;
    EXPECT_EQ(ui.TakeRemoteRpcs(taken), ui::UI::kMaxQueuedRpcs);
    EXPECT_EQ(taken.Data(), expected.Data());
}

TEST_F(ClientRemoteUITest, TheServerCannotDriveTheLifeCycle) {
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    ASSERT_EQ(AddWindow(client, "UI/Remote.lua"), "true");
    ui.Update(800, 600);
    Sent(client);
    const Guid id = ui.GetWindows().back()->remoteGuid;
    std::string none;
    test::LogCapture log;
    Deliver(client, 0, [&](XFile& m) {
        for (int round = 0; round < 2; ++round)
            for (const char* fn : {"Init", "Start", "Update", "RPC", "FromServer"})
                WriteRpcChunk(m, id, fn, none);
    });
    EXPECT_EQ(Eval(client, "inits"), "1");
    EXPECT_EQ(Eval(client, "starts"), "1");
    EXPECT_EQ(Eval(client, "updates"), "1");
    EXPECT_EQ(Eval(client, "got"), "nil") << "FromServer ran without arguments";
    const std::string text = log.Text();
    std::size_t warnings = 0;
    for (std::size_t at = text.find("refused"); at != std::string::npos; at = text.find("refused", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << "one warning per window: " << text;
    EXPECT_EQ(TakeCalls(ui), 0u) << "the refused RPC queued nothing";
}

TEST_F(ClientRemoteUITest, BrokenWindowFilesLeaveNoScriptAndScriptsMayDeleteWindowsMidUpdate) {
    WriteText(appData_.Str("UI/Syntax.lua"), "return {");
    WriteText(appData_.Str("UI/Number.lua"), "return 42");
    WriteText(appData_.Str("UI/Raises.lua"), "error('at load')");
    WriteText(appData_.Str("UI/Deleter.lua"), R"(
return { Update = function(self)
    deleterRuns = (deleterRuns or 0) + 1
    for _, x in ipairs(UI:GetWindows()) do UI:DeleteWindow(x) end
end })");
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    const std::size_t base = ui.GetWindows().size();
    // (A file whose "Init" raises still gave its window a script: see
    // AFailedInitKeepsTheScriptAndIsTriedAgainAtTheNextLoad.)
    for (const char* file : {"UI/Syntax.lua", "UI/Number.lua", "UI/Raises.lua"}) {
        std::shared_ptr<ui::Window> w = ui.CreateWindowFromLuaFile(AssetLink(ScriptAsset(file)));
        ASSERT_TRUE(w) << file;
        EXPECT_TRUE(w->obj.IsNil()) << file;
    }
    ui.Update(800, 600);
    EXPECT_TRUE(Sent(client).empty()) << "no server half for a script that failed";
    EXPECT_EQ(ui.GetWindows().size(), base + 3);
    // A script deleting every window, its own included, while the frame walks them.
    ASSERT_EQ(AddWindow(client, "UI/Deleter.lua"), "true");
    ASSERT_EQ(AddWindow(client, "UI/Local.lua"), "true");
    ui.Update(800, 600);
    EXPECT_EQ(Eval(client, "deleterRuns"), "1");
    EXPECT_TRUE(ui.GetWindows().empty());
    ui.Update(800, 600);
    EXPECT_EQ(Eval(client, "deleterRuns"), "1");
}

TEST_F(ClientRemoteUITest, SubWindowsStartInTheirParentsTreeAndAreReachedByRemoteCalls) {
    WriteText(appData_.Str("UI/data.txt"), "not a script");
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    std::shared_ptr<ui::Window> host = ui.CreateWindow("host");
    std::shared_ptr<ui::Panel> panel = host->AddChild<ui::Panel>();
    std::shared_ptr<ui::Label> leaf = host->AddChild<ui::Label>();
    std::shared_ptr<ui::Vectorbox> composite = host->AddChild<ui::Vectorbox>();
    const AssetLink script(ScriptAsset("UI/Remote.lua"));
    std::shared_ptr<Asset> text = ScriptAsset("UI/data.txt");
    ASSERT_TRUE(text);
    // Refusals change nothing.
    EXPECT_EQ(ui.AddSubWindow("x", AssetLink(), panel.get()), nullptr);
    EXPECT_EQ(ui.AddSubWindow("x", AssetLink(text), panel.get()), nullptr);
    EXPECT_EQ(ui.AddSubWindow("x", script, nullptr), nullptr);
    EXPECT_EQ(ui.AddSubWindow("x", script, leaf.get()), nullptr);
    EXPECT_EQ(ui.AddSubWindow("x", script, composite.get()), nullptr);
    EXPECT_EQ(ui.AddSubWindowFromLuaFile(nullptr, panel.get()), nullptr);
    EXPECT_TRUE(panel->GetChildren().empty());
    EXPECT_EQ(Eval(client, "inits"), "nil");

    ui::Window* sub = ui.AddSubWindow("sub", script, panel.get());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(panel->GetChildren().front().get(), sub) << "the first child";
    EXPECT_FALSE(sub->HasHeader());
    EXPECT_FALSE(sub->GetHeaderFrame()->IsAttached());
    EXPECT_FALSE(sub->GetCloseFrame()->IsAttached()) << "embedded windows have no close button";
    EXPECT_TRUE(sub->IsVisible());
    EXPECT_EQ(Eval(client, "starts"), "1");
    ui::Window* deeper = ui.AddSubWindowFromLuaFile(ScriptAsset("UI/Remote.lua"), sub);
    ASSERT_NE(deeper, nullptr);
    EXPECT_EQ(ui.GetSubWindows().size(), 2u);
    std::vector<Chunk> out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{18, 18}));

    // A call for the window two levels down reaches its script.
    lua_State* L = client.GetLuaState()->L();
    ASSERT_EQ(luaL_dostring(L, "return 99"), LUA_OK);
    std::string args;
    ui::MuiRpcWriteArgs(L, -1, 1, args);
    lua_settop(L, 0);
    ui.ReceiveRemoteRpc(deeper->remoteGuid, "FromServer", args);
    EXPECT_EQ(Eval(client, "got"), "99");
    ui.Update(800, 600);
    EXPECT_EQ(Eval(client, "updates"), "2") << "both nested scripts update with their host";

    // A reload of the client's Lua runs the sub-windows' files again in the new state.
    Sent(client);
    client.ReloadClientLua();
    ui.Update(800, 600);
    EXPECT_EQ(Eval(client, "inits"), "nil") << "the same file: Init does not run again";
    EXPECT_EQ(Eval(client, "starts"), "2");
    EXPECT_EQ(Kinds(Sent(client)), (std::vector<std::uint16_t>{19, 19, 18, 18, 20})) << "closed with the old state, opened again";
    ASSERT_EQ(ui.GetSubWindows().size(), 2u);

    // Taking the panel out closes both halves and empties the list.
    Sent(client);
    host->RemoveChild(panel);
    out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{19, 19}));
    EXPECT_TRUE(ui.GetSubWindows().empty());
    ui.Update(800, 600);
}

// ---- the UI end to end: the built atlas, windows from definitions, layout at two
// scales, stacking, focus, popups and closing ----------------------------------------

constexpr const char* kPanels = R"(
local W = {}
function W:Init() inits = (inits or 0) + 1 end
function W:Start() starts = (starts or 0) + 1 end
function W:Update() updates = (updates or 0) + 1 end
return W
)";

// The remote fixture's client with window definitions and the built atlas in its app
// data (the source is read again so their sidecars are seen).
class ClientUIWindowsTest : public ClientRemoteUITest {
protected:
    ClientUIWindowsTest() {
        WriteText(appData_.Str("UI/Panels.lua"), kPanels);
        WriteText(appData_.Str("UI/Panels.lua.zma"),
                  "<korvane><file>Panels.lua</file><name>Panels</name><id>" + Guid::Generate().ToString() +
                      "</id><type>LuaFile</type><UIWindows><Window>Panel A</Window><Window>Panel B</Window>"
                      "<Window>Panel A</Window></UIWindows></korvane>");
        const fs::path built = fs::read_symlink("/proc/self/exe").parent_path() / "Data" / "UI";
        for (const char* f : {"UIAtlas.yqAtlas", "UIAtlas.yqAtlas.zma"})
            if (fs::exists(built / f))
                fs::copy_file(built / f, appData_.Str("UI") + "/" + f, fs::copy_options::overwrite_existing);
        Assets::ClearSources();
        Assets::AddSource(appData_.Path().ToUTF8(), "App Data", false, false, true, true);
    }
};

TEST_F(ClientUIWindowsTest, DefinedWindowsRunLayOutStackPopUpAndClose) {
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    ASSERT_NE(ui.GetAtlas(), nullptr) << "the built atlas loads at start";
    ASSERT_NE(ui.GetFont(ui::UI::FontRegular), nullptr);
    EXPECT_NE(ui.GetFont(ui::UI::FontRegular)->FindGlyph('A'), nullptr);

    // Two names (the repeated one once), hidden until opened; each runs its own copy
    // of the script, whose Init ran when the file was bound.
    std::shared_ptr<ui::Window> a = ui.FindWindow("Panel A");
    std::shared_ptr<ui::Window> b = ui.FindWindow("Panel B");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->createdFromDefinition);
    EXPECT_FALSE(a->IsVisible());
    EXPECT_EQ(Eval(client, "inits"), "2");
    ui.Update(1280, 720);
    EXPECT_EQ(Eval(client, "starts"), "nil") << "hidden windows do not run";

    ui.ShowWindow(a, true, true);
    ui.ShowWindow(b, true, true);
    ui.Update(1280, 720);
    EXPECT_EQ(Eval(client, "starts"), "2");
    EXPECT_EQ(Eval(client, "updates"), "2");
    EXPECT_EQ(ui.GetActiveWindow(), b);
    EXPECT_EQ(ui.GetWindowStack().back(), b);
    ui.BringToFront(a);
    EXPECT_EQ(ui.GetWindowStack().back(), a);

    // Laid out at the default scale and at twice it: a sized child doubles.
    std::shared_ptr<ui::Panel> child = a->AddChild<ui::Panel>();
    child->frame.SetSize({100, 40}, ui::UISizeType::Units, ui::UISizeType::Units);
    ui.Update(1280, 720);
    const float s1 = ui.GetScale();
    EXPECT_FLOAT_EQ(s1, 0.7f);
    EXPECT_EQ(child->frame.SizePx.x, std::round(100 * s1));
    ui.SetUserScale(2.0f);
    ui.Update(1280, 720);
    EXPECT_FLOAT_EQ(ui.GetScale(), 1.4f);
    EXPECT_EQ(child->frame.SizePx.x, 140.0f);
    EXPECT_GT(a->frame.Rect.x1, a->frame.Rect.x0);

    // B pops up from A, closes with the input, and stays (it came from a definition).
    ui.PopupWindow(b, a, {1270, 710});
    ui.Update(1280, 720);
    EXPECT_TRUE(b->IsPopup());
    EXPECT_LE(b->frame.PosPx.x + b->frame.SizeOutPx.x, 1280.0f) << "fitted on the screen";
    ui.SetGameInputCaptured(true);
    ui.SetGameInputCaptured(false);
    EXPECT_FALSE(b->IsVisible());
    ui.Update(1280, 720);
    EXPECT_EQ(ui.FindWindow("Panel B"), b);
    ui.CloseWindow(a.get());
    EXPECT_FALSE(a->IsVisible());
    ConfigMapBasic::GetGlobal()->RemoveKey("UI/UserUIScale");
}

// A script whose "Init" raises is still the window's script: the error is the script's,
// the window carries on with Start, Update and its server half, and the next load of
// the same file tries "Init" again (it never finished).
TEST_F(ClientRemoteUITest, AFailedInitKeepsTheScriptAndIsTriedAgainAtTheNextLoad) {
    WriteText(appData_.Str("UI/InitRaises.lua"), R"(
local W = { serverRpc = true }
function W:Init() initTries = (initTries or 0) + 1; error('init fails') end
function W:Start() raisedStarts = (raisedStarts or 0) + 1 end
function W:Update() raisedUpdates = (raisedUpdates or 0) + 1 end
return W
)");
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    std::shared_ptr<ui::Window> w = ui.CreateWindowFromLuaFile(AssetLink(ScriptAsset("UI/InitRaises.lua")));
    ASSERT_TRUE(w);
    EXPECT_EQ(Eval(client, "initTries"), "1");
    EXPECT_FALSE(w->initDone);
    EXPECT_FALSE(w->obj.IsNil()) << "the file returned a table: it stays the window's object";
    Sent(client);
    w->SetVisible(true);
    ui.Update(800, 600);
    EXPECT_EQ(Eval(client, "raisedStarts"), "1");
    EXPECT_EQ(Eval(client, "raisedUpdates"), "1");
    std::vector<Chunk> out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{18})) << "the server half opens";
    EXPECT_EQ(out[0].window, w->remoteGuid);
    // A reload of the same file: "Init" did not finish, so it runs again.
    lua_State* L = client.GetLuaState()->L();
    ASSERT_EQ(luaL_dostring(L, "UI:ResetLua()"), LUA_OK) << lua_tostring(L, -1);
    EXPECT_EQ(Eval(client, "initTries"), "2");
}

// Every call of a window's own function is f(obj, window): "Init", "Start" and "Update"
// all see the window as their second argument.
TEST_F(ClientRemoteUITest, LifeCycleFunctionsReceiveTheObjectAndTheWindow) {
    WriteText(appData_.Str("UI/Args.lua"), R"(
local W = {}
local function Seen(self, w) return w ~= nil and self.window ~= nil and w.remoteGuid == self.window.remoteGuid end
function W:Init(w) initSaw = Seen(self, w) end
function W:Start(w) startSaw = Seen(self, w) end
function W:Update(w) updateSaw = Seen(self, w) end
return W
)");
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    std::shared_ptr<ui::Window> w = ui.CreateWindowFromLuaFile(AssetLink(ScriptAsset("UI/Args.lua")));
    ASSERT_TRUE(w);
    w->SetVisible(true);
    ui.Update(800, 600);
    EXPECT_EQ(Eval(client, "initSaw"), "true");
    EXPECT_EQ(Eval(client, "startSaw"), "true");
    EXPECT_EQ(Eval(client, "updateSaw"), "true");
}

// A window file is anyone's: an object whose metamethods raise on every read and write
// is the script's error, reported, never the program's end. Run in a child process so
// that an abort fails only this test.
TEST_F(ClientRemoteUITest, WindowObjectsWhoseMetamethodsRaiseNeverEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const files[][2] = {
        {"UI/PlainObject.lua", "return { Update = function() end }"},
        {"UI/RaisingIndex.lua", "return setmetatable({}, { __index = function() error('index') end })"},
        {"UI/RaisingNewIndex.lua", "return setmetatable({}, { __newindex = function() error('newindex') end })"},
        {"UI/ReturnsUserdata.lua", "return UI"},
        {"UI/RaisingBoth.lua", "return setmetatable({ serverRpc = true }, { __index = function() error('index') end, "
                               "__newindex = function() error('newindex') end })"},
    };
    for (const auto& [file, code] : files) {
        WriteText(appData_.Str(file), code);
        EXPECT_EXIT(
            {
                Client client;
                client.Init(false);
                ui::UI& ui = *client.GetUI();
                std::shared_ptr<ui::Window> w = ui.CreateWindowFromLuaFile(AssetLink(ScriptAsset(file)));
                if (w) {
                    w->SetVisible(true);
                    ui.Update(800, 600);
                    ui.Update(800, 600);
                    ui.DestroyWindow(w);
                }
                std::_Exit(w ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << file;
    }
    // In this process (it no longer aborts): each refusal is reported as the script's
    // error, and the window carries on without a script object.
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    lua_State* L = client.GetLuaState()->L();
    ASSERT_EQ(luaL_dostring(L, "reported = {} Callbacks.error = function(t) reported[#reported + 1] = t end"), LUA_OK)
        << lua_tostring(L, -1);
    const char* const refusing[][2] = {
        {"UI/RaisingIndex.lua", "index"},
        {"UI/RaisingNewIndex.lua", "newindex"},
        {"UI/RaisingBoth.lua", "newindex"},
    };
    for (const auto& [file, text] : refusing) {
        ASSERT_EQ(luaL_dostring(L, "reported = {}"), LUA_OK);
        std::shared_ptr<ui::Window> w = ui.CreateWindowFromLuaFile(AssetLink(ScriptAsset(file)));
        ASSERT_TRUE(w) << file;
        EXPECT_TRUE(w->obj.IsNil()) << file;
        EXPECT_EQ(Eval(client, "#reported >= 1 and reported[1]:find(': " + std::string(text) + "', 1, true) ~= nil"),
                  "true")
            << file << ": " << Eval(client, "reported[1]");
        w->SetVisible(true);
        ui.Update(800, 600);
        EXPECT_TRUE(Kinds(Sent(client)).empty()) << file << ": no server half";
        ui.DestroyWindow(w);
    }
}

// When the server lost its halves, every started window with one opens it again: the
// embedded ones too, whose visibility reports and calls go on reaching the server.
TEST_F(ClientRemoteUITest, AResyncReopensTheHalvesOfSubWindows) {
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    std::shared_ptr<ui::Window> host = ui.CreateWindow("host");
    std::shared_ptr<ui::Panel> panel = host->AddChild<ui::Panel>();
    ui::Window* sub = ui.AddSubWindow("sub", AssetLink(ScriptAsset("UI/Remote.lua")), panel.get());
    ASSERT_NE(sub, nullptr);
    ui.Update(800, 600);
    Sent(client);
    Deliver(client, 0, [](XFile& m) { m.Save<std::uint16_t>(static_cast<std::uint16_t>(UIChunkKind::MUIResyncWindows)); });
    const std::vector<Chunk> out = Sent(client);
    ASSERT_EQ(Kinds(out), (std::vector<std::uint16_t>{18}));
    EXPECT_EQ(out[0].window, sub->remoteGuid);
    EXPECT_EQ(out[0].luaFile.id, ScriptAsset("UI/Remote.lua")->id);
}

// The last visibility the server half heard starts as shown, as every open request says:
// a script that asks for a server half only after its start has none opened, and a
// window that stays shown reports nothing.
TEST_F(ClientRemoteUITest, AShownWindowReportsNoVisibilityItNeverChanged) {
    WriteText(appData_.Str("UI/LateRpc.lua"), "return { Start = function(self) self.serverRpc = true end }");
    Client client;
    client.Init(false);
    ui::UI& ui = *client.GetUI();
    std::shared_ptr<ui::Window> w = ui.CreateWindowFromLuaFile(AssetLink(ScriptAsset("UI/LateRpc.lua")));
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->remoteVisible);
    w->SetVisible(true);
    Sent(client);
    ui.Update(800, 600);
    ui.Update(800, 600);
    EXPECT_TRUE(Kinds(Sent(client)).empty());
}

} // namespace
} // namespace yq::studio
