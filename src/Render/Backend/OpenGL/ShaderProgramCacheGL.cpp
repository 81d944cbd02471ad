/*
 * Links sets of up to five shaders into GL programs, reuses a program while its key still leads to
 * a live pool slot, and reads a linked program's attributes, uniforms and uniform blocks into
 * tables. Without parallel compile, a program is finalized before it is handed out. With it, the
 * program is handed out at status 0, and a pending list holds a reference while polling or a
 * direct demand finalizes it, moving the status to 1 (usable) or 2 (failed). Finalizing also
 * assigns texture units, block binding points and layout ids, the last from a table shared between
 * programs. The functions that create, finalize or delete programs call GL, so they need a current
 * context.
 */
#include "Render/Backend/OpenGL/ShaderProgramCacheGL.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/GLEnumMappings.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/ShaderErrorLog.h"

#include <algorithm>
#include <fmt/format.h>

namespace yq::render {

namespace {

#ifndef GL_COMPLETION_STATUS_KHR
// Fallback for GL headers that lack the parallel compile extension.
#define GL_COMPLETION_STATUS_KHR 0x91B1
#endif

// Feeds the word's eight bytes in from the lowest up: 0x0102 gives 0x02, then 0x01, then six
// zeros. Shifting instead of reading memory keeps the result independent of the host's byte order.
std::uint64_t Fnv1a64(std::uint64_t word) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (word >> (8 * i)) & 0xFFu;
        h *= 0x100000001b3ull;
    }
    return h;
}

GLint ProgramInt(GLuint program, GLenum name) {
    // Starts at 0 because a query that fails with a GL error leaves the variable untouched; a
    // status then reads as "not done" and a count as none.
    GLint v = 0;
    gl::glGetProgramiv(program, name, &v);
    return v;
}

// A driver's info log, read into a buffer of the length it claims (at least 1).
std::string ReadInfoLog(GLuint object, bool program) {
    GLint length = 0;
    if (program)
        gl::glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        gl::glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // A log longer than this says nothing more that a person reads.
    length = std::clamp(length, 1, 1 << 20);
    std::string text(std::size_t(length), '\0');
    GLsizei written = 0;
    if (program)
        gl::glGetProgramInfoLog(object, length, &written, text.data());
    else
        gl::glGetShaderInfoLog(object, length, &written, text.data());
    // GL's written count leaves out the terminating null, so a claimed length of 120 normally ends
    // as 119 characters. An object without a log claims 0, is read with a length of 1 and gives an
    // empty string.
    text.resize(std::size_t(std::clamp<GLsizei>(written, 0, length)));
    return text;
}

} // namespace

std::size_t ProgramKeyHash::operator()(const ProgramKey& key) const {
    // The running hash is shifted into each step, so the position of an id matters: the same
    // shader id in another stage slot leads to a different mix. Empty stages take part as 0.
    std::uint64_t h = 0;
    for (std::uint64_t word : key)
        h = Fnv1a64(word) + 0x9e3779b9ull + (h << 6) + (h >> 2);
    return std::size_t(h);
}

// The order of the tests matters, since "ObjectFrame" also contains "Frame": a block named
// "ObjectFrameData" must be caught by the first test, or it would be classed as Frame. A name with
// none of the words counts as ObjectDraw, and matching is case-sensitive.
GfxUpdateFrequency GetUniformBlockFrequency(std::string_view name) {
    if (name.find("ObjectFrame") != std::string_view::npos)
        return GfxUpdateFrequency::ObjectFrame;
    if (name.find("ObjectDraw") != std::string_view::npos)
        return GfxUpdateFrequency::ObjectDraw;
    if (name.find("Once") != std::string_view::npos)
        return GfxUpdateFrequency::Once;
    if (name.find("Frame") != std::string_view::npos)
        return GfxUpdateFrequency::Frame;
    return GfxUpdateFrequency::ObjectDraw;
}

// Text that is equal for blocks with the same name, size and member layout. A 16-byte block "Tint"
// with one non-array member at offset 0 gives "Tint#16#0#1#T#", T being the number of its data
// type. Member names are left out, and the members' blockOffset must already be filled in.
std::string MakeUniformBlockSignature(const ProgramUniformBlock& block, const std::vector<ProgramUniform>& uniforms) {
    std::string s = fmt::format("{}#{}#", block.name, block.dataSize);
    for (std::int32_t m : block.members) {
        if (m < 0 || std::size_t(m) >= uniforms.size())
            continue;
        const ProgramUniform& u = uniforms[std::size_t(m)];
        s += fmt::format("{}#{}#{}#", u.blockOffset, u.arraySize, std::uint32_t(u.dataType));
    }
    return s;
}

