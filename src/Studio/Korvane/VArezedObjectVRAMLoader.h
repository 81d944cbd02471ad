#pragma once
// VArezedObject::VRAMDataLoader: the voxel renderer's one consumer that reaches the
// screen. It lives on the stack for one use: around the renderer's load step it writes
// texture segments into the pool textures and gelm chunks into the geometry-element
// buffer; around a render pass it turns atom groups, atoms and chunk draws into draws,
// collecting the chunk draws of successive atoms into batched draws. Everything the
// renderer hands over is checked against the batching limits before it reaches a GPU
// resource or a draw.

#include "Studio/Korvane/VArezedObject.h"
#include "kqRendScene/kqRendYQVV/VRAMMultiDataConsumer.h"

#include <array>
#include <cstdint>
#include <vector>

namespace yq::studio {

class VArezedObject::VRAMDataLoader final : public VRAMMultiDataConsumer {
public:
    // Most draw ranges in one batched draw and most chunk draws collected per atom.
    static constexpr std::uint32_t kMaxBatchRanges = 256;
    static constexpr std::int32_t kMaxChunkDraws = DrawRanges::kCapacity; // 32
    static constexpr std::int32_t kMaxChunkElements = std::int32_t(GChunkBatch::kSlotBytes / 8);

    // Settings read once at construction.
    struct Settings {
        bool batching = true;
        std::uint32_t batchRanges = kMaxBatchRanges;
        bool directConstants = true;
        bool directConstantsCheck = false;
        bool bulkConstants = true;
    };
    static Settings ReadSettings();

    explicit VRAMDataLoader(VArezedObject& owner);
    ~VRAMDataLoader() override;

    // ---- uploads ----
    int PushTSegm(std::int32_t texture, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  std::int32_t format, const void* texels) override;
    int FlushTSegms() override;
    int PushGChunk(std::int32_t buffer, std::int32_t first, std::int32_t elements, const void* gelms) override;
    int FlushGChunks() override;
    int PushTSegmToTargetRenderer(std::int32_t textureIndex, std::int32_t x, std::int32_t y, std::int32_t width,
                                  std::int32_t height, std::int32_t texelFormat, const void* data);
    int UploadGChunk(std::int32_t bufferIndex, std::int32_t firstElement, std::int32_t elementCount,
                     const void* data);
    // Uploads what is still batched; false once voxel drawing is suspended.
    bool CompleteUploads();

    // ---- drawing ----
    int BindMaterial(std::int32_t texture, std::int32_t bufferSlot) override { return BeginRAGroup(texture, bufferSlot); }
    int BeginRAGroup(std::int32_t textureIndex, std::int32_t groupId);
    void DrawRA(const std::int32_t pos[3], std::int32_t level, const float* transform, const float* defaultMatrix,
                const float* mulColours, const float* addColours, std::int32_t flag) override;
    // The result of the last DrawRA (the renderer's interface has none).
    int lastDrawRAResult = 0;
    int DrawAtom(const std::int32_t lowCorner[3], std::int32_t level, const float* transform,
                 const std::uint32_t* setA, const std::uint32_t* setB, bool selected);
    int PushDrawRange(std::int32_t first, std::int32_t count) override { return PushGChunkDraw(first, count); }
    int PushGChunkDraw(std::int32_t firstElement, std::int32_t elementCount);
    int DrawAccumulatedGChunks() override;
    int FlushAtomBatch();
    void SetAtomMaterialProperties(const RenderAtomState& state);

    const Settings& GetSettings() const { return settings_; }
    bool UploadFailed() const { return uploadFailed_; }
    std::size_t BatchedRanges() const { return batchRanges_.size(); }

    // Resets the process-wide one-time and rate-limit state (tests and tools).
    static void ResetReportState();

private:
    bool RangeFitsGeometry(std::int64_t first, std::int64_t count) const;
    Mat4f ModelMatrix() const;
    render::Material* CurrentMaterial() const;

    VArezedObject& owner_;
    bool uploadFailed_ = false;
    Settings settings_;
    std::vector<render::DrawRange> batchRanges_;
    std::vector<AtomDrawRecord> batchRecords_;
    render::Material* batchMaterial_ = nullptr;
    AtomDrawRecord atomRecord_;
    bool atomRecordReady_ = false;
    // The texture binding cache: the 32-byte binding of one pool texture.
    std::int32_t bindingTextureIndex_ = -1;
    std::array<std::uint8_t, 32> textureBinding_{};
    std::uint32_t drawRACalls_ = 0;
    std::uint32_t drawChunkCalls_ = 0;
    struct BindingEntry {
        PreparedAtomBinding binding;
        const render::Material* material = nullptr;
        const void* geometry = nullptr;
        const char* const* names = nullptr;
        bool used = false;
    };
    std::array<BindingEntry, 4> bindings_{};
    std::uint32_t bindingCursor_ = 0;
};

} // namespace yq::studio
