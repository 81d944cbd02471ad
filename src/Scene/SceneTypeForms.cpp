#include "Scene/SceneTypeForms.h"

#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Core/YQTypeHandles.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "Scene/ObjectLink.h"
#include "Scene/Prefab.h"
#include "Scene/Scene.h"
#include "Scene/RigidBody.h"
#include "Scene/Transform.h"
#include "Scene/VoxelApi.h"
#include "Scene/VoxelData.h"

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

// Objects and scenes name their record operations differently from the components.
void WriteObject(const void* loc, XFile& out) {
    if (Object* obj = typeops::HandleObject<Object>(loc))
        obj->XSave(out, false);
}

void ReadObject(YQAny& target, XFile& in) {
    auto obj = std::make_shared<Object>();
    obj->XLoad(in);
    target.SetHeapPtr(new typeops::SharedHolder(std::move(obj)));
}

void SerObject(XNode& node, void* loc) {
    if (Object* obj = typeops::HandleObject<Object>(loc))
        obj->XSerNode(node);
}

void WriteScene(const void* loc, XFile& out) {
    // Writing sets up a missing root, as a scene always has one when written.
    if (Scene* scene = typeops::HandleObject<Scene>(loc))
        scene->XFileWrite(out, false);
}

void ReadScene(YQAny& target, XFile& in) {
    auto scene = std::make_shared<Scene>();
    scene->XFileRead(in);
    target.SetHeapPtr(new typeops::SharedHolder(std::move(scene)));
}

void SerScene(XNode& node, void* loc) {
    if (Scene* scene = typeops::HandleObject<Scene>(loc))
        scene->XSer(node);
}

// Links are plain values: the storage is the link itself.
void WriteLink(const void* loc, XFile& out) {
    if (loc)
        static_cast<const ObjectLink*>(loc)->XFileWrite(out);
}

void ReadLink(YQAny& target, XFile& in) {
    ObjectLink link;
    link.XFileRead(in);
    target.SetHeapPtr(new ObjectLink(std::move(link)));
}

void SerLink(XNode& node, void* loc) {
    if (loc)
        static_cast<ObjectLink*>(loc)->XSer(node);
}

// Prefabs are stored as documents only; their binary slots stay the registry's defaults.
void SerPrefab(XNode& node, void* loc) {
    if (Prefab* prefab = typeops::HandleObject<Prefab>(loc))
        prefab->XSer(node);
}

// Hits are plain values: the storage is the hit itself.
void WriteHit(const void* loc, XFile& out) {
    if (loc)
        static_cast<const Hit*>(loc)->XFileWrite(out);
}

void ReadHit(YQAny& target, XFile& in) {
    Hit hit;
    hit.XFileRead(in);
    target.SetHeapPtr(new Hit(std::move(hit)));
}

void SerHit(XNode& node, void* loc) {
    if (loc)
        static_cast<Hit*>(loc)->XSer(node);
}

void InstallForms(std::uint16_t id, YQTypeXFileWriteFn write, YQTypeXFileReadFn read, YQTypeXNodeSerFn ser) {
    YQTypeInfo* t = YQTypeGetInfo(id);
    if (t == nullptr || !t->IsRegistered())
        return;
    t->xfileWrite = write;
    t->xfileRead = read;
    t->xnodeSer = ser;
}

} // namespace

void InstallSceneRecordForms() {
    Install<Camera>(kCameraTypeId);
    Install<Transform>(kTransformTypeId);
    Install<VoxelData>(kVoxelDataTypeId);
    Install<RigidBody>(kRigidBodyTypeId);
    Install<VoxelDataParams>(kVoxelDataParamsTypeId);
    InstallForms(kHitTypeId, &WriteHit, &ReadHit, &SerHit);
    InstallForms(600, &WriteObject, &ReadObject, &SerObject);
    InstallForms(609, &WriteScene, &ReadScene, &SerScene);
    InstallForms(615, &WriteLink, &ReadLink, &SerLink);
    if (YQTypeInfo* t = YQTypeGetInfo(617); t != nullptr && t->IsRegistered())
        t->xnodeSer = &SerPrefab;
}

} // namespace yq::scene
