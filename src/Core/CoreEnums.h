#pragma once
// The engine core's own enum types (type ids 200-210) and their registration.
// Values are fixed: they are written to files by name and shown to scripts.

#include <cstdint>

namespace yq {

enum class PixelFormat : uint32_t {
    Unknown, RGB888, RGBA8888, RGB565, RGBA5551, RGBA4444, RGB10A2, BGR888, BGRA8888,
    SRGB888, SRGB888A8, Depth16, Depth24, Depth32, Depth24Stencil8, Depth32Stencil8X24, A8,
    LA88, RGB16U, RGBA16U, R32f, RGB32f, RGBA32f, R16f, RGB16f, RGBA16f, DXT1,
    DXT1_with_ALPHA, DXT3, DXT5, ATC_RGB, ATC_RGBEA, ATC_RGBIA, ETC_RGB, ETC2_RGB,
    ETC2_RGBA_PUNCHTHROUGH_ALPHA, ETC2_RGBA, PVRTC4_RGB, PVRTC2_RGB, PVRTC4_RGBA,
    PVRTC2_RGBA, Int8, Int16, Int32, UInt8, UInt16, UInt32
};

enum class Space : int32_t { Local = 0, World = 1 };

enum class System : uint16_t {
    Unknown = 0, Windows = 1, Linux = 2, WebBrowser = 3, MacOS = 4, iOS = 5, Android = 6, ChromeOS = 7
};

enum class DisplayMode : uint8_t { Windowed = 0, Borderless = 1, Fullscreen = 2 };

enum class CpuArch : uint16_t { Unknown = 0, X86 = 1, X86_64 = 2, Arm = 3, Arm64 = 4, Wasm = 5 };

enum class Device : int32_t { Generic = 0, Quest = 1, MagicLeap2 = 2 };

// Bit flags.
enum class VRControllerButton : uint32_t {
    A = 1, B = 2, Menu = 4, Thumb = 8, Shoulder = 16, Trigger = 32, Grip = 64
};

// Numbered as SDL numbers its gamepad buttons and axes.
enum class GamepadButton : int32_t {
    South, East, West, North, Back, Guide, Start, LeftStick, RightStick, LeftShoulder,
    RightShoulder, DpadUp, DpadDown, DpadLeft, DpadRight, Misc1, RightPaddle1, LeftPaddle1,
    RightPaddle2, LeftPaddle2, Touchpad, Misc2, Misc3, Misc4, Misc5, Misc6
};

enum class GamepadAxis : int32_t { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };

enum class Side : int32_t { Left = 0, Right = 1 };

// Numbered as the program's log levels.
enum class CoreMessageLevel : int32_t { Critical = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Registers the eleven core enums in the order 200, 201, 202, 208, 203, 204, 205,
// 209, 210, 206, 207. The last step of the core type registration; throws when one
// of the ids is registered already.
void RegisterCoreEnums();

} // namespace yq
