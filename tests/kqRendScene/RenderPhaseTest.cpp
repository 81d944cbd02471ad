// The render phase: render start and its camera checks, the render graph's choice of
// nodes, collection into passes, and drawing the collected atoms through a consumer.
#include "OriginEntity.h"
#include "RecordingConsumer.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/NodeLimiter.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace YQRendVolume;
using legacy_test::LegacyLogCapture;
using yq::Vec3f;

// Records the draw state of every atom besides the binds and ranges.
struct DrawRecorder : RecordingConsumer {
    // Values are copied out of the argument pointers, so a record stays readable after the draw
    // call returns. Only the first four floats of the colour arrays are kept, and the transform is
    // reduced to whether one was passed at all.
    struct Atom {
        std::int32_t pos[3];
        std::int32_t level;
        float mul0[4];
        float add0[4];
        bool transformed;
    };
    std::vector<Atom> atoms;
    // Clears the three logs that the tests compare. The range list inherited from the base is left
    // alone, because PushDrawRange rewrites its first entry and its count on each call.
    void Reset() {
        binds.clear();
        drawn.clear();
        atoms.clear();
    }
    void DrawRA(const std::int32_t* pos, std::int32_t level, const float* transform, const float*, const float* mul,
                const float* add, std::int32_t) override {
        atoms.push_back({{pos[0], pos[1], pos[2]}, level, {mul[0], mul[1], mul[2], mul[3]},
                         {add[0], add[1], add[2], add[3]}, transform != nullptr});
    }
    // Each range is flushed as soon as it is pushed: it overwrites entry 0, sets the count to 1
    // and draws at once. Ranges are therefore logged separately in `drawn`, in push order, and an
    // atom of two chunks gives two pairs.
    int PushDrawRange(std::int32_t first, std::int32_t count) override {
        ranges.entries[0] = {first, count};
        ranges.count = 1;
        DrawAccumulatedGChunks();
        return 0;
    }
};

// Time for the rate-limited warnings. The tests advance it by hand, so a limit of minutes is
// checked without waiting. Being global, it outlives a fixture, which is why SetUp sets it again
// for each test.
std::int64_t gNowMs = 0;
std::int64_t FakeClock() { return gNowMs; }

class RenderPhase : public ::testing::Test {
protected:
    // The root cube has an edge of 1 << 18 = 262144 units, and each level below halves it, so the
    // root's children have edges of 131072.
    static constexpr std::uint32_t kRootSdp = 18;

    void SetUp() override {
        gNowMs = 1'000'000;
        r.Init(&rv, nullptr);
        r.render.clockMs = &FakeClock;
        // Set before the entity is created. The root lookup further down uses the same value in
        // RootCellIndex, so the two must change together.
        r.common.rootSdpHintMax = kRootSdp;
        const float size[3] = {512, 512, 1};
        const std::int32_t cell[3] = {64, 64, 1};
        // The results 0 and 1 are the material indices that Atom() takes, while 11 and 12 are the
        // ids that show up in recorded binds. Material 0 is thus seen as 11 in `binds`.
        ASSERT_EQ(Tsegms().AddMat(11, TEXTURE_RGBA8888, size, cell), 0);
        ASSERT_EQ(Tsegms().AddMat(12, TEXTURE_RGBA8888, size, cell), 1);
        // With chunks of 1024 quads of 8 bytes this is 64 chunks. Atom() takes chunks from buffer
        // 0 only, and RenderGraphChoosesNodeOrChildren alone uses 51 of them across its nine
        // cases, so a larger table there may need a larger buffer here.
        rv.quadBuffers.SetDefaultParams(64 * 8 * 1024);
        ASSERT_EQ(rv.quadBuffers.AllocBuffer(64 * 8 * 1024, false), 0);
        source = r.CreateSource();
        const std::int32_t range[2] = {-2, 5};
        r.SetSource(source, 1, nullptr, range, false, AABBi::Empty());
        id = r.CreateEntity(source, -1);
        e = r.GetEntity(id);
        ASSERT_NE(e, nullptr);
        // SetCameraInEntity writes straight into rootCells, so it must exist before the camera is
        // placed. A fatal failure in SetUp makes the framework skip the test body, so no test runs
        // with a null entity.
        ASSERT_NE(e->rootCells, nullptr);
        // One root at the origin; the others are empty.
        for (RootCell& c : e->rootCells->cells) c.node->setStatus(NODE_STATUS_EMPTY);
        // The loop above marked this root empty as well. A test that wants something collected has
        // to give the root a status first, and usually an atom.
        root = e->rootCells->cells[RootCellIndex(0, 0, 0, kRootSdp)].node;
        ASSERT_EQ(root->pos[0], 0);
        // Camera 0 is the only active one, which is why Split() and the hidden-child masks below
        // work on bit 0.
        r.cameras.active_cam_mask = 1;
        r.cameras.cam[0].state = 1;
        // Far out on the negative side of all three axes, so octant 0 is the nearest child and
        // children are visited in index order unless a test moves the camera.
        SetCameraInEntity(-100000, -100000, -100000);
        Passes(1, 0);
    }
    void TearDown() override {
        // The renderer is emptied while the resources its nodes refer to still exist. Only then
        // are the atoms, texture segments and quad buffers in `rv` released.
        r.Clear();
        ReleaseRenderResources(rv.renderResources, rv.quadBuffers);
    }
    _RAtomTSegmMan& Tsegms() { return rv.renderResources.tsegmMan; }
    void SetCameraInEntity(std::int32_t x, std::int32_t y, std::int32_t z) {
        // Writes the entity-space position directly instead of deriving it from the camera record,
        // so a test that needs the world position, such as the depth range one, sets
        // cam[0].position separately.
        std::int32_t* p = e->rootCells->cams[0].position;
        p[0] = x, p[1] = y, p[2] = z;
    }
    // A colour pass looking along +z over the whole grid, and shadow passes with an
    // empty view (everything refines, every atom in bucket 0).
    void Passes(int colour, int shadow) {
        RenderPassArr& arr = r.render.passes;
        arr.ClearAll();
        // Shadow passes are allocated first and so take the lowest indices. Passes(2, 3) gives
        // shadow passes 0 to 2 and colour passes 3 and 4; tests that address a pass by number
        // depend on this order.
        if (shadow) arr.AllocShadowPasses(shadow);
        arr.AllocColorPasses(colour);
        const float s = 200.0f;
        // The first four corners form the face at z = -200 and the last four the face at z = 200.
        // Both faces have the same x and y, so the view is a straight box that does not widen with
        // depth.
        const Vec3f c[8] = {{-s, s, -200.0f}, {s, s, -200.0f}, {s, -s, -200.0f}, {-s, -s, -200.0f},
                            {-s, s, 200.0f},  {s, s, 200.0f},  {s, -s, 200.0f},  {-s, -s, 200.0f}};
        RenderPassView v;
        // Two 32-bit sizes are packed into one value, the first in the low half and the second in
        // the high half. The high one must be 64 bits wide before the shift, since shifting a
        // 32-bit integer by 32 is undefined.
        BuildPassViewFromCorners(v, c, true, 1000 | (std::uint64_t{1000} << 32), 1.0f);
        for (int i = 0; i < colour; ++i) arr.GetColorPass(i).SetView(v);
    }
    // Gives the node a render atom of `chunks` chunks of `gelms` quads in a material.
    _RAtomExtendedInfo* Atom(_RendYQVVGraphNode* n, int material = 0, int chunks = 1, std::uint32_t gelms = 10) {
        // The node's index is simply overwritten. An atom the node already had is not released
        // here, so a caller that wants its chunks and segment back must release it first, as
        // SiblingGroupingMergesSiblingsOfOneMaterial does.
        n->eidx = rv.renderResources.extInfos.Add();
        _RAtomExtendedInfo* x = rv.renderResources.extInfos.Get(n->eidx);
        const std::int32_t k = Tsegms().TakeTSegm(material, -1, false);
        // Non-fatal checks are used because the function returns a value, and the fatal ASSERT
        // macros compile only in functions returning void.
        EXPECT_GE(k, 0);
        // The record stores the segment index plus one, so segment 0 is stored as 1.
        x->firstTSegm = k + 1;
        EXPECT_EQ(rv.quadBuffers.Get(0)->GrantChunks(rv.renderResources.extInfos, n->eidx, chunks), 0);
        // Every granted chunk gets the same quad count, so the atom's total is chunks times gelms:
        // Atom(n, 0, 2, 1024) holds 2048 quads.
        for (_CompiledQuadChunk* c = x->chunks; c; c = c->next) c->SetGelmCount(gelms);
        for (int a = 0; a < 3; ++a) x->pos[a] = n->pos[a];
        // The low five bits of word1 hold the node's sdp, which later arrives at the consumer as
        // the atom's level. The mask keeps the other bits, among them the draw stamp that starts
        // at bit 5.
        x->word1 = (x->word1 & ~31u) | n->sdp();
        return x;
    }
    // Links a new node under the parent without touching the parent's split mask or empty-octant
    // bits, which the test sets itself. With `data` false the node gets a status but no atom.
    _RendYQVVGraphNode* Child(_RendYQVVGraphNode* parent, int octant, std::uint32_t status, bool data = true,
                              int material = 0) {
        _RendYQVVGraphNode* n = r.node_man.AllocNode();
        n->setSdp(parent->sdp() - 1);
        n->setDepth(parent->depth() + 1);
        // Bit a of the octant selects the upper half along axis a. Octant 5 (binary 101) of a root
        // at the origin has sdp 17 and lands at (131072, 0, 131072). The sdp must already be set,
        // as the offset is one child edge.
        for (int a = 0; a < 3; ++a) n->pos[a] = parent->pos[a] + (((octant >> a) & 1) << n->sdp());
        n->parent = parent;
        n->entityId = id;
        parent->children[octant] = n;
        n->setStatus(status);
        if (data) Atom(n, material);
        return n;
    }
    // Sets the bit of camera 0 only and keeps those of other cameras. The bit alone does not force
    // refinement: a node that is not a supernode is replaced by its children only if all the
    // visible ones can be drawn.
    void Split(_RendYQVVGraphNode* n) { n->splitCamMask |= 1; }
    // The nodes collected into the legacy lists, in collection order.
    std::vector<const _RAtomExtendedInfo*> LegacyCollected() {
        // Walks every list of every postrender entry, so the order across lists is that of the
        // containers. The pointers can be compared with extInfos.Get() to find out which node was
        // collected.
        std::vector<const _RAtomExtendedInfo*> v;
        for (const PostrenderLists& m : r.render.postrender)
            for (const auto& list : m.lists)
                for (const auto& rec : list) v.push_back(rec.ra);
        return v;
    }
    std::size_t Collected(int pass) { return r.render.passes.GetPass(pass).EntryCount(); }

