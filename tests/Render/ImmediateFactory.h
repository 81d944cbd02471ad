/*
 * Gives a test resource handles with no back end behind them and counts the references on each.
 * Creations that go through end in Make, which numbers the call, may refuse it, and otherwise
 * enters a first reference in the shared CountingOwner before it builds the handle. Where a
 * request is stored, that happens before Make runs, so it stays on record even when its creation
 * fails. Reserve calls answer with an empty handle unless `records` is set, and a few of them do
 * so in either case.
 */
#pragma once
// A resource factory that creates at once (as the Null back end does), or with
// `records` set reserves for creations recorded into frames, and keeps what it
// was asked for; creation number `failAt` (1-based, 0 = never) fails.

#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/Common/ResourceCreation.h"

#include <map>
#include <memory>
#include <vector>

namespace yq::render::test {

class CountingOwner : public ResourceSlotOwner {
public:
    bool AddRef(std::uint64_t id) override { return ++refs[id], true; }
    void Release(std::uint64_t id) override { --refs[id]; }
    // Cleared to play a back end that has gone: its handles stop answering.
    bool IsOpen() const override { return open; }
    void CancelPendingCreation(std::uint64_t) override {}
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Ready; }
    // Handles still held across all ids.
    int Live() const {
        // An id whose count has dropped to 0 keeps its entry, so the counts are summed; the size
        // of the map would give the ids ever seen.
        int n = 0;
        for (const auto& [id, r] : refs)
            n += r;
        return n;
    }
    std::map<std::uint64_t, int> refs;
    bool open = true;
};

class ImmediateFactory : public ResourceFactory {
public:
    ResourceHandle Make() {
        // A failed call is numbered but takes no slot: with failAt = 2, the first call gets slot
        // 0, the second an empty handle and the third slot 1.
        ++calls;
        if (failAt != 0 && calls == failAt)
            return {};
        const std::uint64_t id = MakeSlotId(next++, 1);
        ++owner->refs[id];
        return ResourceHandle(id, 1000 + next, owner);
    }
    ResourceHandle ReserveRenderTargetViews(const RenderTargetViewsRecord&) override { return {}; }
    ResourceHandle ReserveRenderTarget(const RenderTargetRecord&) override { return {}; }
    ResourceHandle ReservePipeline(const PipelineRecord& r) override {
        if (!records)
            return {};
        // Goes to the same list as EnqueuePipeline, so the list keeps the order across both ways
        // of asking.
        pipelines.push_back(r);
        return Make();
    }
    bool RecordsCreations() const override { return records; }
    ResourceHandle ReserveBuffer(const BufferDesc&) override { return records ? Make() : ResourceHandle{}; }
    ResourceHandle ReserveTexture(const TextureCreateRecord&) override { return records ? Make() : ResourceHandle{}; }
    ResourceHandle ReserveShader(ShaderType, std::string_view) override { return records ? Make() : ResourceHandle{}; }
    ResourceHandle ReserveSampler(const SamplerParams&) override { return {}; }
    ResourceHandle EnqueueRenderTarget(RenderTargetRecord&& r) override {
        targets.push_back(std::move(r));
        return Make();
    }
    ResourceHandle EnqueueRenderTargetViews(RenderTargetViewsRecord&&) override { return Make(); }
    ResourceHandle EnqueuePipeline(PipelineRecord&& r) override {
        pipelines.push_back(std::move(r));
        return Make();
    }
    ResourceHandle EnqueueTexture(TextureCreateRecord&& r) override {
        textures.push_back(std::move(r));
        return Make();
    }
    ResourceHandle EnqueueShader(ShaderRecord&& r) override {
        // Copied, not moved, because the source is still read on the next line. An empty source
        // fails without reaching Make and so uses up no call number.
        shaders.push_back(r);
        return r.source.empty() ? ResourceHandle{} : Make();
    }
    ResourceHandle EnqueueBuffer(BufferCreateRecord&&) override { return Make(); }
    ResourceHandle EnqueueSampler(SamplerCreateRecord&&) override { return Make(); }

    std::shared_ptr<CountingOwner> owner = std::make_shared<CountingOwner>();
    std::uint32_t next = 0;
    int calls = 0;
    int failAt = 0;
    bool records = false;
    std::vector<ShaderRecord> shaders;
    std::vector<TextureCreateRecord> textures;
    std::vector<RenderTargetRecord> targets;
    std::vector<PipelineRecord> pipelines;
};

} // namespace yq::render::test
