// The shader reload's renderer half and the error listing: with a renderer the
// built-in texts are read again from the data folder, and kept when they cannot be;
// the error listing formats repeats, leaves the log as it is, and only a reload
// clears it. The registry half is in Frames/ShaderReloadAssetsTest.

#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"
#include "Render/ShaderErrorLog.h"
#include "Studio/App/ShaderReload.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace yq::studio {
namespace {

TEST(ShaderReloadTest, TheErrorListingCountsRepeatsAndOnlyAReloadClearsIt) {
    auto& log = render::ShaderErrorLog::Get();
    log.Clear();
    log.Report("fx", "Fragment", "0:3: error");
    log.Report("fx", "Fragment", "0:3: error");
    log.Report("fx", "Fragment", "0:3: error");
    log.Report("fx", "Link", "bad");
    const std::vector<std::string> expected{"Shader error - effect 'fx', Fragment: 0:3: error (x3)",
                                            "Shader error - effect 'fx', Link: bad"};
    EXPECT_EQ(ReportShaderErrors(), expected);
    EXPECT_EQ(ReportShaderErrors(), expected);

    std::string summary;
    ReloadShaders(summary, nullptr, "");
    EXPECT_TRUE(ReportShaderErrors().empty());
    EXPECT_TRUE(log.GetEntries().empty());
}

TEST(ShaderReloadTest, WithARendererTheBuiltinTextsAreReadAgainOrKept) {
    render::RendererSettings settings;
    settings.type = render::BackendType::Null;
    auto renderer = render::Renderer::Create(settings);
    ASSERT_TRUE(renderer);
    render::RendererContext ctx;
    ctx.SetRenderer(renderer.get());
    ASSERT_EQ(ctx.builtinShaderSources.Load(), nullptr);
    std::string summary;
    ReloadShaders(summary, &ctx, YQ_TEST_DATA_DIR);
    const auto reloaded = ctx.builtinShaderSources.Load();
    ASSERT_NE(reloaded, nullptr);
    const auto ui = ctx.builtinShaderSources.GetText(0);
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->rfind("#define YQ_COMMAND_UI\n", 0), 0u);
    // A folder without the texts keeps the loaded set.
    ReloadShaders(summary, &ctx, (std::filesystem::temp_directory_path() / "no-such-folder").string());
    EXPECT_EQ(ctx.builtinShaderSources.Load(), reloaded);
    ctx.SetRenderer(nullptr);
}

} // namespace
} // namespace yq::studio
