#include "Render/Backend/Common/FrameValidation.h"

#include "Core/Thread/Logging.h"

namespace yq::render {

namespace {

using Kind = FrameOperationKind;

constexpr bool Is(const FrameOperation& op, Kind kind) { return op.kind == std::uint32_t(kind); }

// (offset, size) inside a block of `length` bytes, without overflow.
constexpr bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t length) {
    return offset <= length && size <= length - offset;
}

bool PayloadWithin(const RecordedFrame& frame, const FrameOperation& op) {
    return Within(op.payloadOffset, op.size, frame.uploadBuffer.Length());
}

bool DebugTextSound(const RecordedFrame& frame, const FrameOperation& op) {
    if (op.size < 1 || op.size > kMaxDebugTextBytes || !PayloadWithin(frame, op))
        return false;
    const std::uint8_t* data = frame.uploadBuffer.Data();
    return data && data[op.payloadOffset + op.size - 1] == 0;
}

class Resolver {
public:
    Resolver(const FrameValidationHost& host, const RecordedFrame& frame) : host_(host), frame_(frame) {}
    const void* Get(FrameAssetKind kind, FrameAssetId id) const { return host_.Resolve(frame_, kind, id); }
    bool Is(FrameAssetKind kind, FrameAssetId id) const { return Get(kind, id) != nullptr; }
    bool NullOr(FrameAssetKind kind, FrameAssetId id) const { return id == 0 || Is(kind, id); }
    // A buffer that holds (offset, size).
    bool BufferRange(FrameAssetId id, std::uint64_t offset, std::uint64_t size) const {
        const void* storage = Get(FrameAssetKind::Buffer, id);
        return storage && Within(offset, size, host_.BufferSize(storage));
    }

private:
    const FrameValidationHost& host_;
    const RecordedFrame& frame_;
};

// The prepared records' words as publication writes them: a fullscreen pass holds
// its geometry buffer and output target, a UI window its vertex and index buffers.
FrameAssetId PreparedGeometry(const PreparedFullscreenPass& p) { return p.words[0]; }
FrameAssetId PreparedOutput(const PreparedFullscreenPass& p) { return p.words[1]; }
FrameAssetId PreparedVertices(const PreparedUiWindow& p) { return p.words[0]; }
FrameAssetId PreparedIndices(const PreparedUiWindow& p) { return p.words[1]; }

} // namespace

const void* FrameValidationHost::Resolve(const RecordedFrame& frame, FrameAssetKind kind, FrameAssetId id) const {
    const auto k = std::size_t(kind);
    const FrameAssetEntry* entry = frame.assets.Resolve(id);
    if (!entry || k >= kFrameAssetKindCount || !entry->slots[k].IsValid())
        return nullptr;
    return entry->backendObject;
}

