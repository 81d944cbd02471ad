// The official MCP client asks a standalone server with a window (OpenGL under Xvfb)
// for a picture framing one of its scene objects by id, with no hint of where it is:
// the server finds the object's voxel entity in the world scene, frames its measured
// volume and answers with the picture. The object, a copy of the sample world's voxel
// file, stands far from the world's own terrain, so the camera's aim shows which of
// the two was framed. Skipped in a build without server support.

#include "Core/Image/Image.h"
#include "Core/StringUtils.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/McpCapture.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"

#include "XvfbScreen.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <signal.h>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSdk = fs::path(YQ_TEST_SOURCE_DIR).parent_path() / "MCP" / "sdk";
const fs::path kBridge = fs::path(YQ_TEST_DATA_DIR) / "CLI" / "mcp_bridge.py";

// Where the framed object stands (metres); the terrain lies within a quarter metre of
// the origin.
constexpr float kObjectPosition[3] = {3.0f, 0.5f, -2.0f};

// The server's script: one object holding the tessary's voxel file, named in the log.
constexpr const char* kObjectScript = R"lua(local T = {}

function T:Start()
    Log("Framing script started (" .. (self.onClient and "client" or "server") .. ")")
end

function T:Update()
    if self.onClient or self.made then
        return
    end
    local assets = YQ:GetAssetsFiltered('Tessary-Server', 'Voxels', 'VoxelFile')
    if #assets == 0 then
        return
    end
    self.made = true
    local o = Scene:CreateObject("Framed")
    o.pos = Vec3(3, 0.5, -2)
    local vd = o:AddVoxelData()
    vd.asset = assets[1]
    Log("Framed object " .. o.id)
end

return T
)lua";

TEST(McpFramedObjectGL, TheOfficialClientGetsAPictureFramingAnObjectByItsVoxelEntity) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs Xvfb";
    if (!fs::exists(kSdk / "node_modules" / "@modelcontextprotocol" / "sdk"))
        FAIL() << "the MCP SDK is not installed: run scripts/install-deps.sh (npm ci in " << kSdk << ")";
    TempDir root;
    const fs::path home = root.Path() / "server";
    const fs::path tessary = UserDataFolder(home) / "Tessary-Server" / "Tessary";
    fs::create_directories(tessary);
    fs::copy(ProgramPath().parent_path() / "Data" / "SampleTessary", tessary, fs::copy_options::recursive);
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua", kObjectScript);

    const XvfbScreen screen(root.Path() / "fb", 320, 240);
    ASSERT_TRUE(screen.Started());
    auto server = screen.Start(home, {"--standalone-server-max", "--window-size=320x240", "--force-stdout-logsink",
                                      "--server-port=0", "--mcp-with-yq-server", "--mcp-port=0",
                                      "--auto-exit-after=900"});
    ASSERT_TRUE(server->Started());
    ASSERT_TRUE(server->WaitForOutput("McpSocketServer: listening on 127.0.0.1:", 240.0)) << server->Output();
    ASSERT_TRUE(server->WaitForOutput("Framed object ", 240.0)) << server->Output();
    std::smatch m;
    std::string out = server->Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("McpSocketServer: listening on 127\\.0\\.0\\.1:([0-9]+)")));
    const std::string port = m[1].str();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Framed object ([0-9a-f]{32})")));
    const std::string id = m[1].str();

    // The object streams into the world scene over a few frames; until then the answer
    // says so and the agent asks again.
    const std::string calls = R"([{"name": "capture_screenshot", "arguments": {"target_object_id": ")" + id +
                              R"(", "jpg_quality": 95}}])";
    std::string answer;
    bool picture = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!picture && std::chrono::steady_clock::now() < deadline) {
        Child node({"node", (kSdk / "mcp_client.mjs").string(), kBridge.string(), port, calls});
        ASSERT_TRUE(node.Started());
        while (!node.Eof()) {
            const std::optional<std::string> line = node.Poll(1000);
            if (!line)
                continue;
            rapidjson::Document d;
            d.Parse(line->c_str());
            if (!d.IsObject() || !d.HasMember("event"))
                continue;
            const std::string event = d["event"].GetString();
            ASSERT_NE(event, "failed") << *line;
            if (event != "call")
                continue;
            answer = *line;
            ASSERT_TRUE(d.HasMember("result")) << *line;
            const auto& content = d["result"]["content"][0];
            if (std::string(content["type"].GetString()) == "image") {
                const std::vector<std::uint8_t> jpeg = StringUtils::Base64Decode(content["data"].GetString());
                const Image image(jpeg.data(), std::uint32_t(jpeg.size()), 3);
                ASSERT_TRUE(image.IsValid() && !image.mips.empty() && image.mips[0].data);
                picture = true;
            } else {
                answer = content["text"].GetString();
                // Only the wait for streaming is worth asking again.
                ASSERT_NE(answer.find("is not streamed yet - retry"), std::string::npos) << answer;
            }
        }
        EXPECT_EQ(node.Wait(), 0);
    }
    ASSERT_TRUE(picture) << "last answer: " << answer << "\n" << server->Output();

    // The camera of the picture aims at the object's entity, not at the terrain.
    out = server->Output();
    const std::string number = "(-?[0-9.e+-]+)";
    const std::regex taken("Screenshot camera: the view is taken from \\(" + number + ", " + number + ", " + number +
                           "\\) m, yaw " + number + ", pitch " + number + ", roll " + number + " degrees");
    std::smatch last;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), taken); it != std::sregex_iterator(); ++it)
        last = *it;
    ASSERT_FALSE(last.empty()) << out;
    studio::CameraPose pose;
    pose.position = TVector3<float>(std::stof(last[1]), std::stof(last[2]), std::stof(last[3]));
    pose.yaw = std::stof(last[4]);
    pose.pitch = std::stof(last[5]);
    pose.roll = std::stof(last[6]);
    const TVector3<float> forward = studio::CaptureForward(pose);
    const TVector3<float> object(kObjectPosition[0], kObjectPosition[1], kObjectPosition[2]);
    // The closest point of the line of sight to the object: within the object's size
    // (the sample world is a quarter of a metre across).
    const TVector3<float> toObject = object - pose.position;
    const float along = toObject.Dot(forward);
    EXPECT_GT(along, 0.0f) << "the object lies ahead";
    const TVector3<float> miss = toObject - forward * along;
    EXPECT_LT(miss.Length(), 0.3f) << "the view aims at the object";
    // Framed from its measured size: near, not from the whole world's distance.
    EXPECT_LT(along, 3.0f);
    EXPECT_NE(out.find("Screenshot camera: the view is given back"), std::string::npos);

    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(60.0).exitCode, 0);
}

} // namespace
} // namespace yq::test
