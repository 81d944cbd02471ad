// The server Lua state's lifecycle: open, close and reload order, the script boundary
// of the open state, the decision on changed scripts (full reload or recompile in
// place), the 0.2 s gathering of bursts, and the real watcher feeding it.

#include "ServerTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/FrameClock.h"
#include "Core/Thread/YQLog.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <chrono>
#include <thread>

namespace yq::studio {
namespace {

using servertest::ServerFixture;
using servertest::WriteFile;

class ServerLuaState : public ServerFixture {
protected:
    FilePath Script(const char* name) const { return tessary_.JoinUTF8("Scripts").JoinUTF8(name); }
    std::string PathText(const char* name) const { return Script(name).ToUTF8(); }

    Server& Started(const std::string& options = "") {
        WriteFile(Script("never.lua"), "return {}");
        WriteFile(Script("ran.lua"), "ranValue = 42");
        Server& s = Make(options);
        s.Init();
        steps_.clear();
        return s;
    }
    // Frames of `dt` seconds with no events until the gathered changes are decided.
    int FramesUntilDecided(double dt) {
        int frames = 0;
        while (server_->luaChangeDelay > 0 && frames < 100) {
            server_->ProcessFileChanges({}, dt);
            ++frames;
        }
        return frames;
    }
};

TEST_F(ServerLuaState, OpensClosedOfTheDangerousParts) {
    Server& s = Started();
    ASSERT_TRUE(s.GetLuaState()->IsOpen());
    EXPECT_TRUE(s.IsLuaApiRegistered());
    EXPECT_EQ(s.luaResetCount, 2); // the first open makes it 2
    // Scripts run beside the internal API key: no process, environment or file access
    // beyond the script roots, no debug library but a traceback.
    for (const char* code : {
             "assert(dofile == nil and require == nil and loadfile == nil)",
             "assert(os == nil or (os.execute == nil and os.getenv == nil))",
             "assert(io == nil or io.popen == nil)",
             "assert(debug.getinfo == nil and debug.sethook == nil and type(debug.traceback) == 'function')",
             "assert(Callbacks ~= nil)", // bootstrap.lua ran
             "assert(Server ~= nil and Server.GetSceneLoadCount ~= nil)",
         })
        EXPECT_EQ(Run(code), "") << code;
}

TEST_F(ServerLuaState, OpenCloseAndReloadRunInOrder) {
    Server& s = Started();
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(Run("keep = 1"), "");
    s.RequestLuaReset();
    FrameClock& clock = GetFrameClock();
    clock.time = 12.0;
    clock.frame = 700;
    clock.fixedTime = 11.5;
    clock.fixedFrame = 690;
    const std::int64_t appFrame = clock.appFrame = 900;
    servertest::LogWatch log;
    s.EarlyUpdate();
    EXPECT_EQ(steps_, (std::vector<std::string>{"ReloadLua", "UnregisterLua", "RegisterLua", "SendMessages",
                                                "ProcessConnections", "ReceiveMessages"}));
    for (const char* line : {"Server::ReloadLua - UnregisterLua", "Server::ReloadLua - RegisterLua",
                             "Server::ReloadLua - SyncOnAfterLuaReset", "Server Reload Lua - Compile All Scripts",
                             "Server Reload Lua - Attach All Scripts", "Server Reload Lua Done"})
        EXPECT_EQ(log.Count(line), 1) << line;
    EXPECT_EQ(s.luaResetCount, 3);
    EXPECT_FALSE(s.luaReloadRequested);
    EXPECT_EQ(Run("assert(keep == nil)"), ""); // a new state
    // The scene clock restarted; the application's frame count goes on.
    EXPECT_LT(clock.time, 1.0);
    EXPECT_LT(clock.frame, 5);
    EXPECT_LT(clock.fixedTime, 1.0);
    EXPECT_LT(clock.fixedFrame, 5);
    EXPECT_GE(clock.appFrame, appFrame);
}

// The reload takes every script of the scene, those of inactive objects too: the
// update order would leave them out until they turn active.
TEST_F(ServerLuaState, AReloadCompilesAndAttachesEveryScriptOfTheScene) {
    WriteFile(Script("probe.lua"), R"(
        attached = (attached or 0) + 1
        return { Attach = function(me) hooked = (hooked or 0) + 1 end })");
    Server& s = Started();
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    const std::shared_ptr<Asset> probe = Assets::FindAssetByFullPath(PathText("probe.lua"));
    ASSERT_NE(probe, nullptr);
    scene::Scene& sc = *s.GetScene();
    scene::Object::Ptr on = sc.CreateObject(nullptr, "on");
    scene::Object::Ptr off = sc.CreateObject(nullptr, "off");
    scene::Object::Ptr below = sc.CreateObject(off.get(), "below");
    std::vector<std::shared_ptr<scene::Script>> scripts;
    for (const scene::Object::Ptr& o : {on, below}) {
        o->SetSave(true); // kept through the reload's clearing
        scripts.push_back(sc.AddScript(o.get()));
        scripts.back()->SetLuaFileLink(AssetLink(probe));
    }
    off->SetSave(true);
    off->SetActive(false);
    ASSERT_EQ(sc.GetScriptsInUpdateOrder().size(), 1u);
    s.ReloadLua();
    for (const auto& script : scripts) {
        EXPECT_TRUE(script->IsCompiled()) << script->GetObject()->GetName();
        EXPECT_TRUE(script->IsAttached()) << script->GetObject()->GetName();
    }
    EXPECT_EQ(Run("assert(hooked == 2, tostring(hooked))"), "");
}

TEST_F(ServerLuaState, AReloadWithoutASceneStillOpensTheState) {
    Server& s = Started();
    ASSERT_EQ(s.scene, nullptr);
    s.ReloadLua();
    EXPECT_TRUE(s.GetLuaState()->IsOpen());
    EXPECT_EQ(s.luaResetCount, 3);
    EXPECT_EQ(Run("assert(Callbacks ~= nil)"), "");
}

TEST_F(ServerLuaState, ChangedScriptsDecideBetweenReloadAndRecompile) {
    Server& s = Started();
    const std::shared_ptr<Asset> ran = Assets::FindAssetByFullPath(PathText("ran.lua"));
    ASSERT_NE(ran, nullptr);
    s.GetLuaState()->DoFile(ran, "ran");
    ASSERT_EQ(Run("assert(ranValue == 42)"), "");

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::uint8_t force;
        bool reload;
    };
    const Case cases[] = {
        {"a script that never ran is recompiled in place", {PathText("never.lua")}, 0, false},
        {"an empty queue without force counts as a skip", {}, 0, false},
        {"a script that ran asks for a reload", {PathText("ran.lua")}, 0, true},
        {"force asks for a reload", {PathText("never.lua")}, 1, true},
        {"a path without an asset asks for a reload", {PathText("gone.lua")}, 0, true},
        {"a path outside the tessary asks for a reload", {(dir_ / "elsewhere.lua").ToUTF8()}, 0, true},
    };
    for (const Case& c : cases) {
        s.luaReloadRequested = false;
        const std::int32_t skipped = s.luaResetsSkipped;
        for (const std::string& p : c.paths)
            s.MarkLuaFileChanged(p, c.force);
        if (c.paths.empty())
            s.MarkLuaFileChanged("", c.force);
        GetFrameClock().appTime = 77.0;
        FramesUntilDecided(0.25);
        EXPECT_EQ(s.luaReloadRequested, c.reload) << c.name;
        EXPECT_EQ(s.luaResetsSkipped, skipped + (c.reload ? 0 : 1)) << c.name;
        EXPECT_TRUE(s.pendingLuaChanges.empty()) << c.name;
        EXPECT_EQ(s.forceLuaReset, 0) << c.name;
        if (!c.reload) {
            EXPECT_EQ(s.luaResetSkippedAt, 77.0) << c.name;
        }
    }
    // The skip kept the state open, with the never-run script compiled.
    EXPECT_EQ(Run("assert(ranValue == 42)"), "");
    EXPECT_TRUE(s.GetLuaState()->IsCompiled(PathText("never.lua")));
    EXPECT_EQ(Run("assert(Server:GetLuaResetsSkipped() == 2)"), "");
}

TEST_F(ServerLuaState, FileEventsQueueWithTheirForce) {
    Server& s = Started();
    using E = FileSystemWatcher::Event;
    struct Case {
        const char* name;
        E event;
        bool queued;
        std::uint8_t force;
    };
    const FilePath lua = Script("x.lua");
    const FilePath txt = Script("x.txt");
    const Case cases[] = {
        {"modified script", E{lua, {}, FileSystemWatcher::Modified}, true, 0},
        {"added script", E{lua, {}, FileSystemWatcher::Added}, true, 0},
        {"removed script", E{lua, {}, FileSystemWatcher::Removed}, true, 1},
        {"rename from a script", E{lua, Script("y.lua"), FileSystemWatcher::Renamed}, true, 1},
        {"rename to a script", E{txt, Script("y.lua"), FileSystemWatcher::Renamed}, true, 0},
        {"other file", E{txt, {}, FileSystemWatcher::Modified}, false, 0},
        {"system script", E{appData_.JoinUTF8("ScriptSys/bootstrap.lua"), {}, FileSystemWatcher::Modified}, true, 1},
    };
    for (const Case& c : cases) {
        s.pendingLuaChanges.clear();
        s.forceLuaReset = 0;
        s.luaChangeDelay = 0;
        s.OnFileChanged(c.event);
        EXPECT_EQ(!s.pendingLuaChanges.empty(), c.queued) << c.name;
        EXPECT_EQ(s.forceLuaReset, c.force) << c.name;
        EXPECT_EQ(s.luaChangeDelay > 0, c.queued) << c.name;
    }
}

TEST_F(ServerLuaState, TwoSavesWithinTheDelayMakeOneDecisionAfterTheSecond) {
    Server& s = Started();
    const FileSystemWatcher::Event save{Script("never.lua"), {}, FileSystemWatcher::Modified};
    const double frame = 0.0625;
    s.ProcessFileChanges({save}, frame); // 0.1375 left
    s.ProcessFileChanges({}, frame);     // 0.075 left
    s.ProcessFileChanges({save}, frame); // the second save restarts the delay: 0.1375 left
    EXPECT_EQ(s.luaResetsSkipped, 0);
    EXPECT_EQ(FramesUntilDecided(frame), 3);
    EXPECT_EQ(s.luaResetsSkipped, 1);
    EXPECT_FALSE(s.luaReloadRequested);
}

TEST_F(ServerLuaState, TheWatcherDeliversTwoQuickSavesAsOneDecision) {
    Server& s = Started();
    ASSERT_TRUE(s.tessaryWatcher.IsRunning());
    s.GetFileChanges();
    // A script the state ran: its change asks for a full reload.
    s.GetLuaState()->DoFile(Assets::FindAssetByFullPath(PathText("ran.lua")), "ran");
    WriteFile(Script("ran.lua"), "ranValue = 43");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteFile(Script("ran.lua"), "ranValue = 44");
    int decisions = 0;
    // Frames of 20 ms each, whatever the wall clock does: a stalled test thread does not
    // age the pending change past its delay before the watcher has handed on the second
    // save. The wall-clock deadline is only for a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int frame = 0; frame < 150 && std::chrono::steady_clock::now() < end; ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool before = s.luaReloadRequested;
        s.ProcessFileChanges(s.GetFileChanges(), 0.02);
        if (!before && s.luaReloadRequested) {
            ++decisions;
            const std::int32_t count = s.luaResetCount;
            s.EarlyUpdate();
            EXPECT_EQ(s.luaResetCount, count + 1);
        }
    }
    EXPECT_EQ(decisions, 1);
    EXPECT_EQ(Run("assert(ranValue == nil)"), "");
}

