// Choosing texture and buffer for a render atom, evicting less urgent atoms, placing
// texels and uploading gelms through a recording consumer.
#include "RecordingConsumer.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace YQRendVolume;
using legacy_test::LegacyLogCapture;
using Choice = _YQVVRenderer::VRAMResourceChoice;

class VRAM : public ::testing::Test {
protected:
    void SetUp() override {
        r.Init(&rv, nullptr);
        const float size[3] = {256, 256, 1};  // 16 tsegms of 64 x 64
        const std::int32_t cell[3] = {64, 64, 1};
        ASSERT_EQ(Tsegms().AddMat(11, TEXTURE_RGBA8888, size, cell), 0);
        rv.quadBuffers.SetDefaultParams(8 * 8 * 1024);  // eight chunks
        ASSERT_EQ(rv.quadBuffers.AllocBuffer(8 * 8 * 1024, false), 0);
        root = r.node_man.AllocNode();
        root->setSdp(10);
    }
    void TearDown() override {
        r.Clear();
        ReleaseRenderResources(rv.renderResources, rv.quadBuffers);
    }
    _RAtomTSegmMan& Tsegms() { return rv.renderResources.tsegmMan; }
    _CompiledQuadBuffer& Buffer() { return *rv.quadBuffers.Get(0); }

    // A loaded node below `parent` on priority list `list`, holding t tsegms and c chunks.
    _RendYQVVGraphNode* Loaded(_RendYQVVGraphNode* parent, int octant, std::uint32_t list, int t, int c) {
        _RendYQVVGraphNode* n = r.node_man.AllocNode();
        n->setSdp(parent ? parent->sdp() - 1 : 10);
        if (parent) {
            n->parent = parent;
            parent->children[octant] = n;
            n->pos[0] = (octant & 1) << n->sdp();
        }
        n->setMinUsageListIdEP(list);
        EXPECT_EQ(r.node_man.AddNodeCameraRecord(n, 0, list, list), 0);
        n->eidx = rv.renderResources.extInfos.Add();
        _RAtomExtendedInfo* x = rv.renderResources.extInfos.Get(n->eidx);
        for (int i = 0; i < t; ++i) {
            const std::int32_t k = Tsegms().TakeTSegm(0, -1, false);
            EXPECT_GE(k, 0);
            Tsegms().GetTSegm(k)->owner = n->eidx;
            Tsegms().GetTSegm(k)->chain = x->firstTSegm - 1;
            x->firstTSegm = k + 1;
        }
        if (c > 0) {
            EXPECT_EQ(Buffer().GrantChunks(rv.renderResources.extInfos, n->eidx, c), 0);
        }
        return n;
    }

    RendVars rv;
    _YQVVRenderer r;
    _RendYQVVGraphNode* root = nullptr;
};

TEST_F(VRAM, CheckTakesMaterialAndBuffer) {
    const struct {
        const char* what;
        std::int32_t material, t, c;
        Choice expect;
    } cases[] = {
        {"room in both", 0, 4, 2, {0, 16, 0, 8}},
        {"tsegms only", 0, 16, 0, {0, 16, -1, 0}},
        {"chunks only", 0, 0, 8, {-1, 0, 0, 8}},
        {"too many tsegms: nothing", 0, 17, 1, {-1, 0, -1, 0}},
        {"too many chunks: material only", 0, 1, 9, {0, 16, -1, 0}},
        {"missing material", 3, 1, 0, {-1, 0, -1, 0}},
    };
    for (const auto& k : cases) {
        const Choice v = r._CheckVRAMResource(k.material, k.t, k.c);
        EXPECT_EQ(v.material, k.expect.material) << k.what;
        EXPECT_EQ(v.freeTSegms, k.expect.freeTSegms) << k.what;
        EXPECT_EQ(v.buffer, k.expect.buffer) << k.what;
        EXPECT_EQ(v.freeChunks, k.expect.freeChunks) << k.what;
    }
}

