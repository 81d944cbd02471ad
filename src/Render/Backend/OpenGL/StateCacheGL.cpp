/*
 * Mirrors OpenGL context state on the CPU and leaves out calls that would set a value GL already
 * holds. A setter hands Skip the comparison of cached and wanted value; if Skip returns true it
 * stops, otherwise it issues the GL call and then records the value. Whole pipelines go through
 * ApplyPipelineState, which shares its record with the single setters for color, depth and stencil
 * write masks. ResetToCaps sizes the per-unit and per-index tables and sends the entire record
 * through ApplyAll. The Forget methods drop names of GL objects from the record, because GL may
 * hand a deleted name out again and a stale entry would then suppress a needed bind.
 */
#include "Render/Backend/OpenGL/StateCacheGL.h"

#include "Render/Backend/OpenGL/GLEnumMappings.h"
#include "Render/RenderStats.h"

namespace yq::render {

namespace {

// Ordered equality: NaN on either side counts as a change.
bool Same(float a, float b) { return a == b; }
// One differing or NaN component is enough to resend all four; 0.0 and -0.0 count as equal.
bool Same(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// The table is indexed by the enum's numeric value, so its order must follow BlendFactor: value 6
// gives GL_SRC_ALPHA. A value of 19 or more falls back to GL_ZERO.
GLenum BlendFactorGL(BlendFactor f) {
    constexpr GLenum t[] = {GL_ZERO,
                            GL_ONE,
                            GL_SRC_COLOR,
                            GL_ONE_MINUS_SRC_COLOR,
                            GL_DST_COLOR,
                            GL_ONE_MINUS_DST_COLOR,
                            GL_SRC_ALPHA,
                            GL_ONE_MINUS_SRC_ALPHA,
                            GL_DST_ALPHA,
                            GL_ONE_MINUS_DST_ALPHA,
                            GL_CONSTANT_COLOR,
                            GL_ONE_MINUS_CONSTANT_COLOR,
                            GL_CONSTANT_ALPHA,
                            GL_ONE_MINUS_CONSTANT_ALPHA,
                            GL_SRC_ALPHA_SATURATE,
                            GL_SRC1_COLOR,
                            GL_ONE_MINUS_SRC1_COLOR,
                            GL_SRC1_ALPHA,
                            GL_ONE_MINUS_SRC1_ALPHA};
    const auto i = std::uint32_t(f);
    return i < std::size(t) ? t[i] : GL_ZERO;
}
// Indexed by enum value like the blend factors; anything past GL_MAX becomes GL_FUNC_ADD.
GLenum BlendOpGL(BlendOp o) {
    constexpr GLenum t[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    const auto i = std::uint32_t(o);
    return i < std::size(t) ? t[i] : GL_FUNC_ADD;
}
// Each wrapping variant directly follows its clamping one, so 3 is GL_INCR and 4 is GL_INCR_WRAP.
// Unknown values keep the stencil contents.
GLenum StencilOpGL(StencilOp o) {
    constexpr GLenum t[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};
    const auto i = std::uint32_t(o);
    return i < std::size(t) ? t[i] : GL_KEEP;
}
// Serves both the depth and the stencil test. Value 3 gives GL_LEQUAL; an unknown value lets
// everything pass.
GLenum CompareFuncGL(CompareFunc c) {
    constexpr GLenum t[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    const auto i = std::uint32_t(c);
    return i < std::size(t) ? t[i] : GL_ALWAYS;
}
// An unknown mode issues no call, so GL stays in the mode it had.
void ApplyPolygonMode(PolygonMode m) {
    constexpr GLenum t[] = {GL_FILL, GL_LINE, GL_POINT};
    const auto i = std::uint32_t(m);
    if (i < std::size(t))
        gl::glPolygonMode(GL_FRONT_AND_BACK, t[i]);
}
GLenum FrontFaceGL(GfxFrontFaceWinding w) { return w == GfxFrontFaceWinding::CounterClockwise ? GL_CCW : GL_CW; }

void ApplyColorMask(const ColorWriteMask& m) { gl::glColorMask(m.r, m.g, m.b, m.a); }
void ApplyBlendFuncs(const BlendParameters& b) {
    gl::glBlendFuncSeparate(BlendFactorGL(b.srcColorBlendFactor), BlendFactorGL(b.dstColorBlendFactor),
                            BlendFactorGL(b.srcAlphaBlendFactor), BlendFactorGL(b.dstAlphaBlendFactor));
}

} // namespace

// Issues GL calls without touching the cached cull mode; ApplyPipelineState records it separately.
void ApplyCullMode(CullMode mode) {
    switch (mode) {
    case CullMode::Front:
    case CullMode::Back:
    case CullMode::FrontAndBack:
        gl::glEnable(GL_CULL_FACE);
        gl::glCullFace(mode == CullMode::Front  ? GL_FRONT
                       : mode == CullMode::Back ? GL_BACK
                                                : GL_FRONT_AND_BACK);
        break;
    // Any other mode turns culling off and leaves the face selection in GL alone; it is set again
    // whenever culling is enabled.
    default: gl::glDisable(GL_CULL_FACE); break;
    }
}

// Sends the call unconditionally. Comparing and recording are left to the caller.
void StateCacheGL::SetCap(GLenum cap, bool on) {
    if (on)
        gl::glEnable(cap);
    else
        gl::glDisable(cap);
}

// The switch counter goes up only for calls that reach GL, and only while a stats object is
// attached.
void StateCacheGL::UseProgram(GLuint program) {
    if (Skip(program == program_))
        return;
    gl::glUseProgram(program);
    program_ = program;
    if (stats_)
        ++stats_->pipelineSwitches;
}

// The slot stands for a buffer target and indexes the record unchecked, so it must be below
// kBufferSlotCount.
void StateCacheGL::BindBuffer(std::uint32_t slot, GLuint buffer) {
    if (Skip(buffers_[slot] == buffer))
        return;
    gl::glBindBuffer(GetBufferTargetGL(slot), buffer);
    buffers_[slot] = buffer;
}

// List 0 holds the uniform buffer bindings and list 1 the storage buffer bindings; the same
// numbers serve as buffer slots. A skipped call does not touch the target's generic binding, so a
// caller that needs the buffer bound there must also use BindBuffer.
void StateCacheGL::BindBufferRange(std::uint32_t list, std::uint32_t index, GLuint buffer, std::uint64_t offset,
                                   std::uint64_t size) {
    // Drops indices beyond the driver's limits. Without shader storage list 1 is empty, so every
    // storage binding ends here.
    if (list >= ranges_.size() || index >= ranges_[list].size())
        return;
    BufferRangeBinding& e = ranges_[list][index];
    const BufferRangeBinding wanted{buffer, offset, size};
    if (Skip(e == wanted))
        return;
    gl::glBindBufferRange(GetBufferTargetGL(list), index, buffer, GLintptr(offset), GLsizeiptr(size));
    e = wanted;
    // glBindBufferRange also sets the generic binding of the target.
    buffers_[list] = buffer;
}

// Both bindings share one 64-bit value: the draw framebuffer in the low half, the read framebuffer
// in the high half. The selector doubles as the mask of the halves to change.
void StateCacheGL::BindFramebuffer(std::uint64_t selector, GLuint framebuffer) {
    // With 3 bound to both halves, binding 5 for reading only gives wanted 0x0000000500000000, and
    // the record goes from 0x0000000300000003 to 0x0000000500000003.
    const std::uint64_t wanted = (selector & kFramebufferDraw ? std::uint64_t(framebuffer) : 0) |
                                 (selector & kFramebufferRead ? std::uint64_t(framebuffer) << 32 : 0);
    if (Skip((framebuffers_ & selector) == wanted))
        return;
    gl::glBindFramebuffer(GetFramebufferTargetGL(selector), framebuffer);
    framebuffers_ = (framebuffers_ & ~selector) | wanted;
}

// A unit without a map entry never counts as equal, so the first bind on a unit offers Skip no
// match, even for sampler 0.
void StateCacheGL::BindSampler(std::uint32_t unit, GLuint sampler) {
    const auto it = samplers_.find(unit);
    if (Skip(it != samplers_.end() && it->second == sampler))
        return;
    gl::glBindSampler(unit, sampler);
    samplers_[unit] = sampler;
    if (stats_)
        ++stats_->samplerBindings;
}

// Each unit keeps one texture per target slot, as GL does, so binding a 2D texture leaves other
// targets on that unit alone.
void StateCacheGL::BindTextureUnit(std::uint32_t unit, std::uint32_t slot, GLuint texture) {
    // A unit past what the driver reports (possibly none at all) has no binding to keep.
    if (unit >= textures_.size() || slot >= kTextureSlotCount)
        return;
    // This comes before the unit switch, so a skipped call leaves the active unit where it was.
    // Code that goes on with BindTexture must not assume that this unit is now active.
    if (Skip(textures_[unit][slot] == texture))
        return;
    // glBindTexture acts on the active unit, so the switch has to come first. It is saved when the
    // unit is already active and caching is enabled.
    if (!enabled_ || activeUnit_ != unit) {
        gl::glActiveTexture(GL_TEXTURE0 + unit);
        activeUnit_ = unit;
    }
    gl::glBindTexture(GetTextureTargetGL(slot), texture);
    textures_[unit][slot] = texture;
    if (stats_)
        ++stats_->textureBindings;
}

// Binds on whichever unit is active and never switches. The first test also covers a context with
// no units, where activeUnit_ is 0 and the table is empty.
void StateCacheGL::BindTexture(std::uint32_t slot, GLuint texture) {
    if (activeUnit_ >= textures_.size() || slot >= kTextureSlotCount)
        return;
    if (Skip(textures_[activeUnit_][slot] == texture))
        return;
    gl::glBindTexture(GetTextureTargetGL(slot), texture);
    textures_[activeUnit_][slot] = texture;
    if (stats_)
        ++stats_->textureBindings;
}

void StateCacheGL::SetClearColor(float r, float g, float b, float a) {
    const std::array<float, 4> wanted{r, g, b, a};
    if (Skip(Same(clearColor_, wanted)))
        return;
    gl::glClearColor(r, g, b, a);
    clearColor_ = wanted;
}

void StateCacheGL::SetClearDepth(float depth) {
    if (Skip(Same(clearDepth_, depth)))
        return;
    gl::glClearDepth(double(depth));
    clearDepth_ = depth;
}

void StateCacheGL::SetClearStencil(GLint value) {
    if (Skip(clearStencil_ == value))
        return;
    gl::glClearStencil(value);
    clearStencil_ = value;
}

// Writes to the same record that ApplyPipelineState compares against. If a clear opens the mask
// this way, the next pipeline with a narrower mask sees the difference and sends its own again.
void StateCacheGL::SetColorMask(bool r, bool g, bool b, bool a) {
    const ColorWriteMask wanted{r, g, b, a};
    if (Skip(state_.blend.colorWriteMask == wanted))
        return;
    ApplyColorMask(wanted);
    state_.blend.colorWriteMask = wanted;
}

// Shares its record with ApplyPipelineState: after SetDepthMask(true) for a clear, a pipeline
// without depth writes turns them off again.
void StateCacheGL::SetDepthMask(bool on) {
    if (Skip(state_.depthStencil.depthWriteEnable == on))
        return;
    gl::glDepthMask(on);
    state_.depthStencil.depthWriteEnable = on;
}

// Returns the earlier setting in both outcomes, so a caller can switch the test for one operation
// and pass the result back to restore it.
bool StateCacheGL::SetScissorTest(bool on) {
    const bool previous = scissorTest_;
    if (Skip(scissorTest_ == on))
        return previous;
    SetCap(GL_SCISSOR_TEST, on);
    scissorTest_ = on;
    return previous;
}

// Changes one face only. The mask lives in the pipeline record, so the next ApplyPipelineState
// restores the pipeline's own mask where it differs.
void StateCacheGL::SetStencilWriteMask(StencilFace face, std::uint32_t mask) {
    StencilParams& p = face == StencilFace::Front ? state_.depthStencil.frontBufferStencilParams
                                                  : state_.depthStencil.backBufferStencilParams;
    if (Skip(p.writeMask == mask))
        return;
    gl::glStencilMaskSeparate(face == StencilFace::Front ? GL_FRONT : GL_BACK, mask);
    p.writeMask = mask;
}

void StateCacheGL::SetPackAlignment(GLint n) {
    if (Skip(packAlignment_ == n))
        return;
    gl::glPixelStorei(GL_PACK_ALIGNMENT, n);
    packAlignment_ = n;
}

// A length of 0 makes GL take the row length from the width of the pixels being transferred.
void StateCacheGL::SetPackRowLength(GLint n) {
    if (Skip(packRowLength_ == n))
        return;
    gl::glPixelStorei(GL_PACK_ROW_LENGTH, n);
    packRowLength_ = n;
}

void StateCacheGL::SetUnpackAlignment(GLint n) {
    if (Skip(unpackAlignment_ == n))
        return;
    gl::glPixelStorei(GL_UNPACK_ALIGNMENT, n);
    unpackAlignment_ = n;
}

// The index goes unchecked into a table sized by ResetToCaps, so it must be below the vertex
// attribute limit given there. The same holds for the divisor and pointer setters.
void StateCacheGL::SetVertexAttribEnabled(std::uint32_t index, bool on) {
    if (Skip(attribEnabled_[index] == on))
        return;
    if (on)
        gl::glEnableVertexAttribArray(index);
    else
        gl::glDisableVertexAttribArray(index);
    attribEnabled_[index] = on;
}

void StateCacheGL::SetVertexAttribDivisor(std::uint32_t index, std::uint32_t divisor) {
    if (Skip(divisors_[index] == divisor))
        return;
    gl::glVertexAttribDivisor(index, divisor);
    divisors_[index] = divisor;
}

// GL ties the attribute to the buffer bound to GL_ARRAY_BUFFER at the time of this call. Nothing
// is bound here, so the caller must bind f.buffer beforehand.
void StateCacheGL::SetVertexAttribPointer(std::uint32_t index, const VertexAttribFormat& f) {
    if (Skip(formats_[index] == f))
        return;
    // With a buffer bound, GL reads the pointer argument as a byte offset into that buffer, hence
    // the cast.
    gl::glVertexAttribPointer(index, GLint(f.count), f.type, f.normalized, GLsizei(f.stride),
                              reinterpret_cast<const void*>(std::uintptr_t(f.offset)));
    formats_[index] = f;
}

// For integer shader inputs: values arrive unconverted, so the normalized flag is not passed. It
// shares formats_[index] with the other pointer setters.
void StateCacheGL::SetVertexAttribIPointer(std::uint32_t index, const VertexAttribFormat& f) {
    if (Skip(formats_[index] == f))
        return;
    gl::glVertexAttribIPointer(index, GLint(f.count), f.type, GLsizei(f.stride),
                               reinterpret_cast<const void*>(std::uintptr_t(f.offset)));
    formats_[index] = f;
}

// For 64-bit floating-point shader inputs, which the other two setters cannot feed at full
// precision.
void StateCacheGL::SetVertexAttribLPointer(std::uint32_t index, const VertexAttribFormat& f) {
    if (Skip(formats_[index] == f))
        return;
    gl::glVertexAttribLPointer(index, GLint(f.count), f.type, GLsizei(f.stride),
                               reinterpret_cast<const void*>(std::uintptr_t(f.offset)));
    formats_[index] = f;
}

// The value of what picks one of three independent groups: 0 the operations, 1 the comparison,
// anything else the write mask. This lets callers send just the group that changed.
void StateCacheGL::ApplyStencilFace(GLenum face, const StencilParams& p, int what) {
    switch (what) {
    case 0: gl::glStencilOpSeparate(face, StencilOpGL(p.failOp), StencilOpGL(p.depthFailOp), StencilOpGL(p.passOp)); break;
    case 1: gl::glStencilFuncSeparate(face, CompareFuncGL(p.compareOp), GLint(p.reference), p.compareMask); break;
    default: gl::glStencilMaskSeparate(face, p.writeMask); break;
    }
}

// Brings GL from the recorded state to s group by group. A group is the set of values one GL call
// takes, so a change to one value resends its whole group and nothing else. Each group must be
// recorded right after it is sent, or later comparisons would run against state GL no longer has.
void StateCacheGL::ApplyPipelineState(const PipelineStateGL& s) {
    PipelineStateGL& c = state_;
    if (!Skip(c.rasterizerDiscard == s.rasterizerDiscard)) {
        SetCap(GL_RASTERIZER_DISCARD, s.rasterizerDiscard);
        c.rasterizerDiscard = s.rasterizerDiscard;
    }
    if (!Skip(c.depthClamp == s.depthClamp)) {
        SetCap(GL_DEPTH_CLAMP, s.depthClamp);
        c.depthClamp = s.depthClamp;
    }
    if (!Skip(c.polygonOffsetFill == s.polygonOffsetFill)) {
        SetCap(GL_POLYGON_OFFSET_FILL, s.polygonOffsetFill);
        c.polygonOffsetFill = s.polygonOffsetFill;
    }
    // Factor and units travel in one call, so both must match for it to be left out. They are kept
    // current even while polygon offset is disabled.
    if (!Skip(Same(c.polygonOffsetFactor, s.polygonOffsetFactor) && Same(c.polygonOffsetUnits, s.polygonOffsetUnits))) {
        gl::glPolygonOffset(s.polygonOffsetFactor, s.polygonOffsetUnits);
        c.polygonOffsetFactor = s.polygonOffsetFactor;
        c.polygonOffsetUnits = s.polygonOffsetUnits;
    }
    if (!Skip(c.polygonMode == s.polygonMode)) {
        ApplyPolygonMode(s.polygonMode);
        c.polygonMode = s.polygonMode;
    }
    if (!Skip(c.cullMode == s.cullMode)) {
        ApplyCullMode(s.cullMode);
        c.cullMode = s.cullMode;
    }
    if (!Skip(c.frontFace == s.frontFace)) {
        gl::glFrontFace(FrontFaceGL(s.frontFace));
        c.frontFace = s.frontFace;
    }
    if (!Skip(Same(c.lineWidth, s.lineWidth))) {
        gl::glLineWidth(s.lineWidth);
        c.lineWidth = s.lineWidth;
    }
    BlendParameters& cb = c.blend;
    const BlendParameters& sb = s.blend;
    if (!Skip(cb.blendEnable == sb.blendEnable)) {
        SetCap(GL_BLEND, sb.blendEnable);
        cb.blendEnable = sb.blendEnable;
    }
    if (!Skip(cb.colorWriteMask == sb.colorWriteMask)) {
        ApplyColorMask(sb.colorWriteMask);
        cb.colorWriteMask = sb.colorWriteMask;
    }
    // All four factors go in one call: changing only dstAlphaBlendFactor still resends the other
    // three.
    if (!Skip(cb.srcColorBlendFactor == sb.srcColorBlendFactor && cb.dstColorBlendFactor == sb.dstColorBlendFactor &&
              cb.srcAlphaBlendFactor == sb.srcAlphaBlendFactor && cb.dstAlphaBlendFactor == sb.dstAlphaBlendFactor)) {
        ApplyBlendFuncs(sb);
        cb.srcColorBlendFactor = sb.srcColorBlendFactor;
        cb.dstColorBlendFactor = sb.dstColorBlendFactor;
        cb.srcAlphaBlendFactor = sb.srcAlphaBlendFactor;
        cb.dstAlphaBlendFactor = sb.dstAlphaBlendFactor;
    }
    if (!Skip(cb.colorBlendOp == sb.colorBlendOp && cb.alphaBlendOp == sb.alphaBlendOp)) {
        gl::glBlendEquationSeparate(BlendOpGL(sb.colorBlendOp), BlendOpGL(sb.alphaBlendOp));
        cb.colorBlendOp = sb.colorBlendOp;
        cb.alphaBlendOp = sb.alphaBlendOp;
    }
    if (!Skip(Same(cb.blendConstants, sb.blendConstants))) {
        gl::glBlendColor(sb.blendConstants[0], sb.blendConstants[1], sb.blendConstants[2], sb.blendConstants[3]);
        cb.blendConstants = sb.blendConstants;
    }
    DepthStencilParameters& cd = c.depthStencil;
    const DepthStencilParameters& sd = s.depthStencil;
    if (!Skip(cd.stencilTestEnable == sd.stencilTestEnable)) {
        SetCap(GL_STENCIL_TEST, sd.stencilTestEnable);
        cd.stencilTestEnable = sd.stencilTestEnable;
    }
    // Compares and updates one face. The faces have separate records, so a pipeline that changes
    // only the back face sends nothing for the front.
    const auto face = [this](GLenum glFace, StencilParams& cp, const StencilParams& sp) {
        if (!Skip(cp.failOp == sp.failOp && cp.passOp == sp.passOp && cp.depthFailOp == sp.depthFailOp)) {
            ApplyStencilFace(glFace, sp, 0);
            cp.failOp = sp.failOp;
            cp.passOp = sp.passOp;
            cp.depthFailOp = sp.depthFailOp;
        }
        // The reference value belongs to this group, so two pipelines that differ only in
        // reference still cause a glStencilFuncSeparate call.
        if (!Skip(cp.compareOp == sp.compareOp && cp.reference == sp.reference && cp.compareMask == sp.compareMask)) {
            ApplyStencilFace(glFace, sp, 1);
            cp.compareOp = sp.compareOp;
            cp.reference = sp.reference;
            cp.compareMask = sp.compareMask;
        }
        if (!Skip(cp.writeMask == sp.writeMask)) {
            ApplyStencilFace(glFace, sp, 2);
            cp.writeMask = sp.writeMask;
        }
    };
    face(GL_FRONT, cd.frontBufferStencilParams, sd.frontBufferStencilParams);
    face(GL_BACK, cd.backBufferStencilParams, sd.backBufferStencilParams);
    if (!Skip(cd.depthTestEnable == sd.depthTestEnable)) {
        SetCap(GL_DEPTH_TEST, sd.depthTestEnable);
        cd.depthTestEnable = sd.depthTestEnable;
    }
    if (!Skip(cd.depthWriteEnable == sd.depthWriteEnable)) {
        gl::glDepthMask(sd.depthWriteEnable);
        cd.depthWriteEnable = sd.depthWriteEnable;
    }
    if (!Skip(cd.depthCompareOp == sd.depthCompareOp)) {
        gl::glDepthFunc(CompareFuncGL(sd.depthCompareOp));
        cd.depthCompareOp = sd.depthCompareOp;
    }
    // Depth bounds are carried, never sent.
    cd.depthBoundsTestEnable = sd.depthBoundsTestEnable;
    cd.minDepthBounds = sd.minDepthBounds;
    cd.maxDepthBounds = sd.maxDepthBounds;
    if (!Skip(c.primitiveRestart == s.primitiveRestart)) {
        SetCap(GL_PRIMITIVE_RESTART_FIXED_INDEX, s.primitiveRestart);
        c.primitiveRestart = s.primitiveRestart;
    }
}

// Fits the tables to the driver's limits and then sends everything. Texture bindings are cleared,
// whereas buffer ranges, attributes and samplers keep the entries that still fit. Must run before
// the attribute setters, which index these tables.
void StateCacheGL::ResetToCaps(const StateCacheLimits& limits, bool shaderStorage) {
    shaderStorage_ = shaderStorage;
    textures_.assign(limits.textureUnits, {});
    ranges_[0].resize(limits.uniformBufferBindings);
    // A size of 0 makes BindBufferRange and the loops over this list pass over storage buffers
    // entirely.
    ranges_[1].resize(shaderStorage ? limits.storageBufferBindings : 0);
    attribEnabled_.resize(limits.vertexAttributes, false);
    divisors_.resize(limits.vertexAttributes, 0);
    formats_.resize(limits.vertexAttributes);
    // A lower unit limit can leave the active unit out of range. With 16 units, a former active
    // unit 20 becomes 0.
    if (activeUnit_ >= textures_.size())
        activeUnit_ = 0;
    ApplyAll();
}

// Sends the record without comparing, so GL matches it whatever the context held before. Apart
// from the framebuffer the record is the source and stays unchanged.
void StateCacheGL::ApplyAll() {
    gl::glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment_);
    gl::glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength_);
    gl::glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, unpackImageHeight_);
    gl::glPixelStorei(GL_PACK_ALIGNMENT, packAlignment_);
    gl::glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength_);
    gl::glPixelStorei(GL_PACK_IMAGE_HEIGHT, packImageHeight_);

