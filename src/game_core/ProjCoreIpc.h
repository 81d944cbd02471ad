#pragma once
// The project core's shared-memory blocks for worker processes and its IPC state.
// Nothing in the program maps a block: the list stays empty, and what remains is
// the folder set at construction and the release step at teardown.

#include <cstdint>
#include <vector>

#include "kq_t/SharedMemJobs.h"

struct KqProjIPCSharedMem {
  std::vector<SharedMemBlock> blocks;
  std::uint8_t flags = 0;

  // Takes a mapping and its view into the list (workers' blocks; tests).
  void AddBlock(KqIpcHandle mapping, void* view);
  // The number of block records, or with mappedOnly of those whose view is mapped.
  std::int32_t CountBlocks(bool mappedOnly) const noexcept;
  // Inside a section "KqProjIPCSharedMem::ReleaseBlocks" of the legacy log: unmaps
  // every mapped block and closes its mapping, then, when it unmapped one, sleeps
  // pauseMs so a worker's last writes to it settle. With no mapped block there is
  // nothing to settle and no pause (the program maps none, so its close pays none).
  // No worker process exists to wait for, so waitMs is not spent. Returns the pause
  // taken in milliseconds.
  std::uint32_t ReleaseBlocks(std::uint32_t waitMs, std::uint32_t pauseMs);
};

// The IPC host record: a back pointer to the project core, a flag byte and the IPC
// folder.
struct KqProjIpcHost {
  void* core = nullptr;
  std::uint8_t flags = 0;
  char folder[260] = {};

  // The IPC folder of every run: "data/ipc/".
  void SetIpcFolder() noexcept;
};
