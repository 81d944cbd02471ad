/*
 * Turns draw calls into self-contained records of the frame being built: leased assets, streams,
 * ranges, inline constant values and stored constant blocks. RecordDraw splits long range lists
 * and hands each piece to RecordPiece, which runs CaptureDraw and rolls the asset table back on
 * failure. Constants that differ per object are captured beforehand, either one object at a time
 * or through a batch prepared once per pipeline, and come back to RecordDraw as one set per range.
 * Constant values pass through Query or are copied from the caller's direct values. The paths
 * share the builder's scratch buffer, so a result must be consumed before the next capture step.
 */
#include "Render/PreRender/FrameDrawRecording.h"

#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace yq::render {

namespace {

using Reason = const char*;

// Inline constants store their offset and length in 32 bits, so a draw's payload must stay within
// that range.
constexpr std::uint64_t kMaxDrawPayload = 0xffffffffull;
constexpr std::uint64_t kMaxFrameDraws = 0xffffffffull;

bool Resolved(FrameAssetId id) { return IsValidResourceId(id); }

// The state one capture works with.
struct Capture {
    AssetLeaseAdapter& context;
    FrameBuilder& builder;
    // A plain reference: whoever creates the Capture must hold the layout's shared pointer for as
    // long as the Capture is used.
    const PipelineConstantLayout& layout;
    ShaderConstantProvider* provider;
    // Name of the constant or block being worked on; it goes into the report when the capture
    // fails, and is cleared when a stage ends so that a later failure does not blame it.
    std::string detail;
    const ConstantBindingPlan* plan = nullptr;
    // Set together with directIndex on the object paths and left null while a draw is recorded, so
    // a draw's own constants come from the provider.
    const DirectConstantValues* direct = nullptr;
    const std::vector<std::int32_t>* directIndex = nullptr;
    // Capture every block afresh instead of naming a stored one (the verification's reference).
    bool freshBlocks = false;
    // These two are added to the frame's counters by RecordPiece alone, once the draw has been
    // appended.
    std::uint64_t fresh = 0;
    std::uint64_t reused = 0;
};

// Hands out the same buffer on every call and grows it at most once, so the pointer stays good
// within a capture while its content lasts only until the next user.
std::uint8_t* Scratch(FrameBuilder& b) {
    if (b.scratch.size() < kRecordingScratchBytes)
        b.scratch.resize(kRecordingScratchBytes);
    return b.scratch.data();
}

// Compares a direct value with what the provider answers for the constant;
// each constant name that differs is reported once for the process.
void VerifyDirectConstant(ShaderConstantProvider& provider, const ShaderConstantInfo& k, const DirectConstantValue& v) {
    // The mutex guards the two statics below it. It is released during the provider query and
    // taken again for the report.
    static std::mutex mutex;
    static bool announced = false;
    static std::set<std::string> reported;
    {
        std::lock_guard lock(mutex);
        if (!announced) {
            announced = true;
            YQ_LOG_INFO("RenderDrawRangeConstants: verifying direct constants against the provider");
        }
        if (reported.contains(k.name))
            return;
    }
    // Sized by the direct value and not by the constant, so the comparison covers exactly the
    // bytes the caller supplied.
    std::vector<std::uint8_t> answer(v.length, 0);
    bool implicitState = false;
    const bool ok = provider.GetShaderConstant(k.name, k.type, k.arraySize, answer, implicitState);
    if (ok && std::memcmp(answer.data(), v.data, v.length) == 0)
        return;
    std::lock_guard lock(mutex);
    // The insertion decides who reports: two threads may both have passed the earlier lookup for
    // the same name, but only one insert succeeds.
    if (reported.insert(k.name).second)
        YQ_LOG_WARN("RenderDrawRangeConstants: direct value of '{}' ({} bytes) differs from the provider's (query {})",
                    k.name, v.length, ok ? "ok" : "failed");
}

// Asks the provider for constant `index` into `dst`: through the plan's resolved
// handler when it has one, else by name.
bool Query(Capture& c, std::size_t index, std::span<std::uint8_t> dst, bool& implicitState) {
    const ShaderConstantInfo& k = c.layout.constants[index];
    FrameRecordingCounters& n = c.builder.frame.counters;
    // Counted before the outcome is known, so failed queries are included.
    ++n.constantQueries;
    implicitState = false;
    // A direct value wins over the plan and the name lookup, and needs no provider. An entry of -1
    // means the caller supplies nothing for this constant.
    if (c.directIndex && index < c.directIndex->size() && (*c.directIndex)[index] >= 0) {
        const DirectConstantValue& v = c.direct->values[std::size_t((*c.directIndex)[index])];
        // A value shorter than the destination is accepted and leaves the remaining bytes as they
        // were; one that is longer fails the query.
        if (!v.data || v.length == 0 || v.length > dst.size())
            return false;
        std::memcpy(dst.data(), v.data, v.length);
        ++n.resolvedConstantQueries;
        if (c.direct->verify && c.provider)
            VerifyDirectConstant(*c.provider, k, v);
        return true;
    }
    if (!c.provider)
        return false;
    if (c.plan && index < c.plan->bindings.size()) {
        const ConstantBinding& b = c.plan->bindings[index];
        // A binding without a usable handler is no error: the query falls through to the lookup by
        // name below.
        if (b.invoke && b.hasHandler) {
            ++n.resolvedConstantQueries;
            return b.invoke(*c.provider, b.handler, k, k.type, std::uint32_t(k.arraySize), &implicitState, dst);
        }
    }
    ++n.namedConstantQueries;
    return c.provider->GetShaderConstant(k.name, k.type, k.arraySize, dst, implicitState);
}

// The provider's plan for the layout's constant list; null (with `mismatch` set)
// when the plan does not describe this list.
const ConstantBindingPlan* GetPlan(Capture& c, const std::shared_ptr<const PipelineConstantLayout>& layout,
                                   std::shared_ptr<const ConstantBindingPlan>& holder, bool& mismatch) {
    // Without a provider the result is null but not a mismatch, so a draw that needs nothing from
    // a provider can still be recorded. A provider that returns no plan does count as a mismatch.
    mismatch = false;
    if (!c.provider)
        return nullptr;
    bool created = false;
    // This shared pointer points at the constant list but shares ownership of the whole layout, so
    // whoever keeps it keeps the list alive without copying it.
    holder = c.provider->GetConstantBindingPlan(
        std::shared_ptr<const std::vector<ShaderConstantInfo>>(layout, &layout->constants), created);
    if (created)
        ++c.builder.frame.counters.constantBindingPlansBuilt;
    // The list is compared by address, not by content: bindings are looked up by position, so the
    // plan must belong to this very list.
    if (!holder || holder->constants.get() != &layout->constants ||
        holder->bindings.size() != layout->constants.size()) {
        mismatch = true;
        return nullptr;
    }
    return holder.get();
}

// The bytes of a constant's whole array, 0 when it cannot be captured.
std::uint64_t ArrayBytes(const ShaderConstantInfo& k) {
    // Unsupported types and empty or negative arrays end up as 0, which callers treat as a
    // refusal. The product is formed in 64 bits so that a large count cannot wrap into a small
    // size.
    const std::uint32_t size = GetConstantValueSize(k.type);
    if (size == 0 || k.arraySize <= 0)
        return 0;
    return std::uint64_t(size) * std::uint64_t(k.arraySize);
}

// Scalar Bool arrays are answered one byte an element; a block holds one 32-bit
// 0 or 1 per element. Widened in place from the last element down.
void WidenBools(std::uint8_t* p, std::int32_t count) {
    // Going down keeps unread bytes intact: with bytes 1, 0, 1 element 2 fills bytes 8 to 11,
    // element 1 fills 4 to 7 and element 0 fills 0 to 3. Going up, the first write would destroy
    // elements 1 and 2. The buffer must hold 4 * count bytes.
    for (std::int32_t i = count - 1; i >= 0; --i) {
        const std::uint32_t v = p[i] != 0 ? 1u : 0u;
        std::memcpy(p + 4 * std::size_t(i), &v, 4);
    }
}

Reason CaptureStream(AssetLeaseAdapter& context, DrawVertexStream& out, const VertexStreamBinding& s) {
    // The upper bounds protect what follows: the attributes are copied into a fixed array, and the
    // stride is narrowed to 32 bits.
    if (!IsValidResourceId(s.resourceId) || s.resourceAux == 0 || !s.layout || s.layoutCount < 1 ||
        s.layoutCount > kMaxDrawStreamAttributes || s.stride > 0xffffffffull)
        return "invalid stream";
    out.buffer = context.Buffer(ResourceRef{s.resourceId, s.resourceAux});
    if (!Resolved(out.buffer))
        return "unresolved stream buffer";
    out.baseOffset = s.baseOffset;
    out.stride = std::uint32_t(s.stride);
    out.extra = s.elementCount;
    out.attributeCount = std::uint32_t(s.layoutCount);
    out.perInstance = s.perInstance ? 1 : 0;
    std::copy_n(s.layout, s.layoutCount, out.attributes.begin());
    return nullptr;
}

// The index stream's single element gives the index type (UInt8, UInt16 or UInt32).
Reason CaptureIndex(AssetLeaseAdapter& context, DrawIndexStream& out, const VertexStreamBinding& s) {
    // Unlike a vertex stream, an index stream must have exactly one layout element, because its
    // format is the only source of the index type.
    if (!IsValidResourceId(s.resourceId) || s.resourceAux == 0 || !s.layout || s.layoutCount != 1)
        return "invalid index stream";
    const GfxVertexComponentFormat type = s.layout[0].format;
    if (type != GfxVertexComponentFormat::UInt8 && type != GfxVertexComponentFormat::UInt16 &&
        type != GfxVertexComponentFormat::UInt32)
        return "invalid index type";
    out.buffer = context.Buffer(ResourceRef{s.resourceId, s.resourceAux});
    if (!Resolved(out.buffer))
        return "unresolved index buffer";
    out.byteOffset = s.baseOffset;
    out.componentCount = 1;
    out.elementType = type;
    return nullptr;
}

// Leases the texture and sampler of each 32-byte element of `bytes`.
Reason LeaseTextures(Capture& c, const std::uint8_t* bytes, std::int32_t count, std::uint32_t baseBinding,
                     std::vector<DrawTextureBinding>* list, ObjectConstants* object) {
    for (std::int32_t i = 0; i < count; ++i) {
        ResourceRef texture, sampler;
        // Each element is two 16-byte references, the texture first and the sampler second; memcpy
        // avoids any demand on the alignment of `bytes`.
        std::memcpy(&texture, bytes + 32 * std::size_t(i), sizeof texture);
        std::memcpy(&sampler, bytes + 32 * std::size_t(i) + 16, sizeof sampler);
        DrawTextureBinding t;
        // Leases taken for earlier elements are not undone here when a later one fails; the
        // callers truncate the asset table back to its former size.
        t.texture = c.context.Texture(texture);
        if (!Resolved(t.texture))
            return "unresolved texture";
        t.sampler = c.context.Sampler(sampler);
        if (!Resolved(t.sampler))
            return "unresolved sampler";
        // Array elements take consecutive units: with a base binding of 4, element 2 goes to unit
        // 6.
        t.unit = baseBinding + std::uint32_t(i);
        // Exactly one destination is in use. The object's texture array has a fixed size, so its
        // caller must check the remaining room before coming here.
        if (list)
            list->push_back(t);
        else
            object->textures[object->textureCount++] = t;
    }
    return nullptr;
}

// A block's content goes into the frame's constant table once per stamp: later
// draws with the same stamp name the stored block.
Reason CaptureConstantBlock(Capture& c, const ShaderConstantBlockInfo& block, ConstantBlockBinding& out) {
    // Checked before anything else because the block is assembled in the scratch buffer, which has
    // a fixed capacity.
    if (block.size > kRecordingScratchBytes)
        return "constant block does not fit the recording scratch";
    out = ConstantBlockBinding{};
    out.bindPoint = block.slot;
    out.binding = block.tag;
    out.size = block.size;
    FrameRecordingCounters& n = c.builder.frame.counters;
    std::uint64_t stamp = 0;
    // A stamp of 0 is treated like a failed lookup. The stamp identifies the block's content, so
    // without one the block could be neither stored nor found again.
    if (!c.provider || !c.provider->GetUpdateStamp(block.tag, block.frequency, stamp) || stamp == 0) {
        ++n.constantQueries;
        return "no allocation for constant block";
    }
    ++n.stampedBlocks;
    out.key = stamp;
    // Tag and size are part of the key, so blocks that share a stamp but differ in either are kept
    // apart.
    const ConstantBlockKey key{stamp, block.tag, block.size};
    FrameConstantTable& table = c.builder.frame.constants;
    // Id 0 means that nothing is stored under the key yet. With freshBlocks the lookup is skipped
    // and the block is always assembled again.
    if (const std::uint64_t id = c.freshBlocks ? 0 : table.Latest(key)) {
        out.blockId = id;
        ++c.reused;
        return nullptr;
    }
    std::uint8_t* scratch = Scratch(c.builder);
    // Gaps between members and the tails of short values become zero instead of leftovers from the
    // previous use of the scratch.
    std::memset(scratch, 0, block.size);
    for (const std::uint32_t m : block.members) {
        if (m >= c.layout.constants.size())
            return "constant block query failed";
        const ShaderConstantInfo& k = c.layout.constants[m];
        const std::uint64_t bytes = ArrayBytes(k);
        const bool scalarBool = k.type == GfxShaderResourceType::Bool;
        // A Bool array takes more room in the block than in the answer: three elements arrive as 3
        // bytes and occupy 12, so the fit is tested against the widened size.
        const std::uint64_t stored = scalarBool ? 4 * std::uint64_t(std::max(k.arraySize, 0)) : bytes;
        // The offset is tested first; otherwise block.size - k.offset could wrap around and let an
        // oversized member pass. Textures are refused because a block holds values, not leases.
        if (bytes == 0 || k.type == GfxShaderResourceType::Texture || k.offset > block.size ||
            stored > block.size - k.offset)
            return "constant block query failed";
        bool implicitState = false;
        // An answer that depends on implicit state is refused even when the query succeeds, since
        // later draws with the same stamp would reuse the stored bytes.
        if (!Query(c, m, {scratch + k.offset, std::size_t(bytes)}, implicitState) || implicitState)
            return "constant block query failed";
        if (scalarBool)
            WidenBools(scratch + k.offset, k.arraySize);
    }
    // Store reads the finished scratch content, so it has to come after the last member has been
    // written and widened.
    out.blockId = table.Store(key, scratch);
    if (out.blockId == 0)
        return "constant snapshot capture failed";
    ++c.fresh;
    return nullptr;
}

// Inline values and textures of the draw's active constants; with per-range
// records the textures are the objects' own and only counted here.
Reason CaptureConstants(Capture& c, DrawRecord& d, bool perRange, std::uint32_t& standaloneTextures) {
    const auto& constants = c.layout.constants;
    for (std::size_t i = 0; i < constants.size(); ++i) {
        const ShaderConstantInfo& k = constants[i];
        // Members of blocks are skipped here because CaptureConstantBlock picks them up through
        // the block's member list.
        if (!k.active || k.inBlock)
            continue;
        c.detail = k.name;
        if (perRange && k.type == GfxShaderResourceType::Texture) {
            // The total is compared with each object's texture count later, so it must cover the
            // same constants that the object capture walks: active textures outside blocks.
            standaloneTextures += std::uint32_t(std::max(k.arraySize, 0));
            continue;
        }
        const std::uint64_t bytes = ArrayBytes(k);
        if (bytes == 0 || bytes > kRecordingScratchBytes)
            return "constant does not fit the recording scratch";
        std::uint8_t* scratch = Scratch(c.builder);
        bool implicitState = false;
        if (!Query(c, i, {scratch, std::size_t(bytes)}, implicitState))
            return "constant query failed";
        if (implicitState)
            return "constant depends on implicit state";
        if (k.type == GfxShaderResourceType::Texture) {
            // The limit is tested before leasing, against the textures already collected plus the
            // whole array.
            if (k.arraySize < 1 || d.textures.size() + std::size_t(k.arraySize) > kMaxDrawTextureBindings)
                return "too many textures";
            if (Reason r = LeaseTextures(c, scratch, k.arraySize, k.baseBinding, &d.textures, nullptr))
                return r;
            continue;
        }
        if (d.inlineBytes.size() + bytes > kMaxDrawPayload)
            return "draw constant payload is full";
        // The offset is the payload's size before the append, so this line must precede the
        // insert. A 64-byte value followed by a 16-byte one gives offsets 0 and 64.
        d.inlineConstants.push_back({std::uint32_t(i), std::uint32_t(d.inlineBytes.size()), std::uint32_t(bytes)});
        d.inlineBytes.insert(d.inlineBytes.end(), scratch, scratch + bytes);
    }
    c.detail.clear();
    return nullptr;
}

Reason CaptureDraw(Capture& c, const std::shared_ptr<const PipelineConstantLayout>& layout, FrameAssetId pipelineId,
                   std::int32_t drawTag, const VertexStreamBinding* index,
                   std::span<const VertexStreamBinding* const> streams, std::span<const DrawRange> ranges,
                   std::span<const ObjectConstants> perRange, std::uint64_t callerWord) {
    // The record is built in place in the builder and reused between draws, so it has to be reset
    // before anything is filled in.
    DrawRecord& d = c.builder.scratchDraw;
    d.Reset();
    d.passLabel = drawTag;
    d.callerWord = callerWord;
    if (streams.size() > kMaxDrawVertexStreams || ranges.empty() || ranges.size() > kMaxDrawRanges ||
        (!perRange.empty() && perRange.size() != ranges.size()))
        return "invalid draw arguments";
    for (const VertexStreamBinding* s : streams)
        if (!s)
            return "invalid draw arguments";

    // Ranges without elements are dropped; their objects with them. A range must
    // stay within its data: the index stream's elements when indexed, else every
    // per-vertex stream's, and the per-instance streams' elements for its instances.
    std::array<std::uint16_t, kMaxDrawRanges> kept{};
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const DrawRange& r = ranges[i];
        if (r.count == 0)
            continue;
        // Both ends are summed in 64 bits, so a range that runs past the 32-bit limit is seen as
        // too large instead of wrapping to a small end.
        const std::uint64_t end = std::uint64_t(r.first) + r.count;
        const std::uint64_t instanceEnd = std::uint64_t(r.baseInstance) + r.instanceCount;
        if (end > 0xffffffffull || instanceEnd > 0xffffffffull)
            return "invalid draw ranges";
        // For an indexed draw the elements are index entries, so the index stream bounds them;
        // per-vertex streams are not tested, as the index values are not read here.
        if (index && end > index->elementCount)
            return "invalid draw ranges";
        for (const VertexStreamBinding* s : streams) {
            // An instance count of 0 marks a draw without instancing, for which the per-instance
            // streams are not bounded.
            if (s->perInstance ? r.instanceCount != 0 && instanceEnd > s->elementCount
                               : !index && end > s->elementCount)
                return "invalid draw ranges";
        }
        // Remembers where each surviving range came from: element counts 3, 0, 5 give kept = {0,
        // 2}, so the second recorded range later takes the constants of object 2.
        kept[d.ranges.size()] = std::uint16_t(i);
        d.ranges.push_back(r);
    }
    if (d.ranges.empty())
        return nullptr; // complete and empty