    const PipelineStateGL& c = state_;
    SetCap(GL_RASTERIZER_DISCARD, c.rasterizerDiscard);
    // Has no field in the record and is not part of ApplyPipelineState, so it stays on and shaders
    // set the point size through gl_PointSize.
    gl::glEnable(GL_PROGRAM_POINT_SIZE);
    SetCap(GL_DEPTH_CLAMP, c.depthClamp);
    SetCap(GL_POLYGON_OFFSET_FILL, c.polygonOffsetFill);
    gl::glPolygonOffset(c.polygonOffsetFactor, c.polygonOffsetUnits);
    ApplyPolygonMode(c.polygonMode);
    ApplyCullMode(c.cullMode);
    gl::glFrontFace(FrontFaceGL(c.frontFace));
    gl::glLineWidth(c.lineWidth);

    SetCap(GL_BLEND, c.blend.blendEnable);
    ApplyColorMask(c.blend.colorWriteMask);
    ApplyBlendFuncs(c.blend);
    gl::glBlendEquationSeparate(BlendOpGL(c.blend.colorBlendOp), BlendOpGL(c.blend.alphaBlendOp));
    gl::glBlendColor(c.blend.blendConstants[0], c.blend.blendConstants[1], c.blend.blendConstants[2],
                     c.blend.blendConstants[3]);

