// VR GUI canvases: reset values, the view-mode cycle, the canvas pool, and the canvas
// table's teardown (the exit step) with canvases, empty slots and images.

#include "game_core/VRGuiCanvas.h"
#include "kq_t/TLogStream.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using legacy_test::LegacyLogCapture;

void ExpectMatrixNear(const VRGuiMatrix& m, const VRGuiMatrix& expected, float tol, const char* what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(m(r, c), expected(r, c), tol) << what << " (" << r << ", " << c << ")";
}

VRGuiMatrix Translation(float x, float y, float z) {
    VRGuiMatrix m;
    m.w = yq::TVector4<float>(x, y, z, 1.0f);
    return m;
}

// A canvas fresh from its pool, reset as the canvas functions hand it out.
_VRGuiCanvas* NewCanvas(const char* name) {
    _VRGuiCanvas* c = TCont::Alloc<_VRGuiCanvas>();
    if (c) {
        c->Reset();
        c->name.Set(name);
    }
    return c;
}

void ReleaseCanvas(_VRGuiCanvas* c) {
    ReleasePooledMembers(*c);
    TCont::Free(c);
}

} // namespace

TEST(VRGuiCanvas, ResetGivesStartValuesInModeTwo) {
    _VRGuiCanvas c;
    gVRGuiCurrentCanvas = 7;
    c.Reset();
    EXPECT_EQ(c.id, -1);
    EXPECT_EQ(c.name.GetStr(), nullptr);
    EXPECT_EQ(c.modeCount, 4);
    EXPECT_EQ(c.modes[0], 0);
    EXPECT_EQ(c.modes[1], 2);
    EXPECT_EQ(c.modes[2], 1);
    EXPECT_EQ(c.modes[3], 3);
    EXPECT_EQ(c.modeCursor, 1);
    EXPECT_EQ(c.ViewMode(), 2);
    EXPECT_FLOAT_EQ(c.scale, 1.0f);
    EXPECT_TRUE(c.composedXf == c.localXf);
    EXPECT_FLOAT_EQ(c.distance, 1.0f);
    EXPECT_FLOAT_EQ(c.offset[1], 0.05f);
    EXPECT_FLOAT_EQ(c.extent[1], 240.0f);
    EXPECT_FLOAT_EQ(c.halfExtent[0], 100.0f);
    EXPECT_FLOAT_EQ(c.halfExtent[1], 120.0f);
    EXPECT_EQ(c.limits[1], double(0.3f));
    EXPECT_FLOAT_EQ(c.colours[1][3], 0.75f);
    EXPECT_EQ(c.flags[1], 1);
    EXPECT_EQ(gVRGuiCurrentCanvas, -1);
}

TEST(VRGuiCanvas, IntoModeTwoPlacesTheCanvasByOffsetAndScale) {
    _VRGuiCanvas c;
    c.Reset();
    const VRGuiMatrix I;
    c.NextViewMode(I, I, 1.0f); // 1
    c.NextViewMode(I, I, 1.0f); // 3
    c.NextViewMode(I, I, 1.0f); // 0
    ASSERT_EQ(c.ViewMode(), 0);
    c.NextViewMode(I, I, 2.0f);
    ASSERT_EQ(c.ViewMode(), 2);
    const VRGuiMatrix expected(0.8660f, 0, -0.5f, 0, -0.5f, 0, -0.8660f, 0, 0, 1, 0, 0, 0, 819.2f, 0, 1);
    ExpectMatrixNear(c.localXf, expected, 1e-3f, "localXf");
    EXPECT_TRUE(c.composedXf == c.localXf);
    EXPECT_FLOAT_EQ(c.scale, 2.0f);

    // With a transform B the composition takes it after the placement.
    c.NextViewMode(I, I, 1.0f);
    c.NextViewMode(I, I, 1.0f);
    c.NextViewMode(I, I, 1.0f);
    const VRGuiMatrix b = Translation(1, 2, 3);
    c.NextViewMode(I, b, 1.0f);
    EXPECT_TRUE(c.composedXf == c.localXf * b);
}

TEST(VRGuiCanvas, IntoModeThreeStandsAtTheDistanceBeforeTheInverseOfA) {
    _VRGuiCanvas c;
    c.Reset();
    const VRGuiMatrix I;
    c.NextViewMode(I, I, 1.0f); // into 1
    ASSERT_EQ(c.ViewMode(), 1);
    const VRGuiMatrix a = Translation(10, 0, 0);
    c.NextViewMode(a, I, 1.0f); // into 3
    ASSERT_EQ(c.ViewMode(), 3);
    ExpectMatrixNear(c.localXf, Translation(0, 0, -8192.0f), 1e-3f, "localXf");
    ExpectMatrixNear(c.composedXf, Translation(-10, 0, -8192.0f), 1e-3f, "composedXf");
}

