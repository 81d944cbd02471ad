#pragma once
// ShaderProgramCacheGL: one linked GL program per set of stage shaders. Pipelines
// built from the same shaders share the program; the program's inputs (vertex
// attributes, uniforms, uniform blocks) are read back from GL once, texture
// uniforms get their units and uniform blocks their binding points. Render
// thread only.

#include "Render/Backend/Common/BackendBase.h"
#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/OpenGL/GLLoader.h"
#include "Render/RenderEnums.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq::render {

class BackendGL;
class ShaderProgramCacheGL;
class ShaderGL;

// Slot order: Vertex, Fragment, Geometry, TesselationControl, TesselationEvaluation.
using ProgramKey = std::array<std::uint64_t, 5>;
inline constexpr std::array<ShaderType, 5> kProgramSlotStages = {
    ShaderType::Vertex, ShaderType::Fragment, ShaderType::Geometry, ShaderType::TesselationControl,
    ShaderType::TesselationEvaluation};

struct ProgramKeyHash {
    std::size_t operator()(const ProgramKey& key) const;
};

struct ProgramAttribute {
    GLint location = 0;
    GLint arraySize = 0;
    GfxVertexComponent semantic = GfxVertexComponent::Unknown;
    GfxVertexComponentFormat type = GfxVertexComponentFormat::Unknown;
};

struct ProgramUniform {
    std::string name;
    // -1 without a location; a texture uniform's first texture unit.
    GLint location = -1;
    std::uint32_t blockOffset = 0;
    std::uint32_t arrayStride = 0;
    GLint glType = 0;
    bool matrix = false;
    // Block members: bytes between a matrix's columns (rows when row-major).
    std::uint32_t matrixStride = 0;
    bool rowMajor = false;
    GLint arraySize = 0;
    GfxShaderResourceType dataType = GfxShaderResourceType::Unknown;
};

struct ProgramUniformBlock {
    std::string name;
    std::uint32_t dataSize = 0;
    std::uint32_t bindingPoint = 0;
    std::int32_t layoutId = 0;
    std::uint32_t blockIndex = 0;
    std::vector<std::int32_t> members;
    GfxUpdateFrequency frequency = GfxUpdateFrequency::ObjectDraw;
};

// The frequency a uniform block's name announces: the first of "ObjectFrame",
// "ObjectDraw", "Once", "Frame" found in it; ObjectDraw otherwise.
GfxUpdateFrequency GetUniformBlockFrequency(std::string_view name);

class ShaderProgramGL final : public ResourceStorage {
public:
    ShaderProgramGL(BackendGL* owner, ShaderProgramCacheGL* cache, const ProgramKey& key, GLuint program,
                    std::string name);
    ~ShaderProgramGL() override;

    BackendGL* owner;
    ShaderProgramCacheGL* cache;
    ProgramKey key;
    std::uint64_t slotId = 0;
    GLuint glName;
    std::int32_t status = 1; // 0 pending, 1 ready, 2 failed
    std::string name;
    std::vector<ProgramAttribute> attributes;
    std::vector<ProgramUniform> uniforms;
    std::vector<ProgramUniformBlock> blocks;
};

using ProgramPool = ResourceSlotPool<ShaderProgramGL, int>;

// A counted reference to a program's slot and the program itself.
struct ProgramReference {
    ResourceHandle handle;
    ShaderProgramGL* program = nullptr;
    bool IsValid() const { return handle.IsValid() && program; }
};

// "name#size#" then "offset#arraySize#dataType#" per member.
std::string MakeUniformBlockSignature(const ProgramUniformBlock& block, const std::vector<ProgramUniform>& uniforms);

class ShaderProgramCacheGL {
public:
    explicit ShaderProgramCacheGL(BackendGL* owner);
    ~ShaderProgramCacheGL();
    ShaderProgramCacheGL(const ShaderProgramCacheGL&) = delete;
    ShaderProgramCacheGL& operator=(const ShaderProgramCacheGL&) = delete;

    // Shaders in slot order, each may be null. Empty when a shader belongs to
    // another back end, has no slot or sits in another stage's slot.
    ProgramReference GetOrCreateProgram(const std::array<ShaderGL*, 5>& shaders, std::string_view name);
    std::unique_ptr<ShaderProgramGL> CreateShaderProgram(const ProgramKey& key,
                                                         const std::array<ShaderGL*, 5>& shaders,
                                                         std::string_view name);
    bool Finalize(ShaderProgramGL& program);
    std::int32_t PollProgram(ShaderProgramGL& program);
    bool RequireProgram(ShaderProgramGL& program);
    void PollPendingPrograms();
    // Destroys the programs whose last reference went away.
    void CollectReleased() { pool_->CollectReleased(); }

    std::int32_t GetPendingCount() const { return pending_.load(); }
    std::size_t GetProgramCount() const { return programs_.size(); }
    std::size_t GetLayoutCount() const { return layouts_.size(); }
    // Called by a program being destroyed.
    void ForgetProgram(const ShaderProgramGL& program);

private:
    struct PendingEntry {
        ProgramReference reference;
        bool finished = false;
    };
    std::vector<PendingEntry> pendingList_;
    std::atomic<std::int32_t> pending_{0};
    BackendGL* owner_;
    std::shared_ptr<ProgramPool> pool_;
    std::unordered_map<ProgramKey, std::uint64_t, ProgramKeyHash> programs_;
    std::unordered_map<std::string, std::int32_t> layouts_;
};

} // namespace yq::render
