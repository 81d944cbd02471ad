// Whole renderer frames: the node limiter, common parameters and root sizes, stream
// clocks, player bubbles, the LOD decision, the scan and the load phase.
#include "OriginEntity.h"
#include "RecordingConsumer.h"
#include "kqRendScene/VolumeVideoFormat.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/NodeLimiter.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "support/LegacyLogCapture.h"

#include "Core/Thread/YQLog.h"
#include "Database/LayerManager.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

using namespace YQRendVolume;
using legacy_test::LegacyLogCapture;
using Coder = _PrecompiledRAtomManag;

// --- node limiter -------------------------------------------------------------------

yq::Mat4f At(float x, float y, float z) {
    yq::Mat4f m;
    m(3, 0) = x;
    m(3, 1) = y;
    m(3, 2) = z;
    return m;
}

TEST(NodeLimiterTest, WindowFollowsCameraMotion) {
    const struct {
        const char* what;
        yq::Mat4f to;
        double window;
    } cases[] = {
        {"at rest", At(0, 0, 0), 20000.0},
        {"4 m/s: the moving window", At(4.0f * 8192.0f * 0.05f, 0, 0), 8000.0},
        {"2 m/s: half way", At(2.0f * 8192.0f * 0.05f, 0, 0), 14000.0},
        {"far beyond the speed clamp", At(1e9f, 0, 0), 8000.0},
    };
    for (const auto& c : cases) {
        NodeLimiter lim;
        lim.lastUpdate = 0.0;
        lim.SetCamera(At(0, 0, 0));
        lim.SetCamera(c.to);
        lim.Update(0.05);  // a frame of 50 ms
        EXPECT_NEAR(lim.currentWindow, c.window, 1.0) << c.what;
    }
    // A turn of 0.05 per axis row in 20 ms: asin(0.05) / 0.02 / 0.2 is about 12.5, clamped to 1.
    NodeLimiter lim;
    lim.lastUpdate = 0.0;
    yq::Mat4f turned;
    turned(0, 1) = 0.05f;
    lim.SetCamera(yq::Mat4f{});
    lim.SetCamera(turned);
    lim.Update(0.02);
    EXPECT_NEAR(lim.currentWindow, 8000.0, 1.0);
    // Switched off: the resting window whatever the camera does.
    lim.SetDynamicWindow(false);
    lim.SetCamera(At(1e6f, 0, 0));
    lim.Update(0.04);
    EXPECT_EQ(lim.currentWindow, 20000.0);
}

TEST(NodeLimiterTest, LimitsFromCostsFlowAndSwitches) {
    {
        NodeLimiter lim;
        lim.lastUpdate = 0.0;
        lim.SetItemCounts(1, 10, 10);
        lim.RecordMeasurements(1, 10, 1000.0, 0, 0.0);  // 100 us per item
        lim.Update(0.05);
        EXPECT_EQ(lim.GetLimit(1), 200);  // the whole resting window: 20000 / 100
        EXPECT_EQ(lim.GetLimit(0), 30);   // kinds without items keep their limit
        EXPECT_EQ(lim.GetLimit(2), 30);
        // Items this frame but nothing measured: the previous limit stays.
        lim.SetItemCounts(1, 10, 10);
        lim.Update(0.1);
        EXPECT_EQ(lim.GetLimit(1), 200);
    }
    {
        NodeLimiter lim;
        lim.lastUpdate = 0.0;
        lim.SetItemCounts(0, 1, 1);
        lim.RecordMeasurements(0, 1, 1e9, 0, 0.0);
        lim.Update(0.05);
        EXPECT_EQ(lim.GetLimit(0), 1);  // 0 is raised to 1
    }
    {
        // The frame ring starts with 33000 us: bytes per frame 0.033 x the budget.
        NodeLimiter lim;
        lim.lastUpdate = 0.0;
        lim.SetTimeLimiting(false);
        lim.SetFlowLimiting(true);
        lim.SetItemCounts(1, 4, 4);
        lim.RecordMeasurements(1, 4, 100.0, 4000, 0.0);
        lim.Update(0.033);
        EXPECT_EQ(lim.GetLimit(1), 34);  // 34603 bytes per frame / 1000 bytes per item
    }
    {
        NodeLimiter lim;
        lim.lastUpdate = 0.0;
        lim.SetExplicitLimits(true);
        lim.SetExplicitMax(1, 7);
        lim.SetItemCounts(1, 10, 10);
        lim.RecordMeasurements(1, 10, 10.0, 0, 0.0);
        lim.Update(0.05);
        EXPECT_EQ(lim.GetLimit(1), 7);
        lim.SetExplicitLimits(false);
        lim.SwitchTimeAndFlowOff();
        lim.Update(0.1);
        for (int k = 0; k < NodeLimiter::kKinds; ++k) EXPECT_EQ(lim.GetLimit(k), NodeLimiter::kUnlimited);
    }
}

// --- common parameters and root sizes ------------------------------------------------

TEST(RootSizes, CommonParamsBoundTheRootRange) {
    _YQVVRenderer r;
    LegacyLogCapture cap;
    const std::int32_t viewport[2] = {1920, 1080};
    r.SetCommonParams(131072, 1.7453293f, viewport, 17, 23, 0, 2);
    EXPECT_EQ(r.common.rootCoverSize, 203911);
    EXPECT_EQ(r.common.rootSdpHintMin, 18);
    EXPECT_EQ(r.common.rootSdpHintMax, 23);
    EXPECT_EQ(r.common.commonParamsSet, 1);
    EXPECT_EQ(r.common.raGroupSize[0], 16);
    EXPECT_EQ(r.common.raGroupSize[1], 16);
    EXPECT_EQ(cap.Text(), "Note: _YQVVRenderer: Final entity root node size mSDP range hint is 5..10\n");
    r.SetCommonParams(131072, 1.7453293f, viewport, 17, 23, 0, 0);
    EXPECT_EQ(r.common.raGroupSize[0], 32);
    EXPECT_EQ(r.common.raGroupSize[1], 32);
}

TEST(RootSizes, OptimalVolumeVideoRootPerBox) {
    _YQVVRenderer r;
    r.common.rootSdpHintMax = 23;
    const struct {
        AABBi box;
        std::int32_t coarsest, hintMax, expected;
    } cases[] = {
        {AABBi::Make(0, 0, 0, 64, 64, 64), 10, 23, 11},
        {AABBi::Make(0, 0, 0, 10000, 10000, 10000), 5, 23, 11},  // 10 cells of 1024: stays 11
        {AABBi::Make(0, 0, 0, 2048, 2048, 2048), 5, 23, 8},      // eight roots of the smaller size cover it
        {AABBi::Make(0, 0, 0, 1 << 22, 1 << 22, 1 << 22), 5, 18, 18},  // capped by the maximum hint
        {AABBi::Empty(), 5, 23, -1},
    };
    for (const auto& c : cases) {
        r.common.rootSdpHintMax = c.hintMax;
        const std::int32_t range[2] = {0, c.coarsest};
        EXPECT_EQ(r.CalculateOptimalVVEntityRootNodeSdp(c.box, range, false), c.expected) << c.box.max[0];
    }
    LegacyLogCapture cap;
    const std::int32_t range[2] = {3, 10};
    r.common.rootSdpHintMin = 18;
    r.common.rootSdpHintMax = 23;
    EXPECT_EQ(r.CalculateOptimalVVEntityRootNodeSdp(AABBi::Make(0, 0, 0, 64, 64, 64), range, true), 11);
    EXPECT_NE(cap.Text().find("    in: geomSize=64 RAST-mSDP-range=-10..-3 root-mSDP-hints=5..10\n   out: "
                              "safe->better->optimal mSDP: -2 -> -2 -> -2\n"),
              std::string::npos);
    AgElm elm;
    elm.wholeRootLevel = 6;
    EXPECT_EQ(r.CalculateOptimalAtlasEntityRootNodeSdp(elm, 9, AABBi::Empty(), false), 14);
}

// --- stream clocks -------------------------------------------------------------------

