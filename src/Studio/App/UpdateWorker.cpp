/*
 * Implements two handshakes, each guarded by one mutex and one condition variable. The worker's
 * state moves from armed through requested and running to done or failed, with Handoff and Rearm
 * driving it from outside and ThreadMain from inside. In the channel, Post sleeps until ServeOne
 * or Abort marks its request served. Work functions, hooks and runners are called with the mutex
 * released.
 */
#include "Studio/App/UpdateWorker.h"

#include "Core/Thread/Thread.h"

#include <system_error>

namespace yq::studio {

// ---- UpdateWorker -------------------------------------------------------------------------

bool UpdateWorker::Start(Function work, void* workArgument, Function hook, void* hookArgument) {
    // Held while the thread is created, so ThreadMain blocks at its first lock until Start has
    // finished filling in the record.
    std::unique_lock lock(mutex_);
    if (state_ != Idle || !work)
        return false;
    work_ = work;
    workArgument_ = workArgument;
    hook_ = hook;
    hookArgument_ = hookArgument;
    state_ = Armed;
    try {
        // Needs thread_ to be not joinable, since assigning over a joinable std::thread terminates
        // the process. Stop joins before it returns the state to idle, which keeps this true for a
        // restart.
        thread_ = std::thread([this] { ThreadMain(); });
    } catch (const std::system_error&) {
        state_ = Idle;
        work_ = nullptr;
        workArgument_ = nullptr;
        hook_ = nullptr;
        hookArgument_ = nullptr;
        return false;
    }
    return true;
}

void UpdateWorker::ThreadMain() {
    {
        std::lock_guard lock(mutex_);
        workerThreadId_ = Thread::GetCurrentThreadId();
        condition_.notify_all();
    }
    for (;;) {
        Function work = nullptr;
        void* argument = nullptr;
        {
            std::unique_lock lock(mutex_);
            // The predicate reads the state itself, so a hand-off made before the thread reaches
            // this wait is not lost.
            condition_.wait(lock, [this] { return state_ == Requested || state_ == StopRequested; });
            if (state_ == StopRequested)
                return;
            state_ = Running;
            work = work_;
            argument = workArgument_;
        }
        bool ok = true;
        // An exception leaving a thread's function would end the process, so it is turned into the
        // failed state.
        try {
            work(argument);
        } catch (...) {
            ok = false;
        }
        Function hook = nullptr;
        void* hookArgument = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Stop may have come in while the work ran. Writing Done over its request would send
            // this thread back to sleep and leave Stop waiting in join forever.
            if (state_ == StopRequested)
                return; // the result is dropped and nobody is woken
            // Neither Handoff nor Rearm accepts Failed, so only Stop followed by Start leaves it.
            // If the third of three hand-offs throws, the counts read 3 handed off and 2
            // completed.
            state_ = ok ? Done : Failed;
            if (ok)
                ++completedCount_;
            hook = hook_;
            hookArgument = hookArgument_;
            condition_.notify_all();
        }
        // Outside the try block, so the hook must not throw.
        if (hook)
            hook(hookArgument);
    }
}

void UpdateWorker::Stop() {
    std::unique_lock lock(mutex_);
    if (state_ != Idle) {
        state_ = StopRequested;
        condition_.notify_all();
    }
    // The worker needs this mutex to see the stop request, so joining with it held would deadlock.
    lock.unlock();
    if (thread_.joinable()) {
        // Reached when the work function or the hook calls Stop; a thread cannot join itself. The
        // stop request stays set, so the loop still ends.
        if (thread_.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        thread_.join();
    }
    lock.lock();
    // The two counters are left alone and run on across restarts.
    state_ = Idle;
    work_ = nullptr;
    workArgument_ = nullptr;
    hook_ = nullptr;
    hookArgument_ = nullptr;
    workerThreadId_ = 0;
    condition_.notify_all();
}

bool UpdateWorker::Handoff() {
    std::lock_guard lock(mutex_);
    if (state_ != Armed)
        return false;
    state_ = Requested;
    ++handoffCount_;
    condition_.notify_all();
    return true;
}

bool UpdateWorker::Rearm() {
    std::lock_guard lock(mutex_);
    if (state_ != Done)
        return false;
    state_ = Armed;
    return true;
}

std::uint8_t UpdateWorker::GetState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint64_t UpdateWorker::GetHandoffCount() const {
    std::lock_guard lock(mutex_);
    return handoffCount_;
}

std::uint64_t UpdateWorker::GetCompletedCount() const {
    std::lock_guard lock(mutex_);
    return completedCount_;
}

bool UpdateWorker::IsWorkerThread() const {
    const std::uint32_t self = Thread::GetCurrentThreadId();
    std::lock_guard lock(mutex_);
    // Zero means no thread has recorded its id, so the answer is false before ThreadMain starts
    // and after Stop.
    return workerThreadId_ != 0 && workerThreadId_ == self;
}

// ---- OwnerRequestChannel ------------------------------------------------------------------

bool OwnerRequestChannel::Post(const OwnerRequest& request) {
    const bool hasCallback = request.callback != nullptr;
    // Equal flags mean both kinds are present or neither is, and both cases are refused.
    if (hasCallback == request.hasPlatformRequest)
        return false;
    if (hasCallback && !request.callbackArgument)
        return false;
    std::unique_lock lock(mutex_);
    if (closed_ || state_ != Idle)
        return false;
    request_ = request;
    state_ = Pending;
    condition_.notify_all();
    // There is no timeout: another thread must call ServeOne or Abort, so posting from the serving
    // thread itself would block for good.
    condition_.wait(lock, [this] { return state_ == Served; });
    const bool result = result_;
    request_ = OwnerRequest{};
    // Idle returns only once the poster has taken its result, so no second Post can overwrite it.
    state_ = Idle;
    condition_.notify_all();
    return result;
}

bool OwnerRequestChannel::ServeOne(Runner runner, void* user) {
    OwnerRequest copy;
    {
        std::lock_guard lock(mutex_);
        if (state_ != Pending)
            return false;
        copy = request_;
        // Keeps a second ServeOne from taking the same request while the runner works on the copy
        // unlocked.
        state_ = InService;
    }
    bool threw = false;
    bool result = false;
    try {
        result = runner(user, copy);
    } catch (...) {
        threw = true;
        result = false;
    }
    {
        std::lock_guard lock(mutex_);
        failed_ = failed_ || threw;
        closed_ = closed_ || threw;
        // If Abort closes the channel while the runner is busy, a true result still becomes true
        // && !true, so the poster gets false.
        result_ = result && !closed_;
        state_ = Served;
        ++servedCount_;
    }
    condition_.notify_all();
    return true;
}

void OwnerRequestChannel::Abort() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // A request already in service is left to ServeOne, which will answer it.
    if (state_ == Pending) {
        result_ = false;
        state_ = Served;
    }
    condition_.notify_all();
}

bool OwnerRequestChannel::HasFailed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

bool OwnerRequestChannel::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::uint64_t OwnerRequestChannel::GetServedCount() const {
    std::lock_guard lock(mutex_);
    return servedCount_;
}

bool OwnerRequestChannel::IsPending() const {
    std::lock_guard lock(mutex_);
    return state_ == Pending;
}

} // namespace yq::studio
