// The checks that decide the render pixel check cases: colour transforms and their
// tolerance, the FXAA edge check's three failure kinds, and golden references
// (capture, comparison tolerance, missing and wrong-sized files).

#include "Core/File/FilePath.h"
#include "Core/File/LogCapture.h"
#include "Studio/Render/PixelCheckCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::studio;
using Image = std::array<std::uint8_t, kPixelCheckBytes>;

// Builds 16x16 images of four-byte pixels in memory, passes them to the pixel check functions and
// tests both the verdict and the exact message. Most cases start from a MakePixelPattern image and
// spoil a few bytes, so a failure can have one cause only. The golden cases also share a fixture
// that gives each test its own temporary folder, and there a capture has to come before a
// comparison that is meant to pass. Pixels lie row by row, so channel c of (x, y) is at 4 * (16 *
// y + x) + c.
std::uint8_t& At(Image& img, int x, int y, int c) { return img[std::size_t(4 * (16 * y + x) + c)]; }

// What a correct pass writes for the colour-transform kinds.
Image Expected(int kind, const Image& in) {
    static constexpr float k[4] = {0.2f, 0.4f, 0.6f, 0.25f};
    Image out = in;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int c = int(i % 4);
        const float v = float(in[i]) / 255.0f;
        // Kind 0 leaves alpha alone and maps the colours: 56 becomes 56 * 0.8 + 25.5 = 70.3,
        // stored as 70. The other branch blends alpha too, using k[3].
        if (kind == 0)
            out[i] = c == 3 ? in[i] : std::uint8_t(std::round(std::clamp(v * 0.8f + 0.1f, 0.0f, 1.0f) * 255.0f));
        else
            out[i] = std::uint8_t(std::round(std::clamp(k[c] * 0.75f + v * 0.25f, 0.0f, 1.0f) * 255.0f));
    }
    return out;
}

TEST(PixelCheckCompare, ColorTransformToleranceAndMessages) {
    const Image in = MakePixelPattern(PixelPattern::Gradient);
    struct Case {
        int kind;
        int delta; // added to channel 1 of pixel (3, 2)
        bool pass;
    };
    // Both kinds accept a difference of 2 in either direction and reject 3.
    for (const Case& c : {Case{0, 0, true}, Case{0, 2, true}, Case{0, -2, true}, Case{0, 3, false}, Case{1, 2, true},
                          Case{1, -3, false}}) {
        Image out = Expected(c.kind, in);
        const std::uint8_t want = At(out, 3, 2, 1);
        // The expected value here is near 57 for kind 0 and 86 for kind 1, so adding up to 3
        // either way cannot wrap the byte.
        At(out, 3, 2, 1) = std::uint8_t(int(want) + c.delta);
        // The preset text shows that a passing check leaves the caller's message as it was.
        std::string message = "untouched";
        EXPECT_EQ(CheckColorTransform(c.kind, in, out, message), c.pass) << c.kind << " " << c.delta;
        if (c.pass) {
            EXPECT_EQ(message, "untouched");
        } else {
            Rgba got{At(out, 3, 2, 0), At(out, 3, 2, 1), At(out, 3, 2, 2), At(out, 3, 2, 3)};
            // Only channel 1 was altered, so the other three expected values equal the ones in the
            // output.
            Rgba exp = got;
            exp[1] = want;
            EXPECT_EQ(message, FormatPixelMismatch(3, 2, got, exp) + "; 1 of 256 pixels differ");
        }
    }
    // The unprocessed input fails the tonemapping check on (almost) every pixel.
    std::string message;
    // The transform maps 127.5 onto itself, so only pixels with all colours near that value could
    // match unprocessed.
    EXPECT_FALSE(CheckColorTransform(0, in, in, message));
    EXPECT_NE(message.find("pixels differ"), std::string::npos);
    // A fully opaque input pixel's screen-colour alpha is 112.
    Image screen = Expected(1, in);
    // (0.25 * 0.75 + 1 * 0.25) * 255 = 111.6, which rounds to 112.
    EXPECT_EQ(At(screen, 0, 0, 3), 112);
    message.clear();
    EXPECT_TRUE(CheckColorTransform(1, in, screen, message)) << message;
}

TEST(PixelCheckCompare, FxaaEdgeCheck) {
    const Image in = MakePixelPattern(PixelPattern::DiagonalEdge);
    std::string message;
    // The unprocessed input: flat areas and grey hold, but nothing is softened.
    EXPECT_FALSE(CheckFxaaEdge(in, in, message));
    EXPECT_EQ(message, "edge not softened: 0 intermediate pixels along the diagonal");

    Image soft = in;
    // Equal values in the three colour channels keep the diagonal grey while making it
    // intermediate; alpha stays as in the input.
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            At(soft, i, i, c) = 128;
    message.clear();
    EXPECT_TRUE(CheckFxaaEdge(in, soft, message)) << message;

    Image coloured = soft;
    At(coloured, 5, 5, 2) = 20; // on the diagonal, but not grey
    EXPECT_FALSE(CheckFxaaEdge(in, coloured, message));
    EXPECT_EQ(message, "pixel (5,5) is not grey: (128,128,20)");

    // Starting from the softened image keeps the edge condition met, and changing all three
    // colours alike keeps the pixel grey, so only the flat-area rule can fail.
    Image flat = soft;
    for (int c = 0; c < 3; ++c)
        At(flat, 10, 0, c) = 250; // a white flat-area pixel darkened by 5
    EXPECT_FALSE(CheckFxaaEdge(in, flat, message));
    EXPECT_EQ(message, "flat area changed: pixel (10,0) is (250,250,250,255), expected (255,255,255,255)");
}

class GoldenTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("yq_golden_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder name can repeat between runs, and a leftover reference would upset the
        // missing-file test. The folder is not created here, so a capture has to make it.
        std::filesystem::remove_all(dir);
        settings.dataFolder = FilePath(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    GoldenSettings settings;
};

TEST_F(GoldenTest, CaptureThenCompareWithinThree) {
    yq::test::LogCapture log;
    const Image img = MakePixelPattern(PixelPattern::BlockChecker);
    std::string message;
    settings.capture = true;
    // An assertion that stops the test, because the comparisons below need the file written here.
    ASSERT_TRUE(CheckGolden(settings, "Dof", img, message)) << message;
    EXPECT_TRUE(log.Contains("RenderPixelCheck: Dof reference written to "));
    EXPECT_EQ(std::filesystem::file_size(dir / "Tests/PixelCheck/Dof.rgba"), 1024u);

    settings.capture = false;
    // References allow a difference of 3, one more than the colour transforms.
    for (auto [delta, pass] : {std::pair{0, true}, {3, true}, {-3, true}, {4, false}}) {
        Image got = img;
        // Channel 1 of pixel (9, 7) is 60 in the pattern, so the last case stores 64.
        got[4 * (16 * 7 + 9) + 1] = std::uint8_t(int(img[4 * (16 * 7 + 9) + 1]) + delta);
        message.clear();
        EXPECT_EQ(CheckGolden(settings, "Dof", got, message), pass) << delta;
        if (!pass) {
            EXPECT_EQ(message, "pixel (9,7) is (230,64,40,255), expected (230,60,40,255); 1 of 256 pixels differ from "
                               "the reference");
        }
    }
}

TEST_F(GoldenTest, MissingOrWrongSizedReferenceFailsWithItsPath) {
    const Image img = MakePixelPattern(PixelPattern::Gradient);
    const std::string path = GoldenPath(settings.dataFolder, "Ssr").NativeText();
    const std::string expected = "missing reference " + path + " (record it with --render-pixel-check-capture)";
    std::string message;
    EXPECT_FALSE(CheckGolden(settings, "Ssr", img, message));
    EXPECT_EQ(message, expected);
    std::filesystem::create_directories(dir / "Tests/PixelCheck");
    // The right size is 16 * 16 * 4 = 1024 bytes; these are empty, one byte short, one byte over
    // and far too large, and all give the same message as no file.
    for (std::size_t size : {std::size_t(0), std::size_t(1023), std::size_t(1025), std::size_t(1 << 20)}) {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before CheckGolden reads them.
        std::ofstream(dir / "Tests/PixelCheck/Ssr.rgba", std::ios::binary | std::ios::trunc)
            << std::string(size, '\x01');
        message.clear();
        EXPECT_FALSE(CheckGolden(settings, "Ssr", img, message)) << size;
        EXPECT_EQ(message, expected) << size;
    }
}

TEST_F(GoldenTest, CaptureIntoAnUnwritablePlaceFails) {
    // No folder can be created beneath a regular file, so the capture cannot store its reference.
    std::ofstream(dir.string() + "_file") << "x"; // a file where the folder would go
    settings.dataFolder = FilePath(std::filesystem::path(dir.string() + "_file"));
    settings.capture = true;
    std::string message;
    EXPECT_FALSE(CheckGolden(settings, "Blur", MakePixelPattern(PixelPattern::Gradient), message));
    // Searching backwards from position 0 matches only at the start of the message.
    EXPECT_EQ(message.rfind("cannot write ", 0), 0u) << message;
    // This file lies beside the fixture's folder, so TearDown does not remove it.
    std::filesystem::remove(dir.string() + "_file");
}

TEST(PixelCheckCompare, Patterns) {
    const Image g = MakePixelPattern(PixelPattern::Gradient);
    EXPECT_EQ((std::array<int, 4>{g[4 * (16 * 2 + 3)], g[4 * (16 * 2 + 3) + 1], g[4 * (16 * 2 + 3) + 2],
                                  g[4 * (16 * 2 + 3) + 3]}),
              (std::array<int, 4>{56, 40, 40, 255}));
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(IsFloorRow(y), y <= 4) << y;
    const Image f = MakePixelPattern(PixelPattern::FloorAndChecker);
    EXPECT_EQ(f[4 * (16 * 0 + 7)], 100);
    EXPECT_EQ(f[4 * (16 * 5 + 2)], 240); // bit 1 of x = 1, of y = 0
    // Bit 1 is set in both x = 2 and y = 6, so this pixel gets the dark value, unlike the one
    // above.
    EXPECT_EQ(f[4 * (16 * 6 + 2)], 30);
}

} // namespace
