// The light probe agent over the Null back end: sky images of each kind, the reload
// rules, the texture checks, texel conversion and upload limits.
#include "Studio/Korvane/PBRLightProbe.h"

#include "Core/CommandLine.h"
#include "Core/File/TempDir.h"
#include "Core/Image/Image.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Textures/TextureArray.h"
#include "game_volume/yqRaytrace.h"
#include "kqRendScene/LProbeCompiler.h"
#include "kqRendScene/LProbeTexture.h"
#include "kq_t/Bitmap.h"
#include "kq_t/tSampleAttr/HUSetTestEnv.h"
#include "support/LegacyLogCapture.h"
#include "support/ScopedCommandLine.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <stb/stb_image_write.h>
#include <tinyexr.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

using Options = test_support::ScopedCommandLine;

// Drives one light probe agent without a GPU: SetUp wires the agent to the fixture's texture
// description and probe holder, and Run starts a whole pass from sky image to uploaded probes. The
// tests then look at three places: the sky stored in the global raytrace, the captured log, and
// the agent's staging images. The raytrace is shared by the whole process, so it is reset both
// before and after a test; a sky left behind would otherwise leak into the next one.
class Agent : public ::testing::Test {
protected:
    void SetUp() override {
        // The program loads the HU normal set before its lighting: the diffuse probe's
        // weights are built from it (the set the build stages under YQ_TEST_BINARY_DIR).
        hutest::EnsureReady();
        pre.AttachBackend(&backend);
        GetRaytrace().Reset();
        texture.dimensions = {size[0], size[1], size[2]};
        texture.pixelFormat = PixelFormat::RGBA8888;
        // The lambda reads the flag at the time of the call, so a test can withdraw the texture
        // after SetUp by setting `missing`.
        agent.textureSource = [this]() -> render::LightProbeTexture* { return missing ? nullptr : &texture; };
        agent.slotManager = &holder;
    }
    void TearDown() override {
        GetRaytrace().Reset();
        // Detaches while both objects are still alive, before the members are destroyed.
        pre.AttachBackend(nullptr);
    }

    // Returns the agent's own result. The reload test uses it to tell whether the sky was prepared
    // again, but true does not prove that an image was loaded: a missing file can give true as
    // well.
    bool Run(const std::string& path, std::int32_t type = 2, float premultiply = 1.0f, float gamma = 2.2f,
             float bottom = 0.2f, float toLpMax = 100.0f) {
        return agent.GenerateLFDataFromImage(path, type, premultiply, gamma, bottom, 0.2f, toLpMax, 0.0f);
    }

    Options options{""};
    // Member order matters here. Destruction runs backwards, so the resource scope goes before
    // `pre`, and `pre` before the back end it was attached to.
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender pre;
    render::ScopedResourceContext scope{&pre};
    std::int32_t size[3] = {32, 32, 32};
    render::LightProbeTexture texture;
    bool missing = false;
    LightProbeHolder holder;
    // Declared after the texture and the holder because it keeps pointers to both, and so it is
    // destroyed before them.
    LightprobeAgent agent{2};
    legacy_test::LegacyLogCapture log;
    test::TempDir dir;
};

TEST_F(Agent, DefaultSkyIsTracedAndUploadedAtFirstSetUp) {
    ASSERT_TRUE(Run("PREDEF:GENERATE_DEFAULT"));
    const _YQRaytrace& rt = GetRaytrace();
    EXPECT_EQ(rt.sky.loaded, 1);
    EXPECT_EQ(rt.sky.spherical, 1) << "type 2 is a spherical map";
    EXPECT_EQ(rt.sky.levels[0].width, 512);
    EXPECT_EQ(rt.sky.levels[0].height, 64);
    EXPECT_EQ(rt.sky.type2, 1);
    EXPECT_GT(holder.texture.slotCount, 0);
    EXPECT_GE(holder.texture.defaultSpecularProbe, 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Generating a default sky dome image \"PREDEF:GENERATE_DEFAULT\".. done; 512x64 pixels with "
                        "3bypp\n"),
              std::string::npos);
    EXPECT_NE(text.find("Setting up light probes management; Queried light probe texture is 32x32x32 of RGBA8888 "
                        "texels.\n"),
              std::string::npos);
    EXPECT_NE(text.find("LightprobeAgent::UploadLProbeToTexture: Successfully uploaded LP (Image) with lpRes=7"),
              std::string::npos);
    EXPECT_EQ(text.find("Error:"), std::string::npos) << text;
    // The uploaded specular probe carries the sky: its staging texels are not black.
    const Image* staged = agent.StagingImage(7);
    ASSERT_NE(staged, nullptr);
    bool lit = false;
    // Seven texels a side at four bytes each make 1372 bytes. The step of 4 looks at the first
    // byte of each texel, so a nonzero alpha cannot make a black probe pass as lit.
    for (std::uint32_t i = 0; i < 7 * 7 * 7 * 4; i += 4) lit = lit || staged->mips[0].data[i] != 0;
    EXPECT_TRUE(lit);
}

