/*
 * Exercises the render graph's node trees, node lists and pyramids through their public fields.
 * The fixture gives each of its tests a fresh graph, and MakeEntity adds the smallest tree that
 * has a parent and a child. InvalidateRegion works down from views and entities to roots and
 * nodes, and the tests read nodesVisited to see how far it came. Node records, materials, programs
 * and textures live outside the graph in shared pools, so tests compare counts before and after,
 * and those that add materials empty the list again.
 */
#include "kq_t/VRendGraph.h"

#include "kqRendScene/ChOGLTextureTable.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/GlslRegistry.h"
#include "kq_t/TCont.h"

#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using legacy_test::LegacyLogCapture;
using G = LegacyRenderGraph;

VRendGraphBox Box(int x0, int y0, int z0, int x1, int y1, int z1) { return {{x0, y0, z0}, {x1, y1, z1}}; }

class RenderGraphTest : public ::testing::Test {
protected:
    void SetUp() override { g = std::make_unique<G>(); }
    void TearDown() override { g.reset(); }

    // An entity of view 0 with one root over [0, 16)^3 and a child in octant 0.
    std::int32_t MakeEntity(G::NodeElm** root, G::NodeElm** child) {
        // The second argument of NewNode is a power of two for the edge length: 4 for the root's
        // 16 units, 3 for the child's 8. Passing a parent and an octant also links the new node
        // into that parent's children. In a fresh graph the entity gets index 0, which a later
        // test relies on.
        const std::int32_t i = g->AddEntity();
        G::_Entity* e = g->GetEntity(i);
        e->viewIndex = 0;
        e->extent = Box(0, 0, 0, 16, 16, 16);
        e->rootShift = 0;
        const std::int32_t p0[3] = {0, 0, 0};
        *root = g->NewNode(p0, 4, 0);
        *child = g->NewNode(p0, 3, 0, *root, 0);
        // The walk starts from this entry, so the root needs both its box and its node here. The
        // nodes alone would not be reached.
        e->roots[0] = {Box(0, 0, 0, 16, 16, 16), *root};
        return i;
    }

    std::unique_ptr<G> g;
};

TEST(RenderGraphGeometry, SphereTouchesBoxFaces) {
    // The box is half open: a centre one unit below the minimum touches with radius 1, but one
    // unit past the maximum does not.
    TransformedBoxTest t{Box(0, 0, 0, 10, 10, 10), {}};
    const std::int32_t pastMax[3] = {11, 5, 5};
    const std::int32_t beforeMin[3] = {-1, 5, 5};
    const std::int32_t inside[3] = {5, 5, 5};
    // The nearest box point is (0, 0, 5), so the distance is sqrt(9 + 16) = 5. Radius 4 misses and
    // radius 5 just touches, which a test of each axis by itself would not tell apart.
    const std::int32_t corner[3] = {-3, -4, 5};
    EXPECT_FALSE(SphereTouchesBox(t, pastMax, 1));
    EXPECT_TRUE(SphereTouchesBox(t, beforeMin, 1));
    EXPECT_TRUE(SphereTouchesBox(t, inside, 0));
    EXPECT_FALSE(SphereTouchesBox(t, corner, 4));
    EXPECT_TRUE(SphereTouchesBox(t, corner, 5));
}

TEST(RenderGraphGeometry, StrictOverlap) {
    EXPECT_TRUE(VRendGraphOverlaps(Box(0, 0, 0, 4, 4, 4), Box(3, 3, 3, 8, 8, 8)));
    // The boxes share only the face at x = 4, which does not count as overlap. The optional margin
    // of 1 in the next check makes the same pair overlap.
    EXPECT_FALSE(VRendGraphOverlaps(Box(0, 0, 0, 4, 4, 4), Box(4, 0, 0, 8, 4, 4)));
    EXPECT_TRUE(VRendGraphOverlaps(Box(0, 0, 0, 4, 4, 4), Box(4, 0, 0, 8, 4, 4), 1));
}

TEST_F(RenderGraphTest, NewGraphIsEmpty) {
    EXPECT_EQ(g->entities.UsedCount(), 0);
    EXPECT_EQ(g->resource.material, -1);
    EXPECT_EQ(g->resource.slotFreeHead, -1);
    for (int i = 0; i < G::kNodeLists; ++i) {
        EXPECT_EQ(g->nodeLists[i].number, i);
        EXPECT_EQ(g->nodeLists[i].count, 0);
    }
    // This is the last of 65536 groups of eight floats, in the second view, so a fill that stops
    // early or handles only the first view shows up here.
    const float* p = &g->views[1].segmentParams[8 * 65535];
    EXPECT_EQ(p[0], 0.2f);
    EXPECT_EQ(p[6], 0.5f);
    EXPECT_EQ(p[7], 1.0f);
}

