/*
 * Saves and loads shapes in two forms, a compact binary record and a keyed node tree, and connects
 * both, along with the Lua conversions, to the engine's type records. RegisterShapeTypes installs
 * the slot functions; each slot unwraps the shared shape from its holder and passes it to the
 * overload for its kind. The binary form has separate write and read functions that must handle
 * the same fields in the same order. In the keyed form one XSer function serves both directions,
 * steered by the node's readMode, and finds its fields by name.
 */
#include "Scene/ShapeSerialize.h"

#include "Core/Script/Math/MathSerialize.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQTypeHandles.h"
#include "Scene/ShapeLua.h"

#include <stdexcept>

namespace yq::scene {

namespace {

[[noreturn]] void LoadFailed() { throw std::runtime_error("XFile: File data load failed."); }

// Every record starts with its kind's type id and one version number that all six kinds share, so
// raising the version for one kind raises it for the others too.
void WriteHeader(XFile& out, std::uint16_t tag) { out.SaveTypeVer(tag, kShapeRecordVersion); }

void ReadHeader(XFile& in, std::uint16_t tag) {
    // LoadTypeVer needs two bytes for each half and throws the load failure otherwise.
    in.LoadTypeVer(tag, kShapeRecordVersion);
}

// The second radius is preceded by a presence byte, and the float follows only when that byte is
// 1. ReadSegment depends on this exact layout.
void WriteSegment(XFile& out, const ShapeSegment& s) {
    yq::XFileWrite(out, s.pos1);
    yq::XFileWrite(out, s.pos2);
    out.Save(s.radius1);
    out.Save<std::uint8_t>(s.radius2 ? 1 : 0);
    if (s.radius2)
        out.Save(*s.radius2);
}

void ReadSegment(XFile& in, ShapeSegment& s) {
    yq::XFileRead(in, s.pos1);
    yq::XFileRead(in, s.pos2);
    in.Load(s.radius1);
    const auto present = in.Load<std::uint8_t>();
    // Any nonzero byte counts as present. The reset in the other branch keeps an unset radius
    // distinct from a stored 0.
    if (present != 0)
        s.radius2 = in.Load<float>();
    else
        s.radius2.reset();
}

// A count of elements of `elementSize` bytes each: refused before anything is sized by
// it when the bytes are not there or it exceeds the element cap.
std::uint32_t ReadCount(XFile& in, std::size_t elementSize) {
    const std::uint32_t n = in.Load<std::uint32_t>();
    // The division of labour is cap first, then bytes: 100 elements of 16 bytes need at least 1600
    // bytes left in the file, and exactly 1600 is enough. The product is formed in 64 bits so that
    // it cannot wrap.
    if (n > kMaxShapeElements || static_cast<std::uint64_t>(n) * elementSize > in.Remaining())
        LoadFailed();
    return n;
}

// ---- XNode helpers ----------------------------------------------------------------------

template <class V>
void SerChild(XNode& node, const char* key, V& v) {
    // When a key is missing on reading, v keeps the value it had, so fields absent from the tree
    // stay at the shape's current or default values.
    if (node.readMode) {
        if (XNode* c = node.FindChild(key)) {
            c->readMode = 1; // a tree built in memory and read back has write-mode children
            yq::XSer(*c, v);
        }
    } else {
        XNode* c = node.AddChild(key);
        // The mode is set on the child because the nested XSer looks at the child's flag, not at
        // the parent's.
        c->readMode = 0;
        yq::XSer(*c, v);
    }
}

void SerNumber(XNode& node, const char* key, float& v) {
    if (node.readMode) {
        if (XNode* c = node.FindChild(key))
            v = static_cast<float>(c->AsDouble());
    } else {
        // A double holds every float exactly, so the widening here and the narrowing on reading
        // lose nothing by themselves.
        node.AddChild(key)->SetDouble(v);
    }
}

void SerSegment(XNode& node, ShapeSegment& s) {
    SerChild(node, "Pos", s.pos1);
    SerChild(node, "Pos2", s.pos2);
    SerNumber(node, "Radius", s.radius1);
    // Unlike the other keys, a missing Radius2 has a meaning: the radius is unset. Writing
    // therefore leaves the key out, and reading clears the field instead of keeping its old value.
    if (node.readMode) {
        if (XNode* c = node.FindChild("Radius2"))
            s.radius2 = static_cast<float>(c->AsDouble());
        else
            s.radius2.reset();
    } else if (s.radius2) {
        node.AddChild("Radius2")->SetDouble(*s.radius2);
    }
}

// "Points" / "Sides": one child per element; reading empties the list first and takes
// every child whatever its name, each element starting at zero.
template <class E>
void SerList(XNode& node, const char* key, std::vector<E>& list) {
    if (node.readMode) {
        // The list is cleared before the key is looked up, so a missing key gives an empty list
        // and not the previous one.
        list.clear();
        XNode* c = node.FindChild(key);
        if (!c)
            return;
        // Too many children are not an error here, unlike in ReadCount: elements past the cap are
        // left unread.
        const std::size_t n = std::min<std::size_t>(c->ChildCount(), kMaxShapeElements);
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            XNode* e = c->Child(i);
            e->readMode = 1;
            E v{};
            yq::XSer(*e, v);
            list.push_back(v);
        }
    } else {
        XNode* c = node.AddChild(key);
        c->readMode = 0;
        // Setting the array form before the loop means that an empty list is still written as an
        // array.
        XNode::SetArray(c->value);
        for (E& v : list) {
            XNode* e = c->AddValueChild();
            e->readMode = 0;
            yq::XSer(*e, v);
        }
    }
}

// ---- type record slots ---------------------------------------------------------------------

using typeops::SharedHolder;

// Gives null both for missing storage and for a holder without a shape. The cast to K is unchecked
// and relies on the slot being installed only in K's own type record.
template <class K>
std::shared_ptr<K> HeldShape(const void* storage) {
    if (!storage)
        return nullptr;
    return std::static_pointer_cast<K>(*static_cast<const SharedHolder*>(storage));
}

template <class K>
void SlotWrite(const void* storage, XFile& out) {
    if (auto s = HeldShape<K>(storage))
        XFileWrite(out, *s);
    else
        XFileWrite(out, K()); // a value holding no shape: a default one keeps readers in step
}

template <class K>
void SlotRead(YQAny& target, XFile& in) {
    // The read is complete before target is touched, so a load that throws leaves target as it
    // was. Passing K's own id guarantees that the cast below fits.
    ShapePtr s = XFileReadShape(in, K::kTypeId);
    target.SetHeapPtr(new SharedHolder(std::static_pointer_cast<K>(s)));
}

template <class K>
void SlotSer(XNode& node, void* storage) {
    // The held shape is serialized in place, so reading a tree changes it for everyone who shares
    // it. Without a shape, writing emits a default one and reading does nothing.
    if (auto s = HeldShape<K>(storage)) {
        XSer(node, *s);
    } else if (!node.readMode) {
        K d;
        XSer(node, d);
    }
}

template <class K>
void SlotPush(lua::LuaRef& out, const void* storage, lua_State* L) {
    out = ShapeToLuaObject(HeldShape<K>(storage), L);
}

template <class K>
bool SlotFromLua(YQAny& target, lua::LuaRef object) {
    ShapePtr s;
    try {
        // The conversion reports a wrong value by throwing; here that becomes the same logged
        // mismatch as nil, which converts to an empty pointer.
        s = ShapeFromLuaObject(object);
    } catch (const std::runtime_error&) {
        s = nullptr;
    }
    object.Reset();
    // The kind must match exactly: a Sphere offered to the Box record is refused. The target is
    // reset only after this test, so a refusal leaves its old value in place.
    if (!s || s->GetType() != K::kTypeId)
        return yqlogerr("Type Mismatch - YQTypeFromLuaObjSharedImpl");
    target.Reset();
    target.SetHeapPtr(new SharedHolder(std::static_pointer_cast<K>(s)));
    return true;
}

template <class K>
void Register() {
    // The generic registration comes first and returns the record, whose slots are then replaced
    // with the shape versions.
    YQTypeInfo& t = typeops::RegisterHandle<K>(K::kTypeId, typeops::kBoth);
    t.xfileWrite = &SlotWrite<K>;
    t.xfileRead = &SlotRead<K>;
    t.xnodeSer = &SlotSer<K>;
    t.pushToLua = &SlotPush<K>;
    t.fromLua = &SlotFromLua<K>;
}

// The base (714) names no kind: its values hold a shape of any kind.
void SlotPushAnyKind(lua::LuaRef& out, const void* storage, lua_State* L) {
    // The holder's pointer is cast back to Shape, the type from which SlotFromLuaAnyKind stored
    // it. The two functions must stay a pair.
    ShapePtr s = storage ? std::static_pointer_cast<Shape>(*static_cast<const SharedHolder*>(storage)) : nullptr;
    out = ShapeToLuaObject(s, L);
}

bool SlotFromLuaAnyKind(YQAny& target, lua::LuaRef object) {
    ShapePtr s;
    try {
        s = ShapeFromLuaObject(object);
    } catch (const std::runtime_error&) {
        s = nullptr;
    }
    object.Reset();
    // Any of the six kinds is accepted here, but nil is still refused.
    if (!s)
        return yqlogerr("Type Mismatch - YQTypeFromLuaObjSharedImpl");
    target.Reset();
    target.SetHeapPtr(new SharedHolder(std::static_pointer_cast<void>(s)));
    return true;
}

} // namespace