ShaderProgramGL::ShaderProgramGL(BackendGL* o, ShaderProgramCacheGL* c, const ProgramKey& k, GLuint program,
                                 std::string n)
    : owner(o), cache(c), key(k), glName(program), name(std::move(n)) {}

ShaderProgramGL::~ShaderProgramGL() {
    // The cache pointer is null for a program that failed before it was entered in the map, which
    // then has no entry to remove.
    if (cache)
        cache->ForgetProgram(*this);
    if (glName) {
        // The state cache must drop the name before it is deleted: GL may give the same name to a
        // later program, which would then be taken for the one already in use.
        owner->GetStateCache().ForgetProgram(glName);
        gl::glDeleteProgram(glName);
    }
}

ShaderProgramCacheGL::ShaderProgramCacheGL(BackendGL* owner)
    : owner_(owner), pool_(ProgramPool::Create("Shader programs")) {}

ShaderProgramCacheGL::~ShaderProgramCacheGL() {
    // The pending entries hold program references, so they are let go before the pool is closed.
    pendingList_.clear();
    pool_->Close();
}

void ShaderProgramCacheGL::ForgetProgram(const ShaderProgramGL& program) {
    const auto it = programs_.find(program.key);
    // The slot id is compared because the key may meanwhile lead to a newer program: creation
    // overwrites the entry when the old id no longer resolves, and the old program's end must not
    // remove its successor.
    if (it != programs_.end() && it->second == program.slotId)
        programs_.erase(it);
}

// Gives an empty reference when a shader belongs to another back end, has no valid slot id or sits
// at the wrong stage position, or when creation fails. Under parallel compile the result may still
// be at status 0, or at 2 if an earlier link failed, because failed programs stay in the map while
// they live; callers have to check it through PollProgram or RequireProgram.
ProgramReference ShaderProgramCacheGL::GetOrCreateProgram(const std::array<ShaderGL*, 5>& shaders,
                                                          std::string_view name) {
    ProgramKey key{};
    for (std::size_t i = 0; i < shaders.size(); ++i) {
        const ShaderGL* s = shaders[i];
        if (!s)
            continue;
        if (s->GetBackendGL() != owner_ || !IsValidResourceId(s->GetSlotId()) || s->GetStage() != kProgramSlotStages[i])
            return {};
        // Stages without a shader keep 0 in the key, so a vertex and fragment pair differs from
        // the same pair with a further stage.
        key[i] = s->GetSlotId();
    }
    pool_->CollectReleased();
    if (const auto it = programs_.find(key); it != programs_.end()) {
        // The map stores slot ids, not references, so it does not keep programs alive. An id that
        // no longer resolves falls through to a new creation under the same key.
        ResourceHandle h = pool_->Find(it->second);
        if (ShaderProgramGL* p = h.IsValid() ? pool_->GetStorage(h) : nullptr)
            return {std::move(h), p};
    }
    std::unique_ptr<ShaderProgramGL> program = CreateShaderProgram(key, shaders, name);
    if (!program)
        return {};
    ShaderProgramGL* raw = program.get();
    ResourceHandle h = pool_->InsertReady(std::move(program));
    if (!h.IsValid())
        return {};
    // The pool issues the id at insertion, so it can be written back only now; ForgetProgram
    // relies on it to recognise the program's own map entry.
    raw->slotId = h.GetId();
    programs_[key] = raw->slotId;
    ProgramReference ref{std::move(h), raw};
    if (raw->status == 0) {
        // The list's own reference keeps the program alive until it is finalized, even if the
        // caller drops its reference at once. The counter goes up here and comes down once, in
        // whichever of PollProgram and RequireProgram finalizes it.
        pendingList_.push_back({ref, false});
        pending_.fetch_add(1);
    }
    return ref;
}

