#include "Scene/ObjectLink.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

namespace yq::scene {

namespace {
constexpr std::uint16_t kObjectLinkTag = 615;
constexpr std::uint16_t kObjectLinkVersion = 1;
} // namespace

ObjectLink::ObjectLink(const std::shared_ptr<Object>& object) : mObject(object) {
    // GetId gives an object without one a fresh id, outside any registry: the link must
    // be able to find the object again by what it carries.
    if (mObject)
        mId = mObject->GetId();
}

ObjectLink& ObjectLink::Resolve(const Scene* scene) {
    if (mObject || mId.IsNil() || scene == nullptr)
        return *this;
    mObject = scene->GetObjectSharedById(mId);
    return *this;
}

void ObjectLink::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kObjectLinkTag, kObjectLinkVersion);
    yq::XFileWrite(out, mId);
}

void ObjectLink::XFileRead(XFile& in) {
    in.LoadTypeVer(kObjectLinkTag, kObjectLinkVersion);
    yq::XFileRead(in, mId);
}

void ObjectLink::XSer(XNode& node) {
    if (node.readMode) {
        if (XNode* id = node.FindChild("id"))
            mId = Guid::FromString(id->AsString());
        return;
    }
    node.AddChild("id")->SetString(mId.ToString());
}

} // namespace yq::scene
