// Fuzz target: frame validation over made-up frames. A few buffers of chosen
// sizes (two asset entries may name one storage), upload bytes, and operations of
// any kind with any offsets, sizes, asset ids and table indices, debug texts
// included, and draws of one pipeline over those buffers, often of the state of the
// draw before them. Validation either marks an operation to be skipped or lets it
// run; an operation left to run never reaches past the buffers it names, a copy
// left to run never reads bytes it writes, and a draw runs exactly when its own
// full check passes (a draw of the state before it has only its ranges checked).

#include "Render/Backend/Common/FrameValidation.h"

#include "FuzzRenderSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace yq::render;
using fuzz_render::Reader;

struct Storage {
    uint64_t size = 0;
};

class Host : public FrameValidationHost {
public:
    bool ShouldReport(std::string_view category, std::string_view detail, std::uint64_t n) override {
        return ReportOnce(keys, 64, category, detail, n);
    }
    std::uint64_t BufferSize(const void* storage) const override {
        return static_cast<const Storage*>(storage)->size;
    }
    std::vector<std::uint64_t> keys;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    auto owner = std::make_shared<fuzz_render::OpenSlots>();
    RecordedFrame frame;
    frame.header.frameNumber = 1;
    frame.layout.width = frame.layout.height = 64;
    frame.layout.scissorWidth = frame.layout.scissorHeight = 64;

    // Three storages; four buffer entries, the fourth naming the first storage again.
    Storage storages[3];
    for (Storage& s : storages)
        s.size = in.Value();
    std::vector<FrameAssetId> ids;
    for (uint32_t i = 0; i < 4; ++i) {
        const FrameAssetId id = frame.assets.FindOrAdd(
            FrameAssetKind::Buffer, ResourceHandle(MakeSlotId(i + 1, 1), 1, owner), nullptr);
        if (FrameAssetEntry* entry = frame.assets.Resolve(id))
            entry->backendObject = &storages[i % 3];
        ids.push_back(id);
    }
    ids.push_back(0);

    std::vector<uint8_t> upload(in.Byte());
    for (uint8_t& b : upload)
        b = in.Byte();
    if (!upload.empty())
        frame.uploadBuffer.Append(upload.data(), upload.size(), 1, kFrameUploadBudget);

    // A pipeline and up to eight draws; each takes the state of the one before it
    // unless the input changes it.
    Storage pipelineStorage;
    const FrameAssetId pipeline = frame.assets.FindOrAdd(
        FrameAssetKind::Pipeline, ResourceHandle(MakeSlotId(5, 1), 1, owner), nullptr);
    if (FrameAssetEntry* entry = frame.assets.Resolve(pipeline))
        entry->backendObject = &pipelineStorage;
    const size_t draws = in.Byte() % 9;
    DrawRecord record;
    std::vector<DrawRecord> records; // as appended, to check the frame's copies against
    for (size_t d = 0; d < draws; ++d) {
        const uint8_t change = d > 0 ? in.Byte() : 0xff;
        if (change & 1) {
            record.pipeline = in.Byte() & 0x40 ? FrameAssetId(in.Word64()) : pipeline;
            // Up to five streams of up to seventeen attributes: one past each limit.
            record.streamCount = in.Byte() % 6;
            for (uint32_t k = 0; k < std::min<uint32_t>(record.streamCount, kMaxDrawVertexStreams); ++k) {
                DrawVertexStream& stream = record.streams[k];
                stream.buffer = ids[in.Byte() % ids.size()];
                stream.baseOffset = uint32_t(in.Value());
                stream.stride = uint32_t(in.Value());
                stream.perInstance = in.Byte() & 1;
                stream.attributeCount = 1 + in.Byte() % 17;
                for (uint32_t a = 0; a < std::min<uint32_t>(stream.attributeCount, kMaxDrawStreamAttributes); ++a)
                    stream.attributes[a] = {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2,
                                            uint32_t(in.Byte()), false};
            }
        }
        if (change & 2)
            record.viewport.width = int32_t(in.Byte());
        if (change & 4) {
            record.ranges.resize(in.Byte() % 4);
            for (DrawRange& r : record.ranges)
                r = DrawRange{uint32_t(in.Value()), uint32_t(in.Value()), uint32_t(in.Value()), uint32_t(in.Byte() % 3),
                              0};
        }
        if (!frame.draws.Append(record))
            __builtin_trap(); // eight small draws always fit
        records.push_back(record);
    }

