// The debug lines on screen: a lines object on the renderer front end, with the
// shipped lines material, draws a few coloured lines through its own update and
// render and the frame replay (GL on Mesa under xvfb-run). The main target is read
// back: along each line (projected with double-precision math of its own) the
// pixels carry the line's colour, a two-colour line blends across its length, and
// every pixel away from the lines keeps the clear colour. On the Null back end the
// same object uploads its lines, draws nothing and logs no error; without the
// material in the registry the lookup reports it and nothing is drawn.

#include "Studio/Korvane/LinesObject.h"

#include "Core/Asset/Assets.h"
#include "Core/Projection.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Views.h"
#include "support/GLFrameFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

using namespace yq::render;

// The view: a camera at (0, 0, 5) looking down -z, 60 degrees of vertical field.
constexpr double kEyeZ = 5.0;
constexpr double kFovY = 60.0;
constexpr double kNear = 0.1;
constexpr double kFar = 100.0;

struct TestLine {
    std::array<double, 3> from, to;
    std::array<std::uint8_t, 3> fromRgb, toRgb;
    const char* what;
};

// Red across the top, green down the left, blue across the bottom and further away,
// and one line from red to blue down the right, leaning back.
const std::vector<TestLine>& Lines() {
    static const std::vector<TestLine> lines = {
        {{-2.0, 1.2, 0.0}, {2.0, 1.2, 0.0}, {255, 0, 0}, {255, 0, 0}, "red, across the top"},
        {{-2.2, -1.5, 0.0}, {-2.2, 0.8, 0.0}, {0, 255, 0}, {0, 255, 0}, "green, down the left"},
        {{-1.5, -1.6, -2.0}, {2.5, -1.6, -2.0}, {0, 0, 255}, {0, 0, 255}, "blue, across the bottom, behind"},
        {{2.6, 0.9, 0.0}, {2.6, -1.0, -1.0}, {255, 0, 0}, {0, 0, 255}, "red to blue, down the right"},
    };
    return lines;
}

// Where a world point lands on the main target, in pixels from the bottom left
// (fractional; pixel centres at +0.5), worked out apart from the engine's matrices.
struct ScreenPoint {
    double x, y, w;
};
ScreenPoint Project(const std::array<double, 3>& p, int width, int height) {
    const double t = std::tan(kFovY * std::numbers::pi / 180.0 / 2.0);
    const double aspect = double(width) / double(height);
    const double depth = kEyeZ - p[2]; // distance in front of the eye
    const double nx = p[0] / (depth * t * aspect);
    const double ny = p[1] / (depth * t);
    return {(nx + 1.0) / 2.0 * width, (ny + 1.0) / 2.0 * height, depth};
}

Colorf ColourOf(const std::array<std::uint8_t, 3>& c) { return Colorf(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1); }

Vec3f Point(const std::array<double, 3>& p) { return Vec3f(float(p[0]), float(p[1]), float(p[2])); }

void AddTestLines(LinesObject& lines) {
    for (const TestLine& l : Lines())
        lines.AddLine(Point(l.from), Point(l.to), ColourOf(l.fromRgb), ColourOf(l.toRgb), 1000000);
}

// The view record of the test camera, built from the engine's projection (the
// picture's expectations come from Project above).
void SetTestView(ViewRecord& view, int width, int height) {
    Mat4f eye = Mat4f::Identity();
    eye.w = Vec4f(0.0f, 0.0f, float(kEyeZ), 1.0f);
    const Projection projection(float(kNear), float(kFar), float(kFovY), float(width) / float(height));
    const std::int32_t viewport[4] = {0, 0, width, height};
    BuildViewRecord(view, viewport, eye, projection.GetMatrix());
}

// Distance in pixels from a pixel centre to a projected segment.
double DistanceToSegment(double px, double py, const ScreenPoint& a, const ScreenPoint& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    const double s = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (a.x + s * dx), py - (a.y + s * dy));
}