TEST_F(VRAM, EvictionTakesLessUrgentAtomsNeverRootsOrTheOwnList) {
    // A full texture: four atoms of four tsegms on lists 5, 10 and 20, and a root on 30.
    _RendYQVVGraphNode* parent = Loaded(nullptr, 0, 30, 4, 1);  // a root: never evicted
    _RendYQVVGraphNode* a = Loaded(parent, 1, 5, 4, 1);
    _RendYQVVGraphNode* b = Loaded(parent, 2, 10, 4, 1);
    _RendYQVVGraphNode* c = Loaded(parent, 3, 20, 4, 1);
    ASSERT_EQ(Tsegms().GetMat(0)->Free(), 0);
    _RendYQVVGraphNode* n = Loaded(parent, 4, 1, 0, 0);

    std::int32_t lowest = INT_MAX;
    const struct {
        std::int32_t firstEvictable;
        _RendYQVVGraphNode* evicted;
        std::int32_t lowestAfter;
    } steps[] = {
        // The lowest list reached is the last one scanned to its end without room: the
        // list that gave the room is not counted.
        {2, c, 21},
        {2, b, 11},
        {6, nullptr, 6},
    };
    for (const auto& s : steps) {
        LegacyLogCapture cap;
        const Choice v = r._AllocVRAMResource(n, s.firstEvictable, lowest, 1, 4);
        EXPECT_EQ(lowest, s.lowestAfter);
        if (s.evicted) {
            EXPECT_EQ(v.material, 0);
            EXPECT_EQ(v.freeTSegms, 4);
            EXPECT_EQ(v.buffer, 0);
            EXPECT_EQ(s.evicted->eidx, -1);
            EXPECT_EQ(s.evicted->status(), NODE_STATUS_INVALIDATED);
            // Used up again by the caller.
            for (int i = 0; i < 4; ++i) Tsegms().TakeTSegm(0, -1, false);
        } else {
            EXPECT_EQ(v.material, -1);
            EXPECT_EQ(cap.TextInColour(TLogColor::LightYellow),
                      "Warning: _YQVVRenderer::_AllocVRAMResource: Failed to allocate VRAM resources (no nodes have "
                      "relatively low priority?).\n");
        }
    }
    EXPECT_GE(a->eidx, 0);       // list 5 lies below the first evictable list 6
    EXPECT_GE(parent->eidx, 0);  // roots stay
    EXPECT_EQ(r.vramStats.allocFailures, 1u);
}

TEST_F(VRAM, SiblingGroupingPrefersTheSiblingsMaterial) {
    const float size[3] = {256, 256, 1};
    const std::int32_t cell[3] = {64, 64, 1};
    ASSERT_EQ(Tsegms().AddMat(12, TEXTURE_RGBA8888, size, cell), 1);
    rv.raGroupingMode = 1;
    // Siblings in material 1 (taken from it directly).
    _RendYQVVGraphNode* sib = r.node_man.AllocNode();
    sib->parent = root;
    root->children[0] = sib;
    sib->eidx = rv.renderResources.extInfos.Add();
    const std::int32_t k = Tsegms().TakeTSegm(1, -1, false);
    rv.renderResources.extInfos.Get(sib->eidx)->firstTSegm = k + 1;
    ASSERT_EQ(Buffer().GrantChunks(rv.renderResources.extInfos, sib->eidx, 1), 0);
    _RendYQVVGraphNode* n = r.node_man.AllocNode();
    n->parent = root;
    root->children[1] = n;
    std::vector<_YQVVRenderer::SiblingMat> found;
    EXPECT_EQ(r._CollectSiblingMats(n, found, true), 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].material, 1);
    std::int32_t lowest = INT_MAX;
    EXPECT_EQ(r._AllocVRAMResource(n, 2, lowest, 1, 2).material, 1);
    rv.raGroupingMode = 0;
    EXPECT_EQ(r._AllocVRAMResource(n, 2, lowest, 1, 2).material, 0);
}

// A coder state of `tsegms` (two unless told) 64 x 64 RGBA tsegms and `gelms` zero gelms
// (stored segment 0).
struct StateFixture {
    using Coder = _PrecompiledRAtomManag;
    Coder coder;
    std::int32_t timeline = -1, state = -1;
    std::vector<std::uint8_t> texels;

