// Script files of windows: the names that may become files in the UI folder, the file a
// window without a script gets, and which files the code editor is asked to open (the
// editor is replaced by a hook that records the request).

#include "MUI/UITypes.h"
#include "UITestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/TempDir.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/System/CodeEditors.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace yq::ui {
namespace {

// Each test gets a temporary folder laid out like a small installation: a data folder with its UI
// folder, a tessary, and a folder outside both. The constructor writes the files, registers the
// asset sources, starts the UI, hooks the code editor and exposes the UI to a Lua state as the
// global "ui". Tests then call the UI directly or through Lua and compare the files on disk and
// the requests recorded in opened_. The hook and the sources are process-wide, so the destructor
// takes them back.
class UIScriptFilesTest : public ::testing::Test {
protected:
    UIScriptFilesTest() {
        test::EnsureUITypes();
        // The two templates differ in text so that a test can tell which one a new file came from:
        // this one is used by AutoCreateLuaFileForWindow, the one in LuaSys by OpenWindowLuaFile.
        Write("Data/UI/New Window Template.lua", "-- template\nreturn self\n");
        Write("Data/UI/Existing.lua", "-- existing\n");
        Write("Data/LuaSys/Template for Script.lua", "-- script template\n");
        Write("Tessary/Scripts/game.lua", "-- game\n");
        Write("Outside/secret.lua", "-- not to be opened\n");
        Assets::AddSource(dir_.Str("Data/UI"), "UI", false, false, false, true);
        Assets::AddSource(dir_.Str("Data"), "App Data", false, false, false, true);
        Assets::AddSource(dir_.Str("Tessary"), "Tessary-Client", false, false, false, true);
        ui_.Init(dir_.Str("Data"));
        // The hook captures this fixture, so it must be removed before the fixture goes. Returning
        // true reports the file as opened, and no editor starts.
        system::editors::SetOpenHook([this](const FilePath& path, std::int32_t line) {
            opened_.emplace_back(path.ToUTF8(), line);
            return true;
        });
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        LuaReg_MathValues(L_);
        UI::LuaReg(L_, true);
        // Lua gets a pointer to the member, not a UI of its own, so script calls and direct calls
        // act on the same object.
        lua::Push(L_, &ui_);
        lua_setglobal(L_, "ui");
    }
    ~UIScriptFilesTest() override {
        // Closing the state finalises the values scripts still hold, so it happens in the
        // destructor's body, while ui_ is still alive.
        lua_close(L_);
        system::editors::SetOpenHook({});
        Assets::ClearSources();
    }
    // Missing parent folders are created first. A failed ASSERT leaves only this helper; the
    // calling test goes on with the failure recorded.
    void Write(const char* rel, const std::string& text) {
        FileSystem::CreateDir((dir_ / rel).GetParent());
        ASSERT_TRUE(FileStream::WriteTextFile(dir_ / rel, text));
    }
    // The result of the read is not checked here, so tests that need a file to be absent ask
    // std::filesystem::exists instead.
    std::string Read(const char* rel) {
        std::string text;
        FileStream::ReadTextFile(dir_ / rel, text);
        return text;
    }
    // Returns the script's error text; the tests take an empty string as success.
    std::string Run(const std::string& code) { return test::RunLua(L_, code); }

