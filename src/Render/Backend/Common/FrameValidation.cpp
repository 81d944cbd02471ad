#include "Render/Backend/Common/FrameValidation.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <array>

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


// A copy whose two ranges share bytes of one buffer (two asset entries may name
// the same storage, so the storages are compared).
bool CopiesOntoItself(const Resolver& r, const FrameOperation& op) {
    const void* source = r.Get(FrameAssetKind::Buffer, op.assetA);
    return source && source == r.Get(FrameAssetKind::Buffer, op.assetB) &&
           CopyRangesOverlap(op.sourceOffset, op.offset, op.size);
}

} // namespace

bool ReportOnce(std::vector<std::uint64_t>& keys, std::size_t limit, std::string_view category,
                std::string_view detail, std::uint64_t n) {
    const auto fnv = [](std::string_view text) {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (const char c : text) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ull;
        }
        return h;
    };
    const std::uint64_t key = fnv(category) ^ (fnv(detail) * 31u) ^ (n * 0x100000001b3ull);
    if (keys.size() >= limit || std::find(keys.begin(), keys.end(), key) != keys.end())
        return false;
    keys.push_back(key);
    return true;
}

void* LookUpFrameAssetStorage(Backend& backend, const FrameAssetEntry& entry) {
    using A = FrameAssetKind;
    const auto slot = [&](A kind) -> const ResourceHandle& { return entry.slots[std::size_t(kind)]; };
    if (slot(A::Pipeline).IsValid())
        return backend.GetPipelineStorage(slot(A::Pipeline));
    if (slot(A::RenderTarget).IsValid())
        return backend.GetRenderTargetStorage(slot(A::RenderTarget));
    if (slot(A::Buffer).IsValid())
        return backend.GetBufferStorage(slot(A::Buffer));
    if (slot(A::Texture).IsValid())
        return backend.GetTextureStorage(slot(A::Texture));
    if (slot(A::Sampler).IsValid())
        return backend.GetSamplerStorage(slot(A::Sampler));
    return nullptr;
}

const char* FrameAssetKindName(const FrameAssetEntry& entry) {
    using A = FrameAssetKind;
    if (entry.slots[std::size_t(A::Pipeline)].IsValid())
        return "pipeline";
    if (entry.slots[std::size_t(A::RenderTarget)].IsValid())
        return "target";
    if (entry.slots[std::size_t(A::Buffer)].IsValid())
        return "buffer";
    if (entry.slots[std::size_t(A::Texture)].IsValid())
        return "texture";
    return "sampler";
}

const void* FrameValidationHost::Resolve(const RecordedFrame& frame, FrameAssetKind kind, FrameAssetId id) const {
    const auto k = std::size_t(kind);
    const FrameAssetEntry* entry = frame.assets.Resolve(id);
    if (!entry || k >= kFrameAssetKindCount || !entry->slots[k].IsValid())
        return nullptr;
    return entry->backendObject;
}

namespace {

// The structure but the operations: layout, counts, section events, creations.
bool FrameTablesSound(const RecordedFrame& frame) {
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
    return true;
}

// The tables a recorded operation other than a draw names: its text, pass, window
// or payload.
bool RecordSound(const RecordedFrame& frame, const FrameOperation& op) {
    switch (static_cast<Kind>(op.kind)) {
    case Kind::DebugRegionBegin:
    case Kind::DebugMarker:
        return DebugTextSound(frame, op);
    case Kind::FullscreenPass:
        return op.tableIndex < frame.fullscreenPasses.size() && frame.fullscreenPasses[op.tableIndex].target != 0;
    case Kind::UiWindow:
        return op.tableIndex < frame.uiWindows.size();
    case Kind::TextureWrite:
        return PayloadWithin(frame, op);
    case Kind::BufferWrite:
        return op.noData || PayloadWithin(frame, op);
    default:
        return true;
    }
}

} // namespace

bool CheckFrameStructure(const RecordedFrame& frame) {
    if (!FrameTablesSound(frame))
        return false;
    const FrameOperationList& ops = frame.operations;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const bool sound = ops.IsDraw(i) ? ops.Entries()[i].index < frame.draws.size() : RecordSound(frame, ops.Record(i));
        if (!sound)
            return false;
    }
    return true;
}

