#pragma once
// VertexBuffer: the geometry of one drawable thing: topology, culling, primitive
// restart, an optional index stream and ordered data streams. Each VertexStream
// owns one GPU buffer made, written and copied through the front end and keeps
// the binding that draws read; the binding's address never changes, so draw
// recording holds pointers to it. One thread at a time.

#include "Render/Backend/Common/DrawTypes.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace yq::render {

class PreRender;

// Bytes of one element of a format, and its component count.
std::uint32_t GetVertexComponentFormatComponentCount(GfxVertexComponentFormat format);
std::uint64_t GetVertexComponentFormatSize(GfxVertexComponentFormat format);
// The sum of the elements' sizes, without padding.
std::uint64_t GetVertexLayoutStride(std::span<const VertexElement> layout);
// "Depth" ... "Color3" for one attachment bit; "MAX_BIT" for anything else.
std::string_view GetRTAttachmentFlagName(std::uint64_t bit);
// The name of a vertex component; empty outside 0 to 23.
std::string_view GetVertexComponentName(GfxVertexComponent component);

class VertexStream {
public:
    // A stream of `capacity` bytes (no buffer yet for 0); none when its buffer
    // cannot be made. The stride must not be 0.
    static std::unique_ptr<VertexStream> Create(PreRender& preRender, std::uint32_t streamIndex, std::uint64_t stride,
                                                ResourceUsage usage, bool persistent, bool perInstance,
                                                std::vector<VertexElement> layout, std::string name,
                                                std::uint64_t capacity, const void* data);

    // Writes `size` bytes at `offset`; a write past the capacity grows the buffer
    // to exactly the end of the write when allowed (keeping the bytes before the
    // write) and fails with the capacity message otherwise.
    bool UpdateRaw(std::uint64_t offset, const void* data, std::uint64_t size, bool allowGrow);
    // Replaces the buffer by one of `capacity` bytes (no smaller than now) holding the
    // current contents at `keepAt`; false (the old buffer kept) when it cannot be made.
    bool Grow(std::uint64_t capacity, std::uint64_t keepAt);

    const VertexStreamBinding& GetBinding() const { return binding_; }
    std::uint64_t GetCapacity() const { return capacity_; }
    const std::string& GetName() const { return name_; }
    const ResourceHandle& GetBuffer() const { return buffer_; }

private:
    VertexStream(PreRender& preRender) : preRender_(preRender) {}
    ResourceHandle CreateBuffer(std::uint64_t size, const void* data);
    bool InitBuffer(std::uint64_t size, const void* data);
    void Adopt(ResourceHandle handle, std::uint64_t size);
    bool HasLiveBuffer() const;

    PreRender& preRender_;
    std::uint64_t capacity_ = 0;
    ResourceUsage usage_ = ResourceUsage::Static;
    bool persistent_ = false;
    std::vector<VertexElement> layout_;
    std::string name_;
    ResourceHandle buffer_;
    VertexStreamBinding binding_;
};

class VertexBuffer {
public:
    VertexBuffer(PreRender& preRender, std::string name) : preRender_(preRender), name_(std::move(name)) {}

    // The new stream's index, or -1 (after "Failed to add data stream '{}'").
    std::int64_t AddDataStream(std::uint64_t capacity, std::uint64_t stride, ResourceUsage usage, bool persistent,
                               bool perInstance, std::vector<VertexElement> layout, const char* name);
    // A second index stream changes nothing and answers true.
    bool AddIndexStream(std::uint64_t capacity, std::uint64_t stride, GfxVertexComponentFormat format,
                        ResourceUsage usage, const char* name);
    bool UpdateStreamRaw(std::uint64_t stream, std::uint64_t offset, const void* data, std::uint64_t size,
                         bool allowGrow);
    // VertexStream::Grow on data stream `stream`.
    bool GrowStream(std::uint64_t stream, std::uint64_t capacity, std::uint64_t keepAt);
    void UpdateVertexCount();
    std::uint64_t GetMemoryUsage() const;
    bool IsReadyForDraw() const;
    void Clear();

    PrimitiveTopology topology = PrimitiveTopology::Triangles;
    bool cullBackFaces = true;
    bool primitiveRestart = false;

    const VertexStreamBinding* GetIndexBinding() const { return indexBinding_; }
    std::span<const VertexStreamBinding* const> GetStreamBindings() const { return streamBindings_; }
    std::uint32_t GetVertexCount() const { return vertexCount_; }
    VertexStream* GetIndexStream() const { return indexStream_.get(); }
    VertexStream* GetDataStream(std::size_t i) const { return i < dataStreams_.size() ? dataStreams_[i].get() : nullptr; }
    const std::string& GetName() const { return name_; }

private:
    PreRender& preRender_;
    const VertexStreamBinding* indexBinding_ = nullptr;
    std::vector<const VertexStreamBinding*> streamBindings_;
    std::uint32_t vertexCount_ = 0;
    std::unique_ptr<VertexStream> indexStream_;
    std::vector<std::unique_ptr<VertexStream>> dataStreams_;
    std::string name_;
};

} // namespace yq::render
