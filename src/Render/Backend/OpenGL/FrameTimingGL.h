#pragma once
// GPU time per pass label of replayed frames, and the profile's record of which
// targets a frame drew into and which passes it opened. GPU time comes from
// timer queries read back once the frame's fence signalled, or, when the
// context has none and finish timing is on, from finishing the GPU at every
// change of label. Owner thread only.

#include "Render/RenderStats.h"

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace yq::render {

class BackendGL;
struct FrameSectionMarker;

// The timing category of work that is no draw, pass or UI window.
inline constexpr std::int32_t kResourceTimingCategory = std::int32_t(kResourceTimingSlot);
// UI windows are timed and profiled under this label.
inline constexpr std::uint32_t kUiPassLabel = 4;

class GpuPassTimingGL {
public:
    static constexpr std::size_t kMaxPendingBatches = 8;
    enum class Mode { None, Timers, Finish };

    GpuPassTimingGL() = default;
    ~GpuPassTimingGL();
    GpuPassTimingGL(const GpuPassTimingGL&) = delete;
    GpuPassTimingGL& operator=(const GpuPassTimingGL&) = delete;

    // Decides (once per object) whether the context has timer queries, then the
    // frame's mode: timers, finish timing, or none without statistics or picture.
    void BeginFrame(BackendGL& backend, RenderStats* stats, bool drawPicture, std::uint64_t frameNumber);
    // The category of the next operation (a pass label, or the resource category).
    void Switch(std::int32_t category);
    // Ends the frame's timing; its queries wait for the fence `serial`.
    void FinishFrame(std::uint64_t serial);
    // Reads the batches whose fence signalled (at most `completed`) into `stats`.
    void Poll(std::uint64_t completed, RenderStats* stats);
    // Deletes every query (with the context current).
    void Release();

    std::int32_t GetTimerState() const { return timerState_; }
    Mode GetMode() const { return mode_; }
    std::size_t GetPendingBatchCount() const { return pending_.size(); }
    std::uint64_t GetQueriesCreated() const { return created_; }
    // Test hook: timer availability decided without asking the context.
    void SetTimerStateForTest(std::int32_t state) { timerState_ = state; }

private:
    struct Query {
        std::uint32_t name = 0;
        std::int32_t category = 0;
    };
    struct Batch {
        std::uint64_t serial = 0;
        std::uint64_t frame = 0;
        std::vector<Query> queries;
    };
    void DecideTimers(BackendGL& backend);
    void ChargeFinish();
    void Recycle(Batch& batch);

    std::int32_t timerState_ = -1;
    bool checkDisjoint_ = false;
    std::vector<std::uint32_t> free_;
    std::deque<Batch> pending_;
    std::uint64_t created_ = 0;
    // The frame being replayed.
    Mode mode_ = Mode::None;
    RenderStats* stats_ = nullptr;
    std::int32_t current_ = -1;
    bool queryRunning_ = false;
    std::vector<Query> batch_;
    std::uint64_t frame_ = 0;
    double lastFinish_ = 0;
    double frameTotal_ = 0;
};

// The profile's draw-target runs: consecutive work on one target under one
// label is one run; the first 128 runs of a frame are listed.
class DrawTargetRuns {
public:
    // A new frame: its runs replace the last frame's list.
    void Reset(RenderStats* stats);
    void Record(RenderStats* stats, std::uint64_t target, std::string_view name, bool hasTarget, std::uint32_t width,
                std::uint32_t height, std::uint64_t ranges, std::uint32_t label);

private:
    bool any_ = false;
    std::uint64_t target_ = 0;
    std::uint32_t label_ = 0;
    std::uint64_t runs_ = 0;
};

// Explicit passes opened and closed by a frame's section markers and by the
// fullscreen and UI executors; at most 128 listed, 64 nested.
class PassRecorder {
public:
    static constexpr std::size_t kMaxOpen = 64;
    // A new frame: its passes replace the last frame's list.
    void Reset(RenderStats* stats);
    void Open(RenderStats* stats, const ExplicitPassStats& pass);
    void Close(RenderStats* stats);
    // Draws of `ranges` ranges: the innermost open pass's, or unscoped when none
    // is open. A pass nested past the stack or listed past the first 128 takes
    // them without a record to count them in.
    void CountDraws(RenderStats* stats, std::uint64_t ranges);
    // Applies the markers at operation `index` from the cursor on.
    void Apply(RenderStats* stats, const std::vector<FrameSectionMarker>& markers, std::size_t& cursor,
               std::size_t index);
    std::uint32_t GetDepth() const { return depth_; }

private:
    std::vector<std::uint64_t> stack_;
    std::uint32_t depth_ = 0;
    std::uint64_t frameFirst_ = 0;
};

} // namespace yq::render