namespace {

bool BlockStored(const ConstantBlockBinding& b, const FrameConstantTable& table) {
    return b.size != 0 && table.Find(b) != nullptr;
}

bool TextureBound(const Resolver& r, const DrawTextureBinding& t) {
    return r.Is(FrameAssetKind::Texture, t.texture) && r.Is(FrameAssetKind::Sampler, t.sampler);
}

// count * per, when the product fits the vector sizes a frame can hold.
bool ExactCount(std::size_t actual, std::uint64_t ranges, std::uint64_t per) {
    return per <= kMaxPerRangeBindings && actual == ranges * per;
}

std::uint32_t IndexSize(GfxVertexComponentFormat type) {
    switch (type) {
    case GfxVertexComponentFormat::UInt8: return 1;
    case GfxVertexComponentFormat::UInt16: return 2;
    case GfxVertexComponentFormat::UInt32: return 4;
    default: return 0;
    }
}

// The largest element `stream`'s buffer of `bufferSize` bytes holds for every
// attribute, plus one (0: not even the first). Element n fits an attribute when
// baseOffset + stride * n + offset + bytes <= bufferSize, i.e. when n is at most
// (bufferSize - baseOffset - offset - bytes) / stride, so one division per stream
// answers every range of every draw of the state. A stream with no attributes,
// more than a stream holds, no stride or an attribute without a size holds none.
std::uint64_t StreamElements(const DrawStreamView& stream, std::uint64_t bufferSize) {
    if (stream.attributeCount < 1 || stream.attributeCount > kMaxDrawStreamAttributes || stream.stride == 0)
        return 0;
    std::uint64_t room = bufferSize;
    for (std::uint32_t a = 0; a < stream.attributeCount; ++a) {
        const VertexElement& e = stream.attributes[a];
        const std::uint64_t bytes = GetVertexElementInfo(e.format).bytes;
        // All terms are below 2^32, so the sum cannot wrap.
        const std::uint64_t first = std::uint64_t(stream.baseOffset) + std::uint64_t(e.offset) + bytes;
        if (bytes == 0 || first > bufferSize)
            return 0;
        room = std::min(room, bufferSize - first);
    }
    return room / stream.stride + 1;
}

} // namespace

