// The draw path of the OpenGL back end: uniforms from raw bytes, vertex inputs
// from streams, and draw ranges with native or emulated base vertex and base
// instance. Nothing here draws past the data bound to a draw: index ranges and
// vertex reach are checked against the buffers first.

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/UploadCounters.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/GLEnumMappings.h"
#include "Render/Backend/OpenGL/StorageGL.h"

#include <algorithm>
#include <cstring>

namespace yq::render {

namespace {

// Looks a pair up by id and then demands that the pool's handle carries the same key, so a pair
// whose id now belongs to something else gives null instead of the wrong object. The static_cast
// relies on the caller naming the storage type this pool holds.
template <class Storage, class Pool>
Storage* ResolvePair(Pool& pool, const ResourcePair& pair) {
    if (!IsValidResourceId(pair.id) || pair.key == 0)
        return nullptr;
    ResourceHandle h = pool.Find(pair.id);
    if (!h.IsValid() || h.GetKey() != pair.key)
        return nullptr;
    return static_cast<Storage*>(pool.GetStorage(h));
}

// Any topology not listed is drawn as plain triangles.
GLenum TopologyGL(PrimitiveTopology t) {
    switch (t) {
    case PrimitiveTopology::Points: return GL_POINTS;
    case PrimitiveTopology::LineStrip: return GL_LINE_STRIP;
    case PrimitiveTopology::Lines: return GL_LINES;
    case PrimitiveTopology::TriangleStrip: return GL_TRIANGLE_STRIP;
    case PrimitiveTopology::TriangleFan: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
    }
}

// Gathers the fixed-function part of a pipeline description into the form the state cache applies.
// Front face 1 means counter-clockwise, and any other value means clockwise.
PipelineStateGL StateOf(const PipelineDesc& d) {
    PipelineStateGL s;
    s.rasterizerDiscard = d.rasterizer.rasterizerDiscard;
    s.depthClamp = d.rasterizer.depthClamp;
    s.polygonOffsetFill = d.rasterizer.depthBiasEnable;
    s.polygonMode = d.rasterizer.polygonMode;
    s.cullMode = d.rasterizer.cullMode;
    s.frontFace = d.rasterizer.frontFace == 1 ? GfxFrontFaceWinding::CounterClockwise : GfxFrontFaceWinding::Clockwise;
    s.lineWidth = d.rasterizer.lineWidth;
    s.polygonOffsetFactor = d.rasterizer.depthBiasSlope;
    s.polygonOffsetUnits = d.rasterizer.depthBiasConstant;
    s.blend = d.blend;
    s.depthStencil = d.depthStencil;
    s.primitiveRestart = d.primitiveRestart;
    return s;
}

// With none of these bits set, a base vertex can only be applied by shifting the attribute
// pointers. DrawInternal then starts with the first range's base vertex in the pointers, and
// CheckDrawReach adds it to the reach of array draws.
constexpr std::uint32_t kNativeBaseVertex =
    DrawingCommandsBaseVertex | DrawingCommandsBaseVertexBaseInstance | DrawingCommandsMultiBaseVertex |
    DrawingCommandsMultiBaseVertexBaseInstance;
// Decides only which base instance the first bind carries. IssueDraws tests the single feature
// bits again and rebinds where the call it picks cannot take a base instance.
constexpr std::uint32_t kNativeBaseInstance =
    DrawingCommandsBaseInstance | DrawingCommandsBaseVertexBaseInstance | DrawingCommandsMultiBaseInstance |
    DrawingCommandsMultiBaseVertexBaseInstance;

} // namespace

// Off the owner thread this gives null, which callers handle exactly like a buffer that no longer
// exists. The texture and sampler lookups below follow the same rule.
BufferGL* BackendGL::FindBuffer(const ResourcePair& pair) {
    return IsOwnerThread() ? ResolvePair<BufferGL>(*Buffers(), pair) : nullptr;
}
TextureGL* BackendGL::FindTexture(const ResourcePair& pair) {
    return IsOwnerThread() ? ResolvePair<TextureGL>(*Textures(), pair) : nullptr;
}
SamplerGL* BackendGL::FindSampler(const ResourcePair& pair) {
    return IsOwnerThread() ? ResolvePair<SamplerGL>(*Samplers(), pair) : nullptr;
}

// Uploads one uniform from raw bytes: the bytes are copied into the shared scratch, bools are
// widened there, and the data type picks the GL call. Textures take another path and bind texture
// units instead. False means that there was no data or that a texture or sampler could not be
// resolved.
bool BackendGL::BindConstant(const ProgramUniform& u, const void* data, std::size_t length) {
    using T = GfxShaderResourceType;
    // GL gives location -1 to a name that is not an active uniform. That counts as success, and it
    // is tested before the statistics and the data check so that such a uniform is neither counted
    // nor reported.
    if (u.location < 0)
        return true;
    ++drawStats_.queryShaderConstant;
    if (renderStats_)
        ++renderStats_->constantQueries;
    if (!data) {
        YQ_LOG_ERROR("BackendGL::BindConstant: no data provided for shader constant '{}'", u.name);
        return false;
    }
    // The array size counts as at least 1 here. Three elements of 16 bytes give a capacity of 48,
    // so 64 bytes handed in are cut to 48.
    const std::size_t capacity = std::size_t(std::max(u.arraySize, GLint(1))) * GetShaderDataTypeSize(u.dataType);
    // A caller handing more bytes than the uniform holds would make GL read past
    // what it was given; only the uniform's own bytes are taken.
    length = std::min(length, capacity);
    // The scratch must be large enough before the copy. For Bool it is also given the four bytes
    // per element that widening will need.
    EnsureUniformScratchSize(std::max<std::size_t>(length, u.dataType == T::Bool ? 4 * std::size_t(u.arraySize) : 0));
    std::memcpy(constantScratch_.data(), data, length);
    const GLint loc = u.location;
    const GLsizei n = GLsizei(u.arraySize);
    const auto* f = reinterpret_cast<const GLfloat*>(constantScratch_.data());
    const auto* i = reinterpret_cast<const GLint*>(constantScratch_.data());
    const auto* ui = reinterpret_cast<const GLuint*>(constantScratch_.data());
    const auto* d = reinterpret_cast<const GLdouble*>(constantScratch_.data());
    // Bool vectors widen like Bool: one 32-bit integer per component, last first so
    // that nothing is overwritten before it is read.
    const auto widen = [&](std::size_t components) {
        // Two BoolVec2 elements make 4 components and need 16 bytes. Input bytes 1, 0, 1, 1 sit in
        // bytes 0 to 3; component 3 is written to bytes 12 to 15 first, and component 0 to bytes 0
        // to 3 last.
        const std::size_t count = std::size_t(n) * components;
        EnsureUniformScratchSize(count * 4);
        for (std::size_t k = count; k-- > 0;) {
            // Any non-zero byte becomes 1, and components beyond the supplied bytes become 0.
            const GLint v = k < length && constantScratch_[k] != 0 ? 1 : 0;
            std::memcpy(constantScratch_.data() + 4 * k, &v, 4);
        }
        // Growing the scratch may have moved it, so the pointer taken earlier is renewed. Only
        // this one needs it, because the bool cases upload through i alone.
        i = reinterpret_cast<const GLint*>(constantScratch_.data());
    };
    switch (u.dataType) {
    case T::Bool: widen(1); gl::glUniform1iv(loc, n, i); break;
    case T::BoolVec2: widen(2); gl::glUniform2iv(loc, n, i); break;
    case T::BoolVec3: widen(3); gl::glUniform3iv(loc, n, i); break;
    case T::BoolVec4: widen(4); gl::glUniform4iv(loc, n, i); break;
    case T::Int: gl::glUniform1iv(loc, n, i); break;
    case T::IntVec2: gl::glUniform2iv(loc, n, i); break;
    case T::IntVec3: gl::glUniform3iv(loc, n, i); break;
    case T::IntVec4: gl::glUniform4iv(loc, n, i); break;
    case T::UInt: gl::glUniform1uiv(loc, n, ui); break;
    case T::UIntVec2: gl::glUniform2uiv(loc, n, ui); break;
    case T::UIntVec3: gl::glUniform3uiv(loc, n, ui); break;
    case T::UIntVec4: gl::glUniform4uiv(loc, n, ui); break;
    case T::Float: gl::glUniform1fv(loc, n, f); break;
    case T::FloatVec2: gl::glUniform2fv(loc, n, f); break;
    case T::FloatVec3: gl::glUniform3fv(loc, n, f); break;
    case T::FloatVec4: gl::glUniform4fv(loc, n, f); break;
    // GL_FALSE here and in the other matrix cases means the data is taken column by column,
    // without a transpose. In the names the first number is the columns and the second the rows,
    // so 2x3 has two columns of three.
    case T::FloatMat2x2: gl::glUniformMatrix2fv(loc, n, GL_FALSE, f); break;
    case T::FloatMat2x3: gl::glUniformMatrix2x3fv(loc, n, GL_FALSE, f); break;
    case T::FloatMat2x4: gl::glUniformMatrix2x4fv(loc, n, GL_FALSE, f); break;
    case T::FloatMat3x2: gl::glUniformMatrix3x2fv(loc, n, GL_FALSE, f); break;
    case T::FloatMat3x3: gl::glUniformMatrix3fv(loc, n, GL_FALSE, f); break;
    case T::FloatMat3x4: gl::glUniformMatrix3x4fv(loc, n, GL_FALSE, f); break;
    case T::FloatMat4x2: gl::glUniformMatrix4x2fv(loc, n, GL_FALSE, f); break;
    case T::FloatMat4x3: gl::glUniformMatrix4x3fv(loc, n, GL_FALSE, f); break;
    case T::FloatMat4x4: gl::glUniformMatrix4fv(loc, n, GL_FALSE, f); break;
    // The double entry points are tested before use because a context without them leaves the
    // function pointers null, and calling one would crash.
    case T::Double: if (gl::glUniform1dv) gl::glUniform1dv(loc, n, d); break;
    case T::DoubleVec2: if (gl::glUniform2dv) gl::glUniform2dv(loc, n, d); break;
    case T::DoubleVec3: if (gl::glUniform3dv) gl::glUniform3dv(loc, n, d); break;
    case T::DoubleVec4: if (gl::glUniform4dv) gl::glUniform4dv(loc, n, d); break;
    case T::DoubleMat2x2: if (gl::glUniformMatrix2dv) gl::glUniformMatrix2dv(loc, n, GL_FALSE, d); break;
    case T::DoubleMat2x3: if (gl::glUniformMatrix2x3dv) gl::glUniformMatrix2x3dv(loc, n, GL_FALSE, d); break;
    case T::DoubleMat2x4: if (gl::glUniformMatrix2x4dv) gl::glUniformMatrix2x4dv(loc, n, GL_FALSE, d); break;
    case T::DoubleMat3x2: if (gl::glUniformMatrix3x2dv) gl::glUniformMatrix3x2dv(loc, n, GL_FALSE, d); break;
    case T::DoubleMat3x3: if (gl::glUniformMatrix3dv) gl::glUniformMatrix3dv(loc, n, GL_FALSE, d); break;
    case T::DoubleMat3x4: if (gl::glUniformMatrix3x4dv) gl::glUniformMatrix3x4dv(loc, n, GL_FALSE, d); break;
    case T::DoubleMat4x2: if (gl::glUniformMatrix4x2dv) gl::glUniformMatrix4x2dv(loc, n, GL_FALSE, d); break;
    case T::DoubleMat4x3: if (gl::glUniformMatrix4x3dv) gl::glUniformMatrix4x3dv(loc, n, GL_FALSE, d); break;
    case T::DoubleMat4x4: if (gl::glUniformMatrix4dv) gl::glUniformMatrix4dv(loc, n, GL_FALSE, d); break;
    // One element is 32 bytes: a 16-byte texture pair followed by a 16-byte sampler pair. No
    // glUniform call is made here; the uniform's location serves as the first texture unit.
    case T::Texture: {
        // Only whole elements count. With n = 3 and 70 bytes, 70 / 32 gives 2, so two elements are
        // bound and the third is reported as missing after the loop.
        const std::size_t elements = std::min<std::size_t>(std::size_t(n), length / 32);
        for (std::size_t e = 0; e < elements; ++e) {
            ResourcePair texturePair, samplerPair;
            std::memcpy(&texturePair, constantScratch_.data() + 32 * e, 16);
            std::memcpy(&samplerPair, constantScratch_.data() + 32 * e + 16, 16);
            TextureGL* texture = FindTexture(texturePair);
            SamplerGL* sampler = FindSampler(samplerPair);
            // A sampler made by another back end is refused as well, since its GL name would mean
            // nothing in this context. Elements bound before the failing one stay bound.
            if (!texture || !sampler || sampler->GetBackendGL() != this) {
                YQ_LOG_ERROR("BackendGL::BindConstant: shader texture '{}[{}]' has {} (texture '{}')", u.name, e,
                             texture ? "no sampler" : "no texture", texture ? texture->GetDebugName() : "<null>");
                return false;
            }
            // Array elements take consecutive units: element 2 of a uniform at location 5 goes to
            // unit 7.
            const std::uint32_t unit = std::uint32_t(u.location) + std::uint32_t(e);
            stateCache_.BindTextureUnit(unit, texture->GetTextureSlot(), texture->GetGLName());
            stateCache_.BindSampler(unit, sampler->GetGLName());
        }
        if (elements < std::size_t(n)) {
            YQ_LOG_ERROR("BackendGL::BindConstant: shader texture '{}[{}]' has {} (texture '{}')", u.name, elements,
                         "no texture", "<null>");
            return false;
        }
        break;
    }
    default:
        YQ_LOG_ERROR("BackendGL::BindConstant: data type '{}' not yet implemented", GetShaderResourceTypeName(u.dataType));
        return true;
    }
    return true;
}

// Points each attribute of the program at the first stream whose layout offers its semantic, with
// the two bases folded into the byte offsets. Callers pass 0 for a base that the draw call itself
// will apply, or it would count twice. A failure can leave some pointers already changed, while
// the enabled set is touched only at the end.
bool BackendGL::BindVertexData(const ShaderProgramGL& program, const VertexStreamBinding* const* streams,
                               std::size_t count, std::uint32_t baseVertex, std::uint32_t baseInstance) {
    const std::uint32_t limit = limits_.vertexAttributes;
    // These bits do two jobs: they catch two attributes claiming one location, and at the end they
    // say which arrays to enable.
    attribBits_.assign(limit, false);
    for (const ProgramAttribute& a : program.attributes) {
        const VertexElementInfo info = GetVertexElementInfo(a.type);
        // A type may span several consecutive locations, as a matrix does with one per column; a
        // reported 0 is treated as 1.
        const std::uint32_t n = std::max(info.locations, 1u);
        const std::uint64_t first = std::uint64_t(std::max(a.location, GLint(0)));
        // With a limit of 16, an attribute of 4 locations fits at 12 (12 + 4 = 16) but not at 13.
        // The sum is 64-bit, so it cannot wrap.
        if (first + n > limit) {
            YQ_LOG_ERROR("Input vertex attribute {} for shader requires out of bounds locations {}-{} (limit = {}).",
                         GetVertexSemanticName(a.semantic), first, first + n, limit);
            return false;
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            // An attribute at location 2 spanning 4 locations takes 2 to 5, so a second one at 5
            // is refused.
            if (attribBits_[first + k]) {
                YQ_LOG_ERROR("shader attribute location {} is occupied more than once", first + k);
                return false;
            }
            attribBits_[first + k] = true;
        }
        bool found = false;
        for (std::size_t si = 0; si < count && !found; ++si) {
            const VertexStreamBinding* s = streams[si];
            // An empty stream slot is skipped, but a stream whose buffer no longer resolves fails
            // the whole bind, even if a later stream could supply the attribute.
            if (!s)
                continue;
            BufferGL* buffer = FindBuffer(s->Buffer());
            if (!buffer)
                return false;
            // GL attribute pointers capture the array buffer bound at the moment they are set, so
            // the buffer has to be bound before the pointer calls below.
            stateCache_.BindBuffer(kBufferSlotArray, buffer->GetGLName());
            const VertexElement* match = nullptr;
            for (std::uint64_t ai = 0; ai < s->layoutCount && s->layout; ++ai)
                if (s->layout[ai].component == a.semantic) {
                    match = &s->layout[ai];
                    break;
                }
            if (!match)
                continue;
            // Ends the stream loop, so when two streams offer the same semantic the earlier one
            // wins.
            found = true;
            const VertexElementInfo di = GetVertexElementInfo(match->format);
            // A per-instance stream moves by the base instance, any other by the base vertex. With
            // a stride of 32 and a base vertex of 10, the pointer starts 320 bytes further on.
            const std::uint64_t base = s->stride * (s->perInstance ? baseInstance : baseVertex);
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t location = std::uint32_t(first) + k;
                VertexAttribFormat fmt;
                fmt.buffer = buffer->GetGLName();
                fmt.count = di.components;
                fmt.type = GetComponentTypeGL(match->format);
                fmt.stride = std::uint32_t(s->stride);
                // With a stream offset of 256, an element offset of 12, a step of 16 and a base of
                // 320, the third location (k = 2) reads from 256 + 12 + 32 + 320 = 620.
                fmt.offset = std::uint64_t(s->baseOffset) + match->offset + std::uint64_t(di.step) * k + base;
                // The shader's type picks the pointer call, not the stream's format. Integer and
                // double inputs need their own calls to arrive unconverted; the remaining types
                // are converted to float, where normalized turns an unsigned byte of 255 into 1.0
                // instead of 255.0.
                if (IsIntegerElementType(a.type)) {
                    fmt.normalized = false;
                    stateCache_.SetVertexAttribIPointer(location, fmt);
                } else if (IsDoubleElementType(a.type)) {
                    fmt.normalized = false;
                    stateCache_.SetVertexAttribLPointer(location, fmt);
                } else {
                    fmt.normalized = match->normalized && IsIntegerElementType(match->format);
                    stateCache_.SetVertexAttribPointer(location, fmt);
                }
                // The divisor belongs to the location and outlives the draw, so it is set for
                // per-vertex streams too; a leftover 1 would make them advance once per instance.
                stateCache_.SetVertexAttribDivisor(location, s->perInstance ? 1u : 0u);
            }
        }
        if (!found) {
            YQ_LOG_ERROR("Vertex shader is expecting attribute {}, but there is no such attribute in the input geometry",
                         GetVertexSemanticName(a.semantic));
            return false;
        }
    }
    // Goes through all locations, not just the used ones, so that an array left enabled by an
    // earlier program is switched off and not fetched from.
    for (std::uint32_t t = 0; t < limit; ++t)
        stateCache_.SetVertexAttribEnabled(t, attribBits_[t]);
    return true;
}

