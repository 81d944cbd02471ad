// The render pixel check runner without a GPU: its case table and input images,
// the readback states (request refused, pending, time-out, failed, wrong size),
// retries of unchanged outputs and their limit, the summary and the exit request,
// and capture mode refusing to record an output that is still the input.

#include "Core/File/FilePath.h"
#include "Core/File/LogCapture.h"
#include "MUI/UIMeshObject.h"
#include "Render/Backend/Common/Backend.h"
#include "Studio/Render/RenderPixelCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

namespace {

using namespace yq;
using namespace yq::studio;

std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, kPixelCheckBytes>& a) { return {a.begin(), a.end()}; }

// What the tonemapping pass writes for the gradient.
std::vector<std::uint8_t> Toned() {
    auto g = MakePixelPattern(PixelPattern::Gradient);
    for (std::size_t i = 0; i < g.size(); ++i)
        if (i % 4 != 3)
            g[i] = std::uint8_t(std::round(std::clamp(g[i] / 255.0f * 0.8f + 0.1f, 0.0f, 1.0f) * 255.0f));
    return {g.begin(), g.end()};
}

double g_now = 0;
double Clock() { return g_now; }

class FakeReadbacks : public PixelCheckReadbackPort {
public:
    std::uint64_t Request(const render::ResourceHandle&) override { return refuse ? 0 : ++last; }
    bool Take(std::uint64_t id, render::AsyncReadResult& out) override {
        auto it = results.find(id);
        if (it == results.end())
            return false;
        out = it->second;
        results.erase(it);
        return true;
    }
    bool IsPending(std::uint64_t id) override { return pending && id == last; }
    void Cancel(std::uint64_t id) override { cancelled.push_back(id); }
    void Deliver(std::vector<std::uint8_t> bytes, std::uint32_t w = 16, std::uint32_t h = 16, std::uint8_t state = 2) {
        render::AsyncReadResult r;
        r.state = state;
        r.width = w;
        r.height = h;
        r.bytes = std::move(bytes);
        results[last] = std::move(r);
    }
    bool refuse = false;
    bool pending = false;
    std::uint64_t last = 0;
    std::map<std::uint64_t, render::AsyncReadResult> results;
    std::vector<std::uint64_t> cancelled;
};

