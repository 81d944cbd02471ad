#pragma once
// One recorded draw of a frame, as the back end replays it: the pipeline and
// target it names in the frame's asset table, its vertex and index streams, its
// draw ranges and everything it binds (constant blocks of the frame's constant
// table, inline constants, textures and samplers). The draw recording fills one
// `DrawRecord` and appends it to the frame's `FrameDrawTable`, which keeps each
// draw as one fixed-size record in one array, its lists in per-frame arrays;
// validation and replay read a draw through a `DrawView` of it. Validation checks
// every count and reference before replay reads it.

#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/FrameConstants.h"
#include "Render/FrameAssetTable.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace yq::render {

inline constexpr std::uint32_t kMaxDrawVertexStreams = 4;
inline constexpr std::uint32_t kMaxDrawRanges = 256;
inline constexpr std::uint32_t kMaxDrawStreamAttributes = 16;
inline constexpr std::size_t kMaxDrawConstantBlocks = 64;
inline constexpr std::size_t kMaxDrawTextureBindings = 64;
inline constexpr std::size_t kMaxDrawInlineConstants = 512;
inline constexpr std::uint32_t kMaxPerRangeBindings = 8;

struct DrawVertexStream {
    FrameAssetId buffer = 0;
    std::uint32_t baseOffset = 0;
    std::uint32_t stride = 0;
    std::uint32_t extra = 0; // passed through to the stream binding
    std::uint32_t attributeCount = 0;
    std::uint8_t perInstance = 0;
    std::array<VertexElement, kMaxDrawStreamAttributes> attributes{};
};

struct DrawIndexStream {
    FrameAssetId buffer = 0;   // 0: a non-indexed draw
    std::uint32_t byteOffset = 0; // of the first index
    std::uint32_t componentCount = 1;
    GfxVertexComponentFormat elementType = GfxVertexComponentFormat::UInt32;
};

struct DrawViewport {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::uint8_t scissorEnabled = 0;
    std::int32_t scissorX = 0, scissorY = 0, scissorWidth = 0, scissorHeight = 0;
};

struct InlineConstantBinding {
    std::uint32_t uniformIndex = 0; // into the pipeline program's uniforms
    std::uint32_t offset = 0;       // into the draw's inline constant bytes
    std::uint32_t size = 0;
};

struct DrawTextureBinding {
    FrameAssetId texture = 0;
    FrameAssetId sampler = 0;
    std::uint32_t unit = 0;
};

// Whether two bindings bind the same: every field equal.
inline bool SameBlockBinding(const ConstantBlockBinding& a, const ConstantBlockBinding& b) {
    return a.blockId == b.blockId && a.key == b.key && a.binding == b.binding && a.bindPoint == b.bindPoint &&
           a.size == b.size && a.fallbackBinding == b.fallbackBinding && a.fallbackKey[0] == b.fallbackKey[0] &&
           a.fallbackKey[1] == b.fallbackKey[1];
}
inline bool SameTextureBinding(const DrawTextureBinding& a, const DrawTextureBinding& b) {
    return a.texture == b.texture && a.sampler == b.sampler && a.unit == b.unit;
}

struct DrawRecord {
    FrameAssetId pipeline = 0;
    FrameAssetId target = 0; // 0: the default framebuffer
    std::int32_t passLabel = 0;
    // The drawing caller's own word, carried unchanged for the back end's draw.
    std::uint64_t callerWord = 0;
    std::array<DrawVertexStream, kMaxDrawVertexStreams> streams{};
    DrawIndexStream index;
    std::vector<DrawRange> ranges;
    std::uint32_t streamCount = 0;
    DrawViewport viewport;
    std::vector<ConstantBlockBinding> constantBlocks;
    std::vector<InlineConstantBinding> inlineConstants;
    std::vector<DrawTextureBinding> textures;
    std::vector<std::uint8_t> inlineBytes;
    // Ranges drawn one by one, each binding its own blocks and textures:
    // rangeBlocks holds ranges.size() * blocksPerRange records, rangeTextures
    // ranges.size() * texturesPerRange.
    std::vector<ConstantBlockBinding> rangeBlocks;
    std::uint32_t blocksPerRange = 0;
    std::vector<DrawTextureBinding> rangeTextures;
    std::uint32_t texturesPerRange = 0;

    // Counts 0 and lists emptied, their storage kept.
    void Reset();
    // The record and the bytes its lists hold.
    std::uint64_t ByteSize() const;
};

// A vertex stream as a view reads it: its attributes in the array they are kept in.
struct DrawStreamView {
    FrameAssetId buffer = 0;
    std::uint32_t baseOffset = 0;
    std::uint32_t stride = 0;
    std::uint32_t extra = 0;
    std::uint32_t attributeCount = 0; // as recorded; at most kMaxDrawStreamAttributes readable
    std::uint8_t perInstance = 0;
    const VertexElement* attributes = nullptr;
};

