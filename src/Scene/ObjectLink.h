#pragma once
// ObjectLink: a value that names a scene object by its id and, once resolved, holds the
// object. The id is what travels (files, messages, script variables); the object is
// found again in the scene where the value is used. Copies share the object.
//
// Stored forms: XFile u16 615, u16 1, the id (16 bytes); XNode child "id" with the id's
// text form. The object reference is never stored.

#include "Core/Guid.h"

#include <memory>

namespace yq {
class XFile;
class XNode;
} // namespace yq

namespace yq::scene {

class Object;
class Scene;

class ObjectLink {
public:
    ObjectLink() = default;
    // A link to the object; an object without an id is given a fresh one first.
    explicit ObjectLink(const std::shared_ptr<Object>& object);

    // Looks the id up once: nothing happens when the object is already set, the id is
    // zero or there is no scene.
    ObjectLink& Resolve(const Scene* scene);

    const std::shared_ptr<Object>& GetObject() const { return mObject; }
    const Guid& GetId() const { return mId; }

    void XFileWrite(XFile& out) const;
    // Throws the XFile texts on a short record, another tag or a version above 1; only
    // the id is read.
    void XFileRead(XFile& in);
    void XSer(XNode& node);

private:
    std::shared_ptr<Object> mObject;
    Guid mId;
};

} // namespace yq::scene
