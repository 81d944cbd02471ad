#include "Studio/Korvane/VArezedObjectFrontEnd.h"

#include "Core/Image/Image.h"
#include "Render/PreRender/Resources/Material.h"

#include <algorithm>
#include <cstring>

namespace yq::studio {

bool FrontEndVoxelPoolDevice::CreatePoolTexture(const std::string& name, PixelFormat format, std::int32_t width,
                                                std::int32_t height) {
    if (width <= 0 || height <= 0)
        return false;
    // The texture is made when the world first places data in it or draws from it:
    // a pool of many textures would otherwise be allocated (and, by many drivers,
    // cleared) in full before the first frame, most of it for data that never comes.
    textures_.push_back(PoolTexture{name, format, width, height, render::ResourceHandle()});
    return true;
}

void FrontEndVoxelPoolDevice::DestroyPoolTexture(std::int32_t index) {
    // The textures after it move down one place: the world scene numbers its materials
    // 0 to N - 1 over the textures that remain, also when a new pool was made before the
    // one it replaces was destroyed.
    if (index >= 0 && std::size_t(index) < textures_.size())
        textures_.erase(textures_.begin() + index);
}

bool FrontEndVoxelPoolDevice::PoolTextureGpuBytes(std::int32_t index, std::uint64_t& bytes) const {
    if (index < 0 || std::size_t(index) >= textures_.size())
        return false;
    const render::ResourceHandle& h = textures_[std::size_t(index)].handle;
    if (!h.IsValid())
        return false;
    // The size the back end gave the texture when it made it (0 when it tells none).
    render::TextureInfo info;
    info.desc.flags = 1;
    bytes = context_.GetTextureDesc(h, info) ? info.sizeInBytes : 0;
    return true;
}

const render::ResourceHandle* FrontEndVoxelPoolDevice::EnsurePoolTexture(std::int32_t index) {
    if (index < 0 || std::size_t(index) >= textures_.size())
        return nullptr;
    PoolTexture& t = textures_[std::size_t(index)];
    if (!t.handle.IsValid() && t.width > 0) {
        t.handle = context_.CreateTextureAsset(render::TextureType::Texture2D, t.format, std::uint32_t(t.width),
                                               std::uint32_t(t.height), 1, 1, 1, render::kTextureUsageTransferDst,
                                               t.name);
        if (t.handle.IsValid())
            ++createdTextures_;
    }
    return t.handle.IsValid() ? &t.handle : nullptr;
}

std::size_t FrontEndVoxelPoolDevice::CreatedPoolTextures() const { return createdTextures_; }

bool FrontEndVoxelPoolDevice::CreateGeometryBuffer(const std::string& name, std::uint64_t bytes) {
    if (bytes < 8)
        return false;
    auto vb = std::make_unique<render::VertexBuffer>(context_, name);
    vb->topology = render::PrimitiveTopology::TriangleStrip;
    vb->cullBackFaces = false;
    // One 8-byte gelm per instance: two unsigned words. The stream starts without
    // storage and grows as chunks arrive (UpdateGeometry).
    std::vector<render::VertexElement> layout = {
        {render::GfxVertexComponent::TexCoord0, render::GfxVertexComponentFormat::UInt32Vec2, 0, false}};
    if (vb->AddDataStream(0, 8, render::ResourceUsage::Dynamic, false, true, std::move(layout), "gelms") < 0)
        return false;
    geometry_ = std::move(vb);
    geometryBudget_ = bytes / 8 * 8;
    geometryBase_ = geometryBudget_;
    return true;
}

bool FrontEndVoxelPoolDevice::CoverGeometry(std::uint64_t byteOffset) {
    if (!geometry_)
        return false;
    if (byteOffset >= geometryBase_)
        return true;
    // The chunk pool hands out its highest chunks first, so the storage holds the top
    // of the pool's range and grows downwards, at least doubling each time so the
    // copies of the kept part stay a fraction of the final size.
    const std::uint64_t held = geometryBudget_ - geometryBase_;
    std::uint64_t want = std::max({geometryBudget_ - byteOffset, held * 2, kGeometryFirstStep});
    want = (want + kGeometryStepAlign - 1) / kGeometryStepAlign * kGeometryStepAlign;
    want = std::min(want, geometryBudget_);
    if (!geometry_->GrowStream(0, want, want - held))
        return false;
    geometryBase_ = geometryBudget_ - want;
    return true;
}

const render::ResourceHandle* FrontEndVoxelPoolDevice::PoolTextureHandle(std::int32_t index) const {
    return index >= 0 && std::size_t(index) < textures_.size() && textures_[std::size_t(index)].handle.IsValid()
               ? &textures_[std::size_t(index)].handle
               : nullptr;
}

bool FrontEndVoxelPoolDevice::UpdatePoolTexture(std::int32_t index, const Image& image, std::int32_t x,
                                                std::int32_t y) {
    if (image.mips.empty() || !image.mips[0].data || x < 0 || y < 0)
        return false;
    const render::ResourceHandle* h = EnsurePoolTexture(index);
    if (!h)
        return false;
    render::TextureUploadRegion region;
    region.x0 = std::uint32_t(x);
    region.x1 = std::uint32_t(x) + image.mips[0].width;
    region.y0 = std::uint32_t(y);
    region.y1 = std::uint32_t(y) + image.mips[0].height;
    region.z0 = 0;
    region.z1 = 1;
    return context_.UpdateTexture(*h, region, image.format, image.mips[0].data, 0);
}

bool FrontEndVoxelPoolDevice::UpdateGeometry(std::uint64_t byteOffset, const void* data, std::uint64_t bytes) {
    if (!geometry_ || bytes == 0 || byteOffset > geometryBudget_ || bytes > geometryBudget_ - byteOffset)
        return false;
    return CoverGeometry(byteOffset) && geometry_->UpdateStreamRaw(0, byteOffset - geometryBase_, data, bytes, false);
}

bool FrontEndVoxelPoolDevice::LocalRanges(std::span<const render::DrawRange> ranges,
                                          std::vector<render::DrawRange>& out) {
    out.assign(ranges.begin(), ranges.end());
    if (out.empty() || !geometry_)
        return !out.empty();
    std::uint32_t lowest = UINT32_MAX;
    for (const render::DrawRange& r : ranges)
        lowest = std::min(lowest, r.baseInstance);
    // A range below the storage reads gelms never written (what the full pool held
    // there); the storage grows to cover it as a write would.
    if (!CoverGeometry(std::uint64_t(lowest) * 8))
        return false;
    const std::uint64_t first = GeometryFirstElement();
    for (render::DrawRange& r : out)
        r.baseInstance = std::uint32_t(r.baseInstance - first);
    return true;
}

bool FrontEndVoxelPoolDevice::EnsureSampler() {
    if (!sampler_.IsValid()) {
        render::SamplerCreateRecord record;
        record.name = "yq_puzzle nearest";
        sampler_ = context_.CreateSampler(std::move(record));
    }
    return sampler_.IsValid();
}

bool FrontEndVoxelPoolDevice::BindPoolTexture(render::Material& material, const std::string& key,
                                              std::int32_t index) {
    const render::ResourceHandle* h = EnsurePoolTexture(index);
    if (!h || !EnsureSampler())
        return false;
    material.SetTextureResources(key, *h, sampler_);
    return true;
}

bool FrontEndVoxelPoolDevice::PoolTextureBinding(std::int32_t index, std::array<std::uint8_t, 32>& out) {
    out.fill(0);
    const render::ResourceHandle* h = EnsurePoolTexture(index);
    if (!h || !EnsureSampler())
        return false;
    // The same references a material's texture property answers with.
    const render::ResourceRef refs[2] = {{h->GetId(), h->GetKey()}, {sampler_.GetId(), sampler_.GetKey()}};
    static_assert(sizeof refs == 32);
    std::memcpy(out.data(), refs, sizeof refs);
    return true;
}

bool FrontEndVoxelDrawSink::DrawRanges(render::Material* material, std::span<const render::DrawRange> ranges,
                                       const Mat4f& model) {
    const render::VertexBuffer* vb = device_.Geometry();
    if (!vb || !material || !device_.LocalRanges(ranges, local_))
        return false;
    const bool ok = context_.DrawRanges(*vb, material, local_, model, 0);
    draws += ok ? 1 : 0;
    return ok;
}

namespace {

// An atom's constant list as the front end's direct values (same names, same order).
struct DirectValues {
    std::array<render::DirectConstantValue, AtomConstantList::kCount> values{};
    render::DirectConstantValues direct;
    explicit DirectValues(const AtomConstantList& list) {
        for (int i = 0; i < AtomConstantList::kCount; ++i)
            values[std::size_t(i)] = {list.data[std::size_t(i)], list.length[std::size_t(i)]};
        if (list.names)
            direct.names = std::span<const char* const>(list.names, AtomConstantList::kCount);
        direct.values = values;
        // With the material properties set as well, the front end checks the
        // captured values against them.
        direct.verify = list.propertiesSet;
    }
    // `direct` points into `values`.
    DirectValues(const DirectValues&) = delete;
    DirectValues& operator=(const DirectValues&) = delete;
};

} // namespace

bool FrontEndVoxelDrawSink::PrepareDrawBinding(render::Material* material, const Mat4f& dataToWorld,
                                               const AtomConstantList& constants, PreparedAtomBinding& entry) {
    entry.valid = false;
    const render::VertexBuffer* vb = device_.Geometry();
    if (!vb || !material || !constants.names)
        return false;
    const DirectValues direct(constants);
    entry.valid = context_.BeginObjectConstantBatch(*vb, material, dataToWorld, direct.direct, entry.state);
    return entry.valid;
}

bool FrontEndVoxelDrawSink::BuildDrawRecordFromBinding(PreparedAtomBinding& binding, const Mat4f& dataToWorld,
                                                       const AtomConstantList& constants, AtomDrawRecord& out) {
    if (!binding.valid || !constants.names)
        return false;
    const DirectValues direct(constants);
    return context_.RecordBatchedObjectConstants(binding.state, dataToWorld, direct.direct, out.constants);
}

bool FrontEndVoxelDrawSink::BuildDrawRecord(render::Material* material, const Mat4f& dataToWorld,
                                            const AtomConstantList* constants, AtomDrawRecord& out) {
    out.constants = render::ObjectConstants{};
    const render::VertexBuffer* vb = device_.Geometry();
    if (!vb || !material)
        return false;
    if (!constants)
        return context_.RecordObjectConstants(*vb, material, dataToWorld, out.constants);
    // A one-off binding: the prepared-binding cache is off or its entry failed.
    PreparedAtomBinding binding;
    return PrepareDrawBinding(material, dataToWorld, *constants, binding) &&
           BuildDrawRecordFromBinding(binding, dataToWorld, *constants, out);
}

bool FrontEndVoxelDrawSink::DrawBatch(render::Material* material, std::span<const render::DrawRange> ranges,
                                      std::span<const AtomDrawRecord> records) {
    const render::VertexBuffer* vb = device_.Geometry();
    if (!vb || !material || ranges.empty() || records.size() != ranges.size())
        return false;
    if (!device_.LocalRanges(ranges, local_))
        return false;
    perRange_.clear();
    perRange_.reserve(records.size());
    for (const AtomDrawRecord& r : records)
        perRange_.push_back(r.constants);
    const bool ok = context_.DrawBatch(*vb, material, local_, perRange_, 0);
    if (ok) {
        ++batchedDraws;
        batchedRanges += ranges.size();
    }
    return ok;
}

} // namespace yq::studio