// ---- binary records ---------------------------------------------------------------------------

void XFileWrite(XFile& out, const BoxShape& s) {
    WriteHeader(out, BoxShape::kTypeId);
    yq::XFileWrite(out, s.pos);
    yq::XFileWrite(out, s.rot);
    yq::XFileWrite(out, s.size);
}

void XFileWrite(XFile& out, const SphereShape& s) {
    WriteHeader(out, SphereShape::kTypeId);
    yq::XFileWrite(out, s.pos);
    out.Save(s.radius);
}

void XFileWrite(XFile& out, const CapsuleShape& s) {
    WriteHeader(out, CapsuleShape::kTypeId);
    WriteSegment(out, s);
    out.Save<std::uint8_t>(s.useShellPositions ? 1 : 0);
}

void XFileWrite(XFile& out, const CylinderShape& s) {
    WriteHeader(out, CylinderShape::kTypeId);
    WriteSegment(out, s);
}

void XFileWrite(XFile& out, const PolygonShape& s) {
    WriteHeader(out, PolygonShape::kTypeId);
    out.Save(static_cast<std::uint32_t>(s.points.size()));
    // The points are written as raw memory, so the in-memory layout of ShapeVec3 is part of the
    // file format. The same holds for ShapePlane in the polyhedron record.
    out.SaveBytes(s.points.data(), s.points.size() * sizeof(ShapeVec3));
}

