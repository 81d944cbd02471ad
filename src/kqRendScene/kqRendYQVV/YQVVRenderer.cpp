/*
 * Keeps the renderer's entity and source tables, places the grid of root nodes of an entity and
 * takes node graphs down again. SetEntity and UpdateEntity end in _PrepareRoot, which takes a grid
 * from a pool and has UpdateEntityRootPosByPoint place it. Removal gives the nodes back first; the
 * id may then wait in a ring until ReleaseQueuedEntityIds frees it. Changed transforms and source
 * infos are only marked in pending-client masks here. StartFrame moves the frame info on and
 * publishes the memory footprint through atomics, so that another thread need not touch the
 * tables.
 */
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kqRendScene/VolumeVideoStreams.h"

#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>

namespace YQRendVolume {

namespace {

// Callers put the line break into `tail`. The line ends by setting grey again, as the other
// coloured log lines here do.
void ErrorLine(const char* text, std::int32_t id, const char* tail) {
    LegacyLog().PutColor(TLogColor::LightRed).PutText(text).PutInt(id).PutText(tail).PutColor(TLogColor::Grey);
}

// Read by the memory report on the update thread while a renderer may change it.
std::atomic<std::int64_t> gLiveEntities{0};
// The footprint the last renderer to start a frame published, and that renderer.
std::atomic<std::uint64_t> gPublishedFootprint{0};
// Kept as an address to compare with, not to follow: a renderer's destructor withdraws the
// footprint only while its own address stands here.
std::atomic<const void*> gFootprintPublisher{nullptr};

// Compares bits and relies on a default-made Mat4f being the identity. A -0 in place of a 0 fails
// the test, and UpdateEntity then sets the identity afresh; SetEntityTransform compares as floats
// instead.
bool IsIdentity(const yq::Mat4f& m) {
    const yq::Mat4f id;
    return std::memcmp(m.Data(), id.Data(), sizeof(float) * 16) == 0;
}

}  // namespace

// --- small records ---------------------------------------------------------------

void Streaming::Reset() {
    // Fresh slots also drop the actions still listed for their clients.
    server = 0;
    client = 0;
    for (ClientSlot& s : slots) s = ClientSlot{};
}

// Three clock kinds share these fields: kind 1 counts accumulatedFrames, kinds 2 and 3 count
// accumulatedTime. Starting one kind sets the counter of the other sort to -1, so a stale position
// can't be taken for a current one.
void Playback::StartFrameClock(double frame) noexcept {
    clockKind = 1;
    lastFrame = frame;
    accumulatedFrames = 0.0;
    lastClock = -1;
    accumulatedTime = -1;
}
// Takes milliseconds and anchors in microseconds: 1500 becomes 1500000. A time above INT64_MAX /
// 1000 is held at INT64_MAX, because the multiplication would overflow.
void Playback::StartMicrosecondClock(std::int64_t timeMs) noexcept {
    clockKind = 2;
    // A negative time leaves the clock unanchored: the next scan anchors it.
    lastClock = timeMs < 0 ? -1 : (timeMs > INT64_MAX / 1000 ? INT64_MAX : timeMs * 1000);
    lastFrame = accumulatedFrames = -1.0;
    accumulatedTime = 0;
}
// Keeps the time in the caller's own unit. A negative value is stored as it comes, while the
// millisecond variant turns it into -1.
void Playback::StartRawClock(std::int64_t time) noexcept {
    clockKind = 3;
    lastClock = time;
    lastFrame = accumulatedFrames = -1.0;
    accumulatedTime = 0;
}
// Ignored unless the frame clock runs, so that the -1 a time clock leaves in accumulatedFrames
// isn't overwritten by a position in the wrong unit.
void Playback::SetFramePosition(double frames) noexcept {
    if (clockKind == 1) accumulatedFrames = frames;
}
// The counterpart for the two time clocks; under another clock kind the call does nothing.
void Playback::SetTimePosition(std::int64_t time) noexcept {
    if (clockKind == 2 || clockKind == 3) accumulatedTime = time;
}

// Overwrites the whole record and gives nothing back: a grid still held in rootCells would be
// forgotten, so callers release the nodes first.
void _Entity::Reset() { *this = _Entity{}; }

_Source::_Source() { std::fill(std::begin(levelSlots), std::end(levelSlots), std::uint64_t{0xffff}); }

// --- renderer life --------------------------------------------------------------

_YQVVRenderer::_YQVVRenderer() {
    InitRendererLogRecord(logLimits);
    // Leaves `rv` null until Init supplies the settings; StartFrame tests for that.
    Reset();
}

_YQVVRenderer::~_YQVVRenderer() {
    const void* self = this;
    // Only the renderer that published last may zero the figure; one published since by another
    // renderer stays. The exchange writes the current value into `self` when it fails, which is
    // why `self` is a local copy.
    if (gFootprintPublisher.compare_exchange_strong(self, nullptr)) gPublishedFootprint.store(0);
    Clear();
    textureAtlas.FreeNodes();
}

// Reads 0 until a renderer has started a frame, and again once the renderer that published last is
// destroyed.
std::uint64_t _YQVVRenderer::PublishedFootprint() noexcept { return gPublishedFootprint.load(); }

void _YQVVRenderer::Init(RendVars* settings, void* worldPtr) {
    // Has to come first: it clears `rv` and the change detector, which the next lines set.
    Reset();
    rv = settings;
    world = worldPtr;
    changeDetector = std::make_unique<RAtomChangeDetector>();
    LegacyLog().PutText("Entity size=").PutUInt(static_cast<std::uint32_t>(sizeof(_Entity))).PutText("B\n");
}

// Puts cameras, nodes, frame info and settings back to their defaults but leaves the entity and
// source tables as they are. Clear therefore empties the tables before it calls this, while the
// nodes their grids point to still exist.
void _YQVVRenderer::Reset() {
    rv = nullptr;
    cameras = Cameras{};
    node_man.Reset();
    streaming.Reset();
    frameInfo = FrameInfo{};
    rotComPredictCf = 0.0f;
    rotNoComPredictCf = 1.0f;
    common.flags[0] = common.flags[1] = 0;
    common.fastEntityRootScan = 0;
    common.rootSdpHintMin = 52;
    common.rootSdpHintMax = 130;
    renderEndCount = 0;
    debugStatsEndFrame = 18921600000LL;
    changeDetector.reset();
    debugDraw = std::make_unique<DebugDraw>();
    for (LodPriorityBubbleSystem::PlayerBubble& b : playerBubbles) b = LodPriorityBubbleSystem::PlayerBubble{};
    rootStats = RootStats{};
}

void _YQVVRenderer::Clear() {
    // Entities go before sources, because cleaning up a node looks at its entity's source to learn
    // whether coder data must be released. Unused ids need no test here: both removers return when
    // the lookup gives null.
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id) RemoveEntity(id);
    for (std::int32_t id = 0; id < sourceIds_.Length(); ++id) RemoveSource(id);
    // RemoveEntity may only have queued the ids; this frees them without waiting for the delays.
    FlushEntities();
    streaming.Reset();
    Reset();
}