TEST(VRGuiCanvas, FourStepsComeBackAndModesOneAndZeroComposeNothing) {
    _VRGuiCanvas c;
    c.Reset();
    const VRGuiMatrix a(2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1);
    const VRGuiMatrix b(1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, -1, 0, 2, 1);
    const int expectedModes[] = {1, 3, 0, 2};
    for (int step : expectedModes) {
        c.NextViewMode(a, b, 1.0f);
        EXPECT_EQ(c.ViewMode(), step);
        if (step == 1 || step == 0) {
            EXPECT_TRUE(c.composedXf == VRGuiMatrix()) << "mode " << step;
        }
    }
    // A canvas without a mode table stays where it is.
    _VRGuiCanvas bare;
    bare.NextViewMode(a, b, 3.0f);
    EXPECT_EQ(bare.modeCursor, 0);
    EXPECT_FLOAT_EQ(bare.scale, 0.0f);
}

// Values worked out apart in double precision from the mode rules: from the reset
// placement (mode 2, scale 1; placed before the reset gives the offset its value, so
// with a fresh record's offset 0) into mode 1 the placement takes B and then the
// inverse of A; from there into mode 3 at scale 1.5, and into mode 2 at scale 2 with B.
TEST(VRGuiCanvas, ModeStepsAgainstValuesWorkedOutApart) {
    const VRGuiMatrix a(2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1);
    const VRGuiMatrix b(1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, -1, 0, 2, 1);
    _VRGuiCanvas c;
    c.Reset();
    c.NextViewMode(a, b, 1.0f);
    ASSERT_EQ(c.ViewMode(), 1);
    ExpectMatrixNear(c.localXf,
                     VRGuiMatrix(0.4330f, 0, -0.5f, 0, -0.25f, 0, -0.8660f, 0, 0, 3, 0, 0, -3, -6, -5, 1),
                     2e-3f, "mode 1 localXf");
    c.NextViewMode(a, b, 1.5f);
    ASSERT_EQ(c.ViewMode(), 3);
    ExpectMatrixNear(c.localXf, Translation(0, 0, -12288.0f), 1e-3f, "mode 3 localXf");
    ExpectMatrixNear(c.composedXf, VRGuiMatrix(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2.5f, -6, -12295, 1), 1e-2f,
                     "mode 3 composedXf");
    c.NextViewMode(a, b, 1.0f);
    ASSERT_EQ(c.ViewMode(), 0);
    c.NextViewMode(a, b, 2.0f);
    ASSERT_EQ(c.ViewMode(), 2);
    ExpectMatrixNear(c.composedXf,
                     VRGuiMatrix(0.8660f, 0, -0.5f, 0, -0.5f, 0, -0.8660f, 0, 0, 3, 0, 0, -1, 2457.6f, 2, 1), 2e-3f,
                     "mode 2 composedXf");
}

TEST(VRGuiCanvas, MulByInverseUndoesANonSymmetricMatrix) {
    const VRGuiMatrix a(1, 2, 0, 0, 0, 1, 3, 0, 4, 0, 1, 0, 1, 1, 1, 1);
    const VRGuiMatrix b(2, 1, 0, 0, 0, 1, 0, 0, 1, 0, 3, 0, 5, -2, 1, 1);
    VRGuiMatrix out;
    EXPECT_EQ(&MulByInverse(out, a, b), &out);
    ExpectMatrixNear(out * b, a, 1e-4f, "out * b");
}

// ---- pool ---------------------------------------------------------------------------------

TEST(VRGuiCanvasPool, FreeBlocksOnlyWhenNoCanvasIsInUse) {
    TStr2 other;
    other.Set("kept while the pool is torn down");
    _VRGuiCanvas* c = NewCanvas("first");
    _VRGuiCanvas* d = NewCanvas("second");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    TCont* pool = GetVRGuiCanvasPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(pool->GetName(), "_VRGuiCanvas");
    ReleaseCanvas(d);
    const std::size_t blocks = pool->GetBlockCount();
    EXPECT_EQ(pool->FreeBlocks(), -1);
    EXPECT_EQ(pool->GetBlockCount(), blocks);
    EXPECT_EQ(pool->GetUsedCount(), 1u);
    ReleaseCanvas(c);
    // The teardown destroys every canvas of the blocks, free ones included.
    EXPECT_EQ(pool->FreeBlocks(), 0);
    EXPECT_EQ(pool->GetBlockCount(), 0u);
    EXPECT_EQ(pool->GetFreeCount(), 0u);
    EXPECT_EQ(pool->GetTotalCount(), 0u);
    EXPECT_STREQ(other.GetStr(), "kept while the pool is torn down");
    other.Free();
}

// ---- canvas table -------------------------------------------------------------------------

