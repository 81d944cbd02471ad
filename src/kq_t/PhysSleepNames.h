#pragma once
// Names of the physics sleep states and sleep reasons, for log and debug text.
// Both return static texts; the short forms are for compact lines.

#include <cstdint>

const char* SleepStateName(std::int32_t state, bool shortForm);
const char* SleepReasonName(std::int32_t reason, bool shortForm);
