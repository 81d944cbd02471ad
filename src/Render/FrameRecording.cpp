// Recording operations of a frame. Every operation checks its arguments first (a
// refusal changes nothing), then whether the frame can take it, then leases its
// resources and checks the upload budget (either may skip the operation, undoing
// its own leases), then appends (a failed append fails the frame).
//
// Index: records and the upload block; appending; targets; buffers and textures;
// debug regions; passes and UI windows; sections and pass resources; lease adapter.

#include "Render/FrameBuilder.h"
#include "Render/PreRender/FrameDrawRecording.h"
#include "Render/RenderTargetView.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace yq::render {

namespace {

constexpr const char* kAssetTableFull = "the frame asset table is full";
constexpr const char* kUploadBudgetFull = "the frame upload budget is full";

// An asset id packs two 32-bit halves, and a lease counts as successful only when neither is zero.
// An id of 0x0000000100000000 fails because its low half is 0.
bool BothHalves(FrameAssetId id) { return std::uint32_t(id) != 0 && std::uint32_t(id >> 32) != 0; }

bool SameBuffer(const ResourceHandle& a, const ResourceHandle& b) {
    return a.GetId() == b.GetId() && a.GetOwner() == b.GetOwner();
}

// A size that is not positive counts as an empty buffer. The range checks in CopyBuffer and
// WriteBuffer then refuse it, since they need a non-zero size that fits.
std::uint64_t BufferBytes(const BufferDesc& desc) { return desc.size > 0 ? std::uint64_t(desc.size) : 0; }

} // namespace

// The names are looked up by position, so their order must follow the values of
// FrameOperationKind. With a surplus name the array does not compile, but a missing one compiles
// and leaves a null entry at the end.
const char* FrameOperationKindName(std::uint32_t kind) {
    static constexpr const char* kNames[kFrameOperationKinds] = {
        "draw",         "buffer write",     "buffer copy",     "texture write",     "mipmap generation",
        "target clear", "colour clear",     "depth clear",     "target blit",       "colour copy",
        "fullscreen pass", "UI window",     "debug region begin", "debug region end", "debug marker"};
    return kind < kFrameOperationKinds ? kNames[kind] : "unknown";
}

// ---- records and the upload block ---------------------------------------------------

bool UploadBuffer::Append(const void* data, std::uint64_t n, std::uint64_t alignment, std::uint64_t limit) {
    // Alignment 0 would divide by zero in the remainder below, and a length past the limit would
    // make limit - length_ wrap to a huge number.
    if (alignment == 0 || length_ > limit)
        return false;
    // An empty append succeeds before the null test and adds no padding, so a null pointer with
    // zero bytes is accepted and the length stays as it was.
    if (n == 0)
        return true;
    if (!data)
        return false;
    const std::uint64_t rem = length_ % alignment;
    const std::uint64_t padding = rem ? alignment - rem : 0;
    // Padding is tested before it is subtracted, so neither subtraction can wrap. With limit 100,
    // length 90 and alignment 16, the remainder is 10 and the padding 6; that leaves room for 4
    // bytes, and n = 5 is refused.
    if (padding > limit - length_ || n > limit - length_ - padding)
        return false;
    const std::uint64_t newLength = length_ + padding + n;
    if (newLength > capacity_) {
        // Capacity doubles, starts at 4096 and stops at the limit; comparing with half the limit
        // first keeps the doubling from overflowing. The last step covers a single large append:
        // from capacity 4096, a new length of 10000 beats the doubled 8192 and gives 10000. The
        // new length has already been checked against the limit, so the result stays within it.
        std::uint64_t cap = capacity_ > limit / 2 ? limit : capacity_ * 2;
        cap = std::min(std::max<std::uint64_t>(cap, 4096), limit);
        cap = std::max(cap, newLength);
        auto block = std::make_unique<std::uint8_t[]>(cap);
        if (length_)
            std::memcpy(block.get(), data_.get(), length_);
        data_ = std::move(block);
        capacity_ = cap;
    }
    // The gap is cleared explicitly because storage that is kept for reuse can still hold bytes of
    // earlier content there.
    std::memset(data_.get() + length_, 0, padding);
    std::memcpy(data_.get() + length_ + padding, data, n);
    length_ = newLength;
    return true;
}

