// The 16-bit colour and normal LOD averages on small hand-made layers, and the
// dithering 16-bit colour encoder of the render settings.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeColorAverage16.h"
#include "kqRendScene/KqRendVolumeSettings.h"
#include "kq_t/tSampleAttr/HUSet.h"
#include "../Core/File/LogCapture.h"

namespace yq::volume {
namespace {

using namespace yq::database;
using Key = std::tuple<int, int, int>;

const std::uint16_t kPlusX = 128 << 7 | 127;  // q8 128, q7 127, z sign clear

std::uint16_t N16(float x, float y, float z) {
  return YQ_SAMPLE_ATTR::EncodePackedNormal16(YQ_SAMPLE_ATTR::Vec3f(x, y, z));
}

struct Set16 {
  explicit Set16(std::uint32_t kind, int lods = 3) : manager(LayerManager::CreateInMemory(13)) {
    id = static_cast<int>(manager->AddLayer());
    layer = manager->GetLayer(id);
    layer->SetKind(kind, true);
    layer->AddLod(3, 0);
    for (int i = 1; i < lods; ++i) layer->AddNextLod();
  }
  LayerLod& Lod(int i) { return *layer->GetLod(static_cast<std::uint32_t>(i)); }
  // The eight voxels of LOD lod under the voxel of LOD lod + 1 at p.
  void FillCube(int lod, Vec3i p, std::uint16_t v) {
    const int vs = 1 << lod;
    for (int i = 0; i < 8; ++i)
      Lod(lod).WriteVoxel16({p.x + (i & 1) * vs, p.y + ((i >> 1) & 1) * vs, p.z + ((i >> 2) & 1) * vs}, v);
  }
  std::map<Key, std::array<std::uint8_t, 64>> Dump(int lod) {
    std::map<Key, std::array<std::uint8_t, 64>> out;
    for (auto it = layer->ReadBtIterator(static_cast<std::uint32_t>(lod), false); it.IsValid(); it.Next()) {
      std::array<std::uint8_t, 64> b;
      std::memcpy(b.data(), it.GetReadData(), 64);
      out[{it.GetBtPos().x, it.GetBtPos().y, it.GetBtPos().z}] = b;
    }
    return out;
  }
  std::unique_ptr<LayerManager> manager;
  Layer* layer = nullptr;
  int id = -1;
};

SpatialList All() { return SpatialList(SpatialList::Type::ALL_SPACE); }

TEST(EncodeColor16, ExactColoursMinimumAndDither) {
  EncodeColor16 enc;
  EXPECT_EQ(enc.Encode(1, 1, 1, 1), 0xFFFF);
  EXPECT_EQ(enc.Encode(0, 0, 0, 1), 1);  // never 0 for a voxel with a value
  EXPECT_EQ(enc.Encode(0, 0, 0, 0), 0);
  EXPECT_EQ(enc.Encode(1, 0, 0, 0), 0x1F);
  EXPECT_EQ(enc.Encode(0, 1, 0, 0), 0x7E0);
  EXPECT_EQ(enc.Encode(0, 0, 1, 0), 0xF800);
  EXPECT_EQ(enc.Encode(2.0f, -1.0f, std::nanf(""), 0), 0x1F);  // clamped, NaN as 0
  // Half-way values round up about half the time: the dither keeps the mean.
  double sum = 0;
  for (int i = 0; i < 4096; ++i) sum += enc.Encode(15.5f / 31.0f, 0, 0, 0) & 0x1F;
  EXPECT_NEAR(sum / 4096, 15.5, 0.1);
}

// Each colour claims its three table values at once, from any number of threads.
TEST(EncodeColor16, ConcurrentEncodesAdvanceThePositionExactly) {
  EncodeColor16 enc;
  enc.SetPosition(7);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) enc.Encode(0.3f, 0.6f, 0.9f, 1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(enc.GetPosition(), (7u + 3u * 8000u) % 4096u);
}

TEST(CalcLodAverage16, MissingPiecesAndEmptyRegions) {
  Set16 s(14, 2);
  EXPECT_EQ(_CalcLodAverageRGB<14>(nullptr, s.manager.get(), s.id, 1, 1, SpatialList(), 0), 0);  // no boxes
  EXPECT_EQ(_CalcLodAverageRGB<14>(nullptr, s.manager.get(), s.id + 1, 1, 1, All(), 0), -1);
  EXPECT_EQ(_CalcLodAverageRGB<14>(nullptr, s.manager.get(), s.id, 2, 1, All(), 0), -1);
  EXPECT_EQ(_CalcLodAverageRGB<14>(nullptr, s.manager.get(), s.id, 0, 1, All(), 0), -1);
  EXPECT_EQ(_CalcLodAverageRGB<22>(nullptr, nullptr, 0, 1, 1, All(), 0), -1);
  // Children that are all 0 leave the target untouched: no BT appears.
  s.FillCube(0, {0, 0, 0}, 0);
  EXPECT_EQ(_CalcLodAverageRGB<14>(nullptr, s.manager.get(), s.id, 1, 1, All(), 0), 0);
  EXPECT_EQ(s.layer->GetBtCount(1), 0u);
}

TEST(CalcLodAverage16, PlainAveragesOfColoursAndNormals) {
  _KqRendVolumeSettings settings;
  Set16 c(14);
  c.FillCube(0, {0, 0, 0}, 0xFFFF);
  EXPECT_EQ(_CalcLodAverageRGB<14>(&settings, c.manager.get(), c.id, 1, 1, All(), 0), 0);
  EXPECT_EQ(c.Lod(1).ReadVoxel16({0, 0, 0}, 7), 0xFFFF);
  EXPECT_EQ(c.Lod(1).ReadVoxel16({2, 0, 0}, 7), 0);  // a voxel without children keeps its 0
  EXPECT_GT(settings.color16.GetPosition(), 0u);     // the shared encoder was used

  Set16 n(22);
  n.FillCube(0, {0, 0, 0}, kPlusX);
  EXPECT_EQ(N16(1, 0, 0), kPlusX);
  EXPECT_EQ(_CalcLodAverageRGB<22>(nullptr, n.manager.get(), n.id, 1, 1, All(), 0), 0);
  EXPECT_EQ(n.Lod(1).ReadVoxel16({0, 0, 0}, 7), kPlusX);
  // Opposite children cancel to a tie-broken direction; y exactly 0 gives q8 = 128.
  Set16 m(22);
  for (int i = 0; i < 8; ++i)
    m.Lod(0).WriteVoxel16({i & 1, (i >> 1) & 1, (i >> 2) & 1}, (i & 1) ? N16(0, 0, 1) : N16(1, 0, 0));
  EXPECT_EQ(_CalcLodAverageRGB<22>(nullptr, m.manager.get(), m.id, 1, 1, All(), 0), 0);
  const std::uint16_t mixed = m.Lod(1).ReadVoxel16({0, 0, 0}, 0);
  EXPECT_EQ((mixed >> 7) & 0xFF, 128);
  EXPECT_EQ(mixed & 0x8000, 0);
}

// count follows finer LODs (clamped to 1..14, stopping at the finest): a child with
// finer content is replaced by the average of that content.
TEST(CalcLodAverage16, SourceLodCount) {
  const std::uint16_t coarse = N16(1, 0, 0), fine = N16(0, 1, 0);
  for (auto [count, expected] : {std::pair{0, coarse}, std::pair{-3, coarse}, std::pair{1, coarse},
                                 std::pair{2, fine}, std::pair{20, fine}}) {
    Set16 s(22);
    s.FillCube(1, {0, 0, 0}, coarse);
    for (int i = 0; i < 8; ++i) s.FillCube(0, {2 * (i & 1), 2 * ((i >> 1) & 1), 2 * ((i >> 2) & 1)}, fine);
    EXPECT_EQ(_CalcLodAverageRGB<22>(nullptr, s.manager.get(), s.id, 2, count, All(), 0), 0);
    EXPECT_EQ(s.Lod(2).ReadVoxel16({0, 0, 0}, 0), expected) << count;
  }
}

// A box over half of a target BT rebuilds only the voxels inside it (the box is in
// world coordinates: the layer frame exchanges y and z).
TEST(CalcLodAverage16, BoxCoversHalfABt) {
  Set16 s(14);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) s.Lod(0).WriteVoxel16({x, y, z}, 0xFFFF);
  for (int z = 0; z < 4; z += 2)
    for (int y = 0; y < 8; y += 2)
      for (int x = 0; x < 8; x += 2) s.Lod(1).WriteVoxel16({x, y, z}, 0x1234);
  SpatialList box;
  box.Add(Box3::Make(0, 0, 0, 4, 4, 8));  // world x 0..4: layer-frame x 0..4
  EXPECT_EQ(_CalcLodAverageRGB<14>(nullptr, s.manager.get(), s.id, 1, 1, box, 0), 0);
  for (int z = 0; z < 4; z += 2)
    for (int y = 0; y < 8; y += 2)
      for (int x = 0; x < 8; x += 2)
        EXPECT_EQ(s.Lod(1).ReadVoxel16({x, y, z}, 0), x < 4 ? 0xFFFF : 0x1234) << x << "," << y << "," << z;
}

// Identical inputs give the same normals whether 49 items run on the caller or 60 run
// as chunks on the pool.
TEST(CalcLodAverage16, SerialAndPoolAgree) {
  yq::ThreadPool pool(4, "FramePool");
  for (int items : {49, 60}) {
    std::map<Key, std::array<std::uint8_t, 64>> results[2];
    for (int run = 0; run < 2; ++run) {
      Set16 s(22);
      std::mt19937 rng(5);
      std::uniform_real_distribution<float> d(-1, 1);
      for (int i = 0; i < items; ++i)
        for (int k = 0; k < 8; ++k)
          s.Lod(0).WriteVoxel16({8 * i + (k & 1), (k >> 1) & 1, 4 * (i % 3) + ((k >> 2) & 1)}, N16(d(rng), d(rng), d(rng)));
      EXPECT_EQ(_CalcLodAverageRGB<22>(nullptr, s.manager.get(), s.id, 1, 1, All(), 0, run ? &pool : nullptr), 0);
      results[run] = s.Dump(1);
      EXPECT_EQ(results[run].size(), std::size_t(items));
    }
    EXPECT_EQ(results[0], results[1]) << items;
  }
}

TEST(CalcLodAverage16, SphereGatherKeepsAUniformField) {
  const std::uint16_t up = N16(0, 1, 0);
  Set16 s(22);
  for (int z = -4; z < 8; ++z)
    for (int y = -4; y < 12; ++y)
      for (int x = -4; x < 12; ++x) s.Lod(0).WriteVoxel16({x, y, z}, up);
  EXPECT_EQ(_CalcLodAverageRGB<22>(nullptr, s.manager.get(), s.id, 1, 1, All(), 1.0f), 0);
  EXPECT_EQ(s.Lod(1).ReadVoxel16({0, 0, 0}, 0), up);
  EXPECT_EQ(s.Lod(1).ReadVoxel16({6, 6, 2}, 0), up);

  Set16 c(14);
  for (int z = -4; z < 8; ++z)
    for (int y = -4; y < 12; ++y)
      for (int x = -4; x < 12; ++x) c.Lod(0).WriteVoxel16({x, y, z}, 0xFFFF);
  EXPECT_EQ(_CalcLodAverageRGB<14>(nullptr, c.manager.get(), c.id, 1, 2, All(), 1.0f), 0);
  EXPECT_EQ(c.Lod(1).ReadVoxel16({2, 2, 2}, 0), 0xFFFF);
}

// Kind 17 is stored 128 bits wide: the 16-bit average refuses such a layer instead of
// reading it with the 16-bit geometry.
TEST(CalcLodAverage16, OtherWidthsAreSkipped) {
  yq::test::LogCapture log;
  Set16 s(17, 2);
  ASSERT_EQ(s.layer->bitsCode, 7u);
  s.layer->GetBt(0, {0, 0, 0}).GetWriteData()[0] = 0xAB;
  EXPECT_EQ(_CalcLodAverageRGB<14>(nullptr, s.manager.get(), s.id, 1, 1, All(), 0), -1);
  EXPECT_EQ(s.layer->GetBtCount(1), 0u);
  EXPECT_TRUE(log.Contains("bits wide"));
}

}  // namespace
}  // namespace yq::volume