std::unique_ptr<ShaderProgramGL> ShaderProgramCacheGL::CreateShaderProgram(
    const ProgramKey& key, const std::array<ShaderGL*, 5>& shaders, std::string_view name) {
    const GLuint glName = gl::glCreateProgram();
    if (glName == 0) {
        YQ_LOG_ERROR("glCreateProgram failed");
        return nullptr;
    }
    owner_->LabelObject(1, glName, name);
    // Compile results are not checked here. A shader that failed to compile makes the link fail,
    // and Finalize then finds it among the attached shaders and logs its errors.
    for (const ShaderGL* s : shaders)
        if (s)
            gl::glAttachShader(glName, s->GetGLName());
    gl::glLinkProgram(glName);
    auto program = std::make_unique<ShaderProgramGL>(owner_, this, key, glName, std::string(name));
    // Asking for the link status now would wait for the driver and lose the gain of parallel
    // compiling, so the reading of the program is left for later.
    if (owner_->IsParallelCompile()) {
        program->status = 0;
        return program;
    }
    if (!Finalize(*program)) {
        program->cache = nullptr; // never entered in the map
        return nullptr;
    }
    return program;
}

// Reads the link result and fills the program's tables; false if the link failed, a uniform type
// is unknown, or texture units or block bindings run out. The link status query waits for a link
// still running, so calling this early is correct but may stall. It must run once per program,
// since attributes are appended.
bool ShaderProgramCacheGL::Finalize(ShaderProgramGL& p) {
    const GLuint prog = p.glName;
    if (ProgramInt(prog, GL_LINK_STATUS) != GL_TRUE) {
        GLuint attached[8] = {};
        GLsizei count = 0;
        gl::glGetAttachedShaders(prog, 8, &count, attached);
        for (GLsizei i = 0; i < std::clamp<GLsizei>(count, 0, 8); ++i) {
            GLint compiled = GL_FALSE;
            gl::glGetShaderiv(attached[i], GL_COMPILE_STATUS, &compiled);
            if (compiled)
                continue;
            GLint type = 0;
            gl::glGetShaderiv(attached[i], GL_SHADER_TYPE, &type);
            const char* stage = type == GL_VERTEX_SHADER ? "Vertex" : type == GL_FRAGMENT_SHADER ? "Fragment" : "Shader";
            const std::string log = ReadInfoLog(attached[i], false);
            YQ_LOG_ERROR("Failed to compile {} shader {}: '{}'", stage, p.name, log);
            RecordShaderError(p.name, stage, log);
        }
        const std::string log = ReadInfoLog(prog, true);
        YQ_LOG_ERROR("link: {}", log);
        RecordShaderError(p.name, "Link", log);
        return false;
    }
    // One name buffer serves every name query; the driver's claims are bounded.
    const GLint longest = std::max({ProgramInt(prog, GL_ACTIVE_UNIFORM_MAX_LENGTH),
                                    ProgramInt(prog, GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH),
                                    ProgramInt(prog, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH), GLint(1)});
    // GL's longest lengths include the terminating null. A longest of 12 gives a 13-byte buffer
    // and a cap of 12, of which GL fills at most 11 characters and the null.
    std::vector<char> nameBuffer(std::size_t(std::min(longest, GLint(4096))) + 1, '\0');
    const GLsizei nameCap = GLsizei(nameBuffer.size() - 1);
    const auto readName = [&](GLsizei length) {
        return std::string(nameBuffer.data(), std::size_t(std::clamp<GLsizei>(length, 0, nameCap)));
    };
    // glUniform1i below writes to the program in use, so this one must be bound first. Going
    // through the state cache keeps its record true, as the program stays bound on return.
    owner_->GetStateCache().UseProgram(prog);

    // Attributes.
    const GLint attributeCount = std::clamp(ProgramInt(prog, GL_ACTIVE_ATTRIBUTES), 0, 1024);
    for (GLint i = 0; i < attributeCount; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl::glGetActiveAttrib(prog, GLuint(i), nameCap, &length, &size, &type, nameBuffer.data());
        const std::string attrName = readName(length);
        // The active index i is not the location, which has to be asked for by name. Built-in
        // inputs such as gl_VertexID have none and are skipped.
        const GLint location = gl::glGetAttribLocation(prog, attrName.c_str());
        if (location < 0 || (nameCap >= 3 && attrName.starts_with("gl_")))
            continue;
        p.attributes.push_back({location, size, FindVertexComponentByShaderInput(attrName), VertexElementTypeFromGL(type)});
    }

    // Uniforms.
    const GLint uniformCount = std::clamp(ProgramInt(prog, GL_ACTIVE_UNIFORMS), 0, 65536);
    // Entries stay at GL's active uniform index, even those without a location, because the block
    // member lists below refer to uniforms by that index.
    p.uniforms.assign(std::size_t(uniformCount), ProgramUniform{});
    std::uint32_t unit = 0;
    for (GLint j = 0; j < uniformCount; ++j) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl::glGetActiveUniform(prog, GLuint(j), nameCap, &length, &size, &type, nameBuffer.data());
        const GfxShaderResourceType dataType = ShaderDataTypeFromGL(type);
        if (dataType == GfxShaderResourceType::Unknown) {
            YQ_LOG_ERROR("Unknown shader resource type !");
            return false;
        }
        std::string uniformName = readName(length);
        // Members of uniform blocks have no location either, so -1 is normal for them; their place
        // is given by blockOffset instead.
        const GLint location = gl::glGetUniformLocation(prog, uniformName.c_str());
        if (location < 0 && owner_->GetDebugLevel() >= 4)
            YQ_LOG_WARN("unused uniform {}", uniformName);
        // GL reports an array as "bones[0]"; it is stored as "bones". The location was asked for
        // above with the full name.
        if (const std::size_t bracket = uniformName.rfind('['); bracket != std::string::npos)
            uniformName.resize(bracket);
        ProgramUniform& u = p.uniforms[std::size_t(j)];
        u.name = std::move(uniformName);
        u.location = location;
        u.arraySize = std::max(size, GLint(1));
        u.dataType = dataType;
        u.glType = GLint(type);
        if (dataType == GfxShaderResourceType::Texture && location >= 0) {
            // For textures, location holds the first texture unit instead of the GL location. A
            // sampler array of 3 followed by a single sampler gets units 0 to 2 and 3, so their
            // locations become 0 and 3. The samplers are pointed at their units here, using the
            // consecutive locations GL gives array elements.
            u.location = GLint(unit);
            for (GLint e = 0; e < u.arraySize; ++e) {
                if (unit >= owner_->GetTextureUnitLimit()) {
                    YQ_LOG_ERROR("Maximum number of texture binding points exceeded");
                    return false;
                }
                gl::glUniform1i(location + e, GLint(unit));
                ++unit;
            }
        }
        owner_->EnsureUniformScratchSize(std::size_t(u.arraySize) * GetShaderDataTypeSize(dataType));
    }

    // Uniform blocks.
    const GLint blockCount = std::clamp(ProgramInt(prog, GL_ACTIVE_UNIFORM_BLOCKS), 0, 4096);
    p.blocks.assign(std::size_t(blockCount), ProgramUniformBlock{});
    std::uint32_t binding = 0;
    for (GLint k = 0; k < blockCount; ++k) {
        ProgramUniformBlock& b = p.blocks[std::size_t(k)];
        GLsizei length = 0;
        gl::glGetActiveUniformBlockName(prog, GLuint(k), nameCap, &length, nameBuffer.data());
        b.name = readName(length);
        b.blockIndex = gl::glGetUniformBlockIndex(prog, b.name.c_str());
        GLint value = 0;
        gl::glGetActiveUniformBlockiv(prog, GLuint(k), GL_UNIFORM_BLOCK_DATA_SIZE, &value);
        b.dataSize = std::uint32_t(std::max(value, GLint(0)));
        GLint members = 0;
        gl::glGetActiveUniformBlockiv(prog, GLuint(k), GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &members);
        // The driver writes as many indices as it reported members: the list is
        // sized by that report, and a report no program can have reads as none.
        if (members < 0 || members > 65536)
            members = 0;
        std::vector<GLint> indices(std::size_t(members), 0);
        if (members > 0)
            gl::glGetActiveUniformBlockiv(prog, GLuint(k), GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES, indices.data());
        // GL returns the member indices as signed values but takes them as unsigned ones in
        // glGetActiveUniformsiv, hence the second list.
        std::vector<GLuint> uindices(indices.begin(), indices.end());
        std::vector<GLint> offsets(indices.size()), strides(indices.size()), matrixStrides(indices.size()),
            rowMajor(indices.size());
        if (members > 0) {
            gl::glGetActiveUniformsiv(prog, GLsizei(members), uindices.data(), GL_UNIFORM_OFFSET, offsets.data());
            gl::glGetActiveUniformsiv(prog, GLsizei(members), uindices.data(), GL_UNIFORM_ARRAY_STRIDE, strides.data());
            gl::glGetActiveUniformsiv(prog, GLsizei(members), uindices.data(), GL_UNIFORM_MATRIX_STRIDE,
                                      matrixStrides.data());
            gl::glGetActiveUniformsiv(prog, GLsizei(members), uindices.data(), GL_UNIFORM_IS_ROW_MAJOR,
                                      rowMajor.data());
        }
        for (std::size_t m = 0; m < indices.size(); ++m) {
            if (indices[m] < 0 || indices[m] >= uniformCount)
                continue; // a driver listing a uniform it does not have
            ProgramUniform& u = p.uniforms[std::size_t(indices[m])];
            u.arrayStride = std::uint32_t(std::max(strides[m], GLint(0)));
            // GL gives a matrix stride of 0 for members that are not matrices, so a non-zero
            // stride marks a matrix.
            u.matrix = matrixStrides[m] != 0;
            u.matrixStride = std::uint32_t(std::max(matrixStrides[m], GLint(0)));
            u.rowMajor = rowMajor[m] != 0;
        }
        for (std::size_t m = 0; m < indices.size(); ++m) {
            if (indices[m] < 0 || indices[m] >= uniformCount)
                continue;
            p.uniforms[std::size_t(indices[m])].blockOffset = std::uint32_t(std::max(offsets[m], GLint(0)));
            b.members.push_back(indices[m]);
        }
        b.frequency = GetUniformBlockFrequency(b.name);
        // Has to come after the loop above, since the signature reads each member's blockOffset.
        const std::string signature = MakeUniformBlockSignature(b, p.uniforms);
        // The id is the table's size before insertion: the first layout gets 0, the next new one
        // 1. A block with a known signature, also from another program, gets the existing id, and
        // its size was already reserved in the scratch space when that layout was added.
        auto [it, added] = layouts_.try_emplace(signature, std::int32_t(layouts_.size()));
        if (added)
            owner_->EnsureUniformScratchSize(b.dataSize);
        b.layoutId = it->second;
        // Bindings count up from 0 within each program, so with a limit of 14 the blocks take 0 to
        // 13 and a fifteenth fails the program.
        if (binding >= owner_->GetUniformBufferBindingLimit()) {
            YQ_LOG_ERROR("Shader program {} uses more uniform blocks than the device has binding points.", p.name);
            return false;
        }
        b.bindingPoint = binding;
        gl::glUniformBlockBinding(prog, b.blockIndex, binding);
        ++binding;
    }
    return true;
}

