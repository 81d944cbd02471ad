#pragma once
// Where a draw's shader constants get their values. The draw recording asks it
// for every active constant of the pipeline, by name or through a per-pipeline
// plan of pre-resolved handlers, and for an update stamp of each constant block
// whose content it can name, so that a block shared by many draws is captured
// once per frame.
//
// Sources, in order: the system uniforms (a fixed table of engine values: time,
// object, view and projection matrices, lights, fog, environment textures...),
// then the current material's properties and effect defaults, then its file
// uniforms. Every answer is written into the caller's buffer and never past it:
// a value that does not fit fails the query.

#include "Core/Asset/AssetLink.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/YQType.h"
#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/FrameAssetTable.h"
#include "Render/PreRender/Views.h"
#include "Render/RenderEnums.h"
#include "Render/UniformValue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq::render {

class Material;
class PreRender;
class ShaderConstantProvider;

// The caller's bytes for one answer. Writes past the capacity are dropped and
// remembered, and the query then fails.
class UniformOutput {
public:
    explicit UniformOutput(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    // Copies `size` bytes at `offset`; nothing when they do not fit.
    void Write(std::size_t offset, const void* data, std::size_t size);
    template <class T>
    void Put(std::size_t offset, const T& value) {
        Write(offset, &value, sizeof value);
    }
    std::size_t Capacity() const { return bytes_.size(); }
    bool Overflowed() const { return overflowed_; }
    std::uint8_t* Data() { return bytes_.data(); }

private:
    std::span<std::uint8_t> bytes_;
    bool overflowed_ = false;
};

// Writes one system uniform from the provider's state; `implicitState` is raised
// only by values a recorded draw cannot carry.
using UniformHandler = void (*)(const ShaderConstantProvider& provider, std::uint32_t arraySize, bool* implicitState,
                                UniformOutput& out);

using SystemUniformTable = std::unordered_map<std::string, UniformHandler, Fnv1aHash, std::equal_to<>>;

// One constant of a plan: how to answer it and, for a system uniform, its handler.
struct ConstantBinding {
    using Invoker = bool (*)(ShaderConstantProvider& provider, const UniformHandler* handler,
                             const ShaderConstantInfo& constant, GfxShaderResourceType type, std::uint32_t arraySize,
                             bool* implicitState, std::span<std::uint8_t> out);
    Invoker invoke = nullptr;
    const UniformHandler* handler = nullptr;
    bool hasHandler = false;
};

// The names of one pipeline's constant list resolved once; shared by its users.
struct ConstantBindingPlan {
    std::shared_ptr<const std::vector<ShaderConstantInfo>> constants;
    std::vector<ConstantBinding> bindings;
};

// The request of a provider-owned constant block (not offered by this provider).
struct ConstantBlockRequest {
    std::uint32_t tag = 0;
    std::uint32_t size = 0;
    GfxUpdateFrequency frequency = GfxUpdateFrequency::Once;
    bool unchanged = false;
    ResourceRef allocation;
    std::uint32_t offset = 0;
};

// The default binding of a texture constant: texture ResourceRef, then sampler ResourceRef.
struct TextureConstant {
    ResourceRef texture;
    ResourceRef sampler;
};
static_assert(sizeof(TextureConstant) == 32);

class ShaderConstantProvider {
public:
    ShaderConstantProvider();
    virtual ~ShaderConstantProvider() = default;
    ShaderConstantProvider(const ShaderConstantProvider&) = delete;
    ShaderConstantProvider& operator=(const ShaderConstantProvider&) = delete;

