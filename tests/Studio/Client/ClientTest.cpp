// The client object: its start and shutdown, the start-up URL and world switching,
// URL parameters read as data, the per-tessary folder, the frame phases' cadences and
// its Lua state (globals, callbacks, reloads, credits, errors).

#include "Studio/Client/Client.h"
#include "ClientTestSupport.h"
#include "Studio/Client/ClientSession.h"

#include "Audio/AudioTypes.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/MemoryReport.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "MUI/UITypes.h"
#include "Network/Stream/NetworkStreams.h"
#include "Render/Effect.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace yq::studio {
namespace {

namespace fs = std::filesystem;
using namespace client_test;
using State = network::ClientStream::ClientState;

// Every client of this binary plays into OpenAL Soft's null output: a real audio
// system whatever sound card the machine has or lacks (set before any OpenAL call).
[[maybe_unused]] const bool kNullAudioOutput = [] {
    setenv("ALSOFT_DRIVERS", "null", 1);
    return true;
}();

// The process-wide command line for one test.
class ScopedCommandLine {
public:
    explicit ScopedCommandLine(const std::string& text) : cl_(text, "prog") { CommandLine::SetProcessWide(&cl_); }
    ~ScopedCommandLine() { CommandLine::SetProcessWide(nullptr); }

private:
    CommandLine cl_;
};

// A client on temporary app-data and user-data folders, with the shell's operations
// recorded.
class ClientTest : public ::testing::Test {
protected:
    ClientTest() {
        EnsureClientTypes(false);
        WriteScriptSys(appData_, "Callbacks = Callbacks or {}\nbooted = (booted or 0) + 1\n");
        ClientShell shell;
        shell.appDataFolder = appData_.Path();
        shell.userDataFolder = userData_.Path();
        shell.copyTessaryAIFiles = [this](const FilePath& folder, bool hooks) {
            kitCopies_.push_back(folder.ToUTF8());
            WriteText(folder.JoinUTF8("apiEmmyKorvane.lua").ToUTF8(), "-- api");
            EXPECT_TRUE(hooks);
        };
        shell.reloadShaders = [this] { ++shaderReloads_; };
        shell.mark = [this](const std::string& m) { marks_.push_back(m); };
        shell.shaderCompileTotals = [this] { return compileTotals_; };
        Client::SetShell(shell);
        // The system scripts run as assets of the app-data folder, as in the program.
        Assets::AddSource(appData_.Path().ToUTF8(), "App Data", false, false, true, true);
    }
    ~ClientTest() override {
        Client::SetShell({});
        Assets::ClearSources();
    }
    void Run(Client& c, const std::string& code) {
        lua_State* L = c.GetLuaState()->L();
        ASSERT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK) << lua_tostring(L, -1);
    }

    test::TempDir appData_;
    test::TempDir userData_;
    std::vector<std::string> kitCopies_;
    std::vector<std::string> marks_;
    int shaderReloads_ = 0;
    std::pair<std::uint64_t, double> compileTotals_{0, 0.0};
};

TEST_F(ClientTest, StartEmptiesTheFolderOpensTheStateAndShutsDownInOrder) {
    // A file left from an earlier run (or by hand) is gone after the start.
    WriteText(userData_.Str("Tessary-Client/old.lua"), "error('stale')");
    {
        Client client;
        EXPECT_TRUE(fs::is_directory(userData_.Str("Common Assets")));
        EXPECT_TRUE(fs::is_directory(userData_.Str("ClientCache/Http/WorldCovers")));
        ASSERT_NE(Assets::GetSource("Tessary-Client"), nullptr);
        ASSERT_NE(Assets::GetSource("Client Cache"), nullptr);
        ASSERT_NE(GetSceneStream(), nullptr);
        ASSERT_NE(GetVoxelStream(), nullptr);
        EXPECT_EQ(GetSceneStream()->GetName(), "scene-stream");
        EXPECT_EQ(GetVoxelStream()->GetName(), "voxel-stream");

        test::LogCapture log;
        EXPECT_TRUE(client.Init(false)) << "the folder watcher starts";
        EXPECT_FALSE(fs::exists(userData_.Str("Tessary-Client/old.lua")));
        EXPECT_EQ(kitCopies_, std::vector<std::string>{userData_.Str("Tessary-Client")});
        EXPECT_TRUE(log.Contains("Initializing OpenAL audio. Extensions"));
        ASSERT_NE(client.GetAudio(), nullptr);
        EXPECT_FALSE(client.GetAudio()->IsSilent());
        EXPECT_FLOAT_EQ(client.GetAudio()->GetMasterVolume(), 0.5f);
        EXPECT_FLOAT_EQ(client.GetAudio()->GetMusicVolume(), 1.0f);
        EXPECT_TRUE(client.GetUI()->GetUseDisplayScale());
        ASSERT_NE(client.GetScene(), nullptr);
        EXPECT_EQ(client.GetLuaGeneration(), 1u);
        const std::vector<std::string> wantMarks = {
            "Client::Init entered",      "Client URL initialized", "Client tessary folder prepared",
            "Client static files loaded", "Client scene created",  "Client audio initialized",
            "Client Lua initialized",     "Client UI initialized",  "Client UI app-start complete"};
        EXPECT_EQ(marks_, wantMarks);
        // The globals and the bootstrap script.
        EXPECT_EQ(Eval(client, "booted"), "1");
        for (const char* g : {"Input", "Client", "Audio", "UI", "Cfg", "Scene"})
            EXPECT_EQ(Eval(client, std::string(g) + " ~= nil"), "true") << g;
        EXPECT_EQ(Eval(client, "Client:GetTessaryURL()"), "") << "the global is this client";
        EXPECT_EQ(Eval(client, "type(debug.getinfo)"), "nil") << "servers' scripts get only debug.traceback";
        EXPECT_EQ(client.GetScene()->GetProcessState(), "Open Lua done");

        // The close hook runs the scripts' last call once.
        Run(client, "closes = 0; Callbacks.onClose = function() closes = closes + 1 end");
        client.OnClose();
        client.OnClose();
        EXPECT_EQ(Eval(client, "closes"), "1");
        EXPECT_TRUE(client.GetUI()->IsShutDown());

        client.Deinit();
        EXPECT_EQ(GetSceneStream(), nullptr);
        EXPECT_EQ(GetVoxelStream(), nullptr);
        EXPECT_EQ(client.GetScene(), nullptr);
        EXPECT_FALSE(client.GetLuaState()->IsOpen());
        EXPECT_EQ(client.GetLuaGeneration(), 2u);
        client.Deinit(); // harmless again
        EXPECT_EQ(client.GetLuaGeneration(), 3u) << "each shutdown counts";
    }
    // A client that never made its scene counts its shutdown too.
    {
        Client client;
        ASSERT_EQ(client.GetScene(), nullptr);
        const std::uint64_t before = client.GetLuaGeneration();
        client.Deinit();
        EXPECT_EQ(client.GetLuaGeneration(), before + 1);
    }
    // Deleting without Deinit releases the same.
    {
        Client client;
        client.Init(false);
    }
    EXPECT_EQ(GetSceneStream(), nullptr);
}

