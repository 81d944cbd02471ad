#pragma once
// One joystick or gamepad device as the input layer and the scripts see it:
// the raw joystick view (platform-driver numbering) and, when the platform
// recognises the device as a gamepad, the standard-layout view beside it.

#include "Core/CoreEnums.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/System/SDLPlatform.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace yq {

// GamepadButton and GamepadAxis are the engine core's registered enums.

// Standard-layout conversion of a raw axis value: sticks -1..1, triggers 0..1.
float NormalizeGamepadAxis(int axis, std::int16_t raw);

class Gamepad {
public:
    static constexpr int kRawAxes = 16;
    static constexpr int kHats = 4;
    static constexpr float kRawDeadzone = 0.2f;
    static constexpr float kStickDeadzone = 0.15f;

    explicit Gamepad(std::uint32_t instanceId) : id(instanceId) {}
    ~Gamepad() = default; // handles are closed on removal, not here
    Gamepad(const Gamepad&) = delete;
    Gamepad& operator=(const Gamepad&) = delete;

    // Opens the standard-layout view when the device is a gamepad and it is not
    // open yet; buttons already held then count as held, not as pressed.
    void Open();
    // Closes both handles (device removed).
    void Close();

    // Raw view.
    bool ButtonDown(int button) const { return buttonsDown.count(std::uint16_t(button)) != 0; }
    bool Button(int button) const { return buttonsHeld.count(std::uint16_t(button)) != 0; }
    bool ButtonUp(int button) const { return buttonsUp.count(std::uint16_t(button)) != 0; }
    float Axis(int axis) const;
    int Hat(int hat) const;
    // 0 started, -1 refused by the platform, -2 no open joystick.
    int Rumble(int low, int high, int durationMs) const;
    // -3 with a joystick (no trigger motors are driven), -2 without.
    int RumbleTriggers(int left, int right, int durationMs) const;

    // Standard-layout view.
    bool IsMapped() const { return gamepad != nullptr; }
    bool MappedButtonDown(int button) const { return mappedDown.count(button) != 0; }
    bool MappedButton(int button) const { return mappedHeld.count(button) != 0; }
    bool MappedButtonUp(int button) const { return mappedUp.count(button) != 0; }
    float MappedAxis(int axis) const;
    // Stick 0 left, any other number right; radial deadzone (0.15 by default,
    // clamped to 0..0.95) rescaled so that full deflection reads length 1.
    Vec2f MappedStick(int stick, std::optional<float> deadzone = std::nullopt) const;
    std::string ButtonLabel(int button) const;

    std::uint32_t Id() const { return id; }
    std::string Name() const;
    std::string Type() const;
    std::string Guid() const;
    int VendorId() const;
    int ProductId() const;

    // Per-frame reset of the edge sets.
    void BeginFrame();

    std::uint32_t id;
    sdl::Joystick* joystick = nullptr;
    sdl::Gamepad* gamepad = nullptr;
    std::array<float, kRawAxes> axes{};
    std::array<std::uint8_t, kHats> hats{};
    std::set<std::uint16_t> buttonsDown, buttonsHeld, buttonsUp;
    std::array<float, sdl::GAMEPAD_AXIS_COUNT> mappedAxes{};
    std::set<int> mappedDown, mappedHeld, mappedUp;
};

} // namespace yq
