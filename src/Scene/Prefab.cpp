/*
 * Turns one held object tree into bytes and reads those bytes back to make or fill objects. The
 * tree and the bytes are a pair: replacing the tree clears the bytes, and an empty string makes
 * the next instantiation write them again. Edits made directly to the held tree reach new
 * instances only after another TakeSnapshot. PrefabOfAsset is the way from an asset to this shared
 * state.
 */
#include "Scene/Prefab.h"

#include "Core/Asset/Asset.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQTypeHandles.h"

#include <stdexcept>

namespace yq::scene {

namespace {
constexpr const char* kObjectKey = "Obj";
} // namespace

void Prefab::SetObject(Object::Ptr object) {
    mObject = std::move(object);
    mSnapshot.clear();
}

void Prefab::TakeSnapshot() {
    // Cleared before writing, so a writer that throws leaves no old bytes behind and the next
    // instantiation tries again.
    mSnapshot.clear();
    if (!mObject)
        return;
    XFile out;
    mObject->XSave(out, false);
    mSnapshot = std::move(out.Data());
}

Object::Ptr Prefab::Instantiate() {
    if (!mObject)
        return nullptr;
    try {
        if (mSnapshot.empty())
            TakeSnapshot();
        XFile in(mSnapshot);
        auto object = std::make_shared<Object>();
        object->XLoad(in);
        return object;
    } catch (const std::runtime_error& e) {
        YQ_LOG_ERROR(std::string("Prefab::Instantiate: ") + e.what());
        return nullptr;
    }
}

bool Prefab::InstantiateInto(Object& object) {
    if (!mObject)
        return false;
    try {
        if (mSnapshot.empty())
            TakeSnapshot();
        XFile in(mSnapshot);
        in.SetReadPos(0);
        object.XLoad(in);
        return true;
    } catch (const std::runtime_error& e) {
        YQ_LOG_ERROR(std::string("Prefab::InstantiateInto: ") + e.what());
        return false;
    }
}

std::size_t Prefab::GetMemoryUsage() const {
    return (mObject ? mObject->GetMemoryUsage() : 0) + mSnapshot.size();
}

void Prefab::XSer(XNode& node) {
    if (!node.readMode) {
        if (mObject)
            mObject->XSer(node, kObjectKey);
        return;
    }
    // Both are dropped before the child is looked up; otherwise a node without one would keep the
    // previous content.
    mSnapshot.clear();
    mObject.reset();
    if (node.FindChild(kObjectKey) == nullptr)
        return;
    auto object = std::make_shared<Object>();
    try {
        object->XSer(node, kObjectKey);
        // TakeSnapshot reads mObject, so the tree is installed first and the handler has to take
        // it out again.
        mObject = std::move(object);
        TakeSnapshot();
    } catch (const std::runtime_error& e) {
        // A document too deep or malformed to read leaves no half-read prefab behind.
        YQ_LOG_ERROR(std::string("Prefab::XSer: ") + e.what());
        mObject.reset();
        mSnapshot.clear();
    }
}

std::shared_ptr<Prefab> PrefabOfAsset(Asset* asset) {
    if (asset == nullptr || asset->deleted || asset->type != kPrefabTypeId || !asset->EnsureLoaded())
        return nullptr;
    // Checked again after loading because the static cast below does no type check of its own.
    if (asset->value.GetTypeId() != kPrefabTypeId)
        return nullptr;
    const void* loc = asset->value.ValueLocation();
    if (loc == nullptr)
        return nullptr;
    return std::static_pointer_cast<Prefab>(*static_cast<const typeops::SharedHolder*>(loc));
}

} // namespace yq::scene
