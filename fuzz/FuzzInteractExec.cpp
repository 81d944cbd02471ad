// Fuzz target: the executor of clients' interaction events fed arbitrary 96-byte events
// (after a byte choosing the client, and whether the event runs whole or in the
// streaming's turns of a few units; an unread byte of the event picks the Removal's
// shape) over a small generated world on a project core.
// Nothing crashes, and for the matter tools the finest voxels change only in BTs that
// meet the brush capsule's box grown by the tool's shell.

#include "Database/Layer.h"
#include "FuzzVoxelCollection.h"
#include "Database/LayerManager.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeHead.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumeInteractExec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace {

using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

struct Fixture {
    std::unique_ptr<yq::database::LayerManager> layers = yq::database::LayerManager::CreateInMemory(13);
    _KqProjCore core;
    yq::volume::_KqVPlotterHead* head = nullptr;
    yq::volume::InteractClientTable clients;
    Fixture() {
        auto h = fuzz::NewVoxelCollection(layers.get());
        yq::database::LayerLod& g = *h->GetView(0).slots[0].lod;
        for (int z = 0; z < 48; ++z)
            for (int x = 0; x < 48; ++x)
                for (int y = 0; y < 6; ++y) g.SetVoxel({x, y, z});
        h->GetView(0).slots[6].lod->WriteVoxel32({47, 0, 47}, 5);
        fuzz::RebuildGeometryLods(*h);
        h->SetViewBounds({0, 0, 0}, {1, 1, 1}, 1);
        head = h.get();
        core.collections.Destroy();
        core.collections.heads[0] = std::move(h);
        core.collections.count = 1;
        clients.gid[0] = 7;
        yq::volume::_DemoInteract::masksReported = true;
        yq::volume::SetInteractVerboseCountdown(1 << 30);
    }
    std::map<Key, std::array<std::uint8_t, 64>> Snapshot() {
        std::map<Key, std::array<std::uint8_t, 64>> bts;
        yq::database::LayerLod& g = *head->GetView(0).slots[0].lod;
        yq::database::Box3i all;
        all.min = {-4096, -4096, -4096};
        all.max = {4096, 4096, 4096};
        for (auto it = g.ReadBtIteratorAabb(all, false); it.IsValid(); it.Next()) {
            const auto p = it.GetBtPos();
            std::array<std::uint8_t, 64> d{};
            if (const std::uint8_t* r = it.GetReadData()) std::memcpy(d.data(), r, 64);
            bts[{p.x, p.y, p.z}] = d;
        }
        return bts;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 + yq::volume::ClientInteractEvent::kBytes) return 0;
    static Fixture f;
    const std::int64_t gid = data[0] & 1 ? 7 : -2;
    // The world is 48 units wide: a tool radius from 16 up to 4,096 units becomes 16 (a
    // Blob of 178 took 16 s in this build, past an input's time limit, one of 64 2 s, and
    // the larger radii add nothing here); smaller ones, huge ones and values that are not
    // numbers stay as they came.
    std::uint8_t bytes[yq::volume::ClientInteractEvent::kBytes];
    std::memcpy(bytes, data + 1, sizeof bytes);
    for (std::size_t at : {std::size_t{68}, std::size_t{72}}) {
        float r;
        std::memcpy(&r, bytes + at, 4);
        if (r > 16.0f && r <= 4096.0f) r = 16.0f;
        std::memcpy(bytes + at, &r, 4);
    }
    const std::uint8_t* event = bytes;
    yq::volume::ClientInteractEvent e = yq::volume::ClientInteractEvent::Decode(event);
    const bool matter = e.toolId >= 1 && e.toolId <= 3;
    // An unread byte of the event picks the Removal's shape: 0 the capsule (the preset's),
    // others a sphere Removal's material mode.
    std::uint32_t& removal = f.core.toolPresets[yq::volume::kToolRemoval].flags1;
    removal = (removal & ~0x78u) | ((7u ^ (event[60] & 0xFu)) << 3);
    const auto before = f.Snapshot();
    if (data[0] & 2) {
        // The streaming's turns: a Blob too large for them runs in pieces of a few units.
        // Past 256 turns the turns double every 256, so that a large Blob in one-unit
        // turns ends within an input's time limit (each turn has a fixed cost).
        const std::int64_t units = 1 + (data[0] >> 2) * 16;
        bool resume = false;
        for (int turn = 0; turn < (1 << 20); ++turn) {
            const std::int64_t grown = units << std::min(turn / 256, 20);
            const auto end =
                yq::volume::DemoRunClientInteractPiece(&f.core, f.clients, gid, event, resume, grown);
            if (end == yq::volume::InteractPieceEnd::kWaiting) __builtin_trap();  // no other client pends
            if (end == yq::volume::InteractPieceEnd::kFinished) break;
            resume = true;
        }
        if (yq::volume::PendingInteractEvents() != 0) __builtin_trap();
    } else {
        yq::volume::DemoExecuteClientInteractEvent(&f.core, f.clients, gid, event);
    }
    if (!matter) return 0;
    const auto after = f.Snapshot();
    if (before == after) return 0;
    // The brush the event left in its stroke slot, grown by the shell and a BT.
    const Capsulef& cap = yq::volume::GetStrokeSlot(gid == -2 ? -1 : 0)->capsule;
    AABBi box = yq::volume::CapsuleBox(cap);
    if (box.IsEmpty()) __builtin_trap();
    for (int a = 0; a < 3; ++a) box.min[a] -= 16, box.max[a] += 16;
    auto inside = [&](const Key& k) {
        const std::int32_t p[3] = {std::get<0>(k) * 8, std::get<1>(k) * 8, std::get<2>(k) * 8};
        for (int a = 0; a < 3; ++a)
            if (p[a] + 8 <= box.min[a] || p[a] > box.max[a]) return false;
        return true;
    };
    for (const auto& [k, d] : after) {
        auto it = before.find(k);
        if ((it == before.end() || it->second != d) && !inside(k)) __builtin_trap();
    }
    for (const auto& [k, d] : before)
        if (!after.count(k) && !inside(k)) __builtin_trap();
    return 0;
}
