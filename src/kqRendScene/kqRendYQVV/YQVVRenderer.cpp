#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace YQRendVolume {

namespace {

void ErrorLine(const char* text, std::int32_t id, const char* tail) {
    LegacyLog().PutColor(TLogColor::LightRed).PutText(text).PutInt(id).PutText(tail).PutColor(TLogColor::Grey);
}

bool IsIdentity(const yq::Mat4f& m) {
    const yq::Mat4f id;
    return std::memcmp(m.Data(), id.Data(), sizeof(float) * 16) == 0;
}

}  // namespace

// --- small records ---------------------------------------------------------------

void Streaming::Reset() {
    server = 0;
    client = 0;
    for (ClientSlot& s : slots) s = ClientSlot{};
}

void Playback::StartFrameClock(double frame) noexcept {
    clockKind = 1;
    lastFrame = frame;
    accumulatedFrames = 0.0;
    lastClock = -1;
    accumulatedTime = -1;
}
void Playback::StartMicrosecondClock(std::int64_t timeMs) noexcept {
    clockKind = 2;
    lastClock = timeMs * 1000;
    lastFrame = accumulatedFrames = -1.0;
    accumulatedTime = 0;
}
void Playback::StartRawClock(std::int64_t time) noexcept {
    clockKind = 3;
    lastClock = time;
    lastFrame = accumulatedFrames = -1.0;
    accumulatedTime = 0;
}
void Playback::SetFramePosition(double frames) noexcept {
    if (clockKind == 1) accumulatedFrames = frames;
}
void Playback::SetTimePosition(std::int64_t time) noexcept {
    if (clockKind == 2 || clockKind == 3) accumulatedTime = time;
}

void _Entity::Reset() { *this = _Entity{}; }

_Source::_Source() { std::fill(std::begin(levelSlots), std::end(levelSlots), std::uint64_t{0xffff}); }

// --- renderer life --------------------------------------------------------------

_YQVVRenderer::_YQVVRenderer() { Reset(); }

_YQVVRenderer::~_YQVVRenderer() { Clear(); }

void _YQVVRenderer::Init(RendVars* settings, void* worldPtr) {
    Reset();
    rv = settings;
    world = worldPtr;
    LegacyLog().PutText("Entity size=").PutUInt(static_cast<std::uint32_t>(sizeof(_Entity))).PutText("B\n");
}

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
}

void _YQVVRenderer::Clear() {
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id) RemoveEntity(id);
    for (std::int32_t id = 0; id < sourceIds_.Length(); ++id) RemoveSource(id);
    FlushEntities();
    streaming.Reset();
    Reset();
}

// --- entities -------------------------------------------------------------------

bool _YQVVRenderer::IsQueued(std::int32_t id) const noexcept {
    const auto word = static_cast<std::size_t>(id) / 32;
    return word < removalMask_.size() && (removalMask_[word] >> (id % 32) & 1u) != 0;
}

_Entity* _YQVVRenderer::GetEntity(std::int32_t id) noexcept {
    if (!entityIds_.IsUsed(id) || static_cast<std::size_t>(id) >= slots_.size()) return nullptr;
    _Entity* e = slots_[static_cast<std::size_t>(id)];
    if (!e || IsQueued(id)) return nullptr;
    return e;
}

