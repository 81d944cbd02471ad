// Light occluders and their grey factors, the probe's proximity tests, the debug
// drawing helpers, and the renderer's reports (counters, entity costs, node statistics).
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace YQRendVolume;
using yq::Vec3f;

// The occluder's radius is 0.75 of the shortest edge, and its length is the longest edge minus the
// shortest, centred in the box. For 32768 x 8192 x 4096 that gives radius 3072, length 32768 -
// 4096 = 28672 and a start at x = 2048. A cube would get length 0, so a minimum of 409 replaces
// it, centred on z = 4096, which puts the start near 3892. Equal edges resolve to z.
TEST(LightOccluders, BuiltFromBoxesAlongTheLongAxis) {
    LightOccluderSet set;
    const struct {
        const char* what;
        AABBi box;
        Vec3f start, dir;
        float length, radius;
    } cases[] = {
        {"1 x 1 x 2 m: along z, 1 m long, 0.75 m thick", AABBi::Make(0, 0, 0, 8192, 8192, 16384),
         Vec3f(4096, 4096, 4096), Vec3f(0, 0, 1), 8192.0f, 6144.0f},
        {"cube: the shortest length along z", AABBi::Make(0, 0, 0, 8192, 8192, 8192), Vec3f(4096, 4096, 3892),
         Vec3f(0, 0, 1), 409.0f, 6144.0f},
        {"long in x", AABBi::Make(0, 0, 0, 32768, 8192, 4096), Vec3f(2048, 4096, 2048), Vec3f(1, 0, 0), 28672.0f,
         3072.0f},
        {"long in y", AABBi::Make(0, 0, 0, 4096, 32768, 4096), Vec3f(2048, 2048, 2048), Vec3f(0, 1, 0), 28672.0f,
         3072.0f},
    };
    for (const auto& k : cases) {
        const LightOccluder o = set.BuildFromBox(k.box);
        EXPECT_NEAR(o.start.x, k.start.x, 0.5f) << k.what;
        EXPECT_NEAR(o.start.y, k.start.y, 0.5f) << k.what;
        EXPECT_NEAR(o.start.z, k.start.z, 0.5f) << k.what;
        EXPECT_NEAR((o.dir - k.dir).Length(), 0.0f, 1e-6f) << k.what;
        EXPECT_EQ(o.length, k.length) << k.what;
        EXPECT_EQ(o.radius, k.radius) << k.what;
    }
}

TEST(LightOccluders, ShadeCubeGivesGreyFactorsNearAnOccluder) {
    LightOccluderSet set;
    LightOccluder o;
    o.start = Vec3f(-100000, 0, 0);
    o.dir = Vec3f(1, 0, 0);
    o.length = 200000;
    o.radius = 8192;  // falloff width 0.5 x 8192 + 4096 = 8192
    set.occluders.push_back(o);
    std::uint32_t out[27];
    // The pattern is a marker: a cube out of reach must return 0 and leave the caller's buffer as
    // it was, so the caller has to look at the result before using the samples.
    std::fill(std::begin(out), std::end(out), 0x12345678u);
    const std::int32_t far[3] = {0, 1000000, 0};
    EXPECT_EQ(set.ShadeCube(far, 8192, out, nullptr), 0);
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](std::uint32_t c) { return c == 0x12345678u; }));

    const std::int32_t corner[3] = {0, 0, 0};
    // The 27 samples lie half a cube edge apart, at 0, 4096 and 8192 on each axis, with x running
    // fastest.
    ASSERT_EQ(set.ShadeCube(corner, 8192, out, nullptr), 1);
    const struct {
        int index;  // z * 9 + y * 3 + x
        std::uint32_t grey;
    } samples[] = {
        {0, 51},    // on the axis: the darkening is capped at 0.8
        {2, 51},    // x does not matter along the axis
        {3, 128},   // 0.5 m off: k = 0.5
        {12, 180},  // (0.5, 0.5) m off: k = 0.29
        {26, 255},  // beyond the falloff: untouched grey
    };
    // The darkening k falls linearly from 1 on the axis to 0 at 8192, and the grey is 255 x (1 -
    // k), rounded. Index 3 is 4096 away: k = 0.5 and 127.5 becomes 128. Index 12 is 5793 away: k =
    // 0.29 gives 180. On the axis the cap of 0.8 leaves 255 x 0.2 = 51. Index 26 is beyond the
    // width but is still written, as opaque white, once the cube as a whole is touched.
    for (const auto& s : samples)
        EXPECT_EQ(out[s.index], 0xFF000000u | s.grey << 16 | s.grey << 8 | s.grey) << s.index;

    // A transform moves the cube onto the occluder: its samples follow the transform.
    TTransform t;
    yq::Mat4f m;
    // Row 3 holds the translation, so y = 1000000 lands on 0 and the first sample gets the on-axis
    // grey 51, which is 0x33.
    m(3, 1) = -1000000.0f;
    t.SetMatrix(1, m);
    ASSERT_EQ(set.ShadeCube(far, 8192, out, &t), 1);
    EXPECT_EQ(out[0], 0xFF333333u);
}

