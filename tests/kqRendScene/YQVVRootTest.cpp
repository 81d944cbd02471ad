// The renderer's root grids, node release on removal, removal queues for clients,
// coder-bound sources and the frame start.
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <unistd.h>

namespace {

using namespace YQRendVolume;
using legacy_test::LegacyLogCapture;
using Coder = _PrecompiledRAtomManag;
using Pos = Coder::_RAtomPos;
namespace fs = std::filesystem;

// Each test gets an initialised renderer and one source that has no coder and an empty box. Tests
// create their own entities, because they first adjust hints, cameras or pools that entity
// creation reads.
class RootGrids : public ::testing::Test {
protected:
    void SetUp() override {
        r.Init(&rv, nullptr);
        // Has to be set before an entity is created, since creation builds the root grid from this
        // hint. A value of 18 gives cells with an edge of 2^18 = 262144.
        r.common.rootSdpHintMax = 18;
        source = r.CreateSource();
        const std::int32_t range[2] = {-2, 5};
        r.SetSource(source, 1, nullptr, range, false, AABBi::Empty());
    }
    // Node serials: records are reused at once, so addresses would repeat.
    std::set<std::int32_t> Roots(const _Entity& e) const {
        // A set drops duplicates, so a size of 512 proves that no two cells share a node. The
        // entity must have a grid with every cell filled, as the pointers are followed unchecked.
        std::set<std::int32_t> s;
        for (const RootCell& c : e.rootCells->cells) s.insert(c.node->nodeId);
        return s;
    }
    // Declared before the renderer, which stores its address in Init. Members are destroyed in
    // reverse order, so the variables outlive the renderer.
    RendVars rv;
    _YQVVRenderer r;
    std::int32_t source = -1;
};

TEST_F(RootGrids, PreparationPlacesEveryCellAroundThePoint) {
    LegacyLogCapture cap;
    const std::int32_t id = r.CreateEntity(source, -1);
    _Entity* e = r.GetEntity(id);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->rootCells, nullptr);
    EXPECT_EQ(e->rootNodeSdp, 18);  // the default hint
    const std::int32_t size = 1 << 18;
    // Four cells on either side of the origin make 8 per axis, and 8 * 8 * 8 = 512 cells in all.
    EXPECT_EQ(e->rootAabb, AABBi::Make(-4 * size, -4 * size, -4 * size, 4 * size, 4 * size, 4 * size));
    EXPECT_EQ(Roots(*e).size(), 512u);
    for (int i = 0; i < kRootCells; ++i) {
        const RootCell& c = e->rootCells->cells[i];
        ASSERT_NE(c.node, nullptr);
        // A cell's slot follows from its position, so the index computed from the box's lower
        // corner must lead back to the same slot.
        EXPECT_EQ(RootCellIndex(c.box.min[0], c.box.min[1], c.box.min[2], 18), i);
        EXPECT_EQ(c.node->pos[0], c.box.min[0]);
        EXPECT_EQ(c.box.max[2] - c.box.min[2], size);
        EXPECT_EQ(c.node->status(), NODE_STATUS_SUPERNODE);
        EXPECT_EQ(c.node->sdp(), 18u);
        EXPECT_EQ(c.node->entityId, id);
    }
    // A hint's low byte names the root SDP.
    const std::int32_t origin[3] = {0, 0, 0};
    // 0x100 + 20 keeps 20 in the low byte, so the edge becomes 2^20 and the grid reaches 4 * 2^20
    // from the origin. The bit above the low byte must not change the level.
    r._PrepareRoot(id, origin, 0x100 + 20);
    EXPECT_EQ(e->rootNodeSdp, 20);
    EXPECT_EQ(e->rootAabb.max[0], 4 << 20);
    EXPECT_EQ(e->flags & _Entity::kRootCountMask, 512u);  // the old grid's nodes were released
}