TEST_F(RenderGraphTest, InvalidatingTheEmptyGraphResetsPyramidLevelsOnly) {
    // The rows belong to levels 3 and 4 in turn, so level 3 has 2 * 2 * 1 = 4 cells, the four
    // checked below.
    const std::int32_t dims[2][3] = {{2, 2, 1}, {1, 1, 1}};
    ASSERT_EQ(g->views[0].pyramid.Setup(3, 4, dims, nullptr), 0);
    // The second argument of InvalidateRegion is a mask of source indices. Mask 1 holds only bit
    // 0, so view 0 with source 0 is reset and this view is left alone.
    g->views[1].sourceIndex = 5;
    g->InvalidateRegion(Box(0, 0, 0, 1, 1, 1), 1, 3);
    const HDRPyramid::Level& l3 = g->views[0].pyramid.levels[3];
    EXPECT_EQ(l3.origin[0], INT32_MAX);
    EXPECT_EQ(l3.changeCounter, 4u);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(l3.cells[c].state, 255);
    EXPECT_EQ(g->views[0].pyramid.levels[0].origin[2], INT32_MAX); // level without cells
    EXPECT_EQ(g->views[1].pyramid.levels[0].origin[0], 0);         // bit 5 not in the mask
    EXPECT_EQ(g->nodesVisited, 0u);
}

TEST_F(RenderGraphTest, InvalidationReleasesDataOfNodesInTheRegion) {
    G::NodeElm *root, *child;
    MakeEntity(&root, &child);
    root->SetState(2);
    // The slot number sits above the low eight bits, so 7 << 8 stands for slot 7. That is the
    // number expected at the head of the free list after the release.
    root->dataSlot = (7 << 8) | 0;
    root->segment = g->NewSegment();
    child->SetState(3); // visited but kept
    child->dataSlot = (9 << 8) | 0;

    // The region lies inside octant 0, so the walk visits the root and its child. State 2 drops to
    // 1 and gives up slot and segment, while state 3 keeps its slot although it is visited.
    g->InvalidateRegion(Box(1, 1, 1, 2, 2, 2), 1, 3);
    EXPECT_EQ(root->State(), 1u);
    EXPECT_EQ(root->dataSlot, -1);
    EXPECT_EQ(root->segment, nullptr);
    EXPECT_EQ(g->resource.slotFreeHead, 7);
    EXPECT_EQ(g->resource.slotFreeCount, 1);
    EXPECT_EQ(child->State(), 3u);
    EXPECT_EQ(child->dataSlot, (9 << 8));
    EXPECT_EQ(g->nodesVisited, 2u);
}

TEST_F(RenderGraphTest, MissingChildrenLoseTheirMaskBitWhenTheRegionReachesThem) {
    G::NodeElm *root, *child;
    MakeEntity(&root, &child);
    root->flags |= 0xFFu << 24; // every octant claims data
    // The region touches octants 0 and 1 (x from 6 to 10 crosses the centre at 8).
    g->InvalidateRegion(Box(6, 1, 1, 10, 2, 2), 1, 3);
    // ChildMask returns the top eight flag bits, one for each octant. Bit 0 of an octant number is
    // the upper half in x and bit 1 the upper half in y. A bit is cleared only where the region
    // reaches an octant without a child, so octants 2 and 7 keep theirs.
    const std::uint32_t mask = root->ChildMask();
    EXPECT_TRUE(mask & 1u);         // octant 0 has a child: kept
    EXPECT_FALSE(mask & 2u);        // octant 1 reached, no child: cleared
    EXPECT_TRUE(mask & (1u << 7));  // far octant: kept
    EXPECT_TRUE(mask & (1u << 2));  // y upper half not reached even with the margin
}