    // Declared before the renderer, which is given a pointer to it, so it is destroyed after the
    // renderer.
    RendVars rv;
    _YQVVRenderer r;
    std::int32_t source = -1, id = -1;
    // `e` and `root` point to objects held by the renderer and must not be used after r.Clear().
    _Entity* e = nullptr;
    _RendYQVVGraphNode* root = nullptr;
};

TEST_F(RenderPhase, RenderGraphChoosesNodeOrChildren) {
    enum Build { kRootOnly, kAllChildren, kTermData, kOneLacksData, kOneMissing, kAllEmpty, kEmptyAndHidden, kSupernode,
                 kNoData };
    const struct {
        const char* what;
        Build build;
        bool split;
        std::size_t expected;  // atoms collected
        bool rootDrawn;
    } cases[] = {
        {"split bit clear: the node", kRootOnly, false, 1, true},
        {"split with eight children holding data", kAllChildren, true, 8, false},
        {"status 6 is never refined", kTermData, true, 1, true},
        {"one visible child without data: the parent", kOneLacksData, true, 1, true},
        {"a missing child: the parent", kOneMissing, true, 1, true},
        {"all eight children empty: the parent", kAllEmpty, true, 1, true},
        {"empty and hidden children do not count", kEmptyAndHidden, true, 2, false},
        {"a supernode is refined whatever the split bit", kSupernode, false, 8, false},
        {"neither data nor supernode: nothing", kNoData, false, 0, false},
    };
    for (const auto& k : cases) {
        // A fresh tree under the root for every case.
        for (auto*& c : root->children) c = nullptr;
        root->splitCamMask = 0;
        root->setOctEmpty(0);
        root->setStatus(NODE_STATUS_DATA);
        root->eidx = -2;
        root->ClearDrawnMask();
        Atom(root);
        if (k.split) Split(root);
        switch (k.build) {
            case kRootOnly: break;
            case kAllChildren:
                for (int i = 0; i < 8; ++i) Child(root, i, NODE_STATUS_DATA);
                break;
            case kTermData:
                root->setStatus(NODE_STATUS_TERM_DATA);
                for (int i = 0; i < 8; ++i) Child(root, i, NODE_STATUS_DATA);
                break;
            case kOneLacksData:
                // Octant 5 is visible but has nothing to draw. Refining would leave a hole, so the
                // parent is drawn whole and the seven children that do have data are not drawn
                // over it.
                for (int i = 0; i < 8; ++i) Child(root, i, i == 5 ? NODE_STATUS_NEW : NODE_STATUS_DATA, i != 5);
                break;
            case kOneMissing:
                // Octant 7 stays null while its empty bit is clear, so the renderer cannot treat
                // it as known to be empty and falls back to the parent.
                for (int i = 0; i < 7; ++i) Child(root, i, NODE_STATUS_DATA);
                break;
            case kAllEmpty: root->setOctEmpty(0xFF); break;
            case kEmptyAndHidden:
                // Octants 0 to 3 are marked empty, and 4 and 5 lie outside the frustum of camera
                // 0. That leaves octants 6 and 7, hence the two expected atoms.
                root->setOctEmpty(0x0F);
                for (int i = 4; i < 8; ++i) Child(root, i, NODE_STATUS_DATA)->outsideFrustumCamMask = i < 6 ? 1 : 0;
                // Hidden children need no data: they are skipped before they are looked at.
                root->children[4]->setStatus(NODE_STATUS_NEW);
                break;
            case kSupernode:
                // The root has an atom in this case too, and its split bit is clear, yet the eight
                // children are expected. The status alone decides.
                root->setStatus(NODE_STATUS_SUPERNODE);
                for (int i = 0; i < 8; ++i) Child(root, i, NODE_STATUS_DATA);
                break;
            // The root still has its atom. The status NEW is what keeps it from being collected.
            case kNoData: root->setStatus(NODE_STATUS_NEW); break;
        }
        // With passes disabled, collection goes to the postrender lists. Drawing is what recycles
        // those lists, and nothing is drawn here, so they are emptied by hand before each render
        // start.
        r.render.passes.enabled = 0;
        r.render.postrender.clear();
        r.RenderStart();
        const auto got = LegacyCollected();
        EXPECT_EQ(got.size(), k.expected) << k.what;
        // When the root is drawn it is the only record, so looking at the first one is enough. The
        // empty check must come first, as kNoData collects nothing.
        const bool rootDrawn = !got.empty() && got[0] == rv.renderResources.extInfos.Get(root->eidx);
        EXPECT_EQ(rootDrawn, k.rootDrawn) << k.what;
        EXPECT_EQ((root->drawnMask() & 1u) != 0, k.rootDrawn) << k.what;
    }
}

