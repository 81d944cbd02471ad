#pragma once
// Validation of a published frame before any of it reaches the GPU. A recorded
// frame is the front end's data, but the back end trusts none of its counts,
// offsets or references: the frame as a whole is sound or its picture is dropped,
// and single operations that cannot run are marked to be skipped while the rest
// of the frame runs. Data checks only; no graphics call is made, every walk is
// bounded by the frame's own tables, and nothing is sized from a recorded count.

#include "Render/FrameBuilder.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace yq::render {

// What validation needs of the back end that replays the frame.
class FrameValidationHost {
public:
    virtual ~FrameValidationHost() = default;
    // True at most once per distinct key, so a bad frame repeated every turn
    // cannot flood the log.
    virtual bool ShouldReport(std::string_view category, std::string_view detail, std::uint64_t n) = 0;
    // Debug regions the replay holds open when the frame starts (normally 0).
    virtual std::uint32_t OpenRegionDepth() const { return 0; }
    // The storage publication resolved for the asset, or null: the entry must
    // exist in this frame and its handle of `kind` must be valid.
    virtual const void* Resolve(const RecordedFrame& frame, FrameAssetKind kind, FrameAssetId id) const;
    // The byte size of a resolved buffer storage.
    virtual std::uint64_t BufferSize(const void* storage) const = 0;
    // Whether a resolved buffer storage holds its GPU object.
    virtual bool BufferHasNativeObject(const void* storage) const { return storage != nullptr; }
    // The largest of `count` indices of `indexSize` bytes at `offset` of a resolved
    // index buffer, as its bytes were written; nothing when unknown or out of range.
    virtual std::optional<std::uint32_t> LargestIndex(const void* buffer, std::uint64_t offset, std::uint32_t count,
                                                      std::uint32_t indexSize) const {
        (void)buffer, (void)offset, (void)count, (void)indexSize;
        return std::nullopt;
    }
    // At least the largest of those indices (cheaper than the exact answer; a draw
    // the bound does not fit is checked again with `LargestIndex`).
    virtual std::optional<std::uint32_t> IndexBound(const void* buffer, std::uint64_t offset, std::uint32_t count,
                                                    std::uint32_t indexSize) const {
        return LargestIndex(buffer, offset, count, indexSize);
    }
    // Uniforms of a resolved pipeline's program (0 without a program).
    virtual std::uint64_t PipelineUniformCount(const void* pipeline) const {
        (void)pipeline;
        return 0;
    }
};

// The report-once filter of the replays: true at most once per (category,
// detail, n), and never once `keys` holds `limit` keys.
bool ReportOnce(std::vector<std::uint64_t>& keys, std::size_t limit, std::string_view category,
                std::string_view detail, std::uint64_t n);

class Backend;
// The storage an asset entry's handle names in `backend`'s pools (the first valid
// handle of pipeline, target, buffer, texture, sampler), as the base storage
// class of its kind; null when none is found.
void* LookUpFrameAssetStorage(Backend& backend, const FrameAssetEntry& entry);
// "pipeline", "target", "buffer", "texture" or "sampler": the entry's kind in messages.
const char* FrameAssetKindName(const FrameAssetEntry& entry);

// Regions nested deeper than this make a frame unsound.
inline constexpr std::uint32_t kMaxDebugRegionDepth = 64;
// Longest debug-region or marker text, its NUL included.
inline constexpr std::uint64_t kMaxDebugTextBytes = 1024;

// Counts, layout, pass events, the creation list and each operation's own tables;
// no logging.
bool CheckFrameStructure(const RecordedFrame& frame);

// Whether draw record `draw` can run: its counts within their limits, every
// reference resolved, every constant block stored in `table`, and every range
// inside the buffers it reads (indices included). No logging.
bool CheckDraw(const FrameValidationHost& host, const RecordedFrame& frame, const DrawView& draw,
               const FrameConstantTable& table);

// Whether operation `op` can run against the resolved resources of `frame`.
bool CheckFrameOperation(const FrameValidationHost& host, const RecordedFrame& frame, const FrameOperation& op);

// Whether `b` draws with exactly the state `a` set up: the same pipeline, target,
// pass, streams, index stream, viewport and scissor, constant blocks and textures,
// and neither has inline constants or per-range bindings (those are set per draw).
bool SameDrawState(const DrawView& a, const DrawView& b);

// The draws of a frame whose state equals the draw that runs before them (with only
// skipped operations between them), found while validating: their replay issues
// their own ranges from the frame's draw table and reads nothing else of them.
struct RepeatedDraws {
    std::vector<std::uint8_t> repeated; // one per operation of the frame, 1 for such a draw
    bool At(std::size_t operation) const { return operation < repeated.size() && repeated[operation] != 0; }
    void Clear() { repeated.clear(); }
};

// The whole validation: true when the frame is sound. `skipMarks` receives one
// byte per operation (marks already set, e.g. by preparation, are kept and their
// operations not checked again); each problem is logged once per key. With
// `repeats`, the draws that repeat the state before them.
bool ValidateFrame(FrameValidationHost& host, const RecordedFrame& frame, std::vector<std::uint8_t>& skipMarks,
                   RepeatedDraws* repeats = nullptr);

} // namespace yq::render