    d.pipeline = pipelineId;
    if (!Resolved(d.pipeline))
        return "unresolved pipeline";
    FrameRecorder& recorder = c.context.Recorder().GetActive();
    // Without a valid target the record keeps the value from its reset, and the draw is still
    // recorded.
    if (recorder.Target().IsValid()) {
        d.target = c.builder.frame.assets.AddRenderTargetRef(recorder.Target(), recorder.TargetKey(),
                                                             recorder.TargetRevision());
        if (!Resolved(d.target))
            return "unresolved target";
    }
    d.viewport = ToDrawViewport(recorder.Viewport());
    d.streamCount = std::uint32_t(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (Reason r = CaptureStream(c.context, d.streams[i], *streams[i]))
            return r;
    if (index)
        if (Reason r = CaptureIndex(c.context, d.index, *index))
            return r;

    // Holds the plan for the whole function; c.plan is a bare pointer into it and must not be used
    // after the return.
    std::shared_ptr<const ConstantBindingPlan> plan;
    bool mismatch = false;
    c.plan = GetPlan(c, layout, plan, mismatch);
    if (mismatch)
        return "constant binding plan does not match the pipeline";

    const bool ranged = !perRange.empty();
    std::uint32_t standaloneTextures = 0;
    if (Reason r = CaptureConstants(c, d, ranged, standaloneTextures))
        return r;

    std::array<std::uint32_t, kMaxObjectBlocks> objectSlots{};
    std::uint32_t objectBlocks = 0;
    for (const ShaderConstantBlockInfo& block : c.layout.blocks) {
        c.detail = block.name;
        if (ranged && block.PerObject()) {
            if (objectBlocks == kMaxObjectBlocks)
                return "too many per-object blocks for per-range binding";
            // Per-object blocks are not captured here. Their slots are noted in layout order, the
            // order in which the object capture fills its blocks, so the two can be compared by
            // position.
            objectSlots[objectBlocks++] = block.slot;
            continue;
        }
        ConstantBlockBinding binding;
        if (Reason r = CaptureConstantBlock(c, block, binding))
            return r;
        d.constantBlocks.push_back(binding);
    }
    c.detail.clear();
    if (!ranged)
        return nullptr;

    c.detail = "per-range constants";
    if (standaloneTextures > kMaxObjectTextures)
        return "too many standalone textures for per-range binding";
    d.blocksPerRange = objectBlocks;
    d.texturesPerRange = standaloneTextures;
    for (std::size_t r = 0; r < d.ranges.size(); ++r) {
        const ObjectConstants& o = perRange[kept[r]];
        // The objects were captured by an earlier call, possibly for another pipeline; the counts
        // here and the slots below must agree with this layout.
        if (o.blockCount != objectBlocks || o.textureCount != standaloneTextures)
            return "per-range constant set does not match the pipeline";
        for (std::uint32_t b = 0; b < o.blockCount; ++b) {
            if (o.blocks[b].bindPoint != objectSlots[b] || !IsValidResourceId(o.blocks[b].blockId))
                return "per-range constant set does not match the pipeline";
            // The sets are laid end to end, range by range: with 2 blocks per range, block 1 of
            // range 3 is entry 3 * 2 + 1 = 7. This works because every range contributes the same
            // number of blocks.
            d.rangeBlocks.push_back(o.blocks[b]);
        }
        for (std::uint32_t t = 0; t < o.textureCount; ++t) {
            if (!Resolved(o.textures[t].texture) || !Resolved(o.textures[t].sampler))
                return "per-range texture set does not match the pipeline";
            d.rangeTextures.push_back(o.textures[t]);
        }
    }
    if (d.rangeBlocks.size() != std::size_t(objectBlocks) * d.ranges.size() ||
        d.rangeTextures.size() != std::size_t(standaloneTextures) * d.ranges.size())
        return "per-range constant sets do not cover the ranges";
    c.detail.clear();
    return nullptr;
}

// Records at most one draw. False without a report means there was no recording or no pipeline;
// other failures are counted and reported. A piece whose ranges are all empty succeeds.
bool RecordPiece(AssetLeaseAdapter& context, const ResourceHandle& pipeline, ShaderConstantProvider* provider,
                 const VertexStreamBinding* index, std::span<const VertexStreamBinding* const> streams,
                 std::span<const DrawRange> ranges, std::int32_t drawTag, bool statistics,
                 std::span<const ObjectConstants> perRange, std::uint64_t callerWord) {
    FrameBuilder& b = context.Builder();
    if (!b.IsRecording())
        return false;
    // Assets are only ever added behind this mark, so truncating to it returns every lease this
    // piece has taken, including the pipeline's.
    const std::size_t assetsBefore = b.frame.assets.Size();
    std::shared_ptr<const PipelineConstantLayout> layout;
    const FrameAssetId pipelineId = context.Pipeline(pipeline, layout);
    if (!Resolved(pipelineId) || !layout) {
        b.frame.assets.Truncate(assetsBefore);
        return false;
    }
    // Blocks stored afresh for this draw are constant bytes it adds to the frame.
    const std::uint64_t constantTableBefore = b.frame.constants.ByteCount();
    Capture c{context, b, *layout, provider, {}};
    Reason reason = CaptureDraw(c, layout, pipelineId, drawTag, index, streams, ranges, perRange, callerWord);
    const DrawRecord& d = b.scratchDraw;
    // Read before AppendDraw, like the two values below, so that the statistics do not depend on
    // the state in which the append leaves the scratch record.
    const std::uint64_t constantBytes = b.frame.constants.ByteCount() - constantTableBefore + d.inlineBytes.size();
    const std::uint32_t rangeCount = std::uint32_t(d.ranges.size());
    // The first kept range speaks for the whole draw; this affects the statistics only.
    const bool instanced = rangeCount > 0 && d.ranges[0].instanceCount != 0;
    // The append runs only after a complete capture, so a partly filled record never enters the
    // frame.
    if (!reason && !b.AppendDraw()) {
        reason = "frame draw capacity exhausted";
        c.detail.clear();
    }
    FrameRecordingCounters& n = b.frame.counters;
    if (!reason) {
        if (rangeCount == 0)
            b.frame.assets.Truncate(assetsBefore); // nothing drawn: nothing leased
        if (statistics && rangeCount > 0) {
            ++n.draws;
            if (layout->flags & 0x8)
                ++n.flaggedLayoutDraws;
            else
                ++n.otherLayoutDraws;
            n.ranges += rangeCount;
            n.constantBytes += constantBytes;
            n.freshBlocks += c.fresh;
            n.reusedBlocks += c.reused;
            if (instanced)
                ++n.instancedDraws;
        }
        return true;
    }
    // The record and the leases are taken back, but constant blocks that were already stored stay
    // in the frame's table.
    b.scratchDraw.Reset();
    b.frame.assets.Truncate(assetsBefore);
    ++n.skippedDraws;
    ReportSkippedRecording("draw", reason, c.detail.c_str());
    return false;
}

} // namespace