TEST_F(RenderPhase, ChildrenAreVisitedNearestOctantFirst) {
    // A supernode is passed over in favour of its children, so exactly the eight children end up
    // in the lists and the order can be compared entry by entry.
    root->setStatus(NODE_STATUS_SUPERNODE);
    Split(root);
    for (int i = 0; i < 8; ++i) Child(root, i, NODE_STATUS_DATA);
    const std::int32_t half = 1 << (kRootSdp - 1);
    const struct {
        // The expected order is the loop index XOR the octant nearest the camera. A camera beyond
        // the middle in x only is nearest octant 1, which gives 1, 0, 3, 2 and so on; beyond the
        // middle on all axes it is octant 7, which reverses the order.
        std::int32_t camera[3];
        int order[8];
    } cases[] = {
        {{half + 10, 0, 0}, {1, 0, 3, 2, 5, 4, 7, 6}},
        {{0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{half + 10, half + 10, half + 10}, {7, 6, 5, 4, 3, 2, 1, 0}},
    };
    r.render.passes.enabled = 0;
    for (const auto& k : cases) {
        SetCameraInEntity(k.camera[0], k.camera[1], k.camera[2]);
        r.render.postrender.clear();
        r.RenderStart();
        const auto got = LegacyCollected();
        ASSERT_EQ(got.size(), 8u);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(got[std::size_t(i)], rv.renderResources.extInfos.Get(root->children[k.order[i]]->eidx)) << i;
    }
}

TEST_F(RenderPhase, SupernodeNoteIsWrittenOncePerRenderer) {
    LegacyLogCapture cap;
    root->setStatus(NODE_STATUS_SUPERNODE);
    Child(root, 0, NODE_STATUS_DATA);
    // Both frames meet the same supernode. The second search starts one character after the first
    // match, so finding nothing proves that the second frame stayed silent.
    r.RenderStart();
    r.RenderStart();
    const std::string text = cap.Text();
    const std::string note = "Note: _YQVVRenderer::_RenderGraph: Trying to render a supernode";
    ASSERT_NE(text.find(note), std::string::npos);
    EXPECT_EQ(text.find(note, text.find(note) + 1), std::string::npos);
}

TEST_F(RenderPhase, CollectionPerPassAndEligibility) {
    root->setStatus(NODE_STATUS_DATA);
    Atom(root);
    Passes(2, 3);
    r.RenderStart();
    // Passes 0 to 2 are shadow passes and 3 and 4 colour passes; the same node is collected into
    // all five.
    for (int p = 0; p < 5; ++p) EXPECT_EQ(Collected(p), 1u) << "pass " << p;
    const std::int64_t size = std::int64_t{1} << kRootSdp;
    EXPECT_EQ(e->contentBox, AABBi::Make(0, 0, 0, std::int32_t(size), std::int32_t(size), std::int32_t(size)));
    // Only the colour pass counts into the depth range and the probe.
    EXPECT_EQ(root->drawnMask(), 0x1Fu);

    const struct {
        const char* what;
        void (*change)(_Entity&);
    } ineligible[] = {
        {"pass mask 0", [](_Entity& x) { x.passMask = 0; }},
        {"local visibility only", [](_Entity& x) { x.entityFlags = _Entity::kLocalVisibility; }},
        {"global visibility only", [](_Entity& x) { x.entityFlags = _Entity::kGlobalVisibility; }},
        {"empty root box", [](_Entity& x) { x.rootAabb = AABBi::Empty(); }},
    };
    for (const auto& k : ineligible) {
        // The copy supplies the old values, but only the three fields that the table changes are
        // put back below. A new case that alters another field needs its own restoring line, or it
        // spoils the cases after it.
        _Entity saved = *e;
        k.change(*e);
        // Passes are rebuilt for each case, so the zero counts cannot be confused with entries
        // collected earlier.
        Passes(2, 3);
        r.RenderStart();
        for (int p = 0; p < 5; ++p) EXPECT_EQ(Collected(p), 0u) << k.what;
        e->passMask = saved.passMask;
        e->entityFlags = saved.entityFlags;
        e->rootAabb = saved.rootAabb;
    }
}

TEST_F(RenderPhase, RestrictingBoxSkipsRootsThatOnlyTouchIt) {
    root->setStatus(NODE_STATUS_DATA);
    Atom(root);
    const std::int32_t size = 1 << kRootSdp;
    const struct {
        const char* what;
        // Boxes are half open: the root covers 0 up to but not including 262144 on each axis. A
        // box starting at 262144, or one ending at 0, shares only a face with it and excludes it.
        // An empty box means no restriction at all.
        AABBi box;
        std::size_t expected;
    } cases[] = {
        {"no restriction", AABBi::Empty(), 1},
        {"overlapping", AABBi::Make(10, 10, 10, 20, 20, 20), 1},
        {"touching the root's maximum face", AABBi::Make(size, 0, 0, size + 5, 10, 10), 0},
        {"touching the root's minimum face", AABBi::Make(-5, 0, 0, 0, 10, 10), 0},
        {"elsewhere", AABBi::Make(-3 * size, 0, 0, -2 * size, 10, 10), 0},
    };
    for (const auto& k : cases) {
        e->ag_elm.aabb = k.box;
        Passes(1, 0);
        r.RenderStart();
        EXPECT_EQ(Collected(0), k.expected) << k.what;
    }
}

TEST_F(RenderPhase, NaNTransformSuppressesTheEntityAndReportsOncePerMinute) {
    root->setStatus(NODE_STATUS_DATA);
    Atom(root);
    yq::Mat4f m;
    // One bad element is enough to drop the whole entity.
    m(3, 0) = std::numeric_limits<float>::quiet_NaN();
    e->entityTransform.SetMatrix(7, m);
    LegacyLogCapture cap;
    const std::string error = "Error: YQVVRenderer::RenderCollectEntityRAs: Entity " + std::to_string(id) +
                              " db_segm_ptr_tr.tr record not filled in correctly, some values are NaN\n";
    // The times are advances, not absolute values. The reports are checked at 0 s, 1 s, 59 s and
    // 61 s after the first one, so the last frame is the first beyond the minute. The entity stays
    // suppressed in the silent frames too.
    const struct {
        std::int64_t advanceMs;
        bool reported;
    } frames[] = {{0, true}, {1000, false}, {58000, false}, {2000, true}};
    for (const auto& f : frames) {
        gNowMs += f.advanceMs;
        cap.Clear();
        Passes(1, 0);
        r.RenderStart();
        EXPECT_EQ(Collected(0), 0u);
        EXPECT_EQ(cap.TextInColour(TLogColor::LightRed).find(error) != std::string::npos, f.reported) << f.advanceMs;
    }
}

TEST_F(RenderPhase, RenderCameraChecks) {
    root->setStatus(NODE_STATUS_DATA);
    Atom(root);
    LegacyLogCapture cap;
    // A client with two active cameras warns at most every 10 s and uses the last one
    // whose record holds -3.
    r.streaming.client = 1;
    // Cameras 0, 1 and 3 are active. Records 0 and 1 hold -3 and record 3 holds another id, so
    // camera 1 is the last match even though camera 3 has a higher index.
    r.cameras.active_cam_mask = 0b1011;
    r.streaming.slots[0].clientId = -3;
    r.streaming.slots[1].clientId = -3;
    r.streaming.slots[3].clientId = 77;
    r.cameras.cam[0].renderEnabled = 0;  // only camera 1 may draw
    const std::string multi = "Warning: _YQVVRenderer::RenderStart: More than one rendering camera enabled on client\n";
    // The frames fall at 0 s, 5 s and 10 s after the first warning. The warning is expected again
    // at exactly 10 s, so the limit includes its end point.
    const struct {
        std::int64_t advanceMs;
        bool warned;
    } frames[] = {{0, true}, {5000, false}, {5000, true}};
    for (const auto& f : frames) {
        gNowMs += f.advanceMs;
        cap.Clear();
        Passes(1, 0);
        r.RenderStart();
        EXPECT_EQ(cap.TextInColour(TLogColor::LightRed).find(multi) != std::string::npos, f.warned);
        EXPECT_EQ(Collected(0), 1u);  // camera 1 drew; camera 0 would not have
    }
    // The client role is switched off first, so the server check that follows is tested on its
    // own.
    r.streaming.client = 0;

    // A server without an active -2 camera falls back to camera 0 and tells whether
    // record 0 holds -2, at most every 300 s.
    r.streaming.server = 1;
    // Only camera 1 is active and its record still holds -3 from above, so no active camera
    // carries -2. Camera 0 is allowed to render again because it is the fallback.
    r.cameras.active_cam_mask = 0b10;
    r.cameras.cam[0].renderEnabled = 1;
    const std::string head = "Warning: _YQVVRenderer::RenderStart: server camera not set in cameras.active_cam_mask - "
                             "it is acceptable if the 0th client record is set correctly to SERVER_GID (y/n): ";
    // The second frame comes 1 s after the first warning and is silent. The third comes 301 s
    // after it and warns again, now with "n" in red because record 0 no longer holds -2.
    const struct {
        std::int64_t gid0;
        std::int64_t advanceMs;
        const char* answer;  // null: no warning
        std::uint16_t colour;
    } server[] = {{-2, 400000, "y", TLogColor::LightYellow},
                  {-2, 1000, nullptr, 0},
                  {5, 300000, "n", TLogColor::LightRed}};
    for (const auto& s : server) {
        r.streaming.slots[0].clientId = s.gid0;
        gNowMs += s.advanceMs;
        cap.Clear();
        Passes(1, 0);
        r.RenderStart();
        // A null answer must be handled before the comparison below, which appends it to a string.
        if (!s.answer) {
            EXPECT_EQ(cap.Text().find(head), std::string::npos);
            continue;
        }
        EXPECT_EQ(cap.TextInColour(s.colour), head + s.answer + "\n");
    }
}

TEST_F(RenderPhase, DepthRangeAndProbeComeFromColourPassesOnly) {
    root->setStatus(NODE_STATUS_DATA);
    Atom(root);
    // The camera record is filled in for the depth range, and the probe point is placed inside the
    // root cube, 100 units along x.
    r.cameras.cam[0].depthRange[0] = 1;
    r.cameras.cam[0].position = Vec3f(-100000.0f, 0.0f, 0.0f);
    r.render.probe.radius = 1000.0f;
    r.render.probe.point[0] = 100.0f;
    Passes(1, 0);
    r.RenderStart();
    const float half = float(1 << (kRootSdp - 1));
    // Distance from the camera to the root's centre at (131072, 131072, 131072), about 296233.
    // Half the cube's diagonal is about 227023, so far is about 523256 and near about 69210. The
    // near value is just above its lower bound of 65536, so the bound does not take effect here.
    const float d = Vec3f(half + 100000.0f, half, half).Length();
    EXPECT_NEAR(r.render.farDistance, d + half * std::sqrt(3.0f), 1.0f);
    EXPECT_NEAR(r.render.nearDistance, std::max(d - half * std::sqrt(3.0f), 4096.0f * 16.0f), 1.0f);
    EXPECT_EQ(r.render.probeHit.node, root);
    EXPECT_EQ(r.render.probeHit.nearest.best, id);

    // The same node collected into shadow passes only changes neither.
    r.render.passes.ClearAll();
    r.render.passes.AllocShadowPasses(2);
    r.RenderStart();
    EXPECT_EQ(Collected(0), 1u);
    EXPECT_EQ(Collected(1), 1u);
    // A far of 0 and a near of 1e38 are what remains when no colour pass contributed. Far is then
    // smaller than near, so the pair must not be used as a range.
    EXPECT_EQ(r.render.farDistance, 0.0f);
    EXPECT_EQ(r.render.nearDistance, 1e38f);
    EXPECT_EQ(r.render.probeHit.node, nullptr);
    EXPECT_EQ(r.render.probeHit.nearest.best, -1);
}

// --- drawing ------------------------------------------------------------------------

class Drawing : public RenderPhase {
protected:
    // Draws what the last RenderStart collected for the pass, so a render start has to come first.
    void Draw(int pass) { r.DrawCollectedRAs(pass, &target); }
    DrawRecorder target;
};

TEST_F(Drawing, ChunkRangesAndStatistics) {
    root->setStatus(NODE_STATUS_DATA);
    _RAtomExtendedInfo* x = Atom(root, 0, 2, 1024);
    r.RenderStart();
    Draw(0);
    ASSERT_EQ(target.binds.size(), 1u);
    EXPECT_EQ(target.binds[0], std::make_pair(11, 0));
    // A range starts at the chunk's index in the buffer times 1024 quads. The chunks are read from
    // the atom rather than assumed to be neighbours.
    const std::int32_t first = std::int32_t(x->chunks->Index()) * 1024, second = std::int32_t(x->chunks->next->Index()) * 1024;
    EXPECT_EQ(target.drawn, (std::vector<std::pair<std::int32_t, std::int32_t>>{{first, 1024}, {second, 1024}}));
    ASSERT_EQ(target.atoms.size(), 1u);
    EXPECT_EQ(target.atoms[0].level, std::int32_t(kRootSdp));
    EXPECT_FALSE(target.atoms[0].transformed);
    EXPECT_EQ(r.render.drawStats.atoms, 1u);
    EXPECT_EQ(r.render.drawStats.atomQuads[0], 2048u);
    EXPECT_EQ(r.render.drawStats.entries, 1u);
    EXPECT_EQ(r.render.stats.drawNodeCalls, 1u);
    // Drawing stamps the atom, so eviction takes the least recently drawn first.
    rv.quadBuffers.AdvanceFrame();
    rv.quadBuffers.AdvanceFrame();
    Passes(1, 0);
    r.RenderStart();
    Draw(0);
    EXPECT_EQ((x->word1 >> 5) & 0x3FFFFFu, rv.quadBuffers.Get(0)->GetUseStamp());

    // A null target walks and counts without drawing.
    const std::size_t binds = target.binds.size();
    r.DrawCollectedRAs(0, nullptr);
    EXPECT_EQ(target.binds.size(), binds);
    // Three calls in total: the two through Draw() and the one with the null target.
    EXPECT_EQ(r.render.stats.drawNodeCalls, 3u);
}

TEST_F(Drawing, SiblingGroupingMergesSiblingsOfOneMaterial) {
    Split(root);
    root->setStatus(NODE_STATUS_SUPERNODE);
    // Octants 2 to 7 are marked empty, so children 0 and 1, neighbours along x, are the only ones
    // that count.
    root->setOctEmpty(0b11111100);
    _RendYQVVGraphNode* a = Child(root, 0, NODE_STATUS_DATA);
    _RendYQVVGraphNode* b = Child(root, 1, NODE_STATUS_DATA);
    const struct {
        const char* what;
        int grouping;
        int materialOfB;
        std::size_t binds, atoms, ranges;
    } cases[] = {
        {"grouping 0: each on its own", 0, 0, 2, 2, 2},
        {"grouping 1: one bind and draw, both ranges", 1, 0, 1, 1, 2},
        {"grouping 1, other material: each on its own", 1, 1, 2, 2, 2},
    };
    for (const auto& k : cases) {
        rv.raGroupingMode = k.grouping;
        // The old atom of `b` is released before a new one is made in the wanted material.
        // Otherwise its chunk and texture segment would stay taken after Atom() overwrites the
        // index.
        ReleaseRAtomExtInfo(rv.renderResources, rv.quadBuffers, b->eidx, nullptr);
        Atom(b, k.materialOfB);
        target.Reset();
        // The draw statistics accumulate over draws, so they are zeroed to make the entry count
        // belong to this case alone.
        r.render.drawStats = DrawStats{};
        r.RenderStart();
        Draw(0);
        EXPECT_EQ(target.binds.size(), k.binds) << k.what;
        EXPECT_EQ(target.atoms.size(), k.atoms) << k.what;
        EXPECT_EQ(target.drawn.size(), k.ranges) << k.what;
        EXPECT_EQ(r.render.drawStats.entries, k.binds) << k.what;  // a grouped sibling's entry is skipped
        // Grouped atoms are placed at the corner of the group's box.
        for (const auto& atom : target.atoms) {
            // This also runs for the third case, where nothing is merged: `b` starts at x =
            // 131072, which has bit 17 set, and must still be drawn with that bit clear.
            if (k.grouping == 1) {
                EXPECT_EQ(atom.pos[0] & (1 << a->sdp()), 0) << k.what;
            }
        }
    }
    (void)a;
}

TEST_F(Drawing, HighlightFadeCountsDownInColourPassesOnly) {
    root->setStatus(NODE_STATUS_DATA);
    _RAtomExtendedInfo* x = Atom(root);
    Passes(1, 1);  // shadow pass 0, colour pass 1
    r.render.highlightSwitches = 3;  // on, fading
    r.render.highlightStrength = 0.25f;
    // The fade counter is the top three bits of word0, so it ranges from 0 to 7. It is set to 3
    // without disturbing the bits below.
    x->word0 = (x->word0 & ~(7u << 29)) | (3u << 29);
    r.RenderStart();
    // One collection is drawn four times. The counter goes 3, 2, 1, 0 and then stays at 0 rather
    // than wrapping round to 7.
    const std::uint32_t expected[] = {2, 1, 0, 0};
    for (std::uint32_t k : expected) {
        Draw(0);  // shadow: no countdown
        Draw(1);
        EXPECT_EQ(x->word0 >> 29, k);
    }
    // Neither highlight nor tint: the counter stays.
    r.render.highlightSwitches = 0;
    // OR is enough to set the counter to 3 here, because the loop above has left it at 0.
    x->word0 |= 3u << 29;
    Draw(1);
    EXPECT_EQ(x->word0 >> 29, 3u);
}

TEST_F(Drawing, TintHighlightOccludersAndDebugColours) {
    root->setStatus(NODE_STATUS_DATA);
    Atom(root);
    e->entityFlags |= _Entity::kStaticGeometry;
    // An occluder through the atom's cube darkens its samples.
    LightOccluder o;
    o.start = Vec3f(-1000.0f, 0.0f, 0.0f);
    o.dir = Vec3f(1.0f, 0.0f, 0.0f);
    o.length = 1e6f;
    o.radius = 100000.0f;
    r.render.lightOccluders.occluders.push_back(o);
    // Three colour passes are needed so that pass 2 exists; its debug colour is the one expected
    // in the last case.
    Passes(3, 0);
    const struct {
        const char* what;
        // The tint is packed with red in the low byte and its strength in the top byte. With
        // strength s the samples become 1 - s and the tint colour times s is added. For
        // 0x800000FF, s is 128 / 255 = 0.502, so mul is 0.498 and add is 0.502 red. Strength 0
        // leaves the occluder's darkened samples in place.
        std::uint32_t tint;
        std::uint32_t highlight;
        bool debug;
        std::uint32_t mul0;
        std::uint32_t add0;
    } cases[] = {
        {"occluder samples, no tint", 0x00FF0000u, 0, false, 0xFF333333u, 0},
        {"full tint replaces the samples", 0xFF0000FFu, 0, false, 0u, RgbToRgba8(1, 0, 0)},
        {"half tint", 0x800000FFu, 0, false, RgbToRgba8(0.498f, 0.498f, 0.498f), RgbToRgba8(0.502f, 0, 0)},
        {"debug colour of pass 2; add still tinted", 0xFF0000FFu, 0, true, RgbToRgba8(0.5f, 1, 0),
         RgbToRgba8(1, 0, 0)},
    };
    for (const auto& k : cases) {
        e->tint = k.tint;
        r.render.debugPassColours = k.debug;
        r.RenderStart();
        Draw(2);
        EXPECT_EQ(r.lastMulColours[0], k.mul0) << k.what;
        EXPECT_EQ(r.lastAddColours[0], k.add0) << k.what;
        EXPECT_EQ(r.lastAddColours[30], 0u) << k.what;  // only the 27 grid colours are set
    }
}

TEST_F(Drawing, LegacyListsAreDrawnInEveryLegacyPassAndRecycledByTheLast) {
    root->setStatus(NODE_STATUS_DATA);
    Atom(root);
    r.render.passes.enabled = 0;
    // Two legacy passes share one set of lists. The loop below chooses between them through
    // `index`, while the pass argument of Draw stays 0.
    r.render.legacyPass = {1, 2, 0};
    r.RenderStart();
    for (int pass = 0; pass < 2; ++pass) {
        r.render.legacyPass.index = pass;
        target.Reset();
        Draw(0);
        EXPECT_EQ(target.atoms.size(), 1u) << pass;
        EXPECT_EQ(target.binds.size(), 1u) << pass;
    }
    // The lists had to survive index 0 for the second pass to find them, and are emptied after
    // index 1, the last of the two.
    EXPECT_TRUE(LegacyCollected().empty());
    // An entity whose pass mask lacks the legacy pass is left out of it.
    e->passMask = 0b10;
    r.RenderStart();
    r.render.legacyPass.index = 0;
    target.Reset();
    Draw(0);
    EXPECT_TRUE(target.atoms.empty());
    EXPECT_EQ(target.binds.size(), 1u);
}

TEST_F(Drawing, EntryWithoutGeometryDrawsNothingAndWarnsAtItsRate) {
    root->setStatus(NODE_STATUS_DATA);
    _RAtomExtendedInfo* x = Atom(root);
    // The entry is built by hand and drawn directly, without a collection step, so the missing
    // chunks are met in the draw code itself.
    RenderBucketEntry entry{e, root, x};
    _CompiledQuadChunk* chunks = x->chunks;
    x->chunks = nullptr;
    r.DrawCollectedRA(0, 0, entry, &target);
    EXPECT_TRUE(target.binds.empty());
    EXPECT_EQ(r.render.lastNoGeometryWarnMs, gNowMs);
    const std::int64_t first = gNowMs;
    // At 10 s the recorded time does not move, so nothing was reported; at 30 s after the first
    // report it does. The field holds the time of the last report, not of the last occurrence.
    gNowMs += 10000;
    r.DrawCollectedRA(0, 0, entry, &target);
    EXPECT_EQ(r.render.lastNoGeometryWarnMs, first);
    gNowMs += 20000;
    r.DrawCollectedRA(0, 0, entry, &target);
    EXPECT_EQ(r.render.lastNoGeometryWarnMs, gNowMs);
    // The chunks are put back so that TearDown can release them with the atom.
    x->chunks = chunks;
}

TEST(RgbToRgba8, ChannelsRoundAndClamp) {
    // Red is the low byte and alpha the top byte. 0.5 becomes 127.5 and rounds up to 0x80, 0.2
    // becomes 0x33, and 2 and -1 clamp to 0xFF and 0. If all three channels end up 0 the result is
    // 0 as a whole, alpha included.
    const struct {
        float r, g, b;
        std::uint32_t expected;
    } cases[] = {
        {0, 0, 0, 0x00000000u},     {1, 0, 0, 0xFF0000FFu},     {0.5f, 1, 0, 0xFF00FF80u},
        {2, -1, 0.2f, 0xFF3300FFu}, {-1, -1, -1, 0x00000000u},
    };
    for (const auto& k : cases) EXPECT_EQ(RgbToRgba8(k.r, k.g, k.b), k.expected) << k.r << "," << k.g << "," << k.b;
    EXPECT_EQ(DebugPassColour(10), RgbToRgba8(0.5f, 1, 0));  // 10 mod 8
}

}  // namespace