TEST(StreamTime, EveryPlayModeStaysInTheRange) {
    StreamInfo info;
    info.timing = TIMING_US;
    info.time_range[0] = 100;
    info.time_range[1] = 200;
    const struct {
        int mode;
        std::int64_t c;
        std::int32_t expected;
    } cases[] = {
        {0, 250, 0},    {1, 500, 200}, {1, -5, 100},  {2, 250, 150}, {2, -30, 170}, {2, 0, 100},
        {3, 30, 170},   {3, 130, 130}, {3, 230, 170}, {3, -30, 170}, {3, 200, 200}, {9, 50, 100},
        // The extreme clock value: remainders without negation.
        {2, INT64_MIN, 192}, {3, INT64_MIN, 192}, {2, INT64_MAX, 107},
    };
    for (const auto& c : cases) {
        _Entity e;
        Playback p;
        p.playbackMode = std::uint8_t(c.mode);
        p.StartRawClock(0);
        p.accumulatedTime = c.c;
        EXPECT_EQ(e.UpdateStreamTime(p, info), c.expected) << "mode " << c.mode << " c " << c.c;
        EXPECT_EQ(e.streamTime, c.expected);
    }
    // A one-tick range: every clock value is a whole number of passes, the lowest too.
    info.time_range[1] = 101;
    for (const auto& c : {std::pair{2, INT64_MIN}, std::pair{2, INT64_MAX}, std::pair{3, INT64_MIN},
                          std::pair{3, INT64_MAX}, std::pair{3, std::int64_t{-1}}}) {
        _Entity e;
        Playback p;
        p.playbackMode = std::uint8_t(c.first);
        p.StartRawClock(0);
        p.accumulatedTime = c.second;
        // A loop puts a negative whole pass at the range's end. Back and forth, pass
        // floor(c) starts at 100 and an even pass runs from the end.
        const bool evenPass = c.second % 2 == 0;
        const std::int32_t expected = c.first == 2 ? (c.second < 0 ? 101 : 100) : (evenPass ? 101 : 100);
        EXPECT_EQ(e.UpdateStreamTime(p, info), expected) << "mode " << c.first << " c " << c.second;
    }
    info.time_range[1] = 200;
    // Frames clock on a frame-timed stream without a frame period: 40000 us per frame.
    info.timing = TIMING_FRAMES;
    info.timingValues[0] = 0;
    info.timingValues[1] = 0;
    _Entity e;
    Playback p;
    p.playbackMode = 1;
    p.StartFrameClock(0);
    p.accumulatedFrames = 3.0;
    EXPECT_EQ(e.UpdateStreamTime(p, info), 103);
    info.timing = TIMING_MS;
    p.StartMicrosecondClock(0);
    p.accumulatedTime = 42999;
    EXPECT_EQ(e.UpdateStreamTime(p, info), 142);
}

// --- bubbles ---------------------------------------------------------------------------