// The rows run against one agent and build on each other, so their order is part of the test. A
// reload generates the sky image again; a re-prepare can work from the sky already held, as when
// the type goes from 1 to 2.
TEST_F(Agent, ReloadAndRePrepareRules) {
    struct Step {
        const char* what;
        std::string path;
        std::int32_t type;
        float premultiply, gamma, bottom, toLpMax;
        // `prepared` is the expected return value, and `reloaded` tells whether the generation
        // message must appear in the log for that row.
        bool prepared;
        bool reloaded;
    };
    const std::string g = "PREDEF:GENERATE_DEFAULT";
    // A new premultiply value alone triggers neither step, while a new gamma triggers both. Values
    // carry over from row to row: once the maximum drops to 50 it stays there, so the bottom
    // lightness row differs from its predecessor in one argument.
    const Step steps[] = {
        {"first", g, 1, 1.0f, 2.2f, 0.2f, 100.0f, true, true},
        {"same again", g, 1, 1.0f, 2.2f, 0.2f, 100.0f, false, false},
        {"premultiply alone", g, 1, 3.0f, 2.2f, 0.2f, 100.0f, false, false},
        {"type 1 to 2", g, 2, 1.0f, 2.2f, 0.2f, 100.0f, true, false},
        {"to-LP maximum", g, 2, 1.0f, 2.2f, 0.2f, 50.0f, true, false},
        {"bottom lightness", g, 2, 1.0f, 2.2f, 1.0f, 50.0f, true, false},
        {"gamma", g, 2, 1.0f, 2.0f, 1.0f, 50.0f, true, true},
        {"type 0", g, 0, 1.0f, 2.0f, 1.0f, 50.0f, true, true},
    };
    for (const Step& s : steps) {
        // Cleared per row so that the count below covers one call.
        log.Clear();
        EXPECT_EQ(Run(s.path, s.type, s.premultiply, s.gamma, s.bottom, s.toLpMax), s.prepared) << s.what;
        EXPECT_EQ(log.Count("Generating a default sky dome image"), s.reloaded ? 1u : 0u) << s.what;
        if (std::string(s.what) == "type 1 to 2") {
            EXPECT_EQ(agent.skyType, 1) << "the stored type stays";
        }
    }
    // The last rows ran with a maximum of 50 and a bottom lightness of 1, and both must have
    // reached the shared sky, not just the agent.
    EXPECT_EQ(GetRaytrace().sky.maxRadiance, 50.0f);
    EXPECT_EQ(GetRaytrace().sky.mBottomReflLightness, 1.0f);
}

TEST_F(Agent, AnImageThatDoesNotLoadKeepsTheSkyAndIsTriedAgain) {
    // A good sky has to be in place first, or there would be nothing to keep.
    ASSERT_TRUE(Run("PREDEF:GENERATE_DEFAULT"));
    const std::string missingPath = dir.Str("missing.png");
    log.Clear();
    // The result is true although the load fails, so the log line and the unchanged `skyPath` are
    // what show the failure.
    EXPECT_TRUE(Run(missingPath, 2, 1.0f, 2.2f, 0.2f, 60.0f));
    EXPECT_NE(log.Text().find("LightprobeAgent::GenerateLFDataFromSkydome: Failed to load sky dome image \"" +
                              missingPath + "\"!\n"),
              std::string::npos);
    EXPECT_EQ(agent.skyPath, "PREDEF:GENERATE_DEFAULT");
    EXPECT_EQ(GetRaytrace().sky.loaded, 1);
    log.Clear();
    // The arguments repeat the failed call exactly. A repeated good image is skipped, as the
    // reload test shows, but a failed one must not be remembered as loaded.
    Run(missingPath, 2, 1.0f, 2.2f, 0.2f, 60.0f);
    EXPECT_EQ(log.Count("Failed to load sky dome image"), 1u) << "the next call tries again";
}

