/*
 * Turns sleep state and reason codes into fixed texts through two tables, and resets the slot
 * blocks of the kinetic properties. Both name functions share one lookup, so an unknown code gives
 * "Invalid" instead of a read past the table.
 */
#include "kq_t/PhysSleepNames.h"

#include "kqPhys/KqPhysKineticProps.h"

#include <cstring>

namespace {

struct NamePair {
    const char* longForm;
    const char* shortForm;
};

// "HostoryTooShort" is the name logs and tools match on: keep its spelling.
constexpr NamePair kStates[] = {
    {"Sleeping", "Slpng"}, {"FallingAsleep", "FalSl"}, {"WakingUp", "WakUp"}, {"Awake", "Awk"}};

// The position is the code, so reason 2 is HighVelocity; inserting or reordering entries renames
// the codes that follow.
constexpr NamePair kReasons[] = {
    {"NotSet", "NotSet"},
    {"HostoryTooShort", "ShortHist"},
    {"HighVelocity", "HiVel"},
    {"Velocity", "Vel"},
    {"HighAngVelocity", "HiAngV"},
    {"AngVelocity", "AngV"},
    {"HighAcceleration", "HiAcc"},
    {"Acceleration", "Acc"},
    {"LargeDPos", "LrgDPos"},
    {"DPos", "DPos"},
    {"LargeDRot", "LrgDRot"},
    {"DRot", "DRot"},
    {"CollisionMagnitude", "CollMag"},
    {"ForceWhileStuck", "FrcStuck"},
};

// N is deduced from the table, so the bound follows when entries are added.
template <std::size_t N>
const char* Lookup(const NamePair (&table)[N], std::int32_t code, bool shortForm) {
    if (code < 0 || std::size_t(code) >= N) return "Invalid";
    return shortForm ? table[code].shortForm : table[code].longForm;
}

} // namespace

const char* SleepStateName(std::int32_t state, bool shortForm) {
    return Lookup(kStates, state, shortForm);
}

const char* SleepReasonName(std::int32_t reason, bool shortForm) {
    return Lookup(kReasons, reason, shortForm);
}

void KqPhysKineticProps::ResetSlots(SlotBlock& block) {
    for (Slot& s : block.slots) {
        s.ids[0] = -1;
        s.ids[1] = -1;
        std::memset(s.head, 0, sizeof s.head);
        // The fourth component starts at 1, so zero-filling the vectors would not give the same
        // state.
        for (auto& v : s.vectors) {
            v[0] = 0.0f;
            v[1] = 0.0f;
            v[2] = 0.0f;
            v[3] = 1.0f;
        }
        std::memset(s.tail, 0, sizeof s.tail);
        s.stamp = 0;
    }
    // Belongs to the block, so it is set once after the slots.
    block.factor = 0.9f;
}
