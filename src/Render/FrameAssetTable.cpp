/*
 * Keeps a list of resource handles and hands out compact ids for them, so that later code can
 * carry an id and turn it back into the entry. The add calls meet in FindOrAdd, which returns the
 * id of a matching entry or appends a new one that owns the handle; Find only looks up. Resolve
 * maps an id to its entry by position and then checks the whole id. Zero is the answer when there
 * is no entry to name. Reset empties the table and restarts the numbering, so an id belongs to the
 * stretch between two resets.
 */
#include "Render/FrameAssetTable.h"

#include <limits>
#include <utility>

namespace yq::render {

void FrameAssetEntry::MoveConstruct(FrameAssetEntry& source) noexcept {
    idLow = std::exchange(source.idLow, 0);
    serial = std::exchange(source.serial, 0);
    for (std::size_t i = 0; i < kFrameAssetSlotCount; ++i)
        slots[i] = std::move(source.slots[i]);
    viewKey = std::exchange(source.viewKey, nullptr);
    backendObject = std::exchange(source.backendObject, nullptr);
    targetRevision = std::exchange(source.targetRevision, 0);
}

void FrameAssetEntry::MoveAssign(FrameAssetEntry& source) noexcept {
    if (this == &source)
        return;
    // The handles held so far are released before the new ones arrive. The self check above
    // matters here, as assigning an entry to itself would otherwise release what it is about to
    // move.
    Destroy();
    MoveConstruct(source);
}

void FrameAssetEntry::Destroy() noexcept {
    for (std::size_t i = kFrameAssetSlotCount; i-- > 0;)
        slots[i].Release();
}

namespace {

// Id and owner are compared together, so equal ids under different owners stay separate entries.
bool SameResource(const ResourceHandle& stored, const ResourceHandle& h) {
    return stored.GetId() == h.GetId() && stored.GetOwner() == h.GetOwner();
}

} // namespace

FrameAssetId FrameAssetTable::FindOrAddBuffer(ResourceHandle h, const void* v) {
    return FindOrAdd(FrameAssetKind::Buffer, std::move(h), v);
}
FrameAssetId FrameAssetTable::FindOrAddTexture(ResourceHandle h, const void* v) {
    return FindOrAdd(FrameAssetKind::Texture, std::move(h), v);
}
FrameAssetId FrameAssetTable::FindOrAddSampler(ResourceHandle h, const void* v) {
    return FindOrAdd(FrameAssetKind::Sampler, std::move(h), v);
}
FrameAssetId FrameAssetTable::FindOrAddRenderTarget(ResourceHandle h, const void* v, std::uint64_t revision) {
    return FindOrAdd(FrameAssetKind::RenderTarget, std::move(h), v, revision);
}
FrameAssetId FrameAssetTable::FindOrAddPipeline(ResourceHandle h, const void* v) {
    return FindOrAdd(FrameAssetKind::Pipeline, std::move(h), v);
}

FrameAssetId FrameAssetTable::FindOrAdd(FrameAssetKind kind, ResourceHandle handle, const void* viewKey,
                                       std::uint64_t expectedRevision) {
    // `handle` is a by-value parameter: whatever is not moved into an entry is
    // released when the call returns.
    const auto k = std::size_t(kind);
    if (k >= kFrameAssetKindCount || !handle.IsValid())
        return 0;
    // Only render targets are told apart by revision; zeroing it for other kinds keeps a stray
    // value from splitting one resource into two entries.
    if (kind != FrameAssetKind::RenderTarget)
        expectedRevision = 0;
    const std::size_t n = entries_.size();
    auto matches = [&](const FrameAssetEntry& e) {
        return e.viewKey == viewKey && e.targetRevision == expectedRevision && SameResource(e.slots[k], handle);
    };
    // The last hit of this kind is tried before the linear search. The index may be out of date
    // after Truncate, hence the bound check and the full comparison.
    if (cached_[k] < n && matches(entries_[cached_[k]]))
        return entries_[cached_[k]].Id();
    for (std::size_t i = 0; i < n; ++i) {
        if (matches(entries_[i])) {
            cached_[k] = std::uint32_t(i);
            return entries_[i].Id();
        }
    }
    // The limits stop new entries only: a resource already in the table was found above and still
    // gets its id.
    if (n >= kMaxFrameAssetEntries || serial_ <= 0)
        return 0;
    FrameAssetEntry& e = entries_.emplace_back();
    // Positions are stored from one, so the first entry gets 1 with the marker bit set, and
    // Resolve strips the bit and reads element 0. A position of zero is thus never valid.
    e.idLow = std::uint32_t(n + 1) | kFrameAssetIdBit;
    e.serial = std::uint32_t(serial_);
    // A counter that would pass its largest value stops the frame's entries.
    serial_ = serial_ == std::numeric_limits<std::int32_t>::max() ? 0 : serial_ + 1;
    e.slots[k] = std::move(handle);
    e.viewKey = viewKey;
    e.targetRevision = expectedRevision;
    cached_[k] = std::uint32_t(n);
    return e.Id();
}

namespace {

FrameAssetId AddRef(FrameAssetTable& t, FrameAssetKind kind, const ResourceHandle& handle, const void* viewKey,
                    std::uint64_t expectedRevision = 0) {
    if (!handle.IsValid())
        return 0;
    // The table gets its own copy and the caller keeps its handle. If an entry already matches,
    // the copy is released on return.
    ResourceHandle copy;
    copy.CopyFrom(handle);
    return t.FindOrAdd(kind, std::move(copy), viewKey, expectedRevision);
}

} // namespace

FrameAssetId FrameAssetTable::AddBufferRef(const ResourceHandle& h, const void* v) {
    return AddRef(*this, FrameAssetKind::Buffer, h, v);
}
FrameAssetId FrameAssetTable::AddTextureRef(const ResourceHandle& h, const void* v) {
    return AddRef(*this, FrameAssetKind::Texture, h, v);
}
FrameAssetId FrameAssetTable::AddRenderTargetRef(const ResourceHandle& h, const void* v, std::uint64_t revision) {
    return AddRef(*this, FrameAssetKind::RenderTarget, h, v, revision);
}
FrameAssetId FrameAssetTable::AddPipelineRef(const ResourceHandle& h, const void* v) {
    return AddRef(*this, FrameAssetKind::Pipeline, h, v);
}

FrameAssetId FrameAssetTable::Find(FrameAssetKind kind, const ResourceRef& ref) {
    const auto k = std::size_t(kind);
    if (k > std::size_t(FrameAssetKind::Sampler) || !IsValidResourceId(ref.id) || ref.data == 0)
        return 0;
    const std::size_t n = entries_.size();
    auto matches = [&](const FrameAssetEntry& e) {
        const ResourceHandle& h = e.slots[k];
        // Only entries made without a view key can match, since a reference carries none.
        return e.viewKey == nullptr && h.IsValid() && h.GetId() == ref.id && h.GetKey() == ref.data;
    };
    if (cached_[k] < n && matches(entries_[cached_[k]]))
        return entries_[cached_[k]].Id();
    for (std::size_t i = 0; i < n; ++i) {
        if (matches(entries_[i])) {
            cached_[k] = std::uint32_t(i);
            return entries_[i].Id();
        }
    }
    return 0;
}

const FrameAssetEntry* FrameAssetTable::Resolve(FrameAssetId id) const {
    const auto low = std::uint32_t(id);
    const std::uint32_t index = low & ~kFrameAssetIdBit;
    if (!(low & kFrameAssetIdBit) || index == 0 || index > entries_.size())
        return nullptr;
    const FrameAssetEntry& e = entries_[index - 1];
    // After Truncate a position can be filled again, but serial_ is not wound back, so the new
    // entry carries another serial.
    return e.Id() == id ? &e : nullptr;
}

FrameAssetEntry* FrameAssetTable::Resolve(FrameAssetId id) {
    return const_cast<FrameAssetEntry*>(std::as_const(*this).Resolve(id));
}

void FrameAssetTable::Truncate(std::size_t count) {
    // Newest first, so entries go in the reverse of their making.
    while (entries_.size() > count)
        entries_.pop_back();
}

void FrameAssetTable::Reset() {
    Truncate(0);
    cached_.fill(0);
    // This also lets a table add entries again after its serials ran out.
    serial_ = 1;
}

void FrameAssetTable::Swap(FrameAssetTable& other) noexcept {
    entries_.swap(other.entries_);
    std::swap(serial_, other.serial_);
    // The remembered positions index into the entries, so they must travel with them.
    std::swap(cached_, other.cached_);
}

} // namespace yq::render