    // A header only: `tsegms` tsegms whose data were never read in.
    void AddHeaderOnly(std::int32_t start, std::int32_t end, int tsegms) {
        YQVVStateRecord r;
        r.start = start;
        r.end = end;
        r.tsegm.width = r.tsegm.height = 64;
        r.tsegm.bitsPerTexel = 32;
        r.tsegm.count = std::int16_t(tsegms);
        r.tsegm.decodedSize = tsegms * 16384;
        EXPECT_GE(coder.AddRAtomStateHeader(255, timeline, r), 0);
    }
    explicit StateFixture(int gelms, std::uint8_t sampleFormat = 0, int tsegms = 2) {
        timeline = coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, -3));
        YQVVStateRecord r;
        r.start = 0;
        r.end = 10;
        r.tsegm.width = r.tsegm.height = 64;
        r.tsegm.bitsPerTexel = 32;
        r.tsegm.count = std::int16_t(tsegms);
        r.tsegm.sampleFormat = sampleFormat;
        r.tsegm.decodedSize = tsegms * 16384;
        r.geom.gelmsPerGChunk = 1024;
        r.geom.bytesPerGElm = 8;
        r.geom.gelmCount = std::uint16_t(gelms);
        r.geom.gchunkCount = std::int16_t((gelms + 1023) / 1024);
        r.geom.a1 = 32;
        r.geom.a2 = 13;
        r.geom.b1 = 45;
        r.geom.b2 = 13;
        r.geomDecodedSize = gelms * 8;
        state = coder.AddRAtomStateHeader(255, timeline, r);
        texels.resize(std::size_t(tsegms) * 16384);
        for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = std::uint8_t(i * 13 + i / 16384);
        Coder::_RAtomStateRec* st = coder.GetState(timeline, state);
        EXPECT_EQ(st->tsegm.InsertFromBuffer(coder.Pool(), texels.data(), std::int64_t(texels.size()), false), 0);
        const std::vector<std::uint8_t> zeros(std::size_t(gelms) * 8, 0);
        EXPECT_EQ(st->geom.InsertFromBuffer(coder.Pool(), zeros.data(), std::int64_t(zeros.size()), false), 0);
        st->dataLoaded = 1;
    }
    // Replaces the state's gelms (as many as it was made with).
    void SetGelms(const std::vector<std::uint64_t>& gelms) {
        Coder::_RAtomStateRec* st = coder.GetState(timeline, state);
        st->geom.ReleaseAll(coder.Pool(), false);
        EXPECT_EQ(st->geom.InsertFromBuffer(coder.Pool(), gelms.data(), std::int64_t(gelms.size() * 8), false), 0);
    }
    std::vector<std::uint64_t> Gelms() {
        const Coder::_RAtomStateRec* st = coder.GetState(timeline, state);
        std::vector<std::uint64_t> out(st->geom.h.gelmCount);
        EXPECT_EQ(st->geom.CopyTo(coder.Pool(), out.data()), 0);
        return out;
    }
};

TEST_F(VRAM, TexelsGoToGridPositionsAndGelmsInChunks) {
    StateFixture f(2500);
    ASSERT_GE(f.state, 0);
    Tsegms().TakeTSegm(0, -1, false);  // grid cell (0, 0) is taken: the atom starts at (64, 0)
    _RendYQVVGraphNode* n = r.node_man.AllocNode();
    n->setSdp(10);
    n->eidx = rv.renderResources.extInfos.Add();
    const Choice v = r._CheckVRAMResource(0, 2, 3);
    ASSERT_EQ(v.material, 0);
    ASSERT_EQ(v.buffer, 0);
    RecordingConsumer c;
    ASSERT_EQ(r._LoadTSegms(n, f.coder, f.timeline, f.state, n->eidx, v, 5, c), 0);
    c.FlushTSegms();
    ASSERT_EQ(c.segments.size(), 2u);
    const std::int32_t origins[2][2] = {{64, 0}, {128, 0}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(c.segments[std::size_t(i)].texture, 11);
        EXPECT_EQ(c.segments[std::size_t(i)].x, origins[i][0]);
        EXPECT_EQ(c.segments[std::size_t(i)].y, origins[i][1]);
        EXPECT_TRUE(std::equal(c.segments[std::size_t(i)].bytes.begin(), c.segments[std::size_t(i)].bytes.end(),
                               f.texels.begin() + i * 16384));
    }
    const _RAtomExtendedInfo* x = rv.renderResources.extInfos.Get(n->eidx);
    EXPECT_EQ(x->tsegmCount, 2);
    EXPECT_EQ(x->word0 >> 29, 2u);
    EXPECT_EQ(f.coder.GetState(f.timeline, f.state)->tsegm.head->u, 64);
    EXPECT_EQ(Tsegms().GetMat(0)->used, 3);

    ASSERT_EQ(r._UploadYQVVRAtomGChunks(n, f.coder, f.timeline, f.state, n->eidx, v, 2500, c), 0);
    c.FlushGChunks();
    ASSERT_EQ(c.chunks.size(), 3u);
    const std::int32_t counts[3] = {1024, 1024, 452};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.chunks[std::size_t(i)].count, counts[i]);
    std::uint64_t gelm = 0;
    std::memcpy(&gelm, c.chunks[0].slot.data(), 8);
    EXPECT_EQ((gelm >> 32) & 0x1FFFu, 64u);  // segment 0's origin
    EXPECT_EQ(Tsegms().GetMat(0)->pairedContainer, 0);
    EXPECT_EQ(x->gelmCount, 2500);

    // Releasing the node gives everything back.
    r._ReleaseNodeExtInfo(n);
    EXPECT_EQ(Tsegms().GetMat(0)->used, 1);
    EXPECT_EQ(Buffer().freeCount, 8);
}

