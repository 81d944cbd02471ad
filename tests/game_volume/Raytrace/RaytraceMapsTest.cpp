// Tiles into the result maps, remote job blocks, tone mapping and property maps.
#include "game_volume/yqRaytrace.h"
#include "kq_t/KqIpc.h"
#include "kq_t/MutexSet.h"

#include "RaytraceTestSupport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

using raytrace_test::FloatSky;

// Drives one tracer through a fixture that gives it a constant sky of 0.25 and a sky-only job, so
// a traced pixel has a known value without any scene. Tiles go through _TraceTile or _StoreTile
// into targetMap and propsMap, and SaveMap turns these maps into the output words that the tests
// compare. Remote results come in another way: Block lays out raw job slots, UseBlocks registers
// them, and _RemoteProcessing reads them under the fixture's mutex. SetUp makes no maps, so a test
// that stores or shows pixels calls MakeMaps first. The tone map tests at the end of the path
// check pass weights, blurs and operators by worked values.
class Maps : public ::testing::Test {
protected:
    void SetUp() override {
        FloatSky(src, 16, 8, [](int, int, float* c) { c[0] = c[1] = c[2] = 0.25f; });
        ASSERT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 16, 8, &src, 1, 1.0f, 1.0f, 100.0f), 0);
        job->SetFresh();
        job->settings.skyOnly = 1;
        job->width = job->height = 40;
        job->invWidth = job->invHeight = 1.0f / 40.0f;
        // With an image of 40 pixels, a tile of 32 placed at 32 overhangs the edge by 24, which
        // the edge test relies on.
        job->tileSize = 32;
        job->forward[2] = -1.0f;
        job->right[0] = 1.0f;
        job->up[1] = 1.0f;
        job->tanHalf[0] = job->tanHalf[1] = 0.5f;
        job->invTanHalf[0] = job->invTanHalf[1] = 2.0f;
    }
    ~Maps() override {
        src.InitBytes(0, 0, true, nullptr);
        rt->Reset();
    }
    void MakeMaps(int w, int h) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(rt->targetMap.Init(w, h, true, nullptr), 0);
        ASSERT_EQ(rt->propsMap.Init(w, h, true, nullptr), 0);
    }
    // The blocks to read, each guarded by this test's named mutex.
    void UseBlocks(std::initializer_list<std::uint8_t*> blocks, std::size_t bytes) {
        // One mutex serves all the blocks of a test, at index 0, and a second call reuses it. The
        // process id in the name keeps test processes that run at the same time from sharing it.
        if (mutexes.count == 0) {
            ASSERT_EQ(mutexes.AddNamed(("/yq-rt-test-" + std::to_string(::getpid())).c_str()), 0);
        }
        rt->remoteMutexes = &mutexes;
        rt->remoteBlocks.clear();
        // The tracer gets bare pointers into the caller's bytes, so a block must outlive its use
        // here.
        for (std::uint8_t* b : blocks) rt->remoteBlocks.push_back({b, 0});
        rt->remoteBlockBytes = bytes;
    }
    Bitmap src;
    // Declared before rt and therefore destroyed after it, because rt keeps a pointer to this
    // table.
    MutexSet mutexes;
    std::unique_ptr<_YQRaytrace> rt = std::make_unique<_YQRaytrace>();
    std::unique_ptr<RaytraceJob> job = std::make_unique<RaytraceJob>();
};