TEST(LightOccluders, ProximityTests) {
    LightOccluderSet set;
    set.occluders.push_back(LightOccluder{Vec3f(0, 0, 0), Vec3f(1, 0, 0), 1000.0f, 100.5f});
    const struct {
        Vec3f c;
        float r;
        bool touches;
    } spheres[] = {
        {{500, 150, 0}, 50.0f, true},  // reach 100 + 50
        {{500, 151, 0}, 50.0f, false},
        {{1111, 0, 0}, 10.0f, false},  // beyond the end and its reach
        {{1050, 0, 0}, 10.0f, true},
    };
    // The distance is taken to the nearest point of the axis segment, so the ends are round. At x
    // = 1111 the centre is 111 past the end, more than 100.5 + 10; at 1050 it is only 50 past.
    for (const auto& s : spheres) EXPECT_EQ(set.TouchesSphere(s.c.x, s.c.y, s.c.z, s.r), s.touches) << s.c.x << "," << s.c.y;

    const AABBi box = AABBi::Make(0, 0, 0, 10, 10, 10);
    const struct {
        Vec3f c;
        float r;
        bool touches;
    } boxes[] = {
        {{5, 5, 5}, 0.0f, true},
        {{-3, 5, 5}, 3.0f, true},   // touching below the minimum counts
        {{13, 5, 5}, 3.0f, false},  // touching above the maximum does not
        {{-3, -4, 5}, 4.9f, false},
        {{-3, -4, 5}, 5.1f, true},
    };
    // Off a corner the true distance counts, not the one per axis: (-3, -4) is 5 away from the
    // edge at (0, 0), so 4.9 misses and 5.1 touches.
    for (const auto& b : boxes) EXPECT_EQ(SphereTouchesBox(b.c, b.r, box), b.touches) << b.c.x << "," << b.c.y;
}

// Counts the calls and ignores their arguments, so the test below checks how much is drawn, not
// where.
struct CountingDrawer : DebugDraw {
    int lines = 0, labels = 0, quads = 0;
    void Line(const float*, const float*, const float*, const float*, float, std::uint32_t) override { ++lines; }
    void Label(const float*, const char*, const float*, std::uint32_t) override { ++labels; }
    void Quad(const float*, const float*, const float*, const float*) override { ++quads; }
};

