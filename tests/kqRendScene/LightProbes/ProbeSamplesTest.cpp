// Packed samples, shells, sample statuses and their storage layout, the kernels and
// the inner-shell and diffuse reconstructions.
#include "kqRendScene/LProbeSamples.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <numbers>
#include <vector>

namespace {

using lptest::LogTest;

// x runs fastest, then y, then z; the centre (1, 1, 1) of a 3-probe is 1 + 3 + 9 = 13, the element
// the last test looks at.
int Index(int R, int x, int y, int z) { return x + R * y + R * R * z; }

// A packed sample holds red in bits 22 to 31, green in 12 to 21, blue in 2 to 11 and alpha in bits
// 0 and 1.
TEST(LProbeSample, EncodesAndDecodesChannels) {
    struct Case {
        LProbeColor c;
        std::uint32_t packed;
    };
    // Colour channels scale by 1023 and alpha by 3. Values above 1 are capped, and negative ones
    // and NaN become 0. An alpha of 0.5 gives 1.5, which rounds up to 2.
    const Case cases[] = {
        {{0, 0, 0, 0}, 0u},
        {{1, 1, 1, 1}, 0xFFFFFFFFu},
        {{1, 0, 0, 0}, 1023u << 22},
        {{0, 1, 0, 0}, 1023u << 12},
        {{0, 0, 1, 0}, 1023u << 2},
        {{0, 0, 0, 1}, 3u},
        {{2.5f, 0, 0, 0}, 1023u << 22},                  // capped
        {{-0.5f, NAN, 0, -1}, 0u},                       // never spills into a neighbour
        {{0.5f / 1023, 0, 0, 0}, 1u << 22},             // rounded half up
        {{0, 0, 0, 0.5f}, 2u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeLProbeSample(c.c), c.packed) << c.c.r << " " << c.c.g << " " << c.c.b << " " << c.c.a;
    }
    // Decoding divides by the largest stored value, not by a power of two, so 512 comes back as
    // 512 / 1023, slightly more than one half, and 1023 as exactly 1.
    const LProbeColor d = DecodeLProbeSample((512u << 22) | (256u << 12) | (1023u << 2) | 1u);
    EXPECT_FLOAT_EQ(d.r, 512.0f / 1023);
    EXPECT_FLOAT_EQ(d.g, 256.0f / 1023);
    EXPECT_FLOAT_EQ(d.b, 1.0f);
    EXPECT_FLOAT_EQ(d.a, 1.0f / 3);
}

TEST(LProbeSampleWeights, StartValues) {
    const auto made = std::make_unique<_LProbeSampleWeights>();
    const _LProbeSampleWeights& w = *made;
    EXPECT_EQ(w.reportFlag, 0);
    EXPECT_EQ(_LProbeSampleWeights::kSearchRadius, 3);
    // A count of 0 marks a record with no filter: the tables are built by Init and not by the
    // constructor.
    for (int i = 0; i < 343; ++i) ASSERT_EQ(w.Filter7(i).count, 0) << i;
    for (int i = 0; i < 512; ++i) ASSERT_EQ(w.Filter8(i).count, 0) << i;
    EXPECT_EQ(w.reservedWord, 0);
    EXPECT_EQ(w.distances, (std::array<float, 4>{-32768.0f, 49152.0f, 57344.0f, 819.2f}));
    // Only a distance is read from the shared object. Other tests call Init on it, so its filter
    // counts depend on which tests ran before.
    EXPECT_EQ(LProbeSampleWeights().distances[3], 819.2f);
}

TEST(LProbeShells, EveryElementBelongsToExactlyOneShellVisitedOnce) {
    for (int R : {3, 4, 7, 8}) {
        std::vector<int> seen(std::size_t(R * R * R), 0);
        int total = 0;
        // Shell sizes have the same parity as the probe: 1, 3, 5, 7 for R = 7 and 2, 4, 6, 8 for R
        // = 8.
        for (int s = (R & 1) ? 1 : 2; s <= R; s += 2) {
            int n = 0, previous = -1;
            ForEachShellElement(R, s, [&](int x, int y, int z) {
                EXPECT_EQ(LProbeShellSize(R, x, y, z), s);
                const int i = Index(R, x, y, z);
                // A strictly growing index proves the order with z outermost and x innermost, and
                // also that no element comes twice within a shell.
                EXPECT_GT(i, previous) << "z, y, x order";
                previous = i;
                ++seen[std::size_t(i)];
                ++n;
            });
            EXPECT_EQ(n, LProbeShellCount(s)) << R << " " << s;
            total += n;
        }
        // The shells together fill the cube: for R = 7, 1 + 26 + 98 + 218 = 343.
        EXPECT_EQ(total, R * R * R);
        for (int v : seen) EXPECT_EQ(v, 1);
    }
    // A shell of size s has s^3 - (s - 2)^3 elements, here 343 - 125. For size 2 nothing is taken
    // away, so all 8 count.
    EXPECT_EQ(LProbeShellCount(7), 218);
    EXPECT_EQ(LProbeShellCount(8), 296);
    EXPECT_EQ(LProbeShellCount(2), 8);
    // One element beyond the probe lies on the next larger shell.
    EXPECT_EQ(LProbeShellSize(7, -1, 3, 3), 9);
    // x = 8 is 4.5 away from the middle 3.5, and twice that plus one is 10; the largest distance
    // of the three axes decides.
    EXPECT_EQ(LProbeShellSize(8, 8, 0, 4), 10);
}

TEST_F(LogTest, StatusBlockSelfTestAndPacking) {
    // The block packs 128 statuses of four bits into 16 words, eight to a word, the first in the
    // lowest bits. Status 7 is therefore the top digit of word 0, and status 127 the top digit of
    // word 15.
    _LProbeSampleStatusBT b;
    b.Set(0, 15);
    b.Set(7, 9);
    b.Set(8, 3);
    b.Set(127, 0xFF); // only 4 bits are kept
    EXPECT_EQ(b.words[0], 0x9000000Fu);
    EXPECT_EQ(b.words[1], 3u);
    EXPECT_EQ(b.words[15], 0xF0000000u);
    EXPECT_EQ(b.Get(127), 15u);
    // Writing 1 over 15 shows that Set clears the old bits first; merging them in would leave 15.
    // Its neighbours in the same word must not change.
    b.Set(0, 1);
    EXPECT_EQ(b.Get(0), 1u);
    EXPECT_EQ(b.Get(7), 9u);

    const auto r = _LProbeSampleStatusBT::SelfTest(b);
    EXPECT_EQ(r.matches, 128000);
    EXPECT_EQ(r.mismatches, 0);
    EXPECT_NE(Log().find("_LProbeSampleStatusBT test: Tested 128000 writes/reads, 0 fails detected.\n"), std::string::npos);
}

TEST(ProbeStorageLayout, RegionsPerProbeMix) {
    struct Case {
        std::uint32_t code;
        // Sizes in bytes. A state takes half a byte and the region is rounded up to whole words:
        // 343 states need 171.5 bytes and get 172, 27 states need 13.5 and get 16. A sample takes
        // four bytes. COMPACT stores the outer shell alone, so 7^3 has 218 samples, or 872 bytes.
        std::uint32_t specStates, specData, diffStates, diffData;
    };
    // code: bit 0 FULL, bits 1-3 specular - 2, bits 4-5 diffuse - 1.
    const Case cases[] = {
        {0u | 5u << 1 | 2u << 4, 112, 872, 0, 0},    // COMPACT 7^3 + 3^3: no diffuse regions
        {1u | 5u << 1 | 2u << 4, 172, 1372, 16, 108}, // FULL 7^3 + 3^3
        {1u | 6u << 1 | 3u << 4, 256, 2048, 32, 256}, // FULL 8^3 + 4^3
        {0u | 6u << 1, 148, 1184, 0, 0},              // COMPACT 8^3
        {1u, 0, 0, 0, 0},                             // no specular probe
    };
    for (const Case& c : cases) {
        // As an example of the code, 43 = 1 + (5 << 1) + (2 << 4) stands for FULL with a 7^3
        // specular and a 3^3 diffuse probe.
        const ProbeStorageLayout l = ProbeStorageLayout::Make(c.code);
        EXPECT_EQ(l.specStates.size, c.specStates) << c.code;
        EXPECT_EQ(l.specData.size, c.specData) << c.code;
        EXPECT_EQ(l.diffStates.size, c.diffStates) << c.code;
        EXPECT_EQ(l.diffData.size, c.diffData) << c.code;
        EXPECT_EQ(l.total.size, c.specStates + c.specData + c.diffStates + c.diffData);
        // Without a specular probe the region is never placed and its first block is 0xFFFF, so
        // the position arithmetic below would mean nothing.
        if (c.specStates == 0) {
            EXPECT_TRUE(l.specStates.IsEmpty());
            EXPECT_EQ(l.specStates.firstBlock, 0xFFFF);
            continue;
        }
        // Regions follow each other without gaps beyond word alignment and never
        // overlap.
        const StorageRegion* rs[] = {&l.specStates, &l.specData, &l.diffStates, &l.diffData};
        std::uint32_t end = 0;
        for (const StorageRegion* r : rs) {
            if (r->IsEmpty()) continue;
            // Blocks are 64 bytes long, so block and offset combine into one byte position that
            // can be compared across regions.
            const std::uint32_t start = r->firstBlock * 64u + r->offset;
            EXPECT_GE(start, end);
            // Word alignment costs at most 3 bytes. A region may also skip the rest of a block,
            // but then it has to start exactly at the next block boundary.
            EXPECT_LT(start - end, 4u + (start % 64 == 0 ? 64u : 0u));
            end = start + r->size;
            // blockCount includes partly used blocks at both ends: 80 bytes from byte 64 end at
            // 144, the last byte is in block 143 / 64 = 2, and the count is 2.
            EXPECT_EQ(r->firstBlock + r->blockCount - 1, (end - 1) / 64) << c.code;
        }
        EXPECT_EQ(l.total.blockCount, (end + 63) / 64) << c.code;
    }
}

TEST(ProbeStorageLayout, BlockBoundaries) {
    // 128 states (64 bytes) from a fresh block fit it exactly; the next region starts
    // at offset 0 of the following block.
    StorageRegion total;
    // The running total begins as one open block with nothing in it; each Place call puts its
    // region at the end of the total and then extends it, so the order of the calls decides the
    // positions.
    total.firstBlock = 0;
    total.blockCount = 1;
    const StorageRegion a = PlaceStateRegion(128, total);
    EXPECT_EQ(a.firstBlock, 0);
    EXPECT_EQ(a.blockCount, 1);
    EXPECT_EQ(a.firstBytes, 64);
    EXPECT_EQ(a.lastBytes, 64);
    // 20 samples take 80 bytes: 64 fill block 1 and the other 16 go into block 2.
    const StorageRegion b = PlaceDataRegion(20, total);
    EXPECT_EQ(b.firstBlock, 1);
    EXPECT_EQ(b.offset, 0);
    EXPECT_EQ(b.blockCount, 2);
    EXPECT_EQ(b.lastBytes, 16);
    // A short region shares the block of the one before, at a word boundary.
    const StorageRegion c = PlaceStateRegion(3, total);
    EXPECT_EQ(c.firstBlock, 2);
    EXPECT_EQ(c.offset, 16);
    // Three states need 1.5 bytes and are rounded up to one word.
    EXPECT_EQ(c.firstBytes, 4);
    EXPECT_EQ(total.blockCount, 3);
    // Block 2 now holds the 16 bytes left over from the data region and the 4 bytes of states.
    EXPECT_EQ(total.lastBytes, 20);
    EXPECT_EQ(total.size, 64u + 80u + 4u);

    // The numbers in brackets are positions in blocks: the start, the end of the full blocks, and
    // the end of the region, where 16 of 64 bytes give the .25.
    EXPECT_EQ(b.Describe(true),
              "From bt[1] @0(64B, 0B left) .. 1 full w/ 64B (=64B) .. bt[2] @16, size=80B (1.000000->2.000000 .. "
              "2.250000)\n");
    const std::string all = DescribeProbeStorageLayouts();
    // Twelve probe mixes are described, each with a total, and four of them have diffuse data.
    EXPECT_EQ(lptest::Occurrences(all, "  Total: "), 12u);
    EXPECT_NE(all.find("COMPACT 7^3 + 0^3:\n  Spec states: From bt[0] @0(64B, 0B left)"), std::string::npos) << all;
    EXPECT_EQ(lptest::Occurrences(all, "  Diff data: "), 4u);
}

TEST(LProbeKernels, GaussiansAreNormalisedAndSymmetric) {
    for (int a : {1, 3, 8}) {
        // A half-width of a gives 2a + 1 taps with the peak at index a.
        const int n = 2 * a + 1;
        std::vector<float> k1(static_cast<std::size_t>(n));
        std::vector<float> k3(static_cast<std::size_t>(n * n * n));
        GaussianKernel1D(k1.data(), a);
        GaussianKernel3D(k3.data(), a, false);
        double s1 = 0, s3 = 0;
        for (float v : k1) s1 += v;
        for (float v : k3) s3 += v;
        EXPECT_NEAR(s1, 1.0, 1e-5);
        EXPECT_NEAR(s3, 1.0, 1e-4);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(k1[std::size_t(i)], k1[std::size_t(n - 1 - i)], 1e-6);
            // No tap may exceed the middle one.
            EXPECT_LE(k1[std::size_t(i)], k1[std::size_t(a)]);
        }
    }
    // With a = 5 the taps are the base table's 11 middle entries, normalised.
    std::vector<float> k(11);
    GaussianKernel1D(k.data(), 5);
    // Normalising divides all taps by the same sum, so the ratio of two neighbours must still be
    // that of the base table.
    EXPECT_NEAR(k[5] / k[4], 0.382925 / 0.24173, 1e-4);