namespace {

// Whole frames: a coder holding real states (two texture segments and 1500 gelms each)
// at SDP 11, 10 and 9 at the origin; scan and load fill video memory through the
// consumer, the render phase draws what was loaded.
class WholeFrames : public ::testing::Test {
protected:
    using Coder = _PrecompiledRAtomManag;
    // 1500 does not fit into one chunk of 1024, so each atom needs two chunks, holding 1024 and
    // 476.
    static constexpr int kGelms = 1500;

    void SetUp() override {
        r.Init(&rv, nullptr);
        const float size[3] = {512, 512, 1};
        const std::int32_t cell[3] = {64, 64, 1};
        ASSERT_EQ(rv.renderResources.tsegmMan.AddMat(11, TEXTURE_RGBA8888, size, cell), 0);
        // Room for 16 chunks of 1024 quads of 8 bytes. The three states together need six.
        rv.quadBuffers.SetDefaultParams(16 * 8 * 1024);
        ASSERT_EQ(rv.quadBuffers.AllocBuffer(16 * 8 * 1024, false), 0);
        // A level is the sdp minus 13, so -2, -3 and -4 are sdp 11, 10 and 9.
        for (int level : {-2, -3, -4}) AddState(level);
        e = origin_entity::Bind(r, coder, 10, source, entity);
        origin_entity::ActivateCamera(r);
    }
    void TearDown() override {
        r.Clear();
        ReleaseRenderResources(rv.renderResources, rv.quadBuffers);
    }
    void AddState(int level) {
        const std::int32_t t = coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, level));
        YQVVStateRecord s;
        s.start = 0;
        s.end = 10;
        s.tsegm.width = s.tsegm.height = 64;
        s.tsegm.bitsPerTexel = 32;
        s.tsegm.count = 2;
        // A segment of 64 x 64 texels at 4 bytes is 16384 bytes, and there are two. This size and
        // the geometry's 1500 x 8 = 12000 must match the buffers inserted below.
        s.tsegm.decodedSize = 2 * 16384;
        s.geom.gelmsPerGChunk = 1024;
        s.geom.bytesPerGElm = 8;
        s.geom.gelmCount = kGelms;
        s.geom.gchunkCount = 2;
        s.geom.a1 = 32;
        s.geom.a2 = 13;
        s.geom.b1 = 45;
        s.geom.b2 = 13;
        s.geomDecodedSize = kGelms * 8;
        const std::int32_t k = coder.AddRAtomStateHeader(255, t, s);
        ASSERT_GE(k, 0);
        Coder::_RAtomStateRec* st = coder.GetState(t, k);
        // The fill byte is the low byte of the level, 0xFE for -2, so each state has different
        // texels.
        const std::vector<std::uint8_t> texels(2 * 16384, std::uint8_t(level & 0xFF));
        const std::vector<std::uint8_t> gelms(std::size_t(kGelms) * 8, 0);
        ASSERT_EQ(st->tsegm.InsertFromBuffer(coder.Pool(), texels.data(), std::int64_t(texels.size()), false), 0);
        ASSERT_EQ(st->geom.InsertFromBuffer(coder.Pool(), gelms.data(), std::int64_t(gelms.size()), false), 0);
        // Set last, once both the texels and the quads are in place.
        st->dataLoaded = 1;
    }
    // Runs one complete frame: place the camera, start the frame, scan, load, then render. Uploads
    // go to `loader` and draws to `drawn`, so the two logs never mix. `drawn` covers only the
    // latest frame, while `loader` is not reset here.
    void Frame(float x, float y, float z) {
        CameraRecord& cam = r.cameras.cam[0];
        cam.view(3, 0) = x, cam.view(3, 1) = y, cam.view(3, 2) = z;
        // The counter starts at -1, so the first frame has index 0. The time passed to StartFrame
        // grows with it by 20000 a frame.
        ++index;
        r.StartFrame(index, index * 20000);
        r._Scan(1.0f, {}, -1.0f);
        (void)r.Update(nullptr, loader);
        // Both flushes must come before rendering, so that the uploads the loader has gathered are
        // complete when the atoms are drawn.
        loader.FlushTSegms();
        loader.FlushGChunks();
        // The world scene's render object: passes, render start, each pass, render end.
        RenderPassArr& passes = r.render.passes;
        passes.ClearAll();
        passes.AllocColorPasses(1);
        const Vec3f c[8] = {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1},
                            {-1, 1, 1},  {1, 1, 1},  {1, -1, 1},  {-1, -1, 1}};
        RenderPassView v;
        BuildPassViewFromCorners(v, c, true, 640 | (std::uint64_t{480} << 32), 1.0f);
        passes.GetColorPass(0).SetView(v);
        // Cleared after loading and just before the render phase, so the counts read after a frame
        // cover one render start, one pass and one render end.
        r.ClearStats();
        drawn.Reset();
        r.RenderStart();
        r.DrawCollectedRAs(passes.ColorFirst(), &drawn);
        r.RenderEnd();
    }
    // The chunk ranges uploaded for a node's atom.
    std::vector<std::pair<std::int32_t, std::int32_t>> AtomRanges(const _RendYQVVGraphNode* n) {
        std::vector<std::pair<std::int32_t, std::int32_t>> v;
        const _RAtomExtendedInfo* x = rv.renderResources.extInfos.Get(n->eidx);
        // A node without a record gives an empty list instead of a null access. The pairs have the
        // form that the recorder logs, so they compare directly with `drawn`.
        for (const _CompiledQuadChunk* c = x ? x->chunks : nullptr; c; c = c->next)
            v.emplace_back(std::int32_t(c->Index()) * 1024, std::int32_t(c->GelmCount()));
        return v;
    }
    _RendYQVVGraphNode* Root() { return origin_entity::Root(e); }

    RendVars rv;
    _YQVVRenderer r;
    // Declared after the renderer and so destroyed before it. TearDown clears the renderer while
    // the coder is still alive.
    Coder coder;
    RecordingConsumer loader;
    DrawRecorder drawn;
    std::int32_t source = -1, entity = -1;
    _Entity* e = nullptr;
    std::int64_t index = -1;
};

