/*
 * Turns eight corners or six planes into a pass view (planes, frame, box, pixel sizes) and holds
 * the fixed pool of passes whose buckets sort RAs by depth. A view must be built before RAs are
 * added, because the bucket comes from the view's frame and inverse depth. Both builders fill
 * planes, frame and box first and then call FinishView, which reads them. Colour and shadow passes
 * take ranges out of the pool through Alloc, and ClearAll gives the whole pool back.
 */
#include "kqRendScene/kqRendYQVV/RenderPasses.h"

#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace YQRendVolume {

using yq::Vec3f;

namespace {

Vec3f Row3(const yq::Mat4f& m, int r) noexcept { return Vec3f(m(r, 0), m(r, 1), m(r, 2)); }
void SetRow(yq::Mat4f& m, int r, const Vec3f& v, float w) noexcept {
    m(r, 0) = v.x;
    m(r, 1) = v.y;
    m(r, 2) = v.z;
    m(r, 3) = w;
}
Vec3f Normalised(const Vec3f& v) noexcept {
    const float l = v.Length();
    return l > 0.0f ? v * (1.0f / l) : v;
}
Vec3f Mid(const Vec3f& a, const Vec3f& b) noexcept { return (a + b) * 0.5f; }

Planef PlaneOf(const Vec3f& a, const Vec3f& b, const Vec3f& c) noexcept { return Planef::FromPoints(a, b, c); }

// The line's parameter where it meets the plane; false when the line runs within the
// tolerance of parallel (a line lying in the plane counts as a miss).
bool MeetPlane(const Planef& p, const Vec3f& o, const Vec3f& dir, Vec3f& out) noexcept {
    // Written as a negated comparison so that a NaN fails it too. With normal (0,0,1), d -10,
    // origin z 4 and direction z 2, nd is 2 and t is 3, which lands on z 10.
    const float nd = p.n.Dot(dir);
    if (!(std::fabs(nd) >= 1e-5f)) return false;
    const float t = -(p.n.Dot(o) + p.d) / nd;
    out = o + dir * t;
    return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

std::int32_t TruncToI32(float v) noexcept {
    // Only NaN differs from itself. The clamp limit is the largest float below 2^31, so the cast
    // stays in range.
    if (!(v == v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

// Inverse sizes, resolution, LOD factor and the pixel sizes from the planes and frame.
void FinishView(RenderPassView& v, std::uint64_t res, float lodFactor) noexcept {
    const auto inv = [](float x) { return x != 0.0f ? 1.0f / x : 0.0f; };
    v.invSize[0] = inv(v.box.edge.x);
    v.invSize[1] = inv(v.box.edge.y);
    v.invDepth = inv(v.box.edge.z);
    v.mapRes[0] = static_cast<std::int32_t>(res & 0xFFFFFFFFu);
    v.mapRes[1] = static_cast<std::int32_t>(res >> 32);
    v.lodFactor = lodFactor;

    const Vec3f origin = Row3(v.frame, 3);
    Vec3f n, f, a, b, c, d;
    // Follows the frame's depth axis to the near and far planes, then the side axes from the near
    // point to the four side planes. One miss zeroes all three sizes.
    const bool ok = MeetPlane(v.planes[4], origin, Row3(v.frame, 2), n) &&
                    MeetPlane(v.planes[5], origin, Row3(v.frame, 2), f) &&
                    MeetPlane(v.planes[0], n, Row3(v.frame, 0), a) && MeetPlane(v.planes[1], n, Row3(v.frame, 0), b) &&
                    MeetPlane(v.planes[2], n, Row3(v.frame, 1), c) && MeetPlane(v.planes[3], n, Row3(v.frame, 1), d);
    if (ok) {
        // A near face 16384 wide over 2048 pixels gives 8 units, stored as 8 / 8192. The third
        // entry is the full depth, not divided by a resolution.
        v.pixelSizeM[0] = (b - a).Length() / float(std::max(v.mapRes[0], 1)) / 8192.0f;
        v.pixelSizeM[1] = (d - c).Length() / float(std::max(v.mapRes[1], 1)) / 8192.0f;
        v.pixelSizeM[2] = (f - n).Length() / 8192.0f;
    } else {
        v.pixelSizeM[0] = v.pixelSizeM[1] = v.pixelSizeM[2] = 0.0f;
    }
    for (int k = 0; k < 3; ++k) {
        v.pixelSize[k] = TruncToI32(v.pixelSizeM[k] * 8192.0f);
        // Counts trailing zero bits, which is the exponent only for powers of two: 8 gives 3, 12
        // gives 2. Zero is treated apart, since it would count 32.
        v.pixelSizeExp[k] = v.pixelSize[k] == 0 ? 0 : std::countr_zero(static_cast<std::uint32_t>(v.pixelSize[k]));
    }
}

std::int32_t ViewKind(const Planef planes[6]) noexcept {
    Frustumf f;
    for (int k = 0; k < 6; ++k) f.planes[k] = planes[k];
    return Frustumf::IsBox(f, kBoxViewTolerance) ? 2 : 1;
}

}  // namespace

RenderPassView::RenderPassView() {
    for (Planef& p : planes) p = Planef{};
}

const char* RenderPass::PurposeName(std::int32_t purpose) noexcept {
    switch (purpose) {
        case RENDER_PASS_NOT_SET: return "NOT_SET";
        case RENDER_PASS_COLOR: return "COLOR";
        case RENDER_PASS_SHADOW: return "SHADOW";
        default: return "invalid";
    }
}

// Maps depth along the view to a bucket, near first. Points before the near plane go to bucket 0,
// those beyond the end to the last one used. NaN returns an index outside the array, which AddRA
// rejects.
int RenderPass::BucketIndex(const Vec3f& q) const noexcept {
    const Vec3f origin = Row3(view.frame, 3);
    const Vec3f forward = Row3(view.frame, 2) * -1.0f;
    float t = (q - origin).Dot(forward) * view.invDepth;
    if (std::isnan(t)) return kRenderBuckets;
    t = std::clamp(t, 0.0f, 0.998f);
    // The square root gives near depths more buckets in colour passes: a quarter of the depth maps
    // to 255, against 127 in a shadow pass.
    const float s = purpose == RENDER_PASS_COLOR ? std::sqrt(t) : t;
    return static_cast<int>(s * 511.0f);
}

// Files the RA under its depth and returns false, storing nothing, when the depth is NaN or memory
// runs out. Entries keep bare pointers, so buckets have to be cleared before the entities, nodes
// or RAs go away.
bool RenderPass::AddRA(const Vec3f& point, _Entity* entity, _RendYQVVGraphNode* node, _RAtomExtendedInfo* ra) {
    const int b = BucketIndex(point);
    if (b < 0 || b >= kRenderBuckets) return false;
    try {
        buckets[static_cast<std::size_t>(b)].push_back(RenderBucketEntry{entity, node, ra});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void RenderPass::ClearBuckets() noexcept {
    // clear keeps the capacity, so refilling needs fewer allocations; GetMemoryUse therefore still
    // counts it.
    for (auto& b : buckets) b.clear();
}

std::size_t RenderPass::EntryCount() const noexcept {
    std::size_t n = 0;
    for (const auto& b : buckets) n += b.size();
    return n;
}

RenderPassArr::RenderPassArr() : passes_(kMaxRenderPasses) {}

void RenderPassArr::ClearAll() noexcept {
    for (RenderPass& p : passes_) p.ClearBuckets();
    Release(color_);
    Release(shadow_);
    used_ = 0;
}

// Reuses the range when it already holds n passes or more, otherwise takes n new ones at the end
// of the used part; used_ goes down only in ClearAll. Either way the passes come back with empty
// buckets. If the pool is too full, the old range is released as well and the result is -1.
std::int32_t RenderPassArr::Alloc(Range& r, std::int32_t n, std::int32_t purpose) noexcept {
    if (n < 0) return -1;
    if (r.count < n) {
        if (std::int64_t{used_} + n > kMaxRenderPasses) {
            Release(r);
            return -1;
        }
        r.first = used_;
        used_ += n;
    }
    r.count = n;
    for (std::int32_t i = 0; i < n; ++i) {
        RenderPass& p = passes_[static_cast<std::size_t>(r.first + i)];
        p.ClearBuckets();
        p.subIndex = i;
        p.purpose = purpose;
    }
    return r.first;
}

void RenderPassArr::Release(Range& r) noexcept {
    for (std::int32_t i = 0; r.first >= 0 && i < r.count; ++i) {
        RenderPass& p = passes_[static_cast<std::size_t>(r.first + i)];
        p.ClearBuckets();
        p.globalIndex = -1;
        p.purpose = RENDER_PASS_NOT_SET;
        p.subIndex = 0;
    }
    r = Range{};
}

std::size_t RenderPassArr::GetMemoryUse() const noexcept {
    std::size_t bytes = 0;
    for (const RenderPass& p : passes_)
        for (const auto& b : p.buckets) bytes += b.capacity() * sizeof(RenderBucketEntry);
    return bytes;
}

std::string RenderPassArr::DebugPrintPasses() const {
    std::string out;
    std::string head = std::string("Rend passes ") + (enabled ? "ENABLED" : "DISABLED") +
                       ": Col=" + std::to_string(color_.count) + "@" + std::to_string(color_.first) +
                       " Sh=" + std::to_string(shadow_.count) + "@" + std::to_string(shadow_.first) +
                       " Tot=" + std::to_string(used_);
    LegacyLog().PutText(head.c_str()).PutText("\n");
    YQ_LOG_INFO("RenderPassArr: {}", head);
    out += head + "\n";
    for (int i = 0; i < kMaxRenderPasses; ++i) {
        const RenderPass& p = passes_[static_cast<std::size_t>(i)];
        std::size_t all = 0, max = 0;
        std::uint64_t counts[20] = {};
        for (int b = 0; b < kRenderBuckets; ++b) {
            const std::size_t n = p.buckets[static_cast<std::size_t>(b)].size();
            all += n;
            max = std::max(max, n);
            // Folds the buckets into 20 groups of nearly equal width for a depth histogram.
            counts[20 * b / kRenderBuckets] += n;
        }
        if (p.purpose == RENDER_PASS_NOT_SET && all == 0) continue;
        const RenderPassView& v = p.view;
        std::string line = std::string("  Pass ") + std::to_string(i) + ": purpose=" + RenderPass::PurposeName(p.purpose) +
                           " globI=" + std::to_string(p.globalIndex) + " subI=" + std::to_string(p.subIndex) +
                           " buckets=" + std::to_string(kRenderBuckets) + " mapRes=(" + std::to_string(v.mapRes[0]) +
                           "," + std::to_string(v.mapRes[1]) + ") mapPxSz[m]=(" + TFmt::Float(v.pixelSizeM[0], 4, false) +
                           "," + TFmt::Float(v.pixelSizeM[1], 4, false) + "," + TFmt::Float(v.pixelSizeM[2], 4, false) +
                           ") nearMid[m]=" + TFmt::Float(v.frame(3, 0) / 8192.0f, 1, false) + "," +
                           TFmt::Float(v.frame(3, 1) / 8192.0f, 1, false) + "," +
                           TFmt::Float(v.frame(3, 2) / 8192.0f, 1, false) +
                           " orthoBoxSz[m]=" + TFmt::Float(v.box.edge.x / 8192.0f, 1, false) + "," +
                           TFmt::Float(v.box.edge.y / 8192.0f, 1, false) + "," +
                           TFmt::Float(v.box.edge.z / 8192.0f, 1, false) + " maxRAs=" + std::to_string(max) +
                           " allRAs=" + std::to_string(all) + " counts: ";
        for (std::uint64_t c : counts) line += std::to_string(c) + " ";
        LegacyLog().PutText(line.c_str()).PutText("\n");
        YQ_LOG_INFO("RenderPassArr:   {}", line);
        out += line + "\n";
    }
    return out;
}

// Corners 0 to 3 run round the near face and 4 to 7 round the far face in the same order, with 0
// to 1 along the first axis and 0 to 3 along the second. The order of three points sets which way
// a plane faces, so don't swap them.
void BuildPassViewFromCorners(RenderPassView& v, const Vec3f p[8], bool scale, std::uint64_t res, float lodFactor) {
    const float s = scale ? 8192.0f : 1.0f;
    v.planes[0] = PlaneOf(p[0], p[4], p[3]);
    v.planes[1] = PlaneOf(p[1], p[2], p[5]);
    v.planes[2] = PlaneOf(p[5], p[4], p[1]);
    v.planes[3] = PlaneOf(p[6], p[2], p[7]);
    v.planes[4] = PlaneOf(p[1], p[0], p[2]);
    v.planes[5] = PlaneOf(p[5], p[6], p[4]);
    // Scaling moves planes but does not turn them, so only d changes: 2 becomes 16384.
    if (scale)
        for (Planef& pl : v.planes) pl.d *= 8192.0f;
    v.kind = ViewKind(v.planes);

    const Vec3f nearMid = Mid(p[0], p[2]);
    const Vec3f forward = Normalised(Mid(p[4], p[6]) - nearMid);
    v.frame = yq::Mat4f{};
    SetRow(v.frame, 0, Normalised(p[1] - p[0]), 0.0f);
    SetRow(v.frame, 1, Normalised(p[3] - p[0]), 0.0f);
    SetRow(v.frame, 2, forward * -1.0f, 0.0f);
    SetRow(v.frame, 3, nearMid * s, 1.0f);

    v.box.origin = p[0] * s;
    v.box.axis[0] = Normalised(p[1] - p[0]);
    const Vec3f up = p[3] - p[0];
    v.box.axis[1] = up.Length() > 0.0f ? Normalised(up) : up;
    v.box.axis[2] = forward;
    // Takes the longer of two opposite edges, so a perspective view is measured by its wide end: a
    // near width of 2 and a far width of 10 give 10.
    v.box.edge = Vec3f(std::max((p[6] - p[7]).Length(), (p[0] - p[1]).Length()) * s,
                       std::max((p[6] - p[5]).Length(), (p[3] - p[0]).Length()) * s,
                       std::max((p[2] - p[6]).Length(), (p[0] - p[4]).Length()) * s);
    FinishView(v, res, lodFactor);
}

void BuildPassViewFromPlanes(RenderPassView& v, const Planef planes[6], bool scale, std::uint64_t res,
                             float lodFactor) {
    Frustumf f;
    for (int k = 0; k < 6; ++k) {
        f.planes[k] = planes[k];
        if (scale) f.planes[k].d *= 8192.0f;
        v.planes[k] = f.planes[k];
    }
    v.kind = ViewKind(v.planes);

    // A corner exists only where its three planes meet in a point; have remembers which ones did.
    Vec3f corner[8];
    bool have[8];
    // corner(i, j, k): plane i ? 1 : 0, plane j ? 3 : 2, plane k ? 4 (near) : 5 (far).
    for (int c = 0; c < 8; ++c)
        have[c] = Frustumf::GetCorner(f, (c & 1) != 0, (c & 2) != 0, (c & 4) != 0, corner[c]) == 0 &&
                  std::isfinite(corner[c].x) && std::isfinite(corner[c].y) && std::isfinite(corner[c].z);
    const auto C = [&](int i, int j, int k) -> const Vec3f& { return corner[i | (j << 1) | (k << 2)]; };
    const auto H = [&](int i, int j, int k) { return have[i | (j << 1) | (k << 2)]; };

    v.frame = yq::Mat4f{};
    // The frame needs just these six corners. If one is missing, it stays at its default.
    if (H(1, 0, 1) && H(0, 0, 1) && H(0, 1, 1) && H(1, 1, 0) && H(0, 0, 0) && H(1, 1, 1)) {
        SetRow(v.frame, 0, Normalised(C(1, 0, 1) - C(0, 0, 1)), 0.0f);
        SetRow(v.frame, 1, Normalised(C(0, 1, 1) - C(0, 0, 1)), 0.0f);
        SetRow(v.frame, 2, Normalised(Mid(C(1, 1, 0), C(0, 0, 0)) - Mid(C(1, 1, 1), C(0, 0, 1))) * -1.0f, 0.0f);
        SetRow(v.frame, 3, Mid(C(1, 1, 1), C(0, 0, 1)), 1.0f);
    }
    if (std::all_of(have, have + 8, [](bool b) { return b; })) {
        v.box.origin = C(0, 0, 1);
        v.box.axis[0] = Normalised(C(1, 0, 1) - C(0, 0, 1));
        v.box.axis[1] = Normalised(C(0, 1, 1) - C(0, 0, 1));
        v.box.axis[2] = Normalised(Mid(C(1, 1, 0), C(0, 0, 0)) - Mid(C(0, 0, 1), C(1, 1, 1)));
        v.box.edge = Vec3f(std::max((C(1, 1, 0) - C(0, 1, 0)).Length(), (C(0, 0, 1) - C(1, 0, 1)).Length()),
                           std::max((C(1, 1, 0) - C(1, 0, 0)).Length(), (C(0, 1, 1) - C(0, 0, 1)).Length()),
                           std::max((C(1, 1, 1) - C(1, 1, 0)).Length(), (C(0, 0, 1) - C(0, 0, 0)).Length()));
    } else {
        // Zero edges make the inverse sizes zero, so BucketIndex then puts finite points into
        // bucket 0.
        v.box = OBox{};
        v.box.edge = Vec3f();
    }
    FinishView(v, res, lodFactor);
}

}  // namespace YQRendVolume
