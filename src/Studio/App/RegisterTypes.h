#pragma once
// The program's type registration, kept apart from the shell so that tools reading
// registered values (the fuzz targets among them) run exactly what start-up runs.

namespace yq::studio {

// Registers every engine and application type and enum with the type registry; once
// per process (later calls do nothing).
void RegisterTypes();

} // namespace yq::studio