TEST_F(WholeFrames, LoadedAtomsAreDrawnAndCoarserOnesStandInFarAway) {
    // The camera is inside the finest cube, which spans 0 to 512 on each axis, so the tree is
    // refined down to sdp 9.
    Frame(100, 100, 100);
    _RendYQVVGraphNode* n11 = Root()->children[0];
    ASSERT_NE(n11, nullptr);
    _RendYQVVGraphNode* n10 = n11->children[0];
    ASSERT_NE(n10, nullptr);
    _RendYQVVGraphNode* n9 = n10->children[0];
    ASSERT_NE(n9, nullptr);
    ASSERT_EQ(n9->status(), NODE_STATUS_TERM_DATA);
    EXPECT_EQ(loader.segments.size(), 6u);  // two per state
    // Near: the finest atom is drawn, with the texture and buffer it was loaded into.
    ASSERT_EQ(drawn.atoms.size(), 1u);
    EXPECT_EQ(drawn.atoms[0].level, 9);
    EXPECT_EQ(drawn.binds, (std::vector<std::pair<std::int32_t, std::int32_t>>{{11, 0}}));
    EXPECT_EQ(drawn.drawn, AtomRanges(n9));
    EXPECT_EQ(drawn.drawn.size(), 2u);
    // The two ranges add up to the whole atom: 1024 + 476 = 1500.
    EXPECT_EQ(drawn.drawn[0].second + drawn.drawn[1].second, kGelms);
    EXPECT_EQ(e->contentBox, AABBi::Make(0, 0, 0, 512, 512, 512));
    const RendererStats s = r.FrameStats();
    EXPECT_EQ(s.renderStarts, 1u);
    EXPECT_EQ(s.renderPasses, 1u);
    EXPECT_EQ(s.renderEnds, 1u);
    EXPECT_EQ(s.drawNodeCalls, 1u);

    // Far away the finer node collapses: its parent is drawn in its place.
    Frame(1024, 1024, 1e7f);
    ASSERT_EQ(drawn.atoms.size(), 1u);
    EXPECT_GT(drawn.atoms[0].level, 9);
    // Either coarser level is accepted, so the test does not depend on the exact distance at which
    // each one collapses. What is drawn must then be the uploaded ranges of that very node.
    const _RendYQVVGraphNode* coarse = drawn.atoms[0].level == 11 ? n11 : n10;
    EXPECT_EQ(drawn.drawn, AtomRanges(coarse));
}

