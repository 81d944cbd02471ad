// Effects: keyed reads, source loading in stage order and its failures, reload,
// parameter sets, variant headers and the state each request compiles, command
// line and graphics-option defines, and compile failures forgetting the state.

#include "Core/Asset/Asset.h"
#include "Core/CommandLine.h"
#include "Core/File/LogCapture.h"
#include "Core/XNode.h"
#include "ImmediateFactory.h"
#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderEnums.h"
#include "Render/ShaderErrorLog.h"

#include "Render/RenderTestEnums.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <map>

namespace yq::render {
namespace {

using test::RegisterStateEnums;

// Shader files by asset id: their texts, or a failing read.
class FakeAccess : public EffectAssetAccess {
public:
    std::shared_ptr<Asset> Add(const std::string& path, std::string text, std::uint16_t type = kShaderFileType) {
        auto a = std::make_shared<Asset>();
        a->id = Guid::Generate();
        a->type = type;
        a->fullPath = path;
        a->fileData = std::move(text);
        assets[a->id] = a;
        return a;
    }
    std::shared_ptr<Asset> Resolve(AssetLink& link) override {
        if (!link.asset) {
            auto it = assets.find(link.id);
            link.asset = it == assets.end() ? nullptr : it->second;
            ++resolves;
        }
        return link.asset;
    }
    bool LoadShaderFile(Asset& asset, const std::string& path, std::string& text,
                        std::vector<std::string>& files) override {
        ++reads;
        if (asset.fileData == "FAIL")
            return false;
        text = asset.fileData;
        files.push_back(path);
        return true;
    }
    const BlendParameters* GetBlendParameters(Asset& asset) override {
        return asset.type == 1012 ? &blend : nullptr;
    }
    std::map<Guid, std::shared_ptr<Asset>> assets;
    BlendParameters blend;
    int reads = 0;
    int resolves = 0;
};

struct Fixture {
    Fixture() {
        RegisterStateEnums();
        SetEffectAssetAccess(access);
        context.resourceFactory = &factory;
        ShaderErrorLog::Get().Clear();
    }
    ~Fixture() {
        context.resourceFactory = nullptr;
        SetEffectAssetAccess(nullptr);
    }
    Effect& WithStages(std::initializer_list<std::pair<ShaderType, const char*>> stages) {
        for (const auto& [stage, text] : stages)
            effect.shaderFiles[stage].id = access->Add(std::string("Shaders/") + text + ".glsl", text)->id;
        effect.name = "fx";
        return effect;
    }
    std::shared_ptr<FakeAccess> access = std::make_shared<FakeAccess>();
    test::ImmediateFactory factory;
    PreRender context;
    Effect effect;
};

TEST(EffectTest, KeyedReadKeepsMissingFieldsAndEmptiesLists) {
    RegisterStateEnums();
    Effect e;
    e.lineWidth = 3.0f;
    e.rendererFlags = {"Shadows"};
    e.cullMode = CullMode::Front;
    e.initialised = true;
    XNode node;
    ASSERT_TRUE(node.LoadJSONFileStr(R"({"cullMode":"back","polygonMode":"Line","defines":["#define A 1","#define B"],
        "attachmentMask":["Color0"],"overrideGeometryCullMode":true})",
                                     "e.json"));
    yq::test::LogCapture log;
    e.XSer(node);
    EXPECT_EQ(e.lineWidth, 3.0f);            // missing: kept
    EXPECT_TRUE(e.rendererFlags.empty());    // missing list: emptied
    EXPECT_EQ(e.cullMode, CullMode::Front);  // misspelt: kept, logged
    EXPECT_TRUE(log.Contains("Enum value not found. Enum: CullMode, Value: back"));
    EXPECT_EQ(e.polygonMode, PolygonMode::Line);
    EXPECT_EQ(e.defines, (std::vector<std::string>{"#define A 1", "#define B"}));
    EXPECT_TRUE(e.overrideGeometryCullMode);
    EXPECT_FALSE(e.initialised);
    EXPECT_EQ(e.attachmentMaskBits, ~0ull); // never loaded

