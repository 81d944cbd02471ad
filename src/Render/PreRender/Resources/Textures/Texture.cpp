/*
 * Turns images into GPU textures and keeps them current. GetResource drops its handle when the
 * linked asset's revision has moved on, then LoadFromImageLink copies and converts the decoded
 * image and passes it to Update, or hands the raw file to CreateFromDDS. Update writes into a live
 * resource or builds a creation record, whose byte count comes from TextureDescription::Normalize.
 * These paths share `image`, `resource`, `pixelFormat` and `imageRevision`; a link load drops the
 * pixels but keeps the level list, from which GetSize and HasImage answer.
 */
#include "Render/PreRender/Resources/Textures/Texture.h"

#include "Core/Asset/Asset.h"
#include "Core/CoreTypes.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Misc/ImageContainerProbe.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Core/YQType.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/XSerFields.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace yq::render {

namespace {

constexpr std::size_t kDDSHeaderBytes = 128;
constexpr std::size_t kDDSDX10HeaderBytes = 148;

// Copies with memcpy because `at` need not be aligned for a 32-bit read. A field that would run
// past the end reads as 0.
std::uint32_t FileU32(const std::string& b, std::size_t at) {
    if (b.size() < at + 4)
        return 0;
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

SamplerParams DefaultTextureSampler() {
    SamplerParams p;
    p.filtering = TextureFiltering::Linear;
    return p;
}

} // namespace

// Widens the description's format only; the pixels stay as they are and their own format travels
// beside it. An RGB888 image gives desc.format RGBA8888 with dataFormat RGB888.
PixelFormat GetTextureGpuFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::RGB888: return PixelFormat::RGBA8888;
    case PixelFormat::BGR888: return PixelFormat::BGRA8888;
    case PixelFormat::RGB16U: return PixelFormat::RGBA16U;
    case PixelFormat::RGB16f: return PixelFormat::RGBA16f;
    case PixelFormat::RGB32f: return PixelFormat::RGBA32f;
    default: return format;
    }
}

// The image must hold at least one level, since front() is read unchecked; Update tests for that
// before it calls this.
TextureDesc DescribeImageTexture(const Image& image, ResourceUsage usage, bool generateMips) {
    TextureDesc d;
    const Image::MipMap& first = image.mips.front();
    const bool cube = image.IsCubemap();
    d.type = cube ? TextureType::TextureCube : first.depth > 1 ? TextureType::Texture3D : TextureType::Texture2D;
    d.format = GetTextureGpuFormat(image.format);
    d.usage = usage;
    // The two values differ in the lowest bit alone, which is set when mips are to be generated.
    d.usageBits = generateMips ? 7 : 6;
    d.width = first.width;
    d.height = first.height;
    d.depth = cube ? 1 : first.depth;
    d.layers = cube ? 6 : 1;
    // Counts the levels the image holds, also when generateMips is set; the longer chain is left
    // to the creation.
    d.mipLevels = std::uint32_t(image.mips.size());
    d.reserved = 0;
    d.flags = 1;
    return d;
}

// Compares level 0's pointer with the buffer's start because InitialData copies from that start. A
// 0 here makes InitialData refuse any texture that needs bytes.
std::uint64_t ImageLevelBytes(const Image& image) {
    if (image.mips.empty() || image.data.empty() || image.mips.front().data != image.data.data())
        return 0;
    return image.data.size();
}

namespace {

// The initial data of a creation: exactly the bytes the normalised description
// takes from the image's buffer; empty (logged) when the image holds fewer. With
// `consume` a buffer of exactly that size is moved out (its levels lose their
// pixels) instead of copied.
bool InitialData(const TextureDesc& desc, Image& image, bool generateMips, std::vector<std::uint8_t>& out,
                 const std::string& name, bool consume) {
    // Normalize gets the image's own format, not the widened one, so dataBytes can be compared
    // with what the image's buffer holds.
    NormalizedTextureDescription norm;
    if (!TextureDescription::Normalize(desc, image.format, true, generateMips, &norm)) {
        YQ_LOG_ERROR("Texture '{}': the image's shape and format make no texture", name);
        return false;
    }
    if (norm.dataBytes > ImageLevelBytes(image)) {
        YQ_LOG_ERROR("Texture '{}': the image holds {} bytes, the texture needs {}", name, ImageLevelBytes(image),
                     norm.dataBytes);
        return false;
    }
    // Only an exact match may be moved: a longer buffer would carry surplus bytes into the record,
    // so it is cut by the copy below.
    if (consume && image.data.size() == norm.dataBytes) {
        out = std::move(image.data);
        // The level pointers would otherwise still refer to memory that `out` now owns.
        image.FreeData();
        return true;
    }
    out.assign(image.data.begin(), image.data.begin() + std::ptrdiff_t(norm.dataBytes));
    return true;
}

} // namespace

