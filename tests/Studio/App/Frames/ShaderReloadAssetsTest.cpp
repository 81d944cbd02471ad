// The shader reload as the client asks for it, over a copy of the program's data
// folder in the asset registry: the shader file assets drop their text and value so
// their next use reads the file again, every effect asset is loaded or re-expanded
// (and so reads its changed files at once), errors recorded before the reload are
// gone while those of the re-expansion stay, and the summary line counts both walks
// and the file-system work.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/YQAny.h"
#include "Render/Effect.h"
#include "Render/ShaderErrorLog.h"
#include "Studio/App/ShaderReload.h"
#include "TestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

render::Effect* EffectOf(Asset& asset) {
    if (asset.value.GetTypeId() != render::kEffectType || !asset.value.GetHeapPtr())
        return nullptr;
    return static_cast<render::Effect*>(static_cast<const std::shared_ptr<void>*>(asset.value.GetHeapPtr())->get());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The effect files of a folder tree, counted from the disk, apart from the registry.
std::size_t EffectFilesIn(const fs::path& root) {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".yqEffect")
            ++n;
    return n;
}

struct ParsedSummary {
    std::size_t shaderFiles = 0, effects = 0;
    double filesSeconds = -1, effectsSeconds = -1;
    std::uint64_t ops = 0, stat = 0, open = 0, dir = 0;
    std::uint64_t variants = 0;
    std::string variantSeconds;
};

// Reads the summary back by its documented form; false when it does not have it.
bool ParseSummary(const std::string& text, ParsedSummary& out) {
    static const std::regex form(R"(ReloadShaders: re-read (\d+) shader files \((\d+\.\d{3}) s\) and re-expanded (\d+) )"
                                 R"(effects \((\d+\.\d{3}) s\), (\d+) fs ops \((\d+) stat, (\d+) open, (\d+) dir\) )"
                                 R"(\[GPU shader variants so far: (\d+) in (\d+\.\d{3}) s\])");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return false;
    out.shaderFiles = std::stoull(m[1]);
    out.filesSeconds = std::stod(m[2]);
    out.effects = std::stoull(m[3]);
    out.effectsSeconds = std::stod(m[4]);
    out.ops = std::stoull(m[5]);
    out.stat = std::stoull(m[6]);
    out.open = std::stoull(m[7]);
    out.dir = std::stoull(m[8]);
    out.variants = std::stoull(m[9]);
    out.variantSeconds = m[10];
    return true;
}

class ShaderReloadAssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTypesOnce();
        Assets::ClearSources();
        fs::copy(YQ_TEST_DATA_DIR, data_.Path(), fs::copy_options::recursive);
    }
    void TearDown() override {
        render::ShaderErrorLog::Get().Clear();
        Assets::ClearSources();
    }
    std::string Root() const { return data_.Path().string(); }

    TempDir data_;
};

