// Which way a window goes on GL (xvfb-run, Mesa): with the stock shaders and a
// batchable window it is one batched submission; every condition the batched path
// cannot take sends it command by command instead, a loading atlas skips the frame,
// and input the back end refuses draws nothing. Each case is undone before the next,
// and the window goes back to the batched path. The ranges a window hands over keep
// one clip record each, texts included, and merge while texture and clip stay.

#include "UIGLFixture.h"

#include "Core/Image/Image.h"
#include "Render/Effect.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/Textures/Texture.h"
#include "Render/RenderEnums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yq::ui::gltest {
namespace {

enum class Way { Batched, Fallback, Nothing };

const char* Name(Way w) { return w == Way::Batched ? "batched" : w == Way::Fallback ? "fallback" : "nothing"; }

// A one-texel texture of the test's own with the given sampler.
std::unique_ptr<render::Texture> OwnTexture(const char* name, render::TextureWrap wrap,
                                            render::TextureFiltering filtering = render::TextureFiltering::Linear) {
    Image image;
    const std::uint8_t white[4] = {255, 255, 255, 255};
    image.SetFromPixels(1, 1, 4, 1, white);
    render::SamplerParams sampler;
    sampler.wrappingModeS = sampler.wrappingModeT = wrap;
    sampler.filtering = filtering;
    return std::make_unique<render::Texture>(name, sampler, render::ResourceUsage::Static, std::move(image), true,
                                             false);
}

class UIMeshPathsGLTest : public UIWindowsGLFixture {
protected:
    void ExpectWay(const UIMeshObject& m, Way want, const char* name) {
        SCOPED_TRACE(std::string(name) + ": " + Name(want));
        switch (want) {
        case Way::Batched:
            EXPECT_EQ(m.windowSubmitted, 1u);
            EXPECT_EQ(m.fallbackCount, 0u);
            EXPECT_EQ(m.legacyDraws, 0u);
            break;
        case Way::Fallback:
            EXPECT_EQ(m.windowSubmitted, 0u);
            EXPECT_EQ(m.fallbackCount, 1u);
            EXPECT_GT(m.legacyDraws, 0u);
            break;
        case Way::Nothing:
            EXPECT_EQ(m.windowSubmitted, 0u);
            EXPECT_EQ(m.legacyDraws, 0u);
            break;
        }
        EXPECT_EQ(m.renderAttempts, 1u);
    }
    // The first bind of the window's commands.
    static UIDrawCommand& FirstBind(UIMeshObject& m) {
        for (UIDrawCommand& c : m.commands)
            if (c.kind == UIDrawCommand::BindTexture)
                return c;
        ADD_FAILURE() << "no bind";
        return m.commands.front();
    }
    render::Effect& GlyphEffect() { return *MeshA()->glyphMaterial->GetEffect(); }
    render::Effect& PlainEffect() { return *MeshA()->plainMaterial->GetEffect(); }
};

TEST_F(UIMeshPathsGLTest, EveryConditionTheBatchedPathCannotTakeFallsBack) {
    Draw(true);
    UIMeshObject& m = *MeshA();
    const std::vector<UIDrawCommand> commands = m.commands;
    std::string savedText;
    AssetLink savedBlend;
    std::unique_ptr<render::Texture> own;
    std::unique_ptr<render::Texture> loading;
    const auto editFragment = [&](render::Effect& e, const std::function<void(std::string&)>& edit) {
        std::string& text = e.shaderSources[render::ShaderType::Fragment];
        savedText = text;
        edit(text);
        e.expandedValid = false;
    };
    const auto restoreFragment = [&](render::Effect& e) {
        e.shaderSources[render::ShaderType::Fragment] = savedText;
        e.expandedValid = false;
    };
    // After the marker of the fragment tail, before its first statement.
    const auto inTail = [](std::string& text, const std::string& what) {
        const std::size_t at = text.find("in vec2 vPixel;", text.rfind("#define UI_MAX_CLIPS"));
        ASSERT_NE(at, std::string::npos);
        text.insert(at, what);
    };
    const auto restoreCommands = [&] { m.commands = commands; };
    struct Case {
        const char* name;
        std::function<void()> apply;
        std::function<void()> undo;
        Way way;
        std::function<void()> everyFrame = {};
    };
    const std::vector<Case> cases = {
        {"the batched path switched off", [] { YQLog::Get().SetValue("Dev/UiWindowPath", 0.0f); },
         [] { YQLog::Get().SetValue("Dev/UiWindowPath", 1.0f); }, Way::Fallback},
        {"a comment and white space in the glyph shader's tail",
         [&] { editFragment(GlyphEffect(), [&](std::string& t) { inTail(t, "// a tessary's note\n  \n"); }); },
         [&] { restoreFragment(GlyphEffect()); }, Way::Batched},
        {"one character of the glyph shader's tail",
         [&] { editFragment(GlyphEffect(), [&](std::string& t) { inTail(t, "float x;\n"); }); },
         [&] { restoreFragment(GlyphEffect()); }, Way::Fallback},
        {"one character of the plain shader's tail",
         [&] { editFragment(PlainEffect(), [&](std::string& t) { inTail(t, "float x;\n"); }); },
         [&] { restoreFragment(PlainEffect()); }, Way::Fallback},
        {"the glyph material without blending",
         [&] {
             savedBlend = GlyphEffect().blendParams;
             GlyphEffect().blendParams = AssetLink();
         },
         [&] { GlyphEffect().blendParams = savedBlend; }, Way::Fallback},
        {"a multi-view renderer", [&] { ctx.SetStateFlags(render::RendererStateMultiView); },
         [&] { ctx.ClearStateFlags(render::RendererStateMultiView); }, Way::Fallback},
        {"a view that does not start at the origin", [] {}, [] {}, Way::Fallback,
         [&] { ctx.CurrentViews()[0].viewport[0] = 4; }},
        {"a draw before any bind",
         [&] {
             UIDrawCommand draw;
             draw.indexCount = 6;
             m.commands.insert(m.commands.begin(), draw);
         },
         restoreCommands, Way::Fallback},
        {"a range past the indices", [&] { m.commands.back().indexCount += 6000; }, restoreCommands, Way::Fallback},
        {"a count that is no multiple of three",
         [&] { m.commands.back().indexCount -= 1; }, restoreCommands, Way::Fallback},
        {"a command of another kind", [&] { m.commands.back().kind = 7; }, restoreCommands, Way::Fallback},
        {"a texture that repeats", [] {}, restoreCommands, Way::Fallback,
         [&] {
             if (!own)
                 own = OwnTexture("repeating", render::TextureWrap::Repeat);
             m.commands = commands;
             FirstBind(m).texture = reinterpret_cast<const Texture*>(own.get());
         }},
        {"the atlas still loading", [] {}, [&] { restoreCommands(); }, Way::Nothing,
         [&] {
             // Made in this frame: it becomes ready only once the frame is replayed.
             loading = OwnTexture("loading", render::TextureWrap::ClampToEdge);
             m.commands = commands;
             FirstBind(m).texture = reinterpret_cast<const Texture*>(loading.get());
             m.atlasTexture = reinterpret_cast<const Texture*>(loading.get());
         }},
    };
    for (const Case& c : cases) {
        c.apply();
        // Two frames: the second shows the steady state.
        for (int i = 0; i < 2; ++i)
            UIFrame(c.everyFrame);
        ExpectWay(m, c.way, c.name);
        c.undo();
        UIFrame();
        UIFrame();
        ExpectWay(m, Way::Batched, (std::string(c.name) + ", undone").c_str());
    }
}

TEST_F(UIMeshPathsGLTest, RefusedInputDrawsNothingAndLoadingTexturesAreSkipped) {
    Draw(true);
    UIMeshObject& m = *MeshA();
    // Indices that name no vertex: no geometry record is made, so neither path draws
    // and the batched one is not even tried.
    UIDrawList& list = *a->draw.list;
    list.indices[0] = 100000;
    ++list.indicesVersion;
    UIFrame();
    {
        SCOPED_TRACE("an index past the vertices");
        EXPECT_TRUE(m.geometryRefused);
        EXPECT_FALSE(m.GetWindowGeometry());
        EXPECT_EQ(m.windowSubmitted, 0u);
        EXPECT_EQ(m.legacyDraws, 0u);
        EXPECT_EQ(m.renderAttempts, 0u);
    }
    a->MarkDirty();
    UIFrame();
    UIFrame();
    ExpectWay(m, Way::Batched, "rebuilt");

    // A texture still loading (not the atlas): its draws are left out of the batch, the
    // rest is submitted.
    const std::vector<UIDrawCommand> commands = m.commands;
    std::unique_ptr<render::Texture> loading;
    std::vector<render::UiWindowDraw> ranges;
    UIFrame(
        [&] {
            loading = OwnTexture("loading", render::TextureWrap::ClampToEdge);
            UIDrawCommand bind;
            bind.kind = UIDrawCommand::BindTexture;
            bind.texture = reinterpret_cast<const Texture*>(loading.get());
            UIDrawCommand first;
            first.firstIndex = 0;
            first.indexCount = 6;
            UIDrawCommand atlas = commands.front();
            UIDrawCommand second = first;
            second.firstIndex = 6;
            m.commands = {bind, first, atlas, second};
        },
        [&] {
            const auto& f = ctx.frameRecorder.GetActive().Builder().frame;
            ASSERT_FALSE(f.uiWindows.empty());
            const render::UiWindowDesc& w = f.uiWindows.front();
            ranges.assign(f.uiDraws.begin() + w.tableArea[0], f.uiDraws.begin() + w.tableArea[0] + w.tableArea[1]);
        });
    ExpectWay(m, Way::Batched, "a loading texture");
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].firstIndex, 6u) << "only the draw after the ready bind";
    EXPECT_EQ(ranges[0].indexCount, 6u);
    m.commands = commands;
}

