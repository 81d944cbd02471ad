// The render-atom change detector and the wheel shape map.
#include "kqRendScene/kqRendYQVV/DebugDraw.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kqRendScene/kqRendYQVVMisc/WheelShapeMap.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "Core/File/LogCapture.h"
#include "kq_t/PbrMatTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>
#include <set>
#include <map>
#include <array>
#include <filesystem>

namespace {

using namespace YQRendVolume;
using Coder = _PrecompiledRAtomManag;

class Detector : public ::testing::Test {
protected:
    // The detector is given plain pointers to the fixture's source and coder. Both are declared
    // before it and so outlive it. The node spans 4096 units (1 << 12), which makes 64 cells of 64
    // units a side.
    void SetUp() override {
        node.Init(1);
        node.setSdp(12);  // 64 cells of 64 units
        d.source = &source;
        source.collectionIndex = 0;
        d.layerCount = 1;
        d.rootLayer = 0;
        d.rootVoxelShift = 2;
        d.stream = &coder;
    }
    // A state at the node's atom with one floor gelm over a 64 x 64 RGBA tsegm.
    void Store(std::uint32_t texel, std::uint64_t gelm) {
        // The detector finds a state through the position of the node's atom. Stored under another
        // position, the state would not be found and the tests would see an empty node.
        const int t = coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, -1));
        YQVVStateRecord h;
        h.end = 10;
        h.tsegm.width = h.tsegm.height = 64;
        h.tsegm.bitsPerTexel = 32;
        h.tsegm.count = 1;
        // 64 x 64 texels of 4 bytes make 16384 bytes, the size of the 4096-word buffer inserted
        // below. The header sizes and the inserted buffers have to agree, and likewise the 8 bytes
        // for the one gelm.
        h.tsegm.decodedSize = 16384;
        h.geom.gelmsPerGChunk = 1024;
        h.geom.bytesPerGElm = 8;
        h.geom.gelmCount = 1;
        h.geom.gchunkCount = 1;
        h.geomDecodedSize = 8;
        Coder::_RAtomStateRec* st = coder.GetState(t, coder.AddRAtomStateHeader(255, t, h));
        std::vector<std::uint32_t> texels(4096, texel);
        ASSERT_EQ(st->tsegm.InsertFromBuffer(coder.Pool(), texels.data(), 16384, false), 0);
        ASSERT_EQ(st->geom.InsertFromBuffer(coder.Pool(), &gelm, 8, false), 0);
    }
    _RendYQVVGraphNode node;
    _Source source;
    Coder coder;
    RAtomChangeDetector d;
};

TEST_F(Detector, AnswersAndStatistics) {
    // Starts as true so that the first case proves the call writes the answer and does not just
    // leave it alone.
    bool negligible = true;
    const struct {
        const char* what;
        AABBi box;
        int rc;
        std::uint32_t fullyTested;
    } cases[] = {
        {"one cell, no stored state: tested, not negligible", AABBi::Make(10, 10, 10, 20, 20, 20), 0, 1},
        {"three cells wide: not tested", AABBi::Make(0, 0, 0, 192, 10, 10), 0, 0},
        {"outside the node", AABBi::Make(5000, 0, 0, 5010, 10, 10), 0, 0},
    };
    for (const auto& c : cases) {
        // The counters add up over calls, so each case starts from zero to be able to expect
        // exactly one encounter.
        d.ResetStats(0, false);
        EXPECT_EQ(d.GetVoxelFromRAtom(node, c.box, negligible), c.rc) << c.what;
        EXPECT_FALSE(negligible) << c.what;
        EXPECT_EQ(d.stats.encountered, 1u) << c.what;
        // 12 for the node's size, less 2 for the root voxel shift, less 6 for the 64 cells, gives
        // level 4. It is recorded for the box that is too wide and for the one outside as well, so
        // the encounter is counted whether or not the box is tested.
        EXPECT_EQ(d.stats.minEncounteredLod, 12 - 2 - 6) << c.what;
        EXPECT_EQ(d.stats.fullyTested, c.fullyTested) << c.what;
        EXPECT_EQ(d.stats.negligible, 0u) << c.what;
    }
    // Unbound, disabled, no layers, no stream.
    d.source = nullptr;
    EXPECT_EQ(d.GetVoxelFromRAtom(node, cases[0].box, negligible), -1);
    // The source is still null here, so the result 0 instead of -1 shows that the enabled switch
    // is looked at before the source.
    d.enabled = 0;
    EXPECT_EQ(d.GetVoxelFromRAtom(node, cases[0].box, negligible), 0);
    d.enabled = 1;
    d.source = &source;
    d.layerCount = 0;
    EXPECT_EQ(d.GetVoxelFromRAtom(node, cases[0].box, negligible), -2);
    d.layerCount = 1;
    d.stream = nullptr;
    EXPECT_EQ(d.GetVoxelFromRAtom(node, cases[0].box, negligible), -3);
}

