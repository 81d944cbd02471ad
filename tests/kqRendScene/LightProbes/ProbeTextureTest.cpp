// Probe slots of the light-probe volume texture, the volume's set-up, the texture
// record and the BRDF integration map.
#include "kqRendScene/LProbeTexture.h"

#include "kq_t/Bitmap.h"
#include "kqRendScene/ChOGLTextureTable.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace {

using lptest::LogTest;
using lptest::Occurrences;

// Every slot is in exactly one list (or is a default probe), with consistent flags.
void ExpectConsistent(const _LProbeTexture& t) {
    std::vector<int> seen(std::size_t(t.slotCount), 0);
    for (int k = 0; k < 6; ++k) {
        const ProbeList& l = t.lists[k];
        int n = 0, prev = -1;
        for (std::int32_t i = l.first; i >= 0; i = t.slots[std::size_t(i)].next) {
            const ProbeSlot& s = t.slots[std::size_t(i)];
            EXPECT_EQ(s.prev, prev);
            EXPECT_EQ(s.FreeList(), k % 3);
            EXPECT_EQ((s.flags & ProbeSlot::kInUseBit) != 0, k >= 3);
            EXPECT_EQ(s.resolution, l.resolution);
            ++seen[std::size_t(i)];
            prev = i;
            ++n;
        }
        EXPECT_EQ(l.last, prev);
        EXPECT_EQ(l.count, n);
    }
    for (int i = 0; i < t.slotCount; ++i) {
        const bool isDefault = i == t.defaultDiffuseProbe || i == t.defaultSpecularProbe;
        EXPECT_EQ(seen[std::size_t(i)], isDefault ? 0 : 1) << "slot " << i;
        const ProbeSlot& s = t.slots[std::size_t(i)];
        EXPECT_LE(s.x + s.resolution, t.width);
        EXPECT_LE(s.y + s.resolution, t.height);
        EXPECT_LE(s.z + s.resolution, t.depth);
        EXPECT_EQ(s.marker, 0xFF);
    }
}

_LProbeTexture& Sized(_LProbeTexture& t, int w, int h, int d) {
    const std::int32_t size[3] = {w, h, d};
    t.SetSize(size);
    return t;
}

TEST_F(LogTest, SlotPositionsAndListsPerResolution) {
    _LProbeTexture t;
    Sized(t, 68, 68, 64);
    EXPECT_TRUE(t.GetProbeBounds().IsEmpty());
    EXPECT_EQ(t.CreateProbeList(3, 30), 30);
    EXPECT_EQ(t.slots[0].x, 0);
    EXPECT_EQ(t.slots[0].z, 1);
    EXPECT_EQ(t.slots[1].x, 3);
    EXPECT_EQ(t.slots[1].y, 0);
    EXPECT_EQ(t.slots[22].x, 0); // 22 columns of 3 in 68 texels
    EXPECT_EQ(t.slots[22].y, 3);
    EXPECT_EQ(t.GetProbeBounds(), AABBi::Make(0, 0, 1, 66, 6, 4));
    // The next resolution starts its first layer at the top of the slots so far.
    EXPECT_EQ(t.CreateProbeList(7, 5), 5);
    EXPECT_EQ(t.slots[30].z, 4);
    EXPECT_EQ(t.slots[30].resolution, 7);
    // More of an existing resolution goes on top.
    EXPECT_EQ(t.CreateProbeList(3, 1), 1);
    EXPECT_EQ(t.slots[35].z, 11);
    EXPECT_EQ(t.lists[0].count, 31);
    EXPECT_EQ(t.CreateProbeList(5, 0), 0); // third list set up, nothing made
    EXPECT_EQ(t.lists[2].resolution, 5);
    EXPECT_EQ(t.lists[5].inUse, 1);
    ExpectConsistent(t);

    // A fourth resolution has no list left.
    EXPECT_EQ(t.CreateProbeList(4, 10), 0);
    EXPECT_EQ(Occurrences(Log(), "Warning: Failed to create new list for probes based on requested probe resolution.\n"),
              1u);
    EXPECT_EQ(t.slotCount, 36);

    // When the slot array cannot grow, the slots made so far stay and are counted.
    _LProbeTexture capped;
    Sized(capped, 68, 68, 64);
    capped.growLimit = 4;
    EXPECT_EQ(capped.CreateProbeList(3, 10), 4);
    EXPECT_EQ(capped.lists[0].count, 4);
    ExpectConsistent(capped);

    // Requests beyond the volume stop at its top instead of placing slots outside.
    _LProbeTexture small;
    Sized(small, 9, 9, 8);
    EXPECT_EQ(small.CreateProbeList(3, 1000), 18); // 3 x 3 per layer, layers at z 1 and 4
    ExpectConsistent(small);
}

