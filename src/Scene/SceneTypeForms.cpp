#include "Scene/SceneTypeForms.h"

#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Core/YQTypeHandles.h"
#include "Scene/Camera.h"
#include "Scene/Transform.h"

#include <memory>

namespace yq::scene {

namespace {

template <class T>
void WriteHandle(const void* loc, XFile& out) {
    if (const T* obj = typeops::HandleObject<T>(loc))
        obj->XFileWrite(out);
}

// The object is made first and read into, so a failed read leaves no value behind
// (the error propagates before the handle is stored).
template <class T>
void ReadHandle(YQAny& target, XFile& in) {
    auto obj = std::make_shared<T>();
    obj->XFileRead(in);
    target.SetHeapPtr(new typeops::SharedHolder(std::move(obj)));
}

template <class T>
void SerHandle(XNode& node, void* loc) {
    if (T* obj = typeops::HandleObject<T>(loc))
        obj->XSer(node);
}

template <class T>
void Install(std::uint16_t id) {
    YQTypeInfo* t = YQTypeGetInfo(id);
    if (t == nullptr || !t->IsRegistered())
        return;
    t->xfileWrite = &WriteHandle<T>;
    t->xfileRead = &ReadHandle<T>;
    t->xnodeSer = &SerHandle<T>;
}

} // namespace

void InstallSceneRecordForms() {
    Install<Camera>(kCameraTypeId);
    Install<Transform>(kTransformTypeId);
}

} // namespace yq::scene
