#pragma once
// The per-query work of the collision code: candidate collection, node descent and the
// tests of one render-atom state's gelms and texels, for capsules and rays. Used by the
// CD*.cpp units only.

#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"

#include <cstdint>

namespace YQRendVolume {

struct CDWork {
    YQVVRendererWithCD& r;
    CDResult& result;
    const CDParams& params;
    CDContext& ctx;

    template <class Shape>
    std::int32_t CollectRootNodes(std::int32_t entityIndex, const Shape& shape);
    template <class Shape>
    std::int32_t TestRoots(Shape& shape);
    template <class Shape>
    std::int32_t NodeGeom(CDNodeRec& rec, Shape& shape, int depth);
    template <class Shape>
    std::int32_t RAtom(const CDNodeRec& rec, Shape& shape);
    template <class Shape>
    std::int32_t GChunks(const CDNodeRec& rec, _PrecompiledRAtomManag& coder,
                         const _PrecompiledRAtomManag::_RAtomStateRec& state, Shape& shape);

    // One gelm of a state (the node's box and the state come from the caller).
    struct GElmSite {
        const CDNodeRec* rec = nullptr;
        _PrecompiledRAtomManag* coder = nullptr;
        const _PrecompiledRAtomManag::_RAtomStateRec* state = nullptr;
        CDGElm g;
        yq::Vec3d c[4];      // c0 origin, c1 width end, c2 height end, c3 opposite
        yq::Vec3d normal;    // outward, unit
        std::int32_t sdp = 0;
    };
    std::int32_t GElm(GElmSite& site, const CDCapsule& capsule);
    std::int32_t GElm(GElmSite& site, CDRay& ray);

    // Fills the sample table of the state under test.
    void PrepareTSegmSamples(_PrecompiledRAtomManag& coder, const _PrecompiledRAtomManag::_RAtomStateRec& state);
    int Sample(const GElmSite& site, std::int32_t column, std::int32_t row);
    void RecordCommon(const GElmSite& site);
    void DrawBox(const OBox& box, const char* label, float shrink);
    void DrawQuad(const yq::Vec3d q[4]);
};

}  // namespace YQRendVolume
