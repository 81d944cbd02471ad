// VR GUI canvases: record reset, view-mode cycle, the canvas pool and the
// process-wide canvas table (see VRGuiCanvas.h).

#include "game_core/VRGuiCanvas.h"

#include <algorithm>
#include <cmath>
#include <iterator>

std::int32_t gVRGuiCurrentCanvas = -1;

namespace {

// The mode-2 orientation: Rx(90°)·Ry(-30°), in single precision.
VRGuiMatrix ModeTwoRotation() {
    const float theta = -0.5235988f;
    const float phi = 1.5707964f;
    const float ct = std::cos(theta), st = std::sin(theta);
    const float cp = std::cos(phi), sp = std::sin(phi);
    const VRGuiMatrix ry(ct, 0, st, 0, 0, 1, 0, 0, -st, 0, ct, 0, 0, 0, 0, 1);
    const VRGuiMatrix rx(1, 0, 0, 0, 0, cp, -sp, 0, 0, sp, cp, 0, 0, 0, 0, 1);
    return rx * ry;
}

} // namespace

// ---- canvas ------------------------------------------------------------------------------

_VRGuiCanvas::~_VRGuiCanvas() {
    name.Free();
    Reset();
    name.Free();
}

void _VRGuiCanvas::Reset() {
    id = -1;
    // A fresh handle; the entry (if any) is the caller's to free.
    name.index = -1;
    name.text = nullptr;
    localXf.SetIdentity();
    composedXf.SetIdentity();
    scale = -1.0f;
    InitViewModes();
    const float identity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(std::begin(identity3), std::end(identity3), basis);
    distance = 1.0f;
    offset[0] = 0.0f;
    offset[1] = 0.05f;
    offset[2] = 0.0f;
    tuning[0] = 0.001f;
    tuning[1] = 0.55f;
    tuning[2] = 3.0f;
    extent[0] = 200.0f;
    extent[1] = 240.0f;
    resolution = 100.0f;
    bounds[0] = bounds[1] = bounds[2] = -1.0f;
    limits[0] = -1000.0;
    limits[1] = double(0.3f);
    const float colours0[4][4] = {{0, 0, 0, 0.4f}, {0, 0, 0, 0.75f}, {1, 1, 1, 0.3f}, {0, 0, 0, 0.4f}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            colours[i][c] = colours0[i][c];
    border = 5.5f;
    flags[0] = 0;
    flags[1] = 1;
    halfExtent[0] = extent[0] / 2;
    halfExtent[1] = extent[1] / 2;
    for (auto& t : tail)
        t = 0;
    gVRGuiCurrentCanvas = -1;
}

void _VRGuiCanvas::InitViewModes() {
    modes[0] = 0;
    modeCount = 1;
    modes[1] = 2;
    modeCount = 2;
    if (modeCount < 4)
        modes[modeCount++] = 1;
    if (modeCount < 4)
        modes[modeCount++] = 3;
    modeCursor = 0;
    NextViewMode(VRGuiMatrix::Identity(), VRGuiMatrix::Identity(), 1.0f);
}

void _VRGuiCanvas::NextViewMode(const VRGuiMatrix& a, const VRGuiMatrix& b, float s) {
    if (modeCount <= 0 || modeCount > 4)
        return;
    if (modeCursor < 0 || modeCursor >= modeCount)
        modeCursor = 0;
    modeCursor = (modeCursor + 1) % modeCount;
    scale = s;
    // The table fixes each mode's predecessor (0 -> 2 -> 1 -> 3 -> 0), so the new mode
    // alone says how to go on from the current placement.
    switch (modes[modeCursor]) {
    case 2:
        localXf = ModeTwoRotation();
        localXf.w = yq::TVector4<float>(kUnit * s * offset[0], kUnit * s * offset[1], kUnit * s * offset[2], 1.0f);
        composedXf = localXf * b;
        break;
    case 1: {
        const VRGuiMatrix placed = localXf * b;
        MulByInverse(localXf, placed, a);
        composedXf.SetIdentity();
        break;
    }
    case 3:
        localXf.SetIdentity();
        localXf.w = yq::TVector4<float>(0.0f, 0.0f, -kUnit * s * distance, 1.0f);
        MulByInverse(composedXf, localXf, a);
        break;
    default: // 0
        localXf.SetIdentity();
        composedXf.SetIdentity();
        break;
    }
}

void ReleasePooledMembers(_VRGuiCanvas& canvas) {
    canvas.name.Free();
    canvas.Reset();
}

VRGuiMatrix& MulByInverse(VRGuiMatrix& out, const VRGuiMatrix& a, const VRGuiMatrix& b) {
    VRGuiMatrix inverse = b;
    inverse.Invert();
    out = a * inverse;
    return out;
}

TCont* GetVRGuiCanvasPool() { return GetTypeRecord<_VRGuiCanvas>(); }

// ---- canvas table ------------------------------------------------------------------------

VRGuiState::VRGuiState() { Reset(); }

VRGuiState::~VRGuiState() {
    Clear();
    images[0].Init(0, 0, true, nullptr);
    images[1].Init(0, 0, true, nullptr);
    Reset();
    // The members' destructors follow: the images (second first) check that they own
    // no pixels, then the canvas table frees what storage it still has.
}

void VRGuiState::Reset() {
    transform.SetIdentity();
    value = -1.0f;
    count = 1;
    words[0] = words[1] = 0;
    tail[0] = tail[1] = 0;
    // Both images go back to all zero (no pixels, flag word 0); a buffer one still
    // owns is freed first rather than lost.
    for (Bitmap& image : images) {
        image.InitEmpty();
        image.flags = 0;
    }
}

void VRGuiState::Clear() { canvases.ReleaseAll(); }

namespace {
// Built before the entry function runs; destroyed after the canvas pool's exit mark
// (made on the pool's first use, later than this), so canvases still in the table at
// exit are dropped rather than returned to a pool that is gone.
VRGuiState gVRGuiState;
} // namespace

VRGuiState& GetVRGuiState() { return gVRGuiState; }
