// The shipped sky and mesh assets: every file reads as its type, the sidecars give the
// ids the links use, the default sky has its fixed id, and the materials carry the
// properties the sky pass and the mesh drawing set.

#include "Core/Asset/ZmaFile.h"
#include "Core/YQAny.h"
#include "Render/Effect.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Scene/SkyAsset.h"
#include "Studio/Korvane/LinesObject.h"
#include "Studio/Render/PostprocessEffect.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>

namespace {

using namespace yq;

// The suffix is joined without a separator, so "Sky/Sky.yqEffect" with ".zma" names the sidecar
// "Sky/Sky.yqEffect.zma" beside the asset.
std::string DataPath(const std::string& rel, std::string_view suffix = {}) {
    std::string path = YQ_TEST_DATA_DIR;
    path += '/';
    path += rel;
    path += suffix;
    return path;
}

// Reads in binary so that the bytes arrive unchanged. A file that can't be opened gives an empty
// string and no error, so a test for absent text needs a test for present text on the same source.
std::string Read(const std::string& rel) {
    std::ifstream in(DataPath(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sidecars hold the id by which other assets link to a file, so comparing a link with this value
// proves that it leads to that very file. A failed read is recorded under the file's name and the
// test goes on.
Guid SidecarId(const std::string& rel) {
    ZmaFile z;
    EXPECT_TRUE(z.ReadFromFile(DataPath(rel, ".zma"))) << rel;
    return z.id;
}

// T and type must name the same asset type, since the cast below relies on the number alone.
// gtest's ASSERT macros need a void function, so failures are recorded with EXPECT and a wrong
// type comes back as null, which callers must assert on.
template <class T>
std::shared_ptr<T> Load(const std::string& rel, std::uint16_t type) {
    rendertest::RegisterTypesOnce();
    YQAny value;
    EXPECT_TRUE(value.LoadXMLFile(Read(rel), rel)) << rel;
    EXPECT_EQ(value.GetTypeId(), type) << rel;
    if (value.GetTypeId() != type)
        return nullptr;
    // The heap pointer leads to a shared_ptr<void> held by value. The cast copies it and shares
    // its ownership, so the asset lives on after value is destroyed at the end of this function.
    return std::static_pointer_cast<T>(*static_cast<const std::shared_ptr<void>*>(value.GetHeapPtr()));
}

TEST(DefaultData, SkyAssetAndItsMaterials) {
    EXPECT_EQ(SidecarId("Sky/DefaultSky.yqSkyAsset").ToString(), "6d57f51c7da74995b44aca9902efd7be");
    auto sky = Load<render::SkyAsset>("Sky/DefaultSky.yqSkyAsset", render::kSkyAssetType);
    ASSERT_TRUE(sky);
    // The sky asset links two materials: one for drawing the sky and one for baking the procedural
    // cube. Swapping the two would still load, so each id is compared with its own sidecar.
    EXPECT_EQ(sky->material.id, SidecarId("Sky/Sky.yqMaterial"));
    EXPECT_EQ(sky->proceduralMaterial.id, SidecarId("Sky/SkyBake.yqMaterial"));
    EXPECT_TRUE(sky->environment.id.IsNil()) << "procedural";
    EXPECT_EQ(sky->bakeResolution, 256);

    auto skyMaterial = Load<render::Material>("Sky/Sky.yqMaterial", render::kMaterialType);
    ASSERT_TRUE(skyMaterial);
    EXPECT_EQ(skyMaterial->effect.id, SidecarId("Sky/Sky.yqEffect"));
    // These names are the contract between the asset and the code that sets the uniforms; renaming
    // one in the material alone breaks the link without a load error.
    for (const char* key : {"uVsBlend", "uVsSun"})
        EXPECT_NE(skyMaterial->FindUniform(key), nullptr) << key;
    auto bake = Load<render::Material>("Sky/SkyBake.yqMaterial", render::kMaterialType);
    ASSERT_TRUE(bake);
    EXPECT_EQ(bake->effect.id, SidecarId("Sky/SkyBake.yqEffect"));
    for (const char* key : {"uVsBake", "uVsSun", "uVsLookA", "uVsLookB"})
        EXPECT_NE(bake->FindUniform(key), nullptr) << key;

    // Each row is an effect with the vertex and fragment source it must link to. The mesh and
    // lines effects are checked here too, so their own tests below stop at the material's link to
    // the effect.
    for (const auto& [effect, vs, fs] :
         {std::tuple{"Sky/Sky.yqEffect", "Shaders/Sky/Sky.vert.glsl", "Shaders/Sky/Sky.frag.glsl"},
          std::tuple{"Sky/SkyBake.yqEffect", "Shaders/Sky/SkyBake.vert.glsl", "Shaders/Sky/SkyBake.frag.glsl"},
          std::tuple{"Materials/MeshDefault.yqEffect", "Shaders/Mesh/MeshDefault.vert.glsl",
                     "Shaders/Mesh/MeshDefault.frag.glsl"},
          std::tuple{"Materials/Lines.yqEffect", "Shaders/Lines/Lines.vert.glsl", "Shaders/Lines/Lines.frag.glsl"}}) {
        // The body is the same for every row, so the trace adds the effect's path to a failure
        // message. A failed ASSERT in the loop ends the whole test, not just that row.
        SCOPED_TRACE(effect);
        auto e = Load<render::Effect>(effect, render::kEffectType);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->shaderFiles[render::ShaderType::Vertex].id, SidecarId(vs));
        EXPECT_EQ(e->shaderFiles[render::ShaderType::Fragment].id, SidecarId(fs));
    }
    // The sky cube's shader reads "skyboxTex" (the property the pass sets).
    EXPECT_NE(Read("Shaders/Sky/Sky.frag.glsl").find("skyboxTex"), std::string::npos);
}

TEST(DefaultData, MeshMaterial) {
    auto m = Load<render::Material>("Materials/MeshDefault.yqMaterial", render::kMaterialType);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->effect.id, SidecarId("Materials/MeshDefault.yqEffect"));
    // The vertex stage reads the four attributes of a mesh vertex.
    const std::string vs = Read("Shaders/Mesh/MeshDefault.vert.glsl");
    // A plain text search: it shows that the name occurs in the source, not that the shader
    // compiles or uses the input.
    for (const char* input : {"v_position0", "v_texCoord0", "v_color0", "v_normal0"})
        EXPECT_NE(vs.find(input), std::string::npos) << input;
}

TEST(DefaultData, LinesMaterial) {
    // The id the lines object names, an effect of two shader files, and a vertex stage
    // that reads exactly the lines' two attributes (a third would find no data).
    EXPECT_EQ(SidecarId("Materials/Lines.yqMaterial").ToString(), studio::kLinesMaterialId);
    auto m = Load<render::Material>("Materials/Lines.yqMaterial", render::kMaterialType);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->effect.id, SidecarId("Materials/Lines.yqEffect"));
    const std::string vs = Read("Shaders/Lines/Lines.vert.glsl");
    // Whole declarations are matched, type and spacing included, so even a harmless reformatting
    // of these shader lines fails the test.
    for (const char* text : {"in vec3 v_position0;", "in vec4 v_color0;", "h_modelViewProjPersp"})
        EXPECT_NE(vs.find(text), std::string::npos) << text;
    for (const char* absent : {"v_normal0", "v_texCoord0"})
        EXPECT_EQ(vs.find(absent), std::string::npos) << absent;
    // The back end puts its own header (with the version) in front of every source.
    for (const std::string& source : {vs, Read("Shaders/Lines/Lines.frag.glsl")}) {
        // Goes line by line because only a directive at the very start of a line counts; the word
        // inside a comment or after other text is let through.
        std::istringstream lines(source);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(line.starts_with("#version")) << line;
    }
}

TEST(DefaultData, StudioRenderingMaterials) {
    // Every built-in material of the effects and auxiliary objects: the id the code
    // names, an effect whose two shader files exist, and the values the code reads.
    const std::tuple<const char*, std::string> materials[] = {
        {"SSAO", studio::effect_ids::kSsao},
        {"SSAOComposite", studio::effect_ids::kSsaoComposite},
        {"SSAOBlur", studio::effect_ids::kSsaoBlur},
        {"GodRays", studio::effect_ids::kGodRays},
        {"GodRaysComposite", studio::effect_ids::kGodRaysComposite},
        {"Reflection", studio::effect_ids::kSsr},
        {"ReflectionDepth", studio::effect_ids::kSsrSecond},
        {"DepthOfField", studio::effect_ids::kDof},
        {"Tonemapping", studio::effect_ids::kTonemapping},
        {"Outline", studio::effect_ids::kOutline},
        {"OutlineMask", studio::effect_ids::kOutlineSecond},
        {"Fxaa", studio::effect_ids::kFxaa},
        {"ScreenComposite", studio::effect_ids::kScreenComposite},
        {"ChannelRendering", studio::effect_ids::kChannel},
        {"DebugObject", studio::effect_ids::kDebug},
        {"VRPointer", studio::effect_ids::kVrPointer},
        {"BillboardSphere", studio::BuiltinIdFromBytes({0xb7, 0xd0, 0x7a, 0xf3, 0x1c, 0x15, 0x5f, 0xf2, 0x88, 0xc4, 0x4c,
                                                        0x82, 0xb3, 0x92, 0x6a, 0xc6}).ToString()},
        {"Tonemapping", studio::BuiltinIdFromBytes({0x23, 0x65, 0x67, 0x05, 0x0e, 0x1d, 0x9d, 0x53, 0x9a, 0x75, 0xe5, 0x7e,
                                                    0x4f, 0x40, 0xa1, 0x86}).ToString()},
    };
    for (const auto& [name, id] : materials) {
        SCOPED_TRACE(name);
        // One base name serves the material, its effect and both sidecars, so a new row needs a
        // .yqMaterial and a .yqEffect of the same name in this folder.
        const std::string rel = std::string("Materials/PostProcess/") + name;
        EXPECT_EQ(SidecarId(rel + ".yqMaterial").ToString(), id);
        auto m = Load<render::Material>(rel + ".yqMaterial", render::kMaterialType);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->effect.id, SidecarId(rel + ".yqEffect"));
        auto e = Load<render::Effect>(rel + ".yqEffect", render::kEffectType);
        ASSERT_TRUE(e);
        EXPECT_FALSE(e->shaderFiles[render::ShaderType::Vertex].id.IsNil());
        EXPECT_FALSE(e->shaderFiles[render::ShaderType::Fragment].id.IsNil());
    }
    auto fxaa = Load<render::Material>("Materials/PostProcess/Fxaa.yqMaterial", render::kMaterialType);
    ASSERT_TRUE(fxaa);
    float v = 0;
    // The result is checked as well as the number, since v is used for both materials and could
    // still hold the value read before.
    EXPECT_TRUE(studio::MaterialFloat(fxaa.get(), "fxaaQualitySubpix", v));
    EXPECT_FLOAT_EQ(v, 0.75f);
    auto ssao = Load<render::Material>("Materials/PostProcess/SSAO.yqMaterial", render::kMaterialType);
    ASSERT_TRUE(ssao);
    EXPECT_TRUE(studio::MaterialFloat(ssao.get(), "intensity", v));
    EXPECT_FLOAT_EQ(v, 0.8f);
}

} // namespace