// Cells that miss the entity's box (its source's box here, as in a small world) hold
// nothing from their placement on, before any scan has looked at them; the cells over
// the box stay to be explored.
TEST_F(RootGrids, CellsOutsideTheEntitysBoxAreEmptyFromTheirPlacement) {
    const AABBi box = AABBi::Make(0, 0, 0, 2048, 1024, 2048);
    const std::int32_t range[2] = {-2, 5};
    r.SetSource(source, 1, nullptr, range, false, box);
    r.common.rootSdpHintMax = 10; // cells of 1024: the box spans 2 x 1 x 2 of them
    const std::int32_t id = r.CreateEntity(source, -1);
    _Entity* e = r.GetEntity(id);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->rootCells, nullptr);
    // Counted by the test's own overlap rule and compared with 4 below. Without that count, a grid
    // that missed the box altogether would pass the per-cell checks.
    int inside = 0;
    for (const RootCell& c : e->rootCells->cells) {
        ASSERT_NE(c.node, nullptr);
        bool overlaps = true;
        // Strict comparisons treat the boxes as half-open. A cell that starts at x = 2048 merely
        // touches the box's upper face and does not count as overlapping.
        for (int a = 0; a < 3; ++a)
            overlaps = overlaps && std::int64_t(c.box.min[a]) < box.max[a] && box.min[a] < std::int64_t(c.box.max[a]);
        inside += overlaps ? 1 : 0;
        EXPECT_EQ(c.node->status(), NODE_STATUS_SUPERNODE);
        EXPECT_EQ(c.node->oct_empty(), overlaps ? 0u : 0xFFu) << c.box.min[0] << "," << c.box.min[1] << ","
                                                              << c.box.min[2];
    }
    EXPECT_EQ(inside, 4);
    // Moving the grid marks the cells it places by the same rule.
    const std::int32_t far[3] = {1 << 20, 0, 0};
    // With cells of 1024 the moved grid reaches 4096 to each side of x = 1048576, far from a box
    // that ends at 2048, so every cell must be marked empty.
    r.UpdateEntityRootPosByPoint(id, far, false);
    for (const RootCell& c : e->rootCells->cells) EXPECT_EQ(c.node->oct_empty(), 0xFFu);
}

TEST_F(RootGrids, MovingRecyclesOnlyCellsThatChanged) {
    const std::int32_t id = r.CreateEntity(source, -1);
    _Entity* e = r.GetEntity(id);
    const std::int32_t size = 1 << 18;
    // Each step starts from the grid the previous one left. x is the point to centre on, kept the
    // number of nodes that must survive, and minX the grid's new lower edge, four cells below the
    // rounded centre. Moving the centre from 0 to 1 cell keeps 7 of 8 planes, 7 * 64 = 448 nodes.
    // At 40 cells the old and new grids share nothing.
    const struct {
        std::int32_t x;
        std::size_t kept;
        std::int32_t minX;
    } steps[] = {
        {size, 448, -3 * size},           // one root size: one plane of 64 cells
        {size + size / 2, 448, -2 * size}, // 1.5 sizes: the nearest multiple is 2
        {size + size / 2 - 1, 448, -3 * size},
        {size, 512, -3 * size},            // same centre: nothing moves
        {40 * size, 0, 36 * size},         // far away: every cell
    };
    for (const auto& s : steps) {
        const auto before = Roots(*e);
        const std::int32_t p[3] = {s.x, 0, 0};
        r.UpdateEntityRootPosByPoint(id, p, false);
        const auto after = Roots(*e);
        std::size_t kept = 0;
        // The serials are unique, so count adds 1 for a node that was in the grid before the move
        // and 0 for a new one.
        for (std::int32_t n : after) kept += before.count(n);
        EXPECT_EQ(kept, s.kept) << s.x;
        EXPECT_EQ(e->rootAabb.min[0], s.minX) << s.x;
        EXPECT_EQ(e->rootAabb.max[0], s.minX + 8 * size) << s.x;
        // The count has to stay at a full grid after every move: a recycled cell that failed to
        // release its old node would push it above 512.
        EXPECT_EQ(e->flags & _Entity::kRootCountMask, 512u);
    }
}

