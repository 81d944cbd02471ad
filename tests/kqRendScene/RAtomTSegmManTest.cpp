// Texture-segment grids, LRU order with stamps, material choice and failures.
#include "kqRendScene/RAtomTSegmMan.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using legacy_test::LegacyLogCapture;

std::int32_t Add(_RAtomTSegmMan& m, std::int32_t id, float w, float h, std::int32_t cell,
                 std::int32_t format = TEXTURE_RGBA8888) {
    const float size[3] = {w, h, 1.0f};
    const std::int32_t tsegm[3] = {cell, cell, 1};
    return m.AddMat(id, format, size, tsegm);
}

TEST(TSegmMan, GridsAndBadDimensions) {
    _RAtomTSegmMan m;
    m.Init();
    const std::int32_t a = Add(m, 7, 8192, 8192, 64);
    ASSERT_EQ(a, 0);
    const _RAtomTSegmMan::_Mat* mat = m.GetMat(a);
    EXPECT_EQ(mat->total, 128 * 128);
    EXPECT_EQ(mat->Free(), 128 * 128);
    EXPECT_EQ(mat->textureId, 7);
    // Grid order: x fastest, then y; the list runs in that order.
    const _RAtomTSegmMan::_RAtomTSegm* head = m.GetTSegm(mat->head);
    EXPECT_EQ(head->x, 0);
    EXPECT_EQ(m.GetTSegm(head->next)->x, 1);
    const _RAtomTSegmMan::_RAtomTSegm* tail = m.GetTSegm(mat->tail);
    EXPECT_EQ(tail->x, 127);
    EXPECT_EQ(tail->y, 127);
    EXPECT_EQ(tail->owner, -1);
    EXPECT_EQ(tail->stamp, -1);

    const struct {
        float w, h;
        std::int32_t cell;
        const char* text;
    } bad[] = {
        {32, 8192, 64, "Error: _RAtomTSegmMan::AddMat: Framework texture #9 has bad dimensions (32.00,8192.00,1.00)!\n"},
        {8192, 8192, 0, "Error: _RAtomTSegmMan::AddMat: Framework texture #9 has bad dimensions (8192.00,8192.00,1.00)!\n"},
        {-64, 64, 64, "Error: _RAtomTSegmMan::AddMat: Framework texture #9 has bad dimensions (-64.00,64.00,1.00)!\n"},
        {3e38f, 64, 1, "Error: _RAtomTSegmMan::AddMat: Framework texture #9 has bad dimensions ("},
    };
    for (const auto& c : bad) {
        LegacyLogCapture cap;
        EXPECT_EQ(Add(m, 9, c.w, c.h, c.cell), -1) << c.w;
        EXPECT_EQ(cap.TextInColour(TLogColor::LightRed).rfind(c.text, 0), 0u) << cap.Text();
    }
    EXPECT_EQ(m.MatLength(), 1);
    // A tsegm size of 0 counts as 1 when the grid is rebuilt.
    const std::int32_t tex[3] = {4, 4, 1}, cell[3] = {0, 2, 1};
    EXPECT_EQ(m.AllocTSegms(a, tex, cell), 0);
    EXPECT_EQ(m.GetMat(a)->total, 8);
    EXPECT_EQ(m.TSegmCount(), 8);
    EXPECT_EQ(m.AllocTSegms(5, tex, cell), -1);
    const std::int32_t none[3] = {0, 0, 0}, huge[3] = {8, 8, 8};
    EXPECT_EQ(m.AllocTSegms(a, none, huge), -1);
}

