// Voxel scene files: a layer set saved and loaded back with each encoding, the
// format's example stream byte for byte, and crafted files refused.

#include "Database/LayerManager.h"
#include "Database/Private/ImportExport/KqEncExporter.h"
#include "Database/Private/ImportExport/KqEncVSceneImporter.h"
#include "Database/Private/ImportExport/VoxelSceneFormat.h"
#include "kq_t/TLogStream.h"
#include "../DbTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <functional>
#include <random>

namespace {

using namespace yq::database;

struct Bytes {
    std::vector<std::uint8_t> b;
    void U32(std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i))); }
    void U16(std::uint16_t v) { for (int i = 0; i < 2; ++i) b.push_back(std::uint8_t(v >> (8 * i))); }
    void U64(std::uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i))); }
    void F32(float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Text(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) b.push_back(std::uint8_t(s[i]));
    }
    void Pair(std::uint32_t t, std::uint32_t v) { U32(t); U32(v); }
    void Fill(std::uint8_t v, int n) { b.insert(b.end(), std::size_t(n), v); }
};

// The format's example: two templates, one 1-bit layer "bedrock mask" with one BT at
// (5, 0, -1) that uses template 1.
Bytes ExampleStream() {
    Bytes s;
    s.Text("KQSCENE\0", 8);
    s.U32(1); s.F32(1.0f);
    s.Text("KQVMAN\0\0", 8);
    s.U32(1); s.F32(1.0f);
    s.Pair(2, 3); s.Pair(3, 2);
    s.Pair(4, 2); s.Pair(5, 0); s.U32(6); s.Fill(0, 64);
    s.Pair(4, 2); s.Pair(5, 1); s.U32(6); s.Fill(0xFF, 64);
    s.Text("VMA<", 4);
    s.Text("VLQKN\0\0\0", 8);
    s.U32(1); s.F32(1.0f);
    s.Text("VLAYER\0\0", 8);
    s.U32(2); s.F32(1.0f);
    s.Pair(3, 1);
    s.Pair(5, 12); s.Text("bedrock mask", 12);
    s.Pair(6, 1); s.Pair(7, 4); s.Pair(8, 10); s.Pair(9, 0); s.Pair(10, 3);
    s.Text("KQVLOD\0\0", 8);
    s.Pair(1, 2); s.Pair(2, 0); s.Pair(3, std::uint32_t(-2)); s.Pair(6, 2);
    s.U32(10); s.U64(PackBtPosition({4, 0, -2})); s.U16(0x0400); s.U32(1);
    s.Text("VLO<", 4); s.Text("VLA<", 4); s.Text("VLM<", 4); s.Text("FIL<", 4);
    return s;
}

int Import(LayerManager& m, const std::string& path, ImportSettings settings = {}) {
    KqEncVSceneImporter importer(m, settings, nullptr);
    return importer.ImportFile(path, nullptr);
}

TEST(VoxelScene, ExampleStreamImportsAndExportsByteForByte) {
    yq::test::DbTempDir dir;
    const Bytes ex = ExampleStream();
    yq::test::WriteAll(dir / "ex.kq", ex.b);
    auto m = LayerManager::CreateInMemory(13);
    ASSERT_EQ(Import(*m, dir / "ex.kq"), 0);
    Layer* layer = m->FindLayer("bedrock mask", 0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->GetKind(), 10u);
    EXPECT_EQ(layer->paramA, 1u);
    EXPECT_EQ(layer->paramB, 4u);
    ASSERT_EQ(layer->GetLodCount(), 1u);
    EXPECT_EQ(layer->GetLod(0)->voxelShift, 11u);
    ReadBtRef bt = layer->GetReadBt(0, {5, 0, -1});
    EXPECT_TRUE(bt.IsBlockOne());
    EXPECT_EQ(m->GetBlockStore()->GetConstantCount(), 2u);

    ExportSettings plain;
    plain.encoding = 0;
    ASSERT_EQ(KqIEKqExportVScene(*m, dir / "out.kq", &plain), 0);
    EXPECT_EQ(yq::test::ReadAll(dir / "out.kq"), ex.b);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.kq~"));
}

