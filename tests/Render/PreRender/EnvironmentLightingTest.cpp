// The environment bake's setting from the command line, and the refusal of
// back ends that do not record frames.

#include "Core/CommandLine.h"
#include "Core/File/LogCapture.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/EnvironmentLighting.h"

#include <gtest/gtest.h>

namespace yq::render {
namespace {

TEST(EnvironmentLightingTest, TheBakeOptionIsOnUnlessAWholeZeroIsGiven) {
    struct Case {
        const char* text;
        bool on;
        const char* line;
    };
    const Case cases[] = {
        {"", true, "RenderEnvironmentBake: on (platform default)"},
        {"--render-environment-bake=0", false, "RenderEnvironmentBake: off (command line)"},
        {"--render-environment-bake=1", true, "RenderEnvironmentBake: on (command line)"},
        {"--render-environment-bake=7", true, "RenderEnvironmentBake: on (command line)"},
        {"--render-environment-bake=off", true, "RenderEnvironmentBake: on (command line)"},
        {"--render-environment-bake=0.5", true, "RenderEnvironmentBake: on (command line)"},
        {"--render-environment-bake=99999999999", true, "RenderEnvironmentBake: on (command line)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CommandLine line(c.text, "/bin/app");
        std::string text;
        EXPECT_EQ(EvaluateEnvironmentBake(line, &text), c.on);
        EXPECT_EQ(text, c.line);
    }
}

TEST(EnvironmentLightingTest, BackEndsThatDoNotRecordFramesAreRefusedEveryTime) {
    yq::test::LogCapture log;
    PreRender preRender;
    AssetShaderLoader loader;
    EnvironmentLighting lighting(1, preRender, loader);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(lighting.SetSkyLightProbe(ResourceHandle{}));
    EXPECT_EQ(lighting.skyBox, nullptr);
    EXPECT_FALSE(lighting.hasSkyLightProbe);
    lighting.Update(); // nothing to do without a SkyBox
    EXPECT_FALSE(lighting.GetBrdfLut().IsValid());
    const std::string text = log.Text();
    std::size_t n = 0;
    for (std::size_t at = text.find("Sky lighting requires frame recording on this backend"); at != std::string::npos;
         at = text.find("Sky lighting requires frame recording on this backend", at + 1))
        ++n;
    EXPECT_EQ(n, 2u) << text;
}

} // namespace
} // namespace yq::render
