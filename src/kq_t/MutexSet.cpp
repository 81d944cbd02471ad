/*
 * Owns the handles of process-shared mutexes and reaches them by index. AddNamed appends an entry,
 * Wait and Release check index and handle before calling KqIpc, and Cleanup or the destructor
 * closes what is still held. The set itself takes no lock around its array.
 */
#include "kq_t/MutexSet.h"

#include "kq_t/TLogStream.h"

MutexSet::~MutexSet() {
    for (std::int32_t i = 0; i < count; ++i)
        if (entries[i].handle) KqIpc::CloseHandle(entries[i].handle);
}

std::uint32_t MutexSet::Wait(std::int32_t index, std::uint32_t timeoutMs) {
    if (index < 0 || index > count - 1 || !entries[index].handle) return KqIpc::kWaitFailed;
    return KqIpc::Wait(entries[index].handle, timeoutMs);
}

std::int32_t MutexSet::Release(std::int32_t index) {
    if (index < 0 || index > count - 1 || !entries[index].handle) return -1;
    return KqIpc::ReleaseMutex(entries[index].handle) ? 0 : -1;
}

void MutexSet::Cleanup() {
    TLogIndentScope scope(&LegacyLog(), 1, "Cleaning up Mutexes..");
    const std::int32_t n = count;
    for (std::int32_t i = 0; i < n; ++i) {
        if (i >= count) continue;
        if (entries[i].handle) {
            KqIpc::CloseHandle(entries[i].handle);
            entries[i].handle = nullptr;
        }
    }
    // The next AddNamed starts again at index 0.
    entries.reset();
    reserved = 0;
    count = 0;
    LegacyLog().PutText("done.\n");
}

std::int32_t MutexSet::AddNamed(const char* name) {
    KqIpcHandle h = KqIpc::CreateMutex(name);
    if (!h) return -1;
    // Each call moves the entries in order into an array one longer, so earlier indices stay valid
    // but pointers to entries do not.
    auto grown = std::make_unique<Entry[]>(std::size_t(count) + 1);
    for (std::int32_t i = 0; i < count; ++i) grown[i] = std::move(entries[i]);
    grown[count].name = name;
    grown[count].handle = h;
    entries = std::move(grown);
    return count++;
}
