// YQ:GetScript and YQ:GetFolders: files and folders of the calling state's side. A
// client's state runs servers' scripts, so GetScript must never read outside the two
// script folders, whatever form the name takes.

#include "LuaSupport.h"

#include "Studio/App/Context.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

// Builds a small tessary with a neighbouring folder that scripts must not reach, and opens a real
// client and server on it. The bare states in f have no folders of their own and find them through
// the context.
class YQFilesTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the folder outlives the client and server whose states
    // were opened on it.
    TempDir dir;
    SidesFixture f;
    studio::Client client;
    studio::Server server;
    fs::path tessary, outside;

    void SetUp() override {
        tessary = dir.Path() / "tessary";
        outside = dir.Path() / "outside";
        fs::create_directories(tessary / "sub");
        fs::create_directories(outside);
        WriteFileBytes(tessary / "main.lua", "return 'main'");
        WriteFileBytes(tessary / "sub" / "x.lua", "return 'x'");
        WriteFileBytes(outside / "secret.lua", "SECRET");
        // Both links lie inside the tessary but lead out of it, and names that go through them
        // contain no dots to give them away. They are caught only if the path is resolved before
        // it is compared with the root.
        fs::create_symlink(outside / "secret.lua", tessary / "out.lua");
        fs::create_directory_symlink(outside, tessary / "linkdir");
        client.InitLua(FilePath::FromUtf8(tessary.string()), SystemScripts());
        server.InitLua(FilePath::FromUtf8(tessary.string()), SystemScripts());
    }
    // The context would otherwise keep the addresses of this fixture's client and server, and its
    // paths would change the folder lists of later tests.
    void TearDown() override {
        studio::Context& c = studio::GetContext();
        c.appClient = nullptr;
        c.appServer = nullptr;
        c.appDataPath = FilePath();
        c.userDataPath = FilePath();
        c.commonAssetsPath = FilePath();
    }
    // GetScript's answer for `name` in the state, as a Lua string literal comparison.
    std::string Read(lua_State* L, const std::string& name) {
        // The name is handed over as a global with its length, not pasted into the script.
        // Backslashes, quotes and NUL bytes then arrive unchanged and need no Lua escapes.
        lua_pushlstring(L, name.data(), name.size());
        lua_setglobal(L, "scriptName");
        // RunLua reports errors only, so the script leaves its result in a global that is fetched
        // below.
        const std::string error = RunLua(L, "scriptText = YQ:GetScript(scriptName)");
        if (!error.empty())
            return "error: " + error;
        lua_getglobal(L, "scriptText");
        size_t n = 0;
        // The length comes back separately, so a text with NUL bytes would be copied whole. A null
        // pointer means the entry returned neither a string nor a number.
        const char* s = lua_tolstring(L, -1, &n);
        std::string text = s != nullptr ? std::string(s, n) : "(not a string)";
        lua_pop(L, 1);
        return text;
    }
};

// Both states as the program opens them: once "bootstrap.lua" ran, the file functions
// of the system scripts are gone and script names are the tessary's.
TEST_F(YQFilesTest, OpenedStatesHaveLeftTheSystemScriptMode) {
    for (LuaState* state : {client.GetLuaState(), server.GetLuaState()}) {
        ASSERT_TRUE(state->IsOpen());
        EXPECT_FALSE(state->IsSystemScriptMode()) << (state->IsServerSide() ? "server" : "client");
        for (const char* name : {"dofile", "require", "loadfile"})
            EXPECT_EQ(GlobalType(state->L(), name), LUA_TNIL) << name;
        EXPECT_EQ(GlobalType(state->L(), "typeName"), LUA_TFUNCTION) << "bootstrap.lua ran";
    }
}

