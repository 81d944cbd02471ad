/*
 * Measures GPU time for each category of a replayed frame and records the targets and passes it
 * used, all into RenderStats. BeginFrame picks a mode, Switch marks a change of category and
 * FinishFrame closes the frame. In timer mode the frame's queries then queue until Poll sees their
 * serial completed and their results ready; in finish mode time is charged at once, by stalling on
 * glFinish. Query names cycle between the free list, the current batch and the queue until Release
 * deletes them. The two recorders keep positions within one frame, so both need a Reset before the
 * next.
 */
#include "Render/Backend/OpenGL/FrameTimingGL.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/FrameRecords.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#ifndef GL_GPU_DISJOINT_EXT
#define GL_GPU_DISJOINT_EXT 0x8FBB
#endif

namespace yq::render {

namespace {

// Differences between two calls are what matters: the steady clock never jumps backwards, so an
// interval cannot come out negative.
double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Categories index fixed arrays in the statistics, so -1 or a value of kTimingSlotCount and above
// lands in slot 0 instead of outside the array.
std::size_t Slot(std::int32_t category) {
    return category >= 0 && std::size_t(category) < kTimingSlotCount ? std::size_t(category) : 0;
}

constexpr std::size_t kMaxRunName = 160;

} // namespace

// Matches without regard to case but returns the names as the context spells them, sorted and
// joined with ", ". No match gives an empty string.
std::string BackendGL::FindExtensions(std::string_view word) const {
    auto lower = [](std::string_view s) {
        std::string out(s);
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which a plain char may hold.
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return out;
    };
    const std::string needle = lower(word);
    std::vector<std::string> names;
    for (const std::string& e : extensions_)
        if (lower(e).find(needle) != std::string::npos)
            names.push_back(e);
    std::sort(names.begin(), names.end()); // the set has no order of its own
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty())
            out += ", ";
        out += n;
    }
    return out;
}

GpuPassTimingGL::~GpuPassTimingGL() { Release(); }

// Gathers the names from all three places that can hold one, the free list, the queued batches and
// the open batch, before deleting them in one call. A running query is ended first. Results not
// yet polled are lost, while timerState_ stays decided.
void GpuPassTimingGL::Release() {
    std::vector<std::uint32_t> names = std::move(free_);
    free_.clear();
    for (Batch& b : pending_)
        for (const Query& q : b.queries)
            names.push_back(q.name);
    pending_.clear();
    for (const Query& q : batch_)
        names.push_back(q.name);
    batch_.clear();
    if (queryRunning_ && gl::glEndQuery)
        gl::glEndQuery(GL_TIME_ELAPSED);
    queryRunning_ = false;
    if (!names.empty() && gl::glDeleteQueries)
        gl::glDeleteQueries(GLsizei(names.size()), names.data());
}

void GpuPassTimingGL::DecideTimers(BackendGL& backend) {
    const GLVersion v = backend.GetVersion();
    const bool desktop = !v.es;
    bool available = false;
    if (desktop && (v.AtLeast(3, 3) || backend.HasExtension("GL_ARB_timer_query")))
        available = true;
    else if (backend.HasAnyExtension("GL_EXT_disjoint_timer_query", "GL_EXT_disjoint_timer_query_webgl2"))
        available = true;
    // Without the entry points the queries cannot be made or read.
    available = available && gl::glGenQueries && gl::glBeginQuery && gl::glEndQuery && gl::glGetQueryObjectuiv &&
                gl::glGetQueryObjectui64v;
    // The state leaves -1 here, so BeginFrame does not ask again. The disjoint flag belongs to the
    // ES extension, hence desktop contexts skip that check in Poll.
    timerState_ = available ? 1 : 0;
    checkDisjoint_ = available && v.es;
    YQ_LOG_INFO("RenderGpuTimers: {} (desktop {}, query/timer extensions listed: {})",
                available ? "timer queries on" : "timer queries unavailable", desktop,
                backend.FindExtensions("query"));
}

void GpuPassTimingGL::BeginFrame(BackendGL& backend, RenderStats* stats, bool drawPicture, std::uint64_t frameNumber) {
    // The state is reset before the early return below, so in a frame without picture or
    // statistics Switch sees Mode::None and FinishFrame records nothing.
    mode_ = Mode::None;
    stats_ = stats;
    current_ = -1;
    queryRunning_ = false;
    batch_.clear();
    frame_ = frameNumber;
    frameTotal_ = 0;
    if (!drawPicture || !stats)
        return;
    if (timerState_ < 0)
        DecideTimers(backend);
    if (timerState_ == 1)
        mode_ = Mode::Timers;
    else if (backend.gpuFinishTiming)
        mode_ = Mode::Finish;
    stats->gpuTimingAvailable = mode_ != Mode::None ? 1 : 0;
    if (mode_ == Mode::Finish) {
        // Drains work issued before the frame, so that the first interval does not include it.
        gl::glFinish();
        lastFinish_ = NowMs();
    }
}