// Pointer, length and capacity must travel together, since the two numbers describe the block that
// the pointer owns. No payload bytes are copied.
void UploadBuffer::Swap(UploadBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(length_, other.length_);
    std::swap(capacity_, other.capacity_);
}

void ReportSkippedRecording(const char* operation, const char* reason, const char* detail) {
    // Each distinct skip once; past 256 distinct skips the log stays quiet.
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        // The newline between the parts keeps different splits apart: "ab" with "c" and "a" with
        // "bc" give different keys. The detail belongs to the key, so the same operation and
        // reason are logged again for another detail.
        std::string key = operation ? operation : "";
        key += '\n';
        key += reason ? reason : "";
        key += '\n';
        key += detail ? detail : "";
        // The key is built before the lock is taken, and the lock ends with this block, so the
        // logging below runs outside it. The size test comes first, which stops the set from
        // growing beyond 256 entries.
        std::lock_guard lock(mutex);
        if (reported.size() >= 256 || !reported.insert(std::move(key)).second)
            return;
    }
    if (detail && *detail)
        YQ_LOG_WARN("RenderFrameRecording: {} skipped: {} ({}); the rest of the frame is kept", operation, reason,
                    detail);
    else
        YQ_LOG_WARN("RenderFrameRecording: {} skipped: {}; the rest of the frame is kept", operation, reason);
}

// ---- appending -----------------------------------------------------------------------

bool FrameBuilder::AppendOperation(FrameOperation op, const void* payload, std::uint64_t payloadBytes) {
    RecordedFrame& f = frame;
    // Every test runs before anything changes. The length is compared with the budget first so
    // that the subtraction after it cannot wrap. Whether the builder is open or already failed is
    // not tested here; the recorder's methods ask CanAppend for that beforehand.
    if (f.operations.size() >= kMaxFrameOperations || f.uploadBuffer.Length() > kFrameUploadBudget ||
        payloadBytes > kFrameUploadBudget - f.uploadBuffer.Length() || (payloadBytes && !payload) ||
        op.kind == std::uint32_t(FrameOperationKind::Draw))
        return false;
    if (payloadBytes) {
        const bool aligned = op.kind == std::uint32_t(FrameOperationKind::BufferWrite) ||
                             op.kind == std::uint32_t(FrameOperationKind::TextureWrite);
        // The budget test above leaves out alignment padding, so this call can still refuse a
        // payload that only just fits. It does so before writing, and the operation has not been
        // added yet.
        if (!f.uploadBuffer.Append(payload, payloadBytes, aligned ? 16 : 1, kFrameUploadBudget))
            return false;
        // Padding lies in front of the payload, so the offset is counted back from the new end.
        // With 20 bytes stored, an 8-byte buffer write gets 12 bytes of padding, the length
        // becomes 40 and the offset 32.
        op.payloadOffset = std::uint32_t(f.uploadBuffer.Length() - payloadBytes);
    }
    f.operations.push_back(op);
    if ((op.kind == std::uint32_t(FrameOperationKind::BufferWrite) ||
         op.kind == std::uint32_t(FrameOperationKind::BufferCopy)) &&
        op.size != 0) {
        // Cached constant ranges of the written bytes no longer hold their data.
        auto& map = f.constantRanges.map;
        // Two ranges overlap when either one starts inside the other; subtracting the smaller
        // offset avoids a sum that could wrap. For a cached range at 256 of size 64, a write at
        // 300 gives 44 < 64 and drops it, while a write of 256 bytes at 0 gives 256 < 256, which
        // is false, and keeps it. Here assetB is the destination for writes and copies alike.
        // erase returns the next entry, so the loop advances only when nothing was erased.
        for (auto it = map.begin(); it != map.end();) {
            const ConstantRangeKey& k = it->first;
            const bool overlaps = k.buffer == op.assetB &&
                                  ((op.offset >= k.offset && op.offset - k.offset < k.size) ||
                                   (op.offset < k.offset && k.offset - op.offset < op.size));
            it = overlaps ? map.erase(it) : std::next(it);
        }
    }
    return true;
}

