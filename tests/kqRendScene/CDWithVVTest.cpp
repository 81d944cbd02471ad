// Collision queries against the renderer's loaded surfaces: shapes, gelm and texel
// tests, candidates and traversal, reports and the refusals.
#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace YQRendVolume;
using Coder = _PrecompiledRAtomManag;
using legacy_test::LegacyLogCapture;
using yq::Vec3f;

// A stored gelm: cell (x, y, z), extent, orientation, side, texel origin, tsegm.
std::uint64_t GElm(int x, int y, int z, int w, int h, int o, int side, int col = 0, int row = 0, int tsegm = 0) {
    // The low word packs x at bit 0, y at 6, z at 12, width - 1 at 19, orientation at 24 and side
    // at 26. Nothing is masked, so a value too large for its field spills into the next one: x and
    // y must stay below 64, z below 128, and the width within 1 to 32. A width of 32 is stored as
    // 31.
    const std::uint32_t w0 = std::uint32_t(x) | std::uint32_t(y) << 6 | std::uint32_t(z) << 12 |
                             std::uint32_t(w - 1) << 19 | std::uint32_t(o) << 24 | std::uint32_t(side) << 26;
    // The high word holds the texel column at bit 0, the row at 6, the tsegm index at 12 and
    // height - 1 at 26. A tsegm index must stay below 16384 or it would change the height.
    const std::uint32_t w1 = std::uint32_t(col) | std::uint32_t(row) << 6 | std::uint32_t(tsegm) << 12 |
                             std::uint32_t(h - 1) << 26;
    // The high word is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    return std::uint64_t(w0) | std::uint64_t(w1) << 32;
}

// One entity (SDP-12 roots, 64 DC units per cell of a root node) whose root at the
// origin holds a state made of the given gelms over one 64 x 64 tsegm.
class CD : public ::testing::Test {
protected:
    // Builds the smallest scene a query can hit, but stores no state yet: each test calls Store
    // for the surfaces it needs. The coder is attached to the source before the entity is created
    // from that source.
    void SetUp() override {
        r.Init(&rv, nullptr);
        source = r.CreateSource();
        r.GetSource(source)->coder = &coder;
        entity = r.CreateEntity(source, 12);
        _Entity* e = r.GetEntity(entity);
        // The box is exactly one root node wide: SDP 12 gives 1 << 12 = 4096 units, which is 64
        // cells of 64 units.
        e->ag_elm.aabb = AABBi::Make(0, 0, 0, 4096, 4096, 4096);
        // All root cells are emptied first, so the one at the origin, set to DATA next, is the
        // only one that can give a candidate.
        for (RootCell& c : e->rootCells->cells) c.node->setStatus(NODE_STATUS_EMPTY);
        Root()->setStatus(NODE_STATUS_DATA);
        // A set bit marks a child as empty. With all eight set there is nothing to descend into,
        // and the root's own atom has to answer.
        Root()->setOctEmpty(0xFF);
        params.mEntityVisibilityMask = 0x8;
        // Tests that need the query to go below the root lower this to 1.
        params.minVoxelSize = 1228;
        // Any non-zero word counts as a solid texel. Tests open holes by writing 0 at row * 64 +
        // column before they call Store, which copies the texels.
        texels.assign(64 * 64, 0xFFFFFFFFu);
    }
    _RendYQVVGraphNode* Root() { return r.GetEntity(entity)->rootCells->cells[RootCellIndex(0, 0, 0, 12)].node; }

    // Stores the state of the node at pos (DC) and level sdp.
    Coder::_RAtomStateRec* Store(const std::vector<std::uint64_t>& gelms, const std::int32_t pos[3] = nullptr,
                                 int sdp = 12, std::uint8_t format = FORMAT_R8G8B8A8, int tsegms = 1) {
        const std::int32_t origin[3] = {0, 0, 0};
        if (!pos) pos = origin;
        // Shifting by sdp turns DC units into a node index, so 2048 at sdp 11 becomes 1. The
        // atom's level is sdp - 13: -1 for the root and -2 for its children.
        const int t = coder.GetOrAlloc(Coder::_RAtomPos(pos[0] >> sdp, pos[1] >> sdp, pos[2] >> sdp, sdp - 13, entity));
        YQVVStateRecord h;
        // The state's time range is 0 to 100. Queries report it back as stateWord, with the end in
        // the upper 32 bits and the start in the lower.
        h.start = 0;
        h.end = 100;
        h.tsegm.width = h.tsegm.height = 64;
        // DXT1 takes 4 bits per texel, so a 64 x 64 tsegm is 2048 bytes. Every other format is
        // stored with 32 bits, 16384 bytes, and that includes DXT5, whose contents no test relies
        // on.
        h.tsegm.bitsPerTexel = format == FORMAT_S3TC_DXT1 ? 4 : 32;
        h.tsegm.count = std::int16_t(tsegms);
        h.tsegm.sampleFormat = format;
        const std::int64_t tbytes = std::int64_t(64) * 64 * h.tsegm.bitsPerTexel / 8;
        h.tsegm.decodedSize = std::int32_t(tbytes * tsegms);
        h.geom.gelmsPerGChunk = 1024;
        h.geom.bytesPerGElm = 8;
        h.geom.gelmCount = std::uint16_t(gelms.size());
        // Rounds up to whole chunks: 1 gelm gives (1 + 1023) / 1024 = 1 chunk, and no gelms give
        // 0.
        h.geom.gchunkCount = std::int16_t((gelms.size() + 1023) / 1024);
        h.geomDecodedSize = std::int32_t(gelms.size() * 8);
        const int s = coder.AddRAtomStateHeader(255, t, h);
        Coder::_RAtomStateRec* st = coder.GetState(t, s);
        std::vector<std::uint8_t> bytes(std::size_t(tbytes * tsegms));
        // DXT1 data comes from dxt, cut to the buffer's size, and any rest stays zero, which
        // samples as empty. For the other formats each tsegm gets its own copy of texels.
        if (format == FORMAT_S3TC_DXT1)
            std::memcpy(bytes.data(), dxt.data(), std::min(bytes.size(), dxt.size() * 8));
        else
            for (int k = 0; k < tsegms; ++k) std::memcpy(bytes.data() + k * tbytes, texels.data(), std::size_t(tbytes));
        EXPECT_EQ(st->tsegm.InsertFromBuffer(coder.Pool(), bytes.data(), std::int64_t(bytes.size()), false), 0);
        // A state without gelms keeps an empty geometry list; its header already says 0 gelms and
        // 0 chunks.
        if (!gelms.empty()) {
            EXPECT_EQ(st->geom.InsertFromBuffer(coder.Pool(), gelms.data(), std::int64_t(gelms.size() * 8), false), 0);
        }
        // Set once both block lists are filled. The test for gelms that are not in memory leaves
        // this at 1 and drops the list, so the query has to notice the missing list itself.
        st->dataLoaded = 1;
        return st;
    }
    // The default ray starts inside the root's box at z = 3000 and ends at z = -1000, so it
    // crosses everything below its start.
    CDRay Down(float x, float y, float z = 3000.0f, float length = 4000.0f) {
        return CDRay{Vec3f(x, y, z), Vec3f(0, 0, -1), length};
    }