class RunnerTest : public ::testing::Test {
protected:
    RunnerTest() {
        dir = std::filesystem::temp_directory_path() /
              ("yq_pixelcheck_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        settings.golden.dataFolder = FilePath(dir);
        settings.clock = &Clock;
        settings.exitWhenDone = true;
        settings.requestExit = [this](const std::string& r) { exitReasons.push_back(r); };
    }
    ~RunnerTest() override { std::filesystem::remove_all(dir); }
    // The runner at `index`, waiting to request its readback.
    std::unique_ptr<RenderPixelCheck> At(std::uint32_t index) {
        auto r = std::make_unique<RenderPixelCheck>(settings);
        r->caseIndex = index;
        r->state.exchange(RenderPixelCheck::RequestReadback);
        return r;
    }
    std::filesystem::path dir;
    RenderPixelCheck::Settings settings;
    std::vector<std::string> exitReasons;
    FakeReadbacks port;
    yq::test::LogCapture log;
};

TEST(PixelCheckRunnerData, CaseTableAndInputs) {
    const auto& cases = PixelCheckCases();
    ASSERT_EQ(cases.size(), 13u);
    const char* names[] = {"Tonemapping", "ScreenColor", "Fxaa", "Dof", "Blur", "Ssao", "Fog",
                           "Ssr", "Outline", "UiWindow", "Brdf", "Irradiance", "Prefilter"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_STREQ(cases[i].name, names[i]);
        EXPECT_EQ(cases[i].kind, std::int32_t(i));
    }
    EXPECT_TRUE(cases[4].a8);
    EXPECT_TRUE(cases[7].hasNormals);

    // Depth: view distance 12 where the blocks' sum is even, 5 where odd; stencil in
    // the outline case's square only.
    const auto word = [](double d) {
        return std::uint32_t(std::trunc(((1.002002002002002 - 20.0 / (d * 99.9)) + 1.0) * 0.5 * 16777215.0)) << 8;
    };
    const auto ssao = PixelCheckDepthImage(5);
    EXPECT_EQ(ssao[0], word(12));
    EXPECT_EQ(ssao[4], word(5));
    const auto outline = PixelCheckDepthImage(8);
    EXPECT_EQ(outline[16 * 5 + 5] & 0xff, 1u);
    EXPECT_EQ(outline[16 * 10 + 10] & 0xff, 1u);
    EXPECT_EQ(outline[16 * 4 + 5] & 0xff, 0u);
    EXPECT_EQ(outline[16 * 5 + 11] & 0xff, 0u);
    const auto ssr = PixelCheckDepthImage(7);
    EXPECT_EQ(ssr[16 * 0], word(20.0 / (1.0 - 0.5 * 0.125)));
    EXPECT_EQ(ssr[16 * 9], word(60));
    const auto normals = PixelCheckNormalImage();
    ASSERT_EQ(normals.size(), 1024u);
    EXPECT_EQ(normals[1], 0x3C00); // floor: up
    EXPECT_EQ(normals[4 * 16 * 8 + 2], 0x3C00);

    // The A8 case reads back unprocessed as (R, 0, 0, 255).
    const auto blur = UnprocessedReadback(cases[4]);
    const auto checker = MakePixelPattern(PixelPattern::BlockChecker);
    EXPECT_EQ(blur[0], checker[0]);
    EXPECT_EQ(blur[1], 0);
    EXPECT_EQ(blur[3], 255);

    for (auto [in, fog, out] : {std::tuple{"a\n#define YQ_ENABLE_FOG\nb", false, "a\nb"},
                                std::tuple{"#define YQ_ENABLE_FOG\nx#define YQ_ENABLE_FOG\n", true, "#define YQ_ENABLE_FOG\nx"},
                                std::tuple{"plain", true, "#define YQ_ENABLE_FOG\nplain"}})
        EXPECT_EQ(SetFogDefine(in, fog), out);
}

TEST_F(RunnerTest, ReadbackStates) {
    struct Case {
        const char* what;
        void (*act)(FakeReadbacks&, RenderPixelCheck&);
        const char* failure; // null: the case passes
    };
    const Case cases[] = {
        {"refused", [](FakeReadbacks& p, RenderPixelCheck& r) { p.refuse = true; r.ProcessReadback(p); },
         "readback request rejected"},
        {"delivered", [](FakeReadbacks& p, RenderPixelCheck& r) {
             r.ProcessReadback(p);
             p.Deliver(Toned());
             r.ProcessReadback(p);
         }, nullptr},
        {"pending then timed out", [](FakeReadbacks& p, RenderPixelCheck& r) {
             g_now = 100;
             r.ProcessReadback(p);
             p.pending = true;
             g_now = 104.9;
             r.ProcessReadback(p);
             EXPECT_EQ(r.GetState(), RenderPixelCheck::WaitReadback);
             g_now = 105.1;
             r.ProcessReadback(p);
             EXPECT_EQ(p.cancelled.size(), 1u);
         }, "readback timed out"},
        {"neither delivered nor pending", [](FakeReadbacks& p, RenderPixelCheck& r) {
             r.ProcessReadback(p);
             r.ProcessReadback(p);
         }, "readback failed"},
        {"delivered as failed", [](FakeReadbacks& p, RenderPixelCheck& r) {
             r.ProcessReadback(p);
             p.Deliver({}, 0, 0, 3);
             r.ProcessReadback(p);
         }, "readback failed"},
        {"wrong size", [](FakeReadbacks& p, RenderPixelCheck& r) {
             r.ProcessReadback(p);
             p.Deliver(std::vector<std::uint8_t>(256), 8, 8);
             r.ProcessReadback(p);
         }, "readback is 8x8 with 256 bytes"},
    };
    for (const Case& c : cases) {
        port = FakeReadbacks{};
        log.Clear();
        auto r = At(0);
        c.act(port, *r);
        EXPECT_EQ(r->caseIndex, 1u) << c.what;
        EXPECT_EQ(r->GetState(), RenderPixelCheck::Setup) << c.what;
        if (c.failure) {
            EXPECT_TRUE(log.Contains(std::string("RenderPixelCheck: Tonemapping FAILED: ") + c.failure)) << c.what << "\n"
                                                                                                         << log.Text();
            EXPECT_EQ(r->failedCases, 1u);
        } else {
            EXPECT_TRUE(log.Contains("RenderPixelCheck: Tonemapping PASSED (0 retries)")) << log.Text();
        }
    }
}

TEST_F(RunnerTest, UnchangedOutputsRetryUpToTheLimit) {
    settings.retryLimit = 2;
    const auto input = Bytes(MakePixelPattern(PixelPattern::Gradient));
    auto r = At(0);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        r->CheckReadback(16, 16, input);
        EXPECT_EQ(r->GetState(), RenderPixelCheck::RecordPass);
        EXPECT_EQ(r->retries, std::uint32_t(attempt));
        r->state.exchange(RenderPixelCheck::RequestReadback);
    }
    r->CheckReadback(16, 16, input);
    EXPECT_EQ(r->caseIndex, 1u);
    EXPECT_TRUE(log.Contains("RenderPixelCheck: Tonemapping FAILED: pixel (0,0) is (8,8,0,255), expected (32,32,26,255)"))
        << log.Text();