// This is more than a query: a negative answer marks the frame as failed. Callers that want to
// refuse a bad argument without harming the frame must therefore test it before calling this. On
// top of the conditions of IsRecording it requires room for one more operation.
bool FrameRecorder::CanAppend() {
    FrameBuilder& b = *builder_;
    if (b.open && !b.failed && b.ticket != 0 && b.ticket == b.frame.header.ticket &&
        b.frame.operations.size() < kMaxFrameOperations)
        return true;
    b.FailHere("CanAppend");
    return false;
}

// For operations without payload bytes. Those with a payload call AppendOperation themselves and
// report the failure under their own name.
bool FrameRecorder::Append(const FrameOperation& op) {
    if (builder_->AppendOperation(op))
        return true;
    builder_->FailHere("Append");
    return false;
}

// Takes back the leases made since the caller noted the table size, so that size must be read
// before the first lease of the operation. Entries that were there earlier stay. The frame is not
// marked as failed, and the constant false lets callers return the result directly.
bool FrameRecorder::SkipOperation(std::size_t assetCountBefore, const char* operation, const char* reason) {
    RecordedFrame& f = builder_->frame;
    f.assets.Truncate(assetCountBefore);
    ++f.skippedOperations;
    ReportSkippedRecording(operation, reason);
    return false;
}

// ---- targets ---------------------------------------------------------------------------

namespace {

FrameAssetId LeaseTarget(FrameAssetTable& t, const RenderTargetView* view) {
    if (!view)
        return t.AddRenderTargetRef(ResourceHandle{}); // the default target: never a table entry
    return t.AddRenderTargetRef(view->handle, view->backendObject, view->revision);
}

} // namespace

bool FrameRecorder::BlitTarget(const RenderTargetView* source, const RecordRect& sourceRect,
                               const RenderTargetView* dest, const RecordRect& destRect, std::uint64_t mask) {
    // A null pointer is a valid argument that stands for the default target; only a view with an
    // invalid handle is refused. This precedes CanAppend so that the refusal leaves the frame
    // intact.
    if ((source && !source->handle.IsValid()) || (dest && !dest->handle.IsValid()))
        return false;
    if (!CanAppend())
        return false;
    RecordedFrame& f = builder_->frame;
    const std::size_t before = f.assets.Size();
    FrameOperation op;
    op.kind = std::uint32_t(FrameOperationKind::TargetBlit);
    op.mask = mask;
    op.sourceRect = sourceRect;
    op.destRect = destRect;
    op.assetA = LeaseTarget(f.assets, source);
    op.assetB = LeaseTarget(f.assets, dest);
    // Only the ids of real views are tested. The default target has no table entry, so its id says
    // nothing about whether the table is full.
    if ((source && !BothHalves(op.assetA)) || (dest && !BothHalves(op.assetB)))
        return SkipOperation(before, "target blit", kAssetTableFull);
    return Append(op);
}

bool FrameRecorder::ClearTarget(const RenderTargetView* target, std::uint64_t requestedMask,
                                const ClearValue* values, std::uint64_t defaultTargetMask) {
    if (target && !target->handle.IsValid())
        return false;
    // Attachments the target lacks are dropped from the mask first, and the values are then
    // counted from what remains. A request of binary 1011 on a target with 1001 leaves 1001, so n
    // is 2 and values[0] and values[1] are read. If no bits remain, values may be null and the
    // clear is still recorded with mask 0.
    const std::uint64_t effective = requestedMask & (target ? target->attachmentMask : defaultTargetMask);
    const int n = std::popcount(effective);
    if (n > 5 || (n > 0 && !values))
        return false;
    if (!CanAppend())
        return false;
    RecordedFrame& f = builder_->frame;
    const std::size_t before = f.assets.Size();
    FrameOperation op;
    op.kind = std::uint32_t(FrameOperationKind::TargetClear);
    op.mask = effective;
    for (int i = 0; i < n; ++i)
        op.clearValues[i] = values[i];
    op.assetB = LeaseTarget(f.assets, target);
    if (target && !BothHalves(op.assetB))
        return SkipOperation(before, "target clear", kAssetTableFull);
    return Append(op);
}