    // Declared before r, which gets its address in Init, so it is destroyed after r.
    RendVars rv;
    YQVVRendererWithCD r;
    Coder coder;
    std::int32_t source = -1, entity = -1;
    CDParams params;
    // One 32-bit word per texel, row by row.
    std::vector<std::uint32_t> texels;
    // One 8-byte DXT1 block per 4 x 4 texels, so 16 blocks make a row of a tsegm and 256 fill it.
    std::vector<std::uint64_t> dxt;
};

// Floor: cells z = 10, facing up (its top face lies at 11 cells = 704 DC units).
const std::uint64_t kFloor = GElm(0, 0, 10, 32, 32, 0, 1);

// The query corrects the caller's shape before it looks for surfaces, so the corrections show even
// when nothing is hit. A zero length becomes 1e-6, a zero direction becomes +y, and (0, 3, 4) is
// divided by its length 5. A squared length of 0.99995 is close enough to 1 to be left alone.
TEST_F(CD, ShapesAreNormalisedInPlace) {
    const struct {
        const char* what;
        CDRay in;
        Vec3f dir;
        float length;
    } cases[] = {
        {"length 0", {Vec3f(0, 0, 0), Vec3f(1, 0, 0), 0.0f}, Vec3f(1, 0, 0), 1e-6f},
        {"zero direction", {Vec3f(0, 0, 0), Vec3f(0, 0, 0), 5.0f}, Vec3f(0, 1, 0), 5.0f},
        {"nearly unit stays", {Vec3f(0, 0, 0), Vec3f(std::sqrt(0.99995f), 0, 0), 5.0f},
         Vec3f(std::sqrt(0.99995f), 0, 0), 5.0f},
        {"long direction", {Vec3f(0, 0, 0), Vec3f(0, 3, 4), 5.0f}, Vec3f(0, 0.6f, 0.8f), 5.0f},
    };
    for (const auto& c : cases) {
        // A copy is needed because the query writes to the ray it is given.
        CDRay ray = c.in;
        ray.origin = Vec3f(-50000, -50000, -50000);  // far from every entity
        CDResult res;
        EXPECT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), CD_NONE) << c.what;
        EXPECT_FLOAT_EQ(ray.length, c.length) << c.what;
        EXPECT_NEAR(ray.dir.x, c.dir.x, 1e-6) << c.what;
        EXPECT_NEAR(ray.dir.y, c.dir.y, 1e-6) << c.what;
        EXPECT_NEAR(ray.dir.z, c.dir.z, 1e-6) << c.what;
        EXPECT_EQ(res.kind, CD_NONE) << c.what;
        EXPECT_GE(res.cpuTime, 0.0) << c.what;
    }
}

// Going down from z = 3000, the ray meets the upper floor's top at (10 + 1) * 64 = 704 after 2296
// units. The lower floor's top at 384 would be 2616 away, so the smaller distance must win
// whatever the order of the gelms.
TEST_F(CD, RaysHitTheNearestSolidTexelInFront) {
    // A second floor lower down, and a wall facing -x at x = 20 cells.
    Store({kFloor, GElm(0, 0, 5, 32, 32, 0, 1), GElm(20, 0, 0, 32, 32, 2, 0)});
    CDRay ray = Down(100, 100);
    CDResult res;
    ASSERT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), CD_COLLISION);
    EXPECT_EQ(res.kind, CD_COLLISION);
    EXPECT_NEAR(res.dist, 3000 - 704, 0.01);
    // A hit also cuts the caller's ray to the hit distance, so a ray has to be built anew before
    // it is used for another full-length query.
    EXPECT_FLOAT_EQ(ray.length, float(res.dist));
    EXPECT_NEAR(res.hitPoint[2], 704, 0.01);
    // For a ray, hitDir is the direction of travel and not the normal of the surface, which faces
    // up here.
    EXPECT_EQ(res.hitDir[2], -1.0);
    EXPECT_EQ(res.entityId, entity);
    // voxelMSDP is the node's SDP minus 19: -7 means the root answered and -8 one of its children.
    // Later tests use this to tell which atom was hit.
    EXPECT_EQ(res.voxelMSDP, 12 - 19);
    EXPECT_EQ(res.ratomPos, Coder::_RAtomPos(0, 0, 0, -1, entity));
    EXPECT_EQ(res.stateWord, std::uint64_t(100) << 32);

    // A result that already holds a nearer hit keeps it.
    CDResult nearer;
    // The result's dist acts as an upper limit on entry. The floor at 2296 is farther than 500, so
    // nothing is written, and the return value speaks for this query alone.
    nearer.dist = 500;
    CDRay again = Down(100, 100);
    EXPECT_EQ(r.CDWithVV(again, nearer, params, nullptr, 0), CD_NONE);
    EXPECT_EQ(nearer.kind, CD_NONE);
    EXPECT_EQ(nearer.dist, 500);

    // The wall, hit from the -x side it faces.
    CDRay side{Vec3f(0, 500, 100), Vec3f(1, 0, 0), 4000};
    CDResult w;
    ASSERT_EQ(r.CDWithVV(side, w, params, nullptr, 0), CD_COLLISION);
    // A face with side 0 lies at the lower boundary of its cell, 20 * 64 = 1280. A face with side
    // 1, like the floors, lies one cell further on.
    EXPECT_NEAR(w.dist, 20 * 64, 0.01);
}

