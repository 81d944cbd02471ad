#pragma once
// The project core's shared-memory blocks for worker processes and its IPC state.
// Nothing in the program maps a block: the list stays empty, and what remains is
// the folder set at construction and the release step at teardown.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kq_t/SharedMemJobs.h"

struct KqProjIPCSharedMem {
  // Flag: post the term command into every mapped block before releasing it.
  static constexpr std::uint8_t kFlagPostTerm = 2;

  std::vector<SharedMemBlock> blocks;
  std::uint8_t flags = 0;

  // Takes a mapping and its view into the list (workers' blocks; tests). viewBytes is
  // the size the mapping was created with: the job table is never read or written
  // beyond it, whatever slot count the workers leave in it.
  void AddBlock(KqIpcHandle mapping, void* view, std::size_t viewBytes);
  // The number of block records, or with mappedOnly of those whose view is mapped.
  std::int32_t CountBlocks(bool mappedOnly) const noexcept;
  // Inside a section "KqProjIPCSharedMem::ReleaseBlocks" of the legacy log: for every
  // mapped block, in list order, first (with kFlagPostTerm) posts the term command
  // into a free slot, trying again after a short pause while none is free until
  // waitMs have passed, then unmaps the view and closes the mapping. A block whose
  // slot count does not fit its view gets no term command. When it unmapped a block
  // it then sleeps pauseMs so a worker's last writes to it settle. With no mapped
  // block there is nothing to settle and no pause (the program maps none, so its
  // close pays none). Returns the pause taken in milliseconds.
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