TEST_F(ClientTest, StartReadsVolumesScalesAndShaderDefinesFromTheSettings) {
    ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
    YQAny quarter;
    quarter.Set<float>(0.25f);
    config.SetValue("Editor/MasterVolume", quarter);
    YQAny twice;
    twice.Set<double>(2.0);
    config.SetValue("UI/UserUIScale", twice);
    config.SetBool("UI/UseDisplayScale", false);
    config.SetString("Graphics/VArezed/Defines", "#undef FANCY\n");
    render::SetGraphicsOptionDefines("");
    {
        Client client;
        client.Init(false);
        EXPECT_FLOAT_EQ(client.GetAudio()->GetMasterVolume(), 0.25f);
        EXPECT_FLOAT_EQ(client.GetUI()->GetUserScale(), 2.0f);
        EXPECT_FALSE(client.GetUI()->GetUseDisplayScale());
        // The configured text reaches the voxel effects' sources.
        render::Effect voxel;
        voxel.name = "varezedTerrain";
        EXPECT_EQ(voxel.BuildShaderSource(0, "#define FANCY 1\nvoid main(){}"),
                  "#undef FANCY\n// Graphics Options override\nvoid main(){}\n");
        EXPECT_GT(client.GetShaderReloadAt(), 0.0) << "a changed define text reloads the shaders";
    }
    {
        // The same text again: nothing to reload.
        Client client;
        client.Init(false);
        EXPECT_EQ(client.GetShaderReloadAt(), 0.0);
    }
    for (const char* key : {"Editor/MasterVolume", "UI/UserUIScale", "UI/UseDisplayScale", "Graphics/VArezed/Defines"})
        config.RemoveKey(key);
    render::SetGraphicsOptionDefines("");
}

// The client's part of the memory report: its UI (the windows' trees and the UI record,
// the fonts and atlas, the UI configuration and the UI render objects), the audio
// system's rows and the scene stream's send queue; before the start the UI has no
// window and there is no audio.
TEST_F(ClientTest, MemoryUsageAddsTheUIAudioAndSendQueue) {
    EnsureClientTypes(true); // a window held in a configuration value
    Client client;
    yq::MemoryReport before;
    client.GetMemoryUsage(before);
    ASSERT_NE(client.GetUI(), nullptr);
    ASSERT_TRUE(client.GetUI()->GetWindows().empty());
    EXPECT_EQ(before.uiBytes, sizeof(ui::UI)) << "the UI record alone";
    EXPECT_EQ(before.counts.count("Audio Sources"), 0u) << "no audio system yet";
    EXPECT_EQ(before.counts.at("Net Send Queue"), 0u) << "nothing queued on an unconnected stream";
    client.Init(false);
    ASSERT_NE(client.GetUI(), nullptr);
    ASSERT_NE(client.GetUI()->CreateWindow("Memory Figures"), nullptr);
    std::uint64_t windows = 0;
    for (const std::shared_ptr<ui::Window>& w : client.GetUI()->GetWindows())
        windows += w->ComputeMemorySize();
    yq::MemoryReport report;
    client.GetMemoryUsage(report);
    EXPECT_EQ(report.uiBytes, sizeof(ui::UI) + windows) << "the windows' trees and the UI record";
    EXPECT_EQ(report.GetAllBytes().at("UI"), report.uiBytes);
    for (const char* row : {"UI Fonts/Atlas", "Config (UI)", "UI Render Objects"})
        EXPECT_EQ(report.bytes.count(row), 1u) << row << ": the UI adds its rows";
    EXPECT_EQ(report.counts.count("UI Render Objects"), 1u);
    EXPECT_GE(report.bytes["Config (UI)"], 24u) << "an empty UI configuration counts 24 bytes";
    for (const char* row : {"Audio Buffers", "Audio Sources"})
        EXPECT_EQ(report.counts.count(row), 1u) << row << ": the audio system adds its rows";
    EXPECT_EQ(report.bytes.count("Audio Buffers"), 1u);
    EXPECT_EQ(report.counts.count("Net Send Queue"), 1u);

    // Each entry of the UI configuration adds its key, 48 for the entry and 16 for the
    // value's holder plus what the value owns: a float owns nothing, a window its tree.
    ui::Config& uiConfig = ui::Config::Instance();
    // Keys no earlier run of this test in the process stored (the store is process-wide).
    static int run = 0;
    ++run;
    const std::string number = "client-memory-probe-n-" + std::to_string(run);
    const std::string window = "client-memory-probe-w-" + std::to_string(run);
    YQAny f;
    f.Set(0.5f);
    uiConfig.Store(number, f);
    const std::shared_ptr<ui::Window> held = client.GetUI()->CreateWindow("Held In Config");
    ASSERT_NE(held, nullptr);
    YQAny w;
    w.SetShared(held);
    uiConfig.Store(window, w);
    yq::MemoryReport withEntries;
    client.GetMemoryUsage(withEntries);
    EXPECT_EQ(withEntries.bytes["Config (UI)"], report.bytes["Config (UI)"] + (number.size() + 48 + 16) +
                                                    (window.size() + 48 + 16 + held->ComputeMemorySize()));
    client.Deinit();
}