namespace {

// What the check of a draw's ranges needs of its state: the fewest elements
// (`StreamElements`) the per-vertex streams' buffers hold, and the per-instance
// streams' (no such stream: no limit), and the index buffer.
struct DrawReach {
    std::uint64_t vertexElements = UINT64_MAX;
    std::uint64_t instanceElements = UINT64_MAX;
    const void* indexBuffer = nullptr;
    std::uint64_t indexBytes = 0;
    std::uint32_t indexSize = 0;
};

// Every check of a draw but its ranges'; fills `reach` for them.
bool CheckDrawState(const FrameValidationHost& host, const RecordedFrame& frame, const DrawView& draw,
                    const FrameConstantTable& table, DrawReach& reach) {
    const Resolver r(host, frame);
    using A = FrameAssetKind;
    const std::uint64_t rangeCount = draw.ranges.size();
    if (draw.streamCount > kMaxDrawVertexStreams || rangeCount < 1 || rangeCount > kMaxDrawRanges ||
        draw.constantBlocks.size() > kMaxDrawConstantBlocks || draw.textures.size() > kMaxDrawTextureBindings ||
        draw.inlineConstants.size() > kMaxDrawInlineConstants || draw.inlineBytes.size() > 0xffffffffull)
        return false;
    const void* pipeline = r.Get(A::Pipeline, draw.pipeline);
    if (!pipeline || !r.NullOr(A::RenderTarget, draw.target))
        return false;
    for (const ConstantBlockBinding& b : draw.constantBlocks)
        if (!BlockStored(b, table))
            return false;
    if (!ExactCount(draw.rangeBlocks.size(), rangeCount, draw.blocksPerRange))
        return false;
    for (const ConstantBlockBinding& b : draw.rangeBlocks)
        if (!BlockStored(b, table))
            return false;
    for (const DrawTextureBinding& t : draw.textures)
        if (!TextureBound(r, t))
            return false;
    if (!ExactCount(draw.rangeTextures.size(), rangeCount, draw.texturesPerRange))
        return false;
    for (const DrawTextureBinding& t : draw.rangeTextures)
        if (!TextureBound(r, t))
            return false;
    const std::uint64_t uniforms = draw.inlineConstants.empty() ? 0 : host.PipelineUniformCount(pipeline);
    for (const InlineConstantBinding& c : draw.inlineConstants)
        if (c.uniformIndex >= uniforms || !Within(c.offset, c.size, draw.inlineBytes.size()))
            return false;
    for (std::uint32_t s = 0; s < draw.streamCount; ++s) {
        const DrawStreamView& stream = draw.streams[s];
        const void* buffer = r.Get(A::Buffer, stream.buffer);
        if (!buffer || !host.BufferHasNativeObject(buffer))
            return false;
        std::uint64_t& limit = stream.perInstance ? reach.instanceElements : reach.vertexElements;
        limit = std::min(limit, StreamElements(stream, host.BufferSize(buffer)));
    }
    if (draw.index.buffer != 0) {
        const void* buffer = r.Get(A::Buffer, draw.index.buffer);
        if (!buffer || !host.BufferHasNativeObject(buffer))
            return false;
        reach.indexBuffer = buffer;
        reach.indexBytes = host.BufferSize(buffer);
        reach.indexSize = IndexSize(draw.index.elementType);
        if (draw.index.componentCount != 1 || reach.indexSize == 0)
            return false;
    }
    return true;
}

// The draw's ranges against the buffers its state binds.
bool CheckDrawRanges(const FrameValidationHost& host, const DrawView& draw, const DrawReach& reach) {
    const std::uint64_t rangeCount = draw.ranges.size();
    if (rangeCount < 1 || rangeCount > kMaxDrawRanges)
        return false;
    const bool indexed = draw.index.buffer != 0;
    const std::uint64_t indexBytes = reach.indexBytes;
    const std::uint32_t indexSize = reach.indexSize;
    for (const DrawRange& range : draw.ranges) {
        const std::uint64_t end = std::uint64_t(range.first) + range.count;
        const std::uint64_t instances = std::max<std::uint32_t>(range.instanceCount, 1);
        if (range.count == 0 || end > 0xffffffffull ||
            std::uint64_t(range.baseInstance) + range.instanceCount > 0xffffffffull)
            return false;
        // Every stream holds the elements the range reaches: per-instance streams
        // up to its last instance, the others up to `largestVertex`.
        const bool instancesCovered = range.baseInstance + instances - 1 < reach.instanceElements;
        const auto streamsCover = [&](std::uint64_t largestVertex) {
            return instancesCovered && largestVertex < reach.vertexElements;
        };
        if (!indexed) {
            if (!streamsCover(end - 1))
                return false;
            continue;
        }
        if (end * indexSize + draw.index.byteOffset > indexBytes)
            return false;
        // Indices never reach past the vertex data: a bound of the largest one, and
        // when that does not fit, the largest one as the buffer holds it, bounds
        // every per-vertex stream.
        const void* indexBuffer = reach.indexBuffer;
        const std::uint64_t indexOffset = draw.index.byteOffset + std::uint64_t(range.first) * indexSize;
        const std::optional<std::uint32_t> bound = host.IndexBound(indexBuffer, indexOffset, range.count, indexSize);
        if (!bound)
            return false;
        if (streamsCover(std::uint64_t(*bound) + range.baseVertex))
            continue;
        const std::optional<std::uint32_t> largest = host.LargestIndex(indexBuffer, indexOffset, range.count, indexSize);
        if (!largest || *largest >= *bound || !streamsCover(std::uint64_t(*largest) + range.baseVertex))
            return false;
    }
    return true;
}

} // namespace

bool CheckDraw(const FrameValidationHost& host, const RecordedFrame& frame, const DrawView& draw,
               const FrameConstantTable& table) {
    DrawReach reach;
    return CheckDrawState(host, frame, draw, table, reach) && CheckDrawRanges(host, draw, reach);
}

