// The shader reload: the error log is cleared, effects reload (their reload count
// one higher), the built-in texts are read again from the data folder and kept
// when they cannot be; the error listing formats repeats.

#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"
#include "Render/ShaderErrorLog.h"
#include "Studio/App/ShaderReload.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace yq::studio {
namespace {

TEST(ShaderReloadTest, ClearsTheLogReloadsEffectsAndBuiltins) {
    auto& log = render::ShaderErrorLog::Get();
    log.Clear();
    log.Report("fx", "Fragment", "0:3: error");
    log.Report("fx", "Fragment", "0:3: error");
    log.Report("fx", "Link", "bad");
    EXPECT_EQ(ReportShaderErrors(), (std::vector<std::string>{"Shader error - effect 'fx', Fragment: 0:3: error (x2)",
                                                              "Shader error - effect 'fx', Link: bad"}));

    render::Effect effect; // no stages: loads at once
    render::Effect* effects[] = {&effect, nullptr};
    ShaderReloadResult r = ReloadShaders(nullptr, "", effects);
    EXPECT_TRUE(log.GetEntries().empty());
    EXPECT_EQ(effect.reloadCount, 1u);
    EXPECT_TRUE(effect.loaded);
    EXPECT_EQ(r.effects, 1u);
    EXPECT_FALSE(r.builtinsReloaded);

    render::RendererSettings settings;
    settings.type = render::BackendType::Null;
    auto renderer = render::Renderer::Create(settings);
    ASSERT_TRUE(renderer);
    render::RendererContext ctx;
    ctx.SetRenderer(renderer.get());
    r = ReloadShaders(&ctx, YQ_TEST_DATA_DIR, {});
    ASSERT_TRUE(r.builtinsReloaded);
    const auto ui = ctx.builtinShaderSources.GetText(0);
    EXPECT_EQ(ui->rfind("#define YQ_COMMAND_UI\n", 0), 0u);
    // A folder without the texts keeps the loaded set.
    const auto before = ctx.builtinShaderSources.Load();
    r = ReloadShaders(&ctx, (std::filesystem::temp_directory_path() / "no-such-folder").string(), {});
    EXPECT_FALSE(r.builtinsReloaded);
    EXPECT_EQ(ctx.builtinShaderSources.Load(), before);
    ctx.SetRenderer(nullptr);
}

} // namespace
} // namespace yq::studio
