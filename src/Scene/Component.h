#pragma once
// Component: the abstract base of everything attached to a scene object (cameras,
// scripts, meshes, voxel data, rigid bodies).
//
// Lifetime: a component holds a strong reference to itself (mSelf) and to its object
// (mObject) from the moment it is added to an object in a scene; ReleaseRefs drops both
// and marks it destroyed for good. After that it lives only while outside references
// (a Lua value, a copy of a list) hold it, and every Lua member but isDestroyed fails.
//
// Stored forms: the base record is u16 tag 700, u16 version 1, the id (16 bytes, XFile
// form of a Guid) and the active byte; every concrete record writes its own tag and
// version, then this record whole, then its own fields. The tree form is the child
// "active" and the attribute "type" (the registered type name).
//
// Lua: the class "Component" (type 700) with the members every component class
// inherits; concrete classes start with ComponentClassRows and name it as base.

#include "Core/Guid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

struct lua_State;

namespace yq {
class XFile;
class XNode;
class AssetLinkSet;
class LuaDocClass;
template <class T>
class LuaClass;
} // namespace yq

namespace yq::scene {

class Object;
class Scene;
class Component;
// What the scene's render pass hands its render-hook components; the pass owns both.
struct SceneDrawItem;
struct SceneRenderContext;

using ObjectIdMap = std::unordered_map<Guid, Object*, GuidHash>;
using ComponentIdMap = std::unordered_map<Guid, Component*, GuidHash>;
using IdRemap = std::unordered_map<Guid, Guid, GuidHash>;

inline constexpr std::uint16_t kComponentTypeId = 700;
inline constexpr std::uint16_t kCameraTypeId = 701;
inline constexpr std::uint16_t kTransformTypeId = 702;
inline constexpr std::uint16_t kScriptTypeId = 703;
inline constexpr std::uint16_t kMeshTypeId = 704;
inline constexpr std::uint16_t kVoxelDataTypeId = 706;
inline constexpr std::uint16_t kRigidBodyTypeId = 710;

class Component {
public:
    Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    virtual ~Component();

    virtual std::uint16_t GetType() const = 0;
    virtual bool IsOnePerObject() const = 0;
    // Pushes a shared reference taken from mSelf as the concrete class (nil when empty).
    virtual void PushToLua(lua_State* L) = 0;
    virtual void ReleaseRefs();
    virtual void OnActiveChanged() {}
    virtual bool Attach();
    virtual void Detach();
    virtual void Start() {}
    virtual void FixedUpdate() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnActivate() {}
    virtual void OnDeactivate() {}
    virtual void RemapIds(const ObjectIdMap& objects, const ComponentIdMap& components, const IdRemap& remap);
    virtual bool AddRenderItem(SceneDrawItem& /*out*/, SceneRenderContext& /*ctx*/) { return false; }
    virtual void PreRender(SceneRenderContext& /*ctx*/) {}
    virtual void Render(SceneRenderContext& /*ctx*/) {}
    virtual void PostRender(SceneRenderContext& /*ctx*/) {}
    virtual void CollectAssetRefs(AssetLinkSet& /*links*/) const {}
    virtual void XSer(XNode& node);
    virtual void XFileWrite(XFile& out) const;
    // Throws "XFile: File data load failed." / "...type mismatch." / "...version
    // mismatch."; fields read before the failure keep their new values.
    virtual void XFileRead(XFile& in);
    virtual std::size_t GetMemoryUsage() const = 0;

    bool IsActive() const { return mActive; }
    void SetActive(bool value);
    bool IsActiveInHierarchy() const;
    Object* GetObject() const { return mObject.get(); }
    std::shared_ptr<Object> GetObjectShared() const { return mObject; }
    Scene* GetScene() const { return mScene; }
    const std::shared_ptr<Component>& GetSelf() const { return mSelf; }
    bool IsAttached() const { return mAttached; }
    bool IsDestroyed() const { return mDestroyed; }
    const Guid& GetId() const { return mId; }
    // Re-registers the component under the new id when it is in a scene.
    void SetId(const Guid& id);
    void AddToIdMap(ObjectIdMap& objects, ComponentIdMap& components);

    // The back-references an object sets when the component joins it (or its scene).
    void BindToObject(const std::shared_ptr<Component>& self, const std::shared_ptr<Object>& object, Scene* scene);

    // The doc record every component class starts from: the name, both sides, the
    // seven documented base properties.
    // The members every component class has: bound by "Component", listed in the record
    // of each component class (ComponentClassRows).
    static void LuaRows(LuaClass<Component>& cls);
    static void LuaReg(lua_State* L);

    // The base record alone (tag 700), shared by every concrete record.
    void XFileWriteBase(XFile& out) const;
    void XFileReadBase(XFile& in);

protected:
    // For components whose attach rules differ from the base's (scripts).
    void SetAttachedFlag(bool value) { mAttached = value; }
    // The Lua property setter's rule for "active" (may refuse with a runtime error).
    friend struct ComponentLua;

private:
    std::shared_ptr<Component> mSelf;
    Guid mId;
    bool mDestroyed = false;
    bool mAttached = false;
    std::shared_ptr<Object> mObject;
    Scene* mScene = nullptr;
    bool mActive = true;
};

// Reads a base record's header (tag 700, version up to 1) and its fields into
// (id, active); throws the XFile texts. For the readers of older records that embed it.
void ReadComponentBaseRecord(XFile& in, Guid& id, bool& active);

} // namespace yq::scene
