// The official MCP client asks a standalone server with a window (OpenGL under Xvfb)
// for a picture framing one of its scene objects by id, with no hint of where it is:
// the server finds the object's voxel entity in the world scene, frames its measured
// volume and answers with the picture. The object holds the sample world's voxel file
// in a world without terrain, so the picture is the object's alone; it stands away from
// the origin, and its entity with it: the camera aims at the file's content where the
// object put it, and the picture is the content as a CPU ray cast sees it from that
// camera. Skipped in a build without server support.

#include "Studio/App/BuildSwitches.h"
#include "Studio/App/McpCapture.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"

#include "CapturePictures.h"
#include "SampleWorld.h"
#include "XvfbScreen.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(McpFramedObjectGL, TheOfficialClientGetsAPictureFramingAnObjectByItsVoxelEntity) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs Xvfb";
    if (!fs::exists(kSdk / "node_modules" / "@modelcontextprotocol" / "sdk"))
        FAIL() << "the MCP SDK is not installed: run scripts/install-deps.sh (npm ci in " << kSdk << ")";
    TempDir root;
    const fs::path home = root.Path() / "server";
    // The server's script makes one object holding the tessary's voxel file, moved from
    // the origin by `offset` (metres).
    const TVector3<float> offset(6.0f, 2.0f, -4.0f);
    const fs::path tessary = SeedSampleTessary(
        home, ServerScriptWithVoxelFile("Framing", "true",
                                        "local o = Scene:CreateObject('Framed') o.posX = 6 o.posY = 2 o.posZ = -4 "
                                        "o:AddVoxelData().asset = asset Log('Framed object ' .. o.id)"));
    // The scene without its terrain (the static VoxelData of the same file).
    std::string sceneText = ReadFileBytes(tessary / "Scenes" / "InitScene.yqScene");
    const std::size_t from = sceneText.find("<v type=\"VoxelData\">");
    const std::size_t to = sceneText.find("</v>", from);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    sceneText.erase(from, to + 4 - from);
    WriteFileBytes(tessary / "Scenes" / "InitScene.yqScene", sceneText);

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
    Picture picture;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (picture.rgb.empty() && std::chrono::steady_clock::now() < deadline) {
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
            ASSERT_TRUE(d.HasMember("result")) << *line;
            const auto& content = d["result"]["content"][0];
            if (std::string(content["type"].GetString()) == "image") {
                picture = PictureFromBase64Jpeg(content["data"].GetString());
                ASSERT_FALSE(picture.rgb.empty()) << "the picture decodes";
            } else {
                answer = content["text"].GetString();
                // Only the wait for streaming is worth asking again.
                ASSERT_NE(answer.find("is not streamed yet - retry"), std::string::npos) << answer;
            }
        }
        EXPECT_EQ(node.Wait(), 0);
    }
    ASSERT_FALSE(picture.rgb.empty()) << "last answer: " << answer << "\n" << server->Output();

    // The camera of the picture: the last one the capture took.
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

    // It aims at the middle of the file's content where the object stands, from far
    // enough for the content's sphere to fill the 20 degree half angle with its margin.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const sampleworld::Box& b : sampleworld::Shapes())
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], float(b.min[i] / 8192.0));
            hi[i] = std::max(hi[i], float(b.max[i] / 8192.0));
        }
    const TVector3<float> centre =
        TVector3<float>((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2) + offset;
    const float radius = TVector3<float>(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]).Length() / 2;
    const TVector3<float> forward = CaptureForward(pose);
    const TVector3<float> toCentre = centre - pose.position;
    const float along = toCentre.Dot(forward);
    EXPECT_LT((toCentre - forward * along).Length(), 0.1f * radius) << "the view aims at the content's middle";
    EXPECT_NEAR(along, radius / std::sin(0.34906584f) * 1.05f, 0.25f * radius) << "framed by the content's size";

    // The picture is the content seen from that camera: the file's shapes moved by the
    // offset, as the shapes where they are seen from the camera moved back by it.
    studio::CameraPose seen = pose;
    seen.position = pose.position - offset;
    const double differing = Differing(picture, RayCast(seen, picture.width, picture.height, kOverviewFovY), 40);
    EXPECT_LE(differing, 0.06) << "share of pixels unlike the ray cast from the capture's camera";
    EXPECT_NE(out.find("Screenshot camera: the view is given back"), std::string::npos);

    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(60.0).exitCode, 0);
    if (HasFailure())
        WriteFileBytes(fs::temp_directory_path() / "mcp_framed_server_output.txt", server->Output());
}

} // namespace
} // namespace yq::test