TEST_F(LogTest, AllocationReuseAndStampLimits) {
    _LProbeTexture t;
    Sized(t, 21, 21, 30);
    ASSERT_EQ(t.CreateProbeList(3, 2), 2);
    ASSERT_EQ(t.CreateProbeList(7, 2), 2);
    // Free slots first, from the end of the free list, smallest fitting resolution.
    EXPECT_EQ(t.AllocateProbe(3, 7, false, 0, 10), 1);
    EXPECT_EQ(t.AllocateProbe(3, 7, false, 0, 11), 0);
    EXPECT_EQ(t.AllocateProbe(3, 3, false, 0, 12), -1); // no free 3, and 7 is above the limit
    EXPECT_EQ(t.AllocateProbe(3, 7, false, 0, 5), 3);
    EXPECT_EQ(t.AllocateProbe(3, 7, false, 0, 6), 2);
    EXPECT_EQ(t.slots[3].lastUseStamp, 5u);
    EXPECT_EQ(t.AllocateProbe(3, 7, false, 0, 7), -1); // nothing free, no reuse
    ExpectConsistent(t);

    struct Case {
        std::int32_t minRes, maxRes;
        std::uint32_t maxStamp, stamp;
        std::int32_t expected;
    };
    const Case cases[] = {
        {3, 7, 9, 20, -1},  // the oldest 3 (stamp 10) is above the limit: -1 at once,
                            // though the oldest 7 (stamp 5) would have served
        {4, 7, 9, 21, 3},   // above the 3s: the oldest 7, moved to the end of its list
        {3, 3, 10, 22, 1},  // the oldest 3 at the limit goes
        {3, 3, 10, 23, -1}, // now slot 0 (stamp 11) is the oldest
        {3, 3, 11, 24, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.AllocateProbe(c.minRes, c.maxRes, true, c.maxStamp, c.stamp), c.expected) << c.stamp;
        ExpectConsistent(t);
    }
    EXPECT_EQ(t.lists[4].first, 2);
    EXPECT_EQ(t.slots[0].useStamp, 24u);

    // Lists set up largest first: a request for small probes never gets a large one.
    _LProbeTexture d;
    Sized(d, 21, 21, 30);
    ASSERT_EQ(d.CreateProbeList(7, 1), 1);
    ASSERT_EQ(d.CreateProbeList(3, 1), 1);
    EXPECT_EQ(d.AllocateProbe(3, 3, false, 0, 1), 1);
    EXPECT_EQ(d.AllocateProbe(3, 3, false, 0, 2), -1);
    EXPECT_EQ(d.AllocateProbe(3, 3, true, 100, 3), 1);
    EXPECT_EQ(d.AllocateProbe(7, 7, false, 0, 4), 0);
    EXPECT_EQ(t.lists[3].first, 1);
    EXPECT_EQ(t.lists[3].last, 0);
}

TEST_F(LogTest, DefaultPairsTwice) {
    _LProbeTexture t;
    Sized(t, 21, 21, 30);
    ASSERT_EQ(t.CreateProbeList(3, 2), 2);
    ASSERT_EQ(t.CreateProbeList(7, 2), 2);
    const auto first = t.AllocateDefaultProbes();
    EXPECT_EQ(first, std::make_pair(3, 1));
    EXPECT_EQ(t.defaultSpecularProbe, 3);
    EXPECT_EQ(t.defaultDiffuseProbe, 1);
    EXPECT_EQ(t.specularLocator.resolution, 7);
    EXPECT_EQ(t.specularLocator.x, t.slots[3].x);
    EXPECT_EQ(t.specularLocator.z, t.slots[3].z);
    EXPECT_EQ(t.diffuseLocator.resolution, 3);
    EXPECT_EQ(t.lists[0].count + t.lists[3].count, 1);
    ExpectConsistent(t);
    // The second call gives the first pair back before it takes a new one: the same
    // slots, since they went to the ends of their free lists.
    EXPECT_EQ(t.AllocateDefaultProbes(), first);
    ExpectConsistent(t);

    _LProbeTexture none;
    Sized(none, 21, 21, 30);
    ASSERT_EQ(none.CreateProbeList(3, 1), 1);
    ASSERT_EQ(none.CreateProbeList(7, 0), 0);
    EXPECT_EQ(none.AllocateDefaultProbes(), std::make_pair(-1, -1));
    EXPECT_NE(Log().find("Error: Failed to allocate default spec LP.\n"), std::string::npos);
}

