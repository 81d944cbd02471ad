// Remote windows between real programs on loopback: a standalone server on a tessary
// made here (the sample tessary with a window script that asks for a server half and a
// scene script that opens it on each client) and two windowless clients. Each client's
// window gets a server half of its own: "SvStart" runs, "Update" runs while the window
// is shown, the server half calls its client and the client calls back with its own id
// arriving last. A raw socket that joins like a client then sends what no client
// should: opens of scripts that are no window or no asset, calls of the names the
// server keeps to itself, calls with bytes that do not read, a call for another
// client's window and a chunk cut short; each is refused with its line and both
// clients carry on. Changing a script the server ran closes its Lua state: the clients
// are asked for their windows again and each gets a new server half. Skipped in a
// build without both halves.

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include "RawPeer.h"

#include "Core/Asset/AssetLink.h"
#include "Core/Guid.h"
#include "Core/XFile.h"
#include "Network/Stream/SceneMessages.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace yq::test {
namespace {

namespace fs = std::filesystem;
using network::NetMsgType;
using network::UIChunkKind;
using streamtest::RawPeer;
using streamtest::WaitFor;

constexpr double kHang = 240.0; // only a hang takes this long

constexpr const char* kProbeId = "7d3e9b2c41a64f0e9c58b1d2e3f4a5b6";
constexpr const char* kWelcomeId = "5a1c0e7d2b9f4c3a8e6d1f0b7c2a9e54"; // the sample's scene script

// The window: its client half opens the conversation when the server half greets it.
constexpr const char* kProbeScript = R"(local W = { serverRpc = true }
function W:Start()
    Log("probe client start " .. self.window.remoteGuid)
end
function W:SvStart()
    -- Numbered: the log folds a line that repeats the one before it.
    halves = (halves or 0) + 1
    self.half = halves
    Log("probe SvStart " .. self.half)
    self:RPC("Hello", "from server")
end
function W:Update(dt)
    if self.onServer and not self.updated then
        self.updated = true
        Log("probe server Update " .. self.half)
    end
end
function W:Hello(text)
    Log("probe client got Hello " .. tostring(text))
    self:RPC("Ping", "from client")
end
function W:Ping(text, clientId)
    if self.owner ~= nil and self.owner ~= clientId then
        Log("probe foreign call from " .. tostring(clientId))
    end
    self.owner = clientId
    Log("probe Ping " .. tostring(text) .. " by client " .. tostring(clientId))
    self:RPC("Pong", clientId)
end
function W:Pong(clientId)
    Log("probe client got Pong for client " .. tostring(clientId))
end
return W
)";

constexpr const char* kProbeSidecar = R"(<?xml version="1.0" encoding="utf-8"?>
<korvane>
	<file>RemoteProbe.lua</file>
	<name>RemoteProbe</name>
	<id>7d3e9b2c41a64f0e9c58b1d2e3f4a5b6</id>
	<type>LuaFile</type>
	<UIWindows>
		<Window>Remote Probe</Window>
	</UIWindows>
</korvane>
)";

// The scene's script: on a client it opens the window once the window is defined.
std::string DriverScript(const std::string& note) {
    return "-- " + note + R"(
local Driver = {}
function Driver:Update()
    if not self.onClient or self.opened then
        return
    end
    local w = UI:WindowByName("Remote Probe")
    if w then
        self.opened = true
        UI:OpenWindow(w)
    end
end
return Driver
)";
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size()))
        ++n;
    return n;
}

// The ids the server gave its clients, in the order they joined.
std::vector<std::string> ClientIds(const std::string& serverOutput) {
    std::vector<std::string> ids;
    static const std::regex joined("Client connected, id: ([0-9]+)");
    for (auto it = std::sregex_iterator(serverOutput.begin(), serverOutput.end(), joined);
         it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1].str());
    return ids;
}

std::string WindowIdOf(const std::string& clientOutput) {
    static const std::regex start("probe client start ([0-9a-fA-F]{32})");
    std::smatch m;
    return std::regex_search(clientOutput, m, start) ? m[1].str() : std::string();
}

