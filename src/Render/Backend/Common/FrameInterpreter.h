#pragma once
// The operation loop of frame replay for the operations that need no executor of
// their own: resource writes and copies, clears, blits, colour copies and debug
// regions, turned into calls on the back end. An operation whose resources do
// not resolve or whose call fails is skipped with a warning logged once per
// kind; the rest of the frame continues. Draws, fullscreen passes and UI windows
// go to the back end's executors.

#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/Common/FrameValidation.h"

#include <cstdint>
#include <span>

namespace yq::render {

struct ReplayOperationCounts {
    std::uint64_t executed = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0; // by validation marks, counted only when the picture is drawn
};

// The work of the kinds that need more than one back-end call.
class FrameOperationExecutor {
public:
    virtual ~FrameOperationExecutor() = default;
    // Draw `index` of the frame's table (below its size).
    virtual bool ExecuteDraw(const RecordedFrame& frame, std::uint32_t index) = 0;
    // Issues, from operation `first` on (a draw that runs, its AtOperation called),
    // the draws an executor can issue together, exactly as one ExecuteDraw each
    // between hooks that would record nothing, and says how many operations that
    // covered; each of them executed. 0: none, `first` goes to ExecuteDraw. The
    // hooks are not called for them, AtOperation for the last of them excepted.
    virtual std::size_t ExecuteDrawRun(const RecordedFrame& frame, std::size_t first,
                                       std::span<const std::uint8_t> skipMarks) {
        (void)frame, (void)first, (void)skipMarks;
        return 0;
    }
    // `target` is the operation's first asset as a render target (the pass's output).
    virtual bool ExecuteFullscreenEffect(const RecordedFrame& frame, const FrameOperation& op,
                                       RenderTargetBase* target) = 0;
    virtual bool ExecuteUiPass(const RecordedFrame& frame, const FrameOperation& op) = 0;
    // Called before every operation that runs, with its kind and table index.
    virtual void BeforeOperation(std::uint32_t kind, std::uint32_t tableIndex) { (void)kind, (void)tableIndex; }
    // Called before every operation, run or skipped, with its index, and once
    // after the last with the operation count.
    virtual void AtOperation(std::size_t index) { (void)index; }
    // Called after every operation that ran, with its kind, table index and result.
    virtual void AfterOperation(std::uint32_t kind, std::uint32_t tableIndex, bool ok) {
        (void)kind, (void)tableIndex, (void)ok;
    }
    // A buffer or texture write served from the frame's staged uploads: true
    // when it was; false sends it the direct way.
    virtual bool WriteStaged(const FrameOperation& op, BufferBase* buffer, TextureBase* texture) {
        (void)op, (void)buffer, (void)texture;
        return false;
    }
};

// Runs `frame`'s operations in order. Marked operations are skipped; with
// `drawPicture` false only the resource-writing kinds (buffer write and copy,
// texture write, mipmap generation) run. `openRegions` follows the debug regions
// opened and closed. Storages come from `host` as validation resolved them.
// Without an executor, draws, fullscreen passes and UI windows fail.
ReplayOperationCounts ReplayOperations(Backend& backend, FrameValidationHost& host, const RecordedFrame& frame,
                                       std::span<const std::uint8_t> skipMarks, bool drawPicture,
                                       std::uint32_t& openRegions, FrameOperationExecutor* executor = nullptr);

} // namespace yq::render
