#pragma once
// The GLSL program and shader registries of the older render code: two process-wide
// slot tables of pooled records, referred to by slot index. Releasing a record empties
// it (name or texts freed, indices -1, handle and count 0) before it goes back to its
// pool. An index that is negative, beyond the used-bit mask or of a free slot is
// ignored by every operation. No locks: one thread at a time.
//
// The registries are made on first use; whoever needs them at exit (the legacy render
// graph) touches them first, so they are destroyed after it.

#include "kq_t/SlotArray.h"
#include "kq_t/TStr2.h"

#include <cstdint>

struct LegacyMaterial;

namespace YQ_GLSL_SHADERS {

struct _Program {
    TStr2 name;                           // empty after release
    std::int32_t shaders[3] = {-1, -1, -1}; // shader registry slots, -1 for none
    std::int32_t gpuHandle = 0;           // 0 when none
    std::int32_t useCount = 0;

    // Reports a GPU handle still set (yellow "Error: Program ..." line), empties the
    // record and, with `toPool`, returns it to the _Program pool. Shaders untouched.
    static void Cleanup(_Program* program, bool toPool);
    // The emptying step alone (no report).
    void Empty();
};

struct _Shader {
    std::uint32_t head = 0;
    TStr2 texts[3];
    std::int32_t gpuHandle = 0;

    // Frees the texts, zeroes the head, returns the record to the _Shader pool.
    static void Cleanup(_Shader* shader);
};

class ShaderRegistry {
public:
    ShaderRegistry() = default;
    ~ShaderRegistry() { Clear(); }
    ShaderRegistry(const ShaderRegistry&) = delete;
    ShaderRegistry& operator=(const ShaderRegistry&) = delete;

    // A new record from the pool holding the three texts; its slot, or -1.
    std::int32_t Add(const char* const texts[3], std::int32_t gpuHandle);
    void Remove(std::int32_t index);
    void FreeSlot(std::int32_t index);
    // Exit clean-up: every record back to its pool, the table released.
    void Clear();

    _Shader* Find(std::int32_t index) const { return slots.Find(index); }
    SlotArray<_Shader*> slots;
};

class ProgramRegistry {
public:
    ProgramRegistry() = default;
    ~ProgramRegistry() { Clear(); }
    ProgramRegistry(const ProgramRegistry&) = delete;
    ProgramRegistry& operator=(const ProgramRegistry&) = delete;

    // A new record from the pool; its slot, or -1.
    std::int32_t Add(const char* name, std::int32_t gpuHandle, const std::int32_t shaders[3]);
    // One more use of the material's program (nothing for an invalid index).
    void CountUse(const LegacyMaterial& material);
    // Removes a program; its shaders go too when `releaseShaders` is set and the
    // program's GPU handle was set.
    void Remove(std::int32_t index, bool releaseShaders);
    void ReleaseShaders(std::int32_t index);
    void FreeSlot(std::int32_t index);
    // Exit clean-up: a program whose GPU handle is still set is reported.
    void Clear();

    _Program* Find(std::int32_t index) const { return slots.Find(index); }
    SlotArray<_Program*> slots;
};

// The process-wide registries (program registry first).
ProgramRegistry& GetProgramRegistry();
ShaderRegistry& GetShaderRegistry();

} // namespace YQ_GLSL_SHADERS
