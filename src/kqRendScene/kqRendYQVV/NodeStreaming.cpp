// A server's renderer streams render-atom states to its clients: the load phase lists
// the nodes each client should have, this pass turns them into per-client actions
// within each client's per-frame limits. A client takes the received data in: the
// node forgets what it had and the children code tells it about the node's children.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "Core/Thread/Logging.h"
#include "kqRendScene/RAtomRenderResources.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

namespace YQRendVolume {

namespace {

using Coder = _PrecompiledRAtomManag;

// Lowest byte first, independent of the machine, the same order as in the mark records.
void PutStreamU32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t GetStreamU32(const std::uint8_t* p) noexcept {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A missing timeline gives -1, and callers take any negative result as "no state at this time", so
// the two cases need no separate handling.
std::int32_t StateAtTime(Coder& coder, std::int32_t timeline, std::int32_t time) {
    const Coder::_RAtomTimeline* t = coder.GetTimeline(timeline);
    return t ? SortedRangeIndex::Find(*t, time) : -1;
}

// Scales the raw size by a factor chosen by sample format, for use against a client's byte budget.
// 10000 elements of 16 bytes plus 40000 decoded bytes make 200000, and format 1 turns that into
// 26000. The payload that WriteRAPayload builds has its own, exact size.
std::int64_t EstimatedSize(const Coder::_RAtomStateRec& s) {
    const double f = s.tsegm.h.sampleFormat == 0 ? 0.25 : s.tsegm.h.sampleFormat == 1 ? 0.13 : 0.43;
    // The product is formed in floating point, so large counts cannot overflow an integer. A
    // negative decoded size counts as nothing.
    const double raw = double(s.geom.h.bytesPerGElm) * double(s.geom.h.gelmCount) + double(std::max(0, s.tsegm.h.decodedSize));
    return std::int64_t(raw * f);
}

// Adds one state to running totals that StreamNodes reports. Negative counts in a header are taken
// as zero so that they cannot lower a total.
void Count(_YQVVRenderer::StreamTotals& t, const Coder::_RAtomStateRec& s, std::int64_t estimate) {
    ++t.rasts;
    t.gelms += s.geom.h.gelmCount;
    t.blocks += std::max<std::int16_t>(s.geom.h.gchunkCount, 0);
    t.tsegms += std::max<std::int16_t>(s.tsegm.h.count, 0);
    t.rawBytes += std::int64_t(s.geom.h.bytesPerGElm) * s.geom.h.gelmCount + std::max(0, s.tsegm.h.decodedSize);
    t.estimatedBytes += estimate;
}

std::string Grouped(std::int64_t v) { return TFmt::Int64(v, 0, '0', ','); }

}  // namespace

// Packs two bits per child, child 0 lowest: 0 for no usable data, 1 for empty, 2 for data without
// elements, 3 for data with elements. Child 0 empty and child 1 with elements gives 1 + 3 * 4 =
// 13. ApplyChildrenCode on the client reads the same values.
std::uint16_t MakeChildrenCode(const _RendYQVVGraphNode& n, const ChildGelmCount& ra) {
    std::uint16_t code = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint16_t v = 0;
        // The parent's empty bit wins over a child node that happens to exist, so the child's own
        // status is not consulted then.
        if (n.oct_empty() & (1u << i)) {
            v = 1;
        } else if (const _RendYQVVGraphNode* c = n.children[i]; c && IsDataStatus(c->status())) {
            v = ra(*c) > 0 ? 3 : 2;
        }
        code = std::uint16_t(code | v << (2 * i));
    }
    return code;
}

// --- payload --------------------------------------------------------------------------

bool DecodeRAPayload(const std::uint8_t* bytes, std::size_t size, RAPayloadView& out) noexcept {
    // This must come before the first read, and it also keeps the subtractions from size further
    // down from wrapping below zero.
    if (!bytes || size < kRAPayloadFixedBytes) return false;
    // The fields are gathered in a local view and copied out at the end, so the caller's view is
    // unchanged when the message is rejected.
    RAPayloadView v;
    for (int a = 0; a < 3; ++a) v.key.pos[a] = std::int32_t(GetStreamU32(bytes + 4 * a));
    v.key.pos.level = std::int8_t(bytes[12]);
    v.key.pos.entityId = std::uint16_t(bytes[14] | bytes[15] << 8);
    v.key.start = std::int32_t(GetStreamU32(bytes + 16));
    v.key.end = std::int32_t(GetStreamU32(bytes + 20));
    v.childrenCode = std::uint16_t(GetStreamU32(bytes + 24) & 0xffffu);
    // The header is copied as raw memory, since the message has no guaranteed alignment. Unlike
    // the fields above, it depends on both ends having the same struct layout and byte order.
    std::memcpy(&v.tsegm, bytes + 28, sizeof v.tsegm);
    const std::int64_t S = v.tsegm.decodedSize;
    // The sizes are the sender's claims: both must lie inside the message exactly.
    if (S < 0 || std::uint64_t(S) > size - kRAPayloadFixedBytes) return false;
    // The geometry part moves with the texel size. With 100 texel bytes, the texels take 44 to
    // 143, the geometry header starts at 144, its length is at 160 and the elements start at 164.
    const std::size_t at = 44 + std::size_t(S);
    std::memcpy(&v.geom, bytes + at, sizeof v.geom);
    const std::int64_t G = std::int32_t(GetStreamU32(bytes + at + 16));
    // The length must match exactly, so a message with bytes left over is refused just like one
    // that is too short.
    if (G < 0 || std::uint64_t(G) != size - kRAPayloadFixedBytes - std::uint64_t(S)) return false;
    // The texel and element pointers lead into the caller's message and own nothing. They are
    // valid only as long as that buffer is.
    v.texels = bytes + 44;
    v.texelBytes = std::size_t(S);
    v.gelms = bytes + at + 20;
    v.gelmBytes = std::size_t(G);
    out = v;
    return true;
}

namespace {

// 0, or the part that could not be written: -1 no memory, -2 the texel segments, -3 the
// geometry.
int EncodeRAPayload(const RASTKey& key, std::uint16_t childrenCode, const Coder::_RAtomStateRec& state,
                    TSizedAllocator& pool, std::vector<std::uint8_t>& out) {
    const std::int64_t S = std::max(0, state.tsegm.h.decodedSize);
    const std::int64_t G = std::int64_t(state.geom.h.gelmCount) * state.geom.h.bytesPerGElm;
    try {
        // Filling with zeros also covers the bytes that are not written below, such as the one at
        // offset 13, and removes what an earlier payload left in a reused vector.
        out.assign(kRAPayloadFixedBytes + std::size_t(S) + std::size_t(G), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::uint8_t* p = out.data();
    for (int a = 0; a < 3; ++a) PutStreamU32(p + 4 * a, std::uint32_t(key.pos[a]));
    p[12] = std::uint8_t(key.pos.level);
    p[14] = std::uint8_t(key.pos.entityId);
    p[15] = std::uint8_t(key.pos.entityId >> 8);
    // A client stores every state as the range [0, 1) of its position.
    PutStreamU32(p + 16, 0);
    PutStreamU32(p + 20, 1);
    PutStreamU32(p + 24, childrenCode);
    // The header is copied so that a negative size goes out as 0. DecodeRAPayload refuses a
    // negative size, and the number must match the bytes that follow.
    TSegmHeader th = state.tsegm.h;
    th.decodedSize = std::int32_t(S);
    std::memcpy(p + 28, &th, sizeof th);
    if (S > 0 && state.tsegm.SerializeTo(pool, p + 44, nullptr) != 0) return -2;
    std::memcpy(p + 44 + S, &state.geom.h, sizeof state.geom.h);
    // The element bytes get their own length field because DecodeRAPayload checks the message
    // against it and does not work the size out from the geometry header.
    PutStreamU32(p + 60 + S, std::uint32_t(G));
    // Here only a negative result counts as failure, while the texel call above fails on any
    // result other than zero.
    if (G > 0 && state.geom._SerializeTo(pool, p + 64 + S, nullptr, 0, state.tsegm.h.width, state.tsegm.h.height) < 0)
        return -3;
    return 0;
}

}  // namespace

// --- server -----------------------------------------------------------------------------

std::uint16_t _YQVVRenderer::MakeChildrenCode(const _RendYQVVGraphNode& n) {
    // The call needs its namespace, since the plain name would find this member function first. A
    // child without extended information counts as having no elements and so gets code 2, not 3.
    return YQRendVolume::MakeChildrenCode(n, [this](const _RendYQVVGraphNode& c) -> int {
        const _RAtomExtendedInfo* x = NodeRA(&c);
        return x ? x->gelmCount : 0;
    });
}

// True means there is geometry to send and that key and size are filled in. False means that a
// nosurf mark was queued instead and the node counts as streamed for this slot.
bool _YQVVRenderer::PrepareToStreamVVNode(int slot, _RendYQVVGraphNode* n, RASTKey& key, std::int64_t& size) {
    key = NodeKey(*n);
    size = 0;
    _Entity* e = GetEntity(n->entityId);
    _Source* s = e ? GetSource(e->sourceIndex) : nullptr;
    Coder::_RAtomStateRec* state = nullptr;
    if (s && s->coder) {
        const std::int32_t ratl = _GetNodeRATLIndex(*s, n);
        if (ratl >= 0) {
            // The state is chosen for the entity's current stream time and remembered in the node.
            // When there is no state at that time the node's index and times become -1; when the
            // node has no timeline at all they keep their old values.
            const std::int32_t st = StateAtTime(*s->coder, ratl, e->streamTime);
            state = st >= 0 ? s->coder->GetState(ratl, st) : nullptr;
            n->videoRangeIndex = state ? st : -1;
            n->dataTimeStart = state ? state->start : -1;
            n->dataTimeEnd = state ? state->end : -1;
        }
    }
    if (state) {
        // The action carries the state's own range, because WriteRAPayload finds the state again
        // by this start time. The payload itself is then written with the range [0, 1).
        key.start = state->start;
        key.end = state->end;
    }
    if (state && state->geom.h.gchunkCount > 0) {
        size = EstimatedSize(*state);
        Count(vvStreamTotals, *state, size);
        return true;
    }
    // A client keeps every state as the range [0, 1) of its position and looks its
    // marks up with that node key, so the mark carries [0, 1) whatever the state's range.
    QueueNosurfMark(NodeKey(*n), true, streaming.resendMarks != 0, 0);
    // The bit keeps StreamNodes from offering the node again in later frames. It is set for this
    // slot alone, although the mark above goes to all active clients; for another slot the mark is
    // then found in its table and, unless resending is on, not repeated.
    n->streamedToCamMask |= std::uint64_t{1} << slot;
    return false;
}

// Decides on the node's own element count, not on the coder's state. Elements mean the node is
// sent, even when the coder cannot tell its size, and no elements mean a nosurf mark, as in
// PrepareToStreamVVNode.
bool _YQVVRenderer::PrepareToStreamDBNode(int slot, _RendYQVVGraphNode* n, RASTKey& key, std::int64_t& size) {
    key = NodeKey(*n);
    size = 0;
    const _RAtomExtendedInfo* x = NodeRA(n);
    if (x && x->gelmCount > 0) {
        _Entity* e = GetEntity(n->entityId);
        _Source* s = e ? GetSource(e->sourceIndex) : nullptr;
        if (s && s->outCoder) {
            // The output coder is looked up by position and level and read at time 0, where
            // PrepareToStreamVVNode uses the entity's stream time.
            const std::int32_t ratl = s->outCoder->timelineMan.indexMap.Find(key.pos.Coords().data(), key.pos.level);
            const std::int32_t st = ratl >= 0 ? StateAtTime(*s->outCoder, ratl, 0) : -1;
            if (const Coder::_RAtomStateRec* state = st >= 0 ? s->outCoder->GetState(ratl, st) : nullptr) {
                size = EstimatedSize(*state);
                if (state->geom.h.gchunkCount > 0) Count(dbStreamTotals, *state, size);
                return true;
            }
        }
        // A fixed estimate lets the node go out all the same and still count towards the client's
        // byte budget. With size 0 such nodes would pass the budget unnoticed.
        size = 9999;
        if (ReportDueEvery(receiveReports_.lastDbSize, 30'000'000)) {
            LegacyLog()
                .PutColor(TLogColor::LightYellow)
                .PutText("Warning: _YQVVRenderer::PrepareToStreamDBNode(): cannot calculate RAST size - the RAST doesn't "
                         "seem to be in the out_stream_encoder - using a default of 10KB which is highly inaccurate!\n")
                .PutColor(TLogColor::Grey);
            YQ_LOG_WARN("_YQVVRenderer::PrepareToStreamDBNode(): cannot calculate RAST size - the RAST doesn't seem to "
                        "be in the out_stream_encoder - using a default of 10KB which is highly inaccurate!");
        }
        return true;
    }
    QueueNosurfMark(key, true, streaming.resendMarks != 0, 0);
    n->streamedToCamMask |= std::uint64_t{1} << slot;
    return false;
}

void _YQVVRenderer::StreamNodeToClient(int slot, _RendYQVVGraphNode* n, std::uint32_t priority, const RASTKey& key,
                                       std::int64_t size, std::uint64_t& bytes, std::int32_t& count) {
    ClientSlot* c = GetClientSlot(slot);
    if (!c || !c->HasStream()) return;
    // Priority 1 is urgent in any case, priority 2 only while urgentList2 is on. Urgent nodes
    // ignore both the byte budget and the upper count.
    const bool urgent = priority == 1 || (priority == 2 && urgentList2);
    // The first minRasts nodes go out whatever they weigh, so a small budget cannot starve a
    // client. With a minimum of 4, a maximum of 50 and a budget of 100000, the third node goes
    // even at 120000 bytes, while the tenth waits. The size is added after this test, so the last
    // node accepted can exceed the budget.
    if (count >= c->minRasts && !urgent && (bytes >= c->byteBudget || count >= c->maxRasts)) return;
    bytes += std::uint64_t(std::max<std::int64_t>(size, 0));
    count += 1;
    // Nothing about the entity reaches the client before the entity itself; a node
    // whose entity cannot be announced yet is offered again next frame.
    if (n->entityId >= 0 && GetEntity(n->entityId) && EnsureEntityInfoSent(slot, n->entityId) != 0) return;
    const std::uint16_t code = MakeChildrenCode(*n);
    ClientSyncAction a;
    a.kind = kActionRenderAtom;
    a.rast = key;
    // The children code is fixed now and travels in the action. WriteRAPayload later writes this
    // value, so the client hears the same thing that the tables below record, even if the children
    // have changed since.
    a.index = code;
    a.data = n;
    try {
        c->actions.push_back(a);
    } catch (const std::bad_alloc&) {
        // Neither the slot's marks nor the node's streamed bit change: the node is
        // offered again next frame.
        return;
    }
    // The slot's tables follow what the children code tells the client.
    try {
        // Repeats on the server what ApplyChildrenCode does on the client: code 1 leaves just the
        // empty mark, 2 just the nosurf mark, 0 and 3 neither. If the tables drifted apart from
        // the code, QueueMark would skip marks that the client lacks or repeat ones it has.
        for (int i = 0; i < 8; ++i) {
            const std::uint32_t v = code >> (2 * i) & 3u;
            RASTKey k = key;
            // The same child numbering as on the client, with unsigned arithmetic so that an
            // extreme position wraps instead of overflowing.
            k.pos[0] = std::int32_t(std::uint32_t(key.pos[0]) * 2u + std::uint32_t(i & 1));
            k.pos[1] = std::int32_t(std::uint32_t(key.pos[1]) * 2u + std::uint32_t(i >> 1 & 1));
            k.pos[2] = std::int32_t(std::uint32_t(key.pos[2]) * 2u + std::uint32_t(i >> 2 & 1));
            k.pos.level = std::int8_t(key.pos.level - 1);
            if (v == 1)
                c->emptyMarks.Add(k);
            else if (!c->emptyMarks.Empty())
                c->emptyMarks.Remove(k);
            if (v == 2)
                c->nosurfMarks.Add(k);
            else if (!c->nosurfMarks.Empty())
                c->nosurfMarks.Remove(k);
        }
    } catch (const std::bad_alloc&) {
        // A table that cannot grow only makes a later mark go out once more.
    }
    // Set only after the action is in the queue. A node held back by a limit, a missing
    // announcement or a lack of memory keeps its bit clear and is offered again.
    n->streamedToCamMask |= std::uint64_t{1} << slot;
}

// Works through the list in the order in which the load phase left it, which decides who gets the
// budget first when a client's limits are tight.
void _YQVVRenderer::StreamNodes() {
    // The list stays readable (reports, tests) until the next load phase empties it.
    if (!streaming.server) return;
    // Both counters are local and start at zero on each call, which makes the limits in
    // StreamNodeToClient apply per pass and per slot.
    std::uint64_t bytes[kSlotCount] = {};
    std::int32_t counts[kSlotCount] = {};
    for (const StreamEntry& entry : streamList_) {
        _RendYQVVGraphNode* n = entry.node;
        // The list was made earlier, so an entry may have no node, or one that has lost its data
        // since then.
        if (!n || !IsDataStatus(n->status())) continue;
        // The low six bits of the word hold the slot and the next eight the priority. Slot 5 with
        // priority 2 is 2 * 64 + 5 = 133.
        const int c = int(entry.word & 63u);
        // A node can be listed twice for one slot (two camera records); it goes once.
        if (n->streamedToCamMask >> c & 1u) continue;
        const _Entity* e = GetEntity(n->entityId);
        const _Source* s = e ? GetSource(e->sourceIndex) : nullptr;
        RASTKey key;
        std::int64_t size = 0;
        // A source with its own coder takes the video path. Everything else, including a node
        // whose entity or source is gone, takes the other one. Either call may queue a mark and
        // return false, and then nothing is charged to the client.
        const bool send = s && s->coder ? PrepareToStreamVVNode(c, n, key, size) : PrepareToStreamDBNode(c, n, key, size);
        if (send) StreamNodeToClient(c, n, entry.word >> 6 & 0xffu, key, size, bytes[c], counts[c]);
    }
    if (verboseStreamStats) {
        std::string line;
        for (int c = 0; c < kSlotCount; ++c) {
            if (!streaming.slots[c].HasStream() || counts[c] <= 0) continue;
            line += "((cl#" + std::to_string(c) + " -> " + TFmt::Float(float(double(bytes[c]) / 1000.0), 1, false) +
                    "KB / " + Grouped(counts[c]) + " RASTS of " + std::to_string(streaming.slots[c].minRasts) + ")) ";
        }
        if (!line.empty()) {
            LegacyLog().PutText(line.c_str()).PutText("\n");
            YQ_LOG_INFO("{}", line);
        }
    }

    const StreamTotals totals[2] = {dbStreamTotals, vvStreamTotals};
    // Totals that have not moved since the last report are repeated at a twenty times longer
    // interval, so an idle server stays nearly silent.
    const bool changed = std::memcmp(totals, receiveReports_.lastTotals, sizeof totals) != 0;
    if (ReportDueEvery(receiveReports_.lastStreamReport, changed ? 30'000'000 : 600'000'000)) {
        std::memcpy(receiveReports_.lastTotals, totals, sizeof totals);
        const auto part = [](const StreamTotals& t, const char* end) {
            // At least 1, so that the averages of a path that has streamed nothing come out as 0
            // and not as a division by zero.
            const std::int64_t n = std::max<std::int64_t>(t.rasts, 1);
            return Grouped(t.rasts) + " RAs, " + Grouped(t.gelms / n) + " ge/RA " + Grouped(t.blocks) + " gch, (" +
                   TFmt::Float(float(double(t.blocks) / double(n)), 1, false) + "/RA) " + Grouped(t.tsegms) + " ts, (" +
                   TFmt::Float(float(double(t.tsegms) / double(n)), 1, false) + end;
        };
        const double all = double(std::max<std::int64_t>(countedNodes, 1));
        const std::string text = "DB RAs: " + part(dbStreamTotals, "/RA)") + "  VV RAs: " + part(vvStreamTotals, "/RA), ") +
                                 "Node Deprio/all:" + TFmt::Float(float(double(deprioritisedNodes) * 100.0 / all), 2, false);
        LegacyLog().PutText(text.c_str()).PutText("\n");
        YQ_LOG_DEBUG("{}", text);
    }
}

void _YQVVRenderer::SetOutStream(std::int32_t source, std::int32_t coder, bool owned) {
    _Source* s = GetSource(source);
    if (!s) {
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: _YQVVRenderer::SetOutStream: Invalid source_id == ")
            .PutInt(source)
            .PutText("!\n")
            .PutColor(TLogColor::Grey);
        return;
    }
    // The index is stored even when no coder is found for it, while the pointer is then null and
    // an error is printed. A negative index detaches the output stream without a message.
    s->outCoderIndex = coder;
    s->outCoder = coder >= 0 ? CoderMan::Get().GetCoder(coder) : nullptr;
    s->ownsOutCoder = owned ? 1 : 0;
    if (coder >= 0 && !s->outCoder)
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: _YQVVRenderer::SetOutStream: Invalid yqvv_coder_idx == ")
            .PutInt(coder)
            .PutText(" (was it freed for some reason?)!\n")
            .PutColor(TLogColor::Grey);
}

// An invalid slot answers 0, so a loop over a slot's actions needs no check of its own.
std::int32_t _YQVVRenderer::GetClientActionCount(int slot) const noexcept {
    return slot >= 0 && slot < kSlotCount ? std::int32_t(streaming.slots[slot].actions.size()) : 0;
}

// Returns null for an invalid slot or index. The pointer leads into the slot's vector, so it must
// not be kept across calls that queue or remove actions there.
const ClientSyncAction* _YQVVRenderer::GetClientAction(int slot, std::int32_t i) const noexcept {
    if (slot < 0 || slot >= kSlotCount || i < 0) return nullptr;
    const auto& a = streaming.slots[slot].actions;
    return std::size_t(i) < a.size() ? &a[std::size_t(i)] : nullptr;
}

// Finds the state for a queued action again and writes its message into out. Each failure leaves
// its reason in the lookup, together with the indices found up to that point. The contents of out
// are of use only when the result is true.
bool _YQVVRenderer::WriteRAPayload(const ClientSyncAction& action, std::vector<std::uint8_t>& out,
                                   RAPayloadLookup* lookup) {
    RAPayloadLookup local;
    RAPayloadLookup& l = lookup ? *lookup : local;
    // A lookup reused from an earlier call is reset first, so it cannot show that call's fault or
    // indices.
    l = RAPayloadLookup{};
    const auto fail = [&](RAPayloadLookup::Fault f) {
        l.fault = f;
        return false;
    };
    if (action.kind != kActionRenderAtom) return fail(RAPayloadLookup::kNotRenderAtom);
    const _Entity* e = GetEntity(action.rast.pos.entityId == 0xffff ? -1 : action.rast.pos.entityId);
    if (!e) return fail(RAPayloadLookup::kNoEntity);
    l.source = e->sourceIndex;
    _Source* s = GetSource(e->sourceIndex);
    if (!s) return fail(RAPayloadLookup::kNoSource);
    // The source's own coder comes first, which matches the choice StreamNodes made when it queued
    // the action.
    Coder* coder = s->coder ? s->coder : s->outCoder;
    if (!coder) return fail(RAPayloadLookup::kNoCoder);
    l.timeline = coder->timelineMan.indexMap.Find(action.rast.pos.Coords().data(), action.rast.pos.level);
    if (l.timeline < 0) return fail(RAPayloadLookup::kNoTimeline);
    // The start time set by PrepareToStreamVVNode or PrepareToStreamDBNode leads back to the
    // state. If that state has gone since, the result is kNoState.
    l.state = StateAtTime(*coder, l.timeline, action.rast.start);
    const Coder::_RAtomStateRec* state = l.state >= 0 ? coder->GetState(l.timeline, l.state) : nullptr;
    if (!state) return fail(RAPayloadLookup::kNoState);
    l.sampleFormat = state->tsegm.h.sampleFormat;
    // Time passes between queueing and writing, and the state's data can be released meanwhile.
    // The record still exists then, but it has no bytes to serialise.
    if (!state->IsDataLoaded()) return fail(RAPayloadLookup::kReleased);
    switch (EncodeRAPayload(action.rast, std::uint16_t(action.index), *state, coder->Pool(), out)) {
    case 0: return true;
    case -2: return fail(RAPayloadLookup::kTSegmFailed);
    case -3: return fail(RAPayloadLookup::kGeometryFailed);
    default: return fail(RAPayloadLookup::kNoMemory);
    }
}

// --- client -----------------------------------------------------------------------------

int _YQVVRenderer::ForgetReceivedNode(const RASTKey& key, bool withdrawn) {
    (void)withdrawn;
    // The message names the server's entity. Without a client entity for it there is no tree to
    // touch, and the method returns without counting a miss.
    const std::int32_t client = key.pos.entityId == 0xffff ? -1 : streaming.entityMap.Get(key.pos.entityId);
    if (client < 0) return -1;
    // Level 0 is size 13. The range check must come before the shifts below, since shifting a
    // 32-bit value by a negative amount or by 32 and more is undefined.
    const int level = key.pos.level + 13;
    if (level < 0 || level > 30) return -1;
    // Turns node positions back into world positions: 5 at level 0 becomes 5 * 8192 = 40960, which
    // ForgetNodeCachedStatus shifts down to 5 again. The shift is done unsigned because the
    // received value can be negative or too large.
    const std::int32_t pos[3] = {std::int32_t(std::uint32_t(key.pos[0]) << level),
                                 std::int32_t(std::uint32_t(key.pos[1]) << level),
                                 std::int32_t(std::uint32_t(key.pos[2]) << level)};
    ForgetFlags how;
    // The parent's knowledge of the child, the cached indices and the status are dropped. The
    // other options keep the values that ForgetFlags starts with.
    how.fixParent = how.resetCache = how.invalidate = true;
    const int result = ForgetNodeCachedStatus(client, pos, std::uint32_t(level), key.start, key.end, how);
    // One count for the whole process: every renderer's misses thin out together.
    static std::atomic<std::uint64_t> missing{0};
    // The sign is tested first, so only misses move the counter and one in 100 of them is printed.
    // The count needs to be atomic but orders nothing else, so relaxed access is enough.
    if (result < 0 && missing.fetch_add(1, std::memory_order_relaxed) % 100 == 0)
        LegacyLog()
            .PutColor(TLogColor::LightYellow)
            .PutText("Warn: ForgetYQVVRendNodeCachedStatus: E#")
            .PutInt(client)
            .PutText(" node#(")
            .PutInt(key.pos[0])
            .PutText(",")
            .PutInt(key.pos[1])
            .PutText(",")
            .PutInt(key.pos[2])
            .PutText(") @msdp")
            .PutInt(key.pos.level)
            .PutText(" doesn't exist!\n")
            .PutColor(TLogColor::Grey);
    return result;
}

// Takes in one payload in a fixed order: check it, drop what the node had, store the new state,
// then apply the children code. Returns 0, or -1 when the message is malformed, its entity is
// unknown or the state could not be stored.
int _YQVVRenderer::ReceiveRenderAtomData(const std::uint8_t* bytes, std::size_t size) {
    RAPayloadView v;
    if (!DecodeRAPayload(bytes, size, v)) {
        // The entity id sits in bytes 14 and 15, so it can be reported from a broken message as
        // long as 16 bytes arrived. Otherwise 0xffff stands for "unknown".
        ReportBadRecord("render-atom data", bytes && size >= 16 ? std::uint32_t(bytes[14] | bytes[15] << 8) : 0xffffu);
        return -1;
    }
    // The entity must be known before anything is forgotten, so a message for an unmapped entity
    // changes nothing. The error is printed for one in 1000 of them.
    if (v.key.pos.entityId == 0xffff || streaming.entityMap.Get(v.key.pos.entityId) < 0) {
        static std::atomic<std::uint64_t> unmatched{0};
        if (unmatched.fetch_add(1, std::memory_order_relaxed) % 1000 == 0) {
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("Error: _KqStreaming::UseRAGeometryDataMessage: Cannot match a server-side yqvv_rend entity #")
                .PutInt(v.key.pos.entityId)
                .PutText(" to a client-side one.\n")
                .PutColor(TLogColor::Grey);
            YQ_LOG_ERROR("_KqStreaming::UseRAGeometryDataMessage: Cannot match a server-side yqvv_rend entity #{} to a "
                         "client-side one.",
                         v.key.pos.entityId);
        }
        return -1;
    }
    (void)ForgetReceivedNode(v.key, false);
    // The client keeps every state as the range [0, 1) of its position.
    v.key.start = 0;
    v.key.end = 1;
    // The callback receives the client's entity separately, because the key still carries the
    // server's id. If storing fails, the children code is not applied, although the node's old
    // state is already forgotten. Without a callback the children code alone is applied.
    if (storeReceivedState && storeReceivedState(streaming.entityMap.Get(v.key.pos.entityId), v) != 0) return -1;
    // The key must still hold the server's entity id here, since ChangeClientNodeMark does the
    // translation itself. An id that was already translated would be mapped a second time.
    ApplyChildrenCode(v.key, v.childrenCode);
    return 0;
}

}  // namespace YQRendVolume