TEST_F(Detector, StoredStatesAndTheirVoxels) {
    // Floor at z = 10, 32 x 32 cells, facing up, texel (0, 0) of tsegm 0.
    const std::uint64_t floor = std::uint64_t(10u << 12 | 31u << 19 | 0u << 24 | 1u << 26) | std::uint64_t(31u << 26) << 32;
    // In the gelm word above, z sits at bit 12 and both extents are stored less one, so 31 means
    // 32 cells. The texel's lowest byte is red: 0x99 is 153, and 153 / 255 is 0.6.
    Store(0x00336699u, floor);
    RAtomChangeDetector::StateView view;
    ASSERT_EQ(d.FindRAtomState(node, view), 0);
    ASSERT_NE(view.state, nullptr);
    RAtomChangeDetector::Voxel v;
    // Cell (3, 4) lies within the 32 x 32 floor. The first position is on its plane at z = 10, the
    // second one cell above it.
    const std::int32_t on[3] = {3, 4, 10}, off[3] = {3, 4, 11};
    EXPECT_EQ(d.GetVoxelFromGChunks(view, on, v), 0);
    EXPECT_EQ(v.exists, 1);
    EXPECT_FLOAT_EQ(v.colour[0], 0x99 / 255.0f);
    // A cell without a voxel is a normal answer: the call returns 0 and reports the absence in
    // exists. The same v is used again, so the 1 from the previous call must be overwritten.
    EXPECT_EQ(d.GetVoxelFromGChunks(view, off, v), 0);
    EXPECT_EQ(v.exists, 0);
    bool negligible = true;
    d.ResetStats(0, false);
    // Divided by the cell size of 64, this box lies in cell (3, 4, 10), the covered cell asked for
    // directly above. A voxel there makes the atom not negligible.
    EXPECT_EQ(d.GetVoxelFromRAtom(node, AABBi::Make(200, 260, 640, 210, 270, 650), negligible), 0);
    EXPECT_FALSE(negligible);
    EXPECT_EQ(d.stats.fullyTested, 1u);
    // Gelms still in atlas form (segment past the state's tsegms).
    coder.timelineMan.Clear(coder.Pool());
    // The high word now names segment 9 while the state holds one tsegm, so there are no texels to
    // read and the call reports -4 instead of a voxel.
    Store(1, floor | std::uint64_t(9u << 12) << 32);
    EXPECT_EQ(d.GetVoxelFromRAtom(node, AABBi::Make(200, 260, 640, 210, 270, 650), negligible), -4);
}

// Records the detector's debug drawing: lines by colour, their lifetimes, texts.
struct DrawRecorder final : DebugDraw {
    // Colours are compared as exact floats, so lines share a count only if all three components
    // are identical. That works for the pure blue and green and for the voxel's colour, which is
    // the same for all lines of its face.
    std::map<std::array<float, 3>, int> lines;
    std::set<std::uint32_t> lifetimes;
    std::vector<std::string> texts;
    void Line(const float*, const float*, const float* c, const float*, float, std::uint32_t flags) override {
        ++lines[{c[0], c[1], c[2]}];
        lifetimes.insert(flags);
    }
    void Text(const float*, float, const char* text, std::uint32_t) override { texts.emplace_back(text); }
};