TEST(Bubbles, ServerMotionAndMasks) {
    _YQVVRenderer r;
    r.streaming.server = 1;
    LodPriorityBubbleSystem::PlayerBubble& b = r.playerBubbles[3];
    Capsule cap;
    cap.r = yq::Vec3f(1, 0, 0);
    cap.length = 10;
    cap.radius = 100;
    ASSERT_EQ(b.AddShape(cap, yq::Vec3f(1, 0, 0), 8.0f), 0);
    b.timeUs = 0;
    r._UpdateBubbleMotion(1'000'000);  // one step of one second
    EXPECT_FLOAT_EQ(b.shapes[0].capsule.o.x, 8192.0f);
    EXPECT_FLOAT_EQ(b.shapes[0].velocity.x, 0.5f);
    EXPECT_EQ(b.timeUs, 1'000'000);
    // The same second in ten steps moves less: the velocity decays between them.
    LodPriorityBubbleSystem::PlayerBubble& m = r.playerBubbles[4];
    ASSERT_EQ(m.AddShape(cap, yq::Vec3f(1, 0, 0), 8.0f), 0);
    m.timeUs = 1'000'000;
    for (int i = 1; i <= 10; ++i) r._UpdateBubbleMotion(1'000'000 + i * 100'000);
    EXPECT_LT(m.shapes[0].capsule.o.x, 8192.0f);
    EXPECT_GT(m.shapes[0].capsule.o.x, 0.0f);
    // A lying count reads eight shapes at most; a non-finite velocity stops its shape.
    LodPriorityBubbleSystem::PlayerBubble& bad = r.playerBubbles[5];
    bad.count = 1000;
    bad.shapes[0].velocity = yq::Vec3f(std::numeric_limits<float>::quiet_NaN(), 0, 0);
    bad.timeUs = 2'000'000;
    r._UpdateBubbleMotion(3'000'000);
    EXPECT_EQ(bad.shapes[0].capsule.o.x, 0.0f);
    EXPECT_EQ(bad.shapes[0].velocity.x, 0.0f);

    // Masks: slots with a client, shapes and a stream that is not saturated.
    const OBox near = OBox::FromAabbi(AABBi::Make(8000, -50, -50, 40000, 50, 50), yq::Mat4f{});
    r.streaming.slots[3].clientId = 17;
    r.streaming.slots[4].clientId = 18;
    r.streaming.slots[4].streamState = 3;
    _Entity e;
    EXPECT_EQ(r.EvaluatePlayerLODPriorityBubbles(e, near), std::uint64_t{1} << 3);
    r.streaming.slots[3].clientId = kFreeClientId;
    EXPECT_EQ(r.EvaluatePlayerLODPriorityBubbles(e, near), 0u);
    // A client evaluates slot 0 and reports cameras other than camera 0.
    r.streaming.server = 0;
    r.streaming.client = 1;
    r.playerBubbles[0] = b;
    r.scanCamMask = 0b110;
    LegacyLogCapture logged;
    EXPECT_EQ(r.EvaluatePlayerLODPriorityBubbles(e, near), 1u);
    EXPECT_EQ(logged.TextInColour(TLogColor::LightRed),
              "Error: _YQVVRenderer::EvaluatePlayerLODPriorityBubbles: On this client there should be only a single "
              "(0th) camera - the 0th cam:No, is single:No, unexpected cam:1\n");
}

// --- LOD decision ----------------------------------------------------------------------

class LodDecision : public ::testing::Test {
protected:
    void SetUp() override {
        r.Init(&rv, nullptr);
        source = r.CreateSource();
        const std::int32_t range[2] = {-4, -2};
        r.SetSource(source, 1, nullptr, range, false, AABBi::Empty());
        r.cameras.active_cam_mask = 1;
        r.scanCamMask = 1;
        entity = r.CreateEntity(source, 12);
        e = r.GetEntity(entity);
        e->nodeSdpRange[0] = 5;
        e->nodeSdpRange[1] = 11;
        // Everything inside the frustum; the camera inside the node: distance 0.
        for (yq::Vec4f& p : e->rootCells->cams[0].planes) p = yq::Vec4f(0, 1, 0, 1e9f);
        r.camScan[0][0].invLodDistance = 1.0f;
        r.camScan[0][0].frustumPenaltyScale = 1.0f;
        parent = r.node_man.AllocNode();
        parent->entityId = entity;
        parent->setSdp(11);
        parent->setStatus(NODE_STATUS_DATA);
        parent->belongsToCamMask = 1;
        node = r.node_man.AllocNode();
        node->entityId = entity;
        node->setSdp(10);
        node->parent = parent;
        parent->children[0] = node;
        node->setStatus(NODE_STATUS_INVALIDATED);
    }
    void TearDown() override { r.Clear(); }
    // Runs the decision for camera 0 with X = 4 + detail delta (sdp 10, distance 0).
    int Decide(float x, std::uint64_t& bubbles, std::uint64_t& merge) {
        e->detailDelta = x - 4.0f;
        std::uint64_t split = 0;
        const AABBi box = AABBi::Make(0, 0, 0, 1024, 1024, 1024);
        const OBox w = OBox::FromAabbi(box, yq::Mat4f{});
        return r._EvaluateNodeLod(node, box, w, {e, r.GetSource(source)}, split, merge, bubbles);
    }
    RendVars rv;
    _YQVVRenderer r;
    std::int32_t source = -1, entity = -1;
    _Entity* e = nullptr;
    _RendYQVVGraphNode* parent = nullptr;
    _RendYQVVGraphNode* node = nullptr;
};

TEST_F(LodDecision, ThresholdsValuesAndPriorities) {
    const struct {
        const char* what;
        float x;
        bool client, parentSuper;
        int decision;
        std::uint32_t list, lod;
    } cases[] = {
        {"at the threshold: split", 0.0f, false, false, 1, 127, 127},
        {"far coarser than needed", 10.0f, false, false, 1, 3, 3},
        {"server keeps at -2", -2.0f, false, false, 0, 152, 152},
        {"server collapses below -2.01", -2.25f, false, false, 2, 255, 0},
        {"a supernode's child never collapses", -10.0f, false, true, 0, 2, 254},
        {"client keeps at -1.25", -1.25f, true, false, 0, 143, 143},
        {"client collapses below -1.3", -1.5f, true, false, 2, 255, 0},
    };
    for (const auto& c : cases) {
        r.streaming.client = c.client ? 1 : 0;
        parent->setStatus(c.parentSuper ? NODE_STATUS_SUPERNODE : NODE_STATUS_DATA);
        std::uint64_t bubbles = 0, merge = 0;
        EXPECT_EQ(Decide(c.x, bubbles, merge), c.decision) << c.what;
        NodeCameraRecord* rec = r.node_man.GetNodeCameraRecord(node, 0);
        if (c.decision == 2) {
            EXPECT_EQ(rec, nullptr) << c.what;
            EXPECT_EQ(merge, 1u) << c.what;
            EXPECT_EQ(node->belongsToCamMask, 0u) << c.what;
            continue;
        }
        ASSERT_NE(rec, nullptr) << c.what;
        EXPECT_EQ(rec->listId(), c.list) << c.what;
        EXPECT_EQ(rec->lodPriority(), c.lod) << c.what;
        EXPECT_EQ(node->Flag(_RendYQVVGraphNode::kTooLrgForSome), c.decision == 1) << c.what;
        EXPECT_EQ(node->Flag(_RendYQVVGraphNode::kTooSmallForAll), c.x < -1.0f) << c.what;
    }
    // No active camera: collapse.
    r.scanCamMask = 0;
    std::uint64_t bubbles = 0, merge = 0;
    EXPECT_EQ(Decide(5.0f, bubbles, merge), 2);
    EXPECT_EQ(node->minUsageListIdEP(), kNoPriority);
}

TEST_F(LodDecision, BubblesForceDetailAndUrgency) {
    // A node of edge 1024 has cells of q = 16 DC.
    Capsule cap;
    cap.r = yq::Vec3f(1, 0, 0);
    cap.length = 1;
    cap.radius = 50;
    cap.o = yq::Vec3f(500, 500, 500);
    const struct {
        const char* what;
        float detail;
        bool kept;
        int decision;
        std::uint32_t list;
    } cases[] = {
        {"q = 2z: forced to split, inside", 8.0f, true, 1, 1},
        {"q = z: inside, not forced", 16.0f, true, 0, 1},
        {"q = z/2: the bubble bit drops", 32.0f, false, 2, 255},
    };
    for (const auto& c : cases) {
        r.playerBubbles[0] = {};
        ASSERT_EQ(r.playerBubbles[0].AddShape(cap, yq::Vec3f{}, c.detail), 0);
        std::uint64_t bubbles = 1, merge = 0;
        EXPECT_EQ(Decide(-5.0f, bubbles, merge), c.decision) << c.what;
        EXPECT_EQ(bubbles, c.kept ? 1u : 0u) << c.what;
        NodeCameraRecord* rec = r.node_man.GetNodeCameraRecord(node, 0);
        EXPECT_EQ(rec ? rec->listId() : 255u, c.list) << c.what;
    }
}

TEST_F(LodDecision, GazeBiasGrowsAwayFromTheRay) {
    rv.foveatedMode = 1;
    rv.fovePresets[1].values[1] = 1.0f;  // periphery bias
    rv.fovePresets[1].values[2] = 0.5f;  // periphery LOD offset
    const yq::Vec3f o(0, 0, 0), v(1, 0, 0);
    EXPECT_FLOAT_EQ(r._GazeLodBias(&rv, yq::Vec3f(100, 0, 0), 10.0f, o, v, 3.0f), 0.0f);  // on the ray
    // Beside the ray: the sphere's nearest point lies straight up, a = 0: 2 x 2 x 0.5.
    EXPECT_NEAR(r._GazeLodBias(&rv, yq::Vec3f(0, 100, 0), 10.0f, o, v, 3.0f), 2.0f, 1e-4f);
    EXPECT_NEAR(r._GazeLodBias(&rv, yq::Vec3f(-100, 1, 0), 0.5f, o, v, 3.0f), 3.0f, 1e-4f);  // capped
    rv.foveatedMode = 7;  // no preset: no bias
    EXPECT_EQ(r._GazeLodBias(&rv, yq::Vec3f(0, 100, 0), 10.0f, o, v, 3.0f), 0.0f);
}

TEST_F(LodDecision, SupernodesBelongToEveryActiveCamera) {
    r.scanCamMask = 0b101;
    node->setStatus(NODE_STATUS_SUPERNODE);
    std::uint64_t bubbles = 0, merge = 0, split = 0;
    const AABBi box = AABBi::Make(0, 0, 0, 1024, 1024, 1024);
    const OBox w = OBox::FromAabbi(box, yq::Mat4f{});
    EXPECT_EQ(r._EvaluateNodeLod(node, box, w, {e, r.GetSource(source)}, split, merge, bubbles), 1);
    EXPECT_EQ(split, 0b101u);
    EXPECT_EQ(node->belongsToCamMask, 0b101u);
    for (int cam : {0, 2}) {
        ASSERT_NE(r.node_man.GetNodeCameraRecord(node, cam), nullptr);
        EXPECT_EQ(r.node_man.GetNodeCameraRecord(node, cam)->listId(), 0u);
    }
    node->setOctEmpty(0xFF);
    EXPECT_EQ(r._EvaluateNodeLod(node, box, w, {e, r.GetSource(source)}, split, merge, bubbles), 0);
    EXPECT_FALSE(node->Flag(_RendYQVVGraphNode::kTooLrgForSome));
}

// --- whole frames ----------------------------------------------------------------------

// A coder with header-only states (nothing to upload) at SDP 11, 10 and 9 around the
// origin, valid over [0, 10).
class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        r.Init(&rv, nullptr);
        for (int level : {-2, -3, -4}) {
            const std::int32_t t = coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, level));
            YQVVStateRecord s;
            s.start = 0;
            s.end = 10;
            ASSERT_GE(coder.AddRAtomStateHeader(255, t, s), 0);
        }
        e = origin_entity::Bind(r, coder, 10, source, entity);
        origin_entity::ActivateCamera(r);
    }
    void TearDown() override { r.Clear(); }
    void MoveCamera(float x, float y, float z) {
        r.cameras.cam[0].view(3, 0) = x;
        r.cameras.cam[0].view(3, 1) = y;
        r.cameras.cam[0].view(3, 2) = z;
    }
    void Frame() {
        ++index;
        r.StartFrame(index, index * 20000);
        r._Scan(1.0f, {}, -1.0f);
        (void)r.Update(nullptr, consumer);
    }
    _RendYQVVGraphNode* Root() { return origin_entity::Root(e); }
    RendVars rv;
    _YQVVRenderer r;
    Coder coder;
    RecordingConsumer consumer;
    std::int32_t source = -1, entity = -1;
    _Entity* e = nullptr;
    std::int64_t index = -1;
};