// One draw as validation and replay read it, whether it is a frame's record or a
// `DrawRecord` of its own. The counts are the recorded ones: `streams` holds
// min(streamCount, kMaxDrawVertexStreams) readable entries and each stream
// min(attributeCount, kMaxDrawStreamAttributes) attributes; validation refuses the
// larger counts before anything reads past them.
struct DrawView {
    FrameAssetId pipeline = 0;
    FrameAssetId target = 0;
    std::int32_t passLabel = 0;
    std::uint64_t callerWord = 0;
    std::uint32_t streamCount = 0;
    std::array<DrawStreamView, kMaxDrawVertexStreams> streams{};
    DrawIndexStream index;
    DrawViewport viewport;
    std::span<const DrawRange> ranges;
    std::span<const ConstantBlockBinding> constantBlocks;
    std::span<const InlineConstantBinding> inlineConstants;
    std::span<const DrawTextureBinding> textures;
    std::span<const std::uint8_t> inlineBytes;
    std::span<const ConstantBlockBinding> rangeBlocks;
    std::uint32_t blocksPerRange = 0;
    std::span<const DrawTextureBinding> rangeTextures;
    std::uint32_t texturesPerRange = 0;

    DrawView() = default;
    DrawView(const DrawRecord& record); // NOLINT: a record is read as its view
};

// A frame's draws: one 16-byte record per draw in one array, naming the draw's
// state (pipeline, target, pass, streams, index stream, viewport, constant blocks
// and textures) in a table of states, its ranges in one array of ranges, and its
// rarely used lists (per-range bindings, inline constants) in a table of extras.
// A state equal to the draw before's is kept once, as are streams, block lists and
// texture lists equal to the draw before's and attribute lists equal to the same
// stream of the draw before. Each array holds at most 2^32 - 1 entries; a draw
// that does not fit is refused and nothing changes.
class FrameDrawTable {
public:
    // Appends a copy of `draw`; false (nothing changed) when an array would pass its limit.
    bool Append(const DrawRecord& draw);
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    // Draw i (below size()).
    DrawView operator[](std::size_t i) const {
        DrawView v;
        Read(i, v);
        return v;
    }
    // Draw i into `view` (for readers that keep their views).
    void Read(std::size_t i, DrawView& view) const;
    // Whether draws i and j name one kept state and neither has per-range bindings
    // or inline constants (both below size()).
    bool ShareState(std::size_t i, std::size_t j) const {
        const Record &a = records_[i], &b = records_[j];
        return a.state == b.state && a.extra == 0 && b.extra == 0;
    }
    // The ranges of draw i.
    std::span<const DrawRange> Ranges(std::size_t i) const {
        return {ranges_.data() + records_[i].firstRange, records_[i].rangeCount};
    }
    // The pass label of draw i.
    std::int32_t PassLabel(std::size_t i) const { return states_[records_[i].state].passLabel; }
    // Every constant block the draws bind, each draw's blocks before its per-range
    // blocks and draws in order; a list kept once is there once.
    std::span<const ConstantBlockBinding> AllBlocks() const { return blocks_; }
    // Empties the table, keeping its storage.
    void Clear();
    void Swap(FrameDrawTable& other) noexcept;
    // Bytes the arrays reserve.
    std::uint64_t Footprint() const;

    struct Stream {
        FrameAssetId buffer = 0;
        std::uint32_t baseOffset = 0;
        std::uint32_t stride = 0;
        std::uint32_t extra = 0;
        std::uint32_t attributeCount = 0;
        std::uint32_t firstAttribute = 0;
        std::uint8_t perInstance = 0;
    };
    struct State {
        FrameAssetId pipeline = 0;
        FrameAssetId target = 0;
        std::int32_t passLabel = 0;
        std::uint64_t callerWord = 0;
        std::uint32_t streamCount = 0; // as recorded
        std::uint32_t firstStream = 0;
        std::uint32_t firstBlock = 0, blockCount = 0;
        std::uint32_t firstTexture = 0, textureCount = 0;
        DrawIndexStream index;
        DrawViewport viewport;
    };
    struct Extra {
        std::uint32_t firstRangeBlock = 0, rangeBlockCount = 0, blocksPerRange = 0;
        std::uint32_t firstRangeTexture = 0, rangeTextureCount = 0, texturesPerRange = 0;
        std::uint32_t firstInline = 0, inlineCount = 0;
        std::uint32_t firstByte = 0, byteCount = 0;
    };
    struct Record {
        std::uint32_t state = 0;
        std::uint32_t firstRange = 0, rangeCount = 0;
        std::uint32_t extra = 0; // 1 + its index in the extras, or 0 for none
    };

private:
    std::vector<Record> records_;
    std::vector<State> states_;
    std::vector<Extra> extras_;
    std::vector<Stream> streams_;
    std::vector<VertexElement> attributes_;
    std::vector<DrawRange> ranges_;
    std::vector<ConstantBlockBinding> blocks_;
    std::vector<DrawTextureBinding> textures_;
    std::vector<InlineConstantBinding> inlineConstants_;
    std::vector<std::uint8_t> inlineBytes_;
};

} // namespace yq::render