    SetCap(GL_STENCIL_TEST, c.depthStencil.stencilTestEnable);
    // Runs through all three stencil groups: operations, comparison, write mask.
    for (int what = 0; what < 3; ++what)
        ApplyStencilFace(GL_FRONT, c.depthStencil.frontBufferStencilParams, what);
    for (int what = 0; what < 3; ++what)
        ApplyStencilFace(GL_BACK, c.depthStencil.backBufferStencilParams, what);

    SetCap(GL_DEPTH_TEST, c.depthStencil.depthTestEnable);
    gl::glDepthMask(c.depthStencil.depthWriteEnable);
    gl::glDepthFunc(CompareFuncGL(c.depthStencil.depthCompareOp));

    // The fixed index is the largest value of the index type, for example 65535 with 16-bit
    // indices.
    SetCap(GL_PRIMITIVE_RESTART_FIXED_INDEX, c.primitiveRestart);
    SetCap(GL_SCISSOR_TEST, scissorTest_);

    gl::glClearColor(clearColor_[0], clearColor_[1], clearColor_[2], clearColor_[3]);
    gl::glClearDepth(double(clearDepth_));
    gl::glClearStencil(clearStencil_);
    gl::glUseProgram(program_);

    // Slot 1 is the storage buffer target, which a context without shader storage would reject
    // with an error.
    for (std::uint32_t slot = 0; slot < kBufferSlotCount; ++slot)
        if (slot != 1 || shaderStorage_)
            gl::glBindBuffer(GetBufferTargetGL(slot), buffers_[slot]);
    for (std::uint32_t list = 0; list < 2; ++list)
        for (std::uint32_t i = 0; i < ranges_[list].size(); ++i) {
            const BufferRangeBinding& r = ranges_[list][i];
            gl::glBindBufferRange(GetBufferTargetGL(list), i, r.buffer, GLintptr(r.offset), GLsizeiptr(r.size));
        }
    // The window framebuffer for both halves; the cache agrees afterwards.
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    framebuffers_ = 0;
    for (const auto& [unit, sampler] : samplers_)
        gl::glBindSampler(unit, sampler);
    // Moves the active unit through every unit without recording it; the last call of the method
    // sets it back to activeUnit_.
    for (std::uint32_t unit = 0; unit < textures_.size(); ++unit) {
        gl::glActiveTexture(GL_TEXTURE0 + unit);
        for (std::uint32_t slot = 0; slot < kTextureSlotCount; ++slot)
            gl::glBindTexture(GetTextureTargetGL(slot), textures_[unit][slot]);
    }
    for (std::uint32_t i = 0; i < attribEnabled_.size(); ++i) {
        if (attribEnabled_[i])
            gl::glEnableVertexAttribArray(i);
        else
            gl::glDisableVertexAttribArray(i);
    }
    for (std::uint32_t i = 0; i < formats_.size(); ++i) {
        const VertexAttribFormat& f = formats_[i];
        gl::glVertexAttribDivisor(i, divisors_[i]);
        gl::glVertexAttribPointer(i, GLint(f.count), f.type, f.normalized, GLsizei(f.stride),
                                  reinterpret_cast<const void*>(std::uintptr_t(f.offset)));
    }
    gl::glActiveTexture(GL_TEXTURE0 + activeUnit_);
}

