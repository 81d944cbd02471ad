// What the client does with the files an AI agent changes: scripts and agent logs of
// the tessary folder are queued for upload, shaders and built-in scripts reload.

#include "Core/File/FilePath.h"
#include "Core/File/FileSystemWatcher.h"
#include "Core/YQType.h"
#include "Studio/Client/Client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace yq::studio {
namespace {

namespace fs = std::filesystem;

class McpAgentFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool maps = [] {
            try {
                YQTypeBuildNameMaps();
            } catch (const std::exception&) {
            }
            return true;
        }();
        (void)maps;
        root = fs::temp_directory_path() / ("yq_agent_files_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "tessary" / "Agent Logs");
        fs::create_directories(root / "app" / "UI");
        std::ofstream(root / "tessary" / "Agent Logs" / "session.jsonl") << "{}\n";
        std::ofstream(root / "secret") << "outside";
        fs::create_symlink(root / "secret", root / "tessary" / "Agent Logs" / "linked.jsonl");
        ClientShell shell;
        shell.appDataFolder = FilePath::FromUtf8((root / "app").string());
        Client::SetShell(shell);
        client = std::make_unique<Client>();
        client->SetTessaryFolder(FilePath::FromUtf8((root / "tessary").string()));
    }
    void TearDown() override {
        client.reset();
        Client::SetShell({});
        fs::remove_all(root);
    }
    FileSystemWatcher::Event Event(const fs::path& relative, FileSystemWatcher::Action action) const {
        FileSystemWatcher::Event e;
        e.path = FilePath::FromUtf8((root / relative).string());
        e.action = action;
        if (action == FileSystemWatcher::Renamed) {
            e.newPath = e.path;
            e.path = FilePath::FromUtf8((root / "tessary" / "old.lua").string());
        }
        return e;
    }
    fs::path root;
    std::unique_ptr<Client> client;
};

TEST_F(McpAgentFilesTest, ChangedFilesAreQueuedOrReloadedByWhereTheyAre) {
    using W = FileSystemWatcher;
    struct Case {
        const char* path;
        W::Action action;
        std::set<std::string> scripts, uiFiles, logs;
        bool luaReload, shaderReload;
    };
    const Case cases[] = {
        {"tessary/Scripts/Game.lua", W::Modified, {"Scripts/Game.lua"}, {}, {}, false, false},
        {"tessary/Main.LUA", W::Added, {"Main.LUA"}, {}, {}, false, false},
        {"tessary/New.lua", W::Renamed, {"New.lua"}, {}, {}, false, false},
        {"tessary/Gone.lua", W::Removed, {}, {}, {}, false, false},
        {"tessary/notes.txt", W::Modified, {}, {}, {}, false, false},
        {"tessary/Shaders/water.glsl", W::Modified, {}, {}, {}, false, true},
        {"tessary/Agent Logs/session.jsonl", W::Modified, {}, {}, {"Agent Logs/session.jsonl"}, false, false},
        {"tessary/Agent Logs/script.lua", W::Added, {}, {}, {}, false, false}, // not a file on disk
        {"tessary/Agent Logs/linked.jsonl", W::Added, {}, {}, {}, false, false}, // a link: never uploaded
        {"tessary/Agent Logs/session.jsonl", W::Removed, {}, {}, {}, false, false},
        {"app/ScriptSys/bootstrap.lua", W::Modified, {}, {}, {}, true, false},
        {"app/ScriptSys/readme.txt", W::Modified, {}, {}, {}, false, false},
        {"app/Tools/tool.lua", W::Modified, {}, {}, {}, true, false},
        {"app/UI/Window.lua", W::Added, {}, {"UI/Window.lua"}, {}, false, false},
        {"app/UI/Window.lua", W::Modified, {}, {"UI/Window.lua"}, {}, true, false},
        {"app/UI/Window.lua", W::Removed, {}, {}, {}, true, false},
        {"app/UI/Window.lua", W::Renamed, {}, {}, {}, false, false},
        {"app/UI/style.css", W::Modified, {}, {}, {}, false, false},
        {"tessary-other/x.lua", W::Modified, {}, {}, {}, false, false}, // only a name prefix
        {"tessary/../secret.lua", W::Modified, {}, {}, {}, false, false},
        {"elsewhere/x.lua", W::Modified, {}, {}, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.action));
        client = std::make_unique<Client>();
        client->SetTessaryFolder(FilePath::FromUtf8((root / "tessary").string()));
        FileSystemWatcher::Event e = Event(c.path, c.action);
        if (c.action == W::Renamed && std::string(c.path).rfind("app/", 0) == 0)
            e.path = FilePath::FromUtf8((root / "app" / "UI" / "Old.lua").string());
        client->OnFilesChanged({e});
        EXPECT_EQ(client->GetChangedScripts(), c.scripts);
        EXPECT_EQ(client->GetChangedUIFiles(), c.uiFiles);
        EXPECT_EQ(client->GetAgentLogFiles(), c.logs);
        EXPECT_EQ(client->IsLuaReloadRequested(), c.luaReload);
        EXPECT_EQ(client->GetShaderReloadAt() > 0, c.shaderReload);
    }
    // Without a tessary folder nothing is queued from anywhere.
    client = std::make_unique<Client>();
    client->OnFilesChanged({Event("tessary/Main.lua", W::Modified), Event("Main.lua", W::Modified)});
    EXPECT_TRUE(client->GetChangedScripts().empty());
}

} // namespace
} // namespace yq::studio