TEST_F(Detector, DebugDrawingShowsTheBoxTheQuadAndTheVoxel) {
    // Floor at z = 10, 32 x 32 cells, facing up, texel (0, 0) of tsegm 0.
    const std::uint64_t floor = std::uint64_t(10u << 12 | 31u << 19 | 0u << 24 | 1u << 26) | std::uint64_t(31u << 26) << 32;
    Store(0x00336699u, floor);
    const std::array<float, 3> blue{0, 0, 1}, green{0, 1, 0};
    // The two boxes differ in height alone: 640 / 64 is cell 10, on the floor, and 704 / 64 is
    // cell 11, just above it.
    const AABBi onFloor = AABBi::Make(200, 260, 640, 210, 270, 650), above = AABBi::Make(200, 260, 704, 210, 270, 714);
    const struct {
        const char* what;
        bool drawing, sink;
        AABBi box;
        int blueLines, greenLines, voxelLines;
    } cases[] = {
        {"drawing off", false, true, onFloor, 0, 0, 0},
        {"drawing on without a sink", true, false, onFloor, 0, 0, 0},
        {"a covered cell: box, quad and face", true, true, onFloor, 12, 4, 6},
        {"a cell nothing covers: the box alone", true, true, above, 12, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DrawRecorder rec;
        d.debugDraw = c.drawing ? 1 : 0;
        // The sink points at a recorder that lives for one pass of the loop. It is replaced in
        // each pass and cleared after the last, so the detector is not left with a dangling
        // pointer.
        d.sink = c.sink ? &rec : nullptr;
        d.ResetStats(0, false);
        bool negligible = true;
        EXPECT_EQ(d.GetVoxelFromRAtom(node, c.box, negligible), 0);
        // Indexing the map adds a zero entry for a colour that was never drawn. This does not
        // disturb the count of other colours below, which skips blue and green.
        EXPECT_EQ(rec.lines[blue], c.blueLines);
        EXPECT_EQ(rec.lines[green], c.greenLines);
        int others = 0;  // the face's lines, in the voxel's colour
        for (const auto& [colour, n] : rec.lines)
            if (colour != blue && colour != green) {
                others += n;
                EXPECT_NEAR(colour[0], 0x99 / 255.0f, 1e-6f);
                EXPECT_NEAR(colour[2], 0x33 / 255.0f, 1e-6f);
            }
        EXPECT_EQ(others, c.voxelLines);
        if (c.blueLines > 0) {
            EXPECT_EQ(rec.lifetimes, (std::set<std::uint32_t>{180000u}));
        }
        // The label appears once, and just where a voxel was found. Its number is the level from
        // the statistics, 12 - 2 - 6 = 4.
        EXPECT_EQ(rec.texts, c.greenLines > 0 ? std::vector<std::string>{"LOD 4"} : std::vector<std::string>{});
    }
    d.sink = nullptr;
}

TEST_F(Detector, StatisticsPrintOnlyWhenAsked) {
    yq::test::LogCapture log;
    d.ResetStats(0, false);
    d.stats.Print();
    EXPECT_FALSE(log.Contains("Stats 1"));
    // The second argument of ResetStats switches printing on. Fresh statistics hold 1000 as the
    // smallest level and -1 as the largest, so that the first real level replaces both, and
    // averages over zero atoms print as 0.0.
    d.ResetStats(0, true);
    d.stats.Print();
    EXPECT_TRUE(log.Contains("Stats 1: totalEfficiency 0.0%, negligibleRaCnt 0, min/maxNegligibleLodIdx (1000,-1), "
                             "avgTestedVoxelCntPerNegligibleRa 0.0"));
    EXPECT_TRUE(log.Contains("Stats 2: fullyTestedRaCnt 0, avgTestedVoxelCntPerRa 0.0, encounteredRaCnt 0, "
                             "min/maxEncounteredLodIdx (1000,-1)"));
}

TEST(DetectorTexels, FormatsAndPalettes) {
    std::uint64_t block = 0;
    // c0 = pure red (0xF800) > c1 = pure blue (0x001F): four colours; texel (1, 0) code 2.
    block = 0xF800u | 0x001Fu << 16 | std::uint64_t(2u << 2) << 32;
    // The low 32 bits hold the two 565 colours and the high 32 bits the 2-bit codes, so texel (1,
    // 0) has its code at bit 2 of the high word. Code 2 mixes three parts of c0 with one of c1: (3
    // * 248 + 0) >> 2 = 186, about 0.73. A two-thirds mix would give about 0.65 and fail the
    // tolerance.
    auto v = RAtomChangeDetector::ReadTSegmVoxel(2, 4, reinterpret_cast<const std::uint8_t*>(&block), 8, 1, 0);
    EXPECT_EQ(v.exists, 1);
    EXPECT_NEAR(v.colour[0], float((3 * 0xF8 + 0) >> 2) / 255.0f, 0.01f);
    // Three-colour mode, code 3: no voxel; a zero block: no voxel.
    block = 0x001Fu | 0xF800u << 16 | std::uint64_t(3u) << 32;
    // Here c0 is smaller than c1, which selects the three-colour mode, and code 3 then means
    // transparent.
    EXPECT_EQ(RAtomChangeDetector::ReadTSegmVoxel(2, 4, reinterpret_cast<const std::uint8_t*>(&block), 8, 0, 0).exists, 0);
    block = 0;
    EXPECT_EQ(RAtomChangeDetector::ReadTSegmVoxel(2, 4, reinterpret_cast<const std::uint8_t*>(&block), 8, 0, 0).exists, 0);
    const std::uint32_t rgba[2] = {0, 0x0000FF00u};
    // In the plain RGBA format a word of zero means no voxel. The second word has 0xFF in byte 1,
    // so its green is 1.0.
    EXPECT_EQ(RAtomChangeDetector::ReadTSegmVoxel(0, 2, reinterpret_cast<const std::uint8_t*>(rgba), 8, 0, 0).exists, 0);
    v = RAtomChangeDetector::ReadTSegmVoxel(0, 2, reinterpret_cast<const std::uint8_t*>(rgba), 8, 1, 0);
    EXPECT_EQ(v.exists, 1);
    EXPECT_FLOAT_EQ(v.colour[1], 1.0f);
    // Row 1 of a two-texel-wide image starts at byte 8, exactly the size of the buffer. The answer
    // has to be an absent voxel, without a read past the end.
    EXPECT_EQ(RAtomChangeDetector::ReadTSegmVoxel(0, 2, reinterpret_cast<const std::uint8_t*>(rgba), 8, 0, 1).exists, 0)
        << "outside the buffer";
}

TEST(DetectorTexels, PbrTexelsAreDecodedWithTheirMaterial) {
    // Dielectric: red5 = 31, green5 = 0, blue5 = 31, roughness 3, normal 9.
    const std::uint32_t words[3] = {0, 31u << 16 | 31u << 26 | 3u << 13 | 9u,
                                    1u << 31 | 17u << 18 | 5u << 14 | 300u};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
    EXPECT_EQ(RAtomChangeDetector::ReadTSegmVoxel(1, 3, bytes, 12, 0, 0).exists, 0);
    auto v = RAtomChangeDetector::ReadTSegmVoxel(1, 3, bytes, 12, 1, 0);
    EXPECT_EQ(v.exists, 1);
    EXPECT_EQ(v.format, 1);
    // A dielectric has no palette entry, which is written as -1 both in the voxel and in its pbr
    // part.
    EXPECT_EQ(v.material, -1);
    EXPECT_EQ(v.colour[0], 1.0f);
    EXPECT_EQ(v.colour[1], 0.0f);
    EXPECT_EQ(v.colour[2], 1.0f);
    EXPECT_EQ(v.pbr.material, -1);
    EXPECT_EQ(v.pbr.weight, 1.0f);
    EXPECT_EQ(v.pbr.roughnessCode, 3);
    EXPECT_EQ(v.pbr.normalIndex, 9);
    // Metal: palette entry 17, level 1 of the metal whose entries start at 16; its
    // colour is the entry's second colour word.
    v = RAtomChangeDetector::ReadTSegmVoxel(1, 3, bytes, 12, 2, 0);
    EXPECT_EQ(v.exists, 1);
    // The voxel's material is the first entry of the metal, 16, while pbr.material keeps the exact
    // entry, 17. Code 5 of the four roughness bits gives 5 / 15, one third.
    EXPECT_EQ(v.material, 16);
    EXPECT_EQ(v.pbr.material, 17);
    EXPECT_EQ(v.pbr.roughnessCode, 5);
    EXPECT_FLOAT_EQ(v.pbr.roughness, 1.0f / 3.0f);
    EXPECT_EQ(v.pbr.normalIndex, 300);
    // The expected colour is taken from the table itself, so the test checks which entry and word
    // are used and not the palette's values.
    const std::uint32_t second = YQ_VOLUME_MAT::gPbrMatTable.colors[17].second;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.colour[i], float((second >> (8 * i)) & 0xFFu) / 255.0f) << i;
}