bool CheckFrameStructure(const RecordedFrame& frame) {
    const ViewportState& layout = frame.layout;
    if (layout.set) {
        if (layout.width <= 0 || layout.height <= 0)
            return false;
        // A scissor is recorded when either of its sizes is; then both must be positive.
        const bool scissor = layout.scissorWidth != 0 || layout.scissorHeight != 0;
        if (scissor && (layout.scissorWidth <= 0 || layout.scissorHeight <= 0))
            return false;
    }
    if (!frame.creations.CheckRecords())
        return false;
    const std::uint64_t operations = frame.operations.size();
    if (operations > kMaxFrameOperations || frame.assets.Size() > kMaxFrameAssetEntries ||
        frame.uploadBuffer.Length() > kFrameUploadBudget || frame.fullscreenPasses.size() > 0xffffffffull ||
        frame.uiWindows.size() > 0xffffffffull)
        return false;
    std::uint64_t lastEvent = 0;
    for (const FrameSectionMarker& m : frame.sectionMarkers) {
        if (m.operationIndex < lastEvent || m.operationIndex > operations)
            return false;
        lastEvent = m.operationIndex;
    }
    for (const FrameOperation& op : frame.operations) {
        switch (static_cast<Kind>(op.kind)) {
        case Kind::DebugRegionBegin:
        case Kind::DebugMarker:
            if (!DebugTextSound(frame, op))
                return false;
            break;
        case Kind::FullscreenPass:
            if (op.tableIndex >= frame.fullscreenPasses.size() || frame.fullscreenPasses[op.tableIndex].target == 0)
                return false;
            break;
        case Kind::Draw:
            // Draw records are not part of a recorded frame yet: no index is in range.
            return false;
        case Kind::UiWindow:
            if (op.tableIndex >= frame.uiWindows.size())
                return false;
            break;
        case Kind::TextureWrite:
            if (!PayloadWithin(frame, op))
                return false;
            break;
        case Kind::BufferWrite:
            if (!op.noData && !PayloadWithin(frame, op))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool CheckFrameOperation(const FrameValidationHost& host, const RecordedFrame& frame, const FrameOperation& op) {
    const Resolver r(host, frame);
    using A = FrameAssetKind;
    switch (static_cast<Kind>(op.kind)) {
    case Kind::Draw:
        return false;
    case Kind::BufferWrite:
        return r.BufferRange(op.assetB, op.offset, op.size) && (op.noData || PayloadWithin(frame, op));
    case Kind::BufferCopy:
        return r.BufferRange(op.assetA, op.sourceOffset, op.size) && r.BufferRange(op.assetB, op.offset, op.size);
    case Kind::TextureWrite:
        return r.Is(A::Texture, op.assetB) && PayloadWithin(frame, op);
    case Kind::MipmapGeneration:
        return r.Is(A::Texture, op.assetB);
    case Kind::TargetClear:
    case Kind::TargetBlit:
        return r.NullOr(A::RenderTarget, op.assetA) && r.NullOr(A::RenderTarget, op.assetB);
    case Kind::ColourClear:
    case Kind::DepthClear:
        return r.Is(A::RenderTarget, op.assetB);
    case Kind::ColourCopy:
        return r.Is(A::RenderTarget, op.assetA) && r.Is(A::RenderTarget, op.assetB);
    case Kind::FullscreenPass: {
        if (op.tableIndex >= frame.fullscreenPasses.size() || op.tableIndex >= frame.preparedFullscreenPasses.size())
            return false;
        const FullscreenPassDesc& desc = frame.fullscreenPasses[op.tableIndex];
        const PreparedFullscreenPass& prepared = frame.preparedFullscreenPasses[op.tableIndex];
        if (!r.Is(A::RenderTarget, PreparedOutput(prepared)) || !r.Is(A::RenderTarget, op.assetA))
            return false;
        if (desc.pipeline == 0)
            return true; // a blit needs only its targets
        return r.Is(A::Pipeline, desc.pipeline) && r.Is(A::Buffer, PreparedGeometry(prepared)) &&
               r.NullOr(A::Texture, desc.source);
    }
    case Kind::UiWindow: {
        if (op.tableIndex >= frame.uiWindows.size() || op.tableIndex >= frame.preparedUiWindows.size())
            return false;
        const PreparedUiWindow& prepared = frame.preparedUiWindows[op.tableIndex];
        return r.Is(A::Buffer, PreparedVertices(prepared)) && r.Is(A::Buffer, PreparedIndices(prepared));
    }
    case Kind::DebugRegionBegin:
    case Kind::DebugRegionEnd:
    case Kind::DebugMarker:
        return true;
    }
    return false; // a kind outside the table never runs
}

bool ValidateFrame(FrameValidationHost& host, const RecordedFrame& frame, std::vector<std::uint8_t>& skipMarks) {
    const std::uint64_t frameNumber = frame.header.frameNumber;
    const std::size_t operations = frame.operations.size();
    bool sound = CheckFrameStructure(frame);
    if (!sound && host.ShouldReport("layout", "", 0)) {
        const ViewportState& v = frame.layout;
        YQ_LOG_WARN("RenderFrameReplay: frame {} has invalid layout (viewport {}, scissor {}, operations {})",
                    frameNumber, v.width > 0 && v.height > 0, v.scissorWidth > 0 && v.scissorHeight > 0, operations);
    }
    // The marks vector follows the operations the frame really holds.
    skipMarks.resize(operations, 0);
    std::uint32_t depth = host.OpenRegionDepth();
    for (std::size_t i = 0; i < operations; ++i) {
        if (skipMarks[i])
            continue;
        const FrameOperation& op = frame.operations[i];
        if (Is(op, Kind::DebugRegionBegin)) {
            sound = sound && depth < kMaxDebugRegionDepth && PayloadWithin(frame, op);
            if (depth < UINT32_MAX)
                ++depth;
        } else if (Is(op, Kind::DebugRegionEnd)) {
            sound = sound && depth > 0;
            if (depth > 0)
                --depth;
        } else if (Is(op, Kind::DebugMarker)) {
            // Markers never stop an operation; their text was checked with the structure.
        } else if (!CheckFrameOperation(host, frame, op)) {
            skipMarks[i] = 1;
            const char* name = FrameOperationKindName(op.kind);
            if (host.ShouldReport("invalid operation", name, 0))
                YQ_LOG_WARN("RenderFrameReplay: frame {} {} operation {} skipped, it does not validate (draw {}, "
                            "offset {}, size {})",
                            frameNumber, name, i, op.tableIndex, op.offset, op.size);
        }
    }
    if (depth != 0) {
        if (host.ShouldReport("debug regions", "", 0))
            YQ_LOG_WARN("RenderFrameReplay: frame {} has {} unclosed debug regions in {} operations", frameNumber,
                        depth, operations);
        return false;
    }
    return sound;
}

} // namespace yq::render
