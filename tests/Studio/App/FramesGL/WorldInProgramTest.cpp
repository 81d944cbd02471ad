// The program as a user starts it with no world given: the client starts its own
// local server on the sample tessary, connects, streams the sample world's voxels and
// draws them. The screen is read from outside through Xvfb's frame-buffer file and
// compared with a CPU ray cast of the sample world's shapes from the camera the
// client reports for its overview of the world. Skipped in a build without server
// support (the client alone has no world to connect to).

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include "SampleWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 240;

// The screen as RGB, top row first; empty when the file is not a 32-bit dump of the
// expected size.
std::vector<std::uint8_t> ReadScreen(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [&](std::size_t i) -> std::uint32_t {
        return b.size() < (i + 1) * 4 ? 0
                                      : std::uint32_t(b[i * 4]) << 24 | std::uint32_t(b[i * 4 + 1]) << 16 |
                                            std::uint32_t(b[i * 4 + 2]) << 8 | b[i * 4 + 3];
    };
    const std::uint32_t header = word(0), width = word(4), height = word(5), byteOrder = word(7);
    const std::uint32_t bits = word(11), line = word(12), colours = word(19);
    if (bits != 32 || width != kWidth || height != kHeight)
        return {};
    const std::size_t start = std::size_t(header) + std::size_t(colours) * 12;
    if (start + std::size_t(line) * height > b.size())
        return {};
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* p = &b[start + std::size_t(y) * line + std::size_t(x) * 4];
            const std::uint32_t v = byteOrder == 0 ? (std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0])
                                                   : (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
            std::uint8_t* o = &rgb[(std::size_t(y) * kWidth + std::size_t(x)) * 3];
            o[0] = std::uint8_t(v >> 16), o[1] = std::uint8_t(v >> 8), o[2] = std::uint8_t(v);
        }
    return rgb;
}

// The sample world seen from the reported camera (up is +y), black where no shape is.
std::vector<std::uint8_t> RayCast(const double eye[3], const double target[3], double fovYDegrees, double aspect) {
    double f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const auto unit = [](double* v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        v[0] /= l, v[1] /= l, v[2] /= l;
    };
    unit(f);
    double r[3] = {-f[2], 0.0, f[0]};
    unit(r);
    const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    const double t = std::tan(fovYDegrees * 3.14159265358979 / 360.0);
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double sx = ((x + 0.5) / kWidth * 2 - 1) * t * aspect;
            const double sy = (1 - (y + 0.5) / kHeight * 2) * t; // top row first
            double d[3] = {f[0] + r[0] * sx + u[0] * sy, f[1] + r[1] * sx + u[1] * sy, f[2] + r[2] * sx + u[2] * sy};
            unit(d);
            if (const auto hit = sampleworld::CastRay(eye, d))
                std::memcpy(&rgb[(std::size_t(y) * kWidth + std::size_t(x)) * 3], hit->data(), 3);
        }
    return rgb;
}

// Pixels differing by more than `tolerance` in any channel.
int Differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int tolerance) {
    int n = 0;
    for (std::size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a[i + std::size_t(c)]) - int(b[i + std::size_t(c)])) > tolerance) {
                ++n;
                break;
            }
    return n;
}

void SavePpm(const fs::path& file, const std::vector<std::uint8_t>& rgb) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << kWidth << ' ' << kHeight << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
}

TEST(WorldInProgram, TheClientDrawsTheSampleWorldItsLocalServerStreams) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0 || !std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs Xvfb";
    TempDir home;
    const fs::path fb = home.Path() / "fb";
    fs::create_directories(fb);
    // A display of its own, the size of the window, whose screen lands in a file.
    const std::string display = ":" + std::to_string(110 + (getpid() % 60));
    const pid_t server = fork();
    if (server == 0) {
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "320x240x24", "-fbdir", fb.c_str(), "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(server, 0);
    for (int i = 0; i < 100 && !fs::exists(fb / "Xvfb_screen0"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const std::string previous = std::getenv("DISPLAY");
    setenv("DISPLAY", display.c_str(), 1);
    ProgramProcess program(home.Path(), {"--window-size=320x240", "--auto-exit-after=40", "--force-stdout-logsink",
                                         "--client-vram-mb=64", "--render-report"});
    setenv("DISPLAY", previous.c_str(), 1);
    const bool viewed = program.Started() && program.WaitForOutput("World view: overview of the voxel world", 60.0);
    const bool drawn = viewed && program.WaitForOutput("RenderVoxelAtomStateTest: PASSED", 30.0);

    // The reported camera: eye, target (world units), field of view and aspect.
    std::smatch m;
    const std::string out = program.Output();
    const std::string number = "(-?[0-9.e+-]+)";
    const std::regex line("World view: overview of the voxel world from \\(" + number + ", " + number + ", " + number +
                          "\\) to \\(" + number + ", " + number + ", " + number +
                          "\\), vertical field of view " + number + " degrees, aspect " + number);
    const bool parsed = std::regex_search(out, m, line);
    std::vector<std::uint8_t> want, got;
    int differing = kWidth * kHeight;
    if (parsed) {
        const double eye[3] = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
        const double target[3] = {std::stod(m[4]), std::stod(m[5]), std::stod(m[6])};
        want = RayCast(eye, target, std::stod(m[7]), std::stod(m[8]));
        // Nodes stream in over a few frames: the picture settles within seconds.
        for (int i = 0; drawn && i < 100 && differing > kWidth * kHeight / 50; ++i) {
            got = ReadScreen(fb / "Xvfb_screen0");
            differing = got.empty() ? kWidth * kHeight : Differing(got, want, 12);
            if (differing > kWidth * kHeight / 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    program.Signal(SIGTERM);
    const ProgramRun run = program.Wait(60.0);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    ASSERT_TRUE(viewed) << "no overview camera reported:\n" << out;
    ASSERT_TRUE(drawn) << "no render atom drawn:\n" << program.Output();
    ASSERT_TRUE(parsed);
    int covered = 0;
    for (std::size_t i = 0; i + 2 < want.size(); i += 3)
        covered += (want[i] | want[i + 1] | want[i + 2]) != 0;
    EXPECT_GT(covered, kWidth * kHeight / 8) << "the reference shows the world";
    // All but 2 % of the pixels (shape edges) as the ray cast sees them.
    EXPECT_LE(differing, kWidth * kHeight / 50);
    if (differing > kWidth * kHeight / 50) {
        const fs::path dir = fs::temp_directory_path();
        SavePpm(dir / "world_in_program_screen.ppm", got);
        SavePpm(dir / "world_in_program_reference.ppm", want);
        ADD_FAILURE() << differing << " pixels differ; pictures saved in " << dir.string();
    }
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(out.find("RenderVoxelUpload"), std::string::npos) << "no upload failed";
}

} // namespace
} // namespace yq::test