// Types listed here are given size 0, which makes ArrayBytes report them as impossible to capture;
// the others take their size from the shader data type.
std::uint32_t GetConstantValueSize(GfxShaderResourceType type) {
    switch (type) {
    case GfxShaderResourceType::Image:
    case GfxShaderResourceType::Buffer:
    case GfxShaderResourceType::AccelerationStructure:
        return 0;
    default:
        return GetShaderDataTypeSize(type);
    }
}

bool RecordDraw(AssetLeaseAdapter& context, const ResourceHandle& pipeline, ShaderConstantProvider* provider,
                const VertexStreamBinding* index, std::span<const VertexStreamBinding* const> streams,
                std::span<const DrawRange> ranges, std::int32_t drawTag, bool statistics,
                std::span<const ObjectConstants> perRange, std::uint64_t callerWord) {
    // An empty list also goes this way and is refused by CaptureDraw as an invalid argument.
    if (ranges.size() <= kMaxDrawRanges)
        return RecordPiece(context, pipeline, provider, index, streams, ranges, drawTag, statistics, perRange,
                           callerWord);
    // Tested before splitting, because the object sets are sliced with the same offsets as the
    // ranges and a shorter list would be sliced past its end.
    if (!perRange.empty() && perRange.size() != ranges.size()) {
        ReportSkippedRecording("draw", "invalid draw arguments");
        return false;
    }
    // With a limit of L, 2L + 5 ranges become three draws of L, L and 5 ranges.
    for (std::size_t first = 0; first < ranges.size(); first += kMaxDrawRanges) {
        const std::size_t n = std::min<std::size_t>(kMaxDrawRanges, ranges.size() - first);
        const auto objects = perRange.empty() ? perRange : perRange.subspan(first, n);
        // The first failing piece ends the loop; pieces recorded before it remain in the frame.
        if (!RecordPiece(context, pipeline, provider, index, streams, ranges.subspan(first, n), drawTag, statistics,
                         objects, callerWord))
            return false;
    }
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The direct-value index of each constant of `layout`, kept in the caller's cache.
const std::vector<std::int32_t>* FindDirectIndex(const PipelineConstantLayout& layout,
                                                 const DirectConstantValues& direct, DirectIndexMapCache* cache,
                                                 DirectIndexMap& local) {
    // The match requires the same names in the same order, since the cached indices are positions
    // in that list. A null name never matches and so forces a rebuild.
    const auto sameNames = [&direct](const DirectIndexMap& m) {
        if (m.names.size() != direct.names.size())
            return false;
        for (std::size_t i = 0; i < m.names.size(); ++i)
            if (!direct.names[i] || m.names[i] != direct.names[i])
                return false;
        return true;
    };
    // Without a cache the result lives in the caller's `local`, which must therefore outlast the
    // returned pointer.
    DirectIndexMap* map = &local;
    if (cache) {
        // Entries are keyed by the address of the layout's constant list; an entry with other
        // names is refilled in place.
        auto it = cache->maps.find(&layout.constants);
        if (it != cache->maps.end() && sameNames(it->second))
            return &it->second.index;
        if (it == cache->maps.end()) {
            // The cache is emptied as a whole at 64 layouts. That also ends the life of maps
            // handed out earlier, so a returned pointer should be used up before the next call
            // with the same cache.
            if (cache->maps.size() >= 64)
                cache->maps.clear();
            it = cache->maps.emplace(&layout.constants, DirectIndexMap{}).first;
        }
        map = &it->second;
    }
    map->names.clear();
    for (const char* name : direct.names)
        map->names.emplace_back(name ? name : "");
    // For constants world, albedo, tint and direct names tint, world the index becomes {1, -1, 0}.
    map->index.assign(layout.constants.size(), -1);
    // A name without a value at the same position gets no index, so its constant is asked from the
    // provider.
    const std::size_t count = std::min(direct.names.size(), direct.values.size());
    for (std::size_t k = 0; k < layout.constants.size(); ++k)
        for (std::size_t i = 0; i < count; ++i)
            if (direct.names[i] && layout.constants[k].name == direct.names[i]) {
                map->index[k] = std::int32_t(i);
                // The first of several equal names wins.
                break;
            }
    return &map->index;
}

// The common start of the per-object and batch paths: the frame, the pipeline and
// its layout, the plan. False (nothing reported) when any is missing.
bool BeginObjectCapture(AssetLeaseAdapter& context, const ResourceHandle& pipeline, Capture*& c,
                        std::optional<Capture>& storage, std::shared_ptr<const PipelineConstantLayout>& layout,
                        std::shared_ptr<const ConstantBindingPlan>& plan, ShaderConstantProvider* provider,
                        std::size_t& assetsBefore) {
    // The caller owns `storage`, `layout` and `plan`, because the Capture returned through `c`
    // lives in the first and points into the other two. All of them must stay alive until the
    // capture is finished.
    FrameBuilder& b = context.Builder();
    if (!b.IsRecording())
        return false;
    assetsBefore = b.frame.assets.Size();
    // The pipeline's id is not kept, but its lease is, behind `assetsBefore`; a caller that fails
    // later truncates to that mark.
    if (!Resolved(context.Pipeline(pipeline, layout)) || !layout) {
        b.frame.assets.Truncate(assetsBefore);
        return false;
    }
    storage.emplace(Capture{context, b, *layout, provider, {}});
    c = &*storage;
    bool mismatch = false;
    c->plan = GetPlan(*c, layout, plan, mismatch);
    if (mismatch) {
        b.frame.assets.Truncate(assetsBefore);
        return false;
    }
    Scratch(b);
    return true;
}

} // namespace