    // Written and read back.
    XNode out;
    e.XSer(out);
    std::string json;
    out.SaveJSONStr(json, false);
    XNode in;
    ASSERT_TRUE(in.LoadJSONFileStr(json, "back.json"));
    Effect back;
    back.XSer(in);
    EXPECT_EQ(back.polygonMode, PolygonMode::Line);
    EXPECT_EQ(back.lineWidth, 3.0f);
    EXPECT_EQ(back.defines, e.defines);
    EXPECT_EQ(back.attachmentMask, e.attachmentMask);

    e.AssignName("first");
    e.AssignName("second");
    EXPECT_EQ(e.GetName(), "first");
}

TEST(EffectTest, LoadingRunsInStageOrderAndStopsAtTheFirstFailure) {
    Fixture fx;
    Effect& e = fx.WithStages({{ShaderType::Fragment, "FAIL"}, {ShaderType::Vertex, "void main(){}"}});
    e.rendererFlags = {"Shadows", "Fog", "Shadws"};
    yq::test::LogCapture log;
    e.InitAfterLoad();
    EXPECT_FALSE(e.loaded);
    EXPECT_EQ(e.shaderSources.count(ShaderType::Vertex), 1u); // loaded before the failing stage
    EXPECT_EQ(e.shaderSources.count(ShaderType::Fragment), 0u);
    EXPECT_TRUE(log.Contains("Failed to load shader from asset 'Shaders/FAIL.glsl'"));
    const auto errors = ShaderErrorLog::Get().GetEntries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].stage, "Source");
    EXPECT_EQ(errors[0].message, "could not expand source of 'Shaders/FAIL.glsl' - check the log for the failing #include");
    EXPECT_EQ(e.rendererFlagsMask, 0u); // masks keep their values

    const int reads = fx.access->reads;
    e.InitAfterLoad(); // once until the next read or reload
    EXPECT_EQ(fx.access->reads, reads);

    fx.access->assets[e.shaderFiles[ShaderType::Fragment].id]->fileData = "frag";
    e.Reload();
    EXPECT_EQ(e.reloadCount, 1u);
    EXPECT_TRUE(e.loaded);
    EXPECT_EQ(e.rendererFlagsMask, 3u);
    EXPECT_EQ(e.sourceFiles.size(), 2u);
    EXPECT_TRUE(log.Contains("Not a valid enum const:"));
}

// The effect files that ship name no attachments at all (the form below, with no
// "attachmentMask" key). Taken literally, the OR over an empty list is 0 and every
// material on such an effect would get a pipeline that writes no attachment: the whole
// scene would draw nothing. An empty list therefore keeps the target's attachments
// (all bits); a list that names attachments narrows the pipeline to them.
TEST(EffectTest, AttachmentMaskAfterLoading) {
    RegisterStateEnums();
    struct Case {
        const char* list; // the "attachmentMask" element, or none
        std::uint64_t bits;
    };
    const Case cases[] = {
        {"", ~0ull},
        {"<attachmentMask/>", ~0ull},
        {"<attachmentMask><v>Color0</v></attachmentMask>", std::uint64_t(RTAttachmentColor0)},
        {"<attachmentMask><v>Color0</v><v>Depth</v></attachmentMask>",
         std::uint64_t(RTAttachmentColor0 | RTAttachmentDepth)},
    };
    for (const Case& c : cases) {
        Fixture fx;
        const Guid vs = fx.access->Add("Shaders/v.glsl", "void main(){}")->id;
        const Guid fs = fx.access->Add("Shaders/f.glsl", "void main(){}")->id;
        const std::string text = std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<korvane type="Effect">
	<shaderFiles><p><key>Vertex</key><val><id>)") + vs.ToString() +
                                 "</id><type>ShaderFile</type></val></p><p><key>Fragment</key><val><id>" +
                                 fs.ToString() + R"(</id><type>ShaderFile</type></val></p></shaderFiles>
	<cullMode>None</cullMode>
	<overrideGeometryCullMode>true</overrideGeometryCullMode>
	)" + c.list + "\n</korvane>\n";
        XNode doc;
        ASSERT_TRUE(doc.LoadXMLFileStr(text, "shipped.yqEffect")) << c.list;
        XNode* root = doc.GetRoot();
        ASSERT_NE(root, nullptr);
        fx.effect.XSer(*root);
        fx.effect.InitAfterLoad();
        ASSERT_TRUE(fx.effect.loaded) << c.list;
        EXPECT_EQ(fx.effect.attachmentMaskBits, c.bits) << c.list;
    }
}

