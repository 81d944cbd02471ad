#pragma once
// An indexed set of process-shared mutexes guarding the shared-memory job blocks
// of the project core's remote jobs; each block names its mutex by index.
// Wait results are the classic values (0 owned, 0x80 abandoned, 0x102 timed out,
// 0xFFFFFFFF failed); an index outside the set or an entry without a handle gives
// 0xFFFFFFFF from Wait and -1 from Release.

#include "kq_t/KqIpc.h"

#include <cstdint>
#include <memory>
#include <string>

struct MutexSet {
    struct Entry {
        std::string name;             // what the owner opened; not read by the set
        KqIpcHandle handle = nullptr; // null when the entry has none
    };

    std::int32_t reserved = 0; // reset by Cleanup, otherwise unused
    std::int32_t count = 0;
    std::unique_ptr<Entry[]> entries;

    MutexSet() = default;
    MutexSet(const MutexSet&) = delete;
    MutexSet& operator=(const MutexSet&) = delete;
    ~MutexSet(); // closes what Cleanup has not closed yet, silently

    std::uint32_t Wait(std::int32_t index, std::uint32_t timeoutMs);
    static bool WaitSucceeded(std::uint32_t waitResult) { return waitResult == 0; }
    std::int32_t Release(std::int32_t index);
    // Closes every handle and empties the set, bracketed on the legacy log stream.
    void Cleanup();

    // Appends an entry for the named process-shared mutex (opened, or created when
    // absent); the new index, or -1 when the mutex cannot be opened.
    std::int32_t AddNamed(const char* name);
};