// Takes a buffer out of the indexed bindings, the generic bindings and the attribute formats. The
// other bindings stay as they are.
void StateCacheGL::ForgetBuffer(GLuint buffer) {
    for (std::uint32_t list = 0; list < 2; ++list)
        for (std::uint32_t i = 0; i < ranges_[list].size(); ++i)
            if (ranges_[list][i].buffer == buffer) {
                gl::glBindBufferRange(GetBufferTargetGL(list), i, 0, 0, 4);
                // The empty entry differs from any real range, so a new buffer that receives the
                // same name is bound again.
                ranges_[list][i] = BufferRangeBinding{};
                buffers_[list] = 0;
            }
    for (std::uint32_t slot = 0; slot < kBufferSlotCount; ++slot)
        if (buffers_[slot] == buffer) {
            gl::glBindBuffer(GetBufferTargetGL(slot), 0);
            buffers_[slot] = 0;
        }
    // Only the record changes here. With the buffer cleared, an otherwise equal format using a
    // reused name no longer matches and the pointer is sent again.
    for (VertexAttribFormat& f : formats_)
        if (f.buffer == buffer)
            f.buffer = 0;
}

// Searches a single target slot on all units, so the slot must be the one the texture was bound
// through. The slot is not range-checked.
void StateCacheGL::ForgetTexture(std::uint32_t slot, GLuint texture) {
    for (std::uint32_t unit = 0; unit < textures_.size(); ++unit)
        if (textures_[unit][slot] == texture) {
            gl::glActiveTexture(GL_TEXTURE0 + unit);
            gl::glBindTexture(GetTextureTargetGL(slot), 0);
            textures_[unit][slot] = 0;
        }
    // The loop may have left GL on another unit while activeUnit_ kept its value; without this
    // call a later BindTexture would hit the wrong unit.
    gl::glActiveTexture(GL_TEXTURE0 + activeUnit_);
}