TEST_F(VRAM, UnusableStatesFailAndReturnWhatTheyTook) {
    // A sample format the loader cannot take is driven through the load instead (the
    // warning is written once per run): NodeLoading.AStateOfAnUnknownSampleFormat...
    RecordingConsumer c;
    {
        // A material with room for one tsegm of the two: the one taken goes back.
        StateFixture f(8);
        for (int i = 0; i < 15; ++i) Tsegms().TouchTSegm(Tsegms().TakeTSegm(0, -1, false), 100);
        _RendYQVVGraphNode* n = r.node_man.AllocNode();
        n->eidx = rv.renderResources.extInfos.Add();
        Choice v;
        v.material = 0;
        EXPECT_EQ(r._LoadTSegms(n, f.coder, f.timeline, f.state, n->eidx, v, 5, c), -1);
        EXPECT_EQ(Tsegms().GetMat(0)->used, 16);
        r._ReleaseNodeExtInfo(n);
        EXPECT_EQ(Tsegms().GetMat(0)->used, 15);
    }
    {
        // More gelms than the buffer can grant.
        StateFixture f(9 * 1024);
        _RendYQVVGraphNode* n = r.node_man.AllocNode();
        n->eidx = rv.renderResources.extInfos.Add();
        Choice v;
        v.buffer = 0;
        EXPECT_EQ(r._UploadYQVVRAtomGChunks(n, f.coder, f.timeline, f.state, n->eidx, v, 9 * 1024, c), -1);
        EXPECT_EQ(Buffer().freeCount, 8);
        r._ReleaseNodeExtInfo(n);
    }
}

// The gelms are decoded by the state's decoder for its tsegm resolution: a resolution
// pair the codecs do not have is reported once on the legacy log, however often such
// a state is uploaded.
TEST_F(VRAM, GelmsOfAnUnsupportedTSegmResolutionAreReportedOnce) {
    RecordingConsumer c;
    LegacyLogCapture cap;
    for (int round = 0; round < 2; ++round) {
        StateFixture f(8);
        _PrecompiledRAtomManag::_RAtomStateRec* st = f.coder.GetState(f.timeline, f.state);
        ASSERT_NE(st, nullptr);
        st->tsegm.h.width = st->tsegm.h.height = 40;
        _RendYQVVGraphNode* n = r.node_man.AllocNode();
        n->setSdp(10);
        n->eidx = rv.renderResources.extInfos.Add();
        Choice v;
        v.buffer = 0;
        r._UploadYQVVRAtomGChunks(n, f.coder, f.timeline, f.state, n->eidx, v, 8, c);
        r._ReleaseNodeExtInfo(n);
        // The tsegm blocks go back to the pool of their own size.
        st->tsegm.h.width = st->tsegm.h.height = 64;
    }
    const std::string text = cap.Text();
    const std::string expected = "Error: Cannot deserialize goemetry block with tsegm_res==(40,40).\n";
    const std::size_t at = text.find(expected);
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) {
        EXPECT_EQ(text.find(expected, at + 1), std::string::npos) << "written once per run";
    }
}

// --- node loading ----------------------------------------------------------------------

class NodeLoading : public VRAM {
protected:
    void Bind(StateFixture& f) {
        source = r.CreateSource();
        r.SetSource(source, &f.coder, -1, -100, 0);
        entity = r.CreateEntity(source, 12);
        r.GetEntity(entity)->nodeSdpRange[0] = 9;  // finest node SDP
    }
    _RendYQVVGraphNode* Node(std::int32_t x) {
        _RendYQVVGraphNode* n = r.node_man.AllocNode();
        n->entityId = entity;
        n->setSdp(10);
        n->pos[0] = x << 10;
        n->parent = root;
        root->children[x & 7] = n;
        return n;
    }
    int Load(_RendYQVVGraphNode* n, std::int32_t time, bool deferred = false) {
        _YQVVRenderer::LoadRequest req;
        req.node = n;
        req.entity = r.GetEntity(entity);
        req.source = r.GetSource(source);
        req.time = time;
        std::int32_t lowest = INT_MAX;
        return r._LoadNodeYQVVRenderData(n, req, lowest, time, deferred, consumer);
    }
    std::int32_t source = -1, entity = -1;
    RecordingConsumer consumer;
};

