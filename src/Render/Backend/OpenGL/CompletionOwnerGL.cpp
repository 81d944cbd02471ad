/*
 * Fences, polls and retires GPU submissions: the fence ring says which serials have completed, and
 * the handle queue lets go of what was queued up to that serial.
 */
#include "Render/Backend/OpenGL/CompletionOwnerGL.h"

#include "Render/Backend/Common/UploadCounters.h"
#include "Render/RenderStats.h"

#include <limits>
#include <utility>

namespace yq::render {

CompletionOwnerGL::CompletionOwnerGL(RenderStats* statistics) : owner_(std::this_thread::get_id()) {
    SetStatistics(statistics);
}

CompletionOwnerGL::~CompletionOwnerGL() {
    // Closing comes first; the maximum serial then matches every queue entry, completed or not.
    Close();
    // Whatever is still queued goes with the owner.
    RetireHandles(queue_, std::numeric_limits<std::uint64_t>::max());
}

bool CompletionOwnerGL::Fence(std::uint64_t submission) {
    // Zero is what a refused admission returns, so it can never be fenced.
    if (submission == 0 || submission != ring_.GetPendingSerial())
        return false;
    ring_.InsertPending();
    return !ring_.IsFailed();
}

bool CompletionOwnerGL::Poll() {
    const bool polled = ring_.PollCompleted();
    ScopedTimer timer(stats_ ? &stats_->completionRetirementMs : nullptr);
    // Runs even when the poll failed, so submissions completed earlier still give up their
    // handles.
    RetireHandles(queue_, ring_.GetLastCompletedSerial());
    return polled;
}

void CompletionOwnerGL::QueueForRetirement(std::uint64_t submission, std::vector<ResourceHandle>& handles) {
    if (handles.empty())
        return;
    if (submission == 0) {
        for (ResourceHandle& h : handles)
            h.Release();
        handles.clear();
        return;
    }
    ScopedTimer timer(stats_ ? &stats_->completionRecyclingMs : nullptr);
    // Counted before the move empties the list.
    queue_.total += handles.size();
    queue_.entries.push_back(RetirementQueue::Entry{submission, std::move(handles)});
    handles = {};
    if (!queue_.spares.empty()) {
        handles = std::move(queue_.spares.back());
        queue_.spares.pop_back();
    }
}

} // namespace yq::render