// Changes only the recorder's own state, so it works without an open frame and records no
// operation. The default target has no view to ask, hence its mask comes from the caller and its
// size is kept as 0; MarkSection then falls back to the viewport size.
bool FrameRecorder::SetTarget(const RenderTargetView* target, std::uint64_t defaultTargetMask) {
    if (target && !target->handle.IsValid())
        return false;
    if (target) {
        target_ = target->handle;
        targetKey_ = target->backendObject;
        targetRevision_ = target->revision;
        attachmentMask_ = target->attachmentMask;
        targetWidth_ = target->width;
        targetHeight_ = target->height;
    } else {
        target_.Release();
        targetKey_ = nullptr;
        targetRevision_ = 0;
        attachmentMask_ = defaultTargetMask;
        targetWidth_ = targetHeight_ = 0;
    }
    return true;
}

// The flag in the caller's value is ignored: the recorder's copy always carries 0, and the frame's
// layout carries 1 once a viewport has been set while the builder was open.
void FrameRecorder::SetViewport(const ViewportState& v) {
    viewport_ = v;
    viewport_.set = 0;
    if (builder_->open) {
        builder_->frame.layout = viewport_;
        builder_->frame.layout.set = 1;
    }
}

// Covers the viewport and every target field, but not the builder, the request or the publication.
// A new field describing the target has to be added here as well, or the other recorder keeps its
// old value.
void FrameRecorder::CopyTargetStateTo(FrameRecorder& other) const {
    other.viewport_ = viewport_;
    other.target_ = target_;
    other.targetKey_ = targetKey_;
    other.targetRevision_ = targetRevision_;
    other.attachmentMask_ = attachmentMask_;
    other.targetWidth_ = targetWidth_;
    other.targetHeight_ = targetHeight_;
}

// ---- buffers and textures ------------------------------------------------------------

bool FrameRecorder::CopyBuffer(const ResourceHandle& source, const BufferDesc& sourceDesc, std::uint64_t sourceOffset,
                               const ResourceHandle& dest, const BufferDesc& destDesc, std::uint64_t destOffset,
                               std::uint64_t size) {
    const std::uint64_t srcBytes = BufferBytes(sourceDesc);
    const std::uint64_t dstBytes = BufferBytes(destDesc);
    // Each offset is checked before it is subtracted, so a large offset cannot wrap the remaining
    // size. For a buffer of 100 bytes and offset 60, 40 bytes fit and 41 are refused.
    if (!source.IsValid() || !dest.IsValid() || size == 0 || sourceOffset > srcBytes ||
        size > srcBytes - sourceOffset || destOffset > dstBytes || size > dstBytes - destOffset)
        return false;
    // A copy within one buffer is accepted only if the two ranges are disjoint.
    if (SameBuffer(source, dest) && CopyRangesOverlap(sourceOffset, destOffset, size))
        return false;
    if (!CanAppend())
        return false;
    RecordedFrame& f = builder_->frame;
    const std::size_t before = f.assets.Size();
    FrameOperation op;
    op.kind = std::uint32_t(FrameOperationKind::BufferCopy);
    op.sourceOffset = sourceOffset;
    op.offset = destOffset;
    op.size = size;
    // The destination has to be assetB with its position in offset, because AppendOperation uses
    // these two to find the cached constant ranges that the copy overwrites.
    op.assetA = f.assets.AddBufferRef(source);
    op.assetB = f.assets.AddBufferRef(dest);
    if (!BothHalves(op.assetA) || !BothHalves(op.assetB))
        return SkipOperation(before, "buffer copy", kAssetTableFull);
    return Append(op);
}

bool FrameRecorder::WriteBuffer(const ResourceHandle& buffer, const BufferDesc& desc, std::uint64_t offset,
                                const void* data, std::uint64_t size, std::uint32_t writeFlags) {
    const std::uint64_t bytes = BufferBytes(desc);
    if (!buffer.IsValid() || size == 0 || offset > bytes || size > bytes - offset)
        return false;
    // Without data the write orphans the storage: whole buffers of mutable storage only.
    if (!data && (offset != 0 || size != bytes || (desc.usageBits & kBufferImmutableStorageFlag)))
        return false;
    if (!CanAppend())
        return false;
    RecordedFrame& f = builder_->frame;
    const std::size_t before = f.assets.Size();
    // A write without data uses no upload space, yet op.size below still holds the full buffer
    // size. AppendOperation therefore drops every cached range inside that buffer.
    const std::uint64_t payload = data ? size : 0;
    if (f.uploadBuffer.Length() > kFrameUploadBudget || payload > kFrameUploadBudget - f.uploadBuffer.Length())
        return SkipOperation(before, "buffer upload", kUploadBudgetFull);
    FrameOperation op;
    op.kind = std::uint32_t(FrameOperationKind::BufferWrite);
    op.noData = data ? 0 : 1;
    op.offset = offset;
    op.size = size;
    op.writeFlags = writeFlags;
    op.assetB = f.assets.AddBufferRef(buffer);
    if (!BothHalves(op.assetB))
        return SkipOperation(before, "buffer upload", kAssetTableFull);
    if (builder_->AppendOperation(op, data, payload))
        return true;
    builder_->FailHere("WriteBuffer");
    return false;
}

