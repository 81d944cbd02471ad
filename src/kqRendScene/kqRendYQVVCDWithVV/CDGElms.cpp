// Collision tests on one render-atom state: every stored gelm is a rectangle of voxel
// faces in one axis plane of the node's cube, and each face's tsegm texel tells whether
// it is solid. Rays look for the nearest solid texel they cross; capsules for the solid
// texel face they penetrate most deeply.
//
// States come from files and peers: every block address, tsegm index and texel offset
// is checked against what the state really holds before anything is read.
#include "kqRendScene/VolumeVideoLog.h"
#include "Core/Thread/AppTime.h"
#include "kqRendScene/kqRendYQVVCDWithVV/CDWork.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace YQRendVolume {

namespace {

using yq::Vec3d;
using yq::Vec3f;
using Coder = _PrecompiledRAtomManag;

Vec3d ToD(const Vec3f& v) noexcept { return Vec3d(v.x, v.y, v.z); }
Vec3f ToF(const Vec3d& v) noexcept { return Vec3f(float(v.x), float(v.y), float(v.z)); }
double Comp(const Vec3f& v, int k) noexcept { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// Axes (width, height, normal) of a gelm by orientation.
constexpr int kAxes[3][3] = {{0, 1, 2}, {2, 0, 1}, {2, 1, 0}};

// Copying through memcpy keeps the read valid at an address that is not aligned for T.
template <class T>
T Load(const std::uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Capsule through the middle of a strip of texels rows r0..r0+rows-1, columns
// s0..s0+cols-1, with a radius of half the strip's height.
CDCapsule StripCapsule(const Vec3d c[4], std::int32_t w, std::int32_t h, std::int32_t s0, std::int32_t cols,
                       std::int32_t r0, std::int32_t rows) {
    // Corners run c[0] origin, c[1] along the width, c[2] along the height, so e1 and e2 are the
    // world vectors of one texel step. Both w and h must be at least 1, which the stored-minus-one
    // sizes in DecodeCDGElm ensure.
    const Vec3d e1 = (c[1] - c[0]) / double(w);
    const Vec3d e2 = (c[2] - c[0]) / double(h);
    // The axis lies halfway up the strip: r0 = 4 with rows = 4 puts it at row 6, with a radius of
    // two texel heights. With perpendicular edges the strip's corners are exactly one radius from
    // the axis ends, so the capsule covers the whole strip and a miss proves that its texels are
    // missed too.
    const Vec3d a = c[0] + e1 * double(s0) + e2 * (double(r0) + rows * 0.5);
    const Vec3d b = a + e1 * double(cols);
    const Vec3d d = b - a;
    const double len = d.Length();
    CDCapsule k;
    k.o = ToF(a);
    // A strip of zero length has no direction; a fixed unit vector avoids dividing by zero.
    k.r = len > 0 ? ToF(d / len) : Vec3f(1, 0, 0);
    k.length = float(len);
    k.radius = float(e2.Length() * rows * 0.5);
    return k;
}

// Compares bounding spheres around the two midpoints before paying for the capsule test. The
// negated comparison also turns a NaN distance into "no touch".
bool StripMayTouch(const CDCapsule& strip, const CDCapsule& q) {
    const Vec3f ma = strip.o + strip.r * (strip.length * 0.5f);
    const Vec3f mb = q.o + q.r * (q.length * 0.5f);
    const float reach = strip.radius + q.radius + strip.length * 0.5f + q.length * 0.5f;
    if (!((ma - mb).Length() < reach)) return false;
    return CapsulesOverlap(strip, q, 0.0f);
}

// These overloads let GChunks read a ray and a capsule through the same names.
const Vec3f& ShapeOrigin(const CDRay& r) noexcept { return r.origin; }
const Vec3f& ShapeOrigin(const CDCapsule& c) noexcept { return c.o; }
const Vec3f& ShapeDir(const CDRay& r) noexcept { return r.dir; }
const Vec3f& ShapeDir(const CDCapsule& c) noexcept { return c.r; }
// How far from its segment the shape can still record something.
double ShapeReach(const CDRay&, const CDResult&) noexcept { return 0.0; }
// A negative dist is the depth already recorded, and only a deeper contact matters after that.
// With radius 0.5 and dist -0.2 the remaining reach is 0.3; a positive dist leaves the full
// radius, and the result never drops below zero.
double ShapeReach(const CDCapsule& c, const CDResult& res) noexcept {
    return std::max(0.0, double(c.radius) + std::min(0.0, res.dist));
}

}  // namespace

// The address of a block of `size` bytes, or null when the store has no such block.
const std::uint8_t* CDStoreBlockAddress(TSizedAllocator& pool, std::int64_t size, std::int32_t block) {
    // The upper bound keeps the cast to int32 below from changing the size.
    if (size <= 0 || size > INT32_MAX || block < 0) return nullptr;
    SizedElmMan* m = pool.GetOrInitSizedElmMan(std::int32_t(size), false);
    if (!m) return nullptr;
    // The count check and the address lookup share one lock, so the index is judged against the
    // same pool state that yields the address.
    std::lock_guard<std::mutex> g(m->mutex);
    if (block >= m->elementCount || m->elementsPerPage <= 0) return nullptr;
    return reinterpret_cast<const std::uint8_t*>(m->At(block));
}

// Unpacks one 64-bit gelm. Width and height are stored minus one, so a raw 7 means 8 cells and no
// gelm is empty. Grouping 1 and 2 narrow the height to four bits, and grouping 2 narrows the width
// as well; the bit above a narrowed field is ignored here.
CDGElm DecodeCDGElm(std::uint64_t gelm, int grouping) noexcept {
    const auto w0 = std::uint32_t(gelm), w1 = std::uint32_t(gelm >> 32);
    CDGElm g;
    g.x = std::int32_t(w0 & 63u);
    g.y = std::int32_t((w0 >> 6) & 63u);
    g.z = std::int32_t((w0 >> 12) & 63u);
    g.width = std::int32_t((w0 >> 19) & (grouping == 2 ? 15u : 31u)) + 1;
    // Two bits can also give 3, which has no row in kAxes; GChunks drops such gelms before
    // indexing the table.
    g.orientation = std::int32_t((w0 >> 24) & 3u);
    g.side = (w0 >> 26) & 1u;
    g.height = std::int32_t((w1 >> 26) & (grouping >= 1 ? 15u : 31u)) + 1;
    g.texelColumn = std::int32_t(w1 & 63u);
    g.texelRow = std::int32_t((w1 >> 6) & 63u);
    g.tsegm = std::int32_t((w1 >> 12) & 0x3FFFu);
    // Orientations 0 and 1 have width x height along +normal in a right-handed box, orientation 2
    // along -normal. Corners therefore need swapping when side is 0 for the first two, and when
    // side is 1 for orientation 2.
    g.flip = g.side == (g.orientation == 2);
    return g;
}

// Returns 3 for solid, 0 for empty or unreadable, and -1 for a format it cannot decode. The column
// is not compared with the width here, so Sample does that first; otherwise a large column would
// read from a later row.
int CDWithVVTestTSegmSample(std::uint8_t format, std::int32_t width, const CDTSegmSamples& t, std::int32_t column,
                            std::int32_t row) {
    if (format > FORMAT_S3TC_DXT1) return -1;
    if (!t.data || column < 0 || row < 0 || width <= 0) return 0;
    if (format == FORMAT_S3TC_DXT1) {
        // DXT1 packs 4x4 texels into 8 bytes. For width 16, column 5, row 6 the block is 1 * 4 + 1
        // = 5, at bytes 40 to 47.
        const std::int64_t i = std::int64_t(row >> 2) * (width >> 2) + (column >> 2);
        if ((i + 1) * 8 > t.bytes) return 0;
        const auto block = Load<std::uint64_t>(t.data + i * 8);
        // All codes in a zero block are 0, which the test below would call solid; this makes it
        // empty instead.
        if (block == 0) return 0;
        // The 2-bit codes start at bit 32, after the two 16-bit colours. Column 5, row 6 is texel
        // 2 * 4 + 1 = 9 of its block, so the shift is 2 * 25 = 50.
        const unsigned code = unsigned(block >> (2 * (16 + (row & 3) * 4 + (column & 3)))) & 3u;
        if (code < 3) return 3;
        // Code 3 is an opaque blend when the first colour is greater than the second, and
        // transparent otherwise.
        return (block & 0xFFFFu) > ((block >> 16) & 0xFFFFu) ? 3 : 0;
    }
    // Formats numbered below DXT1 are all read as four bytes per texel, solid when any bit is set.
    const std::int64_t i = std::int64_t(row) * width + column;
    if ((i + 1) * 4 > t.bytes) return 0;
    return Load<std::uint32_t>(t.data + i * 4) != 0 ? 3 : 0;
}

// Corner order is (0,0), (1,0), (0,1), (1,1) in (u, v); other orders would twist the quad.
Vec3d QuadBilerp(const Vec3d c[4], double u, double v) noexcept {
    return (c[0] * (1 - u) + c[1] * u) * (1 - v) + (c[2] * (1 - u) + c[3] * u) * v;
}

// Corners of one texel, where s and r count from the gelm's own corner and not from the tsegm's.
// The inset m is a fraction of a texel: with w = 4, s = 1 and m = 0.02, u runs from 0.255 to
// 0.495.
void GElmTexelQuad(const Vec3d c[4], std::int32_t w, std::int32_t h, std::int32_t s, std::int32_t r, double m,
                   bool flip, Vec3d out[4]) noexcept {
    Vec3d k[4];
    // Without an inset, plain edge steps give the same corners for a parallelogram at less cost;
    // the capsule scan takes this path for its solid texels.
    if (m == 0.0) {
        const Vec3d e1 = (c[1] - c[0]) / double(w);
        const Vec3d e2 = (c[2] - c[0]) / double(h);
        k[0] = c[0] + e1 * double(s) + e2 * double(r);
        k[1] = k[0] + e1;
        k[2] = k[0] + e2;
        k[3] = k[0] + e1 + e2;
    } else {
        const double u0 = (s + m) / w, u1 = (s + 1 - m) / w;
        const double v0 = (r + m) / h, v1 = (r + 1 - m) / h;
        k[0] = QuadBilerp(c, u0, v0);
        k[1] = QuadBilerp(c, u1, v0);
        k[2] = QuadBilerp(c, u0, v1);
        k[3] = QuadBilerp(c, u1, v1);
    }
    // XOR with 1 swaps corners 0 with 1 and 2 with 3, which reverses the winding and so the quad's
    // normal.
    const int f = flip ? 1 : 0;
    for (int i = 0; i < 4; ++i) out[i ^ f] = k[i];
}

void CDWork::DrawQuad(const Vec3d q[4]) {
    DebugDraw* d = r.debugDraw.get();
    if (!d) return;
    float p[4][3];
    for (int i = 0; i < 4; ++i) {
        p[i][0] = float(q[i].x);
        p[i][1] = float(q[i].y);
        p[i][2] = float(q[i].z);
    }
    d->Quad(p[0], p[1], p[2], p[3]);
}

// Builds the table that maps a tsegm index to its bytes. It describes a single state, and users
// rebuild it only while samplesReady is false, so the flag must be clear before work on another
// state begins.
void CDWork::PrepareTSegmSamples(Coder& coder, const Coder::_RAtomStateRec& state) {
    const std::int32_t count = std::max<std::int32_t>(0, state.tsegm.h.count);
    // Entries start with null data, so a tsegm whose block is not found, or a list shorter than
    // its count, samples as empty.
    ctx.samples.assign(std::size_t(count), CDTSegmSamples{});
    const std::int64_t bytes = state.tsegm.BytesPerTSegm();
    std::int32_t i = 0;
    // The position in the list is the index that gelms store, so i advances even when a block is
    // not found.
    for (const Coder::_TSegmListElm* e = state.tsegm.head; e && i < count; e = e->next, ++i) {
        const std::uint8_t* p = CDStoreBlockAddress(coder.Pool(), bytes, e->block);
        if (p) ctx.samples[std::size_t(i)] = CDTSegmSamples{p, bytes};
    }
    ctx.samplesReady = true;
}

// Takes tsegm coordinates, with the gelm's texelColumn and texelRow already added. Coordinates
// past the tsegm's edge count as empty; the result codes are those of CDWithVVTestTSegmSample.
int CDWork::Sample(const GElmSite& site, std::int32_t column, std::int32_t row) {
    const auto& h = site.state->tsegm.h;
    if (!ctx.samplesReady) PrepareTSegmSamples(*site.coder, *site.state);
    if (site.g.tsegm < 0 || std::size_t(site.g.tsegm) >= ctx.samples.size()) return 0;
    if (column >= h.width || row >= h.height) return 0;
    const int v = CDWithVVTestTSegmSample(h.sampleFormat, h.width, ctx.samples[std::size_t(site.g.tsegm)], column, row);
    if (v < 0) {
        ++r.cdStats.unsupportedSamples;
        // The counter grows with each unsupported sample, while the warning is logged once per
        // flag, since a single query can sample many texels.
        if (!r.cdLimits.unsupportedFormatWarned) {
            r.cdLimits.unsupportedFormatWarned = true;
            const char* name = GetSampleFormatName(h.sampleFormat, false);
            vvlog::Warning("Warning: YQVVRendererWithCD::CDWithVVGElm: CD with ", name,
                           " encoded VV geometry not supported\n");
            YQ_LOG_WARN("YQVVRendererWithCD::CDWithVVGElm: CD with {} encoded VV geometry not supported", name);
        }
    }
    return v;
}

// Fills the fields that identify the node and state. Distance, point and direction are written
// separately by the ray test and StoreContact.
void CDWork::RecordCommon(const GElmSite& site) {
    const _RendYQVVGraphNode* n = site.rec->node;
    const std::uint32_t sdp = n->sdp();
    result.kind = CD_COLLISION;
    result.voxelMSDP = std::int32_t(sdp) - 19;
    result.entityId = site.rec->entity ? site.rec->entity->id : n->entityId;
    result.ratomPos = Coder::_RAtomPos(n->pos[0] >> sdp, n->pos[1] >> sdp, n->pos[2] >> sdp, int(sdp) - 13, n->entityId);
    // Start goes in the low half and end in the high half. The step through uint32 stops a
    // negative start from sign-extending over the end.
    result.stateWord = std::uint64_t(std::uint32_t(site.state->start)) | std::uint64_t(std::uint32_t(site.state->end))
                                                                             << 32;
}

// Intersects the ray with the gelm's plane, then its rectangle, then the single texel under the
// hit point. A hit shortens the caller's ray, so later gelms must be nearer to count.
std::int32_t CDWork::GElm(GElmSite& site, CDRay& ray) {
    const CDGElm& g = site.g;
    const Vec3d o = ToD(ray.origin), dir = ToD(ray.dir);
    const double facing = site.normal.Dot(dir);
    if (params.cullBackFaces && facing >= 0.0) return 0;
    // A ray parallel to the plane has no single crossing, and the division below would blow up.
    if (std::fabs(facing) < 1e-34) return 0;
    const double t = site.normal.Dot(site.c[0] - o) / facing;
    // Written as a negated range so that a NaN t is rejected too.
    if (!(t >= 0.0 && t <= double(ray.length))) return 0;

    // The rectangle grows by m texels on all four sides, so a ray along the seam between two gelms
    // is not lost to rounding.
    const double m = params.texelMargin;
    const Vec3d eW = (site.c[1] - site.c[0]) / double(g.width);
    const Vec3d eH = (site.c[2] - site.c[0]) / double(g.height);
    Vec3d e[4];
    e[0] = site.c[0] - eW * m - eH * m;
    e[1] = site.c[1] + eW * m - eH * m;
    e[2] = site.c[2] - eW * m + eH * m;
    e[3] = site.c[3] + eW * m + eH * m;
    const Vec3d P = o + dir * t;
    const Vec3d uv = e[1] - e[0], vv = e[2] - e[0];
    const double u = (P - e[0]).Dot(uv) / uv.Dot(uv);
    const double v = (P - e[0]).Dot(vv) / vv.Dot(vv);
    if (!(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)) return 0;
    if (params.debugFlags & cddebug::kGElmHit) DrawQuad(e);
    // On equal distances the first hit found is kept.
    if (t >= result.dist) return 0;

    if (!params.directGElmTest) {
        // Maps u on the grown rectangle back to a column. With width 4, m = 0.01 and texelColumn
        // 8, u = 0.6 gives 2.412 + 7.99 = 10.402, column 10. At u = 1 the sum is 12.01, which the
        // clamp brings back to 11, so a hit in the margin uses the nearest edge texel.
        const std::int32_t column = std::clamp(std::int32_t(u * (g.width + 2 * m) + g.texelColumn - m), g.texelColumn,
                                               g.texelColumn + g.width - 1);
        const std::int32_t row =
            std::clamp(std::int32_t(v * (g.height + 2 * m) + g.texelRow - m), g.texelRow, g.texelRow + g.height - 1);
        const int s = Sample(site, column, row);
        if (s != 3) return s;
        if (params.debugFlags & cddebug::kTexels) {
            for (std::int32_t rr = 0; rr < g.height; ++rr)
                for (std::int32_t ss = 0; ss < g.width; ++ss)
                    if (Sample(site, g.texelColumn + ss, g.texelRow + rr) == 3) {
                        Vec3d q[4];
                        GElmTexelQuad(site.c, g.width, g.height, ss, rr, 0.02, g.flip, q);
                        DrawQuad(q);
                    }
        }
    }
    RecordCommon(site);
    result.dist = t;
    for (int k = 0; k < 3; ++k) {
        result.hitPoint[k] = k == 0 ? P.x : (k == 1 ? P.y : P.z);
        result.hitDir[k] = k == 0 ? dir.x : (k == 1 ? dir.y : dir.z);
    }
    // GElm's range check reads this length, so gelms farther away now fail before their texels are
    // looked at.
    ray.length = float(t);
    return CD_COLLISION;
}

namespace {

// Depth is stored negated, so a deeper contact has a smaller dist, and hitDir carries the contact
// normal.
void StoreContact(CDResult& result, const ContactPointf& cp, double total) {
    result.dist = -total;
    result.hitPoint[0] = cp.point.x;
    result.hitPoint[1] = cp.point.y;
    result.hitPoint[2] = cp.point.z;
    result.hitDir[0] = cp.normal.x;
    result.hitDir[1] = cp.normal.y;
    result.hitDir[2] = cp.normal.z;
}

}  // namespace

std::int32_t CDWork::GElm(GElmSite& site, const CDCapsule& capsule) {
    const CDGElm& g = site.g;
    const float threshold = 0.001f * capsule.radius;
    CDCapsule work = capsule;
    if (result.dist < 0.0) work.radius = float(capsule.radius + result.dist);
    // Once less than a thousandth of the radius is left, a deeper contact would gain too little to
    // be worth the search.
    if (work.radius <= threshold) return 0;
    // Quads are wound so that their normal is the outward one: capsules behind a
    // face (inside the solid) touch it, capsules in front only within their radius.
    Vec3d q[4];
    if (g.flip) {
        q[0] = site.c[1], q[1] = site.c[0], q[2] = site.c[3], q[3] = site.c[2];
    } else {
        for (int i = 0; i < 4; ++i) q[i] = site.c[i];
    }
    // In this mode the whole gelm counts as solid and no texel is read.
    if (params.directGElmTest) {
        ContactPointf cp;
        if (!CapsuleQuadContact(work, q, 0, true, cp)) return 0;
        const double total = double(cp.depth) + std::max(0.0, -result.dist);
        RecordCommon(site);
        StoreContact(result, cp, total);
        if (params.debugFlags & cddebug::kGElmHit) DrawQuad(q);
        return CD_COLLISION;
    }
    // One test on the full rectangle rejects most of the work before samples are prepared or
    // texels scanned.
    if (!CapsuleOverlapsQuad(work, q, 0, true)) return 0;
    if (params.debugFlags & cddebug::kGElmHit) DrawQuad(q);
    if (!ctx.samplesReady) PrepareTSegmSamples(*site.coder, *site.state);

    // The texel scan: strips of rows and columns that cannot touch are skipped whole.
    const std::int32_t W = g.width, H = g.height;
    bool found = false, stop = false;
    ContactPointf last;
    const auto texel = [&](std::int32_t s, std::int32_t rr) {
        if (Sample(site, g.texelColumn + s, g.texelRow + rr) != 3) return;
        Vec3d tq[4];
        GElmTexelQuad(site.c, W, H, s, rr, 0.0, g.flip, tq);
        if (params.debugFlags & cddebug::kTexels) DrawQuad(tq);
        ContactPointf cp;
        if (!CapsuleQuadContact(work, tq, 0, true, cp)) return;
        // The depth was measured against the shrunken capsule, so the amount already taken off is
        // added back.
        const double total = double(cp.depth) + std::max(0.0, -result.dist);
        StoreContact(result, cp, total);
        found = true;
        last = cp;
        // Keeps the working radius equal to the original radius plus the negative dist, which
        // StoreContact has just updated.
        work.radius = float(capsule.radius - total);
        if (work.radius <= threshold) stop = true;
    };
    const auto row = [&](std::int32_t rr) {
        for (std::int32_t s = 0; s < W && !stop;) {
            // Columns go in groups of up to four. For W = 6 the groups are 0 to 3 and 4 to 5; for
            // W = 5 the last column stands alone and is tested directly.
            if (s % 4 == 0 && W - s >= 2) {
                const std::int32_t gsz = std::min(3, W - s - 1);
                // The full capsule contains the working one, so a strip that misses it cannot hold
                // a deeper contact.
                if (StripMayTouch(StripCapsule(site.c, W, H, s, gsz + 1, rr, 1), capsule)) {
                    for (std::int32_t k = s; k <= s + gsz && !stop; ++k) texel(k, rr);
                }
                s += gsz + 1;
            } else {
                texel(s, rr);
                ++s;
            }
        }
    };
    for (std::int32_t rr = 0; rr < H && !stop;) {
        if (H > 1) {
            std::int32_t gsz = (rr % 4 == 0 && H - rr >= 4) ? 4 : 1;
            // A single row at most four wide skips this test, because the row scan would test the
            // very same strip.
            if (W > 4 || gsz > 1) {
                if (!StripMayTouch(StripCapsule(site.c, W, H, 0, W, rr, gsz), work)) {
                    rr += gsz;
                    continue;
                }
                bool skipped = false;
                // Halves the group from its first row. If rows 0 to 3 may touch but 0 to 1 cannot,
                // the scan resumes at row 2; if row 0 alone cannot, it resumes at row 1. Rows that
                // are not at a multiple of four are then handled singly.
                while (gsz > 1) {
                    const std::int32_t half = gsz / 2;
                    if (!StripMayTouch(StripCapsule(site.c, W, H, 0, W, rr, half), work)) {
                        rr += half;
                        skipped = true;
                        break;
                    }
                    gsz = half;
                }
                if (skipped) continue;
            }
        }
        row(rr);
        ++rr;
    }
    if (!found) return 0;
    // The identifying fields are the same for all texels of a gelm, so they are written once after
    // the scan.
    RecordCommon(site);
    (void)last;
    return CD_COLLISION;
}

// Walks the state's gelm blocks, places each usable gelm in the world and passes it to the GElm
// overload for the shape. Returns the largest result, starting from 0, so the -1 of an unsupported
// format does not show.
template <class Shape>
std::int32_t CDWork::GChunks(const CDNodeRec& rec, Coder& coder, const Coder::_RAtomStateRec& state, Shape& shape) {
    const auto& h = state.geom.h;
    // The narrowed size fields apply only when the encoding's upper bits name that grouping;
    // otherwise gelms decode with full-width fields.
    const int mode = (h.encoding >> 4) == GELM_SIB_RA_GROUPING ? r.Grouping() : 0;
    const std::int32_t perBlock = h.gelmsPerGChunk;
    if (perBlock <= 0) return 0;
    const std::int64_t blockBytes = std::int64_t(perBlock) * 8;
    const std::int32_t tsegms = state.tsegm.h.count;
    const std::uint32_t sdp = rec.node->sdp();
    std::int32_t remaining = h.gelmCount;
    std::int32_t kind = 0;
    GElmSite site;
    site.rec = &rec;
    site.coder = &coder;
    site.state = &state;
    site.sdp = std::int32_t(sdp);
    const OBox& b = rec.box;
    // Cell coordinates run from 0 to 64 along each edge, so a local value of 16 lies a quarter of
    // the way along.
    const auto at = [&](const double local[3]) {
        Vec3d p = ToD(b.origin);
        for (int k = 0; k < 3; ++k) p = p + ToD(b.axis[k]) * (local[k] / 64.0 * Comp(b.edge, k));
        return p;
    };
    // A cheap rejection in the node's cell units before a gelm's corners are placed:
    // the shape's segment box grown by its reach against the gelm's cell box.
    double segLo[3], segHi[3], scale[3];
    bool cull = true;
    {
        const Vec3d o = ToD(ShapeOrigin(shape)), d = ToD(ShapeDir(shape));
        const Vec3d end = o + d * double(shape.length);
        for (int k = 0; k < 3; ++k) {
            const double edge = Comp(b.edge, k);
            // An edge that is zero, negative or NaN cannot be turned into cell units, so the quick
            // rejection is switched off and the gelms go to the full tests.
            if (!(edge > 0.0)) cull = false;
            scale[k] = edge > 0.0 ? 64.0 / edge : 0.0;
            const Vec3d ax = ToD(b.axis[k]);
            // Projects both segment ends onto the box axis in cells, the inverse of at() for unit,
            // perpendicular axes.
            const double a0 = (o - ToD(b.origin)).Dot(ax) * scale[k], a1 = (end - ToD(b.origin)).Dot(ax) * scale[k];
            segLo[k] = std::min(a0, a1);
            segHi[k] = std::max(a0, a1);
        }
    }
    // The ray test accepts hits up to texelMargin cells outside a gelm, so the cull box must grow
    // by at least that; the small extra absorbs rounding.
    const double margin = double(params.texelMargin) + 1e-3;
    for (const Coder::_GChunkListElm* e = state.geom.head; e && remaining > 0; e = e->next) {
        const std::int32_t take = std::min(perBlock, remaining);
        // Counted before the block lookup, so a block that is not found still uses up its share.
        // With 300 gelms and 128 per block the takes are 128, 128 and 44.
        remaining -= take;
        const std::uint8_t* data = CDStoreBlockAddress(coder.Pool(), blockBytes, e->block);
        if (!data) continue;  // a block the store does not hold is never read
        for (std::int32_t j = 0; j < take; ++j) {
            const CDGElm g = DecodeCDGElm(Load<std::uint64_t>(data + std::int64_t(j) * 8), mode);
            if (g.orientation == 3) continue;
            if (g.tsegm > tsegms - 1) {
                // Gelms still in atlas form: their texels do not exist in this state.
                ++r.cdStats.skippedGElms;
                // Rays and capsules have separate timers, so one does not silence the other. A
                // negative value means nothing was logged yet.
                std::int64_t& last = r.cdLimits.notSerialized[std::is_same_v<Shape, CDRay> ? 1 : 0];
                const std::int64_t now = yq::SteadyNowUs();
                if (last < 0 || now - last >= 5000000) {
                    last = now;
                    vvlog::Error("Error: YQVVRendererWithCD::CDWithVVGChunks: gchunk(s) not serialized!\n");
                    YQ_LOG_ERROR("YQVVRendererWithCD::CDWithVVGChunks: gchunk(s) not serialized!");
                }
                continue;
            }
            site.g = g;
            const int* ax = kAxes[g.orientation];
            double c0[3] = {double(g.x), double(g.y), double(g.z)};
            // A set side puts the face on the far side of its cell, one step along the normal
            // axis.
            if (g.side) c0[ax[2]] += 1.0;
            if (cull) {
                // Recomputed per gelm because a capsule's reach shrinks as deeper contacts are
                // found.
                const double reach = ShapeReach(shape, result);
                double gl[3] = {c0[0], c0[1], c0[2]}, gh[3] = {c0[0], c0[1], c0[2]};
                gh[ax[0]] += g.width;
                gh[ax[1]] += g.height;
                bool apart = false;
                for (int k = 0; k < 3 && !apart; ++k) {
                    // Reach is a world distance, so it is scaled to cells per axis; the margin is
                    // in cells already.
                    const double grow = reach * scale[k] + margin;
                    apart = gh[k] < segLo[k] - grow || gl[k] > segHi[k] + grow;
                }
                if (apart) continue;
            }
            double c1[3] = {c0[0], c0[1], c0[2]}, c2[3] = {c0[0], c0[1], c0[2]}, c3[3] = {c0[0], c0[1], c0[2]};
            c1[ax[0]] += g.width;
            c2[ax[1]] += g.height;
            c3[ax[0]] += g.width;
            c3[ax[1]] += g.height;
            site.c[0] = at(c0);
            site.c[1] = at(c1);
            site.c[2] = at(c2);
            site.c[3] = at(c3);
            // The box axis points toward growing coordinates, so the near face needs it negated to
            // point outward.
            site.normal = ToD(b.axis[ax[2]]) * (g.side ? 1.0 : -1.0);
            kind = std::max(kind, GElm(site, shape));
        }
    }
    return kind;
}

// The template body lives in this source file, so other units can link only to the shapes
// instantiated here. A new shape needs its own line, a GElm overload and the Shape helpers.
template std::int32_t CDWork::GChunks(const CDNodeRec&, Coder&, const Coder::_RAtomStateRec&, CDCapsule&);
template std::int32_t CDWork::GChunks(const CDNodeRec&, Coder&, const Coder::_RAtomStateRec&, CDRay&);

}  // namespace YQRendVolume