// The bytes a frame loads (each state's texels and gelms as decoded) are the streamed
// slot's amount in the compile statistics, and the next frame's start hands them to the
// node limiter. Three states of 2 x 16384 texel bytes and 1500 gelms of 8 bytes load in
// the first frame near the origin.
TEST_F(WholeFrames, TheFramesLoadedBytesReachTheCompileStatisticsAndTheLimiter) {
    Frame(100, 100, 100);
    ASSERT_EQ(loader.segments.size(), 6u) << "all three states were loaded";
    // 3 x (32768 + 12000) = 134304 bytes.
    const std::int64_t bytes = 3 * (2 * 16384 + kGelms * 8);
    EXPECT_EQ(r.compileStats.slots[1].amount, bytes);
    NodeLimiter limiter;
    // The limiter is a local, so it is attached for this one frame start only and detached before
    // it can go out of scope.
    r.nodeLimiter = &limiter;
    r.StartFrame(index + 1, (index + 1) * 20000);
    r.nodeLimiter = nullptr;
    EXPECT_EQ(limiter.current[1].bytes, std::uint64_t(bytes));
    EXPECT_EQ(limiter.current[1].measured, 3);
    // Nothing new to load: the next frame's figure is 0 again.
    ++index;
    Frame(100, 100, 100);
    EXPECT_EQ(r.compileStats.slots[1].amount, 0);
}

}  // namespace