// First works out how many elements each stream can supply, then compares the last vertex and
// instance of each range with that. As a side effect it notes the use of mapped buffers and stamps
// lastDraw_ with the pending serial, which RepeatDraw reads later. False means the draw must not
// be issued.
bool BackendGL::CheckDrawReach(const VertexStreamBinding* indexStream, const VertexStreamBinding* const* streams,
                               std::size_t streamCount, const DrawRange* ranges, std::size_t rangeCount) {
    // The number of vertices (or instances) each stream's buffer holds from the
    // stream's start, for the attributes the stream declares.
    struct Reach {
        std::uint64_t elements;
        bool perInstance;
    };
    std::array<Reach, 16> reach{};
    const std::size_t checked = std::min(streamCount, reach.size());
    // The draw about to be issued touches its buffers: a mapped one is not
    // written in place until the fence after it has signalled.
    lastDraw_.touchesMapped = false;
    const auto noteUse = [this](BufferGL& buffer) {
        if (buffer.GetWriteMapping()) {
            NoteMappedBufferUse(buffer);
            lastDraw_.touchesMapped = true;
        }
    };
    for (std::size_t si = 0; si < streamCount; ++si) {
        const VertexStreamBinding* s = streams[si];
        if (!s)
            continue;
        BufferGL* buffer = FindBuffer(s->Buffer());
        if (!buffer)
            return false;
        noteUse(*buffer);
        // The furthest end over the layout counts: 12 bytes at offset 0 and 8 bytes at offset 12
        // give 20.
        std::uint64_t extent = 0; // bytes one vertex needs from its start
        for (std::uint64_t ai = 0; ai < s->layoutCount && s->layout; ++ai)
            extent = std::max<std::uint64_t>(extent, std::uint64_t(s->layout[ai].offset) +
                                                         GetVertexElementInfo(s->layout[ai].format).bytes);
        const std::uint64_t size = buffer->GetSizeInBytes();
        std::uint64_t elements = 0;
        // The last element needs only its extent, not a full stride. For a buffer of 1000 bytes, a
        // stream offset of 40, an extent of 20 and a stride of 32, room is 940 and 940 / 32 + 1
        // gives 30 elements. If not even one element fits, the count stays 0.
        if (std::uint64_t(s->baseOffset) + extent <= size) {
            const std::uint64_t room = size - s->baseOffset - extent;
            // With a stride of 0 every vertex reads the same element, so one that fits serves any
            // index. Handling it apart also avoids dividing by zero.
            elements = s->stride == 0 ? UINT64_MAX : room / s->stride + 1;
        }
        // A stream past the sixteenth is accepted only when its stride is 0 and its single element
        // fits, since no later check would look at it.
        if (si < checked)
            reach[si] = {elements, s->perInstance};
        else if (elements != UINT64_MAX)
            return false; // more streams than a draw is checked for
    }
    const auto fits = [&](std::uint64_t lastVertex, std::uint64_t lastInstance) {
        for (std::size_t si = 0; si < checked; ++si) {
            if (!streams[si])
                continue;
            // Indices count from zero, so 30 elements allow a last index of 29, and 30 is already
            // outside.
            const std::uint64_t last = reach[si].perInstance ? lastInstance : lastVertex;
            if (last != UINT64_MAX && last >= reach[si].elements)
                return false;
        }
        return true;
    };
    BufferGL* indexBuffer = nullptr;
    std::uint32_t indexSize = 0;
    if (indexStream) {
        indexBuffer = FindBuffer(indexStream->Buffer());
        if (!indexBuffer)
            return false;
        noteUse(*indexBuffer);
        const GfxVertexComponentFormat t = indexStream->layout && indexStream->layoutCount
                                               ? indexStream->layout[0].format
                                               : GfxVertexComponentFormat::UInt8;
        // A stream without a layout is read as 8-bit indices. IssueDraws makes the same choice,
        // and the two must agree or the range checked would not be the range drawn.
        indexSize = t == GfxVertexComponentFormat::UInt16 ? 2 : t == GfxVertexComponentFormat::UInt32 ? 4 : 1;
    }
    // Records which submission these buffer uses were noted under. RepeatDraw notes them again
    // once this serial is no longer the pending one.
    lastDraw_.useSerial = bufferFences_.GetPendingSerial();
    for (std::size_t r = 0; r < rangeCount; ++r) {
        const DrawRange& d = ranges[r];
        if (d.count == 0)
            continue;
        // An instance count of 0 stands for a draw without instancing, which still reads one
        // instance. A base of 4 with 3 instances reads up to instance 6.
        const std::uint64_t lastInstance =
            d.instanceCount == 0 ? std::uint64_t(d.baseInstance) : std::uint64_t(d.baseInstance) + d.instanceCount - 1;
        std::uint64_t lastVertex = 0;
        if (indexBuffer) {
            IndexRangeTracker* tracker = indexBuffer->GetIndexTracker();
            // With a stream offset of 64, a first index of 6 and 2-byte indices, reading starts at
            // byte 76.
            const std::uint64_t offset = std::uint64_t(indexStream->baseOffset) + std::uint64_t(d.first) * indexSize;
            auto largest = tracker ? tracker->IndexBound(offset, d.count, indexSize) : std::nullopt;
            // The block bound is enough for a draw it fits; otherwise the exact
            // largest index decides, read back from the buffer.
            if (largest && !fits(std::uint64_t(*largest) + d.baseVertex, lastInstance))
                largest = tracker->LargestIndex(offset, d.count, indexSize);
            // No value remains when a tracker query gives none or when the index buffer has no
            // tracker at all; with the reach unknown, the draw is refused.
            if (!largest) {
                YQ_LOG_ERROR("Indexed draw refused: indices {}..{} of {} bytes lie outside index buffer '{}'", d.first,
                             std::uint64_t(d.first) + d.count, indexSize, indexBuffer->GetDebugName());
                return false;
            }
            // A largest index of 99 with a base vertex of 100 reaches vertex 199, so the streams
            // must hold 200. Adding in 64 bits keeps a large pair from wrapping to a small number.
            lastVertex = std::uint64_t(*largest) + d.baseVertex;
        } else {
            // Arrays apply a base vertex only where it is emulated through the
            // attribute pointers.
            const bool emulated = !(caps_.drawingCommands & kNativeBaseVertex);
            // Starting at 10 with a count of 6 reaches vertex 15, or 115 with an emulated base
            // vertex of 100. The count is not zero here, so subtracting 1 cannot wrap.
            lastVertex = std::uint64_t(d.first) + d.count - 1 + (emulated ? d.baseVertex : 0u);
        }
        if (!fits(lastVertex, lastInstance)) {
            YQ_LOG_ERROR("Draw refused: vertex {} or instance {} lies beyond the vertex data bound to it", lastVertex,
                         lastInstance);
            return false;
        }
    }
    return true;
}