TEST_F(RootGrids, FittingEntitiesSkipAndReportInconsistencies) {
    const std::int32_t id = r.CreateEntity(source, -1);
    _Entity* e = r.GetEntity(id);
    const std::int32_t far[3] = {100 << 18, 0, 0};
    r.common.fastEntityRootScan = 1;
    // Creating the entity has already placed a grid, so the count is compared with this starting
    // value and not with zero.
    const auto placements = r.rootStats.placements;
    // With the fast scan on and the last argument true, the call returns without moving the grid,
    // although the point is 100 cells away.
    r.UpdateEntityRootPosByPoint(id, far, true);
    EXPECT_EQ(r.rootStats.placements, placements);  // skipped: the grid stays
    EXPECT_EQ(r.rootStats.skippedPlacements, 1u);
    EXPECT_EQ(e->rootAabb.min[0], -4 << 18);

    LegacyLogCapture cap;
    r.common.fastEntityRootScan = 0;
    // The same move with the fast scan off is carried out and reported. The centre is at cell 100,
    // so the lower edge is at cell 96.
    r.UpdateEntityRootPosByPoint(id, far, true);
    EXPECT_EQ(e->rootAabb.min[0], 96 << 18);
    const std::string expected = "UpdateEntityRootPosByPoint: inconsistency found in entity #" + std::to_string(id) +
                                 " (root aabb  changed)\n";
    EXPECT_EQ(cap.TextInColour(TLogColor::LightRed), expected);
    // Within the second: counted, carried out, not written again.
    const std::int32_t back[3] = {0, 0, 0};
    r.UpdateEntityRootPosByPoint(id, back, true);
    EXPECT_EQ(e->rootAabb.min[0], -4 << 18);
    // The capture still holds the first message alone, so the second move added no error text.
    EXPECT_EQ(cap.TextInColour(TLogColor::LightRed), expected);
}

TEST_F(RootGrids, ExhaustedNodePoolLeavesTheEntityWithoutNodes) {
    // Makes one growth of the pool fail. The flag is not cleared by the test, yet _PrepareRoot
    // succeeds further down, so the failure is used up by the first attempt.
    r.node_man.nodePool.failNextGrowth = true;
    const std::int32_t id = r.CreateEntity(source, -1);
    _Entity* e = r.GetEntity(id);
    ASSERT_NE(e, nullptr);
    // The entity itself survives the failure; it has no grid, a root count of 0 and is not marked
    // as prepared, so preparation can be repeated.
    EXPECT_EQ(e->rootCells, nullptr);
    EXPECT_EQ(e->flags & _Entity::kRootCountMask, 0u);
    EXPECT_EQ(e->rootPrepared, 0);
    // Half a grid: the nodes taken so far go back too.
    const std::int32_t origin[3] = {0, 0, 0};
    r._PrepareRoot(id, origin, -1);
    ASSERT_EQ(e->flags & _Entity::kRootCountMask, 512u);
    // The armed failure strikes when the pool has to grow. A grid that still fits into the
    // existing block must therefore be handed out normally.
    r.RootGridPool().failNextGrowth = true;
    const std::int32_t second = r.CreateEntity(source, -1);  // the grid pool's block of 256 still has room
    EXPECT_NE(r.GetEntity(second)->rootCells, nullptr);
}

TEST_F(RootGrids, RemovalReleasesNodesAndCameraRecords) {
    // Bits 0 and 2 select cameras 0 and 2. The mask has to be set before the entity is created,
    // because the root nodes get their camera records as they are placed: 512 in each of the two
    // tables and none for camera 1.
    r.cameras.active_cam_mask = 0b101;
    const std::int32_t id = r.CreateEntity(source, -1);
    EXPECT_EQ(r.node_man.Table(0).Count(), 512);
    EXPECT_EQ(r.node_man.Table(2).Count(), 512);
    EXPECT_EQ(r.node_man.Table(1).Count(), 0);
    EXPECT_NE(r.node_man.ListHead(0), nullptr);
    // The counter runs on across grids, so the removal is measured as a difference.
    const std::uint64_t freedBefore = r.rootStats.freedNodes;
    r.RemoveEntity(id);
    EXPECT_EQ(r.node_man.Table(0).Count(), 0);
    EXPECT_EQ(r.node_man.Table(2).Count(), 0);
    EXPECT_EQ(r.node_man.ListHead(0), nullptr);
    EXPECT_EQ(r.rootStats.freedNodes - freedBefore, 512u);
    EXPECT_EQ(r.rootStats.releasedGraphs, 1u);
    // The released nodes and the grid are reused by the next entity without growth.
    const std::size_t blocks = r.node_man.nodePool.BlockCount();
    r.CreateEntity(source, -1);
    EXPECT_EQ(r.node_man.nodePool.BlockCount(), blocks);
    EXPECT_EQ(r.RootGridPool().BlockCount(), 1u);
}

