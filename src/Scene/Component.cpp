#include "Scene/Component.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQType.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

namespace yq::scene {

Component::Component() : mId(Guid::Generate()) {}

Component::~Component() { Component::ReleaseRefs(); }

void Component::ReleaseRefs() {
    if (mDestroyed)
        return;
    mDestroyed = true;
    // Emptied before the reference goes: a release that frees this component (or its
    // object) must find the fields already empty.
    std::shared_ptr<Component> self = std::move(mSelf);
    mSelf.reset();
    std::shared_ptr<Object> object = std::move(mObject);
    mObject.reset();
    mScene = nullptr;
    object.reset();
    self.reset(); // may free this component: nothing after it touches a member
}

bool Component::Attach() {
    if (mAttached || mDestroyed)
        return false;
    mAttached = true;
    return true;
}

void Component::Detach() {
    if (mAttached && !mDestroyed)
        mAttached = false;
}

void Component::SetActive(bool value) {
    if (value == mActive)
        return;
    mActive = value;
    OnActiveChanged();
}

bool Component::IsActiveInHierarchy() const {
    return mActive && !mDestroyed && mObject && mScene != nullptr && mObject->IsActiveInHierarchy();
}

void Component::SetId(const Guid& id) {
    if (mScene)
        mScene->UnregisterComponentUid(mSelf);
    mId = id;
    if (mScene)
        mScene->RegisterComponentUid(mSelf);
}

void Component::AddToIdMap(ObjectIdMap&, ComponentIdMap& components) {
    if (!mId.IsNil())
        components[mId] = this;
}

void Component::RemapIds(const ObjectIdMap&, const ComponentIdMap&, const IdRemap& remap) {
    if (mId.IsNil())
        return;
    if (auto it = remap.find(mId); it != remap.end())
        mId = it->second;
}

void Component::BindToObject(const std::shared_ptr<Component>& self, const std::shared_ptr<Object>& object,
                             Scene* scene) {
    mSelf = self;
    mObject = object;
    mScene = scene;
}

void Component::XSer(XNode& node) {
    if (node.readMode) {
        if (XNode* active = node.FindChild("active"))
            mActive = active->AsBool();
        return;
    }
    node.AddChild("active")->SetBool(mActive);
    node.SetAttribute("type", YQTypeGetName(GetType()));
}

void Component::XFileWriteBase(XFile& out) const {
    out.SaveTypeVer(kComponentTypeId, 1);
    yq::XFileWrite(out, mId);
    out.Save<uint8_t>(mActive ? 1 : 0);
}

void ReadComponentBaseRecord(XFile& in, Guid& id, bool& active) {
    in.LoadTypeVer(kComponentTypeId, 1); // versions 0 and 1 share the layout
    yq::XFileRead(in, id);
    uint8_t flag = 0;
    in.Load(flag);
    active = flag != 0;
}

void Component::XFileReadBase(XFile& in) {
    in.LoadTypeVer(kComponentTypeId, 1);
    // Straight into the fields: what was read before a failure stays (the id of a
    // record cut after it, say). The scene's id map is not touched here.
    yq::XFileRead(in, mId);
    uint8_t flag = 0;
    in.Load(flag);
    mActive = flag != 0;
}

void Component::XFileWrite(XFile& out) const { XFileWriteBase(out); }

void Component::XFileRead(XFile& in) { XFileReadBase(in); }

} // namespace yq::scene