TEST(VoxelScene, LayerSetsRoundTripWithEveryEncoding) {
    yq::test::DbTempDir dir;
    auto src = LayerManager::CreateInMemory(13);
    const auto id = src->AddLayer();
    Layer* a = src->GetLayer(std::int32_t(id));
    a->name = "colour";
    a->SetKind(14, true);
    a->paramA = 1;
    a->paramB = 4;
    a->AddLod(3, 13);
    a->AddNextLod();
    for (int i = 0; i < 3000; ++i) {
        BtRef h = a->GetBt(std::uint32_t(i % 2), {i % 37 - 18, i / 37 - 40, (i * 7) % 23});
        std::uint8_t* d = h.GetWriteData();
        for (int k = 0; k < 64; ++k) d[k] = std::uint8_t(i * 13 + k * (i % 5));
        if (i % 3 == 0) h.SetValue(std::uint8_t(i % 250 + 1));
    }
    {
        BtRef h = a->GetBt(0, {100, 100, 100});
        bool created;
        h.SetBlockIndex(1, false, &created); // a template BT
    }
    const auto skipped = src->AddLayer(); // parameter B 0: not written
    src->GetLayer(std::int32_t(skipped))->name = "scratch";
    for (std::uint32_t encoding : {0u, 2u, 3u}) {
        ExportSettings s;
        s.encoding = encoding;
        s.blockSize = 64 << 10; // many blocks
        const std::string path = dir / ("scene" + std::to_string(encoding) + ".kq").c_str();
        ASSERT_EQ(KqIEKqExportVScene(*src, path, &s), 0) << encoding;
        // With the automatic actions of version 1.0 files, and with the file's own
        // ([1, 2] and [6, 2]: levels and BTs set).
        for (std::uint32_t options : {3u, 0u}) {
            ImportSettings settings;
            settings.options = options;
            auto dst = LayerManager::CreateInMemory(13);
            ASSERT_EQ(Import(*dst, path, settings), 0) << encoding << " " << options;
            EXPECT_EQ(dst->GetLayerCount(), 1u);
            Layer* b = dst->FindLayer("colour", 0);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->GetKind(), 14u);
            EXPECT_EQ(b->bitsCode, 4u);
            ASSERT_EQ(b->GetLodCount(), 2u);
            EXPECT_EQ(b->GetLod(1)->voxelShift, 14u);
            for (std::uint32_t l = 0; l < 2; ++l) {
                EXPECT_EQ(b->GetBtCount(l), a->GetBtCount(l)) << encoding;
                for (auto it = a->ReadBtIterator(l, false); it.IsValid(); it.Next()) {
                    ReadBtRef r = b->GetReadBt(l, it.GetBtPos());
                    ASSERT_TRUE(r.Exists());
                    EXPECT_EQ(std::memcmp(r.GetReadData(), it.GetReadData(), 64), 0);
                    EXPECT_EQ(r.GetValue(), it.GetValue());
                }
            }
            EXPECT_TRUE(b->GetReadBt(0, {100, 100, 100}).IsBlockOne());
        }
    }
}

TEST(VoxelScene, ExportOptionsAndIncompressibleBlocks) {
    yq::test::DbTempDir dir;
    auto src = LayerManager::CreateInMemory(13);
    std::mt19937 rng(9);
    const char* names[] = {"b0", "b1", "b3", "b4"};
    const std::uint32_t paramB[] = {0, 1, 3, 4};
    for (int k = 0; k < 4; ++k) {
        Layer* l = src->GetLayer(std::int32_t(src->AddLayer()));
        l->name = names[k];
        l->paramB = paramB[k];
        l->AddLod(3, 13);
        l->AddNextLod();
        l->AddNextLod();
        for (std::uint32_t lod = 0; lod < 3; ++lod)
            for (int i = 0; i < 50; ++i) {
                BtRef h = l->GetBt(lod, {i, 0, 0});
                std::uint8_t* d = h.GetWriteData();
                for (int b = 0; b < 64; ++b) d[b] = std::uint8_t(rng()); // incompressible
            }
    }
    ExportSettings s;
    s.encoding = 3;
    s.firstLodWithData = 1;
    s.lastLodWithData = 1;
    ASSERT_EQ(KqIEKqExportVScene(*src, dir / "o.kq", &s), 0);
    const auto bytes = yq::test::ReadAll(dir / "o.kq");
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("NOEN"), std::string::npos); // stored: compression gained too little
    auto dst = LayerManager::CreateInMemory(13);
    ASSERT_EQ(Import(*dst, dir / "o.kq"), 0);
    EXPECT_EQ(dst->FindLayer("b0", 0), nullptr); // parameter B 0: not written
    ASSERT_NE(dst->FindLayer("b1", 0), nullptr);
    EXPECT_EQ(dst->FindLayer("b1", 0)->GetLodCount(), 0u); // header only
    ASSERT_EQ(dst->FindLayer("b3", 0)->GetLodCount(), 3u);
    EXPECT_EQ(dst->FindLayer("b3", 0)->GetBtCount(1), 0u); // levels without BT records
    Layer* b4 = dst->FindLayer("b4", 0);
    EXPECT_EQ(b4->GetBtCount(0), 0u);
    EXPECT_EQ(b4->GetBtCount(1), 50u);
    EXPECT_EQ(b4->GetBtCount(2), 0u);
}

TEST(VoxelScene, OlderTwoFileFormLoadsIntoOneLayerSet) {
    yq::test::DbTempDir dir;
    Bytes vman;
    vman.Text("KQSCENE\0", 8);
    vman.U32(1); vman.F32(1.0f);
    vman.Text("KQVMAN\0\0", 8);
    vman.Pair(2, 3);
    vman.U32(7); vman.U32(0); vman.U32(3); // templates 0 to 2 in one record
    vman.Fill(0, 64); vman.Fill(0xFF, 64); vman.Fill(0x33, 64);
    vman.Text("VMA<", 4);
    vman.Text("FIL<", 4);
    Bytes lay;
    lay.Text("KQSCENE\0", 8);
    lay.U32(1); lay.F32(1.0f);
    lay.Text("VLQKN\0\0\0", 8);
    lay.Text("VLAYER\0\0", 8);
    lay.Pair(5, 5); lay.Text("stone", 5);
    lay.Pair(8, 13); lay.Pair(9, 3);
    lay.Text("KQVLOD\0\0", 8);
    lay.Pair(2, 0); lay.Pair(3, 0);
    lay.U32(7); lay.U64(PackBtPosition({-3, 2, 1}));
    lay.U32(11); lay.b.push_back(9); // value of the next BT
    lay.U32(8); lay.Fill(0x42, 64);
    lay.Text("VLO<", 4); lay.Text("VLA<", 4); lay.Text("VLM<", 4); lay.Text("FIL<", 4);
    yq::test::WriteAll(dir / "vmanbtt.kq", vman.b);
    yq::test::WriteAll(dir / "vlayman.kq", lay.b);
    auto m = LayerManager::CreateInMemory(13);
    ASSERT_TRUE(m->LoadVoxelSceneFile(dir / "vmanbtt.kq"));
    ImportResult result;
    ImportSettings settings;
    settings.contentBoxLayer = 0;
    ASSERT_TRUE(m->LoadVoxelSceneFile(dir / "vlayman.kq", &settings, &result));
    EXPECT_EQ(m->GetBlockStore()->GetConstantCount(), 3u);
    Layer* stone = m->FindLayer("stone", 0);
    ASSERT_NE(stone, nullptr);
    EXPECT_EQ(stone->bitsCode, 3u);
    ReadBtRef r = stone->GetReadBt(0, {-3, 2, 1});
    ASSERT_TRUE(r.Exists());
    EXPECT_EQ(r.GetReadData()[0], 0x42);
    EXPECT_EQ(r.GetValue(), 9);
    // The BT's extent in voxel coordinates: BT shift 3 + 13.
    EXPECT_EQ(result.contentBox.min.x, -3 << 16);
    EXPECT_EQ(result.contentBox.max.x, -2 << 16);
    EXPECT_EQ(result.contentBox.max.z, 2 << 16);
    EXPECT_FALSE(m->LoadVoxelSceneFile(dir / "missing.kq"));
}

