// Mass properties by sampling a legacy object's collision volume.
#include "kqRendScene/LegacyScene/LegacyMassProps.h"

#include "Core/Thread/Logging.h"
#include "kqPhys/KqCDVolume.h"
#include "kqRendScene/LegacyScene/LegacyObjCD.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/Bitmask3D.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Box edges and sample positions are in scene units; masses, volumes and tensors use metres. At
// this scale 81.92 units are one centimetre.
constexpr float kUnitsPerMetre = 8192.0f;

void Warn(const _ZdObj2_& o, const char* what) {
    const char* n = o.name.GetStr();
    const char* p = o.path.GetStr();
    TLogStream& log = LegacyLog();
    auto hold = log.LockLine();
    log.PutColor(TLogColor::LightYellow)
        .PutText("Warning: KqPhysGenCalcMassProps: ")
        .PutText(what)
        .PutText(" of obj with oidx=")
        .PutInt(o.oidx)
        .PutText(" name=\"")
        .PutText(n ? n : "")
        .PutText("\" path=\"")
        .PutText(p ? p : "")
        .PutText("\"\n")
        .PutColor(TLogColor::Grey);
}

// Saturating float-to-cell-count: the box and sample count are the caller's, but a
// non-finite or huge quotient must not wrap.
std::int32_t CellCount(double edge, double step) {
    // Rounds to the nearest count but never below 1: edge 100 with step 30 gives 3. The negated
    // comparison also sends NaN to 1.
    const double n = std::floor(edge / step + 0.5);
    if (!(n >= 1.0)) return 1;
    return n > 2147483647.0 ? 2147483647 : std::int32_t(n);
}

// Inertia tensor summed from point masses in double precision. The off-diagonal terms carry their
// minus sign already: mass 2 at (1, 2, 0) adds xx 8, yy 2, zz 10 and xy -4.
struct Tensor {
    double xx = 0, yy = 0, zz = 0, xy = 0, xz = 0, yz = 0;
    void Add(double x, double y, double z, double m) {
        xx += (y * y + z * z) * m;
        yy += (x * x + z * z) * m;
        zz += (x * x + y * y) * m;
        xy -= x * y * m;
        xz -= x * z * m;
        yz -= y * z * m;
    }
    std::string Rows() const {
        return fmt::format("({:.3f},{:.3f},{:.3f}) ({:.3f},{:.3f},{:.3f}) ({:.3f},{:.3f},{:.3f})", xx, xy, xz, xy, yy,
                           yz, xz, yz, zz);
    }
};

}  // namespace