class LinesObjectGLTest : public test::GLFrameFixture {
protected:
    void SetUp() override {
        SetUpGL({"Materials", "Shaders/Lines"});
        if (IsSkipped() || HasFatalFailure())
            return;
        MakeMainTarget();
    }
    void TearDown() override {
        if (lines)
            lines->SetContext(nullptr);
        lines.reset();
        TearDownGL();
    }
    // Frames of the world scene's order (the lines' update, then their render after
    // the clear) until one draw is recorded and the picture stops changing: the
    // shaders load and the pipeline is made while frames replay.
    test::FramePicture Settle() {
        test::FramePicture last;
        for (int i = 0; i < 60; ++i) {
            RecordFrame([&] {
                SetTestView(ctx.CurrentViews()[0], kWidth, kHeight);
                ClearMainTarget(kBackground);
                EXPECT_TRUE(lines->Update(0));
                EXPECT_TRUE(lines->Render());
            });
            test::FramePicture p = ReadMainTarget();
            if (lastDrawCount == 1 && p.rgba == last.rgba)
                return p;
            last = std::move(p);
        }
        return last;
    }

    static constexpr std::array<float, 4> kBackground{0.2f, 0.2f, 0.2f, 1.0f};
    std::unique_ptr<LinesObject> lines;
};

TEST_F(LinesObjectGLTest, ColouredLinesShowWhereTheyProjectAndNothingElseChanges) {
    lines = std::make_unique<LinesObject>(8);
    ASSERT_NE(lines->material, nullptr) << log.Text();
    EXPECT_EQ(lines->material, GetMaterialAsset(Guid::FromString(kLinesMaterialId)).get());
    lines->SetContext(&ctx);
    AddTestLines(*lines);

    const test::FramePicture got = Settle();
    EXPECT_EQ(lastDrawCount, 1u) << "after " << frame << " frames: " << log.Text();
    const std::uint8_t bg = std::uint8_t(kBackground[0] * 255.0f + 0.5f);

    // Along every line, at fifths of its length, the nearest pixels hold its colour:
    // within a pixel across the line one of the 3x3 pixels around the point matches.
    for (const TestLine& l : Lines()) {
        const ScreenPoint a = Project(l.from, kWidth, kHeight), b = Project(l.to, kWidth, kHeight);
        for (int k = 1; k <= 4; ++k) {
            const double s = k / 5.0;
            // Colours interpolate perspective-correctly: the screen fraction s is the
            // world fraction u with u / wb : (1 - u) / wa = s : (1 - s).
            const double u = (s / b.w) / ((1 - s) / a.w + s / b.w);
            std::array<double, 3> want{};
            for (int c = 0; c < 3; ++c)
                want[std::size_t(c)] = l.fromRgb[std::size_t(c)] * (1 - u) + l.toRgb[std::size_t(c)] * u;
            const double x = a.x + s * (b.x - a.x), y = a.y + s * (b.y - a.y);
            bool found = false;
            std::string seen;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int px = int(std::floor(x)) + dx, py = int(std::floor(y)) + dy;
                    ASSERT_TRUE(px >= 0 && px < kWidth && py >= 0 && py < kHeight) << l.what;
                    const std::uint8_t* p = got.At(std::uint32_t(px), std::uint32_t(py));
                    bool match = true;
                    // A blend changes along the line by about a tenth per pixel.
                    const double tolerance = l.fromRgb == l.toRgb ? 2.0 : 20.0;
                    for (int c = 0; c < 3; ++c)
                        match = match && std::fabs(p[c] - want[std::size_t(c)]) <= tolerance;
                    found = match;
                    seen += " (" + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + ")";
                }
            EXPECT_TRUE(found) << l.what << " at " << s << " of its length, near (" << x << ", " << y
                               << "), want (" << want[0] << " " << want[1] << " " << want[2] << "), saw" << seen;
        }
    }

    // Every pixel more than two pixels from all lines is the clear colour.
    int background = 0;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            double nearest = 1e9;
            for (const TestLine& l : Lines())
                nearest = std::min(nearest, DistanceToSegment(px + 0.5, py + 0.5, Project(l.from, kWidth, kHeight),
                                                              Project(l.to, kWidth, kHeight)));
            if (nearest <= 2.0)
                continue;
            ++background;
            const std::uint8_t* p = got.At(std::uint32_t(px), std::uint32_t(py));
            EXPECT_TRUE(std::abs(p[0] - bg) <= 1 && std::abs(p[1] - bg) <= 1 && std::abs(p[2] - bg) <= 1)
                << "(" << px << ", " << py << ") is " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
        }
    EXPECT_GT(background, kWidth * kHeight / 2) << "most of the picture is away from the lines";

    if (HasFailure()) {
        const auto path = std::filesystem::temp_directory_path() / "yq-lines-gl-got.ppm";
        got.SavePpm(path);
        ADD_FAILURE() << "picture saved as " << path.string();
    }
    EXPECT_FALSE(log.Contains("error|")) << log.Text();
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