TEST_F(Frames, NodesSplitNearAndCollapseFar) {
    LegacyLogCapture cap;
    MoveCamera(100, 100, 100);
    Frame();
    // The box spans one root: the grid centres on it, only the cell at the origin holds nodes.
    EXPECT_EQ(e->rootAabb, AABBi::Make(-3 * 4096, -3 * 4096, -3 * 4096, 5 * 4096, 5 * 4096, 5 * 4096));
    _RendYQVVGraphNode* root = Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->status(), NODE_STATUS_SUPERNODE);
    EXPECT_EQ(root->oct_empty(), 0xFEu);  // only octant 0 meets the box
    _RendYQVVGraphNode* n11 = root->children[0];
    ASSERT_NE(n11, nullptr);
    _RendYQVVGraphNode* n10 = n11->children[0];
    ASSERT_NE(n10, nullptr);
    _RendYQVVGraphNode* n9 = n10->children[0];
    ASSERT_NE(n9, nullptr);
    // Octants without a time-range list are known empty on a standalone renderer.
    EXPECT_EQ(n11->oct_empty(), 0xFEu);
    EXPECT_EQ(n9->oct_empty(), 0xFFu);  // the finest level
    // The load phase loaded all three in this frame (their states hold no texels).
    EXPECT_EQ(n11->status(), NODE_STATUS_DATA);
    EXPECT_EQ(n10->status(), NODE_STATUS_DATA);
    EXPECT_EQ(n9->status(), NODE_STATUS_TERM_DATA);
    EXPECT_EQ(r.frameLoad.streamRequests, 3);
    EXPECT_EQ(r.StreamRequests().size(), 3u);
    EXPECT_EQ(r.node_man.GetNodeCameraRecord(n11, 0)->listId(), 2u);  // below a supernode

    // Far away: the SDP-10 node collapses (its parent, below a supernode, does not).
    MoveCamera(1024, 1024, 1e7f);
    Frame();
    EXPECT_EQ(n11->children[0], n10);
    EXPECT_EQ(n10->status(), NODE_STATUS_INVALIDATED);
    EXPECT_EQ(n10->belongsToCamMask, 0u);
    EXPECT_EQ(n10->children[0], nullptr);  // freed at once
    EXPECT_EQ(n11->status(), NODE_STATUS_DATA);
    // Near again: the node reloads and splits.
    MoveCamera(100, 100, 100);
    Frame();
    EXPECT_EQ(n10->status(), NODE_STATUS_DATA);
    ASSERT_NE(n10->children[0], nullptr);
    EXPECT_NE(cap.Text().find("Node graph: node-size="), std::string::npos);
}

TEST_F(Frames, ExpiredTimeRangesTimersAndAnomalies) {
    MoveCamera(100, 100, 100);
    r.scanSite.threshold = 0.0;  // every scan is an anomaly now
    r.updateSite.threshold = 0.0;
    Frame();
    EXPECT_EQ(r.scanSite.reports, 1u);
    EXPECT_EQ(r.updateSite.reports, 1u);
    Frame();  // within the report interval: not reported again
    EXPECT_EQ(r.scanSite.reports, 1u);
    const auto names = yq::YQLog::Get().GetTimersWithPrefix("NEW/YQVVRenderer - ");
    EXPECT_GE(names.size(), 2u);

    _RendYQVVGraphNode* n11 = Root()->children[0];
    _RendYQVVGraphNode* n10 = n11->children[0];
    ASSERT_EQ(n11->status(), NODE_STATUS_DATA);
    EXPECT_EQ(n11->dataTimeEnd, 10);
    // The clock runs past the states' range: the nodes are invalidated without touching
    // their children, and reload as STANDBY (a time-range list without a state now).
    e->playback.playbackMode = 1;
    e->playback.StartRawClock(index * 20000);
    e->playback.SetTimePosition(50);
    r.GetSource(source)->streamInfo.timing = TIMING_US;
    r.GetSource(source)->streamInfo.time_range[1] = 20;
    Frame();
    EXPECT_GE(e->streamTime, 10);
    EXPECT_EQ(n11->children[0], n10);
    EXPECT_EQ(n11->status(), NODE_STATUS_STANDBY);
    EXPECT_EQ(n10->status(), NODE_STATUS_STANDBY);
}

TEST_F(Frames, HiddenEntitiesAndPlaybackClocks) {
    MoveCamera(100, 100, 100);
    e->playback.playbackMode = 2;
    e->playback.StartFrameClock(0);
    r.GetSource(source)->streamInfo.timing = TIMING_FRAMES;
    r.GetSource(source)->streamInfo.timingValues[0] = 1000;  // 1 ms frames
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(e->playback.lastFrame, 2.0);
    EXPECT_EQ(e->streamTime, 2);  // frames 0..2 of a loop over [0, 10)
    e->playback.Pause();
    Frame();
    EXPECT_EQ(e->streamTime, 2);
    e->playback.Resume();

    const std::uint64_t before = r.scanStats.scannedNodes;
    e->entityFlags &= static_cast<std::uint8_t>(~_Entity::kGlobalVisibility);
    Frame();  // one scan after hiding: every node is too fine
    EXPECT_GT(r.scanStats.scannedNodes, before);
    _RendYQVVGraphNode* n10 = Root()->children[0]->children[0];
    ASSERT_NE(n10, nullptr);
    EXPECT_EQ(n10->status(), NODE_STATUS_INVALIDATED);
    EXPECT_EQ(n10->children[0], nullptr);
    const std::uint64_t hidden = r.scanStats.scannedNodes;
    Frame();
    Frame();
    EXPECT_EQ(r.scanStats.scannedNodes, hidden);
    EXPECT_EQ(r.scanStats.hiddenSkips, 2u);
    e->entityFlags |= _Entity::kGlobalVisibility;
    Frame();
    EXPECT_GT(r.scanStats.scannedNodes, hidden);
}

TEST_F(Frames, CamerasThatAreNotFiniteTakeNoPart) {
    MoveCamera(std::numeric_limits<float>::infinity(), 0, 0);
    LegacyLogCapture cap;
    Frame();
    EXPECT_EQ(r.scanCamMask, 0u);
    EXPECT_NE(cap.TextInColour(TLogColor::LightYellow).find("Warning: _YQVVRenderer::_Scan: Camera #0 has non-finite"),
              std::string::npos);
    // Without a camera the root stays on the box; below a supernode every node is judged
    // too fine: nothing is listed, loaded or refined.
    ASSERT_NE(Root(), nullptr);
    _RendYQVVGraphNode* n11 = Root()->children[0];
    ASSERT_NE(n11, nullptr);
    EXPECT_EQ(n11->status(), NODE_STATUS_INVALIDATED);
    EXPECT_EQ(n11->children[0], nullptr);
    EXPECT_EQ(n11->belongsToCamMask, 0u);
    EXPECT_EQ(r.StreamRequests().size(), 0u);
}

TEST_F(Frames, ARootMoveWithoutNodesPreparesAgainNextScan) {
    RootCell* cell = nullptr;
    for (RootCell& c : e->rootCells->cells)
        if (c.node && c.box.min[0] == 0 && c.box.min[1] == 0 && c.box.min[2] == 0) cell = &c;
    ASSERT_NE(cell, nullptr);
    r._CleanupNode(cell->node, true, true, cell);
    _RendYQVVGraphNode* held = r.node_man.nodePool.Take();  // the pool is dry now
    r.node_man.nodePool.failNextGrowth = true;
    const std::int32_t origin[3] = {0, 0, 0};
    r.UpdateEntityRootPosByPoint(entity, origin, false);
    EXPECT_EQ(e->rootCells, nullptr);
    EXPECT_EQ(e->flags & _Entity::kRootCountMask, 0u);
    EXPECT_EQ(e->rootRetry, 1);
    r.node_man.nodePool.Give(held);
    MoveCamera(100, 100, 100);
    Frame();
    ASSERT_NE(e->rootCells, nullptr);
    EXPECT_EQ(e->rootNodeSdp, 12);
    EXPECT_EQ(e->flags & _Entity::kRootCountMask, 512u + 3u);
    EXPECT_NE(Root()->children[0], nullptr);
}

