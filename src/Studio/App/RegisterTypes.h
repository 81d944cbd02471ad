#pragma once
// The program's type registration, kept apart from the shell so that tools reading
// registered values (the fuzz targets among them) run exactly what start-up runs.

namespace yq::studio {

// Registers every engine and application type and enum with the type registry.
// Runs once per process: a second call throws at the first core type ("YQTypeRegType:
// YQType already registered: ..."), as does any id taken before. Nothing is caught
// here; the types before a failing one stay registered.
void RegisterTypes();

// The application's enum types, in their fixed order; the last step of RegisterTypes.
void RegisterEnums();

} // namespace yq::studio