TEST_F(ClientTest, GcModeOptionAndShutdownProbePort) {
    struct Case {
        const char* args;
        LuaGCMode mode;
    };
    const Case cases[] = {
        {"", LuaGCMode::Generational},
        {"--lua-gc-mode incremental", LuaGCMode::Incremental},
        {"--lua-gc-mode generational", LuaGCMode::Generational},
        {"--lua-gc-mode fancy", LuaGCMode::Generational},
    };
    for (const Case& c : cases) {
        ScopedCommandLine cl(c.args);
        Client client;
        EXPECT_EQ(client.GetLuaState()->GetGCMode(), c.mode) << c.args;
    }
}

// ---- URL ---------------------------------------------------------------------------------

TEST_F(ClientTest, StartUpUrlSourcesPrecedenceAndConsumption) {
    constexpr const char* kKey = "StartUp/TessarylLink";
    const std::string file = userData_.Str("tessary_url.xml");
    const std::string fileXml = "<korvane><url>https://make.halvorn.world/play/fromfile</url></korvane>";
    struct Case {
        const char* name;
        const char* args;
        const char* config; // "" none
        const char* xml;    // "" none
        const char* want;
        bool configLeft;
        bool fileLeft;
    };
    const Case cases[] = {
        {"option wins", "--tessary-url https://make.halvorn.world/play/opt halvorn://p/word", "https://x/cfg",
         fileXml.c_str(), "https://make.halvorn.world/play/opt", true, true},
        {"launch word", "halvorn://p/word", "https://x/cfg", fileXml.c_str(), "https://make.halvorn.world/p/word",
         true, true},
        {"a word that is no world link is skipped", "notalink halvorn://play/abc", "", "",
         "https://make.halvorn.world/play/abc", false, false},
        {"config key, consumed", "", "https://x/cfg", fileXml.c_str(), "https://x/cfg", false, true},
        {"file, consumed", "", "", fileXml.c_str(), "https://make.halvorn.world/play/fromfile", false, false},
        {"damaged file: no URL, deleted", "", "", "<korvane><url>broken", "", false, false},
        {"file without the korvane root", "", "", "<other><url>https://x/y</url></other>", "", false, false},
        {"nothing", "", "", "", "", false, false},
    };
    ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
    for (const Case& c : cases) {
        config.RemoveKey(kKey);
        fs::remove(file);
        if (*c.config)
            config.SetString(kKey, c.config);
        if (*c.xml)
            WriteText(file, c.xml);
        ScopedCommandLine cl(c.args);
        Client client;
        client.InitUrlTessaryLink(false);
        EXPECT_EQ(client.GetTessaryURL(), c.want) << c.name;
        EXPECT_EQ(client.IsLoadRequested(), *c.want != 0) << c.name;
        EXPECT_EQ(config.HasKey(kKey), c.configLeft) << c.name;
        EXPECT_EQ(fs::exists(file), c.fileLeft) << c.name;
    }
    config.RemoveKey(kKey);

    // skipSources uses only the URL already set, and takes its "mid" parameter.
    ScopedCommandLine cl("--tessary-url https://make.halvorn.world/play/opt");
    Client client;
    client.SetTessaryURL("https://make.halvorn.world/play/set?mid=abc123&x=1");
    client.InitUrlTessaryLink(true);
    EXPECT_EQ(client.GetTessaryURL(), "https://make.halvorn.world/play/set?mid=abc123&x=1");
    EXPECT_EQ(client.GetUrlTessaryId(), "abc123");
}

TEST(ClientUrl, WorldLinkKeysAndParameters) {
    struct KeyCase {
        const char* a;
        const char* b;
        bool same;
    };
    const KeyCase keys[] = {
        {"https://make.halvorn.world/play/abc", "https://make.halvorn.world/play/abc/", true},
        {"https://make.halvorn.world/play/abc?t=1", "https://make.halvorn.world/play/abc#x", true},
        {"halvorn://play/abc", "https://make.halvorn.world/play/abc", true},
        {"HALVORN://play/abc", "https://make.halvorn.world/play/abc", true},
        {"https://make.halvorn.world/play/abc", "https://make.halvorn.world/play/abd", false},
        {"  localhost:57313  ", "localhost:57313", true},
        {"", "", false},
        {"x", "", false},
    };
    for (const KeyCase& c : keys)
        EXPECT_EQ(IsSameWorldLink(c.a, c.b), c.same) << c.a << " / " << c.b;

    EXPECT_EQ(GetUrlParameter("https://h/p?mid=12&x=3", "mid"), "12");
    EXPECT_EQ(GetUrlParameter("https://h/p?x=3&mid=12", "mid"), "12");
    EXPECT_EQ(GetUrlParameter("https://h/p?amid=7", "mid"), "7") << "a plain text search";
    EXPECT_EQ(GetUrlParameter("https://h/p?x=3", "mid"), "");
}