std::string gLegacyText;
void CaptureLegacy(const char* text) { gLegacyText += text; }

struct LegacyCapture {
    LegacyCapture() {
        gLegacyText.clear();
        LegacyLog().SetCallback(&CaptureLegacy);
        LegacyLog().SetCallbackOutput(true);
    }
    ~LegacyCapture() {
        LegacyLog().SetCallbackOutput(false);
        LegacyLog().SetCallback(&TLogStream::NullCallback);
    }
};

// The manager's entry points through the abstract layer set: save, load back, timing
// and the texts the legacy log stream carries for success and failure.
TEST(VoxelScene, ManagerEntryPointsReportOnTheLegacyLog) {
    yq::test::DbTempDir dir;
    auto m = LayerManager::CreateInMemory(13);
    ILayerManager& set = *m;
    ILayer* layer = set.GetLayer(std::int32_t(set.AddLayer()));
    ASSERT_NE(layer, nullptr);
    m->GetLayer(0)->name = "rock";
    m->GetLayer(0)->paramB = 4; // written with its BTs
    layer->SetKind(1, true);
    layer->AddLod(3, 13);
    layer->GetBt(0, {1, 2, 3}).GetWriteData()[5] = 0x81;
    float seconds = -1;
    ASSERT_TRUE(m->SaveVoxelSceneFile(dir / "s.kq", nullptr, &seconds));
    EXPECT_GE(seconds, 0.0f);
    EXPECT_FALSE(m->SaveVoxelSceneFile(dir / "no/such/folder/s.kq"));

    auto back = LayerManager::CreateInMemory(13);
    {
        LegacyCapture capture;
        ImportResult result;
        result.loadSeconds = -1;
        ASSERT_TRUE(back->LoadVoxelSceneFile(dir / "s.kq", nullptr, &result));
        EXPECT_GE(result.loadSeconds, 0.0f);
        EXPECT_NE(gLegacyText.find("Loading from disk done in "), std::string::npos) << gLegacyText;
        EXPECT_NE(gLegacyText.find("s. Read "), std::string::npos) << gLegacyText;
        EXPECT_NE(gLegacyText.find(" read ops ("), std::string::npos);
        EXPECT_EQ(gLegacyText.find("failed with error code"), std::string::npos);
    }
    ILayer* loaded = static_cast<ILayerManager&>(*back).FindLayer("rock", 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetReadBt(0, {1, 2, 3}).GetReadData()[5], 0x81);
    {
        LegacyCapture capture;
        const std::string missing = dir / "missing.kq";
        EXPECT_FALSE(back->LoadVoxelSceneFile(missing));
        EXPECT_NE(gLegacyText.find("Importing from " + missing + " failed with error code -1\n"), std::string::npos)
            << gLegacyText;
        EXPECT_NE(gLegacyText.find("Loading from disk done in "), std::string::npos);
    }
}

// A one-layer scene whose level record starts with the given pairs.
Bytes LevelScene(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
    Bytes s;
    s.Text("KQSCENE\0", 8);
    s.Pair(1, 0x40000000u); // version 2.0: the record's own actions hold
    s.Text("VLQKN\0\0\0", 8);
    s.Text("VLAYER\0\0", 8);
    s.Pair(5, 5); s.Text("stone", 5);
    s.Pair(9, 3);
    s.Text("KQVLOD\0\0", 8);
    for (auto [t, v] : pairs) s.Pair(t, v);
    s.Text("VLO<", 4); s.Text("VLA<", 4); s.Text("VLM<", 4); s.Text("FIL<", 4);
    return s;
}