// Clears the target on every unit without consulting the record, so it also removes bindings made
// outside the cache.
void StateCacheGL::UnbindTextureTarget(std::uint32_t slot) {
    for (std::uint32_t unit = 0; unit < textures_.size(); ++unit) {
        gl::glActiveTexture(GL_TEXTURE0 + unit);
        gl::glBindTexture(GetTextureTargetGL(slot), 0);
        textures_[unit][slot] = 0;
    }
    gl::glActiveTexture(GL_TEXTURE0 + activeUnit_);
}

// One matching half is enough to put both halves back on the window framebuffer. If 7 is bound for
// reading and 3 for drawing, forgetting 7 also unbinds 3.
void StateCacheGL::ForgetFramebuffer(GLuint framebuffer) {
    if (std::uint32_t(framebuffers_) == framebuffer || std::uint32_t(framebuffers_ >> 32) == framebuffer) {
        gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
        framebuffers_ = 0;
    }
}

// GL keeps a deleted program alive while it is current, so unbinding it lets the deletion take
// effect.
void StateCacheGL::ForgetProgram(GLuint program) {
    if (program_ == program) {
        gl::glUseProgram(0);
        program_ = 0;
    }
}

// Makes no GL call, because deleting a sampler object resets the units it is bound to in the
// current context. The entries stay in the map with sampler 0.
void StateCacheGL::ForgetSampler(GLuint sampler) {
    for (auto& [unit, s] : samplers_)
        if (s == sampler)
            s = 0;
}

} // namespace yq::render
