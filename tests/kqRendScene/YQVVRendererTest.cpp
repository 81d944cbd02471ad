/*
 * Checks the renderer's bookkeeping without drawing a frame: construction and clearing, foveation
 * presets, the post-process decision, coordinate scaling, and the client and camera slots. Tests
 * that compare log text run in a fixture that routes the legacy log into one global string and
 * restores the log's earlier setup afterwards. That string grows with each message, so a test that
 * makes several checks empties it between them. The remaining tests read return values and fields
 * directly and build their own renderer or variable record.
 */
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace YQRendVolume;

// The callback receives nothing but the text, so the buffer has to be reachable without an object.
// Appending keeps a message that arrives in pieces comparable as one string.
std::string gLog;
void Capture(const char* text) { gLog += text; }

class LogCapture : public ::testing::Test {
protected:
    void SetUp() override {
        gLog.clear();
        oldCallback_ = LegacyLog().GetCallback();
        oldFlags_ = LegacyLog().GetFlags();
        LegacyLog().SetCallback(&Capture);
        // This changes the very bit that TearDown restores, so the flags have to be saved before
        // it.
        LegacyLog().SetCallbackOutput(true);
    }
    void TearDown() override {
        LegacyLog().SetCallback(oldCallback_);
        // The saved bit is turned back into a bool; the fixture changes no other flag, so no other
        // needs restoring.
        LegacyLog().SetCallbackOutput((oldFlags_ & TLogStream::kCallbackOutput) != 0);
    }
    TLogStream::Callback oldCallback_ = nullptr;
    std::uint32_t oldFlags_ = 0;
};

using RendererLife = LogCapture;

TEST_F(RendererLife, InitResetClear) {
    RendVars rv;
    _YQVVRenderer r;
    EXPECT_EQ(r.rv, nullptr);
    EXPECT_EQ(r.common.rootSdpHintMin, 52);
    EXPECT_EQ(r.common.rootSdpHintMax, 130);
    EXPECT_EQ(r.frameInfo.frameIndex, -1);
    EXPECT_EQ(r.streaming.slots[5].clientId, -1);
    EXPECT_EQ(r.cameras.cam[3].sphereRadius, 8192.0f);
    EXPECT_EQ(r.cameras.cam[3].lodFactor, 400.0f);
    r.Init(&rv, nullptr);
    EXPECT_EQ(r.rv, &rv);
    // An exact match on the whole buffer: construction must have written nothing and Init just
    // this line. The size comes from sizeof, so a changed entity layout does not break the test.
    EXPECT_EQ(gLog, "Entity size=" + std::to_string(sizeof(_Entity)) + "B\n");

    // Gives Clear something to undo in four places: a source, an entity, a bound client slot and a
    // changed factor.
    const std::int32_t s = r.CreateSource();
    r.CreateEntity(s, -1);
    r.streaming.slots[0].clientId = kOwnCameraClientId;
    r.rotNoComPredictCf = 0.5f;
    r.Clear();
    EXPECT_EQ(r.rv, nullptr);
    EXPECT_EQ(r.GetSource(s), nullptr);
    EXPECT_EQ(r.EntityIds().Count(), 0);
    EXPECT_EQ(r.streaming.slots[0].clientId, -1);
    EXPECT_EQ(r.rotNoComPredictCf, 1.0f);
}

using Foveation = LogCapture;

