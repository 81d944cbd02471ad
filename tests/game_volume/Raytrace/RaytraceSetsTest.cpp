// Direction sample sets and their files, the half-sphere set, capacities, materials.
#include "game_volume/yqRaytrace.h"

#include "Core/File/TempDir.h"
#include "RaytraceTestSupport.h"
#include "Database/LayerManager.h"
#include "game_volume/kqProjCore.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Exercises _YQRaytrace in two halves. The direction tests build sample sets in a temporary folder
// and compare them with the cache file named after count, seed, trials and main direction, then
// check the sorted half-sphere set with its cutoffs and the buffer growth. The material tests
// either fill slot 0 by hand and blend it against a scripted scene, or let _ListMaterials read a
// prepared collection swapped into the global project core. Log text serves as evidence of which
// path ran, so a capture has to exist before the call it observes.
constexpr float kNone[3] = {0.0f, 0.0f, 0.0f};

// Integer division drops one to three trailing bytes that do not make up a whole float. A file
// that cannot be opened yields an empty vector, so callers notice it through their size check.
std::vector<float> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// The vector is written as raw native floats, three per direction. extraBytes appends bytes of
// value 1 after them, which lets a caller end the file in the middle of a 12-byte record.
void WriteFloats(const std::string& path, const std::vector<float>& v, std::size_t extraBytes = 0) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
    for (std::size_t i = 0; i < extraBytes; ++i) f.put('\x01');
}

TEST(DirectionSets, FileNameFollowsTheParameters) {
    const float m[3] = {1.0f, 0.0f, 0.0f};
    // The direction is printed with two decimals, so main directions that differ by less than that
    // can share a file name.
    EXPECT_EQ(_YQRaytrace::SampleFileName("./data/temp/raytracing", 1000, 17, 100, m),
              "./data/temp/raytracing/ray_dir_data_cnt1000_seed17_trials100_maindir1.00,0.00,0.00.dat");
}

TEST(DirectionSets, GeneratedSetsAreUnitAndCachedInTheirFile) {
    yq::test::TempDir dir;
    auto rt = std::make_unique<_YQRaytrace>();
    RaytraceDirSet set;
    const std::string folder = dir.Path().ToUTF8();
    // The arguments after the set are count 20, seed 5 and trials 3. The same three numbers and
    // kNone must go to SampleFileName below, or the test looks for a different file.
    ASSERT_EQ(rt->_BuildDirectionSet(set, 20, 5, 3, folder.c_str(), false, nullptr, kNone, 1.0f), 0);
    ASSERT_EQ(set.count, 20);
    for (int i = 0; i < 20; ++i) {
        const float* s = set.Sample(i);
        EXPECT_NEAR(s[0] * s[0] + s[1] * s[1] + s[2] * s[2], 1.0f, 1e-4f);
    }
    const std::string path = _YQRaytrace::SampleFileName(folder.c_str(), 20, 5, 3, kNone);
    const std::vector<float> file = ReadFile(path);
    ASSERT_EQ(file.size(), 60u);
    // 20 samples of 3 floats are 60 floats or 240 bytes. The comparison is bytewise because the
    // file is expected to hold the exact bits of the set, not rounded values.
    EXPECT_EQ(std::memcmp(file.data(), set.samples.get(), 240), 0);

    // Capturing starts after the first build, so the load message found below can come only from
    // the second one.
    legacy_test::LegacyLogCapture log;
    RaytraceDirSet again;
    ASSERT_EQ(rt->_BuildDirectionSet(again, 20, 5, 3, folder.c_str(), false, nullptr, kNone, 1.0f), 0);
    EXPECT_NE(log.Text().find("Dir data loaded.."), std::string::npos);
    EXPECT_EQ(std::memcmp(again.samples.get(), set.samples.get(), 240), 0);
}

struct FileCase {
    const char* what;
    int records;         // whole unit records written
    std::size_t partial; // trailing bytes
    // Counts records, not floats. The test turns it into a float position with index * 3 + 1, the
    // y component.
    int bad;             // index of a record made bad, -1 none
    float badValue;
    bool loaded;
};

class SampleFiles : public ::testing::TestWithParam<FileCase> {};

