/*
 * Stores GLSL programs and shader text sets as pooled records, each reached through a slot number
 * in one of two tables. Add takes a record first and a slot second, so a failure of the second
 * hands the record back. A program refers to its shaders by slot number alone, so releasing it
 * leaves them in place unless ReleaseShaders runs while those numbers are still in the record. GPU
 * handles are plain numbers here: zeroing one makes no call to the graphics API.
 */
#include "kq_t/GlslRegistry.h"

#include "kq_t/LegacyMaterial.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

namespace YQ_GLSL_SHADERS {
namespace {

// An empty handle without freeing anything: for fields of a record fresh from its
// pool (the free-list link covers their first bytes) or already freed.
void MakeEmpty(TStr2& s) {
    s.index = -1;
    s.text = nullptr;
}

} // namespace

// ---------------------------------------------------------------- records

void _Program::Empty() {
    name.Free();
    shaders[0] = shaders[1] = shaders[2] = -1;
    gpuHandle = 0;
    useCount = 0;
    // Has to follow Free, because MakeEmpty drops the handle without releasing the text.
    MakeEmpty(name);
}

void _Program::Cleanup(_Program* p, bool toPool) {
    // The report comes before Empty, which frees the name it prints and zeroes the handle it
    // tests.
    if (p->gpuHandle != 0) {
        const char* n = p->name.GetStr();
        TLogStream& log = LegacyLog();
        auto line = log.LockLine();
        log.PutColor(TLogColor::LightYellow)
            .PutText("Error: Program ")
            .PutText("\"")
            .PutText(n && *n ? n : "?")
            .PutText("\"")
            .PutText(" was not removed prior to calling _Program::Cleanup().\n")
            .PutColor(TLogColor::Grey);
    }
    p->Empty();
    if (toPool) TCont::Free(p);
}

void _Shader::Cleanup(_Shader* s) {
    for (TStr2& t : s->texts) t.Free();
    s->head = 0;
    TCont::Free(s);
}

// ---------------------------------------------------------------- shader registry

std::int32_t ShaderRegistry::Add(const char* const texts[3], std::int32_t gpuHandle) {
    _Shader* s = TCont::Alloc<_Shader>();
    if (!s) return -1;
    const std::int32_t i = slots.Add();
    if (i < 0) {
        TCont::Free(s);
        return -1;
    }
    // A pooled record arrives empty apart from its free-list link (the head).
    s->head = 0;
    // Each text is made empty before Set, so Set does not meet the leftover bytes of a pooled
    // record. A null array or entry leaves that text empty.
    for (int k = 0; k < 3; ++k) {
        MakeEmpty(s->texts[k]);
        if (texts && texts[k]) s->texts[k].Set(texts[k]);
    }
    s->gpuHandle = gpuHandle;
    slots[i] = s;
    return i;
}

void ShaderRegistry::Remove(std::int32_t index) {
    _Shader* s = slots.Find(index);
    if (!s) return;
    if (s->gpuHandle != 0) s->gpuHandle = 0; // the GPU object itself is the back end's
    for (TStr2& t : s->texts) t.Free();
    s->head = 0;
    FreeSlot(index);
}

void ShaderRegistry::FreeSlot(std::int32_t index) {
    if (!slots.IsUsed(index)) return;
    if (_Shader* s = slots[index]) _Shader::Cleanup(s);
    slots[index] = nullptr;
    slots.Remove(index);
}

void ShaderRegistry::Clear() {
    for (std::int32_t i = slots.End() - 1; i >= 0; --i) {
        if (!slots.IsUsed(i)) continue;
        if (_Shader* s = slots[i]) _Shader::Cleanup(s);
        slots[i] = nullptr;
    }
    slots.Clear();
}

// ---------------------------------------------------------------- program registry

std::int32_t ProgramRegistry::Add(const char* programName, std::int32_t gpuHandle, const std::int32_t shaders[3]) {
    _Program* p = TCont::Alloc<_Program>();
    if (!p) return -1;
    const std::int32_t i = slots.Add();
    if (i < 0) {
        TCont::Free(p);
        return -1;
    }
    MakeEmpty(p->name);
    if (programName) p->name.Set(programName);
    for (int k = 0; k < 3; ++k) p->shaders[k] = shaders ? shaders[k] : -1;
    p->gpuHandle = gpuHandle;
    p->useCount = 0;
    slots[i] = p;
    return i;
}

void ProgramRegistry::CountUse(const LegacyMaterial& material) {
    if (_Program* p = slots.Find(material.programIndex)) ++p->useCount;
}

void ProgramRegistry::Remove(std::int32_t index, bool releaseShaders) {
    _Program* p = slots.Find(index);
    if (!p) return;
    // With gpuHandle 7 and releaseShaders true, the shaders go first and the handle is then
    // zeroed, so the Cleanup inside FreeSlot prints no error. With gpuHandle 0 the shaders stay
    // registered even when releaseShaders is true.
    if (p->gpuHandle != 0) {
        if (releaseShaders) ReleaseShaders(index);
        p->gpuHandle = 0;
    }
    p->Empty();
    FreeSlot(index);
}

void ProgramRegistry::ReleaseShaders(std::int32_t index) {
    _Program* p = slots.Find(index);
    if (!p) return;
    ShaderRegistry& shaders = GetShaderRegistry();
    // An entry of -1 is ignored by the shader registry. Writing -1 back means a second call cannot
    // release a slot that has since gone to another shader.
    for (std::int32_t& s : p->shaders) {
        shaders.Remove(s);
        s = -1;
    }
}

void ProgramRegistry::FreeSlot(std::int32_t index) {
    if (!slots.IsUsed(index)) return;
    if (_Program* p = slots[index]) _Program::Cleanup(p, true);
    slots[index] = nullptr;
    slots.Remove(index);
}

void ProgramRegistry::Clear() {
    // Unlike Remove, this leaves the handles as they are, so Cleanup reports each program whose
    // handle is not 0.
    for (std::int32_t i = slots.End() - 1; i >= 0; --i) {
        if (!slots.IsUsed(i)) continue;
        if (_Program* p = slots[i]) _Program::Cleanup(p, true);
        slots[i] = nullptr;
    }
    slots.Clear();
}

ProgramRegistry& GetProgramRegistry() {
    static ProgramRegistry registry;
    return registry;
}

ShaderRegistry& GetShaderRegistry() {
    // Made after the program registry, so destroyed (and cleaned up) before it.
    GetProgramRegistry();
    static ShaderRegistry registry;
    return registry;
}

} // namespace YQ_GLSL_SHADERS
