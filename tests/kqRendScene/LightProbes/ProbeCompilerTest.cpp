// The light-probe compiler: tracing the outer shell, darkening, segment-info clean-up
// and the default-probe sequence up to the upload.
#include "kqRendScene/LProbeCompiler.h"

#include "kqRendScene/LProbeTexture.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using lptest::LogTest;
using lptest::Occurrences;

// x runs fastest, then y, then z: in a 3-probe the element (1, 0, 1) is 1 + 0 + 9 = 10.
int Index(int R, int x, int y, int z) { return x + R * y + R * R * z; }

// Sees a colour made from the ray's direction: red from up, green from +x, blue 0.5.
class TestTracer final : public LProbeRayTracer {
public:
    // The ray array is both input and output: v[0..2] arrive as the origin and leave as the
    // colour, while v[3..5], the direction, are only read.
    void Trace(LProbeRay* rays, int count) override {
        ++calls;
        lastCount = count;
        // The copy has to come before the loop, which overwrites v[0..2]; the floor test reads the
        // ray origin from this copy.
        sent.assign(rays, rays + count);
        for (int i = 0; i < count; ++i) {
            LProbeRay& r = rays[i];
            const float up = r.v[4], east = r.v[3];
            // Downward rays get no red at all, which is what lets the default-probe test compare
            // the top of a probe with its bottom.
            r.v[0] = up > 0 ? up : 0.0f;
            r.v[1] = east > 0 ? east : 0.0f;
            r.v[2] = 0.5f;
        }
    }
    int calls = 0;
    int lastCount = 0;
    // Replaced on each call, so it holds the rays of the last call only.
    std::vector<LProbeRay> sent;
};

// The expected ray count is the surface of the cube, R^3 - (R - 2)^3: for 7 that is 343 - 125 =
// 218. One ray goes to each element of that surface, all in a single Trace call.
TEST_F(LogTest, RayCountsAndOuterSamplesPerResolution) {
    struct Case {
        int R, rays;
    };
    const std::int32_t pos[3] = {1000, 2000, -3000};
    for (const Case c : {Case{3, 26}, Case{4, 56}, Case{7, 218}, Case{8, 296}}) {
        TestTracer tracer;
        // All bits set means alpha 3, whereas a traced sample has alpha 0, so an outer element
        // that was skipped fails the alpha check below.
        const std::uint32_t marker = 0xFFFFFFFFu;
        std::vector<std::uint32_t> s(std::size_t(c.R * c.R * c.R), marker);
        _LProbeCompiler::RaytraceLProbe(pos, 13, s.data(), c.R, 0, &tracer);
        EXPECT_EQ(tracer.calls, 1);
        EXPECT_EQ(tracer.lastCount, c.rays);
        int written = 0;
        for (int z = 0; z < c.R; ++z)
            for (int y = 0; y < c.R; ++y)
                for (int x = 0; x < c.R; ++x) {
                    // An element is on the outer surface exactly when its shell is as large as the
                    // probe; everything inside must still hold the marker, as tracing leaves the
                    // inner shells alone.
                    const bool outer = LProbeShellSize(c.R, x, y, z) == c.R;
                    const std::uint32_t v = s[std::size_t(Index(c.R, x, y, z))];
                    if (!outer) {
                        EXPECT_EQ(v, marker);
                        continue;
                    }
                    ++written;
                    EXPECT_EQ(v & 3u, 0u) << "alpha 0";
                    // 0.5 x 1023 = 511.5, which rounds half up to 512.
                    EXPECT_EQ((v >> 2) & 1023u, 512u) << "blue 0.5";
                }
        EXPECT_EQ(written, c.rays);
        for (const LProbeRay& r : tracer.sent) {
            // v[3..5] must have unit length, because v[7] is used as the distance travelled along
            // it.
            EXPECT_NEAR(r.v[3] * r.v[3] + r.v[4] * r.v[4] + r.v[5] * r.v[5], 1.0f, 1e-5f);
            EXPECT_EQ(r.v[6], 327680.0f);
            EXPECT_EQ(r.v[7], 4096.0f); // 2^(13 - 1)
        }
    }
}

