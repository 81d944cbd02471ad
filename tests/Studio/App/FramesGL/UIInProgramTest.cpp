// The program as a user starts it, with the sample tessary whose client script also
// opens a UI window: the screen (read from outside through Xvfb's frame-buffer file)
// shows the window over the world, the start-up profiler marks "Initial client UI
// rendered" once, and the UI pass's report covers its first 120 frames. Skipped in a
// build without server support (the client alone has no tessary to run).

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 240;
// The window's colour (the script's Color(0.9, 0.2, 0.6)).
constexpr int kWindow[3] = {230, 51, 153};

// The sample tessary, its client script opening a window over the top left quarter of
// the view once it shows the world.
void SeedTessaryWithAWindow(const fs::path& home) {
    const fs::path tessary = UserDataFolder(home) / "Tessary-Server" / "Tessary";
    fs::create_directories(tessary.parent_path());
    fs::copy(ProgramPath().parent_path() / "Data" / "SampleTessary", tessary, fs::copy_options::recursive);
    const fs::path script = tessary / "Scripts" / "Welcome.lua";
    std::string text = ReadFileBytes(script);
    const std::string anchor = "Client:EnableRenderingWithFadeEffect(0, 0.5)\n";
    const std::size_t at = text.find(anchor);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + anchor.size(), R"lua(
        local w = UI:AddWindow("Over the world")
        w.pos = Vec2(0, 0)
        w.sizing = "%"
        w.size = Vec2(50, 50)
        w.bgColor = Color(0.9, 0.2, 0.6, 1)
        UI:OpenWindow(w)
)lua");
    WriteFileBytes(script, text);
}

bool Near(const std::uint8_t* rgb, const int (&want)[3], int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(rgb[c]) - want[c]) > tolerance)
            return false;
    return true;
}

TEST(UIInProgram, AWindowShowsOverTheWorldAndTheFirstUIFrameIsMarkedOnce) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs Xvfb";
    TempDir home;
    SeedTessaryWithAWindow(home.Path());
    if (HasFatalFailure())
        return;
    const XvfbScreen screen(home.Path() / "fb", kWidth, kHeight);
    ASSERT_TRUE(screen.Started());
    auto program = screen.Start(home.Path(), {"--window-size=320x240", "--auto-exit-after=900",
                                              "--force-stdout-logsink", "--render-report"});
    // Deadlines only a hang reaches: a loaded machine may take minutes to start a
    // server and stream a world.
    const bool reported =
        program->Started() && program->WaitForOutput("RenderUiUploadFrames: measured 120 UI frames", 240.0);
    const bool drawn = reported && program->WaitForOutput("RenderVoxelAtomStateTest: PASSED", 240.0);
    // The window covers the top left quarter of the screen (the lower part of it is
    // looked at: a title may sit at its top); the world and its sky the rest.
    bool shown = false;
    std::uint8_t inside[3] = {}, corner[3] = {};
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (drawn && !shown && std::chrono::steady_clock::now() < settled) {
        shown = screen.Pixel(kWidth / 4, kHeight * 3 / 8, inside) && Near(inside, kWindow, 12) &&
                screen.Pixel(kWidth * 3 / 4, kHeight * 7 / 8, corner) && !Near(corner, kWindow, 40) &&
                (corner[0] | corner[1] | corner[2]) != 0;
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (drawn && !shown) {
        // What the screen showed, for a look.
        const std::vector<std::uint8_t> rgb = screen.Read();
        const fs::path file = fs::temp_directory_path() / "ui_in_program_screen.ppm";
        WriteFileBytes(file, "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n" +
                                 std::string(rgb.begin(), rgb.end()));
        ADD_FAILURE() << "the screen is saved as " << file.string();
    }
    program->Signal(SIGTERM);
    const ProgramRun run = program->Wait(60.0);
    const std::string out = program->Output();
    ASSERT_TRUE(reported) << "no UI report:\n" << out;
    ASSERT_TRUE(drawn) << "no world drawn:\n" << out;
    EXPECT_TRUE(shown) << "inside the window (" << int(inside[0]) << ", " << int(inside[1]) << ", " << int(inside[2])
                       << "), outside (" << int(corner[0]) << ", " << int(corner[1]) << ", " << int(corner[2]) << ")";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(CountRecords(run.log, "RenderUiUploadFrames: FAILED (legacy upload without legacy draw)"), 0);
    int marks = 0;
    for (const LogRecord& r : run.log)
        marks += r.message.find("-> Initial client UI rendered") != std::string::npos;
    EXPECT_EQ(marks, 1) << "the start-up profiler marks the first UI frame once";
    EXPECT_EQ(out.find("RenderUiWindow: "), std::string::npos) << "no window skipped or refused";
}

} // namespace
} // namespace yq::test