// Level set-up refusals and notes carry their texts on the legacy log stream.
TEST(VoxelScene, LevelSetUpTexts) {
    yq::test::DbTempDir dir;
    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {{{1, 7}, {2, 0}, {3, 0}}, "ERROR: unsupported action 7 on LOD #0!", false},
        {{{1, 1}, {2, 0}, {3, 0}},
         "ERROR: Cannot add volume LOD #0 or LOD with voxel mSDP 0 respectively; operation not supported yet!", false},
        {{{1, 3}, {2, 4}, {3, 0}}, "WARN: Cannot modify LOD #4, lod hasn't been set up properly!", false},
        {{{1, 3}, {2, 0xFFFFFFFFu}, {3, 2}}, "ERROR: cannot access LOD #4294967295/LOD with mSDP=2 to be modified!",
         false},
        // No index given: the same search, the same text.
        {{{1, 3}, {3, 2}}, "ERROR: cannot access LOD #4294967295/LOD with mSDP=2 to be modified!", false},
        {{{1, 2}, {2, 5}, {3, 0}},
         "ERROR: (printed ~1x in 5) LOD index 5 is not following a zero based sequence or LOD already exists "
         "(layer lodC=0)",
         false},
        {{{1, 2}, {2, 5}, {3, 0}}, "or LOD with voxel metre POW 0 respectively; previous LOD not set!", false},
        {{{1, 2}, {2, 0}, {3, 0}, {1, 0}, {2, 0}, {3, 1}},
         "Warning: (printed ~1x in 5) Lod 0 with mSDP=0 already exists, it will be cleared and overwritten with "
         "mSDP=1 (layer=\"stone\")",
         true},
    };
    for (const Case& c : cases) {
        yq::test::WriteAll(dir / "l.kq", LevelScene(c.pairs).b);
        auto m = LayerManager::CreateInMemory(13);
        LegacyCapture capture;
        const int r = Import(*m, dir / "l.kq");
        EXPECT_EQ(r >= 0, c.ok) << c.text;
        EXPECT_NE(gLegacyText.find(c.text), std::string::npos) << c.text << "\n" << gLegacyText;
    }
    // Modifying an existing level with another voxel size is refused.
    yq::test::WriteAll(dir / "l.kq", LevelScene({{1, 2}, {2, 0}, {3, 0}, {1, 3}, {2, 0}, {3, 1}}).b);
    auto m = LayerManager::CreateInMemory(13);
    LegacyCapture capture;
    EXPECT_LT(Import(*m, dir / "l.kq"), 0);
    EXPECT_NE(gLegacyText.find("WARN: Cannot modify LOD #0, branch not coded, yet: pre-existing lod sdp=13, incoming "
                               "lod spd=14!"),
              std::string::npos)
        << gLegacyText;
}

TEST(VoxelScene, ExportProgressTexts) {
    yq::test::DbTempDir dir;
    auto m = LayerManager::CreateInMemory(13);
    Layer* l = m->GetLayer(std::int32_t(m->AddLayer()));
    l->name = "a";
    l->paramB = 4;
    l->AddLod(3, 13);
    for (int i = 0; i < 64; ++i) l->GetBt(0, {i, 0, 0}).GetWriteData()[i] = 1;
    const std::string target = dir / "p.kq";
    for (std::uint32_t encoding : {2u, 3u}) {
        LegacyCapture capture;
        ExportSettings s;
        s.encoding = encoding;
        ASSERT_EQ(KqIEKqExportVScene(*m, target, &s), 0);
        // Each save has a file of its own beside the target: the target's name, "~" and letters.
        EXPECT_NE(gLegacyText.find("Saving to \"" + target + "~"), std::string::npos);
        EXPECT_NE(gLegacyText.find("\", will rename to \"" + target + "\" when done.\n"), std::string::npos);
        EXPECT_NE(gLegacyText.find("Renaming \"" + target + "~"), std::string::npos);
        EXPECT_NE(gLegacyText.find("\" to \"" + target + "\".\n"), std::string::npos);
        EXPECT_NE(gLegacyText.find("\nsource was "), std::string::npos);
        if (encoding == 2) {
            EXPECT_NE(gLegacyText.find("LZMA Block: src,dst used/size -> src,dst used/size: "), std::string::npos);
            // The first save made the file the second one replaces.
            EXPECT_EQ(gLegacyText.find("Removing previous"), std::string::npos);
        } else {
            EXPECT_NE(gLegacyText.find("Removing previous \"" + target + "\".\n"), std::string::npos);
        }
    }
}

// A caller's open mode never writes to the file being loaded.
TEST(VoxelScene, WritingOpenModesAreRefused) {
    yq::test::DbTempDir dir;
    auto m = LayerManager::CreateInMemory(13);
    ASSERT_TRUE(m->SaveVoxelSceneFile(dir / "s.kq"));
    const auto bytes = yq::test::ReadAll(dir / "s.kq");
    for (const char* mode : {"w", "wb", "a", "r+", "rb+", ""}) {
        ImportSettings settings;
        settings.openMode = mode;
        auto back = LayerManager::CreateInMemory(13);
        EXPECT_FALSE(back->LoadVoxelSceneFile(dir / "s.kq", &settings)) << mode;
        EXPECT_EQ(yq::test::ReadAll(dir / "s.kq"), bytes) << mode;
    }
    ImportSettings settings;
    settings.openMode = "rb";
    EXPECT_TRUE(LayerManager::CreateInMemory(13)->LoadVoxelSceneFile(dir / "s.kq", &settings));
}

TEST(VoxelScene, SaveReplacesTheTargetOnlyWhenComplete) {
    yq::test::DbTempDir dir;
    auto m = LayerManager::CreateInMemory(13);
    yq::test::WriteAll(dir / "t.kq", {1, 2, 3});
    ASSERT_EQ(KqIEKqExportVScene(*m, dir / "t.kq", nullptr), 0);
    EXPECT_GT(yq::test::ReadAll(dir / "t.kq").size(), 3u);
    EXPECT_NE(KqIEKqExportVScene(*m, dir / "missing/t.kq", nullptr), 0);
    EXPECT_NE(KqIEKqExportVScene(*m, std::string(2000, 'a'), nullptr), 0);
}