TEST_F(Maps, TilesAtTheImageEdgeStoreOnlyPixelsInside) {
    MakeMaps(40, 40);
    struct Row {
        int x, y;
        int stored;
    };
    // At (32, 32) only 40 - 32 = 8 columns and 8 rows lie inside; at (32, 0) it is 8 columns by
    // all 32 rows.
    for (const Row& r : {Row{0, 0, 32 * 32}, Row{32, 32, 8 * 8}, Row{32, 0, 8 * 32}}) {
        // The count below is of this tile alone, so the map starts anew for each row.
        rt->targetMap.Init(40, 40, true, nullptr);
        job->tileX = r.x;
        job->tileY = r.y;
        rt->_TraceTile(*job);
        int written = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) written += rt->targetMap.At(x, y).c[0] != 0;
        EXPECT_EQ(written, r.stored) << r.x << "," << r.y;
        // 0.25 is exact in half precision, so the value can be compared for equality.
        EXPECT_EQ(FloatFromHalf(rt->targetMap.At(r.x, r.y).c[1]), 0.25f);
        // 31 in the bits from 26 up stands where a hit would have its LOD: the ray met nothing.
        EXPECT_EQ(rt->propsMap.At(r.x, r.y).normalWord >> 26, 31u);
    }
    // A map smaller than the image bounds the tile too.
    rt->targetMap.Init(20, 20, true, nullptr);
    job->tileX = job->tileY = 0;
    rt->_TraceTile(*job);
    // (19, 19) is the last pixel of the smaller map, while the job still describes a 40 x 40
    // image.
    EXPECT_EQ(FloatFromHalf(rt->targetMap.At(19, 19).c[0]), 0.25f);
}