// --- entities -------------------------------------------------------------------

bool _YQVVRenderer::IsQueued(std::int32_t id) const noexcept {
    // One bit per id in 32-bit words: id 70 is bit 6 of word 2. An id past the end of the mask
    // counts as not queued.
    const auto word = static_cast<std::size_t>(id) / 32;
    return word < removalMask_.size() && (removalMask_[word] >> (id % 32) & 1u) != 0;
}

// Gives null for an unused id and also for one that waits in the removal ring. A removed entity is
// thus gone for callers at once, although its record lives on until the id is released.
_Entity* _YQVVRenderer::GetEntity(std::int32_t id) noexcept {
    if (!entityIds_.IsUsed(id) || static_cast<std::size_t>(id) >= slots_.size()) return nullptr;
    _Entity* e = slots_[static_cast<std::size_t>(id)];
    if (!e || IsQueued(id)) return nullptr;
    return e;
}

// Brings the slot table, the removal mask and the ring up to the capacity of the id table before
// an id is handed out, which is what lets RemoveEntity queue without allocating. If memory runs
// out halfway, the parts already grown stay larger and the next call goes on from there.
bool _YQVVRenderer::ReserveQueueForTable() {
    const auto ids = static_cast<std::size_t>(entityIds_.Capacity());
    try {
        if (slots_.size() < ids) slots_.resize(ids, nullptr);
        // Rounds up to blocks of 16 words, or 512 ids: 600 ids give 1111 / 512 = 2 blocks and so
        // 32 words.
        const std::size_t words = (ids + 511) / 512 * 16;
        if (removalMask_.size() < words) removalMask_.resize(words, 0);
        if (queue_.size() < ids) {
            // Unroll the ring into the larger buffer so it stays in removal order.
            std::vector<DelayedEntityRec> grown(std::max(ids, queue_.size() * 2));
            const auto n = static_cast<std::size_t>(queueCount_);
            const std::size_t firstPart = std::min(n, queue_.size() - queueHead_);
            // The records may wrap around the end. In a ring of 8 with head 6 and 5 records, this
            // copy takes slots 6 and 7 and the next one slots 0 to 2.
            std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(queueHead_), firstPart, grown.begin());
            std::copy_n(queue_.begin(), n - firstPart, grown.begin() + static_cast<std::ptrdiff_t>(firstPart));
            queue_ = std::move(grown);
            queueHead_ = 0;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Takes the id, the table room and the record in that order, and hands the id back when a later
// step fails. An unknown source is no failure: SetEntity logs it, and the caller still gets an id
// whose record is reset and has no root grid.
std::int32_t _YQVVRenderer::CreateEntity(std::int32_t sourceId, std::int32_t rootSdpHint) {
    // Queued ids count too, since they go back to the id table only when their delay is over.
    if (entityIds_.Count() >= kMaxEntityIds) {
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: _YQVVRenderer::CreateEntity: No entity id left (")
            .PutInt(kMaxEntityIds)
            .PutText(" live or queued)!\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    const std::int32_t id = entityIds_.AllocId();
    if (id < 0) return -1;
    if (id >= 0xffff || !ReserveQueueForTable()) {
        entityIds_.ReleaseId(id);
        return -1;
    }
    _Entity* e = entityPool_.Take();
    if (!e) {
        entityIds_.ReleaseId(id);
        return -1;
    }
    e->Reset();
    // The slot must be filled before SetEntity runs, which finds the record through GetEntity.
    slots_[static_cast<std::size_t>(id)] = e;
    SetEntity(id, sourceId, -1, -1, rootSdpHint);
    // Relaxed order is enough, as the count stands for itself and no other data is read on the
    // strength of it.
    gLiveEntities.fetch_add(1, std::memory_order_relaxed);
    return id;
}

// Covers the renderers of the whole process. An entity leaves the count in RemoveEntity, not when
// its id is released later.
std::int64_t _YQVVRenderer::LiveEntityCount() noexcept { return gLiveEntities.load(std::memory_order_relaxed); }

// Starts the entity over for a source: whatever was set before, transform and frozen flag
// included, is lost. The third and fourth arguments are not read. With an unknown source the
// record stays reset, without a grid.
void _YQVVRenderer::SetEntity(std::int32_t id, std::int32_t sourceId, std::int32_t, std::int32_t,
                              std::int32_t rootSdpHint) {
    _Entity* e = GetEntity(id);
    if (!e) {
        ErrorLine("Error: _YQVVRenderer::SetEntity: Invalid entity_id == ", id, "!\n");
        return;
    }
    // The reset forgets the grid, so its nodes go back first.
    _ReleaseEntityNodes(id);
    e->Reset();
    _Source* s = GetSource(sourceId);
    if (!s) {
        ErrorLine("Error: _YQVVRenderer::SetEntity: Invalid source_id == ", sourceId, "!\n");
        return;
    }
    e->id = id;
    e->sourceIndex = sourceId;
    const std::int32_t* r = s->streamInfo.ra_msdp_range;
    // An unset range (finest above coarsest) leaves the entity's range alone.
    if (r[0] <= r[1]) {
        // Levels are stored shifted by 13 to fit an unsigned byte: a range of (-5, 3) becomes 8
        // and 16. What still falls outside 0 to 255 is clamped.
        const auto finest = static_cast<std::uint8_t>(std::clamp(r[0] + 13, 0, 255));
        const auto coarsest = static_cast<std::uint8_t>(std::clamp(r[1] + 13, 0, 255));
        if (e->nodeSdpRange[0] != finest || e->nodeSdpRange[1] != coarsest) {
            e->nodeSdpRange[0] = finest;
            e->nodeSdpRange[1] = coarsest;
            e->MarkInfoChanged();
        }
    }
    YQ_LOG_DEBUG(
        "_YQVVRenderer::SetEntity: Entity #{} node mSDP range: ({},{})\n                          Source #{} RAST "
        "mSDP range: ({},{})\n                          rootNodeSdpHint: {} (mSDP={})",
        id, e->nodeSdpRange[0] - 13, e->nodeSdpRange[1] - 13, sourceId, r[0], r[1], rootSdpHint, rootSdpHint - 13);
    const std::int32_t origin[3] = {0, 0, 0};
    _PrepareRoot(id, origin, rootSdpHint);
}

// Compares the element, the level range and the terminal level with the stored values, so
// MarkInfoChanged runs only on a difference. The root grid is rebuilt on every call, even when
// nothing differs.
void _YQVVRenderer::UpdateEntity(std::int32_t id, std::int32_t transformId, const DbSegmPtr& segm, const AgElm& elm,
                                 std::int32_t termLod, std::int32_t finestSdp, std::int32_t rootSdpHint, bool log) {
    _Entity* e = GetEntity(id);
    if (!e) {
        ErrorLine("Error: _YQVVRenderer::UpdateEntity: Invalid entity_id == ", id, "\n");
        return;
    }
    if (!(elm == e->ag_elm)) {
        e->ag_elm = elm;
        e->MarkInfoChanged();
    }
    e->db_segm_ptr = segm;
    // An update puts the entity back to the identity placement under the given id. Clients are
    // marked only if it was not there already; a negative id never counts as kept.
    const bool keeps = transformId >= 0 && e->entityTransform.id == transformId &&
                       e->entityTransform.kind == TTransform::kMatrix && IsIdentity(e->entityTransform.GetMatrix());
    if (!keeps) {
        e->entityTransform.SetMatrix(transformId, yq::Mat4f());
        e->transformPendingClients = kAllClients;
    }
    // Taken as a stored level, without the shift by 13 that SetEntity applies. The coarse end of
    // the range comes from the element's entrySdp.
    const auto finest = static_cast<std::uint8_t>(std::clamp(finestSdp, 0, 255));
    if (finest != e->nodeSdpRange[0] || e->ag_elm.entrySdp != e->nodeSdpRange[1]) {
        e->nodeSdpRange[0] = finest;
        e->nodeSdpRange[1] = e->ag_elm.entrySdp;
        e->MarkInfoChanged();
    }
    // -1 asks for the element's own level and so can't be given as a level itself. Other values
    // are clamped to what the 8-bit field holds: 200 becomes 127.
    const std::int32_t lod = termLod == -1 ? e->ag_elm.TermLod() : std::clamp(termLod, -128, 127);
    if (lod != e->TermDataLODIndex) {
        e->TermDataLODIndex = static_cast<std::int8_t>(lod);
        e->MarkInfoChanged();
    }
    const std::int32_t origin[3] = {0, 0, 0};
    _PrepareRoot(id, origin, rootSdpHint);
    if (log) {
        const std::string text =
            fmt::format("Entity id={} Source id={} NodeSdpRange={},{} TermDataLODIndex={} ", id, e->sourceIndex,
                        e->nodeSdpRange[0], e->nodeSdpRange[1], static_cast<int>(e->TermDataLODIndex));
        YQ_LOG_DEBUG("_YQVVRenderer::UpdateEntity: {}", text);
        LegacyLog().PutText("_YQVVRenderer::UpdateEntity: ").PutText(text.c_str()).PutText("\n");
    }
}

void _YQVVRenderer::SetEntityTransform(_Entity& e, std::int32_t transformId, const yq::Mat4f& m) {
    // Compared as floats: a -0 for a 0 is the same placement and sends nothing.
    if (e.entityTransform.id >= 0 && e.entityTransform.id == transformId && e.entityTransform.EqualsMatrix(m))
        return;
    e.entityTransform.SetMatrix(transformId, m);
    e.transformPendingClients = kAllClients;
}

// Without `check` the matrix is stored silently: nothing is compared and no client is marked as
// waiting for it.
void _YQVVRenderer::SetEntityTransformEx(_Entity& e, std::int32_t transformId, const yq::Mat4f& m, bool check) {
    if (check) {
        SetEntityTransform(e, transformId, m);
        return;
    }
    e.entityTransform.SetMatrix(transformId, m);
}

// Only the step from not frozen to frozen can adopt the target placement. Freezing a frozen entity
// again, or thawing it, leaves the transform alone.
void _YQVVRenderer::SetEntityFrozen(_Entity& e, bool frozen, bool adopt) {
    const bool wasFrozen = (e.entityFlags & _Entity::kFrozen) != 0;
    if (!wasFrozen && frozen && adopt && e.targetTransform.kind != TTransform::kIdentity) {
        // The assignment below would bring the target's id along. The entity's own id is put back
        // because FindEntityByTransformId searches by it.
        const std::int32_t keepId = e.entityTransform.id;
        e.entityTransform = e.targetTransform;
        e.entityTransform.id = keepId;
        e.transformPendingClients = kAllClients;
    }
    if (frozen)
        e.entityFlags |= _Entity::kFrozen;
    else
        e.entityFlags &= static_cast<std::uint8_t>(~_Entity::kFrozen);
}

void _YQVVRenderer::SetEntityCollection(_Entity& e, std::int32_t collection) {
    e.db_segm_ptr.collection = static_cast<std::int16_t>(collection);
}

// Walks the table from id 0, so the lowest id wins when several entities share a transform id.
// Entities queued for removal are passed over by GetEntity.
std::int32_t _YQVVRenderer::FindEntityByTransformId(std::int32_t transformId) {
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id)
        if (const _Entity* e = GetEntity(id); e && e->entityTransform.id == transformId) return id;
    return -1;
}

// Uses the element's own box when its kind is 2, otherwise the content box, and a cube of 8192
// units a side while that is still empty. The box is then placed by the entity's transform, so an
// update of either changes the result.
EdgeBox _YQVVRenderer::GetEntityWorldObb(const _Entity& e) const {
    AABBi box = AABBi::Make(0, 0, 0, 8192, 8192, 8192);
    if (e.ag_elm.kind == 2)
        box = e.ag_elm.aabb;
    else if (!e.contentBox.IsEmpty())
        box = e.contentBox;
    return AabbiToObb(box, e.entityTransform.GetMatrix());
}

void _YQVVRenderer::RemoveEntity(std::int32_t id) {
    _Entity* e = GetEntity(id);
    // Makes a second removal of the same id harmless: a queued id gives null here, so the live
    // count is not lowered twice.
    if (!e) return;
    gLiveEntities.fetch_sub(1, std::memory_order_relaxed);
    // Must run while the id still resolves. Once its mask bit is set, GetEntity gives null and the
    // release would return without doing anything.
    _ReleaseEntityNodes(id);
    if (streaming.server) QueueEntityRemoval(id);
    // An entity flagged as the owner takes its source along. This comes after the node release,
    // which still asks the source whether it has a coder.
    if (e->flags & _Entity::kOwnsSource) {
        RemoveSource(e->sourceIndex);
        e->sourceIndex = -1;
    }
    // Either delay alone is enough to queue the id; with neither, it can be handed out again at
    // once.
    if (delayMs <= 0 && delayFrames <= 0) {
        ReleaseEntityId(id);
        return;
    }
    // The ring holds one record per id of the table (reserved when the id was taken),
    // so queueing never needs memory and the id is never lost.
    const std::size_t at = (queueHead_ + static_cast<std::size_t>(queueCount_)) % queue_.size();
    queue_[at] = DelayedEntityRec{id, currentTimeMs_, currentFrame_};
    ++queueCount_;
    removalMask_[static_cast<std::size_t>(id) / 32] |= 1u << (id % 32);
}

// Ends the life of an id. The grid goes back first, then the record, and the id comes last, when
// its slot is already empty for the next owner.
void _YQVVRenderer::ReleaseEntityId(std::int32_t id) {
    _Entity*& slot = slots_[static_cast<std::size_t>(id)];
    if (slot && slot->rootCells) {
        // Only a flush reaches a grid here (removed entities gave theirs back).
        for (RootCell& c : slot->rootCells->cells)
            if (c.node) _CleanupNode(c.node, true, true, &c);
        rootGridPool_.Give(slot->rootCells);
        slot->rootCells = nullptr;
    }
    if (slot) entityPool_.Give(slot);
    slot = nullptr;
    entityIds_.ReleaseId(id);
}

// An id goes free only when both delays are over: removed at frame 10 and 5000 ms, with delays of
// 2 frames and 100 ms, it waits for frame 12 and for 5100 ms. The times given here are also what
// RemoveEntity stamps on later records, so the call matters even with an empty ring.
void _YQVVRenderer::ReleaseQueuedEntityIds(std::int64_t nowMs, std::int64_t frame) {
    currentTimeMs_ = nowMs;
    currentFrame_ = frame;
    while (queueCount_ > 0) {
        const DelayedEntityRec& r = queue_[queueHead_];
        // Records lie in order of removal, so the first one that has to wait ends the scan; as
        // long as time doesn't run backwards, those behind it are no older.
        if (frame < r.frame + delayFrames || nowMs < r.timeMs + delayMs) break;
        const std::int32_t id = r.id;
        // The bit must be cleared before the id is reused, or GetEntity would take the next entity
        // with this id for a removed one.
        removalMask_[static_cast<std::size_t>(id) / 32] &= ~(1u << (id % 32));
        ReleaseEntityId(id);
        queueHead_ = (queueHead_ + 1) % queue_.size();
        --queueCount_;
    }
}

// Ignores the delays. The first loop empties the slots of the queued ids, so the last loop meets
// only entities that were never queued, and no id is released twice.
void _YQVVRenderer::FlushEntities() {
    for (std::int32_t i = 0; i < queueCount_; ++i) {
        const std::int32_t id = queue_[(queueHead_ + static_cast<std::size_t>(i)) % queue_.size()].id;
        ReleaseEntityId(id);
    }
    queueCount_ = 0;
    queueHead_ = 0;
    std::fill(removalMask_.begin(), removalMask_.end(), 0u);
    for (std::int32_t id = 0; id < static_cast<std::int32_t>(slots_.size()); ++id)
        if (slots_[static_cast<std::size_t>(id)]) ReleaseEntityId(id);
}

// --- sources --------------------------------------------------------------------

_Source* _YQVVRenderer::GetSource(std::int32_t id) noexcept {
    // Unlike entities, sources have no waiting state: an id is either in use or gives null.
    if (!sourceIds_.IsUsed(id) || static_cast<std::size_t>(id) >= sources_.size()) return nullptr;
    return sources_[static_cast<std::size_t>(id)].get();
}

std::int32_t _YQVVRenderer::CreateSource() {
    const std::int32_t id = sourceIds_.AllocId();
    if (id < 0) return -1;
    try {
        // Grows to the capacity of the id table in one step. The table holds pointers, so a
        // _Source obtained earlier keeps its address when the vector moves.
        if (sources_.size() <= static_cast<std::size_t>(id)) sources_.resize(static_cast<std::size_t>(sourceIds_.Capacity()));
        sources_[static_cast<std::size_t>(id)] = std::make_unique<_Source>();
    } catch (const std::bad_alloc&) {
        // Without this the id would stay taken with no source behind it.
        sourceIds_.ReleaseId(id);
        return -1;
    }
    return id;
}

void _YQVVRenderer::SetSource(std::int32_t id, std::int32_t collectionIndex, VoxelCollection* collection,
                              const std::int32_t raMsdpRange[2], bool atlas, const AABBi& aabbDc) {
    _Source* s = GetSource(id);
    if (!s) {
        ErrorLine("Error: _YQVVRenderer::SetSource: Invalid source_i == ", id, "!\n");
        return;
    }
    s->isAtlasSource = atlas ? 1 : 0;
    s->coderIndex = -1;
    s->coder = nullptr;
    s->collectionIndex = collectionIndex;
    s->collection = collection;
    s->bindFlag = 0;
    // Starts from the defaults so that nothing a coder reported earlier survives. The time range
    // and counters 0, 1 and 3 become -1 here, where the coder overload fills in the coder's
    // figures.
    s->streamInfo = StreamInfo{};
    s->streamInfo.time_range[0] = s->streamInfo.time_range[1] = -1;
    s->streamInfo.ra_msdp_range[0] = raMsdpRange[0];
    s->streamInfo.ra_msdp_range[1] = raMsdpRange[1];
    s->streamInfo.AABBDC = aabbDc;
    s->streamInfo.counters[0] = s->streamInfo.counters[1] = s->streamInfo.counters[3] = -1;
    s->sourceInfoPendingClients = kAllClients;
}

// Compares the strings exactly, so two spellings of one path count as different files. The
// hasFilePath test keeps sources that were never given a path out of the search.
std::int32_t _YQVVRenderer::FindSourceByFilePath(const std::string& path) {
    for (std::int32_t id = 0; id < sourceIds_.Length(); ++id)
        if (const _Source* s = GetSource(id); s && s->hasFilePath && s->filePath == path) return id;
    return -1;
}

void _YQVVRenderer::SetSourceFilePath(_Source& s, const std::string& path) {
    s.filePath = path;
    s.hasFilePath = true;
}

// Clients are marked only when the range differs, so repeating a call with the same values causes
// no new sending. SetSourceAabbDc keeps to the same rule.
void _YQVVRenderer::SetSourceRaMsdpRange(_Source& s, const std::int32_t range[2]) {
    if (s.streamInfo.ra_msdp_range[0] == range[0] && s.streamInfo.ra_msdp_range[1] == range[1]) return;
    s.streamInfo.ra_msdp_range[0] = range[0];
    s.streamInfo.ra_msdp_range[1] = range[1];
    s.sourceInfoPendingClients = kAllClients;
}

void _YQVVRenderer::SetSourceAabbDc(_Source& s, const AABBi& box) {
    if (s.streamInfo.AABBDC == box) return;
    s.streamInfo.AABBDC = box;
    s.sourceInfoPendingClients = kAllClients;
}

// Marks the clients without comparing, unlike the two setters above.
void _YQVVRenderer::ResetSourceStreamInfo(_Source& s) {
    s.streamInfo = StreamInfo{};
    s.sourceInfoPendingClients = kAllClients;
}

std::int32_t _YQVVRenderer::FindFirstAtlasSource() {
    for (std::int32_t id = 0; id < sourceIds_.Length(); ++id)
        if (const _Source* s = GetSource(id); s && s->isAtlasSource) return id;
    return -1;
}

// Frees the id at once, with no delay. Only coders the source owns are removed; a coder it merely
// uses has its pointer dropped and lives on.
void _YQVVRenderer::RemoveSource(std::int32_t id) {
    _Source* s = GetSource(id);
    if (!s) return;
    if (streaming.server) QueueSourceRemoval(id);
    // Sources may share a coder (streams bound twice, an out stream given by index): a
    // coder this source owned goes away, so no other source may keep its address.
    const auto removeOwned = [this](std::int32_t index) {
        CoderMan::Get().RemoveCoder(index);
        for (const std::unique_ptr<_Source>& other : sources_) {
            if (!other) continue;
            if (other->coderIndex == index) other->coder = nullptr, other->coderIndex = -1;
            if (other->outCoderIndex == index) other->outCoder = nullptr, other->outCoderIndex = -1;
        }
    };
    if (s->ownsCoder && s->coderIndex >= 0) removeOwned(s->coderIndex);
    s->coder = nullptr;
    s->coderIndex = -1;
    // removeOwned visits this source as well. If both roles used one coder, the call above has
    // already set outCoderIndex to -1, and the coder is not removed a second time.
    if (s->ownsOutCoder && s->outCoderIndex >= 0) removeOwned(s->outCoderIndex);
    s->outCoder = nullptr;
    s->outCoderIndex = -1;
    sources_[static_cast<std::size_t>(id)].reset();
    sourceIds_.ReleaseId(id);
}

// --- slots ----------------------------------------------------------------------

int _YQVVRenderer::FindFirstClientSlot() const noexcept {
    // Slots with a clientId of -1, -2 or -3 are passed over; the lowest index with another id is
    // returned, or -1 when there is none.
    for (int i = 0; i < kSlotCount; ++i) {
        const std::int64_t c = streaming.slots[i].clientId;
        if (c != -1 && c != -2 && c != -3) return i;
    }
    return -1;
}

// A slot counts only if the low byte of its state is not zero. Without `all`, bits 8 to 23 must be
// clear too: a state of 0x000101 counts with `all` and is left out otherwise.
int _YQVVRenderer::CountCameraSlots(bool all) const noexcept {
    int n = 0;
    for (const CameraRecord& c : cameras.cam) {
        if ((c.state & 0xFFu) == 0) continue;
        if (all || (c.state & 0xFFFF00u) == 0) ++n;
    }
    return n;
}

// Negative counters keep their value.
void _YQVVRenderer::ResetClientCounters() noexcept {
    for (ClientSlot& s : streaming.slots)
        if (s.counter > 0) s.counter = 0;
}

// Removes from the front. An n above the number of actions empties the list instead of running
// past its end.
void _YQVVRenderer::DropClientActions(int slot, std::size_t n) {
    ClientSlot* s = GetClientSlot(slot);
    if (!s) return;
    auto& actions = s->actions;
    actions.erase(actions.begin(), actions.begin() + static_cast<std::ptrdiff_t>(std::min(n, actions.size())));
}

}  // namespace YQRendVolume

namespace YQRendVolume {

// --- coder sources --------------------------------------------------------------

void _YQVVRenderer::SetSource(std::int32_t id, _PrecompiledRAtomManag* coder, std::int32_t coderIndex,
                              std::int32_t completionLevel, std::uint8_t flag) {
    _Source* s = GetSource(id);
    if (!s) {
        ErrorLine("Error: _YQVVRenderer::SetSource: Invalid source_i == ", id, "!\n");
        return;
    }
    // Ownership is not changed here: ownsCoder keeps its value, and it decides whether
    // RemoveSource removes the coder too.
    s->coder = coder;
    s->coderIndex = coderIndex;
    s->collectionIndex = -1;
    s->collection = nullptr;
    s->streamInfo = StreamInfo{};
    if (coder) {
        _PrecompiledRAtomManag::StreamInfo in;
        coder->GetStreamInfo(in);
        StreamInfo& out = s->streamInfo;
        out.timing = static_cast<std::uint32_t>(in.timingMode);
        // The 64-bit period is split into two 32-bit halves, the low one first: 40000 gives 40000
        // and 0, the pair BindInStreamCoder writes directly.
        out.timingValues[0] = static_cast<std::int32_t>(in.framePeriod & 0xffffffff);
        out.timingValues[1] = static_cast<std::int32_t>(in.framePeriod >> 32);
        out.time_range[0] = in.timeStart;
        out.time_range[1] = in.timeEnd;
        out.ra_msdp_range[0] = in.levelMin;
        out.ra_msdp_range[1] = in.levelMax;
        out.AABBDC = AABBi::Make(in.boxMin[0], in.boxMin[1], in.boxMin[2], in.boxMax[0], in.boxMax[1], in.boxMax[2]);
        out.counters[0] = static_cast<std::int64_t>(in.geomTimelines);
        out.counters[1] = static_cast<std::int64_t>(in.emptyTimelines);
        out.counters[2] = static_cast<std::int64_t>(in.corruptTimelines);
        out.counters[3] = static_cast<std::int64_t>(in.states);
    }
    s->sourceInfoPendingClients = kAllClients;
    s->bindFlag = flag;
    LegacyLog()
        .PutText("Source ")
        .PutInt(id)
        .PutText(" time range is (")
        .PutInt(s->streamInfo.time_range[0])
        .PutText(",")
        .PutInt(s->streamInfo.time_range[1])
        .PutText(")\n");
    std::int32_t* range = s->streamInfo.ra_msdp_range;
    // Only a source whose finest level lies below the completion level is completed. For a range
    // of (2, 6) and a completion level of 10 the coder is asked to add coarser timelines.
    if (range[0] >= completionLevel) return;
    const std::int32_t added = coder ? coder->CompleteRAtomHierarchy(completionLevel) : 0;
    // The range is widened only if timelines were really added: (2, 6) then becomes (2, 10). A
    // null coder adds none and leaves the range alone.
    if (added > 0 && range[1] < completionLevel) {
        range[1] = completionLevel;
        s->sourceInfoPendingClients = kAllClients;
    }
    LegacyLog()
        .PutText("_YQVVRenderer::SetSource: Completed RAtom hierarchy by adding ")
        .PutText(TFmt::Int(added, 0, '0', ','))
        .PutText(" RAtom timelines.\n");
}

// Gives the source a new coder of its own with a streaming link. A link that can't be opened is
// only logged: the coder is bound all the same and its index returned. So -1 tells of a missing
// source or coder, not of a failed link.
std::int32_t _YQVVRenderer::BindInStreamCoder(std::int32_t id) {
    _Source* s = GetSource(id);
    if (!s) return -1;
    CoderMan& man = CoderMan::Get();
    const std::int32_t index = man.CreateCoder();
    _PrecompiledRAtomManag* coder = index >= 0 ? man.GetCoder(index) : nullptr;
    if (!coder) return -1;
    const std::int32_t link = coder->OpenLink("dummy", STREAMING_LINK, 2, 255);
    if (link < 0) {
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Failed to start YQVV streaming with \"dummy\".\n")
            .PutColor(TLogColor::Grey);
    } else {
        coder->SetTiming(link, TIMING_BY_CHANGE, 40000);
        s->streamInfo.timing = TIMING_BY_CHANGE;
        s->streamInfo.timingValues[0] = 40000;
        s->streamInfo.timingValues[1] = 0;
    }
    s->coder = coder;
    s->coderIndex = index;
    // From here on RemoveSource removes the coder together with the source.
    s->ownsCoder = 1;
    s->bindFlag = 1;
    return index;
}

// --- root grid ------------------------------------------------------------------

_RendYQVVGraphNode* _YQVVRenderer::_AllocRootNode(std::int32_t id, RootCell& cell) {
    _Entity* e = GetEntity(id);
    if (!e) return nullptr;
    _RendYQVVGraphNode* n = node_man.AllocNode();
    if (!n) return nullptr;
    // The node count shares a word with the flag bits. Masking both halves keeps a carry of the
    // count out of the flags; _CleanupNode takes one off again for a freed node.
    e->flags = (e->flags & ~_Entity::kRootCountMask) | ((e->flags + 1) & _Entity::kRootCountMask);
    cell.node = n;
    n->entityId = id;
    n->setDepth(0);
    n->setSdp(static_cast<std::uint32_t>(e->rootNodeSdp));
    n->setStatus(NODE_STATUS_SUPERNODE);
    const std::uint64_t old = n->belongsToCamMask;
    n->belongsToCamMask = cameras.active_cam_mask;
    // Visits only cameras the node did not have before. `added & (added - 1)` drops the lowest set
    // bit, so a mask of binary 1010 gives cameras 1 and 3.
    for (std::uint64_t added = n->belongsToCamMask & ~old; added != 0; added &= added - 1) {
        const int cam = std::countr_zero(added);
        // An exhausted record pool leaves the camera's bit for the next frame's retry.
        node_man.AddNodeCameraRecord(n, cam, 0, 0);
    }
    return n;
}

// Builds a new grid in two steps: each cell gets a node without a place, then the placement sets
// them all. If the pool has no grid or a node is missing, the entity is left without a root.
void _YQVVRenderer::_PrepareRoot(std::int32_t id, const std::int32_t point[3], std::int32_t rootSdpHint) {
    _Entity* e = GetEntity(id);
    if (!e) return;
    // The old grid must go back before rootCells is overwritten below.
    _ReleaseEntityNodes(id);
    const bool byDefault = rootSdpHint == -1;
    // -1 selects the configured default; from another hint only the low byte is used.
    e->rootNodeSdp = byDefault ? common.rootSdpHintMax : (rootSdpHint & 0xff);
    if (byDefault)
        YQ_LOG_DEBUG("_PrepareRoot: Preparing root of entity #{} with default root node SDP={}", id, e->rootNodeSdp);
    else
        YQ_LOG_DEBUG("_PrepareRoot: Preparing root of entity #{} based on root node SDP hint={}", id, rootSdpHint);
    e->rootAabb = AABBi::Empty();
    e->rootCells = rootGridPool_.Take();
    if (!e->rootCells) return;
    // Clears the whole grid before the first node is taken. If a node can't be had halfway,
    // _ReleaseEntityNodes walks all cells and must find null in those not reached yet.
    for (RootCell& c : e->rootCells->cells) c = RootCell{};
    for (RootCell& c : e->rootCells->cells) {
        _RendYQVVGraphNode* n = _AllocRootNode(id, c);
        if (!n) {
            _ReleaseEntityNodes(id);
            return;
        }
        // An impossible position: the placement below moves every cell.
        n->pos[0] = n->pos[1] = n->pos[2] = INT_MIN;
        // The placement recognises an unmoved cell by its box and not by its node, so the box
        // needs the impossible position too.
        c.box = AABBi::Make(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN);
    }
    ++rootStats.preparations;
    UpdateEntityRootPosByPoint(id, point, false);
}

// Lays the grid around `point` in steps of one cell and replaces only the cells whose position
// changes. `fits` is the caller's word that the point still suits the present grid: with the fast
// scan on, a prepared grid is then not looked at, and otherwise a change is reported as an
// inconsistency.
void _YQVVRenderer::UpdateEntityRootPosByPoint(std::int32_t id, const std::int32_t point[3], bool fits) {
    _Entity* e = GetEntity(id);
    if (!e || !e->rootCells) return;
    const AABBi before = e->rootAabb;
    const bool wasPrepared = e->rootPrepared != 0;
    if (fits && wasPrepared && common.fastEntityRootScan) {
        ++rootStats.skippedPlacements;
        return;
    }
    ++rootStats.placements;
    e->rootAabb = AABBi::Empty();
    // The mask keeps the shift between 0 and 31. At 31 the cell size no longer fits a signed
    // 32-bit integer, hence the 64-bit arithmetic below.
    const std::uint32_t sdp = static_cast<std::uint32_t>(e->rootNodeSdp) & 31u;
    const std::int64_t size = std::int64_t{1} << sdp;
    std::int64_t c[3];
    // Rounds to the nearest cell boundary. With sdp 4, so cells of 16, point 7 gives 15 >> 4 = 0
    // and point 8 gives 16 >> 4 = 1; a negative sum is rounded down, so -9 gives -1.
    for (int a = 0; a < 3; ++a) c[a] = (std::int64_t{point[a]} + size / 2) >> sdp;
    // Cells outside the entity's restricting box hold nothing: they are marked so at
    // placement, as every scan marks them, so that nothing walking the graphs before the
    // entity's first scan (a collision query, a server that never scans) takes them for
    // unexplored supernodes.
    const AABBi restrict = _GetEntityBox(id, true, true);
    bool moved = false;
    for (int i = 0; i < kRootCells; ++i) {
        // In x and y the cells run from c - 4 to c + 3: around 0 with cells of 16, they start at
        // -64 and end at 64.
        const std::int64_t p64[3] = {(i % 8 + c[0] - 4) * size, ((i / 8) % 8 + c[1] - 4) * size,
                                     (i / 64 + c[2] - 4) * size};
        // Grids beyond the 32-bit space clamp to its edge; such cells never hold data.
        std::int32_t p[3], q[3];
        for (int a = 0; a < 3; ++a) {
            p[a] = static_cast<std::int32_t>(std::clamp<std::int64_t>(p64[a], INT32_MIN, INT32_MAX));
            q[a] = static_cast<std::int32_t>(std::clamp<std::int64_t>(p64[a] + size, INT32_MIN, INT32_MAX));
            e->rootAabb.min[a] = std::min(e->rootAabb.min[a], p[a]);
            e->rootAabb.max[a] = std::max(e->rootAabb.max[a], q[a]);
        }
        // The slot follows from the position and the cell size, not from the loop index, so a cell
        // that stays inside the shifted grid is looked up where it was stored.
        RootCell& cell = e->rootCells->cells[RootCellIndex(p[0], p[1], p[2], sdp)];
        // This position is already in place: its node and everything below it are kept.
        if (cell.box.min[0] == p[0] && cell.box.min[1] == p[1] && cell.box.min[2] == p[2]) continue;
        // The slot held another position. That subtree must go before the slot gets a new node,
        // and the clean-up empties the cell through the pointer.
        if (cell.node) _CleanupNode(cell.node, true, true, &cell);
        _RendYQVVGraphNode* n = _AllocRootNode(id, cell);
        moved = true;
        if (!n) {
            // As preparation does: the entity is left without nodes, and the next scan
            // prepares its root again.
            const std::int32_t sdpHint = e->rootNodeSdp;
            // This sets rootNodeSdp to 0, so the hint had to be copied before.
            _ReleaseEntityNodes(id);
            e->rootRetry = 1;
            e->rootRetryHint = sdpHint;
            return;
        }
        for (int a = 0; a < 3; ++a) n->pos[a] = p[a];
        cell.box = AABBi::Make(p[0], p[1], p[2], q[0], q[1], q[2]);
        // An empty restricting box means no restriction. Otherwise a cell that misses it gets all
        // eight octants marked empty. Touching is no overlap: a cell from 0 to 16 misses a box
        // that starts at 16.
        if (!restrict.IsEmpty()) {
            bool overlap = true;
            for (int a = 0; a < 3; ++a)
                overlap = overlap && cell.box.min[a] < restrict.max[a] && restrict.min[a] < cell.box.max[a];
            if (!overlap) n->setOctEmpty(0xFFu);
        }
    }
    e->rootPrepared = 1;
    if (moved) ++rootStats.movedEntities;
    // The caller said the grid still fits, so neither a cell nor the outer box should have
    // changed. A first placement is exempt, since there every cell moves.
    if (fits && wasPrepared && (moved || !(before == e->rootAabb))) {
        const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
        // INT64_MIN means no report yet. It is tested first because subtracting it would overflow;
        // after that, one report a second at most is written.
        if (lastInconsistencyReportMs_ == INT64_MIN || nowMs - lastInconsistencyReportMs_ >= 1000) {
            lastInconsistencyReportMs_ = nowMs;
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("UpdateEntityRootPosByPoint: inconsistency found in entity #")
                .PutInt(id)
                .PutText(" (root aabb ")
                .PutText(before == e->rootAabb ? "NOT" : "")
                .PutText(" changed)\n")
                .PutColor(TLogColor::Grey);
        }
    }
}

// --- cleanup --------------------------------------------------------------------

void _YQVVRenderer::_CleanupNode(_RendYQVVGraphNode* node, bool free, bool immediately, RootCell* cell) {
    // Walk the subtree without recursion: children first, so that each node is
    // unlinked from a parent that still exists.
    std::vector<_RendYQVVGraphNode*>& stack = cleanupScratch_;
    // The list is a member that keeps its memory between calls. Nothing called from the loops
    // below may come back into _CleanupNode, or it would clear the list while it is being walked.
    stack.clear();
    stack.push_back(node);
    std::size_t visited = 0;
    // Entries are read, not popped, so the list ends up with parents before their children.
    // Without `free` the children are not collected and only the node itself is treated.
    while (visited < stack.size()) {
        _RendYQVVGraphNode* n = stack[visited++];
        if (!free) continue;
        for (_RendYQVVGraphNode* child : n->children)
            if (child) stack.push_back(child);
    }
    // A subtree belongs to one entity: whether its nodes can hold coder data is asked once.
    const _Entity* owner = GetEntity(node->entityId);
    const _Source* source = owner ? GetSource(owner->sourceIndex) : nullptr;
    const bool coderData = source && (source->coder || source->outCoder);
    const bool server = streaming.server != 0, client = streaming.client != 0;
    // Walks the list from its end, which puts children before parents. The index is unsigned, so
    // it is tested before it is lowered.
    for (std::size_t i = stack.size(); i-- > 0;) {
        _RendYQVVGraphNode* n = stack[i];
        // The node's data goes with it, and on a server every client that was sent the
        // data or a mark of it is told. Its children are gone already (children first),
        // so the children flag only withdraws the marks of all eight octants.
        // A client keeps the states it received (as a collapse keeps the node's own): the
        // server collapses later than the client and sends a streamed state only once.
        if (coderData && !client) {
            _ReleaseStreamResource(n, false);
        } else {
            // Here the node only forgets its references to data; no coder is asked to release
            // anything.
            n->dataTimeStart = n->dataTimeEnd = -1;
            n->videoRangeIndex = n->videoIndexSlot = -2;
        }
        if (coderData) _ReleaseOutStreamResource(n);
        // An empty child that its parent keeps as empty (the scan frees it right after
        // telling the clients so) keeps its empty mark there: withdrawn, the clients would
        // wait for data of a node the server never makes again.
        const bool keptEmpty = n == node && n->status() == NODE_STATUS_EMPTY && n->parent &&
                               (n->parent->oct_empty() >> n->OctantInParent() & 1u) != 0;
        if (server && !keptEmpty) {
            _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, 9, true, free, 0, 1, immediately);
        } else {
            // Without clients the status change is the release and the status alone.
            _ReleaseNodeExtInfo(n);
            n->setStatus(NODE_STATUS_INVALIDATED);
        }
        // Has to come before the records are removed, while the mask and the records can still be
        // compared.
        CheckCameraRecords(n);
        for (std::uint64_t m = n->belongsToCamMask; m != 0; m &= m - 1)
            if (NodeCameraRecord* r = node_man.GetNodeCameraRecord(n, std::countr_zero(m)))
                node_man.RemoveNodeCameraRecord(r);
        n->belongsToCamMask = 0;
        ++rootStats.cleanedNodes;
        // Without `free` the node stays linked in the graph, invalidated and with its children
        // untouched.
        if (!free) continue;
        if (_Entity* e = GetEntity(n->entityId))
            e->flags = (e->flags & ~_Entity::kRootCountMask) | ((e->flags - 1) & _Entity::kRootCountMask);
        // Whatever still points to the node is cleared before it is freed: the parent's child slot
        // or, for a root node, the cell the caller passed in.
        if (n->parent) {
            for (_RendYQVVGraphNode*& slot : n->parent->children)
                if (slot == n) slot = nullptr;
            n->parent = nullptr;
        } else if (n == node && cell) {
            *cell = RootCell{};
        }
        for (_RendYQVVGraphNode*& child : n->children) child = nullptr;
        if (immediately)
            node_man.FreeNode(n);
        else
            node_man.ReleaseNodeLater(n);
        ++rootStats.freedNodes;
    }
    stack.clear();
}

// A diagnosis only: it reports a camera for which the node's mask and the record table disagree,
// and changes neither of them.
void _YQVVRenderer::CheckCameraRecords(const _RendYQVVGraphNode* n) {
    static std::atomic<bool> noteWritten{false};
    static std::uint64_t occurrences = 0;
    if (!noteWritten.exchange(true))
        LegacyLog()
            .PutColor(TLogColor::LightYellow)
            .PutText("NOTE: _YQVVRenderer::_CleanupNode: remove this whole debugging piece of code once the bug is not "
                     "happening anymore\n")
            .PutColor(TLogColor::Grey);
    // Only a camera in the node's mask or with records at all can disagree (a clean-up
    // of a subtree checks every node it meets, and most cameras have none).
    static_assert(kSlotCount == 64, "a camera mask has a bit for every slot");
    for (std::uint64_t m = n->belongsToCamMask | node_man.CamerasWithRecords(); m != 0; m &= m - 1) {
        const int cam = std::countr_zero(m);
        const bool hasRecord = node_man.GetNodeCameraRecord(n, cam) != nullptr;
        const bool inMask = (n->belongsToCamMask >> cam & 1u) != 0;
        if (hasRecord == inMask) continue;
        // Counted before the time limit applies, so the number printed includes the cases that
        // were not reported.
        ++occurrences;
        // At most once every 3000 ms of renderer time (microseconds in the frame info).
        const std::int64_t nowMs = frameInfo.frameTime >= 0 ? frameInfo.frameTime / 1000 : 0;
        if (lastDiscrepancyReportMs_ != INT64_MIN && nowMs - lastDiscrepancyReportMs_ < 3000) continue;
        lastDiscrepancyReportMs_ = nowMs;
        LegacyLog()
            .PutColor(TLogColor::LightYellow)
            .PutText("\nWarning: _YQVVRenderer::_CleanupNode: discrepancy between node_man.GetNodeCameraRecord and "
                     "node.belongsToCamMask (")
            .PutText(TFmt::UInt64(occurrences))
            .PutText(" occurences so far)\n\n")
            .PutColor(TLogColor::Grey);
        YQ_LOG_WARN("_YQVVRenderer::_CleanupNode: discrepancy between node_man.GetNodeCameraRecord ({}) and "
                    "node.belongsToCamMask ({}) - {} occurences so far",
                    hasRecord, inMask, occurrences);
    }
}

// Takes the entity's graph and grid away but leaves the entity in place, ready for _PrepareRoot.
// Without a grid it only resets the root fields, so calling it again does no harm.
void _YQVVRenderer::_ReleaseEntityNodes(std::int32_t id) {
    _Entity* e = GetEntity(id);
    if (!e) return;
    bool any = false;
    if (e->rootCells) {
        for (RootCell& c : e->rootCells->cells) {
            if (c.node) {
                any = true;
                _CleanupNode(c.node, true, true, &c);
            }
            // The clean-up has already emptied a cell that had a node; this also clears the box of
            // a cell without one before the grid returns to the pool.
            c = RootCell{};
        }
        rootGridPool_.Give(e->rootCells);
        e->rootCells = nullptr;
    }
    e->rootAabb = AABBi::Empty();
    e->rootNodeSdp = 0;
    e->rootPrepared = 0;
    if (any) ++rootStats.releasedGraphs;
}

}  // namespace YQRendVolume

namespace YQRendVolume {

namespace {

// A steady clock does not jump when the system time is set. Only differences between two readings
// mean anything.
std::int64_t RendererSteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Checks the index, moves the frame info on, lets the node limiter work and publishes the
// footprint. A wrong index is reported but accepted: the next frame is compared with it, so a
// single jump gives a single report.
void _YQVVRenderer::StartFrame(std::int64_t index, std::int64_t timeUs) {
    const std::int64_t stored = frameInfo.frameIndex;
    // Runs once per renderer: Reset doesn't touch frameChecks_, so a second Init does not repeat
    // the check.
    if (!frameChecks_.firstDone) {
        frameChecks_.firstDone = true;
        if (stored == -1) {
            LegacyLog()
                .PutColor(TLogColor::LightCyan)
                .PutText("_YQVVRenderer::StartFrame: Early anomaly not detected - yqvv_rend.frameInfo was initialized "
                         "correctly to be -1\n")
                .PutColor(TLogColor::Grey);
            YQ_LOG_INFO("_YQVVRenderer::StartFrame: Early anomaly not detected - yqvv_rend.frameInfo was initialized "
                        "correctly to be -1");
        } else {
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("_YQVVRenderer::StartFrame: Possible anomaly detected - yqvv_rend.frameInfo doesn't seem to "
                         "be initialized right - it should be -1 but it is starting being ")
                .PutText(TFmt::Int64(stored, 0, '0', ','))
                .PutText("\n")
                .PutColor(TLogColor::Grey);
            YQ_LOG_WARN("_YQVVRenderer::StartFrame: Possible anomaly detected - yqvv_rend.frameInfo doesn't seem to be "
                        "initialized right - it should be -1 but it is starting being {}",
                        TFmt::Int64(stored, 0, '0', ','));
        }
    }
    // With -1 stored there is no earlier frame to compare with, so the first index may be any
    // number.
    if (stored != -1) {
        const std::int64_t now = RendererSteadyMs();
        const std::string expected = TFmt::Int64(stored + 1, 0, '0', ',');
        const std::string got = TFmt::Int64(index, 0, '0', ',');
        if (index == stored + 1) {
            // The good news is written for the first frame compared and then at most every 3000000
            // ms, or 50 minutes.
            if (frameChecks_.lastGoodReportMs == INT64_MIN || now - frameChecks_.lastGoodReportMs >= 3000 * 1000) {
                frameChecks_.lastGoodReportMs = now;
                LegacyLog()
                    .PutColor(TLogColor::LightCyan)
                    .PutText("_YQVVRenderer::StartFrame: Later anomaly not detected - incoming rendFrameIdx seems to be "
                             "correct (")
                    .PutText(got.c_str())
                    .PutText("), it was expected to be ")
                    .PutText(expected.c_str())
                    .PutText("\n")
                    .PutColor(TLogColor::Grey);
                YQ_LOG_INFO("_YQVVRenderer::StartFrame: Later anomaly not detected - incoming rendFrameIdx seems to be "
                            "correct ({}), it was expected to be {}",
                            got, expected);
            }
        } else {
            // A window of 60 seconds opens with the first wrong index after the last one ran out.
            // Ten wrong indices are logged in it; further ones are only counted.
            if (frameChecks_.windowStartMs == INT64_MIN || now - frameChecks_.windowStartMs >= 60 * 1000) {
                frameChecks_.windowStartMs = now;
                frameChecks_.windowCount = 0;
            }
            if (++frameChecks_.windowCount <= 10) {
                LegacyLog()
                    .PutColor(TLogColor::LightRed)
                    .PutText("_YQVVRenderer::StartFrame: Possible anomaly detected - incoming rendFrameIdx seems to be "
                             "wrong - it was expected to be ")
                    .PutText(expected.c_str())
                    .PutText(" but is ")
                    .PutText(got.c_str())
                    .PutText("\n")
                    .PutColor(TLogColor::Grey);
                YQ_LOG_WARN("_YQVVRenderer::StartFrame: Possible anomaly detected - incoming rendFrameIdx seems to be "
                            "wrong - it was expected to be {} but is {}",
                            expected, got);
            }
        }
    }
    // Must be saved before frameTime is overwritten two lines below.
    frameInfo.prevFrameTime = frameInfo.frameTime;
    frameInfo.frameIndex = index;
    frameInfo.frameTime = timeUs;
    if (nodeLimiter) {
        // The limiter is fed before its limits are applied, so the limits for this frame already
        // take in the figures gathered since the last feed.
        FeedNodeLimiter(*nodeLimiter);
        // Handed on once: a frame without a load phase feeds nothing the next time.
        frameLoad = FrameLoadStats{};
        ApplyNodeLimits(*nodeLimiter);
    }
    // Ages of render atoms in the quad buffers count renderer frames.
    if (rv) rv->quadBuffers.AdvanceFrame();
    // The memory report may run on another thread: it reads this copy, never the tables.
    gPublishedFootprint.store(GetMemoryFootprint(false));
    // From now on this renderer's destructor is the one that withdraws the figure.
    gFootprintPublisher.store(this);
}

}  // namespace YQRendVolume