TEST_F(CD, BackFacesTransparentTexelsAndGrazingEdges) {
    // Two floors side by side meeting at x = 16 cells; texel (3, 3) of the first is clear.
    texels[3 * 64 + 3] = 0;
    // The lower floor takes its texels from (32, 32) onwards, so below the hole at (3, 3) it
    // samples texel (35, 35), which is solid. With the same texel origin as the first floor it
    // would have the same hole.
    Store({GElm(0, 0, 10, 16, 32, 0, 1, 0, 0), GElm(16, 0, 10, 16, 32, 0, 1, 16, 0), GElm(0, 0, 4, 32, 32, 0, 1, 32, 32)});
    // Seen from z = 500, the upper floor at 704 is 204 units ahead and the lower one at 320 lies
    // behind the start. The grazing ray runs at x = 1024, exactly where the two upper gelms meet;
    // if both left that edge to the other, it would slip through instead of hitting at 1000 - 704
    // = 296.
    const struct {
        const char* what;
        CDRay ray;
        bool cull;
        int kind;
        double dist;
    } cases[] = {
        {"from below, culled", {Vec3f(100, 100, 500), Vec3f(0, 0, 1), 1000}, true, CD_NONE, 0},
        {"from below, back face hit", {Vec3f(100, 100, 500), Vec3f(0, 0, 1), 1000}, false, CD_COLLISION, 204},
        {"clear texel falls through to the lower floor", {Vec3f(3 * 64 + 32, 3 * 64 + 32, 1000), Vec3f(0, 0, -1), 2000},
         true, CD_COLLISION, 1000 - 320},
        {"grazing the shared edge", {Vec3f(16 * 64, 700, 1000), Vec3f(0, 0, -1), 2000}, true, CD_COLLISION, 296},
    };
    for (const auto& c : cases) {
        CDParams p = params;
        p.cullBackFaces = c.cull;
        CDRay ray = c.ray;
        CDResult res;
        // The lower floor faces up too: from below it is culled or hit first.
        EXPECT_EQ(r.CDWithVV(ray, res, p, nullptr, 0), c.kind) << c.what;
        // A miss leaves no hit distance to compare.
        if (c.kind == CD_COLLISION) {
            EXPECT_NEAR(res.dist, c.dist, 0.01) << c.what;
        }
    }
    // With the direct gelm test the clear texel counts as solid.
    CDParams direct = params;
    // The direct test takes a gelm's whole rectangle as solid and ignores its texels, so the ray
    // that fell through the hole now stops at 704.
    direct.directGElmTest = true;
    CDRay ray{Vec3f(3 * 64 + 32, 3 * 64 + 32, 1000), Vec3f(0, 0, -1), 2000};
    CDResult res;
    ASSERT_EQ(r.CDWithVV(ray, res, direct, nullptr, 0), CD_COLLISION);
    EXPECT_NEAR(res.dist, 1000 - 704, 0.01);
}

