#pragma once
// The application's types in the type registry: scene, physics, audio, render
// resources, the YQ table, the server and the client. Part of the program's type
// registration (Studio/App/RegisterTypes.h), which calls the two halves around the UI's
// own types.

#include "Studio/App/YQ.h"

namespace yq::studio {

// ObjectLink to Audio, in registration order (the script variable types among them).
void RegisterAppTypesBeforeUI();
// Texture to Client, in registration order; ends with CompleteAppTypeSlots.
void RegisterAppTypesAfterUI();
// Fills the operation slots the owners' registrations leave empty: Lua transfer of
// every application type (shared objects and plain values), asset references and
// memory where the class answers them, and the stored forms of the settings store,
// the script and mesh components and materials.
void CompleteAppTypeSlots();

} // namespace yq::studio