bool CheckFrameOperation(const FrameValidationHost& host, const RecordedFrame& frame, const FrameOperation& op) {
    const Resolver r(host, frame);
    using A = FrameAssetKind;
    switch (static_cast<Kind>(op.kind)) {
    case Kind::Draw:
        return op.tableIndex < frame.draws.size() && CheckDraw(host, frame, frame.draws[op.tableIndex], frame.constants);
    case Kind::BufferWrite:
        return r.BufferRange(op.assetB, op.offset, op.size) && (op.noData || PayloadWithin(frame, op));
    case Kind::BufferCopy:
        return r.BufferRange(op.assetA, op.sourceOffset, op.size) && r.BufferRange(op.assetB, op.offset, op.size) &&
               !CopiesOntoItself(r, op);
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
        if (!r.Is(A::RenderTarget, prepared.output) || !r.Is(A::RenderTarget, op.assetA))
            return false;
        if (desc.pipeline == 0)
            return true; // a blit needs only its targets
        return r.Is(A::Pipeline, desc.pipeline) && r.Is(A::Buffer, prepared.geometry) &&
               r.NullOr(A::Texture, desc.source) && r.NullOr(A::RenderTarget, prepared.inputs[0]) &&
               r.NullOr(A::RenderTarget, prepared.inputs[1]) && r.NullOr(A::RenderTarget, prepared.inputs[2]) &&
               r.NullOr(A::RenderTarget, prepared.inputs[3]);
    }
    case Kind::UiWindow: {
        if (op.tableIndex >= frame.uiWindows.size() || op.tableIndex >= frame.preparedUiWindows.size())
            return false;
        const PreparedUiWindow& prepared = frame.preparedUiWindows[op.tableIndex];
        return r.Is(A::Buffer, prepared.vertices) && r.Is(A::Buffer, prepared.indices);
    }
    case Kind::DebugRegionBegin:
    case Kind::DebugRegionEnd:
    case Kind::DebugMarker:
        return true;
    }
    return false; // a kind outside the table never runs
}

namespace {

bool SameStream(const DrawStreamView& a, const DrawStreamView& b) {
    return a.buffer == b.buffer && a.baseOffset == b.baseOffset && a.stride == b.stride && a.extra == b.extra &&
           a.attributeCount == b.attributeCount && a.perInstance == b.perInstance &&
           (a.attributes == b.attributes || // one kept list
            std::equal(a.attributes,
                       a.attributes + std::min<std::uint32_t>(a.attributeCount, kMaxDrawStreamAttributes),
                       b.attributes));
}


} // namespace

bool SameDrawState(const DrawView& a, const DrawView& b) {
    if (a.pipeline != b.pipeline || a.target != b.target || a.passLabel != b.passLabel ||
        a.callerWord != b.callerWord || a.streamCount != b.streamCount || a.streamCount > kMaxDrawVertexStreams || a.index.buffer != b.index.buffer ||
        a.index.byteOffset != b.index.byteOffset || a.index.componentCount != b.index.componentCount ||
        a.index.elementType != b.index.elementType || !a.inlineConstants.empty() || !b.inlineConstants.empty() ||
        a.blocksPerRange != 0 || b.blocksPerRange != 0 || a.texturesPerRange != 0 || b.texturesPerRange != 0 ||
        !a.rangeBlocks.empty() || !b.rangeBlocks.empty() || !a.rangeTextures.empty() || !b.rangeTextures.empty() ||
        a.constantBlocks.size() != b.constantBlocks.size() ||
        a.textures.size() != b.textures.size())
        return false;
    const DrawViewport &v = a.viewport, &w = b.viewport;
    if (v.x != w.x || v.y != w.y || v.width != w.width || v.height != w.height ||
        v.scissorEnabled != w.scissorEnabled || v.scissorX != w.scissorX || v.scissorY != w.scissorY ||
        v.scissorWidth != w.scissorWidth || v.scissorHeight != w.scissorHeight)
        return false;
    for (std::uint32_t s = 0; s < a.streamCount; ++s)
        if (!SameStream(a.streams[s], b.streams[s]))
            return false;
    // Lists a frame keeps once are equal without a look.
    return (a.constantBlocks.data() == b.constantBlocks.data() ||
            std::equal(a.constantBlocks.begin(), a.constantBlocks.end(), b.constantBlocks.begin(),
                       SameBlockBinding)) &&
           (a.textures.data() == b.textures.data() ||
            std::equal(a.textures.begin(), a.textures.end(), b.textures.begin(), SameTextureBinding));
}

