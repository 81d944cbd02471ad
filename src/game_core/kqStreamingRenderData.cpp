// Render-atom states across the voxel stream: the server packs what its renderer
// queued for each client into messages, the client checks the received states and
// keeps them in a coder of the client source they belong to, where its renderer's
// load phase finds them as it finds the states of a volume-video file.

#include "game_core/kqStreaming.h"

#include "game_core/kqStreamingDataLoader.h"
#include "game_core/kqStreamingLog.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/EntityDynamics.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace kqstreaming {

namespace {

using YQRendVolume::ClientSyncAction;
using YQRendVolume::RAPayloadView;
using YQRendVolume::RASTKey;
using Coder = _PrecompiledRAtomManag;

// Records per message of each list kind (each list stays within 39,750 bytes).
constexpr std::size_t kSourcesPerMessage = 1242;
constexpr std::size_t kEntityInfosPerMessage = YQRendVolume::kMaxEntityInfosPerMessage;
constexpr std::size_t kTransformsPerMessage = YQRendVolume::kMaxEntityTransfsPerMessage;
constexpr std::size_t kDynamicsPerMessage = YQRendVolume::kMaxEntityDynamicsPerMessage;
constexpr std::size_t kActionsPerMessage = YQRendVolume::kMaxMarkActionsPerMessage;

// The counter comes from the caller, so call sites with a counter of their own are throttled apart
// from one another. The text is already formatted when this runs: a suppressed error still costs
// its formatting, which is why some hot paths below test FirstThenEvery themselves first.
void ThrottledError(std::atomic<std::uint64_t>& counter, std::uint64_t every, const std::string& text) {
    if (!kqlog::FirstThenEvery(counter, every)) return;
    kqlog::Legacy(TLogColor::LightRed, "Error: " + text + "\n");
    YQ_LOG_ERROR("{}", text);
}

// Copies the four bytes in the host's byte order instead of casting, because the fields read here
// follow data of variable length and may sit at an odd address. The caller must have checked that
// four bytes are there.
std::int32_t ReadI32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The state of a timeline whose range starts at `start` (a negative start: the first).
std::int32_t FindState(Coder& coder, std::int32_t timeline, std::int32_t start) {
    Coder::_RAtomTimeline* t = coder.GetTimeline(timeline);
    // An unknown or empty timeline gives -1, the same answer as a start that is not found, so
    // callers need one test for both.
    if (!t || t->stateCount <= 0) return -1;
    if (start < 0) return 0;
    // Bounded by the count and by the container's size, so a count that runs ahead of the records
    // cannot index past them. Only the start is compared, not the end of the range.
    for (std::int32_t i = 0; i < t->stateCount && std::size_t(i) < t->states.size(); ++i)
        if (t->states[std::size_t(i)].start == start) return i;
    return -1;
}

} // namespace

void _KqStreaming::AttachRenderer(YQRendVolume::_YQVVRenderer* renderer) {
    // The hook installed on the renderer captures this object by pointer, so the object has to
    // outlive the renderer's use of it. Passing null only clears the pointer here; the methods
    // that need a renderer test it and give up without one.
    renderer_ = renderer;
    if (renderer_)
        renderer_->storeReceivedState = [this](std::int32_t entity, const RAPayloadView& v) {
            return StoreReceivedState(entity, v);
        };
}

// ------------------------------------------------------------------ client