// A sample is 3 for solid, 0 for empty and -1 for a format that cannot be read. Keeping -1 apart
// from 0 lets a query report an unsupported format instead of treating it as a hole.
TEST_F(CD, TexelSamplesByFormat) {
    std::vector<std::uint8_t> block(16, 0);
    const auto set = [&](std::uint64_t v, int at) { std::memcpy(block.data() + at * 8, &v, 8); };
    // Block 0: four-colour mode (c0 > c1), texel (0,0) code 3. Block 1: three-colour
    // mode (c0 <= c1), texel (0,0) code 3, texel (1,0) code 2.
    set(0x0000'0000'0001'0002ull | (3ull << 32), 0);
    set(0x0000'0000'0002'0001ull | (3ull << 32) | (2ull << 34), 1);
    // Two blocks cover texels 0 to 7 of rows 0 to 3 in a tsegm 8 texels wide. Column 4 is
    // therefore the first texel of block 1, and row 4 would need block 2 at byte 16, just past the
    // end, which must read as empty.
    const CDTSegmSamples dxt{block.data(), 16};
    // Four texels are only half a row of 8, so row 1 starts at byte 32, outside these 16 bytes.
    std::uint32_t words[4] = {0, 7, 0, 0};
    const CDTSegmSamples rgba{reinterpret_cast<const std::uint8_t*>(words), 16};
    const struct {
        const char* what;
        std::uint8_t format;
        const CDTSegmSamples* t;
        int col, row, expect;
    } cases[] = {
        {"rgba zero", FORMAT_R8G8B8A8, &rgba, 0, 0, 0},
        {"rgba set", FORMAT_R8G8B8A8, &rgba, 1, 0, 3},
        {"encoded reads as rgba", FORMAT_YQ_ENCODED, &rgba, 1, 0, 3},
        {"rgba outside the block", FORMAT_R8G8B8A8, &rgba, 0, 1, 0},
        {"dxt1 code 3, four colours", FORMAT_S3TC_DXT1, &dxt, 0, 0, 3},
        {"dxt1 code 3, three colours", FORMAT_S3TC_DXT1, &dxt, 4, 0, 0},
        {"dxt1 code 2", FORMAT_S3TC_DXT1, &dxt, 5, 0, 3},
        {"dxt1 outside the block", FORMAT_S3TC_DXT1, &dxt, 0, 4, 0},
        {"dxt5 unsupported", FORMAT_S3TC_DXT5, &dxt, 0, 0, -1},
        {"unknown format", 9, &dxt, 0, 0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(CDWithVVTestTSegmSample(c.format, 8, *c.t, c.col, c.row), c.expect) << c.what;
    // In plain DXT1, a zero block decodes to opaque black, since code 0 picks the first colour.
    // Here it has to count as empty, so the sampler must check for it separately.
    std::uint64_t zero = 0;
    EXPECT_EQ(CDWithVVTestTSegmSample(FORMAT_S3TC_DXT1, 8, {reinterpret_cast<const std::uint8_t*>(&zero), 8}, 1, 1), 0)
        << "an all-zero block is empty";
    // Missing data gives 0, the same as an empty texel, and not the -1 of an unreadable format.
    EXPECT_EQ(CDWithVVTestTSegmSample(FORMAT_R8G8B8A8, 8, {}, 0, 0), 0) << "no block";
}

TEST_F(CD, DxtTsegmsInAQuery) {
    // Every block in four-colour mode with all codes 3, except the first, which is zero.
    dxt.assign(16 * 16, 0x0001'0002ull | (~0ull << 32));
    // Block 0 covers columns and rows 0 to 3, that is x and y below 256. The ray at x = 330 falls
    // in column 5, block 1, and hits; the ray at x = 10 falls in block 0 and passes. Store copies
    // the blocks, so this has to come before it.
    dxt[0] = 0;
    Store({kFloor}, nullptr, 12, FORMAT_S3TC_DXT1);
    CDRay hit = Down(5 * 64 + 10, 10);
    CDResult a;
    EXPECT_EQ(r.CDWithVV(hit, a, params, nullptr, 0), CD_COLLISION);
    CDRay empty = Down(10, 10);
    CDResult b;
    EXPECT_EQ(r.CDWithVV(empty, b, params, nullptr, 0), CD_NONE);
}

TEST_F(CD, UnsupportedFormatWarnsOnce) {
    LegacyLogCapture log;
    Store({kFloor}, nullptr, 12, FORMAT_S3TC_DXT5);
    for (int i = 0; i < 2; ++i) {
        CDRay ray = Down(100, 100);
        CDResult res;
        EXPECT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), CD_NONE);
    }
    // The first and the last occurrence being the same shows that two queries gave one line.
    const std::string text = log.Text();
    const std::string line = "CD with FORMAT_S3TC_DXT5 encoded VV geometry not supported";
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line));
    // The counter is not throttled like the log: it grows with both queries.
    EXPECT_EQ(r.cdStats.unsupportedSamples, 2u);
}

// The depth is the radius minus the height above the floor: a centre 50 units up with radius 200
// reaches 150 deep. It is reported as a negative dist, so the smaller value wins, just as the
// nearer hit does for rays.
TEST_F(CD, CapsulePenetration) {
    Store({kFloor});
    const struct {
        const char* what;
        float z, radius;
        int kind;
        double depth;
    } cases[] = {
        {"above, out of reach", 704 + 300, 200, CD_NONE, 0},
        {"above, within its radius", 704 + 50, 200, CD_COLLISION, 150},
        {"deeper", 704 + 10, 200, CD_COLLISION, 190},
    };
    for (const auto& c : cases) {
        CDCapsule cap{Vec3f(100, 100, c.z), Vec3f(1, 0, 0), 300, c.radius};
        CDResult res;
        EXPECT_EQ(r.CDWithVV(cap, res, params, nullptr, 0), c.kind) << c.what;
        if (c.kind != CD_COLLISION) continue;
        EXPECT_NEAR(res.dist, -c.depth, 0.5) << c.what;
        // For a capsule, hitDir points from its axis towards the surface, so it is down here
        // although the axis runs along x.
        EXPECT_NEAR(res.hitDir[2], -1.0, 1e-3) << c.what;
        EXPECT_NEAR(res.hitPoint[2], 704, 0.5) << c.what;
        EXPECT_EQ(res.voxelMSDP, -7) << c.what;
    }
    // A deeper penetration already recorded is kept.
    CDCapsule cap{Vec3f(100, 100, 704 + 50), Vec3f(1, 0, 0), 300, 200};
    CDResult res;
    // The capsule is 150 deep, which gives -150. The recorded -180 is smaller and therefore stays.
    res.dist = -180;
    EXPECT_EQ(r.CDWithVV(cap, res, params, nullptr, 0), CD_NONE);
    EXPECT_EQ(res.dist, -180);
}

TEST_F(CD, CapsuleOnClearTexelsOnlyAndDirectTest) {
    // The texels under the capsule (columns 0..7, rows 0..3) are clear.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 8; ++col) texels[std::size_t(row * 64 + col)] = 0;
    Store({kFloor});
    // With radius 60 around y = 100 the capsule touches rows 0 to 2, and it reaches no farther
    // than x = 360, which is column 5. The cleared area covers all of this, so no solid texel is
    // left at its rim. The direct test finds it 60 - 30 = 30 deep.
    CDCapsule cap{Vec3f(100, 100, 704 + 30), Vec3f(1, 0, 0), 200, 60};
    CDResult res;
    EXPECT_EQ(r.CDWithVV(cap, res, params, nullptr, 0), CD_NONE);
    CDParams direct = params;
    direct.directGElmTest = true;
    CDResult d;
    EXPECT_EQ(r.CDWithVV(cap, d, direct, nullptr, 0), CD_COLLISION);
    EXPECT_NEAR(d.dist, -30, 0.5);
}

// A surface that exists but cannot be read must not look like a plain miss. The return value names
// the reason, while the result record stays untouched.
TEST_F(CD, MissingUndecodedAndForeignStates) {
    const struct {
        const char* what;
        int kind;
        void (*mutate)(Coder::_RAtomStateRec&);
    } cases[] = {
        {"gelms not in memory", CD_RAST_NOT_IN_RAM,
         [](Coder::_RAtomStateRec& s) {
             s.geom.head = nullptr;  // the test's pool keeps the blocks; only the list goes
         }},
        {"gelms still encoded", CD_RAST_NOT_DECODED, [](Coder::_RAtomStateRec& s) { s.geom.h.encoding = 1 << 4; }},
        {"16-byte gelms", CD_RAST_NOT_DECODED, [](Coder::_RAtomStateRec& s) { s.geom.h.bytesPerGElm = 16; }},
        {"32-texel tsegms", CD_RAST_NOT_DECODED, [](Coder::_RAtomStateRec& s) { s.tsegm.h.width = 32; }},
    };
    for (const auto& c : cases) {
        // Drops the previous case's state, so each case starts from a new one. That is why the
        // changed encoding and tsegm width need no restoring below.
        coder.timelineMan.Clear(coder.Pool());
        Coder::_RAtomStateRec* st = Store({kFloor});
        Coder::_GChunkListElm* keep = st->geom.head;
        c.mutate(*st);
        CDRay ray = Down(100, 100);
        CDResult res;
        EXPECT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), c.kind) << c.what;
        EXPECT_EQ(res.kind, CD_NONE) << c.what;
        // Nothing was hit: the miss record is left as the caller made it.
        EXPECT_EQ(res.ratomPos, Coder::_RAtomPos(-1, -1, -1, -13, 0)) << c.what;
        EXPECT_EQ(res.stateWord, ~std::uint64_t(0)) << c.what;
        EXPECT_EQ(res.entityId, -1) << c.what;
        // The list is hooked up again before the next case clears the timelines with the pool.
        st->geom.head = keep;
        st->geom.h.bytesPerGElm = 8;
    }
}