TEST_F(ServerLuaState, LuaResetFromAScriptRunsAtTheNextEarlyUpdate) {
    Server& s = Started();
    ASSERT_EQ(Run("Server:LuaReset()"), "");
    EXPECT_TRUE(s.luaReloadRequested);
    EXPECT_EQ(s.luaResetCount, 2);
    s.EarlyUpdate();
    EXPECT_EQ(s.luaResetCount, 3);
    // A client's non-script file turns into a forced change through the late update.
    s.clientResetRequested = true;
    s.LateUpdate();
    EXPECT_FALSE(s.clientResetRequested);
    EXPECT_EQ(s.forceLuaReset, 1);
    EXPECT_DOUBLE_EQ(s.luaChangeDelay, 0.2);
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

class ServerPhases : public servertest::ServerFixture {};

TEST_F(ServerPhases, WithoutASceneEveryPhaseRunsAndTheFrameZoneSumsThem) {
    Server& s = Make();
    s.Init();
    steps_.clear();
    YQLog& log = YQLog::Get();
    log.ResetTimer("DEVa/Update Frame - Server");
    FrameClock& clock = GetFrameClock();
    clock.fixedUpdatesThisFrame = 2;
    clock.timeScale = 1.0;
    ASSERT_EQ(Run("n = 0 Callbacks.update = function(dt) n = n + 1 end"), "");
    s.EarlyUpdate();
    s.FixedUpdate();
    s.FixedUpdate();
    s.Update();
    s.LateUpdate();
    EXPECT_EQ(steps_, (std::vector<std::string>{"ProcessConnections", "ReceiveMessages", "SendMessages"}));
    EXPECT_EQ(Run("assert(n == 1, n)"), ""); // the update callback ran once, in the early update
    EXPECT_EQ(log.GetValue("ServerFrame/FixedUpdates", -1.0f), 2.0f);
    EXPECT_EQ(log.GetValue("ServerFrame/TimeScale", -1.0f), 1.0f);
    const double total = log.GetTimer("DEVa/Update Frame - Server").duration;
    const double parts = log.GetTimer("DEVa/Server - Early Update").duration +
                         log.GetTimer("DEVa/Server - Fixed Update").duration +
                         log.GetTimer("DEVa/Server - Update").duration +
                         log.GetTimer("DEVa/Server - Late Update").duration;
    EXPECT_GE(total, 0.0);
    EXPECT_LE(parts, total + 1e-3);
}

TEST_F(ServerPhases, CloseRunsTheCloseCallbackAndDeinitLeavesNothing) {
    Server& s = Make();
    s.Init();
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(Run("closed = false Callbacks.onClose = function() closed = true end"), "");
    s.OnClose();
    EXPECT_EQ(Run("assert(closed)"), "");
    EXPECT_EQ(s.scene->GetProcessState(), "Callbacks.OnClose");
    std::shared_ptr<bool> alive = s.analyticsAlive;
    s.Deinit();
    EXPECT_FALSE(*alive);
    EXPECT_EQ(s.scene, nullptr);
    EXPECT_FALSE(s.GetLuaState()->IsOpen());
    EXPECT_FALSE(s.tessaryWatcher.IsRunning());
    EXPECT_FALSE(s.HasSceneStreamListener());
}

} // namespace
} // namespace yq::studio
