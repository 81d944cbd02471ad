// Fuzz target: render resources as tessaries bring them - DDS files uploaded
// straight into textures (every creation must carry exactly the bytes its
// description implies, never read past the file), binary samplers (which may only
// throw the XFile errors) and the keyed forms of textures, texture arrays,
// light-probe, normals and skybox textures and materials from XML or JSON (written
// and read again). Creations go to a recording stand-in of the front end.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/RenderResourceTypes.h"
#include "Studio/App/RegisterTypes.h"

#include "FuzzRenderSupport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;
using namespace yq::render;

// Accepts what a front end accepts and traps on a creation whose data does not
// match its normalised description.
class RecordingContext final : public ResourceContext {
public:
    ResourceHandle Make() {
        const std::uint64_t id = MakeSlotId(next_++, 1);
        return ResourceHandle(id, next_, slots_);
    }
    ResourceHandle CreateSampler(SamplerCreateRecord) override { return Make(); }
    ResourceHandle CreateTexture(TextureCreateRecord r) override {
        NormalizedTextureDescription norm;
        if (!TextureDescription::Normalize(r.desc, r.dataFormat, !r.data.empty(), r.generateMips, &norm))
            return {};
        if (!r.data.empty() && r.data.size() != norm.dataBytes)
            __builtin_trap();
        last_ = r.desc;
        return Make();
    }
    bool UpdateTexture(const ResourceHandle&, const TextureUploadRegion&, PixelFormat, const void*, std::uint32_t,
                       std::uint32_t) override {
        return true;
    }
    bool GenerateMipmaps(const ResourceHandle&) override { return true; }
    bool IsPixelFormatSupported(PixelFormat) const override { return true; }
    bool GetTextureDesc(const ResourceHandle&, TextureInfo& out) const override {
        out.desc = last_;
        return true;
    }
    bool GetSamplerDesc(const ResourceHandle&, SamplerParams& out) const override {
        out = SamplerParams{};
        return true;
    }

private:
    std::shared_ptr<fuzz_render::OpenSlots> slots_ = std::make_shared<fuzz_render::OpenSlots>();
    std::uint32_t next_ = 0;
    TextureDesc last_;
};

void DDS(const uint8_t* data, size_t size) {
    RecordingContext context;
    ScopedResourceContext scope(&context);
    auto asset = std::make_shared<Asset>();
    asset->id = Guid(1, 2);
    asset->type = 130;
    asset->extension = "dds";
    asset->fileData.assign(reinterpret_cast<const char*>(data), size);
    Texture texture;
    texture.imageLink = AssetLink(asset);
    (void)texture.GetResource();
    (void)texture.GetSize();
}

void SamplerBinary(const uint8_t* data, size_t size) {
    XFile in(data, size);
    Sampler sampler;
    try {
        sampler.XFileRead(in);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile out;
    sampler.XFileWrite(out);
    XFile again(out.Data());
    Sampler copy;
    copy.XFileRead(again); // a written sampler always reads: a throw is a finding
    if (!(copy.params == sampler.params) && copy.params.maxAnisotropy == copy.params.maxAnisotropy)
        __builtin_trap();
}

template <class T>
void Keyed(XNode& node) {
    T value;
    value.XSer(node);
    XNode out;
    out.Clear(false);
    value.XSer(out);
    AssetLinkSet links;
    value.CollectAssetLinks(links);
}

void KeyedAll(const uint8_t* data, size_t size, bool json) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode doc;
    if (!(json ? doc.LoadJSONFileStr(text, "fuzz.json") : doc.LoadXMLFileStr(text, "fuzz.xml")))
        return;
    XNode* node = doc.GetRoot();
    if (!node)
        return;
    Keyed<Texture>(*node);
    Keyed<LightProbeTexture>(*node);
    Keyed<HUNormalsTexture>(*node);
    Keyed<SkyboxTexture>(*node);
    Keyed<Material>(*node);
    // An array read from the input builds itself against the recording front end
    // (its layer images resolve to nothing here).
    RecordingContext context;
    ScopedResourceContext scope(&context);
    TextureArray array;
    array.XSer(*node);
    (void)array.GetMemoryUsage();
    (void)array.GetResource();
    XNode out;
    out.Clear(false);
    array.XSer(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0)
        return 0;
    switch (data[0] % 4) {
    case 0: DDS(data + 1, size - 1); break;
    case 1: SamplerBinary(data + 1, size - 1); break;
    case 2: KeyedAll(data + 1, size - 1, false); break;
    case 3: KeyedAll(data + 1, size - 1, true); break;
    }
    return 0;
}