TEST(ClientUrl, ParameterTextIsReadAsDataOnly) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    struct Case {
        const char* text;
        const char* check; // Lua expression over `t` that must be true; "" for a refusal
    };
    const Case cases[] = {
        {"a=1,b='x'", "t.a == 1 and t.b == 'x'"},
        {"1, 2; 'three', nil, 5", "t[1] == 1 and t[3] == 'three' and t[4] == nil and t[5] == 5"},
        {"[\"k\"]=true, [2]=false, n={x=-1.5,{y=0x10}}", "t.k == true and t[2] == false and t.n.x == -1.5 and "
                                                         "t.n[1].y == 16"},
        {"s=\"q\\\"\\n\\65\\x41\\u{48}\", l=[==[a]]b]==]", "t.s == 'q\"\\nAAH' and t.l == 'a]]b'"},
        {"e=1e3, m=-9223372036854775807", "t.e == 1000.0 and t.m == -9223372036854775807"},
        {"a=1,", "t.a == 1"},
        {"x=os.exit()", ""},
        {"x=print", ""},
        {"f=function() end", ""},
        {"(function() end)()", ""},
        {"a=1+2", ""},
        {"a='unterminated", ""},
        {"[nil]=1", ""},
        {"end=1", ""},
        {"a=--[[c]]1", ""},
    };
    for (const Case& c : cases) {
        const int top = lua_gettop(L);
        std::string error;
        const bool ok = PushDataTable(L, c.text, error);
        EXPECT_EQ(ok, *c.check != 0) << c.text << " : " << error;
        if (ok) {
            EXPECT_EQ(lua_gettop(L), top + 1);
            lua_setglobal(L, "t");
            const std::string code = std::string("return ") + c.check;
            ASSERT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK);
            ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
            EXPECT_TRUE(lua_toboolean(L, -1)) << c.text;
            lua_pop(L, 1);
        } else {
            EXPECT_EQ(lua_gettop(L), top) << "a refusal leaves the stack as it was";
            EXPECT_FALSE(error.empty());
        }
    }
    // Nesting is bounded (32 levels) and long texts are refused, never recursed into.
    std::string error;
    const auto nested = [](int levels) { return "a=" + std::string(levels, '{') + std::string(levels, '}'); };
    EXPECT_TRUE(PushDataTable(L, nested(32), error)) << error;
    lua_pop(L, 1);
    EXPECT_FALSE(PushDataTable(L, nested(33), error));
    EXPECT_FALSE(PushDataTable(L, std::string(100000, '{'), error));
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
}

TEST_F(ClientTest, UrlBaseRawAndTableParametersForScripts) {
    Client client;
    client.Init(false);
    lua_State* L = client.GetLuaState()->L();
    struct Case {
        const char* url;
        const char* base;
        const char* raw;
        const char* params; // Lua expression over `p`
    };
    const Case cases[] = {
        {"https://h/play/a", "https://h/play/a", "", "next(p) == nil"},
        {"https://h/play/a#%7B%7D", "https://h/play/a", "%7B%7D", "next(p) == nil"},
        {"https://h/play/a#spawn%3D%27x%27%2Cn%3D2", "https://h/play/a", "spawn%3D%27x%27%2Cn%3D2",
         "p.spawn == 'x' and p.n == 2"},
        {"https://h/play/a#x=os.exit(1)", "https://h/play/a", "x=os.exit(1)", "p == nil"},
        {"https://h/play/a#a=1#b", "https://h/play/a", "a=1#b", "p == nil"},
    };
    for (const Case& c : cases) {
        client.SetTessaryURL(c.url);
        EXPECT_EQ(client.GetTessaryURLBase(), c.base) << c.url;
        EXPECT_EQ(client.GetTessaryURLParametersRaw(), c.raw) << c.url;
        ASSERT_EQ(client.PushTessaryURLParameters(L), 1);
        lua_setglobal(L, "p");
        EXPECT_EQ(Eval(client, c.params), "true") << c.url;
    }
    // Scripts reach the same through the class.
    client.SetTessaryURL("https://h/play/a#n%3D3");
    EXPECT_EQ(Eval(client, "Client:GetTessaryURLParameters().n"), "3");
    EXPECT_EQ(Eval(client, "Client:GetTessaryURLBase()"), "https://h/play/a");

    // With parameters: the text that ui.valueToString writes, without its braces.
    EXPECT_EQ(Eval(client, "Client:GetTessaryURLWithParameters({})"), "https://h/play/a") << "no ui table";
    Run(client, "ui = { valueToString = function(t) return '{n=4,s=\"a b\"}' end }");
    EXPECT_EQ(Eval(client, "Client:GetTessaryURLWithParameters({n=4})"), "https://h/play/a#n=4,s=%22a%20b%22");
    Run(client, "ui = { valueToString = function(t) return 5 end }");
    EXPECT_EQ(Eval(client, "Client:GetTessaryURLWithParameters({n=4})"), "https://h/play/a");
    Run(client, "ui = { valueToString = function(t) error('boom') end }");
    EXPECT_EQ(Eval(client, "Client:GetTessaryURLWithParameters({n=4})"), "https://h/play/a");
}

