#pragma once
// Plane-cut cell polygon kernels: one cubic cell of a sampled scalar field in,
// the piece of its zero surface out, as a fan of triangles.
//
// Corner c sits at lattice offset (c & 1, (c >> 1) & 1, (c >> 2) & 1). The caller
// fills _CellPolyState, forms the configuration index m (bit c set for the corners
// on its chosen side), and calls CellPolyTable[m](a) when the slot is not empty.
// Only the configurations that one plane can produce have a kernel; m and 255 - m
// share one. A kernel writes n - 2 triangles of 3 vertices x 6 floats (primary
// x, y, z scaled about the centroid by 1 + a, then auxiliary x, y, z) at
// OutCursor, stores the centroid and returns n (3 to 6). It checks nothing.

#include <array>
#include <cstdint>

struct CellPolyState {
    std::int32_t CornerPos[8][3];
    float CornerValue[8];
    std::int32_t CornerAux[8][3];
    float PolyCentroid[3];
    float* OutCursor; // read, never advanced by the kernels
};

// The one record all kernels share (zero at start; one caller at a time).
extern CellPolyState _CellPolyState;

using CellPolyKernel = std::int32_t (*)(float a);

extern const std::array<CellPolyKernel, 256> CellPolyTable;
