#pragma once
// The fixed table of pseudo-random numbers of the voxel engine and what is built on it.
//
// TableRandomValues: 4096 single-precision values in (0, 1), each a number with five
// decimals; constant data from the start of the process. TableRandom reads it through
// 16 independent cursors. The random unit-vector table is filled once from the same
// values and is what the direction-set generator starts from, so every build that
// shares this table generates the same direction set.

#include "Core/Script/Math/TVector3.h"

#include <array>
#include <cstdint>

extern const std::array<float, 4096> TableRandomValues;

// The next value of cursor (cursor mod 16): the cursor advances by one (mod 4096) and
// the entry at its new position is returned. A non-negative seed instead sets the
// cursor to seed mod 4096 and returns that entry.
float TableRandom(int cursor, int seed = -1);

// Entry (index mod 4096) of the table of 4096 random unit vectors.
yq::TVector3<float> RandomUnitVector(std::uint32_t index);
// The unit vector at the process-wide cursor, which then advances (the first call
// gives vector 0).
yq::TVector3<float> NextUnitVector();
