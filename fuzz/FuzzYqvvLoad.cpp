// Fuzz target: a render-atom state from untrusted bytes (counts, sizes, formats, gelms)
// loaded through the renderer's node loading into video memory, with a consumer that
// only counts what reaches it. The renderer is kept from input to input
// (FuzzRendererReuse.h); its settings record, coder and consumer are the input's own.
//
// What an input costs is the scaffolding around the one node, not the node's load:
// under the sanitizers about 34 % of an input's time is the entity made (its root cells
// prepared and placed), 31 % the clean-up at its end (its nodes released, the render
// phase's buckets), 22 % the material's texture segments (a 512 x 512 texture in 64 x 64
// cells, each segment's storage zeroed on fresh pages) and 3 % the render resources'
// release; the load itself takes about 3 %. A renderer made afresh for every input cost
// three times as much again (a root grid of about 7 MB zeroed on fresh pages, then
// unmapped; the run went from 130 to 400 inputs a second on the seeds once the
// renderer was kept; perf, a 20 s run).

#include "FuzzRendererReuse.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/VRAMMultiDataConsumer.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct CountingConsumer final : VRAMMultiDataConsumer {
    std::uint64_t bytes = 0;
    int FlushTSegms() override {
        bytes += std::uint64_t(tsegms.count) * std::uint64_t(tsegms.segmentBytes);
        tsegms.Clear();
        return 0;
    }
    int FlushGChunks() override {
        bytes += std::uint64_t(gchunks.count);
        gchunks.Clear();
        return 0;
    }
    int BindMaterial(std::int32_t, std::int32_t) override { return 0; }
    void DrawRA(const std::int32_t*, std::int32_t, const float*, const float*, const float*, const float*,
                std::int32_t) override {}
    int DrawAccumulatedGChunks() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace YQRendVolume;
    if (size < sizeof(YQVVStateRecord) + 2) return 0;
    YQVVStateRecord record;
    std::memcpy(&record, data, sizeof record);
    const std::uint8_t options = data[sizeof record];
    const std::uint8_t* rest = data + sizeof record + 1;
    const std::size_t restSize = size - sizeof record - 1;

    _PrecompiledRAtomManag coder;
    coder.maxStateDataBytes = 1 << 22;
    const std::int32_t t = coder.GetOrAlloc(_PrecompiledRAtomManag::_RAtomPos(0, 0, 0, -3));
    if (t < 0) return 0;
    const std::int32_t s = coder.AddRAtomStateHeader(255, t, record);
    if (s < 0) return 0;
    auto* st = coder.GetState(t, s);
    const std::size_t tsegmBytes = std::min<std::size_t>(restSize, std::size_t(std::max(0, st->tsegm.h.decodedSize)));
    const std::size_t geomBytes =
        std::min<std::size_t>(restSize - tsegmBytes, std::size_t(std::max(0, st->geom.decodedSize)));
    if (tsegmBytes) st->tsegm.InsertFromBuffer(coder.Pool(), rest, std::int64_t(tsegmBytes), false);
    if (geomBytes) st->geom.InsertFromBuffer(coder.Pool(), rest + tsegmBytes, std::int64_t(geomBytes), false);
    st->dataLoaded = 1;

    RendVars rv;
    rv.raGroupingMode = options & 3;
    _YQVVRenderer& r = yq::fuzz::ReusedRenderer(0);
    r.Init(&rv, nullptr);
    r.streaming.server = (options >> 2) & 1;
    r.streaming.client = !r.streaming.server;
    const float texture[3] = {512, 512, 1};
    const std::int32_t cell[3] = {64, 64, 1};
    rv.renderResources.tsegmMan.AddMat(1, (options >> 3) & 3, texture, cell);
    rv.quadBuffers.SetDefaultParams(8 * 16 * 1024);
    rv.quadBuffers.AllocBuffer(8 * 16 * 1024, false);

    const std::int32_t source = r.CreateSource();
    r.SetSource(source, &coder, -1, -100, 0);
    const std::int32_t entity = r.CreateEntity(source, 12);
    _Entity* e = r.GetEntity(entity);
    _RendYQVVGraphNode* root = e && e->rootCells ? e->rootCells->cells[0].node : nullptr;
    _RendYQVVGraphNode* n = root ? r._AllocNode() : nullptr;
    if (!n) {
        yq::fuzz::EndRendererInput(r);
        ReleaseRenderResources(rv.renderResources, rv.quadBuffers);
        return 0;
    }
    n->entityId = entity;
    n->setSdp(10);
    n->parent = root;
    root->children[0] = n;
    CountingConsumer consumer;
    consumer.SetTargetTSegmFormat((options >> 5) & 3, 10);
    _YQVVRenderer::LoadRequest req;
    req.node = n;
    req.entity = e;
    req.source = r.GetSource(source);
    std::int32_t lowest = INT_MAX;
    r._LoadNodeYQVVRenderData(n, req, lowest, record.start, false, consumer);
    consumer.FlushTSegms();
    consumer.FlushGChunks();
    yq::fuzz::EndRendererInput(r);
    ReleaseRenderResources(rv.renderResources, rv.quadBuffers);
    return 0;
}