std::int32_t _KqStreaming::StoreReceivedState(std::int32_t clientEntity, const RAPayloadView& v) {
    // Walks from entity to source to coder to the timeline of the node's position to the state
    // with the key's start, then fills that state with the bytes. Returns 0 when the state is
    // stored and -1 on any failure. The renderer calls it through the hook set in AttachRenderer,
    // so the entity is already the client's number while v.key still holds the server's.
    if (!renderer_) return -1;
    YQRendVolume::_Entity* e = renderer_->GetEntity(clientEntity);
    YQRendVolume::_Source* s = e ? renderer_->GetSource(e->sourceIndex) : nullptr;
    if (!s) {
        static std::atomic<std::uint64_t> n{0};
        ThrottledError(n, 1000,
                       fmt::format("_KqStreaming::UseRAGeometryDataMessage: Failed to fetch the client-side coder mapped "
                                   "to from client-side entity #{}  (server-side entity #{}) - cannot store RA data.",
                                   clientEntity, v.key.pos.entityId));
        return -1;
    }
    if (!s->coder) {
        // A client source has no file: its states arrive one by one and live in a
        // coder of its own, which the renderer frees with the source.
        // Sources made from the server's source info have one already.
        if (renderer_->BindInStreamCoder(e->sourceIndex) < 0) {
            static std::atomic<std::uint64_t> n{0};
            ThrottledError(n, 1000,
                           fmt::format("_KqStreaming::UseRAGeometryDataMessage: Failed to fetch the client-side coder "
                                       "mapped to from client-side entity #{}  (server-side entity #{}) - cannot store "
                                       "RA data.",
                                       clientEntity, v.key.pos.entityId));
            return -1;
        }
    }
    // The header's sizes must describe the bytes that came with them before the coder
    // cuts them into blocks.
    // (The headers are packed: their fields are read by value.)
    const std::int32_t texelsDecoded = v.tsegm.decodedSize;
    // Texels must match the decoded size exactly: 4096 bytes need a decodedSize of 4096. A
    // negative decodedSize counts as 0 and so fits only a state without texels. The test stands
    // before GetOrAlloc, so a refused state leaves no timeline or state record behind.
    if (!v.tsegm.IsConsistent() || std::int64_t(v.texelBytes) != std::int64_t(std::max(0, texelsDecoded)) ||
        !v.geom.IsConsistent(std::int32_t(v.gelmBytes))) {
        static std::atomic<std::uint64_t> n{0};
        ThrottledError(n, 1000,
                       fmt::format("_KqStreaming::UseRAGeometryDataMessage: Dropped a render-atom state of server "
                                   "entity #{} whose headers do not describe its {}B + {}B of data",
                                   v.key.pos.entityId, v.texelBytes, v.gelmBytes));
        return -1;
    }
    Coder& coder = *s->coder;
    // The last argument is -1 here and in _UseRARemoveRASTData. Both must build the position the
    // same way, or a removal would look for a different timeline than the one filled here.
    Coder::_RAtomPos pos(v.key.pos[0], v.key.pos[1], v.key.pos[2], v.key.pos.level, -1);
    const std::int32_t ratl = coder.GetOrAlloc(pos);
    if (ratl < 0) {
        kqlog::Legacy(TLogColor::LightRed, "Error: _KqStreaming::UseRAGeometryDataMessage: Failed to get or allocate "
                                           "RATL.\n");
        return -1;
    }
    // A hit means the node was received before: its record is reused and refilled in place. A miss
    // adds a new record below. Either way st is the index that the rest of the method works on.
    std::int32_t st = FindState(coder, ratl, v.key.start);
    // The sibling-index encoding of the state's gelms (the geometry flag byte's high four
    // bits): a new state takes the renderer's grouping at receipt, a replaced one keeps
    // its own. Only the plain and the grouped form are ever written here (the high
    // nibble's heap forms would make the renderer look for a heap block there is not).
    std::uint8_t form = ENCODING_NONE;
    // The old form has to be read at this point, because further down the geometry header is
    // overwritten with the sender's and the stored flag is lost.
    if (st >= 0) {
        if (const Coder::_RAtomStateRec* old = coder.GetState(ratl, st);
            old && old->geom.h.GetBlockEncoding() == GELM_SIB_RA_GROUPING)
            form = GELM_SIB_RA_GROUPING;
        // The release below writes a note meant for a server's own states.
        static std::atomic<bool> noted{false};
        if (!noted.exchange(true))
            kqlog::Legacy(TLogColor::LightYellow, "Ignore the following Note (applies to server, not client): ");
        // The old bytes go before the new ones are inserted. The record itself stays in its
        // timeline, so st remains valid for the GetState call below.
        coder._ReleaseRAtomStateStorableData(ratl, st, false);
    } else {
        form = renderer_->Grouping() >= 1 ? GELM_SIB_RA_GROUPING : ENCODING_NONE;
        YQVVStateRecord rec;
        rec.start = v.key.start;
        rec.end = v.key.end;
        rec.tsegm = v.tsegm;
        rec.geom = v.geom;
        rec.geomDecodedSize = std::int32_t(v.gelmBytes);
        // Only the headers and the range enter the timeline here. The texels and gelms follow
        // through InsertFromBuffer, and until then the record describes data that it does not hold
        // yet.
        st = coder.AddRAtomStateHeader(255, ratl, rec);
        if (st < 0) {
            kqlog::Legacy(TLogColor::LightRed, "Error: _KqStreaming::UseRAGeometryDataMessage: Failed to add RAST to "
                                               "RATL.\n");
            return -1;
        }
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) {
            const char* name = renderer_->Grouping() >= 1 ? "BlockEncoding::GELM_SIB_RA_GROUPING"
                                                          : "BlockEncoding::ENCODING_NONE";
            YQ_LOG_INFO("_KqStreaming::UseRAGeometryDataMessage: RAST gelms sibIdx encoding: {}", name);
            kqlog::Legacy(TLogColor::Grey,
                          std::string("_KqStreaming::UseRAGeometryDataMessage: RAST gelms sibIdx encoding: ") + name +
                              "\n");
        }
    }
    // Fetched by index only after the add or release above, so no record pointer from before that
    // change is used.
    Coder::_RAtomStateRec* state = coder.GetState(ratl, st);
    if (!state) return -1;
    state->tsegm.h = v.tsegm;
    // Keeps the low four bits of the flag byte and clears the high four: 0x41 becomes 0x01. v
    // stays untouched, so the sender's original flag can still be read from it.
    state->tsegm.h.encoding &= 0x0F;
    state->geom.h = v.geom;
    // The stored flag says plain until the grouping has been settled further down.
    // EncodeRAtomSiblingIdx therefore starts from a header that does not already claim the grouped
    // form.
    state->geom.h.encoding &= 0x0F;
    state->geom.decodedSize = std::int32_t(v.gelmBytes);
    // An empty part is skipped, so a state may have texels without gelms or the reverse. The
    // geometry is inserted only if the texels went in, and a failure of either releases both, so
    // no half-filled state is kept.
    if ((v.texelBytes > 0 && state->tsegm.InsertFromBuffer(coder.Pool(), v.texels, std::int64_t(v.texelBytes), false) < 0) ||
        (v.gelmBytes > 0 && state->geom.InsertFromBuffer(coder.Pool(), v.gelms, std::int64_t(v.gelmBytes), false) < 0)) {
        // The record stays in the timeline without its bytes; a later message for the same start
        // finds it and fills it again.
        coder._ReleaseRAtomStateStorableData(ratl, st, false);
        static std::atomic<std::uint64_t> n{0};
        ThrottledError(n, 1000,
                       fmt::format("_KqStreaming::UseRAGeometryDataMessage: The coder could not store {}B of render-atom "
                                   "data of server entity #{}",
                                   v.texelBytes + v.gelmBytes, v.key.pos.entityId));
        return -1;
    }
    // Gelms the sender did not group yet are grouped here, as a client's own loads do,
    // so that the flag byte tells the truth about the stored bytes.
    if (form == GELM_SIB_RA_GROUPING) {
        // Tests the sender's flag in v, since the copy in the state was masked above. If the gelms
        // arrived grouped, only the flag is restored: with a grouping code of 4, a low half of 1
        // gives 0x41. Otherwise the gelms are encoded here, provided the renderer uses grouping at
        // the moment.
        if ((v.geom.encoding >> 4) == GELM_SIB_RA_GROUPING)
            state->geom.h.encoding = std::uint8_t(state->geom.h.encoding | (GELM_SIB_RA_GROUPING << 4));
        else if (renderer_->Grouping() >= 1 &&
                 coder.EncodeRAtomSiblingIdx(ratl, st, renderer_->Grouping(), EncodingSibIdxMode::ENCODE_AND_ADD_NEW,
                                             nullptr) < 0) {
            // The bytes are already stored when the encoding fails, so they must be given back
            // before the state is refused.
            coder._ReleaseRAtomStateStorableData(ratl, st, false);
            static std::atomic<std::uint64_t> n{0};
            ThrottledError(n, 1000,
                           fmt::format("_KqStreaming::UseRAGeometryDataMessage: Could not encode the sibling indices "
                                       "of a render-atom state of server entity #{}",
                                       v.key.pos.entityId));
            return -1;
        }
    }
    // Set last. The failing returns above all come before it, so this call does not mark a state
    // as loaded whose bytes or encoding are incomplete.
    state->dataLoaded = 1;
    static std::atomic<std::uint64_t> formats{0};
    if (kqlog::FirstThenEvery(formats, 10000))
        kqlog::Legacy(TLogColor::Grey, std::string("_KqStreaming::UseRAGeometryDataMessage: RAST TSegm format is ") +
                                           GetSampleFormatName(v.tsegm.sampleFormat, false) + "\n");
    return 0;
}

