#pragma once
// The fixed-size records a recorded frame is made of, as the recorder writes them
// and the back end's replay reads them: operations, section markers, the upload
// byte block, and the payloads of fullscreen passes and UI windows. Plain data;
// the recorder (FrameRecording.cpp) fills them. UI window geometry is made only
// through MakeUiWindowDrawData (UiWindowDrawData.cpp).

#include "Render/Backend/Common/DrawRecord.h"
#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/FrameConstants.h"
#include "Render/FrameAssetTable.h"

#include <array>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace yq::render {

enum class FrameOperationKind : std::uint32_t {
    Draw = 0,
    BufferWrite = 1,
    BufferCopy = 2,
    TextureWrite = 3,
    MipmapGeneration = 4,
    TargetClear = 5,
    ColourClear = 6,
    DepthClear = 7,
    TargetBlit = 8,
    ColourCopy = 9,
    FullscreenPass = 10,
    UiWindow = 11,
    DebugRegionBegin = 12,
    DebugRegionEnd = 13,
    DebugMarker = 14,
};
inline constexpr std::uint32_t kFrameOperationKinds = 15;
// The back end's display name of a kind; "unknown" outside the table.
const char* FrameOperationKindName(std::uint32_t kind);

// Most operations a frame holds, and most bytes its upload block holds.
inline constexpr std::uint64_t kMaxFrameOperations = 0xffffffffull;
inline constexpr std::uint64_t kFrameUploadBudget = 0xffffffffull;
// Buffers whose storage cannot be orphaned by a write without data.
inline constexpr std::uint32_t kBufferImmutableStorageFlag = 0x40000;
// Longest debug-region name kept (the NUL follows).
inline constexpr std::size_t kMaxDebugNameBytes = 1023;

// The viewport, then five values the recorder copies unchanged (the back end
// reads the last two as the scissor width and height); `set` marks a frame
// layout that holds one.
struct ViewportState {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::int32_t extra[3] = {};
    std::int32_t scissorWidth = 0, scissorHeight = 0;
    std::uint8_t set = 0;
};

// The viewport as a recorded draw keeps it: scissor on when the layout holds a
// scissor size, its origin the first two copied values.
inline DrawViewport ToDrawViewport(const ViewportState& v) {
    DrawViewport out;
    out.x = v.x;
    out.y = v.y;
    out.width = v.width;
    out.height = v.height;
    out.scissorEnabled = v.scissorWidth > 0 && v.scissorHeight > 0 ? 1 : 0;
    out.scissorX = v.extra[0];
    out.scissorY = v.extra[1];
    out.scissorWidth = v.scissorWidth;
    out.scissorHeight = v.scissorHeight;
    return out;
}

struct ClearValue {
    std::array<std::uint8_t, 16> bytes{};
};

struct RecordRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// One recorded operation; every field zero unless its kind sets it. The kind and
// the table index lead, so that a walk over a frame's draws reads one cache line
// of each.
struct FrameOperation {
    std::uint32_t kind = 0;
    std::uint32_t tableIndex = 0;
    FrameAssetId assetA = 0;
    FrameAssetId assetB = 0;
    std::uint64_t sourceOffset = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t mask = 0;
    std::uint32_t writeFlags = 0;
    std::uint32_t payloadOffset = 0;
    std::uint32_t firstMip = 0;
    std::uint32_t mipCount = 0;
    std::uint32_t dataFormat = 0;
    std::uint32_t region[6] = {}; // x0, x1, y0, y1, z0, z1
    RecordRect sourceRect;
    RecordRect destRect;
    ClearValue clearValues[5];
    std::uint8_t noData = 0;
};

// A frame's operations in order. The list holds 8 bytes an operation, its kind and
// an index: for a draw its place in the frame's draw table (a draw has no other
// field), for every other kind the place of its whole record in a second array.
// Draws are the bulk of a frame, so the walks of validation and replay read 8
// bytes of each instead of a record.
class FrameOperationList {
public:
    struct Entry {
        std::uint32_t kind = 0;
        std::uint32_t index = 0; // a draw's table index, or the record's place
    };