// Charges the time since the last finish to the category that is ending, so it must run before
// current_ changes. With lastFinish_ at 100.0 and now at 102.5, that category gains 2.5 ms and one
// run. While current_ is -1 the interval is dropped, but lastFinish_ still moves on.
void GpuPassTimingGL::ChargeFinish() {
    gl::glFinish();
    const double now = NowMs();
    if (current_ >= 0 && stats_) {
        const double elapsed = now - lastFinish_;
        stats_->gpuTiming[Slot(current_)] += elapsed;
        ++stats_->gpuTimingRuns[Slot(current_)];
        frameTotal_ += elapsed;
    }
    lastFinish_ = now;
}

void GpuPassTimingGL::Switch(std::int32_t category) {
    // Repeated operations of one category share a single query or finish interval, which keeps the
    // number of queries and stalls down.
    if (mode_ == Mode::None || category == current_)
        return;
    if (mode_ == Mode::Finish) {
        ChargeFinish();
        current_ = category;
        return;
    }
    // GL allows one active GL_TIME_ELAPSED query at a time, so the old one has to end before the
    // next begins.
    if (queryRunning_) {
        gl::glEndQuery(GL_TIME_ELAPSED);
        queryRunning_ = false;
    }
    std::uint32_t name = 0;
    if (!free_.empty()) {
        name = free_.back();
        free_.pop_back();
    } else {
        gl::glGenQueries(1, &name);
        if (name != 0)
            ++created_;
    }
    if (name == 0) {
        current_ = -1; // the rest of this operation goes untimed
        return;
    }
    gl::glBeginQuery(GL_TIME_ELAPSED, name);
    queryRunning_ = true;
    batch_.push_back({name, category});
    current_ = category;
}

void GpuPassTimingGL::Recycle(Batch& batch) {
    for (const Query& q : batch.queries)
        free_.push_back(q.name);
    batch.queries.clear();
}

void GpuPassTimingGL::FinishFrame(std::uint64_t serial) {
    if (mode_ == Mode::Finish) {
        if (current_ >= 0)
            ChargeFinish();
        if (stats_) {
            stats_->gpuFrameTotalMs += frameTotal_;
            stats_->gpuTimedFrame = frame_;
            ++stats_->gpuTimedFrames;
            stats_->gpuTimingByFinish = 1;
        }
    } else if (mode_ == Mode::Timers) {
        if (queryRunning_)
            gl::glEndQuery(GL_TIME_ELAPSED);
        queryRunning_ = false;
        if (!batch_.empty()) {
            // At eight waiting batches the oldest is given up unread, so a fence that is slow to
            // signal cannot grow the queue without end. Its names return to the free list.
            if (pending_.size() >= kMaxPendingBatches) {
                Recycle(pending_.front());
                pending_.pop_front();
            }
            pending_.push_back(Batch{serial, frame_, std::move(batch_)});
            // A moved-from vector has an unspecified content, so it is emptied explicitly before
            // the next frame fills it.
            batch_.clear();
        }
    }
    mode_ = Mode::None;
    current_ = -1;
    stats_ = nullptr;
}

// Takes batches strictly from the oldest on and stops at the first that cannot be read yet. The
// statistics come in as a parameter because FinishFrame has already cleared stats_.
void GpuPassTimingGL::Poll(std::uint64_t completed, RenderStats* stats) {
    while (!pending_.empty()) {
        Batch& oldest = pending_.front();
        if (oldest.serial > completed || (!stats && pending_.size() <= kMaxPendingBatches))
            return;
        bool ready = true;
        for (const Query& q : oldest.queries) {
            GLuint available = 0;
            // Asking for availability first avoids a stall, since reading GL_QUERY_RESULT waits
            // until the result exists.
            gl::glGetQueryObjectuiv(q.name, GL_QUERY_RESULT_AVAILABLE, &available);
            if (!available) {
                ready = false;
                break;
            }
        }
        if (!ready && pending_.size() <= kMaxPendingBatches)
            return;
        if (ready) {
            GLint disjoint = 0;
            if (checkDisjoint_)
                gl::glGetIntegerv(GL_GPU_DISJOINT_EXT, &disjoint);
            // A disjoint event makes the timings unreliable, so such a batch is recycled without
            // being counted.
            if (stats && disjoint == 0) {
                double total = 0;
                for (const Query& q : oldest.queries) {
                    GLuint64 ns = 0;
                    gl::glGetQueryObjectui64v(q.name, GL_QUERY_RESULT, &ns);
                    // Results are in nanoseconds: 2,500,000 becomes 2.5 ms.
                    const double ms = double(ns) / 1e6;
                    stats->gpuTiming[Slot(q.category)] += ms;
                    total += ms;
                }
                stats->gpuFrameTotalMs += total;
                stats->gpuTimedFrame = oldest.frame;
                ++stats->gpuTimedFrames;
            }
        }
        Recycle(oldest);
        pending_.pop_front();
    }
}

