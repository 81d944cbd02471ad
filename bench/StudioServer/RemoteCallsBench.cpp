// Remote window calls over loopback against the same bytes as plain messages, in one
// run: 10,000 small calls a window's client half makes through its "RPC" (ten send
// passes of 1,000) travel the scene stream to the server, whose client context reads
// the chunks and calls the server half's Lua function (a bounded share of them each
// server frame, the frames run back to back; each pass is done before the next is
// sent); the baseline sends the same message bytes through the same stream, each
// taken off it before the next is sent. Goal: the calls
// within 2x of the plain bytes ("ratio"). Figures from a Release tree.
//
// The plain bytes make no Lua call at all, while every remote call is two: the
// client's script calls "RPC", and the server calls the window's function. So a
// second baseline moves the same bytes and makes those same Lua calls locally, in the
// same run: the same loop calls a C function of the same arguments that does nothing
// ("RPC" codes and queues the call), and the server half's function, found once, is
// called with the same arguments the way this program calls every script function,
// through the state's safe call (its "__callSafely" and message handler) in a
// protected call ("vs_bytes_and_calls": the calls against the plain bytes plus these
// local calls; "local_calls_us" is their share).

#include "../../tests/MUI/UITestSupport.h"

#include "Studio/Server/ClientContext.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/XFile.h"
#include "MUI/UITypes.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/SceneMessages.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace yq;
using namespace yq::network;

constexpr int kCalls = 10000;
constexpr int kPerPass = 1000;

constexpr const char* kWindow = R"(local W = { serverRpc = true }
function W:Add(n, clientId) added = (added or 0) + 1 end
return W
)";

