/*
 * Builds three kinds of texture from linked assets: a 2D array filled layer by layer, a 3D
 * light-probe volume, and a 2D texture of raw 32-bit texels. The first two are created empty and
 * then written through their UpdateByImage, which itself starts the creation if it has not run;
 * the third passes its data along with the creation. Each sets its flag (`initialised` or
 * `created`) before doing any work, which stops that mutual call from recursing. Decoded images
 * are dropped from their assets after use.
 */
#include "Render/PreRender/Resources/Textures/TextureArray.h"

#include "Core/Asset/Asset.h"
#include "Core/Image/PixelTransform.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Textures/Texture.h"
#include "Render/PreRender/Resources/LinkedAsset.h"
#include "Render/XSerFields.h"

#include <memory>

namespace yq::render {

namespace {

// Drops the asset's decoded value so that its pixels are not kept; the next use
// loads it again.
void UnloadLinked(AssetLink& link) {
    if (Asset* asset = link.GetAsset(); asset && asset->value.HasValue())
        asset->ReleaseValue();
}

// Describes a single mip level, which is why TextureArray::UpdateByImage refuses images with more.
TextureDesc MakeDesc(TextureType type, PixelFormat format, ResourceUsage usage, std::uint32_t width,
                     std::uint32_t height, std::uint32_t depth, std::uint32_t layers) {
    TextureDesc d;
    d.type = type;
    d.format = format;
    d.usage = usage;
    d.usageBits = 6;
    d.width = width;
    d.height = height;
    d.depth = depth;
    d.layers = layers;
    d.mipLevels = 1;
    d.reserved = 0;
    d.flags = 1;
    return d;
}

// Leaves the record's data empty, so the texture starts without contents. With no context the
// result is an empty handle.
ResourceHandle CreateEmpty(const TextureDesc& desc, PixelFormat dataFormat, std::string name) {
    ResourceContext* context = GetResourceContext();
    if (!context)
        return {};
    TextureCreateRecord record;
    record.desc = desc;
    record.dataFormat = dataFormat;
    record.name = std::move(name);
    return context->CreateTexture(std::move(record));
}

// Picks unsigned or signed fields by the type of `x`, so one helper serves the different dimension
// vectors.
template <class V>
void VectorField(XNode& node, std::string_view key, V& v, bool threeAxes) {
    xser::RecordField(node, key, [&](XNode& child) {
        if constexpr (std::is_same_v<decltype(v.x), std::uint32_t>) {
            xser::UIntField(child, "x", v.x);
            xser::UIntField(child, "y", v.y);
            if (threeAxes)
                xser::UIntField(child, "z", v.z);
        } else {
            xser::IntField(child, "x", v.x);
            xser::IntField(child, "y", v.y);
            // Lets vectors without a `z` member compile; `threeAxes` alone is a run-time test and
            // could not do that. The unsigned branch has no such check and needs a `z`.
            if constexpr (requires { v.z; })
                if (threeAxes)
                    xser::IntField(child, "z", v.z);
        }
    });
}

} // namespace

// ---- layer records ----------------------------------------------------------------------------------

TextureArrayLayerImage::TextureArrayLayerImage() { imageRes.assetType = kImageType; }

// `index` names the target layer, so the order of the records need not follow the order of the
// layers.
void TextureArrayLayerImage::XSer(XNode& node) {
    xser::LinkField(node, "imageRes", imageRes);
    xser::UIntField(node, "index", index);
    xser::EnumField(node, "alignment", alignment);
}

void TextureArrayLayerImage::CollectAssetLinks(AssetLinkSet& links) { links.Add(imageRes); }

// ---- texture arrays ---------------------------------------------------------------------------------

TextureArray::TextureArray() { samplerLink.assetType = kSamplerType; }

void TextureArray::InitAfterLoad() {
    // Must come first: UpdateByImage, called below for the layers, would otherwise start this
    // method again. It also means that a failed creation is not repeated by GetResource.
    initialised = true;
    // A mismatch is only reported. With 4 layers and 3 images, the 3 are loaded and the layer that
    // no record names stays unwritten.
    if (!layerImages.empty() && layerImages.size() != dimensions.z)
        YQ_LOG_WARN("TextureArray: defined to have {} layers but {} layer images specified", dimensions.z,
                    layerImages.size());
    // Runs before CreateResource reads the dimensions, format and usage, so changes made to them
    // here still take effect.
    OnBeforeCreate();
    if (!CreateResource()) {
        YQ_LOG_WARN("TextureArray: failed to create GPU resource");
        return;
    }
    for (TextureArrayLayerImage& layer : layerImages) {
        // Valid indices run from 0 to dimensions.z - 1: with 4 layers, index 4 is skipped. A bad
        // layer does not stop the ones after it.
        if (layer.index >= dimensions.z) {
            YQ_LOG_WARN("TextureArray: invalid layer index {}", layer.index);
            continue;
        }
        std::shared_ptr<Image> source = LinkedValue<Image>(layer.imageRes, kImageType);
        if (!source) {
            YQ_LOG_WARN("TextureArray: failed to load image for layer {}", layer.index);
            continue;
        }
        // A separate image takes the aligned pixels, so the asset's own image is not altered by
        // the placement or the format conversion.
        Image canvas;
        const bool placed = AlignLayerImage(canvas, *source, layer.alignment);
        // This reference goes before the asset drops its value; held longer, it would keep the
        // decoded pixels alive.
        source.reset();
        UnloadLinked(layer.imageRes);
        if (!placed) {
            YQ_LOG_WARN("TextureArray: failed to load image for layer {}", layer.index);
            continue;
        }
        // All layers share the array's one format, so the canvas is converted before the upload.
        if (!canvas.EnsurePixelFormat(pixelFormat))
            YQ_LOG_WARN("TextureArray: failed to convert layer {} to internal format", layer.index);
        else if (!UpdateByImage(canvas, 0, 0, layer.index))
            YQ_LOG_WARN("TextureArray: failed to update layer {}", layer.index);
    }
    // Set once the texture exists and the layers have been tried, even if some of them failed; a
    // failed creation returns earlier and does not get here.
    ready = true;
}

// Tests the flag, not the handle, so an invalid handle can be returned after a failed creation.
const ResourceHandle& TextureArray::GetResource() {
    if (!initialised)
        InitAfterLoad();
    return resource;
}

bool TextureArray::CreateResource() {
    // Stops before anything is created, so the caller logs the failure and loads no layer images.
    if (dimensions.x == 0 || dimensions.y == 0)
        return false;
    // The data format is Unknown because no pixels accompany the creation; uploads state their own
    // format.
    resource = CreateEmpty(MakeDesc(TextureType::Texture2DArray, pixelFormat, usage, dimensions.x, dimensions.y, 1,
                                    dimensions.z),
                           PixelFormat::Unknown, "Texture Array");
    ResourceContext* context = GetResourceContext();
    TextureInfo info;
    info.desc.flags = 1;
    if (context && context->GetTextureDesc(resource, info))
        resourceInfo = info.key;
    return IsValidResourceId(resource.GetResourceId());
}

// Works out a scale and an offset for placing the image on a canvas of the array's size. For a
// 256-wide array and a 100-wide image, right alignment gives tx = 156 and centring gives 78. A
// larger image gives a negative offset: 300 wide and right-aligned, tx = -44, which cuts off its
// left side.
bool TextureArray::AlignLayerImage(Image& output, const Image& image, TextureArrayAlignmentType alignment) const {
    const float W = float(dimensions.x);
    const float H = float(dimensions.y);
    const float w = image.mips.empty() ? 0.0f : float(image.mips.front().width);
    const float h = image.mips.empty() ? 0.0f : float(image.mips.front().height);
    float sx = 1, sy = 1, tx = 0, ty = 0;
    using A = TextureArrayAlignmentType;
    switch (alignment) {
    case A::AlignToTopRight: tx = W - w; break;
    case A::AlignToBottomLeft: ty = H - h; break;
    case A::AlignToBottomRight: tx = W - w, ty = H - h; break;
    case A::AlignToTopCenter: tx = (W - w) * 0.5f; break;
    case A::AlignToBottomCenter: tx = (W - w) * 0.5f, ty = H - h; break;
    case A::AlignToLeftCenter: ty = (H - h) * 0.5f; break;
    case A::AlignToRightCenter: tx = W - w, ty = (H - h) * 0.5f; break;
    case A::AlignToCenter: tx = (W - w) * 0.5f, ty = (H - h) * 0.5f; break;
    case A::ScaleToFit:
        // An image without pixels has no scale: refused rather than divided by zero.
        if (w <= 0.0f || h <= 0.0f)
            return false;
        // The axes scale independently, so proportions can change: 128 x 64 onto 256 x 256 gives
        // sx = 2 and sy = 4.
        sx = W / w, sy = H / h;
        break;
    default: // AlignToTopLeft and values outside the enum: the image as it is
        // This path skips the canvas: the copy keeps its own size, and the upload covers just that
        // part of the layer. It keeps its mip levels too, and UpdateByImage turns down more than
        // one.
        output = image;
        return true;
    }
    // The offset sits in the last three values, as a row. Border addressing leaves the part of the
    // canvas outside the image to the border instead of stretching the edge pixels over it.
    const TMatrix3<float> m(sx, 0, 0, 0, sy, 0, tx, ty, 1);
    image.CreateTransformed(output, m, PixelAddressMode::Border, PixelFilter::Bilinear, dimensions.x, dimensions.y);
    return true;
}

// May run the whole initialisation first, so layers from the records are written before this image
// and cannot overwrite it.
bool TextureArray::UpdateByImage(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t layer) {
    if (!initialised)
        InitAfterLoad();
    if (!image.IsValid() || !resource.IsValid()) {
        YQ_LOG_ERROR("image or texture not valid");
        return false;
    }
    if (image.mips.empty()) {
        YQ_LOG_WARN("input image has no data");
        return true;
    }
    if (image.mips.size() > 1) {
        YQ_LOG_ERROR("mipmaps are not supported");
        return false;
    }
    const Image::MipMap& m = image.mips.front();
    ResourceContext* context = GetResourceContext();
    // The z range selects a single layer: layer 2 becomes 2 to 3, end exclusive.
    const TextureBox box{x, x + m.width, y, y + m.height, layer, layer + 1};
    return context && context->UpdateTexture(resource, box, image.format, m.data, 0, 1);
}

void TextureArray::XSer(XNode& node) {
    xser::LinkField(node, "sampler", samplerLink);
    xser::EnumField(node, "usage", usage);
    xser::EnumField(node, "pixelFormat", pixelFormat);
    VectorField(node, "dimensions", dimensions, true);
    if (node.readMode) {
        // Reading replaces the list: with the key missing it ends up empty, rather than keeping
        // the earlier records.
        layerImages.clear();
        XNode* list = node.FindChild("layerImages");
        if (!list)
            return;
        layerImages.reserve(list->ChildCount());
        for (std::size_t i = 0; i < list->ChildCount(); ++i) {
            layerImages.emplace_back();
            layerImages.back().XSer(*list->Child(i));
        }
        return;
    }
    XNode* list = node.AddChild("layerImages");
    // The node is made an array even when there are no layers to add.
    XNode::SetArray(list->value);
    for (TextureArrayLayerImage& layer : layerImages)
        layer.XSer(*list->AddValueChild());
}

void TextureArray::CollectAssetLinks(AssetLinkSet& links) {
    links.Add(samplerLink);
    for (TextureArrayLayerImage& layer : layerImages)
        links.Add(layer.imageRes);
}

// Uses the capacity, not the size, to count what the list has reserved. GPU memory is left out.
std::uint64_t TextureArray::GetMemoryUsage() const {
    return sizeof(TextureArray) + layerImages.capacity() * sizeof(TextureArrayLayerImage);
}

// ---- light probes ---------------------------------------------------------------------------------

LightProbeTexture::LightProbeTexture() {
    samplerLink.assetType = kSamplerType;
    imageLink.assetType = kImageType;
}

void LightProbeTexture::CreateResource() {
    // Set before the upload below, which would otherwise call this method again.
    created = true;
    // A negative extent becomes 0; a plain cast would turn -1 into 4294967295.
    const auto extent = [](std::int32_t v) { return v > 0 ? std::uint32_t(v) : 0u; };
    resource = CreateEmpty(MakeDesc(TextureType::Texture3D, GetTextureGpuFormat(pixelFormat), usage,
                                    extent(dimensions.x), extent(dimensions.y), extent(dimensions.z), 1),
                           pixelFormat, "Light Probe");
    // The first upload runs with whatever the link gives, also nothing: a texture
    // without an image starts empty (the light-probe agent writes its probes in later)
    // and the upload's report of the missing image is said once, here.
    std::shared_ptr<Image> image = LinkedValue<Image>(imageLink, kImageType);
    UpdateByImage(image.get(), 0, 0, 0);
    // As with the array's layers, the local reference is given up before the asset's value.
    image.reset();
    UnloadLinked(imageLink);
}

// Takes a pointer because a missing image is an expected argument: it is logged and gives false.
// An image without levels also gives false, unlike in TextureArray.
bool LightProbeTexture::UpdateByImage(const Image* image, std::int32_t x, std::int32_t y, std::int32_t z) {
    if (!created)
        CreateResource();
    if (!image || !image->IsValid() || !resource.IsValid()) {
        YQ_LOG_ERROR("LightProbeTexture::UpdateByImage: not valid");
        return false;
    }
    if (image->mips.empty())
        return false;
    const Image::MipMap& m = image->mips.front();
    // The offsets must not be negative, as they are converted to unsigned before the extents are
    // added. A 4-deep image at z = 2 covers slices 2 to 5.
    const TextureBox box{std::uint32_t(x), std::uint32_t(x) + m.width, std::uint32_t(y),
                         std::uint32_t(y) + m.height, std::uint32_t(z), std::uint32_t(z) + m.depth};
    ResourceContext* context = GetResourceContext();
    return context && context->UpdateTexture(resource, box, image->format, m.data, 0, 1);
}

void LightProbeTexture::XSer(XNode& node) {
    xser::LinkField(node, "sampler", samplerLink);
    xser::EnumField(node, "usage", usage);
    xser::LinkField(node, "image", imageLink);
    xser::EnumField(node, "pixelFormat", pixelFormat);
    VectorField(node, "dimensions", dimensions, true);
}

void LightProbeTexture::CollectAssetLinks(AssetLinkSet& links) {
    links.Add(samplerLink);
    links.Add(imageLink);
}

// ---- hyperuniform normals -------------------------------------------------------------------------

HUNormalsTexture::HUNormalsTexture() {
    samplerLink.assetType = kSamplerType;
    dataLink.assetType = kBinDataType;
}

void HUNormalsTexture::CreateResource() {
    // Set even if one of the checks below ends the creation, so the flag records an attempt, not a
    // valid texture.
    created = true;
    std::shared_ptr<std::vector<std::uint8_t>> data = LinkedValue<std::vector<std::uint8_t>>(dataLink, kBinDataType);
    if (!data)
        return;
    // Comes before the size calculation, where a negative value converted to unsigned would become
    // huge.
    if (dimensions.x <= 0 || dimensions.y <= 0) {
        YQ_LOG_WARN("HUNormalsTexture: dimensions {} x {} hold no texels; nothing created", dimensions.x,
                    dimensions.y);
        return;
    }
    // Widened before multiplying: 65536 x 65536 x 4 is 17179869184, too large for 32 bits. A 64 x
    // 64 texture needs 16384 bytes.
    const std::uint64_t needed = std::uint64_t(dimensions.x) * std::uint64_t(dimensions.y) * 4u;
    if (data->size() < needed) {
        YQ_LOG_WARN("HUNormalsTexture: data of {} bytes is shorter than {} x {} texels of 4 bytes; refused",
                    data->size(), dimensions.x, dimensions.y);
        return;
    }
    ResourceContext* context = GetResourceContext();
    if (!context)
        return;
    TextureCreateRecord record;
    record.desc = MakeDesc(TextureType::Texture2D, PixelFormat::UInt32, ResourceUsage::Static,
                           std::uint32_t(dimensions.x), std::uint32_t(dimensions.y), 1, 1);
    record.dataFormat = PixelFormat::UInt32;
    // Data beyond the needed size is allowed and ignored.
    record.data.assign(data->begin(), data->begin() + std::ptrdiff_t(needed));
    resource = context->CreateTexture(std::move(record));
}

void HUNormalsTexture::XSer(XNode& node) {
    xser::LinkField(node, "sampler", samplerLink);
    xser::EnumField(node, "usage", usage);
    xser::LinkField(node, "data", dataLink);
    // Two axes only, as this texture is flat.
    VectorField(node, "dimensions", dimensions, false);
}

void HUNormalsTexture::CollectAssetLinks(AssetLinkSet& links) {
    links.Add(samplerLink);
    links.Add(dataLink);
}

} // namespace yq::render
