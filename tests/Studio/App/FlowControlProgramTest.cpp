// Flow control in the real program: a standalone server streams the streaming tests'
// world (megabytes of noisy tiles, written at build time beside the program) to eight
// windowless clients on loopback, each taking its data in behind a simulated link of
// 1 Mbit/s ("--simulate-downlink-kbits-per-sec"), slower than flow control's floor of
// 500 kB/s. Each client's first burst queues up, the client reports its link stalling,
// the server lowers that client's limit from 13 MB/s (down to the floor where the stall
// lasts), keeps telling the stalled client it is there, and once the link has cleared
// the client reports it flowing again. Every client takes in every render atom the
// server sent it. Skipped in a build without both halves.

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include "RawPeer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace yq::test {
namespace {

namespace fs = std::filesystem;
using streamtest::WaitFor;

constexpr double kHang = 240.0;
constexpr int kClients = 8;

// One line of the server's flow summary for one client.
struct FlowLine {
    std::string limitMBs; // the client's data limit as printed ("13.0", "0.5")
    std::string lagState; // what the client last reported of its link (FLOWING, STALLING, ...)
};

// The flow summary lines of the server's output, per client GID, in order:
// " #3/GID=5 silent for ... data vol=FLOWING (100%,MB/s=0.5,wait=0.00s)-> final=100%
// (snd-side: recvLagDev=0=100%=FLOWING msgFreq=100%=FLOWING)".
std::map<std::string, std::vector<FlowLine>> FlowLines(const std::string& output) {
    static const std::regex line(R"(#\d+/GID=(\d+) silent for .*MB/s=([0-9.]+),wait=.*recvLagDev=-?\d+=\d+%=([A-Z_]+) )");
    std::map<std::string, std::vector<FlowLine>> lines;
    std::istringstream in(output);
    std::string text;
    while (std::getline(in, text)) {
        if (text.find("[debug]") == std::string::npos)
            continue; // the legacy copy of the line has another form
        std::smatch m;
        if (std::regex_search(text, m, line))
            lines[m[1].str()].push_back({m[2].str(), m[3].str()});
    }
    return lines;
}

// A client's limit was lowered and the client was later heard flowing at a lowered
// limit: its queue has drained. The server lowers a limit only while the client's link
// is alarmed, so a lowered limit is the stall's trace even where the stall fell between
// two summaries (summaries come every few seconds; on a loaded machine a short stall
// can pass unseen, and the lowest limit may first show when the client flows again).
bool LoweredAndRecovered(const std::vector<FlowLine>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const FlowLine& l) { return l.lagState == "FLOWING" && l.limitMBs != "13.0"; });
}

bool SeenStalling(const std::vector<FlowLine>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const FlowLine& l) { return l.lagState == "STALLING"; });
}

bool AtTheFloor(const std::vector<FlowLine>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const FlowLine& l) { return l.limitMBs == "0.5"; });
}

std::string Describe(const std::map<std::string, std::vector<FlowLine>>& lines) {
    std::string text;
    for (const auto& [gid, l] : lines) {
        text += "GID " + gid + ":";
        for (const FlowLine& f : l)
            text += " " + f.limitMBs + "/" + f.lagState;
        text += "\n";
    }
    return text;
}

// "RA_COMPR_DATA:0.85/15": the render atoms' megabytes and count, from the server's
// "sent-per-type" line or the client's "received from the server" line.
std::vector<std::string> RenderAtomTotals(const std::string& output, const std::string& lineMark) {
    static const std::regex ra(R"(RA_COMPR_DATA:([0-9.]+/[0-9,]+))");
    std::vector<std::string> totals;
    std::istringstream in(output);
    std::string text;
    while (std::getline(in, text)) {
        if (text.find(lineMark) == std::string::npos || text.find("[legacy]") != std::string::npos)
            continue;
        std::smatch m;
        if (std::regex_search(text, m, ra))
            totals.push_back(m[1].str());
    }
    return totals;
}