TEST(DebugDrawing, HelpersDrawTheirEdgesAndNothingWithoutADrawer) {
    CountingDrawer d;
    DebugLineStyle s;
    DrawIntBox(&d, AABBi::Make(0, 0, 0, 1, 1, 1), s);
    EXPECT_EQ(d.lines, 12);
    OBox box;
    box.edge = Vec3f(1, 2, 3);
    DrawOBox(&d, box, s);
    EXPECT_EQ(d.lines, 24);
    const Vec3f q[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The outline adds four lines to the 24 of the two boxes, and the two calls together issue a
    // single Quad.
    DrawQuad(&d, q, true, s);
    DrawQuadFilled(&d, q);
    EXPECT_EQ(d.lines, 28);
    EXPECT_EQ(d.quads, 1);
    _NodeMan nodes;
    // An empty node manager still gets one label for each priority list.
    DrawPriorityListCounts(&d, nodes, Vec3f(), Vec3f(0, 0, 1), Vec3f(1, 0, 0), Vec3f(0, 1, 0), 30, 4096.0f, 3.0f);
    EXPECT_EQ(d.labels, kPriorityLists);
    // With a null drawer the helpers must simply return; reaching the end of the test is the
    // check.
    DrawIntBox(nullptr, AABBi::Make(0, 0, 0, 1, 1, 1), s);
    DrawPriorityListCounts(nullptr, nodes, Vec3f(), Vec3f(), Vec3f(), Vec3f(), 30, 1.0f, 1.0f);
}

TEST(RendererReports, CounterSummary) {
    RendererStats s;
    s.rootPrepares = 1;
    s.posCalls = 2;
    s.posUpdated = 3;
    s.posSkipped = 4;
    s.rootKills = 5;
    s.nodesScanned = 1234567;
    s.renderStarts = 7;
    s.drawNodeCalls = 1000;
    s.segmSearches = 9;
    // The fields set above hold different values, so a counter printed in the wrong place changes
    // the text. Numbers from 1,000 up get thousands separators, and the fields left alone must
    // start at 0.
    EXPECT_EQ(s.Text(false),
              "Roots prepare/pos_call:updated:skipped/kill=1 / 2:3:4 / 5, Nodes scan/withData=1,234,567 / 0, Nodes "
              "alloc/alloc_fail=0 / 0,       RenderStart:Pass:End/RenderGraph/RenderNode calls=7:0:0 / 0 / 0,       "
              "DrawNode calls=1,000, VResource segm_alloc/realloc/alloc_fail/search=0 / 0 / 0 / 9");
    const std::string multi = s.Text(true);
    EXPECT_EQ(std::count(multi.begin(), multi.end(), '\n'), 5);
    legacy_test::LegacyLogCapture cap;
    s.Print(true);
    // Print logs the same text as Text and adds one newline. The capture has to exist before the
    // call to see it.
    EXPECT_EQ(cap.Text(), multi + "\n");
    s.Clear();
    EXPECT_EQ(s.nodesScanned, 0u);
}

// Gives each test a fresh renderer with one source that has no coder and an empty box. Tests
// create their own entities on it, so ids and node counts start from a known state.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        r.Init(&rv, nullptr);
        r.common.rootSdpHintMax = 18;
        source = r.CreateSource();
        const std::int32_t range[2] = {-2, 5};
        r.SetSource(source, 1, nullptr, range, false, AABBi::Empty());
    }
    void TearDown() override { r.Clear(); }
    // Init receives the address of rv. Members are destroyed in reverse order, so declaring rv
    // before r keeps it alive as long as the renderer.
    RendVars rv;
    _YQVVRenderer r;
    std::int32_t source = -1;
};