TEST(ScanRecords, ViewportsLodDistancesAndUnusedSlots) {
    _YQVVRenderer r;
    const struct {
        std::int32_t w, h;
        float dx;
        std::int32_t outW, outH;
    } cases[] = {
        {4000, 1000, 1.0f, 1920, 480}, {100, 50, 1.0f, 320, 160}, {10, 10, 1.0f, 320, 320},
        {2000, 100, 2.0f, 1000, 80},  // divided, kept within 320..1920, each at least 80
    };
    for (const auto& c : cases) {
        CameraRecord cam;
        cam.state = 1;
        cam.viewport[0] = c.w;
        cam.viewport[1] = c.h;
        cam.viewportDivisor[0] = cam.viewportDivisor[1] = c.dx;
        _YQVVRenderer::CameraScanRecord rec;
        r._PrepareCameraScanRecord(cam, rec);
        EXPECT_EQ(rec.viewport[0], c.outW) << c.w;
        EXPECT_EQ(rec.viewport[1], c.outH) << c.w;
        EXPECT_EQ(rec.lodDistance, 400.0f);  // without common parameters: the camera's factor
        EXPECT_EQ(rec.valid, 1);
    }
    // With common parameters: scaled by resolution and field of view.
    const std::int32_t viewport[2] = {1920, 1080};
    r.SetCommonParams(131072, 1.7453293f, viewport, 17, 23, 0, 0);
    CameraRecord cam;
    cam.state = 1;
    cam.viewport[0] = 1920;
    cam.viewport[1] = 1080;
    cam.fov[0] = 3.0f;  // half angle clamped to 80 degrees
    _YQVVRenderer::CameraScanRecord rec;
    r._PrepareCameraScanRecord(cam, rec);
    EXPECT_FLOAT_EQ(rec.resolutionScale, 1.0f);
    EXPECT_NEAR(rec.lodDistance, 0.5f / std::sin(1.3962634f) * 400.0f, 1e-3f);
    EXPECT_NEAR(rec.frustumPenaltyScale, std::sqrt(1.3962634f), 1e-6f);
    // A slot that is not in use scans as zeros; the previous tables shift back.
    r.cameras.cam[0] = cam;
    r.cameras.active_cam_mask = 1;
    r._Scan(1.0f, {}, -1.0f);
    EXPECT_EQ(r.camScan[0][0].valid, 1);
    EXPECT_EQ(r.camScan[0][1].valid, 0);
    EXPECT_EQ(r.camScan[0][1].lodDistance, 0.0f);
    r.cameras.cam[0].state = 0;
    r._Scan(1.0f, {}, -1.0f);
    EXPECT_EQ(r.camScan[0][0].valid, 0);
    EXPECT_EQ(r.camScan[1][0].valid, 1);
}

// The scan's entity box is the entity's own box `aabb` (what a binding or a server's
// entity info gives it), cut by the source's box when that is valid; the render phase's
// union of collected nodes is another box and does not stand in for it.
TEST(ScanRecords, EntityBoxIsTheEntitysAabbCutByTheSourceBox) {
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    const std::int32_t range[2] = {-6, 2};
    const AABBi own = AABBi::Make(0, 0, 0, 81920, 40960, 8192);
    const struct {
        const char* what;
        AABBi sourceBox;
        AABBi expected;
    } cases[] = {
        {"no source box: the entity's box", AABBi::Empty(), own},
        {"a source box: the intersection", AABBi::Make(8192, -100, 0, 200000, 20000, 4096),
         AABBi::Make(8192, 0, 0, 81920, 20000, 4096)},
        {"no common extent: empty", AABBi::Make(90000, 0, 0, 100000, 10, 10), AABBi::Empty()},
    };
    for (const auto& c : cases) {
        const std::int32_t source = r.CreateSource();
        ASSERT_GE(source, 0);
        r.SetSource(source, 0, nullptr, range, false, c.sourceBox);
        const std::int32_t id = r.CreateEntity(source, -1);
        ASSERT_GE(id, 0);
        _Entity* e = r.GetEntity(id);
        ASSERT_NE(e, nullptr);
        e->SetAabb(own);
        EXPECT_EQ(r._GetEntityBox(id, true, true), c.expected) << c.what;
        EXPECT_EQ(r._GetEntityBox(id, true, false), own) << c.what;
        // Collecting for drawing (nothing to draw here) leaves the entity's box alone.
        r.RenderCollect(0);
        EXPECT_EQ(r._GetEntityBox(id, true, false), own) << c.what << " (after a render collection)";
        r.RemoveEntity(id);
        r.RemoveSource(source);
    }
    r.Clear();
}

// A database collection as the scan sees it: its layer entries and its current layer.
struct TestCollection final : VoxelCollection {
    std::int32_t entries = 0;
    const yq::database::ILayer* current = nullptr;
    std::int32_t LayerEntryCount() const noexcept override { return entries; }
    const yq::database::ILayer* CurrentLayer() const noexcept override { return current; }
};

// A database source is read only through a collection whose current layer is set; the
// others are skipped (the rate-limited report is checked on its own below).
TEST(ScanHealth, ADatabaseSourceNeedsACollectionWithACurrentLayer) {
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    const auto layers = yq::database::LayerManager::CreateInMemory(13);
    ASSERT_NE(layers, nullptr);
    const yq::database::ILayer* layer = layers->GetLayer(std::int32_t(layers->AddLayer()));
    ASSERT_NE(layer, nullptr);
    TestCollection bare, unset, ready;
    unset.entries = 3;
    ready.entries = 1;
    ready.current = layer;
    const std::int32_t range[2] = {-6, 2};
    const struct {
        const char* what;
        VoxelCollection* collection;
        std::uint64_t skipped;
    } cases[] = {
        {"no collection", nullptr, 1},
        {"a collection without layers", &bare, 1},
        {"layer entries but no current layer", &unset, 1},
        {"a current layer", &ready, 0},
    };
    for (const auto& c : cases) {
        const std::int32_t source = r.CreateSource();
        r.SetSource(source, 1, c.collection, range, false, AABBi::Empty());
        const std::int32_t id = r.CreateEntity(source, -1);
        ASSERT_GE(id, 0);
        const std::uint64_t before = r.scanStats.skippedEntities;
        legacy_test::LegacyLogCapture cap;
        r.ScanGraphs();
        EXPECT_EQ(r.scanStats.skippedEntities - before, c.skipped) << c.what;
        r.RemoveEntity(id);
        r.RemoveSource(source);
    }
    r.Clear();
}

// The report of a source not in a good shape names the coder, the collection's index,
// whether it is the atlas, whether the collection has layer entries, the collection's
// address and its current layer's address. The report is rate-limited per process, so
// the child runs it alone in a fresh process.
// What the child of the report test checks: 0 when the report reads as it should.
int CheckHealthReport() {
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    TestCollection unset;
    unset.entries = 2;
    const std::int32_t range[2] = {-6, 2};
    r.CreateSource();  // the source under test is not source 0
    const std::int32_t source = r.CreateSource();
    r.SetSource(source, 3, &unset, range, true, AABBi::Empty());
    const std::int32_t id = r.CreateEntity(source, -1);
    legacy_test::LegacyLogCapture cap;
    r.ScanGraphs();
    const auto hex = [](const void* p) { return fmt::format("{:016X}", reinterpret_cast<std::uintptr_t>(p)); };
    const std::string want = "Error: _YQVVRenderer::ScanGraphs: Source #" + std::to_string(source) + " of entity #" +
                             std::to_string(id) + " is not in a good shape - was it released recently? Source coder=" +
                             hex(nullptr) + " collection=3 is_atlas=Yes vscheme=Valid lman=" + hex(&unset) +
                             " vLay=" + hex(nullptr) + "\n";
    const std::string text = cap.TextInColour(TLogColor::LightRed);
    int code = 0;
    if (text != want) {
        std::fprintf(stderr, "want: %s\ngot: %s\n", want.c_str(), text.c_str());
        code = 10;
    }
    r.Clear();
    return code;
}

// The report of a source not in a good shape names the coder, the collection's index,
// whether it is the atlas, whether the collection has layer entries, the collection's
// address and its current layer's address. The report is rate-limited per process, so
// the child runs it alone in a fresh process.
TEST(ScanHealth, TheReportNamesTheCollectionItsSchemeAndItsCurrentLayer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(CheckHealthReport()), ::testing::ExitedWithCode(0), "");
}

