// The UI pass of every view, read from the frames the program records on the GL back
// end under Xvfb: each view holds one "Render UI" debug region, and inside it the UI
// layer's pass opens and closes. With the test VR device the pass targets that view's
// eye image (one per eye with the stereo device); without VR it draws into the window,
// over the window's pixels (its size times its pixel scale, rounded).

#include "Core/CommandLine.h"
#include "Core/File/FileStream.h"
#include "Render/FrameBuilder.h"
#include "Render/FrameRecords.h"
#include "Render/PreRender/FullscreenPasses.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/ShaderFileLoader.h"
#include "Render/RenderTarget.h"
#include "Render/Renderer.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/Context.h"
#include "Studio/App/PlatformRequests.h"
#include "Studio/App/Studio.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yq::test {
namespace {

namespace fs = std::filesystem;
using render::FrameOperationKind;

// Frames read before the run ends itself.
constexpr int kFramesToRead = 30;

struct Region {
    std::size_t begin = 0, end = 0; // operation indices of the region's begin and end
};

// The "Render UI" regions of a frame, outermost ones and nested alike, in order.
std::vector<Region> UIRegions(const render::RecordedFrame& f, std::string& problem) {
    std::vector<std::pair<std::string, std::size_t>> open;
    std::vector<Region> found;
    const render::FrameOperationList& ops = f.operations;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const std::uint32_t kind = ops.Kind(i);
        if (kind == std::uint32_t(FrameOperationKind::DebugRegionBegin)) {
            const render::FrameOperation& op = ops.Record(i);
            if (op.size == 0 || op.payloadOffset + op.size > f.uploadBuffer.Length()) {
                problem = "a region's name lies outside the frame's bytes";
                return {};
            }
            const char* name = reinterpret_cast<const char*>(f.uploadBuffer.Data() + op.payloadOffset);
            open.emplace_back(std::string(name, ::strnlen(name, std::size_t(op.size))), i);
        } else if (kind == std::uint32_t(FrameOperationKind::DebugRegionEnd)) {
            if (open.empty()) {
                problem = "a region ends that never began";
                return {};
            }
            if (open.back().first == "Render UI")
                found.push_back({open.back().second, i});
            open.pop_back();
        }
    }
    if (!open.empty())
        problem = "a region is left open";
    return found;
}

// What one frame should hold, worked out from the run's own state while it records.
struct Expected {
    std::size_t views = 1;
    // Per view: the target key and size the UI pass's section should name.
    std::vector<std::uint64_t> targets;
    std::vector<std::uint32_t> widths, heights;
    // Without VR the frame ends on the last view's own viewport, given back after its
    // UI pass (0: not compared).
    std::int32_t restoredWidth = 0, restoredHeight = 0;
};

// "" when every view's UI pass is in its region as expected, else what differs.
std::string CheckFrame(const render::RecordedFrame& f, const Expected& want) {
    std::string problem;
    const std::vector<Region> regions = UIRegions(f, problem);
    if (!problem.empty())
        return problem;
    if (regions.size() != want.views)
        return "the frame holds " + std::to_string(regions.size()) + " \"Render UI\" regions for " +
               std::to_string(want.views) + " views";
    std::size_t uiOpenings = 0;
    for (const render::FrameSectionMarker& m : f.sectionMarkers)
        if (m.fillFromTarget && m.sectionKind == render::kLabelUi)
            ++uiOpenings;
    if (uiOpenings != want.views)
        return "the frame opens the UI layer " + std::to_string(uiOpenings) + " times";
    for (std::size_t view = 0; view < regions.size(); ++view) {
        const Region& r = regions[view];
        const std::string which = "view " + std::to_string(view) + ": ";
        // The opening marker names the operation that follows it, so one opened right
        // after the region's begin has the index begin + 1.
        std::size_t k = 0;
        while (k < f.sectionMarkers.size() &&
               !(f.sectionMarkers[k].fillFromTarget && f.sectionMarkers[k].sectionKind == render::kLabelUi &&
                 f.sectionMarkers[k].operationIndex > r.begin && f.sectionMarkers[k].operationIndex <= r.end))
            ++k;
        if (k == f.sectionMarkers.size())
            return which + "no UI layer pass inside the region";
        const render::FrameSectionMarker& opening = f.sectionMarkers[k];
        if (k + 1 == f.sectionMarkers.size() || f.sectionMarkers[k + 1].fillFromTarget ||
            f.sectionMarkers[k + 1].sectionId != -1 || f.sectionMarkers[k + 1].operationIndex > r.end)
            return which + "the UI layer pass does not close inside the region";
        if (opening.sectionId != -1)
            return which + "the UI pass's value is " + std::to_string(opening.sectionId);
        if (opening.targetWord != want.targets[view])
            return which + "the UI pass targets " + std::to_string(opening.targetWord) + ", not " +
                   std::to_string(want.targets[view]);
        if (opening.width != want.widths[view] || opening.height != want.heights[view])
            return which + "the UI pass covers " + std::to_string(opening.width) + " x " +
                   std::to_string(opening.height) + ", not " + std::to_string(want.widths[view]) + " x " +
                   std::to_string(want.heights[view]);
    }
    if (want.restoredWidth != 0 && (f.layout.x != 0 || f.layout.y != 0 || f.layout.width != want.restoredWidth ||
                                    f.layout.height != want.restoredHeight))
        return "the frame ends on the viewport " + std::to_string(f.layout.width) + " x " +
               std::to_string(f.layout.height) + ", not the view's " + std::to_string(want.restoredWidth) + " x " +
               std::to_string(want.restoredHeight);
    return {};
}

