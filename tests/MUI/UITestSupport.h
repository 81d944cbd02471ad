#pragma once
// Shared set-up of the UI tests: the registered types, and a UI holding a small atlas
// whose three fonts have every printable ASCII character and U+FFFD (each 10 x 20
// texels, advance 10 at base size 40) and whose icons are "solid" and "framehl".

#include "Core/CoreTypes.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQType.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace yq::ui::test {

inline void EnsureUITypes() {
    static const bool registered = [] {
        try {
            YQTypeBuildNameMaps();
            RegisterCoreTypes();
        } catch (const std::exception&) {
        }
        try {
            UI::RegisterTypes();
        } catch (const std::exception&) {
        }
        return true;
    }();
    (void)registered;
}

// The error a widget's binary record load raises, "" when it loads.
inline std::string LoadError(Widget& w, const std::string& bytes) {
    XFile in(bytes);
    try {
        w.Load(in);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Turns a written node tree into one that reads.
inline void SetReading(XNode& node, int depth = 0) {
    node.readMode = 1;
    if (depth < 64)
        for (auto& c : node.children)
            SetReading(*c, depth + 1);
}

inline std::shared_ptr<Atlas> MakeTestAtlas() {
    auto atlas = std::make_shared<Atlas>();
    atlas->size = {512, 256};
    auto add = [&](const std::string& name, std::uint32_t cp, float advance) {
        UIGlyph* g = atlas->AddGlyph();
        g->name = name;
        g->codePoint = cp;
        g->size = {10, 20};
        g->texCoords = {0.1f, 0.1f, 0.2f, 0.2f};
        g->mode = 1;
        g->pxRange = 4.0f;
        g->bearing = {0.0f, -16.0f};
        g->advance = advance;
        g->descendY = -8.0f;
    };
    for (const char* font : {"Inter", "InterB", "Game"}) {
        for (std::uint32_t c = 32; c < 127; ++c)
            add(font, c, 10.0f);
        add(font, 0xFFFD, 10.0f);
        add(font, 9, 20.0f); // a tab glyph, two characters wide
    }
    add("solid", 0, 0.0f);
    add("framehl", 0, 0.0f);
    atlas->GlyphNames = {"framehl", "solid"};
    atlas->Rebuild();
    return atlas;
}

// Runs a chunk of Lua; the error text, or empty when it ran.
inline std::string RunLua(lua_State* L, const std::string& code) {
    std::string error;
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
        const char* text = lua_tostring(L, -1);
        error = text ? text : "(error value is not a text)";
        lua_pop(L, 1);
    }
    return error;
}

// Readies `ui` at scale 1 on a 1000 x 800 screen with the test atlas, and makes a window
// without a header at (0, 0) of a fixed size in units with no padding: a layout test's
// window, whose children's places are then plain sums.
inline std::shared_ptr<Window> MakeFixedLayoutWindow(UI& ui, TVector2<float> size) {
    ui.SetAtlas(MakeTestAtlas());
    ui.Update(1000, 800);
    ui.ApplyScale(1.0f);
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    w->SetHeader(false);
    w->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
    w->frame.SetSize(size, UISizeType::Units, UISizeType::Units);
    w->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
    return w;
}

// A UI with the test atlas and one window holding one label.
struct TestUI {
    TestUI() {
        EnsureUITypes();
        ui.SetAtlas(MakeTestAtlas());
        window = ui.CreateWindow("test");
        label = window->AddChild<Label>();
        window->dirty = false;
        window->transformDirty = false;
    }
    // Whether the window was marked since the last call (and clears the marks): for a
    // layout, or (TakeMark) for a layout or a new draw list alone.
    bool TakeDirty() { return TakeMark() != Mark::None; }
    enum class Mark { None, Paint, Layout };
    Mark TakeMark() {
        const Mark m = window->dirty ? Mark::Layout : (window->paintDirty ? Mark::Paint : Mark::None);
        window->dirty = false;
        window->paintDirty = false;
        return m;
    }
    UI ui;
    std::shared_ptr<Window> window;
    std::shared_ptr<Label> label;
};

// Box and leaf classes whose records hold only their tag and the base record (no fields
// of the panel's or the button's own), for tests of the base record and its nesting,
// and the factory entries that create them while a RecFactories lives.
class RecBox : public Panel {
public:
    using Panel::Panel;
    void Save(XFile& out) const override {
        out.SaveTypeVer(303, 1);
        Widget::Save(out);
    }
    void Load(XFile& in) override {
        in.LoadTypeVer(303, 1);
        Widget::Load(in);
    }
};
class RecLeaf : public Button {
public:
    using Button::Button;
    void Save(XFile& out) const override {
        out.SaveTypeVer(301, 1);
        Widget::Save(out);
    }
    void Load(XFile& in) override {
        in.LoadTypeVer(301, 1);
        Widget::Load(in);
    }
};

struct RecFactories {
    RecFactories()
        : box(Widget::SetFactory(303, [](Widget& p) -> std::shared_ptr<Widget> {
              return std::make_shared<RecBox>(nullptr, &p);
          })),
          leaf(Widget::SetFactory(301, [](Widget& p) -> std::shared_ptr<Widget> {
              return std::make_shared<RecLeaf>(nullptr, &p);
          })) {
        EnsureUITypes();
    }
    ~RecFactories() {
        Widget::SetFactory(303, box);
        Widget::SetFactory(301, leaf);
    }
    Widget::Factory box, leaf;
};

} // namespace yq::ui::test
