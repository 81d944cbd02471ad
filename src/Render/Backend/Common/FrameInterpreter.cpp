/*
 * Replays a recorded frame by walking its operation list once, in order, and turning each entry
 * into back-end or executor calls. ReplayOperations decides per entry whether it is skipped,
 * handled by the executor as a draw, or passed to RunRecord, which resolves the storages and makes
 * the call. A failed operation only yields false, which is counted, and the walk goes on. Executor
 * hooks bracket the work: AtOperation comes before the skip test, BeforeOperation and
 * AfterOperation only around operations that run singly.
 */
#include "Render/Backend/Common/FrameInterpreter.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/ResourceStorage.h"

#include <cstring>

namespace yq::render {

namespace {

using Kind = FrameOperationKind;

// Compares raw numbers, so it depends on the enum keeping the resource-writing kinds at 1 to 4;
// renumbering FrameOperationKind changes what runs when no picture is drawn.
bool WritesResources(std::uint32_t kind) { return kind >= 1 && kind <= 4; }

RectI Rect(const RecordRect& r) { return {r.x, r.y, r.width, r.height}; }

std::array<float, 4> Colour(const ClearValue& v) {
    std::array<float, 4> c{};
    std::memcpy(c.data(), v.bytes.data(), sizeof c);
    return c;
}

// One recorded value per attachment bit, in ascending bit order: a depth value
// holds the depth (f32) then the stencil (u32); each colour value is the colour of
// its own colour attachment.
ClearValues UnpackClear(const FrameOperation& op) {
    ClearValues out;
    std::size_t next = 0;
    // Values are packed without gaps: mask 0b101 takes value 0 for bit 1 and value 1 for bit 4.
    // The shift turns `bit` into 0 after bit 63, which ends the loop, and the `next` test stops a
    // mask with more bits than recorded values from reading past the array.
    for (std::uint64_t bit = 1; bit != 0 && next < std::size(op.clearValues); bit <<= 1) {
        if (!(op.mask & bit))
            continue;
        const ClearValue& v = op.clearValues[next++];
        if (bit == RTAttachmentDepth || bit == RTAttachmentDepthAndStencil) {
            std::memcpy(&out.depth, v.bytes.data(), sizeof out.depth);
            std::memcpy(&out.stencil, v.bytes.data() + 4, sizeof out.stencil);
        } else {
            // A bit that matches no colour attachment stores nothing, yet its value has been
            // consumed, so later bits stay aligned with theirs.
            for (std::size_t i = 0; i < out.colors.size(); ++i)
                if (bit == (RTAttachmentColor0 << i))
                    out.colors[i] = Colour(v);
        }
    }
    return out;
}

// The text at the operation's upload offset, without its NUL; empty when it does not lie within the bytes.
std::string_view Text(const RecordedFrame& frame, const FrameOperation& op) {
    const std::uint64_t length = frame.uploadBuffer.Length();
    // The offset is tested before the subtraction, which would otherwise wrap. With 100 bytes and
    // offset 90, size 10 fits and size 11 gives an empty text.
    if (!frame.uploadBuffer.Data() || op.size == 0 || op.payloadOffset > length || op.size > length - op.payloadOffset)
        return {};
    const auto* text = reinterpret_cast<const char*>(frame.uploadBuffer.Data() + op.payloadOffset);
    // The view points into the upload buffer and is valid only as long as those bytes are. The
    // search stops at op.size even if no NUL is found.
    return std::string_view(text, ::strnlen(text, std::size_t(op.size)));
}

// Runs one recorded operation other than a draw.
bool RunRecord(Backend& backend, FrameValidationHost& host, const RecordedFrame& frame, const FrameOperation& op,
               std::uint32_t& openRegions, FrameOperationExecutor* executor) {
    const std::uint8_t* upload = frame.uploadBuffer.Data();
    const std::uint64_t uploadLength = frame.uploadBuffer.Length();
    // The casts of the result below rest on asking for the matching asset kind; Resolve gives null
    // when the entry has no valid slot of that kind.
    auto storage = [&](FrameAssetKind kind, FrameAssetId id) {
        return const_cast<void*>(host.Resolve(frame, kind, id));
    };
    // Only what the kind reads is resolved.
    const auto kind = static_cast<Kind>(op.kind);
    const bool buffers = kind == Kind::BufferWrite || kind == Kind::BufferCopy;
    const bool textures = kind == Kind::TextureWrite || kind == Kind::MipmapGeneration;
    // A range test, so it relies on every kind that uses render targets lying between these two in
    // the enum.
    const bool targets = kind >= Kind::TargetClear && kind <= Kind::FullscreenPass;
    auto* sourceBuffer = buffers ? static_cast<BufferBase*>(storage(FrameAssetKind::Buffer, op.assetA)) : nullptr;
    auto* sourceTarget =
        targets ? static_cast<RenderTargetBase*>(storage(FrameAssetKind::RenderTarget, op.assetA)) : nullptr;
    auto* buffer = buffers ? static_cast<BufferBase*>(storage(FrameAssetKind::Buffer, op.assetB)) : nullptr;
    auto* texture = textures ? static_cast<TextureBase*>(storage(FrameAssetKind::Texture, op.assetB)) : nullptr;
    auto* target = targets ? static_cast<RenderTargetBase*>(storage(FrameAssetKind::RenderTarget, op.assetB)) : nullptr;
    const void* data = nullptr;
    const bool withData = op.kind == std::uint32_t(Kind::TextureWrite) ||
                          (op.kind == std::uint32_t(Kind::BufferWrite) && !op.noData);
    // `data` stays null when the payload does not fit the upload bytes, and the write cases then
    // fail instead of reading outside them.
    if (withData && upload && op.payloadOffset <= uploadLength && op.size <= uploadLength - op.payloadOffset)
        data = upload + op.payloadOffset;

    // Starts true so that cases which just break, such as debug regions and staged writes, count
    // as executed.
    bool ok = true;
    switch (static_cast<Kind>(op.kind)) {
    case Kind::BufferWrite:
        // A write without data skips the staged path, as `data` is null, and goes to WriteBuffer
        // with a null pointer.
        if (buffer && data && executor && executor->WriteStaged(op, buffer, nullptr))
            break;
        ok = buffer && (data || op.noData) && backend.WriteBuffer(buffer, op.offset, data, op.size, op.writeFlags);
        break;
    case Kind::BufferCopy:
        ok = sourceBuffer && buffer && backend.CopyBuffer(sourceBuffer, op.sourceOffset, buffer, op.offset, op.size);
        break;
    case Kind::TextureWrite: {
        const TextureRegion region{std::int32_t(op.region[0]), std::int32_t(op.region[1]),
                                   std::int32_t(op.region[2]), std::int32_t(op.region[3]),
                                   std::int32_t(op.region[4]), std::int32_t(op.region[5])};
        if (texture && data && executor && executor->WriteStaged(op, nullptr, texture))
            break;
        ok = texture && data &&
             backend.WriteTexture(texture, op.firstMip, region, static_cast<PixelFormat>(op.dataFormat), data,
                                  op.size, op.writeFlags, op.mipCount);
        break;
    }
    case Kind::MipmapGeneration:
        ok = texture && backend.GenerateMipmaps(texture);
        break;
    case Kind::TargetClear:
        // A null target is passed on rather than failed here, since CheckFrameOperation accepts
        // asset id 0 for this kind, as it does for both sides of a blit.
        ok = backend.ClearRenderTarget(target, op.mask, UnpackClear(op));
        break;
    case Kind::ColourClear:
        ok = backend.ClearRenderTargetColor(target, Colour(op.clearValues[0]));
        break;
    case Kind::DepthClear: {
        float depth = 0;
        std::memcpy(&depth, op.clearValues[0].bytes.data(), sizeof depth);
        ok = backend.ClearRenderTargetDepth(target, depth);
        break;
    }
    case Kind::TargetBlit:
        ok = backend.BlitRenderTarget(sourceTarget, target, Rect(op.sourceRect), Rect(op.destRect), op.mask);
        break;
    case Kind::ColourCopy:
        ok = backend.BlitRenderTargetColor(sourceTarget, target, Rect(op.sourceRect), Rect(op.destRect));
        break;
    case Kind::DebugRegionBegin:
        backend.BeginRegion(Text(frame, op));
        ++openRegions;
        break;
    case Kind::DebugRegionEnd:
        backend.EndRegion();
        // The counter is unsigned, so an end without a counted begin leaves it at 0 instead of
        // wrapping.
        if (openRegions > 0)
            --openRegions;
        break;
    case Kind::DebugMarker:
        backend.InsertMarker(Text(frame, op));
        break;
    case Kind::FullscreenPass:
        ok = executor && executor->ExecuteFullscreenEffect(frame, op, sourceTarget);
        break;
    case Kind::UiWindow:
        ok = executor && executor->ExecuteUiPass(frame, op);
        break;
    default:
        break; // a kind outside the table does nothing
    }
    return ok;
}

} // namespace

ReplayOperationCounts ReplayOperations(Backend& backend, FrameValidationHost& host, const RecordedFrame& frame,
                                       std::span<const std::uint8_t> skipMarks, bool drawPicture,
                                       std::uint32_t& openRegions, FrameOperationExecutor* executor) {
    ReplayOperationCounts counts;
    const FrameOperationList& ops = frame.operations;
    const FrameOperationList::Entry* entries = ops.Entries();
    const std::size_t operations = ops.size();
    const std::size_t draws = frame.draws.size();
    for (std::size_t i = 0; i < operations; ++i) {
        const FrameOperationList::Entry e = entries[i];
        if (executor)
            executor->AtOperation(i);
        // Operations past the marks were never validated: they do not run.
        const bool marked = i >= skipMarks.size() || skipMarks[i] != 0;
        // Resource writes still run when the picture is not drawn, so later frames can find their
        // contents; the other kinds are passed over without being counted.
        if (marked || (!drawPicture && !WritesResources(e.kind))) {
            if (marked && drawPicture)
                ++counts.skipped;
            continue;
        }
        // Draws, the bulk of a frame, read nothing but their entry here.
        const bool draw = e.kind == std::uint32_t(Kind::Draw);
        if (draw && executor && e.index < draws) {
            if (const std::size_t run = executor->ExecuteDrawRun(frame, i, skipMarks)) {
                counts.executed += run;
                // The loop's own increment adds the last step: a run of 3 from operation 5 sets i
                // to 7, and the walk resumes at 8.
                i += run - 1;
                continue;
            }
        }
        // Null for a draw; the uses below dereference it only on the other path.
        const FrameOperation* op = draw ? nullptr : &ops.Record(i);
        const std::uint32_t tableIndex = draw ? e.index : op->tableIndex;
        if (executor)
            executor->BeforeOperation(e.kind, tableIndex);
        // A draw fails without an executor or with an index outside the table; the index test
        // keeps ExecuteDraw's precondition.
        const bool ok = draw ? executor && e.index < draws && executor->ExecuteDraw(frame, e.index)
                             : RunRecord(backend, host, frame, *op, openRegions, executor);
        if (executor)
            executor->AfterOperation(e.kind, tableIndex, ok);
        if (ok) {
            ++counts.executed;
            continue;
        }
        ++counts.failed;
        const char* name = FrameOperationKindName(e.kind);
        // Every failure is counted above, but the host decides whether this kind is still to be
        // logged.
        if (host.ShouldReport("replay", name, 0))
            YQ_LOG_WARN("RenderFrameReplay: frame {} {} operation {} failed and was skipped",
                        frame.header.frameNumber, name, i);
    }
    // The closing call passes one past the last index, so it also comes for an empty frame, with
    // 0.
    if (executor)
        executor->AtOperation(operations);
    return counts;
}

} // namespace yq::render