    // A passing attempt after retries reports them.
    auto again = At(0);
    again->CheckReadback(16, 16, input);
    again->CheckReadback(16, 16, Toned());
    EXPECT_TRUE(log.Contains("RenderPixelCheck: Tonemapping PASSED (1 retries)"));

    // Without the flag the first failing check ends the case (no reference here).
    auto dof = At(3);
    dof->CheckReadback(16, 16, Bytes(MakePixelPattern(PixelPattern::BlockChecker)));
    EXPECT_EQ(dof->caseIndex, 4u);
    EXPECT_TRUE(log.Contains("RenderPixelCheck: Dof FAILED: missing reference "));

    // The A8 case's single-byte readback is widened before the check.
    auto blur = At(4);
    std::vector<std::uint8_t> r8(256, 20);
    blur->CheckReadback(16, 16, r8);
    EXPECT_EQ(blur->caseIndex, 5u);
    EXPECT_TRUE(log.Contains("RenderPixelCheck: Blur FAILED: missing reference"));
}

TEST_F(RunnerTest, CaptureRecordsOnlyWhatThePassDrew) {
    settings.golden.capture = true;
    auto ui = At(9); // UiWindow: its output must differ from the input
    ui->CheckReadback(16, 16, Bytes(MakePixelPattern(PixelPattern::Gradient)));
    EXPECT_EQ(ui->GetState(), RenderPixelCheck::RecordPass);
    EXPECT_FALSE(std::filesystem::exists(dir / "Tests/PixelCheck/UiWindow.rgba"));
    std::vector<std::uint8_t> drawn(1024, 77);
    ui->CheckReadback(16, 16, drawn);
    EXPECT_EQ(ui->caseIndex, 10u);
    EXPECT_EQ(std::filesystem::file_size(dir / "Tests/PixelCheck/UiWindow.rgba"), 1024u);
    // Checked against it afterwards.
    settings.golden.capture = false;
    auto check = At(9);
    check->CheckReadback(16, 16, drawn);
    EXPECT_TRUE(log.Contains("RenderPixelCheck: UiWindow PASSED (0 retries)"));
}

TEST_F(RunnerTest, SummaryAndExitRequest) {
    struct Case {
        int failing; // -1: none
        bool exit;
        const char* summary;
        const char* reason;
    };
    for (const Case& c : {Case{-1, true, "RenderPixelCheck: PASSED (all 13 cases)", "render pixel check passed"},
                          Case{6, true, "RenderPixelCheck: FAILED (1 of 13 cases)", "render pixel check failed"},
                          Case{-1, false, "RenderPixelCheck: PASSED (all 13 cases)", nullptr}}) {
        log.Clear();
        exitReasons.clear();
        settings.exitWhenDone = c.exit;
        RenderPixelCheck r(settings);
        for (int i = 0; i < 13; ++i) {
            EXPECT_NE(r.GetState(), RenderPixelCheck::Finished);
            r.NextCase(i != c.failing, "broken");
        }
        EXPECT_EQ(r.GetState(), RenderPixelCheck::Finished);
        EXPECT_TRUE(log.Contains(c.summary)) << log.Text();
        EXPECT_EQ(exitReasons, c.reason ? std::vector<std::string>{c.reason} : std::vector<std::string>{});
        if (c.failing >= 0) {
            EXPECT_TRUE(log.Contains("RenderPixelCheck: Fog FAILED: broken"));
        }
        // Nothing restarts a finished run.
        r.ProcessReadback(port);
        EXPECT_EQ(r.GetState(), RenderPixelCheck::Finished);
    }
    // Window ids: one per runner, drawn from the process-wide counter.
    const std::uint64_t a = NextUiWindowId(), b = NextUiWindowId();
    EXPECT_EQ(b, a + 1);
    EXPECT_GT(a, 0u);
}

// The runner's UI window and the UI library's meshes hand the back end geometry
// under (window id, version) keys, and the back end keeps one upload per key: the
// ids must come from one process-wide sequence, or the runner's draw and a UI
// window with the same id and version share (and overwrite) one upload.
TEST(PixelCheckRunnerData, UiWindowIdsComeFromTheUiWindowCounter) {
    std::vector<std::uint64_t> ids;
    std::vector<std::unique_ptr<ui::UIMeshObject>> meshes;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(NextUiWindowId());
        meshes.push_back(std::make_unique<ui::UIMeshObject>(nullptr, nullptr));
        ids.push_back(meshes.back()->id);
    }
    // One counter, fetch-and-add of 1: every id new, each larger than the one before.
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_GT(ids[i], ids[i - 1]) << "id " << i << " of the interleaved sequence";
}

} // namespace