bool BackendGL::Draw(PipelineGL* pipeline, RenderTargetGL* target, const VertexStreamBinding* indexStream,
                     const VertexStreamBinding* const* streams, std::size_t streamCount, const DrawRange* ranges,
                     std::size_t rangeCount) {
    return DrawInternal(pipeline, indexStream, streams, streamCount, ranges, rangeCount, target);
}

// Uses the simplest call that does the job, so the base-instance entry point is needed only for a
// non-zero base. IssueDraws passes 0 when that feature is missing.
void BackendGL::NativeDrawArrays(GLenum mode, std::uint32_t first, std::uint32_t count, std::uint32_t baseInstance,
                                 std::uint32_t instanceCount) {
    if (instanceCount == 0)
        gl::glDrawArrays(mode, GLint(first), GLsizei(count));
    else if (baseInstance == 0)
        gl::glDrawArraysInstanced(mode, GLint(first), GLsizei(count), GLsizei(instanceCount));
    else
        gl::glDrawArraysInstancedBaseInstance(mode, GLint(first), GLsizei(count), GLsizei(instanceCount), baseInstance);
}

void BackendGL::NativeDrawElements(GLenum mode, GLenum type, std::uint64_t offset, std::uint32_t count,
                                   std::uint32_t baseInstance, std::uint32_t instanceCount, std::uint32_t baseVertex) {
    // With an element buffer bound, GL reads this argument as a byte offset into that buffer and
    // not as an address.
    const auto* pointer = reinterpret_cast<const void*>(std::uintptr_t(offset));
    if (instanceCount == 0) {
        if (baseVertex == 0)
            gl::glDrawElements(mode, GLsizei(count), type, pointer);
        else
            gl::glDrawElementsBaseVertex(mode, GLsizei(count), type, const_cast<void*>(pointer), GLint(baseVertex));
        return;
    }
    // The base-vertex and base-instance entry points are reached only with a non-zero base. A
    // caller whose context lacks one has to pass 0 for it, after folding the base into the
    // attribute pointers.
    if (baseVertex != 0) {
        if (baseInstance != 0)
            gl::glDrawElementsInstancedBaseVertexBaseInstance(mode, GLsizei(count), type, pointer,
                                                              GLsizei(instanceCount), GLint(baseVertex), baseInstance);
        else
            gl::glDrawElementsInstancedBaseVertex(mode, GLsizei(count), type, pointer, GLsizei(instanceCount),
                                                  GLint(baseVertex));
    } else if (baseInstance != 0) {
        gl::glDrawElementsInstancedBaseInstance(mode, GLsizei(count), type, pointer, GLsizei(instanceCount),
                                                baseInstance);
    } else {
        gl::glDrawElementsInstanced(mode, GLsizei(count), type, pointer, GLsizei(instanceCount));
    }
}

