#pragma once
// The pooled per-object kinetic record of the physics module, as far as the
// foundation library touches it: the six-slot block (reset by
// KqPhysKineticProps::ResetSlots) and the two sleep codes that
// SleepStateName / SleepReasonName print.

#include <cstdint>

struct KqPhysKineticProps {
    // One of the six slots of the block; the physics module gives the fields
    // their meaning, the foundation library only their initial contents.
    struct Slot {
        std::int64_t ids[2];       // -1 means empty
        std::uint8_t head[16];
        float vectors[3][4];       // start as (0, 0, 0, 1)
        std::uint8_t tail[16];
        std::uint64_t stamp;
    };

    struct SlotBlock {
        Slot slots[6];
        float factor;              // starts at 0.9
    };

    SlotBlock block;
    std::int32_t sleepState;       // code printed by SleepStateName
    std::int32_t sleepReason;      // code printed by SleepReasonName

    // Gives a block its initial contents (defined in the foundation library).
    static void ResetSlots(SlotBlock& block);

    // What the physics module does with a record it takes from its pool:
    // zero everything, then reset the slot block.
    void InitFresh();
};
