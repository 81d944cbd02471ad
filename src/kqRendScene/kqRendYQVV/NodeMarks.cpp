// Node marks: the server tells each client which nodes are empty or hold no surface
// (once per change, tracked per slot), copies an older client's marks to new clients,
// and a client keeps the marks it receives per source.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "Core/Thread/AppTime.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

namespace YQRendVolume {

// --- translation maps and records ---------------------------------------------------

void ServerClientTranslationMap::ReportInvalidServerIndex(std::int32_t server) {
    // An injected clock takes the place of the steady clock when one is set, so the limit below
    // can be driven without waiting. Both count in microseconds.
    const std::int64_t now =
        clockUs ? clockUs()
                : std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    // At most one report goes out in ten seconds, however many bad indices arrive. INT64_MIN
    // stands for "nothing reported yet" and has to be tested first, because subtracting it from a
    // non-negative time would overflow.
    if (lastInvalidReportUs_ != INT64_MIN && now - lastInvalidReportUs_ < 10'000'000) return;
    lastInvalidReportUs_ = now;
    YQ_LOG_ERROR("_YQVVRenderer::_Streaming::ServerClientTranslationMap::Set: invalid serverSideIdx={}", server);
}

// Keeps two vectors that are inverses of each other, with -1 for "no partner", so a server index
// has at most one client index and the other way round. A bad server index is logged. A bad client
// index and a lack of memory return false without a report.
bool ServerClientTranslationMap::Set(std::int32_t server, std::int32_t client) {
    if (server < 0 || server > kMaxIndex) {
        ReportInvalidServerIndex(server);
        return false;
    }
    if (client < 0 || client > kMaxIndex) return false;
    try {
        // Both vectors grow before an entry is written. If the second resize throws, the first has
        // merely gained unused -1 entries and the mapping is what it was before the call.
        if (serverToClient_.size() <= std::size_t(server)) serverToClient_.resize(std::size_t(server) + 1, -1);
        if (clientToServer_.size() <= std::size_t(client)) clientToServer_.resize(std::size_t(client) + 1, -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A remapped index leaves no stale entry on either side.
    const std::int32_t oldClient = serverToClient_[std::size_t(server)];
    // With pairs 5-2 and 6-3, Set(5, 3) first clears client 2, then finds server 6 at client 3 and
    // clears it, and last writes 5-3. Setting a pair that is already there clears its client side
    // here and writes it back below.
    if (oldClient >= 0) clientToServer_[std::size_t(oldClient)] = -1;
    const std::int32_t oldServer = clientToServer_[std::size_t(client)];
    if (oldServer >= 0) serverToClient_[std::size_t(oldServer)] = -1;
    serverToClient_[std::size_t(server)] = client;
    clientToServer_[std::size_t(client)] = server;
    return true;
}

void ServerClientTranslationMap::ClearServer(std::int32_t server) {
    // A negative answer means the server index has no partner, so there is nothing to clear.
    // Otherwise both sides go together, or the client index would still lead back to a server
    // index that no longer maps to it.
    const std::int32_t client = Get(server);
    if (client < 0) return;
    serverToClient_[std::size_t(server)] = -1;
    clientToServer_[std::size_t(client)] = -1;
}

namespace {

// Writes the lowest byte first whatever the byte order of the machine, so both ends of the stream
// agree. 0x0102 becomes the bytes 02 01 00 00.
void PutU32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* p) noexcept {
    // Each byte is widened to 32 bits before its shift. Without that, a top byte of 0x80 or more
    // would be shifted into the sign bit of an int.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// True on the first call and then on each call that completes another round of the given size:
// with 100, calls 1, 101 and 201. The counter moves on each call, so call it once per event, and
// the divisor must not be zero.
bool ReportDue(std::uint64_t& count, std::uint64_t every) noexcept { return count++ % every == 0; }

}  // namespace

// The record has fixed offsets: three positions from 0, level at 12, entity at 14, time range at
// 16 and 20, kind at 24. DecodeMarkAction reads the same offsets, so the two must change together.
void EncodeMarkAction(const RASTKey& key, std::uint32_t kind, std::uint8_t out[kMarkActionBytes]) noexcept {
    for (int a = 0; a < 3; ++a) PutU32(out + 4 * a, std::uint32_t(key.pos[a]));
    out[12] = std::uint8_t(key.pos.level);
    // This byte and the last four carry nothing and are not read back. They are still written so
    // that no uninitialised memory goes into the message.
    out[13] = 0;
    out[14] = std::uint8_t(key.pos.entityId);
    out[15] = std::uint8_t(key.pos.entityId >> 8);
    PutU32(out + 16, std::uint32_t(key.start));
    PutU32(out + 20, std::uint32_t(key.end));
    PutU32(out + 24, kind);
    PutU32(out + 28, 0);
}

void DecodeMarkAction(const std::uint8_t in[kMarkActionBytes], RASTKey& key, std::uint32_t& kind) noexcept {
    for (int a = 0; a < 3; ++a) key.pos[a] = std::int32_t(GetU32(in + 4 * a));
    // The cast through a signed byte brings negative levels back: level -1 travels as 0xff and is
    // read as -1 again.
    key.pos.level = std::int8_t(in[12]);
    key.pos.entityId = std::uint16_t(in[14] | in[15] << 8);
    key.start = std::int32_t(GetU32(in + 16));
    key.end = std::int32_t(GetU32(in + 20));
    kind = GetU32(in + 24);
}

// --- server ------------------------------------------------------------------------

void _YQVVRenderer::QueueMark(const RASTKey& key, bool add, bool force, std::uint64_t mask, bool nosurf) {
    // A mask of zero means all active clients, not none. A caller that works out its own set of
    // slots must therefore leave early when that set is empty, as ReviewClientsMarksSyncing does.
    if (!mask) mask = cameras.active_cam_mask;
    const std::int32_t kind = nosurf ? (add ? kActionAddNosurfMark : kActionRemoveNosurfMark)
                                     : (add ? kActionAddEmptyMark : kActionRemoveEmptyMark);
    // Visits the set bits from the lowest up, since m &= m - 1 drops the lowest one. A mask of
    // binary 1010 visits slot 1 and then slot 3.
    for (std::uint64_t m = mask; m; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        ClientSlot& slot = streaming.slots[i];
        if (!slot.HasStream()) continue;
        RASTHashTable& table = nosurf ? slot.nosurfMarks : slot.emptyMarks;
        const bool found = table.Contains(key);
        // The slot's table records what the client has been told. Adding a mark that is there, or
        // removing one that is not, would repeat old news and is skipped. With force the action
        // still goes out, but the table is not changed a second time.
        if (add == found && !force) continue;
        // Nothing about an entity reaches a client before the entity itself.
        if (key.pos.entityId != 0xffff && GetEntity(key.pos.entityId) && EnsureEntityInfoSent(i, key.pos.entityId) != 0) continue;
        ClientSyncAction a;
        a.kind = kind;
        a.rast = key;
        try {
            // The action is queued before the table changes. In the other order a failed push
            // would leave a mark recorded that the client was not told about, and later calls
            // would skip it as already known.
            slot.actions.push_back(a);
        } catch (const std::bad_alloc&) {
            continue;  // nothing changed: the next change of this node's status tries again
        }
        if (add && !found && !table.Add(key)) {
            // The table could not take the key: neither the action nor the table changed.
            slot.actions.pop_back();
            continue;
        }
        if (!add && found) table.Remove(key);
    }
}

void _YQVVRenderer::QueueEmptyMark(const RASTKey& key, bool add, bool force, std::uint64_t mask) {
    QueueMark(key, add, force, mask, false);
}

void _YQVVRenderer::QueueNosurfMark(const RASTKey& key, bool add, bool force, std::uint64_t mask) {
    QueueMark(key, add, force, mask, true);
}

// Takes back what the active clients were told about one node: the streamed state, if the client's
// bit is set in streamedMask, and both kinds of mark. The caller's mask is updated in place, bit
// by bit, as withdrawals are queued.
void _YQVVRenderer::QueueNodeInvalidation(const RASTKey& key, std::uint64_t& streamedMask, bool force) {
    for (std::uint64_t m = cameras.active_cam_mask; m; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        const std::uint64_t bit = std::uint64_t{1} << i;
        ClientSlot& slot = streaming.slots[i];
        if (!slot.HasStream()) continue;
        bool withdrawn = false;
        // Only a client whose bit is set holds a state to withdraw. An entity that exists must
        // have been announced to this client first. When that is not possible yet, the bit stays
        // set so that a later invalidation can try again.
        if ((streamedMask & bit) && (key.pos.entityId == 0xffff || !GetEntity(key.pos.entityId) ||
                                     EnsureEntityInfoSent(i, key.pos.entityId) == 0)) {
            ClientSyncAction a;
            a.kind = kActionWithdrawRast;
            a.rast = key;
            try {
                slot.actions.push_back(a);
                // The client still holds the state until the withdrawal is queued.
                streamedMask &= ~bit;
                withdrawn = true;
            } catch (const std::bad_alloc&) {
            }
        }
        // After a withdrawal was queued, no separate remove action is sent for the marks and just
        // the slot's table is brought up to date. Without one, each mark needs its own remove
        // action, and force sends that even when the table does not hold the key.
        const auto unmark = [&](RASTHashTable& table, std::int32_t kind) {
            const bool found = table.Contains(key);
            if (!found && !force) return;
            if (!withdrawn) {
                ClientSyncAction a;
                a.kind = kind;
                a.rast = key;
                try {
                    slot.actions.push_back(a);
                } catch (const std::bad_alloc&) {
                    // The key stays in the table because the client was not told of the removal.
                    // The next invalidation finds it there and tries again.
                    return;
                }
            }
            if (found) table.Remove(key);
        };
        unmark(slot.emptyMarks, kActionRemoveEmptyMark);
        unmark(slot.nosurfMarks, kActionRemoveNosurfMark);
    }
}

// Copies the marks of one slot to the new slots for a whole tree below a root. The older slot's
// tables are only looked up, node by node, so marks for keys outside this tree are not copied
// here. The result counts marks, not marks times clients.
std::int64_t _YQVVRenderer::SyncNodeMarks(int older, std::uint64_t newSlots, const _RendYQVVGraphNode* root) {
    const ClientSlot& o = streaming.slots[older];
    std::int64_t count = 0;
    const auto sync = [&](const RASTKey& k) {
        if (o.emptyMarks.Contains(k)) {
            QueueEmptyMark(k, true, false, newSlots);
            ++count;
        }
        if (o.nosurfMarks.Contains(k)) {
            QueueNosurfMark(k, true, false, newSlots);
            ++count;
        }
    };
    // An explicit stack takes the place of recursion. The order of the visits does not matter,
    // since each key is handled on its own.
    std::vector<const _RendYQVVGraphNode*> stack{root};
    while (!stack.empty()) {
        const _RendYQVVGraphNode* n = stack.back();
        stack.pop_back();
        const RASTKey k = NodeKey(*n);
        sync(k);
        for (int i = 0; i < 8; ++i) {
            if (n->children[i]) {
                stack.push_back(n->children[i]);
                continue;
            }
            // A missing child can still have a mark, as an empty node often has no graph node at
            // all, so its key is built and looked up too. A node of size exponent 0 cannot be
            // divided and has no such children.
            if (n->sdp() == 0) continue;
            // Entity and time range come from the parent; position doubles and the bits of i pick
            // the half on each axis. Parent (3, 1, 0) at level 2 with i = 5, binary 101, gives (7,
            // 2, 1) at level 1.
            RASTKey c = k;
            c.pos[0] = k.pos[0] * 2 + (i & 1);
            c.pos[1] = k.pos[1] * 2 + (i >> 1 & 1);
            c.pos[2] = k.pos[2] * 2 + (i >> 2 & 1);
            c.pos.level = std::int8_t(k.pos.level - 1);
            sync(c);
        }
    }
    return count;
}

// Must run after the new clients' bits are set in newClientMask. Returns the number of marks
// copied, which is 0 both when nobody is new and when there is no older client to copy from.
std::int64_t _YQVVRenderer::ReviewClientsMarksSyncing() {
    std::uint64_t fresh = 0;
    for (std::uint64_t m = cameras.newClientMask; m; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        if (streaming.slots[i].HasStream()) fresh |= std::uint64_t{1} << i;
    }
    // newClientMask is left as it is here, so a new client whose stream is not there yet is looked
    // at again on the next call.
    if (!fresh) return 0;
    const std::int64_t start = yq::SteadyNowUs();
    int older = -1;
    // The source is the lowest active slot that has a stream and is not new itself. A new slot
    // cannot serve, because its own tables may lack the marks that are to be copied.
    for (std::uint64_t m = cameras.active_cam_mask & ~fresh; m; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        if (streaming.slots[i].HasStream()) {
            older = i;
            break;
        }
    }
    std::int64_t count = 0;
    if (older < 0) {
        static constexpr const char* kNote =
            "Note: _YQVVRenderer::ReviewClientsMarksSyncing: Not updating new clients with an older client's marks "
            "because there's no such older client - geometry (LODs) should have been reset when the new client(s) "
            "connected, otherwise the new clients will have a broken experience.";
        LegacyLog().PutColor(TLogColor::LightCyan).PutText(kNote).PutText("\n").PutColor(TLogColor::Grey);
        YQ_LOG_INFO("{}", kNote);
    } else {
        const ClientSlot& o = streaming.slots[older];
        for (std::uint64_t m = fresh; m; m &= m - 1) {
            const int s = __builtin_ctzll(m);
            LegacyLog()
                .PutText("ReviewClientsMarksSyncing: Syncing marks to client #")
                .PutInt(s)
                .PutText(" (GID=")
                .PutInt64(streaming.slots[s].clientId)
                .PutText(") from older client #")
                .PutInt(older)
                .PutText(" (GID=")
                .PutInt64(o.clientId)
                .PutText(")\n");
            YQ_LOG_INFO("ReviewClientsMarksSyncing: Syncing marks to client #{} (GID={}) from older client #{} (GID={})", s,
                        streaming.slots[s].clientId, older, o.clientId);
        }
        for (std::int32_t id = 0; id < entityIds_.Length(); ++id) {
            const _Entity* e = GetEntity(id);
            // An entity without root cells has no tree to walk. Queued entities are left out as
            // well.
            if (!e || IsQueued(id) || !e->rootCells) continue;
            for (const RootCell& cell : e->rootCells->cells)
                if (cell.node) count += SyncNodeMarks(older, fresh, cell.node);
        }
    }
    // This is also reached when no older client was found, so the note above is not repeated for
    // the same clients on the next call.
    cameras.newClientMask = 0;
    const double t = double(yq::SteadyNowUs() - start) / 1e6;
    const int n = __builtin_popcountll(fresh);
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.2f", t);
    TLogStream& log = LegacyLog();
    if (t > 0.1) log.PutColor(TLogColor::LightYellow);
    log.PutText("ReviewClientsMarksSyncing: Updating ")
        .PutInt(n)
        .PutText(" new client(s) with (total) ")
        .PutInt64(count)
        .PutText(" marks took ")
        .PutText(secs)
        .PutText("s\n");
    if (t > 0.1) log.PutColor(TLogColor::Grey);
    // A sync that takes a tenth of a second or more is logged as a warning, because it holds up
    // the calling thread for that long.
    if (t >= 0.1)
        YQ_LOG_WARN("_YQVVRenderer::ReviewClientsMarksSyncing: Updating {} new client(s) with (total) {} marks took {}s", n,
                    count, t);
    else
        YQ_LOG_INFO("_YQVVRenderer::ReviewClientsMarksSyncing: Updating {} new client(s) with (total) {} marks took {}s", n,
                    count, t);
    return count;
}

// --- client ------------------------------------------------------------------------

int _YQVVRenderer::ChangeClientNodeMark(const RASTKey& key, bool add, bool nosurf) {
    // Selects the counter of this kind of mark, so that frequent empty-mark reports do not use up
    // the turns of the nosurf ones.
    const int w = nosurf ? 1 : 0;
    const char* fn = nosurf ? "ChangeClientNosurfNodeMark" : "ChangeClientEmptyNodeMark";
    const char* level = nosurf ? "Error: _KqStreaming::" : "Warning: _KqStreaming::";
    const std::uint16_t colour = nosurf ? TLogColor::LightRed : TLogColor::LightYellow;
    // 0xffff is how "no entity" travels in the 16-bit field. Widened as it is, it would become
    // index 65535, so it is turned back into -1 before the lookup.
    const std::int32_t serverEntity = key.pos.entityId == 0xffff ? -1 : std::int32_t(key.pos.entityId);
    const std::int32_t clientEntity = streaming.entityMap.Get(serverEntity);
    if (clientEntity < 0) {
        // The console line is thinned to one in 100 for each kind of mark. The critical log entry
        // for nosurf marks below it is not thinned here.
        if (ReportDue(markReports_.unmapped[w], 100))
            LegacyLog()
                .PutColor(colour)
                .PutText(level)
                .PutText(fn)
                .PutText("(.., ")
                .PutText(add ? "true" : "false")
                .PutText("): Server-side entity #")
                .PutInt(serverEntity)
                .PutText(" doesn't map to any Client-side one!\n")
                .PutColor(TLogColor::Grey);
        if (nosurf)
            YQ_LOG_CRITICAL(
                "Error: _KqStreaming::ChangeClientNosurfNodeMark: Server-side yqvv_rend entity #{} doesn't map to any "
                "Client-side one!",
                serverEntity);
        return -1;
    }
    _Entity* e = GetEntity(clientEntity);
    if (!e) {
        if (ReportDue(markReports_.noEntity[w], 100))
            LegacyLog()
                .PutColor(colour)
                .PutText(level)
                .PutText(fn)
                .PutText(": Client-side entity #")
                .PutInt(clientEntity)
                .PutText(" doesn't seem to exist!\n")
                .PutColor(TLogColor::Grey);
        if (nosurf)
            YQ_LOG_CRITICAL("Error: _KqStreaming::ChangeClientNosurfNodeMark: Client-side entity #{} doesn't seem to exist!",
                            clientEntity);
        return -1;
    }
    // The marks are kept with the source, not with the entity. Entities that share a source
    // therefore share its two tables, and the entity id inside the key keeps their marks apart.
    _Source* s = GetSource(e->sourceIndex);
    if (!s) {
        if (ReportDue(markReports_.noSource[w], 100))
            LegacyLog()
                .PutColor(colour)
                .PutText(level)
                .PutText(fn)
                .PutText(": Source #")
                .PutInt(e->sourceIndex)
                .PutText(" doesn't seem to exist!\n")
                .PutColor(TLogColor::Grey);
        if (nosurf)
            YQ_LOG_CRITICAL("Error: _KqStreaming::ChangeClientNosurfNodeMark: Source #{} doesn't seem to exist!",
                            e->sourceIndex);
        return -1;
    }
    RASTKey k = key;
    // The key arrives with the server's entity id. ForgetNodeCachedStatus removes marks by the
    // client's id, so a mark stored under the server's id would not be found again.
    k.pos.entityId = static_cast<std::uint16_t>(clientEntity);
    RASTHashTable& table = nosurf ? s->nosurfMarks : s->emptyMarks;
    if (!add) {
        // Removing a mark that is not there is a success too. ApplyChildrenCode relies on this
        // when it clears both marks of a child without looking first.
        table.Remove(k);
        return 0;
    }
    // A repeated mark is harmless and returns 0, since a server may send marks again with force.
    // It is reported once in 2000 times.
    if (table.Contains(k)) {
        if (ReportDue(markReports_.duplicate[w], 2000))
            LegacyLog()
                .PutColor(TLogColor::LightYellow)
                .PutText("Warning: _KqStreaming::")
                .PutText(fn)
                .PutText(nosurf ? ": Client-side nosurf mark e" : ": Client-side empty mark e")
                .PutInt(k.pos.entityId)
                .PutText("m")
                .PutInt(k.pos.level)
                .PutText("i(")
                .PutInt(k.pos[0])
                .PutText(",")
                .PutInt(k.pos[1])
                .PutText(",")
                .PutInt(k.pos[2])
                .PutText(")t(")
                .PutInt(k.start)
                .PutText(",")
                .PutInt(k.end)
                .PutText(") already exists - won't add it!\n")
                .PutColor(TLogColor::Grey);
        return 0;
    }
    // -1 here means the table could not take the key, and the caller does not count that mark as
    // applied.
    return table.Add(k) ? 0 : -1;
}

int _YQVVRenderer::ChangeClientEmptyNodeMark(const RASTKey& key, bool add) { return ChangeClientNodeMark(key, add, false); }

int _YQVVRenderer::ChangeClientNosurfNodeMark(const RASTKey& key, bool add) { return ChangeClientNodeMark(key, add, true); }

// Returns how many records took effect, or -1 when the message as a whole is malformed. A record
// that fails, for instance on an unknown entity, does not stop the ones after it.
int _YQVVRenderer::ReceiveMarkActions(const std::uint8_t* bytes, std::size_t size) {
    // The size must be a whole number of records and within the limit, so the loop below cannot
    // read past the end. A non-null message of size 0 passes and yields 0.
    if (!bytes || size % kMarkActionBytes != 0 || size / kMarkActionBytes > kMaxMarkActionsPerMessage) return -1;
    int applied = 0;
    // Records are applied in the order they were sent. An add followed by a remove of the same
    // node must end with no mark.
    for (std::size_t at = 0; at < size; at += kMarkActionBytes) {
        RASTKey k;
        std::uint32_t kind = 0;
        DecodeMarkAction(bytes + at, k, kind);
        switch (kind) {
            case kActionAddEmptyMark: applied += ChangeClientEmptyNodeMark(k, true) == 0; break;
            case kActionRemoveEmptyMark: applied += ChangeClientEmptyNodeMark(k, false) == 0; break;
            case kActionAddNosurfMark: applied += ChangeClientNosurfNodeMark(k, true) == 0; break;
            case kActionRemoveNosurfMark: applied += ChangeClientNosurfNodeMark(k, false) == 0; break;
            default: break;  // withdrawals and stream-layer kinds; unknown kinds are skipped
        }
    }
    return applied;
}

// Unpacks two bits per child, child 0 in the lowest: 1 is empty, 2 is data without surface, 0 and
// 3 clear both marks. Code 9, binary 1001, marks child 0 empty and child 1 nosurf, and clears the
// other six.
void _YQVVRenderer::ApplyChildrenCode(const RASTKey& key, std::uint16_t code) {
    for (int i = 0; i < 8; ++i) {
        RASTKey c = key;
        // The position comes from a received message and can be any 32-bit value. Doubling it as
        // unsigned wraps around, where signed overflow would be undefined.
        c.pos[0] = int32_t(std::uint32_t(key.pos[0]) * 2u + std::uint32_t(i & 1));
        c.pos[1] = int32_t(std::uint32_t(key.pos[1]) * 2u + std::uint32_t(i >> 1 & 1));
        c.pos[2] = int32_t(std::uint32_t(key.pos[2]) * 2u + std::uint32_t(i >> 2 & 1));
        c.pos.level = std::int8_t(key.pos.level - 1);
        switch (code >> (2 * i) & 3u) {
            case 1:
                // A child carries at most one of the two marks, so setting one goes with clearing
                // the other. Otherwise an old mark would outlive the state that it described.
                ChangeClientEmptyNodeMark(c, true);
                ChangeClientNosurfNodeMark(c, false);
                break;
            case 2:
                ChangeClientNosurfNodeMark(c, true);
                ChangeClientEmptyNodeMark(c, false);
                break;
            default:
                ChangeClientEmptyNodeMark(c, false);
                ChangeClientNosurfNodeMark(c, false);
                break;
        }
    }
}


// --- forgetting a node's cached status (client) ----------------------------------------

_RendYQVVGraphNode* _YQVVRenderer::FindNode(std::int32_t entity, const std::int32_t pos[3], std::uint32_t sdp,
                                            _RendYQVVGraphNode** root, _RendYQVVGraphNode** deepest) {
    // Both outputs are cleared before the first check, so a caller can tell from a null root that
    // no tree covers the position.
    if (root) *root = nullptr;
    if (deepest) *deepest = nullptr;
    _Entity* e = GetEntity(entity);
    // The range 0 to 30 keeps the shifts by the node size within a 32-bit integer.
    if (!e || !e->rootCells || e->rootNodeSdp < 0 || e->rootNodeSdp > 30) return nullptr;
    const std::uint32_t rootSdp = std::uint32_t(e->rootNodeSdp);
    // The index selects one cell, but that does not prove that the position lies in it. The box
    // test that follows does, with the lower bound included and the upper one excluded.
    const RootCell& cell = e->rootCells->cells[RootCellIndex(pos[0], pos[1], pos[2], rootSdp)];
    for (int a = 0; a < 3; ++a)
        if (pos[a] < cell.box.min[a] || pos[a] >= cell.box.max[a]) return nullptr;
    _RendYQVVGraphNode* n = cell.node;
    if (!n || n->sdp() < sdp) return nullptr;
    if (root) *root = n;
    // Down through the children that hold the position; the walk stops at a missing
    // child, and never runs longer than the levels between the root and the size.
    while (n->sdp() > sdp) {
        // The bit just below the node's size tells which half of the node holds the position. In a
        // node of size 15 that is bit 14: x = 16384, y = 0, z = 16384 gives octant 1 + 4 = 5.
        const std::uint32_t below = n->sdp() - 1;
        const int octant = int((std::uint32_t(pos[0]) >> below) & 1u) | int(((std::uint32_t(pos[1]) >> below) & 1u) << 1) |
                           int(((std::uint32_t(pos[2]) >> below) & 1u) << 2);
        _RendYQVVGraphNode* child = n->children[octant];
        if (!child) break;
        n = child;
    }
    // This is the last node that exists on the way down, and it can be larger than the size asked
    // for. ForgetNodeCachedStatus uses it to find the parent of a missing node.
    if (deepest) *deepest = n;
    return n->sdp() == sdp ? n : nullptr;
}

// Returns -1 for an unusable entity or size, -2 for a position outside the entity and -4 when no
// root covers it. A node that does not exist below an existing root still returns 0. The marks are
// removed before the position is checked, so they are gone even when -2 or -4 comes back.
int _YQVVRenderer::ForgetNodeCachedStatus(std::int32_t entity, const std::int32_t pos[3], std::uint32_t sdp,
                                          std::int32_t timeStart, std::int32_t timeEnd, const ForgetFlags& how) {
    _Entity* e = GetEntity(entity);
    if (!e || e->rootAabb.IsEmpty() || sdp < 13 || sdp > 30) return -1;
    if (_Source* s = GetSource(e->sourceIndex)) {
        RASTKey key;
        // The world position is reduced to a node position by the size, and the level counts from
        // size 13. Position 40960 at size 13 becomes 5 at level 0.
        for (int a = 0; a < 3; ++a) key.pos[a] = pos[a] >> sdp;
        key.pos.level = std::int8_t(int(sdp) - 13);
        key.pos.entityId = std::uint16_t(entity);
        key.start = timeStart;
        key.end = timeEnd;
        s->emptyMarks.Remove(key);
        s->nosurfMarks.Remove(key);
    }
    for (int a = 0; a < 3; ++a)
        if (pos[a] < e->rootAabb.min[a] || pos[a] >= e->rootAabb.max[a]) return -2;
    _RendYQVVGraphNode* root = nullptr;
    _RendYQVVGraphNode* deepest = nullptr;
    _RendYQVVGraphNode* n = FindNode(entity, pos, sdp, &root, &deepest);
    if (!root) return -4;
    // Only a direct parent knows about the missing child, so the deepest node must be exactly one
    // size larger. A gap of two or more levels leaves the statuses untouched.
    if (!n && how.fixParent && deepest && deepest->sdp() == sdp + 1) {
        // The missing child's parent said what the child was: it has to ask again.
        const std::uint32_t below = sdp;
        const int octant = int((std::uint32_t(pos[0]) >> below) & 1u) | int(((std::uint32_t(pos[1]) >> below) & 1u) << 1) |
                           int(((std::uint32_t(pos[2]) >> below) & 1u) << 2);
        const std::uint32_t bit = 1u << octant;
        const std::uint32_t st = deepest->status();
        // The parent's status steps back to one that no longer vouches for this child. If the
        // child was recorded empty, TERM_DATA becomes DATA and EMPTY becomes INVALIDATED. If it
        // was not, NON_TERM_DATA becomes DATA.
        if (deepest->oct_empty() & bit) {
            if (st == NODE_STATUS_TERM_DATA) deepest->setStatus(NODE_STATUS_DATA);
            else if (st == NODE_STATUS_EMPTY) deepest->setStatus(NODE_STATUS_INVALIDATED);
        } else if (st == NODE_STATUS_NON_TERM_DATA) {
            deepest->setStatus(NODE_STATUS_DATA);
        }
        // The bit is cleared last, because the branch above still needs its old value.
        deepest->setOctEmpty(deepest->oct_empty() & ~bit);
    }
    if (n) {
        if (how.resetCache) {
            // The index value -2 differs from the -1 that PrepareToStreamVVNode writes when it
            // looked and found no state, so "not looked up" and "nothing there" stay apart.
            n->dataTimeStart = n->dataTimeEnd = -1;
            n->videoIndexSlot = n->videoRangeIndex = -2;
        }
        if (how.releaseStream) _ReleaseStreamResource(n, false);
        if (how.releaseOutStream) _ReleaseOutStreamResource(n);
        if (how.invalidate)
            _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, -1, true, how.cleanup, timeStart, timeEnd, how.cleanup);
    }
    return 0;
}

}  // namespace YQRendVolume