TEST_F(Reports, EntityCostsListFiftyValuesAndTheTwentyHighest) {
    for (int i = 0; i < 120; ++i) {
        const std::int32_t id = r.CreateEntity(source, -1);
        // The costs repeat every 30 entities, which gives ties to sort, and entity 7 gets the
        // largest value 16 bits can hold.
        r.GetEntity(id)->scanCostUs = std::uint16_t(i == 7 ? 65535 : i % 30);
    }
    std::string text = "old";
    r.ReportEntityCosts(text);
    const std::size_t dots = text.find("...");
    ASSERT_NE(dots, std::string::npos);
    const std::string values = text.substr(0, dots);
    // Finding the text at position 0 also shows that the report replaces the old contents of the
    // string instead of appending.
    EXPECT_EQ(values.rfind("All 120 E's [us]:  0 1 2 3 4 5 6 65535 8 ", 0), 0u);
    EXPECT_EQ(std::count(values.begin(), values.end(), '\n'), 2);  // lines of 20, 20 and 10 values
    // The third line covers entities 40 to 49, whose costs are 40 % 30 = 10 up to 19.
    EXPECT_EQ(values.substr(values.rfind('\n') + 1), "10 11 12 13 14 15 16 17 18 19 ");
    // 15 is the length of the heading including both of its newlines.
    const std::string top = text.substr(text.find("\nHighest Cost:\n") + 15);
    EXPECT_EQ(std::count(top.begin(), top.end(), '\n'), 20);
    EXPECT_EQ(top.rfind("65535:  Entity #7 RN/N/N:0/0/512", 0), 0u);
    // Equal costs keep index order: 29 of entities 29, 59, 89 and 119.
    const std::size_t a = top.find("29:  Entity #29 "), b = top.find("29:  Entity #59 ");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_NE(top.find(" <invalid AABB>"), std::string::npos);
}

TEST_F(Reports, NodeStatisticsCountDepthsStatusesAndChildren) {
    const std::int32_t id = r.CreateEntity(source, -1);
    _Entity* e = r.GetEntity(id);
    _RendYQVVGraphNode* n = e->rootCells->cells[0].node;
    n->setOctEmpty(0b10000001);
    // Hangs a single chain of 34 nodes below the first root, with d as the depth. Odd depths get
    // DATA and even ones NEW. The SDP drops by one per level and is held at 0 from depth 18 on,
    // because the setter is given an unsigned value.
    for (int d = 1; d <= 34; ++d) {
        _RendYQVVGraphNode* c = r.node_man.AllocNode();
        c->setStatus(d % 2 ? NODE_STATUS_DATA : NODE_STATUS_NEW);
        c->setSdp(std::uint32_t(std::max(0, 18 - d)));
        c->parent = n;
        n->children[1] = c;
        n = c;
    }
    NodeHierarchyStats stats;
    EXPECT_EQ(r.CollectNodeStats(id + 1, stats), -1);
    ASSERT_EQ(r.CollectNodeStats(id, stats), 0);
    // Depths 0 to 31 have their own statistics; the nodes at 32, 33 and 34 are only counted as
    // outside. The totals leave them out too: 512 roots + 31 = 543.
    EXPECT_EQ(stats.outsideDepthRange, 3u);
    EXPECT_EQ(stats.totals.nodeCount, 512u + 31u);
    EXPECT_EQ(stats.perDepth[0].nodeCount, 512u);
    EXPECT_EQ(stats.perDepth[0].emptyFlagCount, 2u);
    EXPECT_EQ(stats.perDepth[0].validChildCount, 1u);
    // The 512 roots have eight child slots each, and one slot is filled: 4096 - 1 = 4095.
    EXPECT_EQ(stats.perDepth[0].nullChildCount, 512u * 8u - 1u);
    EXPECT_EQ(stats.perStatus[NODE_STATUS_SUPERNODE].nodeCount, 512u);
    // The statistics per status do include the nodes outside the depth range: odd depths 1 to 33
    // make 17. The totals stop at depth 31, so NEW counts the even depths 2 to 30, which are 15.
    EXPECT_EQ(stats.perStatus[NODE_STATUS_DATA].nodeCount, 17u);
    EXPECT_EQ(stats.totals.statusCounts[NODE_STATUS_NEW], 15u);
    EXPECT_EQ(stats.totals.maxDepth, 31);
    EXPECT_EQ(stats.totals.minSdp, 0);
    EXPECT_EQ(stats.totals.maxSdp, 18);

    legacy_test::LegacyLogCapture cap;
    const std::string text = stats.Print(true, true, true, "> ");
    EXPECT_NE(text.find("> Node stats - totals:\n>     nodeC:          543\n"), std::string::npos);
    EXPECT_NE(text.find(">   Depth 31:\n"), std::string::npos);
    EXPECT_EQ(text.find(">   Depth 32:"), std::string::npos);
    EXPECT_NE(text.find(">   Nodes outside depth range: 3\n"), std::string::npos);
    EXPECT_NE(text.find(">   Status NODE_STATUS_SUPERNODE:\n"), std::string::npos);
    // The line on nodes outside the range is also logged, in its own colour, so it stands out from
    // the rest.
    EXPECT_NE(cap.TextInColour(TLogColor::LightRed).find("Nodes outside depth range: 3"), std::string::npos);

    // With no nodes the range keeps its starting values, minimum 127 and maximum -128, which the
    // first node counted replaces.
    const std::string empty = NodeStats{}.Print("  ");
    EXPECT_NE(empty.find("  depthRange:     127..-128\n"), std::string::npos);
    EXPECT_NE(empty.find("  NODE_STATUS_DATA nodes: 0\n"), std::string::npos);
    EXPECT_NE(empty.find("  unknown status nodes: 0\n"), std::string::npos);
}

