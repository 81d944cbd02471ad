/*
 * Folds the 64 bytes of a child BT into one 64-bit parent occupancy word.
 */
#include "game_volume/kqVolumeLodKernels.h"

namespace yq::volume {

uint64_t LogicalSumWord(std::span<const uint8_t, kBtBytes> child) {
  uint64_t word = 0;
  for (unsigned k = 0; k < kBtBytes; ++k) word |= uint64_t{child[k] != 0} << k;
  return word;
}

}  // namespace yq::volume
