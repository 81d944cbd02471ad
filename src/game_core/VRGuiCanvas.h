#pragma once
// VR GUI canvases of the legacy world core.
//
//   _VRGuiCanvas      a canvas record from its TCont pool, with its cycle of view modes
//                     (0, 2, 1, 3, ...) that places the canvas through two transforms
//   GetVRGuiCanvasPool the canvas pool; null once it was torn down at process exit
//   VRGuiState        the process-wide canvas table: the canvases in a pooled slot table
//                     with its recursive lock, two images and a view-transform block;
//                     built before the entry function runs, taken down at process exit
//
// Matrices are TMatrix4 values, row by row, points as row vectors, the translation in
// the fourth row; A·B means A first, then B.

#include "Core/Script/Math/TMatrix4.h"
#include "kq_t/Bitmap.h"
#include "kq_t/SlotArray.h"
#include "kq_t/TStr2.h"

#include <cstdint>

using VRGuiMatrix = yq::TMatrix4<float>;

struct _VRGuiCanvas {
    // While a canvas is free its first 8 bytes carry the pool's free-list link, and
    // the pool's teardown destroys free canvases as well as used ones: id and scale
    // come first so that the link never lands on the name, which the destructor frees.
    std::int32_t id = 0;
    float scale = 0.0f; // the last scale passed to NextViewMode
    TStr2 name;
    std::int32_t modes[4] = {};
    std::int32_t modeCount = 0;
    std::int32_t modeCursor = 0;
    VRGuiMatrix localXf;    // placement of the current view mode before composition
    VRGuiMatrix composedXf; // localXf composed with the mode's transform on entry
    float basis[9] = {};    // 3 x 3, row by row
    float distance = 0.0f;  // mode 3: distance from the viewer, in offset units
    float offset[3] = {};   // mode 2: position, in offset units
    float tuning[3] = {};
    float extent[2] = {};
    float resolution = 0.0f;
    float bounds[3] = {};
    double limits[2] = {};
    float colours[4][4] = {}; // RGBA
    float border = 0.0f;
    std::uint8_t flags[2] = {};
    float halfExtent[2] = {};
    std::uint32_t tail[8] = {};

    _VRGuiCanvas() = default;
    // Frees the name, resets the canvas and frees the name again (pool teardown).
    ~_VRGuiCanvas();
    _VRGuiCanvas(const _VRGuiCanvas&) = delete;
    _VRGuiCanvas& operator=(const _VRGuiCanvas&) = delete;

    // Every field to its start value; the name handle is made empty, not freed (callers
    // free it first). Ends with the process-wide current-canvas index at -1.
    void Reset();
    // The view-mode table 0, 2, 1, 3, then the first step (into mode 2).
    void InitViewModes();
    // Advances to the next view mode and recomputes localXf and composedXf from the
    // transforms a and b and the scale; a canvas without a mode table is not stepped.
    void NextViewMode(const VRGuiMatrix& a, const VRGuiMatrix& b, float s);

    std::int32_t ViewMode() const { return modeCount > 0 ? modes[modeCursor] : -1; }

    // Units of offset and distance.
    static constexpr float kUnit = 8192.0f;
};

// What a canvas owns besides its record, released before the record goes back to the
// pool: its name (freed) and its fields (reset).
void ReleasePooledMembers(_VRGuiCanvas& canvas);

// out = a·b⁻¹ (b is inverted in a copy); returns out.
VRGuiMatrix& MulByInverse(VRGuiMatrix& out, const VRGuiMatrix& a, const VRGuiMatrix& b);

// The canvas pool (TCont of _VRGuiCanvas); null once destroyed at process exit.
TCont* GetVRGuiCanvasPool();

// The index of the canvas that the VR GUI works on, -1 for none.
extern std::int32_t gVRGuiCurrentCanvas;

struct VRGuiState {
    VRGuiMatrix transform;
    float value = -1.0f;
    std::int32_t count = 1;
    PooledSlotTable<_VRGuiCanvas> canvases; // with its recursive lock
    std::uint32_t words[2] = {};
    Bitmap images[2];
    std::uint64_t tail[2] = {};

    VRGuiState();
    // The exit step: canvases back to their pool, images released, the view block
    // reset; then the members' own end checks (an image that still owns pixels is
    // reported on the legacy log).
    ~VRGuiState();
    VRGuiState(const VRGuiState&) = delete;
    VRGuiState& operator=(const VRGuiState&) = delete;

    // The view-transform block to its start values: identity, -1.0, 1, the rest zero.
    // The canvas table is left as it is (Reset runs only while it is empty).
    void Reset();
    // From the last slot to the first, every canvas in use is released and returned to
    // its pool (dropped once the pool is gone); then the table's storage is freed.
    void Clear();
};

// The process-wide table, built by the program's global initialisation.
VRGuiState& GetVRGuiState();
