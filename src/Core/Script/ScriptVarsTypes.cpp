// Type records of the script variable types (ids 618, 619, 620): shared objects whose
// engine values hold a std::shared_ptr<void> to the object.

#include "Core/CoreTypeOps.h"
#include "Core/Script/ScriptVars.h"
#include "Core/Script/ScriptVarsDetail.h"
#include "Core/XFile.h"
#include "Core/XNode.h"

namespace yq::scene {

namespace {

using SharedHolder = std::shared_ptr<void>;

// The cast from void is unchecked: T must be the type whose record the storage belongs to. Null
// comes back for missing storage and for a holder without an object.
template <class T>
T* ObjectAt(const void* storage) {
    return storage ? static_cast<T*>(static_cast<const SharedHolder*>(storage)->get()) : nullptr;
}

template <class T>
void Construct(YQAny& target, const YQTypeInfo&) {
    target.SetHeapPtr(new SharedHolder(std::make_shared<T>()));
}
// Needs no type parameter, because a shared_ptr<void> made from make_shared<T> remembers how to
// destroy its T.
void Destroy(void* storage) { delete static_cast<SharedHolder*>(storage); }
// Copies the holder, not the object: both engine values then refer to the same table, list or
// enum, and a change made through one shows in the other.
void Copy(YQAny& target, const void* storage) {
    target.SetHeapPtr(new SharedHolder(*static_cast<const SharedHolder*>(storage)));
}
template <class T>
void Write(const void* storage, XFile& out) {
    if (T* o = ObjectAt<T>(storage)) o->XFileWrite(out);
}
template <class T>
void Read(YQAny& target, XFile& in) {
    auto object = std::make_shared<T>();
    object->XFileRead(in); // on failure the destination stays empty
    target.SetHeapPtr(new SharedHolder(std::move(object)));
}
template <class T>
void Ser(XNode& node, void* storage) {
    if (T* o = ObjectAt<T>(storage)) o->XSer(node);
}
template <class T>
void Collect(const void* storage, AssetLinkSet& links) {
    if (T* o = ObjectAt<T>(storage)) o->CollectAssetRefs(links);
}
int64_t TableMemory(const void* storage) {
    const VarTable* t = ObjectAt<VarTable>(storage);
    return t ? static_cast<int64_t>(t->MemorySize()) : 0;
}

template <class T>
YQTypeInfo* Register() {
    const uint16_t id = YQNativeType<T>::id;
    // An id that is already registered is left alone, and the null result tells the caller not to
    // set further slots. This makes repeated registration harmless.
    if (YQTypeInfo* existing = YQTypeGetInfo(id); existing && existing->IsRegistered()) return nullptr;
    YQTypeInfo& t = coretypes::Claim(id, YQTypeTagOf<T>(), YQTypeStorageShared);
    t.construct = &Construct<T>;
    t.destroy = &Destroy;
    t.copy = &Copy;
    t.xfileWrite = &Write<T>;
    t.xfileRead = &Read<T>;
    t.xnodeSer = &Ser<T>;
    // Chooses the slots by t.id, so it must come after Claim.
    detail::InstallLuaSlots(t);
    return &t;
}

} // namespace

void RegisterScriptVarTypes() {
    if (YQTypeInfo* t = Register<VarTable>()) {
        t->collectAssetLinks = &Collect<VarTable>;
        t->getMemoryUsage = &TableMemory;
    }
    if (YQTypeInfo* t = Register<VarList>()) t->collectAssetLinks = &Collect<VarList>;
    // An enum holds only text, so no asset link slot is set for it.
    Register<VarEnum>();
}

} // namespace yq::scene
