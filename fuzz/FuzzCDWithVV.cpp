// Fuzz target: collision rays and capsules against a render-atom state made from
// untrusted bytes, as states arrive from files and peers: a state header (tsegm sizes,
// counts, sample format, gelm sizes and encoding), its tsegm and gelm data, and the
// shapes' placement. Gelms name tsegms past the state's, tsegm lists fall short of
// their counts and texel offsets run past their blocks.

#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace YQRendVolume;
using Coder = _PrecompiledRAtomManag;

struct Fixture {
    RendVars rv;
    YQVVRendererWithCD r;
    std::int32_t entity = -1;
    Fixture() {
        r.Init(&rv, nullptr);
        const std::int32_t source = r.CreateSource();
        entity = r.CreateEntity(source, 12);
        _Entity* e = r.GetEntity(entity);
        e->ag_elm.aabb = AABBi::Make(0, 0, 0, 4096, 4096, 4096);
        for (RootCell& c : e->rootCells->cells) c.node->setStatus(NODE_STATUS_EMPTY);
        _RendYQVVGraphNode* root = e->rootCells->cells[RootCellIndex(0, 0, 0, 12)].node;
        root->setStatus(NODE_STATUS_DATA);
        root->setOctEmpty(0xFF);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(YQVVStateRecord) + 8) return 0;
    static Fixture f;
    YQVVStateRecord h;
    std::memcpy(&h, data, sizeof h);
    const std::uint8_t* rest = data + sizeof h;
    std::size_t restSize = size - sizeof h;
    const std::uint8_t options = rest[0];
    const float place[3] = {float(rest[1]) * 16, float(rest[2]) * 16, float(rest[3]) * 16};
    rest += 8;
    restSize -= 8;

    Coder coder;
    coder.maxStateDataBytes = 1 << 22;
    f.r.GetSource(f.r.GetEntity(f.entity)->sourceIndex)->coder = &coder;
    f.rv.raGroupingMode = options & 3;
    const std::int32_t t = coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, -1, f.entity));
    if (t < 0) return 0;
    h.start = 0;
    h.end = 10;
    const std::int32_t s = coder.AddRAtomStateHeader(255, t, h);
    TSegmHeader keptT{};
    GeomHeader keptG{};
    if (s >= 0) {
        auto* st = coder.GetState(t, s);
        TSizedAllocator& pool = coder.Pool();
        const std::size_t tsegmBytes =
            std::min<std::size_t>(restSize, std::size_t(std::max(0, st->tsegm.h.decodedSize)));
        const std::size_t geomBytes =
            std::min<std::size_t>(restSize - tsegmBytes, std::size_t(std::max(0, st->geom.decodedSize)));
        if (tsegmBytes) st->tsegm.InsertFromBuffer(pool, rest, std::int64_t(tsegmBytes), false);
        if (geomBytes) st->geom.InsertFromBuffer(pool, rest + tsegmBytes, std::int64_t(geomBytes), false);
        // What the header claims, whatever the lists hold (put back before the coder
        // releases the lists by its own header).
        keptT = st->tsegm.h;
        keptG = st->geom.h;
        st->tsegm.h = h.tsegm;
        st->geom.h = h.geom;
    }
    CDParams p;
    p.mEntityVisibilityMask = 0xF;
    p.directGElmTest = options & 4;
    p.cullBackFaces = !(options & 8);
    const yq::Vec3f dirs[3] = {yq::Vec3f(0, 0, -1), yq::Vec3f(1, 0, 0), yq::Vec3f(0.6f, 0.8f, 0)};
    for (const auto& d : dirs) {
        CDRay ray{yq::Vec3f(place[0], place[1], place[2]) - d * 2000.0f, d, 8000};
        CDResult res;
        f.r.CDWithVV(ray, res, p, nullptr, 0);
        CDCapsule cap{yq::Vec3f(place[0], place[1], place[2]), d, 300, float(options >> 4) * 40 + 1};
        CDResult cres;
        f.r.CDWithVV(cap, cres, p, nullptr, 0);
    }
    f.r.GetSource(f.r.GetEntity(f.entity)->sourceIndex)->coder = nullptr;
    if (s >= 0) {
        auto* st = coder.GetState(t, s);
        st->tsegm.h = keptT;
        st->geom.h = keptG;
    }
    return 0;
}