TEST_F(LogTest, RaysNeverEndBelowTheFloor) {
    // Size exponent 13: reach 4096, floor height 4 x 2^7 = 512. A probe at height 0:
    // the straight-down ray (element (1, 0, 1) of a 3-probe) starts at 512 + 4096.
    TestTracer tracer;
    const std::int32_t pos[3] = {0, 0, 0};
    std::vector<std::uint32_t> s(27);
    _LProbeCompiler::RaytraceLProbe(pos, 13, s.data(), 3, 0, &tracer);
    int checked = 0;
    for (const LProbeRay& r : tracer.sent) {
        // The height at which the ray ends: origin height plus the vertical part of the direction
        // times the reach.
        const float end = r.v[1] + r.v[4] * r.v[7];
        EXPECT_GE(end, 512.0f - 0.01f);
        // Matches only the straight-down ray: the next steepest directions of a 3-probe point at
        // edge elements and have a vertical part of about -0.707.
        if (r.v[4] < -0.999f) {
            EXPECT_FLOAT_EQ(r.v[1], 512.0f + 4096.0f);
            ++checked;
        }
    }
    // Makes sure the straight-down ray was really met; without the count the check inside the loop
    // could pass by never running.
    EXPECT_EQ(checked, 1);
    // High above the floor nothing is raised: origin = position + offset.
    TestTracer high;
    const std::int32_t up[3] = {0, 100000, 0};
    _LProbeCompiler::RaytraceLProbe(up, 13, s.data(), 3, 0, &high);
    // An origin may differ from the position by a small offset only, at most a tenth of 8192 / 3,
    // about 273.
    for (const LProbeRay& r : high.sent) EXPECT_LE(std::fabs(r.v[1] - 100000.0f), 8192.0f / 3 * 0.1f + 0.01f);
}

// Checks both ends of the darkening range first, with exact comparisons, and then a value in
// between. The first call must leave the buffer bit for bit as it was, so the second one starts
// from the same samples.
TEST_F(LogTest, DarkeningExtremes) {
    for (int R : {3, 4, 7, 8}) {
        std::vector<std::uint32_t> s(std::size_t(R * R * R));
        // Alpha cycles through its four values 0, 1/3, 2/3 and 1, so a change to any of them shows
        // up.
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = EncodeLProbeSample({0.8f, 0.6f, 0.4f, float(i % 4) / 3.0f});
        const std::vector<std::uint32_t> before = s;
        _LProbeCompiler::DarkenSpecLProbeBottom(s.data(), R, 1.0f, 2.0f);
        EXPECT_EQ(s, before) << R;

        _LProbeCompiler::DarkenSpecLProbeBottom(s.data(), R, 0.0f, 0.0f);
        // The middle of the probe in element units: 3 for R = 7 and 3.5 for R = 8, so the rows
        // below it are 0 to 2 and 0 to 3.
        const double c = (R - 1) / 2.0;
        for (int z = 0; z < R; ++z)
            for (int y = 0; y < R; ++y)
                for (int x = 0; x < R; ++x) {
                    const std::size_t i = std::size_t(Index(R, x, y, z));
                    // Only outer-shell elements strictly below the middle may change. With an odd
                    // R the middle row itself is left alone.
                    const bool changed = y < c && LProbeShellSize(R, x, y, z) == R;
                    if (changed) {
                        // The two lowest bits are the alpha, so black with the old alpha is the
                        // old word masked with 3.
                        EXPECT_EQ(s[i], before[i] & 3u) << R << ": colour gone, alpha kept";
                    } else {
                        EXPECT_EQ(s[i], before[i]) << R;
                    }
                }

        // In between: the lowest row loses most, rows nearer the centre less.
        std::vector<std::uint32_t> t = before;
        // Works on a fresh copy, as the lower half of s is already black.
        _LProbeCompiler::DarkenSpecLProbeBottom(t.data(), R, 0.25f, 1.0f);
        const float row0 = DecodeLProbeSample(t[std::size_t(Index(R, 0, 0, 0))]).r;
        EXPECT_LT(row0, 0.8f);
        EXPECT_GT(row0, 0.8f * 0.25f - 0.01f);
        // Row 2 lies below the middle only in the 7- and 8-probes; for R = 3 and 4 it is in the
        // upper half and would not be darkened in any case.
        if (R >= 7) {
            EXPECT_GT(DecodeLProbeSample(t[std::size_t(Index(R, 0, 2, 0))]).r, row0);
        }
    }
}

