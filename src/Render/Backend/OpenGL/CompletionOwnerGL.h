#pragma once
// The completion owner: a small timeline of GPU submissions on the render thread.
// A submission is admitted, then fenced into one of two slots; polling the slots
// oldest first retires submissions in order, and the handles queued under a
// submission live until it has retired. At most two fences are ever in flight and
// at most one submission waits for its fence, so the owner never blocks and never
// grows. Statistics, when given, count and time every fence call.

#include "Render/Backend/Common/BackendBase.h"
#include "Render/Backend/OpenGL/FrameCompletionGL.h"

#include <cstdint>
#include <thread>
#include <vector>

namespace yq::render {

class CompletionOwnerGL {
public:
    static constexpr std::size_t kFenceSlots = 2;

    explicit CompletionOwnerGL(RenderStats* statistics = nullptr);
    ~CompletionOwnerGL();
    CompletionOwnerGL(const CompletionOwnerGL&) = delete;
    CompletionOwnerGL& operator=(const CompletionOwnerGL&) = delete;

    // Admits the next submission: 0 (refused) while closed or failed, while a
    // submission waits for its fence, with both slots in flight, or when the
    // counter would wrap.
    std::uint64_t Admit() { return ring_.TakeSerial(); }
    // Fences the pending submission into the next free slot (glFenceSync then
    // glFlush); false when `submission` is not the pending one or no fence was
    // made (the owner has then failed).
    bool Fence(std::uint64_t submission);
    // Polls the fences in flight, oldest first, without waiting, and releases the
    // handles of every submission retired. False when the owner is closed or
    // failed, or a wait failed.
    bool Poll();
    // Keeps `handles` alive until `submission` retires; submission 0 releases them
    // at once. The caller's list is replaced by a pooled empty one.
    void QueueForRetirement(std::uint64_t submission, std::vector<ResourceHandle>& handles);
    // Deletes every fence still in flight and refuses further submissions; a
    // second close does nothing.
    void Close() { ring_.Shutdown(); }

    std::uint64_t Pending() const { return ring_.GetPendingSerial(); }
    std::uint64_t Retired() const { return ring_.GetLastCompletedSerial(); }
    std::size_t InFlight() const { return ring_.GetCount(); }
    bool Failed() const { return ring_.IsFailed(); }
    bool Closed() const { return ring_.IsShutDown(); }
    std::uint64_t QueuedHandles() const { return queue_.total; }
    std::size_t SpareLists() const { return queue_.spares.size(); }
    std::thread::id OwnerThread() const { return owner_; }
    void SetStatistics(RenderStats* statistics) {
        stats_ = statistics;
        ring_.SetRenderStatistics(statistics);
    }

private:
    RenderStats* stats_ = nullptr;
    std::thread::id owner_;
    FenceRing ring_{kFenceSlots};
    RetirementQueue queue_;
};

} // namespace yq::render