TEST_F(Agent, PngAndJpegSkiesAreImportedAndFlipped) {
    // 4 x 2: the file's first row red, its second row blue.
    const std::vector<unsigned char> rgb = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0,
                                            0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255};
    // The inner ".exr" is a decoy: the file is a PNG and has to be read as one.
    const std::string png = dir.Str("sky.exr.png");
    ASSERT_EQ(lodepng::encode(png, rgb, 4, 2, LCT_RGB, 8), 0u);
    const std::string jpg = dir.Str("sky.jpg");
    ASSERT_NE(stbi_write_jpg(jpg.c_str(), 4, 2, 3, rgb.data(), 100), 0);
    for (const std::string& path : {png, jpg}) {
        Bitmap b;
        log.Clear();
        ASSERT_EQ(agent.LoadSkyDomeImage(b, path), 0) << path;
        EXPECT_NE(log.Text().find("LightprobeAgent::LoadSkyDomeImage: Imported skybox image \"" + path +
                                  "\" of 4x2 pixels with 3bypp\n"),
                  std::string::npos)
            << path;
        // Flipped: row 0 now holds the file's last row.
        EXPECT_GT(b.Bytes()[2], 200) << path;
        // Byte 0 is red and byte 2 is blue. The bounds are loose because JPEG is lossy even at
        // quality 100, so exact values of 0 and 255 cannot be expected from both files.
        EXPECT_LT(b.Bytes()[0], 60) << path;
        b.InitBytes(0, 0, true, nullptr);
    }
}

TEST_F(Agent, ExrSkiesLoadAsFloatsAndTheLastExtensionDecides) {
    const int w = 4, h = 2;
    std::vector<float> px(std::size_t(w * h * 3), 0.0f);
    for (int x = 0; x < w; ++x) px[std::size_t(x) * 3] = 5.0f; // file row 0: red 5
    const std::string exr = dir.Str("sky.png.exrx");
    const char* err = nullptr;
    // The fifth argument stores the channels as 16-bit halves. The value 5 is exact in that
    // format, which is why the comparisons below can ask for equality. The ".exrx" ending must
    // still select the EXR loader.
    ASSERT_EQ(SaveEXR(px.data(), w, h, 3, 1, exr.c_str(), &err), TINYEXR_SUCCESS);
    Bitmap b;
    ASSERT_EQ(agent.LoadSkyDomeImage(b, exr), 0);
    EXPECT_NE(log.Text().find("Loading .exr image \"" + exr + "\" done with code 0 with 4x2 pixels; UCharsPerPixel=12 "
                              "FmtSrcBits=32 TrueComponentC=3\n"),
              std::string::npos)
        << log.Text();
    float last;
    // `width` counts bytes, not pixels: 4 pixels of 12 bytes give 48, the start of row 1. The copy
    // avoids reading a float through a byte pointer.
    std::memcpy(&last, b.Bytes() + b.width, 4); // row 1, red
    EXPECT_EQ(last, 5.0f) << "flipped";
    b.InitBytes(0, 0, true, nullptr);
    // The agent runs the EXR sky through the pyramid as floats.
    ASSERT_TRUE(Run(exr, 1, 1.0f, 1.0f));
    EXPECT_EQ(GetRaytrace().sky.spherical, 0) << "type 1 is a dome";
    // Row 1 holds the file's first row after the flip. With premultiply and gamma both 1 the value
    // passes through unchanged, and a 5 shows that nothing was clamped to the 0 to 1 range on the
    // way.
    EXPECT_EQ(FloatFromHalf(GetRaytrace().sky.levels[0].At(0, 1).c[0]), 5.0f);
}