    // Half-width 8 gives 17 taps along each axis, hence the steps of 17 and 289 = 17 x 17 in the
    // indices below.
    std::vector<float> lut(17 * 17 * 17);
    GaussianKernel3D(lut.data(), 8, false);
    // Coordinates from 0 to 1 span the 17 taps, so 0.5 x 16 = 8 hits the middle tap exactly and
    // needs no blending.
    EXPECT_FLOAT_EQ(SampleKernelLUT(lut.data(), 0.5f, 0.5f, 0.5f), lut[8 + 17 * 8 + 289 * 8]);
    // A coordinate outside the table gives 0 and not the value at the nearest edge; NaN is treated
    // the same way.
    EXPECT_FLOAT_EQ(SampleKernelLUT(lut.data(), 1.5f, 0.5f, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(SampleKernelLUT(lut.data(), NAN, 0.5f, 0.5f), 0.0f);
    // 8.5 / 16 lies halfway between taps 8 and 9 in x, so linear blending must give their mean.
    const float mid = SampleKernelLUT(lut.data(), 8.5f / 16, 0.5f, 0.5f);
    EXPECT_NEAR(mid, 0.5f * (lut[8 + 17 * 8 + 289 * 8] + lut[9 + 17 * 8 + 289 * 8]), 1e-7);
}

TEST_F(LogTest, SolidAngleShellsSumToOne) {
    _LProbeSampleWeights& w = LProbeSampleWeights();
    // The tables belong to a shared object and have to be built before the lookups below; calling
    // Init on an object that is already built is allowed.
    w.Init();
    ASSERT_TRUE(w.IsInitialised());
    struct Cube {
        const float* lut;
        int a;
        std::vector<int> shells;
    };
    const Cube cubes[] = {{w.Lut9(), 9, {9, 7, 5, 3, 1}}, {w.Lut10(), 10, {10, 8, 6, 4, 2}}};
    for (const Cube& c : cubes) {
        for (int s : c.shells) {
            double sum = 0;
            // The walk uses the size of the table cube, 9 or 10, and not that of a probe, so x, y
            // and z index the table directly.
            int R = c.a; // the cube's own shell of size s
            ForEachShellElement(R, s, [&](int x, int y, int z) {
                const float v = c.lut[x + c.a * y + c.a * c.a * z];
                EXPECT_GE(v, 0.0f);
                sum += v;
            });
            // Each shell is normalised by itself, not the cube as a whole, so the weights of any
            // one shell can serve as an average over all directions.
            EXPECT_NEAR(sum, 1.0, 1e-3) << c.a << " shell " << s;
        }
    }
    // The innermost odd shell is a single element and carries the whole weight.
    EXPECT_EQ(w.Lut9()[4 + 9 * 4 + 81 * 4], 1.0f);
}

TEST_F(LogTest, InitReportWhenAsked) {
    // A fresh object is needed: the shared one may already be built, and a second Init prints
    // nothing. The flag has to be set before Init, which reads it while building.
    auto w = std::make_unique<_LProbeSampleWeights>();
    w->reportFlag = 1;
    w->Init();
    const std::string log = Log();
    EXPECT_NE(log.find("_LProbeSampleStatusBT test: Tested 128000 writes/reads, 0 fails detected.\n"), std::string::npos);
    // 386 is the element count of the outermost shell alone, 9^3 - 7^3 = 729 - 343.
    EXPECT_NE(log.find("The 9^3 subprobe (386 elms) of the 9^3 probe has total sample weight "), std::string::npos)
        << log;
    EXPECT_NE(log.find("The 2^3 subprobe (8 elms) of the 10^3 probe has total sample weight "), std::string::npos);
    EXPECT_NE(log.find("Odd-sized subprobes samples: 342+1\nEven-sized subprobes samples: 512\nSubprobes by "
                       "resolution:\n"),
              std::string::npos);
    // 98 is the shell of size 5, 125 - 27.
    EXPECT_NE(log.find("  Subprobe res=5, samples=98, source super-subprobe samples="), std::string::npos);
    EXPECT_NE(log.find("COMPACT 7^3 + 3^3:\n"), std::string::npos);
    // The bit-field self-test: 26,464,846 operations over its 63 combinations, one
    // summary line.
    const std::string summary = "_YQDebugTestTBitfieldSizedArrayAdapter test run 26,464,846 write/read ops of which 0 "
                                "failed and 26464846 succeeded.\n";
    const std::size_t first = log.find(summary);
    EXPECT_NE(first, std::string::npos) << log;
    // Searching on from just behind the first hit proves that the summary line is there once only.
    EXPECT_EQ(log.find("_YQDebugTestTBitfieldSizedArrayAdapter test run", first + 1), std::string::npos);
    // Building again prints nothing.
    const std::size_t length = log.size();
    w->Init();
    EXPECT_EQ(Log().size(), length);
}

TEST_F(LogTest, TablesBuiltOnceWhenTwoThreadsAskFirst) {
    auto w = std::make_unique<_LProbeSampleWeights>();
    // Both threads call Init on the same unbuilt object, so either may come first and the other
    // must not fill the tables again.
    std::thread a([&] { w->Init(); });
    std::thread b([&] { w->Init(); });
    a.join();
    b.join();
    ASSERT_TRUE(w->IsInitialised());
    // The same tables as a build on one thread; filled once, not twice.
    _LProbeSampleWeights& single = LProbeSampleWeights();
    single.Init();
    // Compared exactly, without a tolerance: the same steps run in the same order have to give the
    // same floats.
    for (int i = 0; i < 729; ++i) ASSERT_EQ(w->Lut9()[i], single.Lut9()[i]) << i;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(w->Lut10()[i], single.Lut10()[i]) << i;
    for (int i = 0; i < 343; ++i) ASSERT_EQ(w->Filter7(i).count, single.Filter7(i).count) << i;
}

TEST_F(LogTest, FilterRecordsHoldAtMostTwelveNormalisedEntries) {
    _LProbeSampleWeights& w = LProbeSampleWeights();
    w.Init();
    struct Probe {
        int n;
        std::vector<int> shells;
    };
    // Only shells that have a larger one to read from appear here: the outer shell is the input
    // and has no filter, and the single centre of the 7-probe is not covered.
    for (const Probe& p : {Probe{7, {5, 3}}, Probe{8, {6, 4, 2}}}) {
        for (int s : p.shells) {
            ForEachShellElement(p.n, s, [&](int x, int y, int z) {
                const LProbeFilterRecord& r = p.n == 7 ? w.Filter7(Index(7, x, y, z)) : w.Filter8(Index(8, x, y, z));
                ASSERT_GT(r.count, 0);
                ASSERT_LE(r.count, 12);
                double sum = 0;
                for (int j = 0; j < r.count; ++j) {
                    const auto& e = r.entries[std::size_t(j)];
                    sum += e.weight;
                    if (j > 0) {
                        // Entries are sorted by falling weight, the strongest source first.
                        EXPECT_LE(e.weight, r.entries[std::size_t(j - 1)].weight);
                    }
                    // Every source lies on the next outer shell, inside the probe.
                    EXPECT_EQ(LProbeShellSize(p.n, x + e.dx, y + e.dy, z + e.dz), s + 2);
                }
                // The weights still sum to 1 although a record holds no more than 12 entries, so
                // filtering keeps the overall brightness.
                EXPECT_NEAR(sum, 1.0, 1e-5);
            });
        }
    }
}

// A source of resolution R with one colour everywhere.
std::vector<std::uint32_t> Source(int R, LProbeColor c) {
    return std::vector<std::uint32_t>(std::size_t(R * R * R), EncodeLProbeSample(c));
}

TEST_F(LogTest, DiffuseConvolutionOfUniformAndTopLitSources) {
    // Small enough that the result, about 2 pi x 0.1 / 4 = 0.16, stays clear of the cap at 1,
    // where errors would be hidden.
    const float L = 0.1f;
    const std::uint32_t marker = 0xFFFFFFFFu;
    for (int Rd : {3, 4}) {
        for (int Rs : {3, 4, 7, 8}) {
            const std::vector<std::uint32_t> src = Source(Rs, {L, L, L, 0});
            std::vector<std::uint32_t> dst(std::size_t(Rd * Rd * Rd), marker);
            ASSERT_TRUE(ReconstructDiffuseSubprobeMDR(dst.data(), Rd, src.data(), Rs, Rd == 3 ? 4 : 5));
            // Covers the inner elements of the destination too, which the comparison further down
            // does not visit.
            for (std::uint32_t v : dst) EXPECT_NE(v, marker) << Rd << " from " << Rs;
            // The expected value: 2 pi L sum |cos| w over the source shell's elements
            // on the element's side.
            const float* lut = (Rs & 1) ? LProbeSampleWeights().Lut9() : LProbeSampleWeights().Lut10();
            // The offset lines up the middle of the source with that of the table: for Rs = 7 it
            // is 4 - 3 = 1, so source element 3 falls on table element 4. Odd sources use the
            // 9-cube and even ones the 10-cube, as only equal parity lets the elements coincide.
            const int cube = (Rs & 1) ? 9 : 10, off = (Rs & 1) ? 4 - (Rs - 1) / 2 : 5 - Rs / 2;
            // The source shell that is read depends on both sizes and is not always the outer one:
            // a 3-probe made from an 8-probe reads shell 4, a 4-probe reads shell 6.
            const int shell = Rd == 3 ? (Rs == 3 ? 3 : Rs == 4 ? 4 : Rs == 7 ? 5 : 4)
                                      : (Rs == 3 ? 3 : Rs == 4 ? 4 : Rs == 7 ? 5 : 6);
            const double cd = (Rd - 1) / 2.0, cs = (Rs - 1) / 2.0;
            ForEachShellElement(Rd, Rd, [&](int x, int y, int z) {
                const double n[3] = {x - cd, y - cd, z - cd};
                const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                double sum = 0;
                ForEachShellElement(Rs, shell, [&](int sx, int sy, int sz) {
                    const double d[3] = {sx - cs, sy - cs, sz - cs};
                    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                    // Neither length can be 0: the source shells used have size 3 or more, and the
                    // outer shell of the destination does not contain the centre.
                    const double cosine = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / (dl * nl);
                    if (cosine > 0) sum += cosine * lut[(sx + off) + cube * (sy + off) + cube * cube * (sz + off)];
                });
                // The source holds L after packing, 102 / 1023 and not 0.1, so the expected value
                // has to start from the stored one.
                const double stored = DecodeLProbeSample(EncodeLProbeSample({L, L, L, 0})).r;
                const double expected = std::min(1.0, 2 * std::numbers::pi * stored * sum);
                EXPECT_NEAR(DecodeLProbeSample(dst[std::size_t(Index(Rd, x, y, z))]).r, expected, 1.0 / 1023)
                    << Rd << " from " << Rs << " at " << x << "," << y << "," << z;
            });
        }
    }

    // Lit only in the top layer of the source shell it reads: the element facing
    // straight down gets nothing, the one facing up carries the light.
    struct Lit {
        int Rs, topY;
    };
    // topY is the highest row of the shell that is read, not of the source: shell 5 of a 7-probe
    // spans rows 1 to 5, and shell 4 of an 8-probe rows 2 to 5.
    for (const Lit l : {Lit{3, 2}, Lit{4, 3}, Lit{7, 5}, Lit{8, 5}}) {
        std::vector<std::uint32_t> src(std::size_t(l.Rs * l.Rs * l.Rs), 0u);
        for (int z = 0; z < l.Rs; ++z)
            for (int x = 0; x < l.Rs; ++x)
                src[std::size_t(Index(l.Rs, x, l.topY, z))] = EncodeLProbeSample({0.5f, 0.25f, 0.125f, 0});
        std::vector<std::uint32_t> dst(27, marker);
        ASSERT_TRUE(ReconstructDiffuseSubprobeMDR(dst.data(), 3, src.data(), l.Rs, 4));
        // A packed 0 means that the element was written, since the marker is gone, and that every
        // channel including alpha is 0.
        EXPECT_EQ(dst[std::size_t(Index(3, 1, 0, 1))], 0u) << l.Rs;
        const LProbeColor up = DecodeLProbeSample(dst[std::size_t(Index(3, 1, 2, 1))]);
        EXPECT_GT(up.r, 0.0f) << l.Rs;
        // The source has twice as much red as green, and the order of the channels must survive.
        EXPECT_GT(up.r, up.g) << l.Rs;
    }
}

TEST_F(LogTest, UnsupportedSourceResolutionWarnsOnceAndWritesNothing) {
    const std::vector<std::uint32_t> src = Source(5, {1, 1, 1, 0});
    for (int Rd : {3, 4}) {
        std::vector<std::uint32_t> dst(std::size_t(Rd * Rd * Rd), 0x12345678u);
        EXPECT_FALSE(ReconstructDiffuseSubprobeMDR(dst.data(), Rd, src.data(), 5, 4));
        EXPECT_FALSE(ReconstructDiffuseSubprobeMDR(dst.data(), Rd, src.data(), 5, 4));
        for (std::uint32_t v : dst) EXPECT_EQ(v, 0x12345678u);
    }
    // Four calls give two warnings: one for each destination size, with the repeated call staying
    // silent.
    EXPECT_EQ(lptest::Occurrences(Log(), "Warning: ReconstructDiffuseSubprobeMDR called with a src_probe_res=5 which is "
                                         "not supported.\n"),
              2u);
}

TEST_F(LogTest, SpecularInnerShellsFollowTheOuterShell) {
    // A uniform outer shell stays uniform through every filtered shell; a diffuse inner
    // shell of a uniform source carries 2 pi L sum |cos| w, below L.
    const float L = 0.4f;
    for (int R : {7, 8}) {
        for (bool noDiffuse : {false, true}) {
            // Only the outer shell gets a colour; the rest holds the marker, so a filter that read
            // a shell before it was rebuilt would pull in white and fail the comparison.
            std::vector<std::uint32_t> s(std::size_t(R * R * R), 0xFFFFFFFFu);
            ForEachShellElement(R, R, [&](int x, int y, int z) {
                s[std::size_t(Index(R, x, y, z))] = EncodeLProbeSample({L, L, L, 0});
            });
            if (R == 7)
                ReconstructSpecSubprobes7(s.data(), noDiffuse, 1, false);
            else
                ReconstructSpecSubprobes8(s.data(), noDiffuse, 1, false);
            // The smallest shell with a filter or irradiance value: 3 for the 7-probe, whose
            // single centre is checked only for having been written, and 2 for the 8-probe.
            const int innermost = (R & 1) ? 3 : 2;
            for (int shell = R - 2; shell >= innermost; shell -= 2)
                ForEachShellElement(R, shell, [&](int x, int y, int z) {
                    const LProbeColor c = DecodeLProbeSample(s[std::size_t(Index(R, x, y, z))]);
                    // By the values expected here, it is noDiffuse = true that puts irradiance
                    // into the innermost shell; with false that shell is filtered like the others.
                    if (noDiffuse && shell == innermost) {
                        // Irradiance of a uniform surround: 2 pi L x (1/4) = pi L / 2.
                        EXPECT_NEAR(c.r, std::numbers::pi / 2 * L, 0.15 * L) << R;
                    } else {
                        // Every shell is packed again before the next one reads it, so rounding
                        // may move the value by about one step of 1 / 1023.
                        EXPECT_NEAR(c.r, L, 1.5 / 1023) << R << " shell " << shell;
                    }
                    EXPECT_EQ(c.a, 0.0f);
                });
            for (std::uint32_t v : s) EXPECT_NE(v, 0xFFFFFFFFu) << R;
        }
    }
    // After darkening a noDiffuse probe keeps its diffuse shell.
    std::vector<std::uint32_t> s(343, EncodeLProbeSample({0.2f, 0.2f, 0.2f, 0}));
    // (2, 2, 2) is a corner of shell 3, one step from the centre (3, 3, 3) on each axis. The odd
    // value differs from the uniform surround, so any recomputation would replace it.
    s[std::size_t(Index(7, 2, 2, 2))] = 0x00ABC000u;
    ReconstructSpecSubprobes7(s.data(), true, 1, true);
    EXPECT_EQ(s[std::size_t(Index(7, 2, 2, 2))], 0x00ABC000u);

    std::vector<std::uint32_t> three(27, EncodeLProbeSample({0.3f, 0.6f, 0.9f, 0}));
    three[13] = 0xFFFFFFFFu;
    ReconstructSpecCentre3(three.data());
    // The centre of a 3-probe has 26 equal neighbours here, so the result must match them bit for
    // bit.
    EXPECT_EQ(three[13], three[0]);
}

} // namespace