TEST_F(RootGrids, ServersQueueRemovalsForConnectedClients) {
    const std::int32_t id = r.CreateEntity(source, -1);
    const std::int32_t owned = r.CreateSource();
    const std::int32_t withOwned = r.CreateEntity(owned, -1);
    // With this flag, removing the entity also removes its source, which is why two actions are
    // expected below.
    r.GetEntity(withOwned)->flags |= _Entity::kOwnsSource;
    // The own camera in slot 0, the untouched -1 in slot 1 and the -2 in slot 9 are not clients.
    // Slot 3 is the one that must receive actions.
    r.streaming.slots[0].clientId = kOwnCameraClientId;
    r.streaming.slots[3].clientId = 1234;
    r.streaming.slots[9].clientId = -2;
    // A client program streams to no one.
    r.RemoveEntity(id);
    EXPECT_TRUE(r.streaming.slots[3].actions.empty());

    r.streaming.server = 1;
    r.RemoveEntity(withOwned);
    // A reference to the slot's list, so the size check after the second RemoveSource sees
    // anything queued since.
    const auto& a = r.streaming.slots[3].actions;
    ASSERT_EQ(a.size(), 2u);
    // The entity's removal is queued ahead of the source's, and each action's index carries the id
    // that was removed.
    EXPECT_EQ(a[0].kind, kActionRemoveEntity);
    EXPECT_EQ(a[0].index, withOwned);
    EXPECT_EQ(a[1].kind, kActionRemoveSource);
    EXPECT_EQ(a[1].index, owned);
    EXPECT_EQ(r.GetSource(owned), nullptr);
    for (int slot : {0, 1, 9}) EXPECT_TRUE(r.streaming.slots[slot].actions.empty()) << slot;
    r.RemoveSource(owned);  // gone already: nothing queued
    EXPECT_EQ(a.size(), 2u);
}

// --- coder sources ------------------------------------------------------------------