TEST_F(Agent, DefaultDomeStartsAtTheHorizon) {
    Bitmap b;
    const float sun[3] = {0.57735026f, 0.57735026f, 0.57735026f};
    GenerateDefaultSkyDome(b, sun);
    // Bytes per row again: 512 pixels of 3 bytes.
    ASSERT_EQ(b.width, 1536);
    ASSERT_EQ(b.height, 64);
    // Row 0, column 0 looks along +z at the horizon.
    const double q = 0.57735026 * 0.5 + 0.5;
    // A smooth step from 0 to 1 with flat ends; 0.5 maps to 0.5.
    auto s = [](double x) { return x * x * x * (x * (x * 6 - 15) + 10); };
    // Higher powers give narrower glows around the sun. Here q is about 0.789, so the powers are
    // about 0.491, 0.190 and 0.003, and the smoothed weights are about 0.482, 0.050 and almost 0.
    // That makes c0 about 0.217 and c2 about 0.061.
    const double u = s(std::pow(q, 3)), w = s(std::pow(q, 7)), k = s(std::pow(q, 25));
    const double c0 = 0.1 * 0.04 + 0.4 * u + 0.4 * w + 5.0 * k;
    const double c2 = 0.04 + 0.1 * 0.4 * u + 0.1 * 0.4 * w + 0.9 * 5.0 * k;
    // Clamps, applies the power 1/2.2 and truncates: 0.217 becomes 127 and 0.061 becomes 71. The
    // tolerance of 1 below absorbs rounding differences around a truncation step.
    auto byte = [](double v) { return int(std::pow(std::clamp(v, 0.0, 1.0), 0.45454544) * 255.0); };
    EXPECT_NEAR(b.Bytes()[0], byte(c0), 1);
    EXPECT_NEAR(b.Bytes()[2], byte(c2), 1);
    // The sky darkens towards the zenith away from the sun's side.
    EXPECT_NE(std::memcmp(b.Bytes(), b.Bytes() + 63 * 1536, 1536), 0);
    Bitmap loaded;
    // The bytes can match only if the loader generates its sky with the same sun direction as the
    // one passed above.
    ASSERT_EQ(agent.LoadSkyDomeImage(loaded, "PREDEF:GENERATE_DEFAULT"), 0);
    EXPECT_EQ(std::memcmp(loaded.Bytes(), b.Bytes(), 1536 * 64), 0) << "generated skies are not flipped";
    b.InitBytes(0, 0, true, nullptr);
    loaded.InitBytes(0, 0, true, nullptr);
}

TEST_F(Agent, TextureChecks) {
    struct Row {
        std::int32_t w, h, d;
        PixelFormat format;
        bool missing;
        int result;
        const char* text;
    };
    const Row rows[] = {
        {4, 4, 3, PixelFormat::RGBA8888, false, -1,
         "Error: Invalid or unsuitable light probe texture pre-initialized with 4x4x3 of RGBA8888 texels.\n"},
        {8, 8, 8, PixelFormat::RGBA16f, false, -1,
         "Error: Invalid or unsuitable light probe texture pre-initialized with 8x8x8 of *unsuitable_format* texels.\n"},
        {8, 8, 8, PixelFormat::RGB10A2, false, 0,
         "Setting up light probes management; Queried light probe texture is 8x8x8 of RGB10A2 texels.\n"},
        {8, 8, 8, PixelFormat::RGBA8888, true, -1, "Light probe texture not pre-initialized, cannot continue.\n"},
    };
    for (const Row& r : rows) {
        render::LightProbeTexture t;
        t.dimensions = {r.w, r.h, r.d};
        t.pixelFormat = r.format;
        // Captures the row and the local texture by reference, so this source is valid for one
        // pass of the loop only.
        agent.textureSource = [&]() -> render::LightProbeTexture* { return r.missing ? nullptr : &t; };
        log.Clear();
        EXPECT_EQ(agent.SetUpLightprobeManagement(), r.result) << r.text;
        EXPECT_NE(log.Text().find(r.text), std::string::npos) << log.Text();
    }
    // With no texture the whole run reports false.
    missing = true;
    // Puts the fixture's source back, since the one set in the loop refers to objects that are
    // gone.
    agent.textureSource = [this]() -> render::LightProbeTexture* { return missing ? nullptr : &texture; };
    EXPECT_FALSE(Run("PREDEF:GENERATE_DEFAULT"));
}