TEST_F(LogTest, UnsupportedResolutionsWarnOnceAndLeaveBuffers) {
    std::vector<std::uint32_t> s(125, 0xABCDEF01u);
    const std::int32_t pos[3] = {0, 0, 0};
    TestTracer tracer;
    // The second round repeats every call, so that a warning given per call instead of once would
    // be counted twice below.
    for (int i = 0; i < 2; ++i) {
        _LProbeCompiler::RaytraceLProbe(pos, 13, s.data(), 5, 0, &tracer);
        _LProbeCompiler::ReconstructSpecLProbe(s.data(), 5, false, 0, pos, 13, false);
        _LProbeCompiler::ReconstructDiffLProbe(s.data(), 5, s.data(), 7, 0, pos, 13);
        _LProbeCompiler::DarkenSpecLProbeBottom(s.data(), 5, 0.5f, 1.0f);
    }
    // The resolution is checked before any ray is sent.
    EXPECT_EQ(tracer.calls, 0);
    for (std::uint32_t v : s) EXPECT_EQ(v, 0xABCDEF01u);
    for (const char* w : {"Warning: _LProbeCompiler::RaytraceLProbe: Cannot raytrace LP with spec_lprobe_res=5\n",
                          "Warning: _LProbeCompiler::ReconstructSpecLProbe: Cannot reconstruct spec LP with "
                          "spec_lprobe_res=5\n",
                          "Warning: _LProbeCompiler::ReconstructDiffLProbe: Cannot reconstruct diff LP with "
                          "diff_lprobe_res=5\n",
                          "Warning: _LProbeCompiler::DarkenSpecLProbeBottom: Cannot darken spec LP with "
                          "specLProbeRes=5\n"})
        EXPECT_EQ(Occurrences(Log(), w), 1u) << w;
}

TEST_F(LogTest, SegmentCleanUpByKind) {
    _LProbeCompiler compiler;
    // 30 records for references 0 to 26 leave index 30 as the first one past the table, which the
    // failure rounds further down use.
    compiler.records.resize(30);
    for (auto& r : compiler.records) r.refCount = 5;
    struct Case {
        std::uint8_t kind;
        int released;
    };
    // The kind alone decides how many leading references are given back: one for kind 2, all 27
    // for kind 8, none for kinds 0 and 9.
    for (const Case c : {Case{0, 0}, Case{1, 8}, Case{2, 1}, Case{4, 4}, Case{6, 4}, Case{8, 27}, Case{9, 0}}) {
        SegmLFInfo info;
        info.kind = c.kind;
        // Each reference names a different record, so the sum of the lost counts is the number of
        // references released.
        for (int i = 0; i < 27; ++i) info.refs[i] = i;
        info.entries[3][2] = 77;
        compiler.CleanupSegmLFInfo(info);
        int released = 0;
        for (int i = 0; i < 27; ++i) {
            released += 5 - compiler.records[std::size_t(i)].refCount;
            compiler.records[std::size_t(i)].refCount = 5;
        }
        EXPECT_EQ(released, c.released) << int(c.kind);
        // Fresh state whatever the kind.
        EXPECT_EQ(info.kind, 0);
        EXPECT_EQ(info.bytes[0], 0x80);
        EXPECT_EQ(info.words[5], 0x80808080u);
        for (int i = 0; i < 27; ++i) EXPECT_EQ(info.refs[i], -1);
        EXPECT_EQ(info.entries[3][2], 0u);
    }

    // References outside the table: the first failure and every hundredth after it are
    // reported; the valid ones are still released. Counts wrap.
    compiler.records[0].refCount = 0;
    // Round 0 releases record 0, whose 16-bit count goes from 0 to 0xFFFF. Rounds 1 to 100
    // alternate between index 30, just past the end, and -5, which makes 100 failures.
    for (int round = 0; round < 101; ++round) {
        SegmLFInfo info;
        info.kind = 2;
        info.refs[0] = round == 0 ? 0 : (round % 2 ? 30 : -5);
        compiler.CleanupSegmLFInfo(info);
    }
    EXPECT_EQ(compiler.records[0].refCount, 0xFFFF);
    // After 100 failures there is still one report; the second is due at failure 101.
    EXPECT_EQ(Occurrences(Log(), "Error: _LProbeCompiler::CleanupSegmLFInfo: Failed "), 1u);
    // These rounds bring failure 101 and so the second report, but stay well short of 201. The bad
    // reference in front of the valid one must not stop the release: record 1 goes from 5 to 3.
    for (int round = 0; round < 2; ++round) {
        SegmLFInfo info;
        info.kind = 8;
        info.refs[4] = 1000;
        info.refs[5] = 1;
        compiler.CleanupSegmLFInfo(info);
    }
    EXPECT_EQ(Occurrences(Log(), "Error: _LProbeCompiler::CleanupSegmLFInfo: Failed "), 2u);
    EXPECT_EQ(compiler.records[1].refCount, 3);
    // Kinds 3, 5 and 7 do not occur in the table above, so their reference counts are asked for
    // directly.
    EXPECT_EQ(SegmLFInfo::RefCount(3), 8);
    EXPECT_EQ(SegmLFInfo::RefCount(5), 4);
    EXPECT_EQ(SegmLFInfo::RefCount(7), 8);
}

