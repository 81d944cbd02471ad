/*
 * Wraps callables as shared tasks and gets them run on one particular thread, the dispatcher's own
 * or the one inside its phase. RunAsync pushes a task to the queue, from which Loop or
 * RunQueueOnThisThread takes it. RunSync runs it in place when already on that thread and
 * otherwise queues a wrapper that signals a future. IsOwnThread chooses between these paths, so
 * the thread id or phase must be set before tasks run.
 */
#include "Core/Thread/Dispatcher.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"

#include <exception>
#include <future>

namespace yq {
namespace {
// The update-phase dispatcher whose phase the calling thread is executing.
thread_local Dispatcher* t_currentPhase = nullptr;
} // namespace

void Dispatcher::Task::Run(Dispatcher& executor) {
    const std::int64_t start = SteadyNowNs();
    if (auto* plain = std::get_if<std::function<void()>>(&function))
        (*plain)();
    else
        std::get<std::function<void(Dispatcher&)>>(function)(executor);
    runTimeUs = double(SteadyNowNs() - start) * 1e-3;
}

Dispatcher::TaskPtr Dispatcher::MakeTask(const char* name, std::function<void()> fn,
                                         std::int32_t priority) {
    auto task = std::make_shared<Task>();
    // The pointer itself is kept and later copied into TaskRecord, so the text must outlive both
    // the task and its records; null becomes an empty string.
    task->name = name ? name : "";
    task->function = std::move(fn);
    task->priority = priority;
    return task;
}

Dispatcher::TaskPtr Dispatcher::MakeTask(const char* name, std::function<void(Dispatcher&)> fn,
                                         std::int32_t priority) {
    auto task = std::make_shared<Task>();
    task->name = name ? name : "";
    task->function = std::move(fn);
    task->priority = priority;
    return task;
}

Dispatcher::Dispatcher(std::string name, int mode) : m_name(std::move(name)), m_mode(mode) {
    YQLog::Get().AddValue("Threads/Dispatchers", 1.0f);
}

Dispatcher::~Dispatcher() {
    if (m_thread.IsJoinable() && !IsOwnThread()) {
        // Dropping a running thread would end the process.
        Stop(false);
        m_thread.Join();
    }
    YQLog::Get().AddValue("Threads/Dispatchers", -1.0f);
}

bool Dispatcher::RunThread(InitFn init, DeinitFn deinit, FrameFn frame) {
    if (m_mode == kUpdatePhase) {
        YQ_LOG_ERROR("Update-phase dispatcher cannot run a background loop");
        return false;
    }
    if (m_thread.IsJoinable()) {
        YQ_LOG_ERROR("Dispatcher '{}' already runs a thread", m_name);
        return false;
    }
    m_thread = Thread(m_name.c_str(),
                      [this, init = std::move(init), deinit = std::move(deinit),
                       frame = std::move(frame)]() mutable {
                          ThreadBody(std::move(init), std::move(deinit), std::move(frame));
                      });
    // Blocks until ThreadBody reaches the barrier after init, which also makes its write of
    // m_initResult visible to the read below.
    m_startBarrier.Wait();
    return m_initResult;
}

void Dispatcher::ThreadBody(InitFn init, DeinitFn deinit, FrameFn frame) {
    m_threadId.store(Thread::GetCurrentThreadId());
    if (m_mode == kFrame) {
        m_frameFn = std::move(frame);
        // Set before init runs, so a Stop called from init holds and the frame loop then makes no
        // pass.
        m_running.store(true);
    } else if (frame) {
        m_queue.SetIdle(MakeTask("idle function", std::move(frame), 0));
    }
    m_queue.Start();

    bool ok = true;
    std::exception_ptr initError;
    if (init) {
        // A throwing init must still release the starting thread at the barrier.
        try {
            ok = init();
        } catch (...) {
            ok = false;
            initError = std::current_exception();
        }
    }
    m_initResult = ok;
    m_startBarrier.Wait();
    // Whatever escapes still ends the thread and is logged by the thread procedure; the
    // owner reads from EndedByException that the thread did not end as it should.
    try {
        if (initError)
            std::rethrow_exception(initError);
        if (ok)
            Loop();
        // Reached with ok false when init returned false; an init that threw has already left
        // through the rethrow above, without deinit.
        if (deinit)
            deinit(ok);
    } catch (...) {
        m_endedByException.store(true);
        throw;
    }
}

void Dispatcher::Loop() {
    if (m_mode == kFrame) {
        if (!m_frameFn) {
            YQ_LOG_ERROR("Frame dispatcher requires a frame function");
            return;
        }
        while (m_running.load())
            m_frameFn(*this);
        return;
    }
    TaskPtr task;
    while (m_queue.Pop(task)) {
        // ThreadBody has stored this thread's id, so RunSync takes its in-place path; without that
        // it would queue the task again and wait on itself.
        RunSync(task);
        task.reset();
    }
}

void Dispatcher::RunAndRecord(const TaskPtr& task) {
    // Runs before the lock is taken, so the task may itself call GetStats on this dispatcher; if
    // it throws, nothing is counted or recorded.
    task->Run(*this);
    std::lock_guard lock(m_statsMutex);
    ++m_tasksRun;
    m_records[m_recordHead] = TaskRecord{task->name, task->runTimeUs};
    m_recordHead = (m_recordHead + 1) % kMaxRecords;
    if (m_recordCount < kMaxRecords)
        ++m_recordCount;
}

void Dispatcher::RunAsync(TaskPtr task) {
    if (!task)
        return;
    if (m_mode == kFrame) {
        YQ_LOG_ERROR("Frame dispatcher rejected task '{}'", task->name);
        return;
    }
    m_queue.Push(std::move(task));
}

void Dispatcher::RunAsync(const char* name, std::function<void()> fn, std::int32_t priority) {
    RunAsync(MakeTask(name, std::move(fn), priority));
}

bool Dispatcher::RunSync(TaskPtr task) {
    if (!task)
        return false;
    if (m_mode == kFrame) {
        YQ_LOG_ERROR("Frame dispatcher rejected synchronous task '{}'", task->name);
        return false;
    }
    // Queueing here would deadlock, since the thread meant to run the task would be the one
    // waiting for it.
    if (IsOwnThread()) {
        RunAndRecord(task);
        return false;
    }
    // The promise lives in the wrapper: when the wrapper is dropped unrun (stopped
    // or cleared queue) or unwound by an exception, the waiter is released with a
    // broken promise instead of waiting for ever.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    const bool forward = m_mode == kUpdatePhase;
    auto wrapper = MakeTask(
        task->name,
        [task, done, forward](Dispatcher& executor) {
            if (!forward) {
                // On a thread dispatcher an exception ends the dispatcher's thread.
                task->Run(executor);
                done->set_value();
                return;
            }
            try {
                task->Run(executor);
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        },
        task->priority);
    // Leaves the wrapper as the sole owner of the promise; a reference kept here would stop it
    // from breaking, and the wait below might never end.
    done.reset();
    RunAsync(std::move(wrapper));
    if (forward)
        finished.get(); // the task's exception or the broken promise reaches the caller
    else
        finished.wait();
    return false;
}

bool Dispatcher::RunSync(const char* name, std::function<void()> fn, std::int32_t priority) {
    return RunSync(MakeTask(name, std::move(fn), priority));
}

void Dispatcher::RunQueueOnThisThread() {
    if (m_mode == kFrame) {
        YQ_LOG_ERROR("Frame dispatcher cannot execute queued tasks");
        return;
    }
    if (m_mode == kUpdatePhase && !IsOwnThread()) {
        YQ_LOG_ERROR("Update tasks require an explicit execution phase");
        return;
    }
    // The tasks are taken out in one go, so one that queues another does not prolong this loop;
    // the new task waits for a later call.
    for (TaskPtr& task : m_queue.TakeAll()) {
        RunAndRecord(task);
        task.reset();
    }
}

void Dispatcher::BindToCallingThread() {
    m_threadId.store(Thread::GetCurrentThreadId());
    m_queue.Start();
}

// If A and then B are entered on a thread with no phase, the calls return null and A; leaving with
// A and then null undoes them in turn. The pointer is thread-local, so both halves of a pair
// belong on the same thread.
Dispatcher* Dispatcher::EnterPhase() { return std::exchange(t_currentPhase, this); }

void Dispatcher::LeavePhase(Dispatcher* previous) { t_currentPhase = previous; }

bool Dispatcher::IsOwnThread() const {
    if (m_mode == kUpdatePhase)
        return t_currentPhase == this;
    return m_threadId.load() == Thread::GetCurrentThreadId();
}

void Dispatcher::Stop(bool clear) {
    m_running.store(false);
    m_queue.Stop(clear);
}

void Dispatcher::Join() {
    if (m_thread.IsJoinable())
        m_thread.Join();
}

Dispatcher::Stats Dispatcher::GetStats() {
    Stats stats;
    std::lock_guard lock(m_statsMutex);
    const auto q = m_queue.GetState(); // queue mutex inside the statistics mutex
    stats.running = q.running;
    stats.hasIdle = q.hasIdle;
    stats.queued = q.queued;
    stats.largestQueued = q.largest;
    stats.pushes = q.pushes;
    stats.tasksRun = m_tasksRun;
    stats.recent.reserve(m_recordCount);
    // Walks back from the newest record: with the head at 2 and three records held, the slots read
    // are 1, 0 and 255. Adding kMaxRecords first keeps the unsigned subtraction from wrapping.
    for (std::size_t i = 0; i < m_recordCount; ++i)
        stats.recent.push_back(m_records[(m_recordHead + kMaxRecords - 1 - i) % kMaxRecords]);
    // Resetting the count is enough to empty the table, and the head can stay where it is;
    // m_tasksRun keeps its running total.
    m_recordCount = 0;
    return stats;
}

} // namespace yq