// A renderer starts with the defaults of its log-and-limits record, which Init, Reset
// and Clear leave alone; destroying it returns its texture atlas's nodes to their pool.
TEST(RendererParts, LogLimitsAtConstructionAndTheAtlasFreedWithTheRenderer) {
    using Node = _YQTextureAtlas::_Node;
    TCont* pool = GetTypeRecord<Node>();
    ASSERT_NE(pool, nullptr);
    auto r = std::make_unique<_YQVVRenderer>();
    const RendererLogRecord& rec = r->logLimits;
    EXPECT_EQ(rec.flag, 1);
    for (const std::int64_t slot : rec.slots)
        EXPECT_EQ(slot, -1);
    EXPECT_EQ(rec.words[0], 40u);
    EXPECT_EQ(rec.words[1], 1073741824u);
    EXPECT_EQ(rec.limits[0], 1500u);
    EXPECT_EQ(rec.limits[1], 14u);
    for (const TLogStream& log : rec.logs)
        EXPECT_EQ(log.GetFlags() & TLogStream::kCallbackOutput, 0u);
    RendVars rv;
    r->Init(&rv, nullptr);
    r->Clear();
    EXPECT_EQ(r->logLimits.limits[0], 1500u);
    EXPECT_EQ(r->logLimits.slots[7], -1);

    // Taken after Init and Clear, so the differences below measure the four nodes alone, whatever
    // else the pool holds.
    const std::uint32_t usedBefore = pool->GetUsedCount();
    // A root with children 1 and 2, and a grandchild under child 2.
    Node* nodes[4];
    // Each node is set to its default value before linking, so child slots that stay unlinked hold
    // no leftover pointers when the tree is released.
    for (Node*& n : nodes) {
        n = TCont::Alloc<Node>();
        ASSERT_NE(n, nullptr);
        *n = {};
    }
    nodes[0]->children[1] = nodes[1];
    nodes[0]->children[2] = nodes[2];
    nodes[2]->children[0] = nodes[3];
    r->textureAtlas.root = nodes[0];
    EXPECT_EQ(pool->GetUsedCount(), usedBefore + 4);
    // Destroys the renderer here rather than at the end of the scope, so the count can be read
    // after its destructor has run.
    r.reset();
    EXPECT_EQ(pool->GetUsedCount(), usedBefore);
}

TEST_F(Foveation, PresetsAndMessages) {
    RendVars rv;
    for (const FoveationPreset& p : rv.fovePresets) {
        EXPECT_EQ(p.flags, 0x6410u);
        EXPECT_FLOAT_EQ(p.values[5], 100.0f);
    }
    rv.fovePresets[2].flags |= 0xABC40000u;  // high bits belong to others
    const char* kVrWarning = "Warning: The foveated rendering mode specified doesn't match any predefined mode for VR (";
    const char* kError = "Error: Cannot set foveated rendering mode, invalid mode specified.\n";
    const struct {
        bool vr;
        int mode;
        int selected;
        bool warns;
        bool errs;
    } cases[] = {
        {false, 2, 2, false, false}, {false, 4, 2, false, true}, {false, -1, 2, false, true},
        {true, 1, 1, false, false},  {true, 2, 2, true, false},  {true, 5, 2, true, true},
        {true, -3, 2, true, true},
    };
    // One rv passes through all the cases. Each rejected mode comes after a case that selected 2,
    // and 2 must still be selected afterwards. In VR, mode 5 is expected to give both the warning
    // and the error.
    for (const auto& c : cases) {
        gLog.clear();
        SetFoveatedMode(rv, c.vr, c.mode);
        EXPECT_EQ(rv.foveatedMode, c.selected) << c.vr << " " << c.mode;
        EXPECT_EQ(gLog.find(kVrWarning) != std::string::npos, c.warns) << c.mode;
        EXPECT_EQ(gLog.find(kError) != std::string::npos, c.errs) << c.mode;
        EXPECT_EQ(rv.fovePresets[2].flags, 0xABC40000u | 0x6410u);
        // The mask keeps bits 0 to 17. The lowest foreign bit set above is 0x40000, bit 18, so the
        // preset's own part ends just below it.
        EXPECT_EQ(rv.fovePresets[1].flags & 0x3FFFFu, c.vr ? 0x6401u : 0x6410u);
        EXPECT_FLOAT_EQ(rv.fovePresets[1].values[1], c.vr ? 0.35f : 0.2f);
    }
    SetFoveatedMode(rv, true, 5);
    EXPECT_NE(gLog.find("(5 instead of 0 or 1).\n"), std::string::npos);
}

TEST(RendVarsTest, StoredSelectionOutOfRangeMeansFoveationOff) {
    RendVars rv;
    rv.postProcessEnabled = 1;
    rv.fovePresets[0].flags = 0x11;  // mode 1, blur mode 1: needs the scaled path
    rv.foveatedMode = 0;
    EXPECT_TRUE(IsPostProcessActive(rv));
    // Preset 0 made post-processing active a moment ago, so the false result can come from nothing
    // but the index.
    for (int bad : {-1, 4, 1 << 20}) {
        rv.foveatedMode = bad;  // written through a named value
        EXPECT_EQ(rv.SelectedPreset(), nullptr);
        EXPECT_FALSE(IsPostProcessActive(rv));
    }
}