TEST_F(LogTest, ReleasedRenderAtomsGiveTheirProbeReferencesBack) {
    RAtomRenderResources res;
    _CompiledQuadBufferArr buffers;
    _LProbeCompiler compiler;
    compiler.records.resize(4);
    for (auto& r : compiler.records) r.refCount = 2;
    // Two infos make slot 1 valid and slot 7 out of range.
    compiler.segmentInfos.resize(2);
    compiler.segmentInfos[1].kind = 4; // four references
    for (int i = 0; i < 4; ++i) compiler.segmentInfos[1].refs[i] = i;

    const std::int32_t a = res.extInfos.Add(), b = res.extInfos.Add();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // The atom's extra info does not hold probe references itself: it names a slot in
    // segmentInfos, and the references are found there.
    res.extInfos.Get(a)->lfInfoKind = 4;
    res.extInfos.Get(a)->lfInfoSlot = 1;
    res.extInfos.Get(b)->lfInfoKind = 2;
    res.extInfos.Get(b)->lfInfoSlot = 7; // no such info
    // One call runs through the whole chain: the atom info leads to segment info 1, its four
    // references each take one off a record (2 to 1), the segment info is reset, and the atom info
    // is freed.
    ReleaseRAtomExtInfo(res, buffers, a, &compiler);
    for (const auto& r : compiler.records) EXPECT_EQ(r.refCount, 1);
    EXPECT_EQ(compiler.segmentInfos[1].kind, 0);
    EXPECT_EQ(compiler.segmentInfos[1].refs[0], -1);
    EXPECT_EQ(res.extInfos.Get(a), nullptr);
    // A slot outside segmentInfos releases no reference, yet the atom info itself still has to go,
    // or the count would stay at 1.
    ReleaseRAtomExtInfo(res, buffers, b, &compiler);
    for (const auto& r : compiler.records) EXPECT_EQ(r.refCount, 1);
    EXPECT_EQ(res.extInfos.Count(), 0);
}

class RecordingUploader final : public LProbeUploader {
public:
    struct Uploaded {
        ProbeLocator at;
        std::vector<std::uint32_t> samples;
        int resolution;
    };
    void Upload(const ProbeLocator& at, const std::uint32_t* s, int resolution) override {
        // The samples are copied, so the checks see what was handed over at the time of the call,
        // whatever happens to the buffers later.
        uploads.push_back({at, std::vector<std::uint32_t>(s, s + resolution * resolution * resolution), resolution});
    }
    std::vector<Uploaded> uploads;
};