// --- wheel shape map ------------------------------------------------------------------

class Wheel : public ::testing::Test {
protected:
    // With 16 columns around the axis and 8 rows over a height of 80, a column is 22.5 degrees and
    // a row 10 units. Height 0 is the middle of the span and falls in row 4; height 30 falls in
    // row 7, from (30 + 40) / 10.
    void SetUp() override {
        ASSERT_TRUE(m.Create(16, 8));
        m.distanceUnit = 10;
        m.heightSpan = 80;
    }
    WheelShapeMap m;
    const std::int32_t o[3] = {0, 0, 0};
};

TEST_F(Wheel, SamplingKeepsTheLargestDistance) {
    const struct {
        const char* what;
        std::int32_t s[3];
        std::int32_t col, row;
        int value;
    } cases[] = {
        {"closer than one unit stores 1", {0, 5, 0}, 8, 4, 1},
        {"beyond 255 units stores 255", {0, 9000, 0}, 8, 4, 255},
        {"a smaller distance does not overwrite", {0, 500, 0}, 8, 4, 255},
        {"straight above the axis changes nothing", {0, 0, 30}, 8, 7, 0},
        {"the far side of the y axis clamps to the last column", {0, -50, 0}, 15, 4, 5},
        {"the +x side", {50, 0, 0}, 12, 4, 5},
    };
    for (const auto& c : cases) {
        // The cases share one map and depend on their order: the 50 units of the third must meet
        // the 255 stored by the second. A distance of 5 is less than one unit but stores 1, to
        // differ from the 0 of an untouched cell.
        SampleIntoMap(m, c.s, o, 0);
        EXPECT_EQ(m.Level(0, c.col, c.row), c.value) << c.what;
    }
}