TEST(RendVarsTest, PostProcessAndRenderCoords) {
    RendVars rv;
    EXPECT_FALSE(IsPostProcessActive(rv));
    rv.supersamplingCode = SupersamplingCode("2x2");
    EXPECT_FALSE(IsPostProcessActive(rv));  // switched off
    rv.postProcessEnabled = 1;
    EXPECT_TRUE(IsPostProcessActive(rv));
    rv.supersamplingCode = 0;
    // A scale this close to 1 counts as unscaled, while 0.5 does not.
    rv.postScale = 1.005f;
    EXPECT_FALSE(IsPostProcessActive(rv));
    rv.postScale = 0.5f;
    EXPECT_TRUE(IsPostProcessActive(rv));
    // Back to 1, so that the view mode alone decides the next check.
    rv.postScale = 1.0f;
    rv.viewModeWord = 6;
    EXPECT_TRUE(IsPostProcessActive(rv));

    EXPECT_EQ(SupersamplingFactor(SupersamplingCode("1.5")), 1.5f);
    EXPECT_EQ(SupersamplingFactor(SupersamplingCode("4x4")), 4.0f);
    EXPECT_EQ(SupersamplingFactor(SupersamplingCode("1x1b")), 1.0f);
    // An unknown code falls back to factor 1 and so leaves sizes unchanged.
    EXPECT_EQ(SupersamplingFactor(SupersamplingCode("zz")), 1.0f);

    rv.viewModeWord = 0;
    rv.supersamplingCode = SupersamplingCode("3x3");
    rv.renderDivisor[0] = 2;
    rv.renderDivisor[1] = 0;
    float x = 100, y = 50;
    // x: 100 * 3 / 2 = 150. y: 50 * 3 = 150, because a divisor of 0 acts like 1 instead of
    // dividing.
    ToRenderCoords(rv, x, y, true);
    EXPECT_FLOAT_EQ(x, 150.0f);
    EXPECT_FLOAT_EQ(y, 150.0f);
}

TEST(RendererSlots, ClientAndCameraSlots) {
    _YQVVRenderer r;
    r.streaming.slots[0].clientId = kOwnCameraClientId;
    r.streaming.slots[1].clientId = -2;
    // Neither the renderer's own camera id nor -2 counts as a client, so the search passes over
    // both.
    EXPECT_EQ(r.FindFirstClientSlot(), -1);
    r.streaming.slots[7].clientId = 1234;
    EXPECT_EQ(r.FindFirstClientSlot(), 7);
    EXPECT_EQ(r.GetClientSlot(7)->clientId, 1234);
    // An index wrapped modulo 64 would land on slot 7 again, so this shows that the range is
    // really checked.
    EXPECT_EQ(r.GetClientSlot(7 + 64), nullptr);
    EXPECT_EQ(r.GetClientSlot(-1), nullptr);

    r.cameras.cam[0].state = 1;
    r.cameras.cam[1].state = 1 | 0x100;
    r.cameras.cam[2].state = 1 | 0x10000;
    r.cameras.cam[3].state = 0x100;  // not in use
    // Bit 0 marks a slot in use. Passing true counts the three used slots; passing false leaves
    // out those that also carry 0x100 or 0x10000.
    EXPECT_EQ(r.CountCameraSlots(true), 3);
    EXPECT_EQ(r.CountCameraSlots(false), 1);

    r.streaming.slots[2].counter = 5;
    r.streaming.slots[3].counter = -4;
    r.ResetClientCounters();
    EXPECT_EQ(r.streaming.slots[2].counter, 0);
    // Positive counters are reset, while a negative one keeps its value.
    EXPECT_EQ(r.streaming.slots[3].counter, -4);

    auto& actions = r.GetClientSlot(4)->actions;
    for (int i = 0; i < 5; ++i) actions.push_back(ClientSyncAction{.kind = i, .index = i, .key = i});
    r.DropClientActions(-4, 2);  // no such slot: ignored
    // 68 is 4 + 64, so a wrapped index would shorten the list under test.
    r.DropClientActions(68, 2);
    EXPECT_EQ(actions.size(), 5u);
    // Actions leave from the front: kinds 0 and 1 go, and 2 becomes the first.
    r.DropClientActions(4, 2);
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions.front().kind, 2);
    // A count beyond the list's length empties it.
    r.DropClientActions(4, 100);
    EXPECT_TRUE(actions.empty());
}

}  // namespace
