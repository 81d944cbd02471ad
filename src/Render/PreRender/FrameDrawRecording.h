#pragma once
// The capture of a draw into the frame being recorded: its pipeline, target,
// viewport, streams and ranges, and the value of every constant its pipeline
// declares (inline values, textures with their samplers, and constant blocks
// stored once per frame and content). A draw is appended whole or not at all: a
// skipped draw cuts the frame's asset table back to where it was, is counted and
// reported once per distinct cause, and the rest of the frame is kept.

#include "Render/FrameBuilder.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq::render {

class ShaderConstantProvider;
struct ConstantBindingPlan;

// The bytes one capture may use for a constant or a block.
inline constexpr std::uint32_t kRecordingScratchBytes = 0x40000;

// Bytes of one array element of a constant as the recording stores it: Bool
// types one byte a component, a Texture element 32 (texture and sampler
// ResourceRefs); 0 for the types a draw cannot carry.
std::uint32_t GetConstantValueSize(GfxShaderResourceType type);

// Records a draw into the adapter's active frame. More than 256 ranges are
// recorded as draws of at most 256, stopping at the first that fails (earlier
// pieces stay). `perRange`, when given, holds one entry per range: the objects'
// own blocks and textures. `callerWord` goes unchanged into every recorded piece.
// False when nothing (or not everything) was recorded.
bool RecordDraw(AssetLeaseAdapter& context, const ResourceHandle& pipeline, ShaderConstantProvider* provider,
                const VertexStreamBinding* index, std::span<const VertexStreamBinding* const> streams,
                std::span<const DrawRange> ranges, std::int32_t drawTag, bool statistics,
                std::span<const ObjectConstants> perRange, std::uint64_t callerWord = 0);

// One value an object gives directly for a constant (texture values are the
// texture's and the sampler's ResourceRef, 32 bytes).
struct DirectConstantValue {
    const void* data = nullptr;
    std::size_t length = 0;
};

// An object's constants given by the caller: names and values in the same order.
// `verify` compares them (and batched captures) with the provider's answers.
struct DirectConstantValues {
    std::span<const char* const> names;
    std::span<const DirectConstantValue> values;
    bool verify = false;
};

// For one constant list: the index of each constant's direct value (the first
// name equal to the constant's), or -1.
struct DirectIndexMap {
    std::vector<std::string> names;
    std::vector<std::int32_t> index;
};
// The caller's maps, keyed by the constant list; emptied when it holds 64 lists.
struct DirectIndexMapCache {
    std::unordered_map<const void*, DirectIndexMap> maps;
};

// What the batched path prepared once per pipeline and frame: the textures
// resolved (or how to resolve an object's own), and each per-object block as a
// template with the members answered per object.
struct ObjectConstantBatch {
    struct TexturePlan {
        std::uint32_t constant = 0;
        std::uint32_t baseBinding = 0;
        std::int32_t direct = -1;
        ResourceRef cachedTexture, cachedSampler; // the last direct value, resolved
        FrameAssetId cachedTextureId = 0, cachedSamplerId = 0;
        std::vector<DrawTextureBinding> bindings; // resolved once (no direct value)
    };
    struct Member {
        std::uint32_t constant = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        std::int32_t direct = -1; // -1: answered per object
    };
    struct BlockTemplate {
        std::uint32_t slot = 0;
        std::uint32_t size = 0;
        std::uint32_t tag = 0;
        GfxUpdateFrequency frequency = GfxUpdateFrequency::ObjectDraw;
        std::vector<std::uint8_t> bytes;
        std::vector<Member> members;
    };
    std::shared_ptr<const PipelineConstantLayout> layout;
    std::shared_ptr<const ConstantBindingPlan> plan;
    ResourceHandle pipeline;
    std::vector<TexturePlan> textures;
    std::vector<BlockTemplate> blocks;
    std::uint32_t frame = 0; // the constant table stamp of the frame it was built in
    bool valid = false;

    void Clear();
};

// The per-object constants of one object for a per-range draw of `pipeline`: its
// textures and its per-object blocks. Direct values, when given, answer their
// constants before the provider; `cache` keeps the name maps between calls.
bool CaptureObjectConstants(AssetLeaseAdapter& context, const ResourceHandle& pipeline,
                            ShaderConstantProvider* provider, ObjectConstants& out,
                            const DirectConstantValues* direct = nullptr, DirectIndexMapCache* cache = nullptr);
// Prepares the batched path for `pipeline` in the current frame.
bool BuildObjectConstantBatch(AssetLeaseAdapter& context, const ResourceHandle& pipeline,
                              ShaderConstantProvider* provider, const DirectConstantValues& direct,
                              DirectIndexMapCache* cache, ObjectConstantBatch& out);
// One object's constants through a batch built in this frame.
bool CaptureObjectConstantsBatched(AssetLeaseAdapter& context, ObjectConstantBatch& batch,
                                   ShaderConstantProvider* provider, const DirectConstantValues* direct,
                                   ObjectConstants& out);

} // namespace yq::render
