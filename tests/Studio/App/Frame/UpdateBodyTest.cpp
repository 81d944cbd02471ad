// The order of one update: instrumented world scene, client and server record their
// phases, an instrumented body records the shell's own steps.

#include "Core/Thread/YQLog.h"
#include "Studio/App/FrameClockOps.h"
#include "Studio/App/UpdateBody.h"
#include "Studio/Client/Client.h"
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Server/Server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yq::studio {
namespace {

using Calls = std::vector<std::string>;

// Checks the order in which UpdateBody::Run calls the shell's steps and the phases of client,
// server and scene. The recording classes override those calls and append a name to one Calls
// vector that the test owns and they hold by reference, so it must outlive them. A test prepares a
// clock, hands the body its owners, calls Run once and then examines the names. The last test uses
// a real client and scene instead, and looks at their log timers.
class RecordingClient : public Client {
public:
    explicit RecordingClient(Calls& calls) : calls_(calls) {}
    void PreUpdate() override { calls_.push_back("client.pre"); }
    void EarlyUpdate() override { calls_.push_back("client.early"); }
    void FixedUpdate() override { calls_.push_back("client.fixed"); }
    void Update() override { calls_.push_back("client.update"); }
    void LateUpdate() override { calls_.push_back("client.late"); }

private:
    Calls& calls_;
};

class RecordingServer : public Server {
public:
    explicit RecordingServer(Calls& calls) : calls_(calls) {}
    void EarlyUpdate() override { calls_.push_back("server.early"); }
    void FixedUpdate() override { calls_.push_back("server.fixed"); }
    void Update() override { calls_.push_back("server.update"); }
    void LateUpdate() override { calls_.push_back("server.late"); }

private:
    Calls& calls_;
};

// Besides the phase names it keeps what each fixed step saw in frameInfo. The early and late
// updates must return a double, and 0.0 stands in for the real result.
class RecordingScene : public FirstScene {
public:
    explicit RecordingScene(Calls& calls) : FirstScene(false, false), calls_(calls) {}
    void PreUpdate() override { calls_.push_back("scene.pre"); }
    double EarlyUpdate() override {
        calls_.push_back("scene.early");
        return 0.0;
    }
    void FixedUpdate() override {
        calls_.push_back("scene.fixed");
        // Read while the step runs, because the test is about the value at that moment and not the
        // one before or after Run.
        remainders.push_back(frameInfo.fixedRemainder);
    }
    void Update() override { calls_.push_back("scene.update"); }
    // The leftover time each fixed update saw.
    std::vector<double> remainders;
    double LateUpdate() override {
        calls_.push_back("scene.late");
        return 0.0;
    }

private:
    Calls& calls_;
};

// Each hook only records its name, so Run goes through its sequence without the shell's real work.
// The order of the names comes from the base class, not from the order of these overrides.
class RecordingBody : public UpdateBody {
public:
    RecordingBody(FrameClock& clock, Calls& calls, UpdateOwners owners)
        : UpdateBody(clock), calls_(calls), owners_(owners) {}

protected:
    // Any of the three pointers may be null, which stands for an owner that does not exist in that
    // run.
    UpdateOwners Owners() override { return owners_; }
    void DispatchPlatformEvents() override { calls_.push_back("events"); }
    void NativeSoakStep() override { calls_.push_back("soak"); }
    // Recorded twice in a full run: after the soak step, and again before the late updates.
    void PushCameraOverride() override { calls_.push_back("camera"); }
    void PreUpdateBeforeClient() override { calls_.push_back("pre.shell1"); }
    void PreUpdateAfterClient() override { calls_.push_back("pre.shell2"); }
    void PreUpdateAfterScene() override { calls_.push_back("pre.shell3"); }
    void RunLoadingResults() override { calls_.push_back("loading"); }
    void CheckAutoExit() override { calls_.push_back("autoexit"); }
    void MainView() override { calls_.push_back("mainview"); }
    void WriteServerPortsOnce() override { calls_.push_back("ports"); }
    void WindowSizeToClient() override { calls_.push_back("windowsize"); }
    void AgeDebugDrawings() override { calls_.push_back("debugdraw"); }

private:
    Calls& calls_;
    UpdateOwners owners_;
};

// A clock whose frame holds exactly `steps` fixed steps.
FrameClock ClockWithSteps(int steps) {
    FrameClock c;
    c.firstFrame = false;
    c.frameBegin = 1.0;
    // The extra millisecond keeps rounding from losing the last step and is far less than a
    // further step of 1/60 s. For steps = 2 the frame lasts about 0.0343 s, which holds two steps
    // of 0.0167 s but not three.
    FrameClockOps::BeginFrame(c, 1.0 + steps / 60.0 + 0.001);
    return c;
}

TEST(UpdateBodyTest, AllThreeOwnersInOrder) {
    Calls calls;
    RecordingClient client(calls);
    RecordingScene scene(calls);
    FrameClock clock = ClockWithSteps(2);
    // The owners are given in the order client, server, scene.
    RecordingBody body(clock, calls, {&client, nullptr, &scene});
    body.Run();
    // A fixed step finishes for scene and client before the next one begins, so the two steps
    // alternate instead of running in blocks. The scene goes first there, while the client goes
    // first in the early, normal and late updates.
    const Calls expected = {"events", "soak", "camera",
                            "pre.shell1", "client.pre", "pre.shell2", "scene.pre", "pre.shell3",
                            "loading", "autoexit", "client.early", "scene.early",
                            "scene.fixed", "client.fixed", "scene.fixed", "client.fixed",
                            "client.update", "mainview", "scene.update", "ports",
                            "camera", "client.late", "windowsize", "scene.late", "debugdraw"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(clock.fixedUpdatesThisFrame, 2);
}

// The world scene's fixed updates read the frame clock's leftover time as it is while
// the steps run (0), not what the frame start handed the scene.
TEST(UpdateBodyTest, TheScenesFixedUpdatesSeeNoLeftoverTime) {
    Calls calls;
    RecordingScene scene(calls);
    // A start value other than 0 makes the test meaningful: if Run left the field alone, the steps
    // would record 0.25.
    scene.frameInfo.fixedRemainder = 0.25;
    FrameClock clock = ClockWithSteps(2);
    RecordingBody body(clock, calls, {nullptr, nullptr, &scene});
    body.Run();
    EXPECT_EQ(scene.remainders, (std::vector<double>{0.0, 0.0}));
}

TEST(UpdateBodyTest, ServerRunsAfterTheSceneAndHoldsTheClientUntilItListens) {
    Calls calls;
    RecordingClient client(calls);
    RecordingServer server(calls); // its scene stream does not listen yet
    RecordingScene scene(calls);
    FrameClock clock = ClockWithSteps(1);
    RecordingBody body(clock, calls, {&client, &server, &scene});
    body.Run();
    // The client still gets its pre-update, but its early, fixed, normal and late updates are
    // absent, and so is the windowsize step. The server's fixed step follows the scene's.
    const Calls expected = {"events", "soak", "camera",
                            "pre.shell1", "client.pre", "pre.shell2", "scene.pre", "pre.shell3",
                            "loading", "autoexit", "server.early", "scene.early",
                            "scene.fixed", "server.fixed",
                            "server.update", "mainview", "scene.update", "ports",
                            "camera", "server.late", "scene.late", "debugdraw"};
    EXPECT_EQ(calls, expected);
}

TEST(UpdateBodyTest, ServerPhasesWaitForTheWorldScene) {
    Calls calls;
    RecordingServer server(calls);
    FrameClock clock = ClockWithSteps(3);
    RecordingBody body(clock, calls, {nullptr, &server, nullptr});
    body.Run();
    // rfind with position 0 matches only at the start of the name, so this is a prefix test. The
    // shell's own steps may still be recorded.
    for (const std::string& c : calls)
        EXPECT_EQ(c.rfind("server.", 0), std::string::npos) << c;
    // The fixed steps still advance the clock.
    EXPECT_EQ(clock.fixedUpdatesThisFrame, 3);
}

TEST(UpdateBodyTest, TimeScaleZeroRunsNoFixedSteps) {
    Calls calls;
    RecordingClient client(calls);
    FrameClock clock;
    // Set before BeginFrame, so that the scale already applies when the frame's time is worked
    // out.
    clock.timeScale = 0.0;
    FrameClockOps::BeginFrame(clock, 5.0);
    RecordingBody body(clock, calls, {&client, nullptr, nullptr});
    body.Run();
    for (const std::string& c : calls)
        EXPECT_NE(c, "client.fixed");
    // Checks the clock as well as the calls: no fixed step was counted, even without an owner to
    // record it.
    EXPECT_EQ(clock.fixedFrame, 0);
}

// The owners' own phases measure themselves in their zones.
TEST(UpdateBodyTest, OwnersAccumulateTheirZones) {
    YQLog& log = YQLog::Get();
    // The log is shared through YQLog::Get, so both zones are reset first to keep earlier
    // measurements out of the checks below.
    for (const char* zone : {"DEVa/Update Frame - Client", "DEVa/Update Frame - FirstScene"})
        log.ResetTimer(zone);
    // Real owners are needed here, because the recorders' overrides replace the phases that do the
    // measuring.
    Client client;
    FirstScene scene(false, false);
    client.EarlyUpdate();
    client.Update();
    scene.Update();
    // Accumulating zones exist once a phase ran and never go below zero.
    EXPECT_GE(log.GetTimer("DEVa/Update Frame - Client").duration, 0.0);
    // A phase can be too short to give a measurable duration, so the start time is what shows that
    // the zone was entered.
    EXPECT_GT(log.GetTimer("DEVa/Update Frame - Client").start, 0.0);
    EXPECT_GT(log.GetTimer("DEVa/Update Frame - FirstScene").start, 0.0);
}

} // namespace
} // namespace yq::studio