TEST_F(Wheel, DilationWrapsColumnsNotRows) {
    m.Level(0, 0, 0) = 9;
    // Columns are angles, so column 15 is next to column 0. Rows are heights with a real top and
    // bottom, so row 7 must not receive the value from row 0.
    DilateMap(m, 1, 0);
    EXPECT_EQ(m.Level(0, 15, 0), 9) << "wraps to the last column";
    EXPECT_EQ(m.Level(0, 1, 0), 9);
    EXPECT_EQ(m.Level(0, 0, 1), 9);
    EXPECT_EQ(m.Level(0, 0, 7), 0) << "rows do not wrap";
    EXPECT_EQ(m.Level(0, 0, 8), 0) << "the extra rows stay";
}

TEST_F(Wheel, PyramidColumnMaximaAndProfile) {
    for (std::int32_t x = 0; x < 16; ++x) m.Level(0, x, 3) = 50;
    m.Level(0, 5, 6) = 70;
    const std::vector<std::uint8_t> before(m.Texels().begin(), m.Texels().end());
    DownsampleMap(m, 0);
    // The whole texel store is compared, so a write to any level by this call would be noticed.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), m.Texels().begin(), m.Texels().end()))
        << "level 0 has no level above it";
    // The levels must be built in rising order, since each is reduced from the one before. The row
    // just below a level's own rows takes the column maxima: row 8 for level 0.
    for (int l = 0; l < 4; ++l) {
        DownsampleMap(m, l);
        ColumnMaxRow(m, l);
    }
    // The 70 at (5, 6) moves to (5 >> 1, 6 >> 1) = (2, 3), because reduction keeps the largest
    // value and not an average.
    EXPECT_EQ(m.Level(1, 2, 3), 70);
    EXPECT_EQ(m.Level(0, 5, 8), 70);
    EXPECT_EQ(m.Level(0, 0, 8), 50);
    EXPECT_EQ(m.Level(3, 0, m.levels[3].height), 70);
    for (int l = 0; l < 4; ++l) AngularFilterRow(m, l, 100);
    // Level 0 filters its own columns (all coarser widths are within the limit): a quarter
    // circle of 4 columns each side, the 70 of column 5 seen at 70 cos(k pi / 9) from
    // k columns away, the uniform 50 everywhere else.
    const int expected[16] = {50, 50, 50, 53, 65, 70, 65, 53, 50, 50, 50, 50, 50, 50, 50, 50};
    // The products are cut off, not rounded: 70 cos 20 degrees is 65.8 and gives 65, and 70 cos 40
    // degrees is 53.6 and gives 53. At three columns 70 cos 60 degrees is 35, below the 50 already
    // there, so 50 stays.
    for (std::int32_t x = 0; x < 16; ++x) EXPECT_EQ(m.Level(0, x, 9), expected[x]) << x;
}

TEST_F(Wheel, DumpsOnlyAtHighVerbosity) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "wheel_dump_test";
    // Removes what an interrupted earlier run may have left, since a stale file would make the
    // existence check pass.
    std::filesystem::remove_all(dir);
    // Verbosity 3 is one below the threshold: nothing is written and the returned path is empty.
    // The other 3 is the number that starts the file name, padded to two digits.
    EXPECT_EQ(DumpWheelShapeMap(m, dir.string(), 3, "raw", 3), "");
    const std::string path = DumpWheelShapeMap(m, dir.string(), 3, "raw", 4);
    EXPECT_EQ(path, (dir / "data" / "temp" / "wheel_shape" / "03_raw.bmp").string());
    ASSERT_TRUE(std::filesystem::exists(path));
    // One byte a texel over a grey palette: header and palette, then the rows.
    EXPECT_EQ(std::filesystem::file_size(path), 1078u + std::uintmax_t(m.rows) * std::uintmax_t((m.stride + 3) & ~3));
    std::filesystem::remove_all(dir);
}

}  // namespace