TEST_F(ClientTest, UniversalLinksLoadRequestsAndTheOneWorldRule) {
    Client client;
    client.Init(false);
    Run(client, "links = {} restarts = {}\n"
                "Callbacks.onUniversalLink = function(l) links[#links + 1] = l end\n"
                "Callbacks.onWorldSwitchNeedsRestart = function(l) restarts[#restarts + 1] = l end");
    std::vector<std::string> signalled;
    client.UniversalLinkSignal().connect([&](const std::string& l) { signalled.push_back(l); });

    // Idle: the link becomes the URL and a load is requested.
    client.OnUniversalLink("halvorn://play/one");
    EXPECT_EQ(client.GetTessaryURL(), "https://make.halvorn.world/play/one");
    EXPECT_TRUE(client.IsLoadRequested());
    EXPECT_EQ(Eval(client, "links[1]"), "https://make.halvorn.world/play/one");
    EXPECT_EQ(signalled.size(), 1u);
    // While that load is pending, the same world again is only logged.
    {
        test::LogCapture log;
        client.OnUniversalLink("https://make.halvorn.world/play/one/");
        EXPECT_TRUE(log.Contains("is the world already being opened - not opening it again"));
        EXPECT_EQ(signalled.size(), 1u);
    }
    EXPECT_TRUE(client.TakeLoadRequest());
    EXPECT_FALSE(client.TakeLoadRequest()) << "taken once";
    // An empty URL drops the request.
    client.SetTessaryURL("");
    client.RequestLoadByUrl();
    EXPECT_FALSE(client.TakeLoadRequest());
    EXPECT_FALSE(client.IsLoadRequested());

    // Once the server named its tessary, this process is bound to that world.
    client.SetTessaryURL("https://make.halvorn.world/play/one");
    client.SetTessaryId(Guid(1, 2));
    client.InitTessaryClient();
    EXPECT_EQ(client.GetLoadedTessaryURL(), "https://make.halvorn.world/play/one");
    EXPECT_FALSE(client.NeedsRestartToOpen("https://make.halvorn.world/play/one?again=1"));
    EXPECT_TRUE(client.NeedsRestartToOpen("https://make.halvorn.world/play/two"));
    client.SetTessaryURL("https://make.halvorn.world/play/two");
    client.RequestLoadByUrl();
    {
        test::LogCapture log;
        EXPECT_FALSE(client.TakeLoadRequest());
        EXPECT_TRUE(log.Contains("World switch to 'https://make.halvorn.world/play/two' refused"));
    }
    EXPECT_EQ(client.GetTessaryURL(), "https://make.halvorn.world/play/one") << "the loaded world's URL again";
    EXPECT_EQ(Eval(client, "restarts[1]"), "https://make.halvorn.world/play/two");
}

TEST_F(ClientTest, PendingHandoffPollingCadence) {
    {
        // Signed out: no poll at all.
        Client client;
        client.PollPendingHandoff();
        EXPECT_FALSE(client.IsHandoffPollPending());
    }
    Client client;
    deviceauth::Session s;
    s.accessToken = "tok";
    s.accessExpiresAt = NowUnixSeconds() + 3600;
    ASSERT_TRUE(WriteSessionFile(client.SessionFilePath(), deviceauth::WriteSessionJson(s, {})));
    client.PollPendingHandoff();
    EXPECT_TRUE(client.IsHandoffPollPending()) << "a new token polls at once";
    // The poll (answered at once without a long pool) ends on the next early update.
    client.ProcessPendingHandoffResults();
    EXPECT_FALSE(client.IsHandoffPollPending());
    client.PollPendingHandoff();
    EXPECT_FALSE(client.IsHandoffPollPending()) << "checked at most every 2 s";
    // With a connection status (a connection began), polling stops.
    client.SetConnectionStatus("Connecting", "");
    client.PollPendingHandoff();
    EXPECT_FALSE(client.IsHandoffPollPending());
}

// ---- tessary folder ----------------------------------------------------------------------------

TEST_F(ClientTest, TessaryFolderMovesAndThePurgeKeepsAgentFiles) {
    Client client;
    client.Init(false);
    const Guid id(0x0123456789abcdefull, 0x1122334455667788ull);
    const std::string folder = userData_.Str("Tessary-Client-0123456789abcdef1122334455667788");
    const std::vector<std::pair<const char*, bool>> files = {
        {"main.lua", false},         {"sub/util.lua", false},       {"sub/util.lua.zma", false},
        {"shaders/x.glsl", false},   {"Agent Logs/log.lua", true},  {"apiEmmyKorvane.lua", true},
        {"sub/apiEmmyKorvane.lua", false}, {"image.png", true},     {"notes.txt", true},
    };
    for (const auto& [name, kept] : files)
        WriteText(folder + "/" + name, "x");

    // A zero id keeps everything. A server on this machine has none (only the platform
    // gives hosted servers one): said at info level; a remote server without one warns.
    network::ClientStream* scene = GetSceneStream();
    ASSERT_NE(scene, nullptr);
    struct ZeroIdCase {
        const char* host;
        bool byUrl;
        bool warns;
    };
    for (const ZeroIdCase& k : {ZeroIdCase{"localhost", false, false}, ZeroIdCase{"127.0.0.1", false, false},
                                ZeroIdCase{"make.halvorn.world", false, true}, ZeroIdCase{"localhost", true, true}}) {
        SCOPED_TRACE(k.host);
        scene->SetHost(k.host);
        scene->SetConnectByUrl(k.byUrl);
        test::LogCapture log;
        client.InitTessaryClient();
        EXPECT_EQ(log.Contains("warning|InitTessaryClient: no tessary id received, keeping"), k.warns);
        EXPECT_EQ(log.Contains("info|InitTessaryClient: the server on this machine has no tessary id, keeping"),
                  !k.warns);
    }
    scene->SetConnectByUrl(false);
    for (const auto& [name, kept] : files)
        EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
    client.SetTessaryId(id);
    // A folder without an editor workspace gets the script-system folder's, before the
    // kit's copy runs.
    const std::string workspace = R"({"folders": [{"path": "."}]})";
    WriteText(appData_.Str("ScriptSys/korvane.code-workspace"), workspace);
    bool workspaceBeforeKit = false;
    ClientShell shell = Client::Shell();
    shell.copyTessaryAIFiles = [&, kit = shell.copyTessaryAIFiles](const FilePath& into, bool hooks) {
        workspaceBeforeKit = fs::exists(into.JoinUTF8("korvane.code-workspace").ToUTF8());
        kit(into, hooks);
    };
    Client::SetShell(shell);
    test::LogCapture log;
    client.InitTessaryClient();
    for (const auto& [name, kept] : files)
        EXPECT_EQ(fs::exists(folder + "/" + name), kept) << name;
    EXPECT_EQ(ReadText(folder + "/korvane.code-workspace"), workspace);
    EXPECT_TRUE(workspaceBeforeKit);
    EXPECT_TRUE(log.Contains("InitTessaryClient: purged 4 script/shader files from"));
    EXPECT_EQ(client.GetTessaryFolder().ToUTF8(), folder);
    EXPECT_EQ(kitCopies_.back(), folder);
    EXPECT_TRUE(log.Contains("InitTessaryClient: tessary folder '" + folder + "'"));

    // The same id again: purged again, nothing moves.
    log.Clear();
    WriteText(folder + "/again.lua", "x");
    const std::size_t copies = kitCopies_.size();
    client.InitTessaryClient();
    EXPECT_FALSE(fs::exists(folder + "/again.lua"));
    EXPECT_FALSE(log.Contains("InitTessaryClient: tessary folder"));
    EXPECT_EQ(kitCopies_.size(), copies);

    // Another world's folder that has a workspace of its own keeps it.
    const Guid other(0x0fedcba987654321ull, 0x8877665544332211ull);
    const std::string otherFolder = userData_.Str("Tessary-Client-0fedcba9876543218877665544332211");
    WriteText(otherFolder + "/korvane.code-workspace", "the user's own");
    client.SetTessaryId(other);
    client.InitTessaryClient();
    EXPECT_EQ(client.GetTessaryFolder().ToUTF8(), otherFolder);
    EXPECT_EQ(ReadText(otherFolder + "/korvane.code-workspace"), "the user's own");

    EXPECT_FALSE(client.OpenFolder("tessary scripts")) << "the exact text only";
    EXPECT_FALSE(client.OpenFolder("/etc"));
}

