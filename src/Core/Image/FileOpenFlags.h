#pragma once
// File opening by a flags word, and the one-byte spin lock.
//
// The flags are FileStream's mode bits (1 read, 2 write, 4 binary, 8 truncate,
// 16 delete when the last handle closes), and these names are the same functions as
// the engine core's OpenFileWithMode / ReopenFileWithMode: one table, one opener.
// The image code and the voxel database call them under these names.

#include "Core/File/FileStream.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace yq {

// A stream for one of the twenty accepted flag combinations, else null.
inline FILE* OpenFileByFlags(const FilePath& path, std::uint32_t flags) {
    return OpenFileWithMode(path, static_cast<FileStream::Mode>(flags));
}
// A second, independent stream on the file behind an open one, else null.
inline FILE* ReopenFileByFlags(FILE* file, std::uint32_t flags) {
    return ReopenFileWithMode(file, static_cast<FileStream::Mode>(flags));
}
// The voxel database's names for the same two operations.
inline FILE* OpenFileByMode(const FilePath& path, std::uint32_t mode) { return OpenFileByFlags(path, mode); }
inline FILE* ReopenFileByMode(FILE* file, std::uint32_t mode) { return ReopenFileByFlags(file, mode); }

inline void SpinWaitHint() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Takes a one-byte lock (0 free, 1 taken). Waiters read the byte with plain loads
// and only try the exchange again once it looks free, so they leave the holder's
// cache line alone while they wait.
inline void SpinLockAcquire(std::atomic<std::uint8_t>* lock) {
    while (lock->exchange(1, std::memory_order_acquire) != 0) {
        while (lock->load(std::memory_order_relaxed) != 0)
            SpinWaitHint();
    }
}
// Releases a lock taken by SpinLockAcquire: a plain store of 0 by the holder.
inline void SpinLockRelease(std::atomic<std::uint8_t>* lock) { lock->store(0, std::memory_order_release); }

// The byte lock as an object, for std::lock_guard and friends.
class SpinLock {
public:
    void lock() { SpinLockAcquire(&byte_); }
    void unlock() { SpinLockRelease(&byte_); }
    bool try_lock() { return byte_.exchange(1, std::memory_order_acquire) == 0; }

private:
    std::atomic<std::uint8_t> byte_{0};
};
static_assert(sizeof(SpinLock) == 1);

} // namespace yq