namespace {

TEST_F(Drawing, PassesBeyondTheDrawnMaskDrawEveryAtomOnItsOwn) {
    Split(root);
    root->setStatus(NODE_STATUS_SUPERNODE);
    root->setOctEmpty(0b11111100);
    Child(root, 0, NODE_STATUS_DATA);
    Child(root, 1, NODE_STATUS_DATA);
    rv.raGroupingMode = 1;
    Passes(18, 0);  // colour passes 0 to 17
    r.RenderStart();
    EXPECT_EQ(Collected(17), 2u);
    // Although 18 passes collected the node, the mask has no bits for passes 16 and 17.
    EXPECT_EQ(root->children[0]->drawnMask(), 0xFFFFu);  // bits of passes 0 to 15 only
    Draw(17);
    // Grouping is switched on, yet pass 17 gets two binds and two atoms, one for each sibling.
    EXPECT_EQ(target.binds.size(), 2u);
    EXPECT_EQ(target.atoms.size(), 2u);
    target.Reset();
    Draw(3);  // within the mask: the siblings are grouped
    EXPECT_EQ(target.binds.size(), 1u);
    EXPECT_EQ(target.drawn.size(), 2u);
}

TEST_F(RenderPhase, NodeGraphDumpIsADeveloperSetting) {
    root->setStatus(NODE_STATUS_DATA);
    Atom(root);
    const std::string path = ::testing::TempDir() + "vrend_node_graph_dump.txt";
    // A file left by an earlier run would make the check that nothing was written fail.
    std::remove(path.c_str());
    // Off by default and after render start: nothing is written.
    r.render.dumpPath = path;
    r.RenderStart();
    EXPECT_FALSE(std::ifstream(path).good());
    // A developer switches it on for the dump frame.
    r.render.dumpEnabled = 1;
    // The switch and the frame number are both set: the dump belongs to one frame, here the
    // current one.
    r.render.dumpFrame = r.frameInfo.frameIndex;
    r.RenderCollect(0);
    std::ifstream in(path);
    ASSERT_TRUE(in.good());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with position 0 can only match at the very start, so this tests that the text begins
    // with the entity's header.
    EXPECT_EQ(text.rfind("id:" + std::to_string(id) + "\n entry_node_sdp,msdp:", 0), 0u);
    EXPECT_NE(text.find("    Root[" + std::to_string(RootCellIndex(0, 0, 0, kRootSdp)) +
                        "] is NODE_STATUS_DATA @sdp,msdp=18,5\n"),
              std::string::npos);
    EXPECT_NE(text.find("] is NODE_STATUS_EMPTY @sdp,msdp=18,5\n"), std::string::npos);
    std::remove(path.c_str());
}

}  // namespace

