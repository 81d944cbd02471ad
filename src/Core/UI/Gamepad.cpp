/*
 * Turns raw SDL axis values into normalised ones and answers queries about one device. Two SDL
 * handles feed it: the joystick for the raw view, the gamepad for the standard layout. Open seeds
 * the standard-layout axes and held buttons; the public state fields are otherwise filled from
 * events by the input layer, and BeginFrame drops the down and up sets while held buttons, axes
 * and hats carry over. Rumble and the hardware ids are looked up by instance id, not through the
 * handles.
 */
#include "Core/UI/Gamepad.h"

#include <algorithm>
#include <cmath>

namespace yq {

float NormalizeGamepadAxis(int axis, std::int16_t raw) {
    float v = float(raw) / 32767.0f;
    // Triggers have no negative half, so a raw value below 0 reads 0; 32767 reads 1.
    if (axis == int(GamepadAxis::LeftTrigger) || axis == int(GamepadAxis::RightTrigger))
        return std::clamp(v, 0.0f, 1.0f);
    if (raw < 0)
        v = float(raw) / 32768.0f; // so that the range is exactly -1..1
    return v;
}

void Gamepad::Open() {
    // Repeated calls are harmless to state: an open handle is neither reopened nor reseeded.
    if (gamepad || !sdl::IsGamepad(id))
        return;
    gamepad = sdl::OpenGamepad(id);
    if (!gamepad)
        return;
    for (int a = 0; a < sdl::GAMEPAD_AXIS_COUNT; ++a)
        mappedAxes[std::size_t(a)] = NormalizeGamepadAxis(a, sdl::GetGamepadAxis(gamepad, a));
    // A button already held when the device opens was not pressed this frame.
    for (int b = 0; b < sdl::GAMEPAD_BUTTON_COUNT; ++b)
        if (sdl::GetGamepadButton(gamepad, b))
            mappedHeld.insert(b);
}

void Gamepad::Close() {
    if (gamepad) {
        sdl::CloseGamepad(gamepad);
        gamepad = nullptr;
    }
    if (joystick) {
        sdl::CloseJoystick(joystick);
        joystick = nullptr;
    }
}

void Gamepad::BeginFrame() {
    buttonsDown.clear();
    buttonsUp.clear();
    mappedDown.clear();
    mappedUp.clear();
}

float Gamepad::Axis(int axis) const {
    // A negative index wraps to a large one, -1 to 65535, and so fails the bound and reads 0.
    const auto a = std::uint16_t(axis);
    return a < kRawAxes ? axes[a] : 0.0f;
}

int Gamepad::Hat(int hat) const {
    const auto h = std::uint16_t(hat);
    return h < kHats ? hats[h] : 0;
}

int Gamepad::Rumble(int low, int high, int durationMs) const {
    sdl::Joystick* joy = sdl::GetJoystickFromID(id);
    if (!joy)
        return -2;
    return sdl::RumbleJoystick(joy, std::uint16_t(low), std::uint16_t(high), std::uint32_t(durationMs)) ? 0 : -1;
}

int Gamepad::RumbleTriggers(int, int, int) const { return sdl::GetJoystickFromID(id) ? -3 : -2; }

float Gamepad::MappedAxis(int axis) const {
    return axis >= 0 && axis < sdl::GAMEPAD_AXIS_COUNT ? mappedAxes[std::size_t(axis)] : 0.0f;
}

Vec2f Gamepad::MappedStick(int stick, std::optional<float> deadzone) const {
    const float x = stick == 0 ? mappedAxes[0] : mappedAxes[2];
    const float y = stick == 0 ? mappedAxes[1] : mappedAxes[3];
    // The upper limit keeps the divisor 1 - d at 0.05 or more.
    const float d = std::clamp(deadzone.value_or(kStickDeadzone), 0.0f, 0.95f);
    const float len = std::sqrt(x * x + y * y);
    // The second test matters with a deadzone below every length: a centred stick would otherwise
    // divide by zero.
    if (len <= d || len <= 0.0f)
        return {0.0f, 0.0f};
    // With d = 0.15 a length of 0.575 gives 0.425 / 0.85 = 0.5. A corner such as (1, 1) is longer
    // than 1 and is capped.
    const float f = std::min((len - d) / (1.0f - d), 1.0f);
    return {x / len * f, y / len * f};
}

std::string Gamepad::ButtonLabel(int button) const {
    if (!gamepad || button < 0 || button > 25)
        return {};
    switch (sdl::GetGamepadButtonLabel(gamepad, button)) {
    case sdl::GAMEPAD_BUTTON_LABEL_A: return "A";
    case sdl::GAMEPAD_BUTTON_LABEL_B: return "B";
    case sdl::GAMEPAD_BUTTON_LABEL_X: return "X";
    case sdl::GAMEPAD_BUTTON_LABEL_Y: return "Y";
    case sdl::GAMEPAD_BUTTON_LABEL_CROSS: return "Cross";
    case sdl::GAMEPAD_BUTTON_LABEL_CIRCLE: return "Circle";
    case sdl::GAMEPAD_BUTTON_LABEL_SQUARE: return "Square";
    case sdl::GAMEPAD_BUTTON_LABEL_TRIANGLE: return "Triangle";
    default: return {};
    }
}

std::string Gamepad::Name() const {
    if (gamepad)
        if (const char* n = sdl::GetGamepadName(gamepad))
            return n;
    if (joystick)
        if (const char* n = sdl::GetJoystickName(joystick))
            return n;
    return {};
}

std::string Gamepad::Type() const {
    if (!gamepad)
        return {};
    const char* t = sdl::GetGamepadStringForType(sdl::GetGamepadType(gamepad));
    return t ? t : "";
}

std::string Gamepad::Guid() const { return sdl::GetJoystickGUIDStringForID(id); }
int Gamepad::VendorId() const { return sdl::GetJoystickVendorForID(id); }
int Gamepad::ProductId() const { return sdl::GetJoystickProductForID(id); }

} // namespace yq