// Brings both message kinds to one plain payload, checks the sizes in it and hands it to the
// renderer, which comes back through StoreReceivedState. The payload pointer refers either to the
// message itself or to msgDecomprBuff, so it is good only until that buffer is used again.
void _KqStreaming::UseRAGeometryDataMessage(std::int64_t sender, const MsgHeader& h, const std::uint8_t* message) {
    const std::uint8_t* p = message + kHeaderBytes;
    std::uint32_t length = h.length;
    // For a compressed message the header's hint is the size after decompression; it replaces the
    // length, so the checks below apply to the plain bytes in both cases. A failed decompression
    // ends the method without a refusal being counted here.
    if (h.kind == RA_COMPR_DATA) {
        // No hint test of its own: a hint of 0 fails in the decompression.
        if (DecompressMessageData(p, h.length, h.hint, maxRenderAtomPayload) != 0) return;
        p = msgDecomprBuff.data();
        length = h.hint;
    }
    // The sizes are the sender's: both data lengths must be non-negative and lie inside
    // the payload, and data of a length needs a block size to be stored in.
    // One throttle per reason, so a flood of one fault does not hide another.
    const auto drop = [&](int reason, const char* why) {
        // The reason picks the throttle counter in renderDataRefusals. A new reason needs an index
        // of its own within that array, or it would share its throttle with another one.
        ThrottledError(renderDataRefusals[reason], 100,
                       fmt::format("_KqStreaming::UseRAGeometryDataMessage: Dropped render-atom data of {}B from sender "
                                   "{}: {}",
                                   length, sender, why));
    };
    // The order of these tests matters: each one makes the next read possible. The fixed part must
    // be there before L1 is read at byte 40, and L1 must be checked before it is used to find L2.
    if (length > maxRenderAtomPayload) return drop(0, "larger than this process takes");
    if (length < YQRendVolume::kRAPayloadFixedBytes) return drop(1, "shorter than its fixed part");
    const std::int64_t L1 = ReadI32(p + 40);
    // The sums are made in 64 bits, so a length near the 32-bit maximum cannot wrap round to a
    // small number and pass.
    if (L1 < 0 || 64 + L1 > std::int64_t(length)) return drop(2, "texture data length outside the payload");
    // The texels lie between the two headers and shift all that follows. With L1 = 100 the
    // geometry header starts at byte 144, L2 is read at 160 and the gelms start at 164; an L2 of
    // 200 then needs a payload of at least 364 bytes.
    const std::int64_t L2 = ReadI32(p + 60 + L1);
    if (L2 < 0 || 64 + L1 + L2 > std::int64_t(length)) return drop(3, "geometry data length outside the payload");
    const std::uint8_t* th = p + 28;
    const std::uint8_t* gh = p + 44 + L1;
    // The division rounds down, so small header values can give 0 as well as a zero field: 2 * 1 *
    // 3 / 8 is 0, while 4 * 4 * 4 / 8 is 8.
    const std::int64_t tsegmBlock = std::int64_t(th[0]) * th[1] * th[4] / 8;
    std::uint16_t gcount;
    // Copied rather than read through a pointer, since an odd L1 puts the geometry header at an
    // odd address.
    std::memcpy(&gcount, gh + 2, 2);
    const std::int64_t gchunkBlock = std::int64_t(gcount) * gh[6];
    // A block size of 0 is refused only if that part has data. A state with an empty part may
    // leave the matching header fields at 0.
    if ((L1 > 0 && tsegmBlock == 0) || (L2 > 0 && gchunkBlock == 0)) return drop(4, "a block size of 0");
    // Tested after the checks, so malformed messages are counted and logged even while no renderer
    // is attached.
    if (!renderer_) return;
    // The renderer checks that the sizes fill the payload exactly, translates the entity,
    // forgets the node's cached status, stores the state and applies the child marks.
    renderer_->ReceiveRenderAtomData(p, length);
}