TEST_F(Maps, ProgressLineAfterTilesOfTheTargetMap) {
    // The image is exactly two tiles of 32 side by side, so one tile is half of it.
    job->width = 64;
    job->height = 32;
    job->invWidth = 1.0f / 64.0f;
    job->invHeight = 1.0f / 32.0f;
    struct Case {
        const char* name;
        std::int32_t rate;
        std::int32_t tileSize;
        bool maps;
        int lines[2]; // progress lines written after the first and the second tile
    } cases[] = {
        {"every half", 1000, 32, true, {1, 2}},
        {"only whole images", 1, 32, true, {0, 1}},
        {"no report for small tiles", 1000, 16, true, {0, 0}},
        {"no report without a target map", 1000, 32, false, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case needs a tracer without a target map, although the case before it made one.
        rt->Reset();
        rt->runStats = RaytraceStats{};
        rt->progressRate = c.rate;
        if (c.maps) MakeMaps(64, 32);
        job->tileSize = c.tileSize;
        // A new capture for each case, so the line counts below are cumulative over its two tiles
        // only.
        legacy_test::LegacyLogCapture log;
        for (int t = 0; t < 2; ++t) {
            // The job is reused, so its counters are cleared lest the first tile be counted twice.
            // With tiles of 32 the run total goes 1024, 2048.
            job->stats = RaytraceStats{};
            job->tileX = 32 * t;
            job->tileY = 0;
            rt->_TraceTile(*job);
            EXPECT_EQ(rt->runStats.stored, std::uint32_t((t + 1) * c.tileSize * c.tileSize));
            EXPECT_EQ(int(log.Count(" remote jobs done  ")), c.lines[t]) << t;
        }
        // The first tile stores 1024 of 2048 pixels. For lines {1, 2} this gives one 50% line and
        // 2 - 1 = 1 line at 100%; for {0, 1} it gives none and one.
        EXPECT_EQ(log.Count("(50.0%) of "), std::size_t(c.lines[0]));
        EXPECT_EQ(log.Count("(100.0%) of "), std::size_t(c.lines[1] - c.lines[0]));
        EXPECT_EQ(log.Count(", 0 of 0 remote"), std::size_t(c.lines[1]));
    }
}

TEST_F(Maps, LiveSavePropertyRefreshesTheOutputAfterATile) {
    MakeMaps(40, 40);
    // Property 1 shows the colour without a tone operator, which makes the expected byte
    // round(0.25 x 255) = 64.
    rt->liveSaveProperty = 1;
    job->tileX = job->tileY = 0;
    rt->_TraceTile(*job);
    ASSERT_NE(rt->output.pixels, nullptr);
    EXPECT_EQ(rt->output.Words()[0], 0xFF404040u); // 0.25 -> 64
    // Word 39 is column 39 of the first row, past the tile's columns 0 to 31. A pixel that no tile
    // has stored shows this word, not opaque black.
    EXPECT_EQ(rt->output.Words()[39], 0x55FFFFFFu) << "outside the tile";
}

// A block of `slots` job slots with room for one job after them.
struct Block {
    // A header of 48 bytes, then 72 bytes for each slot. The extra 8 are there because job offsets
    // count from byte 8 of the block: a job placed right after the slots ends 64 bytes before the
    // block does.
    explicit Block(int slots) : bytes(48 + std::size_t(slots) * 72 + 8 + sizeof(RaytraceJob) + 64, 0) {
        std::memcpy(bytes.data() + 8, &slots, 4);
    }
    // Kind is at byte 0 of the slot, state at byte 4 and the 64-bit job offset at byte 32; the
    // rest stays zero. Copying bytes avoids any demand on the alignment of the buffer.
    void Slot(int i, std::int32_t kind, std::int32_t state, std::int64_t offset) {
        std::uint8_t* s = bytes.data() + 48 + std::size_t(i) * 72;
        std::memcpy(s, &kind, 4);
        std::memcpy(s + 4, &state, 4);
        std::memcpy(s + 32, &offset, 8);
    }
    std::int32_t State(int i) const {
        std::int32_t v;
        std::memcpy(&v, bytes.data() + 48 + std::size_t(i) * 72 + 4, 4);
        return v;
    }
    std::vector<std::uint8_t> bytes;
};

TEST_F(Maps, CancelModeMarksEveryRayTracingSlot) {
    Block b(4);
    b.Slot(0, 3, 0, 0);
    b.Slot(1, 3, 4, 0);
    // The one slot of another kind: it keeps its state and is not counted, so the call returns 3
    // and not 4. For kind 3 the old state, be it 0, 2 or 4, makes no difference.
    b.Slot(2, 1, 4, 0);
    b.Slot(3, 3, 2, 0);
    UseBlocks({b.bytes.data()}, b.bytes.size());
    EXPECT_EQ(rt->_RemoteProcessing(1), 3);
    EXPECT_EQ(b.State(0), 5);
    EXPECT_EQ(b.State(1), 5);
    EXPECT_EQ(b.State(2), 4);
    EXPECT_EQ(b.State(3), 5);
}

TEST_F(Maps, CollectedTilesGoIntoTheMapsAndSlotsOutsideTheBlockAreSkipped) {
    MakeMaps(40, 40);
    Block b(3);
    const std::int64_t jobAt = 48 + 3 * 72; // the job follows the slots
    job->tileX = 8;
    job->tileY = 0;
    job->records[0].out.colour[0] = 2.0f;
    job->stats.stored = 5;
    // The block holds a copy, so the job's fields must be set before this line. The offset 48 + 3
    // x 72 = 264 puts the job at byte 272.
    std::memcpy(b.bytes.data() + 8 + jobAt, job.get(), sizeof(RaytraceJob));
    b.Slot(0, 3, 4, jobAt);
    b.Slot(1, 3, 4, std::int64_t(b.bytes.size())); // the job would lie past the block
    // The job would start at byte 8 - 100 = -92, before the block.
    b.Slot(2, 3, 4, -100);
    UseBlocks({b.bytes.data()}, b.bytes.size());
    legacy_test::LegacyLogCapture log;
    EXPECT_EQ(rt->_RemoteProcessing(0), 1);
    // A collected slot goes from state 4 to 0, while the two skipped ones keep their 4.
    EXPECT_EQ(b.State(0), 0);
    EXPECT_EQ(b.State(1), 4);
    EXPECT_EQ(b.State(2), 4);
    // Record 0 is the tile's first pixel, which lands at the tile's own position (8, 0).
    EXPECT_EQ(FloatFromHalf(rt->targetMap.At(8, 0).c[0]), 2.0f);
    EXPECT_EQ(rt->runStats.stored, 5u);
    // Two slots are skipped, yet the message may appear at most once; its absence is accepted too.
    EXPECT_LE(log.Count("job slot outside its block skipped"), 1u);
    // A slot count beyond the block's size stops at its end.
    Block claims(2);
    claims.Slot(0, 3, 4, 0);
    claims.Slot(1, 3, 0, 0);
    const std::int32_t many = 1 << 30;
    // Overwrites the true count 2. The bytes after the two slots are zero, so reading them as
    // further slots finds no kind 3 and the result below stays 2.
    std::memcpy(claims.bytes.data() + 8, &many, 4);
    UseBlocks({claims.bytes.data()}, claims.bytes.size());
    EXPECT_EQ(rt->_RemoteProcessing(1), 2);
    EXPECT_LE(log.Count("job slot outside its block skipped"), 1u);
    // The blocks are locals and are gone before the fixture's destructor calls rt->Reset(), so no
    // pointers to them are left behind.
    rt->remoteBlocks.clear();
}

// A block is read only while this process holds its mutex, taken without waiting: a
// block whose mutex a worker holds, whose mutex index is not in the table, or a run
// without the mutex table leaves every slot as it is.
TEST_F(Maps, BlocksAreReadOnlyUnderTheirMutexes) {
    Block b(2);
    b.Slot(0, 3, 0, 0);
    b.Slot(1, 3, 4, 0);
    UseBlocks({b.bytes.data()}, b.bytes.size());
    // Another thread (a worker) holds the block.
    std::atomic<int> phase{0};
    // Phase 1 says that the worker holds the mutex, phase 2 that it may let go. The release
    // happens on the thread that took it.
    std::thread worker([&] {
        // An EXPECT, so that phase 1 is set even after a failed wait; the main thread spins until
        // it sees it.
        EXPECT_TRUE(MutexSet::WaitSucceeded(mutexes.Wait(0, KqIpc::kInfinite)));
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        mutexes.Release(0);
    });
    while (phase != 1) std::this_thread::yield();
    EXPECT_EQ(rt->_RemoteProcessing(1), 0);
    EXPECT_EQ(b.State(0), 0);
    phase = 2;
    // After the join the mutex is free, so the refusals that follow come from the index or the
    // table and not from the worker.
    worker.join();
    // A mutex index outside the table, then no table at all.
    rt->remoteBlocks[0].mutex = 1;
    // The table holds one mutex, so 1 is just past its end and -1 just before its start.
    EXPECT_EQ(rt->_RemoteProcessing(1), 0);
    rt->remoteBlocks[0].mutex = -1;
    EXPECT_EQ(rt->_RemoteProcessing(1), 0);
    // A valid index again, which leaves the absent table as the only cause of the next refusal.
    rt->remoteBlocks[0].mutex = 0;
    rt->remoteMutexes = nullptr;
    EXPECT_EQ(rt->_RemoteProcessing(1), 0);
    EXPECT_EQ(b.State(1), 4);
    // Free again: read, and the mutex is given back (the next call takes it too).
    rt->remoteMutexes = &mutexes;
    EXPECT_EQ(rt->_RemoteProcessing(1), 2);
    EXPECT_EQ(b.State(0), 5);
    // Slots already in state 5 are marked and counted again.
    EXPECT_EQ(rt->_RemoteProcessing(1), 2);
    // Asked from another thread and with a wait of 0, so a mutex still held by this one shows as a
    // failed wait and does not hang the test.
    std::thread other([&] {
        const std::uint32_t got = mutexes.Wait(0, 0);
        EXPECT_TRUE(MutexSet::WaitSucceeded(got)) << "released by the tracer";
        if (MutexSet::WaitSucceeded(got)) mutexes.Release(0);
    });
    other.join();
    rt->remoteBlocks.clear();
}

TEST_F(Maps, WorkersJobsWithImpossibleSizesStoreNothing) {
    MakeMaps(40, 40);
    struct Row {
        std::int32_t width, height, tileX, tileY, tileSize;
    };
    // A width far below the tile position once overflowed into a huge column count.
    for (const Row& r : {Row{-2122219135, -2122219135, 1619001344, 33554432, 0}, Row{40, 40, 2147483647, 0, 32},
                         Row{40, 40, 0, 0, -5}, Row{-1, 40, 0, 0, 32}}) {
        // In the first row width - tileX is -3741220479, which wraps in 32 bits to 553746817
        // columns. The others put the tile's end past the largest integer, make the tile size
        // negative, and leave the image no width.
        job->width = r.width;
        job->height = r.height;
        job->tileX = r.tileX;
        job->tileY = r.tileY;
        job->tileSize = r.tileSize;
        // A value other than zero, so that a store into pixel (0, 0) would show.
        job->records[0].out.colour[0] = 3.0f;
        static constexpr float kOne[3] = {1, 1, 1};
        rt->_StoreTile(*job, kOne);
        EXPECT_EQ(rt->targetMap.At(0, 0).c[0], 0u) << r.width << " " << r.tileX;
    }
}

TEST(ToneMapPasses, RadiiGrowAndWeightsSumToOne) {
    _YQRaytrace::ToneMapSettings s;
    _YQRaytrace::ToneMapPassSetUp u;
    ASSERT_EQ(_YQRaytrace::_SetToneMapPasses(s, u), 0);
    const float radii[4] = {0.05f, 0.1f, 0.2f, 0.4f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(s.passRadius[i], radii[i]);
        EXPECT_FLOAT_EQ(s.passWeight[i], 0.25f);
    }
    // With a single pass there is nothing to share, so its weight is the whole 1.
    u.count = 1;
    ASSERT_EQ(_YQRaytrace::_SetToneMapPasses(s, u), 0);
    EXPECT_EQ(s.passCount, 1);
    EXPECT_FLOAT_EQ(s.passWeight[0], 1.0f);
    // The weights run from 1 to 3 over three passes; the sum of 6 that the checks divide by leaves
    // 2 for the middle one.
    u.count = 3;
    u.firstWeight = 1.0f;
    u.lastWeight = 3.0f;
    ASSERT_EQ(_YQRaytrace::_SetToneMapPasses(s, u), 0);
    EXPECT_FLOAT_EQ(s.passWeight[0], 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(s.passWeight[2], 3.0f / 6.0f);
    for (int bad : {0, 17}) {
        u.count = bad;
        EXPECT_EQ(_YQRaytrace::_SetToneMapPasses(s, u), -1);
        EXPECT_EQ(s.passCount, 3) << "unchanged";
    }
}

TEST(ToneMapPasses, BlurStrideFollowsTheRadiusAndFitsTheRectangle) {
    struct Row {
        int radius, w, h, stride;
    };
    // The stride doubles while radius / stride is at least 40: 80 gives 80, 40, 20 and so stride
    // 4. It stops at 16, and a rectangle 3 wide holds it at 2, one 1 high at 1.
    for (const Row& r : {Row{39, 1000, 1000, 1}, Row{40, 1000, 1000, 2}, Row{80, 1000, 1000, 4}, Row{160, 1000, 1000, 8},
                         Row{320, 1000, 1000, 16}, Row{5000, 1000, 1000, 16}, Row{80, 3, 1000, 2},
                         Row{80, 1000, 1, 1}}) {
        EXPECT_EQ(_YQRaytrace::BlurStride(r.radius, 40, r.w, r.h), r.stride) << r.radius << " " << r.w << "x" << r.h;
    }
}

TEST_F(Maps, StridedBlursFollowTheFullResolutionBlur) {
    // The blur works in place, so the image is written again before each run.
    auto fill = [&] {
        ASSERT_EQ(rt->hdrWork.Init(96, 64, true, nullptr), 0);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) {
                // Waves of about 126 and 90 pixels, smooth enough for a coarse grid to follow. The
                // values stay within 1 - 1.5 = -0.5 and 1 + 1.5 = 2.5, the bounds checked at the
                // end.
                const float v = 1.0f + std::sin(float(x) * 0.05f) + 0.5f * std::cos(float(y) * 0.07f);
                rt->hdrWork.At(x, y) = Pixel3f{{v, 2.0f * v, 0.5f}};
            }
    };
    fill();
    ASSERT_EQ(rt->_BlurHdr(1, 20, 0, 0, 95, 63), 0);
    // A copy, because the next fill overwrites the work image.
    std::vector<Pixel3f> full(rt->hdrWork.pixels, rt->hdrWork.pixels + 96 * 64);
    for (int stride : {2, 4, 8}) {
        fill();
        ASSERT_EQ(rt->_BlurHdr(stride, 20, 0, 0, 95, 63), 0);
        float worst = 0.0f;
        for (int i = 0; i < 96 * 64; ++i) {
            worst = std::max(worst, std::fabs(rt->hdrWork.pixels[i].c[0] - full[std::size_t(i)].c[0]));
            EXPECT_NEAR(rt->hdrWork.pixels[i].c[2], 0.5f, 1e-5f) << "a flat channel stays flat";
        }
        EXPECT_LT(worst, 0.02f) << stride;
    }
    // A blur is a weighted mean: the smooth wave loses height, never gains it.
    float lo = 10.0f, hi = -10.0f;
    for (const Pixel3f& p : full) lo = std::min(lo, p.c[0]), hi = std::max(hi, p.c[0]);
    EXPECT_GT(lo, -0.5f);
    EXPECT_LT(hi, 2.5f);
}

TEST_F(Maps, SaveMapRefusesBadPropertiesAndMissingMaps) {
    legacy_test::LegacyLogCapture log;
    // No map exists here, and 18 is still reported as a bad property: the number is judged first.
    // Properties 0 and 13 are valid and fail on the map each one needs.
    EXPECT_EQ(rt->SaveMap(18, 0, 0, 10, 10), -1);
    EXPECT_NE(log.Text().find("Error: _YQRaytrace::SaveMap: Invalid property specified.\n"), std::string::npos);
    EXPECT_EQ(rt->SaveMap(0, 0, 0, 10, 10), -1);
    EXPECT_NE(log.Text().find("Cannot save target map, map not initialized.\n"), std::string::npos);
    EXPECT_EQ(rt->SaveMap(13, 0, 0, 10, 10), -1);
    EXPECT_NE(log.Text().find("Props map not initialized when saving prop map.\n"), std::string::npos);
}

TEST_F(Maps, GlobalOperatorsAndPropertyConversions) {
    MakeMaps(4, 1);
    const float hdr[4] = {0.0f, 0.5f, 1.0f, 4.0f};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) rt->targetMap.At(x, 0).c[c] = HalfFromFloat(hdr[x]);
    // The lowest byte of an output word is red.
    auto byteOf = [&](int x) { return rt->output.Words()[x] & 0xFFu; };
    rt->toneMap.op = 0;
    // The rectangle's corners are inclusive, so 0 to 3 covers all four pixels. Operator 0 gives L
    // / (L + 1): 0.5 becomes 85 and 4.0 becomes 204.
    ASSERT_EQ(rt->SaveMap(0, 0, 0, 3, 0), 0);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(byteOf(x), std::uint32_t(std::lround(hdr[x] / (std::max(hdr[x], 1e-6f) + 1.0f) * 255.0f))) << x;
    // No operator here: 0.5 x 255 = 127.5 rounds to 128, and 4.0 is clamped to 255.
    ASSERT_EQ(rt->SaveMap(1, 0, 0, 3, 0), 0);
    EXPECT_EQ(byteOf(1), 128u);
    EXPECT_EQ(byteOf(3), 255u);
    EXPECT_EQ(rt->output.Words()[0] >> 24, 255u);

    // Categories, normal sources and the LOD palette from the property records.
    RaytraceProps& p = rt->propsMap.At(0, 0);
    p.matWord = 1u << 13 | 1u << 15; // sand and bedrock
    // The normal's source, 1, is in bits 24 and 25 and the LOD, 7, in the bits above.
    p.normalWord = 1u << 24 | 7u << 26;
    ASSERT_EQ(rt->SaveMap(8, 0, 0, 0, 0), 0);
    EXPECT_EQ(rt->output.Words()[0] & 0xFFFFFFu, std::uint32_t(std::lround(0.7f * 255.0f)) |
                                                      std::uint32_t(std::lround(0.6f * 255.0f)) << 8 |
                                                      std::uint32_t(std::lround(0.6f * 255.0f)) << 16);
    ASSERT_EQ(rt->SaveMap(7, 0, 0, 0, 0), 0);
    EXPECT_EQ(rt->output.Words()[0], 0xFF0000FFu) << "source 1: red";
    ASSERT_EQ(rt->SaveMap(10, 0, 0, 0, 0), 0);
    EXPECT_EQ(rt->output.Words()[0], 0xFFFF0000u) << "LOD 7: palette entry 2, blue";
    ASSERT_EQ(rt->SaveMap(13, 0, 0, 0, 0), 0);
    EXPECT_EQ(rt->output.Words()[0], 0xFF000000u);
}

