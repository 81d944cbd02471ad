/*
 * Holds three constant octave sets and hands out references to them; constinit makes the build
 * fail should one need run-time initialisation.
 */
#include "kq_t/NoiseOctaveSets.h"

namespace {

constinit const NoiseOctaveSet<4> gNoiseOctaves4 = MakeNoiseOctaveSet<4>();
constinit const NoiseOctaveSet<8> gNoiseOctaves8 = MakeNoiseOctaveSet<8>();
constinit const NoiseOctaveSet<12> gNoiseOctaves12 = MakeNoiseOctaveSet<12>();

} // namespace

const NoiseOctaveSet<4>& GetNoiseOctaves4() { return gNoiseOctaves4; }
const NoiseOctaveSet<8>& GetNoiseOctaves8() { return gNoiseOctaves8; }
const NoiseOctaveSet<12>& GetNoiseOctaves12() { return gNoiseOctaves12; }