// Takes the 24 position bytes of one record: three coordinates at 0, 4 and 8, the level at 12, the
// server's entity number at 14, and the time range at 16 and 20. No length is passed, so the
// caller must guarantee all 24 bytes. Returns 0 when a state was released, otherwise -1.
std::int32_t _KqStreaming::_UseRARemoveRASTData(const std::uint8_t* posBytes) {
    if (!renderer_) return -1;
    RASTKey key;
    for (int a = 0; a < 3; ++a) key.pos[a] = ReadI32(posBytes + 4 * a);
    // The level is signed: a byte of 0xFF is read as -1, not 255.
    key.pos.level = std::int8_t(posBytes[12]);
    std::memcpy(&key.pos.entityId, posBytes + 14, 2);
    key.start = ReadI32(posBytes + 16);
    key.end = ReadI32(posBytes + 20);
    // 0xffff stands for no entity and is not looked up in the map. It takes the same path as a
    // number without a client counterpart.
    const std::int32_t client = key.pos.entityId == 0xffff ? -1 : renderer_->streaming.entityMap.Get(key.pos.entityId);
    if (client < 0) {
        static std::atomic<std::uint64_t> n{0};
        ThrottledError(n, 1000,
                       fmt::format("_KqStreaming::_UseRARemoveRASTData: Cannot match a server-side yqvv_rend entity #{} "
                                   "to a client-side one.",
                                   key.pos.entityId));
        return -1;
    }
    YQRendVolume::_Entity* e = renderer_->GetEntity(client);
    YQRendVolume::_Source* s = e ? renderer_->GetSource(e->sourceIndex) : nullptr;
    if (!s || !s->coder) {
        static std::atomic<std::uint64_t> n{0};
        ThrottledError(n, 1000,
                       fmt::format("_KqStreaming::_UseRARemoveRASTData: Failed to fetch the client-side coder mapped to "
                                   "from client-side entity #{}  (server-side entity #{}) - cannot store RA data.",
                                   client, key.pos.entityId));
        return -1;
    }
    (void)renderer_->ForgetReceivedNode(key, true);
    Coder& coder = *s->coder;
    const Coder::_RAtomPos pos(key.pos[0], key.pos[1], key.pos[2], key.pos.level, -1);
    // Here the position is only looked up, while storing uses GetOrAlloc: a removal for a position
    // that was never received has no need of a new timeline.
    const std::int32_t ratl = coder.FindTimeline(pos);
    // The client keeps every state as [0, 1) of its position.
    const std::int32_t st = ratl >= 0 ? FindState(coder, ratl, key.start < 0 ? -1 : 0) : -1;
    // Reached with -1 if the timeline or the state is missing. The server's start is not searched
    // for as such: a start of 37 is looked up as 0, and a negative one makes FindState return the
    // first state.
    if (st < 0) {
        static std::atomic<std::uint64_t> n{0};
        // The throttle is asked before the text is formatted, so the suppressed warnings cost next
        // to nothing.
        if (kqlog::FirstThenEvery(n, 5000))
            kqlog::Legacy(TLogColor::LightYellow,
                          ratl < 0 ? fmt::format("Warning: _KqStreaming::_UseRARemoveRASTData: YQVV RATL #{} not found.\n",
                                                 ratl)
                                   : fmt::format("Warning: _KqStreaming::_UseRARemoveRASTData: YQVV RAST #{}/time_range="
                                                 "({},{}) not found in RATL #{}.\n",
                                                 st, key.start, key.end, ratl));
        return -1;
    }
    coder._ReleaseRAtomStateStorableData(ratl, st, true);
    return 0;
}

// ------------------------------------------------------------------ server

// ------------------------------------------------------------------ the frame's cache

void _KqStreaming::CompressedRACache::SetCapacity(std::int32_t n) {
    // The new limit must be set first, since the loop and ClearFrame both work from it. Entries
    // beyond it give their memory back, the others are only emptied. A count of -3 becomes 0,
    // which turns the cache off: Find then returns null and Store returns false.
    usable = std::clamp(n, 0, kEntries);
    for (std::int32_t e = usable; e < kEntries; ++e) ReleaseEntry(e);
    ClearFrame();
}

// Has to run between frames. Find compares positions and not contents, so an entry left from an
// earlier frame would be sent again in place of the node's newer data. Entries beyond the usable
// ones need no clearing, as SetCapacity has released them.
void _KqStreaming::CompressedRACache::ClearFrame() {
    for (std::int32_t e = 0; e < usable; ++e) {
        Entry& x = entries[e];
        x.used = 0;
        x.kind = INVALID;
        x.length = 0;
        x.hint = 0;
        x.data.clear(); // the memory stays for the next frame
    }
}

void _KqStreaming::CompressedRACache::ReleaseEntry(std::int32_t e) {
    if (e < 0 || e >= kEntries) return;
    Entry& x = entries[e];
    x.used = 0;
    x.kind = INVALID;
    x.length = 0;
    x.hint = 0;
    // Swapping with an empty temporary frees the memory; clear() would keep the capacity, which is
    // what ClearFrame wants and this method does not.
    std::vector<std::uint8_t>().swap(x.data);
}

void _KqStreaming::CompressedRACache::ReleaseAll() {
    // Runs over the whole array and leaves the usable count alone, so the cache can be filled
    // again without another SetCapacity.
    for (std::int32_t e = 0; e < kEntries; ++e) ReleaseEntry(e);
}

std::uint64_t _KqStreaming::CompressedRACache::GetMemoryUsage() const {
    std::uint64_t bytes = 0;
    // Adds up capacities, not sizes: memory that emptied entries hold on to between frames is
    // counted too.
    for (std::int32_t e = 0; e < usable; ++e) bytes += entries[e].data.capacity();
    return bytes;
}

const _KqStreaming::CompressedRACache::Entry* _KqStreaming::CompressedRACache::Find(const std::uint8_t key[24]) const {
    // The used flag is tested before the key because ClearFrame leaves the old key bytes in place.
    // The returned pointer is good until its entry is cleared or released.
    for (std::int32_t e = 0; e < usable; ++e)
        if (entries[e].used && std::memcmp(entries[e].key, key, 24) == 0) return &entries[e];
    return nullptr;
}

// Puts the bytes into the first free entry and returns false if there is none; nothing is evicted
// within a frame. Duplicate keys are not looked for, so the caller must have tried Find first.
bool _KqStreaming::CompressedRACache::Store(const std::uint8_t key[24], std::int16_t kind, std::uint32_t hint,
                                            const std::uint8_t* data, std::uint32_t length) {
    for (std::int32_t e = 0; e < usable; ++e) {
        Entry& x = entries[e];
        if (x.used) continue;
        try {
            x.data.assign(data, data + length);
        } catch (const std::bad_alloc&) {
            return false; // nothing cached: each client's copy is made on its own
        }
        // The entry is marked as used only after the copy succeeded. If the allocation throws, the
        // entry still counts as free and Find does not see it.
        x.used = 1;
        x.kind = kind;
        x.length = length;
        x.hint = hint;
        std::memcpy(x.key, key, 24);
        return true;
    }
    return false;
}

// ------------------------------------------------------------------ server