// Property 9 divides the two luminance fields by the largest luminance of the default
// colours and of the set-up materials' colours.
TEST_F(Maps, MaterialPropertyScalesByTheBrightestMaterialColour) {
    MakeMaps(1, 1);
    RaytraceProps& p = rt->propsMap.At(0, 0);
    p.matWord = 200u << 5;
    // Two 12-bit fields: 300 in the low bits and 40 above them.
    p.lumWord = 300u | 40u << 12;
    // M is the largest luminance. Red is not divided by it. For M = 0.1652 the bytes are 200, 113
    // and 15; for M = 0.5 the last two fall to 37 and 5.
    auto expected = [](double M) {
        auto byte = [](double v) { return std::uint32_t(std::clamp(std::lround(v * 255.0), 0l, 255l)); };
        return byte(200.0 / 255.0) | byte(300.0 / 4095.0 / M) << 8 | byte(40.0 / 4095.0 / M) << 16 | 0xFF000000u;
    };
    // No material set up: the default colour A (0.4, 0, 0.4) is the brightest.
    ASSERT_EQ(rt->SaveMap(9, 0, 0, 0, 0), 0);
    EXPECT_EQ(rt->output.Words()[0], expected(0.299 * 0.4 + 0.114 * 0.4));
    // Darker materials leave the default's luminance the divisor; a brighter one takes over.
    RaytraceCollectionSlot& slot = rt->slots[3];
    slot.materialsSetUp = 1;
    slot.materialCount = 2;
    // A grey's luminance is its own value, so 0.08 and 0.02 both stay below the default's 0.1652.
    std::fill(slot.materials[0].colourA, slot.materials[0].colourA + 3, 0.08f);
    std::fill(slot.materials[1].colourB, slot.materials[1].colourB + 3, 0.02f);
    ASSERT_EQ(rt->SaveMap(9, 0, 0, 0, 0), 0);
    EXPECT_EQ(rt->output.Words()[0], expected(0.299 * 0.4 + 0.114 * 0.4));
    std::fill(slot.materials[1].colourB, slot.materials[1].colourB + 3, 0.5f);
    ASSERT_EQ(rt->SaveMap(9, 0, 0, 0, 0), 0);
    EXPECT_EQ(rt->output.Words()[0], expected(0.5 * (0.299 + 0.587 + 0.114)));
}

