#include "Core/Asset/AssetLink.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/CoreTypeOps.h"
#include "Core/XFile.h"
#include "Core/XNode.h"

#include <vector>

namespace yq {

AssetLink::AssetLink(std::shared_ptr<Asset> a) : asset(std::move(a)) {
    if (asset) {
        id = asset->id;
        assetType = asset->type;
    }
}

void AssetLink::Clear() {
    asset.reset();
    id = Guid();
    assetType = 0;
}

AssetLink& AssetLink::Refresh() {
    if (asset && !asset->deleted)
        return *this;
    asset.reset();
    if (!id.IsNil())
        asset = Assets::FindAsset(id);
    return *this;
}

AssetLink& AssetLink::Refresh(bool server) {
    if (asset) {
        const AssetSource* s = asset->GetSource();
        const bool serves = s && (server ? s->serverSide : s->clientSide);
        if (!serves || asset->deleted)
            asset.reset();
    }
    if (!asset && !id.IsNil())
        asset = Assets::FindAssetOnSide(id, server);
    return *this;
}

Asset* AssetLink::GetAsset() { return Refresh().asset.get(); }

Asset* AssetLink::GetAsset(bool server) { return Refresh(server).asset.get(); }

std::shared_ptr<Asset> AssetLink::Resolve(bool onServer) {
    Refresh(onServer);
    return asset;
}

bool AssetLink::IsMissing() { return !id.IsNil() && GetAsset() == nullptr; }

void AssetLink::XFileWrite(XFile& out) const {
    out.SaveTypeVer(YQNativeType<AssetLink>::id, 2);
    yq::XFileWrite(out, id);
    out.Save<uint16_t>(assetType);
}

void AssetLink::XFileRead(XFile& in) {
    const uint16_t version = in.LoadTypeVer(YQNativeType<AssetLink>::id, 2);
    Guid readId;
    yq::XFileRead(in, readId);
    const auto type = in.Load<uint16_t>();
    if (version < 2) (void)in.LoadString(); // older records carried a text after the type
    asset.reset();
    id = readId;
    assetType = type;
}

void AssetLink::XSer(XNode& node) {
    if (node.readMode) {
        if (XNode* c = node.FindChild("id")) id = Guid::FromString(c->AsString());
        if (XNode* c = node.FindChild("type")) assetType = YQTypeFindByName(c->AsString());
        asset.reset();
    } else {
        node.AddChild("id")->SetString(id.ToString());
        node.AddChild("type")->SetString(YQTypeGetName(assetType));
    }
}

void AssetLinkSet::Add(const AssetLink& link) {
    if (!link.id.IsNil()) byId_.emplace(link.id, link);
}

namespace {

AssetLink* LinkAt(void* p) { return static_cast<AssetLink*>(p); }
const AssetLink* LinkAt(const void* p) { return static_cast<const AssetLink*>(p); }

void LinkConstruct(YQAny& target, const YQTypeInfo&) { target.SetHeapPtr(new AssetLink()); }
void LinkDestroy(void* p) { delete LinkAt(p); }
void LinkCopy(YQAny& target, const void* src) { target.SetHeapPtr(new AssetLink(*LinkAt(src))); }
void LinkWrite(const void* p, XFile& out) { LinkAt(p)->XFileWrite(out); }
void LinkRead(YQAny& target, XFile& in) {
    auto link = std::make_unique<AssetLink>();
    link->XFileRead(in);
    target.SetHeapPtr(link.release());
}
void LinkSer(XNode& node, void* p) { LinkAt(p)->XSer(node); }
void LinkCollect(const void* p, AssetLinkSet& links) { links.Add(*LinkAt(p)); }

// BufAssetLink: a plain array of links. XNode: one child "v" per link on writing;
// on reading the array is emptied and one link is read from every child in order,
// whatever its name - except a child "type", which a tree read from JSON holds for
// the value's type attribute.
using LinkBuffer = std::vector<AssetLink>;
LinkBuffer* BufferAt(void* p) { return static_cast<LinkBuffer*>(p); }
const LinkBuffer* BufferAt(const void* p) { return static_cast<const LinkBuffer*>(p); }

void BufferConstruct(YQAny& target, const YQTypeInfo&) { target.SetHeapPtr(new LinkBuffer()); }
void BufferDestroy(void* p) { delete BufferAt(p); }
void BufferCopy(YQAny& target, const void* src) { target.SetHeapPtr(new LinkBuffer(*BufferAt(src))); }
void BufferSer(XNode& node, void* p) {
    LinkBuffer& links = *BufferAt(p);
    if (node.readMode) {
        links.clear();
        for (size_t i = 0; i < node.ChildCount(); ++i) {
            XNode* c = node.Child(i);
            if (c->name == "type") continue;
            c->readMode = 1; // a tree built in memory and read back has write-mode children
            links.emplace_back().XSer(*c);
        }
    } else {
        for (AssetLink& link : links) {
            XNode* c = node.AddValueChild();
            c->readMode = 0;
            link.XSer(*c);
        }
    }
}
void BufferCollect(const void* p, AssetLinkSet& set) {
    for (const AssetLink& link : *BufferAt(p)) LinkCollect(&link, set);
}

} // namespace

void RegisterAssetLinkType() {
    if (YQTypeInfo* existing = YQTypeGetInfo(YQNativeType<AssetLink>::id); existing && existing->IsRegistered()) return;
    YQTypeInfo& t = coretypes::Claim(YQNativeType<AssetLink>::id, YQTypeTagOf<AssetLink>(), YQTypeStorageValue);
    t.construct = &LinkConstruct;
    t.destroy = &LinkDestroy;
    t.copy = &LinkCopy;
    t.xfileWrite = &LinkWrite;
    t.xfileRead = &LinkRead;
    t.xnodeSer = &LinkSer;
    t.collectAssetLinks = &LinkCollect;

    // No binary form and no Lua conversion for the array.
    YQTypeInfo& b = coretypes::Claim(YQNativeType<std::vector<AssetLink>>::id, YQTypeTagOf<std::vector<AssetLink>>(), YQTypeStorageValue);
    b.construct = &BufferConstruct;
    b.destroy = &BufferDestroy;
    b.copy = &BufferCopy;
    b.xnodeSer = &BufferSer;
    b.collectAssetLinks = &BufferCollect;
}

} // namespace yq