void _KqStreaming::ReportUnsentRenderAtom(const ClientSyncAction& action,
                                          const YQRendVolume::RAPayloadLookup& found) {
    using L = YQRendVolume::RAPayloadLookup;
    const std::uint32_t entity = action.rast.pos.entityId;
    const std::string state =
        fmt::format("RAST #{}/time_range=({},{})", found.state, action.rast.start, action.rast.end);
    std::string text;
    // Faults other than kReleased are logged each time they occur. kReleased returns early behind
    // a throttle of its own, and a fault without a case writes nothing.
    switch (found.fault) {
    case L::kNoEntity: text = fmt::format("Warning: YQVV entity #{} not found in yqvv_rend.\n", entity); break;
    case L::kNoSource: text = fmt::format("Warning: YQVV source #{} not found in yqvv_rend.\n", found.source); break;
    case L::kNoCoder:
        text = fmt::format("Warning: YQVV source #{} not associated with a coder.\n", found.source);
        break;
    case L::kNoTimeline:
        text = fmt::format("_KqStreaming::SendYQVVRASTData: Warning: YQVV RATL #{} in entity #{} coder not found.\n",
                           found.timeline, entity);
        break;
    case L::kNoState:
        text = fmt::format("Warning: _KqStreaming::SendYQVVRASTData: YQVV {} not found in RATL #{}.\n", state,
                           found.timeline);
        break;
    case L::kTSegmFailed: text = "Warning: YQVV " + state + " tsegm data serialization failed.\n"; break;
    case L::kGeometryFailed: text = "Warning: YQVV " + state + " geometry data serialization failed.\n"; break;
    case L::kNoMemory: text = "Warning: YQVV " + state + " payload could not be held (out of memory).\n"; break;
    case L::kReleased: {
        // A state without data is not sent: an empty state would wipe what the client has.
        static std::atomic<std::uint64_t> n{0};
        if (kqlog::FirstThenEvery(n, 10000))
            kqlog::Legacy(TLogColor::LightYellow,
                          "_KqStreaming::SendYQVVRASTData: Data seems to have been released, which doesn't seem to be "
                          "fine on server when just being poked by the renderer logic a moment ago (in the Load "
                          "rendering phase)\n");
        return;
    }
    default: return;
    }
    kqlog::Legacy(TLogColor::LightYellow, text);
}

// Sends one node's state to one client, from the frame's cache if another client already caused
// the bytes to be made, otherwise by packing and compressing them now. Returns the message's size,
// or -1 if nothing went out. SendYQVVStuff ignores the result and moves on, so a failed state is
// not tried again from the queue.
std::int64_t _KqStreaming::SendYQVVRASTData(std::int32_t slot, const ClientSyncAction& action, SendBacklog* backlog) {
    if (!renderer_ || slot < 0 || slot >= kClientSlots) return -1;
    ClientRecord& record = clients[slot];
    if (!server_ || !record.HasClient()) return -1;
    // The cache pays only when a state goes to several clients in one frame.
    const bool shared = connectedClients.count > 1;
    // EncodeMarkAction writes a full record, so the buffer has that size although the cache
    // compares only the first 24 bytes. Neither the client nor the action's code is part of them,
    // which lets a second client find what was stored for the first.
    std::uint8_t key[YQRendVolume::kMarkActionBytes];
    YQRendVolume::EncodeMarkAction(action.rast, 0, key); // its first 24 bytes are the position
    CompressedRACache& cache = compressedRACache;
    const auto countAndReport = [&](bool hit, std::uint32_t bytes) {
        (hit ? cache.hits : cache.misses) += 1;
        (hit ? cache.hitBytes : cache.missBytes) += bytes;
        const std::int64_t nowMs = frameNow / 1000;
        // The smallest value means nothing was printed yet. It must be tested before the
        // subtraction, which would overflow with it. After that at most one line is printed per
        // 3000 ms of frame time.
        if (cache.lastRatioPrintMs != std::numeric_limits<std::int64_t>::min() &&
            nowMs - cache.lastRatioPrintMs < 3000)
            return;
        cache.lastRatioPrintMs = nowMs;
        // The totals are not reset between prints, so the ratio covers the whole time since they
        // were last cleared: 30 hits and 10 misses print as 75%.
        const double msgs = double(cache.hits) * 100.0 / double(std::max<std::uint64_t>(cache.hits + cache.misses, 1));
        const double data =
            double(cache.hitBytes) * 100.0 / double(std::max<std::uint64_t>(cache.hitBytes + cache.missBytes, 1));
        kqlog::Legacy(TLogColor::Grey, fmt::format("SendYQVVRASTData: Cache hit ratio: messages={} ({:.6f}%) data={}B "
                                                   "({:.6f}%)\n",
                                                   cache.hits, msgs, cache.hitBytes, data));
    };
    MsgHeader h;
    h.time = frameNow;
    if (shared) {
        // A hit skips the packing and the compression. Kind, length and hint must come from the
        // entry along with its bytes, since they tell the receiver whether and to what size to
        // decompress.
        if (const CompressedRACache::Entry* e = cache.Find(key)) {
            h.index = nextSentMsgIdx++; // render-atom data takes two indices
            h.kind = e->kind;
            h.length = e->length;
            h.hint = e->hint;
            countAndReport(true, e->length);
            if (!SendHeaderAndBody(&record, h, e->data.data(), backlog)) return -1;
            return std::int64_t(MessageSize(h.length));
        }
    }
    // A scratch buffer shared with SendFixedUpdateEntityStatesTo. Its contents last only until
    // either method runs again, so they must be sent or cached before returning.
    std::vector<std::uint8_t>& payload = raPayload_;
    payload.clear();
    YQRendVolume::RAPayloadLookup found;
    const bool written = renderer_->WriteRAPayload(action, payload, &found);
    if (found.state >= 0) {
        static std::atomic<std::uint64_t> formats{0};
        if (kqlog::FirstThenEvery(formats, 10000))
            kqlog::Legacy(TLogColor::Grey, std::string("_KqStreaming::SendYQVVRASTData: RAST TSegm format is ") +
                                               GetSampleFormatName(std::uint32_t(found.sampleFormat), false) + "\n");
    }
    if (!written) {
        ReportUnsentRenderAtom(action, found);
        return -1;
    }
    const std::uint32_t length = std::uint32_t(payload.size());
    ReportSiblingEncoding(payload.data(), length);
    const CompressedPayload c = CompressPayload(RA_UNCOMPR_DATA, payload.data(), length, cctx_, zstdLevel,
                                                CompressionPath::RENDER_ATOM, comprOut_);
    ReportRenderAtomCompression(length, c);
    // The index is taken only once the payload exists, so a state that could not be packed uses up
    // no message index.
    h.index = nextSentMsgIdx++;
    h.kind = c.kind;
    h.length = c.length;
    h.hint = c.hint;
    // The body must match the length and kind just copied from c: either the compressed bytes or,
    // when compression failed or did not pay, the payload as it was packed.
    const std::uint8_t* body = c.compressed ? comprOut_.data() : payload.data();
    // Storing comes before sending, so the other clients profit even if this client's send fails.
    // A full cache is no error; it just means that the next client's copy is packed again.
    if (shared) {
        (void)cache.Store(key, h.kind, h.hint, body, h.length);
        countAndReport(false, h.length);
    }
    if (!SendHeaderAndBody(&record, h, body, backlog)) return -1;
    return std::int64_t(MessageSize(h.length));
}