// Plants a file under the name the build will look up, then checks which way the build went. A
// loaded set repeats the file's values and leaves the file alone; a rejected file is replaced by a
// full set of 20 unit vectors. The build returns 0 and a count of 20 either way, so neither tells
// the two outcomes apart.
TEST_P(SampleFiles, SeventyPercentRuleAndUntrustedRecords) {
    const FileCase c = GetParam();
    yq::test::TempDir dir;
    const std::string folder = dir.Path().ToUTF8();
    auto rt = std::make_unique<_YQRaytrace>();
    const std::string path = _YQRaytrace::SampleFileName(folder.c_str(), 20, 9, 2, kNone);
    std::vector<float> v;
    for (int i = 0; i < c.records; ++i) {
        const float a = float(i) * 0.3f;
        // (cos a, 0, sin a) has length 1 for any angle, so a record fails the unit check only if
        // it is spoiled on purpose.
        v.insert(v.end(), {std::cos(a), 0.0f, std::sin(a)});
    }
    // Changing y from 0 is enough to break the length: with 3.0 the squared length becomes 1 + 9 =
    // 10. One such record makes the whole file unusable, even though the other 19 are good.
    if (c.bad >= 0) v[std::size_t(c.bad) * 3 + 1] = c.badValue;
    WriteFloats(path, v, c.partial);
    RaytraceDirSet set;
    ASSERT_EQ(rt->_BuildDirectionSet(set, 20, 9, 2, folder.c_str(), false, nullptr, kNone, 1.0f), 0);
    EXPECT_EQ(set.count, 20);
    if (c.loaded) {
        for (int i = 0; i < c.records; ++i) EXPECT_EQ(set.Sample(i)[0], v[std::size_t(i) * 3]) << c.what;
        // Samples the file did not hold keep their (zero) values.
        for (int i = c.records; i < 20; ++i) EXPECT_EQ(set.Sample(i)[0], 0.0f) << c.what;
        // With 14 records and 7 extra bytes the size stays 14 * 12 + 7 = 175. A rewrite would
        // leave 240.
        EXPECT_EQ(std::filesystem::file_size(path), v.size() * 4 + c.partial) << "a loaded file is not rewritten";
    } else {
        // The cases with 20 records had 60 floats before the build too, so for them it is the
        // finite and unit checks below that show the spoiled record did not reach the set.
        EXPECT_EQ(ReadFile(path).size(), 60u) << c.what << ": regenerated and rewritten";
        for (int i = 0; i < 20; ++i) {
            const float* s = set.Sample(i);
            EXPECT_TRUE(std::isfinite(s[0]));
            EXPECT_NEAR(s[0] * s[0] + s[1] * s[1] + s[2] * s[2], 1.0f, 1e-4f) << c.what;
        }
    }
}

// 14 of 20 records is exactly 70 % and still loads, while 13 is 65 % and does not. The 7 trailing
// bytes are less than one 12-byte record and are ignored. The bad records sit at 4, 19 and 0, so
// the check has to cover the middle, the last and the first record.
INSTANTIATE_TEST_SUITE_P(
    Files, SampleFiles,
    ::testing::Values(FileCase{"exactly 70 %", 14, 0, -1, 0, true}, FileCase{"below 70 %", 13, 0, -1, 0, false},
                      FileCase{"trailing partial record", 14, 7, -1, 0, true},
                      FileCase{"whole file", 20, 0, -1, 0, true},
                      FileCase{"not a number", 20, 0, 4, std::numeric_limits<float>::quiet_NaN(), false},
                      FileCase{"infinite", 20, 0, 19, std::numeric_limits<float>::infinity(), false},
                      FileCase{"not unit", 20, 0, 0, 3.0f, false}));

// The return value is the number of records taken, or -1 when there is no data or the count is 0.
// The output holds exactly 20 records, so taking more of the 30 offered would write past its end.
TEST(DirectionSets, ReaderTakesAtMostTheCount) {
    std::vector<float> v;
    for (int i = 0; i < 30; ++i) v.insert(v.end(), {0.0f, 1.0f, 0.0f});
    std::vector<float> out(60, -1.0f);
    EXPECT_EQ(ReadDirectionSamples(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * 4, 20, out.data()), 20);
    EXPECT_EQ(ReadDirectionSamples(nullptr, 0, 20, out.data()), -1);
    EXPECT_EQ(ReadDirectionSamples(reinterpret_cast<const std::uint8_t*>(v.data()), 12, 1, out.data()), 1);
    EXPECT_EQ(ReadDirectionSamples(reinterpret_cast<const std::uint8_t*>(v.data()), 12, 0, out.data()), -1);
}

