#pragma once
// Prefab (type 617): the object tree of a prefab asset and its binary snapshot. Every
// instance is read from the snapshot, so instances never share state with the prefab's
// own tree or with each other. The snapshot is made on first use and again whenever
// the tree form is read.
//
// Stored form: the tree form only, the object under the child "Obj". A prefab without
// an object writes nothing.

#include "Scene/Object.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace yq {
class Asset;
class XNode;
} // namespace yq

namespace yq::scene {

class Prefab {
public:
    Prefab() = default;
    explicit Prefab(Object::Ptr object) : mObject(std::move(object)) {}

    const Object::Ptr& GetObject() const { return mObject; }
    // A new tree drops the snapshot of the old one.
    void SetObject(Object::Ptr object);
    bool HasContent() const { return mObject != nullptr; }

    // Rewrites the snapshot from the object (with components and children). Throws what
    // the object's writer throws (a tree nested too deep).
    void TakeSnapshot();
    const std::string& GetSnapshot() const { return mSnapshot; }

    // A new object read from the snapshot (made first when empty): unlinked, outside
    // every scene, ids as stored. Empty without an object, or when the snapshot cannot
    // be made or read (logged).
    Object::Ptr Instantiate();
    // Reads the snapshot (made first when empty) into `object`: name, flags, id, prefab
    // link, transform, components and children. False without an object or when the
    // read fails (logged; the object then holds what was read before the fault).
    bool InstantiateInto(Object& object);

    std::size_t GetMemoryUsage() const;

    // Read mode makes a new object from the child "Obj" and rebuilds the snapshot; a
    // missing or unreadable child leaves the prefab empty.
    void XSer(XNode& node);

private:
    Object::Ptr mObject;
    std::string mSnapshot;
};

inline constexpr std::uint16_t kPrefabTypeId = 617;

// The prefab an asset holds: its value is loaded on demand; empty when the asset is
// missing, deleted, of another type or its value is no prefab.
std::shared_ptr<Prefab> PrefabOfAsset(Asset* asset);

} // namespace yq::scene
