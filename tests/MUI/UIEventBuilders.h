#pragma once
// Platform events as the UI's tests push them: pointer, button, wheel, key, text and
// finger events with only the fields the UI reads set.

#include "Core/Script/Math/TVector2.h"
#include "Core/System/SDLPlatform.h"

#include <cstdint>

namespace yq::ui::testevents {

// Pointer motion to (x, y) in window pixels; `held` is the held-button mask and (dx, dy)
// the relative motion a captured pointer reports.
inline sdl::Event Motion(float x, float y, std::uint32_t held = 0, float dx = 0, float dy = 0) {
    sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
    e.motion.x = x;
    e.motion.y = y;
    e.motion.state = held;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
}
inline sdl::Event Motion(TVector2<float> p, std::uint32_t held = 0, TVector2<float> rel = {0, 0}) {
    return Motion(p.x, p.y, held, rel.x, rel.y);
}

inline sdl::Event MouseButton(bool down, float x, float y, std::uint8_t button = sdl::BUTTON_LEFT,
                              std::uint8_t clicks = 1) {
    sdl::Event e = sdl::MakeEvent(down ? sdl::EVENT_MOUSE_BUTTON_DOWN : sdl::EVENT_MOUSE_BUTTON_UP);
    e.button.button = button;
    e.button.down = down;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    return e;
}
inline sdl::Event MouseButton(bool down, TVector2<float> p) { return MouseButton(down, p.x, p.y); }

// A wheel turn of (dx, dy) with the pointer at (mouseX, mouseY).
inline sdl::Event Wheel(float dx, float dy, float mouseX = 0, float mouseY = 0) {
    sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_WHEEL);
    e.wheel.x = dx;
    e.wheel.y = dy;
    e.wheel.mouse_x = mouseX;
    e.wheel.mouse_y = mouseY;
    return e;
}

inline sdl::Event Key(bool down, std::uint32_t key, std::uint32_t scancode = 0, std::uint16_t mod = 0) {
    sdl::Event e = sdl::MakeEvent(down ? sdl::EVENT_KEY_DOWN : sdl::EVENT_KEY_UP);
    e.key.key = key;
    e.key.scancode = scancode;
    e.key.mod = mod;
    e.key.down = down;
    return e;
}

// `text` must outlive the event's handling.
inline sdl::Event Text(const char* text) {
    sdl::Event e = sdl::MakeEvent(sdl::EVENT_TEXT_INPUT);
    e.text.text = text;
    return e;
}

// A finger event at (x, y) as fractions of the window.
inline sdl::Event Finger(std::uint32_t type, float x, float y) {
    sdl::Event e = sdl::MakeEvent(type);
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

} // namespace yq::ui::testevents