TEST_F(CD, GElmsPastTheTsegmsAreSkippedAndReported) {
    LegacyLogCapture log;
    // The first gelm names tsegm 5, but the state has one, so it is skipped. The valid floor after
    // it must still be found: one bad gelm does not end the scan.
    Store({GElm(0, 0, 10, 32, 32, 0, 1, 0, 0, 5), kFloor});
    for (int i = 0; i < 2; ++i) {
        CDRay ray = Down(100, 100);
        CDResult res;
        EXPECT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), CD_COLLISION);
    }
    EXPECT_EQ(r.cdStats.skippedGElms, 2u);
    const std::string text = log.Text();
    const std::string line = "Error: YQVVRendererWithCD::CDWithVVGChunks: gchunk(s) not serialized!\n";
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line)) << "one report per 5 s";
}

TEST_F(CD, MissingTsegmBlockIsNeverSampled) {
    // The gelm uses tsegm 1, which the header's count of 2 allows. Once the second block is
    // unlinked, the index passes the count but has no data behind it, and the missing texels count
    // as empty.
    Coder::_RAtomStateRec* st = Store({GElm(0, 0, 10, 32, 32, 0, 1, 0, 0, 1)}, nullptr, 12, FORMAT_R8G8B8A8, 2);
    // The state lists one block for its two tsegms.
    st->tsegm.head->next = nullptr;
    CDRay ray = Down(100, 100);
    CDResult res;
    EXPECT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), CD_NONE);
}

TEST_F(CD, HostileStateHeadersAreReadSafely) {
    // The second gelm starts at texel (60, 60) and is 32 wide, so it runs to column 91 of a tsegm
    // that has 64. Its texel addresses leave the tsegm even before a header is changed.
    Coder::_RAtomStateRec* st = Store({kFloor, GElm(5, 5, 20, 32, 32, 1, 0, 60, 60, 0)});
    const TSegmHeader t0 = st->tsegm.h;
    const GeomHeader g0 = st->geom.h;
    // Each case makes one header field disagree with the stored blocks. A doubled bitsPerTexel,
    // for example, claims 32768 bytes for a tsegm that holds 16384. No exact answer is fixed: the
    // query has to return with one of three kinds.
    const struct {
        const char* what;
        void (*mutate)(Coder::_RAtomStateRec&);
    } cases[] = {
        {"more tsegms than blocks", [](Coder::_RAtomStateRec& s) { s.tsegm.h.count = 50; }},
        {"negative tsegm count", [](Coder::_RAtomStateRec& s) { s.tsegm.h.count = -3; }},
        {"texels larger than their blocks", [](Coder::_RAtomStateRec& s) { s.tsegm.h.bitsPerTexel = 64; }},
        {"tiny tsegm height", [](Coder::_RAtomStateRec& s) { s.tsegm.h.height = 1; }},
        {"more gelms than stored", [](Coder::_RAtomStateRec& s) { s.geom.h.gelmCount = 65535; }},
        {"no gelms per chunk", [](Coder::_RAtomStateRec& s) { s.geom.h.gelmsPerGChunk = 0; }},
        {"chunks of another size", [](Coder::_RAtomStateRec& s) { s.geom.h.gelmsPerGChunk = 7; }},
        {"unknown sample format", [](Coder::_RAtomStateRec& s) { s.tsegm.h.sampleFormat = 200; }},
    };
    for (const auto& c : cases) {
        c.mutate(*st);
        // Both modes run because the direct test does not depend on texels, so it reaches the gelm
        // fields along another path.
        for (bool direct : {false, true}) {
            CDParams p = params;
            p.directGElmTest = direct;
            CDRay ray = Down(100, 100);
            CDResult res;
            const int kind = r.CDWithVV(ray, res, p, nullptr, 0);
            EXPECT_TRUE(kind == CD_NONE || kind == CD_RAST_NOT_DECODED || kind == CD_COLLISION) << c.what;
            // Lying 16 units above the floor with a radius of 300, this capsule overlaps a large
            // part of it and makes the query visit many texels, where the ray visits few.
            CDCapsule cap{Vec3f(100, 100, 720), Vec3f(1, 0, 0), 2000, 300};
            CDResult cres;
            const int ckind = r.CDWithVV(cap, cres, p, nullptr, 0);
            EXPECT_TRUE(ckind == CD_NONE || ckind == CD_RAST_NOT_DECODED || ckind == CD_COLLISION) << c.what;
        }
        // Both headers go back to their saved values, so the faults of two cases never add up.
        st->tsegm.h = t0;
        st->geom.h = g0;
    }
}

// --- candidates and traversal ---------------------------------------------------------

TEST_F(CD, SupernodeChainsGiveTheirSingleChild) {
    _RendYQVVGraphNode* root = Root();
    _RendYQVVGraphNode* child = r.node_man.AllocNode();
    child->entityId = entity;
    child->setSdp(11);
    child->setStatus(NODE_STATUS_DATA);
    child->setOctEmpty(0xFF);
    const CDCapsule cap{Vec3f(100, 100, 100), Vec3f(1, 0, 0), 100, 50};
    // A cleared bit marks a child as present: 0xFE leaves child 0, and 0xFC leaves children 0 and
    // 1. A supernode with a single child is replaced by that child, one with two stays a candidate
    // itself with childIndex -1, and one whose single child has no node gives no candidate.
    const struct {
        const char* what;
        std::uint32_t octEmpty;
        bool allocated;
        int candidates;
        int childIndex;
    } cases[] = {
        {"one non-empty child", 0xFFu & ~1u, true, 1, 0},
        {"two non-empty children", 0xFFu & ~3u, true, 1, -1},
        {"single child not allocated", 0xFFu & ~1u, false, 0, 0},
    };
    for (const auto& c : cases) {
        root->setStatus(NODE_STATUS_SUPERNODE);
        root->setOctEmpty(c.octEmpty);
        root->children[0] = c.allocated ? child : nullptr;
        CDContext ctx;
        CDResult res;
        // The return value is 3 even when no candidate was gathered. It tells that the shape met
        // the entity's box, so callers have to look at the list as well.
        EXPECT_EQ(r.CDWithVVCollectRootNodes(entity, cap, res, params, ctx), 3) << c.what;
        ASSERT_EQ(int(ctx.candidates.size()), c.candidates) << c.what;
        if (c.candidates) {
            EXPECT_EQ(ctx.candidates[0].childIndex, c.childIndex) << c.what;
            EXPECT_EQ(ctx.candidates[0].node, c.childIndex == 0 ? child : root) << c.what;
        }
    }
    // Unlinked before it is freed, or the root would keep a pointer to a freed node.
    root->children[0] = nullptr;
    r.node_man.FreeNode(child);
}