// Decides whether the last draw's GL state can be kept, checks the reach of the ranges, sets up
// whatever is needed and hands over to IssueDraws. False means that the arguments, the thread, a
// lookup or a check failed.
bool BackendGL::DrawInternal(PipelineGL* pipeline, const VertexStreamBinding* indexStream,
                             const VertexStreamBinding* const* streams, std::size_t streamCount,
                             const DrawRange* ranges, std::size_t rangeCount, RenderTargetGL* target) {
    if (!IsOwnerThread() || !contextOpen_ || !pipeline || pipeline->GetBackend() != this || !pipeline->GetProgram() ||
        (streamCount && !streams) || (rangeCount && !ranges))
        return false;
    // Strict validation sets every draw up in full and checks its framebuffer.
    const bool strict = strictValidation != 0;
    // The fast path needs the same pipeline, target and index binding and as many streams as
    // before, all within what lastDraw_ can remember.
    bool fast = !strict && lastDraw_.valid && lastDraw_.pipeline == pipeline && lastDraw_.target == target &&
                lastDraw_.hadIndex == (indexStream != nullptr) && lastDraw_.streamCount == streamCount &&
                streamCount <= lastDraw_.streams.size() &&
                (!indexStream || SameStreamBinding(*indexStream, lastDraw_.index));
    // An empty stream slot has nothing to compare, so it forces the full setup.
    for (std::size_t i = 0; fast && i < streamCount; ++i)
        fast = streams[i] && SameStreamBinding(*streams[i], lastDraw_.streams[i]);
    // Cleared before anything can fail, so that an early return leaves the next draw to set up
    // everything. IssueDraws sets it again once its ranges are issued.
    lastDraw_.valid = false;

    // Every draw is checked against the data bound to it; the checks of a range
    // already seen are answered from the buffers' remembered index ranges.
    if (!CheckDrawReach(indexStream, streams, streamCount, ranges, rangeCount)) {
        ++drawStats_.refusedDraws;
        return false;
    }

    const ShaderProgramGL& program = *pipeline->GetProgram();
    const std::uint32_t features = caps_.drawingCommands;
    // With the renderer's statistics attached, vertex input binding and the
    // native draw calls are timed apart.
    double* vertexInputMs = renderStats_ ? &renderStats_->backendVertexInputMs : nullptr;
    const auto bindVertexData = [&](std::uint32_t vertex, std::uint32_t instance) {
        ScopedTimer timer(vertexInputMs);
        return BindVertexData(program, streams, streamCount, vertex, instance);
    };
    std::uint32_t appliedVertex = 0, appliedInstance = 0;
    if (fast) {
        // Nothing is rebound on this path, so the attribute pointers still carry the last draw's
        // bases. IssueDraws has to know them to tell when a rebind is due.
        appliedVertex = lastDraw_.baseVertex;
        appliedInstance = lastDraw_.baseInstance;
    } else {
        if (indexStream) {
            BufferGL* indexBuffer = FindBuffer(indexStream->Buffer());
            if (!indexBuffer)
                return false;
            // IssueDraws gives index positions as offsets into the bound element buffer, so this
            // binding must be in place before it runs.
            stateCache_.BindBuffer(kBufferSlotElementArray, indexBuffer->GetGLName());
        }
        // The framebuffer goes first because the draw buffers and the completeness check both
        // concern the one currently bound. Without a target, the default framebuffer is used.
        stateCache_.BindFramebuffer(kFramebufferBoth, target ? target->GetFramebuffer() : defaultFramebuffer_);
        SetDrawBuffers(target, pipeline->GetDescription()->attachmentMask);
        if (strict) {
            if (renderStats_)
                ++renderStats_->nativeFramebufferChecks;
            // A draw into an incomplete framebuffer would only raise an error.
            if (gl::glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
                return false;
        }
        stateCache_.UseProgram(program.glName);
        // Where a base has to be emulated, the first bind already carries the first range's value,
        // which spares a second bind straight away. Otherwise the base stays 0 here and is left to
        // IssueDraws.
        if (!(features & kNativeBaseVertex) && rangeCount)
            appliedVertex = ranges[0].baseVertex;
        if (!(features & kNativeBaseInstance) && rangeCount)
            appliedInstance = ranges[0].baseInstance;
        if (!bindVertexData(appliedVertex, appliedInstance))
            return false;
        stateCache_.ApplyPipelineState(StateOf(*pipeline->GetDescription()));
    }
    return IssueDraws(*pipeline, target, indexStream, streams, streamCount, ranges, rangeCount, appliedVertex,
                      appliedInstance, false);
}

// True while lastDraw_ still describes a finished draw with this pipeline and target, which lets a
// caller leave out its streams. Strict validation rules it out, because it wants the full setup
// for each draw.
bool BackendGL::CanRepeatDraw(const PipelineGL* pipeline, const RenderTargetGL* target) const {
    return !strictValidation && lastDraw_.valid && lastDraw_.pipeline == pipeline && lastDraw_.target == target &&
           pipeline &&
           pipeline->GetProgram() && contextOpen_ && IsOwnerThread();
}

// Issues new ranges with the bindings of the last draw, rebuilt from the copies kept in lastDraw_.
// The final true tells IssueDraws that the streams it receives are those same copies and need not
// be stored again.
bool BackendGL::RepeatDraw(PipelineGL* pipeline, RenderTargetGL* target, const DrawRange* ranges,
                           std::size_t rangeCount) {
    if (!CanRepeatDraw(pipeline, target) || (rangeCount && !ranges))
        return false;
    std::array<const VertexStreamBinding*, 4> streams;
    // These pointers lead into lastDraw_ itself, so its streams must not be overwritten while the
    // draw is being issued.
    for (std::size_t i = 0; i < lastDraw_.streamCount; ++i)
        streams[i] = &lastDraw_.streams[i];
    lastDraw_.valid = false;
    // A fence went in since the draw noted its mapped buffers: the repeat notes them again.
    if (lastDraw_.touchesMapped &&
        (lastDraw_.useSerial == 0 || lastDraw_.useSerial != bufferFences_.GetPendingSerial())) {
        for (std::size_t i = 0; i < lastDraw_.streamCount; ++i)
            if (BufferGL* b = FindBuffer(lastDraw_.streams[i].Buffer()))
                NoteBufferUse(*b);
        if (lastDraw_.hadIndex)
            if (BufferGL* b = FindBuffer(lastDraw_.index.Buffer()))
                NoteBufferUse(*b);
        // Further repeats under the same pending serial then skip the noting.
        lastDraw_.useSerial = bufferFences_.GetPendingSerial();
    }
    if (!lastDraw_.hadIndex)
        return IssueDraws(*pipeline, target, nullptr, streams.data(), lastDraw_.streamCount, ranges, rangeCount,
                          lastDraw_.baseVertex, lastDraw_.baseInstance, true);
    // The kept index binding names its caller's layout, gone by now: its format
    // was kept apart.
    VertexStreamBinding index = lastDraw_.index;
    // The element lives on this stack frame, which is long enough: IssueDraws reads the layout
    // during the call and keeps no copy of the index binding for a repeated draw.
    const VertexElement indexElement{GfxVertexComponent::Index, lastDraw_.indexFormat, 0, false};
    index.layout = &indexElement;
    index.layoutCount = 1;
    return IssueDraws(*pipeline, target, &index, streams.data(), lastDraw_.streamCount, ranges, rangeCount,
                      lastDraw_.baseVertex, lastDraw_.baseInstance, true);
}

// Issues the ranges one by one with the most capable call the context offers, rebinding attribute
// pointers when a base that call cannot take has changed. Then it updates the statistics and
// stores the draw in lastDraw_. Both callers clear lastDraw_.valid beforehand, so a failure midway
// leaves it false, though ranges already issued stay drawn.
bool BackendGL::IssueDraws(PipelineGL& pipelineStorage, RenderTargetGL* target,
                           const VertexStreamBinding* indexStream, const VertexStreamBinding* const* streams,
                           std::size_t streamCount, const DrawRange* ranges, std::size_t rangeCount,
                           std::uint32_t appliedVertex, std::uint32_t appliedInstance, bool repeated) {
    PipelineGL* pipeline = &pipelineStorage;
    const ShaderProgramGL& program = *pipeline->GetProgram();
    const std::uint32_t features = caps_.drawingCommands;
    double* vertexInputMs = renderStats_ ? &renderStats_->backendVertexInputMs : nullptr;
    double* nativeDrawMs = renderStats_ ? &renderStats_->backendNativeDrawMs : nullptr;
    const auto bindVertexData = [&](std::uint32_t vertex, std::uint32_t instance) {
        ScopedTimer timer(vertexInputMs);
        return BindVertexData(program, streams, streamCount, vertex, instance);
    };
    const GLenum mode = TopologyGL(pipeline->GetDescription()->topology);
    // Binds only when a base differs from the one the pointers carry. Indexed ranges with emulated
    // base vertices 0, 0 and 100 cause one bind, before the third. The applied values change only
    // after success, so they keep matching the pointers.
    const auto rebind = [&](std::uint32_t vertex, std::uint32_t instance) {
        if (vertex == appliedVertex && instance == appliedInstance)
            return true;
        if (!bindVertexData(vertex, instance)) {
            YQ_LOG_ERROR("Failed to bind vertex data");
            return false;
        }
        appliedVertex = vertex;
        appliedInstance = instance;
        return true;
    };
    if (indexStream) {
        const GfxVertexComponentFormat t = indexStream->layout && indexStream->layoutCount
                                               ? indexStream->layout[0].format
                                               : GfxVertexComponentFormat::UInt8;
        const GLenum type = t == GfxVertexComponentFormat::UInt16   ? GL_UNSIGNED_SHORT
                            : t == GfxVertexComponentFormat::UInt32 ? GL_UNSIGNED_INT
                                                                    : GL_UNSIGNED_BYTE;
        const std::uint64_t size = type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 1;
        for (std::size_t k = 0; k < rangeCount; ++k) {
            const DrawRange& r = ranges[k];
            // The same sum as in CheckDrawReach; if one changes, the other must too, or different
            // indices would be checked than drawn.
            const std::uint64_t offset = std::uint64_t(r.first) * size + indexStream->baseOffset;
            // Both bases go into the call, so no range needs a rebind. The branches below give up
            // one base or both, and each base given up moves into the attribute pointers.
            if (features & DrawingCommandsBaseVertexBaseInstance) {
                ScopedTimer timer(nativeDrawMs);
                NativeDrawElements(mode, type, offset, r.count, r.baseInstance, r.instanceCount, r.baseVertex);
            } else if (features & DrawingCommandsBaseVertex) {
                // Handing appliedVertex back unchanged means that only a new base instance causes
                // a rebind. The base instance is then in the pointers, so the call gets 0 for it.
                if (!rebind(appliedVertex, r.baseInstance))
                    return false;
                {
                    ScopedTimer timer(nativeDrawMs);
                    NativeDrawElements(mode, type, offset, r.count, 0, r.instanceCount, r.baseVertex);
                }
            } else if (features & DrawingCommandsBaseInstance) {
                // The mirror case: the base vertex goes into the pointers and the call gets 0 for
                // it, while the base instance stays with the call.
                if (!rebind(r.baseVertex, appliedInstance))
                    return false;
                {
                    ScopedTimer timer(nativeDrawMs);
                    NativeDrawElements(mode, type, offset, r.count, r.baseInstance, r.instanceCount, 0);
                }
            } else {
                // Neither base can be passed, so a change in either one rebinds, and the call gets
                // 0 for both.
                if (!rebind(r.baseVertex, r.baseInstance))
                    return false;
                {
                    ScopedTimer timer(nativeDrawMs);
                    NativeDrawElements(mode, type, offset, r.count, 0, r.instanceCount, 0);
                }
            }
        }
    } else {
        for (std::size_t k = 0; k < rangeCount; ++k) {
            const DrawRange& r = ranges[k];
            if (features & DrawingCommandsBaseInstance) {
                ScopedTimer timer(nativeDrawMs);
                NativeDrawArrays(mode, r.first, r.count, r.baseInstance, r.instanceCount);
            } else {
                if (!rebind(appliedVertex, r.baseInstance))
                    return false;
                {
                    // The timer opens after the rebind, which has a timer of its own, so binding
                    // time is not counted as draw time.
                    ScopedTimer timer(nativeDrawMs);
                    NativeDrawArrays(mode, r.first, r.count, 0, r.instanceCount);
                }
            }
        }
    }
    // Reached only once all ranges are out, so a batch that fails midway adds nothing to these
    // totals.
    drawStats_.drawCalls += rangeCount;
    for (std::size_t k = 0; k < rangeCount; ++k) {
        drawStats_.vertices += ranges[k].count;
        // An instance count of 0 is a plain draw and counts as one instance. The vertex total
        // takes each range's count once, not multiplied by its instances.
        drawStats_.instancesRendered += std::max(ranges[k].instanceCount, 1u);
    }
    if (renderStats_) {
        renderStats_->drawCalls += std::uint32_t(rangeCount);
        // With a frame replay present the draws are credited through it; otherwise they are added
        // to the unscoped total.
        if (frameReplay_)
            frameReplay_->CountDraws(renderStats_, rangeCount);
        else
            renderStats_->unscopedDraws += rangeCount;
        for (std::size_t k = 0; k < rangeCount; ++k) {
            renderStats_->verticesSubmitted += ranges[k].count;
            renderStats_->instances += std::max(ranges[k].instanceCount, 1u);
        }
    }
    // A draw with more streams than lastDraw_ can hold is not remembered. The valid flag then
    // stays false, and the next draw does the full setup.
    if (streamCount <= lastDraw_.streams.size()) {
        lastDraw_.pipeline = pipeline;
        lastDraw_.target = target;
        lastDraw_.hadIndex = indexStream != nullptr;
        lastDraw_.streamCount = streamCount;
        if (!repeated) { // a repeated draw's streams are these already
            lastDraw_.index = indexStream ? *indexStream : VertexStreamBinding{};
            lastDraw_.indexFormat = indexStream && indexStream->layout && indexStream->layoutCount
                                        ? indexStream->layout[0].format
                                        : GfxVertexComponentFormat::UInt8;
            // Slots beyond the stream count are reset too, so no binding from an earlier draw
            // lingers in them.
            for (std::size_t i = 0; i < lastDraw_.streams.size(); ++i)
                lastDraw_.streams[i] = i < streamCount && streams[i] ? *streams[i] : VertexStreamBinding{};
        }
        // These are the bases the pointers carry after the last rebind, not necessarily those of
        // the last range, and the next fast or repeated draw starts from them.
        lastDraw_.baseVertex = appliedVertex;
        lastDraw_.baseInstance = appliedInstance;
        lastDraw_.valid = true;
    }
    return true;
}

} // namespace yq::render