// A main direction of length 0.001 is treated as no direction at all: the full 30 samples remain
// and no removal is logged.
TEST(DirectionSets, ShortMainDirectionGivesAPlainSphereSet) {
    yq::test::TempDir dir;
    const std::string folder = dir.Path().ToUTF8();
    auto rt = std::make_unique<_YQRaytrace>();
    legacy_test::LegacyLogCapture log;
    RaytraceDirSet set;
    const float m[3] = {0.001f, 0.0f, 0.0f};
    ASSERT_EQ(rt->_BuildDirectionSet(set, 30, 3, 2, folder.c_str(), true, nullptr, m, 4.0f), 0);
    EXPECT_EQ(set.count, 30);
    EXPECT_EQ(log.Text().find("half-sphere samples were removed"), std::string::npos);
    int negative = 0;
    // The comparison yields 0 or 1 and is added up. At least one sample with x at or below 0
    // proves the other half was not cut away.
    for (int i = 0; i < 30; ++i) negative += set.Sample(i)[0] <= 0.0f;
    EXPECT_GT(negative, 0);
}

// The half-sphere is taken around +x, so a sample's x is its dot product with the axis. Samples
// are sorted by falling x, which makes x^e fall along the list too; cutoff[e] can therefore be one
// index, the first sample whose power drops below 0.01. For x = 0.5 that happens at e = 7, as
// 0.5^6 is about 0.0156 and 0.5^7 about 0.0078.
TEST(DirectionSets, HalfSphereSetKeepsThePositiveHalfSortedWithItsCutoffs) {
    yq::test::TempDir dir;
    const std::string folder = dir.Path().ToUTF8();
    auto rt = std::make_unique<_YQRaytrace>();
    legacy_test::LegacyLogCapture log;
    ASSERT_EQ(rt->_BuildHalfSphereSet(60, 17, 3, folder.c_str(), true, nullptr), 0);
    const RaytraceDirSet& h = rt->halfSphere;
    ASSERT_GT(h.count, 0);
    ASSERT_LT(h.count, 60);
    // The number in the note must equal the requested 60 minus what is left, so the log and the
    // set have to agree.
    EXPECT_NE(log.Text().find("Note: " + std::to_string(60 - h.count) + " half-sphere samples were removed (dot < 0) .. "),
              std::string::npos);
    for (int i = 0; i < h.count; ++i) {
        EXPECT_GT(h.Sample(i)[0], 0.0f);
        if (i) {
            EXPECT_GE(h.Sample(i - 1)[0], h.Sample(i)[0]);
        }
    }
    EXPECT_EQ(rt->cutoff[0], h.count - 1) << "x^0 is never below 0.01";
    for (int e = 1; e < 128; ++e) {
        const int m = rt->cutoff[e];
        // For x between 0 and 1 a higher exponent gives a smaller power, so the cutoff can stay or
        // move towards the front but not back.
        EXPECT_LE(m, rt->cutoff[e - 1]);
        // The last index has two meanings: the first sample below 0.01, or the fallback when no
        // sample gets that low. The fallback is let through here. Otherwise the sample at m must
        // be below the limit and the one before it, if there is one, must not be.
        if (m < h.count - 1 || std::pow(double(h.Sample(m)[0]), e) < 0.01) {
            EXPECT_LT(std::pow(double(h.Sample(m)[0]), e), 0.01) << e;
            if (m > 0) {
                EXPECT_GE(std::pow(double(h.Sample(m - 1)[0]), e), 0.01) << e;
            }
        }
    }
}

// One set goes through the whole list, so each expected capacity depends on the steps before it:
// count 0 gives 4 at first and 16 two steps later.
TEST(DirectionSets, CapacityGrowsInRoundedSteps) {
    auto rt = std::make_unique<_YQRaytrace>();
    RaytraceDirSet set;
    struct Step {
        int count;
        std::uint32_t capacity;
    };
    yq::test::TempDir dir;
    const std::string folder = dir.Path().ToUTF8();
    // A count below 1 asks for one more step; a set that is large enough keeps its buffer.
    for (const Step& s : {Step{0, 4}, Step{-1, 8}, Step{0, 16}, Step{5, 16}, Step{33, 48}, Step{1000, 1024}}) {
        ASSERT_EQ(rt->_BuildDirectionSet(set, s.count, 1, 1, folder.c_str(), false, nullptr, kNone, 1.0f), 0);
        EXPECT_EQ(set.capacity, s.capacity) << s.count;
        EXPECT_EQ(set.count, std::max(s.count, 0));
    }
}

