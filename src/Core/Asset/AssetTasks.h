#pragma once
// One task per file or asset on the long-task pool, with a future to wait on. Without
// a pool (tools and tests that start none) the task runs at once on the caller's thread.

#include "Core/Thread/ThreadPool.h"

#include <functional>
#include <future>
#include <memory>

namespace yq::assettasks {

inline std::future<int> Post(std::function<void()> fn) {
    auto task = std::make_shared<std::packaged_task<int()>>([fn = std::move(fn)] {
        fn();
        return 0;
    });
    std::future<int> result = task->get_future();
    if (ThreadPool* pool = ThreadPools::GetLongPool())
        pool->Post([task] { (*task)(); });
    else
        (*task)();
    return result;
}

} // namespace yq::assettasks