struct TempDir {
    fs::path path;
    // Combines a random number with the process id so that test processes running side by side get
    // separate directories.
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("yqvv_rend_" + std::to_string(rd()) + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The overload that takes an error code reports a failed removal without throwing, which
        // matters because an exception must not leave a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Sets the two time bounds and leaves the other fields of the record at their defaults.
YQVVStateRecord Range(std::int32_t start, std::int32_t end) {
    YQVVStateRecord s;
    s.start = start;
    s.end = end;
    return s;
}

// Writes a stream with leaves at level -2 (and, when asked, their parent at -1) and
// loads it into a coder of the process-wide manager.
std::int32_t LoadStream(const std::string& path, bool withParent) {
    {
        // The writer lives in its own block, so it is closed and destroyed before the same file is
        // opened for reading.
        Coder w;
        const std::int32_t a = w.GetOrAlloc(Pos(0, 0, 0, -2)), b = w.GetOrAlloc(Pos(1, 0, 0, -2));
        // The ranges 0 to 10 and 5 to 40 overlap. Together they span 0 to 40, the time range that
        // SetSource is expected to log. EXPECT is used because gtest's ASSERT macros need a
        // function that returns void.
        EXPECT_GE(w.AddRAtomStateHeader(255, a, Range(0, 10)), 0);
        EXPECT_GE(w.AddRAtomStateHeader(255, b, Range(5, 40)), 0);
        if (withParent) {
            EXPECT_GE(w.AddRAtomStateHeader(255, w.GetOrAlloc(Pos(0, 0, 0, -1)), Range(0, 40)), 0);
        }
        const std::int32_t rec = w.OpenFile(path.c_str(), STREAMING_WRITE_AT_START, 1, 255);
        EXPECT_GE(rec, 0);
        EXPECT_GT(w._WriteFileRAtomTimelines(rec, false), 0);
        w.Close();
    }
    // This coder belongs to the manager and outlives the function. The caller gets its index and
    // has to see to its removal.
    const std::int32_t index = CoderMan::Get().CreateCoder();
    Coder* c = CoderMan::Get().GetCoder(index);
    EXPECT_GE(c->OpenFile(path.c_str(), STREAMING_READ_FILE, 0, 255), 0);
    EXPECT_EQ(c->_LoadFileHeader(false, 0), 0);
    return index;
}

TEST_F(RootGrids, CoderSourcesTakeTheStreamAndCompleteItsHierarchy) {
    TempDir dir;
    // completion is the level up to which parents are wanted. In the second case the levels -1, 0
    // and 1 are missing above the leaves at -2. The leaves at x 0 and 1 share a parent, so one
    // timeline per level is added, 3 in all. In the third case the parent at -1 is already in the
    // stream, so nothing is added.
    const struct {
        const char* what;
        bool withParent;
        std::int32_t completion;
        std::int32_t added;  // -1: no completion line
        std::int32_t coarsest;
    } cases[] = {
        {"finest level reaches the completion level", false, -2, -1, -2},
        {"parents added up to the level", false, 1, 3, 1},
        {"complete already: 0 added, range kept", true, -1, 0, -1},
    };
    for (const auto& c : cases) {
        // The first two cases use the same file name. This works because the earlier coder is
        // removed with its source at the end of its round.
        const std::string path = (dir.path / (std::string(c.withParent ? "p" : "l") + ".yqvv")).string();
        const std::int32_t coder = LoadStream(path, c.withParent);
        const std::int32_t id = r.CreateSource();
        _Source* s = r.GetSource(id);
        // Cleared so that the later check proves SetSource marked the information as pending for
        // all clients again.
        s->sourceInfoPendingClients = 0;
        LegacyLogCapture cap;
        r.SetSource(id, CoderMan::Get().GetCoder(coder), coder, c.completion, 7);
        const std::string text = cap.Text();
        // rfind with position 0 matches at the start of the text only, so the time range must be
        // the first thing logged.
        EXPECT_EQ(text.rfind("Source " + std::to_string(id) + " time range is (0,40)\n", 0), 0u) << c.what << text;
        const std::string completed = "_YQVVRenderer::SetSource: Completed RAtom hierarchy by adding ";
        if (c.added >= 0)
            EXPECT_NE(text.find(completed + std::to_string(c.added) + " RAtom timelines.\n"), std::string::npos)
                << c.what << text;
        else
            EXPECT_EQ(text.find(completed), std::string::npos) << c.what << text;
        EXPECT_EQ(s->coderIndex, coder) << c.what;
        EXPECT_EQ(s->collectionIndex, -1) << c.what;
        EXPECT_EQ(s->bindFlag, 7) << c.what;
        EXPECT_EQ(s->streamInfo.ra_msdp_range[0], -2) << c.what;
        EXPECT_EQ(s->streamInfo.ra_msdp_range[1], c.coarsest) << c.what;
        EXPECT_EQ(s->sourceInfoPendingClients, kAllClients) << c.what;
        // Leaves of 2^11 DC units at x 0 and 1.
        EXPECT_EQ(s->streamInfo.AABBDC, AABBi::Make(0, 0, 0, 4096, 2048, 2048)) << c.what;
        // Makes RemoveSource drop the coder along with the source. Otherwise it would stay in the
        // process-wide manager after the test.
        s->ownsCoder = 1;
        r.RemoveSource(id);
        EXPECT_EQ(CoderMan::Get().GetCoder(coder), nullptr) << c.what;
    }
    LegacyLogCapture cap;
    // No source has the id 99; the call must end in this one error.
    r.SetSource(99, nullptr, -1, 0, 0);
    EXPECT_EQ(cap.TextInColour(TLogColor::LightRed), "Error: _YQVVRenderer::SetSource: Invalid source_i == 99!\n");
}

// --- frame start ---------------------------------------------------------------------

TEST(RendererFrames, StartFrameChecksTheSequenceAndAdvancesTheBuffers) {
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    LegacyLogCapture cap;
    // The index is still -1 after Init, so 0 is the first index in sequence.
    r.StartFrame(0, 1000);
    EXPECT_NE(cap.Text().find("Early anomaly not detected - yqvv_rend.frameInfo was initialized correctly to be -1\n"),
              std::string::npos);
    r.StartFrame(1, 2000);
    EXPECT_EQ(r.frameInfo.frameIndex, 1);
    EXPECT_EQ(r.frameInfo.frameTime, 2000);
    // The time passed for frame 0 moves into prevFrameTime when frame 1 starts.
    EXPECT_EQ(r.frameInfo.prevFrameTime, 1000);
    EXPECT_NE(cap.Text().find("incoming rendFrameIdx seems to be correct (1), it was expected to be 1\n"),
              std::string::npos);
    cap.Clear();
    r.StartFrame(2, 3000);  // correct again: reported once per 3000 s only
    EXPECT_EQ(cap.Text(), "");
    // Wrong indices: at most 10 reports in the minute, each carried out.
    for (int i = 0; i < 12; ++i) r.StartFrame(5000 + 2 * i, 4000);
    const std::string errors = cap.TextInColour(TLogColor::LightRed);
    // The last correct index was 2, so 3 was expected. The message writes the index with a
    // thousands separator.
    EXPECT_NE(errors.find("it was expected to be 3 but is 5,000\n"), std::string::npos);
    std::size_t n = 0;
    // Counts the reports by a word that appears once in each. The indices rise by 2, so all twelve
    // calls are out of sequence: after 5000 comes 5002 where 5001 was due.
    for (std::size_t at = errors.find("wrong"); at != std::string::npos; at = errors.find("wrong", at + 1)) ++n;
    EXPECT_EQ(n, 10u);
    // 5000 + 2 * 11 = 5022: the twelfth index is taken over although it was no longer reported.
    EXPECT_EQ(r.frameInfo.frameIndex, 5022);
}

}  // namespace

namespace {

// Runs _CleanupNode on the same small tree twice, first keeping the node and then freeing it, so
// the second half depends on the state the first one leaves.
TEST_F(RootGrids, CleanupWithAndWithoutFreeing) {
    r.cameras.active_cam_mask = 1;
    const std::int32_t id = r.CreateEntity(source, -1);
    _Entity* e = r.GetEntity(id);
    RootCell& cell = e->rootCells->cells[0];
    _RendYQVVGraphNode* root = cell.node;
    _RendYQVVGraphNode* child = r._AllocNode();
    // Links are set in both directions, because cleanup reaches the child through the root's
    // children array.
    child->parent = root;
    root->children[3] = child;
    child->entityId = id;
    // The camera record and the mask bit are two separate pieces of state that have to agree.
    // Camera 0 corresponds to bit 0, hence the 1 on the next line.
    ASSERT_EQ(r.node_man.AddNodeCameraRecord(child, 0, 4, 4), 0);
    child->belongsToCamMask = 1;

    // Without freeing: linked, children alive, invalidated without camera records.
    r._CleanupNode(root, false, true, &cell);
    EXPECT_EQ(cell.node, root);
    EXPECT_EQ(root->children[3], child);
    EXPECT_EQ(root->status(), NODE_STATUS_INVALIDATED);
    EXPECT_EQ(root->belongsToCamMask, 0u);
    EXPECT_EQ(r.node_man.GetNodeCameraRecord(root, 0), nullptr);
    // Without freeing, only the node passed in loses its records; its child keeps both its record
    // and its place in the tree.
    EXPECT_NE(r.node_man.GetNodeCameraRecord(child, 0), nullptr);

    // A mask bit without a record is reported, not repaired.
    LegacyLogCapture cap;
    // 3 names cameras 0 and 1, while a record exists for camera 0 alone.
    child->belongsToCamMask = 3;
    // Freeing later: the subtree leaves through the released list, the cell empties.
    r._CleanupNode(root, true, false, &cell);
    // Because the cell was passed in, its pointer and box are cleared as well, so the grid does
    // not go on pointing at a freed node.
    EXPECT_EQ(cell.node, nullptr);
    EXPECT_TRUE(cell.box.IsEmpty());
    EXPECT_EQ(root->status(), NODE_STATUS_FREED);
    EXPECT_EQ(child->status(), NODE_STATUS_FREED);
    EXPECT_EQ(r.node_man.GetNodeCameraRecord(child, 0), nullptr);
    EXPECT_NE(cap.Text().find("discrepancy between node_man.GetNodeCameraRecord and node.belongsToCamMask ("),
              std::string::npos);
    // Freed nodes wait in the released list until this call. After it the child's record reads as
    // NEW, ready to be handed out again.
    r._FreeReleasedNodes();
    EXPECT_EQ(child->status(), NODE_STATUS_NEW);
}

TEST_F(RootGrids, CleanupReportsARecordWithoutItsMaskBit) {
    const std::int32_t id = r.CreateEntity(source, -1);
    _RendYQVVGraphNode* root = r.GetEntity(id)->rootCells->cells[0].node;
    _RendYQVVGraphNode* child = r._AllocNode();
    child->parent = root;
    root->children[3] = child;
    child->entityId = id;
    // Camera 40 lies above bit 31, so the comparison of mask and records has to cover more than
    // the lower 32 cameras.
    ASSERT_EQ(r.node_man.AddNodeCameraRecord(child, 40, 4, 4), 0);
    child->belongsToCamMask = 0;  // the record's camera missing from the mask
    LegacyLogCapture cap;
    // The child sits in no grid cell, so there is no cell to pass.
    r._CleanupNode(child, false, true, nullptr);
    EXPECT_NE(cap.Text().find("discrepancy between node_man.GetNodeCameraRecord and node.belongsToCamMask ("),
              std::string::npos);
    r.node_man.RemoveNodeCameraRecord(r.node_man.GetNodeCameraRecord(child, 40));
}

}  // namespace