namespace {
bool CaptureObjects(AssetLeaseAdapter& context, const ResourceHandle& pipeline, ShaderConstantProvider* provider,
                    ObjectConstants& out, const DirectConstantValues* direct, DirectIndexMapCache* cache,
                    bool freshBlocks);
} // namespace

bool CaptureObjectConstants(AssetLeaseAdapter& context, const ResourceHandle& pipeline,
                            ShaderConstantProvider* provider, ObjectConstants& out, const DirectConstantValues* direct,
                            DirectIndexMapCache* cache) {
    // With freshBlocks off, an object whose block is already stored under its stamp just names the
    // stored block.
    return CaptureObjects(context, pipeline, provider, out, direct, cache, false);
}

namespace {
bool CaptureObjects(AssetLeaseAdapter& context, const ResourceHandle& pipeline, ShaderConstantProvider* provider,
                    ObjectConstants& out, const DirectConstantValues* direct, DirectIndexMapCache* cache,
                    bool freshBlocks) {
    // Cleared first, so the caller never finds an earlier object's set after a failure, wherever
    // it occurs.
    out = ObjectConstants{};
    const Clock::time_point start = Clock::now();
    std::optional<Capture> storage;
    Capture* cp = nullptr;
    std::shared_ptr<const PipelineConstantLayout> layout;
    std::shared_ptr<const ConstantBindingPlan> plan;
    std::size_t assetsBefore = 0;
    if (!BeginObjectCapture(context, pipeline, cp, storage, layout, plan, provider, assetsBefore))
        return false;
    Capture& c = *cp;
    c.freshBlocks = freshBlocks;
    FrameBuilder& b = c.builder;
    // Backs c.directIndex when there is no cache, so it has to live as long as the capture.
    DirectIndexMap local;
    if (direct && !direct->names.empty()) {
        c.direct = direct;
        c.directIndex = FindDirectIndex(*layout, *direct, cache, local);
    }
    const Clock::time_point texturesStart = Clock::now();
    Reason reason = nullptr;
    for (std::size_t i = 0; i < layout->constants.size(); ++i) {
        const ShaderConstantInfo& k = layout->constants[i];
        if (!k.active || k.inBlock || k.type != GfxShaderResourceType::Texture)
            continue;
        c.detail = k.name;
        // This guards the fixed texture array that LeaseTextures writes to without a test of its
        // own.
        if (k.arraySize < 1 || out.textureCount + std::uint32_t(k.arraySize) > kMaxObjectTextures) {
            reason = "too many standalone textures for per-range binding";
            break;
        }
        std::uint8_t* scratch = Scratch(b);
        bool implicitState = false;
        if (!Query(c, i, {scratch, std::size_t(ArrayBytes(k))}, implicitState) || implicitState) {
            reason = "constant query failed";
            break;
        }
        if ((reason = LeaseTextures(c, scratch, k.arraySize, k.baseBinding, nullptr, &out)))
            break;
    }
    const Clock::time_point blocksStart = Clock::now();
    if (!reason) {
        for (const ShaderConstantBlockInfo& block : layout->blocks) {
            // The remaining blocks are common to the whole draw and are captured by CaptureDraw.
            if (!block.PerObject())
                continue;
            c.detail = block.name;
            if (out.blockCount == kMaxObjectBlocks) {
                reason = "too many per-object blocks for per-range binding";
                break;
            }
            // Written straight into the next free slot; the count goes up only after success, so a
            // failed block is never counted.
            if ((reason = CaptureConstantBlock(c, block, out.blocks[out.blockCount])))
                break;
            ++out.blockCount;
        }
    }
    const Clock::time_point end = Clock::now();
    // Reported for failed captures too, split into setup, textures and blocks.
    AddDrawCaptureTimings({Seconds(start, texturesStart), Seconds(texturesStart, blocksStart), Seconds(blocksStart, end)});
    if (!reason)
        return true;
    out = ObjectConstants{};
    b.frame.assets.Truncate(assetsBefore);
    ReportSkippedRecording("object constants", reason, c.detail.c_str());
    return false;
}
} // namespace