TEST_F(NodeLoading, StatesBecomeStatusesAndVideoMemory) {
    StateFixture f(2500);
    f.AddHeaderOnly(20, 30, 0);  // a state that holds nothing
    Bind(f);
    r.streaming.server = 1;
    const struct {
        const char* what;
        std::int32_t x, time;
        int result;
        std::uint32_t status;
        bool extInfo;
    } cases[] = {
        {"data: above the finest SDP", 0, 5, 0, NODE_STATUS_DATA, true},
        {"timeline without a state now: standby", 0, 15, -1, NODE_STATUS_STANDBY, false},
        {"a state without data: data status, no atom", 0, 25, 0, NODE_STATUS_DATA, false},
        {"no timeline: empty", 3, 5, -1, NODE_STATUS_EMPTY, false},
    };
    for (const auto& c : cases) {
        _RendYQVVGraphNode* n = Node(c.x);
        EXPECT_EQ(Load(n, c.time), c.result) << c.what;
        EXPECT_EQ(n->status(), c.status) << c.what;
        EXPECT_EQ(n->eidx >= 0, c.extInfo) << c.what;
        if (c.status == NODE_STATUS_EMPTY) {
            EXPECT_EQ(root->oct_empty() & (1u << 1), 2u) << c.what;
        }
        r._CleanupNode(n, true, true, nullptr);
    }
    consumer.FlushTSegms();
    consumer.FlushGChunks();
    EXPECT_EQ(consumer.segments.size(), 2u);
    EXPECT_EQ(consumer.chunks.size(), 3u);
    EXPECT_EQ(r.loadStats.loadedNodes, 1u);  // a state without data loads nothing
    // Everything the atom held came back with its node.
    EXPECT_EQ(Tsegms().GetMat(0)->used, 0);
    EXPECT_EQ(Buffer().freeCount, 8);
    EXPECT_EQ(rv.renderResources.extInfos.Count(), 0);
}

TEST_F(NodeLoading, StatesBeyondTheLimitsAreNotLoaded) {
    StateFixture f(8);
    f.AddHeaderOnly(10, 20, _YQVVRenderer::kMaxStateTSegms + 1);
    Bind(f);
    r.streaming.server = 1;
    {
        LegacyLogCapture cap;
        _RendYQVVGraphNode* n = Node(0);
        EXPECT_EQ(Load(n, 15), -1);
        EXPECT_EQ(n->status(), NODE_STATUS_NEW);
        EXPECT_LT(n->eidx, 0);
        EXPECT_NE(cap.TextInColour(TLogColor::LightRed)
                      .find("Error: _YQVVRenderer::_LoadNodeYQVVRenderData: There are too many tsegms in the streamed "
                            "RAtom state: 6145 required, 6144 provided by the renderer"),
                  std::string::npos);
    }
    {
        // Stream tsegms larger than the renderer's.
        Tsegms().GetMat(0)->tsegmSize[0] = 32;
        LegacyLogCapture cap;
        _RendYQVVGraphNode* n = Node(0);
        EXPECT_EQ(Load(n, 5), -1);
        EXPECT_EQ(n->status(), NODE_STATUS_NEW);
        EXPECT_NE(cap.TextInColour(TLogColor::LightRed)
                      .find("Error: _YQVVRenderer::_LoadNodeYQVVRenderData: Renderer's RAtom tsegms too small with "
                            "32x64 samples while the stream's tsegm are 64x64 samples.\n"),
                  std::string::npos);
        Tsegms().GetMat(0)->tsegmSize[0] = 64;
    }
    {
        // A deferred request whose data are not in memory is invalidated without loading.
        f.coder.GetState(f.timeline, 0)->dataLoaded = 0;
        _RendYQVVGraphNode* n = Node(0);
        EXPECT_EQ(Load(n, 5, true), -1);
        EXPECT_EQ(n->status(), NODE_STATUS_INVALIDATED);
        EXPECT_EQ(Tsegms().GetMat(0)->used, 0);
    }
    {
        // A DXT1 sample format whose stored texels are 32 bits wide: the consumer would
        // read past them, so the texel upload refuses the state, and the failed load
        // invalidates the node and gives back what it took.
        StateFixture dxt(8, 2);
        const std::int32_t other = r.CreateSource();
        r.SetSource(other, &dxt.coder, -1, -100, 0);
        const std::int32_t keep = source;
        source = other;
        _RendYQVVGraphNode* n = Node(0);
        n->entityId = r.CreateEntity(other, 12);
        entity = n->entityId;
        EXPECT_EQ(Load(n, 5), -1);
        EXPECT_EQ(n->status(), NODE_STATUS_INVALIDATED);
        EXPECT_LT(n->eidx, 0);
        EXPECT_EQ(Tsegms().GetMat(0)->used, 0);
        r.RemoveSource(other);  // its coder goes with this block
        source = keep;
    }
    // A client without a state for the node waits for the server.
    r.streaming.server = 0;
    r.streaming.client = 1;
    _RendYQVVGraphNode* n = Node(4);
    EXPECT_EQ(Load(n, 5), -1);
    EXPECT_EQ(n->status(), NODE_STATUS_NEW);
}

