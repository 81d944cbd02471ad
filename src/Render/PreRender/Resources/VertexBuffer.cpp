/*
 * Keeps the vertex and index data of a drawable in GPU buffers and works out how many vertices the
 * streams can supply. A VertexBuffer owns its streams and collects pointers to their bindings; a
 * stream rewrites its binding in place when its buffer is replaced. Writes and growth pass from
 * VertexBuffer to VertexStream, which makes the new buffer, copies what has to survive and only
 * then adopts it, so a failed creation or copy leaves the old buffer in use. After a successful
 * change the vertex count is taken again from the bindings.
 */
#include "Render/PreRender/Resources/VertexBuffer.h"

#include "Core/Thread/Logging.h"
#include "Render/PreRender/PreRender.h"

#include <algorithm>

#include <fmt/format.h>

namespace yq::render {

std::uint32_t GetVertexComponentFormatComponentCount(GfxVertexComponentFormat format) {
    return GetVertexElementInfo(format).components;
}

std::uint64_t GetVertexComponentFormatSize(GfxVertexComponentFormat format) { return GetVertexElementInfo(format).bytes; }

std::uint64_t GetVertexLayoutStride(std::span<const VertexElement> layout) {
    std::uint64_t stride = 0;
    for (const VertexElement& e : layout)
        stride += GetVertexComponentFormatSize(e.format);
    return stride;
}

std::string_view GetRTAttachmentFlagName(std::uint64_t bit) {
    const char* name = RTAttachmentName(bit);
    return name && *name ? std::string_view(name) : std::string_view("MAX_BIT");
}

std::string_view GetVertexComponentName(GfxVertexComponent component) {
    const auto v = std::uint32_t(component);
    return v <= 23 ? GetVertexSemanticName(component) : std::string_view();
}

// ---- VertexStream ----

std::unique_ptr<VertexStream> VertexStream::Create(PreRender& preRender, std::uint32_t streamIndex,
                                                   std::uint64_t stride, ResourceUsage usage, bool persistent,
                                                   bool perInstance, std::vector<VertexElement> layout,
                                                   std::string name, std::uint64_t capacity, const void* data) {
    // The stride divides the capacity here and in Adopt, so 0 has to be stopped before a stream
    // exists.
    if (stride == 0) {
        YQ_LOG_ERROR("Failed to create graphics resource for VertexStream");
        return nullptr;
    }
    std::unique_ptr<VertexStream> s(new VertexStream(preRender));
    s->capacity_ = capacity;
    s->usage_ = usage;
    s->persistent_ = persistent;
    s->layout_ = std::move(layout);
    s->name_ = std::move(name);
    VertexStreamBinding& b = s->binding_;
    b.stride = stride;
    b.streamIndex = streamIndex;
    b.perInstance = perInstance;
    // The binding borrows the stream's own layout array, so layout_ must not be resized or
    // reassigned after this.
    b.layout = s->layout_.data();
    b.layoutCount = s->layout_.size();
    // Only whole elements count: 100 bytes at a stride of 32 give 3. The quotient is capped to fit
    // 32 bits.
    b.elementCount = std::uint32_t(std::min<std::uint64_t>(capacity / stride, UINT32_MAX));
    // A stream without capacity is valid but has no buffer; the first UpdateRaw makes one, and
    // needs allowGrow because any write ends past 0.
    if (capacity == 0)
        return s;
    if (!s->InitBuffer(capacity, data)) {
        YQ_LOG_ERROR("Failed to create graphics resource for VertexStream");
        return nullptr;
    }
    return s;
}

ResourceHandle VertexStream::CreateBuffer(std::uint64_t size, const void* data) {
    // Exactly one Index element makes an index buffer; any other layout, an empty one included,
    // makes a vertex buffer.
    const bool index = layout_.size() == 1 && layout_[0].component == GfxVertexComponent::Index;
    BufferCreateRecord record;
    record.desc.kind = index ? GfxIBufferType::Index : GfxIBufferType::Vertex;
    record.desc.usage = usage_;
    record.desc.usageBits = (index ? 0x63u : 0xA3u) | (persistent_ ? 0x40000u : 0u);
    record.desc.size = std::int64_t(std::min<std::uint64_t>(size, std::uint64_t(INT64_MAX)));
    if (data && size <= ResourceLimits::kMaxBufferBytes)
        record.contents.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    record.name = name_;
    record.passThrough = 1;
    ResourceHandle h = preRender_.CreateBuffer(std::move(record));
    if (h.IsValid())
        return h;
    YQ_LOG_ERROR("Failed to create stream buffer named {}", name_);
    return {};
}

// Swaps in a new buffer and brings capacity and binding in line with it. The binding is changed in
// place because VertexBuffer keeps its address. A copy from the old buffer has to be requested
// before this call, since the old handle is given up here.
void VertexStream::Adopt(ResourceHandle handle, std::uint64_t size) {
    buffer_ = std::move(handle);
    binding_.resourceId = buffer_.GetId();
    binding_.resourceAux = buffer_.GetKey();
    capacity_ = size;
    binding_.elementCount = std::uint32_t(std::min<std::uint64_t>(size / binding_.stride, UINT32_MAX));
}

bool VertexStream::InitBuffer(std::uint64_t size, const void* data) {
    ResourceHandle h = CreateBuffer(size, data);
    if (!h.IsValid())
        return false;
    Adopt(std::move(h), size);
    return true;
}

// False when the id is invalid or the owner behind the handle is gone or closed; UpdateRaw and
// Grow then make a new buffer instead of writing to or copying from this one.
bool VertexStream::HasLiveBuffer() const {
    return IsValidResourceId(binding_.resourceId) && buffer_.GetOwner() && buffer_.GetOwner()->IsOpen();
}

bool VertexStream::UpdateRaw(std::uint64_t offset, const void* data, std::uint64_t size, bool allowGrow) {
    if (size == 0 || !data) {
        YQ_LOG_WARN("VertexStream::UpdateRaw: Invalid input parameters");
        return false;
    }
    // Checked before the sum is formed: a wrapped end would be small and would seem to fit the
    // capacity.
    if (offset > UINT64_MAX - size) {
        YQ_LOG_ERROR("Failed to update stream buffer named '{}'. The buffer has capacity of {}, but the update "
                     "operation requested to update data of size {} at offset {}.",
                     name_, capacity_, size, offset);
        return false;
    }
    const std::uint64_t end = offset + size;
    if (end > capacity_ && !allowGrow) {
        YQ_LOG_ERROR("Failed to update stream buffer named '{}'. The buffer has capacity of {}, but the update "
                     "operation requested to update data of size {} at offset {}.",
                     name_, capacity_, size, offset);
        return false;
    }
    if (!HasLiveBuffer()) {
        if (offset == 0 && size == capacity_)
            return InitBuffer(size, data); // the data go in with the creation
        // Nothing old can be kept here, but the capacity never shrinks: with a capacity of 64, a
        // write of 16 bytes at offset 16 makes a buffer of 64 and fills bytes 16 to 31.
        if (!InitBuffer(std::max(end, capacity_), nullptr))
            return false;
    } else if (end > capacity_) {
        // A growing write from offset 0 covers every old byte, so no copy is needed.
        if (offset == 0) {
            if (!InitBuffer(size, nullptr))
                return false;
        } else {
            ResourceHandle grown = CreateBuffer(end, nullptr);
            if (!grown.IsValid()) {
                YQ_LOG_ERROR("Failed to update stream buffer named '{}'. Unable to create new buffer of size {} "
                             "(offset={}, dataSize={})",
                             name_, end, offset, size);
                return false;
            }
            // Only bytes ahead of the write need copying: with a capacity of 100, 60 bytes at
            // offset 80 take a buffer of 140 and a copy of 80, as bytes 80 to 99 are overwritten
            // anyway. The capacity bounds the copy when the write starts past the old end.
            const std::uint64_t keep = std::min(capacity_, offset);
            if (keep > 0 && !preRender_.CopyBuffer(buffer_, 0, grown, 0, keep)) {
                YQ_LOG_ERROR("Failed to update stream buffer named '{}'. Failed to copy old contents to new buffer",
                             name_);
                return false; // `grown` is released on return; the old buffer stays
            }
            Adopt(std::move(grown), end);
        }
    }
    return preRender_.UpdateBuffer(buffer_, offset, data, size, 0);
}

bool VertexStream::Grow(std::uint64_t capacity, std::uint64_t keepAt) {
    // The first test keeps the subtraction from wrapping; the second keeps the moved contents
    // inside the new buffer. Growing 100 bytes to 150 allows a keepAt from 0 to 50.
    if (capacity < capacity_ || keepAt > capacity - capacity_)
        return false;
    // At equal capacity the test above leaves only a keepAt of 0, so the contents are already in
    // place.
    if (capacity == capacity_ && HasLiveBuffer())
        return true;
    ResourceHandle grown = CreateBuffer(capacity, nullptr);
    if (!grown.IsValid())
        return false;
    if (capacity_ > 0 && HasLiveBuffer() && !preRender_.CopyBuffer(buffer_, 0, grown, keepAt, capacity_)) {
        YQ_LOG_ERROR("Failed to grow stream buffer named '{}'. Failed to copy old contents to new buffer", name_);
        return false;
    }
    Adopt(std::move(grown), capacity);
    return true;
}

// ---- VertexBuffer ----

std::int64_t VertexBuffer::AddDataStream(std::uint64_t capacity, std::uint64_t stride, ResourceUsage usage,
                                         bool persistent, bool perInstance, std::vector<VertexElement> layout,
                                         const char* name) {
    const std::size_t index = dataStreams_.size();
    std::string streamName = name ? fmt::format("{} {}", name_, name) : fmt::format("{} data stream {}", name_, index);
    auto stream = VertexStream::Create(preRender_, std::uint32_t(index), stride, usage, persistent, perInstance,
                                       std::move(layout), streamName, capacity, nullptr);
    if (!stream) {
        YQ_LOG_ERROR("Failed to add data stream '{}'", streamName);
        return -1;
    }
    // The binding lives inside the heap-allocated stream, so this pointer stays good when the
    // unique_ptr is moved or dataStreams_ reallocates.
    streamBindings_.push_back(&stream->GetBinding());
    dataStreams_.push_back(std::move(stream));
    UpdateVertexCount();
    return std::int64_t(index);
}

bool VertexBuffer::AddIndexStream(std::uint64_t capacity, std::uint64_t stride, GfxVertexComponentFormat format,
                                  ResourceUsage usage, const char* name) {
    if (indexStream_)
        return true;
    std::string streamName = name ? fmt::format("{} {}", name_, name) : std::string("index stream");
    // The index stream stays out of dataStreams_ and streamBindings_, so it takes no slot there
    // and has no part in the vertex count.
    auto stream = VertexStream::Create(preRender_, 0, stride, usage, false, false,
                                       {VertexElement{GfxVertexComponent::Index, format, 0, true}}, streamName,
                                       capacity, nullptr);
    if (!stream) {
        YQ_LOG_ERROR("Failed to add index stream");
        return false;
    }
    indexStream_ = std::move(stream);
    indexBinding_ = &indexStream_->GetBinding();
    return true;
}

bool VertexBuffer::UpdateStreamRaw(std::uint64_t stream, std::uint64_t offset, const void* data, std::uint64_t size,
                                   bool allowGrow) {
    if (stream >= dataStreams_.size() || !dataStreams_[stream])
        return false;
    if (!dataStreams_[stream]->UpdateRaw(offset, data, size, allowGrow))
        return false;
    UpdateVertexCount();
    return true;
}

bool VertexBuffer::GrowStream(std::uint64_t stream, std::uint64_t capacity, std::uint64_t keepAt) {
    if (stream >= dataStreams_.size() || !dataStreams_[stream] || !dataStreams_[stream]->Grow(capacity, keepAt))
        return false;
    UpdateVertexCount();
    return true;
}

// The stream with the fewest elements sets the count, so that many vertices lie inside every data
// stream: 100 and 80 elements give 80. With no data streams the result is 0xFFFFFFFF. The count is
// cached, so this has to run after a stream is added or its capacity changes.
void VertexBuffer::UpdateVertexCount() {
    std::uint32_t count = 0xFFFFFFFFu;
    for (const VertexStreamBinding* b : streamBindings_)
        count = std::min(count, b->elementCount);
    vertexCount_ = count;
}

std::uint64_t VertexBuffer::GetMemoryUsage() const {
    std::uint64_t total = sizeof(VertexBuffer);
    if (indexStream_)
        total += indexStream_->GetCapacity();
    for (const auto& s : dataStreams_)
        total += s->GetCapacity();
    return total;
}

// An index stream is optional, but once added it needs a buffer just as the data streams do; a
// stream made with capacity 0 holds back the draw until it gets one.
bool VertexBuffer::IsReadyForDraw() const {
    if (dataStreams_.empty())
        return false;
    const auto live = [](const VertexStreamBinding* b) {
        return IsValidResourceId(b->resourceId) && b->resourceAux != 0;
    };
    if (indexBinding_ && !live(indexBinding_))
        return false;
    return std::all_of(streamBindings_.begin(), streamBindings_.end(), live);
}

void VertexBuffer::Clear() {
    topology = PrimitiveTopology::Triangles;
    cullBackFaces = true;
    primitiveRestart = false;
    // The binding pointers go before the streams they point into. The swap also frees the vector's
    // storage, which clear() would keep.
    indexBinding_ = nullptr;
    std::vector<const VertexStreamBinding*>().swap(streamBindings_);
    vertexCount_ = 0;
    indexStream_.reset();
    dataStreams_.clear();
}

} // namespace yq::render