// ---- construction ------------------------------------------------------------------------------

Texture::Texture() {
    imageLink.assetType = kImageType;
    samplerLink.assetType = kSamplerType;
}

// Delegates to the default constructor so that both links get their asset types. Without
// `uploadNow`, call Update before GetResource: with no valid handle, GetResource runs
// LoadFromImageLink, which frees the image given here.
Texture::Texture(std::string textureName, const SamplerParams& samplerParams, ResourceUsage textureUsage,
                 Image sourceImage, bool uploadNow, bool generateMips)
    : Texture() {
    name = std::move(textureName);
    image = std::move(sourceImage);
    usage = textureUsage;
    ownSampler = std::make_unique<Sampler>(samplerParams);
    if (uploadNow)
        Update(generateMips);
}

Texture::~Texture() = default;

// ---- uploads ----------------------------------------------------------------------------------------

void Texture::TakeCreatedSize() {
    // gpuByteSize keeps its former value when there is no context or the query fails.
    ResourceContext* context = GetResourceContext();
    TextureInfo info;
    info.desc.flags = 1;
    if (context && context->GetTextureDesc(resource, info))
        gpuByteSize = info.sizeInBytes;
}

// The public form copies the pixels, so `image` can be changed and uploaded again.
bool Texture::Update(bool generateMips) { return Update(generateMips, false); }

bool Texture::Update(bool generateMips, bool consumePixels) {
    if (!image.IsValid()) {
        yqlogerr("Texture::Update: image not valid");
        return false;
    }
    // A valid image without levels counts as success, though nothing is uploaded; callers that
    // need a texture must test `resource`.
    if (image.mips.empty()) {
        YQ_LOG_WARN("Texture::Update: input image has no data");
        return true;
    }
    ResourceContext* context = GetResourceContext();
    const Image::MipMap& first = image.mips.front();
    if (resource.IsValid()) {
        if (!context)
            return false;
        // For a cube the box's z range counts faces, 0 to 6, whereas the description says depth 1
        // and six layers.
        const std::uint32_t d = image.IsCubemap() ? 6 : first.depth;
        const TextureBox box{0, first.width, 0, first.height, 0, d};
        const auto levels = std::uint32_t(image.mips.size());
        // The write takes the levels the image holds; further levels of the texture
        // are made again from level 0 rather than read past the image's data.
        if (!context->UpdateTexture(resource, box, image.format, first.data, 0, levels))
            return false;
        TextureInfo info;
        // With 1 level in the image and 11 in the texture, the write covers level 0 and the others
        // are generated. If the query fails, the finished write still counts as success.
        if (context->GetTextureDesc(resource, info) && info.desc.mipLevels > levels)
            return context->GenerateMipmaps(resource);
        return true;
    }
    const TextureDesc desc = DescribeImageTexture(image, usage, generateMips);
    // Tests the widened format, since that is the one the GPU stores.
    if (!context || !context->IsPixelFormatSupported(desc.format)) {
        YQ_LOG_ERROR("Texture::Update failed: Loaded image contains texture in format {}, but this format is not "
                     "supported by the GPU.",
                     PixelFormatName(desc.format));
        return false;
    }
    TextureCreateRecord record;
    record.desc = desc;
    record.dataFormat = image.format;
    record.generateMips = generateMips;
    record.name = name;
    // A first level without pixels skips this step, and the texture is created with no initial
    // data.
    if (first.data && !InitialData(desc, image, generateMips, record.data, name, consumePixels))
        return false;
    resource = context->CreateTexture(std::move(record));
    TakeCreatedSize();
    return resource.IsValid();
}