bool FrameRecorder::WriteTexture(const ResourceHandle& texture, const TextureDesc& desc,
                                 const TextureUploadRegion& region, PixelFormat dataFormat, const void* data,
                                 std::uint32_t writeFlags) {
    // RegionUploadSize both accepts or refuses the region and yields the byte count. That many
    // bytes are read from data, so the caller must provide them in full.
    std::uint64_t payload = 0;
    if (!texture.IsValid() || !data || dataFormat == PixelFormat::Unknown ||
        !TextureDescription::RegionUploadSize(desc, region, 0, desc.mipLevels, dataFormat, &payload))
        return false;
    if (!CanAppend())
        return false;
    RecordedFrame& f = builder_->frame;
    const std::size_t before = f.assets.Size();
    if (f.uploadBuffer.Length() > kFrameUploadBudget || payload > kFrameUploadBudget - f.uploadBuffer.Length())
        return SkipOperation(before, "texture upload", kUploadBudgetFull);
    FrameOperation op;
    op.kind = std::uint32_t(FrameOperationKind::TextureWrite);
    op.mipCount = desc.mipLevels;
    op.firstMip = 0;
    op.region[0] = region.x0;
    op.region[1] = region.x1;
    op.region[2] = region.y0;
    op.region[3] = region.y1;
    op.region[4] = region.z0;
    op.region[5] = region.z1;
    op.dataFormat = std::uint32_t(dataFormat);
    op.writeFlags = writeFlags;
    op.size = payload;
    op.assetB = f.assets.AddTextureRef(texture);
    if (!BothHalves(op.assetB))
        return SkipOperation(before, "texture upload", kAssetTableFull);
    if (builder_->AppendOperation(op, data, payload))
        return true;
    builder_->FailHere("WriteTexture");
    return false;
}

bool FrameRecorder::GenerateMipmaps(const ResourceHandle& texture) {
    // The handle is tested first and short-circuits, so an invalid texture does not reach
    // CanAppend and cannot fail the frame.
    if (!texture.IsValid() || !CanAppend())
        return false;
    RecordedFrame& f = builder_->frame;
    const std::size_t before = f.assets.Size();
    FrameOperation op;
    op.kind = std::uint32_t(FrameOperationKind::MipmapGeneration);
    op.assetB = f.assets.AddTextureRef(texture);
    if (!BothHalves(op.assetB))
        return SkipOperation(before, "mipmap generation", kAssetTableFull);
    return Append(op);
}

// ---- debug regions -----------------------------------------------------------------------

bool FrameRecorder::DebugRegion(FrameOperationKind kind, const char* name) {
    if (!CanAppend())
        return false;
    FrameOperation op;
    op.kind = std::uint32_t(kind);
    // Stays false for a null name or for a kind other than the three handled below, and the frame
    // is then failed. A bad argument thus costs the whole frame here, not just the one operation.
    bool ok = false;
    if (kind == FrameOperationKind::DebugRegionEnd) {
        ok = builder_->AppendOperation(op);
    } else if ((kind == FrameOperationKind::DebugRegionBegin || kind == FrameOperationKind::DebugMarker) && name) {
        // Longer names are cut at kMaxDebugNameBytes. The stored size includes the terminator, so
        // "Sky" has length 3 and takes 4 bytes. A local array is enough, because AppendOperation
        // copies the text into the upload buffer.
        const std::size_t length = ::strnlen(name, kMaxDebugNameBytes);
        char text[kMaxDebugNameBytes + 1];
        std::memcpy(text, name, length);
        text[length] = '\0';
        op.size = length + 1;
        ok = builder_->AppendOperation(op, text, length + 1);
    }
    if (!ok)
        builder_->FailHere("DebugRegion");
    return ok;
}