TEST_F(Agent, TexelConversionAndUploadLimits) {
    ASSERT_TRUE(Run("PREDEF:GENERATE_DEFAULT"));
    _LProbeTexture& slots = holder.texture;
    // The slot number is available because the run above has already set up the probe slots.
    const std::int32_t slot = slots.defaultDiffuseProbe;
    ASSERT_GE(slot, 0);
    // Twenty-seven texels for a 3x3x3 probe, packed as 10-bit red, green and blue from the top
    // with two alpha bits at the bottom. Each shift places a byte in the upper eight bits of its
    // channel, so the conversion must return AB, CD and EF, and the alpha value 2 becomes 0x80.
    std::vector<std::uint32_t> data(27, 0xABu << 24 | 0xCDu << 14 | 0xEFu << 4 | 2u);
    log.Clear();
    ASSERT_TRUE(agent.UploadLProbeToTexture(slots, slot, data.data(), 3, 0));
    const Image* img = agent.StagingImage(3);
    ASSERT_NE(img, nullptr);
    const std::uint8_t* t = img->mips[0].data;
    EXPECT_EQ(t[0], 0xAB);
    EXPECT_EQ(t[1], 0xCD);
    EXPECT_EQ(t[2], 0xEF);
    EXPECT_EQ(t[3], 0x80);
    // Together with the upload above this makes five since the log was cleared, yet at most two
    // may be reported.
    for (int i = 0; i < 4; ++i) agent.UploadLProbeToTexture(slots, slot, data.data(), 3, 0);
    EXPECT_LE(log.Count("Successfully uploaded LP (Image) with lpRes=3"), 2u) << "two a minute";

    log.Clear();
    // Large enough for the largest size tried, 9 a side or 729 texels, so a refusal is not down to
    // a short buffer.
    std::vector<std::uint32_t> big(9 * 9 * 9, 0);
    for (int res : {5, 6, 9}) EXPECT_FALSE(agent.UploadLProbeToTexture(slots, slot, big.data(), res, 0)) << res;
    EXPECT_FALSE(agent.UploadLProbeToTexture(slots, slot, nullptr, 3, 0));
    // Four calls were refused by now, the null data included, but the message may appear once at
    // most.
    EXPECT_LE(log.Count("Error: LightprobeAgent::UploadLProbeToTexture: Can't upload a LP with lpRes="), 1u);
    EXPECT_NE(agent.StagingImage(5), nullptr) << "staging images exist for 3 to 9";
    EXPECT_EQ(agent.StagingImage(2), nullptr);
    // Valid slots run from 0 to `slotCount` - 1; this and the next line try the first number
    // outside at either end.
    EXPECT_FALSE(agent.UploadLProbeToTexture(slots, slots.slotCount, data.data(), 3, 0));
    EXPECT_FALSE(agent.UploadLProbeToTexture(slots, -1, data.data(), 3, 0));
}

TEST_F(Agent, DebugPyramidDumpsGoToTheNamedFolder) {
    const std::string folder = dir.Str("ibl");
    std::filesystem::create_directories(folder);
    // Must be in force before the run, and lasts until the end of the test.
    Options withDir("--debug-ibl-pyramid-image-dir=" + folder);
    ASSERT_TRUE(Run("PREDEF:GENERATE_DEFAULT"));
    for (const char* name : {"/skyboxpyramid_1x.png", "/skyboxpyramid_1x_degamma.png"}) {
        std::vector<unsigned char> rgba;
        unsigned w = 0, h = 0;
        EXPECT_EQ(lodepng::decode(rgba, w, h, folder + name), 0u) << name;
        // The dumps are larger than the 512x64 sky: 525 wide, and 64 * 3 / 2 + 3 = 99 high.
        EXPECT_EQ(w, 512u + 13u);
        EXPECT_EQ(h, 64u * 3u / 2u + 3u);
    }
}

} // namespace
} // namespace yq::studio
