// A server script's asset thumbnail end to end: a standalone server with a window
// draws on OpenGL under Xvfb; once a client has joined over loopback, its script asks
// for a thumbnail of the sample world's voxel file. The server puts the file into its
// scene as a temporary object, pictures that object's voxel entity alone, writes
// "<asset id>.png" into ".yq-thumbnails" of the tessary with its texture descriptor,
// and the connected client receives both files through asset synchronisation.
// Skipped in a build without both halves.

#include "Core/File/FilePath.h"
#include "Core/Image/Image.h"
#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include "CapturePictures.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

// Waits for `done`, polling; a deadline only a hang reaches.
bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The first file below `root` whose generic path ends with `tail`.
fs::path FindBelow(const fs::path& root, const std::string& tail) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().generic_string();
        if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
            return it->path();
    }
    return {};
}

TEST(AssetThumbnailProgram, AServerScriptsThumbnailReachesAConnectedClient) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves";
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs Xvfb";
    TempDir root;
    const fs::path serverHome = root.Path() / "server", clientHome = root.Path() / "client";
    // The server's tessary: the sample, with a script that asks for one thumbnail of
    // its voxel file once a client is there.
    SeedSampleTessary(serverHome,
                      ServerScriptWithVoxelFile("Thumbnail", "#Server:GetClients() > 0",
                                                "Log('Thumbnail path: ' .. Server:MakeThumbnailForAsset(asset))"));

    const std::uint16_t base = FreePortPair();
    ASSERT_NE(base, 0);
    const XvfbScreen screen(root.Path() / "fb", 320, 240);
    ASSERT_TRUE(screen.Started());
    auto server = screen.Start(serverHome, {"--standalone-server-max", "--window-size=320x240", "--force-stdout-logsink",
                                            "--server-port=" + std::to_string(base), "--auto-exit-after=900"});
    ASSERT_TRUE(server->Started());
    ASSERT_TRUE(server->WaitForOutput("Thumbnail script started (server)", 240.0)) << server->Output();
    ServerPortsFile ports;
    ASSERT_TRUE(WaitFor([&] { return (ports = ReadServerPortsFile(serverHome)).voxel != 0; }, 120.0));
    // The client joins where the server listens: another process may have taken a port
    // between the probe and the server's start, and the server moves both streams on
    // together.
    ASSERT_EQ(ports.scene, ports.voxel + 1);

    ProgramProcess client(clientHome, {"--windowless", "--force-stdout-logsink", "--server-ip=127.0.0.1",
                                       "--server-port=" + std::to_string(ports.voxel), "--auto-exit-after=900"});
    ASSERT_TRUE(client.WaitForOutput("Status: Fully started, connected and running", 240.0)) << client.Output();

    // The request names the file it will write.
    ASSERT_TRUE(server->WaitForOutput("Thumbnail path: ", 240.0)) << server->Output();
    std::smatch m;
    std::string out = server->Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("MakeThumbnailForAsset: requested for '([^']*)' \\(([0-9a-f]{32})\\)")))
        << out;
    const std::string id = m[2].str();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Thumbnail path: ([^\\n]*)"))) << out;
    const fs::path path = m[1].str();
    EXPECT_EQ(path.filename().string(), id + ".png");
    EXPECT_EQ(path.parent_path().filename().string(), ".yq-thumbnails");

    ASSERT_TRUE(server->WaitForOutput("Object thumbnail: finished '" + id + "'", 240.0)) << server->Output();
    out = server->Output();
    EXPECT_NE(out.find("Asset thumbnail: materialized '"), std::string::npos) << out;
    EXPECT_NE(out.find("Object thumbnail saved: "), std::string::npos) << out;
    EXPECT_NE(out.find("(128x128, rendered 512x512)"), std::string::npos) << out;
    EXPECT_NE(out.find("Object thumbnail: texture asset ready: "), std::string::npos) << out;
    EXPECT_EQ(out.find("failed to create the Texture asset"), std::string::npos) << out;
    EXPECT_EQ(out.find("no voxel geometry"), std::string::npos) << out;

    // The picture: the voxel file's content on a transparent ground.
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(path.string() + ".yqTexture"));
    Image picture;
    ASSERT_TRUE(picture.LoadFromFile(FilePath(path)));
    ASSERT_FALSE(picture.mips.empty());
    ASSERT_EQ(picture.mips[0].width, 128u);
    ASSERT_EQ(picture.mips[0].height, 128u);
    ASSERT_EQ(picture.format, PixelFormat::RGBA8888);
    int opaque = 0;
    for (std::size_t i = 0; i < 128u * 128u; ++i)
        opaque += picture.mips[0].data[i * 4 + 3] > 200 ? 1 : 0;
    EXPECT_GT(opaque, 128 * 128 / 20) << "the content shows";
    EXPECT_LT(opaque, 128 * 128) << "the ground stays transparent";
    for (const std::size_t corner : {std::size_t(0), std::size_t(127), std::size_t(127 * 128), std::size_t(128 * 128 - 1)})
        EXPECT_EQ(picture.mips[0].data[corner * 4 + 3], 0) << "corner " << corner;

    // Upright, as the file holds it and a decoder apart from the project's image reads it.
    ExpectTheSampleWorldUpright(ReadSampleWorldThumbnail(ReadFileBytes(path)));

    // The connected client gets the picture and its texture descriptor.
    fs::path received, receivedTexture;
    EXPECT_TRUE(WaitFor(
        [&] {
            received = FindBelow(clientHome, ".yq-thumbnails/" + id + ".png");
            receivedTexture = FindBelow(clientHome, ".yq-thumbnails/" + id + ".png.yqTexture");
            return !received.empty() && !receivedTexture.empty();
        },
        240.0))
        << client.Output();
    if (!received.empty()) {
        EXPECT_EQ(ReadFileBytes(received), ReadFileBytes(path)) << "the same picture";
    }

    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(60.0).exitCode, 0);
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(60.0).exitCode, 0);
    EXPECT_EQ(server->Output().find("not removed"), std::string::npos);
    if (HasFailure())
        WriteFileBytes(fs::temp_directory_path() / "asset_thumbnail_server_output.txt", server->Output());
}

} // namespace
} // namespace yq::test