// ---- passes and UI windows -----------------------------------------------------------------

bool FrameRecorder::RecordFullscreenPass(const FullscreenPassDesc& desc) {
    if (!CanAppend())
        return false;
    RecordedFrame& f = builder_->frame;
    FrameOperation op;
    op.kind = std::uint32_t(FrameOperationKind::FullscreenPass);
    op.assetA = desc.target;
    // The index is taken before the push, so it names the entry about to be added. If the append
    // fails, that entry is removed again and no row remains without an operation. Nothing is
    // leased here: desc.target is copied as it stands.
    op.tableIndex = std::uint32_t(f.fullscreenPasses.size());
    f.fullscreenPasses.push_back(desc);
    if (Append(op))
        return true;
    f.fullscreenPasses.pop_back();
    return false;
}

bool FrameRecorder::RecordUiWindow(const UiWindowDesc& desc, std::span<const UiWindowDraw> draws,
                                   std::span<const UiWindowTextureEntry> textures,
                                   std::shared_ptr<const UiWindowGeometry> geometry) {
    if (!CanAppend() || !geometry || draws.empty() || textures.empty())
        return false;
    RecordedFrame& f = builder_->frame;
    constexpr std::uint64_t kLimit = 0xffffffffull;
    // Positions and counts are stored in 32 bits, so the tables may not outgrow that range. This
    // is tested before any table is touched.
    if (draws.size() > kLimit - f.uiDraws.size() || textures.size() > kLimit - f.uiTextures.size() ||
        f.keepAlive.size() >= kLimit || f.uiWindows.size() >= kLimit)
        return false;
    const std::size_t drawsBefore = f.uiDraws.size();
    const std::size_t texturesBefore = f.uiTextures.size();
    const std::size_t keepBefore = f.keepAlive.size();
    UiWindowDesc copy = desc;
    // The window stores where its rows lie in the shared tables: first draw, draw count, first
    // texture, texture count, geometry entry. With 10 draws, 4 textures and 2 geometries present,
    // a window with 3 draws and 1 texture gets 10, 3, 4, 1, 2. The sizes must be read before the
    // inserts below.
    copy.tableArea[0] = std::uint32_t(drawsBefore);
    copy.tableArea[1] = std::uint32_t(draws.size());
    copy.tableArea[2] = std::uint32_t(texturesBefore);
    copy.tableArea[3] = std::uint32_t(textures.size());
    copy.tableArea[4] = std::uint32_t(keepBefore);
    f.uiDraws.insert(f.uiDraws.end(), draws.begin(), draws.end());
    f.uiTextures.insert(f.uiTextures.end(), textures.begin(), textures.end());
    f.keepAlive.push_back(std::move(geometry));
    FrameOperation op;
    op.kind = std::uint32_t(FrameOperationKind::UiWindow);
    op.assetB = copy.target;
    op.tableIndex = std::uint32_t(f.uiWindows.size());
    f.uiWindows.push_back(copy);
    if (Append(op))
        return true;
    // All four tables go back to their earlier sizes, which also lets go of the geometry reference
    // taken above.
    f.uiWindows.pop_back();
    f.uiDraws.resize(drawsBefore);
    f.uiTextures.resize(texturesBefore);
    f.keepAlive.resize(keepBefore);
    return false;
}

// ---- sections and pass resources -----------------------------------------------------------

void FrameRecorder::MarkSection(FrameSectionMarker marker) {
    RecordedFrame& f = builder_->frame;
    if (marker.fillFromTarget) {
        marker.targetWord = target_.GetKey();
        if (target_.IsValid()) {
            marker.width = targetWidth_;
            marker.height = targetHeight_;
        } else {
            // The default target's stored size is 0, so the viewport supplies the dimensions
            // instead.
            marker.width = std::uint32_t(viewport_.width);
            marker.height = std::uint32_t(viewport_.height);
        }
    }
    if (f.operations.size() > kMaxFrameOperations) {
        ++f.droppedMarkers;
        return;
    }
    // The marker points at the next operation to be recorded: after 7 operations it holds 7. With
    // nothing recorded afterwards it equals the operation count, so a reader must accept an index
    // one past the last entry.
    marker.operationIndex = std::uint32_t(f.operations.size());
    f.sectionMarkers.push_back(marker);
}