// Drops the references to layout, plan and pipeline as well as the data, and leaves the batch
// invalid, so a batched capture refuses it until it is built again.
void ObjectConstantBatch::Clear() {
    layout.reset();
    plan.reset();
    pipeline.Release();
    textures.clear();
    blocks.clear();
    frame = 0;
    valid = false;
}

// Does the work that is the same for all objects once: shared textures are leased and each
// per-object block becomes a byte template plus a list of members to patch.
// CaptureObjectConstantsBatched then only resolves the direct textures and fills in those members.
bool BuildObjectConstantBatch(AssetLeaseAdapter& context, const ResourceHandle& pipeline,
                              ShaderConstantProvider* provider, const DirectConstantValues& direct,
                              DirectIndexMapCache* cache, ObjectConstantBatch& out) {
    out.Clear();
    std::optional<Capture> storage;
    Capture* cp = nullptr;
    std::shared_ptr<const PipelineConstantLayout> layout;
    std::shared_ptr<const ConstantBindingPlan> plan;
    std::size_t assetsBefore = 0;
    if (!BeginObjectCapture(context, pipeline, cp, storage, layout, plan, provider, assetsBefore))
        return false;
    Capture& c = *cp;
    FrameBuilder& b = c.builder;
    // May back the index map until the return. The batch copies the single indices it needs, so
    // nothing in it refers to this map.
    DirectIndexMap local;
    c.direct = &direct;
    c.directIndex = FindDirectIndex(*layout, direct, cache, local);
    const std::vector<std::int32_t>& directIndex = *c.directIndex;

    Reason reason = nullptr;
    std::uint32_t standalone = 0;
    for (std::size_t i = 0; i < layout->constants.size() && !reason; ++i) {
        const ShaderConstantInfo& k = layout->constants[i];
        if (!k.active || k.inBlock || k.type != GfxShaderResourceType::Texture)
            continue;
        c.detail = k.name;
        const std::int32_t d = directIndex[i];
        // A direct texture must be a single element, because the batched capture reads exactly one
        // texture and sampler pair from its value.
        if (k.arraySize < 1 || (d >= 0 && k.arraySize != 1) || standalone + std::uint32_t(k.arraySize) > kMaxObjectTextures) {
            reason = "too many standalone textures for per-range binding";
            break;
        }
        standalone += std::uint32_t(k.arraySize);
        ObjectConstantBatch::TexturePlan& t = out.textures.emplace_back();
        t.constant = std::uint32_t(i);
        t.baseBinding = k.baseBinding;
        t.direct = d;
        if (d >= 0)
            continue; // each object's own texture, resolved per object
        if (ArrayBytes(k) > kRecordingScratchBytes) {
            reason = "constant does not fit the recording scratch";
            break;
        }
        std::uint8_t* scratch = Scratch(b);
        bool implicitState = false;
        if (!Query(c, i, {scratch, std::size_t(ArrayBytes(k))}, implicitState) || implicitState) {
            reason = "constant query failed";
            break;
        }
        // An error ends the loop through its condition, and the block loop below then stops at its
        // first test.
        reason = LeaseTextures(c, scratch, k.arraySize, k.baseBinding, &t.bindings, nullptr);
    }
    for (const ShaderConstantBlockInfo& block : layout->blocks) {
        if (reason)
            break;
        if (!block.PerObject())
            continue;
        c.detail = block.name;
        if (out.blocks.size() == kMaxObjectBlocks) {
            reason = "too many per-object blocks for per-range binding";
            break;
        }
        if (block.size > kRecordingScratchBytes) {
            reason = "constant block does not fit the recording scratch";
            break;
        }
        ObjectConstantBatch::BlockTemplate& t = out.blocks.emplace_back();
        t.slot = block.slot;
        t.size = block.size;
        t.tag = block.tag;
        t.frequency = block.frequency;
        // Zeroed like the scratch in CaptureConstantBlock, so gaps and short values come out the
        // same on both paths.
        t.bytes.assign(block.size, 0);
        for (const std::uint32_t m : block.members) {
            if (m >= layout->constants.size()) {
                reason = "constant block query failed";
                // Leaves the member loop only; the test at the top of the block loop does the
                // rest.
                break;
            }
            const ShaderConstantInfo& k = layout->constants[m];
            const std::uint64_t bytes = ArrayBytes(k);
            const bool scalarBool = k.type == GfxShaderResourceType::Bool;
            const std::uint64_t stored = scalarBool ? 4 * std::uint64_t(std::max(k.arraySize, 0)) : bytes;
            if (bytes == 0 || k.type == GfxShaderResourceType::Texture || k.offset > block.size ||
                stored > block.size - k.offset) {
                reason = "constant block query failed";
                break;
            }
            if (const std::int32_t d = directIndex[m]; d >= 0) {
                const DirectConstantValue& v = direct.values[std::size_t(d)];
                // The value may be shorter than the constant. Its length now is what gets copied
                // for each object later, and the bytes behind it stay zero.
                if (!v.data || v.length == 0 || v.length > bytes) {
                    reason = "direct constant does not fit";
                    break;
                }
                // Only the place and the index are recorded, not the value: these bytes belong to
                // each object and are copied during its capture.
                t.members.push_back({m, k.offset, std::uint32_t(v.length), d});
                continue;
            }
            bool implicitState = false;
            if (!Query(c, m, {t.bytes.data() + k.offset, std::size_t(bytes)}, implicitState) || implicitState) {
                reason = "constant block query failed";
                break;
            }
            if (scalarBool)
                WidenBools(t.bytes.data() + k.offset, k.arraySize);
            // A constant that depends on the object matrix is listed with index -1, which makes
            // the capture ask the provider again for every object. All others keep the value
            // queried here for the whole batch.
            if (provider && provider->DependsOnObjectMatrix(k.name))
                t.members.push_back({m, k.offset, std::uint32_t(bytes), -1});
        }
    }
    if (reason) {
        out.Clear();
        b.frame.assets.Truncate(assetsBefore);
        ReportSkippedRecording("object constant batch", reason, c.detail.c_str());
        return false;
    }
    // The batch shares ownership of layout and plan, since later captures use them through plain
    // references and pointers.
    out.layout = layout;
    out.plan = plan;
    out.pipeline.CopyFrom(pipeline);
    // Ties the batch to the current state of the frame's constant table; once the stamp differs,
    // the batch is refused, and its leases with it.
    out.frame = b.frame.constants.Stamp();
    out.valid = true;
    return true;
}

