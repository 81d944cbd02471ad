// The render object's settings bridge, streaming check-up, client report and player
// bubble, and the world scene's streaming set-up.
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CommandLine.h"
#include "Core/File/LogCapture.h"
#include "Core/Script/FrameClock.h"
#include "Core/Thread/YQLog.h"
#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"
#include "game_core/kqStreamingFlowControl.h"
#include "kqRendScene/kqRendYQVV/OBox.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "support/LegacyLogCapture.h"
#include "support/ScopedCommandLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace yq::studio {
namespace {

using Options = test_support::ScopedCommandLine;

// The search resumes one character after each hit, so overlapping matches count too. The tests use
// the total to tell a line logged once from one logged again.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// YQLog::Get() outlives the fixture, so a key written by one test is still there when the next one
// builds its object. That is why the tests end by writing ordinary values back and running one
// more update.
class SettingsBridge : public ::testing::Test {
protected:
    void SetUp() override {
        object = std::make_unique<VArezedObject>(cl, true);
        object->UpdateSettingsFromUi(); // creates (or reads) every key
    }
    void Set(const char* key, float v) { YQLog::Get().SetValue(key, v); }
    // A key that was never created reads as -999, which no test here expects, so a missing key
    // cannot pass for a real value.
    float Get(const char* key) { return YQLog::Get().GetValue(key, -999.0f); }

