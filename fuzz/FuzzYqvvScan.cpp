// Fuzz target: renderer frames driven by untrusted camera records and player bubbles
// (as peers send them) over a small volume-video entity: scan, LOD decision and load
// phase, with playback clocks and entity settings from the input. The renderer is
// kept from input to input (FuzzRendererReuse.h); the coder is the input's own.
//
// What an input costs is the entity's graph, made and torn down for every input: under
// the sanitizers about 36 % of an input's time is the clean-up at its end (the entity's
// nodes released, the render phase's buckets), 26 % the entity made (its root cells
// prepared and placed), 25 % the three scans (the cameras move the root cells, whose
// nodes are released and made again) and 9 % the frames' starts (the render passes'
// memory use summed); the LOD decision and load phase behind Update take under 1 %.
// Most of that is the coverage callbacks on the node queues' comparisons. Keeping the
// entity between inputs would carry one input's cameras and clocks into the next, so
// the target runs at 90 to 150 inputs a second on one core (perf, a 20 s run on the
// seeds).

#include "FuzzRendererReuse.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/VRAMMultiDataConsumer.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct IdleConsumer final : VRAMMultiDataConsumer {
    int FlushTSegms() override {
        tsegms.Clear();
        return 0;
    }
    int FlushGChunks() override {
        gchunks.Clear();
        return 0;
    }
    int BindMaterial(std::int32_t, std::int32_t) override { return 0; }
    void DrawRA(const std::int32_t*, std::int32_t, const float*, const float*, const float*, const float*,
                std::int32_t) override {}
    int DrawAccumulatedGChunks() override { return 0; }
};

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    template <class T>
    T Get() {
        T v{};
        const std::size_t k = std::min(n, sizeof v);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace YQRendVolume;
    using Coder = _PrecompiledRAtomManag;
    Reader in{data, size};
    const std::uint8_t options = in.Get<std::uint8_t>();

    Coder coder;
    for (int level : {-2, -3, -4}) {
        const std::int32_t t = coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, level));
        YQVVStateRecord s;
        s.start = in.Get<std::int16_t>();
        s.end = s.start + 1 + (in.Get<std::uint8_t>() & 31);
        if (t >= 0) (void)coder.AddRAtomStateHeader(255, t, s);
    }
    _YQVVRenderer& r = yq::fuzz::ReusedRenderer(0);
    yq::fuzz::BeginRendererInput(r, 0);
    r.streaming.server = options & 1;
    r.streaming.client = (options >> 1) & 1 && !r.streaming.server;
    r.urgentList2 = (options >> 2) & 1;
    const std::int32_t source = r.CreateSource();
    r.SetSource(source, &coder, -1, -100, 0);
    _Source* s = r.GetSource(source);
    // One root cell's worth of content and three levels below the root keep the graph
    // small whatever the cameras ask.
    s->streamInfo.AABBDC = AABBi::Make(0, 0, 0, 2048, 2048, 2048);
    s->streamInfo.timing = in.Get<std::uint8_t>() & 3;
    s->streamInfo.timingValues[0] = in.Get<std::int32_t>();
    s->streamInfo.timingValues[1] = in.Get<std::int32_t>();
    s->streamInfo.time_range[0] = in.Get<std::int32_t>();
    s->streamInfo.time_range[1] = in.Get<std::int32_t>();
    const std::int32_t entity = r.CreateEntity(source, 12);
    _Entity* e = r.GetEntity(entity);
    if (!e) {
        yq::fuzz::EndRendererInput(r);
        return 0;
    }
    e->nodeSdpRange[0] = 9;
    e->nodeSdpRange[1] = 11;
    e->detailDelta = in.Get<float>();
    e->playback.playbackMode = in.Get<std::uint8_t>() & 3;
    e->playback.clockKind = in.Get<std::uint8_t>() & 3;
    e->playback.speed = in.Get<float>();
    e->playback.accumulatedTime = in.Get<std::int64_t>();
    e->playback.accumulatedFrames = in.Get<double>();
    e->playback.lastClock = in.Get<std::int64_t>();
    e->playback.lastFrame = in.Get<double>();
    if (options & 8) e->entityFlags &= static_cast<std::uint8_t>(~_Entity::kGlobalVisibility);

    for (int c = 0; c < 4; ++c) {
        CameraRecord& cam = r.cameras.cam[c];
        cam.state = in.Get<std::uint8_t>() & 1;
        for (int i = 0; i < 16; ++i) cam.view.Data()[i] = in.Get<float>();
        cam.fov[0] = in.Get<float>();
        cam.fov[1] = in.Get<float>();
        cam.lodFactor = in.Get<float>();
        cam.viewport[0] = in.Get<std::int32_t>();
        cam.viewport[1] = in.Get<std::int32_t>();
        cam.viewportDivisor[0] = in.Get<float>();
        cam.viewportDivisor[1] = in.Get<float>();
        cam.sphereRadius = in.Get<float>();
        cam.gaze = in.Get<std::uint8_t>() & 1;
        if (cam.state) r.cameras.active_cam_mask |= std::uint64_t{1} << c;
        r.streaming.slots[c].clientId = c;
        r.streaming.slots[c].streamState = in.Get<std::uint8_t>() & 3;
        // The bubble image as a peer sends it.
        std::uint8_t bubble[sizeof(LodPriorityBubbleSystem::PlayerBubble)] = {};
        const std::size_t k = std::min(in.n, sizeof bubble);
        std::memcpy(bubble, in.p, k);
        in.p += k;
        in.n -= k;
        std::memcpy(static_cast<void*>(&r.playerBubbles[c]), bubble, sizeof bubble);
    }
    IdleConsumer consumer;
    for (std::int64_t frame = 0; frame < 3; ++frame) {
        r.StartFrame(frame, frame * 16000);
        r._Scan(in.Get<float>(), {}, -1.0f);
        (void)r.Update(nullptr, consumer);
    }
    yq::fuzz::EndRendererInput(r);
    return 0;
}