bool WaitUntil(const std::function<bool()>& cond, double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A loopback scene stream with one client; what reaches the server queues here.
struct Link {
    std::unique_ptr<IKqServer> server;
    std::unique_ptr<ClientStream> client;
    std::mutex mutex;
    std::deque<XFile> arrived;

    Link() {
        ServerOptions options;
        options.bindAddress = "127.0.0.1";
        std::uint16_t port = 0;
        server = TcpServer::Create(
            "scene-stream", 86, 0, true, {2, 0},
            [this](IKqServer*, IKqServer::StateSignalType&, IKqServer::MessageSignalType& m) {
                m.connect([this](std::uint64_t, NetMsgType t, const NetMsgTimestamps&, XFile& payload) {
                    if (t != NetMsgType::Binary)
                        return;
                    std::lock_guard<std::mutex> lock(mutex);
                    arrived.push_back(std::move(payload));
                });
            },
            false, &port, options);
        ClientStreamSettings s;
        s.port = port;
        s.version = 86;
        client = std::make_unique<ClientStream>("scene-stream", s);
        client->SetSession(Guid::Generate());
        client->Connect();
        WaitUntil([&] { return client->GetState() == ClientStream::ClientState::ReadyToAcknowledge; });
        client->Acknowledge(XFile(), [](NetMsgType, const NetMsgTimestamps&, XFile&) {});
        WaitUntil([&] { return client->GetState() == ClientStream::ClientState::Connected; });
        WaitUntil([&] { return server->GetClientCount() == 1; });
    }
    ~Link() {
        client.reset();
        server.reset();
    }
    bool Take(XFile& out) {
        std::lock_guard<std::mutex> lock(mutex);
        if (arrived.empty())
            return false;
        out = std::move(arrived.front());
        arrived.pop_front();
        return true;
    }
};

// The window script on disk as an asset of a tessary, and the two Lua states that run
// its halves.
struct Halves {
    std::filesystem::path root;
    std::shared_ptr<Asset> script;
    LuaState clientState{false, nullptr};
    std::vector<std::uint64_t> clients{7};
    LuaState serverState{true, &clients};

    Halves() {
        root = std::filesystem::temp_directory_path() / ("yq-remote-calls-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "Sys");
        std::filesystem::create_directories(root / "Tessary" / "UI");
        std::ofstream(root / "Sys" / "errorHandler.lua") << "function __callSafely(f, ...) return f(...) end\n";
        const std::filesystem::path file = root / "Tessary" / "UI" / "Bench.lua";
        std::ofstream(file) << kWindow;
        // Only these two sources: a row that ran before may have left its own.
        Assets::ClearSources();
        Assets::AddSource((root / "Sys").string(), "App Data", false, false, true, false);
        Assets::AddSource((root / "Tessary").string(), "Tessary", false, false, true, false);
        script = Assets::UpdateAssetByFile(file.string(), 1, std::string(), Guid(), false);
        if (script)
            script->sidecar.uiWindows = {"Bench"};
        const FilePath tessary = FilePath::FromUtf8((root / "Tessary").string());
        const FilePath system = FilePath::FromUtf8((root / "Sys").string());
        ok = script && clientState.OpenLua(tessary, system) && clientState.InitLua() &&
             serverState.OpenLua(tessary, system) && serverState.InitLua();
        if (ok)
            ui::UI::LuaReg(clientState.L(), true);
    }
    ~Halves() {
        clientState.CloseLua();
        serverState.CloseLua();
        Assets::ClearSources();
        std::filesystem::remove_all(root);
    }
    int Added() {
        lua_State* L = serverState.L();
        lua_getglobal(L, "added");
        const int n = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return n;
    }
    bool ok = false;
};

// The local baseline's stand-in for "RPC": the same call from the script with the
// same arguments, which neither codes nor queues anything.
int NoRpc(lua_State* L) {
    if (lua_gettop(L) < 2 || lua_type(L, 2) != LUA_TSTRING)
        return luaL_error(L, "RPC: first argument must be the function name (string)");
    return 0;
}

double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RemoteCallsOverLoopback(benchmark::State& state) {
    ui::test::EnsureUITypes();
    Halves halves;
    if (!halves.ok) {
        state.SkipWithError("the window script or a Lua state did not open");
        return;
    }
    Link link;
    ui::UI ui(&halves.clientState);
    std::shared_ptr<ui::Window> window = ui.CreateWindowFromLuaFile(AssetLink(halves.script));
    window->LuaStart();
    ui.TakeRemoteWindowRequests(); // the open goes to the server's context directly
    studio::ClientContext context(7, &halves.serverState);
    context.Init(studio::ClientPermission::View, FilePath::FromUtf8((halves.root / "Tessary").string()), nullptr);
    if (!window->obj.State() || !context.GetWindows().OpenWindow(window->remoteGuid, AssetLink(halves.script))) {
        state.SkipWithError("the window's halves did not open");
        return;
    }
    lua_State* L = halves.clientState.L();
    if (luaL_loadstring(L, "local w, n = ... for i = 1, n do w:RPC('Add', i) end") != LUA_OK) {
        state.SkipWithError("the call loop did not compile");
        return;
    }
    const lua::LuaRef loop = lua::LuaRef::Pop(L);
    // The local baseline: a table whose "RPC" does nothing, and the server half's
    // function and table, each found once.
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &NoRpc);
    lua_setfield(L, -2, "RPC");
    const lua::LuaRef standIn = lua::LuaRef::Pop(L);
    lua_State* S = halves.serverState.L();
    const studio::MUIServerContext::WindowHalf* half = context.GetWindows().FindWindow(window->remoteGuid);
    if (!half) {
        state.SkipWithError("the server half is not there");
        return;
    }
    half->table.Push(S);
    lua_getfield(S, -1, "Add");
    const lua::LuaRef serverFunction = lua::LuaRef::Pop(S);
    const lua::LuaRef serverTable = lua::LuaRef::Pop(S);
    std::uint32_t sequence = 0;
    std::vector<std::string> sent; // the message bytes of the last run, for the baseline
    double calls = 0, plain = 0, local = 0;
    for (auto _ : state) {
        const int before = halves.Added();
        sent.clear();
        calls += Seconds([&] {
            for (int pass = 0; pass < kCalls / kPerPass; ++pass) {
                loop.Push(L);
                window->obj.Push(L);
                lua_pushinteger(L, kPerPass);
                if (lua_pcall(L, 2, 0, 0) != LUA_OK)
                    lua_pop(L, 1);
                XFile m;
                m.Save<std::uint32_t>(kUIMessageMagic);
                m.Save<std::uint32_t>(sequence++);
                ui.TakeRemoteRpcs(m); // the calls' chunks, as the client's send pass takes them
                sent.push_back(m.Data());
                link.client->SendMsg(NetMsgType::Binary, kScenePriority, std::move(m));
                // The server runs a bounded share of a client's calls each frame and the
                // rest in the frames after, as its frame loop does (Update); a pass is
                // done before the next is sent, so no call waits past the server's bound.
                const int due = (pass + 1) * kPerPass;
                WaitUntil([&] {
                    XFile in;
                    while (link.Take(in)) {
                        in.SetReadPos(kSceneMessageHeaderSize);
                        bool filesWritten = false;
                        context.ReceiveMessage(in, filesWritten);
                    }
                    if (halves.Added() - before < due)
                        context.Update();
                    return halves.Added() - before >= due;
                });
            }
        });
        std::size_t taken = 0;
        plain += Seconds([&] {
            for (const std::string& bytes : sent) {
                link.client->SendMsg(NetMsgType::Binary, kScenePriority, XFile(bytes));
                const std::size_t due = taken + 1;
                WaitUntil([&] {
                    XFile in;
                    while (link.Take(in))
                        ++taken;
                    return taken >= due;
                });
            }
        });
        const int beforeLocal = halves.Added();
        local += Seconds([&] {
            for (int pass = 0; pass < kCalls / kPerPass; ++pass) {
                loop.Push(L);
                standIn.Push(L);
                lua_pushinteger(L, kPerPass);
                if (lua_pcall(L, 2, 0, 0) != LUA_OK)
                    lua_pop(L, 1);
                for (int i = 1; i <= kPerPass; ++i) {
                    serverFunction.Push(S);
                    serverTable.Push(S);
                    lua_pushinteger(S, i);
                    lua_pushinteger(S, 7);
                    ui::CallSafely(halves.serverState, 3).Release();
                }
            }
        });
        if (halves.Added() - beforeLocal != kCalls) {
            state.SkipWithError("the local calls did not all reach the function");
            break;
        }
    }
    ui.ClearInteractionState();
    ui.Shutdown();
    state.counters["ratio"] = plain > 0 ? calls / plain : 0;
    state.counters["vs_bytes_and_calls"] = plain + local > 0 ? calls / (plain + local) : 0;
    state.counters["local_calls_us"] = local / state.iterations() * 1e6;
    state.counters["calls_us"] = calls / state.iterations() * 1e6;
    state.counters["plain_us"] = plain / state.iterations() * 1e6;
    state.counters["calls done"] = halves.Added();
}
// bench-goal: BM_RemoteCallsOverLoopback ratio <= 2
// bench-goal: BM_RemoteCallsOverLoopback vs_bytes_and_calls <= 2
BENCHMARK(BM_RemoteCallsOverLoopback)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
