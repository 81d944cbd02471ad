#include "game_core/ProjCoreStartupBlocks.h"

namespace {

LegacyWorldBlock gWorldBlock;
constinit const LegacyStreamingSettings gStreamingSettings{};
constinit std::array<LegacyEntitySlot, 128> gEntitySlots{};

} // namespace

// The address is a constant: the pointer holds it before any initialiser runs.
LegacyWorldBlock* const gLegacyWorldBlock = &gWorldBlock;

LegacyWorldBlock& GetLegacyWorldBlock() { return gWorldBlock; }
const LegacyStreamingSettings& GetLegacyStreamingSettings() { return gStreamingSettings; }
std::array<LegacyEntitySlot, 128>& GetLegacyEntitySlots() { return gEntitySlots; }
