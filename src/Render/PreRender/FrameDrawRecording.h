#pragma once
// The capture of a draw into the frame being recorded: its pipeline, target,
// viewport, streams and ranges, and the value of every constant its pipeline
// declares (inline values, textures with their samplers, and constant blocks
// stored once per frame and content). A draw is appended whole or not at all: a
// skipped draw cuts the frame's asset table back to where it was, is counted and
// reported once per distinct cause, and the rest of the frame is kept.

#include "Render/FrameBuilder.h"

#include <cstdint>
#include <span>

namespace yq::render {

class ShaderConstantProvider;

// The bytes one capture may use for a constant or a block.
inline constexpr std::uint32_t kRecordingScratchBytes = 0x40000;

// Bytes of one array element of a constant as the recording stores it: Bool
// types one byte a component, a Texture element 32 (texture and sampler
// ResourceRefs); 0 for the types a draw cannot carry.
std::uint32_t GetConstantValueSize(GfxShaderResourceType type);

// Records a draw into the adapter's active frame. More than 256 ranges are
// recorded as draws of at most 256, stopping at the first that fails (earlier
// pieces stay). `perRange`, when given, holds one entry per range: the objects'
// own blocks and textures. False when nothing (or not everything) was recorded.
bool RecordDraw(AssetLeaseAdapter& context, const ResourceHandle& pipeline, ShaderConstantProvider* provider,
                const VertexStreamBinding* index, std::span<const VertexStreamBinding* const> streams,
                std::span<const DrawRange> ranges, std::int32_t drawTag, bool statistics,
                std::span<const ObjectConstants> perRange);

// The per-object constants of one object for a per-range draw of `pipeline`: its
// textures and its per-object blocks.
bool CaptureObjectConstants(AssetLeaseAdapter& context, const ResourceHandle& pipeline,
                            ShaderConstantProvider* provider, ObjectConstants& out);

} // namespace yq::render
