/*
 * Ties the text names of the core enums to their values, one YQTypeRegEnum call per enum. Each
 * call passes a number, then alternating name and enumerator. The names are separate string
 * literals, so renaming an enumerator leaves its text as it was, and a new enumerator has no name
 * here until a pair is added.
 */
#include "Core/CoreEnums.h"

#include "Core/YQType.h"

namespace yq {

// The numbers 200 to 210 are each used once but not in rising order: the last call passes 207,
// while 210 goes to GamepadAxis. Look through all the calls before choosing a number for another
// enum.
void RegisterCoreEnums() {
    using PF = PixelFormat;
    // Several names differ only slightly, such as RGBA8888 and BGRA8888, or DXT1 and
    // DXT1_with_ALPHA, so check that both halves of a pair match when editing; a swapped
    // enumerator of the same type would still compile.
    YQTypeRegEnum(200, "Unknown", PF::Unknown, "RGB888", PF::RGB888, "RGBA8888", PF::RGBA8888,
                  "RGB565", PF::RGB565, "RGBA5551", PF::RGBA5551, "RGBA4444", PF::RGBA4444,
                  "RGB10A2", PF::RGB10A2, "BGR888", PF::BGR888, "BGRA8888", PF::BGRA8888,
                  "SRGB888", PF::SRGB888, "SRGB888A8", PF::SRGB888A8, "Depth16", PF::Depth16,
                  "Depth24", PF::Depth24, "Depth32", PF::Depth32, "Depth24Stencil8",
                  PF::Depth24Stencil8, "Depth32Stencil8X24", PF::Depth32Stencil8X24, "A8", PF::A8,
                  "LA88", PF::LA88, "RGB16U", PF::RGB16U, "RGBA16U", PF::RGBA16U, "R32f", PF::R32f,
                  "RGB32f", PF::RGB32f, "RGBA32f", PF::RGBA32f, "R16f", PF::R16f, "RGB16f",
                  PF::RGB16f, "RGBA16f", PF::RGBA16f, "DXT1", PF::DXT1, "DXT1_with_ALPHA",
                  PF::DXT1_with_ALPHA, "DXT3", PF::DXT3, "DXT5", PF::DXT5, "ATC_RGB", PF::ATC_RGB,
                  "ATC_RGBEA", PF::ATC_RGBEA, "ATC_RGBIA", PF::ATC_RGBIA, "ETC_RGB", PF::ETC_RGB,
                  "ETC2_RGB", PF::ETC2_RGB, "ETC2_RGBA_PUNCHTHROUGH_ALPHA",
                  PF::ETC2_RGBA_PUNCHTHROUGH_ALPHA, "ETC2_RGBA", PF::ETC2_RGBA, "PVRTC4_RGB",
                  PF::PVRTC4_RGB, "PVRTC2_RGB", PF::PVRTC2_RGB, "PVRTC4_RGBA", PF::PVRTC4_RGBA,
                  "PVRTC2_RGBA", PF::PVRTC2_RGBA, "Int8", PF::Int8, "Int16", PF::Int16, "Int32",
                  PF::Int32, "UInt8", PF::UInt8, "UInt16", PF::UInt16, "UInt32", PF::UInt32);
    YQTypeRegEnum(201, "Local", Space::Local, "World", Space::World);
    YQTypeRegEnum(202, "Unknown", System::Unknown, "Windows", System::Windows, "Linux", System::Linux,
                  "WebBrowser", System::WebBrowser, "MacOS", System::MacOS, "iOS", System::iOS,
                  "Android", System::Android, "ChromeOS", System::ChromeOS);
    YQTypeRegEnum(208, "Windowed", DisplayMode::Windowed, "Borderless", DisplayMode::Borderless,
                  "Fullscreen", DisplayMode::Fullscreen);
    // "Unknown" is also a name under 200 and 202. The enumerators are qualified by their own enum,
    // so the same text stands for three different values, and the number tells the sets apart.
    YQTypeRegEnum(203, "Unknown", CpuArch::Unknown, "X86", CpuArch::X86, "X86_64", CpuArch::X86_64,
                  "Arm", CpuArch::Arm, "Arm64", CpuArch::Arm64, "Wasm", CpuArch::Wasm);
    YQTypeRegEnum(204, "Generic", Device::Generic, "Quest", Device::Quest, "MagicLeap2",
                  Device::MagicLeap2);
    using VB = VRControllerButton;
    YQTypeRegEnum(205, "A", VB::A, "B", VB::B, "Menu", VB::Menu, "Thumb", VB::Thumb, "Shoulder",
                  VB::Shoulder, "Trigger", VB::Trigger, "Grip", VB::Grip);
    using GB = GamepadButton;
    // The four face buttons go by position here, whereas VRControllerButton above uses "A" and
    // "B".
    YQTypeRegEnum(209, "South", GB::South, "East", GB::East, "West", GB::West, "North", GB::North,
                  "Back", GB::Back, "Guide", GB::Guide, "Start", GB::Start, "LeftStick", GB::LeftStick,
                  "RightStick", GB::RightStick, "LeftShoulder", GB::LeftShoulder, "RightShoulder",
                  GB::RightShoulder, "DpadUp", GB::DpadUp, "DpadDown", GB::DpadDown, "DpadLeft",
                  GB::DpadLeft, "DpadRight", GB::DpadRight, "Misc1", GB::Misc1, "RightPaddle1",
                  GB::RightPaddle1, "LeftPaddle1", GB::LeftPaddle1, "RightPaddle2", GB::RightPaddle2,
                  "LeftPaddle2", GB::LeftPaddle2, "Touchpad", GB::Touchpad, "Misc2", GB::Misc2,
                  "Misc3", GB::Misc3, "Misc4", GB::Misc4, "Misc5", GB::Misc5, "Misc6", GB::Misc6);
    using GA = GamepadAxis;
    // The gamepad triggers are named as axes, not among the buttons of 209; for VR controllers
    // "Trigger" is a button.
    YQTypeRegEnum(210, "LeftX", GA::LeftX, "LeftY", GA::LeftY, "RightX", GA::RightX, "RightY",
                  GA::RightY, "LeftTrigger", GA::LeftTrigger, "RightTrigger", GA::RightTrigger);
    YQTypeRegEnum(206, "Left", Side::Left, "Right", Side::Right);
    using CL = CoreMessageLevel;
    // The warning level is spelt "Warn"; "Warning" is not among the names passed.
    YQTypeRegEnum(207, "Critical", CL::Critical, "Error", CL::Error, "Warn", CL::Warn, "Info",
                  CL::Info, "Debug", CL::Debug, "Trace", CL::Trace);
}

} // namespace yq