// Fills slot 0 by hand with three materials of weight 1, 2 and 4, so blends can be worked out on
// paper. A test then chooses the outcome through scene.masks, which lists the layer ids present,
// and scene.matratio.
class Materials : public ::testing::Test {
protected:
    void SetUp() override {
        rt->scene = &scene;
        RaytraceCollectionSlot& s = slot();
        auto add = [&](const char* name, int layer, float a, float b, float e, int category, float w) {
            RaytraceMaterial& m = s.materials[s.materialCount++];
            std::strncpy(m.name, name, sizeof m.name - 1);
            m.layerId = layer;
            std::fill(m.colourA, m.colourA + 3, a);
            std::fill(m.colourB, m.colourB + 3, b);
            m.exponent = e;
            m.category = category;
            m.weight = w;
        };
        add("stone mask", 10, 0.4f, 0.0f, 1.0f, 5, 1.0f);
        add("sand mask", 11, 0.08f, 0.0f, 3.0f, 0, 2.0f);
        add("mortar mask", 12, 0.03f, 0.025f, 30.0f, 1, 4.0f);
        // These are positions in the materials array and must follow the order of the add calls
        // above.
        s.sandIndex = 1;
        s.mortarIndex = 2;
        // _ListMaterials leaves this flag at 1 as well; it is set here because the fixture fills
        // the slot without that call.
        s.materialsSetUp = 1;
    }
    RaytraceCollectionSlot& slot() { return rt->slots[0]; }
    RaytraceBlend Blend() {
        const std::int32_t v[3] = {1, 2, 3};
        return rt->_BlendMaterials(0, 0, v);
    }
    std::unique_ptr<_YQRaytrace> rt = std::make_unique<_YQRaytrace>();
    raytrace_test::ScriptedScene scene;
};

TEST_F(Materials, DefaultsAndCategories) {
    // SetUp touches slot 0 only, so slot 5 still shows the values it was constructed with.
    const RaytraceCollectionSlot& s = rt->slots[5];
    EXPECT_EQ(s.materialCount, 0);
    EXPECT_EQ(s.materials[0].colourA[0], 0.4f);
    EXPECT_EQ(s.materials[0].colourA[1], 0.0f);
    EXPECT_EQ(s.materials[4].category, 7);
    EXPECT_EQ(s.materials[4].layerId, -1);
    EXPECT_EQ(s.sandIndex, -1);
}

// Colours and exponent are averages weighted by material weight, categories is a bit set of 1 <<
// category, and best is the index of the material with the largest weight in the blend. For layers
// 10 and 11 the weights 1 and 2 give an exponent of (1 + 6) / 3 and best 1. With no mask set the
// result is zeros and best -1, with no division by a zero sum.
TEST_F(Materials, BlendWeighsColoursAndSetsFlags) {
    struct Row {
        std::set<std::int32_t> masks;
        int matratio;
        bool matratioPresent;
        float colourA, colourB, exponent;
        std::uint32_t categories;
        int best;
        bool sand, mortar;
    };
    // In the last row a ratio of 3 becomes 3 / 15 = 0.2, so the mortar weighs 4 * 0.2 = 0.8 and
    // the sum is 1.8. Stone with weight 1 then stays best, although the mortar's full weight is
    // larger.
    const Row rows[] = {
        {{}, 0, false, 0.0f, 0.0f, 0.0f, 0u, -1, false, false},
        {{10}, 0, false, 0.4f, 0.0f, 1.0f, 1u << 5, 0, false, false},
        {{10, 11}, 0, false, (0.4f + 2 * 0.08f) / 3, 0.0f, (1.0f + 6.0f) / 3, (1u << 5) | 1u, 1, true, false},
        // Without a matratio layer the mortar counts with its full weight.
        {{12}, 0, false, 0.03f, 0.025f, 30.0f, 1u << 1, 2, false, true},
        // With one, a zero ratio skips it and a ratio scales its weight.
        {{10, 12}, 0, true, 0.4f, 0.0f, 1.0f, 1u << 5, 0, false, false},
        {{10, 12}, 3, true, (0.4f + 0.8f * 0.03f) / 1.8f, 0.8f * 0.025f / 1.8f, (1.0f + 0.8f * 30.0f) / 1.8f,
         (1u << 5) | 2u, 0, false, true},
    };
    for (const Row& r : rows) {
        scene.masks = r.masks;
        scene.matratio = r.matratio;
        slot().matratioPresent = r.matratioPresent;
        const RaytraceBlend b = Blend();
        EXPECT_NEAR(b.colourA[0], r.colourA, 1e-5f);
        EXPECT_NEAR(b.colourB[2], r.colourB, 1e-5f);
        EXPECT_NEAR(b.exponent, r.exponent, 1e-4f);
        EXPECT_EQ(b.categories, r.categories);
        EXPECT_EQ(b.best, r.best);
        EXPECT_EQ(b.sand, r.sand);
        EXPECT_EQ(b.mortar, r.mortar);
    }
    scene.masks = {12};
    scene.matratio = 6;
    slot().matratioPresent = 1;
    // 6 / 15 = 0.4: the blend reports the scaled ratio, not the raw layer value.
    EXPECT_NEAR(Blend().matratio, 0.4f, 1e-6f);
}