// Moves a waiting program on without blocking: the completion query returns at once, and the
// program is finalized only when the driver reports it done. The early return for a settled status
// keeps the pending count from being lowered twice.
std::int32_t ShaderProgramCacheGL::PollProgram(ShaderProgramGL& program) {
    if (program.status != 0)
        return program.status;
    if (ProgramInt(program.glName, GL_COMPLETION_STATUS_KHR) == 1) {
        program.status = Finalize(program) ? 1 : 2;
        pending_.fetch_sub(1);
    }
    return program.status;
}

// For a caller that needs the program now: finalizes without asking for completion, which may wait
// for the driver. The pending list entry stays, and the next PollPendingPrograms sees the changed
// status and marks it finished.
bool ShaderProgramCacheGL::RequireProgram(ShaderProgramGL& program) {
    if (program.status == 0) {
        program.status = Finalize(program) ? 1 : 2;
        pending_.fetch_sub(1);
    }
    return program.status == 1;
}

void ShaderProgramCacheGL::PollPendingPrograms() {
    // Removes what the previous call marked finished, so the list keeps its reference to a settled
    // program until the next call, and no entry is erased while the loop below walks the list.
    std::erase_if(pendingList_, [](const PendingEntry& e) { return e.finished; });
    for (PendingEntry& e : pendingList_) {
        if (!e.reference.IsValid()) {
            e.finished = true;
            continue;
        }
        if (e.reference.program->status == 0)
            PollProgram(*e.reference.program);
        e.finished = e.reference.program->status != 0;
    }
}

} // namespace yq::render