namespace {

// Compares a batched capture with the per-object path's; each distinct
// difference is reported once for the process.
void VerifyBatchedCapture(AssetLeaseAdapter& context, ObjectConstantBatch& batch, ShaderConstantProvider* provider,
                          const DirectConstantValues* direct, const ObjectConstants& batched) {
    static std::mutex mutex;
    static bool announced = false;
    static std::set<std::string> reported;
    {
        std::lock_guard lock(mutex);
        if (!announced) {
            announced = true;
            YQ_LOG_INFO("RenderDrawRangeConstants: verifying batched captures against the per-object path");
        }
    }
    ObjectConstants reference;
    std::string difference;
    const FrameConstantTable& table = context.Builder().frame.constants;
    // The reference is captured with fresh blocks: a lookup by stamp would find the block just
    // stored by the batch and compare it with itself. The capture adds its own leases and blocks
    // to the frame.
    if (!CaptureObjects(context, batch.pipeline, provider, reference, direct, nullptr, true)) {
        difference = "reference capture failed";
    } else if (reference.blockCount != batched.blockCount || reference.textureCount != batched.textureCount) {
        difference = "block or texture count";
    } else {
        // Both block lists follow layout order, so they are compared by position. The search ends
        // at the first difference.
        for (std::uint32_t j = 0; j < batched.blockCount && difference.empty(); ++j) {
            const ConstantBlockBinding &x = batched.blocks[j], &y = reference.blocks[j];
            if (x.bindPoint != y.bindPoint || x.size != y.size || x.binding != y.binding) {
                difference = fmt::format("block {} slot, size or binding", j);
                break;
            }
            // The table is searched by binding for both sides, so a block that was named but
            // cannot be found is reported as a difference too.
            const std::uint8_t* a = table.Find(x);
            const std::uint8_t* r = table.Find(y);
            if (!a || !r) {
                difference = fmt::format("block {} snapshot unresolved", j);
                break;
            }
            for (std::uint32_t k = 0; k < x.size; ++k)
                if (a[k] != r[k]) {
                    difference = fmt::format("block slot {} bytes (first difference at {})", x.bindPoint, k);
                    break;
                }
        }
        for (std::uint32_t i = 0; i < batched.textureCount && difference.empty(); ++i) {
            const DrawTextureBinding &x = batched.textures[i], &y = reference.textures[i];
            if (x.texture != y.texture || x.sampler != y.sampler || x.unit != y.unit)
                difference = fmt::format("texture {} lease", i);
        }
    }
    if (difference.empty())
        return;
    std::lock_guard lock(mutex);
    // Differences are told apart by their text, so the same slot and byte position is reported
    // once however many objects show it. The batched result is used either way.
    if (reported.insert(difference).second)
        YQ_LOG_WARN("RenderDrawRangeConstants: batched capture differs from the per-object path: {}", difference);
}

} // namespace