TEST_F(UIMeshPathsGLTest, AListWithoutCommandsIsOneDrawWithTheGlyphMaterial) {
    Draw(true);
    // A quad that only sets geometry (a window's frame-buffer quad) has no commands.
    UIDrawList quad;
    quad.SetQuad({4, 4, 40, 40}, {0, 0, 1, 1}, 0xff0000ffu);
    UIMeshObject mesh(MeshA()->glyphMaterial, MeshA()->plainMaterial);
    mesh.SetContext(&ctx);
    mesh.UpdateFromDrawList(quad);
    ASSERT_TRUE(mesh.commands.empty());
    UIFrame({}, [&] {
        mesh.ResetFrameStats();
        EXPECT_TRUE(mesh.Render());
    });
    EXPECT_EQ(mesh.legacyDraws, 1u);
    EXPECT_EQ(mesh.renderAttempts, 0u) << "no commands: no batched attempt";
    EXPECT_EQ(mesh.legacyUploadBytes, 4 * sizeof(UIVertex) + 6 * sizeof(std::uint32_t));
    const auto* clip =
        std::get_if<std::vector<TVector4<float>>>(&MeshA()->glyphMaterial->Properties().at("uiClipData"));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ((*clip)[0].x, 0.0f) << "the neutral record: no rounded clip";
}