TEST_F(LogTest, SlotCountsPerTextureSize) {
    struct Case {
        std::int32_t w, h, d;
        std::int64_t g, h7;
    };
    const Case cases[] = {
        {68, 68, 64, 400, 512},
        {8, 8, 8, 0, 0},      // no room for a row
        {10, 10, 10, 0, 0},   // rows of no probe: nothing, and no endless raise
        {20, 20, 4, 0, 0},    // shallower than the margin
        {100000, 68, 64, 0, 0},
    };
    for (const Case& c : cases) {
        const auto [g, h] = LightProbeSlotCounts(c.w, c.h, c.d);
        EXPECT_EQ(g, c.g) << c.w << "x" << c.h << "x" << c.d;
        EXPECT_EQ(h, c.h7) << c.w << "x" << c.h << "x" << c.d;
    }
    // The raise: (D - 3 g / f - 5) mod 7 must come out at most 2.
    for (int d = 12; d < 200; d += 7) {
        const auto [g, h] = LightProbeSlotCounts(40, 44, d);
        const std::int64_t f = (36 / 3) * (32 / 3);
        EXPECT_EQ(g % f, 0);
        EXPECT_LE((d - 3 * g / f - 5) % 7, 2) << d;
        EXPECT_GE(h, 0);
    }

    LightProbeHolder holder;
    const std::int32_t size[3] = {68, 68, 64};
    EXPECT_EQ(SetUpLightProbeTexture(holder, nullptr, size, 32857, nullptr), 0);
    EXPECT_EQ(holder.texture.textureId, -1);
    EXPECT_EQ(holder.texture.lists[0].count, 400);
    EXPECT_EQ(holder.texture.lists[1].count, 512);
    EXPECT_NE(Log().find("Created 400 (3^3 samples) out of requested 400 and 512 (7^3 samples) out of requested 512 "
                         "light probes.\n"),
              std::string::npos)
        << Log();
    ExpectConsistent(holder.texture);
}