    const size_t operations = in.Byte() % 24;
    std::vector<FrameOperation> pushed;
    for (size_t i = 0; i < operations; ++i) {
        FrameOperation op;
        op.kind = in.Byte() % 20;
        op.assetA = in.Byte() & 0x40 ? FrameAssetId(in.Word64()) : ids[in.Byte() % ids.size()];
        op.assetB = in.Byte() & 0x40 ? FrameAssetId(in.Word64()) : ids[in.Byte() % ids.size()];
        op.offset = in.Value();
        op.sourceOffset = in.Value();
        op.size = in.Value();
        op.payloadOffset = uint32_t(in.Value());
        op.tableIndex = uint32_t(in.Value());
        op.noData = in.Byte() & 1;
        if (op.kind == uint32_t(FrameOperationKind::Draw) && draws > 0)
            op.tableIndex = uint32_t(in.Byte() % (draws + 1)); // one past the table now and then
        frame.operations.push_back(op);
        pushed.push_back(op);
    }
    // The list gives back each operation as pushed; of a draw, its kind and table index.
    for (size_t i = 0; i < pushed.size(); ++i) {
        const FrameOperation got = frame.operations[i];
        const FrameOperation& want = pushed[i];
        if (got.kind != want.kind || got.tableIndex != want.tableIndex)
            __builtin_trap();
        if (want.kind != uint32_t(FrameOperationKind::Draw) &&
            (got.assetA != want.assetA || got.assetB != want.assetB || got.offset != want.offset ||
             got.sourceOffset != want.sourceOffset || got.size != want.size ||
             got.payloadOffset != want.payloadOffset || got.noData != want.noData))
            __builtin_trap();
    }

    Host host;
    std::vector<uint8_t> marks;
    RepeatedDraws repeats;
    const bool sound = ValidateFrame(host, frame, marks, &repeats);
    if (marks.size() != frame.operations.size() || repeats.repeated.size() != frame.operations.size())
        __builtin_trap();
    // The walk checks the structure as the structure check alone does.
    if (sound && !CheckFrameStructure(frame))
        __builtin_trap();
    // Only a draw that runs repeats the one before it.
    for (size_t i = 0; i < frame.operations.size(); ++i)
        if (repeats.At(i) && (marks[i] || !frame.operations.IsDraw(i)))
            __builtin_trap();
    for (size_t i = 0; i < frame.operations.size(); ++i) {
        const FrameOperation& op = frame.operations[i];
        if (op.kind != uint32_t(FrameOperationKind::Draw))
            continue;
        const bool known = op.tableIndex < frame.draws.size();
        const bool full = known && CheckDraw(host, frame, frame.draws[op.tableIndex], frame.constants);
        if ((marks[i] == 0) != full)
            __builtin_trap();
        // The frame's copy of a draw decides as the draw it was appended from.
        if (known && full != CheckDraw(host, frame, records[op.tableIndex], frame.constants))
            __builtin_trap();
    }
    for (size_t i = 0; i < frame.operations.size(); ++i) {
        const FrameOperation& op = frame.operations[i];
        if (marks[i] || op.kind != uint32_t(FrameOperationKind::BufferCopy))
            continue;
        const auto* from = static_cast<const Storage*>(host.Resolve(frame, FrameAssetKind::Buffer, op.assetA));
        const auto* to = static_cast<const Storage*>(host.Resolve(frame, FrameAssetKind::Buffer, op.assetB));
        if (!from || !to || op.sourceOffset > from->size || op.size > from->size - op.sourceOffset ||
            op.offset > to->size || op.size > to->size - op.offset)
            __builtin_trap();
        if (from == to && CopyRangesOverlap(op.sourceOffset, op.offset, op.size))
            __builtin_trap();
    }
    return 0;
}