// Lays a grid over the object's box, tests each cell against the collision volume and treats every
// hit as a point mass at the cell centre. Each early return leaves the result fields as they were
// before the body ran; only aboutCoM and density are set by then.
_KqPhysMassProps::_KqPhysMassProps(LegacySceneWorld& w, _KqPhysWorld& pw, _ZdObj2_* o, float density_,
                                   std::uint64_t sampleCount, bool aboutCoM_, float probeRadius,
                                   const char* materialName) {
    aboutCoM = aboutCoM_ ? 1 : 0;
    density = density_;
    if (!o) return;

    // The minimum corner comes first, then the maximum, in object coordinates.
    float box[6];
    o->GetABBBOcFromCDVolume(w, true, true, box);
    const double ex = double(box[3]) - box[0], ey = double(box[4]) - box[1], ez = double(box[5]) - box[2];
    // The one-centimetre gate is a float comparison: an 81.92f edge is 81.9199981 in
    // double and must still pass.
    if (!(ex > 0) || !(ey > 0) || !(ez > 0) || float(std::max({ex, ey, ez})) < 81.92f ||
        !std::isfinite(ex + ey + ez)) {
        Warn(*o, "Could not determine an usable AABB of CD volume");
        return;
    }
    const double n = double(std::max<std::uint64_t>(sampleCount, 1));
    // Edge of a cube holding one sample's share of the box. Edges 100, 100, 200 with 16 samples
    // give about 50, hence 2 x 2 x 4 cells. Rounding per axis means the real total can differ from
    // the requested one.
    const double g = std::cbrt(ex * ey * ez / n) + 0.0001;
    const std::int32_t dims[3] = {CellCount(ex, g), CellCount(ey, g), CellCount(ez, g)};
    const double edge[3] = {ex, ey, ez};
    double cell[3];
    // Taken from the rounded counts rather than from g, so the cells fill the box exactly.
    for (int k = 0; k < 3; ++k) cell[k] = edge[k] / dims[k] / kUnitsPerMetre;
    const double cellVolume = cell[0] * cell[1] * cell[2];
    const double cellMass = double(density) * cellVolume;

    // An object without a joint is sampled as if its object and world coordinates were the same.
    yq::Mat4f m = yq::Mat4f::Identity();
    if (o->joint) m = o->joint->worldMatrix;

    float radius = probeRadius;
    // Zero asks for a radius of half the shortest cell edge, converted back to scene units: 0.5 m
    // cells give 2048. A negative radius selects point tests.
    if (radius == 0.0f) radius = float(std::min({cell[0], cell[1], cell[2]}) * 0.5 * kUnitsPerMetre);
    const bool spheres = radius >= 0.0f;

    Bitmask3D mask;
    const std::int32_t origin[3] = {0, 0, 0};
    if (mask.Alloc(origin, dims) != 0) {
        Warn(*o, "Could not generate volume mask");
        return;
    }

    // Complex kind 2 with a hierarchy is tested directly in object coordinates; everything else
    // goes through the world-space collision calls below.
    const _KqCDVolumeStruc* oc = o->ComplexKind() == 2 ? w.volumes.Find(o->ocVolume) : nullptr;
    const _ZdvHierarchyElm* root = oc ? oc->Hierarchy() : nullptr;
    const _ZdvHierarchyElm* last = nullptr;

    // Loop order: outermost along the shortest edge, innermost along the longest.
    const int largest = ex > ey ? (ex > ez ? 0 : 2) : (ey > ez ? 1 : 2);
    const int smallest = ex <= ey ? (ex <= ez ? 0 : 2) : (ey <= ez ? 1 : 2);
    // The three axis indices sum to 3, so the middle one is what remains. Edges 3, 1, 2 give the
    // order 1, 2, 0.
    int axes[3] = {smallest, 3 - largest - smallest, largest};
    if (largest == smallest) axes[0] = 0, axes[1] = 1, axes[2] = 2;

    auto centreOf = [&](const std::int32_t i[3], double p[3]) {
        for (int k = 0; k < 3; ++k) {
            // The half step puts the sample in the middle of its cell: with 4 cells over 0 to 100,
            // index 0 lands at 12.5.
            const double t = (i[k] + 0.5) / dims[k];
            p[k] = (1.0 - t) * box[k] + t * box[3 + k];
        }
    };

    double sum[3] = {0, 0, 0};
    Tensor origin0;
    std::int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    std::int64_t hitCount = 0;
    _KqTimer scan;
    scan.Update();
    ZdCDRec rec(0.0f);
    std::int32_t i[3];
    for (i[axes[0]] = 0; i[axes[0]] < dims[axes[0]]; ++i[axes[0]])
        for (i[axes[1]] = 0; i[axes[1]] < dims[axes[1]]; ++i[axes[1]])
            for (i[axes[2]] = 0; i[axes[2]] < dims[axes[2]]; ++i[axes[2]]) {
                double p[3];
                centreOf(i, p);
                bool inside = false;
                if (root) {
                    // Point mode becomes a sphere of radius zero here, as the tree test takes a
                    // sphere.
                    const Sphere<float> s{{float(p[0]), float(p[1]), float(p[2])}, std::max(radius, 0.0f)};
                    // Successive samples are mostly neighbours along the longest edge, so the
                    // element touched last is tried before the whole tree is searched. A miss sets
                    // it to null, and the next sample searches again.
                    if (last && _ZdvHierarchyElm::TouchesSphere(s, last, 0.0f)) {
                        inside = true;
                    } else {
                        last = _ZdvHierarchyElm::FindTouchingElm(s, root, true, 0.0f);
                        inside = last != nullptr;
                    }
                } else {
                    const yq::Vec3f local{float(p[0]), float(p[1]), float(p[2])};
                    // Row vector times matrix, with the translation in row 3.
                    const yq::Vec3f world(local.x * m(0, 0) + local.y * m(1, 0) + local.z * m(2, 0) + m(3, 0),
                                          local.x * m(0, 1) + local.y * m(1, 1) + local.z * m(2, 1) + m(3, 1),
                                          local.x * m(0, 2) + local.y * m(1, 2) + local.z * m(2, 2) + m(3, 2));
                    // The record is shared by all samples, so its contacts must be cleared each
                    // time. One contact is enough to count the sample as inside.
                    rec.Reset(0.0f, 0.0f);
                    rec.contactLimit = 1;
                    if (spheres) CDCollideFreeSphere(w, pw, Sphere<float>{{world.x, world.y, world.z}, radius}, o, rec);
                    else CDCollidePoint(w, pw, world, o, rec);
                    inside = rec.contactCount > 0;
                }
                if (!inside) continue;
                // Remembers the hit so that the second pass needs no collision tests.
                mask.Set(i);
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], i[k]);
                    hi[k] = std::max(hi[k], i[k]);
                }
                ++hitCount;
                const double x = p[0] / kUnitsPerMetre, y = p[1] / kUnitsPerMetre, z = p[2] / kUnitsPerMetre;
                sum[0] += x;
                sum[1] += y;
                sum[2] += z;
                // Summed about the object's origin, since the centre of mass is not known until
                // the scan ends.
                origin0.Add(x, y, z, cellMass);
            }
    scan.Update();
    const std::int64_t scanUs = scan.elapsedUs;
    // Hits must span at least two cells on every axis, so a sheet one cell thick is refused. With
    // no hits lo stays above hi, which also keeps the division by hitCount below from dividing by
    // zero.
    if (!(lo[0] < hi[0] && lo[1] < hi[1] && lo[2] < hi[2])) {
        Warn(*o, "Did not find suitable isect samples (or any at all) with CD rep");
        return;
    }
    // All cells weigh the same, so the plain mean of the hit centres is the centre of mass, in
    // metres.
    const double c[3] = {sum[0] / double(hitCount), sum[1] / double(hitCount), sum[2] / double(hitCount)};

    _KqTimer added;
    added.Update();
    Tensor result = origin0;
    if (aboutCoM) {
        // Starts again from zero and sums the masked cells relative to c. Without aboutCoM the
        // tensor about the origin is kept.
        result = Tensor{};
        for (i[2] = 0; i[2] < dims[2]; ++i[2])
            for (i[1] = 0; i[1] < dims[1]; ++i[1])
                for (i[0] = 0; i[0] < dims[0]; ++i[0]) {
                    if (!mask.Get(i)) continue;
                    double p[3];
                    centreOf(i, p);
                    result.Add(p[0] / kUnitsPerMetre - c[0], p[1] / kUnitsPerMetre - c[1],
                               p[2] / kUnitsPerMetre - c[2], cellMass);
                }
    }
    added.Update();

    for (int k = 0; k < 3; ++k) {
        com[k] = float(c[k]);
        comVox[k] = float(c[k] * kUnitsPerMetre);
        cellSize[k] = float(cell[k]);
    }
    // Widened before multiplying, because the product of three cell counts can exceed 32 bits.
    totalSamples = std::int64_t(dims[0]) * dims[1] * dims[2];
    hits = hitCount;
    // At density 1000, cells of 0.1 m weigh 1 kg each, so 250 hits make 250 kg and 0.25 cubic
    // metres.
    mass = float(cellMass * double(hitCount));
    volume = float(cellVolume * double(hitCount));
    shapeKind = 2;
    inertiaDiag[0] = float(result.xx);
    inertiaDiag[1] = float(result.yy);
    inertiaDiag[2] = float(result.zz);
    // The tensor is symmetric, so this order reads the same by rows or by columns.
    const double t[9] = {result.xx, result.xy, result.xz, result.xy, result.yy, result.yz, result.xz, result.yz, result.zz};
    for (int k = 0; k < 9; ++k) inertia[k] = float(t[k]);

    const std::string line = fmt::format(
        "KqPhysGenCalcMassProps:  scanning with samples_res=({},{},{}) sample_dims=({:.3f},{:.3f},{:.3f})m mat={} "
        "density={:.1f}kg/m3 mass={:.3f}kg (elm_mass={:.5f}kg) (use_sph={}) hits={} of total samples={} ({:.1f}%) "
        "(took {}us) using CoM={} CoMOc=({:.2f},{:.2f},{:.2f})m (added {}us)\n finalT={}  (origT={})\n",
        dims[0], dims[1], dims[2], cell[0], cell[1], cell[2], materialName ? materialName : "not_set", density, mass,
        cellMass, spheres ? 1 : 0, TFmt::Int64(hits, 0, '0', ','), TFmt::Int64(totalSamples, 0, '0', ','),
        double(hits) * 100.0 / double(totalSamples), TFmt::Int64(scanUs, 0, '0', ','), aboutCoM ? "Yes" : "No", c[0],
        c[1], c[2], TFmt::Int64(added.elapsedUs, 0, '0', ','), result.Rows(), origin0.Rows());
    LegacyLog().PutText(line.c_str());
    YQ_LOG_INFO("{}", line);
}