// Needs a valid `image` member as well as a live resource, although the pixels come from `source`.
// Further levels of `source` are ignored.
bool Texture::UpdateByImage(const Image& source, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    if (!source.IsValid() || !image.IsValid() || !resource.IsValid()) {
        YQ_LOG_ERROR("Texture::UpdateByImage: image or texture is not valid");
        return false;
    }
    if (source.mips.empty()) {
        YQ_LOG_WARN("Texture::UpdateByImage: input image has no data");
        return true;
    }
    ResourceContext* context = GetResourceContext();
    const Image::MipMap& first = source.mips.front();
    // Ends are exclusive: a source 16 wide at x = 32 covers columns 32 to 47, so the box holds 32
    // and 48.
    const TextureBox box{x, x + first.width, y, y + first.height, z, z + first.depth};
    return context && context->UpdateTexture(resource, box, source.format, first.data, 0, 1);
}

// ---- loading ----------------------------------------------------------------------------------------

void Texture::CreateFromDDS(Asset& asset) {
    const std::string& bytes = asset.fileData;
    const auto head = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Demands at least one byte after the basic header, which also keeps the fixed offsets read
    // below inside the file.
    if (bytes.size() <= kDDSHeaderBytes || bytes.compare(0, 4, "DDS ") != 0)
        return;
    const PixelFormat format = DDSHeader::GetPixelFormat(head);
    if (format == PixelFormat::Unknown)
        return;
    // Byte 80 holds the pixel-format flags and bytes 84 to 87 the four-character code. The code
    // counts only when its flag is set; "DX10" there means 20 more header bytes, so pixels start
    // at 148 instead of 128.
    const bool dx10 = (std::uint8_t(bytes[80]) & 0x4u) && bytes.compare(84, 4, "DX10") == 0;
    const std::size_t offset = dx10 ? kDDSDX10HeaderBytes : kDDSHeaderBytes;
    // A DX10 file of 140 bytes passes the first test but not this one. Without it the unsigned
    // `bytes.size() - offset` below would wrap to a huge number.
    if (bytes.size() < offset) {
        YQ_LOG_WARN("Texture '{}': DDS file of {} bytes is shorter than its {}-byte header; refused", name,
                    bytes.size(), offset);
        return;
    }
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = GetTextureGpuFormat(format);
    desc.usage = usage;
    desc.usageBits = 6;
    // DDS stores the height (byte 12) before the width (byte 16).
    desc.width = FileU32(bytes, 16);
    desc.height = FileU32(bytes, 12);
    desc.depth = 1;
    desc.layers = 1;
    // A level count of 0 in the header is taken as one level.
    desc.mipLevels = std::max(FileU32(bytes, 28), 1u);
    desc.reserved = 0;
    desc.flags = 1;
    // The bytes the header's shape implies, never more than the file holds.
    NormalizedTextureDescription norm;
    if (!TextureDescription::Normalize(desc, format, true, false, &norm)) {
        YQ_LOG_WARN("Texture '{}': DDS header describes no texture ({} x {}, {} levels); refused", name, desc.width,
                    desc.height, desc.mipLevels);
        return;
    }
    if (norm.dataBytes > bytes.size() - offset) {
        YQ_LOG_WARN("Texture '{}': DDS file of {} bytes is too short for its {} bytes of pixels; refused", name,
                    bytes.size(), norm.dataBytes);
        return;
    }
    ResourceContext* context = GetResourceContext();
    if (!context)
        return;
    TextureCreateRecord record;
    record.desc = desc;
    record.dataFormat = format;
    record.name = name;
    // Copies exactly what the shape needs and ignores trailing bytes: with dataBytes 1000 and no
    // DX10 header, bytes 128 to 1127.
    record.data.assign(head.begin() + std::ptrdiff_t(offset), head.begin() + std::ptrdiff_t(offset + norm.dataBytes));
    resource = context->CreateTexture(std::move(record));
    TakeCreatedSize();
}