// Runs `body` with a Null back end on a front end whose registry holds the named
// folders of the shipped data (none: an empty registry).
template <class Body>
void WithNullFrontEnd(std::initializer_list<const char*> dataFolders, Body&& body) {
    test::RegisterTypesOnce();
    const auto dir = std::filesystem::temp_directory_path() / ("yq-lines-null-" + Guid::Generate().ToString());
    std::filesystem::create_directories(dir);
    for (const char* sub : dataFolders) {
        std::filesystem::create_directories((dir / sub).parent_path());
        std::filesystem::copy(std::filesystem::path(YQ_TEST_DATA_DIR) / sub, dir / sub,
                              std::filesystem::copy_options::recursive);
    }
    Assets::ClearSources();
    Assets::AddSource(dir.string(), "App Data", true, false, true, false);
    {
        BackendNull backend{BackendParams{}};
        PreRender pre;
        pre.AttachBackend(&backend);
        {
            ScopedResourceContext scoped{&pre};
            pre.CurrentViews().resize(1);
            SetTestView(pre.CurrentViews()[0], 64, 48);
            body(pre);
        }
        pre.AttachBackend(nullptr);
    }
    Assets::ClearSources();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(LinesObjectNullTest, TheSameLinesUploadAndDrawNothingWithoutAnError) {
    yq::test::LogCapture log;
    WithNullFrontEnd({"Materials", "Shaders/Lines"}, [&](PreRender& pre) {
        LinesObject lines(8);
        EXPECT_NE(lines.material, nullptr);
        lines.SetContext(&pre);
        AddTestLines(lines);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(lines.Update(0));
            EXPECT_TRUE(lines.Render());
        }
        EXPECT_NE(lines.GetVertexBuffer(), nullptr);
        EXPECT_EQ(lines.DirtyMark(), 0);
        EXPECT_FALSE(pre.frameRecorder.IsOpen()) << "no frame: nothing is drawn";
        lines.SetContext(nullptr);
    });
    EXPECT_FALSE(log.Contains("error|")) << log.Text();
}

TEST(LinesObjectNullTest, WithoutTheMaterialTheLookupReportsItAndNothingIsDrawn) {
    yq::test::LogCapture log;
    WithNullFrontEnd({}, [&](PreRender& pre) {
        LinesObject lines(8);
        EXPECT_EQ(lines.material, nullptr);
        lines.SetContext(&pre);
        AddTestLines(lines);
        EXPECT_TRUE(lines.Update(0));
        EXPECT_TRUE(lines.Render());
        EXPECT_EQ(lines.Count(), 4) << "the lines are kept";
        EXPECT_FALSE(pre.frameRecorder.IsOpen());
        lines.SetContext(nullptr);
    });
    EXPECT_TRUE(log.Contains(std::string("GetMaterialAsset: no asset with built-in material id ") + kLinesMaterialId))
        << log.Text();
}

} // namespace
} // namespace yq::studio