TEST_F(CD, EntityBoxesAndFilters) {
    CDContext ctx;
    CDResult res;
    // Touching the entity box but no root cell with data.
    const CDCapsule far{Vec3f(4000, 4000, 4000), Vec3f(1, 0, 0), 50, 10};
    // With its only DATA cell emptied, the root gives no candidates although the capsule lies
    // inside the box. This separates 3 with an empty list from 0, which means the box was missed.
    Root()->setStatus(NODE_STATUS_EMPTY);
    EXPECT_EQ(r.CDWithVVCollectRootNodes(entity, far, res, params, ctx), 3);
    EXPECT_TRUE(ctx.candidates.empty());
    Root()->setStatus(NODE_STATUS_DATA);
    // Missing the box.
    const CDCapsule outside{Vec3f(-9000, 0, 0), Vec3f(1, 0, 0), 50, 10};
    EXPECT_EQ(r.CDWithVVCollectRootNodes(entity, outside, res, params, ctx), 0);
    // Empty collision box: the database box and the stream box do not meet.
    r.GetSource(source)->streamInfo.AABBDC = AABBi::Make(5000, 0, 0, 6000, 100, 100);
    // The stream box starts at x = 5000 and the entity's box ends at 4096, so their overlap is
    // empty. That gives -1 here and CD_INVALID from the full query.
    EXPECT_EQ(r.CDWithVVCollectRootNodes(entity, far, res, params, ctx), -1);
    CDCapsule cap = far;
    EXPECT_EQ(r.CDWithVV(&entity, 1, cap, res, params), CD_INVALID);
    // An empty stream box sets no limit, as the hits below show, so this undoes the previous step.
    r.GetSource(source)->streamInfo.AABBDC = AABBi::Empty();

    // Visibility combinations: the default entity is globally and locally visible (0x8).
    Store({kFloor});
    for (std::uint32_t mask : {0x1u, 0x2u, 0x4u, 0x8u, 0xFu}) {
        CDParams p = params;
        p.mEntityVisibilityMask = mask;
        CDRay ray = Down(100, 100);
        CDResult out;
        // One shared bit is enough: 0xF hits like 0x8, while 0x1, 0x2 and 0x4 leave the entity
        // out.
        EXPECT_EQ(r.CDWithVV(ray, out, p, nullptr, 0), (mask & 0x8) ? CD_COLLISION : CD_NONE) << mask;
    }
}

TEST_F(CD, FallbacksToTheParentsAtom) {
    Store({kFloor});  // only the root's atom has a state
    _RendYQVVGraphNode* root = Root();
    // No child is marked empty any more, so the query has to consider all eight.
    root->setOctEmpty(0);
    _RendYQVVGraphNode* kids[8];
    for (int i = 0; i < 8; ++i) {
        kids[i] = r.node_man.AllocNode();
        kids[i]->entityId = entity;
        kids[i]->setSdp(11);
        // Bit k of the index picks the upper half along axis k: child 4 is at (0, 0, 2048) and
        // child 5 at (2048, 0, 2048). A downward ray at (100, 100) passes child 4 first and then
        // child 0.
        for (int k = 0; k < 3; ++k) kids[i]->pos[k] = (i >> k) & 1 ? 2048 : 0;
        kids[i]->setStatus(NODE_STATUS_DATA);
        kids[i]->setOctEmpty(0xFF);
        kids[i]->parent = root;
        root->children[i] = kids[i];
    }
    params.minVoxelSize = 1;
    // The children's atoms exist but hold no state at the query's time.
    for (auto* k : kids) coder.GetOrAlloc(Coder::_RAtomPos(k->pos[0] >> 11, k->pos[1] >> 11, k->pos[2] >> 11, -2, entity));
    const struct {
        const char* what;
        std::uint32_t childStatus;
        float originZ;
        int kind;
    } cases[] = {
        {"children without states hand back to the root", NODE_STATUS_DATA, 3000, CD_COLLISION},
        {"a NEW child makes the root test its own atom", NODE_STATUS_NEW, 3000, CD_COLLISION},
        {"a far node is not refined", NODE_STATUS_DATA, 9000, CD_COLLISION},
    };
    for (const auto& c : cases) {
        for (auto* k : kids) k->setStatus(c.childStatus);
        CDParams p = params;
        p.lodRatio = 1.0f;
        CDRay ray = Down(100, 100, c.originZ, 12000);
        CDResult res;
        EXPECT_EQ(r.CDWithVV(ray, res, p, nullptr, 0), c.kind) << c.what;
        // In each case -7, which is 12 - 19, shows that the hit came from the root's atom and not
        // from a child.
        EXPECT_EQ(res.voxelMSDP, -7) << c.what << ": the root's atom answered";
    }
    // A child's own state wins over the root's once it is there.
    const std::int32_t at[3] = {0, 0, 0};
    for (auto* k : kids) k->setStatus(NODE_STATUS_DATA);
    // A child's cells are 2048 / 64 = 32 units, so this floor's top lies at 31 * 32 = 992, and a
    // ray from 1500 hits it after 508.
    Store({GElm(0, 0, 30, 32, 32, 0, 1)}, at, 11);
    CDRay ray = Down(100, 100, 1500);  // within child 0 only
    CDResult res;
    EXPECT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), CD_COLLISION);
    EXPECT_EQ(res.voxelMSDP, -8);
    EXPECT_NEAR(res.dist, 1500 - 31 * 32, 0.01);
    // From above, the ray meets child 4 first, which has no state: the root answers.
    CDRay above = Down(100, 100);
    CDResult fromAbove;
    EXPECT_EQ(r.CDWithVV(above, fromAbove, params, nullptr, 0), CD_COLLISION);
    EXPECT_EQ(fromAbove.voxelMSDP, -7);
    // Child atoms without a state but marked as having no surface at any time: no
    // fallback, the children answer "nothing".
    r.nosurfMarkedForAllTimes = [](const _Source&, const Coder::_RAtomPos& p) { return p.GetLevel() == -2; };
    // Clearing removes the state of child 0 as well as the root's. The root's floor is then stored
    // again, and the children's atoms are made again without states.
    coder.timelineMan.Clear(coder.Pool());
    Store({kFloor});
    for (auto* k : kids) coder.GetOrAlloc(Coder::_RAtomPos(k->pos[0] >> 11, k->pos[1] >> 11, k->pos[2] >> 11, -2, entity));
    CDRay ray2 = Down(100, 100);
    CDResult res2;
    // The root's floor lies in the ray's path, yet nothing is hit. A marked child is known to be
    // empty, unlike one whose state has simply not arrived, for which the root answers.
    EXPECT_EQ(r.CDWithVV(ray2, res2, params, nullptr, 0), CD_NONE);
    // The same through the source's received marks.
    r.nosurfMarkedForAllTimes = nullptr;
    // Checks the setup between the two kinds of marks: with the callback gone and no marks
    // received, the root must answer again. Otherwise the next miss would prove nothing.
    CDRay ray3 = Down(100, 100);
    CDResult res3;
    EXPECT_EQ(r.CDWithVV(ray3, res3, params, nullptr, 0), CD_COLLISION) << "no marks: the root answers";
    for (auto* k : kids) r.GetSource(source)->nosurfMarks.Add(NodeKey(*k));
    CDRay ray4 = Down(100, 100);
    CDResult res4;
    EXPECT_EQ(r.CDWithVV(ray4, res4, params, nullptr, 0), CD_NONE);
    // The nodes were linked by hand, so each link is cleared before its node is freed.
    for (int i = 0; i < 8; ++i) {
        root->children[i] = nullptr;
        r.node_man.FreeNode(kids[i]);
    }
}