    // Appends `op`: a draw as its kind and table index (its other fields are
    // dropped), any other kind with its record. The caller keeps the count within
    // kMaxFrameOperations.
    void push_back(const FrameOperation& op) {
        if (op.kind == std::uint32_t(FrameOperationKind::Draw)) {
            entries_.push_back({op.kind, op.tableIndex});
            return;
        }
        records_.push_back(op);
        entries_.push_back({op.kind, std::uint32_t(records_.size() - 1)});
    }
    // Appends draw `tableIndex` of the frame's draw table.
    void PushDraw(std::uint32_t tableIndex) { entries_.push_back({std::uint32_t(FrameOperationKind::Draw), tableIndex}); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Empties the list, keeping its storage.
    void clear() {
        entries_.clear();
        records_.clear();
    }
    void reserve(std::size_t n) { entries_.reserve(n); }
    void swap(FrameOperationList& other) noexcept {
        entries_.swap(other.entries_);
        records_.swap(other.records_);
    }
    const Entry* Entries() const { return entries_.data(); }
    // The kind of operation i (below size()).
    std::uint32_t Kind(std::size_t i) const { return entries_[i].kind; }
    bool IsDraw(std::size_t i) const { return entries_[i].kind == std::uint32_t(FrameOperationKind::Draw); }
    // A draw's table index, or the tableIndex of any other operation's record.
    std::uint32_t TableIndex(std::size_t i) const {
        return IsDraw(i) ? entries_[i].index : records_[entries_[i].index].tableIndex;
    }
    // The record of operation i, which is not a draw. Its kind is kept in the list
    // as well: a writer may change any field of it but the kind.
    const FrameOperation& Record(std::size_t i) const { return records_[entries_[i].index]; }
    FrameOperation& Record(std::size_t i) { return records_[entries_[i].index]; }
    // Operation i as recorded; a draw's holds only its kind and table index.
    FrameOperation operator[](std::size_t i) const {
        if (IsDraw(i)) {
            FrameOperation op;
            op.tableIndex = entries_[i].index;
            return op;
        }
        FrameOperation op = records_[entries_[i].index];
        op.kind = entries_[i].kind;
        return op;
    }
    FrameOperation back() const { return (*this)[entries_.size() - 1]; }
    // Bytes the two arrays reserve.
    std::uint64_t Footprint() const {
        return entries_.capacity() * sizeof(Entry) + records_.capacity() * sizeof(FrameOperation);
    }

private:
    std::vector<Entry> entries_;
    std::vector<FrameOperation> records_;
};

// Where a timed section opens (fill flag set) or the innermost one closes (id -1).
struct FrameSectionMarker {
    std::uint32_t operationIndex = 0;
    std::uint32_t sectionKind = 0;
    std::uint64_t targetWord = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t sectionId = 0;
    std::uint8_t fillFromTarget = 0;
};

// The frame's one growable byte block for upload payloads and debug names.
class UploadBuffer {
public:
    UploadBuffer() = default;
    UploadBuffer(const UploadBuffer&) = delete;
    UploadBuffer& operator=(const UploadBuffer&) = delete;
    UploadBuffer(UploadBuffer&& other) noexcept { Swap(other); }
    UploadBuffer& operator=(UploadBuffer&& other) noexcept {
        UploadBuffer tmp;
        tmp.Swap(other);
        Swap(tmp);
        return *this;
    }

    // Appends `n` bytes at the next multiple of `alignment` (zeroed padding),
    // keeping the length within `limit`. Nothing changes on refusal.
    bool Append(const void* data, std::uint64_t n, std::uint64_t alignment, std::uint64_t limit);
    // Length back to 0; the block is kept.
    void Clear() { length_ = 0; }
    void Swap(UploadBuffer& other) noexcept;