void DrawTargetRuns::Record(RenderStats* stats, std::uint64_t target, std::string_view name, bool hasTarget,
                            std::uint32_t width, std::uint32_t height, std::uint64_t ranges, std::uint32_t label) {
    if (!stats)
        return;
    // Returning to an earlier target starts a new run: targets A, A, B, A under one label give
    // three runs.
    if (!any_ || target != target_ || label != label_) {
        any_ = true;
        target_ = target;
        label_ = label;
        ++runs_;
        ++stats->drawTargetRuns;
        if (stats->passes.size() < kMaxPassStats) {
            PassStats run;
            run.name = !name.empty() ? std::string(name.substr(0, kMaxRunName))
                                     : std::string(hasTarget ? "Unnamed target" : "Default framebuffer");
            run.label = label;
            run.target = target;
            run.width = width;
            run.height = height;
            stats->passes.push_back(std::move(run));
        }
    }
    // Once runs_ passes the list's limit, back() would still be the last listed run, so later
    // packets go to the omitted counters instead of being added to it.
    if (runs_ <= kMaxPassStats && !stats->passes.empty()) {
        ++stats->passes.back().packets;
        stats->passes.back().ranges += ranges;
    } else {
        ++stats->omittedPassPackets;
        stats->omittedPassRanges += ranges;
    }
}

void PassRecorder::Reset(RenderStats* stats) {
    stack_.clear();
    depth_ = 0;
    // explicitPassCount keeps counting across frames. Its value here is what turns a pass's
    // running number into a position in this frame's list: with 500 at the reset, pass 502 is
    // entry 2.
    frameFirst_ = stats ? stats->explicitPassCount : 0;
    if (stats) {
        stats->explicitPasses.clear();
        stats->openPasses = 0;
    }
}

void DrawTargetRuns::Reset(RenderStats* stats) {
    *this = DrawTargetRuns{};
    if (stats)
        stats->passes.clear();
}

void PassRecorder::Open(RenderStats* stats, const ExplicitPassStats& pass) {
    if (!stats)
        return;
    const std::uint64_t n = stats->explicitPassCount++;
    if (stats->explicitPasses.size() < kMaxPassStats) {
        ExplicitPassStats record = pass;
        record.draws = 0;
        record.depth = depth_;
        record.complete = 0;
        stats->explicitPasses.push_back(record);
    }
    // A pass beyond 64 levels is not pushed but still deepens depth_, so its Close is matched by
    // depth and does not pop the number of an outer pass.
    if (depth_ < kMaxOpen)
        stack_.push_back(n);
    else
        ++stats->passEventErrors;
    ++depth_;
    stats->openPasses = depth_;
}

void PassRecorder::Close(RenderStats* stats) {
    if (!stats)
        return;
    if (depth_ == 0) {
        ++stats->passEventErrors;
        return;
    }
    --depth_;
    if (depth_ < kMaxOpen && !stack_.empty()) {
        const std::uint64_t index = stack_.back();
        stack_.pop_back();
        // Records count from the frame's first pass; the list holds the first 128.
        if (index >= frameFirst_ && index - frameFirst_ < stats->explicitPasses.size())
            stats->explicitPasses[std::size_t(index - frameFirst_)].complete = 1;
    }
    stats->openPasses = depth_;
}

void PassRecorder::CountDraws(RenderStats* stats, std::uint64_t ranges) {
    if (!stats)
        return;
    if (depth_ == 0) {
        stats->unscopedDraws += ranges;
        return;
    }
    if (depth_ > kMaxOpen || stack_.empty())
        return;
    const std::uint64_t index = stack_.back();
    if (index >= frameFirst_ && index - frameFirst_ < stats->explicitPasses.size())
        stats->explicitPasses[std::size_t(index - frameFirst_)].draws += ranges;
}

// The cursor moves past a marker only when its index equals `index`, so calls must visit
// operations in rising order and skip none that carries a marker. Several markers on one operation
// apply in list order.
void PassRecorder::Apply(RenderStats* stats, const std::vector<FrameSectionMarker>& markers, std::size_t& cursor,
                         std::size_t index) {
    for (; cursor < markers.size() && markers[cursor].operationIndex == index; ++cursor) {
        const FrameSectionMarker& m = markers[cursor];
        if (m.fillFromTarget) {
            ExplicitPassStats pass;
            pass.label = m.sectionKind;
            pass.target = m.targetWord;
            pass.width = m.width;
            pass.height = m.height;
            pass.ordinal = m.sectionId;
            Open(stats, pass);
        } else {
            Close(stats);
        }
    }
}

} // namespace yq::render