TEST_F(CD, ChildrenWithUnknownStatusesAreReportedAndSkipped) {
    LegacyLogCapture log;
    Store({kFloor});
    _RendYQVVGraphNode* root = Root();
    // Only child 0 is present, and the ray starts at z = 1500 inside it, so the query cannot avoid
    // the odd status.
    root->setOctEmpty(0xFF & ~1u);
    _RendYQVVGraphNode* odd = r.node_man.AllocNode();
    odd->entityId = entity;
    odd->setSdp(11);
    odd->setStatus(12);
    root->children[0] = odd;
    params.minVoxelSize = 1;
    CDRay ray = Down(100, 100, 1500);
    CDResult res;
    // The only child is skipped: nothing is gathered and nothing is hit.
    EXPECT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), CD_NONE);
    EXPECT_NE(log.Text().find("YQVVRendererWithCD::CDWithVVNodeGeom: Unexpected status of a child node in CD test - "
                              "status is "),
              std::string::npos);
    root->children[0] = nullptr;
    r.node_man.FreeNode(odd);
}

TEST_F(CD, CandidatesSortByKey) {
    for (int n : {2, 5, 12}) {
        CDContext ctx;
        for (int i = 0; i < n; ++i) {
            CDNodeRec rec;
            // 7 shares no factor with 2, 5 or 12, so each key from 0 to n - 1 appears once, in
            // mixed order: n = 5 gives 0, 2, 4, 1, 3.
            rec.sortKey = float((i * 7) % n);
            rec.childIndex = i;
            ctx.candidates.push_back(rec);
        }
        ctx.SortCandidates();
        ASSERT_EQ(int(ctx.sorted.size()), n);
        for (int i = 1; i < n; ++i) EXPECT_LE(ctx.sorted[std::size_t(i - 1)]->sortKey, ctx.sorted[std::size_t(i)]->sortKey);
    }
}

// --- reports and refusals -------------------------------------------------------------

TEST_F(CD, ResultPrintsAreThrottled) {
    LegacyLogCapture log;
    std::int64_t now = 1000000000;
    // The clock reads now by reference, so the test moves time itself and does not have to wait.
    // The unit is microseconds.
    r.clockUs = [&] { return now; };
    params.debugFlags = 0x100 | cddebug::kPrintResult;
    const auto miss = [&] {
        CDRay ray{Vec3f(-50000, 0, 0), Vec3f(1, 0, 0), 1};
        CDResult res;
        r.CDWithVV(ray, res, params, nullptr, 0);
    };
    miss();
    now += 500000;
    miss();
    const std::string text = log.Text();
    EXPECT_NE(text.find("Collision detection: result=None  dist=N/A  entityId=-1  voxelMSDP=-1  CPU-thread-time="),
              std::string::npos);
    EXPECT_EQ(text.find("Collision detection"), text.rfind("Collision detection")) << "second miss within 1 s";
    // This makes 1.1 s since the first print, past the limit of one per second. The second miss
    // came after 0.5 s and stayed silent.
    now += 600000;
    miss();
    // The last line of the new log is compared with the first line of the earlier one; the
    // positions differ only if another line was added.
    EXPECT_NE(log.Text().rfind("Collision detection"), text.find("Collision detection"));

    CDResult hit;
    hit.kind = CD_COLLISION;
    // Distances are printed in metres at 8192 units each, so this reads 1.500m. The CPU time is
    // kept in seconds and printed in milliseconds.
    hit.dist = 8192 * 1.5;
    hit.entityId = 4;
    hit.voxelMSDP = -7;
    hit.cpuTime = 0.00125;
    log.Clear();
    // A direct call prints at once, although the clock has not moved since the last throttled
    // print. The limit belongs to the query and not to Print.
    hit.Print();
    EXPECT_EQ(log.Text(),
              "Collision detection: result=Collision  dist=1.500m  entityId=4  voxelMSDP=-7  CPU-thread-time=1.25ms\n");
}

