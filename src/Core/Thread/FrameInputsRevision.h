#pragma once
// One process-wide revision of what a frame reads from the process's shared stores:
// every change of a watched named value (or a new value, which a reader may look for
// by name) and every change of a material's values advances it. Code that keeps what
// it drew while those stand (the studio's kept walk of its effects) compares this one
// number instead of each store's own revision, which live on their own pages.

#include <atomic>
#include <cstdint>

namespace yq {

inline std::atomic<std::uint64_t> g_frameInputsRevision{1};

inline void AdvanceFrameInputs() { g_frameInputsRevision.fetch_add(1, std::memory_order_acq_rel); }
inline std::uint64_t FrameInputsRevision() { return g_frameInputsRevision.load(std::memory_order_acquire); }

} // namespace yq
