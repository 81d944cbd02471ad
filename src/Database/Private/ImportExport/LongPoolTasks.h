#pragma once
// The long-task pool as the block reader's task runner.

#include "Core/Thread/ThreadPool.h"
#include "Database/Private/ImportExport/KqEncImporter.h"

namespace yq::database {

class LongPoolTasks final : public TaskRunner {
public:
    // pool: not owned; the process's long-task pool by default (null when none exists).
    explicit LongPoolTasks(ThreadPool* pool = ThreadPools::GetLongPool()) : pool(pool) {}
    std::uint64_t GetThreadCount() const override { return pool ? pool->GetThreadCount() : 1; }
    void Post(std::function<void()> task) override {
        if (pool) pool->Post(std::move(task));
        else task();
    }
    bool HasPool() const { return pool != nullptr; }

private:
    ThreadPool* pool;
};

} // namespace yq::database