TEST_F(CD, SkipListsArePrintedAndChecked) {
    LegacyLogCapture log;
    Store({kFloor});
    params.debugFlags = 0x100 | cddebug::kPrintSkipList;
    // The first id is the scene's only entity, so skipping it turns a sure hit into a miss. The
    // second does not exist: it is reported and shown as null, and the query goes on.
    const std::int32_t skip[2] = {entity, 999};
    CDRay ray = Down(100, 100);
    CDResult res;
    EXPECT_EQ(r.CDWithVV(ray, res, params, skip, 2), CD_NONE);
    const std::string text = log.Text();
    EXPECT_NE(text.find("CDWithVV: Ignore list: " + std::to_string(entity) + ", 999(null), \n"), std::string::npos);
    EXPECT_NE(text.find("found an invalid entity with id=999 at index 1 in the ignore list"), std::string::npos);
}

TEST_F(CD, RefusalsOfOverlappingAndNonFiniteQueries) {
    Store({kFloor});
    {
        // Another thread's query is refused while this thread changes the graphs; the
        // changing thread's own queries run between its changes, also in nested phases.
        YQVVRendererWithCD::GraphChangeScope phase(r);
        std::int32_t otherKind = 0;
        CDResult otherRes;
        std::thread other([&] {
            CDRay ray = Down(100, 100);
            otherKind = r.CDWithVV(ray, otherRes, params, nullptr, 0);
        });
        // Joining before the checks makes the other thread's writes to otherKind and otherRes
        // visible here.
        other.join();
        EXPECT_EQ(otherKind, CD_INVALID);
        // A refused query leaves the result record alone, so a caller that looks only at res.kind
        // would take the refusal for a miss.
        EXPECT_EQ(otherRes.kind, CD_NONE);
        EXPECT_EQ(r.cdStats.refusedBusy, 1u);
        CDRay ray = Down(100, 100);
        CDResult res;
        EXPECT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), CD_COLLISION);
        {
            YQVVRendererWithCD::GraphChangeScope nested(r);
            CDRay again = Down(100, 100); // a hit shortens the ray it was given
            CDResult fresh;
            EXPECT_EQ(r.CDWithVV(again, fresh, params, nullptr, 0), CD_COLLISION);
        }
        // Still 1: neither of this thread's own queries was counted as refused, inside the nested
        // phase or outside it.
        EXPECT_EQ(r.cdStats.refusedBusy, 1u);
    }
    const float bad[] = {NAN, INFINITY};
    // The phase is over, so these refusals come from the values alone. Each value is tried in a
    // ray's origin and in a capsule's radius, which makes the 4 refusals counted below.
    for (float v : bad) {
        CDRay ray = Down(100, 100);
        ray.origin.y = v;
        CDResult res;
        EXPECT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), CD_INVALID);
        CDCapsule cap{Vec3f(100, 100, 800), Vec3f(1, 0, 0), 100, v};
        EXPECT_EQ(r.CDWithVV(&entity, 1, cap, res, params), CD_INVALID);
    }
    EXPECT_EQ(r.cdStats.refusedNonFinite, 4u);
    // After the phase ends, queries run again.
    CDRay ray = Down(100, 100);
    CDResult res;
    EXPECT_EQ(r.CDWithVV(ray, res, params, nullptr, 0), CD_COLLISION);
}

TEST_F(CD, GelmDecodeBySiblingGrouping) {
    // Apart from the two sizes, each field gets a different value, or one that sits far from its
    // neighbours, so a shift that is off by a few bits shows up.
    const std::uint64_t g = GElm(1, 2, 3, 32, 32, 2, 1, 5, 6, 77);
    const CDGElm a = DecodeCDGElm(g, 0);
    EXPECT_EQ(a.x, 1);
    EXPECT_EQ(a.y, 2);
    EXPECT_EQ(a.z, 3);
    EXPECT_EQ(a.width, 32);
    EXPECT_EQ(a.height, 32);
    EXPECT_EQ(a.orientation, 2);
    EXPECT_TRUE(a.side);
    // GElm has no input for flip, so the decoder works it out from the other fields.
    EXPECT_TRUE(a.flip);
    EXPECT_EQ(a.texelColumn, 5);
    EXPECT_EQ(a.texelRow, 6);
    EXPECT_EQ(a.tsegm, 77);
    // The second argument picks the grouping: 0 keeps the stored size, 1 halves the height from 32
    // to 16, and 2 halves the width instead.
    EXPECT_EQ(DecodeCDGElm(g, 1).height, 16);
    EXPECT_EQ(DecodeCDGElm(g, 1).width, 32);
    EXPECT_EQ(DecodeCDGElm(g, 2).width, 16);
}

TEST_F(CD, TheDistanceQueryFindsTheNearestSurfaceWithinItsRadius) {
    Store({kFloor});  // its top at z = 704
    // The distance is the point's height above 704: 1000 gives 296, and 1200 gives 496, just under
    // the radius of 500. From 3000 it would be 2296, out of reach. A negative radius or a NaN
    // coordinate must end in no result.
    const struct {
        const char* what;
        float point[3];
        float radius;
        bool found;
        float distance;
    } cases[] = {
        {"above the floor", {100, 100, 1000}, 500, true, 296},
        {"just in reach", {100, 100, 1200}, 500, true, 496},
        {"out of reach", {100, 100, 3000}, 500, false, 0},
        {"no radius asks nothing", {100, 100, 1000}, -1, false, 0},
        {"a point that is no number", {std::nanf(""), 100, 1000}, 500, false, 0},
    };
    for (const auto& c : cases) {
        // The request and its answer share one record inside the renderer: the test fills in point
        // and radius, and RunDistanceQuery writes the result there.
        VVDistanceQuery& q = r.distanceQuery;
        std::copy(c.point, c.point + 3, q.point);
        q.radius = c.radius;
        r.RunDistanceQuery(params);
        // A valid of 0 or more means a surface was found. The record is reused between cases, so a
        // failed query has to reset it, or the earlier hits would still show in the out of reach
        // case.
        EXPECT_EQ(q.result.valid >= 0, c.found) << c.what;
        if (!c.found) continue;
        EXPECT_NEAR(q.result.distance, c.distance, 1.0f) << c.what;
        EXPECT_NEAR(q.result.point[2], 704.0f, 1.0f) << c.what;
        // The node holding the surface: the root of 4096 units at the origin.
        EXPECT_EQ(q.result.nodeBox.min[0], 0) << c.what;
        EXPECT_EQ(q.result.nodeBox.max[2], 4096) << c.what;
    }
}

}  // namespace