TEST_F(Reports, DumpOfChildrenAndMemoryFootprint) {
    const std::size_t before = r.GetMemoryFootprint(true);
    const std::int32_t id = r.CreateEntity(source, -1);
    EXPECT_GT(r.GetMemoryFootprint(true), before);
    EXPECT_GE(r.GetMemoryFootprint(true), r.GetMemoryFootprint(false));
    _Entity* e = r.GetEntity(id);
    e->nodeSdpRange[0] = 17;
    _RendYQVVGraphNode* root = e->rootCells->cells[0].node;
    _RendYQVVGraphNode* c = r.node_man.AllocNode();
    c->setStatus(NODE_STATUS_TERM_DATA);
    c->setSdp(17);
    c->entityId = id;
    c->eidx = 3;
    // Positions are stored in 1/8192 m, so this prints as 3.00 in posm.
    c->pos[0] = 8192 * 3;
    c->setOctEmpty(0b101);
    // The slot number is what the dump prints as child[2]; empty slots 0 and 1 produce no line
    // before it.
    root->children[2] = c;
    std::string out;
    r.DumpNodeChildren(out, root, 0);
    EXPECT_EQ(out.rfind(" (*)child[2] is TERMDT ent:" + std::to_string(id) + " src:" + std::to_string(source) +
                            " coder:-1 emptyM:N nosurfM:N minUsageListIdRaw:255 minUsageListIdEP:255 sdp,msdp:17,4 "
                            "depth:0 oct_empty:00000101 too_lrg_for_some:0 too_small_for_all:0 out_of_all_frust:0 "
                            "eidx:3 posm:(3.00,0.00,0.00)\n",
                        0),
              0u)
        << out;
}

}  // namespace

namespace {

TEST_F(Reports, FrameCountersCountFromTheLastClear) {
    // SetUp has already used the renderer, so the counters need a new starting point before
    // anything is measured.
    r.ClearStats();
    r.CreateEntity(source, -1);
    RendererStats s = r.FrameStats();
    EXPECT_EQ(s.rootPrepares, 1u);
    EXPECT_EQ(s.posUpdated, 1u);
    EXPECT_EQ(s.posCalls, 1u);
    EXPECT_GE(s.nodesAllocated, 512u);  // at least one node per root cell
    // FrameStats also picks up counters kept by the render part, not just those for entities and
    // nodes.
    r.render.stats.renderStarts = 3;
    EXPECT_EQ(r.FrameStats().renderStarts, 3u);
    r.ClearStats();
    // The entity and its nodes still exist here; the zeros show that the counters measure work
    // since the last clear, not what is alive.
    s = r.FrameStats();
    EXPECT_EQ(s.rootPrepares, 0u);
    EXPECT_EQ(s.nodesAllocated, 0u);
    EXPECT_EQ(s.renderStarts, 0u);
}

}  // namespace