TEST(VRGuiState, StartsResetAndResetKeepsTheTable) {
    VRGuiState s;
    EXPECT_TRUE(s.transform == VRGuiMatrix());
    EXPECT_FLOAT_EQ(s.value, -1.0f);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.canvases.Capacity(), 0u);
    EXPECT_EQ(s.images[0].pixels, nullptr);
    s.value = 4.0f;
    s.count = 9;
    s.words[1] = 3;
    s.transform.w = yq::TVector4<float>(1, 2, 3, 1);
    s.Reset();
    EXPECT_TRUE(s.transform == VRGuiMatrix());
    EXPECT_FLOAT_EQ(s.value, -1.0f);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.words[1], 0u);
    EXPECT_EQ(&GetVRGuiState(), &GetVRGuiState());
}

// The view block's reset leaves both images with every field zero, the flag word
// included: so the table is after the program's own start-up, and so after the exit
// step has released the images and reset the block again.
TEST(VRGuiState, ResetLeavesBothImagesAllZero) {
    auto expectZero = [](const Bitmap& image, const char* what) {
        EXPECT_EQ(image.width, 0) << what;
        EXPECT_EQ(image.height, 0) << what;
        EXPECT_EQ(image.flags, 0u) << what;
        EXPECT_EQ(image.stride, 0) << what;
        EXPECT_EQ(image.capacity, 0u) << what;
        EXPECT_EQ(image.pixels, nullptr) << what;
    };
    const VRGuiState& global = GetVRGuiState();
    expectZero(global.images[0], "started table, first image");
    expectZero(global.images[1], "started table, second image");

    VRGuiState s;
    expectZero(s.images[0], "new table, first image");
    expectZero(s.images[1], "new table, second image");
    ASSERT_EQ(s.images[0].Init(4, 4, true, nullptr), 0);
    ASSERT_EQ(s.images[1].Init(2, 2, true, nullptr), 0);
    // The exit step's order: release the pixels, then reset the block.
    s.images[0].Init(0, 0, true, nullptr);
    s.images[1].Init(0, 0, true, nullptr);
    s.Reset();
    expectZero(s.images[0], "released and reset, first image");
    expectZero(s.images[1], "released and reset, second image");
}

TEST(VRGuiState, TeardownFreesExactlyTheCanvasesInUseLastSlotFirst) {
    LegacyLogCapture log;
    _VRGuiCanvas* first = NewCanvas("slot zero");
    _VRGuiCanvas* last = NewCanvas("slot five");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    const std::int32_t firstName = first->name.index;
    const std::int32_t lastName = last->name.index;
    TCont* pool = GetVRGuiCanvasPool();
    const std::uint32_t usedBefore = pool->GetUsedCount();
    {
        VRGuiState s;
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(s.canvases.Add(), i);
        s.canvases[0] = first;
        s.canvases[5] = last;
        for (int i = 1; i <= 4; ++i)
            s.canvases.Remove(i);
        // Images that still hold pixels at exit are released by the exit step itself.
        ASSERT_EQ(s.images[0].Init(4, 4, true, nullptr), 0);
        ASSERT_EQ(s.images[1].Init(2, 2, true, nullptr), 0);
    }
    EXPECT_EQ(pool->GetUsedCount(), usedBefore - 2);
    EXPECT_EQ(TStr2Table::BufferSize(firstName), -1);
    EXPECT_EQ(TStr2Table::BufferSize(lastName), -1);
    EXPECT_EQ(log.Text(), "");
    // Slot 5 went back first, slot 0 last: the pool hands out slot 0's canvas next.
    _VRGuiCanvas* again = TCont::Alloc<_VRGuiCanvas>();
    _VRGuiCanvas* then = TCont::Alloc<_VRGuiCanvas>();
    EXPECT_EQ(again, first);
    EXPECT_EQ(then, last);
    // Reset on the way back (the first 8 bytes carried the free-list link meanwhile).
    EXPECT_EQ(again->name.index, -1);
    EXPECT_EQ(again->ViewMode(), 2);
    EXPECT_FLOAT_EQ(again->border, 5.5f);
    TCont::Free(again);
    TCont::Free(then);
}

TEST(VRGuiState, ClearOfAnEmptyTableFreesNothing) {
    VRGuiState s;
    TCont* pool = GetVRGuiCanvasPool();
    const std::uint32_t used = pool ? pool->GetUsedCount() : 0;
    s.Clear();
    EXPECT_EQ(s.canvases.Capacity(), 0u);
    EXPECT_EQ(s.canvases.End(), 0);
    EXPECT_EQ(pool ? pool->GetUsedCount() : 0, used);
}

TEST(VRGuiStateDeathTest, CanvasLeftInTheGlobalTableAtExitIsDropped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pool is made after the table, so its exit mark runs first: the table's exit
    // step then meets a canvas whose pool is gone and must leave it alone.
    EXPECT_EXIT(
        {
            LegacyLogCapture log;
            VRGuiState& table = GetVRGuiState();
            const std::int32_t slot = table.canvases.Add();
            table.canvases[slot] = NewCanvas("left at exit");
            std::exit(table.canvases[slot] ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}