    // ---- the recording's operations ----
    // Writes the value of `name` into `out` (its size is the capacity: the
    // constant's value size times its array size; a Texture element is the
    // texture's and the sampler's ResourceRef). False when nothing answers, when
    // the snapshot failed, or when the value does not fit.
    virtual bool GetShaderConstant(std::string_view name, GfxShaderResourceType type, std::int32_t arraySize,
                                   std::span<std::uint8_t> out, bool& implicitState);
    // Provider-owned blocks: none here.
    virtual bool QueryConstantBlock(ConstantBlockRequest& request);
    // The plan of a constant list (empty for a null list); `created` tells that
    // this call made it. At most 64 plans stay cached, the oldest leaving first.
    virtual std::shared_ptr<const ConstantBindingPlan>
    GetConstantBindingPlan(const std::shared_ptr<const std::vector<ShaderConstantInfo>>& constants, bool& created);
    // A stamp naming the content of a block of this tag and frequency for the
    // current draw; false (nothing written) when it cannot be named.
    virtual bool GetUpdateStamp(std::uint32_t tag, GfxUpdateFrequency frequency, std::uint64_t& stamp);
    // Sets the object matrix only (no snapshot); the snapshot's state.
    virtual bool SetObjectMatrix(const Mat4f& localToWorld);
    // True for the system uniforms computed from the object matrix.
    virtual bool DependsOnObjectMatrix(std::string_view name) const;

    // ---- draw set-up ----
    // Sets the object matrix and takes the frame's snapshot from the front end;
    // while the snapshot is refused every query answers false.
    virtual void SetLocalToWorldMatrix(const Mat4f& localToWorld);
    bool QueryWithHandler(std::string_view name, GfxShaderResourceType type, std::uint32_t arraySize,
                          bool* implicitState, std::span<std::uint8_t> out, UniformHandler handler);
    static const SystemUniformTable& SystemUniforms();

    const Mat4f& GetLocalToWorldMatrix() const { return localToWorld; }
    const Mat4f& GetWorldToLocalMatrix() const { return worldToLocal; }
    const RenderFrameInput& GetFrameInput() const { return frameInput; }
    const RenderView& CurrentView() const { return frameInput.views[std::size_t(frameInput.currentView)]; }
    std::size_t CachedPlanCount() const { return planCache.size(); }

    // Where the snapshot comes from (the renderer context that owns the provider).
    PreRender* frontEnd = nullptr;
    // The current draw's material, set by the front end before the object matrix.
    Material* material = nullptr;
    // The five built-in assets the system uniforms use.
    // (Mutable: a link caches the asset it resolves to.)
    mutable AssetLink brdfSamplerLink;
    mutable AssetLink prefilterSamplerLink;
    mutable AssetLink shadowSamplerLink;
    mutable AssetLink lightProbeTextureLink;
    mutable AssetLink huNormalsTextureLink;

    // For tests and tools without a front end: the snapshot to answer from.
    void SetFrameInputForTesting(const RenderFrameInput& input, bool ok) {
        frameInput = input;
        captureOk = ok;
    }

private:
    std::unordered_map<const void*, std::shared_ptr<const ConstantBindingPlan>> planCache;
    std::array<const void*, 64> planRing{};
    std::uint64_t planRingNext = 0;
    RenderFrameInput frameInput;
    bool captureOk = false;
    Mat4f localToWorld = Mat4f::Identity();
    Mat4f worldToLocal = Mat4f::Identity();
    std::uint64_t objectCounter64 = 0;
    std::uint32_t objectCounter32 = 0;
};

// Answers a constant through a plan entry's handler (or by the material when the
// entry has none).
bool InvokeUniformHandler(ShaderConstantProvider& provider, const UniformHandler* handler,
                          const ShaderConstantInfo& constant, GfxShaderResourceType type, std::uint32_t arraySize,
                          bool* implicitState, std::span<std::uint8_t> out);
// The sampler of a sampler asset (created when needed); a zero pair when the link
// gives no sampler.
ResourceRef GetSamplerRef(AssetLink& link);
// The six cube-face view-projections (90 degrees, near 0.1, far 10) of the
// environment passes.
void CubeFaceViewProjections(std::array<Mat4f, 6>& out);
// The hyperuniform normal set: 4096 entries of 16 bytes from the built-in data
// asset, zero where the asset gives nothing.
void LoadHUNormalArray(std::vector<std::array<std::uint8_t, 16>>& out);

// What the environment lighting publishes for the shaders; null handles until it
// has baked. The environment lighting installs the function that answers.
struct EnvironmentLightingOutputs {
    ResourceHandle brdfLUT;
    ResourceHandle irradianceMap;
    ResourceHandle prefilterMap;
};
using EnvironmentLightingSource = std::function<bool(EnvironmentLightingOutputs&)>;
void SetEnvironmentLightingSource(EnvironmentLightingSource source);

} // namespace yq::render