TEST_F(Maps, LocalOperatorRaisesLowBlurredLuminanceSoftly) {
    MakeMaps(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) rt->targetMap.At(x, y).c[c] = HalfFromFloat(0.05f);
    rt->toneMap.op = 4;
    ASSERT_EQ(rt->SaveMap(0, 0, 0, 7, 7), 0);
    // A flat image blurs to itself: B = 0.05 lies below the floor 0.1 and is raised to
    // 0.01 / 0.15, never to zero; four passes of weight 0.25 add up.
    const float c = FloatFromHalf(HalfFromFloat(0.05f));
    const float B = 0.1f * 0.1f / (0.2f - c);
    // With c = 0.05, B is about 0.0667 and v about 0.19.
    const float v = c * 0.6f / B * 0.35f + c * 0.65f;
    // Each pass adds to the byte that the pass before it rounded, so the sum is followed byte by
    // byte: 12, 24, 36, 48.
    std::uint32_t byte = 0;
    for (int i = 0; i < 4; ++i) {
        const float o = 0.25f * v + (i == 0 ? 0.0f : float(byte) / 255.0f);
        byte = std::uint32_t(std::lround(o * 255.0f));
    }
    // Word 9 is pixel (1, 1) of the map 8 wide; one step of rounding is allowed.
    EXPECT_NEAR(double(rt->output.Words()[9] & 0xFFu), double(byte), 1.0);
}

} // namespace