bool _YQVVRenderer::ReserveQueueForTable() {
    const auto ids = static_cast<std::size_t>(entityIds_.Capacity());
    try {
        if (slots_.size() < ids) slots_.resize(ids, nullptr);
        const std::size_t words = (ids + 511) / 512 * 16;
        if (removalMask_.size() < words) removalMask_.resize(words, 0);
        if (queue_.size() < ids) {
            // Unroll the ring into the larger buffer so it stays in removal order.
            std::vector<DelayedEntityRec> grown(std::max(ids, queue_.size() * 2));
            const auto n = static_cast<std::size_t>(queueCount_);
            const std::size_t firstPart = std::min(n, queue_.size() - queueHead_);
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

std::int32_t _YQVVRenderer::CreateEntity(std::int32_t sourceId, std::int32_t rootSdpHint) {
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
    slots_[static_cast<std::size_t>(id)] = e;
    SetEntity(id, sourceId, -1, -1, rootSdpHint);
    return id;
}

void _YQVVRenderer::SetEntity(std::int32_t id, std::int32_t sourceId, std::int32_t, std::int32_t,
                              std::int32_t rootSdpHint) {
    _Entity* e = GetEntity(id);
    if (!e) {
        ErrorLine("Error: _YQVVRenderer::SetEntity: Invalid entity_id == ", id, "!\n");
        return;
    }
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
}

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
    const bool keeps = transformId >= 0 && e->entityTransform.id == transformId &&
                       e->entityTransform.kind == TTransform::kMatrix && IsIdentity(e->entityTransform.GetMatrix());
    if (!keeps) {
        e->entityTransform.SetMatrix(transformId, yq::Mat4f());
        e->transformPendingClients = kAllClients;
    }
    const auto finest = static_cast<std::uint8_t>(std::clamp(finestSdp, 0, 255));
    if (finest != e->nodeSdpRange[0] || e->ag_elm.entrySdp != e->nodeSdpRange[1]) {
        e->nodeSdpRange[0] = finest;
        e->nodeSdpRange[1] = e->ag_elm.entrySdp;
        e->MarkInfoChanged();
    }
    const std::int32_t lod = termLod == -1 ? e->ag_elm.TermLod() : std::clamp(termLod, -128, 127);
    if (lod != e->TermDataLODIndex) {
        e->TermDataLODIndex = static_cast<std::int8_t>(lod);
        e->MarkInfoChanged();
    }
    (void)rootSdpHint;
    if (log) {
        const std::string text =
            fmt::format("Entity id={} Source id={} NodeSdpRange={},{} TermDataLODIndex={} ", id, e->sourceIndex,
                        e->nodeSdpRange[0], e->nodeSdpRange[1], static_cast<int>(e->TermDataLODIndex));
        YQ_LOG_DEBUG("_YQVVRenderer::UpdateEntity: {}", text);
        LegacyLog().PutText("_YQVVRenderer::UpdateEntity: ").PutText(text.c_str()).PutText("\n");
    }
}

void _YQVVRenderer::SetEntityTransform(_Entity& e, std::int32_t transformId, const yq::Mat4f& m) {
    if (e.entityTransform.id == transformId && e.entityTransform.kind == TTransform::kMatrix &&
        std::memcmp(e.entityTransform.matrix, m.Data(), sizeof e.entityTransform.matrix) == 0)
        return;
    e.entityTransform.SetMatrix(transformId, m);
    e.transformPendingClients = kAllClients;
}

void _YQVVRenderer::SetEntityTransformEx(_Entity& e, std::int32_t transformId, const yq::Mat4f& m, bool check) {
    if (check) {
        SetEntityTransform(e, transformId, m);
        return;
    }
    e.entityTransform.SetMatrix(transformId, m);
}

void _YQVVRenderer::SetEntityFrozen(_Entity& e, bool frozen, bool adopt) {
    const bool wasFrozen = (e.entityFlags & _Entity::kFrozen) != 0;
    if (!wasFrozen && frozen && adopt && e.targetTransform.kind != TTransform::kIdentity) {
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

std::int32_t _YQVVRenderer::FindEntityByTransformId(std::int32_t transformId) {
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id)
        if (const _Entity* e = GetEntity(id); e && e->entityTransform.id == transformId) return id;
    return -1;
}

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
    if (!e) return;
    if (e->flags & _Entity::kOwnsSource) {
        RemoveSource(e->sourceIndex);
        e->sourceIndex = -1;
    }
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

void _YQVVRenderer::ReleaseEntityId(std::int32_t id) {
    _Entity*& slot = slots_[static_cast<std::size_t>(id)];
    if (slot) entityPool_.Give(slot);
    slot = nullptr;
    entityIds_.ReleaseId(id);
}

void _YQVVRenderer::ReleaseQueuedEntityIds(std::int64_t nowMs, std::int64_t frame) {
    currentTimeMs_ = nowMs;
    currentFrame_ = frame;
    while (queueCount_ > 0) {
        const DelayedEntityRec& r = queue_[queueHead_];
        if (frame < r.frame + delayFrames || nowMs < r.timeMs + delayMs) break;
        const std::int32_t id = r.id;
        removalMask_[static_cast<std::size_t>(id) / 32] &= ~(1u << (id % 32));
        ReleaseEntityId(id);
        queueHead_ = (queueHead_ + 1) % queue_.size();
        --queueCount_;
    }
}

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
    if (!sourceIds_.IsUsed(id) || static_cast<std::size_t>(id) >= sources_.size()) return nullptr;
    return sources_[static_cast<std::size_t>(id)].get();
}

std::int32_t _YQVVRenderer::CreateSource() {
    const std::int32_t id = sourceIds_.AllocId();
    if (id < 0) return -1;
    try {
        if (sources_.size() <= static_cast<std::size_t>(id)) sources_.resize(static_cast<std::size_t>(sourceIds_.Capacity()));
        sources_[static_cast<std::size_t>(id)] = std::make_unique<_Source>();
    } catch (const std::bad_alloc&) {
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
    s->collectionIndex = collectionIndex;
    s->collection = collection;
    s->bindFlag = 0;
    s->streamInfo = StreamInfo{};
    s->streamInfo.time_range[0] = s->streamInfo.time_range[1] = -1;
    s->streamInfo.ra_msdp_range[0] = raMsdpRange[0];
    s->streamInfo.ra_msdp_range[1] = raMsdpRange[1];
    s->streamInfo.AABBDC = aabbDc;
    s->streamInfo.counters[0] = s->streamInfo.counters[1] = s->streamInfo.counters[3] = -1;
    s->sourceInfoPendingClients = kAllClients;
}

std::int32_t _YQVVRenderer::FindSourceByFilePath(const std::string& path) {
    for (std::int32_t id = 0; id < sourceIds_.Length(); ++id)
        if (const _Source* s = GetSource(id); s && s->hasFilePath && s->filePath == path) return id;
    return -1;
}

void _YQVVRenderer::SetSourceFilePath(_Source& s, const std::string& path) {
    s.filePath = path;
    s.hasFilePath = true;
}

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

void _YQVVRenderer::ResetSourceStreamInfo(_Source& s) {
    s.streamInfo = StreamInfo{};
    s.sourceInfoPendingClients = kAllClients;
}

std::int32_t _YQVVRenderer::FindFirstAtlasSource() {
    for (std::int32_t id = 0; id < sourceIds_.Length(); ++id)
        if (const _Source* s = GetSource(id); s && s->isAtlasSource) return id;
    return -1;
}

void _YQVVRenderer::RemoveSource(std::int32_t id) {
    if (!GetSource(id)) return;
    sources_[static_cast<std::size_t>(id)].reset();
    sourceIds_.ReleaseId(id);
}

// --- slots ----------------------------------------------------------------------

int _YQVVRenderer::FindFirstClientSlot() const noexcept {
    for (int i = 0; i < kSlotCount; ++i) {
        const std::int64_t c = streaming.slots[i].clientId;
        if (c != -1 && c != -2 && c != -3) return i;
    }
    return -1;
}

int _YQVVRenderer::CountCameraSlots(bool all) const noexcept {
    int n = 0;
    for (const CameraRecord& c : cameras.cam) {
        if ((c.state & 0xFFu) == 0) continue;
        if (all || (c.state & 0xFFFF00u) == 0) ++n;
    }
    return n;
}

void _YQVVRenderer::ResetClientCounters() noexcept {
    for (ClientSlot& s : streaming.slots)
        if (s.counter > 0) s.counter = 0;
}

void _YQVVRenderer::DropClientActions(int slot, std::size_t n) {
    ClientSlot* s = GetClientSlot(slot);
    if (!s) return;
    auto& actions = s->actions;
    actions.erase(actions.begin(), actions.begin() + static_cast<std::ptrdiff_t>(std::min(n, actions.size())));
}

}  // namespace YQRendVolume