TEST(EffectTest, LoadFailuresTable) {
    struct Case {
        const char* what;
        ShaderType stage;
        std::uint16_t assetType;
        bool missing;
        const char* logged;
    };
    const Case cases[] = {
        {"no key", ShaderType::Unknown, kShaderFileType, false,
         "Failed to load shader, because it was not possible to guess its type.Either provide the type explicitly or "
         "supply a file with proper extension"},
        {"not a shader file", ShaderType::Vertex, 152, false, "Failed to load shader file content. 'Shaders/x.lua'"},
        {"missing asset", ShaderType::Vertex, kShaderFileType, true, "Failed to find shader asset '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        AssetLink link;
        link.id = c.missing ? Guid::Generate() : fx.access->Add("Shaders/x.lua", "x", c.assetType)->id;
        fx.effect.shaderFiles[c.stage] = link;
        fx.effect.name = "fx";
        yq::test::LogCapture log;
        fx.effect.InitAfterLoad();
        EXPECT_FALSE(fx.effect.loaded);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        // Every stage that fails to load is reported as a source error.
        EXPECT_EQ(ShaderErrorLog::Get().GetEntries().size(), c.missing ? 0u : 1u);
        // Not loaded: no shaders handed out.
        EXPECT_FALSE(fx.effect.GetShaderAsset(fx.context, ShaderType::Vertex).IsValid());
    }
}

TEST(EffectTest, ParameterSetsFallBackToDefaults) {
    Fixture fx;
    fx.access->blend.blendEnable = true;
    EXPECT_FALSE(fx.effect.GetBlendParameters().blendEnable); // no link
    fx.effect.blendParams.id = Guid::Generate();               // names a missing asset
    EXPECT_FALSE(fx.effect.GetBlendParameters().blendEnable);
    EXPECT_EQ(fx.effect.GetBlendParameters().srcColorBlendFactor, BlendFactor::SrcAlpha);
    fx.effect.blendParams.id = fx.access->Add("b.blend", "", 1012)->id;
    EXPECT_TRUE(fx.effect.GetBlendParameters().blendEnable);
    fx.effect.depthStencilParams.id = fx.access->Add("d.ds", "", 1012)->id; // wrong value type
    EXPECT_EQ(fx.effect.GetDepthStencilParameters().depthCompareOp, CompareFunc::Less);
}

// The effect's dependencies: every link it names, once each, in stage order and then
// the two parameter sets, whether or not the asset behind a link is found now; a
// missing shader file is still something the effect depends on.
TEST(EffectTest, CollectedLinksNameEveryDependencyOnce) {
    Fixture fx;
    const Guid shared = fx.access->Add("Shaders/both.glsl", "void main(){}")->id;
    const Guid missingShader = Guid::Generate();
    const Guid blend = fx.access->Add("b.blend", "", 1012)->id;
    const Guid missingDepthStencil = Guid::Generate();
    fx.effect.shaderFiles[ShaderType::Vertex].id = shared;
    fx.effect.shaderFiles[ShaderType::Geometry].id = missingShader;
    fx.effect.shaderFiles[ShaderType::Fragment].id = shared;
    fx.effect.blendParams.id = blend;
    fx.effect.depthStencilParams.id = missingDepthStencil;
    AssetLinkSet links;
    fx.effect.CollectAssetLinks(links);
    EXPECT_TRUE(links.Contains(shared));
    EXPECT_TRUE(links.Contains(blend));
    EXPECT_TRUE(links.Contains(missingShader)) << "a shader-file link whose asset is not found";
    EXPECT_TRUE(links.Contains(missingDepthStencil)) << "a parameter-set link whose asset is not found";
    EXPECT_EQ(links.Size(), 4u) << "two stages sharing one shader file add it once";
}

TEST(EffectTest, FeatureHeadersAndEffectiveStates) {
    EXPECT_EQ(FeatureHeader(RendererStateShadows | RendererStateMultiView),
              "#define YQ_USE_MULTI_VIEW\n#define YQ_ENABLE_SHADOWS\n");
    EXPECT_EQ(FeatureHeader(RendererStateVR | RendererStateDepthPass), "#define YQ_DEPTH_PASS\n#define YQ_VR\n");
    EXPECT_EQ(FeatureHeader(0), "");
    Effect e;
    e.rendererFlagsMask = RendererStateShadows | RendererStateFog | RendererStateDepthPass;
    struct Case {
        std::uint64_t renderer;
        std::uint64_t state;
    };
    const Case cases[] = {
        {RendererStateShadows | RendererStateDepthPass, RendererStateDepthPass},
        {RendererStateShadows, RendererStateShadows},
        {RendererStateShadows | RendererStateLighting | (1ull << 40), RendererStateShadows},
    };
    for (const Case& c : cases)
        EXPECT_EQ(e.EffectiveState(c.renderer), c.state);
    e.rendererFlagsMask = 0;
    EXPECT_EQ(e.EffectiveState(~0ull), 0u);
}

TEST(EffectTest, VariantsCompileOncePerStateAndFailuresForgetTheState) {
    Fixture fx;
    Effect& e = fx.WithStages({{ShaderType::Vertex, "vs"}, {ShaderType::Fragment, "fs"}});
    e.rendererFlags = {"Shadows"};
    e.defines = {"#define X 1"};
    e.InitAfterLoad();
    ASSERT_TRUE(e.loaded);
    fx.context.rendererStateFlags = RendererStateShadows | RendererStateFog;
    const ResourceHandle& vs = fx.effect.GetShaderAsset(fx.context, ShaderType::Vertex);
    EXPECT_TRUE(vs.IsValid());
    ASSERT_EQ(fx.factory.shaders.size(), 2u);
    EXPECT_EQ(fx.factory.shaders[0].source, "#define YQ_ENABLE_SHADOWS\n#define X 1\nvs");
    EXPECT_EQ(fx.factory.shaders[1].stage, ShaderType::Fragment);
    EXPECT_EQ(fx.factory.shaders[1].name, "fx");
    EXPECT_TRUE(fx.effect.GetShaderAsset(fx.context, ShaderType::Fragment).IsValid());
    EXPECT_FALSE(fx.effect.GetShaderAsset(fx.context, ShaderType::Geometry).IsValid());
    EXPECT_EQ(fx.factory.shaders.size(), 2u); // compiled once

    // The fragment creation of another state fails: its vertex shader goes too.
    fx.context.rendererStateFlags = 0;
    fx.factory.failAt = fx.factory.calls + 2;
    const int liveBefore = fx.factory.owner->Live();
    yq::test::LogCapture log;
    EXPECT_FALSE(fx.effect.GetShaderAsset(fx.context, ShaderType::Vertex).IsValid());
    EXPECT_TRUE(log.Contains("error compiling shader of type Fragment in material fx"));
    EXPECT_TRUE(log.Contains("Failed to compile shader of type Vertex for effect fx for renderer state "));
    EXPECT_EQ(fx.factory.owner->Live(), liveBefore);
    EXPECT_EQ(e.compiledShaders.count({&fx.factory, 0}), 0u);
    EXPECT_TRUE(fx.effect.GetShaderAsset(fx.context, ShaderType::Vertex).IsValid()); // tried again
    EXPECT_EQ(e.compiledShaders.size(), 2u);

    const auto before = GetShaderCompileStatistics().count;
    e.Reload();
    EXPECT_TRUE(e.compiledShaders.empty());
    EXPECT_TRUE(fx.effect.GetShaderAsset(fx.context, ShaderType::Vertex).IsValid());
    EXPECT_EQ(GetShaderCompileStatistics().count, before + 2);
}

// An effect is shared by every renderer context of the process (it is an asset value),
// but its compiled shaders belong to one back end: each device compiles its own, and a
// device that has gone is never answered from, even when a new one takes its place.
TEST(EffectTest, VariantsBelongToTheDeviceThatCompiledThem) {
    Fixture fx;
    Effect& e = fx.WithStages({{ShaderType::Vertex, "vs"}, {ShaderType::Fragment, "fs"}});
    e.rendererFlags = {"Shadows"};
    e.InitAfterLoad();
    ASSERT_TRUE(e.loaded);
    test::ImmediateFactory second;
    PreRender other;
    other.resourceFactory = &second;
    for (PreRender* c : {&fx.context, &other})
        for (ShaderType stage : {ShaderType::Vertex, ShaderType::Fragment})
            EXPECT_TRUE(e.GetShaderAsset(*c, stage).IsValid());
    // Both alive: each context's handles come from its own device, compiled once each.
    EXPECT_EQ(e.GetShaderAsset(fx.context, ShaderType::Vertex).GetOwner(), fx.factory.owner.get());
    EXPECT_EQ(e.GetShaderAsset(other, ShaderType::Fragment).GetOwner(), second.owner.get());
    EXPECT_EQ(fx.factory.shaders.size(), 2u);
    EXPECT_EQ(second.shaders.size(), 2u);
    EXPECT_EQ(e.compiledShaders.size(), 2u);

    // The first device goes; a new one at the same place (the factory's address) gets
    // new shaders rather than the closed pool's handles.
    fx.factory.owner->open = false;
    auto reopened = std::make_shared<test::CountingOwner>();
    fx.factory.owner = reopened;
    const ResourceHandle& vs = e.GetShaderAsset(fx.context, ShaderType::Vertex);
    EXPECT_TRUE(vs.IsValid());
    EXPECT_EQ(vs.GetOwner(), reopened.get());
    EXPECT_EQ(fx.factory.shaders.size(), 4u);
    EXPECT_TRUE(e.GetShaderAsset(fx.context, ShaderType::Fragment).IsValid());
    EXPECT_EQ(fx.factory.shaders.size(), 4u);

    // The second device goes too: the next compilation (another state) drops its
    // variant, so the effect keeps no handle of a closed pool.
    second.owner->open = false;
    fx.context.rendererStateFlags = RendererStateShadows;
    EXPECT_TRUE(e.GetShaderAsset(fx.context, ShaderType::Vertex).IsValid());
    EXPECT_EQ(fx.factory.shaders.size(), 6u);
    EXPECT_EQ(e.compiledShaders.size(), 2u);
    EXPECT_EQ(e.compiledShaders.count({&second, 0}), 0u);
    for (const auto& [key, stages] : e.compiledShaders)
        for (const auto& [stage, handle] : stages)
            EXPECT_TRUE(handle.IsValid()) << "a variant of a closed device is kept";
}

TEST(EffectTest, ExpandedSourcesNeedVertexAndFragment) {
    Fixture fx;
    Effect& e = fx.WithStages({{ShaderType::Vertex, "vs"}, {ShaderType::Geometry, "gs"}});
    e.InitAfterLoad();
    std::string_view v = "x", f = "y";
    EXPECT_FALSE(e.GetCompiledShaders(fx.context, v, f));
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(f.empty());
    Fixture fx2;
    Effect& e2 = fx2.WithStages({{ShaderType::Vertex, "vs"}, {ShaderType::Fragment, "fs"}});
    e2.InitAfterLoad();
    ASSERT_TRUE(e2.GetCompiledShaders(fx2.context, v, f));
    EXPECT_EQ(v, "vs");
    EXPECT_EQ(f, "fs");
    EXPECT_TRUE(fx2.factory.shaders.empty()); // texts only
}

TEST(EffectTest, CommandLineDefinesAreCheckedOnceAndMatchWholeNames) {
    CommandLine c("--effect_defines0 Terrain --effect_defines1 Terrain; --effect_defines3 \"Water.*;#define FOAM 1;#define "
                  "WAVES 3\" --effect_defines4 ([;#define BAD",
                  "/bin/x");
    yq::test::LogCapture log;
    const auto list = ParseCommandLineDefines(c);
    EXPECT_TRUE(log.Contains("Invalid CLI define: Terrain")) << log.Text();
    ASSERT_EQ(list.size(), 2u); // the invalid pattern "([" is dropped with a message
    EXPECT_EQ(list[0].pattern, "Terrain");
    EXPECT_EQ(list[0].lines, std::vector<std::string>{""});
    EXPECT_EQ(list[1].lines, (std::vector<std::string>{"#define FOAM 1", "#define WAVES 3"}));

    CommandLine::SetProcessWide(&c);
    ResetCommandLineDefines();
    Effect e;
    e.name = "Terrain";
    EXPECT_EQ(e.BuildShaderSource(0, "src"), "\nsrc");
    e.name = "Terrain2";
    EXPECT_EQ(e.BuildShaderSource(0, "src"), "src");
    e.name = "WaterDeep";
    EXPECT_EQ(e.BuildShaderSource(0, "src"), "#define FOAM 1\n#define WAVES 3\nsrc");
    CommandLine::SetProcessWide(nullptr);
    ResetCommandLineDefines();
}

TEST(EffectTest, GraphicsOptionsOverrideDefinesOfVoxelEffects) {
    SetGraphicsOptionDefines("#undef LOD_BIAS\n#define LOD_BIAS 2\n");
    const std::string source = "#define LOD_BIAS 1\n   #  define LOD_BIAS 1\r\n#define LOD_BIAS_MAX 4\nvoid main(){}";
    Effect e;
    e.name = "varezedTerrain";
    EXPECT_EQ(e.BuildShaderSource(0, source),
              "#undef LOD_BIAS\n#define LOD_BIAS 2\n// Graphics Options override\n// Graphics Options override\n"
              "#define LOD_BIAS_MAX 4\nvoid main(){}\n");
    e.name = "varezed";
    EXPECT_NE(e.BuildShaderSource(0, source).find("override"), std::string::npos);
    e.name = "VArezedX";
    EXPECT_EQ(e.BuildShaderSource(0, source), source);
    // An option text without a final line break still ends its own line.
    SetGraphicsOptionDefines("#define FOG 1");
    e.name = "varezedTerrain";
    EXPECT_EQ(e.BuildShaderSource(0, "#version 330\nvoid main(){}"), "#define FOG 1\n#version 330\nvoid main(){}\n");
    SetGraphicsOptionDefines("");
}

TEST(EffectTest, GraphicsOptionsChangeWhileSourcesAreBuiltOnAnotherThread) {
    // A preload worker builds sources while the client replaces the text: every build
    // sees one whole text, the old or the new.
    const std::string a = "#undef LOD_BIAS\n#define LOD_BIAS 2\n";
    const std::string b = "#undef FOG\n#define FOG 0 // a longer text, so a torn copy would show\n";
    const std::string source = "#define LOD_BIAS 1\n#define FOG 1";
    const std::string withA = a + "// Graphics Options override\n#define FOG 1\n";
    const std::string withB = b + "#define LOD_BIAS 1\n// Graphics Options override\n";
    SetGraphicsOptionDefines(a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            SetGraphicsOptionDefines(i % 2 ? a : b);
        done = true;
    });
    Effect e;
    e.name = "varezedTerrain";
    int odd = 0;
    for (int i = 0; i < 2000 || !done; ++i) {
        const std::string built = e.BuildShaderSource(0, source);
        odd += built != withA && built != withB;
    }
    writer.join();
    EXPECT_EQ(odd, 0);
    SetGraphicsOptionDefines("");
}

} // namespace
} // namespace yq::render
