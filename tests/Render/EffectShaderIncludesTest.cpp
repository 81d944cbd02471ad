// Shader files from the asset registry, expanded the way the program reads them:
// an effect's stages through the default effect asset access and the built-in
// shader sources through the asset shader loader, both over the process-wide
// shader file loader. Expected texts are written out from the include rules:
// "#line 1 N // N refers to file 'P'" opens every file (N the include depth), and
// "\n#line L+1 N // N refers to file 'P'" follows every directive on line L.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/CoreTypes.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/Effect.h"
#include "Render/PreRender/Scene/ShaderFileLoader.h"
#include "Render/RenderEnums.h"
#include "Render/ShaderErrorLog.h"

#include "Render/RenderTestEnums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yq::render {
namespace {

std::string Opening(int number, const std::string& path) {
    return "#line 1 " + std::to_string(number) + " // " + std::to_string(number) + " refers to file '" + path + "'\n";
}
std::string After(int line, int number, const std::string& path) {
    return "\n#line " + std::to_string(line) + " " + std::to_string(number) + " // " + std::to_string(number) +
           " refers to file '" + path + "'\n";
}

class EffectShaderIncludesTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool once = [] {
            RegisterCoreTypes();
            return true;
        }();
        (void)once;
        test::RegisterStateEnums();
        ShaderErrorLog::Get().Clear();
        SetEffectAssetAccess(nullptr);
        savedDirectories = GetShaderFileLoader().GetIncludeDirectories();
        GetShaderFileLoader().SetIncludeDirectories({Path("Shaders")});
    }
    void TearDown() override {
        GetShaderFileLoader().SetIncludeDirectories(savedDirectories);
        Assets::ClearSources();
    }
    std::string Path(const char* rel) const { return dir.Str(rel); }
    void Write(const char* rel, const std::string& text) {
        FileSystem::CreateDir((dir / rel).GetParent());
        ASSERT_TRUE(FileStream::WriteTextFile(dir / rel, text));
    }
    // Registers the folder once every file is written.
    void Register() {
        ASSERT_NE(Assets::AddSource(dir.Path().ToUTF8(), "App Data", false, false, true, true), nullptr);
    }
    Guid IdOf(const char* rel) {
        std::shared_ptr<Asset> a = Assets::FindAssetByFullPath(Path(rel));
        EXPECT_NE(a, nullptr) << rel;
        return a ? a->id : Guid{};
    }
    Effect& EffectWith(std::initializer_list<std::pair<ShaderType, const char*>> stages) {
        for (const auto& [stage, rel] : stages) {
            effect.shaderFiles[stage].id = IdOf(rel);
            effect.shaderFiles[stage].assetType = kShaderFileType;
        }
        effect.name = "fx";
        return effect;
    }

    yq::test::TempDir dir;
    std::vector<std::string> savedDirectories;
    Effect effect;
    yq::test::LogCapture log;
};

TEST_F(EffectShaderIncludesTest, NestedIncludesExpandIntoTheEffectsStageSources) {
    Write("fx/main.vert.glsl", "a\n#include \"common.glsl\"\nb\n#include <lib.glsl>\nc\n");
    Write("fx/main.frag.glsl", "#include \"common.glsl\"\nf\n");
    Write("fx/common.glsl", "#include \"inner.glsl\"\ncommon\n");
    Write("fx/inner.glsl", "inner1\ninner2");
    Write("Shaders/lib.glsl", "lib\n");
    Register();
    Effect& e = EffectWith({{ShaderType::Vertex, "fx/main.vert.glsl"}, {ShaderType::Fragment, "fx/main.frag.glsl"}});
    e.InitAfterLoad();
    ASSERT_TRUE(e.loaded) << log.Text();

    const std::string vert = Path("fx/main.vert.glsl"), frag = Path("fx/main.frag.glsl");
    const std::string common = Path("fx/common.glsl"), inner = Path("fx/inner.glsl"), lib = Path("Shaders/lib.glsl");
    EXPECT_EQ(e.shaderSources[ShaderType::Vertex], Opening(0, vert) + "a\n" +         //
                                                       Opening(1, common) +           //
                                                       Opening(2, inner) + "inner1\ninner2" + After(2, 1, common) +
                                                       "common\n" + After(3, 0, vert) + "b\n" +
                                                       Opening(1, lib) + "lib\n" + After(5, 0, vert) + "c\n");
    // Each stage is its own load: the fragment stage expands the shared files again.
    EXPECT_EQ(e.shaderSources[ShaderType::Fragment], Opening(0, frag) + Opening(1, common) + Opening(2, inner) +
                                                         "inner1\ninner2" + After(2, 1, common) + "common\n" +
                                                         After(2, 0, frag) + "f\n");
    // Every file read, each once, stage files ahead of their includes (stages load
    // in ascending order: vertex before fragment).
    EXPECT_EQ(e.sourceFiles, (std::vector<std::string>{vert, common, inner, lib, frag}));
    EXPECT_EQ(log.Text().find("error|"), std::string::npos) << log.Text();
}

