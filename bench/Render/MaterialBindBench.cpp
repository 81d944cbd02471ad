// Binding the same material pipeline 10,000 times against a bare lookup of the
// unchanged state by its hash (the bind must stay within 1.5x: no hashing on the
// clean path).

#include "Core/Asset/Asset.h"
#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"

#include "BenchOwner.h"

#include <benchmark/benchmark.h>

#include <map>
#include <unordered_map>

namespace yq::render {
namespace {

using Owner = bench::NullOwner;

// Binds one effect through a PreRender whose resource creations are answered by a stub that hands
// out numbered handles, with shader text served from memory. Setup wires the pieces: the shader
// assets go into the asset map, the effect refers to them by id, and InitAfterLoad runs once both
// links are set. One benchmark then repeats the same bind, while the other binds once, takes the
// resulting description as a key and times a map lookup of it. Both loops do 10,000 steps per
// iteration, so their times compare directly.
class Factory : public ResourceFactory {
public:
    ResourceHandle Make() {
        const std::uint32_t n = next++;
        // Slots count from 0 and the second argument from 1: the first call passes slot 0 with 1,
        // the next slot 1 with 2. All handles share the one owner.
        return ResourceHandle(MakeSlotId(n, 1), n + 1, owner);
    }
    ResourceHandle ReserveRenderTargetViews(const RenderTargetViewsRecord&) override { return {}; }
    ResourceHandle ReserveRenderTarget(const RenderTargetRecord&) override { return {}; }
    ResourceHandle ReservePipeline(const PipelineRecord&) override { return {}; }
    bool RecordsCreations() const override { return false; }
    ResourceHandle ReserveBuffer(const BufferDesc&) override { return {}; }
    ResourceHandle ReserveTexture(const TextureCreateRecord&) override { return {}; }
    ResourceHandle ReserveShader(ShaderType, std::string_view) override { return {}; }
    ResourceHandle ReserveSampler(const SamplerParams&) override { return {}; }
    ResourceHandle EnqueueRenderTarget(RenderTargetRecord&&) override { return Make(); }
    ResourceHandle EnqueueRenderTargetViews(RenderTargetViewsRecord&&) override { return Make(); }
    ResourceHandle EnqueuePipeline(PipelineRecord&&) override { return Make(); }
    ResourceHandle EnqueueTexture(TextureCreateRecord&&) override { return Make(); }
    ResourceHandle EnqueueShader(ShaderRecord&&) override { return Make(); }
    ResourceHandle EnqueueBuffer(BufferCreateRecord&&) override { return Make(); }
    ResourceHandle EnqueueSampler(SamplerCreateRecord&&) override { return Make(); }
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::uint32_t next = 0;
};

class Access : public EffectAssetAccess {
public:
    std::shared_ptr<Asset> Resolve(AssetLink& link) override {
        // Uses find rather than operator[], so an unknown id gives null and leaves no empty entry
        // in the map.
        auto it = assets.find(link.id);
        return it == assets.end() ? nullptr : it->second;
    }
    bool LoadShaderFile(Asset& a, const std::string&, std::string& text, std::vector<std::string>&) override {
        text = a.fileData;
        return true;
    }
    std::map<Guid, std::shared_ptr<Asset>> assets;
};

struct Setup {
    std::shared_ptr<Access> access = std::make_shared<Access>();
    // Declared before ctx, which keeps a raw pointer to it; members are destroyed in reverse
    // order, so the factory outlives its user.
    Factory factory;
    PreRender ctx;
    Effect effect;
    Setup() {
        SetEffectAssetAccess(access);
        ctx.resourceFactory = &factory;
        ctx.SetDeviceState(std::make_unique<PreRenderDeviceState>());
        for (ShaderType s : {ShaderType::Vertex, ShaderType::Fragment}) {
            auto a = std::make_shared<Asset>();
            a->id = Guid::Generate();
            a->type = kShaderFileType;
            a->fileData = "void main() {}";
            access->assets[a->id] = a;
            // The link carries just the id, so this must equal the map key for Resolve to find the
            // asset.
            effect.shaderFiles[s].id = a->id;
        }
        effect.InitAfterLoad();
    }
    // Runs before the members are destroyed, so the access is withdrawn while the effect and
    // context still exist.
    ~Setup() { SetEffectAssetAccess(nullptr); }
};

void BM_BindSameMaterialPipeline(benchmark::State& state) {
    Setup s;
    ResourceHandle p;
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i) {
            s.ctx.BindMaterialPipeline(DrawGeometry{5, 1, 0, {}}, &s.effect, p);
            benchmark::DoNotOptimize(p.GetId());
        }
}
BENCHMARK(BM_BindSameMaterialPipeline);

void BM_BarePipelineStateLookup(benchmark::State& state) {
    Setup s;
    ResourceHandle p;
    s.ctx.BindMaterialPipeline(DrawGeometry{5, 1, 0, {}}, &s.effect, p);
    // The state object's key and map kind, with the one entry the bind made.
    const PipelineDesc& desc = s.ctx.deviceState->pipelineState->GetDesc();
    std::unordered_map<PipelineDesc, ResourceHandle, PipelineDescHash> cache;
    cache.emplace(desc, p);
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i) {
            // The result is used without a test against end(), because an entry with an equal key
            // went in before the loop.
            auto it = cache.find(desc);
            benchmark::DoNotOptimize(it->second.GetId());
        }
}
BENCHMARK(BM_BarePipelineStateLookup);

} // namespace
} // namespace yq::render