// A layerId of -1 ends the walk even though materialCount is still 3. The mortar at index 2 is not
// reached, despite its mask being set.
TEST_F(Materials, TheListEndsAtTheFirstUnboundMaterial) {
    slot().materials[1].layerId = -1;
    scene.masks = {10, 12};
    const RaytraceBlend b = Blend();
    EXPECT_EQ(b.count, 1);
    EXPECT_FALSE(b.mortar);
}

} // namespace

namespace {

// Collection 0 of the project core replaced, for a test, by a prepared head whose
// layers live in memory.
class ListedCollection {
public:
    // The head is prepared fully before it is swapped in. After the swap head_ holds the core's
    // previous head, so the prepared one must be reached through Head().
    ListedCollection() {
        head_->SetLodParams(13, 2, 0, -1);
        head_->Init(0, nullptr, layers_.get(), "surface0");
        EXPECT_EQ(head_->PrepareStandardLayers(0), 0);
        yq::volume::CollectionTable& table = GetProjCore().collections;
        table.EnsureDefaultHeads();
        std::swap(table.heads[0], head_);
    }
    // Swapping again returns the previous head to the global core, so later tests do not see this
    // collection. The prepared head is then destroyed along with head_.
    ~ListedCollection() { std::swap(GetProjCore().collections.heads[0], head_); }
    // One voxel is enough for a layer to count as having data. The ASSERT leaves only this
    // function when the name is unknown; the calling test carries on.
    void Fill(const char* layer) {
        const std::uint32_t id = layers_->FindLayerIndex(layer, yq::database::LayerManager::Equal);
        ASSERT_NE(id, 0xFFFFFFFFu) << layer;
        layers_->GetLayer(std::int32_t(id))->GetLod(0)->SetVoxel(yq::Vec3i(1, 2, 3));
    }
    // An unknown name gives 0xFFFFFFFF, which becomes -1 in the cast.
    std::int32_t Id(const char* layer) const {
        return std::int32_t(layers_->FindLayerIndex(layer, yq::database::LayerManager::Equal));
    }
    yq::volume::_KqVPlotterHead& Head() { return *GetProjCore().collections.heads[0]; }
    yq::database::LayerManager& Layers() { return *layers_; }

private:
    // Must stay declared before head_: the head is given a raw pointer to this manager, and
    // members are destroyed in reverse order, so the layers outlive it.
    std::unique_ptr<yq::database::LayerManager> layers_ = yq::database::LayerManager::CreateInMemory(13);
    std::unique_ptr<yq::volume::_KqVPlotterHead> head_ = std::make_unique<yq::volume::_KqVPlotterHead>(0);
};

// Layers are filled as stone, sand, mortar but expected as sand, stone, mortar, which shows that
// the table and not the fill order decides. Masks without a voxel are left out and logged as
// empty.
TEST(MaterialList, MasksWithDataBecomeMaterialsAndSpecialsTakeTheirValues) {
    ListedCollection c;
    c.Fill("stone mask");
    c.Fill("sand mask");
    c.Fill("mortar mask");
    auto rt = std::make_unique<_YQRaytrace>();
    rt->projCore = &GetProjCore();
    legacy_test::LegacyLogCapture log;
    rt->_ListMaterials();
    const RaytraceCollectionSlot& s = rt->slots[0];
    ASSERT_EQ(s.materialsSetUp, 1);
    ASSERT_EQ(s.materialCount, 3);
    // In the order of the mask table: sand (1), stone (2), mortar (5).
    EXPECT_STREQ(s.materials[0].name, "sand mask");
    EXPECT_STREQ(s.materials[1].name, "stone mask");
    EXPECT_STREQ(s.materials[2].name, "mortar mask");
    EXPECT_EQ(s.materials[1].layerId, c.Id("stone mask"));
    // Stone's category is its mask table position 2 plus 3, not its position 1 in the list.
    EXPECT_EQ(s.materials[1].category, 2 + 3);
    EXPECT_EQ(s.materials[1].colourA[0], 0.4f);
    EXPECT_EQ(s.sandIndex, 0);
    EXPECT_EQ(s.mortarIndex, 2);
    EXPECT_EQ(s.bedrockIndex, -1);
    EXPECT_EQ(s.materials[0].weight, 2.0f);
    EXPECT_EQ(s.materials[0].category, 0);
    EXPECT_EQ(s.materials[2].exponent, 30.0f);
    EXPECT_EQ(s.materials[2].colourB[1], 0.025f);
    EXPECT_EQ(s.matratioPresent, 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("ph[0] (\"surface0\"): "), std::string::npos) << text;
    EXPECT_NE(text.find("['bedrock mask' empty], "), std::string::npos);
    EXPECT_NE(text.find("#0: "), std::string::npos);
    // The collection's matratio layer ("surface0/matratio") exists but is empty.
    EXPECT_NE(text.find("\nNote: 'matratio' layer contains no data! "), std::string::npos) << text;
    EXPECT_EQ(text.find("doesn't match MATRATIOLAYER_I"), std::string::npos) << text;
    // A collection whose matratio layer is missing blends the mortar with its full weight.
    raytrace_test::ScriptedScene scene;
    rt->scene = &scene;
    scene.masks = {c.Id("mortar mask")};
    // A ratio of 0 would drop the mortar if the ratio were in use. The full weight of 4 below
    // shows that matratioPresent = 0 keeps it out.
    scene.matratio = 0;
    const std::int32_t v[3] = {1, 2, 3};
    EXPECT_EQ(rt->_BlendMaterials(0, 0, v).weightSum, 4.0f);
}

// The collection's own matratio layer decides whether matratio is present; the layer
// manager's layer of that name must be the same layer, else a note names both indices.
TEST(MaterialList, MatratioIsTheCollectionsLayer) {
    ListedCollection c;
    c.Fill("mortar mask");
    c.Fill("surface0/matratio");
    const std::int32_t own = c.Head().GetSlot(yq::volume::kMatratioSlot);
    ASSERT_EQ(own, c.Id("surface0/matratio"));
    {
        // The inner scope ends this capture before the second listing, so the count at the end
        // covers that listing alone.
        auto rt = std::make_unique<_YQRaytrace>();
        rt->projCore = &GetProjCore();
        legacy_test::LegacyLogCapture log;
        rt->_ListMaterials();
        EXPECT_EQ(rt->slots[0].matratioPresent, 1);
        EXPECT_EQ(log.Text().find("\nNote: 'matratio'"), std::string::npos) << log.Text();
    }
    // The bound layer no longer goes by the collection's name for it.
    c.Layers().GetLayer(own)->name = "renamed";
    auto rt = std::make_unique<_YQRaytrace>();
    rt->projCore = &GetProjCore();
    legacy_test::LegacyLogCapture log;
    rt->_ListMaterials();
    EXPECT_EQ(rt->slots[0].matratioPresent, 1);
    EXPECT_EQ(log.Count("\nNote: 'matratio' layer index (=-1) in LMAN doesn't match MATRATIOLAYER_I (=" +
                        std::to_string(own) + "; different matratio bitcounts possible or badly loaded to PH?)! "),
              1u)
        << log.Text();
}

} // namespace
