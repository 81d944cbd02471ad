// The shader reload as the client asks for it: the registry's shader file assets drop
// their text and value so the next use reads the file again, every effect asset is
// loaded or re-expanded, and the summary line counts both and the file-system work.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/YQAny.h"
#include "Render/Effect.h"
#include "Studio/App/ShaderReload.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yq::test {
namespace {

render::Effect* EffectOf(Asset& asset) {
    if (asset.value.GetTypeId() != render::kEffectType || !asset.value.GetHeapPtr())
        return nullptr;
    return static_cast<render::Effect*>(static_cast<const std::shared_ptr<void>*>(asset.value.GetHeapPtr())->get());
}

TEST(ShaderReloadAssetsTest, TheClientsReloadEmptiesEveryShaderFileAndReexpandsEveryEffectOfTheRegistry) {
    RegisterTypesOnce();
    Assets::ClearSources();
    ASSERT_NE(Assets::AddSource(YQ_TEST_DATA_DIR, "App Data", true, false, true, true), nullptr);

    const auto shaderFiles = Assets::GetAssetsByType(render::kShaderFileType);
    const auto effects = Assets::GetAssetsByType(render::kEffectType);
    ASSERT_FALSE(shaderFiles.empty());
    ASSERT_GE(effects.size(), 2u);
    // Every shader file in use: its text is cached.
    for (const auto& file : shaderFiles)
        ASSERT_TRUE(file->EnsureFileData()) << file->fullPath;
    // One effect loaded before the reload (re-expanded), the others not yet (loaded by it).
    ASSERT_TRUE(effects.front()->EnsureLoaded());
    render::Effect* loaded = EffectOf(*effects.front());
    ASSERT_NE(loaded, nullptr);
    const std::uint32_t reloadsBefore = loaded->reloadCount;
    for (std::size_t i = 1; i < effects.size(); ++i)
        effects[i]->ReleaseValue();

    LogCapture capture;
    // The call the shell wires into the client's reload hook (no renderer here).
    studio::ReloadShaders(nullptr, YQ_TEST_DATA_DIR, {});

    for (const auto& file : shaderFiles) {
        EXPECT_TRUE(file->fileData.empty()) << file->fullPath;
        EXPECT_FALSE(file->value.HasValue()) << file->fullPath;
    }
    EXPECT_EQ(EffectOf(*effects.front()), loaded);
    EXPECT_EQ(loaded->reloadCount, reloadsBefore + 1);
    for (const auto& effect : effects)
        EXPECT_NE(EffectOf(*effect), nullptr) << effect->fullPath;

    const auto log = capture.Records();
    const std::string head = "ReloadShaders: re-read " + std::to_string(shaderFiles.size()) + " shader files (";
    const int line = FindRecordStartingWith(log, head);
    ASSERT_GE(line, 0) << (log.empty() ? std::string() : log.back().message);
    const std::string& text = log[line].message;
    EXPECT_NE(text.find(" s) and re-expanded " + std::to_string(effects.size()) + " effects ("), std::string::npos)
        << text;
    // The fifth part is the file-system counters' own text.
    EXPECT_NE(text.find(" fs ops ("), std::string::npos) << text;
    EXPECT_NE(text.find(" stat, "), std::string::npos) << text;
    EXPECT_NE(text.find(" dir) [GPU shader variants so far: "), std::string::npos) << text;
    Assets::ClearSources();
}

} // namespace
} // namespace yq::test