FrameAssetId FrameRecorder::LeasePass(FrameAssetKind kind, const ResourceHandle& handle, const void* viewKey,
                                     std::uint64_t expectedRevision) {
    if (!handle.IsValid() || !CanAppend())
        return 0;
    FrameAssetTable& t = builder_->frame.assets;
    const std::size_t before = t.Size();
    // FindOrAdd takes over the handle it is given, while the caller's is const, so a separate copy
    // is handed in.
    ResourceHandle copy;
    copy.CopyFrom(handle);
    const FrameAssetId id = t.FindOrAdd(kind, std::move(copy), viewKey, expectedRevision);
    // SkipOperation's false is discarded by the comma and the caller receives id 0. Only this one
    // lease is undone; resources leased earlier for the same pass stay in the table.
    if (!BothHalves(id))
        return SkipOperation(before, "pass resource", kAssetTableFull), 0;
    return id;
}

FrameAssetId FrameRecorder::LeasePassPipeline(const ResourceHandle& pipeline) {
    return LeasePass(FrameAssetKind::Pipeline, pipeline, nullptr);
}

FrameAssetId FrameRecorder::LeasePassTexture(const ResourceHandle& texture) {
    return LeasePass(FrameAssetKind::Texture, texture, nullptr);
}

FrameAssetId FrameRecorder::LeasePassTarget(const RenderTargetView& target) {
    return LeasePass(FrameAssetKind::RenderTarget, target.handle, target.backendObject, target.revision);
}

// ---- lease adapter -------------------------------------------------------------------------

FrameBuilder& AssetLeaseAdapter::Builder() { return recorder_.GetActive().Builder(); }

FrameAssetId AssetLeaseAdapter::Target(const RenderTargetView& view) {
    return Builder().frame.assets.AddRenderTargetRef(view.handle, view.backendObject, view.revision);
}

FrameAssetId AssetLeaseAdapter::Lease(FrameAssetKind kind, const ResourceRef& key) {
    if (!IsValidResourceId(key.id) || key.data == 0)
        return 0;
    FrameAssetTable& t = Builder().frame.assets;
    // The table is searched first, so the provider is asked only on a miss. Both selections below
    // treat any kind other than sampler and texture as a buffer, so a new kind needs a branch in
    // each.
    if (const FrameAssetId found = t.Find(kind, key))
        return found;
    ResourceHandle h = kind == FrameAssetKind::Sampler   ? provider_.GetSampler(key)
                       : kind == FrameAssetKind::Texture ? provider_.GetTexture(key)
                                                         : provider_.GetBuffer(key);
    if (!h.IsValid())
        return 0;
    switch (kind) {
    case FrameAssetKind::Sampler:
        return t.FindOrAddSampler(std::move(h));
    case FrameAssetKind::Texture:
        return t.AddTextureRef(h);
    default:
        return t.AddBufferRef(h);
    }
}

FrameAssetId AssetLeaseAdapter::Sampler(const ResourceRef& key) { return Lease(FrameAssetKind::Sampler, key); }
FrameAssetId AssetLeaseAdapter::Texture(const ResourceRef& key) { return Lease(FrameAssetKind::Texture, key); }
FrameAssetId AssetLeaseAdapter::Buffer(const ResourceRef& key) { return Lease(FrameAssetKind::Buffer, key); }

FrameAssetId AssetLeaseAdapter::Pipeline(const ResourceHandle& pipeline,
                                          std::shared_ptr<const PipelineConstantLayout>& layout) {
    // The output is overwritten in every case, so a layout from an earlier call cannot survive an
    // invalid pipeline. Callers should go by the returned id, as the layout stays set whatever
    // AddPipelineRef returns.
    layout = pipeline.IsValid() ? provider_.GetConstantLayout(pipeline) : nullptr;
    if (!layout)
        return 0;
    return Builder().frame.assets.AddPipelineRef(pipeline);
}