TEST(ScanRecords, HotPointLooksAhead) {
    _YQVVRenderer r;
    r.viewCameraWorld(3, 0) = 1000.0f;  // at x 1000 looking along -z
    _YQVVRenderer::HotPointSettings hp;
    r._Scan(2.0f, hp, -1.0f);
    EXPECT_EQ(r.hotPoint.icentre[0], 1000);
    EXPECT_EQ(r.hotPoint.radius, 0.0f);
    hp.enabled = 1;
    hp.blend = 0.0f;        // m = 21: the centre lies 20 look-ahead steps behind A
    hp.lookAhead = 0.5f;    // d = 0.5 x 2 = 1 m ahead, 8192 DC
    r._Scan(2.0f, hp, -1.0f);
    EXPECT_NEAR(r.hotPoint.centre.z, 20.0f * 8192.0f, 1.0f);
    EXPECT_NEAR(r.hotPoint.radius, 21.0f * 8192.0f, 1.0f);
    r._Scan(2.0f, hp, 0.25f);  // the limit caps the look-ahead
    EXPECT_NEAR(r.hotPoint.radius, 21.0f * 0.25f * 8192.0f, 1.0f);
}

TEST_F(Frames, LargeEntitiesFollowTheCamera) {
    // A box far larger than eight roots: the grid centres on the camera.
    r.GetSource(source)->streamInfo.AABBDC = AABBi::Make(-(1 << 24), -(1 << 24), -(1 << 24), 1 << 24, 1 << 24, 1 << 24);
    MoveCamera(100000, 0, 0);
    Frame();
    const std::int32_t c = (100000 + 2048) >> 12;
    EXPECT_EQ(e->rootAabb.min[0], (c - 4) * 4096);
    MoveCamera(100000 + 4096, 0, 0);
    const std::uint64_t moves = r.rootStats.movedEntities;
    Frame();
    EXPECT_EQ(e->rootAabb.min[0], (c - 3) * 4096);
    EXPECT_EQ(r.rootStats.movedEntities, moves + 1);
}

// Cameras spread wider than the eight roots of the grid: the scan reports the grid's box
// in metres and the cameras' box in units and in metres, the first time and then only
// every 2000th. Roots of 4096 units centred on the first camera at x = 100000: cell
// (100000 + 2048) >> 12 = 24, so x from 20 to 28 cells (10 to 14 m), y and z from -4 to 4
// cells (-2 to 2 m); the second camera stands at x = 1100000.
TEST_F(Frames, CamerasBeyondTheRootGridAreReportedWithTheirBoxes) {
    r.GetSource(source)->streamInfo.AABBDC = AABBi::Make(-(1 << 24), -(1 << 24), -(1 << 24), 1 << 24, 1 << 24, 1 << 24);
    r.cameras.cam[1] = r.cameras.cam[0];
    r.cameras.active_cam_mask = 0b11;
    MoveCamera(100000, 0, 0);
    r.cameras.cam[1].view = r.cameras.cam[0].view;
    r.cameras.cam[1].view(3, 0) = 1100000;
    LegacyLogCapture cap;
    Frame();
    const std::string report = "Warning: _YQVVRenderer::Prerender: Hot volume extends beyond volume covered by root "
                               "nodes!\n"
                               "         root_aabb_dc_m=(10.000,-2.000,-2.000)..(14.000,2.000,2.000)\n"
                               "         all_cam_pos_aabb_wc=(100000,0,0)..(1100000,0,0)\n"
                               "         all_cam_pos_aabb_wc[m]=(12.207,0.000,0.000)..(134.277,0.000,0.000)\n";
    EXPECT_EQ(cap.Count(report), 1u) << cap.Text();
    Frame();
    EXPECT_EQ(cap.Count("Hot volume extends beyond"), 1u) << "the second time is not reported";
}

TEST_F(Frames, HotVolumesKeepTheirOwnTransform) {
    yq::Mat4f m;
    m(3, 0) = 50.0f;
    r.SetEntityTransform(*e, 1, m);
    MoveCamera(150, 100, 100);
    Frame();
    EXPECT_EQ(e->rootCells->cams[0].transformed, 1);
    EXPECT_EQ(e->rootCells->cams[0].position[0], 100);
    _YQVVRenderer::LoadRequest req;
    req.entity = e;
    req.source = r.GetSource(source);
    _RendYQVVGraphNode* n = Root()->children[0];
    ASSERT_NE(n, nullptr);
    const std::int32_t x = r._AddRAtomExtInfo(n, req);
    ASSERT_GE(x, 0);
    EXPECT_TRUE(rv.renderResources.extInfos.Get(x)->hasTransform);
    EXPECT_EQ(rv.renderResources.extInfos.Get(x)->transform.GetMatrix()(3, 0), 50.0f);
    // The copy is a matrix that names no scene transform (the entity's id is 1).
    EXPECT_EQ(rv.renderResources.extInfos.Get(x)->transform.id, -1);
    EXPECT_EQ(rv.renderResources.extInfos.Get(x)->transform.kind, TTransform::kMatrix);
    r._ReleaseNodeExtInfo(n);
}

TEST_F(Frames, TwoCamerasTwoStreamEntriesOneRequest) {
    r.streaming.server = 1;
    r.streaming.slots[0].clientId = 7;
    r.streaming.slots[1].clientId = 8;
    r.cameras.cam[1] = r.cameras.cam[0];
    r.cameras.active_cam_mask = 0b11;
    MoveCamera(100, 100, 100);
    r.cameras.cam[1].view = r.cameras.cam[0].view;
    Frame();
    // Three nodes met through two cameras: one request each, six stream entries.
    EXPECT_EQ(r.StreamRequests().size(), 3u);
    EXPECT_EQ(r.StreamList().size(), 6u);
}

// --- load phase ------------------------------------------------------------------------

class LoadPhase : public Frames {};

// A database collection that is bound but holds no layers: enough for the load phase,
// which only asks whether a source reads a database.
struct NoLayerCollection final : VoxelCollection {
    std::int32_t LayerEntryCount() const noexcept override { return 0; }
    const yq::database::ILayer* CurrentLayer() const noexcept override { return nullptr; }
};

TEST_F(LoadPhase, BudgetsStreamListAndClientMarks) {
    MoveCamera(100, 100, 100);
    r.compileStats.streamBudget = 0;  // everything over budget but list 1 (none here)
    Frame();
    ASSERT_EQ(r.StreamRequests().size(), 3u);
    for (const auto& q : r.StreamRequests()) EXPECT_TRUE(q.deferred);
    EXPECT_EQ(r.frameLoad.streamInBudget, 0);
    // Deferred requests of states in memory load nothing that needs video memory, but
    // states that hold nothing take their status at once.
    _RendYQVVGraphNode* n11 = Root()->children[0];
    EXPECT_EQ(n11->status(), NODE_STATUS_DATA);

    // A server files nodes with data on its stream list, per camera record of a client.
    r.compileStats.streamBudget = INT32_MAX;
    r.streaming.server = 1;
    r.streaming.slots[0].clientId = 5;
    Frame();
    EXPECT_EQ(r.StreamList().size(), 3u);
    // The frame streamed them (as data or as nosurf marks); forget that but for n11.
    std::vector<_RendYQVVGraphNode*> walk{Root()};
    while (!walk.empty()) {
        _RendYQVVGraphNode* w = walk.back();
        walk.pop_back();
        w->streamedToCamMask = 0;
        for (_RendYQVVGraphNode* c : w->children)
            if (c) walk.push_back(c);
    }
    n11->streamedToCamMask = 1;  // already sent
    Frame();
    EXPECT_EQ(r.StreamList().size(), 2u);
    r.streaming.slots[0].streamState = 3;  // saturated: only urgent lists
    Frame();
    EXPECT_EQ(r.StreamList().size(), 0u);
    r.streaming.server = 0;

    // A client without a state for a node: the request is deferred (missing) and the
    // node waits for the server.
    r.streaming.client = 1;
    _RendYQVVGraphNode* lone = r.node_man.AllocNode();
    lone->entityId = entity;
    lone->setSdp(10);
    lone->pos[0] = 1 << 20;
    lone->setStatus(NODE_STATUS_INVALIDATED);
    ASSERT_EQ(r.node_man.AddNodeCameraRecord(lone, 0, 1, 1), 0);
    (void)r.Update(nullptr, consumer);
    ASSERT_EQ(r.StreamRequests().size(), 1u);
    EXPECT_EQ(r.StreamRequests()[0].node, lone);
    EXPECT_TRUE(r.StreamRequests()[0].deferred);
    EXPECT_EQ(r.StreamRequests()[0].time, 0);
    EXPECT_EQ(lone->status(), NODE_STATUS_INVALIDATED);
    r.node_man.RemoveNodeCameraRecord(r.node_man.GetNodeCameraRecord(lone, 0));
    r.node_man.FreeNode(lone);
    // A client with an empty mark for a node's key: EMPTY without any data.
    r.streaming.client = 1;
    _RendYQVVGraphNode* n10 = n11->children[0];
    r.GetSource(source)->emptyMarks.Add(NodeKey(*n10));
    r._ChangeNodeStatus(n10, NODE_STATUS_INVALIDATED, -1, true, false, 0, 1, false);
    Frame();
    EXPECT_EQ(n10->status(), NODE_STATUS_EMPTY);
    EXPECT_EQ(n11->oct_empty() & 1u, 1u);
}