// The purge runs before the asset source moves onto the new folder, and the files it
// keeps in the agent logs are no assets of the source: a move finds no shader file and
// leaves a pending shader reload as it was.
TEST_F(ClientTest, AFolderMoveAfterThePurgeFindsNoShaderToReload) {
    Client client;
    client.Init(false);
    std::uint64_t n = 1;
    for (const char* file : {"shaders/x.glsl", "Agent Logs/kept.glsl"}) {
        SCOPED_TRACE(file);
        const Guid id(0xabcull, n++);
        const std::string folder = userData_.Str(("Tessary-Client-" + id.ToString()).c_str());
        WriteText(folder + "/" + file, "void main() {}");
        client.ScheduleShaderReload(-1.0); // a deadline a reload request would replace
        const double pending = client.GetShaderReloadAt();
        client.SetTessaryId(id);
        client.InitTessaryClient();
        ASSERT_EQ(client.GetTessaryFolder().ToUTF8(), folder);
        EXPECT_EQ(client.GetShaderReloadAt(), pending);
    }
}

// ---- phases ------------------------------------------------------------------------------------

TEST_F(ClientTest, KeepAliveMemoryReportAndShaderCadence) {
    Client client;
    const double keepAlive = client.GetNextKeepAlive();
    EXPECT_NEAR(client.GetNextMemoryReport() - keepAlive, 29.5, 0.05) << "the first report 30 s after construction";
    // "Not yet due" holds only when the update ran before the deadline: a stalled test
    // thread may reach it later, and then the advance below is what it shows.
    client.EarlyUpdate();
    if (GetAppTime() < keepAlive) {
        EXPECT_EQ(client.GetNextKeepAlive(), keepAlive) << "not yet due";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    client.EarlyUpdate();
    EXPECT_GT(client.GetNextKeepAlive(), keepAlive + 0.5) << "advanced without a connected stream";

    // A scheduled shader reload waits for its deadline, then runs once.
    client.ScheduleShaderReload(0.2);
    const double reloadAt = client.GetShaderReloadAt();
    client.PreUpdate();
    if (GetAppTime() < reloadAt) {
        EXPECT_EQ(shaderReloads_, 0) << "not yet due";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    client.PreUpdate();
    client.PreUpdate();
    EXPECT_EQ(shaderReloads_, 1);
    EXPECT_EQ(client.GetShaderReloadAt(), 0.0);
}

TEST_F(ClientTest, ShaderCompilesAreReportedOnceSettled) {
    Client client;
    test::LogCapture log;
    compileTotals_ = {10, 1.5};
    client.ReportSettledShaderCompiles();
    compileTotals_ = {12, 2.0};
    client.ReportSettledShaderCompiles(); // still changing
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    client.ReportSettledShaderCompiles();
    client.ReportSettledShaderCompiles();
    EXPECT_TRUE(log.Contains("GPU shader compiles settled: 12 variants in 2.000 s (total 12 in 2.000 s)"));
    const std::string text = log.Text();
    EXPECT_EQ(text.find("GPU shader compiles settled"), text.rfind("GPU shader compiles settled")) << "once";
}

TEST_F(ClientTest, AFailedConnectionIsLoggedOncePerChange) {
    Client client;
    test::LogCapture log;
    EXPECT_FALSE(client.IsConnectionFailed());
    GetVoxelStream()->SetClientState(State::Disconnected);
    log.Clear();
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(client.IsConnectionFailed());
    const std::string line = "Stream 'voxel-stream' failed with state 'Disconnected'";
    const std::string text = log.Text();
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line)) << "one line, not one per frame";
    GetVoxelStream()->SetClientState(State::Connected);
    GetSceneStream()->SetClientState(State::FailedToConnect);
    EXPECT_TRUE(client.IsConnectionFailed());
    EXPECT_TRUE(log.Contains("Stream 'scene-stream' failed with state 'FailedToConnect'"));
}