void _KqStreaming::ReportSiblingEncoding(const std::uint8_t* p, std::uint32_t length) {
    if (length < YQRendVolume::kRAPayloadFixedBytes) return;
    const std::int64_t L1 = ReadI32(p + 40);
    // This also covers the flag byte read below: it lies at 55 + L1, inside the 64 + L1 bytes
    // required here.
    if (L1 < 0 || 64 + L1 > std::int64_t(length)) return;
    // The geometry header's flag byte: its high four bits are the sibling-index encoding.
    const std::int32_t encoding = p[44 + L1 + 11] >> 4;
    if (encoding == sibEncodingReport.last) return;
    const double t = yq::GetAppTime();
    // The first report goes out at once; later changes must wait 0.05 * n. A change that comes too
    // early is not remembered and is compared anew with the next state.
    if (sibEncodingReport.last != -1 && t - sibEncodingReport.time < 0.05 * double(sibEncodingReport.n)) return;
    sibEncodingReport.last = encoding;
    sibEncodingReport.time = t;
    // Each report lengthens the wait for the next by a fifth: with n at 100 a change waits 5, then
    // with 120 it waits 6. The division is an integer one, so an n below 5 does not grow.
    sibEncodingReport.n += sibEncodingReport.n / 5;
    const char* name = encoding == 4 ? "BlockEncoding::GELM_SIB_RA_GROUPING" : "BlockEncoding::ENCODING_NONE";
    kqlog::Legacy(TLogColor::Grey,
                  std::string("_KqStreaming::SendYQVVRASTData: Outgoing RAST gelms sibIdx encoding: ") + name + "\n");
    YQ_LOG_INFO("_KqStreaming::SendYQVVRASTData: Outgoing RAST gelms sibIdx encoding: {}", name);
}

void _KqStreaming::ReportRenderAtomCompression(std::uint32_t length, const CompressedPayload& c) {
    // Nothing is logged when compression was not attempted. Otherwise there are three outcomes: it
    // failed, it was used, or it worked but saved too little, in which case the plain bytes are
    // sent.
    if (!c.tried) return;
    // Compressed size as a share of the original: 2000 bytes down to 500 print as 25.0%, so lower
    // is better. The max guards against an empty payload.
    const double ratio = double(c.result) * 100.0 / double(std::max<std::uint32_t>(length, 1));
    if (c.failed) {
        static std::atomic<std::uint64_t> n{0};
        if (kqlog::FirstThenEvery(n, 1000))
            kqlog::Legacy(TLogColor::LightYellow,
                          fmt::format("Warning: _KqStreaming::SendYQVVRASTData: ZSTD compression failed with source data "
                                      "size={} and max compressed data size={}.\n",
                                      length, c.limit));
    } else if (c.compressed) {
        const std::int64_t nowMs = frameNow / 1000;
        if (lastRACompressionPrintMs == std::numeric_limits<std::int64_t>::min() ||
            nowMs - lastRACompressionPrintMs >= 3000) {
            lastRACompressionPrintMs = nowMs;
            kqlog::Legacy(TLogColor::Grey, fmt::format("_KqStreaming::SendYQVVRASTData: RAST compressed from {}B to {}B "
                                                       "(ratio={:.1f}%).\n",
                                                       length, c.result, ratio));
        }
    } else {
        static std::atomic<std::uint64_t> n{0};
        if (kqlog::FirstThenEvery(n, 1000))
            kqlog::Legacy(TLogColor::Grey, fmt::format("_KqStreaming::SendYQVVRASTData: RAST compressed poorly from {}B "
                                                       "to {}B (ratio={:.1f}%) - sending non-compressed.\n",
                                                       length, c.result, ratio));
    }
}

bool _KqStreaming::MakeEntityDynamicsRecord(const ClientRecord& record, std::int32_t entity, bool perTick,
                                            std::uint8_t* out) {
    // The renderer fills the record, then the flag word at byte 8 is adjusted for this client. The
    // own-entity bit depends on the client, so a finished record must not be reused for another
    // one. If the renderer has no such entity, the counter does not advance.
    if (!renderer_ || !renderer_->WriteEntityDynamicsRecord(entity, perTick, out)) return false;
    constexpr std::uint32_t kOwn = YQRendVolume::DynamicsRecord::kOwnEntity;
    constexpr std::uint32_t kPerTick = YQRendVolume::DynamicsRecord::kPunchThrough;
    constexpr std::uint32_t kCountBits = 0x3FFu << 5;
    std::uint32_t flags = 0;
    std::memcpy(&flags, out + 8, 4);
    // Bit 1 is also the server's camera-follow mark of its own user's vehicle, which
    // the world scene keeps in the block and clients follow: it stays as the block has it.
    flags &= ~(kPerTick | kCountBits);
    // Ten bits of counter go into bits 5 to 14: a count of 1025 is stored as 1, giving 0x20. One
    // counter serves all clients, so the numbers that a single client sees can have gaps.
    flags |= (dynamicsRecordCounter++ & 0x3FFu) << 5;
    if (perTick) flags |= kPerTick;
    if (record.ownEntityFlag != 0 && record.ownEntityId == entity) flags |= kOwn;
    std::memcpy(out + 8, &flags, 4);
    return true;
}