TEST_F(LoadPhase, TheLimiterBoundsStreamedRequests) {
    MoveCamera(100, 100, 100);
    NodeLimiter limiter;
    limiter.SetExplicitLimits(true);
    limiter.SetExplicitMax(1, 1);
    limiter.SetTimeLimiting(false);
    limiter.Update();
    r.ApplyNodeLimits(limiter);
    EXPECT_EQ(r.compileStats.streamBudget, 1);
    Frame();
    // The SDP-11 node sits in list 2 (urgent only with the setting): one request in the
    // budget, the two finer ones deferred.
    ASSERT_EQ(r.StreamRequests().size(), 3u);
    EXPECT_EQ(r.frameLoad.streamInBudget, 1);
    int deferred = 0;
    for (const auto& q : r.StreamRequests()) deferred += q.deferred;
    EXPECT_EQ(deferred, 2);
    // The next frame's start hands the frame's figures and the camera to the limiter
    // it was given, and takes the limiter's limits as its budgets; the figures are
    // handed on once.
    r.nodeLimiter = &limiter;
    limiter.SetExplicitMax(1, 2);
    limiter.Update();
    r.StartFrame(index + 1, (index + 1) * 20000);
    EXPECT_EQ(limiter.current[1].items, 3);
    EXPECT_EQ(limiter.current[1].measured, 1);
    EXPECT_EQ(r.compileStats.streamBudget, 2);
    EXPECT_FLOAT_EQ(limiter.camera.w.x, r.cameras.cam[0].view.w.x) << "the first active camera";
    r.StartFrame(index + 2, (index + 2) * 20000);
    EXPECT_EQ(limiter.current[1].items, 0) << "a frame without a load phase feeds nothing";
    r.nodeLimiter = nullptr;
    index += 2;
    // With list 2 urgent its node is never over budget.
    r.urgentList2 = 1;
    r.compileStats.streamBudget = 0;
    for (const auto& q : r.StreamRequests()) r._ChangeNodeStatus(q.node, NODE_STATUS_INVALIDATED, -1, true, false, 0, 1, false);
    Frame();
    ASSERT_EQ(r.StreamRequests().size(), 3u);
    for (const auto& q : r.StreamRequests()) EXPECT_EQ(q.deferred, q.node->sdp() != 11u) << q.node->sdp();
}

TEST_F(LoadPhase, DatabaseRequestsCostsAndTheRatio) {
    // Eleven database nodes on list 3 outside the entity's box: cost 0.05 each.
    const std::int32_t db = r.CreateSource();
    const std::int32_t range[2] = {-4, -2};
    static NoLayerCollection collection;  // outlives the source, which TearDown removes
    r.SetSource(db, 0, &collection, range, false, AABBi::Empty());
    const std::int32_t id = r.CreateEntity(db, 12);
    r.GetEntity(id)->SetAabb(AABBi::Make(0, 0, 0, 10, 10, 10));
    std::vector<_RendYQVVGraphNode*> nodes;
    for (int i = 0; i < 11; ++i) {
        _RendYQVVGraphNode* n = r.node_man.AllocNode();
        n->entityId = id;
        n->setSdp(10);
        n->pos[0] = (i + 1) << 10;
        n->setStatus(NODE_STATUS_INVALIDATED);
        ASSERT_EQ(r.node_man.AddNodeCameraRecord(n, 0, 3, 3), 0);
        nodes.push_back(n);
    }
    // One node inside the box and one of an entity without a box.
    const float ratio = r.compileCostRatio;
    EXPECT_FLOAT_EQ(ratio, 1.05f);
    LegacyLogCapture cap;
    r.StartFrame(0, 0);
    (void)r.Update(nullptr, consumer);
    EXPECT_EQ(r.frameLoad.dbRequests, 11);
    EXPECT_NEAR(r.frameLoad.dbCost, 0.55f, 1e-5f);
    EXPECT_EQ(r.DbRequests().size(), 11u);
    EXPECT_EQ(r.frameLoad.dbWeight, 11 * ((254 - 3) * 1024 / 254));
    for (const auto& q : r.DbRequests()) EXPECT_LT(q.extInfo, 0);  // no extended info taken
    EXPECT_EQ(rv.renderResources.extInfos.Count(), 0);
    EXPECT_EQ(cap.TextInColour(TLogColor::LightYellow),
              "Interesting RA compile cost ratio: required_prep=11:0.55 .. actually_prep=11:0.55\n");
    EXPECT_NEAR(r.compileCostRatio, 10.0f * 0.99f + 0.0105f, 1e-5f);
    // Over the database budget: deferred.
    r.compileStats.dbBudget = 0;
    for (_RendYQVVGraphNode* n : nodes) n->SetFlag(_RendYQVVGraphNode::kListedForLoad, false);  // the scan's step
    (void)r.Update(nullptr, consumer);
    EXPECT_EQ(r.DbDeferredRequests().size(), 11u);
    EXPECT_EQ(r.frameLoad.dbInBudget, 0);
    for (_RendYQVVGraphNode* n : nodes) r._CleanupNode(n, true, true, nullptr);
}

}  // namespace

// --- streaming to a client ---------------------------------------------------------------