void Texture::LoadFromImageLink() {
    image.Free();
    Asset* asset = imageLink.GetAsset();
    if (asset) {
        // Recorded whether or not the load succeeds; GetResource compares later revisions with
        // this one.
        imageRevision = std::int32_t(asset->revision);
        if (name.empty())
            name = asset->relativePath.empty() ? asset->name : asset->relativePath;
        if (!asset->value.HasValue())
            asset->EnsureLoaded();
    }
    // The type id is checked before AsRef reads the value as an Image, and the last test rules out
    // an empty reference.
    if (asset && asset->value.GetTypeId() == kImageType && asset->value.GetHeapPtr() &&
        asset->value.AsRef<Image>()) {
        // Works on a copy because the conversion and the consuming upload change the image, while
        // the asset's value may have other users.
        Image copy(*asset->value.AsRef<Image>());
        if (pixelFormat != PixelFormat::Unknown && !copy.EnsurePixelFormat(pixelFormat))
            YQ_LOG_WARN("Failed to convert texture image for the texture '{}' from '{}' to '{}'", name,
                        PixelFormatName(copy.format), PixelFormatName(pixelFormat));
        // Takes the format the copy really has, also after a failed conversion. Unknown thus
        // becomes, say, RGB888, which XSer then writes and a later reload converts to.
        pixelFormat = copy.format;
        image = std::move(copy);
        // The pixels are freed after the upload anyway: the creation takes them over.
        Update(false, true);
        // The decoded value is dropped only after a successful upload; otherwise the next attempt
        // finds it still there.
        if (resource.IsValid()) {
            // The decoded pixels now live on the GPU; the asset decodes again when asked.
            if (Asset* again = imageLink.GetAsset())
                again->ReleaseValue();
        }
    } else if (asset && asset->EnsureFileData()) {
        CreateFromDDS(*asset);
        // CreateFromDDS has copied what it needs into the creation record, so the file bytes can
        // go.
        asset->ReleaseFileData();
    }
    image.FreeData();
    valid = resource.IsValid() || image.IsValid();
}

// Loaded at revision 3 with the asset now at 4, the handle is released and loaded anew. After a
// failed load the handle stays invalid, so the next call tries again.
const ResourceHandle& Texture::GetResource() {
    if (resource.IsValid()) {
        const Asset* asset = imageLink.GetAsset();
        if (asset && std::int32_t(asset->revision) != imageRevision)
            resource.Release();
    }
    if (!resource.IsValid())
        LoadFromImageLink();
    return resource;
}

// ---- samplers, sizes, memory ------------------------------------------------------------------------

Sampler* Texture::GetSampler() {
    if (ownSampler)
        return ownSampler.get();
    // A sampler found here belongs to the asset's value, and the raw pointer does not keep it
    // alive; fetch it again instead of storing it.
    if (Asset* asset = samplerLink.GetAsset()) {
        if (!asset->value.HasValue())
            asset->EnsureLoaded();
        if (asset->value.GetTypeId() == kSamplerType && asset->value.GetHeapPtr()) {
            auto* holder = static_cast<std::shared_ptr<void>*>(asset->value.GetHeapPtr());
            if (holder->get())
                return static_cast<Sampler*>(holder->get());
        }
    }
    // Made once and kept, so repeated calls return the same sampler.
    if (!defaultSampler)
        defaultSampler = std::make_unique<Sampler>(DefaultTextureSampler());
    return defaultSampler.get();
}

const SamplerParams* Texture::GetSamplerParams() {
    Sampler* sampler = GetSampler();
    return sampler->EnsureResource().IsValid() ? &sampler->createdParams : nullptr;
}

// The result is an id and a key without ownership; the sampler must outlive its use.
ResourceRef Texture::GetSamplerResource() {
    const ResourceHandle& h = GetSampler()->EnsureResource();
    return ResourceRef{h.GetResourceId(), h.GetKey()};
}

// Depends on the level list, not the GPU handle, so a call can run a whole load with its upload.
std::pair<std::int32_t, std::int32_t> Texture::GetSize() {
    if (!image.IsValid() || image.mips.empty())
        LoadFromImageLink();
    if (!image.IsValid() || image.mips.empty())
        return {0, 0};
    return {std::int32_t(image.mips.front().width), std::int32_t(image.mips.front().height)};
}

bool Texture::HasImage() {
    if (image.IsValid() && !image.mips.empty())
        return true;
    LoadFromImageLink();
    return image.IsValid() && !image.mips.empty();
}

// Counts CPU memory: the object and the levels that still have pixels. gpuByteSize is not
// included.
std::uint64_t Texture::GetMemoryUsage() const {
    std::uint64_t bytes = sizeof(Texture);
    for (const Image::MipMap& m : image.mips)
        if (m.data)
            bytes += m.size;
    return bytes;
}

void Texture::CollectAssetLinks(AssetLinkSet& links) {
    links.Add(imageLink);
    links.Add(samplerLink);
}

// Reading changes the fields alone; a live resource stays in use until it is released or
// GetResource sees another revision.
void Texture::XSer(XNode& node) {
    xser::LinkField(node, "sampler", samplerLink);
    xser::LinkField(node, "image", imageLink);
    xser::EnumField(node, "usage", usage);
    xser::EnumField(node, "pixelFormat", pixelFormat);
}

} // namespace yq::render
