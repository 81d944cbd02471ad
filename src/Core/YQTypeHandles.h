#pragma once
// The common operations of handle types in the type registry: a handle value is a
// heap-held shared reference, so copies share the object and the object goes with
// its last reference. Used by every module that registers handle types.

#include "Core/CoreTypeOps.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"

#include <cstdint>
#include <memory>

namespace yq::typeops {

using SharedHolder = std::shared_ptr<void>;

template <class T>
void HandleCreate(YQAny& target, const YQTypeInfo&) {
    target.SetHeapPtr(new SharedHolder(std::make_shared<T>()));
}
inline void HandleDestroy(void* storage) { delete static_cast<SharedHolder*>(storage); }
inline void HandleClone(YQAny& target, const void* storage) {
    target.SetHeapPtr(new SharedHolder(*static_cast<const SharedHolder*>(storage)));
}
// The read slot of a type without a binary form: a new default object, no input used.
template <class T>
void HandleReadDefault(YQAny& target, XFile&) {
    target.SetHeapPtr(new SharedHolder(std::make_shared<T>()));
}
// The object a handle value refers to; null for an empty handle.
template <class T>
T* HandleObject(const void* storage) {
    return storage ? static_cast<T*>(static_cast<const SharedHolder*>(storage)->get()) : nullptr;
}

template <class T>
void ValueCreate(YQAny& target, const YQTypeInfo&) {
    target.SetHeapPtr(new T());
}
template <class T>
void ValueDestroy(void* storage) {
    delete static_cast<T*>(storage);
}
template <class T>
void ValueClone(YQAny& target, const void* storage) {
    target.SetHeapPtr(new T(*static_cast<const T*>(storage)));
}

// The stand-ins of serial forms a type does not have.
inline void WriteNothing(const void*, XFile&) {}
inline void SerNothing(XNode&, void*) {}

// Whether a type has a binary (XFile) and a tree (XNode) form. A type that has one
// keeps that slot for its owner's serialiser; until the owner sets it the slot is
// empty, and a stored value of the type is a read error rather than a guess.
enum Forms : unsigned { kNoForm = 0, kBinary = 1, kTree = 2, kBoth = 3 };

// A handle type with create, destroy and clone, and do-nothing serial slots for the
// forms it lacks.
template <class T>
YQTypeInfo& RegisterHandle(uint16_t id, unsigned forms) {
    YQTypeInfo& t = coretypes::Claim(id, YQTypeTagOf<T>(), YQTypeStorageShared);
    t.construct = &HandleCreate<T>;
    t.destroy = &HandleDestroy;
    t.copy = &HandleClone;
    if (!(forms & kBinary)) {
        t.xfileWrite = &WriteNothing;
        t.xfileRead = &HandleReadDefault<T>;
    }
    if (!(forms & kTree))
        t.xnodeSer = &SerNothing;
    return t;
}

// A handle type that nothing creates or stores: only destroy and clone.
template <class T>
YQTypeInfo& RegisterHeldHandle(uint16_t id) {
    YQTypeInfo& t = coretypes::Claim(id, YQTypeTagOf<T>(), YQTypeStorageShared);
    t.destroy = &HandleDestroy;
    t.copy = &HandleClone;
    return t;
}

// A value type owned by its YQAny: create, destroy and copy.
template <class T>
YQTypeInfo& RegisterValue(uint16_t id) {
    YQTypeInfo& t = coretypes::Claim(id, YQTypeTagOf<T>(), YQTypeStorageValue);
    t.construct = &ValueCreate<T>;
    t.destroy = &ValueDestroy<T>;
    t.copy = &ValueClone<T>;
    return t;
}

} // namespace yq::typeops