TEST_F(ShaderReloadAssetsTest, TheClientsReloadEmptiesEveryShaderFileAndReexpandsEveryEffectOfTheRegistry) {
    ASSERT_NE(Assets::AddSource(Root(), "App Data", true, false, true, true), nullptr);
    const auto shaderFiles = Assets::GetAssetsByType(render::kShaderFileType);
    const auto effects = Assets::GetAssetsByType(render::kEffectType);
    ASSERT_FALSE(shaderFiles.empty());
    ASSERT_GE(effects.size(), 2u);
    ASSERT_EQ(effects.size(), EffectFilesIn(data_.Path()));

    // Every shader file in use: its value loaded and its text cached.
    for (const auto& file : shaderFiles) {
        ASSERT_TRUE(file->EnsureLoaded()) << file->fullPath;
        ASSERT_TRUE(file->EnsureFileData()) << file->fullPath;
    }
    // One effect in use before the reload (as a material initialises it), the others
    // not loaded yet.
    ASSERT_TRUE(effects.front()->EnsureLoaded());
    render::Effect* loaded = EffectOf(*effects.front());
    ASSERT_NE(loaded, nullptr);
    loaded->InitAfterLoad();
    ASSERT_TRUE(loaded->loaded);
    ASSERT_FALSE(loaded->shaderSources.empty());
    const std::uint32_t reloadsBefore = loaded->reloadCount;
    for (std::size_t i = 1; i < effects.size(); ++i)
        effects[i]->ReleaseValue();

    // A stage file of that effect changes on disk after its text was cached.
    const auto& [stage, link] = *loaded->shaderFiles.begin();
    const std::shared_ptr<Asset> changed = Assets::FindAsset(link.id);
    ASSERT_NE(changed, nullptr);
    // A stage source is its file's text after the opening line marker (file number 0).
    const std::string marker = "#line 1 0 // 0 refers to file '" + changed->fullPath + "'\n";
    ASSERT_EQ(loaded->shaderSources.at(stage), marker + ReadFile(changed->fullPath));
    const std::string newText = ReadFile(changed->fullPath) + "\n// edited while the program runs\n";
    std::ofstream(fs::u8path(changed->fullPath), std::ios::binary | std::ios::trunc) << newText;

    LogCapture capture;
    std::string summary;
    // The call the shell wires into the client's reload hook (no renderer here).
    const std::string& returned = studio::ReloadShaders(summary, nullptr, Root());
    EXPECT_EQ(&returned, &summary);

    // Only the files an effect read again hold a text, and it is the one on disk now;
    // the others hold nothing.
    std::set<std::string> readAgain;
    for (const auto& effect : effects)
        if (render::Effect* e = EffectOf(*effect))
            readAgain.insert(e->sourceFiles.begin(), e->sourceFiles.end());
    EXPECT_TRUE(readAgain.contains(changed->fullPath));
    for (const auto& file : shaderFiles) {
        if (readAgain.contains(file->fullPath)) {
            const std::shared_ptr<const std::string> text = file->GetShaderFile();
            ASSERT_NE(text, nullptr) << file->fullPath;
            EXPECT_EQ(*text, ReadFile(file->fullPath)) << file->fullPath;
        } else {
            EXPECT_FALSE(file->value.HasValue()) << file->fullPath;
            EXPECT_TRUE(file->fileData.empty()) << file->fullPath;
        }
    }
    EXPECT_EQ(EffectOf(*effects.front()), loaded);
    EXPECT_EQ(loaded->reloadCount, reloadsBefore + 1);
    EXPECT_EQ(loaded->shaderSources.at(stage), marker + newText);
    // Every effect of the registry is loaded and re-expanded: its stage texts are read.
    for (const auto& effect : effects) {
        render::Effect* e = EffectOf(*effect);
        ASSERT_NE(e, nullptr) << effect->fullPath;
        EXPECT_EQ(e->reloadCount, effect == effects.front() ? reloadsBefore + 1 : 1u) << effect->fullPath;
        EXPECT_TRUE(e->loaded) << effect->fullPath;
    }

    ParsedSummary parsed;
    ASSERT_TRUE(ParseSummary(summary, parsed)) << summary;
    EXPECT_EQ(parsed.shaderFiles, shaderFiles.size());
    EXPECT_EQ(parsed.effects, effects.size());
    // The file-system work of the reload: every effect's stage files were opened again.
    std::set<std::string> stageFiles;
    for (const auto& effect : effects)
        for (const auto& file : EffectOf(*effect)->sourceFiles)
            stageFiles.insert(file);
    EXPECT_EQ(parsed.ops, parsed.stat + parsed.open + parsed.dir);
    EXPECT_GE(parsed.open, stageFiles.size()) << summary;
    const auto log = capture.Records();
    const int line = FindRecord(log, summary);
    ASSERT_GE(line, 0) << summary;
    EXPECT_EQ(log[line].level, "info");
}

TEST_F(ShaderReloadAssetsTest, ErrorsBeforeTheReloadGoAndThoseOfItsReexpansionStay) {
    ASSERT_NE(Assets::AddSource(Root(), "App Data", true, false, true, true), nullptr);
    const auto effects = Assets::GetAssetsByType(render::kEffectType);
    ASSERT_FALSE(effects.empty());
    ASSERT_TRUE(effects.front()->EnsureLoaded());
    render::Effect* broken = EffectOf(*effects.front());
    ASSERT_NE(broken, nullptr);
    const std::shared_ptr<Asset> stageFile = Assets::FindAsset(broken->shaderFiles.begin()->second.id);
    ASSERT_NE(stageFile, nullptr);
    // The file goes away between two reloads; the registry has not heard of it yet.
    fs::remove(fs::u8path(stageFile->fullPath));

    auto& errors = render::ShaderErrorLog::Get();
    errors.Clear();
    errors.Report("earlier", "Fragment", "0:1: stale");
    std::string summary;
    studio::ReloadShaders(summary, nullptr, Root());

    const auto lines = studio::ReportShaderErrors();
    const std::string expected = "Shader error - effect '" + broken->GetName() + "', Source: could not expand source of '" +
                                 stageFile->fullPath + "' - check the log for the failing #include";
    EXPECT_EQ(lines, std::vector<std::string>{expected});
    EXPECT_FALSE(broken->loaded);
    // An effect that could not read its files is still re-expanded (it will try again).
    ParsedSummary parsed;
    ASSERT_TRUE(ParseSummary(summary, parsed)) << summary;
    EXPECT_EQ(parsed.effects, effects.size());
}

TEST_F(ShaderReloadAssetsTest, AnEmptyRegistryReadsNoFilesAndExpandsNoEffects) {
    const render::ShaderCompileStatistics compiled = render::GetShaderCompileStatistics();
    std::string summary;
    studio::ReloadShaders(summary, nullptr, Root());
    ParsedSummary parsed;
    ASSERT_TRUE(ParseSummary(summary, parsed)) << summary;
    EXPECT_EQ(parsed.shaderFiles, 0u);
    EXPECT_EQ(parsed.effects, 0u);
    EXPECT_LT(parsed.filesSeconds, 1.0);
    EXPECT_LT(parsed.effectsSeconds, 1.0);
    // Nothing compiles during a reload: the figures are those from before it.
    EXPECT_EQ(parsed.variants, compiled.count);
    EXPECT_EQ(parsed.variantSeconds, fmt::format("{:.3f}", compiled.seconds));
}

} // namespace
} // namespace yq::test