    // Declared before ui_, so the folder is destroyed after the UI that was started on it.
    yq::test::TempDir dir_;
    UI ui_;
    lua_State* L_ = nullptr;
    std::vector<std::pair<std::string, int>> opened_;
};

TEST(UIScriptFileNames, WindowNamesThatMayNameAFile) {
    // Separators, a drive colon, control characters and two dots in a row anywhere are refused,
    // even in "dots..inside". A single leading dot and letters outside ASCII are allowed.
    const std::pair<const char*, bool> cases[] = {
        {"Inventory", true},      {"My Window 2", true}, {"Größe", true},     {"", false},
        {"../Escape", false},     {"..", false},         {"a/b", false},      {"a\\b", false},
        {"C:Window", false},      {"tab\there", false},  {"line\nbreak", false}, {"del\x7f", false},
        {"dots..inside", false},  {".hidden", true},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(UI::IsSafeWindowFileName(name), safe) << name;
}

TEST(UIScriptFileNames, HandlerNamesThatAreLuaIdentifiers) {
    // A handler name is written into Lua source as "function self:Name(", so it must be an ASCII
    // identifier that does not start with a digit and is no reserved word. Even a newline at the
    // end is refused.
    const std::pair<const char*, bool> cases[] = {
        {"PressOK", true},   {"_private", true}, {"Set2", true},    {"", false},
        {"2Set", false},     {"Press OK", false}, {"Press(", false}, {"end", false},
        {"function", false}, {"a.b", false},     {"x\n", false},    {"Ünicode", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(UI::IsLuaIdentifier(text), ok) << text;
}

TEST_F(UIScriptFilesTest, AWindowWithoutAScriptGetsItsFileInTheUIFolderOnly) {
    struct Case {
        const char* name;
        bool assigned;
        const char* file; // relative to the temporary folder; the text it must hold
        const char* text;
    };
    // For refused names the file is the place the name would lead to if it were simply joined to
    // the UI folder: "../Escape" would land in Data/Escape.lua. A null text means that nothing may
    // exist there. The secret file exists already, so its unchanged text is the proof. "Existing"
    // shows that a file already present is linked and not overwritten by the template.
    const Case cases[] = {
        {"Fresh", true, "Data/UI/Fresh.lua", "-- template\nreturn self\n"},
        {"Existing", true, "Data/UI/Existing.lua", "-- existing\n"},
        {"../Escape", false, "Data/Escape.lua", nullptr},
        {"../../Outside/secret", false, "Outside/secret.lua", "-- not to be opened\n"},
        {"Sub/Window", false, "Data/UI/Sub/Window.lua", nullptr},
        {"C:Drive", false, "Data/UI/C:Drive.lua", nullptr},
        {"", false, "Data/UI/.lua", nullptr},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Window> w = ui_.CreateWindow(c.name);
        ASSERT_TRUE(w);
        EXPECT_EQ(ui_.AutoCreateLuaFileForWindow(*w), c.assigned) << c.name;
        EXPECT_EQ(!w->luaFile.id.IsNil(), c.assigned) << c.name;
        if (c.text)
            EXPECT_EQ(Read(c.file), c.text) << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists((dir_ / c.file).Native())) << c.name;
        if (c.assigned) {
            Asset* a = w->luaFile.GetAsset();
            ASSERT_NE(a, nullptr) << c.name;
            // Both paths are normalised, so that a different spelling of the same place does not
            // count as a difference.
            EXPECT_EQ(FilePath::FromUtf8(a->fullPath).Normalize().ToUTF8(), (dir_ / c.file).Normalize().ToUTF8());
            // A window that has its script keeps it.
            EXPECT_FALSE(ui_.AutoCreateLuaFileForWindow(*w)) << c.name;
        }
        ui_.DestroyWindow(w);
    }
    EXPECT_NE(Run("ui:AutoCreateLuaFileForWindow(nil)").find("UI::AutoCreateLuaFileForWindow: must specify window"),
              std::string::npos);
}

TEST_F(UIScriptFilesTest, OnlyFilesOfTheUIFolderAndTheTessaryOpen) {
    struct Case {
        std::string path;
        const char* opened; // relative to the temporary folder; nullptr: refused
        int line;
    };
    // Relative paths are looked up in the registered sources, so "Scripts/game.lua" is found in
    // the tessary and "UI/Existing.lua" in the data folder. The path that begins with Data/UI and
    // climbs out through ".." shows that comparing the beginning of the text is not enough: the
    // place it finally names decides.
    const Case cases[] = {
        {"Scripts/game.lua", "Tessary/Scripts/game.lua", 7},
        {"UI/Existing.lua", "Data/UI/Existing.lua", 7},
        {dir_.Str("Data/UI/Existing.lua"), "Data/UI/Existing.lua", 7},
        {dir_.Str("Outside/secret.lua"), nullptr, 0},
        {dir_.Str("Data/UI/../../Outside/secret.lua"), nullptr, 0},
        {"LuaSys/Template for Script.lua", nullptr, 0}, // the data folder, outside the UI folder
        {"/etc/passwd", nullptr, 0},
        {"Scripts/missing.lua", nullptr, 0},
    };
    for (const Case& c : cases) {
        opened_.clear();
        lua_settop(L_, 0);
        lua_getglobal(L_, "ui");
        lua_getfield(L_, -1, "OpenLuaFile");
        // The stack holds ui and then the method; the swap puts the function below its self
        // argument. With the path and the line that makes three arguments. Pushing the path as a
        // value avoids quoting it in Lua source.
        lua_insert(L_, -2);
        lua_pushlstring(L_, c.path.data(), c.path.size());
        lua_pushinteger(L_, 7);
        // A refused path is not a Lua error: the call must succeed in every case, and a refusal
        // shows only in opened_ staying empty.
        ASSERT_EQ(lua_pcall(L_, 3, 0, 0), LUA_OK) << lua_tostring(L_, -1);
        if (c.opened) {
            ASSERT_EQ(opened_.size(), 1u) << c.path;
            EXPECT_EQ(FilePath::FromUtf8(opened_[0].first).Normalize().ToUTF8(),
                      (dir_ / c.opened).Normalize().ToUTF8())
                << c.path;
            EXPECT_EQ(opened_[0].second, c.line) << c.path;
        } else {
            EXPECT_TRUE(opened_.empty()) << c.path;
        }
    }
}

TEST_F(UIScriptFilesTest, AWindowsScriptOpensAtItsThirdLineAndIsMadeOnlyWhenAsked) {
    std::shared_ptr<Window> w = ui_.CreateWindow("Made");
    lua::Push(L_, w);
    lua_setglobal(L_, "w");
    // Leaving out the second argument means no creation, so a window without a script opens
    // nothing.
    ASSERT_EQ(Run("ui:OpenWindowLuaFile(w)"), "");
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(std::filesystem::exists((dir_ / "Data/UI/Made.lua").Native()));
    ASSERT_EQ(Run("ui:OpenWindowLuaFile(w, true)"), "");
    EXPECT_EQ(Read("Data/UI/Made.lua"), "-- script template\n");
    ASSERT_EQ(opened_.size(), 1u);
    // The line is a fixed 3 and does not depend on the text; this template has only one line.
    EXPECT_EQ(opened_[0].second, 3);
    // A name that cannot be a file makes and opens nothing.
    std::shared_ptr<Window> bad = ui_.CreateWindow("../../Outside/secret");
    lua::Push(L_, bad);
    lua_setglobal(L_, "bad");
    // The request for the first window is still recorded and would hide whether this call opened
    // anything.
    opened_.clear();
    ASSERT_EQ(Run("ui:OpenWindowLuaFile(bad, true)"), "");
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(Read("Outside/secret.lua"), "-- not to be opened\n");
    EXPECT_NE(Run("ui:OpenWindowLuaFile(nil)").find("UI::OpenLuaFile: must specify window"), std::string::npos);
}

// A window whose script asset lost its file on disk gets the file back from the
// template when asked to create it, and opens it at line 3; without create nothing
// is written or opened.
TEST_F(UIScriptFilesTest, AScriptAssetWhoseFileIsGoneIsMadeFromTheTemplateOnRequest) {
    Write("Data/UI/Gone.lua", "-- about to go\n");
    // The asset is recorded while the file exists and the file is removed afterwards, so the
    // window's link still resolves but points to nothing on disk.
    std::shared_ptr<Asset> gone = Assets::UpdateAssetByFile(dir_.Str("Data/UI/Gone.lua"), 1, "", Guid(), false);
    ASSERT_NE(gone, nullptr);
    std::shared_ptr<Window> w = ui_.CreateWindow("Gone");
    w->luaFile = AssetLink(gone);
    ASSERT_NE(w->luaFile.GetAsset(), nullptr);
    std::filesystem::remove((dir_ / "Data/UI/Gone.lua").Native());
    lua::Push(L_, w);
    lua_setglobal(L_, "w");
    ASSERT_EQ(Run("ui:OpenWindowLuaFile(w, false)"), "");
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(std::filesystem::exists((dir_ / "Data/UI/Gone.lua").Native()));
    ASSERT_EQ(Run("ui:OpenWindowLuaFile(w, true)"), "");
    // The file comes back with the template's text; its former content is not restored.
    EXPECT_EQ(Read("Data/UI/Gone.lua"), "-- script template\n");
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].second, 3);
}

// A lost script file is made again only where scripts are opened from: the UI folder
// and the client's tessary. An asset record naming any other place writes nothing.
TEST_F(UIScriptFilesTest, ALostScriptIsMadeAgainOnlyInTheUIFolderOrTheTessary) {
    Write("Outside/Gone.lua", "-- about to go\n");
    // With this folder registered as a source, its asset is found like the others, so the refusal
    // below comes from where the file lies and not from an unknown asset.
    Assets::AddSource(dir_.Str("Outside"), "Other", false, false, false, true);
    struct Case {
        const char* file;
        bool made;
    };
    const Case cases[] = {
        {"Data/UI/Lost.lua", true},
        {"Tessary/Scripts/Lost.lua", true},
        {"Outside/Gone.lua", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        opened_.clear();
        Write(c.file, "-- about to go\n");
        std::shared_ptr<Asset> a = Assets::UpdateAssetByFile(dir_.Str(c.file), 1, "", Guid(), false);
        ASSERT_NE(a, nullptr);
        std::shared_ptr<Window> w = ui_.CreateWindow("Lost");
        w->luaFile = AssetLink(a);
        // Removed only after the link is set, which leaves a valid asset without its file for each
        // case.
        std::filesystem::remove((dir_ / c.file).Native());
        lua::Push(L_, w);
        lua_setglobal(L_, "w");
        ASSERT_EQ(Run("ui:OpenWindowLuaFile(w, true)"), "");
        EXPECT_EQ(std::filesystem::exists((dir_ / c.file).Native()), c.made);
        if (c.made) {
            EXPECT_EQ(Read(c.file), "-- script template\n");
            ASSERT_EQ(opened_.size(), 1u);
            EXPECT_EQ(opened_[0].second, 3);
        } else {
            EXPECT_TRUE(opened_.empty());
        }
        ui_.DestroyWindow(w);
    }
}

TEST_F(UIScriptFilesTest, HandlersAreFoundOrAddedUnderLuaIdentifiersOnly) {
    const std::string script = "local self = {}\nfunction self:PressOK(w)\n  done = true\nend\n\nreturn self\n";
    Write("Data/UI/Handlers.lua", script);
    Write("Data/UI/NoReturn.lua", "local self = {}\n");
    std::shared_ptr<Asset> handlers = Assets::UpdateAssetByFile(dir_.Str("Data/UI/Handlers.lua"), 1, "", Guid(), false);
    std::shared_ptr<Asset> noReturn = Assets::UpdateAssetByFile(dir_.Str("Data/UI/NoReturn.lua"), 1, "", Guid(), false);
    ASSERT_TRUE(handlers && noReturn);
    std::shared_ptr<Window> w = ui_.CreateWindow("Handlers");
    w->luaFile = AssetLink(handlers);
    std::shared_ptr<Widget> button = w->AddByType(301);
    ASSERT_TRUE(button);
    struct Case {
        const char* widgetName;
        const char* func;
        const char* event;
        const char* error;   // "" when it opens
        const char* handler; // the handler the widget is bound to afterwards ("" for none)
        bool stubAdded;
    };
    // An empty func has the name built from the event and the widget: "wOK" loses its leading w,
    // so OnPress gives PressOK and OnValueChange gives SetOK. A widget called just "w" keeps it,
    // and one without a name becomes UnnamedWidget. A func that is given is used as it stands,
    // binds nothing, and its event is not checked, as "Custom" shows. Names that carry Lua code
    // are refused, whether they come from func or from the widget.
    const Case cases[] = {
        {"wOK", "", "OnPress", "", "PressOK", false},
        {"wOK", "", "OnValueChange", "", "SetOK", true},
        {"w", "", "OnPress", "", "Pressw", true},
        {"", "", "OnMouseMove", "", "MouseMoveUnnamedWidget", true},
        {"wOK", "Custom", "NoSuchEvent", "", "", true},
        {"wOK", "", "NoSuchEvent", "Widget:SetEvent: invalid event type", "", false},
        {"wOK", "evil()\nos.exit", "OnPress", "UI::OpenLuaFile: invalid handler name: evil()", "", false},
        {"w(x) end os.exit() function y", "", "OnPress", "UI::OpenLuaFile: invalid handler name", "", false},
        {"wOK", "end", "OnPress", "UI::OpenLuaFile: invalid handler name: end", "", false},
    };
    for (const Case& c : cases) {
        // An earlier case may have added a stub or a binding, so each one starts from the original
        // script and no events.
        ASSERT_TRUE(FileStream::WriteTextFile(dir_ / "Data/UI/Handlers.lua", script));
        button->name = c.widgetName;
        button->luaEvents.clear();
        opened_.clear();
        const std::string error = ui_.OpenLuaFileAtWidgetFunction(*button, c.func, c.event);
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.widgetName << " " << c.func << " -> " << error;
            EXPECT_TRUE(opened_.empty());
            // An error must leave the script exactly as it was, with no half-written stub.
            EXPECT_EQ(Read("Data/UI/Handlers.lua"), script);
            continue;
        }
        EXPECT_EQ(error, "") << c.func;
        // Cases that bind nothing but still open, such as "Custom", are looked up by the func they
        // passed.
        const std::string name = *c.handler ? c.handler : c.func;
        if (*c.handler) {
            ASSERT_EQ(button->luaEvents.size(), 1u) << name;
            EXPECT_EQ(button->luaEvents[0].func, name);
        } else {
            EXPECT_TRUE(button->luaEvents.empty());
        }
        const std::string text = Read("Data/UI/Handlers.lua");
        EXPECT_EQ(text != script, c.stubAdded) << name;
        // The parenthesis is part of the search so that a longer name with the same beginning does
        // not match.
        const std::size_t at = text.find("function self:" + name + "(");
        ASSERT_NE(at, std::string::npos) << name;
        // In Lua a return must be the last statement of its block, so a stub placed after it would
        // keep the script from loading.
        EXPECT_LT(at, text.rfind("return self")) << name;
        int line = 1;
        for (std::size_t i = 0; i < at; ++i)
            line += text[i] == '\n';
        ASSERT_EQ(opened_.size(), 1u) << name;
        EXPECT_EQ(opened_[0].second, line + 1) << name;
    }
    // A script without "return self" is left as it is and opens at line 0.
    w->luaFile = AssetLink(noReturn);
    opened_.clear();
    // Success is reported even though no handler was found or added; the empty string only says
    // that the file was opened.
    EXPECT_EQ(ui_.OpenLuaFileAtWidgetFunction(*button, "Missing", "OnPress"), "");
    EXPECT_EQ(Read("Data/UI/NoReturn.lua"), "local self = {}\n");
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].second, 0);
}

} // namespace
} // namespace yq::ui