TEST_F(RenderGraphTest, EntitiesThatAreSkipped) {
    G::NodeElm *root, *child;
    const std::int32_t i = MakeEntity(&root, &child);
    G::_Entity* e = g->GetEntity(i);
    e->extent = VRendGraphBox::Empty();
    g->InvalidateRegion(Box(0, 0, 0, 16, 16, 16), 1, 3);
    EXPECT_EQ(g->nodesVisited, 0u);
    e->extent = Box(0, 0, 0, 16, 16, 16);
    // Mask 2 selects source 1 only, so the entity is passed over although its box matches the
    // region.
    g->InvalidateRegion(Box(0, 0, 0, 16, 16, 16), 2, 3); // view 0 shows source 0
    EXPECT_EQ(g->nodesVisited, 0u);
    // A marker of 0 puts the clip box in force, and this one lies far from the region. Setting the
    // marker back to -1 makes the same box count for nothing, and both nodes are visited again.
    e->clipMarker = 0;
    e->clipBox = Box(100, 100, 100, 200, 200, 200);
    g->InvalidateRegion(Box(0, 0, 0, 16, 16, 16), 1, 3);
    EXPECT_EQ(g->nodesVisited, 0u);
    e->clipMarker = -1;
    g->InvalidateRegion(Box(0, 0, 0, 16, 16, 16), 1, 3);
    EXPECT_EQ(g->nodesVisited, 2u);
}

TEST_F(RenderGraphTest, TransformedEntitiesAreTestedThroughTheirMatrix) {
    G::NodeElm *root, *child;
    const std::int32_t i = MakeEntity(&root, &child);
    yq::Mat4f m = yq::Mat4f::Identity();
    // Element 12 is the x translation of the matrix.
    m.Data()[12] = 1000.0f; // the volume sits 1000 units along x
    g->GetEntity(i)->transform.SetMatrix(1, m);
    root->SetState(4);
    // The region matches the untransformed extent, so a test that ignored the matrix would visit
    // the root here.
    g->InvalidateRegion(Box(0, 0, 0, 16, 16, 16), 1, 3);
    EXPECT_EQ(g->nodesVisited, 0u);
    EXPECT_EQ(root->State(), 4u);
    g->InvalidateRegion(Box(1000, 0, 0, 1016, 16, 16), 1, 3);
    // Only the root's visit is required. How many nodes below it are reached through the matrix is
    // left open.
    EXPECT_GE(g->nodesVisited, 1u);
    EXPECT_EQ(root->State(), 1u);
}

TEST_F(RenderGraphTest, ReleaseNodeWithAndWithoutFree) {
    G::NodeElm *root, *child;
    MakeEntity(&root, &child);
    const std::int32_t p1[3] = {8, 0, 0};
    G::NodeElm* second = g->NewNode(p1, 3, 0, root, 1);
    g->LinkIntoList(child, 4);
    g->LinkIntoList(second, 4);
    child->dataSlot = (3 << 8);
    child->segment = g->NewSegment();

    // Without the free flag, a release still covers the whole subtree: nodes leave their lists and
    // give up slots and segments, but the tree stays linked and the records stay allocated. The
    // count of 3 is the root and its two children.
    g->ReleaseNode(root, false);
    EXPECT_EQ(root->children[0], child); // still linked
    EXPECT_EQ(child->ListNumber(), G::Node::kNoList);
    EXPECT_EQ(g->nodeLists[4].count, 0);
    EXPECT_EQ(g->nodeLists[4].first, nullptr);
    EXPECT_EQ(child->segment, nullptr);
    EXPECT_EQ(child->dataSlot, -1);
    EXPECT_EQ(g->resource.slotFreeHead, 3);
    EXPECT_EQ(g->nodesReleased, 3u);
    EXPECT_EQ(g->nodesFreed, 0u);

    TCont* pool = GetTypeRecord<G::NodeElm>();
    // The node pool is shared by type, so its absolute free count depends on other users. Only the
    // difference is compared.
    const std::uint32_t freeBefore = pool->GetFreeCount();
    g->ReleaseNode(second, true);
    EXPECT_EQ(root->children[1], nullptr); // cleared in the parent by its octant
    EXPECT_EQ(root->children[0], child);
    EXPECT_EQ(pool->GetFreeCount(), freeBefore + 1);
    // Freeing the root takes the remaining child with it: one record came back before and two now,
    // which makes three.
    g->ReleaseNode(root, true);
    EXPECT_EQ(pool->GetFreeCount(), freeBefore + 3);
    EXPECT_EQ(g->nodesFreed, 3u);
    // The entity still points at the freed root. The pointer is cleared by hand so that a later
    // walk over the roots does not reach a dead node.
    g->GetEntity(0)->roots[0].node = nullptr;
}

