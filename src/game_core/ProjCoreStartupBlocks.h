#pragma once
// Records of the legacy world core that the process holds from its start: the world
// block, the streaming settings block and the 128 entity slots. The project core reads
// them where its Parts say (the vehicle placement takes the world block's three
// integers as a position; streaming to a client starts from the settings block); what
// each field means beyond its starting value belongs to the code that reads it, so the
// fields are named by their place.

#include "kq_t/SlotArray.h"

#include <array>
#include <cstdint>

// One 32-byte record of the world block (and the pooled element of its slot array).
struct LegacyWorldRecord {
    std::uint8_t bytes[32];
};
static_assert(sizeof(LegacyWorldRecord) == 32);

// All zero at start: 1024 records, a position of three integers, and a slot array with
// no slot in use whose mutex is unlocked. At exit the slot array gives every slot still
// in use back to its pool.
struct LegacyWorldBlock {
    std::array<LegacyWorldRecord, 1024> records{};
    std::int32_t position[3] = {0, 0, 0};
    LockedObjectList<LegacyWorldRecord> objects;
};

// The process-wide world block, and the pointer through which the project core reaches
// it (set before the entry function runs).
LegacyWorldBlock& GetLegacyWorldBlock();
extern LegacyWorldBlock* const gLegacyWorldBlock;

// The streaming settings block, in field order. (The original keeps a member object of
// its own class between the two parts; nothing of it is fixed, so it is not held here.)
struct LegacyStreamingSettings {
    std::int32_t i0 = 0;
    std::uint8_t b1 = 0;
    std::int32_t i2 = 8192;
    float f3 = 1.0f;
    float f4 = 0.6f;
    std::uint8_t b5 = 0;
    float f6 = 0.25f;
    float f7 = 33.0f;
    std::int32_t i8 = 1;
    std::int32_t i9 = 100;
    struct Tail {
        std::int16_t s0 = 0;
        std::uint8_t b1 = 0;
        std::uint64_t u2 = 0;
        std::uint64_t u3 = 0;
        float f4 = 1.0f;
        float f5 = 1.0f;
        std::uint8_t b6 = 1;
    } tail;
};

const LegacyStreamingSettings& GetLegacyStreamingSettings();

// One legacy entity slot in its empty state, in field order.
struct LegacyEntitySlot {
    std::uint64_t u0 = 0;
    std::int32_t i1 = 0;
    std::int32_t i2 = -1;
    std::uint64_t u3 = 0;
    std::uint64_t u4 = 0;
    std::int32_t i5 = -1;
    std::uint64_t u6 = 0;
    std::uint64_t u7 = 0;
    std::int64_t i8 = -1;
    std::int64_t i9 = -100000000;
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f}; // quaternion x, y, z, w
    float v10[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    float f11 = 0.15f;
    std::int32_t i12 = 0;
    std::uint64_t u13 = 0;
    std::int32_t i14 = 0;
    float f15 = 1.0f;
    std::int32_t i16 = 0;
    std::int32_t i17 = 0;
    float f18 = 1.0f;
    std::int32_t i19 = 0;
    std::int32_t i20 = 0;
    std::uint16_t u21 = 256; // the byte pair 0, 1
    std::uint64_t u22 = 0;
    std::int32_t i23 = 0;
};

// The 128 process-wide entity slots of the legacy world core.
std::array<LegacyEntitySlot, 128>& GetLegacyEntitySlots();
