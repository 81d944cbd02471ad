// The server's source and entity info passes: a client is sent a source's info before
// any entity on it, and an entity's info before anything else about the entity.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <new>

namespace YQRendVolume {

namespace {

int Append(ClientSlot* slot, std::int32_t kind, std::int32_t index) {
    if (!slot) return -1;
    ClientSyncAction a;
    a.kind = kind;
    a.index = index;
    try {
        slot->actions.push_back(a);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

}  // namespace

int _YQVVRenderer::QueueSourceInfo(int slot, std::int32_t source, bool present) {
    return Append(GetClientSlot(slot), present ? kActionSourceInfo : kActionRemoveSource, source);
}

int _YQVVRenderer::QueueEntityInfo(int slot, std::int32_t entity, bool present) {
    return Append(GetClientSlot(slot), present ? kActionEntityInfo : kActionRemoveEntity, entity);
}

int _YQVVRenderer::EnsureSourceInfoSent(int slot, std::int32_t source) {
    _Source* s = GetSource(source);
    if (!s || slot < 0 || slot >= kSlotCount) return -1;
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if (!(s->sourceInfoPendingClients & bit)) return 0;
    if (QueueSourceInfo(slot, source, true) != 0) return -1;
    s->sourceInfoPendingClients &= ~bit;
    return 0;
}

int _YQVVRenderer::EnsureEntityInfoSent(int slot, std::int32_t entity) {
    _Entity* e = GetEntity(entity);
    if (!e || slot < 0 || slot >= kSlotCount) return -1;
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if (!(e->infoPendingClients & bit)) return 0;
    // A source the client cannot be told about yet holds the entity back as well.
    if (e->sourceIndex >= 0 && GetSource(e->sourceIndex) && EnsureSourceInfoSent(slot, e->sourceIndex) != 0) return -1;
    if (QueueEntityInfo(slot, entity, true) != 0) return -1;
    e->infoPendingClients &= ~bit;
    return 0;
}

void _YQVVRenderer::SyncSourceInfos() {
    for (std::int32_t id = 0; id < sourceIds_.Length(); ++id) {
        if (!GetSource(id)) continue;
        for (std::uint64_t m = cameras.active_cam_mask; m; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            if (streaming.slots[i].HasStream()) (void)EnsureSourceInfoSent(i, id);
        }
    }
}

void _YQVVRenderer::SyncEntityInfos() {
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id) {
        if (!GetEntity(id) || IsQueued(id)) continue;
        for (std::uint64_t m = cameras.active_cam_mask; m; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            if (streaming.slots[i].HasStream()) (void)EnsureEntityInfoSent(i, id);
        }
    }
}

}  // namespace YQRendVolume