std::string TempPath(const char* name) {
    const auto dir = std::filesystem::temp_directory_path() / ("yq_lprobe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

TEST_F(LogTest, VolumeTextureRecordAndBRDFMap) {
    OGLTextureTable table;
    LightProbeHolder holder;
    const std::int32_t size[3] = {68, 68, 64};

    // A 4 x 2 picture with white, a ramp and a black texel.
    Bitmap pic;
    ASSERT_EQ(pic.Init(4, 2, true, nullptr), 0);
    for (std::uint32_t i = 0; i < 8; ++i) pic.Words()[i] = 0xFF000000u | (i * 30) | (255 - i * 30) << 8 | (i * 10) << 16;
    const std::string png = TempPath("brdf.png");
    ASSERT_EQ(pic.SavePNG(png.c_str()), 0u);
    pic.Init(0, 0, true, nullptr);

    EXPECT_EQ(SetUpLightProbeTexture(holder, &table, size, 6408, png.c_str()), 0) << Log();
    const ChOGLTextureRec* rec = table.Find(holder.texture.textureId);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->name.GetStr(), "Light probe volume texture");
    EXPECT_EQ(rec->width, 68);
    EXPECT_EQ(rec->depth, 64);
    // Format 12 for GL_RGBA, three dimensions, wrap 0 on every axis, filter level 3.
    EXPECT_EQ(rec->descriptor, (12u << 8) | (3u << 13) | (7u << 15) | (3u << 20));
    EXPECT_NE(rec->glTexture, 0u);
    EXPECT_EQ(holder.texture.lists[1].count, 512);

    // A missing or unreadable map: -1 with its error line; the lists set up before stay.
    EXPECT_EQ(holder.texture.LoadBRDFIntegrationMap(table, "/nonexistent/brdf.png"), -1);
    EXPECT_NE(Log().find("Error: _LProbeTexture::LoadBRDFIntegrationMap: Failed to load BRDF integration map from "
                         "\"/nonexistent/brdf.png\".\n"),
              std::string::npos);
    const std::string junk = TempPath("junk.png");
    std::ofstream(junk) << "not a picture";
    EXPECT_EQ(holder.texture.LoadBRDFIntegrationMap(table, junk.c_str()), -1);
    EXPECT_EQ(holder.texture.lists[1].count, 512);
    EXPECT_EQ(holder.texture.lists[0].count, 400);

    // Without a record with a name there is nothing to load into.
    _LProbeTexture bare;
    EXPECT_EQ(bare.LoadBRDFIntegrationMap(table, png.c_str()), -1);
    EXPECT_NE(Log().find("No texture to load map to (texture_id=-1, GL texture name=?).\n"), std::string::npos);
    LightProbeHolder failing;
    EXPECT_LT(SetUpLightProbeTexture(failing, &table, size, 32857, "/nonexistent/brdf.png"), 0);

    // Release by id gives the record and its slot back.
    const std::int32_t used = table.GetUsedCount();
    EXPECT_EQ(table.Release(holder.texture.textureId), 0);
    EXPECT_EQ(table.GetUsedCount(), used - 1);
    EXPECT_EQ(table.Release(holder.texture.textureId), -1);
}

TEST(BRDFMap, ResampledTexels) {
    // 24-bit picture 2 x 1: black, and a texel of 1 in every channel.
    Bitmap pic;
    ASSERT_EQ(pic.InitBytes(6, 1, true, nullptr), 0);
    pic.SetFlagField(Bitmap::kBytesPerPixelField, 3);
    const std::uint8_t bytes[6] = {0, 0, 0, 1, 1, 1};
    std::copy(bytes, bytes + 6, pic.Bytes());
    Bitmap out;
    ASSERT_EQ(ResampleBRDFIntegrationMap(pic, 11, 2, out), 0);
    const std::uint8_t* o = reinterpret_cast<const std::uint8_t*>(out.Words());
    // Pure black gets alpha 0; the far texel is (1, 1, 1, 255).
    EXPECT_EQ(out.Words()[0], 0u);
    EXPECT_EQ(o[10 * 4 + 0], 1);
    EXPECT_EQ(o[10 * 4 + 3], 255);
    // One tenth of the way: every colour channel interpolates to 0.1/255 (stored 0),
    // alpha to 0.1 (stored 26).
    EXPECT_EQ(o[4 + 0], 0);
    EXPECT_EQ(o[4 + 3], 26);
    // A 32-bit picture with only tiny values still gets its lowest byte set.
    Bitmap tiny;
    ASSERT_EQ(tiny.InitBytes(8, 1, true, nullptr), 0);
    tiny.SetFlagField(Bitmap::kBytesPerPixelField, 4);
    const std::uint8_t t8[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    std::copy(t8, t8 + 8, tiny.Bytes());
    ASSERT_EQ(ResampleBRDFIntegrationMap(tiny, 101, 2, out), 0);
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(out.Words());
    EXPECT_EQ(p[4 * 1 + 0], 1) << "tiny positive in every channel";
    EXPECT_EQ(p[4 * 1 + 1] | p[4 * 1 + 2] | p[4 * 1 + 3], 0);
    EXPECT_EQ(out.Words()[0], 0u);

    // Pixel sizes other than 3 or 4 bytes and sizes below 2 are refused.
    pic.SetFlagField(Bitmap::kBytesPerPixelField, 2);
    EXPECT_EQ(ResampleBRDFIntegrationMap(pic, 8, 8, out), -1);
    EXPECT_EQ(ResampleBRDFIntegrationMap(tiny, 1, 8, out), -1);
    out.Init(0, 0, true, nullptr);
    pic.InitBytes(0, 0, true, nullptr);
    tiny.InitBytes(0, 0, true, nullptr);
}

TEST(ChOGLTextureRec, DescriptorAndFilterBits) {
    ChOGLTextureRec r;
    struct Case {
        std::int32_t size[3];
        std::int32_t wrap[3];
        std::uint32_t format;
        bool mip;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {{8, 8, 8}, {0, 0, 0}, 14, false, (14u << 8) | (3u << 13) | (7u << 15)},
        {{8, 1, 1}, {1, 0, 1}, 12, true, (12u << 8) | (1u << 12) | (1u << 13) | (1u << 16)},
        {{8, 8, 1}, {1, 1, 1}, 3, false, (3u << 8) | (2u << 13)},
    };
    for (const Case& c : cases) {
        r.descriptor = 0xFF0000FFu;
        r.SetDescriptor(c.format, c.mip, c.size, c.wrap);
        EXPECT_EQ(r.descriptor & 0x3FF00u, c.expected);
        EXPECT_EQ(r.descriptor & ~0x3FF00u, 0xFF0000FFu);
    }
    const std::int32_t keep[3] = {-1, 5, -1}, wrap[3] = {1, 1, 1};
    r.width = 7;
    r.depth = 9;
    r.SetDescriptor(0, false, keep, wrap);
    EXPECT_EQ(r.width, 7);
    EXPECT_EQ(r.height, 5);
    EXPECT_EQ(r.depth, 9);
    r.descriptor = 0;
    r.SetFilter(true, 5);
    EXPECT_EQ(r.descriptor, (3u << 18) | (5u << 20));
    r.SetFilter(false, 3);
    EXPECT_EQ(r.descriptor, 3u << 20);
}

} // namespace