// Links planted under the target's name (to a file elsewhere, to nothing) are replaced
// by the saved file, never written through.
TEST(VoxelScene, ASaveNeverWritesThroughALink) {
    yq::test::DbTempDir dir, elsewhere;
    auto m = LayerManager::CreateInMemory(13);
    yq::test::WriteAll(elsewhere / "victim.kq", {1, 2, 3});
    for (const std::string& target : {elsewhere / "victim.kq", elsewhere / "made.kq"}) {
        std::filesystem::remove(dir / "t.kq");
        std::filesystem::create_symlink(target, dir / "t.kq");
        ASSERT_EQ(KqIEKqExportVScene(*m, dir / "t.kq", nullptr), 0) << target;
        EXPECT_FALSE(std::filesystem::is_symlink(dir / "t.kq")) << target;
        EXPECT_GT(yq::test::ReadAll(dir / "t.kq").size(), 3u) << target;
    }
    EXPECT_EQ(yq::test::ReadAll(elsewhere / "victim.kq"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "made.kq"));
}

// ---- saves that crash, fill the disk or run side by side ---------------------------

// A layer set whose BT bytes depend on a seed.
std::unique_ptr<LayerManager> SeededSet(int seed) {
    auto m = LayerManager::CreateInMemory(13);
    Layer* l = m->GetLayer(std::int32_t(m->AddLayer()));
    l->name = "seeded";
    l->paramB = 4;
    l->AddLod(3, 13);
    std::mt19937 rng{std::uint32_t(seed)};
    for (int i = 0; i < 1500; ++i) {
        BtRef h = l->GetBt(0, {i % 23, i / 23, seed});
        std::uint8_t* d = h.GetWriteData();
        for (int k = 0; k < 64; ++k) d[k] = std::uint8_t(rng() % 7); // compresses, but not to nothing
    }
    return m;
}

ExportSettings SmallBlocks() {
    ExportSettings s;
    s.encoding = 2; // every LZMA block is a progress line: many places to stop
    s.blockSize = 8 << 10;
    return s;
}

// In a child: every piece of legacy log text is a point where the test may stop it.
void PointAtEveryLogLine(const char*) { yq::test::KilledChild::Point(); }

int ChildSave(LayerManager& m, const std::string& target) {
    LegacyLog().SetCallback(&PointAtEveryLogLine);
    LegacyLog().SetCallbackOutput(true);
    const ExportSettings s = SmallBlocks();
    const int r = KqIEKqExportVScene(m, target, &s);
    yq::test::KilledChild::Point(); // the save has returned
    return r == 0 ? 0 : 40;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SaveCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = dir / "scene.kq";
        oldSet = SeededSet(1);
        newSet = SeededSet(2);
        const ExportSettings s = SmallBlocks();
        ASSERT_EQ(KqIEKqExportVScene(*newSet, dir / "new.kq", &s), 0);
        newBytes = yq::test::ReadAll(dir / "new.kq");
        std::filesystem::remove(dir / "new.kq");
        ASSERT_EQ(KqIEKqExportVScene(*oldSet, target, &s), 0);
        oldBytes = yq::test::ReadAll(target);
        ASSERT_NE(oldBytes, newBytes);
    }
    // Whatever the target holds is a whole save, and it loads.
    std::string TargetState() {
        const auto b = yq::test::ReadAll(target);
        const std::string state = b == oldBytes ? "old" : b == newBytes ? "new" : "neither";
        if (state != "neither") {
            auto m = LayerManager::CreateInMemory(13);
            if (Import(*m, target) != 0) return state + " but unreadable";
        }
        return state;
    }
    yq::test::DbTempDir dir;
    std::string target;
    std::unique_ptr<LayerManager> oldSet, newSet;
    std::vector<std::uint8_t> oldBytes, newBytes;
};

TEST_F(SaveCrashTest, ASaveKilledAtAnyPointLeavesTheOldOrTheNewFile) {
    std::uint64_t points = 0;
    {
        yq::test::KilledChild child(0, [&] { return ChildSave(*newSet, target); });
        ASSERT_FALSE(child.Run());
        ASSERT_EQ(child.ExitCode(), 0);
        points = child.Passed();
        EXPECT_EQ(TargetState(), "new");
    }
    ASSERT_GT(points, 10u);
    // Every piece of text is a point; about a hundred spread evenly over the save
    // (the last one, after the save returned, among them) cover each of its steps.
    const std::uint64_t step = std::max<std::uint64_t>(1, points / 100);
    std::set<std::string> seen;
    for (std::uint64_t k = (points - 1) % step + 1; k <= points; k += step) {
        yq::test::WriteAll(target, oldBytes);
        {
            yq::test::KilledChild child(k, [&] { return ChildSave(*newSet, target); });
            ASSERT_TRUE(child.Run()) << k;
        }
        const std::string state = TargetState();
        EXPECT_TRUE(state == "old" || state == "new") << "kill point " << k << ": " << state;
        seen.insert(state);
        for (const auto& name : FolderNames(dir.Path()))
            if (name != "scene.kq") std::filesystem::remove(dir / name.c_str()); // what the killed save left
    }
    EXPECT_EQ(seen, (std::set<std::string>{"old", "new"}));
}