TEST_F(ClientTest, ConnectionLossReconnectsOnlyAroundTheBackground) {
    struct Case {
        const char* name;
        bool background;     // lost while in the background
        bool foregroundLate; // came back and lost it later than 20 s (deadline in the past)
        bool reset;          // the player disconnected
        bool reconnects;
    };
    const Case cases[] = {
        {"lost in the background", true, false, false, true},
        {"lost just after returning", false, false, false, true},
        {"lost long after returning", false, true, false, false},
        {"player disconnected", true, false, true, false},
    };
    for (const Case& c : cases) {
        Client client;
        client.Init(false);
        client.SetTessaryURL("https://make.halvorn.world/play/one");
        GetVoxelStream()->SetClientState(State::Connected);
        GetSceneStream()->SetClientState(State::Connected);
        client.HandleConnectionLoss(); // armed
        if (!c.foregroundLate) {
            client.OnAppBackground();
            if (!c.background)
                client.OnAppForeground();
        }
        if (c.reset)
            client.SetResetPending();
        GetVoxelStream()->SetClientState(State::Disconnected);
        client.HandleConnectionLoss();
        if (c.background)
            client.OnAppForeground();
        client.HandleConnectionLoss();
        EXPECT_EQ(client.IsLoadRequested(), c.reconnects) << c.name;
        if (c.reset) {
            EXPECT_EQ(GetVoxelStream()->GetState(), State::Unknown) << c.name;
            EXPECT_TRUE(client.IsLuaReloadRequested()) << c.name;
        }
        // Only once.
        client.TakeLoadRequest();
        client.HandleConnectionLoss();
        EXPECT_FALSE(client.IsLoadRequested()) << c.name;
    }
}

// ---- Lua ---------------------------------------------------------------------------------------

TEST_F(ClientTest, ReloadRebuildsTheStateAndTheScriptedWorld) {
    Client client;
    client.Init(false);
    Run(client, "marker = 'old'");
    const std::uint64_t generation = client.GetLuaGeneration();
    client.SetScriptsVersion(5);
    // A music started before the reload is stopped by it.
    Asset silentFile;
    std::shared_ptr<audio::AudioMusic> music = client.GetAudio()->LoadMusic(&silentFile, 1.0f, false);
    ASSERT_NE(music, nullptr);
    music->Play();
    EXPECT_TRUE(music->IsPlaying());
    client.RequestLuaReload();
    test::LogCapture log;
    client.PreUpdate();
    EXPECT_FALSE(client.IsLuaReloadRequested());
    EXPECT_EQ(client.GetLuaGeneration(), generation + 1);
    EXPECT_EQ(client.GetLuaScriptsVersion(), 5u);
    EXPECT_EQ(Eval(client, "marker"), "nil") << "a fresh state";
    EXPECT_EQ(Eval(client, "booted"), "1") << "bootstrap ran again";
    EXPECT_TRUE(music->IsStopped());
    EXPECT_EQ(client.GetUI()->GetInteractionClears(), 1u);
    EXPECT_EQ(client.GetUI()->GetScriptWindowDeletes(), 1u);
    EXPECT_EQ(client.GetUI()->GetWindowReloads(), 1u);
    EXPECT_TRUE(log.Contains("Client::UnregisterLua"));
    EXPECT_TRUE(log.Contains("ReloadClientLua done in "));
    EXPECT_TRUE(log.Contains(" fs ops ("));
    EXPECT_FALSE(client.IsSceneResyncRequested()) << "not fully started";
    client.SetFullyStarted(true);
    client.RequestLuaReload();
    client.PreUpdate();
    EXPECT_TRUE(client.IsSceneResyncRequested());
}

TEST_F(ClientTest, ARequestOfTheOldStateNeverCallsBackAfterAReload) {
    Client client;
    client.Init(false);
    const auto queue = [&client](const char* global) {
        lua_State* L = client.GetLuaState()->L();
        const std::string code = std::string("return function() ") + global + " = true end";
        luaL_loadstring(L, code.c_str());
        lua_pcall(L, 0, 1, 0);
        client.GetHttp().AddCompletedRequest("https://make.halvorn.world/x", lua::LuaRef::Pop(L),
                                             client.GetScriptsVersion(), HttpResult{true, "ok", 200, {}, {}, {}});
    };
    queue("before");
    client.RequestLuaReload();
    client.PreUpdate();
    queue("after");
    client.LateUpdate(); // finished requests reach scripts here
    EXPECT_EQ(Eval(client, "before"), "nil") << "the old state's callback never runs";
    EXPECT_EQ(Eval(client, "after"), "true");
}

// The window's viewport reaches the client scene's cameras: at a resize every camera
// takes its aspect, and a camera made active takes the viewport's aspect then.
// A script sets the clock's scale through Time.TimeScale; the client's late update of
// the same frame takes it into the frame clock (a non-number there changes nothing).
TEST_F(ClientTest, TheLateUpdateTakesTheScriptsTimeScale) {
    Client client;
    client.Init(false);
    const FrameClock saved = GetFrameClock();
    GetFrameClock().timeScale = 1.0;
    Run(client, "Time.TimeScale = 2");
    client.LateUpdate();
    const double taken = GetFrameClock().timeScale;
    Run(client, "Time.TimeScale = 'fast'");
    client.LateUpdate();
    const double kept = GetFrameClock().timeScale;
    GetFrameClock() = saved;
    EXPECT_EQ(taken, 2.0);
    EXPECT_EQ(kept, 2.0);
}

