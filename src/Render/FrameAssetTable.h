#pragma once
// The asset table of a recorded frame. Operations name resources by a frame-local
// 64-bit id; the entry holds a counted reference so a resource the recording side
// lets go stays alive until the frame using it has been replayed and retired.
// Used by one thread at a time: the recorder, then the back end's replay.

#include "Render/Backend/Common/ResourceHandle.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yq::render {

// Low half: position + 1 with bit 31 set; high half: the entry's serial. 0 is
// "no asset".
using FrameAssetId = std::uint64_t;

inline constexpr std::uint32_t kFrameAssetIdBit = 0x80000000u;
inline constexpr std::uint32_t kMaxFrameAssetEntries = 0x7fffffffu;

enum class FrameAssetKind : std::uint32_t { Buffer = 0, Texture = 1, Sampler = 2, RenderTarget = 3, Pipeline = 4 };
inline constexpr std::size_t kFrameAssetKindCount = 5;
inline constexpr std::size_t kFrameAssetSlotCount = 6;
// The slot past the kinds: the back end's captured storage of a render target.
inline constexpr std::size_t kFrameAssetCapturedSlot = 5;

// A weak reference to a resource: its id and data word, no owner.
struct ResourceRef {
    std::uint64_t id = 0;
    std::uint64_t data = 0;
};

struct FrameAssetEntry {
    std::uint32_t idLow = 0;
    std::uint32_t serial = 0;
    std::array<ResourceHandle, kFrameAssetSlotCount> slots;
    const void* viewKey = nullptr;
    void* backendObject = nullptr;
    // The revision a render target had when it was recorded; 0 when none was noted.
    std::uint64_t targetRevision = 0;

    FrameAssetEntry() = default;
    FrameAssetEntry(const FrameAssetEntry&) = delete;
    FrameAssetEntry& operator=(const FrameAssetEntry&) = delete;
    FrameAssetEntry(FrameAssetEntry&& other) noexcept { MoveConstruct(other); }
    FrameAssetEntry& operator=(FrameAssetEntry&& other) noexcept {
        MoveAssign(other);
        return *this;
    }
    ~FrameAssetEntry() { Destroy(); }

    FrameAssetId Id() const { return (FrameAssetId(serial) << 32) | idLow; }
    void MoveConstruct(FrameAssetEntry& source) noexcept;
    // The destination's old references are released first.
    void MoveAssign(FrameAssetEntry& source) noexcept;
    // Releases slot 5 down to slot 0.
    void Destroy() noexcept;
};

class FrameAssetTable {
public:
    FrameAssetTable() = default;
    FrameAssetTable(const FrameAssetTable&) = delete;
    FrameAssetTable& operator=(const FrameAssetTable&) = delete;

    // Take the handle over (stored or released); 0 on failure.
    FrameAssetId FindOrAddBuffer(ResourceHandle handle, const void* viewKey = nullptr);
    FrameAssetId FindOrAddTexture(ResourceHandle handle, const void* viewKey = nullptr);
    FrameAssetId FindOrAddSampler(ResourceHandle handle, const void* viewKey = nullptr);
    // A render target's entry also keys on the revision the recording side saw
    // (0: none noted); the replay refuses the entry when the target moved on.
    FrameAssetId FindOrAddRenderTarget(ResourceHandle handle, const void* viewKey = nullptr,
                                       std::uint64_t expectedRevision = 0);
    FrameAssetId FindOrAddPipeline(ResourceHandle handle, const void* viewKey = nullptr);
    FrameAssetId FindOrAdd(FrameAssetKind kind, ResourceHandle handle, const void* viewKey,
                           std::uint64_t expectedRevision = 0);

    // Validate a handle the caller keeps, then enter a copy of it.
    FrameAssetId AddBufferRef(const ResourceHandle& handle, const void* viewKey = nullptr);
    FrameAssetId AddTextureRef(const ResourceHandle& handle, const void* viewKey = nullptr);
    FrameAssetId AddRenderTargetRef(const ResourceHandle& handle, const void* viewKey = nullptr,
                                    std::uint64_t expectedRevision = 0);
    FrameAssetId AddPipelineRef(const ResourceHandle& handle, const void* viewKey = nullptr);

    // Lookups that never add (buffers, textures and samplers).
    FrameAssetId FindBuffer(const ResourceRef& ref) { return Find(FrameAssetKind::Buffer, ref); }
    FrameAssetId FindTexture(const ResourceRef& ref) { return Find(FrameAssetKind::Texture, ref); }
    FrameAssetId FindSampler(const ResourceRef& ref) { return Find(FrameAssetKind::Sampler, ref); }
    FrameAssetId Find(FrameAssetKind kind, const ResourceRef& ref);

    // The entry an id names, or null when the id does not name one.
    FrameAssetEntry* Resolve(FrameAssetId id);
    const FrameAssetEntry* Resolve(FrameAssetId id) const;

    std::size_t Size() const { return entries_.size(); }
    // The entries themselves: the back end resolves them at publication and hands
    // them to retirement once the frame is consumed.
    std::vector<FrameAssetEntry>& Entries() { return entries_; }
    // Back to the count an operation began with, destroying the newer entries.
    void Truncate(std::size_t count);
    // Every entry destroyed, cached positions 0, serial counter 1.
    void Reset();
    void Swap(FrameAssetTable& other) noexcept;

private:
    std::vector<FrameAssetEntry> entries_;
    std::int32_t serial_ = 1;
    std::array<std::uint32_t, kFrameAssetKindCount> cached_{};
};

} // namespace yq::render