namespace {

TEST_F(RenderPhase, ClientChildrenMissingFromTheStreamedAtomsDrawTheirParent) {
    root->setStatus(NODE_STATUS_DATA);
    Atom(root);
    Split(root);
    // The children claim to have data but have no atom record. They look drawable by status, and
    // only the index of -1 shows that they are not.
    for (int i = 0; i < 8; ++i) Child(root, i, NODE_STATUS_DATA, false)->eidx = -1;
    r.streaming.client = 1;
    LegacyLogCapture cap;
    const std::string warning = "Warning: there should be no ei_fail, yet there seem to be many below depth ~ 5\n";
    r.render.passes.enabled = 0;
    for (int frame = 0; frame < 2; ++frame) {
        cap.Clear();
        r.render.postrender.clear();
        r.RenderStart();
        const auto got = LegacyCollected();
        ASSERT_EQ(got.size(), 1u) << frame;
        EXPECT_EQ(got[0], rv.renderResources.extInfos.Get(root->eidx)) << frame;
        // The first miss warns; the next ones count down from 200000.
        EXPECT_EQ(cap.TextInColour(TLogColor::LightYellow) == warning, frame == 0) << frame;
    }
    // The first miss warns and sets the countdown to 200000, and the second frame takes off one.
    // Eight children are missing in each frame, so a frame counts one miss, not eight.
    EXPECT_EQ(r.render.eiFailCountdown, 200000 - 1);
}

}  // namespace

namespace {

TEST_F(RenderPhase, ForgettingACachedStatusFindsTheNodeAndFixesItsParent) {
    using Flags = _YQVVRenderer::ForgetFlags;
    const Flags received{.fixParent = true, .resetCache = true, .invalidate = true};
    // Octant 3 lies at (131072, 131072, 0) with sdp 17.
    _RendYQVVGraphNode* kept = Child(root, 3, NODE_STATUS_DATA);
    kept->dataTimeStart = 4;
    kept->dataTimeEnd = 9;
    kept->videoRangeIndex = 2;
    const std::int32_t at[3] = {kept->pos[0], kept->pos[1], kept->pos[2]};
    // A mark of the node's key goes with the cached status.
    YQRendVolume::RASTKey key;
    // The key counts in node edges, not units: the position shifted right by 17 is (1, 1, 0), and
    // the level is 17 - 13 = 4. It must match the node exactly for the mark to be removed with it.
    for (int a = 0; a < 3; ++a) key.pos[a] = at[a] >> kept->sdp();
    key.pos.level = std::int8_t(int(kept->sdp()) - 13);
    key.pos.entityId = std::uint16_t(id);
    r.GetSource(source)->emptyMarks.Add(key);

    _RendYQVVGraphNode* foundRoot = nullptr;
    EXPECT_EQ(r.FindNode(id, at, kept->sdp(), &foundRoot), kept);
    EXPECT_EQ(foundRoot, root);
    EXPECT_EQ(r.ForgetNodeCachedStatus(id, at, kept->sdp(), 0, 1, received), 0);
    EXPECT_EQ(kept->status(), NODE_STATUS_INVALIDATED);
    // The time range and the video range index are checked as well as the status, since old values
    // would still describe the data just forgotten.
    EXPECT_EQ(kept->dataTimeStart, -1);
    EXPECT_EQ(kept->dataTimeEnd, -1);
    EXPECT_EQ(kept->videoRangeIndex, -2);
    EXPECT_TRUE(r.GetSource(source)->emptyMarks.Empty());

    // A missing child the parent had marked empty: the parent asks again.
    const struct {
        const char* what;
        std::uint32_t status;
        bool marked;
        std::uint32_t after;
    } parents[] = {
        {"terminal data with the child marked empty", NODE_STATUS_TERM_DATA, true, NODE_STATUS_DATA},
        {"empty with the child marked empty", NODE_STATUS_EMPTY, true, NODE_STATUS_INVALIDATED},
        {"non-terminal data, child not marked", NODE_STATUS_NON_TERM_DATA, false, NODE_STATUS_DATA},
        {"data stays data", NODE_STATUS_DATA, false, NODE_STATUS_DATA},
    };
    const std::uint32_t childSdp = root->sdp() - 1;
    // Only y has bit 17 set, which is bit 1 of the octant number, so this is octant 2 and its
    // empty mark is 1 << 2 = 0x04.
    const std::int32_t missing[3] = {0, 1 << childSdp, 0};  // octant 2
    for (const auto& c : parents) {
        root->setStatus(c.status);
        root->setOctEmpty(c.marked ? 0x04u : 0u);
        EXPECT_EQ(r.FindNode(id, missing, childSdp), nullptr) << c.what;
        EXPECT_EQ(r.ForgetNodeCachedStatus(id, missing, childSdp, 0, 1, received), 0) << c.what;
        // A parent with data falls back to plain data, which may be refined again, while an empty
        // parent has nothing to show and is invalidated. Either way the child's empty mark is
        // gone, and the call returns 0 although the node itself was not found.
        EXPECT_EQ(root->status(), c.after) << c.what;
        EXPECT_EQ(root->oct_empty(), 0u) << c.what;
    }

    // x = 1 << 29 is far beyond the root's edge of 1 << 18.
    const std::int32_t far[3] = {1 << 29, 0, 0};
    const struct {
        const char* what;
        std::int32_t entity;
        const std::int32_t* pos;
        std::uint32_t sdp;
        int result;
    } errors[] = {
        {"no such entity", id + 100, at, kept->sdp(), -1},
        {"outside the root box", id, far, kept->sdp(), -2},
        {"larger than the root", id, at, root->sdp() + 1, -4},
    };
    for (const auto& c : errors) EXPECT_EQ(r.ForgetNodeCachedStatus(c.entity, c.pos, c.sdp, 0, 1, received), c.result) << c.what;
}

}  // namespace