TEST(TSegmMan, LruOrderStampsAndTies) {
    _RAtomTSegmMan m;
    const std::int32_t a = Add(m, 1, 256, 256, 64);  // 16 cells
    const std::int32_t first = m.TakeTSegm(a, -1, false);
    ASSERT_GE(first, 0);
    m.TouchTSegm(first, 10);
    // Free cells first, in grid order.
    std::set<std::int32_t> taken{first};
    for (int i = 1; i < 16; ++i) {
        const std::int32_t t = m.TakeTSegm(a, -1, false);
        ASSERT_GE(t, 0) << i;
        EXPECT_TRUE(taken.insert(t).second);
        m.TouchTSegm(t, 10 + i);
    }
    EXPECT_EQ(m.GetMat(a)->used, 16);
    // The head is in use with stamp 10: stamps below refuse it, force takes it.
    const struct {
        std::int32_t stamp;
        bool force;
        std::int32_t expect;
    } takes[] = {{-1, false, -1}, {9, false, -1}, {10, false, first}, {-1, true, -1}};
    std::int32_t expectForced = -1;
    for (const auto& c : takes) {
        const std::int32_t head = m.GetMat(a)->head;
        const std::int32_t got = m.TakeTSegm(a, c.stamp, c.force);
        if (c.force) expectForced = head;
        EXPECT_EQ(got, c.expect >= 0 ? c.expect : expectForced) << c.stamp;
        if (got >= 0) m.TouchTSegm(got, 100);
    }
    EXPECT_EQ(m.GetMat(a)->used, 16);  // taking a used cell counts nothing
    // A released cell goes to the head and is handed out next.
    const std::int32_t victim = *std::next(taken.begin(), 5);
    m.ReleaseTSegm(victim);
    EXPECT_EQ(m.GetMat(a)->used, 15);
    EXPECT_EQ(m.GetMat(a)->head, victim);
    EXPECT_EQ(m.TakeTSegm(a, -1, false), victim);

    // Material choice: ties go to the later slot; none at all gives -1.
    _RAtomTSegmMan two;
    EXPECT_EQ(two.FindMatWithMostFreeTSegms(), -1);
    EXPECT_EQ(two.FindFirstUsableMat(), -1);
    const std::int32_t p = Add(two, 1, 128, 128, 64), q = Add(two, 2, 128, 128, 64);
    EXPECT_EQ(two.FindMatWithMostFreeTSegms(), q);
    two.TakeTSegm(q, -1, false);
    EXPECT_EQ(two.FindMatWithMostFreeTSegms(), p);
    EXPECT_EQ(two.FindMatWithFreeTSegms(4), p);
    EXPECT_EQ(two.FindMatWithFreeTSegms(5), -1);
    EXPECT_TRUE(two.HasFreeTSegms(q, 3));
    EXPECT_FALSE(two.HasFreeTSegms(q, 4));
    EXPECT_FALSE(two.HasFreeTSegms(9, 0));
    two.GetMat(p)->format = TEXTURE_NOT_SET;
    EXPECT_EQ(two.FindFirstUsableMat(), q);
    two.RemoveMat(q);
    EXPECT_EQ(two.GetMat(q), nullptr);
    EXPECT_EQ(two.TSegmCount(), 4);
    two.Clear();
    EXPECT_EQ(two.TSegmCount(), 0);
    EXPECT_EQ(two.MatLength(), 0);
}

TEST(TSegmMan, FormatsAndFailures) {
    const struct {
        std::int32_t format;
        const char *shortName, *longName;
        std::int32_t bits;
    } formats[] = {{0, "RGBA", "TEXTURE_RGBA8888", 32},        {1, "DXT1wA", "TEXTURE_DXT1_with_ALPHA", 4},
                   {2, "PBR0", "TEXTURE_PBR_FMT0", 32},        {3, "ETC2ptA", "TEXTURE_ETC2_PTALPHA", 4},
                   {-1, "NONE", "NOT_SET", -1},                {5, "INVALID", "INVALID", -1}};
    for (const auto& f : formats) {
        EXPECT_STREQ(_RAtomTSegmMan::GetFormatName(f.format, true), f.shortName);
        EXPECT_STREQ(_RAtomTSegmMan::GetFormatName(f.format, false), f.longName);
        EXPECT_EQ(_RAtomTSegmMan::GetBitsPerTexel(f.format), f.bits);
    }

    _RAtomTSegmMan m;
    m.MatTable().failNextGrowth = true;
    {
        LegacyLogCapture cap;
        EXPECT_EQ(Add(m, 1, 128, 128, 64), -1);
        EXPECT_EQ(cap.TextInColour(TLogColor::LightRed),
                  "Error: _RAtomTSegmMan::AddMat: Failed to allocate new volume material!\n");
    }
    // 8000 cells fill most of the first growth; the second material gets the rest.
    ASSERT_EQ(Add(m, 1, 80 * 64, 100 * 64, 64), 0);
    m.TSegmTable().failNextGrowth = true;
    LegacyLogCapture cap;
    const std::int32_t b = Add(m, 2, 16 * 64, 16 * 64, 64);
    ASSERT_EQ(b, 1);
    EXPECT_EQ(cap.TextInColour(TLogColor::LightRed), "Error: Failed allocating a tsegm!\n");
    EXPECT_EQ(m.GetMat(b)->total, 192);
    EXPECT_EQ(m.GetMat(b)->listCount, 192);
}

}  // namespace