TEST_F(UIMeshPathsGLTest, RangesKeepTheirOwnClipRecordAndMergeWhileTextureAndClipStay) {
    Draw(true);
    // The second window (background, border lines, text; one texture, no rounded clip)
    // is one range.
    EXPECT_EQ(MeshB()->windowBatchCount, 1u);

    // A plain quad without a rounded clip, then a text quad inside the panel's clip.
    UIMeshObject& m = *MeshA();
    std::uint16_t rounded = 0;
    for (std::size_t i = 1; i < m.clipRecords.size() && rounded == 0; ++i)
        if (m.clipRecords[i].count > 0)
            rounded = std::uint16_t(i);
    ASSERT_NE(rounded, 0u) << "the panel's rounded clip";
    const std::vector<UIDrawCommand> commands = m.commands;
    UIDrawCommand bind = commands.front();
    ASSERT_EQ(bind.kind, UIDrawCommand::BindTexture);
    UIDrawCommand plain;
    plain.indexCount = 6;
    UIDrawCommand text = plain;
    text.firstIndex = 6;
    text.textFlag = 1;
    text.clipIndex = rounded;
    UIDrawCommand more = text;
    more.firstIndex = 12;
    std::vector<render::UiWindowDraw> ranges;
    UIFrame([&] { m.commands = {bind, plain, text, more}; },
            [&] {
                const auto& f = ctx.frameRecorder.GetActive().Builder().frame;
                ASSERT_FALSE(f.uiWindows.empty());
                const render::UiWindowDesc& w = f.uiWindows.front();
                ranges.assign(f.uiDraws.begin() + w.tableArea[0],
                              f.uiDraws.begin() + w.tableArea[0] + w.tableArea[1]);
            });
    ExpectWay(m, Way::Batched, "crafted ranges");
    ASSERT_EQ(ranges.size(), 2u) << "the plain quad, then both texts merged";
    EXPECT_EQ(ranges[1].firstIndex, 6u);
    EXPECT_EQ(ranges[1].indexCount, 12u);
    std::uint8_t want[336];
    WriteUIClipData(MakeUIClipData(m.clipRecords[rounded]), want);
    EXPECT_EQ(std::memcmp(ranges[1].style, want, sizeof want), 0) << "the text is clipped by its own record";
    WriteUIClipData(MakeUIClipData(m.clipRecords[0]), want);
    EXPECT_EQ(std::memcmp(ranges[0].style, want, sizeof want), 0);
    m.commands = commands;
}