// The render-phase marker: the output class of the draws being recorded on this
// thread (0 outside a draw).
thread_local std::int32_t tDrawOutputClass = 0;

// The old value goes to the caller and not to a shared slot, so nested changes unwind correctly
// when each scope restores its own.
void SetRenderPhase(std::int32_t& saved, std::int32_t value) {
    saved = tDrawOutputClass;
    tDrawOutputClass = value;
}
void RestoreRenderPhase(std::int32_t saved) { tDrawOutputClass = saved; }
std::int32_t GetRenderPhase() { return tDrawOutputClass; }

bool FrameRecorder::RecordDraw(DrawResourceProvider& provider, const ResourceHandle& pipeline,
                               ShaderConstantProvider* constants, const VertexStreamBinding* index,
                               std::span<const VertexStreamBinding* const> streams, std::span<const DrawRange> ranges,
                               bool outputClass, bool statistics, std::span<const ObjectConstants> perRange,
                               std::uint64_t callerWord) {
    if (!IsOpen())
        return false;
    AssetLeaseAdapter adapter(*this, provider);
    std::int32_t previous = 0;
    // Class 2 needs a valid target whose mask lacks the bit of value 8: mask 6 gives 2, mask 9
    // gives 1, and the default target gives 1 whatever its mask. Without outputClass the current
    // marker is kept, which is 0 outside a draw.
    SetRenderPhase(previous, outputClass ? (target_.IsValid() && !(attachmentMask_ & 8) ? 2 : 1) : tDrawOutputClass);
    // The destructor puts the marker back on a normal return and on an exception alike. It runs
    // after the return expression, so the call below still sees the new value.
    struct Restore {
        std::int32_t value;
        ~Restore() { RestoreRenderPhase(value); }
    } restore{previous};
    // The qualifier is needed: inside the class, a plain RecordDraw would find the member function
    // and hide the free one.
    return render::RecordDraw(adapter, pipeline, constants, index, streams, ranges, tDrawOutputClass, statistics,
                              perRange, callerWord);
}

bool FrameRecorder::RecordObjectConstants(DrawResourceProvider& provider, const ResourceHandle& pipeline,
                                          ShaderConstantProvider* constants, ObjectConstants& out,
                                          const DirectConstantValues* direct, DirectIndexMapCache* cache) {
    if (!IsOpen()) {
        // Clearing the output keeps a caller that ignores the result from using the constants of a
        // previous object.
        out = ObjectConstants{};
        return false;
    }
    AssetLeaseAdapter adapter(*this, provider);
    return CaptureObjectConstants(adapter, pipeline, constants, out, direct, cache);
}

bool FrameRecorder::RecordDrawBatch(DrawResourceProvider& provider, const ResourceHandle& pipeline,
                                    ShaderConstantProvider* constants, const DirectConstantValues& direct,
                                    DirectIndexMapCache* cache, ObjectConstantBatch& batch) {
    if (!IsOpen()) {
        // An old batch must not outlive a refused preparation, or objects could be captured
        // through a batch made for another pipeline.
        batch.Clear();
        return false;
    }
    AssetLeaseAdapter adapter(*this, provider);
    return BuildObjectConstantBatch(adapter, pipeline, constants, direct, cache, batch);
}

bool FrameRecorder::RecordBatchedObjectConstants(DrawResourceProvider& provider, ObjectConstantBatch& batch,
                                                 ShaderConstantProvider* constants,
                                                 const DirectConstantValues& direct, ObjectConstants& out) {
    if (!IsOpen()) {
        out = ObjectConstants{};
        return false;
    }
    AssetLeaseAdapter adapter(*this, provider);
    // Relies on a batch that RecordDrawBatch has filled before. The direct values are mandatory
    // here, whereas RecordObjectConstants accepts null for them.
    return CaptureObjectConstantsBatched(adapter, batch, constants, &direct, out);
}

FrameAssetId AssetLeaseAdapter::Pipeline(const ResourceHandle& pipeline, std::shared_ptr<void>& object) {
    // The handle goes to the provider untested, and a null object is the only sign of failure
    // looked at. The caller's previous object is replaced even then.
    object = provider_.GetPipeline(pipeline);
    if (!object)
        return 0;
    return Builder().frame.assets.AddPipelineRef(pipeline);
}

} // namespace yq::render