// Nearest integer, halves up: the rule for the window's pixels, written apart from
// the program's own rounding.
std::uint32_t NearestPixels(std::int32_t size, float scale) {
    return std::uint32_t(std::floor(double(size) * double(scale) + 0.5));
}

struct Findings {
    std::mutex mutex;
    int frames = 0;   // picture frames read while the client existed
    int matching = 0; // of those, frames holding what they should
    int framesWithoutEyes = 0; // VR frames before the eye images were drawable
    bool debugMarkers = true;
    std::string firstProblem;
    std::int32_t windowWidth = 0, windowHeight = 0; // the metrics the last frame read
    std::string uiVertexSource; // the built-in command-UI vertex text the first frame had
};

// The child's run: reads the frames as the program records them. `options` add to
// the run's command line; `views` is the view count the device asks for (1 without
// VR). 0 when every frame read held what it should; otherwise says why on stderr,
// which the parent's check shows.
int UIPassRun(const fs::path& home, const std::string& options, bool vr, std::size_t views) {
    setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    Findings findings;
    studio::GetContext().recordedFrameWatch = [&](const render::RecordedFrame& frame) {
        studio::Context& context = studio::GetContext();
        const studio::Studio* s = context.platformStudio;
        if (!s || !s->client || !s->renderContext)
            return;
        std::lock_guard lock(findings.mutex);
        if (findings.frames >= kFramesToRead)
            return;
        if (findings.uiVertexSource.empty())
            findings.uiVertexSource = *s->renderContext->builtinShaderSources.GetText(0);
        // The eye images are made on the first frame that asks for them and become
        // drawable once that frame has run: until then a view draws into the window's
        // target. Only frames that have their eyes are read, and only at the start may
        // a frame go without.
        const bool eyesReady =
            !vr || std::all_of(s->vrEyeTargets.views.begin(), s->vrEyeTargets.views.begin() + std::ptrdiff_t(views),
                               [](const render::RenderTargetView& eye) { return eye.handle.IsValid(); });
        if (!eyesReady) {
            if (findings.frames > 0 && findings.firstProblem.empty())
                findings.firstProblem = "a frame after the first read ones had no eye targets";
            ++findings.framesWithoutEyes;
            return;
        }
        Expected want;
        want.views = views;
        const studio::PlatformState& metrics = studio::GetPlatformState();
        findings.windowWidth = metrics.windowWidth;
        findings.windowHeight = metrics.windowHeight;
        for (std::size_t view = 0; view < views; ++view) {
            if (vr) {
                const render::RenderTargetView& eye = s->vrEyeTargets.views[view];
                want.targets.push_back(eye.handle.GetKey());
                want.widths.push_back(eye.width);
                want.heights.push_back(eye.height);
            } else {
                want.targets.push_back(0); // the window's default target
                want.widths.push_back(NearestPixels(metrics.windowWidth, metrics.pixelScale));
                want.heights.push_back(NearestPixels(metrics.windowHeight, metrics.pixelScale));
            }
        }
        if (!vr && s->mainRenderTarget) {
            // The scene's target, drawn over whole.
            const render::RenderTargetView* main = s->mainRenderTarget->GetView(0);
            want.restoredWidth = main ? std::int32_t(main->width) : -1;
            want.restoredHeight = main ? std::int32_t(main->height) : -1;
        }
        findings.debugMarkers = findings.debugMarkers && s->renderContext->debugMarkers;
        std::string problem;
        if (vr && views == 2 && want.targets[0] == want.targets[1])
            problem = "the eyes have no targets of their own";
        else
            problem = CheckFrame(frame, want);
        if (problem.empty())
            ++findings.matching;
        else if (findings.firstProblem.empty())
            findings.firstProblem = "frame " + std::to_string(findings.frames) + ": " + problem;
        if (++findings.frames == kFramesToRead)
            context.RequestExitApp("UI pass frames read");
    };
    const CommandLine commandLine(
        HandLocalServerFreePorts("--auto-exit-after=300 --window-size=321x241 --render-device-dbglvl=1 " + options),
        ProgramPath().string());
    const int code = studio::RunStudio(commandLine);
    studio::GetContext().recordedFrameWatch = nullptr;
    std::lock_guard lock(findings.mutex);
    if (code != 0) {
        std::fprintf(stderr, "the run ended with %d\n", code);
        return 2;
    }
    if (!findings.debugMarkers) {
        std::fprintf(stderr, "the GL back end recorded no debug regions at debug level 1\n");
        return 3;
    }
    if (findings.frames != kFramesToRead) {
        std::fprintf(stderr, "%d picture frames read of %d\n", findings.frames, kFramesToRead);
        return 4;
    }
    if (findings.framesWithoutEyes > 3) {
        std::fprintf(stderr, "%d frames without eye targets\n", findings.framesWithoutEyes);
        return 7;
    }
    if (findings.matching != findings.frames || !findings.firstProblem.empty()) {
        std::fprintf(stderr, "%d of %d frames as expected; %s\n", findings.matching, findings.frames,
                     findings.firstProblem.c_str());
        return 5;
    }
    // What was recorded also replays: no frame's structure is refused.
    if (AnyRecordContains(AllRecordsIn(UserDataFolder(home) / "Logs"), "frame dropped")) {
        std::fprintf(stderr, "a frame was dropped\n");
        return 8;
    }
    // Video start made the data folder's "Shaders" the include folder, and the
    // built-in texts were expanded: the command-UI define, then the opening line
    // marker of the file the text came from (the data folder's copy, whose id no
    // sidecar gives), then the file.
    const std::string appData = studio::GetContext().appDataPath.ToUTF8();
    const std::string shaders = (fs::path(appData) / "Shaders").lexically_normal().generic_string();
    if (render::GetShaderFileLoader().GetIncludeDirectories() != std::vector<std::string>{shaders}) {
        std::fprintf(stderr, "the include folders are not '%s'\n", shaders.c_str());
        return 9;
    }
    const fs::path builtin = fs::path(appData) / "Shaders/Builtin/32af7bbddb40bf56fa22bf5f5d204a26.glsl";
    const std::string file = builtin.lexically_normal().generic_string();
    std::string fileText;
    FileStream::ReadTextFile(FilePath::FromUtf8(file), fileText);
    const std::string expected =
        "#define YQ_COMMAND_UI\n#line 1 0 // 0 refers to file '" + file + "'\n" + fileText;
    if (fileText.empty() || findings.uiVertexSource != expected) {
        std::fprintf(stderr, "the command-UI vertex text begins '%s'\n",
                     findings.uiVertexSource.substr(0, 120).c_str());
        return 10;
    }
    // The window the run asked for, so the sizes compared were the window's own.
    if (findings.windowWidth != 321 || findings.windowHeight != 241) {
        std::fprintf(stderr, "the window measured %d x %d\n", findings.windowWidth, findings.windowHeight);
        return 6;
    }
    return 0;
}

class UIPassFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
        if (!studio::kHasClient)
            GTEST_SKIP() << "a build without client support";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        GuardLocalServerSearch(home.Path(), {}, searchGuard);
    }
    void ExpectUIPassFrames(const std::string& options, bool vr, std::size_t views) {
        EXPECT_EXIT(ExitChild(UIPassRun(home.Path(), options, vr, views)), ::testing::ExitedWithCode(0), "");
    }
    TempDir home;
    std::optional<RefusingPorts> searchGuard; // held by the test, inherited by the run's child
};

// The scene is drawn at half the window's size, so the UI pass's own viewport is told
// apart from the scene's.
TEST_F(UIPassFramesTest, WithoutVRTheUIPassDrawsIntoTheWindowOverItsPixels) {
    ExpectUIPassFrames("--renderer-viewport-scale=0.5", false, 1);
}

TEST_F(UIPassFramesTest, AOneViewHeadsetGetsTheUIPassInItsEyeTarget) { ExpectUIPassFrames("--vr=TestVR", true, 1); }

TEST_F(UIPassFramesTest, AStereoHeadsetGetsTheUIPassInEachEyesTarget) {
    ExpectUIPassFrames("--vr=TestVRStereo", true, 2);
}

} // namespace
} // namespace yq::test
