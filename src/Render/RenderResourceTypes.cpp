// The registry slots of the render resources: each type's keyed form, binary form
// where it has one, memory count, referenced assets and Lua transfer.

#include "Render/RenderResourceTypes.h"

#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypeOps.h"
#include "Core/Thread/Logging.h"
#include "Core/Script/CoreTypesLua.h"
#include "Core/XFile.h"
#include "Core/YQTypeHandles.h"

#include <memory>

namespace yq::render {

namespace {

using typeops::HandleObject;

// Accepts an entry only when its own id equals the one asked for. Otherwise the answer is null and
// the caller skips the type, so no other type's slots are overwritten.
YQTypeInfo* Slots(std::uint16_t id) {
    YQTypeInfo* t = YQTypeGetInfo(id);
    return t && t->id == id ? t : nullptr;
}

// T is fixed at compile time, so the lambda captures nothing and fits a plain slot. When
// HandleObject finds no object, the node is left untouched.
template <class T>
void KeyedForm(YQTypeInfo& t) {
    t.xnodeSer = [](XNode& node, void* storage) {
        if (T* object = HandleObject<T>(storage))
            object->XSer(node);
    };
}

template <class T>
void AssetLinks(YQTypeInfo& t) {
    t.collectAssetLinks = [](const void* storage, AssetLinkSet& links) {
        if (T* object = HandleObject<T>(storage))
            object->CollectAssetLinks(links);
    };
}

template <class T>
void LuaTransfer(YQTypeInfo& t) {
    t.pushToLua = &luaops::PushShared<T>;
    t.fromLua = &luaops::SharedFromLua<T>;
}

} // namespace

// The two checks are independent: with a size set but no format, the size is still taken over and
// only the format is reported.
void VArezedTextureArray::OnBeforeCreate() {
    if (mPreferedPixelFormat == PixelFormat::Unknown)
        YQ_LOG_ERROR("you have to set VArezedTextureArray::mPreferedPixelFormat before using it");
    else
        pixelFormat = mPreferedPixelFormat;
    // Only three zeros count as unset; {256, 0, 0} would be copied as it is.
    if (mPreferedDimensions.x == 0 && mPreferedDimensions.y == 0 && mPreferedDimensions.z == 0)
        YQ_LOG_ERROR("you have to set VArezedTextureArray::mPreferedDimensions before using it");
    else
        dimensions = mPreferedDimensions;
}

// Every block stands alone, so a type that Slots does not find is passed over and the later ones
// are still filled. The blocks only assign slots, so a second run stores the same functions again.
void RegisterRenderResourceForms() {
    if (YQTypeInfo* t = Slots(kSamplerType)) {
        KeyedForm<Sampler>(*t);
        t->xfileWrite = [](const void* storage, XFile& out) {
            if (const Sampler* s = HandleObject<Sampler>(storage))
                s->XFileWrite(out);
        };
        // A new sampler with its defaults, then the record; a failed read throws
        // before the value is stored.
        t->xfileRead = [](YQAny& target, XFile& in) {
            auto sampler = std::make_shared<Sampler>();
            sampler->XFileRead(in);
            // The stored value is itself a shared_ptr<void> on the heap. Converting from
            // shared_ptr<Sampler> keeps the Sampler deleter in the control block, so the object is
            // still destroyed as a Sampler although its type is erased.
            target.SetHeapPtr(new std::shared_ptr<void>(std::move(sampler)));
        };
    }
    if (YQTypeInfo* t = Slots(kTextureType)) {
        KeyedForm<Texture>(*t);
        AssetLinks<Texture>(*t);
        // The slot reports a signed 64-bit count; a handle without an object counts as 0 bytes.
        t->getMemoryUsage = [](const void* storage) -> std::int64_t {
            const Texture* texture = HandleObject<Texture>(storage);
            return texture ? std::int64_t(texture->GetMemoryUsage()) : 0;
        };
        LuaTransfer<Texture>(*t);
    }
    if (YQTypeInfo* t = Slots(kTextureArrayType)) {
        KeyedForm<TextureArray>(*t);
        AssetLinks<TextureArray>(*t);
        t->getMemoryUsage = [](const void* storage) -> std::int64_t {
            const TextureArray* a = HandleObject<TextureArray>(storage);
            return a ? std::int64_t(a->GetMemoryUsage()) : 0;
        };
    }
    // From here on the blocks set no memory slot, so whatever that slot held before stays.
    if (YQTypeInfo* t = Slots(kTextureArrayLayerImageType)) {
        KeyedForm<TextureArrayLayerImage>(*t);
        AssetLinks<TextureArrayLayerImage>(*t);
    }
    if (YQTypeInfo* t = Slots(kLightProbeTextureType)) {
        KeyedForm<LightProbeTexture>(*t);
        AssetLinks<LightProbeTexture>(*t);
    }
    if (YQTypeInfo* t = Slots(kHUNormalsTextureType)) {
        KeyedForm<HUNormalsTexture>(*t);
        AssetLinks<HUNormalsTexture>(*t);
    }
    if (YQTypeInfo* t = Slots(kSkyboxTextureType)) {
        KeyedForm<SkyboxTexture>(*t);
        AssetLinks<SkyboxTexture>(*t);
    }
    if (YQTypeInfo* t = Slots(kSkyAssetType)) {
        KeyedForm<SkyAsset>(*t);
        AssetLinks<SkyAsset>(*t);
    }
    // Material and Texture are the two types here that also register a Lua class, and so the two
    // that get the Lua transfer slots.
    if (YQTypeInfo* t = Slots(kMaterialType)) {
        KeyedForm<Material>(*t);
        AssetLinks<Material>(*t);
        LuaTransfer<Material>(*t);
    }
}

} // namespace yq::render