TEST_F(EffectShaderIncludesTest, ACycleAndASelfIncludeEndWithTheRecursionWarning) {
    Write("c/a.glsl", "A1\n#include \"b.glsl\"\nA3\n");
    Write("c/b.glsl", "#include \"a.glsl\"\nB2\n");
    Write("c/self.glsl", "S\n#include \"self.glsl\"\n");
    Register();
    const std::string a = Path("c/a.glsl"), b = Path("c/b.glsl"), self = Path("c/self.glsl");

    // The file a load starts from is not in its include set: a comes back once as
    // an include, and the second visit to b is skipped.
    Effect& e = EffectWith({{ShaderType::Vertex, "c/a.glsl"}, {ShaderType::Fragment, "c/self.glsl"}});
    e.InitAfterLoad();
    ASSERT_TRUE(e.loaded) << log.Text();
    EXPECT_EQ(e.shaderSources[ShaderType::Vertex], Opening(0, a) + "A1\n" + Opening(1, b) + Opening(2, a) + "A1\n" +
                                                       After(3, 2, a) + "A3\n" + After(2, 1, b) + "B2\n" +
                                                       After(3, 0, a) + "A3\n");
    EXPECT_TRUE(log.Contains("warning|Detected recursion. File '" + b + "' was already included, skipping ..."));
    EXPECT_EQ(e.shaderSources[ShaderType::Fragment],
              Opening(0, self) + "S\n" + Opening(1, self) + "S\n" + After(3, 1, self) + After(3, 0, self));
    EXPECT_TRUE(log.Contains("warning|Detected recursion. File '" + self + "' was already included, skipping ..."));
}

TEST_F(EffectShaderIncludesTest, AMissingIncludeFailsTheStageWithEveryLevelNamed) {
    Write("m/top.vert.glsl", "#include \"mid.glsl\"\n");
    Write("m/mid.glsl", "mid\n#include \"nowhere.glsl\"\nnever\n");
    Write("m/notshader.lua", "plain text\n");
    Write("m/wrongtype.frag.glsl", "#include \"notshader.lua\"\n");
    Register();
    const std::string top = Path("m/top.vert.glsl"), mid = Path("m/mid.glsl");

    Effect& e = EffectWith({{ShaderType::Vertex, "m/top.vert.glsl"}});
    e.InitAfterLoad();
    EXPECT_FALSE(e.loaded);
    EXPECT_EQ(e.shaderSources.count(ShaderType::Vertex), 0u);
    EXPECT_TRUE(e.sourceFiles.empty());
    EXPECT_TRUE(log.Contains("error|Failed to locate shader include file 'nowhere.glsl'")) << log.Text();
    EXPECT_TRUE(log.Contains("error|Failed to load the include file '" + mid + "'"));
    EXPECT_TRUE(log.Contains("error|Failed to load shader from asset '" + top + "'"));
    const auto errors = ShaderErrorLog::Get().GetEntries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].stage, "Source");
    EXPECT_EQ(errors[0].message, "could not expand source of '" + top + "' - check the log for the failing #include");

    // An include that is an asset but no shader file.
    log.Clear();
    Effect other;
    other.shaderFiles[ShaderType::Fragment].id = IdOf("m/wrongtype.frag.glsl");
    other.InitAfterLoad();
    EXPECT_FALSE(other.loaded);
    const std::string failed = "error|Failed to load shader file '" + Path("m/notshader.lua") + "'";
    const std::string text = log.Text();
    const std::size_t first = text.find(failed);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(failed, first + 1), std::string::npos) << "logged for the lookup and for the load";
}