TEST(FlowControlProgramTest, EightClientsBehindSlowLinksAreThrottledToTheFloorAndEachTakesInTheWholeWorld) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves";
    const fs::path world = ProgramPath().parent_path() / "TestData" / "StreamingWorld.yqvv";
    ASSERT_TRUE(fs::exists(world)) << world << " is written by the build (yq_streamingworld_data)";
    TempDir root;
    const std::uint16_t base = FreePortPair();
    ASSERT_NE(base, 0);
    // The sample tessary with the streaming world in place of the sample world.
    const fs::path serverHome = root.Path() / "server";
    const fs::path tessary = SeedSampleTessary(
        serverHome,
        ReadFileBytes(ProgramPath().parent_path() / "Data" / "SampleTessary" / "Scripts" / "Welcome.lua"));
    fs::copy_file(world, tessary / "Voxels" / "SampleWorld.yqvv", fs::copy_options::overwrite_existing);

    // The flow summary is a debug line.
    ProgramProcess server(serverHome, {"--standalone-server", "--force-stdout-logsink", "--log-level=Debug",
                                       "--server-port=" + std::to_string(base), "--auto-exit-after=400"});
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitForOutput("Fully started, loaded and running", kHang)) << server.Output();
    ServerPortsFile ports;
    ASSERT_TRUE(WaitFor([&] { return (ports = ReadServerPortsFile(serverHome)).voxel != 0; }, kHang));
    // The clients join where the server listens: another process may have taken a port
    // between the probe and the server's start, and the server moves both streams on
    // together.
    ASSERT_EQ(ports.scene, ports.voxel + 1);

    std::vector<std::unique_ptr<ProgramProcess>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<ProgramProcess>(
            root.Path() / ("client-" + std::to_string(i)),
            std::vector<std::string>{"--windowless", "--force-stdout-logsink", "--server-ip=127.0.0.1",
                                     "--server-port=" + std::to_string(ports.voxel), "--simulate-downlink-kbits-per-sec=1000",
                                     "--auto-exit-after=400"}));
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(clients[i]->WaitForOutput("Status: Fully started, connected and running", kHang))
            << "client " << i << "\n"
            << clients[i]->Output();

    // Every client starts at the highest limit, reports its link stalling, is lowered
    // to the floor, and is heard flowing again once its queue has drained.
    const auto recoveredClients = [&] {
        const auto lines = FlowLines(server.Output());
        return std::count_if(lines.begin(), lines.end(), [](const auto& l) { return LoweredAndRecovered(l.second); });
    };
    const bool recovered = WaitFor([&] { return recoveredClients() >= kClients; }, kHang);
    const auto lines = FlowLines(server.Output());
    ASSERT_TRUE(recovered) << Describe(lines);
    EXPECT_EQ(lines.size(), std::size_t(kClients)) << "one connection each\n" << Describe(lines);
    // A stall that lasts into a summary lasts several seconds: long enough to bring the
    // limit down to the floor.
    for (const auto& [gid, l] : lines) {
        if (SeenStalling(l)) {
            EXPECT_TRUE(AtTheFloor(l)) << "GID " << gid << "\n" << Describe(lines);
        }
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return AtTheFloor(l.second); }))
        << Describe(lines);
    // The first summary comes as the first client joins, before anything could lower
    // its limit: the highest one.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.second.front().limitMBs == "13.0"; }));

    for (auto& c : clients)
        c->Signal(SIGTERM);
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(clients[i]->Wait(60.0).exitCode, 0) << "client " << i;
    // What each client took in is what the server sent it, the same for all: the
    // world's render atoms for a windowless view, megabytes of them.
    EXPECT_TRUE(WaitFor([&] { return RenderAtomTotals(server.Output(), "sent-per-type").size() == kClients; }, 60.0))
        << server.Output();
    const std::vector<std::string> sent = RenderAtomTotals(server.Output(), "sent-per-type");
    ASSERT_EQ(sent.size(), std::size_t(kClients));
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 1u) << "every client was sent the same";
    const double megabytes = std::stod(sent.front());
    EXPECT_GE(megabytes, 0.5) << sent.front() << ": more than a second of data at the floor's rate";
    for (int i = 0; i < kClients; ++i) {
        const std::vector<std::string> received =
            RenderAtomTotals(clients[i]->Output(), "Voxel stream received from the server");
        ASSERT_EQ(received.size(), 1u) << "client " << i;
        EXPECT_EQ(received.front(), sent.front()) << "client " << i;
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(60.0).exitCode, 0);
}

} // namespace
} // namespace yq::test