// A message of the client's stream as a raw peer writes it: the header, then chunks.
class RawMessage {
public:
    explicit RawMessage(std::uint32_t sequence) {
        out_.Save<std::uint32_t>(network::kUIMessageMagic);
        out_.Save<std::uint32_t>(sequence);
    }
    RawMessage& Open(const Guid& window, const Guid& script) {
        Kind(UIChunkKind::MUIWindowOpen);
        yq::XFileWrite(out_, window);
        AssetLink link;
        link.id = script;
        link.assetType = 152;
        link.XFileWrite(out_);
        return *this;
    }
    RawMessage& Call(const Guid& window, const std::string& function, const std::string& arguments) {
        Kind(UIChunkKind::MUIRpc);
        yq::XFileWrite(out_, window);
        out_.SaveString(function);
        out_.WriteString(arguments);
        return *this;
    }
    RawMessage& Bytes(const std::string& bytes) {
        out_.SaveBytes(bytes.data(), bytes.size());
        return *this;
    }
    const XFile& File() const { return out_; }

private:
    void Kind(UIChunkKind k) { out_.Save<std::uint16_t>(static_cast<std::uint16_t>(k)); }
    XFile out_;
};

TEST(RemoteWindowProgram, TwoClientsHalvesCallBothWaysAndOutlastAHostileSocketAndALuaReset) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves";
    TempDir root;
    const fs::path serverHome = root.Path() / "server";
    // The standalone server's tessary, made before it starts: the sample, its scene
    // script replaced by the driver, and the window script with its sidecar.
    const fs::path tessary = UserDataFolder(serverHome) / "Tessary-Server" / "Tessary";
    fs::create_directories(tessary);
    fs::copy(fs::path(YQ_TEST_DATA_DIR) / "SampleTessary", tessary, fs::copy_options::recursive);
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua", DriverScript("first"));
    fs::create_directories(tessary / "UI");
    WriteFileBytes(tessary / "UI" / "RemoteProbe.lua", kProbeScript);
    WriteFileBytes(tessary / "UI" / "RemoteProbe.lua.zma", kProbeSidecar);

    const std::uint16_t base = FreePortPair();
    ASSERT_NE(base, 0);
    ProgramProcess server(serverHome, {"--standalone-server", "--force-stdout-logsink", "--keep-server-open",
                                       "--server-port=" + std::to_string(base), "--auto-exit-after=900"});
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitForOutput("Fully started, loaded and running", kHang)) << server.Output();
    ServerPortsFile ports;
    ASSERT_TRUE(WaitFor([&] { return (ports = ReadServerPortsFile(serverHome)).voxel != 0; }, kHang));
    // The clients join where the server listens: another process may have taken a port
    // between the probe and the server's start, and the server moves both streams on
    // together.
    ASSERT_EQ(ports.scene, ports.voxel + 1);

    std::vector<std::unique_ptr<ProgramProcess>> clients;
    for (int i = 0; i < 2; ++i)
        clients.push_back(std::make_unique<ProgramProcess>(
            root.Path() / ("client-" + std::to_string(i)),
            std::vector<std::string>{"--windowless", "--force-stdout-logsink", "--server-ip=127.0.0.1",
                                     "--server-port=" + std::to_string(ports.voxel), "--auto-exit-after=900"}));
    // Each client's half greets it and answers its call with the id of that client.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(clients[i]->WaitForOutput("probe client got Pong for client ", kHang))
            << "client " << i << "\n"
            << clients[i]->Output() << "\nserver:\n"
            << server.Output();
    std::vector<std::string> ids = ClientIds(server.Output());
    ASSERT_EQ(ids.size(), 2u) << server.Output();
    std::set<std::string> answered;
    for (int i = 0; i < 2; ++i) {
        const std::string out = clients[i]->Output();
        EXPECT_NE(out.find("probe client got Hello from server"), std::string::npos) << "client " << i;
        for (const std::string& id : ids)
            if (out.find("probe client got Pong for client " + id) != std::string::npos)
                answered.insert(id + "@" + std::to_string(i));
    }
    EXPECT_EQ(answered.size(), 2u) << "each client is answered with one id";
    const std::string first = server.Output();
    EXPECT_GE(Count(first, "probe SvStart"), 2u) << first;
    EXPECT_TRUE(WaitFor([&] { return Count(server.Output(), "probe server Update") >= 2; }, kHang))
        << "each half runs its Update while its window shows";
    for (const std::string& id : ids)
        EXPECT_NE(first.find("probe Ping from client by client " + id), std::string::npos) << id;
    const std::string windowA = WindowIdOf(clients[0]->Output());
    ASSERT_EQ(windowA.size(), 32u) << clients[0]->Output();

    // A raw socket joins like a client and sends what no client should.
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(ports.scene));
    ASSERT_TRUE(peer.Handshake(86, Guid::Generate(), "raw").has_value());
    ASSERT_TRUE(peer.Acknowledge(std::string(1, '\0')));
    ASSERT_TRUE(WaitFor([&] { return ClientIds(server.Output()).size() == 3; }, kHang)) << server.Output();
    const std::string raw = ClientIds(server.Output())[2];
    const Guid refusedId = Guid::Generate(), missingId = Guid::Generate(), ownId = Guid::Generate();
    struct Case {
        const char* name;
        std::string bytes;
        std::string line;
    };
    std::uint32_t sequence = 0;
    auto message = [&](auto fill) {
        RawMessage m(sequence++);
        fill(m);
        return m.File().Data();
    };
    const std::vector<Case> cases = {
        {"a script that declares no window",
         message([&](RawMessage& m) { m.Open(refusedId, Guid::FromString(kWelcomeId)); }),
         "MUIServerContext::OpenWindow: client " + raw + " may not open"},
        {"an asset the server does not have", message([&](RawMessage& m) { m.Open(missingId, Guid::Generate()); }),
         "MUIServerContext::OpenWindow: asset not found"},
        {"the window's own life cycle",
         message([&](RawMessage& m) { m.Open(ownId, Guid::FromString(kProbeId)).Call(ownId, "SvStart", ""); }),
         "MUIServerContext::ReceiveRpc: client " + raw + " may not call 'SvStart'"},
        {"a metamethod", message([&](RawMessage& m) { m.Call(ownId, "__index", ""); }),
         "MUIServerContext::ReceiveRpc: client " + raw + " may not call '__index'"},
        {"argument bytes that do not read",
         message([&](RawMessage& m) { m.Call(ownId, "Ping", std::string("\x01\xff\xff\x07", 4)); }),
         "MUIServerContext::ReceiveRpc: call 'Ping' from client " + raw + " dropped: "},
        {"another client's window", message([&](RawMessage& m) { m.Call(Guid::FromString(windowA), "Ping", ""); }),
         "MUIServerContext::ReceiveRpc: window not found for RPC 'Ping' (guid=" + Guid::FromString(windowA).ToString() +
             ")"},
        {"a chunk cut short", message([&](RawMessage& m) { m.Bytes(std::string("\x14\x00\x01\x02", 4)); }),
         "Client " + raw + ": UI message dropped in chunk MUIRpc (20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.SendBytes(peer.GetFramer().Frame(NetMsgType::Binary, XFile(c.bytes))));
        EXPECT_TRUE(WaitFor([&] { return server.Output().find(c.line) != std::string::npos; }, kHang))
            << c.line << "\n"
            << server.Output();
    }
    // The raw socket's own half was opened (a window script may be opened by anyone:
    // its calls were refused by name, not as calls of an unknown window), but nothing it
    // sent reached a handler, and client A's half heard nothing of it.
    const std::string afterRaw = server.Output();
    EXPECT_EQ(afterRaw.find("by client " + raw), std::string::npos) << afterRaw;
    EXPECT_EQ(afterRaw.find("probe foreign call"), std::string::npos) << afterRaw;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(clients[i]->Output().find("Connection to server lost"), std::string::npos) << "client " << i;
    peer.Close();

    // A change of a script the server ran closes its Lua state: the halves go, the
    // clients are asked for their windows again, and each gets a half of the new state.
    const std::size_t startsBefore = Count(server.Output(), "probe SvStart");
    std::vector<std::size_t> pongsBefore;
    for (const auto& c : clients)
        pongsBefore.push_back(Count(c->Output(), "probe client got Pong for client "));
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua", DriverScript("second"));
    EXPECT_TRUE(server.WaitForOutput("Server::ReloadLua - RegisterLua", kHang)) << server.Output();
    EXPECT_TRUE(server.WaitForOutput("MUIServerContext::Reset: dropping 1 window(s)", kHang)) << server.Output();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(clients[i]->WaitForOutput("Remote windows: the server asks for their server halves again", kHang))
            << "client " << i << "\n"
            << clients[i]->Output();
        EXPECT_TRUE(WaitFor(
            [&] { return Count(clients[i]->Output(), "probe client got Pong for client ") > pongsBefore[i]; }, kHang))
            << "client " << i << "\n"
            << clients[i]->Output() << "\nserver:\n"
            << server.Output();
    }
    EXPECT_GE(Count(server.Output(), "probe SvStart"), startsBefore + 2);
    EXPECT_EQ(server.Output().find("probe foreign call"), std::string::npos);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(clients[i]->Output().find("Connection to server lost"), std::string::npos)
            << "client " << i << "\n"
            << clients[i]->Output();

    for (auto& c : clients)
        c->Signal(SIGTERM);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(clients[i]->Wait(120.0).exitCode, 0) << "client " << i;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(120.0).exitCode, 0);
}

} // namespace
} // namespace yq::test
