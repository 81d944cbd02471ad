// The style (defaults, configuration round trips, scaling), the glyph atlas records in
// both forms with their bad inputs, and glyph and code-point lookups.

#include "MUI/UIAtlas.h"
#include "MUI/UIDrawList.h"
#include "MUI/UIWindowDraw.h"
#include "MUI/UIStyle.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQTypeHandles.h"
#include "UITestSupport.h"

#include "Core/Thread/MemoryReport.h"
#include "Core/Asset/Asset.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <cstdint>
#include <stdexcept>

namespace yq::ui {
namespace {

// Styles, configurations, atlases and fonts are built in memory and compared with exact figures,
// and records are also damaged on purpose to see how reading fails. A style reaches its
// configuration by SaveToConfig and comes back by LoadFromConfig. An atlas has to be rebuilt
// before its lookups work, and a font then collects its glyphs from it. The memory tests at the
// end read the process-wide Config, which other tests may have filled, so they compare with an
// earlier reading instead of a fixed total. EnsureUITypes runs first wherever values go through
// the type registry.
TEST(UIStyleTest, DefaultsConfigurationAndScale) {
    test::EnsureUITypes();
    UIStyle s;
    EXPECT_EQ(s.Margin, (TVector2<float>{3, 3}));
    EXPECT_EQ(s.MarginSeparator, (TVector2<float>{0, 3}));
    EXPECT_EQ(s.PaddingText, (TVector2<float>{6, 0}));
    EXPECT_EQ(s.PaddingVectorbox, (TVector2<float>{0, 3}));
    EXPECT_EQ(s.MenuItemFont, 0.95f);
    EXPECT_EQ(s.WindowBg, (Colori{32, 42, 51, 255}));
    EXPECT_EQ(s.CheckboxBg.a, 0);

    s.SaveToConfig();
    // The number of stored entries and the number of visited fields have to agree, so a field
    // added to the style changes both figures of 50.
    EXPECT_EQ(s.config.Values().size(), 50u);
    EXPECT_TRUE(s.config.IsChanged());
    int visited = 0;
    s.VisitFields([&](const UIStyle::Field&) { ++visited; });
    EXPECT_EQ(visited, 50);

    // Only values of the field's exact type are taken.
    struct Case {
        const char* key;
        YQAny value;
        bool taken;
    };
    YQAny f, v, i, c;
    f.Set(2.5f);
    v.Set(TVector2<float>{7, 8});
    i.SetInt64(4);
    c.Set(Colori{1, 2, 3, 4});
    // No conversion takes place: the integer 4 is refused for Scale although it would fit a float,
    // and a float is refused for the vector Margin.
    const Case cases[] = {{"Margin", f, false}, {"Scale", i, false}, {"Scale", f, true},
                          {"Padding", v, true}, {"TextCarret", c, true}, {"TextCarret", v, false}};
    for (const Case& k : cases) {
        UIStyle t;
        // The style stores its own defaults first and one key is then replaced, so after loading,
        // a difference can come only from that key.
        t.SaveToConfig();
        UIStyle before;
        t.config.Store(k.key, k.value);
        t.LoadFromConfig();
        bool changed = false;
        // A field carries a pointer for its own kind, float, vector or colour, and the other
        // pointers are null. Vector fields are compared with {3, 3}, so a new vector case whose
        // default differs needs a comparison of its own.
        t.VisitFields([&](const UIStyle::Field& field) {
            if (std::string(field.key) != k.key)
                return;
            if (field.f)
                changed = *field.f != before.Scale;
            if (field.v)
                changed = !(*field.v == TVector2<float>{3, 3});
            if (field.c)
                changed = !(*field.c == before.TextCarret);
        });
        EXPECT_EQ(changed, k.taken) << k.key;
    }

    // As a value of the registry a Config counts its entries.
    YQAny held;
    // The registry creates the Config from its type id, and HandleObject then reaches the object
    // inside the value, so the entry is stored in the very Config being measured.
    ASSERT_TRUE(held.Init(316));
    const std::int64_t empty = held.GetMemoryUsage();
    typeops::HandleObject<Config>(held.GetHeapPtr())->Store("key", f);
    EXPECT_GT(held.GetMemoryUsage(), empty);

    UIStyle scaled;
    scaled.ApplyScale(1.5f, s);
    EXPECT_EQ(scaled.Margin, (TVector2<float>{5, 5})) << "4.5 rounds up";
    EXPECT_EQ(scaled.PaddingText, (TVector2<float>{6, 0})) << "not scaled";
    // Scaling starts from s, not from the current figures, so repeated calls do not add up. A
    // field of 3 gives 1.5, rounded to 2, whereas starting from the already scaled 5 would give
    // 2.5, rounded to 3.
    scaled.ApplyScale(0.5f, s);
    EXPECT_EQ(scaled.Padding, (TVector2<float>{2, 2}));
    EXPECT_EQ(scaled.Scale, 0.5f);
}

// A Config held by the type registry reports the size of a Config, and each entry adds
// the size of a map entry, its key's bytes and the value's own dynamic size.
// 24 bytes for the Config, and per entry its key, 48 and the value's 16-byte holder
// plus what the value owns (a float owns nothing): 24 + 3 + 48 + 16 = 91.
TEST(UIConfigTest, MemorySizeIsAConfigPlusItsEntries) {
    test::EnsureUITypes();
    YQAny held;
    ASSERT_TRUE(held.Init(316));
    EXPECT_EQ(held.GetMemoryUsage(), 24) << "an empty Config";
    YQAny value;
    value.Set(0.25f);
    // The total of 91 below holds just for a value that owns nothing, so this is made sure of
    // first.
    ASSERT_EQ(value.GetMemoryUsage(), 0);
    typeops::HandleObject<Config>(held.GetHeapPtr())->Store("abc", value);
    EXPECT_EQ(held.GetMemoryUsage(), 91) << "one entry under a key of three bytes";
}

TEST(UIAtlasTest, RebuildLookupsAndFonts) {
    Atlas a;
    a.size = {512, 256};
    // Pointers from AddGlyph stay valid while more glyphs are added and through Rebuild, which the
    // comparisons below rely on.
    UIGlyph* sdf = a.AddGlyph();
    sdf->name = "solid";
    sdf->mode = 1;
    sdf->pxRange = 4;
    sdf->size = {10, 10};
    sdf->texCoords = {0.5f, 0.5f, 0.6f, 0.6f};
    UIGlyph* plain = a.AddGlyph();
    plain->name = "solid";
    plain->size = {10, 10};
    a.Rebuild();
    EXPECT_EQ(a.GetGlyph("solid"), sdf) << "the first of a name wins";
    EXPECT_EQ(a.FindGlyphsByName("solid").size(), 2u);
    EXPECT_EQ(a.GetGlyph("none"), nullptr);
    // With mode 1 and a range of 4 the glyph gets 3 pixels on each side, 10 + 2 x 3 = 16, while
    // the plain one gets 1, 10 + 2 x 1 = 12. The texture coordinates move by the same pixels
    // divided by the atlas size, 3 / 512 across and 3 / 256 down. The inner rectangle goes one
    // pixel inward instead.
    EXPECT_EQ(sdf->quadSize, (TVector2<std::int32_t>{16, 16}));
    EXPECT_FLOAT_EQ(sdf->quadUV.p1.x, 0.5f - 3.0f / 512);
    EXPECT_FLOAT_EQ(sdf->quadUV.p2.y, 0.6f + 3.0f / 256);
    EXPECT_FLOAT_EQ(sdf->innerUV.p1.x, 0.5f + 1.0f / 512);
    EXPECT_EQ(plain->quadSize, (TVector2<std::int32_t>{12, 12}));
    EXPECT_EQ(sdf->texture, nullptr) << "no texture asset";
    // Sizes and ranges from a replaced atlas: no overflow, padded sizes kept in range.
    UIGlyph* huge = a.AddGlyph();
    huge->mode = 1;
    huge->pxRange = 3e9f;
    // Padding added to the largest integer would overflow, which is undefined for signed numbers
    // in C++, so the sum has to stop at the limit.
    huge->size = {INT32_MAX, INT32_MIN};
    a.Rebuild();
    EXPECT_EQ(huge->quadSize.x, INT32_MAX);

    // Fonts: the later glyph of a code point wins; U+FFFD stands in from 32 up.
    Atlas f;
    // Adds a glyph under the font name the test looks for. The descent is the same for all of
    // them, so the font's descender is -3 whichever glyph supplies it.
    auto add = [&](std::uint32_t cp, float adv) {
        UIGlyph* g = f.AddGlyph();
        g->name = "Inter";
        g->codePoint = cp;
        g->advance = adv;
        g->descendY = -3;
        return g;
    };
    add('A', 1);
    // This second 'A' replaces the first in the font, the opposite of the lookup by name in the
    // atlas, where the first glyph wins.
    const UIGlyph* later = add('A', 2);
    add(0xFFFD, 3);
    f.Rebuild();
    UIFont font(false, 40, "Inter", L"");
    font.CollectGlyphs(f);
    EXPECT_EQ(font.FindGlyph('A'), later);
    EXPECT_EQ(font.descender, -3.0f);
    EXPECT_EQ(font.FindGlyph(10), nullptr) << "control characters get no stand-in";
    // 0x4E2D is not in the atlas, so the glyph of 0xFFFD is returned in its place, whereas 10 lies
    // below 32 and gives null.
    ASSERT_NE(font.FindGlyph(0x4E2D), nullptr);
    EXPECT_EQ(font.FindGlyph(0x4E2D)->codePoint, 0xFFFDu);
    UIFont empty(true, 40, "InterB", L"");
    empty.CollectGlyphs(f);
    EXPECT_EQ(empty.FindGlyph('A'), nullptr);
}

// Builds an atlas record field by field, so that older versions and false counts can be made. The
// names argument is the count written into the record, but at most two strings follow it: a count
// of 3 promises one more name than the data holds. Below version 2 the names are left out
// altogether.
std::string AtlasBytes(std::uint16_t version, std::uint32_t names) {
    Atlas a;
    a.size = {64, 32};
    UIGlyph* g = a.AddGlyph();
    g->name = "check";
    g->codePoint = 7;
    g->mode = 1;
    g->pxRange = 5;
    XFile out;
    out.SaveTypeVer(Atlas::kTypeId, version);
    out.Save(a.size);
    a.texture.XFileWrite(out);
    g->Save(out);
    out.Save(std::uint16_t(0));
    if (version >= 2) {
        out.Save(names);
        for (std::uint32_t i = 0; i < names && i < 2; ++i)
            out.SaveString(i == 0 ? "check" : "arrow down");
    }
    return out.Data();
}

TEST(UIAtlasTest, BinaryRecordsAtEveryVersionAndCutShort) {
    test::EnsureUITypes();
    for (std::uint16_t version = 0; version <= 2; ++version) {
        XFile in(AtlasBytes(version, 2));
        Atlas a;
        a.Load(in);
        EXPECT_EQ(a.size, (TVector2<std::int32_t>{64, 32})) << version;
        ASSERT_EQ(a.Glyphs.size(), 1u) << version;
        EXPECT_EQ(a.Glyphs[0]->pxRange, 5.0f);
        // Names exist from version 2 on, so older records have to load with an empty list and not
        // fail for lack of it.
        EXPECT_EQ(a.GlyphNames.size(), version >= 2 ? 2u : 0u) << version;
        EXPECT_NE(a.GetGlyph("check"), nullptr) << "rebuilt after reading";
    }
    struct Bad {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // The record starts with the type id, and the version sits at byte 2. Changing that byte alone
    // gives a version error, and changing byte 0 gives a type error, so the two messages can be
    // told apart.
    std::string v3 = AtlasBytes(2, 0);
    v3[2] = 3;
    std::string tag = AtlasBytes(2, 0);
    tag[0] = static_cast<char>(316 & 0xFF);
    const Bad bad[] = {
        {"version 3", v3, "XFile: LoadTypeVer: Serializable version mismatch."},
        {"tag 316", tag, "XFile: LoadTypeVer: Serializable type mismatch."},
        {"a name count past the data", AtlasBytes(2, 0x7FFFFFFF), "XFile: File data load failed."},
        {"more names than there are", AtlasBytes(2, 3), "XFile: File data load failed."},
    };
    for (const Bad& b : bad) {
        XFile in(b.bytes);
        Atlas a;
        // A size that differs from the record's {64, 32} shows whether a failed Load has already
        // written into the atlas.
        a.size = {1, 1};
        try {
            a.Load(in);
            // Reached just when Load did not throw, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << b.what;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), b.error) << b.what;
        }
        EXPECT_EQ(a.size, (TVector2<std::int32_t>{1, 1})) << "nothing half-applied: " << b.what;
        EXPECT_TRUE(a.Glyphs.empty()) << b.what;
    }
    const std::string full = AtlasBytes(2, 2);
    // Each shorter prefix is tried, from no bytes at all to one byte less than the full record, so
    // a cut inside any field is covered.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        XFile in(full.substr(0, cut));
        Atlas a;
        EXPECT_THROW(a.Load(in), std::runtime_error) << cut;
        EXPECT_TRUE(a.Glyphs.empty()) << cut;
    }
    // Glyph records: versions 0 to 3, cut short.
    UIGlyph g;
    g.name = "x";
    g.mode = 1;
    g.pxRange = 2;
    XFile out;
    g.Save(out);
    for (std::size_t cut = 0; cut < out.Size(); ++cut) {
        XFile in(out.Data().substr(0, cut));
        UIGlyph h;
        EXPECT_THROW(h.Load(in), std::runtime_error) << cut;
        EXPECT_EQ(h.name, "") << cut;
    }
    // Turns the written glyph into a version 2 record: the version byte becomes 2, and the last
    // five bytes, which that version does not have, are cut off. The mode of 1 that was saved must
    // not turn up in the glyph read back.
    XFile v2 = out;
    v2.Data()[2] = 2;
    v2.Data().resize(v2.Size() - 5);
    UIGlyph old;
    old.Load(v2);
    EXPECT_EQ(old.mode, 0) << "version 2 has no mode";
    EXPECT_EQ(old.name, "x");
}

TEST(UIAtlasTest, KeyedRecordsAndTheTypeRegistry) {
    test::EnsureUITypes();
    std::shared_ptr<Atlas> a = test::MakeTestAtlas();
    XNode node;
    // Clear with false leaves the node ready for writing, and with true for reading, so the same
    // Serialize call goes in the direction the node says.
    node.Clear(false);
    a->Serialize(node);
    ASSERT_NE(node.FindChild("Glyphs"), nullptr);
    EXPECT_EQ(node.FindChild("Glyphs")->ChildCount(), a->Glyphs.size());
    test::SetReading(node);
    Atlas b;
    b.Serialize(node);
    EXPECT_EQ(b.Glyphs.size(), a->Glyphs.size());
    EXPECT_EQ(b.GlyphNames, a->GlyphNames);
    EXPECT_NE(b.GetGlyph("solid"), nullptr);
    // One glyph from the middle of the list stands for the rest: its position and its fields have
    // to survive the trip.
    EXPECT_EQ(b.Glyphs[5]->advance, a->Glyphs[5]->advance);
    EXPECT_EQ(b.Glyphs[5]->pxRange, 4.0f);

    XNode empty;
    empty.Clear(false);
    Atlas none;
    none.Serialize(empty);
    ASSERT_NE(empty.FindChild("GlyphNames"), nullptr) << "written even when empty";
    XNode reading;
    reading.Clear(true);
    // The atlas b still holds the glyphs read above, so this also shows that reading replaces the
    // old content and does not add to it.
    b.Serialize(reading);
    EXPECT_TRUE(b.Glyphs.empty()) << "no Glyphs key: no glyphs";

    // As a value of the registry: written with its type id, read back whole.
    YQAny v;
    ASSERT_TRUE(v.Init(Atlas::kTypeId));
    XFile out;
    // The value writes its type id along with the content, so the empty value below can find out
    // from the record what to create.
    v.XFileWrite(out);
    XFile in(out.Data());
    YQAny back;
    back.XFileRead(in);
    EXPECT_EQ(back.GetTypeId(), Atlas::kTypeId);
    AssetLinkSet links;
    back.CollectAssetLinks(links);
    EXPECT_EQ(links.Size(), 0u) << "an empty link is no reference";
    EXPECT_GT(back.GetMemoryUsage(), 0);
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// The memory lines: the atlas with its fonts' glyph tables, and the process-wide
// configuration with what its entries hold.
TEST(UIStatsTest, FontsAtlasAndConfigurationAreCounted) {
    test::EnsureUITypes();
    UI ui;
    std::map<std::string, double> bare;
    // A first reading without an atlas is kept as the base, since the fonts' own figure may not be
    // zero.
    ui.AddStats(bare);
    ASSERT_TRUE(bare.count("UI Fonts/Atlas"));
    ASSERT_TRUE(bare.count("Config (UI)"));
    const auto atlas = test::MakeTestAtlas();
    ui.SetAtlas(atlas);
    std::map<std::string, double> withAtlas;
    ui.AddStats(withAtlas);
    EXPECT_GE(withAtlas["UI Fonts/Atlas"], bare["UI Fonts/Atlas"] + static_cast<double>(atlas->GetMemorySize()))
        << "the atlas and the fonts' glyph tables";

    Config& cfg = Config::Instance();
    static int run = 0; // a key no earlier run in the process stored
    // Storing under a key that exists would replace its entry and the figure might not grow. The
    // counter keeps the key new when the test is repeated within one process.
    const std::string key = "stats-probe-" + std::to_string(++run);
    YQAny text;
    text.Set(std::string("v"));
    cfg.Store(key, std::move(text));
    std::map<std::string, double> withEntry;
    ui.AddStats(withEntry);
    // Strictly more than the key's length is asked for, so a figure that counted just the key's
    // bytes would fail.
    EXPECT_GT(withEntry["Config (UI)"], withAtlas["Config (UI)"] + static_cast<double>(key.size()))
        << "an entry counts its map node and key";
}

TEST(UIStatsTest, TheMemoryReportCountsWindowsFontsAndEachConfigEntry) {
    test::EnsureUITypes();
    UI ui;
    MemoryReport empty;
    ui.AddStats(empty);
    EXPECT_EQ(empty.uiBytes, sizeof(UI)) << "no windows: the UI record alone";
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    for (int i = 0; i < 10; ++i)
        w->AddChild<Label>();
    MemoryReport withWindow;
    ui.AddStats(withWindow);
    // The children are part of the window's own sum, so the ten labels need no extra term here.
    EXPECT_EQ(withWindow.uiBytes, sizeof(UI) + w->ComputeMemorySize());
    EXPECT_EQ(withWindow.bytes["UI Fonts/Atlas"], ui.FontAtlasBytes());

    Config& cfg = Config::Instance();
    const std::uint64_t before = withWindow.bytes["Config (UI)"];
    static int run = 0; // a key no earlier run in the process stored
    const std::string key = "report-probe-" + std::to_string(++run);
    YQAny text;
    text.Set(std::string("value"));
    // The size is taken before the value is moved into the configuration, because a moved-from
    // value no longer tells what it held.
    const std::int64_t own = text.GetMemoryUsage();
    cfg.Store(key, std::move(text));
    MemoryReport withEntry;
    ui.AddStats(withEntry);
    // For the key "report-probe-1", 14 bytes long, the entry adds 14 + 48 + 16 = 78 and the bytes
    // the string owns. A size below zero is counted as 0, since the sum is unsigned.
    EXPECT_EQ(withEntry.bytes["Config (UI)"], before + key.size() + 48 + 16 + std::uint64_t(own > 0 ? own : 0))
        << "an entry adds its key, 48, 16 for the value's holder and what the value owns";
    EXPECT_EQ(withEntry.GetAllBytes()["UI"], withEntry.uiBytes);
}

TEST(UIStatsTest, TheMemoryReportHoldsEachWindowAndItsDrawList) {
    test::EnsureUITypes();
    UI ui;
    ui.SetAtlas(test::MakeTestAtlas());
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    for (int i = 0; i < 3; ++i)
        w->AddChild<Label>()->SetText("row");
    // The window's own bytes: 360 without a scroll area, 456 with one, and what its draw
    // list holds once it has one.
    EXPECT_EQ(w->MemoryUsage(), 360u + (w->draw.list ? w->draw.list->MemorySize() : 0u));
    // Turning on scrolling gives the window a scroll area, which accounts for 456 - 360 = 96
    // bytes. The window is updated and laid out before its draw list is rebuilt, and the list's
    // size is read after that.
    w->SetScrollY(true);
    ui.Update(800, 600);
    ui.LayoutWindows();
    w->RebuildDrawList();
    ASSERT_TRUE(w->draw.list);
    const std::size_t listBytes = w->draw.list->MemorySize();
    // More than the bare record, because what the list has allocated for its content counts too.
    EXPECT_GT(listBytes, sizeof(UIDrawList));
    EXPECT_EQ(w->MemoryUsage(), 456u + listBytes);
    std::size_t labels = 0;
    for (const auto& c : w->GetChildren())
        labels += c->ComputeMemorySize();
    // The full sum is the frame, 40 for each Lua event, a fixed 344, the window's own 456 with its
    // draw list, and the labels. A member added to one of these types can shift the fixed numbers.
    EXPECT_EQ(w->ComputeMemorySize(),
              w->frame.ComputeMemorySize(w.get()) + 40 * w->luaEvents.size() + 344 + 456 + listBytes + labels);
    MemoryReport withList;
    ui.AddStats(withList);
    EXPECT_EQ(withList.uiBytes, sizeof(UI) + w->ComputeMemorySize()) << "the report holds the window and its list";
    ui.Shutdown();
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// "UI Fonts/Atlas" counts the glyph texture only once it is loaded: asking for the
// figure loads nothing, so an atlas whose texture is not loaded adds nothing for it.
TEST(UIStatsTest, FontsAtlasBytesLoadNoGlyphTexture) {
    test::EnsureUITypes();
    UI ui;
    const auto atlas = test::MakeTestAtlas();
    ui.SetAtlas(atlas);
    // Taken while the atlas has no texture link, so that the figure after linking can be compared
    // with it.
    const std::size_t without = ui.FontAtlasBytes();
    // The asset has a type and an id but no value, the state of a texture that is known and not
    // loaded. If asking for the figure loaded it, the value would no longer be empty.
    auto textureAsset = std::make_shared<Asset>();
    textureAsset->type = 901;
    textureAsset->id = Guid::FromString("000000000000000000000000000000b1");
    atlas->texture = AssetLink(textureAsset);
    EXPECT_EQ(ui.FontAtlasBytes(), without);
    EXPECT_FALSE(textureAsset->value.HasValue()) << "nothing is loaded for the figure";
    atlas->texture = AssetLink();
}

} // namespace
} // namespace yq::ui