bool CaptureObjectConstantsBatched(AssetLeaseAdapter& context, ObjectConstantBatch& batch,
                                   ShaderConstantProvider* provider, const DirectConstantValues* direct,
                                   ObjectConstants& out) {
    out = ObjectConstants{};
    FrameBuilder& b = context.Builder();
    // Nothing is reported here: the batch simply does not apply, for instance because it was built
    // for another frame stamp. No lease has been taken yet.
    if (!batch.valid || !batch.layout || batch.frame != b.frame.constants.Stamp() || !b.IsRecording() || !direct)
        return false;
    const std::size_t assetsBefore = b.frame.assets.Size();
    Capture c{context, b, *batch.layout, provider, {}};
    // c.direct stays unset, so Query goes to the provider for the members marked -1; direct values
    // are copied below without it.
    c.plan = batch.plan.get();
    FrameAssetTable& assets = b.frame.assets;
    // An id kept in the batch can outlive its lease, because a failed capture truncates the asset
    // table. It is therefore resolved again before each use.
    const auto leased = [&assets](FrameAssetId id) { return Resolved(id) && assets.Resolve(id) != nullptr; };
    Reason reason = nullptr;
    for (ObjectConstantBatch::TexturePlan& t : batch.textures) {
        c.detail = batch.layout->constants[t.constant].name;
        if (t.direct < 0) {
            for (const DrawTextureBinding& binding : t.bindings) {
                if (!leased(binding.texture) || !leased(binding.sampler)) {
                    reason = "shared texture lease lost";
                    break;
                }
                // Needs no bounds test, since building the batch limited the sum of all standalone
                // textures to kMaxObjectTextures.
                out.textures[out.textureCount++] = binding;
            }
            if (reason)
                break;
            continue;
        }
        const std::size_t d = std::size_t(t.direct);
        // 32 bytes are one element as LeaseTextures reads it: 16 for the texture reference and 16
        // for the sampler.
        if (d >= direct->values.size() || !direct->values[d].data || direct->values[d].length != 32) {
            reason = "direct texture value is not a binding";
            break;
        }
        ResourceRef texture, sampler;
        std::memcpy(&texture, direct->values[d].data, 16);
        std::memcpy(&sampler, static_cast<const std::uint8_t*>(direct->values[d].data) + 16, 16);
        const bool same = texture.id == t.cachedTexture.id && texture.data == t.cachedTexture.data &&
                          sampler.id == t.cachedSampler.id && sampler.data == t.cachedSampler.data;
        // Neighbouring objects often share a material, so the last pair is remembered and leased
        // again only when a reference changes or a lease is gone.
        if (!same || !leased(t.cachedTextureId) || !leased(t.cachedSamplerId)) {
            t.cachedTexture = texture;
            t.cachedSampler = sampler;
            t.cachedTextureId = context.Texture(texture);
            // The sampler is not leased when the texture failed. The texture is tested first
            // below, so the 0 stored here is not mistaken for a sampler error.
            t.cachedSamplerId = Resolved(t.cachedTextureId) ? context.Sampler(sampler) : 0;
        }
        if (!Resolved(t.cachedTextureId)) {
            reason = "unresolved texture";
            break;
        }
        if (!Resolved(t.cachedSamplerId)) {
            reason = "unresolved sampler";
            break;
        }
        // The base binding is the unit itself, because direct textures are single elements.
        out.textures[out.textureCount++] = {t.cachedTextureId, t.cachedSamplerId, t.baseBinding};
    }
    for (const ObjectConstantBatch::BlockTemplate& t : batch.blocks) {
        if (reason)
            break;
        c.detail = "per-object block";
        std::uint64_t stamp = 0;
        if (!provider || !provider->GetUpdateStamp(t.tag, t.frequency, stamp) || stamp == 0) {
            reason = "no logical key for constant block";
            break;
        }
        ++b.frame.counters.stampedBlocks;
        if (t.size > kRecordingScratchBytes) {
            reason = "constant block does not fit the recording scratch";
            break;
        }
        std::uint8_t* scratch = Scratch(b);
        // The template goes in first and the object's own members over it, so nothing of the
        // previous object remains in the scratch.
        std::memcpy(scratch, t.bytes.data(), t.size);
        for (const ObjectConstantBatch::Member& m : t.members) {
            if (m.direct < 0) {
                const ShaderConstantInfo& k = batch.layout->constants[m.constant];
                bool implicitState = false;
                // The provider answers for the object that is current at this moment, so it must
                // already be set to the object being captured.
                if (!Query(c, m.constant, {scratch + m.offset, m.length}, implicitState) || implicitState) {
                    reason = "constant block query failed";
                    break;
                }
                if (k.type == GfxShaderResourceType::Bool)
                    WidenBools(scratch + m.offset, k.arraySize);
                continue;
            }
            const std::size_t d = std::size_t(m.direct);
            // A value longer than at build time is cut to the recorded length, which is known to
            // fit the block; a shorter one is refused.
            if (d >= direct->values.size() || !direct->values[d].data || direct->values[d].length < m.length) {
                reason = "direct constant value missing";
                break;
            }
            std::memcpy(scratch + m.offset, direct->values[d].data, m.length);
        }
        // The breaks above leave only the member loop; this one keeps a half-patched block from
        // being stored.
        if (reason)
            break;
        ConstantBlockBinding& binding = out.blocks[out.blockCount];
        binding = ConstantBlockBinding{};
        binding.key = stamp;
        binding.binding = t.tag;
        binding.bindPoint = t.slot;
        binding.size = t.size;
        // Stored without first looking for an existing block under the key, unlike the per-object
        // path, as the bytes have been assembled by now anyway.
        binding.blockId = b.frame.constants.Store({stamp, t.tag, t.size}, scratch);
        if (binding.blockId == 0) {
            reason = "constant snapshot capture failed";
            break;
        }
        ++out.blockCount;
    }
    if (!reason) {
        // Runs after the set is complete and only logs, so it cannot change the result or the
        // return value.
        if (direct->verify)
            VerifyBatchedCapture(context, batch, provider, direct, out);
        return true;
    }
    out = ObjectConstants{};
    // The batch stays valid after a failure. Ids it cached during this call may now be gone, which
    // the lease test notices at the next object.
    assets.Truncate(assetsBefore);
    ReportSkippedRecording("object constants (batched)", reason, c.detail.c_str());
    return false;
}

} // namespace yq::render