    CommandLine cl;
    std::unique_ptr<VArezedObject> object;
};

TEST_F(SettingsBridge, KeysOfferTheRendererValuesAndChangesFlowBack) {
    EXPECT_EQ(Get("Dev/RendVol/Quailty Predef"), 3.0f);
    EXPECT_EQ(Get("DevRend/YQVV/Playback speed"), 100.0f);
    EXPECT_EQ(Get("Dev/RendVol/Detail Level"), float(object->rendVars.detailLevel[0]));
    // The key offers at least 1, even when motionBlurFrames itself is 0.
    EXPECT_EQ(Get("Dev/RendVol/Motion Blur FrmCnt"), float(std::max(object->uiSettings.motionBlurFrames, 1)));
    Set("Dev/RendVol/Detail Level", 250.7f);
    Set("Dev/RendVol/Texel Quality", 3.0f);
    Set("Dev/RendVol/Perspective Quality", 1.0f);
    object->UpdateSettingsFromUi();
    // The renderer's detail level is an integer and drops the fraction of 250.7, while uiSettings
    // keeps the value as written.
    EXPECT_EQ(object->rendVars.detailLevel[0], 250);
    EXPECT_FLOAT_EQ(object->uiSettings.detailLevel, 250.7f);
    EXPECT_EQ(object->uiSettings.qualityFlags, 3u);
    Set("Dev/RendVol/Detail Level", 400.0f);
    Set("Dev/RendVol/Texel Quality", 0.0f);
    Set("Dev/RendVol/Perspective Quality", 0.0f);
    object->UpdateSettingsFromUi();
}

TEST_F(SettingsBridge, ButtonsFlagsAndReciprocals) {
    Set("DevRend/Reload Geometry", 1.0f);
    object->UpdateSettingsFromUi();
    // The reload key works as a push button: the update that sees 1 counts one reload and writes 0
    // back. Without the write-back, the second update would count the same press again.
    EXPECT_EQ(object->uiSettings.reloads, 1u);
    EXPECT_EQ(Get("DevRend/Reload Geometry"), 0.0f);
    object->UpdateSettingsFromUi();
    EXPECT_EQ(object->uiSettings.reloads, 1u);

    Set("DevRend/Z-Near", 0.0f);
    object->UpdateSettingsFromUi();
    EXPECT_EQ(object->rendVars.zNear, 0.0f);
    // A near distance of 0 has no finite reciprocal, so the inverse is set to 1 instead of
    // dividing by zero.
    EXPECT_EQ(object->rendVars.zNearInv, 1.0f);
    Set("DevRend/Z-Near", 0.1f);
    object->UpdateSettingsFromUi();
    // Values no setting can hold are not taken.
    const std::int64_t frame = object->frameIndex;
    // frameIndex is a 64-bit integer, and converting NaN to an integer is undefined in C++, so the
    // value has to be refused before any cast.
    Set("Frame Idx", std::nanf(""));
    Set("DevRend/Z-Far", std::numeric_limits<float>::infinity());
    object->UpdateSettingsFromUi();
    EXPECT_EQ(object->frameIndex, frame);
    EXPECT_TRUE(std::isfinite(object->rendVars.zFar));
    Set("Frame Idx", float(frame));
    // The key holds the far distance divided by 8192, so the renderer's value is scaled down
    // before it is written back.
    Set("DevRend/Z-Far", object->rendVars.zFar / 8192.0f);
    object->UpdateSettingsFromUi();

    // Of the values tried only exactly 1 switches the flag on; 2 and 0.5 both read as off. From
    // the second step on, each value must flip the flag, so a result left over from the step
    // before would fail.
    struct Flag {
        float value;
        bool expected;
    } flags[] = {{2.0f, false}, {1.0f, true}, {0.5f, false}, {1.0f, true}, {0.0f, false}};
    for (const Flag& f : flags) {
        Set("Dev/RAPrep/ShowNodePrioListSizes", f.value);
        object->UpdateSettingsFromUi();
        EXPECT_EQ(object->uiSettings.showNodePrioListSizes, f.expected) << f.value;
    }

    // The debug word 5 is offered as 1 (the key shows whether any bit is on).
    object->rendVars.foveDebugMode = 5;
    // Writing 1 matches what the key already offers for the word 5, so it is no change and both
    // bits survive. The 2 written next differs from the offer and replaces the whole word.
    YQLog::Get().SetValue("DevRend/Fove/Debug Mode", 1.0f);
    object->UpdateSettingsFromUi();
    EXPECT_EQ(object->rendVars.foveDebugMode, 5u);
    Set("DevRend/Fove/Debug Mode", 2.0f);
    object->UpdateSettingsFromUi();
    EXPECT_EQ(object->rendVars.foveDebugMode, 2u);
    Set("DevRend/Fove/Debug Mode", 0.0f);
    object->UpdateSettingsFromUi();

    Set("Dev/Collisions/VVCDDebugLines", 1.0f);
    Set("Dev/Collisions/PrintVVCDResult", 1.0f);
    object->UpdateSettingsFromUi();
    // The two collision keys build one debug word, and the same word is handed on to the
    // renderer's report defaults. Both places are checked here and again after the keys are
    // cleared.
    EXPECT_EQ(object->uiSettings.collisionDebugWord, 0x79u);
    EXPECT_EQ(object->renderer.cdReportDefaults.debugFlags, 0x79u);
    Set("Dev/Collisions/VVCDDebugLines", 0.0f);
    Set("Dev/Collisions/PrintVVCDResult", 0.0f);
    object->UpdateSettingsFromUi();
    EXPECT_EQ(object->uiSettings.collisionDebugWord, 0u);
    EXPECT_EQ(object->renderer.cdReportDefaults.debugFlags, 0u);
}

// The reload button invalidates the world's node data as every invalidation does (flags 3):
// a node holding data is invalidated, and an octant known as empty is withdrawn, so that
// the scan tests it again after the reload.
TEST_F(SettingsBridge, ReloadGeometryAlsoWithdrawsEmptyOctants) {
    YQRendVolume::YQVVRendererWithCD& r = object->renderer;
    r.Init(&object->rendVars, nullptr);  // as the world scene does
    r.streaming.server = 1;
    const std::int32_t source = r.CreateSource();
    ASSERT_GE(source, 0);
    r.GetSource(source)->coderIndex = 3;
    const std::int32_t entity = r.CreateEntity(source, 12);  // roots of 4096 units around 0
    ASSERT_GE(entity, 0);
    // The last argument of RootCellIndex repeats the 12 given to CreateEntity. The root edge is 1
    // << 12 = 4096 units, so the two numbers must change together.
    YQRendVolume::_RendYQVVGraphNode* root =
        r.GetEntity(entity)->rootCells->cells[YQRendVolume::RootCellIndex(0, 0, 0, 12)].node;
    ASSERT_NE(root, nullptr);
    // The node gets both kinds of knowledge by hand, a data status and a mark that octant 7 is
    // empty, so that one reload can be seen to withdraw both.
    root->setStatus(YQRendVolume::NODE_STATUS_DATA);
    root->setOctEmpty(1u << 7);

    Set("DevRend/Reload Geometry", 1.0f);
    object->UpdateSettingsFromUi();
    // The invalidation happens inside UpdateSettingsFromUi itself; no frame or scan has to run
    // before the node shows it.
    EXPECT_EQ(root->status(), YQRendVolume::NODE_STATUS_INVALIDATED);
    EXPECT_EQ(root->oct_empty(), 0u);
    r.Clear();
}

TEST_F(SettingsBridge, GeometryCompileFollowsTheCapability) {
    // The compile key offers the buffer hint, so a write counts only when it differs.
    struct Case {
        // With capability 5 the written value acts inverted: 0 over an offered 1 turns compiling
        // on, and 1 over an offered 0 turns it off. With capability 0, writing 1 turns it on. The
        // hint ends up true in all three cases.
        std::int32_t capability;
        bool hintBefore;
        float value;
        bool compile, hint;
    } cases[] = {{5, true, 0.0f, true, true}, {5, false, 1.0f, false, true}, {0, false, 1.0f, true, true}};
    for (const Case& c : cases) {
        object->uiSettings.geomCapability = c.capability;
        object->uiSettings.geomBufferHint = c.hintBefore;
        // The flag starts as the opposite of the expected result, so an update that ignores the
        // key fails the case.
        object->uiSettings.geomCompile = !c.compile;
        // The hint key is written to agree with the hint just set, which leaves the compile key as
        // the one real change in this update.
        Set("Dev/RendVol/Geom Buffer Hint", c.hintBefore ? 1.0f : 0.0f);
        Set("Dev/RendVol/Geom Compile VA", c.value);
        object->UpdateSettingsFromUi();
        EXPECT_EQ(object->uiSettings.geomCompile, c.compile) << c.capability << " " << c.value;
        EXPECT_EQ(object->uiSettings.geomBufferHint, c.hint) << c.capability << " " << c.value;
    }
    // With the hint cleared first, the 0 written to the compile key equals the offered value and
    // so does not count as a write.
    object->uiSettings.geomBufferHint = false;
    Set("Dev/RendVol/Geom Buffer Hint", 0.0f);
    Set("Dev/RendVol/Geom Compile VA", 0.0f);
    object->UpdateSettingsFromUi();
}

// Scripts write the preset index freely: outside 0..3 it turns foveation off before
// any preset is read.
TEST_F(SettingsBridge, PresetIndexOutsideTheFourPresetsMeansFoveationOff) {
    // The indices are the first one past the end, one below the start and one far out of range.
    for (float index : {4.0f, -1.0f, 1e9f}) {
        const FoveationPreset before = object->rendVars.fovePresets[0];
        Set("DevRend/Fove/Predef", index);
        object->UpdateSettingsFromUi();
        EXPECT_EQ(object->rendVars.SelectedPreset(), nullptr) << index;
        // Mode and area are written while no preset is selected. They must not land in any preset,
        // so the mode bits of all four stay 0 and the first value of preset 0 keeps its earlier
        // number.
        Set("DevRend/Fove/Mode", 3.0f);
        Set("DevRend/Fove/Area[%w]", 0.9f);
        object->UpdateSettingsFromUi();
        for (const FoveationPreset& p : object->rendVars.fovePresets)
            EXPECT_EQ(p.flags & 3u, 0u);
        EXPECT_EQ(object->rendVars.fovePresets[0].values[0], before.values[0]);
        // Pushing the camera has to cope with SelectedPreset() being null; it then hands the
        // renderer a gaze of 0.
        object->PushCameraToRenderer();
        EXPECT_EQ(object->renderer.cameras.cam[0].gaze, 0);
    }
    // The index goes through an update of its own before the mode is written, so the 2 ends up in
    // the low two bits of preset 1.
    Set("DevRend/Fove/Predef", 1.0f);
    object->UpdateSettingsFromUi();
    Set("DevRend/Fove/Mode", 2.0f);
    object->UpdateSettingsFromUi();
    EXPECT_EQ(object->rendVars.fovePresets[1].flags & 3u, 2u);
    // The mode is cleared while preset 1 is still selected. Going back to index 0 first would aim
    // the write at preset 0 instead.
    Set("DevRend/Fove/Mode", 0.0f);
    object->UpdateSettingsFromUi();
    Set("DevRend/Fove/Predef", 0.0f);
    object->UpdateSettingsFromUi();
}

// The settings UI shows the renderer's entity cost report: the count of entities, the
// first costs, then the costliest entities (a new entity has not been scanned: cost 0).
TEST(SettingsBridgeReport, ScanPhaseSummaryIsTheEntityCostReport) {
    CommandLine cl;
    VArezedObject object(cl, true);
    auto& r = object.renderer;
    const std::int32_t source = r.CreateSource();
    ASSERT_GE(source, 0);
    const std::int32_t first = r.CreateEntity(source, 12);
    const std::int32_t second = r.CreateEntity(source, 12);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    YQLog::Get().SetStrValue("Renderer/ScanPhaseSummary", "");
    object.UpdateSettingsFromUi();
    const std::string text = YQLog::Get().GetStrValue("Renderer/ScanPhaseSummary");
    // rfind with position 0 can only match at the very start, so this is a prefix test. The two
    // zeros are the costs of the two unscanned entities.
    EXPECT_EQ(text.rfind("All 2 E's [us]:  0 0 \nHighest Cost:\n", 0), 0u) << text;
    // Both entities cost 0, so their order in the list is left open and each line is looked for on
    // its own.
    EXPECT_NE(text.find("0:  Entity #" + std::to_string(first) + " RN/N/N:"), std::string::npos) << text;
    EXPECT_NE(text.find("0:  Entity #" + std::to_string(second) + " RN/N/N:"), std::string::npos) << text;
}

// ---- streaming check-up and client report ------------------------------------------------

TEST(StreamingCheckup, ServerLogsEachClientsFirstFrameOnce) {
    kqstreaming::_KqStreaming stream;
    CommandLine cl;
    VArezedObject server(cl, true);
    server.server = true;
    // The used records have gaps between them, so the check-up cannot stop after the first three
    // slots although the count is 3. The id is 100 plus the slot, which gives the client 105 in
    // record #5 looked for below.
    for (int i : {0, 5, 9}) {
        stream.clients[i].gid = std::uint64_t(100 + i);
        stream.clients[i].connectTime = 0;
    }
    stream.connectedClients.count = 3;
    test::LogCapture log;
    EXPECT_TRUE(server.FrameStartClientCheckup(stream));
    EXPECT_EQ(Count(log.Text(), "entered its first rendering frame"), 3u);
    EXPECT_TRUE(log.Contains("On server the client 105 with record #5 entered"));
    // The first call stamps each record with its first frame time, and the second call then stays
    // silent for the same clients.
    EXPECT_GE(stream.clients[5].firstFrameTime, 0);
    log.Clear();
    EXPECT_TRUE(server.FrameStartClientCheckup(stream));
    EXPECT_FALSE(log.Contains("entered its first rendering frame"));

    VArezedObject client(cl, true);
    client.server = false;
    // Record 1 is new and has no first frame yet, so a server would log it. The object running as
    // a client must not.
    stream.clients[1].gid = 7;
    EXPECT_TRUE(client.FrameStartClientCheckup(stream));
    EXPECT_FALSE(log.Contains("entered its first rendering frame"));
    stream.connectedClients.count = 0;
    // The return value follows the connected count: the same client object got true with 3 and
    // gets false with 0.
    EXPECT_FALSE(client.FrameStartClientCheckup(stream));
}

TEST(ClientReport, ModeReportsDoubleTheirIntervalAndFootprintNeedsATenth) {
    ClientReportState st;
    ClientReportFigures f;
    f.pageSize = 1048576;
    // The mode report names the render object's frame, the footprint the application's.
    f.frame = 7;
    f.appFrame = 42;
    std::vector<double> modeTimes;
    // The half-second steps reach 16 s, which covers the reports at 0, 0+2, 2+4 and 6+8 seconds.
    // The next would be due at 14+16 = 30 s, beyond the loop.
    for (double t = 0.0; t <= 16.0; t += 0.5) {
        for (const std::string& text : ClientStatisticsTexts(st, 100.0 + t, f)) {
            if (text.rfind("Frame:", 0) == 0) {
                modeTimes.push_back(t);
                EXPECT_EQ(text.rfind("Frame:7 PBR:", 0), 0u) << text;
            } else {
                EXPECT_EQ(text.rfind("In frame 42 total footprint is ", 0), 0u) << text;
            }
        }
        f.pageCount = 0;
    }
    // The interval doubles when a report is sent: 2, 4, 8 seconds after the first.
    EXPECT_EQ(modeTimes, (std::vector<double>{0.0, 2.0, 6.0, 14.0}));

    ClientReportState fp;
    fp.started = true;
    fp.lastModeReport = 1e9; // no mode report in this part
    fp.interval = std::int64_t(1) << 40;
    // Each count is compared with the one last reported, not with the one last seen. After 100 is
    // reported, 109 is 9 off and silent, while 110 is exactly a tenth off and reported. Going back
    // to 100 is a change of 10 where 11 would be needed. The first step reports even though the
    // count is 0.
    struct Step {
        std::uint64_t pages;
        bool report;
    } steps[] = {{0, true}, {0, false}, {100, true}, {109, false}, {110, true}, {100, false}};
    for (const Step& s : steps) {
        f.pageCount = s.pages;
        f.usedPages = s.pages / 2;
        const auto texts = ClientStatisticsTexts(fp, 5.0, f);
        EXPECT_EQ(texts.size(), s.report ? 1u : 0u) << s.pages;
        // The count 100 occurs twice in the steps and only the first one reports, so the text is
        // read only when there is one. The sizes are 100 and 50 pages of 1,048,576 bytes.
        if (!texts.empty() && s.pages == 100) {
            EXPECT_NE(texts[0].find("changed from 0 to 100 with total memory allocated of 104,857,600 bytes "
                                    "(52,428,800 bytes in 50 used pages)"),
                      std::string::npos)
                << texts[0];
        }
    }
}

// The footprint report is followed by the measured state; a call that makes no footprint
// report prints no state.
TEST(ClientReport, FootprintReportIsFollowedByTheClientState) {
    CommandLine cl;
    VArezedObject client(cl, true);
    client.server = false;
    // The report state is shared by all callers and outlives the object. Without this reset, a
    // report made by an earlier test could keep the first call here silent; the reset at the end
    // does the same for later tests.
    ClientReport() = ClientReportState{};
    test::LogCapture log;
    client.ClientStatisticsReport();
    const std::string first = log.Text();
    const std::size_t footprint = first.find("total footprint is");
    const std::size_t state = first.find("Client state: ");
    ASSERT_NE(footprint, std::string::npos) << first;
    ASSERT_NE(state, std::string::npos) << first;
    EXPECT_LT(footprint, state);
    // The five geometry records are always part of the state.
    EXPECT_EQ(Count(first.substr(state), "grec["), 5u);
    log.Clear();
    client.ClientStatisticsReport(); // nothing changed: neither report nor state
    EXPECT_EQ(log.Text().find("Client state: "), std::string::npos);
    ClientReport() = ClientReportState{};
}

// The footprint measurement is started with the application's time, not the steady
// clock that paces the mode reports.
TEST(ClientReport, FootprintMeasurementStartsAtTheApplicationTime) {
    FrameClock& clock = GetFrameClock();
    const double savedAppTime = clock.appTime;
    // The application time differs from the 500.0 passed as the steady clock, so the stamp shows
    // which of the two was used. The measurement starts at -1, so an untouched stamp would show as
    // well.
    clock.appTime = 7.25;
    ClientReportState st;
    ClientReportFigures f;
    f.pageSize = 4096;
    scene::DebugLegacyCodeMemLeakDetector::Measurement measured(-1.0);
    const auto texts = ClientStatisticsTexts(st, 500.0, f, &measured);
    // The shared clock is restored before the assertion, because a failing ASSERT returns from the
    // test at once and would leave 7.25 behind for later tests.
    clock.appTime = savedAppTime;
    ASSERT_EQ(texts.size(), 2u); // the first call: mode and forced footprint report
    EXPECT_DOUBLE_EQ(measured.mMeasurementTimestampS, 7.25);
}

// The check-up marks the stream's first frame once.
TEST(StreamingCheckup, TheFirstFrameOfTheStreamIsMarked) {
    kqstreaming::_KqStreaming stream;
    CommandLine cl;
    VArezedObject client(cl, true);
    client.server = false;
    // A negative time means that no frame has been marked yet; the check-up replaces it once and
    // then leaves it alone.
    ASSERT_LT(stream.firstFrameTime, 0);
    client.FrameStartClientCheckup(stream);
    const std::int64_t marked = stream.firstFrameTime;
    EXPECT_GE(marked, 0);
    client.FrameStartClientCheckup(stream);
    EXPECT_EQ(stream.firstFrameTime, marked);
}

// ---- player bubble -----------------------------------------------------------------------

class Bubble : public ::testing::Test {
protected:
    // Both bubble holders are shared state, so they are reset to give each test zero rebuilds and
    // no earlier camera position. Radius, height and voxel size are in metres, and the bubble code
    // turns them into world units at 8192 per metre. The update builds a bubble only while the
    // renderer is a streaming client.
    void SetUp() override {
        PlayerBubbleShared() = PlayerBubbleState{};
        LocalPlayerBubble().valid = 0;
        object = std::make_unique<VArezedObject>(cl, true);
        object->bubbleCapsuleRadius = 2.0f;
        object->bubbleCapsuleHeight = 1.8f;
        object->bubbleMaxVoxelSize = 0.15f;
        object->renderer.streaming.client = 1;
    }
    // This refers to the shared holder, so what it shows changes with each update that rebuilds
    // the bubble.
    const LodPriorityBubbleSystem::PlayerBubble& B() { return LocalPlayerBubble().bubble; }
    CommandLine cl;
    std::unique_ptr<VArezedObject> object;
};

TEST_F(Bubble, CapsulesAroundTheCamera) {
    // The arguments are the camera position in world units, a stopwatch reading in microseconds
    // and a time in seconds.
    object->UpdatePlayerLODPriorityBubbleAt(Vec3f(0.0f, 8192.0f, 0.0f), 0, 50.0);
    ASSERT_EQ(B().count, 2);
    // Adding a shape that the bubble took marks the holder valid.
    EXPECT_EQ(LocalPlayerBubble().valid, 1u);
    const auto& inner = B().shapes[0];
    const auto& outer = B().shapes[1];
    // The inner capsule is 1.8 * 8192 = 14745.6 long with radius 2 * 8192 = 16384 and detail size
    // 0.15 * 8192 = 1228.8. Its axis points down from half a length above the camera, 8192 +
    // 7372.8 = 15564.8, so the camera sits in the middle. The outer capsule doubles length, radius
    // and detail size and starts at 8192 + 14745.6.
    EXPECT_FLOAT_EQ(inner.capsule.o.y, 15564.8f);
    EXPECT_FLOAT_EQ(inner.capsule.length, 14745.6f);
    EXPECT_FLOAT_EQ(inner.capsule.radius, 16384.0f);
    EXPECT_FLOAT_EQ(inner.detailSize, 1228.8f);
    EXPECT_FLOAT_EQ(inner.capsule.r.y, -1.0f);
    EXPECT_FLOAT_EQ(outer.capsule.o.y, 22937.6f);
    EXPECT_FLOAT_EQ(outer.capsule.length, 29491.2f);
    EXPECT_FLOAT_EQ(outer.capsule.radius, 32768.0f);
    EXPECT_FLOAT_EQ(outer.detailSize, 2457.6f);
    // The first update has no earlier position to compare with, so the velocity is 0 although the
    // camera is not at the origin.
    EXPECT_FLOAT_EQ(PlayerBubbleShared().lastVelocity.x, 0.0f);
}

TEST_F(Bubble, RebuildPacingAndVelocity) {
    object->UpdatePlayerLODPriorityBubbleAt(Vec3f(), 0, 10.0);
    EXPECT_EQ(PlayerBubbleShared().rebuilds, 1u);
    // 4 ms later: a velocity, no rebuild.
    object->UpdatePlayerLODPriorityBubbleAt(Vec3f(8192.0f * 0.004f, 0.0f, 0.0f), 4000, 10.004);
    EXPECT_EQ(PlayerBubbleShared().rebuilds, 1u);
    // 6 ms after that: rebuilt with the velocity over those 6 ms (1 m/s).
    object->UpdatePlayerLODPriorityBubbleAt(Vec3f(8192.0f * 0.010f, 0.0f, 0.0f), 10000, 10.010);
    EXPECT_EQ(PlayerBubbleShared().rebuilds, 2u);
    // The camera moved 0.006 * 8192 = 49.152 units since the call that did not rebuild. This only
    // gives 1 m/s over 6 ms if that call also stored its position and time.
    EXPECT_NEAR(PlayerBubbleShared().lastVelocity.x, 1.0f, 1e-3f);
    // A 1 km jump is clamped to 40 m/s; the same stopwatch reading counts as 1 ms.
    object->UpdatePlayerLODPriorityBubbleAt(Vec3f(8192.0f * 1000.0f, 0.0f, 0.0f), 10000, 11.0);
    // Almost 1000 m in the assumed 1 ms would be about a million metres per second, hence the
    // clamp. Taking the unchanged stopwatch as 1 ms also avoids a division by zero.
    EXPECT_NEAR(PlayerBubbleShared().lastVelocity.x, 40.0f, 1e-3f);
    EXPECT_EQ(B().shapes[0].velocity.x, PlayerBubbleShared().lastVelocity.x);
}

// The client's renderer tests its voxel nodes against the bubble the update just built:
// a box around the camera lies inside the inner capsule and gets the local camera's bit.
TEST_F(Bubble, TheClientRendererTestsNodesAgainstTheRebuiltBubble) {
    const Vec3f camera(0.0f, 8192.0f, 0.0f);
    object->UpdatePlayerLODPriorityBubbleAt(camera, 0, 50.0);
    ASSERT_EQ(B().count, 2);
    object->renderer.scanCamMask = 1; // the client's one camera
    OBox box;
    // The origin is a corner of the box, so half the edge is subtracted to centre it on the
    // camera. Its farthest corner is about 887 units away, well within the inner radius of 16384.
    box.origin = Vec3f(-512.0f, 8192.0f - 512.0f, -512.0f);
    box.edge = Vec3f(1024.0f, 1024.0f, 1024.0f);
    YQRendVolume::_Entity entity{};
    EXPECT_EQ(object->renderer.EvaluatePlayerLODPriorityBubbles(entity, box) & 1u, 1u);
}

// A server's slot 0 holds what its first client sent; the local bubble never replaces it,
// whether the bubble is off or refused on the server.
TEST_F(Bubble, AServerKeepsTheBubbleItsClientSent) {
    // The local bubble has to be built while the object is still a client. After the switch below
    // the update would refuse, and there would be nothing local that could overwrite slot 0.
    object->UpdatePlayerLODPriorityBubbleAt(Vec3f(0.0f, 8192.0f, 0.0f), 0, 50.0); // a local bubble exists
    ASSERT_EQ(B().count, 2);
    object->renderer.streaming.client = 0;
    // One shape with radius 3 cannot be mistaken for the local bubble, which has two shapes and
    // far larger radii.
    LodPriorityBubbleSystem::PlayerBubble sent;
    sent.count = 1;
    sent.shapes[0].capsule.radius = 3.0f;
    object->renderer.playerBubbles[0] = sent;
    for (const float radius : {0.0f, 2.0f}) {
        object->bubbleCapsuleRadius = radius;
        // The stopwatch is 20 ms further on, longer than the 10 ms after which the pacing test
        // sees a rebuild, so pacing is not what keeps slot 0 unchanged.
        object->UpdatePlayerLODPriorityBubbleAt(Vec3f(), 20000, 60.0);
        EXPECT_EQ(object->renderer.playerBubbles[0].count, 1) << radius;
        EXPECT_EQ(object->renderer.playerBubbles[0].shapes[0].capsule.radius, 3.0f) << radius;
    }
}

TEST_F(Bubble, OffByDefaultAndWarnsOnceOnAServer) {
    test::LogCapture log;
    // A radius of 0 switches the bubble off, and this is decided before the server check, so a
    // server without a bubble logs nothing.
    object->bubbleCapsuleRadius = 0.0f;
    object->renderer.streaming.client = 0;
    object->UpdatePlayerLODPriorityBubbleAt(Vec3f(), 0, 1.0);
    EXPECT_TRUE(log.Empty());
    EXPECT_EQ(PlayerBubbleShared().rebuilds, 0u);
    object->bubbleCapsuleRadius = 2.0f;
    for (int i = 0; i < 3; ++i)
        object->UpdatePlayerLODPriorityBubbleAt(Vec3f(), 0, 1.0 + i);
    EXPECT_EQ(Count(log.Text(), "Cannot define player LOD priority bubble(s) from server"), 1u);
    EXPECT_EQ(PlayerBubbleShared().rebuilds, 0u);
}

// ---- streaming set-up -------------------------------------------------------------------

TEST(StreamingSetup, ThrottlingOptions) {
    // The stall time is four times the jam time, with or without the tolerance option. Rates are
    // given in kbit/s and stored in bytes per second, a factor of 125: 8000 becomes 1000000. The
    // fraction of 16.9 is dropped before scaling, giving 16 * 125 = 2000, and a negative rate
    // leaves the default in place.
    struct Case {
        const char* options;
        std::int64_t jam, stall;
        std::int32_t source;
        std::int64_t stalling, minimum;
    } cases[] = {
        {"", 50000, 200000, kqstreaming::SENDING_LAG, 13000000, 500000},
        {"--throttling-tolerance=1 --throttling-latency-source=recvlag", 100000, 400000, kqstreaming::RECEIVING_LAG,
         13000000, 500000},
        {"--stalling-send-kbits-per-sec=8000 --min-send-kbits-per-sec=16.9", 50000, 200000, kqstreaming::SENDING_LAG,
         1000000, 2000},
        {"--min-send-kbits-per-sec=-5", 50000, 200000, kqstreaming::SENDING_LAG, 13000000, 500000},
    };
    FirstScene scene(false, false);
    for (const Case& c : cases) {
        Options o(c.options);
        // A fresh config in each round supplies the defaults, so fields whose option is absent can
        // be compared with them.
        kqstreaming::FlowControl::Config p;
        legacy_test::LegacyLogCapture legacy;
        scene.InitStreamingThrottlingParamsByCommandLine(p);
        EXPECT_EQ(p.frqJam, c.jam) << c.options;
        EXPECT_EQ(p.frqStall, c.stall) << c.options;
        EXPECT_EQ(p.deviationSource, c.source) << c.options;
        EXPECT_EQ(p.maxLimit, c.stalling) << c.options;
        EXPECT_EQ(p.minLimit, c.minimum) << c.options;
        if (c.stalling == 1000000) {
            EXPECT_NE(legacy.Text().find("Setting 'stalling-send-kbits-per-sec' to 8,000 (1.000000 MByps)\n"),
                      std::string::npos);
        }
    }
    Options bad("--throttling-latency-source=fast --min-send-kbits-per-sec=8");
    kqstreaming::FlowControl::Config p;
    // The 1 is a marker: with no tolerance option given, the function must not write this field at
    // all. The rejected latency source does not stop the parsing either, since the minimum rate
    // still becomes 8 * 125 = 1000.
    p.frqJam = 1;
    test::LogCapture log;
    scene.InitStreamingThrottlingParamsByCommandLine(p);
    EXPECT_EQ(p.frqJam, 1); // left alone
    EXPECT_EQ(p.minLimit, 1000);
    EXPECT_TRUE(log.Contains("Invalid parameter for 'throttling-latency-source', must be 'recvlag' or 'sendlag'"));
}

TEST(StreamingSetup, BufferSizeAndFrameLines) {
    Options o("--streaming-buffer-megs=2 --client-transf-sync-limit=12");
    FirstScene scene(false, false);
    test::LogCapture log;
    scene.InitStreamingToThisClient();
    // One megabyte is 512 blocks, so 2 MB make 1024. The loader belongs to the shared streaming
    // object and may hold chunks from earlier tests, so the next check asks for at least that
    // many.
    EXPECT_EQ(scene.streamingBufferBlocks, 1024u);
    EXPECT_GE(kqstreaming::GetStreaming().Loader().ChunksCreated(), 1024u);
    EXPECT_EQ(scene.clientTransfSyncLimit, 12);
    EXPECT_TRUE(log.Contains("Voxel stream message loader buffer size is set to 2 MB"));
    EXPECT_FALSE(scene.IsVoxelStreamClientRunning());
    {
        // The inner options replace the outer ones while this block lasts. A fractional size is
        // neither rounded nor cut to 1; the buffer falls back to 96 MB.
        Options whole("--streaming-buffer-megs=1.5");
        scene.InitStreamingToThisClient();
        EXPECT_EQ(scene.streamingBufferBlocks, 96u * 512u);
    }
    legacy_test::LegacyLogCapture legacy;
    scene.DoStreamingFrame(7);
    // The capture keeps collecting, so the absence of a frame line has to be checked before frame
    // 10000 writes one.
    EXPECT_EQ(legacy.Text().find("Frame "), std::string::npos);
    scene.DoStreamingFrame(10000);
    EXPECT_NE(legacy.Text().find("Frame 10,000\n"), std::string::npos);
}

// A client's throttling options shape its own relation to the server (the status word
// it reports and its own send budget); the template that a server copies into each new
// client record keeps its defaults.
TEST(StreamingSetup, AClientsThrottlingOptionsGoToItsOwnFlowControl) {
    kqstreaming::_KqStreaming& st = kqstreaming::GetStreaming();
    const kqstreaming::FlowControl::Config savedOwn = st.flowControl.own.config;
    const kqstreaming::FlowControl::Config savedTemplate = st.flowControl.templateConfig;
    // Both configs start from their defaults, so values left by another test can neither hide a
    // change nor look like one.
    st.flowControl.own.config = kqstreaming::FlowControl::Config{};
    st.flowControl.templateConfig = kqstreaming::FlowControl::Config{};
    {
        Options o("--throttling-tolerance=1 --throttling-latency-source=recvlag "
                  "--stalling-send-kbits-per-sec=8000 --min-send-kbits-per-sec=16");
        FirstScene scene(false, false);
        scene.InitStreamingToThisClient();
    }
    // The results are copied out and the shared configs put back before anything is compared, so
    // the checks work on local copies only.
    const kqstreaming::FlowControl::Config own = st.flowControl.own.config;
    const kqstreaming::FlowControl::Config tmpl = st.flowControl.templateConfig;
    st.flowControl.own.config = savedOwn;
    st.flowControl.templateConfig = savedTemplate;

    EXPECT_EQ(own.frqJam, 100000);
    EXPECT_EQ(own.frqStall, 400000);
    EXPECT_EQ(own.deviationSource, kqstreaming::RECEIVING_LAG);
    EXPECT_EQ(own.maxLimit, 8000 * 125);
    EXPECT_EQ(own.minLimit, 16 * 125);

    EXPECT_EQ(tmpl.frqJam, 50000);
    EXPECT_EQ(tmpl.frqStall, 200000);
    EXPECT_EQ(tmpl.maxLimit, 13000000);
    EXPECT_EQ(tmpl.minLimit, 500000);
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// ---- world visuals and the node limiter report -------------------------------------------

TEST(WorldVisuals, PendingSkyIsWaitedForAtMostSixSeconds) {
    CommandLine cl;
    VArezedObject o(cl, true);
    test::LogCapture log;
    YQLog::Get().SetValue("Client/SkyPending", 1.0f);
    constexpr std::int64_t s = 1000000000;
    // Times are in nanoseconds and the calls come one second apart. At exactly 6 s the limit is
    // not yet exceeded, so the wait ends at the next call and the log says 7.0 s.
    for (std::int64_t t = 0; t <= 10; ++t)
        o.UpdateWorldVisuals(t * s);
    EXPECT_EQ(Count(log.Text(), "Halvorn: world visuals pending (sky pending, water ready)"), 1u);
    EXPECT_EQ(Count(log.Text(), "Halvorn: world visuals ready after 7.0 s (stopped waiting)"), 1u);
    EXPECT_TRUE(o.worldVisuals.done);
    // Later pending values start no new wait.
    o.UpdateWorldVisuals(20 * s);
    EXPECT_EQ(Count(log.Text(), "pending (sky"), 1u);
    // The key outlives this object; left at 1 it would make the second object below wait for the
    // sky as well.
    YQLog::Get().SetValue("Client/SkyPending", 0.0f);

    VArezedObject quick(cl, true);
    log.Clear();
    YQLog::Get().SetValue("Client/PostCompositePending", 1.0f);
    quick.UpdateWorldVisuals(0);
    YQLog::Get().SetValue("Client/PostCompositePending", 0.0f);
    quick.UpdateWorldVisuals(s / 2);
    EXPECT_TRUE(log.Contains("Halvorn: world visuals ready after 0.5 s"));
    EXPECT_FALSE(log.Contains("stopped waiting"));
    // Visuals that become ready by themselves do not set done at once, unlike a wait that was
    // given up. The later call at 31 s sets it.
    EXPECT_FALSE(quick.worldVisuals.done);
    quick.UpdateWorldVisuals(31 * s);
    EXPECT_TRUE(quick.worldVisuals.done);
}

TEST(NodeLimiterReport, IntervalsGrowFromTheBaseOfTheFlow) {
    // The base is 800 ms for a client with good flow, 200 ms for a client with bad flow and 6000
    // ms without a client.
    struct Case {
        bool hasClient, flowOK;
        std::int64_t base;
    } cases[] = {{true, true, 800}, {true, false, 200}, {false, true, 6000}};
    for (const Case& c : cases) {
        CommandLine cl;
        // Each case needs a new object, because the intervals grow in the state kept by the
        // object.
        VArezedObject o(cl, true);
        o.streamHasClient = c.hasClient;
        std::vector<std::int64_t> at;
        // Time advances in tenths of the base, and reports are noted in whole bases. They fall at
        // 0, 10, 10+11 = 21 and 21+12 = 33; for a base of 800 the last is at 26400 ms. The loop
        // ends at 40 bases, late enough for all four.
        for (std::int64_t ms = 0; ms <= c.base * 40; ms += c.base / 10)
            if (o.ReportNodeLimiter(ms, c.flowOK))
                at.push_back(ms / c.base);
        // At once, then after 10, 11, 12 times the base.
        ASSERT_GE(at.size(), 4u);
        EXPECT_EQ(at[0], 0);
        EXPECT_EQ(at[1], 10);
        EXPECT_EQ(at[2], 21);
        EXPECT_EQ(at[3], 33);
    }
}

} // namespace
} // namespace yq::studio