TEST_F(SaveCrashTest, AFullDiskFailsTheSaveAndKeepsTheOldFile) {
    // Bytes the child may write to any file before writes fail (EFBIG; SIGXFSZ ignored).
    const rlim_t limits[] = {0, 100, 5000, newBytes.size() / 2, newBytes.size() - 1};
    for (rlim_t limit : limits) {
        yq::test::WriteAll(target, oldBytes);
        yq::test::KilledChild child(0, [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit l{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &l) != 0) return 41;
            const ExportSettings s = SmallBlocks();
            return KqIEKqExportVScene(*newSet, target, &s) != 0 ? 0 : 42;
        });
        ASSERT_FALSE(child.Run());
        EXPECT_EQ(child.ExitCode(), 0) << "limit " << limit; // the save said it failed
        EXPECT_EQ(yq::test::ReadAll(target), oldBytes) << "limit " << limit;
        EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"scene.kq"}) << "limit " << limit;
    }
}

TEST_F(SaveCrashTest, TwoSimultaneousSavesLeaveOneWholeFile) {
    for (int round = 0; round < 6; ++round) {
        // Both children stop once their own temporary file is open (the first log
        // line), then both go on together.
        yq::test::KilledChild a(1, [&] { return ChildSave(*oldSet, target); });
        yq::test::KilledChild b(1, [&] { return ChildSave(*newSet, target); });
        ASSERT_TRUE(a.ReachedPoint());
        ASSERT_TRUE(b.ReachedPoint());
        if (round % 2) {
            b.Go();
            a.Go();
        } else {
            a.Go();
            b.Go();
        }
        a.Finish();
        b.Finish();
        EXPECT_EQ(a.ExitCode(), 0) << round;
        EXPECT_EQ(b.ExitCode(), 0) << round;
        const std::string state = TargetState();
        EXPECT_TRUE(state == "old" || state == "new") << "round " << round << ": " << state;
        EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"scene.kq"}) << round;
    }
}

TEST(VoxelScene, CraftedFilesAreRefused) {
    yq::test::DbTempDir dir;
    const Bytes ex = ExampleStream();
    // Offsets into the example: after "KQVMAN" [1] the [2, 3] pair starts at 32.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> edit;
    };
    auto replaceFrom = [](Bytes& s, std::size_t at, const Bytes& tail) {
        s.b.resize(at);
        s.b.insert(s.b.end(), tail.b.begin(), tail.b.end());
    };
    const std::size_t vmanBody = 8 + 8 + 8 + 8; // scene, [1], KQVMAN, [1]
    const Case cases[] = {
        {"empty", [](Bytes& s) { s.b.clear(); }},
        {"not a scene", [](Bytes& s) { s.b[0] = 'X'; }},
        {"ends inside", [](Bytes& s) { s.b.erase(s.b.end() - 8, s.b.end()); }},
        {"template without index", [&](Bytes& s) {
             Bytes t;
             t.Pair(2, 3); t.Pair(4, 2); t.U32(6); t.Fill(0, 64); t.Text("VMA<", 4);
             replaceFrom(s, vmanBody, t);
         }},
        {"huge template range", [&](Bytes& s) {
             Bytes t;
             t.Pair(2, 3); t.U32(7); t.U32(0xFFFFFFF0u); t.U32(100);
             replaceFrom(s, vmanBody, t);
         }},
        {"huge template index", [&](Bytes& s) {
             Bytes t;
             t.Pair(2, 3); t.Pair(4, 2); t.Pair(5, 16777216); t.U32(6); t.Fill(0, 64);
             replaceFrom(s, vmanBody, t);
         }},
        {"bad power", [&](Bytes& s) { s.b[vmanBody + 4] = 4; }},
    };
    for (const Case& c : cases) {
        Bytes s = ex;
        c.edit(s);
        yq::test::WriteAll(dir / "c.kq", s.b);
        auto m = LayerManager::CreateInMemory(13);
        EXPECT_LT(Import(*m, dir / "c.kq"), 0) << c.name;
    }
    // Layer and level fields: bits code 12, level index 1000, voxel size 100, a name
    // of 4 GiB, a template index past the list.
    auto layerCase = [&](auto edit) {
        Bytes s;
        s.Text("KQSCENE\0", 8);
        s.U32(1); s.F32(1.0f);
        s.Text("VLQKN\0\0\0", 8);
        s.Text("VLAYER\0\0", 8);
        edit(s);
        s.Text("VLA<", 4); s.Text("VLM<", 4); s.Text("FIL<", 4);
        yq::test::WriteAll(dir / "l.kq", s.b);
        auto m = LayerManager::CreateInMemory(13);
        return Import(*m, dir / "l.kq");
    };
    EXPECT_LT(layerCase([](Bytes& s) { s.Pair(5, 1); s.Text("x", 1); s.Pair(9, 12); }), 0);
    EXPECT_LT(layerCase([](Bytes& s) { s.Pair(5, 0x7FFFFFF0u); }), 0);
    EXPECT_EQ(layerCase([](Bytes& s) { s.Pair(5, 0xFFFFFFF0u); }), 0); // negative: an empty name
    auto lod = [](std::uint32_t index, std::int32_t e) {
        return [=](Bytes& s) {
            s.Pair(5, 1); s.Text("x", 1);
            s.Text("KQVLOD\0\0", 8);
            s.Pair(2, index); s.Pair(3, std::uint32_t(e));
            s.Text("VLO<", 4);
        };
    };
    EXPECT_EQ(layerCase(lod(0, -2)), 0);
    EXPECT_LT(layerCase(lod(1000, -2)), 0);
    EXPECT_LT(layerCase(lod(1, -2)), 0); // previous level not set
    EXPECT_LT(layerCase(lod(0, 100)), 0);
    EXPECT_LT(layerCase([](Bytes& s) {
                  s.Pair(5, 1); s.Text("x", 1);
                  s.Text("KQVLOD\0\0", 8);
                  s.Pair(2, 0); s.Pair(3, 0);
                  s.U32(10); s.U64(0); s.U16(0x0001); s.U32(5); // template 5 of none
                  s.Text("VLO<", 4);
              }),
              0);
    // A renamed layer: "rock mask" fills "bedrock mask".
    auto m = LayerManager::CreateInMemory(13);
    Bytes s;
    s.Text("KQSCENE\0", 8);
    s.Text("VLQKN\0\0\0", 8);
    s.Text("VLAYER\0\0", 8);
    s.Pair(5, 9); s.Text("rock mask", 9);
    s.Text("VLA<", 4); s.Text("VLM<", 4); s.Text("FIL<", 4);
    // Two scenes in one file read as one import.
    std::vector<std::uint8_t> two = s.b;
    two.insert(two.end(), s.b.begin(), s.b.end());
    yq::test::WriteAll(dir / "r.kq", two);
    ASSERT_EQ(Import(*m, dir / "r.kq"), 0);
    EXPECT_NE(m->FindLayer("bedrock mask", 0), nullptr);
    EXPECT_EQ(m->GetLayerCount(), 1u);
}

