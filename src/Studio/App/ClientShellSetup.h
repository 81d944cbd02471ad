#pragma once
// What the application shell hands its client (folders, dispatchers and the shell's
// own operations), built from the process context.

#include "Studio/Client/Client.h"

namespace yq::studio {

class Context;

ClientShell MakeClientShell(Context& context);

} // namespace yq::studio