bool ValidateFrame(FrameValidationHost& host, const RecordedFrame& frame, std::vector<std::uint8_t>& skipMarks,
                   RepeatedDraws* repeats) {
    const std::uint64_t frameNumber = frame.header.frameNumber;
    const FrameOperationList& ops = frame.operations;
    const std::size_t operations = ops.size();
    // The structure's operation part is checked in the walk below, which visits
    // every operation, marked or not, as CheckFrameStructure does.
    bool structure = FrameTablesSound(frame);
    bool sound = true;
    // The marks vector follows the operations the frame really holds.
    skipMarks.resize(operations, 0);
    if (repeats) {
        repeats->Clear();
        repeats->repeated.resize(operations, 0);
    }
    // The last draw that runs with nothing but skipped operations after it, and the
    // sizes of what it binds; two views serve in turn as its and the next draw's.
    std::array<DrawView, 2> views;
    DrawView* lastView = nullptr;
    std::size_t lastIndex = 0; // the last draw's place in the frame's table
    DrawReach lastReach;
    bool repeated = false;
    // A draw of the state of the last one passed every check of that state already:
    // only its ranges are checked, against the same buffers. `shared`: the table
    // keeps the two draws' states as one, so they are equal without a look.
    const auto checkDraw = [&](const DrawView& d, bool shared) {
        repeated = shared || (lastView && d.inlineBytes.size() <= 0xffffffffull && SameDrawState(*lastView, d));
        if (repeated)
            return CheckDrawRanges(host, d, lastReach);
        DrawReach reach;
        if (!CheckDrawState(host, frame, d, frame.constants, reach) || !CheckDrawRanges(host, d, reach))
            return false;
        lastReach = reach;
        return true;
    };
    const auto report = [&](std::size_t i, const FrameOperation& op) {
        const char* name = FrameOperationKindName(op.kind);
        if (Is(op, Kind::BufferCopy) && CopiesOntoItself(Resolver(host, frame), op)) {
            if (host.ShouldReport("overlapping copy", name, 0))
                YQ_LOG_WARN("RenderFrameReplay: frame {} {} operation {} skipped, source offset {} and "
                            "destination offset {} overlap in one buffer (size {})",
                            frameNumber, name, i, op.sourceOffset, op.offset, op.size);
        } else if (host.ShouldReport("invalid operation", name, 0)) {
            YQ_LOG_WARN("RenderFrameReplay: frame {} {} operation {} skipped, it does not validate (draw {}, "
                        "offset {}, size {})",
                        frameNumber, name, i, op.tableIndex, op.offset, op.size);
        }
    };
    const FrameOperationList::Entry* entries = ops.Entries();
    const std::size_t drawCount = frame.draws.size();
    std::uint32_t depth = host.OpenRegionDepth();
    for (std::size_t i = 0; i < operations; ++i) {
        const FrameOperationList::Entry e = entries[i];
        if (e.kind == std::uint32_t(Kind::Draw)) {
            const bool inTable = e.index < drawCount;
            structure = structure && inTable;
            if (skipMarks[i])
                continue;
            DrawView* draw = nullptr;
            bool shared = false;
            if (inTable) {
                // Two draws of one kept state without per-draw lists: SameDrawState holds
                // for them whenever its stream count does, and only the ranges differ.
                shared = lastView && lastView->streamCount <= kMaxDrawVertexStreams &&
                         frame.draws.ShareState(lastIndex, e.index);
                if (shared) {
                    draw = lastView;
                    draw->ranges = frame.draws.Ranges(e.index);
                } else {
                    draw = lastView == &views[0] ? &views[1] : &views[0];
                    frame.draws.Read(e.index, *draw);
                }
            }
            if (draw && checkDraw(*draw, shared)) {
                // The replay issues a repeated draw's own ranges from the table.
                if (repeated && repeats)
                    repeats->repeated[i] = 1;
                lastView = draw;
                lastIndex = e.index;
                continue;
            }
            skipMarks[i] = 1;
            report(i, ops[i]);
            continue; // a skipped operation issues nothing: the draw before it still holds
        }
        const FrameOperation& op = ops.Record(i);
        structure = structure && RecordSound(frame, op);
        if (skipMarks[i])
            continue;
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
        } else if (CheckFrameOperation(host, frame, op)) {
            lastView = nullptr; // any other operation that runs ends the run of draws
            continue;
        } else {
            skipMarks[i] = 1;
            report(i, op);
            continue; // a skipped operation issues nothing: the draw before it still holds
        }
        lastView = nullptr; // debug regions and markers run between draws
    }
    if (!structure && host.ShouldReport("layout", "", 0)) {
        const ViewportState& v = frame.layout;
        YQ_LOG_WARN("RenderFrameReplay: frame {} has invalid layout (viewport {}, scissor {}, operations {})",
                    frameNumber, v.width > 0 && v.height > 0, v.scissorWidth > 0 && v.scissorHeight > 0, operations);
    }
    if (depth != 0) {
        if (host.ShouldReport("debug regions", "", 0))
            YQ_LOG_WARN("RenderFrameReplay: frame {} has {} unclosed debug regions in {} operations", frameNumber,
                        depth, operations);
        return false;
    }
    return sound && structure;
}

} // namespace yq::render