// Each texture of a batched window is handed over with a flag that is set exactly
// when its sampler filters linearly (filtering 1); an unfiltered texture (0) has it
// clear. A texture bound twice keeps its one entry.
TEST_F(UIMeshPathsGLTest, EachTextureTellsTheBackEndWhetherItIsFilteredLinearly) {
    Draw(true);
    UIMeshObject& m = *MeshA();
    const std::vector<UIDrawCommand> commands = m.commands;
    const std::unique_ptr<render::Texture> linear =
        OwnTexture("linear", render::TextureWrap::ClampToEdge, render::TextureFiltering::Linear);
    const std::unique_ptr<render::Texture> unfiltered =
        OwnTexture("unfiltered", render::TextureWrap::ClampToEdge, render::TextureFiltering::None);
    const auto bind = [](const render::Texture& t) {
        UIDrawCommand c;
        c.kind = UIDrawCommand::BindTexture;
        c.texture = reinterpret_cast<const Texture*>(&t);
        return c;
    };
    const auto draw = [](std::uint32_t first) {
        UIDrawCommand c;
        c.firstIndex = first;
        c.indexCount = 6;
        return c;
    };
    std::vector<render::UiWindowTextureEntry> handed;
    std::vector<render::UiWindowDraw> ranges;
    // The textures are made while the first frames replay; until then their draws are
    // left out.
    for (int i = 0; i < 20 && ranges.size() != 3; ++i)
        UIFrame(
            [&] {
                m.commands = {bind(*linear),     draw(0), bind(*unfiltered), draw(6),
                              bind(*linear),     draw(12)};
            },
            [&] {
                const auto& f = ctx.frameRecorder.GetActive().Builder().frame;
                handed.clear();
                ranges.clear();
                if (f.uiWindows.empty())
                    return;
                const render::UiWindowDesc& w = f.uiWindows.front();
                ranges.assign(f.uiDraws.begin() + w.tableArea[0], f.uiDraws.begin() + w.tableArea[0] + w.tableArea[1]);
                handed.assign(f.uiTextures.begin() + w.tableArea[2],
                              f.uiTextures.begin() + w.tableArea[2] + w.tableArea[3]);
            });
    ExpectWay(m, Way::Batched, "two own textures");
    ASSERT_EQ(ranges.size(), 3u);
    ASSERT_EQ(handed.size(), 2u) << "the linear texture bound twice has one slot";
    EXPECT_EQ(ranges[0].textureIndex, 0u);
    EXPECT_EQ(ranges[1].textureIndex, 1u);
    EXPECT_EQ(ranges[2].textureIndex, 0u);
    EXPECT_EQ(handed[0].flag, 1u) << "filtering 1: set";
    EXPECT_EQ(handed[1].flag, 0u) << "filtering 0: clear";
    m.commands = commands;
}

} // namespace
} // namespace yq::ui::gltest
