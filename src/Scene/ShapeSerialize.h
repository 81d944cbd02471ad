#pragma once
// The stored forms of the shapes: the binary XFile record of each kind (a u16 tag equal
// to the type id, a u16 version, then the fields back to back) and its keyed XNode form
// (one two-way function per kind), plus the registration of the six type records
// (715 to 720) with these forms and their Lua slots.
//
// Binary readers accept versions 0 and 1 and throw "XFile: File data load failed." for
// short input, "XFile: LoadTypeVer: Serializable type mismatch." / "... version
// mismatch." for a wrong header. A point or plane count is checked against the bytes
// that remain and against kMaxShapeElements before anything is sized by it.

#include "Scene/Shape.h"

#include <cstdint>
#include <memory>

namespace yq {
class XFile;
class XNode;
} // namespace yq

namespace yq::scene {

inline constexpr std::uint16_t kShapeRecordVersion = 1;

void XFileWrite(XFile& out, const BoxShape& s);
void XFileWrite(XFile& out, const SphereShape& s);
void XFileWrite(XFile& out, const CapsuleShape& s);
void XFileWrite(XFile& out, const CylinderShape& s);
void XFileWrite(XFile& out, const PolygonShape& s);
void XFileWrite(XFile& out, const PolyhedronShape& s);
// Writes the record of whichever kind the shape is.
void XFileWriteShape(XFile& out, const Shape& s);

// Each reads one record into a new shape of its kind (defaults for what the record
// leaves out) or throws; nothing is returned on failure.
std::shared_ptr<BoxShape> XFileReadBox(XFile& in);
std::shared_ptr<SphereShape> XFileReadSphere(XFile& in);
std::shared_ptr<CapsuleShape> XFileReadCapsule(XFile& in);
std::shared_ptr<CylinderShape> XFileReadCylinder(XFile& in);
std::shared_ptr<PolygonShape> XFileReadPolygon(XFile& in);
std::shared_ptr<PolyhedronShape> XFileReadPolyhedron(XFile& in);
// The reader of a kind by its type id; null for an id outside 715 to 720.
ShapePtr XFileReadShape(XFile& in, std::uint16_t typeId);

// Two-way: write mode adds the keys, read mode looks them up (missing keys keep the
// fields, except the emptied point and plane lists and the absent second radius).
void XSer(XNode& node, BoxShape& s);
void XSer(XNode& node, SphereShape& s);
void XSer(XNode& node, CapsuleShape& s);
void XSer(XNode& node, CylinderShape& s);
void XSer(XNode& node, PolygonShape& s);
void XSer(XNode& node, PolyhedronShape& s);

// Registers the type records 715 to 720 as shared shape handles with the binary and
// keyed forms above and the Lua slots (a value holding no shape is written as a default
// shape of its kind, so readers stay in step). Called once by the type registration.
void RegisterShapeTypes();

} // namespace yq::scene
