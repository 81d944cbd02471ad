#include "kq_t/CellPolyKernels.h"

#include <array>
#include <cmath>
#include <utility>

CellPolyState _CellPolyState{};

namespace {

// An edge is named lo * 8 + hi (lower corner first); its axis is the one bit in
// which the two corners differ.
constexpr int E(int lo, int hi) { return lo * 8 + hi; }

constexpr int AxisOf(int lo, int hi) { return (lo ^ hi) == 1 ? 0 : (lo ^ hi) == 2 ? 1 : 2; }

struct Vertex {
    float p[3];
    float u[3];
};

// Vertex on edge lo-hi: the along-axis component interpolated at the zero
// crossing, the other two copied from the lower corner.
template <int Edge>
inline Vertex EdgeVertex(const CellPolyState& s) {
    constexpr int lo = Edge / 8, hi = Edge % 8, k = AxisOf(lo, hi);
    const float vl = std::fabs(s.CornerValue[lo]);
    const float vh = std::fabs(s.CornerValue[hi]);
    const float t = vl / ((vl + vh) + 1e-20f);
    const float rt = 1.0f - t;
    Vertex q;
    for (int i = 0; i < 3; ++i) {
        q.p[i] = float(s.CornerPos[lo][i]);
        q.u[i] = float(s.CornerAux[lo][i]);
    }
    q.p[k] = float(s.CornerPos[lo][k]) * rt + float(s.CornerPos[hi][k]) * t;
    q.u[k] = float(s.CornerAux[lo][k]) * rt + float(s.CornerAux[hi][k]) * t;
    return q;
}

// The centroid factors are the decimal constants as the kernels have always
// used them (not the nearest floats to 1/3 and 1/6): peers compare the output.
template <int N>
constexpr float CentroidFactor() {
    if constexpr (N == 3) return 0.333333f;
    else if constexpr (N == 4) return 0.25f;
    else if constexpr (N == 5) return 0.2f;
    else return 0.166667f;
}

inline void PutVertex(float*& out, const Vertex& v) {
    for (int i = 0; i < 3; ++i) *out++ = v.p[i];
    for (int i = 0; i < 3; ++i) *out++ = v.u[i];
}

// One kernel per configuration pair; the cycle is a compile-time constant, so
// every instance is straight-line code for its own edges.
template <int... Edges>
std::int32_t Kernel(float a) {
    constexpr int n = sizeof...(Edges);
    static_assert(n >= 3 && n <= 6);
    CellPolyState& s = _CellPolyState;
    Vertex q[n] = {EdgeVertex<Edges>(s)...};

    float c[3];
    for (int axis = 0; axis < 3; ++axis) {
        float sum = q[0].p[axis];
        for (int i = 1; i < n; ++i) sum = sum + q[i].p[axis];
        c[axis] = sum * CentroidFactor<n>();
        s.PolyCentroid[axis] = c[axis];
    }
    for (int i = 0; i < n; ++i)
        for (int axis = 0; axis < 3; ++axis) {
            const float d = (q[i].p[axis] - c[axis]) * a;
            q[i].p[axis] = q[i].p[axis] + d;
        }

    float* out = s.OutCursor;
    for (int i = 1; i + 1 < n; ++i) {
        PutVertex(out, q[0]);
        PutVertex(out, q[i]);
        PutVertex(out, q[i + 1]);
    }
    return n;
}

struct Member {
    int config; // the lower configuration of the pair
    CellPolyKernel kernel;
};

// One row per kernel, sorted by the lower configuration. Each cycle runs counter-
// clockwise seen from the corners set in the lower configuration.
constexpr Member kMembers[] = {
    {1, &Kernel<E(0, 4), E(0, 2), E(0, 1)>},
    {2, &Kernel<E(1, 5), E(0, 1), E(1, 3)>},
    {3, &Kernel<E(0, 4), E(0, 2), E(1, 3), E(1, 5)>},
    {4, &Kernel<E(0, 2), E(2, 6), E(2, 3)>},
    {5, &Kernel<E(0, 1), E(0, 4), E(2, 6), E(2, 3)>},
    {7, &Kernel<E(1, 5), E(0, 4), E(2, 6), E(2, 3), E(1, 3)>},
    {8, &Kernel<E(1, 3), E(2, 3), E(3, 7)>},
    {10, &Kernel<E(1, 5), E(0, 1), E(2, 3), E(3, 7)>},
    {11, &Kernel<E(1, 5), E(0, 4), E(0, 2), E(2, 3), E(3, 7)>},
    {12, &Kernel<E(1, 3), E(0, 2), E(2, 6), E(3, 7)>},
    {13, &Kernel<E(0, 1), E(0, 4), E(2, 6), E(3, 7), E(1, 3)>},
    {14, &Kernel<E(1, 5), E(0, 1), E(0, 2), E(2, 6), E(3, 7)>},
    {15, &Kernel<E(1, 5), E(0, 4), E(2, 6), E(3, 7)>},
    {16, &Kernel<E(4, 6), E(0, 4), E(4, 5)>},
    {17, &Kernel<E(4, 5), E(4, 6), E(0, 2), E(0, 1)>},
    {19, &Kernel<E(4, 5), E(4, 6), E(0, 2), E(1, 3), E(1, 5)>},
    {21, &Kernel<E(0, 1), E(4, 5), E(4, 6), E(2, 6), E(2, 3)>},
    {23, &Kernel<E(1, 5), E(4, 5), E(4, 6), E(2, 6), E(2, 3), E(1, 3)>},
    {31, &Kernel<E(1, 5), E(4, 5), E(4, 6), E(2, 6), E(3, 7)>},
    {32, &Kernel<E(5, 7), E(4, 5), E(1, 5)>},
    {34, &Kernel<E(5, 7), E(4, 5), E(0, 1), E(1, 3)>},
    {35, &Kernel<E(5, 7), E(4, 5), E(0, 4), E(0, 2), E(1, 3)>},
    {42, &Kernel<E(5, 7), E(4, 5), E(0, 1), E(2, 3), E(3, 7)>},
    {43, &Kernel<E(4, 5), E(0, 4), E(0, 2), E(2, 3), E(3, 7), E(5, 7)>},
    {47, &Kernel<E(5, 7), E(4, 5), E(0, 4), E(2, 6), E(3, 7)>},
    {48, &Kernel<E(5, 7), E(4, 6), E(0, 4), E(1, 5)>},
    {49, &Kernel<E(5, 7), E(4, 6), E(0, 2), E(0, 1), E(1, 5)>},
    {50, &Kernel<E(5, 7), E(4, 6), E(0, 4), E(0, 1), E(1, 3)>},
    {51, &Kernel<E(5, 7), E(4, 6), E(0, 2), E(1, 3)>},
    {55, &Kernel<E(5, 7), E(4, 6), E(2, 6), E(2, 3), E(1, 3)>},
    {59, &Kernel<E(5, 7), E(4, 6), E(0, 2), E(2, 3), E(3, 7)>},
    {63, &Kernel<E(5, 7), E(4, 6), E(2, 6), E(3, 7)>},
    {64, &Kernel<E(6, 7), E(2, 6), E(4, 6)>},
    {68, &Kernel<E(2, 3), E(0, 2), E(4, 6), E(6, 7)>},
    {69, &Kernel<E(2, 3), E(0, 1), E(0, 4), E(4, 6), E(6, 7)>},
    {76, &Kernel<E(1, 3), E(0, 2), E(4, 6), E(6, 7), E(3, 7)>},
    {77, &Kernel<E(1, 3), E(0, 1), E(0, 4), E(4, 6), E(6, 7), E(3, 7)>},
    {79, &Kernel<E(1, 5), E(0, 4), E(4, 6), E(6, 7), E(3, 7)>},
    {80, &Kernel<E(6, 7), E(2, 6), E(0, 4), E(4, 5)>},
    {81, &Kernel<E(4, 5), E(6, 7), E(2, 6), E(0, 2), E(0, 1)>},
    {84, &Kernel<E(6, 7), E(2, 3), E(0, 2), E(0, 4), E(4, 5)>},
    {85, &Kernel<E(4, 5), E(6, 7), E(2, 3), E(0, 1)>},
    {87, &Kernel<E(1, 5), E(4, 5), E(6, 7), E(2, 3), E(1, 3)>},
    {93, &Kernel<E(1, 3), E(0, 1), E(4, 5), E(6, 7), E(3, 7)>},
    {95, &Kernel<E(1, 5), E(4, 5), E(6, 7), E(3, 7)>},
    {112, &Kernel<E(5, 7), E(6, 7), E(2, 6), E(0, 4), E(1, 5)>},
    {113, &Kernel<E(5, 7), E(6, 7), E(2, 6), E(0, 2), E(0, 1), E(1, 5)>},
    {115, &Kernel<E(5, 7), E(6, 7), E(2, 6), E(0, 2), E(1, 3)>},
    {117, &Kernel<E(5, 7), E(6, 7), E(2, 3), E(0, 1), E(1, 5)>},
    {119, &Kernel<E(5, 7), E(6, 7), E(2, 3), E(1, 3)>},
    {127, &Kernel<E(5, 7), E(6, 7), E(3, 7)>},
};
static_assert(std::size(kMembers) == 51);

constexpr std::array<CellPolyKernel, 256> MakeTable() {
    std::array<CellPolyKernel, 256> t{};
    for (const Member& m : kMembers) {
        t[m.config] = m.kernel;
        t[255 - m.config] = m.kernel;
    }
    return t;
}

} // namespace

constinit const std::array<CellPolyKernel, 256> CellPolyTable = MakeTable();