// Sends the per-tick transforms and dynamics ahead of the frame's own pass, client by client. The
// other queued actions stay where they are for SendYQVVStuff.
void _KqStreaming::SendFixedUpdateEntityStates(bool carrier) {
    if (!server_ || !renderer_) return;
    for (std::int32_t s = 0; s < kClientSlots; ++s)
        if (clients[s].HasClient()) SendFixedUpdateEntityStatesTo(s, carrier);
}

void _KqStreaming::SendFixedUpdateEntityStatesTo(std::int32_t slot, bool carrier) {
    if (!renderer_ || slot < 0 || slot >= kClientSlots || !clients[slot].HasClient()) return;
    // A reference into the renderer's own queue. Entries are only marked here, not erased, so the
    // indices stay valid during the loop; SendYQVVStuff drops them later.
    std::vector<ClientSyncAction>& q = renderer_->streaming.slots[slot].actions;
    const std::size_t n = q.size();
    std::vector<std::uint8_t>& list = raPayload_;
    std::size_t i = 0;
    while (i < n) {
        const std::int32_t code = q[i].kind;
        if (code != YQRendVolume::kActionEntityTransformPT && code != YQRendVolume::kActionEntityDynamicsPT) {
            ++i;
            continue;
        }
        const bool transforms = code == YQRendVolume::kActionEntityTransformPT;
        const std::size_t bytes = transforms ? YQRendVolume::kEntityTransfBytes : YQRendVolume::kEntityDynamicsBytes;
        const std::size_t max = transforms ? kTransformsPerMessage : kDynamicsPerMessage;
        list.clear();
        std::size_t records = 0;
        // One message holds one kind of record, so the run ends at the first entry of another kind
        // or at the message's limit. The entry that started the run matches by definition, so each
        // round takes at least one and the outer loop advances.
        while (i < n && records < max) {
            ClientSyncAction* x = &q[i];
            if (x->kind != code) break;
            const std::size_t at = list.size();
            // Room is made first and taken back if the renderer cannot write the record. Of three
            // entries whose second fails, the message carries two without a gap, yet all three are
            // marked as taken.
            list.resize(at + bytes);
            const bool written = transforms ? renderer_->WriteEntityTransformRecord(x->index, list.data() + at)
                                            : MakeEntityDynamicsRecord(clients[slot], x->index, true, list.data() + at);
            if (written)
                ++records;
            else
                list.resize(at);
            // Taken out of turn: the frame's pass skips it.
            x->kind = YQRendVolume::kActionTaken;
            ++i;
        }
        if (records > 0)
            SendYQVVMessage(clients[slot].gid, transforms ? REND_ENTITY_TRANSF_PT : REND_ENTITY_DYNAMICS_PT, list.data(),
                            std::uint32_t(list.size()), CompressionPath::GENERAL, nullptr, carrier);
    }
}

// In the layout that _UseRARemoveRASTData reads, these bytes give coordinates and a level of -1,
// entity 0xffff and a time range of 0 to 0. It writes 24 bytes, so the array must not be shorter
// than that.
void WriteFrameCompletedPayload(std::uint8_t (&out)[kFrameCompletedBytes]) {
    // Every field of the position set to none: receivers read only kind and index.
    std::memset(out, 0xFF, 16);
    out[13] = 0;
    std::memset(out + 16, 0, 8);
}