TEST_F(ClientTest, TheViewportsAspectReachesTheScenesCameras) {
    Client client;
    client.Init(false);
    scene::Scene& scene = *client.GetScene();
    const scene::Scene::ObjectPtr first = scene.CreateObject(nullptr, "First");
    const std::shared_ptr<scene::Camera> a = scene.AddCamera(first.get());
    client.OnWindowResize(1440, 900, 1440.0f, 900.0f, 1440.0f, 900.0f);
    EXPECT_FLOAT_EQ(a->GetProjection().GetAspectRatio(), 1.6f);
    const scene::Scene::ObjectPtr second = scene.CreateObject(nullptr, "Second");
    const std::shared_ptr<scene::Camera> b = scene.AddCamera(second.get());
    b->SetFovY(50.0f);
    scene.SetActiveCamera(b);
    EXPECT_FLOAT_EQ(b->GetProjection().GetAspectRatio(), 1.6f) << "made active after the resize";
    client.OnWindowResize(800, 1000, 800.0f, 1000.0f, 800.0f, 1000.0f);
    for (const auto& camera : {a, b})
        EXPECT_FLOAT_EQ(camera->GetProjection().GetAspectRatio(), 0.8f);
    EXPECT_FLOAT_EQ(b->GetProjection().GetFovY(), 50.0f);
}

// The listener follows the active camera as its picture does: it faces along the
// camera object's `forward`, its up is the camera's y axis, and so OpenAL's right (the
// forward and up vectors' cross product) is the camera object's `right`.
TEST_F(ClientTest, TheListenerFacesAsTheActiveCamera) {
    Client client;
    client.Init(false);
    ASSERT_FALSE(client.GetAudio()->IsSilent());
    scene::Scene& scene = *client.GetScene();
    const scene::Scene::ObjectPtr eye = scene.CreateObject(nullptr, "Ears");
    scene::Transform& t = *eye->GetTransform();
    t.SetLocalPosition({3.0f, 1.5f, -2.0f});
    t.SetLocalEulerAngles({-30.0f, 70.0f, 10.0f});
    scene.SetActiveCamera(scene.AddCamera(eye.get()));
    client.LateUpdate();
    float at[6] = {}, position[3] = {};
    alGetListenerfv(AL_ORIENTATION, at);
    alGetListenerfv(AL_POSITION, position);
    const TVector3<float> where = t.GetWorldPosition(), forward = t.GetForward(), up = t.GetUp(),
                          right = t.GetRight();
    const float want[4][3] = {{where.x, where.y, where.z},
                              {forward.x, forward.y, forward.z},
                              {up.x, up.y, up.z},
                              {right.x, right.y, right.z}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(position[i], want[0][i], 1e-5);
        EXPECT_NEAR(at[i], want[1][i], 1e-5) << "forward";
        EXPECT_NEAR(at[3 + i], want[2][i], 1e-5) << "up";
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        EXPECT_NEAR(double(at[j]) * at[3 + k] - double(at[k]) * at[3 + j], want[3][i], 1e-5) << "right";
    }
}

TEST_F(ClientTest, CreditsTextAndErrorOrder) {
    WriteText(appData_.Str("Credits/Alpha.txt"), "first");
    WriteText(appData_.Str("Credits/more/Beta.md"), "second");
    WriteText(appData_.Str("Credits/more/deeper/Gamma.txt"), "too deep");
    Client client;
    client.LoadCredits();
    const std::string& credits = client.GetCredits();
    EXPECT_NE(credits.find("\n\n======== Alpha ========\nfirst"), std::string::npos) << credits;
    EXPECT_NE(credits.find("\n\n======== Beta ========\nsecond"), std::string::npos) << credits;
    EXPECT_EQ(credits.find("Gamma"), std::string::npos);
    EXPECT_TRUE(credits.starts_with("\n\n======== "));

    for (int i = 1; i <= 31; ++i)
        YQLog::Get().AddErrorEntry("error " + std::to_string(i) + "\n");
    const std::vector<std::string> errors = Client::GetErrors();
    ASSERT_EQ(errors.size(), 30u);
    EXPECT_EQ(errors.front(), "error 31");
    EXPECT_EQ(errors.back(), "error 2");
}

// The editor workspace file of the system scripts reaches the client tessary folder at
// construction, and only when the folder does not hold one already.
TEST_F(ClientTest, TheConstructorCopiesTheWorkspaceFileOnlyWhenMissing) {
    const std::string workspace = "{\"folders\": [{\"path\": \".\"}]}\n";
    WriteText(appData_.Str("ScriptSys/korvane.code-workspace"), workspace);
    {
        Client client;
        EXPECT_EQ(ReadText(userData_.Str("Tessary-Client/korvane.code-workspace")), workspace)
            << "a folder without the workspace gets the system scripts' copy";
    }
    // A workspace the user edited stays as it is.
    WriteText(userData_.Str("Tessary-Client/korvane.code-workspace"), "edited");
    {
        Client client;
        EXPECT_EQ(ReadText(userData_.Str("Tessary-Client/korvane.code-workspace")), "edited");
    }
}

// Until the first VR update a client reports nothing to show: the render phase records
// no eye views for a device that has not given its first frame status yet.
TEST_F(ClientTest, TheVRStatusIsNotVisibleUntilTheFirstVRUpdate) {
    Client client;
    EXPECT_EQ(client.GetVRStatus(), VR::UpdateStatus::NotVisible);
    client.Init(false);
    EXPECT_EQ(client.GetVRStatus(), VR::UpdateStatus::NotVisible);
    // Without a device there is no VR update: the status stays as it was.
    EXPECT_TRUE(client.UpdateFrameVR());
    EXPECT_EQ(client.GetVRStatus(), VR::UpdateStatus::NotVisible);
}

} // namespace
} // namespace yq::studio
