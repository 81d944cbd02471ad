#pragma once
// The pointer shape and the text input of the platform layer (kept apart from the
// event records so that the UI's headers need not carry the whole platform door).

#include <cstdint>

namespace yq::sdl {

// The system's pointer shapes.
enum class SystemCursor : std::uint8_t { Arrow, Text, Crosshair, Hand, Move, SizeNWSE, SizeNESW, SizeNS, SizeWE, No };
// Shows a system pointer shape (each made once, on first use); false when the
// platform could not make it (the pointer is left as it was).
bool SetSystemCursor(SystemCursor cursor);
// The platform's text input (composition and text events) on or off.
void StartTextInput();
void StopTextInput();
bool IsTextInputActive();

} // namespace yq::sdl