// Turns one client's queue into messages in the order in which it was filled. Only neighbouring
// entries of a matching kind share a message, so an entity's info queued before its transform is
// also sent before it.
void _KqStreaming::SendYQVVStuff(std::int32_t slot) {
    if (!renderer_ || slot < 0 || slot >= kClientSlots) return;
    ClientRecord& record = clients[slot];
    // The count is taken once: entries added while this pass runs are not sent by it.
    const std::int32_t n = renderer_->GetClientActionCount(slot);
    // The bytes of this pass queue up toward the client at its data limit: each
    // header carries the estimate of how long they take to leave.
    SendBacklog backlog(double(Now()) * 1e-6, double(record.flow.volume.limit));
    std::vector<std::uint8_t> list;
    // Packs the run of entries from `first` whose codes `accepts` takes, at most `max`
    // records of `bytes` each per message; returns the entries taken.
    const auto sendRun = [&](std::int32_t first, std::int16_t kind, std::size_t bytes, std::size_t max,
                             const auto& accepts, const auto& write) {
        std::int32_t i = first;
        list.clear();
        std::size_t records = 0;
        while (i < n && records < max) {
            // An entry already taken by the per-tick pass ends the run too, as no accepts function
            // takes its code. The main loop then steps over it and starts a new run.
            const ClientSyncAction* a = renderer_->GetClientAction(slot, i);
            if (!a || !accepts(a->kind)) break;
            const std::size_t at = list.size();
            list.resize(at + bytes);
            if (write(*a, list.data() + at))
                ++records;
            else
                list.resize(at); // the renderer no longer has it: nothing to tell
            ++i;
        }
        if (records > 0)
            SendYQVVMessage(record.gid, kind, list.data(), std::uint32_t(list.size()), CompressionPath::GENERAL,
                            &backlog);
        // Counts the entries taken, including those that could not be written. It is at least 1,
        // so the main loop cannot stand still on an entry.
        return std::max(i - first, 1);
    };
    std::int32_t i = 0;
    while (i < n) {
        const ClientSyncAction* a = renderer_->GetClientAction(slot, i);
        if (!a) break;
        const std::int32_t code = a->kind;
        switch (code) {
        case YQRendVolume::kActionTaken: ++i; break;
        case YQRendVolume::kActionRenderAtom:
            SendYQVVRASTData(slot, *a, &backlog);
            ++i;
            break;
        case YQRendVolume::kActionSourceInfo:
        case YQRendVolume::kActionRemoveSource:
            // Infos and removals of sources travel in the same list. Removing a source and then
            // announcing a new one under the same index thus keeps its order, where two separate
            // lists could swap them.
            i += sendRun(
                i, REND_SOURCE_INFO, YQRendVolume::kSourceInfoBytes, kSourcesPerMessage,
                [](std::int32_t k) { return k == YQRendVolume::kActionSourceInfo || k == YQRendVolume::kActionRemoveSource; },
                [&](const ClientSyncAction& x, std::uint8_t* out) {
                    // The flag tells the renderer which of the two the record is: true for an
                    // info, false for a removal.
                    return renderer_->WriteSourceInfoRecord(x.index, x.kind == YQRendVolume::kActionSourceInfo, out);
                });
            break;
        case YQRendVolume::kActionEntityInfo:
        case YQRendVolume::kActionRemoveEntity:
            i += sendRun(
                i, REND_ENTITY_INFO, YQRendVolume::kEntityInfoBytes, kEntityInfosPerMessage,
                [](std::int32_t k) { return k == YQRendVolume::kActionEntityInfo || k == YQRendVolume::kActionRemoveEntity; },
                [&](const ClientSyncAction& x, std::uint8_t* out) {
                    return renderer_->WriteEntityInfoRecord(x.index, x.kind == YQRendVolume::kActionEntityInfo, out);
                });
            break;
        case YQRendVolume::kActionEntityTransform:
        case YQRendVolume::kActionEntityTransformPT:
            // Plain and per-tick entries go out under different message kinds, so a run takes
            // exactly the code that started it. Per-tick entries arrive here only if
            // SendFixedUpdateEntityStatesTo has not taken them before.
            i += sendRun(
                i, code == YQRendVolume::kActionEntityTransform ? REND_ENTITY_TRANSF : REND_ENTITY_TRANSF_PT,
                YQRendVolume::kEntityTransfBytes, kTransformsPerMessage, [code](std::int32_t k) { return k == code; },
                [&](const ClientSyncAction& x, std::uint8_t* out) {
                    return renderer_->WriteEntityTransformRecord(x.index, out);
                });
            break;
        case YQRendVolume::kActionEntityDynamics:
        case YQRendVolume::kActionEntityDynamicsPT:
            i += sendRun(
                i, code == YQRendVolume::kActionEntityDynamics ? REND_ENTITY_DYNAMICS : REND_ENTITY_DYNAMICS_PT,
                YQRendVolume::kEntityDynamicsBytes, kDynamicsPerMessage, [code](std::int32_t k) { return k == code; },
                [&](const ClientSyncAction& x, std::uint8_t* out) {
                    return MakeEntityDynamicsRecord(record, x.index, code == YQRendVolume::kActionEntityDynamicsPT,
                                                    out);
                });
            break;
        case YQRendVolume::kActionFrameCompletion: {
            std::uint8_t done[kFrameCompletedBytes];
            WriteFrameCompletedPayload(done);
            // Sent as a message of its own at its place in the queue, after what was queued before
            // it.
            SendYQVVMessage(record.gid, FRAME_COMPLETED, done, sizeof done, CompressionPath::GENERAL, &backlog);
            ++i;
            break;
        }
        default:
            // Codes 9 to 14 may be mixed within one list, because each record carries its own code
            // along with the position. Codes with a case above do not get here.
            if (code >= 9 && code <= 14) {
                i += sendRun(
                    i, RA_ACTION_LIST, YQRendVolume::kMarkActionBytes, kActionsPerMessage,
                    [](std::int32_t k) { return k >= 9 && k <= 14; },
                    [](const ClientSyncAction& x, std::uint8_t* out) {
                        YQRendVolume::EncodeMarkAction(x.rast, std::uint32_t(x.kind), out);
                        return true;
                    });
                break;
            }
            kqlog::Legacy(TLogColor::LightRed,
                          "Error: _KqStreaming::SendYQVVStuff: Unknown action to be done/sent to client.\n");
            YQ_LOG_WARN("_KqStreaming::SendYQVVStuff: Unknown action to be processed/sent - this is a weird bug.");
            // An unknown code is stepped over and later dropped with the rest; otherwise the loop
            // would meet it again without end.
            ++i;
            break;
        }
    }
    // The entries leave the queue in one go after the loop, because erasing them earlier would
    // shift the indices that the loop and sendRun use.
    renderer_->DropClientActions(slot, std::size_t(std::min(i, n)));
    // Something is left if the loop stopped at a missing entry or if actions were added during the
    // pass. The warning is written once per process.
    if (renderer_->GetClientActionCount(slot) != 0) {
        static std::atomic<bool> once{false};
        if (!once.exchange(true)) {
            kqlog::Legacy(TLogColor::LightYellow, "\nWarning: _KqStreaming::SendYQVVStuff: Not all actions have been "
                                                  "processed/removed - how come that?\n\n");
            YQ_LOG_WARN("_KqStreaming::SendYQVVStuff: Not all actions have been processed/removed - how come that?");
        }
    }
}

void _KqStreaming::SendYQVVStuffToAllClients() {
    for (std::int32_t s = 0; s < kClientSlots; ++s)
        if (clients[s].HasClient()) SendYQVVStuff(s);
    // The statistics are optional and printed at most every 500 ms of frame time. The smallest
    // value again means not printed yet and is tested before the subtraction to avoid an overflow.
    if (!printServerSentPerSecond) return;
    const std::int64_t nowMs = frameNow / 1000;
    if (lastSentStatsPrintMs != std::numeric_limits<std::int64_t>::min() && nowMs - lastSentStatsPrintMs < 500) return;
    lastSentStatsPrintMs = nowMs;
    DebugPrintAllClientsDataStats(false, 100000.0f);
}

} // namespace kqstreaming
