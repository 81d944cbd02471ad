#pragma once
// What a window keeps between draws (its draw list, the rebuild marks and counters) and
// the painting steps shared by windows, sub-windows and transformed frames. Nothing is
// built at the time of a change: a change only sets the window's dirty byte, and the
// next collection of window draws rebuilds the lists of the windows that changed.

#include "MUI/UIDrawList.h"
#include "MUI/UIFrame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace yq {
class Asset;
struct Guid;
}

namespace yq::ui {

class UIFrameTexture;
class Widget;
struct UIGlyph;
struct UIStyle;

// The draw list of one window and the figures the UI statistics read.
struct WindowDrawState {
    std::unique_ptr<UIDrawList> list;
    // Set when this frame rebuilt or re-composed the list.
    bool drawnThisFrame = false;
    // False when the last rebuild was caused by a paint transform alone.
    bool fullRebuild = true;
    std::uint64_t trianglesDrawn = 0;
    std::uint64_t trianglesBuilt = 0;
    std::uint64_t lastTriangles = 0;
    std::size_t drawListBytes = 0;
    double rebuildSeconds = 0.0;
    // A sub-window's rectangle and clip at its last recording.
    UIRect lastRect;
    UIRect lastClip;
    // Where the list draws: the window grown by its shadow and arrow (a sub-window: its clip).
    UIRect bounds;
    // The pointer arrow below a tooltip window (0: none).
    float arrowHeight = 0.0f;
    Colori arrowColor{0, 0, 0, 0};

    UIDrawList& List() {
        if (!list)
            list = std::make_unique<UIDrawList>();
        return *list;
    }
};

// What the drawing needs of a texture an image binding names, from the render side that
// owns textures: whether it can be drawn and its size in pixels. Process-wide; without
// an answer (none installed, or false) the binding draws nothing.
using TextureSizeQuery = bool (*)(const Texture* texture, std::int32_t& width, std::int32_t& height);
void SetTextureSizeQuery(TextureSizeQuery query);

// The seconds a remote window's server half took in its last update, by the window's
// remote guid (0 when unknown). The server half runs beside the UI only in a process
// that holds a server too, which installs the answer; without one the figure is 0.
using ServerWindowTimeQuery = double (*)(const Guid& remoteGuid);
void SetServerWindowTimeQuery(ServerWindowTimeQuery query);

// The texture an asset holds once loaded (it is loaded on demand): null for an asset of
// another type, one that does not load, or a value that holds no texture.
const Texture* TextureOfAsset(Asset* asset);
// The memory of the texture a texture asset holds now (nothing is loaded for the
// question): 0 for an asset of another type or one not loaded.
std::uint64_t LoadedTextureBytes(const Asset* asset);

// One window of a frame's UI pass, bottom first: its draw list (its shown flag says
// whether it draws) and, with the UI's useFrameBuffers on, the window's cached frame
// buffer and the quad that shows it. No window caches a frame buffer in this build,
// so both stay null.
struct WindowDrawEntry {
    UIDrawList* drawList = nullptr;
    const Texture* frameBufferTexture = nullptr;
    UIDrawList* frameBufferQuad = nullptr;
};

// The draw list's per-rebuild block (made when missing; the start of every recording).
inline void EnsureStateBlock(UIDrawList& list) { list.EnsureCommands(); }

// A colour of a widget that is disabled in its tree: 30 % its own and 70 % the window
// background per channel, alpha kept. Enabled widgets keep their colours.
Colori TintForDisabled(const Widget* owner, Colori c, const UIStyle& style);
Colori TintDisabledColor(Colori c, Colori windowBg);

// The clip shape of a frame's corners shrunk by `inset`: `radius` (UI units) stands for
// every corner whose own rounding is negative, `scale` is the UI scale.
UIClipShape ComputeCornerShape(const UIFrame& frame, float radius, float inset, float scale);

// Eight pieces of `glyph` around `r` (the centre is not drawn), `thickness` in UI units.
void DrawNineSliceRing(UIDrawList& list, const UIGlyph* glyph, const UIRect& r, float thickness, float scale,
                       Colori color);

// The lines a borders text names ("t", "b", "l", "r" in that order, other letters
// ignored), `thickness` pixels wide, with the white-pixel glyph.
void DrawBorderLines(UIDrawList& list, std::string_view letters, const UIRect& r, float thickness, Colori color,
                     const UIGlyph* solid);

} // namespace yq::ui
