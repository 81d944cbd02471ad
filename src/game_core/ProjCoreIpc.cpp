#include "game_core/ProjCoreIpc.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

void KqProjIPCSharedMem::AddBlock(KqIpcHandle mapping, void* view) {
  SharedMemBlock b;
  b.mapping = mapping;
  b.view = view;
  blocks.push_back(b);
}

std::int32_t KqProjIPCSharedMem::CountBlocks(bool mappedOnly) const noexcept {
  std::int32_t n = 0;
  for (const SharedMemBlock& b : blocks)
    if (!mappedOnly || b.view != nullptr) ++n;
  return n;
}

std::uint32_t KqProjIPCSharedMem::ReleaseBlocks(std::uint32_t waitMs, std::uint32_t pauseMs) {
  (void)waitMs;
  bool unmapped = false;
  {
    TLogIndentScope section(&LegacyLog(), 1, "KqProjIPCSharedMem::ReleaseBlocks");
    for (SharedMemBlock& b : blocks)
      if (b.view != nullptr) {
        b.Release();
        unmapped = true;
      }
  }
  if (!unmapped || pauseMs == 0) return 0;
  YQ_LOG_INFO("KqProjIPCSharedMem::ReleaseBlocks: pausing {} ms for the workers' last writes", pauseMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  return pauseMs;
}

void KqProjIpcHost::SetIpcFolder() noexcept {
  static constexpr char kFolder[] = "data/ipc/";
  std::memcpy(folder, kFolder, sizeof kFolder);
}
