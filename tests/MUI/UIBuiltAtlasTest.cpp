// The atlas the build generates: it loads through the asset registry by the UI's
// built-in id, and the three faces and the icons find their glyphs.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "MUI/UITypes.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include "Core/XFile.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace yq::ui {
namespace {

TEST(UIBuiltAtlasTest, TheBuiltAtlasLoadsAndItsFacesFindTheirGlyphs) {
    test::EnsureUITypes();
    // The path comes from the running executable's own link, so the test finds Data/UI whatever
    // the working directory is.
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Data" / "UI";
    ASSERT_TRUE(std::filesystem::exists(folder / "UIAtlas.yqAtlas")) << folder;
    // The registry's sources are static and outlive a test, so they are cleared before the folder
    // is added as well as at the end: a failed ASSERT returns before the last line.
    Assets::ClearSources();
    ASSERT_NE(Assets::AddSource(folder.string(), "App Data", false, false, true, true), nullptr);
    UI ui;
    ASSERT_TRUE(ui.LoadFontsAndAtlas());
    const Atlas* atlas = ui.GetAtlas();
    ASSERT_NE(atlas, nullptr);
    EXPECT_GE(atlas->size.x, 1024);
    for (const char* icon : {"solid", "framehl", "check", "cross", "arrow down", "arrow right", "file", "cursor_ew"}) {
        EXPECT_NE(ui.FindAtlasEntry(icon), nullptr) << icon;
        EXPECT_EQ(atlas->GlyphNames.count(icon), 1u) << icon;
    }
    for (UI::FontKind kind : {UI::FontRegular, UI::FontBold, UI::FontGame}) {
        const UIFont* font = ui.GetFont(kind);
        ASSERT_NE(font, nullptr);
        // Beyond two plain letters, 0xE9 is an accented letter outside ASCII and 0xFFFD is
        // Unicode's replacement character.
        for (std::uint32_t cp : {std::uint32_t('A'), std::uint32_t('g'), std::uint32_t(0xE9), std::uint32_t(0xFFFD)}) {
            const UIGlyph* g = font->FindGlyph(cp);
            ASSERT_NE(g, nullptr) << font->name << " " << cp;
            EXPECT_EQ(g->mode, 1) << font->name;
            EXPECT_EQ(g->pxRange, 4.0f);
            EXPECT_GT(g->advance, 0.0f) << font->name << " " << cp;
        }
        EXPECT_LT(font->descender, 0.0f) << font->name;
        EXPECT_GT(font->FindGlyph('W')->size.x, font->FindGlyph('i')->size.x) << font->name;
    }
    // Compares addresses: a bold face that shared the regular face's glyph records would give the
    // same pointer.
    EXPECT_NE(ui.GetFont(UI::FontRegular)->FindGlyph('A'), ui.GetFont(UI::FontBold)->FindGlyph('A'));
    Assets::ClearSources();
}

TEST(UIBuiltAtlasTest, AnAtlasWhoseTextureLinkNamesItselfLoadsOnce) {
    test::EnsureUITypes();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("yq_atlas_self_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // One id serves twice, as the texture link inside the atlas and as the asset's id in the .zma
    // text; that match closes the loop.
    const Guid id = Guid::Generate();
    Atlas atlas;
    atlas.texture.id = id; // the texture link names the atlas itself
    UIGlyph* g = atlas.AddGlyph();
    g->name = "solid";
    XFile out;
    atlas.Save(out);
    ASSERT_TRUE(out.SaveToFile((folder / "Self.yqAtlas").string()));
    {
        // The inner scope closes the stream, so the text is on disk before AddSource is given the
        // folder.
        std::ofstream zma(folder / "Self.yqAtlas.zma");
        zma << "<korvane><file>Self.yqAtlas</file><name>Self</name><id>" << id.ToString()
            << "</id><type>Atlas</type></korvane>";
    }
    Assets::ClearSources();
    ASSERT_NE(Assets::AddSource(folder.string(), "Self", false, false, true, true), nullptr);
    std::shared_ptr<Asset> asset = Assets::FindAsset(id);
    ASSERT_NE(asset, nullptr);
    // The link leads back to the asset being loaded, so the load has to end without following it
    // round again.
    EXPECT_TRUE(asset->EnsureLoaded());
    EXPECT_EQ(asset->value.GetTypeId(), Atlas::kTypeId);
    // Nothing keeps the asset once the registry and this test let go: the atlas's link
    // to itself must not hold it.
    const std::weak_ptr<Asset> held = asset;
    asset.reset();
    Assets::ClearSources();
    // A weak pointer expires only when the last shared owner is gone, so one strong reference from
    // the atlas back to its asset would fail this.
    EXPECT_TRUE(held.expired());
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace yq::ui
