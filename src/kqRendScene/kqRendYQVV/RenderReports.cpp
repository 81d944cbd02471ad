// Developer reports of the renderer: the per-frame counters, the entities that cost the
// most scan time, node hierarchy statistics, the dump of a node's subtree and the
// memory estimates of the leak detector. None of them changes renderer state.
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace YQRendVolume {

namespace {

std::string N64(std::uint64_t v) { return TFmt::UInt64(v, 0, '0', ','); }
std::string N32(std::uint32_t v) { return TFmt::UInt(v, 0, '0', ','); }

// Walks depth-first with an explicit stack; the depth bound keeps a damaged graph finite.
template <class F>
void WalkSubtree(const _RendYQVVGraphNode* root, int depth, F&& visit) {
    // Starts with the root itself at the depth the caller gives, so the visitor sees the root
    // before its descendants.
    std::vector<std::pair<const _RendYQVVGraphNode*, int>> stack{{root, depth}};
    while (!stack.empty()) {
        // Copied, not bound by reference: pop_back destroys the element, and the pushes below may
        // move the vector's storage.
        const auto [n, d] = stack.back();
        stack.pop_back();
        visit(*n, d);
        // A node at depth 64 is still visited, but its children are not.
        if (d >= 64) continue;
        // Pushed from 7 down to 0 so that child 0 is popped first; nodes come out parent first,
        // then children in index order.
        for (int i = 7; i >= 0; --i)
            if (n->children[i]) stack.emplace_back(n->children[i], d + 1);
    }
}

}  // namespace

// Formats whatever this object holds. The renderer's root, node and segm counters are differences
// that FrameStats works out, so a frame's summary should be made from its result rather than from
// the raw render stats. No separator follows the last group.
std::string RendererStats::Text(bool multiLine) const {
    const std::string sep = multiLine ? "\n" : ", ";
    return "Roots prepare/pos_call:updated:skipped/kill=" + N64(rootPrepares) + " / " + N64(posCalls) + ":" +
           N64(posUpdated) + ":" + N64(posSkipped) + " / " + N64(rootKills) + sep +
           "Nodes scan/withData=" + N64(nodesScanned) + " / " + N64(nodesScannedWithData) + sep +
           "Nodes alloc/alloc_fail=" + N64(nodesAllocated) + " / " + N64(nodeAllocFailures) + sep +
           "      RenderStart:Pass:End/RenderGraph/RenderNode calls=" + N64(renderStarts) + ":" + N64(renderPasses) +
           ":" + N64(renderEnds) + " / " + N64(renderGraphCalls) + " / " + N64(renderNodeCalls) + sep +
           "      DrawNode calls=" + N64(drawNodeCalls) + sep + "VResource segm_alloc/realloc/alloc_fail/search=" +
           N64(segmAllocs) + " / " + N64(segmReallocs) + " / " + N64(segmAllocFailures) + " / " + N64(segmSearches);
}

void RendererStats::Print(bool multiLine) const {
    const std::string text = Text(multiLine);
    LegacyLog().PutText(text.c_str());
    // Text ends without a line break, so the multi-line form needs one here to keep later output
    // off its last line.
    if (multiLine) LegacyLog().PutText("\n");
    YQ_LOG_DEBUG("{}", text);
}

// Only accumulates, so one object can take nodes from several graphs. The minimum fields start at
// INT8_MAX and the maximum fields at INT8_MIN, which lets the first node set both ends of each
// range.
void NodeStats::Add(const _RendYQVVGraphNode& n, int depth) noexcept {
    ++nodeCount;
    // Clamped before narrowing, since a depth outside int8 would wrap and spoil the range: 200 is
    // recorded as 127 and -3 as 0.
    const auto d = std::int8_t(std::clamp(depth, 0, 127));
    const auto s = std::int8_t(n.sdp());
    minDepth = std::min(minDepth, d);
    maxDepth = std::max(maxDepth, d);
    minSdp = std::min(minSdp, s);
    maxSdp = std::max(maxSdp, s);
    const std::uint32_t empty = n.oct_empty();
    emptyFlagCount += std::uint32_t(std::popcount(empty));
    // statusCounts has nine slots, 0 to 8; a higher status is counted apart instead of indexing
    // past the array.
    if (n.status() <= 8)
        ++statusCounts[n.status()];
    else
        ++unknownStatusCount;
    for (int i = 0; i < 8; ++i) {
        if (!n.children[i]) {
            ++nullChildCount;
            continue;
        }
        ++validChildCount;
        // Bit i of the empty mask belongs to child i, so this counts children that exist although
        // their octant is flagged empty. With mask 00000101 and only children 0 and 1 present, the
        // node adds 2 empty flags, 2 valid children, 6 null children and 1 here.
        if (empty & (1u << i)) ++validChildEmptyFlagCount;
    }
}

std::string NodeStats::Print(const char* indentation) const { return Format(indentation, &LegacyLog()); }

// Builds the text once, for the log and for the return value. With no nodes added, the ranges
// print their starting values, 127..-128.
std::string NodeStats::Format(const char* indentation, TLogStream* log) const {
    const std::string in = indentation ? indentation : "";
    std::string out;
    const auto line = [&](const char* label, const std::string& value) { out += in + label + value + "\n"; };
    line("nodeC:          ", N32(nodeCount));
    line("depthRange:     ", std::to_string(int(minDepth)) + ".." + std::to_string(int(maxDepth)));
    line("sdpRange:       ", std::to_string(int(minSdp)) + ".." + std::to_string(int(maxSdp)));
    line("emptyFlagC:     ", N32(emptyFlagCount));
    line("nosurfFlagC:    ", N32(nosurfFlagCount));
    line("nullChildObjC:  ", N32(nullChildCount));
    line("validChildObjC: ", N32(validChildCount));
    line("validChildEmptyFlagC: ", N32(validChildEmptyFlagCount));
    for (std::uint32_t s = 0; s <= 8; ++s) line((std::string(NodeStatusName(s, false)) + " nodes: ").c_str(), N32(statusCounts[s]));
    // Kept out of the main text so that this line alone can be coloured in the log; the returned
    // string carries no colour.
    const std::string unknown = in + "unknown status nodes: " + N32(unknownStatusCount) + "\n";
    if (log) {
        log->PutText(out.c_str());
        if (unknownStatusCount) log->PutColor(TLogColor::LightRed);
        log->PutText(unknown.c_str());
        // Puts the stream back to grey, otherwise later output would stay red.
        if (unknownStatusCount) log->PutColor(TLogColor::Grey);
    }
    return out + unknown;
}

// A node is filed twice, by depth and by status. One outside depths 0 to 31 is missing from the
// totals but still enters its status group, so the status groups together may hold more nodes than
// the totals, by exactly outsideDepthRange.
void NodeHierarchyStats::Add(const _RendYQVVGraphNode& n, int depth) noexcept {
    if (depth > 31 || depth < 0) {
        ++outsideDepthRange;
    } else {
        perDepth[depth].Add(n, depth);
        totals.Add(n, depth);
    }
    if (n.status() <= 8)
        perStatus[n.status()].Add(n, depth);
    else
        unknownStatus.Add(n, depth);
}

// The flags are named differently from the declaration because the body of Format needs `totals`
// and `perDepth` to mean the members.
std::string NodeHierarchyStats::Print(bool withTotals, bool withDepths, bool withStatuses, const char* prefix) const {
    return Format(withTotals, withDepths, withStatuses, prefix, &LegacyLog());
}

std::string NodeHierarchyStats::Format(bool withTotals, bool withDepths, bool withStatuses, const char* prefix,
                                       TLogStream* logPtr) const {
    const std::string p = prefix ? prefix : "";
    const std::string section = p + "  ", record = p + "    ";
    std::string out;
    TLogStream quiet;  // no outputs: what goes here is dropped
    TLogStream& log = logPtr ? *logPtr : quiet;
    // For text made here only: it goes to the log and to the result. The nested NodeStats::Format
    // calls write to the log themselves, so their text is just appended to `out`; passing it
    // through here would log it twice.
    const auto put = [&](const std::string& s) {
        log.PutText(s.c_str());
        out += s;
    };
    if (withTotals) {
        put(p + "Node stats - totals:\n");
        out += totals.Format(record.c_str(), logPtr);
    }
    if (withDepths) {
        put(p + "Per depth stats:\n");
        for (int d = 0; d < kDepths; ++d) {
            // Depths without nodes are left out, whereas the status section below prints all nine
            // statuses even when they are empty.
            if (perDepth[d].nodeCount == 0) continue;
            put(section + "Depth " + std::to_string(d) + ":\n");
            out += perDepth[d].Format(record.c_str(), logPtr);
        }
        // Only the colour depends on the count; the line is printed for zero as well.
        if (outsideDepthRange) log.PutColor(TLogColor::LightRed);
        put(section + "Nodes outside depth range: " + N32(outsideDepthRange) + "\n");
        if (outsideDepthRange) log.PutColor(TLogColor::Grey);
    }
    if (withStatuses) {
        put(p + "Per node status stats:\n");
        for (std::uint32_t s = 0; s <= 8; ++s) {
            put(section + "Status " + NodeStatusName(s, false) + ":\n");
            out += perStatus[s].Format(record.c_str(), logPtr);
        }
        if (unknownStatus.nodeCount) log.PutColor(TLogColor::LightRed);
        put(section + "Unknown status:\n");
        if (unknownStatus.nodeCount) log.PutColor(TLogColor::Grey);
        out += unknownStatus.Format(record.c_str(), logPtr);
    }
    return out;
}

// Replaces the text with two parts made in one pass over the ids: the scan costs of the first 50
// entities in id order, and details of the 20 most expensive among all of them.
void _YQVVRenderer::ReportEntityCosts(std::string& text) {
    text.clear();
    struct Listed {
        std::uint16_t cost;
        std::int32_t id;
    };
    std::vector<Listed> top;
    std::int32_t count = 0;
    const std::int32_t length = EntityIds().Length();
    // Ids can have gaps, so live entities are counted first; the total has to stand ahead of the
    // list.
    for (std::int32_t id = 0; id < length; ++id)
        if (GetEntity(id)) ++count;
    text += "All " + std::to_string(count) + " E's [us]:  ";
    std::int32_t shown = 0;
    for (std::int32_t id = 0; id < length; ++id) {
        const _Entity* e = GetEntity(id);
        if (!e) continue;
        ++shown;
        // Stops the listing, not the loop: entities after the 50th still compete for the ranking
        // below. Lines break after the 20th and 40th cost.
        if (shown <= 50) {
            text += TFmt::UInt16(e->scanCostUs);
            text += shown % 20 == 0 ? "\n" : " ";
        } else if (shown == 51) {
            text += "...";
        }
        // Highest first; an equal cost goes behind the listed ones.
        auto at = std::find_if(top.begin(), top.end(), [&](const Listed& l) { return l.cost < e->scanCostUs; });
        // `top` stays sorted by falling cost. With 90, 70, 40 listed, a new 70 goes in front of
        // the 40. Once 20 are listed, a cost that beats none of them gives end() and is skipped;
        // otherwise the insertion makes 21 and the last one drops out.
        if (at != top.end() || top.size() < 20) top.insert(at, Listed{e->scanCostUs, id});
        if (top.size() > 20) top.pop_back();
    }
    text += "\nHighest Cost:\n";
    for (const Listed& l : top) {
        // Dereferenced without a check because the loop above took the id from a live entity;
        // entities must not be removed while the report is being built.
        const _Entity& e = *GetEntity(l.id);
        text += std::string(TFmt::UInt16(l.cost)) + ":  Entity #" + std::to_string(l.id);
        // A client numbers its entities itself, so the server's id is added to let the reports of
        // both sides be matched.
        if (streaming.client) text += " serv:#" + std::to_string(streaming.entityMap.ToServer(l.id));
        text += " RN/N/N:" + std::to_string(e.scanRootCells) + "/" + std::to_string(e.scanNodes) + "/" +
                std::to_string(e.flags & _Entity::kRootCountMask);
        const _Source* s = GetSource(e.sourceIndex);
        // Takes the first box that is not empty: the content box, then the element's box, then the
        // one from the source's stream info. An entity without a source can only use the first
        // two.
        AABBi box = e.contentBox;
        if (box.IsEmpty()) box = e.ag_elm.aabb;
        if (box.IsEmpty() && s) box = s->streamInfo.AABBDC;
        if (box.IsEmpty()) {
            text += " <invalid AABB>";
        } else {
            text += " sz[m]=(";
            for (int a = 0; a < 3; ++a) {
                // Converted to double before subtracting, so a very wide box cannot overflow
                // integer arithmetic. At 8192 units per metre, 4096 to 20480 prints as 2.00.
                text += TFmt::Double((double(box.max[a]) - double(box.min[a])) / 8192.0, 2, false);
                text += a < 2 ? "," : ")";
            }
        }
        if (streaming.server) {
            // A source with a coder is named by its file. Without one, a transform id of 0 or more
            // names the legacy object, and a negative id leaves the segment's collection to
            // decide: 0 is the common terrain, anything else is unknown.
            if (s && s->coder) {
                text += " VV='" + s->filePath + "'";
            } else if (e.entityTransform.id < 0) {
                text += e.db_segm_ptr.collection != 0 ? " <unknown data source>" : " bound to: <COMMON (terrain)>";
            } else {
                // The renderer cannot see the world's legacy objects.
                text += " bound to: legacy obj #" + std::to_string(e.entityTransform.id) + " <no legacy obj>";
            }
        }
        text += "\n";
    }
}

// Zeroes only the counters kept in render.stats. The others are running totals that go on growing,
// so their present values are stored as the baseline that FrameStats subtracts. A total newly
// reported there needs its snapshot here too.
void _YQVVRenderer::ClearStats() {
    render.stats.Clear();
    statsBaseline.roots = rootStats;
    statsBaseline.scanned = scanStats.scannedNodes;
    statsBaseline.withData = scanStats.dataNodes;
    statsBaseline.allocated = node_man.stats.allocatedNodes;
    statsBaseline.allocFailures = node_man.stats.allocationFailures;
    statsBaseline.vram = vramStats;
    statsBaseline.loadedNodes = loadStats.loadedNodes;
}

// Starts from a copy of render.stats, which supplies the render and draw call counters unchanged,
// then overwrites the rest with growth since the last ClearStats. A total of 1,250 scanned nodes
// against a baseline of 1,000 reports 250.
RendererStats _YQVVRenderer::FrameStats() const {
    RendererStats s = render.stats;
    const StatsBaseline& b = statsBaseline;
    s.rootPrepares = rootStats.preparations - b.roots.preparations;
    s.posUpdated = rootStats.placements - b.roots.placements;
    s.posSkipped = rootStats.skippedPlacements - b.roots.skippedPlacements;
    // Derived, since a call either places the root or skips it: 30 updated and 12 skipped make 42
    // calls.
    s.posCalls = s.posUpdated + s.posSkipped;
    s.rootKills = rootStats.releasedGraphs - b.roots.releasedGraphs;
    s.nodesScanned = scanStats.scannedNodes - b.scanned;
    s.nodesScannedWithData = scanStats.dataNodes - b.withData;
    s.nodesAllocated = node_man.stats.allocatedNodes - b.allocated;
    s.nodeAllocFailures = node_man.stats.allocationFailures - b.allocFailures;
    s.segmAllocs = loadStats.loadedNodes - b.loadedNodes;
    s.segmReallocs = vramStats.evicted - b.vram.evicted;
    s.segmAllocFailures = vramStats.allocFailures - b.vram.allocFailures;
    s.segmSearches = vramStats.examined - b.vram.examined;
    return s;
}

// Returns -1 for an id without an entity and 0 otherwise, also when the entity has no root cells.
// `stats` is not cleared, so a caller can gather several entities into one object.
int _YQVVRenderer::CollectNodeStats(std::int32_t id, NodeHierarchyStats& stats) {
    const _Entity* e = GetEntity(id);
    if (!e) return -1;
    if (!e->rootCells) return 0;
    for (const RootCell& c : e->rootCells->cells)
        if (c.node) WalkSubtree(c.node, 0, [&](const _RendYQVVGraphNode& n, int d) { stats.Add(n, d); });
    return 0;
}

// Appends one line per child, each followed by its own subtree; the node passed in gets no line.
// `depth` sets the indentation and also bounds the recursion, so starting above 0 leaves fewer
// levels.
void _YQVVRenderer::DumpNodeChildren(std::string& out, const _RendYQVVGraphNode* node, int depth) {
    if (!node || depth > 64) return;
    for (int i = 0; i < 8; ++i) {
        const _RendYQVVGraphNode* c = node->children[i];
        if (!c) continue;
        const _Entity* e = GetEntity(c->entityId);
        // Either pointer may be null; the line is still written, with -1 for the source or coder
        // and N for both marks.
        _Source* s = e ? GetSource(e->sourceIndex) : nullptr;
        const bool finest = e && c->sdp() == e->nodeSdpRange[0];
        // The star marks a child that has a data status, sits at the entity's first sdp bound and
        // has an eidx of 0 or more. The blanks are equally wide, which keeps the columns aligned.
        out += IsDataStatus(c->status()) && finest && c->eidx >= 0 ? " (*)" : "    ";
        // A negative depth must not reach the cast, where it would become an enormous string
        // length.
        out += std::string(std::size_t(4 * std::max(depth, 0)), ' ');
        const RASTKey key = NodeKey(*c);
        const std::uint32_t empty = c->oct_empty();
        out += "child[" + std::to_string(i) + "] is " + NodeStatusName(c->status(), true) +
               " ent:" + std::to_string(c->entityId) + " src:" + std::to_string(e ? e->sourceIndex : -1) +
               " coder:" + std::to_string(s ? s->coderIndex : -1) +
               " emptyM:" + (s && s->emptyMarks.Contains(key) ? "Y" : "N") +
               " nosurfM:" + (s && s->nosurfMarks.Contains(key) ? "Y" : "N") +
               " minUsageListIdRaw:" + std::to_string(c->minUsageListIdRaw()) +
               " minUsageListIdEP:" + std::to_string(c->minUsageListIdEP()) + " sdp,msdp:" + std::to_string(c->sdp()) +
               "," + std::to_string(int(c->sdp()) - 13) + " depth:" + std::to_string(c->depth()) + " oct_empty:";
        // Highest bit first, so the rightmost digit belongs to child 0: a mask of 5 prints
        // 00000101.
        for (int b = 7; b >= 0; --b) out += (empty >> b) & 1u ? '1' : '0';
        out += std::string(" too_lrg_for_some:") + (c->Flag(_RendYQVVGraphNode::kTooLrgForSome) ? "1" : "0") +
               " too_small_for_all:" + (c->Flag(_RendYQVVGraphNode::kTooSmallForAll) ? "1" : "0") +
               " out_of_all_frust:" + (c->Flag(_RendYQVVGraphNode::kOutOfAllFrust) ? "1" : "0") +
               " eidx:" + std::to_string(c->eidx) + " posm:(";
        for (int a = 0; a < 3; ++a) {
            out += TFmt::Double(double(c->pos[a]) / 8192.0, 2, false);
            out += a < 2 ? "," : ")\n";
        }
        DumpNodeChildren(out, c, depth + 1);
    }
}

// An estimate from container sizes, not a measurement. The flag adds the entity objects and the
// queued records to the bookkeeping that is always counted.
std::size_t _YQVVRenderer::GetEntityManMemoryFootprint(bool includeEntities) {
    const auto ids = std::size_t(std::max(0, entityIds_.Capacity()));
    // One pointer per id of capacity, plus one bit per id rounded up to whole 32-bit words: 100
    // ids take 4 words, 16 bytes.
    std::size_t bytes = ids * sizeof(void*) + (ids + 31) / 32 * 4 + removalMask_.size() * sizeof(std::uint32_t);
    if (includeEntities)
        bytes += std::size_t(std::max(0, entityIds_.Count())) * sizeof(_Entity) +
                 std::size_t(queueCount_) * sizeof(DelayedEntityRec);
    return bytes;
}

// Adds sources, client slots, node pools and pass buckets to the entity manager's estimate. The
// flag is passed on and decides about the source objects too.
std::size_t _YQVVRenderer::GetMemoryFootprint(bool includeEntities) {
    std::size_t bytes = GetEntityManMemoryFootprint(includeEntities);
    const auto sources = std::size_t(std::max(0, sourceIds_.Capacity()));
    if (includeEntities) bytes += std::size_t(std::max(0, sourceIds_.Count())) * sizeof(_Source);
    bytes += sources * sizeof(void*) + (sources + 31) / 32 * 4;
    bytes += sizeof(streaming.slots);
    // sizeof does not cover what each action list has on the heap, so that is added by capacity,
    // including room not in use.
    for (const ClientSlot& s : streaming.slots) bytes += s.actions.capacity() * sizeof(ClientSyncAction);
    constexpr std::size_t kBlock = BlockPool<HTEntry>::kBlock;
    // Pools are charged by whole blocks, however few elements are in use. The block length is read
    // from the entry pool and applied to all three, so the sum relies on the pools sharing it.
    bytes += kBlock * (node_man.nodePool.BlockCount() * sizeof(_RendYQVVGraphNode) +
                       node_man.recordPool.BlockCount() * sizeof(NodeCameraRecord) +
                       node_man.entryPool.BlockCount() * sizeof(HTEntry));
    bytes += render.passes.GetMemoryUse();
    return bytes;
}

}  // namespace YQRendVolume