// A freed node gives back its coder data where its source's binding releases data, but a
// client keeps the states it received: the server sends a streamed state only once.
TEST_F(NodeLoading, CleanupReleasesCoderDataExceptOnAClient) {
    const struct {
        const char* what;
        bool client;
        bool coderDataKept;
    } cases[] = {
        {"studio", false, false},
        {"client", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyLogCapture cap;
        StateFixture f(8);
        Bind(f);
        r.GetSource(source)->bindFlag = 1;
        _RendYQVVGraphNode* n = Node(0);
        ASSERT_EQ(Load(n, 5), 0);
        ASSERT_GE(n->videoRangeIndex, 0);
        r.streaming.client = c.client ? 1 : 0;
        r._CleanupNode(n, true, true, nullptr);
        EXPECT_EQ(root->children[0], nullptr);
        const _PrecompiledRAtomManag::_RAtomStateRec* st = f.coder.GetState(f.timeline, f.state);
        EXPECT_EQ(st->IsDataLoaded(), c.coderDataKept);
        r.streaming.client = 0;
        r.RemoveEntity(entity);
        r.RemoveSource(source);
    }
}

// A state whose data were left in its file (timelines first, so a header load stops
// before the data) is read back from its data offset alone: the
// entry header in front of the data is not read again, so a damaged one does not matter
// and the reads take exactly the state's texel and gelm bytes.
TEST_F(NodeLoading, AReloadReadsTheStatesDataWithoutItsEntryHeader) {
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / ("yqvv_reload_" + std::to_string(::getpid()) + ".yqvv");
    StateFixture f(8);
    std::int64_t dataOffset = -1;
    {
        const std::int32_t rec = f.coder.OpenFile(path.c_str(), STREAMING_WRITE_AT_START, 1, 255);
        ASSERT_GE(rec, 0);
        const std::int32_t which[1][2] = {{f.timeline, f.state}};
        ASSERT_EQ(f.coder.WriteRAtomStatesBlock(rec, which, 1, DATA_ENCODING_RAW), 0);
        ASSERT_EQ(f.coder._WriteFileRAtomTimelines(rec, true), 1);
        f.coder.CloseFile(rec);
        dataOffset = f.coder.GetState(f.timeline, f.state)->dataOffset;
        ASSERT_GE(dataOffset, 72);
    }
    {
        // Spoil the 72-byte entry header in front of the data.
        std::FILE* w = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(std::fseek(w, long(dataOffset - 72), SEEK_SET), 0);
        const std::vector<std::uint8_t> junk(72, 0xA5);
        ASSERT_EQ(std::fwrite(junk.data(), 1, junk.size(), w), junk.size());
        std::fclose(w);
    }
    _PrecompiledRAtomManag reader;
    ASSERT_EQ(reader.OpenFile(path.c_str(), STREAMING_READ_FILE, 0, 255), 0);
    ASSERT_EQ(reader._LoadFileHeader(false, 0), 0);
    const std::int32_t t = reader.FindTimeline(_PrecompiledRAtomManag::_RAtomPos(0, 0, 0, -3));
    ASSERT_GE(t, 0);
    ASSERT_FALSE(reader.GetState(t, 0)->IsDataLoaded());
    source = r.CreateSource();
    r.SetSource(source, &reader, -1, -100, 0);
    entity = r.CreateEntity(source, 12);
    r.GetEntity(entity)->nodeSdpRange[0] = 9;
    const _PrecompiledRAtomManag::IOStats before = reader.files[0].stats;
    {
        LegacyLogCapture cap;
        _RendYQVVGraphNode* n = Node(0);
        EXPECT_EQ(Load(n, 5), 0);
        EXPECT_EQ(n->status(), NODE_STATUS_DATA);
        EXPECT_EQ(cap.TextInColour(TLogColor::LightRed), "");
        r._CleanupNode(n, true, true, nullptr);
    }
    const _PrecompiledRAtomManag::IOStats& after = reader.files[0].stats;
    EXPECT_EQ(after.bytesRead - before.bytesRead, 2u * 16384u + 8u * 8u);  // texels, then gelms
    EXPECT_EQ(after.readOps - before.readOps, 2u);
    EXPECT_EQ(after.bytesFailedRead, before.bytesFailedRead);
    r.RemoveEntity(entity);
    r.RemoveSource(source);
    std::error_code ec;
    fs::remove(path, ec);
}

// An evicted atom gives back what its node held: its coder data (when the source's
// coder binding releases data), its ranges, and the clients that were sent it drop it.
TEST_F(NodeLoading, EvictionReleasesTheVictimsDataRangesAndTellsItsClients) {
    const struct {
        const char* what;
        std::uint8_t bindFlag;
        bool coderDataKept;
    } cases[] = {
        {"binding releases coder data", 1, false},
        {"binding keeps coder data", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyLogCapture cap;
        StateFixture f(8);
        Bind(f);
        r.GetSource(source)->bindFlag = c.bindFlag;
        r.streaming.server = 1;
        const std::int32_t slot = 0;
        const std::int64_t clientId = 77;
        r.OpenClientSlots(&slot, &clientId, 1, nullptr);
        r.cameras.active_cam_mask = 1;

        _RendYQVVGraphNode* victim = Node(0);
        ASSERT_EQ(Load(victim, 5), 0);
        ASSERT_GE(victim->eidx, 0);
        ASSERT_GE(victim->videoRangeIndex, 0);
        victim->setMinUsageListIdEP(20);
        ASSERT_EQ(r.node_man.AddNodeCameraRecord(victim, 0, 20, 20), 0);
        victim->streamedToCamMask = 1;  // client 0 holds its atom
        r.streaming.slots[slot].actions.clear();
        // The rest of the texture is taken: the next request must evict.
        std::vector<std::int32_t> taken;
        for (std::int32_t k; (k = Tsegms().TakeTSegm(0, -1, false)) >= 0;) taken.push_back(k);
        ASSERT_EQ(Tsegms().GetMat(0)->Free(), 0);
        _RendYQVVGraphNode* n = Node(2);
        n->setMinUsageListIdEP(1);

        std::int32_t lowest = INT_MAX;
        const Choice v = r._AllocVRAMResource(n, 2, lowest, 0, 2);
        EXPECT_EQ(v.material, 0);
        EXPECT_EQ(victim->status(), NODE_STATUS_INVALIDATED);
        EXPECT_EQ(victim->eidx, -1);
        EXPECT_EQ(victim->dataTimeStart, -1);
        EXPECT_EQ(victim->dataTimeEnd, -1);
        EXPECT_EQ(victim->videoRangeIndex, -2);
        EXPECT_EQ(victim->videoIndexSlot, -2);
        const _PrecompiledRAtomManag::_RAtomStateRec* st = f.coder.GetState(f.timeline, f.state);
        EXPECT_EQ(st->IsDataLoaded(), c.coderDataKept);
        EXPECT_EQ(st->geom.head != nullptr, c.coderDataKept);
        EXPECT_EQ(victim->streamedToCamMask, 0u);
        const auto& actions = r.streaming.slots[slot].actions;
        const auto withdrawal = std::find_if(actions.begin(), actions.end(), [](const ClientSyncAction& a) {
            return a.kind == kActionWithdrawRast;
        });
        ASSERT_NE(withdrawal, actions.end());
        EXPECT_EQ(withdrawal->rast, NodeKey(*victim));

        r._CleanupNode(victim, true, true, nullptr);
        r._CleanupNode(n, true, true, nullptr);
        for (const std::int32_t k : taken) Tsegms().ReleaseTSegm(k);
        EXPECT_EQ(Tsegms().GetMat(0)->used, 0);
        r.streaming.slots[slot].Close();
        r.RemoveEntity(entity);
        r.RemoveSource(source);
    }
}

// The z of gelms lying in the x-y plane, in the order given.
std::vector<int> DepthOrder(const std::vector<std::uint64_t>& gelms) {
    std::vector<int> z;
    for (std::uint64_t g : gelms) z.push_back(int((g >> 12) & 63u));
    return z;
}

TEST_F(NodeLoading, OcclusionSortOrdersGelmsBeforeUploadAndStreaming) {
    // Quads in the x-y plane on their near faces, stored out of depth order.
    const std::vector<std::uint64_t> stored = {5u << 12, 1u << 12, 3u << 12, 0u << 12};
    const struct {
        const char* what;
        std::uint8_t setting;
        bool server, buffer;
        int tsegms;
        std::vector<int> uploaded, kept;  // depth order in the chunk and in the coder
    } cases[] = {
        {"off: stored order", 0, false, true, 2, {5, 1, 3, 0}, {5, 1, 3, 0}},
        {"1: near faces front to back", 1, false, true, 2, {0, 1, 3, 5}, {0, 1, 3, 5}},
        {"2: the other direction", 2, false, true, 2, {5, 3, 1, 0}, {5, 3, 1, 0}},
        // Without a quad buffer from here on.
        {"a server without a quad buffer sorts what it streams", 2, true, false, 2, {}, {5, 3, 1, 0}},
        // Nothing to reserve at all (no tsegms, no usable chunks): the server still
        // streams these gelms, so it still sorts them.
        {"a server with nothing to reserve sorts what it streams", 1, true, false, 0, {}, {0, 1, 3, 5}},
        {"a client without a quad buffer keeps the stored order", 2, false, false, 2, {}, {5, 1, 3, 0}},
    };
    for (const auto& c : cases) {
        StateFixture f(4, 0, c.tsegms);
        f.SetGelms(stored);
        Bind(f);
        r.occlusionSort = c.setting;
        r.streaming.server = c.server ? 1 : 0;
        r.streaming.client = c.server ? 0 : 1;
        if (!c.buffer && Buffer().IsAllocated()) Buffer().Release();
        consumer.chunks.clear();
        _RendYQVVGraphNode* n = Node(0);
        EXPECT_EQ(Load(n, 5), 0) << c.what;
        consumer.FlushTSegms();
        consumer.FlushGChunks();
        if (c.buffer) {
            ASSERT_EQ(consumer.chunks.size(), 1u) << c.what;
            std::vector<std::uint64_t> up(4);
            std::memcpy(up.data(), consumer.chunks[0].slot.data(), 32);
            EXPECT_EQ(DepthOrder(up), c.uploaded) << c.what;
        } else {
            EXPECT_TRUE(consumer.chunks.empty()) << c.what;
        }
        EXPECT_EQ(DepthOrder(f.Gelms()), c.kept) << c.what;
        r._CleanupNode(n, true, true, nullptr);
        r.RemoveEntity(entity);
        r.RemoveSource(source);
    }
}

}  // namespace

namespace {

// Two requests of one frame share the lowest list reached. A list counts as reached only
// once a request has scanned it to its end without finding room: a request that found
// its room part-way through a list leaves the rest of that list to the next request.
TEST_F(VRAM, ARequestThatFindsRoomInAListLeavesTheRestOfItToTheNext) {
    _RendYQVVGraphNode* parent = Loaded(nullptr, 0, 30, 0, 0);  // a root: never evicted
    _RendYQVVGraphNode* b = Loaded(parent, 1, 10, 4, 1);
    _RendYQVVGraphNode* c1 = Loaded(parent, 2, 20, 4, 1);
    _RendYQVVGraphNode* c2 = Loaded(parent, 3, 20, 4, 1);
    _RendYQVVGraphNode* d = Loaded(parent, 5, 20, 4, 1);
    ASSERT_EQ(Tsegms().GetMat(0)->Free(), 0);
    _RendYQVVGraphNode* n = Loaded(parent, 4, 1, 0, 0);

    std::int32_t lowest = INT_MAX;
    // First request: lists 254 down to 21 hold nothing to evict and are scanned to their
    // ends; list 20 gives the room.
    const Choice first = r._AllocVRAMResource(n, 2, lowest, 1, 4);
    EXPECT_EQ(first.material, 0);
    EXPECT_EQ(lowest, 21);
    for (int i = 0; i < 4; ++i) Tsegms().TakeTSegm(0, -1, false);  // used up by the caller

    // Second request of the same frame: it starts at list 20 again and evicts another
    // atom of list 20; the more urgent atom of list 10 keeps its data.
    const Choice second = r._AllocVRAMResource(n, 2, lowest, 1, 4);
    EXPECT_EQ(second.material, 0);
    EXPECT_EQ(int(c1->eidx < 0) + int(c2->eidx < 0) + int(d->eidx < 0), 2);
    EXPECT_GE(b->eidx, 0);
    EXPECT_EQ(b->status(), NODE_STATUS_NEW);
}

// A state whose texel sample format the loader cannot take, reached through the load
// phase's own call: the format warning is written and the node is invalidated.
TEST_F(NodeLoading, AStateOfAnUnknownSampleFormatIsReportedAndInvalidatesTheNode) {
    StateFixture f(8, 7);
    Bind(f);
    r.streaming.server = 1;
    LegacyLogCapture cap;
    _RendYQVVGraphNode* n = Node(0);
    EXPECT_EQ(Load(n, 5), -1);
    EXPECT_NE(cap.TextInColour(TLogColor::LightYellow)
                  .find("Warning: _YQVVRenderer::_LoadTSegms: RAST format "
                        "_PrecompiledRAtomManag::_RAtomStateRec::_TSegmData::SampleFormat::7 not compatible with "
                        "framework's data-loader or target format _RAtomTSegmMan::Mat::FrameworkTextureFormat::0\n"),
              std::string::npos);
    EXPECT_EQ(n->status(), NODE_STATUS_INVALIDATED);
    EXPECT_LT(n->eidx, 0);
    EXPECT_EQ(Tsegms().GetMat(0)->used, 0);
}

}  // namespace
