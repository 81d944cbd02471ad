#include "game_core/ProjCoreIpc.h"

#include <algorithm>
#include <cstring>

#include "Core/Thread/Logging.h"
#include "Core/Thread/Thread.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TLogStream.h"

void KqProjIPCSharedMem::AddBlock(KqIpcHandle mapping, void* view, std::size_t viewBytes) {
  SharedMemBlock b;
  b.mapping = mapping;
  b.view = view;
  b.viewBytes = view != nullptr ? viewBytes : 0;
  blocks.push_back(b);
}

std::int32_t KqProjIPCSharedMem::CountBlocks(bool mappedOnly) const noexcept {
  std::int32_t n = 0;
  for (const SharedMemBlock& b : blocks)
    if (!mappedOnly || b.view != nullptr) ++n;
  return n;
}

namespace {

// Between two tries at a block whose slots are all taken: short against the workers'
// turnaround, long enough not to spin on the table.
constexpr std::uint32_t kTermRetryPauseMs = 10;

// Posts the term command into the block's table, trying again while no slot is free
// until waitMs have passed since the first try. False when it was not posted.
bool PostTerm(SharedMemBlock& b, std::size_t index, std::uint32_t waitMs) {
  SharedMemJobTable& table = *SharedMemJobTable::FromView(b.view);
  const std::int64_t startUs = KqNowUs();
  for (;;) {
    const std::int32_t slot = table.PostTermCommand(KqNowUs(), b.viewBytes);
    if (slot >= 0) return true;
    if (slot == SharedMemJobTable::kTableOutsideView) {
      YQ_LOG_WARN("KqProjIPCSharedMem::ReleaseBlocks: block {} claims more job slots than its {} bytes hold; "
                  "no term command posted", index, b.viewBytes);
      return false;
    }
    const std::int64_t spentMs = (KqNowUs() - startUs) / 1000;
    if (spentMs >= std::int64_t(waitMs)) {
      YQ_LOG_WARN("KqProjIPCSharedMem::ReleaseBlocks: no free job slot in block {} within {} ms; "
                  "no term command posted", index, waitMs);
      return false;
    }
    const std::int64_t pauseMs = std::min<std::int64_t>(kTermRetryPauseMs, std::int64_t(waitMs) - spentMs);
    yq::Thread::Sleep(double(pauseMs) / 1000.0);
  }
}

} // namespace

std::uint32_t KqProjIPCSharedMem::ReleaseBlocks(std::uint32_t waitMs, std::uint32_t pauseMs) {
  bool unmapped = false;
  {
    TLogIndentScope section(&LegacyLog(), 1, "KqProjIPCSharedMem::ReleaseBlocks");
    // By index, re-reading the size after every block.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      SharedMemBlock& b = blocks[i];
      if (b.view == nullptr) continue;
      if (flags & kFlagPostTerm) PostTerm(b, i, waitMs);
      b.Release();
      unmapped = true;
    }
  }
  if (!unmapped || pauseMs == 0) return 0;
  YQ_LOG_INFO("KqProjIPCSharedMem::ReleaseBlocks: pausing {} ms for the workers' last writes", pauseMs);
  yq::Thread::Sleep(double(pauseMs) / 1000.0);
  return pauseMs;
}

void KqProjIpcHost::SetIpcFolder() noexcept {
  static constexpr char kFolder[] = "data/ipc/";
  std::memcpy(folder, kFolder, sizeof kFolder);
}
