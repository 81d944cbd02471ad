#pragma once
// Render passes: one view per pass (the player's camera for the colour pass, one per
// shadow map view) with 512 depth buckets that collection fills with render atoms and
// drawing walks nearest first. The world scene rebuilds the passes every frame; the
// array keeps the bucket storage between frames.

#include "kqRendScene/kqRendYQVV/OBox.h"

#include "kq_t/Geometry.h"

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _RAtomExtendedInfo;

namespace YQRendVolume {

struct _Entity;
struct _RendYQVVGraphNode;

enum RenderPassPurpose : std::int32_t {
    RENDER_PASS_NOT_SET = 0,
    RENDER_PASS_COLOR = 1,
    RENDER_PASS_SHADOW = 2,
};

// What one pass sees. Positions and plane offsets are voxel units when the builder
// was asked to scale (8192 per metre).
struct RenderPassView {
    // 2: a box (the three pairs of opposite planes antiparallel); 1: a perspective frustum.
    std::int32_t kind = 0;
    // A point q is inside when n . q + d >= 0 for all six.
    Planef planes[6];
    // Rows: X axis, Y axis, back axis (the negated viewing direction), origin = centre
    // of the near face (w 1).
    yq::Mat4f frame;
    OBox box;
    float invSize[2] = {0.0f, 0.0f};
    float invDepth = 0.0f;
    std::int32_t mapRes[2] = {0, 0};
    // Scales the pixel size in the shadow passes' refinement test.
    float lodFactor = 0.0f;
    // Pixel width, pixel height and depth in voxel units (truncated), their trailing
    // zero bits, and the same in metres.
    std::int32_t pixelSize[3] = {0, 0, 0};
    std::int32_t pixelSizeExp[3] = {0, 0, 0};
    float pixelSizeM[3] = {0.0f, 0.0f, 0.0f};

    RenderPassView();
};

// Tolerance of the antiparallel-planes test that makes a view a box.
constexpr float kBoxViewTolerance = 0.002f;
constexpr int kRenderBuckets = 512;
constexpr int kMaxRenderPasses = 64;

struct RenderBucketEntry {
    _Entity* entity = nullptr;
    _RendYQVVGraphNode* node = nullptr;
    _RAtomExtendedInfo* ra = nullptr;
};

struct RenderPass {
    std::int32_t globalIndex = -1;
    std::int32_t purpose = RENDER_PASS_NOT_SET;
    std::int32_t subIndex = 0;
    RenderPassView view;
    std::array<std::vector<RenderBucketEntry>, kRenderBuckets> buckets;

    static const char* PurposeName(std::int32_t purpose) noexcept;
    void SetView(const RenderPassView& v) noexcept { view = v; }
    // 0 nearest; colour passes spend more buckets near the camera. 512 (no bucket) for
    // a point whose depth is not a number.
    int BucketIndex(const yq::Vec3f& point) const noexcept;
    // Appends to the point's bucket; a point without a bucket is dropped (false), as is
    // an entry the bucket has no memory for.
    bool AddRA(const yq::Vec3f& point, _Entity* entity, _RendYQVVGraphNode* node, _RAtomExtendedInfo* ra);
    void ClearBuckets() noexcept;
    std::size_t EntryCount() const noexcept;
};

class RenderPassArr {
public:
    RenderPassArr();

    // Empties every bucket (capacity stays), releases both ranges, nothing handed out.
    void ClearAll() noexcept;
    // First index of n passes of the range, or -1 (the range released) when the array
    // has no room.
    std::int32_t AllocColorPasses(std::int32_t n) noexcept { return Alloc(color_, n, RENDER_PASS_COLOR); }
    std::int32_t AllocShadowPasses(std::int32_t n) noexcept { return Alloc(shadow_, n, RENDER_PASS_SHADOW); }
    void ReleaseColorPasses() noexcept { Release(color_); }
    void ReleaseShadowPasses() noexcept { Release(shadow_); }

    RenderPass& GetPass(std::int32_t i) noexcept { return passes_[static_cast<std::size_t>(i)]; }
    const RenderPass& GetPass(std::int32_t i) const noexcept { return passes_[static_cast<std::size_t>(i)]; }
    RenderPass& GetColorPass(std::int32_t i) noexcept { return GetPass(color_.first + i); }
    RenderPass& GetShadowPass(std::int32_t i) noexcept { return GetPass(shadow_.first + i); }
    // The pass at an index, or null outside 0..63.
    RenderPass* FindPass(std::int32_t i) noexcept {
        return i >= 0 && i < kMaxRenderPasses ? &passes_[static_cast<std::size_t>(i)] : nullptr;
    }

    bool InColorRange(std::int32_t p) const noexcept { return color_.Holds(p); }
    bool InShadowRange(std::int32_t p) const noexcept { return shadow_.Holds(p); }
    std::int32_t ColorFirst() const noexcept { return color_.first; }
    std::int32_t ColorCount() const noexcept { return color_.count; }
    std::int32_t ShadowFirst() const noexcept { return shadow_.first; }
    std::int32_t ShadowCount() const noexcept { return shadow_.count; }
    std::int32_t Used() const noexcept { return used_; }

    // Bytes reserved by all buckets.
    std::size_t GetMemoryUse() const noexcept;
    // The header and one line per pass in use, to the legacy log stream and the logger;
    // also returned.
    std::string DebugPrintPasses() const;

    // Render passes in use (else collection files into the legacy lists).
    std::uint8_t enabled = 1;

private:
    struct Range {
        std::int32_t first = -1;
        std::int32_t count = 0;
        bool Holds(std::int32_t p) const noexcept { return first >= 0 && p >= first && p < first + count; }
    };
    std::int32_t Alloc(Range& r, std::int32_t n, std::int32_t purpose) noexcept;
    void Release(Range& r) noexcept;

    Range color_, shadow_;
    std::int32_t used_ = 0;
    // On the heap: 64 passes of 512 buckets would make the renderer a large object.
    std::vector<RenderPass> passes_;
};

// Fills a view from eight corners: the near face p0..p3 (p1 = p0 + width, p3 = p0 +
// height) and the far face p4..p7 behind them. `scale` turns metres into voxel units;
// the map resolution packs width in the low and height in the high 32 bits.
void BuildPassViewFromCorners(RenderPassView& view, const yq::Vec3f corners[8], bool scale,
                              std::uint64_t mapResolution, float lodFactor);
// Fills a view from six planes (left, right, bottom, top, near, far).
void BuildPassViewFromPlanes(RenderPassView& view, const Planef planes[6], bool scale, std::uint64_t mapResolution,
                             float lodFactor);

}  // namespace YQRendVolume