// A BT position packed as the file holds it: 21-bit two's-complement x, y, z in bits
// 0-20, 21-41 and 42-62 (worked out here, apart from the program's packer).
std::uint64_t PackedBtPosition(int x, int y, int z) {
    auto f = [](int v) { return std::uint64_t(std::uint32_t(v)) & 0x1FFFFF; };
    return f(x) | f(y) << 21 | f(z) << 42;
}

// A scene of version 2.0 (so the records' own actions hold) that adds one level
// record to the layer "stone": the given pairs, then `body`, then the record's end.
// Its templates: 0 the zero block, 1 the all-ones block, 2 64 bytes of 0x77.
Bytes StoneLevelScene(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, const Bytes& body) {
    Bytes s;
    s.Text("KQSCENE\0", 8);
    s.U32(1); s.F32(2.0f);
    s.Text("KQVMAN\0\0", 8);
    s.Pair(2, 3);
    const std::uint8_t fills[] = {0x00, 0xFF, 0x77};
    for (std::uint32_t t = 0; t < 3; ++t) {
        s.Pair(4, 2); s.Pair(5, t); s.U32(6); s.Fill(fills[t], 64);
    }
    s.Text("VMA<", 4);
    s.Text("VLQKN\0\0\0", 8);
    s.U32(1); s.F32(1.0f);
    s.Text("VLAYER\0\0", 8);
    s.Pair(5, 5); s.Text("stone", 5);
    s.Text("KQVLOD\0\0", 8);
    for (auto [t, v] : pairs) s.Pair(t, v);
    s.b.insert(s.b.end(), body.b.begin(), body.b.end());
    s.Text("VLO<", 4); s.Text("VLA<", 4); s.Text("VLM<", 4); s.Text("FIL<", 4);
    return s;
}

// The same with the BT of 64 bytes `fill` at `p` (tags 7 and 8) as the body.
Bytes StoneLevelScene(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, Vec3i p,
                      std::uint8_t fill) {
    Bytes body;
    body.U32(7); body.U64(PackedBtPosition(p.x, p.y, p.z));
    body.U32(8); body.Fill(fill, 64);
    return StoneLevelScene(pairs, body);
}

// The layer set the world scene would hold after loading a saved scene: the layer
// "stone" (1 bit a voxel, written with its BTs) with two levels, voxel sizes 2^0 and
// 2^1 m (voxel shifts 13 and 14), one BT of 0x11 bytes at (1, 2, 3) on level 0.
std::unique_ptr<LayerManager> LoadedStoneSet(const std::string& folder) {
    auto src = LayerManager::CreateInMemory(13);
    Layer* l = src->GetLayer(std::int32_t(src->AddLayer()));
    l->name = "stone";
    l->paramB = 4;
    l->SetKind(10, true);
    l->AddLod(3, 13);
    l->AddLod(3, 14);
    std::memset(l->GetBt(0, {1, 2, 3}).GetWriteData(), 0x11, 64);
    const std::string saved = folder + "/stone.kq";
    if (!src->SaveVoxelSceneFile(saved)) return nullptr;
    auto set = LayerManager::CreateInMemory(13);
    if (!set->LoadVoxelSceneFile(saved)) return nullptr;
    return set;
}

// A level record that modifies (LOD action 3) without naming its level keeps the LOD
// index -1, and so takes the first level whose voxel size is the record's: here level
// 1 (exponent 1, voxel shift 14), which is used as it is, not cleared.
TEST(VoxelScene, ModifyingWithoutALevelIndexUsesTheLevelOfThatVoxelSize) {
    yq::test::DbTempDir dir;
    auto set = LoadedStoneSet(dir.Path());
    ASSERT_NE(set, nullptr);
    yq::test::WriteAll(dir / "modify.kq", StoneLevelScene({{1, 3}, {3, 1}, {6, 2}}, {4, 4, 4}, 0x5A).b);
    LegacyCapture capture;
    EXPECT_TRUE(set->LoadVoxelSceneFile(dir / "modify.kq")) << gLegacyText;
    Layer* stone = set->FindLayer("stone", 0);
    ASSERT_NE(stone, nullptr);
    ASSERT_EQ(stone->GetLodCount(), 2u);
    ReadBtRef added = stone->GetReadBt(1, {4, 4, 4});
    ASSERT_TRUE(added.Exists());
    EXPECT_EQ(added.GetReadData()[0], 0x5A);
    EXPECT_EQ(added.GetReadData()[63], 0x5A);
    EXPECT_FALSE(stone->GetReadBt(0, {4, 4, 4}).Exists());
    ReadBtRef kept = stone->GetReadBt(0, {1, 2, 3});
    ASSERT_TRUE(kept.Exists());
    EXPECT_EQ(kept.GetReadData()[0], 0x11);
}

