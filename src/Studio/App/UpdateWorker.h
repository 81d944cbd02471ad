#pragma once
// The update worker: one extra thread that runs the update body (and, on the GL
// back end, the recording) of a frame while the frame thread replays and presents
// the previous one; and the owner-request channel through which code on the worker
// gets work done on the frame thread, which owns the window and the back end.
//
// Locks: the worker's mutex guards the worker record, the channel's mutex the
// channel. The only nesting is channel mutex, then worker mutex (the frame thread's
// wait reads the worker state while it holds the channel mutex); nothing takes the
// channel mutex while it holds the worker mutex: the completion hook runs after the
// worker unlocked.

#include "Studio/App/PlatformRequests.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace yq::studio {

class UpdateWorker {
public:
    enum State : std::uint8_t { Idle = 0, Armed = 1, Requested = 2, Running = 3, Done = 4, Failed = 5, StopRequested = 6 };
    using Function = void (*)(void*);

    UpdateWorker() = default;
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;
    // Stops the worker and joins its thread.
    ~UpdateWorker() { Stop(); }

    // Armed with a thread waiting for work; false when already started, without a
    // work function, or when the thread cannot be made (the record is idle again).
    bool Start(Function work, void* workArgument, Function hook, void* hookArgument);
    // Any state to stop-requested, joins the thread (a running work function ends
    // first; its result is dropped), then idle with every field cleared.
    void Stop();
    // The frame thread's hand-off: armed becomes requested (counted); false in any
    // other state.
    bool Handoff();
    // Done becomes armed for the next frame; false when the state is no longer done.
    bool Rearm();

    std::uint8_t GetState() const;
    std::uint64_t GetHandoffCount() const;
    std::uint64_t GetCompletedCount() const;
    // True on the worker's own thread while it runs.
    bool IsWorkerThread() const;

private:
    void ThreadMain();

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::thread thread_;
    std::uint32_t workerThreadId_ = 0;
    Function work_ = nullptr;
    void* workArgument_ = nullptr;
    Function hook_ = nullptr;
    void* hookArgument_ = nullptr;
    std::uint8_t state_ = Idle;
    std::uint64_t handoffCount_ = 0;
    std::uint64_t completedCount_ = 0;
};

// One request for the owner thread: a platform request or a callback, never both.
struct OwnerRequest {
    bool requiresActive = true;
    bool hasPlatformRequest = false;
    PlatformRequest platformRequest;
    void (*callback)(void*) = nullptr;
    void* callbackArgument = nullptr;
};

class OwnerRequestChannel {
public:
    enum State : std::uint32_t { Idle = 0, Pending = 1, InService = 2, Served = 3 };
    // Runs a request on the owner thread; its result is the request's.
    using Runner = bool (*)(void* user, const OwnerRequest& request);

    // Checks the request (exactly one of platform request and callback, a callback
    // with its argument), posts it and waits until it was served; its result, or
    // false at once for a bad request, a closed or a busy channel.
    bool Post(const OwnerRequest& request);
    // Serves a pending request on the calling thread; false when none was pending.
    // An exception of the runner fails and closes the channel for good.
    bool ServeOne(Runner runner, void* user);
    // Closes the channel; a pending request is answered false.
    void Abort();
    bool HasFailed() const;
    bool IsClosed() const;
    std::uint64_t GetServedCount() const;
    bool IsPending() const;

    // The frame thread's wait for the worker: sleeps while no request is pending and
    // `workerBusy()` holds (checked under the channel mutex, then the worker's).
    template <class Busy>
    void WaitForRequestOr(Busy workerBusy) {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [&] { return state_ == Pending || !workerBusy(); });
    }
    // The worker's completion hook.
    void WakeAll() {
        std::lock_guard lock(mutex_);
        condition_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    OwnerRequest request_;
    std::uint32_t state_ = Idle;
    bool closed_ = false;
    bool failed_ = false;
    bool result_ = false;
    std::uint64_t servedCount_ = 0;
};

} // namespace yq::studio