TEST_F(RenderGraphTest, ListUnlinkFromTheMiddle) {
    const std::int32_t p[3] = {0, 0, 0};
    G::NodeElm* a = g->NewNode(p, 0, 0);
    G::NodeElm* b = g->NewNode(p, 0, 0);
    G::NodeElm* c = g->NewNode(p, 0, 0);
    g->LinkIntoList(a, 30);
    g->LinkIntoList(b, 30);
    g->LinkIntoList(c, 30); // list: c, b, a
    // Removing the middle node must join c and a in both directions. The two releases that follow
    // take the head and then the last node, which leaves the list empty.
    g->ReleaseNode(b, true);
    EXPECT_EQ(g->nodeLists[30].first, c);
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->prev, c);
    EXPECT_EQ(g->nodeLists[30].count, 2);
    g->ReleaseNode(c, true);
    g->ReleaseNode(a, true);
    EXPECT_EQ(g->nodeLists[30].first, nullptr);
}

TEST_F(RenderGraphTest, CleanupReleasesEverything) {
    LegacyLogCapture cap;
    G::NodeElm *root, *child;
    MakeEntity(&root, &child);
    // A bitmap deep inside the second view shows that the clean-up goes through the segments of
    // both views, not just the first few.
    ASSERT_EQ(g->views[1].segments[70].bitmaps[3].Init(4, 4, true, nullptr), 0);
    const std::int32_t dims[1][3] = {{2, 2, 2}};
    ASSERT_EQ(g->views[0].pyramid.Setup(0, 0, dims, nullptr), 0);
    TCont* pool = GetTypeRecord<G::NodeElm>();
    const std::uint32_t freeBefore = pool->GetFreeCount();
    g->Cleanup();
    EXPECT_EQ(pool->GetFreeCount(), freeBefore + 2);
    EXPECT_EQ(g->views[1].segments[70].bitmaps[3].pixels, nullptr);
    EXPECT_EQ(g->views[0].pyramid.levels[0].cells, nullptr);
    EXPECT_EQ(g->entities.UsedCount(), 0);
    EXPECT_EQ(g->nodesReleased, 0u); // reset after the clean-up
    EXPECT_EQ(cap.Text(), "");       // material -1: nothing written
}

TEST_F(RenderGraphTest, CleanupRemovesTheBoundMaterialsProgram) {
    LegacyLogCapture cap;
    LegacySceneWorld* world = GetLegacySceneWorld();
    ASSERT_TRUE(world->ResizeMaterials(2));
    auto& programs = YQ_GLSL_SHADERS::GetProgramRegistry();
    auto& shaders = YQ_GLSL_SHADERS::GetShaderRegistry();
    const char* texts[3] = {"v", "f", nullptr};
    // The program has a single shader, and -1 fills the two unused places.
    const std::int32_t s[3] = {shaders.Add(texts, 1), -1, -1};
    const std::int32_t p = programs.Add("voxels", 77, s);
    world->materials[1].programIndex = p;
    // This is an index into the world's material list. Cleanup follows it to the program, removes
    // that program with its shader and sets the index back to -1.
    g->resource.material = 1;
    g->Cleanup();
    EXPECT_EQ(cap.Text(), "TODO: _VResource: Remove the material properly.\n");
    EXPECT_EQ(programs.Find(p), nullptr);
    EXPECT_EQ(shaders.Find(s[0]), nullptr);
    EXPECT_EQ(g->resource.material, -1);
    // The world outlives the fixture, so the list is emptied here to keep the material from later
    // tests.
    world->ResizeMaterials(0);
}

// Emptying the world's material list counts one use of each listed material's program;
// a material without a program counts nothing.
TEST_F(RenderGraphTest, EmptyingTheMaterialsCountsTheirProgramsUses) {
    LegacySceneWorld* world = GetLegacySceneWorld();
    auto& programs = YQ_GLSL_SHADERS::GetProgramRegistry();
    const std::int32_t p = programs.Add("lit", 0, nullptr);
    ASSERT_GE(p, 0);
    ASSERT_TRUE(world->ResizeMaterials(3));
    // Materials 0 and 2 share the program and material 1 has none, so dropping all three adds
    // exactly 2 to its use count.
    world->materials[0].programIndex = p;
    world->materials[2].programIndex = p;
    ASSERT_TRUE(world->ResizeMaterials(1)); // the three old ones leave the list
    EXPECT_EQ(programs.Find(p)->useCount, 2);
    ASSERT_TRUE(world->ResizeMaterials(0)); // the fresh default material has no program
    EXPECT_EQ(programs.Find(p)->useCount, 2);
    EXPECT_EQ(world->materialCount, 0u);
    programs.Remove(p, false);
}

