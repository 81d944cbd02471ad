// The shared-reference core types (storage kind 1): the value is a std::shared_ptr
// to the object, so copies of a YQAny share one object.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetList.h"
#include "Core/CommandLine.h"
#include "Core/CoreTypeOps.h"
#include "Core/CoreTypes.h"
#include "Core/Image/Image.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/UI/Gamepad.h"
#include "Core/UI/Input.h"
#include "Core/XFile.h"
#include "Core/XNode.h"

#include <memory>
#include <string>
#include <vector>
#include <type_traits>
#include <unordered_set>

namespace yq::coretypes {

namespace {

// ---- shared-reference family (storage kind 1) -----------------------------------------

using SharedHolder = std::shared_ptr<void>;

void SharedDestroy(void* p) { delete static_cast<SharedHolder*>(p); }
void SharedCopy(YQAny& target, const void* src) {
    target.SetHeapPtr(new SharedHolder(*static_cast<const SharedHolder*>(src)));
}
void WriteNothing(const void*, XFile&) {}
void SerNothing(XNode&, void*) {}

// The default object of a shared type. A gamepad bound to no device has instance id 0.
template <class T>
std::shared_ptr<T> MakeDefault() {
    if constexpr (std::is_same_v<T, Gamepad>) return std::make_shared<Gamepad>(0u);
    else return std::make_shared<T>();
}

template <class T>
void SharedConstruct(YQAny& target, const YQTypeInfo&) {
    target.SetHeapPtr(new SharedHolder(MakeDefault<T>()));
}

// Objects without a binary form: reading builds a fresh default object and consumes
// nothing, writing leaves only the type id.
template <class T>
void SharedReadDefault(YQAny& target, XFile&) {
    target.SetHeapPtr(new SharedHolder(MakeDefault<T>()));
}

template <class T>
YQTypeInfo& RegisterShared() {
    YQTypeInfo& t = Claim(YQNativeType<T>::id, YQTypeTagOf<T>(), YQTypeStorageShared);
    t.construct = &SharedConstruct<T>;
    t.destroy = &SharedDestroy;
    t.copy = &SharedCopy;
    return t;
}

// A default-constructible shared object whose content never reaches a file: only its
// type id is written, and reading gives a fresh default object.
template <class T>
void RegisterSharedWithoutContent() {
    YQTypeInfo& t = RegisterShared<T>();
    t.xfileWrite = &WriteNothing;
    t.xfileRead = &SharedReadDefault<T>;
    t.xnodeSer = &SerNothing;
}

ConfigMapBasic* MapAt(const void* loc) {
    return loc ? static_cast<ConfigMapBasic*>(static_cast<const SharedHolder*>(loc)->get()) : nullptr;
}

void ConfigMapWrite(const void* loc, XFile& out) {
    if (const ConfigMapBasic* m = MapAt(loc)) m->XFileWrite(out);
}
void ConfigMapRead(YQAny& target, XFile& in) {
    auto map = std::make_shared<ConfigMapBasic>();
    map->XFileRead(in);
    target.SetHeapPtr(new SharedHolder(std::move(map)));
}
void ConfigMapSer(XNode& node, void* loc) {
    if (ConfigMapBasic* m = MapAt(loc)) m->XSer(node);
}
int64_t ConfigMapMemory(const void* loc) {
    const ConfigMapBasic* m = MapAt(loc);
    return m ? m->GetMemoryUsage() : 0;
}

int64_t ImageMemory(const void* loc) {
    const auto* holder = static_cast<const SharedHolder*>(loc);
    return holder && *holder ? int64_t(static_cast<const Image*>(holder->get())->GetDataSize()) : 0;
}

// Loaded file contents of assets: BinData (141) holds a shared byte vector, FontFile
// (142), AudioFile (502) and ShaderFile (1016) a shared byte string. Made by the asset
// code only, without binary or XNode form. Their memory is the buffer's capacity plus the
// object that owns it, as a map counts its own object too.
template <uint16_t Id>
struct FileContentTag {};
template <class Buffer>
int64_t BufferMemory(const void* loc) {
    const auto* holder = static_cast<const SharedHolder*>(loc);
    if (holder == nullptr || !*holder)
        return 0;
    return int64_t(static_cast<const Buffer*>(holder->get())->capacity() + sizeof(Buffer));
}
int64_t ByteVectorMemory(const void* loc) { return BufferMemory<std::vector<uint8_t>>(loc); }
int64_t ByteStringMemory(const void* loc) { return BufferMemory<std::string>(loc); }
template <uint16_t Id>
void RegisterFileContent(YQTypeGetMemoryUsageFn memory) {
    YQTypeInfo& t = Claim(Id, YQTypeTagOf<FileContentTag<Id>>(), YQTypeStorageShared);
    t.destroy = &SharedDestroy;
    t.copy = &SharedCopy;
    t.getMemoryUsage = memory;
}

// The asset list (150): a default object is an empty list; no binary content, and the
// list's own node form.
constexpr uint16_t kAssetListType = YQNativeType<AssetList>::id;

void AssetListSer(XNode& node, void* loc) {
    auto* list = loc ? static_cast<AssetList*>(static_cast<SharedHolder*>(loc)->get()) : nullptr;
    if (list != nullptr)
        list->XSer(node);
}

void RegisterAssetList() {
    YQTypeInfo& t = Claim(kAssetListType, YQTypeTagOf<AssetList>(), YQTypeStorageShared);
    t.construct = &SharedConstruct<AssetList>;
    t.destroy = &SharedDestroy;
    t.copy = &SharedCopy;
    t.xfileWrite = &WriteNothing;
    t.xfileRead = &SharedReadDefault<AssetList>;
    t.xnodeSer = &AssetListSer;
}

} // namespace

void RegisterCoreSharedTypes() {
    RegisterFileContent<141>(&ByteVectorMemory);
    RegisterFileContent<142>(&ByteStringMemory);
    RegisterFileContent<502>(&ByteStringMemory);
    RegisterFileContent<1016>(&ByteStringMemory);
    RegisterSharedWithoutContent<Asset>();
    // An asset value stands for the links of what the asset holds (loading it first), so
    // gathering a scene's dependencies reaches through assets kept in its values. A value
    // that holds its own asset (a script keeping itself in its variables) would recurse
    // without end, and assets reached along several paths would be walked once a path:
    // one walk visits each asset once, and nesting stops at the depth the value readers
    // accept.
    YQTypeGetInfo(YQNativeType<Asset>::id)->collectAssetLinks = [](const void* loc, AssetLinkSet& links) {
        thread_local int depth = 0;
        thread_local std::unordered_set<const Asset*>* visited = nullptr;
        const auto* holder = static_cast<const SharedHolder*>(loc);
        if (holder == nullptr || !*holder || depth >= kYQMaxNesting)
            return;
        auto* asset = static_cast<Asset*>(holder->get());
        std::unordered_set<const Asset*> walk;
        if (depth == 0)
            visited = &walk;
        if (!visited->insert(asset).second)
            return;
        ++depth;
        struct Leave {
            ~Leave() {
                if (--depth == 0)
                    visited = nullptr;
            }
        } leave;
        asset->CollectAssetRefs(links);
    };
    RegisterSharedWithoutContent<CommandLine>();
    RegisterSharedWithoutContent<Input>();
    RegisterSharedWithoutContent<Gamepad>();
    RegisterAssetList();
    YQTypeInfo& t = RegisterShared<ConfigMapBasic>();
    t.xfileWrite = &ConfigMapWrite;
    t.xfileRead = &ConfigMapRead;
    t.xnodeSer = &ConfigMapSer;
    t.getMemoryUsage = &ConfigMapMemory;
    // Loaded resources: made by their owners only (no construct, so YQAny::Init
    // gives an empty value) and without a binary or XNode form.
    YQTypeInfo& image = Claim(YQNativeType<Image>::id, YQTypeTagOf<Image>(), YQTypeStorageShared);
    image.destroy = &SharedDestroy;
    image.copy = &SharedCopy;
    image.getMemoryUsage = &ImageMemory;
}

} // namespace yq::coretypes
