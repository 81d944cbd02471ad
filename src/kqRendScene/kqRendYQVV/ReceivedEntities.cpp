// Entities a client mirrors from its server: the property setters that tell the server
// which clients need an entity's info again, the info records both ways, and the
// client's creation and update of the entity a record describes.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

namespace YQRendVolume {

namespace {

// The steady clock never steps back when the wall time is changed. Its epoch is arbitrary, so only
// differences between two results mean anything.
std::int64_t ReceivedSteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes the low byte first, one byte at a time, so a record is the same whatever the host's byte
// order and `p` needs no alignment. GetEntityU32 is the inverse.
void PutEntityU32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t GetEntityU32(const std::uint8_t* p) noexcept {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Truncation of a float into an integer range; NaN gives 0.
std::int32_t TruncClamp(double v, std::int32_t lo, std::int32_t hi) noexcept {
    // This test has to come first. Both range comparisons are false for NaN, so it would otherwise
    // reach the integer cast, which is undefined for it.
    if (!(v == v)) return 0;
    // Values on or beyond a limit return the limit itself, so the cast below sees only values
    // strictly between the two and cannot overflow, infinities included.
    if (v <= double(lo)) return lo;
    if (v >= double(hi)) return hi;
    return std::int32_t(v);
}

bool SameFloat(float a, float b) noexcept { return a == b; }  // NaN never equals

// Both corners of `a` must lie in the half-open range of `b` on each axis, so a maximum equal to
// b's maximum is outside. With b at 0..8192, an `a` of 0..8191 is inside and 0..8192 is not. The
// result only decides whether a warning is logged.
bool Inside(const AABBi& a, const AABBi& b) noexcept {
    for (int i = 0; i < 3; ++i) {
        if (!(b.min[i] <= a.min[i] && a.min[i] < b.max[i])) return false;
        if (!(b.min[i] <= a.max[i] && a.max[i] < b.max[i])) return false;
    }
    return true;
}

// "(x0..x1, y0..y1, z0..z1)" in whole metres with three decimals, or "(invalid)".
std::string BoxMetres(const AABBi& b) {
    if (b.max[0] < b.min[0]) return "(invalid)";
    std::string s = "(";
    for (int a = 0; a < 3; ++a) {
        if (a) s += ", ";
        // The division is done in integers before the conversion and truncates toward zero: 12288
        // prints as 1.000, and -4096 as zero.
        s += TFmt::Float(float(b.min[a] / 8192), 3, false);
        s += "..";
        s += TFmt::Float(float(b.max[a] / 8192), 3, false);
    }
    return s + ")";
}

// Keeps the undivided integers, so a box change smaller than a metre still shows in the change
// note, where BoxMetres could print the same text twice.
std::string BoxRaw(const AABBi& b) {
    std::string s = "(";
    for (int a = 0; a < 3; ++a) {
        if (a) s += ", ";
        s += TFmt::Int(b.min[a]);
        s += "..";
        s += TFmt::Int(b.max[a]);
    }
    return s + ")";
}

// A node SDP from the wire's mSDP: node sizes are 5-bit SDPs, so a peer's value is held
// to 0..31 rather than wrapped.
std::uint8_t NodeSdpFromWire(std::int8_t msdp) noexcept { return std::uint8_t(std::clamp(int(msdp) + 13, 0, 31)); }

}  // namespace

// --- entity property setters --------------------------------------------------------

void _Entity::SetAabb(const AABBi& box) noexcept {
    // An equal box must leave everything alone: setting it again would mark every client for a
    // resend and clear rootPrepared for nothing. A real change does both. The setters below follow
    // the same pattern, but only the box, the node range and the LOD index clear rootPrepared.
    if (aabb == box) return;
    aabb = box;
    infoPendingClients = kAllClients;
    rootPrepared = 0;
}

// The two ends are compared and stored as a pair, in the order given; nothing here checks that
// finest and coarsest are the right way round.
void _Entity::SetNodeSdpRange(std::uint8_t finest, std::uint8_t coarsest) noexcept {
    if (nodeSdpRange[0] == finest && nodeSdpRange[1] == coarsest) return;
    nodeSdpRange[0] = finest;
    nodeSdpRange[1] = coarsest;
    infoPendingClients = kAllClients;
    rootPrepared = 0;
}

void _Entity::SetTermDataLODIndex(std::int8_t lod) noexcept {
    if (TermDataLODIndex == lod) return;
    TermDataLODIndex = lod;
    infoPendingClients = kAllClients;
    rootPrepared = 0;
}

// The tint has to reach the clients but leaves the prepared root as it is, so rootPrepared is not
// touched.
void _Entity::SetColorTint(std::uint32_t t) noexcept {
    if (tint == t) return;
    tint = t;
    infoPendingClients = kAllClients;
}

void _Entity::SetGlobalVisibility(bool on) noexcept {
    // The masked bit is turned into a bool before the comparison, since the mask's own value need
    // not be 1. The update then changes that bit alone and keeps the other entity flags.
    if (((entityFlags & kGlobalVisibility) != 0) == on) return;
    entityFlags = on ? std::uint8_t(entityFlags | kGlobalVisibility) : std::uint8_t(entityFlags & ~kGlobalVisibility);
    infoPendingClients = kAllClients;
}

void _Entity::SetStaticGeometry(bool on) noexcept {
    if (((entityFlags & kStaticGeometry) != 0) == on) return;
    entityFlags = on ? std::uint8_t(entityFlags | kStaticGeometry) : std::uint8_t(entityFlags & ~kStaticGeometry);
    infoPendingClients = kAllClients;
}

float _Entity::SetDetailDelta(float d) noexcept {
    const float old = detailDelta;
    // Returns the value in force before the call, whether or not it changed. Because NaN never
    // equals itself, storing NaN marks all clients on every call.
    if (SameFloat(old, d)) return old;
    detailDelta = d;
    infoPendingClients = kAllClients;
    return old;
}

void _Entity::SetPredictionCf(float p) noexcept {
    const std::uint8_t before = PredictionCfToWire(predictionCf);
    predictionCf = p;
    if (PredictionCfToWire(p) != before) infoPendingClients = kAllClients;
}

void _Entity::MarkInfoSent(int slot, bool sent) noexcept {
    // Keeps the shift below in range, as a negative or too large shift count is undefined. A slot
    // out of range is ignored silently.
    if (slot < 0 || slot >= kSlotCount) return;
    const std::uint64_t bit = std::uint64_t{1} << slot;
    // A set bit means the slot still needs the info, so `sent` clears it and a false `sent` puts
    // it back for another try.
    infoPendingClients = sent ? (infoPendingClients & ~bit) : (infoPendingClients | bit);
}

// --- wire records -------------------------------------------------------------------

std::int8_t DetailDeltaToWire(float d) noexcept { return std::int8_t(TruncClamp(double(d) * 20.0, -128, 127)); }

// Sixteenths, truncated and held to four bits: 0.5 becomes 8, while 1.0 would be 16 and is held to
// 15. UpdateReceivedEntity divides by 15, so 15 comes back as exactly 1.0.
std::uint8_t PredictionCfToWire(float p) noexcept { return std::uint8_t(TruncClamp(double(p) * 16.0, 0, 15)); }

// Sends the middle of the segment instead of its start, the direction as three signed bytes, and
// radius and length in tenths of 8192 units. A length of 12288 packs to 15 and returns exactly;
// 10000 packs to 12 and returns as 9830.4. Lengths stop at 255 tenths.
PackedLightOccluder PackLightOccluder(const LightOccluder& o) noexcept {
    PackedLightOccluder p;
    for (int a = 0; a < 3; ++a)
        p.mid[a] = TruncClamp(double(o.start[a]) + double(o.dir[a]) * double(o.length) / 2.0, INT32_MIN, INT32_MAX);
    const double n = std::sqrt(double(o.dir[0]) * o.dir[0] + double(o.dir[1]) * o.dir[1] + double(o.dir[2]) * o.dir[2]);
    // The tiny term keeps a zero direction from dividing by zero, and it then packs as three
    // zeros. It is far too small to alter a normal direction: a unit axis packs to 126.
    for (int a = 0; a < 3; ++a) p.dir[a] = std::int8_t(TruncClamp(double(o.dir[a]) / (n + 1e-18) * 126.0, -127, 127));
    p.radius = std::int8_t(TruncClamp(double(o.radius) / 8192.0 * 10.0, -128, 127));
    p.length = std::uint8_t(TruncClamp(double(o.length) / 8192.0 * 10.0, 0, 255));
    return p;
}

LightOccluder UnpackLightOccluder(const PackedLightOccluder& p) noexcept {
    LightOccluder o;
    const float d[3] = {float(p.dir[0]), float(p.dir[1]), float(p.dir[2])};
    // Normalising again removes the length error that truncation to bytes left in the direction. A
    // zero direction stays zero here too, which puts the start at the middle point.
    const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-18f;
    o.dir = yq::Vec3f(d[0] / n, d[1] / n, d[2] / n);
    o.length = float(p.length) * 8192.0f / 10.0f;
    o.radius = float(p.radius) * 8192.0f / 10.0f;
    // Steps back half the length from the middle. With mid 10000, direction 1 and a packed length
    // of 15 (12288), the start is 10000 - 6144 = 3856.
    for (int a = 0; a < 3; ++a) o.start[a] = float(p.mid[a]) - o.dir[a] * o.length * 0.5f;
    return o;
}

// Fills a fixed layout that DecodeEntityInfo reads at the same offsets, so the two must be changed
// together. `out` must hold kEntityInfoBytes bytes.
void EncodeEntityInfo(const ReceivedEntityInfo& info, bool present, std::uint8_t out[kEntityInfoBytes]) noexcept {
    // Clearing first gives the gaps (bytes 6, 7 and 53 to 55) and the body of a removal a fixed
    // value instead of leftover memory.
    std::memset(out, 0, kEntityInfoBytes);
    // The entity index is written before the early return because a removal record carries nothing
    // else; its presence bit stays 0.
    PutEntityU32(out + 60, info.serverEntityIndex);
    if (!present) return;
    // Bit 0 marks the record as present, and the flags move up by one: visibility to bit 1, static
    // geometry to bit 2, the prediction code to bits 3 to 6. Flags 35 (visible, static, code 8)
    // give 1 + 2 + 4 + 64 = 71, which decodes to 35 again.
    out[0] = std::uint8_t(1u | (info.flags & 1u) << 1 | (info.flags >> 1 & 1u) << 2 | (info.flags >> 2 & 15u) << 3);
    out[1] = info.sdpOffset;
    out[2] = info.rootNodeSdp;
    out[3] = std::uint8_t(info.detailDelta20);
    out[4] = std::uint8_t(info.nodeMSdpFinest);
    out[5] = std::uint8_t(info.nodeMSdpCoarsest);
    for (int a = 0; a < 3; ++a) {
        PutEntityU32(out + 8 + 4 * a, std::uint32_t(info.aabb.min[a]));
        PutEntityU32(out + 20 + 4 * a, std::uint32_t(info.aabb.max[a]));
    }
    PutEntityU32(out + 32, info.colorTint);
    const PackedLightOccluder& o = info.packedLightOccluder;
    for (int a = 0; a < 3; ++a) PutEntityU32(out + 36 + 4 * a, std::uint32_t(o.mid[a]));
    for (int a = 0; a < 3; ++a) out[48 + a] = std::uint8_t(o.dir[a]);
    out[51] = std::uint8_t(o.radius);
    out[52] = o.length;
    PutEntityU32(out + 56, info.serverSourceIndex);
}

// False means a removal, not a malformed record: serverEntityIndex is valid even then and the
// other fields hold their defaults. Values are not range-checked here; ReceiveEntity and
// NodeSdpFromWire do that.
bool DecodeEntityInfo(const std::uint8_t in[kEntityInfoBytes], ReceivedEntityInfo& info) noexcept {
    info = ReceivedEntityInfo{};
    info.serverEntityIndex = GetEntityU32(in + 60);
    if (!(in[0] & 1u)) return false;
    info.flags = std::uint8_t((in[0] >> 1 & 1u) | (in[0] >> 2 & 1u) << 1 | (in[0] >> 3 & 15u) << 2);
    info.sdpOffset = in[1];
    info.rootNodeSdp = in[2];
    info.detailDelta20 = std::int8_t(in[3]);
    info.nodeMSdpFinest = std::int8_t(in[4]);
    info.nodeMSdpCoarsest = std::int8_t(in[5]);
    for (int a = 0; a < 3; ++a) {
        info.aabb.min[a] = std::int32_t(GetEntityU32(in + 8 + 4 * a));
        info.aabb.max[a] = std::int32_t(GetEntityU32(in + 20 + 4 * a));
    }
    info.colorTint = GetEntityU32(in + 32);
    PackedLightOccluder& o = info.packedLightOccluder;
    for (int a = 0; a < 3; ++a) o.mid[a] = std::int32_t(GetEntityU32(in + 36 + 4 * a));
    for (int a = 0; a < 3; ++a) o.dir[a] = std::int8_t(in[48 + a]);
    o.radius = std::int8_t(in[51]);
    o.length = in[52];
    info.serverSourceIndex = GetEntityU32(in + 56);
    return true;
}

bool _YQVVRenderer::WriteEntityInfoRecord(std::int32_t entity, bool present, std::uint8_t out[kEntityInfoBytes]) {
    ReceivedEntityInfo info;
    info.serverEntityIndex = std::uint32_t(entity);
    // A removal is written without looking the entity up, so it also works once the entity is
    // gone. Only a present record can fail, and `out` is then left untouched.
    if (!present) {
        EncodeEntityInfo(info, false, out);
        return true;
    }
    const _Entity* e = GetEntity(entity);
    if (!e) return false;
    // The static bit is derived from the entity's collection being 0, not from its kStaticGeometry
    // flag; the client sets that flag from this bit.
    info.flags = std::uint8_t(((e->entityFlags & _Entity::kGlobalVisibility) ? 1u : 0u) |
                              (e->db_segm_ptr.collection == 0 ? 2u : 0u) | PredictionCfToWire(e->predictionCf) << 2);
    info.rootNodeSdp = std::uint8_t(e->rootNodeSdp);
    info.detailDelta20 = DetailDeltaToWire(e->detailDelta);
    info.colorTint = e->tint;
    // Node sizes travel 13 lower, and NodeSdpFromWire adds the 13 back: a node size of 5 is sent
    // as -8 and read as 5.
    info.nodeMSdpFinest = std::int8_t(int(e->nodeSdpRange[0]) - 13);
    info.nodeMSdpCoarsest = std::int8_t(int(e->nodeSdpRange[1]) - 13);
    info.aabb = e->aabb;
    info.packedLightOccluder = PackLightOccluder(e->lightOccluder);
    info.serverSourceIndex = std::uint32_t(e->sourceIndex);
    EncodeEntityInfo(info, true, out);
    return true;
}

bool _YQVVRenderer::WriteSourceInfoRecord(std::int32_t source, bool present, std::uint8_t out[kSourceInfoBytes]) {
    RendSourceInfoRecord r;
    r.present = present;
    r.serverSource = std::uint32_t(source);
    if (present) {
        const _Source* s = GetSource(source);
        if (!s) return false;
        // Held to the signed byte range before narrowing, so an extreme range saturates instead of
        // wrapping to the other sign.
        r.msdpRange[0] = std::int8_t(std::clamp(s->streamInfo.ra_msdp_range[0], -128, 127));
        r.msdpRange[1] = std::int8_t(std::clamp(s->streamInfo.ra_msdp_range[1], -128, 127));
        r.box = s->streamInfo.AABBDC;
    }
    EncodeSourceInfo(r, out);
    return true;
}

// --- removals (server) --------------------------------------------------------------

void _YQVVRenderer::QueueEntityRemoval(std::int32_t entity) {
    _Entity* e = GetEntity(entity);
    // Every slot with a stream: a client is told even of entities it was never sent.
    for (int i = 0; i < kSlotCount; ++i) {
        if (!streaming.slots[i].HasStream()) continue;
        // The pending bit is cleared only when queueing returned 0, so a slot whose removal could
        // not be queued keeps its state. With the entity already gone the removal is still queued,
        // and there is just no bit to clear.
        if (QueueEntityInfo(i, entity, false) == 0 && e) e->MarkInfoSent(i, true);
    }
}

void _YQVVRenderer::QueueSourceRemoval(std::int32_t source) {
    _Source* s = GetSource(source);
    for (int i = 0; i < kSlotCount; ++i) {
        if (!streaming.slots[i].HasStream()) continue;
        // Follows the same rule as for entities, on the source's own pending mask.
        if (QueueSourceInfo(i, source, false) == 0 && s) s->sourceInfoPendingClients &= ~(std::uint64_t{1} << i);
    }
}

// --- client ---------------------------------------------------------------------------

bool _YQVVRenderer::ReportDueEvery(std::int64_t& last, std::int64_t intervalUs) {
    const std::int64_t now = ReceivedSteadyUs();
    // INT64_MIN stands for "never reported" and is tested first, because subtracting it from the
    // current time would overflow. `last` moves only when a report is allowed, so a steady stream
    // of events still gets one line per interval.
    if (last != INT64_MIN && now - last < intervalUs) return false;
    last = now;
    return true;
}

void _YQVVRenderer::ReportBadRecord(const char* what, std::uint32_t index) {
    // Counted before the throttle, so the next line printed includes the drops that were not
    // logged. The five-second limit is shared by every kind of bad record.
    ++receiveReports_.badRecords;
    if (!ReportDueEvery(receiveReports_.lastBadRecord, 5'000'000)) return;
    YQ_LOG_ERROR("_YQVVRenderer: dropped a {} record for server-side entity #{} ({} dropped so far)", what, index,
                 receiveReports_.badRecords);
}

std::int32_t _YQVVRenderer::ReceiveEntity(std::int32_t hint, const ReceivedEntityInfo& info) {
    // Indices travel in 16 bits; anything larger would only grow the maps.
    if (info.serverEntityIndex > std::uint32_t(ServerClientTranslationMap::kMaxIndex)) {
        ReportBadRecord("entity info", info.serverEntityIndex);
        return -1;
    }
    // An oversized source index becomes -1 instead of being cast and looked up, and then fails in
    // the same way as an unmapped one.
    const std::int32_t source = info.serverSourceIndex > std::uint32_t(ServerClientTranslationMap::kMaxIndex)
                                    ? -1
                                    : streaming.sourceMap.Get(std::int32_t(info.serverSourceIndex));
    // The source must already be mirrored when an entity that uses it arrives; otherwise the
    // record is dropped and no mapping is made.
    if (source < 0 || !GetSource(source)) {
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("\nError: _YQVVRenderer::ReceiveEntity: Failed to fetch in-stream source for Server's source #")
            .PutUInt(info.serverSourceIndex)
            .PutText(".\n\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    // A root size outside the node range would place roots the graph cannot hold.
    if (info.rootNodeSdp > 30) {
        ReportBadRecord("entity info (root size)", info.serverEntityIndex);
        return -1;
    }
    const std::int32_t client = streaming.entityMap.Get(std::int32_t(info.serverEntityIndex));
    // A mapping whose client entity no longer exists counts as no mapping, so the entity is
    // created afresh and mapped anew. Creation happens only with a negative hint; a caller that
    // passes an index gets -1 instead.
    if (client < 0 || !GetEntity(client)) return hint < 0 ? CreateReceivedEntity(info) : -1;
    return UpdateReceivedEntity(client, info);
}

std::int32_t _YQVVRenderer::CreateReceivedEntity(const ReceivedEntityInfo& info) {
    const std::int32_t server = std::int32_t(info.serverEntityIndex);
    const std::int32_t source = streaming.sourceMap.Get(std::int32_t(info.serverSourceIndex));
    LegacyLog().PutText("_YQVVRenderer::CreateReceivedEntity:\n");
    // The source is looked up again here, so a missing source and a failed CreateEntity end in the
    // same error path, before anything is mapped.
    const std::int32_t e = GetSource(source) ? CreateEntity(source, info.rootNodeSdp) : -1;
    if (e < 0) {
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: f")
            .PutInt64(frameInfo.frameIndex)
            .PutText(": _YQVVRenderer::CreateReceivedEntity: Failed to add new entity for the server's entity #")
            .PutInt(server)
            .PutText(".\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    _Entity& n = *GetEntity(e);
    n.playback.playbackMode = 0;
    n.SetAabb(info.aabb);
    n.SetNodeSdpRange(NodeSdpFromWire(info.nodeMSdpFinest), NodeSdpFromWire(info.nodeMSdpCoarsest));
    n.SetTermDataLODIndex(0);
    n.SetColorTint(info.colorTint);
    n.SetGlobalVisibility((info.flags & 1u) != 0);
    n.SetStaticGeometry((info.flags & 2u) != 0);
    n.lightOccluder = UnpackLightOccluder(info.packedLightOccluder);
    // Without a mapping, later records could not find this entity and each would create another,
    // so it is removed again when the map refuses the pair.
    if (!streaming.entityMap.Set(server, e)) {
        RemoveEntity(e);
        return -1;
    }
    const auto head = [&](const char* level) -> TLogStream& {
        return LegacyLog()
            .PutText(level)
            .PutInt64(frameInfo.frameIndex)
            .PutText(": _YQVVRenderer::CreateReceivedEntity: Entity (s: ")
            .PutInt(server)
            .PutText(" c:")
            .PutInt(e);
    };
    // An empty box only earns a warning: the entity stays mapped and its index is returned, so a
    // later record can still supply a valid box.
    if (n.aabb.IsEmpty()) {
        head("Warn: f").PutText(") DB AABB is not valid!\n");
        return e;
    }
    const _Source* s = GetSource(source);
    if (s && !s->streamInfo.AABBDC.IsEmpty() && !Inside(n.aabb, s->streamInfo.AABBDC))
        head("Warn: f")
            .PutText(") DB AABB=")
            .PutText(BoxMetres(n.aabb).c_str())
            .PutText("[m] not inside the source's AABB=")
            .PutText(BoxMetres(s->streamInfo.AABBDC).c_str())
            .PutText("[m].\n");
    return e;
}

// Each field is compared with the entity before it is set, so a repeated record logs nothing and
// marks nothing. Returns the client index, or -1 when the entity does not exist.
std::int32_t _YQVVRenderer::UpdateReceivedEntity(std::int32_t client, const ReceivedEntityInfo& info) {
    _Entity* e = GetEntity(client);
    if (!e) return -1;
    const std::int32_t server = std::int32_t(info.serverEntityIndex);
    const auto note = [&]() -> TLogStream& {
        return LegacyLog()
            .PutText("Note: f")
            .PutInt64(frameInfo.frameIndex)
            .PutText(": _YQVVRenderer::UpdateReceivedEntity: Entity (s: ")
            .PutInt(server)
            .PutText(" c:")
            .PutInt(client);
    };
    const std::uint8_t finest = NodeSdpFromWire(info.nodeMSdpFinest);
    const std::uint8_t coarsest = NodeSdpFromWire(info.nodeMSdpCoarsest);
    // Compares the clamped values, the form the entity stores. Comparing raw wire values would
    // report a change on every record whenever a peer sends one outside the range.
    if (e->nodeSdpRange[0] != finest || e->nodeSdpRange[1] != coarsest) {
        note()
            .PutText(") SDP range changed (")
            .PutInt(e->nodeSdpRange[0])
            .PutText(",")
            .PutInt(e->nodeSdpRange[1])
            .PutText(")->(")
            .PutInt(finest)
            .PutText(",")
            .PutInt(coarsest)
            .PutText(")\n");
        e->SetNodeSdpRange(finest, coarsest);
    }
    if (e->rootNodeSdp != info.rootNodeSdp) {
        note().PutText(") root node SDP changed ").PutInt(e->rootNodeSdp).PutText("->").PutInt(info.rootNodeSdp).PutText("\n");
        const std::int32_t origin[3] = {0, 0, 0};
        _PrepareRoot(client, origin, info.rootNodeSdp);
        // The pointer is fetched again after _PrepareRoot instead of being kept across the call.
        e = GetEntity(client);
    }
    if (!(e->aabb == info.aabb)) {
        // The old box has to be printed before SetAabb overwrites it.
        note().PutText(") AABB changed\n      ").PutText(BoxRaw(e->aabb).c_str()).PutText(" ->\n      ");
        LegacyLog().PutText(BoxRaw(info.aabb).c_str()).PutText("\n");
        e->SetAabb(info.aabb);
        if (info.aabb.IsEmpty()) {
            LegacyLog()
                .PutText("Warn: f")
                .PutInt64(frameInfo.frameIndex)
                .PutText(": _YQVVRenderer::UpdateReceivedEntity: Entity (s: ")
                .PutInt(server)
                .PutText(" c:")
                .PutInt(client)
                .PutText(") DB AABB is not valid!\n");
        } else if (const _Source* s = GetSource(e->sourceIndex);
                   s && !s->streamInfo.AABBDC.IsEmpty() && !Inside(info.aabb, s->streamInfo.AABBDC)) {
            LegacyLog()
                .PutText("Warn: f")
                .PutInt64(frameInfo.frameIndex)
                .PutText(": _YQVVRenderer::UpdateReceivedEntity: Entity (s: ")
                .PutInt(server)
                .PutText(" c:")
                .PutInt(client)
                .PutText(") DB AABB=")
                .PutText(BoxMetres(info.aabb).c_str())
                .PutText("[m] not inside the source's AABB=")
                .PutText(BoxMetres(s->streamInfo.AABBDC).c_str())
                .PutText("[m].\n");
        }
    }
    if (e->tint != info.colorTint) {
        e->SetColorTint(info.colorTint);
        // Only the note is limited, to one per 100 ms for all entities together; the tint itself
        // is applied every time.
        if (ReportDueEvery(receiveReports_.lastTint, 100'000)) note().PutText(") global color tint changed\n");
    }
    const bool visible = (info.flags & 1u) != 0;
    if (((e->entityFlags & _Entity::kGlobalVisibility) != 0) != visible) {
        e->SetGlobalVisibility(visible);
        note().PutText(") global visibility changed\n");
    }
    const bool isStatic = (info.flags & 2u) != 0;
    if (((e->entityFlags & _Entity::kStaticGeometry) != 0) != isStatic) {
        e->SetStaticGeometry(isStatic);
        note().PutText(") static geometry flag changed\n");
    }
    const LightOccluder o = UnpackLightOccluder(info.packedLightOccluder);
    const LightOccluder& c = e->lightOccluder;
    // Exact comparison works because the stored occluder came from the same unpacking: equal
    // packed bytes give equal floats, so an unchanged record compares equal.
    bool same = SameFloat(o.length, c.length) && SameFloat(o.radius, c.radius);
    for (int a = 0; a < 3; ++a) same = same && SameFloat(o.start[a], c.start[a]) && SameFloat(o.dir[a], c.dir[a]);
    if (!same) {
        e->lightOccluder = o;
        note().PutText(") light occluder changed\n");
    }
    // Undoes the twentieths of DetailDeltaToWire: 0.37 is sent as 7 and arrives as 0.35.
    const float d = float(info.detailDelta20) / 20.0f;
    if (!SameFloat(d, e->detailDelta)) {
        e->SetDetailDelta(d);
        note().PutText(") detail delta changed\n");
    }
    // The divisor is 15, not 16, so the top code gives 1.0. Packing the result again yields the
    // same code: 8 becomes 0.533, and times 16 that is 8.53, truncated to 8.
    const float p = float(info.flags >> 2 & 15u) / 15.0f;
    if (!SameFloat(p, e->predictionCf)) {
        e->SetPredictionCf(p);
        note().PutText(") prediction cf changed to ").PutText(TFmt::Float(p, 2, false)).PutText("\n");
    }
    return client;
}

int _YQVVRenderer::ReceiveSourceInfoRecords(const std::uint8_t* bytes, std::size_t size) {
    // The whole message is refused with -1 before any record is read if it is not an exact number
    // of records or holds too many. An empty message with a non-null pointer passes and gives 0.
    if (!bytes || size % kSourceInfoBytes != 0 || size / kSourceInfoBytes > kMaxMarkActionsPerMessage) return -1;
    int applied = 0;
    // A record that fails is left out of the count but does not stop those after it, so the result
    // can be lower than the number sent.
    for (std::size_t o = 0; o < size; o += kSourceInfoBytes)
        if (ReceiveSourceInfo(DecodeSourceInfo(bytes + o)) >= 0) ++applied;
    return applied;
}

int _YQVVRenderer::ReceiveEntityInfoRecords(const std::uint8_t* bytes, std::size_t size) {
    if (!bytes || size % kEntityInfoBytes != 0 || size / kEntityInfoBytes > kMaxEntityInfosPerMessage) return -1;
    int applied = 0;
    for (std::size_t o = 0; o < size; o += kEntityInfoBytes) {
        ReceivedEntityInfo info;
        const bool present = DecodeEntityInfo(bytes + o, info);
        // The hint of -1 lets a record for an unknown entity create it. A removal needs only the
        // index, which DecodeEntityInfo fills in even when it returns false.
        const std::int32_t r = present ? ReceiveEntity(-1, info) : ReceiveEntityRemoval(info.serverEntityIndex);
        if (r >= 0) ++applied;
    }
    return applied;
}

}  // namespace YQRendVolume
