#pragma once
// The voxel renderer's debug drawer: the renderer holds one by pointer and forwards its
// debug primitives to it. The default drawer draws nothing, so a program without a
// debug view pays one virtual call per primitive; a view installs its own drawer.

#include "kqRendScene/kqRendYQVV/IntBoxes.h"

#include <cstdint>

namespace YQRendVolume {

class DebugDraw {
public:
    virtual ~DebugDraw() = default;
    virtual void Line(const float from[3], const float to[3], const float fromColour[4], const float toColour[4],
                      float width, std::uint32_t flags) {
        (void)from, (void)to, (void)fromColour, (void)toColour, (void)width, (void)flags;
    }
    virtual void Text(const float at[3], float size, const char* text, std::uint32_t style) {
        (void)at, (void)size, (void)text, (void)style;
    }
    virtual void Quad(const float a[3], const float b[3], const float c[3], const float d[3]) {
        (void)a, (void)b, (void)c, (void)d;
    }
    virtual void Marker(const float at[3], float size) { (void)at, (void)size; }
    // A box given by its origin and three edges, shown for `duration` frames.
    virtual void OrientedBox(const EdgeBox& box, std::int32_t duration) { (void)box, (void)duration; }
    virtual void Label(const float at[3], const char* text, const float second[3], std::uint32_t style) {
        (void)at, (void)text, (void)second, (void)style;
    }
};

}  // namespace YQRendVolume
