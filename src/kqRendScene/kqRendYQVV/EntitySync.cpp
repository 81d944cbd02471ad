// The server's source and entity info passes: a client is sent a source's info before
// any entity on it, and an entity's info before anything else about the entity.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/TLogStream.h"

#include <new>

namespace YQRendVolume {

namespace {

// Turns a failed allocation into -1, so that callers can keep their pending bit set and queue the
// same action again later.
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

// Returns 0 both when the info is queued now and when the pending bit was already clear. The slot
// is range-checked before it is used as a shift count.
int _YQVVRenderer::EnsureSourceInfoSent(int slot, std::int32_t source) {
    _Source* s = GetSource(source);
    if (!s || slot < 0 || slot >= kSlotCount) return -1;
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if (!(s->sourceInfoPendingClients & bit)) return 0;
    if (QueueSourceInfo(slot, source, true) != 0) return -1;
    // Cleared only once the action is in the list; clearing it earlier would lose the info for
    // this client if the append failed.
    s->sourceInfoPendingClients &= ~bit;
    return 0;
}

// Queues the entity's source first, so the slot's list holds source, then entity. An entity with a
// negative source index, or one whose source GetSource does not find, is queued alone.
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

// Ids below Length() can include released gaps, hence the GetSource test. The inner loop takes the
// mask's set bits from the lowest up, and m &= m - 1 drops the one just handled: 0b1010 gives
// slots 1 and 3. Results are ignored because a slot that failed keeps its pending bit for the next
// pass.
void _YQVVRenderer::SyncSourceInfos() {
    for (std::int32_t id = 0; id < sourceIds_.Length(); ++id) {
        if (!GetSource(id)) continue;
        for (std::uint64_t m = cameras.active_cam_mask; m; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            if (streaming.slots[i].HasStream()) (void)EnsureSourceInfoSent(i, id);
        }
    }
}

// Does not depend on SyncSourceInfos having run first, since EnsureEntityInfoSent queues a source
// that is still pending.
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

namespace YQRendVolume {

namespace {

// Shifting the unsigned value gives little-endian bytes whatever the host order, and negatives
// survive: -2 is written as FE FF FF FF.
void PutI32(std::uint8_t* p, std::int32_t v) noexcept {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(u >> (8 * i));
}
std::int32_t GetI32(const std::uint8_t* p) noexcept {
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                     std::uint32_t(p[3]) << 24);
}

}  // namespace

// Byte 0 is the presence flag, 1 the offset, 2 and 3 the range, 4 to 15 the box minimum, 16 to 27
// its maximum and 28 to 31 the server index. A removal fills the middle with 255 and -1 but still
// carries the index, which the receiver needs to find its own source.
void EncodeSourceInfo(const RendSourceInfoRecord& r, std::uint8_t out[kSourceInfoBytes]) noexcept {
    out[0] = r.present ? 1 : 0;
    out[1] = r.present ? r.sdpOffset : 255;
    out[2] = std::uint8_t(r.present ? r.msdpRange[0] : -1);
    out[3] = std::uint8_t(r.present ? r.msdpRange[1] : -1);
    for (int a = 0; a < 3; ++a) {
        PutI32(out + 4 + 4 * a, r.present ? r.box.min[a] : -1);
        PutI32(out + 16 + 4 * a, r.present ? r.box.max[a] : -1);
    }
    PutI32(out + 28, static_cast<std::int32_t>(r.serverSource));
}

// Looks at bit 0 alone for presence. The other fields are read even for a removal, where they hold
// the filler, so test present before using them. The int8 casts restore the sign: byte 255 becomes
// -1.
RendSourceInfoRecord DecodeSourceInfo(const std::uint8_t in[kSourceInfoBytes]) noexcept {
    RendSourceInfoRecord r;
    r.present = (in[0] & 1u) != 0;
    r.sdpOffset = in[1];
    r.msdpRange[0] = std::int8_t(in[2]);
    r.msdpRange[1] = std::int8_t(in[3]);
    for (int a = 0; a < 3; ++a) {
        r.box.min[a] = GetI32(in + 4 + 4 * a);
        r.box.max[a] = GetI32(in + 16 + 4 * a);
    }
    r.serverSource = static_cast<std::uint32_t>(GetI32(in + 28));
    return r;
}

// Returns the client's source index, or -1 on failure. After a removal the index returned is that
// of the source just removed, so it must not be used for a lookup.
std::int32_t _YQVVRenderer::ReceiveSourceInfo(const RendSourceInfoRecord& r) {
    // Indices travel in 16 bits; a larger one would only grow the maps.
    if (r.serverSource > std::uint32_t(ServerClientTranslationMap::kMaxIndex)) return -1;
    const auto server = static_cast<std::int32_t>(r.serverSource);
    std::int32_t client = streaming.sourceMap.Get(server);
    if (!r.present) {
        if (client < 0) {
            LegacyLog()
                .PutColor(TLogColor::LightYellow)
                .PutText("Warning: RemoveClientYQVVRendSource: _YQVVRenderer server source #")
                .PutInt(server)
                .PutText(" doesn't seem to have a client-side counterpart!\n")
                .PutColor(TLogColor::Grey);
            return -1;
        }
        streaming.sourceMap.ClearServer(server);
        RemoveSource(client);
        return client;
    }
    // Also taken when the map still names a client source that is gone; Set then points the server
    // index at the new one. A known source skips the creation and only gets its range and box
    // updated below.
    if (client < 0 || !GetSource(client)) {
        client = CreateSource();
        if (client < 0) {
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("InitGPUClientSource: Failed to allocate a Client's side 'source' for a Server's one with idx=")
                .PutInt(server)
                .PutText(".\n")
                .PutColor(TLogColor::Grey);
            return -1;
        }
        // The server streams the source's states: they land in a coder of its own.
        // No back-off wait here: the frame holds the streaming lock, and a later info
        // record for the source tries again.
        if (BindInStreamCoder(client) < 0) {
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("InitGPUClientSource: Failed to fetch in-stream coder #")
                .PutInt(client)
                .PutText(".\n")
                .PutColor(TLogColor::Grey);
            RemoveSource(client);
            return -1;
        }
        // Mapped last, once the source has its coder, so the failure paths above only have to
        // remove the source and never leave the map naming a half-built one.
        if (!streaming.sourceMap.Set(server, client)) {
            RemoveSource(client);
            return -1;
        }
    }
    _Source* s = GetSource(client);
    const std::int32_t range[2] = {r.msdpRange[0], r.msdpRange[1]};
    SetSourceRaMsdpRange(*s, range);
    SetSourceAabbDc(*s, r.box);
    return client;
}

// An index above the map's limit is looked up as -1, while the warning prints the number as
// received. Returns the client index the entity had, or -1 when there was nothing to remove.
std::int32_t _YQVVRenderer::ReceiveEntityRemoval(std::uint32_t serverEntity) {
    const std::int32_t server = serverEntity > std::uint32_t(ServerClientTranslationMap::kMaxIndex)
                                    ? -1
                                    : static_cast<std::int32_t>(serverEntity);
    const std::int32_t client = streaming.entityMap.Get(server);
    if (client < 0 || !GetEntity(client)) {
        LegacyLog()
            .PutColor(TLogColor::LightYellow)
            .PutText("Warning: RemoveClientYQVVRendEntity: _YQVVRenderer server entity #")
            .PutUInt(serverEntity)
            .PutText(" doesn't seem to have a client-side counterpart!\n")
            .PutColor(TLogColor::Grey);
        // A non-negative index here means that the map names an entity that no longer exists, so
        // the stale entry is dropped.
        if (client >= 0) streaming.entityMap.ClearServer(server);
        return -1;
    }
    streaming.entityMap.ClearServer(server);
    RemoveEntity(client);
    LegacyLog()
        .PutText("Note: f")
        .PutInt64(frameInfo.frameIndex)
        .PutText(": _YQVVRenderer::UpdateReceivedEntity: Entity (s: ")
        .PutInt(server)
        .PutText(" c:")
        .PutInt(client)
        .PutText(") removed\n");
    return client;
}

}  // namespace YQRendVolume
