#pragma once
// A scrollable frame: the scroll area moves its host frame's children into a content
// frame and adds a vertical and a horizontal track, each holding a thumb. The layout
// lays the content out at full size and subtracts ScrollPos from its children's
// places; after the layout UpdateMetrics sizes the bars from what the content needs.
// Offsets are window pixels; the thumb drag state is the UI's (one drag at a time).

#include "Core/Script/Math/TVector2.h"

#include <cstdint>

namespace yq::ui {

class UIFrame;

class UIScrollArea {
public:
    // Builds the content frame and the bars under `host` (owned by the host frame).
    explicit UIScrollArea(UIFrame& host);
    // Gives the host its children back, unless its widget is already torn down.
    ~UIScrollArea();
    UIScrollArea(const UIScrollArea&) = delete;
    UIScrollArea& operator=(const UIScrollArea&) = delete;

    void SetAxes(bool x, bool y);
    // 1 is the thin bar (a thin thumb over a transparent track); anything else normal.
    void SetBarMode(std::uint8_t mode);
    // After the layout: the scroll space, the bars shown, the thumbs sized and placed.
    // A content or view extent of 0 gives no scroll space and full thumbs.
    bool UpdateMetrics();
    // UpdateMetrics again after the layout's last stage; true when a bar's shown state or a
    // thumb's size or place changed, i.e. the bars had been set from sizes that stage
    // replaced (the frames then need laying out once more).
    bool RefreshMetrics();
    // Immediate moves, clamped to 0 .. ScrollSpace.
    void SetScrollX(float px);
    void SetScrollY(float px);
    // Smooth moves: only the target changes; Animate moves there.
    void ScrollToX(float px);
    void ScrollToY(float px);
    // One step of the smooth movement; true while moving.
    bool Animate(float dt);
    void ApplyStyle();
    void OnFrameHover(UIFrame* frame);
    void OnFrameHoverEnd(UIFrame* frame);
    void OnPressStart(UIFrame* frame, TVector2<float> p);
    void OnMouseMove(UIFrame* frame, TVector2<float> p);
    void EndDrag();
    // A wheel step (or precise delta in UI units); true when it was used.
    bool OnMouseWheel(TVector2<float> delta, bool precise);

    UIFrame* Host = nullptr;
    bool ScrollX = false;
    bool ScrollY = false;
    TVector2<float> ScrollPos{0.0f, 0.0f};
    TVector2<float> TargetPos{0.0f, 0.0f};
    TVector2<float> WheelRemainder{0.0f, 0.0f};
    TVector2<float> ScrollSpace{0.0f, 0.0f};
    UIFrame* Content = nullptr;
    UIFrame* TrackX = nullptr;
    UIFrame* TrackY = nullptr;
    UIFrame* ThumbY = nullptr;
    UIFrame* ThumbX = nullptr;
    std::uint8_t BarMode = 0;

private:
    float Scale() const;
    float Units(float px) const;
    void SetAxis(int axis, float px, bool immediate);
};

} // namespace yq::ui