// The material's texture (a kind-2 slot first, else kind 1) loses its GPU handle.
TEST_F(RenderGraphTest, CleanupUnbindsTheMaterialsTexture) {
    LegacyLogCapture cap;
    LegacySceneWorld* world = GetLegacySceneWorld();
    ASSERT_TRUE(world->ResizeMaterials(1));
    ChOGLTextureTable* table = GetLegacyTextureTable();
    const std::int32_t kind1 = table->Create();
    const std::int32_t kind2 = table->Create();
    ASSERT_GE(kind1, 0);
    ASSERT_GE(kind2, 0);
    table->Find(kind1)->glTexture = 11;
    table->Find(kind2)->glTexture = 22;
    LegacyMaterial& m = world->materials[0];
    m.textureSlots[0] = {1, kind1};
    // Kind 2 wins although it stands behind the kind 1 entry: the kind decides, not the position.
    // Only handle 22 is cleared in the first round.
    m.textureSlots[1] = {2, kind2};
    m.textureSlots[2] = {0, 0};
    g->resource.material = 0;
    g->Cleanup();
    EXPECT_EQ(table->Find(kind2)->glTexture, 0u);
    EXPECT_EQ(table->Find(kind1)->glTexture, 11u);

    m.textureSlots[1] = {0, 0}; // only a kind-1 texture left
    // Cleanup has set the index back to -1, so the material must be bound again before the second
    // round.
    g->resource.material = 0;
    g->Cleanup();
    EXPECT_EQ(table->Find(kind1)->glTexture, 0u);
    table->ReleaseAll();
    world->ResizeMaterials(0);
}

TEST(LegacyRenderGraphInstance, BuiltOnlyWhenFirstUsed) {
    // Invalidation before anything built the graph does nothing and builds nothing.
    if (FindLegacyRenderGraph() == nullptr) {
        // This half runs only if nothing has made the graph yet. Where a start-up initialiser or
        // an earlier test already has, it is skipped and the checks below still hold.
        InvalidateLegacyRenderGraph(Box(0, 0, 0, 8, 8, 8), 1, 3);
        EXPECT_EQ(FindLegacyRenderGraph(), nullptr);
    }
    LegacyRenderGraph& g = GetLegacyRenderGraph();
    EXPECT_EQ(FindLegacyRenderGraph(), &g);
    EXPECT_EQ(&GetLegacyRenderGraph(), &g);
    InvalidateLegacyRenderGraph(Box(0, 0, 0, 8, 8, 8), 1, 3);
    // The count stays 0 because the shared graph holds no entities, so a test that adds some to it
    // would have to remove them.
    EXPECT_EQ(g.nodesVisited, 0u);
}

TEST(HDRPyramid, SetupAndFreeCells) {
    HDRPyramid p;
    EXPECT_EQ(p.Setup(3, 2, nullptr, nullptr), 0); // empty range: no level
    EXPECT_EQ(p.levels[2].cells, nullptr);
    // Row 0 belongs to level 5 with 2 * 3 * 4 = 24 cells and row 1 to level 6 with 1 * 2 * 1 = 2.
    // Together they need the 26 cells of the external array below, with level 6 starting at offset
    // 24.
    const std::int32_t dims[2][3] = {{2, 3, 4}, {1, 2, 1}};
    ASSERT_EQ(p.Setup(5, 6, dims, nullptr), 0);
    EXPECT_EQ(p.levelRange[0], 5);
    EXPECT_EQ(p.levels[5].CellCount(), 24);
    EXPECT_NE(p.levels[5].flags & HDRPyramid::Level::kOwnsCells, 0u);
    HDRPyramid::Cell external[26] = {};
    ASSERT_EQ(p.Setup(5, 6, dims, external), 0);
    EXPECT_EQ(p.levels[5].cells, external);
    EXPECT_EQ(p.levels[6].cells, external + 24);
    // Cells handed in by the caller are not marked as owned. FreeCells must not delete them, since
    // this array lives on the stack.
    EXPECT_EQ(p.levels[6].flags, 0u);
    // Level 15 lies past the last level, so the whole range is refused, including level 14.
    EXPECT_EQ(p.Setup(14, 15, dims, nullptr), -1);
    p.FreeCells();
    EXPECT_EQ(p.levels[5].cells, nullptr);
    EXPECT_EQ(p.levels[5].dims[0], 0);
}

} // namespace