void XFileWrite(XFile& out, const PolyhedronShape& s) {
    WriteHeader(out, PolyhedronShape::kTypeId);
    yq::XFileWrite(out, s.pos);
    out.Save(static_cast<std::uint32_t>(s.sides.size()));
    out.SaveBytes(s.sides.data(), s.sides.size() * sizeof(ShapePlane));
}

void XFileWriteShape(XFile& out, const Shape& s) {
    // A type id outside the six kinds writes nothing at all, not even a header.
    switch (s.GetType()) {
    case BoxShape::kTypeId: return XFileWrite(out, static_cast<const BoxShape&>(s));
    case SphereShape::kTypeId: return XFileWrite(out, static_cast<const SphereShape&>(s));
    case CapsuleShape::kTypeId: return XFileWrite(out, static_cast<const CapsuleShape&>(s));
    case CylinderShape::kTypeId: return XFileWrite(out, static_cast<const CylinderShape&>(s));
    case PolygonShape::kTypeId: return XFileWrite(out, static_cast<const PolygonShape&>(s));
    case PolyhedronShape::kTypeId: return XFileWrite(out, static_cast<const PolyhedronShape&>(s));
    default: break;
    }
}

std::shared_ptr<BoxShape> XFileReadBox(XFile& in) {
    ReadHeader(in, BoxShape::kTypeId);
    auto s = BoxShape::Make();
    yq::XFileRead(in, s->pos);
    yq::XFileRead(in, s->rot);
    yq::XFileRead(in, s->size);
    return s;
}

