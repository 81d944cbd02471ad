#pragma once
// A small process-shared object layer in place of the operating-system handles the
// project core's remote jobs were written against: named mutexes (POSIX named
// semaphores with owner tracking) and named file mappings (POSIX shared memory).
//
// A KqIpcHandle is an opaque value naming an entry of the layer's handle table,
// null for none; KqIpc::CloseHandle ends it. A closed or unknown handle is refused
// by every call instead of being dereferenced. Wait results keep the classic numeric values so that callers
// and logs read the same numbers on every platform.

#include <cstddef>
#include <cstdint>

struct KqIpcHandleTag;
using KqIpcHandle = KqIpcHandleTag*;

namespace KqIpc {

inline constexpr std::uint32_t kWaitObject0 = 0x00000000;   // signalled, now owned
inline constexpr std::uint32_t kWaitAbandoned = 0x00000080; // never produced by this layer
inline constexpr std::uint32_t kWaitTimeout = 0x00000102;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// Names are "/" followed by 1 to 200 characters from [A-Za-z0-9._-]; anything else
// is refused (null), so a name can never reach outside the shared-memory namespace.
bool IsValidName(const char* name);

// Opens (creating when absent) the named mutex. Null on failure.
KqIpcHandle CreateMutex(const char* name);
// Waits up to timeoutMs (kInfinite: no limit) to own the mutex. Owning is
// recursive for the owning thread. Returns kWaitObject0, kWaitTimeout or kWaitFailed.
std::uint32_t Wait(KqIpcHandle mutex, std::uint32_t timeoutMs);
// Gives up one level of ownership; false when the calling thread does not own it.
bool ReleaseMutex(KqIpcHandle mutex);

// Opens (creating when absent) the named mapping of `bytes` bytes, zero-filled when
// new. Null on failure.
KqIpcHandle CreateMapping(const char* name, std::size_t bytes);
// Maps the whole mapping read-write; null on failure. The view stays valid after
// the handle is closed, until KqIpcUnmapView.
void* MapView(KqIpcHandle mapping);
// Unmaps a view returned by MapView; false when the address is not such a view.
bool UnmapView(void* view);

// Closes any handle; false for null, an unknown or already closed handle, or a
// failed close. The name of a
// mapping or mutex created here is removed from the namespace when the creating
// handle closes (other openers keep their objects).
bool CloseHandle(KqIpcHandle handle);

} // namespace KqIpc