// The BT actions a level record may state are 1, 2 and 3; any other value (0, which
// only the automatic rule of version 1.0 files gives) fails the load with its text,
// and a BT with its own data read while the record has stated no action (-1) is
// imported with an action that does not exist, which fails the load.
TEST(VoxelScene, BtActionsOutsideTheFormatFailTheLoad) {
    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        const char* text;
    } const cases[] = {
        {{{1, 2}, {2, 0}, {3, 0}, {6, 0}},
         "ERROR: LOD BT action 0 not supported yet; BTs must be imported via ACTION_SET or ACTION_ADD!"},
        {{{1, 2}, {2, 0}, {3, 0}}, "ERROR: invalid BT import action!"},
    };
    for (const Case& c : cases) {
        yq::test::DbTempDir dir;
        auto set = LoadedStoneSet(dir.Path());
        ASSERT_NE(set, nullptr);
        const std::string path = dir / "actions.kq";
        yq::test::WriteAll(path, StoneLevelScene(c.pairs, {4, 4, 4}, 0x5A).b);
        LegacyCapture capture;
        EXPECT_FALSE(set->LoadVoxelSceneFile(path)) << c.text;
        EXPECT_NE(gLegacyText.find(c.text), std::string::npos) << c.text << "\n" << gLegacyText;
        EXPECT_NE(gLegacyText.find("Importing from " + path + " failed with error code "), std::string::npos)
            << gLegacyText;
    }
}

// Level 0 of the loaded "stone" set, modified (kept as it is), then `body` with or
// without a stated BT action. A packed record's BT bytes and a template into a BT
// that is there need an action; a template into a BT not there yet needs none. The
// automatic rule applies to version 1.0 files only, so a stated 0 or 4 is refused.
TEST(VoxelScene, PackedRecordsWithoutAStatedBtAction) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> modify{{1, 3}, {2, 0}, {3, 0}};
    auto with = [&](std::uint32_t action) {
        auto p = modify;
        p.push_back({6, action});
        return p;
    };
    Bytes bytesAt444, templateAt444, templateAt123;
    bytesAt444.U32(10); bytesAt444.U64(PackedBtPosition(4, 4, 4)); bytesAt444.U16(0x0002); bytesAt444.Fill(0x5A, 64);
    templateAt444.U32(10); templateAt444.U64(PackedBtPosition(4, 4, 4)); templateAt444.U16(0x0001);
    templateAt444.U32(2);
    // (1, 2, 3) is child 1 | 1 << 2 = 5 of the group at (0, 2, 2): code 1 at bits 10-11.
    templateAt123.U32(10); templateAt123.U64(PackedBtPosition(0, 2, 2)); templateAt123.U16(0x0400);
    templateAt123.U32(2);
    const char* const invalid = "ERROR: invalid BT import action!";
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        const Bytes& body;
        const char* text; // null: the load succeeds
        // The first byte of the BT at (4, 4, 4) (0: none; -1: made, before its action
        // failed) and at (1, 2, 3).
        int at444;
        std::uint8_t at123;
    } const cases[] = {
        {"packed bytes, no action", modify, bytesAt444, invalid, -1, 0x11},
        {"template into a BT there, no action", modify, templateAt123, invalid, 0, 0x11},
        {"template into a new BT, no action", modify, templateAt444, nullptr, 0x77, 0x11},
        {"packed bytes, ACTION_SET", with(2), bytesAt444, nullptr, 0x5A, 0x11},
        {"template into a BT there, ACTION_SET", with(2), templateAt123, nullptr, 0, 0x77},
        {"stated 0", with(0), bytesAt444,
         "ERROR: LOD BT action 0 not supported yet; BTs must be imported via ACTION_SET or ACTION_ADD!", 0, 0x11},
        {"stated 4", with(4), bytesAt444,
         "ERROR: LOD BT action 4 not supported yet; BTs must be imported via ACTION_SET or ACTION_ADD!", 0, 0x11},
    };
    for (const Case& c : cases) {
        yq::test::DbTempDir dir;
        auto set = LoadedStoneSet(dir.Path());
        ASSERT_NE(set, nullptr);
        const std::string path = dir / "packed.kq";
        yq::test::WriteAll(path, StoneLevelScene(c.pairs, c.body).b);
        LegacyCapture capture;
        EXPECT_EQ(set->LoadVoxelSceneFile(path), c.text == nullptr) << c.name << "\n" << gLegacyText;
        if (c.text) {
            EXPECT_NE(gLegacyText.find(c.text), std::string::npos) << c.name << "\n" << gLegacyText;
        }
        Layer* stone = set->FindLayer("stone", 0);
        ASSERT_NE(stone, nullptr);
        ReadBtRef at444 = stone->GetReadBt(0, {4, 4, 4});
        EXPECT_EQ(at444.Exists(), c.at444 != 0) << c.name;
        if (c.at444 > 0 && at444.Exists()) {
            EXPECT_EQ(at444.GetReadData()[0], c.at444) << c.name;
        }
        ReadBtRef at123 = stone->GetReadBt(0, {1, 2, 3});
        ASSERT_TRUE(at123.Exists()) << c.name;
        EXPECT_EQ(at123.GetReadData()[0], c.at123) << c.name;
    }
}

} // namespace
