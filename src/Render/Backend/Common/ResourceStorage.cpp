/*
 * Keeps the shared books of GPU resource objects: constructing one raises its back end's atomic
 * counters and the process-wide log values, and destroying it lowers them by the same amounts. The
 * kind, type, stage and byte size used for counting stay fixed after construction, which keeps
 * both halves balanced. Destructors reach the counters through a raw pointer, so the back end must
 * outlive its storage objects. Render targets also map attachment mask bits to a dense list, which
 * SetAttachments builds and the getters search through EntryIndex.
 */
#include "Render/Backend/Common/ResourceStorage.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/Backend/Common/BackendBase.h"

#include <algorithm>
#include <bit>

namespace yq::render {

namespace {

// The delta is narrowed to float, so a byte size above 16777216 may be rounded; adding and
// removing an object pass the same magnitude and round alike.
void AddLogValue(const char* name, double delta) { YQLog::Get().AddValue(name, float(delta)); }

// Relaxed order is enough because the counters are plain tallies and no other data is published
// through them.
template <class A, class T>
void Sub(A& a, T v) {
    a.fetch_sub(v, std::memory_order_relaxed);
}

// An out-of-range value is counted in slot 0 instead of indexing past the array: with a count of
// 4, value 3 stays 3 and value 4 gives 0. Constructor and destructor must both use it, so that
// they hit the same slot.
std::size_t Index(std::uint32_t value, std::size_t count) { return value < count ? value : 0; }

} // namespace

BufferBase::BufferBase(BackendBase* backend, const BufferDesc& desc, std::string_view name)
    : backend_(backend), desc_(desc), name_(name) {
    ResourceCounters& c = backend_->Counters();
    const std::size_t k = Index(std::uint32_t(desc_.kind), kGfxIBufferTypeCount);
    c.bufferCount[k].fetch_add(1, std::memory_order_relaxed);
    c.bufferBytes[k].fetch_add(GetSizeInBytes(), std::memory_order_relaxed);
    AddLogValue("Graphics Adapter/Buffers Total", 1.0);
    AddLogValue("Graphics Adapter/Buffers Size Total", double(GetSizeInBytes()));
}

BufferBase::~BufferBase() {
    ResourceCounters& c = backend_->Counters();
    const std::size_t k = Index(std::uint32_t(desc_.kind), kGfxIBufferTypeCount);
    Sub(c.bufferCount[k], 1u);
    Sub(c.bufferBytes[k], GetSizeInBytes());
    AddLogValue("Graphics Adapter/Buffers Size Total", -double(GetSizeInBytes()));
    AddLogValue("Graphics Adapter/Buffers Total", -1.0);
}

// The size is computed from the normalised description, not from the caller's, so desc_ has to
// stay declared before size_ in the class.
TextureBase::TextureBase(BackendBase* backend, const TextureDesc& desc, std::string_view name, bool generateMips)
    : backend_(backend), desc_(NormalizeTextureDesc(desc, generateMips)), name_(name),
      size_(TextureSizeInBytes(desc_)) {
    ResourceCounters& c = backend_->Counters();
    const std::size_t k = Index(std::uint32_t(desc_.type), kTextureTypeCount);
    c.textureCount[k].fetch_add(1, std::memory_order_relaxed);
    c.textureBytes[k].fetch_add(size_, std::memory_order_relaxed);
    AddLogValue("Graphics Adapter/Textures Total", 1.0);
    AddLogValue("Graphics Adapter/Textures Size Total", double(size_));
    // Comes last, when the base members are filled in; a derived class's constructor body has not
    // run yet at this point.
    backend_->RegisterLiveTexture(this);
}

TextureBase::~TextureBase() {
    ResourceCounters& c = backend_->Counters();
    const std::size_t k = Index(std::uint32_t(desc_.type), kTextureTypeCount);
    Sub(c.textureCount[k], 1u);
    Sub(c.textureBytes[k], size_);
    AddLogValue("Graphics Adapter/Textures Size Total", -double(size_));
    AddLogValue("Graphics Adapter/Textures Total", -1.0);
    backend_->UnregisterLiveTexture(this);
}

SamplerBase::SamplerBase(BackendBase* backend, const SamplerParams& desc) : backend_(backend), desc_(desc) {
    backend_->Counters().samplerCount.fetch_add(1, std::memory_order_relaxed);
    AddLogValue("Graphics Adapter/Samplers Total", 1.0);
}

SamplerBase::~SamplerBase() {
    Sub(backend_->Counters().samplerCount, 1u);
    AddLogValue("Graphics Adapter/Samplers Total", -1.0);
}

ShaderBase::ShaderBase(BackendBase* backend, ShaderType stage, std::string_view name)
    : backend_(backend), stage_(stage), name_(name) {
    backend_->Counters().shaderCount[Index(std::uint32_t(stage_), kShaderTypeCount)].fetch_add(1);
    AddLogValue("Graphics Adapter/Shaders Total", 1.0);
}

ShaderBase::~ShaderBase() {
    Sub(backend_->Counters().shaderCount[Index(std::uint32_t(stage_), kShaderTypeCount)], 1u);
    AddLogValue("Graphics Adapter/Shaders Total", -1.0);
}

PipelineBase::PipelineBase(BackendBase* backend, const PipelineDesc& desc, std::span<ShaderBase* const> shaders,
                           RenderTargetBase* target, std::string_view name)
    : backend_(backend), desc_(std::make_shared<const PipelineDesc>(desc)), name_(name) {
    // One empty layout is shared by all pipelines, and SetConstantLayout ignores null, so
    // GetConstantLayout never returns a null pointer.
    static const auto empty = std::make_shared<const PipelineConstantLayout>();
    constantLayout_ = empty;
    // Bounded by both lengths: a short span leaves the remaining slots with default handles, and
    // shaders beyond the fifth are ignored.
    for (std::size_t i = 0; i < shaders.size() && i < shaders_.size(); ++i)
        shaders_[i] = ResourceHandle::FromStorage(shaders[i]);
    target_ = ResourceHandle::FromStorage(target);
    backend_->Counters().pipelineCount.fetch_add(1);
    AddLogValue("Graphics Adapter/Pipelines Total", 1.0);
}

PipelineBase::~PipelineBase() {
    Sub(backend_->Counters().pipelineCount, 1u);
    AddLogValue("Graphics Adapter/Pipelines Total", -1.0);
}

RenderTargetBase::RenderTargetBase(BackendBase* backend, const RenderTargetDesc& desc, std::string_view name,
                                   std::span<TextureBase* const> textures)
    : backend_(backend), desc_(desc), name_(name) {
    // Reads desc_ and backend_, so it can run only after the initialiser list has set them.
    SetAttachments(textures);
    backend_->Counters().renderTargetCount.fetch_add(1);
    AddLogValue("Graphics Adapter/Render Targets Total", 1.0);
}

RenderTargetBase::~RenderTargetBase() {
    Sub(backend_->Counters().renderTargetCount, 1u);
    AddLogValue("Graphics Adapter/Render Targets Total", -1.0);
}

// Discards the old entries, so references obtained from GetAttachmentEntry or Attachments are
// invalid afterwards.
void RenderTargetBase::SetAttachments(std::span<TextureBase* const> textures) {
    attachments_.clear();
    std::size_t next = 0;
    // Each round clears the lowest set bit. Mask 0x15 yields bits 0x1, 0x4 and 0x10, paired with
    // textures 0, 1 and 2.
    for (std::uint64_t mask = desc_.attachments; mask != 0; mask &= mask - 1) {
        const std::uint64_t bit = mask & (~mask + 1);
        // A missing or null texture still gets an entry below; skipping it would shift later
        // entries away from the positions EntryIndex computes.
        TextureBase* t = next < textures.size() ? textures[next] : nullptr;
        ++next;
        if (t && backend_->GetDebugLevel() >= 4) {
            const TextureDesc& td = t->GetDescription();
            const char* n = RTAttachmentName(bit);
            if (td.width != desc_.width)
                YQ_LOG_WARN("Attachment {} has different width (={}) than the render target (={}). This is "
                            "probably not what you want.",
                            n, td.width, desc_.width);
            if (td.height != desc_.height)
                YQ_LOG_WARN("Attachment {} has different height (={}) than the render target (={}). This is "
                            "probably not what you want.",
                            n, td.height, desc_.height);
            if (td.layers != desc_.layers)
                YQ_LOG_WARN("Attachment {} has different layer count (={}) than the render target (={}). This is "
                            "probably not what you want.",
                            n, td.layers, desc_.layers);
        }
        AttachmentEntry e;
        e.texture = ResourceHandle::FromStorage(t);
        e.storage = t;
        e.attachment = bit;
        e.layerCount = 1;
        attachments_.push_back(std::move(e));
    }
}

// Turns an attachment bit into a position in attachments_. If several bits are passed, the lowest
// one present in the mask decides; with none present, SIZE_MAX fails the callers' bounds checks.
std::size_t RenderTargetBase::EntryIndex(std::uint64_t bit) const {
    const std::uint64_t present = bit & desc_.attachments;
    if (present == 0)
        return SIZE_MAX;
    const std::uint64_t first = present & (~present + 1);
    // Counts the mask bits below the wanted one: for mask 0x15 and bit 0x10, 0x15 & 0xF is 0x5,
    // which has two bits set, so the index is 2.
    return std::size_t(std::popcount(desc_.attachments & (first - 1)));
}

const AttachmentEntry& RenderTargetBase::GetAttachmentEntry(std::uint64_t bit) const {
    static const AttachmentEntry empty;
    const std::size_t i = EntryIndex(bit);
    return i < attachments_.size() ? attachments_[i] : empty;
}

// The raw storage pointer is handed out only after the handle beside it has proved valid.
TextureBase* RenderTargetBase::GetAttachmentTexture(std::uint64_t bit) const {
    const std::size_t i = EntryIndex(bit);
    if (i >= attachments_.size() || !attachments_[i].texture.IsValid())
        return nullptr;
    return attachments_[i].storage;
}

// Sums only textures that are in the Ready state, so the result can change over time; a texture
// attached under two bits is counted twice.
std::uint64_t RenderTargetBase::GetSizeInBytes() const {
    std::uint64_t total = 0;
    for (const AttachmentEntry& e : attachments_)
        if (e.texture.IsValid() && e.texture.GetState() == ResourceState::Ready && e.storage)
            total += e.storage->GetSizeInBytes();
    return total;
}

// One empty entry, non-zero mip level, or layered or multiview attachment is enough to answer
// false, as is a target without attachments.
bool RenderTargetBase::IsPlain2D() const {
    if (attachments_.empty() || desc_.layers != 1)
        return false;
    for (const AttachmentEntry& e : attachments_)
        if (!e.texture.IsValid() || !e.storage || e.storage->GetDescription().type != TextureType::Texture2D ||
            e.level != 0 || e.layered || e.multiview)
            return false;
    return true;
}

// The base refuses to resize and changes nothing. An override has SetSize and BumpRevision at
// hand; SetSize alone leaves the revision as it was.
bool RenderTargetBase::Resize(std::uint32_t, std::uint32_t) { return false; }

} // namespace yq::render