    const std::uint8_t* Data() const { return data_.get(); }
    std::uint64_t Length() const { return length_; }
    std::uint64_t Capacity() const { return capacity_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint64_t length_ = 0;
    std::uint64_t capacity_ = 0;
};

// Payload of a fullscreen-pass operation (308 bytes as the back end reads it).
struct FullscreenPassDesc {
    FrameAssetId target = 0;
    FrameAssetId pipeline = 0;
    FrameAssetId source = 0;
    std::uint32_t kind = 0;
    std::uint32_t label = 0;
    std::uint8_t inputs[4] = {};
    std::uint8_t output = 0;
    std::uint8_t copyBack = 0;
    std::uint8_t stencilOutput = 0;
    std::uint8_t clearOutput = 0;
    std::uint8_t writePixelSize = 0;
    std::uint8_t zero[3] = {};
    float constants[64] = {};
    std::int32_t intConstants[2] = {};
};

// Payload of a UI-window operation (136 bytes).
struct UiWindowDesc {
    FrameAssetId target = 0;
    FrameAssetId nearestPipeline = 0;
    FrameAssetId linearPipeline = 0;
    std::uint32_t viewWidth = 0;
    std::uint32_t viewHeight = 0;
    float transform[16] = {};
    float time = 0;
    // Filled by the recorder: first draw, draw count, first texture, texture
    // count, keep-alive index.
    std::uint32_t tableArea[5] = {};
    std::uint64_t geometryKey[2] = {};
};

// One draw range of a UI window; the clip and style bytes go to the frame unread.
struct UiWindowDraw {
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t textureIndex = 0;
    std::uint8_t style[336] = {};
};

// A UI window's geometry as the UI hands it to a frame: `key` is the mesh's
// identity and version (a new version whenever the vertices or indices change),
// 44-byte UI vertices (the UI library's vertex layout) and 32-bit indices. The
// frame shares it until the window was replayed; the back end uploads it only
// when the key changes.
inline constexpr std::uint32_t kUiVertexBytes = 44;

// The process-wide UI window counter: every owner of window geometry (the UI's
// meshes, the render self-check) takes its key's identity from it, so no two hand
// the back end one key.
inline std::uint64_t NextUiWindowId() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

struct UiWindowGeometry {
    std::uint64_t key[2] = {};
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint32_t> indices;
    std::size_t VertexCount() const { return vertices.size() / kUiVertexBytes; }
};

// The one way window geometry is made: the key is (window id, draw serial), the
// lists are moved in. A record the back end could not draw safely is never made:
// either key number zero, no vertices (or a partial one), 2^32 vertices or more, no
// indices, 2^31 indices or more, a count that is not whole triangles, or an index
// past the vertices. The result is then empty and both lists are released, so a
// caller that is refused draws nothing rather than a stale or partial window.
struct UiWindowDrawKey {
    std::uint64_t windowId = 0;
    std::uint64_t drawSerial = 0;
};
std::shared_ptr<UiWindowGeometry> MakeUiWindowDrawData(UiWindowDrawKey key, std::vector<std::uint8_t>&& vertices,
                                                       std::vector<std::uint32_t>&& indices);
// The part of the rule that depends only on the key and the two counts (the index
// values are checked by MakeUiWindowDrawData itself).
bool UiWindowDrawCountsAcceptable(UiWindowDrawKey key, std::uint64_t vertexCount, std::uint64_t indexCount);

// A UI window's texture as the frame holds it; `flag` set: the texture is filtered
// linearly (the window's linear pipeline draws it), clear: the nearest pipeline.
struct UiWindowTextureEntry {
    FrameAssetId texture = 0;
    std::uint8_t flag = 0;
    std::uint8_t zero[3] = {};
};

// What the back end fills when it prepares a frame for replay; the front end
// only keeps the tables (emptied with the frame).
struct PreparedFullscreenPass {
    FrameAssetId geometry = 0; // the shared fullscreen triangle
    FrameAssetId output = 0;   // where the pass renders
    FrameAssetId inputs[4] = {}; // the scratch target an input slot reads, or 0
    ConstantBlockBinding blocks[4];
    std::uint32_t blockCount = 0;
};
struct PreparedUiWindow {
    FrameAssetId vertices = 0;
    FrameAssetId indices = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t firstBinding = 0;
    std::uint32_t bindingCount = 0;
};

// Most per-object blocks and standalone textures of one range of a per-range draw.
inline constexpr std::uint32_t kMaxObjectBlocks = 8;
inline constexpr std::uint32_t kMaxObjectTextures = 8;

// One object's own constants when the objects of a draw are its ranges.
struct ObjectConstants {
    std::array<ConstantBlockBinding, kMaxObjectBlocks> blocks{};
    std::uint32_t blockCount = 0;
    std::array<DrawTextureBinding, kMaxObjectTextures> textures{};
    std::uint32_t textureCount = 0;
};

// Counters kept by the draw recording.
struct FrameRecordingCounters {
    std::uint64_t draws = 0;
    std::uint64_t constantBytes = 0;
    std::uint32_t batches = 0;
    std::uint32_t stateChanges = 0;
    std::uint64_t ranges = 0;
    std::uint64_t freshBlocks = 0;
    std::uint64_t reusedBlocks = 0;
    std::uint64_t instancedDraws = 0;
    std::uint64_t stampedBlocks = 0;
    std::uint64_t skippedDraws = 0;
    std::uint32_t constantQueries = 0;
    std::uint32_t namedConstantQueries = 0;
    // Answered through a binding plan's resolved handler or a direct value.
    std::uint32_t resolvedConstantQueries = 0;
    std::uint32_t constantBindingPlansBuilt = 0;
    // Draws whose pipeline layout has flag 0x8, and the others.
    std::uint64_t flaggedLayoutDraws = 0;
    std::uint64_t otherLayoutDraws = 0;
};

} // namespace yq::render