// A refused name gives the same empty text as a missing file, so a script cannot tell the two
// apart and gets no error.
TEST_F(YQFilesTest, GetScriptReadsInsideTheScriptFoldersOnly) {
    // The file exists, but the client's folders are found through the context, and that has no
    // client yet.
    EXPECT_EQ(Read(f.C(), "main.lua"), "") << "no application client";
    studio::GetContext().appClient = &client;
    studio::GetContext().appServer = &server;
    struct Row {
        const char* name;
        const char* expected;
    };
    // A parent step is refused even where it would stay inside: 'sub/../main.lua' leads to an
    // existing script and still gives nothing. The drive forms are refused as well, with and
    // without a slash after the colon.
    const Row rows[] = {
        {"main.lua", "return 'main'"},
        {"sub/x.lua", "return 'x'"},
        {"missing.lua", ""},
        {"../outside/secret.lua", ""},
        {"sub/../main.lua", ""},
        {"..\\outside\\secret.lua", ""},
        {"sub\\x.lua", "return 'x'"}, // a backslash separates like '/'
        {"sub\\..\\..\\outside\\secret.lua", ""},
        {"C:/outside/secret.lua", ""},
        {"c:secret.lua", ""},
        {"out.lua", ""},
        {"linkdir/secret.lua", ""},
        {"", ""},
    };
    // The opened states and the bare ones must agree, as both kinds resolve names against the same
    // tessary here.
    for (lua_State* L : {client.GetLuaState()->L(), server.GetLuaState()->L(), f.C(), f.S()}) {
        for (const Row& row : rows)
            EXPECT_EQ(Read(L, row.name), row.expected) << row.name;
        const std::string absolute = (outside / "secret.lua").string();
        EXPECT_EQ(Read(L, absolute), "") << absolute;
        // The name has 10 bytes: 'main.lua' with 8, the NUL and an x. Cut at the NUL it would name
        // a readable script, so the empty answer shows that the full length is examined.
        EXPECT_EQ(Read(L, std::string("main.lua\0x", 10)), "") << "a name with a NUL byte";
        // The system scripts are the second root.
        EXPECT_EQ(Read(L, "errorHandler.lua").rfind("-- Error handler", 0), 0u);
    }
    EXPECT_NE(RunLua(f.C(), "YQ:GetScript(5)").find("expected string, received number"), std::string::npos);
}

// The context is filled step by step, and after each step the key lists show which folders have
// appeared on which side.
TEST_F(YQFilesTest, GetFoldersListsTheSidesFolders) {
    studio::Context& c = studio::GetContext();
    c.appDataPath = FilePath::FromUtf8("/opt/korvane/Data");
    c.userDataPath = FilePath::FromUtf8("/home/u/.local/share/Korvane/UserData");
    // The traversal order of pairs is not defined, so the names are sorted before they are joined.
    // The script also insists that each value is a non-empty text: a folder that is not known is
    // left out, not listed as empty.
    const std::string keys = R"(
        local t = YQ:GetFolders()
        local names = {}
        for k, v in pairs(t) do names[#names + 1] = k; assert(type(v) == 'string' and #v > 0) end
        table.sort(names)
        return table.concat(names, ',')
    )";
    auto keysOf = [&](lua_State* L) {
        std::string out;
        // The script ends in a return, so it is wrapped in a function whose result goes into a
        // global, because RunLua does not pass results back.
        const std::string err = RunLua(L, "folderKeys = (function() " + keys + " end)()");
        if (!err.empty())
            return "error: " + err;
        lua_getglobal(L, "folderKeys");
        out = lua_tostring(L, -1);
        lua_pop(L, 1);
        return out;
    };
    // Without the application objects only the application's own folders.
    EXPECT_EQ(keysOf(f.C()), "appData,userData");
    EXPECT_EQ(keysOf(f.S()), "appData,userData");
    // With both objects set, each side gains the script folders, and the server's list alone gains
    // voxels.
    c.appClient = &client;
    c.appServer = &server;
    EXPECT_EQ(keysOf(f.C()), "appData,sysScripts,tessary,userData");
    EXPECT_EQ(keysOf(f.S()), "appData,sysScripts,tessary,userData,voxels");
    c.commonAssetsPath = FilePath::FromUtf8("/srv/common");
    EXPECT_EQ(keysOf(f.S()), "appData,commonAssets,sysScripts,tessary,userData,voxels");
    EXPECT_EQ(keysOf(f.C()), "appData,sysScripts,tessary,userData") << "common assets are the server's";
    // The index 0 in the placeholders uses the one path twice. The voxels folder is the tessary's
    // path with '/Voxels' added, and persist, which has no folder here, is absent from the table.
    EXPECT_EQ(RunLua(f.S(), fmt::format(R"(
        local t = YQ:GetFolders()
        assert(t.appData == '/opt/korvane/Data' and t.commonAssets == '/srv/common')
        assert(t.tessary == '{0}' and t.voxels == '{0}/Voxels')
        assert(t.persist == nil)
    )",
                                          FilePath::FromUtf8(tessary.string()).ToUTF8())),
              "");
}

} // namespace
} // namespace yq::test