TEST_F(Frames, ServerStreamsAVolumeVideoSourceToAClient) {
    // The finest node's state holds two gelms and no texels: it goes out as data; the
    // states of the other two hold nothing and go out as nosurf marks.
    const std::int32_t t = coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, -4));
    Coder::_RAtomStateRec* st = coder.GetState(t, 0);
    ASSERT_NE(st, nullptr);
    const std::uint8_t gelms[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    st->geom.h.gelmsPerGChunk = 1024;
    st->geom.h.bytesPerGElm = 8;
    st->geom.h.gelmCount = 2;
    st->geom.h.gchunkCount = 1;
    st->geom.decodedSize = 16;
    ASSERT_EQ(st->geom.InsertFromBuffer(coder.Pool(), gelms, 16, false), 0);
    st->dataLoaded = 1;

    r.streaming.server = 1;
    r.streaming.slots[0].clientId = 5;
    MoveCamera(100, 100, 100);
    Frame();
    const auto& actions = r.streaming.slots[0].actions;
    const auto count = [&](std::int32_t kind) {
        return std::count_if(actions.begin(), actions.end(), [&](const ClientSyncAction& a) { return a.kind == kind; });
    };
    ASSERT_GE(actions.size(), 2u);
    EXPECT_EQ(actions[0].kind, kActionSourceInfo);
    EXPECT_EQ(actions[1].kind, kActionEntityInfo);
    EXPECT_EQ(count(kActionRenderAtom), 1);
    EXPECT_EQ(count(kActionAddNosurfMark), 2);
    _RendYQVVGraphNode* n9 = Root()->children[0]->children[0]->children[0];
    EXPECT_EQ(n9->streamedToCamMask, 1u);
    // The dynamics record carried the pose; the transform follows a frame later. Then
    // nothing more: everything went once.
    EXPECT_EQ(count(kActionEntityDynamics), 1);
    EXPECT_EQ(count(kActionEntityTransform), 0);
    Frame();
    EXPECT_EQ(count(kActionEntityTransform), 1);
    const std::size_t before = actions.size();
    Frame();
    EXPECT_EQ(actions.size(), before);

    // The client takes the records as bytes.
    RendVars crv;
    _YQVVRenderer client;
    client.Init(&crv, nullptr);
    client.streaming.client = 1;
    std::vector<std::int32_t> stored;
    client.storeReceivedState = [&](std::int32_t, const RAPayloadView& v) {
        stored.push_back(std::int32_t(v.gelmBytes));
        return 0;
    };
    for (const ClientSyncAction& a : actions) {
        if (a.kind == kActionSourceInfo) {
            std::uint8_t b[kSourceInfoBytes];
            ASSERT_TRUE(r.WriteSourceInfoRecord(a.index, true, b));
            EXPECT_EQ(client.ReceiveSourceInfoRecords(b, sizeof b), 1);
        } else if (a.kind == kActionEntityInfo) {
            std::uint8_t b[kEntityInfoBytes];
            ASSERT_TRUE(r.WriteEntityInfoRecord(a.index, true, b));
            EXPECT_EQ(client.ReceiveEntityInfoRecords(b, sizeof b), 1);
        } else if (a.kind == kActionAddNosurfMark) {
            std::uint8_t b[kMarkActionBytes];
            EncodeMarkAction(a.rast, std::uint32_t(a.kind), b);
            EXPECT_EQ(client.ReceiveMarkActions(b, sizeof b), 1);
        } else if (a.kind == kActionRenderAtom) {
            EXPECT_EQ(a.rast.end, 10);  // the server's range ...
            std::vector<std::uint8_t> payload;
            ASSERT_TRUE(r.WriteRAPayload(a, payload));
            ASSERT_EQ(payload.size(), kRAPayloadFixedBytes + 16);
            RAPayloadView v;
            ASSERT_TRUE(DecodeRAPayload(payload.data(), payload.size(), v));
            EXPECT_EQ(v.key.start, 0);  // ... travels as [0, 1)
            EXPECT_EQ(v.key.end, 1);
            EXPECT_EQ(v.key.pos.level, -4);
            EXPECT_EQ(v.childrenCode, 0x5555);  // the finest node: every octant empty
            EXPECT_EQ(v.geom.gelmCount, 2);
            EXPECT_EQ(v.gelmBytes, 16u);  // in their stored form
            EXPECT_EQ(client.ReceiveRenderAtomData(payload.data(), payload.size()), 0);
        }
    }
    EXPECT_EQ(stored, (std::vector<std::int32_t>{16}));
    const std::int32_t ce = client.streaming.entityMap.Get(entity);
    ASSERT_GE(ce, 0);
    const _Source& cs = *client.GetSource(client.GetEntity(ce)->sourceIndex);
    EXPECT_EQ(cs.nosurfMarks.Count(), 2);
    YQRendVolume::RASTKey k = NodeKey(*Root()->children[0]);
    k.pos.entityId = std::uint16_t(ce);
    EXPECT_TRUE(cs.nosurfMarks.Contains(k));  // looked up with the node key [0, 1)
    EXPECT_EQ(cs.emptyMarks.Count(), 8);     // the children code of the finest node
}

namespace {

// A server's scan finds the children without a timeline empty and tells every
// client; a client that took those marks creates none of those children, while
// one without them creates every child and waits for data that never comes.
TEST_F(Frames, EmptyChildrenReachEveryClientWhichCreatesNoneOfThem) {
    r.streaming.server = 1;
    r.streaming.slots[0].clientId = 5;
    r.streaming.slots[1].clientId = 6;
    MoveCamera(100, 100, 100);
    r.cameras.cam[1] = r.cameras.cam[0];
    r.cameras.active_cam_mask = 3;
    Frame();
    // Below the root's supernode: the coarsest data node and its first child, each
    // with a timeline in octant 0 only.
    ASSERT_NE(Root(), nullptr);
    const _RendYQVVGraphNode* coarsest = Root()->children[0];
    ASSERT_NE(coarsest, nullptr);
    ASSERT_NE(coarsest->children[0], nullptr);
    std::vector<YQRendVolume::RASTKey> empty;
    for (const _RendYQVVGraphNode* n : {coarsest, static_cast<const _RendYQVVGraphNode*>(coarsest->children[0])}) {
        EXPECT_EQ(n->oct_empty(), 0xFEu);
        const YQRendVolume::RASTKey parent = NodeKey(*n);
        for (int i = 1; i < 8; ++i) {
            YQRendVolume::RASTKey k = parent;
            for (int a = 0; a < 3; ++a) k.pos[a] = parent.pos[a] * 2 + (i >> a & 1);
            k.pos.level = std::int8_t(parent.pos.level - 1);
            empty.push_back(k);
        }
    }
    for (int slot : {0, 1}) {
        SCOPED_TRACE(slot);
        const auto& actions = r.streaming.slots[slot].actions;
        EXPECT_EQ(std::count_if(actions.begin(), actions.end(),
                                [](const ClientSyncAction& a) { return a.kind == kActionAddEmptyMark; }),
                  std::ptrdiff_t(empty.size()));
        for (const YQRendVolume::RASTKey& k : empty) EXPECT_TRUE(r.streaming.slots[slot].emptyMarks.Contains(k));
    }

    const struct {
        const char* what;
        int slot;
        bool emptyMarks;
        int children;
    } cases[] = {
        {"client 0 with the marks", 0, true, 1},
        {"client 1 with the marks", 1, true, 1},
        {"a client without them", 0, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Coder clientCoder;  // where the streaming object keeps the states a client receives
        RendVars crv;
        _YQVVRenderer client;
        client.Init(&crv, nullptr);
        client.streaming.client = 1;
        for (const ClientSyncAction& a : r.streaming.slots[c.slot].actions) {
            if (a.kind == kActionSourceInfo) {
                std::uint8_t b[kSourceInfoBytes];
                ASSERT_TRUE(r.WriteSourceInfoRecord(a.index, true, b));
                EXPECT_EQ(client.ReceiveSourceInfoRecords(b, sizeof b), 1);
            } else if (a.kind == kActionEntityInfo) {
                std::uint8_t b[kEntityInfoBytes];
                ASSERT_TRUE(r.WriteEntityInfoRecord(a.index, true, b));
                EXPECT_EQ(client.ReceiveEntityInfoRecords(b, sizeof b), 1);
            } else if (a.kind == kActionAddNosurfMark || (a.kind == kActionAddEmptyMark && c.emptyMarks)) {
                std::uint8_t b[kMarkActionBytes];
                EncodeMarkAction(a.rast, std::uint32_t(a.kind), b);
                EXPECT_EQ(client.ReceiveMarkActions(b, sizeof b), 1);
            }
        }
        const std::int32_t ce = client.streaming.entityMap.Get(entity);
        ASSERT_GE(ce, 0);
        _Source& cs = *client.GetSource(client.GetEntity(ce)->sourceIndex);
        cs.coder = &clientCoder;
        cs.bindFlag = 1;
        origin_entity::ActivateCamera(client);
        client.cameras.cam[0].view = r.cameras.cam[0].view;
        for (std::int64_t f = 0; f < 3; ++f) {
            client.StartFrame(f, f * 20000);
            client._Scan(1.0f, {}, -1.0f);
        }
        const _RendYQVVGraphNode* root = origin_entity::Root(client.GetEntity(ce));
        ASSERT_NE(root, nullptr);
        const _RendYQVVGraphNode* node = root->children[0];
        ASSERT_NE(node, nullptr);
        EXPECT_NE(node->status(), std::uint32_t(NODE_STATUS_INVALIDATED)) << "its nosurf mark gave it data";
        int children = 0;
        for (const _RendYQVVGraphNode* child : node->children) children += child != nullptr;
        EXPECT_EQ(children, c.children);
        EXPECT_NE(node->children[0], nullptr);
        cs.coder = nullptr;
        client.Clear();
    }
}

}  // namespace