TEST_F(EffectShaderIncludesTest, HostileIncludeSetsStayBounded) {
    // A chain of distinct files deeper than the nesting bound.
    const std::size_t chain = ShaderFileLoader::kMaxIncludeDepth + 4;
    for (std::size_t i = 0; i < chain; ++i)
        Write(("d/d" + std::to_string(i) + ".glsl").c_str(),
              "#include \"d" + std::to_string(i + 1) + ".glsl\"\n");
    Write(("d/d" + std::to_string(chain) + ".glsl").c_str(), "end\n");
    // One file included a hundred thousand times: expanded once, every other
    // directive leaves only its marker.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "#include \"x.glsl\"\n";
    Write("h/many.glsl", many);
    Write("h/x.glsl", "payload\n");
    Register();

    Effect& deep = EffectWith({{ShaderType::Vertex, "d/d0.glsl"}});
    deep.InitAfterLoad();
    EXPECT_FALSE(deep.loaded);
    EXPECT_TRUE(log.Contains("error|Includes nest deeper than 64 files")) << log.Text().substr(0, 2000);

    log.Clear();
    Effect wide;
    wide.shaderFiles[ShaderType::Vertex].id = IdOf("h/many.glsl");
    wide.InitAfterLoad();
    ASSERT_TRUE(wide.loaded);
    const std::string& out = wide.shaderSources[ShaderType::Vertex];
    EXPECT_LE(out.size(), ShaderFileLoader::kMaxExpandedBytes);
    const std::size_t payload = out.find("payload\n");
    ASSERT_NE(payload, std::string::npos);
    EXPECT_EQ(out.find("payload", payload + 1), std::string::npos) << "the included file is expanded once";
    const std::string many_ = Path("h/many.glsl");
    EXPECT_TRUE(out.ends_with(After(100001, 0, many_))) << out.substr(out.size() - 200);
}

// The built-in sources: ids the registry knows are expanded from their assets,
// the others from the fallback folder's "Shaders/Builtin/<id>.glsl"; includes
// resolve next to the file or in the shader library folder.
TEST_F(EffectShaderIncludesTest, BuiltinSourcesExpandTheirIncludes) {
    for (const BuiltinShaderAsset& row : kBuiltinShaderAssets)
        Write(("Shaders/Builtin/" + std::string(row.assetId) + ".glsl").c_str(),
              "#include \"ui.glsl\"\nvoid main() {}\n");
    Write("Shaders/ui.glsl", "// shared\n");
    Write("Shaders/Builtin/ui.glsl", "// next to it\n");
    Register();

    AssetShaderLoader loader({dir.Path().ToUTF8()});
    std::shared_ptr<const BuiltinShaderSources> set = LoadBuiltinShaderSources(loader);
    ASSERT_TRUE(set) << log.Text();
    ASSERT_EQ(set->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const BuiltinShaderAsset& row = kBuiltinShaderAssets[i];
        const std::string file = Path(("Shaders/Builtin/" + std::string(row.assetId) + ".glsl").c_str());
        EXPECT_EQ((*set)[i], std::string(row.prefix) + Opening(0, file) + Opening(1, Path("Shaders/Builtin/ui.glsl")) +
                                 "// next to it\n" + After(2, 0, file) + "void main() {}\n");
    }

    // An id the registry knows (here the generated one of the shared file) loads
    // from its asset.
    std::string text;
    ASSERT_TRUE(loader.LoadShaderAsset(IdOf("Shaders/ui.glsl").ToString(), text));
    EXPECT_EQ(text, Opening(0, Path("Shaders/ui.glsl")) + "// shared\n");

    // A missing include fails the set and names the row.
    Write("Shaders/Builtin/ui.glsl", "#include \"gone.glsl\"\n");
    for (const auto& a : Assets::GetAssetsByType(kShaderFileType))
        a->ReleaseValue();
    log.Clear();
    EXPECT_FALSE(LoadBuiltinShaderSources(loader));
    EXPECT_TRUE(log.Contains("error|Failed to locate shader include file 'gone.glsl'")) << log.Text();
    EXPECT_TRUE(log.Contains("error|Unable to resolve built-in shader asset '32af7bbddb40bf56fa22bf5f5d204a26'"));
}

} // namespace
} // namespace yq::render
