#pragma once
// The render-atom change detector: asked per leaf node whether a small change box can be
// judged against the node's stored render-atom state, so that a negligible change keeps
// the node's render data. The renderer owns one from Init to its reset.
//
// Nothing binds a source or a stream yet: unbound, an enabled detector answers -1 and
// the caller invalidates as usual. As it stands, examining the first cell always judges
// the atom not negligible; the voxel lookup feeds the statistics and the debug drawing.

#include "Core/Script/Math/TMatrix4.h"
#include "kq_t/PBR0Word.h"

#include <cstdint>
#include <vector>

struct _PrecompiledRAtomManag;
struct AABBi;

namespace YQRendVolume {

struct _Source;
struct _RendYQVVGraphNode;
class DebugDraw;

class RAtomChangeDetector {
public:
    struct Stats {
        std::uint32_t encountered = 0;
        std::uint64_t encountered64 = 0;
        std::int32_t minEncounteredLod = 1000, maxEncounteredLod = -1;
        std::uint32_t fullyTested = 0;
        std::uint64_t testedVoxels = 0;
        std::uint32_t negligible = 0;
        std::uint64_t negligible64 = 0;
        std::int32_t minNegligibleLod = 1000, maxNegligibleLod = -1;
        std::uint64_t negligibleTestedVoxels = 0;
        bool print = false;

        // The two statistics lines at info level, when the print flag is set.
        void Print() const;
    };

    // A stored state as the detector reads it: the state record and its tsegm buffers
    // in segment order (null where the store holds no block).
    struct StateView {
        const void* state = nullptr;  // _PrecompiledRAtomManag::_RAtomStateRec
        struct Segment {
            const std::uint8_t* data = nullptr;
            std::int64_t bytes = 0;
        };
        std::vector<Segment> segments;
    };

    // One looked-up voxel.
    struct Voxel {
        std::uint8_t exists = 0;
        std::uint8_t format = 255;
        std::int32_t material = -1;
        float colour[3] = {0, 0, 0};
        // Format 1 only: the texel word decoded.
        PBR0Attributes pbr;
    };

    yq::Mat4f voxelToWorld;  // entity voxel space to world space
    const _Source* source = nullptr;
    // What the detector reads of the bound source's layers: their count, the root layer
    // and the voxel shift of its LOD 0.
    std::int32_t layerCount = 0;
    std::int32_t rootLayer = -1;
    std::int32_t rootVoxelShift = 0;
    _PrecompiledRAtomManag* stream = nullptr;
    std::int32_t coderIndex = -1;
    std::uint8_t enabled = 1;
    std::uint8_t printStats = 0;
    std::uint8_t debugDraw = 0;
    std::uint32_t siblingGrouping = 0;
    DebugDraw* sink = nullptr;  // the renderer's debug drawer, when drawing
    Stats stats;

    // 0, or -1 (no source), -2 (no layers), -3 (state lookup failed), -4 (no chunk
    // store, or gelms not in stored form). `negligible` says whether the node may keep
    // its render data.
    int GetVoxelFromRAtom(const _RendYQVVGraphNode& node, const AABBi& change, bool& negligible);
    void ResetStats(std::uint32_t grouping, bool print);

    // Internal steps, exposed for tests.
    // The change box's first and last cell (in cells of the node); false to skip.
    static bool GetCellRange(const _RendYQVVGraphNode& node, const AABBi& change, std::int32_t first[3],
                             std::int32_t last[3]);
    // 0 with `out` filled from the first quad covering the cell (out.exists 0 when none
    // does); -4 without a chunk store or with gelms not in stored form.
    int GetVoxelFromGChunks(const StateView& view, const std::int32_t cell[3], Voxel& out);
    // The state of the node's atom at time 0 (view.state null when there is none); -1
    // when the lookup fails.
    int FindRAtomState(const _RendYQVVGraphNode& node, StateView& view) const;
    static Voxel ReadTSegmVoxel(std::uint8_t format, std::int32_t xRes, const std::uint8_t* data, std::int64_t bytes,
                                std::int32_t u, std::int32_t v);

    // How long the debug drawing stays, in the sink's unit.
    static constexpr std::int32_t kDebugLifetime = 180000;
    // Debug drawing through the sink (nothing without one): the change box in blue;
    // a covering quad's outline in green with its "LOD {}" label; the cell's face in
    // the voxel's colour. Quad and cell are placed in the atom being tested.
    void DrawDebugBox(const AABBi& box) const;
    void DrawDebugQuad(std::int32_t orientation, const std::int32_t at[3], std::int32_t width, std::int32_t height,
                       bool side) const;
    void DrawDebugVoxel(std::int32_t orientation, const std::int32_t cell[3], bool side, const float colour[3]) const;

private:
    // The four corners (in world space) of a face of width x height cells at `at`
    // (cells of the atom being tested), on the far side of its cells with `side`.
    void FaceCorners(std::int32_t orientation, const std::int32_t at[3], std::int32_t width, std::int32_t height,
                     bool side, float corners[4][3]) const;
    // The atom being tested: its origin in voxels, its cell size and LOD index.
    std::int32_t atomOrigin_[3] = {0, 0, 0};
    std::int32_t atomCellSize_ = 1;
    std::int32_t atomLod_ = 0;
};

}  // namespace YQRendVolume