TEST_F(LogTest, DefaultProbesReadyForUploadWithNothingUndefined) {
    struct Case {
        int spec, diff;
        float lightness;
    };
    const std::uint32_t marker = 0xFFFFFFFFu; // alpha 3: nothing computed here has it
    for (const Case c : {Case{7, 3, 1.0f}, Case{7, 3, 0.3f}, Case{4, 3, 0.5f}, Case{8, 3, 1.0f}, Case{3, 4, 0.5f}}) {
        _LProbeTexture t;
        const std::int32_t size[3] = {40, 40, 40};
        t.SetSize(size);
        ASSERT_GT(t.CreateProbeList(c.diff, 2), 0);
        ASSERT_GT(t.CreateProbeList(c.spec, 2), 0);
        DefaultLProbeBuffers buffers;
        // Both buffers are filled with the marker in full, so an element that no step computes
        // reaches the uploader as a marker and is found there.
        std::fill(std::begin(buffers.specular), std::end(buffers.specular), marker);
        std::fill(std::begin(buffers.diffuse), std::end(buffers.diffuse), marker);
        TestTracer tracer;
        RecordingUploader up;
        const std::int32_t pos[3] = {0, 9000, 0};
        ASSERT_EQ(PrepareDefaultLProbes(pos, t, 0, &tracer, {c.lightness, 1.0f}, buffers, &up), 0) << c.spec << "+" << c.diff;
        // Asserted, not just expected, because the lines below index the first two uploads:
        // specular first, then diffuse.
        ASSERT_EQ(up.uploads.size(), 2u);
        EXPECT_EQ(up.uploads[0].resolution, c.spec);
        EXPECT_EQ(up.uploads[0].at.x, t.specularLocator.x);
        EXPECT_EQ(up.uploads[1].resolution, c.diff);
        for (const auto& u : up.uploads)
            for (std::uint32_t v : u.samples) EXPECT_NE(v, marker) << c.spec << "+" << c.diff;
        // Looking up sees red: the top of the diffuse probe is redder than its bottom.
        const int D = c.diff;
        // The middle of the top face: (1, 2, 1) for D = 3. For D = 4 there is no single middle and
        // (2, 3, 2) is one of the four elements around it.
        const float top = DecodeLProbeSample(up.uploads[1].samples[std::size_t(Index(D, D / 2, D - 1, D / 2))]).r;
        const float bottom = DecodeLProbeSample(up.uploads[1].samples[std::size_t(Index(D, D / 2, 0, D / 2))]).r;
        EXPECT_GT(top, bottom);
    }

    // Probes of a resolution the compiler cannot fill are not uploaded half-made.
    {
        // One list has a size that can be filled (3) and the other has not (5). The call fails as
        // a whole, and even the probe that could be made is not uploaded.
        _LProbeTexture odd;
        const std::int32_t size[3] = {40, 40, 40};
        odd.SetSize(size);
        ASSERT_GT(odd.CreateProbeList(3, 1), 0);
        ASSERT_GT(odd.CreateProbeList(5, 1), 0);
        DefaultLProbeBuffers buffers;
        TestTracer tracer;
        RecordingUploader up;
        const std::int32_t pos[3] = {0, 0, 0};
        EXPECT_EQ(PrepareDefaultLProbes(pos, odd, 0, &tracer, {}, buffers, &up), -1);
        EXPECT_TRUE(up.uploads.empty());
    }

    _LProbeTexture empty;
    DefaultLProbeBuffers buffers;
    TestTracer tracer;
    const std::int32_t pos[3] = {0, 0, 0};
    EXPECT_EQ(PrepareDefaultLProbes(pos, empty, 0, &tracer, {}, buffers, nullptr), -1);
    EXPECT_NE(Log().find("Error: Failed to prepare default LProbes.\n"), std::string::npos);
    // With no probe lists the failure comes before any tracing.
    EXPECT_EQ(tracer.calls, 0);
}

TEST(LProbeUpload, SampleToRGBA8888) {
    // Alpha has two bits and lands in the top two bits of its byte, so full alpha 3 becomes 0xC0
    // and not 0xFF.
    EXPECT_EQ(LProbeSampleToRGBA8888(0xFFFFFFFFu), 0xC0FFFFFFu);
    EXPECT_EQ(LProbeSampleToRGBA8888(0u), 0u);
    // Red goes to the lowest byte, although it sits in the highest bits of a packed sample.
    EXPECT_EQ(LProbeSampleToRGBA8888(EncodeLProbeSample({1, 0, 0, 0})), 0x000000FFu);
    // Alpha 1/3 is stored as 1 and becomes 0x40; blue goes to the third byte.
    EXPECT_EQ(LProbeSampleToRGBA8888(EncodeLProbeSample({0, 0, 1, 1.0f / 3})), 0x40FF0000u);
    // Half green, 512 of 1023, becomes 0x80 in the second byte.
    EXPECT_EQ(LProbeSampleToRGBA8888(512u << 12), 0x00008000u);
}

TEST_F(LogTest, RaytraceRaysChecksItsCount) {
    TestTracer tracer;
    // One more than the largest accepted count, so the array really holds as many rays as the
    // refused call names.
    std::vector<LProbeRay> rays(1025);
    EXPECT_EQ(RaytraceRays(rays.data(), 0, &tracer), -1);
    EXPECT_EQ(RaytraceRays(rays.data(), 1025, &tracer), -1);
    EXPECT_EQ(RaytraceRays(rays.data(), 1024, &tracer), 0);
    // Only the call with 1024 rays reached the tracer; the counts 0 and 1025 were refused before
    // it.
    EXPECT_EQ(tracer.calls, 1);
}

} // namespace
