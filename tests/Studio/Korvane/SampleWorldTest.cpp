// The sample world the build writes: the same bytes every time, readable by the
// volume-video reader, and the CPU reference of its shapes.
#include "SampleWorld.h"

#include "kqRendScene/VolumeVideoFormat.h"
#include "kqRendScene/VolumeVideoStreams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace yq::sampleworld;

std::vector<char> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SampleWorldFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("yq_sampleworld_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

TEST_F(SampleWorldFile, SameBytesTwiceAndReadableByTheStreamReader) {
    std::string error;
    ASSERT_TRUE(WriteSampleWorld((dir / "a.yqvv").string(), error)) << error;
    ASSERT_TRUE(WriteSampleWorld((dir / "b.yqvv").string(), error)) << error;
    const std::vector<char> a = ReadAll(dir / "a.yqvv"), b = ReadAll(dir / "b.yqvv");
    ASSERT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b);

    _PrecompiledRAtomManag reader;
    ASSERT_EQ(reader.OpenFile((dir / "a.yqvv").string().c_str(), STREAMING_READ_FILE, 0, 255), 0);
    ASSERT_EQ(reader._LoadFileHeader(false, 0), 0);
    // The root, the four ground nodes of SDP 10 and at least the sixteen of SDP 9.
    EXPECT_GE(reader.timelineMan.usedCount, 21);
    EXPECT_GE(reader.GetOrAlloc(_PrecompiledRAtomManag::_RAtomPos(0, 0, 0, kRootSdp - 13)), 0);
    reader.Close();
}

// The streaming tests' world: the same nodes as the sample, each face cut into noisy
// tiles of its own, the same bytes on every build; out-of-range options are refused.
TEST_F(SampleWorldFile, NoisyWorldHasTheSampleNodesWithTilesOfTheirOwn) {
    WorldOptions noisy;
    noisy.noisyTiles = true;
    noisy.quadCells = 16;
    std::string error;
    ASSERT_TRUE(WriteSampleWorld((dir / "sample.yqvv").string(), error)) << error;
    ASSERT_TRUE(WriteSampleWorld((dir / "a.yqvv").string(), error, noisy)) << error;
    ASSERT_TRUE(WriteSampleWorld((dir / "b.yqvv").string(), error, noisy)) << error;
    const std::vector<char> sample = ReadAll(dir / "sample.yqvv"), a = ReadAll(dir / "a.yqvv");
    EXPECT_TRUE(a == ReadAll(dir / "b.yqvv"));
    // A 64 x 64 DXT1 tile is 2,048 bytes: a face 64 cells wide holds 16 of them.
    EXPECT_GT(a.size(), 4 * sample.size());
    const auto nodes = [](const std::filesystem::path& file) {
        _PrecompiledRAtomManag reader;
        if (reader.OpenFile(file.string().c_str(), STREAMING_READ_FILE, 0, 255) != 0 || reader._LoadFileHeader(false, 0) != 0)
            return -1;
        const std::int32_t n = reader.timelineMan.usedCount;
        reader.Close();
        return n;
    };
    EXPECT_EQ(nodes(dir / "a.yqvv"), nodes(dir / "sample.yqvv"));

    const struct {
        std::int32_t finestSdp, quadCells;
        bool noisy;
    } refused[] = {{5, 32, false}, {10, 32, false}, {9, 0, false}, {9, 33, false}, {9, 2, true}};
    for (const auto& r : refused) {
        WorldOptions o;
        o.finestSdp = r.finestSdp;
        o.quadCells = r.quadCells;
        o.noisyTiles = r.noisy;
        error.clear();
        EXPECT_FALSE(WriteSampleWorld((dir / "x.yqvv").string(), error, o)) << r.finestSdp << " " << r.quadCells;
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(SampleWorldFile, UnwritablePathIsReported) {
    std::string error;
    EXPECT_FALSE(WriteSampleWorld((dir / "missing" / "deeper" / "x.yqvv").string(), error));
    EXPECT_FALSE(error.empty());
}

TEST(SampleWorldReference, RaysMeetTheShapesFaces) {
    struct Case {
        double o[3], d[3];
        bool hit;
        std::array<std::uint8_t, 3> colour;
    } cases[] = {
        {{100, 2000, 100}, {0, -1, 0}, true, Shapes()[0].colours[3]},     // ground top
        {{500, 2000, 500}, {0, -1, 0}, true, Shapes()[1].colours[3]},     // first box top
        {{-100, 300, 500}, {1, 0, 0}, true, Shapes()[1].colours[0]},      // first box's -x side
        {{3000, 300, 1100}, {-1, 0, 0}, true, Shapes()[2].colours[1]},    // second box's +x side
        {{100, 2000, 100}, {0, 1, 0}, false, {}},                         // up into the sky
        {{-100, 3000, -100}, {-1, 0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        const auto hit = CastRay(c.o, c.d);
        ASSERT_EQ(hit.has_value(), c.hit) << c.o[0] << "," << c.o[1] << "," << c.o[2];
        if (c.hit) {
            EXPECT_EQ(*hit, c.colour);
        }
    }
    // Every coordinate sits on the coarsest level's cells, so all levels hold the same shapes.
    for (const Box& b : Shapes())
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(b.min[a] % 32, 0);
            EXPECT_EQ(b.max[a] % 32, 0);
            EXPECT_LE(b.max[a], kWorldSize);
        }
}

} // namespace