std::shared_ptr<SphereShape> XFileReadSphere(XFile& in) {
    ReadHeader(in, SphereShape::kTypeId);
    auto s = SphereShape::Make();
    yq::XFileRead(in, s->pos);
    in.Load(s->radius);
    return s;
}

std::shared_ptr<CapsuleShape> XFileReadCapsule(XFile& in) {
    ReadHeader(in, CapsuleShape::kTypeId);
    auto s = CapsuleShape::Make();
    ReadSegment(in, *s);
    s->useShellPositions = in.Load<std::uint8_t>() != 0;
    return s;
}

std::shared_ptr<CylinderShape> XFileReadCylinder(XFile& in) {
    ReadHeader(in, CylinderShape::kTypeId);
    auto s = CylinderShape::Make();
    ReadSegment(in, *s);
    return s;
}

std::shared_ptr<PolygonShape> XFileReadPolygon(XFile& in) {
    ReadHeader(in, PolygonShape::kTypeId);
    auto s = PolygonShape::Make();
    // The count is checked before the resize, so a damaged file cannot force a large allocation.
    const std::uint32_t n = ReadCount(in, sizeof(ShapeVec3));
    s->points.resize(n);
    in.LoadBytes(s->points.data(), n * sizeof(ShapeVec3));
    return s;
}

std::shared_ptr<PolyhedronShape> XFileReadPolyhedron(XFile& in) {
    ReadHeader(in, PolyhedronShape::kTypeId);
    auto s = PolyhedronShape::Make();
    yq::XFileRead(in, s->pos);
    const std::uint32_t n = ReadCount(in, sizeof(ShapePlane));
    s->sides.resize(n);
    in.LoadBytes(s->sides.data(), n * sizeof(ShapePlane));
    return s;
}

ShapePtr XFileReadShape(XFile& in, std::uint16_t typeId) {
    // The caller has to know the kind in advance. The chosen reader then passes the same id to
    // ReadHeader, and an unknown id returns null without consuming anything from the file.
    switch (typeId) {
    case BoxShape::kTypeId: return XFileReadBox(in);
    case SphereShape::kTypeId: return XFileReadSphere(in);
    case CapsuleShape::kTypeId: return XFileReadCapsule(in);
    case CylinderShape::kTypeId: return XFileReadCylinder(in);
    case PolygonShape::kTypeId: return XFileReadPolygon(in);
    case PolyhedronShape::kTypeId: return XFileReadPolyhedron(in);
    default: return nullptr;
    }
}

// ---- keyed forms --------------------------------------------------------------------------------

void XSer(XNode& node, BoxShape& s) {
    SerChild(node, "Pos", s.pos);
    SerChild(node, "Rot", s.rot);
    SerChild(node, "Size", s.size);
}

void XSer(XNode& node, SphereShape& s) {
    SerChild(node, "Pos", s.pos);
    SerNumber(node, "Radius", s.radius);
}

void XSer(XNode& node, CapsuleShape& s) {
    SerSegment(node, s);
    // A tree without this key leaves the flag as it was.
    if (node.readMode) {
        if (XNode* c = node.FindChild("UseShellPositions"))
            s.useShellPositions = c->AsBool();
    } else {
        node.AddChild("UseShellPositions")->SetBool(s.useShellPositions);
    }
}

void XSer(XNode& node, CylinderShape& s) { SerSegment(node, s); }

void XSer(XNode& node, PolygonShape& s) { SerList(node, "Points", s.points); }

void XSer(XNode& node, PolyhedronShape& s) {
    SerChild(node, "Pos", s.pos);
    SerList(node, "Sides", s.sides);
}

void RegisterShapeTypes() {
    // The base record gets only the two Lua slots here, which accept every kind; the binary and
    // keyed slots are installed for the concrete kinds alone.
    YQTypeInfo& base = typeops::RegisterHeldHandle<Shape>(714);
    base.pushToLua = &SlotPushAnyKind;
    base.fromLua = &SlotFromLuaAnyKind;
    Register<BoxShape>();
    Register<SphereShape>();
    Register<CapsuleShape>();
    Register<CylinderShape>();
    Register<PolygonShape>();
    Register<PolyhedronShape>();
}

} // namespace yq::scene
